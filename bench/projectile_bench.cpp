// One homing projectile's update (target under 5 µs per projectile per
// frame): the homing search over four racers (three rivals inside its range
// and cone, so each takes the box, the angle and the square root), the
// motion, the test kit's fake ground and a wall far away through the call
// seam, the racer contact and the trail puff, in a frame's pass of the task
// list (the projectile's few puffs age in the same pass). The projectile is
// put back at its start after each frame so that it never runs out.
#include <benchmark/benchmark.h>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/items/projectiles.hpp"
#include "game/racers/race_player.hpp"
#include "game_image.hpp"
#include "recomp/gamecode.hpp"
#include "testkit/race.hpp"

namespace {

namespace items = drimzel::items;
using rp = drimzel::racers::race_player;
using pj = drimzel::items::item_projectile;

constexpr int32_t spot = 0x1000000;
constexpr int32_t ground = 0x100000;

struct Fixture : bench::GameImage {
    Fixture() {
        testkit::load_fixed_math_tables(rdram);
        start_race_tasks();
        const int32_t handle = recomp::call(rdram, &ctx, allocRelocatableHeapBlock, 0x800u);
        recomp::store_h(rdram, drimzel::assets::slot_address(items::slot::item_sprites), (uint16_t)handle);
        const uint32_t table = (uint32_t)recomp::call(rdram, &ctx, getRelocatableHeapBlockBase, handle);
        recomp::store_w(rdram, table + 4, 8);
        for (uint32_t i = 0; i < 4; i++) {
            const uint32_t r = drimzel::racers::racer_address(i);
            recomp::set(rdram, r, rp::racer_index, (uint16_t)i);
            recomp::set(rdram, r, rp::is_active, (uint8_t)1);
            recomp::set(rdram, r, rp::collision_radius, 0x40000);
            // Rivals ahead (toward -z), inside the range and the cone.
            const int32_t at[3] = {spot + (int32_t)(i * 0x300000) - 0x400000, ground + 0x60000,
                                   spot - 0x1000000 - (int32_t)(i * 0x200000)};
            for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, r, rp::position[k], at[k]);
            recomp::set(rdram, r, rp::base_height, ground + 0x60000);
            const uint32_t body = rp::part_transforms[0].address(r);
            for (int d = 0; d < 3; d++)
                recomp::set(rdram, drimzel::fixed::transform::m.address(body), drimzel::fixed::matrix3::element(d, d),
                            (int16_t)4096);
            recomp::set(rdram, body, drimzel::fixed::transform::t[0], spot);
            recomp::set(rdram, body, drimzel::fixed::transform::t[1], ground - 0x1E0000);
            recomp::set(rdram, body, drimzel::fixed::transform::t[2], spot);
        }
        ground_fake.install();
        wall.install();
    }
    void new_frame() {
        recomp::call(rdram, &ctx, resetRenderScratchAllocator);
        recomp::call(rdram, &ctx, resetRenderCallbackQueues);
        recomp::call(rdram, &ctx, selectMenuRenderScratchBuffer, 0);
    }
    testkit::race::FakeGround ground_fake = testkit::race::FakeGround::flat(ground);
    testkit::race::FakeWall wall{INT32_MIN / 2};
};

void BM_HomingProjectileUpdate(benchmark::State& state) {
    Fixture fx;
    const uint32_t node = (uint32_t)recomp::call(fx.rdram, &fx.ctx, createCallbackTaskWithUserIdPreservingArgs,
                                                 items::vram::initWideHomingItemProjectile, 1, 60, 0);
    fx.new_frame();
    recomp::call(fx.rdram, &fx.ctx, updateCallbackTasks); // the init and its first update
    int32_t start[3];
    for (uint32_t k = 0; k < 3; k++) start[k] = recomp::get(fx.rdram, node, pj::position[k]);
    int32_t targets = 0;
    for (auto _ : state) {
        fx.new_frame();
        recomp::call(fx.rdram, &fx.ctx, updateCallbackTasks);
        targets += recomp::get(fx.rdram, node, pj::target) >= 0 ? 1 : 0;
        for (uint32_t k = 0; k < 3; k++) recomp::set(fx.rdram, node, pj::position[k], start[k]);
        recomp::set(fx.rdram, node, pj::lifetime, (int16_t)300);
        recomp::set(fx.rdram, node, pj::heading, (int16_t)0);
    }
    state.counters["targeted"] = benchmark::Counter(targets, benchmark::Counter::kAvgIterations);
    testkit::remove_fakes();
}
BENCHMARK(BM_HomingProjectileUpdate)->Unit(benchmark::kNanosecond);

} // namespace
