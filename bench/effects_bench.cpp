// The effect actors' cost. One shock's quad drawn in one viewport (the
// rebuild flag, culling, the matrix and the 19 commands; target under
// 2 µs), and a frame of 64 effects (hit flashes, shocks and trail puffs)
// in four viewports: the task list's updates, then each viewport's pass of
// the effects' queues as the display-list build drains them (target under
// 1 ms). The race is paused so the effects live across iterations.
#include <benchmark/benchmark.h>

#include "effect_frames.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/items/effects.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"
#include "testkit/fixed_tables.hpp"

namespace {

namespace items = drimzel::items;
namespace race = drimzel::race;
namespace render = drimzel::render;
namespace vds = drimzel::render::viewport_draw_state;
using rp = drimzel::racers::race_player;

// The cameras' view translation is -spot, which cancels this position and puts the effects near
// the view's origin, where they should not be culled.
constexpr int32_t spot = 0x1000000; // every effect and every camera stands near here

struct Fixture : bench::EffectFrames {
    Fixture() {
        testkit::load_fixed_math_tables(rdram);
        // This starts the relocatable heap, so it must come before sprite_table, which allocates
        // from it.
        start_race_tasks();
        // 64 effect sprites, 8 item sprites.
        sprite_table(items::slot::effect_sprites, 64);
        sprite_table(items::slot::item_sprites, 8);
        for (uint32_t v = 0; v < race::viewport_count; v++)
            for (uint32_t k = 0; k < 3; k++)
                recomp::set(rdram, race::camera_address(v), race::race_camera::view_translation[k], -spot);
        for (uint32_t i = 0; i < 4; i++) {
            const uint32_t r = drimzel::racers::racer_address(i);
            recomp::set(rdram, r, rp::racer_index, (uint16_t)i);
            for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, r, rp::position[k], spot);
            const uint32_t body = rp::part_transforms[0].address(r);
            // Only the diagonal is written, so the other elements must already be zero for the
            // body to be unrotated.
            for (int d = 0; d < 3; d++)
                recomp::set(rdram, drimzel::fixed::transform::m.address(body), drimzel::fixed::matrix3::element(d, d),
                            (int16_t)4096);
            // The body part has its own translation beside the racer's position. Both get the same
            // spot, so an effect placed from either lands in view.
            for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, body, drimzel::fixed::transform::t[k], spot);
        }
    }
};

void BM_OneQuadEffectOneViewport(benchmark::State& state) {
    Fixture fx;
    const uint32_t node = (uint32_t)recomp::call(fx.rdram, &fx.ctx, createCallbackTaskWithUserIdPreservingArgs,
                                                 items::vram::initRacePlayerShockEffect, 5, 4, 0);
    // The update below runs the task's init and may queue render callbacks, so the queues and
    // scratch are reset first.
    fx.new_frame();
    recomp::call(fx.rdram, &fx.ctx, updateCallbackTasks);
    for (auto _ : state) {
        // Rewinds the display-list cursor and the scratch allocator, so memory use stays constant
        // however many iterations run. Its cost is part of the measured time.
        fx.new_frame();
        // Viewport 0 also sets the first-viewport flag, so each iteration pays for the matrix as
        // well as the draw.
        fx.viewport_pass(0);
        // Called directly with the task's node, which leaves the queue's dispatch out of the
        // figure.
        recomp::call(fx.rdram, &fx.ctx, renderRacePlayerShockEffect, node);
        benchmark::DoNotOptimize(recomp::get(fx.rdram, render::display_list_cursor));
    }
    state.counters["commands"] = fx.commands();
}
BENCHMARK(BM_OneQuadEffectOneViewport)->Unit(benchmark::kNanosecond);

void BM_SixtyFourEffectsFourViewports(benchmark::State& state) {
    Fixture fx;
    // The remainder spreads the kinds almost evenly: 22 hit flashes, 21 shocks and 21 trail puffs.
    // i % 4 shares them among the four racers.
    for (uint32_t i = 0; i < 64; i++) {
        const uint32_t kind = i % 3;
        if (kind == 0) {
            recomp::call(fx.rdram, &fx.ctx, spawnRacePlayerHitEffect, (int16_t)(i % 4), (int16_t)(i * 64),
                         (int16_t)(i % 4), 0x100000, 0x80000);
        } else if (kind == 1) {
            recomp::call(fx.rdram, &fx.ctx, createCallbackTaskWithUserIdPreservingArgs,
                         items::vram::initRacePlayerShockEffect, 5, 4, (int32_t)(i % 4));
        } else {
            const uint32_t puff = (uint32_t)recomp::call(fx.rdram, &fx.ctx, createCallbackTaskPreservingArgs,
                                                         items::vram::initRaceItemProjectileTrailEffect, 0, 2);
            // The position is set between creating the task and the first update, so the init
            // finds it in place. Puffs stand 0x10000 × i from the spot on each axis, the last one
            // (i = 62) at 0x13E0000.
            for (uint32_t k = 0; k < 3; k++)
                recomp::set(fx.rdram, puff, items::trail_puff::position[k], (int32_t)(spot + 0x10000 * (int32_t)i));
        }
    }
    fx.new_frame();
    recomp::call(fx.rdram, &fx.ctx, updateCallbackTasks); // the inits
    // Set after the update that runs the inits, and before the timed loop, so each iteration works
    // on the same 64 effects.
    recomp::set(fx.rdram, race::pause_flag, (uint8_t)1);
    const uint32_t queues[] = {items::queue::shock, items::queue::hit, items::queue::trail_puff};
    for (auto _ : state) {
        fx.new_frame();
        // new_frame has emptied the queues, so this update has to fill them again before any
        // viewport draws.
        recomp::call(fx.rdram, &fx.ctx, updateCallbackTasks);
        for (uint8_t v = 0; v < 4; v++) {
            // Must precede the queues, whose callbacks read the viewport's state. The
            // first-viewport flag is set for v = 0 and cleared for the other three.
            fx.viewport_pass(v);
            // Each queue is run once per viewport from the one filling, 3 × 4 = 12 runs a frame.
            for (uint32_t q : queues) recomp::call(fx.rdram, &fx.ctx, runRenderCallbacks, q);
        }
        benchmark::DoNotOptimize(recomp::get(fx.rdram, render::display_list_cursor));
    }
    // new_frame rewinds the cursor, so this counts the last frame's commands over all four
    // viewports.
    state.counters["commands"] = fx.commands();
}
BENCHMARK(BM_SixtyFourEffectsFourViewports)->Unit(benchmark::kMicrosecond);

} // namespace
