// Menu sprites: one colour-indexed asset-table entry per call, scaled in
// 1/32 (or Q12) steps, mirrored through the flip table, clipped to a box
// around the clip centre, optionally darkened. Each drawer appends the image
// load, the palette load and one texture rectangle.
#include "game/engine/menu_sprites.hpp"

#include <algorithm>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/rdram.hpp"

using drimzel::render::append_dl;
using recomp::GameAddr;
using namespace drimzel::gbi;
namespace vds = drimzel::render::viewport_draw_state;
namespace sp = drimzel::sprites;

namespace drimzel::menu_sprites {

// Each flip value owns two signed halfwords, x then y, so flip 2 reads at offsets 8 and 10. The
// value is not checked here; callers mask it to 0..3.
FlipSigns flip_signs(uint8_t* rdram, uint32_t flip) {
    GameAddr e = sprite_flip_signs + 4u * flip;
    return {recomp::mem_h(rdram, e), recomp::mem_h(rdram, e + 2)};
}

// The halves are truncated, so an odd size loses a pixel: a width of 321 gives a half of 160 and a
// rectangle 320 wide. The edges are then wrapped to 16 bits.
ClipRect clip_rect(uint8_t* rdram) {
    ClipRect c{};
    c.center_x = recomp::get(rdram, vds::clip_center_x);
    c.center_y = recomp::get(rdram, vds::clip_center_y);
    c.half_w = recomp::get(rdram, vds::clip_width) / 2;
    c.half_h = recomp::get(rdram, vds::clip_height) / 2;
    c.left = (int16_t)(c.center_x - c.half_w);
    c.right = (int16_t)(c.center_x + c.half_w);
    c.top = (int16_t)(c.center_y - c.half_h);
    c.bottom = (int16_t)(c.center_y + c.half_h);
    return c;
}

// The three commands together describe one rectangle and must stay adjacent and in this order.
// Corners are in quarter pixels, s and t in 1/32 texel, and the steps in 1/1024 texel per pixel,
// so 0x0400 advances one texel per pixel.
void append_general_rectangle(uint8_t* rdram, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int32_t s, int32_t t,
                              int32_t dsdx, int32_t dtdy) {
    append_dl(rdram, texture_rectangle(G_TX_RENDERTILE, ulx, uly, lrx, lry));
    append_dl(rdram, texture_coordinates(s, t));
    append_dl(rdram, texture_steps(dsdx, dtdy));
}

// Brightness becomes a grey primitive colour that the texels are multiplied by, with alpha kept at
// 255: 0x80 gives 0x808080FF. Only the low byte counts, so 256 would turn black; callers therefore
// skip this prefix at 256. The sync comes first because the combiner must not change under a
// primitive still being drawn.
void append_brightness_prefix(uint8_t* rdram, uint32_t brightness) {
    uint32_t v = brightness & 0xFFu;
    sp::append_pipe_sync(rdram);
    append_dl(rdram, sp::combine_texel_times_primitive);
    append_dl(rdram, set_prim_color((v << 24) | (v << 16) | (v << 8) | 0xFFu));
}

} // namespace drimzel::menu_sprites

using namespace drimzel::menu_sprites;

namespace {

// A box in 10.2 units.
struct Box {
    int32_t l, t, r, b;
};

Box clip_box(const ClipRect& c) { return {4 * c.left, 4 * c.top, 4 * c.right, 4 * c.bottom}; }

// The box of the extents around the clip centre, optionally cut to the clip
// rectangle.
Box extent_box(const ClipRect& c, int32_t left, int32_t up, int32_t right, int32_t down, bool intersect) {
    // Extents are distances outward from the centre, each sum wrapped to 16 bits. With the centre
    // at 160 and 40 on both sides, the box runs from 120 to 200, returned as 480 to 800.
    int32_t cl = (int16_t)(c.center_x - left), ct = (int16_t)(c.center_y - up);
    int32_t cr = (int16_t)(c.center_x + right), cb = (int16_t)(c.center_y + down);
    if (intersect) {
        cl = std::max(cl, c.left);
        cr = std::min(cr, c.right);
        ct = std::max(ct, c.top);
        cb = std::min(cb, c.bottom);
    }
    return {4 * cl, 4 * ct, 4 * cr, 4 * cb};
}

// The two sides are tested differently: for a box from 480 to 800, a sprite starting at 800 is
// outside, while one ending at 480 still counts as touching.
bool outside(const Box& box, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    return !(ulx < box.r && uly < box.b && box.l <= lrx && box.t <= lry);
}

// Right and bottom end one pixel inside the box.
void clamp_far_edges(const Box& box, int32_t& lrx, int32_t& lry) {
    // Four units are one pixel: with the box's right at 800, an edge at 800 or beyond becomes 796,
    // while 799 stays as it is.
    if (lrx >= box.r) lrx = box.r - 4;
    if (lry >= box.b) lry = box.b - 4;
}

// The arguments of draw_scaled. Both drawers fill it by position, so the field order must match
// their braced lists.
struct ScaledSprite {
    int16_t x, y;
    uint32_t table;
    uint16_t index;
    // In 1/32 steps: 32 is full size, 64 double.
    uint16_t scale_x, scale_y;
    uint8_t flip;
    // Read only when tinted is set; 256 means unchanged colours.
    uint16_t brightness;
    // 0 keeps the entry's own palette; n selects palette slot n - 1, so that slot 0 can be chosen
    // too.
    uint8_t palette_override;
    int16_t extent_left, extent_up, extent_right, extent_down;
    bool tinted; // the brightness member: box not cut to the clip rectangle, no fixed palette
};

// Mended (every drawer here): a table at 0, the base of an empty asset slot
// (assets::slot_base, which reports it), draws nothing; the game read the
// table at game address 0.
void draw_scaled(uint8_t* rdram, const ScaledSprite& a) {
    if (a.table == 0) return;
    // Limits the scale to between 1/32 and 16 times, and keeps 0 away from the divisions below.
    if (a.scale_x < 1 || a.scale_x > 512 || a.scale_y < 1 || a.scale_y > 512) return;
    sp::Entry e = sp::read_entry(rdram, a.table, a.index);
    FlipSigns f = flip_signs(rdram, a.flip & 3u);
    ClipRect c = clip_rect(rdram);
    int32_t ulx = (c.center_x + a.x) * 4, uly = (c.center_y + a.y) * 4;
    // Scaled size in quarter pixels: width 32 at scale 48 gives 6144 >> 5 = 192, or 48 pixels.
    int32_t lrx = ulx + ((e.width * a.scale_x * 4) >> 5);
    int32_t lry = uly + ((e.height * a.scale_y * 4) >> 5);
    // The last texel of each axis in 1/32 texel, 31 * 32 = 992 for a width of 32. A mirrored axis
    // starts there and steps backwards.
    int32_t last_s = (e.width - 1) * 32, last_t = (e.height - 1) * 32;
    int32_t s = f.x == -1 ? last_s : 0, t = f.y == -1 ? last_t : 0;
    // A tinted sprite is bounded by its extents alone, which may reach past the clip rectangle.
    Box box = extent_box(c, a.extent_left, a.extent_up, a.extent_right, a.extent_down, !a.tinted);
    if (outside(box, ulx, uly, lrx, lry)) return;
    if (ulx < box.l) {
        // Turns the quarter pixels cut off at the left into 1/32 texels. Cutting 10 pixels (40
        // units) at scale 32 skips 320, or 10 texels; at scale 64 it skips 160, or 5.
        int32_t v = (box.l - ulx) * 256 / a.scale_x;
        // A mirrored sprite moves back from its last texel: 992 - 320 = 672, which is texel 21.
        s = f.x == -1 ? last_s - v : v;
        ulx = box.l;
    }
    if (uly < box.t) {
        int32_t v = (box.t - uly) * 256 / a.scale_y;
        t = f.y == -1 ? last_t - v : v;
        uly = box.t;
    }
    // Cutting the far edges needs no change to s or t, since both are counted from the near
    // corner.
    clamp_far_edges(box, lrx, lry);
    uint32_t slot = a.palette_override == 0 ? e.palette_index : (uint16_t)(a.palette_override - 1);
    // The slot is compared after the override is applied, so an override can also lead to the
    // fixed palette. Tinted sprites take every slot from the table's own palette area.
    uint32_t palette = !a.tinted && slot == fixed_palette_slot
                           ? fixed_sprite_palette
                           : sp::palette_area(rdram, a.table) + sp::asset_table::palette_slot_size * slot;
    bool darken = a.tinted && a.brightness != 256;
    if (darken) append_brightness_prefix(rdram, a.brightness);
    sp::append_ci4_load(rdram, e.image, e.width, e.height);
    sp::append_palette_load(rdram, palette, false);
    // The step shrinks as the sprite grows: 1024 at scale 32, 512 at scale 64. The flip sign makes
    // a mirrored axis run backwards.
    append_general_rectangle(rdram, ulx, uly, lrx, lry, s, t, (int16_t)((32768 / a.scale_x) * f.x),
                             (int16_t)((32768 / a.scale_y) * f.y));
    // Puts the normal sprite mode back, or the sprites after this one would be multiplied by the
    // same grey.
    if (darken) sp::append_sprite_mode(rdram);
}

// Mended: the game divides by both scales unchecked; a zero scale draws
// nothing here.
void draw_region(uint8_t* rdram, int16_t x, int16_t y, uint32_t table, uint16_t index, uint8_t source_s,
                 uint8_t source_t, uint8_t region_w, uint8_t region_h, uint16_t scale_x, uint16_t scale_y) {
    if (scale_x == 0 || scale_y == 0 || table == 0) return;
    sp::Entry e = sp::read_entry(rdram, table, index);
    ClipRect c = clip_rect(rdram);
    int32_t ulx = (c.center_x + x) * 4, uly = (c.center_y + y) * 4;
    // The same 1/32 scale in quarter pixels: a region 16 wide at scale 32 gives 512 >> 3 = 64, or
    // 16 pixels.
    int32_t lrx = ulx + (int32_t)(((uint32_t)region_w * scale_x) >> 3);
    int32_t lry = uly + (int32_t)(((uint32_t)region_h * scale_y) >> 3);
    Box box = clip_box(c);
    if (outside(box, ulx, uly, lrx, lry)) return;
    // The region starts at this texel, in 1/32 units; texels cut off at the near edges are added
    // on top. There is no mirroring here.
    int32_t s = 32 * source_s, t = 32 * source_t;
    if (ulx < box.l) {
        s += (box.l - ulx) * 256 / scale_x;
        ulx = box.l;
    }
    if (uly < box.t) {
        t += (box.t - uly) * 256 / scale_y;
        uly = box.t;
    }
    clamp_far_edges(box, lrx, lry);
    // The whole entry image is loaded; the region is picked out by the start coordinates and the
    // rectangle's size alone.
    sp::append_ci4_load(rdram, recomp::physical_address(e.image), e.width, e.height);
    sp::append_palette_load(rdram, recomp::physical_address(e.palette), false);
    append_general_rectangle(rdram, ulx, uly, lrx, lry, s, t, 32768 / scale_x, 32768 / scale_y);
}

// The sprite's pixel rectangle cut to the clip rectangle, far edges on the
// edge itself; false when wholly outside.
bool place_in_clip(const ClipRect& c, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, sp::Placement& p) {
    if (ulx >= c.right || uly >= c.bottom || lrx < c.left || lry < c.top) return false;
    p.s0 = p.t0 = 0;
    if (ulx < c.left) {
        p.s0 = c.left - ulx;
        ulx = c.left;
    }
    if (uly < c.top) {
        p.t0 = c.top - uly;
        uly = c.top;
    }
    p.left = ulx;
    p.top = uly;
    p.right = std::min(lrx, c.right);
    p.bottom = std::min(lry, c.bottom);
    return true;
}

} // namespace

GAME_FUNC_ALTERED(0x8000F0EC, drawMenuSpriteClipped) {
    auto [x, y, table, index, sx, sy, flip, palette, el, eu, er, ed] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint8_t, uint8_t, int16_t, int16_t,
                     int16_t, int16_t>(rdram, ctx);
    // Passes 256 and an unset tinted flag, so no darkening is done and the extents are also cut to
    // the clip rectangle.
    draw_scaled(rdram, {x, y, table, index, sx, sy, flip, 256, palette, el, eu, er, ed, false});
}

GAME_FUNC(0x8000F030, drawMenuSprite) {
    auto [x, y, table, index, sx, sy, flip, palette] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint8_t, uint8_t>(rdram, ctx);
    // Half the clip size on each side makes the extent box equal to the clip rectangle itself.
    ClipRect c = clip_rect(rdram);
    recomp::call(rdram, ctx, drawMenuSpriteClipped, (int32_t)x, (int32_t)y, table, (uint32_t)index, (uint32_t)sx,
                 (uint32_t)sy, (uint32_t)flip, (uint32_t)palette, c.half_w, c.half_h, c.half_w, c.half_h);
}

// Despite the name, the extra argument darkens and does not blend: below 256 it scales the
// colours, while the primitive alpha stays at 255.
GAME_FUNC_ALTERED(0x8000F970, drawMenuSpriteWithAlphaClipped) {
    auto [x, y, table, index, sx, sy, flip, brightness, palette, el, eu, er, ed] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint8_t, uint16_t, uint8_t, int16_t,
                     int16_t, int16_t, int16_t>(rdram, ctx);
    draw_scaled(rdram, {x, y, table, index, sx, sy, flip, brightness, palette, el, eu, er, ed, true});
}

GAME_FUNC(0x8000F8AC, drawMenuSpriteWithAlpha) {
    auto [x, y, table, index, sx, sy, flip, brightness, palette] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint8_t, uint16_t, uint8_t>(rdram, ctx);
    // The tinted path does not cut its box to the clip rectangle, so these half sizes are what
    // keep the sprite inside it.
    ClipRect c = clip_rect(rdram);
    recomp::call(rdram, ctx, drawMenuSpriteWithAlphaClipped, (int32_t)x, (int32_t)y, table, (uint32_t)index,
                 (uint32_t)sx, (uint32_t)sy, (uint32_t)flip, (uint32_t)brightness, (uint32_t)palette, c.half_w,
                 c.half_h, c.half_w, c.half_h);
}

GAME_FUNC_ALTERED(0x80010BCC, drawMenuSpriteFixedScale) {
    auto [x, y, table, index, sx, sy, flip] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint8_t>(rdram, ctx);
    // Scales are Q12, with 4096 as full size: the range runs from 1/256 up to 15 times across and
    // 14.5 times down. The lower bound also rules out a division by zero.
    if (sx < 16 || sx > 0xF000 || sy < 16 || sy > 0xE800 || table == 0) return;
    sp::Entry e = sp::read_entry(rdram, table, index);
    FlipSigns f = flip_signs(rdram, flip & 3u);
    ClipRect c = clip_rect(rdram);
    int32_t ulx = (c.center_x + x) * 4, uly = (c.center_y + y) * 4;
    // Width 32 at scale 6144 (1.5) gives 32 * 6144 * 4 / 4096 = 192 quarter pixels, or 48 pixels.
    int32_t lrx = ulx + e.width * sx * 4 / 4096, lry = uly + e.height * sy * 4 / 4096;
    int32_t last_s = (e.width - 1) * 32, last_t = (e.height - 1) * 32;
    int32_t s = f.x == -1 ? last_s : 0, t = f.y == -1 ? last_t : 0;
    Box box = clip_box(c);
    if (outside(box, ulx, uly, lrx, lry)) return;
    if (ulx < box.l) {
        // The Q12 form of the cut in draw_scaled: 40 quarter pixels at scale 4096 skip 320, or 10
        // texels.
        int32_t v = ((box.l - ulx) << 15) / sx;
        s = f.x == -1 ? last_s - v : v;
        ulx = box.l;
    }
    if (uly < box.t) {
        int32_t v = ((box.t - uly) << 15) / sy;
        t = f.y == -1 ? last_t - v : v;
        uly = box.t;
    }
    clamp_far_edges(box, lrx, lry);
    sp::append_ci4_load(rdram, recomp::physical_address(e.image), e.width, e.height);
    // Uses the entry's own palette; this drawer has neither an override nor the fixed palette.
    sp::append_palette_load(rdram, recomp::physical_address(e.palette), false);
    // 4194304 is 1024 * 4096, so scale 4096 steps one texel per pixel and 8192 half a texel.
    append_general_rectangle(rdram, ulx, uly, lrx, lry, s, t, (int16_t)(((4194304 / sx) & 0xFFFF) * f.x),
                             (int16_t)(((4194304 / sy) & 0xFFFF) * f.y));
}

GAME_FUNC_ALTERED(0x8001061C, drawMenuSpriteSubrect) {
    auto [x, y, table, index, ss, st, rw, rh, sx, sy] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t>(
            rdram, ctx);
    // Draws just as drawMenuAssetRegion does; only the argument order differs, with the source and
    // region here ahead of the scales.
    draw_region(rdram, x, y, table, index, ss, st, rw, rh, sx, sy);
}

GAME_FUNC_ALTERED(0x8000EA80, drawMenuAssetRegion) {
    auto [x, y, table, index, sx, sy, ss, st, rw, rh] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t>(
            rdram, ctx);
    draw_region(rdram, x, y, table, index, ss, st, rw, rh, sx, sy);
}

// Mended: the game writes the palette copy through the address the frame
// scratch allocator returns, also 0 when the scratch is full; then this
// draws nothing.
GAME_FUNC_ALTERED(0x80010074, drawMenuSpriteWithPaletteScale) {
    auto [x, y, table, index, brightness] = recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t>(rdram, ctx);
    if (table == 0) return;
    sp::Entry e = sp::read_entry(rdram, table, index);
    ClipRect c = clip_rect(rdram);
    int32_t ulx = c.center_x + x, uly = c.center_y + y;
    sp::Placement p;
    // The sprite is drawn at half size, hence the shifts here and the step of 0x0800, two texels
    // per pixel. Clipping comes before the scratch request, so a sprite out of view takes no
    // scratch memory.
    if (!place_in_clip(c, ulx, uly, ulx + (e.width >> 1), uly + (e.height >> 1), p)) return;
    // 32 bytes hold the 16 two-byte colours of a 4-bit palette. The darkened colours go into this
    // copy, so the asset's palette stays unchanged.
    GameAddr copy = (GameAddr)recomp::call(rdram, ctx, allocMenuRenderScratch, 32u);
    if (copy == 0) return;
    sp::write_brightness_palette(rdram, copy, e.palette, brightness);
    sp::append_pipe_sync(rdram);
    // Averages each 2 x 2 block of texels into one pixel. The 16 set in s and t below is half a
    // texel, which puts the sample in the middle of the block.
    append_dl(rdram, set_other_mode_h(other_mode_h::texture_filter, G_TF_AVERAGE));
    sp::append_palette_load(rdram, copy, false);
    sp::append_ci4_load(rdram, e.image, e.width, e.height);
    append_general_rectangle(rdram, 4 * (p.left & 0x3FF), 4 * (p.top & 0x3FF), 4 * (p.right & 0x3FF),
                             4 * (p.bottom & 0x3FF), (32 * p.s0) | 16, (32 * p.t0) | 16, 0x0800, 0x0800);
    sp::append_pipe_sync(rdram);
    // Back to point sampling, which later sprites would otherwise lose; the syncs keep the change
    // from reaching a rectangle still being drawn.
    append_dl(rdram, set_other_mode_h(other_mode_h::texture_filter, G_TF_POINT));
    sp::append_pipe_sync(rdram);
}

GAME_FUNC_ALTERED(0x800112F4, drawMenuSpriteTileClipped) {
    auto [x, y, table, index, unused, brightness, ex, ey] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t, int16_t, int16_t>(rdram, ctx);
    (void)unused;
    if (table == 0) return;
    sp::Entry e = sp::read_entry(rdram, table, index);
    ClipRect c = clip_rect(rdram);
    // One extent serves both sides of each axis, so the box is symmetric about the clip centre
    // before it is cut to the clip rectangle.
    Box box = extent_box(c, ex, ey, ex, ey, true); // in 10.2; back to pixels below
    int32_t cl = box.l / 4, ct = box.t / 4, cr = box.r / 4, cb = box.b / 4;
    int32_t ulx = c.center_x + x, uly = c.center_y + y, lrx = ulx + e.width, lry = uly + e.height;
    if (!(ulx < cr && uly < cb && cl <= lrx && ct <= lry)) return;
    sp::Placement p{};
    if (ulx < cl) {
        // The image is drawn unscaled, so each pixel cut off skips exactly one texel.
        p.s0 = cl - ulx;
        ulx = cl;
    }
    if (uly < ct) {
        p.t0 = ct - uly;
        uly = ct;
    }
    // One pixel inside the box, as clamp_far_edges does, but here in whole pixels.
    if (lrx >= cr) lrx = cr - 1;
    if (lry >= cb) lry = cb - 1;
    p.left = ulx;
    p.top = uly;
    p.right = lrx;
    p.bottom = lry;
    bool darken = brightness != 256;
    // This drawer takes 8-bit images, and its palette load passes true where the 4-bit drawers
    // pass false.
    sp::append_ci8_load(rdram, e.image, e.width, e.height);
    if (darken) append_brightness_prefix(rdram, brightness);
    sp::append_palette_load(rdram, e.palette, true);
    sp::append_texture_rectangle(rdram, p, p.s0, p.t0);
    if (darken) sp::append_sprite_mode(rdram);
}

GAME_FUNC(0x80011264, drawMenuSpriteTile) {
    auto [x, y, table, index, unused, brightness] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t>(rdram, ctx);
    ClipRect c = clip_rect(rdram);
    recomp::call(rdram, ctx, drawMenuSpriteTileClipped, (int32_t)x, (int32_t)y, table, (uint32_t)index,
                 (uint32_t)unused, (uint32_t)brightness, c.half_w, c.half_h);
}

GAME_FUNC_ALTERED(0x8001185C, drawMenuTextureByAssetId) {
    auto [x, y, unused, index, size_x, size_y] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t>(rdram, ctx);
    (void)unused;
    if (size_x < 1 || size_x > 512 || size_y < 1 || size_y > 512) return;
    ClipRect c = clip_rect(rdram);
    int32_t ulx = 4 * (c.center_x + x), uly = 4 * (c.center_y + y);
    // Sizes count steps of two pixels: 32 gives 256 quarter pixels, or 64 pixels, the full width
    // of the image.
    int32_t lrx = ulx + 8 * size_x, lry = uly + 8 * size_y;
    Box box = clip_box(c);
    if (outside(box, ulx, uly, lrx, lry)) return;
    ulx = std::max(ulx, box.l);
    uly = std::max(uly, box.t);
    clamp_far_edges(box, lrx, lry);
    // The table comes from the menu texture slot, not from an argument. It is looked up after the
    // clip test, so an empty slot is not reported for a rectangle out of view.
    const GameAddr table = drimzel::assets::slot_base(rdram, ctx, menu_texture_slot);
    if (table == 0) return;
    uint32_t image, palette;
    {
        // The call returns its two results through pointers into game memory, so it needs 8 bytes
        // of game stack. They are read back before the frame's scope ends.
        recomp::StackFrame frame(rdram, ctx, 8);
        recomp::call(rdram, ctx, getAssetTableImageAndPalette, table, (uint32_t)index, frame.addr(0), frame.addr(4));
        image = recomp::mem_wu(rdram, frame.addr(0));
        palette = recomp::mem_wu(rdram, frame.addr(4));
    }
    // A 64 x 64 4-bit image, loaded as one block of 1024 16-bit texels, 4
    // words a line.
    append_dl(rdram, set_texture_image(G_IM_FMT_CI, G_IM_SIZ_16b, 1, image));
    append_dl(rdram, set_tile({
                         .fmt = G_IM_FMT_CI,
                         .siz = G_IM_SIZ_16b,
                         .tile = G_TX_LOADTILE,
                         .cmt = G_TX_CLAMP,
                         .cms = G_TX_CLAMP,
                     }));
    // Makes the load wait for earlier work to finish with texture memory; the pipe sync after it
    // does the same before the tile is described anew.
    append_dl(rdram, load_sync());
    // 1023 is the index of the last texel. 0x200 is 2048 / 4, the line step for rows of 4 words.
    append_dl(rdram, load_block(G_TX_LOADTILE, 0, 0, 1023, 0x200));
    append_dl(rdram, pipe_sync());
    // The same memory is now read as 4-bit texels: 4 words of 8 bytes hold a row of 64.
    append_dl(rdram,
              set_tile({.fmt = G_IM_FMT_CI, .siz = G_IM_SIZ_4b, .line = 4, .cmt = G_TX_CLAMP, .cms = G_TX_CLAMP}));
    // The tile's last texel, 63, in quarter units.
    append_dl(rdram, set_tile_size(G_TX_RENDERTILE, 0, 0, 4 * 63, 4 * 63));
    sp::append_palette_load(rdram, palette, false);
    append_general_rectangle(rdram, ulx, uly, lrx, lry, 0, 0, 0x0400, 0x0400);
}

GAME_FUNC(0x80011854, noOpMenuRendererCallback) {
    (void)rdram;
    (void)ctx;
}
