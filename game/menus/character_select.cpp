// The character select: the flow states and its six widgets (the banner
// with the start prompt and the closing question, the four player panels,
// the roster icons, the players' cursor markers, the stats panels and the
// tokens that fly from the roster to the panels).
#include "game/menus/character_select.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"

namespace ct = drimzel::callback_tasks;

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::character_select;
namespace cv = drimzel::menus::character_select::vram;
namespace rs = drimzel::menus::race_setup;
namespace race = drimzel::race;
namespace racers = drimzel::racers;
namespace pak = drimzel::controller_pak;
using racer = drimzel::racers::race_player;

namespace {

constexpr auto character = racer::menu_choices[0]; // +5

// The clamp keeps a count above max_players from running the per-player loops past arrays such as
// cursor_slot, token_phase and the widgets' x and y.
uint32_t players(uint8_t* rdram) {
    const uint32_t n = recomp::get(rdram, race::player_count);
    return n < max_players ? n : max_players;
}
GameAddr racer_of(uint32_t p) { return racers::racer_address(p); }
bool has_confirmed(uint8_t* rdram, uint32_t p) { return recomp::get(rdram, racer_of(p), confirmed) == 1; }
// Player p's buttons are read from port p, so callers pass the player index; the two prompts pass
// 0 and listen to the first player alone.
uint32_t pressed(uint8_t* rdram, uint32_t port) { return recomp::mem_wu(rdram, pressed_word(port)); }
uint32_t held(uint8_t* rdram, uint32_t port) { return recomp::mem_wu(rdram, held_word(port)); }
// Mended: a roster entry past the character tables is refused
// (race::checked_character).
uint16_t slot_character(uint8_t* rdram, int32_t slot) {
    return race::checked_character(recomp::mem_hu(rdram, slot_characters + 2 * (uint32_t)slot),
                                   "the character select's roster");
}

// Slot 0 is open once any active player's save record has bit 0 of its
// flags byte set.
bool hidden_unlocked(uint8_t* rdram) {
    // Once a record with the bit is found the `||` stops further reads, and with no active players
    // the answer is false.
    bool any = false;
    for (uint32_t p = 0; p < players(rdram); p++)
        any = any || (recomp::get(rdram, pak::save_data(p), pak::save_record::flags) & 1) != 0;
    return any;
}

// The banner's and the markers' pulse: 256 down to 112 and back in 32 frames.
void swing_pulse(uint8_t* rdram, GameAddr task, recomp::Field<int16_t> value, recomp::Field<uint8_t> counter) {
    // Nothing clamps the value, so counter and value must start together, at 0 and 256. Sixteen
    // steps of -9 give 256 - 144 = 112, and sixteen of +9 lead back to 256 as the counter wraps. A
    // reset of one without the other would shift the whole range.
    const uint8_t c = recomp::get(rdram, task, counter);
    const int16_t v = recomp::get(rdram, task, value);
    recomp::set(rdram, task, value, (int16_t)(c < 16 ? v - 9 : v + 9));
    recomp::set(rdram, task, counter, (uint8_t)((c + 1) & 31));
}

// The drawers' sprite helpers: nothing while the slot is empty.
void sprite(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, int32_t index, int32_t alpha,
            int32_t palette = 0, int32_t scale = 32) {
    // The table address is not tested here: each drawer checks asset_slot_base for 0 before it
    // calls. The one scale argument serves both axes, and 32 is the size a landed token ends with.
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y, table, index, scale, scale, 0, alpha, palette);
}
void tile(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, int32_t index, int32_t alpha) {
    recomp::call(rdram, ctx, drawMenuSpriteTile, x, y, table, index, 0, alpha);
}

// A character's animated icon (slot 33) or, once confirmed, its still one
// (slot 31); `second` picks the animation's second frame.
void character_icon(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, uint32_t c, bool taken, bool second,
                    int32_t taken_alpha) {
    // The two animation frames lie six sprites apart: character 2 alternates between 57 and 63 in
    // one sheet, and its still icon is 67 in the other. An empty slot draws nothing.
    if (taken) {
        const GameAddr t = asset_slot_base(rdram, ctx, rs::pictures.slot);
        if (t != 0) tile(rdram, ctx, t, x, y, (int32_t)c + 65, taken_alpha);
    } else {
        const GameAddr t = asset_slot_base(rdram, ctx, rs::sprites.slot);
        if (t != 0) tile(rdram, ctx, t, x, y, (int32_t)c + (second ? 61 : 55), 256);
    }
}

// Both ways of declining the question, the "no" answer and the back button, end here. Cursor slots
// are left alone, so the players resume from the icons they had chosen. The caller runs the
// widgets afterwards, and the banner then sees the changed phase and adopts the opening of 0 set
// here.
void unconfirm_everyone(uint8_t* rdram, recomp_context* ctx) {
    for (uint32_t p = 0; p < players(rdram); p++) {
        recomp::set(rdram, racer_of(p), confirmed, 0);
        recomp::set(rdram, token_phase[p], token::none);
    }
    set_flow_state(rdram, ctx, cv::updateCharacterSelectMenu);
    recomp::set(rdram, screen_phase, phase::choosing);
    recomp::set(rdram, banner_opening, 0);
}

// Hold-to-repeat of the cursors: the press, 10 frames later, then every
// second frame; 12 after 65534.
constexpr RepeatRule cursor_repeat{11, 2, 1, 12};

// One player's frame while choosing.
void player_step(uint8_t* rdram, recomp_context* ctx, uint32_t p) {
    // An unconfirmed player moves the cursor, resolves clashes and may confirm; a confirmed one
    // can only go back. The back test comes last and reads the flag afresh, so confirm and back
    // pressed in the same frame leave the player unconfirmed, with no token launched.
    const uint32_t now = pressed(rdram, p);
    if (!has_confirmed(rdram, p)) {
        const uint32_t counter = repeat_counter[p].address();
        const int8_t lowest = recomp::get(rdram, slot0_unlocked) == 1 ? 0 : 1;
        // The starting slot is kept as the fallback for a search that runs off either end, and to
        // tell whether the cursor really moved.
        const int8_t c0 = recomp::get(rdram, cursor_slot[p]);
        int32_t c = c0;
        const uint32_t hold = held(rdram, p);
        const bool any_held = (hold & (mask::left | mask::right)) != 0;
        // Releasing both directions restarts the repeat timing, so the next hold waits out the
        // long first delay again.
        if (!any_held) recomp::store_h(rdram, counter, 0);
        const bool due = repeat_due(rdram, counter, cursor_repeat);
        const bool left = (now & mask::left) != 0 || ((hold & mask::left) != 0 && due);
        const bool right = (now & mask::right) != 0 || ((hold & mask::right) != 0 && due);
        bool leftwards = false;
        // With both directions active the two moves cancel, except on the lowest slot, where the
        // left one is refused and the right one still applies. The flag remembers the direction in
        // which the clash search must go on.
        if (left && c > lowest) {
            c--;
            leftwards = true;
        }
        if (right && c < 5) {
            c++;
            leftwards = false;
        }
        tick_repeat_counter(rdram, counter, any_held, left || right, cursor_repeat);

        // Unless slots may be shared, the cursor skips those under other players' cursors,
        // confirmed or not. From slot 2 with a rival on 3, a move right goes to 3, clashes and
        // ends on 4. With rivals on 3, 4 and 5 it runs past 5 and falls back to 2. Players are
        // stepped in index order, so in one frame a lower index claims a slot first.
        if (recomp::get(rdram, shared_slots) != 1) {
            for (int tries = 0; tries < 7; tries++) {
                // A closed slot 0 counts as a clash too, which pushes a cursor that began there on
                // to slot 1.
                int conflicts = (c == 0 && recomp::get(rdram, slot0_unlocked) == 0) ? 1 : 0;
                for (uint32_t q = 0; q < players(rdram); q++)
                    if (q != p && recomp::get(rdram, cursor_slot[q]) == c) conflicts++;
                if (conflicts == 0) break;
                c += leftwards ? -1 : 1;
                if (c < lowest || c > 5) c = c0;
            }
        }
        // Comparing with the starting slot keeps a blocked or cancelled move silent.
        if (c != c0) play_sound(rdram, ctx, sound::cursor_move);
        recomp::set(rdram, cursor_slot[p], (int8_t)c);
        // The racer's character follows the cursor every frame, not just on confirming, because
        // the stats panels and the markers read it from the racer.
        recomp::set(rdram, racer_of(p), character, (uint8_t)slot_character(rdram, c));
        if ((now & mask::confirm) != 0 && !has_confirmed(rdram, p)) {
            // The sound table is indexed by roster slot, not by character, and holds halfwords.
            play_sound(rdram, ctx, (int16_t)recomp::mem_hu(rdram, slot_sounds + 2 * (uint32_t)c));
            recomp::set(rdram, racer_of(p), confirmed, 1);
            // This phase is the request to the token widget: its next update launches the token
            // and moves the phase on to flying.
            recomp::set(rdram, token_phase[p], token::confirmed);
        }
    }
    // Setting the token phase to none also drops a token in flight or already landed, since the
    // token widget adopts the shared phase before it steps.
    if ((now & mask::back) != 0 && has_confirmed(rdram, p)) {
        recomp::set(rdram, racer_of(p), confirmed, 0);
        recomp::set(rdram, token_phase[p], token::none);
    }
}

} // namespace

// ---- The flow ----

GAME_FUNC_ALTERED(0x80004960, initCharacterSelectMenu) {
    // Both conditions matter: arriving by the hand-over path but with the back flag at 1 still
    // takes the full set-up below.
    const bool handed_over = recomp::get(rdram, character_select_path) != 0 && recomp::get(rdram, back_flag) != 1;
    if (handed_over) {
        // The race setup screens' task, widgets and assets go on.
        set_flow_local(rdram, fade_local, 1);
        // The fade starts at 1 and not at 0 because the update function raises the start prompt
        // only in a frame where step_fade_in still reports a step and the fade has reached 0.
        recomp::set(rdram, menu_fade_alpha, 1);
        for (uint32_t p = 0; p < players(rdram); p++) {
            // Each player gets a different default: player 0 has character 0 on slot 1, player 3
            // has character 3 on slot 4. Slot 0 is avoided because it may be closed.
            recomp::set(rdram, racer_of(p), character, (uint8_t)p);
            recomp::set(rdram, cursor_slot[p], (int8_t)(p + 1));
        }
    } else {
        // On this path nothing is carried over, so the music bank, viewport, fade, assets and
        // scheduler are all set up here. The scheduler must be initialised before the widget tasks
        // are created below.
        recomp::call(rdram, ctx, requestMusicSequenceBank, 1);
        recomp::call(rdram, ctx, resetAllViewports);
        recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240,
                     recomp::mem_wu(rdram, viewport_word));
        recomp::set(rdram, render_skip_frames, 0);
        recomp::set(rdram, confirm_counter, 0);
        recomp::set(rdram, back_flag, 0);
        set_flow_local(rdram, fade_local, fade_covered);
        set_flow_local(rdram, unused_local, 0);
        recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
        for (const main_menu::AssetRange& a :
             {rs::sprites, rs::pictures, rs::wide_font, rs::narrow_font, rs::panel_sprites})
            load_compressed(rdram, ctx, a);
        recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
        // The cursor goes to the first slot that holds the racer's current character. If none
        // does, cursor_slot keeps the value it had.
        for (uint32_t p = 0; p < players(rdram); p++) {
            const uint8_t c = recomp::get(rdram, racer_of(p), character);
            for (int32_t s = 0; s < (int32_t)roster_slots; s++) {
                if (slot_character(rdram, s) == c) {
                    recomp::set(rdram, cursor_slot[p], (int8_t)s);
                    break;
                }
            }
        }
    }
    auto create = [&](uint32_t entry, int32_t priority) {
        return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
    };
    // The stored addresses let widgets reach into each other: the panel frames start the roster
    // through roster_task, the stats panels read markers_task and frames_task, and the tokens read
    // and move the panels through frames_task.
    recomp::set(rdram, banner_task, create(cv::initCharacterSelectConfirmationBanner, widget_priority));
    recomp::set(rdram, tokens_task, create(cv::initCharacterSelectSelectedCharacterTokens, widget_priority));
    recomp::set(rdram, markers_task, create(cv::initCharacterSelectPlayerCursorMarkers, widget_priority));
    recomp::set(rdram, roster_task, create(cv::initCharacterSelectRosterIcons, widget_priority));
    create(cv::initCharacterSelectPlayerStatsPanels, widget_priority);
    recomp::set(rdram, frames_task, create(cv::initCharacterSelectPlayerPanelFrames, widget_priority - 1));
    set_flow_state(rdram, ctx, cv::updateCharacterSelectMenu);
    for (uint32_t p = 0; p < players(rdram); p++) {
        recomp::set(rdram, repeat_counter[p], 0);
        recomp::set(rdram, racer_of(p), confirmed, 0);
    }
    // These two loops clear whole byte ranges, end address included, rather than named fields. A
    // variable moved into or out of a range changes what is reset on entry. They run before
    // updateCallbackTasks below, so that pass starts from the cleared values.
    for (uint32_t a = screen_phase.address(); a <= 0x8010AE56u; a++) recomp::store_b(rdram, a, 0);
    for (uint32_t a = banner_opening.address(); a <= 0x8010AE63u; a++) recomp::store_b(rdram, a, 0);
    // Reduced to exactly 0 or 1, because player_step compares it with 1.
    recomp::set(rdram, shared_slots, (uint8_t)(recomp::get(rdram, secret_code_flag) != 0 ? 1 : 0));
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Runs the screen from the fade-in to the question. After the fade the prompt opens; the first
// player's confirm sets accepted; the banner widget turns that into choosing and starts the
// panels; player input is taken once the roster has arrived. When every token has landed, control
// passes to updateCharacterSelectConfirmationMenu. The widgets run each frame, after the flow's
// own changes.
GAME_FUNC_ALTERED(0x80004CC8, updateCharacterSelectMenu) {
    if (step_fade_in(rdram, ctx, fade_local, fade_step)) {
        if (flow_local(rdram, fade_local) == 0) recomp::set(rdram, screen_phase, phase::start_banner);
        recomp::call(rdram, ctx, updateCallbackTasks);
        return;
    }
    // The press counts only while the prompt is fully open, so one made during its opening is
    // ignored.
    if (recomp::get(rdram, screen_phase) == phase::start_banner && recomp::get(rdram, banner_opening) == fully_open &&
        (pressed(rdram, 0) & mask::confirm) != 0) {
        recomp::set(rdram, screen_phase, phase::accepted);
        play_sound(rdram, ctx, sound::accepted);
        // The save screen's badges, still running after a hand-over, go.
        for (uint32_t p = 0; p < players(rdram); p++) {
            const int16_t code = recomp::get(rdram, pak_status[p]);
            if (code == rs::status::record_confirmed || code == rs::status::fresh_confirmed)
                recomp::set(rdram, pak_status[p], rs::status::confirmed_end);
        }
    }
    // Read again, because the block above may just have changed it to accepted, a phase in which
    // no player input is taken.
    const uint8_t ph = recomp::get(rdram, screen_phase);
    if ((ph == phase::choosing || ph == phase::question) && recomp::get(rdram, roster_arrived) == 1) {
        const uint32_t n = players(rdram);
        // All players are stepped before the sum is taken, so someone backing out in this very
        // frame still holds the question off.
        for (uint32_t p = 0; p < n; p++) player_step(rdram, ctx, p);
        uint32_t sum = 0;
        for (uint32_t p = 0; p < n; p++) sum += recomp::get(rdram, token_phase[p]);
        // Comparing the sum with arrived times the count means "each token has landed" only while
        // no token phase has a higher value than arrived. The test for n also keeps n - 1 from
        // wrapping when there are no players.
        if (n != 0 && has_confirmed(rdram, n - 1) && sum == token::arrived * n) {
            recomp::set(rdram, screen_phase, phase::question);
            // The question starts on "yes", with its pulse back at counter 0 and full strength.
            // The banner copies the pulse values when it notices the new phase, so they have to be
            // in place before the widgets run.
            recomp::set(rdram, choice, 0);
            recomp::set(rdram, pulse_counter_start, 0);
            recomp::set(rdram, pulse_start, fully_open);
            set_flow_state(rdram, ctx, cv::updateCharacterSelectConfirmationMenu);
        }
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Handles the question, for the first player only. Input waits until the banner is fully open, but
// the widgets run in every frame, since it is the banner's own update that opens it.
GAME_FUNC(0x80005290, updateCharacterSelectConfirmationMenu) {
    if (recomp::get(rdram, banner_opening) == fully_open) {
        const uint32_t now = pressed(rdram, 0);
        const uint8_t before = recomp::get(rdram, choice);
        // Up selects 0 and down 1. With both pressed the later write wins and gives 1. The choice
        // is settled before confirm is tested, so a direction and confirm in the same frame answer
        // with the new choice.
        if ((now & mask::up) != 0) recomp::set(rdram, choice, 0);
        if ((now & mask::down) != 0) recomp::set(rdram, choice, 1);
        if (recomp::get(rdram, choice) != before) play_sound(rdram, ctx, sound::cursor_move);
        if ((now & mask::confirm) != 0) {
            play_sound(rdram, ctx, sound::answered);
            if (recomp::get(rdram, choice) == 0) {
                set_flow_state(rdram, ctx, cv::fadeOutCharacterSelectMenu);
                // The panel frames copy the two exit extents only in the frame where they see
                // panel_phase change, so all three must be written before the widgets next run.
                recomp::set(rdram, exit_horizontal, exit_path_x);
                recomp::set(rdram, exit_vertical, exit_path_y);
                recomp::set(rdram, panel_phase, panels::flying_out);
            } else {
                unconfirm_everyone(rdram, ctx);
            }
        } else if ((now & mask::back) != 0) {
            play_sound(rdram, ctx, sound::answered);
            unconfirm_everyone(rdram, ctx);
        }
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Runs each frame until the screen is covered and the exit is complete. The widgets keep updating
// during the fade, which is what lets the panels fly out, but they are skipped in the step where
// step_fade_out returns true.
GAME_FUNC(0x80005468, fadeOutCharacterSelectMenu) {
    if (flow_local(rdram, fade_local) < fade_covered) {
        if (!step_fade_out(rdram, ctx, fade_local, fade_step)) recomp::call(rdram, ctx, updateCallbackTasks);
        return;
    }
    // While finish_exit returns false the state stays as it is and asks again next frame.
    if (!finish_exit(rdram, ctx)) return;
    // The banner left 99 here as a signal, so it is cleared before the router group resumes.
    recomp::set(rdram, menu_cursor, 0u);
    recomp::call(rdram, ctx, resumeGameTask, race::group::router);
    recomp::call(rdram, ctx, removeGameTask, race::group::sub_flow);
}

// ---- The banner: the start prompt, then the question ----

GAME_FUNC(0x800179D4, initCharacterSelectConfirmationBanner) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, banner::x, banner::start_x);
    recomp::set(rdram, task, banner::y, banner::start_y);
    recomp::set(rdram, task, banner::opening, 0);
    recomp::set(rdram, task, banner::pulse, fully_open);
    recomp::set(rdram, task, banner::phase, phase::fading_in);
    recomp::set(rdram, task, banner::blink, 0);
    recomp::set(rdram, task, banner::choice, 0);
    recomp::set(rdram, task, banner::pulse_counter, 0);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectConfirmationBanner);
}

// Keeps a private copy of phase and opening, in step with the shared bytes both ways. A phase set
// by the flow is adopted first, then the widget advances its copy, then the result is written
// back. This is how the widget itself can turn accepted into choosing without the flow taking
// part.
GAME_FUNC(0x800177F8, updateCharacterSelectConfirmationBanner) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The shared opening and pulse values are taken over only when the phase differs; in other
    // frames the widget's own progress stands.
    if (recomp::get(rdram, screen_phase) != recomp::get(rdram, task, banner::phase)) {
        recomp::set(rdram, task, banner::phase, recomp::get(rdram, screen_phase));
        recomp::set(rdram, task, banner::opening, recomp::get(rdram, banner_opening));
        recomp::set(rdram, task, banner::pulse_counter, recomp::get(rdram, pulse_counter_start));
        recomp::set(rdram, task, banner::pulse, recomp::get(rdram, pulse_start));
    }
    if (recomp::get(rdram, choice) != recomp::get(rdram, task, banner::choice))
        recomp::set(rdram, task, banner::choice, recomp::get(rdram, choice));
    const uint8_t ph = recomp::get(rdram, task, banner::phase);
    const int16_t opening = recomp::get(rdram, task, banner::opening);
    // The opening moves 48 a frame and is clamped at both ends: 0, 48, 96, 144, 192, 240, 256
    // takes six frames. The phase branches further down run only when it was already fully open at
    // the start of the frame.
    if (opening != fully_open) {
        if (ph == phase::start_banner || ph == phase::question) {
            recomp::set(rdram, task, banner::opening, (int16_t)(opening + 48 > fully_open ? fully_open : opening + 48));
        } else if (ph == phase::accepted || ph == phase::choosing) {
            recomp::set(rdram, task, banner::opening, (int16_t)(opening - 48 < 0 ? 0 : opening - 48));
        }
    } else if (ph == phase::start_banner) {
        recomp::set(rdram, task, banner::blink, (uint8_t)((recomp::get(rdram, task, banner::blink) + 1) & 15));
    } else if (ph == phase::accepted) {
        // Stepping to 256 - 37 = 219 leaves the fully open value, so later frames take the closing
        // branch: 171, 123, 75, 27, 0. The drawer skips the choosing phase, so the banner
        // disappears at once while the counter runs down for the next opening.
        recomp::set(rdram, task, banner::opening, (int16_t)(fully_open - 37));
        recomp::set(rdram, task, banner::phase, phase::choosing);
        recomp::set(rdram, panel_phase, panels::sliding);
        // After a hand-over the save screen's panel frame takes this as
        // its signal to go.
        recomp::set(rdram, menu_cursor, 99u);
    } else if (ph == phase::question) {
        swing_pulse(rdram, task, banner::pulse, banner::pulse_counter);
    }
    // Without this write-back the next frame would find the old phase in the shared byte and undo
    // the widget's own change.
    recomp::set(rdram, screen_phase, recomp::get(rdram, task, banner::phase));
    recomp::set(rdram, banner_opening, recomp::get(rdram, task, banner::opening));
    queue_draw(rdram, ctx, queue::menu_layer, cv::drawCharacterSelectConfirmationBanner, task);
}

// Draws the box and its text at the current opening, then either the answers with their pointer or
// the button icon of the start prompt.
GAME_FUNC(0x800171F0, drawCharacterSelectConfirmationBanner) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint8_t ph = recomp::get(rdram, task, banner::phase);
    if (ph == phase::choosing) return;
    const int32_t x = recomp::get(rdram, task, banner::x), y = recomp::get(rdram, task, banner::y);
    const int32_t opening = recomp::get(rdram, task, banner::opening);
    rs::draw_prompt_box(rdram, ctx, x, y, 0, opening);
    // The text choice depends on the order of the phase values: those before choosing show the
    // prompt, and the question must stay above it.
    recomp::call(rdram, ctx, drawMenuGlyphScript, x, y, ph < phase::choosing ? start_prompt_text : question_text, 0,
                 opening, 0);
    if (ph == phase::question) {
        const GameAddr table = asset_slot_base(rdram, ctx, rs::sprites.slot);
        if (table == 0) return;
        const bool yes = recomp::get(rdram, task, banner::choice) == 0;
        // While the banner opens, both answers fade in with it, up to 256 for the chosen one and
        // 96 for the other. The second limit is 96 because the question opens on "yes": at 48 both
        // show 48, at 144 "yes" shows 144 and "no" stays at 96. The choice cannot change before
        // the banner is fully open.
        const int32_t yes_alpha = opening < fully_open ? opening : (yes ? 256 : 96);
        const int32_t no_alpha = opening < 96 ? opening : (yes ? 96 : 256);
        const int32_t pointer_alpha = opening < fully_open ? opening : recomp::get(rdram, task, banner::pulse);
        sprite(rdram, ctx, table, x + 76, y + 16, 23, yes_alpha);
        sprite(rdram, ctx, table, x + 76, y + 32, 24, no_alpha);
        // The pointer sits on the row of the choice, y + 16 for "yes" and y + 32 for "no", and
        // pulses once the banner is open.
        sprite(rdram, ctx, table, x + 76, y + 16 + 16 * recomp::get(rdram, task, banner::choice), 18, pointer_alpha);
    } else if (ph == phase::start_banner) {
        rs::draw_button_icon(rdram, ctx, x, y, recomp::get(rdram, task, banner::blink));
    }
}

// ---- The four player panels ----

GAME_FUNC(0x80017D08, initCharacterSelectPlayerPanelFrames) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t i = 0; i < max_players; i++) {
        recomp::set(rdram, task, panel_frames::x[i], panel_frames::start_x[i]);
        recomp::set(rdram, task, panel_frames::y[i], panel_frames::start_y[i]);
    }
    recomp::set(rdram, task, panel_frames::exit_x, exit_path_x);
    recomp::set(rdram, task, panel_frames::exit_y, exit_path_y);
    recomp::set(rdram, task, panel_frames::accumulator, 0);
    recomp::set(rdram, task, panel_frames::phase, panels::closed);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectPlayerPanelFrames);
}

// Moves the panels in and mirrors the phase with the shared byte in the same way as the banner.
// The flight out is not done here: the token widget changes these coordinates directly.
GAME_FUNC(0x80017C34, updateCharacterSelectPlayerPanelFrames) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, panel_phase) != recomp::get(rdram, task, panel_frames::phase)) {
        recomp::set(rdram, task, panel_frames::phase, recomp::get(rdram, panel_phase));
        recomp::set(rdram, task, panel_frames::exit_x, recomp::get(rdram, exit_horizontal));
        recomp::set(rdram, task, panel_frames::exit_y, recomp::get(rdram, exit_vertical));
    }
    if (recomp::get(rdram, task, panel_frames::phase) == panels::sliding) {
        int16_t y = 0;
        // Only panels 1 and 3 slide down; 0 and 2 stay at their start. The end test sees the y of
        // panel 3 alone, so the pair must start level. The y is not clamped, so the start, the
        // step and lower_y have to fit together.
        for (uint32_t i : {1u, 3u}) {
            y = (int16_t)(recomp::get(rdram, task, panel_frames::y[i]) + panel_frames::slide_step);
            recomp::set(rdram, task, panel_frames::y[i], y);
        }
        if (y >= panel_frames::lower_y) {
            recomp::set(rdram, task, panel_frames::phase, panels::open);
            const GameAddr roster = recomp::get(rdram, roster_task);
            // The roster has no shared start flag: its phase is written straight into its task,
            // and it stays hidden and still until then.
            if (roster != 0) recomp::set(rdram, roster, roster_icons::phase, 1);
        }
    }
    recomp::set(rdram, panel_phase, recomp::get(rdram, task, panel_frames::phase));
    queue_draw(rdram, ctx, queue::menu_layer, cv::drawCharacterSelectPlayerPanelFrames, task);
}

// Draws all four panels, whatever the player count. Each is three sprites placed 64 pixels apart
// with the palette i + 1; those without a player are dimmed to 80 and get a covering picture.
GAME_FUNC(0x80017A10, drawCharacterSelectPlayerPanelFrames) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, rs::sprites.slot);
    const GameAddr pictures = asset_slot_base(rdram, ctx, rs::pictures.slot);
    if (table == 0 || pictures == 0) return;
    for (uint32_t i = 0; i < max_players; i++) {
        const int32_t x = recomp::get(rdram, task, panel_frames::x[i]);
        const int32_t y = recomp::get(rdram, task, panel_frames::y[i]);
        const bool active = i < players(rdram);
        const int32_t a = active ? 256 : 80;
        sprite(rdram, ctx, table, x, y, 35, a, (int32_t)i + 1);
        sprite(rdram, ctx, table, x + 64, y, 36, a, (int32_t)i + 1);
        sprite(rdram, ctx, table, x + 128, y, 12, a, (int32_t)i + 1);
        race::hud::NumberText text(rdram, ctx);
        text.format(panel_number_format, i + 1);
        recomp::call(rdram, ctx, drawMenuAsciiText, x + 50, y + 2, text.addr(), 0, a);
        if (!active) sprite(rdram, ctx, pictures, x + 2, y + 20, 144, 240);
    }
}

// ---- The roster ----

GAME_FUNC(0x80018060, initCharacterSelectRosterIcons) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool unlocked = hidden_unlocked(rdram);
    // The same answer is kept twice: the shared byte limits the cursors in player_step, and the
    // copy in the task tells the drawer whether to show the extra icon.
    recomp::set(rdram, slot0_unlocked, (uint8_t)(unlocked ? 1 : 0));
    recomp::set(rdram, task, roster_icons::unlocked, (uint8_t)(unlocked ? 1 : 0));
    recomp::set(rdram, task, roster_icons::x, roster_icons::start_x);
    recomp::set(rdram, task, roster_icons::y, roster_icons::start_y);
    // The open slot is drawn 32 pixels left of the row's x, so the row comes to rest at a
    // different place when it is shown.
    recomp::set(rdram, task, roster_icons::target_x, unlocked ? roster_icons::unlocked_x : roster_icons::locked_x);
    recomp::set(rdram, task, roster_icons::phase, 0);
    recomp::set(rdram, task, roster_icons::counter, 0);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectRosterIcons);
}

// Phase 0 waits for the panels, 1 slides the row in from the right and 2 is at rest. The phase is
// read once at the top, so the shared arrival flag goes up one frame after the row reaches its
// target, and that flag opens the way for player input and the markers.
GAME_FUNC(0x80017F94, updateCharacterSelectRosterIcons) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint8_t ph = recomp::get(rdram, task, roster_icons::phase);
    if (ph == 1) {
        const int16_t target = recomp::get(rdram, task, roster_icons::target_x);
        const int16_t x = (int16_t)(recomp::get(rdram, task, roster_icons::x) - roster_icons::step);
        // Clamping to the target keeps the resting place exact even when the last step would
        // overshoot.
        recomp::set(rdram, task, roster_icons::x, x <= target ? target : x);
        if (x <= target) recomp::set(rdram, task, roster_icons::phase, 2);
    } else if (ph == 2) {
        recomp::set(rdram, roster_arrived, 1);
    }
    if (ph == 1 || ph == 2)
        recomp::set(rdram, task, roster_icons::counter,
                    (uint8_t)((recomp::get(rdram, task, roster_icons::counter) + 1) % 20));
    queue_draw(rdram, ctx, queue::menu_layer, cv::drawCharacterSelectRosterIcons, task);
}

// Draws by character rather than by slot: character c stands at x + 32 * c, and the hidden one at
// x - 32 when open. The counter runs 0 to 19, which gives each animation frame ten game frames.
GAME_FUNC(0x80017D6C, drawCharacterSelectRosterIcons) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, task, roster_icons::phase) == 0) return;
    const int32_t x = recomp::get(rdram, task, roster_icons::x), y = recomp::get(rdram, task, roster_icons::y);
    const bool second = recomp::get(rdram, task, roster_icons::counter) >= 10;
    // An icon turns still and dim as soon as any player has confirmed that character; a cursor
    // merely resting on it changes nothing.
    auto taken = [&](uint32_t c) {
        for (uint32_t p = 0; p < players(rdram); p++)
            if (recomp::get(rdram, racer_of(p), character) == c && has_confirmed(rdram, p)) return true;
        return false;
    };
    for (uint32_t c = 0; c < hidden_character; c++)
        character_icon(rdram, ctx, x + 32 * (int32_t)c, y, c, taken(c), second, 96);
    if (recomp::get(rdram, task, roster_icons::unlocked) != 0)
        character_icon(rdram, ctx, x - 32, y, hidden_character, taken(hidden_character), second, 96);
}

// ---- The players' cursor markers ----

// Mended: the game places the markers for an open slot 0 only when the
// flags byte is exactly 1, while the roster opens it on bit 0; with another
// flag bit set the markers stood 16 pixels left of the icons.
GAME_FUNC_ALTERED(0x800183DC, initCharacterSelectPlayerCursorMarkers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The unlock test must be the same one the roster uses, or the markers would not line up with
    // the icons.
    const int16_t base = hidden_unlocked(rdram) ? cursor_markers::unlocked_base : cursor_markers::locked_base;
    recomp::set(rdram, task, cursor_markers::base_x, base);
    recomp::set(rdram, task, cursor_markers::y, cursor_markers::row_y);
    for (uint32_t p = 0; p < max_players; p++)
        recomp::set(rdram, task, cursor_markers::x[p], (int16_t)(32 * recomp::get(rdram, cursor_slot[p]) + base));
    recomp::set(rdram, task, cursor_markers::pulse, fully_open);
    recomp::set(rdram, task, cursor_markers::phase, 0);
    recomp::set(rdram, task, cursor_markers::pulse_counter, 0);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectPlayerCursorMarkers);
}

// Waits for the roster's arrival flag, then places each marker from its player's slot every frame,
// so a marker jumps to the new icon without sliding. With base b, slot 3 gives b + 96. One pulse
// is shared by all the markers.
GAME_FUNC(0x800182A4, updateCharacterSelectPlayerCursorMarkers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, roster_arrived) != recomp::get(rdram, task, cursor_markers::phase))
        recomp::set(rdram, task, cursor_markers::phase, recomp::get(rdram, roster_arrived));
    if (recomp::get(rdram, task, cursor_markers::phase) != 0) {
        const int16_t base = recomp::get(rdram, task, cursor_markers::base_x);
        for (uint32_t p = 0; p < players(rdram); p++) {
            const bool hidden = recomp::get(rdram, racer_of(p), character) == hidden_character;
            recomp::set(rdram, task, cursor_markers::x[p],
                        (int16_t)(hidden ? base : 32 * recomp::get(rdram, cursor_slot[p]) + base));
        }
        swing_pulse(rdram, task, cursor_markers::pulse, cursor_markers::pulse_counter);
    }
    recomp::set(rdram, roster_arrived, recomp::get(rdram, task, cursor_markers::phase));
    queue_draw(rdram, ctx, queue::menu_layer, cv::drawCharacterSelectPlayerCursorMarkers, task);
}

// Draws nothing until the roster has arrived. Markers on a shared slot use other sprites, picked
// by which players share it.
GAME_FUNC(0x80018134, drawCharacterSelectPlayerCursorMarkers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, task, cursor_markers::phase) == 0) return;
    const GameAddr table = asset_slot_base(rdram, ctx, rs::sprites.slot);
    if (table == 0) return;
    const uint32_t n = players(rdram);
    for (uint32_t p = 0; p < n; p++) {
        // Bit 0 is set when another player with an even index is on the same slot, bit 1 for an
        // odd one. The table has four halfwords per player: player 0 sharing with player 2 gives v
        // = 1 and offset 2, and player 2 sharing with players 0 and 1 gives v = 3 and offset 16 +
        // 6 = 22.
        uint32_t v = 0;
        for (uint32_t q = 0; q < n; q++)
            if (q != p && recomp::get(rdram, cursor_slot[q]) == recomp::get(rdram, cursor_slot[p]))
                v |= (q & 1) ? 2 : 1;
        // A confirmed player's marker stops pulsing and stays at full strength.
        const int32_t a = has_confirmed(rdram, p) ? 256 : recomp::get(rdram, task, cursor_markers::pulse);
        sprite(rdram, ctx, table, recomp::get(rdram, task, cursor_markers::x[p]), cursor_markers::row_y,
               recomp::mem_hu(rdram, marker_sprites + 8 * p + 2 * v), a);
    }
}

// ---- The stats panels ----

GAME_FUNC(0x80018B6C, initCharacterSelectPlayerStatsPanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t i = 0; i < max_players; i++) recomp::set(rdram, task, stats_panels::counter[i], 0);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectPlayerStatsPanels);
}

// Copies the panel positions every frame, so the contents stay attached while the panels slide in
// or fly out. The icon counter stops while the player is confirmed, when the still icon is shown
// instead.
GAME_FUNC(0x80018AA0, updateCharacterSelectPlayerStatsPanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr frames = recomp::get(rdram, frames_task);
    for (uint32_t i = 0; i < max_players; i++) {
        if (frames != 0) {
            recomp::set(rdram, task, stats_panels::x[i], recomp::get(rdram, frames, panel_frames::x[i]));
            recomp::set(rdram, task, stats_panels::y[i], recomp::get(rdram, frames, panel_frames::y[i]));
        }
        if (!has_confirmed(rdram, i))
            recomp::set(rdram, task, stats_panels::counter[i],
                        (uint8_t)((recomp::get(rdram, task, stats_panels::counter[i]) + 1) % 20));
    }
    queue_draw(rdram, ctx, queue::menu_layer, cv::drawCharacterSelectPlayerStatsPanels, task);
}

// Waits for the markers' phase, and so for the roster's arrival. Everything shown follows the
// racer's current character and changes as the cursor moves, before any confirmation.
GAME_FUNC(0x800184C8, drawCharacterSelectPlayerStatsPanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr markers = recomp::get(rdram, markers_task);
    if (markers == 0 || recomp::get(rdram, markers, cursor_markers::phase) == 0) return;
    const GameAddr table = asset_slot_base(rdram, ctx, rs::sprites.slot);
    const GameAddr pictures = asset_slot_base(rdram, ctx, rs::pictures.slot);
    if (table == 0 || pictures == 0) return;
    for (uint32_t p = 0; p < players(rdram); p++) {
        const uint32_t c = recomp::get(rdram, racer_of(p), character);
        const int32_t x = recomp::get(rdram, task, stats_panels::x[p]),
                      y = recomp::get(rdram, task, stats_panels::y[p]);
        character_icon(rdram, ctx, x + 6, y + 13, c, has_confirmed(rdram, p),
                       recomp::get(rdram, task, stats_panels::counter[p]) > 10, 256);
        sprite(rdram, ctx, pictures, x + 2, y + 40, (int32_t)c + 145, 256);
        race::hud::NumberText text(rdram, ctx);
        // The hidden character shows three question marks in place of its number.
        if (c == hidden_character) {
            for (uint32_t k = 0; k < 3; k++) text.put(k, '?');
        } else {
            text.format(character_number_format, (int32_t)recomp::mem_hu(rdram, character_numbers + 2 * c));
        }
        recomp::call(rdram, ctx, drawMenuAsciiText, x + 112, y + 13, text.addr(), 0, 256);
        for (uint32_t k = 0; k < 3; k++) {
            // Each character has three stat bytes, one per row, with rows 12 pixels apart. Every
            // two points draw sprite 37 and an odd point adds one sprite 38: a value of 5 puts 37
            // at x + 93 and x + 105, then 38 at x + 117.
            const uint32_t v = recomp::mem_bu(rdram, character_stats + 3 * c + k);
            const int32_t row = y + 22 + 12 * (int32_t)k;
            int32_t px = x + 93;
            for (uint32_t j = 0; j < v / 2; j++, px += 12) sprite(rdram, ctx, table, px, row, 37, 256);
            if ((v & 1) != 0) sprite(rdram, ctx, table, px, row, 38, 256);
        }
    }
}

// ---- The tokens, and the panels' way out ----

GAME_FUNC(0x800191A0, initCharacterSelectSelectedCharacterTokens) {
    // The fields need no preparation here: update takes the phase from the shared bytes, and
    // launch_token fills in the rest before a flight.
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectSelectedCharacterTokens);
}

namespace {

using tk = drimzel::menus::character_select::tokens;

// Prepares a straight flight from the character's place in the row to the player's panel, stepped
// in whole pixels with an error term. The longer axis moves on every step and the shorter one when
// the error allows. The launch frame only stores the values; the first movement comes in the next
// frame.
void launch_token(uint8_t* rdram, GameAddr task, GameAddr frames, uint32_t p) {
    const uint32_t c = recomp::get(rdram, racer_of(p), character);
    // The start is worked out from the character, not read from the roster task: character 0
    // starts at -64, 2 at 0 and the hidden one at -112.
    const int32_t sx = c < hidden_character ? 32 * (int32_t)c - 64 : -112;
    const int32_t tx = recomp::get(rdram, frames, panel_frames::x[p]) + tk::target_dx;
    const int32_t ty = recomp::get(rdram, frames, panel_frames::y[p]) + tk::target_dy;
    int32_t dx = tx - sx, step = 1;
    if (dx < 0) {
        dx = -dx;
        step = -1;
    }
    // Only the size of the vertical distance is kept. The direction comes from the player's parity
    // in fly_token, so even players' targets must lie above start_y and odd players' below it.
    const int32_t dy = ty - tk::start_y < 0 ? tk::start_y - ty : ty - tk::start_y;
    const bool major_y = dy > dx;
    const int32_t major = major_y ? dy : dx;
    recomp::set(rdram, task, tk::x[p], (int16_t)sx);
    recomp::set(rdram, task, tk::y[p], tk::start_y);
    recomp::set(rdram, task, tk::dx[p], (int16_t)dx);
    recomp::set(rdram, task, tk::dy[p], (int16_t)dy);
    recomp::set(rdram, task, tk::x_step[p], (int16_t)step);
    recomp::set(rdram, task, tk::major_y[p], (uint8_t)(major_y ? 1 : 0));
    // A quarter of the longer distance is covered per frame: 128 pixels take four frames of 32
    // steps, while 130 need a fifth frame for the last two.
    recomp::set(rdram, task, tk::steps_per_frame[p], (int16_t)(major / 4));
    // The token grows by 1 each time this many steps pass. A flight of 128 gives a period of 4 and
    // so 32 increases, enough to go from 1 to the cap of 32.
    recomp::set(rdram, task, tk::period[p], (uint8_t)(major / 32));
    recomp::set(rdram, task, tk::error[p], 0);
    recomp::set(rdram, task, tk::steps[p], 0);
    recomp::set(rdram, task, tk::scale[p], 1);
    recomp::set(rdram, task, tk::phase[p], token::flying);
}

// Runs one frame of the flight set up by launch_token. The target is recomputed from the panel, so
// the panel must not move during a flight or the exact match at the end would fail.
void fly_token(uint8_t* rdram, GameAddr task, GameAddr frames, uint32_t p) {
    const int32_t tx = recomp::get(rdram, frames, panel_frames::x[p]) + tk::target_dx;
    const int32_t ty = recomp::get(rdram, frames, panel_frames::y[p]) + tk::target_dy;
    const bool major_y = recomp::get(rdram, task, tk::major_y[p]) != 0;
    const int32_t dx = recomp::get(rdram, task, tk::dx[p]), dy = recomp::get(rdram, task, tk::dy[p]);
    const int32_t major = major_y ? dy : dx, minor = major_y ? dx : dy;
    const int16_t x_step = recomp::get(rdram, task, tk::x_step[p]);
    const int16_t y_step = (p & 1) != 0 ? 1 : -1;
    const int32_t period = recomp::get(rdram, task, tk::period[p]);
    for (int32_t s = 0; s < recomp::get(rdram, task, tk::steps_per_frame[p]); s++) {
        auto move_x = [&] {
            recomp::set(rdram, task, tk::x[p], (int16_t)(recomp::get(rdram, task, tk::x[p]) + x_step));
        };
        auto move_y = [&] {
            recomp::set(rdram, task, tk::y[p], (int16_t)(recomp::get(rdram, task, tk::y[p]) + y_step));
        };
        if (major_y) move_y();
        else move_x();
        // With distances 5 and 3 the error goes 3, 6 to 1, 4, 7 to 2, 5 to 0, which makes three
        // short-axis moves in five steps. Both axes therefore finish on the same step with the
        // error back at 0. One subtraction is enough because the shorter distance never exceeds
        // the longer.
        int32_t error = recomp::get(rdram, task, tk::error[p]) + minor;
        if (error >= major) {
            if (major_y) move_x();
            else move_y();
            error -= major;
        }
        recomp::set(rdram, task, tk::error[p], (int16_t)error);
        const int16_t steps = (int16_t)(recomp::get(rdram, task, tk::steps[p]) + 1);
        recomp::set(rdram, task, tk::steps[p], steps);
        // A period of 0 (a flight shorter than 32 pixels) leaves the
        // remainder at the step count, as the game's division does.
        if (recomp::rem_s32(steps, period) == 0) {
            const int16_t scale = (int16_t)(recomp::get(rdram, task, tk::scale[p]) + 1);
            recomp::set(rdram, task, tk::scale[p], (int16_t)(scale > 32 ? 32 : scale));
        }
        if (recomp::get(rdram, task, tk::x[p]) == tx && recomp::get(rdram, task, tk::y[p]) == ty) {
            recomp::set(rdram, task, tk::phase[p], token::arrived);
            // A flight with period 0 never grows on the way and would otherwise land at size 1.
            recomp::set(rdram, task, tk::scale[p], 32);
            // Leaving the loop matters: any steps left in this frame would carry the token past
            // its panel.
            break;
        }
    }
}

// The panels fly out to the corners: x one pixel a step, y one pixel
// whenever the accumulator passes the horizontal extent.
void panels_out(uint8_t* rdram, GameAddr task, GameAddr frames) {
    // Several one-pixel steps are taken per frame. Panels 0 and 1 go left and 2 and 3 right, while
    // even ones rise and odd ones sink.
    for (int32_t s = 0; s < tk::exit_steps; s++) {
        bool vertical = false;
        for (uint32_t i = 0; i < max_players; i++) {
            recomp::set(rdram, frames, panel_frames::x[i],
                        (int16_t)(recomp::get(rdram, frames, panel_frames::x[i]) + (i < 2 ? -1 : 1)));
            const int16_t horizontal = recomp::get(rdram, frames, panel_frames::exit_x);
            // The accumulator is raised once per step, at the first panel, and lowered only after
            // the last, so all four reach the same decision about y. With extents of 8 and 3, say,
            // y moves on steps 3, 6 and 8.
            if (i == 0)
                recomp::set(rdram, frames, panel_frames::accumulator,
                            (int16_t)(recomp::get(rdram, frames, panel_frames::accumulator) +
                                      recomp::get(rdram, frames, panel_frames::exit_y)));
            vertical = recomp::get(rdram, frames, panel_frames::accumulator) >= horizontal;
            if (vertical)
                recomp::set(rdram, frames, panel_frames::y[i],
                            (int16_t)(recomp::get(rdram, frames, panel_frames::y[i]) + ((i & 1) != 0 ? 1 : -1)));
            if (i == 3 && vertical)
                recomp::set(rdram, frames, panel_frames::accumulator,
                            (int16_t)(recomp::get(rdram, frames, panel_frames::accumulator) - horizontal));
            // The tokens are re-placed from the panels on every step, so a landed token leaves
            // together with its panel.
            recomp::set(rdram, task, tk::x[i],
                        (int16_t)(recomp::get(rdram, frames, panel_frames::x[i]) + tk::target_dx));
            recomp::set(rdram, task, tk::y[i],
                        (int16_t)(recomp::get(rdram, frames, panel_frames::y[i]) + tk::target_dy));
        }
        // Panel 0 moves one pixel at a time, so an exact match cannot be jumped over as long as
        // gone_x lies to its left.
        if (recomp::get(rdram, frames, panel_frames::x[0]) == panel_frames::gone_x) {
            // Both the widget's phase and the screen's byte, or the widget
            // would copy "flying out" back from the screen next frame.
            recomp::set(rdram, frames, panel_frames::phase, panels::gone);
            recomp::set(rdram, panel_phase, panels::gone);
            break;
        }
    }
}

} // namespace

// For each player the shared phase is adopted, one launch or flight step is made, and the result
// is written back. That write-back makes a launch happen once and lets the flow see arrivals.
// Until the panel frames task exists there is nothing to aim at, so neither a step nor a draw
// takes place.
GAME_FUNC_ALTERED(0x80018C80, updateCharacterSelectSelectedCharacterTokens) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr frames = recomp::get(rdram, frames_task);
    if (frames == 0) return;
    for (uint32_t p = 0; p < players(rdram); p++) {
        if (recomp::get(rdram, token_phase[p]) != recomp::get(rdram, task, tk::phase[p]))
            recomp::set(rdram, task, tk::phase[p], recomp::get(rdram, token_phase[p]));
        if (recomp::get(rdram, task, tk::phase[p]) == token::confirmed) launch_token(rdram, task, frames, p);
        else if (recomp::get(rdram, task, tk::phase[p]) == token::flying) fly_token(rdram, task, frames, p);
        recomp::set(rdram, token_phase[p], recomp::get(rdram, task, tk::phase[p]));
    }
    // The phase is read from the panel task and not from the shared byte, because the task changes
    // its own copy together with the exit extents that panels_out needs.
    if (recomp::get(rdram, frames, panel_frames::phase) == panels::flying_out) panels_out(rdram, task, frames);
    queue_draw(rdram, ctx, queue::menu_layer, cv::drawCharacterSelectSelectedCharacterTokens, task);
}

// Draws the tokens that are waiting, flying or landed at their current size; a player whose phase
// is none has no token on screen.
GAME_FUNC(0x80018BC0, drawCharacterSelectSelectedCharacterTokens) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, rs::sprites.slot);
    if (table == 0) return;
    for (uint32_t p = 0; p < players(rdram); p++) {
        if (recomp::get(rdram, task, tk::phase[p]) == token::none) continue;
        sprite(rdram, ctx, table, recomp::get(rdram, task, tk::x[p]), recomp::get(rdram, task, tk::y[p]), 13, 256, 0,
               recomp::get(rdram, task, tk::scale[p]));
    }
}
