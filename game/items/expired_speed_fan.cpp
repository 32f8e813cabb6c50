// The fan of a speed boost that ran out: it keeps the racer's fan as it
// stood (position, orientation, blade angle), pops up and falls with its
// blades turning about its own X axis, and is removed after 15 frames. The
// blades and the lifetime run through a pause; the fall does not. A
// ghost's fan ages and moves but is never drawn.
#include "game/items/racer_bound_effects.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using sf = drimzel::racers::speed_fan_effect;
using fan = drimzel::items::expired_speed_fan;
using tr = drimzel::fixed::transform;

// (racer record): called once the racer has cleared its own fan.
HOST_FUNC(spawnRaceUiExpiredSpeedFanEffect) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr node =
        effect::spawn(rdram, ctx, vram::initRaceUiExpiredSpeedFanEffect, fan::category, fan::priority);
    if (node == 0) return;
    const GameAddr racer_fan = rp::speed_fan.address(racer);
    recomp::set(rdram, node, fan::racer, (int16_t)recomp::get(rdram, racer, rp::racer_index));
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, node, fan::position[k], recomp::get(rdram, racer_fan, sf::world_position[k]));
    bound::copy_transform(rdram, fan::body.address(node), sf::base.address(racer_fan));
    recomp::set(rdram, node, fan::blade_angle, recomp::get(rdram, racer_fan, sf::spin));
}

HOST_FUNC(initRaceUiExpiredSpeedFanEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, node, fan::blade_offset[k], fan::start_blade_offset[k]);
    recomp::set(rdram, node, fan::lifetime, fan::start_lifetime);
    recomp::set(rdram, node, fan::vertical_speed, fan::start_speed);
    effect::start_with_update(rdram, ctx, node, updateRaceUiExpiredSpeedFanEffect,
                              vram::updateRaceUiExpiredSpeedFanEffect);
}

// Drawn with lifetimes 14 down to 1 and removed at 0: the init's update is
// the first of 15.
HOST_FUNC(updateRaceUiExpiredSpeedFanEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t angle = (int16_t)(recomp::get(rdram, node, fan::blade_angle) + fan::blade_turn);
    recomp::set(rdram, node, fan::blade_angle, angle);
    if (!drimzel::race::paused(rdram)) {
        const int32_t speed = recomp::get(rdram, node, fan::vertical_speed);
        recomp::set(rdram, node, fan::position[1], recomp::add32(recomp::get(rdram, node, fan::position[1]), speed));
        recomp::set(rdram, node, fan::vertical_speed, speed - fan::gravity);
    }
    const GameAddr body = fan::body.address(node);
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, body, tr::t[k], recomp::get(rdram, node, fan::position[k]));

    // The blades: turned about X at their offset, then carried by the body.
    recomp::StackFrame local(rdram, ctx, tr::size);
    const GameAddr blades = local.addr();
    recomp::call(rdram, ctx, makeFixedRotationX, tr::m.address(blades), (int32_t)angle);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, blades, tr::t[k], recomp::get(rdram, node, fan::blade_offset[k]));
    recomp::call(rdram, ctx, composeFixedTransforms, blades, body, fan::blades.address(node));

    const int16_t lifetime = (int16_t)(recomp::get(rdram, node, fan::lifetime) - 1);
    recomp::set(rdram, node, fan::lifetime, lifetime);
    if (lifetime == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, node);
        effect::report(ctx, true);
        return;
    }
    const GameAddr racer = racers::racer_address((uint32_t)recomp::get(rdram, node, fan::racer));
    if (recomp::get(rdram, racer, rp::is_ghost) == 0)
        effect::queue_draw(rdram, ctx, node, queue::model_low, vram::renderRaceUiExpiredSpeedFanEffect);
    effect::report(ctx, false);
}

// Both matrices built in the first viewport pass; nothing when either
// could not be.
HOST_FUNC(renderRaceUiExpiredSpeedFanEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    draw::mark_rebuild(rdram, node, fan::rebuild);
    if (draw::take_rebuild(rdram, node, fan::rebuild)) {
        draw::build_model_matrix(rdram, ctx, node, fan::body.address(node), fan::body_matrix);
        draw::build_model_matrix(rdram, ctx, node, fan::blades.address(node), fan::blade_matrix);
    }
    const uint32_t body = recomp::get(rdram, node, fan::body_matrix),
                   blades = recomp::get(rdram, node, fan::blade_matrix);
    if (body == 0 || blades == 0) return;
    draw::append_model(
        rdram, ctx,
        {.matrix = body, .list = model::fan_body, .second_matrix = blades, .second_list = model::fan_blades});
}
