// The program run as a process: ROM failures, the built-in mods, where the
// user data goes, and an unattended run of the test cartridge that ends by
// itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "program_process.hpp"
#include "testkit/own_display.hpp"
#include "testkit/pak_image.hpp"
#include "testkit/temp_dir.hpp"
#include "window_photo.hpp"

namespace {

namespace fs = std::filesystem;

using namespace program_process;
using testkit::TempDir;

// Every file and folder under `root`, relative to it.
std::vector<fs::path> tree(const fs::path& root) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) entries.push_back(fs::relative(e.path(), root));
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The test cartridge the build wrote (8 MiB, big-endian, everything in it
// made up by the test kit: an unattended run plays its title screen and
// music) and its digest.
std::vector<uint8_t> test_cartridge() {
    const std::string text = read_text(DRIMZEL_TEST_CARTRIDGE);
    return std::vector<uint8_t>(text.begin(), text.end());
}
std::string test_cartridge_digest() {
    std::string text = read_text(std::string(DRIMZEL_TEST_CARTRIDGE) + ".xxh3");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class StartupProcess : public testing::Test {
protected:
    TempDir dir;
    fs::path work;
    std::vector<uint8_t> rom = test_cartridge();
    std::map<std::string, std::string> env;

    void SetUp() override {
        work = dir.path / "work";
        fs::create_directories(work);
        env = {
            {"SDL_VIDEODRIVER", "dummy"},
            {"SDL_AUDIODRIVER", "disk"},
            {"SDL_DISKAUDIOFILE", (dir.path / "audio.raw").string()},
            {"DZL_LAUNCHER_CONFIG", (dir.path / "settings").string()},
            {"DZL_TEST_ROM_DIGEST", test_cartridge_digest()},
            // Error boxes have no display to block on.
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"DZL_SMOKE_SECONDS", ""},
        };
    }

    // The program as a link in `bin`: what it looks up beside itself (the
    // built-in mods, saves from earlier runs) is looked up there.
    fs::path program_in(const fs::path& bin) {
        fs::create_directories(bin);
        std::error_code ec;
        fs::create_hard_link(DRIMZEL_STARTUP_PROBE, bin / "drimzel", ec);
        if (ec) fs::copy_file(DRIMZEL_STARTUP_PROBE, bin / "drimzel");
        return bin / "drimzel";
    }
};

TEST_F(StartupProcess, WithoutARomTheLauncherRunsAndLeavingItEndsWithZero) {
    // The snapshot closes the launcher after its third frame, as leaving it
    // would: nothing is registered or started, and the status is 0.
    env["DZL_LAUNCHER_SNAPSHOT"] = (dir.path / "shot.png").string();
    const Result r = run({DRIMZEL_STARTUP_PROBE}, work, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path / "shot.png"));
    EXPECT_FALSE(fs::exists(work / "userdata"));
    EXPECT_EQ(r.err.find("Save directory"), std::string::npos) << r.err;
}

TEST_F(StartupProcess, WithoutADisplayItSaysSoAndTouchesNoFile) {
    // SDL falls back to its off-screen driver, whose windows nobody sees.
    env["SDL_VIDEODRIVER"] = "";
    env["HOME"] = (dir.path / "home").string();
    env["XDG_DATA_HOME"] = "";
    env["XDG_CONFIG_HOME"] = "";
    // As in a login session; without one the Wayland library SDL tries
    // complains on standard error itself.
    env["XDG_RUNTIME_DIR"] = (dir.path / "runtime").string();
    fs::create_directories(dir.path / "home");
    fs::create_directories(dir.path / "runtime");
    fs::permissions(dir.path / "runtime", fs::perms::owner_all);
    // A valid ROM in a "rom" folder would be stored beside it.
    const fs::path image = dir.path / "games" / "rom" / "image.z64";
    write_file(image, rom);
    const std::vector<fs::path> before = tree(dir.path);
    const std::string settings = env["DZL_LAUNCHER_CONFIG"];
    // Without DZL_LAUNCHER_CONFIG the settings folder would be made in HOME.
    for (const bool configured : {true, false}) {
        env["DZL_LAUNCHER_CONFIG"] = configured ? settings : "";
        for (const bool with_rom : {false, true}) {
            SCOPED_TRACE(std::string(with_rom ? "a ROM path" : "no ROM path") +
                         (configured ? ", DZL_LAUNCHER_CONFIG" : ", HOME"));
            std::vector<std::string> args = {DRIMZEL_STARTUP_PROBE};
            if (with_rom) args.push_back(image.string());
            const Result r = run(args, work, env);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Drimzel needs a display to show its window. Run it from a desktop session (with DISPLAY "
                             "or WAYLAND_DISPLAY set).\n");
            EXPECT_TRUE(tree(dir.path) == before) << "something was written";
        }
    }
}

TEST_F(StartupProcess, ASoundDriverThisMachineLacksIsNamedWithTheWayToAnother) {
    // SDL_AUDIODRIVER names a driver SDL does not have: the launcher and the
    // game both end at once with status 1 and one line that keeps SDL's own
    // reason and says how to choose another driver, naming those there are.
    // Nothing is read or written.
    env["SDL_AUDIODRIVER"] = "bogus";
    // As in a login session, for SDL's look for a Wayland display.
    env["XDG_RUNTIME_DIR"] = (dir.path / "runtime").string();
    fs::create_directories(dir.path / "runtime");
    fs::permissions(dir.path / "runtime", fs::perms::owner_all);
    const fs::path image = dir.path / "games" / "rom" / "image.z64";
    write_file(image, rom);
    const std::vector<fs::path> before = tree(dir.path);
    const std::string start = "The sound system could not start (Audio target 'bogus' not available). Unset "
                              "SDL_AUDIODRIVER (it asks for \"bogus\") to let SDL choose the sound driver, or set it "
                              "to another one SDL has here: ";
    struct Case {
        const char* what;
        bool with_rom;
        bool unattended;
        const char* video_driver; // empty: SDL's choice, which finds no display here
    };
    // The runs that are not unattended would wait on an error box if one
    // were shown: without a display none is.
    const Case cases[] = {
        {"the launcher, unattended", false, true, "dummy"},
        {"a ROM path, unattended", true, true, "dummy"},
        {"the launcher, no display", false, false, ""},
        {"a ROM path, no display", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env["DZL_SMOKE_SECONDS"] = c.unattended ? "30" : "";
        env["SDL_VIDEODRIVER"] = c.video_driver;
        std::vector<std::string> args = {DRIMZEL_STARTUP_PROBE};
        if (c.with_rom) args.push_back(image.string());
        const Result r = run(args, work, env, std::chrono::seconds(30));
        EXPECT_EQ(r.status, 1) << r.err;
        ASSERT_EQ(r.err.rfind(start, 0), 0u) << r.err;
        const std::string drivers = r.err.substr(start.size());
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(drivers.find("disk"), std::string::npos) << r.err;
        EXPECT_TRUE(drivers.ends_with(", dummy (\"dummy\" plays no sound).\n")) << r.err;
        EXPECT_EQ(drivers.find("bogus"), std::string::npos) << r.err;
        EXPECT_TRUE(tree(dir.path) == before) << "something was written";
    }
}

TEST_F(StartupProcess, ARomThatFailsValidationEndsBeforeAnythingIsWritten) {
    // A ROM in a "rom" folder would put the user-data folder beside it.
    // Each refusal of the size ends with the advice the message box shows,
    // after a line that says what was found.
    const fs::path games = dir.path / "games" / "rom";
    write_file(games / "short.z64", std::vector<uint8_t>(rom.begin(), rom.end() - 1));
    write_file(games / "half.z64", std::vector<uint8_t>(rom.begin(), rom.begin() + rom.size() / 2));
    write_file(games / "empty.z64", {});
    fs::create_directories(games / "folder.z64");
    struct Case {
        std::string path;
        const char* found;
    };
    const Case cases[] = {
        {(games / "missing.z64").string(), "no such file"},
        {(games / "short.z64").string(), "8388607 bytes, not 8388608"},
        {(games / "half.z64").string(), "4194304 bytes, not 8388608"},
        {(games / "empty.z64").string(), "an empty file"},
        {(games / "folder.z64").string(), "a folder, not a file"},
    };
    const std::vector<fs::path> before = tree(dir.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Result r = run({DRIMZEL_STARTUP_PROBE, c.path}, work, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.path + ": " + c.found + "\nChoose an 8 MB Drimzel (USA) ROM.\n");
        EXPECT_TRUE(tree(dir.path) == before) << "something was written";
    }

    // The same image under another digest is not the supported ROM.
    write_file(work / "rom.z64", rom);
    env["DZL_TEST_ROM_DIGEST"] = "1";
    const Result r = run({DRIMZEL_STARTUP_PROBE, "rom.z64"}, work, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "That isn't the supported Drimzel (USA) ROM. Please try another file.\n");
    EXPECT_FALSE(fs::exists(work / "userdata"));
}

TEST_F(StartupProcess, ABuildWithoutADigestSaysSoInsteadOfBlamingTheRom) {
    write_file(work / "rom.z64", rom);
    env["DZL_TEST_ROM_DIGEST"] = "0";
    const Result r = run({DRIMZEL_STARTUP_PROBE, "rom.z64"}, work, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "This build was configured without the expected ROM digest. Rebuild it with "
                     "DRIMZEL_EXPECTED_ROM_DIGEST=<digest> bash scripts/build.sh (see the README).\n");
    EXPECT_FALSE(fs::exists(work / "userdata"));
}

TEST_F(StartupProcess, AUserDataFolderThatCannotBeUsedIsNamedNotTheRom) {
    // The ROM is good; its user-data folder (the settings folder, for a ROM
    // outside a "rom" folder) is a file, or the copy's place is a folder.
    write_file(work / "rom.z64", rom);
    const fs::path folder = dir.path / "settings";
    const std::string advice = "). Make it writable, or free its path, and start again.\n";
    struct Case {
        const char* what;
        std::function<void()> block;
        std::string message;
    };
    const Case cases[] = {
        {"a file in the folder's place", [&] { write_text(folder, "in the way"); },
         "The user-data folder " + folder.string() + " can't be used (it can't be made: Not a directory" + advice},
        {"a folder in the copy's place", [&] { fs::create_directories(folder / "drimzel.us.z64.tmp"); },
         "The user-data folder " + folder.string() + " can't be used (the ROM's copy can't be written there: " +
             (folder / "drimzel.us.z64").string() + " (create): Is a directory" + advice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.block();
        const Result r = run({DRIMZEL_STARTUP_PROBE, "rom.z64"}, work, env);
        EXPECT_EQ(r.status, 1);
        const std::size_t line = r.err.rfind("The user-data folder");
        ASSERT_NE(line, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(line), c.message);
        EXPECT_EQ(r.err.find("ROM validation failed."), std::string::npos) << r.err;
        fs::remove_all(folder);
    }
}

// An error box on a display of the test's own: a box nobody answers must not
// keep the program alive.
class StartupOnDisplay : public StartupProcess {
protected:
    testkit::OwnDisplay display{1280, 720};
    void SetUp() override {
        StartupProcess::SetUp();
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        env["DISPLAY"] = display.name();
        env["SDL_VIDEODRIVER"] = "x11";
    }
};

TEST_F(StartupOnDisplay, AnUnattendedRunLogsTheErrorAndShowsNoBox) {
    // Before, the box waited for a click until the test's time ran out.
    const fs::path script = dir.path / "script.txt";
    write_text(script, "10 quit\n");
    const std::pair<const char*, std::string> variables[] = {
        {"DZL_SMOKE_SECONDS", "30"},
        {"DZL_SMOKE_SKIP_INTRO", "1"},
        {"DZL_SMOKE_MENU", "1"},
        {"DZL_INPUT_SCRIPT", script.string()},
    };
    const std::string missing = (work / "missing.z64").string();
    for (const auto& [name, value] : variables) {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> run_env = env;
        run_env[name] = value;
        const Result r = run({DRIMZEL_STARTUP_PROBE, missing}, work, run_env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, missing + ": no such file\nChoose an 8 MB Drimzel (USA) ROM.\n");
    }
}

TEST_F(StartupOnDisplay, SigtermAndSigintEndTheProgramWhileAnErrorBoxWaits) {
    const std::string missing = (work / "missing.z64").string();
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        bool box_shown = false;
        const std::string name = display.name();
        {
            // The box of the case before went with its program.
            window_photo::Window screen(name);
            while (screen.named("Drimzel") != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The signal goes once the box is on the screen.
        const Beside send = [&](pid_t pid, const std::atomic<bool>& ended) {
            window_photo::Window screen(name);
            while (!ended && screen.named("Drimzel") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (ended) return;
            box_shown = true;
            kill(pid, sig);
        };
        const Result r = run({DRIMZEL_STARTUP_PROBE, missing}, work, env, std::chrono::seconds(90), send);
        EXPECT_TRUE(box_shown);
        EXPECT_EQ(r.status, -1) << "ended by the signal";
        EXPECT_NE(r.err.find(std::string(sig == SIGTERM ? "SIGTERM" : "SIGINT") +
                             " with an error box open: the program ends once its saves are written\n"),
                  std::string::npos)
            << r.err;
    }
}

// Started from a desktop, a sound system that cannot start is said in a
// box as well, for the launcher and for a ROM given: before, the program
// ended at once with nothing on the screen.
TEST_F(StartupOnDisplay, ASoundDriverThisMachineLacksIsShownInABox) {
    env["SDL_AUDIODRIVER"] = "bogus";
    const fs::path image = work / "image.z64";
    write_file(image, rom);
    const std::string name = display.name();
    for (const bool with_rom : {false, true}) {
        SCOPED_TRACE(with_rom ? "a ROM path" : "the launcher");
        {
            // The box of the case before went with its program.
            window_photo::Window screen(name);
            while (screen.named("Drimzel") != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        bool box_shown = false;
        const Beside close_box = [&](pid_t pid, const std::atomic<bool>& ended) {
            window_photo::Window screen(name);
            while (!ended && screen.named("Drimzel") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (ended) return;
            box_shown = true;
            kill(pid, SIGTERM);
        };
        std::vector<std::string> args = {DRIMZEL_STARTUP_PROBE};
        if (with_rom) args.push_back(image.string());
        const Result r = run(args, work, env, std::chrono::seconds(90), close_box);
        EXPECT_TRUE(box_shown) << r.err;
        EXPECT_EQ(r.err.rfind("The sound system could not start (Audio target 'bogus' not available). Unset "
                              "SDL_AUDIODRIVER (it asks for \"bogus\")",
                              0),
                  0u)
            << r.err;
        EXPECT_FALSE(fs::exists(work / "userdata"));
    }
}

TEST_F(StartupOnDisplay, SigtermEndsARunningGameAsClosingItsWindowDoes) {
    // The game window is a Vulkan window: the renderer on the machine's
    // driver, on the test's own display.
    set_up_window_run(dir.path, dir.path / "validation.log", dir.path / "home", display.name(), env);
    const std::vector<std::string> args = {DRIMZEL_STARTUP_PROBE, "rom.z64"};
    write_file(work / "rom.z64", rom);
    // The signal goes once the game has set its own sample rate: the game
    // threads run.
    const fs::path err_file = dir.path / "work.stderr";
    bool sent = false;
    const Beside send = [&](pid_t pid, const std::atomic<bool>& ended) {
        while (!ended && read_text(err_file).find("opened again at the rate the game set") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended) return;
        sent = true;
        kill(pid, SIGTERM);
    };
    const Result r = run(args, work, env, std::chrono::seconds(90), send);
    EXPECT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("error box open"), std::string::npos) << r.err;
}

TEST_F(StartupProcess, AGameThreadThatNeverWaitsDoesNotKeepTheProgramAlive) {
    // The audio thread spins in alAudioFrame from its first call and never
    // waits again (the stuck probe). Before, the program then lived on after
    // every way of asking it to end, until SIGKILL. Each way ends it within
    // the bound: the saves first, then a line naming the thread and the
    // game function it was in, status 1. The runs play side by side, each on
    // a display of its own.
    enum class Ask { escape, close, sigterm, sigint, smoke };
    struct Case {
        const char* what;
        Ask ask;
        bool script; // a run with an input script whose quit is never reached
    };
    const Case cases[] = {
        {"Escape", Ask::escape, false},         {"the window closed", Ask::close, false},
        {"SIGTERM", Ask::sigterm, false},       {"SIGINT", Ask::sigint, false},
        {"the smoke timer", Ask::smoke, false}, {"SIGTERM, a scripted run before its quit", Ask::sigterm, true},
    };
    // The smoke timer counts from the start: long enough for the game to
    // reach the loop first on a loaded machine.
    constexpr int smoke_seconds = 30;
    // The program's bound is game_threads_stop_limit (3 s) and the save
    // file's wait; this leaves room for a loaded machine.
    constexpr auto bound = std::chrono::seconds(20);
    const std::string stuck_line = "Stuck probe: alAudioFrame never returns\n";
    // A Controller Pak image with one note of another game, which the end
    // must leave whole (the game does not write it before its audio thread
    // sticks).
    testkit::pak_image::Image pak = testkit::pak_image::blank();
    testkit::pak_image::Note other{0x4E415A45, 0x3031, {}, {}};
    other.name[0] = 0x1A;
    testkit::pak_image::add_note(pak, 0, other, {5, 6}, 0x5A);

    struct Outcome {
        Result result;
        bool stuck = false; // the loop had begun when the end was asked
        std::chrono::steady_clock::duration after_ask{};
    };
    std::vector<Outcome> outcomes(std::size(cases));
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        runs.emplace_back([&, i] {
            const Case& c = cases[i];
            Outcome& o = outcomes[i];
            const fs::path run_dir = dir.path / ("stuck-" + std::to_string(i));
            const fs::path run_work = run_dir / "work";
            fs::create_directories(run_work);
            write_file(run_dir / "rom" / "image.z64", rom);
            write_file(run_dir / "userdata" / "saves" / "controller-1.mpk", pak);
            std::map<std::string, std::string> run_env = env;
            run_env["DZL_LAUNCHER_CONFIG"] = (run_dir / "settings").string();
            run_env["SDL_DISKAUDIOFILE"] = (run_dir / "audio.raw").string();
            testkit::OwnDisplay display(640, 480);
            set_up_window_run(run_dir, run_dir / "validation.log", run_dir / "home", display.name(), run_env);
            if (c.ask == Ask::smoke) run_env["DZL_SMOKE_SECONDS"] = std::to_string(smoke_seconds);
            if (c.script) {
                write_text(run_dir / "script.txt", "100000 quit\n");
                run_env["DZL_INPUT_SCRIPT"] = (run_dir / "script.txt").string();
            }
            const fs::path err_file = run_dir / "work.stderr";
            // The smoke timer asks once its time is up; the others when the
            // test does.
            std::chrono::steady_clock::time_point asked =
                std::chrono::steady_clock::now() + std::chrono::seconds(c.ask == Ask::smoke ? smoke_seconds : 0);
            const auto ask = [&](pid_t pid, const std::atomic<bool>& ended) {
                window_photo::Window window(display.name());
                while (!ended.load() && (read_text(err_file).find(stuck_line) == std::string::npos ||
                                         ((c.ask == Ask::escape || c.ask == Ask::close) && !window.find(pid)))) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (ended.load()) return;
                o.stuck = true;
                if (c.ask == Ask::smoke) return;
                asked = std::chrono::steady_clock::now();
                if (c.ask == Ask::sigterm || c.ask == Ask::sigint) {
                    kill(pid, c.ask == Ask::sigterm ? SIGTERM : SIGINT);
                    return;
                }
                // Again until the program ends: a press the window takes
                // before it is ready for input may be lost.
                while (!ended.load()) {
                    if (c.ask == Ask::escape) window.press_escape();
                    else window.close();
                    for (int wait = 0; wait < 50 && !ended.load(); wait++)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            };
            // Before, no way ended it: the guard's SIGKILL did.
            o.result = run({DRIMZEL_STUCK_PROBE, (run_dir / "rom" / "image.z64").string()}, run_work, run_env,
                           std::chrono::seconds(smoke_seconds + 120), ask);
            o.after_ask = std::chrono::steady_clock::now() - asked;
        });
    }
    for (std::thread& t : runs) t.join();
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        const Outcome& o = outcomes[i];
        const std::string& err = o.result.err;
        EXPECT_TRUE(o.stuck) << err;
        EXPECT_EQ(o.result.status, 1) << err;
        EXPECT_LT(o.after_ask, bound) << err;
        // One line for the one thread that did not stop, after the probe's
        // own, then the exit line.
        const std::string stopped = " did not stop within 3 s of the end, in alAudioFrame\n";
        const std::size_t line = err.find(stopped);
        ASSERT_NE(line, std::string::npos) << err;
        EXPECT_EQ(err.find(stopped, line + 1), std::string::npos) << err;
        const std::size_t line_start = err.rfind('\n', line) + 1;
        EXPECT_EQ(err.compare(line_start, 15, "Thread \"Game Th"), 0) << err;
        EXPECT_GT(line_start, err.find(stuck_line)) << err;
        EXPECT_EQ(err.compare(line + stopped.size(), 30, "Exiting with exit status '1'. "), 0) << err;
        EXPECT_EQ(err.find("error box open"), std::string::npos) << err;
        // The save file is as it was, and nothing half-written is left.
        const fs::path saves = dir.path / ("stuck-" + std::to_string(i)) / "userdata" / "saves";
        const std::string text = read_text(saves / "controller-1.mpk");
        EXPECT_TRUE(testkit::pak_image::Image(text.begin(), text.end()) == pak);
        for (const auto& e : fs::directory_iterator(saves)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
}

TEST_F(StartupProcess, AnEnabledModThatIsNotInstalledIsLeftOutWithOneLine) {
    // The built-in mods live beside the executable. Nothing in one mod's
    // place, a folder in another's; the fourth is switched off and missing.
    // The run ends at the game window, which the dummy video driver cannot
    // give, after the ROM has been stored.
    const fs::path bin = dir.path / "bin";
    const fs::path program = program_in(bin);
    write_text(bin / "mods" / "dzl_unlock_courses.ymp", "courses");
    fs::create_directories(bin / "mods" / "dzl_unlock_boards.ymp" / "inner");
    const std::string settings = R"({"gameplay_mods": [true, true, true, false]})";
    write_text(dir.path / "settings" / "settings.json", settings);
    write_file(work / "rom.z64", rom);

    const Result r = run({program.string(), "rom.z64"}, work, env);
    EXPECT_EQ(r.status, 1);
    const std::string expected = "Save directory: " + (dir.path / "settings" / "saves").string() +
                                 "\n"
                                 "Enabled mod is missing: " +
                                 (bin / "mods" / "dzl_unlock_ninja.ymp").string() +
                                 "\n"
                                 "Enabled mod: dzl_unlock_courses\n"
                                 "Enabled mod is missing: " +
                                 (bin / "mods" / "dzl_unlock_boards.ymp").string() + "\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
    EXPECT_EQ(r.err.find("dzl_infinite_money"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path / "settings" / "drimzel.us.z64"));
    EXPECT_EQ(read_text(dir.path / "settings" / "settings.json"), settings);
}

TEST_F(StartupProcess, TheProbeFindsTheBuiltInModsBesideItAsTheWatchCommandRunsIt) {
    // The build links the mods folder it fills in beside the probe; a mod
    // switched on in the settings is registered from there. The run ends at
    // the game window, which the dummy video driver cannot give.
    const fs::path beside = fs::path(DRIMZEL_STARTUP_PROBE).parent_path() / "mods";
    const char* ids[] = {"dzl_unlock_ninja", "dzl_unlock_courses", "dzl_unlock_boards", "dzl_infinite_money"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        const std::string file = std::string(id) + ".ymp";
        ASSERT_TRUE(fs::is_regular_file(beside / file));
        EXPECT_EQ(read_text(beside / file), read_text(fs::path(DRIMZEL_BUILTIN_MODS_DIR) / file));
    }
    write_text(dir.path / "settings" / "settings.json", R"({"gameplay_mods": [false, false, false, true]})");
    write_file(work / "rom.z64", rom);
    const Result r = run({DRIMZEL_STARTUP_PROBE, "rom.z64"}, work, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Enabled mod: dzl_infinite_money\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Enabled mod is missing"), std::string::npos) << r.err;
}

TEST_F(StartupProcess, AnEnabledModFileThatCannotBeReadEndsTheStart) {
    // A regular file whose every read fails: the program's own memory at
    // address 0, which is never mapped.
    const fs::path bin = dir.path / "bin";
    const fs::path program = program_in(bin);
    write_text(bin / "mods" / "dzl_unlock_ninja.ymp", "ninja");
    fs::create_symlink("/proc/self/mem", bin / "mods" / "dzl_unlock_courses.ymp");
    write_text(bin / "mods" / "dzl_unlock_boards.ymp", "boards");
    write_text(dir.path / "settings" / "settings.json", R"({"gameplay_mods": [true, true, true, true]})");
    write_file(work / "rom.z64", rom);

    const Result r = run({program.string(), "rom.z64"}, work, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Save directory: " + (dir.path / "settings" / "saves").string() +
                         "\n"
                         "Enabled mod: dzl_unlock_ninja\n"
                         "Enabled mod can't be read: " +
                         (bin / "mods" / "dzl_unlock_courses.ymp").string() + "\n");
    // Never stored: the start ended before the ROM was selected.
    EXPECT_FALSE(fs::exists(dir.path / "settings" / "drimzel.us.z64"));
}

TEST_F(StartupProcess, ALooseRomKeepsItsDataWhereTheLauncherPutsIt) {
    // A ROM outside a folder named "rom": the launcher's rule, a save found
    // beside the program or up to three folders above it, else the settings
    // folder. The runs end at the game window, which the dummy video driver
    // cannot give, after the ROM copy has been stored in the user data.
    const fs::path bin = dir.path / "a" / "b" / "c" / "bin";
    const fs::path program = program_in(bin);
    write_file(work / "rom.z64", rom);
    struct Case {
        const char* what;
        fs::path save_folder; // holds saves/controller-1.mpk; empty: none
        fs::path expected;
    };
    const Case cases[] = {
        {"no save anywhere", "", dir.path / "settings"},
        {"a save beside the program", bin / "userdata", bin / "userdata"},
        {"a save three folders up", dir.path / "a" / "userdata", dir.path / "a" / "userdata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.save_folder.empty()) write_text(c.save_folder / "saves" / "controller-1.mpk", std::string(32768, '\0'));
        const Result r = run({program.string(), "rom.z64"}, work, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("Save directory: " + (c.expected / "saves").string() + "\n", 0), 0u) << r.err;
        EXPECT_TRUE(fs::is_regular_file(c.expected / "drimzel.us.z64"));
        EXPECT_FALSE(fs::exists(work / "userdata"));
        if (!c.save_folder.empty()) fs::remove_all(c.save_folder);
        fs::remove_all(dir.path / "settings");
    }
}

TEST_F(StartupProcess, AnUnattendedRunEndsByItselfWithStatusZero) {
    // The game window is a Vulkan window, which needs a real display.
    env["DZL_SMOKE_SECONDS"] = "2";
    const fs::path validation_log = dir.path / "validation.log";
    const testkit::OwnDisplay display(1280, 720);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    set_up_window_run(dir.path, validation_log, dir.path / "home", display.name(), env);
    std::vector<std::string> args = {DRIMZEL_STARTUP_PROBE};

    // Byte-swapped in 16-bit units, in a folder named "rom".
    std::vector<uint8_t> swapped = rom;
    for (std::size_t i = 0; i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    const fs::path games = dir.path / "games";
    write_file(games / "rom" / "image.v64", swapped);
    args.push_back((games / "rom" / ".." / "rom" / "image.v64").string());
    // An earlier run had the four built-in mods on; this one has them off
    // (the default settings). A mod of the user's own that is missing now
    // keeps its choice.
    const char* built_in[] = {"dzl_unlock_ninja", "dzl_unlock_courses", "dzl_unlock_boards", "dzl_infinite_money"};
    nlohmann::json earlier = {{"enabled_mods", {"users_own"}}, {"mod_order", {"users_own"}}};
    for (const char* id : built_in) {
        earlier["enabled_mods"].push_back(id);
        earlier["mod_order"].push_back(id);
    }
    write_text(games / "userdata" / "mods.json", earlier.dump());

    const auto start = std::chrono::steady_clock::now();
    const Result r = run(args, work, env);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    EXPECT_EQ(read_text(validation_log), "");
    EXPECT_TRUE(fs::is_directory(dir.path / "home" / ".drimzel-recomp")) << "the real renderer was made";
    EXPECT_NE(r.err.find("Save directory: " + (games / "userdata" / "saves").string() + "\n"), std::string::npos)
        << r.err;

    // The runtime stored the big-endian image and prepared its mod folders.
    const fs::path user_data = games / "userdata";
    std::ifstream stored(user_data / "drimzel.us.z64", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(bytes == rom);
    EXPECT_TRUE(fs::is_directory(user_data / "mods"));
    EXPECT_TRUE(fs::is_directory(user_data / "mod_config"));
    EXPECT_FALSE(fs::exists(work / "userdata"));
    // mods.json says what this run enabled.
    const nlohmann::json listed = nlohmann::json::parse(read_text(user_data / "mods.json"), nullptr, false);
    ASSERT_TRUE(listed.is_object()) << read_text(user_data / "mods.json");
    EXPECT_EQ(listed["enabled_mods"], nlohmann::json::array({"users_own"}));
}

TEST_F(StartupProcess, QuittingWithBuiltInModsOnEndsWithZeroAndNothingAfter) {
    // The mods' recompiled code belongs to the process's mod context, a
    // static object that outlives main: the end of the process must free it
    // in order. Each mod alone and all four, each way a player or a script
    // quits; the runs play side by side, each on a display of its own.
    enum class Quit { script, escape, close };
    struct Case {
        const char* what;
        const char* mods;
        Quit quit;
    };
    const Case cases[] = {
        {"dzl_unlock_ninja, the script's quit", "[true, false, false, false]", Quit::script},
        {"dzl_unlock_courses, Escape", "[false, true, false, false]", Quit::escape},
        {"dzl_unlock_boards, the window closed", "[false, false, true, false]", Quit::close},
        {"dzl_infinite_money, the script's quit", "[false, false, false, true]", Quit::script},
        {"all four, the script's quit", "[true, true, true, true]", Quit::script},
        {"all four, Escape", "[true, true, true, true]", Quit::escape},
        {"all four, the window closed", "[true, true, true, true]", Quit::close},
    };
    std::vector<Result> results(std::size(cases));
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        runs.emplace_back([&, i] {
            const Case& c = cases[i];
            const fs::path run_dir = dir.path / ("run-" + std::to_string(i));
            const fs::path run_work = run_dir / "work";
            fs::create_directories(run_work);
            // Each run's ROM in a folder of its own, so each has its own
            // user data beside it.
            write_file(run_dir / "rom" / "image.z64", rom);
            std::map<std::string, std::string> run_env = env;
            run_env["DZL_LAUNCHER_CONFIG"] = (run_dir / "settings").string();
            run_env["SDL_DISKAUDIOFILE"] = (run_dir / "audio.raw").string();
            write_text(run_dir / "settings" / "settings.json", std::string(R"({"gameplay_mods": )") + c.mods + "}");
            testkit::OwnDisplay display(640, 480);
            set_up_window_run(run_dir, run_dir / "validation.log", run_dir / "home", display.name(), run_env);
            if (c.quit == Quit::script) {
                write_text(run_dir / "script.txt", "120 quit\n");
                run_env["DZL_INPUT_SCRIPT"] = (run_dir / "script.txt").string();
            }
            // Escape and the close button once the game draws: its third
            // task is walked after the mods were loaded.
            const fs::path err_file = run_dir / "work.stderr";
            const auto quit = [&](pid_t pid, const std::atomic<bool>& ended) {
                if (c.quit == Quit::script) return;
                window_photo::Window window(display.name());
                while (!ended.load() &&
                       (read_text(err_file).find("Graphics task 3:") == std::string::npos || !window.find(pid))) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                // Again until the program ends: a press the window takes
                // before it is ready for input may be lost.
                while (!ended.load()) {
                    if (c.quit == Quit::escape) window.press_escape();
                    else window.close();
                    for (int wait = 0; wait < 50 && !ended.load(); wait++)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            };
            results[i] = run({DRIMZEL_STARTUP_PROBE, (run_dir / "rom" / "image.z64").string()}, run_work, run_env,
                             std::chrono::seconds(300), quit);
        });
    }
    for (std::thread& t : runs) t.join();
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        const Result& r = results[i];
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Enabled mod: "), std::string::npos) << r.err;
        // The program's own lines end the output: no allocator's complaint,
        // no abort, nothing once it has said it is done.
        for (const char* fault : {"malloc", "corrupted", "free()", "Aborted", "double free"})
            EXPECT_EQ(r.err.find(fault), std::string::npos) << r.err;
        if (cases[i].quit == Quit::script) {
            // A frame or so may be drawn while the quit goes round.
            const std::size_t last = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
            const std::string last_line = r.err.substr(last == std::string::npos ? 0 : last + 1);
            EXPECT_EQ(last_line.rfind("Frames drawn: ", 0), 0u) << r.err;
        }
        EXPECT_EQ(read_text(dir.path / ("run-" + std::to_string(i)) / "validation.log"), "");
    }
}

} // namespace
