// The race flow's states on the real game-task, callback-task and heap code,
// one game frame at a time: group 2's task runs the state its slot holds.
// The racers are scripted (testkit::race::ScriptedRacers); the loaders,
// the HUD, the cameras, the racers' post-update, sounds, music requests (with
// a scripted count of playing music), rumble and render callbacks are logging
// fakes; the scene's tables are planted in game memory.
// The countdown is a test task that clears the countdown bit after
// `countdown_frames` runs. The states after the finish, the result screens'
// stand-ins and the actors the results create are registered too.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/race_replay.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/menus/mode_preview.hpp"
#include "game/menus/race_overlays.hpp"
#include "game/menus/race_start_effect.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/camera_modes.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/payout_screens.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/race_results.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/result_screens.hpp"
#include "game/race/viewports.hpp"
#include "testkit/race.hpp"
#include "testkit/race_scene.hpp"

namespace scenefix {

using testkit::GameAddr;
namespace race = drimzel::race;
namespace rv = drimzel::race::vram;
namespace ov = drimzel::menus::race_overlays::vram;
namespace fxv = drimzel::menus::race_start_effect::vram;
namespace sc = drimzel::race::scene;
namespace gt = drimzel::game_tasks;
namespace ct = drimzel::callback_tasks;
namespace fr = drimzel::frame;
namespace replay = drimzel::replay;
using racer = drimzel::racers::race_player;
using testkit::race::racer_at;

// Test functions of this binary (docs/testing.md).
constexpr GameAddr countdown_task = 0x80ED0000u; // the scripted countdown's second state
// SetUp binds this made-up address to log_priority. A test gives it to a callback task as its
// function, and the task then leaves its priority in `log` when it runs.
constexpr GameAddr logging_task = 0x80ED0010u;   // a callback task that logs its priority

// The first two arguments of one enqueueSoundEffect call. The defaulted comparison lets a test
// compare a whole vector of these against an expected list, order included.
struct Sound {
    int32_t id, argument;
    bool operator==(const Sound&) const = default;
};
// Three of the eight viewport arguments are kept. `aspect` is compared exactly, so an expected
// value must be the same float, not one that is merely close.
struct ViewportCall {
    bool race_variant; // configureRaceViewport
    uint32_t n;
    float aspect;
    bool operator==(const ViewportCall&) const = default;
};

// SetUp builds the flow's game task and installs the fakes; a test then calls choose(), sets the
// scripted values and steps with frame() or frames_in_state(). The recording vectors only grow:
// nothing in the fixture empties them between frames, so a test that looks at one phase clears
// them itself first.
class RaceSceneTest : public testkit::GameTest {
protected:
    // The functions registered by address are plain function pointers and cannot carry `this`, so
    // they and the fakes reach the running test through this pointer. It works because GoogleTest
    // builds a fresh fixture for each test and runs the tests of a process one after another.
    static inline RaceSceneTest* self = nullptr;

    // One list shared by the scripted racers, the logging fakes and log_priority, so the position
    // of an entry shows the order of calls across all of them. It is declared before `racers`,
    // which holds its address, and so is destroyed after it.
    std::vector<std::string> log;
    testkit::race::ScriptedRacers racers{rdram, &log};
    testkit::race::RaceSceneTables tables;
    // Address of the game task created in SetUp. state(), word() and set_word() all work on this
    // task, so they mean nothing until SetUp has set it.
    GameAddr flow = 0;
    // Counts runs of the countdown task, and its starting run is one of them. With 3, the start
    // makes the count 1, the next run makes it 2, and the third clears the bit. A value of 1 or
    // less ends the countdown in the starting run.
    int countdown_frames = 3;
    // A negative value makes the fake loader leave the ghost's block untouched, though the call
    // still counts in `ghost_loads`. Zero or more is written to the valid byte, along with the
    // other fields the fake fills in.
    int ghost_valid = -1; // what the fake loader leaves in the ghost's valid byte (-1: it is not called)
    int ghost_loads = 0;
    // Holds only the modes passed after SetUp wrapped the initialiser. SetUp's own call with mode
    // 0 comes before that and does not appear here.
    std::vector<int32_t> scheduler_modes;
    std::vector<uint16_t> rumble_ports;
    std::vector<Sound> sounds;
    std::vector<ViewportCall> viewports;
    std::vector<std::pair<GameAddr, GameAddr>> render_callbacks; // (queue, draw)
    // Music requests as ("bank" | "stop", value), and what
    // countActiveMusicSequences answers.
    std::vector<std::pair<std::string, int32_t>> music;
    // Changes only when a test assigns it. The bank and stop requests are recorded and passed on
    // but do not touch it, so a state waiting for the music to end goes on waiting until the test
    // sets the count it needs.
    int playing = 0;

    // Set here rather than in SetUp, so the pointer is already valid when the first fake or
    // registered function can run.
    RaceSceneTest() { self = this; }
    ~RaceSceneTest() override { self = nullptr; }

    // The order matters. The real heap, asset handles and schedulers are initialised first, then
    // the scene's tables are planted, then the fakes go in, and last the addresses are registered.
    // No state can be run by address until that last step, so SetUp itself never calls frame().
    void SetUp() override {
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
        call(initGameTaskScheduler);
        // The new task's state slot starts at initRaceSceneFlow, which makes that the function the
        // first frame() of a test runs.
        flow = (GameAddr)call(createGameTask, race::group::router, rv::initRaceSceneFlow, 100);
        // A fatal failure here leaves SetUp, and GoogleTest then skips the test body. Without it
        // the writes below would go to offsets from address 0.
        ASSERT_NE(flow, 0u);
        // frame() calls the state function directly and not through the game-task scheduler, so
        // the running state and the current-task pointer are set by hand. Flow code that looks up
        // the current task then finds this one.
        rdram.w16(flow, gt::task::state, gt::state_running);
        rdram.w32(gt::current_task, flow);
        // Runs before the recording wrapper is installed below, so `scheduler_modes` is still
        // empty when the test body starts.
        call(initCallbackTaskScheduler, 0);
        testkit::race::plant_race_scene(rdram, tables);
        // Size 0 in each of the nine replay slots, so a test starts with no stored ghost and adds
        // the ones it wants with store_ghost(s).
        for (uint32_t s = 0; s < 9; s++) store_ghost(s, 0);
        // Stale bytes where the heap hands out blocks.
        for (GameAddr a = drimzel::heap::arena_start; a < drimzel::heap::arena_start + 0x20000; a += 4)
            rdram.w32(a, 0xA5A5A5A5u);

        // These eight functions are replaced outright: the real code does not run, and a log entry
        // is the only effect. The string and the function in a row are paired by hand, and tests
        // match on the string, so both must change together.
        for (auto [name, f] : std::initializer_list<std::pair<const char*, recomp_func_t>>{
                 {"loadRaceCourseAssets", loadRaceCourseAssets},
                 {"loadRaceCharacterAssets", loadRaceCharacterAssets},
                 {"initRaceCourseSceneTasks", initRaceCourseSceneTasks},
                 {"initRaceHud", initRaceHud},
                 {"updateRaceHud", updateRaceHud},
                 {"updateRaceCameras", updateRaceCameras},
                 {"updateRacePlayersPostUpdate", updateRacePlayersPostUpdate},
                 {"stopSoundEffects", stopSoundEffects}}) {
            // The lambda captures this copy by value, so each fake keeps its own name after the
            // loop has moved on.
            const std::string n = name;
            (void)f;
            testkit::fake(f, [n](uint8_t*, recomp_context*) { self->log.push_back(n); });
        }
        // Records the mode, then runs the real initialiser on the same context. r4 and r5 are the
        // first two integer argument registers of the MIPS calling convention, which is why the
        // fakes here read their arguments from them.
        testkit::fake(initCallbackTaskScheduler, [](uint8_t* r, recomp_context* c) {
            self->scheduler_modes.push_back((int32_t)c->r4);
            initCallbackTaskScheduler(r, c);
        });
        // Only the port is recorded, cut to 16 bits. The real request is not made.
        testkit::fake(requestRumbleMotorInit,
                      [](uint8_t*, recomp_context* c) { self->rumble_ports.push_back((uint16_t)c->r4); });
        // Replaces the real queue: the call is recorded and the caller gets 0 as its result.
        testkit::fake(enqueueSoundEffect, [](uint8_t*, recomp_context* c) {
            self->sounds.push_back({(int32_t)c->r4, (int32_t)c->r5});
            recomp::ret(c, 0);
        });
        // Bank and stop requests go into the same vector, so a test can check which came first.
        // The real request still runs afterwards and gets the unchanged context.
        testkit::fake(requestMusicSequenceBank, [](uint8_t* r, recomp_context* c) {
            self->music.emplace_back("bank", (int32_t)c->r4);
            requestMusicSequenceBank(r, c);
        });
        testkit::fake(requestMusicSequenceStop, [](uint8_t* r, recomp_context* c) {
            self->music.emplace_back("stop", (int32_t)c->r4);
            requestMusicSequenceStop(r, c);
        });
        // Reads `playing` at the moment of the call, so a test can change the answer between two
        // frames.
        testkit::fake(countActiveMusicSequences, [](uint8_t*, recomp_context* c) { recomp::ret(c, self->playing); });
        // Nothing reaches the real render queues. A test sees which draw function was requested
        // for which queue, and can run one itself through its registered address.
        testkit::fake(addRenderCallback, [](uint8_t*, recomp_context* c) {
            self->render_callbacks.emplace_back((GameAddr)c->r4, (GameAddr)c->r5);
        });
        testkit::fake(configureViewport, [](uint8_t* r, recomp_context* c) { log_viewport(r, c, false); });
        testkit::fake(configureRaceViewport, [](uint8_t* r, recomp_context* c) { log_viewport(r, c, true); });
        // Stands in for reading the ghost's replay data. It counts the call, finds the block
        // through the asset slot and fills in just the fields set below; the rest of the block
        // keeps its old bytes.
        testkit::fake(loadCurrentRaceRecordReplayData, [](uint8_t* r, recomp_context*) {
            RaceSceneTest& t = *self;
            t.ghost_loads++;
            // The handle is read as a signed halfword so that a negative one is recognised. There
            // is then no block to write to, and the fake returns before asking the heap for an
            // address.
            const int16_t handle = recomp::mem_h(r, drimzel::assets::slot_address(replay::loaded_slot));
            if (handle < 0 || t.ghost_valid < 0) return;
            const GameAddr b = t.slot_base(replay::loaded_slot);
            // The numbers written here and below (123, 4, 9 and 2) all differ, so a field read
            // from the wrong place shows up as a wrong value.
            t.rdram.w32(b, replay::block::position, 123);
            t.rdram.w8(b, replay::block::valid, (uint8_t)t.ghost_valid);
            t.rdram.w8(b, replay::block::character, 4);
            t.rdram.w8(b, replay::block::second_byte, 9);
            t.rdram.w8(b, replay::block::third_byte, 2);
        });

        // Game memory holds function addresses, not C++ pointers, so a state, callback task or
        // draw function reached through such an address needs a row here. Two rows swap the
        // behaviour: the start overlay becomes a task that does nothing, and the countdown prompt
        // becomes the scripted countdown. Creating the prompt's task by its usual address
        // therefore starts the script.
        for (auto [a, f] : std::initializer_list<std::pair<GameAddr, recomp_func_t>>{
                 {rv::initRaceSceneFlow, initRaceSceneFlow},
                 {rv::fadeOutPassAwardCelebrationFlow, fadeOutPassAwardCelebrationFlow},
                 {rv::fadeInRaceGameplayViewports, fadeInRaceGameplayViewports},
                 {rv::startRaceGameplayFlow, startRaceGameplayFlow},
                 {rv::updateRaceGameplayFlow, updateRaceGameplayFlow},
                 {rv::waitRaceFinishResultsFlow, waitRaceFinishResultsFlow},
                 {rv::zoomRaceWinnerViewport, zoomRaceWinnerViewport},
                 {rv::prepareRaceResultsFlow, prepareRaceResultsFlow},
                 {rv::updateRaceResultsFlow, updateRaceResultsFlow},
                 {rv::updateRaceResultsMusicFlow, updateRaceResultsMusicFlow},
                 {rv::fadeOutRaceResultsFlow, fadeOutRaceResultsFlow},
                 {rv::initRaceGhostReplayFlow, initRaceGhostReplayFlow},
                 {rv::updateRaceGhostReplayFlow, updateRaceGhostReplayFlow},
                 {rv::fadeOutRaceGhostReplayFlow, fadeOutRaceGhostReplayFlow},
                 {rv::finalizeRaceExitFlow, finalizeRaceExitFlow},
                 {rv::enterRaceMotionAnimationDebugViewer, enterRaceMotionAnimationDebugViewer},
                 {rv::updateRaceMotionAnimationDebugViewer, updateRaceMotionAnimationDebugViewer},
                 {rv::drawRaceMotionAnimationDebugViewerMotionNumber, drawRaceMotionAnimationDebugViewerMotionNumber},
                 {rv::initRaceUiPrizePayout, initRaceUiPrizePayout},
                 {rv::updateRaceUiPrizePayoutFadeIn, updateRaceUiPrizePayoutFadeIn},
                 {rv::updateRaceUiPrizePayoutShowRankPrize, updateRaceUiPrizePayoutShowRankPrize},
                 {rv::updateRaceUiPrizePayoutRevealRankPrize, updateRaceUiPrizePayoutRevealRankPrize},
                 {rv::updateRaceUiPrizePayoutRevealGetCoin, updateRaceUiPrizePayoutRevealGetCoin},
                 {rv::updateRaceUiPrizePayoutWaitBeforeMoneyCount, updateRaceUiPrizePayoutWaitBeforeMoneyCount},
                 {rv::updateRaceUiPrizePayoutCountMoney, updateRaceUiPrizePayoutCountMoney},
                 {rv::updateRaceUiPrizePayoutWaitForConfirm, updateRaceUiPrizePayoutWaitForConfirm},
                 {rv::updateRaceUiPrizePayoutConfirmed, updateRaceUiPrizePayoutConfirmed},
                 {rv::drawRaceUiPrizePayoutRankPanel, drawRaceUiPrizePayoutRankPanel},
                 {rv::drawRaceUiPrizePayoutRankPrize, drawRaceUiPrizePayoutRankPrize},
                 {rv::drawRaceUiPrizePayoutCollectedCoins, drawRaceUiPrizePayoutCollectedCoins},
                 {rv::drawRaceUiPrizePayoutTotalMoney, drawRaceUiPrizePayoutTotalMoney},
                 {rv::drawRaceUiPrizePayoutLabels, drawRaceUiPrizePayoutLabels},
                 {rv::drawRaceUiPrizePayoutContinuePrompt, drawRaceUiPrizePayoutContinuePrompt},
                 {rv::drawRaceUiResultAwardBadge, drawRaceUiResultAwardBadge},
                 {rv::initRaceUiResultsBanner, initRaceUiResultsBanner},
                 {rv::updateRaceUiResultsBannerFadeIn, updateRaceUiResultsBannerFadeIn},
                 {rv::updateRaceUiResultsBannerWaitForInput, updateRaceUiResultsBannerWaitForInput},
                 {rv::updateRaceUiResultsBannerConfirmed, updateRaceUiResultsBannerConfirmed},
                 {rv::sortRaceUiResultsBannerPlayers, sortRaceUiResultsBannerPlayers},
                 {rv::drawRaceUiResultsBannerPlacements, drawRaceUiResultsBannerPlacements},
                 {rv::drawRaceUiResultsBannerPlayerLabels, drawRaceUiResultsBannerPlayerLabels},
                 {rv::initRaceUiCourseStats, initRaceUiCourseStats},
                 {rv::updateRaceUiCourseStatsFadeInTitle, updateRaceUiCourseStatsFadeInTitle},
                 {rv::updateRaceUiCourseStatsFadeInRows, updateRaceUiCourseStatsFadeInRows},
                 {rv::updateRaceUiCourseStatsHoldRows, updateRaceUiCourseStatsHoldRows},
                 {rv::updateRaceUiCourseStatsWaitForConfirm, updateRaceUiCourseStatsWaitForConfirm},
                 {rv::updateRaceUiCourseStatsConfirmed, updateRaceUiCourseStatsConfirmed},
                 {rv::drawRaceUiCourseStatsLapTimeLabel, drawRaceUiCourseStatsLapTimeLabel},
                 {rv::drawRaceUiCourseStatsElapsedTime, drawRaceUiCourseStatsElapsedTime},
                 {rv::drawRaceUiCourseStatsRows, drawRaceUiCourseStatsRows},
                 {rv::initRaceUiHitPrizePayout, initRaceUiHitPrizePayout},
                 {rv::updateRaceUiHitPrizeFadeIn, updateRaceUiHitPrizeFadeIn},
                 {rv::updateRaceUiHitPrizeWaitBeforeHitPrize, updateRaceUiHitPrizeWaitBeforeHitPrize},
                 {rv::updateRaceUiHitPrizeHoldHitPrize, updateRaceUiHitPrizeHoldHitPrize},
                 {rv::updateRaceUiHitPrizeRevealPerfectHit, updateRaceUiHitPrizeRevealPerfectHit},
                 {rv::updateRaceUiHitPrizeRevealCompleteBonus, updateRaceUiHitPrizeRevealCompleteBonus},
                 {rv::updateRaceUiHitPrizeRevealTotalMoney, updateRaceUiHitPrizeRevealTotalMoney},
                 {rv::updateRaceUiHitPrizeWaitBeforePayout, updateRaceUiHitPrizeWaitBeforePayout},
                 {rv::updateRaceUiHitPrizePayoutCountMoney, updateRaceUiHitPrizePayoutCountMoney},
                 {rv::updateRaceUiHitPrizePayoutWaitForConfirm, updateRaceUiHitPrizePayoutWaitForConfirm},
                 {rv::updateRaceUiHitPrizePayoutConfirmed, updateRaceUiHitPrizePayoutConfirmed},
                 {rv::updateRaceUiHitPrizeCourseValuesWaitForConfirm, updateRaceUiHitPrizeCourseValuesWaitForConfirm},
                 {rv::updateRaceUiHitPrizeCourseValuesConfirmed, updateRaceUiHitPrizeCourseValuesConfirmed},
                 {rv::drawRaceUiScoreAttackPointTotal, drawRaceUiScoreAttackPointTotal},
                 {rv::drawRaceUiScoreAttackTargetStatus, drawRaceUiScoreAttackTargetStatus},
                 {rv::drawRaceUiHitPrizePayoutLabels, drawRaceUiHitPrizePayoutLabels},
                 {rv::drawRaceUiHitPrizePayoutCounters, drawRaceUiHitPrizePayoutCounters},
                 {rv::drawRaceUiScoreAttackCourseValues, drawRaceUiScoreAttackCourseValues},
                 {rv::drawRaceUiScoreAttackHitLabels, drawRaceUiScoreAttackHitLabels},
                 {rv::initRaceUiCourseRecordPayout, initRaceUiCourseRecordPayout},
                 {rv::updateRaceUiCourseRecordFadeIn, updateRaceUiCourseRecordFadeIn},
                 {rv::updateRaceUiCourseRecordWaitBeforeReveal, updateRaceUiCourseRecordWaitBeforeReveal},
                 {rv::updateRaceUiCourseRecordRevealTimePrize, updateRaceUiCourseRecordRevealTimePrize},
                 {rv::updateRaceUiCourseRecordRevealSpeedFanGet, updateRaceUiCourseRecordRevealSpeedFanGet},
                 {rv::updateRaceUiCourseRecordRevealPerfectGet, updateRaceUiCourseRecordRevealPerfectGet},
                 {rv::updateRaceUiCourseRecordRevealFinalMoney, updateRaceUiCourseRecordRevealFinalMoney},
                 {rv::updateRaceUiCourseRecordHoldFinalMoney, updateRaceUiCourseRecordHoldFinalMoney},
                 {rv::updateRaceUiCourseRecordWaitBeforePayout, updateRaceUiCourseRecordWaitBeforePayout},
                 {rv::updateRaceUiCourseRecordPayoutCountMoney, updateRaceUiCourseRecordPayoutCountMoney},
                 {rv::updateRaceUiCourseRecordPayoutWaitForConfirm, updateRaceUiCourseRecordPayoutWaitForConfirm},
                 {rv::updateRaceUiCourseRecordPayoutConfirmed, updateRaceUiCourseRecordPayoutConfirmed},
                 {rv::updateRaceUiCourseRecordRowsWaitForConfirm, updateRaceUiCourseRecordRowsWaitForConfirm},
                 {rv::updateRaceUiCourseRecordRowsConfirmed, updateRaceUiCourseRecordRowsConfirmed},
                 {rv::drawRaceUiCourseRecordElapsedTime, drawRaceUiCourseRecordElapsedTime},
                 {rv::drawRaceUiCourseRecordLapTimeLabel, drawRaceUiCourseRecordLapTimeLabel},
                 {rv::drawRaceUiCourseRecordPayoutLabels, drawRaceUiCourseRecordPayoutLabels},
                 {rv::drawRaceUiCourseRecordPayoutCounters, drawRaceUiCourseRecordPayoutCounters},
                 {rv::drawRaceUiCourseRecordRows, drawRaceUiCourseRecordRows},
                 {rv::initRaceUiTrickPrizePayout, initRaceUiTrickPrizePayout},
                 {rv::updateRaceUiTrickPrizePayoutFadeIn, updateRaceUiTrickPrizePayoutFadeIn},
                 {rv::updateRaceUiTrickPrizePayoutWaitBeforeReveal, updateRaceUiTrickPrizePayoutWaitBeforeReveal},
                 {rv::updateRaceUiTrickPrizePayoutRevealTrickPrize, updateRaceUiTrickPrizePayoutRevealTrickPrize},
                 {rv::updateRaceUiTrickPrizePayoutRevealMakeBonus, updateRaceUiTrickPrizePayoutRevealMakeBonus},
                 {rv::updateRaceUiTrickPrizePayoutRevealCompleteBonus, updateRaceUiTrickPrizePayoutRevealCompleteBonus},
                 {rv::updateRaceUiTrickPrizePayoutRevealMoneyRow, updateRaceUiTrickPrizePayoutRevealMoneyRow},
                 {rv::updateRaceUiTrickPrizePayoutHoldMoneyRow, updateRaceUiTrickPrizePayoutHoldMoneyRow},
                 {rv::updateRaceUiTrickPrizePayoutCountMoney, updateRaceUiTrickPrizePayoutCountMoney},
                 {rv::updateRaceUiTrickPrizePayoutWaitForConfirm, updateRaceUiTrickPrizePayoutWaitForConfirm},
                 {rv::updateRaceUiTrickPrizePayoutConfirmed, updateRaceUiTrickPrizePayoutConfirmed},
                 {rv::updateRaceUiTrickPrizeCourseValuesWaitForConfirm,
                  updateRaceUiTrickPrizeCourseValuesWaitForConfirm},
                 {rv::updateRaceUiTrickPrizeCourseValuesConfirmed, updateRaceUiTrickPrizeCourseValuesConfirmed},
                 {rv::drawRaceUiTrickAttackTotals, drawRaceUiTrickAttackTotals},
                 {rv::drawRaceUiTrickAttackResultLabels, drawRaceUiTrickAttackResultLabels},
                 {rv::drawRaceUiTrickPrizePayoutLabels, drawRaceUiTrickPrizePayoutLabels},
                 {rv::drawRaceUiTrickPrizePayoutCounters, drawRaceUiTrickPrizePayoutCounters},
                 {rv::drawRaceUiTrickAttackCourseValues, drawRaceUiTrickAttackCourseValues},
                 {rv::drawRaceUiTrickAttackPointLabels, drawRaceUiTrickAttackPointLabels},
                 {rv::updateRaceUiResultAwardBadgeDelay, updateRaceUiResultAwardBadgeDelay},
                 {rv::updateRaceUiPrizePayoutContinuePrompt, updateRaceUiPrizePayoutContinuePrompt},
                 {drimzel::menus::vram::initFallingMenuSnowflake, initFallingMenuSnowflake},
                 {drimzel::menus::vram::updateRaceGhostUnavailableMessage, updateRaceGhostUnavailableMessage},
                 {rv::initCourseRecordBannerFadeOut, initCourseRecordBannerFadeOut},
                 {ov::updateFallingMenuSnowflakeDrift, updateFallingMenuSnowflakeDrift},
                 {ov::updateFallingMenuSnowflakeSway, updateFallingMenuSnowflakeSway},
                 {ov::drawFallingMenuSnowflake, drawFallingMenuSnowflake},
                 {ov::updateCourseRecordBannerFadeOut, updateCourseRecordBannerFadeOut},
                 {ov::drawCourseRecordBanner, drawCourseRecordBanner},
                 {fxv::waitForRaceStartPlayerEffect, waitForRaceStartPlayerEffect},
                 {fxv::updateRaceStartPlayerEffectActive, updateRaceStartPlayerEffectActive},
                 {fxv::drawRaceStartPlayerEffectSprite, drawRaceStartPlayerEffectSprite},
                 {rv::initRaceStartOverlay, noopCallbackTask},
                 {rv::initRaceCountdownPrompt, scripted_countdown_start},
                 {countdown_task, scripted_countdown},
                 {logging_task, log_priority}})
            testkit::register_function(a, f);
    }

    // ---- The race's set-up ----

    // The menus' choices: player k rides character choices[k] with board
    // 7 + k and third choice 3 + k.
    void choose(int16_t course, uint8_t players, uint8_t mode, std::array<uint8_t, 4> characters) {
        // SetUp does not call choose(), so a test does so before its first frame. The lap count is
        // always set to 3; a test that needs another writes it afterwards.
        rdram.w16(race::course_id, (uint16_t)course);
        rdram.w8(race::player_count, players);
        rdram.w8(race::game_mode, mode);
        rdram.w16(race::lap_count, 3);
        // All four racers get choices even when `players` is smaller. For k = 2 the board is 9 and
        // the third choice 5, so values taken from the wrong racer can be told apart.
        for (uint32_t k = 0; k < 4; k++) {
            rdram.w8(racer_at(k), racer::menu_choices[0], characters[k]);
            rdram.w8(racer_at(k), racer::menu_choices[1], (uint8_t)(7 + k));
            rdram.w8(racer_at(k), racer::menu_choices[2], (uint8_t)(3 + k));
        }
    }
    // A ghost stored in the save record's replay slot s (its size halfword).
    void store_ghost(uint32_t s, uint16_t size = 0x100) {
        namespace cp = drimzel::controller_pak;
        // Writes the size and nothing else of the slot, in save data 0. A size of 0 empties the
        // slot again, as SetUp does for slots 0 to 8.
        rdram.w16(cp::save_record::replay_slots[s].address(cp::save_data(0)), cp::replay_slot::size_words, size);
    }

    // ---- Frames ----

    GameAddr state() const { return rdram.r32(gt::task::slots[0].address(flow)); }
    // Data word k of the flow's task, read as signed so that negative values can be compared
    // directly. set_word() stores the same bits back unsigned.
    int32_t word(uint32_t k) const { return rdram.s32(flow, gt::task::data[k]); }
    void set_word(uint32_t k, int32_t v) { rdram.w32(flow, gt::task::data[k], (uint32_t)v); }
    // One game frame of group 2.
    void frame() { call_address(state()); }
    // Frames until the state changes (at most limit); the number run.
    int frames_in_state(int limit = 1000) {
        // Compares the state slot before and after. If the third frame stores a new state, the
        // result is 3 and the new state has not run yet. A state that stores its own address again
        // counts as unchanged, and -1 means that `limit` frames passed without a change.
        const GameAddr s = state();
        for (int n = 1; n <= limit; n++) {
            frame();
            if (state() != s) return n;
        }
        return -1;
    }
    int16_t fade() const { return rdram.s16(fr::menu_fade_alpha); }
    // Each pad has a 4-byte word, so pad 2 is written at offset 8. frame() does not refresh the
    // input, so a press is seen again by the next frame unless the test calls release_pads() or
    // writes the word anew.
    void press(uint32_t pad, uint32_t bits) { rdram.w32(gt::input::pressed + 4 * pad, bits); }
    void release_pads() {
        for (uint32_t p = 0; p < 4; p++) press(p, 0);
    }
    // The callback tasks by state function, in list order.
    std::vector<GameAddr> tasks() const {
        // Follows the links from the list head until a zero link; the head itself is not a task
        // and is left out. The entries are function addresses, so two tasks running the same
        // function appear twice.
        std::vector<GameAddr> out;
        for (GameAddr t = rdram.r32(ct::list_head, ct::task::next); t != 0; t = rdram.r32(t, ct::task::next))
            out.push_back(rdram.r32(t, ct::task::function));
        return out;
    }
    // The slot holds a heap handle, not an address. slot_base() turns it into the block's address.
    int16_t slot(int32_t s) const { return rdram.s16(drimzel::assets::slot_address(s)); }
    // Asks the real heap on each call, so the answer fits the block's current place. It runs game
    // code, which is why it is not const like the readers above.
    GameAddr slot_base(int32_t s) { return (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)slot(s)); }

private:
    // Shared by both viewport wrappers; `variant` tells which one was called and which real
    // function to run afterwards.
    static void log_viewport(uint8_t* r, recomp_context* c, bool variant) {
        // `aspect` is the eighth argument, and where it lies depends on the seven before it, so
        // the full list of types is needed even though most values are dropped.
        auto [n, cx, cy, cw, ch, sw, sh, aspect] =
            recomp::args<uint32_t, int32_t, int32_t, uint16_t, uint16_t, uint16_t, uint16_t, float>(r, c);
        (void)cx, (void)cy, (void)cw, (void)ch, (void)sw, (void)sh;
        // Recorded before the real function runs, while the context still holds the caller's
        // arguments.
        self->viewports.push_back({variant, n, aspect});
        if (variant) configureRaceViewport(r, c);
        else configureViewport(r, c);
    }
    // The countdown: its task runs countdown_frames times, then clears the
    // countdown bit and removes itself.
    static void scripted_countdown_start(uint8_t* r, recomp_context* c) {
        // First run of the countdown task. The address is copied out of the context at once,
        // because the call below uses the same context for its own arguments.
        auto [task] = recomp::args<GameAddr>(r, c);
        // The callback is switched before counting. With `countdown_frames` at 1 or less,
        // count_down() removes the task in this same run, and it must not be written to after
        // that.
        recomp::call(r, c, setCallbackTaskCallback, task, countdown_task);
        count_down(r, c, task);
    }
    static void scripted_countdown(uint8_t* r, recomp_context* c) {
        // The second and later runs, reached through `countdown_task`.
        auto [task] = recomp::args<GameAddr>(r, c);
        count_down(r, c, task);
    }
    static void count_down(uint8_t* r, recomp_context* c, GameAddr task) {
        // The run count lives in a halfword of the task's own memory, not in the fixture, so it
        // starts afresh with a new task. This relies on the halfword being zero when the task
        // first runs.
        const uint16_t runs = (uint16_t)(recomp::mem_hu(r, task + 0x18) + 1);
        recomp::store_h(r, task + 0x18, runs);
        // With `countdown_frames` at 3, counts 1 and 2 return here and count 3 goes on to end the
        // countdown.
        if (runs < self->countdown_frames) return;
        // Clears the countdown bit alone; the other flags in the word keep their values for the
        // flow code that reads them.
        recomp::set(r, race::flow_result_word, recomp::get(r, race::flow_result_word) & ~race::flow_countdown);
        // Last step, since the task removes itself while it is running and nothing here may use it
        // afterwards.
        recomp::call(r, c, removeCallbackTask, task);
    }
    // A task of priority 5 adds "task 5" to the shared log, which shows both the order among such
    // tasks and when they ran relative to the racers and the HUD.
    static void log_priority(uint8_t* r, recomp_context* c) {
        auto [task] = recomp::args<GameAddr>(r, c);
        self->log.push_back("task " + std::to_string(recomp::get(r, task, ct::task::priority)));
    }
};

} // namespace scenefix
