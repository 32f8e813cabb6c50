// The launcher's window under a display: the snapshot picture with and
// without the settings screen and each forced tab, dropped files, Escape and
// quitting, waiting idle for input, a pointer's clicks and leaving as the
// window shows them, and the splash picture.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "launcher_fixture.hpp"
#include "pointer.hpp"
#include "testkit/threads.hpp"
#include "typist.hpp"
#include "window_photo.hpp"

namespace {

using namespace launcher_test;
using drimzel::Launcher;
using drimzel::LauncherSelection;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    bool one_colour() const {
        for (std::size_t i = 4; i < rgba.size(); i += 4) {
            if (std::memcmp(&rgba[i], rgba.data(), 4) != 0) return false;
        }
        return true;
    }
    // The pixels inside a rectangle, for comparing one part of two pictures.
    std::vector<uint8_t> region(int x0, int y0, int x1, int y1) const {
        std::vector<uint8_t> out;
        for (int y = y0; y < y1; y++) out.insert(out.end(), at(x0, y), at(x1, y));
        return out;
    }
};

std::optional<Picture> load_png(const fs::path& file) {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load(file.c_str(), &w, &h, &n, 4);
    if (pixels == nullptr) return std::nullopt;
    Picture p{w, h, std::vector<uint8_t>(pixels, pixels + static_cast<std::size_t>(w) * h * 4)};
    stbi_image_free(pixels);
    return p;
}

testing::AssertionResult colour_near(const uint8_t* px, int r, int g, int b, int tolerance = 2) {
    if (std::abs(px[0] - r) <= tolerance && std::abs(px[1] - g) <= tolerance && std::abs(px[2] - b) <= tolerance &&
        px[3] == 255)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel (" << int(px[0]) << ", " << int(px[1]) << ", " << int(px[2]) << ", "
                                       << int(px[3]) << ") is not (" << r << ", " << g << ", " << b << ")";
}

class LauncherWindow : public LauncherTree {
protected:
    void SetUp() override {
        LauncherTree::SetUp();
        if (HasFatalFailure()) return;
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
        sdl_ = true;
        ignore_focus_losses();
        setenv("GSETTINGS_BACKEND", "memory", 1);
        snapshot_ = dir_ / "snapshot.png";
        setenv("DZL_LAUNCHER_SNAPSHOT", snapshot_.c_str(), 1);
        unsetenv("DZL_SETTINGS_SNAPSHOT");
        unsetenv("DZL_SETTINGS_TAB");
    }
    void TearDown() override {
        unsetenv("DZL_LAUNCHER_SNAPSHOT");
        unsetenv("DZL_SETTINGS_SNAPSHOT");
        unsetenv("DZL_SETTINGS_TAB");
        if (sdl_) SDL_Quit();
        LauncherTree::TearDown();
    }

    // One launcher run that restores launcher.json first, as show_launcher does.
    bool run(LauncherSelection& selection, std::string* status = nullptr) {
        fs::remove(snapshot_);
        Launcher launcher(selection, env_);
        launcher.restore();
        const bool started = launcher.run();
        if (status != nullptr) *status = launcher.status_text();
        return started;
    }

    Picture snapshot() {
        std::optional<Picture> p = load_png(snapshot_);
        EXPECT_TRUE(p.has_value()) << "no snapshot written";
        return p.value_or(Picture{});
    }

    static void push_drop(const fs::path& file) {
        SDL_Event event{};
        event.type = SDL_DROPFILE;
        event.drop.file = SDL_strdup(file.c_str());
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    static void push_key(SDL_Keycode key) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.sym = key;
        event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    bool sdl_ = false;
    fs::path snapshot_;
};

TEST_F(LauncherWindow, SnapshotShowsTheLauncherAndCloses) {
    LauncherSelection selection;
    EXPECT_FALSE(run(selection));
    const Picture p = snapshot();
    EXPECT_EQ(p.width, 1000);
    EXPECT_EQ(p.height, 700);
    ASSERT_FALSE(p.one_colour());
    // The sky's top left corner, the lower panel, and the main button.
    EXPECT_TRUE(colour_near(p.at(1, 1), 16, 40, 70, 3));
    EXPECT_TRUE(colour_near(p.at(500, 690), 245, 251, 253));
    EXPECT_TRUE(colour_near(p.at(515, 593), 247, 92, 46, 3));
    EXPECT_FALSE(fs::exists(snapshot_.string() + ".tmp"));
}

TEST_F(LauncherWindow, EachSettingsTabGivesItsOwnPicture) {
    LauncherSelection selection;
    ASSERT_FALSE(run(selection));
    const Picture closed = snapshot();

    setenv("DZL_SETTINGS_SNAPSHOT", "1", 1);
    // The popup's inside, clear of the dimmed background that fades in.
    auto popup = [](const Picture& p) { return p.region(90, 45, 910, 635); };
    std::vector<std::vector<uint8_t>> seen;
    for (const char* tab : {"", "keyboard", "controller", "mods"}) {
        SCOPED_TRACE(*tab ? tab : "(unset)");
        if (*tab) setenv("DZL_SETTINGS_TAB", tab, 1);
        ASSERT_FALSE(run(selection));
        const Picture p = snapshot();
        EXPECT_EQ(p.width, 1000);
        EXPECT_EQ(p.height, 700);
        EXPECT_FALSE(p.one_colour());
        ASSERT_FALSE(popup(p) == popup(closed));
        for (const auto& other : seen) EXPECT_FALSE(popup(p) == other) << "same picture as an earlier tab";
        seen.push_back(popup(p));
    }
    // Names are matched exactly: these force nothing and Graphics shows.
    for (const char* tab : {"Mods", "keyboard "}) {
        SCOPED_TRACE(tab);
        setenv("DZL_SETTINGS_TAB", tab, 1);
        ASSERT_FALSE(run(selection));
        EXPECT_TRUE(popup(snapshot()) == seen.front());
    }
}

TEST_F(LauncherWindow, DroppedRomIsAcceptedAndADroppedWrongFileUndoesIt) {
    LauncherSelection selection;
    push_drop(valid_);
    std::string status;
    EXPECT_FALSE(run(selection, &status)); // the snapshot ends it; nothing started
    EXPECT_EQ(status, "");
    EXPECT_EQ(selection.rom, valid_);
    EXPECT_EQ(selection.config, dir_ / "games" / "userdata");
    EXPECT_TRUE(selection.rom_bytes == rom_);
    const std::string remembered = read_text(launcher_json());
    EXPECT_NE(remembered.find(valid_.string()), std::string::npos);
    const Picture ready = snapshot();

    // Next start: restored, then a wrong file is dropped.
    const fs::path wrong = dir_ / "notes.txt";
    write_text(wrong, "hello");
    LauncherSelection again;
    push_drop(wrong);
    EXPECT_FALSE(run(again, &status));
    EXPECT_EQ(status, drimzel::rom_size_message);
    EXPECT_TRUE(again.rom_bytes.empty());
    EXPECT_EQ(again.rom, valid_);
    EXPECT_EQ(read_text(launcher_json()), remembered);
    // The heading and the button change with the state.
    const Picture not_ready = snapshot();
    EXPECT_FALSE(not_ready.region(0, 555, 1000, 700) == ready.region(0, 555, 1000, 700));
}

TEST_F(LauncherWindow, StartGameWithARememberedRomReturnsTheSelection) {
    unsetenv("DZL_LAUNCHER_SNAPSHOT");
    const fs::path folder = dir_ / "my-data";
    ASSERT_TRUE(drimzel::write_launcher_file(launcher_json(), {valid_, folder}));

    LauncherSelection selection;
    bool started = false;
    {
        // Keyboard navigation starts on the first button, the main one; an
        // arrow key with nothing in its direction shows the focus there and
        // Space presses it.
        Typist typist({key_event(SDL_KEYDOWN, SDL_SCANCODE_UP), key_event(SDL_KEYUP, SDL_SCANCODE_UP),
                       key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE)});
        started = run(selection);
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(selection.rom, valid_);
    EXPECT_EQ(selection.config, folder);
    EXPECT_TRUE(selection.rom_bytes == rom_);
}

TEST_F(LauncherWindow, EscapeLeavesUnlessTheSettingsScreenIsOpen) {
    LauncherSelection selection;
    push_key(SDLK_ESCAPE);
    EXPECT_FALSE(run(selection));
    EXPECT_FALSE(fs::exists(snapshot_)) << "Escape should end the launcher in its first frame";

    setenv("DZL_SETTINGS_SNAPSHOT", "1", 1);
    push_key(SDLK_ESCAPE);
    EXPECT_FALSE(run(selection));
    EXPECT_TRUE(fs::exists(snapshot_)) << "Escape with the settings screen open should be ignored";
}

TEST_F(LauncherWindow, QuitEventLeaves) {
    LauncherSelection selection;
    SDL_Event event{};
    event.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    EXPECT_FALSE(run(selection));
    EXPECT_FALSE(fs::exists(snapshot_));
}

// Waits until the launcher has drawn its first frames and then none for a
// second, as it does while it waits for input; false when it never stops.
bool wait_until_idle(std::chrono::steady_clock::time_point deadline) {
    using clock = std::chrono::steady_clock;
    int last = launcher_frame();
    clock::time_point changed = clock::now();
    while (clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int frame = launcher_frame();
        if (frame != last) {
            last = frame;
            changed = clock::now();
        } else if (frame >= 3 && clock::now() - changed >= std::chrono::seconds(1)) {
            return true;
        }
    }
    return false;
}

TEST_F(LauncherWindow, AnIdleLauncherStopsDrawingAndWakesForADrop) {
    unsetenv("DZL_LAUNCHER_SNAPSHOT");
    bool idle = false, drew_after_drop = false, idle_again = false;
    std::thread user([&] {
        const auto deadline = std::chrono::steady_clock::now() + testkit::long_hang_guard;
        idle = wait_until_idle(deadline);
        if (idle) {
            const int before = launcher_frame();
            SDL_Event drop{};
            drop.type = SDL_DROPFILE;
            drop.drop.file = SDL_strdup(valid_.c_str());
            SDL_PushEvent(&drop);
            while (!drew_after_drop && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                drew_after_drop = launcher_frame() >= before + 3;
            }
            idle_again = drew_after_drop && wait_until_idle(deadline);
        }
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    LauncherSelection selection;
    std::string status;
    EXPECT_FALSE(run(selection, &status));
    user.join();
    EXPECT_TRUE(idle) << "the launcher kept drawing with nothing to show";
    EXPECT_TRUE(drew_after_drop) << "the launcher drew nothing after the drop";
    if (drew_after_drop) {
        EXPECT_TRUE(idle_again) << "the launcher kept drawing after the drop";
    }
    EXPECT_EQ(status, "");
    EXPECT_EQ(selection.rom, valid_);
    EXPECT_TRUE(selection.rom_bytes == rom_);
}

// The centre of each tab of the settings screen's tab bar, in the window, as
// the launcher last laid it out. Read while it waits for input.
std::vector<ImVec2> settings_tabs() {
    std::vector<ImVec2> centres;
    ImGuiContext* g = ImGui::GetCurrentContext();
    for (int n = 0; n < g->TabBars.GetMapSize(); n++) {
        const ImGuiTabBar* bar = g->TabBars.TryGetMapData(n);
        if (bar == nullptr) continue;
        for (const ImGuiTabItem& tab : bar->Tabs)
            centres.push_back(ImVec2(bar->BarRect.Min.x + tab.Offset - bar->ScrollingAnim + tab.Width / 2,
                                     (bar->BarRect.Min.y + bar->BarRect.Max.y) / 2));
    }
    return centres;
}

// A screen of the test's own: the X server's one pointer is moved and its
// windows photographed, which would reach into the windows of the tests that
// share the suite's display (and theirs would cover this one's).
class LauncherWindowOnItsOwnScreen : public LauncherWindow {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
        shared_ = std::getenv("DISPLAY");
        screen_ = std::make_unique<window_photo::OwnDisplay>(1280, 720);
        ASSERT_FALSE(screen_->name().empty()) << "Xvfb did not start";
        setenv("DISPLAY", screen_->name().c_str(), 1);
        LauncherWindow::SetUp();
    }
    void TearDown() override {
        LauncherWindow::TearDown();
        if (!shared_.empty()) setenv("DISPLAY", shared_.c_str(), 1);
        screen_.reset();
    }

private:
    std::string shared_;
    std::unique_ptr<window_photo::OwnDisplay> screen_;
};

TEST_F(LauncherWindowOnItsOwnScreen, APointerThatClicksATabOnceAndLeavesShowsThatTabAndNoHover) {
    // The pictures of the Graphics, Keyboard and Controller tabs as the
    // snapshot takes them with the tab forced and no pointer over the window.
    setenv("DZL_SETTINGS_SNAPSHOT", "1", 1);
    auto popup = [](const Picture& p) { return p.region(90, 45, 910, 635); };
    std::vector<std::vector<uint8_t>> forced;
    LauncherSelection selection;
    Pointer().move(-1, -1);
    for (const char* tab : {"", "keyboard", "controller"}) {
        if (*tab) setenv("DZL_SETTINGS_TAB", tab, 1);
        ASSERT_FALSE(run(selection));
        forced.push_back(popup(snapshot()));
    }
    unsetenv("DZL_SETTINGS_TAB");
    unsetenv("DZL_LAUNCHER_SNAPSHOT");

    // A person's pointer: onto a tab, one click, and off the window, each
    // step once the launcher has gone idle after the one before (the moves
    // and the click come to it together, between its frames).
    struct Seen {
        std::string name;
        std::vector<uint8_t> picture;
    };
    std::vector<Seen> seen;
    bool found = false;
    std::thread user([&] {
        const auto deadline = std::chrono::steady_clock::now() + testkit::long_hang_guard;
        Pointer pointer;
        if (wait_until_idle(deadline) && pointer.find_centred()) {
            found = true;
            const std::vector<ImVec2> tabs = settings_tabs();
            pointer.move(500, 340);
            wait_until_idle(deadline);
            for (const int tab : {1, 2, 0}) {
                if (tab >= int(tabs.size())) break;
                pointer.move(int(tabs[tab].x), int(tabs[tab].y));
                pointer.click();
                wait_until_idle(deadline);
                pointer.move(-1, -1);
                wait_until_idle(deadline);
                Picture p{1000, 700, pointer.picture(1000, 700)};
                seen.push_back({std::to_string(tab), p.rgba.empty() ? std::vector<uint8_t>{} : popup(p)});
            }
        }
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    EXPECT_FALSE(run(selection));
    user.join();
    ASSERT_TRUE(found) << "no launcher window on the display";
    ASSERT_EQ(seen.size(), 3u);
    const int shown[] = {1, 2, 0};
    for (std::size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE("after clicking tab " + seen[i].name);
        ASSERT_FALSE(seen[i].picture.empty()) << "the window's picture could not be read";
        EXPECT_TRUE(seen[i].picture == forced[shown[i]]) << "not the tab clicked, or a hover left behind";
    }
}

TEST_F(LauncherWindow, SplashPictureCoversTheSkyAndABrokenOneIsIgnored) {
    const fs::path splash = fs::path(env_.executable_folder) / "assets" / "launcher_splash.png";
    fs::create_directories(splash.parent_path());
    std::vector<uint8_t> magenta(32 * 32 * 4);
    for (std::size_t i = 0; i < magenta.size(); i += 4) {
        magenta[i] = 200;
        magenta[i + 1] = 20;
        magenta[i + 2] = 180;
        magenta[i + 3] = 255;
    }
    ASSERT_NE(stbi_write_png(splash.c_str(), 32, 32, 4, magenta.data(), 32 * 4), 0);

    LauncherSelection selection;
    ASSERT_FALSE(run(selection));
    Picture p = snapshot();
    EXPECT_TRUE(colour_near(p.at(20, 20), 200, 20, 180));
    EXPECT_TRUE(colour_near(p.at(700, 540), 200, 20, 180));
    EXPECT_TRUE(colour_near(p.at(700, 620), 245, 251, 253)); // the lower panel is drawn over it

    write_text(splash, "\x89PNG but not really");
    ASSERT_FALSE(run(selection));
    p = snapshot();
    EXPECT_TRUE(colour_near(p.at(1, 1), 16, 40, 70, 3));
}

TEST_F(LauncherWindow, UnwritableSnapshotPathStillCloses) {
    setenv("DZL_LAUNCHER_SNAPSHOT", (dir_ / "missing-folder" / "shot.png").c_str(), 1);
    LauncherSelection selection;
    EXPECT_FALSE(run(selection));
    EXPECT_FALSE(fs::exists(dir_ / "missing-folder"));
}

} // namespace
