// The launcher window: shown when the program starts without a ROM path. The
// user picks the ROM image (file browser or drag and drop), opens the
// settings screen and starts the game or leaves. The last accepted ROM and
// user-data folder are remembered in launcher.json in the settings folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "drimzel/result.hpp"
#include "rom_digest.hpp"

struct ImFont;

namespace drimzel {

// The ROM chosen for this run and the user-data folder that goes with it.
struct LauncherSelection {
    std::filesystem::path rom;      // absolute, lexically normalised
    std::filesystem::path config;   // user-data folder; empty = not chosen
    std::vector<uint8_t> rom_bytes; // the validated image, big-endian
};

// Runs the launcher until the user starts the game or leaves. True when
// "Start game" was pressed with a validated ROM: then `selection` holds the
// ROM path, its bytes and the user-data folder (empty when none was chosen;
// main applies user_data_folder_for to it either way). False when the user
// left, the snapshot was taken, or the window or its renderer could not be
// created. SDL's video subsystem must be initialised; the launcher's window is
// closed again before returning.
// A ROM is accepted when its digest is `expected_digest`.
bool show_launcher(LauncherSelection& selection, uint64_t expected_digest = expected_rom_digest);

// What the launcher looks up outside itself.
struct LauncherEnvironment {
    std::filesystem::path settings_folder;   // settings_directory()
    std::filesystem::path executable_folder; // SDL_GetBasePath(), or empty
    uint64_t expected_digest = expected_rom_digest;

    // The running program's environment.
    static LauncherEnvironment current();
};

// "launcher.json": the last accepted ROM and its user-data folder.
inline constexpr const char* launcher_file_name = "launcher.json";

inline constexpr const char* launcher_restore_message =
    "Your previous ROM selection couldn't be loaded. Select your ROM again.";
inline constexpr const char* launcher_remember_message =
    "ROM ready. This selection couldn't be remembered for next time.";
inline constexpr const char* file_browser_unavailable_message =
    "The file browser is unavailable. You can drag your ROM onto this window.";
inline constexpr const char* file_browser_failed_message =
    "The file browser couldn't open. Try dragging your ROM here.";

// Adds the font file at `size` pixels to the current ImGui context's atlas,
// or ImGui's built-in font at that size when the file is missing, unreadable
// or no font.
ImFont* font(const std::filesystem::path& path, float size);

// The path as a UTF-8 string.
std::string utf8(const std::filesystem::path& path);

struct RememberedSelection {
    std::filesystem::path rom;
    std::filesystem::path config;
};
// Reads launcher.json (missing keys read as empty). Nothing when the file
// cannot be opened or reading it failed; an error naming the file and why
// for one that is not a JSON object of strings.
Result<std::optional<RememberedSelection>> read_launcher_file(const std::filesystem::path& file);
// Writes launcher.json through a temporary file and a rename, creating its
// folder; on failure the reason, naming the file, and the old file whole.
Status write_launcher_file(const std::filesystem::path& file, const RememberedSelection& selection);

// The user-data folder of a ROM, for the launcher and the command line
// alike. An empty `current` (no folder chosen yet) becomes the sibling
// "userdata" of a parent folder named exactly "rom", else the settings
// folder; while the result is the settings folder, the "userdata" folder of
// the executable's folder or of one of its three ancestors is taken instead
// when it already holds saves/controller-1.mpk.
std::filesystem::path user_data_folder_for(const std::filesystem::path& rom, const std::filesystem::path& current,
                                           const LauncherEnvironment& env);

// Texts that depend on whether a validated ROM is held.
const char* launcher_heading(bool rom_ready);
const char* launcher_status_line(const std::string& status_text, bool rom_ready);
const char* launcher_main_button(bool rom_ready);

// Writes 8-bit RGBA pixels (rows of width * 4 bytes) as a PNG file, through
// a temporary file and a rename; false on failure, with nothing written.
bool write_png_file(const std::filesystem::path& file, int width, int height, const std::vector<uint8_t>& rgba);

// The launcher's state and its steps; show_launcher runs one.
class Launcher {
public:
    Launcher(LauncherSelection& selection, LauncherEnvironment env);

    // Restores the remembered choice from launcher.json and validates it.
    void restore();
    // Validates a candidate; on success stores and remembers it.
    void accept_rom(const std::filesystem::path& candidate);
    // Asks the file dialog for a ROM and accepts the chosen file.
    void browse_for_rom();
    // Opens the window and runs the frame loop; the result of show_launcher.
    bool run();

    const std::string& status_text() const { return status_text_; }
    bool rom_ready() const { return rom_ready_; }
    bool settings_open() const { return settings_open_; }
    // Whether the file dialog initialised (set by run; tests may set it).
    bool file_browser = false;

private:
    struct Window; // the window, its renderer, fonts and picture, and the frame loop's state

    std::filesystem::path launcher_file() const { return env_.settings_folder / launcher_file_name; }

    // The steps of run, in the order they come.
    bool open_window(Window& w);
    void start_interface(Window& w);
    bool take_events(Window& w);
    void begin_frame(Window& w);
    void draw_backdrop(const Window& w) const;
    void lay_out_controls(Window& w);
    void present_frame(Window& w);
    void close_window(Window& w);

    LauncherSelection& selection_;
    LauncherEnvironment env_;
    std::string status_text_;
    bool rom_ready_ = false;
    bool settings_open_ = false;
};

} // namespace drimzel
