// The slowing sparkle of the second action: it rises above its user for 16
// frames, hangs 20, fades 8, jumps to a new owner (the best placed racer
// the random byte lets it take) and orbits that racer for 300 frames
// before it fades away. While it orbits it is counted in the owner's
// record, once on arriving and once on leaving, on the same racer.
#include "game/audio/sound_manager.hpp"
#include "game/engine/random.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace fixed = drimzel::fixed;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using sp = drimzel::items::sparkle_effect;

namespace {

GameAddr owner_of(uint8_t* rdram, GameAddr node) { return racers::racer_address(recomp::get(rdram, node, sp::owner)); }

// The animation frame steps every other game frame.
void animate(uint8_t* rdram, GameAddr node) {
    if ((recomp::get(rdram, drimzel::game_tasks::game_frame_counter) & 1) != 0)
        recomp::set(rdram, node, sp::frame, (uint8_t)((recomp::get(rdram, node, sp::frame) + 1) & 3));
}

// out = the s32 vector at v turned by the rotation `rotate` writes into m.
template <typename Rotate>
void turn(uint8_t* rdram, recomp_context* ctx, GameAddr v, GameAddr out, Rotate rotate) {
    recomp::StackFrame local(rdram, ctx, fixed::matrix3::size + 2);
    rotate(local.addr());
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, local.addr(), v, out);
}

// The owner's orientation: its X angle, then its heading.
void owner_orientation(uint8_t* rdram, recomp_context* ctx, GameAddr racer, GameAddr m) {
    recomp::call(rdram, ctx, makeFixedRotationXY, m, (int32_t)recomp::get(rdram, racer, rp::pitch),
                 (int32_t)recomp::get(rdram, racer, rp::yaw));
}

void add_anchor(uint8_t* rdram, GameAddr position, GameAddr racer) {
    for (uint32_t k = 0; k < 3; k++)
        recomp::store_w(rdram, position + 4 * k,
                        (uint32_t)recomp::mem_w(rdram, position + 4 * k) +
                            (uint32_t)recomp::get(rdram, racer, rp::draw_position[k]));
}

// On the owner's own up axis, `distance` above its anchor point.
void place_above_owner(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    const GameAddr racer = owner_of(rdram, node);
    recomp::StackFrame local(rdram, ctx, 12);
    recomp::store_w(rdram, local.addr(0), 0);
    recomp::store_w(rdram, local.addr(4), (uint32_t)recomp::get(rdram, node, sp::distance));
    recomp::store_w(rdram, local.addr(8), 0);
    const GameAddr position = sp::position.address(node);
    turn(rdram, ctx, local.addr(), position, [&](GameAddr m) { owner_orientation(rdram, ctx, racer, m); });
    add_anchor(rdram, position, racer);
}

// The orbit offset turned about Y by the orbit angle less the owner's
// heading, then by the owner's orientation, from its anchor point: the
// circling rate does not depend on the owner's turning.
void place_in_orbit(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    const GameAddr racer = owner_of(rdram, node);
    recomp::StackFrame local(rdram, ctx, 12);
    const int32_t angle = (int16_t)(recomp::get(rdram, node, sp::orbit_angle) - recomp::get(rdram, racer, rp::yaw));
    turn(rdram, ctx, sparkle_orbit_offset, local.addr(),
         [&](GameAddr m) { recomp::call(rdram, ctx, makeFixedRotationY, m, angle); });
    const GameAddr position = sp::position.address(node);
    turn(rdram, ctx, local.addr(), position, [&](GameAddr m) { owner_orientation(rdram, ctx, racer, m); });
    add_anchor(rdram, position, racer);
}

void owner_sound(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)sp::sound,
                 rp::position.address(owner_of(rdram, node)), sound_volume, sound_priority);
}

void add_to_count(uint8_t* rdram, GameAddr node, int16_t change) {
    const GameAddr racer = owner_of(rdram, node);
    recomp::set(rdram, racer, rp::attached_sparkle_count,
                (int16_t)(recomp::get(rdram, racer, rp::attached_sparkle_count) + change));
}

bool finished(uint8_t* rdram, uint8_t index) {
    return (recomp::get(rdram, racers::racer_address(index), rp::state_flags) & keep_flag::finished) != 0;
}

// The new owner: the best placed racer that is not the current owner and
// has not finished, among the ranks the random byte leaves open (1 shuts
// out rank 2, below 3 rank 1, below 4 rank 0). A zero byte keeps the
// owner; with four racers the last placed is the fallback, taken without
// a flag test, else racer 0.
uint8_t choose_owner(uint8_t* rdram, recomp_context* ctx, uint8_t owner) {
    const int32_t r = recomp::call(rdram, ctx, randomNextMain) & 0xFF;
    if (r == 0) return owner;
    const int32_t count = (int8_t)recomp::get(rdram, drimzel::race::racer_count);
    const auto at_rank = [&](uint32_t rank) { return recomp::get(rdram, racers::rank_order[rank]); };
    uint32_t v = 0;
    if (count >= 4 && at_rank(3) != owner) v = at_rank(3);
    if (count >= 3) {
        const uint8_t k = at_rank(2);
        if (k != owner && r != 1 && !finished(rdram, k)) v = k;
    }
    if (count >= 2) {
        const uint8_t k = at_rank(1);
        if (k != owner && r >= 3 && !finished(rdram, k)) v = k;
    }
    if (count >= 1) {
        v &= 3;
        const uint8_t k = at_rank(0);
        if (k != owner && r >= 4 && !finished(rdram, k)) v = k & 3u;
    }
    return (uint8_t)v;
}

void queue_draw(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    effect::queue_draw(rdram, ctx, node, queue::trail_puff, vram::renderRacePlayerSparkleEffect);
}

} // namespace

HOST_FUNC(spawnRacePlayerSparkleEffect) {
    auto [racer_index] = recomp::args<int16_t>(rdram, ctx);
    const GameAddr node = effect::spawn(rdram, ctx, vram::initRacePlayerSparkleEffect, sp::category, sp::priority);
    if (node != 0) recomp::set(rdram, node, sp::owner, (uint8_t)racer_index);
}

// No direct update: the sparkle is first placed and drawn in its first
// update, in the next frame.
HOST_FUNC(initRacePlayerSparkleEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, sp::distance, sp::start_distance);
    recomp::set(rdram, node, sp::alpha, 0);
    recomp::set(rdram, node, sp::alpha_step, sp::rise_alpha_step);
    recomp::set(rdram, node, sp::frame, 0);
    recomp::set(rdram, node, sp::scale, sp::full_scale);
    recomp::set(rdram, node, sp::orbit_angle, 0);
    for (uint32_t i = 0; i < 4; i++) {
        const draw::Sprite s = draw::slot_sprite(rdram, ctx, slot::effect_sprites, sp::first_sprite + i);
        recomp::set(rdram, node, sp::images[i], s.image);
        recomp::set(rdram, node, sp::palettes[i], s.palette);
    }
    owner_sound(rdram, ctx, node);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateRacePlayerSparkleRise);
}

// Placed at 2.0, 4.0, ... 32.0 above the owner while its alpha rises by 16
// to 255.
HOST_FUNC(updateRacePlayerSparkleRise) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        animate(rdram, node);
        place_above_owner(rdram, ctx, node);
        const int16_t alpha = (int16_t)(recomp::get(rdram, node, sp::alpha) + recomp::get(rdram, node, sp::alpha_step));
        recomp::set(rdram, node, sp::alpha, alpha);
        if (alpha >= 256) {
            recomp::set(rdram, node, sp::alpha, 255);
            recomp::set(rdram, node, sp::alpha_step, sp::fade_alpha_step);
            recomp::set(rdram, node, sp::timer, sp::hang_frames);
            recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateRacePlayerSparkleRetarget);
        }
        recomp::set(rdram, node, sp::distance, recomp::get(rdram, node, sp::distance) + sp::start_distance);
    }
    queue_draw(rdram, ctx, node);
    effect::report(ctx, false);
}

// Hangs fully visible for 20 frames, then shrinks and fades for 8; when its
// alpha falls below 0 it goes to its new owner, counted there.
HOST_FUNC(updateRacePlayerSparkleRetarget) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        animate(rdram, node);
        place_above_owner(rdram, ctx, node);
        const int16_t timer = recomp::get(rdram, node, sp::timer);
        if (timer != 0) {
            recomp::set(rdram, node, sp::timer, (int16_t)(timer - 1));
        } else {
            const int16_t scale = (int16_t)(recomp::get(rdram, node, sp::scale) - sp::fade_scale_step);
            recomp::set(rdram, node, sp::scale, (int16_t)(scale < 0 ? 0 : scale));
            const int16_t alpha =
                (int16_t)(recomp::get(rdram, node, sp::alpha) + recomp::get(rdram, node, sp::alpha_step));
            recomp::set(rdram, node, sp::alpha, alpha);
            if (alpha < 0) {
                recomp::set(rdram, node, sp::alpha, 0);
                recomp::set(rdram, node, sp::alpha_step, sp::rise_alpha_step);
                const uint8_t owner = choose_owner(rdram, ctx, recomp::get(rdram, node, sp::owner));
                recomp::set(rdram, node, sp::owner, owner);
                add_to_count(rdram, node, 1);
                if (recomp::get(rdram, drimzel::race::camera_address(owner), drimzel::race::race_camera::active) != 0)
                    recomp::call(rdram, ctx, enqueueSoundEffect, (int32_t)sp::new_owner_sound,
                                 (int32_t)sp::new_owner_sound_priority);
                owner_sound(rdram, ctx, node);
                recomp::set(rdram, node, sp::timer, sp::orbit_frames);
                recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateRacePlayerSparkleOrbit);
            }
        }
    }
    queue_draw(rdram, ctx, node);
    effect::report(ctx, false);
}

// Grows back to full size in 16 frames and circles the owner, its alpha
// swinging between 64 and 224 for 300 frames, then fading by 16 a frame;
// it leaves the owner's count when it is gone.
HOST_FUNC(updateRacePlayerSparkleOrbit) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        const int32_t scale = recomp::get(rdram, node, sp::scale) + sp::orbit_scale_step;
        recomp::set(rdram, node, sp::scale, (int16_t)(scale > sp::full_scale ? sp::full_scale : scale));
        animate(rdram, node);
        const int16_t timer = recomp::get(rdram, node, sp::timer);
        if (timer != 0) {
            const int16_t alpha =
                (int16_t)(recomp::get(rdram, node, sp::alpha) + recomp::get(rdram, node, sp::alpha_step));
            recomp::set(rdram, node, sp::alpha, alpha);
            recomp::set(rdram, node, sp::timer, (int16_t)(timer - 1));
            if (alpha >= sp::orbit_alpha_high) recomp::set(rdram, node, sp::alpha_step, (int16_t)-sp::orbit_alpha_step);
            if (alpha <= sp::orbit_alpha_low) recomp::set(rdram, node, sp::alpha_step, sp::orbit_alpha_step);
        } else {
            const int16_t alpha = (int16_t)(recomp::get(rdram, node, sp::alpha) - sp::orbit_alpha_step);
            recomp::set(rdram, node, sp::alpha, alpha);
            if (alpha <= 0) {
                add_to_count(rdram, node, -1);
                recomp::call(rdram, ctx, removeCallbackTask, node);
                effect::report(ctx, true);
                return;
            }
        }
        recomp::set(rdram, node, sp::orbit_angle,
                    (int16_t)(recomp::get(rdram, node, sp::orbit_angle) + sp::orbit_turn));
        place_in_orbit(rdram, ctx, node);
    }
    queue_draw(rdram, ctx, node);
    effect::report(ctx, false);
}

// Never culled; the scale folded into the whole rotation.
HOST_FUNC(renderRacePlayerSparkleEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t matrix = draw::place_sprite(rdram, ctx, node,
                                               {.position = sp::position,
                                                .rebuild = sp::rebuild,
                                                .matrix = sp::matrix,
                                                .culled = false,
                                                .scale = recomp::get(rdram, node, sp::scale)});
    if (matrix == 0) return;
    const uint8_t frame = recomp::get(rdram, node, sp::frame) & 3;
    draw::append_quad(
        rdram, {.render_list = sparkle_render_list,
                .alpha = (uint8_t)(recomp::get(rdram, node, sp::alpha) & 0xFF),
                .sprite = {recomp::get(rdram, node, sp::images[frame]), recomp::get(rdram, node, sp::palettes[frame])},
                .edge = sp::sprite_edge,
                .matrix = matrix,
                .vertices = sparkle_quad});
}
