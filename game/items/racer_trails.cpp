// The model trails of three hit reactions, each kept alive by its flag
// bit in the racer's flags word and created by the racer (user id: its
// index). The heavy-knockdown trail is the racer's own body at a quarter of
// its size and never looks at the pause; the single trail sits at a fixed
// place in the racer's frame for up to 60 unpaused frames; the spin-hit
// transition rides on the racer, then drops away flattening for 15 frames.
#include "game/audio/sound_manager.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/items/racer_bound_effects.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using ctask = drimzel::callback_tasks::task;
using tr = drimzel::fixed::transform;
using hk = drimzel::items::heavy_knockdown_trail;
using st = drimzel::items::single_trail;
using sh = drimzel::items::spin_hit_transition;

namespace {

GameAddr racer_of(uint8_t* rdram, GameAddr node) {
    return racers::racer_address(recomp::get(rdram, node, ctask::user_id));
}

bool flag_set(uint8_t* rdram, GameAddr racer, uint32_t bit) {
    return (recomp::get(rdram, racer, rp::state_flags) & bit) != 0;
}

void racer_sound(uint8_t* rdram, recomp_context* ctx, int16_t sound, GameAddr racer) {
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)sound, rp::position.address(racer), sound_volume,
                 sound_priority);
}

// A model trail's draw: its matrix from its transform as it stands.
void render_model(uint8_t* rdram, recomp_context* ctx, GameAddr node, recomp::Field<uint8_t> rebuild,
                  GameAddr transform, recomp::Field<uint32_t> matrix_field, uint32_t list) {
    const uint32_t matrix = draw::place_model(rdram, ctx, node, rebuild, transform, matrix_field, [] {});
    if (matrix != 0) draw::append_model(rdram, ctx, {.matrix = matrix, .list = list});
}

} // namespace

// ---- The heavy-knockdown trail ----

GAME_FUNC(0x800617C8, initRaceUiHeavyKnockdownTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateRaceUiHeavyKnockdownTrailEffect);
}

// The body is copied before the flag test, so the burst starts where the
// body stands in the trail's last frame.
HOST_FUNC(updateRaceUiHeavyKnockdownTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr racer = racer_of(rdram, node);
    const GameAddr transform = hk::transform.address(node);
    bound::copy_transform(rdram, transform, rp::part_transforms[0].address(racer));
    bound::scale_rotation(rdram, transform, 1, hk::rotation_divisor);
    if (flag_set(rdram, racer, keep_flag::heavy_knockdown)) {
        effect::queue_draw(rdram, ctx, node, queue::model_high, vram::renderRaceUiHeavyKnockdownTrailEffect);
        effect::report(ctx, false);
        return;
    }
    racer_sound(rdram, ctx, hk::end_sound, racer);
    const int32_t x = recomp::get(rdram, transform, tr::t[0]), y = recomp::get(rdram, transform, tr::t[1]),
                  z = recomp::get(rdram, transform, tr::t[2]);
    for (int16_t k = 0; k < 8; k++) recomp::call(rdram, ctx, spawnRaceUiAltBurstTextParticle, x, y, z, k);
    recomp::call(rdram, ctx, removeCallbackTask, node);
    effect::report(ctx, true);
}

HOST_FUNC(renderRaceUiHeavyKnockdownTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    render_model(rdram, ctx, node, hk::rebuild, hk::transform.address(node), hk::matrix, model::heavy_knockdown_trail);
}

// ---- The single trail ----

// Created by the item steal, the slide and the spin-out stun on their entry
// frame (the racer's index as user id); it ends with their bit 0x2000.
HOST_FUNC(initRaceUiSingleTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, st::lifetime, st::start_lifetime);
    const GameAddr local = st::local.address(node);
    recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(local), (int32_t)st::local_turn);
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, local, tr::t[k], st::local_offset[k]);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateRaceUiSingleTrailEffect);
}

// Follows the racer paused or not; only unpaused frames count down, and a
// cleared flag ends it.
HOST_FUNC(updateRaceUiSingleTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr racer = racer_of(rdram, node);
    recomp::call(rdram, ctx, composeFixedTransforms, st::local.address(node),
                 rp::part_transforms[st::followed_part].address(racer), st::world.address(node));
    if (!drimzel::race::paused(rdram)) {
        recomp::set(rdram, node, st::lifetime, (int16_t)(recomp::get(rdram, node, st::lifetime) - 1));
        if (!flag_set(rdram, racer, keep_flag::single_trail)) recomp::set(rdram, node, st::lifetime, 0);
    }
    if (recomp::get(rdram, node, st::lifetime) == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, node);
        effect::report(ctx, true);
        return;
    }
    effect::queue_draw(rdram, ctx, node, queue::model_high, vram::renderRaceUiSingleTrailEffect);
    effect::report(ctx, false);
}

HOST_FUNC(renderRaceUiSingleTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    render_model(rdram, ctx, node, st::rebuild, st::world.address(node), st::matrix, model::single_trail);
}

// ---- The spin-hit transition ----

GAME_FUNC(0x80062530, initRaceUiSpinHitTransitionEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, sh::vertical_speed, 0);
    const GameAddr rotation = tr::m.address(sh::transform.address(node));
    recomp::call(rdram, ctx, makeFixedRotationX, rotation, (int32_t)sh::turn);
    recomp::call(rdram, ctx, scaleFixedMatrix3sByQuarter, rotation);
    recomp::set(rdram, node, sh::attached, 1);
    recomp::set(rdram, node, sh::fall_timer, sh::fall_frames);
    racer_sound(rdram, ctx, sh::sound, racer_of(rdram, node));
    effect::start_with_update(rdram, ctx, node, updateRaceUiSpinHitTransitionEffect,
                              vram::updateRaceUiSpinHitTransitionEffect);
}

// The flag is tested only in unpaused frames: a slide that ends during a
// pause keeps it attached until the pause is over.
HOST_FUNC(updateRaceUiSpinHitTransitionEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        const GameAddr racer = racer_of(rdram, node);
        const GameAddr transform = sh::transform.address(node);
        if (!flag_set(rdram, racer, keep_flag::spin_hit_transition)) recomp::set(rdram, node, sh::attached, 0);
        if (recomp::get(rdram, node, sh::attached) != 0) {
            const GameAddr followed = rp::part_transforms[sh::followed_part].address(racer);
            for (uint32_t k = 0; k < 3; k++)
                recomp::set(rdram, transform, tr::t[k], recomp::get(rdram, followed, tr::t[k]));
        } else {
            const int16_t timer = recomp::get(rdram, node, sh::fall_timer);
            if (timer == 0) {
                recomp::call(rdram, ctx, removeCallbackTask, node);
                effect::report(ctx, true);
                return;
            }
            recomp::set(rdram, node, sh::fall_timer, (int16_t)(timer - 1));
            const int32_t speed = recomp::get(rdram, node, sh::vertical_speed) - sh::gravity;
            recomp::set(rdram, node, sh::vertical_speed, speed);
            recomp::set(rdram, transform, tr::t[1], recomp::add32(recomp::get(rdram, transform, tr::t[1]), speed));
            // The middle column: the model flattens along its own Y axis.
            const GameAddr m = tr::m.address(transform);
            for (int r = 0; r < 3; r++) {
                const auto e = drimzel::fixed::matrix3::element(r, 1);
                const int32_t v = recomp::get(rdram, m, e);
                recomp::set(rdram, m, e, (int16_t)(v - recomp::div_s32(v, sh::flatten_divisor)));
            }
        }
    }
    effect::queue_draw(rdram, ctx, node, queue::model_high, vram::renderRaceUiSpinHitTransitionEffect);
    effect::report(ctx, false);
}

HOST_FUNC(renderRaceUiSpinHitTransitionEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    render_model(rdram, ctx, node, sh::rebuild, sh::transform.address(node), sh::matrix, model::spin_hit_transition);
}
