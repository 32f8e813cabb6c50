#pragma once

// The downsampling box filter.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class BoxFilterDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit BoxFilterDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t inputIndex = 0;
    uint32_t outputIndex = 0;
};

} // namespace Veltra
