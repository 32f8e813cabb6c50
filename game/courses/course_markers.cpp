// The coin and texture markers. Neither looks at the pause.
#include "game/courses/course_markers.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_draw.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::courses;
using recomp::GameAddr;
namespace racers = drimzel::racers;
namespace slot = drimzel::race::slot;
using rp = drimzel::racers::race_player;
using cm = drimzel::courses::course_coin_marker;
using cmt = drimzel::courses::coin_marker_task;
using se = drimzel::courses::course_sprite_list_entry;
using tmt = drimzel::courses::texture_marker_task;

namespace {

constexpr int32_t sound_volume = 127;
constexpr int32_t sound_argument = 50;

// 0 for a course without a list (race::course_table_entry): no markers.
GameAddr course_list(uint8_t* rdram, uint32_t table) {
    return drimzel::race::course_table_entry(rdram, table, "the course's marker lists");
}

} // namespace

// ---- Coin markers ----

// Every coin shows entry 20 of the coin sprites; the key (kind and frame)
// only decides whether the load is repeated.
// Mended: the game draws every coin whatever the display list holds, and
// draws from a base never given when the heap had no block; the walk now
// closes at the builder's limit, and a list without a block draws nothing.
GAME_FUNC_ALTERED(0x800651BC, renderRaceCourseCoinMarkers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t frame = recomp::get(rdram, task, cmt::frame);
    append_sprite_list<cm>(
        rdram, ctx, course_list(rdram, course_coin_lists), recomp::get(rdram, task, cmt::matrices), -1,
        [&](GameAddr e) -> std::optional<int32_t> {
            if (recomp::get(rdram, e, cm::present) == 0) return std::nullopt;
            return recomp::get(rdram, e, cm::kind) + frame;
        },
        [&](GameAddr) {
            const SpriteImage s = sprite_image(rdram, ctx, slot_base(rdram, ctx, slot::coin_sprites), coin_sprite);
            append_ci4_sprite_load(rdram, s.image, s.palette, coin_sprite_edge, coin_sprite_edge);
        },
        [](GameAddr) { return coin_quad; }, "renderRaceCourseCoinMarkers");
}

// Only racer 0 collects, and only coins near a camera's focus.
GAME_FUNC_ALTERED(0x80065508, updateRaceCourseCoinMarkers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    int16_t frame = recomp::get(rdram, task, cmt::frame);
    if ((recomp::get(rdram, drimzel::game_tasks::game_frame_counter) & 1) != 0) frame++;
    if (frame >= coin_frames) frame = 0;
    recomp::set(rdram, task, cmt::frame, frame);
    const GameAddr racer = racers::racer_address(0);
    // Mended: a course without the list read one at game address 0.
    for (GameAddr e = course_list(rdram, course_coin_lists); e != 0 && recomp::get(rdram, e, cm::kind) != -1;
         e += cm::size) {
        const GameAddr position = cm::position.address(e);
        if (recomp::get(rdram, e, cm::present) == 0 || !near_any_focus(rdram, ctx, position) ||
            recomp::call(rdram, ctx, isRacePlayerInsideCylinder, position, coin_radius, coin_height, 0) == 0)
            continue;
        recomp::set(rdram, e, cm::present, (int16_t)0);
        recomp::call(rdram, ctx, enqueuePositionalSoundEffect, coin_sound, position, sound_volume, sound_argument);
        recomp::set(rdram, racer, rp::coins_collected, (int16_t)(recomp::get(rdram, racer, rp::coins_collected) + 1));
        if (recomp::get(rdram, racer, rp::speed_fan_frames) != 0)
            recomp::set(rdram, racer, rp::speed_fan_frames, coin_fan_frames);
        else recomp::call(rdram, ctx, startSpeedFanEffect, racer);
    }
    recomp::call(rdram, ctx, addRenderCallback, coin_queue, vram::renderRaceCourseCoinMarkers, task);
}

// Mended: without a block only the present flags are set (the game wrote
// the matrices at a base never given).
GAME_FUNC_ALTERED(0x8006565C, initRaceCourseCoinMarkerMatrices) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place_list_matrices<cm>(rdram, ctx, course_list(rdram, course_coin_lists), recomp::get(rdram, task, cmt::count),
                            recomp::get(rdram, task, cmt::matrices), [&](GameAddr e, uint32_t matrix) {
                                recomp::set(rdram, e, cm::present, (int16_t)1);
                                if (matrix != 0) place_sprite_matrix(rdram, ctx, matrix, cm::position.address(e));
                            });
}

// The count goes to racer 0's record every frame until the course has a coin.
GAME_FUNC_ALTERED(0x80065764, initRaceCourseCoinMarkers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t count = count_list(rdram, course_list(rdram, course_coin_lists), cm::size, cm::marker);
    recomp::set(rdram, racers::racer_address(0), rp::coin_total, (int16_t)count);
    recomp::set(rdram, task, cmt::count, (int16_t)count);
    if (count == 0) return;
    recomp::set(rdram, task, cmt::matrices,
                alloc_object_block(rdram, ctx, slot::coin_matrices, 64 * (uint32_t)count, "initRaceCourseCoinMarkers"));
    recomp::call(rdram, ctx, initRaceCourseCoinMarkerMatrices, task);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceCourseCoinMarkers);
}

// ---- Texture markers ----

// Mended: the game draws every marker whatever the display list holds, and
// draws from a base never given when the heap had no block; the walk now
// closes at the builder's limit, and a list without a block draws nothing.
GAME_FUNC_ALTERED(0x8006A894, renderCourseTextureMarkers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    append_sprite_list<se>(
        rdram, ctx, course_list(rdram, texture_marker_lists), recomp::get(rdram, task, tmt::matrices), -1,
        [&](GameAddr e) -> std::optional<int32_t> { return recomp::get(rdram, e, se::kind); },
        [&](GameAddr e) {
            const SpriteImage s =
                sized_sprite_image(rdram, ctx, slot_base(rdram, ctx, slot::common_b), recomp::get(rdram, e, se::kind));
            append_ci4_sprite_load(rdram, s.image, s.palette, s.width, s.height);
        },
        [&](GameAddr e) { return texture_marker_quads + 64 * (uint32_t)(int32_t)recomp::get(rdram, e, se::kind); },
        "renderCourseTextureMarkers");
}

GAME_FUNC_ALTERED(0x8006ACE8, updateCourseTextureMarkers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Mended: a course without the list read one at game address 0.
    for (GameAddr e = course_list(rdram, texture_marker_lists); e != 0 && recomp::get(rdram, e, se::kind) != -1;
         e += se::size) {
        const int8_t kind = recomp::get(rdram, e, se::kind);
        const GameAddr position = se::position.address(e);
        if (kind == 0 || kind == 1)
            recomp::call(rdram, ctx, pushRacePlayersOutOfCylinderAndApplyItemHit, position, marker_post_radius,
                         marker_post_height, marker_post_hit_bits);
        else if (kind == marker_low_kind)
            recomp::call(rdram, ctx, pushRacePlayersOutOfCylinderOrApplyItemHit, position, marker_low_radius,
                         marker_low_height, marker_low_speed, marker_low_hit_bits);
    }
    recomp::call(rdram, ctx, addRenderCallback, texture_marker_queue, vram::renderCourseTextureMarkers, task);
}

GAME_FUNC_ALTERED(0x8006AE00, initCourseTextureMarkers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr list = course_list(rdram, texture_marker_lists);
    const int32_t count = count_list(rdram, list, se::size, se::marker);
    if (count > 0) {
        const uint32_t bytes = 64 * (uint32_t)count;
        const GameAddr base =
            alloc_object_block(rdram, ctx, slot::texture_marker_matrices, bytes, "initCourseTextureMarkers");
        recomp::set(rdram, task, tmt::matrices, base);
        // Mended: without a block no matrix is written (the game wrote them
        // at a base never given); the markers still push and hit.
        place_list_matrices<se>(rdram, ctx, list, count, base, [&](GameAddr e, uint32_t matrix) {
            if (matrix != 0) place_sprite_matrix(rdram, ctx, matrix, se::position.address(e));
        });
    }
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateCourseTextureMarkers);
}
