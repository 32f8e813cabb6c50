// The batched spark renderer's cost: a frame of 64 sparks of four effect
// types (32 bursts) in four viewports: the task list's updates (the
// renderer empties the lists, the bursts relink their sparks), then each
// viewport's pass of the renderer's queue as the display-list build drains
// it (target under 500 µs). The race is paused so the bursts live across
// iterations.
#include <benchmark/benchmark.h>

#include "effect_frames.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"
#include "testkit/fixed_tables.hpp"

namespace {

namespace items = drimzel::items;
namespace race = drimzel::race;
namespace render = drimzel::render;
namespace vds = drimzel::render::viewport_draw_state;

constexpr uint32_t type_table = 0x80300000u; // the course's effect type by surface
constexpr uint32_t points = 0x80310000u;     // the edges the bursts come from
constexpr int32_t spot = 0x1000000;          // every spark and every camera stands near here

struct Fixture : bench::EffectFrames {
    Fixture() {
        testkit::load_fixed_math_tables(rdram);
        start_race_tasks();
        sprite_table(items::slot::effect_sprites, 64);
        for (uint32_t k = 0; k < items::effect_type_count; k++) {
            recomp::store_h(rdram, items::effect_type_sprites + 2 * k, (uint16_t)(20 + k));
            recomp::store_b(rdram, type_table + k, (uint8_t)k); // surface k gives effect type k
        }
        recomp::set(rdram, race::course_id, (int16_t)0);
        recomp::store_w(rdram, items::course_effect_type_tables, type_table);
        for (uint32_t v = 0; v < race::viewport_count; v++)
            for (uint32_t k = 0; k < 3; k++)
                recomp::set(rdram, race::camera_address(v), race::race_camera::view_translation[k], -spot);
    }

    // An edge of 2.0 units at `at` whose midpoint moved 3.0 units.
    void scrape(int32_t at, int16_t surface) {
        const int32_t edge[4][3] = {{at + 0x20000, spot, spot},
                                    {at, spot, spot},
                                    {at + 0x20000 - 0x30000, spot, spot},
                                    {at - 0x30000, spot, spot}};
        for (uint32_t p = 0; p < 4; p++)
            for (uint32_t k = 0; k < 3; k++) recomp::store_w(rdram, points + 16 * p + 4 * k, (uint32_t)edge[p][k]);
        recomp::call(rdram, &ctx, spawnRaceItemTrackSparkBurst, points, points + 16, points + 32, points + 48, surface);
    }
};

void BM_SixtyFourSparksFourViewports(benchmark::State& state) {
    Fixture fx;
    recomp::call(fx.rdram, &fx.ctx, createCallbackTask, items::vram::initRaceItemTextureEffects,
                 items::spark_renderer::category, items::spark_renderer::priority);
    for (int32_t i = 0; i < 32; i++) fx.scrape(spot + 0x10000 * i, (int16_t)(i % 4));
    fx.new_frame();
    recomp::call(fx.rdram, &fx.ctx, updateCallbackTasks); // the inits
    recomp::set(fx.rdram, race::pause_flag, (uint8_t)1);
    for (auto _ : state) {
        fx.new_frame();
        recomp::call(fx.rdram, &fx.ctx, updateCallbackTasks);
        for (uint8_t v = 0; v < 4; v++) {
            fx.viewport_pass(v);
            recomp::call(fx.rdram, &fx.ctx, runRenderCallbacks, items::spark_queue);
        }
        benchmark::DoNotOptimize(recomp::get(fx.rdram, render::display_list_cursor));
    }
    state.counters["commands"] = fx.commands();
}
BENCHMARK(BM_SixtyFourSparksFourViewports)->Unit(benchmark::kMicrosecond);

} // namespace
