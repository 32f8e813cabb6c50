// The display-list commands against known words and their meanings: every
// builder makes the expected words, and the fields read the expected values
// back out of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drimzel/display_list.hpp"

namespace gbi = drimzel::gbi;
using gbi::Command;

namespace {

// One row of a table: the command a builder made beside the two words it must consist of, written
// out as literals. The text names the row in a failure message, since every row fails at the same
// source line.
struct Built {
    std::string what;
    Command built;
    Command expected;
};

// Compares the two words separately, so a failure tells which half is off. EXPECT rather than
// ASSERT lets the rest of the table run after a mismatch.
void expect_words(const std::vector<Built>& cases) {
    for (const Built& c : cases) {
        EXPECT_EQ(c.built.w0, c.expected.w0) << c.what;
        EXPECT_EQ(c.built.w1, c.expected.w1) << c.what;
    }
}

// The preamble and full clear of a render task's list.
TEST(DisplayListCommands, RenderTaskPreamble) {
    using namespace gbi;
    // Screen coordinates are passed in quarter pixels: 4 * 320 = 0x500 and 4 * 240 = 0x3C0 pack
    // into 12 bits each as 0x005003C0. An image stores its width less one, so 320 becomes 0x13F.
    // The other-mode builders put the field's shift and length into w0 and shift the value
    // themselves: the cycle type has shift 0x14 and length 2, and fill, 3 << 20, gives 0x00300000.
    // A rectangle carries its lower right corner in w0 and the upper left in w1, the reverse of
    // the scissor.
    expect_words({
        {"segment 0", set_segment(0, 0), {0xBC000006, 0}},
        {"full scissor", set_scissor(G_SC_NON_INTERLACE, 0, 0, 4 * 320, 4 * 240), {0xED000000, 0x005003C0}},
        {"clear geometry",
         clear_geometry_mode(G_ZBUFFER | G_SHADE | G_SHADING_SMOOTH | G_CULL_FRONT | G_CULL_BACK | G_FOG | G_LIGHTING),
         {0xB6000000, 0x00033205}},
        {"clip -x", set_clip_ratio(G_MWO_CLIP_RNX, 1), {0xBC000404, 1}},
        {"clip -y", set_clip_ratio(G_MWO_CLIP_RNY, 1), {0xBC000C04, 1}},
        {"clip +x", set_clip_ratio(G_MWO_CLIP_RPX, 0xFFFF), {0xBC001404, 0xFFFF}},
        {"clip +y", set_clip_ratio(G_MWO_CLIP_RPY, 0xFFFF), {0xBC001C04, 0xFFFF}},
        {"pipeline", set_other_mode_h(other_mode_h::pipeline, G_PM_NPRIMITIVE), {0xBA001701, 0}},
        {"texture image", set_texture_image(G_IM_FMT_RGBA, G_IM_SIZ_16b, 320, 0x00369000), {0xFD10013F, 0x00369000}},
        {"fill cycle", set_other_mode_h(other_mode_h::cycle_type, G_CYC_FILL), {0xBA001402, 0x00300000}},
        {"render mode", set_other_mode_l(other_mode_l::render_mode, 0), {0xB900031D, 0}},
        {"colour image", set_color_image(G_IM_FMT_RGBA, G_IM_SIZ_16b, 320, 0x80369000), {0xFF10013F, 0x80369000}},
        {"fill colour", set_fill_color(0xFFFCFFFC), {0xF7000000, 0xFFFCFFFC}},
        {"fill rectangle", fill_rectangle(0, 0, 4 * 319, 4 * 239), {0xF64FC3BC, 0}},
        {"depth image", set_depth_image(0x80369000), {0xFE000000, 0x80369000}},
        {"pipe sync", pipe_sync(), {0xE7000000, 0}},
        {"env colour", set_env_color(0), {0xFB000000, 0}},
        {"prim colour", set_prim_color(0), {0xFA000000, 0}},
        {"blend colour", set_blend_color(0), {0xF9000000, 0}},
        {"fog colour", set_fog_color(0), {0xF8000000, 0}},
        {"combine key", set_other_mode_h(other_mode_h::combine_key, G_CK_NONE), {0xBA000801, 0}},
        {"no-op", no_op(), {0xC0000000, 0}},
        {"alpha compare", set_other_mode_l(other_mode_l::alpha_compare, G_AC_NONE), {0xB9000002, 0}},
        {"full sync", full_sync(), {0xE9000000, 0}},
        {"end", end_display_list(), {0xB8000000, 0}},
    });
}

TEST(DisplayListCommands, ViewportBuild) {
    using namespace gbi;
    // Base of three of the matrix addresses below. The same sum stands in the built and the
    // expected column, so these rows check that the address reaches w1 unchanged.
    constexpr uint32_t b = 0x80124970;
    // The matrix flags sit in bits 16 to 23 above the fixed length 0x40: projection is 1 and load
    // is 2, so loading a projection gives 0x03 and multiplying a model view gives 0. The fog pair
    // shares w1 as 16-bit halves: 2560 is 0x0A00, and -2304 arrives as 0xFFFFF700, of which 0xF700
    // is kept. A texture rectangle takes three commands in a row: the corners, the start
    // coordinates and the steps, where 0x400 is one texel per pixel.
    expect_words({
        {"viewport", set_viewport(0x800DEF18), {0x03800010, 0x800DEF18}},
        {"sprite mode", call_display_list(0x800DEFF8), {0x06000000, 0x800DEFF8}},
        // A call leaves bit 16 clear, a branch sets it.
        {"branch", branch_display_list(0x800DEFF8), {0x06010000, 0x800DEFF8}},
        {"perspective", set_persp_norm(0x2222), {0xBC00000E, 0x2222}},
        {"load projection", matrix(G_MTX_PROJECTION | G_MTX_LOAD, b + 0x1B8), {0x01030040, b + 0x1B8}},
        {"multiply projection", matrix(G_MTX_PROJECTION | G_MTX_MUL, b + 0x2B8), {0x01010040, b + 0x2B8}},
        {"load model view", matrix(G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH, b + 0x4B8), {0x01020040, b + 0x4B8}},
        {"multiply model view", matrix(G_MTX_MODELVIEW | G_MTX_MUL, 0x80156614), {0x01000040, 0x80156614}},
        // The fog from 950 to 1000: 128000 / 50 and (500 - 950) · 256 / 50.
        {"fog", set_fog(2560, (uint32_t)-2304), {0xBC000008, 0x0A00F700}},
        {"fog colour", set_fog_color(0x000000FF), {0xF8000000, 0x000000FF}},
        {"fade", set_prim_color(0x40), {0xFA000000, 0x40}},
        {"clip rectangle", texture_rectangle(G_TX_RENDERTILE, 0, 0, 4 * 320, 4 * 240), {0xE45003C0, 0}},
        {"coordinates", texture_coordinates(0, 0), {0xB4000000, 0}},
        {"steps", texture_steps(0x400, 0x400), {0xB3000000, 0x04000400}},
        {"fill", fill_rectangle(0, 0, 4 * 319, 4 * 239), {0xF64FC3BC, 0}},
    });
}

// The board, sprite and shadow texture loads of the racers and items.
TEST(DisplayListCommands, TextureLoads) {
    using namespace gbi;
    // Used for both axes of a tile: in w1 it appears as 0x00080000 for cmt and 0x200 for cms,
    // hence the 0x00080200 in the clamped rows.
    constexpr uint32_t clamp = G_TX_CLAMP;
    // A block load counts 16-bit texels, so 64 x 64 texels of 4 bits are 1024 of them and the last
    // index is 0x3FF. Its final argument is 2048 divided by the 64-bit words in a line: four words
    // give 0x200, one word gives 2048. A tile's line is counted in the same words, so 108 bytes
    // round up to 14. The render mode builder shifts left by 3, which is why its value is passed
    // as 0x005049D8 >> 3; the low three bits are zero, so nothing is lost. Four vertices of 16
    // bytes store their length less one, 0x3F, below the count.
    expect_words({
        {"board segment", set_segment(2, 0x80250000), {0xBC000806, 0x80250000}},
        {"texture segment", set_segment(3, 0x80260000), {0xBC000C06, 0x80260000}},
        {"board image", set_texture_image(G_IM_FMT_CI, G_IM_SIZ_16b, 1, 0x80270000), {0xFD500000, 0x80270000}},
        {"load tile 7",
         set_tile({.fmt = G_IM_FMT_CI, .siz = G_IM_SIZ_16b, .tile = G_TX_LOADTILE, .cmt = clamp, .cms = clamp}),
         {0xF5500000, 0x07080200}},
        {"64 x 64 block", load_block(G_TX_LOADTILE, 0, 0, 0x3FF, 0x200), {0xF3000000, 0x073FF200}},
        {"32 x 16 block", load_block(G_TX_LOADTILE, 0, 0, 255, 1024), {0xF3000000, 0x070FF400}},
        {"16 x 16 block", load_block(G_TX_LOADTILE, 0, 0, 63, 2048), {0xF3000000, 0x0703F800}},
        {"render tile line 4",
         set_tile({.fmt = G_IM_FMT_CI, .siz = G_IM_SIZ_4b, .line = 4, .cmt = clamp, .cms = clamp}),
         {0xF5400800, 0x00080200}},
        {"render tile line 2",
         set_tile({.fmt = G_IM_FMT_CI, .siz = G_IM_SIZ_4b, .line = 2, .cmt = clamp, .cms = clamp}),
         {0xF5400400, 0x00080200}},
        {"render tile line 14",
         set_tile({.fmt = G_IM_FMT_CI, .siz = G_IM_SIZ_4b, .line = 14, .cmt = clamp, .cms = clamp}),
         {0xF5401C00, 0x00080200}},
        {"16 x 16 size", set_tile_size(G_TX_RENDERTILE, 0, 0, 4 * 15, 4 * 15), {0xF2000000, 0x0003C03C}},
        {"palette image", set_texture_image(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, 0x80280000), {0xFD100000, 0x80280000}},
        {"palette tile", set_tile({.tmem = 256, .tile = G_TX_LOADTILE}), {0xF5000100, 0x07000000}},
        {"16 colours", load_tlut(G_TX_LOADTILE, 0, 0, 4 * 15, 0), {0xF0000000, 0x0703C000}},
        {"load sync", load_sync(), {0xE6000000, 0}},
        {"tile sync", tile_sync(), {0xE8000000, 0}},
        {"texture on at full scale", texture(0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 1), {0xBB000001, 0xFFFFFFFF}},
        {"translucent surface", set_other_mode_l(other_mode_l::render_mode, 0x005049D8 >> 3), {0xB900031D, 0x005049D8}},
        {"108-texel image", set_texture_image(G_IM_FMT_CI, G_IM_SIZ_8b, 108, 0x80290000), {0xFD48006B, 0x80290000}},
        {"108-texel load tile",
         set_tile(
             {.fmt = G_IM_FMT_CI, .siz = G_IM_SIZ_8b, .line = 14, .tile = G_TX_LOADTILE, .cmt = clamp, .cms = clamp}),
         {0xF5481C00, 0x07080200}},
        {"108 x 16 load", load_tile(G_TX_LOADTILE, 0, 0, 4 * 108, 4 * 16), {0xF4000000, 0x071B0040}},
        {"four vertices", vertex(0x800D57C8, 4, 0), {0x0400103F, 0x800D57C8}},
        // The first index is stored doubled in bits 16 to 23.
        {"four vertices from 3", vertex(0x800D57C8, 4, 3), {0x0406103F, 0x800D57C8}},
        // One triangle: its indices doubled in w1, w0 the opcode alone.
        {"one triangle 0-2-1", triangle({0, 2, 1}), {0xBF000000, 0x00000402}},
        {"one triangle 0-3-2", triangle({0, 3, 2}), {0xBF000000, 0x00000604}},
        {"two triangles", two_triangles({3, 2, 1}, {3, 1, 0}), {0xB1060402, 0x00060200}},
        {"crossfade combine", set_combine(0x2527FF, 0x1FFC9238), {0xFC2527FF, 0x1FFC9238}},
        {"two cycles", set_other_mode_h(other_mode_h::cycle_type, G_CYC_2CYCLE), {0xBA001402, 0x00100000}},
        {"no level of detail", set_other_mode_h(other_mode_h::texture_lod, G_TL_TILE), {0xBA001001, 0}},
        {"average filter", set_other_mode_h(other_mode_h::texture_filter, G_TF_AVERAGE), {0xBA000C02, 0x00003000}},
    });
}

// What known words mean, read back through the fields.
TEST(DisplayListCommands, FieldsReadTheDocumentedMeaning) {
    using namespace gbi;
    // Written as raw words rather than built, so that the getters are checked independently of the
    // builders.
    const Command render_tile{0xF5400800, 0x00080200}; // CI 4-bit, line 4, palette 0, clamped
    EXPECT_EQ(opcode(render_tile), op::set_tile);
    EXPECT_EQ(tile_fields::fmt.get(render_tile), G_IM_FMT_CI);
    EXPECT_EQ(tile_fields::siz.get(render_tile), G_IM_SIZ_4b);
    // The line starts at bit 9: 0x800 >> 9 = 4.
    EXPECT_EQ(tile_fields::line.get(render_tile), 4u);
    EXPECT_EQ(tile_fields::tmem.get(render_tile), 0u);
    EXPECT_EQ(tile_fields::tile.get(render_tile), 0u);
    EXPECT_EQ(tile_fields::palette.get(render_tile), 0u);
    EXPECT_EQ(tile_fields::cms.get(render_tile), G_TX_CLAMP);
    EXPECT_EQ(tile_fields::cmt.get(render_tile), G_TX_CLAMP);

    const Command palette_tile{0xF5000100, 0x07000000}; // tile 7 at TMEM 256
    // TMEM addresses count 64-bit words, so 256 is the start of the upper half, where palettes go.
    EXPECT_EQ(tile_fields::tmem.get(palette_tile), 256u);
    EXPECT_EQ(tile_fields::tile.get(palette_tile), 7u);

    const Command block{0xF3000000, 0x070FF400}; // tile 7, 256 texels, dxt 1024
    EXPECT_EQ(tile_rect_fields::tile.get(block), 7u);
    // The field holds the last texel's index, 0xFF, not the count.
    EXPECT_EQ(tile_rect_fields::lrs.get(block) + 1, 256u);
    EXPECT_EQ(tile_rect_fields::lrt.get(block), 1024u);

    const Command image{0xFD10013F, 0x00369000}; // 16-bit RGBA, width 320
    EXPECT_EQ(image_fields::fmt.get(image), G_IM_FMT_RGBA);
    EXPECT_EQ(image_fields::siz.get(image), G_IM_SIZ_16b);
    // The stored 0x13F is 319, hence the added one.
    EXPECT_EQ(image_fields::width_minus_one.get(image) + 1, 320u);
    EXPECT_EQ(image_fields::address.get(image), 0x00369000u);

    const Command segment{0xBC000C06, 0x80260000}; // segment 3
    EXPECT_EQ(move_word_fields::index.get(segment), G_MW_SEGMENT);
    // The offset is in bytes into a table of 32-bit entries: 0x0C / 4 = 3.
    EXPECT_EQ(move_word_fields::offset.get(segment) / 4, 3u);

    const Command model_view{0x01020040, 0x80300000}; // model view, load, no push
    // Model view and no push are zero flags, so only the 0x02 of load is visible in the word.
    EXPECT_EQ(matrix_fields::params.get(model_view), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH);
    EXPECT_EQ(matrix_fields::length.get(model_view), matrix_size);

    const Command vertices{0x0400103F, 0x800D9210}; // 4 vertices from 0
    // The count starts at bit 10: 0x103F >> 10 = 4. The ten bits below it are the byte length less
    // one.
    EXPECT_EQ(vertex_fields::count.get(vertices), 4u);
    EXPECT_EQ(vertex_fields::first.get(vertices), 0u);

    const Command fill_cycle{0xBA001402, 0x00300000};
    // From the low half of w0, 0x1402: shift 0x14 = 20, length 2.
    EXPECT_EQ(other_mode_fields::shift.get(fill_cycle), other_mode_h::cycle_type.shift);
    EXPECT_EQ(other_mode_fields::length.get(fill_cycle), other_mode_h::cycle_type.length);
    // The value is read in place, still at its position in the mode word, so it must be shifted
    // down to compare: 0x00300000 >> 20 = 3.
    EXPECT_EQ(other_mode_fields::value.get(fill_cycle) >> other_mode_h::cycle_type.shift, G_CYC_FILL);

    // The screen fade's rectangle: (16, 16) to (304, 224), tile 0.
    const Command fade{0xE44C0380, 0x00040040};
    // 0x040 = 64 quarter pixels, which is pixel 16; the lower right corner in w0 reads 0x4C0 = 4 *
    // 304 and 0x380 = 4 * 224.
    EXPECT_EQ(rect_fields::ulx.get(fade), 4u * 16);
    EXPECT_EQ(rect_fields::uly.get(fade), 4u * 16);
    EXPECT_EQ(rect_fields::lrx.get(fade), 4u * 304);
    EXPECT_EQ(rect_fields::lry.get(fade), 4u * 224);
    EXPECT_EQ(rect_fields::tile.get(fade), 0u);

    const Command scissor{0xED000000, 0x005003C0}; // (0, 0) – (320, 240), non-interlaced
    EXPECT_EQ(scissor_fields::lrx.get(scissor), 4u * 320);
    EXPECT_EQ(scissor_fields::lry.get(scissor), 4u * 240);
    // The mode lies above the two 12-bit coordinates in w1, and is zero here.
    EXPECT_EQ(scissor_fields::mode.get(scissor), G_SC_NON_INTERLACE);

    // A branch never returns; a call does.
    EXPECT_EQ(display_list_fields::branch.get(branch_display_list(0x80100000)), 1u);
    EXPECT_EQ(display_list_fields::branch.get(call_display_list(0x80100000)), 0u);
}

// Fog factors and texture values are signed 16-bit halves.
TEST(DisplayListCommands, SignedHalves) {
    using namespace gbi;
    const Command fog{0xBC000008, 0x0A00F700};
    EXPECT_EQ(fog_fields::multiplier.get_signed(fog), 2560);
    // The half 0xF700 is 63232 unsigned; with its top bit taken as the sign it is 63232 - 65536 =
    // -2304.
    EXPECT_EQ(fog_fields::offset.get_signed(fog), -2304);
    // Mirrored: steps of -1.0 in S5.10.
    const Command mirrored = texture_steps((uint32_t)-0x400, (uint32_t)-0x400);
    // Each step comes in as 0xFFFFFC00 and must be cut to 16 bits, or the sign bits of the second
    // would overwrite the first.
    EXPECT_EQ(mirrored.w1, 0xFC00FC00u);
    EXPECT_EQ(texture_rect_fields::dsdx.get_signed(mirrored), -0x400);
    EXPECT_EQ(texture_rect_fields::dtdy.get_signed(mirrored), -0x400);
}

// Every field of a layout at its widest: the bits the command's layout
// gives the command, no more and no fewer.
TEST(DisplayListCommands, FieldWidths) {
    using namespace gbi;
    // With all bits set in every argument, each zero left in the words below is a bit that no
    // field may reach.
    constexpr uint32_t all = 0xFFFFFFFFu;
    // In the tile's w0 the clear bit 18 is the gap between the line and the size. The image gets
    // width 0, because the builder subtracts one and the wrapped result fills the 12-bit width;
    // 0xFFFFFFFF would leave 0xFFE. The fill rectangle's w1 stops at 24 bits, while the texture
    // rectangle has three more for its tile. The matrix length stays 0x40 whatever the arguments
    // are.
    expect_words({
        {"tile", set_tile({all, all, all, all, all, all, all, all, all, all, all, all}), {0xF5FBFFFF, 0x07FFFFFF}},
        {"tile rectangle", load_block(all, all, all, all, all), {0xF3FFFFFF, 0x07FFFFFF}},
        {"texture rectangle", texture_rectangle(all, all, all, all, all), {0xE4FFFFFF, 0x07FFFFFF}},
        {"fill rectangle", fill_rectangle(all, all, all, all), {0xF6FFFFFF, 0x00FFFFFF}},
        {"scissor", set_scissor(all, all, all, all, all), {0xEDFFFFFF, 0x03FFFFFF}},
        {"image", set_texture_image(all, all, 0, all), {0xFDF80FFF, all}},
        {"move word", move_word(all, all, all), {0xBCFFFFFF, all}},
        {"matrix", matrix(all, all), {0x01FF0040, all}},
        {"texture coordinates", texture_coordinates(all, all), {0xB4000000, all}},
        {"combine", set_combine(all, all), {0xFCFFFFFF, all}},
        {"texture", texture(all, all, all, all, all), {0xBB003FFF, all}},
    });
}

// A value wider than its field does not reach the fields beside it.
TEST(DisplayListCommands, ValuesStayInTheirFields) {
    using namespace gbi;
    // Width 0 less one wraps to 0xFFFFFFFF. Unmasked it would overwrite the format and size bits,
    // 0x480000, and the opcode too.
    const Command c = set_texture_image(G_IM_FMT_CI, G_IM_SIZ_8b, 0, 0);
    EXPECT_EQ(c.w0, 0xFD480FFFu); // width 0 leaves 0xFFF, not a format change
    // TMEM has nine bits, so 0x3FF is cut to 0x1FF; the tenth bit would otherwise set the lowest
    // bit of the line.
    EXPECT_EQ(set_tile({.tmem = 0x3FF}).w0, 0xF50001FFu);
    // -4 is 0xFFFFFFFC, of which the low 12 bits, 0xFFC, land at bit 12. The bits above, where a
    // texture rectangle keeps its tile, stay zero.
    EXPECT_EQ(fill_rectangle((uint32_t)-4, 0, 0, 0).w1, 0x00FFC000u);
}

} // namespace
