/*
 * Draws the settings popup afresh each frame and binds its widgets to game_settings, so there is
 * no draft copy to merge: an edit counts in memory at once and reaches the disk with a save.
 * settings_ui opens the popup, runs the selected tab's body through a table indexed like the tab
 * names, then draws the last save error and the buttons. The keyboard and controller tabs share
 * binding_rows, which hands each action's binding to a small row drawer. What those lists offer,
 * and what a controller choice does to a binding, is decided by the functions in settings_screen.
 */
#include "settings_screen.hpp"

#include <SDL.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>

namespace drimzel {

namespace settings_screen {

namespace {

// Filled by save_settings through its reference parameter. It outlives the frame of the click
// because the message has to be drawn again on each later frame.
std::string save_error;

constexpr int32_t escape_scancode = SDL_SCANCODE_ESCAPE;

} // namespace

// Takes getenv's result as it is, so null means the variable is unset. The match is
// case-sensitive: "Mods" forces nothing, just like an unset variable.
std::optional<Tab> forced_tab(const char* value) {
    if (value == nullptr) return std::nullopt;
    if (std::strcmp(value, "keyboard") == 0) return Tab::keyboard;
    if (std::strcmp(value, "controller") == 0) return Tab::controller;
    if (std::strcmp(value, "mods") == 0) return Tab::mods;
    return std::nullopt;
}

// Zero is tested first because it is the stored form of "no key", not a scancode to look up.
std::string key_preview(const InputBinding& binding) {
    if (binding.key == 0) return "Unbound";
    return SDL_GetScancodeName(static_cast<SDL_Scancode>(binding.key));
}

std::vector<int32_t> key_choices() {
    std::vector<int32_t> keys;
    for (int32_t code = 1; code < SDL_NUM_SCANCODES; code++) {
        // Escape exits the game, so it is kept out of the list and cannot be picked for an action.
        if (code == escape_scancode) continue;
        const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
        // SDL returns an empty name for scancodes it has no name for; such an entry would be a
        // blank line in the list.
        if (name != nullptr && name[0] != '\0') keys.push_back(code);
    }
    return keys;
}

namespace {

// Joins SDL's axis name and the sign of travel: axis 1 with direction -1 gives "lefty -". A null
// name becomes an empty string, since std::string must not be built from null.
std::string axis_label(int32_t axis, int32_t direction) {
    const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
    return std::string(name != nullptr ? name : "") + (direction < 0 ? " -" : " +");
}

} // namespace

// Builds the list in the order it is shown: "Unbound", the buttons, then the axes. With 21
// buttons, four stick axes of two directions and two triggers of one, that is 1 + 21 + 8 + 2 = 32
// entries.
std::vector<PadChoice> pad_choices() {
    std::vector<PadChoice> choices;
    choices.push_back({PadChoice::Kind::unbound, -1, 0, "Unbound"});
    for (int32_t button = 0; button < SDL_CONTROLLER_BUTTON_MAX; button++) {
        const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
        choices.push_back({PadChoice::Kind::button, button, 0, name != nullptr ? name : ""});
    }
    for (int32_t axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; axis++) {
        // The triggers only travel one way.
        if (axis < SDL_CONTROLLER_AXIS_TRIGGERLEFT)
            choices.push_back({PadChoice::Kind::axis, axis, -1, axis_label(axis, -1)});
        choices.push_back({PadChoice::Kind::axis, axis, 1, axis_label(axis, 1)});
    }
    return choices;
}

bool pad_choice_selected(const PadChoice& choice, const InputBinding& binding) {
    switch (choice.kind) {
    case PadChoice::Kind::unbound:
        return false;
    case PadChoice::Kind::button:
        return binding.button == choice.index;
    case PadChoice::Kind::axis:
        // The direction is compared too, because both halves of a stick axis share one index: a
        // binding of axis 1 and -1 matches "lefty -" but not "lefty +".
        return binding.axis == choice.index && binding.direction == choice.direction;
    }
    return false;
}

// Leaves at most one of button and axis set, so a new choice replaces the old one instead of
// adding to it.
void apply_pad_choice(const PadChoice& choice, InputBinding& binding) {
    switch (choice.kind) {
    case PadChoice::Kind::unbound:
        binding.button = -1;
        binding.axis = -1;
        break;
    case PadChoice::Kind::button:
        binding.button = choice.index;
        binding.axis = -1;
        break;
    case PadChoice::Kind::axis:
        binding.axis = choice.index;
        binding.direction = choice.direction;
        binding.button = -1;
        break;
    }
}

// A button wins over an axis when a binding holds both, so the preview then names the button
// alone.
std::string pad_preview(const InputBinding& binding) {
    if (binding.button >= 0) {
        const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(binding.button));
        return name != nullptr ? name : "";
    }
    if (binding.axis >= 0) return axis_label(binding.axis, binding.direction);
    return "Unbound";
}

// A failed save returns false, which keeps the screen open with the edits still in memory.
bool save_and_back() { return save_settings(save_error); }

// Replaces the whole record in memory, bindings and mods included. The file is untouched until a
// save, so Cancel can still go back to it.
void restore_defaults() { game_settings = GameSettings{}; }

bool cancel() {
    load_settings();
    save_error.clear();
    return true;
}

const std::string& error() { return save_error; }

void mods_tab(const std::filesystem::path& folder) {
    GameSettings& s = game_settings;
    struct Row {
        const char* label;
        bool* setting;
        const char* file;
    };
    // Each row points into game_settings, so a tick changes the setting directly. The index into
    // gameplay_mods must go with the same index into gameplay_mod_files, or a row would switch one
    // mod while checking for another's file.
    const Row rows[] = {
        {"Course HD textures (Talvo Peak)", &s.course_texture_pack, "dzl_courses_hd.vxp"},
        {"Character HD textures (all six characters)", &s.character_texture_pack, "dzl_characters_hd.vxp"},
        {"Unlock Ninja (Tenzubo)", &s.gameplay_mods[0], gameplay_mod_files[0]},
        {"Unlock all courses", &s.gameplay_mods[1], gameplay_mod_files[1]},
        {"Unlock all boards", &s.gameplay_mods[2], gameplay_mod_files[2]},
        {"Infinite money (player one)", &s.gameplay_mods[3], gameplay_mod_files[3]},
    };
    ImGui::TextWrapped("Choose mods for your next game session.");
    for (const Row& row : rows) {
        // Checked on every draw, so a file added while the screen is open makes its row available
        // without a restart.
        if (mod_installed(folder / row.file)) {
            ImGui::Checkbox(row.label, row.setting);
            continue;
        }
        // Without its file a row shows off and cannot be changed, whatever
        // the setting holds (the texture packs are on by default, and an
        // older settings.json may have switched a mod on): the setting stays
        // as it is for when the file is installed.
        bool shown = false;
        ImGui::BeginDisabled();
        ImGui::Checkbox(row.label, &shown);
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::TextDisabled("(not installed)");
    }
    ImGui::Spacing();
    ImGui::TextWrapped(
        "Unlocks and money can be stored by the game's save system. Turning a mod off stops applying it; "
        "it does not remove saved progress.");
    ImGui::TextWrapped("Mod files: %s", folder.string().c_str());
}

} // namespace settings_screen

namespace {

using namespace settings_screen;

// The position of an entry in these four lists is the value stored in GameSettings, so reordering
// them changes what saved files mean. For example, msaa = 2 shows " 4x MSAA".
constexpr const char* aspect_items[] = {"Original (4:3)", "Widescreen (16:9)", "Match window"};
constexpr const char* fps_items[] = {"Original", " 60 FPS", " 120 FPS", "Display refresh rate"};
constexpr const char* msaa_items[] = {"Off", " 2x MSAA", " 4x MSAA", " 8x MSAA"};
constexpr const char* resolution_items[] = {"Match window", " 1x (native)", " 2x", " 3x", " 4x"};

// The launcher pads the screen's window (26 by 24); a drop-down list takes
// its padding from the style as it opens, and would start and end with a
// band of it. The lists open with only enough room to keep their first and
// last entries clear of the rounded corners.
class ListPadding {
public:
    ListPadding() { ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 6)); }
    ~ListPadding() { ImGui::PopStyleVar(); }
    // A copy would pop the style a second time for a single push.
    ListPadding(const ListPadding&) = delete;
    ListPadding& operator=(const ListPadding&) = delete;
};

// The padding is popped on return, before the caller draws any entry. Call EndCombo only when this
// returns true.
bool begin_list(const char* label, const std::string& preview) {
    ListPadding padding;
    return ImGui::BeginCombo(label, preview.c_str());
}

// N is deduced from the array, so the entry count passed to ImGui follows the list itself.
template <std::size_t N>
void choice_combo(const char* label, int32_t& value, const char* const (&items)[N]) {
    ImGui::SetNextItemWidth(360);
    int current = value;
    bool changed = false;
    {
        ListPadding padding;
        changed = ImGui::Combo(label, &current, items, static_cast<int>(N));
    }
    // Written back only on a pick, so merely drawing the list never alters the setting.
    if (changed) value = current;
}

void graphics_tab() {
    GameSettings& s = game_settings;
    ImGui::Spacing();
    ImGui::TextUnformatted("Display");
    choice_combo("Aspect ratio", s.aspect, aspect_items);
    choice_combo("Frame rate", s.fps, fps_items);
    choice_combo("Anti-aliasing", s.msaa, msaa_items);
    choice_combo("Internal resolution", s.resolution, resolution_items);
    ImGui::TextWrapped("Resolution scaling and MSAA use your PC graphics hardware. No Expansion Pak is required.");
    ImGui::Checkbox("Fullscreen", &s.fullscreen);
    ImGui::Spacing();
    ImGui::TextWrapped(
        "Higher frame rates use rendering interpolation. Game logic and audio keep their original speed. "
        "A 120 Hz display is needed to see all 120 frames.");
    ImGui::Spacing();
    ImGui::TextWrapped("Settings apply when you start the game. Escape exits the game; Alt+Enter toggles fullscreen.");
}

// One labelled row per action inside the bounded "bindings" region.
template <typename Row>
void binding_rows(Row row) {
    ImGui::BeginChild("bindings", ImVec2(0, 315), true);
    for (std::size_t i = 0; i < input_action_count; i++) {
        // Rows reuse the same hidden label ("##key" or "##pad"), so the index is what gives each
        // row's list its own ImGui identity.
        ImGui::PushID(static_cast<int>(i));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(action_names[i]);
        ImGui::SameLine(165);
        ImGui::SetNextItemWidth(540);
        // The row drawer may return early when its list is closed; PopID still runs here and keeps
        // the ID stack balanced.
        row(game_settings.bindings[i]);
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void keyboard_tab() {
    ImGui::TextUnformatted("Choose a key for each N64 action. Escape is reserved for exiting.");
    binding_rows([](InputBinding& b) {
        if (!begin_list("##key", key_preview(b))) return;
        if (ImGui::Selectable("Unbound", b.key == 0)) b.key = 0;
        // The choices are gathered only while a list is open, since begin_list has already
        // returned for closed ones.
        for (int32_t code : key_choices()) {
            // Some keys share a name (Return and Return2 are both "Return"),
            // so each entry is told apart by its scancode.
            ImGui::PushID(code);
            if (ImGui::Selectable(SDL_GetScancodeName(static_cast<SDL_Scancode>(code)), b.key == code)) b.key = code;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    });
}

void controller_tab() {
    ImGui::SetNextItemWidth(260);
    ImGui::SliderFloat("Stick / trigger deadzone", &game_settings.deadzone, 0.05f, 0.5f, "%.2f");
    // Built once, when the tab is first drawn. Being static, it can be used by the lambda below
    // without a capture.
    static const std::vector<PadChoice> choices = pad_choices();
    binding_rows([](InputBinding& b) {
        if (!begin_list("##pad", pad_preview(b))) return;
        for (std::size_t i = 0; i < choices.size(); i++) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(choices[i].label.c_str(), pad_choice_selected(choices[i], b)))
                apply_pad_choice(choices[i], b);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    });
}

} // namespace

void settings_ui(bool& open) {
    if (!open) return;
    ImGui::OpenPopup("Settings");
    // The pivot of 0.5 centres the window on this point: at 840 by 610 it spans 80 to 920 across
    // and 35 to 645 down.
    ImGui::SetNextWindowPos(ImVec2(500, 340), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(840, 610));
    // EndPopup must be called only when this returns true, so the early return skips it.
    if (!ImGui::BeginPopupModal("Settings", nullptr, ImGuiWindowFlags_NoResize)) return;

    const std::optional<Tab> forced = forced_tab(std::getenv("DZL_SETTINGS_TAB"));
    if (ImGui::BeginTabBar("settings_tabs")) {
        // Must keep the order of Tab and tab_names, because one index selects the name, the enum
        // value and the body.
        void (*const bodies[])() = {graphics_tab, keyboard_tab, controller_tab, [] { mods_tab(mods_directory()); }};
        for (std::size_t i = 0; i < tab_names.size(); i++) {
            const Tab tab = static_cast<Tab>(i);
            // An empty optional equals no tab, so normally no flag is set. A forced tab is
            // selected again each frame and stays in front while the variable is set.
            const ImGuiTabItemFlags flags = forced == tab ? ImGuiTabItemFlags_SetSelected : 0;
            if (ImGui::BeginTabItem(tab_names[i], nullptr, flags)) {
                bodies[i]();
                ImGui::EndTabItem();
            }
        }
        ImGui::EndTabBar();
    }

    // A fixed height keeps the message and buttons in place whichever tab is shown.
    ImGui::SetCursorPosY(510);
    if (!error().empty()) ImGui::TextWrapped("%s", error().c_str());
    // The save runs only on a click, and the screen closes only if it succeeded.
    if (ImGui::Button("Save & back", ImVec2(200, 42)) && save_and_back()) {
        open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Restore defaults", ImVec2(220, 42))) restore_defaults();
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(160, 42)) && cancel()) {
        open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace drimzel
