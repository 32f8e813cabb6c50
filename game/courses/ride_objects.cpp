// The launch ramp and lift exit objects. Every update state queues the draw
// on every frame it runs, paused or not, except the frame on which an exit
// state removes its task; a pause holds the timers and the motion.
#include "game/courses/ride_objects.hpp"

#include "game/courses/course_draw.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/race_assets.hpp"
#include "game/race/session.hpp"

using namespace drimzel::courses;
using drimzel::callback_tasks::set_state;
using recomp::GameAddr;
namespace fixed = drimzel::fixed;
namespace race = drimzel::race;
namespace slot = drimzel::race::slot;
using task_fields = drimzel::courses::ride_object_task;
using info = drimzel::courses::race_course_info;

namespace {

// All three components are in the object's own axes, and 0x10000 is 1.0. The place and step
// helpers turn them by the task's rotation, so changing the rotation alone redirects the motion.
void set_velocity(uint8_t* rdram, GameAddr task, int32_t x, int32_t y, int32_t z) {
    recomp::set(rdram, task, task_fields::velocity[0], x);
    recomp::set(rdram, task, task_fields::velocity[1], y);
    recomp::set(rdram, task, task_fields::velocity[2], z);
}

// Writes only the rotation that steers the motion. The drawn matrix gets its own rotation in
// level_matrix, so each can change without the other.
void rotate_y(uint8_t* rdram, recomp_context* ctx, GameAddr task, int32_t heading) {
    recomp::call(rdram, ctx, makeFixedRotationY, task_fields::rotation.address(task), heading);
}

// The position moves by `times` × the velocity turned into world space.
void motion_step(uint8_t* rdram, recomp_context* ctx, GameAddr task, int32_t times = 1) {
    // The turned velocity goes to a scratch vector because it has to be added to the position;
    // writing it straight into the position would lose where the object stands.
    recomp::StackFrame frame(rdram, ctx, 16);
    const GameAddr d = frame.addr();
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, task_fields::rotation.address(task),
                 task_fields::velocity.address(task), d);
    for (uint32_t k = 0; k < 3; k++) {
        const int32_t step = recomp::mul32(recomp::mem_w(rdram, d + 4 * k), times);
        recomp::set(rdram, task, task_fields::position[k],
                    recomp::add32(recomp::get(rdram, task, task_fields::position[k]), step));
    }
}

// The position starts as the rotation times the velocity, then the base
// point (raised by `lift`) is added.
void place(uint8_t* rdram, recomp_context* ctx, GameAddr task, GameAddr base, int32_t lift) {
    // Here the velocity field serves as an offset from the base point, so the init functions must
    // set it and the rotation before this call, and put the real velocity in afterwards.
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, task_fields::rotation.address(task),
                 task_fields::velocity.address(task), task_fields::position.address(task));
    for (uint32_t k = 0; k < 3; k++) {
        // Only y (k == 1) gets the lift. The sum is unsigned so that an overflow wraps instead of
        // being undefined.
        const uint32_t add = (uint32_t)recomp::mem_w(rdram, base + 4 * k) + (k == 1 ? (uint32_t)lift : 0u);
        recomp::set(rdram, task, task_fields::position[k],
                    recomp::add32(recomp::get(rdram, task, task_fields::position[k]), (int32_t)add));
    }
}

// This frame's draw matrix: the Y rotation of `heading` at the position.
uint32_t level_matrix(uint8_t* rdram, recomp_context* ctx, GameAddr task, int32_t heading) {
    // The transform lives on the game stack just long enough for the allocator to read it. The
    // result can be 0, which the render callbacks check before drawing.
    recomp::StackFrame frame(rdram, ctx, fixed::transform::size);
    const GameAddr t = frame.addr();
    recomp::call(rdram, ctx, makeFixedRotationY, fixed::transform::m.address(t), heading);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, t, fixed::transform::t[k], recomp::get(rdram, task, task_fields::position[k]));
    return (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t);
}

// The answer belongs to the viewport being drawn, so each pass has to ask again even though the
// matrix is shared.
bool near_camera(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    return recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, task_fields::position.address(task)) != 0;
}

void draw_model(uint8_t* rdram, recomp_context* ctx, uint32_t matrix) {
    const bool course_8 = recomp::get(rdram, race::course_id) == ride_object_model_8_course;
    append_model(rdram, ctx, slot::common_raw, slot::common_a, matrix,
                 course_8 ? ride_object_model_course_8 : ride_object_model);
}

// Read afresh from the course info each time, so the placement, the exit tilt and the drawn matrix
// all use the same angle. The cast wraps the sum to 16 bits.
int16_t ramp_heading(uint8_t* rdram) {
    return (int16_t)(recomp::get(rdram, current_course_info(rdram), info::launch_ramp_heading) + 1024);
}

// An exit state: removal once its timer is out (also while paused),
// otherwise `move` unless paused, and the draw.
template <typename Move>
void exit_state(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t draw, Move move) {
    // The test comes before the decrement, so a timer set to N gives N unpaused frames of motion,
    // and the next update removes the task. Returning here keeps a removed task out of the draw
    // queue.
    if (recomp::get(rdram, task, task_fields::timer) == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    if (!race::paused(rdram)) {
        // The velocity changes before the step that uses it, so the first exit frame of the ramp
        // already moves 4.125 (0x42000) rather than 4.0.
        move();
        recomp::set(rdram, task, task_fields::timer, (int16_t)(recomp::get(rdram, task, task_fields::timer) - 1));
        motion_step(rdram, ctx, task);
    }
    queue_geometry_draw(rdram, ctx, task, draw);
}

// The timer of a running state, lowered; returns the new value.
int16_t count_down(uint8_t* rdram, GameAddr task) {
    // Callers switch state when the result is exactly 0, so a state entered with N runs N unpaused
    // frames, the last one included. N must be positive: starting from 0 gives -1 and misses the
    // switch.
    const int16_t timer = (int16_t)(recomp::get(rdram, task, task_fields::timer) - 1);
    recomp::set(rdram, task, task_fields::timer, timer);
    return timer;
}

} // namespace

// The launch ramp object.

GAME_FUNC(0x8006B7E0, renderLaunchRampCourseObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Drawn level: the tilt of the exit state only steers the motion.
    if (first_viewport_pass(rdram))
        recomp::set(rdram, task, task_fields::matrix, level_matrix(rdram, ctx, task, ramp_heading(rdram)));
    // Later viewport passes reuse the matrix stored by the first. If that pass got 0, those passes
    // draw nothing either.
    const uint32_t matrix = recomp::get(rdram, task, task_fields::matrix);
    if (matrix == 0 || !near_camera(rdram, ctx, task)) return;
    draw_model(rdram, ctx, matrix);
}

GAME_FUNC(0x8006B988, updateLaunchRampCourseObjectExit) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    exit_state(rdram, ctx, task, vram::renderLaunchRampCourseObject, [&] {
        // From 4.0 to 10.0 a frame in 48 frames.
        const int32_t vz = recomp::get(rdram, task, task_fields::velocity[2]);
        // The test looks at the old value, so the last step goes from -0x9E000 to exactly
        // -0xA0000, and the speed then stays there.
        if (vz >= -0x9FFFF) recomp::set(rdram, task, task_fields::velocity[2], vz - 0x2000);
    });
}

GAME_FUNC(0x8006BA50, updateLaunchRampCourseObjectArc) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        const int16_t timer = count_down(rdram, task);
        // Set before the step, so the frame on which the timer reaches the threshold already moves
        // at 4.0 instead of 2.0. Writing it again on later frames changes nothing.
        if (timer <= launch_ramp_arc_fast_from) recomp::set(rdram, task, task_fields::velocity[2], -0x40000);
        motion_step(rdram, ctx, task);
        // The switch follows the step, so the last arc frame still moves along the level heading;
        // the tilted rotation first counts in the exit state.
        if (timer == 0) {
            set_state(rdram, ctx, task, vram::updateLaunchRampCourseObjectExit);
            recomp::call(rdram, ctx, makeFixedRotationXY, task_fields::rotation.address(task), 256,
                         (int32_t)ramp_heading(rdram));
            recomp::set(rdram, task, task_fields::timer, launch_ramp_exit_frames);
        }
    }
    // Outside the pause test, so a paused object stays visible where it stopped.
    queue_geometry_draw(rdram, ctx, task, vram::renderLaunchRampCourseObject);
}

GAME_FUNC(0x8006BB50, initLaunchRampCourseObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr course = current_course_info(rdram);
    recomp::set(rdram, task, task_fields::timer, launch_ramp_arc_frames);
    // A placement offset for now, not a speed: 0x680000 puts the object 104.0 along its own +z
    // from the base point.
    recomp::set(rdram, task, task_fields::velocity[2], 0x680000);
    rotate_y(rdram, ctx, task, ramp_heading(rdram));
    place(rdram, ctx, task, info::launch_ramp_position.address(course), 0);
    // Replaces the offset with the real velocity, 2.0 a frame along -z, which takes the object
    // back toward the base point. It must come after the placement.
    recomp::set(rdram, task, task_fields::velocity[2], -0x20000);
    set_state(rdram, ctx, task, vram::updateLaunchRampCourseObjectArc);
}

// The lift exit object.

GAME_FUNC(0x8006BC68, renderLiftExitCourseObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The heading comes from the task, not the course info, because the turn state changes it; the
    // model therefore turns along with its path.
    if (first_viewport_pass(rdram))
        recomp::set(rdram, task, task_fields::matrix,
                    level_matrix(rdram, ctx, task, recomp::get(rdram, task, task_fields::lift_heading)));
    // Visibility first, then the matrix (the launch ramp tests the other way).
    if (!near_camera(rdram, ctx, task)) return;
    const uint32_t matrix = recomp::get(rdram, task, task_fields::matrix);
    if (matrix == 0) return;
    draw_model(rdram, ctx, matrix);
}

GAME_FUNC(0x8006BDE4, updateLiftExitCourseObjectExit) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Nothing is adjusted, so the object keeps the last heading of the turn and its velocity of
    // 2.0. With a single step a frame it leaves at half the speed of the launch and turn.
    exit_state(rdram, ctx, task, vram::renderLiftExitCourseObject, [] {});
}

GAME_FUNC(0x8006BE90, updateLiftExitCourseObjectTurn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        const int16_t timer = count_down(rdram, task);
        // Two half steps of 2.0 keep the launch's 4.0 a frame while the heading changes before
        // each, giving a finer curve than one long step. A frame therefore turns by twice
        // lift_exit_turn_step.
        for (int i = 0; i < 2; i++) {
            const int16_t heading =
                (int16_t)(recomp::get(rdram, task, task_fields::lift_heading) - lift_exit_turn_step);
            recomp::set(rdram, task, task_fields::lift_heading, heading);
            // The rotation must be rebuilt before the step, or the object would move along the
            // previous heading.
            rotate_y(rdram, ctx, task, heading);
            motion_step(rdram, ctx, task);
        }
        if (timer == 0) {
            set_state(rdram, ctx, task, vram::updateLiftExitCourseObjectExit);
            recomp::set(rdram, task, task_fields::timer, lift_exit_exit_frames);
        }
    }
    queue_geometry_draw(rdram, ctx, task, vram::renderLiftExitCourseObject);
}

GAME_FUNC(0x8006BFC0, updateLiftExitCourseObjectLaunch) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        const int16_t timer = count_down(rdram, task);
        // The stored velocity is 2.0, and doubling it here leaves the field ready for the turn
        // state, which steps twice by itself.
        motion_step(rdram, ctx, task, 2); // 4.0 a frame, in step with the racer
        if (timer == 0) {
            set_state(rdram, ctx, task, vram::updateLiftExitCourseObjectTurn);
            recomp::set(rdram, task, task_fields::timer, lift_exit_turn_frames);
        }
    }
    queue_geometry_draw(rdram, ctx, task, vram::renderLiftExitCourseObject);
}

GAME_FUNC(0x8006C088, initLiftExitCourseObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr course = current_course_info(rdram);
    recomp::set(rdram, task, task_fields::timer, lift_exit_launch_frames);
    // A placement offset in the object's own axes: -32.0 in x and 64.0 in z, turned by the heading
    // when the object is placed.
    set_velocity(rdram, task, -0x200000, 0, 0x400000);
    const int16_t heading = recomp::get(rdram, course, info::lift_exit_heading);
    // The task keeps its own copy, which the turn state lowers without touching the course info.
    recomp::set(rdram, task, task_fields::lift_heading, heading);
    rotate_y(rdram, ctx, task, heading);
    place(rdram, ctx, task, info::lift_exit_position.address(course), 0x40000); // 4.0 above the base point
    // Clears the x offset as well as setting z; a leftover -32.0 would push the object sideways on
    // every step.
    set_velocity(rdram, task, 0, 0, -0x20000);
    // Set before the direct launch call below, so that a state change made by that call would not
    // be overwritten. That call also uses up one count of the launch timer unless the race is
    // paused.
    set_state(rdram, ctx, task, vram::updateLiftExitCourseObjectLaunch);
    // The first launch frame is the creation frame.
    recomp::call(rdram, ctx, updateLiftExitCourseObjectLaunch, task);
}
