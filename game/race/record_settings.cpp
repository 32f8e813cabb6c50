// The record settings flow between the course select and the race: the lap
// count is reset to the course's default and, before a multiplayer race with
// the settings option on, player 1 chooses 1 to 9 laps on a small screen.
// The screen fades in, takes input, fades out, waits until both render tasks
// are idle to free its assets and enters the race scene set-up.
#include "game/audio/sound_manager.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
namespace frame = drimzel::frame;
namespace input = drimzel::game_tasks::input;
using drimzel::courses::race_course_info;

namespace {

struct rom_asset {
    int32_t slot;
    uint32_t start, end;
};

// The screen's assets in their load order; the course's own picture goes
// in between.
constexpr rom_asset panel_assets[] = {
    {41, 0x593D10u, 0x598A70u}, {42, 0x60F1A0u, 0x60F990u}, {38, 0x59DFE0u, 0x59E7F0u}, {40, 0x1F1A90u, 0x1F2220u}};
constexpr rom_asset effect_sprites = {28, 0x1E74E0u, 0x1EC0F0u};
constexpr int32_t course_picture_slot = 29;
// By course id; course 7 and ids of 10 or more have none.
constexpr struct {
    uint32_t start, end;
} course_pictures[] = {{0x1EC0F0u, 0x1EC4A0u}, {0x1EC4A0u, 0x1EC810u}, {0x1EC810u, 0x1ECD00u}, {0x1ECD00u, 0x1ED910u},
                       {0x1ED910u, 0x1EDC80u}, {0x1EDC80u, 0x1EE060u}, {0x1EE060u, 0x1EEEA0u}, {0, 0},
                       {0x1EEEA0u, 0x1EF1D0u}, {0x1EF1D0u, 0x1EF530u}};

constexpr int16_t fade_step = 16;
constexpr uint16_t min_laps = 1;
constexpr uint16_t max_laps = 9;
constexpr uint32_t press_down = input::dir_down | 0x0400; // stick or D-pad
constexpr uint32_t press_up = input::dir_up | 0x0800;
constexpr uint32_t press_confirm = 0x8000 | 0x1000; // A or Start
constexpr int32_t sound_value_change = 25;
constexpr int32_t sound_confirm = 24;
constexpr int32_t sound_argument = 50;
constexpr int32_t lap_screen_music = 7;
constexpr int32_t music_stop_speed = 60;
constexpr int32_t panel_priority = 100;
// The flow result word once the lap count is confirmed; the race scene
// set-up overwrites it (this is not the sub-flows' back outcome).
constexpr uint32_t laps_confirmed = 1;
constexpr int32_t icon_priority = 94;

void load(uint8_t* rdram, recomp_context* ctx, int32_t slot, uint32_t start, uint32_t end) {
    recomp::call(rdram, ctx, loadCompressedRomAsset, start, end, slot);
}

void next_state(uint8_t* rdram, recomp_context* ctx, uint32_t state) {
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, state, 0u);
}

} // namespace

HOST_FUNC(initRaceRecordSettingsFlow) {
    const int16_t course = recomp::get(rdram, course_id);
    const recomp::GameAddr info = drimzel::courses::course_race_info_address((uint32_t)course);
    recomp::set(rdram, lap_count, recomp::get(rdram, info, race_course_info::default_lap_count));
    if (recomp::get(rdram, game_mode) != mode_race || recomp::get(rdram, player_count) == 1 ||
        recomp::get(rdram, drimzel::menus::lap_count_option) == 0) {
        next_state(rdram, ctx, vram::initRaceSceneFlow);
        return;
    }

    recomp::call(rdram, ctx, resetAllViewports);
    recomp::set(rdram, frame::render_skip_frames, 0);
    for (const rom_asset& a : panel_assets) load(rdram, ctx, a.slot, a.start, a.end);
    if (course >= 0 && course < (int16_t)std::size(course_pictures) && course_pictures[course].end != 0)
        load(rdram, ctx, course_picture_slot, course_pictures[course].start, course_pictures[course].end);
    load(rdram, ctx, effect_sprites.slot, effect_sprites.start, effect_sprites.end);

    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::set(rdram, flow_result_word, 0u);
    recomp::call(rdram, ctx, createCallbackTaskWithUserId, drimzel::menus::vram::initRaceRecordSettingsPanel, 0,
                 panel_priority, 0);
    recomp::call(rdram, ctx, createCallbackTask, drimzel::menus::vram::initMenuIconTilemapSpriteActor, 0,
                 icon_priority);
    next_state(rdram, ctx, vram::updateRaceRecordSettingsFlow);
    recomp::call(rdram, ctx, requestMusicSequenceBank, lap_screen_music);
}

// The fade-in comes first: from the level the previous flow left, input is
// taken once the level has fallen below 0 (from 255 in the 16th frame). Down,
// up and confirm are tested in that order in one frame.
HOST_FUNC(updateRaceRecordSettingsFlow) {
    const int16_t alpha = (int16_t)(recomp::get(rdram, frame::menu_fade_alpha) - fade_step);
    recomp::set(rdram, frame::menu_fade_alpha, alpha);
    if (alpha < 0) {
        recomp::set(rdram, frame::menu_fade_alpha, 0);
        const uint32_t pressed = recomp::mem_wu(rdram, input::pressed);
        const uint16_t laps = recomp::get(rdram, lap_count);
        if ((pressed & press_down) != 0 && laps != max_laps) {
            recomp::call(rdram, ctx, enqueueSoundEffect, sound_value_change, sound_argument);
            recomp::set(rdram, lap_count, (uint16_t)(recomp::get(rdram, lap_count) + 1));
        }
        if ((pressed & press_up) != 0 && recomp::get(rdram, lap_count) != min_laps) {
            recomp::call(rdram, ctx, enqueueSoundEffect, sound_value_change, sound_argument);
            recomp::set(rdram, lap_count, (uint16_t)(recomp::get(rdram, lap_count) - 1));
        }
        if ((pressed & press_confirm) != 0) {
            recomp::set(rdram, flow_result_word, laps_confirmed);
            recomp::call(rdram, ctx, enqueueSoundEffect, sound_confirm, sound_argument);
            recomp::call(rdram, ctx, requestMusicSequenceStop, music_stop_speed);
            next_state(rdram, ctx, vram::fadeOutRaceRecordSettingsFlow);
        }
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

HOST_FUNC(fadeOutRaceRecordSettingsFlow) {
    const int16_t alpha = (int16_t)(recomp::get(rdram, frame::menu_fade_alpha) + fade_step);
    recomp::set(rdram, frame::menu_fade_alpha, alpha);
    if (alpha > 255) {
        recomp::set(rdram, frame::menu_fade_alpha, 255);
        recomp::set(rdram, frame::render_hold, 1);
        next_state(rdram, ctx, vram::closeRaceRecordSettingsFlow);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// The assets are freed only once neither render task is in flight.
HOST_FUNC(closeRaceRecordSettingsFlow) {
    if (recomp::get(rdram, frame::free_render_task_count) != frame::render_task_count) return;
    recomp::call(rdram, ctx, releaseMenuAssetHandles);
    recomp::set(rdram, frame::render_hold, 0);
    recomp::set(rdram, frame::render_skip_frames, 0);
    next_state(rdram, ctx, vram::initRaceSceneFlow);
}
