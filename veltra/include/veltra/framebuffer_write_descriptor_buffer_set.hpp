#pragma once

// Set 0 of the RAM writing passes: the RAM image written.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class FramebufferWriteDescriptorBufferSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit FramebufferWriteDescriptorBufferSet(pelvrin::RenderDevice* device);

    uint32_t outputIndex = 0;
};

} // namespace Veltra
