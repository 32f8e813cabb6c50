// The particles of a fall into the terrain: sixteen at a time, each thrown
// in its own fixed direction after a random delay of up to three frames,
// falling and fading over fifteen drawn frames. The course's effect type of
// the surface chooses their sprite and sound; type 4 throws nothing.
#include "game/audio/sound_manager.hpp"
#include "game/engine/random.hpp"
#include "game/items/motion_effects.hpp"
#include "game/racers/race_player.hpp"

using namespace drimzel::items;
using recomp::add32;
using recomp::GameAddr;
using recomp::sub32;
namespace fixed = drimzel::fixed;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using particle = drimzel::items::break_particle;
using ctask = drimzel::callback_tasks::task;

GAME_FUNC(0x8004F55C, spawnRaceItemBreakParticles) {
    auto [racer_index, surface] = recomp::args<int16_t, int16_t>(rdram, ctx);
    const int32_t type = recomp::call(rdram, ctx, getRaceItemEffectType, (int32_t)surface);
    if (type == no_effect) return;
    const GameAddr racer = racers::racer_address((uint32_t)(int32_t)racer_index);
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, type == 1 ? particle::type1_sound : particle::sound,
                 rp::position.address(racer), sound_volume, sound_priority);
    // A particle without a node is left out; the others keep their numbers.
    for (uint32_t n = 0; n < particle::burst_size; n++) {
        const GameAddr node = effect::spawn_with_user_id(rdram, ctx, vram::initRaceItemBreakParticle,
                                                         particle::category, particle::priority, type);
        if (node == 0) continue;
        recomp::set(rdram, node, particle::racer_index, (uint8_t)racer_index);
        recomp::set(rdram, node, particle::number, (uint8_t)n);
    }
}

GAME_FUNC(0x8004F3FC, initRaceItemBreakParticle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, particle::alpha, particle::start_alpha);
    recomp::set(rdram, node, particle::delay,
                (int16_t)(recomp::call(rdram, ctx, randomNextMain) & (int32_t)particle::delay_mask));
    const uint16_t type = recomp::get(rdram, node, ctask::user_id);
    const draw::Sprite s =
        draw::slot_sprite(rdram, ctx, slot::effect_sprites, recomp::mem_hu(rdram, effect_type_sprites + 2u * type));
    recomp::set(rdram, node, particle::image, s.image);
    recomp::set(rdram, node, particle::palette, s.palette);

    // From the racer's draw position, the start offset and the velocity
    // turned by the particle's pair of angles.
    const GameAddr racer = racers::racer_address(recomp::get(rdram, node, particle::racer_index));
    const GameAddr angles = break_particle_angles + 4u * recomp::get(rdram, node, particle::number);
    recomp::StackFrame local(rdram, ctx, fixed::matrix3::size + 2 + 12);
    const GameAddr rotation = local.addr(0), turned = local.addr(fixed::matrix3::size + 2);
    recomp::call(rdram, ctx, makeFixedRotationXY, rotation, (int32_t)recomp::mem_h(rdram, angles),
                 (int32_t)recomp::mem_h(rdram, angles + 2));
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, rotation, break_particle_start_offset, turned);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, node, particle::position[k],
                    add32(recomp::get(rdram, racer, rp::draw_position[k]), recomp::mem_w(rdram, turned + 4 * k)));
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, rotation, break_particle_start_velocity,
                 particle::velocity.address(node));
    if (type == 0)
        recomp::set(rdram, node, particle::position[1],
                    add32(recomp::get(rdram, node, particle::position[1]), particle::type0_lift));
    effect::start_with_update(rdram, ctx, node, updateRaceItemBreakParticle, vram::updateRaceItemBreakParticle);
}

// Hidden while its delay runs out; then 16 less alpha a frame, the step
// taken with the velocity before this frame's gravity, removed once the
// alpha reaches 0. While paused it is drawn as it stands, delay or not.
HOST_FUNC(updateRaceItemBreakParticle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        const int16_t delay = recomp::get(rdram, node, particle::delay);
        if (delay != 0) {
            recomp::set(rdram, node, particle::delay, (int16_t)(delay - 1));
            effect::report(ctx, false);
            return;
        }
        const int16_t alpha = (int16_t)(recomp::get(rdram, node, particle::alpha) - particle::alpha_step);
        recomp::set(rdram, node, particle::alpha, alpha);
        for (uint32_t k = 0; k < 3; k++)
            recomp::set(rdram, node, particle::position[k],
                        add32(recomp::get(rdram, node, particle::position[k]),
                              recomp::get(rdram, node, particle::velocity[k])));
        recomp::set(rdram, node, particle::velocity[1],
                    sub32(recomp::get(rdram, node, particle::velocity[1]), particle::gravity));
        if (alpha <= 0) {
            recomp::call(rdram, ctx, removeCallbackTask, node);
            effect::report(ctx, true);
            return;
        }
    }
    effect::queue_draw(rdram, ctx, node, break_particle_queue, vram::renderRaceItemBreakParticle);
    effect::report(ctx, false);
}

HOST_FUNC(renderRaceItemBreakParticle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t matrix =
        draw::place_sprite(rdram, ctx, node, {particle::position, particle::rebuild, particle::matrix});
    if (matrix == 0) return;
    draw::append_quad(
        rdram, {.render_list = break_particle_render_list,
                .alpha = (uint8_t)recomp::get(rdram, node, particle::alpha),
                .sprite = {recomp::get(rdram, node, particle::image), recomp::get(rdram, node, particle::palette)},
                .edge = break_particle_sprite_edge,
                .matrix = matrix,
                .vertices = break_particle_quad});
}
