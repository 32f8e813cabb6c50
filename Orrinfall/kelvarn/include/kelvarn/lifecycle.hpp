// The program's life as the OS layer sees it: whether the game has started,
// whether the program is shutting down, and when the renderer may go. The
// runtime's start sequence and quit drive them; tests set them directly.
#pragma once

namespace moodycamel {
class LightweightSemaphore;
}

namespace kelvarn {

// The process-wide exit flag, set once by quit. It ends the runtime's main
// loop, the saving thread and the OS layer's threads; every wait of the OS
// layer re-checks it.
bool is_exited();
void set_exited(bool exited);

// The game has been started (or the program is quitting). The runtime sets
// it whenever its game status changes; the VI thread reads it.
bool is_game_started();
void set_game_started(bool started);

// Signalled once by the runtime after its main loop: the graphics thread may
// shut the renderer down.
moodycamel::LightweightSemaphore& graphics_shutdown_ready();

} // namespace kelvarn
