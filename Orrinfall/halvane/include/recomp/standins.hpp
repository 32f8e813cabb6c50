// The start sequence's exit flag, game status and renderer release, as the
// OS layer and the saving thread ask them (defined in start.cpp). The two
// setters let tests drive the state without running the start sequence.
#pragma once

namespace moodycamel {
class LightweightSemaphore;
}

namespace recomp {
bool is_exited();
void standin_set_exited(bool exited);
// Signalled once by the runtime after its main loop: the graphics thread may
// shut the renderer down.
moodycamel::LightweightSemaphore& graphics_shutdown_ready();
} // namespace recomp

namespace kelvarn {
// The game has been started (or the program is quitting).
bool is_game_started();
void standin_set_game_started(bool started);
} // namespace kelvarn
