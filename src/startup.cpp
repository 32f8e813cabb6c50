#include "startup.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "drimzel/log.hpp"
#include "game/audio/synthesis.hpp"
#include "game/engine/boot.hpp"
#include "game/sections.hpp"
#include "host_callbacks.hpp"
#include "recomp/game.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/start.hpp"
#include "rom_validation.hpp"
#include "version.hpp"

void register_overlays() { drimzel::register_game_sections(); }

namespace drimzel {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t header_name_offset = 0x20;
constexpr std::size_t header_name_length = 20;

// False when the file cannot be opened or read; a failed read makes the
// stream throw.
bool read_file(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return !in.bad();
}

recomp::GameEntry game_entry(const LauncherSelection& selection, uint64_t rom_digest) {
    recomp::GameEntry entry;
    entry.rom_digest = rom_digest;
    if (selection.rom_bytes.size() >= header_name_offset + header_name_length) {
        entry.header_name.assign(reinterpret_cast<const char*>(selection.rom_bytes.data()) + header_name_offset,
                                 header_name_length);
    }
    entry.display_name = game_display_name;
    entry.game_id = reinterpret_cast<const char8_t*>(game_id);
    entry.mod_game_id = game_id;
    entry.save_type = recomp::SaveType::None;
    entry.enabled = true;
    entry.entry_address = static_cast<gpr>(static_cast<int32_t>(game_entry_address));
    entry.entry_function = recomp_entrypoint;
    return entry;
}

recomp::Configuration runtime_configuration() {
    recomp::Configuration config;
    config.project_version = project_version();
    config.window = window;
    config.rsp_callbacks.lookup_microcode = get_microcode;
    config.renderer_callbacks.create_render_context = create_renderer;
    config.audio_callbacks.submit_samples = queue_audio;
    config.audio_callbacks.count_queued_frames = remaining_audio;
    config.audio_callbacks.set_sample_rate = set_frequency;
    config.input_callbacks.read_pad = read_input;
    config.input_callbacks.describe_pad = device_info;
    config.gfx_callbacks.host_tick = pump;
    config.error_handling_callbacks.report_error = show_error_box;
    config.end_with_threads_running = end_with_threads_running;
    // Re-queue messages for a full queue from the timer, SP, SI and DP;
    // drop those from AI, VI and PI.
    config.message_queue_control = {true, true, true, false, false, false, true};
    return config;
}

// SDL's video drivers that show nothing. SDL falls back to "offscreen" when
// it reaches no display; "dummy" and "evdev" it takes only when asked to.
constexpr std::array<std::string_view, 3> offscreen_video_drivers = {"offscreen", "dummy", "evdev"};

// Whether the windows can be seen: SDL did not fall back to a driver that
// shows nothing (one named in SDL_VIDEODRIVER was asked for and is taken as
// it is), and a window can be created.
bool display_available() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return false;
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const bool asked_for = requested != nullptr && requested[0] != '\0';
    if (!asked_for && std::find(offscreen_video_drivers.begin(), offscreen_video_drivers.end(), driver) !=
                          offscreen_video_drivers.end())
        return false;
    SDL_Window* probe = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1, SDL_WINDOW_HIDDEN);
    if (probe == nullptr) return false;
    SDL_DestroyWindow(probe);
    return true;
}

void open_first_controller() {
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_IsGameController(i)) {
            controller = SDL_GameControllerOpen(i);
            return;
        }
    }
}

} // namespace

std::string user_data_failed_message(const fs::path& folder, const std::string& what) {
    return "The user-data folder " + folder.string() + " can't be used (" + what +
           "). Make it writable, or free its path, and start again.";
}

fs::path user_data_folder(const LauncherSelection& selection) {
    return user_data_folder_for(selection.rom, selection.config, LauncherEnvironment::current());
}

namespace {

// How a step of the start-up left it: empty to go on, else the status the
// process ends with (the step's report made and SDL shut down where the
// step says so).
using Step = std::optional<int>;
constexpr Step go_on = std::nullopt;
constexpr Step end_with(int status) { return status; }

// After an SDL_Init that failed: true when the sound system is what failed,
// which SDL_Init without it then shows, leaving video and the controllers
// running (the caller's to shut down).
bool only_sound_failed() { return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0; }

// SDL, for the whole run: the sound system, video and the controllers. A
// failure ends the start with status 1; one of the sound system alone says
// how to choose another sound driver, in a box as well where there is a
// display to show it on.
Step start_sdl() {
    // The host's own handler takes SIGTERM and SIGINT, so that they end the
    // program even while an error box waits.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0) {
        watch_for_ending_signals();
        return go_on;
    }
    const std::string error = SDL_GetError();
    if (!only_sound_failed()) {
        drimzel::log::error(drimzel::log::host, "%s", error.c_str());
        return end_with(1);
    }
    watch_for_ending_signals();
    const char* driver = SDL_GetHint(SDL_HINT_AUDIODRIVER);
    const std::string text = sound_failed_message(error, driver != nullptr ? driver : "", audio_drivers());
    if (display_available()) message_box(text.c_str());
    else drimzel::log::error(drimzel::log::host, "%s", text.c_str());
    SDL_Quit();
    return end_with(1);
}

// What comes before the ROM is chosen: a display to show the windows on,
// the unattended run's settings, the settings.
Step prepare_run() {
    // Nothing is read or written before it is clear that the user can see
    // the program.
    if (!display_available()) {
        drimzel::log::error(drimzel::log::host, "%s", no_display_message);
        SDL_Quit();
        return end_with(1);
    }
    std::string unattended_error;
    if (!load_unattended_run(unattended_error)) {
        message_box(unattended_error.c_str());
        SDL_Quit();
        return end_with(1);
    }
    load_settings();
    return go_on;
}

// The ROM from the launcher (without an argument) or the command line,
// validated; leaving the launcher without starting is a normal end.
Step choose_rom(int argc, char** argv, uint64_t rom_digest, LauncherSelection& selection) {
    if (argc < 2) {
        if (show_launcher(selection, rom_digest)) return go_on;
        SDL_Quit();
        return end_with(0);
    }
    selection.rom = fs::absolute(fs::path(argv[1])).lexically_normal();
    std::string message, found;
    if (validate_rom(selection.rom, selection.rom_bytes, message, rom_digest, found)) return go_on;
    if (!found.empty()) drimzel::log::error(drimzel::log::host, "%s: %s", selection.rom.c_str(), found.c_str());
    message_box(message.c_str());
    SDL_Quit();
    return end_with(1);
}

// The user-data folder registered with the runtime and made.
Step make_user_data_folder(const fs::path& user_data) {
    recomp::register_config_path(user_data);
    std::error_code ec;
    fs::create_directories(user_data, ec);
    if (ec) {
        const std::string text = user_data_failed_message(user_data, "it can't be made: " + ec.message());
        message_box(text.c_str());
        SDL_Quit();
        return end_with(1);
    }
    drimzel::log::info(drimzel::log::host, "Save directory: %s", (user_data / "saves").c_str());
    return go_on;
}

// The built-in mods the settings switch on, registered with the runtime,
// which keeps its own copy of each one's bytes (held in `mod_bytes`).
Step register_enabled_mods(std::vector<std::vector<uint8_t>>& mod_bytes) {
    // The settings switch the built-in mods on and off, not mods.json.
    recomp::mods::set_host_chosen_mods({gameplay_mod_ids.begin(), gameplay_mod_ids.end()});
    for (std::size_t i = 0; i < gameplay_mod_ids.size(); i++) {
        if (!game_settings.gameplay_mods[i]) continue;
        const std::string id = gameplay_mod_ids[i];
        const fs::path file = mods_directory() / (id + ".ymp");
        // The settings screen does not offer a mod that is not installed;
        // one that an older settings.json switched on is left out.
        if (!mod_installed(file)) {
            drimzel::log::warning(drimzel::log::host, "Enabled mod is missing: %s", file.c_str());
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!read_file(file, bytes)) {
            const std::string text = "Enabled mod can't be read: " + file.string();
            message_box(text.c_str());
            SDL_Quit();
            return end_with(1);
        }
        mod_bytes.push_back(std::move(bytes));
        recomp::mods::register_embedded_mod(id, mod_bytes.back());
        drimzel::log::info(drimzel::log::host, "Enabled mod: %s", id.c_str());
    }
    return go_on;
}

// The ROM's copy stored by the runtime. The bytes passed validation against
// rom_digest, which is therefore their digest: the runtime stores them
// without reading or hashing the file again.
Step store_rom(const LauncherSelection& selection, uint64_t rom_digest, const recomp::GameEntry& entry,
               const fs::path& user_data) {
    const recomp::RomSelectStatus stored = recomp::select_rom(selection.rom_bytes, rom_digest, entry.game_id);
    if (stored) return go_on;
    // A good ROM that could not be kept is the folder's fault, not the ROM's.
    const std::string text =
        stored.error().result == recomp::RomSelectResult::StoreFailed
            ? user_data_failed_message(user_data, "the ROM's copy can't be written there: " + stored.error().reason)
            : std::string("ROM validation failed.");
    message_box(text.c_str());
    return end_with(1);
}

// The game window at the settings' size and mode, and the first controller.
Step open_game_window() {
    const int width = game_settings.aspect == 0 ? 960 : 1280;
    Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE;
    if (game_settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, 720, flags);
    if (window == nullptr) {
        const std::string error = SDL_GetError();
        message_box(error.c_str());
        return end_with(1);
    }
    open_first_controller();
    return go_on;
}

// The game, from the runtime's start to its end.
void play(const recomp::GameEntry& entry) {
    const recomp::Configuration config = runtime_configuration();
    recomp::start_game(entry.game_id, "");
    recomp::start(config);
    drimzel::audio::report_cut_command_lists();
    if (!input_script().steps.empty() || input_script().quit_frame != 0)
        drimzel::log::info(drimzel::log::host, "Frames drawn: %u", frames_drawn.load());
}

// What SDL holds for the game, let go after its end.
void shut_down() {
    {
        std::lock_guard lock(audio_mutex);
        if (audio_device != 0) {
            SDL_CloseAudioDevice(audio_device);
            audio_device = 0;
        }
    }
    if (controller != nullptr) {
        SDL_GameControllerClose(controller);
        controller = nullptr;
    }
    SDL_DestroyWindow(window);
    window = nullptr;
    SDL_Quit();
}

} // namespace

std::vector<std::string> audio_drivers() {
    std::vector<std::string> names;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); i++) {
        if (const char* name = SDL_GetAudioDriver(i)) names.emplace_back(name);
    }
    return names;
}

std::string sound_failed_message(const std::string& sdl_error, const std::string& requested_driver,
                                 const std::vector<std::string>& drivers) {
    std::string list;
    for (const std::string& name : drivers) list += (list.empty() ? "" : ", ") + name;
    std::string text = "The sound system could not start (" + sdl_error + "). ";
    if (!requested_driver.empty())
        text += "Unset SDL_AUDIODRIVER (it asks for \"" + requested_driver +
                "\") to let SDL choose the sound driver, or set it to another one SDL has here: ";
    else text += "Set SDL_AUDIODRIVER to one of the sound drivers SDL has here: ";
    text += list;
    if (std::find(drivers.begin(), drivers.end(), "dummy") != drivers.end()) text += " (\"dummy\" plays no sound)";
    return text + ".";
}

int run(int argc, char** argv, uint64_t rom_digest) {
    if (const Step end = start_sdl()) return *end;
    if (const Step end = prepare_run()) return *end;
    LauncherSelection selection;
    if (const Step end = choose_rom(argc, argv, rom_digest, selection)) return *end;
    const fs::path user_data = user_data_folder(selection);
    if (const Step end = make_user_data_folder(user_data)) return *end;

    ::register_overlays();
    const recomp::GameEntry entry = game_entry(selection, rom_digest);
    recomp::register_game(entry);
    // The mods' bytes live until the game has ended.
    std::vector<std::vector<uint8_t>> mod_bytes;
    if (const Step end = register_enabled_mods(mod_bytes)) return *end;
    if (const Step end = store_rom(selection, rom_digest, entry, user_data)) return *end;
    if (const Step end = open_game_window()) return *end;

    play(entry);
    shut_down();
    return input_script_failed() ? 1 : 0;
}

} // namespace drimzel
