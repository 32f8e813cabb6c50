// The aerial trick modes on a hand-built racer: the real fixed sine over the
// test kit's sine table, the real task pool for the sprays, and fakes of the
// clips (a length per clip), the lean, the speed clamp and the grab
// sub-states. Expected angles are worked out here from the planted table.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/racers/aerial_tricks.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/surface_contact.hpp"
#include "racer_fixture.hpp"
#include "testkit/fixed_tables.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
namespace flag = state_flag;
namespace tasks = drimzel::callback_tasks;

// fixedSine over the planted table: exactly 4096 at a quarter turn.
int32_t sine_of(int32_t p) { return p == 1024 ? 4096 : testkit::sine_sample((uint32_t)p & 0xFFF) >> 3; }
// A factor given in halves (3 is 1.5), the product truncated toward zero.
int32_t turned(int32_t halves, int32_t p) { return (int32_t)((int64_t)halves * 2048 * sine_of(p) / 4096); }

class TrickTest : public racerfix::RacerTest {
protected:
    GameAddr racer = racer_address(0);
    std::map<int, int32_t> clip_at; // frame -> the clip started on it
    int frame_no = 0;
    racerfix::FakeClips clip_fake{INT32_MAX};
    std::map<int32_t, int32_t>& clip_frames = clip_fake.length; // a clip's steps to its end; others run long
    std::vector<std::string> calls;
    bool real_grabs = false; // the grab sub-states run for real

    void SetUp() override {
        RacerTest::SetUp();
        call(initCallbackTaskScheduler, 1); // race quotas: the sprays are category 5
        testkit::load_fixed_math_tables(rdram);
        rdram.w16(racer, rp::racer_index, 0);
        rdram.w32(racer, rp::trick_gravity, 0x3000);
        rdram.w32(racer, rp::velocity[0], 0x20000);
        rdram.w32(racer, rp::velocity[1], 0x80000);
        clip_fake.on_start = [this](int32_t clip) { clip_at[frame_no] = clip; };
        // A clip of clip_frames steps reports its end from its last step on.
        clip_fake.on_step = [this](int32_t) { calls.push_back("step"); };
        clip_fake.install();
        testkit::fake(updateRacePlayerLeanAngle, [this](uint8_t* rd, recomp_context* c) {
            auto [r, speed, target] = recomp::args<GameAddr, int32_t, int32_t>(rd, c);
            EXPECT_EQ(speed, recomp::get(rd, r, rp::local_forward_speed));
            EXPECT_EQ(target, 0);
            calls.push_back("lean");
            recomp::ret(c, 0);
        });
        testkit::fake(clampRacePlayerVectorXZSpeed, [this](uint8_t* rd, recomp_context* c) {
            auto [v, r] = recomp::args<GameAddr, GameAddr>(rd, c);
            EXPECT_EQ(v, rp::velocity.address(r));
            calls.push_back("clamp");
        });
        testkit::fake(updateRacePlayerTrickSubstate, [this](uint8_t* rd, recomp_context* c) {
            calls.push_back("grab");
            if (real_grabs) updateRacePlayerTrickSubstate(rd, c);
        });
    }

    bool has(uint32_t bit) const { return (rdram.r32(racer, rp::state_flags) & bit) != 0; }
    int16_t angle(uint32_t axis) const { return rdram.s16(racer, rp::body_rotation[axis]); }

    void enter(int16_t mode, bool fakie = false, bool ghost = false) {
        rdram.w16(racer, rp::mode, (uint16_t)mode);
        rdram.w16(racer, rp::mode_step, 0);
        rdram.w16(racer, rp::mode_sub_step, 0);
        rdram.w32(racer, rp::state_flags,
                  flag::takeoff_grace | flag::no_surface_push | (fakie ? flag::switch_stance : 0));
        rdram.w8(racer, rp::is_ghost, ghost ? 1 : 0);
        for (uint32_t axis = 0; axis < 3; axis++) rdram.w16(racer, rp::body_rotation[axis], 0);
        rdram.w16(drimzel::game_tasks::game_frame_counter, 0);
        frame_no = 0;
    }
    // One racer frame around the handler: bit 0x800 cleared before it, and
    // the frame counter of the frame (odd on the first).
    void frame(recomp_func_t handler) {
        frame_no++;
        rdram.w16(drimzel::game_tasks::game_frame_counter, (uint16_t)frame_no);
        rdram.w32(racer, rp::state_flags, rdram.r32(racer, rp::state_flags) & ~flag::trick_pose);
        calls.clear();
        call(handler, racer);
        expect_stack_balanced();
    }
    // The spray tasks created with entry, by user id.
    int sprays(uint32_t entry) const {
        int n = 0;
        for (GameAddr t = rdram.r32(tasks::list_head, tasks::task::next); t != 0; t = rdram.r32(t, tasks::task::next))
            if (rdram.r32(t, tasks::task::function) == entry) {
                EXPECT_EQ(rdram.r16(t, tasks::task::category), 5u);
                EXPECT_EQ(rdram.r16(t, tasks::task::priority), 2u);
                EXPECT_EQ(rdram.r16(t, tasks::task::user_id), 0u);
                n++;
            }
        return n;
    }
};

// An angle's expected value on frame n (1 on the entry frame) from the
// progress p before that frame's step; null when it stays 0.
using Angle = std::function<int32_t(int n, int32_t p, bool fakie)>;
Angle sine_turn(int32_t clear_halves, int32_t fakie_halves) {
    return [=](int, int32_t p, bool fakie) { return turned(fakie ? fakie_halves : clear_halves, p); };
}
Angle both(int32_t halves) { return sine_turn(halves, halves); }
Angle by_stance(int32_t halves) { return sine_turn(halves, -halves); }
int32_t stance(bool fakie, int32_t v) { return fakie ? -v : v; }
// The quarter-turn twist of modes 37 and 51 after frame n's step.
int32_t twist(int n) {
    if (n < 31) return 128 * std::clamp(n - 8, 0, 8);
    return 1024 - 128 * std::min(n - 30, 8);
}

struct Mode {
    int16_t mode;
    recomp_func_t handler;
    int32_t step, unfinished;
    Angle x, y, z;
};

const std::vector<Mode>& modes() {
    static const std::vector<Mode> m = {
        {13, updateRacePlayerMode13AerialTrick, 32, 30, both(2), nullptr, nullptr},
        {15, updateRacePlayerMode15AerialTrick, 32, 30, both(-2), nullptr, nullptr},
        {16, updateRacePlayerMode16AerialTrick, 30, 32, nullptr, by_stance(-2), nullptr},
        {17, updateRacePlayerMode17AerialTrick, 29, 33, nullptr, by_stance(2), nullptr},
        {18, updateRacePlayerMode18AerialTrick, 26, 37, both(2), by_stance(-2), nullptr},
        {19, updateRacePlayerMode19AerialTrick, 26, 37, both(2), by_stance(2), nullptr},
        {20, updateRacePlayerMode20AerialTrick, 26, 37, both(-2), by_stance(-2), nullptr},
        {21, updateRacePlayerMode21AerialTrick, 26, 37, both(-2), by_stance(2), nullptr},
        {41, updateRacePlayerMode41AerialTrick, 20, 48, both(4), nullptr, nullptr},
        {42, updateRacePlayerMode42AerialTrick, 20, 48, nullptr, nullptr, both(4)},
        {49, updateRacePlayerMode49AerialTrick, 18, 54, both(-6), nullptr, nullptr},
        {55, updateRacePlayerMode55AerialTrick, 22, 44, nullptr, by_stance(4), nullptr},
        {56, updateRacePlayerMode56AerialTrick, 20, 48, nullptr, by_stance(10), nullptr},
        {57, updateRacePlayerMode57AerialTrick, 20, 48, both(-10), nullptr, nullptr},
        {31, updateRacePlayerMode31AerialTrick, 22, 44, nullptr, by_stance(4), nullptr},
        {44, updateRacePlayerMode44AerialTrick, 22, 44, nullptr, by_stance(4), nullptr},
        {47, updateRacePlayerMode47AerialTrick, 22, 44, nullptr, by_stance(4), nullptr},
        {50, updateRacePlayerMode50AerialTrick, 22, 44, nullptr, by_stance(4), nullptr},
        {53, updateRacePlayerMode53AerialTrick, 22, 44, nullptr, by_stance(3), nullptr},
        {35, updateRacePlayerMode35AerialTrick, 22, 44, nullptr, nullptr, by_stance(4)},
        {36, updateRacePlayerMode36AerialTrick, 21, 46, nullptr, by_stance(6), nullptr},
        {46, updateRacePlayerMode46AerialTrick, 18, 54, nullptr, by_stance(10), nullptr},
        {52, updateRacePlayerMode52AerialTrick, 22, 44, nullptr, by_stance(6), nullptr},
        {48, updateRacePlayerMode48AerialTrick, 22, 44, nullptr,
         [](int n, int32_t, bool) { return std::min(n, 45) * 4096 / 45; }, by_stance(-6)},
        {33, updateRacePlayerMode33AerialTrick, 17, 57, both(-6),
         [](int n, int32_t, bool f) { return stance(f, std::min(128 * (n - 1), 4096)); }, nullptr},
        {34, updateRacePlayerMode34AerialTrick, 21, 46, [](int, int32_t p, bool) { return 4 * p; }, by_stance(8),
         nullptr},
        {37, updateRacePlayerMode37AerialTrick, 22, 44, nullptr,
         [](int n, int32_t, bool f) { return stance(f, -twist(n)); }, by_stance(4)},
        {51, updateRacePlayerMode51AerialTrick, 20, 48, nullptr,
         [](int n, int32_t, bool f) { return stance(f, twist(n)); }, by_stance(-6)},
        {43, updateRacePlayerMode43AerialTrick, 20, 48, nullptr, both(8), nullptr},
        {45, updateRacePlayerMode45AerialTrick, 20, 48, both(4),
         [](int, int32_t p, bool f) {
             const int32_t s = 2 * sine_of(p);
             return stance(f, s <= 4096 ? s : 8192 - s);
         },
         nullptr},
    };
    return m;
}

// The three angles on frames 1, 8, 15, 30, the last unfinished frame and
// once the progress has reached 1024; bit 0x800 on the unfinished frames
// only, bit 0x2 on every frame.
TEST_F(TrickTest, AnglesAndUnfinishedFramesByModeAndStance) {
    for (const Mode& m : modes()) {
        for (bool fakie : {false, true}) {
            SCOPED_TRACE(std::to_string(m.mode) + (fakie ? " fakie" : ""));
            enter(m.mode, fakie);
            const int full = (1024 + m.step - 1) / m.step + 1; // the first frame with progress 1024
            const int last = std::max(full + 2, 60);
            EXPECT_EQ(m.unfinished, 975 / m.step);
            for (int n = 1; n <= last; n++) {
                frame(m.handler);
                const int32_t p = std::min((n - 1) * m.step, 1024);
                const bool check = n == 1 || n == 8 || n == 15 || n == 30 || n == m.unfinished ||
                                   n == m.unfinished + 1 || n == full || n == last;
                EXPECT_TRUE(has(flag::keep_body_rotation)) << n;
                EXPECT_EQ(has(flag::trick_pose), n <= m.unfinished) << n;
                EXPECT_EQ((int32_t)rdram.r32(racer, rp::trick_progress), std::min(n * m.step, 1024)) << n;
                if (!check) continue;
                const Angle* a[3] = {&m.x, &m.y, &m.z};
                for (uint32_t axis = 0; axis < 3; axis++)
                    EXPECT_EQ(angle(axis), *a[axis] ? (*a[axis])(n, p, fakie) : 0) << "axis " << axis << " frame " << n;
            }
        }
    }
}

// A factor k ends at exactly k turns; 1.5 truncates toward zero on the way.
TEST_F(TrickTest, TurnsEndWholeAndHalfFactorsTruncate) {
    struct Case {
        int16_t mode;
        recomp_func_t handler;
        uint32_t axis;
        bool fakie;
        int32_t end;
    } cases[] = {
        {56, updateRacePlayerMode56AerialTrick, 1, false, 20480},
        {57, updateRacePlayerMode57AerialTrick, 0, false, -20480},
        {46, updateRacePlayerMode46AerialTrick, 1, true, -20480},
        {53, updateRacePlayerMode53AerialTrick, 1, true, -6144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        enter(c.mode, c.fakie);
        for (int n = 0; n < 70; n++) frame(c.handler);
        EXPECT_EQ(angle(c.axis), c.end);
    }
    // Mode 53 in fakie on its first frame with an odd sine: 1.5 x sin is
    // truncated toward zero, not floored.
    enter(53, true);
    int n = 1;
    while (sine_of((n - 1) * 22) % 2 == 0) n++;
    for (int k = 0; k < n; k++) frame(updateRacePlayerMode53AerialTrick);
    const int32_t s = sine_of((n - 1) * 22);
    EXPECT_EQ(angle(1), -((6144 * s) >> 12)) << n;
}

// The clips started by frame. The take-off leaves clip 4 selected: the
// modes that keep it start no clip on their first frame.
TEST_F(TrickTest, ClipSchedules) {
    struct Case {
        int16_t mode;
        recomp_func_t handler;
        std::map<int, int32_t> clips;
    } cases[] = {
        {13, updateRacePlayerMode13AerialTrick, {{1, 4}}},
        {21, updateRacePlayerMode21AerialTrick, {{1, 4}}},
        {41, updateRacePlayerMode41AerialTrick, {}},
        {57, updateRacePlayerMode57AerialTrick, {}},
        {39, updateRacePlayerMode39AerialTrick, {}},
        {43, updateRacePlayerMode43AerialTrick, {}},
        {45, updateRacePlayerMode45AerialTrick, {}},
        {31, updateRacePlayerMode31AerialTrick, {{1, 21}, {8, 22}, {15, 27}, {30, 28}}},
        {44, updateRacePlayerMode44AerialTrick, {{1, 23}, {8, 24}, {15, 25}, {30, 26}}},
        {47, updateRacePlayerMode47AerialTrick, {{1, 25}, {8, 26}, {15, 21}, {30, 22}}},
        {50, updateRacePlayerMode50AerialTrick, {{1, 25}, {8, 26}, {15, 23}, {30, 24}}},
        {53, updateRacePlayerMode53AerialTrick, {{1, 25}, {8, 26}, {15, 27}, {30, 28}}},
        {35, updateRacePlayerMode35AerialTrick, {{1, 21}, {30, 22}}},
        {36, updateRacePlayerMode36AerialTrick, {{1, 21}, {30, 22}}},
        {46, updateRacePlayerMode46AerialTrick, {{1, 27}, {40, 28}}},
        {48, updateRacePlayerMode48AerialTrick, {{1, 21}, {30, 22}}},
        {52, updateRacePlayerMode52AerialTrick, {{1, 27}, {30, 28}}},
        {33, updateRacePlayerMode33AerialTrick, {{1, 35}}},
        {34, updateRacePlayerMode34AerialTrick, {{1, 35}}},
        {37, updateRacePlayerMode37AerialTrick, {{1, 35}, {12, 21}, {30, 22}}},
        {51, updateRacePlayerMode51AerialTrick, {{1, 35}, {12, 21}, {30, 22}}},
        {32, updateRacePlayerMode32AerialTrick, {{1, 40}}},
        {38, updateRacePlayerMode38AerialTrick, {{1, 35}}},
        {54, updateRacePlayerMode54AerialTrick, {{1, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        enter(c.mode);
        clip_at.clear();
        for (int n = 0; n < 80; n++) frame(c.handler);
        EXPECT_EQ(clip_at, c.clips);
    }
}

// The frame's order: the clip step (or the grab sub-states), the lean, the
// flight; the grab-enabled modes step their clip only while no grab runs.
TEST_F(TrickTest, FrameOrderAndFlight) {
    enter(41);
    rdram.w32(racer, rp::position[1], 0x100000);
    frame(updateRacePlayerMode41AerialTrick);
    EXPECT_EQ(calls, (std::vector<std::string>{"step", "lean", "clamp"}));
    EXPECT_EQ(rdram.s32(racer, rp::velocity[1]), 0x80000 - 0x3000);
    EXPECT_EQ(rdram.s32(racer, rp::position[1]), 0x100000 + 0x80000 - 0x3000);
    EXPECT_EQ(rdram.s32(racer, rp::position[0]), 0x20000);
    EXPECT_EQ(rdram.s32(racer, rp::board_up_speed), 0x80000 - 0x3000);
    EXPECT_EQ(rdram.r16(racer, rp::mode_step), 1u);
    EXPECT_TRUE(has(flag::no_surface_push));

    enter(13);
    frame(updateRacePlayerMode13AerialTrick);
    EXPECT_EQ(calls, (std::vector<std::string>{"step", "grab", "lean", "clamp"}));
    rdram.w16(racer, rp::trick_substate, 1);
    frame(updateRacePlayerMode13AerialTrick);
    EXPECT_EQ(calls, (std::vector<std::string>{"grab", "lean", "clamp"}));
}

// Sprays: one task on each odd frame of the unfinished frames (the snow
// spray in the grab-enabled modes, the landing spray elsewhere); none for a
// ghost, whose trick turns the same; none and no harm with the pool full.
TEST_F(TrickTest, SpraysOnOddUnfinishedFramesOnly) {
    struct Case {
        int16_t mode;
        recomp_func_t handler;
        uint32_t entry;
        int unfinished;
    } cases[] = {
        {13, updateRacePlayerMode13AerialTrick, tricks::snow_spray, 30},
        {19, updateRacePlayerMode19AerialTrick, tricks::snow_spray, 37},
        {41, updateRacePlayerMode41AerialTrick, tricks::landing_spray, 48},
        {39, updateRacePlayerMode39AerialTrick, tricks::landing_spray, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        call(initCallbackTaskScheduler, 1);
        enter(c.mode);
        for (int n = 1; n <= 70; n++) {
            frame(c.handler);
            EXPECT_EQ(sprays(c.entry), (std::min(n, c.unfinished) + 1) / 2) << n;
        }
        const uint32_t other = c.entry == tricks::snow_spray ? tricks::landing_spray : tricks::snow_spray;
        EXPECT_EQ(sprays(other), 0);
        const int16_t x = angle(0), y = angle(1);

        call(initCallbackTaskScheduler, 1);
        enter(c.mode, false, true);
        for (int n = 1; n <= 70; n++) frame(c.handler);
        EXPECT_EQ(sprays(c.entry), 0);
        EXPECT_EQ(angle(0), x);
        EXPECT_EQ(angle(1), y);
    }
    // A full pool: the trick goes on unfinished without its spray.
    call(initCallbackTaskScheduler, 1);
    for (uint32_t k = 0; k < tasks::pool_count; k++)
        if (call(createCallbackTaskWithUserIdPreservingArgs, 0x80F00000u, 5, 2, 1) == 0) break;
    ASSERT_EQ(call(createCallbackTaskWithUserIdPreservingArgs, 0x80F00000u, 5, 2, 1), 0u);
    enter(41);
    frame(updateRacePlayerMode41AerialTrick);
    EXPECT_TRUE(has(flag::trick_pose));
    EXPECT_EQ(sprays(tricks::landing_spray), 0);
}

// Mode 43's pitch ramp, left where it stood when the trick ends early.
TEST_F(TrickTest, Mode43PitchRamp) {
    enter(43);
    rdram.w16(racer, rp::pitch, 0x123);
    std::map<int, int16_t> want = {{1, 0},     {2, -128},  {8, -896}, {20, -896}, {35, -896},
                                   {36, -960}, {37, -896}, {50, -64}, {51, 0},    {70, 0}};
    for (int n = 1; n <= 70; n++) {
        frame(updateRacePlayerMode43AerialTrick);
        if (want.count(n)) {
            EXPECT_EQ(rdram.s16(racer, rp::pitch), want[n]) << n;
        }
    }
    EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), 50);
}

// Mode 48: a linear Y turn of 91 after one frame, one turn from frame 45.
TEST_F(TrickTest, Mode48LinearTurn) {
    enter(48);
    std::map<int, int16_t> want = {{1, 91}, {2, 182}, {44, 4004}, {45, 4096}, {60, 4096}};
    for (int n = 1; n <= 60; n++) {
        frame(updateRacePlayerMode48AerialTrick);
        if (want.count(n)) {
            EXPECT_EQ(angle(1), want[n]) << n;
        }
    }
    EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), 45);
}

// Mode 39: phase 0 (21 frames, unfinished whatever the progress, no cap),
// then phase 1 (X back by 128 a frame to -4096, Y two turns, 30 more
// unfinished frames).
TEST_F(TrickTest, Mode39TwoPhases) {
    for (bool fakie : {false, true}) {
        SCOPED_TRACE(fakie);
        enter(39, fakie);
        for (int n = 1; n <= 80; n++) {
            frame(updateRacePlayerMode39AerialTrick);
            EXPECT_TRUE(has(flag::keep_body_rotation)) << n;
            EXPECT_EQ(has(flag::trick_pose), n <= 51) << n;
            if (n <= 21) {
                EXPECT_EQ(angle(0), turned(2, 51 * (n - 1))) << n;
                EXPECT_EQ(angle(1), 0) << n;
                EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), n < 21 ? 0 : 1) << n;
                EXPECT_EQ((int32_t)rdram.r32(racer, rp::trick_progress), n < 21 ? 51 * n : 0) << n;
            } else {
                const int m = n - 21;
                EXPECT_EQ(angle(0), -std::min(128 * (m - 1), 4096)) << n;
                EXPECT_EQ(angle(1), turned(fakie ? -4 : 4, std::min(32 * (m - 1), 1024))) << n;
                EXPECT_EQ(rdram.s16(racer, rp::mode_auxiliary), std::min(128 * m, 4096)) << n;
            }
        }
        EXPECT_EQ(angle(0), -4096);
        EXPECT_EQ(angle(1), fakie ? -8192 : 8192);
    }
    // Any other phase only keeps the rotation.
    rdram.w16(racer, rp::mode_sub_step, 2);
    rdram.w16(racer, rp::body_rotation[0], 7);
    frame(updateRacePlayerMode39AerialTrick);
    EXPECT_TRUE(has(flag::keep_body_rotation));
    EXPECT_FALSE(has(flag::trick_pose));
    EXPECT_EQ(angle(0), 7);
}

// The twists of modes 37 and 51: Y takes the twist after the frame's step.
TEST_F(TrickTest, TwistsOfModes37And51) {
    struct Case {
        int16_t mode;
        recomp_func_t handler;
        int sign;
    } cases[] = {{37, updateRacePlayerMode37AerialTrick, -1}, {51, updateRacePlayerMode51AerialTrick, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        enter(c.mode);
        rdram.w16(racer, rp::mode_auxiliary, 0x555); // cleared on entry
        std::map<int, int16_t> want = {{8, 0}, {9, 128}, {16, 1024}, {30, 1024}, {31, 896}, {38, 0}, {60, 0}};
        for (int n = 1; n <= 60; n++) {
            frame(c.handler);
            if (!want.count(n)) continue;
            EXPECT_EQ(rdram.s16(racer, rp::mode_auxiliary), c.sign * want[n]) << n;
            EXPECT_EQ(angle(1), c.sign * want[n]) << n;
        }
    }
}

// The clip-only tricks turn nothing, never keep the rotation and are
// unfinished while their clip runs; 32 and 54 leave the same memory.
TEST_F(TrickTest, ClipOnlyTricks) {
    clip_frames = {{40, 12}, {35, 9}};
    struct Case {
        int16_t mode;
        recomp_func_t handler;
        int unfinished;
    } cases[] = {{32, updateRacePlayerMode32AerialTrick, 11},
                 {54, updateRacePlayerMode54AerialTrick, 11},
                 {38, updateRacePlayerMode38AerialTrick, 8}};
    std::map<int16_t, std::vector<uint8_t>> after;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        call(initCallbackTaskScheduler, 1);
        enter(c.mode);
        rdram.w16(racer, rp::body_rotation[1], 0);
        for (int n = 1; n <= 20; n++) {
            frame(c.handler);
            EXPECT_EQ(has(flag::trick_pose), n <= c.unfinished) << n;
            EXPECT_FALSE(has(flag::keep_body_rotation)) << n;
            for (uint32_t axis = 0; axis < 3; axis++) EXPECT_EQ(angle(axis), 0);
        }
        EXPECT_EQ(calls, (std::vector<std::string>{"lean", "clamp", "step"}));
        EXPECT_EQ(sprays(tricks::landing_spray), (c.unfinished + 1) / 2);
        std::vector<uint8_t> mem = rdram.read_bytes(racer, rp::size);
        const std::vector<uint8_t> pool = rdram.read_bytes(tasks::pool, tasks::pool_count * tasks::task::size);
        mem.insert(mem.end(), pool.begin(), pool.end());
        after[c.mode] = mem;
        // Rewind the racer for the next case.
        rdram.w32(racer, rp::position[0], 0);
        rdram.w32(racer, rp::position[1], 0);
        rdram.w32(racer, rp::position[2], 0);
        rdram.w32(racer, rp::velocity[0], 0x20000);
        rdram.w32(racer, rp::velocity[1], 0x80000);
        rdram.w16(racer, rp::motion_clip_index, 0);
    }
    // The mode numbers differ in `mode` only.
    std::vector<uint8_t> m32 = after[32], m54 = after[54];
    m32[rp::mode.offset()] = m54[rp::mode.offset()] = 0;
    m32[rp::mode.offset() + 1] = m54[rp::mode.offset() + 1] = 0;
    EXPECT_EQ(m32, m54);
}

// Through the trick post-update: a touchdown on the last unfinished frame
// fails the trick (mode 14), one on the next frame lands and scores it; a
// grab still held after the turn's unfinished frames fails it too.
TEST_F(TrickTest, TouchdownFailsWhileUnfinishedAndLandsAfter) {
    testkit::fake(updateRacePlayerSurfaceContact, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
    testkit::fake(tryStartRacePlayerCourseObjectMode, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
    testkit::fake(updateRacePlayerVoiceSounds, [this](uint8_t*, recomp_context*) { calls.push_back("score"); });
    testkit::fake(enqueueRacePlayerVoiceSound, [this](uint8_t* rd, recomp_context* c) {
        auto [r, cue] = recomp::args<GameAddr, int16_t>(rd, c);
        calls.push_back("voice " + std::to_string(cue));
    });
    testkit::fake(enqueuePositionalSoundEffect, [](uint8_t*, recomp_context*) {});
    struct Case {
        int16_t mode;
        recomp_func_t handler;
        int frames;
        int16_t mode_after;
        std::string last_call;
    } cases[] = {
        {41, updateRacePlayerMode41AerialTrick, 48, 14, "voice 2"},
        {41, updateRacePlayerMode41AerialTrick, 49, 0, "score"},
        {39, updateRacePlayerMode39AerialTrick, 51, 14, "voice 2"},
        {39, updateRacePlayerMode39AerialTrick, 52, 0, "score"},
        {32, updateRacePlayerMode32AerialTrick, 11, 14, "voice 2"},
        {32, updateRacePlayerMode32AerialTrick, 12, 0, "score"},
    };
    clip_frames = {{40, 12}};
    // A grab held past the turn's unfinished frames keeps the trick
    // unfinished: mode 13 with C-up pressed on frame 1 and held.
    real_grabs = true;
    const auto m = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    const char* names[] = {"updateRacePlayerTrickSubstateStart", "updateRacePlayerTrickSubstateHold",
                           "updateRacePlayerTrickSubstateFinish", "updateRacePlayerTrickSubstateNoop"};
    const recomp_func_t fns[] = {updateRacePlayerTrickSubstateStart, updateRacePlayerTrickSubstateHold,
                                 updateRacePlayerTrickSubstateFinish, updateRacePlayerTrickSubstateNoop};
    for (uint32_t k = 0; k < 4; k++) {
        testkit::register_function(m.at(names[k]), fns[k]);
        rdram.w32(trick_substates[k].address(), m.at(names[k]));
    }
    for (bool grab : {true, false}) {
        SCOPED_TRACE(grab ? "grab held" : "no grab");
        enter(13);
        rdram.w32(racer, rp::state_flags, flag::no_surface_push);
        for (int n = 1; n <= 40; n++) {
            rdram.w32(racer, rp::pressed_input, grab && n == 1 ? 0x8u : 0u);
            rdram.w32(racer, rp::held_input, grab ? 0x8u : 0u);
            frame(updateRacePlayerMode13AerialTrick);
        }
        EXPECT_EQ(rdram.s16(racer, rp::trick_substate), grab ? 1 : 0);
        calls.clear();
        call(updateRacePlayerPostUpdateAirborneTrick, racer);
        EXPECT_EQ(rdram.s16(racer, rp::mode), grab ? 14 : 0);
    }
    real_grabs = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " after " + std::to_string(c.frames));
        enter(c.mode);
        rdram.w16(racer, rp::trick_class, 9);
        rdram.w32(racer, rp::state_flags, flag::no_surface_push); // the grace contact is spent
        for (int n = 0; n < c.frames; n++) frame(c.handler);
        calls.clear();
        call(updateRacePlayerPostUpdateAirborneTrick, racer);
        EXPECT_EQ(rdram.s16(racer, rp::mode), c.mode_after);
        EXPECT_EQ(calls, std::vector<std::string>{c.last_call});
        EXPECT_FALSE(has(flag::no_surface_push));
        EXPECT_EQ(rdram.s16(racer, rp::trick_class), 9);
    }
}

} // namespace
