// Hand-over between game threads: blocking message round trips between two
// game threads of equal priority (two hand-overs per round).
#include <benchmark/benchmark.h>

#include <semaphore>

#include "kelvarn/lifecycle.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/os_constants.hpp"
#include "kelvarn/threads.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"

namespace {

constexpr int rounds = 1000;
// The set-up loop creates these as go_queue + 0x20 × i, so they must stay evenly spaced and in
// this order.
constexpr uint32_t go_queue = 0x80300000u, ping_queue = 0x80300020u, pong_queue = 0x80300040u, idle_queue = 0x80300060u;
// Starts at zero, so the host thread blocks until pinger has finished a batch.
std::binary_semaphore g_done{0};

uint32_t thread_addr(int i) { return 0x80100000u + 0x40u * (uint32_t)i; }

void pinger(uint8_t* rdram, recomp_context*) {
    for (;;) {
        kelvarn::osRecvMesg(rdram, (int32_t)go_queue, 0, kelvarn::os::mesg_block);
        for (int i = 0; i < rounds; i++) {
            // One message is in flight at a time, so the four-entry queues never fill and the
            // blocking happens in the receives.
            kelvarn::osSendMesg(rdram, (int32_t)ping_queue, (uint32_t)i, kelvarn::os::mesg_block);
            kelvarn::osRecvMesg(rdram, (int32_t)pong_queue, 0, kelvarn::os::mesg_block);
        }
        g_done.release();
    }
}

void echoer(uint8_t* rdram, recomp_context*) {
    for (;;) {
        kelvarn::osRecvMesg(rdram, (int32_t)ping_queue, 0, kelvarn::os::mesg_block);
        kelvarn::osSendMesg(rdram, (int32_t)pong_queue, 0, kelvarn::os::mesg_block);
    }
}

// At priority 0 it gives the scheduler a thread to run while the others are blocked.
void idler(uint8_t* rdram, recomp_context*) { pause_self(rdram); }

// Its priority of 20 is the highest, so it starts all three threads before any of them runs.
// Nothing sends to idle_queue, so it then stays blocked.
void starter(uint8_t* rdram, recomp_context*) {
    for (int i = 1; i <= 3; i++) kelvarn::osStartThread(rdram, (int32_t)thread_addr(i));
    kelvarn::osRecvMesg(rdram, (int32_t)idle_queue, 0, kelvarn::os::mesg_block);
}

void BM_BlockingRoundTrips(benchmark::State& state) {
    uint8_t* rdram = recomp::reserve_rdram();
    // The library may call this function several times, and the previous call left the exited flag
    // set.
    kelvarn::set_exited(false);
    kelvarn::reset_for_tests();
    kelvarn::set_game_function_runner(run_thread_function);
    kelvarn::set_entrypoint_thread();
    kelvarn::init_thread_cleanup();
    const recomp_func_t entries[] = {starter, idler, echoer, pinger};
    // Index i ties together a thread's entry, priority, function address and stack.
    const int priorities[] = {20, 0, 10, 10};
    for (int i = 0; i < 4; i++) {
        recomp::overlays::add_loaded_function((int32_t)(0x80010000u + 0x10u * (uint32_t)i), entries[i]);
        kelvarn::osCreateMesgQueue(rdram, (int32_t)(go_queue + 0x20u * (uint32_t)i),
                                   (int32_t)(0x80310000u + 0x100u * (uint32_t)i), 4);
    }
    for (int i = 0; i < 4; i++) {
        // Stacks grow downwards, so each thread gets the top of its own 0x4000 bytes: thread 0
        // starts at 0x80204000.
        kelvarn::osCreateThread(rdram, (int32_t)thread_addr(i), i, 0x80010000u + 0x10u * (uint32_t)i, 0,
                                0x80200000u + 0x4000u * (uint32_t)(i + 1), priorities[i]);
    }
    kelvarn::osStartThread(rdram, (int32_t)thread_addr(0));
    for (auto _ : state) {
        // The host is not a game thread, so it posts through the external queue. The value 1 is
        // ignored.
        kelvarn::enqueue_external_message((int32_t)go_queue, 1, false, false);
        g_done.acquire();
    }
    // One iteration is 1000 round trips, so the item rate is per trip while the reported time is
    // per batch.
    state.SetItemsProcessed(state.iterations() * rounds);
    // The flag is set before the join so the cleaner thread can finish, and the memory is released
    // after it.
    kelvarn::set_exited(true);
    kelvarn::join_thread_cleaner_thread();
    recomp::release_rdram(rdram);
    recomp::overlays::reset_for_tests();
}
BENCHMARK(BM_BlockingRoundTrips)->Unit(benchmark::kMicrosecond);

} // namespace
