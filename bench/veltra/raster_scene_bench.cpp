// Recording 2,000 draw calls of one framebuffer pair: addFramebuffer, then
// recordFramebuffer's scene, into a real command list on the machine's
// Vulkan driver (no execution). The calls are rectangles in three other
// modes and two scissors, so the bound-state cache has work; the generic
// pipelines are built once, outside the timing. The figure is the recording
// time per call (target under 1.5 us).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_target.hpp"
#include "veltra/texture_cache.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t callCount = 2000;

void BM_RecordDrawCallsOfOnePair(benchmark::State& state) {
    auto renderInterface = pelvrin::CreateVulkanInterface(nullptr);
    auto device = renderInterface != nullptr ? renderInterface->createDevice("") : nullptr;
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    {
        ShaderLibrary library(false, false);
        library.setupCommonShaders(renderInterface.get(), device.get());
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), pelvrin::RenderMultisampling());
        RasterShaderCache shaderCache(1, 2);
        shaderCache.setup(device.get(), pelvrin::RenderShaderFormat::SPIRV, &library, pelvrin::RenderMultisampling());
        shaderCache.getGPUShaderUber()->waitForPipelineCreation();
        RenderWorker worker(device.get(), "Workload Graphics", pelvrin::RenderCommandListType::DIRECT);
        RenderWorker direct(device.get(), "Texture Direct", pelvrin::RenderCommandListType::DIRECT);
        RenderWorker copy(device.get(), "Texture Copy", pelvrin::RenderCommandListType::COPY);
        TextureCache cache(&direct, &copy, 1, &library);
        BufferUploader drawDataUploader(device.get());
        RenderTarget color(0x100000, Veltra::Framebuffer::Type::Color, pelvrin::RenderMultisampling(), false);
        RenderTarget depth(0x200000, Veltra::Framebuffer::Type::Depth, pelvrin::RenderMultisampling(), false);
        color.setupColor(&worker, 320, 240);
        depth.setupDepth(&worker, 320, 240);
        RenderFramebufferStorage storage;
        storage.setup(device.get(), RenderFramebufferKey{}, &color, &depth);

        auto workload = std::make_unique<Workload>();
        workload->reset();
        workload->addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        FramebufferPair& pair = workload->fbPairs[0];
        pair.drawColorRect = {0, 0, 320 * 4, 240 * 4};
        pair.changeProjection(0, Projection::Type::Rectangle);
        static constexpr float quad[24] = {-1, 1,  0, 1, 1, 1, 0, 1, -1, -1, 0, 1,
                                           1,  -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};
        const float texcoords[12] = {};
        const uint32_t modes[3] = {0, OtherMode::zCompare | OtherMode::zUpdate, OtherMode::coverageAdd};
        for (uint32_t i = 0; i < callCount; i++) {
            GameCall call;
            DrawCall& c = call.callDesc;
            c.callIndex = i;
            const int32_t x = int32_t(i % 40) * 8;
            const int32_t y = int32_t(i / 40 % 30) * 8;
            c.rect = {x * 4, y * 4, (x + 8) * 4, (y + 8) * 4};
            c.scissorRect = i % 2 == 0 ? FixedRect(0, 0, 320 * 4, 240 * 4) : FixedRect(0, 0, 160 * 4, 240 * 4);
            c.triangleCount = 2;
            c.otherMode.L = modes[i % 3];
            call.shaderDesc.omL = modes[i % 3];
            call.shaderDesc.flags = RenderFlags::rectangle;
            call.rectIndexStart = 6 * i;
            pair.addGameCall(call);
            workload->drawData.rdpPositions.append(quad, 24);
            workload->drawData.rdpColors.append(quad, 24);
            workload->drawData.rdpTexcoords.append(texcoords, 12);
        }
        workload->updateDrawDataRanges();
        workload->uploadDrawData(&worker, &drawDataUploader);
        drawDataUploader.wait();
        workload->updateOutputBuffers(&worker);

        FramebufferRenderer renderer(&worker, false, UserConfiguration::GraphicsAPI::Vulkan, &library);
        FramebufferRenderer::DrawParams params;
        params.worker = &worker;
        params.fbStorage = &storage;
        params.workload = workload.get();
        params.fbWidth = params.targetWidth = 320;
        params.targetHeight = 240;
        params.rasterShaderCache = &shaderCache;
        std::vector<double> seconds;
        for (auto _ : state) {
            renderer.updateTextureCache(&cache);
            renderer.resetFramebuffers(&worker, false, 1.0f, pelvrin::RenderMultisampling());
            const auto start = std::chrono::steady_clock::now();
            renderer.addFramebuffer(params);
            auto recording = std::chrono::steady_clock::now() - start;
            renderer.endFramebuffers(&worker, &workload->drawBuffers, &workload->outputBuffers, false);
            worker.commandList->begin();
            renderer.recordSetup(&worker, {}, nullptr, nullptr, &workload->outputBuffers, false);
            const auto framebufferStart = std::chrono::steady_clock::now();
            renderer.recordFramebuffer(&worker, 0);
            recording += std::chrono::steady_clock::now() - framebufferStart;
            worker.commandList->end();
            renderer.waitForUploaders();
            state.SetIterationTime(std::chrono::duration<double>(recording).count());
            seconds.push_back(std::chrono::duration<double>(recording).count());
        }
        // The set-up builds the generic pipelines, so one run of fixed
        // iterations is measured and its median reported.
        std::sort(seconds.begin(), seconds.end());
        state.counters["median_us_per_call"] = seconds[seconds.size() / 2] * 1e6 / double(callCount);
    }
}
BENCHMARK(BM_RecordDrawCallsOfOnePair)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace
