// Render workers and the buffer uploader on a real driver with the
// validation layers on, synchronisation validation included (see
// tests/pelvrin/vulkan_test_device.h): what the GPU copied is read back byte
// for byte.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "upload_fixture.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/render_worker.hpp"
#include "vulkan_test_device.h"

using namespace pelvrin;
using pelvrin_test::VulkanDeviceTest;
using Veltra::BufferPair;
using Veltra::BufferUploader;
using Veltra::RenderWorker;
using Veltra::RenderWorkerExecution;
using veltra_test::pattern;
using veltra_test::storageUpload;

namespace {

class VulkanUploadTest : public VulkanDeviceTest {
protected:
    std::unique_ptr<RenderBuffer> buffer(uint64_t size, RenderHeapType heap) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heap;
        return device->createBuffer(desc);
    }

    static std::vector<uint8_t> read(RenderBuffer& buffer, size_t size) {
        std::vector<uint8_t> bytes(size);
        std::memcpy(bytes.data(), buffer.map(0, nullptr), size);
        buffer.unmap(0, nullptr);
        return bytes;
    }

    // The batch copied into the pairs, then every pair's first size bytes
    // copied on into a readback buffer of its own, in one submission.
    std::vector<std::unique_ptr<RenderBuffer>> uploadAndRead(RenderWorker& worker, BufferUploader& uploader,
                                                             const std::vector<BufferUploader::Upload>& batch,
                                                             const std::vector<uint64_t>& sizes) {
        uploader.submit(&worker, batch);
        RenderCommandList& list = *worker.commandList;
        list.begin();
        uploader.commandListBeforeBarriers(&worker);
        uploader.commandListCopyResources(&worker);
        uploader.commandListAfterBarriers(&worker);
        std::vector<std::unique_ptr<RenderBuffer>> readbacks;
        for (size_t i = 0; i < batch.size(); i++) {
            readbacks.push_back(buffer(sizes[i], RenderHeapType::READBACK));
            list.copyBufferRegion({readbacks.back().get(), 0}, {batch[i].bufferPair->defaultBuffer.get(), 0}, sizes[i]);
        }
        list.end();
        uploader.wait();
        worker.execute();
        worker.wait();
        return readbacks;
    }
};

// The second batch updates part of the first pair in place and outgrows the
// second, which is re-created and filled from element 0.
TEST_F(VulkanUploadTest, TwoBatchesAreCopiedByteForByte) {
    RenderWorker worker(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    BufferUploader uploader(device.get());
    BufferPair first, second;

    const std::vector<uint8_t> a = pattern(1024, 1);
    const std::vector<uint8_t> b = pattern(200, 2);
    auto readbacks = uploadAndRead(
        worker, uploader, {storageUpload(first, a.data(), 0, 256, 4), storageUpload(second, b.data(), 0, 25, 8)},
        {1024, 200});
    EXPECT_EQ(read(*readbacks[0], 1024), a);
    EXPECT_EQ(read(*readbacks[1], 200), b);

    std::vector<uint8_t> a2 = a;
    const std::vector<uint8_t> fresh = pattern(1024, 90);
    std::memcpy(a2.data() + 400, fresh.data() + 400, 200); // elements 100 to 149
    const std::vector<uint8_t> b2 = pattern(4000, 3);
    readbacks = uploadAndRead(
        worker, uploader, {storageUpload(first, a2.data(), 100, 150, 4), storageUpload(second, b2.data(), 300, 500, 8)},
        {1024, 4000});
    EXPECT_EQ(read(*readbacks[0], 1024), a2);
    EXPECT_EQ(read(*readbacks[1], 4000), b2);
}

// Each scope submits its own batch and has completed it when it ends: the
// readback holds the scope's bytes before the next scope begins.
TEST_F(VulkanUploadTest, TwoExecutionScopesCompleteTwoSubmissions) {
    RenderWorker worker(device.get(), "Texture Copy", RenderCommandListType::COPY);
    auto source = buffer(256, RenderHeapType::UPLOAD);
    auto target = buffer(256, RenderHeapType::READBACK);

    for (uint8_t seed : {10, 20}) {
        const std::vector<uint8_t> bytes = pattern(256, seed);
        std::memcpy(source->map(0, nullptr), bytes.data(), bytes.size());
        source->unmap(0, nullptr);
        {
            RenderWorkerExecution execution(&worker);
            // Orders this copy after the last scope's write of the target.
            const RenderBufferBarrier write{target.get(), 2};
            worker.commandList->barriers(RenderBarrierStage::COPY, &write, 1, nullptr, 0);
            worker.commandList->copyBufferRegion({target.get(), 0}, {source.get(), 0}, 256);
        }
        EXPECT_EQ(read(*target, 256), bytes) << "scope " << int(seed);
    }
}

} // namespace
