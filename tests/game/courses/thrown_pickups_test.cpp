// The thrown pickups of course 1 on a flat course: the spawner's cadence
// from its first frame, the racer reach and the record mode, no launch point
// twice in a row over a planted random table; a flight that dives below the
// ground during the delay, is lifted onto it and bounces, tests racers only
// on frames that end falling, and goes at its second contact; a pause; the
// draw with its matrix against a double-precision rotation.
#include <gtest/gtest.h>

#include <cmath>

#include "course_object_fixture.hpp"
#include "game/courses/thrown_pickups.hpp"
#include "game/racers/rankings.hpp"

namespace coursetest {
namespace {

using st = courses::thrown_spawner_task;
using tt = courses::thrown_pickup_task;
using lp = courses::thrown_launch_point;
namespace v = courses::vram;

class ThrownPickupTest : public CourseObjectTest {
protected:
    void SetUp() override {
        CourseObjectTest::SetUp();
        register_functions({{v::updateThrownPickupSpawner, updateThrownPickupSpawner},
                            {v::initThrownPickupModel, initThrownPickupModel},
                            {v::updateThrownPickupModel, updateThrownPickupModel},
                            {v::renderThrownPickupModel, renderThrownPickupModel}});
        plant_flat_course(1);
        viewports(2);
        for (uint32_t k = 0; k < 2; k++) {
            focus(k, 0, 0);
            eye(k, {0, 0, 0});
        }
        // Spawner 1's four launch points in a heap block.
        const int16_t handle = (int16_t)call(allocRelocatableHeapBlock, 4 * lp::size);
        points = (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)handle);
        rdram.w32(courses::thrown_launch_point_lists + 4, points);
        for (uint32_t p = 0; p < 4; p++) {
            const GameAddr a = point(p);
            rdram.w32(a, lp::position[0], (uint32_t)((int32_t)(100 + 50 * p) * unit));
            rdram.w32(a, lp::position[1], (uint32_t)(ground + (int32_t)p * unit));
            rdram.w32(a, lp::position[2], (uint32_t)(-(int32_t)(10 * p) * unit));
            rdram.w16(a, lp::yaw, (uint16_t)(1024 * p + 100));
            rdram.w16(a, lp::surface_hint, (uint16_t)(p + 3));
        }
        rdram.w32(courses::thrown_model_word, 0x02004560u);
        spawner = task(v::updateThrownPickupSpawner, 1);
    }
    GameAddr point(uint32_t p) const { return points + lp::size * p; }

    // The thrown objects in the task list, oldest first.
    std::vector<GameAddr> thrown() const {
        std::vector<GameAddr> out;
        for (GameAddr t = rdram.r32(drimzel::callback_tasks::list_head, ctask::next); t != 0;
             t = rdram.r32(t, ctask::next)) {
            const uint32_t f = rdram.r32(t, ctask::function);
            if (f == v::initThrownPickupModel || f == v::updateThrownPickupModel) out.push_back(t);
        }
        return out;
    }
    // A thrown object spawned at a place, its init run.
    GameAddr throw_from(int32_t x, int32_t y, int32_t z, int16_t yaw, int16_t hint) {
        call(spawnThrownPickupModel, x, y, z, yaw, hint);
        const std::vector<GameAddr> t = thrown();
        EXPECT_EQ(t.size(), 1u);
        update({t.back()});
        return t.back();
    }

    GameAddr points = 0, spawner = 0;
};

// Attempts on frames 1, 34, 67, ...: the drawn point, or the one after it
// when it is the last one used (0 at the start); the object takes the
// point's position, yaw and hint.
TEST_F(ThrownPickupTest, CadenceAndNoPointTwiceInARow) {
    place_racer(0, 100 * unit + 0x13FFFFFF, 0, 0);
    plant_random(1, {0x00, 0x04, 0x02, 0x06, 0x03, 0x01});
    const int expected_points[] = {1, 0, 2, 3, 0, 1};
    std::vector<GameAddr> seen;
    for (int f = 1; f <= 6 * 33; f++) {
        update({spawner});
        const std::vector<GameAddr> now = thrown();
        const bool launch = (f - 1) % 33 == 0;
        ASSERT_EQ(now.size(), seen.size() + (launch ? 1 : 0)) << "frame " << f;
        EXPECT_EQ(rdram.s16(spawner, st::timer), (int16_t)(32 - (f - 1) % 33)) << "frame " << f;
        if (!launch) continue;
        const GameAddr t = now.back();
        const int p = expected_points[(f - 1) / 33];
        EXPECT_EQ((int8_t)rdram.r8(spawner, st::last_point), p);
        for (uint32_t k = 0; k < 3; k++)
            EXPECT_EQ(rdram.s32(t, tt::position[k]), rdram.s32(point((uint32_t)p), lp::position[k]));
        EXPECT_EQ(rdram.s16(t, tt::yaw), rdram.s16(point((uint32_t)p), lp::yaw));
        EXPECT_EQ(rdram.s16(t, tt::surface_hint), p + 3);
        seen = now;
    }
}

// No active racer within 5120.0 of point 0 on both axes: nothing is thrown
// but the wait restarts; an inactive racer does not count; the record mode
// throws with nobody near.
TEST_F(ThrownPickupTest, ThrowsOnlyWithARacerNearOrInRecordMode) {
    place_racer(0, 100 * unit + 0x14000000, 0, 0);
    place_racer(1, 100 * unit, 0, 0);
    rdram.w8(drimzel::racers::racer_address(1), rp::is_active, 0);
    update({spawner});
    EXPECT_TRUE(thrown().empty());
    EXPECT_EQ(rdram.s16(spawner, st::timer), 32);
    for (int f = 0; f < 32; f++) update({spawner});
    rdram.w8(race::game_mode, 2);
    update({spawner});
    EXPECT_EQ(thrown().size(), 1u);
    EXPECT_EQ(secondary_draws(), 1);
}

// Launched 200.0 below the ground towards -x (yaw 1024: 7.0 a frame): the
// 50 frames of the delay test nothing; the 51st lifts it onto the ground
// with sound 32 and 5.5 up and tests no racer; every later frame that ends
// falling tests; the second contact removes it in that frame.
TEST_F(ThrownPickupTest, FlightBelowTheGroundBounceAndEnd) {
    std::vector<int> tests;
    int frame = 0;
    testkit::fake(applyItemHitToRacePlayersInsideSphere, [&](uint8_t* r, recomp_context* c) {
        auto [centre, radius, bits] = recomp::args<GameAddr, int32_t, uint16_t>(r, c);
        EXPECT_EQ(radius, 0x170000);
        EXPECT_EQ(bits, 0x20);
        (void)centre;
        tests.push_back(frame);
    });
    const int32_t x0 = 600 * unit, y0 = ground - 200 * unit;
    const int32_t z0 = -50 * unit;
    const GameAddr t = throw_from(x0, y0, z0, 1024, (int16_t)grid.surface_at(x0, z0));
    EXPECT_EQ(rdram.s32(t, tt::velocity[0]), -0x70000);
    EXPECT_EQ(rdram.s32(t, tt::velocity[1]), 0xB0000);
    EXPECT_EQ(rdram.s32(t, tt::velocity[2]), 0);
    int32_t y = y0, vy = 0xB0000;
    std::vector<int> contacts, expected_tests;
    for (frame = 1; frame <= 200; frame++) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        update({t});
        y += vy;
        vy -= 0x5000;
        if (frame > 50 && y < ground) {
            y = ground;
            vy = 0x58000;
            contacts.push_back(frame);
        }
        if (thrown().empty()) break; // removed at the second contact
        EXPECT_EQ(rdram.s32(t, tt::position[0]), x0 - 7 * unit * frame);
        EXPECT_EQ(rdram.s32(t, tt::position[2]), z0);
        EXPECT_EQ(rdram.s16(t, tt::pitch), (int16_t)(-32 * frame));
        EXPECT_EQ(rdram.s32(t, tt::position[1]), y);
        EXPECT_EQ(rdram.s32(t, tt::velocity[1]), vy);
        EXPECT_EQ(rdram.s16(t, tt::flight_delay), std::max(0, 50 - frame));
        if (frame > 50 && vy <= 0) expected_tests.push_back(frame);
        EXPECT_EQ(queued(courses::thrown_queue), (Queued{{v::renderThrownPickupModel, t}}));
    }
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0], 51);
    EXPECT_EQ(frame, contacts[1]);
    // The frame of the second contact: removed, nothing queued.
    EXPECT_TRUE(thrown().empty());
    EXPECT_TRUE(queued(courses::thrown_queue).empty());
    EXPECT_EQ(tests, expected_tests);
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0], (Sound{32, tt::position.address(t), 127, 50}));
}

// While paused: an object hangs still and is drawn, a new one waits in its
// first state, the spawner neither counts nor throws.
TEST_F(ThrownPickupTest, PauseHoldsSpawnerAndObjects) {
    place_racer(0, 100 * unit, 0, 0);
    update({spawner});
    const GameAddr first = thrown().at(0);
    update({first});
    update({spawner, first});
    auto state = [&] {
        return std::vector<int32_t>{rdram.s32(first, tt::position[0]), rdram.s32(first, tt::position[1]),
                                    rdram.s32(first, tt::position[2]), rdram.s32(first, tt::velocity[1]),
                                    rdram.s16(first, tt::pitch),       rdram.s16(first, tt::flight_delay)};
    };
    const std::vector<int32_t> before = state();
    const int16_t timer = rdram.s16(spawner, st::timer);
    call(spawnThrownPickupModel, 0, 0, 0, 0, 0);
    const GameAddr second = thrown().at(1);
    pause(true);
    for (int f = 0; f < 40; f++) {
        update({spawner, first, second});
        EXPECT_EQ(state(), before);
        EXPECT_EQ(rdram.s16(spawner, st::timer), timer);
        EXPECT_EQ(rdram.r32(second, ctask::function), v::initThrownPickupModel);
        EXPECT_EQ(model_draws(lines(build()), slot10, slot11).size(), 2u);
    }
    EXPECT_EQ(thrown().size(), 2u);
}

// The matrix: pitch about X, then the yaw, 25.0 above the position; the
// model word of entry 12; built once for both viewports.
TEST_F(ThrownPickupTest, DrawWordsAndMatrix) {
    count_matrices();
    const GameAddr t =
        throw_from(50 * unit, ground + 100 * unit, -50 * unit, 300, (int16_t)grid.surface_at(50 * unit, -50 * unit));
    // The launch turned by the yaw: x = -7 sin, z = -7 cos.
    const double yaw = 2.0 * M_PI * 300 / 4096;
    EXPECT_NEAR(rdram.s32(t, tt::velocity[0]) / 65536.0, -7 * std::sin(yaw), 0.01);
    EXPECT_NEAR(rdram.s32(t, tt::velocity[2]) / 65536.0, -7 * std::cos(yaw), 0.01);
    for (int f = 0; f < 9; f++) update({t});
    const GameAddr m = build_model_in_two_viewports(t, tt::matrix, slot10, slot11, 0x02004560u);
    ASSERT_NE(m, 0u);
    const double p = 2.0 * M_PI * -288 / 4096, cp = std::cos(p), sp = std::sin(p);
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    // Rx(pitch) × Ry(yaw), rows.
    expect_rotation(m, {{{cy, 0, -sy}, {sp * sy, cp, sp * cy}, {cp * sy, -sp, cp * cy}}}, 3.0 / 4096);
    expect_translation(m, rdram.s32(t, tt::position[0]), rdram.s32(t, tt::position[1]) + 25 * unit,
                       rdram.s32(t, tt::position[2]), 0);
}

} // namespace
} // namespace coursetest
