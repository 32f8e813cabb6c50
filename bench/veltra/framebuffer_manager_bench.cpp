// The framebuffer tracker's RAM work on the display-list side, over the
// mid-race frame's four tracked images (three 320 x 240 16-bit colour
// images and the depth image, 153,600 bytes each):
// - FramebufferManager::checkRAM over three of them, one XXH3-64 pass over
//   460,800 bytes. Target: under 60 microseconds a check.
// - The first display list's snapshot and check of all four (storeRAM
//   then checkRAM). Target: under 100 microseconds.
// - The same as the display-list side runs it in a race, one storeRAM that
//   checks too, with the depth image and one of the three colour images
//   (in turn) changed since the last check: the two unchanged snapshots
//   are shared, not copied.
// - hashTracking at the end of a full sync. Target: under 40 microseconds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "veltra/framebuffer_manager.hpp"
#include "veltra/framebuffer_storage.hpp"

namespace {

constexpr uint32_t Width = 320, Height = 240, ImageBytes = Width * Height * 2;

// An 8 MiB RDRAM of distinct bytes and a tracker of count images.
struct Tracked {
    explicit Tracked(uint32_t count) : rdram(8u << 20), manager(rdram.size()) {
        for (size_t i = 0; i < rdram.size(); i++) {
            rdram[i] = uint8_t(i * 7 + (i >> 9));
        }
        for (uint32_t n = 0; n < count; n++) {
            Veltra::Framebuffer& fb = manager.get(0x100000u * (n + 1), 2, Width, Height);
            fb.modifiedBytes = fb.imageRowBytes(Width) * Height;
            fb.maxHeight = Height;
        }
        manager.checkRAM(rdram.data(), changed, true);
    }

    std::vector<uint8_t> rdram;
    Veltra::FramebufferManager manager;
    std::vector<Veltra::Framebuffer*> changed;
};

void BM_CheckThreeFramebuffers(benchmark::State& state) {
    Tracked t(3);
    for (auto _ : state) {
        t.manager.checkRAM(t.rdram.data(), t.changed, true);
        benchmark::DoNotOptimize(t.changed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * ImageBytes);
}

void BM_StoreThenCheckFourFramebuffers(benchmark::State& state) {
    Tracked t(4);
    Veltra::FramebufferStorage storage;
    for (auto _ : state) {
        storage.reset();
        t.manager.storeRAM(storage, t.rdram.data(), 0);
        t.manager.checkRAM(t.rdram.data(), t.changed, true);
        benchmark::DoNotOptimize(storage.bytes.data());
        benchmark::DoNotOptimize(t.changed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4 * ImageBytes);
}

void BM_StoreAndCheckFourFramebuffersTwoChanged(benchmark::State& state) {
    Tracked t(4);
    Veltra::FramebufferStorage storage;
    uint32_t frame = 0;
    for (auto _ : state) {
        // The depth image (the fourth) and the colour image drawn this frame.
        t.rdram[0x400000u + frame % 97] ^= 1;
        t.rdram[0x100000u * (1 + frame % 3) + frame % 89] ^= 1;
        frame++;
        storage.reset();
        t.manager.storeRAM(storage, t.rdram.data(), 0, &t.changed);
        benchmark::DoNotOptimize(t.changed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4 * ImageBytes);
}

void BM_HashTrackingFourFramebuffers(benchmark::State& state) {
    Tracked t(4);
    for (auto _ : state) {
        t.manager.hashTracking(t.rdram.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4 * ImageBytes);
}

} // namespace

BENCHMARK(BM_CheckThreeFramebuffers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreThenCheckFourFramebuffers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreAndCheckFourFramebuffersTwoChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashTrackingFourFramebuffers)->Unit(benchmark::kMicrosecond);
