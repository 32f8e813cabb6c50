// The race cameras' per-frame costs: one look-at build, one angle build, the
// dispatch of four cameras whose mode runs the look-at builder, and a frame
// of four chase cameras over four racers (target: under 20 µs a frame).
#include <benchmark/benchmark.h>

#include "game/race/camera_modes.hpp"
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

// Times the race camera code on a memory image that each fixture reserves for itself. The fixture
// gives the cameras a pose and puts them in mode 1, whose table entry leads to the bench's own
// mode function. Two benchmarks call a view builder directly on the current camera, a third goes
// through the updateRaceCameras dispatch, and the last switches the cameras to mode 2 and moves
// the racers before each dispatch. Poses live in the image and carry over from one iteration to
// the next.
constexpr uint32_t follow_mode = 1;
// The mode table holds 32-bit addresses, so the host function needs one. The same value is
// registered with the overlays and stored in the table, and the two must match for the dispatch to
// reach the function.
constexpr uint32_t follow_probe = 0x80E64400u;

// A mode that follows a moving point and builds the view from it.
extern "C" void bench_follow_mode(uint8_t* rdram, recomp_context* ctx) {
    uint32_t cam = recomp::get(rdram, race::current_race_camera);
    // The target moves in x and the eye in z, so the line between them changes from call to call.
    // The builder runs last so that it works from the new pose.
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
        // r29 is the MIPS stack pointer. The address is sign-extended into the 64-bit register,
        // giving 0xFFFFFFFF80780000.
        ctx.r29 = (gpr)(int64_t)(int32_t)0x80780000u;
        testkit::load_fixed_math_tables(rdram);
        recomp::store_w(rdram, race::camera_mode_table + 4 * follow_mode, follow_probe);
        for (uint32_t n = 0; n < race::viewport_count; n++) {
            uint32_t cam = race::camera_address(n);
            // Eye x is 0x1230000 for camera 0 and 0x2460000 for camera 1. The target starts
            // 0xAA0000 beyond the eye toward -z, so the two begin apart.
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
        // The direct benchmarks skip the dispatch and pass no camera, so the builders' camera is
        // chosen here.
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

// Four chase cameras over four racers close enough to mark sectors, each
// racer creeping along its heading so the cameras keep turning.
void BM_FourChaseCameras(benchmark::State& state) {
    using rp = drimzel::racers::race_player;
    constexpr uint32_t chase_mode = 2;
    Fixture fx;
    uint8_t* rdram = fx.rdram;
    recomp::store_w(rdram, race::camera_mode_table + 4 * chase_mode, race::vram::initRaceCameraChase);
    // Multiplying by 3 and keeping three bits gives 0, 3, 6, 1, 4, 7, 2, 5: each sector once, out
    // of order.
    for (uint32_t k = 0; k < 8; k++) recomp::store_b(rdram, race::chase_sector_preferences + k, (uint8_t)((k * 3) & 7));
    for (uint32_t k = 0; k < 9; k++) recomp::store_h(rdram, race::chase_angle_offsets + 2 * k, (uint16_t)(0x100 * k));
    for (uint32_t n = 0; n < race::viewport_count; n++) {
        uint32_t r = drimzel::racers::racer_address(n);
        for (uint32_t k = 0; k < 3; k++) {
            // Racer 3 starts at x and z 0x3C0000 but y only 0x60000, so the group is spread out
            // mostly on the level.
            int32_t p = (int32_t)((k == 1 ? 0x20000 : 0x140000) * n);
            recomp::set(rdram, r, rp::position[k], p);
            recomp::set(rdram, r, rp::projected_position[k], p);
        }
        recomp::set(rdram, r, rp::yaw, (int16_t)(0x200 * n));
        recomp::call(rdram, &fx.ctx, setRaceCameraModeForced, (uint16_t)n, (uint16_t)chase_mode);
    }
    for (auto _ : state) {
        for (uint32_t n = 0; n < race::viewport_count; n++) {
            uint32_t r = drimzel::racers::racer_address(n);
            recomp::set(rdram, r, rp::position[2], recomp::get(rdram, r, rp::position[2]) - 0x800);
            // Reads the z just stored, so the projected point stays 0xC0000 ahead of the moved
            // racer: after the first step racer 0 is at -0x800 and its projection at -0xC0800.
            recomp::set(rdram, r, rp::projected_position[2], recomp::get(rdram, r, rp::position[2]) - 0xC0000);
        }
        recomp::call(rdram, &fx.ctx, updateRaceCameras);
    }
}
BENCHMARK(BM_FourChaseCameras);

} // namespace
