// STAND-INS. Each definition here is the least its callers need until the
// subsystem that owns it lands; that work deletes the definition from this
// file and nothing else changes.
#include <atomic>
#include <optional>

#include "kelvarn/runtime.hpp"

#include "recomp/game.hpp"
#include "recomp/standins.hpp"

namespace recomp {
namespace {
std::optional<GameEntry> g_current_game;
}

// Owned by game registration and the start sequence.
const GameEntry* current_game_entry() { return g_current_game ? &*g_current_game : nullptr; }

void standin_set_current_game(const GameEntry* entry) {
    if (entry == nullptr) g_current_game.reset();
    else g_current_game = *entry;
}

} // namespace recomp

// Owned by the start sequence and shut-down: the process-wide shut-down
// flag the OS layer reads.
namespace kelvarn {
namespace {
std::atomic<bool> g_exited{false};
}
void quit() { g_exited.store(true); }
bool exited() { return g_exited.load(); }
} // namespace kelvarn

namespace recomp {
void standin_reset_exited() { kelvarn::g_exited.store(false); }
} // namespace recomp
