// The title demo and the main menu demo: their set-ups, start delays, frames
// and exits.
#include "game/menus/attract_demos.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/random.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/racer_update.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::demos;
namespace dv = drimzel::menus::demos::vram;
namespace mm = drimzel::menus::main_menu::vram;
namespace race = drimzel::race;
namespace racers = drimzel::racers;
using racers::race_player;

namespace {

// Both set-ups write this many racer records, whoever takes part. In a one-racer demo the other
// three are still filled in, only marked inactive.
constexpr uint8_t all_racers = 4;

GameAddr racer(uint32_t i) { return racers::racer_address(i); }

void set_camera_active(uint8_t* rdram, uint32_t camera) {
    recomp::set(rdram, race::camera_address(camera), race::race_camera::active, 1);
}

// aspect_word is the address of the aspect value, not the value itself: the word stored there is
// read and handed on as its raw bits, as the last argument.
void configure(uint8_t* rdram, recomp_context* ctx, int32_t index, int32_t x, int32_t y, int32_t clip_width,
               int32_t clip_height, int32_t scale_width, int32_t scale_height, uint32_t aspect_word) {
    recomp::call(rdram, ctx, configureViewport, index, x, y, clip_width, clip_height, scale_width, scale_height,
                 recomp::mem_wu(rdram, aspect_word));
}

// The bytes both set-ups clear: the pause, the camera lock, the lesson, the
// preview and the result class.
void clear_race_bytes(uint8_t* rdram) {
    recomp::set(rdram, race::pause_flag, 0);
    recomp::set(rdram, race::camera_lock, 0);
    recomp::set(rdram, race::training_course_flag, 0);
    recomp::set(rdram, race::mode_preview_race_flag, 0);
    recomp::set(rdram, race::result_class, 0);
}

// No slot is marked computer controlled, since set_racer_playback gives each one a playback source
// for its input. An inactive slot still gets its character and board, so its record holds nothing
// from an earlier race.
void set_racer(uint8_t* rdram, uint32_t i, uint8_t character, bool active) {
    const GameAddr r = racer(i);
    recomp::set(rdram, r, race_player::is_computer_controlled, 0);
    recomp::set(rdram, r, race_player::character_index, character);
    recomp::set(rdram, r, race_player::board_index, board);
    recomp::set(rdram, r, race_player::board_texture_index, board_texture(i));
    recomp::set(rdram, r, race_player::is_active, (uint8_t)(active ? 1 : 0));
}

// The set-up halfword +0x14 (the ghost byte and the record mode) and the
// playback source.
void set_racer_playback(uint8_t* rdram, uint32_t i) {
    const GameAddr r = racer(i);
    recomp::set(rdram, r, race_player::is_ghost, 0);
    recomp::set(rdram, r, race_player::input_record_mode, 0);
    recomp::set(rdram, r, race_player::input_playback_source, playback_source);
}

// delay_local has two uses in the title demo. It counts the start delay down to 0, and
// updateTitleDemoRaceIntro then takes that same 0 as the index of the first camera cut. The frames
// in `frames` are counted only by the update states, so the delay does not use them up.
void set_locals(uint8_t* rdram, int32_t frames) {
    set_flow_local(rdram, frames_left_local, frames);
    set_flow_local(rdram, local::second, 0);
    set_flow_local(rdram, snapshot_local, 0);
    set_flow_local(rdram, delay_local, start_delay);
}

// The start delay: true on the frame it runs out.
bool delay_over(uint8_t* rdram) {
    // A stored delay of 3 goes 2, 1, 0 and gives true on the third call. A fourth call would store
    // -1 and give false, so the caller has to change state on the frame that returns true.
    const int32_t delay = flow_local(rdram, delay_local) - 1;
    set_flow_local(rdram, delay_local, delay);
    return delay == 0;
}

// Each demo calls this once: the title demo when its letterbox has finished opening, the menu demo
// as soon as its start delay ends.
void create_start_prompt(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, createCallbackTask, main_menu::vram::updateTitleScreenStartPrompt, widget_category,
                 prompt_priority);
}

// The fade to white: true on the frame it covers the picture (renderHold
// is then set).
bool fade_to_white(uint8_t* rdram, int32_t step) {
    // Called once a frame for as long as a fade step is set. The fade climbs from whatever alpha
    // is there, so one begun during the menu demo's fade-in carries on from the half-lifted cover.
    recomp::set(rdram, menu_fade_white, 1);
    int32_t alpha = recomp::get(rdram, menu_fade_alpha) + step;
    // The clamp makes the equality test below reliable. With a step of 16 and the alpha 10 short
    // of covered, the sum would overshoot by 6 and never compare equal.
    if (alpha >= fade_covered) alpha = fade_covered;
    recomp::set(rdram, menu_fade_alpha, (int16_t)alpha);
    if (alpha != fade_covered) return false;
    recomp::set(rdram, render_hold, 1);
    return true;
}

// Both exits once the render tasks are idle: the main menu resumes at the
// state it stored (initMainMenu) and the demo's task goes.
void leave_demo(uint8_t* rdram, recomp_context* ctx) {
    // The callers check for idle render tasks before they come here; nothing in this function
    // waits. The main menu is resumed before the demo's own task is removed, which is the last
    // step.
    recomp::set(rdram, drimzel::controller::rumble_option, 0);
    recomp::set(rdram, race::camera_lock, 0);
    finish_exit(rdram, ctx);
    recomp::call(rdram, ctx, stopSoundEffects);
    recomp::set(rdram, menu_cursor, 0u);
    recomp::call(rdram, ctx, resumeGameTask, race::group::main_menu);
    recomp::call(rdram, ctx, removeGameTask, race::group::sub_flow);
}

// A whole RacePlayer record, pointer words included, byte by byte.
void copy_record(uint8_t* rdram, GameAddr from, GameAddr to) {
    // Everything the simulation had worked out for this racer is lost. The pointer words arrive as
    // they were stored, so whatever they point at must sit at the same addresses as when the
    // snapshot was made.
    for (uint32_t i = 0; i < race_player::size; i++) recomp::store_b(rdram, to + i, recomp::mem_bu(rdram, from + i));
}

} // namespace

// ---- The title demo ----

GAME_FUNC(0x8003ED00, initTitleDemoRaceIntro) {
    // Raised before anything is loaded and lowered again in finishTitleDemoRaceIntro; the two
    // calls belong together.
    recomp::call(rdram, ctx, dzl_intro_state, 1);
    recomp::set(rdram, race::course_id, title_course);
    recomp::set(rdram, race::lap_count, (uint16_t)lap_count);
    recomp::set(rdram, race::racer_count, title_racers);
    recomp::set(rdram, race::player_count, title_racers);
    clear_race_bytes(rdram);
    recomp::set(rdram, race::title_demo_race_flag, 1);
    recomp::set(rdram, race::ramp_ride_counter, race::ramp_rides_at_start);
    recomp::set(rdram, race::game_mode, race::mode_race);
    for (uint32_t i = 0; i < all_racers; i++) {
        // Slot and character number are the same here, 0 to 3, and all four race. The menu demo
        // takes its characters from its table instead.
        set_racer(rdram, i, (uint8_t)i, true);
        set_racer_playback(rdram, i);
    }
    recomp::call(rdram, ctx, initCallbackTaskScheduler, race_scheduler_mode);
    recomp::call(rdram, ctx, loadCompressedRomAsset, title_data_start, title_data_end, data_slot);
    // The two loaders take no arguments, so the course number and the racers' characters have to
    // be in place before this point.
    recomp::call(rdram, ctx, loadRaceCourseAssets);
    recomp::call(rdram, ctx, loadRaceCharacterAssets);
    recomp::set(rdram, menu_cursor, 0u);
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, resetAllViewports);
    configure(rdram, ctx, 0, 160, 120, 288, 176, 320, 240, title_start_aspect);
    set_camera_active(rdram, 0);
    recomp::set(rdram, render_skip_frames, 0);
    recomp::call(rdram, ctx, initRacePlayers);
    recomp::call(rdram, ctx, initRaceHud);
    recomp::call(rdram, ctx, initRaceCourseSceneTasks);
    set_flow_state(rdram, ctx, dv::waitForTitleDemoRaceIntroStart);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    recomp::set(rdram, drimzel::controller::rumble_option, 0);
    set_locals(rdram, title_frames);
    // The letterbox height and the fade step are globals, not flow locals, so set_locals does not
    // reset them. A fade step left over from an earlier run would start the fade to white on the
    // first update.
    recomp::set(rdram, letterbox_height, 0);
    recomp::set(rdram, fade_step, 0);
}

// The picture stays covered; the viewport opens with height 0.
GAME_FUNC(0x8003EF7C, waitForTitleDemoRaceIntroStart) {
    if (!delay_over(rdram)) return;
    configure(rdram, ctx, 0, 160, 120, 288, 0, 320, 240, title_closed_aspect);
    // The cover can go now because the viewport has just been closed to height 0. The first update
    // configures it with the stored height, also 0, and opens it from there.
    recomp::set(rdram, menu_fade_alpha, 0);
    recomp::call(rdram, ctx, requestMusicSequenceBank, title_music_bank);
    set_flow_state(rdram, ctx, dv::updateTitleDemoRaceIntro);
}

// The snapshot and camera-cut indices run through the script's schedules,
// which end before the demo does.
GAME_FUNC(0x8003F00C, updateTitleDemoRaceIntro) {
    // Read before a camera cut can raise the flag, so the value put back after the world step is
    // the one the frame began with.
    const uint8_t paused = recomp::get(rdram, race::pause_flag);

    const uint8_t height = recomp::get(rdram, letterbox_height);
    configure(rdram, ctx, 0, 160, 120, 288, height, 320, 240, title_letterbox_aspect);
    // The height used this frame is the one stored last frame. The steps must land exactly on
    // letterbox_last_step, because only equality opens the viewport fully and creates the prompt;
    // letterbox_open must lie above it, or the prompt would be created again.
    if (height < letterbox_last_step) {
        recomp::set(rdram, letterbox_height, (uint8_t)(height + letterbox_step));
    } else if (height == letterbox_last_step) {
        recomp::set(rdram, letterbox_height, letterbox_open);
        create_start_prompt(rdram, ctx);
    }

    const int32_t frame = flow_local(rdram, frame_counter_local);
    const uint32_t snapshot = (uint32_t)flow_local(rdram, snapshot_local);
    // The schedule is a table of halfword frame numbers, hence the factor 2. The test is for
    // equality and moves on by one entry at most per frame, so the entries must rise strictly: a
    // frame number already passed would block all later ones. The records are replaced before
    // updateRacePlayers, so this frame's step already starts from the snapshot.
    if (frame == recomp::mem_hu(rdram, snapshot_frames + 2u * snapshot)) {
        for (uint32_t r = 0; r < all_racers; r++) copy_record(rdram, snapshot_address(r, snapshot), racer(r));
        set_flow_local(rdram, snapshot_local, (int32_t)snapshot + 1);
    }
    // This is the start delay's local, left at 0 when the delay ran out. The frame table holds
    // halfwords and the mode table bytes, so the same index is doubled for one and not for the
    // other.
    const uint32_t cut = (uint32_t)flow_local(rdram, delay_local);
    if (frame == recomp::mem_hu(rdram, cut_frames + 2u * cut)) {
        recomp::call(rdram, ctx, setRaceCameraMode, 0, (int32_t)recomp::mem_bu(rdram, cut_modes + cut));
        set_flow_local(rdram, delay_local, (int32_t)cut + 1);
        // The racers and the course stand still for the cut's frame.
        recomp::set(rdram, race::pause_flag, 1);
    }

    // The race flow's world step, with the pause put back before the cameras.
    recomp::call(rdram, ctx, updateRacePlayers);
    recomp::call(rdram, ctx, updateCallbackTasksWithMinPriority, race::scene::world_priority);
    recomp::call(rdram, ctx, updateRacePlayersPostUpdate);
    recomp::call(rdram, ctx, updateRemainingCallbackTasks);
    recomp::set(rdram, race::pause_flag, paused);
    recomp::call(rdram, ctx, updateRaceCameras);

    set_flow_local(rdram, frame_counter_local, frame + 1);
    const int32_t left = flow_local(rdram, frames_left_local);
    if (left != 0) set_flow_local(rdram, frames_left_local, left - 1);

    // The first cause to arrive sets the fade step and a later one leaves it alone. START is
    // tested before the time-out, so if both fall in one frame the START step is used.
    if ((pressed_buttons(rdram) & button::start) != 0) {
        if (recomp::get(rdram, fade_step) == 0) recomp::set(rdram, fade_step, (uint8_t)start_fade_step);
        recomp::call(rdram, ctx, requestMusicSequenceStop, title_start_music_stop);
    }
    // The local is read again after the countdown above. Starting from F frames with a threshold
    // of T, the time-out fade begins in update F - T, which leaves the last T frames for fading.
    if (flow_local(rdram, frames_left_local) <= title_time_out_frames) {
        if (recomp::get(rdram, fade_step) == 0) recomp::set(rdram, fade_step, (uint8_t)time_out_fade_step);
        recomp::call(rdram, ctx, requestMusicSequenceStop, title_time_out_music_stop);
    }
    // Read after both triggers, so the fade takes its first step in the frame that starts it. The
    // world keeps moving beneath it until the picture is covered.
    const uint8_t step = recomp::get(rdram, fade_step);
    if (step != 0 && fade_to_white(rdram, step)) set_flow_state(rdram, ctx, dv::finishTitleDemoRaceIntro);
}

// The host takes the cleared intro flag only once both render tasks are idle.
GAME_FUNC(0x8003F4B4, finishTitleDemoRaceIntro) {
    recomp::call(rdram, ctx, dzl_intro_state, 0);
    if (recomp::get(rdram, free_render_task_count) != render_tasks) return;
    leave_demo(rdram, ctx);
}

// ---- The main menu demo ----

// Mended: the demo's course and racers' characters are checked against their
// tables (race::checked_course, checked_character).
GAME_FUNC_ALTERED(0x8003E600, initMainMenuDemoRaceIntro) {
    const GameAddr entry = demo_race_address(recomp::get(rdram, demo_race_index));
    const uint8_t mode = recomp::get(rdram, entry, demo_race::mode);
    // In race mode all four racers take part. In other modes only racer 0 is active, the racer and
    // player counts are 1, and the scheduler gets its single-racer mode.
    const bool all = mode == race::mode_race;
    recomp::set(rdram, race::course_id,
                race::checked_course(recomp::get(rdram, entry, demo_race::course), "initMainMenuDemoRaceIntro"));
    clear_race_bytes(rdram);
    recomp::set(rdram, race::title_demo_race_flag, 0);
    recomp::set(rdram, race::game_mode, mode);
    recomp::set(rdram, race::race_type, recomp::get(rdram, entry, demo_race::race_type));
    // The random numbers restart before the race is built, so the played back inputs meet the same
    // sequence at each showing.
    recomp::call(rdram, ctx, resetGameplayRng);
    for (uint32_t i = 0; i < all_racers; i++)
        set_racer(
            rdram, i,
            race::checked_character(recomp::get(rdram, entry, demo_race::characters[i]), "initMainMenuDemoRaceIntro"),
            i == 0 || all);
    recomp::set(rdram, race::racer_count, (uint8_t)(all ? all_racers : 1));
    recomp::set(rdram, race::player_count, (uint8_t)(all ? all_racers : 1));
    recomp::set(rdram, race::lap_count, (uint16_t)lap_count);
    recomp::set(rdram, race::ramp_ride_counter, race::ramp_rides_at_start);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, all ? race_scheduler_mode : single_racer_scheduler_mode);
    for (uint32_t i = 0; i < all_racers; i++) set_racer_playback(rdram, i);
    recomp::call(rdram, ctx, loadCompressedRomAsset, recomp::get(rdram, entry, demo_race::data_start),
                 recomp::get(rdram, entry, demo_race::data_end), data_slot);
    recomp::call(rdram, ctx, loadRaceCourseAssets);
    recomp::call(rdram, ctx, loadRaceCharacterAssets);
    recomp::set(rdram, menu_cursor, 0u);
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, resetAllViewports);
    set_camera_active(rdram, 0);
    recomp::set(rdram, render_skip_frames, 0);
    recomp::call(rdram, ctx, initRacePlayers);

    // The player count is lowered only while the HUD and the viewports are set up. A four-racer
    // demo without split goes 4 for initRacePlayers, 1 for the HUD and one full view, then back to
    // 4 before the scene tasks. With split it stays 4 and gets the quarters.
    if (recomp::get(rdram, entry, demo_race::split) == 0) recomp::set(rdram, race::player_count, 1);
    recomp::call(rdram, ctx, initRaceHud);
    if (recomp::get(rdram, race::player_count) == 1) {
        configure(rdram, ctx, 0, 160, 120, 288, 208, 320, 240, full_screen_aspect);
        set_camera_active(rdram, 0);
        recomp::set(rdram, render_skip_frames, 0);
    } else {
        // Each quarter is half the single view both ways: 144 by 104 against 288 by 208, with the
        // scale size 160 by 120 against 320 by 240. Each needs its own camera made active.
        for (uint32_t v = 0; v < 4; v++) {
            const Quarter& q = quarters[v];
            configure(rdram, ctx, (int32_t)v, q.x, q.y, 144, 104, 160, 120, q.aspect_word);
            set_camera_active(rdram, v);
        }
        recomp::set(rdram, render_skip_frames, quarter_skip_frames);
    }
    if (all) recomp::set(rdram, race::player_count, all_racers);
    recomp::call(rdram, ctx, initRaceCourseSceneTasks);
    set_flow_state(rdram, ctx, dv::waitForMainMenuDemoRaceIntroStart);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    recomp::set(rdram, drimzel::controller::rumble_option, 0);
    set_locals(rdram, menu_frames);
}

// The picture stays covered through the delay. Unlike the title demo, the cover is not dropped
// here but lifted step by step in the update.
GAME_FUNC(0x8003EA78, waitForMainMenuDemoRaceIntroStart) {
    if (!delay_over(rdram)) return;
    recomp::call(rdram, ctx, requestCourseMusicSequence);
    create_start_prompt(rdram, ctx);
    set_flow_state(rdram, ctx, dv::updateMainMenuDemoRaceIntro);
}

GAME_FUNC(0x8003EAF0, updateMainMenuDemoRaceIntro) {
    // The fade-in stops once a fade step is set, or it would work against the fade to white. An
    // alpha of 10 would become -6, so it is stored as 0.
    if (flow_local(rdram, fade_step_local) == 0) {
        const int32_t alpha = recomp::get(rdram, menu_fade_alpha) - 16;
        recomp::set(rdram, menu_fade_alpha, (int16_t)(alpha < 0 ? 0 : alpha));
    }
    race::scene::world_step(rdram, ctx);
    recomp::call(rdram, ctx, updateRaceHud);

    // The time-out comes in the update after the count has reached 0, not in the one that brings
    // it there. It is tested before START, so it wins if both fall in one frame, and the zero test
    // on the step lets only one of them stop the music.
    const int32_t left = flow_local(rdram, frames_left_local);
    if (left != 0) {
        set_flow_local(rdram, frames_left_local, left - 1);
    } else if (flow_local(rdram, fade_step_local) == 0) {
        set_flow_local(rdram, fade_step_local, time_out_fade_step);
        recomp::call(rdram, ctx, requestMusicSequenceStop, menu_time_out_music_stop);
    }
    if ((pressed_buttons(rdram) & button::start) != 0 && flow_local(rdram, fade_step_local) == 0) {
        set_flow_local(rdram, fade_step_local, start_fade_step);
        recomp::call(rdram, ctx, requestMusicSequenceStop, menu_start_music_stop);
    }
    const int32_t step = flow_local(rdram, fade_step_local);
    if (step != 0 && fade_to_white(rdram, step)) set_flow_state(rdram, ctx, dv::finishMainMenuDemoRaceIntro);
}

// The next demo of the table is taken the next time.
GAME_FUNC(0x8003EC6C, finishMainMenuDemoRaceIntro) {
    if (recomp::get(rdram, free_render_task_count) != render_tasks) return;
    // The index moves on only after the idle check. This state runs again each frame while it
    // waits, and moving the index earlier would skip a demo per waiting frame. With three demos it
    // would go 0, 1, 2, 0.
    const uint8_t next = (uint8_t)(recomp::get(rdram, demo_race_index) + 1);
    recomp::set(rdram, demo_race_index, (uint8_t)(next == demo_races ? 0 : next));
    leave_demo(rdram, ctx);
}
