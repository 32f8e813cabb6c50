// After a time trial the run just driven is replayed: racer 0's recorded
// inputs drive it on the same course in up to twelve segments, each starting
// at a point the replay course grid captured during the run, seen from the
// replay camera at the grid entry's position, until the captured points run
// out, the schedule ends or the player presses Start. Then the picture fades
// to black and the race exit, the last state of every race, tears the scene
// down and hands the group-2 task back to the router.
#include <cstdint>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/race_replay.hpp"
#include "game/engine/random.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_results.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using drimzel::race::scene::next_state;
using recomp::GameAddr;
using rp = drimzel::racers::race_player;
using drimzel::racers::racer_address;
namespace frame = drimzel::frame;
namespace menus = drimzel::menus;
namespace replay = drimzel::replay;
namespace gr = drimzel::race::ghost_replay;

namespace {

// The group-2 task's words: the replay frame counter and the segment.
constexpr uint32_t counter_word = scene::word::first;
constexpr uint32_t segment_word = scene::word::second;

void free_slot(uint8_t* rdram, recomp_context* ctx, int32_t slot) {
    const uint32_t at = drimzel::assets::slot_address(slot);
    const int16_t handle = recomp::mem_h(rdram, at);
    if (handle == -1) return;
    recomp::store_h(rdram, at, (uint16_t)recomp::call(rdram, ctx, freeRelocatableHeapBlock, (int32_t)handle));
}

// The scene rebuilt for the replay: racer 0 alone, its inputs from the
// recording, one viewport, the replay's asset, music and prompts.
void set_up_replay(uint8_t* rdram, recomp_context* ctx, GameAddr recording) {
    recomp::set(rdram, recording, replay::block::position, 0);
    for (int32_t slot = gr::first_freed_slot; slot <= gr::last_freed_slot; slot++) free_slot(rdram, ctx, slot);
    free_slot(rdram, ctx, hud::sprite_slot);
    for (uint32_t k = 0; k < drimzel::racers::racer_count; k++) {
        recomp::set(rdram, racer_address(k), rp::is_computer_controlled, (uint8_t)(k == 0 ? 0 : 1));
        recomp::set(rdram, racer_address(k), rp::is_active, (uint8_t)(k == 0 ? 1 : 0));
    }
    recomp::set(rdram, racer_count, 1);
    recomp::set(rdram, lap_count, 1);
    recomp::set(rdram, ramp_ride_counter, ramp_rides_at_start);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, scene::single_scheduler_mode);
    for (uint32_t k = 0; k < drimzel::racers::racer_count; k++) {
        const GameAddr r = racer_address(k);
        recomp::set(rdram, r, rp::is_ghost, 0);
        recomp::set(rdram, r, rp::input_record_mode, 0);
        recomp::set(rdram, r, rp::input_playback_source, 0);
    }
    recomp::set(rdram, racer_address(0), rp::input_playback_source, gr::input_from_recording);
    recomp::set(rdram, flow_result_word, 0u);
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, resetAllViewports);
    const bool wide = recomp::get(rdram, course_id) == scene::wide_viewport_course;
    const scene::Placement& v = gr::viewport;
    recomp::call(rdram, ctx, wide ? configureRaceViewport : configureViewport, 0u, v.centre_x, v.centre_y, v.clip_width,
                 v.clip_height, v.scale_width, v.scale_height,
                 recomp::mem_f(rdram, wide ? gr::aspect_course6 : gr::aspect));
    recomp::call(rdram, ctx, loadCompressedRomAsset, gr::asset_start, gr::asset_end, gr::asset_slot);
    recomp::set(rdram, camera_address(0), race_camera::active, race_camera::listening);
    recomp::set(rdram, frame::render_skip_frames, 0);
    recomp::call(rdram, ctx, resetSecondaryRng);
    recomp::call(rdram, ctx, initRacePlayers);
    recomp::call(rdram, ctx, initRaceHud);
    recomp::call(rdram, ctx, initRaceCourseSceneTasks);
    recomp::set(rdram, frame::menu_fade_alpha, (int16_t)menus::fade_covered);
    recomp::call(rdram, ctx, updateRelocatableHeap);
    recomp::call(rdram, ctx, requestMusicSequenceBank, gr::music_bank);
    menus::set_flow_local(rdram, counter_word, 0);
    menus::set_flow_local(rdram, segment_word, 0);
    recomp::call(rdram, ctx, createCallbackTask, vram::updateRaceUiPrizePayoutContinuePrompt, gr::task_category,
                 gr::task_priority);
    if (recomp::get(rdram, new_best_mark) == results::ghost_not_stored)
        recomp::call(rdram, ctx, createCallbackTask, menus::vram::updateRaceGhostUnavailableMessage, gr::task_category,
                     gr::task_priority);
}

void end_replay(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, requestMusicSequenceStop, gr::music_stop);
    next_state(rdram, ctx, vram::fadeOutRaceGhostReplayFlow);
}

uint32_t next_router_state(uint8_t* rdram) {
    if (recomp::get(rdram, pause_cursor) == pause_restart) return vram::initRaceSceneFlow;
    if (recomp::get(rdram, player_count) != 1) return vram::openPostRaceControllerPakContinuePromptFlow;
    if (recomp::get(rdram, game_mode) == mode_challenge) return vram::openRaceTypeSelectFlow;
    return vram::openPassAwardCelebrationFlow;
}

} // namespace

// Without a usable recording or a captured point, nothing is replayed:
// straight to the exit.
// Mended: the game reads the recording through slot 43 unchecked; a slot left
// empty by a failed allocation (handle -1) counts as no recording.
HOST_FUNC(initRaceGhostReplayFlow) {
    recomp::set(rdram, pause_flag, 0);
    recomp::set(rdram, camera_lock, 1);
    recomp::set(rdram, result_class, 0);
    const GameAddr recording = menus::asset_slot_base(rdram, ctx, replay::recording_slot);
    if (recording == 0 || recomp::get(rdram, recording, replay::block::valid) == 0 ||
        recomp::call(rdram, ctx, hasPendingRaceReplayCourseGridEntry) == 0) {
        recomp::set(rdram, frame::render_hold, 1);
        next_state(rdram, ctx, vram::finalizeRaceExitFlow);
        return;
    }
    set_up_replay(rdram, ctx, recording);
    next_state(rdram, ctx, vram::updateRaceGhostReplayFlow);
}

// A segment starts when the counter reaches its schedule mark; the twelfth
// (segment 11) or a mark without a captured point left ends the replay. The
// picture shows at once on the second frame; the counter stands still while
// paused.
HOST_FUNC(updateRaceGhostReplayFlow) {
    const int32_t counter = menus::flow_local(rdram, counter_word);
    const int32_t segment = menus::flow_local(rdram, segment_word);
    if ((int32_t)recomp::mem_hu(rdram, gr::schedule + 2u * (uint32_t)segment) == counter) {
        if (recomp::call(rdram, ctx, loadNextRaceReplayCourseGridEntry) == 0 || segment == gr::last_segment) {
            end_replay(rdram, ctx);
        } else {
            menus::set_flow_local(rdram, segment_word, segment + 1);
            const GameAddr r = racer_address(0);
            recomp::set(rdram, r, rp::input_playback_source, gr::input_from_recording);
            recomp::set(rdram, r, rp::input_record_mode, 0);
            recomp::set(rdram, viewport_address(0), game_viewport::dim_alpha, 0);
        }
    }
    if (menus::flow_local(rdram, counter_word) == 1) recomp::set(rdram, frame::menu_fade_alpha, 0);
    if (recomp::get(rdram, pause_flag) == 0)
        menus::set_flow_local(rdram, counter_word, menus::flow_local(rdram, counter_word) + 1);
    recomp::call(rdram, ctx, updateRaceReplayFrame);
    if ((recomp::mem_wu(rdram, menus::pressed_word(0)) & menus::button::start) != 0) end_replay(rdram, ctx);
}

// The replay keeps moving under the fade; from a clear picture it takes 37
// frames.
HOST_FUNC(fadeOutRaceGhostReplayFlow) {
    recomp::call(rdram, ctx, updateRaceReplayFrame);
    recomp::set(rdram, drimzel::controller::rumble_option, 0);
    if (scene::raise_fade(rdram, gr::fade_step)) next_state(rdram, ctx, vram::finalizeRaceExitFlow);
}

HOST_FUNC(updateRaceReplayFrame) { scene::world_step(rdram, ctx); }

// The render hold stays on until neither render task is in flight; only
// then are the race's assets freed and the task routed on, so no asset goes
// while a frame that draws it is still being drawn.
HOST_FUNC(finalizeRaceExitFlow) {
    recomp::set(rdram, frame::render_hold, 1);
    if (recomp::get(rdram, frame::free_render_task_count) != menus::render_tasks) return;
    recomp::set(rdram, drimzel::controller::rumble_option, 0);
    recomp::set(rdram, camera_lock, 0);
    recomp::call(rdram, ctx, updateRelocatableHeap);
    recomp::call(rdram, ctx, releaseMenuAssetHandles);
    recomp::set(rdram, frame::render_hold, 0);
    recomp::set(rdram, frame::render_skip_frames, 0);
    recomp::call(rdram, ctx, stopSoundEffects);
    for (uint16_t port = 0; port < drimzel::controller::port_count; port++)
        recomp::call(rdram, ctx, requestRumbleMotorInit, port);
    recomp::set(rdram, flow_result_word, 0u);
    next_state(rdram, ctx, next_router_state(rdram));
    recomp::call(rdram, ctx, requestMusicSequenceStop, race_exit::music_stop);
}
