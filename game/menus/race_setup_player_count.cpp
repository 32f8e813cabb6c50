// The race setup's first screen: the first controller chooses how many
// players take part. The prompt panel fades in and waits for A or Start,
// rises while the four option rows slide in, the cursor fades in over the
// rows, and after the choice the rows slide out one after the other and the
// panel comes back down; the sub-flow then goes on to the save screen with
// the panel, the assets and the viewport kept.
#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/race_setup.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::race_setup;
namespace rv = drimzel::menus::race_setup::vram;
namespace race = drimzel::race;
namespace racers = drimzel::racers;

namespace {

// Starts a widget as a callback task and returns its address; update_row keeps that address to
// send the next row out later.
GameAddr create(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t priority) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
}

uint32_t held(uint8_t* rdram) { return recomp::mem_wu(rdram, held_word(0)); }

uint8_t player_count(uint8_t* rdram) { return recomp::get(rdram, race::player_count); }

// The hold-to-repeat of the count: the first step on the press, then at
// counters 9, 12, 15, ...; after 65534 comes 10.
constexpr RepeatRule count_repeat{9, 3, 0, 10};

} // namespace

namespace drimzel::menus::race_setup {

// Sets the sprites 16 apart: corners at x - 4 and x + 212, fourteen pieces along the top and the
// bottom, three rows of filling. k moves the top edge up and the bottom edge down; the sides and
// the filling keep their place. With k = 0 the bottom edge sits at y + 36 and the last filling
// row, at y + 32, is drawn over it.
void draw_prompt_box(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, int32_t k, int32_t alpha) {
    const GameAddr table = asset_slot_base(rdram, ctx, panel_sprites.slot);
    if (table == 0) return;
    auto tile = [&](int32_t sprite, int32_t tx, int32_t ty) {
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, tx, ty, table, sprite, 32, 32, 0, alpha, 0);
    };
    tile(2, x - 4, y - k - 4);
    tile(4, x + 212, y - k - 4);
    for (int32_t i = 0; i <= 208; i += 16) {
        tile(3, x + i, y - k - 4);
        tile(8, x + i, y + k + 36);
    }
    tile(7, x - 4, y + k + 36);
    tile(9, x + 212, y + k + 36);
    for (int32_t j = 0; j <= 32; j += 16) {
        tile(5, x - 4, y + j);
        tile(6, x + 212, y + j);
        for (int32_t i = 0; i <= 208; i += 16) tile(11, x + i, y + j);
    }
}

// blink is expected in 0 to 15, as the prompt task counts it: 0 to 7 show sprite 5, 8 to 15 sprite
// 6, so the icon changes every 8 frames.
void draw_button_icon(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, uint32_t blink) {
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    if (table == 0) return;
    recomp::call(rdram, ctx, drawMenuSprite, x + 208, y + 32, table, blink < 8 ? 5 : 6, 32, 32, 0, 0);
}

} // namespace drimzel::menus::race_setup

// ---- The flow ----

GAME_FUNC(0x80003140, initRaceSetupMenu) {
    recomp::call(rdram, ctx, requestMusicSequenceBank, 1);
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240, recomp::mem_wu(rdram, viewport_word));
    recomp::set(rdram, render_skip_frames, 0);
    set_flow_local(rdram, fade_local, 0);
    set_flow_local(rdram, rows_local, rows_state::arriving);

    recomp::set(rdram, confirm_counter, 0);
    recomp::set(rdram, character_select_path, 1);
    recomp::set(rdram, course_select_path, 0);
    recomp::set(rdram, pass_level, 0);
    recomp::set(rdram, rumble_option, 0);

    recomp::set(rdram, race::course_id, setup_course);
    recomp::set(rdram, menu_cursor, 0u);
    recomp::set(rdram, repeat_counter, 0);
    // The count step tests its limits by equality, so the count has to begin inside 1 to
    // controller_count.
    recomp::set(rdram, race::player_count, 1);
    recomp::set(rdram, menu_fade_alpha, (int16_t)flow_local(rdram, fade_local));

    for (const main_menu::AssetRange& a : {sprites, pictures, wide_font, narrow_font, panel_sprites})
        load_compressed(rdram, ctx, a);

    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::set(rdram, prompt_task,
                create(rdram, ctx, rv::initRaceSetupPlayerCountPrompt, drimzel::menus::widget_priority));

    // Phase and alpha of the panel exist twice, here and in the prompt task, and the task takes
    // over these copies when the phases differ. Both sides start at 0, so the fade begins from 0.
    recomp::set(rdram, prompt_phase, 0);
    recomp::set(rdram, prompt_cleared, 0);
    recomp::set(rdram, panel_phase, 0);
    for (uint32_t p = 0; p < max_players; p++) {
        recomp::set(rdram, status_busy[p], 0);
        recomp::set(rdram, rumble_pak_present[p], 0);
        recomp::set(rdram, racers::racer_address(p), racers::race_player::menu_choices[1], 0);
    }
    recomp::set(rdram, prompt_alpha, 0);
    for (uint32_t p = 0; p < max_players; p++) {
        recomp::set(rdram, answer_status[p], 0);
        recomp::set(rdram, pending_status[p], 0);
    }
    set_flow_state(rdram, ctx, rv::updateRaceSetupPlayerCountMenu);
}

// Takes the input, then runs the widgets. Input changes only shared values such as prompt_phase,
// player_count and confirm_counter; the tasks run at the end see them in the same frame and do the
// moving. They report back through rows_local and prompt_phase, which are read here on the next
// frame.
GAME_FUNC(0x8000337C, updateRaceSetupPlayerCountMenu) {
    // The press that raises the panel cannot also choose a count, because rows_local becomes
    // choosing only after the rows have arrived and the cursor has faded in.
    if (recomp::get(rdram, prompt_phase) == prompt::waiting && (pressed_buttons(rdram) & mask::confirm) != 0) {
        play_sound(rdram, ctx, sound::confirm);
        recomp::set(rdram, prompt_phase, prompt::rising);
        recomp::set(rdram, prompt_cleared, 0);
    }
    if (flow_local(rdram, rows_local) == rows_state::choosing) {
        const uint8_t counter = recomp::get(rdram, confirm_counter);
        // A counter of 0 means the choice is open. The confirming press sets it to 1, then it
        // climbs by one a frame and stops at confirm_frames. The buttons are not read here
        // meanwhile, so the count stays fixed while the chosen row blinks and leaves.
        if (counter != 0) {
            if (counter < confirm_frames) recomp::set(rdram, confirm_counter, (uint8_t)(counter + 1));
        } else {
            const uint32_t h = held(rdram), p = pressed_buttons(rdram);
            const uint32_t c = repeat_counter.address();
            const bool any = (h & (mask::up | mask::down)) != 0;
            // Clearing the counter before repeat_due looks at it makes a new hold start from the
            // beginning instead of at the last one's pace.
            if (!any) recomp::set(rdram, repeat_counter, 0);
            const bool due = repeat_due(rdram, c, count_repeat);
            // Up wins when both directions are due. It lowers the count because the cursor stands
            // higher for fewer players: from 3, up gives 2 and down gives 4 if controller_count is
            // 4. At either limit next stays equal to count and no sound is played.
            const bool up = (p & mask::up) != 0 || ((h & mask::up) != 0 && due);
            const bool down = !up && ((p & mask::down) != 0 || ((h & mask::down) != 0 && due));
            if (up || down) {
                const uint8_t count = player_count(rdram);
                uint8_t next = count;
                if (up && count != 1) next = (uint8_t)(count - 1);
                if (down && count != recomp::get(rdram, controller_count)) next = (uint8_t)(count + 1);
                recomp::set(rdram, race::player_count, next);
                if (next != count) play_sound(rdram, ctx, sound::cursor_move);
            }
            tick_repeat_counter(rdram, c, any, up || down, count_repeat);
            // Tested after the move, so down and A pressed in the same frame choose the count just
            // moved to.
            if ((p & mask::confirm) != 0) {
                recomp::set(rdram, confirm_counter, 1);
                play_sound(rdram, ctx, sound::chosen);
            }
        }
    }
    // back is reached when the rows have gone and the panel is at its starting height again.
    // prompt_phase keeps that value across the change of state; updateRaceSetupSaveMenu turns it
    // into save_waiting once the save panels are in place.
    if (recomp::get(rdram, prompt_phase) == prompt::back) {
        set_flow_state(rdram, ctx, rv::initRaceSetupSaveMenu);
        set_flow_local(rdram, fade_local, 0);
        recomp::set(rdram, confirm_counter, 0);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// ---- Prompt panel ----

GAME_FUNC(0x80014C7C, initRaceSetupPlayerCountPrompt) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, count_prompt::x, count_prompt::start_x);
    recomp::set(rdram, task, count_prompt::y, count_prompt::start_y);
    recomp::set(rdram, task, count_prompt::alpha, 0);
    recomp::set(rdram, task, count_prompt::phase, 0);
    recomp::set(rdram, task, count_prompt::blink, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, rv::updateRaceSetupPlayerCountPrompt);
}

// Moves the panel through its phases. At alpha 256 the panel stands and the phase decides whether
// it blinks or moves; below 256 it is fading. Phase and alpha are written to the task and to the
// shared copies at the end, so the flow code can steer the panel through prompt_phase and read its
// progress there.
GAME_FUNC(0x80014AA4, updateRaceSetupPlayerCountPrompt) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    uint8_t phase = recomp::get(rdram, task, count_prompt::phase);
    int16_t alpha = recomp::get(rdram, task, count_prompt::alpha);
    // A difference means the flow code has set a new phase. prompt_alpha is taken along with it:
    // the save screen sets fading_out together with 255, and that value below 256 is what leads
    // into the fading branch.
    if (recomp::get(rdram, prompt_phase) != phase) {
        phase = recomp::get(rdram, prompt_phase);
        alpha = recomp::get(rdram, prompt_alpha);
    }
    if (alpha == 256) {
        int16_t y = recomp::get(rdram, task, count_prompt::y);
        switch (phase) {
        case prompt::waiting:
        case prompt::save_waiting:
            recomp::set(rdram, task, count_prompt::blink,
                        (uint8_t)((recomp::get(rdram, task, count_prompt::blink) + 1) & 15));
            break;
        case prompt::rising:
            y = (int16_t)(y - 16);
            recomp::set(rdram, task, count_prompt::y, y);
            // The height is matched by equality, so start_y and raised_y must lie a multiple of 16
            // apart, or the panel would pass raised_y and keep moving. Only the first row is
            // created here; the rows then create one another.
            if (y == count_prompt::raised_y) {
                recomp::set(rdram, task, count_prompt::first_row,
                            create(rdram, ctx, rv::initRaceSetupOnePlayerOption, setup_widget_priority));
                play_sound(rdram, ctx, sound::confirm);
                phase = prompt::raised;
            }
            break;
        case prompt::raised:
            if (flow_local(rdram, rows_local) == rows_state::gone) phase = prompt::lowering;
            break;
        case prompt::lowering:
            y = (int16_t)(y + 16);
            recomp::set(rdram, task, count_prompt::y, y);
            if (y == count_prompt::start_y) phase = prompt::back;
            break;
        default:
            break;
        }
    } else if (phase == prompt::fading_in) {
        alpha = (int16_t)(alpha + 32);
        if (alpha >= 256) {
            alpha = 256;
            phase = prompt::waiting;
        }
    } else {
        // From 255 the alpha runs 207, 159, 111, 63, 15 and is then held at 0. The 0 turns the
        // phase into hidden, which stops the drawing and lets the players act on the save screen.
        alpha = (int16_t)(alpha - 48);
        if (alpha < 0) alpha = 0;
    }
    if (alpha == 0) phase = prompt::hidden;
    recomp::set(rdram, task, count_prompt::phase, phase);
    recomp::set(rdram, task, count_prompt::alpha, alpha);
    recomp::set(rdram, prompt_phase, phase);
    recomp::set(rdram, prompt_alpha, alpha);
    if (phase != prompt::hidden) queue_draw(rdram, ctx, queue::menu_layer, rv::drawRaceSetupPlayerCountPrompt, task);
}

GAME_FUNC(0x80014600, drawRaceSetupPlayerCountPrompt) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, count_prompt::x), y = recomp::get(rdram, task, count_prompt::y);
    const int32_t alpha = recomp::get(rdram, task, count_prompt::alpha);
    const uint8_t phase = recomp::get(rdram, task, count_prompt::phase);
    draw_prompt_box(rdram, ctx, x, y, 0, alpha);
    // The text follows the order of the phase values: up to rising text 0, up to lowering text 1
    // for one player or 2 for more, up to save_waiting the phase less 2, beyond that text 4.
    // Reordering the phases changes the texts shown.
    uint32_t n = 4;
    if (phase <= prompt::rising) n = 0;
    else if (phase <= prompt::lowering) n = player_count(rdram) == 1 ? 1 : 2;
    else if (phase <= prompt::save_waiting) n = phase - 2u;
    recomp::call(rdram, ctx, drawMenuGlyphScript, x, y, prompt_texts + prompt_text_bytes * n, 0, alpha, 0);
    if (phase == prompt::waiting || phase == prompt::save_waiting)
        draw_button_icon(rdram, ctx, x, y, recomp::get(rdram, task, count_prompt::blink));
}

// ---- Option rows: one family of four ----

namespace {

void init_row(uint8_t* rdram, recomp_context* ctx, const RowKind& kind) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, option_row::x, option_row::start_x);
    recomp::set(rdram, task, option_row::y, kind.y);
    recomp::set(rdram, task, option_row::phase, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, kind.update);
}

// A row slides in (phase 0), stands (1) and slides out (2), with x falling by option_row::step in
// both slides. The rows form a chain: a row creates the next one on its way in and later sends it
// out by writing phase 2 into its task. A next_init of 0 marks the last row, which creates the
// cursor and reports gone to the flow.
void update_row(uint8_t* rdram, recomp_context* ctx, const RowKind& kind) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool last = kind.next_init == 0;
    int16_t x = recomp::get(rdram, task, option_row::x);
    switch (recomp::get(rdram, task, option_row::phase)) {
    case 0:
        x = (int16_t)(x - option_row::step);
        recomp::set(rdram, task, option_row::x, x);
        // next_row_x, shown_x and handover_x are matched by equality, so they must be reachable
        // from start_x in whole steps. A missed match breaks the chain.
        if (x == option_row::next_row_x && !last) {
            recomp::set(rdram, task, option_row::next_row, create(rdram, ctx, kind.next_init, setup_widget_priority));
            play_sound(rdram, ctx, sound::confirm);
        }
        if (x == option_row::shown_x) {
            recomp::set(rdram, task, option_row::phase, 1);
            if (last) create(rdram, ctx, rv::initRaceSetupPlayerCountCursor, setup_widget_priority);
        }
        break;
    case 1:
        // Only the one-player row watches the counter; the others wait for the row before them.
        // They are all in phase 1 by then, since choosing needs the cursor and the cursor needs
        // the last row in place.
        if (kind.players == 1 && recomp::get(rdram, confirm_counter) == confirm_frames) {
            recomp::set(rdram, task, option_row::phase, 2);
            if (player_count(rdram) == 1) recomp::set(rdram, menu_cursor, 1u);
        }
        break;
    case 2:
        x = (int16_t)(x - option_row::step);
        recomp::set(rdram, task, option_row::x, x);
        if (x == option_row::handover_x && !last) {
            const GameAddr next = recomp::get(rdram, task, option_row::next_row);
            recomp::set(rdram, next, option_row::phase, 2);
            // menu_cursor 1 lets the cursor leave together with the chosen row. With three
            // players, the two-player row starts the third row here and, as 3 == 2 + 1, releases
            // the cursor in the same step.
            if (player_count(rdram) == kind.players + 1) recomp::set(rdram, menu_cursor, 1u);
        }
        break;
    default:
        break;
    }
    if (x < option_row::gone_x) {
        if (last) set_flow_local(rdram, rows_local, rows_state::gone);
        recomp::call(rdram, ctx, removeCallbackTask, task);
    } else {
        queue_draw(rdram, ctx, queue::menu_layer, kind.draw, task);
    }
}

void draw_row(uint8_t* rdram, recomp_context* ctx, const RowKind& kind) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    const GameAddr picture_table = asset_slot_base(rdram, ctx, pictures.slot);
    if (table == 0 || picture_table == 0) return;
    const int32_t x = recomp::get(rdram, task, option_row::x), y = recomp::get(rdram, task, option_row::y);
    const uint8_t phase = recomp::get(rdram, task, option_row::phase);
    const bool selected = player_count(rdram) == kind.players;
    const int32_t alpha = phase == 0 || selected ? 256 : 96;
    const uint8_t counter = recomp::get(rdram, confirm_counter);
    // Count 1 shows the chosen row, 2 hides it, 3 shows it. The counter rests at confirm_frames
    // during the slide out, so the parity of that constant decides whether the chosen row is seen
    // leaving.
    const bool hidden = counter != 0 && counter % 2 == 0 && selected;
    if (!hidden) {
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y, table, 3, 32, 32, 0, alpha, kind.frame_palette);
        if (phase == 0) {
            recomp::call(rdram, ctx, drawMenuSpriteWithPaletteScale, x + 16, y, picture_table, kind.picture, alpha);
        } else if (selected) {
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 12, y - 8, picture_table, kind.picture, 32, 32, 0,
                         alpha, 0);
        } else {
            recomp::call(rdram, ctx, drawMenuSpriteWithPaletteScale, x + 20, y + 4, picture_table, kind.picture, alpha);
        }
        recomp::call(rdram, ctx, drawMenuGlyphScriptDefaultFont, x + 48, y + 4, kind.label, 1, alpha);
    }
    for (int32_t k = 0; k < kind.players; k++)
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 128 + 20 * k, y, table, 7, 32, 32, 0, alpha, 0);
}

} // namespace

GAME_FUNC(0x80015054, initRaceSetupOnePlayerOption) { init_row(rdram, ctx, rows[0]); }
GAME_FUNC(0x80014EF0, updateRaceSetupOnePlayerOption) { update_row(rdram, ctx, rows[0]); }
GAME_FUNC_ALTERED(0x80014CB8, drawRaceSetupOnePlayerOption) { draw_row(rdram, ctx, rows[0]); }
GAME_FUNC(0x80015404, initRaceSetupTwoPlayerOption) { init_row(rdram, ctx, rows[1]); }
GAME_FUNC(0x800152D0, updateRaceSetupTwoPlayerOption) { update_row(rdram, ctx, rows[1]); }
GAME_FUNC_ALTERED(0x8001508C, drawRaceSetupTwoPlayerOption) { draw_row(rdram, ctx, rows[1]); }
GAME_FUNC(0x800157B4, initRaceSetupThreePlayerOption) { init_row(rdram, ctx, rows[2]); }
GAME_FUNC(0x80015680, updateRaceSetupThreePlayerOption) { update_row(rdram, ctx, rows[2]); }
GAME_FUNC_ALTERED(0x8001543C, drawRaceSetupThreePlayerOption) { draw_row(rdram, ctx, rows[2]); }
GAME_FUNC(0x80015B20, initRaceSetupFourPlayerOption) { init_row(rdram, ctx, rows[3]); }
GAME_FUNC(0x80015A30, updateRaceSetupFourPlayerOption) { update_row(rdram, ctx, rows[3]); }
GAME_FUNC_ALTERED(0x800157EC, drawRaceSetupFourPlayerOption) { draw_row(rdram, ctx, rows[3]); }

// ---- Cursor ----

GAME_FUNC(0x80015C84, initRaceSetupPlayerCountCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, count_cursor::x, count_cursor::start_x);
    recomp::set(rdram, task, count_cursor::y, count_cursor::start_y);
    recomp::set(rdram, task, count_cursor::alpha, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, rv::updateRaceSetupPlayerCountCursor);
}

// Alpha reaches 240 after six updates; the seventh is capped at 256 and sets rows_local to
// choosing, which opens the input. From then on a nonzero menu_cursor moves the cursor left by 32
// a frame until it is past gone_x and the task removes itself.
GAME_FUNC(0x80015BD8, updateRaceSetupPlayerCountCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint16_t alpha = recomp::get(rdram, task, count_cursor::alpha);
    if (alpha != 256) {
        if (alpha + 40 >= 256) {
            recomp::set(rdram, task, count_cursor::alpha, 256);
            set_flow_local(rdram, rows_local, rows_state::choosing);
        } else {
            recomp::set(rdram, task, count_cursor::alpha, (uint16_t)(alpha + 40));
        }
    } else if (recomp::get(rdram, menu_cursor) != 0) {
        recomp::set(rdram, task, count_cursor::x, (int16_t)(recomp::get(rdram, task, count_cursor::x) - 32));
    }
    if (recomp::get(rdram, task, count_cursor::x) < count_cursor::gone_x) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
    } else {
        queue_draw(rdram, ctx, queue::menu_layer, rv::drawRaceSetupPlayerCountCursor, task);
    }
}

GAME_FUNC_ALTERED(0x80015B58, drawRaceSetupPlayerCountCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    if (table == 0) return;
    // The cursor stores no row: its height comes from player_count, so three players put it at y +
    // 64. The rows' y values have to keep that spacing of 32.
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, (int32_t)recomp::get(rdram, task, count_cursor::x),
                 recomp::get(rdram, task, count_cursor::y) + 32 * (player_count(rdram) - 1), table, 4, 32, 32, 0,
                 (int32_t)recomp::get(rdram, task, count_cursor::alpha), 0);
}
