/*
 * Runs a test's body on a game thread while the host's test thread waits for it. run_driver stores
 * the body, starts the driver thread and waits on a semaphore that the driver releases once the
 * body returns; a progress counter tells a slow body from a hung one. Body, semaphore and counter
 * are shared by the whole file, so only one driver may run at a time.
 */
#include "testkit/game_threads_fixture.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <semaphore>
#include <thread>

#include "game/engine/os_calls.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/threads.hpp"

namespace gamethreads {

namespace {

Body g_body;
std::binary_semaphore g_done{0};
std::atomic<uint64_t> g_progress{0};

// After the body the driver idles, so the game always has a thread to run.
void driver(uint8_t* rdram, recomp_context* ctx) {
    g_body(rdram, ctx);
    g_done.release();
    pause_self(rdram);
}

} // namespace

GameThreadsTest::GameThreadsTest() {
    testkit::reset_os_for_game_threads();
    testkit::register_function(driver_entry, driver);
    // A release left over from an earlier test would let run_driver return before its own body had
    // finished.
    while (g_done.try_acquire()) {}
}

GameThreadsTest::~GameThreadsTest() {
    // The threads are joined before g_body is cleared, because the driver may still be running it.
    shut_down();
    kelvarn::reset_events_for_tests();
    g_body = nullptr;
}

void GameThreadsTest::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    kelvarn::set_exited(true);
    testkit::join_or_abort([] { kelvarn::join_thread_cleaner_thread(); }, "shut-down did not join every game thread");
}

bool GameThreadsTest::run_driver(int32_t priority, Body body) {
    g_body = std::move(body);
    call(osCreateThread_recomp, driver_thread, 90, driver_entry, 0u, driver_stack_top, priority);
    call(osStartThread_recomp, driver_thread);
    // A long body (a whole road of frames) may take longer than the guard
    // on a loaded machine: it has hung only when a whole guard passes
    // without a step of progress.
    for (uint64_t seen = g_progress.load();;) {
        // Each wait that saw progress starts a new guard, so a hang is reported between one and
        // two guards after the last step.
        if (g_done.try_acquire_for(testkit::hang_guard)) return true;
        const uint64_t now = g_progress.load();
        if (now == seen) return false;
        seen = now;
    }
}

// Relaxed order is enough, as the counter is only compared for change and publishes no other data.
void note_progress() { g_progress.fetch_add(1, std::memory_order_relaxed); }

bool GameThreadsTest::wait_for(const std::function<bool()>& condition, std::chrono::seconds guard) {
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int32_t send(uint8_t* rdram, recomp_context* ctx, GameAddr queue, uint32_t message) {
    return recomp::call(rdram, ctx, osSendMesg_recomp, queue, message, drimzel::os::mesg_noblock);
}

int64_t take(uint8_t* rdram, recomp_context* ctx, GameAddr queue) {
    recomp::StackFrame out(rdram, ctx, 8);
    // The result is 64 bits wide so that -1, for nothing received, stays apart from a message of
    // 0xFFFFFFFF.
    if (recomp::call(rdram, ctx, osRecvMesg_recomp, queue, out.addr(), drimzel::os::mesg_noblock) != 0) return -1;
    return recomp::mem_wu(rdram, out.addr());
}

int32_t count(uint8_t* rdram, GameAddr queue) { return kelvarn::MQ_GET_COUNT(rdram, (int32_t)queue); }

void create_queue(uint8_t* rdram, recomp_context* ctx, GameAddr queue, uint32_t messages) {
    // The message slots follow at 0x20 and take 4 bytes each, so a queue of 8 needs 0x40 bytes
    // from its address.
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, queue, queue + 0x20, messages);
}

} // namespace gamethreads
