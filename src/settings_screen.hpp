// The launcher's modal settings screen: display choices, keyboard and
// controller bindings with the stick deadzone, HD texture packs and gameplay
// mods. Edits go straight into game_settings; "Save & back" writes them,
// "Cancel" reloads the saved file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings.hpp"

namespace drimzel {

// Draws the screen while `open` is set and clears it when the screen closes.
// Call between ImGui::NewFrame and ImGui::Render, inside a window.
void settings_ui(bool& open);

namespace settings_screen {

enum class Tab { graphics, keyboard, controller, mods };

// Tab names in their order on the tab bar.
inline constexpr std::array<const char*, 4> tab_names = {"Graphics", "Keyboard", "Controller", "Mods"};

// The tab that DZL_SETTINGS_TAB forces: "keyboard", "controller" or "mods",
// matched exactly; Graphics is never forced.
std::optional<Tab> forced_tab(const char* value);

inline constexpr std::array<const char*, 4> gameplay_mod_files = {"dzl_unlock_ninja.ymp", "dzl_unlock_courses.ymp",
                                                                  "dzl_unlock_boards.ymp", "dzl_infinite_money.ymp"};

// Keyboard column: the preview of a binding's key and the scancodes offered
// (every scancode 1..511 with an SDL name, except Escape).
std::string key_preview(const InputBinding& binding);
std::vector<int32_t> key_choices();

// Controller column: one entry of the list. "Unbound" clears button and axis
// and leaves the direction; a button clears the axis; an axis entry sets the
// axis and its direction and clears the button.
struct PadChoice {
    enum class Kind { unbound, button, axis } kind;
    int32_t index;     // button or axis number
    int32_t direction; // for axis entries: -1 or +1
    std::string label;
};
std::vector<PadChoice> pad_choices();
bool pad_choice_selected(const PadChoice& choice, const InputBinding& binding);
void apply_pad_choice(const PadChoice& choice, InputBinding& binding);
std::string pad_preview(const InputBinding& binding);

// The Mods tab over the files in `folder` (settings_ui passes
// mods_directory()): a row whose file is not installed (mod_installed) shows
// so, unticked and greyed out, and leaves its setting as it is.
void mods_tab(const std::filesystem::path& folder);

// The buttons under the tabs. save_and_back and cancel return true when the
// screen closes.
bool save_and_back();
void restore_defaults();
bool cancel();
// The message of the last failed save; kept across closing and reopening
// until a save succeeds or the screen is cancelled.
const std::string& error();

} // namespace settings_screen
} // namespace drimzel
