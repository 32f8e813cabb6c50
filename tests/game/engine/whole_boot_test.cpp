// The whole boot through the runtime's start sequence: the game's entry on
// the real OS layer with its event threads, the null renderer, a fake audio
// microcode and fake input (a controller on port 0). Retraces come at the VI
// thread's pace; the microcode runs once per audio task and ends the run
// after ten game frames.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "game/engine/boot.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/scheduler.hpp"
#include "game/race/flow_router.hpp"
#include "game/sections.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/input.hpp"
#include "kelvarn/renderer_context.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/start.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/threads.hpp"

namespace {

namespace fs = std::filesystem;
using recomp::GameAddr;
using namespace drimzel::boot;
namespace sc = drimzel::scheduler;
namespace fr = drimzel::frame;
constexpr uint16_t start_button = 0x1000;

constexpr uint16_t initial_retrace_counter = 0xFF0; // game data: wraps during the run
constexpr GameAddr audio_thread = 0x8015A6B8u;

struct Snapshot {
    bool taken = false;
    uint16_t frames = 0;
    uint16_t retrace_counter = 0;
    // At the first audio task after the first game frame.
    uint16_t first_frames = 0;
    uint16_t first_retrace_counter = 0;
    uint16_t first_last_retrace = 0;
    std::vector<int32_t> priorities;
    uint32_t first_bss_word = 0, before_bss = 0;
    uint16_t last_retrace = 0;
    uint32_t first_task_slot = 0;
    uint16_t pad_buttons = 0;
    uint32_t shown_framebuffer = 0;
} g_snapshot;
std::atomic<int> g_pad_reads{0};

bool read_pad(int port, uint16_t* buttons, float* x, float* y) {
    if (port != 0) return false;
    g_pad_reads.fetch_add(1);
    *buttons = start_button;
    *x = 0;
    *y = 0;
    return true;
}
kelvarn::input::PadDescription describe(int port) {
    return port == 0 ? kelvarn::input::PadDescription{1, 0} : kelvarn::input::PadDescription{0, 0};
}
std::atomic<int> g_audio_tasks{0};

int fake_audio_microcode(uint8_t* rdram, uint32_t) {
    g_audio_tasks.fetch_add(1);
    // The game threads run on meanwhile: the window's start is read counter
    // first and its end frames first, so a late read only widens the
    // retraces counted against the frames.
    const uint16_t first_counter = recomp::get(rdram, sc::retrace_counter);
    const uint16_t first_last_retrace = recomp::get(rdram, last_retrace_count);
    const uint16_t frames = recomp::get(rdram, drimzel::game_tasks::game_frame_counter);
    if (g_snapshot.first_frames == 0 && frames >= 1) {
        g_snapshot.first_frames = frames;
        g_snapshot.first_retrace_counter = first_counter;
        g_snapshot.first_last_retrace = first_last_retrace;
    }
    if (!g_snapshot.taken && frames >= 10) {
        Snapshot& s = g_snapshot;
        s.taken = true;
        s.frames = frames;
        s.retrace_counter = recomp::get(rdram, sc::retrace_counter);
        for (GameAddr t :
             {boot_thread, game_thread, sc::state::scheduler_thread.address(sc::state_address),
              sc::state::swap_thread.address(sc::state_address), audio_thread, drimzel::controller::thread_record}) {
            s.priorities.push_back(recomp::mem_w(rdram, t + 4));
        }
        s.first_bss_word = recomp::mem_wu(rdram, bss_start);
        s.before_bss = recomp::mem_wu(rdram, bss_start - 4);
        s.last_retrace = recomp::get(rdram, last_retrace_count);
        s.first_task_slot =
            recomp::get(rdram, drimzel::game_tasks::node_address(0), drimzel::game_tasks::task::slots[0]);
        s.pad_buttons = recomp::mem_hu(rdram, drimzel::controller::pad_copy);
        s.shown_framebuffer = kelvarn::osViGetNextFramebuffer();
        kelvarn::quit();
    }
    return 1;
}

recomp::rsp::microcode_t lookup(const kelvarn::OSTask* task) {
    return task->type() == kelvarn::task_type::audio ? fake_audio_microcode : nullptr;
}

void put_u32(std::vector<uint8_t>& rom, GameAddr a, uint32_t v) {
    const size_t at = 0x1000 + (a - 0x80000400u);
    for (int i = 0; i < 4; i++) rom[at + (size_t)i] = (uint8_t)(v >> (24 - 8 * i));
}

TEST(WholeBoot, GameThreadRunsOneFramePerTwoRetracesWithAudioOnTheRsp) {
    char tmpl[] = "/tmp/dzl-boot-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);

    // The road's cartridge: the boot's start-up asset and the audio
    // start-up's sample bank and data.
    std::vector<uint8_t> rom = testkit::road_rom();
    put_u32(rom, sc::retrace_counter.address(), (uint32_t)initial_retrace_counter << 16);
    put_u32(rom, bss_start - 4, 0xCDCDCDCDu);
    put_u32(rom, bss_start, 0xABABABABu);
    std::ofstream(dir / "boottest.z64", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), (std::streamsize)rom.size());

    drimzel::register_game_sections();
    recomp::register_config_path(dir);
    recomp::GameEntry entry;
    entry.rom_digest = XXH3_64bits(rom.data(), rom.size());
    entry.display_name = "Boot Test";
    entry.game_id = u8"boottest";
    entry.mod_game_id = "boottest";
    entry.entry_address = (gpr)(int32_t)0x80000400;
    entry.entry_function = recomp_entrypoint;
    recomp::register_game(entry);

    recomp::Configuration config;
    config.rsp_callbacks.lookup_microcode = lookup;
    config.renderer_callbacks.create_render_context = kelvarn::renderer::create_null_render_context;
    config.input_callbacks.read_pad = read_pad;
    config.input_callbacks.describe_pad = describe;
    recomp::start_game(u8"boottest", "");
    {
        // A boot that never reaches its tenth frame would keep the host loop
        // running for ever: end it and let the checks below fail.
        std::mutex m;
        std::condition_variable_any cv;
        std::jthread watchdog([&](std::stop_token stop) {
            std::unique_lock lock(m);
            cv.wait_for(lock, stop, testkit::long_hang_guard, [] { return false; });
            if (!stop.stop_requested()) kelvarn::quit();
        });
        recomp::start(config);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    const Snapshot& s = g_snapshot;
    ASSERT_TRUE(s.taken);
    EXPECT_EQ(s.priorities, (std::vector<int32_t>{0, 10, 120, 100, 110, 20}));
    // The first byte of the cleared data is the controller count (one).
    EXPECT_EQ(s.first_bss_word, 0x01000000u);
    EXPECT_EQ(s.before_bss, 0xCDCDCDCDu);
    // The first game mode ran once and went on to the start-up countdown.
    EXPECT_EQ(s.first_task_slot, drimzel::race::vram::waitStartupRumbleInit);
    // Retraces counted by the scheduler (the game's notification of the
    // current one waits for this audio task) against frames: a frame needs
    // two retraces, counted from the first frame on, as retraces that come
    // while the game systems start up find the game's queue full. No upper
    // bound: a host that stalls the game threads delivers the retraces it
    // held back at once and the game's two-message queue drops the excess,
    // as it should; the exact pace is checked with retraces posted by hand
    // (boot_test.cpp).
    const int retraces = (s.retrace_counter - s.first_retrace_counter) & 0xFFF;
    const int frames = s.frames - s.first_frames;
    EXPECT_GE(retraces - 2 * frames, -2) << retraces << " retraces, " << frames << " frames";
    EXPECT_GE(g_audio_tasks.load(), (int)s.frames);
    // The game thread's copy of the counter moved on with the retraces it got.
    EXPECT_NE(s.last_retrace, s.first_last_retrace);
    EXPECT_LE((s.last_retrace - s.first_retrace_counter) & 0xFFF, retraces) << std::hex << s.last_retrace;
    // The pads were read on the controller thread and reached the game's
    // copy; the frames' render tasks went through the renderer and their
    // pictures were shown.
    EXPECT_EQ(s.pad_buttons, start_button);
    EXPECT_GE(g_pad_reads.load(), 1);
    EXPECT_TRUE(s.shown_framebuffer == fr::framebuffer(0) || s.shown_framebuffer == fr::framebuffer(1) ||
                s.shown_framebuffer == fr::framebuffer(2))
        << std::hex << s.shown_framebuffer;
}

} // namespace
