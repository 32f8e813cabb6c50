#pragma once

// The vertex depth test: screen positions in, face indices in and out.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class RSPVertexTestZDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit RSPVertexTestZDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t screenPosIndex = 0;
    uint32_t srcFaceIndicesIndex = 0;
    uint32_t dstFaceIndicesIndex = 0;
};

} // namespace Veltra
