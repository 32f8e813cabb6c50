// One frame's draw data through a buffer uploader: submit (its pairs are
// large enough already) and the thread's copy of 23 ranges, 8 MiB in all,
// into the staging buffers; the caller waits for it. The figure is staged
// bytes per second, the copy running on the uploader's one thread. The
// staging buffers are host memory of the recording back end, as upload-heap
// memory is host memory on the device.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/buffer_uploader.hpp"

using namespace Veltra;

namespace {

struct DrawBuffer {
    uint64_t bytes;
    uint64_t stride;
};

// 8 of 512 KiB, 7 of 384 KiB and 8 of 176 KiB: 8 MiB.
std::vector<DrawBuffer> frameBuffers() {
    std::vector<DrawBuffer> buffers;
    const uint64_t strides[] = {16, 64, 24, 4, 48, 32, 8, 12};
    for (int i = 0; i < 23; i++) {
        const uint64_t kib = i < 8 ? 512 : (i < 15 ? 384 : 176);
        buffers.push_back({kib * 1024, strides[i % 8]});
    }
    return buffers;
}

void BM_SubmitAndStageOneFrame(benchmark::State& state) {
    auto log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeDevice device(log, 0);
    RenderWorker worker(&device, "Workload Graphics", pelvrin::RenderCommandListType::DIRECT);
    BufferUploader uploader(&device);

    const std::vector<DrawBuffer> buffers = frameBuffers();
    std::vector<std::vector<uint8_t>> arrays;
    std::vector<BufferPair> pairs(buffers.size());
    std::vector<BufferUploader::Upload> uploads;
    uint64_t frameBytes = 0;
    for (size_t i = 0; i < buffers.size(); i++) {
        arrays.emplace_back(buffers[i].bytes, uint8_t(i));
        BufferUploader::Upload upload;
        upload.data = arrays.back().data();
        upload.rangeEnd = buffers[i].bytes / buffers[i].stride;
        upload.stride = buffers[i].stride;
        upload.bufferFlags = pelvrin::RenderBufferFlag::STORAGE;
        upload.bufferPair = &pairs[i];
        uploads.push_back(upload);
        frameBytes += buffers[i].bytes;
    }
    // The first frame creates the pairs and touches their memory.
    uploader.submit(&worker, uploads);
    uploader.wait();

    for (auto _ : state) {
        uploader.submit(&worker, uploads);
        uploader.wait();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * frameBytes));
}
BENCHMARK(BM_SubmitAndStageOneFrame)->UseRealTime();

} // namespace
