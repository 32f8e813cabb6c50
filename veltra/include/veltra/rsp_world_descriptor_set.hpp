#pragma once

// The world pass of the vertex processor.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class RSPWorldDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit RSPWorldDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t srcPosIndex = 0;
    uint32_t srcVelIndex = 0;
    uint32_t srcNormIndex = 0;
    uint32_t srcIndicesIndex = 0;
    uint32_t worldMatsIndex = 0;
    uint32_t invTWorldMatsIndex = 0;
    uint32_t prevWorldMatsIndex = 0;
    uint32_t dstPosIndex = 0;
    uint32_t dstNormIndex = 0;
    uint32_t dstVelIndex = 0;
};

} // namespace Veltra
