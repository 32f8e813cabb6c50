// The flow router of game-task group 2 and the boot flow of group 0: chains
// of small game-task states between the menu screens and the race. An open
// state names its follow-up, opens a screen as group 4 and suspends its own
// group; the screen resumes it when it leaves, and the follow-up reads the
// screen's outcome (race::flow_result_word) and routes on.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

// Game-task groups.
namespace group {
constexpr uint8_t boot = 0;
constexpr uint8_t router = 2;
constexpr uint8_t main_menu = 3;
constexpr uint8_t sub_flow = 4;
} // namespace group
constexpr int32_t flow_priority = 100; // of every flow task the router creates

// Outcome of a sub-flow: 1 means the player backed out.
constexpr uint32_t outcome_back = 1;

// Set when the ending credits are to follow (by the results and the pass
// award); the router opens them after the pass award.
constexpr recomp::Global<uint8_t> ending_credits_request{0x800DC4C0u};

// The boot flow's start-up asset and countdown.
constexpr uint32_t startup_asset_start = 0x2427D0u;
constexpr uint32_t startup_asset_end = 0x243270u;
constexpr int32_t startup_asset_slot = 6;
constexpr int32_t startup_countdown = 10; // game frames before the motors are initialised
constexpr uint32_t start_button = 0x1000;

// The states' addresses, as stored in a game task's callback slot.
namespace vram {
constexpr uint32_t initStartupControllerPakFlow = 0x80072C30u;
constexpr uint32_t routeStartupControllerPakFlow = 0x80072D04u;
constexpr uint32_t openStartupControllerPakFileDeleteFlow = 0x80072D54u;
constexpr uint32_t openStartupReplaySaveMessageFlow = 0x80072D98u;
constexpr uint32_t enterMainMenuAfterStartupControllerPakFlow = 0x80072DDCu;
constexpr uint32_t openRaceRecordSaveOptionsFlow = 0x80073694u;
constexpr uint32_t handleRaceRecordSaveOptionsFlow = 0x800736E0u;
constexpr uint32_t openPostRaceControllerPakContinuePromptFlow = 0x80073858u;
constexpr uint32_t handleControllerPakContinuePromptFlow = 0x8007389Cu;
// These have no known game address.
constexpr uint32_t waitStartupRumbleInit = 0x80F66000u;
constexpr uint32_t openRaceSetupMenuFlow = 0x80F66010u;
constexpr uint32_t openRaceCharacterSelectMenuFlow = 0x80F66020u;
constexpr uint32_t routeRaceCharacterSetupFlow = 0x80F66030u;
constexpr uint32_t openPlayerSelectCourseMenuFlow = 0x80F66040u;
constexpr uint32_t handlePlayerSelectCourseMenuFlow = 0x80F66050u;
constexpr uint32_t openRaceSplitscreenSelectFlow = 0x80F66060u;
constexpr uint32_t handleRaceSplitscreenSelectFlow = 0x80F66070u;
constexpr uint32_t openRaceTypeSelectFlow = 0x80F66080u;
constexpr uint32_t handleRaceTypeSelectFlow = 0x80F66090u;
constexpr uint32_t openRaceCourseMenuFlow = 0x80F660A0u;
constexpr uint32_t openSinglePlayerCourseSelectFlow = 0x80F660B0u;
constexpr uint32_t openMultiplayerCourseSelectFlow = 0x80F660C0u;
constexpr uint32_t handleMultiplayerCourseSelectFlow = 0x80F660D0u;
constexpr uint32_t openPassAwardCelebrationFlow = 0x80F660E0u;
constexpr uint32_t openEndingCreditsIfUnlockedFlow = 0x80F660F0u;
constexpr uint32_t exitRaceFlowToMainMenu = 0x80F66100u;
constexpr uint32_t initNewGameSaveData = 0x80F66110u;
constexpr uint32_t initRaceRecordSettingsFlow = 0x80F66120u;
constexpr uint32_t updateRaceRecordSettingsFlow = 0x80F66130u;
constexpr uint32_t fadeOutRaceRecordSettingsFlow = 0x80F66140u;
constexpr uint32_t closeRaceRecordSettingsFlow = 0x80F66150u;
} // namespace vram

} // namespace drimzel::race

extern "C" {
void initStartupControllerPakFlow(uint8_t* rdram, recomp_context* ctx);
void waitStartupRumbleInit(uint8_t* rdram, recomp_context* ctx);
void routeStartupControllerPakFlow(uint8_t* rdram, recomp_context* ctx);
void openStartupControllerPakFileDeleteFlow(uint8_t* rdram, recomp_context* ctx);
void openStartupReplaySaveMessageFlow(uint8_t* rdram, recomp_context* ctx);
void enterMainMenuAfterStartupControllerPakFlow(uint8_t* rdram, recomp_context* ctx);
void openRaceSetupMenuFlow(uint8_t* rdram, recomp_context* ctx);
void openRaceCharacterSelectMenuFlow(uint8_t* rdram, recomp_context* ctx);
void routeRaceCharacterSetupFlow(uint8_t* rdram, recomp_context* ctx);
void openPlayerSelectCourseMenuFlow(uint8_t* rdram, recomp_context* ctx);
void handlePlayerSelectCourseMenuFlow(uint8_t* rdram, recomp_context* ctx);
void openRaceSplitscreenSelectFlow(uint8_t* rdram, recomp_context* ctx);
void handleRaceSplitscreenSelectFlow(uint8_t* rdram, recomp_context* ctx);
void openRaceTypeSelectFlow(uint8_t* rdram, recomp_context* ctx);
void handleRaceTypeSelectFlow(uint8_t* rdram, recomp_context* ctx);
void openRaceCourseMenuFlow(uint8_t* rdram, recomp_context* ctx);
void openSinglePlayerCourseSelectFlow(uint8_t* rdram, recomp_context* ctx);
void openRaceRecordSaveOptionsFlow(uint8_t* rdram, recomp_context* ctx);
void handleRaceRecordSaveOptionsFlow(uint8_t* rdram, recomp_context* ctx);
void openMultiplayerCourseSelectFlow(uint8_t* rdram, recomp_context* ctx);
void handleMultiplayerCourseSelectFlow(uint8_t* rdram, recomp_context* ctx);
void openPostRaceControllerPakContinuePromptFlow(uint8_t* rdram, recomp_context* ctx);
void handleControllerPakContinuePromptFlow(uint8_t* rdram, recomp_context* ctx);
void openPassAwardCelebrationFlow(uint8_t* rdram, recomp_context* ctx);
void openEndingCreditsIfUnlockedFlow(uint8_t* rdram, recomp_context* ctx);
void exitRaceFlowToMainMenu(uint8_t* rdram, recomp_context* ctx);
void initNewGameSaveData(uint8_t* rdram, recomp_context* ctx);
void initRaceRecordSettingsFlow(uint8_t* rdram, recomp_context* ctx);
void updateRaceRecordSettingsFlow(uint8_t* rdram, recomp_context* ctx);
void fadeOutRaceRecordSettingsFlow(uint8_t* rdram, recomp_context* ctx);
void closeRaceRecordSettingsFlow(uint8_t* rdram, recomp_context* ctx);
}
