// What every effect actor shares: spawning, the init's direct update, the
// per-viewport draw steps and the two display lists effects append.
#include "game/items/effects.hpp"

#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/packed_matrix.hpp"

using drimzel::render::append_dl;
using recomp::GameAddr;
namespace gbi = drimzel::gbi;
namespace courses = drimzel::courses;
namespace fixed = drimzel::fixed;

namespace drimzel::items {

namespace effect {

// Gives the node's address, or 0, on which the spawners here leave the effect out.
uint32_t spawn(uint8_t* rdram, recomp_context* ctx, uint32_t init, int32_t category, int32_t priority) {
    return (uint32_t)recomp::call(rdram, ctx, createCallbackTaskPreservingArgs, init, category, priority);
}

// The init finds user_id in the task record. Callers fill in further node fields after this
// returns and the init reads them, as the break particle does with its number, so the init must
// not run inside this call.
uint32_t spawn_with_user_id(uint8_t* rdram, recomp_context* ctx, uint32_t init, int32_t category, int32_t priority,
                            int32_t user_id) {
    return (uint32_t)recomp::call(rdram, ctx, createCallbackTaskWithUserIdPreservingArgs, init, category, priority,
                                  user_id);
}

bool start_with_update(uint8_t* rdram, recomp_context* ctx, uint32_t node, recomp_func_t update,
                       uint32_t update_state) {
    // A nonzero result means the update has already removed the node, so its callback must not be
    // set any more.
    if (recomp::call(rdram, ctx, update, node) != 0) return false;
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, update_state);
    return true;
}

} // namespace effect

namespace draw {

// Flagging in the first pass alone lets one matrix serve every viewport of the frame.
void mark_rebuild(uint8_t* rdram, uint32_t node, recomp::Field<uint8_t> rebuild) {
    if (courses::first_viewport_pass(rdram)) recomp::set(rdram, node, rebuild, 1);
}

bool take_rebuild(uint8_t* rdram, uint32_t node, recomp::Field<uint8_t> rebuild) {
    if (recomp::get(rdram, node, rebuild) != 1) return false;
    recomp::set(rdram, node, rebuild, 0);
    return true;
}

bool near_camera(uint8_t* rdram, recomp_context* ctx, uint32_t position) {
    return recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, position) != 0;
}

// A failed allocation is stored too: the 0 replaces last frame's matrix, and the render functions
// draw nothing on it.
uint32_t build_model_matrix(uint8_t* rdram, recomp_context* ctx, uint32_t node, uint32_t transform,
                            recomp::Field<uint32_t> matrix) {
    const uint32_t m = (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, transform);
    recomp::set(rdram, node, matrix, m);
    return m;
}

// The steps build on each other: template, then diagonal, then scale, then translation. The scale
// therefore also acts on a replaced diagonal but never on the position.
uint32_t build_sprite_matrix(uint8_t* rdram, recomp_context* ctx, uint32_t node, uint32_t position,
                             recomp::Field<uint32_t> matrix, std::optional<int16_t> diagonal,
                             std::optional<int16_t> scale) {
    using tr = fixed::transform;
    recomp::StackFrame local(rdram, ctx, tr::size);
    const GameAddr t = local.addr();
    for (uint32_t off = 0; off < tr::size; off += 4)
        recomp::store_w(rdram, t + off, recomp::mem_wu(rdram, sprite_transform_template + off));
    const GameAddr rotation = tr::m.address(t);
    if (diagonal) {
        for (int d = 0; d < 3; d++) recomp::set(rdram, rotation, fixed::matrix3::element(d, d), *diagonal);
    }
    if (scale) {
        for (uint32_t k = 0; k < 9; k++) {
            const auto e = fixed::matrix3::elements[k];
            // The product is taken at int width and narrowed only after q12: an entry of 4096 with
            // a scale of 2048 gives 8388608, which comes back as 2048.
            recomp::set(rdram, rotation, e, (int16_t)fixed::q12(recomp::get(rdram, rotation, e) * *scale));
        }
    }
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, t, tr::t[k], recomp::mem_w(rdram, position + 4 * k));
    return build_model_matrix(rdram, ctx, node, t, matrix);
}

// Marking comes before the distance test. A sprite far from the first viewport's camera but near
// the second's still has its flag set, so the second pass builds the matrix. The result is 0 both
// for a culled sprite and for a matrix that could not be built.
uint32_t place_sprite(uint8_t* rdram, recomp_context* ctx, uint32_t node, const SpritePlacement& p,
                      std::optional<int16_t> diagonal) {
    mark_rebuild(rdram, node, p.rebuild);
    if (p.culled && !near_camera(rdram, ctx, p.position.address(node))) return 0;
    if (take_rebuild(rdram, node, p.rebuild))
        build_sprite_matrix(rdram, ctx, node, p.position.address(node), p.matrix, diagonal, p.scale);
    return recomp::get(rdram, node, p.matrix);
}

// Mended: the game reads the table at an empty slot's base 0; here an empty
// slot gives the sprite of image 0, which no quad draws.
Sprite slot_sprite(uint8_t* rdram, recomp_context* ctx, int32_t slot, uint32_t index) {
    const GameAddr table = assets::slot_base(rdram, ctx, slot);
    if (table == 0) return {};
    // The lookup hands back its pair through two words here, the image at 0 and the palette at 4.
    recomp::StackFrame out(rdram, ctx, 8);
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, table, index, out.addr(0), out.addr(4));
    return {recomp::mem_wu(rdram, out.addr(0)), recomp::mem_wu(rdram, out.addr(4))};
}

namespace {
// The low byte stays clear for the alpha: 0x80 gives 0xFFFFFF80.
constexpr uint32_t white = 0xFFFFFF00u;
constexpr uint32_t quad_vertex_count = 4;
// Both triangles share the edge between vertices 3 and 1.
constexpr gbi::Command quad_triangles = gbi::two_triangles({3, 2, 1}, {3, 1, 0});
} // namespace

void append_quad_geometry(uint8_t* rdram, uint32_t matrix, uint32_t vertices) {
    // The matrix must precede the vertices, which are transformed as they are loaded.
    courses::append_camera_facing(rdram, matrix);
    append_dl(rdram, gbi::vertex(vertices, quad_vertex_count, 0));
    append_dl(rdram, quad_triangles);
}

void append_quad(uint8_t* rdram, const Quad& q) {
    // Leaving before the first append keeps an empty sprite from changing any drawing state.
    if (q.sprite.image == 0) return;
    if (q.render_list != 0) {
        append_dl(rdram, gbi::call_display_list(q.render_list));
    } else {
        append_dl(rdram, texture_on);
        append_dl(rdram, flash_combine);
        append_dl(rdram, flash_other_mode);
    }
    // This tests whether an alpha was given, not its value: 0 still sets the colour, while none
    // keeps the colour already in effect.
    if (q.alpha) append_dl(rdram, gbi::set_prim_color(white | *q.alpha));
    courses::append_ci4_sprite_load(rdram, q.sprite.image, q.sprite.palette, q.edge, q.edge);
    append_quad_geometry(rdram, q.matrix, q.vertices);
    // The second quad reuses the texture and colour set above.
    if (q.second_matrix != 0) append_quad_geometry(rdram, q.second_matrix, q.vertices);
    if (q.closing_list != 0) append_dl(rdram, gbi::call_display_list(q.closing_list));
}

void append_model(uint8_t* rdram, recomp_context* ctx, const Model& m) {
    if (!courses::append_model_prologue(rdram, ctx, slot::models_segment2, slot::models_segment3)) return;
    courses::append_load_modelview(rdram, m.matrix);
    if (m.alpha) append_dl(rdram, gbi::set_prim_color(white | *m.alpha));
    append_dl(rdram, gbi::call_display_list(m.list));
    // The second part keeps the colour but replaces the first matrix, so its own must already
    // include the body's motion, as the fan's blades do.
    if (m.second_matrix != 0) {
        courses::append_load_modelview(rdram, m.second_matrix);
        append_dl(rdram, gbi::call_display_list(m.second_list));
    }
}

} // namespace draw

} // namespace drimzel::items
