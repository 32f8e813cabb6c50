#pragma once

// Set 0 of the RAM decoding passes: the new and the current RAM image and the counter of changed pixels.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class FramebufferReadChangesDescriptorBufferSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit FramebufferReadChangesDescriptorBufferSet(pelvrin::RenderDevice* device);

    uint32_t newInputIndex = 0;
    uint32_t curInputIndex = 0;
    uint32_t outputCountIndex = 0;
};

} // namespace Veltra
