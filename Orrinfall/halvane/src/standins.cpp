// STAND-INS. Each definition here is the least its callers need until the
// subsystem that owns it lands; that work deletes the definition from this
// file and nothing else changes.
#include <atomic>
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <string>

#include "recomp/gamecode.hpp"
#include "recomp/standins.hpp"

namespace recomp {
namespace {
std::atomic<bool> g_exited{false};
}

// Owned by the start sequence: set once by quit.
bool is_exited() { return g_exited.load(); }
void standin_set_exited(bool exited) { g_exited.store(exited); }

// Owned by the start sequence: signalled after the main loop.
moodycamel::LightweightSemaphore& graphics_shutdown_ready() {
    static moodycamel::LightweightSemaphore semaphore;
    return semaphore;
}

// Owned by the mod system: the game ids it knows.
void standin_register_mod_game(const std::string& mod_game_id) { (void)mod_game_id; }

} // namespace recomp

namespace kelvarn {
namespace {
std::atomic<bool> g_game_started{false};
}

// Owned by the start sequence: the game status is no longer NotStarted.
bool is_game_started() { return g_game_started.load(); }
void standin_set_game_started(bool started) { g_game_started.store(started); }

} // namespace kelvarn
