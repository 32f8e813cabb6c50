// A swap chain on a real window (under Xvfb in the test runs) with the
// validation layers on: it presents, survives resizes and present-mode
// changes. Skips when there is no display.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "pelvrin/vulkan/vulkan_commands.h"
#include "vulkan_window_device.h"

using namespace pelvrin;

namespace {

class VulkanSwapChainTest : public pelvrin_test::VulkanWindowTest {
protected:
    VulkanSwapChainTest() : VulkanWindowTest(64, 48, SDL_WINDOW_RESIZABLE) {}

    // Acquires, clears and presents one image; false when acquiring or
    // presenting asks for a new swap chain.
    bool presentFrame(RenderColor color) {
        RenderCommandSemaphore* acquired = newSemaphore();
        RenderCommandSemaphore* rendered = newSemaphore();
        uint32_t index = 0;
        if (!swapChain->acquireTexture(acquired, &index)) {
            return false;
        }
        EXPECT_LT(index, swapChain->getTextureCount());
        RenderTexture* texture = swapChain->getTexture(index);
        newFramebuffer(texture);
        EXPECT_EQ(framebuffers.back()->getWidth(), swapChain->getWidth());

        list->begin();
        const RenderTextureBarrier toColor{texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffers.back().get());
        list->clearColor(0, color, nullptr, 0);
        const RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, &acquired, 1, &rendered, 1, fence.get());
        const bool presented = swapChain->present(index, &rendered, 1);
        queue->waitForCommandFence(fence.get());
        return presented;
    }

    void setWindowSize(int width, int height) {
        SDL_SetWindowSize(window, width, height);
        SDL_PumpEvents();
    }
};

} // namespace

TEST_F(VulkanSwapChainTest, PresentsAndSurvivesResizes) {
    RenderSwapChainDesc desc;
    desc.window = window;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 3;
    desc.maxFrameLatency = 2;
    desc.enablePresentWait = windowDevice->getCapabilities().presentWait;
    swapChain = queue->createSwapChain(desc);
    auto& vulkanSwapChain = static_cast<VulkanSwapChain&>(*swapChain);
    ASSERT_NE(vulkanSwapChain.surfaceFormat.format, VK_FORMAT_UNDEFINED) << "the surface offers B8G8R8A8";
    EXPECT_TRUE(swapChain->isEmpty()) << "no swap chain before the first resize";
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWindow(), window);

    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), 64u);
    EXPECT_EQ(swapChain->getHeight(), 48u);
    EXPECT_GE(swapChain->getTextureCount(), vulkanSwapChain.desc.textureCount);
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    for (int frame = 0; frame < 3; frame++) {
        EXPECT_TRUE(presentFrame(RenderColor{0, 0.5f, 1, 1})) << "frame " << frame;
    }

    // Bigger, smaller: every resize rebuilds from the old swap chain and
    // the images follow the surface's extent.
    for (const auto& [width, height] : {std::pair{100, 80}, std::pair{40, 30}}) {
        setWindowSize(width, height);
        const RenderTexture* first = swapChain->getTexture(0);
        if (swapChain->needsResize()) {
            ASSERT_TRUE(swapChain->resize());
        }
        EXPECT_EQ(swapChain->getTexture(0), first) << "textures stay put across resizes";
        EXPECT_FALSE(swapChain->needsResize()) << "one resize is enough";
        VkSurfaceCapabilitiesKHR capabilities{};
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(static_cast<VulkanDevice&>(*windowDevice).physicalDevice,
                                                  vulkanSwapChain.surface, &capabilities);
        if (capabilities.currentExtent.width != UINT32_MAX) {
            EXPECT_EQ(swapChain->getWidth(), capabilities.currentExtent.width);
            EXPECT_EQ(swapChain->getHeight(), capabilities.currentExtent.height);
        }
        EXPECT_EQ(static_cast<VulkanTexture*>(swapChain->getTexture(0))->desc.width, swapChain->getWidth());
        for (int frame = 0; frame < 2; frame++) {
            bool presented = presentFrame(RenderColor{1, 0, 0, 1});
            if (!presented) {
                // The window changed under the swap chain: rebuild once.
                ASSERT_TRUE(swapChain->resize());
                presented = presentFrame(RenderColor{1, 0, 0, 1});
            }
            EXPECT_TRUE(presented) << width << "x" << height << " frame " << frame;
        }
    }

    // A VK_SUBOPTIMAL_KHR answer still draws. The first asks for a new swap
    // chain, which clears the request; present ids go on from the last one.
    // A driver that keeps answering so while the surface reports the same
    // gets no other: the swap chain is kept, and that is said once. A
    // changed report (here one the last rebuild is taken to have been made
    // for) asks again.
    {
        drimzel::log::Capture capture;
        vulkanSwapChain.takeSuboptimal();
        EXPECT_TRUE(swapChain->needsResize());
        vulkanSwapChain.takeSuboptimal();
        ASSERT_TRUE(swapChain->resize());
        EXPECT_FALSE(swapChain->needsResize());
        EXPECT_EQ(vulkanSwapChain.firstPresentId, vulkanSwapChain.presentCount + 1);
        for (int frame = 0; frame < 4; frame++) {
            EXPECT_TRUE(presentFrame(RenderColor{0, 0, 1, 1})) << "frame " << frame;
            vulkanSwapChain.takeSuboptimal();
            EXPECT_FALSE(swapChain->needsResize()) << "frame " << frame;
        }
        std::vector<std::string> said;
        for (const auto& line : capture.lines()) {
            said.push_back(line.channel + ": " + line.text);
        }
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
        EXPECT_NE(said[0].find("render: The driver still answers VK_SUBOPTIMAL_KHR"), std::string::npos) << said[0];
        vulkanSwapChain.suboptimalState.rebuiltFor.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
        vulkanSwapChain.takeSuboptimal();
        EXPECT_TRUE(swapChain->needsResize());
        ASSERT_TRUE(swapChain->resize());
        vulkanSwapChain.takeSuboptimal();
        EXPECT_FALSE(swapChain->needsResize());
        EXPECT_EQ(capture.lines().size(), 1u);
    }

    // Turning vsync off waits for the next resize when immediate is offered.
    swapChain->setVsyncEnabled(false);
    if (vulkanSwapChain.immediateSupported) {
        EXPECT_TRUE(swapChain->needsResize());
        EXPECT_TRUE(swapChain->isVsyncEnabled());
        ASSERT_TRUE(swapChain->resize());
        EXPECT_FALSE(swapChain->isVsyncEnabled());
        EXPECT_TRUE(presentFrame(RenderColor{0, 1, 0, 1}));
    } else {
        EXPECT_FALSE(swapChain->needsResize());
    }

    // Each present has the next id; waiting bounds the frames in flight.
    if (desc.enablePresentWait) {
        const uint64_t before = vulkanSwapChain.presentCount;
        EXPECT_GE(before, 5u);
        EXPECT_TRUE(presentFrame(RenderColor{0, 0, 0, 1}));
        EXPECT_EQ(vulkanSwapChain.presentCount, before + 1);
        swapChain->wait();
    } else {
        EXPECT_EQ(vulkanSwapChain.presentCount, 0u) << "no ids without present waiting";
        swapChain->wait();
    }
}

// A format the window's surface does not offer gives way to one it offers
// that the renderer's output can use (here B8G8R8A8, which every X11 surface
// of 24 bits offers): the textures and getFormat carry it, so pipelines are
// made for what is presented. (Surfaces that offer nothing usable are the
// rule's tests.)
TEST_F(VulkanSwapChainTest, FormatTheSurfaceLacksGivesWayToOneItOffers) {
    RenderSwapChainDesc desc;
    desc.window = window;
    desc.format = RenderFormat::R32_FLOAT;
    desc.textureCount = 2;
    swapChain = queue->createSwapChain(desc);
    ASSERT_NE(swapChain, nullptr);
    auto& vulkanSwapChain = static_cast<VulkanSwapChain&>(*swapChain);
    ASSERT_TRUE(vulkanSwapChain.status.ok()) << vulkanSwapChain.status.error().message;
    EXPECT_EQ(swapChain->getFormat(), RenderFormat::B8G8R8A8_UNORM);
    EXPECT_EQ(vulkanSwapChain.surfaceFormat.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(vulkanSwapChain.surfaceFormat.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    ASSERT_TRUE(swapChain->resize());
    for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
        EXPECT_EQ(static_cast<VulkanTexture*>(swapChain->getTexture(i))->desc.format, RenderFormat::B8G8R8A8_UNORM);
    }
    EXPECT_TRUE(presentFrame(RenderColor{0, 0, 1, 1}));
}
