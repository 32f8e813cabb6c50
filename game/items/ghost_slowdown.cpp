// The ghost slowdown of the third action: one ghost against every other
// racer, 3 frames apart. Each rises above the user, drops onto its target,
// strikes it once below 32.0 (crediting the user) and drifts away. While it
// rises or drops it marks its target for the frame, paused or not.
#include "game/audio/sound_manager.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/race/session.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using gs = drimzel::items::ghost_slowdown;

namespace {

GameAddr racer_in(uint8_t* rdram, GameAddr node, recomp::Field<int16_t> which) {
    return racers::racer_address((uint32_t)recomp::get(rdram, node, which));
}

// The target is marked for its racer update and the ghost drawn over it.
void mark_and_queue(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    recomp::set(rdram, racer_in(rdram, node, gs::target), rp::homing_mark, 1);
    effect::queue_draw(rdram, ctx, node, queue::model_high, vram::renderGhostSlowdownActor);
}

// The height after one more frame of the vertical speed changed by `pull`.
int32_t fall(uint8_t* rdram, GameAddr node, int32_t pull) {
    const int32_t speed = recomp::get(rdram, node, gs::vertical_speed) + pull;
    recomp::set(rdram, node, gs::vertical_speed, speed);
    const int32_t height = recomp::add32(recomp::get(rdram, node, gs::height), speed);
    recomp::set(rdram, node, gs::height, height);
    return height;
}

} // namespace

// Every racer below the racer count (read again each time) but the user;
// a racer for whom no node is free gets no ghost and uses no delay step.
HOST_FUNC(spawnGhostSlowdownTargets) {
    auto [user] = recomp::args<int16_t>(rdram, ctx);
    int16_t n = 0;
    for (int32_t i = 0; i < (int32_t)recomp::get(rdram, drimzel::race::racer_count); i++) {
        if (i == user) continue;
        const GameAddr node = effect::spawn(rdram, ctx, vram::initGhostSlowdownActor, gs::category, gs::priority);
        if (node == 0) continue;
        recomp::set(rdram, node, gs::user, user);
        recomp::set(rdram, node, gs::target, (int16_t)i);
        recomp::set(rdram, node, gs::countdown, (int16_t)(gs::delay_step * n));
        n++;
    }
}

// Every ghost's sound plays in its first frame, whatever its delay; no
// direct update.
HOST_FUNC(initGhostSlowdownActor) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, gs::growth, 1);
    recomp::set(rdram, node, gs::height, 0);
    recomp::set(rdram, node, gs::vertical_speed, 0);
    recomp::set(rdram, node, gs::hit_pending, 1);
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)gs::sound,
                 rp::position.address(racer_in(rdram, node, gs::user)), sound_volume, sound_priority);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateGhostSlowdownRise);
}

// Hidden while the delay runs (a pause holds it); then it accelerates up
// from the user, growing to 16/64 of the template, until above 160.0.
HOST_FUNC(updateGhostSlowdownRise) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const bool paused = drimzel::race::paused(rdram);
    const int16_t delay = recomp::get(rdram, node, gs::countdown);
    if (delay != 0) {
        if (!paused) recomp::set(rdram, node, gs::countdown, (int16_t)(delay - 1));
        effect::report(ctx, false);
        return;
    }
    if (!paused) {
        const int32_t height = fall(rdram, node, gs::gravity);
        const GameAddr transform = gs::transform.address(node);
        bound::copy_sprite_template(rdram, transform);
        const int16_t growth = recomp::get(rdram, node, gs::growth);
        bound::scale_rotation(rdram, transform, growth, gs::growth_divisor);
        if (growth != gs::full_growth) recomp::set(rdram, node, gs::growth, (int16_t)(growth + 1));
        bound::anchor_plus(rdram, gs::position.address(node), racer_in(rdram, node, gs::user), height);
        if (height > gs::top) {
            recomp::set(rdram, node, gs::vertical_speed, -gs::gravity);
            recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateGhostSlowdownImpact);
        }
    }
    mark_and_queue(rdram, ctx, node);
    effect::report(ctx, false);
}

// Drops onto the target; the hit lands once, below 32.0; below 16.0 it
// turns into the drift.
HOST_FUNC(updateGhostSlowdownImpact) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        const int32_t height = fall(rdram, node, -gs::gravity);
        const GameAddr target = racer_in(rdram, node, gs::target);
        if (height < gs::strike_height && recomp::get(rdram, node, gs::hit_pending) == 1) {
            recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)gs::strike_sound,
                         rp::position.address(target), sound_volume, sound_priority);
            recomp::set(rdram, target, rp::pending_hit_flags,
                        (uint16_t)(recomp::get(rdram, target, rp::pending_hit_flags) | gs::hit_bits));
            recomp::set(rdram, target, rp::last_attacker_index, recomp::get(rdram, node, gs::user));
            recomp::set(rdram, node, gs::hit_pending, 0);
        }
        if (height < gs::drift_height) {
            recomp::set(rdram, node, gs::countdown, gs::drift_frames);
            recomp::set(rdram, node, gs::vertical_speed, gs::drift_speed);
            recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateGhostSlowdownDriftAway);
        }
        bound::anchor_plus(rdram, gs::position.address(node), target, height);
    }
    mark_and_queue(rdram, ctx, node);
    effect::report(ctx, false);
}

// Free flight up and away, drawn for 19 frames; the target is no longer
// marked.
HOST_FUNC(updateGhostSlowdownDriftAway) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        const int32_t speed = recomp::get(rdram, node, gs::vertical_speed) - gs::gravity;
        recomp::set(rdram, node, gs::vertical_speed, speed);
        const int32_t step[3] = {gs::drift_x, speed, gs::drift_z};
        for (uint32_t k = 0; k < 3; k++)
            recomp::set(rdram, node, gs::position[k],
                        recomp::add32(recomp::get(rdram, node, gs::position[k]), step[k]));
        recomp::set(rdram, node, gs::countdown, (int16_t)(recomp::get(rdram, node, gs::countdown) - 1));
    }
    if (recomp::get(rdram, node, gs::countdown) == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, node);
        effect::report(ctx, true);
        return;
    }
    effect::queue_draw(rdram, ctx, node, queue::model_low, vram::renderGhostSlowdownActor);
    effect::report(ctx, false);
}

// The model 3.5 above the position; it keeps the scale of the rise's end.
HOST_FUNC(renderGhostSlowdownActor) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr transform = gs::transform.address(node);
    const uint32_t matrix = draw::place_model(rdram, ctx, node, gs::rebuild, transform, gs::matrix, [&] {
        using tr = drimzel::fixed::transform;
        recomp::set(rdram, transform, tr::t[0], recomp::get(rdram, node, gs::position[0]));
        recomp::set(rdram, transform, tr::t[1],
                    recomp::add32(recomp::get(rdram, node, gs::position[1]), gs::draw_lift));
        recomp::set(rdram, transform, tr::t[2], recomp::get(rdram, node, gs::position[2]));
    });
    if (matrix == 0) return;
    draw::append_model(rdram, ctx, {.matrix = matrix, .list = model::ghost});
}
