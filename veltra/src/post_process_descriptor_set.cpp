/*
 * Lays out the descriptor set of the post-processing pass: parameters, three textures and a fixed
 * sampler at bindings 0 to 4.
 */
#include "veltra/post_process_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

PostProcessDescriptorSet::PostProcessDescriptorSet(const SamplerLibrary& samplers, pelvrin::RenderDevice* device) {
    // Ranges are added between begin and end; create comes last, when the layout is complete.
    begin();
    rtParamsIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::CONSTANT_BUFFER, 0));
    inputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    flowIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 2));
    lumaAvgIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 3));
    samplerIndex = addImmutableSampler(4, samplers.linear.clampClamp.get());
    end();
    create(device);
}

} // namespace Veltra
