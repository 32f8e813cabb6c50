// The full sync replays every recorded texture load into TMEM once: one load
// tile that fills the whole 4 KiB of TMEM, a 64 x 32 16-bit texture (rows of
// 16 words, every other row swapped), and the same bytes as a 32 x 32
// 32-bit RGBA texture split over both halves. Target: under 2 µs a load.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "veltra/state.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t ImageAddress = 0x100000;

void replayFullTMEM(benchmark::State& bench, uint8_t siz, uint16_t width, uint16_t line) {
    std::vector<uint8_t> rdram(0x800000);
    for (size_t i = 0; i < rdram.size(); i++) {
        rdram[i] = uint8_t(i * 7);
    }
    uint32_t miIntr = 0;
    State state(
        rdram.data(), &miIntr, [] {}, rdram.size());
    Workload workload;
    workload.reset();
    state.setWorkload(&workload);

    LoadTile tile;
    tile.fmt = 0;
    tile.siz = siz;
    tile.line = line;
    tile.tmem = 0;
    tile.uls = 0;
    tile.ult = 0;
    tile.lrs = uint16_t((width - 1) << 2);
    tile.lrt = uint16_t(31 << 2);
    const LoadTexture image{ImageAddress, 0, siz, width};

    RDP& rdp = *state.rdp;
    for (auto _ : bench) {
        rdp.loadTileOperation(tile, image, false);
        benchmark::DoNotOptimize(rdp.tmem);
        benchmark::ClobberMemory();
    }
    bench.SetBytesProcessed(int64_t(bench.iterations()) * RDP::TMEMBytes);
}

void BM_ReplayLoadTile16Bit(benchmark::State& bench) { replayFullTMEM(bench, 2, 64, 16); }
void BM_ReplayLoadTileRGBA32(benchmark::State& bench) { replayFullTMEM(bench, 3, 32, 8); }

BENCHMARK(BM_ReplayLoadTile16Bit);
BENCHMARK(BM_ReplayLoadTileRGBA32);

} // namespace
