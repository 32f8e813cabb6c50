/*
 * Lays out a descriptor set that reads screen positions and face indices and writes face indices
 * to a range of their own.
 */
#include "veltra/rsp_vertex_test_z_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    screenPosIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 1));
    srcFaceIndicesIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::STRUCTURED_BUFFER, 2));
    // Read-write, unlike the two inputs above.
    dstFaceIndicesIndex =
        addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 3));
    end();
    create(device);
}

} // namespace Veltra
