#pragma once

// Bicubic resampling (layout only: nothing dispatches it).

#include "pelvrin/render_descriptor_set_builder.h"
#include "veltra/sampler_library.hpp"

namespace Veltra {

class BicubicScalingDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    BicubicScalingDescriptorSet(const SamplerLibrary& samplers, pelvrin::RenderDevice* device);

    uint32_t inputIndex = 0;
    uint32_t outputIndex = 0;
    uint32_t samplerIndex = 0;
};

} // namespace Veltra
