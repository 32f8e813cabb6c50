#pragma once

// The counter of changed pixels that the clearing pass zeroes.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class FramebufferClearChangesDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit FramebufferClearChangesDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t outputCountIndex = 0;
};

} // namespace Veltra
