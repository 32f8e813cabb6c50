// Glyph scripts and the glyph drawers. A glyph is drawn in a cell of 16 or
// 8 × 16 pixels whatever the size of its image, which is loaded with its own
// size and clamped at its edges.
#include "game/engine/glyph_scripts.hpp"

#include "game/engine/asset_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::glyphs;
using namespace drimzel::sprites;
using recomp::GameAddr;
namespace vds = drimzel::render::viewport_draw_state;

namespace {

// palette < 0: the entry's own slot.
void draw_glyph(uint8_t* rdram, recomp_context* ctx, int16_t x, int16_t y, uint16_t code, uint8_t half_width,
                uint16_t brightness, int32_t palette, uint16_t font_slot) {
    int32_t slot = font_slot + (half_width != 0 ? 1 : 0);
    int32_t cell_width = half_width != 0 ? half_cell_width : full_cell_width;
    // Mended: the game takes the base of whatever handle the slot holds (an
    // empty slot gave a table at game address 0) and draws whatever lies
    // behind the table for a code past its entries; an empty slot (reported
    // once by assets::slot_base) has no entries, and such a code draws
    // nothing here.
    GameAddr table = drimzel::assets::slot_base(rdram, ctx, slot);
    if (code >= entry_count(rdram, table)) return;
    Placement p;
    if (!place(rdram, recomp::get(rdram, vds::clip_center_x) + x, recomp::get(rdram, vds::clip_center_y) + y,
               cell_width, cell_height, Edge::InsideClip, p)) {
        return;
    }
    Entry e = read_entry(rdram, table, code);
    // Out of frame scratch: the glyph is skipped.
    GameAddr copy = (GameAddr)recomp::call(rdram, ctx, allocMenuRenderScratch, 32u);
    if (copy == 0) return;
    uint32_t source =
        palette < 0 ? e.palette : palette_area(rdram, table) + asset_table::palette_slot_size * (uint32_t)palette;
    write_brightness_palette(rdram, copy, source, brightness);
    append_palette_load(rdram, copy, false);
    append_ci4_load(rdram, e.image, e.width, e.height);
    append_texture_rectangle(rdram, p, p.s0, p.t0);
}

enum class Form { EntryPalette, ArgumentPalette, SwitchedPalette };

void walk_script(uint8_t* rdram, recomp_context* ctx, int16_t x0, int16_t y0, GameAddr script, uint8_t half_width,
                 uint16_t brightness, uint16_t palette, uint16_t font_slot, Form form) {
    int32_t advance = half_width != 0 ? half_cell_width : full_cell_width;
    int16_t x = x0, y = y0;
    for (GameAddr at = script;; at += 2) {
        uint16_t code = recomp::mem_hu(rdram, at);
        if (code == code_end) return;
        if (code == code_new_line) {
            x = x0;
            y = (int16_t)(y + cell_height);
        } else if (code == code_space) {
            x = (int16_t)(x + advance);
        } else if (form == Form::SwitchedPalette && code == code_palette) {
            at += 2;
            palette = recomp::mem_hu(rdram, at);
            // A switch directly before the end mark takes the end mark as a
            // palette and would leave the script without one: stop there.
            if (palette == code_end) return;
        } else {
            if (form == Form::EntryPalette) {
                recomp::call(rdram, ctx, drawMenuGlyph, (int32_t)x, (int32_t)y, (uint32_t)code, (uint32_t)half_width,
                             (uint32_t)brightness, (uint32_t)font_slot);
            } else {
                recomp::call(rdram, ctx, drawMenuColoredGlyph, (int32_t)x, (int32_t)y, (uint32_t)code,
                             (uint32_t)half_width, (uint32_t)brightness, (uint32_t)palette, (uint32_t)font_slot);
            }
            x = (int16_t)(x + advance);
        }
    }
}

} // namespace

HOST_FUNC(drawMenuGlyph) {
    auto [x, y, code, half_width, brightness, font_slot] =
        recomp::args<int16_t, int16_t, uint16_t, uint8_t, uint16_t, uint16_t>(rdram, ctx);
    draw_glyph(rdram, ctx, x, y, code, half_width, brightness, -1, font_slot);
}

HOST_FUNC(drawMenuColoredGlyph) {
    auto [x, y, code, half_width, brightness, palette, font_slot] =
        recomp::args<int16_t, int16_t, uint16_t, uint8_t, uint16_t, uint16_t, uint16_t>(rdram, ctx);
    draw_glyph(rdram, ctx, x, y, code, half_width, brightness, palette, font_slot);
}

HOST_FUNC(drawMenuGlyphScriptDefaultFont) {
    auto [x, y, script, half_width, brightness] =
        recomp::args<int16_t, int16_t, GameAddr, uint8_t, uint16_t>(rdram, ctx);
    walk_script(rdram, ctx, x, y, script, half_width, brightness, 0, default_font_slot, Form::EntryPalette);
}

HOST_FUNC(drawMenuGlyphScriptWithFontBank) {
    auto [x, y, script, half_width, brightness, font_slot] =
        recomp::args<int16_t, int16_t, GameAddr, uint8_t, uint16_t, uint16_t>(rdram, ctx);
    walk_script(rdram, ctx, x, y, script, half_width, brightness, 0, font_slot, Form::EntryPalette);
}

HOST_FUNC(drawMenuGlyphScript) {
    auto [x, y, script, half_width, brightness, palette] =
        recomp::args<int16_t, int16_t, GameAddr, uint8_t, uint16_t, uint16_t>(rdram, ctx);
    walk_script(rdram, ctx, x, y, script, half_width, brightness, palette, default_font_slot, Form::SwitchedPalette);
}

HOST_FUNC(drawMenuColoredGlyphScript) {
    auto [x, y, script, half_width, brightness, palette, font_slot] =
        recomp::args<int16_t, int16_t, GameAddr, uint8_t, uint16_t, uint16_t, uint16_t>(rdram, ctx);
    walk_script(rdram, ctx, x, y, script, half_width, brightness, palette, font_slot, Form::ArgumentPalette);
}
