// Racer drawing: the board drawer shared with the menus and endings, and the
// racers' render callbacks. Part matrices and the shadow are built in the
// first viewport's pass of a display-list build; later viewports reuse them.
#include "game/racers/racer_draw.hpp"

#include <algorithm>

#include "drimzel/display_list.hpp"
#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/racers/race_player.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::draw;
using namespace drimzel::gbi;
using drimzel::render::append_dl;
using recomp::GameAddr;
using rp = race_player;
namespace courses = drimzel::courses;
namespace vds = drimzel::render::viewport_draw_state;

namespace {

// Segment 2 at the board models, the matrix, the board's 64 x 64 texture and
// its palette, then the board list of `models`.
// Mended: the game reads the blocks of empty slots 12 and 13 (handle -1) from
// game address 0, so an unloaded board texture table was read at address 0;
// here nothing is drawn then (each empty slot reported once).
void draw_board(uint8_t* rdram, recomp_context* ctx, uint32_t models, const char* where) {
    auto [mtx, board_model, board_image] = recomp::args<uint32_t, int16_t, int16_t>(rdram, ctx);
    const GameAddr table = courses::slot_base(rdram, ctx, board_texture_slot);
    if (table == 0 || !courses::append_segment2_prologue(rdram, ctx, board_model_slot)) return;
    courses::append_load_modelview(rdram, mtx);
    recomp::StackFrame frame(rdram, ctx, 8);
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, table, (uint16_t)board_image, frame.addr(0), frame.addr(4));
    courses::append_ci4_sprite_load(rdram, recomp::mem_wu(rdram, frame.addr(0)), recomp::mem_wu(rdram, frame.addr(4)),
                                    board_texture_size, board_texture_size);
    // Mended: the board index (a menu choice, a ghost's saved byte, a demo's
    // cartridge byte) is checked against the board tables' entries; the
    // game called whatever word lay past them as a display list.
    const uint32_t board =
        drimzel::race::checked_index((uint32_t)(int32_t)board_model, board_count, "board model", where);
    append_dl(rdram, call_display_list(recomp::mem_wu(rdram, models + 4u * board)));
}

// The first viewport's pass packs a matrix for each part below the count;
// any failure clears the valid bit for the whole frame. True when the part
// matrices may be drawn.
// Mended: the game packs motionPartCount matrices as it stands, so a count
// above 14 wrote entries past partMatrices; here it counts as 14.
bool part_matrices_ready(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    if (courses::first_viewport_pass(rdram)) {
        uint32_t flags = recomp::get(rdram, racer, rp::state_flags) | state_flag::part_matrices_built;
        const int32_t n = std::min<int32_t>(recomp::get(rdram, racer, rp::motion_part_count), (int32_t)rp::part_count);
        for (int32_t i = 0; i < n; i++) {
            const GameAddr m = (GameAddr)recomp::call(rdram, ctx, allocFixedTransformMatrix,
                                                      rp::part_transforms[(uint32_t)i].address(racer));
            recomp::set(rdram, racer, rp::part_matrices[(uint32_t)i], m);
            if (m == 0) flags &= ~state_flag::part_matrices_built;
        }
        recomp::set(rdram, racer, rp::state_flags, flags);
    }
    return (recomp::get(rdram, racer, rp::state_flags) & state_flag::part_matrices_built) != 0;
}

void draw_board_of(uint8_t* rdram, recomp_context* ctx, GameAddr racer, recomp_func_t board) {
    recomp::call(rdram, ctx, board, recomp::get(rdram, racer, rp::part_matrices[0]),
                 (int32_t)recomp::get(rdram, racer, rp::board_index),
                 (int32_t)recomp::get(rdram, racer, rp::board_texture_index));
}

// Segments 2 and 3 at the racer's body model and textures, then parts 1..13
// (every one, whatever the part count; part 0 is the board).
void draw_body(uint8_t* rdram, recomp_context* ctx, GameAddr racer, uint32_t lists) {
    const int32_t index = recomp::get(rdram, racer, rp::racer_index);
    if (!courses::append_model_prologue(rdram, ctx, body_model_slot + index, body_texture_slot + index)) return;
    const uint32_t character = recomp::get(rdram, racer, rp::character_index);
    for (uint32_t k = 1; k < rp::part_count; k++) {
        courses::append_load_modelview(rdram, recomp::get(rdram, racer, rp::part_matrices[k]));
        append_dl(rdram, call_display_list(recomp::mem_wu(rdram, body_part_list(lists, k, character))));
    }
}

// A weakened racer is drawn as its board alone.
bool board_only(uint8_t* rdram, GameAddr racer) {
    return (recomp::get(rdram, racer, rp::state_flags) & state_flag::weakened) != 0;
}

} // namespace

HOST_FUNC(drawSnowboardModel) { draw_board(rdram, ctx, board_models, "drawSnowboardModel"); }

HOST_FUNC(drawGhostSnowboardModel) { draw_board(rdram, ctx, ghost_board_models, "drawGhostSnowboardModel"); }

GAME_FUNC_ALTERED(0x8007C5E8, drawRacePlayerModel) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (!part_matrices_ready(rdram, ctx, racer)) return;
    draw_board_of(rdram, ctx, racer, drawSnowboardModel);
    if (!body_shown(recomp::get(rdram, racer, rp::protection_frames), recomp::get(rdram, vds::build_counter))) return;
    if (board_only(rdram, racer)) return;
    draw_body(rdram, ctx, racer, body_part_lists);
}

GAME_FUNC_ALTERED(0x8007CBC0, drawRaceGhostPlayerModel) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (!part_matrices_ready(rdram, ctx, racer)) return;
    append_dl(rdram, set_prim_color(ghost_alpha(recomp::get(rdram, vds::build_counter))));
    draw_board_of(rdram, ctx, racer, drawGhostSnowboardModel);
    if (board_only(rdram, racer)) return;
    draw_body(rdram, ctx, racer, ghost_body_part_lists);
}

GAME_FUNC(0x8007BE80, drawRacePlayerGroundShadow) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const auto corner = [&](uint32_t i, uint32_t k) {
        return recomp::get(rdram, racer, rp::corner_ground_points[3 * i + k]);
    };
    if (courses::first_viewport_pass(rdram)) {
        recomp::set(rdram, racer, rp::state_flags,
                    recomp::get(rdram, racer, rp::state_flags) & ~state_flag::shadow_built);
        const GameAddr v = (GameAddr)recomp::call(rdram, ctx, allocMenuRenderScratch, shadow_vertex_bytes);
        recomp::set(rdram, racer, rp::shadow_vertices, v);
        if (v == 0) return;
        for (uint32_t i = 0; i < 4; i++) {
            const GameAddr vi = v + vertex_size * i;
            for (uint32_t k = 0; k < 3; k++)
                recomp::store_h(rdram, vi + 2 * k, (uint16_t)((corner(i, k) - corner(0, k)) >> 14));
            recomp::store_h(rdram, vi + 6, 0);
            recomp::store_b(rdram, vi + 12, 0);
            recomp::store_b(rdram, vi + 13, 0);
            recomp::store_b(rdram, vi + 14, 0);
            recomp::store_b(rdram, vi + 15, shadow_alpha);
        }
        const GameAddr m = (GameAddr)recomp::call(rdram, ctx, allocMenuRenderScratch, shadow_matrix_bytes);
        recomp::set(rdram, racer, rp::shadow_matrix, m);
        if (m == 0) return;
        for (uint32_t off = 0; off < matrix_size; off += 4)
            recomp::store_w(rdram, m + off, recomp::mem_wu(rdram, shadow_matrix_template + off));
        recomp::StackFrame frame(rdram, ctx, 12);
        recomp::store_w(rdram, frame.addr(0), (uint32_t)corner(0, 0));
        recomp::store_w(rdram, frame.addr(4), (uint32_t)(corner(0, 1) + shadow_lift));
        recomp::store_w(rdram, frame.addr(8), (uint32_t)corner(0, 2));
        recomp::call(rdram, ctx, setPackedMatrixTranslation, m, frame.addr(0));
        recomp::set(rdram, racer, rp::state_flags,
                    recomp::get(rdram, racer, rp::state_flags) | state_flag::shadow_built);
    }
    if (recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, rp::corner_ground_points.address(racer)) == 0)
        return;
    if ((recomp::get(rdram, racer, rp::state_flags) & state_flag::shadow_built) == 0) return;
    append_dl(rdram, call_display_list(shadow_material));
    courses::append_load_modelview(rdram, recomp::get(rdram, racer, rp::shadow_matrix));
    append_dl(rdram, vertex(recomp::get(rdram, racer, rp::shadow_vertices), 4, 0));
    append_dl(rdram, two_triangles({1, 3, 2}, {1, 2, 0}));
    append_dl(rdram, two_triangles({2, 3, 1}, {2, 1, 0}));
}
