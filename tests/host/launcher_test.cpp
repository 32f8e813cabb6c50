// The launcher's steps without a window: which user-data folder goes with a
// ROM, accepting candidates, launcher.json, and what the launcher restores.
#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "drimzel/log.hpp"
#include "launcher_fixture.hpp"

namespace {

using namespace launcher_test;
using drimzel::Launcher;
using drimzel::LauncherSelection;
using drimzel::user_data_folder_for;

using LauncherFolders = LauncherTree;
using LauncherAccept = LauncherTree;
using LauncherRestore = LauncherTree;

// The cases fix an order of precedence. A current folder other than the settings folder stays;
// with none chosen, a ROM whose parent is named exactly "rom" gives the userdata folder beside
// that parent; then the nearest save from the program's folder up to three levels above decides;
// the settings folder is the last resort.
TEST_F(LauncherFolders, ChoiceForANewRom) {
    const fs::path settings = env_.settings_folder;
    const fs::path chosen = dir_ / "chosen";
    struct Case {
        const char* what;
        fs::path rom;
        fs::path current;
        std::vector<int> saves; // levels above the executable's folder holding userdata/saves/controller-1.mpk
        fs::path expected;
    };
    // In the last case the ROM does lie in a rom folder, yet the current settings folder leads to
    // the search for saves, so level 2 is expected and not games/userdata.
    const Case cases[] = {
        {"parent named rom", dir_ / "games/rom/x.z64", "", {}, dir_ / "games/userdata"},
        {"rom folder wins over a save", dir_ / "games/rom/x.z64", "", {0}, dir_ / "games/userdata"},
        {"ROM is not rom", dir_ / "games/ROM/x.z64", "", {}, settings},
        {"roms is not rom", dir_ / "games/roms/x.z64", "", {}, settings},
        {"a rom folder further up does not count", dir_ / "games/rom/sub/x.z64", "", {}, settings},
        {"a rom folder at the root", "/rom/x.z64", "", {}, "/userdata"},
        {"a chosen folder stays", dir_ / "games/rom/x.z64", chosen, {0}, chosen},
        {"save beside the program", dir_ / "elsewhere/x.z64", "", {0}, exe_level(0) / "userdata"},
        {"save three folders up", dir_ / "elsewhere/x.z64", "", {3}, exe_level(3) / "userdata"},
        {"save four folders up is too far", dir_ / "elsewhere/x.z64", "", {4}, settings},
        {"the nearest save wins", dir_ / "elsewhere/x.z64", "", {1, 2}, exe_level(1) / "userdata"},
        {"settings folder searches again", dir_ / "games/rom/x.z64", settings, {2}, exe_level(2) / "userdata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int level : c.saves) place_save(level);
        EXPECT_EQ(user_data_folder_for(c.rom, c.current, env_), c.expected);
        // Clears all five levels, because a save left behind would decide the following cases.
        for (int level = 0; level <= 4; level++) fs::remove_all(exe_level(level) / "userdata");
    }
}

// Both spellings of the program's folder must count levels alike: a save one level up has to be
// found here just as with the trailing separator that the fixture adds.
TEST_F(LauncherFolders, ProgramFolderWithoutTrailingSeparator) {
    env_.executable_folder = exe_level(0);
    place_save(1);
    EXPECT_EQ(user_data_folder_for(dir_ / "x.z64", "", env_), exe_level(1) / "userdata");
}

TEST_F(LauncherAccept, ValidRomIsStoredAndRemembered) {
    LauncherSelection selection;
    Launcher launcher(selection, env_);
    // A relative, unnormalised spelling of the path.
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is changed just for the call and
    // put back before anything is checked.
    fs::current_path(dir_);
    launcher.accept_rom("games/./rom/../rom/drimzel.z64");
    fs::current_path(cwd);

    EXPECT_TRUE(launcher.rom_ready());
    EXPECT_EQ(launcher.status_text(), "");
    // The selection has to hold the absolute, normalised path: "games/./rom/../rom/drimzel.z64"
    // seen from the tree becomes the tree's games/rom/drimzel.z64.
    EXPECT_EQ(selection.rom, valid_);
    EXPECT_EQ(selection.config, dir_ / "games" / "userdata");
    EXPECT_TRUE(selection.rom_bytes == rom_);

    const std::string text = read_text(launcher_json());
    // The whole text is compared: config before rom, an indent of two spaces and no newline at the
    // end.
    EXPECT_EQ(text, "{\n  \"config\": \"" + (dir_ / "games/userdata").string() + "\",\n  \"rom\": \"" +
                        valid_.string() + "\"\n}");
    EXPECT_FALSE(fs::exists(env_.settings_folder / "launcher.json.tmp"));
}

TEST_F(LauncherAccept, FailedCandidateDropsTheImageButKeepsTheChoice) {
    LauncherSelection selection;
    Launcher launcher(selection, env_);
    launcher.accept_rom(valid_);
    ASSERT_TRUE(launcher.rom_ready());
    // Kept to show that the refusal below does not rewrite the file.
    const std::string remembered = read_text(launcher_json());

    const fs::path wrong = dir_ / "wrong.z64";
    write_text(wrong, "not a rom");
    launcher.accept_rom(wrong);
    EXPECT_FALSE(launcher.rom_ready());
    EXPECT_EQ(launcher.status_text(), drimzel::rom_size_message);
    EXPECT_TRUE(selection.rom_bytes.empty());
    EXPECT_EQ(selection.rom, valid_);
    EXPECT_EQ(selection.config, dir_ / "games" / "userdata");
    EXPECT_EQ(read_text(launcher_json()), remembered);

    // Right size, wrong digest.
    std::vector<uint8_t> other = rom_;
    // One flipped bit leaves the size right, so this candidate gets past the size check and fails
    // on the digest.
    other[100] ^= 1;
    const fs::path mismatch = dir_ / "mismatch.z64";
    write_file(mismatch, other.data(), other.size());
    launcher.accept_rom(mismatch);
    EXPECT_EQ(launcher.status_text(), drimzel::rom_mismatch_message);
    EXPECT_FALSE(launcher.rom_ready());
}

// The same ROM is accepted in the other tests; here it is refused for want of a digest to compare
// with, and no launcher.json is written.
TEST_F(LauncherAccept, BuildWithoutADigestRefusesWithItsOwnMessage) {
    env_.expected_digest = drimzel::no_rom_digest;
    LauncherSelection selection;
    Launcher launcher(selection, env_);
    launcher.accept_rom(valid_);
    EXPECT_FALSE(launcher.rom_ready());
    EXPECT_EQ(launcher.status_text(), drimzel::rom_digest_missing_message);
    EXPECT_TRUE(selection.rom_bytes.empty());
    EXPECT_FALSE(fs::exists(launcher_json()));
}

TEST_F(LauncherAccept, ChosenFolderStaysForLaterRoms) {
    LauncherSelection selection;
    Launcher launcher(selection, env_);
    launcher.accept_rom(valid_);
    // This ROM also lies in a folder named rom, which by itself would give other/userdata. The
    // folder chosen at the first acceptance takes precedence.
    const fs::path second = write_rom(dir_ / "other" / "rom" / "copy.z64");
    launcher.accept_rom(second);
    EXPECT_TRUE(launcher.rom_ready());
    EXPECT_EQ(selection.rom, second);
    EXPECT_EQ(selection.config, dir_ / "games" / "userdata");
    const auto remembered = drimzel::read_launcher_file(launcher_json());
    // There are two levels to check: the read succeeded, and it found a remembered selection. A
    // missing file passes the first and fails the second.
    ASSERT_TRUE(remembered && remembered->has_value());
    EXPECT_EQ((*remembered)->rom, second);
    EXPECT_EQ((*remembered)->config, dir_ / "games" / "userdata");
}

// Falling back to the settings folder does not count as a choice. The first acceptance finds
// neither a rom folder nor a save; once a save turns up, accepting the same ROM again moves the
// selection to it.
TEST_F(LauncherAccept, SettingsFolderIsSearchedAgainAtEveryAcceptance) {
    LauncherSelection selection;
    Launcher launcher(selection, env_);
    const fs::path loose = write_rom(dir_ / "downloads" / "drimzel.z64");
    launcher.accept_rom(loose);
    EXPECT_EQ(selection.config, env_.settings_folder);
    place_save(2);
    launcher.accept_rom(loose);
    EXPECT_EQ(selection.config, exe_level(2) / "userdata");
}

TEST_F(LauncherAccept, UnwritableSettingsFolderKeepsTheRomReady) {
    // A regular file in the path stops the folder from being created whatever rights the test runs
    // with, which permission bits would not do for root.
    write_text(dir_ / "blocker", "a file where the settings folder should be");
    env_.settings_folder = dir_ / "blocker" / "settings";
    LauncherSelection selection;
    Launcher launcher(selection, env_);
    drimzel::log::Capture log;
    launcher.accept_rom(valid_);
    EXPECT_TRUE(launcher.rom_ready());
    EXPECT_EQ(launcher.status_text(), drimzel::launcher_remember_message);
    EXPECT_TRUE(selection.rom_bytes == rom_);

    // The reason names the file and what stood in the way.
    const drimzel::Status written = drimzel::write_launcher_file(launcher_json(), {valid_, ""});
    // The same write is repeated directly to obtain its reason, which the log line is then
    // compared with.
    ASSERT_FALSE(written);
    const std::string& reason = written.error().message;
    // rfind with position 0 returning 0 means that the text starts with the given prefix.
    EXPECT_EQ(reason.rfind(launcher_json().string() + ": ", 0), 0u) << reason;
    EXPECT_NE(reason.find("Not a directory"), std::string::npos) << reason;
    EXPECT_TRUE(log.contains("The ROM selection cannot be remembered: " + reason)) << log.text();
}

TEST_F(LauncherAccept, NonAsciiPathsRoundTripAsUtf8) {
    // The u8 literals make the path from UTF-8 whatever the compiler's narrow encoding is.
    const fs::path rom = write_rom(dir_ / u8"Pistes d'hiver – ✓" / "rom" / u8"drimzél.z64");
    LauncherSelection selection;
    Launcher launcher(selection, env_);
    launcher.accept_rom(rom);
    ASSERT_TRUE(launcher.rom_ready());
    const auto doc = nlohmann::json::parse(read_text(launcher_json()));
    EXPECT_EQ(doc.at("rom").get<std::string>(), rom.string());

    // A fresh selection, so that the path and folder found in it can have come only from
    // launcher.json.
    LauncherSelection restored;
    Launcher again(restored, env_);
    again.restore();
    EXPECT_TRUE(again.rom_ready());
    EXPECT_EQ(restored.rom, rom);
    EXPECT_EQ(restored.config, rom.parent_path().parent_path() / "userdata");
}

TEST_F(LauncherAccept, BrowsingWithoutAFileDialogSaysSo) {
    LauncherSelection selection;
    Launcher launcher(selection, env_);
    // Stands for a system without a file dialog, so browsing returns with a message and leaves no
    // ROM ready.
    launcher.file_browser = false;
    launcher.browse_for_rom();
    EXPECT_EQ(launcher.status_text(), drimzel::file_browser_unavailable_message);
    EXPECT_FALSE(launcher.rom_ready());
}

// Each case reads the file twice, once directly for the reason of a failure and once through
// restore() for what the user gets.
TEST_F(LauncherRestore, WhatTheFileGives) {
    const std::string deleted = (dir_ / "gone" / "drimzel.z64").string();
    const std::string valid = valid_.string();
    const std::string restore = drimzel::launcher_restore_message;
    struct Case {
        const char* what;
        std::optional<std::string> content; // none: no launcher.json
        std::string status;
        bool ready;
        fs::path rom;
        fs::path config;
        std::string reason = {}; // the start of read_launcher_file's reason, after the file's name
    };
    // A file that cannot be read leaves both paths blank, whereas a readable one that names a
    // deleted ROM still restores them. An empty or missing config stays empty: restoring does not
    // pick a folder, although accepting the same ROM would give games/userdata.
    const Case cases[] = {
        {"first start", std::nullopt, "", false, "", ""},
        {"broken JSON", "{\"rom\": ", restore, false, "", "", "[json.exception.parse_error.101]"},
        {"empty file", "", restore, false, "", "", "[json.exception.parse_error.101]"},
        {"not an object", "[\"rom\"]", restore, false, "", "", "not a JSON object"},
        {"rom not a string", "{\"rom\": 5}", restore, false, "", "", "[json.exception.type_error.302]"},
        {"config not a string", "{\"rom\": \"" + valid + "\", \"config\": null}", restore, false, "", "",
         "[json.exception.type_error.302]"},
        {"deleted ROM", "{\"rom\": \"" + deleted + "\", \"config\": \"/data\"}", drimzel::rom_size_message, false,
         deleted, "/data"},
        {"valid ROM, empty config", "{\"rom\": \"" + valid + "\", \"config\": \"\"}", "", true, valid_, ""},
        {"valid ROM, config missing", "{\"rom\": \"" + valid + "\"}", "", true, valid_, ""},
        {"valid ROM and folder", "{\"config\": \"/data/userdata\", \"rom\": \"" + valid + "\"}", "", true, valid_,
         "/data/userdata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's launcher.json; the first case depends on there being none.
        fs::remove_all(env_.settings_folder);
        if (c.content) write_text(launcher_json(), *c.content);

        const auto read = drimzel::read_launcher_file(launcher_json());
        const std::string reason = launcher_json().string() + ": " + c.reason;
        if (c.reason.empty()) {
            ASSERT_TRUE(read) << read.error().message;
            // A missing file is no error: the read succeeds and holds no value.
            EXPECT_EQ(read->has_value(), c.content.has_value());
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message.rfind(reason, 0), 0u) << read.error().message;
        }

        drimzel::log::Capture log;
        LauncherSelection selection;
        Launcher launcher(selection, env_);
        launcher.restore();
        EXPECT_EQ(launcher.status_text(), c.status);
        EXPECT_EQ(launcher.rom_ready(), c.ready);
        EXPECT_EQ(selection.rom, c.rom);
        EXPECT_EQ(selection.config, c.config);
        EXPECT_EQ(selection.rom_bytes.size(), c.ready ? drimzel::rom_image_size : 0u);
        // The log line is required exactly when the read failed. For the other cases the text
        // searched for ends after the file's name, so it must not appear with any reason at all.
        EXPECT_EQ(log.contains("The remembered ROM selection cannot be restored: " + reason), !c.reason.empty())
            << log.text();
    }
}

TEST(LauncherFont, WhatIsNoReadableFontGivesTheBuiltInOne) {
    char pattern[] = "/tmp/dzl-fonts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    // The link's target does not exist, so the name is there but cannot be opened.
    fs::create_symlink(dir / "nowhere.ttf", dir / "dangling.ttf");
    fs::create_directory(dir / "folder.ttf");
    write_text(dir / "empty.ttf", "");
    write_text(dir / "text.ttf", "this is not a font, only some words");
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

    // Fonts go into the atlas of the current ImGui context, so one has to exist before the first
    // call of font().
    ImGuiContext* context = ImGui::CreateContext();
    struct Case {
        fs::path file;
        bool from_file;
    };
    std::vector<Case> cases = {{dir / "missing.ttf", false},
                               {dir / "dangling.ttf", false},
                               {dir / "folder.ttf", false},
                               {dir / "empty.ttf", false},
                               {dir / "text.ttf", false}};
    // The one case that loads a real font runs only where that file is installed.
    if (fs::exists(dejavu)) cases.push_back({dejavu, true});
    std::vector<ImFont*> added;
    // All fonts are added before the single Build(), which would fail if one of the unusable files
    // had reached the atlas.
    for (const Case& c : cases) added.push_back(drimzel::font(c.file, 17));
    ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    for (std::size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].file.string());
        ASSERT_NE(added[i], nullptr);
        ASSERT_NE(added[i]->ConfigData, nullptr);
        EXPECT_EQ(added[i]->ConfigData->SizePixels, 17);
        const std::string name = added[i]->ConfigData->Name;
        // ProggyClean is the name of ImGui's built-in font, so the prefix tells whether the
        // fallback was taken.
        EXPECT_EQ(name.rfind("ProggyClean", 0) == 0, !cases[i].from_file) << name;
    }
    // Destroying the context frees the fonts and their ConfigData, so this has to come after the
    // checks.
    ImGui::DestroyContext(context);
    fs::remove_all(dir);
}

// With an empty status the line follows from whether a ROM is ready; a status that is set takes
// its place even when one is.
TEST(LauncherTexts, DependOnTheRomAndTheStatus) {
    EXPECT_STREQ(drimzel::launcher_heading(false), "Welcome to the slopes");
    EXPECT_STREQ(drimzel::launcher_heading(true), "Ready to ride?");
    EXPECT_STREQ(drimzel::launcher_main_button(false), "Select ROM");
    EXPECT_STREQ(drimzel::launcher_main_button(true), "Start game");
    EXPECT_STREQ(drimzel::launcher_status_line("", false), "Select your Drimzel (USA) ROM, or drag it here.");
    EXPECT_STREQ(drimzel::launcher_status_line("", true), "ROM verified. Controller Pak saving is enabled.");
    // Being a std::string, it makes the comparison below one of characters and not of pointers.
    const std::string status = drimzel::launcher_remember_message;
    EXPECT_EQ(drimzel::launcher_status_line(status, true), status);
}

} // namespace
