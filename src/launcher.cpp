#include "launcher.hpp"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl2.h>
#include <imgui_impl_sdlrenderer2.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "drimzel/durable_file.hpp"
#include "drimzel/file_dialog.hpp"
#include "drimzel/log.hpp"
#include "recomp/files.hpp"
#include "rom_validation.hpp"
#include "settings.hpp"
#include "settings_screen.hpp"
#include "version.hpp"

namespace drimzel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int launcher_width = 1000;
constexpr int launcher_height = 700;

// The picture changes only with an event, so the frame loop sleeps until one
// arrives. After each event it keeps drawing for a few frames and a short
// while: ImGui settles a frame or two after input (a release, a hover that
// moved), and the settings screen's dimmed background fades in over about a
// sixth of a second.
constexpr int settle_frames = 3;
constexpr Uint64 settle_ms = 250;
constexpr Uint32 frame_pause_ms = 8;
// Nothing the launcher shows changes without an event; the wait ends now and
// then all the same, so a lost wake-up costs no more than this.
constexpr int idle_wait_ms = 500;

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A folder as a path whose last element is the folder's own name, so its
// parent is the folder above ("/opt/game/" becomes "/opt/game").
fs::path folder_path(const fs::path& folder) {
    fs::path p = folder.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Writes bytes to `file` through "<file>.tmp" and a rename.
Status replace_file(const fs::path& file, std::span<const uint8_t> bytes) {
    return drimzel::replace_file(file, bytes, drimzel::ReplaceOptions::with_suffix(".tmp"));
}

std::string version_text() {
    const recomp::Version& v = project_version();
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

void apply_style() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0;
    style.FramePadding = ImVec2(16, 13);
    style.FrameRounding = 12;
    style.PopupRounding = 14;
    style.Colors[ImGuiCol_Text] = ImVec4(0.08f, 0.19f, 0.27f, 1);
    style.Colors[ImGuiCol_PopupBg] = ImVec4(0.97f, 0.99f, 0.98f, 1);
    style.Colors[ImGuiCol_TitleBgActive] = ImVec4(0.83f, 0.93f, 0.95f, 1);
    style.Colors[ImGuiCol_Button] = ImVec4(0.97f, 0.36f, 0.18f, 1);
    style.Colors[ImGuiCol_ButtonHovered] = ImVec4(1.0f, 0.45f, 0.24f, 1);
    style.Colors[ImGuiCol_ButtonActive] = ImVec4(0.89f, 0.28f, 0.12f, 1);
}

// The picture beside the program; null when it is missing or unreadable.
SDL_Texture* load_splash(SDL_Renderer* renderer, const fs::path& executable_folder) {
    const fs::path file = executable_folder / "assets" / "launcher_splash.png";
    FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return nullptr;
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_file(in, &width, &height, &channels, 4);
    std::fclose(in);
    if (pixels == nullptr) return nullptr;
    SDL_Texture* texture = nullptr;
    if (SDL_Surface* surface =
            SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4, SDL_PIXELFORMAT_ABGR8888)) {
        texture = SDL_CreateTextureFromSurface(renderer, surface);
        SDL_FreeSurface(surface);
    }
    stbi_image_free(pixels);
    return texture;
}

void png_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// The renderer's whole output written as a PNG file.
bool write_snapshot(SDL_Renderer* renderer, const fs::path& file) {
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0 || width <= 0 || height <= 0) return false;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), width * 4) != 0) return false;
    return write_png_file(file, width, height, pixels);
}

ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

} // namespace

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

ImFont* font(const fs::path& path, float size) {
    ImGuiIO& io = ImGui::GetIO();
    // ImGui aborts on a font file it cannot read or that holds no font, so
    // only a readable file that starts like a TrueType or OpenType font is
    // handed to it.
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        static constexpr std::array<std::array<char, 4>, 4> signatures = {
            {{0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}, {'t', 't', 'c', 'f'}}};
        const bool looks_like_font =
            !in.bad() && bytes.size() > 12 && std::any_of(signatures.begin(), signatures.end(), [&](const auto& sig) {
                return std::equal(sig.begin(), sig.end(), bytes.begin());
            });
        if (looks_like_font) {
            // The atlas takes the copy and frees it.
            void* data = IM_ALLOC(bytes.size());
            std::memcpy(data, bytes.data(), bytes.size());
            ImFontConfig file_config;
            std::snprintf(file_config.Name, sizeof(file_config.Name), "%s, %.0fpx", path.filename().c_str(), size);
            if (ImFont* added =
                    io.Fonts->AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size, &file_config))
                return added;
        }
    }
    ImFontConfig config;
    config.SizePixels = size;
    return io.Fonts->AddFontDefault(&config);
}

LauncherEnvironment LauncherEnvironment::current() {
    LauncherEnvironment env;
    env.settings_folder = settings_directory();
    if (char* base = SDL_GetBasePath()) {
        env.executable_folder = base;
        SDL_free(base);
    }
    return env;
}

Result<std::optional<RememberedSelection>> read_launcher_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::optional<RememberedSelection>{};
    try {
        const json doc = json::parse(in);
        if (in.fail()) return std::optional<RememberedSelection>{};
        if (!doc.is_object()) return fail(utf8(file) + ": not a JSON object");
        RememberedSelection read;
        if (auto it = doc.find("rom"); it != doc.end()) read.rom = from_utf8(it->get<std::string>());
        if (auto it = doc.find("config"); it != doc.end()) read.config = from_utf8(it->get<std::string>());
        return std::optional<RememberedSelection>{std::move(read)};
    } catch (const json::exception& e) {
        return fail(utf8(file) + ": " + e.what());
    }
}

Status write_launcher_file(const fs::path& file, const RememberedSelection& selection) {
    std::string text;
    try {
        json doc = json::object();
        doc["rom"] = utf8(selection.rom);
        doc["config"] = utf8(selection.config);
        text = doc.dump(2);
        if (file.has_parent_path()) fs::create_directories(file.parent_path());
    } catch (const std::exception& e) {
        return fail(utf8(file) + ": " + e.what());
    }
    return replace_file(file, drimzel::as_bytes(text));
}

fs::path user_data_folder_for(const fs::path& rom, const fs::path& current, const LauncherEnvironment& env) {
    fs::path config = current;
    if (config.empty()) {
        const fs::path parent = rom.parent_path();
        config = parent.filename() == "rom" ? parent.parent_path() / "userdata" : env.settings_folder;
    }
    if (config == env.settings_folder) {
        fs::path folder = folder_path(env.executable_folder);
        for (int level = 0; level < 4; level++) {
            if (entry_exists(folder / "userdata" / "saves" / "controller-1.mpk")) {
                config = folder / "userdata";
                break;
            }
            folder = folder.parent_path();
        }
    }
    return config;
}

const char* launcher_heading(bool rom_ready) { return rom_ready ? "Ready to ride?" : "Welcome to the slopes"; }

const char* launcher_status_line(const std::string& status_text, bool rom_ready) {
    if (!status_text.empty()) return status_text.c_str();
    return rom_ready ? "ROM verified. Controller Pak saving is enabled."
                     : "Select your Drimzel (USA) ROM, or drag it here.";
}

const char* launcher_main_button(bool rom_ready) { return rom_ready ? "Start game" : "Select ROM"; }

bool write_png_file(const fs::path& file, int width, int height, const std::vector<uint8_t>& rgba) {
    if (file.empty() || width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return false;
    std::vector<uint8_t> png;
    if (stbi_write_png_to_func(png_bytes, &png, width, height, 4, rgba.data(), width * 4) == 0 || png.empty())
        return false;
    return replace_file(file, png).ok();
}

Launcher::Launcher(LauncherSelection& selection, LauncherEnvironment env)
    : selection_(selection), env_(std::move(env)) {}

void Launcher::restore() {
    auto remembered = read_launcher_file(launcher_file());
    if (!remembered) {
        log::warning(log::host, "The remembered ROM selection cannot be restored: %s",
                     remembered.error().message.c_str());
        status_text_ = launcher_restore_message;
        rom_ready_ = false;
        return;
    }
    if (!remembered->has_value()) return;
    const RememberedSelection& read = **remembered;
    selection_.rom = read.rom;
    selection_.config = read.config;
    rom_ready_ = validate_rom(selection_.rom, selection_.rom_bytes, status_text_, env_.expected_digest);
}

void Launcher::accept_rom(const fs::path& candidate) {
    std::vector<uint8_t> bytes;
    if (!validate_rom(candidate, bytes, status_text_, env_.expected_digest)) {
        rom_ready_ = false;
        selection_.rom_bytes.clear();
        return;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(candidate, ec);
    if (ec) absolute = candidate;
    selection_.rom = absolute.lexically_normal();
    selection_.rom_bytes = std::move(bytes);
    rom_ready_ = true;

    selection_.config = user_data_folder_for(selection_.rom, selection_.config, env_);
    if (const Status written = write_launcher_file(launcher_file(), {selection_.rom, selection_.config}); !written) {
        log::warning(log::host, "The ROM selection cannot be remembered: %s", written.error().message.c_str());
        status_text_ = launcher_remember_message;
    }
}

void Launcher::browse_for_rom() {
    if (!file_browser) {
        status_text_ = file_browser_unavailable_message;
        return;
    }
    std::string chosen;
    switch (file_dialog::open_file({{"Nintendo 64 ROM", "z64,v64,n64"}}, chosen)) {
    case file_dialog::Result::okay:
        accept_rom(fs::path(chosen));
        break;
    case file_dialog::Result::error:
        status_text_ = file_browser_failed_message;
        break;
    case file_dialog::Result::cancel:
        break;
    }
}

// The launcher's window while it runs: what the set-up made and the frame
// loop's state.
struct Launcher::Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* splash = nullptr; // null when the picture is missing
    ImFont* regular = nullptr;
    ImFont* small = nullptr;
    ImFont* bold = nullptr;
    std::string subtitle;
    std::string version_line;

    bool leave = false;
    bool start = false; // "Start game" was pressed
    int frames = 0;
    // Frames still to draw, and until when to draw them.
    int frames_due = settle_frames;
    Uint64 due_until = 0;
    // A press where the last frame did not see the pointer waits for one
    // frame drawn with the pointer there: ImGui takes a click on a tab only
    // from a pointer that hovered it in the frame before.
    std::optional<SDL_Event> held_press;
    ImVec2 last_pointer{-FLT_MAX, -FLT_MAX};

    void wake() {
        frames_due = settle_frames;
        due_until = SDL_GetTicks64() + settle_ms;
    }
};

bool Launcher::open_window(Window& w) {
    w.window = SDL_CreateWindow("Drimzel: Recompiled", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, launcher_width,
                                launcher_height, SDL_WINDOW_SHOWN);
    if (w.window == nullptr) return false;
    w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (w.renderer == nullptr) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    if (w.renderer == nullptr) {
        SDL_DestroyWindow(w.window);
        return false;
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    return true;
}

// ImGui over the window, its fonts and style, the file dialog and the
// splash picture.
void Launcher::start_interface(Window& w) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    w.regular = font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18);
    w.small = font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14);
    w.bold = font("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 21);
    io.FontDefault = w.regular;
    apply_style();
    ImGui_ImplSDL2_InitForSDLRenderer(w.window, w.renderer);
    ImGui_ImplSDLRenderer2_Init(w.renderer);
    file_browser = file_dialog::init();
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");

    w.splash = load_splash(w.renderer, env_.executable_folder);
    if (std::getenv("DZL_SETTINGS_SNAPSHOT") != nullptr) settings_open_ = true;

    const std::string version = version_text();
    w.subtitle = "RECOMPILED  /  " + version;
    w.version_line = "Version " + version;
}

// Waits for events while nothing is due, then hands over those that came;
// false when there is no frame to draw.
bool Launcher::take_events(Window& w) {
    SDL_Event event;
    const bool drawing = w.frames_due > 0 || SDL_GetTicks64() < w.due_until || w.held_press.has_value();
    const bool took_held = w.held_press.has_value();
    bool got = took_held;
    if (took_held) {
        event = *w.held_press;
        w.held_press.reset();
    } else {
        got = drawing ? SDL_PollEvent(&event) : SDL_WaitEventTimeout(&event, idle_wait_ms);
    }
    if (!drawing && !got) return false;
    for (bool first = true; got; got = SDL_PollEvent(&event), first = false) {
        w.wake();
        if (event.type == SDL_MOUSEBUTTONDOWN && !(first && took_held) &&
            (float(event.button.x) != w.last_pointer.x || float(event.button.y) != w.last_pointer.y)) {
            w.held_press = event;
            break;
        }
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_DROPFILE) {
            if (event.drop.file != nullptr) accept_rom(fs::path(event.drop.file));
            SDL_free(event.drop.file);
        } else if (event.type == SDL_QUIT ||
                   (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE && !settings_open_)) {
            w.leave = true;
        }
    }
    return true;
}

// A new ImGui frame with the launcher's one window filling the SDL window.
void Launcher::begin_frame(Window& w) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui_ImplSDLRenderer2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The pointer where the window's events left it. The back end reads
    // SDL's global pointer position, which SDL refreshes only on some kinds
    // of motion (a pointer warped away leaves it behind), so a hover could
    // outlast the pointer's leaving the window. While a button is held the
    // back end's position stands, for a drag that goes past the window's
    // edge.
    // It is queued after the back end's events, so the frame sees it.
    w.last_pointer = io.MousePos;
    if (!io.MouseDown[0] && !io.MouseDown[1] && !io.MouseDown[2]) {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        w.last_pointer = SDL_GetMouseFocus() == w.window ? ImVec2(float(x), float(y)) : ImVec2(-FLT_MAX, -FLT_MAX);
        io.AddMousePosEvent(w.last_pointer.x, w.last_pointer.y);
    }
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(launcher_width, launcher_height));
    ImGui::Begin("Drimzel Launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
}

// The sky, the slopes, the title and the splash picture, the panel below
// and its heading.
void Launcher::draw_backdrop(const Window& w) const {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(0, 0), ImVec2(launcher_width, launcher_height), rgb(240, 248, 251));
    draw->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(launcher_width, 550), rgb(16, 40, 70), rgb(32, 86, 115),
                                  rgb(94, 178, 187), rgb(30, 85, 111));
    draw->AddTriangleFilled(ImVec2(0, 550), ImVec2(330, 225), ImVec2(650, 550), rgb(223, 241, 243));
    draw->AddTriangleFilled(ImVec2(390, 550), ImVec2(735, 175), ImVec2(1100, 550), rgb(246, 250, 253));
    draw->AddText(w.bold, 38, ImVec2(50, 70), rgb(255, 255, 255), "DRIMZEL");
    draw->AddText(w.bold, 26, ImVec2(52, 122), rgb(157, 226, 235), w.subtitle.c_str());
    draw->AddText(w.small, 18, ImVec2(52, 177), rgb(224, 244, 249), "Your slopes. Your settings.");
    if (w.splash != nullptr) {
        draw->AddImage(reinterpret_cast<ImTextureID>(w.splash), ImVec2(0, 0), ImVec2(launcher_width, 565), ImVec2(0, 0),
                       ImVec2(1, 1));
    }
    draw->AddRectFilled(ImVec2(0, 550), ImVec2(launcher_width, launcher_height), rgb(245, 251, 253));
    draw->AddText(w.bold, 21, ImVec2(28, 565), rgb(20, 55, 77), launcher_heading(rom_ready_));
}

// The status line, the main button, the version and the row of buttons
// below it, and the settings screen over them when it is open. The file
// dialog is modal: its result is taken in the frame that asked for it, and
// the frames after show it.
void Launcher::lay_out_controls(Window& w) {
    const auto browse = [&] {
        browse_for_rom();
        w.wake();
    };
    ImGui::SetCursorPos(ImVec2(28, 601));
    ImGui::PushFont(w.small);
    ImGui::PushTextWrapPos(465);
    ImGui::Text("%s", launcher_status_line(status_text_, rom_ready_));
    ImGui::PopTextWrapPos();
    ImGui::PopFont();

    ImGui::SetCursorPos(ImVec2(510, 568));
    ImGui::PushFont(w.bold);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    // One ID whatever the label says: the keyboard's focus stays on the
    // button when a ROM chosen turns "Select ROM" into "Start game".
    const std::string main_label = std::string(launcher_main_button(rom_ready_)) + "###main";
    const bool main_pressed = ImGui::Button(main_label.c_str(), ImVec2(460, 50));
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (main_pressed) {
        if (rom_ready_) {
            w.start = true;
            w.leave = true;
        } else {
            browse();
        }
    }

    ImGui::GetWindowDrawList()->AddText(w.small, 14, ImVec2(28, 665), rgb(68, 96, 112), w.version_line.c_str());

    ImGui::SetCursorPos(ImVec2(510, 633));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.85f, 0.93f, 0.97f, 1));
    if (ImGui::Button("Settings", ImVec2(145, 40))) settings_open_ = true;
    ImGui::SameLine();
    if (ImGui::Button("Change ROM", ImVec2(145, 40))) browse();
    ImGui::SameLine();
    if (ImGui::Button("Exit", ImVec2(145, 40))) w.leave = true;
    ImGui::PopStyleColor();

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(26, 24));
    settings_ui(settings_open_);
    ImGui::PopStyleVar();
}

// Ends the window begin_frame began, draws the frame and shows it; the
// third frame is the snapshot, when one is asked for.
void Launcher::present_frame(Window& w) {
    ImGui::End();
    ImGui::Render();
    SDL_SetRenderDrawColor(w.renderer, 220, 240, 245, 255);
    SDL_RenderClear(w.renderer);
    ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData());

    w.frames++;
    if (w.frames_due > 0) w.frames_due--;
    if (w.frames == 3) {
        if (const char* snapshot = std::getenv("DZL_LAUNCHER_SNAPSHOT")) {
            write_snapshot(w.renderer, fs::path(snapshot));
            w.leave = true;
        }
    }
    SDL_RenderPresent(w.renderer);
    SDL_Delay(frame_pause_ms);
}

void Launcher::close_window(Window& w) {
    if (w.splash != nullptr) SDL_DestroyTexture(w.splash);
    if (file_browser) file_dialog::quit();
    ImGui_ImplSDLRenderer2_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_DestroyRenderer(w.renderer);
    SDL_DestroyWindow(w.window);
}

bool Launcher::run() {
    Window w;
    if (!open_window(w)) return false;
    start_interface(w);
    // The first frames are due at once.
    w.wake();
    while (!w.leave) {
        w.start = false;
        if (!take_events(w)) continue;
        begin_frame(w);
        draw_backdrop(w);
        lay_out_controls(w);
        present_frame(w);
    }
    close_window(w);
    return w.start;
}

bool show_launcher(LauncherSelection& selection, uint64_t expected_digest) {
    LauncherEnvironment env = LauncherEnvironment::current();
    env.expected_digest = expected_digest;
    Launcher launcher(selection, env);
    launcher.restore();
    return launcher.run();
}

} // namespace drimzel
