// Program start-up: from the command line (or the launcher) to the runtime's
// start sequence, and back to the end of the process.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher.hpp"
#include "settings.hpp"

namespace drimzel {

// The built-in gameplay mods, in the order of GameSettings::gameplay_mods;
// each lives in mods_directory() as the id followed by ".ymp".
inline constexpr std::array<const char*, gameplay_mod_count> gameplay_mod_ids = {
    "dzl_unlock_ninja", "dzl_unlock_courses", "dzl_unlock_boards", "dzl_infinite_money"};

inline constexpr const char* game_id = "drimzel.us";
inline constexpr const char* game_display_name = "Drimzel";
inline constexpr const char* window_title = "Drimzel: Recompiled";
inline constexpr uint32_t game_entry_address = 0x80000400;

// Printed when SDL found no display to show a window on.
inline constexpr const char* no_display_message =
    "Drimzel needs a display to show its window. Run it from a desktop session (with DISPLAY or WAYLAND_DISPLAY set).";

// The sound drivers this SDL has, in the order it tries them.
std::vector<std::string> audio_drivers();

// Printed (and shown in a box where there is a display) when SDL could not
// start its sound system: SDL's reason, and how to choose another driver
// than `requested_driver` (SDL_AUDIODRIVER, empty when it is not set) from
// `drivers`.
std::string sound_failed_message(const std::string& sdl_error, const std::string& requested_driver,
                                 const std::vector<std::string>& drivers);

// The user-data folder of this run, by the launcher's rule
// (user_data_folder_for) whichever way the ROM was chosen, so a ROM started
// from the command line finds the data the launcher put down and back.
std::filesystem::path user_data_folder(const LauncherSelection& selection);

// The message of a user-data folder the start cannot use: it names the
// folder and what failed there.
std::string user_data_failed_message(const std::filesystem::path& folder, const std::string& what);

// The whole program; `rom_digest` is the XXH3-64 digest the ROM must have
// (the shipped program passes expected_rom_digest). Returns the exit status.
int run(int argc, char** argv, uint64_t rom_digest);

} // namespace drimzel

// Hands the generated section table, the overlay index table, the host
// functions and the altered functions to the runtime. Start-up calls it
// before the game is registered.
void register_overlays();
