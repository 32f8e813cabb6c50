// Racer body collisions and the cylinder and sphere services items and
// course objects test racers with: push-outs, velocity reflection and hit
// requests. Positions are 16.16, angles 4096 a turn, sines and cosines Q12.
#include <optional>

#include "drimzel/log.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;

namespace {

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

// Two vertical axes closer than R: the distance d between them, checked on
// each axis before the 64-bit products and the square root.
std::optional<int32_t> axes_overlap(uint8_t* rdram, recomp_context* ctx, int32_t x1, int32_t z1, int32_t x2, int32_t z2,
                                    int32_t reach) {
    const int32_t dx = magnitude(x1 - x2);
    if (dx >= reach) return std::nullopt;
    const int32_t dz = magnitude(z1 - z2);
    if (dz >= reach) return std::nullopt;
    const int32_t d = recomp::call(rdram, ctx, integerSquareRoot64, (uint64_t)((int64_t)dx * dx + (int64_t)dz * dz));
    if (d >= reach) return std::nullopt;
    return d;
}

int32_t q12_step(int32_t factor, int32_t length) { return (int32_t)((int64_t)factor * length / 4096); }

struct Direction {
    int32_t s, c;
};
Direction direction(uint8_t* rdram, recomp_context* ctx, int32_t x1, int32_t z1, int32_t x2, int32_t z2) {
    const int32_t angle = recomp::call(rdram, ctx, calculateFixedAngleBetweenXZPoints, x1, z1, x2, z2);
    return {recomp::call(rdram, ctx, fixedSine, angle), recomp::call(rdram, ctx, fixedCosine, angle)};
}

void move_racer(uint8_t* rdram, GameAddr racer, int32_t dx, int32_t dz) {
    recomp::set(rdram, racer, rp::position[0], recomp::get(rdram, racer, rp::position[0]) + dx);
    recomp::set(rdram, racer, rp::position[2], recomp::get(rdram, racer, rp::position[2]) + dz);
}

bool is_active(uint8_t* rdram, GameAddr racer) { return recomp::get(rdram, racer, rp::is_active) != 0; }

// An object cylinder: base centre, radius and height.
struct Cylinder {
    int32_t x, y, z, radius, height;
};
Cylinder cylinder_at(uint8_t* rdram, GameAddr centre, int32_t radius, int32_t height) {
    return {(int32_t)recomp::mem_w(rdram, centre), (int32_t)recomp::mem_w(rdram, centre + 4),
            (int32_t)recomp::mem_w(rdram, centre + 8), radius, height};
}

// The racer's cylinder against the object's: the reach R and the distance d
// of the axes when they overlap. The strict form refuses heights that only
// touch.
struct Overlap {
    int32_t reach, distance;
};
std::optional<Overlap> cylinder_overlap(uint8_t* rdram, recomp_context* ctx, GameAddr racer, const Cylinder& o,
                                        bool strict) {
    int32_t dy = o.y - recomp::get(rdram, racer, rp::base_height);
    int32_t limit = recomp::get(rdram, racer, rp::collision_height);
    if (dy < 0) {
        dy = -dy;
        limit = o.height;
    }
    if (strict ? dy >= limit : dy > limit) return std::nullopt;
    const int32_t reach = o.radius + recomp::get(rdram, racer, rp::collision_radius);
    const auto d = axes_overlap(rdram, ctx, o.x, o.z, recomp::get(rdram, racer, rp::position[0]),
                                recomp::get(rdram, racer, rp::position[2]), reach);
    if (!d) return std::nullopt;
    return Overlap{reach, *d};
}

// Moves the racer straight away from the object's axis until the cylinders
// touch; the direction is the one used to turn the collision velocity.
Direction push_out(uint8_t* rdram, recomp_context* ctx, GameAddr racer, const Cylinder& o, const Overlap& v) {
    const Direction dir = direction(rdram, ctx, o.x, o.z, recomp::get(rdram, racer, rp::position[0]),
                                    recomp::get(rdram, racer, rp::position[2]));
    const int32_t p = v.reach - v.distance;
    move_racer(rdram, racer, -q12_step(dir.s, p), -q12_step(dir.c, p));
    return dir;
}

// Turns the part of the collision velocity heading into the axis back out.
void reflect_velocity(uint8_t* rdram, GameAddr racer, const Direction& dir) {
    const int64_t vx = recomp::get(rdram, racer, rp::collision_velocity_x);
    const int64_t vz = recomp::get(rdram, racer, rp::collision_velocity_z);
    const int64_t s = dir.s, c = dir.c;
    const int64_t u = (c * vx - s * vz) / 4096;
    int64_t w = (s * vx + c * vz) / 4096;
    if (w > 0) w = -w;
    recomp::set(rdram, racer, rp::collision_velocity_x, (int32_t)((c * u + s * w) / 4096));
    recomp::set(rdram, racer, rp::collision_velocity_z, (int32_t)((-s * u + c * w) / 4096));
}

void post_hit(uint8_t* rdram, GameAddr racer, uint16_t bits) {
    recomp::set(rdram, racer, rp::pending_hit_flags,
                (uint16_t)(recomp::get(rdram, racer, rp::pending_hit_flags) | bits));
}

bool inside_sphere(uint8_t* rdram, recomp_context* ctx, GameAddr racer, GameAddr centre, int32_t radius) {
    const int32_t racer_radius = recomp::get(rdram, racer, rp::collision_radius);
    const int32_t reach = radius + racer_radius;
    const int32_t dx = magnitude(recomp::get(rdram, racer, rp::position[0]) - (int32_t)recomp::mem_w(rdram, centre));
    if (dx >= reach) return false;
    const int32_t dy = magnitude(recomp::get(rdram, racer, rp::base_height) + racer_radius -
                                 (int32_t)recomp::mem_w(rdram, centre + 4));
    if (dy >= reach) return false;
    const int32_t dz =
        magnitude(recomp::get(rdram, racer, rp::position[2]) - (int32_t)recomp::mem_w(rdram, centre + 8));
    if (dz >= reach) return false;
    const int32_t d = recomp::call(rdram, ctx, integerSquareRoot64,
                                   (uint64_t)((int64_t)dx * dx + (int64_t)dy * dy + (int64_t)dz * dz));
    return d < reach;
}

// The record of a racer index given to a service, or nothing (with one
// diagnostic line) for an index outside the four.
std::optional<GameAddr> indexed_racer(int16_t index, const char* service) {
    if (index < 0 || index >= (int16_t)racer_count) {
        drimzel::log::warning(drimzel::log::game, "[WARN] %s: racer index %d is outside 0..3; ignored", service,
                              (int)index);
        return std::nullopt;
    }
    return racer_address((uint32_t)index);
}

} // namespace

HOST_FUNC(resolveRacePlayerBodyCollisions) {
    auto takes_part = [&](GameAddr r) {
        return is_active(rdram, r) && recomp::get(rdram, r, rp::is_ghost) == 0 &&
               (recomp::get(rdram, r, rp::state_flags) & state_flag::flattened) == 0;
    };
    for (uint32_t i = 0; i + 1 < racer_count; i++) {
        for (uint32_t j = i + 1; j < racer_count; j++) {
            const GameAddr a = racer_address(i), b = racer_address(j);
            if (!takes_part(a) || !takes_part(b)) continue;
            int32_t dy = recomp::get(rdram, a, rp::base_height) - recomp::get(rdram, b, rp::base_height);
            int32_t limit = recomp::get(rdram, b, rp::collision_height);
            if (dy < 0) {
                limit = recomp::get(rdram, a, rp::collision_height);
                dy = -dy;
            }
            if (dy > limit) continue;
            const int32_t reach =
                recomp::get(rdram, a, rp::collision_radius) + recomp::get(rdram, b, rp::collision_radius);
            const int32_t ax = recomp::get(rdram, a, rp::position[0]), az = recomp::get(rdram, a, rp::position[2]);
            const int32_t bx = recomp::get(rdram, b, rp::position[0]), bz = recomp::get(rdram, b, rp::position[2]);
            const auto d = axes_overlap(rdram, ctx, ax, az, bx, bz, reach);
            if (!d) continue;
            const int32_t half = (reach - *d) / 2;
            const Direction dir = direction(rdram, ctx, ax, az, bx, bz);
            const int32_t px = q12_step(dir.s, half), pz = q12_step(dir.c, half);
            const bool a_held = (recomp::get(rdram, a, rp::state_flags) & state_flag::no_finish) != 0;
            const bool b_held = (recomp::get(rdram, b, rp::state_flags) & state_flag::no_finish) != 0;
            if (a_held && b_held) continue;
            if (!a_held) move_racer(rdram, a, b_held ? 2 * px : px, b_held ? 2 * pz : pz);
            if (!b_held) move_racer(rdram, b, a_held ? -2 * px : -px, a_held ? -2 * pz : -pz);
        }
    }
}

// Mended: the game addresses the record of whatever racer index it is given;
// here an index outside 0..3 changes nothing and returns 0.
HOST_FUNC(tryApplyRacePlayerItemHit) {
    auto [centre, radius, bits, index] = recomp::args<GameAddr, int32_t, uint16_t, int16_t>(rdram, ctx);
    const auto racer = indexed_racer(index, "tryApplyRacePlayerItemHit");
    if (!racer || !is_active(rdram, *racer) || recomp::get(rdram, *racer, rp::protection_frames) != 0 ||
        !inside_sphere(rdram, ctx, *racer, centre, radius)) {
        recomp::ret(ctx, 0);
        return;
    }
    post_hit(rdram, *racer, bits);
    recomp::ret(ctx, 1);
}

GAME_FUNC(0x80089000, applyItemHitToRacePlayersInsideSphere) {
    auto [centre, radius, bits] = recomp::args<GameAddr, int32_t, uint16_t>(rdram, ctx);
    for (uint32_t i = 0; i < racer_count; i++) {
        const GameAddr racer = racer_address(i);
        if (is_active(rdram, racer) && inside_sphere(rdram, ctx, racer, centre, radius)) post_hit(rdram, racer, bits);
    }
}

// Mended: the game addresses the record of whatever racer index it is given;
// here an index outside 0..3 changes nothing and returns 0.
GAME_FUNC_ALTERED(0x80088E98, isRacePlayerInsideCylinder) {
    auto [centre, radius, height, index] = recomp::args<GameAddr, int32_t, int32_t, int16_t>(rdram, ctx);
    const auto racer = indexed_racer(index, "isRacePlayerInsideCylinder");
    const bool inside = racer && is_active(rdram, *racer) &&
                        cylinder_overlap(rdram, ctx, *racer, cylinder_at(rdram, centre, radius, height), true);
    recomp::ret(ctx, inside ? 1 : 0);
}

// Mended: the game addresses the record of whatever racer index it is given;
// here an index outside 0..3 changes nothing.
GAME_FUNC_ALTERED(0x80088C80, pushRacePlayerOutOfCylinder) {
    auto [centre, radius, height, index] = recomp::args<GameAddr, int32_t, int32_t, int16_t>(rdram, ctx);
    const auto racer = indexed_racer(index, "pushRacePlayerOutOfCylinder");
    if (!racer || !is_active(rdram, *racer)) return;
    const Cylinder o = cylinder_at(rdram, centre, radius, height);
    if (const auto v = cylinder_overlap(rdram, ctx, *racer, o, false)) push_out(rdram, ctx, *racer, o, *v);
}

namespace {
// Push-out, reflection and request for one racer.
void push_and_hit(uint8_t* rdram, recomp_context* ctx, GameAddr racer, const Cylinder& o, uint16_t bits) {
    if (!is_active(rdram, racer)) return;
    const auto v = cylinder_overlap(rdram, ctx, racer, o, false);
    if (!v) return;
    reflect_velocity(rdram, racer, push_out(rdram, ctx, racer, o, *v));
    post_hit(rdram, racer, bits);
}
} // namespace

GAME_FUNC(0x80088294, pushRacePlayersOutOfCylinderAndApplyItemHit) {
    auto [centre, radius, height, bits] = recomp::args<GameAddr, int32_t, int32_t, uint16_t>(rdram, ctx);
    const Cylinder o = cylinder_at(rdram, centre, radius, height);
    for (uint32_t i = 0; i < racer_count; i++) push_and_hit(rdram, ctx, racer_address(i), o, bits);
}

// Mended: the game addresses the record of whatever racer index it is given;
// here an index outside 0..3 changes nothing.
HOST_FUNC(pushRacePlayerOutOfCylinderAndApplyItemHit) {
    auto [centre, radius, height, bits, index] =
        recomp::args<GameAddr, int32_t, int32_t, uint16_t, int16_t>(rdram, ctx);
    const auto racer = indexed_racer(index, "pushRacePlayerOutOfCylinderAndApplyItemHit");
    if (racer) push_and_hit(rdram, ctx, *racer, cylinder_at(rdram, centre, radius, height), bits);
}

GAME_FUNC(0x80088A1C, pushRacePlayersOutOfCylinderOrApplyItemHit) {
    auto [centre, radius, height, threshold, bits] =
        recomp::args<GameAddr, int32_t, int32_t, int32_t, uint16_t>(rdram, ctx);
    const Cylinder o = cylinder_at(rdram, centre, radius, height);
    for (uint32_t i = 0; i < racer_count; i++) {
        const GameAddr racer = racer_address(i);
        if (!is_active(rdram, racer)) continue;
        const auto v = cylinder_overlap(rdram, ctx, racer, o, false);
        if (!v) continue;
        if (recomp::get(rdram, racer, rp::frame_speed_xz) < threshold) push_out(rdram, ctx, racer, o, *v);
        else post_hit(rdram, racer, bits);
    }
}
