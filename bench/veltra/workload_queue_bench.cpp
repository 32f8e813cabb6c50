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

#include "driver_renderer.hpp"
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

void BM_RenderFrameOfOneWorkload(benchmark::State& state) {
    veltra_bench::DriverRenderer driver;
    if (!driver.setUp()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    {
        pelvrin::RenderDevice* device = driver.device.get();
        RenderWorker& worker = *driver.worker;
        BufferUploader drawDataUploader(device);
        BufferUploader extraUploader(device);
        BufferUploader velocityUploader(device);
        BufferUploader tilesUploader(device);
        SharedQueueResources shared(0x800000);

        auto queue = std::make_unique<WorkloadQueue>();
        WorkloadQueue::External e;
        e.device = device;
        e.workloadGraphicsWorker = &worker;
        e.workloadExtraUploader = &extraUploader;
        e.workloadVelocityUploader = &velocityUploader;
        e.workloadTilesUploader = &tilesUploader;
        e.sharedResources = &shared;
        e.rasterShaderCache = driver.shaderCache.get();
        e.textureCache = driver.cache.get();
        e.shaderLibrary = driver.library.get();
        e.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        queue->setup(e);

        // The full sync's share: the draw data sent up once.
        Workload& workload = queue->workloads[0];
        veltra_bench::fillRectanglePair(workload, callCount);
        workload.fbSize = {320, 240};
        workload.gameRate = 30;
        workload.workloadId = 1;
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
            queue->threadRenderFrame({.curFrame = curFrame,
                                      .prevFrame = prevFrame,
                                      .configuration = configuration,
                                      .debuggerRenderer = workload.debuggerRenderer,
                                      .curFrameWeight = 1.0f,
                                      .prevFrameWeight = 0.0f,
                                      .deltaTime = 1.0f / 30.0f,
                                      .presentKey = RenderTargetKey(),
                                      .presentFbPairIndex = -1,
                                      .interpolatedTarget = nullptr,
                                      .interpolatedFrameIndex = 0,
                                      .uploadedMatch = false,
                                      .extraUpload = false,
                                      .tilesChanged = false,
                                      .lookAtChanged = false});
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
