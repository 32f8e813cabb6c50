/*
 * Declares a descriptor set of ten ranges at bindings 1 to 10, seven for buffers that are read and
 * three for buffers that are read and written, then creates the set on the device.
 */
#include "veltra/rsp_world_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

RSPWorldDescriptorSet::RSPWorldDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    // The value addRange returns is kept per buffer, so later code can address a range without
    // knowing its binding number.
    srcPosIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 1));
    srcVelIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 2));
    srcNormIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 3));
    srcIndicesIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 4));
    worldMatsIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 5));
    invTWorldMatsIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 6));
    prevWorldMatsIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 7));
    dstPosIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 8));
    dstNormIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 9));
    dstVelIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 10));
    end();
    // Comes after end, once the description is complete. ShaderLibrary passes a null device here
    // because it reads just the description.
    create(device);
}

} // namespace Veltra
