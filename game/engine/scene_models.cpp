// Animated scene models: the model blocks of the front end and the endings,
// their animation stepping and looping, the part transforms and the render
// callbacks that emit the part display lists into one viewport.
#include "game/engine/scene_models.hpp"

#include <cstdio>

#include "drimzel/log.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/racers/racer_draw.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::scene_model;
namespace fixed = drimzel::fixed;
using recomp::GameAddr;

namespace {

// The fixed parent of each part.
constexpr uint8_t part_parents[part_count] = {part::no_parent, part::no_parent, 1, 2, 1, 4, 1, 6, 6, 8, 6, 10, 3, 5};

using drimzel::assets::slot_base;

// The block of model n, or 0 while the model has none (its block could not
// be allocated); the routines taking a model number then do nothing.
GameAddr model_block(uint8_t* rdram, recomp_context* ctx, uint32_t n) {
    return (GameAddr)recomp::call(rdram, ctx, getMainMenuSceneModel, n);
}

void load_range(uint8_t* rdram, recomp_context* ctx, recomp_func_t loader, uint32_t table, uint32_t c, int32_t slot) {
    GameAddr e = table + 8u * c;
    recomp::call(rdram, ctx, loader, recomp::mem_wu(rdram, e), recomp::mem_wu(rdram, e + 4), slot);
}

int32_t element(uint8_t* rdram, GameAddr m, int r, int c) {
    return recomp::get(rdram, m, fixed::matrix3::element(r, c));
}

// The draw state test and the commands common to both draw callbacks.
bool drawn_here(uint8_t* rdram, GameAddr m) {
    return recomp::get(rdram, drimzel::render::viewport_draw_state::viewport_index) ==
           recomp::get(rdram, m, model::viewport);
}

// Mended: the game sets segments 2 and 3 to the model's two asset blocks
// unchecked, so with either slot empty its part lists drew from segment base
// 0. Here such a model (its slots reported once) is not drawn.
void draw_parts(uint8_t* rdram, recomp_context* ctx, GameAddr m) {
    using drimzel::render::append_dl;
    using namespace drimzel::gbi;
    uint32_t n = recomp::get(rdram, m, model::number);
    uint32_t c = recomp::get(rdram, m, model::character);
    const GameAddr raw = slot_base(rdram, ctx, raw_asset_slot(n));
    const GameAddr packed = slot_base(rdram, ctx, packed_asset_slot(n));
    if (raw == 0 || packed == 0) return;
    append_dl(rdram, pipe_sync());
    append_dl(rdram, set_segment(2, raw));
    append_dl(rdram, set_segment(3, packed));
    for (uint32_t k = 1; k < part_count; k++) {
        GameAddr mtx = (GameAddr)recomp::call(rdram, ctx, allocFixedTransformMatrix, model::transforms[k].address(m));
        if (mtx == 0) continue;
        append_dl(rdram, matrix(G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH, mtx));
        append_dl(rdram,
                  call_display_list(recomp::mem_wu(rdram, part_display_lists + 4u * (c * (part_count - 1) + k - 1))));
    }
}

void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t n, uint16_t viewport, uint32_t draw, bool board,
                int32_t board_model, int32_t board_image) {
    GameAddr m = model_block(rdram, ctx, n);
    if (m == 0) return;
    recomp::call(rdram, ctx, updateMainMenuSceneModelTransforms, m);
    recomp::set(rdram, m, model::viewport, viewport);
    if (board) {
        recomp::set(rdram, m, model::board_model, (int16_t)board_model);
        recomp::set(rdram, m, model::board_image, (int16_t)board_image);
    }
    recomp::call(rdram, ctx, addRenderCallback, render_queue, draw, m);
}

// The animation bank's slot is empty (reported once as it is used).
bool animation_bank_missing(uint8_t* rdram, recomp_context* ctx) {
    return slot_base(rdram, ctx, animation_bank_slot) == 0;
}

} // namespace

HOST_FUNC(loadMainMenuSceneModelAnimationBank) {
    recomp::call(rdram, ctx, loadCompressedRomAsset, menu_bank_start, menu_bank_end, animation_bank_slot);
}

HOST_FUNC(loadMainMenuSceneModelAssets) {
    recomp::call(rdram, ctx, loadCompressedRomAsset, credits_bank_start, credits_bank_end, animation_bank_slot);
}

// The game does not test the block's handle; without one the model is left
// out (its slot stays empty) and reported. Mended: a character past the
// per-character tables is refused (race::checked_character), where the game
// read the ROM ranges, rest offsets and part lists past the tables.
HOST_FUNC(initMainMenuSceneModel) {
    auto [n, character] = recomp::args<uint32_t, uint32_t>(rdram, ctx);
    const uint32_t c = drimzel::race::checked_character(character, "initMainMenuSceneModel");
    load_range(rdram, ctx, loadRawRomAsset, raw_asset_ranges, c, raw_asset_slot(n));
    load_range(rdram, ctx, loadCompressedRomAsset, packed_asset_ranges, c, packed_asset_slot(n));
    int32_t h = recomp::call(rdram, ctx, allocRelocatableHeapBlock, model::size);
    recomp::store_h(rdram, drimzel::assets::slot_address(model_slot(n)), (uint16_t)h);
    if (h < 0) {
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] initMainMenuSceneModel: no heap space for scene model %u; it is not shown", n);
        return;
    }
    GameAddr m = (GameAddr)recomp::call(rdram, ctx, getRelocatableHeapBlockBase, h);
    recomp::set(rdram, m, model::number, (uint16_t)n);
    recomp::set(rdram, m, model::character, (uint16_t)c);
    recomp::call(rdram, ctx, initMainMenuSceneModelParts, m);
}

HOST_FUNC(initMainMenuSceneModelParts) {
    auto [m] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t k = 0; k < part_count; k++)
        recomp::set(rdram, model::parts[k].address(m), part::parent, part_parents[k]);
    uint32_t c = recomp::get(rdram, m, model::character);
    GameAddr rest = recomp::mem_wu(rdram, rest_offsets + 4u * c);
    for (uint32_t k = 0; k < part_count; k++) {
        GameAddr p = model::parts[k].address(m);
        for (uint32_t j = 0; j < 3; j++) {
            recomp::set(rdram, p, part::rotation[j], 0);
            int32_t v = recomp::mem_h(rdram, rest + 2u * (3 * k + j));
            recomp::set(rdram, p, part::offset[j], (int32_t)((uint32_t)v << 16));
        }
    }
}

HOST_FUNC(getMainMenuSceneModel) {
    auto [n] = recomp::args<uint32_t>(rdram, ctx);
    recomp::ret(ctx, slot_base(rdram, ctx, model_slot(n)));
}

HOST_FUNC(setMainMenuSceneModelAnimation) {
    auto [n, a] = recomp::args<uint32_t, uint32_t>(rdram, ctx);
    GameAddr m = model_block(rdram, ctx, n);
    if (m == 0) return;
    // Mended: without the animation bank (its slot empty, reported once) the
    // model keeps the animation it has; the game read the bank at address 0.
    GameAddr bank = slot_base(rdram, ctx, animation_bank_slot);
    if (bank == 0) return;
    GameAddr anim = bank + 2u * recomp::mem_wu(rdram, bank + 4u * a);
    int16_t count = recomp::mem_h(rdram, anim);
    recomp::set(rdram, m, model::first_frame, anim + 2);
    recomp::set(rdram, m, model::cursor, anim + 2);
    recomp::set(rdram, m, model::remaining, (int16_t)(count + 1));
    recomp::set(rdram, m, model::frame_count, (int16_t)count);
}

// Mended: without the animation bank (its slot empty, reported once) no
// frame is applied and the model keeps its pose; the game read the frame
// at the model's cursor, which no animation had set (a block the heap gave
// holds what it held before), and a step reports the animation done, so
// that what waits for its end goes on.
HOST_FUNC(applyMainMenuSceneModelAnimationFrame) {
    auto [m] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr f = recomp::get(rdram, m, model::cursor);
    if (animation_bank_missing(rdram, ctx)) {
        recomp::ret(ctx, f);
        return;
    }
    for (uint32_t k = 0; k < part_count; k++) {
        GameAddr p = model::parts[k].address(m);
        for (uint32_t j = 0; j < 3; j++) {
            int32_t off = recomp::mem_h(rdram, f + 6 * k + 2 * j);
            recomp::set(rdram, p, part::offset[j], (int32_t)(off * frame_offset_scale));
        }
    }
    for (uint32_t k = 0; k < part_count; k++) {
        GameAddr p = model::parts[k].address(m);
        for (uint32_t j = 0; j < 3; j++) {
            recomp::set(rdram, p, part::rotation[j], recomp::mem_h(rdram, f + frame_rotations + 6 * k + 2 * j));
        }
    }
    recomp::set(rdram, m, model::cursor, f + frame_size);
    recomp::ret(ctx, f + frame_size);
}

HOST_FUNC(stepMainMenuSceneModelAnimation) {
    auto [n] = recomp::args<uint32_t>(rdram, ctx);
    GameAddr m = model_block(rdram, ctx, n);
    if (m == 0) {
        recomp::ret(ctx, 1);
        return;
    }
    int16_t remaining = recomp::get(rdram, m, model::remaining);
    if (remaining == 1 || animation_bank_missing(rdram, ctx)) {
        recomp::ret(ctx, 1);
        return;
    }
    remaining = (int16_t)(remaining - 1);
    recomp::set(rdram, m, model::remaining, (int16_t)remaining);
    recomp::call(rdram, ctx, applyMainMenuSceneModelAnimationFrame, m);
    recomp::ret(ctx, remaining == 1 ? 1 : 0);
}

HOST_FUNC(loopMainMenuSceneModelAnimation) {
    auto [n] = recomp::args<uint32_t>(rdram, ctx);
    GameAddr m = model_block(rdram, ctx, n);
    if (m == 0) return;
    int16_t remaining = (int16_t)(recomp::get(rdram, m, model::remaining) - 1);
    if (remaining <= 0) {
        remaining = recomp::get(rdram, m, model::frame_count);
        recomp::set(rdram, m, model::cursor, recomp::get(rdram, m, model::first_frame));
    }
    recomp::set(rdram, m, model::remaining, (int16_t)remaining);
    recomp::call(rdram, ctx, applyMainMenuSceneModelAnimationFrame, m);
}

HOST_FUNC(setMainMenuSceneModelPosition) {
    auto [n, x, y, z] = recomp::args<uint32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    GameAddr m = model_block(rdram, ctx, n);
    if (m == 0) return;
    recomp::set(rdram, m, model::position[0], (int32_t)x);
    recomp::set(rdram, m, model::position[1], (int32_t)y);
    recomp::set(rdram, m, model::position[2], (int32_t)z);
}

HOST_FUNC(setMainMenuSceneModelRotation) {
    auto [n, x, y, z] = recomp::args<uint32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    GameAddr m = model_block(rdram, ctx, n);
    if (m == 0) return;
    recomp::set(rdram, m, model::rotation[0], (int16_t)x);
    recomp::set(rdram, m, model::rotation[1], (int16_t)y);
    recomp::set(rdram, m, model::rotation[2], (int16_t)z);
}

HOST_FUNC(updateMainMenuSceneModelTransforms) {
    auto [m] = recomp::args<GameAddr>(rdram, ctx);
    recomp::StackFrame frame(rdram, ctx, 48);
    GameAddr r = frame.addr(0), local = frame.addr(24);
    recomp::call(rdram, ctx, makeFixedRotationZXY, r, (int32_t)recomp::get(rdram, m, model::rotation[0]),
                 (int32_t)recomp::get(rdram, m, model::rotation[1]),
                 (int32_t)recomp::get(rdram, m, model::rotation[2]));
    int32_t t[3];
    for (int j = 0; j < 3; j++) t[j] = recomp::get(rdram, m, model::position[j]);

    for (uint32_t k = 0; k < part_count; k++) {
        GameAddr p = model::parts[k].address(m);
        GameAddr out = model::transforms[k].address(m);
        recomp::call(rdram, ctx, makeFixedRotationXYZ, local, (int32_t)recomp::get(rdram, p, part::rotation[0]),
                     (int32_t)recomp::get(rdram, p, part::rotation[1]),
                     (int32_t)recomp::get(rdram, p, part::rotation[2]));
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                int32_t sum = 0;
                for (int q = 0; q < 3; q++)
                    sum = recomp::add32(sum, recomp::mul32(element(rdram, local, i, q), element(rdram, r, q, j)));
                recomp::set(rdram, fixed::transform::m.address(out), fixed::matrix3::element(i, j),
                            (int16_t)fixed::q12(sum));
            }
        }
        for (int j = 0; j < 3; j++) {
            int64_t sum = 0;
            for (int q = 0; q < 3; q++) {
                sum += (int64_t)recomp::get(rdram, p, part::offset[q]) * element(rdram, r, q, j);
            }
            uint32_t v = (uint32_t)t[j] + (uint32_t)fixed::q12_64(sum);
            recomp::set(rdram, out, fixed::transform::t[j], (int32_t)v);
        }
    }
}

HOST_FUNC(drawMainMenuSceneModel) {
    auto [m] = recomp::args<GameAddr>(rdram, ctx);
    if (!drawn_here(rdram, m)) return;
    draw_parts(rdram, ctx, m);
}

HOST_FUNC(drawTexturedMainMenuSceneModel) {
    auto [m] = recomp::args<GameAddr>(rdram, ctx);
    if (!drawn_here(rdram, m)) return;
    GameAddr mtx = (GameAddr)recomp::call(rdram, ctx, allocFixedTransformMatrix, model::transforms[0].address(m));
    if (mtx != 0) {
        recomp::call(rdram, ctx, drawSnowboardModel, mtx, (int32_t)recomp::get(rdram, m, model::board_model),
                     (int32_t)recomp::get(rdram, m, model::board_image));
    }
    draw_parts(rdram, ctx, m);
}

HOST_FUNC(addMainMenuSceneModelDrawCallback) {
    auto [n] = recomp::args<uint32_t>(rdram, ctx);
    queue_draw(rdram, ctx, n, 0, draw_address, false, 0, 0);
}

HOST_FUNC(addMainMenuSceneModelDrawCallbackForViewport0) {
    auto [n] = recomp::args<uint32_t>(rdram, ctx);
    queue_draw(rdram, ctx, n, 0, draw_address, false, 0, 0);
}

HOST_FUNC(addMainMenuSceneModelDrawCallbackForViewport) {
    auto [n, viewport] = recomp::args<uint32_t, uint16_t>(rdram, ctx);
    queue_draw(rdram, ctx, n, viewport, draw_address, false, 0, 0);
}

HOST_FUNC(addMainMenuSceneModelTexturedDrawCallback) {
    auto [n, board_model, board_image] = recomp::args<uint32_t, int32_t, int32_t>(rdram, ctx);
    queue_draw(rdram, ctx, n, 0, draw_textured_address, true, board_model, board_image);
}

HOST_FUNC(addMainMenuSceneModelTexturedDrawCallbackWithUnusedArg) {
    auto [n, board_model, board_image, unused] = recomp::args<uint32_t, int32_t, int32_t, uint32_t>(rdram, ctx);
    (void)unused;
    queue_draw(rdram, ctx, n, 0, draw_textured_address, true, board_model, board_image);
}

HOST_FUNC(initMainMenuSceneModelRenderer) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(initMainMenuSceneModelRenderer_pad) {
    (void)rdram;
    (void)ctx;
}
