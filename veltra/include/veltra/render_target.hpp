#pragma once

// The renderer's emulated render targets. For now only the two formats that
// the shader library's pipelines need before any target exists.

#include "pelvrin/render_types.h"

namespace Veltra {

class RenderTarget {
public:
    // Four 16-bit unorm channels with usesHDR, else four 8-bit unorm ones.
    static pelvrin::RenderFormat colorBufferFormat(bool usesHDR);
    // One 32-bit float depth channel.
    static pelvrin::RenderFormat depthBufferFormat();
};

} // namespace Veltra
