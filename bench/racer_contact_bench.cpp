// The surface contact as every racer runs it each frame: wall passes, the
// probe iterations and the corner points, on a generated course of 2000
// surfaces with kind-1 side walls, the racer close enough to a wall that its
// end points are pushed. Target: at most 15 µs a call.
#include <benchmark/benchmark.h>

#include <memory>

#include "course_surface_fixture.hpp"
#include "game_image.hpp"
#include "recomp/gamecode.hpp"
#include "surface_contact_fixture.hpp"
#include "testkit/fixed_tables.hpp"

namespace {

struct Fixture : bench::GameImage {
    Fixture() {
        testkit::load_fixed_math_tables(rdram);
        recomp::call(rdram, &ctx, initRelocatableHeap);
        recomp::call(rdram, &ctx, initMenuAssetHandles);
        grid = std::make_unique<coursefix::GridCourse>(coursefix::rolling_course());
        coursefix::plant(rdram, &ctx, grid->asset());
        contactfix::plant_probe_table(rdram);
    }

    // Racer 0 near the left wall of row 120, turned towards it.
    void place() {
        const uint32_t s = 120 * 8;
        const auto k = grid->corners(s);
        const int32_t x = (int32_t)(k[0].x + (k[2].x - k[0].x) / 2) + 8 * contactfix::unit;
        const int32_t z = (int32_t)(k[0].z + (k[2].z - k[0].z) / 2);
        const int32_t y = (int32_t)*grid->plane_height(x, z) + 3 * contactfix::unit;
        contactfix::place_racer(rdram, drimzel::racers::racer_address(0), x, y, z, 596);
        recomp::set(rdram, drimzel::racers::racer_address(0), drimzel::racers::race_player::surface_index, (int16_t)s);
    }

    std::unique_ptr<coursefix::GridCourse> grid;
};

void SurfaceContact(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.place(); // a few stores, so every call starts from the same pose
        benchmark::DoNotOptimize(
            recomp::call(f.rdram, &f.ctx, updateRacePlayerSurfaceContact, drimzel::racers::racer_address(0)));
    }
}
BENCHMARK(SurfaceContact)->Unit(benchmark::kMicrosecond);

} // namespace
