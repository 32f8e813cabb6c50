// The trick landing score over planted point tables, with the real score
// service and logging fakes of the two popups and the sound effect; and the
// ramp ride's start test on planted racers and course data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "racer_fixture.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
using Calls = std::vector<std::string>;
namespace flag = state_flag;
namespace race = drimzel::race;
namespace ts = trick_score;

// Point tables: class c is worth 100 + c, grab-only g 10 × g, grab with a
// trick 1000 + g.
int32_t class_points(int c) { return 100 + c; }
// The tables' values do not overlap: 0 to 90 here, 100 to 115 for classes and 1000 to 1009 for a
// grab with a trick. A wrong total therefore tells which table was read.
int32_t grab_only(int g) { return 10 * g; }
int32_t grab_trick(int g) { return 1000 + g; }

// The fakes write to one shared list in the order they are called, so comparing it checks the
// order and the arguments together. The tests use racer 1, which is why the score popup's second
// argument is 1.
class ScoreTest : public racerfix::RacerTest {
protected:
    GameAddr racer = racer_address(1);
    Calls calls;

    void SetUp() override {
        RacerTest::SetUp();
        // Entries are 16 bits wide, hence the step of 2 bytes: 16 classes, and below them ten
        // grabs in two tables.
        for (int i = 0; i < 16; i++) rdram.w16(ts::class_points + 2 * i, (uint16_t)class_points(i));
        for (int i = 0; i < 10; i++) {
            rdram.w16(ts::grab_only_points + 2 * i, (uint16_t)grab_only(i));
            rdram.w16(ts::grab_trick_points + 2 * i, (uint16_t)grab_trick(i));
        }
        rdram.w16(racer, rp::racer_index, 1);
        rdram.w8(racer, rp::is_active, 1);
        testkit::fake(spawnRaceUiScorePopup, [this](uint8_t* rd, recomp_context* c) {
            auto [value, index] = recomp::args<int32_t, int32_t>(rd, c);
            calls.push_back("popup " + std::to_string(value) + " " + std::to_string(index));
        });
        testkit::fake(spawnRaceUiTrickScorePopup, [this](uint8_t* rd, recomp_context* c) {
            auto [tally, bonus] = recomp::args<int32_t, int32_t>(rd, c);
            calls.push_back("tally " + std::to_string(tally) + " " + std::to_string(bonus));
        });
        testkit::fake(enqueueSoundEffect, [this](uint8_t* rd, recomp_context* c) {
            auto [sound, priority] = recomp::args<int32_t, int32_t>(rd, c);
            calls.push_back("sound " + std::to_string(sound) + " " + std::to_string(priority));
            // The game code gets 0 back as the sound call's return value. The popup fakes leave no
            // return value.
            recomp::ret(c, 0);
        });
    }

    // Camera 1 goes with racer 1. It decides whether race points get a popup and a sound, not
    // whether they are added.
    void shown(bool on) { rdram.w8(race::camera_address(1), race::race_camera::active, on ? 2 : 0); }
    // Mode 0 outside the title demo gives race points, and mode 1 with race type 2 is the trick
    // attack, which tallies even when the demo flag is set.
    void settings(uint8_t game_mode, uint8_t race_type, uint8_t demo) {
        rdram.w8(race::game_mode.address(), game_mode);
        rdram.w8(race::race_type.address(), race_type);
        rdram.w8(race::title_demo_race_flag.address(), demo);
    }
    // The log is emptied just before the call, so it holds this landing only. The racer's scores
    // and mask are left alone, which lets a test land several times in a row and see them build
    // up.
    void land(int16_t c, int16_t g, int16_t h) {
        rdram.w16(racer, rp::trick_class, (uint16_t)c);
        rdram.w16(racer, rp::grab_score, (uint16_t)g);
        rdram.w16(racer, rp::grab_hold_frames, (uint16_t)h);
        calls.clear();
        call(updateRacePlayerVoiceSounds, racer);
        expect_stack_balanced();
    }
};

TEST_F(ScoreTest, PointsTallyMaskAndSounds) {
    struct Case {
        const char* name;
        // The trick class, the grab and the frames it was held. Hold frames add one point each,
        // but only with a grab: grab 3 held for 9 frames is 30 + 9 = 39, while 50 frames with grab
        // 0 give nothing.
        int16_t c, g, h;
        uint8_t game_mode, race_type, demo;
        bool shown;
        // Expected.
        int32_t score;
        // A landed class sets its own bit, so class 3 gives 1 << 3 = 0x8. Classes past 9 share bit
        // 9, so class 12 gives 0x200. A grab alone sets no bit, and the bit is set even where the
        // mode gives no points.
        uint16_t mask;
        // The first is set by a class of 9 or more, or by a trick landed with a grab. A grab alone
        // leaves it at 0 even at 300 points. The count goes up only in the trick attack.
        int8_t big, count;
        // A grab alone is worth 1, class 3 is worth 10 and class 10 is worth 40. With a trick, an
        // odd grab adds 5 and an even one 10, so class 14 with grab 2 makes 50.
        int16_t trick_points;
        Calls calls;
    };
    // The race sounds change at 100, 120, 200 and 300 points, and the rows stand on both sides of
    // each limit. The numbers do not rise with the score: 200 to 299 plays 81, and 300 or more
    // plays 80.
    const Case cases[] = {
        {"nothing scores nothing", 0, 0, 0, 0, 0, 0, true, 0, 0, 0, 0, 0, {}},
        {"hold frames without a grab count for nothing", 0, 0, 50, 0, 0, 0, true, 0, 0, 0, 0, 0, {}},
        {"grab alone", 0, 3, 9, 0, 0, 0, true, 39, 0, 0, 0, 0, {"popup 39 1", "sound 77 90"}},
        {"99 points", 0, 1, 89, 0, 0, 0, true, 99, 0, 0, 0, 0, {"popup 99 1", "sound 77 90"}},
        {"100 points", 0, 1, 90, 0, 0, 0, true, 100, 0, 0, 0, 0, {"popup 100 1", "sound 78 90"}},
        {"119 points", 0, 1, 109, 0, 0, 0, true, 119, 0, 0, 0, 0, {"popup 119 1", "sound 78 90"}},
        {"120 points", 0, 1, 110, 0, 0, 0, true, 120, 0, 0, 0, 0, {"popup 120 1", "sound 79 90"}},
        {"199 points", 0, 1, 189, 0, 0, 0, true, 199, 0, 0, 0, 0, {"popup 199 1", "sound 79 90"}},
        {"200 points", 0, 1, 190, 0, 0, 0, true, 200, 0, 0, 0, 0, {"popup 200 1", "sound 81 90"}},
        {"299 points", 0, 1, 289, 0, 0, 0, true, 299, 0, 0, 0, 0, {"popup 299 1", "sound 81 90"}},
        {"300 points", 0, 1, 290, 0, 0, 0, true, 300, 0, 0, 0, 0, {"popup 300 1", "sound 80 90"}},
        {"class 3 alone", 3, 0, 0, 0, 0, 0, true, 103, 0x8, 0, 0, 0, {"popup 103 1", "sound 78 90"}},
        {"class 3 + grab", 3, 2, 4, 0, 0, 0, true, 103 + 1002 + 4, 0x8, 1, 0, 0, {"popup 1109 1", "sound 80 90"}},
        {"class 9 is big", 9, 0, 0, 0, 0, 0, true, 109, 0x200, 1, 0, 0, {"popup 109 1", "sound 78 90"}},
        {"class 12 sets bit 9", 12, 0, 0, 0, 0, 0, true, 112, 0x200, 1, 0, 0, {"popup 112 1", "sound 78 90"}},
        {"no viewport: silent points", 3, 0, 0, 0, 0, 0, false, 103, 0x8, 0, 0, 0, {}},
        {"title demo: no points", 3, 0, 0, 0, 0, 1, true, 0, 0x8, 0, 0, 0, {}},
        {"game mode 2: no points", 3, 0, 0, 2, 2, 0, true, 0, 0x8, 0, 0, 0, {}},
        {"game mode 1, race type 0: no points, no tally", 3, 0, 0, 1, 0, 0, true, 0, 0x8, 0, 0, 0, {}},
        {"mode 0, type 2", 3, 0, 0, 0, 2, 0, true, 103, 0x8, 0, 0, 0, {"popup 103 1", "sound 78 90"}},
        // The trick attack (TA): tallies and their sounds at each boundary.
        {"trick attack: grab alone tallies 1", 0, 1, 0, 1, 2, 0, true, 0, 0, 0, 1, 1, {"tally 1 0", "sound 77 90"}},
        {"trick attack: class 3 tallies 10", 3, 0, 0, 1, 2, 0, true, 0, 0x8, 0, 1, 10, {"tally 10 0", "sound 78 90"}},
        {"trick attack: + odd grab 15", 3, 1, 0, 1, 2, 0, true, 0, 0x8, 1, 1, 15, {"tally 15 0", "sound 79 90"}},
        {"trick attack: + even grab 20", 3, 8, 0, 1, 2, 0, true, 0, 0x8, 1, 1, 20, {"tally 20 0", "sound 81 90"}},
        {"TA class 10", 10, 0, 0, 1, 2, 0, true, 0, 0x200, 1, 1, 40, {"tally 40 0", "sound 80 90"}},
        {"TA class 14 + grab", 14, 2, 0, 1, 2, 1, true, 0, 0x200, 1, 1, 50, {"tally 50 0", "sound 80 90"}},
        {"TA, no viewport", 3, 0, 0, 1, 2, 0, false, 0, 0x8, 0, 1, 10, {"tally 10 0", "sound 78 90"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.game_mode, c.race_type, c.demo);
        shown(c.shown);
        rdram.w32(racer, rp::score, 0);
        // Starting from 5 and not 0 tells adding from overwriting: a landing of 103 must leave 108
        // here and 103 in score.
        rdram.w32(racer, rp::total_score, 5);
        // The fields from here on build up from landing to landing, so they are cleared to keep
        // the cases independent.
        rdram.w16(racer, rp::trick_class_mask, 0);
        rdram.w8(racer, rp::big_trick_landed, 0);
        rdram.w8(racer, rp::trick_attack_count, 0);
        rdram.w16(racer, rp::trick_attack_points, 0);
        land(c.c, c.g, c.h);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(rdram.s32(racer, rp::score), c.score);
        EXPECT_EQ(rdram.s32(racer, rp::total_score), 5 + c.score);
        EXPECT_EQ(rdram.r16(racer, rp::trick_class_mask), c.mask);
        EXPECT_EQ((int8_t)rdram.r8(racer, rp::big_trick_landed), c.big);
        EXPECT_EQ((int8_t)rdram.r8(racer, rp::trick_attack_count), c.count);
        EXPECT_EQ(rdram.s16(racer, rp::trick_attack_points), c.trick_points);
    }
}

TEST_F(ScoreTest, TrickAttackCapsAndTheBonusPaidOnce) {
    settings(1, 2, 0);
    shown(true);
    // Classes 2..9 landed: class 1 completes them.
    rdram.w16(racer, rp::trick_class_mask, 0x3FC);
    rdram.w16(racer, rp::trick_attack_points, 100);
    rdram.w8(racer, rp::trick_attack_count, 98);
    // Class 1 adds bit 1, and 0x3FC becomes 0x3FE, the value that pays the bonus. Bit 0 is then
    // set as the mark that it was paid, which gives the 0x3FF below.
    land(1, 0, 0);
    // The bonus is passed as a flag of 1 and is not part of the tally of 10. It also changes the
    // sound: a plain 10 plays 78, as the next landing shows.
    EXPECT_EQ(calls, (Calls{"tally 10 1", "sound 81 90"}));
    EXPECT_EQ(rdram.r16(racer, rp::trick_class_mask), 0x3FF);
    // 100 + 10 + 300 = 410, which the second landing raises by a plain 10 to 420.
    EXPECT_EQ(rdram.s16(racer, rp::trick_attack_points), 100 + 10 + 300);
    EXPECT_EQ((int8_t)rdram.r8(racer, rp::trick_attack_count), 99);
    // Never again: the mask stays 0x3FF; the count stays at 99.
    land(1, 0, 0);
    EXPECT_EQ(calls, (Calls{"tally 10 0", "sound 78 90"}));
    EXPECT_EQ(rdram.r16(racer, rp::trick_class_mask), 0x3FF);
    EXPECT_EQ(rdram.s16(racer, rp::trick_attack_points), 420);
    EXPECT_EQ((int8_t)rdram.r8(racer, rp::trick_attack_count), 99);
    // The points stop at 9999, the bonus included.
    rdram.w16(racer, rp::trick_class_mask, 0x3FC);
    // 9800 + 10 + 300 would be 10110, so the limit has to be applied after the bonus is added.
    rdram.w16(racer, rp::trick_attack_points, 9800);
    land(1, 0, 0);
    EXPECT_EQ(rdram.s16(racer, rp::trick_attack_points), 9999);
    // The test is of the mask alone: a grab-only landing with the mask at
    // 0x3FE pays the bonus too.
    rdram.w16(racer, rp::trick_class_mask, 0x3FE);
    // The grab adds no class bit, so the planted mask reaches the test unchanged.
    land(0, 1, 0);
    EXPECT_EQ(calls, (Calls{"tally 1 1", "sound 81 90"}));
}

// The race score stops at 99999 through the score service.
TEST_F(ScoreTest, RaceScoreThroughTheService) {
    settings(0, 0, 0);
    shown(false);
    rdram.w32(racer, rp::score, 99990);
    // Class 5 is worth 105, and 99990 + 105 = 100095 is cut to 99999.
    land(5, 0, 0);
    EXPECT_EQ(rdram.s32(racer, rp::score), 99999);
    // An inactive racer's score stays.
    rdram.w8(racer, rp::is_active, 0);
    rdram.w32(racer, rp::score, 10);
    land(5, 0, 0);
    // An active racer would have 10 + 105 = 115 here.
    EXPECT_EQ(rdram.s32(racer, rp::score), 10);
}

// ---- The ramp ride's start test ----

class RideStartTest : public racerfix::RacerTest {
protected:
    // One target coordinate is positive and one negative, so the distance test is tried with both
    // signs.
    static constexpr int32_t tx = 0x12340000, tz = -0x5670000;

    void SetUp() override {
        RacerTest::SetUp();
        namespace courses = drimzel::courses;
        // The target is read from the current course's info, so this number and the one passed for
        // the address below must be the same.
        rdram.w16(race::course_id.address(), 3);
        const GameAddr info = courses::course_race_info_address(3);
        rdram.w32(info, courses::race_course_info::fixed_target_x, (uint32_t)tx);
        rdram.w32(info, courses::race_course_info::fixed_target_z, (uint32_t)tz);
        rdram.w16(race::ramp_ride_counter.address(), 100);
        // All racers start out active and exactly on the target, so a refusal in the later tests
        // cannot come from the distance.
        for (uint32_t i = 0; i < racer_count; i++) {
            const GameAddr r = racer_address(i);
            rdram.w16(r, rp::racer_index, (uint16_t)i);
            rdram.w8(r, rp::is_active, 1);
            rdram.w32(r, rp::position[0], (uint32_t)tx);
            rdram.w32(r, rp::position[2], (uint32_t)tz);
        }
    }
    // The function takes a racer's index here, not its address as the calls in the tests above do.
    int32_t start(int16_t index) {
        const int32_t r = call(tryStartRacePlayerCourseObjectMode, index);
        expect_stack_balanced();
        return r;
    }
};

TEST_F(RideStartTest, WhoMayStart) {
    struct Case {
        const char* name;
        int32_t dx, dz;
        uint32_t flags;
        int other;           // another racer holding bit 0x20, -1 none
        bool other_inactive; // that racer is not in the race
        int32_t result;
    };
    // The limit is inclusive and applies to each axis on its own: 24.0 on both passes, though that
    // is about 33.9 away in a straight line. The value reach + 1 is the smallest step outside.
    constexpr int32_t reach = ride_start::reach;
    const Case cases[] = {
        {"on the point", 0, 0, 0, -1, false, 1},
        {"24.0 on x", reach, 0, 0, -1, false, 1},
        {"-24.0 on x", -reach, 0, 0, -1, false, 1},
        {"24.0 on both", reach, -reach, 0, -1, false, 1},
        {"past 24.0 on x", reach + 1, 0, 0, -1, false, 0},
        {"past -24.0 on z", 0, -reach - 1, 0, -1, false, 0},
        {"finished", 0, 0, flag::finished, -1, false, 0},
        {"its own take-off bit does not count", 0, 0, flag::ramp_takeoff, 2, false, 1},
        {"another racer's take-off", 0, 0, 0, 3, false, 0},
        {"an inactive racer's bit does not count", 0, 0, 0, 3, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful start leaves the take-off bit set, so without this clearing one case would
        // block the next.
        for (uint32_t i = 0; i < racer_count; i++) {
            rdram.w32(racer_address(i), rp::state_flags, 0);
            rdram.w8(racer_address(i), rp::is_active, 1);
            rdram.w16(racer_address(i), rp::progress_bonus, 0);
        }
        rdram.w16(race::ramp_ride_counter.address(), 100);
        const GameAddr r = racer_address(2);
        rdram.w32(r, rp::position[0], (uint32_t)(tx + c.dx));
        rdram.w32(r, rp::position[2], (uint32_t)(tz + c.dz));
        // The stance bit is planted to show that a start adds its flags to those already there and
        // does not replace them.
        rdram.w32(r, rp::state_flags, c.flags | flag::switch_stance);
        if (c.other >= 0) {
            const GameAddr o = racer_address((uint32_t)c.other);
            // In one case the other racer is racer 2 itself, so the bit is added to the flags
            // written just above and must not overwrite them.
            rdram.w32(o, rp::state_flags, rdram.r32(o, rp::state_flags) | flag::ramp_takeoff);
            rdram.w8(o, rp::is_active, c.other_inactive ? 0 : 1);
        }
        EXPECT_EQ(start(2), c.result);
        // A refused start must leave the flags as they were, the finished bit included.
        const uint32_t expected_flags = c.flags | flag::switch_stance | (c.result != 0 ? ride_start::start_flags : 0);
        EXPECT_EQ(rdram.r32(r, rp::state_flags), expected_flags);
        // The racer gets the counter's value from before it is lowered: 100 goes to the racer and
        // 99 stays behind. A refusal uses up no number.
        EXPECT_EQ(rdram.s16(r, rp::progress_bonus), c.result != 0 ? 100 : 0);
        EXPECT_EQ(rdram.s16(race::ramp_ride_counter.address()), c.result != 0 ? 99 : 100);
    }
}

// A started racer holds bit 0x20 until its take-off ends: the others wait.
TEST_F(RideStartTest, OneTakeOffAtATime) {
    ASSERT_EQ(start(0), 1);
    EXPECT_EQ(start(1), 0);
    EXPECT_EQ(rdram.r32(racer_address(1), rp::state_flags), 0u);
    const GameAddr first = racer_address(0);
    // Only the take-off bit is removed. Whatever else racer 0's start set stays, and racer 1 may
    // still go, so that bit alone makes the others wait.
    rdram.w32(first, rp::state_flags, rdram.r32(first, rp::state_flags) & ~flag::ramp_takeoff);
    EXPECT_EQ(start(1), 1);
}

TEST_F(RideStartTest, RideOrdersCountDownFrom100ToZero) {
    std::vector<int16_t> orders;
    for (int n = 0; n < 103; n++) {
        // Racer 0 is used again for each ride, and clearing its flags makes each start a fresh
        // one.
        rdram.w32(racer_address(0), rp::state_flags, 0);
        ASSERT_EQ(start(0), 1);
        orders.push_back(rdram.s16(racer_address(0), rp::progress_bonus));
    }
    for (int n = 0; n < 100; n++) EXPECT_EQ(orders[(size_t)n], 100 - n) << n;
    // The first hundred starts hand out 100 down to 1. Later ones still succeed but get 0, and the
    // counter stops there without going negative.
    EXPECT_EQ(orders[100], 0);
    EXPECT_EQ(orders[102], 0);
    EXPECT_EQ(rdram.s16(race::ramp_ride_counter.address()), 0);
}

} // namespace
