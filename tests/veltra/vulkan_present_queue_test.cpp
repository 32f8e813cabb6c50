// The present queue on the driver with the validation layers on, under
// Xvfb: its thread shows black frames and an RDRAM picture on a real swap
// chain through the real VI renderer, across a window resize. The Draw
// render hook reads the swap-chain image back with a small compute pass
// (swap-chain images cannot be copy sources) before it is presented. Every
// workload counts as drawn. Skips without a display or a Vulkan device.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "queue_fixture.hpp"
#include "testkit/threads.hpp"
#include "texture_readback_pass.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/workload_queue.hpp"
#include "vulkan_window_device.h"

using namespace pelvrin;
using namespace Veltra;

namespace {

constexpr uint32_t startWidth = 128, startHeight = 96;
constexpr uint64_t texelBytes = 160 * 120 * 4;
class VulkanPresentQueueTest;
VulkanPresentQueueTest* current = nullptr;

class VulkanPresentQueueTest : public pelvrin_test::VulkanWindowTest {
protected:
    VulkanPresentQueueTest() : VulkanWindowTest(startWidth, startHeight, SDL_WINDOW_RESIZABLE) {}

    void SetUp() override {
        VulkanWindowTest::SetUp();
        if (IsSkipped()) return;
        presentWorker =
            std::make_unique<RenderWorker>(windowDevice.get(), "Present Graphics", RenderCommandListType::DIRECT);
        RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 3;
        desc.maxFrameLatency = 2;
        swapChain = presentWorker->commandQueue->createSwapChain(desc);
        ASSERT_TRUE(swapChain->resize());

        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(windowInterface.get(), windowDevice.get());
        library->setupMultisamplingShaders(windowInterface.get(), windowDevice.get(), RenderMultisampling());
        shared = std::make_unique<SharedQueueResources>(0x400000);
        workloads = std::make_unique<WorkloadQueue>();
        workloads->running = true;
        workloads->renderedWorkloadId = ~0ull;

        readback.setUp(windowDevice.get(), texelBytes);
        for (int i = 0; i < 3; i++) {
            readback.newSet(windowDevice.get());
        }

        current = this;
        PresentQueue::SetRenderHooks(nullptr, readBack, nullptr);
        presents = std::make_unique<PresentQueue>();
        PresentQueue::External e;
        e.device = windowDevice.get();
        e.swapChain = swapChain.get();
        e.presentGraphicsWorker = presentWorker.get();
        e.workloadQueue = workloads.get();
        e.sharedResources = shared.get();
        e.shaderLibrary = library.get();
        e.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        presents->setup(e);
    }

    void releaseWindowObjects() override {
        testkit::join_or_abort([&] { presents.reset(); }, "the present thread did not end");
        PresentQueue::SetRenderHooks(nullptr, nullptr, nullptr);
        current = nullptr;
        workloads.reset();
        shared.reset();
        readback.release();
        library.reset();
        swapChain.reset();
        presentWorker.reset();
    }

    // The Draw hook, on the present thread inside the frame's list: the
    // image read back into texels (the frame's own list waits for it).
    static void readBack(RenderCommandList* list, RenderFramebuffer* framebuffer) {
        VulkanPresentQueueTest& t = *current;
        uint32_t index = 0;
        while (t.presents->swapChainFramebuffers[index].get() != framebuffer) {
            index++;
        }
        t.readback.record(list, t.readback.sets[index].get(), t.swapChain->getTexture(index), t.swapChain->getWidth(),
                          t.swapChain->getHeight());
        t.readWidth = t.swapChain->getWidth();
    }

    void publishAndWait(const VI& vi, const std::vector<uint8_t>& bytes) {
        Present& present = presents->presents[size_t(presents->writeCursor)];
        present = Present();
        present.vi = vi;
        present.framebufferBytes = bytes;
        present.presentId = ++nextId;
        presents->advanceToNextPresent();
        presents->waitForPresentId(nextId);
        presents->waitForIdle();
    }

    uint32_t texel(uint32_t x, uint32_t y) {
        uint32_t value = 0;
        const auto* mapped = static_cast<const uint32_t*>(readback.texels->map(0, nullptr));
        std::memcpy(&value, mapped + y * readWidth + x, 4);
        readback.texels->unmap(0, nullptr);
        return value;
    }

    std::unique_ptr<RenderWorker> presentWorker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<SharedQueueResources> shared;
    std::unique_ptr<WorkloadQueue> workloads;
    std::unique_ptr<PresentQueue> presents;
    TextureReadbackPass readback;
    uint32_t readWidth = startWidth;
    uint64_t nextId = 0;
};

TEST_F(VulkanPresentQueueTest, BlackFramesPresentAcrossAResize) {
    VI blank = queue_test::pictureVI();
    blank.status = 0;
    publishAndWait(blank, {});
    EXPECT_EQ(texel(startWidth / 2, startHeight / 2), 0xFF000000u);

    // The window grows; the next present resizes the swap chain.
    SDL_SetWindowSize(window, 160, 120);
    int w = 0, h = 0;
    const auto deadline = std::chrono::steady_clock::now() + testkit::hang_guard;
    while ((w != 160 || h != 120) && std::chrono::steady_clock::now() < deadline) {
        SDL_PumpEvents();
        SDL_GetWindowSize(window, &w, &h);
        std::this_thread::yield();
    }
    ASSERT_EQ(w, 160) << "the display never resized the window";
    for (int i = 0; i < 3; i++) {
        publishAndWait(blank, {});
    }
    EXPECT_EQ(swapChain->getWidth(), 160u);
    EXPECT_EQ(readWidth, 160u);
    EXPECT_EQ(texel(80, 60), 0xFF000000u);
    std::lock_guard lock(shared->configurationMutex);
    EXPECT_EQ(shared->swapChainWidth, 160u);
    EXPECT_EQ(shared->swapChainHeight, 120u);
}

TEST_F(VulkanPresentQueueTest, RDRAMPictureReachesTheSwapChain) {
    // Every pixel pure red in RGBA5551 (0xF801); words in host order.
    std::vector<uint8_t> bytes(queue_test::fbWidth * queue_test::fbHeight * 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        bytes[i] = 0x01;
        bytes[i + 1] = 0xF8;
    }
    publishAndWait(queue_test::pictureVI(), bytes);
    // The read-back packs red lowest.
    EXPECT_EQ(texel(startWidth / 2, startHeight / 2), 0xFF0000FFu);
    EXPECT_EQ(presents->viHistory.top().vi, queue_test::pictureVI());
}

} // namespace
