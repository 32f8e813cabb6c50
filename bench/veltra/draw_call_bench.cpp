// The display-list thread's per-draw-call cost of the lazy rule: loading a
// changed draw state (a two-tile two-cycle combiner, lights on) and closing
// the call into its framebuffer pair, with the light manager fed. Target:
// under 1 µs a call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "veltra/state.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t CallsPerWorkload = 2000;

void openPair(State& state, Workload& workload) {
    workload.reset();
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    state.currentFramebufferPair().changeProjection(0, Projection::Type::Perspective);
}

void BM_LoadDrawStateAndFlush(benchmark::State& bench) {
    std::vector<uint8_t> rdram(0x800000);
    uint32_t miIntr = 0;
    State state(
        rdram.data(), &miIntr, [] {}, rdram.size());
    Workload workload;
    state.setWorkload(&workload);

    RDP& rdp = *state.rdp;
    // Two cycles: (TEXEL1 - TEXEL0) * LOD_FRACTION + TEXEL0, then
    // COMBINED * SHADE; the alpha inputs read nothing.
    rdp.combineStack[0] = {(2u << 20) | (13u << 15) | (7u << 12) | (7u << 9) | (0u << 5) | 4u,
                           (1u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (7u << 9) |
                               (7u << 6) | (7u << 3) | 7u};
    rdp.otherMode = {0x00000030, 1u << 20};
    for (uint32_t t = 0; t < 2; t++) {
        LoadTile& tile = rdp.tiles[t];
        tile.siz = 2;
        tile.line = 8;
        tile.tmem = uint16_t(t * 0x100);
        tile.masks = 5;
        tile.maskt = 5;
        tile.lrs = 31 * 4;
        tile.lrt = 31 * 4;
    }
    RSP& rsp = *state.rsp;
    rsp.lightCount = 2;
    for (uint32_t i = 0; i < 3; i++) {
        rsp.lights[i * 16 + (0 ^ 3)] = uint8_t(80 * i + 40);
        rsp.lights[i * 16 + (9 ^ 3)] = uint8_t(i == 0 ? 127 : 0);
        rsp.lights[i * 16 + (8 ^ 3)] = uint8_t(i == 1 ? 127 : 0);
    }
    state.drawCall.textureOn = 1;
    state.drawCall.textureLevels = 1;
    openPair(state, workload);

    for (auto _ : bench) {
        if (workload.gameCallCount == CallsPerWorkload) {
            bench.PauseTiming();
            openPair(state, workload);
            bench.ResumeTiming();
        }
        state.updateDrawStatusAttribute(DrawAttribute::Texture);
        state.updateDrawStatusAttribute(DrawAttribute::PrimColor);
        state.updateDrawStatusAttribute(DrawAttribute::Lights);
        state.loadDrawState();
        state.drawCall.triangleCount = 2;
        state.flush();
    }
    benchmark::DoNotOptimize(workload.drawData.rdpTiles.data());
    bench.SetItemsProcessed(bench.iterations());
}

BENCHMARK(BM_LoadDrawStateAndFlush);

} // namespace
