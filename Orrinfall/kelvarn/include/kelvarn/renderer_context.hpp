// The renderer as the OS layer's graphics thread sees it. The OS layer does
// not draw: the host creates a RendererContext through its callback when the
// graphics thread starts, and the graphics thread drives it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct SDL_Window;

namespace kelvarn {
struct OSTask;
}

namespace kelvarn::renderer {

enum class SetupResult : uint32_t {
    Success = 0,
    DynamicLibrariesNotFound = 1,
    InvalidGraphicsAPI = 2,
    GraphicsAPINotFound = 3,
    GraphicsDeviceNotFound = 4,
};

enum class GraphicsApi : uint32_t { Auto = 0, D3D12 = 1, Vulkan = 2, Metal = 3 };

enum class RefreshRate : uint32_t { Original = 0, Display = 1, Manual = 2 };

// The graphics options handed to the renderer.
struct GraphicsConfig {
    bool developer_mode = false;
    RefreshRate refresh_rate_option = RefreshRate::Original;
    int32_t manual_refresh_rate = 0;

    virtual ~GraphicsConfig() = default;
};

class RendererContext {
public:
    virtual ~RendererContext() = default;

    // The renderer was set up and can be used.
    virtual bool valid() = 0;
    virtual SetupResult get_setup_result() const { return setup_result; }
    virtual GraphicsApi get_chosen_api() const { return chosen_api; }
    // Applies a changed configuration; true when the new options were taken over.
    virtual bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    virtual void enable_instant_present() = 0;
    // Runs one graphics task (a copy of the game's task record).
    virtual void send_dl(const OSTask* task) = 0;
    // Produces a frame while no game runs.
    virtual void send_dummy_workload(uint32_t framebuffer) = 0;
    // Presents according to the current VI registers (get_vi_regs).
    virtual void update_screen() = 0;
    virtual void shutdown() = 0;
    virtual uint32_t get_display_framerate() const = 0;
    virtual float get_resolution_scale() const = 0;

protected:
    // Set by the implementation during construction.
    SetupResult setup_result = SetupResult::Success;
    GraphicsApi chosen_api = GraphicsApi::Auto;
};

// Accepts every call and reports success: the OS layer and the game run
// headless on it.
class NullRendererContext final : public RendererContext {
public:
    bool valid() override { return true; }
    bool update_config(const GraphicsConfig&, const GraphicsConfig&) override { return true; }
    void enable_instant_present() override {}
    void send_dl(const OSTask*) override {}
    void send_dummy_workload(uint32_t) override {}
    void update_screen() override {}
    void shutdown() override {}
    uint32_t get_display_framerate() const override { return 60; }
    float get_resolution_scale() const override { return 1.0f; }
};

using create_render_context_t = std::unique_ptr<RendererContext> (*)(uint8_t* rdram, SDL_Window* window,
                                                                     bool developer_mode);
using name_graphics_api_t = std::string (*)(GraphicsApi api);

// Fits create_render_context: a NullRendererContext.
std::unique_ptr<RendererContext> create_null_render_context(uint8_t* rdram, SDL_Window* window, bool developer_mode);

struct callbacks_t {
    create_render_context_t create_render_context = nullptr; // mandatory
    name_graphics_api_t name_graphics_api = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);

// The callback's renderer; without the callback the process ends (status 1)
// after an error box.
std::unique_ptr<RendererContext> create_render_context(uint8_t* rdram, SDL_Window* window, bool developer_mode);

// The registered name, else "Auto", "D3D12", "Vulkan", "Metal" or
// "[Unknown graphics API]".
std::string get_graphics_api_name(GraphicsApi api);

// The start-up message for a set-up result; empty for success and for
// values above 4.
std::string get_setup_result_message(SetupResult result, GraphicsApi api);

// The process-wide configuration. Readers copy the fields at once.
const GraphicsConfig& get_graphics_config();
// Copies the option fields and asks the graphics thread to apply them.
void set_graphics_config(const GraphicsConfig& config);

// The 14 VI registers the renderer presents from, in the standard VI
// register order (status, origin, width, interrupt line, current line,
// burst, vertical sync, horizontal sync, leap, horizontal start, vertical
// start, vertical burst, x scale, y scale). Written by the graphics thread
// before each update_screen.
uint32_t* get_vi_regs();

} // namespace kelvarn::renderer
