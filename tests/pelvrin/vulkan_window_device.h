#pragma once

// A real window (under Xvfb in the test runs) with its own Vulkan interface
// and device, a direct queue, one command list and one fence, on top of the
// validation fixture: every message of the layers fails the test. Skips
// without a display or a Vulkan device for the window.

#include <SDL2/SDL.h>

#include <memory>
#include <vector>

#include "vulkan_test_device.h"

namespace pelvrin_test {

class VulkanWindowTest : public VulkanDeviceTest {
protected:
    // The window's size and flags, read by SetUp.
    VulkanWindowTest(int width, int height, Uint32 flags)
        : windowWidth(width), windowHeight(height), windowFlags(flags) {}

    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no display: " << SDL_GetError();
        }
        sdlStarted = true;
        window = SDL_CreateWindow("pelvrin", 0, 0, windowWidth, windowHeight, SDL_WINDOW_VULKAN | windowFlags);
        if (window == nullptr) {
            GTEST_SKIP() << "no Vulkan window: " << SDL_GetError();
        }
        windowInterface = CreateVulkanInterface(window);
        if (windowInterface == nullptr) {
            GTEST_SKIP() << "no Vulkan interface for the window";
        }
        windowDevice = windowInterface->createDevice("");
        if (windowDevice == nullptr) {
            GTEST_SKIP() << "no Vulkan device for the window";
        }
        queue = windowDevice->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = windowDevice->createCommandFence();
    }

    // Objects a test made on the window's device go first.
    virtual void releaseWindowObjects() {}

    void TearDown() override {
        if (windowDevice != nullptr) {
            vkDeviceWaitIdle(static_cast<VulkanDevice&>(*windowDevice).vk);
        }
        releaseWindowObjects();
        semaphores.clear();
        framebuffers.clear();
        swapChain.reset();
        fence.reset();
        list.reset();
        queue.reset();
        windowDevice.reset();
        windowInterface.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        if (sdlStarted) {
            SDL_Quit();
        }
        VulkanDeviceTest::TearDown();
    }

    RenderCommandSemaphore* newSemaphore() {
        semaphores.push_back(windowDevice->createCommandSemaphore());
        return semaphores.back().get();
    }

    // A framebuffer of one swap-chain image, kept until the test ends.
    RenderFramebuffer* newFramebuffer(const RenderTexture* texture) {
        const RenderTexture* colors[] = {texture};
        RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        framebuffers.push_back(windowDevice->createFramebuffer(desc));
        return framebuffers.back().get();
    }

    int windowWidth;
    int windowHeight;
    Uint32 windowFlags;
    bool sdlStarted = false;
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderInterface> windowInterface;
    std::unique_ptr<RenderDevice> windowDevice;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::vector<std::unique_ptr<RenderCommandSemaphore>> semaphores;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
};

} // namespace pelvrin_test
