// Three icons circling a stunned racer's head a third of a turn apart, for
// as long as its stun bit stays set. They turn through the race pause, are
// drawn in every viewport however far, and all three go in the frame the
// bit clears.
#include "game/items/motion_effects.hpp"
#include "game/racers/hit_modes.hpp"
#include "game/racers/race_player.hpp"

using namespace drimzel::items;
using recomp::add32;
using recomp::GameAddr;
using recomp::sub32;
namespace fixed = drimzel::fixed;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using icon = drimzel::items::stun_icon;

// Each icon keeps the angle of its place in the three, so with a node
// missing the others stay where they would have been.
GAME_FUNC(0x80062A64, spawnRaceUiStunOrbitingIcons) {
    auto [racer_index] = recomp::args<int16_t>(rdram, ctx);
    for (uint32_t i = 0; i < icon::count; i++) {
        const GameAddr node =
            effect::spawn(rdram, ctx, vram::initRaceUiStunOrbitingIcon, icon::category, icon::priority);
        if (node == 0) continue;
        recomp::set(rdram, node, icon::angle, (int16_t)(icon::spacing * (int32_t)i));
        recomp::set(rdram, node, icon::owner, (uint8_t)racer_index);
    }
}

// The sprite once; the first update comes with the next pass of the tasks.
HOST_FUNC(initRaceUiStunOrbitingIcon) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const draw::Sprite s = draw::slot_sprite(rdram, ctx, slot::effect_sprites, icon::sprite);
    recomp::set(rdram, node, icon::image, s.image);
    recomp::set(rdram, node, icon::palette, s.palette);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateRaceUiStunOrbitingIcon);
}

// Above the head: the head offset turned by the racer's part transform,
// lifted 8.0, then 8.0 out on the circle in the world's horizontal plane.
HOST_FUNC(updateRaceUiStunOrbitingIcon) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr racer = racers::racer_address(recomp::get(rdram, node, icon::owner));
    if ((recomp::get(rdram, racer, rp::state_flags) & racers::reaction_flag::spun_out) == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, node);
        effect::report(ctx, true);
        return;
    }
    using tr = fixed::transform;
    const GameAddr part = rp::part_transforms[stun_icon_part].address(racer);
    const GameAddr position = icon::position.address(node);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, tr::m.address(part), stun_icon_head_offset, position);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, node, icon::position[k],
                    add32(add32(recomp::get(rdram, node, icon::position[k]), recomp::get(rdram, part, tr::t[k])),
                          k == 1 ? icon::lift : 0));
    const int16_t angle = (int16_t)(recomp::get(rdram, node, icon::angle) + icon::turn_step);
    recomp::set(rdram, node, icon::angle, angle);
    const int32_t s = recomp::call(rdram, ctx, fixedSine, (int32_t)angle);
    const int32_t c = recomp::call(rdram, ctx, fixedCosine, (int32_t)angle);
    recomp::set(rdram, node, icon::position[0],
                sub32(recomp::get(rdram, node, icon::position[0]), s << icon::radius_shift));
    recomp::set(rdram, node, icon::position[2],
                add32(recomp::get(rdram, node, icon::position[2]), c << icon::radius_shift));
    effect::queue_draw(rdram, ctx, node, stun_icon_queue, vram::renderRaceUiStunOrbitingIcon);
    effect::report(ctx, false);
}

HOST_FUNC(renderRaceUiStunOrbitingIcon) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t matrix = draw::place_sprite(
        rdram, ctx, node,
        {.position = icon::position, .rebuild = icon::rebuild, .matrix = icon::matrix, .culled = false});
    if (matrix == 0) return;
    draw::append_quad(rdram,
                      {.render_list = effect_sprite_render_list,
                       .sprite = {recomp::get(rdram, node, icon::image), recomp::get(rdram, node, icon::palette)},
                       .edge = stun_icon_sprite_edge,
                       .matrix = matrix,
                       .vertices = stun_icon_quad});
}
