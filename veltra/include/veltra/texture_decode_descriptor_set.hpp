#pragma once

// The TMEM decoding pass: TMEM in, RGBA32 out.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class TextureDecodeDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit TextureDecodeDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t tmemIndex = 0;
    uint32_t rgba32Index = 0;
};

} // namespace Veltra
