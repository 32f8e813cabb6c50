#pragma once

// Composition of the ray-tracing lighting images (layout only). The compose program reads nothing at binding 1.

#include "pelvrin/render_descriptor_set_builder.h"
#include "veltra/sampler_library.hpp"

namespace Veltra {

class RaytracingComposeDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    RaytracingComposeDescriptorSet(const SamplerLibrary& samplers, pelvrin::RenderDevice* device);

    uint32_t samplerIndex = 0;
    uint32_t reservedIndex = 0;
    uint32_t diffuseIndex = 0;
    uint32_t directLightIndex = 0;
    uint32_t indirectLightIndex = 0;
    uint32_t reflectionIndex = 0;
    uint32_t refractionIndex = 0;
    uint32_t transparentIndex = 0;
};

} // namespace Veltra
