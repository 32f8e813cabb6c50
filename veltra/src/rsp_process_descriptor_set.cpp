/*
 * Lays out the descriptor set of the RSP process pass: twelve formatted inputs, six structured
 * inputs and three writable outputs, numbered 1 to 21. Each addRange result is kept in a member,
 * and RSPProcessor::process later passes those members to the bind helpers, so the declarations
 * here and the bindings there have to change together.
 */
#include "veltra/rsp_process_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

// The ranges are declared between begin and end, and create comes last because it needs the
// finished list.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    srcPosIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 1));
    srcVelIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 2));
    srcTcIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 3));
    srcTcVelIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 4));
    srcColIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 5));
    // Colours and normals are two ranges over one buffer: process binds view 0 of
    // normalColorBuffer to the range before this one and view 1 to this one.
    srcNormIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 6));
    srcViewProjIndicesIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 7));
    srcWorldIndicesIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 8));
    srcFogIndicesIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 9));
    srcLightIndicesIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 10));
    srcLightCountsIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 11));
    srcLookAtIndicesIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 12));
    rspViewportVectorIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 13));
    rspFogVectorIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 14));
    rspLightVectorIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 15));
    rspLookAtVectorIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 16));
    viewProjTransformsIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 17));
    worldTransformsIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 18));
    // The shader writes these three, hence the read-write type; process binds them with strides of
    // 16, 8 and 16 bytes.
    dstPosIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 19));
    dstTcIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 20));
    dstColIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 21));
    end();
    create(device);
}

} // namespace Veltra
