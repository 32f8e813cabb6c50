// Asset tables and the asset-table sprite drawers. Every drawer appends a
// fixed sequence of commands: the image load, the palette load and the
// texture rectangle, with a few commands around them for the tinted and
// scaled forms. The drawers keep no state.
#include "game/engine/asset_sprites.hpp"

#include "game/engine/render_callbacks.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::sprites;
using recomp::GameAddr;
namespace vds = drimzel::render::viewport_draw_state;

namespace drimzel::sprites {

namespace {
void emit(uint8_t* rdram, uint32_t w0, uint32_t w1) {
    recomp::append_dl(rdram, drimzel::render::display_list_cursor, w0, w1);
}
} // namespace

uint32_t entry_count(uint8_t* rdram, uint32_t table) { return recomp::get(rdram, table, asset_table::entry_count); }

uint32_t palette_area(uint8_t* rdram, uint32_t table) {
    return table + asset_table::entries + asset_table::entry_size * entry_count(rdram, table);
}

Entry read_entry(uint8_t* rdram, uint32_t table, uint32_t index) {
    GameAddr e = table + asset_table::entries + asset_table::entry_size * index;
    Entry out{};
    out.image = table + recomp::get(rdram, e, entry::image_offset);
    out.palette_index = recomp::get(rdram, e, entry::palette_index);
    out.palette = palette_area(rdram, table) + asset_table::palette_slot_size * out.palette_index;
    out.width = recomp::get(rdram, e, entry::width);
    out.height = recomp::get(rdram, e, entry::height);
    return out;
}

bool place(uint8_t* rdram, int32_t left, int32_t top, int32_t width, int32_t height, Edge edge, Placement& out) {
    int32_t cx = recomp::get(rdram, vds::clip_center_x);
    int32_t cy = recomp::get(rdram, vds::clip_center_y);
    int32_t half_w = recomp::get(rdram, vds::clip_width) / 2;
    int32_t half_h = recomp::get(rdram, vds::clip_height) / 2;
    int32_t clip_left = cx - half_w, clip_right = cx + half_w;
    int32_t clip_top = cy - half_h, clip_bottom = cy + half_h;
    int32_t right = left + width, bottom = top + height;
    if (left >= clip_right || top >= clip_bottom || right < clip_left || bottom < clip_top) return false;
    out.s0 = out.t0 = 0;
    if (left < clip_left) {
        out.s0 = clip_left - left;
        left = clip_left;
    }
    if (top < clip_top) {
        out.t0 = clip_top - top;
        top = clip_top;
    }
    int32_t inside = edge == Edge::InsideClip ? 1 : 0;
    if (right >= clip_right) right = clip_right - inside;
    if (bottom >= clip_bottom) bottom = clip_bottom - inside;
    out.left = left;
    out.top = top;
    out.right = right;
    out.bottom = bottom;
    return true;
}

void append_ci4_load(uint8_t* rdram, uint32_t image, int32_t w, int32_t h) {
    uint32_t line = (uint32_t)((((w + 1) >> 1) + 7) >> 3);
    emit(rdram, 0xFD480000u | ((uint32_t)((w >> 1) - 1) & 0xFFFu), image);
    emit(rdram, 0xF5480000u | (line << 9), 0x07080200u);
    emit(rdram, 0xE6000000u, 0);
    emit(rdram, 0xF4000000u, 0x07000000u | ((uint32_t)w << 13) | ((uint32_t)h << 2));
    emit(rdram, 0xE7000000u, 0);
    emit(rdram, 0xF5400000u | (line << 9), 0x00080200u);
    emit(rdram, 0xF2000000u, ((uint32_t)w << 14) | ((uint32_t)h << 2));
}

void append_ci8_load(uint8_t* rdram, uint32_t image, int32_t w, int32_t h) {
    uint32_t line = (uint32_t)((w + 8) >> 3);
    emit(rdram, 0xFD480000u | ((uint32_t)(w - 1) & 0xFFFu), image);
    emit(rdram, 0xF5480000u | (line << 9), 0x07080200u);
    emit(rdram, 0xE6000000u, 0);
    emit(rdram, 0xF4000000u, 0x07000000u | ((uint32_t)w << 14) | ((uint32_t)h << 2));
    emit(rdram, 0xE7000000u, 0);
    emit(rdram, 0xF5480000u | (line << 9), 0x00080200u);
    emit(rdram, 0xF2000000u, ((uint32_t)w << 14) | ((uint32_t)h << 2));
}

void append_palette_load(uint8_t* rdram, uint32_t palette, bool colors256) {
    emit(rdram, 0xFD100000u, palette);
    emit(rdram, 0xE8000000u, 0);
    emit(rdram, 0xF5000100u, 0x07000000u);
    emit(rdram, 0xE6000000u, 0);
    emit(rdram, 0xF0000000u, colors256 ? 0x073FC000u : 0x0703C000u);
    emit(rdram, 0xE7000000u, 0);
}

namespace {
void append_rectangle_corners(uint8_t* rdram, const Placement& p) {
    emit(rdram, 0xE4000000u | (((uint32_t)p.right & 0x3FFu) << 14) | (((uint32_t)p.bottom & 0x3FFu) << 2),
         (((uint32_t)p.left & 0x3FFu) << 14) | (((uint32_t)p.top & 0x3FFu) << 2));
}
} // namespace

void append_texture_rectangle(uint8_t* rdram, const Placement& p, int32_t s, int32_t t) {
    append_rectangle_corners(rdram, p);
    emit(rdram, 0xB4000000u, ((uint32_t)s << 21) | (((uint32_t)t << 5) & 0xFFFFu));
    emit(rdram, 0xB3000000u, 0x04000400u);
}

void append_pipe_sync(uint8_t* rdram) { emit(rdram, 0xE7000000u, 0); }
void append_sprite_mode(uint8_t* rdram) { emit(rdram, 0x06000000u, sprite_mode_display_list); }

void write_brightness_palette(uint8_t* rdram, uint32_t dst, uint32_t src, uint32_t brightness) {
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t c = recomp::mem_hu(rdram, src + 2 * i);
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

enum class PaletteFrom { Entry, Argument, Default };

// The common 4-bit sprite: image load, 16-colour palette, rectangle.
void draw_ci4_sprite(uint8_t* rdram, int16_t x, int16_t y, uint32_t table, uint16_t index, PaletteFrom from,
                     uint16_t palette_arg) {
    if (!entry_exists(rdram, table, index)) return;
    Entry e = read_entry(rdram, table, index);
    Placement p;
    if (!place(rdram, recomp::get(rdram, vds::clip_center_x) + x, recomp::get(rdram, vds::clip_center_y) + y, e.width,
               e.height, Edge::AtClip, p)) {
        return;
    }
    uint32_t palette = from == PaletteFrom::Entry ? e.palette
                       : from == PaletteFrom::Default
                           ? default_sprite_palette
                           : palette_area(rdram, table) + asset_table::palette_slot_size * palette_arg;
    append_ci4_load(rdram, e.image, e.width, e.height);
    append_palette_load(rdram, palette, false);
    append_texture_rectangle(rdram, p, p.s0, p.t0);
}

// A shift as the game's variable shifts take it: its low five bits.
uint32_t shl(uint32_t v, uint32_t n) { return v << (n & 31u); }

void draw_scaled_sprite(uint8_t* rdram, int16_t x, int16_t y, uint32_t table, uint16_t index, bool explicit_palette,
                        uint16_t palette_arg, uint16_t shift) {
    if (!entry_exists(rdram, table, index)) return;
    Entry e = read_entry(rdram, table, index);
    int32_t sw = e.width >> (shift & 31u), sh = e.height >> (shift & 31u);
    int32_t left = recomp::get(rdram, vds::clip_center_x) + x + (e.width - sw) / 2;
    int32_t top = recomp::get(rdram, vds::clip_center_y) + y + (e.height - sh) / 2;
    Placement p;
    if (!place(rdram, left, top, sw, sh, Edge::AtClip, p)) return;
    uint32_t palette =
        explicit_palette ? palette_area(rdram, table) + asset_table::palette_slot_size * palette_arg : e.palette;
    append_pipe_sync(rdram);
    emit(rdram, 0xBA000C02u, 0x00003000u);
    append_ci4_load(rdram, e.image, e.width, e.height);
    append_palette_load(rdram, palette, false);
    append_rectangle_corners(rdram, p);
    emit(rdram, 0xB4000000u, ((((uint32_t)p.s0 << 5) | 0x10u) << 16) | ((((uint32_t)p.t0 << 5) | 0x10u) & 0xFFFFu));
    emit(rdram, 0xB3000000u, (shl(1u, shift + 10u) & 0xFFFFu) | shl(0x10000u, shift + 10u));
    append_pipe_sync(rdram);
    emit(rdram, 0xBA000C02u, 0);
    append_pipe_sync(rdram);
}

} // namespace

GAME_FUNC(0x8004597C, resolveAssetTableRelativePointer) {
    auto [base, word] = recomp::args<uint32_t, uint32_t>(rdram, ctx);
    recomp::ret(ctx, base + (word & 0xFFFFFFu));
}

GAME_FUNC(0x80045990, getAssetTableImageAndPalette) {
    auto [table, index, out_image, out_palette] = recomp::args<uint32_t, uint16_t, GameAddr, GameAddr>(rdram, ctx);
    Entry e = read_entry(rdram, table, index);
    recomp::store_w(rdram, out_image, e.image);
    recomp::store_w(rdram, out_palette, e.palette);
}

GAME_FUNC(0x80045A1C, getAssetTableImagePaletteAndSize) {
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
    recomp::store_w(rdram, out_palette, palette_area(rdram, table) + asset_table::palette_slot_size * palette);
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
    uint32_t phase = recomp::get(rdram, game_frame_counter) & 31u;
    if (phase > 16) phase = 32 - phase;
    uint32_t blue = phase * 16 > 255 ? 255 : phase * 16;
    append_pipe_sync(rdram);
    emit(rdram, 0xFC119623u, 0xFF2FFFFFu);
    emit(rdram, 0xFA000000u, 0xFFFF00FFu | (blue << 8));
    append_ci4_load(rdram, e.image, e.width, e.height);
    append_palette_load(rdram, e.palette, false);
    append_texture_rectangle(rdram, p, p.s0, p.t0);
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
    uint32_t c = ((uint32_t)(red >> 3) << 11) | ((uint32_t)(green >> 3) << 6) | ((uint32_t)(blue >> 3) << 1) | 1u;
    append_pipe_sync(rdram);
    emit(rdram, 0xBA001402u, 0x00300000u);
    emit(rdram, 0xB900031Du, 0);
    emit(rdram, 0xF7000000u, (c << 16) | c);
    emit(rdram, 0xF6000000u | (((uint32_t)(p.right - 1) & 0x3FFu) << 14) | (((uint32_t)(p.bottom - 1) & 0x3FFu) << 2),
         (((uint32_t)p.left & 0x3FFu) << 14) | (((uint32_t)p.top & 0x3FFu) << 2));
    append_sprite_mode(rdram);
}
