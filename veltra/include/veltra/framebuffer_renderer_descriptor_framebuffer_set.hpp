#pragma once

// Set 3 of the raster pipelines (and set 1 of the vertex depth test): the
// framebuffer parameters, its colour image and the background depth.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class FramebufferRendererDescriptorFramebufferSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit FramebufferRendererDescriptorFramebufferSet(pelvrin::RenderDevice* device);

    uint32_t fbParamsIndex = 0;
    uint32_t colorIndex = 0;
    uint32_t backgroundDepthIndex = 0;
};

} // namespace Veltra
