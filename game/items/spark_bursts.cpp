// The sparks of a board edge scraping the course. A burst owns two sparks
// for four drawn frames and does not draw itself: each frame it links them
// into the list of its effect type, and one renderer actor, alive for the
// whole race, draws each non-empty list in one batch (one texture load,
// then a matrix and a quad per spark). The renderer's update empties the
// lists first in every frame: it runs at priority 110, before the bursts'
// 50.
#include "game/courses/course_draw.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/random.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/session.hpp"

using namespace drimzel::items;
using drimzel::render::append_dl;
using recomp::GameAddr;
namespace gbi = drimzel::gbi;
namespace courses = drimzel::courses;
using burst = drimzel::items::spark_burst;
using element = drimzel::items::spark_element;
using renderer = drimzel::items::spark_renderer;
using ctask = drimzel::callback_tasks::task;

namespace {

constexpr effect::Lifetime<int16_t> burst_life{burst::counter, burst::lifetime, 1};

// start + (end - start) / 2, the halving truncating toward zero; 32-bit
// arithmetic throughout.
int32_t midpoint(int32_t start, int32_t end) {
    const int32_t span = recomp::sub32(end, start);
    return recomp::add32(start, span / 2);
}

int32_t coordinate(uint8_t* rdram, GameAddr point, uint32_t k) { return recomp::mem_w(rdram, point + 4 * k); }

// The squared move of the edge's midpoint: each 32-bit difference taken to
// 64 bits before it is squared, the sum a 64-bit one.
int64_t squared_move(uint8_t* rdram, GameAddr end, GameAddr start, GameAddr previous_end, GameAddr previous_start) {
    uint64_t sum = 0;
    for (uint32_t k = 0; k < 3; k++) {
        const int32_t m = midpoint(coordinate(rdram, start, k), coordinate(rdram, end, k));
        const int32_t p = midpoint(coordinate(rdram, previous_start, k), coordinate(rdram, previous_end, k));
        const int64_t d = recomp::sub32(m, p);
        sum += (uint64_t)(d * d);
    }
    return (int64_t)sum;
}

uint32_t sequence_for(int64_t moved) {
    if (moved >= spark_fast_move) return spark_fast_sequence;
    if (moved >= spark_medium_move) return spark_medium_sequence;
    return spark_slow_sequence;
}

// The list a burst of this effect type joins: types above the four sprites
// share type 0's.
uint32_t list_of(uint16_t type) { return type < effect_type_count ? type : 0u; }

} // namespace

// The byte of the current course's table at the surface type.
// Mended: the game takes the course id and the table's address as they
// stand, so a course without a table (its word 0, as on a cartridge whose
// course data is missing) read game address 0. Here the course's table
// comes through race::course_table_entry, and a course without one throws
// no effects (type 4).
GAME_FUNC_ALTERED(0x8004DB60, getRaceItemEffectType) {
    auto [surface] = recomp::args<int16_t>(rdram, ctx);
    const GameAddr table = drimzel::race::course_table_entry(rdram, course_effect_type_tables, "getRaceItemEffectType");
    recomp::ret(ctx,
                table == 0 ? (int32_t)no_effect : (int32_t)recomp::mem_bu(rdram, table + (uint32_t)(int32_t)surface));
}

// A burst along the edge from `start` to `end` (this racer update's points)
// when its midpoint moved at least 1.0 unit since the last (`previous_end`,
// `previous_start`); the surface type comes fifth, at sp+16.
GAME_FUNC(0x8004DCA0, spawnRaceItemTrackSparkBurst) {
    auto [end, start, previous_end, previous_start, surface] =
        recomp::args<GameAddr, GameAddr, GameAddr, GameAddr, int16_t>(rdram, ctx);
    const int32_t type = recomp::call(rdram, ctx, getRaceItemEffectType, (int32_t)surface);
    if (type == no_effect) return;
    const int64_t moved = squared_move(rdram, end, start, previous_end, previous_start);
    if (moved < spark_min_move) return;
    const GameAddr node =
        effect::spawn_with_user_id(rdram, ctx, vram::initRaceItemSparkBurst, burst::category, burst::priority, type);
    if (node == 0) return;
    recomp::set(rdram, node, burst::sequence, sequence_for(moved));
    // Each spark at one of sixteen points of the edge: the product in 32
    // bits, the division truncating toward zero.
    for (uint32_t s = 0; s < 2; s++) {
        const int32_t r = recomp::call(rdram, ctx, randomNextMain) & (int32_t)burst::spark_positions;
        for (uint32_t k = 0; k < 3; k++) {
            const int32_t from = coordinate(rdram, start, k);
            const int32_t span = recomp::sub32(coordinate(rdram, end, k), from);
            const int32_t step = recomp::div_s32(recomp::mul32(span, r), (int32_t)burst::spark_positions);
            recomp::set(rdram, node, burst::sparks[3 * s + k], recomp::add32(from, step));
        }
    }
}

HOST_FUNC(initRaceItemSparkBurst) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, burst::counter, 0);
    effect::start_with_update(rdram, ctx, node, updateRaceItemSparkBurst, vram::updateRaceItemSparkBurst);
}

// Ages, then links both sparks at the head of the type's list with this
// frame's quad. The sparks never move.
HOST_FUNC(updateRaceItemSparkBurst) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (effect::age(rdram, ctx, node, burst_life)) {
        effect::report(ctx, true);
        return;
    }
    const auto head = spark_lists[list_of(recomp::get(rdram, node, ctask::user_id))];
    const int32_t frame = recomp::get(rdram, node, burst::counter);
    const uint32_t vertex = recomp::mem_bu(rdram, recomp::get(rdram, node, burst::sequence) + (uint32_t)(frame - 1));
    for (uint32_t s = 0; s < 2; s++) {
        const GameAddr e = burst::elements[s].address(node);
        recomp::set(rdram, e, element::next, recomp::get(rdram, head));
        recomp::set(rdram, head, e);
        recomp::set(rdram, e, element::position, burst::sparks[3 * s].address(node));
        recomp::set(rdram, e, element::quad, spark_vertex_strip + vertex_bytes * vertex);
    }
    effect::report(ctx, false);
}

// ---- The renderer ----

HOST_FUNC(initRaceItemTextureEffects) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t t = 0; t < effect_type_count; t++) {
        const draw::Sprite s =
            draw::slot_sprite(rdram, ctx, slot::effect_sprites, recomp::mem_hu(rdram, effect_type_sprites + 2 * t));
        recomp::set(rdram, node, renderer::images[t], s.image);
        recomp::set(rdram, node, renderer::palettes[t], s.palette);
    }
    effect::start_with_update(rdram, ctx, node, updateRaceItemTextureEffects, vram::updateRaceItemTextureEffects);
}

// Every frame, paused or not: the lists emptied for the bursts to refill.
HOST_FUNC(updateRaceItemTextureEffects) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t t = 0; t < effect_type_count; t++) recomp::set(rdram, spark_lists[t], 0u);
    effect::queue_draw(rdram, ctx, node, spark_queue, vram::renderRaceItemTextureEffects);
    effect::report(ctx, false);
}

// The framing lists always; each non-empty list's texture even when the
// viewport sees none of its sparks; then the sparks it sees, latest first.
HOST_FUNC(renderRaceItemTextureEffects) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (courses::first_viewport_pass(rdram)) {
        for (uint32_t t = 0; t < effect_type_count; t++)
            for (GameAddr e = recomp::get(rdram, spark_lists[t]); e != 0; e = recomp::get(rdram, e, element::next))
                recomp::set(rdram, e, element::rebuild, 1);
    }
    append_dl(rdram, gbi::call_display_list(projectile_render_list));
    for (uint32_t t = 0; t < effect_type_count; t++) {
        const GameAddr first = recomp::get(rdram, spark_lists[t]);
        // A texture taken from an empty slot (image 0) draws nothing.
        if (first == 0 || recomp::get(rdram, node, renderer::images[t]) == 0) continue;
        courses::append_ci4_sprite_load(rdram, recomp::get(rdram, node, renderer::images[t]),
                                        recomp::get(rdram, node, renderer::palettes[t]), spark_sprite_edge,
                                        spark_sprite_edge);
        for (GameAddr e = first; e != 0; e = recomp::get(rdram, e, element::next)) {
            const GameAddr position = recomp::get(rdram, e, element::position);
            if (!draw::near_camera(rdram, ctx, position)) continue;
            if (draw::take_rebuild(rdram, e, element::rebuild))
                draw::build_sprite_matrix(rdram, ctx, e, position, element::matrix);
            const uint32_t matrix = recomp::get(rdram, e, element::matrix);
            if (matrix == 0) continue;
            draw::append_quad_geometry(rdram, matrix, recomp::get(rdram, e, element::quad));
        }
    }
    append_dl(rdram, gbi::call_display_list(projectile_closing_list));
}
