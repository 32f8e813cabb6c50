// One race frame of four racers riding and jumping on a generated course:
// updateRacePlayers then updateRacePlayersPostUpdate, through the real
// modes 0, 2, 1 and 22 and their post-updates (race_frame_fixture.hpp).
// Target: at most 0.3 ms a game frame (a game frame lasts 33 ms).
#include <benchmark/benchmark.h>

#include <cstring>

#include "game/sections.hpp"
#include "race_frame_fixture.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"

namespace {

// Frames before the race starts again (off the timing): by then every racer
// has ridden, jumped, landed and left the ground.
constexpr uint32_t run_frames = 240;

struct Fixture {
    Fixture() : rdram(recomp::reserve_rdram()), race(rdram, &ctx) {
        drimzel::register_game_sections();
        recomp::overlays::init_overlays();
        // No ROM is loaded, so the code sections are not placed: the
        // table-dispatched functions are added at their addresses.
        for (const racefix::Dispatched& d : racefix::dispatched())
            recomp::overlays::add_loaded_function((int32_t)d.address, d.fn);
        recomp_init_context(&ctx);
        start();
    }
    // The same start every time: the image cleared and set up again.
    void start() {
        std::memset(rdram, 0, 0x800000);
        ctx.r29 = (gpr)(int64_t)(int32_t)0x80780000u;
        race.set_up();
    }
    ~Fixture() { recomp::release_rdram(rdram); }

    uint8_t* rdram;
    recomp_context ctx;
    racefix::RaceFrame race;
};

void RaceFrame(benchmark::State& state) {
    Fixture f;
    uint32_t n = 0;
    for (auto _ : state) {
        if (n == run_frames) {
            state.PauseTiming();
            f.start();
            n = 0;
            state.ResumeTiming();
        }
        f.race.frame(n++);
    }
}
BENCHMARK(RaceFrame)->Unit(benchmark::kMicrosecond);

} // namespace
