// The texture cache's two hot paths.
//
// - useTexture of a known hash among 2048 cached ones, as the framebuffer
//   renderer calls it per tile per frame (target: under 100 ns).
// - hasReplacement of a hash under the cache's mutex, as the RDP's load-tile
//   check asks it per background load, with two packs of 4096 resolved
//   hashes each and every other hash asked held by neither (target: under
//   200 ns).
// - One batch of 64 TMEM uploads, each copied and decoded, on the machine's
//   Vulkan driver; the figure is the upload thread's CPU time per texture
//   (target: under 50 us), read from the thread's own CPU clock.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"

using namespace Veltra;

namespace {

// A texture cache on the recording back end.
struct FakeCache {
    std::shared_ptr<pelvrin::fake::FakeLog> log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeDevice device{log, 0};
    RenderWorker direct{&device, "Texture Direct", pelvrin::RenderCommandListType::DIRECT};
    RenderWorker copy{&device, "Texture Copy", pelvrin::RenderCommandListType::COPY};
    ShaderLibrary library{false, false};
    TextureCache cache{&direct, &copy, 1, &library};
};

void BM_UseTextureOfAKnownHash(benchmark::State& state) {
    FakeCache fake;
    TextureCache& cache = fake.cache;
    constexpr uint64_t count = 2048;
    {
        std::lock_guard lock(cache.textureMapMutex);
        for (uint64_t i = 0; i < count; i++) {
            auto* texture = new Texture;
            texture->width = 32;
            texture->height = 32;
            cache.textureMap.add(i * 0x9E3779B97F4A7C15ull, 1, texture);
        }
    }

    uint32_t index = 0;
    interop::float2 scale;
    interop::float3 dimensions;
    bool replaced = false, hasMipmaps = false, shifted = false;
    uint64_t frame = 1;
    uint64_t i = 0;
    for (auto _ : state) {
        const uint64_t hash = (i++ % count) * 0x9E3779B97F4A7C15ull;
        benchmark::DoNotOptimize(
            cache.useTexture(hash, frame, index, scale, dimensions, replaced, hasMipmaps, shifted));
        frame += (i % count) == 0;
    }
}
BENCHMARK(BM_UseTextureOfAKnownHash);

void BM_HasReplacement(benchmark::State& state) {
    FakeCache fake;
    TextureCache& cache = fake.cache;
    constexpr uint64_t perPack = 4096;
    {
        std::lock_guard lock(cache.textureMapMutex);
        auto& maps = cache.textureMap.replacementMap.resolvedPathMaps;
        maps.resize(2);
        for (uint64_t i = 0; i < 2 * perPack; i++) {
            ReplacementResolvedPath& resolved = maps[i % 2][i * 2 * 0x9E3779B97F4A7C15ull];
            resolved.relativePath = "texture.dds";
        }
    }

    uint64_t i = 0;
    for (auto _ : state) {
        // Even multiples are held by a pack, odd ones by none.
        benchmark::DoNotOptimize(cache.hasReplacement((i++ % (4 * perPack)) * 0x9E3779B97F4A7C15ull));
    }
}
BENCHMARK(BM_HasReplacement);

uint64_t threadCPUNanoseconds(std::thread& thread) {
    clockid_t clock;
    timespec time{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &time) != 0) {
        return 0;
    }
    return uint64_t(time.tv_sec) * 1000000000ull + uint64_t(time.tv_nsec);
}

void BM_UploadBatchOf64OnTheDriver(benchmark::State& state) {
    auto renderInterface = pelvrin::CreateVulkanInterface(nullptr);
    auto device = renderInterface != nullptr ? renderInterface->createDevice("") : nullptr;
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    {
        ShaderLibrary library(false, false);
        library.setupCommonShaders(renderInterface.get(), device.get());
        RenderWorker direct(device.get(), "Texture Direct", pelvrin::RenderCommandListType::DIRECT);
        RenderWorker copy(device.get(), "Texture Copy", pelvrin::RenderCommandListType::COPY);
        TextureCache cache(&direct, &copy, 1, &library);

        std::vector<uint8_t> tmem(TextureCache::TMEMBytes);
        for (size_t i = 0; i < tmem.size(); i++) {
            tmem[i] = uint8_t(i * 13);
        }
        LoadTile tile;
        tile.siz = 2;
        tile.line = 8;
        uint64_t hash = 1;
        uint64_t frame = 1;
        uint64_t uploadThreadNanoseconds = 0;
        uint64_t textures = 0;
        std::vector<uint64_t> evicted;
        for (auto _ : state) {
            const uint64_t before = threadCPUNanoseconds(*cache.uploadThread);
            for (int i = 0; i < 64; i++) {
                cache.queueGPUUploadTMEM(hash++, frame, tmem.data(), int32_t(tmem.size()), 32, 32, 0, tile, true);
            }
            cache.waitForGPUUploads();
            uploadThreadNanoseconds += threadCPUNanoseconds(*cache.uploadThread) - before;
            textures += 64;

            state.PauseTiming();
            frame += 200;
            cache.incrementLock();
            cache.evict(frame, evicted);
            cache.decrementLock();
            state.ResumeTiming();
        }
        state.counters["upload_thread_us_per_texture"] = double(uploadThreadNanoseconds) / 1000.0 / double(textures);
    }
}
BENCHMARK(BM_UploadBatchOf64OnTheDriver)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
