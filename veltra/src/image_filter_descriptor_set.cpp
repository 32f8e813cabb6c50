/*
 * Builds a descriptor set with an input texture, a read-write output texture and an immutable
 * nearest, clamped sampler; entries are added between begin and end, before create.
 */
#include "veltra/image_filter_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

ImageFilterDescriptorSet::ImageFilterDescriptorSet(const SamplerLibrary& samplers, pelvrin::RenderDevice* device) {
    begin();
    inputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    outputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2));
    samplerIndex = addImmutableSampler(3, samplers.nearest.clampClamp.get());
    end();
    create(device);
}

} // namespace Veltra
