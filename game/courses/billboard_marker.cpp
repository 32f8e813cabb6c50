// The course's billboard markers. The scroll is lowered before the draw is
// queued; the first viewport of a frame copies the vertex list with the
// scroll added to each t and the later viewports draw the same copy.
#include "game/courses/billboard_marker.hpp"

#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"

using namespace drimzel::courses;
using drimzel::render::append_dl;
using recomp::GameAddr;
namespace gbi = drimzel::gbi;
namespace slot = drimzel::race::slot;
using task_fields = drimzel::courses::billboard_marker_task;
using entry = drimzel::courses::billboard_marker_entry;

namespace {

// The vertex load as the game forms its first word: count and length less
// one or-ed together, so a length past ten bits spills into the count.
gbi::Command load_vertices(uint32_t address, uint32_t n) {
    namespace f = gbi::vertex_fields;
    const uint32_t length = n * gbi::vertex_size - 1;
    return gbi::command(
        gbi::op::vertex,
        {{f::count, n | (length >> f::length_minus_one.count)}, {f::length_minus_one, length}, {f::address, address}});
}

// This frame's copy of the vertex list with the scroll added to each t, or 0.
uint32_t copy_vertices(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    const int32_t n = recomp::get(rdram, task, task_fields::vertex_count);
    // Mended: the game asks the frame scratch for n × 16 bytes whatever n
    // is, a negative size for a count below 1; such a marker now takes no
    // scratch and draws nothing.
    if (n < 1) return 0;
    const uint32_t bytes = (uint32_t)n * marker_vertex::size;
    const uint32_t copy = (uint32_t)recomp::call(rdram, ctx, allocMenuRenderScratch, bytes);
    if (copy == 0) return 0;
    const GameAddr source = recomp::get(rdram, task, task_fields::source_vertices);
    for (uint32_t off = 0; off < bytes; off += 4)
        recomp::store_w(rdram, copy + off, recomp::mem_wu(rdram, source + off));
    const int16_t scroll = recomp::get(rdram, task, task_fields::scroll);
    for (uint32_t v = copy; v < copy + bytes; v += marker_vertex::size)
        recomp::set(rdram, v, marker_vertex::t, (int16_t)(recomp::get(rdram, v, marker_vertex::t) + scroll));
    return copy;
}

} // namespace

GAME_FUNC_ALTERED(0x8006C7F4, renderCourseBillboardMarker) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (first_viewport_pass(rdram)) recomp::set(rdram, task, task_fields::vertices, copy_vertices(rdram, ctx, task));
    const uint32_t vertices = recomp::get(rdram, task, task_fields::vertices);
    if (vertices == 0) return;
    if (!append_segment2_prologue(rdram, ctx, slot::course_raw)) return;
    append_load_modelview(rdram, course_model_matrix);
    append_dl(rdram, gbi::call_display_list(recomp::get(rdram, task, task_fields::setup_list)));
    append_ci4_image_load(rdram, recomp::get(rdram, task, task_fields::image), scrolling_texture_width,
                          scrolling_texture_height, wrap_32x64);
    append_ci4_palette_load(rdram, recomp::get(rdram, task, task_fields::palette));
    append_dl(rdram, load_vertices(vertices, (uint32_t)recomp::get(rdram, task, task_fields::vertex_count)));
    append_dl(rdram, gbi::call_display_list(recomp::get(rdram, task, task_fields::mesh_list)));
}

GAME_FUNC(0x8006CB50, updateCourseBillboardMarker) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t scroll =
        (int16_t)((recomp::get(rdram, task, task_fields::scroll) - marker_scroll_step) & marker_scroll_mask);
    recomp::set(rdram, task, task_fields::scroll, scroll);
    recomp::call(rdram, ctx, addRenderCallback, layer_queue(recomp::get(rdram, task, task_fields::layer)),
                 vram::renderCourseBillboardMarker, task);
}

GAME_FUNC(0x8006CBBC, initCourseBillboardMarker) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr e = billboard_marker_entry_address(recomp::get(rdram, task, drimzel::callback_tasks::task::user_id));
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, slot_base(rdram, ctx, slot::common_b),
                 recomp::get(rdram, e, entry::sprite_index), task_fields::image.address(task),
                 task_fields::palette.address(task));
    recomp::set(rdram, task, task_fields::source_vertices,
                (uint32_t)recomp::call(rdram, ctx, resolveAssetTableRelativePointer,
                                       slot_base(rdram, ctx, slot::course_raw),
                                       recomp::get(rdram, e, entry::vertex_offset)));
    recomp::set(rdram, task, task_fields::vertex_count, recomp::get(rdram, e, entry::vertex_count));
    recomp::set(rdram, task, task_fields::setup_list, recomp::get(rdram, e, entry::setup_list));
    recomp::set(rdram, task, task_fields::mesh_list, recomp::get(rdram, e, entry::mesh_list));
    const uint16_t flags = recomp::get(rdram, e, entry::flags);
    recomp::set(rdram, task, task_fields::layer, (uint32_t)(flags & entry::flag_layer));
    recomp::set(rdram, task, task_fields::second_flag, (uint32_t)(flags & entry::flag_second));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateCourseBillboardMarker);
}
