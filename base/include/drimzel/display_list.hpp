// Display-list commands by name. The game's microcode is of the F3DEX family,
// which keeps the F3D opcode numbers; the RDP commands sit among them at
// their RDP opcode with the top two bits set. For every command the game
// builds or a decoder reads, this header holds its opcode, the position and
// width of each field, a builder that returns the command's two words and,
// through the fields, the reading of each value back out of a command.
//
// Coordinates are in the commands' own units: rectangles, scissors and tile
// corners in 10.2 fixed point (4 per pixel), texture coordinates in S10.5,
// texture steps in S5.10. Every value is cut to its field's width.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace drimzel::gbi {

// One 8-byte command; the opcode is the top byte of w0.
struct Command {
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    friend constexpr bool operator==(const Command&, const Command&) = default;
};

// A field of a command: which word, its lowest bit and its width.
struct BitField {
    uint8_t word; // 0 = w0, 1 = w1
    uint8_t lo;
    uint8_t count;

    constexpr uint32_t mask() const { return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u; }
    // The field's bits where they sit in their word.
    constexpr uint32_t placed() const { return mask() << lo; }
    constexpr uint32_t put(uint32_t value) const { return (value & mask()) << lo; }
    constexpr uint32_t get(Command c) const { return ((word == 0 ? c.w0 : c.w1) >> lo) & mask(); }
    // The field as a two's-complement number.
    constexpr int32_t get_signed(Command c) const {
        uint32_t sign = 1u << (count - 1);
        return (int32_t)((get(c) ^ sign) - sign);
    }
};

constexpr BitField in_w0(uint8_t lo, uint8_t count) { return {0, lo, count}; }
constexpr BitField in_w1(uint8_t lo, uint8_t count) { return {1, lo, count}; }

constexpr BitField opcode_field = in_w0(24, 8);
constexpr uint8_t opcode(Command c) { return (uint8_t)opcode_field.get(c); }

// A field and the value it takes.
struct FieldValue {
    BitField field;
    uint32_t value;
};

// The command of an opcode with the given fields set; every other bit is 0.
constexpr Command command(uint8_t code, std::initializer_list<FieldValue> fields = {}) {
    Command c{opcode_field.put(code), 0};
    for (const FieldValue& f : fields) (f.field.word == 0 ? c.w0 : c.w1) |= f.field.put(f.value);
    return c;
}

// ---- Opcodes (with the GBI name in a comment where one is common) ----
namespace op {
constexpr uint8_t matrix = 0x01; // G_MTX
constexpr uint8_t move_mem = 0x03;
constexpr uint8_t vertex = 0x04;       // G_VTX
constexpr uint8_t display_list = 0x06; // G_DL
constexpr uint8_t triangles = 0xB1;    // G_TRI2
constexpr uint8_t rdp_half_2 = 0xB3;   // texture steps of a texture rectangle
constexpr uint8_t rdp_half_1 = 0xB4;   // texture coordinates of a texture rectangle
constexpr uint8_t clear_geometry_mode = 0xB6;
constexpr uint8_t set_geometry_mode = 0xB7;
constexpr uint8_t end_display_list = 0xB8;
constexpr uint8_t set_other_mode_l = 0xB9;
constexpr uint8_t set_other_mode_h = 0xBA;
constexpr uint8_t texture = 0xBB;   // G_TEXTURE
constexpr uint8_t move_word = 0xBC; // G_MOVEWORD
constexpr uint8_t triangle = 0xBF;  // G_TRI1
constexpr uint8_t no_op = 0xC0;
constexpr uint8_t texture_rectangle = 0xE4;
constexpr uint8_t load_sync = 0xE6; // G_RDPLOADSYNC
constexpr uint8_t pipe_sync = 0xE7; // G_RDPPIPESYNC
constexpr uint8_t tile_sync = 0xE8; // G_RDPTILESYNC
constexpr uint8_t full_sync = 0xE9; // G_RDPFULLSYNC
constexpr uint8_t set_key_gb = 0xEA;
constexpr uint8_t set_key_r = 0xEB;
constexpr uint8_t set_convert = 0xEC;
constexpr uint8_t set_scissor = 0xED;
constexpr uint8_t set_prim_depth = 0xEE;
constexpr uint8_t load_tlut = 0xF0;     // G_LOADTLUT
constexpr uint8_t set_tile_size = 0xF2; // G_SETTILESIZE
constexpr uint8_t load_block = 0xF3;    // G_LOADBLOCK
constexpr uint8_t load_tile = 0xF4;
constexpr uint8_t set_tile = 0xF5; // G_SETTILE
constexpr uint8_t fill_rectangle = 0xF6;
constexpr uint8_t set_fill_color = 0xF7;
constexpr uint8_t set_fog_color = 0xF8;
constexpr uint8_t set_blend_color = 0xF9;
constexpr uint8_t set_prim_color = 0xFA; // G_SETPRIMCOLOR
constexpr uint8_t set_env_color = 0xFB;
constexpr uint8_t set_combine = 0xFC;       // G_SETCOMBINE
constexpr uint8_t set_texture_image = 0xFD; // G_SETTIMG
constexpr uint8_t set_depth_image = 0xFE;
constexpr uint8_t set_color_image = 0xFF;
} // namespace op

// ---- Values ----

// Image formats and pixel sizes.
constexpr uint32_t G_IM_FMT_RGBA = 0;
constexpr uint32_t G_IM_FMT_CI = 2;
constexpr uint32_t G_IM_FMT_IA = 3;
constexpr uint32_t G_IM_FMT_I = 4;
constexpr uint32_t G_IM_SIZ_4b = 0;
constexpr uint32_t G_IM_SIZ_8b = 1;
constexpr uint32_t G_IM_SIZ_16b = 2;
constexpr uint32_t G_IM_SIZ_32b = 3;

// Tile addressing (cms, cmt) and the two tiles the game uses.
constexpr uint32_t G_TX_WRAP = 0;
constexpr uint32_t G_TX_MIRROR = 1;
constexpr uint32_t G_TX_CLAMP = 2;
constexpr uint32_t G_TX_LOADTILE = 7;
constexpr uint32_t G_TX_RENDERTILE = 0;

// Matrix parameters (the F3D set).
constexpr uint32_t G_MTX_MODELVIEW = 0x0;
constexpr uint32_t G_MTX_PROJECTION = 0x1;
constexpr uint32_t G_MTX_MUL = 0x0;
constexpr uint32_t G_MTX_LOAD = 0x2;
constexpr uint32_t G_MTX_NOPUSH = 0x0;
constexpr uint32_t G_MTX_PUSH = 0x4;

// Geometry-mode bits (the F3D set).
constexpr uint32_t G_ZBUFFER = 0x1;
constexpr uint32_t G_SHADE = 0x4;
constexpr uint32_t G_SHADING_SMOOTH = 0x200;
constexpr uint32_t G_CULL_FRONT = 0x1000;
constexpr uint32_t G_CULL_BACK = 0x2000;
constexpr uint32_t G_CULL_BOTH = 0x3000;
constexpr uint32_t G_FOG = 0x10000;
constexpr uint32_t G_LIGHTING = 0x20000;

// A field of the other mode: its shift and length in the high or low word.
struct OtherMode {
    uint8_t shift;
    uint8_t length;
};
namespace other_mode_h {
constexpr OtherMode combine_key{8, 1};
constexpr OtherMode texture_filter{12, 2};
constexpr OtherMode texture_lut{14, 2};
constexpr OtherMode texture_lod{16, 1};
constexpr OtherMode cycle_type{20, 2};
constexpr OtherMode pipeline{23, 1};
} // namespace other_mode_h
namespace other_mode_l {
constexpr OtherMode alpha_compare{0, 2};
constexpr OtherMode render_mode{3, 29};
} // namespace other_mode_l

// Values of the other-mode fields, unshifted.
constexpr uint32_t G_CK_NONE = 0;
constexpr uint32_t G_CK_KEY = 1;
constexpr uint32_t G_TF_POINT = 0;
constexpr uint32_t G_TF_BILERP = 2;
constexpr uint32_t G_TF_AVERAGE = 3;
constexpr uint32_t G_TT_NONE = 0;
constexpr uint32_t G_TL_TILE = 0;
constexpr uint32_t G_TL_LOD = 1;
constexpr uint32_t G_CYC_1CYCLE = 0;
constexpr uint32_t G_CYC_2CYCLE = 1;
constexpr uint32_t G_CYC_COPY = 2;
constexpr uint32_t G_CYC_FILL = 3;
constexpr uint32_t G_PM_NPRIMITIVE = 0;
constexpr uint32_t G_AC_NONE = 0;
constexpr uint32_t G_AC_THRESHOLD = 1;
constexpr uint32_t G_AC_DITHER = 3;

// Move-word indices and offsets (F3D numbering).
constexpr uint32_t G_MW_CLIP = 0x04;
constexpr uint32_t G_MW_SEGMENT = 0x06;
constexpr uint32_t G_MW_FOG = 0x08;
constexpr uint32_t G_MW_PERSPNORM = 0x0E;
constexpr uint32_t G_MWO_CLIP_RNX = 0x04; // clip ratio, negative x
constexpr uint32_t G_MWO_CLIP_RNY = 0x0C; // clip ratio, negative y
constexpr uint32_t G_MWO_CLIP_RPX = 0x14; // clip ratio, positive x
constexpr uint32_t G_MWO_CLIP_RPY = 0x1C; // clip ratio, positive y

// Move-memory index of the viewport record (F3D numbering).
constexpr uint32_t G_MV_VIEWPORT = 0x80;

constexpr uint32_t G_SC_NON_INTERLACE = 0;

// ---- Field layouts ----

// Texture and colour image: format, pixel size, width, address.
namespace image_fields {
constexpr BitField fmt = in_w0(21, 3);
constexpr BitField siz = in_w0(19, 2);
constexpr BitField width_minus_one = in_w0(0, 12);
constexpr BitField address = in_w1(0, 32);
} // namespace image_fields

// Tile descriptor; line and TMEM address in 64-bit words.
namespace tile_fields {
constexpr BitField fmt = in_w0(21, 3);
constexpr BitField siz = in_w0(19, 2);
constexpr BitField line = in_w0(9, 9);
constexpr BitField tmem = in_w0(0, 9);
constexpr BitField tile = in_w1(24, 3);
constexpr BitField palette = in_w1(20, 4);
constexpr BitField cmt = in_w1(18, 2);
constexpr BitField maskt = in_w1(14, 4);
constexpr BitField shiftt = in_w1(10, 4);
constexpr BitField cms = in_w1(8, 2);
constexpr BitField masks = in_w1(4, 4);
constexpr BitField shifts = in_w1(0, 4);
} // namespace tile_fields

// Tile loads, tile size and palette load: tile and corners in 10.2. A block
// load keeps its last texel in lrs and its dxt in lrt.
namespace tile_rect_fields {
constexpr BitField uls = in_w0(12, 12);
constexpr BitField ult = in_w0(0, 12);
constexpr BitField tile = in_w1(24, 3);
constexpr BitField lrs = in_w1(12, 12);
constexpr BitField lrt = in_w1(0, 12);
} // namespace tile_rect_fields

// Texture and fill rectangles: lower right in w0, tile and upper left in w1.
namespace rect_fields {
constexpr BitField lrx = in_w0(12, 12);
constexpr BitField lry = in_w0(0, 12);
constexpr BitField tile = in_w1(24, 3);
constexpr BitField ulx = in_w1(12, 12);
constexpr BitField uly = in_w1(0, 12);
} // namespace rect_fields

// The two commands after a texture rectangle.
namespace texture_rect_fields {
constexpr BitField s = in_w1(16, 16); // rdp_half_1
constexpr BitField t = in_w1(0, 16);
constexpr BitField dsdx = in_w1(16, 16); // rdp_half_2
constexpr BitField dtdy = in_w1(0, 16);
} // namespace texture_rect_fields

namespace scissor_fields {
constexpr BitField ulx = in_w0(12, 12);
constexpr BitField uly = in_w0(0, 12);
constexpr BitField mode = in_w1(24, 2);
constexpr BitField lrx = in_w1(12, 12);
constexpr BitField lry = in_w1(0, 12);
} // namespace scissor_fields

namespace other_mode_fields {
constexpr BitField shift = in_w0(8, 8);
constexpr BitField length = in_w0(0, 8);
constexpr BitField value = in_w1(0, 32);
} // namespace other_mode_fields

namespace color_fields {
constexpr BitField min_level = in_w0(8, 5); // primitive colour only
constexpr BitField lod_fraction = in_w0(0, 8);
constexpr BitField color = in_w1(0, 32); // RGBA, or the fill pixels
} // namespace color_fields

namespace combine_fields {
constexpr BitField mux0 = in_w0(0, 24);
constexpr BitField mux1 = in_w1(0, 32);
} // namespace combine_fields

namespace matrix_fields {
constexpr BitField params = in_w0(16, 8);
constexpr BitField length = in_w0(0, 16); // bytes
constexpr BitField address = in_w1(0, 32);
} // namespace matrix_fields

namespace move_mem_fields {
constexpr BitField index = in_w0(16, 8);
constexpr BitField length = in_w0(0, 16); // bytes
constexpr BitField address = in_w1(0, 32);
} // namespace move_mem_fields

namespace move_word_fields {
constexpr BitField offset = in_w0(8, 16);
constexpr BitField index = in_w0(0, 8);
constexpr BitField value = in_w1(0, 32);
} // namespace move_word_fields

// F3DEX vertex load: first index stored doubled, length in bytes less one.
namespace vertex_fields {
constexpr BitField first = in_w0(17, 7);
constexpr BitField count = in_w0(10, 6);
constexpr BitField length_minus_one = in_w0(0, 10);
constexpr BitField address = in_w1(0, 32);
} // namespace vertex_fields

// F3DEX triangles: vertex indices stored doubled. One triangle has them in
// w1; two triangles have the first in w0 and the second in w1.
namespace triangle_fields {
constexpr BitField v0 = in_w1(16, 8);
constexpr BitField v1 = in_w1(8, 8);
constexpr BitField v2 = in_w1(0, 8);
constexpr BitField first_v0 = in_w0(16, 8);
constexpr BitField first_v1 = in_w0(8, 8);
constexpr BitField first_v2 = in_w0(0, 8);
} // namespace triangle_fields

namespace display_list_fields {
constexpr BitField branch = in_w0(16, 1); // 0: call and return, 1: branch
constexpr BitField address = in_w1(0, 32);
} // namespace display_list_fields

// The move-word value of the fog factors, both signed.
namespace fog_fields {
constexpr BitField multiplier = in_w1(16, 16);
constexpr BitField offset = in_w1(0, 16);
} // namespace fog_fields

// Texturing: the scales of s and t (0.16; 0xFFFF is full scale), the
// level count less one, the tile and on (1) or off (0).
namespace texture_fields {
constexpr BitField level = in_w0(11, 3);
constexpr BitField tile = in_w0(8, 3);
constexpr BitField on = in_w0(0, 8);
constexpr BitField s = in_w1(16, 16);
constexpr BitField t = in_w1(0, 16);
} // namespace texture_fields

namespace geometry_mode_fields {
constexpr BitField bits = in_w1(0, 32);
} // namespace geometry_mode_fields

// Bytes of one vertex, one matrix and the viewport record in memory.
constexpr uint32_t vertex_size = 16;
constexpr uint32_t matrix_size = 64;
constexpr uint32_t viewport_size = 16;

// ---- Builders ----

// Synchronisation, no-op and end of list.
constexpr Command load_sync() { return command(op::load_sync); }
constexpr Command pipe_sync() { return command(op::pipe_sync); }
constexpr Command tile_sync() { return command(op::tile_sync); }
constexpr Command full_sync() { return command(op::full_sync); }
constexpr Command no_op() { return command(op::no_op); }
constexpr Command end_display_list() { return command(op::end_display_list); }

constexpr Command call_display_list(uint32_t address) {
    return command(op::display_list, {{display_list_fields::address, address}});
}
constexpr Command branch_display_list(uint32_t address) {
    namespace f = display_list_fields;
    return command(op::display_list, {{f::branch, 1}, {f::address, address}});
}

// params: G_MTX_MODELVIEW or G_MTX_PROJECTION, G_MTX_MUL or G_MTX_LOAD and
// G_MTX_NOPUSH or G_MTX_PUSH, or-ed together.
constexpr Command matrix(uint32_t params, uint32_t address) {
    namespace f = matrix_fields;
    return command(op::matrix, {{f::params, params}, {f::length, matrix_size}, {f::address, address}});
}

constexpr Command set_viewport(uint32_t address) {
    namespace f = move_mem_fields;
    return command(op::move_mem, {{f::index, G_MV_VIEWPORT}, {f::length, viewport_size}, {f::address, address}});
}

// count vertices from the one at address into the vertex buffer from first.
constexpr Command vertex(uint32_t address, uint32_t count, uint32_t first) {
    namespace f = vertex_fields;
    return command(
        op::vertex,
        {{f::first, first}, {f::count, count}, {f::length_minus_one, vertex_size * count - 1}, {f::address, address}});
}

// Triangles of vertex-buffer indices (the builders double them).
struct Triangle {
    uint32_t v0, v1, v2;
};
constexpr Command triangle(Triangle t) {
    namespace f = triangle_fields;
    return command(op::triangle, {{f::v0, 2 * t.v0}, {f::v1, 2 * t.v1}, {f::v2, 2 * t.v2}});
}
constexpr Command two_triangles(Triangle first, Triangle second) {
    namespace f = triangle_fields;
    return command(op::triangles, {{f::first_v0, 2 * first.v0},
                                   {f::first_v1, 2 * first.v1},
                                   {f::first_v2, 2 * first.v2},
                                   {f::v0, 2 * second.v0},
                                   {f::v1, 2 * second.v1},
                                   {f::v2, 2 * second.v2}});
}

constexpr Command move_word(uint32_t index, uint32_t offset, uint32_t value) {
    namespace f = move_word_fields;
    return command(op::move_word, {{f::offset, offset}, {f::index, index}, {f::value, value}});
}
constexpr Command set_segment(uint32_t segment, uint32_t base) { return move_word(G_MW_SEGMENT, 4 * segment, base); }
// edge: G_MWO_CLIP_RNX, G_MWO_CLIP_RNY, G_MWO_CLIP_RPX or G_MWO_CLIP_RPY.
constexpr Command set_clip_ratio(uint32_t edge, uint32_t ratio) { return move_word(G_MW_CLIP, edge, ratio); }
constexpr Command set_fog(uint32_t multiplier, uint32_t offset) {
    return move_word(G_MW_FOG, 0, fog_fields::multiplier.put(multiplier) | fog_fields::offset.put(offset));
}
constexpr Command set_persp_norm(uint32_t value) { return move_word(G_MW_PERSPNORM, 0, value); }

constexpr Command clear_geometry_mode(uint32_t bits) {
    return command(op::clear_geometry_mode, {{geometry_mode_fields::bits, bits}});
}
constexpr Command texture(uint32_t s, uint32_t t, uint32_t level, uint32_t tile, uint32_t on) {
    namespace f = texture_fields;
    return command(op::texture, {{f::level, level}, {f::tile, tile}, {f::on, on}, {f::s, s}, {f::t, t}});
}
constexpr Command set_geometry_mode(uint32_t bits) {
    return command(op::set_geometry_mode, {{geometry_mode_fields::bits, bits}});
}

namespace detail {
constexpr Command other_mode(uint8_t code, OtherMode field, uint32_t value) {
    namespace f = other_mode_fields;
    return command(
        code,
        {{f::shift, field.shift}, {f::length, field.length}, {f::value, in_w1(field.shift, field.length).put(value)}});
}
} // namespace detail

// Sets one field of the other mode to value, unshifted (e.g. G_CYC_FILL).
constexpr Command set_other_mode_h(OtherMode field, uint32_t value) {
    return detail::other_mode(op::set_other_mode_h, field, value);
}
constexpr Command set_other_mode_l(OtherMode field, uint32_t value) {
    return detail::other_mode(op::set_other_mode_l, field, value);
}

namespace detail {
constexpr Command image(uint8_t code, uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    namespace f = image_fields;
    return command(code, {{f::fmt, fmt}, {f::siz, siz}, {f::width_minus_one, width - 1}, {f::address, address}});
}
} // namespace detail

// Images; width in pixels.
constexpr Command set_texture_image(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return detail::image(op::set_texture_image, fmt, siz, width, address);
}
constexpr Command set_color_image(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return detail::image(op::set_color_image, fmt, siz, width, address);
}
constexpr Command set_depth_image(uint32_t address) {
    return command(op::set_depth_image, {{image_fields::address, address}});
}

// A tile descriptor; fields left out are 0.
struct TileDescriptor {
    uint32_t fmt = 0, siz = 0, line = 0, tmem = 0;
    uint32_t tile = 0, palette = 0;
    uint32_t cmt = 0, maskt = 0, shiftt = 0;
    uint32_t cms = 0, masks = 0, shifts = 0;
};
constexpr Command set_tile(const TileDescriptor& d) {
    namespace f = tile_fields;
    return command(op::set_tile, {{f::fmt, d.fmt},
                                  {f::siz, d.siz},
                                  {f::line, d.line},
                                  {f::tmem, d.tmem},
                                  {f::tile, d.tile},
                                  {f::palette, d.palette},
                                  {f::cmt, d.cmt},
                                  {f::maskt, d.maskt},
                                  {f::shiftt, d.shiftt},
                                  {f::cms, d.cms},
                                  {f::masks, d.masks},
                                  {f::shifts, d.shifts}});
}

namespace detail {
constexpr Command tile_rect(uint8_t code, uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    namespace f = tile_rect_fields;
    return command(code, {{f::uls, uls}, {f::ult, ult}, {f::tile, tile}, {f::lrs, lrs}, {f::lrt, lrt}});
}
} // namespace detail

// Corners in 10.2.
constexpr Command load_tile(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return detail::tile_rect(op::load_tile, tile, uls, ult, lrs, lrt);
}
constexpr Command set_tile_size(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return detail::tile_rect(op::set_tile_size, tile, uls, ult, lrs, lrt);
}
// Texels uls to last_texel, 16-bit units; dxt in 1.11.
constexpr Command load_block(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t last_texel, uint32_t dxt) {
    return detail::tile_rect(op::load_block, tile, uls, ult, last_texel, dxt);
}
// Palette entries uls to lrs, in 10.2.
constexpr Command load_tlut(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return detail::tile_rect(op::load_tlut, tile, uls, ult, lrs, lrt);
}

// Corners in 10.2. The rectangle is followed by its texture coordinates and
// its texture steps.
constexpr Command texture_rectangle(uint32_t tile, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    namespace f = rect_fields;
    return command(op::texture_rectangle,
                   {{f::lrx, lrx}, {f::lry, lry}, {f::tile, tile}, {f::ulx, ulx}, {f::uly, uly}});
}
// s, t in S10.5.
constexpr Command texture_coordinates(uint32_t s, uint32_t t) {
    namespace f = texture_rect_fields;
    return command(op::rdp_half_1, {{f::s, s}, {f::t, t}});
}
// dsdx, dtdy in S5.10.
constexpr Command texture_steps(uint32_t dsdx, uint32_t dtdy) {
    namespace f = texture_rect_fields;
    return command(op::rdp_half_2, {{f::dsdx, dsdx}, {f::dtdy, dtdy}});
}
constexpr Command fill_rectangle(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    namespace f = rect_fields;
    return command(op::fill_rectangle, {{f::lrx, lrx}, {f::lry, lry}, {f::ulx, ulx}, {f::uly, uly}});
}
constexpr Command set_scissor(uint32_t mode, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    namespace f = scissor_fields;
    return command(op::set_scissor, {{f::ulx, ulx}, {f::uly, uly}, {f::mode, mode}, {f::lrx, lrx}, {f::lry, lry}});
}

// Colours: RGBA, 8 bits a channel from the top; the fill colour is in the
// colour image's pixels (two 16-bit pixels).
constexpr Command set_fill_color(uint32_t pixels) {
    return command(op::set_fill_color, {{color_fields::color, pixels}});
}
constexpr Command set_fog_color(uint32_t rgba) { return command(op::set_fog_color, {{color_fields::color, rgba}}); }
constexpr Command set_blend_color(uint32_t rgba) { return command(op::set_blend_color, {{color_fields::color, rgba}}); }
constexpr Command set_prim_color(uint32_t rgba) { return command(op::set_prim_color, {{color_fields::color, rgba}}); }
constexpr Command set_env_color(uint32_t rgba) { return command(op::set_env_color, {{color_fields::color, rgba}}); }

// The colour combiner: mux0 is the low 24 bits of w0, mux1 all of w1.
constexpr Command set_combine(uint32_t mux0, uint32_t mux1) {
    namespace f = combine_fields;
    return command(op::set_combine, {{f::mux0, mux0}, {f::mux1, mux1}});
}

} // namespace drimzel::gbi
