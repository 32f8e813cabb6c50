/*
 * Holds the renderer callbacks and one graphics configuration guarded by a mutex, and turns
 * graphics APIs and setup results into text for the user. Contexts come from the registered
 * callback, so set_callbacks must run before create_render_context. A new configuration is stored
 * under the mutex first and announced through trigger_config_action afterwards.
 */
#include "kelvarn/renderer_context.hpp"

#include <mutex>

#include "kelvarn/error_handling.hpp"
#include "kelvarn/events.hpp"
#include "renderer_internal.hpp"

namespace kelvarn::renderer {
namespace {
callbacks_t g_callbacks{};
std::mutex g_graphic_config_mutex;
GraphicsConfig g_graphic_config{};

const char* const advice = "\nPlease make sure your GPU drivers and your OS are up to date.";
} // namespace

void set_callbacks(const callbacks_t& callbacks) { g_callbacks = callbacks; }

std::unique_ptr<RendererContext> create_null_render_context(uint8_t*, SDL_Window*, bool) {
    return std::make_unique<NullRendererContext>();
}

std::unique_ptr<RendererContext> create_render_context(uint8_t* rdram, SDL_Window* window, bool developer_mode) {
    // The null context is not used as a fallback here: a missing callback is reported as a fatal
    // error.
    if (!g_callbacks.create_render_context) {
        error_handling::message_box("[Error] The mandatory render callback `create_render_context` was not registered");
        error_handling::quick_exit(__FILE__, __LINE__, "create_render_context", 1);
    }
    return g_callbacks.create_render_context(rdram, window, developer_mode);
}

std::string get_graphics_api_name(GraphicsApi api) {
    // A registered callback overrides the built-in names for every API, and so also changes the
    // setup messages below.
    if (g_callbacks.name_graphics_api) return g_callbacks.name_graphics_api(api);
    switch (api) {
    case GraphicsApi::Auto:
        return "Auto";
    case GraphicsApi::D3D12:
        return "D3D12";
    case GraphicsApi::Vulkan:
        return "Vulkan";
    case GraphicsApi::Metal:
        return "Metal";
    }
    // Reached only by a value outside the cases above, such as a bad cast from an integer.
    return "[Unknown graphics API]";
}

std::string get_setup_result_message(SetupResult result, GraphicsApi api) {
    switch (result) {
    case SetupResult::Success:
        return "";
    case SetupResult::DynamicLibrariesNotFound:
        return "Failed to load dynamic libraries. Make sure the DLLs are next to the recomp executable.";
    case SetupResult::InvalidGraphicsAPI:
        return get_graphics_api_name(api) +
               " is not supported on this platform. Please select a different graphics API.";
    case SetupResult::GraphicsAPINotFound:
        return "Unable to initialize " + get_graphics_api_name(api) + "." + advice;
    case SetupResult::GraphicsDeviceNotFound:
        // The std::string is needed because two C strings cannot be joined with +.
        return std::string("Unable to find compatible graphics device.") + advice;
    }
    return "";
}

GraphicsConfig copy_graphics_config() {
    std::lock_guard lock(g_graphic_config_mutex);
    return g_graphic_config;
}

const GraphicsConfig& get_graphics_config() {
    std::lock_guard lock(g_graphic_config_mutex);
    return g_graphic_config;
}

void set_graphics_config(const GraphicsConfig& config) {
    {
        std::lock_guard lock(g_graphic_config_mutex);
        // Copied field by field: a field added to GraphicsConfig does not reach the stored
        // configuration until it is also assigned here.
        g_graphic_config.developer_mode = config.developer_mode;
        g_graphic_config.refresh_rate_option = config.refresh_rate_option;
        g_graphic_config.manual_refresh_rate = config.manual_refresh_rate;
    }
    // Called after the inner block has released the mutex, which is not recursive; a handler
    // reading the configuration on this thread would otherwise deadlock.
    trigger_config_action();
}

} // namespace kelvarn::renderer
