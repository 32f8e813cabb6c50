// The launch ramp and lift exit objects: frame tables of timer, state and
// position worked out from the objects' timings and the table sines (with a
// pause in the arc), the lift exit object under a racer moved the way the
// ramp ride moves it, the removal frames, and the draw in two viewports.
#include <gtest/gtest.h>

#include "course_draw_fixture.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/courses/ride_objects.hpp"
#include "game/engine/packed_matrix.hpp"
#include "object_states.hpp"
#include "testkit/fixed_tables.hpp"

namespace coursetest {
namespace {

using ro = courses::ride_object_task;
using info = courses::race_course_info;
namespace v = courses::vram;

// Q12 sine and cosine as the game's table gives them.
int32_t q12_sin(int32_t a) {
    a &= 0xFFF;
    if (a == 1024) return 4096;
    if (a == 3072) return -4096;
    return testkit::sine_sample((uint32_t)a) >> 3;
}
int32_t q12_cos(int32_t a) { return q12_sin(a + 1024); }
int32_t q12_mul(int64_t v, int32_t m) { return (int32_t)(v * m / 4096); } // truncated toward zero

struct Vec {
    int32_t x, y, z;
    bool operator==(const Vec&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Vec& p) { return os << p.x << ", " << p.y << ", " << p.z; }

// A row vector (0, 0, vz) or (vx, 0, vz) turned by the Y rotation of `h`.
Vec turned_y(int32_t h, int32_t vx, int32_t vz) {
    const int32_t c = q12_cos(h), s = q12_sin(h);
    return {q12_mul(vx, c) + q12_mul(vz, s), 0, q12_mul(vx, -s) + q12_mul(vz, c)};
}

class RideObjectTest : public CourseDrawTest {
protected:
    static constexpr int16_t course = 2;
    static constexpr Vec ramp_base{0x01230000, 0x00450000, -0x00670000};
    static constexpr Vec lift_base{-0x00400000, 0x00100000, 0x00200000};

    void SetUp() override {
        CourseDrawTest::SetUp();
        testkit::load_fixed_math_tables(rdram);
        coursefix::register_ride_object_states();
        slot10 = block_in_slot(race::slot::common_raw, 0x100);
        slot11 = block_in_slot(race::slot::common_a, 0x100);
        set_course(course);
    }
    void set_course(int16_t id) {
        rdram.w16(race::course_id, (uint16_t)id);
        const GameAddr c = courses::course_race_info_address((uint32_t)id);
        rdram.w16(c, info::launch_ramp_heading, (uint16_t)ramp_heading);
        rdram.w16(c, info::lift_exit_heading, (uint16_t)lift_heading);
        for (uint32_t k = 0; k < 3; k++) {
            rdram.w32(c, info::launch_ramp_position[k], (uint32_t)(&ramp_base.x)[k]);
            rdram.w32(c, info::lift_exit_position[k], (uint32_t)(&lift_base.x)[k]);
        }
    }
    void pause(bool on) { rdram.w8(race::pause_flag, on ? 1 : 0); }

    GameAddr create(uint32_t init) {
        GameAddr t = (GameAddr)call(createCallbackTask, init, 0, 100);
        EXPECT_NE(t, 0u);
        return t;
    }
    // The creation frame: the frame start and the init.
    void create_frame(GameAddr t) { update({t}); }

    Vec position(GameAddr t) const {
        return {rdram.s32(t, ro::position[0]), rdram.s32(t, ro::position[1]), rdram.s32(t, ro::position[2])};
    }
    // The draw callback queued on the course geometry queue this frame, or 0.
    uint32_t queued_draw() const {
        const GameAddr node = rdram.r32(courses::queue_course_geometry);
        return node == 0 ? 0 : rdram.r32(node, render::callback_node::function);
    }
    bool removed(GameAddr t) const { return rdram.r16(t, ctask::active) == 0; }

    int16_t ramp_heading = 0; // the ramp's object heads a quarter turn on: along +X
    int16_t lift_heading = 300;
    GameAddr slot10 = 0, slot11 = 0;
};

// 70 arc frames (51 at 2.0, 19 at 4.0 along local -Z, a pause of 5 frames
// inserted after the 30th), 100 tilted exit frames accelerating from 4.0 to
// 10.0 by 1/32 a frame, then the removal on the frame after, without a draw.
TEST_F(RideObjectTest, LaunchRampFrameTable) {
    GameAddr t = create(v::initLaunchRampCourseObject);
    create_frame(t);
    EXPECT_EQ(queued_draw(), 0u); // first drawn the frame after its creation
    Vec expected{ramp_base.x + 0x680000, ramp_base.y, ramp_base.z};
    EXPECT_EQ(position(t), expected);
    EXPECT_EQ(rdram.s16(t, ro::timer), 70);
    EXPECT_EQ(rdram.s32(t, ro::velocity[2]), -0x20000);
    EXPECT_EQ(rdram.r32(t, ctask::function), v::updateLaunchRampCourseObjectArc);

    int frame = 0;
    for (int arc = 1; arc <= 70; arc++) {
        if (arc == 31) {
            pause(true);
            for (int p = 0; p < 5; p++) {
                update({t});
                EXPECT_EQ(position(t), expected) << "paused";
                EXPECT_EQ(rdram.s16(t, ro::timer), 40);
                EXPECT_EQ(queued_draw(), v::renderLaunchRampCourseObject);
            }
            pause(false);
        }
        update({t});
        frame++;
        expected.x -= arc <= 51 ? 0x20000 : 0x40000;
        SCOPED_TRACE(testing::Message() << "arc frame " << arc);
        EXPECT_EQ(position(t), expected);
        EXPECT_EQ(queued_draw(), v::renderLaunchRampCourseObject);
        EXPECT_EQ(rdram.s16(t, ro::timer), arc == 70 ? 100 : 70 - arc);
        EXPECT_EQ(rdram.r32(t, ctask::function),
                  arc == 70 ? v::updateLaunchRampCourseObjectExit : v::updateLaunchRampCourseObjectArc);
    }
    EXPECT_EQ(expected.x, ramp_base.x + 0x680000 - 51 * 0x20000 - 19 * 0x40000);

    // Tilted 256 about X: local -Z climbs along +X.
    const int32_t sx = q12_sin(256), cx = q12_cos(256);
    int32_t vz = -0x40000;
    for (int exit = 1; exit <= 100; exit++) {
        if (vz >= -0x9FFFF) vz -= 0x2000;
        update({t});
        expected.x += q12_mul(vz, cx);
        expected.y += q12_mul(-(int64_t)vz, sx);
        SCOPED_TRACE(testing::Message() << "exit frame " << exit);
        EXPECT_EQ(rdram.s32(t, ro::velocity[2]), vz);
        EXPECT_EQ(position(t), expected);
        EXPECT_EQ(rdram.s16(t, ro::timer), 100 - exit);
        EXPECT_FALSE(removed(t));
        EXPECT_EQ(queued_draw(), v::renderLaunchRampCourseObject);
    }
    EXPECT_EQ(vz, -0xA0000);
    pause(true); // the removal happens in a pause too
    update({t});
    EXPECT_TRUE(removed(t));
    EXPECT_EQ(queued_draw(), 0u);
}

// The lift exit object: created under a racer set down at the lift exit the
// way the ramp ride does it, it keeps the racer's x and z 4.0 below it for
// the 40 launch frames from the creation frame on; then it turns by 2 × 42 a
// frame for 24 frames, goes straight on for 56 and is removed.
TEST_F(RideObjectTest, LiftExitStaysUnderTheRacer) {
    const Vec start = turned_y(lift_heading, -0x200000, 0x400000);
    Vec racer{lift_base.x + start.x, lift_base.y + 0x80000, lift_base.z + start.z};
    const Vec step = turned_y(lift_heading, 0, -0x40000);
    GameAddr t = create(v::initLiftExitCourseObject);
    for (int frame = 1; frame <= 40; frame++) {
        racer = {racer.x + step.x, racer.y, racer.z + step.z};
        update({t});
        SCOPED_TRACE(testing::Message() << "launch frame " << frame);
        EXPECT_EQ(position(t), (Vec{racer.x, racer.y - 0x40000, racer.z}));
        EXPECT_EQ(queued_draw(), v::renderLiftExitCourseObject);
        EXPECT_EQ(rdram.s16(t, ro::timer), frame == 40 ? 24 : 40 - frame);
        EXPECT_EQ(rdram.r32(t, ctask::function),
                  frame == 40 ? v::updateLiftExitCourseObjectTurn : v::updateLiftExitCourseObjectLaunch);
    }
    Vec expected = position(t);
    int32_t heading = lift_heading;
    for (int frame = 1; frame <= 24; frame++) {
        for (int half = 0; half < 2; half++) {
            heading -= 42;
            const Vec d = turned_y(heading, 0, -0x20000);
            expected = {expected.x + d.x, expected.y, expected.z + d.z};
        }
        update({t});
        SCOPED_TRACE(testing::Message() << "turn frame " << frame);
        EXPECT_EQ(rdram.s16(t, ro::lift_heading), heading);
        EXPECT_EQ(position(t), expected);
        EXPECT_EQ(rdram.s16(t, ro::timer), frame == 24 ? 56 : 24 - frame);
    }
    EXPECT_EQ(heading, lift_heading - 2016);
    EXPECT_EQ(rdram.r32(t, ctask::function), v::updateLiftExitCourseObjectExit);
    const Vec d = turned_y(heading, 0, -0x20000);
    for (int frame = 1; frame <= 56; frame++) {
        if (frame == 20) { // a paused frame holds it
            pause(true);
            update({t});
            EXPECT_EQ(position(t), expected);
            EXPECT_EQ(queued_draw(), v::renderLiftExitCourseObject);
            pause(false);
        }
        expected = {expected.x + d.x, expected.y, expected.z + d.z};
        update({t});
        EXPECT_EQ(position(t), expected) << "exit frame " << frame;
        EXPECT_FALSE(removed(t));
    }
    update({t});
    EXPECT_TRUE(removed(t));
    EXPECT_EQ(queued_draw(), 0u);
}

// Paused at its creation the lift exit object is placed and drawn but does
// not move until the pause ends.
TEST_F(RideObjectTest, LiftExitCreatedInAPause) {
    pause(true);
    GameAddr t = create(v::initLiftExitCourseObject);
    update({t});
    const Vec start = turned_y(lift_heading, -0x200000, 0x400000);
    EXPECT_EQ(position(t), (Vec{lift_base.x + start.x, lift_base.y + 0x40000, lift_base.z + start.z}));
    EXPECT_EQ(rdram.s16(t, ro::timer), 40);
    EXPECT_EQ(queued_draw(), v::renderLiftExitCourseObject);
}

class RideObjectDrawTest : public RideObjectTest {
protected:
    // An object of either kind in its second frame, placed near viewport 0's
    // camera only.
    GameAddr object(uint32_t init) {
        GameAddr t = create(init);
        create_frame(t);
        update({t});
        return t;
    }
    Lines draw(GameAddr t, uint32_t model) const {
        return lines({{0xE7000000, 0},
                      {0xBC000806, slot10},
                      {0xBC000C06, slot11},
                      {0x01020040, rdram.r32(t, ro::matrix)},
                      {0x06000000, model}});
    }
    Lines prologue10() const { return lines({{0xE7000000, 0}, {0xBC000806, slot10}}); }
    // Viewport 0's eye on the object; viewport 1's far off.
    void cameras_at(GameAddr t) {
        viewports(2);
        const Vec p = position(t);
        eye(0, {p.x + 0x100000, p.y, p.z - 0x100000});
        eye(1, {p.x + 0x10000000, p.y, p.z});
    }
    void exhaust_frame_scratch() {
        for (uint32_t n : {0x1000u, 0x100u, 0x10u, 4u})
            while (call(allocMenuRenderScratch, n) != 0) {}
    }
};

// Words drawn for both objects in the viewport that sees them; the model of
// course 8 and of the others; the launch ramp object drawn level while its
// motion is tilted.
TEST_F(RideObjectDrawTest, DrawWordsInTheViewportThatSeesIt) {
    const std::pair<int16_t, uint32_t> models[] = {{2, 0x02000910u}, {8, 0x02003218u}, {0, 0x02000910u}};
    for (uint32_t init : {v::initLaunchRampCourseObject, v::initLiftExitCourseObject}) {
        for (const auto& [id, model] : models) {
            SCOPED_TRACE(testing::Message() << std::hex << init << std::dec << " course " << id);
            set_course(id);
            GameAddr t = object(init);
            if (init == v::initLaunchRampCourseObject)
                while (rdram.r32(t, ctask::function) != v::updateLaunchRampCourseObjectExit) update({t});
            update({t}); // tilted for the launch ramp, turning for the lift exit
            cameras_at(t);
            const Lines dl = lines(build());
            const Lines expected = draw(t, model);
            const std::vector<Lines> runs = runs_from(dl, prologue10(), expected.size());
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0], expected);
            // The matrix is the level one: its Y row and column are (0, 1, 0).
            const GameAddr m = rdram.r32(t, ro::matrix);
            ASSERT_NE(m, 0u);
            EXPECT_EQ(rdram.r32(m + 4 * 2), 0x00000001u); // elements 4, 5: integer halves
            EXPECT_EQ(rdram.r32(m + 4 * 10), 0u);         // and fractions
            EXPECT_EQ(rdram.r32(m + 4 * 3) >> 16, 0u);    // element 6
            EXPECT_EQ(rdram.r32(m + 4 * 11) >> 16, 0u);
            EXPECT_EQ(rdram.r32(m + 4 * 0) & 0xFFFF, 0u); // element 1
            EXPECT_EQ(rdram.r32(m + 4 * 8) & 0xFFFF, 0u);
            EXPECT_EQ(rdram.r32(m + 4 * 4) & 0xFFFF, 0u); // element 9
            EXPECT_EQ(rdram.r32(m + 4 * 12) & 0xFFFF, 0u);
            call(removeCallbackTask, t);
            call(resetAllViewports);
        }
    }
}

// A frame scratch that cannot hold the matrix: neither object is drawn in
// any viewport; the launch ramp object does not even ask for visibility
// (its matrix is tested first), the lift exit object asks first.
TEST_F(RideObjectDrawTest, NoMatrixNoDraw) {
    std::vector<int> asked;
    for (uint32_t init : {v::initLaunchRampCourseObject, v::initLiftExitCourseObject}) {
        SCOPED_TRACE(testing::Message() << std::hex << init);
        GameAddr t = object(init);
        cameras_at(t);
        exhaust_frame_scratch();
        int visibility_tests = 0;
        testkit::fake(isPositionNearCurrentRaceViewportCamera, [&](uint8_t*, recomp_context* c) {
            visibility_tests++;
            recomp::ret(c, 1);
        });
        EXPECT_TRUE(runs_from(lines(build()), prologue10(), 1).empty());
        EXPECT_EQ(rdram.r32(t, ro::matrix), 0u);
        asked.push_back(visibility_tests);
        testkit::remove_fakes();
        call(removeCallbackTask, t);
        call(resetAllViewports);
    }
    EXPECT_EQ(asked, (std::vector<int>{0, 2}));
}

} // namespace
} // namespace coursetest
