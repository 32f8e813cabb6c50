// The speed fan: armed by a boost, it grows in beside the racer's board over
// fifteen updates, follows the racer's root part with its blades spinning,
// counts its time down and ends with a separate disappearance effect. The
// draw packs its two matrices in the first viewport's pass.
#include <cstdint>

#include "drimzel/display_list.hpp"
#include "game/courses/course_draw.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_actions.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;
using sf = speed_fan_effect;
using xf = drimzel::fixed::transform;
namespace courses = drimzel::courses;

namespace {

// The fan's record lies inside the racer's own, so each racer has exactly one fan, and starting
// another overwrites the one that is running.
GameAddr fan_of(GameAddr racer) { return rp::speed_fan.address(racer); }

void queue_draw(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    // A ghost's fan is still updated, timed and ended like the others; only its draw is left out.
    if (recomp::get(rdram, racer, rp::is_ghost) != 0) return;
    recomp::call(rdram, ctx, addRenderCallback, fan::queue, fan::render_function, fan_of(racer));
}

// The attachment's frame: the yaw rotation and the blades' local transform.
struct attach_frame : recomp::Record<0x40> {
    static constexpr auto yaw_matrix = field<drimzel::fixed::matrix3>(0x00);
    static constexpr auto local = field<xf>(0x18);
};

// Base and blade transforms of this frame from the root part.
void attach(uint8_t* rdram, recomp_context* ctx, GameAddr racer, GameAddr f, int16_t state) {
    const GameAddr root = rp::part_transforms[0].address(racer);
    // The side offset is turned by the root part's rotation and then moved by its translation, so
    // the fan keeps its place beside the racer through leans and turns.
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, xf::m.address(root), sf::offset.address(f),
                 sf::world_position.address(f));
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, f, sf::world_position[k],
                    recomp::add32(recomp::get(rdram, f, sf::world_position[k]), recomp::get(rdram, root, xf::t[k])));

    // The two scratch transforms live on the game's stack, because the called matrix functions
    // take game addresses. They are needed only until the blade transform has been composed.
    recomp::StackFrame frame(rdram, ctx, attach_frame::size);
    const GameAddr yaw_matrix = attach_frame::yaw_matrix.address(frame.addr());
    const GameAddr local = attach_frame::local.address(frame.addr());
    const GameAddr base = sf::base.address(f);
    recomp::call(rdram, ctx, makeFixedRotationY, yaw_matrix, recomp::get(rdram, f, sf::yaw));
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, yaw_matrix, xf::m.address(root), xf::m.address(base));
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, base, xf::t[k], recomp::get(rdram, f, sf::world_position[k]));
    // Only the nine rotation elements are scaled, not the translation, so the fan grows in place
    // at its full offset. With scale 4, an element of 4096 becomes 4096 * 4 / 16 = 1024. The blade
    // transform is composed from this base afterwards and shrinks with it.
    if (state == fan::growing) {
        const int32_t scale = recomp::get(rdram, f, sf::scale);
        for (uint32_t k = 0; k < 9; k++) {
            const auto e = drimzel::fixed::matrix3::elements[k];
            const GameAddr m = xf::m.address(base);
            recomp::set(rdram, m, e, (int16_t)recomp::div_s32(recomp::get(rdram, m, e) * scale, 16));
        }
    }

    recomp::call(rdram, ctx, makeFixedRotationX, xf::m.address(local), recomp::get(rdram, f, sf::spin));
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, local, xf::t[k], recomp::get(rdram, f, sf::blade_offset[k]));
    recomp::call(rdram, ctx, composeFixedTransforms, local, base, sf::blade.address(f));
}

} // namespace

GAME_FUNC(0x80083CFC, startSpeedFanEffect) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr f = fan_of(racer);
    // The timer is set here but counted down only once the fan has finished growing. Mode 0 and
    // the jump push the racer whenever it is non-zero, so the push begins with the growth and
    // outlasts the nominal time by those updates.
    recomp::set(rdram, racer, rp::speed_fan_frames, use::fan_frames);
    const bool switched = (recomp::get(rdram, racer, rp::state_flags) & state_flag::switch_stance) != 0;
    recomp::set(rdram, f, sf::offset[0], switched ? fan::side_offset : -fan::side_offset);
    recomp::set(rdram, f, sf::offset[1], 0);
    recomp::set(rdram, f, sf::offset[2], 0);
    recomp::set(rdram, f, sf::yaw, switched ? (int16_t)0 : fan::turned_yaw);
    // Stored because the push takes its direction from this value for the fan's whole life, while
    // the racer's own flag may change.
    recomp::set(rdram, racer, rp::speed_fan_switch_stance, (uint8_t)(switched ? 1 : 0));
    recomp::set(rdram, f, sf::spin, 0);
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, f, sf::blade_offset[k], fan::blade_offset[k]);
    recomp::set(rdram, f, sf::scale, 1);
    recomp::set(rdram, f, sf::state, fan::growing);
}

GAME_FUNC(0x8008393C, updateSpeedFanEffect) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr f = fan_of(racer);
    const int16_t state = recomp::get(rdram, f, sf::state);
    if (state != fan::growing && state != fan::up) return;
    recomp::set(rdram, f, sf::spin, (int16_t)(recomp::get(rdram, f, sf::spin) + fan::spin_step));
    // The transforms are built before the scale is raised, so the first update shows the fan at
    // scale 1. The state read at the top is used throughout, which means the update that reaches
    // full scale still draws at the size before it.
    attach(rdram, ctx, racer, f, state);
    // A pause stops the growth and the countdown, but the fan keeps spinning, following the racer
    // and being drawn.
    const bool frozen = recomp::get(rdram, drimzel::race::pause_flag) != 0;
    if (state == fan::growing) {
        if (!frozen) {
            const int16_t scale = (int16_t)(recomp::get(rdram, f, sf::scale) + 1);
            recomp::set(rdram, f, sf::scale, scale);
            if (scale == fan::full_scale) recomp::set(rdram, f, sf::state, fan::up);
        }
        queue_draw(rdram, ctx, racer);
        return;
    }
    // Clearing the timer here makes this same update end the fan, even during a pause. A fan that
    // is still growing does not look at these flags until it is fully up.
    if (recomp::get(rdram, racer, rp::state_flags) & fan::ending_flags)
        recomp::set(rdram, racer, rp::speed_fan_frames, 0);
    int16_t frames = recomp::get(rdram, racer, rp::speed_fan_frames);
    if (!frozen && frames != 0) recomp::set(rdram, racer, rp::speed_fan_frames, --frames);
    // The update that brings the timer to 0 queues no draw. It switches the fan off and hands over
    // to the disappearance effect, once, since later updates return at the state test.
    if (frames != 0) {
        queue_draw(rdram, ctx, racer);
        return;
    }
    recomp::set(rdram, f, sf::state, fan::off);
    recomp::call(rdram, ctx, spawnRaceUiExpiredSpeedFanEffect, racer);
}

HOST_FUNC(renderSpeedFanEffect) {
    auto [f] = recomp::args<GameAddr>(rdram, ctx);
    using namespace drimzel::gbi;
    // The first pass marks the matrices for rebuilding, and the addresses stored in the fan are
    // then reused by the later viewports' passes of the same frame. The first viewport must
    // therefore be drawn before the others.
    if (courses::first_viewport_pass(rdram)) recomp::set(rdram, f, sf::rebuild, 1);
    if (recomp::get(rdram, f, sf::rebuild) != 0) {
        recomp::set(rdram, f, sf::rebuild, 0);
        recomp::set(rdram, f, sf::base_matrix,
                    (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, sf::base.address(f)));
        recomp::set(rdram, f, sf::blade_matrix,
                    (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, sf::blade.address(f)));
    }
    const uint32_t base = recomp::get(rdram, f, sf::base_matrix);
    const uint32_t blade = recomp::get(rdram, f, sf::blade_matrix);
    // A zero address means that a matrix could not be allocated. The check covers both, so the
    // base is never drawn without its blades.
    if (base == 0 || blade == 0) return;
    if (!courses::append_model_prologue(rdram, ctx, fan::model_slot, fan::texture_slot)) return;
    courses::append_load_modelview(rdram, base);
    drimzel::render::append_dl(rdram, call_display_list(fan::base_list));
    courses::append_load_modelview(rdram, blade);
    drimzel::render::append_dl(rdram, call_display_list(fan::blade_list));
}
