// The graphics thread's render context over the Veltra renderer: the
// creation callback, the Renderer it returns and the few calls it makes into
// the renderer. Those calls go through RendererPort, so that the task
// handling can be exercised without a GPU.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "frame_capture.hpp"
#include "kelvarn/renderer_context.hpp"
#include "settings.hpp"
#include "veltra/options.hpp"
#include "veltra/replacement_map.hpp"
#include "veltra/user_configuration.hpp"

namespace Veltra {
class Application;
}

namespace drimzel {

// What the glue asks of the renderer.
class RendererPort {
public:
    // The renderer's frame rates and its latest interpolated frames.
    struct Sample {
        uint32_t game_rate = 0;
        uint32_t target_rate = 0;
        uint32_t display_rate = 0;
        uint32_t interpolated = 0;
        uint32_t presented = 0;
    };

    virtual ~RendererPort() = default;

    virtual void reset_rsp() = 0;
    // Identifies the microcode at the two (26-bit) addresses.
    virtual void load_microcode(uint32_t text, uint32_t data) = 0;
    // Walks the display list at memory + start (memory is the game's rdram
    // or a host buffer of its own, start 0).
    virtual void process_display_list(uint8_t* memory, uint32_t start) = 0;
    // The index of the workload being filled.
    virtual uint32_t workload_index() const = 0;
    virtual void update_screen() = 0;
    virtual void end() = 0;
    virtual uint32_t display_refresh_rate() const = 0;
    virtual bool load_texture_packs(const std::vector<Veltra::ReplacementDirectory>& packs) = 0;
    virtual void set_texture_dump_folder(const std::filesystem::path& folder) = 0;
    // Occupied entries of the texture cache's table.
    virtual std::size_t cached_textures() = 0;
    virtual Sample sample() = 0;
    // The colour image the last walk left set (all zero when unknown).
    virtual ColorImage color_image() const { return {}; }
    // Pictures handed to the swap chain so far.
    virtual uint64_t presents() const { return 0; }
    // Presents the renderer passed over for a newer one.
    virtual uint64_t presents_passed_over() const { return 0; }
    // Presents that reached no window (the swap chain had no image for
    // them), and frames that needed none (their picture is in a framebuffer
    // no VI showed when it was drawn).
    virtual uint64_t presents_not_shown() const { return 0; }
    virtual uint64_t frames_without_present() const { return 0; }
};

// The port over a set-up application, which it owns.
std::unique_ptr<RendererPort> veltra_port(std::unique_ptr<Veltra::Application> app);

// The framebuffer-clear lists the game submits as tasks of their own
// (physical addresses).
inline constexpr uint32_t clear_list_addresses[2] = {0x1555A8, 0x155E08};

// The texture pack files in the mods folder, in load order.
inline constexpr const char* course_pack_file = "dzl_courses_hd.vxp";
inline constexpr const char* character_pack_file = "dzl_characters_hd.vxp";

class Renderer final : public kelvarn::renderer::RendererContext {
public:
    // Without a port the renderer is not valid and reports set-up result 4.
    Renderer(uint8_t* rdram, std::unique_ptr<RendererPort> port);

    bool valid() override;
    bool update_config(const kelvarn::renderer::GraphicsConfig& old_config,
                       const kelvarn::renderer::GraphicsConfig& new_config) override;
    void enable_instant_present() override;
    // Holds back a framebuffer-clear list (a copy of it) and draws it at the
    // start of the next task that is drawn, which counts in frames_drawn and
    // is saved when the frame capture names it.
    void send_dl(const kelvarn::OSTask* task) override;
    void send_dummy_workload(uint32_t framebuffer) override;
    void update_screen() override;
    void shutdown() override;
    uint32_t get_display_framerate() const override;
    float get_resolution_scale() const override;

    RendererPort* port() { return port_.get(); }

private:
    uint8_t* rdram_;
    std::unique_ptr<RendererPort> port_;
    // Copies of the held-back lists, oldest first.
    std::vector<std::vector<uint32_t>> deferred_;
    uint32_t processed_tasks_ = 0;
};

// The player's display settings as the renderer's configuration.
void configure_renderer(const GameSettings& settings, Veltra::UserConfiguration& user,
                        Veltra::EnhancementConfiguration& enhancement);

// After a successful set-up: the texture packs the settings select from
// `mods_folder`, the texture dump folder (DZL_TEXTURE_DUMP) and the probe of
// the WSL graphics library.
void finish_setup(RendererPort& port, const GameSettings& settings, const std::filesystem::path& mods_folder);

// create_renderer with the settings and the mods folder given.
std::unique_ptr<Renderer> make_renderer(uint8_t* rdram, SDL_Window* game_window, const GameSettings& settings,
                                        const std::filesystem::path& mods_folder);

} // namespace drimzel
