// The motion modes' physics steps: lean easing and its fixed points, the XZ
// clamps at their limit, and the board-frame velocity step (world y kept,
// friction never flipping a sign, the acceleration gate, a heading-frame
// round trip against double precision).
#include <cmath>
#include <random>

#include "game/racers/race_player.hpp"
#include "game/racers/surface_contact.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;

// One whole unit, with 16 fraction bits.
constexpr int32_t unit = 0x10000;
// Scratch memory for a vector outside the racer, laid out as three words x, y, z. The clamps take
// the address of the vector apart from that of the racer, whose max_speed they read.
constexpr GameAddr vector = 0x80300000u;

// Fixture for the real physics functions on racers in emulated memory. The helpers check the stack
// after the lean and velocity steps.
class BoardPhysicsTest : public testkit::GameTest {
protected:
    GameAddr racer = racer_address(0);
    void SetUp() override { testkit::load_fixed_math_tables(rdram); }
    int16_t lean() const { return recomp::get(rdram, racer, rp::lean); }
    // Returns the lean aimed at. The lean field itself, read by lean(), moves a quarter of the way
    // there on each call, so the two differ until it has settled.
    int32_t lean_step(int32_t speed, int16_t steer) {
        const int32_t r = call(updateRacePlayerLeanAngle, racer, speed, steer);
        expect_stack_balanced();
        return r;
    }
    void set_vector(int32_t x, int32_t y, int32_t z) { rdram.words(vector, {(uint32_t)x, (uint32_t)y, (uint32_t)z}); }
    void set_velocity(int32_t x, int32_t y, int32_t z) {
        recomp::set(rdram, racer, rp::velocity[0], x);
        recomp::set(rdram, racer, rp::velocity[1], y);
        recomp::set(rdram, racer, rp::velocity[2], z);
    }
    int32_t velocity(uint32_t j) const { return recomp::get(rdram, racer, rp::velocity[j]); }
    // The last three are frictions. Besides slowing the racer, unequal forward frictions also
    // choose a tighter speed clamp, as VelocityStepInvariants shows.
    void step(int32_t accel, int32_t push, int32_t lateral, int32_t negative, int32_t positive) {
        call(updateRacePlayerLocalVelocity, racer, accel, push, lateral, negative, positive);
        expect_stack_balanced();
    }
};

// A steer of 64 asks for an input of 1024, but one call moves the input by at most 128, so it
// arrives on the eighth.
TEST_F(BoardPhysicsTest, SteeringInputNeedsEightCallsToReach1024) {
    recomp::set(rdram, racer, rp::lean_gain, (int16_t)63);
    for (int i = 1; i <= 8; i++) {
        lean_step(0x50000, 64);
        EXPECT_EQ(recomp::get(rdram, racer, rp::steer_lean_input), std::min(128 * i, 1024)) << "call " << i;
    }
    // Full speed: target = 1024 * 63 / 63, target2 = 1024 * 279 / 496 = 576.
    EXPECT_EQ(lean_step(0x50000, 64), 576);
    // The input falls back by at most 128; a negative speed counts by magnitude.
    EXPECT_EQ(lean_step(-0x50000, -64), 896 * 279 / 496);
}

// From -4 the step is 4 >> 2 = 1, giving -3; from -3 it is 3 >> 2 = 0, so the lean stays there.
// From 3 the step is -3 >> 2 = -1, so positive leans do get down to 0.
TEST_F(BoardPhysicsTest, LeanDecaysAtSpeedZeroWithFixedPointsBelowZero) {
    struct Case {
        int16_t start, after;
    };
    // (0 - lean) >> 2 rounds towards minus infinity.
    for (const Case c : {Case{-3, -3}, Case{-2, -2}, Case{-1, -1}, Case{-4, -3}, Case{-100, -75}, Case{1, 0},
                         Case{3, 2}, Case{100, 75}}) {
        recomp::set(rdram, racer, rp::lean, c.start);
        // Steering is planted and held so that the returned 0 has to come from the speed of 0.
        recomp::set(rdram, racer, rp::steer_lean_input, (int16_t)512);
        recomp::set(rdram, racer, rp::lean_gain, (int16_t)63);
        EXPECT_EQ(lean_step(0, 32), 0);
        EXPECT_EQ(lean(), c.after) << "from " << c.start;
    }
    // Goes 9, 6, 4, 3, 2, 1, 0 in six calls; the other two show that it rests at 0.
    recomp::set(rdram, racer, rp::lean, (int16_t)9);
    for (int i = 0; i < 8; i++) lean_step(0, 0);
    EXPECT_EQ(lean(), 0) << "positive leans reach 0";
}

// The sides 3 and 4 give a length of exactly 5 units, so a limit of 5 units must change nothing
// and one less must scale. The odd limit 10 * unit - 1 halves downwards to 5 * unit - 1 and so has
// the same results as "one below". A negative limit turns the vector round, and a zero vector
// stays zero.
TEST_F(BoardPhysicsTest, ClampsAtTheExactLimit) {
    struct Case {
        const char* name;
        recomp_func_t clamp;
        int32_t max_speed, x, z, want_x, want_z;
    };
    const Case cases[] = {
        {"at the limit", clampRacePlayerVectorXZSpeed, 5 * unit, 3 * unit, -4 * unit, 3 * unit, -4 * unit},
        {"one below", clampRacePlayerVectorXZSpeed, 5 * unit - 1, 3 * unit, -4 * unit,
         (int32_t)((int64_t)3 * unit * (5 * unit - 1) / (5 * unit)),
         (int32_t)((int64_t)-4 * unit * (5 * unit - 1) / (5 * unit))},
        {"half at the limit", clampRacePlayerVectorXZHalfSpeed, 10 * unit, 3 * unit, 4 * unit, 3 * unit, 4 * unit},
        {"half of odd", clampRacePlayerVectorXZHalfSpeed, 10 * unit - 1, 3 * unit, 4 * unit,
         (int32_t)((int64_t)3 * unit * (5 * unit - 1) / (5 * unit)),
         (int32_t)((int64_t)4 * unit * (5 * unit - 1) / (5 * unit))},
        {"length 0, negative limit", clampRacePlayerVectorXZSpeed, -unit, 0, 0, 0, 0},
        {"negative limit", clampRacePlayerVectorXZSpeed, -unit, 3 * unit, 4 * unit, -(3 * unit) / 5, -(4 * unit) / 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recomp::set(rdram, racer, rp::max_speed, c.max_speed);
        // The y word is a marker: the clamps measure and scale x and z alone.
        set_vector(c.x, 0x7777, c.z);
        call(c.clamp, vector, racer);
        EXPECT_EQ(rdram.s32(vector), c.want_x);
        EXPECT_EQ(rdram.s32(vector + 4), 0x7777);
        EXPECT_EQ(rdram.s32(vector + 8), c.want_z);
    }
}

// On flat ground the slope frame is the heading frame; the velocity goes
// through it and back, compared with the same turn in double precision.
TEST_F(BoardPhysicsTest, HeadingFrameRoundTrip) {
    std::mt19937 rng(82);
    // Yaws from one turn below zero to two above, so angles outside 0..4095 are covered too.
    std::uniform_int_distribution<int32_t> v(-8 * unit, 8 * unit), yaw(-4096, 8191);
    // The largest limit keeps the clamp out of the way, leaving the two turns as the sole source
    // of error.
    recomp::set(rdram, racer, rp::max_speed, 0x7FFFFFFF);
    for (int i = 0; i < 200; i++) {
        const int32_t x = v(rng), y = v(rng), z = v(rng);
        const int16_t a = (int16_t)yaw(rng);
        recomp::set(rdram, racer, rp::yaw, a);
        set_velocity(x, y, z);
        step(0, 0, 0, 0, 0);
        // A full turn is 4096 yaw units.
        const double t = a * 2 * std::acos(-1.0) / 4096;
        const double lx = x * std::cos(t) - z * std::sin(t), lz = x * std::sin(t) + z * std::cos(t);
        // Q12 sines are off by up to 1/4096 each, and each turn truncates once.
        const double bound = (std::abs(x) + std::abs(z)) / 4096.0 + 1;
        EXPECT_NEAR(recomp::get(rdram, racer, rp::local_lateral_speed), lx, bound) << "yaw " << a;
        EXPECT_NEAR(recomp::get(rdram, racer, rp::local_forward_speed), lz, bound) << "yaw " << a;
        // Wider than the bound above, since the turn back carries the errors of the first turn
        // along and adds its own.
        EXPECT_NEAR(velocity(0), x, 3 * bound);
        EXPECT_NEAR(velocity(2), z, 3 * bound);
        EXPECT_EQ(velocity(1), y) << "world y never changes";
    }
}

// Random slopes and speeds against rules that hold for each step. Comparing two runs from the same
// velocity separates the friction from the clamp, which comes first: the friction is taken off the
// speed already clamped.
TEST_F(BoardPhysicsTest, VelocityStepInvariants) {
    std::mt19937 rng(8282);
    std::uniform_int_distribution<int32_t> v(-6 * unit, 6 * unit), f(0, unit), angle(-400, 400);
    for (int i = 0; i < 300; i++) {
        recomp::set(rdram, racer, rp::yaw, (int16_t)angle(rng));
        recomp::set(rdram, racer, rp::ground_pitch, (int16_t)angle(rng));
        recomp::set(rdram, racer, rp::ground_roll, (int16_t)angle(rng));
        recomp::set(rdram, racer, rp::max_speed, 4 * unit);
        const int32_t y = v(rng);
        set_velocity(v(rng), y, v(rng));
        // Every other case with equal frictions, compared with the same step
        // without friction; the others against the limit of their clamp.
        const bool equal = i % 2 == 0;
        const int32_t lateral = f(rng), neg = f(rng), pos = equal ? neg : f(rng);
        // The step overwrites the velocity in place, so its three words are saved here and put
        // back before the second run.
        const auto before = rdram.read_bytes(rp::velocity.address(racer), 12);
        if (equal) step(0, 0, 0, 0, 0);
        else step(0, 0, 0, neg, pos);
        const int32_t free_x = recomp::get(rdram, racer, rp::local_lateral_speed);
        const int32_t free_z = recomp::get(rdram, racer, rp::local_forward_speed);
        rdram.bytes(rp::velocity.address(racer), before);
        step(0, 0, lateral, neg, pos);
        EXPECT_EQ(velocity(1), y);
        const int32_t lx = recomp::get(rdram, racer, rp::local_lateral_speed);
        const int32_t lz = recomp::get(rdram, racer, rp::local_forward_speed);
        // Multiplied in 64 bits, because two speeds of several units overflow 32.
        EXPECT_GE((int64_t)lx * free_x, 0) << "friction never flips the lateral sign";
        // Friction larger than the speed stops at 0: a speed of -0x500 with friction 0x800 gives
        // 0, not 0x300.
        EXPECT_EQ(std::abs(lx), std::max(0, std::abs(free_x) - lateral));
        if (equal) {
            EXPECT_LE(std::hypot((double)free_x, (double)free_z), 4.0 * unit + 2) << "full maxSpeed both ways";
            EXPECT_GE((int64_t)lz * free_z, 0) << "friction never flips the forward sign";
            EXPECT_EQ(std::abs(lz), std::max(0, std::abs(free_z) - neg));
        } else {
            EXPECT_EQ(lz, free_z) << "the lateral friction leaves the forward speed alone";
            // With max_speed at 4 units, unequal frictions allow 2 units going forward and the
            // full 4 going backward. The 2 added below allows for rounding.
            const double limit = free_z > 0 ? 2.0 * unit : 4.0 * unit;
            EXPECT_LE(std::hypot((double)free_x, (double)free_z), limit + 2) << "half maxSpeed forward";
        }
    }
}

// Acceleration counts while the speed is below 3 units in its direction and may carry it past:
// 0x2FFFF + 0x100 is 0x300FF. The push ignores this gate and is stopped by the clamp instead, here
// at 4 units.
TEST_F(BoardPhysicsTest, AccelerationGateAndPush) {
    struct Case {
        const char* name;
        int32_t z, accel, push, want;
    };
    const Case cases[] = {
        {"below the gate", 0x2FFFF, 0x100, 0, 0x300FF},
        {"at the gate", 0x30000, 0x100, 0, 0x30000},
        {"push past the gate", 0x30000, 0x100, 0x8000, 0x38000},
        {"push to the clamp", 4 * unit - 0x4000, 0, 0x8000, 4 * unit},
        {"braking above the gate", -0x2FFFF, -0x100, 0, -0x300FF},
        {"braking at the gate", -0x30000, -0x100, 0, -0x30000},
        {"zero acceleration at the gate", -0x30000, 0, 0, -0x30000},
    };
    recomp::set(rdram, racer, rp::max_speed, 4 * unit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With yaw 0 on flat ground the forward speed equals the world z speed, so one expected
        // value serves for both.
        set_velocity(0, -unit, c.z);
        step(c.accel, c.push, 0, 0, 0);
        EXPECT_EQ(recomp::get(rdram, racer, rp::local_forward_speed), c.want);
        EXPECT_EQ(velocity(2), c.want);
        EXPECT_EQ(velocity(1), -unit);
        // The downward unit does not enter the board's up speed, which comes out as 0x1000, while
        // the world y speed keeps its -unit.
        EXPECT_EQ(recomp::get(rdram, racer, rp::board_up_speed), 0x1000) << "negative up speed dropped";
    }
}

// Two racers in the same state, one through each function; the second function takes the same
// arguments without the push.
TEST_F(BoardPhysicsTest, NoVerticalOffsetFormIsAPushOfZero) {
    std::mt19937 rng(820);
    std::uniform_int_distribution<int32_t> v(-6 * unit, 6 * unit), angle(-600, 600);
    const GameAddr other = racer_address(1);
    for (int i = 0; i < 50; i++) {
        for (GameAddr r : {racer, other}) {
            recomp::set(rdram, r, rp::max_speed, 5 * unit);
            recomp::set(rdram, r, rp::yaw, (int16_t)(100 * i));
            recomp::set(rdram, r, rp::ground_pitch, (int16_t)(7 * i - 150));
            recomp::set(rdram, r, rp::ground_roll, (int16_t)(150 - 5 * i));
        }
        // A sixteenth of the speed range, up to 0x6000 either way, so both signs of acceleration
        // occur.
        const int32_t x = v(rng), y = v(rng), z = v(rng), accel = v(rng) / 16;
        set_velocity(x, y, z);
        // Copied before the first step, which would otherwise already have changed the source.
        rdram.bytes(rp::velocity.address(other), rdram.read_bytes(rp::velocity.address(racer), 12));
        step(accel, 0, 0x800, 0x400, 0x200);
        call(updateRacePlayerLocalVelocityNoVerticalOffset, other, accel, 0x800, 0x400, 0x200);
        expect_stack_balanced();
        EXPECT_EQ(rdram.read_bytes(rp::velocity.address(other), 12), rdram.read_bytes(rp::velocity.address(racer), 12));
        EXPECT_EQ(recomp::get(rdram, other, rp::board_up_speed), recomp::get(rdram, racer, rp::board_up_speed));
        EXPECT_EQ(recomp::get(rdram, other, rp::local_forward_speed),
                  recomp::get(rdram, racer, rp::local_forward_speed));
    }
}

} // namespace
