// The framebuffer renderer's recording on the machine's Vulkan driver, as the
// picture tests drive it: the workers, the texture cache and the uploaders,
// the targets of a side x side picture with the renderer and a raster
// shader cache, calls added as the RDP gives them, and the picture read back
// and compared.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "combine_words.hpp"
#include "png_picture.hpp"
#include "rdp_load_model.hpp"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/rect_conversions.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_target.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload.hpp"
#include "vulkan_readback_fixture.hpp"

namespace veltra_test {

using namespace pelvrin;
using namespace Veltra;

class VulkanFramebufferRendererTest : public VulkanReadbackTest {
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

    // What the picture tests draw with: the raster shader cache (with the
    // generic pipelines, or without: then each call's specialised shader,
    // built by waitForDrawable), the renderer, a colour and a depth target
    // of side x side, the storage of a colour-and-depth pair and of a
    // depth-only one.
    struct PictureTargets {
        PictureTargets(VulkanFramebufferRendererTest& t, uint32_t side, bool generic = true)
            : shaderCache(1, generic ? 1 : 0),
              renderer(t.worker.get(), false, UserConfiguration::GraphicsAPI::Vulkan, t.library.get()),
              color(0x100000, Veltra::Framebuffer::Type::Color, RenderMultisampling(), false),
              depth(0x200000, Veltra::Framebuffer::Type::Depth, RenderMultisampling(), false) {
            shaderCache.setup(t.device.get(), RenderShaderFormat::SPIRV, t.library.get(), RenderMultisampling());
            if (generic) {
                shaderCache.getGPUShaderUber()->waitForPipelineCreation();
            }
            color.setupColor(t.worker.get(), side, side);
            depth.setupDepth(t.worker.get(), side, side);
            storage.setup(t.device.get(), RenderFramebufferKey{}, &color, &depth);
            depthOnly.setup(t.device.get(), RenderFramebufferKey{}, nullptr, &depth);
        }
        RasterShaderCache shaderCache;
        FramebufferRenderer renderer;
        RenderTarget color, depth;
        RenderFramebufferStorage storage, depthOnly;
    };

    // The draw data uploaded, the transforms and GPU tiles as at render
    // time, the output buffers sized, and the RSP's work.
    void uploadAndProcess(Workload& workload, RSPProcessor& rsp) {
        DrawData& d = workload.drawData;
        workload.updateDrawDataRanges();
        workload.uploadDrawData(worker.get(), drawDataUploader.get());
        std::vector<BufferUploader::Upload> renderTime;
        using Array = std::tuple<const void*, size_t, uint32_t, BufferPair*>;
        for (const auto& [data, count, stride, bufferPair] :
             {Array{d.viewProjTransforms.data(), d.viewProjTransforms.size(), 64,
                    &workload.drawBuffers.viewProjTransformsBuffer},
              Array{d.worldTransforms.data(), d.worldTransforms.size(), 64,
                    &workload.drawBuffers.worldTransformsBuffer},
              Array{d.gpuTiles.data(), d.gpuTiles.size(), uint32_t(sizeof(interop::GPUTile)),
                    &workload.drawBuffers.gpuTilesBuffer}}) {
            BufferUploader::Upload& u = renderTime.emplace_back();
            u.data = data;
            u.rangeEnd = count;
            u.stride = stride;
            u.bufferFlags = RenderBufferFlag::STORAGE;
            u.bufferPair = bufferPair;
        }
        extraUploader->submit(worker.get(), renderTime);
        workload.updateOutputBuffers(worker.get());
        rsp.process({.worker = worker.get(),
                     .drawData = &d,
                     .drawBuffers = &workload.drawBuffers,
                     .outputBuffers = &workload.outputBuffers,
                     .curFrameWeight = 1.0f,
                     .prevFrameWeight = 0.0f});
    }

    // Whole pixels in 10.2.
    static FixedRect pixels(int32_t left, int32_t top, int32_t right, int32_t bottom) {
        return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
    }

    // A call added to a pair with its parameters, as the RDP would give
    // them, scissored to the side x side picture.
    static void addCall(DrawData& d, FramebufferPair& to, GameCall call, uint32_t side) {
        call.callDesc.callIndex = uint32_t(d.renderParams.size());
        call.callDesc.scissorRect = pixels(0, 0, side, side);
        d.renderParams.push_back(call.shaderDesc);
        RDPParams rdp;
        rdp.keyScale = {1.0f, 1.0f, 1.0f};
        d.rdpParams.push_back(rdp);
        to.addGameCall(call);
    }

    // A fill of the rectangle with an RGBA16 fill colour.
    static GameCall fillCall(uint32_t fillColor, const FixedRect& rect) {
        constexpr uint32_t fill = OtherMode::cycleFill << OtherMode::cycleTypeShift;
        GameCall c;
        c.callDesc.otherMode.H = fill;
        c.shaderDesc.omH = fill;
        c.callDesc.rect = rect;
        c.callDesc.fillColor = fillColor;
        return c;
    }

    // The depth image drawn as a picture of its own (pair 0: one fill of the
    // far depth, as the game clears it), then the colour pair over it, open
    // for rectangles; the colour pair.
    static FramebufferPair& farDepthThenColor(Workload& workload, uint32_t side) {
        workload.addFramebufferPair(0x200000, 0, 2, side, 0);
        FramebufferPair& depthPair = workload.fbPairs[0];
        depthPair.drawColorRect = pixels(0, 0, side, side);
        depthPair.changeProjection(0, Projection::Type::Rectangle);
        addCall(workload.drawData, depthPair, fillCall(0xFFFCFFFC, pixels(0, 0, side, side)), side);
        workload.addFramebufferPair(0x100000, 0, 2, side, 0x200000);
        EXPECT_EQ(workload.fbPairCount, 2u);
        FramebufferPair& pair = workload.fbPairs[1];
        pair.drawColorRect = pixels(0, 0, side, side);
        pair.changeProjection(0, Projection::Type::Rectangle);
        return pair;
    }

    // Pair 0 drawn into the depth-only storage, pair 1 into the colour one.
    void addBothPairs(PictureTargets& p, Workload& workload, uint32_t side) {
        FramebufferRenderer::DrawParams params;
        params.worker = worker.get();
        params.workload = &workload;
        params.fbWidth = params.targetWidth = params.targetHeight = side;
        params.rasterShaderCache = &p.shaderCache;
        params.fbStorage = &p.depthOnly;
        p.renderer.addFramebuffer(params);
        params.fbStorage = &p.storage;
        params.fbPairIndex = 1;
        p.renderer.addFramebuffer(params);
    }

    // Both pairs recorded and run; the colour target read back.
    std::vector<uint8_t> drawBothPairs(PictureTargets& p, RSPProcessor& rsp, Workload& workload, uint32_t side) {
        p.renderer.endFramebuffers(worker.get(), &workload.drawBuffers, &workload.outputBuffers, false);
        worker->commandList->begin();
        p.renderer.recordSetup(worker.get(), {drawDataUploader.get(), extraUploader.get()}, &rsp, nullptr,
                               &workload.outputBuffers, false);
        p.renderer.recordFramebuffer(worker.get(), 0);
        p.renderer.recordFramebuffer(worker.get(), 1);
        worker->commandList->end();
        p.renderer.waitForUploaders();
        worker->execute();
        worker->wait();
        return readColor(worker.get(), p.color.texture.get(), side, side);
    }

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker, directWorker, copyWorker;
    std::unique_ptr<TextureCache> cache;
    std::unique_ptr<BufferUploader> drawDataUploader, extraUploader;
};

// RGBA8 pictures, row after row.
using Picture = std::vector<uint8_t>;

// Within 1 a channel (the driver's conversion of the fill colours); both
// pictures are written beside the test's log when they differ.
inline void expectPicture(const Picture& drawn, const Picture& expected, uint32_t side) {
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < drawn.size(); i++) {
        if (std::abs(int(drawn[i]) - int(expected[i])) > 1 && wrong++ < 8) {
            ADD_FAILURE() << "pixel (" << (i / 4) % side << ", " << (i / 4) / side << ") channel " << i % 4
                          << ": drawn " << int(drawn[i]) << ", expected " << int(expected[i]);
        }
    }
    if (wrong > 0) {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ADD_FAILURE() << wrong << " channels differ; pictures: " << writePicture(name + ".drawn", drawn, side, side)
                      << ", " << writePicture(name + ".expected", expected, side, side);
    }
}

} // namespace veltra_test
