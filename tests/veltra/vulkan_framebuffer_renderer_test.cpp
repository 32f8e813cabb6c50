// The framebuffer renderer's recording of a workload on the machine's
// Vulkan driver with the validation layers and synchronisation validation:
// an empty workload and a small one (a few vertices through the RSP pass,
// one framebuffer with two clears) recorded, executed and waited for, as the workload thread
// drives them.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "veltra/framebuffer_renderer.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_target.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload.hpp"
#include "vulkan_test_device.h"

using namespace pelvrin;
using namespace Veltra;

namespace {

class VulkanFramebufferRendererTest : public pelvrin_test::VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), RenderMultisampling());
        worker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
        directWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 1, library.get());
        drawDataUploader = std::make_unique<BufferUploader>(device.get());
        extraUploader = std::make_unique<BufferUploader>(device.get());
    }

    void TearDown() override {
        extraUploader.reset();
        drawDataUploader.reset();
        cache.reset();
        copyWorker.reset();
        directWorker.reset();
        worker.reset();
        library.reset();
        VulkanDeviceTest::TearDown();
    }

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker, directWorker, copyWorker;
    std::unique_ptr<TextureCache> cache;
    std::unique_ptr<BufferUploader> drawDataUploader, extraUploader;
};

TEST_F(VulkanFramebufferRendererTest, AnEmptyAndASmallWorkloadAreRecordedExecutedAndWaitedFor) {
    FramebufferRenderer renderer(worker.get(), false, UserConfiguration::GraphicsAPI::Vulkan, library.get());
    RenderTarget color(0x100000, Veltra::Framebuffer::Type::Color, RenderMultisampling(), false);
    RenderTarget depth(0x200000, Veltra::Framebuffer::Type::Depth, RenderMultisampling(), false);
    color.setupColor(worker.get(), 16, 16);
    depth.setupDepth(worker.get(), 16, 16);
    RenderFramebufferStorage storage;
    storage.setup(device.get(), RenderFramebufferKey{}, &color, &depth);

    for (const uint32_t vertices : {0u, 5u}) {
        SCOPED_TRACE(vertices);
        auto workload = std::make_unique<Workload>();
        workload->reset();
        DrawData& d = workload->drawData;
        for (uint32_t v = 0; v < vertices; v++) {
            const float position[3] = {float(v), 1.0f, -5.0f};
            const float zero[3] = {};
            d.pos.append(position, 3);
            d.vel.append(zero, 3);
            d.tc.append(zero, 2);
            d.tcVel.append(zero, 2);
            for (int k = 0; k < 4; k++) {
                d.col.push_back(200);
            }
            d.viewProjIndices.push_back(0);
            d.worldIndices.push_back(0);
            d.fogIndices.push_back(0);
            d.lightIndices.push_back(0);
            d.lightCounts.push_back(0);
            d.lookAtIndices.push_back(0);
            d.faceIndices.push_back(v);
        }
        workload->updateDrawDataRanges();
        workload->uploadDrawData(worker.get(), drawDataUploader.get());
        std::vector<BufferUploader::Upload> transforms;
        for (BufferPair* pair : {&workload->drawBuffers.viewProjTransformsBuffer,
                                 &workload->drawBuffers.worldTransformsBuffer, &workload->drawBuffers.gpuTilesBuffer}) {
            BufferUploader::Upload& u = transforms.emplace_back();
            u.data = d.worldTransforms.data();
            u.rangeEnd = 1;
            u.stride = pair == &workload->drawBuffers.gpuTilesBuffer ? sizeof(interop::GPUTile) : 64;
            u.bufferFlags = RenderBufferFlag::STORAGE;
            u.bufferPair = pair;
        }
        extraUploader->submit(worker.get(), transforms);
        workload->updateOutputBuffers(worker.get());
        RSPProcessor rsp(device.get());
        rsp.process({worker.get(), &d, &workload->drawBuffers, &workload->outputBuffers, 0.0f, 1.0f});

        renderer.updateTextureCache(cache.get());
        renderer.resetFramebuffers(worker.get(), false, 1.0f, RenderMultisampling());
        if (vertices > 0) {
            // One pair: a partial clear and a full one, through
            // addFramebuffer (no shader cache: the clears alone record).
            workload->addFramebufferPair(0x100000, 0, 2, 16, 0x200000);
            FramebufferPair& pair = workload->fbPairs[0];
            pair.drawColorRect = {0, 0, 64, 64};
            pair.changeProjection(0, Projection::Type::Rectangle);
            for (const FixedRect rect : {FixedRect(8, 8, 40, 40), FixedRect(0, 0, 64, 64)}) {
                GameCall clear;
                clear.callDesc.otherMode.H = OtherMode::cycleFill << OtherMode::cycleTypeShift;
                clear.callDesc.rect = rect;
                clear.callDesc.scissorRect = rect;
                clear.callDesc.fillColor = 0xF801;
                pair.addGameCall(clear);
            }
            FramebufferRenderer::DrawParams params;
            params.worker = worker.get();
            params.fbStorage = &storage;
            params.workload = workload.get();
            params.fbWidth = params.targetWidth = params.targetHeight = 16;
            renderer.addFramebuffer(params);
        }
        renderer.endFramebuffers(worker.get(), &workload->drawBuffers, &workload->outputBuffers, false);
        worker->commandList->begin();
        renderer.recordSetup(worker.get(), {drawDataUploader.get(), extraUploader.get()}, &rsp, nullptr,
                             &workload->outputBuffers, false);
        for (uint32_t i = 0; i < renderer.framebufferCount; i++) {
            renderer.recordFramebuffer(worker.get(), i);
        }
        worker->commandList->end();
        renderer.waitForUploaders();
        worker->execute();
        worker->wait();
        renderer.advanceFrame(false);
        EXPECT_EQ(rsp.processCB.vertexCount, vertices);
    }
    EXPECT_EQ(renderer.frameParams.frameCount, 2u);
}

} // namespace
