// The course model render task. Every frame it queues the course geometry
// on the course geometry's queue and the backdrop on the queue the builder
// draws first under its own projection; the backdrop is placed at the eye
// point of the viewport being drawn, so it is rebuilt in every viewport.
#include "game/courses/course_model.hpp"

#include "game/courses/course_draw.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/viewports.hpp"

using namespace drimzel::courses;
using drimzel::render::append_dl;
using recomp::GameAddr;
namespace gbi = drimzel::gbi;
namespace slot = drimzel::race::slot;

namespace {

// The course's lists, or none for a course id outside the table.
const CourseModelLists* lists_of_course(uint8_t* rdram) {
    uint32_t course = recomp::get(rdram, drimzel::race::course_id);
    return course < course_model_lists.size() ? &course_model_lists[course] : nullptr;
}

} // namespace

// Altered: draws nothing while a block of its model is missing (an empty
// slot; append_model_prologue).
GAME_FUNC_ALTERED(0x80069BEC, renderRaceCourseModel) {
    if (!append_model_prologue(rdram, ctx, slot::course_raw, slot::course_model)) return;
    append_load_modelview(rdram, course_model_matrix);
    if (const CourseModelLists* lists = lists_of_course(rdram)) append_dl(rdram, gbi::call_display_list(lists->model));
}

// Altered: draws nothing while a block of its model is missing (an empty
// slot; append_model_prologue).
GAME_FUNC_ALTERED(0x80069E50, renderRaceCourseBackdrop) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    using transform = drimzel::fixed::transform;
    using camera = drimzel::race::race_camera;
    recomp::StackFrame frame(rdram, ctx, transform::size);
    const GameAddr placement = frame.addr();
    for (uint32_t off = 0; off < transform::size; off += 4)
        recomp::store_w(rdram, placement + off, recomp::mem_wu(rdram, drimzel::fixed::identity_transform + off));
    const GameAddr cam =
        drimzel::race::camera_address(recomp::get(rdram, drimzel::render::viewport_draw_state::viewport_index));
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, placement, transform::t[k],
                    (int32_t)(0u - (uint32_t)recomp::get(rdram, cam, camera::view_translation[k])));
    const uint32_t m = (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, placement);
    recomp::set(rdram, task, course_model_task::backdrop_matrix, m);
    if (m == 0) return;
    const CourseModelLists* lists = lists_of_course(rdram);
    if (lists == nullptr) return;
    if (!append_model_prologue(rdram, ctx, slot::course_raw, slot::course_model)) return;
    append_load_modelview(rdram, m);
    for (uint32_t list : lists->backdrop)
        if (list != 0) append_dl(rdram, gbi::call_display_list(list));
}

GAME_FUNC(0x8006A74C, updateRaceCourseModelRenderTask) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, addRenderCallback, queue_course_geometry, vram::renderRaceCourseModel, task);
    recomp::call(rdram, ctx, addRenderCallback, queue_backdrop, vram::renderRaceCourseBackdrop, task);
}

GAME_FUNC(0x8006A798, initRaceCourseModelRenderTask) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceCourseModelRenderTask);
}
