// The scenery, the rank model and the three animated models of course 4.
// The triple particle turns while the race is paused; the trailing
// particle and the spinning object hold still.
#include "game/courses/course_scenery.hpp"

#include "game/courses/course_draw.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/race_assets.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"

using namespace drimzel::courses;
using recomp::GameAddr;
namespace race = drimzel::race;
namespace slot = drimzel::race::slot;
namespace vds = drimzel::render::viewport_draw_state;
using tr = drimzel::fixed::transform;
using ctask = drimzel::callback_tasks::task;
using se = drimzel::courses::course_scenery_entry;
using sct = drimzel::courses::scenery_task;
using rmt = drimzel::courses::rank_model_task;
using tpt = drimzel::courses::triple_particle_task;
using trt = drimzel::courses::trailing_particle_task;
using spt = drimzel::courses::spinning_object_task;

namespace {

// 0 for a course without a list (race::course_table_entry): no scenery.
GameAddr scenery_list(uint8_t* rdram) {
    return race::course_table_entry(rdram, course_scenery_lists, "initRaceCourseSceneryObjects");
}

// The id tells apart the several tasks that run the same callbacks. It indexes the position,
// heading and display list tables directly, with no range test here, so a task must be created
// with an id its tables cover.
uint16_t user_id(uint8_t* rdram, GameAddr task) { return recomp::get(rdram, task, ctask::user_id); }

// The three words of a position table's entry for the task's user id.
template <uint32_t N>
void copy_table_position(uint8_t* rdram, GameAddr task, uint32_t table, const recomp::Array<int32_t, N>& to) {
    // An entry is three 32-bit words, 12 bytes: id 2 reads x at table + 24, y at + 28 and z at +
    // 32.
    const GameAddr from = table + 12 * (uint32_t)user_id(rdram, task);
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, task, to[k], (int32_t)recomp::mem_w(rdram, from + 4 * k));
}

// The task's position as the translation of the transform at `t`.
template <uint32_t N>
void set_translation(uint8_t* rdram, GameAddr task, const recomp::Array<int32_t, N>& from, GameAddr t) {
    // Writes the three translation words only; the rotation has to be put in by a separate
    // makeFixedRotation call on the same transform.
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, t, tr::t[k], recomp::get(rdram, task, from[k]));
}
// Packs the transform at `t` into a new matrix. The result can be 0, so the draws test the stored
// matrices before they load one.
uint32_t alloc_matrix(uint8_t* rdram, recomp_context* ctx, GameAddr t) {
    return (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t);
}
// Moves the transform along y, its second translation word, in the same fixed point as the
// positions. The change stays in the transform, so a matrix packed earlier keeps the old height.
void raise(uint8_t* rdram, GameAddr t, int32_t dy) {
    recomp::set(rdram, t, tr::t[1], recomp::add32(recomp::get(rdram, t, tr::t[1]), dy));
}

// The model prologue with the course's own blocks, then each matrix with
// its display list.
void append_course_models(uint8_t* rdram, recomp_context* ctx,
                          std::initializer_list<std::pair<uint32_t, uint32_t>> parts) {
    // With a course block missing nothing is appended, not even for a part whose matrix is ready.
    if (!append_model_prologue(rdram, ctx, slot::course_raw, slot::course_model)) return;
    // Each list draws under the modelview loaded just before it, so the matrix has to come first
    // in every pair.
    for (const auto& [matrix, list] : parts) {
        append_load_modelview(rdram, matrix);
        drimzel::render::append_dl(rdram, drimzel::gbi::call_display_list(list));
    }
}

} // namespace

// ---- Scenery ----

// Mended: the game draws every entry whatever the display list holds, and
// draws from a base never given when the heap had no block; the walk now
// stops at the builder's limit, and a list without a block draws nothing.
GAME_FUNC_ALTERED(0x8006AF48, renderRaceCourseSceneryObjects) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Matrices and entries are matched by their order alone: the list is looked up again here and
    // must be the one the set-up walked when it filled the block.
    append_placed_models<se>(
        rdram, ctx, scenery_list(rdram), recomp::get(rdram, task, sct::matrices),
        [&](GameAddr e) -> std::optional<uint32_t> {
            // The kind indexes a table of 4-byte display list addresses: kind 3 reads the word at
            // + 12. The lambda gives a value for every entry, so none is skipped on its account.
            return recomp::mem_wu(rdram, course_object_models + 4 * (uint32_t)recomp::get(rdram, e, se::kind));
        },
        "renderRaceCourseSceneryObjects");
}

// Scenery neither moves nor touches the racers, unlike the props, so the update has only the draw
// to queue.
GAME_FUNC(0x8006B0D8, updateRaceCourseSceneryObjects) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, addRenderCallback, scenery_queue, vram::renderRaceCourseSceneryObjects, task);
}

GAME_FUNC_ALTERED(0x8006B108, initRaceCourseSceneryObjects) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr list = scenery_list(rdram);
    // A course without a list counts 0, which skips the block and the matrices below.
    const int32_t count = count_list(rdram, list, se::size, se::marker);
    if (count > 0) {
        // One packed matrix takes 64 bytes, so a list of 10 entries asks for 640.
        const uint32_t bytes = 64 * (uint32_t)count;
        const GameAddr base =
            alloc_object_block(rdram, ctx, slot::scenery_matrices, bytes, "initRaceCourseSceneryObjects");
        // Stored even when the allocation gave 0, since the draw tells a list without a block by
        // this field.
        recomp::set(rdram, task, sct::matrices, base);
        // Mended: without a block no matrix is written (the game wrote them
        // at a base never given).
        place_list_matrices<se>(rdram, ctx, list, count, base, [&](GameAddr e, uint32_t matrix) {
            if (matrix != 0)
                pack_yaw_placement(rdram, ctx, recomp::get(rdram, e, se::heading), se::position.address(e), matrix);
        });
    }
    // Set for an empty list too, so the set-up runs once and is not tried again every frame as the
    // coin markers' is.
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceCourseSceneryObjects);
}

// ---- Rank model ----

// Each viewport shows the variant of its own racer: the second from the
// final lap on.
GAME_FUNC(0x800640D8, renderRaceCourseRankModel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The matrix is kept in the task because the rebuild does not run for every viewport; a later
    // one draws with the matrix of the first. A false result ends the draw for this viewport.
    if (!rebuild_once_a_frame(rdram, ctx, task, rmt::matrix_dirty, rmt::position.address(task), [&] {
            // Position and rotation were fixed by the set-up, so the transform kept in the task
            // only needs packing again.
            recomp::set(rdram, task, rmt::matrix, alloc_matrix(rdram, ctx, rmt::transform.address(task)));
        }))
        return;
    const uint32_t matrix = recomp::get(rdram, task, rmt::matrix);
    if (matrix == 0) return;
    // The variant is picked outside the rebuild because it depends on the viewport's racer, while
    // the matrix is shared by all viewports.
    append_course_models(rdram, ctx,
                         {{matrix, recomp::get(rdram, task, rmt::display_lists[viewer_final_lap_variant(rdram)])}});
}

GAME_FUNC(0x8006426C, updateRaceCourseRankModel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, addRenderCallback, rank_model_queue, vram::renderRaceCourseRankModel, task);
}

// Ids 0 and 1 are placed on a surface of the course: a constant one for 0, the course's
// fixed-point surface for 1. Any other id keeps the position already in its task and gets a
// rotation of 0.
GAME_FUNC(0x8006429C, initRaceCourseRankModel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint16_t id = user_id(rdram, task);
    recomp::StackFrame frame(rdram, ctx, 8);
    // The angle comes back through this halfword. It is cleared first because ids above 1 skip the
    // call that fills it and the rotation below reads it regardless.
    recomp::store_h(rdram, frame.addr(), 0);
    if (id <= 1) {
        const int16_t surface =
            id == 0 ? rank_model_first_surface
                    : recomp::get(rdram, current_course_info(rdram), race_course_info::fixed_point_surface);
        recomp::call(rdram, ctx, getRaceCourseSurfaceSpawnTransform, surface, rmt::position[0].address(task),
                     rmt::position[1].address(task), rmt::position[2].address(task), frame.addr());
    }
    const GameAddr t = rmt::transform.address(task);
    recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(t), (int32_t)recomp::mem_h(rdram, frame.addr()));
    set_translation(rdram, task, rmt::position, t);
    const GameAddr lists =
        rank_model_lists_address((uint32_t)(int32_t)recomp::get(rdram, race::course_id), (uint32_t)id);
    // Both variants are copied into the task, the usual one at index 0 and the final lap's at
    // index 1, so the draw needs no table lookup.
    for (uint32_t k = 0; k < 2; k++)
        recomp::set(rdram, task, rmt::display_lists[k], recomp::mem_wu(rdram, lists + 4 * k));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceCourseRankModel);
}

// ---- Triple particle ----

GAME_FUNC(0x80061088, renderRaceCourseTripleParticle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!rebuild_once_a_frame(rdram, ctx, task, tpt::matrix_dirty, tpt::position.address(task), [&] {
            // Three transforms lie one after another: the first stays at the task's position, the
            // other two bob above or below it.
            recomp::StackFrame frame(rdram, ctx, 3 * tr::size);
            const GameAddr t1 = frame.addr();
            const int32_t angle = recomp::get(rdram, task, tpt::angle);
            recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(t1), angle);
            set_translation(rdram, task, tpt::position, t1);
            // The copies are taken once rotation and translation are complete and before any
            // raise, so all three start from the same place and turn together.
            for (uint32_t k = 1; k < 3; k++)
                for (uint32_t off = 0; off < tr::size; off += 4)
                    recomp::store_w(rdram, t1 + tr::size * k + off, recomp::mem_wu(rdram, t1 + off));
            // A full turn is 4096 steps, and the mask brings the product into 0 to 4095, a
            // negative one included: -1 becomes 4095.
            const int32_t s = recomp::call(rdram, ctx, fixedSine, (triplet_bob_rate * angle) & 0xFFF);
            // The two copies swing in opposition around the middle height. At a sine of 0 both sit
            // exactly there; at 4096 the second is 4096 times the scale below it and the third as
            // far above.
            raise(rdram, t1 + tr::size, triplet_bob_middle - triplet_bob_scale * s);
            raise(rdram, t1 + 2 * tr::size, triplet_bob_middle + triplet_bob_scale * s);
            for (uint32_t k = 0; k < 3; k++)
                recomp::set(rdram, task, tpt::matrices[k], alloc_matrix(rdram, ctx, t1 + tr::size * k));
        }))
        return;
    uint32_t m[3];
    // Read back from the task, as the rebuild may have run for an earlier viewport. One missing
    // matrix drops the whole group, so it is never drawn in part.
    for (uint32_t k = 0; k < 3; k++) {
        m[k] = recomp::get(rdram, task, tpt::matrices[k]);
        if (m[k] == 0) return;
    }
    append_course_models(rdram, ctx, {{m[0], triplet_models[0]}, {m[1], triplet_models[1]}, {m[2], triplet_models[2]}});
}

GAME_FUNC(0x800613EC, updateRaceCourseTripleParticle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Cutting the sum to 16 bits causes no jump: 65536 steps are sixteen whole turns of 4096, for
    // the rotation and for the bob derived from it.
    recomp::set(rdram, task, tpt::angle, (int16_t)(recomp::get(rdram, task, tpt::angle) + triplet_turn));
    recomp::call(rdram, ctx, addRenderCallback, triple_particle_queue, vram::renderRaceCourseTripleParticle, task);
}

GAME_FUNC(0x80061428, initRaceCourseTripleParticle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, tpt::angle, (int16_t)0);
    copy_table_position(rdram, task, triple_particle_positions, tpt::position);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceCourseTripleParticle);
}

// ---- Trailing particle ----

// The spinning part sits at the offset turned by the heading, spun about
// its own z axis and then turned by the heading.
GAME_FUNC(0x80062F6C, renderWhirlbayTrailingParticle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!rebuild_once_a_frame(rdram, ctx, task, trt::matrix_dirty, trt::position.address(task), [&] {
            // Room for one transform and, behind it, the turned offset, whose three words fit in
            // the 16 extra bytes.
            recomp::StackFrame frame(rdram, ctx, tr::size + 16);
            const GameAddr t = frame.addr(), offset = t + tr::size;
            const int32_t heading = recomp::get(rdram, task, trt::heading);
            recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(t), heading);
            set_translation(rdram, task, trt::position, t);
            // The base is packed first, because the same transform is then moved and turned for
            // the spinning part.
            recomp::set(rdram, task, trt::base_matrix, alloc_matrix(rdram, ctx, t));
            // This needs the matrix while it holds the heading alone; after the spin is put in,
            // the offset would circle with it instead of staying fixed to the base.
            recomp::call(rdram, ctx, transformVec3iByFixedMatrix, tr::m.address(t), trailing_particle_offset, offset);
            for (uint32_t k = 0; k < 3; k++)
                recomp::set(rdram, t, tr::t[k],
                            recomp::add32(recomp::get(rdram, t, tr::t[k]), recomp::mem_w(rdram, offset + 4 * k)));
            // Replaces the rotation only; the translation, now position plus turned offset, has to
            // survive this call.
            recomp::call(rdram, ctx, makeFixedRotationZY, tr::m.address(t), heading,
                         (int32_t)recomp::get(rdram, task, trt::spin_angle));
            recomp::set(rdram, task, trt::spin_matrix, alloc_matrix(rdram, ctx, t));
        }))
        return;
    const uint32_t base = recomp::get(rdram, task, trt::base_matrix), spin = recomp::get(rdram, task, trt::spin_matrix);
    if (base == 0 || spin == 0) return;
    append_course_models(rdram, ctx, {{base, trailing_base_model}, {spin, trailing_spin_model}});
}

GAME_FUNC(0x80063164, updateWhirlbayTrailingParticle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Only the spin waits for the pause. The draw is queued either way, or the model would vanish
    // while the race is paused.
    if (!race::paused(rdram))
        recomp::set(rdram, task, trt::spin_angle,
                    (int16_t)(recomp::get(rdram, task, trt::spin_angle) + trailing_spin_step));
    recomp::call(rdram, ctx, addRenderCallback, trailing_particle_queue, vram::renderWhirlbayTrailingParticle, task);
}

GAME_FUNC(0x800631B0, initWhirlbayTrailingParticle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    copy_table_position(rdram, task, trailing_particle_positions, trt::position);
    // Headings are signed halfwords, 2 bytes per id: id 3 reads at + 6.
    recomp::set(rdram, task, trt::heading,
                (int16_t)recomp::mem_h(rdram, trailing_particle_headings + 2 * (uint32_t)user_id(rdram, task)));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateWhirlbayTrailingParticle);
}

// ---- Spinning object ----

// The upper piece, 256.0 above the base: Ry(spin) · Rz(tilt z) · Rx(tilt x), the
// tilts the wobble sines >> 5 (up to 11.25°).
GAME_FUNC(0x80063220, renderRaceCourseSpinningObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!rebuild_once_a_frame(rdram, ctx, task, spt::matrix_dirty, spt::position.address(task), [&] {
            recomp::StackFrame frame(rdram, ctx, tr::size);
            const GameAddr t = frame.addr();
            // An angle of 0 gives the base an upright, unturned matrix, so only the upper piece
            // moves.
            recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(t), 0);
            set_translation(rdram, task, spt::position, t);
            recomp::set(rdram, task, spt::base_matrix, alloc_matrix(rdram, ctx, t));
            // Must follow the packing of the base, which would otherwise be lifted along with the
            // upper piece.
            raise(rdram, t, spinner_part_height);
            // The sine is Q12, so an eighth of a turn gives 2896 >> 5 = 90 steps, about 7.9°. The
            // shift rounds down, so small negative sines give -1 rather than 0.
            const int32_t tilt_x =
                recomp::call(rdram, ctx, fixedSine, (int32_t)recomp::get(rdram, task, spt::wobble_phase_x)) >>
                spinner_tilt_shift;
            const int32_t tilt_z =
                recomp::call(rdram, ctx, fixedSine, (int32_t)recomp::get(rdram, task, spt::wobble_phase_z)) >>
                spinner_tilt_shift;
            // The arguments go in the order x, y, z, not in the order the rotations are
            // multiplied.
            recomp::call(rdram, ctx, makeFixedRotationYZX, tr::m.address(t), tilt_x,
                         (int32_t)recomp::get(rdram, task, spt::angle), tilt_z);
            recomp::set(rdram, task, spt::matrix, alloc_matrix(rdram, ctx, t));
        }))
        return;
    const uint32_t base = recomp::get(rdram, task, spt::base_matrix), part = recomp::get(rdram, task, spt::matrix);
    // Both pieces are drawn or neither, so the upper one never floats without its base.
    if (base == 0 || part == 0) return;
    append_course_models(rdram, ctx, {{base, spinner_base_model}, {part, spinner_part_model}});
}

GAME_FUNC(0x80063410, updateRaceCourseSpinningObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Spin and both wobble phases stop together, so the piece resumes from the very pose it held
    // during the pause.
    if (!race::paused(rdram)) {
        recomp::set(rdram, task, spt::angle, (int16_t)(recomp::get(rdram, task, spt::angle) + spinner_turn));
        recomp::set(rdram, task, spt::wobble_phase_x,
                    (int16_t)(recomp::get(rdram, task, spt::wobble_phase_x) + spinner_wobble_x_step));
        recomp::set(rdram, task, spt::wobble_phase_z,
                    (int16_t)(recomp::get(rdram, task, spt::wobble_phase_z) + spinner_wobble_z_step));
    }
    recomp::call(rdram, ctx, addRenderCallback, spinning_object_queue, vram::renderRaceCourseSpinningObject, task);
}

GAME_FUNC(0x80063470, initRaceCourseSpinningObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    copy_table_position(rdram, task, spinning_object_positions, spt::position);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceCourseSpinningObject);
}
