// The OS layer's queues and semaphores sleep at once when they wait.
#pragma once

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace kelvarn {

// The library's semaphores spin 10,000 times before they sleep. Nearly every
// wait here lasts far longer: a game thread handing over waits until its
// next turn, often the next frame; the graphics thread, the RSP task thread
// and the game's idle loop wait for the next task or event; parked threads
// and the cleaner wake every few milliseconds only to look for shut-down.
// Each spin then burned tens of microseconds for nothing, some 80 times a
// game frame, a fifth of the program's CPU time in a race. A hand-over that
// sleeps costs a system call and the partner's wake-up instead.
inline constexpr int semaphore_spins = 0;

struct SleepingQueueTraits : moodycamel::ConcurrentQueueDefaultTraits {
    static const int MAX_SEMA_SPINS = semaphore_spins;
};

template <typename T>
using SleepingQueue = moodycamel::BlockingConcurrentQueue<T, SleepingQueueTraits>;

} // namespace kelvarn
