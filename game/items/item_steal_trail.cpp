// The item-steal trail and the burst text particles. The trail rides above
// its owner while the owner's item-steal mode lasts (it never looks at the
// pause), growing to full size in eight frames and shoving every other
// racer out of its cylinder each frame; when the mode ends it bursts into
// eight particles. A particle flies out along one of eight directions and
// falls for 15 drawn frames; its two styles differ only in sprites, render
// state and layer.
#include "game/audio/sound_manager.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using ctask = drimzel::callback_tasks::task;
using trail = drimzel::items::item_steal_trail;
using bp = drimzel::items::burst_text_particle_motion;

namespace {

GameAddr owner_of(uint8_t* rdram, GameAddr node) {
    return racers::racer_address(recomp::get(rdram, node, ctask::user_id));
}

void spawn_particle(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, int32_t z, int16_t k, uint8_t style) {
    const GameAddr node = effect::spawn(rdram, ctx, vram::initRaceUiBurstTextParticle, bp::category, bp::priority);
    if (node == 0) return;
    recomp::set(rdram, node, bp::style, style);
    recomp::set(rdram, node, ctask::user_id, (uint16_t)k);
    recomp::set(rdram, node, bp::position[0], x);
    recomp::set(rdram, node, bp::position[1], y);
    recomp::set(rdram, node, bp::position[2], z);
}

void render_particle(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t render_list) {
    const uint32_t matrix = draw::place_sprite(
        rdram, ctx, node, {.position = bp::position, .rebuild = bp::rebuild, .matrix = bp::matrix, .culled = false});
    if (matrix == 0) return;
    const uint32_t frame = (uint32_t)(recomp::get(rdram, node, bp::age) / 4) & 3;
    draw::append_quad(
        rdram, {.render_list = render_list,
                .sprite = {recomp::get(rdram, node, bp::images[frame]), recomp::get(rdram, node, bp::palettes[frame])},
                .edge = bp::sprite_edge,
                .matrix = matrix,
                .vertices = burst_quad});
}

} // namespace

// ---- The trail ----

// No direct update: first drawn in the next frame.
GAME_FUNC(0x8005FB30, initRaceUiItemStealTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, trail::growth, trail::start_growth);
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)trail::sound,
                 rp::position.address(owner_of(rdram, node)), sound_volume, sound_priority);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateRaceUiItemStealTrailEffect);
}

HOST_FUNC(updateRaceUiItemStealTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr owner = owner_of(rdram, node);
    const uint16_t owner_index = recomp::get(rdram, node, ctask::user_id);
    const GameAddr transform = trail::transform.address(node);
    const GameAddr position = trail::position.address(node);
    bound::copy_sprite_template(rdram, transform);
    bound::anchor_plus(rdram, position, owner, 0);
    for (uint32_t i = 0; i < racers::racer_count; i++) {
        if (i == owner_index) continue;
        recomp::call(rdram, ctx, pushRacePlayerOutOfCylinderAndApplyItemHit, position, trail::push_radius,
                     trail::push_height, (int32_t)trail::push_bits, (int32_t)i);
    }
    const int16_t growth = recomp::get(rdram, node, trail::growth);
    bound::scale_rotation(rdram, transform, growth, trail::growth_divisor);
    if (growth != trail::full_growth) recomp::set(rdram, node, trail::growth, (int16_t)(growth + trail::growth_step));
    if ((recomp::get(rdram, owner, rp::state_flags) & keep_flag::item_steal) != 0) {
        effect::queue_draw(rdram, ctx, node, queue::trail_puff, vram::renderRaceUiItemStealTrailEffect);
        effect::report(ctx, false);
        return;
    }
    const int32_t x = recomp::get(rdram, node, trail::position[0]), y = recomp::get(rdram, node, trail::position[1]),
                  z = recomp::get(rdram, node, trail::position[2]);
    for (int16_t k = 0; k < trail::burst_size; k++) recomp::call(rdram, ctx, spawnRaceUiBurstTextParticle, x, y, z, k);
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)trail::burst_sound, rp::position.address(owner),
                 sound_volume, sound_priority);
    recomp::call(rdram, ctx, removeCallbackTask, node);
    effect::report(ctx, true);
}

// The model floats 16.0 above the owner as it stands when drawn.
HOST_FUNC(renderRaceUiItemStealTrailEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr transform = trail::transform.address(node);
    const uint32_t matrix = draw::place_model(rdram, ctx, node, trail::rebuild, transform, trail::matrix, [&] {
        bound::anchor_plus(rdram, drimzel::fixed::transform::t.address(transform), owner_of(rdram, node),
                           trail::draw_lift);
    });
    if (matrix == 0) return;
    draw::append_model(rdram, ctx, {.matrix = matrix, .list = model::item_steal_trail});
}

// ---- The burst text particles ----

// (x, y, z, direction index): the first style.
HOST_FUNC(spawnRaceUiBurstTextParticle) {
    auto [x, y, z, k] = recomp::args<int32_t, int32_t, int32_t, int16_t>(rdram, ctx);
    spawn_particle(rdram, ctx, x, y, z, k, 0);
}

// The same with the second style: the score attack rings' and the heavy
// knockdown trail's.
GAME_FUNC(0x800604CC, spawnRaceUiAltBurstTextParticle) {
    auto [x, y, z, k] = recomp::args<int32_t, int32_t, int32_t, int16_t>(rdram, ctx);
    spawn_particle(rdram, ctx, x, y, z, k, bp::alternate_style);
}

HOST_FUNC(initRaceUiBurstTextParticle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr direction = burst_directions + 12u * recomp::get(rdram, node, ctask::user_id);
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, node, bp::velocity[k], recomp::mem_w(rdram, direction + 4 * k));
    recomp::set(rdram, node, bp::age, 0);
    const uint32_t first =
        recomp::get(rdram, node, bp::style) == bp::alternate_style ? bp::alternate_first_sprite : bp::first_sprite;
    for (uint32_t f = 0; f < 4; f++) {
        const draw::Sprite s = draw::slot_sprite(rdram, ctx, slot::effect_sprites, first + f);
        recomp::set(rdram, node, bp::images[f], s.image);
        recomp::set(rdram, node, bp::palettes[f], s.palette);
    }
    effect::start_with_update(rdram, ctx, node, updateRaceUiBurstTextParticle, vram::updateRaceUiBurstTextParticle);
}

// Drawn at ages 1 to 15, removed at the 16th update; a pause freezes it in
// place, still drawn.
HOST_FUNC(updateRaceUiBurstTextParticle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        for (uint32_t k = 0; k < 3; k++)
            recomp::set(
                rdram, node, bp::position[k],
                recomp::add32(recomp::get(rdram, node, bp::position[k]), recomp::get(rdram, node, bp::velocity[k])));
        recomp::set(rdram, node, bp::velocity[1], recomp::get(rdram, node, bp::velocity[1]) - bp::gravity);
        const int16_t age = (int16_t)(recomp::get(rdram, node, bp::age) + 1);
        recomp::set(rdram, node, bp::age, age);
        if (age >= bp::end_age) {
            recomp::call(rdram, ctx, removeCallbackTask, node);
            effect::report(ctx, true);
            return;
        }
    }
    if (recomp::get(rdram, node, bp::style) == bp::alternate_style)
        effect::queue_draw(rdram, ctx, node, burst_alt_queue, vram::renderRaceUiAltBurstTextParticle);
    else effect::queue_draw(rdram, ctx, node, queue::trail_puff, vram::renderRaceUiBurstTextParticle);
    effect::report(ctx, false);
}

HOST_FUNC(renderRaceUiBurstTextParticle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    render_particle(rdram, ctx, node, burst_render_list);
}

HOST_FUNC(renderRaceUiAltBurstTextParticle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    render_particle(rdram, ctx, node, burst_alt_render_list);
}
