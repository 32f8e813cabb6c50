#pragma once

// What the workload and present queues' tests on the recording back end
// share: the fake device with the renderer's workers, the shader library's
// records, the real raster shader cache, texture cache, uploaders and shared
// resources, and helpers that fill a workload slot with small framebuffer
// pairs of clears. The idle work is off (it only costs time here).

#include <cstdint>
#include <memory>

#include "framebuffer_renderer_fixture.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/vi.hpp"
#include "veltra/workload_queue.hpp"

namespace queue_test {

constexpr uint32_t fbWidth = 64, fbHeight = 48;
constexpr uint32_t colorAddress = 0x100000;
constexpr uint64_t rdramSize = 0x400000;

inline Veltra::FixedRect pixels(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return {left * 4, top * 4, right * 4, bottom * 4};
}

inline pelvrin::RenderMultisampling samples(uint32_t count) {
    pelvrin::RenderMultisampling m;
    m.sampleCount = count;
    return m;
}

// A 16-bit picture of fbWidth x fbHeight at colorAddress: 46 lines of two
// half-lines each, which the VI rounds to 48.
inline Veltra::VI pictureVI() {
    Veltra::VI vi;
    vi.status = Veltra::VI::ColorType16;
    vi.width = fbWidth;
    vi.origin = colorAddress + fbWidth * 2;
    vi.hStart = (0x6C << 16) | 0x2EC;
    vi.vStart = (0x25 << 16) | (0x25 + 2 * 46);
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// A fill-mode rectangle over the whole picture: one clear instance.
inline Veltra::GameCall clearCall(uint32_t callIndex) {
    Veltra::GameCall c;
    c.callDesc.rect = pixels(0, 0, fbWidth, fbHeight);
    c.callDesc.scissorRect = pixels(0, 0, fbWidth, fbHeight);
    c.callDesc.otherMode.H = Veltra::OtherMode::cycleFill << Veltra::OtherMode::cycleTypeShift;
    c.callDesc.fillColor = 0xF801;
    c.callDesc.callIndex = callIndex;
    return c;
}

// A pair of calls clears at address; drawn pairs cover the picture, the
// others have an empty drawn rectangle.
inline Veltra::FramebufferPair& addPair(Veltra::Workload& workload, uint32_t address, uint32_t calls, bool drawn,
                                        uint32_t height = fbHeight) {
    workload.addFramebufferPair(address, 0, 2, fbWidth, 0);
    Veltra::FramebufferPair& pair = workload.fbPairs[workload.fbPairCount - 1];
    if (drawn) {
        pair.drawColorRect = pixels(0, 0, fbWidth, int32_t(height));
    }
    for (uint32_t c = 0; c < calls; c++) {
        if (pair.projectionCount == 0) {
            pair.changeProjection(0, Veltra::Projection::Type::Rectangle);
        }
        pair.addGameCall(clearCall(workload.gameCallCount++));
    }
    return pair;
}

struct QueueFixtureBase : FakeFramebufferRendererBase {
    Veltra::RenderWorker presentWorker{&device, "Present Graphics", pelvrin::RenderCommandListType::DIRECT};
    std::unique_ptr<Veltra::RasterShaderCache> shaderCache;
    Veltra::BufferUploader extraUploader{&device};
    Veltra::BufferUploader velocityUploader{&device};
    Veltra::BufferUploader tilesUploader{&device};
    Veltra::SharedQueueResources shared{rdramSize};
    Veltra::UserConfiguration config;

    // The library (with its multisampling records when asked), the caches
    // and a configuration without idle work, rescaling or interpolation.
    void setUpResources(bool multisampling = false) {
        setUpRenderer(false);
        const pelvrin::RenderMultisampling pattern = multisampling ? samples(4) : pelvrin::RenderMultisampling();
        if (multisampling) {
            library.setupMultisamplingShaders(&renderInterface, &device, pattern);
        }
        shaderCache = std::make_unique<Veltra::RasterShaderCache>(1, 1);
        shaderCache->setup(&device, pelvrin::RenderShaderFormat::SPIRV, &library, pattern);
        shaderCache->getGPUShaderUber()->waitForPipelineCreation();
        config.idleWorkActive = false;
        config.resolution = Veltra::UserConfiguration::Resolution::Original;
        config.refreshRate = Veltra::UserConfiguration::RefreshRate::Original;
        shared.handOverUserConfiguration(config, false);
    }

    Veltra::WorkloadQueue::External workloadExternal(Veltra::PresentQueue* presentQueue = nullptr) {
        Veltra::WorkloadQueue::External e;
        e.device = &device;
        e.workloadGraphicsWorker = &worker;
        e.workloadExtraUploader = &extraUploader;
        e.workloadVelocityUploader = &velocityUploader;
        e.workloadTilesUploader = &tilesUploader;
        e.presentQueue = presentQueue;
        e.sharedResources = &shared;
        e.rasterShaderCache = shaderCache.get();
        e.textureCache = cache.get();
        e.shaderLibrary = &library;
        e.graphicsAPI = Veltra::UserConfiguration::GraphicsAPI::Vulkan;
        return e;
    }

    // The shown framebuffer of a picture: tracked on the render side and
    // displayed, so that interpolation finds its present key.
    void markDisplayed(uint32_t address) {
        std::lock_guard lock(shared.renderTargetMutex);
        shared.framebufferManager.get(address, 2, fbWidth, fbHeight).displayed = true;
    }
};

} // namespace queue_test
