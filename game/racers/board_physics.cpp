// The motion modes' small physics steps: the board lean, the two limits on a
// vector's horizontal speed and the board-frame velocity step (heading frame,
// slope frame, acceleration, friction and the limit, back to the world).
// Velocities 16.16 per frame, angles 4096 a turn, sines and matrices Q12.
#include <array>

#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/surface_contact.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using drimzel::courses::div4096;
using drimzel::courses::div64;
using recomp::GameAddr;
using rp = race_player;

namespace {

constexpr int32_t accel_speed_limit = 0x30000; // acceleration stops adding past this forward speed
constexpr int32_t up_speed_bias = 0x1000;      // added to the board-frame up speed in `boardUpSpeed`

// The limit on (x, z) of the vector at `vector`: unchanged at or below it.
void clamp_xz(uint8_t* rdram, recomp_context* ctx, GameAddr vector, int32_t limit) {
    const int32_t x = recomp::mem_w(rdram, vector), z = recomp::mem_w(rdram, vector + 8);
    const int64_t squares = (int64_t)x * x + (int64_t)z * z;
    const int32_t len = recomp::call(rdram, ctx, integerSquareRoot64, (uint64_t)squares);
    // Mended: the game divides by the length whenever the limit is below
    // it, so a negative limit divided a vector of length 0 by 0; such a
    // vector is left as it is.
    if (limit >= len || len == 0) return;
    recomp::store_w(rdram, vector, (uint32_t)div64((int64_t)x * limit, len));
    recomp::store_w(rdram, vector + 8, (uint32_t)div64((int64_t)z * limit, len));
}

// v moves towards 0 by f and becomes 0 within f of it.
int32_t apply_friction(int32_t v, int32_t f) {
    if (v < 0) return v < -f ? v + f : 0;
    return v > f ? v - f : 0;
}

struct Rotated {
    int32_t x, z;
};
// (x, z) turned by the angle whose sine and cosine are s and c, each
// component's sum of products divided once.
Rotated turn(int32_t x, int32_t z, int32_t s, int32_t c) {
    return {div4096((int64_t)x * c + (int64_t)z * s), div4096((int64_t)x * -s + (int64_t)z * c)};
}

} // namespace

// Returns target2, the lean the step eases towards.
GAME_FUNC(0x8008B408, updateRacePlayerLeanAngle) {
    auto [player, speed, steer] = recomp::args<GameAddr, int32_t, int16_t>(rdram, ctx);
    int32_t d = (int16_t)(steer * 16 - recomp::get(rdram, player, rp::steer_lean_input));
    d = d < -128 ? -128 : d > 128 ? 128 : d;
    const int16_t input = (int16_t)(recomp::get(rdram, player, rp::steer_lean_input) + d);
    recomp::set(rdram, player, rp::steer_lean_input, input);
    const int16_t target = (int16_t)recomp::div_s32(input * recomp::get(rdram, player, rp::lean_gain), 63);
    const int32_t a = speed < 0 ? -speed : speed;
    const int32_t k = a > 0x40000 ? 279 : (a * 279) >> 18;
    const int16_t target2 = (int16_t)recomp::div_s32(target * k, 496);
    const int16_t lean = recomp::get(rdram, player, rp::lean);
    recomp::set(rdram, player, rp::lean, (int16_t)(lean + ((target2 - lean) >> 2)));
    recomp::ret(ctx, (int32_t)target2);
}

GAME_FUNC_ALTERED(0x8008B508, clampRacePlayerVectorXZSpeed) {
    auto [vector, player] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    clamp_xz(rdram, ctx, vector, recomp::get(rdram, player, rp::max_speed));
}

// Mended as clampRacePlayerVectorXZSpeed.
HOST_FUNC(clampRacePlayerVectorXZHalfSpeed) {
    auto [vector, player] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    clamp_xz(rdram, ctx, vector, recomp::div_s32(recomp::get(rdram, player, rp::max_speed), 2));
}

// Arguments by position: accel, forward push, lateral friction, the friction
// while L'.z < 0 (`backwardFriction`), the friction while L'.z >= 0.
GAME_FUNC(0x8008B73C, updateRacePlayerLocalVelocity) {
    auto [player, accel, push, lateral_friction, negative_friction, positive_friction] =
        recomp::args<GameAddr, int32_t, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    recomp::StackFrame frame(rdram, ctx, 24 + 12 + 12);
    const GameAddr m = frame.addr(0), local = frame.addr(24), out = frame.addr(36);
    const auto word = [&](GameAddr v, uint32_t j) { return recomp::mem_w(rdram, v + 4 * j); };
    const auto store = [&](GameAddr v, uint32_t j, int32_t value) {
        recomp::store_w(rdram, v + 4 * j, (uint32_t)value);
    };

    // Into the heading frame, then the slope frame.
    const int32_t yaw = recomp::get(rdram, player, rp::yaw);
    const int32_t ground_pitch = recomp::get(rdram, player, rp::ground_pitch);
    const int32_t ground_roll = recomp::get(rdram, player, rp::ground_roll);
    const int32_t vx = recomp::get(rdram, player, rp::velocity[0]), vz = recomp::get(rdram, player, rp::velocity[2]);
    const Rotated l =
        turn(vx, vz, recomp::call(rdram, ctx, fixedSine, -yaw), recomp::call(rdram, ctx, fixedCosine, -yaw));
    store(out, 0, l.x);
    store(out, 1, recomp::get(rdram, player, rp::velocity[1]));
    store(out, 2, l.z);
    recomp::call(rdram, ctx, makeFixedRotationXZ, m, -ground_pitch, -ground_roll);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, out, local);

    int32_t forward = word(local, 2);
    if (accel > 0 ? forward < accel_speed_limit : forward > -accel_speed_limit) forward += accel;
    forward += push;
    store(local, 2, forward);
    if (word(local, 1) < 0) store(local, 1, 0);

    int32_t friction;
    if (forward < 0) {
        friction = negative_friction;
        recomp::call(rdram, ctx, clampRacePlayerVectorXZSpeed, local, player);
    } else {
        friction = positive_friction;
        recomp::call(rdram, ctx,
                     negative_friction != positive_friction ? clampRacePlayerVectorXZHalfSpeed
                                                            : clampRacePlayerVectorXZSpeed,
                     local, player);
    }
    const int32_t lateral = apply_friction(word(local, 0), lateral_friction);
    forward = apply_friction(word(local, 2), friction);
    store(local, 0, lateral);
    store(local, 2, forward);
    recomp::set(rdram, player, rp::local_lateral_speed, lateral);
    recomp::set(rdram, player, rp::local_forward_speed, forward);

    // Back to the heading frame and the world; the world y stays.
    recomp::call(rdram, ctx, makeFixedRotationZX, m, ground_pitch, ground_roll);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, local, out);
    recomp::set(rdram, player, rp::board_up_speed, word(out, 1) + up_speed_bias);
    const Rotated w = turn(word(out, 0), word(out, 2), recomp::call(rdram, ctx, fixedSine, yaw),
                           recomp::call(rdram, ctx, fixedCosine, yaw));
    recomp::set(rdram, player, rp::velocity[0], w.x);
    recomp::set(rdram, player, rp::velocity[2], w.z);
}

GAME_FUNC(0x8008BB20, updateRacePlayerLocalVelocityNoVerticalOffset) {
    auto [player, accel, lateral_friction, negative_friction, positive_friction] =
        recomp::args<GameAddr, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    recomp::call(rdram, ctx, updateRacePlayerLocalVelocity, player, accel, 0, lateral_friction, negative_friction,
                 positive_friction);
}
