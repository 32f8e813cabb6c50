// The patrol object on a flat course: frame tables of its heading,
// position, surface, phase and target from A to B, the turn back towards A
// in a clamped arc and the arrival at A; the paces taken from the planted
// random table at the phase's wraps only; a focus far and near, a pause;
// slow racers pushed and fast ones hit; and its draw in two viewports with
// the matrix against a rotation built in double precision.
#include <gtest/gtest.h>

#include <cmath>

#include "course_object_fixture.hpp"
#include "game/courses/patrol_object.hpp"
#include "game/racers/rankings.hpp"

namespace coursetest {
namespace {

using pt = courses::patrol_task;
namespace v = courses::vram;

class PatrolTest : public CourseObjectTest {
protected:
    // A to B straight towards -z: heading 0, 1.0 a frame at the first pace.
    static constexpr int32_t ax = -30 * unit - unit / 4, az = 130 * unit + unit / 2;
    static constexpr int32_t bx = ax, bz = az - 100 * unit;

    void SetUp() override {
        CourseObjectTest::SetUp();
        register_functions({{v::initPatrolCourseObject, initPatrolCourseObject},
                            {v::updatePatrolCourseObject, updatePatrolCourseObject},
                            {v::renderPatrolCourseObject, renderPatrolCourseObject}});
        plant_flat_course(1);
        viewports(2);
        for (uint32_t k = 0; k < 2; k++) {
            focus(k, 0, 0);
            eye(k, {0, 0, 0});
        }
        call(spawnPatrolCourseObject, hint(), ax, az, bx, bz);
        patrol = rdram.r32(drimzel::callback_tasks::list_head, ctask::next);
        ASSERT_EQ(rdram.r32(patrol, ctask::function), v::initPatrolCourseObject);
    }
    int16_t hint() const { return (int16_t)grid.surface_at(ax, az); }

    int32_t x() const { return rdram.s32(patrol, pt::position[0]); }
    int32_t y() const { return rdram.s32(patrol, pt::position[1]); }
    int32_t z() const { return rdram.s32(patrol, pt::position[2]); }
    int16_t heading() const { return rdram.s16(patrol, pt::heading); }
    courses::PatrolPace pace() const {
        return {rdram.s32(patrol, pt::speed), rdram.s16(patrol, pt::phase_step), rdram.s16(patrol, pt::turn_limit)};
    }
    static bool same(const courses::PatrolPace& a, const courses::PatrolPace& b) {
        return a.speed == b.speed && a.phase_step == b.phase_step && a.turn_limit == b.turn_limit;
    }
    // The true direction from the position to (tx, tz), 4096 a turn, in the
    // convention of moving along (-sin, -cos).
    static double direction(double px, double pz, double tx, double tz) {
        return std::atan2(-(tx - px), -(tz - pz)) * 4096.0 / (2.0 * M_PI);
    }
    static double wrap(double d) { return std::remainder(d, 4096.0); }

    GameAddr patrol = 0;
};

TEST_F(PatrolTest, InitHeldWhilePausedThenHeadsForB) {
    pause(true);
    for (int f = 0; f < 3; f++) update({patrol});
    EXPECT_EQ(rdram.r32(patrol, ctask::function), v::initPatrolCourseObject);
    EXPECT_EQ(x(), 0);
    EXPECT_EQ(pace().speed, 0);
    EXPECT_TRUE(model_draws(lines(build()), slot10, slot11).empty()) << "no draw is queued";

    pause(false);
    update({patrol});
    EXPECT_EQ(rdram.r32(patrol, ctask::function), v::updatePatrolCourseObject);
    EXPECT_EQ(heading(), 0);
    EXPECT_EQ(x(), ax);
    EXPECT_EQ(y(), ground);
    EXPECT_EQ(z(), az);
    EXPECT_TRUE(same(pace(), courses::patrol_paces[0]));
    EXPECT_EQ(rdram.s16(patrol, pt::target_is_a), 0);
    EXPECT_EQ(rdram.s16(patrol, pt::surface), hint());
}

// Straight to B (arriving on frame 98, within 3.0), then the difference of
// exactly 2048 towards A counts as +2048: the heading climbs by the turn
// limit, 16 a frame, in an arc, until it points at A; the object then runs
// to A and turns for B again.
TEST_F(PatrolTest, FrameTableToBAndSwingBackTowardA) {
    update({patrol});
    int16_t h = 0;
    int32_t ex = ax, ez = az;
    for (int f = 1; f <= 250; f++) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        if (f >= 99) {
            // The clamp is what turns it: the true difference is wider.
            const double d = wrap(direction(ex, ez, ax, az) - h);
            ASSERT_TRUE(d > 20.0 || d < -2040.0) << d;
            h = (int16_t)(h + 16);
        }
        ex += -16 * planted_sine(h);
        ez += -16 * planted_cosine(h);
        update({patrol});
        EXPECT_EQ(heading(), h);
        EXPECT_EQ(x(), ex);
        EXPECT_EQ(z(), ez);
        EXPECT_EQ(y(), ground);
        EXPECT_EQ(rdram.s16(patrol, pt::surface), grid.surface_at(ex, ez));
        EXPECT_EQ(rdram.s16(patrol, pt::phase), (int16_t)(128 * f));
        EXPECT_EQ(rdram.s16(patrol, pt::target_is_a), f >= 98 ? 1 : 0);
    }
    // On to A: once the heading has turned onto A's direction it stays on
    // it, and the first frame within 3.0 on both axes turns the object for B.
    int arrival = 0;
    bool settled = false;
    for (int f = 251; f <= 450 && arrival == 0; f++) {
        const bool was_near = std::abs(x() - ax) < 3 * unit && std::abs(z() - az) < 3 * unit;
        update({patrol});
        if (rdram.s16(patrol, pt::target_is_a) == 0) {
            arrival = f;
            EXPECT_FALSE(was_near);
            EXPECT_LT(std::abs(x() - ax), 3 * unit);
            EXPECT_LT(std::abs(z() - az), 3 * unit);
            break;
        }
        const double d = wrap(direction(x(), z(), ax, az) - heading());
        if (std::abs(d) < 16) settled = true;
        else if (settled && std::hypot(x() - ax, z() - az) > 10.0 * unit) ADD_FAILURE() << "frame " << f << ": " << d;
    }
    EXPECT_TRUE(settled);
    EXPECT_GT(arrival, 300);
}

// The pace changes only when the phase wraps to 0: after 512 frames at pace
// 1 (draw & 3 = 2: pace 2), 256 at pace 2 (0: kept), 256 more (3: pace 3)
// and 128 at pace 3 (1: back to pace 1).
TEST_F(PatrolTest, PaceChangesOnlyWhenThePhaseWraps) {
    plant_random(1, {0x06, 0x04, 0xFB, 0x01, 0x02});
    update({patrol});
    int16_t phase = 0;
    for (int f = 1; f <= 1200; f++) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        phase = (int16_t)(phase + pace().phase_step);
        update({patrol});
        const int wraps = (f >= 512) + (f >= 768) + (f >= 1024) + (f >= 1152);
        const int expected = f < 512 ? 0 : f < 1024 ? 1 : f < 1152 ? 2 : 0;
        EXPECT_TRUE(same(pace(), courses::patrol_paces[expected])) << pace().speed;
        EXPECT_EQ(rdram.s16(patrol, pt::phase), phase);
        EXPECT_EQ(secondary_draws(), wraps);
    }
}

// Far from every focus (or paused) it neither turns, moves, tests racers
// nor advances its phase, and is still drawn; any enabled viewport's focus
// brings it back.
TEST_F(PatrolTest, StandsStillAwayFromEveryFocusAndWhilePaused) {
    update({patrol});
    for (int f = 0; f < 3; f++) update({patrol});
    int pushes = 0;
    testkit::fake(pushRacePlayersOutOfCylinderOrApplyItemHit, [&](uint8_t*, recomp_context*) { pushes++; });
    const std::vector<int32_t> before = {x(), y(), z(), heading(), rdram.s16(patrol, pt::phase)};
    auto state = [&] { return std::vector<int32_t>{x(), y(), z(), heading(), rdram.s16(patrol, pt::phase)}; };
    for (uint32_t k = 0; k < 2; k++) focus(k, 1600 * unit, 0);
    for (int f = 0; f < 4; f++) {
        update({patrol});
        EXPECT_EQ(state(), before);
        EXPECT_EQ(model_draws(lines(build()), slot10, slot11).size(), 2u);
    }
    focus(1, x(), z() - 1500 * unit);
    pause(true);
    for (int f = 0; f < 4; f++) {
        update({patrol});
        EXPECT_EQ(state(), before);
        EXPECT_EQ(model_draws(lines(build()), slot10, slot11).size(), 2u);
    }
    EXPECT_EQ(pushes, 0);
    pause(false);
    update({patrol});
    EXPECT_EQ(z(), before[2] - unit);
    EXPECT_EQ(pushes, 1);
}

// A racer moving less than 3.0 a frame is pushed out to the cylinders'
// touching distance (4.0 + its 1.0); from 3.0 up it gets hit bit 4 and
// stays where it is.
TEST_F(PatrolTest, SlowRacersArePushedFastOnesHit) {
    struct Case {
        int32_t speed;
        bool hit;
    };
    for (const Case& c : {Case{0x2FFFF, false}, Case{0x30000, true}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.speed);
        const GameAddr r = drimzel::racers::racer_address(0);
        rdram.w16(r, rp::pending_hit_flags, 0x100);
        rdram.w32(r, rp::frame_speed_xz, (uint32_t)c.speed);
        update({patrol});
        // Where the object stands after its next step: 1.0 further on.
        const int32_t px = x(), pz = z() - unit;
        place_racer(0, px + 2 * unit, ground + unit, pz);
        update({patrol});
        ASSERT_EQ(z(), pz);
        EXPECT_EQ(rdram.r16(r, rp::pending_hit_flags), c.hit ? 0x104 : 0x100);
        EXPECT_NEAR(racer_distance(0, px, pz), c.hit ? 2.0 : 5.0, 0.01);
        call(removeCallbackTask, patrol);
        call(spawnPatrolCourseObject, hint(), ax, az, bx, bz);
        patrol = rdram.r32(drimzel::callback_tasks::list_head, ctask::next);
    }
}

// Built once a frame, in the first viewport that sees it, and loaded in
// both: a quarter-size turn by the heading plus the phase's wobble, floating
// 10.25 to 12.25 above the ground with twice the phase.
TEST_F(PatrolTest, DrawWordsAndMatrixInTwoViewports) {
    count_matrices();
    for (int f = 0; f <= 110; f++) update({patrol});
    EXPECT_EQ(queued(0x801248A4u), (Queued{{v::renderPatrolCourseObject, patrol}}));
    ASSERT_EQ(heading(), 192);
    const int16_t phase = rdram.s16(patrol, pt::phase);
    ASSERT_EQ(phase, 14080);
    const GameAddr m = build_model_in_two_viewports(patrol, pt::matrix, slot10, slot11, 0x02001D00);
    ASSERT_NE(m, 0u);

    const double wobble = 256.0 * std::sin(2.0 * M_PI * phase / 4096.0);
    const double bob = 4096.0 * std::sin(2.0 * M_PI * 2 * phase / 4096.0);
    expect_rotation_y(m, 192 + wobble, 0.25, 0.25, 4.0 / 4096);
    expect_translation(m, x(), ground + (bob + 4096) * 16 + 0xA4000, z(), 40);
}

// Seen only by the second viewport: built there. A frame whose matrix the
// scratch cannot hold draws nothing, and the second viewport does not try
// again; the next frame draws.
TEST_F(PatrolTest, MatrixBuiltWhereSeenAndNotRetriedAfterAFailure) {
    count_matrices();
    update({patrol});
    update({patrol});
    eye(0, {0, 0, 4000 * unit});
    const Lines once = lines(build());
    EXPECT_EQ(matrices_built, 1);
    EXPECT_EQ(model_draws(once, slot10, slot11).size(), 1u);

    eye(0, {0, 0, 0});
    fail_matrices = 1;
    matrices_built = 0;
    update({patrol});
    EXPECT_TRUE(model_draws(lines(build()), slot10, slot11).empty());
    EXPECT_EQ(matrices_built, 1);
    EXPECT_EQ(rdram.r32(patrol, pt::matrix), 0u);
    update({patrol});
    EXPECT_EQ(model_draws(lines(build()), slot10, slot11).size(), 2u);
    EXPECT_EQ(matrices_built, 2);
}

// The spawners store nothing when the task pool gives no node.
TEST_F(PatrolTest, SpawnWithoutANodeStoresNothing) {
    testkit::fake(createCallbackTask, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
    call(spawnPatrolCourseObject, 23, ax, az, bx, bz);
    expect_stack_balanced();
}

} // namespace
} // namespace coursetest
