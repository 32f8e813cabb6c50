// The homing target search: the racer a steering projectile turns toward.
#include "game/items/projectiles.hpp"
#include "game/racers/race_player.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;

namespace {

// |v| as the game computes it: -2^31 stays -2^31 (and so passes a
// "below the range" test).
int32_t game_abs(int32_t v) { return v < 0 ? (int32_t)(0u - (uint32_t)v) : v; }

} // namespace

// (position, range, heading, skip, angle out): the nearest racer on the
// ground plane that is active, unprotected, not `skip`, flagged neither as
// reacting to a hit nor in the spin-hit mode, strictly inside the range on
// every axis and inside the cone in front of the heading; -1 for none. The
// angle toward it is written only when one is found; at equal distance the
// lower index stays.
HOST_FUNC(findRaceItemProjectileHomingTarget) {
    auto [position, range, heading, skip, angle_out] =
        recomp::args<GameAddr, int32_t, int16_t, int16_t, GameAddr>(rdram, ctx);
    const int32_t px = recomp::mem_w(rdram, position), py = recomp::mem_w(rdram, position + 4),
                  pz = recomp::mem_w(rdram, position + 8);
    int32_t best = range + homing::best_margin;
    int32_t result = -1;
    for (uint32_t i = 0; i < racers::racer_count; i++) {
        const GameAddr r = racers::racer_address(i);
        if ((int32_t)i == skip || recomp::get(rdram, r, rp::protection_frames) != 0 ||
            (recomp::get(rdram, r, rp::state_flags) & homing::untargeted_flags) != 0 ||
            recomp::get(rdram, r, rp::is_active) == 0)
            continue;
        const int32_t rx = recomp::get(rdram, r, rp::position[0]), rz = recomp::get(rdram, r, rp::position[2]);
        const int32_t dx = recomp::sub32(rx, px), dz = recomp::sub32(rz, pz);
        const int32_t dy = recomp::sub32(recomp::get(rdram, r, rp::base_height), py);
        if (!(game_abs(dx) < range) || !(game_abs(dy) < range) || !(game_abs(dz) < range)) continue;
        const int16_t a = (int16_t)recomp::call(rdram, ctx, calculateFixedAngleBetweenXZPoints, px, pz, rx, rz);
        if (((a - heading + homing::cone) & 0xFFF) >= 2 * homing::cone) continue;
        const uint64_t squares = (uint64_t)((int64_t)dx * dx) + (uint64_t)((int64_t)dz * dz);
        const int32_t d = (int32_t)recomp::call(rdram, ctx, integerSquareRoot64, squares);
        if (d < range && d < best) {
            best = d;
            result = (int32_t)i;
            recomp::store_h(rdram, angle_out, (uint16_t)a);
        }
    }
    recomp::ret(ctx, result);
}
