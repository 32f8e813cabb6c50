// FramebufferManager::checkRAM over three tracked 320 x 240 16-bit images
// (a frame's colour, depth and a second colour image), as the display-list
// side runs it at the first display list of every frame: one XXH3-64 pass
// over 460,800 bytes. Target: under 60 microseconds a check.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "veltra/framebuffer_manager.hpp"

namespace {

void BM_CheckThreeFramebuffers(benchmark::State& state) {
    constexpr uint32_t width = 320, height = 240;
    std::vector<uint8_t> rdram(8u << 20);
    for (size_t i = 0; i < rdram.size(); i++) {
        rdram[i] = uint8_t(i * 7 + (i >> 9));
    }
    Veltra::FramebufferManager manager(rdram.size());
    for (uint32_t address : {0x100000u, 0x200000u, 0x300000u}) {
        Veltra::Framebuffer& fb = manager.get(address, 2, width, height);
        fb.modifiedBytes = fb.imageRowBytes(width) * height;
    }
    std::vector<Veltra::Framebuffer*> changed;
    manager.checkRAM(rdram.data(), changed, true);
    for (auto _ : state) {
        manager.checkRAM(rdram.data(), changed, true);
        benchmark::DoNotOptimize(changed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * width * height * 2);
}

} // namespace

BENCHMARK(BM_CheckThreeFramebuffers)->Unit(benchmark::kMicrosecond);
