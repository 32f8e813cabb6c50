#pragma once

// Set 1 of the RAM writing passes: the target read.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class FramebufferWriteDescriptorTextureSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit FramebufferWriteDescriptorTextureSet(pelvrin::RenderDevice* device);

    uint32_t inputIndex = 0;
};

} // namespace Veltra
