// getGPUShader of a built description among a few hundred, as the draw
// recording calls it per draw call: the description's hash, the map lock
// and the lookup. Target: under 200 ns per lookup.
#include <benchmark/benchmark.h>

#include <thread>

#include "pelvrin_fake/fake_render.h"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/shader_library.hpp"

using namespace Veltra;

namespace {

void BM_GetGPUShaderOfABuiltDescription(benchmark::State& state) {
    auto log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeInterface renderInterface(log);
    pelvrin::fake::FakeDevice device(log, 0);
    ShaderLibrary library(false, false);
    library.setupCommonShaders(&renderInterface, &device);
    RasterShaderCache cache(2, 2);
    cache.setup(&device, pelvrin::RenderShaderFormat::SPIRV, &library, pelvrin::RenderMultisampling{});
    cache.getGPUShaderUber()->waitForPipelineCreation();
    constexpr uint32_t count = 300;
    for (uint32_t i = 0; i < count; i++) {
        cache.submit({i, 0, 0x00552078, 0, RenderFlags::smoothShading});
    }
    while (cache.shaderCount() < count) {
        std::this_thread::yield();
    }
    const ShaderDescription known{count / 2, 0, 0x00552078, 0, RenderFlags::smoothShading};
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.getGPUShader(known));
    }
}
BENCHMARK(BM_GetGPUShaderOfABuiltDescription);

} // namespace
