/*
 * Declares one texture range and one immutable sampler between begin and end, keeps the index each
 * call returns, then creates the set on the device.
 */
#include "veltra/video_interface_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const pelvrin::RenderSampler* sampler,
                                                         pelvrin::RenderDevice* device) {
    begin();
    inputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    samplerIndex = addImmutableSampler(2, sampler);
    end();
    create(device);
}

} // namespace Veltra
