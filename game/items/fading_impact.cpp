// The fading impact an area blast leaves: a spinning item model that grows
// for 12 frames and fades for 16, tumbling every racer inside its growing
// radius (its thrower too) while its alpha is above 112.
#include "game/audio/sound_manager.hpp"
#include "game/items/projectiles.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace fixed = drimzel::fixed;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using ctask = drimzel::callback_tasks::task;
using fi = drimzel::items::fading_impact;

// (x, y, z, attacker): the impact at the point, crediting the attacker.
HOST_FUNC(spawnRaceUiFadingImpact) {
    auto [x, y, z, attacker] = recomp::args<int32_t, int32_t, int32_t, int16_t>(rdram, ctx);
    const GameAddr node =
        effect::spawn_with_user_id(rdram, ctx, vram::initRaceUiFadingImpact, fi::category, fi::priority, attacker);
    if (node == 0) return;
    recomp::set(rdram, node, fi::position[0], x);
    recomp::set(rdram, node, fi::position[1], y);
    recomp::set(rdram, node, fi::position[2], z);
}

// No direct update: the impact is first drawn in the frame after it starts.
HOST_FUNC(initRaceUiFadingImpact) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, fi::step, fi::start_step);
    recomp::set(rdram, node, fi::alpha, 255);
    recomp::set(rdram, node, fi::angle, 0);
    const GameAddr transform = fi::transform.address(node);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, transform, fixed::transform::t[k], recomp::get(rdram, node, fi::position[k]));
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)fi::sound, fi::position.address(node), sound_volume,
                 sound_priority);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateRaceUiFadingImpact);
}

// The model takes the scale of the step before this frame's growth, the hit
// radius the step after it (1.125 a step: 9.0 in the first frame, 58.5 from
// the twelfth).
HOST_FUNC(updateRaceUiFadingImpact) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        const int16_t angle = (int16_t)(recomp::get(rdram, node, fi::angle) + fi::spin);
        recomp::set(rdram, node, fi::angle, angle);
        const GameAddr rotation = fixed::transform::m.address(fi::transform.address(node));
        recomp::call(rdram, ctx, makeFixedRotationY, rotation, (int32_t)angle);
        int16_t step = recomp::get(rdram, node, fi::step);
        for (uint32_t e = 0; e < 9; e++) {
            const auto entry = fixed::matrix3::elements[e];
            recomp::set(rdram, rotation, entry,
                        (int16_t)recomp::div_s32(recomp::get(rdram, rotation, entry) * step, fi::scale_divisor));
        }
        if (step != fi::last_step) step = (int16_t)(step + fi::step_increase);
        recomp::set(rdram, node, fi::step, step);
        int16_t alpha = recomp::get(rdram, node, fi::alpha);
        if (step > fi::fade_from_step) alpha = (int16_t)(alpha - fi::alpha_step);
        recomp::set(rdram, node, fi::alpha, alpha);
        if (alpha > fi::hitting_alpha) {
            const int32_t radius = recomp::div_s32(step * fi::radius_per_step, fi::scale_divisor);
            const int16_t attacker = (int16_t)recomp::get(rdram, node, ctask::user_id);
            for (uint32_t i = 0; i < racers::racer_count; i++) {
                if (recomp::call(rdram, ctx, tryApplyRacePlayerItemHit, fi::position.address(node), radius,
                                 (int32_t)fi::hit_bits, (int32_t)i) != 0)
                    recomp::set(rdram, racers::racer_address(i), rp::last_attacker_index, attacker);
            }
        }
    }
    if (recomp::get(rdram, node, fi::alpha) <= 0) {
        recomp::call(rdram, ctx, removeCallbackTask, node);
        effect::report(ctx, true);
        return;
    }
    effect::queue_draw(rdram, ctx, node, fading_impact_queue, vram::renderRaceUiFadingImpact);
    effect::report(ctx, false);
}

HOST_FUNC(renderRaceUiFadingImpact) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t matrix =
        draw::place_model(rdram, ctx, node, fi::rebuild, fi::transform.address(node), fi::matrix, [] {});
    if (matrix == 0) return;
    draw::append_model(rdram, ctx,
                       {.matrix = matrix,
                        .list = fi::model,
                        .alpha = (uint8_t)((uint32_t)recomp::get(rdram, node, fi::alpha) & 0xFF)});
}
