// The game's boot and its game thread on the real OS layer without event
// threads, with the real controller thread, framebuffer render tasks and
// scheduler. The first game mode is replaced by a recorder that checks each
// frame and plays the hardware from the game thread (retraces, the end of
// each RSP task, the RDP's work), so every step is ordered by the OS layer's
// priorities alone. The host's input is a fake: a controller with a Rumble
// Pak on port 0, nothing on the other ports.
#include <atomic>
#include <vector>

#include "game/engine/boot.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/scheduler.hpp"
#include "kelvarn/input.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/rom.hpp"
#include "testkit/audio_stages.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/game_threads_fixture.hpp"

namespace {

using namespace drimzel::boot;
using namespace gamethreads;
namespace gt = drimzel::game_tasks;
namespace sc = drimzel::scheduler;
namespace ctl = drimzel::controller;
namespace fr = drimzel::frame;

constexpr GameAddr S = sc::state_address;
constexpr GameAddr message_cells = 0x80E50000u; // u16 message types, 4 bytes apart
constexpr GameAddr audio_thread = 0x8015A6B8u;
constexpr GameAddr task0 = fr::render_task_address(0);

GameAddr busy_byte(uint32_t task) { return fr::render_task::busy.address(fr::render_task_address(task)); }

GameAddr message_of_type(uint8_t* rdram, uint16_t type) {
    GameAddr cell = message_cells + 4u * type;
    recomp::store_h(rdram, cell, type);
    return cell;
}

// The host's side of the controllers.
std::atomic<uint16_t> g_buttons{0};
std::atomic<int> g_motor_stops{0};
std::atomic<int> g_motor_starts{0};
bool read_pad(int port, uint16_t* buttons, float* x, float* y) {
    if (port != 0) return false;
    *buttons = g_buttons.load();
    *x = 0;
    *y = 0;
    return true;
}
void set_rumble(int port, bool on) {
    if (port == 0) (on ? g_motor_starts : g_motor_stops).fetch_add(1);
}
kelvarn::input::PadDescription describe(int port) {
    return port == 0 ? kelvarn::input::PadDescription{1, 1} : kelvarn::input::PadDescription{0, 0};
}

// The RSP and the RDP: every task on the RSP ends, a graphics task together
// with its RDP work, until the RSP is idle. The scheduler starts the next
// task (an audio task waiting for a yield, a deferred or a following
// graphics task) before each post returns.
void run_rsp(uint8_t* rdram, recomp_context* ctx) {
    for (int guard = 0; guard < 16; guard++) {
        const uint32_t flags = recomp::get(rdram, sc::rsp_task_flags);
        if (flags == 0) return;
        if ((flags & sc::rsp_audio) == 0) send(rdram, ctx, sc::state::rdp_done_queue.address(S), sc::event_rdp_done);
        send(rdram, ctx, sc::state::event_queue.address(S), sc::event_rsp_done);
    }
    ADD_FAILURE() << "the RSP never became idle";
}

// One retrace as the hardware would bring it, and the end of every task it
// let start.
void retrace(uint8_t* rdram, recomp_context* ctx) {
    send(rdram, ctx, sc::state::event_queue.address(S), sc::event_retrace);
    run_rsp(rdram, ctx);
}

int32_t priority(uint8_t* rdram, GameAddr thread) { return recomp::mem_w(rdram, thread + 4); }
uint32_t shown_framebuffer(uint8_t* rdram, recomp_context* ctx) {
    return (uint32_t)recomp::call(rdram, ctx, osViGetNextFramebuffer_recomp);
}

std::atomic<int> g_frames{0};
std::atomic<bool> g_script_done{false};
uint16_t g_counter_at_frame2 = 0;

void recorder(uint8_t* rdram, recomp_context* ctx) {
    const int n = ++g_frames;
    SCOPED_TRACE(n);
    const uint16_t counter = recomp::get(rdram, sc::retrace_counter);
    if (n > 1) {
        EXPECT_EQ(recomp::get(rdram, last_retrace_count), counter);
    }
    EXPECT_EQ(recomp::get(rdram, gt::game_frame_counter), n);
    switch (n) {
    case 1: {
        // Threads and their priorities; the boot thread has become the idle thread.
        const std::pair<GameAddr, int32_t> threads[] = {{boot_thread, 0},
                                                        {game_thread, 10},
                                                        {sc::state::scheduler_thread.address(S), 120},
                                                        {sc::state::swap_thread.address(S), 100},
                                                        {audio_thread, 110},
                                                        {ctl::thread_record, 20}};
        for (auto [thread, expected] : threads) EXPECT_EQ(priority(rdram, thread), expected) << std::hex << thread;
        const std::pair<GameAddr, int32_t> queues[] = {
            {rom_dma_queue, 1}, {render_done_queue, 8}, {game_retrace_queue, 2}, {game_controller_queue, 8}};
        for (auto [queue, size] : queues) EXPECT_EQ(recomp::mem_w(rdram, queue + 0x10), size) << std::hex << queue;
        for (GameAddr a : menu_option_bytes) EXPECT_EQ(recomp::mem_bu(rdram, a), 0) << std::hex << a;
        EXPECT_EQ(recomp::get(rdram, ctl::rumble_option), 0);
        EXPECT_EQ(recomp::get(rdram, ctl::rumble_ports), 0);
        EXPECT_EQ(recomp::get(rdram, ctl::pattern), 0x01);
        EXPECT_EQ(recomp::get(rdram, fr::free_render_task_count), 2);
        // The first retrace clears the toggle, the second runs frame 2.
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        break;
    }
    case 2:
        g_counter_at_frame2 = counter;
        // Frame 1's render task reached the RSP through the scheduler.
        EXPECT_EQ(recomp::mem_bu(rdram, busy_byte(0)), 0x01);
        EXPECT_EQ(recomp::get(rdram, fr::free_render_task_count), 1);
        EXPECT_EQ(recomp::get(rdram, S, sc::state::current_graphics), task0);
        EXPECT_EQ(recomp::get(rdram, sc::rsp_task_flags), sc::rsp_graphics);
        // A third waiting retrace does not fit the game's queue and is lost.
        // Meanwhile frame 1's picture is finished and shown at its target.
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        break;
    case 3:
        EXPECT_EQ(counter, (uint16_t)((g_counter_at_frame2 + 3) & 0xFFF));
        EXPECT_EQ(count(rdram, game_retrace_queue), 0);
        EXPECT_EQ(shown_framebuffer(rdram, ctx), fr::framebuffer(1));
        EXPECT_EQ(recomp::get(rdram, S, sc::state::screen_blanked), 0u);
        // Frame 1's task is free again; frame 2's is on the RSP.
        EXPECT_EQ(recomp::mem_bu(rdram, busy_byte(0)), 0x00);
        EXPECT_EQ(recomp::mem_bu(rdram, busy_byte(1)), 0x01);
        EXPECT_EQ(recomp::get(rdram, fr::free_render_task_count), 1);
        // Retraces posted first still come after render-done (frame 2's task
        // ends in the first of them) and after the pads read at the end of
        // this frame. Only bit 0 of a busy byte belongs to the game thread.
        recomp::store_b(rdram, busy_byte(1), 0x03);
        g_buttons = 0x8000;
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        break;
    case 4:
        EXPECT_EQ(recomp::mem_hu(rdram, ctl::pad_copy), 0x8000);
        EXPECT_EQ(recomp::mem_wu(rdram, gt::input::held), 0x8000u);
        EXPECT_EQ(shown_framebuffer(rdram, ctx), fr::framebuffer(2));
        // Frame 2's task is free; frame 3's (task 0 again) is in flight.
        EXPECT_EQ(recomp::get(rdram, fr::free_render_task_count), 1);
        EXPECT_EQ(recomp::mem_bu(rdram, busy_byte(1)), 0x02);
        EXPECT_EQ(recomp::mem_bu(rdram, busy_byte(0)), 0x01);
        EXPECT_EQ(recomp::get(rdram, S, sc::state::current_graphics), task0);
        recomp::store_b(rdram, busy_byte(0), 0x03);
        // Types the game thread ignores, then the end of task 0 in the
        // first retrace; no new task is built while the hold is set.
        for (uint16_t type : {0, 2, 4, 7, 8, 10, 0x109}) {
            EXPECT_EQ(send(rdram, ctx, render_done_queue, message_of_type(rdram, type)), 0) << type;
        }
        recomp::set(rdram, fr::render_hold, 1);
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        break;
    case 5:
        EXPECT_EQ(recomp::get(rdram, fr::free_render_task_count), 2);
        EXPECT_EQ(recomp::mem_bu(rdram, busy_byte(0)), 0x02);
        EXPECT_EQ(recomp::mem_bu(rdram, busy_byte(1)), 0x02);
        EXPECT_EQ(recomp::mem_wu(rdram, gt::input::held), 0x8000u);
        EXPECT_EQ(shown_framebuffer(rdram, ctx), fr::framebuffer(0));
        EXPECT_EQ(recomp::get(rdram, sc::rsp_task_flags), 0u);
        // No motor was told anything while no player has rumble on.
        EXPECT_EQ(g_motor_stops.load() + g_motor_starts.load(), 0);
        // Pre-NMI through the scheduler ends the game frames.
        send(rdram, ctx, sc::state::event_queue.address(S), sc::event_pre_nmi);
        g_script_done = true;
        break;
    default:
        ADD_FAILURE() << "a game frame ran after pre-NMI";
        break;
    }
}

class BootTest : public GameThreadsTest {
protected:
    BootTest() {
        testkit::register_function(boot_thread_entry, bootThreadMain);
        testkit::register_function(game_thread_entry, gameThreadMain);
        testkit::register_function(sc::scheduler_thread_entry, schedulerThreadMain);
        testkit::register_function(sc::swap_thread_entry, schedulerSwapBufferThreadMain);
        testkit::register_function(ctl::thread_entry, controllerSubsystemThreadMain);
        testkit::register_audio_thread_functions();
        testkit::register_function(first_flow, recorder);
        kelvarn::input::set_callbacks({nullptr, read_pad, set_rumble, describe});
        g_frames = 0;
        g_script_done = false;
        g_buttons = 0;
        g_motor_stops = 0;
        g_motor_starts = 0;
    }
    ~BootTest() override {
        shut_down();
        kelvarn::input::set_callbacks({});
    }
    void post_retrace() {
        kelvarn::enqueue_external_message((int32_t)(sc::state::event_queue.address(S)), sc::event_retrace, false,
                                          false);
        kelvarn::enqueue_external_message((int32_t)(sc::state::event_queue.address(S)), sc::event_rsp_done, false,
                                          false);
    }
};

TEST_F(BootTest, GameFramesFollowEverySecondRetraceAndMessagesInQueueOrder) {
    // The audio start-up loads its sample bank (one without waves).
    recomp::set_rom_contents(testkit::road_rom());
    rdram.w32(tv_type, 1);
    for (GameAddr a : menu_option_bytes) rdram.w8(a, 0xFF);
    rdram.w8(ctl::rumble_option, 1);
    rdram.w8(ctl::rumble_ports, 0x0F);
    call(main_recomp, 0x77u);
    // Once the first game mode exists the game thread polls its queues; the
    // first retrace comes from here, the rest from the recorder.
    ASSERT_TRUE(wait_for([&] { return rdram.r32(gt::list_head, gt::task::next) != 0; }));
    post_retrace();
    ASSERT_TRUE(wait_for([] { return g_script_done.load(); })) << g_frames.load() << " frames ran";
    EXPECT_EQ(rdram.r32(boot_thread + 0x14), 1u);
    EXPECT_EQ(rdram.r32(game_thread + 0x14), 2u);

    // Shut down: the motors are stopped three times over, then once more on
    // every retrace; render-done messages are taken and ignored, retraces no
    // longer run frames or update the copy of the retrace counter.
    ASSERT_TRUE(wait_for([] { return g_motor_stops.load() == 3; })) << g_motor_stops.load() << " stops";
    const uint16_t last = rdram.r16(last_retrace_count);
    kelvarn::enqueue_external_message((int32_t)render_done_queue, message_cells + 4 * message_render_task0_done, false,
                                      false);
    for (int i = 1; i <= 4; i++) {
        post_retrace();
        ASSERT_TRUE(wait_for([&] {
            return rdram.r16(sc::retrace_counter) == (uint16_t)((last + i) & 0xFFF) && g_motor_stops.load() == 3 + i &&
                   kelvarn::MQ_GET_COUNT(rdram, (int32_t)game_retrace_queue) == 0;
        })) << "retrace "
            << i << ": " << g_motor_stops.load() << " stops";
    }
    EXPECT_EQ(kelvarn::MQ_GET_COUNT(rdram, (int32_t)render_done_queue), 0);
    EXPECT_EQ(rdram.r8(fr::free_render_task_count), 2);
    EXPECT_EQ(rdram.r16(last_retrace_count), last);
    EXPECT_EQ(g_motor_starts.load(), 0);
    EXPECT_EQ(g_frames.load(), 5);
}

// The entry clears the zero-initialised data 8 bytes at a time, ending 8
// bytes past its starting count, and enters main_recomp on the boot stack.
uint32_t g_main_sp = 0, g_main_arg = 0;
void fake_main(uint8_t*, recomp_context* ctx) {
    g_main_sp = (uint32_t)ctx->r29;
    g_main_arg = (uint32_t)ctx->r4;
}

class EntryTest : public testkit::GameTest {};

TEST_F(EntryTest, ClearsTheZeroInitialisedDataAndEntersMain) {
    testkit::register_function(main_address, fake_main);
    for (GameAddr a = bss_start - 16; a < bss_end + 16; a += 4) rdram.w32(a, 0xA5A5A5A5u);
    ctx.r4 = 0x1234;
    call(recomp_entrypoint);
    uint32_t nonzero = 0;
    for (GameAddr a = bss_start; a < bss_end; a += 4) nonzero += rdram.r32(a) != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(rdram.r32(bss_start - 4), 0xA5A5A5A5u);
    EXPECT_EQ(rdram.r32(bss_end), 0xA5A5A5A5u);
    EXPECT_EQ(g_main_sp, entry_stack_top);
    EXPECT_EQ(g_main_arg, 0x1234u);
}

} // namespace
