// The framebuffer renderer's per-workload texture work on the workload
// thread: updateTextureCache, createGPUTiles over 2,000 call tiles of an
// unchanged workload (1,800 cache textures among 500 slots, 200 tile copies
// among 20 copies) and updateShaderDescriptorSet, which then writes only
// the buffer bindings and the copies. On the recording back end.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/framebuffer_renderer.hpp"

using namespace pelvrin;
using namespace Veltra;

namespace {

constexpr uint32_t tileCount = 2000;
constexpr uint32_t slotCount = 500;
constexpr uint32_t copyCount = 20;

void BM_GPUTilesAndTextureSet(benchmark::State& state) {
    auto log = std::make_shared<fake::FakeLog>();
    fake::FakeInterface renderInterface{log};
    fake::FakeDevice device{log, 0};
    // The workers, library and cache hold pointers to what is declared above them, so this order
    // matters: locals are destroyed in reverse, the renderer first and the device after all that
    // use it.
    RenderWorker worker{&device, "Workload Graphics", RenderCommandListType::DIRECT};
    RenderWorker direct{&device, "Texture Direct", RenderCommandListType::DIRECT};
    RenderWorker copy{&device, "Texture Copy", RenderCommandListType::COPY};
    ShaderLibrary library{false, false};
    library.setupCommonShaders(&renderInterface, &device);
    TextureCache cache(&direct, &copy, 1, &library);
    {
        std::lock_guard lock(cache.textureMapMutex);
        // The textures go straight into the map with a size and no upload. Hashes run from 1 to
        // slotCount, the same range the tiles pick from below.
        for (uint64_t hash = 1; hash <= slotCount; hash++) {
            auto* texture = new Texture;
            texture->width = texture->height = 32;
            cache.textureMap.add(hash, 1, texture);
        }
    }
    FramebufferManager manager{8u << 20};
    for (uint64_t id = 1; id <= copyCount; id++) {
        // Indexing tileCopies creates the entry, so ids 1 to 20 exist before a tile names one.
        FramebufferManager::TileCopy& c = manager.tileCopies[id];
        c.width = c.textureWidth = 64;
        c.height = c.textureHeight = 64;
    }
    std::vector<DrawCallTile> tiles(tileCount);
    for (uint32_t i = 0; i < tileCount; i++) {
        DrawCallTile& t = tiles[i];
        t.valid = 1;
        // Every tenth tile is a copy: tile 9 takes id 1, tile 19 id 2, and tile 209 id 1 again,
        // ten tiles to each copy.
        if (i % 10 == 9) {
            t.tileCopyUsed = 1;
            t.tmemHashOrCopyId = 1 + (i / 10) % copyCount;
            t.tileCopyWidth = t.tileCopyHeight = 32;
        } else {
            // 7 and 500 share no factor, so the step scatters neighbouring tiles: tiles 0, 1 and 2
            // take hashes 1, 8 and 15. With the copy tiles left out, 450 of the 500 slots are
            // used, four times each.
            t.tmemHashOrCopyId = 1 + (i * 7) % slotCount;
        }
    }
    std::vector<interop::GPUTile> gpuTiles(tileCount);
    Workload workload;
    workload.reset();
    FramebufferRenderer renderer(&worker, false, UserConfiguration::GraphicsAPI::Vulkan, &library);
    uint64_t frame = 2;
    // No call warms the renderer up, so the first iteration, which meets every texture for the
    // first time, counts in the average.
    for (auto _ : state) {
        renderer.updateTextureCache(&cache);
        renderer.createGPUTiles(tiles.data(), tileCount, gpuTiles.data(), &manager, &cache, frame++);
        renderer.updateShaderDescriptorSet(&worker, &workload.drawBuffers, &workload.outputBuffers, false);
        benchmark::DoNotOptimize(gpuTiles.data());
        state.PauseTiming();
        // The fake keeps every descriptor write; a real set does not.
        dynamic_cast<fake::FakeDescriptorSet&>(*renderer.textureSet->descriptorSet).writes.clear();
        dynamic_cast<fake::FakeDescriptorSet&>(*renderer.commonSet->descriptorSet).writes.clear();
        state.ResumeTiming();
    }
    // An item is one tile, so 100 microseconds an iteration would read as 20 million items a
    // second.
    state.SetItemsProcessed(state.iterations() * tileCount);
}

BENCHMARK(BM_GPUTilesAndTextureSet)->Unit(benchmark::kMicrosecond);

} // namespace
