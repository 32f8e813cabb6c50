// Framebuffer::copyNativeToRAM, the read-back of an encoded framebuffer
// into RDRAM after every full sync of render-to-RAM: the bytes of a mapped
// read-back buffer (here the recording back end's memory) placed into RDRAM
// order. Target: a 320 x 240 16-bit image (153,600 bytes) in under 20
// microseconds on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/framebuffer.hpp"

namespace {

using namespace pelvrin;

void BM_CopyNativeToRAM(benchmark::State& state) {
    const uint8_t siz = uint8_t(state.range(0));
    constexpr uint32_t width = 320, height = 240;
    auto log = std::make_shared<fake::FakeLog>();
    fake::FakeDevice device{log, 0};
    Veltra::Framebuffer fb;
    fb.siz = siz;
    fb.width = width;
    const uint32_t bytes = fb.imageRowBytes(width) * height;
    Veltra::NativeTarget& native = fb.nativeTarget;
    native.writeBuffers.emplace_back();
    Veltra::NativeTarget::WriteBuffer& wb = native.writeBuffers.back();
    wb.readbackBuffer = device.createBuffer({bytes, RenderHeapType::READBACK, RenderBufferFlag::NONE, false});
    wb.size = bytes;
    wb.writtenEnd = bytes;
    auto& memory = dynamic_cast<fake::FakeBuffer&>(*wb.readbackBuffer).memory;
    for (uint32_t i = 0; i < bytes; i++) {
        memory[i] = uint8_t(i * 7 + (i >> 9));
    }
    std::vector<uint8_t> rdram(bytes);
    for (auto _ : state) {
        native.writeBuffersUsed = 1;
        native.writeBuffersRead = 0;
        fb.copyNativeToRAM(rdram.data(), width, 0, height);
        benchmark::DoNotOptimize(rdram.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

} // namespace

// 320 x 240 at 16 bits (a colour or the depth image), and at 32 bits.
BENCHMARK(BM_CopyNativeToRAM)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
