// The prop models and the collectible sprites. Neither looks at the pause.
#include "game/courses/course_props.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_draw.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::courses;
using recomp::GameAddr;
namespace racers = drimzel::racers;
namespace slot = drimzel::race::slot;
using pe = drimzel::courses::course_prop_entry;
using pt = drimzel::courses::course_prop_task;
using ce = drimzel::courses::course_collectible_entry;
using ct = drimzel::courses::course_collectible_task;

namespace {

constexpr int32_t sound_volume = 127;
constexpr int32_t sound_argument = 50;

// 0 where the cartridge's data has no list for the task's user id: the
// props' set-up, update and draw then do nothing (count_list gives 0).
GameAddr prop_list(uint8_t* rdram, GameAddr task) {
    const uint32_t id = recomp::get(rdram, task, drimzel::callback_tasks::task::user_id);
    return recomp::mem_wu(rdram, course_prop_lists + 4 * id);
}
// 0 for a course without a list (race::course_table_entry): no collectibles.
GameAddr collectible_list(uint8_t* rdram) {
    return drimzel::race::course_table_entry(rdram, course_collectible_lists, "initCourseCollectibleSprites");
}

} // namespace

// ---- Prop models ----

// Mended: the game draws every prop whatever the display list holds, and
// draws from a base never given when the heap had no block; the walk now
// stops at the builder's limit, and a list without a block draws nothing.
GAME_FUNC_ALTERED(0x80066760, renderRaceCoursePropModels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    append_placed_models<pe>(
        rdram, ctx, prop_list(rdram, task), recomp::get(rdram, task, pt::matrices),
        [&](GameAddr e) -> std::optional<uint32_t> {
            return recomp::mem_wu(rdram, course_object_models + 4 * (uint32_t)recomp::get(rdram, e, pe::model));
        },
        "renderRaceCoursePropModels");
}

GAME_FUNC_ALTERED(0x800668EC, updateRaceCoursePropModels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Mended: a task without a list read one at game address 0.
    for (GameAddr e = prop_list(rdram, task); e != 0 && recomp::get(rdram, e, pe::model) != -1; e += pe::size) {
        const GameAddr position = pe::position.address(e);
        if (near_any_focus(rdram, ctx, position))
            recomp::call(rdram, ctx, pushRacePlayersOutOfCylinderAndApplyItemHit, position, prop_radius, prop_height,
                         prop_hit_bits);
    }
    recomp::call(rdram, ctx, addRenderCallback, prop_queue, vram::renderRaceCoursePropModels, task);
}

GAME_FUNC_ALTERED(0x800669A0, initRaceCoursePropModels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr list = prop_list(rdram, task);
    const int32_t count = count_list(rdram, list, pe::size, pe::marker);
    if (count > 0) {
        const uint32_t bytes = 64 * (uint32_t)count;
        const GameAddr base = alloc_object_block(rdram, ctx, slot::prop_matrices, bytes, "initRaceCoursePropModels");
        recomp::set(rdram, task, pt::matrices, base);
        // Mended: without a block no matrix is written (the game wrote them
        // at a base never given); the props still push.
        place_list_matrices<pe>(rdram, ctx, list, count, base, [&](GameAddr e, uint32_t matrix) {
            if (matrix != 0)
                pack_yaw_placement(rdram, ctx, recomp::get(rdram, e, pe::yaw), pe::position.address(e), matrix);
        });
    }
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceCoursePropModels);
}

// ---- Collectible sprites ----

// Mended: the game draws every collectible whatever the display list holds,
// and draws from a base never given when the heap had no block; the walk now
// closes at the builder's limit, and a list without a block draws nothing.
GAME_FUNC_ALTERED(0x80066ABC, renderCourseCollectibleSprites) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t frame = recomp::get(rdram, task, ct::frame);
    append_sprite_list<ce>(
        rdram, ctx, collectible_list(rdram), recomp::get(rdram, task, ct::matrices), std::nullopt,
        [&](GameAddr e) -> std::optional<int32_t> {
            if (recomp::get(rdram, e, ce::armed) == 0) return std::nullopt;
            return frame + recomp::get(rdram, e, ce::first_sprite);
        },
        [&](GameAddr e) {
            const SpriteImage s = sprite_image(rdram, ctx, slot_base(rdram, ctx, slot::common_b),
                                               frame + recomp::get(rdram, e, ce::first_sprite));
            append_ci4_sprite_load(rdram, s.image, s.palette, collectible_sprite_edge, collectible_sprite_edge);
        },
        [](GameAddr) { return collectible_quad; }, "renderCourseCollectibleSprites");
}

// A collectible out of every focus's reach is armed again; an armed one
// near a focus gives its points to the first racer inside.
GAME_FUNC_ALTERED(0x80066E10, updateCourseCollectibleSprites) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    int16_t frame = recomp::get(rdram, task, ct::frame);
    if ((recomp::get(rdram, drimzel::game_tasks::game_frame_counter) & 1) != 0) frame++;
    if (frame >= collectible_frames) frame = 0;
    recomp::set(rdram, task, ct::frame, frame);
    // Mended: a course without the list read one at game address 0.
    for (GameAddr e = collectible_list(rdram); e != 0 && recomp::get(rdram, e, ce::first_sprite) != -1; e += ce::size) {
        const GameAddr position = ce::position.address(e);
        if (!near_any_focus(rdram, ctx, position)) {
            recomp::set(rdram, e, ce::armed, (int16_t)1);
            continue;
        }
        if (recomp::get(rdram, e, ce::armed) == 0) continue;
        for (int32_t i = 0; i < (int32_t)racers::racer_count; i++) {
            if (recomp::call(rdram, ctx, isRacePlayerInsideCylinder, position, collectible_radius, collectible_height,
                             i) == 0)
                continue;
            recomp::call(rdram, ctx, addRacePlayerScore, racers::racer_address((uint32_t)i), collectible_points);
            recomp::set(rdram, e, ce::armed, (int16_t)0);
            recomp::call(rdram, ctx, enqueuePositionalSoundEffect, collectible_sound, position, sound_volume,
                         sound_argument);
            break;
        }
    }
    recomp::call(rdram, ctx, addRenderCallback, collectible_queue, vram::renderCourseCollectibleSprites, task);
}

// Mended: without a block only the armed flags are set (the game wrote the
// matrices at a base never given).
GAME_FUNC_ALTERED(0x80067034, initCourseCollectibleSpriteMatrices) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place_list_matrices<ce>(rdram, ctx, collectible_list(rdram), recomp::get(rdram, task, ct::count),
                            recomp::get(rdram, task, ct::matrices), [&](GameAddr e, uint32_t matrix) {
                                recomp::set(rdram, e, ce::armed, (int16_t)1);
                                if (matrix != 0) place_sprite_matrix(rdram, ctx, matrix, ce::position.address(e));
                            });
}

// The count is taken again every frame until the list has an entry.
GAME_FUNC_ALTERED(0x8006713C, initCourseCollectibleSprites) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t count = count_list(rdram, collectible_list(rdram), ce::size, ce::marker);
    recomp::set(rdram, task, ct::count, (int16_t)count);
    if (count == 0) return;
    recomp::set(rdram, task, ct::matrices,
                alloc_object_block(rdram, ctx, slot::collectible_matrices, 64 * (uint32_t)count,
                                   "initCourseCollectibleSprites"));
    recomp::call(rdram, ctx, initCourseCollectibleSpriteMatrices, task);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateCourseCollectibleSprites);
}
