// The text of the debugger window and of its draw-call detail view: every
// line it shows is made here, from the workload's records alone, so the
// window only lays the lines out and tests read them without ImGui.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "veltra/framebuffer_manager.hpp"
#include "veltra/math_types.hpp"
#include "veltra/preset.hpp"
#include "veltra/veltra_replacement_database.hpp"

namespace Veltra {

struct DrawCall;
struct DrawCallTile;
struct DrawData;
struct DrawStatus;
struct FramebufferOperation;
struct FramebufferPair;
struct LoadOperation;
struct LoadTile;
struct TransformGroup;
struct VI;

// printf into a string, whole.
std::string formatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformatText(const char* fmt, va_list args);

// One text line: its text (empty: an empty line), a second text shown after
// it on the same line (empty: none), and how many indentation steps it lies
// under the start of its block.
struct DebuggerLine {
    std::string text;
    std::string sameLine;
    uint32_t indent = 0;

    friend bool operator==(const DebuggerLine&, const DebuggerLine&) = default;
};

using DebuggerLines = std::vector<DebuggerLine>;

namespace debugger {

// What the frame statistics count.
struct FrameStats {
    uint32_t drawCalls = 0;
    uint32_t triangles = 0;
    uint32_t pairs = 0;
    uint32_t rdramSynchronizations = 0;
};

// Name tables of the RDP's image formats, pixel sizes and tile addressing;
// values outside them read "Unknown (<value>)".
std::string colorFormatName(uint32_t fmt);
std::string pixelSizeName(uint32_t siz);
std::string addressingName(uint32_t cm);
// A texture hash as sixteen lower-case hexadecimal digits.
std::string hashText(uint64_t hash);

// "0x%08X (POS %u ROT %u ... EDIT %u)": the group's id and its settings.
std::string transformGroupLine(const TransformGroup& group);
// The four rows of a matrix, "%f %f %f %f" each.
DebuggerLines matrixRows(const float4x4& m, uint32_t indent);

DebuggerLines frameStatsLines(const FrameStats& stats);
DebuggerLines viLines(const VI& vi);

// The RSP lists of the draw data, one line per entry.
DebuggerLines fogLines(const DrawData& d);
DebuggerLines lightLines(const DrawData& d);
DebuggerLines lookAtLines(const DrawData& d);
DebuggerLines modifyLines(const DrawData& d);

// The body of a framebuffer pair's header, up to its operations.
DebuggerLines pairLines(const FramebufferPair& pair);
// The type shown beside an operation's tree label, and the lines under it.
std::string operationTypeName(const FramebufferOperation& operation);
DebuggerLines operationLines(const FramebufferOperation& operation);
// The viewport block of a perspective or orthographic projection with
// transforms index t, up to its matrix group line; nothing when the draw
// data holds no viewport t.
DebuggerLines viewportLines(const DrawData& d, uint32_t t);

// The draw-call detail view.
DebuggerLines drawAttributeLines(const DrawStatus& status);
DebuggerLines rectangleLines(const DrawCall& call);
// Vertex j of the face-index list; empty when j or its vertex lies outside
// the draw data.
std::string vertexLine(const DrawData& d, uint32_t j);
// Vertex j of the raw triangle arrays; empty outside them.
std::string triangleVertexLine(const DrawData& d, uint32_t j);
// Model matrix n's addresses, group and rows, labelled "Min" or "Max".
DebuggerLines modelMatrixLines(const DrawData& d, uint32_t n, const char* which);
DebuggerLines loadOperationLines(const LoadOperation& load);
DebuggerLines tileDescriptorLines(const LoadTile& tile, uint32_t indent);
// A texture tile's descriptor, sample size and texture-coordinate bounds.
DebuggerLines textureTileLines(const DrawCallTile& tile);
DebuggerLines tileCopyLines(const FramebufferManager::TileCopy& copy);
DebuggerLines combineLines(const interop::ColorCombiner& combiner);
DebuggerLines otherModeLowLines(const interop::OtherMode& otherMode);
DebuggerLines otherModeHighLines(uint32_t H);
DebuggerLines geometryModeLines(const DrawCall& call);
// The colour lines; colorSiz is the pair's colour pixel size, which decides
// how the fill colour reads.
DebuggerLines colorLines(const DrawCall& call, uint32_t colorSiz);

// The shift a new replacement of a call's tile gets: Auto unless the call
// copies or samples by point, None then.
ReplacementShift defaultReplacementShift(const interop::OtherMode& otherMode);
// The key "Create draw call mod" fills: the call's words and the hash or
// tile-copy id of each of its tiles (at most eight).
DrawCallKey drawCallModKey(const DrawCall& call, const DrawData& d);

} // namespace debugger

} // namespace Veltra
