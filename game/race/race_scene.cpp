// The race scene set-up and the two openings. initRaceSceneFlow fills in the
// racers (human, computer, the time trial's ghost), loads the course and the
// characters, resets cameras and viewports, creates the HUD and the course's
// objects. A race (game mode 0) then opens with the course banner over a
// dark screen, a fly-by and a white flash into the split-screen viewports;
// the single-player modes start the countdown at once on one viewport. Both
// end in startRaceGameplayFlow, which fades the picture in and waits for the
// countdown to end.
#include "game/race/race_scene.hpp"

#include <array>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/random.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/race_results.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using drimzel::race::scene::next_state;
using recomp::GameAddr;
using rp = drimzel::racers::race_player;
using rc = drimzel::race::race_camera;
using drimzel::racers::racer_address;
namespace frame = drimzel::frame;
namespace menus = drimzel::menus;
namespace replay = drimzel::replay;
namespace cp = drimzel::controller_pak;

namespace {

constexpr uint32_t racers = drimzel::racers::racer_count;

int16_t fade(uint8_t* rdram) { return recomp::get(rdram, frame::menu_fade_alpha); }
void set_fade(uint8_t* rdram, int32_t level) { recomp::set(rdram, frame::menu_fade_alpha, (int16_t)level); }
// The level lowered by step, not below 0.
void lower_fade(uint8_t* rdram, int32_t step) {
    const int32_t level = fade(rdram) - step;
    set_fade(rdram, level < 0 ? 0 : level);
}

// The computer racers from the course's candidate list: one pointer for all
// of them, so each candidate is taken at most once; a candidate that a human
// racer rides is passed over.
void choose_computer_racers(uint8_t* rdram, int16_t course, uint32_t players) {
    GameAddr candidate = scene::candidate_lists + scene::candidates_per_course * (uint32_t)course;
    const GameAddr boards = recomp::mem_wu(rdram, scene::board_tables + 4u * (uint32_t)course);
    auto taken_by_player = [&](uint8_t character) {
        for (uint32_t h = 0; h < players; h++)
            if (recomp::get(rdram, racer_address(h), rp::character_index) == character) return true;
        return false;
    };
    for (uint32_t k = players; k < racers; k++) {
        while (taken_by_player(recomp::mem_bu(rdram, candidate))) candidate++;
        // Mended: a candidate past the character tables is refused
        // (checked_character); the game indexed the board table with it.
        const uint8_t character = checked_character(recomp::mem_bu(rdram, candidate++), "initRaceSceneFlow");
        const GameAddr r = racer_address(k);
        recomp::set(rdram, r, rp::character_index, character);
        // Mended: the board byte indexes the board models' table; one past
        // it is refused (checked_index), where the game drew the list a
        // word past the table named.
        recomp::set(rdram, r, rp::board_index,
                    (uint8_t)checked_index(recomp::mem_bu(rdram, boards + 2u * character),
                                           drimzel::racers::draw::board_count, "board model", "initRaceSceneFlow"));
        recomp::set(rdram, r, rp::board_texture_index, recomp::mem_bu(rdram, boards + 2u * character + 1));
    }
}

// A new heap block in an asset slot, and its base; 0 when the heap had no
// room (the slot then holds -1).
GameAddr alloc_slot(uint8_t* rdram, recomp_context* ctx, int32_t slot, uint32_t bytes) {
    const int32_t handle = recomp::call(rdram, ctx, allocRelocatableHeapBlock, bytes);
    recomp::store_h(rdram, drimzel::assets::slot_address(slot), (uint16_t)handle);
    return menus::asset_slot_base(rdram, ctx, slot);
}

// Racer 0's recording of the run, in asset slot 43.
void start_recording(uint8_t* rdram, recomp_context* ctx, int16_t course) {
    using block = replay::block;
    const GameAddr recording = alloc_slot(rdram, ctx, replay::recording_slot, block::size);
    // Mended: the game writes the new block without checking the allocation,
    // so with the heap full it wrote through base 0. Here a failed allocation
    // means no recording (the recorder skips an empty slot).
    if (recording == 0) return;
    const GameAddr racer = racer_address(0);
    recomp::set(rdram, recording, block::position, 0);
    recomp::set(rdram, recording, block::valid, 1);
    recomp::set(rdram, recording, block::course, (uint8_t)course);
    recomp::set(rdram, recording, block::character, recomp::get(rdram, racer, rp::character_index));
    recomp::set(rdram, recording, block::second_byte, recomp::get(rdram, racer, rp::board_index));
    recomp::set(rdram, recording, block::third_byte, recomp::get(rdram, racer, rp::board_texture_index));
    static const std::array<uint8_t, block::max_frames> zeros{};
    for (auto inputs : {block::first_input, block::second_input, block::buttons})
        recomp::copy_to_game(rdram, inputs[0].address(recording), zeros.data(), zeros.size());
}

// The stored record ghost of the course, when the save record holds one and
// it loads as valid: racer 1 rides it.
void load_ghost(uint8_t* rdram, recomp_context* ctx, int16_t course) {
    using block = replay::block;
    const int32_t slot = replay::slot_for_course((uint32_t)course);
    if (course == scene::course_without_ghost || slot == replay::no_slot) return;
    const GameAddr entry = cp::save_record::replay_slots[(uint32_t)slot].address(cp::save_data(0));
    if (recomp::get(rdram, entry, cp::replay_slot::size_words) == 0) return;
    const GameAddr ghost = alloc_slot(rdram, ctx, replay::loaded_slot, block::size);
    // Mended: as with the recording, a failed allocation means no ghost.
    if (ghost == 0) return;
    recomp::call(rdram, ctx, loadCurrentRaceRecordReplayData);
    if (recomp::get(rdram, ghost, block::valid) == 0) return;
    recomp::set(rdram, ghost, block::position, 0);
    const GameAddr r = racer_address(1);
    recomp::set(rdram, r, rp::is_active, 1);
    recomp::set(rdram, r, rp::is_computer_controlled, 0);
    recomp::set(rdram, r, rp::is_ghost, 1);
    recomp::set(rdram, r, rp::input_playback_source, 1);
    recomp::set(rdram, r, rp::character_index, recomp::get(rdram, ghost, block::character));
    recomp::set(rdram, r, rp::board_index, recomp::get(rdram, ghost, block::second_byte));
    recomp::set(rdram, r, rp::board_texture_index, recomp::get(rdram, ghost, block::third_byte));
    recomp::set(rdram, racer_count, 2);
}

// Viewport n placed as given, through course 6's variant on course 6.
void configure(uint8_t* rdram, recomp_context* ctx, uint32_t n, const scene::Placement& p, GameAddr aspect) {
    const bool wide = recomp::get(rdram, course_id) == scene::wide_viewport_course;
    recomp::call(rdram, ctx, wide ? configureRaceViewport : configureViewport, n, p.centre_x, p.centre_y, p.clip_width,
                 p.clip_height, p.scale_width, p.scale_height, recomp::mem_f(rdram, aspect));
}

void set_camera_active(uint8_t* rdram, uint32_t n, uint8_t value) {
    recomp::set(rdram, camera_address(n), rc::active, value);
}

void create_countdown(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, createCallbackTask, vram::initRaceCountdownPrompt, scene::prompt_category,
                 scene::task_priority);
    recomp::call(rdram, ctx, createCallbackTask, vram::initRaceStartOverlay, scene::prompt_category,
                 scene::task_priority);
}

} // namespace

HOST_FUNC(initRaceSceneFlow) {
    for (auto flag : {pause_flag, pause_cursor, camera_lock, title_demo_race_flag, training_course_flag,
                      mode_preview_race_flag, result_class})
        recomp::set(rdram, flag, 0);
    recomp::set(rdram, ending_credits_request, 0);
    recomp::call(rdram, ctx, stopSoundEffects);
    recomp::call(rdram, ctx, requestMusicSequenceStop, scene::music_stop_speed);

    const int16_t course = recomp::get(rdram, course_id);
    const uint32_t players = recomp::get(rdram, player_count);
    const uint8_t mode = recomp::get(rdram, game_mode);
    for (uint32_t k = 0; k < racers; k++) recomp::set(rdram, racer_address(k), rp::is_computer_controlled, 1);
    const uint8_t value = players == 1 ? recomp::mem_bu(rdram, scene::course_values + (uint32_t)course) : 0;
    for (uint32_t k = 0; k < racers; k++) {
        recomp::set(rdram, racer_address(k), rp::computer_action_chance, value);
        recomp::set(rdram, racer_address(k), rp::computer_item_chance, value);
    }
    for (uint32_t k = 0; k < racers; k++) recomp::set(rdram, racer_address(k), rp::path_lane, (uint8_t)k);
    for (uint32_t k = 0; k < players && k < racers; k++)
        recomp::set(rdram, racer_address(k), rp::is_computer_controlled, 0);
    for (uint32_t k = 0; k < racers; k++) {
        const GameAddr r = racer_address(k);
        recomp::set(rdram, r, rp::character_index, recomp::get(rdram, r, rp::menu_choices[0]));
        recomp::set(rdram, r, rp::board_index, recomp::get(rdram, r, rp::menu_choices[1]));
        recomp::set(rdram, r, rp::board_texture_index, recomp::get(rdram, r, rp::menu_choices[2]));
    }
    if (players < racers) choose_computer_racers(rdram, course, players);

    recomp::set(rdram, racer_address(0), rp::is_active, 1);
    const bool race = mode == mode_race;
    for (uint32_t k = 1; k < racers; k++) recomp::set(rdram, racer_address(k), rp::is_active, (uint8_t)(race ? 1 : 0));
    recomp::set(rdram, racer_count, (uint8_t)(race ? 4 : 1));
    if (!race) recomp::set(rdram, lap_count, 1);
    recomp::set(rdram, ramp_ride_counter, ramp_rides_at_start);
    recomp::call(rdram, ctx, initCallbackTaskScheduler,
                 race ? scene::race_scheduler_mode : scene::single_scheduler_mode);
    for (uint32_t k = 0; k < racers; k++) {
        const GameAddr r = racer_address(k);
        recomp::set(rdram, r, rp::is_ghost, 0);
        recomp::set(rdram, r, rp::input_record_mode, 0);
        recomp::set(rdram, r, rp::input_playback_source, 0);
    }

    if (mode == mode_time_trial) {
        recomp::call(rdram, ctx, clearRaceReplayCourseGrid);
        recomp::set(rdram, racer_address(0), rp::input_record_mode, 1);
        start_recording(rdram, ctx, course);
        load_ghost(rdram, ctx, course);
    }

    recomp::call(rdram, ctx, loadRaceCourseAssets);
    recomp::call(rdram, ctx, loadRaceCharacterAssets);
    recomp::set(rdram, flow_result_word, flow_countdown);
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, resetAllViewports);
    configure(rdram, ctx, 0, scene::full_screen,
              course == scene::wide_viewport_course ? scene::full_screen_aspect_course6 : scene::full_screen_aspect);
    set_camera_active(rdram, 0, rc::listening);
    recomp::set(rdram, frame::render_skip_frames, 0);
    recomp::call(rdram, ctx, initRacePlayers);
    recomp::call(rdram, ctx, initRaceHud);
    recomp::call(rdram, ctx, initRaceCourseSceneTasks);
    set_fade(rdram, scene::fade_covered);
    if (mode == mode_time_trial) recomp::call(rdram, ctx, resetSecondaryRng);
    recomp::set(rdram, drimzel::controller::rumble_option, 1);

    if (race) {
        menus::set_flow_local(rdram, scene::word::first, 0);
        menus::set_flow_local(rdram, scene::word::second, 0);
        menus::set_flow_local(rdram, scene::word::third, scene::banner_frames);
        recomp::call(rdram, ctx, createCallbackTask, vram::initCourseRecordBannerFadeOut, scene::banner_category,
                     scene::task_priority);
        next_state(rdram, ctx, vram::fadeOutPassAwardCelebrationFlow);
    } else {
        create_countdown(rdram, ctx);
        next_state(rdram, ctx, vram::startRaceGameplayFlow);
    }
    // A build with the motion-animation viewer shows it on the scene instead.
    if constexpr (motion_viewer::installed_by_build) next_state(rdram, ctx, vram::enterRaceMotionAnimationDebugViewer);
    for (uint32_t i = 0; i < players; i++) recomp::call(rdram, ctx, requestRumbleMotorInit, (uint16_t)i);
    recomp::call(rdram, ctx, updateRelocatableHeap);
}

// The banner over a dark screen: the fade falls to 0 in 32 frames, then 30
// frames more (61 in all) before the fly-by. Viewport 0 is kept dark after
// the world step, whose racers lower its dim level each frame.
HOST_FUNC(fadeOutPassAwardCelebrationFlow) {
    const int32_t level = fade(rdram) - scene::banner_fade_step;
    set_fade(rdram, level);
    if (level < 0) {
        set_fade(rdram, 0);
        menus::set_flow_local(rdram, scene::word::third, menus::flow_local(rdram, scene::word::third) - 1);
    }
    if (menus::flow_local(rdram, scene::word::third) == 0) {
        recomp::call(rdram, ctx, setRaceCameraMode, 0, scene::opening_camera_mode);
        recomp::call(rdram, ctx, requestMusicSequenceBank, scene::opening_music_bank);
        next_state(rdram, ctx, vram::fadeInRaceGameplayViewports);
    }
    recomp::call(rdram, ctx, updateRaceFlowFrame);
    recomp::set(rdram, viewport_address(0), game_viewport::dim_alpha, scene::fade_covered);
}

// The fly-by for 50 frames, then the white-out by 22 a frame; at 256 the
// race viewports of the player count are set up behind a white screen and
// the countdown starts.
HOST_FUNC(fadeInRaceGameplayViewports) {
    const int32_t flyby = menus::flow_local(rdram, scene::word::second);
    if (flyby < scene::flyby_frames) {
        menus::set_flow_local(rdram, scene::word::second, flyby + 1);
        lower_fade(rdram, scene::flyby_fade_step);
    } else {
        recomp::set(rdram, frame::menu_fade_white, 1);
        const int32_t level = fade(rdram) + scene::white_out_step;
        set_fade(rdram, level);
        if (level >= 256) {
            recomp::call(rdram, ctx, setRaceCameraMode, 0, scene::race_camera_mode);
            set_fade(rdram, scene::fade_covered);
            create_countdown(rdram, ctx);
            const uint32_t players = recomp::get(rdram, player_count);
            if (players >= 1 && players <= 4) {
                const bool wide = recomp::get(rdram, course_id) == scene::wide_viewport_course;
                for (uint32_t n = 0; n < players; n++)
                    configure(rdram, ctx, n, scene::layouts[players - 1][n], scene::layout_aspect(players, n, wide));
                for (uint32_t n = 0; n < players; n++) set_camera_active(rdram, n, rc::listening);
                // Split screen renders every other game frame.
                recomp::set(rdram, frame::render_skip_frames, (uint8_t)(players >= 2 ? 1 : 0));
            }
            next_state(rdram, ctx, vram::startRaceGameplayFlow);
        }
    }
    recomp::call(rdram, ctx, updateRaceFlowFrame);
}

// The picture fades in by 16 a frame while the countdown runs; gameplay
// starts on the frame after the countdown has cleared its bit.
HOST_FUNC(startRaceGameplayFlow) {
    if (fade(rdram) != 0) lower_fade(rdram, scene::fade_in_step);
    recomp::call(rdram, ctx, updateRaceFlowFrameWithCourseEffects);
    if ((recomp::get(rdram, flow_result_word) & flow_countdown) == 0) {
        recomp::set(rdram, frame::menu_fade_white, 0);
        recomp::call(rdram, ctx, requestCourseMusicSequence);
        next_state(rdram, ctx, vram::updateRaceGameplayFlow);
    }
}
