#pragma once

// The target of a buffer upload: a host-visible buffer on the upload heap
// that the uploader's thread writes, and a device-local buffer of the same
// size on the default heap that shaders read. Owned by whoever owns the
// data, never by the uploader. A pair whose defaultBuffer is null has never
// been created (or its creation failed); it only grows.

#include <cstdint>
#include <memory>
#include <vector>

#include "pelvrin/render_interface.h"

namespace Veltra {

struct BufferPair {
    std::unique_ptr<pelvrin::RenderBuffer> uploadBuffer;
    std::unique_ptr<pelvrin::RenderBuffer> defaultBuffer;
    // One view of defaultBuffer per format of the upload that created it, in
    // the order of its formats.
    std::vector<std::unique_ptr<pelvrin::RenderBufferFormattedView>> formattedViews;
    // Byte size of both buffers.
    uint64_t allocatedSize = 0;
    // Destruction releases the views, then defaultBuffer, then uploadBuffer.
};

} // namespace Veltra
