// The course trigger volume. The test and the draw read the angles and the
// centre from the entry, the extents and the post feet from the task.
#include "game/courses/trigger_volume.hpp"

#include "game/courses/course_draw.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/race_assets.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::courses;
using recomp::add32;
using recomp::GameAddr;
using recomp::sub32;
namespace fixed = drimzel::fixed;
namespace race = drimzel::race;
namespace slot = drimzel::race::slot;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using task_fields = drimzel::courses::trigger_volume_task;
using entry = drimzel::courses::trigger_volume_entry;
using tr = drimzel::fixed::transform;

namespace {

// The task's user id picks the entry. It is looked up again on each use, so the task holds no
// pointer to it.
GameAddr volume_entry(uint8_t* rdram, GameAddr task) {
    return trigger_volume_entry_address(recomp::get(rdram, task, drimzel::callback_tasks::task::user_id));
}

// Host-side values; the game's transform works on addresses, so turn copies them to and from game
// memory.
struct Vec {
    int32_t x, y, z;
};

// m × v through the game's transform, with the vectors on the stack.
Vec turn(uint8_t* rdram, recomp_context* ctx, GameAddr m, Vec v) {
    // Two vectors of 12 bytes, the input at 0 and the result at 16, so they do not overlap.
    recomp::StackFrame frame(rdram, ctx, 32);
    const GameAddr in = frame.addr(), out = frame.addr(16);
    recomp::store_w(rdram, in, (uint32_t)v.x);
    recomp::store_w(rdram, in + 4, (uint32_t)v.y);
    recomp::store_w(rdram, in + 8, (uint32_t)v.z);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, in, out);
    return {recomp::mem_w(rdram, out), recomp::mem_w(rdram, out + 4), recomp::mem_w(rdram, out + 8)};
}

// The box's rotation (box to world, R) or its inverse (world to box) in `m`.
void box_rotation(uint8_t* rdram, recomp_context* ctx, GameAddr m, int32_t pitch, int32_t yaw) {
    recomp::call(rdram, ctx, makeFixedRotationXY, m, pitch, yaw);
}
void box_inverse(uint8_t* rdram, recomp_context* ctx, GameAddr m, int32_t pitch, int32_t yaw) {
    // The inverse of a product is the product of the inverses in reverse order, hence YX in place
    // of XY with both angles negated. Changing the order in one helper alone would stop the two
    // from cancelling.
    recomp::call(rdram, ctx, makeFixedRotationYX, m, -pitch, -yaw);
}

// The racer's collision base relative to the centre, in box coordinates.
Vec local_position(uint8_t* rdram, recomp_context* ctx, GameAddr inverse, GameAddr racer, GameAddr e) {
    // The height comes from base_height, not from position[1], and the capture below also writes
    // base_height.
    return turn(rdram, ctx, inverse,
                {sub32(recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, e, entry::centre[0])),
                 sub32(recomp::get(rdram, racer, rp::base_height), recomp::get(rdram, e, entry::centre[1])),
                 sub32(recomp::get(rdram, racer, rp::position[2]), recomp::get(rdram, e, entry::centre[2]))});
}

// Puts a post foot at the centre plus R × (0, 0, along), lowered by the drop in world height. With
// no rotation and along = 100 it lies 100 further on z than the centre.
void set_post(uint8_t* rdram, recomp_context* ctx, GameAddr task, GameAddr e, GameAddr r, int32_t along,
              const recomp::Array<int32_t, 3>& post) {
    const Vec d = turn(rdram, ctx, r, {0, 0, along});
    recomp::set(rdram, task, post[0], add32(recomp::get(rdram, e, entry::centre[0]), d.x));
    recomp::set(rdram, task, post[1], sub32(add32(recomp::get(rdram, e, entry::centre[1]), d.y), volume_post_drop));
    recomp::set(rdram, task, post[2], add32(recomp::get(rdram, e, entry::centre[2]), d.z));
}

} // namespace

GAME_FUNC(0x8006CCC0, renderCourseTriggerVolume) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr e = volume_entry(rdram, task);
    // Built in the first viewport pass only; the other viewports reuse the matrix word stored in
    // the task.
    if (first_viewport_pass(rdram)) {
        recomp::StackFrame frame(rdram, ctx, tr::size);
        const GameAddr t = frame.addr();
        box_rotation(rdram, ctx, tr::m.address(t), recomp::get(rdram, e, entry::pitch),
                     recomp::get(rdram, e, entry::yaw));
        for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, t, tr::t[k], recomp::get(rdram, e, entry::centre[k]));
        recomp::set(rdram, task, task_fields::matrix, (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t));
    }
    // No visibility test: the box is drawn in every viewport.
    const uint32_t matrix = recomp::get(rdram, task, task_fields::matrix);
    // A failed allocation leaves 0 in the task, and the box is then not drawn in any viewport
    // until the next first pass.
    if (matrix == 0) return;
    append_model(rdram, ctx, slot::course_raw, slot::course_model, matrix,
                 recomp::get(rdram, task, task_fields::display_list));
}

// A racer either is captured and lifted to the top, which ends the work, or is pushed away from
// the two posts and then out of the side walls. Half extents and heights are compared in box
// coordinates, where the turned box is aligned with the axes.
GAME_FUNC(0x8006CE68, collidePlayerWithCourseTriggerVolume) {
    auto [racer, task] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    if (race::paused(rdram) || recomp::get(rdram, racer, rp::is_active) == 0) return;
    const GameAddr e = volume_entry(rdram, task);
    const int32_t hw = recomp::get(rdram, task, task_fields::half_width);
    const int32_t ht = recomp::get(rdram, task, task_fields::height);
    const int32_t hl = recomp::get(rdram, task, task_fields::half_length);
    const int16_t pitch = recomp::get(rdram, e, entry::pitch), yaw = recomp::get(rdram, e, entry::yaw);
    recomp::StackFrame frame(rdram, ctx, 3 * 24);
    const GameAddr r = frame.addr(), inverse = frame.addr(24), flat = frame.addr(48);
    box_rotation(rdram, ctx, r, pitch, yaw);
    box_inverse(rdram, ctx, inverse, pitch, yaw);

    Vec l = local_position(rdram, ctx, inverse, racer, e);
    const uint32_t flags = recomp::get(rdram, racer, rp::state_flags);
    const int32_t side = add32(hw, volume_side_margin);
    // The bounds are inclusive, and the margin widens the box only sideways. A racer in a hit
    // reaction is not captured but still meets the posts and walls below.
    if ((flags & racers::state_flag::hit_reaction) == 0 && l.z >= -hl && l.z <= hl && l.x >= -side && l.x <= side &&
        l.y >= volume_capture_floor && l.y <= ht) {
        // Onto the centre line at the height of the top, keeping its place
        // along the box.
        const Vec d = turn(rdram, ctx, r, {-l.x, sub32(ht, l.y), 0});
        // Worked in box coordinates: from l = (30, 5, 70) with a top of 20 the correction is (-30,
        // 15, 0), which leads to (0, 20, 70). R turns that correction into the world step added
        // here.
        recomp::set(rdram, racer, rp::position[0], add32(recomp::get(rdram, racer, rp::position[0]), d.x));
        recomp::set(rdram, racer, rp::base_height, add32(recomp::get(rdram, racer, rp::base_height), d.y));
        recomp::set(rdram, racer, rp::position[2], add32(recomp::get(rdram, racer, rp::position[2]), d.z));
        // Built from the flags read before the test, with the other bits kept. Heading and pitch
        // are the box's own, from the entry.
        recomp::set(rdram, racer, rp::state_flags, flags | racers::state_flag::trigger_volume);
        recomp::set(rdram, racer, rp::trigger_heading, yaw);
        recomp::set(rdram, racer, rp::trigger_pitch, pitch);
        // The posts and walls must not act on a racer that has just been placed on top.
        return;
    }

    // A running countdown switches off only the posts; the side walls still apply.
    if (recomp::get(rdram, racer, rp::effect_countdown_578) == 0) {
        const int16_t index = (int16_t)recomp::get(rdram, racer, rp::racer_index);
        recomp::call(rdram, ctx, pushRacePlayerOutOfCylinder, task_fields::post_a.address(task), side,
                     volume_post_a_height, index);
        recomp::call(rdram, ctx, pushRacePlayerOutOfCylinder, task_fields::post_b.address(task), side,
                     volume_post_b_height, index);
    }

    // Taken again because the post pushes may have moved the racer since the first reading.
    l = local_position(rdram, ctx, inverse, racer, e);
    // The walls act on the racer's edge and not on its centre, so its radius is added to the half
    // width and margin.
    const int32_t w = add32(side, recomp::get(rdram, racer, rp::collision_radius));
    // The walls reach from the centre's height down to volume_wall_depth, and they end at the
    // box's length without any margin.
    if (!(l.y <= 0 && l.y >= volume_wall_depth) || l.z < -hl || l.z > hl || l.x < -w || l.x > w) return;
    int32_t p = 0;
    // Pushes out through the nearer side. With w = 50, an l.x of 40 gives p = 10 and an l.x of -40
    // gives p = -10; at exactly 50 nothing is left to push. An l.x of 0 goes to the positive side.
    if (l.x >= 0 && l.x < w) p = sub32(w, l.x);
    else if (l.x < 0 && l.x > -w) p = sub32(-w, l.x);
    if (p == 0) return;
    // Sideways, by the yaw alone.
    recomp::call(rdram, ctx, makeFixedRotationY, flat, (int32_t)yaw);
    const Vec d = turn(rdram, ctx, flat, {p, 0, 0});
    // Turning about Y gives a sideways vector no height, so only x and z are written.
    recomp::set(rdram, racer, rp::position[0], add32(recomp::get(rdram, racer, rp::position[0]), d.x));
    recomp::set(rdram, racer, rp::position[2], add32(recomp::get(rdram, racer, rp::position[2]), d.z));
}

GAME_FUNC(0x8006D2D0, updateCourseTriggerVolume) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Every racer is handled before the draw is queued. The draw is queued during a pause too,
    // while the collision routine returns at once.
    for (uint32_t k = 0; k < racers::racer_count; k++) {
        const GameAddr racer = racers::racer_address(k);
        if (recomp::get(rdram, racer, rp::is_active) != 0)
            recomp::call(rdram, ctx, collidePlayerWithCourseTriggerVolume, racer, task);
    }
    recomp::call(rdram, ctx, addRenderCallback, queue_course_geometry, vram::renderCourseTriggerVolume, task);
}

GAME_FUNC(0x8006D384, initCourseTriggerVolume) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr e = volume_entry(rdram, task);
    recomp::set(rdram, task, task_fields::pitch, recomp::get(rdram, e, entry::pitch));
    recomp::set(rdram, task, task_fields::yaw, recomp::get(rdram, e, entry::yaw));
    // The entry's whole units become fixed point with 16 fraction bits: 3 is stored as 196608. The
    // shift is done unsigned to keep it defined for every bit pattern.
    recomp::set(rdram, task, task_fields::half_width,
                (int32_t)((uint32_t)recomp::get(rdram, e, entry::half_width) << 16));
    recomp::set(rdram, task, task_fields::height, (int32_t)((uint32_t)recomp::get(rdram, e, entry::height) << 16));
    recomp::set(rdram, task, task_fields::half_length,
                (int32_t)((uint32_t)recomp::get(rdram, e, entry::half_length) << 16));
    recomp::set(rdram, task, task_fields::display_list, recomp::get(rdram, e, entry::display_list));
    recomp::StackFrame frame(rdram, ctx, 24);
    const GameAddr r = frame.addr();
    box_rotation(rdram, ctx, r, recomp::get(rdram, task, task_fields::pitch),
                 recomp::get(rdram, task, task_fields::yaw));
    // Read back from the task, so the length must already be stored; the angles for R above are
    // read the same way.
    const int32_t hl = recomp::get(rdram, task, task_fields::half_length);
    // The two posts stand at opposite ends of the box: post_a at +hl along its z axis, post_b at
    // -hl.
    set_post(rdram, ctx, task, e, r, hl, task_fields::post_a);
    set_post(rdram, ctx, task, e, r, -hl, task_fields::post_b);
    // Switched last, once the extents and post feet that the update relies on are in the task.
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateCourseTriggerVolume);
}
