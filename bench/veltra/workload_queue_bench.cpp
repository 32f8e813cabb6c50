// One drawn frame of a workload of 2,000 draw calls in one framebuffer pair,
// through the workload queue's frame rendering on the machine's Vulkan
// driver: the processors, the sizing, the raster scene, the recording and
// the submission, then the wait for the GPU. The figure is the calling
// thread's CPU time per frame (the driver executes on threads of its own,
// and the wait for the fence sleeps), target under 1 ms. The pipelines and
// the workload's buffers are made once, outside the timing.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/buffer_uploader.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload_queue.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t callCount = 2000;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// 2,000 rectangles in three other modes and two scissors.
void fillWorkload(Workload& workload) {
    workload.reset();
    workload.fbSize = {320, 240};
    workload.gameRate = 30;
    workload.workloadId = 1;
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    FramebufferPair& pair = workload.fbPairs[0];
    pair.drawColorRect = {0, 0, 320 * 4, 240 * 4};
    pair.changeProjection(0, Projection::Type::Rectangle);
    static constexpr float quad[24] = {-1, 1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};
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
        workload.drawData.rdpPositions.append(quad, 24);
        workload.drawData.rdpColors.append(quad, 24);
        workload.drawData.rdpTexcoords.append(texcoords, 12);
    }
    workload.gameCallCount = callCount;
}

void BM_RenderFrameOfOneWorkload(benchmark::State& state) {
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
        BufferUploader extraUploader(device.get());
        BufferUploader velocityUploader(device.get());
        BufferUploader tilesUploader(device.get());
        SharedQueueResources shared(0x800000);

        auto queue = std::make_unique<WorkloadQueue>();
        WorkloadQueue::External e;
        e.device = device.get();
        e.workloadGraphicsWorker = &worker;
        e.workloadExtraUploader = &extraUploader;
        e.workloadVelocityUploader = &velocityUploader;
        e.workloadTilesUploader = &tilesUploader;
        e.sharedResources = &shared;
        e.rasterShaderCache = &shaderCache;
        e.textureCache = &cache;
        e.shaderLibrary = &library;
        e.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        queue->setup(e);

        // The full sync's share: the draw data sent up once.
        Workload& workload = queue->workloads[0];
        fillWorkload(workload);
        workload.updateDrawDataRanges();
        workload.uploadDrawData(&worker, &drawDataUploader);
        drawDataUploader.wait();
        workload.updateOutputBuffers(&worker);

        GameFrame& curFrame = queue->gameFrames[0];
        const GameFrame& prevFrame = queue->gameFrames[1];
        const uint32_t slot = 0;
        curFrame.set(queue->ring(), &slot, 1);
        const WorkloadQueue::WorkloadConfiguration configuration;
        std::vector<double> seconds;
        for (auto _ : state) {
            const double start = threadSeconds();
            queue->threadRenderFrame(curFrame, prevFrame, configuration, workload.debuggerRenderer, 1.0f, 0.0f,
                                     1.0f / 30.0f, RenderTargetKey(), -1, nullptr, 0, false, false, false, false);
            const double elapsed = threadSeconds() - start;
            state.SetIterationTime(elapsed);
            seconds.push_back(elapsed);
        }
        std::sort(seconds.begin(), seconds.end());
        state.counters["median_ms_per_frame"] = seconds[seconds.size() / 2] * 1e3;
        queue.reset();
    }
}
BENCHMARK(BM_RenderFrameOfOneWorkload)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
