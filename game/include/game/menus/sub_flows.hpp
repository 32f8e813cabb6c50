// The menu screens other flows open or borrow: the first states of the
// group-4 sub-flows the flow router opens, the main menu's entry, and the
// menu widgets the race flow creates. Each sub-flow leaves its outcome in
// race::flow_result_word (1: the player backed out), resumes the group that
// opened it and removes group 4.
#pragma once

#include <cstdint>

#include "game/engine/boot.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus {

namespace vram {
constexpr uint32_t enterMainMenuFromRace = 0x80001C30u;
constexpr uint32_t initRaceSetupMenu = 0x80003140u;
constexpr uint32_t initCharacterSelectMenu = 0x80004960u;
constexpr uint32_t initRaceSplitscreenSelectMenu = 0x800055ECu;
constexpr uint32_t initCharacterSelectCourseMenuFromRace = 0x80005F18u;
constexpr uint32_t initCharacterSelectCourseMenuFromPlayerSelect = 0x800062F8u;
constexpr uint32_t initMultiplayerCourseSelectMenu = 0x80006F30u;
constexpr uint32_t initRaceTypeSelectMenu = 0x800086ECu;
constexpr uint32_t initControllerPakRaceRecordSaveFlow = 0x80008D60u;
constexpr uint32_t initCourseSelectMenu = 0x800097E0u;
constexpr uint32_t initControllerPakContinuePromptFlow = 0x8000C280u;
constexpr uint32_t initControllerPakFileDeleteFlow = 0x8000C600u;
constexpr uint32_t initControllerPakReplaySaveMessageFlow = 0x8000CF70u;
constexpr uint32_t initMenuIconTilemapSpriteActor = 0x8001710Cu;
constexpr uint32_t initPassAwardCelebration = 0x8003DFD0u;
// The lap-count panel's first state.
constexpr uint32_t initRaceRecordSettingsPanel = 0x80053634u;
// Actors the race flow borrows: one falling snowflake in a player's viewport,
// and the message that the replay data was not saved.
constexpr uint32_t initFallingMenuSnowflake = 0x8005393Cu;
constexpr uint32_t updateRaceGhostUnavailableMessage = 0x80052520u;
} // namespace vram

// The main-menu settings option that has the lap count chosen before a
// multiplayer race (not 0: chosen).
constexpr recomp::Global<uint8_t> lap_count_option{boot::menu_option_bytes[0]};

} // namespace drimzel::menus
