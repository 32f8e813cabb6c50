// The ghost replay and the race exit on the race scene fixture: the replay's
// set-up in order (or straight to the exit), the segments over a planted
// schedule and a scripted course grid, Start, the pause, the fade under the
// moving replay; the exit's wait for both render tasks and its routing.
#include <algorithm>
#include <string>
#include <vector>

#include "game/engine/random.hpp"
#include "game/race/race_results.hpp"
#include "race_scene_fixture.hpp"

namespace {

using namespace scenefix;
using Music = std::vector<std::pair<std::string, int32_t>>;

// Twelve 16-bit replay marks start here. SetUp fills them with 5 + 10 * s, so mark 0 is 5 and mark
// 11 is 115. The tests compare them with the replay counter in word(0).
constexpr GameAddr schedule = 0x800DC5C0u;

// Drives the replay and exit states one frame at a time over a scripted course grid. The fakes
// append what they see to the shared log, music and load_counters, so a test clears these before
// the stretch it wants to measure and compares them afterwards.
class GhostReplayTest : public RaceSceneTest {
protected:
    // Gives the fakes access to the running test object. It is set in SetUp before they are
    // installed and is null again after TearDown, so they may only run between the two.
    static inline GhostReplayTest* me = nullptr;
    // Each load that succeeds takes one point. At zero the pending query answers 0 and a load
    // request is refused.
    int points = 0;                     // captured points the scripted grid holds
    // Refused requests are recorded too, so the list can be one longer than the number of points
    // served.
    std::vector<int32_t> load_counters; // the replay counter at each load request

    void SetUp() override {
        RaceSceneTest::SetUp();
        me = this;
        // Runs before the logging fake for the same function is installed below, so this call
        // leaves no entry in the log.
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        for (uint32_t s = 0; s < 12; s++) rdram.w16(schedule + 2 * s, (uint16_t)(5 + 10 * s));
        testkit::fake(hasPendingRaceReplayCourseGridEntry,
                      [](uint8_t*, recomp_context* c) { recomp::ret(c, me->points > 0 ? 1 : 0); });
        // A captured point restores racer 0's record of the live run (its
        // input bytes of the recorded race) and the replay camera.
        testkit::fake(loadNextRaceReplayCourseGridEntry, [](uint8_t*, recomp_context* c) {
            // Recorded before the check for points, so that the request which finds the grid empty
            // still shows the counter at which the replay ran out.
            me->load_counters.push_back(me->word(0));
            if (me->points == 0) {
                recomp::ret(c, 0);
                return;
            }
            me->points--;
            // These three values are the opposite of what a replay needs: source 0, record mode 1
            // and a dimmed viewport. SegmentsFollowTheSchedule then expects 2, 0 and 0 after the
            // same frame, which proves that the replay sets them again after every successful
            // load.
            me->rdram.w8(racer_at(0), racer::input_playback_source, 0);
            me->rdram.w8(racer_at(0), racer::input_record_mode, 1);
            me->rdram.w16(race::viewport_address(0), race::game_viewport::dim_alpha, 200);
            recomp::ret(c, 1);
        });
        // These five keep their real effect and only gain a log entry, so their order can be
        // checked while the slots and viewports still change as in the game.
        for (auto [name, real] : std::initializer_list<std::pair<const char*, recomp_func_t>>{
                 {"resetRaceCameras", resetRaceCameras},
                 {"resetAllViewports", resetAllViewports},
                 {"resetSecondaryRng", resetSecondaryRng},
                 {"updateRelocatableHeap", updateRelocatableHeap},
                 {"releaseMenuAssetHandles", releaseMenuAssetHandles}}) {
            // The lambda outlives this loop pass, so it takes its own copies of the name and the
            // function.
            const std::string n = name;
            const recomp_func_t f = real;
            testkit::fake(f, [n, f](uint8_t* r, recomp_context* c) {
                me->log.push_back(n);
                f(r, c);
            });
        }
        // Under the MIPS calling convention r4, r5 and r6 carry the first three integer arguments.
        // The mode passed in r4 becomes part of the log entry.
        testkit::fake(initCallbackTaskScheduler, [](uint8_t* r, recomp_context* c) {
            me->log.push_back("initCallbackTaskScheduler " + std::to_string(c->r4));
            initCallbackTaskScheduler(r, c);
        });
        // The load itself is not carried out. The third argument goes into the log entry and the
        // first two are kept in loaded for SetUpInOrder to compare.
        testkit::fake(loadCompressedRomAsset, [](uint8_t*, recomp_context* c) {
            me->log.push_back("loadCompressedRomAsset " + std::to_string(c->r6));
            me->loaded = {(uint32_t)c->r4, (uint32_t)c->r5};
        });
        // Logging the callback's address lets SetUpInOrder tell the continue prompt's task from
        // the ghost message's task.
        testkit::fake(createCallbackTask, [](uint8_t* r, recomp_context* c) {
            me->log.push_back("createCallbackTask " + std::to_string((uint32_t)c->r4));
            createCallbackTask(r, c);
        });
        // Recorded twice: in log for its place among the set-up steps, and in music for the tests
        // that look at the music alone. No bank is really requested.
        testkit::fake(requestMusicSequenceBank, [](uint8_t*, recomp_context* c) {
            me->log.push_back("requestMusicSequenceBank " + std::to_string(c->r4));
            me->music.emplace_back("bank", (int32_t)c->r4);
        });
    }
    void TearDown() override { me = nullptr; }

    std::pair<uint32_t, uint32_t> loaded;

    // A time trial's recording in slot 43 (valid or not).
    void record(uint8_t valid) {
        // The handle has to be in the slot before the writes below, since slot_base finds the
        // block through the slot.
        rdram.w16(drimzel::assets::slot_address(replay::recording_slot),
                  (uint16_t)call(allocRelocatableHeapBlock, replay::block::size));
        // A position other than zero, so that SetUpInOrder can see the set-up rewind the recording
        // to 0.
        rdram.w32(slot_base(replay::recording_slot), replay::block::position, 777);
        rdram.w8(slot_base(replay::recording_slot), replay::block::valid, valid);
    }
    // Overwrites the flow task's state word, so the next frame() runs s directly without the
    // states that normally lead to it.
    void enter(GameAddr s) { rdram.w32(gt::task::slots[0].address(flow), s); }
    // Group 2 in the replay after its set-up.
    void start_replay(int captured) {
        // Needs captured above zero, because without a point the set-up goes to the exit and the
        // assertion below fails. That assertion leaves only this helper; the calling test carries
        // on.
        rdram.w16(race::course_id, 2);
        rdram.w8(race::game_mode, race::mode_time_trial);
        record(1);
        points = captured;
        enter(rv::initRaceGhostReplayFlow);
        frame();
        ASSERT_EQ(state(), rv::updateRaceGhostReplayFlow);
        // Drops what the set-up recorded, so the counts and lists that follow cover the replay's
        // own frames only.
        log.clear();
        music.clear();
        load_counters.clear();
    }
    // Counts the player updates logged since log was last cleared, one for each replay frame that
    // ran.
    int replay_frames() const { return (int)std::count(log.begin(), log.end(), "updateRacePlayers"); }
};

TEST_F(GhostReplayTest, WithoutARecordingOrACapturedPointStraightToTheExit) {
    struct Case {
        const char* what;
        int recording; // -1 none, else its valid byte
        int points;
    };
    const Case cases[] = {{"no recording", -1, 3}, {"recording ran out", 0, 3}, {"no captured point", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0xFFFF reads back as -1, the mark of an empty slot. It also removes the handle left by
        // the case before.
        rdram.w16(drimzel::assets::slot_address(replay::recording_slot), 0xFFFF);
        if (c.recording >= 0) record((uint8_t)c.recording);
        points = c.points;
        // The flags start at the opposite of the values expected below, so a state that left them
        // alone would fail.
        rdram.w8(race::pause_flag, 1);
        rdram.w8(race::result_class, 1);
        rdram.w8(fr::render_hold, 0);
        log.clear();
        enter(rv::initRaceGhostReplayFlow);
        frame();
        EXPECT_EQ(state(), rv::finalizeRaceExitFlow);
        EXPECT_EQ(rdram.r8(fr::render_hold), 1);
        EXPECT_EQ(rdram.r8(race::pause_flag), 0);
        EXPECT_EQ(rdram.r8(race::camera_lock), 1);
        EXPECT_EQ(rdram.r8(race::result_class), 0);
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty log. An empty log means that none of the logged set-up steps ran.
        EXPECT_TRUE(log.empty()) << log.front();
    }
}

// The set-up's steps in order; the slots 33..40 and 31 freed where they
// hold a block, the others kept; racer 0 alone on the recording.
TEST_F(GhostReplayTest, SetUpInOrder) {
    // Course and new-best mark change together. Course 2 with mark 1 expects the 1.375 viewport
    // value and no message; course 6 with mark 0xFF expects the other variant, 1.625 and the extra
    // message task.
    struct Case {
        int16_t course;
        uint8_t new_best;
        bool race_variant, message;
    };
    for (const Case& c : {Case{2, 1, false, false}, Case{6, 0xFF, true, true}}) {
        SCOPED_TRACE(testing::Message() << "course " << c.course);
        call(initMenuAssetHandles);
        // Slots 34 and 36 to 39 get no block here, so the freeing has to cope with empty slots
        // between full ones. Slots 32 and 42 lie outside the freed set and must keep their
        // handles.
        for (int32_t s : {31, 32, 33, 35, 40, 42})
            rdram.w16(drimzel::assets::slot_address(s), (uint16_t)call(allocRelocatableHeapBlock, 64));
        const int16_t kept32 = slot(32), kept42 = slot(42);
        rdram.w16(race::course_id, (uint16_t)c.course);
        rdram.w8(race::new_best_mark, c.new_best);
        // Two different values, so the recorded viewport call shows which of the two was read.
        rdram.wf(0x800E16CCu, 1.375f);
        rdram.wf(0x800E16D0u, 1.625f);
        // Every flag the set-up should change starts out wrong: racer 0 is computer controlled and
        // the others are not, and all four are active ghosts with recording and playback on.
        for (uint32_t k = 0; k < 4; k++) {
            rdram.w8(racer_at(k), racer::is_computer_controlled, k == 0 ? 1 : 0);
            rdram.w8(racer_at(k), racer::is_active, 1);
            rdram.w8(racer_at(k), racer::is_ghost, 1);
            rdram.w8(racer_at(k), racer::input_record_mode, 1);
            rdram.w8(racer_at(k), racer::input_playback_source, 1);
        }
        rdram.w8(race::racer_count, 2);
        rdram.w32(race::flow_result_word, 0x3F);
        rdram.w8(fr::render_skip_frames, 1);
        rdram.w8(race::camera_address(0), race::race_camera::active, 0);
        record(1);
        points = 2;
        log.clear();
        viewports.clear();
        // Both counters start away from zero, so that the zeros expected at the end can only come
        // from the set-up.
        set_word(0, 9);
        set_word(1, 9);
        enter(rv::initRaceGhostReplayFlow);
        frame();
        EXPECT_EQ(state(), rv::updateRaceGhostReplayFlow);
        std::vector<std::string> want = {"initCallbackTaskScheduler 2",
                                         "resetRaceCameras",
                                         "resetAllViewports",
                                         "loadCompressedRomAsset 41",
                                         "resetSecondaryRng",
                                         "initRacePlayers",
                                         "initRaceHud",
                                         "initRaceCourseSceneTasks",
                                         "updateRelocatableHeap",
                                         "requestMusicSequenceBank 0",
                                         "createCallbackTask " +
                                             std::to_string(rv::updateRaceUiPrizePayoutContinuePrompt)};
        if (c.message)
            want.push_back("createCallbackTask " +
                           std::to_string(drimzel::menus::vram::updateRaceGhostUnavailableMessage));
        std::vector<std::string> got = log;
        // Camera mode calls are taken out before the comparison, so neither their number nor their
        // place is checked.
        std::erase_if(got, [](const std::string& s) { return s == "setRaceCameraMode"; });
        EXPECT_EQ(got, want);
        EXPECT_EQ(loaded, (std::pair<uint32_t, uint32_t>{0x598A70u, 0x59AAA0u}));
        EXPECT_EQ(viewports, (std::vector<ViewportCall>{{c.race_variant, 0, c.race_variant ? 1.625f : 1.375f}}));
        const GameAddr v = race::viewport_address(0);
        // The clip edges are 32 on the left and 208 at the bottom, written as offsets from 160 and
        // 120.
        EXPECT_EQ(rdram.s16(v, race::game_viewport::clip_left), 160 - 128);
        EXPECT_EQ(rdram.s16(v, race::game_viewport::clip_bottom), 120 + 88);
        for (int32_t s : {31, 33, 34, 35, 36, 37, 38, 39, 40}) EXPECT_EQ(slot(s), -1) << s;
        EXPECT_EQ(slot(32), kept32);
        EXPECT_EQ(slot(42), kept42);
        for (uint32_t k = 0; k < 4; k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(rdram.r8(racer_at(k), racer::is_computer_controlled), k == 0 ? 0 : 1);
            EXPECT_EQ(rdram.r8(racer_at(k), racer::is_active), k == 0 ? 1 : 0);
            EXPECT_EQ(rdram.r8(racer_at(k), racer::is_ghost), 0);
            EXPECT_EQ(rdram.r8(racer_at(k), racer::input_record_mode), 0);
            EXPECT_EQ(rdram.r8(racer_at(k), racer::input_playback_source), k == 0 ? 2 : 0);
        }
        EXPECT_EQ(rdram.r8(race::racer_count), 1);
        EXPECT_EQ(rdram.r16(race::lap_count), 1);
        EXPECT_EQ(rdram.s16(race::ramp_ride_counter), 100);
        EXPECT_EQ(rdram.r32(race::flow_result_word), 0u);
        EXPECT_EQ(rdram.r8(race::camera_address(0), race::race_camera::active), 1);
        EXPECT_EQ(rdram.r8(fr::render_skip_frames), 0);
        // The set-up leaves the picture fully black; the replay's second frame is the one that
        // clears it.
        EXPECT_EQ(fade(), 255);
        EXPECT_EQ(rdram.s32(slot_base(replay::recording_slot), replay::block::position), 0);
        EXPECT_EQ(word(0), 0);
        EXPECT_EQ(word(1), 0);
    }
}

// Fewer captured points than schedule marks: the replay ends at the first
// mark without one. With enough points the twelfth segment ends it.
TEST_F(GhostReplayTest, SegmentsFollowTheSchedule) {
    // With 3 points the marks 5, 15 and 25 are served and the request at 35 is refused, giving
    // four entries. With 20 points the twelfth request, at 115, ends the replay although 8 points
    // remain.
    struct Case {
        int points;
        std::vector<int32_t> loads; // counters of the load requests
    };
    const Case cases[] = {{3, {5, 15, 25, 35}}, {20, {5, 15, 25, 35, 45, 55, 65, 75, 85, 95, 105, 115}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " points");
        start_replay(c.points);
        int frames = 0;
        // The longer case needs 116 frames. The limit of 200 turns a replay that does not end into
        // a failure instead of a hang.
        while (state() == rv::updateRaceGhostReplayFlow && frames < 200) {
            const size_t before = load_counters.size();
            frame();
            frames++;
            if (frames <= 2) {
                EXPECT_EQ(fade(), frames == 1 ? 255 : 0);
            }
            // The request that ends the replay also adds an entry, but the state has moved on by
            // then, so only loads that start another segment are checked here.
            if (load_counters.size() > before && state() == rv::updateRaceGhostReplayFlow) {
                EXPECT_EQ(rdram.r8(racer_at(0), racer::input_playback_source), 2);
                EXPECT_EQ(rdram.r8(racer_at(0), racer::input_record_mode), 0);
                EXPECT_EQ(rdram.s16(race::viewport_address(0), race::game_viewport::dim_alpha), 0);
            }
        }
        EXPECT_EQ(state(), rv::fadeOutRaceGhostReplayFlow);
        EXPECT_EQ(load_counters, c.loads);
        // The counter is 0 during the first frame and goes up once per frame, so frame n works
        // with n - 1. The mark at 35 is therefore met in frame 36 and the one at 115 in frame 116.
        EXPECT_EQ(frames, c.loads.back() + 1);
        EXPECT_EQ(music, (Music{{"stop", 72}}));
        EXPECT_EQ(replay_frames(), frames);
    }
}

// Start on the first frame starts the fade at once; the replay goes on
// under it. From a clear picture the fade takes 37 frames.
TEST_F(GhostReplayTest, StartAndTheFade) {
    start_replay(5);
    press(0, sc::press_start);
    frame();
    release_pads();
    EXPECT_EQ(state(), rv::fadeOutRaceGhostReplayFlow);
    EXPECT_EQ(music, (Music{{"stop", 72}}));
    // The frame in which Start is pressed still counts as a replay frame.
    EXPECT_EQ(word(0), 1);
    frame(); // still black: the fade is over at once
    EXPECT_EQ(state(), rv::finalizeRaceExitFlow);
    EXPECT_EQ(replay_frames(), 2);

    start_replay(5);
    // The picture is black after the first frame and clear after the second, so three frames make
    // sure that the fade starts from 0.
    for (int n = 0; n < 3; n++) frame();
    ASSERT_EQ(fade(), 0);
    press(0, sc::press_start);
    frame();
    release_pads();
    ASSERT_EQ(state(), rv::fadeOutRaceGhostReplayFlow);
    // Switched on here so that the check at the end shows it being switched off by the time the
    // fade is over.
    rdram.w8(drimzel::controller::rumble_option, 1);
    // Cleared so that replay_frames() covers the fade alone; its 37 must match the length of the
    // fade.
    log.clear();
    EXPECT_EQ(frames_in_state(), 37);
    EXPECT_EQ(fade(), 255);
    EXPECT_EQ(replay_frames(), 37);
    EXPECT_EQ(rdram.r8(drimzel::controller::rumble_option), 0);
}

// While paused the counter stands still and the schedule waits; the replay
// frame still runs.
TEST_F(GhostReplayTest, PauseHoldsTheCounter) {
    start_replay(5);
    frame();
    frame();
    EXPECT_EQ(word(0), 2);
    rdram.w8(race::pause_flag, 1);
    for (int n = 0; n < 20; n++) frame();
    EXPECT_EQ(word(0), 2);
    EXPECT_TRUE(load_counters.empty());
    // The 2 frames before the pause plus the 20 paused ones.
    EXPECT_EQ(replay_frames(), 22);
    rdram.w8(race::pause_flag, 0);
    // The counter resumes from 2, so these frames work with 2, 3, 4 and 5, and the fourth meets
    // the first mark.
    for (int n = 0; n < 4; n++) frame();
    EXPECT_EQ(load_counters, std::vector<int32_t>{5});
}

// The exit frees nothing and asks nothing while a render task is in flight;
// once both are idle it frees slots 7..63, stops every motor once in port
// order and routes on.
TEST_F(GhostReplayTest, ExitWaitsForBothRenderTasks) {
    // Slots 7 and 63 are the ends of the freed range and 20 lies inside it. Slot 6 is just below
    // and must keep its handle.
    for (int32_t s : {6, 7, 20, 63})
        rdram.w16(drimzel::assets::slot_address(s), (uint16_t)call(allocRelocatableHeapBlock, 64));
    const int16_t kept6 = slot(6);
    rdram.w8(race::player_count, 1);
    rdram.w8(race::game_mode, race::mode_race);
    rdram.w8(race::camera_lock, 1);
    rdram.w8(fr::render_skip_frames, 1);
    rdram.w8(drimzel::controller::rumble_option, 1);
    rdram.w32(race::flow_result_word, 0x30);
    // One free task out of two means that one is still in flight.
    rdram.w8(fr::free_render_task_count, 1);
    enter(rv::finalizeRaceExitFlow);
    log.clear();
    rumble_ports.clear();
    for (int n = 0; n < 5; n++) {
        // Cleared before every frame, so the check below proves that the waiting state raises the
        // hold again each time and not just on entry.
        rdram.w8(fr::render_hold, 0);
        frame();
        EXPECT_EQ(rdram.r8(fr::render_hold), 1);
        EXPECT_EQ(state(), rv::finalizeRaceExitFlow);
    }
    EXPECT_NE(slot(7), -1);
    EXPECT_NE(slot(63), -1);
    EXPECT_TRUE(rumble_ports.empty());
    EXPECT_TRUE(music.empty());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(rdram.r32(race::flow_result_word), 0x30u);
    rdram.w8(fr::free_render_task_count, 2);
    frame();
    for (int32_t s = 7; s < 64; s++) EXPECT_EQ(slot(s), -1) << s;
    EXPECT_EQ(slot(6), kept6);
    EXPECT_EQ(rumble_ports, (std::vector<uint16_t>{0, 1, 2, 3}));
    EXPECT_EQ(music, (Music{{"stop", 0}}));
    EXPECT_EQ(log, (std::vector<std::string>{"updateRelocatableHeap", "releaseMenuAssetHandles", "stopSoundEffects"}));
    EXPECT_EQ(rdram.r32(race::flow_result_word), 0u);
    EXPECT_EQ(rdram.r8(fr::render_hold), 0);
    EXPECT_EQ(rdram.r8(fr::render_skip_frames), 0);
    EXPECT_EQ(rdram.r8(race::camera_lock), 0);
    EXPECT_EQ(rdram.r8(drimzel::controller::rumble_option), 0);
    EXPECT_EQ(state(), rv::openPassAwardCelebrationFlow);
}

// In these rows cursor 2 restarts the race scene whatever the players and mode. Otherwise two or
// more players get the continue prompt, a single player in challenge mode returns to the race type
// select, and a single player in the other modes goes to the pass award.
TEST_F(GhostReplayTest, ExitRoutes) {
    struct Case {
        uint8_t cursor, players, mode;
        GameAddr next;
    };
    const Case cases[] = {
        {2, 1, race::mode_race, rv::initRaceSceneFlow},
        {2, 3, race::mode_race, rv::initRaceSceneFlow},
        {2, 1, race::mode_challenge, rv::initRaceSceneFlow},
        {1, 2, race::mode_race, rv::openPostRaceControllerPakContinuePromptFlow},
        {0, 4, race::mode_race, rv::openPostRaceControllerPakContinuePromptFlow},
        {1, 1, race::mode_challenge, rv::openRaceTypeSelectFlow},
        {0, 1, race::mode_time_trial, rv::openPassAwardCelebrationFlow},
        {0, 1, race::mode_race, rv::openPassAwardCelebrationFlow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cursor " << (int)c.cursor << ", " << (int)c.players << " players, mode "
                                        << (int)c.mode);
        rdram.w8(race::pause_cursor, c.cursor);
        rdram.w8(race::player_count, c.players);
        rdram.w8(race::game_mode, c.mode);
        // With both render tasks idle the exit does not wait, so the route is taken within the
        // single frame run here.
        rdram.w8(fr::free_render_task_count, 2);
        enter(rv::finalizeRaceExitFlow);
        frame();
        EXPECT_EQ(state(), c.next);
    }
}

} // namespace
