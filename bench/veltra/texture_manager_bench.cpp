// Every tile of every full sync asks the texture manager for its hash; a
// texture seen before costs the hash of its TMEM and one set lookup, and
// nothing is queued (the cache is not reached, so none is made here). A
// 64 x 32 16-bit tile reads the whole 4 KiB of TMEM; a 64 x 32 8-bit
// colour-indexed one its 2 KiB half and the palette entries it uses.
// Target: under 1 µs a tile.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "veltra/state.hpp"
#include "veltra/tmem_hasher.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;

namespace {

void uploadKnownTexture(benchmark::State& bench, uint8_t fmt, uint8_t siz, uint16_t line, uint32_t tlut) {
    std::vector<uint8_t> rdram(0x800000);
    uint32_t miIntr = 0;
    State state(
        rdram.data(), &miIntr, [] {}, rdram.size());
    for (uint32_t i = 0; i < RDP::TMEMBytes; i++) {
        state.rdp->tmem[i] = uint8_t(i * 7 + (i >> 5));
    }
    LoadTile tile;
    tile.fmt = fmt;
    tile.siz = siz;
    tile.line = line;
    const uint16_t width = 64, height = 32;
    TextureManager& manager = state.textureManager;
    manager.hashSet.insert(
        TMEMHasher::hash(state.rdp->tmem, tile, width, height, tlut, TMEMHasher::CurrentHashVersion));

    uint64_t frame = 0;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(manager.uploadTexture(&state, tile, nullptr, ++frame, width, height, tlut));
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()));
}

void BM_UploadKnownTexture16Bit(benchmark::State& bench) { uploadKnownTexture(bench, 0, 2, 16, 0); }
void BM_UploadKnownTextureIndexed8Bit(benchmark::State& bench) { uploadKnownTexture(bench, 2, 1, 8, 0x8000); }

BENCHMARK(BM_UploadKnownTexture16Bit);
BENCHMARK(BM_UploadKnownTextureIndexed8Bit);

} // namespace
