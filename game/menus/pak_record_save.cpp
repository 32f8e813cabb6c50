// The Controller Pak race record save screen: asks whether to save, checks
// port 0's Controller Pak through the controller thread, writes port 0's
// save record into the game's note and handles a missing, full, damaged or
// Rumble Pak with messages and two-option choices. Its logic is a state
// machine on `pakStatusCode`; a status change made through a message fades
// the old message out and the new one in (the status message widget writes
// the new code), and the machine runs only while that message is idle.
// Also the yes/no confirm prompt, which the file delete screen shares.
#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/mode_select.hpp"
#include "game/menus/pak_screens.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::pak_screens;
using namespace drimzel::menus::pak_screens::save;
namespace pv = drimzel::menus::pak_screens::vram;
namespace pak = drimzel::controller_pak;
namespace group = drimzel::race::group;
namespace controller = drimzel::controller;
using racer = drimzel::racers::race_player;

namespace drimzel::menus::pak_screens {

// Gives the next alpha of a 32-frame blink. With step 9 from 256, counters 0 to 15 bring it down
// to 256 - 16 * 9 = 112, and 16 to 31 bring it back to 256. Nothing is clamped, so callers must
// start at 256 with counter 0 and wrap the counter at 32, or the alpha drifts.
int16_t blink_alpha(int16_t alpha, uint32_t counter, int16_t step) {
    return (int16_t)(counter < 16 ? alpha - step : alpha + step);
}

// Moves `cursor` between two values the caller names, which may be 0 and 1 or two choice phases.
// The return value is the pressed buttons, so the caller can test confirm in the same frame
// without reading them itself.
uint32_t move_between_two(uint8_t* rdram, recomp_context* ctx, int32_t& cursor, uint32_t first_mask, int32_t first,
                          uint32_t second_mask, int32_t second) {
    const uint32_t buttons = pressed_buttons(rdram);
    // A press towards the option already under the cursor is no move and makes no sound. With both
    // directions pressed the cursor changes sides: on `first` the first test fails and the second
    // one moves it.
    if ((buttons & first_mask) != 0 && cursor != first) cursor = first;
    else if ((buttons & second_mask) != 0 && cursor != second) cursor = second;
    else return buttons;
    play_sound(rdram, ctx, sound::cursor_move);
    return pressed_buttons(rdram);
}

// Draws the options 16 pixels apart, the one under the cursor at 256 and the other at
// `dim_option`. The cursor sprite comes last, over the options: with y = 24 and cursor 1 it lands
// at 40, level with the bottom option. `cursor` must be 0 or 1 for this to hold.
void draw_two_options(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, int32_t cursor,
                      int32_t cursor_alpha) {
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y, table, top_option, 32, 32, 0,
                 cursor == 0 ? 256 : dim_option, 0);
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y + 16, table, bottom_option, 32, 32, 0,
                 cursor == 1 ? 256 : dim_option, 0);
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y + 16 * cursor, table, option_cursor, 32, 32, 0, cursor_alpha,
                 0);
}

} // namespace drimzel::menus::pak_screens

namespace {

int16_t status_of(uint8_t* rdram) { return recomp::get(rdram, pak_status[port]); }
void set_status(uint8_t* rdram, int16_t code) { recomp::set(rdram, pak_status[port], code); }
int16_t phase_of(uint8_t* rdram) { return recomp::get(rdram, choice_phase[port]); }
void set_phase(uint8_t* rdram, int16_t phase) { recomp::set(rdram, choice_phase[port], phase); }
uint8_t failures_of(uint8_t* rdram) { return recomp::get(rdram, pak_failures[port]); }
// The counter runs upwards. At 0 no exit is under way; the flow sets it to 1 at the finish and
// then adds 1 a frame until `leave_count`.
uint8_t countdown(uint8_t* rdram) { return recomp::get(rdram, confirm_counter); }
// True on a single frame, since the counter moves on every frame. A widget has to be in its
// waiting state on that frame to catch the signal; one that is not there yet would miss it and
// stay.
bool sliding_out(uint8_t* rdram) { return countdown(rdram) == slide_out_count; }

// Puts the widget in the category all widgets of this screen share and returns its task address,
// which the caller may keep or drop.
GameAddr create(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t priority) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
}

void switch_widget(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t state) {
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, state);
}

// A message change: the status message fades out and writes `code` when
// it is gone, then fades the new message in.
void change_message(uint8_t* rdram, int16_t code, bool full_alpha) {
    // Only shared words are written here; the status itself stays as it is. The message widget
    // compares `message_state` with its own state on its next update and picks up the code and
    // alpha then, so all the words must be set before that update runs.
    recomp::set(rdram, message_state, message::fading_out);
    recomp::set(rdram, next_status, code);
    // The widget takes over `message_alpha` in either case. Without `full_alpha` it gets whatever
    // the last writer left there.
    if (full_alpha) recomp::set(rdram, message_alpha, 256);
}

// A new check from status 0 without a message change.
void restart_check(uint8_t* rdram) {
    recomp::set(rdram, message_state, message::idle);
    recomp::set(rdram, message_alpha, 256);
    set_status(rdram, status::unchecked);
}

bool confirmed(uint8_t* rdram) { return (pressed_buttons(rdram) & mask::confirm) != 0; }

// Result 1 (no Pak), 4 (no controller) or 11 (another device) of the motor
// initialisation: no Rumble Pak.
bool rumble_answered(uint8_t* rdram) {
    const int32_t r = recomp::get(rdram, motor_result[port]);
    return r != controller::motor::no_pak && r != controller::motor::no_controller && r != controller::motor::other_pak;
}

// One step of the status machine while no choice is open.
void status_step(uint8_t* rdram, recomp_context* ctx) {
    // `code` is the status on entry and picks the case. The requests below can change the stored
    // status, which is why the cases read it again through `status_of` after a call.
    const int16_t code = status_of(rdram);
    switch (code) {
    case status::unchecked:
        // The flag is cleared first and set again only from the answer to this request, so a
        // Rumble Pak found by an earlier check does not linger. The result is read straight after
        // the call, which counts on the request having been answered by then.
        recomp::set(rdram, rumble_pak_present[port], 0);
        recomp::call(rdram, ctx, requestRumbleMotorInit, port);
        recomp::set(rdram, rumble_pak_present[port], (uint8_t)(rumble_answered(rdram) ? 1 : 0));
        recomp::call(rdram, ctx, requestControllerPakProbe, port);
        // A probe that ends in `repaired` is turned into `rumble_pak`. The difference matters for
        // what follows: `repaired` only waits for a confirm and checks again, while `rumble_pak`
        // opens a choice.
        if (status_of(rdram) == status::repaired) set_status(rdram, status::rumble_pak);
        break;
    case status::pak_found:
        recomp::call(rdram, ctx, requestControllerPakSaveStatus, port);
        // Whether there is room for a new note or the status is already `write`, the player is
        // asked first, so nothing is written without an answer. The status is set directly,
        // without a message fade, and the choice starts opening on its top option at once. Other
        // results stay and are handled by their own case on a later step.
        if (status_of(rdram) == status::room_for_note || status_of(rdram) == status::write) {
            set_status(rdram, status::question);
            set_phase(rdram, choice::opening_top);
        }
        break;
    // One write attempt per step. No failures means success, and `operation_attempts` failures
    // give up; with a count in between the status stays `write` and the next step tries again.
    // After either end the message leaves `idle`, which keeps the machine from writing once more
    // while the old message, and with it the old status, is still fading out.
    case status::write:
        recomp::call(rdram, ctx, requestControllerPakSaveWrite, port);
        if (failures_of(rdram) == 0) {
            change_message(rdram, status::finished, true);
        } else if (failures_of(rdram) == operation_attempts) {
            change_message(rdram, status::write_failed, true);
            // Writing and repairing share this counter, so it goes back to 0 after giving up. A
            // later attempt would otherwise begin with the failures of this one.
            recomp::set(rdram, pak_failures[port], 0);
        }
        break;
    // Works like the write, with the same failure counter and limit, but success leads to a
    // message the player has to confirm and not to the end of the screen.
    case status::repair:
        recomp::call(rdram, ctx, requestControllerPakRepair, port);
        if (failures_of(rdram) == 0) {
            change_message(rdram, status::repaired, false);
        } else if (failures_of(rdram) == operation_attempts) {
            change_message(rdram, status::repair_failed, false);
            recomp::set(rdram, pak_failures[port], 0);
        }
        break;
    // These two have no options: a confirm starts the check again directly. The status becomes
    // `unchecked` at once, so the next step probes the Pak.
    case status::change_pak:
    case status::repaired:
        if (confirmed(rdram)) {
            play_sound(rdram, ctx, sound::acknowledge);
            restart_check(rdram);
        }
        break;
    case status::finished:
        // Sets bit 0 of `menu_phase`, which the flow tests right after this step to start the exit
        // countdown. The test for 0 leaves a phase that is already set alone.
        if (recomp::get(rdram, first_racer(), racer::menu_phase) == 0)
            recomp::set(rdram, first_racer(), racer::menu_phase, 1);
        break;
    // A failed repair is told in two messages, each closed with a confirm. The second one leads
    // back to `unchecked`, so the player can change the Pak and have it checked again.
    case status::repair_failed:
        if (confirmed(rdram)) {
            play_sound(rdram, ctx, sound::acknowledge);
            change_message(rdram, status::after_failed_repair, false);
        }
        break;
    case status::after_failed_repair:
        if (confirmed(rdram)) {
            play_sound(rdram, ctx, sound::acknowledge);
            change_message(rdram, status::unchecked, true);
        }
        break;
    case status::id_damaged:
    case status::question:
    case status::room_for_note:
    case status::no_pak:
    case status::too_few_pages:
    case status::notes_full:
    case status::write_failed:
    case status::abandoned:
    case status::rumble_pak:
        if (confirmed(rdram)) {
            play_sound(rdram, ctx, sound::acknowledge);
            // The table has one byte per status, the phase in which its choice opens, and so
            // decides which option the cursor starts on. The case list limits the index to these
            // codes.
            set_phase(rdram, (int16_t)recomp::mem_bu(rdram, choice_table + (uint32_t)code));
        }
        break;
    default: // 6 and codes above 18
        break;
    }
}

// The status a choice leads to, by the status and the option taken.
int16_t chosen_status(int16_t code, bool top) {
    // Only `question` leads to a write and only `id_damaged` to a repair. For the codes in the
    // default case, such as `notes_full` or `write_failed`, the top option ends the screen and the
    // bottom one asks for another Pak.
    switch (code) {
    case status::id_damaged:
        return top ? status::change_pak : status::repair;
    case status::question:
        return top ? status::write : status::abandoned;
    case status::no_pak:
    case status::rumble_pak:
        return top ? status::abandoned : status::change_pak;
    // Giving up is asked about once more: the top option finishes, and the bottom one returns
    // `unchecked`, the one result that restarts the check without a message fade.
    case status::abandoned:
        return top ? status::finished : status::unchecked;
    default:
        return top ? status::finished : status::change_pak;
    }
}

// An open choice: up and down move between the options, A or Start takes
// the one under the cursor, and the choice closes.
void choice_step(uint8_t* rdram, recomp_context* ctx) {
    // The phase itself serves as the cursor: `open_top` and `open_bottom` are the two values moved
    // between. In the opening and closing phases the buttons are ignored, so a choice can be taken
    // only once.
    int32_t phase = phase_of(rdram);
    if (phase != choice::open_top && phase != choice::open_bottom) return;
    const uint32_t buttons =
        move_between_two(rdram, ctx, phase, mask::up, choice::open_top, mask::down, choice::open_bottom);
    set_phase(rdram, (int16_t)phase);
    if ((buttons & mask::confirm) == 0) return;
    play_sound(rdram, ctx, sound::acknowledge);
    // The result is parked in `choice_status` and the status is left alone, because the options
    // are still drawn by the old status while they slide shut.
    recomp::set(rdram, choice_status, chosen_status(status_of(rdram), phase == choice::open_top));
    // Relies on the numbering of the phases: each closing phase is 2 above the open phase of the
    // same option, as each open phase is 2 above its opening one. Renumbering them would break
    // this and the widget's own step.
    set_phase(rdram, (int16_t)(phase + 2));
}

} // namespace

// ---- The flow ----

GAME_FUNC(0x80008D60, initControllerPakRaceRecordSaveFlow) {
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240, recomp::mem_wu(rdram, viewport_word));
    recomp::set(rdram, render_skip_frames, 0);
    // The words the machine and the widgets share are all reset before any widget runs. A
    // `menu_phase` left over with bit 0 set, for instance, would start the exit countdown as soon
    // as the machine got going.
    set_status(rdram, status::unchecked);
    set_phase(rdram, choice::none);
    recomp::set(rdram, pak_failures[port], 0);
    recomp::set(rdram, first_racer(), racer::menu_phase, 0);
    recomp::set(rdram, confirm_counter, 0);
    set_flow_local(rdram, fade_local, fade_covered);
    for (auto word : {score_panel_task, prompt_frame_task, message_task, choice_prompt_task})
        recomp::set(rdram, word, 0u);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    // The racer's money is copied into port 0's save record here, before the first write request
    // can be made, so the record holds the current amount when it is saved.
    recomp::set(rdram, pak::save_data(port), pak::save_record::money, recomp::get(rdram, first_racer(), racer::money));
    for (const AssetRange& a : {sprites, sheet_copy, wide_font, narrow_font, panel_sprites})
        load_compressed(rdram, ctx, a);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    // Only two widgets are created here. The score panel creates the prompt frame and the header
    // when it reaches its place, and the prompt frame creates the status message when it is fully
    // visible, so the screen builds up in that order.
    recomp::set(rdram, score_panel_task,
                create(rdram, ctx, pv::initControllerPakRaceRecordSaveScorePanel, score_panel_priority));
    recomp::set(rdram, choice_prompt_task,
                create(rdram, ctx, pv::initControllerPakRaceRecordSaveStatusChoicePrompt, choice_prompt_priority));
    recomp::set(rdram, message_state, 0);
    recomp::set(rdram, message_alpha, 0);
    recomp::set(rdram, next_status, 0);
    recomp::set(rdram, choice_status, 0);
    recomp::set(rdram, screen_mode, 0);
    recomp::set(rdram, confirm_cursor, 0);
    set_flow_state(rdram, ctx, pv::updateControllerPakRaceRecordSaveFlow);
}

// This state is entered twice. First it fades in and hands over to the yes/no prompt; after a yes
// it comes back with the fade done and runs the status machine, and later the exit countdown.
GAME_FUNC(0x80008F2C, updateControllerPakRaceRecordSaveFlow) {
    if (step_fade_in(rdram, ctx, fade_local, 36)) {
        if (flow_local(rdram, fade_local) == 0) {
            // The mode has to be set before the prompt widget first runs, as the widget removes
            // itself when it finds any other mode. The cursor value 1 is the bottom option.
            recomp::set(rdram, screen_mode, mode_confirm_prompt);
            recomp::set(rdram, confirm_cursor, 1);
            create(rdram, ctx, pv::initControllerPakDeleteConfirmPrompt, widget_priority);
            set_flow_state(rdram, ctx, pv::updateControllerPakRaceRecordSaveOverwritePrompt);
        }
    } else if (countdown(rdram) != 0) {
        // Once the countdown runs, neither the status machine nor a choice is stepped any more;
        // from here on only the widgets move.
        recomp::set(rdram, confirm_counter, (uint8_t)(countdown(rdram) + 1));
    } else {
        // An open choice and the status machine exclude each other: with a phase other than `none`
        // only the choice is stepped. During a message fade neither runs, so the status cannot
        // change under the fade.
        if (recomp::get(rdram, message_state) == message::idle) {
            if (phase_of(rdram) != choice::none) choice_step(rdram, ctx);
            else status_step(rdram, ctx);
        }
        // The countdown starts on the frame the finish is seen.
        if ((recomp::get(rdram, first_racer(), racer::menu_phase) & 1) != 0) recomp::set(rdram, confirm_counter, 1);
    }
    if (countdown(rdram) == leave_count) set_flow_state(rdram, ctx, pv::fadeOutControllerPakRaceRecordSaveFlow);
    // The widgets run after the counter has moved, so all of them see the same count within a
    // frame and those waiting for `slide_out_count` start sliding together.
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// The first question: the cursor starts on the bottom option (no).
GAME_FUNC(0x80009690, updateControllerPakRaceRecordSaveOverwritePrompt) {
    int32_t cursor = recomp::get(rdram, confirm_cursor);
    const uint32_t buttons = move_between_two(rdram, ctx, cursor, mask::up, 0, mask::down, 1);
    // Written back on every frame because the prompt widget reads its cursor from this word.
    recomp::set(rdram, confirm_cursor, (uint8_t)cursor);
    if ((buttons & mask::confirm) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        // A no leaves 1 in `menu_cursor` and goes straight to the fade-out. `screen_mode` stays as
        // it is, so the prompt remains on the screen while it fades.
        if (cursor == 1) {
            recomp::set(rdram, menu_cursor, 1u);
            set_flow_state(rdram, ctx, pv::fadeOutControllerPakRaceRecordSaveFlow);
        } else {
            // Any mode other than `mode_confirm_prompt` tells the prompt widget to remove itself,
            // which it does in the update at the end of this function.
            recomp::set(rdram, screen_mode, 0);
            set_flow_state(rdram, ctx, pv::updateControllerPakRaceRecordSaveFlow);
        }
    } else if ((buttons & mask::back) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        recomp::set(rdram, menu_cursor, 1u);
        set_flow_state(rdram, ctx, pv::fadeOutControllerPakRaceRecordSaveFlow);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Fades out in steps of 32 with the widgets still running, also on the last step. After that the
// calls only poll the exit hand-shake, and when it is through the router group is resumed and this
// screen's group removed.
GAME_FUNC(0x800095DC, fadeOutControllerPakRaceRecordSaveFlow) {
    if (flow_local(rdram, fade_local) != fade_covered) {
        step_fade_out(rdram, ctx, fade_local, 32);
        recomp::call(rdram, ctx, updateCallbackTasks);
        return;
    }
    if (!finish_exit(rdram, ctx)) return;
    recomp::call(rdram, ctx, resumeGameTask, group::router);
    recomp::call(rdram, ctx, removeGameTask, group::sub_flow);
}

// ---- The score panel: the player's money, pass and course badges ----

GAME_FUNC(0x8002BA00, initControllerPakRaceRecordSaveScorePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, score_panel::x, score_panel::start_x);
    recomp::set(rdram, task, score_panel::y, score_panel::start_y);
    recomp::set(rdram, task, score_panel::state, 0);
    switch_widget(rdram, ctx, task, pv::updateControllerPakRaceRecordSaveScorePanel);
}

GAME_FUNC(0x8002B8B4, updateControllerPakRaceRecordSaveScorePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    // Worked out for both sliding states before the switch. The resting state does not store it,
    // so the panel stays where it is.
    const int16_t x = (int16_t)(recomp::get(rdram, task, score_panel::x) - slide_step);
    switch (recomp::get(rdram, task, score_panel::state)) {
    case 0:
        // The panel passes its limit by up to a step, so it is set to `rest_x` exactly instead of
        // being left where the slide ended. The state change in the same branch makes sure that
        // the next widgets are created once only.
        if (x < -67) {
            recomp::set(rdram, task, score_panel::x, score_panel::rest_x);
            recomp::set(rdram, task, score_panel::state, 1);
            recomp::set(rdram, prompt_frame_task,
                        create(rdram, ctx, pv::initControllerPakRaceRecordSavePromptFrame, prompt_frame_priority));
            create(rdram, ctx, pv::initControllerPakRaceRecordSaveExitMessage, header_priority);
        } else {
            recomp::set(rdram, task, score_panel::x, x);
        }
        break;
    case 1:
        // Any status but `unchecked` will do here, while the frame, header and message also ask
        // for `finished`.
        if (status_of(rdram) != status::unchecked && sliding_out(rdram))
            recomp::set(rdram, task, score_panel::state, 2);
        break;
    case 2:
        recomp::set(rdram, task, score_panel::x, x);
        if (x < -279) {
            recomp::set(rdram, task, score_panel::state, 3);
            // The task is removed once the panel is past -279, and the return keeps a draw from
            // being queued for it.
            recomp::call(rdram, ctx, removeCallbackTask, task);
            return;
        }
        break;
    default:
        break;
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakRaceRecordSaveScorePanel, task);
}

GAME_FUNC_ALTERED(0x8002B560, drawControllerPakRaceRecordSaveScorePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, score_panel::x), y = recomp::get(rdram, task, score_panel::y);
    // The panel is made of three sprites, 10 to 12, set 64 pixels apart: x, x + 64 and x + 128.
    for (int32_t k = 0; k < 3; k++)
        recomp::call(rdram, ctx, drawMenuSprite, x + 64 * k, y, table, 10 + k, 32, 32, 0, 0);
    // One text buffer serves both lines. The first text, the digit 1 closed by a zero, has to be
    // drawn before `format` overwrites it with the money.
    drimzel::race::hud::NumberText text(rdram, ctx);
    text.put(0, '1');
    text.put(1, 0);
    recomp::call(rdram, ctx, drawMenuAsciiText, x + 50, y + 2, text.addr(), 0, 256);
    text.format(money_format, recomp::get(rdram, first_racer(), racer::money));
    recomp::call(rdram, ctx, drawMenuAsciiText, x + 68, y + 27, text.addr(), 0, 256);
    // The badges come from port 0's save record, while the money above is read from the racer.
    race_setup::draw_record_badges(rdram, ctx, table, pak::save_data(port), x + 4, y + 17, x + 4, y + 39);
}

// ---- The prompt frame behind the status message ----

GAME_FUNC(0x8002BC60, initControllerPakRaceRecordSavePromptFrame) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, prompt_frame::x, prompt_frame::start_x);
    recomp::set(rdram, task, prompt_frame::y, prompt_frame::start_y);
    recomp::set(rdram, task, prompt_frame::alpha, 0);
    recomp::set(rdram, task, prompt_frame::state, 0);
    switch_widget(rdram, ctx, task, pv::updateControllerPakRaceRecordSavePromptFrame);
}

GAME_FUNC(0x8002BB24, updateControllerPakRaceRecordSavePromptFrame) {
    const GameAddr task = task_argument(rdram, ctx);
    switch (recomp::get(rdram, task, prompt_frame::state)) {
    case 0: {
        const int16_t alpha = (int16_t)(recomp::get(rdram, task, prompt_frame::alpha) + fade_step);
        // Clamped to exactly 256, as the step may go past it. The message widget is created only
        // now, so no message shows before its frame is complete.
        if (alpha >= 256) {
            recomp::set(rdram, task, prompt_frame::alpha, 256);
            recomp::set(rdram, task, prompt_frame::state, 1);
            recomp::set(rdram, message_task,
                        create(rdram, ctx, pv::initControllerPakRaceRecordSaveStatusMessage, message_priority));
        } else {
            recomp::set(rdram, task, prompt_frame::alpha, alpha);
        }
        break;
    }
    case 1:
        recomp::set(rdram, task, prompt_frame::state, 2);
        break;
    case 2:
        // Both conditions must hold on the same frame. The frame then leaves to the left, and past
        // -279 it removes itself and returns before a draw is queued.
        if (status_of(rdram) == status::finished && sliding_out(rdram))
            recomp::set(rdram, task, prompt_frame::state, 3);
        break;
    case 3: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, prompt_frame::x) - slide_step);
        recomp::set(rdram, task, prompt_frame::x, x);
        if (x < -279) {
            recomp::set(rdram, task, prompt_frame::state, 4);
            recomp::call(rdram, ctx, removeCallbackTask, task);
            return;
        }
        break;
    }
    default:
        break;
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakRaceRecordSavePromptFrame, task);
}

GAME_FUNC_ALTERED(0x8002BA38, drawControllerPakRaceRecordSavePromptFrame) {
    const GameAddr task = task_argument(rdram, ctx);
    // The question is shown by the choice prompt alone, so the frame behind the message is left
    // out for it, just as the message is.
    if (status_of(rdram) == status::question) return;
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, prompt_frame::x), y = recomp::get(rdram, task, prompt_frame::y);
    const int32_t alpha = recomp::get(rdram, task, prompt_frame::alpha);
    // Two sprites side by side, 64 pixels apart, form the frame. The left one starts 2 pixels
    // before the widget's x.
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x - 2, y, table, 8, 32, 32, 0, alpha, 0);
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 62, y, table, 9, 32, 32, 0, alpha, 0);
}

// ---- The header text ----

GAME_FUNC(0x8002C498, initControllerPakRaceRecordSaveExitMessage) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, header::x, header::start_x);
    recomp::set(rdram, task, header::y, header::start_y);
    recomp::set(rdram, task, header::alpha, 0);
    recomp::set(rdram, task, header::state, 0);
    switch_widget(rdram, ctx, task, pv::updateControllerPakRaceRecordSaveExitMessage);
}

GAME_FUNC(0x8002C390, updateControllerPakRaceRecordSaveExitMessage) {
    const GameAddr task = task_argument(rdram, ctx);
    switch (recomp::get(rdram, task, header::state)) {
    case 0: {
        const int16_t alpha = (int16_t)(recomp::get(rdram, task, header::alpha) + fade_step);
        // The alpha is held at 256 even when the step goes past it, and the same test ends the
        // fade-in.
        recomp::set(rdram, task, header::alpha, alpha >= 256 ? (int16_t)256 : alpha);
        if (alpha >= 256) recomp::set(rdram, task, header::state, 1);
        break;
    }
    case 1:
        if (status_of(rdram) == status::finished && sliding_out(rdram)) recomp::set(rdram, task, header::state, 2);
        break;
    case 2: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, header::x) - slide_step);
        recomp::set(rdram, task, header::x, x);
        // This limit is nearer than the -279 of the panel and frame, so the header has its own
        // test for being gone.
        if (x < -215) {
            recomp::set(rdram, task, header::state, 4);
            recomp::call(rdram, ctx, removeCallbackTask, task);
            return;
        }
        break;
    }
    default:
        break;
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakRaceRecordSaveExitMessage, task);
}

// Uses the default font and looks up no sprite sheet, so unlike the panel and the frame it has no
// table to test for 0.
GAME_FUNC(0x8002C350, drawControllerPakRaceRecordSaveExitMessage) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::call(rdram, ctx, drawMenuGlyphScriptDefaultFont, (int32_t)recomp::get(rdram, task, header::x),
                 (int32_t)recomp::get(rdram, task, header::y), header_text, 1,
                 (int32_t)recomp::get(rdram, task, header::alpha));
}

// ---- The status message: the message of the current status ----

GAME_FUNC(0x8002BF54, initControllerPakRaceRecordSaveStatusMessage) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, status_message::x, status_message::start_x);
    recomp::set(rdram, task, status_message::y, status_message::start_y);
    recomp::set(rdram, task, status_message::alpha, 256);
    recomp::set(rdram, task, status_message::state, message::fresh);
    recomp::set(rdram, task, status_message::blink, 0);
    // The shared alpha is set to the same 256 as the widget's own. If the first update finds a
    // different shared state it copies this word, and the message would otherwise take on the 0
    // from the flow's init.
    recomp::set(rdram, message_alpha, 256);
    switch_widget(rdram, ctx, task, pv::updateControllerPakRaceRecordSaveStatusMessage);
}

GAME_FUNC(0x8002BDAC, updateControllerPakRaceRecordSaveStatusMessage) {
    const GameAddr task = task_argument(rdram, ctx);
    using sm = status_message;
    uint8_t state = recomp::get(rdram, task, sm::state);
    // A difference means that someone else has written `message_state` since the last update,
    // because the widget ends each update by storing its state in both places. The request then
    // wins over the widget's own state, and its alpha and next status are copied once, at the
    // start of the change.
    if (state != recomp::get(rdram, message_state)) {
        state = recomp::get(rdram, message_state);
        recomp::set(rdram, task, sm::alpha, recomp::get(rdram, message_alpha));
        recomp::set(rdram, task, sm::next, recomp::get(rdram, next_status));
    }
    const int16_t alpha = recomp::get(rdram, task, sm::alpha);
    switch (state) {
    // Passes to `idle` on the first update. Once that is written back to `message_state`, the flow
    // may start the status machine.
    case message::fresh:
        state = message::idle;
        break;
    case message::idle:
        if (status_of(rdram) == status::finished && sliding_out(rdram)) state = message::sliding_out;
        break;
    case message::fading_out:
        // The new status is written only at alpha 0, so the text, which is drawn by status,
        // changes while it cannot be seen. Clearing the phase makes sure the new status starts
        // without an open choice.
        if (alpha - fade_step <= 0) {
            recomp::set(rdram, task, sm::alpha, 0);
            state = message::fading_in;
            set_phase(rdram, choice::none);
            set_status(rdram, recomp::get(rdram, task, sm::next));
        } else {
            recomp::set(rdram, task, sm::alpha, (int16_t)(alpha - fade_step));
        }
        break;
    case message::fading_in:
        // Only here does a fade end and the message become `idle` again, which lets the status
        // machine act on the new code.
        if (alpha + fade_step >= 256) {
            recomp::set(rdram, task, sm::alpha, 256);
            state = message::idle;
        } else {
            recomp::set(rdram, task, sm::alpha, (int16_t)(alpha + fade_step));
        }
        break;
    case message::sliding_out: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, sm::x) - slide_step);
        recomp::set(rdram, task, sm::x, x);
        if (x < -279) state = message::gone;
        break;
    }
    default:
        break;
    }
    // Wraps at 16, and the draw function shows a different marker sprite for each half.
    recomp::set(rdram, task, sm::blink, (uint8_t)((recomp::get(rdram, task, sm::blink) + 1) & 15));
    recomp::set(rdram, task, sm::state, state);
    // Writing the state back tells the flow where the message stands and keeps the comparison at
    // the top quiet until the next request.
    recomp::set(rdram, message_state, state);
    if (state == message::gone) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakRaceRecordSaveStatusMessage, task);
}

GAME_FUNC_ALTERED(0x8002BC9C, drawControllerPakRaceRecordSaveStatusMessage) {
    const GameAddr task = task_argument(rdram, ctx);
    const int16_t code = status_of(rdram);
    if (code == status::question) return;
    const int32_t x = recomp::get(rdram, task, status_message::x), y = recomp::get(rdram, task, status_message::y);
    const int32_t alpha = recomp::get(rdram, task, status_message::alpha);
    // The messages lie one after another at a fixed size, so the status is the index: code 3
    // starts 3 * `message_bytes` after the first. The status must therefore be one that has a
    // message.
    recomp::call(rdram, ctx, drawMenuGlyphScript, x, y, messages + message_bytes * (uint32_t)(uint16_t)code, 1, alpha,
                 0);
    // The marker is for messages that wait for a confirm. It stays hidden while a choice is on the
    // screen, and while the message is fading, when buttons are not taken.
    const bool waits = code == status::change_pak || code >= status::id_damaged;
    if (!waits || phase_of(rdram) != choice::none || alpha != 256) return;
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    if (table == 0) return;
    const uint8_t blink = recomp::get(rdram, task, status_message::blink);
    // Sprite 5 for blink counts 0 to 7 and sprite 6 for 8 to 15, so the marker changes every 8
    // frames.
    recomp::call(rdram, ctx, drawMenuSprite, x + 112, y + 16, table, blink < 8 ? 5 : 6, 32, 32, 0, 0);
}

// ---- The status choice prompt: the two options of the current status ----

GAME_FUNC(0x8002C318, initControllerPakRaceRecordSaveStatusChoicePrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, choice_prompt::x, choice_prompt::start_x);
    // Both options start at the same height and come apart as the choice opens. The blink and
    // cursor alpha are not set here because every opening sets them when it ends.
    recomp::set(rdram, task, choice_prompt::top_y, choice_prompt::start_y);
    recomp::set(rdram, task, choice_prompt::bottom_y, choice_prompt::start_y);
    recomp::set(rdram, task, choice_prompt::opening, 0);
    switch_widget(rdram, ctx, task, pv::updateControllerPakRaceRecordSaveStatusChoicePrompt);
}

GAME_FUNC(0x8002C18C, updateControllerPakRaceRecordSaveStatusChoicePrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    using cp = choice_prompt;
    const uint16_t chosen = (uint16_t)recomp::get(rdram, choice_status);
    // Keeps the widget's copy of the chosen status current. The draw function reads the copy when
    // it hands on the closed choice.
    if (recomp::get(rdram, task, cp::status) != chosen) recomp::set(rdram, task, cp::status, chosen);
    auto move = [&](recomp::Field<int16_t> f, int16_t by) {
        recomp::set(rdram, task, f, (int16_t)(recomp::get(rdram, task, f) + by));
    };
    const int16_t phase = phase_of(rdram);
    const int16_t opening = recomp::get(rdram, task, cp::opening);
    switch (phase) {
    case choice::opening_top:
    case choice::opening_bottom:
        recomp::set(rdram, task, cp::opening, (int16_t)(opening + 8));
        // The bottom option moves on every step, the top one only while the new opening is below
        // 24, that is at 8 and 16. It therefore stops 16 pixels down while the bottom one goes on,
        // which opens the gap between them.
        if (opening + 8 < 24) move(cp::top_y, 8);
        move(cp::bottom_y, 8);
        // Tested for equality, so `cp::open` has to be a multiple of the step of 8. The phase goes
        // up by 2 to the matching open phase, and buttons are taken from then on.
        if (opening + 8 == cp::open) {
            set_phase(rdram, (int16_t)(phase + 2));
            recomp::set(rdram, task, cp::blink, 0);
            recomp::set(rdram, task, cp::cursor_alpha, 256);
        }
        break;
    case choice::closing_top:
    case choice::closing_bottom:
        // A closed choice waits here for the draw to hand it on.
        if (opening == 0) break;
        recomp::set(rdram, task, cp::opening, (int16_t)(opening - 8));
        // The mirror of the opening: going from 24 to 16 the top option stays, and at 8 and 0 it
        // moves up. That is 16 pixels back in two steps, so both options return to their start for
        // the next choice.
        if (opening - 8 < 16) move(cp::top_y, -8);
        move(cp::bottom_y, -8);
        break;
    case choice::open_top:
    case choice::open_bottom: {
        // The blink count goes from 0 to 31 and starts again, as `blink_alpha` needs to bring the
        // alpha back to where it began.
        const uint16_t blink = recomp::get(rdram, task, cp::blink);
        recomp::set(rdram, task, cp::cursor_alpha, blink_alpha(recomp::get(rdram, task, cp::cursor_alpha), blink, 9));
        recomp::set(rdram, task, cp::blink, (uint16_t)((blink + 1) & 31));
        break;
    }
    default:
        break;
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakRaceRecordSaveStatusChoicePrompt, task);
}

// Hands a closed choice on: the chosen status through a message change, or
// a new check at once when the choice was status 0.
GAME_FUNC_ALTERED(0x8002BF9C, drawControllerPakRaceRecordSaveStatusChoicePrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    using cp = choice_prompt;
    const int16_t phase = phase_of(rdram);
    if (phase == choice::none) return;
    const GameAddr table = asset_slot_base(rdram, ctx, sprites.slot);
    if (table != 0) {
        // The options are drawn by the status that opened the choice, which stays in force until
        // the choice is handed on. The option tables have two bytes per status, so code 3 is at
        // offset 6; the first byte of the pair is used here.
        const uint32_t code = (uint32_t)(uint16_t)status_of(rdram);
        const int32_t x = recomp::get(rdram, task, cp::x), top_y = recomp::get(rdram, task, cp::top_y);
        // Relies on the top phases being odd numbers, whether opening, open or closing. The option
        // the phase stands for is drawn at full strength and the other one dim.
        const bool odd = (phase & 1) != 0;
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, top_y, table,
                     (int32_t)recomp::mem_bu(rdram, top_option_sprites + 2 * code), 32, 32, 0, odd ? 256 : dim_option,
                     0);
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, (int32_t)recomp::get(rdram, task, cp::bottom_y), table,
                     (int32_t)recomp::mem_bu(rdram, bottom_option_sprites + 2 * code), 32, 32, 0,
                     odd ? dim_option : 256, 0);
        // The cursor sprite shows only while the choice is open. The phase less `open_top` is 0 or
        // 1, which puts the sprite at the top option or 16 pixels below it.
        if (phase == choice::open_top || phase == choice::open_bottom)
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, top_y + 16 * (phase - choice::open_top), table,
                         option_cursor, 32, 32, 0, (int32_t)recomp::get(rdram, task, cp::cursor_alpha), 7);
    }
    // Outside the sheet test on purpose of order: a choice is handed on even when its sprites
    // cannot be drawn. It must be closing and fully shut, so the player sees the options slide
    // away first.
    if (phase < choice::closing_top || recomp::get(rdram, task, cp::opening) != 0) return;
    const int16_t chosen = (int16_t)recomp::get(rdram, task, cp::status);
    // Clearing the phase ends the choice and stops this branch from running again on the next
    // draw.
    set_phase(rdram, choice::none);
    if (chosen == status::unchecked) {
        restart_check(rdram);
    } else {
        // The message widget picks up both words on its next update and writes the status when the
        // old message has faded out. `message_alpha` is not touched, so the fade starts from the
        // value already there.
        recomp::set(rdram, next_status, chosen);
        recomp::set(rdram, message_state, message::fading_out);
    }
}

// ---- The yes/no confirm prompt ----

GAME_FUNC(0x800325D0, initControllerPakDeleteConfirmPrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, confirm_prompt::x, confirm_prompt::start_x);
    recomp::set(rdram, task, confirm_prompt::y, confirm_prompt::start_y);
    recomp::set(rdram, task, confirm_prompt::cursor_alpha, 256);
    // Starts on 1, the bottom option, until the first update copies the shared cursor.
    recomp::set(rdram, task, confirm_prompt::cursor, 1);
    recomp::set(rdram, task, confirm_prompt::blink, 0);
    switch_widget(rdram, ctx, task, pv::updateControllerPakDeleteConfirmPrompt);
}

GAME_FUNC(0x80032534, updateControllerPakDeleteConfirmPrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    using cf = confirm_prompt;
    // The flow owns the cursor and this widget only follows `confirm_cursor`, so whichever screen
    // uses the prompt has to keep that word up to date.
    recomp::set(rdram, task, cf::cursor, (uint16_t)recomp::get(rdram, confirm_cursor));
    const uint8_t blink = recomp::get(rdram, task, cf::blink);
    recomp::set(rdram, task, cf::cursor_alpha, blink_alpha(recomp::get(rdram, task, cf::cursor_alpha), blink, 9));
    recomp::set(rdram, task, cf::blink, (uint8_t)((blink + 1) & 31));
    // This is how the prompt is closed: the flow changes `screen_mode`, and the widget removes
    // itself on its next update without queueing another draw.
    if (recomp::get(rdram, screen_mode) != mode_confirm_prompt) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakDeleteConfirmPrompt, task);
}

GAME_FUNC_ALTERED(0x8003209C, drawControllerPakDeleteConfirmPrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    using cf = confirm_prompt;
    const int32_t x = recomp::get(rdram, task, cf::x), y = recomp::get(rdram, task, cf::y);
    // The frame is given by its corners, 144 wide and 48 high from the prompt's position. The
    // title and options below are placed from the same corner, so they move with it.
    draw_tile_frame(rdram, ctx, TileFrame{x, y, x + 144, y + 48}, true, panel_sprites.slot);
    recomp::call(rdram, ctx, drawMenuGlyphScript, x + 28, y + 4, confirm_title, 1, 256, 0);
    // The options come from the `sheet_copy` slot, not from the `sprites` slot the other widgets
    // use, so a screen sharing this prompt needs that slot loaded. Without it the frame and title
    // still appear.
    const GameAddr table = asset_slot_base(rdram, ctx, sheet_copy.slot);
    if (table == 0) return;
    // With the prompt at y, the options lie at y + 24 and y + 40, below the title at y + 4.
    draw_two_options(rdram, ctx, table, x + 44, y + 24, recomp::get(rdram, task, cf::cursor),
                     recomp::get(rdram, task, cf::cursor_alpha));
}
