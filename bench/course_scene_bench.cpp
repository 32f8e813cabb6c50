// One game frame of the busiest synthetic course scene (course 6: the snow
// field, the intro sprites and billboards, the pickups and the rest of its
// objects, with the course scene test's cartridge and race set-up): the
// callback tasks' updates, then the display-list build of four viewports.
// Target: at most 1 ms (a game frame lasts 33 ms).
#include <benchmark/benchmark.h>

#include "course_scene_fixture.hpp"
#include "game_image.hpp"

namespace {

void BM_BusiestCourseFrameFourViewports(benchmark::State& state) {
    bench::GameImage image;
    uint8_t* rdram = image.rdram;
    recomp_context* ctx = &image.ctx;
    image.start_race_tasks();
    recomp::call(rdram, ctx, resetAllViewports);
    coursescene::prepare(rdram, ctx);
    coursescene::start_race(rdram, ctx, {.course = 6}, 4);
    int frame = 0;
    for (; frame < 150; frame++) { // past the objects' set-ups and the script's stages
        coursescene::update(rdram, ctx, frame);
        coursescene::build(rdram, ctx);
    }
    uint32_t end = 0;
    for (auto _ : state) {
        coursescene::update(rdram, ctx, frame++);
        end = coursescene::build(rdram, ctx);
        benchmark::DoNotOptimize(end);
    }
    state.counters["commands"] = (double)(end - coursescene::list_start) / 8.0;
}
BENCHMARK(BM_BusiestCourseFrameFourViewports)->Unit(benchmark::kMicrosecond);

} // namespace
