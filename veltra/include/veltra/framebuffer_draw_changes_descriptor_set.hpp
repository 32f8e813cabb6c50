#pragma once

// Set 0 of the passes that draw framebuffer changes into a target.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class FramebufferDrawChangesDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit FramebufferDrawChangesDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t colorIndex = 0;
    uint32_t depthIndex = 0;
    uint32_t booleanIndex = 0;
};

} // namespace Veltra
