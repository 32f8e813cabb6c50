// Asset tables and the asset-table sprite drawers. Every drawer appends a
// fixed sequence of commands: the image load, the palette load and the
// texture rectangle, with a few commands around them for the tinted and
// scaled forms. The drawers keep no state.
#include "game/engine/asset_sprites.hpp"

#include "game/engine/render_callbacks.hpp"
#include "recomp/gamecode.hpp"

using drimzel::render::append_dl;
using namespace drimzel::gbi;
using namespace drimzel::sprites;
using recomp::GameAddr;
namespace vds = drimzel::render::viewport_draw_state;

namespace drimzel::sprites {

// Mended: the game reads a table of an empty slot at base 0; such a table has
// no entries here, and an entry of it is all zero (image and palette 0).
uint32_t entry_count(uint8_t* rdram, uint32_t table) {
    // A count of 0 makes the index test of entry_exists fail for index 0 too, so the drawers stop
    // before they read an entry.
    return table == 0 ? 0 : recomp::get(rdram, table, asset_table::entry_count);
}

// The palettes lie directly behind the last entry, so their start moves with the entry count. For
// table 0 the sum is just the header offset, not a palette, which is why callers that may get
// table 0 test for it themselves.
uint32_t palette_area(uint8_t* rdram, uint32_t table) {
    return table + asset_table::entries + asset_table::entry_size * entry_count(rdram, table);
}

// The index is not compared with the count here; the drawers ask entry_exists first.
Entry read_entry(uint8_t* rdram, uint32_t table, uint32_t index) {
    Entry out{};
    if (table == 0) return out;
    GameAddr e = table + asset_table::entries + asset_table::entry_size * index;
    // The offset counts from the start of the table, not from the entry.
    out.image = table + recomp::get(rdram, e, entry::image_offset);
    out.palette_index = recomp::get(rdram, e, entry::palette_index);
    out.palette = palette_area(rdram, table) + asset_table::palette_slot_size * out.palette_index;
    out.width = recomp::get(rdram, e, entry::width);
    out.height = recomp::get(rdram, e, entry::height);
    return out;
}

// Cuts a rectangle in screen pixels to the clip window. With a window from 0 to 320, left -10 and
// width 32 give left 0, right 22 and s0 10. On false, out is not written and the callers append
// nothing.
bool place(uint8_t* rdram, int32_t left, int32_t top, int32_t width, int32_t height, Edge edge, Placement& out) {
    int32_t cx = recomp::get(rdram, vds::clip_center_x);
    int32_t cy = recomp::get(rdram, vds::clip_center_y);
    // Halves are whole numbers, so an odd window loses a pixel: width 101 gives 50 on each side of
    // the centre, 100 in all.
    int32_t half_w = recomp::get(rdram, vds::clip_width) / 2;
    int32_t half_h = recomp::get(rdram, vds::clip_height) / 2;
    int32_t clip_left = cx - half_w, clip_right = cx + half_w;
    int32_t clip_top = cy - half_h, clip_bottom = cy + half_h;
    int32_t right = left + width, bottom = top + height;
    if (left >= clip_right || top >= clip_bottom || right < clip_left || bottom < clip_top) return false;
    // s0 and t0 count the pixels cut off at the left and top. The texture has to start that far
    // in, or the visible part would show the wrong columns and rows.
    out.s0 = out.t0 = 0;
    if (left < clip_left) {
        out.s0 = clip_left - left;
        left = clip_left;
    }
    if (top < clip_top) {
        out.t0 = clip_top - top;
        top = clip_top;
    }
    // Only an edge that reaches the window is moved. With the clip at 320, a right edge of 320 or
    // more becomes 319 for InsideClip and 320 otherwise; one of 300 stays as it is.
    int32_t inside = edge == Edge::InsideClip ? 1 : 0;
    if (right >= clip_right) right = clip_right - inside;
    if (bottom >= clip_bottom) bottom = clip_bottom - inside;
    out.left = left;
    out.top = top;
    out.right = right;
    out.bottom = bottom;
    return true;
}

namespace {
// A colour-indexed image through tile 7 as 8-bit texels (a 4-bit image two
// pixels a texel), then described for the render tile.
void append_ci_load(uint8_t* rdram, uint32_t image, int32_t w, int32_t h, bool four_bit, uint32_t palette) {
    // The load counts 8-bit texels, so a 4-bit image 32 pixels wide is 16 texels wide here.
    uint32_t texels = four_bit ? (uint32_t)(w >> 1) : (uint32_t)w;
    // Texture memory words of 8 bytes per row, rounded up. The corner of the load below is
    // inclusive, so there is room for w + 1 pixels: width 32 gives 5 words at 8 bits and 2 at 4
    // bits. Both tile descriptions must use this same value, or the rows would be read back
    // skewed.
    uint32_t line = four_bit ? (uint32_t)((((w + 1) >> 1) + 7) >> 3) : (uint32_t)((w + 8) >> 3);
    append_dl(rdram, set_texture_image(G_IM_FMT_CI, G_IM_SIZ_8b, texels, image));
    append_dl(rdram, set_tile({.fmt = G_IM_FMT_CI,
                               .siz = G_IM_SIZ_8b,
                               .line = line,
                               .tile = G_TX_LOADTILE,
                               .cmt = G_TX_CLAMP,
                               .cms = G_TX_CLAMP}));
    append_dl(rdram, load_sync());
    // Tile coordinates carry two fraction bits, hence 4 per texel. A 4-bit image has half as many
    // texels as pixels, hence 2 per pixel: width 32 gives 64, which is texel 16.
    append_dl(rdram, load_tile(G_TX_LOADTILE, 0, 0, (four_bit ? 2 : 4) * (uint32_t)w, 4 * (uint32_t)h));
    append_dl(rdram, pipe_sync());
    // The same bytes described again with their real pixel size. The sync before it lets earlier
    // work finish before the tile state changes.
    append_dl(rdram, set_tile({.fmt = G_IM_FMT_CI,
                               .siz = four_bit ? G_IM_SIZ_4b : G_IM_SIZ_8b,
                               .line = line,
                               .palette = palette,
                               .cmt = G_TX_CLAMP,
                               .cms = G_TX_CLAMP}));
    append_dl(rdram, set_tile_size(G_TX_RENDERTILE, 0, 0, 4 * (uint32_t)w, 4 * (uint32_t)h));
}
} // namespace

// The palette number must agree with the slot given to append_palette_load, since 4-bit pixels
// only select among the 16 colours of that one palette.
void append_ci4_load(uint8_t* rdram, uint32_t image, int32_t w, int32_t h, uint32_t palette) {
    append_ci_load(rdram, image, w, h, true, palette);
}

// An 8-bit pixel indexes all 256 colours by itself, so the palette number has no part in it and
// stays 0.
void append_ci8_load(uint8_t* rdram, uint32_t image, int32_t w, int32_t h) {
    append_ci_load(rdram, image, w, h, false, 0);
}

// Loads 16 or 256 colours of 16 bits each. A 256-colour palette takes up the whole palette half of
// texture memory, so it fits only at slot 0.
void append_palette_load(uint8_t* rdram, uint32_t palette, bool colors256, uint32_t slot) {
    uint32_t colors = colors256 ? 256 : 16;
    append_dl(rdram, set_texture_image(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, palette));
    append_dl(rdram, tile_sync());
    // Palettes live in the upper half of texture memory, from word 256, and each colour takes one
    // word there. Slot 2 therefore starts at word 288.
    append_dl(rdram, set_tile({.tmem = 256 + 16 * slot, .tile = G_TX_LOADTILE}));
    append_dl(rdram, load_sync());
    // The index of the last colour, with two fraction bits: 60 for 16 colours, 1020 for 256.
    append_dl(rdram, load_tlut(G_TX_LOADTILE, 0, 0, 4 * (colors - 1), 0));
    append_dl(rdram, pipe_sync());
}

namespace {
// The first of the three commands that make up a texture rectangle. The coordinates and the steps
// must follow at once, with nothing appended in between.
void append_rectangle_corners(uint8_t* rdram, const Placement& p) {
    append_dl(rdram, texture_rectangle(G_TX_RENDERTILE, 4 * p.left, 4 * p.top, 4 * p.right, 4 * p.bottom));
}
} // namespace

// s and t are whole texels, shifted to the five fraction bits of the command. A step of 0x400 is
// 1.0, one texel per pixel.
void append_texture_rectangle(uint8_t* rdram, const Placement& p, int32_t s, int32_t t) {
    append_rectangle_corners(rdram, p);
    append_dl(rdram, texture_coordinates((uint32_t)s << 5, (uint32_t)t << 5));
    append_dl(rdram, texture_steps(0x400, 0x400));
}

void append_pipe_sync(uint8_t* rdram) { append_dl(rdram, pipe_sync()); }
void append_sprite_mode(uint8_t* rdram) { append_dl(rdram, call_display_list(sprite_mode_display_list)); }

// Scales 16 colours of 5 bits a channel; 256 keeps them as they are and 128 turns 31 into 15.
// Brightness must not exceed 256, or a channel can spill into its neighbour. Each colour is read
// before it is written, so dst may equal src.
void write_brightness_palette(uint8_t* rdram, uint32_t dst, uint32_t src, uint32_t brightness) {
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t c = recomp::mem_hu(rdram, src + 2 * i);
        // A colour with its alpha bit clear is transparent and is copied unchanged.
        if (c & 1u) {
            uint32_t r = ((c >> 11) & 31u) * brightness / 256u;
            uint32_t g = ((c >> 6) & 31u) * brightness / 256u;
            uint32_t b = ((c >> 1) & 31u) * brightness / 256u;
            c = (r << 11) | (g << 6) | (b << 1) | 1u;
        }
        recomp::store_h(rdram, dst + 2 * i, (uint16_t)c);
    }
}

} // namespace drimzel::sprites

namespace {

// Mended: the game draws whatever lies behind the table for an index past
// its entries; such an index draws nothing here.
bool entry_exists(uint8_t* rdram, uint32_t table, uint32_t index) { return index < entry_count(rdram, table); }

// Entry takes the slot stored with the image, Argument a slot of the same table chosen by the
// caller, and Default a fixed palette that does not depend on the table.
enum class PaletteFrom { Entry, Argument, Default };

// The common 4-bit sprite: image load, 16-colour palette, rectangle.
void draw_ci4_sprite(uint8_t* rdram, int16_t x, int16_t y, uint32_t table, uint16_t index, PaletteFrom from,
                     uint16_t palette_arg) {
    if (!entry_exists(rdram, table, index)) return;
    Entry e = read_entry(rdram, table, index);
    Placement p;
    // x and y are offsets from the centre of the clip window to the top left corner of the sprite,
    // so 0, 0 does not centre it.
    if (!place(rdram, recomp::get(rdram, vds::clip_center_x) + x, recomp::get(rdram, vds::clip_center_y) + y, e.width,
               e.height, Edge::AtClip, p)) {
        return;
    }
    uint32_t palette = from == PaletteFrom::Entry ? e.palette
                       : from == PaletteFrom::Default
                           ? default_sprite_palette
                           : palette_area(rdram, table) + asset_table::palette_slot_size * palette_arg;
    // The whole image is loaded even when part of it is clipped; s0 and t0 choose the visible part
    // when the rectangle is drawn.
    append_ci4_load(rdram, e.image, e.width, e.height);
    append_palette_load(rdram, palette, false);
    append_texture_rectangle(rdram, p, p.s0, p.t0);
}

// A shift as the game's variable shifts take it: its low five bits.
uint32_t shl(uint32_t v, uint32_t n) { return v << (n & 31u); }

// Draws the image shrunk by a power of two: shift 1 halves both sides, shift 2 quarters them.
void draw_scaled_sprite(uint8_t* rdram, int16_t x, int16_t y, uint32_t table, uint16_t index, bool explicit_palette,
                        uint16_t palette_arg, uint16_t shift) {
    if (!entry_exists(rdram, table, index)) return;
    Entry e = read_entry(rdram, table, index);
    int32_t sw = e.width >> (shift & 31u), sh = e.height >> (shift & 31u);
    // Half of the lost size is added, so the shrunk sprite keeps the centre of the full one. Width
    // 64 at shift 1 becomes 32 and moves right by 16.
    int32_t left = recomp::get(rdram, vds::clip_center_x) + x + (e.width - sw) / 2;
    int32_t top = recomp::get(rdram, vds::clip_center_y) + y + (e.height - sh) / 2;
    Placement p;
    if (!place(rdram, left, top, sw, sh, Edge::AtClip, p)) return;
    uint32_t palette =
        explicit_palette ? palette_area(rdram, table) + asset_table::palette_slot_size * palette_arg : e.palette;
    append_pipe_sync(rdram);
    // Averaging blends neighbouring texels, as a shrunk image skips some of them. The filter is
    // set to point again at the end, so the sprites that follow are not blurred.
    append_dl(rdram, set_other_mode_h(other_mode_h::texture_filter, G_TF_AVERAGE));
    append_ci4_load(rdram, e.image, e.width, e.height);
    append_palette_load(rdram, palette, false);
    append_rectangle_corners(rdram, p);
    // 0x10 is half a texel in five fraction bits, so sampling starts between texels.
    append_dl(rdram, texture_coordinates(((uint32_t)p.s0 << 5) | 0x10u, ((uint32_t)p.t0 << 5) | 0x10u));
    // The step grows as the size shrinks: shift 1 gives 0x800, two texels per pixel.
    append_dl(rdram, texture_steps(shl(1u, shift + 10u), shl(1u, shift + 10u)));
    append_pipe_sync(rdram);
    append_dl(rdram, set_other_mode_h(other_mode_h::texture_filter, G_TF_POINT));
    append_pipe_sync(rdram);
}

} // namespace

// Only the low 24 bits of the word are the offset; the top byte is dropped. Base 0x80100000 and
// word 0x05000040 give 0x80100040.
GAME_FUNC(0x8004597C, resolveAssetTableRelativePointer) {
    auto [base, word] = recomp::args<uint32_t, uint32_t>(rdram, ctx);
    recomp::ret(ctx, base + (word & 0xFFFFFFu));
}

// Altered: a table at 0 gives image and palette 0 (read_entry).
GAME_FUNC_ALTERED(0x80045990, getAssetTableImageAndPalette) {
    auto [table, index, out_image, out_palette] = recomp::args<uint32_t, uint16_t, GameAddr, GameAddr>(rdram, ctx);
    Entry e = read_entry(rdram, table, index);
    recomp::store_w(rdram, out_image, e.image);
    recomp::store_w(rdram, out_palette, e.palette);
}

GAME_FUNC_ALTERED(0x80045A1C, getAssetTableImagePaletteAndSize) {
    auto [table, index, out_image, out_palette, out_width, out_height] =
        recomp::args<uint32_t, uint16_t, GameAddr, GameAddr, GameAddr, GameAddr>(rdram, ctx);
    Entry e = read_entry(rdram, table, index);
    recomp::store_w(rdram, out_image, e.image);
    recomp::store_w(rdram, out_palette, e.palette);
    recomp::store_h(rdram, out_width, (uint16_t)e.width);
    recomp::store_h(rdram, out_height, (uint16_t)e.height);
}

HOST_FUNC(getAssetTableImageAndExplicitPalette) {
    auto [table, index, palette, out_image, out_palette] =
        recomp::args<uint32_t, uint16_t, uint16_t, GameAddr, GameAddr>(rdram, ctx);
    Entry e = read_entry(rdram, table, index);
    recomp::store_w(rdram, out_image, e.image);
    // Without the test, table 0 would give a small non-zero address from palette_area instead of
    // 0.
    recomp::store_w(rdram, out_palette,
                    table == 0 ? 0 : palette_area(rdram, table) + asset_table::palette_slot_size * palette);
}

HOST_FUNC(drawAssetTableSprite) {
    auto [x, y, table, index] = recomp::args<int16_t, int16_t, uint32_t, uint16_t>(rdram, ctx);
    draw_ci4_sprite(rdram, x, y, table, index, PaletteFrom::Entry, 0);
}

HOST_FUNC(drawAssetTableSpriteWithExplicitPalette) {
    auto [x, y, table, index, palette] = recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t>(rdram, ctx);
    draw_ci4_sprite(rdram, x, y, table, index, PaletteFrom::Argument, palette);
}

HOST_FUNC(drawAssetTableSpriteWithDefaultPalette) {
    auto [x, y, table, index] = recomp::args<int16_t, int16_t, uint32_t, uint16_t>(rdram, ctx);
    draw_ci4_sprite(rdram, x, y, table, index, PaletteFrom::Default, 0);
}

HOST_FUNC(drawAssetTableSprite8bpp) {
    auto [x, y, table, index] = recomp::args<int16_t, int16_t, uint32_t, uint16_t>(rdram, ctx);
    if (!entry_exists(rdram, table, index)) return;
    Entry e = read_entry(rdram, table, index);
    Placement p;
    if (!place(rdram, recomp::get(rdram, vds::clip_center_x) + x, recomp::get(rdram, vds::clip_center_y) + y, e.width,
               e.height, Edge::AtClip, p)) {
        return;
    }
    append_ci8_load(rdram, e.image, e.width, e.height);
    // Loads 256 colours starting at the palette address of the entry.
    append_palette_load(rdram, e.palette, true);
    append_texture_rectangle(rdram, p, p.s0, p.t0);
}

HOST_FUNC(drawPulsingAssetTableSprite) {
    auto [x, y, table, index] = recomp::args<int16_t, int16_t, uint32_t, uint16_t>(rdram, ctx);
    if (!entry_exists(rdram, table, index)) return;
    Entry e = read_entry(rdram, table, index);
    Placement p;
    if (!place(rdram, recomp::get(rdram, vds::clip_center_x) + x, recomp::get(rdram, vds::clip_center_y) + y, e.width,
               e.height, Edge::AtClip, p)) {
        return;
    }
    // A triangle wave over 32 frames: phase 0 gives blue 0, phase 8 gives 128, phase 16 gives 256
    // cut to 255, and phase 24 folds back to 8 and gives 128 again.
    uint32_t phase = recomp::get(rdram, game_frame_counter) & 31u;
    if (phase > 16) phase = 32 - phase;
    uint32_t blue = phase * 16 > 255 ? 255 : phase * 16;
    append_pipe_sync(rdram);
    append_dl(rdram, combine_texel_times_primitive);
    // Red, green and alpha stay full while blue moves, so the tint swings between yellow and
    // white.
    append_dl(rdram, set_prim_color(0xFFFF00FFu | (blue << 8)));
    append_ci4_load(rdram, e.image, e.width, e.height);
    append_palette_load(rdram, e.palette, false);
    append_texture_rectangle(rdram, p, p.s0, p.t0);
    // The combiner was changed above, so the sprite mode list is called again before anything else
    // is drawn.
    append_sprite_mode(rdram);
}

HOST_FUNC(drawScaledAssetTableSprite) {
    auto [x, y, table, index, shift] = recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t>(rdram, ctx);
    draw_scaled_sprite(rdram, x, y, table, index, false, 0, shift);
}

HOST_FUNC(drawScaledAssetTableSpriteWithExplicitPalette) {
    auto [x, y, table, index, palette, shift] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t>(rdram, ctx);
    draw_scaled_sprite(rdram, x, y, table, index, true, palette, shift);
}

HOST_FUNC(drawMenuFillRectangle) {
    auto [x, y, width, height, red, green, blue] =
        recomp::args<int16_t, int16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t>(rdram, ctx);
    Placement p;
    if (!place(rdram, recomp::get(rdram, vds::clip_center_x) + x, recomp::get(rdram, vds::clip_center_y) + y, width,
               height, Edge::AtClip, p)) {
        return;
    }
    // Each channel keeps its top five bits and the alpha bit is set: 255, 128, 0 becomes 0xFC01.
    uint32_t c = ((uint32_t)(red >> 3) << 11) | ((uint32_t)(green >> 3) << 6) | ((uint32_t)(blue >> 3) << 1) | 1u;
    append_pipe_sync(rdram);
    append_dl(rdram, set_other_mode_h(other_mode_h::cycle_type, G_CYC_FILL));
    append_dl(rdram, set_other_mode_l(other_mode_l::render_mode, 0));
    // The fill register holds two 16-bit pixels side by side, so the colour is written twice.
    append_dl(rdram, set_fill_color((c << 16) | c));
    // In fill mode the right and bottom edges are drawn as well, hence the minus 1: left 10 and
    // width 20 fill pixels 10 to 29.
    append_dl(rdram, fill_rectangle(4 * p.left, 4 * p.top, 4 * (p.right - 1), 4 * (p.bottom - 1)));
    append_sprite_mode(rdram);
}
