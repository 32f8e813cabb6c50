// The game's boot and its game thread on the real OS layer without event
// threads. The first game mode is replaced by a recorder that checks each
// frame and posts the next frame's events from the game thread, so every
// step is ordered by the OS layer's priorities alone.
#include <atomic>
#include <vector>

#include "game/engine/boot.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/scheduler.hpp"
#include "game_threads_fixture.hpp"
#include "kelvarn/mesgqueue.hpp"

extern "C" void audioThreadMain(uint8_t* rdram, recomp_context* ctx);

namespace {

using namespace drimzel::boot;
using namespace gamethreads;
namespace gt = drimzel::game_tasks;
namespace sc = drimzel::scheduler;

constexpr GameAddr S = scheduler_state;
constexpr GameAddr message_cells = 0x80E50000u; // u16 message types, 4 bytes apart
constexpr GameAddr pattern = 0x800B30F0u;
constexpr GameAddr pad_read_buffer = 0x800E4C00u;
constexpr GameAddr pads_read_message = 0x800E4BECu;
constexpr GameAddr audio_thread = 0x8015A6B8u;

GameAddr message_of_type(uint8_t* rdram, uint16_t type) {
    GameAddr cell = message_cells + 4u * type;
    recomp::store_h(rdram, cell, type);
    return cell;
}

// One retrace as the hardware would bring it, followed by the end of any
// audio task it started (there is no RSP here).
void retrace(uint8_t* rdram, recomp_context* ctx) {
    send(rdram, ctx, S + sc::state::event_queue, sc::event_retrace);
    send(rdram, ctx, S + sc::state::event_queue, sc::event_rsp_done);
}

int32_t priority(uint8_t* rdram, GameAddr thread) { return recomp::mem_w(rdram, thread + 4); }

std::atomic<int> g_frames{0};
std::atomic<bool> g_script_done{false};
uint16_t g_counter_at_frame2 = 0;

void recorder(uint8_t* rdram, recomp_context* ctx) {
    const int n = ++g_frames;
    SCOPED_TRACE(n);
    const uint16_t counter = recomp::mem_hu(rdram, sc::retrace_counter);
    if (n > 1) {
        EXPECT_EQ(recomp::mem_hu(rdram, last_retrace_count), counter);
    }
    EXPECT_EQ(recomp::mem_hu(rdram, gt::game_frame_counter), n);
    switch (n) {
    case 1: {
        // Threads and their priorities; the boot thread has become the idle thread.
        const std::pair<GameAddr, int32_t> threads[] = {
            {boot_thread, 0}, {game_thread, 10}, {S + sc::state::scheduler_thread, 120},
            {S + sc::state::swap_thread, 100}, {audio_thread, 110}};
        for (auto [thread, expected] : threads) EXPECT_EQ(priority(rdram, thread), expected) << std::hex << thread;
        const std::pair<GameAddr, int32_t> queues[] = {
            {rom_dma_queue, 1}, {render_done_queue, 8}, {game_retrace_queue, 2}, {game_controller_queue, 8}};
        for (auto [queue, size] : queues) EXPECT_EQ(recomp::mem_w(rdram, queue + 0x10), size) << std::hex << queue;
        for (GameAddr a : menu_option_bytes) EXPECT_EQ(recomp::mem_bu(rdram, a), 0) << std::hex << a;
        EXPECT_EQ(recomp::mem_bu(rdram, rumble_option), 0);
        EXPECT_EQ(recomp::mem_bu(rdram, rumble_ports), 0);
        EXPECT_EQ(recomp::mem_bu(rdram, gt::free_render_task_count), 2);
        // The first retrace clears the toggle, the second runs frame 2.
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        break;
    }
    case 2:
        g_counter_at_frame2 = counter;
        // A third waiting retrace does not fit the game's queue and is lost.
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        break;
    case 3:
        EXPECT_EQ(counter, (uint16_t)((g_counter_at_frame2 + 3) & 0xFFF));
        EXPECT_EQ(count(rdram, game_retrace_queue), 0);
        // Retraces posted first still come after pads-read and render-done.
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        recomp::store_b(rdram, pattern, 0x01);
        recomp::store_h(rdram, pad_read_buffer, 0x8000);
        recomp::store_b(rdram, pad_read_buffer + 4, 0);
        recomp::store_h(rdram, pads_read_message, message_pads_read);
        send(rdram, ctx, game_controller_queue, pads_read_message);
        recomp::store_b(rdram, gt::free_render_task_count, 0);
        recomp::store_b(rdram, render_task_busy[0], 0x03);
        recomp::store_b(rdram, render_task_busy[1], 0x03);
        send(rdram, ctx, render_done_queue, message_of_type(rdram, message_render_task0_done));
        break;
    case 4:
        EXPECT_EQ(recomp::mem_hu(rdram, gt::input::pad_copy), 0x8000);
        EXPECT_EQ(recomp::mem_wu(rdram, gt::input::held), 0x8000u);
        EXPECT_EQ(recomp::mem_bu(rdram, gt::free_render_task_count), 1);
        EXPECT_EQ(recomp::mem_bu(rdram, render_task_busy[0]), 0x02);
        EXPECT_EQ(recomp::mem_bu(rdram, render_task_busy[1]), 0x03);
        for (uint16_t type : {0, 2, 4, 7, 8, 10, 0x109}) send(rdram, ctx, render_done_queue, message_of_type(rdram, type & 0xFF));
        send(rdram, ctx, render_done_queue, message_of_type(rdram, message_render_task1_done));
        retrace(rdram, ctx);
        retrace(rdram, ctx);
        break;
    case 5:
        EXPECT_EQ(recomp::mem_bu(rdram, gt::free_render_task_count), 2);
        EXPECT_EQ(recomp::mem_bu(rdram, render_task_busy[0]), 0x02);
        EXPECT_EQ(recomp::mem_bu(rdram, render_task_busy[1]), 0x02);
        EXPECT_EQ(recomp::mem_wu(rdram, gt::input::held), 0x8000u);
        // Pre-NMI through the scheduler ends the game frames.
        send(rdram, ctx, S + sc::state::event_queue, sc::event_pre_nmi);
        g_script_done = true;
        break;
    default: ADD_FAILURE() << "a game frame ran after pre-NMI"; break;
    }
}

class BootTest : public GameThreadsTest {
protected:
    BootTest() {
        testkit::register_function(boot_thread_entry, bootThreadMain);
        testkit::register_function(game_thread_entry, gameThreadMain);
        testkit::register_function(sc::scheduler_thread_entry, schedulerThreadMain);
        testkit::register_function(sc::swap_thread_entry, schedulerSwapBufferThreadMain);
        testkit::register_function(0x8009FC0Cu, audioThreadMain);
        testkit::register_function(first_flow, recorder);
        g_frames = 0;
        g_script_done = false;
    }
    void post_retrace() {
        kelvarn::enqueue_external_message((int32_t)(S + sc::state::event_queue), sc::event_retrace, false, false);
        kelvarn::enqueue_external_message((int32_t)(S + sc::state::event_queue), sc::event_rsp_done, false, false);
    }
};

TEST_F(BootTest, GameFramesFollowEverySecondRetraceAndMessagesInQueueOrder) {
    rdram.w32(tv_type, 1);
    for (GameAddr a : menu_option_bytes) rdram.w8(a, 0xFF);
    rdram.w8(rumble_option, 1);
    rdram.w8(rumble_ports, 0x0F);
    call(main_recomp, 0x77u);
    // Once the first game mode exists the game thread polls its queues; the
    // first retrace comes from here, the rest from the recorder.
    ASSERT_TRUE(wait_for([&] { return rdram.r32(gt::list_head + gt::task::next) != 0; }));
    post_retrace();
    ASSERT_TRUE(wait_for([] { return g_script_done.load(); })) << g_frames.load() << " frames ran";
    EXPECT_EQ(rdram.r32(0x801237B0u + 0x14), 1u);
    EXPECT_EQ(rdram.r32(0x80123960u + 0x14), 2u);

    // Shut down: render-done messages are taken and ignored, retraces no
    // longer run frames or update the copy of the retrace counter.
    const uint16_t last = rdram.r16(last_retrace_count);
    kelvarn::enqueue_external_message((int32_t)render_done_queue, message_cells + 4 * message_render_task0_done, false,
                                      false);
    for (int i = 0; i < 4; i++) post_retrace();
    ASSERT_TRUE(wait_for([&] {
        return rdram.r16(sc::retrace_counter) == (uint16_t)((last + 4) & 0xFFF) &&
               kelvarn::MQ_GET_COUNT(rdram, (int32_t)game_retrace_queue) == 0 &&
               kelvarn::MQ_GET_COUNT(rdram, (int32_t)render_done_queue) == 0;
    }));
    EXPECT_EQ(rdram.r8(gt::free_render_task_count), 2);
    EXPECT_EQ(rdram.r16(last_retrace_count), last);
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
