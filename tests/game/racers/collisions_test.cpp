// Body collisions between racers and the cylinder and sphere services:
// boundary equalities, the pair order, the push-out against a
// double-precision computation, the velocity reflection and the refusal of
// racer indices outside the four.
#include <cmath>

#include "drimzel/log.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;

// 1.0 in the 16.16 format of positions, radii and heights.
constexpr int32_t unit = 0x10000;
// Game address of the object's centre point. The cylinder and sphere services are handed this
// address, so set_centre has to run before they are called.
constexpr GameAddr centre = 0x80300000u;

class CollisionTest : public testkit::GameTest {
protected:
    void SetUp() override { testkit::load_fixed_math_tables(rdram); }
    // An active racer standing at (x, z) with its base at y.
    void place(uint32_t i, int32_t x, int32_t y, int32_t z, int32_t radius = 2 * unit, int32_t height = 4 * unit) {
        const GameAddr r = racer_address(i);
        // Switches the racer on every time, so a test that wants an inactive racer must clear this
        // after place. State flags, protection, velocity and pending hits are not touched here and
        // carry over between cases.
        recomp::set(rdram, r, rp::is_active, 1);
        recomp::set(rdram, r, rp::position[0], x);
        recomp::set(rdram, r, rp::position[1], y);
        recomp::set(rdram, r, rp::position[2], z);
        // Kept equal to the y position, so a case has one height whichever of the two fields a
        // service reads.
        recomp::set(rdram, r, rp::base_height, y);
        recomp::set(rdram, r, rp::collision_radius, radius);
        recomp::set(rdram, r, rp::collision_height, height);
    }
    int32_t x(uint32_t i) const { return recomp::get(rdram, racer_address(i), rp::position[0]); }
    int32_t z(uint32_t i) const { return recomp::get(rdram, racer_address(i), rp::position[2]); }
    // The point is three consecutive 32-bit words: x, y, z. For a cylinder, cy is its base, as the
    // height cases show.
    void set_centre(int32_t cx, int32_t cy, int32_t cz) {
        rdram.w32(centre, (uint32_t)cx);
        rdram.w32(centre + 4, (uint32_t)cy);
        rdram.w32(centre + 8, (uint32_t)cz);
    }
    uint16_t hits(uint32_t i) const { return recomp::get(rdram, racer_address(i), rp::pending_hit_flags); }
};

// Racers 0 and 1 with radii 2 units each (R = 4 units), both 4 units tall.
TEST_F(CollisionTest, BodyCollisionBoundaries) {
    // A stays at the origin and only B is moved. Both flag words are written for each case, so
    // nothing leaks from one case to the next.
    struct Case {
        const char* name;
        int32_t bx, by, bz;
        uint32_t a_flags, b_flags;
        int8_t b_ghost;
        uint8_t b_active;
        // Moves are along z only, because racers in the same place get angle 0 and part along that
        // axis, A towards positive z and B towards negative z.
        int32_t adz, bdz; // z moves of A and B
    };
    constexpr int32_t R = 4 * unit;
    // Horizontal contact is strict, so a distance of exactly R is no collision, while touching
    // heights do count. Each racer takes half the overlap, rounded down: an overlap of 1 moves
    // nobody and an overlap of 2 moves each by 1. When one racer is held, the other takes the
    // whole R.
    const Case cases[] = {
        {"exactly R apart", 0, 0, R, 0, 0, 0, 1, 0, 0},
        {"overlap of one", 0, 0, R - 1, 0, 0, 0, 1, 0, 0},
        {"overlap of two", 0, 0, R - 2, 0, 0, 0, 1, -1, 1},
        {"same place", 0, 0, 0, 0, 0, 0, 1, R / 2, -R / 2},
        {"heights touch", 0, 4 * unit, 0, 0, 0, 0, 1, R / 2, -R / 2},
        {"heights touch from below", 0, -4 * unit, 0, 0, 0, 0, 1, R / 2, -R / 2},
        {"heights apart", 0, 4 * unit + 1, 0, 0, 0, 0, 1, 0, 0},
        {"only B held", 0, 0, 0, 0, state_flag::no_finish, 0, 1, R, 0},
        {"only A held", 0, 0, 0, state_flag::no_finish, 0, 0, 1, 0, -R},
        {"both held", 0, 0, 0, state_flag::no_finish, state_flag::no_finish, 0, 1, 0, 0},
        {"B a ghost", 0, 0, 0, 0, 0, 1, 1, 0, 0},
        {"B inactive", 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"B out of collisions", 0, 0, 0, 0, state_flag::flattened, 0, 1, 0, 0},
        {"A out of collisions", 0, 0, 0, state_flag::flattened, 0, 0, 1, 0, 0},
        {"apart on x only", R, 0, 0, 0, 0, 0, 1, 0, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Both racers are put back because the previous case may have pushed them.
        place(0, 0, 0, 0);
        place(1, t.bx, t.by, t.bz);
        recomp::set(rdram, racer_address(0), rp::state_flags, t.a_flags);
        recomp::set(rdram, racer_address(1), rp::state_flags, t.b_flags);
        recomp::set(rdram, racer_address(1), rp::is_ghost, t.b_ghost);
        // Written after place, which would otherwise set it to 1 again.
        recomp::set(rdram, racer_address(1), rp::is_active, t.b_active);
        call(resolveRacePlayerBodyCollisions);
        EXPECT_EQ(x(0), 0);
        EXPECT_EQ(x(1), t.bx);
        EXPECT_EQ(z(0), t.adz);
        EXPECT_EQ(z(1), t.bz + t.bdz);
        // Bodies are separated horizontally only, so B's height must survive even when the overlap
        // is vertical as well.
        EXPECT_EQ(recomp::get(rdram, racer_address(1), rp::position[1]), t.by);
        expect_stack_balanced();
    }
}

TEST_F(CollisionTest, PairPushedIntoAThirdIsSeparatedInTheSameCall) {
    place(0, 0, 0, 0);
    place(1, 0, 0, 0);
    place(2, 0, 0, 6 * unit); // 6 units from racer 0: apart until it moves 2 units toward it
    call(resolveRacePlayerBodyCollisions);
    // Pair (0, 1) moves racer 0 to z = 2 units, 4 units short of racer 2 by
    // R: just touching, so pair (0, 2) leaves them; racer 1 goes to -2.
    EXPECT_EQ(z(0), 2 * unit);
    // Racer 1 ends 8 units from racer 2, so pair (1, 2) has nothing to do.
    EXPECT_EQ(z(1), -2 * unit);
    EXPECT_EQ(z(2), 6 * unit);

    place(0, 0, 0, 0);
    place(1, 0, 0, 0);
    place(2, 0, 0, 5 * unit);
    call(resolveRacePlayerBodyCollisions);
    // Now racer 0 at 2 units overlaps racer 2 by 1 unit: each moves half.
    EXPECT_EQ(z(1), -2 * unit);
    // This leaves racers 0 and 1 only 3.5 units apart, half a unit inside R. Racer 1 stays at -2,
    // so pair (0, 1) is not visited again within the call.
    EXPECT_EQ(z(0), 2 * unit - unit / 2);
    EXPECT_EQ(z(2), 5 * unit + unit / 2);
}

// The push moves both racers apart along the line between them by half the
// overlap each, as a double-precision computation says within the Q12
// rounding of the sine table.
TEST_F(CollisionTest, BodyPushAgreesWithDoublePrecision) {
    // Covers both axes, diagonals, uneven slopes and distances below one unit, with both signs on
    // x and z.
    const int32_t positions[][2] = {{unit, 0},
                                    {unit, unit},
                                    {-3 * unit, unit / 3},
                                    {1234567, -2345678 / 10},
                                    {-unit / 7, -3 * unit},
                                    {0, -unit},
                                    {2 * unit, -2 * unit + 5}};
    for (const auto& p : positions) {
        SCOPED_TRACE(testing::Message() << p[0] << ", " << p[1]);
        // Two radii of 20 units give a reach of 40, so every listed position overlaps.
        place(0, 0, 0, 0, 20 * unit, 4 * unit);
        place(1, p[0], 0, p[1], 20 * unit, 4 * unit);
        call(resolveRacePlayerBodyCollisions);
        const double d = std::hypot((double)p[0], (double)p[1]);
        // The distance is floored and the halving truncated to match integer arithmetic. For
        // (unit, 0) the overlap is 39 units and half is 19.5, so racer 0 goes to x = -19.5 units
        // and racer 1 to 20.5.
        const double half = std::trunc((40.0 * unit - std::floor(d)) / 2);
        const double ux = p[0] / d, uz = p[1] / d; // from A toward B
        // The error grows with the length of the push. For a push of 19.5 units, 1277952 * 8 /
        // 4096 + 2 = 2498, about 0.04 of a unit.
        const double tolerance = half * 8.0 / 4096 + 2;
        EXPECT_NEAR(x(0), -ux * half, tolerance);
        EXPECT_NEAR(z(0), -uz * half, tolerance);
        EXPECT_NEAR(x(1), p[0] + ux * half, tolerance);
        EXPECT_NEAR(z(1), p[1] + uz * half, tolerance);
    }
}

// One racer (index 1, radius 2 units, 4 units tall, base at 0) against an
// object cylinder of radius 2 units and height 3 units: R = 4 units.
TEST_F(CollisionTest, CylinderBoundaries) {
    struct Case {
        const char* name;
        int32_t cx, cy, cz;
        // Two separate answers, because the inside test and the push disagree when the heights
        // only touch: the racer is pushed without counting as inside.
        bool inside, pushed;
    };
    constexpr int32_t R = 4 * unit;
    // R is 262144, and 262144 / sqrt(2) is about 185363.8. A diagonal of 185364 therefore lies
    // just beyond R and 185363 just within it.
    const Case cases[] = {
        {"exactly R away", R, 0, 0, false, false},
        {"exactly R away on z", 0, 0, -R, false, false},
        {"just inside", R - 1, 0, 0, true, true},
        {"diagonal at R", 185364, 0, 185364, false, false},
        {"diagonal just inside", 185363, 0, 185363, true, true},
        {"base at the racer's height", 0, 4 * unit, unit, false, true},
        {"base above the racer", 0, 4 * unit + 1, unit, false, false},
        {"top at the racer's base", 0, -3 * unit, unit, false, true},
        {"top below the racer", 0, -3 * unit - 1, unit, false, false},
        {"inside both ways", 0, unit, unit, true, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        place(1, 0, 0, 0);
        set_centre(t.cx, t.cy, t.cz);
        // Asked before the push, which would move the racer out of the cylinder.
        EXPECT_EQ(call(isRacePlayerInsideCylinder, centre, 2 * unit, 3 * unit, (int16_t)1), t.inside ? 1 : 0);
        call(pushRacePlayerOutOfCylinder, centre, 2 * unit, 3 * unit, (int16_t)1);
        EXPECT_EQ(x(1) != 0 || z(1) != 0, t.pushed);
        // The push has moved the racer, so it goes back to the start for the second service to
        // meet the same overlap.
        place(1, 0, 0, 0);
        call(pushRacePlayerOutOfCylinderAndApplyItemHit, centre, 2 * unit, 3 * unit, (uint16_t)0x40, (int16_t)1);
        // The hit goes with the push and not with the inside test, so touching heights are enough
        // to earn it.
        EXPECT_EQ(hits(1), t.pushed ? 0x40 : 0);
        // place leaves pending hits alone, so without this the next case would still see 0x40.
        recomp::set(rdram, racer_address(1), rp::pending_hit_flags, (uint16_t)0);
        expect_stack_balanced();
    }
}

TEST_F(CollisionTest, PushOutMovesAwayFromTheAxisUntilTheCylindersTouch) {
    // On the axis: θ = 0, so the racer goes R towards negative z.
    place(0, 0, 0, 0);
    set_centre(0, 0, 0);
    call(pushRacePlayerOutOfCylinder, centre, 2 * unit, 3 * unit, (int16_t)0);
    EXPECT_EQ(x(0), 0);
    EXPECT_EQ(z(0), -4 * unit);

    // All lie within R of the axis. From (1.5, -2) units the distance is 2.5 and the push 1.5,
    // which ends at (2.4, -3.2), exactly 4 units out.
    const int32_t offsets[][2] = {{unit, 0}, {0, unit}, {-unit, unit / 2}, {3 * unit / 2, -2 * unit}, {-7, -unit}};
    for (const auto& o : offsets) {
        SCOPED_TRACE(testing::Message() << o[0] << ", " << o[1]);
        place(0, o[0], 0, o[1]);
        call(pushRacePlayerOutOfCylinder, centre, 2 * unit, 3 * unit, (int16_t)0);
        const double d = std::hypot((double)o[0], (double)o[1]);
        // The object does not give way, so the racer takes the whole overlap and not half as
        // between two racers.
        const double p = 4.0 * unit - std::floor(d);
        EXPECT_NEAR(x(0), o[0] + o[0] / d * p, p * 8.0 / 4096 + 2);
        EXPECT_NEAR(z(0), o[1] + o[1] / d * p, p * 8.0 / 4096 + 2);
    }
}

TEST_F(CollisionTest, CollisionVelocityTowardTheAxisIsTurnedAway) {
    // Only the part of the velocity that points at the axis is reversed. With the racer on the +x
    // side that is a negative vx, so (-3, 1) units becomes (3, 1), while vz runs across and is
    // kept.
    struct Case {
        const char* name;
        int32_t vx, vz, expected_vx, expected_vz;
    };
    // The racer sits on the object's +x side: θ = 3072, s = -4096, c = 0.
    const Case cases[] = {
        {"toward the axis", -3 * unit, unit, 3 * unit, unit},
        {"away from the axis", 3 * unit, -unit, 3 * unit, -unit},
        {"across only", 0, 5 * unit, 0, 5 * unit},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        place(2, unit, 0, 0);
        recomp::set(rdram, racer_address(2), rp::collision_velocity_x, t.vx);
        recomp::set(rdram, racer_address(2), rp::collision_velocity_z, t.vz);
        set_centre(0, 0, 0);
        call(pushRacePlayersOutOfCylinderAndApplyItemHit, centre, 2 * unit, 3 * unit, (uint16_t)0x2);
        // Pushed 3 units, from 1 to R = 4. The sine is exact along an axis, so equality holds
        // without a tolerance.
        EXPECT_EQ(x(2), 4 * unit);
        EXPECT_EQ(z(2), 0);
        EXPECT_EQ(recomp::get(rdram, racer_address(2), rp::collision_velocity_x), t.expected_vx);
        EXPECT_EQ(recomp::get(rdram, racer_address(2), rp::collision_velocity_z), t.expected_vz);
        // The hit is set in all three cases, whichever way the racer was moving.
        EXPECT_EQ(hits(2), 0x2);
        recomp::set(rdram, racer_address(2), rp::pending_hit_flags, (uint16_t)0);
    }
}

TEST_F(CollisionTest, AllRacerServicesSkipInactiveRacersAndTestEachAlone) {
    place(0, 0, 0, 0);
    place(1, 0, 0, 0);
    place(2, 0, 0, 0);
    // At 10 units it is well beyond R = 4, so it must be neither pushed nor hit.
    place(3, 10 * unit, 0, 0);
    recomp::set(rdram, racer_address(1), rp::is_active, 0);
    set_centre(0, 0, unit);
    call(pushRacePlayersOutOfCylinderAndApplyItemHit, centre, 2 * unit, 3 * unit, (uint16_t)0x8);
    // The racer starts 1 unit on the negative z side of the centre, so an overlap of 3 takes it to
    // -3, which is 4 units from the axis.
    EXPECT_EQ(z(0), -3 * unit);
    EXPECT_EQ(z(2), -3 * unit); // racer 0's move does not change racer 2's test
    EXPECT_EQ(z(1), 0);
    EXPECT_EQ(x(3), 10 * unit);
    EXPECT_EQ(hits(0), 0x8);
    EXPECT_EQ(hits(1), 0);
    EXPECT_EQ(hits(2), 0x8);
    EXPECT_EQ(hits(3), 0);
}

TEST_F(CollisionTest, SpeedThresholdChoosesBetweenPushAndHit) {
    struct Case {
        int32_t speed;
        bool pushed, hit;
    };
    // The threshold passed below is 100 and counts as fast: 99 is pushed without a hit, 100 is hit
    // without being moved.
    const Case cases[] = {{99, true, false}, {100, false, true}, {101, false, true}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.speed);
        place(3, 0, 0, 0);
        recomp::set(rdram, racer_address(3), rp::frame_speed_xz, t.speed);
        recomp::set(rdram, racer_address(3), rp::collision_velocity_x, -unit);
        // A bit set beforehand shows that the new hit is merged in, 0x100 | 0x4 = 0x104, and that
        // a plain push leaves it alone.
        recomp::set(rdram, racer_address(3), rp::pending_hit_flags, (uint16_t)0x100);
        set_centre(0, 0, unit);
        call(pushRacePlayersOutOfCylinderOrApplyItemHit, centre, 2 * unit, 3 * unit, 100, (uint16_t)0x4);
        EXPECT_EQ(z(3), t.pushed ? -3 * unit : 0);
        EXPECT_EQ(hits(3), t.hit ? 0x104 : 0x100);
        EXPECT_EQ(recomp::get(rdram, racer_address(3), rp::collision_velocity_x), -unit);
        expect_stack_balanced();
    }
}

// Racer 0 with radius 2 units, base at 0: its sphere's centre is 2 units up.
TEST_F(CollisionTest, SphereHitsAndProtection) {
    // tried is the result of the single-racer service, and applied is the flags left by the
    // service that goes over all racers. They differ for a protected racer: the first refuses the
    // hit, the second still applies it.
    struct Case {
        const char* name;
        int32_t cx, cy, cz;
        int16_t protection;
        uint8_t active;
        int32_t tried;
        uint16_t applied;
    };
    constexpr int32_t R = 3 * unit; // sphere radius 1 unit
    // Contact is strict in three dimensions. The outside diagonal is (2, 1, 2) units from the
    // racer's centre, and sqrt(4 + 1 + 4) = 3 is exactly R, so it misses.
    const Case cases[] = {
        {"centre", 0, 2 * unit, 0, 0, 1, 1, 0x10},
        {"exactly R above", 0, 2 * unit + R, 0, 0, 1, 0, 0},
        {"just inside above", 0, 2 * unit + R - 1, 0, 0, 1, 1, 0x10},
        {"exactly R on x", R, 2 * unit, 0, 0, 1, 0, 0},
        {"exactly R on z", 0, 2 * unit, -R, 0, 1, 0, 0},
        {"diagonal outside", 2 * unit, 3 * unit, 2 * unit, 0, 1, 0, 0},
        {"protected", 0, 2 * unit, 0, 1, 1, 0, 0x10},
        {"inactive", 0, 2 * unit, 0, 0, 0, 0, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        place(0, 0, 0, 0);
        recomp::set(rdram, racer_address(0), rp::protection_frames, t.protection);
        recomp::set(rdram, racer_address(0), rp::is_active, t.active);
        set_centre(t.cx, t.cy, t.cz);
        recomp::set(rdram, racer_address(0), rp::pending_hit_flags, (uint16_t)0);
        EXPECT_EQ(call(tryApplyRacePlayerItemHit, centre, unit, (uint16_t)0x10, (int16_t)0), t.tried);
        EXPECT_EQ(hits(0), t.tried ? 0x10 : 0);
        // Cleared so that the second service's result is not hidden by the bit the first one may
        // have set.
        recomp::set(rdram, racer_address(0), rp::pending_hit_flags, (uint16_t)0);
        call(applyItemHitToRacePlayersInsideSphere, centre, unit, (uint16_t)0x10);
        EXPECT_EQ(hits(0), t.applied);
        // Sphere hits only set flags and never push the racer.
        EXPECT_EQ(x(0), 0);
        EXPECT_EQ(z(0), 0);
    }
}

TEST_F(CollisionTest, RacerIndexOutsideTheFourIsRefused) {
    for (uint32_t i = 0; i < racer_count; i++) place(i, 0, 0, 0, 0x7FFF0000, 0x7FFF0000);
    set_centre(0, 0, 0);
    // The nearest bad index on either side of 0..3, and the largest 16-bit value.
    for (int16_t index : {(int16_t)-1, (int16_t)4, (int16_t)0x7FFF}) {
        SCOPED_TRACE(index);
        // Created anew for each index, so the count below covers just this pass: one line from
        // each of the four refused calls.
        drimzel::log::Capture log;
        EXPECT_EQ(call(tryApplyRacePlayerItemHit, centre, unit, (uint16_t)1, index), 0);
        EXPECT_EQ(call(isRacePlayerInsideCylinder, centre, unit, unit, index), 0);
        call(pushRacePlayerOutOfCylinder, centre, unit, unit, index);
        call(pushRacePlayerOutOfCylinderAndApplyItemHit, centre, unit, unit, (uint16_t)1, index);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 4u);
        for (const auto& line : lines) EXPECT_NE(line.text.find("outside 0..3"), std::string::npos) << line.text;
        // All four racers are checked, so an index quietly redirected to a valid racer would be
        // caught. Looking at z is enough, because a racer on the axis is pushed along z.
        for (uint32_t i = 0; i < racer_count; i++) {
            EXPECT_EQ(hits(i), 0);
            EXPECT_EQ(z(i), 0);
        }
        expect_stack_balanced();
    }
}

} // namespace
