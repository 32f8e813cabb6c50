// The renderer's own display-list commands. A display-list no-op whose first
// word carries the magic "VL7" is a control command: it switches the
// extended set on (choosing the opcode byte it occupies) or off, probes for
// the renderer, calls or branches. While the set is on, every command with
// the chosen opcode is dispatched by the 24-bit index in its first word
// through Map; a handler of several commands moves the cursor over the
// extra ones.
#pragma once

#include <array>
#include <cstdint>

#include "veltra/display_list.hpp"

namespace Veltra::GBI_EXTENDED {

// The low 24 bits of a control no-op's first word.
constexpr uint32_t Magic = 0x564C37; // "VL7"
constexpr uint32_t OperationCount = 52;

// The control operations (the top four bits of w1; the rest is the
// parameter).
enum class Control : uint32_t {
    Probe = 0,   // writes the word 1 where the parameter points
    Enable = 1,  // the low byte of the parameter becomes the extended opcode
    Disable = 2, //
    Call = 3,    // pushes the return address, then branches
    Branch = 4,  // continues at the parameter's address
};

extern std::array<GBIFunction, OperationCount> Map;

// Fills Map; the microcode manager calls it once it is made.
void initialize();

void noOpHook(State* state, DisplayList** cursor);
// The interpreter's dispatcher of the extended opcode; an index past the
// map is skipped.
void extendedOp(State* state, DisplayList** cursor);

// The matrix group command: the group id in w1, its fields in the next
// command's w0.
void matrixGroupCommand(State* state, DisplayList** cursor, bool byAddress, bool editByAddress);

void noOp(State* state, DisplayList** cursor);
void print(State* state, DisplayList** cursor);
void texrectV1(State* state, DisplayList** cursor);
void fillrectV1(State* state, DisplayList** cursor);
void setViewportV1(State* state, DisplayList** cursor);
void setScissorV1(State* state, DisplayList** cursor);
void setRectAlignV1(State* state, DisplayList** cursor);
void setViewportAlignV1(State* state, DisplayList** cursor);
void setScissorAlignV1(State* state, DisplayList** cursor);
void setRefreshRateV1(State* state, DisplayList** cursor);
void vertexZTestV1(State* state, DisplayList** cursor);
void endVertexZTestV1(State* state, DisplayList** cursor);
void matrixGroupV1(State* state, DisplayList** cursor);
void popMatrixGroupV1(State* state, DisplayList** cursor);
void forceUpscale2DV1(State* state, DisplayList** cursor);
void forceTrueBilerpV1(State* state, DisplayList** cursor);
void forceScaleLODV1(State* state, DisplayList** cursor);
void forceBranchV1(State* state, DisplayList** cursor);
void setRenderToRAMV1(State* state, DisplayList** cursor);
void editGroupByAddressV1(State* state, DisplayList** cursor);
void vertexV1(State* state, DisplayList** cursor);
void pushViewportV1(State* state, DisplayList** cursor);
void popViewportV1(State* state, DisplayList** cursor);
void pushScissorV1(State* state, DisplayList** cursor);
void popScissorV1(State* state, DisplayList** cursor);
void pushOtherModeV1(State* state, DisplayList** cursor);
void popOtherModeV1(State* state, DisplayList** cursor);
void pushCombineV1(State* state, DisplayList** cursor);
void popCombineV1(State* state, DisplayList** cursor);
void pushProjectionMatrixV1(State* state, DisplayList** cursor);
void popProjectionMatrixV1(State* state, DisplayList** cursor);
void pushEnvColorV1(State* state, DisplayList** cursor);
void popEnvColorV1(State* state, DisplayList** cursor);
void pushBlendColorV1(State* state, DisplayList** cursor);
void popBlendColorV1(State* state, DisplayList** cursor);
void pushFogColorV1(State* state, DisplayList** cursor);
void popFogColorV1(State* state, DisplayList** cursor);
void pushFillColorV1(State* state, DisplayList** cursor);
void popFillColorV1(State* state, DisplayList** cursor);
void pushPrimColorV1(State* state, DisplayList** cursor);
void popPrimColorV1(State* state, DisplayList** cursor);
void pushGeometryModeV1(State* state, DisplayList** cursor);
void popGeometryModeV1(State* state, DisplayList** cursor);
void setDitherNoiseStrengthV1(State* state, DisplayList** cursor);
void setRDRAMExtendedV1(State* state, DisplayList** cursor);
void setProjectionMatrixFloatV1(State* state, DisplayList** cursor);
void setViewMatrixFloatV1(State* state, DisplayList** cursor);
void setNearClippingV1(State* state, DisplayList** cursor);
void matrixFloatV1(State* state, DisplayList** cursor);
void setVertexSegmentV1(State* state, DisplayList** cursor);
void setTexcoordWrapPointV1(State* state, DisplayList** cursor);
void setRectAspectV1(State* state, DisplayList** cursor);

} // namespace Veltra::GBI_EXTENDED
