// After the finish: the winner's viewport zoom, the results flow with the
// record updates of the save record, the time trial's ghost replay, the race
// exit that hands the group-2 task back to the router, and the developer's
// motion-animation viewer. Their game data and numbers; the states'
// addresses are in race_scene.hpp's race::vram with the other race states.
#pragma once

#include <cstdint>

#include "game/engine/controller.hpp"
#include "game/race/payout_screens.hpp"
#include "game/race/race_scene.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

// ---- The winner zoom ----
namespace zoom {

constexpr int32_t frames = 15;
constexpr int32_t cases = 9; // a case of 9 or more moves nothing and only switches

// One viewport's geometry as the configure calls take it, a record on the
// game stack that interpolateRaceViewport reads twice (start and end).
struct geometry : recomp::Record<28> {
    static constexpr auto centre_x = field<int32_t>(0x00);
    static constexpr auto centre_y = field<int32_t>(0x04);
    static constexpr auto clip_width = field<int32_t>(0x08);
    static constexpr auto clip_height = field<int32_t>(0x0C);
    static constexpr auto scale_width = field<int32_t>(0x10);
    static constexpr auto scale_height = field<int32_t>(0x14);
    static constexpr auto aspect = field<float>(0x18);
};

// Aspects (f32 game data). Two players: the winner's start and end and the
// loser's, by winner; three and four players: one per case (2..8) for every
// viewport at start and end.
constexpr uint32_t two_player_winner0_from = 0x800E1698u;
constexpr uint32_t two_player_winner0_to = 0x800E169Cu;
constexpr uint32_t two_player_loser1 = 0x800E16A0u;
constexpr uint32_t two_player_winner1_to = 0x800E16A4u;
constexpr uint32_t two_player_winner1_from = 0x800E16A8u;
constexpr uint32_t two_player_loser0 = 0x800E16ACu;
constexpr uint32_t split_case_aspects = 0x800E16B0u; // case c: + 4 (c - 2)

struct Centre {
    int32_t x, y;
};
// A case: the players of the layout, the winner, and where each player's
// viewport centre ends (the winner's: the full screen).
struct Case {
    uint32_t players, winner;
    Centre end[4];
};
constexpr Centre full = {160, 120};
constexpr Case case_table[cases] = {
    {2, 0, {full, {160, 277}}},
    {2, 1, {{160, -37}, full}},
    {3, 0, {full, {87, 277}, {377, 67}}},
    {3, 1, {{87, -37}, full, {377, -37}}},
    {3, 2, {{-57, 67}, {-57, 277}, full}},
    {4, 0, {full, {87, 277}, {377, 67}, {377, 277}}},
    {4, 1, {{87, -37}, full, {377, -37}, {377, 173}}},
    {4, 2, {{-57, 67}, {-57, 277}, full, {233, 277}}},
    {4, 3, {{-57, -37}, {-57, 173}, {233, -37}, full}},
};

} // namespace zoom

// ---- The results flow ----
namespace results {

constexpr int32_t pose_wait_frames = 60; // data word +0x1C: the longest wait for the finish poses
constexpr int32_t confirm_delay = 10;    // data word +0x18: frames after the screen was confirmed
constexpr int32_t black_hold = 4;        // data word +0x18: frames at full black, the last of them switching
constexpr int32_t fade_step = 16;
constexpr int32_t victory_music_bank = 6;   // the victory jingle while a winner is marked
constexpr int32_t results_music_bank = 7;   // again whenever it has ended
constexpr int32_t no_winner_music_stop = 4; // passed on as the flow has it
constexpr int32_t fade_music_stop = 20;
constexpr int32_t screen_category = 6;
constexpr int32_t screen_priority = 100;
constexpr int32_t snowflake_category = 5;
constexpr uint16_t award_badge_delay = 169; // the badge's user id
constexpr uint16_t no_place = 5;            // a record screen's user id without a place
constexpr uint8_t result_counts = 1;        // result_class
constexpr uint8_t result_none = 2;
constexpr uint16_t max_wins = 99;
constexpr int16_t credits_course = 8; // a single player's win here requests the ending credits
constexpr int16_t trick_award_points = 2000;
constexpr uint8_t last_of_four = 3;        // a single player in this rank keeps no best place or total
constexpr uint8_t course8_win_flag = 0x01; // save_record::flags and award_flags
constexpr uint8_t trick_award_flag = 0x02; // save_record::award_flags
constexpr uint8_t ghost_not_stored = 0xFF; // new_best_mark after a failed store

// Race types of the challenge (race_type).
constexpr uint8_t target_time = 0;
constexpr uint8_t score_attack = 1;
constexpr uint8_t trick_attack = 2;

// The five-place record tables of the save record (controller_pak::save_record).
enum class Table { time_trial, target_time, trick_attack, score_attack };

} // namespace results

// ---- The ghost replay and the race exit ----
namespace ghost_replay {

// u16 per segment: the replay frame at which the next captured point loads.
constexpr uint32_t schedule = 0x800DC5C0u;
constexpr int32_t last_segment = 11;
// Viewport 0 of the replay, and its aspects (f32 game data).
constexpr scene::Placement viewport = {160, 120, 256, 176, 288, 208};
constexpr uint32_t aspect = 0x800E16CCu;
constexpr uint32_t aspect_course6 = 0x800E16D0u;
// The asset loaded for the replay.
constexpr uint32_t asset_start = 0x598A70u;
constexpr uint32_t asset_end = 0x59AAA0u;
constexpr int32_t asset_slot = 41;
// Slots freed before the replay: 33..40, then the HUD's 31.
constexpr int32_t first_freed_slot = 33;
constexpr int32_t last_freed_slot = 40;
constexpr int32_t music_bank = 0;
constexpr int32_t music_stop = 72;
constexpr int32_t fade_step = 7;
constexpr uint8_t input_from_recording = 2; // race_player::input_playback_source
constexpr int32_t task_category = 6;
constexpr int32_t task_priority = 100;

} // namespace ghost_replay

namespace race_exit {
constexpr int32_t music_stop = 0;
} // namespace race_exit

// ---- The motion-animation viewer ----
namespace motion_viewer {

constexpr int32_t camera_mode = 2;
constexpr int32_t standing_lift = (int32_t)0xFFFA0000u; // race_player::corner_lift, -6.0
constexpr int16_t reselect = 0;                         // race_player::mode: select the clip again
constexpr int16_t selected = 1;
constexpr uint32_t reversed_stance = 0x400; // the whole flags word toggles between 0 and this
constexpr uint32_t model_queue = 0x80124898u;
constexpr uint32_t number_queue = 0x80124858u;
constexpr uint32_t number_format = 0x800E1700u; // game data: a decimal number
constexpr int32_t number_x = 40, number_y = 40;
constexpr int32_t number_palette = 1;

// A build with DRIMZEL_MOTION_VIEWER set enters the viewer from the race
// scene's set-up instead of the race's opening (nothing in the game does).
#ifdef DRIMZEL_MOTION_VIEWER
constexpr bool installed_by_build = true;
#else
constexpr bool installed_by_build = false;
#endif

} // namespace motion_viewer

} // namespace drimzel::race

extern "C" {
void interpolateRaceViewport(uint8_t* rdram, recomp_context* ctx);
void updateRaceResultsFlow(uint8_t* rdram, recomp_context* ctx);
void updateRaceResultsMusicFlow(uint8_t* rdram, recomp_context* ctx);
void fadeOutRaceResultsFlow(uint8_t* rdram, recomp_context* ctx);
void initRaceGhostReplayFlow(uint8_t* rdram, recomp_context* ctx);
void updateRaceGhostReplayFlow(uint8_t* rdram, recomp_context* ctx);
void fadeOutRaceGhostReplayFlow(uint8_t* rdram, recomp_context* ctx);
void updateRaceReplayFrame(uint8_t* rdram, recomp_context* ctx);
void initRaceMotionAnimationDebugViewer(uint8_t* rdram, recomp_context* ctx);
void updateRaceMotionAnimationDebugViewer(uint8_t* rdram, recomp_context* ctx);
void drawRaceMotionAnimationDebugViewerMotionNumber(uint8_t* rdram, recomp_context* ctx);
void enterRaceMotionAnimationDebugViewer(uint8_t* rdram, recomp_context* ctx);
}
