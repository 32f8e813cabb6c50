#pragma once

// What the renderer benchmarks on the machine's Vulkan driver share: the
// interface and device, the shader library with its fixed programs, the
// raster shader cache with its generic pipelines built, the workload worker
// and the texture cache on its two workers; and a pair of rectangles that
// keep the framebuffer renderer's bound-state cache busy.

#include <cstdint>
#include <memory>

#include "pelvrin/render_interface.h"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload.hpp"

namespace veltra_bench {

struct DriverRenderer {
    std::unique_ptr<pelvrin::RenderInterface> renderInterface = pelvrin::CreateVulkanInterface(nullptr);
    std::unique_ptr<pelvrin::RenderDevice> device =
        renderInterface != nullptr ? renderInterface->createDevice("") : nullptr;
    std::unique_ptr<Veltra::ShaderLibrary> library;
    std::unique_ptr<Veltra::RasterShaderCache> shaderCache;
    std::unique_ptr<Veltra::RenderWorker> worker;
    std::unique_ptr<Veltra::RenderWorker> direct;
    std::unique_ptr<Veltra::RenderWorker> copy;
    std::unique_ptr<Veltra::TextureCache> cache;

    // False without a device; else everything is made.
    bool setUp() {
        if (device == nullptr) {
            return false;
        }
        library = std::make_unique<Veltra::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), pelvrin::RenderMultisampling());
        shaderCache = std::make_unique<Veltra::RasterShaderCache>(1, 2);
        shaderCache->setup(device.get(), pelvrin::RenderShaderFormat::SPIRV, library.get(),
                           pelvrin::RenderMultisampling());
        shaderCache->getGPUShaderUber()->waitForPipelineCreation();
        worker = std::make_unique<Veltra::RenderWorker>(device.get(), "Workload Graphics",
                                                        pelvrin::RenderCommandListType::DIRECT);
        direct = std::make_unique<Veltra::RenderWorker>(device.get(), "Texture Direct",
                                                        pelvrin::RenderCommandListType::DIRECT);
        copy =
            std::make_unique<Veltra::RenderWorker>(device.get(), "Texture Copy", pelvrin::RenderCommandListType::COPY);
        cache = std::make_unique<Veltra::TextureCache>(direct.get(), copy.get(), 1, library.get());
        return true;
    }

    // Everything made on the device goes before it.
    ~DriverRenderer() {
        cache.reset();
        copy.reset();
        direct.reset();
        worker.reset();
        shaderCache.reset();
        library.reset();
        device.reset();
    }
};

// One 320 x 240 pair at 0x100000 (depth at 0x200000) of callCount 8 x 8
// rectangles in three other modes and two scissors, with their vertices.
inline void fillRectanglePair(Veltra::Workload& workload, uint32_t callCount) {
    using namespace Veltra;
    workload.reset();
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

} // namespace veltra_bench
