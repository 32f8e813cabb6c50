// The rumble check prompt: a framed message box the race setup's save screen
// drives through a state byte, a message index and a cursor. It fades itself
// in and out, shows a message with a blinking A icon or a yes/no choice, or
// a list that tells for each player whether a Rumble Pak was found, and
// reports its state back in the same byte.
#include "game/engine/callback_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/race_setup.hpp"
#include "game/race/session.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::race_setup;
namespace rv = drimzel::menus::race_setup::vram;
using rp = drimzel::menus::race_setup::rumble_prompt;

namespace {
// A fade lasts seven frames either way. Going in, alpha runs 40, 80 and so on to 240, and the next
// step is clamped to 256; going out, six steps take 256 down to 16 and the seventh is clamped to
// 0.
constexpr int16_t fade_step = 40;
constexpr int16_t list_spread = 8; // the list box's borders lie this much further out
constexpr int32_t inactive_alpha = 96;
constexpr uint16_t label_colour = 7, label_suffix_glyph = 25;
} // namespace

// The task starts transparent and in its own `created` state, without touching the shared state
// byte. The update callback set here compares the two, so a different request already in the
// shared byte is taken up on the first update.
GAME_FUNC(0x80030EA8, initControllerPakRumbleCheckPrompt) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, rp::x, rp::start_x);
    recomp::set(rdram, task, rp::y, rp::start_y);
    recomp::set(rdram, task, rp::alpha, 0);
    recomp::set(rdram, task, rp::blink, 0);
    recomp::set(rdram, task, rp::state, rumble::created);
    recomp::set(rdram, task, rp::message, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, rv::updateControllerPakRumbleCheckPrompt);
}

GAME_FUNC(0x80030CC4, updateControllerPakRumbleCheckPrompt) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    uint8_t state = recomp::get(rdram, task, rp::state);
    // A difference means that the save screen has asked for a new state. Blink, cursor alpha and
    // message are taken afresh only then, so a new message index has no effect until the state
    // byte changes as well.
    if (state != recomp::get(rdram, rumble_prompt_state)) {
        state = recomp::get(rdram, rumble_prompt_state);
        recomp::set(rdram, task, rp::blink, 0);
        recomp::set(rdram, task, rp::cursor_alpha, 256);
        recomp::set(rdram, task, rp::message, recomp::get(rdram, rumble_prompt_message));
    }
    const uint16_t blink = recomp::get(rdram, task, rp::blink);
    switch (state) {
    case rumble::fading_in: {
        const int16_t alpha = (int16_t)(recomp::get(rdram, task, rp::alpha) + fade_step);
        if (alpha >= 256) {
            recomp::set(rdram, task, rp::alpha, 256);
            // The prompt moves on by itself once fully opaque, and the icon flag picks which of
            // the two asking states follows. Both copies of the state are written below, so the
            // next frame doesn't take this for a new request.
            state = recomp::get(rdram, rumble_prompt_icon_flag) == 1 ? rumble::ask_leave : rumble::ask_check;
        } else {
            recomp::set(rdram, task, rp::alpha, alpha);
        }
        break;
    }
    case rumble::ask_check:
    case rumble::ask_leave:
    case rumble::list:
        recomp::set(rdram, task, rp::blink, (uint16_t)((blink + 1) & 15));
        break;
    case rumble::detect:
    case rumble::checking:
        recomp::set(rdram, task, rp::blink, 0);
        break;
    case rumble::choice: {
        const int16_t c = recomp::get(rdram, task, rp::cursor_alpha);
        // The cursor pulses over 32 frames. From 256 it loses 9 a frame while blink is 0..15,
        // reaching 112, then gains 9 a frame for 16 frames and is back at 256. This closes exactly
        // because blink and cursor alpha are reset together.
        recomp::set(rdram, task, rp::cursor_alpha, (int16_t)(blink < 16 ? c - 9 : c + 9));
        recomp::set(rdram, task, rp::blink, (uint16_t)((blink + 1) & 31));
        break;
    }
    case rumble::fading_out: {
        const int16_t alpha = (int16_t)(recomp::get(rdram, task, rp::alpha) - fade_step);
        if (alpha <= 0) {
            recomp::set(rdram, task, rp::alpha, 0);
            state = rumble::gone;
        } else {
            recomp::set(rdram, task, rp::alpha, alpha);
        }
        break;
    }
    default:
        break;
    }
    recomp::set(rdram, task, rp::state, state);
    recomp::set(rdram, rumble_prompt_state, state);
    // The state is reported before the task goes, so the save screen can read `gone`. The return
    // keeps a removed task from being queued for drawing.
    if (state == rumble::gone) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    recomp::call(rdram, ctx, addRenderCallback, queue::menu_layer, rv::drawControllerPakRumbleCheckPrompt, task);
}

GAME_FUNC_ALTERED(0x800305B8, drawControllerPakRumbleCheckPrompt) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, rp::x), y = recomp::get(rdram, task, rp::y);
    const int32_t alpha = recomp::get(rdram, task, rp::alpha);
    const uint8_t state = recomp::get(rdram, task, rp::state);
    // In the list the first row rises by 8 and the button icon sinks by 8, to fit the wider box.
    const int32_t k = state == rumble::list ? list_spread : 0;
    draw_prompt_box(rdram, ctx, x, y, k, alpha);
    if (state == rumble::list) {
        const uint8_t players = recomp::get(rdram, drimzel::race::player_count);
        recomp::StackFrame label(rdram, ctx, 16);
        // Every player slot gets a row, 16 apart from y - 8. A slot beyond the player count takes
        // the absent text at alpha 96, and its Rumble Pak flag isn't looked at.
        for (uint32_t r = 0; r < max_players; r++) {
            const int32_t row_y = y - k + 16 * (int32_t)r;
            const bool active = r < players;
            const int32_t a = active ? alpha : inactive_alpha;
            const uint32_t text = !active                                          ? rumble_absent_player_text
                                  : recomp::get(rdram, rumble_pak_present[r]) == 1 ? rumble_found_text
                                                                                   : rumble_missing_text;
            // The label is written into game memory because the glyph routine takes an address
            // there. Its third halfword is the player's number, counted from 1; the five halfwords
            // fill 10 of the 16 bytes reserved.
            const uint16_t glyphs[5] = {0xFFFC, label_colour, (uint16_t)(r + 1), label_suffix_glyph, 0xFFFF};
            for (uint32_t i = 0; i < 5; i++) recomp::store_h(rdram, label.addr(2 * i), glyphs[i]);
            recomp::call(rdram, ctx, drawMenuGlyphScript, x + 16, row_y, label.addr(), 0, a, 0);
            recomp::call(rdram, ctx, drawMenuGlyphScript, x + 64, row_y, text, 0, a, 0);
        }
    } else {
        const uint32_t message = rumble_messages + prompt_text_bytes * (uint32_t)recomp::get(rdram, task, rp::message);
        recomp::call(rdram, ctx, drawMenuGlyphScript, x, y, message, 0, alpha, 0);
    }
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    // Without the sprite table the text is already drawn and just the cursor and icon are left
    // out.
    if (table == 0) return;
    if (state == rumble::choice) {
        // The cursor is read straight from the shared variable, so a move shows without a state
        // change. The chosen answer is drawn at 256 and the other at 96, with the pulsing sprite
        // over the chosen one, at y + 16 or y + 32.
        const int32_t cursor = recomp::get(rdram, rumble_prompt_cursor);
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 76, y + 16, table, 23, 32, 32, 0, cursor == 0 ? 256 : 96,
                     0);
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 76, y + 32, table, 24, 32, 32, 0, cursor == 1 ? 256 : 96,
                     0);
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 76, y + 16 + 16 * cursor, table, 18, 32, 32, 0,
                     (int32_t)recomp::get(rdram, task, rp::cursor_alpha), 0);
    }
    if (state == rumble::ask_check || state == rumble::ask_leave || state == rumble::list)
        draw_button_icon(rdram, ctx, x, y + k, recomp::get(rdram, task, rp::blink));
}
