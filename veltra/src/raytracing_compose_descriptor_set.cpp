/*
 * Lays out a descriptor set with one immutable linear clamp sampler and seven texture ranges,
 * keeping the index of each for later use. The ranges are declared between begin and end, and only
 * then is the set created on the device.
 */
#include "veltra/raytracing_compose_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

RaytracingComposeDescriptorSet::RaytracingComposeDescriptorSet(const SamplerLibrary& samplers,
                                                               pelvrin::RenderDevice* device) {
    begin();
    samplerIndex = addImmutableSampler(0, samplers.linear.clampClamp.get());
    // Holds number 1, so that the diffuse texture keeps number 2.
    reservedIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    diffuseIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 2));
    directLightIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 3));
    indirectLightIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 4));
    reflectionIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 5));
    refractionIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 6));
    transparentIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 7));
    end();
    create(device);
}

} // namespace Veltra
