#pragma once

// Sets 1 and 2 of the raster pipelines (gTextures and gTMEM): one boundless
// array of 8192 textures at binding 0 whose variable size is the capacity.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class FramebufferRendererDescriptorTextureSet : public pelvrin::RenderDescriptorSetBase {
public:
    static constexpr uint32_t maxTextureCount = 8192;

    // Without a device only the description is built.
    FramebufferRendererDescriptorTextureSet(pelvrin::RenderDevice* device, uint32_t textureCount);

    uint32_t texturesIndex = 0;
    uint32_t textureCount = 0; // the capacity: descriptors 0 to textureCount - 1 can be written
};

} // namespace Veltra
