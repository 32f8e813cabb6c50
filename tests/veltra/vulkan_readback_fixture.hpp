#pragma once

// The driver fixture of the renderer's GPU tests with a read-back of
// single-sampled RGBA8 textures (the colour targets and tile copies without
// HDR) and the upload of a texture from texels.

#include <cstdint>
#include <cstring>
#include <memory>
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

    // A texture of width x height texels and the upload buffer that fills
    // it, which lives until the list has run.
    struct Upload {
        std::unique_ptr<pelvrin::RenderBuffer> buffer;
        std::unique_ptr<pelvrin::RenderTexture> texture;
        pelvrin::RenderFormat format;
        uint32_t width, height;
    };

    Upload uploadTexture(pelvrin::RenderFormat format, const void* texels, uint32_t texelBytes, uint32_t width,
                         uint32_t height) {
        Upload made{buffer(uint64_t(width) * height * texelBytes, pelvrin::RenderHeapType::UPLOAD),
                    device->createTexture(texture2D(width, height, format)), format, width, height};
        std::memcpy(made.buffer->map(0, nullptr), texels, uint64_t(width) * height * texelBytes);
        made.buffer->unmap(0, nullptr);
        return made;
    }

    // The upload's copy, leaving the texture in COPY_DEST.
    static void recordUpload(pelvrin::RenderCommandList& list, const Upload& upload) {
        using namespace pelvrin;
        RenderTextureCopyLocation footprint;
        footprint.buffer = upload.buffer.get();
        footprint.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        footprint.placedFootprint = {upload.format, upload.width, upload.height, 1, upload.width, 0};
        RenderTextureCopyLocation destination;
        destination.texture = upload.texture.get();
        destination.type = RenderTextureCopyType::SUBRESOURCE;
        destination.subresource = {0, 0};
        const RenderBufferBarrier uploadRead{upload.buffer.get(), 0};
        const RenderTextureBarrier toCopy{upload.texture.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, &uploadRead, 1, &toCopy, 1);
        list.copyTextureRegion(destination, footprint, 0, 0, 0, nullptr);
    }
};

} // namespace veltra_test
