// The race scene and its gameplay: the set-up that turns the menus' choices
// into a running race, the two openings, the countdown wait, the world step
// every race state runs, the pause menu, the finish wait, and the time
// trial's replay course grid. The game data they read and the addresses of
// their states (all host functions: their game addresses are not known).
#pragma once

#include <cstdint>

#include "game/engine/race_replay.hpp"
#include "game/race/session.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_update.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

namespace scene {

// ---- Game data ----

// The computer racers' characters: 4 bytes per course id, taken in order.
constexpr uint32_t candidate_lists = 0x800DC4C4u;
constexpr uint32_t candidates_per_course = 4;
// A board table address per course id: 2 bytes per character (board, third
// choice).
constexpr uint32_t board_tables = 0x800DC58Cu;
// A byte per course id for racers' +0x1A and +0x1B in one-player races.
constexpr uint32_t course_values = 0x800DC5B4u;

// Viewport aspects (f32). The full-screen viewport of the set-up, then the
// ten viewports of the four layouts (one player: 0; two: 1, 2; three: 3..5;
// four: 6..9), each as a pair: the usual one, then course 6's.
constexpr uint32_t full_screen_aspect = 0x800E161Cu;
constexpr uint32_t full_screen_aspect_course6 = 0x800E1620u;
constexpr uint32_t layout_aspects = 0x800E1624u;
constexpr uint32_t layout_aspect(uint32_t players, uint32_t viewport, bool course6) {
    return layout_aspects + 8u * (players * (players - 1) / 2 + viewport) + (course6 ? 4u : 0u);
}
// Course 6 sets its viewports up with configureRaceViewport.
constexpr int16_t wide_viewport_course = 6;
constexpr int16_t course_without_ghost = 7;

// One viewport of a layout.
struct Placement {
    int32_t centre_x, centre_y;
    int32_t clip_width, clip_height, scale_width, scale_height;
};
constexpr Placement full_screen = {160, 120, 288, 208, 320, 240};
constexpr Placement layouts[4][4] = {
    {full_screen},
    {{160, 67, 288, 104, 320, 120}, {160, 173, 288, 104, 320, 120}},
    {{87, 67, 144, 104, 160, 120}, {87, 173, 144, 104, 160, 120}, {233, 67, 144, 104, 160, 120}},
    {{87, 67, 144, 104, 160, 120},
     {87, 173, 144, 104, 160, 120},
     {233, 67, 144, 104, 160, 120},
     {233, 173, 144, 104, 160, 120}},
};

// ---- The scene's numbers ----

constexpr uint16_t hold_time = 100; // ramp_ride_counter
constexpr int32_t race_scheduler_mode = 1;
constexpr int32_t single_scheduler_mode = 2;
constexpr int32_t task_priority = 100;
constexpr int32_t banner_category = 0;
constexpr int32_t prompt_category = 6;
constexpr int16_t fade_covered = 255;
constexpr int32_t banner_fade_step = 8;
constexpr int32_t banner_frames = 30; // frames at level 0 after the banner's fade (data word 2)
constexpr int32_t flyby_frames = 50;  // data word 1
constexpr int32_t flyby_fade_step = 16;
constexpr int32_t white_out_step = 22;
constexpr int32_t fade_in_step = 16;
constexpr int32_t opening_camera_mode = 30;
constexpr int32_t race_camera_mode = 1;
constexpr int32_t opening_music_bank = 5;
constexpr int32_t music_stop_speed = 0;

// The group-2 task's data words the states count with.
namespace word {
constexpr uint32_t first = 0;  // +0x18: the banner's frames; the finish wait
constexpr uint32_t second = 1; // +0x1C: the fly-by's frames; the winner-zoom case
constexpr uint32_t third = 2;  // +0x20: the frames at level 0 under the banner
} // namespace word

// ---- Gameplay ----

constexpr int32_t finish_wait_frames = 60;
constexpr int32_t world_priority = 99; // tasks of this priority and up run before the racers' post-update
constexpr int32_t pause_sound = 1;
constexpr int32_t sound_argument = 50;
// Newly pressed bits of ControllerInputState.
constexpr uint32_t press_start = 0x1000;
constexpr uint32_t press_up = 0x0800 | 0x10000;
constexpr uint32_t press_down = 0x0400 | 0x20000;
// The pause menu, drawn on the screen layer from the HUD sprite table.
constexpr uint32_t pause_menu_queue = 0x80124868u;
constexpr int32_t pause_panel_sprite = 87;
constexpr int32_t pause_panel_x = -20, pause_panel_y = -16;
constexpr int32_t pause_item_sprite = 88; // continue, quit, restart
constexpr int32_t pause_item_x = -28, pause_item_y = 0, pause_item_spacing = 10;
constexpr int32_t pause_item_palette = 26;
constexpr int32_t pause_cursor_palette = 27;
// Winner-zoom cases (the task's data word +0x1C for the zoom): two
// players 0 or 1, three 2 + w, four 5 + w.
constexpr int32_t zoom_case_three = 2;
constexpr int32_t zoom_case_four = 5;

// What every race state does: names its successor in the group-2 task's
// slot 0 (it runs from the next frame on), runs the world step (the racers,
// the tasks of priority 99 and up, the racers' post-update, the other tasks,
// the cameras), raises the global fade (true once it covers the picture at
// 255). In game/race/race_gameplay.cpp.
void next_state(uint8_t* rdram, recomp_context* ctx, uint32_t state);
void world_step(uint8_t* rdram, recomp_context* ctx);
bool raise_fade(uint8_t* rdram, int32_t step);

} // namespace scene

// ---- The replay course grid ----
namespace grid {

// A list address per course id; each list of entries ends with state -2.
constexpr uint32_t lists = 0x800DC490u;
struct entry : recomp::Record<16> {
    static constexpr auto state = field<int16_t>(0x0);     // pending, end, or the recording's frame when captured
    static constexpr auto trigger = field<int16_t>(0x2);   // racer 0's course section that captures it
    static constexpr auto camera = array<int32_t, 3>(0x4); // the replay camera's eye
};
constexpr int16_t pending = -1;
constexpr int16_t end = -2;
// The snapshots: one copy of racer 0's record per entry, in list order.
constexpr int32_t snapshot_slot = 44;
constexpr int32_t replay_camera_mode = 7;
constexpr int32_t frame_limit = replay::block::max_frames;

} // namespace grid

namespace vram {
constexpr uint32_t fadeOutPassAwardCelebrationFlow = 0x80FD0010u;
constexpr uint32_t fadeInRaceGameplayViewports = 0x80FD0020u;
constexpr uint32_t startRaceGameplayFlow = 0x80FD0030u;
constexpr uint32_t updateRaceGameplayFlow = 0x80FD0060u;
constexpr uint32_t drawRacePauseMenu = 0x80FD0070u;
constexpr uint32_t waitRaceFinishResultsFlow = 0x80FD0090u;
// The states after the finish (game/race/winner_zoom.cpp, race_results.cpp,
// ghost_replay.cpp), the motion viewer's, and the course banner the race
// opens with.
constexpr uint32_t zoomRaceWinnerViewport = 0x80F12000u;
constexpr uint32_t prepareRaceResultsFlow = 0x80F12020u;
constexpr uint32_t updateRaceResultsFlow = 0x80076490u;
constexpr uint32_t updateRaceResultsMusicFlow = 0x80F12030u;
constexpr uint32_t fadeOutRaceResultsFlow = 0x80F12040u;
constexpr uint32_t initRaceGhostReplayFlow = 0x80F12050u;
constexpr uint32_t updateRaceGhostReplayFlow = 0x80F12060u;
constexpr uint32_t fadeOutRaceGhostReplayFlow = 0x80F12070u;
constexpr uint32_t finalizeRaceExitFlow = 0x80F12090u;
constexpr uint32_t updateRaceMotionAnimationDebugViewer = 0x80F120B0u;
constexpr uint32_t drawRaceMotionAnimationDebugViewerMotionNumber = 0x80F120C0u;
constexpr uint32_t enterRaceMotionAnimationDebugViewer = 0x80F120D0u;
constexpr uint32_t initCourseRecordBannerFadeOut = 0x80054968u;
// The prize payout (game/race/payout_screens.cpp): its states and draws, the
// replay's continue prompt and the award badge.
constexpr uint32_t initRaceUiPrizePayout = 0x80F12100u;
constexpr uint32_t updateRaceUiPrizePayoutFadeIn = 0x80F12110u;
constexpr uint32_t updateRaceUiPrizePayoutShowRankPrize = 0x80F12120u;
constexpr uint32_t updateRaceUiPrizePayoutRevealRankPrize = 0x80F12130u;
constexpr uint32_t updateRaceUiPrizePayoutRevealGetCoin = 0x80F12140u;
constexpr uint32_t updateRaceUiPrizePayoutWaitBeforeMoneyCount = 0x80F12150u;
constexpr uint32_t updateRaceUiPrizePayoutCountMoney = 0x80F12160u;
constexpr uint32_t updateRaceUiPrizePayoutWaitForConfirm = 0x80F12170u;
constexpr uint32_t updateRaceUiPrizePayoutConfirmed = 0x80F12180u;
constexpr uint32_t drawRaceUiPrizePayoutRankPanel = 0x80F12190u;
constexpr uint32_t drawRaceUiPrizePayoutRankPrize = 0x80F121A0u;
constexpr uint32_t drawRaceUiPrizePayoutCollectedCoins = 0x80F121B0u;
constexpr uint32_t drawRaceUiPrizePayoutTotalMoney = 0x80F121C0u;
constexpr uint32_t drawRaceUiPrizePayoutLabels = 0x80F121D0u;
constexpr uint32_t updateRaceUiPrizePayoutContinuePrompt = 0x80F121E0u;
constexpr uint32_t drawRaceUiPrizePayoutContinuePrompt = 0x80F121F0u;
constexpr uint32_t updateRaceUiResultAwardBadgeDelay = 0x80F12200u;
constexpr uint32_t drawRaceUiResultAwardBadge = 0x80F12210u;
// The other result screens. Their game addresses are not known; these are
// their stand-ins' until their work places them.
constexpr uint32_t initRaceUiResultsBanner = 0x80F12810u;
constexpr uint32_t initRaceUiCourseStats = 0x80F12820u;
constexpr uint32_t initRaceUiCourseRecordPayout = 0x80F12830u;
constexpr uint32_t initRaceUiHitPrizePayout = 0x80F12840u;
constexpr uint32_t initRaceUiTrickPrizePayout = 0x80F12850u;
} // namespace vram

} // namespace drimzel::race

extern "C" {
void initRaceSceneFlow(uint8_t* rdram, recomp_context* ctx);
void fadeOutPassAwardCelebrationFlow(uint8_t* rdram, recomp_context* ctx);
void fadeInRaceGameplayViewports(uint8_t* rdram, recomp_context* ctx);
void startRaceGameplayFlow(uint8_t* rdram, recomp_context* ctx);
void updateRaceFlowFrame(uint8_t* rdram, recomp_context* ctx);
void updateRaceFlowFrameWithCourseEffects(uint8_t* rdram, recomp_context* ctx);
void updateRaceGameplayFlow(uint8_t* rdram, recomp_context* ctx);
void drawRacePauseMenu(uint8_t* rdram, recomp_context* ctx);
void areRacePlayersFinished(uint8_t* rdram, recomp_context* ctx);
void waitRaceFinishResultsFlow(uint8_t* rdram, recomp_context* ctx);
void clearRaceReplayCourseGrid(uint8_t* rdram, recomp_context* ctx);
void saveRaceReplayCourseGridEntry(uint8_t* rdram, recomp_context* ctx);
void loadNextRaceReplayCourseGridEntry(uint8_t* rdram, recomp_context* ctx);
void hasPendingRaceReplayCourseGridEntry(uint8_t* rdram, recomp_context* ctx);

// Neighbours the race states call (the racers' own are in their headers).
void initCourseRecordBannerFadeOut(uint8_t* rdram, recomp_context* ctx);
void zoomRaceWinnerViewport(uint8_t* rdram, recomp_context* ctx);
void prepareRaceResultsFlow(uint8_t* rdram, recomp_context* ctx);
void finalizeRaceExitFlow(uint8_t* rdram, recomp_context* ctx);
}
