// What the full sync does for every draw call of every frame: the call's key
// (fromDrawCall, which hashes inside findMaterialsInCache) and the lookup of
// its materials, for keys already processed, with 200 draw-call presets and
// 50 materials loaded. Target: at most 150 ns per draw call on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "veltra/preset_library.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t callCount = 256;

void BM_DrawCallMaterials(benchmark::State& state) {
    PresetMaterialLibrary materials;
    for (int i = 0; i < 50; i++) {
        materials.presets["material " + std::to_string(i)].description.uvDetailScale = float(i);
    }
    PresetDrawCallLibrary drawCalls;
    for (int i = 0; i < 200; i++) {
        PresetDrawCall& preset = drawCalls.presets["preset " + std::to_string(i)];
        preset.key.tmemHashes[0] = 0x1000 + uint64_t(i % 64);
        preset.key.combineL = 0xFC121824;
        preset.mask.attribute = 0x180; // texture and combine
        preset.materialPresetName = "material " + std::to_string(i % 50);
    }

    DrawData drawData;
    std::vector<DrawCall> calls(callCount);
    for (uint32_t i = 0; i < callCount; i++) {
        for (int t = 0; t < 2; t++) {
            DrawCallTile tile;
            tile.tmemHashOrCopyId = 0x1000 + (i + t * 7) % 96;
            drawData.callTiles.push_back(tile);
        }
        calls[i].colorCombiner = {0xFC121824, 0xFF33FFFF};
        calls[i].otherMode = {0x00552048, 0x00000CF0};
        calls[i].tileIndex = 2 * i;
        calls[i].tileCount = i % 3 == 0 ? 1 : 2;
    }
    // Every key processed once, as after the first frame.
    for (const DrawCall& call : calls) {
        drawCalls.findMaterialsInCache(DrawCallKey::fromDrawCall(call, drawData), materials);
    }

    for (auto _ : state) {
        uint32_t found = 0;
        for (const DrawCall& call : calls) {
            const auto [begin, end] =
                drawCalls.findMaterialsInCache(DrawCallKey::fromDrawCall(call, drawData), materials);
            found += uint32_t(end - begin);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * callCount);
    state.counters["ns_per_call"] = benchmark::Counter(double(state.iterations()) * callCount,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrawCallMaterials);

} // namespace
