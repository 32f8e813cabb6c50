// The running race: the world step every race state runs once a frame, the
// gameplay state with its pause menu (any human player opens it; continue,
// quit, restart), the finish test and the 60-frame wait after it, which hands
// over to the winner zoom or, with one player, to the results.
#include <cstdint>

#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/race_hud.hpp"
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
namespace input = drimzel::game_tasks::input;

namespace {

void pause_sound(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, enqueueSoundEffect, scene::pause_sound, scene::sound_argument);
}

uint32_t pressed(uint8_t* rdram, uint32_t pad) { return recomp::mem_wu(rdram, input::pressed + 4 * pad); }
bool is_ghost(uint8_t* rdram, uint32_t racer) { return recomp::get(rdram, racer_address(racer), rp::is_ghost) != 0; }
bool finished(uint8_t* rdram, uint32_t racer) {
    return (recomp::get(rdram, racer_address(racer), rp::state_flags) & drimzel::racers::state_flag::finished) != 0;
}
int8_t rank(uint8_t* rdram, uint32_t racer) { return (int8_t)recomp::get(rdram, racer_address(racer), rp::rank); }

// The player racer (0 .. players - 1) with the lowest rank; a tie keeps the
// lower index.
uint32_t leading_player(uint8_t* rdram, uint32_t players) {
    uint32_t best = 0;
    for (uint32_t k = 1; k < players; k++)
        if (rank(rdram, k) < rank(rdram, best)) best = k;
    return best;
}

// The steering of an open pause menu by the human players in order; true
// when a player chose to leave the race (the state has switched).
bool steer_pause(uint8_t* rdram, recomp_context* ctx, uint32_t players) {
    for (uint32_t i = 0; i < players; i++) {
        if (is_ghost(rdram, i)) continue;
        const uint32_t p = pressed(rdram, i);
        if (p & scene::press_up) {
            if (recomp::get(rdram, pause_cursor) > 0) {
                recomp::set(rdram, pause_cursor, (uint8_t)(recomp::get(rdram, pause_cursor) - 1));
                pause_sound(rdram, ctx);
            }
        }
        if (p & scene::press_down) {
            if (recomp::get(rdram, pause_cursor) != pause_restart) {
                recomp::set(rdram, pause_cursor, (uint8_t)(recomp::get(rdram, pause_cursor) + 1));
                pause_sound(rdram, ctx);
            }
        }
        if (p & scene::press_start) {
            if (recomp::get(rdram, pause_cursor) == pause_continue) {
                recomp::set(rdram, pause_flag, 0);
                pause_sound(rdram, ctx);
            } else {
                recomp::set(rdram, drimzel::controller::rumble_option, 0);
                recomp::set(rdram, pause_flag, 0);
                recomp::set(rdram, frame::render_hold, 1);
                pause_sound(rdram, ctx);
                next_state(rdram, ctx, vram::finalizeRaceExitFlow);
                return true;
            }
        }
    }
    return false;
}

} // namespace

namespace drimzel::race::scene {

void next_state(uint8_t* rdram, recomp_context* ctx, uint32_t state) {
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, state, 0u);
}

void world_step(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, updateRacePlayers);
    recomp::call(rdram, ctx, updateCallbackTasksWithMinPriority, world_priority);
    recomp::call(rdram, ctx, updateRacePlayersPostUpdate);
    recomp::call(rdram, ctx, updateRemainingCallbackTasks);
    recomp::call(rdram, ctx, updateRaceCameras);
}

bool raise_fade(uint8_t* rdram, int32_t step) {
    const int32_t level = recomp::get(rdram, frame::menu_fade_alpha) + step;
    recomp::set(rdram, frame::menu_fade_alpha, (int16_t)level);
    if (level < fade_covered) return false;
    recomp::set(rdram, frame::menu_fade_alpha, fade_covered);
    return true;
}

} // namespace drimzel::race::scene

HOST_FUNC(updateRaceFlowFrame) { scene::world_step(rdram, ctx); }

HOST_FUNC(updateRaceFlowFrameWithCourseEffects) {
    recomp::call(rdram, ctx, updateRaceFlowFrame);
    recomp::call(rdram, ctx, updateRaceHud);
}

// The pause opens on a human player's Start (the ghost never opens or steers
// it) and is steered from the next frame on; the world step runs while
// paused, as what must stand still tests the pause flag itself.
HOST_FUNC(updateRaceGameplayFlow) {
    const uint32_t players = recomp::get(rdram, player_count);
    bool opened = false;
    for (uint32_t i = 0; i < players; i++) {
        if (is_ghost(rdram, i) || paused(rdram) || (pressed(rdram, i) & scene::press_start) == 0) continue;
        recomp::set(rdram, pause_cursor, pause_continue);
        recomp::set(rdram, pause_flag, 1);
        pause_sound(rdram, ctx);
        opened = true;
        for (uint16_t port = 0; port < drimzel::game_tasks::input::ports; port++)
            recomp::call(rdram, ctx, requestRumbleMotorInit, port);
    }
    if (paused(rdram) && !opened) {
        if (steer_pause(rdram, ctx, players)) return;
        recomp::call(rdram, ctx, addRenderCallback, scene::pause_menu_queue, vram::drawRacePauseMenu, 0u);
    }
    if (recomp::get(rdram, game_mode) == mode_time_trial) recomp::call(rdram, ctx, saveRaceReplayCourseGridEntry);
    recomp::call(rdram, ctx, updateRaceFlowFrameWithCourseEffects);
    if (recomp::call(rdram, ctx, areRacePlayersFinished) != 0) {
        menus::set_flow_local(rdram, scene::word::first, scene::finish_wait_frames);
        recomp::set(rdram, drimzel::controller::rumble_option, 0);
        next_state(rdram, ctx, vram::waitRaceFinishResultsFlow);
    }
}

// The panel and the three items from the HUD sprite table, the cursor's item
// in its own palette. With the table's slot empty nothing is drawn (the
// front end's rule for a draw from an empty slot).
HOST_FUNC(drawRacePauseMenu) {
    const GameAddr table = menus::asset_slot_base(rdram, ctx, hud::sprite_slot);
    if (table == 0) return;
    recomp::call(rdram, ctx, drawAssetTableSprite, scene::pause_panel_x, scene::pause_panel_y, table,
                 scene::pause_panel_sprite);
    const uint8_t cursor = recomp::get(rdram, pause_cursor);
    for (int32_t item = 0; item < 3; item++) {
        recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, scene::pause_item_x,
                     scene::pause_item_y + scene::pause_item_spacing * item, table, scene::pause_item_sprite + item,
                     item == cursor ? scene::pause_cursor_palette : scene::pause_item_palette);
    }
}

// A challenge ends with racer 0; otherwise every human racer must have
// finished (with no players, at once).
HOST_FUNC(areRacePlayersFinished) {
    bool all = true;
    if (recomp::get(rdram, game_mode) == mode_challenge) {
        all = finished(rdram, 0);
    } else {
        const uint32_t players = recomp::get(rdram, player_count);
        for (uint32_t k = 0; k < players; k++) all = all && finished(rdram, k);
    }
    if (all) recomp::set(rdram, flow_result_word, recomp::get(rdram, flow_result_word) | flow_all_finished);
    recomp::ret(ctx, all ? 1 : 0);
}

HOST_FUNC(waitRaceFinishResultsFlow) {
    recomp::set(rdram, pause_cursor, pause_continue);
    recomp::call(rdram, ctx, updateRaceFlowFrameWithCourseEffects);
    const int32_t left = menus::flow_local(rdram, scene::word::first) - 1;
    menus::set_flow_local(rdram, scene::word::first, left);
    if (left != 0) return;
    recomp::set(rdram, flow_result_word, recomp::get(rdram, flow_result_word) | flow_finish_wait_over);
    switch (recomp::get(rdram, player_count)) {
    case 1:
        menus::set_flow_local(rdram, scene::word::first, 0);
        next_state(rdram, ctx, vram::prepareRaceResultsFlow);
        break;
    case 2: {
        // A tie goes to racer 1.
        const uint32_t winner = rank(rdram, 1) <= rank(rdram, 0) ? 1 : 0;
        menus::set_flow_local(rdram, scene::word::second, (int32_t)winner);
        recomp::set(rdram, camera_address(1 - winner), race_camera::active, race_camera::inactive);
        menus::set_flow_local(rdram, scene::word::first, 0);
        next_state(rdram, ctx, vram::zoomRaceWinnerViewport);
        break;
    }
    case 3:
        menus::set_flow_local(rdram, scene::word::second, scene::zoom_case_three + (int32_t)leading_player(rdram, 3));
        next_state(rdram, ctx, vram::zoomRaceWinnerViewport);
        break;
    case 4:
        menus::set_flow_local(rdram, scene::word::second, scene::zoom_case_four + (int32_t)leading_player(rdram, 4));
        next_state(rdram, ctx, vram::zoomRaceWinnerViewport);
        break;
    default:
        break;
    }
}
