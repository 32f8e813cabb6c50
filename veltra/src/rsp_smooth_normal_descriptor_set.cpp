/*
 * Lays out a descriptor set with three structured inputs, world positions, colours and face
 * indices, and one writable output for world normals.
 */
#include "veltra/rsp_smooth_normal_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    srcWorldPosIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 1));
    srcColIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 2));
    srcFaceIndicesIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 3));
    dstWorldNormIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 4));
    end();
    // Called after end, once all four ranges are declared.
    create(device);
}

} // namespace Veltra
