// The credits pages: 25 pages of glyph-script lines, each faded in, held,
// faded out and followed by a gap; then the end text once the last cue has
// come. The first page's end gives the ending its first cue.
#include "game/endings/credits.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"

using namespace drimzel::endings;
using drimzel::endings::actor::node_arg;
using recomp::GameAddr;
using pt = drimzel::endings::page_text;

namespace {

void queue(uint8_t* rdram, recomp_context* ctx, uint32_t draw, GameAddr node) {
    recomp::call(rdram, ctx, addRenderCallback, menu_queue, draw, node);
}

} // namespace

// Mended: the game copies a line into its 42-halfword buffer without a
// bound and looks for terminators past the page's block; here a line keeps
// its first 41 codes and the lines end with the block.
GAME_FUNC_ALTERED(0x8003B7C0, drawEndingCreditsPageText) {
    GameAddr node = node_arg(rdram, ctx);
    uint16_t page = recomp::get(rdram, node, pt::page_index);
    GameAddr layout = page_layouts + page_layout_bytes * page;
    GameAddr text = page_texts + page_text_bytes * page;
    GameAddr text_end = text + page_text_bytes;
    int16_t lines = (int16_t)recomp::mem_h(rdram, layout);
    recomp::StackFrame frame(rdram, ctx, 2 * (line_capacity + 1));
    GameAddr copy = frame.addr();
    GameAddr at = text;
    for (int16_t i = 0; i < lines && at < text_end; i++) {
        uint32_t n = 0;
        for (; at < text_end; at += 2) {
            uint16_t code = recomp::mem_hu(rdram, at);
            if (code == line_end) {
                at += 2;
                break;
            }
            if (n < line_capacity) recomp::store_h(rdram, copy + 2 * n++, code);
        }
        recomp::store_h(rdram, copy + 2 * n, line_end);
        int16_t x = (int16_t)recomp::mem_h(rdram, layout + 2 + 4u * (uint32_t)i);
        int16_t y = (int16_t)recomp::mem_h(rdram, layout + 4 + 4u * (uint32_t)i);
        // Nothing sets the line's starting colour; a script may set its own.
        const uint16_t alpha = (uint16_t)recomp::get(rdram, node, pt::page_alpha);
        recomp::call(rdram, ctx, drawMenuGlyphScript, x, y, copy, 0, alpha, 0);
    }
}

// Mended: with the effect sheet's slot empty (reported once) the end text is
// not drawn; the game read the sheet's table at game address 0.
GAME_FUNC_ALTERED(0x8003B944, drawEndingCreditsTheEndText) {
    GameAddr node = node_arg(rdram, ctx);
    GameAddr sheet = actor::slot_base(rdram, ctx, effect_sheet_slot);
    if (sheet == 0) return;
    int16_t x = recomp::get(rdram, node, pt::end_text_x), y = recomp::get(rdram, node, pt::end_text_y);
    uint16_t alpha = (uint16_t)recomp::get(rdram, node, pt::page_alpha);
    for (uint32_t k = 0; k < 2; k++)
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, (int16_t)(x + pt::end_text_sprite_spacing * k), y, sheet,
                     end_text_first_sprite + k, 32, 32, 0, alpha, 0);
}

GAME_FUNC(0x8003B9F8, updateEndingCreditsTheEndTextFadeIn) {
    GameAddr node = node_arg(rdram, ctx);
    if (!actor::phase_is(rdram, final_phase)) return;
    int16_t alpha = recomp::get(rdram, node, pt::page_alpha);
    if (alpha != pt::fully_shown)
        recomp::set(rdram, node, pt::page_alpha,
                    (int16_t)(alpha + pt::end_text_fade_step > pt::fully_shown ? pt::fully_shown
                                                                               : alpha + pt::end_text_fade_step));
    queue(rdram, ctx, vram::drawEndingCreditsTheEndText, node);
}

GAME_FUNC(0x8003BA64, updateEndingCreditsPageText) {
    GameAddr node = node_arg(rdram, ctx);
    int16_t alpha = recomp::get(rdram, node, pt::page_alpha);
    uint16_t timer = recomp::get(rdram, node, pt::page_timer);
    switch (recomp::get(rdram, node, pt::page_step)) {
    case pt::step_fade_in:
        alpha = (int16_t)(alpha + pt::page_fade_step);
        if (alpha >= pt::fully_shown) {
            alpha = pt::fully_shown;
            recomp::set(rdram, node, pt::page_step, pt::step_hold);
            recomp::set(rdram, node, pt::page_timer, 0);
        }
        recomp::set(rdram, node, pt::page_alpha, alpha);
        break;
    case pt::step_hold:
        if (++timer == pt::hold_frames) {
            timer = 0;
            recomp::set(rdram, node, pt::page_step, pt::step_fade_out);
        }
        recomp::set(rdram, node, pt::page_timer, timer);
        break;
    case pt::step_fade_out:
        alpha = (int16_t)(alpha - pt::page_fade_step);
        if (alpha <= 0) {
            alpha = 0;
            recomp::set(rdram, node, pt::page_step, pt::step_gap);
            uint16_t page = (uint16_t)(recomp::get(rdram, node, pt::page_index) + 1);
            if (page == page_count) {
                page = 0;
                recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateEndingCreditsTheEndTextFadeIn);
            }
            recomp::set(rdram, node, pt::page_index, page);
            actor::set_phase_if(rdram, 0x01, 0x00);
        }
        recomp::set(rdram, node, pt::page_alpha, alpha);
        break;
    case pt::step_gap:
        if (++timer == pt::gap_frames) {
            timer = 0;
            recomp::set(rdram, node, pt::page_step, pt::step_fade_in);
        }
        recomp::set(rdram, node, pt::page_timer, timer);
        break;
    default:
        break;
    }
    queue(rdram, ctx, vram::drawEndingCreditsPageText, node);
}

GAME_FUNC(0x8003BBBC, initEndingCreditsPageTextActor) {
    GameAddr node = node_arg(rdram, ctx);
    recomp::set(rdram, node, pt::page_step, pt::step_gap);
    recomp::set(rdram, node, pt::page_index, 0);
    recomp::set(rdram, node, pt::end_text_x, pt::end_text_start_x);
    recomp::set(rdram, node, pt::end_text_y, pt::end_text_start_y);
    recomp::set(rdram, node, pt::page_alpha, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateEndingCreditsPageText);
}
