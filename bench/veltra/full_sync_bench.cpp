// The display-list thread's full sync of a 2,000-call workload in one pair:
// the tile checks, the flags and descriptions, the parameters, the uploads'
// submission, the replay of one load per call and the TMEM hash of every
// tile (all of them known to the texture cache already), the material
// lookup, the publication and the next workload's start; render to RAM off.
// The recording back end stands in for the GPU, so the waits for it cost
// nothing; the CPU column is the display-list thread's own time (the
// uploaders' threads copy meanwhile). The refill lies outside the timed
// part. Target: under 1 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/buffer_uploader.hpp"
#include "veltra/options.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload_queue.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t CallCount = 2000;
constexpr uint32_t TextureAddress = 0x300000;

void refill(Workload& w) {
    DrawData& d = w.drawData;
    w.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    FramebufferPair& pair = w.fbPairs[w.fbPairCount - 1];
    pair.changeProjection(0, Projection::Type::Perspective);
    for (uint32_t call = 0; call < CallCount; call++) {
        // One 32 x 8 16-bit load a call, eight textures in turn.
        LoadOperation load;
        load.tile.siz = 2;
        load.tile.line = 8;
        load.tile.ult = uint16_t((call & 7) * 8 * 4);
        load.tile.lrs = 31 * 4;
        load.tile.lrt = uint16_t(((call & 7) * 8 + 7) * 4);
        load.texture = {TextureAddress, 0, 2, 32};
        d.loadOperations.push_back(load);

        GameCall& gameCall = pair.nextGameCall();
        gameCall = GameCall();
        DrawCall& c = gameCall.callDesc;
        c.triangleCount = 8;
        c.otherMode = {0x00552078 | (call & 1), 0};
        c.colorCombiner = {0x00FFFE04, 0xFFFFF3F9};
        c.loadIndex = call;
        c.loadCount = 1;
        c.tileIndex = uint32_t(d.callTiles.size());
        c.tileCount = 1;
        c.minWorldMatrix = uint16_t(call & 7);
        pair.commitGameCall();

        DrawCallTile tile;
        tile.valid = 1;
        tile.loadTile = load.tile;
        tile.loadTile.cms = tile.loadTile.cmt = 2;
        tile.sampleWidth = 32;
        tile.sampleHeight = 8;
        tile.lineWidth = 32;
        d.callTiles.push_back(tile);
        interop::RDPTile rdpTile;
        rdpTile.siz = 2;
        rdpTile.cms = rdpTile.cmt = 2;
        rdpTile.nativeSampler = 9;
        d.rdpTiles.push_back(rdpTile);
    }
    for (uint32_t i = 0; i < 8; i++) {
        d.worldTransforms.push_back(float4x4::identity());
    }
}

void BM_FullSync(benchmark::State& bench) {
    std::vector<uint8_t> rdram(0x800000);
    for (uint32_t i = 0; i < 32 * 64 * 2; i++) {
        rdram[TextureAddress + i] = uint8_t(i * 37);
    }
    uint32_t miIntr = 0;
    auto log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeInterface renderInterface{log};
    pelvrin::fake::FakeDevice device{log, 0};
    device.capabilities.maxTextureSize = 16384;
    RenderWorker worker{&device, "Framebuffer Graphics", pelvrin::RenderCommandListType::DIRECT};
    RenderWorker directWorker{&device, "Texture Direct", pelvrin::RenderCommandListType::DIRECT};
    RenderWorker copyWorker{&device, "Texture Copy", pelvrin::RenderCommandListType::COPY};
    ShaderLibrary library{false, false};
    library.setupCommonShaders(&renderInterface, &device);
    library.setupMultisamplingShaders(&renderInterface, &device, pelvrin::RenderMultisampling());
    BufferUploader drawDataUploader{&device};
    BufferUploader extraDataUploader{&device};
    BufferUploader tilesUploader{&device};
    RasterShaderCache shaderCache{1, 1};
    shaderCache.setup(&device, pelvrin::RenderShaderFormat::SPIRV, &library, pelvrin::RenderMultisampling());
    shaderCache.getGPUShaderUber()->waitForPipelineCreation();
    TextureCache textureCache{&directWorker, &copyWorker, 1, &library};
    WorkloadQueue workloads;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    emulatorConfig.renderToRAM = false;
    EnhancementConfiguration enhancementConfig;

    auto state = std::make_unique<State>(
        rdram.data(), &miIntr, [] {}, rdram.size());
    State::External external;
    external.device = &device;
    external.framebufferGraphicsWorker = &worker;
    external.shaderLibrary = &library;
    external.drawDataUploader = &drawDataUploader;
    external.extraDataUploader = &extraDataUploader;
    external.tilesUploader = &tilesUploader;
    external.workloadQueue = &workloads;
    external.rasterShaderCache = &shaderCache;
    external.textureCache = &textureCache;
    external.userConfig = &userConfig;
    external.emulatorConfig = &emulatorConfig;
    external.enhancementConfig = &enhancementConfig;
    state->setup(external);

    // The first frame makes the textures and shaders known.
    refill(state->workload());
    state->fullSync();
    workloads.threadAdvanceBarrier();
    for (auto _ : bench) {
        bench.PauseTiming();
        refill(state->workload());
        bench.ResumeTiming();
        state->fullSync();
        bench.PauseTiming();
        workloads.threadAdvanceBarrier();
        bench.ResumeTiming();
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()) * CallCount);
    state.reset();
}

BENCHMARK(BM_FullSync)->Unit(benchmark::kMicrosecond);

} // namespace
