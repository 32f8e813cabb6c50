#pragma once

// The input of a texture copy (also the layout of the shader resolve).

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class TextureCopyDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit TextureCopyDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t inputIndex = 0;
};

} // namespace Veltra
