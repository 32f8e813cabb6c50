// The ice bumpers and the thrown-trail obstacle. Both hold still while the
// race is paused and while no camera's focus is near, queue their draw every
// frame, and build their draw matrix once a frame in the first viewport that
// sees them (a frame whose matrix the scratch cannot hold draws nothing).
#include "game/courses/course_gimmicks.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_draw.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/random.hpp"
#include "game/items/projectiles.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::courses;
using recomp::GameAddr;
namespace fixed = drimzel::fixed;
namespace race = drimzel::race;
namespace slot = drimzel::race::slot;
namespace racers = drimzel::racers;
using bt = drimzel::courses::ice_bumper_task;
using ot = drimzel::courses::thrown_trail_obstacle_task;
using tr = drimzel::fixed::transform;

namespace {

constexpr int32_t sound_volume = 127;
// Used for the bumper's sound; the obstacle's throw passes its own value in this place.
constexpr int32_t sound_argument = 50;

// For the updates: it asks about the focus of any viewport, because an update serves all of them.
bool near_focus(uint8_t* rdram, recomp_context* ctx, GameAddr position) {
    return recomp::call(rdram, ctx, isPositionNearAnyRaceViewportFocus, position) != 0;
}
// For the draws: it asks about the viewport being drawn, so one frame can give different answers
// in different viewports.
bool seen(uint8_t* rdram, recomp_context* ctx, GameAddr position) {
    return recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, position) != 0;
}

// Fills in the translation alone; the caller supplies the rotation.
void copy_position(uint8_t* rdram, GameAddr task, const recomp::Array<int32_t, 3>& from, GameAddr t) {
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, t, tr::t[k], recomp::get(rdram, task, from[k]));
}

} // namespace

// ---- Ice bumpers ----

GAME_FUNC(0x80062AF0, renderIceCourseBumper) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Set before the visibility test, so that when the first viewport does not see the bumper and
    // returns, the second still finds the flag and builds this frame's matrix instead of using the
    // last one.
    if (first_viewport_pass(rdram)) recomp::set(rdram, task, bt::matrix_dirty, (uint8_t)1);
    if (!seen(rdram, ctx, bt::position.address(task))) return;

    if (recomp::get(rdram, task, bt::matrix_dirty) != 0) {
        // Cleared before the allocation, so a failed one is not tried again in this frame: the
        // stored 0 makes the later viewports skip the draw as well.
        recomp::set(rdram, task, bt::matrix_dirty, (uint8_t)0);
        recomp::StackFrame frame(rdram, ctx, tr::size);
        const GameAddr t = frame.addr(), m = tr::m.address(t);
        recomp::call(rdram, ctx, makeFixedRotationY, m, (int32_t)recomp::get(rdram, task, bt::angle));
        // Wider, not taller: only the x and z columns take the scale.
        const int32_t scale = recomp::get(rdram, task, bt::scale);
        for (int r = 0; r < 3; r++) {
            for (int c : {0, 2}) {
                const auto e = fixed::matrix3::element(r, c);
                // A scale of 4096 leaves the element as it is. With 6144, an element of 4096
                // becomes 4096 x 6144 / 4096 = 6144, one and a half times as wide. The product is
                // formed in 32 bits, but the result must fit in 16.
                recomp::set(rdram, m, e, (int16_t)recomp::div_s32(recomp::get(rdram, m, e) * scale, 4096));
            }
        }
        copy_position(rdram, task, bt::position, t);
        recomp::set(rdram, task, bt::matrix, (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t));
    }

    const uint32_t matrix = recomp::get(rdram, task, bt::matrix);
    if (matrix == 0) return;
    // Draws nothing if either model block is missing, with the matrix already built.
    append_model(rdram, ctx, slot::course_raw, slot::course_model, matrix, bumper_model);
}

// Every racer inside the contact cylinder plays the sound, restarts the swell
// and is pushed out to the wider cylinder; the swell then shrinks a step,
// already in the frame of the hit.
GAME_FUNC(0x80062D34, updateIceCourseBumper) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr position = bt::position.address(task);
    // Both conditions stop the spin, the contact and the shrinking together, so a bumper that was
    // swelling resumes at the same size.
    if (!race::paused(rdram) && near_focus(rdram, ctx, position)) {
        recomp::set(rdram, task, bt::angle,
                    (int16_t)(recomp::get(rdram, task, bt::angle) + recomp::get(rdram, task, bt::spin)));
        // The loop does not stop at the first hit. Two racers touching in the same frame give two
        // sounds and two pushes, but the swell is set to the same value and does not add up.
        for (int32_t racer = 0; racer < (int32_t)racers::racer_count; racer++) {
            if (recomp::call(rdram, ctx, isRacePlayerInsideCylinder, position, bumper_contact_radius, bumper_height,
                             racer) == 0)
                continue;
            recomp::set(rdram, task, bt::scale, bumper_hit_scale);
            recomp::call(rdram, ctx, enqueuePositionalSoundEffect, bumper_sound, position, sound_volume,
                         sound_argument);
            // The push radius is wider than the contact radius, so the racer ends up outside the
            // contact test and does not set off the hit again by standing still.
            recomp::call(rdram, ctx, pushRacePlayerOutOfCylinder, position, bumper_push_radius, bumper_height, racer);
        }
        const int16_t scale = recomp::get(rdram, task, bt::scale);
        // Stops at exactly the rest scale, so the difference between the hit and rest scales must
        // be a whole number of steps; otherwise the bumper would shrink past its rest size.
        if (scale != bumper_rest_scale) recomp::set(rdram, task, bt::scale, (int16_t)(scale - bumper_scale_step));
    }
    // Outside the condition, so a paused or distant bumper is still offered to the viewports,
    // which make their own visibility test.
    recomp::call(rdram, ctx, addRenderCallback, bumper_queue, vram::renderIceCourseBumper, task);
}

// The two secondary draws in order: the starting angle, then the spin's
// direction.
GAME_FUNC(0x80062ED4, initIceCourseBumper) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Starting angles are multiples of 16: a draw of 3 gives 48. Bumpers set up together therefore
    // do not turn in step.
    recomp::set(rdram, task, bt::angle, (int16_t)(recomp::call(rdram, ctx, randomNextSecondary) * 16));
    const bool odd = (recomp::call(rdram, ctx, randomNextSecondary) & 1) != 0;
    recomp::set(rdram, task, bt::spin, (int16_t)(odd ? bumper_spin : -bumper_spin));
    recomp::set(rdram, task, bt::scale, bumper_rest_scale);
    // The task's user id picks the bumper's entry. The position is copied into the task, where the
    // update and the draw read it.
    const GameAddr e = ice_bumper_entry_address(recomp::get(rdram, task, drimzel::callback_tasks::task::user_id));
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, task, bt::position[k], recomp::get(rdram, e, ice_bumper_entry::position[k]));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateIceCourseBumper);
}

// ---- The thrown-trail obstacle ----

GAME_FUNC(0x800617EC, renderRaceUiThrownTrailObstacle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Works as in the bumper's draw: the first viewport marks the matrix as out of date, and the
    // first one that sees the obstacle builds it for the rest of the frame.
    if (first_viewport_pass(rdram)) recomp::set(rdram, task, ot::matrix_dirty, (uint8_t)1);
    if (!seen(rdram, ctx, ot::position.address(task))) return;

    if (recomp::get(rdram, task, ot::matrix_dirty) != 0) {
        recomp::set(rdram, task, ot::matrix_dirty, (uint8_t)0);
        const int32_t bob = recomp::call(rdram, ctx, fixedSine, (int32_t)recomp::get(rdram, task, ot::bob_phase));
        recomp::StackFrame frame(rdram, ctx, tr::size);
        const GameAddr t = frame.addr();
        // Half a turn, 0x800 of 0x1000, is added to the heading for drawing. Spawning added the
        // same half turn to the base heading, so the two cancel out in the direction the model
        // faces.
        recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(t),
                     (int32_t)(int16_t)(recomp::get(rdram, task, ot::heading) + 0x800));
        copy_position(rdram, task, ot::position, t);
        // The bob changes the drawn height and not the stored one, so contact and throws keep a
        // steady height. A sine of -0x1000 adds nothing above the float height, and a sine of 0
        // adds 0x1000 x 32 = 0x20000, which is 2.0 in 16.16.
        recomp::set(
            rdram, t, tr::t[1],
            recomp::add32(recomp::get(rdram, task, ot::position[1]), (bob + 0x1000) * 32 + obstacle_float_height));
        recomp::call(rdram, ctx, scaleFixedMatrix3sByQuarter, t);
        recomp::set(rdram, task, ot::matrix, (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t));
    }

    const uint32_t matrix = recomp::get(rdram, task, ot::matrix);
    // Zero means the scratch had no room, and the obstacle is left out for this frame.
    if (matrix == 0) return;
    append_model(rdram, ctx, slot::common_raw, slot::common_a, matrix, obstacle_model);
}

// Near a focus: the racers' push with its hit, and the throw when the timer
// has run out. The sway and the bob go on whenever the race runs.
GAME_FUNC(0x80061984, updateRaceUiThrownTrailObstacle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr position = ot::position.address(task);
    if (!race::paused(rdram)) {
        // The throw timer sits inside this test, so it stops while no focus is near and goes on
        // from the same value later, without throws having piled up.
        if (near_focus(rdram, ctx, position)) {
            recomp::call(rdram, ctx, pushRacePlayersOutOfCylinderAndApplyItemHit, position, obstacle_radius,
                         obstacle_height, obstacle_hit_bits);
            // A throw happens on the update that finds 0, not on the one that reaches it. With 2
            // frames set, the timer goes 2, 1, 0 and the next update throws, so throws are
            // obstacle_throw_frames + 1 counted updates apart.
            const int16_t timer = recomp::get(rdram, task, ot::throw_timer);
            if (timer != 0) {
                recomp::set(rdram, task, ot::throw_timer, (int16_t)(timer - 1));
            } else {
                recomp::call(rdram, ctx, enqueuePositionalSoundEffect, obstacle_throw_sound, position, sound_volume,
                             obstacle_throw_sound_argument);
                // The projectile takes the heading from before this frame's sway step, starts
                // above the obstacle's stored position and gets the same surface index.
                recomp::call(rdram, ctx, createThrownTrailImpactProjectile, recomp::get(rdram, task, ot::position[0]),
                             recomp::add32(recomp::get(rdram, task, ot::position[1]), obstacle_throw_height),
                             recomp::get(rdram, task, ot::position[2]), recomp::get(rdram, task, ot::surface),
                             recomp::get(rdram, task, ot::heading));
                recomp::set(rdram, task, ot::throw_timer, obstacle_throw_frames);
            }
        }
        // Compared as signed values and never wrapped.
        const int16_t heading =
            (int16_t)(recomp::get(rdram, task, ot::heading) + recomp::get(rdram, task, ot::sway_step));
        recomp::set(rdram, task, ot::heading, heading);
        // The heading may pass the reach on either side by less than one step before the direction
        // turns. Setting a fixed sign, instead of flipping the current one, keeps the sway from
        // getting stuck outside the range: a heading far below it goes on rising until it is
        // inside.
        const int32_t base = recomp::get(rdram, task, ot::base_heading);
        if (heading > base + obstacle_sway_reach) recomp::set(rdram, task, ot::sway_step, (int16_t)-obstacle_sway_step);
        if (heading < base - obstacle_sway_reach) recomp::set(rdram, task, ot::sway_step, obstacle_sway_step);
        // The phase is left to wrap in 16 bits.
        recomp::set(rdram, task, ot::bob_phase, (int16_t)(recomp::get(rdram, task, ot::bob_phase) + obstacle_bob_step));
    }
    recomp::call(rdram, ctx, addRenderCallback, queue_course_geometry, vram::renderRaceUiThrownTrailObstacle, task);
}

// The sway starts from heading 8, not from the base heading.
GAME_FUNC(0x80061A98, initRaceUiThrownTrailObstacle) {
    // Reads the surface, x and z that the spawn function writes after creating the task, so this
    // must run later than those writes and not during the creation.
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, ot::throw_timer, obstacle_throw_frames);
    // The height comes from the course surface below x and z. It is looked up once, here, and the
    // updates do not move the obstacle.
    recomp::set(rdram, task, ot::position[1],
                recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, recomp::get(rdram, task, ot::surface),
                             recomp::get(rdram, task, ot::position[0]), recomp::get(rdram, task, ot::position[2])));
    recomp::set(rdram, task, ot::sway_step, obstacle_sway_step);
    // The step constant also serves as the starting heading. If that lies below the sway range,
    // the obstacle first turns steadily up to it.
    recomp::set(rdram, task, ot::heading, obstacle_sway_step);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceUiThrownTrailObstacle);
}

// Of the surface index and the heading only the low 16 bits count.
GAME_FUNC(0x80061AF4, spawnRaceUiThrownTrailObstacle) {
    // Fills in what the init callback needs and leaves the height, the timer and the sway to it.
    auto [surface, x, z, heading] = recomp::args<int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    const GameAddr task =
        (GameAddr)recomp::call(rdram, ctx, createCallbackTask, vram::initRaceUiThrownTrailObstacle, 0, 100);
    // When no task can be had, the obstacle is silently left out and the caller is not told.
    if (task == 0) return;
    recomp::set(rdram, task, ot::position[0], x);
    recomp::set(rdram, task, ot::position[2], z);
    // Turns the heading by half a turn and wraps it into 0 to 0xFFF: 0xC00 + 0x800 = 0x1400
    // becomes 0x400. The sway then swings about this value.
    recomp::set(rdram, task, ot::base_heading, (int16_t)((heading + 0x800) & 0xFFF));
    recomp::set(rdram, task, ot::surface, (int16_t)surface);
}
