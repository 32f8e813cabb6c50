// The race setup's save slot screen and rumble step: every player gets a
// save record in memory, read from the Controller Pak in his controller
// (looked for, checked and read through the controller thread; a damaged
// Pak can be repaired) or built fresh from game data; each player confirms
// his record and its money goes into his racer record. Nothing is written
// to a Controller Pak here. The rumble step then looks for Rumble Paks and
// lets the first controller answer the rumble check prompt.
#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/race_setup.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/ultra_calls.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::race_setup;
namespace rv = drimzel::menus::race_setup::vram;
namespace race = drimzel::race;
namespace racers = drimzel::racers;
namespace pak = drimzel::controller_pak;
using rec = drimzel::controller_pak::save_record;
using racer = drimzel::racers::race_player;

namespace {

GameAddr create_widget(uint8_t* rdram, recomp_context* ctx, uint32_t entry) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, setup_widget_priority);
}

// Buttons are read per port here, because on the save screen each player works through his own
// messages and questions.
uint32_t pressed(uint8_t* rdram, uint32_t port) { return recomp::mem_wu(rdram, pressed_word(port)); }
bool confirm_pressed(uint8_t* rdram, uint32_t port) { return (pressed(rdram, port) & mask::confirm) != 0; }

uint32_t players(uint8_t* rdram) { return recomp::get(rdram, race::player_count); }
int16_t code_of(uint8_t* rdram, uint32_t p) { return recomp::get(rdram, pak_status[p]); }

GameAddr racer_of(uint32_t p) { return racers::racer_address(p); }

// Result 1 (no Pak), 4 (no controller) or 11 (another device) of a motor
// initialisation: no Rumble Pak.
bool rumble_found(uint8_t* rdram, uint32_t p) {
    // Any result other than these three counts as found, so an unlisted error code also reports a
    // Rumble Pak.
    const int32_t r = recomp::get(rdram, motor_result[p]);
    return r != drimzel::controller::motor::no_pak && r != drimzel::controller::motor::no_controller &&
           r != drimzel::controller::motor::other_pak;
}

// A new status code: at once while the save widgets do not exist, else
// through the status message's fade hand-shake.
void new_code(uint8_t* rdram, uint32_t p, int16_t code) {
    // Without the widgets nobody would carry a pending code over, so it is written directly. With
    // them, updateRaceSetupSaveStatusWidgets sees the changed status_busy, takes pending_status
    // and writes it to pak_status when the old message has faded to 0. Until status_busy is idle
    // again, the screen's update passes over this player.
    if (recomp::get(rdram, status_task) == 0) {
        recomp::set(rdram, pak_status[p], code);
    } else {
        recomp::set(rdram, pending_status[p], code);
        recomp::set(rdram, status_busy[p], busy::fading_out);
    }
}

// The record has to be built first, as the racer's money is then copied out of it. Both change at
// once, so the player's panel shows the new money while the question is still closing.
void fresh_record(uint8_t* rdram, recomp_context* ctx, uint32_t p) {
    recomp::call(rdram, ctx, initRaceSetupPlayerSaveData, p);
    recomp::set(rdram, racer_of(p), racer::money, recomp::get(rdram, pak::save_data(p), rec::money));
}

void confirm(uint8_t* rdram, uint32_t p) {
    if (recomp::get(rdram, racer_of(p), confirmed_flag) == 0) recomp::set(rdram, racer_of(p), confirmed_flag, 1);
}

// The action of a player's status code while no question is open.
void status_action(uint8_t* rdram, recomp_context* ctx, uint32_t p) {
    const int16_t code = code_of(rdram, p);
    switch (code) {
    // Looks for a Rumble Pak first and for a Controller Pak after it. No new code is written in
    // this case itself, so it runs again each frame for as long as the player's code stays
    // unchecked.
    case status::unchecked:
        recomp::set(rdram, rumble_pak_present[p], 0);
        recomp::call(rdram, ctx, requestRumbleMotorInit, p);
        recomp::set(rdram, rumble_pak_present[p], (uint8_t)(rumble_found(rdram, p) ? 1 : 0));
        recomp::call(rdram, ctx, requestControllerPakProbe, p);
        break;
    case status::pak_found:
        recomp::call(rdram, ctx, requestControllerPakSaveStatus, p);
        break;
    case status::note_found:
        // pak_failures tells how the read went: 0 is success, operation_attempts means the tries
        // are used up, and a value between leaves the code at note_found, so the next frame reads
        // again. The count is put back to 0 on giving up, so that a later operation starts with
        // its full number of tries.
        recomp::call(rdram, ctx, requestControllerPakSaveRead, p);
        switch (recomp::get(rdram, pak_failures[p])) {
        case 0:
            recomp::set(rdram, racer_of(p), racer::score, 0);
            recomp::set(rdram, racer_of(p), racer::money, recomp::get(rdram, pak::save_data(p), rec::money));
            // Written without the fade, since the status widget draws no message for record_read.
            // Phase 1 opens the question straight away with the first answer selected, without
            // waiting for a button.
            recomp::set(rdram, pak_status[p], status::record_read);
            recomp::set(rdram, choice_phase[p], 1);
            break;
        case operation_attempts:
            new_code(rdram, p, status::read_failed);
            recomp::set(rdram, pak_failures[p], 0);
            break;
        default:
            break;
        }
        break;
    case status::repair:
        // Uses the same failure count as the read: operation_attempts ends in repair_failed, 0 in
        // repaired, and a value between tries the repair again on the next frame.
        recomp::call(rdram, ctx, requestControllerPakRepair, p);
        switch (recomp::get(rdram, pak_failures[p])) {
        case operation_attempts:
            new_code(rdram, p, status::repair_failed);
            recomp::set(rdram, pak_failures[p], 0);
            break;
        case 0:
            new_code(rdram, p, status::repaired);
            break;
        default:
            break;
        }
        break;
    case status::change_pak:
    case status::repaired:
    case status::repair_failed_seen:
        // Going back to unchecked repeats the whole search for this player, the Rumble Pak
        // included, so a Pak changed in the meantime is noticed.
        if (confirm_pressed(rdram, p)) {
            play_sound(rdram, ctx, sound::confirm);
            new_code(rdram, p, status::unchecked);
        }
        break;
    case status::repair_failed:
        // A failed repair has two messages in a row: the first press leads to repair_failed_seen,
        // and only the second press starts the search again.
        if (confirm_pressed(rdram, p)) {
            play_sound(rdram, ctx, sound::confirm);
            new_code(rdram, p, status::repair_failed_seen);
        }
        break;
    case status::fresh_confirmed:
    case status::record_confirmed:
        confirm(rdram, p);
        break;
    case status::id_damaged:
    case status::record_read:
    case status::room_for_note:
    case status::no_pak:
    case status::too_few_pages:
    case status::notes_full:
    case status::read_failed:
    case status::id_damaged_rumble:
        if (confirm_pressed(rdram, p)) {
            play_sound(rdram, ctx, sound::confirm);
            // The table holds one byte per status code, the value choice_phase gets: 1 opens the
            // question on the first answer, 2 on the second. A 0 would open nothing and leave the
            // player at the message.
            recomp::set(rdram, choice_phase[p], (int16_t)recomp::mem_bu(rdram, question_bytes + (uint32_t)code));
        }
        break;
    default:
        break;
    }
}

// An open question: up and down move between the answers, A or Start takes
// the one under the cursor.
void answer_step(uint8_t* rdram, recomp_context* ctx, uint32_t p) {
    const uint32_t buttons = pressed(rdram, p);
    // Phase 3 is the first answer, 4 the second. There is no wrap-around: up on the first or down
    // on the second changes nothing and makes no sound.
    if ((buttons & mask::up) != 0 && recomp::get(rdram, choice_phase[p]) != 3) {
        recomp::set(rdram, choice_phase[p], 3);
        play_sound(rdram, ctx, sound::cursor_move);
    }
    if ((buttons & mask::down) != 0 && recomp::get(rdram, choice_phase[p]) != 4) {
        recomp::set(rdram, choice_phase[p], 4);
        play_sound(rdram, ctx, sound::cursor_move);
    }
    if ((buttons & mask::confirm) == 0) return;
    play_sound(rdram, ctx, sound::confirm);
    const int16_t c = recomp::get(rdram, choice_phase[p]);
    const bool first = c == 3;
    int16_t answer;
    // The same two positions mean different things per code. For record_read the first keeps the
    // record and the second replaces it by a fresh one; for id_damaged they are changing the Pak
    // and repairing it. The remaining codes, id_damaged_rumble among them, offer a fresh record or
    // a change of Pak, and no repair.
    switch (code_of(rdram, p)) {
    case status::record_read:
        answer = first ? status::record_confirmed : status::fresh_confirmed;
        if (!first) fresh_record(rdram, ctx, p);
        break;
    case status::id_damaged:
        answer = first ? status::change_pak : status::repair;
        break;
    default:
        answer = first ? status::fresh_confirmed : status::change_pak;
        if (first) fresh_record(rdram, ctx, p);
        break;
    }
    // The answer is only stored here. Phase 3 becomes 5 and 4 becomes 6, which closes the question
    // while the parity still tells which answer was taken; drawRaceSetupSaveChoicePrompts passes
    // the stored code on when the closing has ended.
    recomp::set(rdram, answer_status[p], answer);
    recomp::set(rdram, choice_phase[p], (int16_t)(c + 2));
}

// Tries the motor of each player's port and records the result twice: as a flag per player and as
// a bit per port in rumble_ports. Rumble Paks in ports 0 and 2 give 1 | 4 = 5. The mask is cleared
// first, so a Pak pulled out since the last search drops out of it.
void detect_rumble_paks(uint8_t* rdram, recomp_context* ctx) {
    recomp::set(rdram, rumble_ports, 0);
    for (uint32_t p = 0; p < players(rdram); p++) {
        recomp::call(rdram, ctx, requestRumbleMotorInit, p);
        const bool found = rumble_found(rdram, p);
        recomp::set(rdram, rumble_pak_present[p], (uint8_t)(found ? 1 : 0));
        if (found) recomp::set(rdram, rumble_ports, (uint8_t)(recomp::get(rdram, rumble_ports) | (1u << p)));
    }
}

// A widget's four panel positions at the panels' corners of the screen.
template <typename X, typename Y>
void place_at_panel_starts(uint8_t* rdram, GameAddr task, X x, Y y) {
    for (uint32_t i = 0; i < max_players; i++) {
        recomp::set(rdram, task, x[i], panel_frame::start_x[i]);
        recomp::set(rdram, task, y[i], panel_frame::start_y[i]);
    }
}

// Runs once, on the frame confirm_counter reaches rumble_step_frames. The flow state changes at
// once, while the status widget is told to go through status_busy and removes itself on its next
// update.
void begin_rumble_step(uint8_t* rdram, recomp_context* ctx) {
    set_flow_state(rdram, ctx, rv::updateRaceSetupRumblePrompt);
    recomp::call(rdram, ctx, createCallbackTask, rv::initControllerPakRumbleCheckPrompt, widget_category,
                 drimzel::menus::widget_priority);
    recomp::set(rdram, rumble_prompt_state, rumble::created);
    recomp::set(rdram, rumble_prompt_icon_flag, 0);
    recomp::set(rdram, rumble_prompt_message, 2);
    for (uint32_t p = 0; p < players(rdram); p++) {
        recomp::set(rdram, status_busy[p], busy::leave);
        // The shared pass level becomes the highest one among the players' records: levels 1, 0
        // and 2 give 2. It can only rise here, so it relies on the 0 set by initRaceSetupMenu.
        const uint8_t level = recomp::get(rdram, pak::save_data(p), rec::pass_level);
        if (level > recomp::get(rdram, pass_level)) recomp::set(rdram, pass_level, level);
    }
}

} // namespace

// ---- The flow ----

GAME_FUNC(0x800035F8, initRaceSetupSaveMenu) {
    // Resetting these sends each player through the search from the start. The fresh records built
    // below cover the four ports whether or not somebody plays there, so a record is filled in
    // even for a player whose Pak gives nothing.
    for (uint32_t p = 0; p < max_players; p++) {
        recomp::set(rdram, pak_status[p], 0);
        recomp::set(rdram, choice_phase[p], 0);
        recomp::set(rdram, pak_failures[p], 0);
        recomp::set(rdram, pak_checks[p], 0);
    }
    recomp::set(rdram, widget_delay, 0);
    // The flags are cleared for connected controllers only. That covers the players, as the first
    // screen does not let the count rise past controller_count.
    for (uint32_t p = 0; p < recomp::get(rdram, controller_count) && p < max_players; p++)
        recomp::set(rdram, racer_of(p), confirmed_flag, 0);
    for (uint32_t p = 0; p < max_players; p++) recomp::call(rdram, ctx, initRaceSetupPlayerSaveData, p);
    recomp::set(rdram, panel_frame_task, 0u);
    recomp::set(rdram, choice_prompt_task, 0u);
    // The zero handles double as a sign that the widgets do not exist yet: new_code then writes
    // codes directly, and the update below knows that it still has to create them.
    recomp::set(rdram, status_task, 0u);
    recomp::set(rdram, confirm_counter, 0);
    // The first screen leaves 1 here after sending its cursor out; the panel frame uses the same
    // variable as its signal to go.
    recomp::set(rdram, menu_cursor, 0u);
    recomp::set(rdram, rumble_option, 0);
    for (uint32_t p = 0; p < max_players; p++) {
        // panel_starts holds a pair of 16-bit values per player, x and then y, so player 2 is read
        // from offsets 8 and 10.
        recomp::set(rdram, panel_x[p], recomp::mem_h(rdram, panel_starts + 4 * p));
        recomp::set(rdram, panel_y[p], recomp::mem_h(rdram, panel_starts + 4 * p + 2));
    }
    set_flow_state(rdram, ctx, rv::updateRaceSetupSaveMenu);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Goes through the save screen in stages without a stage variable. First the Paks are searched
// with no widgets on the screen; when that has ended for all players, the widgets are created and
// the panels fly in. Then the prompt waits for the first controller and fades out, after which
// each player answers for himself. When all have confirmed, a short count leads to the rumble
// step.
GAME_FUNC(0x80003798, updateRaceSetupSaveMenu) {
    const uint8_t panels = recomp::get(rdram, panel_phase);
    const GameAddr frame_task = recomp::get(rdram, panel_frame_task);
    if (panels == 1 && recomp::get(rdram, prompt_phase) == prompt::back)
        recomp::set(rdram, prompt_phase, prompt::save_waiting);
    // Players are held only during the flight itself. Before the frame task exists panel_phase is
    // 0 as well, but the search has to run then.
    const bool flying_in = frame_task != 0 && panels == 0;
    bool players_run = !flying_in;
    if (players_run) {
        // phase keeps the value from before the press, so the A that dismisses the prompt still
        // finds save_waiting below and stops the players for this frame. It cannot also answer
        // player 0's message.
        const uint8_t phase = recomp::get(rdram, prompt_phase);
        if (phase == prompt::save_waiting && confirm_pressed(rdram, 0)) {
            play_sound(rdram, ctx, sound::confirm);
            recomp::set(rdram, prompt_phase, prompt::fading_out);
            // 255 instead of 256 is what makes the prompt task leave its standing branch and begin
            // to fade.
            recomp::set(rdram, prompt_alpha, 255);
            recomp::set(rdram, prompt_cleared, 0);
        }
        if (phase == prompt::save_waiting || phase == prompt::fading_out) players_run = false;
    }
    if (players_run) {
        uint8_t all_ended = 1, all_confirmed = 1;
        for (uint32_t p = 0; p < players(rdram); p++) {
            // A player at 1 has finished the search and waits for the others. While all players
            // are skipped this way, both results keep their starting 1, so confirm_counter below
            // also advances during the widget delay.
            if (recomp::get(rdram, pak_checks[p]) == 1) continue; // skipped: all-ended and-ed with 1
            if (recomp::get(rdram, status_task) != 0 && recomp::get(rdram, status_busy[p]) != busy::idle) {
                // The player's message is changing.
            } else {
                // Phases 1, 2, 5 and 6 are left alone: the question is opening or closing then,
                // and the choice prompt widget moves it on.
                const int16_t c = recomp::get(rdram, choice_phase[p]);
                if (c == 3 || c == 4) answer_step(rdram, ctx, p);
                else if (c == 0) status_action(rdram, ctx, p);
            }
            all_ended = (uint8_t)(all_ended & recomp::get(rdram, pak_checks[p]));
            all_confirmed = (uint8_t)(all_confirmed & recomp::get(rdram, racer_of(p), confirmed_flag));
        }
        // The wait lasts widget_delay_frames, and frame_task == 0 makes sure the widgets are
        // created just once. Their handles are stored because other code reaches into them:
        // new_code tests status_task, and the status widget reads the panel positions through
        // panel_frame_task.
        if (all_ended != 0 && frame_task == 0) {
            const uint8_t delay = (uint8_t)(recomp::get(rdram, widget_delay) + 1);
            recomp::set(rdram, widget_delay, delay);
            if (delay == widget_delay_frames) {
                recomp::set(rdram, widget_delay, 0);
                recomp::set(rdram, status_task, create_widget(rdram, ctx, rv::initRaceSetupSaveStatusWidgets));
                create_widget(rdram, ctx, rv::initRaceSetupSavePanelIcons);
                recomp::set(rdram, panel_frame_task, create_widget(rdram, ctx, rv::initRaceSetupSavePanelFrame));
                recomp::set(rdram, choice_prompt_task, create_widget(rdram, ctx, rv::initRaceSetupSaveChoicePrompts));
                // Raising 1 to 2 ends the skipping above, so the players are run again, now with
                // widgets to show their messages. It also keeps all_ended at 0 from here on, since
                // 1 & 2 is 0.
                for (uint32_t p = 0; p < players(rdram); p++)
                    recomp::set(rdram, pak_checks[p], (uint8_t)(recomp::get(rdram, pak_checks[p]) + 1));
            }
        }
        // The equality lets begin_rumble_step run on a single frame. One player without his
        // confirmed flag is enough to hold the count.
        if (all_confirmed != 0) {
            const uint8_t counter = (uint8_t)(recomp::get(rdram, confirm_counter) + 1);
            recomp::set(rdram, confirm_counter, counter);
            if (counter == rumble_step_frames) begin_rumble_step(rdram, ctx);
        }
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Nothing calls it; it stays registered for mods that hook it.
GAME_FUNC(0x8000415C, raceSetupMenuNoop) {
    (void)rdram;
    (void)ctx;
}

// Handles one state a frame, and the button is read once at the top, so a single press moves the
// prompt on by one state at most. The fading states are not handled here; the prompt's own task
// has to end them.
GAME_FUNC(0x80004164, updateRaceSetupRumblePrompt) {
    const bool confirmed = confirm_pressed(rdram, 0);
    switch (recomp::get(rdram, rumble_prompt_state)) {
    case rumble::created: {
        detect_rumble_paks(rdram, ctx);
        // With a Rumble Pak in each player's controller the prompt begins with message 2 and the
        // icon flag set; if one is absent it begins with message 0.
        bool all = true;
        for (uint32_t p = 0; p < players(rdram); p++) all = all && recomp::get(rdram, rumble_pak_present[p]) == 1;
        recomp::set(rdram, rumble_prompt_icon_flag, (uint8_t)(all ? 1 : 0));
        recomp::set(rdram, rumble_prompt_message, (int16_t)(all ? 2 : 0));
        recomp::set(rdram, rumble_prompt_state, rumble::fading_in);
        break;
    }
    case rumble::ask_check:
        if (confirmed) {
            play_sound(rdram, ctx, sound::confirm);
            recomp::set(rdram, rumble_prompt_state, rumble::detect);
            // The search waits for the next frame's detect state, so message 1 is already set
            // while the ports are being tried.
            recomp::set(rdram, rumble_prompt_message, 1);
        }
        break;
    case rumble::detect:
        detect_rumble_paks(rdram, ctx);
        recomp::set(rdram, rumble_prompt_state, rumble::checking);
        recomp::set(rdram, rumble_countdown, rumble_countdown_frames);
        break;
    case rumble::checking: {
        // Counts down from rumble_countdown_frames to keep message 1 up for a fixed time, however
        // fast the search was. Buttons have no effect meanwhile.
        const int16_t left = (int16_t)(recomp::get(rdram, rumble_countdown) - 1);
        recomp::set(rdram, rumble_countdown, left);
        if (left == 0) {
            recomp::set(rdram, rumble_prompt_state, rumble::list);
            recomp::set(rdram, rumble_prompt_message, 2);
        }
        break;
    }
    case rumble::list:
        if (confirmed) {
            play_sound(rdram, ctx, sound::confirm);
            recomp::set(rdram, rumble_prompt_state, rumble::choice);
            recomp::set(rdram, rumble_prompt_message, 3);
            // The cursor starts on 1, the answer that searches again, so pressing A twice from the
            // list leads back to ask_check.
            recomp::set(rdram, rumble_prompt_cursor, 1);
        }
        break;
    case rumble::choice: {
        const uint32_t buttons = pressed(rdram, 0);
        const uint8_t cursor = recomp::get(rdram, rumble_prompt_cursor);
        if ((buttons & mask::up) != 0) {
            if (cursor != 0) {
                recomp::set(rdram, rumble_prompt_cursor, (uint8_t)(cursor - 1));
                play_sound(rdram, ctx, sound::cursor_move);
            }
        } else if ((buttons & mask::down) != 0 && cursor != 1) {
            recomp::set(rdram, rumble_prompt_cursor, (uint8_t)(cursor + 1));
            play_sound(rdram, ctx, sound::cursor_move);
        }
        if (confirmed) {
            play_sound(rdram, ctx, sound::confirm);
            // The cursor is read again instead of using the copy from above, so a move and a
            // confirm in the same frame count together.
            if (recomp::get(rdram, rumble_prompt_cursor) == 1) {
                recomp::set(rdram, rumble_prompt_state, rumble::ask_check);
                recomp::set(rdram, rumble_prompt_message, 0);
            } else {
                // Answer 0 goes on to the character select. With at least one Rumble Pak present a
                // further message has to be confirmed first; with none the prompt fades out
                // directly.
                bool any = false;
                for (uint32_t p = 0; p < players(rdram); p++)
                    any = any || recomp::get(rdram, rumble_pak_present[p]) == 1;
                if (any) {
                    recomp::set(rdram, rumble_prompt_state, rumble::ask_leave);
                    recomp::set(rdram, rumble_prompt_message, 2);
                } else {
                    recomp::set(rdram, rumble_prompt_state, rumble::fading_out);
                }
            }
        }
        break;
    }
    case rumble::ask_leave:
        if (confirmed) {
            play_sound(rdram, ctx, sound::confirm);
            recomp::set(rdram, rumble_prompt_state, rumble::fading_out);
        }
        break;
    case rumble::gone:
        set_flow_state(rdram, ctx, rv::initCharacterSelectMenu);
        break;
    default:
        break;
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// The fresh record of a port, in the game's order; with the hidden code
// entered on the title screen every course, character 5 and pass level 3
// are open.
// Mended: the game indexes the records with the port unchecked, so a port
// above 3 (a mod's call) wrote 30968 bytes over the game state after the
// four records; here such a port writes nothing.
GAME_FUNC_ALTERED(0x800045D8, initRaceSetupPlayerSaveData) {
    auto [port] = recomp::args<uint32_t>(rdram, ctx);
    if (port >= max_players) return;
    const GameAddr r = pak::save_data(port);
    recomp::set(rdram, r, rec::checksum, 0u);
    recomp::set(rdram, r, rec::money, 0);
    for (uint32_t k = 0; k < rec::course_slots; k++) {
        recomp::set(rdram, r, rec::best_totals[k], 0);
        recomp::set(rdram, r, rec::best_places[k], 0);
    }
    // Slots 0, 1 and 2 get their own number as status, the remaining ones -1.
    for (uint32_t k = 0; k < rec::courses; k++)
        recomp::set(rdram, r, rec::course_status[k], (int8_t)(k < 3 ? (int8_t)k : -1));
    recomp::set(rdram, r, rec::flags, 0);
    recomp::set(rdram, r, rec::pass_level, 0);
    recomp::set(rdram, r, rec::award_flags, 0);
    // The third byte becomes the high byte of the time's 16-bit last part, with a low byte of 0:
    // 0x32 is stored as 0x3200.
    auto time_from = [&](GameAddr entry, GameAddr bytes) {
        pak::write_time(rdram, entry,
                        {recomp::mem_bu(rdram, bytes), recomp::mem_bu(rdram, bytes + 1),
                         (uint16_t)(recomp::mem_bu(rdram, bytes + 2) << 8)});
    };
    for (uint32_t c = 0; c < rec::course_slots; c++) {
        for (uint32_t i = 0; i < rec::places; i++) {
            // The record tables are flat, with the places of one course side by side. The time
            // trial defaults follow the same order at three bytes a time and 15 bytes a course, so
            // course 2, place 1 starts at byte 33.
            const uint32_t e = rec::places * c + i;
            time_from(rec::time_trial_records[e].address(r), time_trial_defaults + 15 * c + 3 * i);
            // The target times have only two default blocks, for even and odd slots, and a
            // separate one for slot 9: course 3, place 2 reads from 15 + 6 = 21.
            time_from(rec::target_time_records[e].address(r),
                      c == 9 ? target_time_course9 + 3 * i : target_time_defaults + 15 * (c & 1u) + 3 * i);
            recomp::set(rdram, r, rec::trick_attack_records[e], recomp::mem_hu(rdram, trick_attack_defaults + 2 * i));
            recomp::set(rdram, r, rec::trick_attack_holders[e], (uint8_t)i);
            recomp::set(rdram, r, rec::time_trial_holders[e], (uint8_t)(16 + i));
            recomp::set(rdram, r, rec::score_attack_records[e],
                        recomp::mem_bu(rdram, (c == 9 ? score_attack_course9 : score_attack_defaults) + i));
            recomp::set(rdram, r, rec::score_attack_holders[e], (uint8_t)i);
            recomp::set(rdram, r, rec::target_time_holders[e], (uint8_t)(16 + i));
        }
        const GameAddr split = split_defaults + 3 * c;
        // Unlike the times above, the last byte is sign-extended and not shifted: 0x32 stays
        // 0x0032, while 0xF0 becomes 0xFFF0.
        pak::write_time(rdram, rec::split_records[c].address(r),
                        {recomp::mem_bu(rdram, split), recomp::mem_bu(rdram, split + 1),
                         (uint16_t)(int16_t)(int8_t)recomp::mem_bu(rdram, split + 2)});
    }
    for (uint32_t s = 0; s < rec::replay_slot_count; s++)
        recomp::set(rdram, rec::replay_slots[s].address(r), pak::replay_slot::size_words, 0);
    // Clears from the byte after award_flags to the end of the record. A field with a default
    // other than 0 that lies in this range has to be filled in after the loop, or its value is
    // lost.
    for (uint32_t b = rec::award_flags.offset() + 1; b < rec::size; b++) recomp::store_b(rdram, r + b, 0);
    // Comes last so that it overrides the normal defaults. The award value 63 sets the lowest six
    // bits; money and the time tables stay as they are above.
    if (recomp::get(rdram, secret_code_flag) == 1) {
        for (uint32_t k = 0; k < rec::course_slots; k++) recomp::set(rdram, r, rec::best_places[k], 1);
        for (uint32_t k = 0; k < rec::courses; k++)
            recomp::set(rdram, r, rec::course_status[k], (int8_t)recomp::mem_bu(rdram, secret_course_status + k));
        recomp::set(rdram, r, rec::flags, 1);
        recomp::set(rdram, r, rec::pass_level, 3);
        recomp::set(rdram, r, rec::award_flags, 63);
    }
}

// ---- Panel frame: the four save panels fly in from the corners ----

GAME_FUNC(0x8001621C, initRaceSetupSavePanelFrame) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place_at_panel_starts(rdram, task, panel_frame::x, panel_frame::y);
    // travel_x and travel_y give the slope of the flight: 68 steps down or up for 140 steps
    // sideways.
    recomp::set(rdram, task, panel_frame::travel_x, 140);
    recomp::set(rdram, task, panel_frame::travel_y, 68);
    recomp::set(rdram, task, panel_frame::accumulator, 0);
    recomp::set(rdram, task, panel_frame::phase, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, rv::updateRaceSetupSavePanelFrame);
}

GAME_FUNC(0x80015F4C, updateRaceSetupSavePanelFrame) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The shared panel_phase wins over the task's own phase, so the flow code can put the panels
    // into another phase by setting it. The result is written back below.
    if (recomp::get(rdram, panel_phase) != recomp::get(rdram, task, panel_frame::phase))
        recomp::set(rdram, task, panel_frame::phase, recomp::get(rdram, panel_phase));
    if (recomp::get(rdram, task, panel_frame::phase) == 0) {
        auto move = [&](auto field, int16_t by) {
            recomp::set(rdram, task, field, (int16_t)(recomp::get(rdram, task, field) + by));
        };
        // Draws a straight line in whole steps, 16 a frame. Each step moves x by 1 and adds 68 to
        // the accumulator; at 140 or more y moves by 1 and 140 is taken off. The accumulator runs
        // 68, 136, 204, so the third step is the first to move y and leaves 64. After 140 steps y
        // has moved 68.
        for (int step = 0; step < 16; step++) {
            const int16_t acc = (int16_t)(recomp::get(rdram, task, panel_frame::accumulator) +
                                          recomp::get(rdram, task, panel_frame::travel_y));
            recomp::set(rdram, task, panel_frame::accumulator, acc);
            move(panel_frame::x[0], 1);
            move(panel_frame::x[1], 1);
            move(panel_frame::x[2], -1);
            move(panel_frame::x[3], -1);
            if (acc >= recomp::get(rdram, task, panel_frame::travel_x)) {
                move(panel_frame::y[0], 1);
                move(panel_frame::y[2], 1);
                move(panel_frame::y[1], -1);
                move(panel_frame::y[3], -1);
                recomp::set(rdram, task, panel_frame::accumulator,
                            (int16_t)(acc - recomp::get(rdram, task, panel_frame::travel_x)));
            }
            // Panel 0 stands for the four, which take the same number of steps. Leaving the loop
            // in the middle of a frame stops them exactly at the end position, so start_x[0] has
            // to lie to the left of end_x.
            if (recomp::get(rdram, task, panel_frame::x[0]) == panel_frame::end_x) {
                recomp::set(rdram, task, panel_frame::phase, 1);
                break;
            }
        }
    }
    recomp::set(rdram, panel_phase, recomp::get(rdram, task, panel_frame::phase));
    // The badge widget takes its positions from these copies, while the status widget reads this
    // task's fields directly.
    for (uint32_t i = 0; i < max_players; i++) {
        recomp::set(rdram, panel_x[i], recomp::get(rdram, task, panel_frame::x[i]));
        recomp::set(rdram, panel_y[i], recomp::get(rdram, task, panel_frame::y[i]));
    }
    // The character select's start banner sets 99 when the panels are to go.
    if (recomp::get(rdram, menu_cursor) == 99) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        recomp::set(rdram, menu_cursor, 0u);
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, rv::drawRaceSetupSavePlayerPanels, task);
}

GAME_FUNC_ALTERED(0x80015CBC, drawRaceSetupSavePlayerPanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    const GameAddr picture_table = asset_slot_base(rdram, ctx, pictures.slot);
    if (table == 0 || picture_table == 0) return;
    for (uint32_t i = 0; i < max_players; i++) {
        const int32_t x = recomp::get(rdram, task, panel_frame::x[i]), y = recomp::get(rdram, task, panel_frame::y[i]);
        // The four panels are drawn in any case; those without a player are dimmed to 80 and get
        // picture 144 in place of the money line.
        const bool player = i < players(rdram);
        const int32_t a = player ? 256 : 80;
        for (int32_t s = 0; s < 3; s++)
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 64 * s, y, table, 10 + s, 32, 32, 0, a, i + 1);
        race::hud::NumberText text(rdram, ctx);
        // One buffer serves both texts, so the player number is drawn before the money is
        // formatted over it. The money comes from the racer record, not from the save record.
        text.format(player_number_format, i + 1);
        recomp::call(rdram, ctx, drawMenuAsciiText, x + 50, y + 2, text.addr(), 0, a);
        if (player) {
            text.format(money_format, recomp::get(rdram, racer_of(i), racer::money));
            recomp::call(rdram, ctx, drawMenuAsciiText, x + 68, y + 27, text.addr(), 0, a);
        } else {
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 2, y + 20, picture_table, 144, 32, 32, 0, 240, 0);
        }
    }
}

namespace drimzel::menus::race_setup {

// Shows the pass levels reached at full alpha and the next one dimmed. Level 0 gives one dim
// badge, level 1 a full and a dim one, level 3 three full ones and no fourth.
void draw_record_badges(uint8_t* rdram, recomp_context* ctx, GameAddr table, GameAddr record, int32_t pass_x,
                        int32_t pass_y, int32_t course_x, int32_t course_y) {
    const int32_t level = recomp::get(rdram, record, rec::pass_level);
    const int32_t badges = level < 3 ? level + 1 : 3;
    for (int32_t a = 0; a < badges; a++)
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, pass_x + 16 * a, pass_y, table, 25, 32, 32, 0,
                     a < level ? 256 : 112, 9 - a);
    // Level 0 shows six course badges and level 3 nine, so badge_offsets needs an entry for each k
    // up to 8. The offset leads from best_places to the byte for that badge; a place of 1 gives
    // palette 7 at full alpha, a 0 palette 9 dimmed.
    for (int32_t k = 0; k <= 5 + level; k++) {
        const int16_t offset = recomp::mem_h(rdram, badge_offsets + 2 * (uint32_t)k);
        const uint8_t b = recomp::mem_bu(rdram, rec::best_places.address(record) + (uint32_t)(int32_t)offset);
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, course_x + 14 * k, course_y, table, 26 + k, 32, 32, 0,
                     b != 0 ? 256 : 112, b != 0 ? b + 6 : 9);
    }
}

} // namespace drimzel::menus::race_setup

// ---- Status messages: one per player, changed through a fade hand-shake ----

GAME_FUNC(0x80016B54, initRaceSetupSaveStatusWidgets) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place_at_panel_starts(rdram, task, status_messages::x, status_messages::y);
    for (uint32_t i = 0; i < max_players; i++) {
        // Alpha 256 and phase 0 show the messages at once for the codes found during the search,
        // without a first fade.
        if (i < players(rdram)) {
            recomp::set(rdram, task, status_messages::alpha[i], 256);
            recomp::set(rdram, task, status_messages::phase[i], 0);
        }
    }
    recomp::set(rdram, task, status_messages::blink, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, rv::updateRaceSetupSaveStatusWidgets);
}

// Runs the fade for each player apart, so one message can change while the others stand. The flow
// code and the prompts ask for a change through pending_status and status_busy; the phase is
// written back to status_busy, and its return to idle lets the player act again.
GAME_FUNC(0x80016948, updateRaceSetupSaveStatusWidgets) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr frame = recomp::get(rdram, panel_frame_task);
    const uint32_t n = players(rdram);
    uint32_t phase_sum = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (frame != 0) {
            recomp::set(rdram, task, status_messages::x[i], recomp::get(rdram, frame, panel_frame::x[i]));
            recomp::set(rdram, task, status_messages::y[i], recomp::get(rdram, frame, panel_frame::y[i]));
        }
        uint8_t phase = recomp::get(rdram, task, status_messages::phase[i]);
        // pending_status is picked up only on the frame the two phases differ, so it must be set
        // together with status_busy.
        if (phase != recomp::get(rdram, status_busy[i])) {
            phase = recomp::get(rdram, status_busy[i]);
            recomp::set(rdram, task, status_messages::code[i], recomp::get(rdram, pending_status[i]));
        }
        const int16_t alpha = recomp::get(rdram, task, status_messages::alpha[i]);
        if (phase == busy::fading_out) {
            // The code is exchanged when the old text has faded out completely. From that moment
            // pak_status holds the new code, but the player's buttons stay without effect until
            // the text has faded in.
            const int16_t a = (int16_t)(alpha - status_messages::fade_step);
            if (a <= 0) {
                recomp::set(rdram, task, status_messages::alpha[i], 0);
                phase = busy::fading_in;
                recomp::set(rdram, pak_status[i], recomp::get(rdram, task, status_messages::code[i]));
            } else {
                recomp::set(rdram, task, status_messages::alpha[i], a);
            }
        } else if (phase == busy::fading_in) {
            const int16_t a = (int16_t)(alpha + status_messages::fade_step);
            if (a >= 256) {
                recomp::set(rdram, task, status_messages::alpha[i], 256);
                phase = busy::idle;
            } else {
                recomp::set(rdram, task, status_messages::alpha[i], a);
            }
        }
        recomp::set(rdram, task, status_messages::phase[i], phase);
        recomp::set(rdram, status_busy[i], phase);
        phase_sum += phase;
    }
    recomp::set(rdram, task, status_messages::blink,
                (uint8_t)((recomp::get(rdram, task, status_messages::blink) + 1) & 15));
    // The task ends only when the phases add up to 3 per player, 6 for two players.
    // begin_rumble_step brings that about by setting leave for all of them at once; a removed task
    // must not queue its draw.
    if (phase_sum == 3 * n) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, rv::drawRaceSetupSaveStatusWidgets, task);
}

GAME_FUNC_ALTERED(0x80016664, drawRaceSetupSaveStatusWidgets) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    if (table == 0) return;
    const bool prompt_gone = recomp::get(rdram, prompt_phase) == prompt::hidden;
    const uint8_t blink = recomp::get(rdram, task, status_messages::blink);
    for (uint32_t i = 0; i < players(rdram); i++) {
        const int16_t code = code_of(rdram, i);
        // A record that was read has no message; its question is shown by the choice prompts
        // instead.
        if (code == status::record_read) continue;
        const int32_t x = recomp::get(rdram, task, status_messages::x[i]);
        const int32_t y = recomp::get(rdram, task, status_messages::y[i]);
        const int32_t alpha = recomp::get(rdram, task, status_messages::alpha[i]);
        // The strip behind the text fades only with fresh_confirmed. For the other codes it stays
        // at full alpha while the text changes on it.
        const int32_t a = code == status::fresh_confirmed ? alpha : 256;
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x - 2, y + 12, table, 8, 32, 32, 0, a, 0);
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 62, y + 12, table, 9, 32, 32, 0, a, 0);
        if (code == status::no_pak) {
            recomp::call(rdram, ctx, drawMenuAsciiText, x + 2, y + 16, no_pak_text, 7, alpha);
        } else {
            recomp::call(rdram, ctx, drawMenuGlyphScript, x + 2, y + 16,
                         status_texts + status_text_bytes * (uint32_t)(uint16_t)code, 1, alpha, 0);
        }
        // The button icon appears only where a press would do something: the message has faded in,
        // the opening prompt is gone and no question is open.
        const bool waits = code == status::change_pak || (code > status::unused && code != status::record_confirmed &&
                                                          recomp::get(rdram, choice_phase[i]) == 0);
        if (alpha == 256 && prompt_gone && waits) {
            recomp::call(rdram, ctx, drawMenuSprite, x + 112, y + 32, table, blink < 8 ? 5 : 6, 32, 32, 0, 0);
        }
    }
}

// ---- Badges: pass level and course badges of each player's record ----

GAME_FUNC(0x800165F0, initRaceSetupSavePanelIcons) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place_at_panel_starts(rdram, task, panel_icons::x, panel_icons::y);
    recomp::set(rdram, task, panel_icons::pass_dx, 4);
    recomp::set(rdram, task, panel_icons::pass_dy, 17);
    recomp::set(rdram, task, panel_icons::course_dx, 2);
    recomp::set(rdram, task, panel_icons::course_dy, 39);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, rv::updateRaceSetupSavePanelIcons);
}

GAME_FUNC(0x80016560, updateRaceSetupSavePanelIcons) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t i = 0; i < max_players; i++) {
        // Taken from the shared copies, so this widget needs no handle to the panel frame task.
        recomp::set(rdram, task, panel_icons::x[i], recomp::get(rdram, panel_x[i]));
        recomp::set(rdram, task, panel_icons::y[i], recomp::get(rdram, panel_y[i]));
    }
    queue_draw(rdram, ctx, queue::menu_layer, rv::drawRaceSetupSavePanelIcons, task);
}

GAME_FUNC_ALTERED(0x80016284, drawRaceSetupSavePanelIcons) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    if (table == 0) return;
    for (uint32_t i = 0; i < players(rdram); i++) {
        if (code_of(rdram, i) == status::confirmed_end) continue;
        // The badges are read from the record in each draw, so choosing a fresh record changes
        // them at once.
        const GameAddr r = pak::save_data(i);
        const int32_t x = recomp::get(rdram, task, panel_icons::x[i]), y = recomp::get(rdram, task, panel_icons::y[i]);
        draw_record_badges(rdram, ctx, table, r, x + recomp::get(rdram, task, panel_icons::pass_dx),
                           y + recomp::get(rdram, task, panel_icons::pass_dy),
                           x + recomp::get(rdram, task, panel_icons::course_dx),
                           y + recomp::get(rdram, task, panel_icons::course_dy));
    }
}

// ---- Question prompts: the two answers of each player's question ----

GAME_FUNC(0x80017014, initRaceSetupSaveChoicePrompts) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t i = 0; i < max_players; i++) {
        // Both answers start on the same spot; the opening pulls them apart and the closing folds
        // them together again.
        recomp::set(rdram, task, choice_prompts::x[i], choice_prompts::start_x[i]);
        recomp::set(rdram, task, choice_prompts::first_y[i], choice_prompts::start_y[i]);
        recomp::set(rdram, task, choice_prompts::second_y[i], choice_prompts::start_y[i]);
        recomp::set(rdram, task, choice_prompts::counter[i], 0);
    }
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, rv::updateRaceSetupSaveChoicePrompts);
}

// Mended: the game closes on past 0. Its draw hands the answer on only on
// the frame whose closing step brought the counter to 0, so a closing frame
// that was not drawn (both render tasks still busy) left the counter below
// 0 and the screen waiting about 8,000 frames for it to wrap back to 0.
// Here the closing stops at 0, where the next frame drawn finds it.
GAME_FUNC_ALTERED(0x80016E40, updateRaceSetupSaveChoicePrompts) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    using cp = choice_prompts;
    auto add = [&](auto field, int16_t by) {
        recomp::set(rdram, task, field, (int16_t)(recomp::get(rdram, task, field) + by));
    };
    for (uint32_t i = 0; i < players(rdram); i++) {
        recomp::set(rdram, task, cp::answer[i], recomp::get(rdram, answer_status[i]));
        int16_t c = recomp::get(rdram, choice_phase[i]);
        // Opening takes four frames, with the counter at 8, 16, 24 and 32. The second answer moves
        // on all four, 32 in total, the first only at 8 and 16, so they end 16 apart. Then 1
        // becomes 3 or 2 becomes 4, which lets the player choose.
        if (c == 1 || c == 2) {
            const int16_t counter = (int16_t)(recomp::get(rdram, task, cp::counter[i]) + 8);
            recomp::set(rdram, task, cp::counter[i], counter);
            add(cp::second_y[i], 8);
            if (counter < 24) add(cp::first_y[i], 8);
            if (counter == 32) {
                recomp::set(rdram, choice_phase[i], (int16_t)(c + 2));
                recomp::set(rdram, task, cp::pulse[i], 0);
                recomp::set(rdram, task, cp::cursor_alpha[i], 256);
            }
        } else if ((c == 5 || c == 6) && recomp::get(rdram, task, cp::counter[i]) > 0) {
            // The exact reverse: the counter runs 24, 16, 8, 0, the second answer goes back 32 and
            // the first moves only at 8 and 0. Both are at their start again, ready for another
            // question.
            const int16_t counter = (int16_t)(recomp::get(rdram, task, cp::counter[i]) - 8);
            recomp::set(rdram, task, cp::counter[i], counter);
            add(cp::second_y[i], -8);
            if (counter < 16) add(cp::first_y[i], -8);
        }
        // Read again because the opening may just have ended above. The cursor loses 9 a frame for
        // 16 frames, from 256 to 112, and gains them back in the next 16, so the cycle of 32 ends
        // where it began.
        c = recomp::get(rdram, choice_phase[i]);
        if (c == 3 || c == 4) {
            const uint16_t pulse = recomp::get(rdram, task, cp::pulse[i]);
            add(cp::cursor_alpha[i], pulse > 15 ? 9 : -9);
            recomp::set(rdram, task, cp::pulse[i], (uint16_t)((pulse + 1) & 31));
        }
    }
    queue_draw(rdram, ctx, queue::menu_layer, rv::drawRaceSetupSaveChoicePrompts, task);
}

// The draw also hands a taken answer on, once the question has closed.
GAME_FUNC_ALTERED(0x80016BE8, drawRaceSetupSaveChoicePrompts) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    using cp = choice_prompts;
    // Nothing is handed on here either until the opening prompt is hidden, so an answer cannot
    // pass while it is on the screen.
    if (recomp::get(rdram, prompt_phase) != prompt::hidden) return;
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    for (uint32_t i = 0; i < players(rdram); i++) {
        const int16_t c = recomp::get(rdram, choice_phase[i]);
        if (c == 0) continue;
        const uint32_t code = (uint32_t)(uint16_t)code_of(rdram, i);
        const int32_t x = recomp::get(rdram, task, cp::x[i]);
        const int32_t first_y = recomp::get(rdram, task, cp::first_y[i]);
        // Phases 1, 3 and 5 belong to the first answer, 2, 4 and 6 to the second, so the parity
        // tells which one to draw bright in all stages of the question.
        const bool odd = (c & 1) != 0;
        // Without the sprite table only the drawing is left out. The step at the end of the loop
        // still runs, otherwise the player would be stuck in a closed question.
        if (table != 0) {
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, (int32_t)recomp::get(rdram, task, cp::second_y[i]),
                         table, recomp::mem_bu(rdram, answer_sprites + 1 + 2 * code), 32, 32, 0, odd ? 96 : 256, 0);
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, first_y, table,
                         recomp::mem_bu(rdram, answer_sprites + 2 * code), 32, 32, 0, odd ? 256 : 96, 0);
            // The distance of 16 matches the gap between the opened answers: phase 3 puts the
            // cursor on the first, phase 4 on the second.
            if (c == 3 || c == 4)
                recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, first_y + 16 * (c - 3), table, 18, 32, 32, 0,
                             (int32_t)recomp::get(rdram, task, cp::cursor_alpha[i]), 7 + i);
        }
        // Asks the status widget for the fade to the answer's code. Phase 0 gives the player back
        // to status_action, which acts on the new code once the message has come in; for the two
        // confirmed codes that sets his confirmed flag.
        if ((c == 5 || c == 6) && recomp::get(rdram, task, cp::counter[i]) == 0) {
            recomp::set(rdram, pending_status[i], recomp::get(rdram, task, cp::answer[i]));
            recomp::set(rdram, status_busy[i], busy::fading_out);
            recomp::set(rdram, choice_phase[i], 0);
        }
    }
}
