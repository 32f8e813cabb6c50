/*
 * Gives a texture defined contents by copying zeros from a CPU-written buffer on the GPU. The
 * buffer is made and cleared first, then the copy is recorded into the caller's command list.
 * Nothing is submitted here, so the caller must keep the buffer alive until the GPU has executed
 * that list.
 */
#include "zero_fill.hpp"

#include <cstring>

#include "drimzel/log.hpp"

namespace Veltra {

using pelvrin::RenderTextureLayout;

std::unique_ptr<pelvrin::RenderBuffer> makeZeroUpload(pelvrin::RenderDevice* device, const char* what) {
    std::unique_ptr<pelvrin::RenderBuffer> upload =
        device->createBuffer({ZeroUploadSize, pelvrin::RenderHeapType::UPLOAD, 0, false});
    if (upload == nullptr || upload->isEmpty()) {
        // The back end has printed why.
        return nullptr;
    }
    void* mapped = upload->map(0, nullptr);
    if (mapped == nullptr) {
        drimzel::log::warning(drimzel::log::render, "%s's upload buffer could not be mapped.", what);
        return nullptr;
    }
    // Clears the full size, not just the texels needed, so one buffer suits any format and extent
    // within the limit: 64 x 1 texels of 4 bytes use all 256.
    std::memset(mapped, 0, ZeroUploadSize);
    upload->unmap(0, nullptr);
    return upload;
}

void recordZeroFill(pelvrin::RenderCommandList& list, pelvrin::RenderTexture* texture, pelvrin::RenderBuffer* upload,
                    pelvrin::RenderFormat format, uint32_t width, uint32_t height, uint32_t readStages) {
    pelvrin::RenderTextureCopyLocation source;
    source.buffer = upload;
    source.type = pelvrin::RenderTextureCopyType::PLACED_FOOTPRINT;
    source.placedFootprint = {format, width, height, 1, width, 0};
    pelvrin::RenderTextureCopyLocation destination;
    destination.texture = texture;
    destination.type = pelvrin::RenderTextureCopyType::SUBRESOURCE;
    destination.subresource = {0, 0};
    const pelvrin::RenderBufferBarrier uploadRead{upload, 0};
    const pelvrin::RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_DEST};
    // The texture must be in the copy-destination layout before the copy runs.
    list.barriers(pelvrin::RenderBarrierStage::COPY, &uploadRead, 1, &toCopy, 1);
    list.copyTextureRegion(destination, source, 0, 0, 0, nullptr);
    // Only the texture needs a second transition; the upload buffer is not used again in this
    // recording.
    const pelvrin::RenderTextureBarrier toRead{texture, RenderTextureLayout::SHADER_READ};
    list.barriers(readStages, nullptr, 0, &toRead, 1);
}

} // namespace Veltra
