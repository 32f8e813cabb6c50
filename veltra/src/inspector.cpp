#include "veltra/inspector.hpp"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl2.h>
#include <imgui_impl_vulkan.h>

#include <cfloat>
#include <string>
#include <unordered_map>

#include "drimzel/log.hpp"
#include "pelvrin/vulkan/vulkan_commands.h"
#include "pelvrin/vulkan/vulkan_interface.h"
#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "veltra/im3d.hpp"

namespace Veltra {

namespace {

// ImGui keeps a pointer to the ini path's characters, not a copy: the
// string lives as long as the process, past every ImGui context.
std::string IniFilenameUTF8;

constexpr uint8_t mouseButtons[3] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE};

int buttonSlot(uint8_t button) {
    for (int i = 0; i < 3; i++) {
        if (mouseButtons[i] == button) return i;
    }
    return -1;
}

PFN_vkVoidFunction loadInstanceFunction(const char* name, void* instance) {
    return vkGetInstanceProcAddr(static_cast<VkInstance>(instance), name);
}

} // namespace

VulkanContext::~VulkanContext() {
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device, renderPass, nullptr);
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, nullptr);
}

void checkVulkanResult(VkResult result) {
    if (result == VK_SUCCESS) return;
    drimzel::log::error(drimzel::log::render, "ImGui Vulkan Backend failed with error code 0x%X.",
                        static_cast<unsigned>(result));
}

Inspector::Inspector(pelvrin::RenderDevice* device, const pelvrin::RenderSwapChain* swapChain,
                     UserConfiguration::GraphicsAPI graphicsAPI, SDL_Window* window)
    : device(device), swapChain(swapChain), graphicsAPI(graphicsAPI), window(window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    try {
        ImGuiIO& io = ImGui::GetIO();
        // No layout is read or written until the application names its file
        // (ImGui's own default is a file in the working folder).
        io.IniFilename = nullptr;
        // The cursor is the host's: ImGui never sets it.
        io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
        ImGui::StyleColorsDark();
        // The default font's atlas is built now, so that frames can be built
        // without a drawing back end too; the Vulkan one uploads it at its
        // first frame.
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        if (window != nullptr) {
            sdlBackend = ImGui_ImplSDL2_InitForOther(window);
            int windowWidth = 0;
            int windowHeight = 0;
            SDL_GetWindowSize(window, &windowWidth, &windowHeight);
            if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) == 0) {
                seen.displayWidth = float(windowWidth);
                seen.displayHeight = float(windowHeight);
            }
        }

        if (graphicsAPI == UserConfiguration::GraphicsAPI::Vulkan) {
            auto* vulkanDevice = static_cast<pelvrin::VulkanDevice*>(device);
            const auto* vulkanSwapChain = static_cast<const pelvrin::VulkanSwapChain*>(swapChain);
            ImGui_ImplVulkan_LoadFunctions(loadInstanceFunction, vulkanDevice->renderInterface->instance);
            vulkanContext = std::make_unique<VulkanContext>();
            vulkanContext->device = vulkanDevice->vk;
            const VkFormat format = vulkanSwapChain->surfaceFormat.format;
            vulkanContext->renderPass = pelvrin::VulkanGraphicsPipeline::createRenderPass(
                vulkanDevice, &format, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
            // The back end frees its font's set from the pool when it shuts
            // down.
            vulkanContext->descriptorPool = pelvrin::VulkanDescriptorSet::createDescriptorPool(
                vulkanDevice, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}, false,
                VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
            if (vulkanContext->renderPass == VK_NULL_HANDLE || vulkanContext->descriptorPool == VK_NULL_HANDLE) {
                // The back end builds its pipeline for the render pass and its
                // font set from the pool: without them it cannot start.
                drimzel::log::error(drimzel::log::render,
                                    "The inspector overlay draws nothing: its render pass or descriptor pool "
                                    "could not be made.");
            } else {
                const pelvrin::VulkanCommandQueue* queue = vulkanSwapChain->commandQueue;
                ImGui_ImplVulkan_InitInfo info{};
                info.Instance = vulkanDevice->renderInterface->instance;
                info.PhysicalDevice = vulkanDevice->physicalDevice;
                info.Device = vulkanDevice->vk;
                info.QueueFamily = queue->familyIndex;
                info.Queue = queue->queue->queue;
                info.PipelineCache = VK_NULL_HANDLE;
                info.DescriptorPool = vulkanContext->descriptorPool;
                info.Subpass = 0;
                info.MinImageCount = 2;
                info.ImageCount = 2;
                info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
                info.Allocator = nullptr;
                info.CheckVkResultFn = checkVulkanResult;
                vulkanBackend = ImGui_ImplVulkan_Init(&info, vulkanContext->renderPass);
            }
        }
    } catch (...) {
        if (sdlBackend) ImGui_ImplSDL2_Shutdown();
        vulkanContext.reset();
        ImGui::DestroyContext();
        throw;
    }
}

Inspector::~Inspector() {
    if (vulkanBackend) {
        // The last presents may still read the back end's buffers and font:
        // let the queue they went to finish before they go.
        std::lock_guard<std::mutex> lock(*hardwareQueue().mutex);
        checkVulkanResult(vkQueueWaitIdle(hardwareQueue().queue));
        ImGui_ImplVulkan_Shutdown();
    }
    vulkanContext.reset();
    if (sdlBackend) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

pelvrin::VulkanQueue& Inspector::hardwareQueue() const {
    return *static_cast<const pelvrin::VulkanSwapChain*>(swapChain)->commandQueue->queue;
}

void Inspector::setIniPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    IniFilenameUTF8.assign(text.begin(), text.end());
    ImGui::GetIO().IniFilename = IniFilenameUTF8.c_str();
}

void Inspector::newFrame() {
    frameMutex.lock();
    feedInput();
    if (vulkanBackend) {
        if (fontsBuilt) {
            ImGui_ImplVulkan_NewFrame();
        } else {
            // The first frame builds the font texture, submitting its upload
            // to the swap chain's queue, which the present thread also
            // submits to.
            std::lock_guard<std::mutex> lock(*hardwareQueue().mutex);
            ImGui_ImplVulkan_NewFrame();
            fontsBuilt = true;
        }
    }
    ImGui::NewFrame();
    Im3d::GetContext().reset();
}

void Inspector::endFrame() {
    ImGui::Render();
    Im3d::GetContext().endFrame();
    frameMutex.unlock();
}

void Inspector::draw(pelvrin::RenderCommandList* commandList) {
    std::lock_guard<std::mutex> lock(frameMutex);
    ImDrawData* drawData = ImGui::GetDrawData();
    if (drawData == nullptr || !vulkanBackend) return;
    auto* vulkanList = static_cast<pelvrin::VulkanCommandList*>(commandList);
    // The list begins the render pass of its framebuffer at its first draw;
    // the overlay may be that first draw. Without a framebuffer there is no
    // render pass to draw in.
    vulkanList->checkActiveRenderPass();
    if (vulkanList->openRenderPass == VK_NULL_HANDLE) return;
    ImGui_ImplVulkan_RenderDrawData(drawData, vulkanList->commandBuffer, VK_NULL_HANDLE);
}

bool Inspector::handleSdlEvent(SDL_Event* event) {
    if (!sdlBackend) return false;
    noteInput(*event);
    if (!ImGui_ImplSDL2_ProcessEvent(event)) return false;
    const ImGuiIO& io = ImGui::GetIO();
    switch (event->type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return io.WantCaptureKeyboard;
    default:
        return false;
    }
}

// On the event thread: what the next UI frame is to see.
void Inspector::noteInput(const SDL_Event& event) {
    std::lock_guard<std::mutex> lock(inputMutex);
    switch (event.type) {
    case SDL_MOUSEMOTION:
        seen.mouseInside = true;
        seen.mouseX = float(event.motion.x);
        seen.mouseY = float(event.motion.y);
        for (int i = 0; i < 3; i++) seen.held[i] = (event.motion.state & SDL_BUTTON(mouseButtons[i])) != 0;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        seen.mouseInside = true;
        seen.mouseX = float(event.button.x);
        seen.mouseY = float(event.button.y);
        const int slot = buttonSlot(event.button.button);
        if (slot < 0) break;
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        seen.held[slot] = down;
        if (down) seen.pressed[slot] = true;
        break;
    }
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            seen.displayWidth = float(event.window.data1);
            seen.displayHeight = float(event.window.data2);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            seen.displayWidth = 0.0f;
            seen.displayHeight = 0.0f;
            break;
        case SDL_WINDOWEVENT_RESTORED: {
            int width = 0;
            int height = 0;
            SDL_GetWindowSize(window, &width, &height);
            seen.displayWidth = float(width);
            seen.displayHeight = float(height);
            break;
        }
        case SDL_WINDOWEVENT_LEAVE:
            seen.mouseInside = false;
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

// On the graphics thread, in place of the SDL back end's frame start.
void Inspector::feedInput() {
    ImGuiIO& io = ImGui::GetIO();
    const auto now = std::chrono::steady_clock::now();
    const float elapsed = std::chrono::duration<float>(now - lastFrame).count();
    io.DeltaTime = (lastFrame.time_since_epoch().count() == 0 || !(elapsed > 0.0f)) ? 1.0f / 60.0f : elapsed;
    lastFrame = now;
    if (!sdlBackend) {
        // No window: no display to lay windows out on (ImGui starts with
        // an invalid size that it refuses).
        io.DisplaySize = ImVec2(0.0f, 0.0f);
        return;
    }
    std::lock_guard<std::mutex> lock(inputMutex);
    io.DisplaySize = ImVec2(seen.displayWidth, seen.displayHeight);
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    // Queued after what the SDL back end queued from the same events, and
    // applied all at once at the frame's start, so these are what the frame
    // sees.
    io.ConfigInputTrickleEventQueue = false;
    if (seen.mouseInside) {
        io.AddMousePosEvent(seen.mouseX, seen.mouseY);
    } else {
        io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    }
    for (int i = 0; i < 3; i++) {
        // A press shorter than a frame still counts as held for one frame.
        io.AddMouseButtonEvent(i, seen.held[i] || seen.pressed[i]);
        seen.pressed[i] = false;
    }
}

} // namespace Veltra
