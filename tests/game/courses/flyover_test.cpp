// The course flyover actor with racer 0's surface and lap scripted: the
// long flight's timeline (the trigger by equality, 106, 42, 150 and 340
// frames, the hidden placements that wait for a lap, the tilt phase held at
// 0 on the rise's first frame and reaching 2080 52 frames later), a hold
// that ends after the second lap keeping the actor hidden, the short
// flight's three placements, the integration against a double-precision
// model, the approaches, and the draw through the real display-list builder:
// the seven commands, the matrices rebuilt per viewport, split-screen
// culling, a rotor matrix the scratch cannot give.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "course_object_fixture.hpp"
#include "game/courses/flyover.hpp"
#include "game/racers/race_player.hpp"

namespace coursetest {
namespace {

namespace v = courses::vram;
namespace fl = courses::flyover;
using ft = courses::flyover_task;
using rp = drimzel::racers::race_player;

class FlyoverTest : public CourseObjectTest {
protected:
    void SetUp() override {
        CourseObjectTest::SetUp();
        register_functions({{v::initRaceIntroFlyoverActor, initRaceIntroFlyoverActor},
                            {v::initRaceIntroFlyoverLongPan, initRaceIntroFlyoverLongPan},
                            {v::waitRaceIntroFlyoverLongPanTrigger, waitRaceIntroFlyoverLongPanTrigger},
                            {v::updateRaceIntroFlyoverLongPanRise, updateRaceIntroFlyoverLongPanRise},
                            {v::updateRaceIntroFlyoverLongPanPitchUp, updateRaceIntroFlyoverLongPanPitchUp},
                            {v::updateRaceIntroFlyoverLongPanHold, updateRaceIntroFlyoverLongPanHold},
                            {v::initRaceIntroFlyoverLongPanReturn, initRaceIntroFlyoverLongPanReturn},
                            {v::updateRaceIntroFlyoverLongPanReturn, updateRaceIntroFlyoverLongPanReturn},
                            {v::initRaceIntroFlyoverIdle, initRaceIntroFlyoverIdle},
                            {v::updateRaceIntroFlyoverIdle, updateRaceIntroFlyoverIdle},
                            {v::initRaceIntroFlyoverShortPan, initRaceIntroFlyoverShortPan},
                            {v::waitRaceIntroFlyoverShortPanSecond, waitRaceIntroFlyoverShortPanSecond},
                            {v::initRaceIntroFlyoverShortPanSecond, initRaceIntroFlyoverShortPanSecond},
                            {v::waitRaceIntroFlyoverShortPanFinal, waitRaceIntroFlyoverShortPanFinal},
                            {v::initRaceIntroFlyoverShortPanFinal, initRaceIntroFlyoverShortPanFinal},
                            {v::updateRaceIntroFlyoverShortPanFinal, updateRaceIntroFlyoverShortPanFinal},
                            {v::drawRaceIntroFlyoverActor, drawRaceIntroFlyoverActor}});
        rdram.w16(race::course_id, 3);
    }
    GameAddr racer0() const { return drimzel::racers::racer_address(0); }
    void surface(int16_t s) { rdram.w16(racer0(), rp::surface_index, (uint16_t)s); }
    void lap(int8_t l) { rdram.w8(racer0(), rp::lap_count, (uint8_t)l); }
    GameAddr state(GameAddr t) const { return rdram.r32(t, ctask::function); }
    bool drawn_queued(GameAddr t) const {
        for (const auto& [f, a] : queued(fl::draw_queue))
            if (f == v::drawRaceIntroFlyoverActor && a == t) return true;
        return false;
    }
    // Frames spent in `s` from now on, one update each.
    int frames_in(GameAddr t, GameAddr s, int limit = 1000) {
        int n = 0;
        while (state(t) == s && n < limit) {
            update({t});
            n++;
        }
        return n;
    }
    int32_t pos(GameAddr t, uint32_t k) const { return rdram.s32(t, ft::position[k]); }
};

// Course 3 with racer 0 on surfaces 52 then 54: the actor hovers at its
// start; 53 starts the rise. The timed states last 106, 42 and 150 frames;
// the return placement hides the actor (no draw, its point rewritten) until
// racer 0's lap count is 1, the return flight lasts 340, and the idle
// placement waits for lap 2.
TEST_F(FlyoverTest, LongFlightTimeline) {
    const GameAddr t = task(v::initRaceIntroFlyoverActor);
    update({t});
    EXPECT_EQ(state(t), v::initRaceIntroFlyoverLongPan);
    EXPECT_FALSE(drawn_queued(t));
    update({t});
    EXPECT_EQ(state(t), v::waitRaceIntroFlyoverLongPanTrigger);
    EXPECT_FALSE(drawn_queued(t)); // a placement queues no draw
    EXPECT_EQ(pos(t, 0), (int32_t)0xE6C45F50);
    EXPECT_EQ(pos(t, 1), (int32_t)0xED3C9CFB);
    EXPECT_EQ(pos(t, 2), (int32_t)0xD14CD682);
    EXPECT_EQ(rdram.s16(t, ft::heading), 0x1610);

    for (int16_t s : {52, 54, 52, 54}) {
        surface(s);
        for (int i = 0; i < 20; i++) update({t});
    }
    EXPECT_EQ(state(t), v::waitRaceIntroFlyoverLongPanTrigger);
    EXPECT_TRUE(drawn_queued(t));
    EXPECT_EQ(rdram.s16(t, ft::rotor_step), fl::cruise_rotor_step); // spun up by 4 a frame
    EXPECT_EQ(pos(t, 0), (int32_t)0xE6C45F50);                      // hovering: no speed, no climb
    EXPECT_EQ(pos(t, 2), (int32_t)0xD14CD682);

    surface(53);
    update({t});
    ASSERT_EQ(state(t), v::updateRaceIntroFlyoverLongPanRise);
    surface(54);
    // The rise's first frame: the speed was 0, so the tilt phase stays 0.
    update({t});
    EXPECT_EQ(rdram.s32(t, ft::speed), 0x2000);
    EXPECT_EQ(rdram.s16(t, ft::tilt_phase), 0);
    EXPECT_EQ(rdram.s16(t, ft::tilt), 0);
    for (int i = 0; i < 51; i++) update({t});
    EXPECT_EQ(rdram.s16(t, ft::tilt_phase), 2040);
    update({t});
    EXPECT_EQ(rdram.s16(t, ft::tilt_phase), 2080);
    update({t});
    EXPECT_EQ(rdram.s16(t, ft::tilt_phase), 2080); // held there
    EXPECT_EQ(rdram.s16(t, ft::tilt), 128);
    EXPECT_EQ(frames_in(t, v::updateRaceIntroFlyoverLongPanRise), 106 - 54);
    EXPECT_EQ(frames_in(t, v::updateRaceIntroFlyoverLongPanPitchUp), 42);
    EXPECT_EQ(frames_in(t, v::updateRaceIntroFlyoverLongPanHold), 150);
    ASSERT_EQ(state(t), v::initRaceIntroFlyoverLongPanReturn);

    // Hidden and rewritten every frame until lap 1.
    for (int i = 0; i < 5; i++) {
        rdram.w32(t, ft::position[0], 0);
        update({t});
        EXPECT_EQ(state(t), v::initRaceIntroFlyoverLongPanReturn);
        EXPECT_FALSE(drawn_queued(t));
        EXPECT_EQ(pos(t, 0), 0x05CA84CF);
    }
    lap(1);
    update({t});
    EXPECT_EQ(state(t), v::updateRaceIntroFlyoverLongPanReturn);
    EXPECT_EQ(frames_in(t, v::updateRaceIntroFlyoverLongPanReturn), 340);
    ASSERT_EQ(state(t), v::initRaceIntroFlyoverIdle);
    for (int i = 0; i < 5; i++) update({t});
    EXPECT_EQ(state(t), v::initRaceIntroFlyoverIdle);
    EXPECT_FALSE(drawn_queued(t));
    lap(2);
    update({t});
    EXPECT_EQ(state(t), v::updateRaceIntroFlyoverIdle);
    update({t});
    EXPECT_TRUE(drawn_queued(t));
}

// The hold ends after racer 0 has already reached its second lap: the
// return waits for a lap count of exactly 1 and the actor stays hidden.
TEST_F(FlyoverTest, ASecondLapBeforeTheHoldEndsKeepsItHidden) {
    const GameAddr t = task(v::initRaceIntroFlyoverActor);
    surface(53);
    for (int i = 0; i < 3; i++) update({t});
    ASSERT_EQ(state(t), v::updateRaceIntroFlyoverLongPanRise);
    lap(1);
    frames_in(t, v::updateRaceIntroFlyoverLongPanRise);
    frames_in(t, v::updateRaceIntroFlyoverLongPanPitchUp);
    lap(2);
    frames_in(t, v::updateRaceIntroFlyoverLongPanHold);
    for (int i = 0; i < 400; i++) {
        update({t});
        ASSERT_EQ(state(t), v::initRaceIntroFlyoverLongPanReturn) << i;
        ASSERT_FALSE(drawn_queued(t)) << i;
    }
}

// Course 6: parked with the slow rotor, lifted 112.875 on lap 1 with the
// fast rotor, then circling from lap 2 with the turn rate ramping to 24 a
// frame. Any other course leaves the actor in its first state.
TEST_F(FlyoverTest, ShortFlightAndOtherCourses) {
    rdram.w16(race::course_id, 5);
    const GameAddr idle = task(v::initRaceIntroFlyoverActor);
    for (int i = 0; i < 3; i++) update({idle});
    EXPECT_EQ(state(idle), v::initRaceIntroFlyoverActor);
    EXPECT_FALSE(drawn_queued(idle));

    rdram.w16(race::course_id, 6);
    const GameAddr t = task(v::initRaceIntroFlyoverActor);
    for (int i = 0; i < 2; i++) update({t});
    EXPECT_EQ(state(t), v::waitRaceIntroFlyoverShortPanSecond);
    for (int i = 0; i < 30; i++) update({t});
    EXPECT_EQ(rdram.s16(t, ft::rotor_step), fl::parked_rotor_step);
    EXPECT_EQ(pos(t, 1), (int32_t)0xE0CEDC73);
    lap(1);
    update({t});
    EXPECT_EQ(state(t), v::initRaceIntroFlyoverShortPanSecond);
    update({t});
    EXPECT_EQ(pos(t, 1) - (int32_t)0xE0CEDC73, (int32_t)(112.875 * unit));
    EXPECT_FALSE(drawn_queued(t));
    for (int i = 0; i < 80; i++) update({t}); // the placement stopped the rotor
    EXPECT_EQ(state(t), v::waitRaceIntroFlyoverShortPanFinal);
    EXPECT_EQ(rdram.s16(t, ft::rotor_step), fl::cruise_rotor_step);
    lap(2);
    update({t});
    update({t});
    EXPECT_EQ(state(t), v::updateRaceIntroFlyoverShortPanFinal);
    EXPECT_EQ(pos(t, 0), (int32_t)0xF049BD62);
    for (int i = 0; i < 10; i++) update({t});
    const int16_t before = rdram.s16(t, ft::heading);
    update({t});
    EXPECT_EQ((int16_t)(rdram.s16(t, ft::heading) - before), 24);
}

// One integration step against the formulas in 64-bit arithmetic: the rotor
// and heading advanced, y by the climb, x and z by -speed × sin and -speed ×
// cos of the new heading (the table's sine; the products truncated toward
// zero), the tilt from the phase. Heading 0 flies toward -z, 0x400 toward
// -x.
TEST_F(FlyoverTest, IntegrationStep) {
    struct Case {
        int16_t heading, turn;
        int32_t speed, climb;
        int16_t phase;
    };
    const Case cases[] = {{0, 0, 0x100000, 0, 0},
                          {0x400, 0, 0x100000, 0x20000, 0x800},
                          {0x7F0, 0x10, -0x123457, 5, 2080},
                          {0x200, -3, 0x100000, -0x20000, 1000},
                          {-0x300, 0x30, 0x7FFFFFF, 0, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        const GameAddr t = task(v::updateRaceIntroFlyoverIdle);
        rdram.w32(t, ft::position[0], 100 * unit);
        rdram.w32(t, ft::position[1], 200 * unit);
        rdram.w32(t, ft::position[2], -300 * unit);
        rdram.w16(t, ft::heading, (uint16_t)c.heading);
        rdram.w16(t, ft::turn_rate, (uint16_t)c.turn);
        rdram.w32(t, ft::speed, (uint32_t)c.speed);
        rdram.w32(t, ft::climb_rate, (uint32_t)c.climb);
        rdram.w16(t, ft::tilt_phase, (uint16_t)c.phase);
        rdram.w16(t, ft::rotor_angle, 0x7FF0);
        rdram.w16(t, ft::rotor_step, 0x30);
        call(updateRaceIntroFlyoverActor, t);
        const int16_t h = (int16_t)(c.heading + c.turn);
        EXPECT_EQ(rdram.s16(t, ft::heading), h);
        EXPECT_EQ(rdram.s16(t, ft::rotor_angle), (int16_t)0x8020);
        const int64_t s = call(fixedSine, (int32_t)h), co = call(fixedCosine, (int32_t)h);
        EXPECT_EQ(pos(t, 0), 100 * unit + (int32_t)(-(int64_t)c.speed * s / 4096));
        EXPECT_EQ(pos(t, 1), 200 * unit + c.climb);
        EXPECT_EQ(pos(t, 2), -300 * unit + (int32_t)(-(int64_t)c.speed * co / 4096));
        const int32_t lift = call(fixedSine, c.phase + 0x400);
        EXPECT_EQ(rdram.s16(t, ft::tilt), (int16_t)(0x80 - (lift + 4096) / 64));
        EXPECT_TRUE(drawn_queued(t));
        if (c.heading == 0) {
            EXPECT_EQ(pos(t, 2), -316 * unit);
        }
        if (c.heading == 0x400) {
            EXPECT_EQ(pos(t, 0), 84 * unit);
        }
    }
}

// The approaches: the rotor step and the turn rate by 4, snapping within 4;
// the climb and the speed by 0x2000; the bank eased by an eighth toward
// twice the negated turn; the tilt phase up while flying without slowing
// down (to 2080 at most), down otherwise (to 0).
TEST_F(FlyoverTest, Approaches) {
    const GameAddr t = task(v::updateRaceIntroFlyoverIdle);
    struct Small {
        int16_t from;
        int32_t target;
        int16_t to;
    };
    for (const Small& c : std::initializer_list<Small>{{0, 0x130, 4},
                                                       {0x12C, 0x130, 0x130},
                                                       {0x12B, 0x130, 0x12F},
                                                       {0x134, 0x130, 0x130},
                                                       {0x135, 0x130, 0x131},
                                                       {0x7FFE, -0x7FFE, 0x7FFE + 4 - 0x10000}}) {
        SCOPED_TRACE(c.from);
        rdram.w16(t, ft::rotor_step, (uint16_t)c.from);
        call(approachRaceIntroFlyoverSpinStep, t, c.target);
        EXPECT_EQ(rdram.s16(t, ft::rotor_step), c.to);
        rdram.w16(t, ft::turn_rate, (uint16_t)c.from);
        rdram.w16(t, ft::bank, 100);
        call(approachRaceIntroFlyoverPitchVelocity, t, c.target);
        EXPECT_EQ(rdram.s16(t, ft::turn_rate), c.to);
        EXPECT_EQ(rdram.s16(t, ft::bank), (int16_t)(100 + ((-2 * c.to - 100) >> 3)));
    }
    struct Large {
        int32_t from, target, to;
    };
    for (const Large& c : std::initializer_list<Large>{{0, 0x20000, 0x2000},
                                                       {0x1F000, 0x20000, 0x20000},
                                                       {0, -0x20000, -0x2000},
                                                       {-0x1FFF, -0x4000, -0x3FFF},
                                                       {-0x2000, -0x4000, -0x4000}}) {
        SCOPED_TRACE(c.from);
        rdram.w32(t, ft::climb_rate, (uint32_t)c.from);
        call(approachRaceIntroFlyoverVerticalVelocity, t, c.target);
        EXPECT_EQ(rdram.s32(t, ft::climb_rate), c.to);
        rdram.w32(t, ft::speed, (uint32_t)c.from);
        call(approachRaceIntroFlyoverOrbitRadius, t, c.target);
        EXPECT_EQ(rdram.s32(t, ft::speed), c.to);
    }
    struct Phase {
        int32_t speed, target;
        int16_t from, to;
    };
    for (const Phase& c : std::initializer_list<Phase>{{0x2000, 0x100000, 0, 40},
                                                       {0x100000, 0x100000, 2040, 2080},
                                                       {0x100000, 0x100000, 2080, 2080},
                                                       {0, 0x100000, 0, 0},
                                                       {0, 0x100000, 80, 40},
                                                       {0x100000, 0, 2080, 2040}}) {
        SCOPED_TRACE(c.from);
        rdram.w32(t, ft::speed, (uint32_t)c.speed);
        rdram.w16(t, ft::tilt_phase, (uint16_t)c.from);
        call(approachRaceIntroFlyoverOrbitRadius, t, c.target);
        EXPECT_EQ(rdram.s16(t, ft::tilt_phase), c.to);
    }
}

// The draw's seven commands through the decoder: the model prologue of
// slots 10 and 11, the body matrix and list, the rotor matrix and list; the
// body turned by heading + 0x800 at the actor's point, the rotor 96.0 above
// it. Both matrices are built in every viewport that sees the actor (the
// second viewport's eye is 3000.0 away on x, past the cull distance of
// 2976.0); with the scratch unable to give the rotor's, nothing is drawn.
TEST_F(FlyoverTest, DrawCommandsCullingAndAFullScratch) {
    count_matrices();
    viewports(4);
    for (uint32_t n = 0; n < 4; n++) eye(n, {(n == 1 ? 3000 : 10 * (int32_t)n) * unit, 0, 0});
    // Flying straight (no turn, so no bank), level (the tilt phase is 0).
    const GameAddr t = task(v::updateRaceIntroFlyoverLongPanHold);
    rdram.w16(t, ft::heading, 0x100);
    rdram.w32(t, ft::position[1], 50 * unit);
    update({t});
    const int16_t heading = rdram.s16(t, ft::heading);
    const Lines dl = lines(build());
    EXPECT_EQ(matrices_built, 6);
    const std::vector<Lines> draws = model_draws(dl, slot10, slot11);
    ASSERT_EQ(draws.size(), 3u);
    const GameAddr body = rdram.r32(t, ft::body_matrix), rotor = rdram.r32(t, ft::rotor_matrix);
    const std::vector<Lines> last =
        runs_from(dl, lines({{0xE7000000, 0}, {0xBC000806, slot10}, {0xBC000C06, slot11}, {0x01020040, body}}), 7);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], lines({{0xE7000000, 0},
                              {0xBC000806, slot10},
                              {0xBC000C06, slot11},
                              {0x01020040, body},
                              {0x06000000, 0x020028F0},
                              {0x01020040, rotor},
                              {0x06000000, 0x02002DB8}}));
    // A turn about Y at the point; the rotor 96.0 above it.
    EXPECT_EQ(rdram.s16(t, ft::tilt), 0);
    EXPECT_EQ(rdram.s16(t, ft::bank), 0);
    expect_rotation_y(body, (double)(int16_t)(heading + 0x800), 1.0, 1.0, 0.001);
    expect_translation(body, pos(t, 0), pos(t, 1), pos(t, 2), 1);
    expect_translation(rotor, pos(t, 0), pos(t, 1) + 96 * unit, pos(t, 2), 2);

    // The rotor's matrix fails: nothing appended in any viewport.
    int calls = 0;
    testkit::fake(allocFixedTransformMatrix, [&calls](uint8_t* r, recomp_context* c) {
        if (calls++ % 2 == 1) recomp::ret(c, 0);
        else ::allocFixedTransformMatrix(r, c);
    });
    update({t});
    EXPECT_TRUE(model_draws(lines(build()), slot10, slot11).empty());
    EXPECT_EQ(calls, 6); // both tried in each of the three viewports

    EXPECT_EQ(rdram.r32(t, ft::rotor_matrix), 0u);
}

} // namespace
} // namespace coursetest
