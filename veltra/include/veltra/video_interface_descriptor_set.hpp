#pragma once

// The VI picture: its texture (index 0) and the baked-in sampler (index 1).

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class VideoInterfaceDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    VideoInterfaceDescriptorSet(const pelvrin::RenderSampler* sampler, pelvrin::RenderDevice* device);

    uint32_t inputIndex = 0;
    uint32_t samplerIndex = 0;
};

} // namespace Veltra
