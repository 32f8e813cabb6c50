// The graphics thread's render context: a Veltra application over the game's
// memory and the OS layer's VI registers, configured from the player's
// settings, with the game's two framebuffer-clear lists merged into the task
// that follows them.
#include "renderer_glue.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "drimzel/fatal_line.hpp"
#include "drimzel/log.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "host_callbacks.hpp"
#include "kelvarn/events.hpp"
#include "pelvrin/vulkan/vulkan_commands.h"
#include "veltra/application.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/rdp.hpp"
#include "veltra/rsp.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload_queue.hpp"

namespace drimzel {
namespace fs = std::filesystem;

namespace {

// The console's memory and registers the renderer is handed besides rdram
// and the VI registers. Nothing but the renderer touches them.
uint8_t header[64];
uint8_t dmem_storage[4096];
uint8_t imem_storage[4096];
uint32_t mi;
// start, end, current, status, clock, buffer busy, pipe busy, TMEM.
uint32_t dpc[8];

// The renderer raises MI interrupt bits; nothing here waits for them.
void interrupts() {}

// Turns a KSEG0 address into an offset into rdram: 0x80123450 becomes 0x00123450.
constexpr uint32_t physical_mask = 0x3FFFFFF;
constexpr uint32_t end_list = 0xB8000000;  // end of display list (F3D)
constexpr uint32_t full_sync = 0xE9000000; // completes a workload
constexpr uint32_t pipe_sync = 0xE7000000;
// End-of-list commands after each held-back copy: a handler that reads the
// commands after its own never reads past the copy.
constexpr std::size_t padding_commands = 3;
// Two 8-byte commands, the least that can hold a full sync and the end of the list.
constexpr uint32_t min_deferred_bytes = 16;
constexpr uint32_t max_deferred_bytes = 2048;
// Tasks between two diagnostic samples.
constexpr uint32_t sample_period = 120;

// The copy of a held-back list, its full sync made a pipe sync and padding
// after it; empty when the list is drawn as an ordinary task.
std::vector<uint32_t> deferred_copy(const uint8_t* rdram, uint32_t physical, uint32_t size) {
    // A command is two 32-bit words, hence the multiple of 8. Size and address are tested before
    // any byte of the list is read, so a list that fails them costs no copy.
    if (size % 8 != 0 || size < min_deferred_bytes || size > max_deferred_bytes) return {};
    if (physical != clear_list_addresses[0] && physical != clear_list_addresses[1]) return {};
    const std::size_t words = size / 4;
    // Zeroed room for the padding: a 32-byte list has 8 words and gets 14, with end commands
    // written at 8, 10 and 12 and their second words left 0.
    std::vector<uint32_t> copy(words + 2 * padding_commands, 0);
    std::memcpy(copy.data(), rdram + physical, size);
    if (copy[words - 2] != end_list) return {};
    std::size_t syncs = 0;
    // Steps over whole commands, since an operand word could happen to equal full_sync.
    for (std::size_t i = 0; i < words; i += 2) {
        if (copy[i] == full_sync) {
            syncs++;
            copy[i] = pipe_sync;
        }
    }
    // A list with no full sync, or with several, is left to be drawn as an ordinary task. Only the
    // copy was changed, so the caller can still draw the original from rdram.
    if (syncs != 1) return {};
    for (std::size_t k = 0; k < padding_commands; k++) copy[words + 2 * k] = end_list;
    return copy;
}

// Passes the renderer's calls on to the Veltra application it owns. The methods use app_ without a
// test, so it must be built with an application; a failed setup is shown by a Renderer without a
// port instead.
class VeltraPort final : public RendererPort {
public:
    explicit VeltraPort(std::unique_ptr<Veltra::Application> app) : app_(std::move(app)) {}

    void reset_rsp() override { app_->state->rsp->reset(); }
    void load_microcode(uint32_t text, uint32_t data) override { app_->interpreter->loadUCodeGBI(text, data, true); }
    // start is an offset into memory: a physical address when memory is rdram, 0 when memory is a
    // held-back copy.
    void process_display_list(uint8_t* memory, uint32_t start) override {
        app_->processDisplayLists(memory, start, 0, true);
    }
    // The graphics thread is the queue's only producer, so the cursor is
    // read without the queue's lock.
    uint32_t workload_index() const override { return app_->workloadQueue->writeCursor; }
    void update_screen() override { app_->updateScreen(); }
    void end() override { app_->end(); }
    uint32_t display_refresh_rate() const override {
        Veltra::SharedQueueResources& shared = *app_->sharedQueueResources;
        std::lock_guard lock(shared.configurationMutex);
        return shared.displayRefreshRate;
    }
    bool load_texture_packs(const std::vector<Veltra::ReplacementDirectory>& packs) override {
        return app_->textureCache->loadReplacementDirectories(packs);
    }
    void set_texture_dump_folder(const fs::path& folder) override { app_->state->textureDumpPath = folder; }
    std::size_t cached_textures() override { return app_->textureCache->getUsedSlotCount(); }
    // Takes the three locks one after the other, never two at once, so no lock order has to be
    // kept. The values can therefore stem from slightly different moments.
    Sample sample() override {
        Veltra::SharedQueueResources& shared = *app_->sharedQueueResources;
        Sample s;
        {
            std::lock_guard lock(shared.framebufferMutex);
            s.game_rate = shared.gameRate;
        }
        {
            std::lock_guard lock(shared.configurationMutex);
            s.target_rate = shared.targetRate;
            s.display_rate = shared.displayRefreshRate;
        }
        {
            std::lock_guard lock(shared.interpolationMutex);
            const Veltra::InterpolationEntry& entry = shared.interpolationEntries[shared.interpolationIndex];
            s.interpolated = entry.rendered;
            s.presented = entry.shown;
        }
        return s;
    }
    uint64_t presents() const override { return app_->presentQueue->framesPresented.load(); }
    uint64_t presents_passed_over() const override { return app_->presentQueue->presentsPassedOver.load(); }
    uint64_t presents_not_shown() const override { return app_->presentQueue->presentsNotShown.load(); }
    uint64_t frames_without_present() const override { return app_->state->framesWithoutPresent; }
    // The game draws whole screens only.
    ColorImage color_image() const override {
        const Veltra::LoadTexture& image = app_->state->rdp->colorImage;
        return {image.address, image.width, frame::screen_height, image.siz};
    }

private:
    std::unique_ptr<Veltra::Application> app_;
};

// Collects the packs that are both wanted and present, then loads them in one call, course pack
// before character pack. A missing file is skipped without a message, and a failed load is logged
// while setup goes on.
void select_texture_packs(RendererPort& port, const GameSettings& settings, const fs::path& mods_folder) {
    const std::pair<bool, const char*> packs[] = {
        {settings.course_texture_pack, course_pack_file},
        {settings.character_texture_pack, character_pack_file},
    };
    std::vector<Veltra::ReplacementDirectory> selected;
    for (const auto& [wanted, file] : packs) {
        if (!wanted) continue;
        const fs::path path = mods_folder / file;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        selected.emplace_back(path);
        log::info(log::render, "HD texture pack selected: %s", file);
    }
    if (selected.empty()) return;
    const bool loaded = port.load_texture_packs(selected);
    log::info(log::render, "HD texture packs: %s (%zu packs)", loaded ? "loaded" : "FAILED", selected.size());
}

// Dumping stays off when the folder cannot be made.
void set_up_texture_dump(RendererPort& port) {
    const char* value = std::getenv("DZL_TEXTURE_DUMP");
    if (value == nullptr) return;
    const fs::path folder = value;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        log::error(log::render, "Texture dump folder can't be created, textures are not dumped: %s (%s)",
                   folder.c_str(), ec.message().c_str());
        return;
    }
    port.set_texture_dump_folder(folder);
}

// Under WSL the D3D12 core library must outlive the Vulkan driver that
// loaded it; it is kept only if it is already loaded.
void retain_wsl_graphics_library() {
    // RTLD_NOLOAD gives a handle only for a library already in the process, and RTLD_NODELETE
    // keeps that library mapped even after its last dlclose.
    void* handle = dlopen("/usr/lib/wsl/lib/libd3d12core.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    // Read at once, before another dl call can replace the text; dlerror may still give null,
    // which the log line below covers.
    const char* error = handle == nullptr ? dlerror() : nullptr;
    // The variable governs the log line alone; the library is retained either way.
    if (std::getenv("DZL_RENDER_DIAGNOSTICS") == nullptr) return;
    log::info(log::render, "WSL D3D12 core retained: %s (%s)", handle != nullptr ? "yes" : "no",
              handle != nullptr ? "loaded" : (error != nullptr ? error : "not loaded"));
}

} // namespace

std::unique_ptr<RendererPort> veltra_port(std::unique_ptr<Veltra::Application> app) {
    return std::make_unique<VeltraPort>(std::move(app));
}

// A null port stands for a failed setup: valid() is then false, and the methods that use the port
// do nothing or return 0.
Renderer::Renderer(uint8_t* rdram, std::unique_ptr<RendererPort> port) : rdram_(rdram), port_(std::move(port)) {
    setup_result = port_ != nullptr ? kelvarn::renderer::SetupResult::Success
                                    : kelvarn::renderer::SetupResult::GraphicsDeviceNotFound;
    chosen_api = kelvarn::renderer::GraphicsApi::Auto;
}

bool Renderer::valid() { return port_ != nullptr; }

// Settings go in once, through configure_renderer() before setup; a change arriving here is not
// taken up.
bool Renderer::update_config(const kelvarn::renderer::GraphicsConfig&, const kelvarn::renderer::GraphicsConfig&) {
    return false;
}

void Renderer::enable_instant_present() {}

// Draws one task, or holds it back. A framebuffer-clear list is copied into deferred_ and the call
// returns, without counting a task or frame or advancing the input script. The next ordinary task
// runs the held copies first and then its own list, so clears and drawing end up in one workload.
void Renderer::send_dl(const kelvarn::OSTask* task) {
    if (port_ == nullptr) return;
    const uint32_t display_list = task->data_ptr();
    const uint32_t physical = display_list & physical_mask;
    std::vector<uint32_t> copy = deferred_copy(rdram_, physical, task->data_size());
    if (!copy.empty()) {
        deferred_.push_back(std::move(copy));
        return;
    }

    processed_tasks_++;
    // The number this frame will have. frames_drawn itself is stored after the list has been
    // processed, so a reader never sees a frame counted early.
    const uint32_t frame = frames_drawn.load() + 1;
    const uint32_t moment = advance_script(rdram_); // the input script's count of this frame
    const bool capture = capturing(moment);
    // Runs while deferred_ still holds the lists, before the port changes anything.
    if (capture) capture_before(moment, rdram_, physical, deferred_);
    const uint32_t ucode = task->ucode();
    const uint32_t ucode_data = task->ucode_data();
    if (processed_tasks_ <= 3)
        log::info(log::render, "Graphics task %u: ucode=%08x dl=%08x", processed_tasks_, ucode, display_list);

    // The held copies kept no microcode of their own: they run under the one of this task, so the
    // reset and load come before them.
    port_->reset_rsp();
    port_->load_microcode(ucode & physical_mask, ucode_data & physical_mask);

    // The merged lists end with pipe syncs: they must never complete a
    // workload of their own.
    const uint32_t workload = port_->workload_index();
    const std::size_t merged = deferred_.size();
    for (std::vector<uint32_t>& list : deferred_)
        port_->process_display_list(reinterpret_cast<uint8_t*>(list.data()), 0);
    deferred_.clear();
    // Checks that rule: a moved cursor means a held list closed a workload of its own, and the
    // process ends at once, without destructors or exit handlers.
    if (port_->workload_index() != workload) {
        drimzel::write_fatal_line(STDERR_FILENO, "Unexpected framebuffer-prepare workload boundary\n");
        std::_Exit(1);
    }

    port_->process_display_list(rdram_, physical);
    if (capture)
        capture_after(moment, rdram_, port_->color_image(),
                      {frame, port_->presents(), port_->presents_passed_over(), port_->presents_not_shown(),
                       port_->frames_without_present()});
    frames_drawn.store(frame);

    // Held-back lists do not count, so the samples fall on ordinary tasks 120, 240 and so on.
    if (processed_tasks_ % sample_period != 0) return;
    if (std::getenv("DZL_MOD_DIAGNOSTICS") != nullptr)
        log::info(log::mods, "HD textures active in cache: %zu", port_->cached_textures());
    if (std::getenv("DZL_RENDER_DIAGNOSTICS") != nullptr) {
        const RendererPort::Sample s = port_->sample();
        log::info(log::render,
                  "Veltra sample: game=%u target=%u display=%u interpolated=%u presented=%u merged-clears=%zu",
                  s.game_rate, s.target_rate, s.display_rate, s.interpolated, s.presented, merged);
    }
}

void Renderer::send_dummy_workload(uint32_t) {}

void Renderer::update_screen() {
    if (port_ != nullptr) port_->update_screen();
}

void Renderer::shutdown() {
    if (port_ != nullptr) port_->end();
}

uint32_t Renderer::get_display_framerate() const { return port_ != nullptr ? port_->display_refresh_rate() : 0; }

float Renderer::get_resolution_scale() const { return 1.0f; }

void configure_renderer(const GameSettings& settings, Veltra::UserConfiguration& user,
                        Veltra::EnhancementConfiguration& enhancement) {
    using Config = Veltra::UserConfiguration;
    switch (settings.aspect) {
    case 0:
        user.aspectRatio = Config::AspectRatio::Original;
        break;
    case 1:
        user.aspectRatio = Config::AspectRatio::Manual;
        break;
    default:
        user.aspectRatio = Config::AspectRatio::Expand;
        break;
    }
    user.aspectTarget = 16.0 / 9.0;

    // 0 and 3 select modes of their own; the rest use Manual with the target set below, so fps 1
    // gives 60, fps 2 gives 120 and an unknown number gives 60.
    switch (settings.fps) {
    case 0:
        user.refreshRate = Config::RefreshRate::Original;
        break;
    case 3:
        user.refreshRate = Config::RefreshRate::Display;
        break;
    default:
        user.refreshRate = Config::RefreshRate::Manual;
        break;
    }
    user.refreshRateTarget = settings.fps == 2 ? 120 : 60;

    // A plain cast without a range check: msaa must already hold the number of an enumerator.
    user.antialiasing = static_cast<Config::Antialiasing>(settings.msaa);

    // 0 scales with the window; another value is itself the multiplier, so 3 gives Manual at 3.
    if (settings.resolution == 0) {
        user.resolution = Config::Resolution::WindowIntegerScale;
        user.resolutionMultiplier = 2.0;
    } else {
        user.resolution = Config::Resolution::Manual;
        user.resolutionMultiplier = settings.resolution;
    }

    user.displayBuffering = 1;
    enhancement.presentationMode = Veltra::EnhancementConfiguration::PresentEarly;
}

// Applies what needs an application already set up, so make_renderer() calls it last. The library
// is retained at the end because the lookup finds it only once the driver has loaded it.
void finish_setup(RendererPort& port, const GameSettings& settings, const fs::path& mods_folder) {
    select_texture_packs(port, settings, mods_folder);
    set_up_texture_dump(port);
    retain_wsl_graphics_library();
}

// Builds the application, configures it, sets it up and wraps it, in that order. The result is
// never null: after a failed setup it is a Renderer without a port, for which valid() is false.
std::unique_ptr<Renderer> make_renderer(uint8_t* rdram, SDL_Window* game_window, const GameSettings& settings,
                                        const fs::path& mods_folder) {
    Veltra::Application::Core core;
    core.window = game_window;
    core.romHeader = header;
    core.rdram = rdram;
    core.dmem = dmem_storage;
    core.imem = imem_storage;
    core.miIntrReg = &mi;
    for (std::size_t i = 0; i < core.dpcRegs.size(); i++) core.dpcRegs[i] = &dpc[i];
    uint32_t* vi = kelvarn::renderer::get_vi_regs();
    // Points at the OS layer's own registers, not at copies, so values written there later are
    // seen by the renderer.
    for (std::size_t i = 0; i < core.viRegs.size(); i++) core.viRegs[i] = &vi[i];
    core.checkInterrupts = interrupts;

    Veltra::ApplicationConfiguration config;
    config.appId = "drimzel-recomp";
    config.dataPath.clear();
    config.detectDataPath = true;
    config.useConfigurationFile = false;

    // A lost device is shown to the player before the program ends.
    pelvrin::setVulkanDeviceLostHandler(end_after_device_loss);
    auto app = std::make_unique<Veltra::Application>(core, config);
    // Comes before setup(), so that setup runs with the player's choices.
    configure_renderer(settings, app->userConfig, app->enhancementConfig);
    const uint32_t result = app->setup(0);
    if (result != Veltra::Application::SetupSuccess) {
        log::error(log::render, "Veltra setup failed: %d", static_cast<int>(result));
        return std::make_unique<Renderer>(rdram, nullptr);
    }
    // The application passes to the port and the port to the renderer; app is empty from here on,
    // so finish_setup() goes through port().
    auto renderer = std::make_unique<Renderer>(rdram, veltra_port(std::move(app)));
    finish_setup(*renderer->port(), settings, mods_folder);
    return renderer;
}

std::unique_ptr<kelvarn::renderer::RendererContext> create_renderer(uint8_t* rdram, SDL_Window* game_window,
                                                                    bool developer_mode) {
    (void)developer_mode;
    return make_renderer(rdram, game_window, game_settings, mods_directory());
}

} // namespace drimzel
