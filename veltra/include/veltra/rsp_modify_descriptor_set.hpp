#pragma once

// The RSP modify pass.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class RSPModifyDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit RSPModifyDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t srcModifyPosIndex = 0;
    uint32_t screenPosIndex = 0;
};

} // namespace Veltra
