// One four-player race frame through the test kit's frame driver on the
// road's cartridge: the gameplay state's world step with the scripted racers,
// the callback tasks, the cameras and the HUD, then the display-list build of
// the four viewports and the screen layers (target: under 1 ms a frame). The
// racers never finish; the driver's own decoding of the list is off.
#include <benchmark/benchmark.h>

#include "game/engine/game_tasks.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_scene.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/race.hpp"

namespace {

testkit::FrameDriver* g_driver = nullptr;

class RaceFrameRig : public testkit::FrameDriverTest {
public:
    using testkit::FrameDriverTest::drive;
    void TestBody() override {}
    testkit::Rdram& memory() { return rdram; }
};

void BM_FourPlayerRaceFlowFrame(benchmark::State& state) {
    for (auto _ : state) g_driver->run();
}
BENCHMARK(BM_FourPlayerRaceFlowFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RaceFrameRig rig;
    testkit::race::ScriptedRacers racers(rig.memory());
    testkit::race::FakeGround ground = testkit::race::FakeGround::flat(0);
    ground.install();
    bool racing = false;
    const bool done = rig.drive([&](testkit::FrameDriver& d) {
        testkit::start_road_race(d, 2, 4, drimzel::race::mode_race);
        racing = d.run_until(
            [&] {
                auto g = d.group(drimzel::race::group::router);
                return g && g->state == drimzel::race::vram::updateRaceGameplayFlow;
            },
            400);
        d.set_decoding(false);
        g_driver = &d;
        if (racing) benchmark::RunSpecifiedBenchmarks();
    });
    benchmark::Shutdown();
    return done && racing ? 0 : 1;
}
