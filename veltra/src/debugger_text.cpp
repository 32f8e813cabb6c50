/*
 * Turns the recorded state of a workload into text for the debugger's views and fills the key that
 * identifies a draw call for a mod. Functions that return DebuggerLines collect them in the Lines
 * helper, as entries with a main text, an optional second text and an indent; nothing here draws.
 * Packed words are cut up with bits, and small codes go through name tables or switches.
 * vertexLine, triangleVertexLine and viewportLines return nothing when an index lies outside the
 * recorded arrays, so callers may pass any index.
 */
#include "veltra/debugger_text.hpp"

#include <cstdio>

#include "veltra/color_converter.hpp"
#include "veltra/draw_call.hpp"
#include "veltra/framebuffer_operation.hpp"
#include "veltra/framebuffer_pair.hpp"
#include "veltra/load_operation.hpp"
#include "veltra/projection_processor.hpp"
#include "veltra/rsp_records.hpp"
#include "veltra/vi.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

// Runs vsnprintf twice, first to measure and then to write. A format error or an empty result
// gives an empty string. args may be used up afterwards, and the caller still has to call va_end.
std::string vformatText(const char* fmt, va_list args) {
    va_list measureArgs;
    // The measuring pass consumes its list, so it gets a copy; the writing pass needs args still
    // at the start.
    va_copy(measureArgs, args);
    const int length = vsnprintf(nullptr, 0, fmt, measureArgs);
    va_end(measureArgs);
    std::string text;
    if (length > 0) {
        // The string keeps room for the terminating zero past its size.
        text.resize(size_t(length));
        vsnprintf(text.data(), size_t(length) + 1, fmt, args);
    }
    return text;
}

// Arguments must match the printf specifiers, which is why callers below cast 64-bit ids to the
// type that %lu expects.
std::string formatText(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformatText(fmt, args);
    va_end(args);
    return text;
}

namespace debugger {

namespace {

// count must stay below 32, since a shift by the full width is undefined. bits(0x00102000, 20, 2)
// is 1 and bits(0x00102000, 12, 2) is 2.
uint32_t bits(uint32_t word, uint32_t shift, uint32_t count) { return (word >> shift) & ((1u << count) - 1u); }

// A line of the given indentation.
class Lines {
public:
    DebuggerLines lines;

    // The second text stays a field of its own instead of being joined on, so a view can treat the
    // two differently.
    void add(uint32_t indent, std::string text, std::string sameLine = {}) {
        lines.push_back({std::move(text), std::move(sameLine), indent});
    }
    void empty(uint32_t indent = 0) { add(indent, {}); }
    void append(const DebuggerLines& more) { lines.insert(lines.end(), more.begin(), more.end()); }
};

// "%u (%0.2f)": a 10.2 value and its pixels.
std::string fixedText(const char* label, uint32_t value) {
    // Two fraction bits: a raw 37 prints as 37 (9.25).
    return formatText("%s %u (%0.2f)", label, value, double(value) * 0.25);
}

// Gives a string rather than a number, so that it can be appended to a std::string label.
const char* flag(uint32_t word, uint32_t bit) { return ((word >> bit) & 1) ? "1" : "0"; }

} // namespace

// Format 1 has no case and prints as Unknown (1), like values above 4.
std::string colorFormatName(uint32_t fmt) {
    switch (fmt) {
    case 0:
        return "G_IM_FMT_RGBA";
    case 2:
        return "G_IM_FMT_CI";
    case 3:
        return "G_IM_FMT_IA";
    case 4:
        return "G_IM_FMT_I";
    default:
        return formatText("Unknown (%d)", int(fmt));
    }
}

std::string pixelSizeName(uint32_t siz) {
    static constexpr const char* names[] = {"G_IM_SIZ_4b", "G_IM_SIZ_8b", "G_IM_SIZ_16b", "G_IM_SIZ_32b"};
    // The range test guards the table, so a siz of 4 or more prints its number.
    return siz < 4 ? names[siz] : formatText("Unknown (%d)", int(siz));
}

// The names follow two bits: bit 0 mirrors and bit 1 clamps, so 3 is both and 0 is plain wrapping.
std::string addressingName(uint32_t cm) {
    static constexpr const char* names[] = {"G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP", "G_TX_MIRROR | G_TX_CLAMP"};
    return cm < 4 ? names[cm] : formatText("Unknown (%d)", int(cm));
}

// Padded with zeros to 16 digits, so 0xAB becomes 00000000000000ab and hashes line up.
std::string hashText(uint64_t hash) { return formatText("%016lx", static_cast<unsigned long>(hash)); }

// The values must follow the order of the labels in the format string; a field moved in one place
// has to move in the other.
std::string transformGroupLine(const TransformGroup& g) {
    return formatText("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT "
                      "%u EDIT %u)",
                      g.id, g.position, g.rotation, g.scale, g.skew, g.perspective, g.vertices, g.texcoords, g.tile,
                      g.lookAt, g.ordering, g.aspect, g.edit);
}

DebuggerLines matrixRows(const float4x4& m, uint32_t indent) {
    Lines out;
    for (int i = 0; i < 4; i++) {
        out.add(indent, formatText("%f %f %f %f", double(m[i][0]), double(m[i][1]), double(m[i][2]), double(m[i][3])));
    }
    return out.lines;
}

DebuggerLines frameStatsLines(const FrameStats& stats) {
    Lines out;
    out.add(0, "Frame stats");
    out.add(0, formatText("Draw calls: %u", stats.drawCalls));
    out.add(0, formatText("Triangles: %u", stats.triangles));
    out.add(0, formatText("Framebuffer Pairs: %u", stats.pairs));
    out.add(0, formatText("RDRAM Synchronizations: %u", stats.rdramSynchronizations));
    out.empty();
    return out.lines;
}

namespace {

// Both burst words are split by this layout. 0x03E52239 reads as H sync width 57, color width 34,
// V sync width 5 and color start 62.
void burstLines(Lines& out, uint32_t burst) {
    out.add(1, formatText("H Sync Width: %u", bits(burst, 0, 8)));
    out.add(1, formatText("Color Width: %u", bits(burst, 8, 8)));
    out.add(1, formatText("V Sync Width: %u", bits(burst, 16, 4)));
    out.add(1, formatText("Color Start: %u", bits(burst, 20, 10)));
}

} // namespace

// Decodes the video interface registers field by field. The two name tables have four entries
// each, which a two-bit field cannot overrun.
DebuggerLines viLines(const VI& vi) {
    static constexpr const char* types[] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    static constexpr const char* aaModes[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                              "Unknown"};
    const uint32_t s = vi.status;
    Lines out;
    out.add(0, "Status:");
    out.add(1, "Type:", types[bits(s, 0, 2)]);
    out.add(1, formatText("Gamma Dither Enable: %u", bits(s, 2, 1)));
    out.add(1, formatText("Gamma Correction Enable: %u", bits(s, 3, 1)));
    out.add(1, formatText("Divot Enable: %u", bits(s, 4, 1)));
    out.add(1, formatText("V Bus Clock Enable: %u", bits(s, 5, 1)));
    out.add(1, formatText("Serrate: %u", bits(s, 6, 1)));
    out.add(1, formatText("Test Mode: %u", bits(s, 7, 1)));
    out.add(1, "Anti-Aliasing Mode:", aaModes[bits(s, 8, 2)]);
    out.add(1, formatText("Reserved: %u", bits(s, 10, 1)));
    out.add(1, formatText("Diagnostics: %u", bits(s, 11, 1)));
    out.add(1, formatText("Pixel Advance: %u", bits(s, 12, 4)));
    out.add(1, formatText("Dither Filter: %u", bits(s, 16, 1)));
    out.add(0, formatText("Origin: %u / 0x%X", vi.origin, vi.origin));
    out.add(0, formatText("Width: %u", vi.width));
    out.add(0, formatText("Intr: %u", vi.intr));
    out.add(0, formatText("V Current Line: %u", vi.vCurrent));
    out.add(0, "Burst:");
    burstLines(out, vi.burst);
    out.add(0, formatText("V Sync: %u", vi.vSync));
    out.add(0, "H Sync:");
    out.add(1, formatText("H Sync: %u", bits(vi.hSync, 0, 12)));
    out.add(1, formatText("Leap: %u", bits(vi.hSync, 16, 5)));
    out.add(0, "Leap:");
    out.add(1, formatText("Leap A: %u", bits(vi.leap, 16, 12)));
    out.add(1, formatText("Leap B: %u", bits(vi.leap, 0, 12)));
    out.add(0, "H Region:");
    // The start is in the upper half of the register: 0x006C02EC gives 108 for the start and 748
    // for the end.
    out.add(1, formatText("H Start: %u", bits(vi.hStart, 16, 10)));
    out.add(1, formatText("H End: %u", bits(vi.hStart, 0, 10)));
    out.add(0, "V Region:");
    out.add(1, formatText("V Start: %u", bits(vi.vStart, 16, 10)));
    out.add(1, formatText("V End: %u", bits(vi.vStart, 0, 10)));
    out.add(0, "V Burst:");
    burstLines(out, vi.vBurst);
    out.add(0, "X Transform:");
    // VI's own conversions supply the floats, so the fixed-point format is decided there and not
    // here.
    out.add(1, formatText("X Scale: %f", double(vi.xScaleFloat())));
    out.add(1, formatText("X Offset: %f", double(vi.xOffsetFloat())));
    out.add(0, "Y Transform:");
    out.add(1, formatText("Y Scale: %f", double(vi.yScaleFloat())));
    out.add(1, formatText("Y Offset: %f", double(vi.yOffsetFloat())));
    return out.lines;
}

// Lists the workload's whole vector rather than one call's part; an empty vector gives no lines.
DebuggerLines fogLines(const DrawData& d) {
    Lines out;
    for (size_t i = 0; i < d.rspFogVector.size(); i++) {
        const RSPFog& fog = d.rspFogVector[i];
        out.add(0, formatText("Fog #%zu: Mul %f Offset %f", i, double(fog.mul), double(fog.offset)));
    }
    return out.lines;
}

// Lights are numbered from the start of the whole vector, not per draw call.
DebuggerLines lightLines(const DrawData& d) {
    Lines out;
    for (size_t i = 0; i < d.rspLightVector.size(); i++) {
        const RSPLight& l = d.rspLightVector[i];
        out.add(0,
                formatText("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i,
                           double(l.posDir.x), double(l.posDir.y), double(l.posDir.z), double(l.col.x), double(l.col.y),
                           double(l.col.z), double(l.colc.x), double(l.colc.y), double(l.colc.z), l.kc, l.kl, l.kq));
    }
    return out.lines;
}

DebuggerLines lookAtLines(const DrawData& d) {
    Lines out;
    for (size_t i = 0; i < d.rspLookAtVector.size(); i++) {
        const interop::RSPLookAt& l = d.rspLookAtVector[i];
        out.add(0, formatText("LookAt #%zu: X %f %f %f Y %f %f %f", i, double(l.x.x), double(l.x.y), double(l.x.z),
                              double(l.y.x), double(l.y.y), double(l.y.z)));
    }
    return out.lines;
}

// The loop compares i + 1 with the size instead of subtracting, since size() - 1 would wrap on an
// empty array.
DebuggerLines modifyLines(const DrawData& d) {
    Lines out;
    // Entries are (code, value) pairs; a lone last word has no value.
    for (size_t i = 0; i + 1 < d.modifyPos.size(); i += 2) {
        // Bit 0 tells Z from XY and the remaining bits are the number shown: code 13 prints Modify
        // Z for #6.
        const uint32_t code = d.modifyPos[i];
        out.add(0, (code & 1) ? "Modify Z" : "Modify XY",
                formatText("#%u: %u (Raw value)", code >> 1, d.modifyPos[i + 1]));
    }
    return out.lines;
}

// The draw areas at the end print the FixedRect integers as they are, without the scaled values
// that rectangleLines adds.
DebuggerLines pairLines(const FramebufferPair& pair) {
    Lines out;
    out.add(0, formatText("Display List Address: 0x%08X", pair.displayListAddress));
    out.add(0, formatText("Display List Counter: %lu", static_cast<unsigned long>(pair.displayListCounter)));
    out.add(0, "Flush Reason:", FramebufferPair::flushReasonText(pair.flushReason));
    out.empty();
    out.add(0, "Color:");
    out.add(1, formatText("Address: %u / 0x%X", pair.colorImage.address, pair.colorImage.address));
    out.add(1, "Color format:", colorFormatName(pair.colorImage.fmt));
    out.add(1, "Pixel size:", pixelSizeName(pair.colorImage.siz));
    out.add(1, formatText("Width: %u", uint32_t(pair.colorImage.width)));
    out.add(0, "Depth:");
    out.add(1, formatText("Address: %u / 0x%X", pair.depthImage.address, pair.depthImage.address));
    out.add(1, formatText("Read: %d", int(pair.depthRead)));
    out.add(1, formatText("Write: %d", int(pair.depthWrite)));
    const FixedRect& c = pair.drawColorRect;
    const FixedRect& z = pair.drawDepthRect;
    out.add(0, formatText("Draw Color Area: %d %d %d %d", c.ulx, c.uly, c.lrx, c.lry));
    out.add(0, formatText("Draw Depth Area: %d %d %d %d", z.ulx, z.uly, z.lrx, z.lry));
    return out.lines;
}

// Two of the texts differ from the enum names: TileCopy prints as CreateTileCopy and
// Reinterpretation as ReinterpretTile.
std::string operationTypeName(const FramebufferOperation& operation) {
    switch (operation.type) {
    case FramebufferOperation::Type::WriteChanges:
        return "WriteChanges";
    case FramebufferOperation::Type::TileCopy:
        return "CreateTileCopy";
    case FramebufferOperation::Type::Reinterpretation:
        return "ReinterpretTile";
    default:
        return "Unknown";
    }
}

// Reads just the member that belongs to the operation's type. A type without a case gives no
// lines.
DebuggerLines operationLines(const FramebufferOperation& operation) {
    Lines out;
    switch (operation.type) {
    case FramebufferOperation::Type::WriteChanges: {
        const auto& w = operation.writeChanges;
        out.add(0, formatText("Address: 0x%08X", w.address));
        out.add(0, formatText("Tile ID: %lu", static_cast<unsigned long>(w.changeId)));
        break;
    }
    case FramebufferOperation::Type::TileCopy: {
        const auto& t = operation.tileCopy;
        out.add(0, formatText("Address (Operation): 0x%08X", t.address));
        out.add(0, formatText("Tile ID: %lu", static_cast<unsigned long>(t.tileCopyId)));
        out.add(0, formatText("Address (Tile): 0x%08X", t.tile.address));
        out.add(0, formatText("Left: %u", t.tile.left));
        out.add(0, formatText("Top: %u", t.tile.top));
        out.add(0, formatText("Right: %u", t.tile.right));
        out.add(0, formatText("Bottom: %u", t.tile.bottom));
        out.add(0, "Pixel Size:", pixelSizeName(t.tile.siz));
        out.add(0, "Pixel Format:", colorFormatName(t.tile.fmt));
        break;
    }
    case FramebufferOperation::Type::Reinterpretation: {
        const auto& r = operation.reinterpretation;
        out.add(0, formatText("Source Tile ID: %lu", static_cast<unsigned long>(r.srcId)));
        out.add(0, "Source Pixel Size:", pixelSizeName(r.srcSiz));
        out.add(0, "Source Pixel Format:", colorFormatName(r.srcFmt));
        out.add(0, formatText("Destination Tile ID: %lu", static_cast<unsigned long>(r.dstId)));
        out.add(0, "Destination Pixel Size:", pixelSizeName(r.dstSiz));
        out.add(0, "Destination Pixel Format:", colorFormatName(r.dstFmt));
        out.add(0, formatText("UL Scale S: %d", int(r.ulScaleS)));
        out.add(0, formatText("UL Scale T: %d", int(r.ulScaleT)));
        out.add(0, formatText("Texel Shift: %u %u", r.texelShift.x, r.texelShift.y));
        out.add(0, formatText("Texel Mask: 0x%X 0x%X", r.texelMask.x, r.texelMask.y));
        out.add(0, formatText("TLUT Hash: 0x%016lx", static_cast<unsigned long>(r.tlutHash)));
        break;
    }
    default:
        break;
    }
    return out.lines;
}

// Each viewport owns four clip ratios, so t = 2 uses entries 8 to 11 and needs 12 in the array.
DebuggerLines viewportLines(const DrawData& d, uint32_t t) {
    Lines out;
    // The product is taken in 64 bits, so a huge t cannot wrap past the test.
    if (t >= d.rspViewportVector.size() || uint64_t(t) * 4 + 4 > d.clipRatios.size()) {
        return out.lines;
    }
    const RSPViewport& vp = d.rspViewportVector[t];
    const int16_t* c = &d.clipRatios[uint64_t(t) * 4];
    // The rectangle is worked out from the viewport and its ratios on each call and not read from
    // the workload.
    const FixedRect rect = viewportClipRect(vp, c);
    out.empty();
    out.add(0, formatText("Viewport Scale: %f %f %f", double(vp.scale.x), double(vp.scale.y), double(vp.scale.z)));
    out.add(0, formatText("Viewport Translate: %f %f %f", double(vp.translate.x), double(vp.translate.y),
                          double(vp.translate.z)));
    out.add(0, formatText("Viewport Clip Ratios: %d %d %d %d", c[0], c[1], c[2], c[3]));
    out.add(0, formatText("Viewport Rect: %d %d %d %d", rect.ulx, rect.uly, rect.lrx, rect.lry));
    out.empty();
    return out.lines;
}

// Without a change nothing is added, not even the heading.
DebuggerLines drawAttributeLines(const DrawStatus& status) {
    Lines out;
    if (!status.isChanged()) {
        return out.lines;
    }
    out.add(0, "Draw Attributes Changed");
    // Walks the enum by number, so a new attribute is covered as long as it stands before Count
    // and attributeName knows it.
    for (uint32_t a = 0; a < uint32_t(DrawAttribute::Count); a++) {
        if (status.isChanged(DrawAttribute(a))) {
            out.add(1, DrawCall::attributeName(DrawAttribute(a)));
        }
    }
    return out.lines;
}

// Edges are in quarter pixels and shown raw, then in pixels: 1280 becomes 320.00.
DebuggerLines rectangleLines(const DrawCall& call) {
    Lines out;
    const FixedRect& r = call.rect;
    out.empty();
    out.add(0, formatText("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry, r.ulx * 0.25,
                          r.uly * 0.25, r.lrx * 0.25, r.lry * 0.25));
    // The signed steps widened to 32 bits, then read unsigned.
    const int32_t dsdx = call.rectDsdx, dtdy = call.rectDtdy;
    // The step has 10 fraction bits: 1024 is a step of 1, and -1024 prints as 4294966272
    // (-1.000000).
    out.add(0, formatText("Dsdx: %u (%0.6f)", uint32_t(dsdx), dsdx / 1024.0));
    out.add(0, formatText("Dtdy: %u (%0.6f)", uint32_t(dtdy), dtdy / 1024.0));
    return out.lines;
}

// j is a position in faceIndices, and the vertex number found there picks the attributes. An empty
// string means that j or one of the attributes lies outside its array; inspectCall then skips the
// line.
std::string vertexLine(const DrawData& d, uint32_t j) {
    if (j >= d.faceIndices.size()) {
        return {};
    }
    // 64 bits keep the products below from wrapping for large vertex numbers.
    const uint64_t v = d.faceIndices[j];
    // Tests the end of each range: vertex 10 reads floats 30 to 32 of pos and so needs 33 there. A
    // vertex lacking even one attribute is dropped as a whole.
    if (3 * v + 3 > d.pos.size() || 2 * v + 2 > d.tc.size() || 4 * v + 4 > d.col.size() ||
        v >= d.viewProjIndices.size() || v >= d.worldIndices.size() || v >= d.fogIndices.size() ||
        v >= d.lightIndices.size() || v >= d.lightCounts.size() || v >= d.lookAtIndices.size() ||
        v >= d.posTransformed.size() || v >= d.posScreen.size()) {
        return {};
    }
    const float* p = &d.pos[3 * v];
    const float* t = &d.tc[2 * v];
    // The same four bytes can be a normal or a colour, so they print raw.
    const uint8_t* c = &d.col[4 * v];
    const interop::float4& tf = d.posTransformed[v];
    const interop::float4& s = d.posScreen[v];
    return formatText("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u "
                      "FOG %u LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                      j, uint32_t(v), double(p[0]), double(p[1]), double(p[2]), double(t[0]), double(t[1]), c[0], c[1],
                      c[2], c[3], d.viewProjIndices[v], d.worldIndices[v], d.fogIndices[v], d.lightIndices[v],
                      d.lightCounts[v], d.lookAtIndices[v], double(tf.x), double(tf.y), double(tf.z), double(tf.w),
                      double(s.x), double(s.y), double(s.z));
}

// These vertices are not indexed: j itself selects 4 position, 2 texcoord and 4 colour floats, so
// j = 5 reads positions 20 to 23.
std::string triangleVertexLine(const DrawData& d, uint32_t j) {
    const uint64_t k = j;
    if (4 * k + 4 > d.rdpPositions.size() || 2 * k + 2 > d.rdpTexcoords.size() || 4 * k + 4 > d.rdpColors.size()) {
        return {};
    }
    const float* p = &d.rdpPositions[4 * k];
    const float* t = &d.rdpTexcoords[2 * k];
    const float* c = &d.rdpColors[4 * k];
    return formatText("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", j, double(p[0]),
                      double(p[1]), double(p[2]), double(p[3]), double(t[0]), double(t[1]), double(c[0]), double(c[1]),
                      double(c[2]), double(c[3]));
}

// n is a world transform index, and which is the word put before the labels, Min or Max in
// inspectCall.
DebuggerLines modelMatrixLines(const DrawData& d, uint32_t n, const char* which) {
    Lines out;
    // Gives 0 for an index past the end, so a missing address prints as 0x00000000.
    auto at = [n](const DrawArray<uint32_t>& a) { return n < a.size() ? a[n] : 0u; };
    out.add(0, formatText("%s matrix segmented address: 0x%08X", which, at(d.worldTransformSegmentedAddresses)));
    out.add(0, formatText("%s matrix physical address: 0x%08X", which, at(d.worldTransformPhysicalAddresses)));
    out.add(0, formatText("%s matrix group:", which));
    out.add(1, transformGroupLine(worldTransformGroup(d, n)));
    out.add(0, formatText("%s matrix:", which));
    // The heading above stays without rows when there is no such matrix.
    if (n < d.worldTransforms.size()) {
        out.append(matrixRows(d.worldTransforms[n], 1));
    }
    return out.lines;
}

// The indent is passed in because loadOperationLines nests these lines under a heading, while
// textureTileLines shows them at the top level.
DebuggerLines tileDescriptorLines(const LoadTile& tile, uint32_t indent) {
    Lines out;
    out.add(indent, "Addressing S", addressingName(tile.cms));
    out.add(indent, "Addressing T", addressingName(tile.cmt));
    out.add(indent, formatText("Mask S %u", uint32_t(tile.masks)));
    out.add(indent, formatText("Mask T %u", uint32_t(tile.maskt)));
    out.add(indent, formatText("Shift S %u", uint32_t(tile.shifts)));
    out.add(indent, formatText("Shift T %u", uint32_t(tile.shiftt)));
    // The four bounds carry two fraction bits and go through fixedText; masks, shifts, line and
    // TMEM print as plain integers.
    out.add(indent, fixedText("Upper left S", tile.uls));
    out.add(indent, fixedText("Upper left T", tile.ult));
    out.add(indent, fixedText("Lower right S", tile.lrs));
    out.add(indent, fixedText("Lower right T", tile.lrt));
    out.add(indent, "Color format:", colorFormatName(tile.fmt));
    out.add(indent, "Pixel size:", pixelSizeName(tile.siz));
    out.add(indent, formatText("Line %u", uint32_t(tile.line)));
    out.add(indent, formatText("TMEM %u", uint32_t(tile.tmem)));
    out.add(indent, formatText("Palette %u", uint32_t(tile.palette)));
    return out.lines;
}

DebuggerLines loadOperationLines(const LoadOperation& load) {
    Lines out;
    out.add(0, "Texture");
    out.add(1, formatText("Address: 0x%08X", load.texture.address));
    out.add(1, "Color format:", colorFormatName(load.texture.fmt));
    out.add(1, "Pixel size:", pixelSizeName(load.texture.siz));
    out.add(1, formatText("Width: %u", uint32_t(load.texture.width)));
    out.add(0, "Tile");
    out.append(tileDescriptorLines(load.tile, 1));
    out.add(0, "Operation");
    // Stays null for a value outside the enum, which the check after the switch relies on.
    const char* type = nullptr;
    switch (load.type) {
    case LoadOperation::Type::Tile:
        type = "Tile";
        break;
    case LoadOperation::Type::Block:
        type = "Block";
        break;
    case LoadOperation::Type::TLUT:
        type = "TLUT";
        break;
    }
    // With an unknown type there is no telling how to read the parameters, so the list ends after
    // a bare label.
    if (type == nullptr) {
        out.add(1, "Type:");
        return out.lines;
    }
    out.add(1, "Type:", type);
    out.add(1, formatText("Tile #%u", uint32_t(load.tileIndex)));
    out.add(1, fixedText("Upper left S", load.uls));
    out.add(1, fixedText("Upper left T", load.ult));
    out.add(1, fixedText("Lower right S", load.lrs));
    // A block load keeps its DXT step in lrt instead of a lower right T, so it must not be shown
    // as a coordinate.
    if (load.type == LoadOperation::Type::Block) {
        out.add(1, formatText("DXT %u", uint32_t(load.lrt)));
    } else {
        out.add(1, fixedText("Lower right T", load.lrt));
    }
    return out.lines;
}

DebuggerLines textureTileLines(const DrawCallTile& tile) {
    Lines out;
    out.append(tileDescriptorLines(tile.loadTile, 0));
    out.add(0, formatText("Sample Width %u", uint32_t(tile.sampleWidth)));
    out.add(0, formatText("Sample Height %u", uint32_t(tile.sampleHeight)));
    // A minimum above its maximum on either axis counts as having no range, and then neither line
    // appears.
    if (tile.minTexcoordS <= tile.maxTexcoordS && tile.minTexcoordT <= tile.maxTexcoordT) {
        out.add(0, formatText("Min Texcoord: %d %d", tile.minTexcoordS, tile.minTexcoordT));
        out.add(0, formatText("Max Texcoord: %d %d", tile.maxTexcoordS, tile.maxTexcoordT));
    }
    return out.lines;
}

DebuggerLines tileCopyLines(const FramebufferManager::TileCopy& copy) {
    Lines out;
    out.add(0, formatText("Address %u / 0x%X", copy.address, copy.address));
    out.add(0, formatText("Left %u", copy.left));
    out.add(0, formatText("Top %u", copy.top));
    out.add(0, formatText("Width %u", copy.width));
    out.add(0, formatText("Height %u", copy.height));
    return out.lines;
}

// Both cycles are listed whatever the cycle type, so in one-cycle mode one of the two is not in
// use.
DebuggerLines combineLines(const interop::ColorCombiner& combiner) {
    Lines out;
    for (uint8_t cycle = 0; cycle < 2; cycle++) {
        out.add(0, formatText("Cycle #%u:", uint32_t(cycle)));
        out.add(1, "Color: " + combiner.cycleColorText(cycle));
        out.add(1, "Alpha: " + combiner.cycleAlphaText(cycle));
    }
    return out.lines;
}

// Splits the low word into its flags and then spells out the blender formula of both cycles.
// otherMode.H is needed as well, because the cycle type sits there.
DebuggerLines otherModeLowLines(const interop::OtherMode& otherMode) {
    static constexpr const char* alphaCompare[] = {"G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"};
    static constexpr const char* coverage[] = {"CVG_DST_CLAMP", "CVG_DST_WRAP", "CVG_DST_FULL", "CVG_DST_SAVE"};
    static constexpr const char* zModes[] = {"ZMODE_OPA", "ZMODE_INTER", "ZMODE_XLU", "ZMODE_DEC"};
    static constexpr const char* colorNames[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    static constexpr const char* aNames[] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
    static constexpr const char* bNames[] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
    const uint32_t L = otherMode.L;
    Lines out;
    out.add(0, std::string("Alpha compare: ") + alphaCompare[bits(L, 0, 2)]);
    out.add(0, std::string("Coverage destination: ") + coverage[bits(L, 8, 2)]);
    out.add(0, std::string("Coverage multiply alpha: ") + flag(L, 12));
    out.add(0, std::string("Alpha coverage select: ") + flag(L, 13));
    out.add(0, std::string("Color on coverage: ") + flag(L, 7));
    out.add(0, std::string("Anti-aliasing enabled: ") + flag(L, 3));
    out.add(0, bits(L, 2, 1) ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL");
    out.add(0, std::string("Z compare: ") + flag(L, 4));
    out.add(0, std::string("Z update: ") + flag(L, 5));
    out.add(0, std::string("Z mode: ") + zModes[bits(L, 10, 2)]);
    out.add(0, std::string("Force blender: ") + flag(L, 14));

    const uint32_t cycleType = bits(otherMode.H, 20, 2);
    // Copy and fill, types 2 and 3, count as 0 blender cycles.
    const int cycles = cycleType == 0 ? 1 : (cycleType == 1 ? 2 : 0);
    // Without the force bit the last cycle is left out: two-cycle mode gives 2 used and 1
    // computed, one-cycle mode 1 and 0. The inner test keeps the count from going below 0 in copy
    // and fill.
    const int computed = bits(L, 14, 1) ? cycles : (cycles > 0 ? cycles - 1 : 0);
    const interop::Blender::EmulationRequirements r = interop::Blender::checkEmulationRequirements(otherMode);
    out.add(0, formatText("Blender cycles used: %d", cycles));
    out.add(0, formatText("Blender cycles computed: %d", computed));
    out.add(0, formatText("Blender simple emulation: %d", int(r.simpleEmulation)));
    // The approximation, like the cycle requirements further down, is shown only when simple
    // emulation does not suffice.
    if (!r.simpleEmulation) {
        out.add(0, formatText("Blender approximation: %d", r.approximation));
    }
    // The blender selectors fill the upper 16 bits, with cycle 0 in the higher pair of each
    // nibble. 0x0050 selects entry 1 for M in both cycles and entry 0 for the rest, giving
    // CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A.
    const uint32_t L16 = L >> 16;
    for (int cycle = 0; cycle < 2; cycle++) {
        const uint32_t p = cycle == 0 ? bits(L16, 14, 2) : bits(L16, 12, 2);
        const uint32_t a = cycle == 0 ? bits(L16, 10, 2) : bits(L16, 8, 2);
        const uint32_t m = cycle == 0 ? bits(L16, 6, 2) : bits(L16, 4, 2);
        const uint32_t b = cycle == 0 ? bits(L16, 2, 2) : bits(L16, 0, 2);
        out.add(0, formatText("Cycle #%d:", cycle));
        // P and M choose among the same colours and share a table; A and B have different choices
        // and need one each.
        out.add(1, formatText("P: %s", colorNames[p]));
        out.add(1, formatText("M: %s", colorNames[m]));
        out.add(1, formatText("A: %s", aNames[a]));
        out.add(1, formatText("B: %s", bNames[b]));
        // The division by A + B belongs to the last computed cycle alone. With computed at 0 the
        // comparison is with -1, so no cycle shows it.
        out.add(1, formatText("Color = (%s * %s + %s * %s)", colorNames[p], aNames[a], colorNames[m], bNames[b]),
                cycle == computed - 1 ? formatText(" / (%s + %s)", aNames[a], bNames[b]) : std::string());
        if (!r.simpleEmulation) {
            const interop::Blender::CycleRequirements& c = r.cycles[cycle];
            out.add(1, formatText("Passthrough: %d", int(c.passthrough)));
            out.add(1, formatText("Numerator can overflow: %d", int(c.numeratorCanOverflow)));
            out.add(1, formatText("Uses framebuffer color: %d", int(c.usesFramebufferColor)));
        }
    }
    return out.lines;
}

// Filter and LUT have a value without a name, so they go through a switch on the unshifted bits:
// 0x1000 and 0x4000 stay Unknown. The other two-bit fields have four names each and index tables.
DebuggerLines otherModeHighLines(uint32_t H) {
    static constexpr const char* cycleTypes[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static constexpr const char* details[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL",
                                              "G_TD_SHARPEN | G_TD_DETAIL"};
    static constexpr const char* alphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static constexpr const char* rgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    const char* filter = "Unknown";
    switch (H & 0x3000) {
    case 0:
        filter = "G_TF_POINT";
        break;
    case 0x3000:
        filter = "G_TF_AVERAGE";
        break;
    case 0x2000:
        filter = "G_TF_BILERP";
        break;
    }
    const char* lut = "Unknown";
    switch (H & 0xC000) {
    case 0:
        lut = "G_TT_NONE";
        break;
    case 0x8000:
        lut = "G_TT_RGBA16";
        break;
    case 0xC000:
        lut = "G_TT_IA16";
        break;
    }
    Lines out;
    out.add(0, "Cycle type:", cycleTypes[bits(H, 20, 2)]);
    out.add(0, "Texture filtering:", filter);
    out.add(0, "Texture detail:", details[bits(H, 17, 2)]);
    out.add(0, "Texture LUT:", lut);
    out.add(0, "Alpha Dither:", alphaDither[bits(H, 4, 2)]);
    out.add(0, "RGB Dither:", rgbDither[bits(H, 6, 2)]);
    out.add(0, std::string("Combiner key: ") + (bits(H, 8, 1) ? "G_CK_KEY" : "G_CK_NONE"));
    out.add(0, std::string("Texture LOD: ") + (bits(H, 16, 1) ? "G_TL_LOD" : "G_TL_TILE"));
    out.add(0, std::string("Texture perspective: ") + (bits(H, 19, 1) ? "G_TP_PERSP" : "G_TP_NONE"));
    return out.lines;
}

// The lighting, texture gen and fog flags have fixed positions, but the cull and smooth shading
// masks come from the call, so these must not be replaced by constants taken from one call.
DebuggerLines geometryModeLines(const DrawCall& call) {
    const uint32_t G = call.geometryMode;
    Lines out;
    out.add(0, std::string("Lighting: ") + flag(G, 17));
    out.add(0, std::string("Point lighting: ") + flag(G, 22));
    out.add(0, std::string("Texture gen: ") + flag(G, 18));
    out.add(0, std::string("Texture gen linear: ") + flag(G, 19));
    out.add(0, std::string("Fog: ") + flag(G, 16));
    // Not shifted down: the number is the cull bits in their place, and 0 means that none is set.
    out.add(0, formatText("Cull flags: %u", G & call.cullBothMask));
    out.add(0, formatText("Shading: %u", bits(G, 2, 1)));
    // Compared with 0 because the mask may sit at any bit, while the line shows 1 or 0.
    out.add(0, formatText("Shading smooth: %u", (G & call.shadingSmoothMask) != 0 ? 1u : 0u));
    return out.lines;
}

namespace {

std::string color4(const char* label, const interop::float4& c) {
    return formatText("%s: %f %f %f %f", label, double(c.x), double(c.y), double(c.z), double(c.w));
}

std::string color3(const char* label, const interop::float3& c) {
    return formatText("%s: %f %f %f", label, double(c.x), double(c.y), double(c.z));
}

} // namespace

// colorSiz is the colour image's size code, with 3 for 32 bits and any other value taken as 16. A
// fill word of 0xF801F801 shows as 1 0 0 1 in a 16-bit image, while a 32-bit one divides its bytes
// 248, 1, 248 and 1 by 255.
DebuggerLines colorLines(const DrawCall& call, uint32_t colorSiz) {
    // 32-bit images keep the fill colour whole; 16-bit ones its low half.
    const interop::float4 fill =
        colorSiz == 3 ? interop::float4(ColorConverter::RGBA32::toRGBAF(call.fillColor))
                      : interop::float4(ColorConverter::RGBA16::toRGBAF(uint16_t(call.fillColor & 0xFFFF)));
    const int32_t* k = call.convertK;
    const FixedRect& s = call.scissorRect;
    Lines out;
    out.add(0, color4("Prim color", call.primColor));
    out.add(0, formatText("Prim LOD (Frac/Min): %f %f", double(call.primLODFrac), double(call.primLODMin)));
    out.add(0, formatText("Prim depth (Z/DZ): %f %f", double(call.primDepthZ), double(call.primDepthDZ)));
    out.add(0, color4("Env color", call.envColor));
    out.add(0, color4("Fog color", call.fogColor));
    out.add(0, color4("Fill color", fill));
    out.add(0, color4("Blend color", call.blendColor));
    out.add(0, formatText("Convert K: %d %d %d %d %d %d", k[0], k[1], k[2], k[3], k[4], k[5]));
    out.add(0, color3("Key center", call.keyCenter));
    out.add(0, color3("Key scale", call.keyScale));
    out.add(0, formatText("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry));
    out.add(0, formatText("Scissor Mode: %u", uint32_t(call.scissorMode)));
    return out.lines;
}

// Auto is chosen only for filtered textures outside copy mode. 0x00002000, one cycle with bilerp,
// gives Auto; 0x00202000 is copy mode and gives None, as does a filter field of 0.
ReplacementShift defaultReplacementShift(const interop::OtherMode& otherMode) {
    const bool copy = bits(otherMode.H, 20, 2) == 2;
    const bool point = bits(otherMode.H, 12, 2) == 0;
    return (!copy && !point) ? ReplacementShift::Auto : ReplacementShift::None;
}

// At most the first eight tiles take part. A tile that is out of range or has a zero hash leaves
// its slot at the default, and later tiles keep their own slot numbers.
DrawCallKey drawCallModKey(const DrawCall& call, const DrawData& d) {
    DrawCallKey key;
    // Tiles that sample a tile copy put the copy's id in their slot.
    for (uint32_t t = 0; t < call.tileCount && t < 8; t++) {
        const uint64_t index = uint64_t(call.tileIndex) + t;
        if (index < d.callTiles.size() && d.callTiles[index].tmemHashOrCopyId != 0) {
            key.tmemHashes[t] = d.callTiles[index].tmemHashOrCopyId;
        }
    }
    // The mode words are copied whole, so two calls that differ in any bit of them get different
    // keys.
    key.combineL = call.colorCombiner.L;
    key.combineH = call.colorCombiner.H;
    key.otherModeL = call.otherMode.L;
    key.otherModeH = call.otherMode.H;
    key.geometryMode = call.geometryMode;
    return key;
}

} // namespace debugger

} // namespace Veltra
