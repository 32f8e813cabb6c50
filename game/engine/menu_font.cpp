// The menu ASCII font. Cell k of the 64 × 64 font image shows the character
// 0x20 + k; cells are 8 × 8, eight to a row.
#include "game/engine/menu_font.hpp"

#include "game/engine/asset_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::menu_font;
using namespace drimzel::sprites;
using recomp::GameAddr;
namespace vds = drimzel::render::viewport_draw_state;

namespace {

// Mended: the game takes the base of whatever handle the font slot holds, so
// with the slot empty (its asset had no heap room or a header the loader
// refused) it read the font's table at game address 0. Here the slot goes
// through assets::slot_base, which reports it once, and with no font no
// character is drawn.
GameAddr font_table(uint8_t* rdram, recomp_context* ctx) { return drimzel::assets::slot_base(rdram, ctx, font_slot); }

bool place_cell(uint8_t* rdram, int16_t x, int16_t y, Placement& p) {
    return place(rdram, recomp::get(rdram, vds::clip_center_x) + x, recomp::get(rdram, vds::clip_center_y) + y,
                 cell_size, cell_size, Edge::InsideClip, p);
}

} // namespace

HOST_FUNC(initMenuAsciiFontTexture) {
    GameAddr table = font_table(rdram, ctx);
    recomp::set(rdram, font_palette_area, table == 0 ? 0 : drimzel::sprites::palette_area(rdram, table));
    recomp::set(rdram, loaded_palette, 0xFFFF);
    recomp::set(rdram, texture_stale, 0xFFFF);
}

HOST_FUNC(drawMenuAsciiFontTile) {
    auto [x, y, s, t, palette] = recomp::args<int16_t, int16_t, uint16_t, uint16_t, uint16_t>(rdram, ctx);
    Placement p;
    if (!place_cell(rdram, x, y, p)) return;
    if (recomp::get(rdram, font_palette_area) == 0) return; // no font (initMenuAsciiFontTexture)
    // The stored slot is compared widened with sign, the argument without:
    // a palette argument of 0xFFFF never counts as loaded.
    if ((int32_t)palette != (int32_t)(int16_t)recomp::get(rdram, loaded_palette)) {
        recomp::set(rdram, loaded_palette, palette);
        append_palette_load(rdram, recomp::get(rdram, font_palette_area) + asset_table::palette_slot_size * palette,
                            false);
    }
    append_texture_rectangle(rdram, p, s + p.s0, t + p.t0);
}

HOST_FUNC(drawMenuAsciiCharImpl) {
    auto [x, y, character, palette] = recomp::args<int16_t, int16_t, uint8_t, uint16_t>(rdram, ctx);
    uint32_t k = (character >= 0x61 && character <= 0x7A) ? character - 0x40u : character - 0x20u;
    // The texture goes in before the character is looked at, so even a
    // character without a cell loads a stale texture.
    if (recomp::get(rdram, texture_stale) != 0) {
        GameAddr table = font_table(rdram, ctx);
        if (table == 0) return;
        Entry e = read_entry(rdram, table, 0);
        append_ci4_load(rdram, e.image, e.width, e.height);
        recomp::set(rdram, texture_stale, 0);
        recomp::set(rdram, loaded_palette, 0xFFFF);
    }
    if (k >= 64) return;
    recomp::call(rdram, ctx, drawMenuAsciiFontTile, (int32_t)x, (int32_t)y, (k & 7u) * 8u, k & 0x38u,
                 (uint32_t)palette);
}

HOST_FUNC(drawMenuAsciiTextDefaultScale) {
    auto [x0, y0, text, palette] = recomp::args<int16_t, int16_t, GameAddr, uint16_t>(rdram, ctx);
    int16_t x = x0, y = y0;
    for (GameAddr at = text;; at++) {
        uint8_t c = recomp::mem_bu(rdram, at);
        if (c == 0) break;
        if (c == new_line) {
            x = x0;
            y = (int16_t)(y + cell_size);
            continue;
        }
        recomp::call(rdram, ctx, drawMenuAsciiCharImpl, (int32_t)x, (int32_t)y, (uint32_t)c, (uint32_t)palette);
        x = (int16_t)(x + cell_size);
    }
}

HOST_FUNC(drawMenuAsciiGlyph) {
    auto [x, y, s, t, palette, brightness] =
        recomp::args<int16_t, int16_t, uint16_t, uint16_t, uint16_t, uint16_t>(rdram, ctx);
    GameAddr table = font_table(rdram, ctx);
    if (table == 0) return;
    Placement p;
    if (!place_cell(rdram, x, y, p)) return;
    // Out of frame scratch: the character is skipped.
    GameAddr copy = (GameAddr)recomp::call(rdram, ctx, allocMenuRenderScratch, 32u);
    if (copy == 0) return;
    write_brightness_palette(rdram, copy,
                             drimzel::sprites::palette_area(rdram, table) + asset_table::palette_slot_size * palette,
                             brightness);
    Entry e = read_entry(rdram, table, 0);
    append_ci4_load(rdram, e.image, e.width, e.height);
    append_palette_load(rdram, copy, false);
    append_texture_rectangle(rdram, p, s + p.s0, t + p.t0);
}

HOST_FUNC(drawMenuAsciiText) {
    auto [x0, y0, text, palette, brightness] = recomp::args<int16_t, int16_t, GameAddr, uint16_t, uint16_t>(rdram, ctx);
    int16_t x = x0, y = y0;
    for (GameAddr at = text;; at++) {
        uint8_t c = recomp::mem_bu(rdram, at);
        if (c == 0) break;
        if (c == new_line) {
            x = x0;
            y = (int16_t)(y + cell_size);
            continue;
        }
        uint32_t k = c - 0x20u;
        if (k < 64) {
            recomp::call(rdram, ctx, drawMenuAsciiGlyph, (int32_t)x, (int32_t)y, (c & 7u) * 8u, k & 0x38u,
                         (uint32_t)palette, (uint32_t)brightness);
        }
        x = (int16_t)(x + cell_size);
    }
}
