#pragma once

// The description of a two-dimensional texture of one mip level and one
// layer, as the renderer's targets and framebuffer changes make them.

#include "pelvrin/render_types.h"

namespace Veltra {

inline pelvrin::RenderTextureDesc textureDesc2D(uint32_t width, uint32_t height, pelvrin::RenderFormat format,
                                                uint32_t flags,
                                                const pelvrin::RenderMultisampling& multisampling = {}) {
    pelvrin::RenderTextureDesc desc;
    desc.dimension = pelvrin::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling = multisampling;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

} // namespace Veltra
