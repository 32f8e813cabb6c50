// The emulated RSP's vertex load: 32 lit, fogged vertices through setVertex
// and setVertexCommon after a matrix and a light change (a world transform
// and a light set appended each time), their lists, transformed and screen
// positions. Target: under 3 µs a load (about 100 ns a vertex).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "veltra/gbi.hpp"
#include "veltra/state.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t VertexAddress = 0x20000;
constexpr uint32_t LoadsPerWorkload = 600;

// A big-endian halfword at byte address a of an RDRAM image in host order.
void putHalf(std::vector<uint8_t>& rdram, uint32_t a, uint16_t value) {
    rdram[(a ^ 2) + 0] = uint8_t(value);
    rdram[(a ^ 2) + 1] = uint8_t(value >> 8);
}

void BM_VertexLoad32LitFogged(benchmark::State& bench) {
    std::vector<uint8_t> rdram(0x800000);
    uint32_t miIntr = 0;
    State state(
        rdram.data(), &miIntr, [] {}, rdram.size());
    Workload workload;
    workload.reset();
    state.setWorkload(&workload);

    GBI gbi;
    gbi.constants = {{F3DENUM::G_MTX_PROJECTION, 1},
                     {F3DENUM::G_MTX_LOAD, 2},
                     {F3DENUM::G_MTX_PUSH, 4},
                     {F3DENUM::G_CULL_BOTH, 0x3000},
                     {F3DENUM::G_CULL_FRONT, 0x1000}};
    RSP& rsp = *state.rsp;
    rsp.setGBI(&gbi);
    for (uint32_t k = 0; k < 32; k++) {
        const uint32_t v = VertexAddress + 16 * k;
        putHalf(rdram, v + 0, uint16_t(k * 10));
        putHalf(rdram, v + 2, uint16_t(300 - k * 7));
        putHalf(rdram, v + 4, uint16_t(-500));
        putHalf(rdram, v + 8, uint16_t(k * 32));
        putHalf(rdram, v + 10, uint16_t(k * 16));
        rdram[(v + 12) ^ 3] = 0x40;
        rdram[(v + 13) ^ 3] = 0x80;
        rdram[(v + 14) ^ 3] = 0xC0;
    }
    // A perspective view-projection and a moved model-view.
    rsp.viewProjStack[0] = {{1.5f, 0, 0, 0}, {0, 2.0f, 0, 0}, {0, 0, -1.0f, -1.0f}, {0, 0, -2.0f, 0}};
    rsp.projStack[0] = rsp.viewProjStack[0];
    rsp.modelViewStack[0] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, -3, -200, 1}};
    rsp.viewportStack[0] = {{160, 120, 0.5f}, {160, 120, 0.5f}};
    rsp.projectionChanged = true;
    rsp.setLightCount(2);
    for (uint32_t i = 0; i < 3; i++) {
        rsp.lights[i * 16 + (0 ^ 3)] = uint8_t(80 * i + 40);
        rsp.lights[i * 16 + ((8 + i) ^ 3)] = 127;
    }
    rsp.setGeometryMode(0x00020000 | 0x00010000); // lighting, fog
    rsp.setTexture(0, 0, 1, 0x8000, 0x8000);

    uint32_t loads = 0;
    for (auto _ : bench) {
        if (++loads == LoadsPerWorkload) {
            bench.PauseTiming();
            workload.reset();
            loads = 0;
            bench.ResumeTiming();
        }
        rsp.modelViewProjChanged = true; // as after a matrix command
        rsp.lightsChanged = true;        // as after a light command
        rsp.setVertex(VertexAddress, 32, 0);
    }
    benchmark::DoNotOptimize(workload.drawData.posScreen.data());
    bench.SetItemsProcessed(bench.iterations() * 32);
}

BENCHMARK(BM_VertexLoad32LitFogged);

} // namespace
