// RaceSessionState, the record of the race being set up or run (bytes
// 0x80121B50..0x80121B81, written by the setup menus and the race flow), the
// game mode of GameSessionOptions and the flow's result word. The racers'
// names for the bytes follow in the comments.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

constexpr recomp::Global<int16_t> course_id{0x80121B50u};              // 0..9 (`courseId`)
constexpr recomp::Global<uint16_t> lap_count{0x80121B52u};             // `lapsPerRace`
constexpr recomp::Global<uint8_t> racer_count{0x80121B54u};            // racers updated and ranked
constexpr recomp::Global<uint8_t> player_count{0x80121B55u};           // human players, 1..4
constexpr recomp::Global<uint8_t> pause_flag{0x80121B56u};             // `raceFreezeFlag`, `racePaused`
constexpr recomp::Global<uint8_t> pause_cursor{0x80121B57u};           // 0 continue, 1 quit, 2 restart
constexpr recomp::Global<uint8_t> camera_lock{0x80121B58u};            // setRaceCameraMode ignores requests
constexpr recomp::Global<uint8_t> title_demo_race_flag{0x80121B59u};   // `isTitleDemoRace`
constexpr recomp::Global<uint8_t> training_course_flag{0x80121B5Au};   // `trainingLessonIndex`, 1..9
constexpr recomp::Global<uint8_t> mode_preview_race_flag{0x80121B5Bu}; // `modePreviewIndex`, 1..11
// `rampRideCounter`: the ramp rides left to number; each ride that starts
// copies it into the racer's `progress_bonus` (`rampRideOrder`, +0x57C) and
// counts it down. Other readings call it the course-object hold time.
constexpr recomp::Global<int16_t> ramp_ride_counter{0x80121B5Cu};
constexpr int16_t ramp_rides_at_start = 100;              // stored by every race set-up
constexpr recomp::Global<uint8_t> race_type{0x80121B5Eu}; // game mode 1: 0 target time, 1 score attack, 2 trick attack
// 0 during the race; 1 a result that counts (every race, a record place in
// the single-player modes), 2 none (no record place, a failed challenge).
constexpr recomp::Global<uint8_t> result_class{0x80121B5Fu};
// Race: 1 + the human player who finished first, 0 when a computer racer won;
// single-player modes: 1 with a record place.
constexpr recomp::Global<uint8_t> winner_mark{0x80121B60u};
constexpr recomp::Global<uint8_t> new_best_mark{0x80121B61u}; // 1 new best time, 0xFF its ghost not stored

// Pause-menu items (pause_cursor).
constexpr uint8_t pause_continue = 0;
constexpr uint8_t pause_quit = 1;
constexpr uint8_t pause_restart = 2;

// The race HUD's fields, the record's last bytes (times in the packed form of
// race_hud.hpp, two bytes and a halfword).
constexpr recomp::Global<int16_t> hud_mode{0x80121B70u};                  // `hudMode`: 0..8, -1 no HUD
constexpr recomp::Global<int16_t> hud_animation_cycle{0x80121B72u};       // `hudAnimationCycle`: 0..11
constexpr uint32_t race_elapsed_time = 0x80121B74u;                       // `raceElapsedTime`
constexpr uint32_t challenge_time_limit = 0x80121B78u;                    // `challengeTimeLimit`
constexpr uint32_t time_trial_split_time = 0x80121B7Cu;                   // `timeTrialSplitTime`
constexpr recomp::Global<uint8_t> time_trial_split_recorded{0x80121B80u}; // `timeTrialSplitRecorded`
constexpr recomp::Global<uint8_t> challenge_time_over{0x80121B81u};       // `challengeTimeOver`

// GameSessionOptions: the game mode chosen in the menus (`raceMode` to the
// racers, `gameMode` to the mode handlers): 0 race, 1 and 2 the single-player
// modes, 3 and 4 the menus' modes without a race.
constexpr recomp::Global<uint8_t> game_mode{0x800EC9C2u};
constexpr uint8_t mode_race = 0;       // four racers, computers filling in for absent players
constexpr uint8_t mode_challenge = 1;  // one racer; race_type picks the challenge
constexpr uint8_t mode_time_trial = 2; // one racer, recorded, and a stored ghost when there is one
constexpr uint8_t mode_shop = 3;       // the course select and unlocking screens (the shop)
constexpr uint8_t mode_records = 4;    // the race record and save options

// `FlowResultWord`: a sub-flow's outcome for the router (1 = back); during a
// race the race flow's flags (`raceFlowFlags` to the racers, `raceFreezeWord`
// to the mode handlers and course objects, `menuCursor` to the menus, which
// read it through menus::menu_cursor).
constexpr recomp::Global<uint32_t> flow_result_word{0x801235B4u};
// During a race, the race flow's bits:
// Set by the scene set-up, cleared when the countdown ends; the racers hold
// still while it is set (`raceFreezeWord` bit 0).
constexpr uint32_t flow_countdown = 0x1;
constexpr uint32_t flow_all_finished = 0x2; // every human player has finished
// Raised by the ramp ride's alignment, taken by the course gate.
constexpr uint32_t flow_gate_trigger = 0x4;
constexpr uint32_t flow_finish_wait_over = 0x8;  // the 60 frames after the finish have passed
constexpr uint32_t flow_screen_confirmed = 0x10; // the player confirmed the result screen
constexpr uint32_t flow_results_shown = 0x20;    // the results are on screen (the chase camera orbits)

// Whether the race is paused (the frame's actors hold still).
inline bool paused(uint8_t* rdram) { return recomp::get(rdram, pause_flag) != 0; }

// The race scene set-up's first state (game/race/race_scene.cpp), which the
// record settings flow and the race exit store. Its game address is not
// known: a host function.
namespace vram {
constexpr uint32_t initRaceSceneFlow = 0x80FD0000u;
} // namespace vram

} // namespace drimzel::race
