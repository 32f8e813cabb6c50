// The racer hit flash and the racer shock: two animated sprites that mark a
// racer being struck. The flash is placed once and stays; the shock rides
// beside the racer's body, on the side its board faces, with a sound.
#include "game/audio/sound_manager.hpp"
#include "game/courses/course_draw.hpp"
#include "game/items/effects.hpp"
#include "game/racers/race_player.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace fixed = drimzel::fixed;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using ctask = drimzel::callback_tasks::task;
using hit = drimzel::items::hit_effect;
using shock = drimzel::items::shock_effect;

namespace {

// The racer's body transform (its first part transform).
GameAddr body_transform(GameAddr racer) { return rp::part_transforms[0].address(racer); }

constexpr effect::Lifetime<int16_t> hit_life{hit::counter, hit::lifetime};
constexpr effect::Lifetime<int8_t> shock_life{shock::counter, shock::lifetime};

// out = m × v + t for the s32 vector at v, through the game's transform.
void turn_and_add(uint8_t* rdram, recomp_context* ctx, GameAddr m, GameAddr v, GameAddr out, const int32_t (&t)[3]) {
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, v, out);
    for (uint32_t k = 0; k < 3; k++)
        recomp::store_w(rdram, out + 4 * k, (uint32_t)recomp::mem_w(rdram, out + 4 * k) + (uint32_t)t[k]);
}

} // namespace

// ---- The hit flash ----

HOST_FUNC(spawnRacePlayerHitEffect) {
    auto [racer_index, angle, kind, offset_y, offset_z] =
        recomp::args<int16_t, int16_t, int16_t, int32_t, int32_t>(rdram, ctx);
    const GameAddr node =
        effect::spawn_with_user_id(rdram, ctx, vram::initRacePlayerHitEffect, hit::category, hit::priority, kind);
    if (node == 0) return;
    recomp::set(rdram, node, hit::placement, hit::at_racer);
    recomp::set(rdram, node, hit::angle, angle);
    recomp::set(rdram, node, hit::racer_index, racer_index);
    recomp::set(rdram, node, hit::offset_y, offset_y);
    recomp::set(rdram, node, hit::offset_z, offset_z);
}

HOST_FUNC(initRacePlayerHitEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, hit::counter, -1);
    if (recomp::get(rdram, node, hit::placement) == hit::at_racer) {
        // The racer's position plus (0, offset y, offset z) turned by the
        // heading; the flash does not follow the racer afterwards.
        recomp::StackFrame local(rdram, ctx, fixed::matrix3::size + 2 + 12);
        const GameAddr rotation = local.addr(0), offset = local.addr(fixed::matrix3::size + 2);
        recomp::call(rdram, ctx, makeFixedRotationY, rotation, (int32_t)recomp::get(rdram, node, hit::angle));
        recomp::store_w(rdram, offset, 0);
        recomp::store_w(rdram, offset + 4, (uint32_t)recomp::get(rdram, node, hit::offset_y));
        recomp::store_w(rdram, offset + 8, (uint32_t)recomp::get(rdram, node, hit::offset_z));
        const GameAddr racer = racers::racer_address((uint32_t)recomp::get(rdram, node, hit::racer_index));
        const int32_t at[3] = {recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, racer, rp::position[1]),
                               recomp::get(rdram, racer, rp::position[2])};
        turn_and_add(rdram, ctx, rotation, offset, hit::position.address(node), at);
    }
    effect::start_with_update(rdram, ctx, node, updateRacePlayerHitEffect, vram::updateRacePlayerHitEffect);
}

HOST_FUNC(updateRacePlayerHitEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    effect::update(rdram, ctx, node, hit_life, queue::hit, vram::renderRacePlayerHitEffect);
}

// The flash has no rebuild flag: its matrix is built in the first viewport
// pass whether or not that viewport sees it, then the far viewports skip it.
HOST_FUNC(renderRacePlayerHitEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr position = hit::position.address(node);
    if (drimzel::courses::first_viewport_pass(rdram))
        draw::build_sprite_matrix(rdram, ctx, node, position, hit::matrix);
    const uint32_t matrix = recomp::get(rdram, node, hit::matrix);
    if (matrix == 0 || !draw::near_camera(rdram, ctx, position)) return;
    // Each kind's row of four sprites, two frames each.
    const uint16_t kind = recomp::get(rdram, node, ctask::user_id);
    const uint32_t sprite = (uint32_t)recomp::mem_hu(rdram, hit_sprite_rows + 2u * kind) +
                            (uint32_t)(recomp::get(rdram, node, hit::counter) / 2);
    draw::append_quad(rdram, {.sprite = draw::slot_sprite(rdram, ctx, slot::effect_sprites, sprite),
                              .edge = hit_sprite_edge,
                              .matrix = matrix,
                              .vertices = hit_quad});
}

// ---- The shock ----

HOST_FUNC(initRacePlayerShockEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr racer = racers::racer_address(recomp::get(rdram, node, ctask::user_id));
    recomp::set(rdram, node, shock::counter, -1);
    const bool reversed = (recomp::get(rdram, racer, rp::state_flags) & racers::state_flag::switch_stance) != 0;
    recomp::set(rdram, node, shock::offset[0], reversed ? -shock::side_offset : shock::side_offset);
    recomp::set(rdram, node, shock::offset[1], shock::height_offset);
    recomp::set(rdram, node, shock::offset[2], 0);
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)shock::sound, rp::position.address(racer),
                 sound_volume, sound_priority);
    effect::start_with_update(rdram, ctx, node, updateRacePlayerShockEffect, vram::updateRacePlayerShockEffect);
}

// Ages, then follows the racer's body whether or not the race is paused.
HOST_FUNC(updateRacePlayerShockEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (effect::age(rdram, ctx, node, shock_life)) {
        effect::report(ctx, true);
        return;
    }
    const GameAddr racer = racers::racer_address(recomp::get(rdram, node, ctask::user_id));
    const GameAddr body = body_transform(racer);
    using tr = fixed::transform;
    const int32_t t[3] = {recomp::get(rdram, body, tr::t[0]), recomp::get(rdram, body, tr::t[1]),
                          recomp::get(rdram, body, tr::t[2])};
    turn_and_add(rdram, ctx, tr::m.address(body), shock::offset.address(node), shock::position.address(node), t);
    effect::queue_draw(rdram, ctx, node, queue::shock, vram::renderRacePlayerShockEffect);
    effect::report(ctx, false);
}

HOST_FUNC(renderRacePlayerShockEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t matrix = draw::place_sprite(rdram, ctx, node, {shock::position, shock::rebuild, shock::matrix});
    if (matrix == 0) return;
    const uint32_t sprite = shock::first_sprite + (uint32_t)(recomp::get(rdram, node, shock::counter) / 2);
    draw::append_quad(rdram, {.render_list = projectile_render_list,
                              .sprite = draw::slot_sprite(rdram, ctx, slot::effect_sprites, sprite),
                              .edge = shock_sprite_edge,
                              .matrix = matrix,
                              .vertices = shock_quad,
                              .closing_list = projectile_closing_list});
}
