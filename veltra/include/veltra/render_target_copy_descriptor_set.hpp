#pragma once

// The input of a copy between colour and depth targets.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class RenderTargetCopyDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit RenderTargetCopyDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t inputIndex = 0;
};

} // namespace Veltra
