/*
 * Runs scripted game threads on the OS layer and turns what they did into a log that tests can
 * compare. run() publishes the scenario through a file-wide pointer, creates its queues and
 * threads and starts the first one. Each thread enters script_thread, finds its script by the
 * index it gets as argument and appends records to rdram, which log() decodes afterwards. A
 * semaphore carries the end-of-scenario signal back to the test's thread. Scripts call leave()
 * before entering the OS layer and enter() once back, so overlaps rises only when two threads are
 * between such calls at once.
 */
#include "os_fixture.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <semaphore>

#include "kelvarn/lifecycle.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/os_constants.hpp"
#include "kelvarn/threads.hpp"
#include "testkit/threads.hpp"

namespace ostest {

std::atomic<int> overlaps{0};

namespace {

// Points at the current fixture's threads_. Scripts read it while they run, so run() sets it
// before starting a thread and the destructor clears it only after the join.
const std::vector<ThreadSpec>* g_threads = nullptr;
std::counting_semaphore<64> g_done{0};
std::atomic<int> g_in_game{0};

// Marks the calling thread as running game code; a second one at the same
// time is an overlap. The spin widens the window in which one would show.
void enter() {
    // fetch_add returns the count before the addition, so anything but 0 means another thread was
    // already inside.
    if (g_in_game.fetch_add(1) != 0) overlaps.fetch_add(1);
    for (int i = 0; i < 200; i++) asm volatile("" ::: "memory");
}
void leave() { g_in_game.fetch_sub(1); }

// Turns a script's letter into a record address. '0' gives address 0, which stands for the calling
// thread; an unknown letter is a mistake in the script and aborts the test program.
GameAddr named(char name) {
    if (name == '0') return 0;
    for (size_t i = 0; i < g_threads->size(); i++)
        if ((*g_threads)[i].name == name) return thread_addr((int)i);
    std::fprintf(stderr, "no thread named %c\n", name);
    std::abort();
}

// The word at log_addr counts the records, which follow it one word each: name, code, then the low
// 16 bits of the value. 'R', 'L', 1 is stored as 0x524C0001. Nothing locks the count, so this
// relies on game threads running one at a time.
void record(uint8_t* rdram, char name, char code, int value) {
    uint32_t n = recomp::mem_wu(rdram, log_addr);
    recomp::store_w(rdram, log_addr + 4 + 4 * n,
                    ((uint32_t)(uint8_t)name << 24) | ((uint32_t)(uint8_t)code << 16) | (uint16_t)value);
    recomp::store_w(rdram, log_addr, n + 1);
}

// The message needs a game address to land in, so it goes to a slot on the thread's own game
// stack. A failed receive gives -1, which a message of 0xFFFFFFFF would also give.
int32_t recv(uint8_t* rdram, recomp_context* ctx, int queue, int flag) {
    recomp::StackFrame frame(rdram, ctx, 8);
    GameAddr out = frame.addr();
    recomp::store_w(rdram, out, 0xFFFFFFFFu);
    leave();
    int32_t result = recomp::call(rdram, ctx, osRecvMesg_recomp, queue_addr(queue), out, flag);
    enter();
    return result == 0 ? recomp::mem_w(rdram, out) : -1;
}

int32_t send(uint8_t* rdram, recomp_context* ctx, recomp_func_t f, int queue, uint32_t message, int flag) {
    leave();
    int32_t result = recomp::call(rdram, ctx, f, queue_addr(queue), message, flag);
    enter();
    return result;
}

void os_call(uint8_t* rdram, recomp_context* ctx, recomp_func_t f, GameAddr thread) {
    leave();
    recomp::call(rdram, ctx, f, thread);
    enter();
}

// The entry of every scripted game thread; its argument is its index.
void script_thread(uint8_t* rdram, recomp_context* ctx) {
    enter();
    const ThreadSpec& self = (*g_threads)[(size_t)ctx->r4];
    char me = self.name;
    for (const Op& op : self.ops) {
        switch (op.kind) {
        case Op::Log:
            record(rdram, me, 'L', op.a);
            break;
        case Op::Send:
            record(rdram, me, 'S', send(rdram, ctx, osSendMesg_recomp, op.a, (uint32_t)op.b, op.c));
            break;
        case Op::Jam:
            record(rdram, me, 'J', send(rdram, ctx, osJamMesg_recomp, op.a, (uint32_t)op.b, op.c));
            break;
        case Op::Recv:
            record(rdram, me, 'R', recv(rdram, ctx, op.a, op.c));
            break;
        case Op::Start:
            os_call(rdram, ctx, osStartThread_recomp, named((char)op.a));
            break;
        case Op::Stop:
            os_call(rdram, ctx, osStopThread_recomp, named((char)op.a));
            break;
        case Op::Destroy:
            os_call(rdram, ctx, osDestroyThread_recomp, named((char)op.a));
            break;
        case Op::SetPri:
            leave();
            recomp::call(rdram, ctx, osSetThreadPri_recomp, named((char)op.a), op.b);
            enter();
            break;
        case Op::Done:
            g_done.release();
            break;
        case Op::Idle:
            // The idle thread stays uncounted from here on. No enter() and no break follow, so the
            // step relies on pause_self not returning.
            leave();
            pause_self(rdram);
        case Op::Poll:
            // Released before the endless loop, so run() returns while this thread is still
            // polling.
            g_done.release();
            for (;;) {
                recv(rdram, ctx, op.a, 0);
                send(rdram, ctx, osSendMesg_recomp, op.b, 1, 0);
            }
        case Op::Spin:
            g_done.release();
            for (;;) recv(rdram, ctx, op.a, 0);
        case Op::Ping:
            for (int i = 0; i < op.a; i++) {
                send(rdram, ctx, osSendMesg_recomp, 0, (uint32_t)i, kelvarn::os::mesg_block);
                record(rdram, me, 'R', recv(rdram, ctx, 1, kelvarn::os::mesg_block));
            }
            break;
        case Op::Echo:
            for (;;) {
                // Together with Ping this makes a lockstep exchange: message 0 is recorded here as
                // R0, and the reply 1 is recorded by the pinging thread as R1.
                int32_t m = recv(rdram, ctx, 0, kelvarn::os::mesg_block);
                record(rdram, me, 'R', m);
                send(rdram, ctx, osSendMesg_recomp, 1, (uint32_t)m + 1, kelvarn::os::mesg_block);
            }
        }
    }
    // A script that reaches its end gives up its count here; otherwise the next thread to enter
    // would look like an overlap.
    leave();
}

} // namespace

OsTest::OsTest() {
    kelvarn::set_exited(false);
    kelvarn::reset_for_tests();
    kelvarn::set_message_queue_control({});
    kelvarn::set_entrypoint_thread();
    kelvarn::init_thread_cleanup();
    testkit::register_function(script_entry, script_thread);
    overlaps = 0;
    g_in_game = 0;
    // The semaphore outlives each fixture, and a script with both Done and Poll releases it twice.
    // A leftover release would let the next run() return before its scenario is over.
    while (g_done.try_acquire()) {}
}

OsTest::~OsTest() {
    if (!shut_down_) shut_down_seconds();
    g_threads = nullptr;
}

double OsTest::shut_down_seconds() {
    auto start = std::chrono::steady_clock::now();
    // Polling and idle scripts do not end by themselves, so the quit has to be announced before
    // waiting for the join.
    kelvarn::set_exited(true);
    testkit::join_or_abort([] { kelvarn::join_thread_cleaner_thread(); }, "shut-down did not join every game thread",
                           std::chrono::seconds(10));
    shut_down_ = true;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int OsTest::index_of(char name) const {
    for (size_t i = 0; i < threads_.size(); i++)
        if (threads_[i].name == name) return (int)i;
    return -1;
}

bool OsTest::run(const Scenario& scenario) {
    // Copied into the fixture because the threads go on reading their scripts after run() has
    // returned.
    threads_ = scenario.threads;
    g_threads = &threads_;
    rdram.w32(log_addr, 0);
    for (size_t q = 0; q < scenario.queue_sizes.size(); q++) {
        call(osCreateMesgQueue_recomp, queue_addr((int)q), queue_array((int)q), scenario.queue_sizes[q]);
    }
    for (size_t i = 0; i < threads_.size(); i++) {
        // The stack's upper end is passed, 0x4000 bytes apart: thread 0 gets 0x80204000, thread 1
        // gets 0x80208000.
        GameAddr stack_top = 0x80200000u + 0x4000u * (uint32_t)(i + 1);
        call(osCreateThread_recomp, thread_addr((int)i), (int32_t)i, script_entry, (uint32_t)i, stack_top,
             threads_[i].priority);
    }
    call(osStartThread_recomp, thread_addr(0));
    return g_done.try_acquire_for(std::chrono::seconds(10));
}

std::vector<std::string> OsTest::log() const {
    std::vector<std::string> out;
    uint32_t n = rdram.r32(log_addr);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t w = rdram.r32(log_addr + 4 + 4 * i);
        std::string s{(char)(w >> 24), ':', (char)((w >> 16) & 0xFF)};
        // The cast to int16_t restores the sign that record() cut off, so 0xFFFF reads as -1 and a
        // failed receive shows as "R:R-1".
        s += std::to_string((int16_t)(w & 0xFFFF));
        out.push_back(s);
    }
    return out;
}

} // namespace ostest
