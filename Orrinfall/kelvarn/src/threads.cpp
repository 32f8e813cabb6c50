// Game threads and scheduling.
//
// Every game thread has a host thread of its own, parked on its running
// semaphore except while it owns the game. Ownership moves only by a signal
// of the releasing thread followed by its own wait, so the run queue, the
// thread records and the waiting lists need no lock: only the owner touches
// them.
//
// A thread record holds a handle of its host thread, never a host pointer:
// game or mod code can overwrite the record, so every handle read back from
// game memory is looked up in the registry before it is used.
#include "kelvarn/threads.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "fatal.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"
#include "sleeping_queue.hpp"

namespace kelvarn {
namespace {

using recomp::GameAddr;

// Waits are sliced so a parked thread notices shut-down.
constexpr int64_t shutdown_slice_us = 10000;

struct UltraThreadContext {
    uint64_t handle = 0;
    std::mutex launch_mutex; // held by the creator until host_thread is set
    std::thread host_thread;
    moodycamel::LightweightSemaphore running{0, semaphore_spins};
    moodycamel::LightweightSemaphore initialized{0, semaphore_spins};
};
using ContextRef = std::shared_ptr<UltraThreadContext>;

// ---- Handles of host threads ----
std::mutex g_registry_mutex;
std::unordered_map<uint64_t, ContextRef> g_registry;
uint64_t g_next_handle = 1;

ContextRef lookup_context(uint64_t handle) {
    if (handle == 0) return nullptr;
    std::lock_guard lock(g_registry_mutex);
    auto it = g_registry.find(handle);
    return it == g_registry.end() ? nullptr : it->second;
}

ContextRef register_context() {
    auto context = std::make_shared<UltraThreadContext>();
    std::lock_guard lock(g_registry_mutex);
    context->handle = g_next_handle++;
    g_registry.emplace(context->handle, context);
    return context;
}

void unregister_context(uint64_t handle) {
    std::lock_guard lock(g_registry_mutex);
    g_registry.erase(handle);
}

// ---- Process-wide state ----
int32_t g_run_queue_head = 0; // touched only by the thread that owns the game
std::atomic<int> g_active_host_threads{0};
SleepingQueue<ContextRef> g_deleted_threads;
std::thread g_thread_cleaner;
threads::callbacks_t g_callbacks{};
std::atomic<game_function_runner_t> g_runner{nullptr};

thread_local int32_t t_thread_self = 0;
thread_local bool t_is_game_thread = false;
thread_local bool t_is_entrypoint_thread = false;
thread_local ContextRef t_context;

// ---- Thread record fields ----
int32_t next_of(uint8_t* rdram, int32_t t) { return (int32_t)recomp::get(rdram, (GameAddr)t, thread_record::next); }
void set_next(uint8_t* rdram, int32_t t, int32_t v) {
    recomp::set(rdram, (GameAddr)t, thread_record::next, (uint32_t)v);
}
int32_t priority_of(uint8_t* rdram, int32_t t) { return recomp::get(rdram, (GameAddr)t, thread_record::priority); }
int32_t queue_of(uint8_t* rdram, int32_t t) { return recomp::get(rdram, (GameAddr)t, thread_record::queue); }
void set_queue(uint8_t* rdram, int32_t t, int32_t v) { recomp::set(rdram, (GameAddr)t, thread_record::queue, v); }
uint16_t state_of(uint8_t* rdram, int32_t t) { return recomp::get(rdram, (GameAddr)t, thread_record::state); }
void set_state(uint8_t* rdram, int32_t t, uint16_t v) { recomp::set(rdram, (GameAddr)t, thread_record::state, v); }

// The handle is stored as the host sees it; the game never reads it.
uint64_t handle_of(uint8_t* rdram, int32_t t) {
    uint64_t value;
    std::memcpy(&value, rdram + recomp_rdram_offset(thread_record::context.address((GameAddr)t)), sizeof value);
    return value;
}
void set_handle(uint8_t* rdram, int32_t t, uint64_t value) {
    std::memcpy(rdram + recomp_rdram_offset(thread_record::context.address((GameAddr)t)), &value, sizeof value);
}

int32_t resolve(int32_t thread) { return thread == 0 ? t_thread_self : thread; }

// ---- List heads: the run queue is a host word, other lists live in rdram ----
int32_t head_of(uint8_t* rdram, int32_t queue) {
    return queue == run_queue ? g_run_queue_head : recomp::mem_w(rdram, (GameAddr)queue);
}
void set_head(uint8_t* rdram, int32_t queue, int32_t thread) {
    if (queue == run_queue) g_run_queue_head = thread;
    else recomp::store_w(rdram, (GameAddr)queue, (uint32_t)thread);
}

// Lets the thread's host thread run. A record whose handle does not name a
// live host thread cannot be run; that is fatal rather than a silent hang.
void signal_thread(uint8_t* rdram, int32_t thread) {
    ContextRef context = lookup_context(handle_of(rdram, thread));
    if (!context) {
        if (is_exited()) throw thread_terminated();
        char text[96];
        std::snprintf(text, sizeof text, "Thread 0x%08X has no host thread to run", (uint32_t)thread);
        KELVARN_FATAL(text);
    }
    context->running.signal();
}

bool owns_record(uint8_t* rdram, int32_t thread, const UltraThreadContext& context) {
    return handle_of(rdram, thread) == context.handle;
}

// Blocks the calling game host thread until its running semaphore is
// signalled; unwinds at shut-down or when its thread was destroyed.
void wait_for_resumed(uint8_t* rdram, UltraThreadContext& context) {
    if (!context.running.tryWait()) {
        while (!context.running.wait(shutdown_slice_us)) {
            if (is_exited()) throw thread_terminated();
        }
    }
    if (is_exited() || !owns_record(rdram, t_thread_self, context)) throw thread_terminated();
}

game_function_runner_t game_function_runner() {
    game_function_runner_t runner = g_runner.load();
    if (runner == nullptr) KELVARN_FATAL("A game thread started before the runtime handed over its runner");
    return runner;
}

// Hands the game to the run-queue head; the caller does not queue itself.
void run_next_thread(uint8_t* rdram) {
    if (is_exited()) throw thread_terminated();
    if (thread_queue_empty(rdram, run_queue)) KELVARN_FATAL("No threads left to run!\n");
    int32_t next = thread_queue_pop(rdram, run_queue);
    signal_thread(rdram, next);
}

UltraThreadContext& own_context() {
    if (!t_context) KELVARN_FATAL("A thread without a game thread record tried to wait for the game");
    return *t_context;
}

// Queues the caller and hands over to the given thread.
void swap_to_thread(uint8_t* rdram, int32_t thread) {
    schedule_running_thread(rdram, t_thread_self);
    resume_thread_and_wait(rdram, thread);
}

void thread_body(uint8_t* rdram, int32_t thread, uint32_t entry, uint32_t arg, ContextRef context) {
    // Before its creator goes on: no end of the program misses this thread.
    const recomp::GameCodeThread runs_game_code;
    { std::lock_guard launched(context->launch_mutex); }
    t_thread_self = thread;
    t_is_game_thread = true;
    t_context = context;
    set_native_thread_name(threads::get_game_thread_name(rdram, thread));
    context->initialized.signal();

    bool resumed = false;
    try {
        wait_for_resumed(rdram, *context);
        resumed = true;
    } catch (const thread_terminated&) {}
    if (resumed && !is_exited() && owns_record(rdram, thread, *context)) {
        try {
            int32_t sp = recomp::get(rdram, (GameAddr)thread, thread_record::initial_sp);
            game_function_runner()(rdram, (uint64_t)(int64_t)(int32_t)entry, (uint64_t)(int64_t)sp,
                                   (uint64_t)(int64_t)(int32_t)arg);
        } catch (const thread_terminated&) {}
    }
    // The entry returned or the thread destroyed itself: give the game on.
    if (!is_exited() && owns_record(rdram, thread, *context)) {
        set_handle(rdram, thread, 0);
        try {
            run_next_thread(rdram);
        } catch (const thread_terminated&) {}
    }
    t_context.reset();
    g_deleted_threads.enqueue(std::move(context));
}

void thread_cleaner_func() {
    set_native_thread_name("Thread Cleaner");
    for (;;) {
        if (is_exited() && g_active_host_threads.load() == 0) break;
        ContextRef context;
        if (!g_deleted_threads.wait_dequeue_timed(context, shutdown_slice_us)) continue;
        if (context->host_thread.joinable()) context->host_thread.join();
        unregister_context(context->handle);
        context.reset();
        g_active_host_threads.fetch_sub(1);
    }
}

} // namespace

// ---- Lists ----

void thread_queue_insert(uint8_t* rdram, int32_t queue, int32_t thread) {
    int32_t priority = priority_of(rdram, thread);
    int32_t prev = 0;
    int32_t cur = head_of(rdram, queue);
    while (cur != 0 && priority_of(rdram, cur) > priority) {
        prev = cur;
        cur = next_of(rdram, cur);
    }
    set_next(rdram, thread, cur);
    if (prev == 0) set_head(rdram, queue, thread);
    else set_next(rdram, prev, thread);
    set_queue(rdram, thread, queue);
}

int32_t thread_queue_pop(uint8_t* rdram, int32_t queue) {
    int32_t first = head_of(rdram, queue);
    set_head(rdram, queue, next_of(rdram, first));
    set_next(rdram, first, 0);
    set_queue(rdram, first, 0);
    return first;
}

bool thread_queue_remove(uint8_t* rdram, int32_t queue, int32_t thread) {
    int32_t prev = 0;
    int32_t cur = head_of(rdram, queue);
    while (cur != 0) {
        if (cur == thread) {
            int32_t after = next_of(rdram, cur);
            if (prev == 0) set_head(rdram, queue, after);
            else set_next(rdram, prev, after);
            set_next(rdram, cur, 0);
            return true;
        }
        prev = cur;
        cur = next_of(rdram, cur);
    }
    return false;
}

bool thread_queue_empty(uint8_t* rdram, int32_t queue) { return head_of(rdram, queue) == 0; }

int32_t thread_queue_peek(uint8_t* rdram, int32_t queue) { return head_of(rdram, queue); }

// ---- Scheduling ----

void schedule_running_thread(uint8_t* rdram, int32_t thread) {
    thread_queue_insert(rdram, run_queue, thread);
    set_state(rdram, thread, 1);
}

void check_running_queue(uint8_t* rdram) {
    // The entry point's thread runs no thread record and is never scheduled.
    int32_t self = t_thread_self;
    if (self == 0 || thread_queue_empty(rdram, run_queue)) return;
    int32_t head = thread_queue_peek(rdram, run_queue);
    if (priority_of(rdram, self) >= priority_of(rdram, head)) return;
    thread_queue_pop(rdram, run_queue);
    swap_to_thread(rdram, head);
}

void run_next_thread_and_wait(uint8_t* rdram) {
    UltraThreadContext& context = own_context();
    run_next_thread(rdram);
    wait_for_resumed(rdram, context);
}

void resume_thread_and_wait(uint8_t* rdram, int32_t thread) {
    UltraThreadContext& context = own_context();
    signal_thread(rdram, thread);
    wait_for_resumed(rdram, context);
}

void yield_self(uint8_t* rdram) {
    wait_for_external_message(rdram);
    check_running_queue(rdram);
}

void yield_self_1ms(uint8_t* rdram) {
    wait_for_external_message_timed(rdram, 1);
    check_running_queue(rdram);
}

int32_t this_thread() { return t_thread_self; }
bool is_game_thread() { return t_is_game_thread; }
bool is_entrypoint_thread() { return t_is_entrypoint_thread; }

void set_entrypoint_thread() {
    t_is_game_thread = true;
    t_is_entrypoint_thread = true;
}

// ---- The OS calls ----

void osCreateThread(uint8_t* rdram, int32_t thread, int32_t id, uint32_t entry, uint32_t arg, uint32_t sp,
                    int32_t priority) {
    set_next(rdram, thread, 0);
    set_queue(rdram, thread, 0);
    recomp::set(rdram, (GameAddr)thread, thread_record::priority, priority);
    recomp::set(rdram, (GameAddr)thread, thread_record::id, id);
    set_state(rdram, thread, 0);
    recomp::set(rdram, (GameAddr)thread, thread_record::initial_sp, (int32_t)(sp - 16));

    ContextRef context = register_context();
    g_active_host_threads.fetch_add(1);
    // Once shut-down has begun the thread cleaner may be gone already, and a
    // host thread started now would never be joined: the caller unwinds
    // instead. The count is raised first, so a cleaner that is still
    // running cannot leave before it sees this thread.
    if (is_exited()) {
        g_active_host_threads.fetch_sub(1);
        unregister_context(context->handle);
        throw thread_terminated();
    }
    set_handle(rdram, thread, context->handle);
    {
        std::lock_guard launching(context->launch_mutex);
        try {
            context->host_thread = std::thread(thread_body, rdram, thread, entry, arg, context);
        } catch (const std::system_error& e) {
            // The system has no thread left to give (game or mod code that
            // creates threads without end): a line, not an uncaught
            // exception on a game thread.
            char text[160];
            std::snprintf(text, sizeof text, "Game thread 0x%08X (id %d) could not be started: %s", (uint32_t)thread,
                          id, e.what());
            KELVARN_FATAL(text);
        }
    }
    context->initialized.wait();
}

void osStartThread(uint8_t* rdram, int32_t thread) {
    if (t_thread_self == 0) {
        // The entry point's thread: the first game thread starts at once.
        set_state(rdram, thread, 1);
        signal_thread(rdram, thread);
        return;
    }
    schedule_running_thread(rdram, thread);
    check_running_queue(rdram);
}

void osStopThread(uint8_t* rdram, int32_t thread) {
    thread = resolve(thread);
    if (thread == 0) return;
    if (thread == t_thread_self) {
        // Stays in state 1 and in no list until someone starts it again.
        run_next_thread_and_wait(rdram);
        return;
    }
    if (state_of(rdram, thread) == 0) return;
    int32_t queue = queue_of(rdram, thread);
    if (queue != 0) thread_queue_remove(rdram, queue, thread);
    set_state(rdram, thread, 0);
}

void osDestroyThread(uint8_t* rdram, int32_t thread) {
    thread = resolve(thread);
    if (thread == 0) return;
    if (thread == t_thread_self) throw thread_terminated();
    if (state_of(rdram, thread) != 0) {
        int32_t queue = queue_of(rdram, thread);
        if (queue != 0) thread_queue_remove(rdram, queue, thread);
    }
    uint64_t handle = handle_of(rdram, thread);
    if (handle == 0) return;
    set_handle(rdram, thread, 0);
    // The parked host thread wakes, finds its record gone and unwinds.
    if (ContextRef context = lookup_context(handle)) context->running.signal();
}

void osSetThreadPri(uint8_t* rdram, int32_t thread, int32_t priority) {
    thread = resolve(thread);
    if (thread == 0) return;
    if (priority_of(rdram, thread) == priority) return;
    recomp::set(rdram, (GameAddr)thread, thread_record::priority, priority);
    if (thread != t_thread_self && state_of(rdram, thread) != 0) {
        int32_t queue = queue_of(rdram, thread);
        if (queue != 0 && thread_queue_remove(rdram, queue, thread)) thread_queue_insert(rdram, queue, thread);
    }
    check_running_queue(rdram);
}

int32_t osGetThreadPri(uint8_t* rdram, int32_t thread) { return priority_of(rdram, resolve(thread)); }

int32_t osGetThreadId(uint8_t* rdram, int32_t thread) {
    return recomp::get(rdram, (GameAddr)resolve(thread), thread_record::id);
}

// ---- Host threads ----

void set_native_thread_name(const std::string& name) {
    std::string truncated = name.substr(0, 15);
    prctl(PR_SET_NAME, truncated.c_str(), 0, 0, 0);
}

void set_native_thread_priority(ThreadPriority) {}

void set_game_function_runner(game_function_runner_t runner) { g_runner.store(runner); }

void init_thread_cleanup() { g_thread_cleaner = std::thread(thread_cleaner_func); }

void join_thread_cleaner_thread() {
    if (g_thread_cleaner.joinable()) g_thread_cleaner.join();
}

int active_game_host_threads() { return g_active_host_threads.load(); }

namespace threads {

void set_callbacks(const callbacks_t& callbacks) { g_callbacks = callbacks; }

std::string get_game_thread_name(uint8_t* rdram, int32_t thread) {
    if (g_callbacks.name_game_thread != nullptr) return g_callbacks.name_game_thread(rdram, thread);
    return "Game Thread " + std::to_string(recomp::get(rdram, (GameAddr)thread, thread_record::id));
}

} // namespace threads

void reset_for_tests() {
    g_run_queue_head = 0;
    discard_external_messages();
}

} // namespace kelvarn

// The idle loop of the least urgent game thread: deliver external messages
// and hand over whenever something more urgent becomes runnable.
extern "C" void pause_self(uint8_t* rdram) {
    using namespace kelvarn;
    for (;;) {
        wait_for_external_message(rdram);
        int32_t self = t_thread_self;
        if (self == 0 || thread_queue_empty(rdram, run_queue)) continue;
        int32_t head = thread_queue_peek(rdram, run_queue);
        if (priority_of(rdram, head) > priority_of(rdram, self)) {
            thread_queue_pop(rdram, run_queue);
            swap_to_thread(rdram, head);
        }
    }
}
