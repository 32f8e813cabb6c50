// The runtime's main function, the start of the game and the end of the
// program.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/os.hpp"
#include "recomp/game.hpp"
#include "recomp/mod_errors.hpp"
#include "recomp/rsp.hpp"

struct SDL_Window;

namespace recomp {

struct Configuration {
    int argc = 0;
    char** argv = nullptr;
    Version project_version{};
    SDL_Window* window = nullptr;
    rsp::callbacks_t rsp_callbacks{};
    kelvarn::renderer::callbacks_t renderer_callbacks{};
    kelvarn::audio_callbacks_t audio_callbacks{};
    kelvarn::input::callbacks_t input_callbacks{};
    kelvarn::gfx_callbacks_t gfx_callbacks{};
    kelvarn::events::callbacks_t events_callbacks{};
    kelvarn::error_handling::callbacks_t error_handling_callbacks{};
    kelvarn::threads::callbacks_t threads_callbacks{};
    kelvarn::MessageQueueControl message_queue_control{};
    // The end of a program whose game threads did not all stop within
    // game_threads_stop_limit of the exit flag (a thread in an endless loop
    // of game or mod code never reaches a wait): called on the main thread,
    // it waits, in bounded time, until what the program saves is written,
    // and returns the exit status. The runtime then writes one line per
    // thread that did not stop and ends the process at once. Null: the
    // runtime waits for the save file itself and the status is 1.
    int (*end_with_threads_running)() = nullptr;
};

// How long the end of the program waits for the game threads to stop once
// the exit flag is set: each reaches its next wait within 10 ms, however
// loaded the machine, unless its code never waits again.
inline constexpr std::chrono::seconds game_threads_stop_limit{3};

enum class GameStatus : int { NotStarted = 0, Started = 1, Quitting = 2 };

// On the host's main thread; returns when the program ends and every thread
// it started has been joined. When a game thread does not stop within
// game_threads_stop_limit of the exit flag, it does not return: the end
// goes as Configuration::end_with_threads_running says.
void start(const Configuration& config);
void start_game(const std::u8string& game_id, const std::string& game_mode_id);
GameStatus game_status();
// Back to no game started, the status the process begins with, for a
// program that runs the start sequence more than once (the start tests).
void reset_game_status();

// "Error loading mods:" and one line per failure, naming each mod by its
// display name (its id when the mod system does not know it).
std::string mod_load_error_text(const std::vector<mods::ModLoadErrorDetails>& errors);
// Shows that text through the error box and ends the process with status 1.
[[noreturn]] void fail_mod_load(const std::vector<mods::ModLoadErrorDetails>& errors);

// The game's code image and boot words: the sections of the image are
// mapped, the first 1 MiB of code (ROM offset 0x1000) is copied to the
// entry address, the patch data is read, the context is reset to the
// game's FPU mode and the OS words (TV type, ROM base, memory size) are
// written. The start sequence calls it once the stored ROM is loaded.
void init(uint8_t* rdram, recomp_context* ctx, gpr entry_address);

// The runtime's command-line options "--game" and "--game-mode".
void parse_cli(int argc, char** argv);

} // namespace recomp

namespace kelvarn {
void quit();
} // namespace kelvarn
