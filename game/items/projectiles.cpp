// The item projectiles: one template of init, update and draw, each member
// a row of constants (projectiles.hpp) and its own three functions; the
// impact flash and the trail puff every projectile spawns.
#include "game/items/projectiles.hpp"

#include <algorithm>

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_surface.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::items;
using recomp::add32;
using recomp::GameAddr;
using recomp::sub32;
namespace fixed = drimzel::fixed;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using ctask = drimzel::callback_tasks::task;
using pj = drimzel::items::item_projectile;
using shield = drimzel::items::shield_projectile;
using sphere = drimzel::items::item_sphere_node;

// ---- What every projectile spawns ----

// The hit flash at a given position (placement 1), user id the kind.
HOST_FUNC(spawnRaceItemImpactEffect) {
    auto [x, y, z, kind] = recomp::args<int32_t, int32_t, int32_t, int16_t>(rdram, ctx);
    const GameAddr node = effect::spawn_with_user_id(rdram, ctx, vram::initRacePlayerHitEffect, hit_effect::category,
                                                     hit_effect::impact_priority, kind);
    if (node == 0) return;
    recomp::set(rdram, node, hit_effect::position[0], x);
    recomp::set(rdram, node, hit_effect::position[1], y);
    recomp::set(rdram, node, hit_effect::position[2], z);
    recomp::set(rdram, node, hit_effect::placement, hit_effect::at_position);
}

// One puff of a trail, showing item sprite `sprite` (the fourth argument's
// low byte).
HOST_FUNC(spawnRaceItemProjectileTrailEffect) {
    auto [x, y, z, sprite] = recomp::args<int32_t, int32_t, int32_t, uint8_t>(rdram, ctx);
    const GameAddr node =
        effect::spawn(rdram, ctx, vram::initRaceItemProjectileTrailEffect, trail_puff::category, trail_puff::priority);
    if (node == 0) return;
    recomp::set(rdram, node, trail_puff::sprite, sprite);
    recomp::set(rdram, node, trail_puff::position[0], x);
    recomp::set(rdram, node, trail_puff::position[1], y);
    recomp::set(rdram, node, trail_puff::position[2], z);
}

namespace {

// ---- The template ----

int32_t coordinate(uint8_t* rdram, GameAddr node, uint32_t k) { return recomp::get(rdram, node, pj::position[k]); }
void add_to_coordinate(uint8_t* rdram, GameAddr node, uint32_t k, int32_t d) {
    recomp::set(rdram, node, pj::position[k], add32(coordinate(rdram, node, k), d));
}
int16_t owner_of(uint8_t* rdram, GameAddr node) { return (int16_t)recomp::get(rdram, node, ctask::user_id); }
GameAddr owner_racer(uint8_t* rdram, GameAddr node) {
    return racers::racer_address(recomp::get(rdram, node, ctask::user_id));
}
void sound_here(uint8_t* rdram, recomp_context* ctx, GameAddr node, int16_t sound) {
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)sound, pj::position.address(node), sound_volume,
                 sound_priority);
}
void impact_here(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    recomp::call(rdram, ctx, spawnRaceItemImpactEffect, coordinate(rdram, node, 0), coordinate(rdram, node, 1),
                 coordinate(rdram, node, 2), (int32_t)projectile::impact_kind);
}
void puff_here(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint8_t sprite) {
    recomp::call(rdram, ctx, spawnRaceItemProjectileTrailEffect, coordinate(rdram, node, 0), coordinate(rdram, node, 1),
                 coordinate(rdram, node, 2), (int32_t)sprite);
}
void take_sprite(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint8_t sprite) {
    const draw::Sprite s = draw::slot_sprite(rdram, ctx, slot::item_sprites, sprite);
    recomp::set(rdram, node, pj::image, s.image);
    recomp::set(rdram, node, pj::palette, s.palette);
}

// The launch from the owner's body: the direction and slope of its board
// axis, the owner's vertical velocity, the offset beside it (the other
// side and half a turn round on a reversed board), its surface hint.
void launch(uint8_t* rdram, recomp_context* ctx, GameAddr node, const Kind& k) {
    using tr = fixed::transform;
    const GameAddr racer = owner_racer(rdram, node);
    const GameAddr body = rp::part_transforms[0].address(racer);
    const GameAddr rotation = tr::m.address(body);
    const bool reversed = (recomp::get(rdram, racer, rp::state_flags) & racers::state_flag::switch_stance) != 0;
    recomp::set(rdram, node, pj::lifetime, k.lifetime);
    recomp::set(rdram, node, pj::target, -1);
    const int32_t speed = k.speed;

    recomp::StackFrame local(rdram, ctx, 24);
    const GameAddr axis = local.addr(0), d = local.addr(12);
    recomp::store_w(rdram, axis, (uint32_t)(reversed ? -4096 : 4096));
    recomp::store_w(rdram, axis + 4, 0);
    recomp::store_w(rdram, axis + 8, 0);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, rotation, axis, d);
    const int32_t dx = recomp::mem_w(rdram, d), dy = recomp::mem_w(rdram, d + 4), dz = recomp::mem_w(rdram, d + 8);
    const uint64_t squares = (uint64_t)((int64_t)dx * dx) + (uint64_t)((int64_t)dz * dz);
    const uint32_t length = (uint32_t)recomp::call(rdram, ctx, integerSquareRoot64, squares);
    int32_t vertical = length != 0 ? (int32_t)((int64_t)speed * dy / (int64_t)length) : -speed;
    recomp::set(rdram, node, pj::speed, -speed);
    vertical = add32(vertical, recomp::get(rdram, racer, rp::velocity[1]));
    recomp::set(rdram, node, pj::vertical_speed, vertical);

    int16_t heading = recomp::get(rdram, racer, rp::yaw);
    if (reversed) heading = (int16_t)(heading + projectile::reversed_turn);
    recomp::set(rdram, node, pj::heading, heading);
    recomp::store_w(rdram, axis, (uint32_t)(reversed ? -projectile::launch_offset_x : projectile::launch_offset_x));
    recomp::store_w(rdram, axis + 4, (uint32_t)projectile::launch_offset_y);
    recomp::store_w(rdram, axis + 8, 0);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, rotation, axis, pj::position.address(node));
    for (uint32_t c = 0; c < 3; c++) add_to_coordinate(rdram, node, c, recomp::get(rdram, body, tr::t[c]));

    recomp::set(rdram, node, pj::surface_hint, recomp::get(rdram, racer, rp::surface_index));
    take_sprite(rdram, ctx, node, k.sprite);
}

// Homing: the target marked and turned toward the short way (exactly half a
// turn counts as +0x800), by at most the turn limit.
void steer(uint8_t* rdram, recomp_context* ctx, GameAddr node, const Kind& k) {
    recomp::StackFrame out(rdram, ctx, 8);
    const int16_t heading = recomp::get(rdram, node, pj::heading);
    const int16_t target =
        (int16_t)recomp::call(rdram, ctx, findRaceItemProjectileHomingTarget, pj::position.address(node),
                              k.homing_range, (int32_t)heading, (int32_t)owner_of(rdram, node), out.addr());
    recomp::set(rdram, node, pj::target, target);
    if (target == -1) return;
    recomp::set(rdram, racers::racer_address((uint32_t)(uint16_t)target), rp::homing_mark, 1);
    int32_t turn = (recomp::mem_h(rdram, out.addr()) - heading) & 0xFFF;
    if (turn >= 0x801) turn -= 0x1000;
    turn = std::clamp<int32_t>(turn, -k.turn_limit, k.turn_limit);
    recomp::set(rdram, node, pj::heading, (int16_t)(heading + turn));
}

struct Motion {
    int32_t dx, dz;
};

// One frame of flight: the heading's sine and cosine times the negated
// speed (64-bit products, truncated), the vertical speed; then the ground
// (10.0 clearance, falling 2.0 a frame more each frame off a crest).
Motion fly(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    const int32_t heading = recomp::get(rdram, node, pj::heading);
    const int32_t speed = recomp::get(rdram, node, pj::speed);
    const int32_t s = recomp::call(rdram, ctx, fixedSine, heading);
    const int32_t c = recomp::call(rdram, ctx, fixedCosine, heading);
    const Motion m{(int32_t)fixed::q12_64((int64_t)s * speed), (int32_t)fixed::q12_64((int64_t)c * speed)};
    const int32_t old_y = coordinate(rdram, node, 1);
    add_to_coordinate(rdram, node, 0, m.dx);
    add_to_coordinate(rdram, node, 1, recomp::get(rdram, node, pj::vertical_speed));
    add_to_coordinate(rdram, node, 2, m.dz);

    const int32_t x = coordinate(rdram, node, 0), z = coordinate(rdram, node, 2);
    const int16_t hint = (int16_t)recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint,
                                               (int32_t)recomp::get(rdram, node, pj::surface_hint), x, z);
    recomp::set(rdram, node, pj::surface_hint, hint);
    const int32_t g = recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, (int32_t)hint, x, z);
    const int32_t floor = add32(g, projectile::ground_clearance);
    if (coordinate(rdram, node, 1) < floor) recomp::set(rdram, node, pj::position[1], floor);
    recomp::set(rdram, node, pj::vertical_speed, sub32(sub32(coordinate(rdram, node, 1), old_y), projectile::gravity));
    return m;
}

// The wall step: pushed out of a wall, true (the caller ends the flight).
bool hit_wall(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    recomp::StackFrame out(rdram, ctx, 8);
    recomp::call(rdram, ctx, resolveRaceCourseSurfaceCollision, (int32_t)recomp::get(rdram, node, pj::surface_hint),
                 coordinate(rdram, node, 0), coordinate(rdram, node, 2), projectile::wall_radius, out.addr(0),
                 out.addr(4));
    const int32_t px = recomp::mem_w(rdram, out.addr(0)), pz = recomp::mem_w(rdram, out.addr(4));
    if (px == 0 && pz == 0) return false;
    add_to_coordinate(rdram, node, 0, px);
    add_to_coordinate(rdram, node, 2, pz);
    return true;
}

// The bouncing member's wall step: the frame's displacement reflected off
// the wall, the flight going on along it with sound 17; no vertical speed
// after a bounce, and the lifetime untouched.
void bounce(uint8_t* rdram, recomp_context* ctx, GameAddr node, const Motion& m) {
    recomp::StackFrame out(rdram, ctx, 16);
    const GameAddr push = out.addr(0), displacement = out.addr(8);
    recomp::store_w(rdram, displacement, (uint32_t)m.dx);
    recomp::store_w(rdram, displacement + 4, (uint32_t)m.dz);
    recomp::call(rdram, ctx, resolveRaceCourseSurfaceCollisionWithVelocity,
                 (int32_t)recomp::get(rdram, node, pj::surface_hint), coordinate(rdram, node, 0),
                 coordinate(rdram, node, 2), projectile::wall_radius, push, push + 4, displacement, displacement + 4);
    const int32_t px = recomp::mem_w(rdram, push), pz = recomp::mem_w(rdram, push + 4);
    if (px == 0 && pz == 0) return;
    recomp::set(rdram, node, pj::vertical_speed, 0);
    add_to_coordinate(rdram, node, 0, px);
    add_to_coordinate(rdram, node, 2, pz);
    recomp::set(rdram, node, pj::heading,
                (int16_t)recomp::call(rdram, ctx, calculateFixedAngleFromDeltaXZ, recomp::mem_w(rdram, displacement),
                                      recomp::mem_w(rdram, displacement + 4)));
    sound_here(rdram, ctx, node, projectile::bounce_sound);
}

// The racer contact: the first racer in index order the projectile touches
// is hit (the owner only where the member allows it) and credited to the
// owner; true when one was.
bool strike(uint8_t* rdram, recomp_context* ctx, GameAddr node, const Kind& k) {
    const int16_t owner = owner_of(rdram, node);
    const bool owner_open = k.owner == OwnerHit::no_owner ||
                            (k.owner == OwnerHit::late && recomp::get(rdram, node, pj::lifetime) < k.owner_hit_below);
    for (uint32_t i = 0; i < racers::racer_count; i++) {
        if ((int32_t)i == owner && !owner_open) continue;
        if (recomp::call(rdram, ctx, tryApplyRacePlayerItemHit, pj::position.address(node), projectile::hit_radius,
                         (int32_t)k.hit_bits, (int32_t)i) == 0)
            continue;
        if (k.owner != OwnerHit::no_owner) recomp::set(rdram, racers::racer_address(i), rp::last_attacker_index, owner);
        recomp::set(rdram, node, pj::lifetime, 0);
        return true;
    }
    return false;
}

// The end of a flight, by member; the node is removed and not drawn.
void finish(uint8_t* rdram, recomp_context* ctx, GameAddr node, const Kind& k, bool hit) {
    switch (k.end) {
    case End::explode:
        sound_here(rdram, ctx, node, projectile::explosion_sound);
        impact_here(rdram, ctx, node);
        break;
    case End::explode_quiet_after_hit:
        if (!hit) sound_here(rdram, ctx, node, projectile::explosion_sound);
        impact_here(rdram, ctx, node);
        break;
    case End::fading_impact:
        recomp::call(rdram, ctx, spawnRaceUiFadingImpact, coordinate(rdram, node, 0), coordinate(rdram, node, 1),
                     coordinate(rdram, node, 2), (int32_t)owner_of(rdram, node));
        break;
    case End::silent_unless_hit:
        if (hit) {
            sound_here(rdram, ctx, node, projectile::explosion_sound);
            impact_here(rdram, ctx, node);
        }
        break;
    case End::shield:
        impact_here(rdram, ctx, node);
        break;
    }
    recomp::call(rdram, ctx, removeCallbackTask, node);
}

// The flight of every member but the shield. While the race is paused only
// the draw is queued.
void update(uint8_t* rdram, recomp_context* ctx, Member member, uint32_t render) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const Kind& k = kind_of(member);
    if (!drimzel::race::paused(rdram)) {
        if (k.homing_range != 0) steer(rdram, ctx, node, k);
        const Motion m = fly(rdram, ctx, node);
        if (k.bounces) bounce(rdram, ctx, node, m);
        else if (hit_wall(rdram, ctx, node)) recomp::set(rdram, node, pj::lifetime, 0);
        const bool hit = k.hit_bits != 0 && strike(rdram, ctx, node, k);
        if (recomp::get(rdram, node, pj::lifetime) == 0) {
            finish(rdram, ctx, node, k, hit);
            effect::report(ctx, true);
            return;
        }
        recomp::set(rdram, node, pj::lifetime, (int16_t)(recomp::get(rdram, node, pj::lifetime) - 1));
        puff_here(rdram, ctx, node, k.sprite);
    }
    effect::queue_draw(rdram, ctx, node, projectile::queue, render);
    effect::report(ctx, false);
}

// The init of a fired member: the launch from its owner, then one update
// run directly, which may already end it.
void init(uint8_t* rdram, recomp_context* ctx, Member member, recomp_func_t update_function) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    launch(rdram, ctx, node, kind_of(member));
    effect::start_with_update(rdram, ctx, node, update_function, member_states[(uint32_t)member].update);
}

// The draw: one camera-facing 16 × 16 item sprite between the projectiles'
// render-state lists, culled by distance.
void render(uint8_t* rdram, recomp_context* ctx, recomp::Field<uint8_t> rebuild) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t matrix = draw::place_sprite(rdram, ctx, node, {pj::position, rebuild, pj::matrix});
    if (matrix == 0) return;
    draw::append_quad(rdram, {.render_list = projectile_render_list,
                              .sprite = {recomp::get(rdram, node, pj::image), recomp::get(rdram, node, pj::palette)},
                              .edge = projectile::sprite_edge,
                              .matrix = matrix,
                              .vertices = trail_puff_quad,
                              .closing_list = projectile_closing_list});
}

} // namespace

// ---- The members ----

HOST_FUNC(initWideHomingItemProjectile) { init(rdram, ctx, Member::wide_homing, updateWideHomingItemProjectile); }
HOST_FUNC(updateWideHomingItemProjectile) {
    update(rdram, ctx, Member::wide_homing, vram::renderWideHomingItemProjectile);
}
HOST_FUNC(renderWideHomingItemProjectile) { render(rdram, ctx, pj::rebuild); }

HOST_FUNC(initLongRangeHomingItemProjectile) {
    init(rdram, ctx, Member::long_range_homing, updateLongRangeHomingItemProjectile);
}
HOST_FUNC(updateLongRangeHomingItemProjectile) {
    update(rdram, ctx, Member::long_range_homing, vram::renderLongRangeHomingItemProjectile);
}
HOST_FUNC(renderLongRangeHomingItemProjectile) { render(rdram, ctx, pj::rebuild); }

HOST_FUNC(initCloseRangeHomingItemProjectile) {
    init(rdram, ctx, Member::close_range_homing, updateCloseRangeHomingItemProjectile);
}
HOST_FUNC(updateCloseRangeHomingItemProjectile) {
    update(rdram, ctx, Member::close_range_homing, vram::renderCloseRangeHomingItemProjectile);
}
HOST_FUNC(renderCloseRangeHomingItemProjectile) { render(rdram, ctx, pj::rebuild); }

HOST_FUNC(initBouncingItemProjectile) { init(rdram, ctx, Member::bouncing, updateBouncingItemProjectile); }
GAME_FUNC(0x8004AC5C, updateBouncingItemProjectile) {
    update(rdram, ctx, Member::bouncing, vram::renderBouncingItemProjectile);
}
HOST_FUNC(renderBouncingItemProjectile) { render(rdram, ctx, pj::rebuild); }

HOST_FUNC(initAreaBlastItemProjectile) { init(rdram, ctx, Member::area_blast, updateAreaBlastItemProjectile); }
HOST_FUNC(updateAreaBlastItemProjectile) {
    update(rdram, ctx, Member::area_blast, vram::renderAreaBlastItemProjectile);
}
HOST_FUNC(renderAreaBlastItemProjectile) { render(rdram, ctx, pj::rebuild); }

// ---- The shield ----

HOST_FUNC(initShieldProjectile) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    launch(rdram, ctx, node, kind_of(Member::shield));
    recomp::set(rdram, shield::sphere.address(node), sphere::struck, 0);
    effect::start_with_update(rdram, ctx, node, updateShieldProjectile, vram::updateShieldProjectile);
}

// Flies straight and touches no racer itself; whatever tests its sphere
// strikes it, and it ends in its next update. Each frame of flight its
// sphere goes on the front of its owner's list; at its end the owner's
// charge comes back.
HOST_FUNC(updateShieldProjectile) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const Kind& k = kind_of(Member::shield);
    const GameAddr s = shield::sphere.address(node);
    if (!drimzel::race::paused(rdram)) {
        if (recomp::get(rdram, s, sphere::struck) == 0) {
            fly(rdram, ctx, node);
            if (hit_wall(rdram, ctx, node)) {
                recomp::set(rdram, node, pj::lifetime, 0);
                sound_here(rdram, ctx, node, projectile::explosion_sound);
            }
        } else {
            recomp::set(rdram, node, pj::lifetime, 0);
            sound_here(rdram, ctx, node, projectile::bounce_sound);
        }
        const GameAddr owner = owner_racer(rdram, node);
        if (recomp::get(rdram, node, pj::lifetime) == 0) {
            finish(rdram, ctx, node, k, false);
            recomp::set(rdram, owner, rp::shield_count, (int16_t)(recomp::get(rdram, owner, rp::shield_count) + 1));
            effect::report(ctx, true);
            return;
        }
        recomp::set(rdram, node, pj::lifetime, (int16_t)(recomp::get(rdram, node, pj::lifetime) - 1));
        puff_here(rdram, ctx, node, k.sprite);
        for (uint32_t c = 0; c < 3; c++) recomp::set(rdram, s, sphere::centre[c], coordinate(rdram, node, c));
        recomp::set(rdram, s, sphere::radius, shield::sphere_radius);
        recomp::set(rdram, s, sphere::next, (uint32_t)recomp::get(rdram, owner, rp::projectile_hit_list));
        recomp::set(rdram, owner, rp::projectile_hit_list, (int32_t)s);
    }
    effect::queue_draw(rdram, ctx, node, projectile::queue, vram::renderShieldProjectile);
    effect::report(ctx, false);
}

HOST_FUNC(renderShieldProjectile) { render(rdram, ctx, shield::shield_rebuild); }

// ---- The thrown-trail impact ----

// (x, y, z, surface hint, heading): a projectile with no owner, thrown by
// the thrown-trail obstacle.
GAME_FUNC(0x8004B8B4, createThrownTrailImpactProjectile) {
    auto [x, y, z, hint, heading] = recomp::args<int32_t, int32_t, int32_t, int16_t, int16_t>(rdram, ctx);
    const GameAddr node = (GameAddr)recomp::call(rdram, ctx, createCallbackTask, vram::initThrownTrailImpactProjectile,
                                                 projectile::thrown_category, projectile::thrown_priority);
    if (node == 0) return;
    recomp::set(rdram, node, pj::position[0], x);
    recomp::set(rdram, node, pj::position[1], y);
    recomp::set(rdram, node, pj::position[2], z);
    recomp::set(rdram, node, pj::heading, heading);
    recomp::set(rdram, node, pj::surface_hint, hint);
}

// Its position, heading and hint are the thrower's; the speed is stored
// negated here once, as the fired members' launch does.
GAME_FUNC(0x8004B83C, initThrownTrailImpactProjectile) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const Kind& k = kind_of(Member::thrown_trail);
    recomp::set(rdram, node, pj::lifetime, k.lifetime);
    recomp::set(rdram, node, pj::target, -1);
    recomp::set(rdram, node, pj::speed, -k.speed);
    recomp::set(rdram, node, pj::vertical_speed, 0);
    take_sprite(rdram, ctx, node, k.sprite);
    effect::start_with_update(rdram, ctx, node, updateThrownTrailImpactProjectile,
                              vram::updateThrownTrailImpactProjectile);
}
HOST_FUNC(updateThrownTrailImpactProjectile) {
    update(rdram, ctx, Member::thrown_trail, vram::renderThrownTrailImpactProjectile);
}
HOST_FUNC(renderThrownTrailImpactProjectile) { render(rdram, ctx, pj::rebuild); }
