#pragma once

// The driver fixture of the renderer's GPU tests with a read-back of
// single-sampled RGBA8 textures (the colour targets and tile copies without
// HDR).

#include <cstdint>
#include <cstring>
#include <vector>

#include "veltra/render_worker.hpp"
#include "vulkan_test_device.h"

namespace veltra_test {

class VulkanReadbackTest : public pelvrin_test::VulkanDeviceTest {
protected:
    // The whole texture, four bytes a texel, row after row; width and height
    // are the texture's. Moves it to the copy-source layout.
    std::vector<uint8_t> readColor(Veltra::RenderWorker* worker, pelvrin::RenderTexture* texture, uint32_t width,
                                   uint32_t height) {
        auto readback = buffer(uint64_t(width) * height * 4, pelvrin::RenderHeapType::READBACK);
        {
            Veltra::RenderWorkerExecution execution(worker);
            const pelvrin::RenderTextureBarrier toCopy{texture, pelvrin::RenderTextureLayout::COPY_SOURCE};
            worker->commandList->barriers(pelvrin::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            recordReadback(*worker->commandList, texture, readback.get());
        }
        std::vector<uint8_t> texels(uint64_t(width) * height * 4);
        std::memcpy(texels.data(), readback->map(0, nullptr), texels.size());
        readback->unmap(0, nullptr);
        return texels;
    }
};

} // namespace veltra_test
