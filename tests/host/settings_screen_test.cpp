// The settings screen's choices and buttons: the forced tab, the key and
// controller lists and what picking an entry does, which rows of the Mods tab
// can be switched on, and how "Save & back", "Restore defaults" and "Cancel"
// treat game_settings and the save message.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

#include "settings_screen.hpp"
#include "startup.hpp"
#include "testkit/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace drimzel;
using namespace drimzel::settings_screen;

namespace {

// The match is exact in case and length: "Mods" and "keyboard " with its trailing space force
// nothing. The null entry is what getenv returns for an unset variable.
TEST(SettingsScreenTab, ForcedOnlyByAnExactName) {
    const struct {
        const char* value;
        std::optional<Tab> tab;
    } cases[] = {
        {"keyboard", Tab::keyboard}, {"controller", Tab::controller},
        {"mods", Tab::mods},         {"Mods", std::nullopt},
        {"keyboard ", std::nullopt}, {"graphics", std::nullopt},
        {"Graphics", std::nullopt},  {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(forced_tab(c.value), c.tab);
    }
}

TEST(SettingsScreenKeys, EscapeIsNeverOfferedButAStoredOneStillShows) {
    const std::vector<int32_t> keys = key_choices();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), SDL_SCANCODE_ESCAPE), 0);
    for (int32_t wanted : {SDL_SCANCODE_A, SDL_SCANCODE_RETURN, SDL_SCANCODE_UP, SDL_SCANCODE_KP_ENTER}) {
        EXPECT_EQ(std::count(keys.begin(), keys.end(), wanted), 1) << wanted;
    }
    // SDL scancodes lie below 512 and 0 means no key, hence 1 to 511. SDL returns an empty name
    // for codes it doesn't know, and such an entry would be a blank line in the list.
    for (int32_t key : keys) {
        ASSERT_GE(key, 1);
        ASSERT_LE(key, 511);
        ASSERT_STRNE(SDL_GetScancodeName(static_cast<SDL_Scancode>(key)), "") << key;
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

    // The fields are key, button, axis and direction. Key 0 reads as "Unbound", and Escape still
    // has a name here although the list leaves it out.
    EXPECT_EQ(key_preview({0, -1, -1, 1}), "Unbound");
    EXPECT_EQ(key_preview({SDL_SCANCODE_ESCAPE, -1, -1, 1}), "Escape");
    EXPECT_EQ(key_preview({SDL_SCANCODE_X, -1, -1, 1}), "X");
}

// The screen (or the part of it that `body` draws) drawn by ImGui without a
// display, in the window "host", with a mouse the test moves.
class HeadlessScreen {
public:
    // ImGui makes a new context current only when there is none, and all the calls here go to the
    // current one, so two of these screens must not exist at the same time.
    explicit HeadlessScreen(std::function<void()> body = {})
        : body_(std::move(body)), context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window state, so nothing carries over
        // from an earlier run.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 700);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Asking for the pixels builds the font atlas, which NewFrame needs and a renderer would
        // otherwise see to. The pixels themselves aren't used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessScreen() { ImGui::DestroyContext(context_); }

    // Draws one whole frame. The mouse state is set before NewFrame, because that is where ImGui
    // compares it with the previous frame to detect presses and releases.
    void frame(ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        // The window covers the whole display from its origin, so positions in it are also mouse
        // positions.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 700));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        if (body_) body_();
        else settings_ui(open);
        ImGui::End();
        ImGui::Render();
    }
    // Takes three frames: the first lets the item under the mouse become hovered, the second is
    // the press and the third the release. A press without the release would leave many widgets
    // untouched.
    void click(ImVec2 at) {
        frame(at, false);
        frame(at, true);
        frame(at, false);
    }
    // The shown window whose name contains `part`.
    static ImGuiWindow* window(std::string_view part) {
        // ImGui keeps closed windows in this list, so without the Active test a popup from an
        // earlier click could be found. The result is null if nothing matches.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
        }
        return nullptr;
    }

    // The centre of row 0's combo in the bindings region of the forced tab,
    // after two frames with the mouse away.
    ImVec2 first_binding_combo() {
        frame(away, false);
        frame(away, false);
        ImGuiWindow* bindings = window("/bindings_");
        // A position far off the screen makes the callers' check for a positive x fail, so they
        // stop instead of clicking somewhere else.
        if (bindings == nullptr) return ImVec2(-FLT_MAX, -FLT_MAX);
        // CursorStartPos is where the region's content begins, and half a frame height below it is
        // the middle of the first row: with a start of 100 and a frame height of 20, y is 110.
        return ImVec2(bindings->Pos.x + 165 + 60, bindings->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2);
    }

    static constexpr ImVec2 away{2, 2};
    bool open = true;

private:
    std::function<void()> body_;
    ImGuiContext* context_;
};

TEST(SettingsScreenKeys, EveryEntryOfTheKeyListCanBeChosen) {
    setenv("DZL_SETTINGS_TAB", "keyboard", 1);
    game_settings = GameSettings{};
    HeadlessScreen screen;
    const ImVec2 away = HeadlessScreen::away;
    const ImVec2 combo = screen.first_binding_combo();
    ASSERT_GT(combo.x, 0.0f) << "no bindings region";

    // The list is "Unbound", stored as key 0, followed by key_choices() in order, so picking entry
    // i has to store expected[i].
    std::vector<int32_t> expected = {0};
    for (int32_t key : key_choices()) expected.push_back(key);
    std::vector<int32_t> chosen;
    for (std::size_t entry = 0; entry < expected.size(); entry++) {
        screen.click(combo);
        // The popup needs a frame after the click to be laid out before its window can be looked
        // up and measured.
        screen.frame(away, false);
        ImGuiWindow* list = HeadlessScreen::window("##Combo_");
        ASSERT_NE(list, nullptr) << "entry " << entry;
        const float pitch = ImGui::GetTextLineHeightWithSpacing();
        // Brings the entry into view, as most of a long list is outside the popup. The new scroll
        // position takes effect in the next frame, so the click position is worked out after that.
        ImGui::SetScrollY(list, pitch * static_cast<float>(entry));
        screen.frame(away, false);
        // CursorStartPos already has the scrolling taken off. With a pitch of 17, entry 10 scrolls
        // by 170 and the start moves up by 170, so adding 170 lands on the entry. Near the end of
        // the list ImGui limits the scrolling, and the same sum still holds because it uses the
        // scroll actually reached.
        const ImVec2 at(list->Pos.x + 30,
                        list->DC.CursorStartPos.y + pitch * static_cast<float>(entry) + ImGui::GetFontSize() / 2);
        screen.click(at);
        screen.frame(away, false);
        // Row 0 of the region is action_a, so its key shows which entry the click took.
        chosen.push_back(game_settings.bindings[action_a].key);
    }
    EXPECT_EQ(chosen, expected);
    EXPECT_TRUE(screen.open);
    // The variable and game_settings belong to the whole process, so they are put back for the
    // tests that follow.
    unsetenv("DZL_SETTINGS_TAB");
    game_settings = GameSettings{};
}

// The launcher pads the screen's window; a list opened from it starts with
// its first entry, not with a band of that padding.
TEST(SettingsScreenLists, OpenWithTheirFirstEntryAtTheirTop) {
    game_settings = GameSettings{};
    bool open = true;
    // The padding is pushed after "host" has begun, so it reaches the windows opened inside
    // settings_ui, popups included, unless the screen sets its own.
    HeadlessScreen screen([&] {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(26, 24));
        settings_ui(open);
        ImGui::PopStyleVar();
    });
    for (const char* tab : {"keyboard", "controller"}) {
        SCOPED_TRACE(tab);
        setenv("DZL_SETTINGS_TAB", tab, 1);
        const ImVec2 away = HeadlessScreen::away;
        // Looked up again for each tab, since the bindings region is a different window there.
        const ImVec2 combo = screen.first_binding_combo();
        ASSERT_GT(combo.x, 0.0f) << "no bindings region";
        screen.click(combo);
        screen.frame(away, false);
        ImGuiWindow* list = HeadlessScreen::window("##Combo_");
        ASSERT_NE(list, nullptr);
        // A few pixels clear of the rounded border, not the window's 24.
        EXPECT_LT(list->DC.CursorStartPos.y - list->Pos.y, 12.0f);
        // Closed again for the next tab.
        screen.click(combo);
        screen.frame(away, false);
    }
    unsetenv("DZL_SETTINGS_TAB");
    EXPECT_TRUE(open);
}

// The result refers into `choices`, which must outlive it. A missing label throws, which
// GoogleTest reports as a failure of the running test.
const PadChoice& find_choice(const std::vector<PadChoice>& choices, const std::string& label) {
    auto it = std::find_if(choices.begin(), choices.end(), [&](const PadChoice& c) { return c.label == label; });
    if (it == choices.end()) throw std::runtime_error("no entry " + label);
    return *it;
}

TEST(SettingsScreenPad, ListHoldsButtonsThenBothWaysOfTheSticksAndOneWayOfTheTriggers) {
    const std::vector<PadChoice> choices = pad_choices();
    std::vector<std::string> labels;
    for (const PadChoice& c : choices) labels.push_back(c.label);
    const std::vector<std::string> expected_axes = {"leftx -",       "leftx +",       "lefty -",  "lefty +",
                                                    "rightx -",      "rightx +",      "righty -", "righty +",
                                                    "lefttrigger +", "righttrigger +"};
    // 1 + 21 + 10 makes 32 entries. The size is asserted first because the checks below index into
    // the list.
    ASSERT_EQ(labels.size(), 1u + 21u + expected_axes.size());
    EXPECT_EQ(labels.front(), "Unbound");
    EXPECT_EQ(labels[1], "a");
    // "Unbound" takes index 0, so button b is at index b + 1: button 20 is at 21, and the axes
    // start at 22.
    EXPECT_EQ(labels[21], SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(20)));
    EXPECT_TRUE(std::equal(expected_axes.begin(), expected_axes.end(), labels.begin() + 22));
}

TEST(SettingsScreenPad, PickingEntriesRebindsTheAction) {
    const std::vector<PadChoice> choices = pad_choices();
    // Starts with a button bound and no axis, so the first pick has to clear the button as well as
    // set the axis.
    InputBinding z = default_bindings[action_z];
    z.axis = -1;
    z.direction = -1;
    z.button = 3;

    apply_pad_choice(find_choice(choices, "lefttrigger +"), z);
    EXPECT_EQ(z, (InputBinding{z.key, -1, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1}));
    EXPECT_EQ(pad_preview(z), "lefttrigger +");
    EXPECT_TRUE(pad_choice_selected(find_choice(choices, "lefttrigger +"), z));

    apply_pad_choice(find_choice(choices, "a"), z);
    // Going back to a button clears the axis and sets the direction to 1. The key stays as it was
    // through all of these picks.
    EXPECT_EQ(z, (InputBinding{z.key, 0, -1, 1}));
    EXPECT_EQ(pad_preview(z), "a");

    apply_pad_choice(find_choice(choices, "righty -"), z);
    EXPECT_EQ(z, (InputBinding{z.key, -1, SDL_CONTROLLER_AXIS_RIGHTY, -1}));
    EXPECT_EQ(pad_preview(z), "righty -");
    // Both entries name the same axis, so the direction has to take part in the comparison.
    EXPECT_FALSE(pad_choice_selected(find_choice(choices, "righty +"), z));

    // Unbound keeps the direction and is never shown as chosen.
    apply_pad_choice(choices.front(), z);
    // The last -1 is the direction left over from "righty -".
    EXPECT_EQ(z, (InputBinding{z.key, -1, -1, -1}));
    EXPECT_EQ(pad_preview(z), "Unbound");
    EXPECT_FALSE(pad_choice_selected(choices.front(), z));

    // A button shows ahead of an axis that a file may also hold.
    EXPECT_EQ(pad_preview({0, 1, 2, 1}), "b");
}

// Points the settings at a directory of the test's own, so saving and cancelling don't touch the
// user's files.
class SettingsScreenButtons : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dzl-settings-screen-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("DZL_LAUNCHER_CONFIG", dir_.c_str(), 1);
        game_settings = GameSettings{};
    }
    void TearDown() override {
        // cancel() loads the settings again and drops any save message, so it has to run while the
        // variable still points at the test's directory. It also writes game_settings, which is
        // why the reset comes last.
        cancel();
        unsetenv("DZL_LAUNCHER_CONFIG");
        fs::remove_all(dir_);
        game_settings = GameSettings{};
    }
    fs::path dir_;
};

TEST_F(SettingsScreenButtons, RestoreDefaultsThenCancelGivesBackTheSavedFile) {
    game_settings.aspect = 2;
    game_settings.gameplay_mods[1] = true;
    game_settings.course_texture_pack = false;
    game_settings.bindings[action_a].key = SDL_SCANCODE_Q;
    ASSERT_TRUE(save_and_back());
    const GameSettings saved = game_settings;

    // This edit is not saved, and restore_defaults() then changes only the settings in memory. The
    // file still holds the earlier save, so cancel() brings back aspect 2 and the other saved
    // values, but not fps 3.
    game_settings.fps = 3;
    restore_defaults();
    EXPECT_EQ(game_settings, GameSettings{});
    EXPECT_TRUE(cancel());
    EXPECT_EQ(game_settings, saved);
}

TEST_F(SettingsScreenButtons, FailedSaveKeepsItsMessageUntilCancel) {
    std::ofstream(dir_ / "file") << "x";
    // A path that goes through a regular file can't be created, even by root, so the save is sure
    // to fail. Taking away permissions would not stop root.
    setenv("DZL_LAUNCHER_CONFIG", (dir_ / "file" / "settings").c_str(), 1);
    game_settings.msaa = 3;
    EXPECT_FALSE(save_and_back());
    EXPECT_EQ(error(), save_settings_message);
    EXPECT_EQ(game_settings.msaa, 3); // the edits stay in place

    EXPECT_TRUE(cancel());
    EXPECT_EQ(error(), "");
    // There is nothing to load at that path, so cancelling ends with the defaults and still counts
    // as a success.
    EXPECT_EQ(game_settings, GameSettings{});

    // A later successful save clears it too.
    EXPECT_FALSE(save_and_back());
    setenv("DZL_LAUNCHER_CONFIG", dir_.c_str(), 1);
    EXPECT_TRUE(save_and_back());
    EXPECT_EQ(error(), "");
}

// The Mods tab over a folder of the test's own.
class SettingsScreenMods : public ::testing::Test {
protected:
    void SetUp() override { game_settings = GameSettings{}; }
    void TearDown() override { game_settings = GameSettings{}; }

    // Where the check box of a row can be clicked, found by moving the mouse
    // down the rows while its file is installed (the layout stays the same
    // without it).
    ImVec2 find_row(const char* label, const char* file) {
        std::ofstream(dir_ / file) << "zip";
        screen_.frame(away_, false);
        // ImGui derives a widget's id from its label and the id of the window around it, and this
        // repeats that. It stops matching if the rows are drawn inside a PushID or a child window.
        // The frame above has to come first, as the window doesn't exist before it.
        const ImGuiID id = ImHashStr(label, 0, ImGui::FindWindowByName("host")->ID);
        ImVec2 spot(-1, -1);
        // Steps of 2 pixels are finer than a row is high, and the loop ends at the first hit, so
        // the spot is near the row's upper edge. If nothing is hit, y stays -1 and the check below
        // fails.
        for (float y = 0; y < 700 && spot.y < 0; y += 2) {
            screen_.frame(ImVec2(16, y), false);
            if (ImGui::GetCurrentContext()->HoveredId == id) spot = ImVec2(16, y);
        }
        screen_.frame(away_, false);
        fs::remove(dir_ / file);
        EXPECT_GE(spot.y, 0) << label;
        return spot;
    }
    // The extra frame redraws the tab with the mouse away, after the click has taken effect.
    void click(ImVec2 at) {
        screen_.click(at);
        screen_.frame(away_, false);
    }

    // Whether the last frame drew a check box's tick: a stroke in the
    // style's check mark colour (at any alpha, a greyed-out row's too).
    static bool tick_drawn() {
        // Greying out changes only the alpha, so it is masked off here and in each vertex, and the
        // remaining colour is compared.
        const ImU32 mark = ImGui::GetColorU32(ImGuiCol_CheckMark) & ~IM_COL32_A_MASK;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; i++) {
            for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
                if ((v.col & ~IM_COL32_A_MASK) == mark) return true;
        }
        return false;
    }
    // The order of these members matters: dir_ is initialised from folder_. The body reads dir_
    // anew in each frame, so a test can point the tab at another folder by assigning dir_.
    testkit::TempDir folder_{"mods"};
    fs::path dir_ = folder_.path;
    // ImGui takes this position to mean that there is no mouse, so no row is hovered.
    const ImVec2 away_{-FLT_MAX, -FLT_MAX};
    HeadlessScreen screen_{[this] { mods_tab(dir_); }};
};

TEST_F(SettingsScreenMods, ARowWithoutItsFileShowsOffAndKeepsItsSetting) {
    enum class Entry { file, link_to_file, none, folder, dangling_link };
    struct Case {
        const char* what;
        const char* label;
        const char* file;
        // A reference into game_settings. Assigning a fresh GameSettings to it later replaces the
        // values in place, so the references in the table stay valid.
        bool& setting;
        Entry entry;
        bool before;
        bool ticked; // the check box's tick drawn before the click
        bool after;
    };
    GameSettings& s = game_settings;
    // A row works only if its name leads to a regular file, directly or through a link. Then the
    // tick shows the setting and a click flips it. Otherwise there is no tick and the click does
    // nothing: "on from an older file" starts true, draws no tick and is still true afterwards.
    const Case cases[] = {
        {"installed", "Unlock all boards", "dzl_unlock_boards.ymp", s.gameplay_mods[2], Entry::file, false, false,
         true},
        {"installed and on", "Unlock all boards", "dzl_unlock_boards.ymp", s.gameplay_mods[2], Entry::file, true, true,
         false},
        {"a link to a file", "Unlock all boards", "dzl_unlock_boards.ymp", s.gameplay_mods[2], Entry::link_to_file,
         false, false, true},
        {"no file", "Unlock all boards", "dzl_unlock_boards.ymp", s.gameplay_mods[2], Entry::none, false, false, false},
        {"a folder", "Unlock all boards", "dzl_unlock_boards.ymp", s.gameplay_mods[2], Entry::folder, false, false,
         false},
        {"a dangling link", "Unlock all boards", "dzl_unlock_boards.ymp", s.gameplay_mods[2], Entry::dangling_link,
         false, false, false},
        {"on from an older file", "Unlock all boards", "dzl_unlock_boards.ymp", s.gameplay_mods[2], Entry::none, true,
         false, true},
        {"a texture pack, on by default", "Course HD textures (Talvo Peak)", "dzl_courses_hd.vxp",
         s.course_texture_pack, Entry::none, true, false, true},
        {"the other texture pack, on by default", "Character HD textures (all six characters)", "dzl_characters_hd.vxp",
         s.character_texture_pack, Entry::none, true, false, true},
        {"an installed texture pack", "Character HD textures (all six characters)", "dzl_characters_hd.vxp",
         s.character_texture_pack, Entry::file, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // find_row installs the file itself and removes it again, so the entry under test is
        // created only after this.
        const ImVec2 spot = find_row(c.label, c.file);
        const fs::path file = dir_ / c.file;
        switch (c.entry) {
        case Entry::file:
            std::ofstream(file) << "zip";
            break;
        case Entry::link_to_file:
            std::ofstream(dir_ / "elsewhere.ymp") << "zip";
            fs::create_symlink(dir_ / "elsewhere.ymp", file);
            break;
        case Entry::none:
            break;
        case Entry::folder:
            fs::create_directory(file);
            break;
        case Entry::dangling_link:
            fs::create_symlink(dir_ / "nowhere", file);
            break;
        }
        // Only this row's setting is on, if any: the other rows draw no tick.
        s = GameSettings{};
        // Both texture packs are on by default, and a tick of theirs would be counted as this
        // row's.
        s.course_texture_pack = s.character_texture_pack = false;
        c.setting = c.before;
        screen_.frame(away_, false);
        EXPECT_EQ(tick_drawn(), c.ticked);
        click(spot);
        EXPECT_EQ(c.setting, c.after);
        // Removes a link and not its target, and an empty folder too. With no entry at all it
        // simply returns false.
        fs::remove(file);
    }
}

// The packages the build put beside the program: each gameplay mod is
// installed, so its row switches on.
TEST_F(SettingsScreenMods, TheBuiltInModsAreInstalled) {
    // Label, mod id and setting share an index, so entry 2 is "Unlock all boards" with
    // gameplay_mod_ids[2] and gameplay_mods[2].
    const std::array<const char*, 4> labels = {"Unlock Ninja (Tenzubo)", "Unlock all courses", "Unlock all boards",
                                               "Infinite money (player one)"};
    std::vector<ImVec2> spots;
    // All the spots are found while dir_ is still the temporary folder. find_row overwrites and
    // then deletes the file it looks for, so after the switch below it would destroy the built
    // packages.
    for (size_t i = 0; i < labels.size(); i++)
        spots.push_back(find_row(labels[i], (std::string(gameplay_mod_ids[i]) + ".ymp").c_str()));
    dir_ = DRIMZEL_BUILTIN_MODS_DIR;
    for (size_t i = 0; i < labels.size(); i++) {
        SCOPED_TRACE(labels[i]);
        click(spots[i]);
        EXPECT_TRUE(game_settings.gameplay_mods[i]);
    }
}

} // namespace
