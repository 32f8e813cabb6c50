// Two sparkles that play once and vanish. The recovery sparkle: a tumbling
// racer throws one every second frame at a random point near its body, a
// 3D sprite for 12 frames. The HUD sparkle: a 2D sprite over a HUD slot of
// one racer's viewport for 16 frames, drawn through the 2D sprite drawers
// and aging through the race pause.
#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/random.hpp"
#include "game/items/motion_effects.hpp"
#include "game/racers/race_player.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace courses = drimzel::courses;
namespace fixed = drimzel::fixed;
namespace racers = drimzel::racers;
namespace vds = drimzel::render::viewport_draw_state;
using rp = drimzel::racers::race_player;
using ctask = drimzel::callback_tasks::task;
using sparkle = drimzel::items::recovery_sparkle;
using hud = drimzel::items::hud_sparkle;

namespace {
constexpr effect::Lifetime<int8_t> sparkle_life{sparkle::counter, sparkle::lifetime};
} // namespace

// ---- The recovery sparkle ----

// Within -2.0 .. +1.98 of the racer's point on each axis, from three
// consecutive random draws (x, y, z).
GAME_FUNC(0x8004FA44, initRacePlayerRecoverySparkle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, sparkle::counter, -1);
    const GameAddr racer = racers::racer_address(recomp::get(rdram, node, ctask::user_id));
    const GameAddr point = rp::part_transforms[recovery_sparkle_part].address(racer);
    for (uint32_t k = 0; k < 3; k++) {
        const int32_t r = recomp::call(rdram, ctx, randomNextMain);
        recomp::set(rdram, node, sparkle::position[k],
                    recomp::add32(recomp::get(rdram, point, fixed::transform::t[k]),
                                  (r - sparkle::random_centre) * sparkle::spread));
    }
    effect::start_with_update(rdram, ctx, node, updateRacePlayerRecoverySparkle, vram::updateRacePlayerRecoverySparkle);
}

HOST_FUNC(updateRacePlayerRecoverySparkle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    effect::update(rdram, ctx, node, sparkle_life, recovery_sparkle_queue, vram::renderRacePlayerRecoverySparkle);
}

HOST_FUNC(renderRacePlayerRecoverySparkle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t matrix =
        draw::place_sprite(rdram, ctx, node, {sparkle::position, sparkle::rebuild, sparkle::matrix});
    if (matrix == 0) return;
    const uint32_t sprite = sparkle::first_sprite + (uint32_t)(recomp::get(rdram, node, sparkle::counter) / 2);
    draw::append_quad(rdram, {.render_list = effect_sprite_render_list,
                              .sprite = draw::slot_sprite(rdram, ctx, slot::effect_sprites, sprite),
                              .edge = recovery_sparkle_sprite_edge,
                              .matrix = matrix,
                              .vertices = recovery_sparkle_quad});
}

// ---- The HUD sparkle ----

// x and y: the spawn point as an offset from the viewport's centre; the
// sprite's corner is 8 up and left of it.
HOST_FUNC(spawnRaceUiSparkle) {
    auto [x, y, racer_index, half_size, action_slot] =
        recomp::args<int16_t, int16_t, uint8_t, uint8_t, uint8_t>(rdram, ctx);
    const GameAddr node = effect::spawn(rdram, ctx, vram::initRaceUiSparkle, hud::category, hud::priority);
    if (node == 0) return;
    recomp::set(rdram, node, hud::x, (int16_t)(x - hud::corner_offset));
    recomp::set(rdram, node, hud::y, (int16_t)(y - hud::corner_offset));
    recomp::set(rdram, node, hud::racer_index, racer_index);
    recomp::set(rdram, node, hud::half_size, half_size);
    recomp::set(rdram, node, hud::action_slot, action_slot);
}

HOST_FUNC(initRaceUiSparkle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, hud::counter, 0xFFFF);
    effect::start_with_update(rdram, ctx, node, updateRaceUiSparkle, vram::updateRaceUiSparkle);
}

// Counts 0..15 with no look at the pause, and goes in the update after the
// frame that drew 15.
HOST_FUNC(updateRaceUiSparkle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint16_t old = recomp::get(rdram, node, hud::counter);
    recomp::set(rdram, node, hud::counter, (uint16_t)(old + 1));
    if (old >= hud::last_counter && old != 0xFFFF) {
        recomp::call(rdram, ctx, removeCallbackTask, node);
        effect::report(ctx, true);
        return;
    }
    effect::queue_draw(rdram, ctx, node, hud_sparkle_queue, vram::renderRaceUiSparkle);
    effect::report(ctx, false);
}

// Only in its racer's viewport; half size through the scaled drawer,
// another 8 up and left.
HOST_FUNC(renderRaceUiSparkle) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, vds::viewport_index) != recomp::get(rdram, node, hud::racer_index)) return;
    const GameAddr table = courses::slot_base(rdram, ctx, hud_sparkle_slot);
    const int32_t sprite = (int32_t)(hud::first_sprite + recomp::get(rdram, node, hud::counter) / 2u);
    const int32_t palette = recomp::get(rdram, node, hud::action_slot) != 0 ? hud::action_palette : hud::item_palette;
    const int32_t x = recomp::get(rdram, node, hud::x), y = recomp::get(rdram, node, hud::y);
    if (recomp::get(rdram, node, hud::half_size) == 0) {
        recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, x, y, table, sprite, palette);
    } else {
        recomp::call(rdram, ctx, drawScaledAssetTableSpriteWithExplicitPalette, x - hud::corner_offset,
                     y - hud::corner_offset, table, sprite, palette, (int32_t)hud::half_size_shift);
    }
}
