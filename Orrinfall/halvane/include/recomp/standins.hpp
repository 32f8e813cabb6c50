// Calls served by the stand-ins in standins.cpp until the owning subsystems
// land (the start sequence's exit flag, game status and renderer release,
// the mod system's game registry).
#pragma once

#include <string>

namespace moodycamel {
class LightweightSemaphore;
}

namespace recomp {
bool is_exited();
void standin_set_exited(bool exited);
void standin_register_mod_game(const std::string& mod_game_id);
// Signalled once by the runtime after its main loop: the graphics thread may
// shut the renderer down.
moodycamel::LightweightSemaphore& graphics_shutdown_ready();
} // namespace recomp

namespace kelvarn {
// The game has been started (or the program is quitting).
bool is_game_started();
void standin_set_game_started(bool started);
} // namespace kelvarn
