// The start/finish banners and the snow field. Neither looks at the pause.
#include "game/courses/start_finish_snow.hpp"

#include "game/courses/course_draw.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/random.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"

using namespace drimzel::courses;
using drimzel::render::append_dl;
using recomp::GameAddr;
namespace gbi = drimzel::gbi;
namespace race = drimzel::race;
namespace slot = drimzel::race::slot;
namespace vds = drimzel::render::viewport_draw_state;
using tr = drimzel::fixed::transform;
using bt = drimzel::courses::start_finish_banner_task;
using bv = drimzel::courses::banner_vertex;
using st = drimzel::courses::snow_field_task;
using sp = drimzel::courses::snow_particle;

// ---- Start/finish banners ----

namespace {

// This frame's vertices: the template of the user id with each s raised by
// the scroll, or 0 when the frame scratch is full.
uint32_t scrolled_vertices(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    const uint32_t copy = (uint32_t)recomp::call(rdram, ctx, allocMenuRenderScratch, banner_vertex_bytes);
    if (copy == 0) return 0;
    const GameAddr source =
        banner_vertex_templates +
        banner_vertex_bytes * (uint32_t)recomp::get(rdram, task, drimzel::callback_tasks::task::user_id);
    for (uint32_t off = 0; off < banner_vertex_bytes; off += 4)
        recomp::store_w(rdram, copy + off, recomp::mem_wu(rdram, source + off));
    const int32_t raise = recomp::get(rdram, task, bt::scroll) * banner_texel;
    for (uint32_t v = copy; v < copy + banner_vertex_bytes; v += bv::size)
        recomp::set(rdram, v, bv::s, (int16_t)(recomp::get(rdram, v, bv::s) + raise));
    return copy;
}

} // namespace

// The palette goes in before the image; the quad is drawn in both windings.
GAME_FUNC(0x800634C8, renderCourseStartFinishSprite) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!rebuild_once_a_frame(rdram, ctx, task, bt::dirty, bt::position.address(task),
                              [&] { recomp::set(rdram, task, bt::vertices, scrolled_vertices(rdram, ctx, task)); }))
        return;
    const uint32_t vertices = recomp::get(rdram, task, bt::vertices);
    if (vertices == 0) return;
    const uint32_t variant = viewer_final_lap_variant(rdram);
    append_dl(rdram, gbi::call_display_list(banner_snow_setup_list));
    append_load_modelview(rdram, course_model_matrix);
    append_ci4_palette_load(rdram, recomp::get(rdram, task, bt::palettes[variant]));
    append_ci4_image_load(rdram, recomp::get(rdram, task, bt::images[variant]), banner_width, banner_height, wrap_s_64);
    append_dl(rdram, gbi::vertex(vertices, 4, 0));
    append_dl(rdram, quad_front);
    append_dl(rdram, quad_back);
}

GAME_FUNC(0x8006392C, updateCourseStartFinishSprite) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if ((recomp::get(rdram, drimzel::game_tasks::game_frame_counter) & 7) == 0)
        recomp::set(rdram, task, bt::scroll,
                    (int16_t)((recomp::get(rdram, task, bt::scroll) + banner_scroll_step) & banner_scroll_mask));
    recomp::call(rdram, ctx, addRenderCallback, banner_queue, vram::renderCourseStartFinishSprite, task);
}

// User id 0 shows one image on every lap; user id 1 a second from the
// final lap on.
GAME_FUNC(0x80063980, initCourseStartFinishSprite) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint16_t id = recomp::get(rdram, task, drimzel::callback_tasks::task::user_id);
    if (id <= 1) {
        const int16_t surface =
            id == 0 ? banner_start_surface
                    : recomp::get(rdram, current_course_info(rdram), race_course_info::fixed_point_surface);
        recomp::StackFrame frame(rdram, ctx, 8);
        recomp::call(rdram, ctx, getRaceCourseSurfaceSpawnTransform, surface, bt::position[0].address(task),
                     bt::position[1].address(task), bt::position[2].address(task), frame.addr());
        const GameAddr table = slot_base(rdram, ctx, slot::course_extra);
        for (uint32_t k = 0; k < 2; k++) {
            const SpriteImage s = sprite_image(rdram, ctx, table, id == 0 ? 0 : (int32_t)k + 1);
            recomp::set(rdram, task, bt::images[k], s.image);
            recomp::set(rdram, task, bt::palettes[k], s.palette);
        }
    }
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateCourseStartFinishSprite);
}

// ---- Snow field ----

// Each flake is drawn at T = eye + ((p - (eye & mask)) & mask) - 128.0 on
// every axis: within [eye - 128.0, eye + 128.0), at the copy of p - 128.0
// on the 256.0 lattice. Nothing is culled.
// Mended: the game draws every flake whatever the display list holds, and
// reads flakes from a base never given when the heap had no block; the walk
// now stops at the builder's limit, and a field without a block draws
// nothing.
GAME_FUNC_ALTERED(0x80063A9C, renderFrostvaleSnowParticles) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr particles = recomp::get(rdram, task, st::particles);
    if (particles == 0) return;
    append_ci4_sprite_load(rdram, recomp::get(rdram, task, st::image), recomp::get(rdram, task, st::palette),
                           snow_sprite_edge, snow_sprite_edge);
    append_dl(rdram, gbi::call_display_list(banner_snow_setup_list));
    recomp::StackFrame frame(rdram, ctx, tr::size);
    const GameAddr t = frame.addr();
    for (uint32_t off = 0; off < tr::size; off += 4)
        recomp::store_w(rdram, t + off, recomp::mem_wu(rdram, drimzel::fixed::identity_transform + off));
    const GameAddr camera = race::camera_address(recomp::get(rdram, vds::viewport_index));
    uint32_t eye[3], mask[3];
    for (uint32_t k = 0; k < 3; k++) {
        eye[k] = 0u - (uint32_t)recomp::get(rdram, camera, race::race_camera::view_translation[k]);
        mask[k] = eye[k] & snow_cube_mask;
    }
    const int32_t count = recomp::get(rdram, task, st::count);
    for (int32_t i = 0; i < count; i++) {
        if (list_draw_full(rdram, "renderFrostvaleSnowParticles")) return;
        const GameAddr p = particles + sp::size * (uint32_t)i;
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t v = (uint32_t)recomp::get(rdram, p, sp::position[k]);
            recomp::set(rdram, t, tr::t[k], (int32_t)(eye[k] + ((v - mask[k]) & snow_cube_mask) - snow_half_cube));
        }
        const uint32_t m = (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t);
        if (m == 0) continue;
        append_camera_facing(rdram, m);
        append_dl(rdram, gbi::vertex(snow_triangle, 3, 0));
        append_dl(rdram, gbi::triangle({0, 2, 1}));
    }
}

// The flakes drift 10.0 along x and fall 3.0 a frame; one leaving the cube
// at x = 256.0 comes back at x = 0 with new z and y.
GAME_FUNC(0x80063E70, updateFrostvaleSnowParticles) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr particles = recomp::get(rdram, task, st::particles);
    const int32_t count = particles == 0 ? 0 : recomp::get(rdram, task, st::count);
    auto drawn = [&] { return (int32_t)(recomp::call(rdram, ctx, randomNextMain) << 16); };
    for (int32_t i = 0; i < count; i++) {
        const GameAddr p = particles + sp::size * (uint32_t)i;
        int32_t x = recomp::get(rdram, p, sp::position[0]) + snow_drift;
        if (x >= (int32_t)(snow_cube_mask + 1)) {
            recomp::set(rdram, p, sp::position[2], drawn());
            recomp::set(rdram, p, sp::position[1], drawn());
            x = 0;
        }
        recomp::set(rdram, p, sp::position[0], x);
        recomp::set(
            rdram, p, sp::position[1],
            (int32_t)(((uint32_t)recomp::get(rdram, p, sp::position[1]) - (uint32_t)snow_fall) & snow_cube_mask));
    }
    recomp::call(rdram, ctx, addRenderCallback, snow_queue, vram::renderFrostvaleSnowParticles, task);
}

// Mended: without a block (the heap full) the field has no flakes and draws
// no random numbers for them; the game wrote them at a base never given.
GAME_FUNC_ALTERED(0x80063FC0, initFrostvaleSnowParticles) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t count = recomp::get(rdram, race::player_count) != 0 ? snow_flakes : snow_flakes_no_players;
    recomp::set(rdram, task, st::count, count);
    const SpriteImage s = sprite_image(rdram, ctx, slot_base(rdram, ctx, slot::common_b), snow_sprite);
    recomp::set(rdram, task, st::image, s.image);
    recomp::set(rdram, task, st::palette, s.palette);
    const GameAddr base =
        alloc_object_block(rdram, ctx, slot::snow_particles, sp::size * (uint32_t)count, "initFrostvaleSnowParticles");
    recomp::set(rdram, task, st::particles, base);
    if (base != 0) {
        for (int32_t i = 0; i < count; i++)
            for (uint32_t k = 0; k < 3; k++)
                recomp::set(rdram, base + sp::size * (uint32_t)i, sp::position[k],
                            (int32_t)(recomp::call(rdram, ctx, randomNextMain) << 16));
    }
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateFrostvaleSnowParticles);
}
