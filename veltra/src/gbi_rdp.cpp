// The RDP command decoders: each reads its fields and calls one operation of
// the emulated RDP or the State.
#include "veltra/gbi_rdp.hpp"

#include <cmath>

#include "gbi_fields.hpp"
#include "veltra/rdp.hpp"
#include "veltra/state.hpp"

namespace Veltra::GBI_RDP {

namespace dl = drimzel::gbi;
namespace op = drimzel::gbi::op;

namespace {

// Decodes RDP commands for two kinds of command stream, display lists and raw RDP lists, and
// installs the decoders in a GBI's handler table. A handler takes the State and a cursor on its
// command, cuts the fields out of the two words and passes them to the RDP without keeping
// anything itself. Most handlers serve both kinds of stream; texture rectangles differ in where
// their coordinates sit, and triangles are entered only in the raw table. Triangles take the
// longest path: the command's length is worked out first, then three vertices are rebuilt from its
// edge and attribute coefficients in buffers the RDP owns, and drawn from there.
constexpr uint8_t TexrectFlip = 0xE5;
constexpr uint8_t SetOtherMode = 0xEF;
constexpr uint8_t TriangleBase = 0x08; // raw triangles: 0x08 to 0x0F

RDP& rdp(State* state) { return *state->rdp; }

void rectangle(State* state, const DisplayList& c, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy, bool flip) {
    namespace f = dl::rect_fields;
    rdp(state).drawTexRect(int32_t(field(c, f::ulx)), int32_t(field(c, f::uly)), int32_t(field(c, f::lrx)),
                           int32_t(field(c, f::lry)), uint8_t(field(c, f::tile)), s, t, dsdx, dtdy, flip);
}

// The display-list form: the texture coordinates and steps are the second
// words of the two commands after the rectangle, which it consumes.
void rectangleHLE(State* state, DisplayList** cursor, bool flip) {
    const DisplayList& c = **cursor;
    // A rectangle at the end of RDRAM whose followers lie outside it draws
    // nothing; the walk ends when it moves past them.
    if (followersReadable(state, *cursor, 2)) {
        namespace f = dl::texture_rect_fields;
        const DisplayList& coordinates = (*cursor)[1];
        const DisplayList& steps = (*cursor)[2];
        // The casts bring back the sign that the unsigned fields lose: 0xFFE0 becomes -32.
        rectangle(state, c, int16_t(field(coordinates, f::s)), int16_t(field(coordinates, f::t)),
                  int16_t(field(steps, f::dsdx)), int16_t(field(steps, f::dtdy)), flip);
    }
    *cursor += 2;
}

// The raw form: the values are in the command's own second word.
void rectangleLLE(State* state, DisplayList** cursor, bool flip) {
    const DisplayList& c = **cursor;
    // The coordinates fill the first word of this pair and the steps the second. The cursor is
    // left on the rectangle, unlike in the display-list form.
    const DisplayList& values = (*cursor)[1];
    rectangle(state, c, int16_t(values.p0(16, 16)), int16_t(values.p0(0, 16)), int16_t(values.p1(16, 16)),
              int16_t(values.p1(0, 16)), flip);
}

// A value of a shade or texture block: its integer halfword and its fraction
// halfword sit in separate words, channel c in the same place of each.
double coefficient(const DisplayList* block, uint32_t integerWord, uint32_t fractionWord, uint32_t channel) {
    auto half = [&](uint32_t word) {
        const DisplayList& d = block[word];
        // Channels 0 and 1 are the high and low halves of the first word, channels 2 and 3 those
        // of the second.
        const uint32_t w = channel < 2 ? d.w0 : d.w1;
        return (channel & 1) == 0 ? (w >> 16) : (w & 0xFFFF);
    };
    // The halves are joined before the value is taken as signed, so the fraction counts upwards
    // from the integer part: 0xFFFF and 0x8000 make 0xFFFF8000, which is -0.5.
    const int32_t value = int32_t((half(integerWord) << 16) | half(fractionWord));
    return double(value) / 65536.0;
}

} // namespace

// Measures the triangle at command and yields at most one pointer. When there is no triangle, or
// it is cut short, next stays equal to command; incomplete tells the second case from the first.
void getTrianglePointers(const DisplayList* command, uint32_t availableWords, const DisplayList*& next,
                         std::vector<const DisplayList*>& triangles, bool& incomplete) {
    triangles.clear();
    incomplete = false;
    next = command;
    // The count is tested first, so command is not read when no words are available. The mask
    // drops the opcode's top two bits and the three option bits, so 0xC8 to 0xCF match as well as
    // 0x08 to 0x0F.
    if (availableWords == 0 || ((command->w0 >> 24) & 0x38) != TriangleBase) {
        return;
    }
    const uint32_t shade = (command->w0 >> 26) & 1, texture = (command->w0 >> 25) & 1, depth = (command->w0 >> 24) & 1;
    // Counted in 64-bit words, one DisplayList each: four of edges, then the optional blocks.
    // Opcode 0x0D has shade and depth, so 4 + 8 + 2 = 14; the longest, 0x0F, has 22.
    const uint32_t words = 4 + 8 * shade + 8 * texture + 2 * depth;
    if (words > availableWords) {
        incomplete = true;
        return;
    }
    triangles.push_back(command);
    next = command + words;
}

// Draws the triangle at command and returns the position after it, or command itself when there
// was none to draw. The three corners are recovered from the edges, and each attribute is then
// evaluated at those corners.
const DisplayList* decodeTriangles(State* state, const DisplayList* command, uint32_t availableWords) {
    RDP& r = rdp(state);
    const DisplayList* next = command;
    bool incomplete = false;
    // A triangle cut short leaves the pointer list empty, just as another command does, so
    // incomplete needs no test of its own here.
    getTrianglePointers(command, availableWords, next, r.triPointers, incomplete);
    const size_t vertices = r.triPointers.size() * 3;
    // Sized before the early return, so that without a triangle the buffers end up empty and hold
    // no earlier vertices.
    r.triPositions.resize(vertices * 4);
    r.triTexcoords.resize(vertices * 2);
    r.triColors.resize(vertices * 4);
    if (r.triPointers.empty()) {
        return next;
    }

    const DisplayList* e = r.triPointers[0];
    const uint32_t w0 = e[0].w0;
    const bool shade = (w0 & (1u << 26)) != 0, texture = (w0 & (1u << 25)) != 0, depth = (w0 & (1u << 24)) != 0;

    // The edges (YL, YM and YH s11.2; X and the slopes s15.16).
    const double yh = double(int16_t(e[0].w1)) * 0.25;
    const double ym = double(int16_t(e[0].w1 >> 16)) * 0.25;
    const double yl = double(int16_t(e[0].w0)) * 0.25;
    const double xl = double(int32_t(e[1].w0)) / 65536.0;
    const double xh = double(int32_t(e[2].w0)) / 65536.0;
    const double dxhdy = double(int32_t(e[2].w1)) / 65536.0;
    // XH is the major edge's X at the whole line at or above YH, not at YH itself. With YH 10.25,
    // XH 20 and a slope of 2, the top corner lies at 20 + 2 * 0.25 = 20.5.
    const double y0 = std::floor(yh);
    auto majorX = [&](double y) { return xh - dxhdy * y0 + dxhdy * y; };

    // The order is top, bottom, middle. Top and bottom lie on the major edge, and XL is where the
    // lower minor edge starts, at YM. The minor slopes and XM are therefore not read.
    const double xs[3] = {majorX(yh), majorX(yl), xl};
    const double ys[3] = {yh, yl, ym};
    // Each attribute starts where the edge walk starts and moves by its edge
    // derivative down and its x derivative across.
    const double dy[3] = {yh - y0, yl - y0, ym - y0};
    // Only the middle corner lies off the major edge, so only it needs a step across. The step is
    // negative when that corner is to the left.
    const double dx[3] = {0.0, 0.0, xl - majorX(ym)};
    // With a start of 100, 2 per line and 4 per pixel, a middle corner 3 lines down and 5 pixels
    // across gets 100 + 6 + 20 = 126.
    auto at = [&](double start, double dadx, double dade, int v) { return start + dade * dy[v] + dadx * dx[v]; };

    // The optional blocks follow the edges in the fixed order shade, texture, depth. The pointer
    // must move past each one present, or the next would be read from the wrong words.
    const DisplayList* block = e + 4;
    double colors[3][4] = {};
    if (shade) {
        for (uint32_t c = 0; c < 4; c++) {
            for (int v = 0; v < 3; v++) {
                // Integer and fraction words pair up two apart: 0 and 2 hold the start, 1 and 3
                // the x derivative, 4 and 6 the edge derivative. The derivatives in 5 and 7 are
                // not needed. Dividing by 255 makes 255 full intensity, 1.0.
                colors[v][c] =
                    at(coefficient(block, 0, 2, c), coefficient(block, 1, 3, c), coefficient(block, 4, 6, c), v) /
                    255.0;
            }
        }
        block += 8;
    }
    double s[3] = {}, t[3] = {}, w[3] = {1.0, 1.0, 1.0};
    bool perspective = false;
    if (texture) {
        perspective = (r.otherMode.H & (1u << 19)) != 0;
        for (int v = 0; v < 3; v++) {
            // Same word layout as the shade block, with s, t and w as channels 0, 1 and 2.
            s[v] = at(coefficient(block, 0, 2, 0), coefficient(block, 1, 3, 0), coefficient(block, 4, 6, 0), v);
            t[v] = at(coefficient(block, 0, 2, 1), coefficient(block, 1, 3, 1), coefficient(block, 4, 6, 1), v);
            w[v] = at(coefficient(block, 0, 2, 2), coefficient(block, 1, 3, 2), coefficient(block, 4, 6, 2), v);
        }
        block += 8;
    }
    double z[3] = {};
    if (depth) {
        // Depth values fill whole 32-bit words instead of split halves. Dividing by 2^31 maps them
        // to -1 up to just below 1: 0x40000000 gives 0.5.
        const double scale = 1.0 / 2147483648.0;
        const double zStart = double(int32_t(block[0].w0)) * scale;
        const double dzdx = double(int32_t(block[0].w1)) * scale;
        const double dzde = double(int32_t(block[1].w0)) * scale;
        for (int v = 0; v < 3; v++) {
            z[v] = at(zStart, dzdx, dzde, v);
        }
    }

    float* positions = r.triPositions.data();
    float* texcoords = r.triTexcoords.data();
    float* colorOut = r.triColors.data();
    for (int v = 0; v < 3; v++) {
        positions[v * 4 + 0] = float(xs[v]);
        positions[v * 4 + 1] = float(ys[v]);
        positions[v * 4 + 2] = float(z[v]);
        // Both branches scale the coordinates alike when w is 16384: an s of 8192 gives 512 either
        // way. Triangles without texture take the second branch, with coordinates of zero.
        if (texture && perspective) {
            positions[v * 4 + 3] = float(65536000.0 / w[v]);
            texcoords[v * 2 + 0] = float(s[v] / w[v] * 1024.0);
            texcoords[v * 2 + 1] = float(t[v] / w[v] * 1024.0);
        } else {
            positions[v * 4 + 3] = 1.0f;
            texcoords[v * 2 + 0] = float(s[v] * 1024.0 / 16384.0);
            texcoords[v * 2 + 1] = float(t[v] * 1024.0 / 16384.0);
        }
        for (int c = 0; c < 4; c++) {
            colorOut[v * 4 + c] = float(colors[v][c]);
        }
    }
    // Bits 16 to 18 of the first word select the tile, bits 19 to 21 carry the level.
    r.drawTris(1, positions, texcoords, colorOut, uint8_t((w0 >> 16) & 7), uint8_t((w0 >> 19) & 7));
    return next;
}

void noOp(State*, DisplayList**) {}

// The limit of 256 words only has to exceed the 22 of the longest triangle, so the length test
// cannot reject one here.
void tri(State* state, DisplayList** cursor) {
    // The walk hands a copy of its cursor: moving it past the triangle is
    // only for callers that walk on their own.
    *cursor = const_cast<DisplayList*>(decodeTriangles(state, *cursor, 256));
}

void texrect(State* state, DisplayList** cursor) { rectangleHLE(state, cursor, false); }
void texrectFlip(State* state, DisplayList** cursor) { rectangleHLE(state, cursor, true); }
void texrectLLE(State* state, DisplayList** cursor) { rectangleLLE(state, cursor, false); }
void texrectFlipLLE(State* state, DisplayList** cursor) { rectangleLLE(state, cursor, true); }

// The syncs below, up to the full sync, have no effect, but they need handlers so that their slots
// in the table are filled.
void loadSync(State*, DisplayList**) {}
void pipeSync(State*, DisplayList**) {}
void tileSync(State*, DisplayList**) {}

// The interrupt must come last: it tells the CPU that the RDP has finished.
void fullSync(State* state, DisplayList**) {
    state->fullSync();
    state->dpInterrupt();
}

// Passes centre, scale and width for green, then the same for blue. The widths are 12 bits and
// come from the first word, the 8-bit values from the second.
void setKeyGB(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    rdp(state).setKeyGB(c.p1(24, 8), c.p1(16, 8), c.p0(12, 12), c.p1(8, 8), c.p1(0, 8), c.p0(0, 12));
}

void setKeyR(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    rdp(state).setKeyR(c.p1(8, 8), c.p1(0, 8), c.p1(16, 12));
}

void setConvert(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // K2 straddles the two words.
    rdp(state).setConvert(int32_t(c.p0(13, 9)), int32_t(c.p0(4, 9)), int32_t((c.p0(0, 4) << 5) | c.p1(27, 5)),
                          int32_t(c.p1(18, 9)), int32_t(c.p1(9, 9)), int32_t(c.p1(0, 9)));
}

void setScissor(State* state, DisplayList** cursor) {
    namespace f = dl::scissor_fields;
    const DisplayList& c = **cursor;
    rdp(state).setScissor(uint8_t(field(c, f::mode)), int32_t(field(c, f::ulx)), int32_t(field(c, f::uly)),
                          int32_t(field(c, f::lrx)), int32_t(field(c, f::lry)));
}

void setPrimDepth(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    rdp(state).setPrimDepth(uint16_t(c.p1(16, 16)), uint16_t(c.p1(0, 16)));
}

void setOtherMode(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // The opcode byte is cut off the high half, which leaves 24 mode bits. The triangle decoder
    // reads its perspective flag from this half.
    rdp(state).setOtherMode(c.p0(0, 24), c.w1);
}

namespace {

// The commands of a tile and two corners (or a block's last texel and dxt).
template <void (RDP::*load)(uint8_t, uint16_t, uint16_t, uint16_t, uint16_t)>
void tileRect(State* state, DisplayList** cursor) {
    namespace f = dl::tile_rect_fields;
    const DisplayList& c = **cursor;
    (rdp(state).*load)(uint8_t(field(c, f::tile)), uint16_t(field(c, f::uls)), uint16_t(field(c, f::ult)),
                       uint16_t(field(c, f::lrs)), uint16_t(field(c, f::lrt)));
}

} // namespace

// These four commands share one field layout and differ only in the RDP operation. Taking it as a
// template argument gives each an ordinary function that fits the handler table.
void loadTLUT(State* state, DisplayList** cursor) { tileRect<&RDP::loadTLUT>(state, cursor); }
void setTileSize(State* state, DisplayList** cursor) { tileRect<&RDP::setTileSize>(state, cursor); }
void loadBlock(State* state, DisplayList** cursor) { tileRect<&RDP::loadBlock>(state, cursor); }
void loadTile(State* state, DisplayList** cursor) { tileRect<&RDP::loadTile>(state, cursor); }

void setTile(State* state, DisplayList** cursor) {
    namespace f = dl::tile_fields;
    const DisplayList& c = **cursor;
    // For each of clamp, mask and shift, t goes before s. Those arguments have the same type, so a
    // swapped pair would still compile.
    rdp(state).setTile(uint8_t(field(c, f::tile)), uint8_t(field(c, f::fmt)), uint8_t(field(c, f::siz)),
                       uint16_t(field(c, f::line)), uint16_t(field(c, f::tmem)), uint8_t(field(c, f::palette)),
                       uint8_t(field(c, f::cmt)), uint8_t(field(c, f::cms)), uint8_t(field(c, f::maskt)),
                       uint8_t(field(c, f::masks)), uint8_t(field(c, f::shiftt)), uint8_t(field(c, f::shifts)));
}

void fillRect(State* state, DisplayList** cursor) {
    namespace f = dl::rect_fields;
    const DisplayList& c = **cursor;
    rdp(state).fillRect(int32_t(field(c, f::ulx)), int32_t(field(c, f::uly)), int32_t(field(c, f::lrx)),
                        int32_t(field(c, f::lry)));
}

void setFillColor(State* state, DisplayList** cursor) { rdp(state).setFillColor((*cursor)->w1); }
void setFogColor(State* state, DisplayList** cursor) { rdp(state).setFogColor((*cursor)->w1); }
void setBlendColor(State* state, DisplayList** cursor) { rdp(state).setBlendColor((*cursor)->w1); }
void setEnvColor(State* state, DisplayList** cursor) { rdp(state).setEnvColor((*cursor)->w1); }

void setPrimColor(State* state, DisplayList** cursor) {
    namespace f = dl::color_fields;
    const DisplayList& c = **cursor;
    // Besides the colour in the second word, this command carries two level-of-detail values in
    // its first.
    rdp(state).setPrimColor(uint8_t(field(c, f::lod_fraction)), uint8_t(field(c, f::min_level)), c.w1);
}

void setCombine(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // The first word becomes the low half, opcode byte included, and the second the high half. The
    // second must be widened before the shift, as a 32-bit value cannot be shifted by 32.
    rdp(state).setCombine(uint64_t(c.w0) | (uint64_t(c.w1) << 32));
}

void setTextureImage(State* state, DisplayList** cursor) {
    namespace f = dl::image_fields;
    const DisplayList& c = **cursor;
    // The command stores the width less one, so 319 means 320 texels. The address goes on as it
    // stands in the command; no segment is resolved here.
    rdp(state).setTextureImage(uint8_t(field(c, f::fmt)), uint8_t(field(c, f::siz)),
                               uint16_t(field(c, f::width_minus_one) + 1), c.w1);
}

void setDepthImage(State* state, DisplayList** cursor) { rdp(state).setDepthImage((*cursor)->w1); }

void setColorImage(State* state, DisplayList** cursor) {
    namespace f = dl::image_fields;
    const DisplayList& c = **cursor;
    rdp(state).setColorImage(uint8_t(field(c, f::fmt)), uint8_t(field(c, f::siz)),
                             uint16_t(field(c, f::width_minus_one) + 1), c.w1);
}

// Fills the slots of the RDP commands in the table of a display-list GBI (hle) or a raw one,
// leaving the other slots as they were. The table needs 256 slots for the first kind and 64 for
// the second.
void setup(GBI* gbi, bool hle) {
    // A handler's slot is its display-list opcode masked to the table's
    // kind: the raw opcode is the low six bits.
    const uint8_t base = hle ? 0xFF : 0x3F;
    GBIFunction* map = gbi->map.data();
    // In a raw table 0xE5 lands in slot 0x25 and 0xEF in slot 0x2F; in a display-list table both
    // keep their own number.
    auto put = [&](uint8_t opcode, GBIFunction handler) { map[opcode & base] = handler; };
    map[0x00] = noOp;
    put(op::no_op, noOp);
    // In display lists these low opcodes belong to the microcode: S2DEX2, for one, uses 0x08 to
    // 0x0B for its object and background commands.
    if (!hle) {
        for (uint8_t opcode = TriangleBase; opcode < TriangleBase + 8; opcode++) {
            map[opcode] = tri;
        }
    }
    // The two rectangle commands need the form that matches the stream, since only the
    // display-list one takes its coordinates from follower commands and moves the cursor past
    // them.
    put(op::texture_rectangle, hle ? texrect : texrectLLE);
    put(TexrectFlip, hle ? texrectFlip : texrectFlipLLE);
    put(op::load_sync, loadSync);
    put(op::pipe_sync, pipeSync);
    put(op::tile_sync, tileSync);
    put(op::full_sync, fullSync);
    put(op::set_key_gb, setKeyGB);
    put(op::set_key_r, setKeyR);
    put(op::set_convert, setConvert);
    put(op::set_scissor, setScissor);
    put(op::set_prim_depth, setPrimDepth);
    put(SetOtherMode, setOtherMode);
    put(op::load_tlut, loadTLUT);
    put(op::set_tile_size, setTileSize);
    put(op::load_block, loadBlock);
    put(op::load_tile, loadTile);
    put(op::set_tile, setTile);
    put(op::fill_rectangle, fillRect);
    put(op::set_fill_color, setFillColor);
    put(op::set_fog_color, setFogColor);
    put(op::set_blend_color, setBlendColor);
    put(op::set_prim_color, setPrimColor);
    put(op::set_env_color, setEnvColor);
    put(op::set_combine, setCombine);
    put(op::set_texture_image, setTextureImage);
    put(op::set_depth_image, setDepthImage);
    put(op::set_color_image, setColorImage);
}

} // namespace Veltra::GBI_RDP
