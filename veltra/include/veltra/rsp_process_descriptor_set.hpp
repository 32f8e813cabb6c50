/*
 * Holds the binding indices of the compute pass that turns vertices into screen positions, texture
 * coordinates and colours. RSPProcessor owns one such set and binds its buffers in process, before
 * recordCommandList records the dispatch.
 */
#pragma once

// The RSP process pass.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class RSPProcessDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit RSPProcessDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t srcPosIndex = 0;
    uint32_t srcVelIndex = 0;
    uint32_t srcTcIndex = 0;
    uint32_t srcTcVelIndex = 0;
    uint32_t srcColIndex = 0;
    uint32_t srcNormIndex = 0;
    uint32_t srcViewProjIndicesIndex = 0;
    uint32_t srcWorldIndicesIndex = 0;
    // Fog indices are offset by one: 0 means no fog, and 3 selects entry 2 of rspFogVector.
    uint32_t srcFogIndicesIndex = 0;
    uint32_t srcLightIndicesIndex = 0;
    uint32_t srcLightCountsIndex = 0;
    uint32_t srcLookAtIndicesIndex = 0;
    uint32_t rspViewportVectorIndex = 0;
    uint32_t rspFogVectorIndex = 0;
    uint32_t rspLightVectorIndex = 0;
    uint32_t rspLookAtVectorIndex = 0;
    uint32_t viewProjTransformsIndex = 0;
    uint32_t worldTransformsIndex = 0;
    uint32_t dstPosIndex = 0;
    uint32_t dstTcIndex = 0;
    uint32_t dstColIndex = 0;
};

} // namespace Veltra
