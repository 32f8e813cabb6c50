// The training course flow (17 states) and its widgets: the dialogs with
// their typewriter reveal, the lesson title panel and the lesson end menu.
#include "game/menus/training_course.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/mode_preview.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::training;
namespace tv = drimzel::menus::training::vram;
namespace pv = drimzel::menus::preview::vram;
namespace race = drimzel::race;
namespace racers = drimzel::racers;
namespace glyphs = drimzel::glyphs;
using racers::race_player;

namespace {

// Lessons count from 1, so the tables indexed by lesson further down subtract 1.
uint32_t current_lesson(uint8_t* rdram) { return recomp::get(rdram, lesson); }

// Narrows to 16 bits and writes to viewport 0. The states that use it call it after their race
// step, so their value is the last one written in the frame.
void set_dim(uint8_t* rdram, int32_t value) {
    recomp::set(rdram, race::viewport_address(0), race::game_viewport::dim_alpha, (int16_t)value);
}

// The race step of the race states; from the lesson on with the HUD.
void race_step(uint8_t* rdram, recomp_context* ctx, bool hud = false) {
    race::scene::world_step(rdram, ctx);
    if (hud) recomp::call(rdram, ctx, updateRaceHud);
}

// Called before the race step in each lesson end state, so that the step of the same frame already
// sees the flag. The next race set-up clears it again.
void hold_race(uint8_t* rdram) { recomp::set(rdram, race::pause_flag, 1); }

void create(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t priority) {
    recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
}

// The result can be 0 when the tiles have no base address; both draws that use it test for that
// before drawing a tile.
GameAddr panel_tiles(uint8_t* rdram, recomp_context* ctx) {
    return asset_slot_base(rdram, ctx, assets_of::panel_tiles.slot);
}

void tile(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, int32_t sprite) {
    recomp::call(rdram, ctx, drawMenuSprite, x, y, table, sprite, 32, 32, 0, 0);
}

} // namespace

// ---- The flow ----

// Every visit starts at lesson 1.
GAME_FUNC(0x8003FFD0, startTrainingCourseFlow) {
    recomp::set(rdram, lesson, 1);
    set_flow_state(rdram, ctx, tv::queueTrainingCourseRaceInit);
}

// Does nothing but pass on to the race set-up. The first lesson and a move to the next one come
// through here, while "again" goes straight to the set-up.
GAME_FUNC(0x80040004, queueTrainingCourseRaceInit) { set_flow_state(rdram, ctx, tv::initTrainingCourseRace); }

// Writes the race settings and racer fields first, then loads the course and characters, then
// starts players, HUD, scene and widgets. The order matters because the later steps work from what
// the earlier ones put in memory.
GAME_FUNC(0x8004002C, initTrainingCourseRace) {
    const uint32_t l = current_lesson(rdram);
    const bool alone = solo(l);
    recomp::set(rdram, race::course_id, course_of(l));
    recomp::set(rdram, race::lap_count, race_laps);
    recomp::set(rdram, race::racer_count, (uint8_t)(alone ? 1 : 4));
    recomp::set(rdram, race::player_count, 1);
    recomp::set(rdram, race::pause_flag, 0);
    recomp::set(rdram, race::camera_lock, 0);
    recomp::set(rdram, race::title_demo_race_flag, 0);
    recomp::set(rdram, race::mode_preview_race_flag, 0);
    recomp::set(rdram, race::race_type, 0);
    recomp::set(rdram, race::result_class, 0);
    recomp::set(rdram, race::ramp_ride_counter, race::ramp_rides_at_start);
    recomp::set(rdram, race::game_mode, race::mode_race);
    // All racer slots are filled in even for a solo lesson, so no slot keeps values from an
    // earlier race. Slot 0 is the human and is always active; in a solo lesson the others are
    // computer controlled but inactive, and racer_count is 1 instead of 4.
    for (uint32_t i = 0; i < racers::racer_count; i++) {
        const GameAddr r = racers::racer_address(i);
        recomp::set(rdram, r, race_player::is_computer_controlled, (uint8_t)(i == 0 ? 0 : 1));
        recomp::set(rdram, r, race_player::character_index, (uint8_t)i);
        recomp::set(rdram, r, race_player::board_index, 0);
        recomp::set(rdram, r, race_player::board_texture_index, board_textures[i]);
        recomp::set(rdram, r, race_player::is_active, (uint8_t)(i == 0 || !alone ? 1 : 0));
        recomp::set(rdram, r, race_player::is_ghost, 0);
        recomp::set(rdram, r, race_player::input_record_mode, 0);
        recomp::set(rdram, r, race_player::input_playback_source, 0);
        recomp::set(rdram, r, race_player::path_lane, (uint8_t)i);
    }
    // Has to come before the scene and widget tasks are created further down, as they are placed
    // on this scheduler.
    recomp::call(rdram, ctx, initCallbackTaskScheduler, race::scene::race_scheduler_mode);
    recomp::call(rdram, ctx, loadRaceCourseAssets);
    recomp::call(rdram, ctx, loadRaceCharacterAssets);
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, resetAllViewports);
    const GameAddr camera = race::camera_address(0);
    recomp::set(rdram, camera, race::race_camera::active, 1);
    recomp::set(rdram, render_skip_frames, 0);
    recomp::call(rdram, ctx, initRacePlayers);
    recomp::call(rdram, ctx, initRaceHud);
    // The race is first shown in this lower viewport, 320 by 140, under the dialog. The zoom state
    // later widens it and ends on 320 by 240.
    recomp::call(rdram, ctx, configureViewport, 0, 160, 80, 264, 120, 320, 140,
                 recomp::mem_wu(rdram, letterbox_aspect));
    recomp::set(rdram, camera, race::race_camera::active, 1);
    recomp::set(rdram, render_skip_frames, 0);
    recomp::call(rdram, ctx, initRaceCourseSceneTasks);
    // The picture starts covered, and the fade-in state steps this value down.
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    recomp::set(rdram, drimzel::controller::rumble_option, 0);
    recomp::set(rdram, menu_cursor, 1u);
    load_compressed(rdram, ctx, assets_of::font);
    load_compressed(rdram, ctx, assets_of::panel_tiles);
    // Must be cleared before the dialog runs: after an earlier lesson it still holds the end
    // menu's choice, and the start state leaves as soon as it is not 0.
    recomp::set(rdram, menu_choice_made, 0);
    // The dialog and the title panel don't know each other; both leave through menu_choice_made,
    // which the dialog writes and the panel watches.
    create(rdram, ctx, tv::initTrainingCourseOpeningDialog, widget_priority);
    create(rdram, ctx, tv::initTrainingCourseLessonTitlePanel, widget_priority - 1);
    create(rdram, ctx, pv::initRaceSetupCornerPrompts, widget_priority);
    set_flow_state(rdram, ctx, tv::fadeInTrainingCourseRace);
    recomp::call(rdram, ctx, requestMusicSequenceBank, sub_screen::music_bank);
}

GAME_FUNC(0x80040360, fadeInTrainingCourseRace) {
    // The change of state doesn't cut the frame short: the race still steps and the dim is still
    // written in the frame that ends the fade.
    if (step_direct_fade_in(rdram)) set_flow_state(rdram, ctx, tv::waitForTrainingCourseStartSelection);
    race_step(rdram, ctx);
    set_dim(rdram, sub_screen::dim_alpha);
}

GAME_FUNC(0x800403D8, waitForTrainingCourseStartSelection) {
    race_step(rdram, ctx);
    set_dim(rdram, sub_screen::dim_alpha);
    // Tested after the race step, so a confirm handled by the dialog during that step can end the
    // wait in the same frame.
    if (recomp::get(rdram, menu_choice_made) == 0) return;
    // The zoom counts its frames from here, so it must start at 0.
    set_flow_local(rdram, counter_local, 0);
    recomp::call(rdram, ctx, requestMusicSequenceStop, read_music_stop);
    set_flow_state(rdram, ctx, tv::zoomTrainingCourseRaceViewport);
}

GAME_FUNC(0x80040450, zoomTrainingCourseRaceViewport) {
    // Incremented before use, so the zoom sees 1 to zoom_frames and not 0. The equality test below
    // is enough because the counter starts at 0 and moves by one.
    const int32_t k = flow_local(rdram, counter_local) + 1;
    set_flow_local(rdram, counter_local, k);
    preview::configure_zoom_viewport(rdram, ctx, k, zoom_d1, zoom_d2);
    if (k == zoom_frames) {
        recomp::call(rdram, ctx, requestMusicSequenceBank, lesson_music_bank);
        // Set after the zoom's own viewport of this frame, so that the exact full picture is what
        // remains for the lesson.
        recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240,
                     recomp::mem_wu(rdram, lesson_aspect));
        set_flow_state(rdram, ctx, tv::runTrainingCourseUntilLessonEnd);
    }
    race_step(rdram, ctx);
}

// A lesson number outside 1..9 has no goal and never ends.
GAME_FUNC(0x80040638, runTrainingCourseUntilLessonEnd) {
    recomp::set(rdram, menu_cursor, 0u);
    race_step(rdram, ctx, true);
    // Held at 0 throughout the lesson, so the end menu's dimming starts from nothing whenever the
    // goal is reached.
    set_flow_local(rdram, counter_local, 0);
    const int32_t goal = goal_of(current_lesson(rdram));
    // Read after the race step, so the goal is judged by where the player stands in this frame.
    const int16_t surface = recomp::get(rdram, racers::racer_address(0), race_player::surface_index);
    // The negative goal is ruled out first. The surface index is signed, so a surface of -1 could
    // otherwise match a "no goal" of -1 and end the lesson.
    if (goal < 0 || surface != goal) return;
    set_flow_state(rdram, ctx, tv::fadeInTrainingCourseLessonEndMenu);
    recomp::call(rdram, ctx, requestMusicSequenceStop, goal_music_stop);
}

// From here on the course objects and effects stand still (the racers run).
GAME_FUNC(0x800407AC, fadeInTrainingCourseLessonEndMenu) {
    hold_race(rdram);
    // The opening dialog left 1 here and nothing in the lesson state clears it. Without this line
    // the wait after the menu opens would end at once, with that 1 taken as the player's choice.
    recomp::set(rdram, menu_choice_made, 0);
    race_step(rdram, ctx, true);
    const int32_t counter = flow_local(rdram, counter_local) + menu_open_step;
    set_flow_local(rdram, counter_local, counter);
    // An equality test, so menu_open_end must be a whole number of steps from 0; otherwise the
    // counter would pass it and the menu would not be created.
    if (counter == menu_open_end) {
        create(rdram, ctx, tv::initTrainingCourseLessonEndMenu, widget_priority);
        set_flow_state(rdram, ctx, tv::waitForTrainingCourseLessonEndMenuSelection);
    }
    // While the menu opens the dim follows the counter; the states after this one write a fixed
    // value.
    set_dim(rdram, counter);
}

GAME_FUNC(0x8004086C, waitForTrainingCourseLessonEndMenuSelection) {
    hold_race(rdram);
    race_step(rdram, ctx, true);
    set_dim(rdram, sub_screen::dim_alpha);
    if (recomp::get(rdram, menu_choice_made) != 0) set_flow_state(rdram, ctx, tv::fadeOutTrainingCourseLessonEndMenu);
}

// The fade is not clamped: it ends at 256, in the frame that holds the picture
// (so not step_direct_fade_out, which leaves 255).
GAME_FUNC(0x800408E4, fadeOutTrainingCourseLessonEndMenu) {
    hold_race(rdram);
    race_step(rdram, ctx, true);
    set_dim(rdram, sub_screen::dim_alpha);
    const int32_t alpha = recomp::get(rdram, menu_fade_alpha) + 16;
    recomp::set(rdram, menu_fade_alpha, (int16_t)alpha);
    // From 0 the fade takes 16 frames: the fifteenth gives 240 and returns here, the sixteenth
    // gives 256 and goes on.
    if (alpha <= 254) return;
    recomp::set(rdram, render_hold, 1);
    set_flow_state(rdram, ctx, tv::handleTrainingCourseLessonEndMenuSelection);
}

GAME_FUNC(0x8004097C, handleTrainingCourseLessonEndMenuSelection) {
    // Nothing is torn down until the free count reaches render_tasks; until then the state just
    // comes round again each frame.
    if (recomp::get(rdram, free_render_task_count) != render_tasks) return;
    recomp::call(rdram, ctx, stopSoundEffects);
    finish_exit(rdram, ctx);
    // The end menu stores its cursor plus 1, so 0 stays free for "nothing chosen". Any value
    // without a case sets no new state, and the flow remains here.
    switch (recomp::get(rdram, menu_choice_made)) {
    case choice_next:
        // Keeps the lesson number from going beyond the last one, whatever the menu offers.
        if (current_lesson(rdram) < last_lesson) recomp::set(rdram, lesson, (uint8_t)(current_lesson(rdram) + 1));
        set_flow_state(rdram, ctx, tv::queueTrainingCourseRaceInit);
        break;
    case choice_again:
        set_flow_state(rdram, ctx, tv::initTrainingCourseRace);
        break;
    case choice_quit:
        set_flow_state(rdram, ctx, tv::finishTrainingCourse);
        break;
    default:
        break;
    }
}

GAME_FUNC(0x80040A48, finishTrainingCourse) {
    // Reached by "quit" alone. Quitting during the last lesson brings the ending dialog first;
    // quitting any earlier lesson goes straight back to the main menu.
    if (current_lesson(rdram) != last_lesson) {
        set_flow_state(rdram, ctx, tv::returnToMainMenuFromTrainingCourse);
        return;
    }
    // The ending dialog draws with the same font and panel tiles as the opening one, so both are
    // loaded before its task is created.
    load_compressed(rdram, ctx, assets_of::font);
    load_compressed(rdram, ctx, assets_of::panel_tiles);
    // Still holds the "quit" choice at this point. Left in place, it would end the wait for the
    // ending dialog before the player had read it, and would also hide the page prompt.
    recomp::set(rdram, menu_choice_made, 0);
    recomp::set(rdram, render_skip_frames, 0);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    recomp::call(rdram, ctx, resetAllViewports);
    // No race runs behind the ending, so the following states run the callback tasks directly
    // instead of taking a race step.
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    create(rdram, ctx, tv::initTrainingCourseEndingDialog, widget_priority);
    set_flow_state(rdram, ctx, tv::fadeInTrainingCourseEndingDialog);
}

GAME_FUNC(0x80040B04, fadeInTrainingCourseEndingDialog) {
    const int32_t alpha = recomp::get(rdram, menu_fade_alpha) - 16;
    recomp::set(rdram, menu_fade_alpha, (int16_t)alpha);
    // Clamped at 0, since a starting value that is not a multiple of 16 would step below it.
    if (alpha <= 0) {
        recomp::set(rdram, menu_fade_alpha, 0);
        set_flow_state(rdram, ctx, tv::waitForTrainingCourseEndingDialog);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

GAME_FUNC(0x80040B54, waitForTrainingCourseEndingDialog) {
    // Tested before the tasks run, so a confirm that the dialog handles in this frame starts the
    // fade in the next one.
    if (recomp::get(rdram, menu_choice_made) != 0) set_flow_state(rdram, ctx, tv::fadeOutTrainingCourseEndingDialog);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

GAME_FUNC(0x80040B90, fadeOutTrainingCourseEndingDialog) {
    if (step_direct_fade_out(rdram)) set_flow_state(rdram, ctx, tv::exitTrainingCourseEndingDialog);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

GAME_FUNC(0x80040BF4, exitTrainingCourseEndingDialog) {
    // Repeats each frame until the exit reports that it is done; the menu must not be resumed
    // before that.
    if (!finish_exit(rdram, ctx)) return;
    set_flow_state(rdram, ctx, tv::returnToMainMenuFromTrainingCourse);
}

GAME_FUNC(0x80040C44, returnToMainMenuFromTrainingCourse) {
    // The main menu's task is resumed before this flow's own group is removed, so the removal is
    // the last thing the flow does.
    recomp::set(rdram, menu_cursor, 0u);
    recomp::call(rdram, ctx, resumeGameTask, race::group::main_menu);
    recomp::call(rdram, ctx, removeGameTask, race::group::sub_flow);
}

// ---- The dialogs ----

namespace {

// The page's characters up to its end: a glyph or a blank counts one, a
// new line, a colour code with its colour and 0xFF00..0xFFFA none.
uint8_t page_characters(uint8_t* rdram, GameAddr p) {
    uint32_t n = 0;
    for (;; p += 2) {
        const uint16_t code = recomp::mem_hu(rdram, p);
        if (code == code_page_end || code == glyphs::code_end) break;
        // The word after a colour code is a number, not text. Colour 7, for instance, would be
        // below first_control_code and be counted as a glyph, so it is stepped over here and the
        // loop moves past it.
        if (code == glyphs::code_palette) {
            p += 2;
            continue;
        }
        if (code < first_control_code || code == glyphs::code_space) n++;
    }
    // The revealed count is 8 bits wide as well, so a page must hold fewer than 256 characters.
    return (uint8_t)n;
}

// The address after the page's end code.
GameAddr next_page(uint8_t* rdram, GameAddr p) {
    while (recomp::mem_hu(rdram, p) != code_page_end) p += 2;
    // The search looks for a page end and doesn't stop at the end of the text. It is called only
    // in the page_complete state, which the draw sets on meeting that very code.
    return p + 2;
}

// Starts a dialog on its first page with one character showing. When stays is 0 the confirmed
// dialog scrolls away; otherwise it remains on screen.
void init_dialog(uint8_t* rdram, recomp_context* ctx, GameAddr task, int16_t y, uint32_t text, uint16_t colour,
                 uint8_t stays) {
    recomp::set(rdram, task, dialog::x, (int16_t)-128);
    recomp::set(rdram, task, dialog::y, y);
    recomp::set(rdram, task, dialog::page, text);
    recomp::set(rdram, task, dialog::revealed, 1);
    recomp::set(rdram, task, dialog::colour, colour);
    recomp::set(rdram, task, dialog::reveal_counter, 0);
    recomp::set(rdram, task, dialog::state, page::revealing);
    recomp::set(rdram, task, dialog::blink, 0);
    recomp::set(rdram, task, dialog::stays, stays);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, tv::updateTrainingCourseDialog);
}

} // namespace

GAME_FUNC(0x8000E7CC, initTrainingCourseOpeningDialog) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    init_dialog(rdram, ctx, task, 4, opening_text(current_lesson(rdram)), 0, 0);
}

// The ending dialog stays after its last page, so it is still visible while the picture fades out.
GAME_FUNC(0x8000E874, initTrainingCourseEndingDialog) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    init_dialog(rdram, ctx, task, -36, closing_text, 7, 1);
}

// Takes the input while the draw advances the text; they meet in the task's state and revealed
// fields. The state is read once at the start, so one press either completes the page or turns it,
// not both.
GAME_FUNC(0x8000E5A0, updateTrainingCourseDialog) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool confirm = (pressed_buttons(rdram) & mask::confirm) != 0;
    const uint8_t state = recomp::get(rdram, task, dialog::state);
    if (state == page::revealing) {
        // Sets the count to exactly the page's characters, so the draw stops just short of the end
        // code. With 40 characters the state changes once the reveal has stepped to 41, within 4
        // frames, and only then does confirm turn the page.
        if (confirm)
            recomp::set(rdram, task, dialog::revealed, page_characters(rdram, recomp::get(rdram, task, dialog::page)));
    } else {
        // Runs 0 to 15 and round again; the draw shows one prompt tile for the first 8 values and
        // the other for the rest.
        recomp::set(rdram, task, dialog::blink, (uint8_t)((recomp::get(rdram, task, dialog::blink) + 1) & 15));
        if (confirm) {
            play_sound(rdram, ctx, page_sound);
            recomp::set(rdram, task, dialog::blink, 0);
            if (state == page::text_complete) {
                // This one write releases the waiting flow state and, in the opening, also sends
                // the title panel away.
                recomp::set(rdram, menu_choice_made, 1);
                recomp::call(rdram, ctx, setCallbackTaskCallback, task,
                             recomp::get(rdram, task, dialog::stays) != 0 ? tv::redrawTrainingCourseDialog
                                                                          : tv::updateTrainingCourseDialogScrollOut);
            } else {
                // State, count and counter are restarted along with the page address; with the old
                // state the next confirm would skip the new page unread.
                recomp::set(rdram, task, dialog::page, next_page(rdram, recomp::get(rdram, task, dialog::page)));
                recomp::set(rdram, task, dialog::state, page::revealing);
                recomp::set(rdram, task, dialog::revealed, 1);
                recomp::set(rdram, task, dialog::reveal_counter, 0);
            }
        }
    }
    // Queued on each path, so the frame that switches the callback still shows the dialog.
    queue_draw(rdram, ctx, queue::menu_layer, tv::drawTrainingCourseDialog, task);
}

// 7 more frames are drawn from y = 4 (20 .. 116).
GAME_FUNC(0x8000E548, updateTrainingCourseDialogScrollOut) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t y = (int16_t)(recomp::get(rdram, task, dialog::y) + scroll_step);
    recomp::set(rdram, task, dialog::y, y);
    // Moves first and draws second: after 116 the next position is 132, and there the task is
    // removed instead of drawn.
    if (y < scroll_end_y) queue_draw(rdram, ctx, queue::menu_layer, tv::drawTrainingCourseDialog, task);
    else recomp::call(rdram, ctx, removeCallbackTask, task);
}

// Takes no input and changes nothing, so after its last confirm the dialog stands still.
GAME_FUNC(0x8000E844, redrawTrainingCourseDialog) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draw(rdram, ctx, queue::menu_layer, tv::drawTrainingCourseDialog, task);
}

// The draw advances the reveal (one character every 4 frames) and sets the
// page state when its walk meets the page's end. Each glyph is drawn alone,
// as a {glyph, 0xFFFF} script in a frame of the game stack. Characters past
// the end are blanks, so the walk stops there.
GAME_FUNC_ALTERED(0x8000DF9C, drawTrainingCourseDialog) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, dialog::x), y = recomp::get(rdram, task, dialog::y);
    // Drawn before the glyphs, so the text lies on top of the frame.
    draw_tile_frame(rdram, ctx, TileFrame{x - 4, y + 20, x + 248, y + 76}, false);

    // Each frame walks the page again from its first character, so the colour has to start afresh.
    // Otherwise a colour set late in the page would tint the glyphs before it on the next frame.
    recomp::set(rdram, task, dialog::colour, (uint16_t)7);
    const uint32_t revealed = recomp::get(rdram, task, dialog::revealed);
    GameAddr p = recomp::get(rdram, task, dialog::page);
    int32_t column = 0, line = 0;
    bool met_end = false;
    {
        recomp::StackFrame frame(rdram, ctx, 8);
        const GameAddr glyph = frame.addr();
        // Counts drawn characters, not codes read. New lines and colour changes on the way are
        // carried out without using up the reveal, and the end code is read only when the count
        // exceeds the characters before it.
        for (uint32_t drawn = 0; drawn < revealed;) {
            const uint16_t code = recomp::mem_hu(rdram, p);
            p += 2;
            if (code == code_page_end || code == glyphs::code_end) {
                recomp::set(rdram, task, dialog::state,
                            code == code_page_end ? page::page_complete : page::text_complete);
                met_end = true;
                break;
            }
            if (code == glyphs::code_new_line) {
                line += glyphs::cell_height;
                column = 0;
            } else if (code == glyphs::code_palette) {
                recomp::set(rdram, task, dialog::colour, recomp::mem_hu(rdram, p));
                p += 2;
            } else if (code < first_control_code || code == glyphs::code_space) {
                // The glyph drawer takes an address in game memory, so the one-glyph script is
                // written there and closed with an end code. A blank goes the same way and still
                // moves the column on.
                recomp::store_h(rdram, glyph, code);
                recomp::store_h(rdram, glyph + 2, glyphs::code_end);
                draw_glyph_script(rdram, ctx, x + column, y + 24 + line, glyph,
                                  recomp::get(rdram, task, dialog::colour));
                column += glyphs::full_cell_width;
                drawn++;
            }
        }
    }

    // With reveal_frames at 4 the counter goes 1, 2, 3 and then back to 0 as a character is added.
    const uint16_t counter = (uint16_t)(recomp::get(rdram, task, dialog::reveal_counter) + 1);
    if (counter >= reveal_frames) {
        recomp::set(rdram, task, dialog::reveal_counter, 0);
        // Growth stops once the end is met. A dialog left waiting would otherwise count past 255,
        // and the 8-bit field would wrap to 0 and blank the text.
        if (!met_end) recomp::set(rdram, task, dialog::revealed, (uint8_t)(revealed + 1));
    } else {
        recomp::set(rdram, task, dialog::reveal_counter, counter);
    }

    // Read again because the walk above may just have changed it, so the prompt appears in the
    // same frame as the page's end. Once a choice is made it is hidden.
    const uint8_t state = recomp::get(rdram, task, dialog::state);
    if (state == page::revealing || recomp::get(rdram, menu_choice_made) != 0) return;
    const GameAddr tiles = panel_tiles(rdram, ctx);
    if (tiles != 0) tile(rdram, ctx, tiles, x + 244, y + 72, recomp::get(rdram, task, dialog::blink) < 8 ? 0 : 1);
}

// ---- The lesson title panel ----

GAME_FUNC(0x8000EA44, initTrainingCourseLessonTitlePanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, title_panel::x, (int16_t)-72);
    recomp::set(rdram, task, title_panel::y, (int16_t)-72);
    recomp::set(rdram, task, title_panel::unused, 120u);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, tv::updateTrainingCourseLessonTitlePanel);
}

GAME_FUNC(0x8000E9F4, updateTrainingCourseLessonTitlePanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Waits for the 1 written by the opening dialog. The panel is still drawn at its old place in
    // this frame and starts moving at its next update.
    if (recomp::get(rdram, menu_choice_made) == 1)
        recomp::call(rdram, ctx, setCallbackTaskCallback, task, tv::updateTrainingCourseLessonTitlePanelScrollOut);
    queue_draw(rdram, ctx, queue::menu_layer, tv::drawTrainingCourseLessonTitlePanel, task);
}

// 12 more frames are drawn (y -82 .. -192).
GAME_FUNC(0x8000E99C, updateTrainingCourseLessonTitlePanelScrollOut) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Moves up 10 each time; at -202 the task is removed without another draw.
    const int16_t y = (int16_t)(recomp::get(rdram, task, title_panel::y) - title_scroll_step);
    recomp::set(rdram, task, title_panel::y, y);
    if (y < title_gone_y) recomp::call(rdram, ctx, removeCallbackTask, task);
    else queue_draw(rdram, ctx, queue::menu_layer, tv::drawTrainingCourseLessonTitlePanel, task);
}

GAME_FUNC(0x8000E8CC, drawTrainingCourseLessonTitlePanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t l = current_lesson(rdram);
    const int32_t x = recomp::get(rdram, task, title_panel::x), y = recomp::get(rdram, task, title_panel::y);
    // The lesson number itself serves as the glyph code, and it is patched into the tenth code of
    // the shared header script. This must happen before the header is drawn.
    recomp::store_h(rdram, lesson_header + 18, (uint16_t)l);
    draw_glyph_script(rdram, ctx, x - 16, y, lesson_header, 5);
    // Both tables begin with lesson 1: one halfword of x and 40 bytes of title each. Lesson 3
    // takes its x at offset 4 and its title at offset 80. The x comes from the table, not from the
    // panel, while y follows the panel's scroll.
    draw_glyph_script(rdram, ctx, recomp::mem_h(rdram, lesson_title_x + 2 * (l - 1)), y + 24,
                      lesson_titles + 40 * (l - 1), 4);
}

// ---- The lesson end menu ----

namespace {
// After the last lesson only "again" (1) and "quit" (2) are offered.
uint16_t first_entry(uint8_t* rdram) { return current_lesson(rdram) == last_lesson ? 1 : 0; }
} // namespace

GAME_FUNC(0x8000DF28, initTrainingCourseLessonEndMenu) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool last = current_lesson(rdram) == last_lesson;
    recomp::set(rdram, task, end_menu::x, (int16_t)-48);
    recomp::set(rdram, task, end_menu::y, (int16_t)-48);
    recomp::set(rdram, task, end_menu::cursor_x, (int16_t)-44);
    // With two entries the list starts 8 lower than with three, and the cursor's base moves down
    // by the same 8, from -26 to -18.
    recomp::set(rdram, task, end_menu::cursor_y, (int16_t)(last ? -18 : -26));
    recomp::set(rdram, task, end_menu::cursor_alpha, (int16_t)256);
    recomp::set(rdram, task, end_menu::pulse, 0);
    // After the last lesson the cursor starts on "quit", otherwise on the first entry.
    recomp::set(rdram, task, end_menu::cursor, (uint16_t)(last ? 2 : 0));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, tv::updateTrainingCourseLessonEndMenu);
}

GAME_FUNC(0x8000DDA4, updateTrainingCourseLessonEndMenu) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t pressed = pressed_buttons(rdram);
    const uint16_t before = recomp::get(rdram, task, end_menu::cursor);
    uint16_t cursor = before;
    // The cursor stays between the first offered entry and 2 and doesn't wrap round. The lower
    // test also protects the unsigned value, which would go from 0 to 65535.
    if ((pressed & mask::up) != 0 && cursor != first_entry(rdram)) cursor--;
    if ((pressed & mask::down) != 0 && cursor != 2) cursor++;
    recomp::set(rdram, task, end_menu::cursor, cursor);
    // Compared with the old value, so a press against either end makes no sound.
    if (cursor != before) play_sound(rdram, ctx, move_sound);
    const uint16_t pulse = recomp::get(rdram, task, end_menu::pulse);
    const int16_t alpha = recomp::get(rdram, task, end_menu::cursor_alpha);
    // Falls by 9 for 16 frames and rises by 9 for 16, so it runs from 256 down to 112 and back
    // without drifting.
    recomp::set(rdram, task, end_menu::cursor_alpha, (int16_t)(pulse < 16 ? alpha - 9 : alpha + 9));
    recomp::set(rdram, task, end_menu::pulse, (uint16_t)((pulse + 1) & 31));
    if ((pressed & mask::confirm) != 0) {
        play_sound(rdram, ctx, menu_sound);
        // The cursor keeps its numbering on the last lesson, 1 and 2 instead of 0 to 2, so the
        // stored 2 and 3 mean "again" and "quit" in both layouts.
        recomp::set(rdram, menu_choice_made, (uint8_t)(cursor + 1));
        // Written after the pulse step so that it wins. The redraw callback no longer pulses, and
        // the cursor stays at full strength during the fade-out.
        recomp::set(rdram, task, end_menu::cursor_alpha, (int16_t)256);
        recomp::set(rdram, task, end_menu::pulse, 0);
        recomp::call(rdram, ctx, setCallbackTaskCallback, task, tv::redrawTrainingCourseLessonEndMenu);
    }
    queue_draw(rdram, ctx, queue::menu_layer, tv::drawTrainingCourseLessonEndMenu, task);
}

GAME_FUNC(0x8000DD74, redrawTrainingCourseLessonEndMenu) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draw(rdram, ctx, queue::menu_layer, tv::drawTrainingCourseLessonEndMenu, task);
}

GAME_FUNC_ALTERED(0x8000D7F0, drawTrainingCourseLessonEndMenu) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = panel_tiles(rdram, ctx);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, end_menu::x), y = recomp::get(rdram, task, end_menu::y);
    const uint32_t l = current_lesson(rdram);
    const bool last = l == last_lesson;
    const int32_t cursor = recomp::get(rdram, task, end_menu::cursor);
    draw_tile_frame(rdram, ctx, TileFrame{x, y, x + 80, y + 64}, true);
    tile(rdram, ctx, table, x + 8, y + 4, 21);
    // Lesson 1 uses sprite 12 and lesson 9 sprite 20, just before the fixed sprite 21 drawn beside
    // it.
    tile(rdram, ctx, table, x + 68, y + 4, (int32_t)(11 + l));
    // The entry under the cursor is drawn at alpha 256 and the others at 96.
    const auto entry = [&](int32_t ey, int32_t sprite, bool under) {
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 8, ey, table, sprite, 32, 32, 0, under ? 256 : 96, 0);
    };
    if (!last) {
        for (int32_t e = 0; e < 3; e++) entry(y + 24 + 16 * e, 22 + e, e == cursor);
    } else {
        // Drops the first entry: sprites 23 and 24 at y + 32 and y + 48. Entry e stands for cursor
        // value e + 1, hence the shifted comparison.
        for (int32_t e = 0; e < 2; e++) entry(y + 32 + 16 * e, 23 + e, e + 1 == cursor);
    }
    // The row is the cursor value less the entry dropped on the last lesson. For "quit" that gives
    // -18 + 16 = -2 there and -26 + 32 = 6 otherwise, in both cases 2 above the entry's own y.
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, (int32_t)recomp::get(rdram, task, end_menu::cursor_x),
                 recomp::get(rdram, task, end_menu::cursor_y) + 16 * (last ? cursor - 1 : cursor), table, 10, 32, 32, 0,
                 (int32_t)recomp::get(rdram, task, end_menu::cursor_alpha), 0);
}
