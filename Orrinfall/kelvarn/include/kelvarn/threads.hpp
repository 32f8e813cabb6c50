// Game threads: one host thread per game thread, exactly one of them running
// game code at a time, scheduled by priority from a run queue linked through
// the game's own thread records.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "recomp/gamecode.hpp"

namespace kelvarn {

// The game's thread record (OSThread_t, libultra layout, 0x1B0 bytes) as far
// as the OS layer uses it.
struct thread_record : recomp::Record<0x1B0> {
    static constexpr auto next = field<uint32_t>(0x00);    // next thread in the list it is in, 0 ends it
    static constexpr auto priority = field<int32_t>(0x04); // higher runs first
    static constexpr auto queue = field<int32_t>(0x08); // list last inserted into: -1 run queue, 0 none, else list head
    static constexpr auto state = field<uint16_t>(0x10); // 0 created or stopped, 1 started
    static constexpr auto id = field<int32_t>(0x14);
    // The OS layer's handle of the host thread in host byte order, 0 when
    // gone; the game never reads it.
    static constexpr auto context = array<uint32_t, 2>(0x20);
    static constexpr auto initial_sp = field<int32_t>(0x28); // the stack top given at creation minus 16
};

// The list id of the run queue; any other list id is the game address of a
// list head word.
constexpr int32_t run_queue = -1;

// Unwinds a game host thread at shut-down or when its thread was destroyed;
// always caught by the thread's own body.
class thread_terminated : public std::exception {
public:
    const char* what() const noexcept override { return "game thread terminated"; }
};

// ---- Lists of threads, ordered by priority ----
// A new thread goes ahead of threads of its own priority.
void thread_queue_insert(uint8_t* rdram, int32_t queue, int32_t thread);
// Unlinks and returns the first thread (the list must not be empty); its
// queue field becomes 0.
int32_t thread_queue_pop(uint8_t* rdram, int32_t queue);
// Unlinks the thread if it is in the list; its queue field is left alone.
bool thread_queue_remove(uint8_t* rdram, int32_t queue, int32_t thread);
bool thread_queue_empty(uint8_t* rdram, int32_t queue);
int32_t thread_queue_peek(uint8_t* rdram, int32_t queue);

// ---- Scheduling ----
// Puts the thread into the run queue with state 1.
void schedule_running_thread(uint8_t* rdram, int32_t thread);
// Hands over to the run-queue head when it is strictly more urgent than the
// calling thread.
void check_running_queue(uint8_t* rdram);
// Hands over to the run-queue head without queuing the caller, then waits
// until the caller is resumed.
void run_next_thread_and_wait(uint8_t* rdram);
// Lets the given thread run, then waits until the caller is resumed.
void resume_thread_and_wait(uint8_t* rdram, int32_t thread);
// Waits for one external message, delivers it and checks the run queue
// (without and with a limit of 1 ms).
void yield_self(uint8_t* rdram);
void yield_self_1ms(uint8_t* rdram);

// The game thread the calling host thread runs (0 on other host threads).
int32_t this_thread();
bool is_game_thread();
bool is_entrypoint_thread();
// Marks the calling host thread as the entry point's thread: it counts as a
// game thread but runs no thread record.
void set_entrypoint_thread();

// ---- The OS calls ----
void osCreateThread(uint8_t* rdram, int32_t thread, int32_t id, uint32_t entry, uint32_t arg, uint32_t sp,
                    int32_t priority);
void osStartThread(uint8_t* rdram, int32_t thread);
void osStopThread(uint8_t* rdram, int32_t thread);
void osDestroyThread(uint8_t* rdram, int32_t thread);
void osSetThreadPri(uint8_t* rdram, int32_t thread, int32_t priority);
int32_t osGetThreadPri(uint8_t* rdram, int32_t thread);
int32_t osGetThreadId(uint8_t* rdram, int32_t thread);

// ---- Host threads ----
enum class ThreadPriority { Low = 0, Normal = 1, High = 2, VeryHigh = 3, Critical = 4 };
// Names the calling host thread (the kernel keeps 15 characters).
void set_native_thread_name(const std::string& name);
// A priority hint; it has no effect on this platform.
void set_native_thread_priority(ThreadPriority priority);

// Starts the thread that joins and frees finished game host threads; it ends
// once the OS layer exits and every game host thread has been reclaimed.
void init_thread_cleanup();
void join_thread_cleaner_thread();
// Game host threads created and not yet reclaimed.
int active_game_host_threads();

// Runs the game function at `entry` (a game address) on a fresh context with
// the given stack pointer and argument; returns when that function returns.
// The runtime hands its runner (run_thread_function) to the OS layer before
// the first game thread starts; starting one without a runner is fatal.
using game_function_runner_t = void (*)(uint8_t* rdram, uint64_t entry, uint64_t sp, uint64_t arg);
void set_game_function_runner(game_function_runner_t runner);

namespace threads {
struct callbacks_t {
    // Host thread name for the game thread at the given address.
    std::string (*name_game_thread)(uint8_t* rdram, int32_t thread) = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
// The registered name, else "Game Thread " and the thread id.
std::string get_game_thread_name(uint8_t* rdram, int32_t thread);
} // namespace threads

// Test support: empties the run queue and discards every external message.
// Only while no game host thread exists.
void reset_for_tests();

} // namespace kelvarn
