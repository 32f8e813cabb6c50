// The start sequence with a synthetic game on the null renderer, and the
// runtime's command-line options.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <xxhash.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/renderer_context.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"
#include "recomp/heap.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/overlays.hpp"
#include "recomp/sections.h"
#include "recomp/start.hpp"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the whole start sequence in-process: make_game writes a synthetic ROM and registers a game,
// start_game selects it, and recomp::start blocks until something calls kelvarn::quit. The game's
// entry function notes what it finds in g_seen, and the test checks those notes once start has
// returned. Endings that leave through a process exit run as death tests, which compare the exit
// status and stderr. Config path, game and sections have to be registered before recomp::start.
// Much of this state belongs to the process, so the fixture resets part of it and some cases
// depend on their order.
constexpr uint32_t entry_address = 0x80000400;

using testkit::TempDir;

// The ROM bytes of the latest make_game. test_entry compares game memory with them, so they must
// not change while a game runs.
std::vector<uint8_t> g_rom;

// Filled in by test_entry and read by the tests after recomp::start has returned. The defaults
// describe an entry that was not reached, so a false flag can also mean that the entry never ran;
// check ran first.
struct Observed {
    bool ran = false;
    bool boot_words = false;
    bool code_copied = false;
    bool context_fresh = false;
    bool code_mapped = false;
    uint32_t heap = 0;
} g_seen;

// Serves as the game's entry function. It only stores results in g_seen and leaves the
// expectations to the test body, then ends the run with quit.
void test_entry(uint8_t* rdram, recomp_context* ctx) {
    g_seen.ran = true;
    // One flag covers all four words, so a single wrong one clears it. The last, 0x800000, is the
    // same 8 MiB that osGetMemSize answers.
    g_seen.boot_words = recomp::mem_wu(rdram, 0x80000300) == 1 && recomp::mem_wu(rdram, 0x80000308) == 0xB0000000u &&
                        recomp::mem_wu(rdram, 0x8000030C) == 0 && recomp::mem_wu(rdram, 0x80000318) == 0x800000;
    bool same = true;
    // Compares 1 MiB byte by byte and stops at the first difference. Byte 0 at 0x80000400 must
    // equal ROM offset 0x1000, and the last one, 0x801003FF, must equal offset 0x100FFF, so g_rom
    // has to hold at least 0x101000 bytes.
    for (uint32_t i = 0; i < 0x100000 && same; i++) {
        same = recomp::mem_bu(rdram, entry_address + i) == g_rom[0x1000 + i];
    }
    g_seen.code_copied = same;
    // f_odd must point 260 bytes into this very context. A context copied from another one would
    // keep a pointer into its source and fail here.
    g_seen.context_fresh = ctx->fr == 0 && ctx->r29 == 0 &&
                           reinterpret_cast<uint8_t*>(ctx->f_odd) == reinterpret_cast<uint8_t*>(ctx) + 260;
    // Sampled while the game is running, because the tests look at the value only after the
    // runtime has ended.
    g_seen.heap = recomp::heap_offset();
    // Looks up the start of each section, 0x80000400 and 0x80000450. Both answer test_entry
    // because register_sections gives each section that function at offset 0.
    g_seen.code_mapped = recomp::overlays::find_function((int32_t)entry_address) == test_entry &&
                         recomp::overlays::find_function((int32_t)(entry_address + 0x50)) == test_entry;
    // Comes last so that every field is stored before the runtime begins to end.
    kelvarn::quit();
}

// The game's two code sections, each with one function at its start.
FuncEntry g_entry_funcs[1];
FuncEntry g_main_funcs[1];
// These tables live at file level so that the pointers handed to register_overlays stay valid
// after register_sections returns.
SectionTableEntry g_sections[2];
int32_t g_overlay_ids[1] = {-1};

// Describes two sections that adjoin both in the ROM and in memory: 0x50 bytes from ROM offset
// 0x1000 at 0x80000400, then 0x1000 bytes from 0x1050 at 0x80000450. The offsets must agree with
// the copy that test_entry checks. Repeated calls write the same values again.
void register_sections() {
    g_entry_funcs[0] = {test_entry, 0, 0x50};
    g_main_funcs[0] = {test_entry, 0, 0x10};
    g_sections[0] = {0x1000, entry_address, 0x50, g_entry_funcs, 1, nullptr, 0, 0};
    g_sections[1] = {0x1050, entry_address + 0x50, 0x1000, g_main_funcs, 1, nullptr, 0, 1};
    recomp::overlays::register_overlays({g_sections, 2, 2}, {g_overlay_ids, 1});
}

// Has no microcode for any task. That is enough here because the test entries submit none.
recomp::rsp::microcode_t no_microcode(const kelvarn::OSTask*) { return nullptr; }

// Atomic, so that reports arriving from different runtime threads are all counted.
std::atomic<int> g_errors{0};
void count_error(const char*) { g_errors.fetch_add(1); }

// Prepares a game whose files live in dir, so dir must outlive the recomp::start that uses it. The
// returned entry is a copy that a test can alter and register as a further game; "starttest" stays
// registered beside it.
recomp::GameEntry make_game(const TempDir& dir, bool store_rom) {
    g_rom = testkit::synthetic_rom(2u << 20, 104);

    recomp::register_config_path(dir.path);
    recomp::GameEntry entry;
    // Taken from the same bytes that are written to disk below, so the stored file, or a copy of
    // it under another name, matches the digest.
    entry.rom_digest = XXH3_64bits(g_rom.data(), g_rom.size());
    entry.display_name = "Start Test";
    entry.game_id = u8"starttest";
    entry.mod_game_id = "starttest";
    // Going through int32_t sign-extends the address to the 64-bit register form: 0x80000400
    // becomes 0xFFFFFFFF80000400.
    entry.entry_address = (gpr)(int32_t)entry_address;
    entry.entry_function = test_entry;
    if (store_rom) {
        // The file name is the game id plus ".z64", which is why tests that change the id copy the
        // file. The temporary stream closes at the end of this statement, so the ROM is complete
        // on disk before the game is registered.
        std::ofstream(dir.path / "starttest.z64", std::ios::binary)
            .write(reinterpret_cast<const char*>(g_rom.data()), (std::streamsize)g_rom.size());
    }
    recomp::register_game(entry);
    return entry;
}

// The common set-up for all tests; those about failures replace a single callback in the returned
// copy.
recomp::Configuration make_config() {
    recomp::Configuration config;
    config.rsp_callbacks.lookup_microcode = no_microcode;
    config.renderer_callbacks.create_render_context = kelvarn::renderer::create_null_render_context;
    config.error_handling_callbacks.report_error = count_error;
    return config;
}

// The start leaves its game status, its exit flag and what the test entry
// saw behind for the rest of the process: each test begins from none.
// The threads an earlier test's start left behind make forking for a death
// test unsafe: those tests start the program afresh instead.
class Start : public testing::Test {
protected:
    // In this style the child process runs the chosen test from its beginning, SetUp included.
    // Whatever it changes, such as g_seen or the registered games, does not reach the parent.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // Registered games and ROMs already found valid are not cleared here, so they carry over from
    // one test to the next.
    void SetUp() override {
        g_seen = {};
        g_errors.store(0);
        recomp::reset_game_status();
        kelvarn::set_exited(false);
    }
};

// First of the program's tests: a stored ROM, once found, stays valid for
// the process, and the first case has none.
struct CliCase {
    // The options after the program name, which the loop puts in front.
    std::vector<std::string> args;
    bool store_rom;
    // Whether the game status must be Started after parsing.
    bool starts;
    // The complete log output of parse_cli, compared exactly.
    std::string expected_text;
};

TEST_F(Start, CommandLineOptions) {
    // The case without a stored ROM comes first: a ROM once found stays valid.
    const std::vector<CliCase> cases = {
        {{"--game", "starttest"},
         false,
         false,
         "Game \"starttest\" does not have a valid ROM. Please select a ROM on the launcher first.\n"
         "Game \"starttest\" is not available. Possible options are:\n\"starttest\" (Start Test) (No ROM)\n"},
        {{"--game"},
         true,
         false,
         "No argument was specified for the game. Possible options are:\n\"starttest\" (Start Test)\n"},
        {{"--game-mode"},
         true,
         false,
         "No argument was specified for the game mode. The game must be specified first to show the options.\n"},
        {{"--game", "other"},
         true,
         false,
         "Game \"other\" is not available. Possible options are:\n\"starttest\" (Start Test)\n"},
        {{"--game", "starttest", "--game-mode", "race"},
         true,
         false,
         "Game mode \"race\" is not available. Possible options are:\n"},
        {{"--game", "starttest", "--game-mode"},
         true,
         false,
         "No argument was specified for the game mode. Possible options are:\n"},
        {{"--game-mode", "race"}, true, false, ""},
        {{"--unknown", "--game", "starttest"}, true, true, ""},
    };
    // The game status is reset once per test, not per case. The one case that starts a game
    // therefore has to stay last, or its Started status would carry over into the cases that
    // expect none.
    for (const CliCase& c : cases) {
        // A case with a single argument has no args[1], hence the size check.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
        TempDir dir;
        make_game(dir, c.store_rom);
        // Has to follow make_game, which registers the game and writes the file to be checked.
        recomp::check_all_stored_roms();
        std::vector<std::string> storage = {"drimzel"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // argv points into the strings of storage, so storage must be complete before this loop
        // and must not change until parse_cli has returned.
        for (std::string& s : storage) argv.push_back(s.data());
        // Capturing begins after the ROM check, so the text holds only what parse_cli logs.
        drimzel::log::Capture logged;
        recomp::parse_cli((int)argv.size(), argv.data());
        EXPECT_EQ(logged.text(), c.expected_text);
        EXPECT_EQ(recomp::game_status() == recomp::GameStatus::Started, c.starts);
        if (c.starts) {
            EXPECT_TRUE(recomp::current_game_id() == u8"starttest");
        }
    }
}

TEST_F(Start, RunsTheGameAndJoinsEveryThread) {
    TempDir dir;
    make_game(dir, true);
    register_sections();
    // Only selects the game. The entry does not run until recomp::start, as the test that quits
    // between the two calls shows.
    recomp::start_game(u8"starttest", "");
    recomp::start(make_config());

    EXPECT_TRUE(g_seen.ran);
    EXPECT_TRUE(g_seen.boot_words);
    EXPECT_TRUE(g_seen.code_copied);
    EXPECT_TRUE(g_seen.context_fresh);
    // The sections are placed at their addresses before the entry runs.
    EXPECT_TRUE(g_seen.code_mapped);
    // No mods loaded: the heap starts at the mods' base address.
    EXPECT_EQ(g_seen.heap, 0x81000000u - 0x80000000u);
    // Quitting from a running game leaves the status at Started, whereas quitting before any game
    // gives Quitting.
    EXPECT_EQ(recomp::game_status(), recomp::GameStatus::Started);
    EXPECT_EQ(g_errors.load(), 0);
    // Nothing in the test creates these two folders, so their presence shows that the runtime made
    // them.
    EXPECT_TRUE(fs::is_directory(dir.path / "mods"));
    EXPECT_TRUE(fs::is_directory(dir.path / "mod_config"));
}

TEST_F(Start, GameWithoutModGameIdAsksTheModSystemNothing) {
    // The mod system knows no such game: asking it to load mods would fail
    // the start.
    TempDir dir;
    recomp::GameEntry entry = make_game(dir, true);
    entry.game_id = u8"nomods";
    entry.mod_game_id = "";
    // The ROM is looked up by game id, so the new id needs a file of its own. The bytes are the
    // same and the digest in the entry still fits.
    std::filesystem::copy_file(dir.path / "starttest.z64", dir.path / "nomods.z64");
    recomp::register_game(entry);
    register_sections();
    recomp::start_game(u8"nomods", "");
    recomp::start(make_config());
    EXPECT_TRUE(g_seen.ran);
    // The difference is 0x1000000, the same heap start as for a game that has a mod id but no mods
    // loaded.
    EXPECT_EQ(g_seen.heap, 0x81000000u - 0x80000000u);
    EXPECT_EQ(g_errors.load(), 0);
}

TEST_F(Start, QuitBeforeAnyGameEndsCleanly) {
    TempDir dir;
    make_game(dir, true);
    // recomp::start blocks this thread, so the quit has to come from another one. The delay gives
    // start time to reach its wait for a game.
    std::thread quitter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kelvarn::quit();
    });
    recomp::start(make_config());
    // A std::thread that is destroyed while still joinable terminates the program.
    quitter.join();
    EXPECT_FALSE(g_seen.ran);
    EXPECT_EQ(recomp::game_status(), recomp::GameStatus::Quitting);
}

TEST_F(Start, QuitRightAfterTheStartEndsCleanly) {
    TempDir dir;
    make_game(dir, true);
    recomp::start_game(u8"starttest", "");
    // The window closed before the Game Start Thread read the game.
    kelvarn::quit();
    // The quit came before this call, so start must notice it by itself; no later quit will arrive
    // to release it.
    recomp::start(make_config());
    EXPECT_FALSE(g_seen.ran);
    EXPECT_EQ(g_errors.load(), 0);
}

void quit_during_start(uint8_t*, recomp_context*) { kelvarn::quit(); }

TEST_F(Start, QuitDuringTheStartSequenceEndsCleanly) {
    // The window closes while the Game Start Thread is between reading the
    // game and starting it: quit clears the started game on the way.
    TempDir dir;
    recomp::GameEntry entry = make_game(dir, true);
    entry.game_id = u8"quitter";
    // The hook runs inside the start sequence, ahead of the entry function. That places the quit
    // after the game was selected and before test_entry could run.
    entry.init_hook = quit_during_start;
    std::filesystem::copy_file(dir.path / "starttest.z64", dir.path / "quitter.z64");
    recomp::register_game(entry);
    register_sections();
    recomp::start_game(u8"quitter", "");
    recomp::start(make_config());
    EXPECT_FALSE(g_seen.ran);
    EXPECT_EQ(g_errors.load(), 0);
}

// An entry that asks the program to end, then never waits again: the loop
// of game or mod code that does not stop.
std::atomic<bool> g_never{false};
void stuck_entry(uint8_t*, recomp_context*) {
    kelvarn::quit();
    // The atomic load keeps this a real loop; the compiler may assume that a loop without side
    // effects ends, and drop it.
    while (!g_never.load(std::memory_order_relaxed)) {}
}
// Gives the runtime a name for the function pointer, which the message then prints as "in
// stuckEntry".
constexpr FunctionName g_stuck_names[] = {{stuck_entry, "stuckEntry"}};
// The returned 0 becomes the exit status. The logged line lets the test see that the callback runs
// before the thread is reported.
int saves_written_script_done() {
    drimzel::log::info(drimzel::log::host, "Saves written");
    return 0;
}

TEST_F(Start, AGameThreadThatNeverWaitsEndsTheProgramAfterTheSaves) {
    // Before, the end waited for the thread for good. Now it waits
    // game_threads_stop_limit, lets the host write the saves and choose the
    // status, names the thread and its game function, and ends.
    struct Case {
        const char* what;
        // Null means the host sets no callback, and the expected status is then 1.
        int (*end)();
        int status;
        const char* err;
    };
    // The expected texts are regular expressions, so the full stop is escaped. Linux keeps 15
    // characters of a thread name, which cuts "Game Start Thread" to "Game Start Thre".
    const Case cases[] = {
        {"no host callback", nullptr, 1,
         "\nThread \"Game Start Thre\" did not stop within 3 s of the end, in stuckEntry\n"
         "Exiting with exit status '1'\\. Function end_with_threads_running"},
        {"the host's status", saves_written_script_done, 0,
         "Saves written\n"
         "Thread \"Game Start Thre\" did not stop within 3 s of the end, in stuckEntry\n"
         "Exiting with exit status '0'\\. Function end_with_threads_running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                TempDir dir;
                recomp::GameEntry entry = make_game(dir, true);
                entry.game_id = u8"stuck";
                entry.entry_function = stuck_entry;
                std::filesystem::copy_file(dir.path / "starttest.z64", dir.path / "stuck.z64");
                recomp::register_game(entry);
                register_sections();
                recomp::overlays::register_function_names(g_stuck_names);
                recomp::start_game(u8"stuck", "");
                recomp::Configuration config = make_config();
                config.end_with_threads_running = c.end;
                recomp::start(config);
            },
            testing::ExitedWithCode(c.status), c.err);
    }
}

// The child is a fresh process, so no ROM found by an earlier test can stand in for the one left
// out here.
TEST_F(Start, StartedGameWithoutStoredRomEndsWithStatusOne) {
    EXPECT_EXIT(
        {
            TempDir dir;
            make_game(dir, false);
            recomp::start_game(u8"starttest", "");
            recomp::start(make_config());
        },
        testing::ExitedWithCode(1), "Error opening stored ROM! Please restart this program.");
}

// Returns no context at all, unlike device_less_renderer, whose context exists and carries a
// reason for the failure.
std::unique_ptr<kelvarn::renderer::RendererContext> no_renderer(uint8_t*, SDL_Window*, bool) { return nullptr; }

// A renderer whose set-up found no usable device.
class DeviceLessRenderer : public kelvarn::renderer::RendererContext {
public:
    // The start turns this result into the message about the graphics device, while valid() tells
    // it that the context cannot be used.
    DeviceLessRenderer() { setup_result = kelvarn::renderer::SetupResult::GraphicsDeviceNotFound; }
    bool valid() override { return false; }
    bool update_config(const kelvarn::renderer::GraphicsConfig&, const kelvarn::renderer::GraphicsConfig&) override {
        return false;
    }
    void enable_instant_present() override {}
    void send_dl(const kelvarn::OSTask*) override {}
    void send_dummy_workload(uint32_t) override {}
    void update_screen() override {}
    void shutdown() override {}
    // A fixed answer, like the empty methods above, that only completes the interface.
    uint32_t get_display_framerate() const override { return 60; }
    float get_resolution_scale() const override { return 1.0f; }
};

std::unique_ptr<kelvarn::renderer::RendererContext> device_less_renderer(uint8_t*, SDL_Window*, bool) {
    return std::make_unique<DeviceLessRenderer>();
}

TEST_F(Start, RendererWithoutDeviceEndsWithStatusOneAndItsMessage) {
    EXPECT_EXIT(
        {
            TempDir dir;
            make_game(dir, true);
            recomp::start_game(u8"starttest", "");
            recomp::Configuration config = make_config();
            config.renderer_callbacks.create_render_context = device_less_renderer;
            recomp::start(config);
        },
        testing::ExitedWithCode(1),
        "An error has been encountered on startup: Unable to find compatible graphics device.");
}

TEST_F(Start, RendererThatFailsToStartEndsWithStatusOne) {
    EXPECT_EXIT(
        {
            TempDir dir;
            make_game(dir, true);
            recomp::start_game(u8"starttest", "");
            recomp::Configuration config = make_config();
            config.renderer_callbacks.create_render_context = no_renderer;
            recomp::start(config);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_FALSE(g_seen.ran);
}

// The current size of the address space, from /proc.
size_t address_space_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The line reads like "VmSize:    2048 kB". stoull skips the blanks and stops at the unit,
        // so 2048 gives 2097152 bytes.
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// The limit is the current size plus 1 GiB, measured in the child just before the start. It lowers
// the hard limit as well, which an ordinary process cannot raise again, so it must not be set in
// the parent.
TEST_F(Start, FailedReservationEndsWithStatusOne) {
    EXPECT_EXIT(
        {
            TempDir dir;
            make_game(dir, true);
            recomp::start_game(u8"starttest", "");
            // Room for everything but the 4 GiB of game address space.
            const size_t limit = address_space_bytes() + (size_t{1} << 30);
            rlimit rl;
            rl.rlim_cur = rl.rlim_max = limit;
            setrlimit(RLIMIT_AS, &rl);
            recomp::start(make_config());
        },
        testing::ExitedWithCode(1), "Failed to allocate memory!");
}

TEST(ModEntryPoints, DeprecationMessages) {
    using recomp::mods::DeprecationStatus;
    // The value 7 stands for a number outside the known ones, which must fall back to the same
    // text as 0.
    const std::pair<int32_t, const char*> rows[] = {
        {0, "Reason is unknown"},
        {1, "This mod has already been integrated into the game"},
        {2, "This version of the mod is known to cause issues. Please update it"},
        {3, "This mod is known to cause issues. Please uninstall it"},
        {7, "Reason is unknown"},
    };
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(recomp::mods::deprecation_status_to_message((DeprecationStatus)value), text) << value;
    }
}

} // namespace
