// The snow a racer's board throws in the trick modes: each spray draws two
// puffs, one at each of two board contact points, kept at the world-axis
// offsets those points had from the racer when the spray began (so they
// follow the racer's moves but not its turns), for 24 frames. The landing
// spray is the same with palette 18 and a quad of its own.
#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/items/motion_effects.hpp"
#include "game/racers/race_player.hpp"

using namespace drimzel::items;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using rp = drimzel::racers::race_player;
using ctask = drimzel::callback_tasks::task;
using spray = drimzel::items::snow_spray;

namespace {

constexpr effect::Lifetime<int8_t> spray_life{spray::counter, spray::lifetime};

GameAddr owner(uint8_t* rdram, GameAddr node) {
    return racers::racer_address(recomp::get(rdram, node, ctask::user_id));
}

// Offsets of the two contact points from the racer's draw position: the
// first and third board points on a reversed board, else the second and
// fourth.
void take_offsets(uint8_t* rdram, GameAddr node) {
    const GameAddr racer = owner(rdram, node);
    const bool reversed = (recomp::get(rdram, racer, rp::state_flags) & racers::state_flag::switch_stance) != 0;
    const uint32_t a = reversed ? 0 : 3, b = reversed ? 6 : 9; // first coordinates in rp::corner_points
    for (uint32_t k = 0; k < 3; k++) {
        const uint32_t at = (uint32_t)recomp::get(rdram, racer, rp::draw_position[k]);
        recomp::set(rdram, node, spray::offset_a[k],
                    recomp::sub32(recomp::get(rdram, racer, rp::corner_points[a + k]), (int32_t)at));
        recomp::set(rdram, node, spray::offset_b[k],
                    recomp::sub32(recomp::get(rdram, racer, rp::corner_points[b + k]), (int32_t)at));
    }
}

void init(uint8_t* rdram, recomp_context* ctx, recomp_func_t update, uint32_t update_state) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, spray::counter, -1);
    take_offsets(rdram, node);
    effect::start_with_update(rdram, ctx, node, update, update_state);
}

// While the race runs the puffs move with the racer; the common aging; the
// draw queued.
void update(uint8_t* rdram, recomp_context* ctx, uint32_t render) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        const GameAddr racer = owner(rdram, node);
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t at = (uint32_t)recomp::get(rdram, racer, rp::draw_position[k]);
            recomp::set(rdram, node, spray::puff_a[k],
                        (int32_t)(at + (uint32_t)recomp::get(rdram, node, spray::offset_a[k])));
            recomp::set(rdram, node, spray::puff_b[k],
                        (int32_t)(at + (uint32_t)recomp::get(rdram, node, spray::offset_b[k])));
        }
    }
    effect::update(rdram, ctx, node, spray_life, snow_spray_queue, render);
}

// The sprite of effect sprite `index` with palette slot `palette` of its
// table; from an empty slot, the sprite no quad draws (as draw::slot_sprite).
draw::Sprite sprite_with_palette(uint8_t* rdram, recomp_context* ctx, uint32_t index, uint16_t palette) {
    const GameAddr table = drimzel::assets::slot_base(rdram, ctx, slot::effect_sprites);
    if (table == 0) return {};
    recomp::StackFrame out(rdram, ctx, 8);
    recomp::call(rdram, ctx, getAssetTableImageAndExplicitPalette, table, index, palette, out.addr(0), out.addr(4));
    return {recomp::mem_wu(rdram, out.addr(0)), recomp::mem_wu(rdram, out.addr(4))};
}

// Culled by puff A alone; both matrices built in the first pass that draws
// the spray; nothing without puff B's. One texture load, two quads.
void render(uint8_t* rdram, recomp_context* ctx, bool landing) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    draw::mark_rebuild(rdram, node, spray::rebuild);
    if (!draw::near_camera(rdram, ctx, spray::puff_a.address(node))) return;
    if (draw::take_rebuild(rdram, node, spray::rebuild)) {
        draw::build_sprite_matrix(rdram, ctx, node, spray::puff_a.address(node), spray::matrix_a);
        draw::build_sprite_matrix(rdram, ctx, node, spray::puff_b.address(node), spray::matrix_b);
    }
    const uint32_t matrix_b = recomp::get(rdram, node, spray::matrix_b);
    if (matrix_b == 0) return;
    const uint32_t sprite = spray::first_sprite + (uint32_t)(recomp::get(rdram, node, spray::counter) / 4);
    draw::append_quad(rdram, {.render_list = effect_sprite_render_list,
                              .sprite = landing ? sprite_with_palette(rdram, ctx, sprite, spray::landing_palette)
                                                : draw::slot_sprite(rdram, ctx, slot::effect_sprites, sprite),
                              .edge = snow_spray_sprite_edge,
                              .matrix = recomp::get(rdram, node, spray::matrix_a),
                              .vertices = landing ? landing_snow_spray_quad : snow_spray_quad,
                              .second_matrix = matrix_b});
}

} // namespace

GAME_FUNC(0x80050030, initRacePlayerSnowSpray) {
    init(rdram, ctx, updateRacePlayerSnowSpray, vram::updateRacePlayerSnowSpray);
}
HOST_FUNC(updateRacePlayerSnowSpray) { update(rdram, ctx, vram::renderRacePlayerSnowSpray); }
HOST_FUNC(renderRacePlayerSnowSpray) { render(rdram, ctx, false); }

GAME_FUNC(0x80050E80, initRacePlayerLandingSnowSpray) {
    init(rdram, ctx, updateRacePlayerLandingSnowSpray, vram::updateRacePlayerLandingSnowSpray);
}
HOST_FUNC(updateRacePlayerLandingSnowSpray) { update(rdram, ctx, vram::renderRacePlayerLandingSnowSpray); }
HOST_FUNC(renderRacePlayerLandingSnowSpray) { render(rdram, ctx, true); }
