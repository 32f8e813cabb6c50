// The race cameras' per-frame costs: one look-at build, one angle build, and
// the dispatch of four cameras whose mode runs the look-at builder.
#include <benchmark/benchmark.h>

#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/sections.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"
#include "testkit/fixed_tables.hpp"

namespace {

using rc = drimzel::race::race_camera;
namespace race = drimzel::race;

constexpr uint32_t follow_mode = 1;
constexpr uint32_t follow_probe = 0x80E64400u;

// A mode that follows a moving point and builds the view from it.
extern "C" void bench_follow_mode(uint8_t* rdram, recomp_context* ctx) {
    uint32_t cam = recomp::get(rdram, race::current_race_camera);
    recomp::set(rdram, cam, rc::look_at[0], recomp::get(rdram, cam, rc::look_at[0]) + 0x1234);
    recomp::set(rdram, cam, rc::eye[2], recomp::get(rdram, cam, rc::eye[2]) - 0x2345);
    recomp::call(rdram, ctx, updateRaceCameraLookAtTransform);
}

struct Fixture {
    Fixture() : rdram(recomp::reserve_rdram()) {
        drimzel::register_game_sections();
        recomp::overlays::init_overlays();
        recomp::overlays::add_loaded_function((int32_t)follow_probe, bench_follow_mode);
        recomp_init_context(&ctx);
        ctx.r29 = (gpr)(int64_t)(int32_t)0x80780000u;
        testkit::load_fixed_math_tables(rdram);
        recomp::store_w(rdram, race::camera_mode_table + 4 * follow_mode, follow_probe);
        for (uint32_t n = 0; n < race::viewport_count; n++) {
            uint32_t cam = race::camera_address(n);
            recomp::set(rdram, cam, rc::eye[0], (int32_t)(0x1230000 * (n + 1)));
            recomp::set(rdram, cam, rc::eye[1], 0x300000);
            recomp::set(rdram, cam, rc::eye[2], -0x4560000);
            recomp::set(rdram, cam, rc::look_at[0], 0x100000);
            recomp::set(rdram, cam, rc::look_at[2], -0x5000000);
            recomp::set(rdram, cam, rc::eye_raise, 0x12C0000);
            recomp::set(rdram, cam, rc::pitch, (int16_t)(0x90 + n));
            recomp::set(rdram, cam, rc::yaw, (int16_t)(0x345 * n));
            recomp::set(rdram, cam, rc::orbit_distance, 0x670000);
            recomp::call(rdram, &ctx, setRaceCameraModeForced, (uint16_t)n, (uint16_t)follow_mode);
        }
        recomp::set(rdram, race::racer_count, (uint8_t)4);
        recomp::set(rdram, race::current_race_camera, race::camera_address(0));
    }
    ~Fixture() { recomp::release_rdram(rdram); }
    uint8_t* rdram;
    recomp_context ctx;
};

void BM_LookAtTransform(benchmark::State& state) {
    Fixture fx;
    for (auto _ : state) recomp::call(fx.rdram, &fx.ctx, updateRaceCameraLookAtTransform);
}
BENCHMARK(BM_LookAtTransform);

void BM_TransformFromAngles(benchmark::State& state) {
    Fixture fx;
    for (auto _ : state) recomp::call(fx.rdram, &fx.ctx, updateRaceCameraTransformFromAngles);
}
BENCHMARK(BM_TransformFromAngles);

void BM_UpdateFourRaceCameras(benchmark::State& state) {
    Fixture fx;
    for (auto _ : state) recomp::call(fx.rdram, &fx.ctx, updateRaceCameras);
}
BENCHMARK(BM_UpdateFourRaceCameras);

} // namespace
