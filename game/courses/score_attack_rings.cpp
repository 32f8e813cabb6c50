// The score attack rings. The ring list's active flags live in the loaded
// game data, so every start of the task stands every ring up again.
#include "game/courses/score_attack_rings.hpp"

#include "drimzel/log.hpp"
#include "game/courses/course_draw.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/race_assets.hpp"
#include "game/items/effects.hpp"
#include "game/items/projectiles.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::courses;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using re = drimzel::courses::score_attack_ring_entry;
using rt = drimzel::courses::score_attack_ring_task;
using node = drimzel::items::item_sphere_node;
using rp = drimzel::racers::race_player;

namespace {

// 0 for a course without a list (race::course_table_entry): no rings.
GameAddr ring_list(uint8_t* rdram) {
    return drimzel::race::course_table_entry(rdram, score_attack_ring_lists, "initRaceScoreAttackRings");
}

// The sphere of `n` against the ring whose base point is at x, y, z: each
// axis within R = r + 14.0 of the ring's centre, then the distance.
bool sphere_strikes(uint8_t* rdram, recomp_context* ctx, GameAddr n, const int32_t ring[3]) {
    const int32_t reach = recomp::get(rdram, n, node::radius) + ring_radius;
    const int32_t d[3] = {
        recomp::sub32(recomp::get(rdram, n, node::centre[0]), ring[0]),
        recomp::sub32(recomp::sub32(recomp::get(rdram, n, node::centre[1]), ring_centre_height), ring[1]),
        recomp::sub32(recomp::get(rdram, n, node::centre[2]), ring[2])};
    uint64_t squares = 0;
    for (int32_t v : d) {
        if (v <= -reach || v >= reach) return false;
        squares += (uint64_t)((int64_t)v * v);
    }
    return recomp::call(rdram, ctx, integerSquareRoot64, squares) < reach;
}

} // namespace

// Mended: the game draws every ring whatever the display list holds, and
// draws from a base never given when the heap had no block; the walk now
// stops at the builder's limit, and a list without a block draws nothing.
GAME_FUNC_ALTERED(0x80065FD8, renderRaceScoreAttackRings) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    append_placed_models<re>(
        rdram, ctx, ring_list(rdram), recomp::get(rdram, task, rt::matrices),
        [&](GameAddr e) -> std::optional<uint32_t> {
            if (recomp::get(rdram, e, re::active) == 0) return std::nullopt;
            return ring_model;
        },
        "renderRaceScoreAttackRings");
}

// Every standing ring pushes the racers, then takes the first sphere of
// racer 0's list that strikes it; a struck sphere strikes nothing more.
GAME_FUNC_ALTERED(0x80066158, updateRaceScoreAttackRings) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr owner = racers::racer_address(0);
    // Mended: a course without the list read one at game address 0.
    for (GameAddr e = ring_list(rdram); e != 0 && recomp::get(rdram, e, re::active) != -1; e += re::size) {
        if (recomp::get(rdram, e, re::active) == 0) continue;
        const GameAddr base_point = re::position.address(e);
        recomp::call(rdram, ctx, pushRacePlayersOutOfCylinderAndApplyItemHit, base_point, ring_radius, ring_height,
                     ring_hit_bits);
        const int32_t ring[3] = {recomp::get(rdram, e, re::position[0]), recomp::get(rdram, e, re::position[1]),
                                 recomp::get(rdram, e, re::position[2])};
        // Mended: the game follows the list until a node's next word is 0, so
        // a node linked twice held the frame for ever; the walk now ends after
        // as many nodes as the task pool holds.
        uint32_t walked = 0;
        for (GameAddr n = (GameAddr)recomp::get(rdram, owner, rp::projectile_hit_list); n != 0;
             n = recomp::get(rdram, n, node::next)) {
            if (walked++ == drimzel::callback_tasks::pool_count) {
                drimzel::log::warning(drimzel::log::game,
                                      "[WARN] updateRaceScoreAttackRings: racer 0's sphere list runs past %u nodes; "
                                      "the rest is not tested",
                                      drimzel::callback_tasks::pool_count);
                break;
            }
            if (recomp::get(rdram, n, node::struck) != 0 || !sphere_strikes(rdram, ctx, n, ring)) continue;
            recomp::set(rdram, n, node::struck, (uint8_t)1);
            for (int16_t k = 0; k < ring_burst_count; k++)
                recomp::call(rdram, ctx, spawnRaceUiAltBurstTextParticle, ring[0],
                             recomp::add32(ring[1], ring_burst_height), ring[2], k);
            recomp::set(rdram, e, re::active, (int16_t)0);
            recomp::set(rdram, owner, rp::score_attack_hits,
                        (int16_t)(recomp::get(rdram, owner, rp::score_attack_hits) + 1));
            break;
        }
    }
    recomp::call(rdram, ctx, addRenderCallback, ring_queue, vram::renderRaceScoreAttackRings, task);
}

// Mended: without a block (the heap full) no matrix is written; the rings
// still stand, push and take hits, and none is drawn.
GAME_FUNC_ALTERED(0x800663C8, initRaceScoreAttackRingMatrices) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place_list_matrices<re>(rdram, ctx, ring_list(rdram), recomp::get(rdram, task, rt::count),
                            recomp::get(rdram, task, rt::matrices), [&](GameAddr e, uint32_t matrix) {
                                if (matrix != 0)
                                    pack_yaw_placement(rdram, ctx, recomp::get(rdram, e, re::yaw),
                                                       re::position.address(e), matrix, ring_rotation_divisor);
                                recomp::set(rdram, e, re::active, (int16_t)1);
                            });
}

// The count goes to racer 0's record every frame until there is a ring.
GAME_FUNC_ALTERED(0x800666B0, initRaceScoreAttackRings) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t count = count_list(rdram, ring_list(rdram), re::size, re::marker);
    recomp::set(rdram, racers::racer_address(0), rp::score_attack_ring_total, (int16_t)count);
    recomp::set(rdram, task, rt::count, (int16_t)count);
    if (count == 0) return;
    recomp::set(rdram, task, rt::matrices,
                alloc_object_block(rdram, ctx, drimzel::race::slot::ring_matrices, 64 * (uint32_t)count,
                                   "initRaceScoreAttackRings"));
    recomp::call(rdram, ctx, initRaceScoreAttackRingMatrices, task);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceScoreAttackRings);
}
