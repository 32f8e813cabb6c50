#pragma once

// Post-processing of a target (layout only).

#include "pelvrin/render_descriptor_set_builder.h"
#include "veltra/sampler_library.hpp"

namespace Veltra {

class PostProcessDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    PostProcessDescriptorSet(const SamplerLibrary& samplers, pelvrin::RenderDevice* device);

    uint32_t rtParamsIndex = 0;
    uint32_t inputIndex = 0;
    uint32_t flowIndex = 0;
    uint32_t lumaAvgIndex = 0;
    uint32_t samplerIndex = 0;
};

} // namespace Veltra
