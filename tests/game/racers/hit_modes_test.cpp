// The knock-down modes: each mode's entry frame from a racer with every
// state bit set, the rank cut, the mashed countdowns of a player and of a
// computer, the chains frame by frame with a scripted contact bit, the heavy
// knockdown's scale, the crash slide on terrain 3, the turns; then the real
// racers' frame and hit resolver around the handlers: a new hit replacing a
// running mode only when its bits allow, the heavy knockdown's grace.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "game/courses/race_course_info.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "reaction_fixture.hpp"

namespace {

using namespace reactfix;
namespace rf = reaction_flag;
using input_bits = std::pair<uint32_t, uint32_t>; // held, previous

constexpr uint32_t all_bits = 0xFFFFFFFFu;
constexpr uint32_t button_a = 0x8000, button_b = 0x4000;

// The tasks created, "entry(category,priority):user".
std::string task(uint32_t entry, uint32_t category, uint32_t priority) {
    return std::to_string(entry) + "(" + std::to_string(category) + "," + std::to_string(priority) + "):0";
}

class HitModeTest : public ReactionTest {
protected:
    void SetUp() override {
        ReactionTest::SetUp();
        rdram.w32(racer, rp::gravity, 0x3000);
        rdram.w32(racer, rp::trick_gravity, 0x4000);
    }
    void set_input(uint32_t held, uint32_t previous) {
        rdram.w32(racer, rp::held_input, held);
        rdram.w32(racer, rp::previous_input, previous);
    }
    void plant_random(uint32_t index, uint8_t value) { rdram.w8(drimzel::rng::table + index, value); }

    // The mode after each frame while ground(frame) gives the contact
    // (frames from 1), until mode 0 or 1 or `limit` frames.
    std::vector<int16_t> chain(int16_t first, const std::function<bool(int)>& ground, int limit = 400,
                               const std::function<void(int)>& after = nullptr) {
        enter(first);
        std::vector<int16_t> modes;
        for (int f = 1; f <= limit; f++) {
            step(ground(f));
            modes.push_back(mode());
            if (after) after(f);
            if (mode() == mode::grounded || mode() == mode::jump) break;
        }
        return modes;
    }
};

// A chain's modes as runs: {mode, frames}.
std::vector<int16_t> runs(std::initializer_list<std::pair<int16_t, int>> segments) {
    std::vector<int16_t> out;
    for (auto [m, n] : segments) out.insert(out.end(), (size_t)n, m);
    return out;
}

// ---- Entry frames ----

struct EntryRow {
    int16_t mode;
    uint32_t flags;    // after the frame
    int32_t clip;      // the first clip started
    int32_t timer;     // 777 untouched
    int32_t clearance; // 0x12345 untouched
    int32_t vy, vx;
    int16_t rumble_frames;
    uint8_t rumble_pattern;
    std::vector<std::string> tasks;
};

// Every bit set: bit 0x1 (no contact) puts each mode on its flight branch.
// Velocity (0x30000, 0x10000, -0x30000), knock-back (0x50000, -0x50000),
// rank 0, a rumble of (0x55, 9) before.
TEST_F(HitModeTest, EntryFramesFromEveryBitSet) {
    namespace E = reaction_entry;
    // The item steal, the spin-out stun and the slide start the single trail.
    const std::string trail = task(drimzel::items::vram::initRaceUiSingleTrailEffect, 0, 60);
    const EntryRow rows[] = {
        {3, 0xFE0C3FFB, 7, 777, 0x12345, 0x9000, 0x4E000, 3, 0, {}},
        {4, 0xFE0D3FFF, 14, 777, 0, 0x16000, 0x4AAAB, 3, 0, {}},
        {5, 0xFF0D3FFB, 15, 90, 0, 0x6000, 0x30000, 1, 0, {trail}},
        {8, 0xFE0CBFFB, 17, 777, 0x40000, 0x6000, 0x30000, 0x55, 9, {}},
        {10, 0xFF0C7FFB, 18, 29, 0, 0x6000, 0x30000, 4, 2, {}},
        {11, 0xFE0E3FFB, 19, 777, 0, 0xC000, 0x2D000, 3, 0, {}},
        {12, 0xFF0E3FFB, 20, 30, 0, 0x6000, 0x30000, 1, 0, {}},
        {14, 0xFF0C7FFB, 18, 14, 0, 0x6000, 0x30000, 4, 2, {}},
        {40, 0xFF0C7FFB, 18, 30 + (196 >> 4) - 1, 0, 0x6000, 0x30000, 4, 2, {}},
        {23, 0xFE1C3FFB, 14, 89, 0, -0xA000, 0x30000, 4, 0, {task(E::initRaceUiItemStealTrailEffect, 0, 100), trail}},
        {24, 0xFF2C3FFB, 1, 89, 0, 0, 0x30000, 6, 0, {}},
        {25, 0xFE4C1FFB, 1, 239, 0x12345, 0xC000, 0x30000, 4, 0, {task(E::initRaceUiHeavyKnockdownTrailEffect, 0, 60)}},
        {26, 0xFE0C7FFF, 18, 19, 0, 0x79000, 0x30000, 2, 3, {task(E::initRacePlayerRecoverySparkle, 5, 2)}},
        {27, 0xFE8E3FFF, 19, 777, 0, 0x79000, 0x2F400, 4, 0, {trail}},
    };
    for (const EntryRow& r : rows) {
        SCOPED_TRACE(r.mode);
        call(initCallbackTaskScheduler, 1);
        racerfix::plant_random_table(rdram);
        rdram.w16(drimzel::rng::main_counter, 0);
        rdram.w32(racer, rp::state_flags, all_bits);
        testkit::race::write_array(rdram, racer, rp::velocity, {0x30000, 0x10000, -0x30000});
        testkit::race::write_array(rdram, racer, rp::position, {0, 0, 0});
        rdram.w32(racer, rp::hit_velocity_x, 0x50000);
        rdram.w32(racer, rp::hit_velocity_z, (uint32_t)-0x50000);
        rdram.w16(racer, rp::hit_angle, 0);
        rdram.w16(racer, rp::yaw, 0);
        rdram.w32(racer, rp::mode_timer, 777);
        rdram.w32(racer, rp::target_clearance, 0x12345);
        rdram.w16(racer, rp::rumble_frames, 0x55);
        rdram.w8(racer, rp::rumble_kind, 9);
        rdram.w16(racer, rp::motion_clip_index, 0);
        clips.clear();
        enter(r.mode);
        step(false);
        EXPECT_EQ(flags(), r.flags) << std::hex << flags();
        ASSERT_FALSE(clips.empty());
        EXPECT_EQ(clips.front(), r.clip);
        EXPECT_EQ(timer(), r.timer);
        EXPECT_EQ(rdram.s32(racer, rp::target_clearance), r.clearance);
        EXPECT_EQ(v(1), r.vy);
        EXPECT_EQ(v(0), r.vx);
        EXPECT_EQ(rdram.s16(racer, rp::rumble_frames), r.rumble_frames);
        EXPECT_EQ(rdram.r8(racer, rp::rumble_kind), r.rumble_pattern);
        EXPECT_EQ(rdram.s16(racer, rp::mode_step), 1);
        EXPECT_EQ(mode(), r.mode); // no clip ended: every mode runs on
        EXPECT_EQ(tasks(), r.tasks);
    }
    // Mode 5's long stun: bit 0x800000 was set before its entry.
    enter(5);
    rdram.w32(racer, rp::state_flags, all_bits);
    step(false);
    EXPECT_EQ(timer(), 90);
    EXPECT_EQ(count("icons 0"), 1u);
}

// The leader keeps T; T - T * rank / 8 behind, each shown after the entry
// frame's countdown of 1.
TEST_F(HitModeTest, RankCut) {
    struct Case {
        int16_t mode;
        int32_t cut[4];
    };
    const Case cases[] = {{5, {30, 27, 23, 19}}, {23, {90, 79, 68, 57}}, {25, {240, 210, 180, 150}}};
    for (const Case& c : cases) {
        for (uint8_t rank = 0; rank < 4; rank++) {
            SCOPED_TRACE(std::to_string(c.mode) + " rank " + std::to_string(rank));
            rdram.w8(racer, rp::rank, rank);
            rdram.w32(racer, rp::state_flags, 0);
            enter(c.mode);
            step(true);
            EXPECT_EQ(timer(), c.cut[rank] - 1);
        }
    }
}

// 1 + the frame's bonus: a player's new presses (a stick direction, A or B:
// up to 3 a frame), a computer's random draws with the low two bits clear.
TEST_F(HitModeTest, MashedCountdowns) {
    const std::vector<input_bits> script = {
        {0, 0},                                   // 1
        {button_a, 0},                            // 2
        {button_a | input::stick_up, 0},          // 3
        {button_a, button_a},                     // 1: held, not new
        {button_b | input::stick_left, button_a}, // 3
    };
    enter(23);
    std::vector<int32_t> player;
    for (auto [held, previous] : script) {
        set_input(held, previous);
        step(true);
        player.push_back(timer());
    }
    EXPECT_EQ(player, (std::vector<int32_t>{89, 87, 84, 83, 80}));

    rdram.w8(racer, rp::is_computer_controlled, 1);
    set_input(0, 0);
    for (auto [index, value] :
         std::vector<std::pair<uint32_t, uint8_t>>{{1, 0x04}, {2, 0x01}, {3, 0x00}, {4, 0x03}, {5, 0xF8}})
        plant_random(index, value);
    rdram.w16(drimzel::rng::main_counter, 0);
    enter(23);
    std::vector<int32_t> computer;
    for (int f = 0; f < 5; f++) {
        step(true);
        computer.push_back(timer());
    }
    EXPECT_EQ(computer, (std::vector<int32_t>{88, 87, 85, 84, 82}));
}

// ---- Chains ----

TEST_F(HitModeTest, SpinoutChainWithALiftInTheStun) {
    clip_length = {{14, 3}, {15, 5}, {17, 4}};
    testkit::race::write_array(rdram, racer, rp::velocity, {0x30000, 0, 0});
    const auto on_ground = [](int) { return true; };
    EXPECT_EQ(chain(4, on_ground), runs({{4, 2}, {5, 30}, {8, 4}, {0, 1}}));
    EXPECT_EQ(clips, (std::vector<int32_t>{14, 15, 17}));
    EXPECT_EQ(flags(), 0u); // the reaction bits and 0x200 cleared on the way out
    EXPECT_EQ(rdram.s32(racer, rp::target_clearance), 0x40000);

    // Lifted off in frames 10..12 (the stun's 7th to 9th): the timer is held
    // at 30 or more and the clip restarts each of those frames.
    rdram.w32(racer, rp::state_flags, 0);
    clips.clear();
    std::vector<int32_t> lifted_timers;
    const auto modes = chain(
        4, [](int f) { return f < 10 || f > 12; }, 400,
        [&](int f) {
            if (f >= 10 && f <= 12) {
                lifted_timers.push_back(timer());
                EXPECT_TRUE(has(flag::no_surface_push));
            }
        });
    EXPECT_EQ(lifted_timers, (std::vector<int32_t>{30, 30, 30}));
    EXPECT_EQ(modes, runs({{4, 2}, {5, 39}, {8, 4}, {0, 1}}));
    EXPECT_EQ(std::count(clips.begin(), clips.end(), 15), 4); // the entry and each lifted frame
}

TEST_F(HitModeTest, ItemStealEndsInASpinoutWithoutKnockback) {
    testkit::race::write_array(rdram, racer, rp::velocity, {0x40000, 0, -0x40000});
    rdram.w32(racer, rp::hit_velocity_x, 0x70000);
    rdram.w32(racer, rp::hit_velocity_z, 0x70000);
    enter(23);
    for (int f = 1; f <= 90; f++) {
        step(f % 2 == 0);
        ASSERT_EQ(mode(), f < 90 ? 23 : 4) << f;
    }
    EXPECT_EQ(rdram.s32(racer, rp::hit_velocity_x), 0);
    EXPECT_EQ(rdram.s32(racer, rp::hit_velocity_z), 0);
    step(true);
    EXPECT_EQ(v(0), 0);
    EXPECT_EQ(v(2), 0);
}

TEST_F(HitModeTest, LaunchChainWaitsForTheGroundAndALiftHoldsTheRecovery) {
    clip_length = {{19, 3}, {20, 3}, {16, 4}};
    // Launched: in the air for frames 1..5; the recovery lifted in 15..16.
    const auto modes = chain(
        11, [](int f) { return f > 5 && (f < 15 || f > 16); }, 400,
        [&](int f) {
            if (f == 15 || f == 16) {
                EXPECT_EQ(timer(), 30);
                EXPECT_EQ(rdram.s32(racer, rp::recover_lift), 7);
                EXPECT_TRUE(has(flag::no_surface_push));
            }
        });
    EXPECT_EQ(modes, runs({{11, 5}, {12, 40}, {8, 4}, {0, 1}}));
    EXPECT_EQ(clips.back(), 16); // the recovery after a launch gets up without the spun-out clip
}

TEST_F(HitModeTest, TimedModesEndInTheAirAndTheRecoveryWaits) {
    struct Case {
        int16_t mode;
        int frames; // until the hand-over to mode 12
        bool needs_ground;
    };
    plant_random(1, 0xFF); // mode 40: 30 + 15
    const Case cases[] = {{14, 15, false}, {40, 45, false}, {26, 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        rdram.w16(drimzel::rng::main_counter, 0);
        rdram.w32(racer, rp::state_flags, 0);
        enter(c.mode);
        int f = 1;
        for (; f <= 100 && mode() == c.mode; f++) step(false);
        if (c.needs_ground) {
            EXPECT_EQ(mode(), c.mode);
            step(true);
            EXPECT_EQ(mode(), 12);
            EXPECT_EQ(f, 101);
            EXPECT_EQ(timer(), 0);
        } else {
            EXPECT_EQ(f - 1, c.frames);
            EXPECT_EQ(mode(), 12);
            // The recovery holds its timer at 30 in the air.
            for (int k = 0; k < 10; k++) step(false);
            EXPECT_EQ(mode(), 12);
            EXPECT_EQ(timer(), 30);
        }
    }
}

TEST_F(HitModeTest, SlideRisesThenSpinsAndRecoversOnTheGround) {
    testkit::race::write_array(rdram, racer, rp::velocity, {-0x10001, 0, 0x10000});
    rdram.w16(racer, rp::yaw, 0x100);
    const auto modes = chain(
        27, [](int f) { return f >= 23; }, 23);
    EXPECT_EQ(modes, runs({{27, 22}, {8, 1}}));
    // The single trail from the entry frame; rising for 19 frames, the first
    // frame at or below 0 creates the spin-hit transition.
    EXPECT_EQ(tasks(), (std::vector<std::string>{task(drimzel::items::vram::initRaceUiSingleTrailEffect, 0, 60),
                                                 task(reaction_entry::initRaceUiSpinHitTransitionEffect, 0, 3)}));
    EXPECT_EQ(rdram.s16(racer, rp::yaw), 0x100 + 4 * 0x40); // frames 20..23
    EXPECT_EQ(v(1), 0x80000 - 19 * 0x7000 - 4 * 0x800);
    EXPECT_FALSE(has(flag::no_surface_push));
    // x >> 6 rounds towards minus infinity: -0x10001 loses -0x401 first.
    int32_t x = -0x10001, z = 0x10000, px = 0;
    for (int k = 0; k < 23; k++) {
        x -= x >> 6;
        z -= z >> 6;
        px += x;
    }
    EXPECT_EQ(rdram.s32(racer, rp::position[0]), px);
    EXPECT_EQ(v(0), x);
    EXPECT_EQ(v(2), z);
}

TEST_F(HitModeTest, NudgeAndSpinHitReturnToFlightOrRiding) {
    for (bool flying : {false, true}) {
        SCOPED_TRACE(flying);
        rdram.w32(racer, rp::state_flags, 0);
        EXPECT_EQ(chain(3, [&](int) { return !flying; }), runs({{3, 2}, {flying ? mode::jump : mode::grounded, 1}}));
        rdram.w32(racer, rp::state_flags, 0);
        const auto spin = chain(25, [&](int) { return !flying; });
        EXPECT_EQ(spin, runs({{25, 239}, {flying ? mode::jump : mode::grounded, 1}}));
        EXPECT_EQ(has(flag::no_surface_push), flying);
        EXPECT_FALSE(has(flag::weakened));
    }
}

// ---- Single modes ----

TEST_F(HitModeTest, HeavyKnockdownScaleFrameByFrame) {
    // Presses: A new in frame 10, A and up new in frame 20.
    const auto script = [](int f) -> input_bits {
        if (f == 10) return {button_a, 0};
        if (f == 20) return {button_a | input::stick_up, 0};
        return {0, 0};
    };
    for (bool pressed : {false, true}) {
        SCOPED_TRACE(pressed);
        rdram.w32(racer, rp::state_flags, 0);
        enter(24);
        std::vector<int16_t> scales;
        for (int f = 1; f <= 200 && mode() == 24; f++) {
            auto [held, previous] = pressed ? script(f) : input_bits{0, 0};
            set_input(held, previous);
            step(true);
            scales.push_back(rdram.s16(racer, rp::part_scale_y));
            if (f == 1) {
                EXPECT_EQ(flags(), flag::hit_reaction | flag::flattened | flag::lean_follows_ground);
            }
        }
        std::vector<int16_t> expected;
        const int step1 = pressed ? 87 : 90; // the mashed 90 frames
        for (int f = 1; f <= step1; f++) {
            const bool bump = pressed && (f == 10 || f == 20);
            const bool after = pressed && (f == 11 || f == 21);
            expected.push_back(bump ? 3 : after ? 2 : 1);
        }
        for (int16_t s : {2, 3, 4, 5, 6, 2, 3, 4, 5, 6, 7, 8}) expected.push_back(s);
        EXPECT_EQ(scales, expected);
        EXPECT_EQ(mode(), mode::grounded);
        EXPECT_EQ(rdram.s16(racer, rp::item_steal_cooldown_frames), 60);
        EXPECT_EQ(flags(), 0u);
    }
}

TEST_F(HitModeTest, CrashSlideNeverEndsOnTerrain3) {
    testkit::race::write_array(rdram, racer, rp::velocity, {0x20000, -0x8000, 0});
    rdram.w8(racer, rp::surface_type, 3);
    enter(10);
    for (int f = 0; f < 100; f++) {
        const int32_t y = rdram.s32(racer, rp::position[1]);
        step(true);
        ASSERT_EQ(mode(), 10);
        EXPECT_EQ(timer(), 30);
        EXPECT_EQ(rdram.s32(racer, rp::position[1]) - y, 2 * v(1));
        EXPECT_EQ(rdram.s32(racer, rp::board_up_speed), 0);
    }
    EXPECT_EQ(std::count(clips.begin(), clips.end(), 18), 1);
    rdram.w8(racer, rp::surface_type, 0);
    int frames = 0;
    while (mode() == 10 && frames < 100) {
        step(true);
        frames++;
    }
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(mode(), mode::grounded);
    // Already lying in clip 18 (a push hit before): the clip is not started again.
    clips.clear();
    rdram.w16(racer, rp::motion_clip_index, 18);
    enter(10);
    step(true);
    EXPECT_TRUE(clips.empty());
}

// The lying modes: the heading follows the travel (half a turn more in
// fakie) and the board sound slides on the ground.
TEST_F(HitModeTest, LyingModesFollowTheirTravel) {
    for (int16_t m : {10, 14, 40}) {
        for (bool fakie : {false, true}) {
            SCOPED_TRACE(std::to_string(m) + (fakie ? " fakie" : ""));
            rdram.w32(racer, rp::state_flags, fakie ? flag::switch_stance : 0u);
            testkit::race::write_array(rdram, racer, rp::velocity, {0x30000, 0, 0x10000});
            rdram.w16(racer, rp::board_sound_volume, 0);
            enter(m);
            step(true);
            const int32_t travel = call(calculateFixedAngleFromDeltaXZ, 0x30000, 0x10000);
            EXPECT_EQ(rdram.s16(racer, rp::yaw), (int16_t)(travel + (fakie ? 0x800 : 0)));
            EXPECT_EQ(rdram.s16(racer, rp::board_sound_volume), 0x100);
            EXPECT_EQ(rdram.s16(racer, rp::board_sound_kind), 8);
            EXPECT_EQ(rdram.rf(racer, rp::board_sound_pitch), 0.0f);
        }
    }
}

TEST_F(HitModeTest, LaunchRecoveryPitchUnlessTheTerrainsOwnSound) {
    for (int16_t kind : {3, 30, 6}) {
        SCOPED_TRACE(kind);
        feedback_kind = kind;
        rdram.w32(racer, rp::state_flags, 0);
        enter(12);
        step(true);
        EXPECT_EQ(rdram.rf(racer, rp::board_sound_pitch), kind == 3 ? -6.0f : 1.5f);
    }
}

// Modes 3 and 8 on the finish line's surface turn towards the course's fixed
// point by at most 150 and 102 a frame; not once finished, not elsewhere.
TEST_F(HitModeTest, FinishFacingTurnLimits) {
    coursefix::CourseInfo info;
    info.fixed_point_surface = 5;
    struct Case {
        int16_t mode;
        double direction; // of the fixed point from the racer, in 4096ths
        int16_t heading;
        uint32_t flags;
        int16_t surface;
        int32_t turn; // expected heading change; 999: exactly onto the target
    };
    const Case cases[] = {
        {3, 100, 0, 0, 5, 999},
        {3, 1000, 0, 0, 5, 150},
        {3, -1000, 0, 0, 5, -150},
        {8, 1000, 0, 0, 5, 102},
        {8, -1000, 0, 0, 5, -102},
        {8, 2000, 100, 0, 5, 102},
        {3, 1000, 0, flag::finished, 5, 0},
        {8, 1000, 0, flag::finished, 5, 0},
        {3, 1000, 0, 0, 4, 0},
        // Fakie aims at the point half a turn round: 1000 + 2048 is -1048 away.
        {3, 1000, 0, flag::switch_stance, 5, -150},
        {8, 40, 0x800, flag::switch_stance, 5, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.direction));
        const double a = c.direction * 2 * M_PI / 4096;
        info.fixed_progress_x = (int32_t)std::lround(-std::sin(a) * 0x1000000);
        info.fixed_progress_z = (int32_t)std::lround(-std::cos(a) * 0x1000000);
        coursefix::plant_course_info(rdram, 0, info);
        testkit::race::write_array(rdram, racer, rp::position, {0, 0, 0});
        testkit::race::write_array(rdram, racer, rp::velocity, {0, 0, 0});
        rdram.w32(racer, rp::hit_velocity_x, 0);
        rdram.w32(racer, rp::hit_velocity_z, 0);
        rdram.w16(racer, rp::surface_index, (uint16_t)c.surface);
        rdram.w16(racer, rp::yaw, (uint16_t)c.heading);
        rdram.w32(racer, rp::state_flags, c.flags);
        enter(c.mode);
        step(true);
        const int16_t target =
            (int16_t)(call(calculateFixedAngleBetweenXZPoints, 0, 0, info.fixed_progress_x, info.fixed_progress_z) +
                      ((c.flags & flag::switch_stance) ? 0x800 : 0));
        EXPECT_NEAR(std::remainder(target - c.direction - ((c.flags & flag::switch_stance) ? 2048 : 0), 4096.0), 0,
                    1.5); // the angle function agrees with atan2
        const int16_t heading = rdram.s16(racer, rp::yaw);
        if (c.turn == 999) {
            EXPECT_EQ(heading & 0xFFF, target & 0xFFF);
        } else {
            EXPECT_EQ(heading, (int16_t)(c.heading + c.turn));
        }
    }
}

// ---- Through the racers' frame and its hit resolver ----

class HitModeFrameTest : public FrameReactionTest {
protected:
    void SetUp() override {
        FrameReactionTest::SetUp();
        rdram.w32(racer, rp::gravity, 0x3000);
        rdram.w32(racer, rp::max_speed, 0x100000);
    }
};

// A running mode's bits decide whether a new hit replaces it; the replacing
// mode runs its entry in the frame of the hit.
TEST_F(HitModeFrameTest, NewHitsReplaceAModeOnlyWhenItsBitsAllow) {
    namespace req = hit::request;
    struct Case {
        const char* name;
        int16_t running;
        uint16_t requests;
        uint8_t terrain;
        int16_t expected; // the mode after the frame of the hit
    };
    const Case cases[] = {
        {"spun out refuses a stun", 4, req::stun, 0, 4},
        {"spun out refuses a tumble", 4, req::tumble, 0, 4},
        {"spun out falls into a hole", 4, 0, 6, 6},
        {"spun out crashes", 4, 0, 7, 9},
        {"lying refuses a heavy knockdown", 14, req::heavy_knockdown, 0, 14},
        {"lying refuses push back and launch", 14, req::push_back, 0, 14},
        {"getting up refuses a launch", 8, req::push_back, 0, 8},
        {"launched refuses an item steal", 12, req::item_steal, 0, 12},
        {"weakened spins out without the direction test", 25, req::wall, 0, 4},
        {"weakened refuses a stun", 25, req::stun, 0, 25},
        {"a fall refuses a spin", 6, req::spin, 0, 6},
        {"a nudge can be stunned", 3, req::stun, 0, 40},
        {"the slide (launched) refuses a tumble", 27, req::tumble, 0, 27},
        {"the heavy knockdown refuses its own cue", 24, req::item_steal, 0, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdram.w32(racer, rp::state_flags, 0);
        rdram.w16(racer, rp::item_steal_cooldown_frames, 0);
        terrain = 0;
        enter(c.running);
        frame(true); // the running mode's entry
        ASSERT_EQ(mode(), c.running);
        terrain = c.terrain;
        frame(true, c.requests);
        EXPECT_EQ(mode(), c.expected);
        if (c.expected != c.running) {
            EXPECT_EQ(rdram.s16(racer, rp::mode_step), 1);
        }
    }
}

// Mode 24 ends into riding with 60 frames of grace: its own cue (item steal)
// is refused from its last frame on for 60 frames.
TEST_F(HitModeFrameTest, HeavyKnockdownGraceRefusesItemSteal) {
    enter(24);
    frame(true);
    rdram.w16(racer, rp::mode_step, 3);
    rdram.w16(racer, rp::part_scale_y, 7);
    frame(true, hit::request::item_steal); // the last frame: refused by the mode's own bits
    ASSERT_EQ(mode(), mode::grounded);
    int refused = 1;
    for (; refused < 100; refused++) {
        frame(true, hit::request::item_steal);
        if (mode() == 24) break;
    }
    EXPECT_EQ(refused, 60);
    EXPECT_EQ(rdram.s16(racer, rp::mode_step), 1); // entered in the frame of the hit
}

} // namespace
