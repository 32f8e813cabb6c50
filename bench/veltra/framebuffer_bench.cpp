// The CPU byte swap of Framebuffer::copyRAMToNativeAndChanges and of the
// read-back, which run over whole framebuffers every frame: RDRAM words
// into native order and back, through the kernel swapWords picks and each
// kernel by name. Target: at least 4 GB/s on one core, a 320 x 240 16-bit
// framebuffer (153,600 bytes) in under 40 microseconds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "veltra/framebuffer.hpp"

namespace {

void BM_SwapFramebufferWords(benchmark::State& state) {
    const uint32_t bytes = uint32_t(state.range(0));
    std::vector<uint8_t> rdram(bytes);
    for (uint32_t i = 0; i < bytes; i++) {
        rdram[i] = uint8_t(i * 7);
    }
    std::vector<uint8_t> native(bytes);
    for (auto _ : state) {
        Veltra::Framebuffer::swapWords(native.data(), rdram.data(), bytes);
        benchmark::DoNotOptimize(native.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// range(1): the kernel, as Framebuffer::SwapKernel.
void BM_SwapFramebufferWordsWith(benchmark::State& state) {
    const uint32_t bytes = uint32_t(state.range(0));
    const auto kernel = Veltra::Framebuffer::SwapKernel(state.range(1));
    std::vector<uint8_t> rdram(bytes);
    for (uint32_t i = 0; i < bytes; i++) {
        rdram[i] = uint8_t(i * 7);
    }
    std::vector<uint8_t> native(bytes);
    if (!Veltra::Framebuffer::swapWordsWith(kernel, native.data(), rdram.data(), bytes)) {
        state.SkipWithError("the kernel is not on this machine");
        return;
    }
    for (auto _ : state) {
        Veltra::Framebuffer::swapWordsWith(kernel, native.data(), rdram.data(), bytes);
        benchmark::DoNotOptimize(native.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

} // namespace

// 320 x 240 at 16 bits, and at 32 bits.
BENCHMARK(BM_SwapFramebufferWords)->Arg(153600)->Arg(307200);
// 320 x 240 at 16 bits through scalar, SSE2 and AVX2.
BENCHMARK(BM_SwapFramebufferWordsWith)->ArgsProduct({{153600}, {0, 1, 2}});
