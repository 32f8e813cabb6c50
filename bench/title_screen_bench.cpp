// One title-screen frame through the test kit's frame driver on the road's
// cartridge: the flow's update, the widgets, the five scene models and the
// display-list build (target: under 300 µs a frame). The driver's own decoding
// of the list is off; the menu's idle countdown is held so it never times out.
#include <benchmark/benchmark.h>

#include "game/engine/game_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/main_menu.hpp"
#include "game/race/flow_router.hpp"
#include "testkit/frame_driver.hpp"

namespace {

namespace mm = drimzel::menus::main_menu;
namespace gt = drimzel::game_tasks;

testkit::FrameDriver* g_driver = nullptr;
uint8_t* g_rdram = nullptr;
recomp::GameAddr g_menu_task = 0;

class TitleScreenRig : public testkit::FrameDriverTest {
public:
    using testkit::FrameDriverTest::drive;
    void TestBody() override {}
    uint8_t* memory() { return rdram.get(); }
};

recomp::GameAddr main_menu_task(uint8_t* rdram) {
    for (recomp::GameAddr t = recomp::get(rdram, gt::list_head, gt::task::next); t != 0;
         t = recomp::get(rdram, t, gt::task::next)) {
        if (recomp::get(rdram, t, gt::task::group) == drimzel::race::group::main_menu) return t;
    }
    return 0;
}

void BM_TitleScreenFrame(benchmark::State& state) {
    for (auto _ : state) {
        recomp::set(g_rdram, g_menu_task, gt::task::data[mm::idle_local], mm::idle_frames);
        g_driver->run();
    }
}
BENCHMARK(BM_TitleScreenFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TitleScreenRig rig;
    g_rdram = rig.memory();
    const bool done = rig.drive([&](testkit::FrameDriver& d) {
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, drimzel::race::startup_asset_start, drimzel::race::startup_asset_end,
               drimzel::race::startup_asset_slot);
        d.start_flow(drimzel::race::group::main_menu, mm::vram::initMainMenu);
        d.run(40); // past the fade-in
        d.set_decoding(false);
        g_menu_task = main_menu_task(g_rdram);
        g_driver = &d;
        if (g_menu_task != 0) benchmark::RunSpecifiedBenchmarks();
    });
    benchmark::Shutdown();
    return done && g_menu_task != 0 ? 0 : 1;
}
