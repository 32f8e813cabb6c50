/*
 * Keeps two process-wide atomic flags and one shared semaphore behind functions, so any thread can
 * read or change the flags without a lock.
 */
#include "kelvarn/lifecycle.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>

namespace kelvarn {
namespace {

std::atomic<bool> g_exited{false};
std::atomic<bool> g_game_started{false};

} // namespace

bool is_exited() { return g_exited.load(); }
void set_exited(bool exited) { g_exited.store(exited); }

bool is_game_started() { return g_game_started.load(); }
void set_game_started(bool started) { g_game_started.store(started); }

moodycamel::LightweightSemaphore& graphics_shutdown_ready() {
    // Built on the first call, which C++ makes thread-safe; every caller shares this object.
    static moodycamel::LightweightSemaphore semaphore;
    return semaphore;
}

} // namespace kelvarn
