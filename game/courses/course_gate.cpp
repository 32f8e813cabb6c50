// The course gate. The wait, opening and closing states queue the draw on
// every frame, paused or not, and do nothing else while the race is paused.
// The trigger bit is cleared when the gate takes it, so a ride that starts
// while the gate is moving opens it again on its first waiting frame.
#include "game/courses/course_gate.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_draw.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/race_assets.hpp"
#include "game/race/session.hpp"

using namespace drimzel::courses;
using drimzel::callback_tasks::set_state;
using drimzel::render::append_dl;
using recomp::GameAddr;
namespace gbi = drimzel::gbi;
namespace fixed = drimzel::fixed;
namespace race = drimzel::race;
namespace slot = drimzel::race::slot;
using task_fields = drimzel::courses::course_gate_task;
using entry = drimzel::courses::course_gate_entry;
using tr = drimzel::fixed::transform;

namespace {

// The entry is looked up from the current course on each call and is not kept in the task, so
// drawing, sounds and set-up all read the same record.
GameAddr gate_entry(uint8_t* rdram) {
    return course_gate_entry_address((uint32_t)(int32_t)recomp::get(rdram, race::course_id));
}

// The sound comes from the gate's fixed position in the entry, whichever part is moving.
void play(uint8_t* rdram, recomp_context* ctx, int16_t sound) {
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, sound, entry::position.address(gate_entry(rdram)), 127, 50);
}

// out = the entry's position + R × offset.
template <typename Out>
void place_part(uint8_t* rdram, recomp_context* ctx, GameAddr task, GameAddr e, int32_t ox, int32_t oy, int32_t oz,
                Out out) {
    // The offset takes the first 12 bytes and the rotated result starts at 16, so the two do not
    // overlap.
    recomp::StackFrame frame(rdram, ctx, 32);
    const GameAddr offset = frame.addr(), d = frame.addr(16);
    recomp::store_w(rdram, offset, (uint32_t)ox);
    recomp::store_w(rdram, offset + 4, (uint32_t)oy);
    recomp::store_w(rdram, offset + 8, (uint32_t)oz);
    // Reads the rotation of the task's base transform, which must therefore be built before a part
    // is placed.
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, tr::m.address(task_fields::base_transform.address(task)),
                 offset, d);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, task, out[k],
                    recomp::add32(recomp::get(rdram, e, entry::position[k]), recomp::mem_w(rdram, d + 4 * k)));
}

// A transform on the stack: rotation by `rotate`, translation from `position`.
template <typename Rotate, typename Position>
uint32_t alloc_part_matrix(uint8_t* rdram, recomp_context* ctx, GameAddr task, Rotate rotate, Position position) {
    // The callback fills in the rotation and the loop the translation. Both must be complete
    // before the allocation, which takes the whole transform.
    recomp::StackFrame frame(rdram, ctx, tr::size);
    const GameAddr t = frame.addr();
    rotate(t);
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, t, tr::t[k], recomp::get(rdram, task, position[k]));
    return (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t);
}

// The part's matrix, built if this frame has none yet; 0 when the frame
// scratch is full.
template <typename Build>
uint32_t matrix_of(uint8_t* rdram, GameAddr task, recomp::Field<uint32_t> word, Build build) {
    // Zero means both "not built yet" and "no room". A built matrix is reused by the later
    // viewports of the frame, while a failed one is tried again by the next viewport that draws
    // the gate.
    if (recomp::get(rdram, task, word) == 0) recomp::set(rdram, task, word, build());
    return recomp::get(rdram, task, word);
}

} // namespace

// Altered: draws nothing while a block of its model is missing (an empty
// slot; append_model_prologue).
GAME_FUNC_ALTERED(0x8006C1B4, renderCourseGateObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr e = gate_entry(rdram);
    // Built once a frame, by the first viewport that draws the gate.
    if (first_viewport_pass(rdram)) {
        // Clears last frame's addresses, which point into scratch that holds for one frame. This
        // must come before the distance test below: if the first viewport is too far away and
        // returns, the second must still find zeros and build new matrices, not draw through old
        // addresses.
        recomp::set(rdram, task, task_fields::base_matrix, 0u);
        recomp::set(rdram, task, task_fields::swing_matrix, 0u);
        recomp::set(rdram, task, task_fields::indicator_matrix, 0u);
    }
    // One test at the gate's position decides for all three parts.
    if (recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, entry::position.address(e)) == 0) return;

    // The base part does not move after set-up, so its stored transform is packed as it is.
    const uint32_t base = matrix_of(rdram, task, task_fields::base_matrix, [&] {
        return (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, task_fields::base_transform.address(task));
    });
    if (base != 0) {
        // The sync and segments go with the base part only.
        if (!append_model_prologue(rdram, ctx, slot::common_raw, slot::common_a)) return;
        append_load_modelview(rdram, base);
        append_dl(rdram, gbi::call_display_list(gate_base_model));
    }

    const uint32_t swing = matrix_of(rdram, task, task_fields::swing_matrix, [&] {
        return alloc_part_matrix(
            rdram, ctx, task,
            [&](GameAddr t) {
                // The part turns by the gate's heading together with the current swing angle. Its
                // position was worked out at set-up and does not change, so the angle is all that
                // moves it.
                recomp::call(rdram, ctx, makeFixedRotationZY, tr::m.address(t),
                             (int32_t)recomp::get(rdram, e, entry::heading),
                             (int32_t)recomp::get(rdram, task, task_fields::swing_angle));
            },
            task_fields::swing_position);
    });
    if (swing != 0) {
        append_load_modelview(rdram, swing);
        append_dl(rdram, gbi::call_display_list(gate_swing_model));
    }

    const uint32_t indicator = matrix_of(rdram, task, task_fields::indicator_matrix, [&] {
        return alloc_part_matrix(
            rdram, ctx, task,
            [&](GameAddr t) {
                // The indicator does not swing. It borrows the base's rotation, copied halfword by
                // halfword, and differs in its translation alone.
                const GameAddr m = tr::m.address(task_fields::base_transform.address(task));
                for (uint32_t off = 0; off < fixed::matrix3::size; off += 2)
                    recomp::store_h(rdram, tr::m.address(t) + off, (uint16_t)recomp::mem_h(rdram, m + off));
            },
            task_fields::indicator_position);
    });
    if (indicator != 0) {
        append_load_modelview(rdram, indicator);
        // The state becomes 1 when the trigger is taken and 0 after the gate has closed, so the
        // open model also shows during the whole closing swing.
        const bool open = recomp::get(rdram, task, task_fields::open_state) != 0;
        append_dl(rdram, gbi::call_display_list(open ? gate_indicator_open_model : gate_indicator_shut_model));
    }
}

// Steps the angle back to exactly 0. The test is for equality, so the angle that closing starts
// from must be a whole number of closing steps away, or the swing would pass 0 and go on.
GAME_FUNC(0x8006C4AC, updateCourseGateClosing) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        const int16_t angle = recomp::get(rdram, task, task_fields::swing_angle);
        if (angle != 0) {
            recomp::set(rdram, task, task_fields::swing_angle, (int16_t)(angle + gate_closing_step));
        } else {
            // Reached on the unpaused update after the one that brought the angle to 0. The
            // indicator changes here, together with the return to waiting.
            recomp::set(rdram, task, task_fields::open_state, (int16_t)0);
            set_state(rdram, ctx, task, vram::waitForCourseGateTrigger);
        }
    }
    queue_geometry_draw(rdram, ctx, task, vram::renderCourseGateObject);
}

// The swing and the timer run side by side, so the timer covers the opening movement as well as
// the time the gate stands open. A shorter gate_open_frames could start the closing before the
// open angle is reached.
GAME_FUNC(0x8006C51C, updateCourseGateOpening) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        const int16_t angle = recomp::get(rdram, task, task_fields::swing_angle);
        // Another exact comparison: the open angle must be a whole number of opening steps from 0
        // for the swing to stop there.
        if (angle != gate_open_angle)
            recomp::set(rdram, task, task_fields::swing_angle, (int16_t)(angle - gate_opening_step));
        const int16_t timer = (int16_t)(recomp::get(rdram, task, task_fields::open_timer) - 1);
        recomp::set(rdram, task, task_fields::open_timer, timer);
        // With the timer set to N, the Nth unpaused update brings it to 0 and starts the closing.
        // A timer that began at 0 would go to -1 and miss this test.
        if (timer == 0) {
            play(rdram, ctx, gate_sound_closing);
            set_state(rdram, ctx, task, vram::updateCourseGateClosing);
        }
    }
    queue_geometry_draw(rdram, ctx, task, vram::renderCourseGateObject);
}

// Waits for the trigger bit in the shared flow word. Closing hands back to this state at angle 0,
// so the next opening again starts from a shut gate.
GAME_FUNC(0x8006C5C0, waitForCourseGateTrigger) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        const uint32_t word = recomp::get(rdram, race::flow_result_word);
        if ((word & race::flow_gate_trigger) != 0) {
            // The opening state counts this down without setting it, so it must be filled here,
            // before that state runs.
            recomp::set(rdram, task, task_fields::open_timer, gate_open_frames);
            // Clears the trigger bit and keeps the rest of the word, which carries other flow
            // results. A bit left set would open the gate again as soon as it had closed.
            recomp::set(rdram, race::flow_result_word, word & ~race::flow_gate_trigger);
            set_state(rdram, ctx, task, vram::updateCourseGateOpening);
            recomp::set(rdram, task, task_fields::open_state, (int16_t)1);
            play(rdram, ctx, gate_sound_trigger);
            play(rdram, ctx, gate_sound_opening);
        }
    }
    queue_geometry_draw(rdram, ctx, task, vram::renderCourseGateObject);
}

// The order matters: the base rotation comes first, because both place_part calls turn their
// offsets by it. The offsets are 16.16 values in the gate's own axes, so 0x18000 is 1.5, and with
// heading 0 the swinging part sits 1.5 along x, 18 up and -8 along z from the entry's position.
GAME_FUNC(0x8006C698, initCourseGateObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr e = gate_entry(rdram);
    const GameAddr base = task_fields::base_transform.address(task);
    recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(base), (int32_t)recomp::get(rdram, e, entry::heading));
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, base, tr::t[k], recomp::get(rdram, e, entry::position[k]));
    place_part(rdram, ctx, task, e, 0x18000, 0x120000, -0x80000, task_fields::swing_position); // 1.5, 18.0, -8.0
    place_part(rdram, ctx, task, e, 0, 0x120000, 0x50000, task_fields::indicator_position);    // 0, 18.0, 5.0
    recomp::set(rdram, task, task_fields::unused_52, (int16_t)0);
    set_state(rdram, ctx, task, vram::waitForCourseGateTrigger);
}
