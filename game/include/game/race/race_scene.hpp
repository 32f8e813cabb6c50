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
// The results banner and the course stats screen
// (game/race/result_screens.cpp), the score attack, course record and
// trick attack payouts (game/race/challenge_payouts.cpp): their states and
// draws.
constexpr uint32_t initRaceUiResultsBanner = 0x80F23000u;
constexpr uint32_t updateRaceUiResultsBannerFadeIn = 0x80F23010u;
constexpr uint32_t updateRaceUiResultsBannerWaitForInput = 0x80F23020u;
constexpr uint32_t updateRaceUiResultsBannerConfirmed = 0x80F23030u;
constexpr uint32_t sortRaceUiResultsBannerPlayers = 0x80F23040u;
constexpr uint32_t drawRaceUiResultsBannerPlacements = 0x80F23050u;
constexpr uint32_t drawRaceUiResultsBannerPlayerLabels = 0x80F23060u;
constexpr uint32_t initRaceUiCourseStats = 0x80F23070u;
constexpr uint32_t updateRaceUiCourseStatsFadeInTitle = 0x80F23080u;
constexpr uint32_t updateRaceUiCourseStatsFadeInRows = 0x80F23090u;
constexpr uint32_t updateRaceUiCourseStatsHoldRows = 0x80F230A0u;
constexpr uint32_t updateRaceUiCourseStatsWaitForConfirm = 0x80F230B0u;
constexpr uint32_t updateRaceUiCourseStatsConfirmed = 0x80F230C0u;
constexpr uint32_t drawRaceUiCourseStatsLapTimeLabel = 0x80F230D0u;
constexpr uint32_t drawRaceUiCourseStatsElapsedTime = 0x80F230E0u;
constexpr uint32_t drawRaceUiCourseStatsRows = 0x80F230F0u;
constexpr uint32_t initRaceUiHitPrizePayout = 0x80F23100u;
constexpr uint32_t updateRaceUiHitPrizeFadeIn = 0x80F23110u;
constexpr uint32_t updateRaceUiHitPrizeWaitBeforeHitPrize = 0x80F23120u;
constexpr uint32_t updateRaceUiHitPrizeHoldHitPrize = 0x80F23130u;
constexpr uint32_t updateRaceUiHitPrizeRevealPerfectHit = 0x80F23140u;
constexpr uint32_t updateRaceUiHitPrizeRevealCompleteBonus = 0x80F23150u;
constexpr uint32_t updateRaceUiHitPrizeRevealTotalMoney = 0x80F23160u;
constexpr uint32_t updateRaceUiHitPrizeWaitBeforePayout = 0x80F23170u;
constexpr uint32_t updateRaceUiHitPrizePayoutCountMoney = 0x80F23180u;
constexpr uint32_t updateRaceUiHitPrizePayoutWaitForConfirm = 0x80F23190u;
constexpr uint32_t updateRaceUiHitPrizePayoutConfirmed = 0x80F231A0u;
constexpr uint32_t updateRaceUiHitPrizeCourseValuesWaitForConfirm = 0x80F231B0u;
constexpr uint32_t updateRaceUiHitPrizeCourseValuesConfirmed = 0x80F231C0u;
constexpr uint32_t drawRaceUiScoreAttackPointTotal = 0x80F231D0u;
constexpr uint32_t drawRaceUiScoreAttackTargetStatus = 0x80F231E0u;
constexpr uint32_t drawRaceUiHitPrizePayoutLabels = 0x80F231F0u;
constexpr uint32_t drawRaceUiHitPrizePayoutCounters = 0x80F23200u;
constexpr uint32_t drawRaceUiScoreAttackCourseValues = 0x80F23210u;
constexpr uint32_t drawRaceUiScoreAttackHitLabels = 0x80F23220u;
constexpr uint32_t initRaceUiCourseRecordPayout = 0x80F23300u;
constexpr uint32_t updateRaceUiCourseRecordFadeIn = 0x80F23310u;
constexpr uint32_t updateRaceUiCourseRecordWaitBeforeReveal = 0x80F23320u;
constexpr uint32_t updateRaceUiCourseRecordRevealTimePrize = 0x80F23330u;
constexpr uint32_t updateRaceUiCourseRecordRevealSpeedFanGet = 0x80F23340u;
constexpr uint32_t updateRaceUiCourseRecordRevealPerfectGet = 0x80F23350u;
constexpr uint32_t updateRaceUiCourseRecordRevealFinalMoney = 0x80F23360u;
constexpr uint32_t updateRaceUiCourseRecordHoldFinalMoney = 0x80F23370u;
constexpr uint32_t updateRaceUiCourseRecordWaitBeforePayout = 0x80F23380u;
constexpr uint32_t updateRaceUiCourseRecordPayoutCountMoney = 0x80F23390u;
constexpr uint32_t updateRaceUiCourseRecordPayoutWaitForConfirm = 0x80F233A0u;
constexpr uint32_t updateRaceUiCourseRecordPayoutConfirmed = 0x80F233B0u;
constexpr uint32_t updateRaceUiCourseRecordRowsWaitForConfirm = 0x80F233C0u;
constexpr uint32_t updateRaceUiCourseRecordRowsConfirmed = 0x80F233D0u;
constexpr uint32_t drawRaceUiCourseRecordElapsedTime = 0x80F233E0u;
constexpr uint32_t drawRaceUiCourseRecordLapTimeLabel = 0x80F233F0u;
constexpr uint32_t drawRaceUiCourseRecordPayoutLabels = 0x80F23400u;
constexpr uint32_t drawRaceUiCourseRecordPayoutCounters = 0x80F23410u;
constexpr uint32_t drawRaceUiCourseRecordRows = 0x80F23420u;
constexpr uint32_t initRaceUiTrickPrizePayout = 0x80F23500u;
constexpr uint32_t updateRaceUiTrickPrizePayoutFadeIn = 0x80F23510u;
constexpr uint32_t updateRaceUiTrickPrizePayoutWaitBeforeReveal = 0x80F23520u;
constexpr uint32_t updateRaceUiTrickPrizePayoutRevealTrickPrize = 0x80F23530u;
constexpr uint32_t updateRaceUiTrickPrizePayoutRevealMakeBonus = 0x80F23540u;
constexpr uint32_t updateRaceUiTrickPrizePayoutRevealCompleteBonus = 0x80F23550u;
constexpr uint32_t updateRaceUiTrickPrizePayoutRevealMoneyRow = 0x80F23560u;
constexpr uint32_t updateRaceUiTrickPrizePayoutHoldMoneyRow = 0x80F23570u;
constexpr uint32_t updateRaceUiTrickPrizePayoutCountMoney = 0x80F23580u;
constexpr uint32_t updateRaceUiTrickPrizePayoutWaitForConfirm = 0x80F23590u;
constexpr uint32_t updateRaceUiTrickPrizePayoutConfirmed = 0x80F235A0u;
constexpr uint32_t updateRaceUiTrickPrizeCourseValuesWaitForConfirm = 0x80F235B0u;
constexpr uint32_t updateRaceUiTrickPrizeCourseValuesConfirmed = 0x80F235C0u;
constexpr uint32_t drawRaceUiTrickAttackTotals = 0x80F235D0u;
constexpr uint32_t drawRaceUiTrickAttackResultLabels = 0x80F235E0u;
constexpr uint32_t drawRaceUiTrickPrizePayoutLabels = 0x80F235F0u;
constexpr uint32_t drawRaceUiTrickPrizePayoutCounters = 0x80F23600u;
constexpr uint32_t drawRaceUiTrickAttackCourseValues = 0x80F23610u;
constexpr uint32_t drawRaceUiTrickAttackPointLabels = 0x80F23620u;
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
void zoomRaceWinnerViewport(uint8_t* rdram, recomp_context* ctx);
void prepareRaceResultsFlow(uint8_t* rdram, recomp_context* ctx);
void finalizeRaceExitFlow(uint8_t* rdram, recomp_context* ctx);
}
