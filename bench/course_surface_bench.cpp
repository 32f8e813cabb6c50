// Course surface queries as every racer, board corner and moving object asks
// them each frame: the walk from a neighbouring hint plus the height under
// the point, on a generated course of 2000 surfaces. Target: at most 1 µs a
// query.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "course_surface_fixture.hpp"
#include "game_image.hpp"
#include "recomp/gamecode.hpp"

namespace {

struct Query {
    int16_t hint;
    int32_t x, z;
};

struct Fixture : bench::GameImage {
    Fixture() {
        recomp::call(rdram, &ctx, initRelocatableHeap);
        recomp::call(rdram, &ctx, initMenuAssetHandles);
        const coursefix::GridCourse grid(coursefix::rolling_course());
        coursefix::plant(rdram, &ctx, grid.asset());
        // Each point in a random surface; its hint a neighbour of it.
        std::mt19937 random(2000);
        std::uniform_int_distribution<int> surface(8, (int)grid.surface_count() - 9), step(0, 3);
        std::uniform_real_distribution<double> fraction(0.05, 0.95);
        const int neighbours[4] = {-8, 8, -1, 1};
        for (int i = 0; i < 4096; i++) {
            const int s = surface(random);
            const auto k = grid.corners((uint32_t)s);
            const double u = fraction(random), w = fraction(random);
            const double x = k[0].x + u * (k[1].x - k[0].x) + w * (k[2].x - k[0].x);
            const double z = k[0].z + u * (k[1].z - k[0].z) + w * (k[2].z - k[0].z);
            queries.push_back({(int16_t)(s + neighbours[step(random)]), (int32_t)x, (int32_t)z});
        }
    }

    std::vector<Query> queries;
};

void BM_LookupFromNeighbourAndHeight(benchmark::State& state) {
    Fixture fx;
    size_t i = 0;
    for (auto _ : state) {
        const Query& q = fx.queries[i++ & 4095];
        const int32_t s = recomp::call(fx.rdram, &fx.ctx, findRaceCourseSurfaceFromHint, q.hint, q.x, q.z);
        benchmark::DoNotOptimize(recomp::call(fx.rdram, &fx.ctx, getRaceCourseSurfaceHeight, (int16_t)s, q.x, q.z));
    }
}
BENCHMARK(BM_LookupFromNeighbourAndHeight)->Unit(benchmark::kNanosecond);

} // namespace
