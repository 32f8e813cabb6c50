#pragma once

// The smooth-normal pass.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class RSPSmoothNormalDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit RSPSmoothNormalDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t srcWorldPosIndex = 0;
    uint32_t srcColIndex = 0;
    uint32_t srcFaceIndicesIndex = 0;
    uint32_t dstWorldNormIndex = 0;
};

} // namespace Veltra
