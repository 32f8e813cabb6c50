// The Fast3D family's command decoders (F3D-era opcodes), reused by the
// families built on it.
#pragma once

#include "drimzel/display_list.hpp"
#include "veltra/display_list.hpp"
#include "veltra/gbi.hpp"

namespace Veltra {

namespace GBI_F3D {

// The opcodes of the commands every family decodes with the F3D decoders:
// the no-op hook, the display-list call and end and the two RDP half
// words. The image commands are the RDP's, numbered alike in every family.
struct SharedOpcodes {
    uint8_t noOp;
    uint8_t displayList;
    uint8_t endDisplayList;
    uint8_t rdpHalf1;
    uint8_t rdpHalf2;
};

// The F3D numbering (F3D, F3DEX, S2DEX) and the F3DEX2 one (F3DEX2, S2DEX2).
inline constexpr SharedOpcodes F3DOpcodes{.noOp = 0x00,
                                          .displayList = drimzel::gbi::op::display_list,
                                          .endDisplayList = drimzel::gbi::op::end_display_list,
                                          .rdpHalf1 = drimzel::gbi::op::rdp_half_1,
                                          .rdpHalf2 = drimzel::gbi::op::rdp_half_2};
inline constexpr SharedOpcodes F3DEX2Opcodes{
    .noOp = 0xE0, .displayList = 0xDE, .endDisplayList = 0xDF, .rdpHalf1 = 0xE1, .rdpHalf2 = 0xF1};

// Installs the shared decoders at the family's numbering: the one list
// every family's set-up starts from.
void setupShared(GBI* gbi, const SharedOpcodes& opcodes);
// Installs the family's handlers, constants and reset into the table.
void setup(GBI* gbi);
// The F3D values of the symbolic constants.
void setConstants(GBI* gbi);
// The task reset: the default look-at vectors and fog.
void reset(State* state);

void matrix(State* state, DisplayList** cursor);
void moveMem(State* state, DisplayList** cursor);
void vertex(State* state, DisplayList** cursor);
void runDl(State* state, DisplayList** cursor);
void endDl(State* state, DisplayList** cursor);
void rdpHalf1(State* state, DisplayList** cursor);
void rdpHalf2(State* state, DisplayList** cursor);
void ignored(State* state, DisplayList** cursor);
void tri1(State* state, DisplayList** cursor);
void quad(State* state, DisplayList** cursor);
void clearGeometryMode(State* state, DisplayList** cursor);
void setGeometryMode(State* state, DisplayList** cursor);
void setOtherModeL(State* state, DisplayList** cursor);
void setOtherModeH(State* state, DisplayList** cursor);
void texture(State* state, DisplayList** cursor);
void moveWord(State* state, DisplayList** cursor);
void popMatrix(State* state, DisplayList** cursor);
void setTextureImage(State* state, DisplayList** cursor);
void setDepthImage(State* state, DisplayList** cursor);
void setColorImage(State* state, DisplayList** cursor);

} // namespace GBI_F3D

// Game-specific variants of the F3D table.
namespace GBI_F3DGOLDEN {

void setup(GBI* gbi);
// Up to four triangles: the first two vertices of each in a byte of w1
// (low nibble first), the third in a nibble of w0.
void triX(State* state, DisplayList** cursor);

} // namespace GBI_F3DGOLDEN

namespace GBI_F3DPD {

void setup(GBI* gbi);
// 12-byte vertices whose colours come from a separate array.
void vertex(State* state, DisplayList** cursor);
void vertexColor(State* state, DisplayList** cursor);

} // namespace GBI_F3DPD

namespace GBI_F3DWAVE {

// Vertex numbers are stored times five.
void setup(GBI* gbi);
void vertex(State* state, DisplayList** cursor);
void tri1(State* state, DisplayList** cursor);
void tri2(State* state, DisplayList** cursor);
void quad(State* state, DisplayList** cursor);

} // namespace GBI_F3DWAVE

} // namespace Veltra
