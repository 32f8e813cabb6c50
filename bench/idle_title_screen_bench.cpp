// CPU use of the game thread on an idle title screen: the road's cartridge
// booted by the test kit's frame driver, then the game thread's own message
// loop (gameThreadMain) on the real OS layer, fed a retrace 60 times a
// second from a host thread, every render task ended as the frame that
// submitted it ends and the pads read by the real controller thread. Prints
// the process's CPU seconds per wall second over five seconds and the game
// frames run meanwhile (30 a second). Target: below 0.05, the game thread
// asleep while it waits for the next retrace.
//
//   build/bench/idle_title_screen_bench
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "game/engine/boot.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scheduler.hpp"
#include "game/menus/main_menu.hpp"
#include "game/race/flow_router.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "testkit/frame_driver.hpp"

namespace {

namespace mm = drimzel::menus::main_menu;
namespace gt = drimzel::game_tasks;
namespace sc = drimzel::scheduler;
namespace boot = drimzel::boot;
using recomp::GameAddr;

constexpr GameAddr task_queue = 0x80E67000u; // the render tasks the game submits
constexpr GameAddr task_messages = 0x80E67020u;
constexpr GameAddr retrace_message = 0x80E67100u;
constexpr auto warm_up = std::chrono::seconds(1);
constexpr auto measured = std::chrono::seconds(5);

class IdleRig : public testkit::FrameDriverTest {
public:
    using testkit::FrameDriverTest::drive;
    void TestBody() override {}
};

std::atomic<bool> g_looping{false};
std::atomic<int> g_frames{0};
GameAddr g_menu_task = 0;

GameAddr main_menu_task(uint8_t* rdram) {
    for (GameAddr t = recomp::get(rdram, gt::list_head, gt::task::next); t != 0;
         t = recomp::get(rdram, t, gt::task::next)) {
        if (recomp::get(rdram, t, gt::task::group) == drimzel::race::group::main_menu) return t;
    }
    return 0;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec +
           ((double)u.ru_utime.tv_usec + (double)u.ru_stime.tv_usec) / 1e6;
}

// The end of each game frame (its last step is the pad read): the frame's
// render tasks end, and the menu's idle countdown is held so no attract
// demo starts.
void end_of_frame(uint8_t* rdram, recomp_context* ctx) {
    for (int64_t m; (m = gamethreads::take(rdram, ctx, task_queue)) >= 0;) {
        const auto t = (GameAddr)m;
        if (t != drimzel::frame::render_task_address(0) && t != drimzel::frame::render_task_address(1)) continue;
        gamethreads::send(rdram, ctx, boot::render_done_queue, recomp::get(rdram, t, sc::sched_task::done_message));
    }
    recomp::set(rdram, g_menu_task, gt::task::data[mm::idle_local], mm::idle_frames);
    g_frames++;
    requestControllerRead(rdram, ctx);
}

} // namespace

int main() {
    IdleRig rig;
    std::thread meter([] {
        while (!g_looping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(warm_up);
        const double cpu0 = cpu_seconds();
        const int frames0 = g_frames;
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(measured);
        const double cpu = cpu_seconds() - cpu0;
        const int frames = g_frames - frames0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("idle title screen: %.3f CPU seconds per wall second (%.2f CPU s over %.1f s), %d game frames\n",
                    cpu / wall, cpu, wall, frames);
        std::fflush(stdout);
        std::_Exit(frames > 0 ? 0 : 1);
    });
    std::thread retraces([] {
        while (!g_looping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
            kelvarn::enqueue_external_message((int32_t)boot::game_retrace_queue, retrace_message, false, false);
        }
    });
    rig.drive([&](testkit::FrameDriver& d) {
        uint8_t* rdram = d.memory();
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, drimzel::race::startup_asset_start, drimzel::race::startup_asset_end,
               drimzel::race::startup_asset_slot);
        d.start_flow(drimzel::race::group::main_menu, mm::vram::initMainMenu);
        d.run(40); // past the fade-in
        g_menu_task = main_menu_task(rdram);
        if (g_menu_task == 0) std::_Exit(1);

        d.call(osCreateMesgQueue_recomp, task_queue, task_messages, 8);
        recomp::store_h(rdram, retrace_message, boot::message_retrace);
        testkit::fake(getSchedulerGraphicsTaskQueue, [](uint8_t*, recomp_context* c) { recomp::ret(c, task_queue); });
        testkit::fake(initGameSystems, [](uint8_t*, recomp_context*) {});
        testkit::fake(requestControllerRead, end_of_frame);
        g_looping = true;
        d.call(gameThreadMain);
    });
    meter.join();
    return 1;
}
