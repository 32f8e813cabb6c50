// The runtime's start sequence: the host's callbacks, the game address
// space, the Game Start Thread, the command line, the main thread's event
// loop and the joins at the end.
#include "recomp/start.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "drimzel/fatal_line.hpp"
#include "drimzel/log.hpp"
#include "kelvarn/error_handling.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/threads.hpp"
#include "kelvarn/timer.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"
#include "recomp/heap.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/mod_hooks.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"
#include "recomp/rom.hpp"
#include "recomp/save.hpp"
#include "recomp/sections.h"

namespace recomp {
namespace {

std::atomic<int> g_game_status{(int)GameStatus::NotStarted};

// Tells the OS layer (its VI thread asks whether the game has started) and
// the waiters of a change of the game status.
void publish_game_status() {
    kelvarn::set_game_started(g_game_status.load() != (int)GameStatus::NotStarted);
    g_game_status.notify_all();
}

void set_game_status(GameStatus status) {
    g_game_status.store((int)status);
    publish_game_status();
}

[[noreturn]] void fail(const char* text, const char* file, int line, const char* function) {
    kelvarn::error_handling::message_box(text);
    kelvarn::error_handling::quick_exit(file, line, function, 1);
}

constexpr uint32_t rom_code_offset = 0x1000;
constexpr uint32_t rom_code_size = 0x100000;
constexpr uint32_t mod_base_address = 0x81000000;

} // namespace

void init(uint8_t* rdram, recomp_context* ctx, gpr entry_address) {
    const uint32_t address = (uint32_t)entry_address;
    overlays::init_overlays();
    // The code sections in the copied image become reachable by address.
    load_overlays(rom_code_offset, (int32_t)address, rom_code_size);
    do_rom_read(rdram, address, 0x10000000u + rom_code_offset, rom_code_size);
    overlays::read_patch_data(rdram, 0x80801000);
    // The cartridge's tables of code addresses name the game's own
    // functions; they become reachable once its data is in memory.
    overlays::bind_code_tables(rdram);

    recomp_init_context(ctx);
    store_w(rdram, 0x80000300, 1);
    store_w(rdram, 0x80000308, 0xB0000000u);
    store_w(rdram, 0x8000030C, 0);
    store_w(rdram, 0x80000318, 0x800000);
}

namespace {

// One attempt to start the game; true when the thread may end.
bool wait_for_game_started(uint8_t* rdram, recomp_context* ctx) {
    g_game_status.wait((int)GameStatus::NotStarted);
    if (game_status() != GameStatus::Started) return true;

    // One copy of the started game: quit may clear it at any moment.
    const std::optional<GameEntry> started = started_game_entry();
    if (!started) {
        // The user quit before the game could start, or the id names no
        // registered game.
        if (kelvarn::is_exited()) return true;
        fail("Error opening stored ROM! Please restart this program.", __FILE__, __LINE__, __func__);
    }
    const GameEntry& entry = *started;
    if (!load_stored_rom(entry.game_id)) {
        fail("Error opening stored ROM! Please restart this program.", __FILE__, __LINE__, __func__);
    }
    init(rdram, ctx, entry.entry_address);

    if (entry.init_hook != nullptr) entry.init_hook(rdram, ctx);

    uint32_t heap_start = mod_base_address;
    if (!entry.mod_game_id.empty()) {
        uint32_t ram_used = 0;
        std::vector<mods::ModLoadErrorDetails> errors;
        {
            std::lock_guard lock(mods::mod_context_mutex);
            errors = mods::mod_context().load_mods(entry, current_game_mode_id(), rdram, (int32_t)mod_base_address,
                                                   ram_used);
        }
        if (!errors.empty()) {
            // The game cannot run without its mods: end the program with
            // the list rather than leave it waiting for a start that the
            // host never repeats.
            set_game_status(GameStatus::NotStarted);
            fail_mod_load(errors);
        }
        heap_start = mod_base_address + ram_used;
    }
    init_heap(rdram, heap_start);

    set_save_type(entry.save_type);
    kelvarn::init_saving(rdram);
    // The user quit while the game was being prepared: end here, as the
    // wait above does when the quit comes first.
    if (kelvarn::is_exited()) return true;

    // Only the game's entry counts as game code here: the OS layer's start
    // (the renderer's creation) and the loading of mods before it end by
    // themselves, however long they take.
    const GameCodeThread runs_game_code;
    try {
        const EnteredGameFunction entered(entry.entry_function);
        entry.entry_function(rdram, ctx);
    } catch (const kelvarn::thread_terminated&) {}
    return true;
}

void game_start_thread(uint8_t* rdram, SDL_Window* window) {
    kelvarn::set_native_thread_name("Game Start Thread");
    try {
        kelvarn::preinit(rdram, window);
    } catch (const std::exception&) {
        // The OS layer has shown its own message.
        kelvarn::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
    }
    recomp_context context{};
    while (!wait_for_game_started(rdram, &context)) {}
}

// The end of a program whose game threads did not all stop: the saves are
// written first (the host's callback, in bounded time), then each thread
// that was still there is named with the game function it ran, and the
// process ends without joining them or releasing the game memory they use.
[[noreturn]] void end_with_threads_running(const Configuration& config) {
    const std::vector<RunningGameCodeThread> left = game_code_threads();
    int status = 1;
    if (config.end_with_threads_running != nullptr) {
        status = config.end_with_threads_running();
    } else {
        kelvarn::wait_for_save_writes(std::chrono::seconds(5));
    }
    for (const RunningGameCodeThread& thread : left) {
        drimzel::FatalLine line;
        line.append("Thread \"%s\" did not stop within %u s of the end", thread.name,
                    (unsigned)game_threads_stop_limit.count());
        if (thread.function == nullptr) {
            line.append(", outside any game function\n");
        } else if (const char* name = overlays::function_name(thread.function)) {
            line.append(", in %s\n", name);
        } else {
            line.append(", in an unnamed game function\n");
        }
        line.write_to(STDERR_FILENO);
    }
    kelvarn::error_handling::quick_exit(__FILE__, __LINE__, __func__, status);
}

void print_cli_game_options() {
    for (const GameEntry& entry : registered_games()) {
        drimzel::log::info(drimzel::log::runtime, "\"%s\" (%s)%s", entry.mod_game_id.c_str(),
                           entry.display_name.c_str(), is_rom_valid(entry.game_id) ? "" : " (No ROM)");
    }
}

void print_cli_game_mode_options(const std::vector<mods::ModDetails>& details) {
    for (const mods::ModDetails& mod : details) {
        if (!mod.custom_gamemode) continue;
        bool enabled =
            mods::mod_context().is_mod_enabled(mod.mod_id) || mods::mod_context().is_mod_auto_enabled(mod.mod_id);
        drimzel::log::info(drimzel::log::runtime, "\"%s\" (%s)%s", mod.mod_id.c_str(), mod.display_name.c_str(),
                           enabled ? "" : " (Disabled)");
    }
}

} // namespace

std::string mod_load_error_text(const std::vector<mods::ModLoadErrorDetails>& errors) {
    std::string text = "Error loading mods:\n\n";
    for (const mods::ModLoadErrorDetails& e : errors) {
        std::optional<mods::ModDetails> details = mods::get_details_for_mod(e.mod_id);
        text += (details ? details->display_name : e.mod_id) + ": " + mods::error_to_string(e.error);
        if (!e.error_param.empty()) text += " (" + e.error_param + ")";
        text += "\n";
    }
    return text;
}

void fail_mod_load(const std::vector<mods::ModLoadErrorDetails>& errors) {
    fail(mod_load_error_text(errors).c_str(), __FILE__, __LINE__, __func__);
}

GameStatus game_status() { return (GameStatus)g_game_status.load(); }

void reset_game_status() { set_game_status(GameStatus::NotStarted); }

void start_game(const std::u8string& game_id, const std::string& game_mode_id) {
    set_current_game(game_id, game_mode_id);
    set_game_status(GameStatus::Started);
    std::lock_guard lock(mods::mod_context_mutex);
    mods::mod_context().set_latest_game_mode_id(game_mode_id);
}

void parse_cli(int argc, char** argv) {
    if (argc <= 1) return;
    std::string game;
    std::string game_mode;
    bool game_given = false;
    bool game_mode_given = false;
    bool game_mode_missing = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--game") {
            if (i + 1 < argc) {
                game = argv[++i];
                game_given = true;
            } else {
                drimzel::log::warning(drimzel::log::runtime,
                                      "No argument was specified for the game. Possible options are:");
                print_cli_game_options();
            }
        } else if (arg == "--game-mode") {
            if (i + 1 < argc) {
                game_mode = argv[++i];
                game_mode_given = true;
            } else {
                game_mode_missing = true;
            }
        }
    }
    if (!game_given) {
        if (game_mode_missing) {
            drimzel::log::warning(drimzel::log::runtime,
                                  "No argument was specified for the game mode. The game must be specified first to "
                                  "show the options.");
        }
        return;
    }

    const GameEntry* found = nullptr;
    std::vector<GameEntry> games = registered_games();
    for (const GameEntry& entry : games) {
        if (entry.mod_game_id == game) found = &entry;
    }
    if (found == nullptr || !is_rom_valid(found->game_id)) {
        if (found != nullptr) {
            drimzel::log::warning(drimzel::log::runtime,
                                  "Game \"%s\" does not have a valid ROM. Please select a ROM on the launcher first.",
                                  game.c_str());
        }
        drimzel::log::warning(drimzel::log::runtime,
                              "Game \"%s\" is not available. Possible options are:", game.c_str());
        print_cli_game_options();
        return;
    }
    if (!game_mode_given && !game_mode_missing) {
        start_game(found->game_id, "");
        return;
    }

    bool usable = false;
    {
        std::lock_guard lock(mods::mod_context_mutex);
        std::vector<mods::ModDetails> details = mods::mod_context().get_all_mod_details(game);
        if (game_mode_missing) {
            drimzel::log::warning(drimzel::log::runtime,
                                  "No argument was specified for the game mode. Possible options are:");
            print_cli_game_mode_options(details);
            return;
        }
        for (const mods::ModDetails& mod : details) {
            if (mod.mod_id != game_mode || !mod.custom_gamemode) continue;
            if (mods::mod_context().is_mod_enabled(mod.mod_id) || mods::mod_context().is_mod_auto_enabled(mod.mod_id)) {
                usable = true;
            } else {
                drimzel::log::warning(drimzel::log::runtime,
                                      "Game mode \"%s\" is disabled. Please enable it on the mods menu first.",
                                      game_mode.c_str());
            }
        }
        if (!usable) {
            drimzel::log::warning(drimzel::log::runtime,
                                  "Game mode \"%s\" is not available. Possible options are:", game_mode.c_str());
            print_cli_game_mode_options(details);
            return;
        }
    }
    start_game(found->game_id, game_mode);
}

void start(const Configuration& config) {
    set_project_version(config.project_version);
    check_all_stored_roms();

    rsp::set_callbacks(config.rsp_callbacks);
    kelvarn::rsp::callbacks_t os_rsp{};
    os_rsp.init = rsp::constants_init;
    os_rsp.run_task = rsp::run_task;
    os_rsp.describe_failure = rsp::describe_failure;
    kelvarn::set_callbacks(os_rsp, config.renderer_callbacks, config.audio_callbacks, config.input_callbacks,
                           config.gfx_callbacks, config.events_callbacks, config.error_handling_callbacks,
                           config.threads_callbacks);
    kelvarn::set_game_function_runner(run_thread_function);

    void* host_data = config.gfx_callbacks.create_host_data ? config.gfx_callbacks.create_host_data() : nullptr;
    SDL_Window* window = config.window;
    if (window == nullptr && config.gfx_callbacks.create_host_window != nullptr) {
        window = config.gfx_callbacks.create_host_window(host_data);
    }

    kelvarn::set_message_queue_control(config.message_queue_control);

    mods::initialize_mods();
    mods::scan_mods();

    uint8_t* rdram = reserve_rdram();
    // Ends the process (status 1) rather than returning: the host's main
    // would take a return for a normal end and exit with 0.
    if (rdram == nullptr) fail("Failed to allocate memory!", __FILE__, __LINE__, __func__);

    register_heap_exports();
    mods::register_config_exports();
    mods::register_hook_exports();

    std::thread game_thread(game_start_thread, rdram, window);

    parse_cli(config.argc, config.argv);

    while (!kelvarn::is_exited()) {
        kelvarn::sleep_milliseconds(1);
        if (config.gfx_callbacks.host_tick != nullptr) config.gfx_callbacks.host_tick(host_data);
    }

    kelvarn::graphics_shutdown_ready().signal();
    // Every game thread unwinds at its next wait; one that never waits again
    // (an endless loop in game or mod code) must not keep the program alive.
    if (!wait_for_game_code_threads(std::chrono::steady_clock::now() + game_threads_stop_limit))
        end_with_threads_running(config);
    game_thread.join();
    kelvarn::join_event_threads();
    kelvarn::join_thread_cleaner_thread();
    kelvarn::join_saving_thread();
    // The last configuration write runs now, not during static destruction,
    // which releases what it reads (the project version, the paths).
    mods::end_mod_configuration_thread();
    if (!release_rdram(rdram)) drimzel::log::error(drimzel::log::runtime, "Failed to free rdram");
}

} // namespace recomp

namespace kelvarn {

void quit() {
    set_exited(true);
    int expected = (int)recomp::GameStatus::NotStarted;
    recomp::g_game_status.compare_exchange_strong(expected, (int)recomp::GameStatus::Quitting);
    recomp::publish_game_status();
    recomp::set_current_game(u8"", recomp::current_game_mode_id());
}

} // namespace kelvarn
