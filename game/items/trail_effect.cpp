// The puffs of a flying projectile's trail: each grows and fades over four
// drawn frames. Its alpha is its clock (no lifetime counter), it is drawn in
// every viewport however far, and its init does not run the update, so a
// puff is first drawn in the frame after it starts.
#include "game/items/effects.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
using puff = drimzel::items::trail_puff;

HOST_FUNC(initRaceItemProjectileTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, puff::alpha, puff::start_alpha);
    recomp::set(rdram, node, puff::scale, puff::start_scale);
    const draw::Sprite s = draw::slot_sprite(rdram, ctx, slot::item_sprites, recomp::get(rdram, node, puff::sprite));
    recomp::set(rdram, node, puff::image, s.image);
    recomp::set(rdram, node, puff::palette, s.palette);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateRaceItemProjectileTrailEffect);
}

// Drawn at alpha 192, 144, 96 and 48 and removed at the fifth update, so no
// drawn frame has a negative alpha.
HOST_FUNC(updateRaceItemProjectileTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        const int16_t alpha = (int16_t)(recomp::get(rdram, node, puff::alpha) - puff::alpha_step);
        recomp::set(rdram, node, puff::alpha, alpha);
        recomp::set(rdram, node, puff::scale, (int16_t)(recomp::get(rdram, node, puff::scale) + puff::scale_step));
        if (alpha <= puff::last_alpha) {
            recomp::call(rdram, ctx, removeCallbackTask, node);
            effect::report(ctx, true);
            return;
        }
    }
    effect::queue_draw(rdram, ctx, node, queue::trail_puff, vram::renderRaceItemProjectileTrailEffect);
    effect::report(ctx, false);
}

HOST_FUNC(renderRaceItemProjectileTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t diagonal = (int16_t)(recomp::get(rdram, node, puff::scale) * puff::diagonal_per_scale);
    const uint32_t matrix = draw::place_sprite(
        rdram, ctx, node,
        {.position = puff::position, .rebuild = puff::rebuild, .matrix = puff::matrix, .culled = false}, diagonal);
    if (matrix == 0) return;
    draw::append_quad(rdram,
                      {.render_list = trail_puff_render_list,
                       .alpha = (uint8_t)recomp::get(rdram, node, puff::alpha),
                       .sprite = {recomp::get(rdram, node, puff::image), recomp::get(rdram, node, puff::palette)},
                       .edge = trail_puff_sprite_edge,
                       .matrix = matrix,
                       .vertices = trail_puff_quad});
}
