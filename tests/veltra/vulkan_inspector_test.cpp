// The developer overlay on the driver, with the validation layers on: UI
// frames drawn into the images of a real swap chain (under Xvfb), read back
// by a small compute pass (swap-chain images cannot be copy sources) and
// presented. Skips without a display or a Vulkan device.

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <vector>

#include "pelvrin/vulkan/vulkan_commands.h"
#include "texture_readback_pass.hpp"
#include "veltra/inspector.hpp"
#include "vulkan_window_device.h"

using namespace pelvrin;
using API = Veltra::UserConfiguration::GraphicsAPI;

namespace {

constexpr uint32_t width = 320;
constexpr uint32_t height = 240;
// The clear colour as the read-back packs it (red lowest): pure blue.
constexpr uint32_t clearTexel = 0xFFFF0000u;

class VulkanInspectorTest : public pelvrin_test::VulkanWindowTest {
protected:
    VulkanInspectorTest() : VulkanWindowTest(width, height, 0) {}

    void SetUp() override {
        VulkanWindowTest::SetUp();
        if (IsSkipped()) return;
        RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 3;
        desc.maxFrameLatency = 2;
        swapChain = queue->createSwapChain(desc);
        ASSERT_TRUE(swapChain->resize());
        ASSERT_EQ(swapChain->getWidth(), width);
        ASSERT_EQ(swapChain->getHeight(), height);

        readback.setUp(windowDevice.get(), uint64_t(width) * height * 4);
    }

    void releaseWindowObjects() override {
        inspector.reset();
        readback.release();
    }

    // One UI frame: a 200 x 150 window at the top left.
    void buildFrame() {
        inspector->newFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 150));
        ImGui::Begin("Test window");
        ImGui::Text("Drimzel");
        ImGui::End();
        inspector->endFrame();
    }

    // One present as the present thread records it: the picture (here a
    // clear), then the overlay, then the image to the present state. The
    // image is read back on the way; waits for the submission when asked.
    std::vector<uint32_t> present(bool wait = true) {
        RenderCommandSemaphore* acquired = newSemaphore();
        RenderCommandSemaphore* rendered = newSemaphore();
        uint32_t index = 0;
        EXPECT_TRUE(swapChain->acquireTexture(acquired, &index));
        RenderTexture* texture = swapChain->getTexture(index);
        RenderFramebuffer* framebuffer = newFramebuffer(texture);
        RenderDescriptorSet* set = readback.newSet(windowDevice.get());

        list->begin();
        const RenderTextureBarrier toColor{texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffer);
        list->clearColor(0, RenderColor{0, 0, 1, 1}, nullptr, 0);
        inspector->draw(list.get());
        readback.record(list.get(), set, texture, width, height);
        const RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, &acquired, 1, &rendered, 1, fence.get());
        EXPECT_TRUE(swapChain->present(index, &rendered, 1));
        if (!wait) return {};
        queue->waitForCommandFence(fence.get());
        std::vector<uint32_t> out(size_t(width) * height);
        std::memcpy(out.data(), readback.texels->map(0, nullptr), out.size() * 4);
        readback.texels->unmap(0, nullptr);
        return out;
    }

    static uint32_t at(const std::vector<uint32_t>& image, uint32_t x, uint32_t y) { return image[y * width + x]; }

    TextureReadbackPass readback;
    std::unique_ptr<Veltra::Inspector> inspector;
};

TEST_F(VulkanInspectorTest, DrawsTheLastFinishedFrameIntoTheSwapChainImage) {
    inspector = std::make_unique<Veltra::Inspector>(windowDevice.get(), swapChain.get(), API::Vulkan, window);
    ASSERT_NE(inspector->vulkanContext, nullptr);
    EXPECT_NE(inspector->vulkanContext->renderPass, VK_NULL_HANDLE);
    EXPECT_NE(inspector->vulkanContext->descriptorPool, VK_NULL_HANDLE);

    // Before any UI frame there is nothing to draw: the picture stays.
    const std::vector<uint32_t> before = present();
    ASSERT_EQ(before.size(), size_t(width) * height);
    EXPECT_EQ(at(before, 100, 100), clearTexel);

    for (int frame = 0; frame < 3; frame++) buildFrame();
    const std::vector<uint32_t> first = present();
    const std::vector<uint32_t> second = present();
    ASSERT_EQ(first.size(), size_t(width) * height);
    // Inside the test window ImGui's dark background covers the blue.
    for (const auto& [x, y] : {std::pair{100u, 100u}, std::pair{10u, 140u}, std::pair{190u, 30u}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        const uint32_t texel = at(first, x, y);
        EXPECT_NE(texel, clearTexel);
        EXPECT_LT((texel >> 16) & 0xFF, 0x80u) << std::hex << texel;
    }
    // Outside it the clear colour stands.
    for (const auto& [x, y] : {std::pair{300u, 220u}, std::pair{210u, 10u}, std::pair{10u, 160u}}) {
        EXPECT_EQ(at(first, x, y), clearTexel) << x << ", " << y;
    }
    EXPECT_EQ(first, second) << "two presents between UI frames draw the same frame";
}

// The overlay may go while a present that drew it is still on the GPU:
// it lets that work finish before its buffers and font go.
TEST_F(VulkanInspectorTest, GoingAwayWaitsForPresentsInFlight) {
    inspector = std::make_unique<Veltra::Inspector>(windowDevice.get(), swapChain.get(), API::Vulkan, window);
    for (int frame = 0; frame < 2; frame++) buildFrame();
    present();
    present(false);
    inspector.reset();
    queue->waitForCommandFence(fence.get());
}

} // namespace
