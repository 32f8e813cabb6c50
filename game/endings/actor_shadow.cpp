// The ending's actor shadow: a 16 x 16 textured quad placed at a part of a
// scene model by the record at 0x8010B1C0, which Brasko's and Korvel's
// scripts point at their own model.
#include "drimzel/display_list.hpp"
#include "game/courses/course_draw.hpp"
#include "game/endings/characters.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/scene_models.hpp"

using namespace drimzel::endings;
using namespace drimzel::gbi;
using drimzel::render::append_dl;
using sr = drimzel::endings::actor_shadow;
namespace fixed = drimzel::fixed;
namespace sm = drimzel::scene_model;

// Mended: the game does not test the matrix allocation, so with the frame
// scratch full its matrix command loaded address 0; here the shadow is left
// out of that frame. Likewise a model without a block (its heap allocation
// failed, and it is not drawn either) gets no shadow, where the game read
// the part's transform near address 0, and with the effect sheet's slot
// empty (reported once) there is no shadow sprite to draw, where the game
// read the sheet's table at address 0.
GAME_FUNC_ALTERED(0x80037070, drawEndingActorShadow) {
    GameAddr record = actor::node_arg(rdram, ctx);
    GameAddr m = (GameAddr)recomp::call(rdram, ctx, getMainMenuSceneModel, recomp::get(rdram, record, sr::scene_model));
    if (m == 0) return;
    GameAddr part = sm::model::transforms[recomp::get(rdram, record, sr::part_index)].address(m);

    recomp::StackFrame frame(rdram, ctx, 24 + fixed::transform::size + 8);
    const GameAddr offset = frame.addr(0), rotated = frame.addr(12), placed = frame.addr(24);
    const GameAddr image = frame.addr(24 + fixed::transform::size), palette = image + 4;
    for (uint32_t k = 0; k < 3; k++)
        recomp::store_w(rdram, offset + 4 * k, (uint32_t)recomp::get(rdram, record, sr::offset[k]));
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, fixed::transform::m.address(part), offset, rotated);

    // The fixed shadow transform, moved by the rotated offset in x and y; the
    // depth is the part's own.
    for (uint32_t i = 0; i < fixed::transform::size; i += 4)
        recomp::store_w(rdram, placed + i, recomp::mem_wu(rdram, shadow_transform + i));
    for (uint32_t k = 0; k < 3; k++) {
        uint32_t t = (uint32_t)recomp::get(rdram, part, fixed::transform::t[k]);
        if (k < 2) t += recomp::mem_wu(rdram, rotated + 4 * k);
        recomp::set(rdram, placed, fixed::transform::t[k], (int32_t)t);
    }
    const GameAddr mtx = (GameAddr)recomp::call(rdram, ctx, allocFixedTransformMatrix, placed);
    if (mtx == 0) return;

    GameAddr sheet = actor::slot_base(rdram, ctx, effect_sheet_slot);
    if (sheet == 0) return;
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, sheet, shadow_sprite, image, palette);

    append_dl(rdram, call_display_list(shadow_setup_list));
    drimzel::sprites::append_palette_load(rdram, recomp::mem_wu(rdram, palette), false);
    append_dl(rdram, matrix(G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH, mtx));
    drimzel::courses::append_ci4_image_load(rdram, recomp::mem_wu(rdram, image), shadow_texels, shadow_texels,
                                            drimzel::courses::clamp_both);
    append_dl(rdram, vertex(shadow_quad, 4, 0));
    append_dl(rdram, two_triangles({3, 2, 1}, {3, 1, 0}));
}

GAME_FUNC(0x800373AC, addEndingActorShadowRenderCallback) {
    auto [record] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, addRenderCallback, shadow_queue, vram::drawEndingActorShadow, record);
}
