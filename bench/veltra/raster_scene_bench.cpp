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

#include "driver_renderer.hpp"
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
    veltra_bench::DriverRenderer driver;
    if (!driver.setUp()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    {
        pelvrin::RenderDevice* device = driver.device.get();
        RenderWorker& worker = *driver.worker;
        TextureCache& cache = *driver.cache;
        RasterShaderCache& shaderCache = *driver.shaderCache;
        BufferUploader drawDataUploader(device);
        RenderTarget color(0x100000, Veltra::Framebuffer::Type::Color, pelvrin::RenderMultisampling(), false);
        RenderTarget depth(0x200000, Veltra::Framebuffer::Type::Depth, pelvrin::RenderMultisampling(), false);
        color.setupColor(&worker, 320, 240);
        depth.setupDepth(&worker, 320, 240);
        RenderFramebufferStorage storage;
        storage.setup(device, RenderFramebufferKey{}, &color, &depth);

        auto workload = std::make_unique<Workload>();
        veltra_bench::fillRectanglePair(*workload, callCount);
        workload->updateDrawDataRanges();
        workload->uploadDrawData(&worker, &drawDataUploader);
        drawDataUploader.wait();
        workload->updateOutputBuffers(&worker);

        FramebufferRenderer renderer(&worker, false, UserConfiguration::GraphicsAPI::Vulkan, driver.library.get());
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
