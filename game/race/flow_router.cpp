// The flow router of game-task group 2 and the boot flow of group 0. Every
// state runs once per game frame while it is its task's current state. An
// open state names its follow-up, opens a screen as group 4 and suspends its
// own group, so it runs once; a handle or route state runs in the first
// frame after its group is resumed, reads the screen's outcome, the player
// count or the game mode, and names the next state.
#include "game/race/flow_router.hpp"

#include "game/endings/credits.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/session.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
namespace gt = drimzel::game_tasks;
namespace menus = drimzel::menus::vram;

// Owned by the sound manager.
extern "C" void requestMusicSequenceStop(uint8_t* rdram, recomp_context* ctx);

namespace {

void next_state(uint8_t* rdram, recomp_context* ctx, uint32_t state) {
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, state, 0u);
}

// The open shape: the follow-up, the screen as group 4, the own group
// suspended.
void open(uint8_t* rdram, recomp_context* ctx, uint32_t follow_up, uint32_t entry, uint8_t own_group = group::router) {
    next_state(rdram, ctx, follow_up);
    recomp::call(rdram, ctx, createGameTask, group::sub_flow, entry, flow_priority);
    recomp::call(rdram, ctx, suspendGameTask, own_group);
}

uint32_t outcome(uint8_t* rdram) { return recomp::get(rdram, flow_result_word); }

// A back outcome is consumed: the word is cleared before the switch, so the
// next handle state never sees it again.
bool take_back(uint8_t* rdram) {
    if (outcome(rdram) != outcome_back) return false;
    recomp::set(rdram, flow_result_word, 0u);
    return true;
}

bool single_player(uint8_t* rdram) { return recomp::get(rdram, player_count) < 2; }

void init_all_motors(uint8_t* rdram, recomp_context* ctx) {
    for (uint32_t port = 0; port < drimzel::controller::port_count; port++)
        recomp::call(rdram, ctx, requestRumbleMotorInit, port);
}

} // namespace

// ---- Boot flow (group 0) ----

GAME_FUNC(0x80072C30, initStartupControllerPakFlow) {
    recomp::call(rdram, ctx, loadCompressedRomAsset, startup_asset_start, startup_asset_end, startup_asset_slot);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::set(rdram, recomp::get(rdram, gt::current_task), gt::task::data[0], startup_countdown);
    next_state(rdram, ctx, vram::waitStartupRumbleInit);
}

// The motors are initialised on the tenth call, port by port; each request
// waits for the controller thread's reply.
HOST_FUNC(waitStartupRumbleInit) {
    const recomp::GameAddr task = recomp::get(rdram, gt::current_task);
    const int32_t left = recomp::get(rdram, task, gt::task::data[0]) - 1;
    recomp::set(rdram, task, gt::task::data[0], left);
    if (left != 0) return;
    init_all_motors(rdram, ctx);
    next_state(rdram, ctx, vram::routeStartupControllerPakFlow);
}

GAME_FUNC(0x80072D04, routeStartupControllerPakFlow) {
    const bool start_held = (recomp::mem_wu(rdram, gt::input::held) & start_button) != 0;
    next_state(rdram, ctx,
               start_held ? vram::openStartupControllerPakFileDeleteFlow : vram::openStartupReplaySaveMessageFlow);
}

GAME_FUNC(0x80072D54, openStartupControllerPakFileDeleteFlow) {
    open(rdram, ctx, vram::openStartupReplaySaveMessageFlow, menus::initControllerPakFileDeleteFlow, group::boot);
}

GAME_FUNC(0x80072D98, openStartupReplaySaveMessageFlow) {
    open(rdram, ctx, vram::enterMainMenuAfterStartupControllerPakFlow, menus::initControllerPakReplaySaveMessageFlow,
         group::boot);
}

GAME_FUNC(0x80072DDC, enterMainMenuAfterStartupControllerPakFlow) {
    recomp::call(rdram, ctx, createGameTask, group::main_menu, menus::enterMainMenuFromRace, flow_priority);
    recomp::call(rdram, ctx, removeGameTask, group::boot);
}

// ---- Router (group 2) ----

HOST_FUNC(openRaceSetupMenuFlow) { open(rdram, ctx, vram::routeRaceCharacterSetupFlow, menus::initRaceSetupMenu); }

HOST_FUNC(openRaceCharacterSelectMenuFlow) {
    open(rdram, ctx, vram::routeRaceCharacterSetupFlow, menus::initCharacterSelectMenu);
}

HOST_FUNC(routeRaceCharacterSetupFlow) {
    next_state(rdram, ctx,
               single_player(rdram) ? vram::openRaceSplitscreenSelectFlow : vram::openPlayerSelectCourseMenuFlow);
}

HOST_FUNC(openPlayerSelectCourseMenuFlow) {
    open(rdram, ctx, vram::handlePlayerSelectCourseMenuFlow, menus::initCharacterSelectCourseMenuFromPlayerSelect);
}

// Here every non-zero outcome means back.
HOST_FUNC(handlePlayerSelectCourseMenuFlow) {
    if (outcome(rdram) != 0) {
        recomp::set(rdram, flow_result_word, 0u);
        next_state(rdram, ctx, vram::openRaceCharacterSelectMenuFlow);
        return;
    }
    next_state(rdram, ctx, vram::openMultiplayerCourseSelectFlow);
}

HOST_FUNC(openRaceSplitscreenSelectFlow) {
    open(rdram, ctx, vram::handleRaceSplitscreenSelectFlow, menus::initRaceSplitscreenSelectMenu);
}

// The mode menu gives only the modes 0..4; no other value is routed.
HOST_FUNC(handleRaceSplitscreenSelectFlow) {
    if (take_back(rdram)) {
        next_state(rdram, ctx, vram::openRaceCharacterSelectMenuFlow);
        return;
    }
    switch (recomp::get(rdram, game_mode)) {
    case mode_challenge:
        next_state(rdram, ctx, vram::openRaceTypeSelectFlow);
        break;
    case mode_shop:
        next_state(rdram, ctx, vram::openSinglePlayerCourseSelectFlow);
        break;
    case mode_records:
        next_state(rdram, ctx, vram::openRaceRecordSaveOptionsFlow);
        break;
    case mode_race:
    case mode_time_trial:
        next_state(rdram, ctx, vram::openMultiplayerCourseSelectFlow);
        break;
    default:
        break;
    }
}

HOST_FUNC(openRaceTypeSelectFlow) { open(rdram, ctx, vram::handleRaceTypeSelectFlow, menus::initRaceTypeSelectMenu); }

HOST_FUNC(handleRaceTypeSelectFlow) {
    next_state(rdram, ctx,
               take_back(rdram) ? vram::openRaceSplitscreenSelectFlow : vram::openMultiplayerCourseSelectFlow);
}

// Its outcome is read by the handle state of the menu it came back to.
HOST_FUNC(openRaceCourseMenuFlow) {
    const uint32_t follow_up = recomp::get(rdram, game_mode) == mode_challenge ? vram::handleRaceTypeSelectFlow
                                                                               : vram::handleRaceSplitscreenSelectFlow;
    open(rdram, ctx, follow_up, menus::initCharacterSelectCourseMenuFromRace);
}

// The course select and unlocking screen always leads back to the mode menu.
HOST_FUNC(openSinglePlayerCourseSelectFlow) {
    open(rdram, ctx, vram::openRaceSplitscreenSelectFlow, menus::initCourseSelectMenu);
}

GAME_FUNC(0x80073694, openRaceRecordSaveOptionsFlow) {
    recomp::set(rdram, drimzel::controller::rumble_ports, 0);
    open(rdram, ctx, vram::handleRaceRecordSaveOptionsFlow, menus::initControllerPakRaceRecordSaveFlow);
}

GAME_FUNC(0x800736E0, handleRaceRecordSaveOptionsFlow) {
    next_state(rdram, ctx, take_back(rdram) ? vram::openRaceSplitscreenSelectFlow : vram::exitRaceFlowToMainMenu);
}

HOST_FUNC(openMultiplayerCourseSelectFlow) {
    open(rdram, ctx, vram::handleMultiplayerCourseSelectFlow, menus::initMultiplayerCourseSelectMenu);
}

HOST_FUNC(handleMultiplayerCourseSelectFlow) {
    if (take_back(rdram)) {
        next_state(rdram, ctx,
                   single_player(rdram) ? vram::openRaceCourseMenuFlow : vram::openPlayerSelectCourseMenuFlow);
        return;
    }
    next_state(rdram, ctx, vram::initRaceRecordSettingsFlow);
}

GAME_FUNC(0x80073858, openPostRaceControllerPakContinuePromptFlow) {
    open(rdram, ctx, vram::handleControllerPakContinuePromptFlow, menus::initControllerPakContinuePromptFlow);
}

GAME_FUNC(0x8007389C, handleControllerPakContinuePromptFlow) {
    next_state(rdram, ctx, take_back(rdram) ? vram::exitRaceFlowToMainMenu : vram::openRaceCharacterSelectMenuFlow);
}

HOST_FUNC(openPassAwardCelebrationFlow) {
    open(rdram, ctx, vram::openEndingCreditsIfUnlockedFlow, menus::initPassAwardCelebration);
}

// Without the credits request group 2 stays running, so the mode menu opens
// in the next frame.
HOST_FUNC(openEndingCreditsIfUnlockedFlow) {
    if (recomp::get(rdram, ending_credits_request) == 0) {
        next_state(rdram, ctx, vram::openRaceSplitscreenSelectFlow);
        return;
    }
    open(rdram, ctx, vram::openRaceSplitscreenSelectFlow, drimzel::endings::vram::initEndingCreditsFlow);
}

HOST_FUNC(exitRaceFlowToMainMenu) {
    init_all_motors(rdram, ctx);
    recomp::call(rdram, ctx, requestMusicSequenceStop, 0);
    recomp::call(rdram, ctx, createGameTask, group::main_menu, menus::enterMainMenuFromRace, flow_priority);
    recomp::call(rdram, ctx, removeGameTask, group::router);
}
