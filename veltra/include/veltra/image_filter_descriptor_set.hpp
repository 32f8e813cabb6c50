#pragma once

// The layout of the image filters that read one texture through the nearest
// clamped sampler and write one image: bicubic resampling and the 3 x 3
// Gaussian filter (layouts only: nothing dispatches them).

#include "pelvrin/render_descriptor_set_builder.h"
#include "veltra/sampler_library.hpp"

namespace Veltra {

class ImageFilterDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    ImageFilterDescriptorSet(const SamplerLibrary& samplers, pelvrin::RenderDevice* device);

    uint32_t inputIndex = 0;
    uint32_t outputIndex = 0;
    uint32_t samplerIndex = 0;
};

using BicubicScalingDescriptorSet = ImageFilterDescriptorSet;
using GaussianFilterDescriptorSet = ImageFilterDescriptorSet;

} // namespace Veltra
