#pragma once

// The developer overlay drawn over the game picture: it owns the Dear ImGui
// context, drives the Im3d frame and runs ImGui's SDL2 input back end and
// its Vulkan drawing back end. What it shows comes from the callers' ImGui
// calls between newFrame and endFrame.
//
// Three threads use it, always under the present queue's inspector mutex:
// the event thread makes and destroys it and hands it SDL events; the
// graphics thread builds UI frames (newFrame ... endFrame); the present
// thread records the last finished frame into each swap-chain image (draw).
// `frameMutex` is taken inside that outer mutex.

#include <volk.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "veltra/user_configuration.hpp"

struct SDL_Window;
union SDL_Event;

namespace pelvrin {
class RenderCommandList;
class RenderDevice;
class RenderSwapChain;
struct VulkanQueue;
} // namespace pelvrin

namespace Veltra {

// The Vulkan objects the ImGui back end draws with.
struct VulkanContext {
    VkDevice device = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;         // null if its creation failed
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE; // null if its creation failed

    VulkanContext() = default;
    VulkanContext(const VulkanContext&) = delete;
    VulkanContext& operator=(const VulkanContext&) = delete;
    ~VulkanContext();
};

// The result callback of the ImGui Vulkan back end: a failure is printed
// ("ImGui Vulkan Backend failed with error code 0x%X.") and nothing stops.
void checkVulkanResult(VkResult result);

class Inspector {
public:
    // Made on the event thread. Only the Vulkan API gets a drawing back
    // end; any other builds frames and draws nothing. Without a window no
    // input reaches the overlay.
    Inspector(pelvrin::RenderDevice* device, const pelvrin::RenderSwapChain* swapChain,
              UserConfiguration::GraphicsAPI graphicsAPI, SDL_Window* window);
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // ImGui loads and saves its window layout at this path. Until it is
    // given none is loaded or saved.
    void setIniPath(const std::filesystem::path& path);

    // Starts a UI frame and returns with frameMutex held.
    void newFrame();
    // Finishes the UI frame and releases frameMutex.
    void endFrame();
    // Records the last finished UI frame into the command list, inside the
    // render pass of the framebuffer the list has bound.
    void draw(pelvrin::RenderCommandList* commandList);
    // Hands one event to ImGui; true when the overlay consumes it.
    bool handleSdlEvent(SDL_Event* event);

    pelvrin::RenderDevice* device = nullptr;
    const pelvrin::RenderSwapChain* swapChain = nullptr;
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    SDL_Window* window = nullptr;
    std::unique_ptr<VulkanContext> vulkanContext;
    std::mutex frameMutex;

private:
    // The window and mouse as the event thread last saw them. ImGui's SDL
    // back end would ask SDL for these on the graphics thread; the overlay
    // keeps them from the events instead, so no SDL window call leaves the
    // event thread.
    struct SeenInput {
        float displayWidth = 0.0f;
        float displayHeight = 0.0f;
        bool mouseInside = false;
        float mouseX = 0.0f;
        float mouseY = 0.0f;
        bool held[3] = {};    // left, right, middle
        bool pressed[3] = {}; // pressed since the last frame, however briefly
    };

    void noteInput(const SDL_Event& event);
    void feedInput();
    // The hardware queue of the swap chain (Vulkan only).
    pelvrin::VulkanQueue& hardwareQueue() const;

    std::mutex inputMutex;
    SeenInput seen;
    // The ImGui back ends are up (the Vulkan one only with its render pass
    // and descriptor pool).
    bool sdlBackend = false;
    bool vulkanBackend = false;
    // The Vulkan back end has built its font texture (at its first frame).
    bool fontsBuilt = false;
    std::chrono::steady_clock::time_point lastFrame{};
};

} // namespace Veltra
