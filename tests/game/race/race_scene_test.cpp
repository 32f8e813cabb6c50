// The race scene set-up and its openings, on the fixture's planted tables:
// the racers, the ghost and the recording for every player count, game mode,
// ghost state and the four last courses; the fade level frame by frame
// through both openings and the countdown wait; the order of one world step.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "race_scene_fixture.hpp"

namespace {

using namespace scenefix;

enum class Ghost { none, stored, valid };

// The menu's characters by racer: course c's candidates are c .. c + 3, so
// players 1 and 2 ride the second and fourth candidates.
std::array<uint8_t, 4> characters_for(int16_t c) {
    return {(uint8_t)((c + 1) % 6), (uint8_t)((c + 3) % 6), (uint8_t)((c + 4) % 6), (uint8_t)(c % 6)};
}
// The computer racers' characters by player count (candidates skipping the
// players' characters, each taken once).
std::vector<uint8_t> computers_for(int16_t c, uint8_t players) {
    auto m = [c](int k) { return (uint8_t)((c + k) % 6); };
    switch (players) {
    case 1:
        return {m(0), m(2), m(3)};
    case 2:
        return {m(0), m(2)};
    case 3:
        return {m(0)};
    default:
        return {};
    }
}

TEST_F(RaceSceneTest, SetUpMatrix) {
    for (int16_t course = 6; course <= 9; course++) {
        for (uint8_t players = 1; players <= 4; players++) {
            for (uint8_t mode = 0; mode <= 2; mode++) {
                for (Ghost ghost : {Ghost::none, Ghost::stored, Ghost::valid}) {
                    SCOPED_TRACE(testing::Message() << "course " << course << ", " << (int)players << " players, mode "
                                                    << (int)mode << ", ghost " << (int)ghost);
                    // A fresh scene every case.
                    SetUp();
                    log.clear();
                    scheduler_modes.clear();
                    rumble_ports.clear();
                    viewports.clear();
                    ghost_loads = 0;
                    choose(course, players, mode, characters_for(course));
                    const int32_t ghost_slot = replay::slot_for_course((uint32_t)course);
                    ASSERT_EQ(ghost_slot, course == 7 ? -1 : course == 6 ? 6 : course - 1);
                    if (ghost != Ghost::none) {
                        // Course 7 has no slot: every slot holds a ghost.
                        if (ghost_slot < 0)
                            for (uint32_t s = 0; s < 9; s++) store_ghost(s);
                        else store_ghost((uint32_t)ghost_slot);
                    }
                    ghost_valid = ghost == Ghost::valid ? 1 : ghost == Ghost::stored ? 0 : -1;
                    rdram.w8(race::pause_flag, 1);
                    rdram.w8(race::pause_cursor, 2);
                    rdram.w8(race::camera_lock, 1);
                    rdram.w8(race::result_class, 2);
                    rdram.w8(race::ending_credits_request, 1);
                    rdram.w8(fr::render_skip_frames, 1);
                    frame();

                    const bool race_mode = mode == 0;
                    const bool trial = mode == 2;
                    const bool ghost_races = trial && ghost == Ghost::valid && course != 7;
                    EXPECT_EQ(ghost_loads, trial && ghost != Ghost::none && course != 7 ? 1 : 0);
                    const std::vector<uint8_t> computers = computers_for(course, players);
                    for (uint32_t k = 0; k < 4; k++) {
                        SCOPED_TRACE(k);
                        const GameAddr r = racer_at(k);
                        const bool human = k < players;
                        const bool ghost_racer = k == 1 && ghost_races;
                        EXPECT_EQ(rdram.r8(r, racer::is_computer_controlled), human || ghost_racer ? 0 : 1);
                        EXPECT_EQ(rdram.r8(r, racer::is_active), k == 0 || race_mode || ghost_racer ? 1 : 0);
                        EXPECT_EQ(rdram.r8(r, racer::is_ghost), ghost_racer ? 1 : 0);
                        EXPECT_EQ(rdram.r8(r, racer::input_record_mode), k == 0 && trial ? 1 : 0);
                        EXPECT_EQ(rdram.r8(r, racer::input_playback_source), ghost_racer ? 1 : 0);
                        EXPECT_EQ(rdram.r8(r, racer::path_lane), k);
                        const uint8_t v = players == 1 ? (uint8_t)(0x30 + course) : 0;
                        EXPECT_EQ(rdram.r8(r, racer::computer_action_chance), v);
                        EXPECT_EQ(rdram.r8(r, racer::computer_item_chance), v);
                        std::array<uint8_t, 3> raced{rdram.r8(r, racer::character_index),
                                                     rdram.r8(r, racer::board_index),
                                                     rdram.r8(r, racer::board_texture_index)};
                        std::array<uint8_t, 3> expected;
                        if (ghost_racer) expected = {4, 9, 2};
                        else if (human) expected = {characters_for(course)[k], (uint8_t)(7 + k), (uint8_t)(3 + k)};
                        else {
                            const uint8_t ch = computers[k - players];
                            expected = {ch, (uint8_t)(9 + ch), (uint8_t)(20 + course)};
                        }
                        EXPECT_EQ(raced, expected);
                    }
                    EXPECT_EQ(rdram.r8(race::racer_count), race_mode ? 4 : ghost_races ? 2 : 1);
                    EXPECT_EQ(rdram.r16(race::lap_count), race_mode ? 3 : 1);
                    EXPECT_EQ(rdram.s16(race::ramp_ride_counter.address()), 100);
                    EXPECT_EQ(scheduler_modes, std::vector<int32_t>{race_mode ? 1 : 2});
                    for (auto b : {race::pause_flag, race::pause_cursor, race::camera_lock, race::result_class})
                        EXPECT_EQ(rdram.r8(b), 0);
                    EXPECT_EQ(rdram.r8(race::ending_credits_request), 0);
                    EXPECT_EQ(rdram.r32(race::flow_result_word), race::flow_countdown);
                    EXPECT_EQ(fade(), 255);
                    EXPECT_EQ(rdram.r8(drimzel::controller::rumble_option), 1);
                    EXPECT_EQ(rdram.r8(fr::render_skip_frames), 0);
                    EXPECT_EQ(rdram.r8(testkit::race::camera_at(0), testkit::race::camera::active), 1);

                    // Viewport 0 full screen, course 6 through its own variant.
                    const bool six = course == 6;
                    EXPECT_EQ(viewports,
                              (std::vector<ViewportCall>{
                                  {six, 0, six ? tables.full_screen_aspect_course6 : tables.full_screen_aspect}}));
                    EXPECT_EQ(testkit::race::read_clip(rdram, 0), (testkit::race::ClipRect{16, 16, 304, 224}));

                    const std::vector<std::string> order = {
                        "stopSoundEffects", "loadRaceCourseAssets", "loadRaceCharacterAssets",
                        "initRacePlayers",  "initRaceHud",          "initRaceCourseSceneTasks"};
                    EXPECT_EQ(log, order);
                    std::vector<uint16_t> ports;
                    for (uint16_t p = 0; p < players; p++) ports.push_back(p);
                    EXPECT_EQ(rumble_ports, ports);
                    if (race_mode) {
                        EXPECT_EQ(state(), rv::fadeOutPassAwardCelebrationFlow);
                        EXPECT_EQ(tasks(), std::vector<GameAddr>{rv::initCourseRecordBannerFadeOut});
                        EXPECT_EQ(word(0), 0);
                        EXPECT_EQ(word(1), 0);
                        EXPECT_EQ(word(2), 30);
                    } else {
                        EXPECT_EQ(state(), rv::startRaceGameplayFlow);
                        EXPECT_EQ(tasks(),
                                  (std::vector<GameAddr>{rv::initRaceCountdownPrompt, rv::initRaceStartOverlay}));
                    }

                    // The time trial's recording and its grid; a ghost only when it loads as valid.
                    EXPECT_EQ(slot(replay::recording_slot) >= 0, trial);
                    EXPECT_EQ(slot(drimzel::race::grid::snapshot_slot) >= 0, trial);
                    EXPECT_EQ(slot(replay::loaded_slot) >= 0, trial && ghost != Ghost::none && course != 7);
                    if (trial) {
                        const GameAddr b = slot_base(replay::recording_slot);
                        EXPECT_EQ(rdram.s32(b, replay::block::position), 0);
                        EXPECT_EQ(rdram.r8(b, replay::block::valid), 1);
                        EXPECT_EQ(rdram.r8(b, replay::block::course), course);
                        EXPECT_EQ(rdram.r8(b, replay::block::character), characters_for(course)[0]);
                        EXPECT_EQ(rdram.r8(b, replay::block::second_byte), 7);
                        EXPECT_EQ(rdram.r8(b, replay::block::third_byte), 3);
                        const std::vector<uint8_t> inputs = rdram.read_bytes(b + 0x0D, 3 * 4500);
                        EXPECT_TRUE(std::all_of(inputs.begin(), inputs.end(), [](uint8_t x) { return x == 0; }));
                        EXPECT_EQ(rdram.r16(tables.grid_entry((uint32_t)course, 0)), 0xFFFF); // pending
                    }
                    if (ghost_races) {
                        EXPECT_EQ(rdram.s32(slot_base(replay::loaded_slot), replay::block::position), 0);
                    }
                }
            }
        }
    }
}

// Courses 8 and 9 keep their ghosts in slots 7 and 8: a ghost in the slot of
// the course's own number is not theirs.
TEST_F(RaceSceneTest, GhostSlotsOfTheLastCourses) {
    struct Case {
        int16_t course;
        uint32_t stored_slot;
        bool loads;
    };
    for (const Case& c : {Case{8, 7, true}, Case{8, 8, false}, Case{9, 8, true}, Case{9, 7, false}, Case{6, 6, true},
                          Case{6, 5, false}}) {
        SCOPED_TRACE(testing::Message() << "course " << c.course << ", slot " << c.stored_slot);
        SetUp();
        ghost_loads = 0;
        choose(c.course, 1, 2, characters_for(c.course));
        store_ghost(c.stored_slot);
        ghost_valid = 1;
        frame();
        EXPECT_EQ(ghost_loads, c.loads ? 1 : 0);
        EXPECT_EQ(rdram.r8(race::racer_count), c.loads ? 2 : 1);
    }
}

// Game mode 0: 61 frames of the banner (the fade falls by 8 from 255 and
// stays at 0 for 30 frames, viewport 0 kept dark), 50 frames of the fly-by,
// 12 of the white-out by 22, then the countdown wait fading in from white by
// 16. Gameplay begins on the frame after the countdown's bit is seen clear.
TEST_F(RaceSceneTest, RaceOpeningFrameByFrame) {
    for (uint8_t players = 1; players <= 4; players++) {
        SCOPED_TRACE((int)players);
        SetUp();
        choose(7, players, 0, characters_for(7));
        rdram.w8(fr::menu_fade_white, 0); // as the flow before leaves it
        countdown_frames = 40;
        frame();
        viewports.clear();

        for (int k = 1; k <= 61; k++) {
            ASSERT_EQ(state(), rv::fadeOutPassAwardCelebrationFlow) << k;
            frame();
            EXPECT_EQ(fade(), std::max(255 - 8 * k, 0)) << k;
            EXPECT_EQ(rdram.s16(testkit::race::viewport_at(0), testkit::race::viewport::dim_alpha), 255) << k;
        }
        ASSERT_EQ(state(), rv::fadeInRaceGameplayViewports);
        EXPECT_EQ(rdram.r16(testkit::race::camera_at(0), testkit::race::camera::mode), 30);
        EXPECT_EQ(recomp::get(rdram, drimzel::sound::requested_music_bank), 5);

        for (int k = 1; k <= 50; k++) {
            frame();
            EXPECT_EQ(fade(), 0) << k;
            EXPECT_EQ(rdram.r8(fr::menu_fade_white), 0) << k;
        }
        for (int k = 1; k <= 11; k++) {
            frame();
            EXPECT_EQ(fade(), 22 * k) << k;
            EXPECT_EQ(rdram.r8(fr::menu_fade_white), 1) << k;
            EXPECT_EQ(state(), rv::fadeInRaceGameplayViewports) << k;
            EXPECT_TRUE(viewports.empty());
        }
        frame();
        EXPECT_EQ(fade(), 255);
        ASSERT_EQ(state(), rv::startRaceGameplayFlow);
        EXPECT_EQ(rdram.r16(testkit::race::camera_at(0), testkit::race::camera::mode), 1);
        EXPECT_EQ(rdram.r8(fr::render_skip_frames), players >= 2 ? 1 : 0);
        // Both prompts ran once in the switching frame's world step.
        const std::vector<GameAddr> t = tasks();
        EXPECT_EQ(std::count(t.begin(), t.end(), countdown_task), 1);
        EXPECT_EQ(std::count(t.begin(), t.end(), rv::initRaceStartOverlay), 1);

        // The countdown wait: from white, 16 a frame.
        for (int k = 1; k <= 16; k++) {
            frame();
            EXPECT_EQ(fade(), std::max(255 - 16 * k, 0)) << k;
            EXPECT_EQ(rdram.r8(fr::menu_fade_white), 1) << k;
        }
    }
}

// The race layouts by player count, each viewport with its own aspect and
// its camera made active; course 6 uses its variant and its aspects.
TEST_F(RaceSceneTest, RaceViewportsByPlayerCount) {
    struct Expect {
        uint32_t n;
        testkit::race::ClipRect clip;
        int16_t translate_x, translate_y;
    };
    const std::vector<std::vector<Expect>> layouts = {
        {{0, {16, 16, 304, 224}, 640, 480}},
        {{0, {16, 15, 304, 119}, 640, 268}, {1, {16, 121, 304, 225}, 640, 692}},
        {{0, {15, 15, 159, 119}, 348, 268}, {1, {15, 121, 159, 225}, 348, 692}, {2, {161, 15, 305, 119}, 932, 268}},
        {{0, {15, 15, 159, 119}, 348, 268},
         {1, {15, 121, 159, 225}, 348, 692},
         {2, {161, 15, 305, 119}, 932, 268},
         {3, {161, 121, 305, 225}, 932, 692}},
    };
    for (int16_t course : {6, 8}) {
        for (uint8_t players = 1; players <= 4; players++) {
            SCOPED_TRACE(testing::Message() << "course " << course << ", " << (int)players << " players");
            SetUp();
            choose(course, players, 0, characters_for(course));
            frame();
            viewports.clear();
            set_word(2, 1); // the banner's last frame
            rdram.w16(fr::menu_fade_alpha, 0);
            EXPECT_EQ(frames_in_state(), 1);
            set_word(1, 50);
            EXPECT_EQ(frames_in_state(), 12);
            std::vector<ViewportCall> expected;
            for (uint32_t n = 0; n < players; n++) {
                const uint32_t i = players * (players - 1) / 2 + n;
                expected.push_back(
                    {course == 6, n, course == 6 ? tables.layout_aspects_course6[i] : tables.layout_aspects[i]});
            }
            EXPECT_EQ(viewports, expected);
            for (const Expect& e : layouts[players - 1]) {
                SCOPED_TRACE(e.n);
                EXPECT_EQ(testkit::race::read_clip(rdram, e.n), e.clip);
                const GameAddr vp = testkit::race::viewport_at(e.n);
                EXPECT_EQ(rdram.s16(vp, testkit::race::viewport::vp_translate[0]), e.translate_x);
                EXPECT_EQ(rdram.s16(vp, testkit::race::viewport::vp_translate[1]), e.translate_y);
            }
            for (uint32_t n = 0; n < 4; n++)
                EXPECT_EQ(rdram.r8(testkit::race::camera_at(n), testkit::race::camera::active), n < players ? 1 : 0)
                    << n;
        }
    }
}

// Modes 1 and 2 fade in from black at once; the switch comes in the frame
// that sees the countdown's bit clear, and gameplay runs from the next.
TEST_F(RaceSceneTest, SinglePlayerOpeningAndTheCountdownWait) {
    choose(3, 1, 1, characters_for(3));
    countdown_frames = 20;
    frame();
    ASSERT_EQ(state(), rv::startRaceGameplayFlow);
    press(0, sc::press_start); // no pause during the countdown
    for (int k = 1; k < 20; k++) {
        frame();
        EXPECT_EQ(fade(), std::max(255 - 16 * k, 0)) << k;
        EXPECT_EQ(state(), rv::startRaceGameplayFlow) << k;
        EXPECT_NE(rdram.r32(race::flow_result_word) & race::flow_countdown, 0u) << k;
    }
    rdram.w8(fr::menu_fade_white, 1);
    frame(); // the countdown ends during this frame's world step
    EXPECT_EQ(rdram.r32(race::flow_result_word) & race::flow_countdown, 0u);
    EXPECT_EQ(state(), rv::updateRaceGameplayFlow);
    EXPECT_EQ(rdram.r8(fr::menu_fade_white), 0);
    EXPECT_EQ(recomp::get(rdram, drimzel::sound::music_command), drimzel::sound::music_start);
    EXPECT_EQ(rdram.r8(race::pause_flag), 0);
    EXPECT_TRUE(sounds.empty());
}

// One world step: the racers, the tasks of priority 99 and up, the racers'
// post-update, the rest of the tasks, the cameras; the HUD after them in the
// step with course effects.
TEST_F(RaceSceneTest, WorldStepOrder) {
    for (uint16_t p : {50, 100, 99, 98, 120}) call(createCallbackTask, logging_task, 0, p);
    log.clear();
    call(updateRaceFlowFrame);
    const std::vector<std::string> step = {"updateRacePlayers",           "task 120", "task 100", "task 99",
                                           "updateRacePlayersPostUpdate", "task 98",  "task 50",  "updateRaceCameras"};
    EXPECT_EQ(log, step);
    log.clear();
    call(updateRaceFlowFrameWithCourseEffects);
    std::vector<std::string> with_hud = step;
    with_hud.push_back("updateRaceHud");
    EXPECT_EQ(log, with_hud);
}

} // namespace
