// The host application's settings: the process-wide GameSettings record, its
// file settings.json in the settings folder, and the input bindings that
// sample_input applies.
#pragma once

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace drimzel {

// One N64 action's binding: a keyboard key and a controller button or axis.
struct InputBinding {
    int32_t key = 0;       // SDL scancode 1..511, 0 = no key
    int32_t button = -1;   // SDL game-controller button 0..20, -1 = none
    int32_t axis = -1;     // SDL game-controller axis 0..5, -1 = none
    int32_t direction = 1; // -1 or +1: the sign of the axis travel that counts

    bool operator==(const InputBinding&) const = default;
};

// Actions in binding order: 0-13 are N64 buttons, 14-17 the stick.
enum InputAction : std::size_t {
    action_a,
    action_b,
    action_z,
    action_start,
    action_l,
    action_r,
    action_c_up,
    action_c_down,
    action_c_left,
    action_c_right,
    action_dpad_up,
    action_dpad_down,
    action_dpad_left,
    action_dpad_right,
    action_stick_up,
    action_stick_down,
    action_stick_left,
    action_stick_right,
};
inline constexpr std::size_t input_action_count = 18;
inline constexpr std::size_t button_action_count = 14;
inline constexpr std::size_t gameplay_mod_count = 4;

// Labels of the actions, shown by the settings screen.
inline constexpr std::array<const char*, input_action_count> action_names = {
    "A",          "B",           "Z",        "Start",      "L",          "R",
    "C Up",       "C Down",      "C Left",   "C Right",    "D-pad Up",   "D-pad Down",
    "D-pad Left", "D-pad Right", "Stick Up", "Stick Down", "Stick Left", "Stick Right",
};

// N64 controller bits of actions 0-13 (the libultra button layout).
inline constexpr std::array<uint16_t, button_action_count> action_button_bits = {
    0x8000, 0x4000, 0x2000, 0x1000, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001, 0x0800, 0x0400, 0x0200, 0x0100,
};

inline constexpr std::array<InputBinding, input_action_count> default_bindings = {{
    {SDL_SCANCODE_X, SDL_CONTROLLER_BUTTON_A, -1, 1},
    {SDL_SCANCODE_C, SDL_CONTROLLER_BUTTON_B, -1, 1},
    {SDL_SCANCODE_Z, -1, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1},
    {SDL_SCANCODE_RETURN, SDL_CONTROLLER_BUTTON_START, -1, 1},
    {SDL_SCANCODE_A, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, -1, 1},
    {SDL_SCANCODE_S, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, -1, 1},
    {SDL_SCANCODE_I, -1, SDL_CONTROLLER_AXIS_RIGHTY, -1},
    {SDL_SCANCODE_K, -1, SDL_CONTROLLER_AXIS_RIGHTY, 1},
    {SDL_SCANCODE_J, -1, SDL_CONTROLLER_AXIS_RIGHTX, -1},
    {SDL_SCANCODE_L, -1, SDL_CONTROLLER_AXIS_RIGHTX, 1},
    {SDL_SCANCODE_T, SDL_CONTROLLER_BUTTON_DPAD_UP, -1, 1},
    {SDL_SCANCODE_G, SDL_CONTROLLER_BUTTON_DPAD_DOWN, -1, 1},
    {SDL_SCANCODE_F, SDL_CONTROLLER_BUTTON_DPAD_LEFT, -1, 1},
    {SDL_SCANCODE_H, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, -1, 1},
    {SDL_SCANCODE_UP, -1, SDL_CONTROLLER_AXIS_LEFTY, -1},
    {SDL_SCANCODE_DOWN, -1, SDL_CONTROLLER_AXIS_LEFTY, 1},
    {SDL_SCANCODE_LEFT, -1, SDL_CONTROLLER_AXIS_LEFTX, -1},
    {SDL_SCANCODE_RIGHT, -1, SDL_CONTROLLER_AXIS_LEFTX, 1},
}};

struct GameSettings {
    int32_t aspect = 0;     // 0 = 4:3 as drawn, 1 = 16:9, 2 = match the window
    int32_t fps = 0;        // 0 = the game's rate, 1 = 60, 2 = 120, 3 = display refresh rate
    int32_t msaa = 1;       // 0 = off, 1 = 2x, 2 = 4x, 3 = 8x
    int32_t resolution = 2; // 0 = match the window, 1-4 = multiple of the native resolution
    bool fullscreen = false;
    bool course_texture_pack = true;    // "dzl_courses_hd.vxp"
    bool character_texture_pack = true; // "dzl_characters_hd.vxp"
    std::array<bool, gameplay_mod_count> gameplay_mods{};
    float deadzone = 0.15f; // 0.05..0.5
    std::array<InputBinding, input_action_count> bindings = default_bindings;

    bool operator==(const GameSettings&) const = default;
};

// The process-wide settings: defaults until load_settings runs.
extern GameSettings game_settings;

inline constexpr const char* save_settings_message =
    "Couldn't save settings. Check that your preferences folder is writable.";

// Folder of settings.json and launcher.json: DZL_LAUNCHER_CONFIG, else SDL's
// per-user folder for "DrimzelRecompiled", else "userdata".
std::filesystem::path settings_directory();

// The "mods" folder beside the executable (built-in mods and texture packs).
std::filesystem::path mods_directory();

// Whether a built-in mod or texture pack is installed: its file in
// mods_directory() is a regular file (or a link to one) that can be read.
// The settings screen offers only installed ones; the start skips the others.
bool mod_installed(const std::filesystem::path& file);

// Fills game_settings from settings.json. A file that cannot be used (not
// JSON, not an object, a value of the wrong type) leaves the defaults, with
// one warning that names the file and what was wrong, and is kept beside
// itself as "settings.json.unreadable" (or ".unreadable.N"; once for the same
// bytes). Values brought into their range and arrays of the wrong length
// are named in one warning too; the rest of the file is used.
void load_settings();

// Writes game_settings to settings.json through settings.tmp and a rename.
bool save_settings(std::string& error);

// Turns the keyboard state (SDL_GetKeyboardState, 512 entries) and the open
// controller (or null) into an N64 button mask and stick axes in -1..1,
// through the bindings and deadzone of game_settings.
void sample_input(const uint8_t* keys, SDL_GameController* controller, uint16_t& buttons, float& x, float& y);

} // namespace drimzel
