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

#include "TextureReadbackCS.h"
#include "pelvrin/render_descriptor_set_builder.h"
#include "pelvrin/render_pipeline_layout_builder.h"
#include "testkit/threads.hpp"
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
constexpr uint32_t pictureWidth = 64, pictureHeight = 48;
constexpr uint32_t pictureAddress = 0x100000;

// A 16-bit picture of 64 x 48 (46 lines, rounded by the VI to 48).
VI pictureVI() {
    VI vi;
    vi.status = VI::ColorType16;
    vi.width = pictureWidth;
    vi.origin = pictureAddress + pictureWidth * 2;
    vi.hStart = (0x6C << 16) | 0x2EC;
    vi.vStart = (0x25 << 16) | (0x25 + 2 * 46);
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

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

        setBuilder.begin();
        setBuilder.addRange({RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr});
        setBuilder.addRange({RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1, nullptr});
        const RenderDescriptorSetDesc setDesc = setBuilder.end();
        layoutBuilder.begin();
        layoutBuilder.addDescriptorSet(setDesc);
        readbackLayout = windowDevice->createPipelineLayout(layoutBuilder.end());
        readbackShader = windowDevice->createShader(TextureReadbackCSBlobSPIRV, TextureReadbackCSBlobSPIRV_size,
                                                    "CSMain", RenderShaderFormat::SPIRV);
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = readbackLayout.get();
        pipelineDesc.computeShader = readbackShader.get();
        readbackPipeline = windowDevice->createComputePipeline(pipelineDesc);
        RenderBufferDesc bufferDesc;
        bufferDesc.size = texelBytes;
        bufferDesc.heapType = RenderHeapType::READBACK;
        bufferDesc.flags = RenderBufferFlag::STORAGE;
        texels = windowDevice->createBuffer(bufferDesc);
        for (int i = 0; i < 3; i++) {
            sets.push_back(windowDevice->createDescriptorSet(setBuilder.descriptorSetDesc));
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
        sets.clear();
        texels.reset();
        readbackPipeline.reset();
        readbackShader.reset();
        readbackLayout.reset();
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
        RenderTexture* image = t.swapChain->getTexture(index);
        RenderDescriptorSet* set = t.sets[index].get();
        set->setTexture(0, image, RenderTextureLayout::SHADER_READ, nullptr);
        const RenderBufferStructuredView structured{4, 0};
        set->setBuffer(1, t.texels.get(), texelBytes, &structured, nullptr);
        const RenderTextureBarrier toRead{image, RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
        list->setPipeline(t.readbackPipeline.get());
        list->setComputePipelineLayout(t.readbackLayout.get());
        list->setComputeDescriptorSet(set, 0);
        list->dispatch((t.swapChain->getWidth() + 7) / 8, (t.swapChain->getHeight() + 7) / 8, 1);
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
        const auto* mapped = static_cast<const uint32_t*>(texels->map(0, nullptr));
        std::memcpy(&value, mapped + y * readWidth + x, 4);
        texels->unmap(0, nullptr);
        return value;
    }

    std::unique_ptr<RenderWorker> presentWorker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<SharedQueueResources> shared;
    std::unique_ptr<WorkloadQueue> workloads;
    std::unique_ptr<PresentQueue> presents;
    RenderDescriptorSetBuilder setBuilder;
    RenderPipelineLayoutBuilder layoutBuilder;
    std::unique_ptr<RenderPipelineLayout> readbackLayout;
    std::unique_ptr<RenderShader> readbackShader;
    std::unique_ptr<RenderPipeline> readbackPipeline;
    std::unique_ptr<RenderBuffer> texels;
    std::vector<std::unique_ptr<RenderDescriptorSet>> sets;
    uint32_t readWidth = startWidth;
    uint64_t nextId = 0;
};

TEST_F(VulkanPresentQueueTest, BlackFramesPresentAcrossAResize) {
    VI blank = pictureVI();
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
    std::vector<uint8_t> bytes(pictureWidth * pictureHeight * 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        bytes[i] = 0x01;
        bytes[i + 1] = 0xF8;
    }
    publishAndWait(pictureVI(), bytes);
    // The read-back packs red lowest.
    EXPECT_EQ(texel(startWidth / 2, startHeight / 2), 0xFF0000FFu);
    EXPECT_EQ(presents->viHistory.top().vi, pictureVI());
}

} // namespace
