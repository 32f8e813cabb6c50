/*
 * Sets up two groups of samplers on one device, differing in filter.
 */
#include "veltra/sampler_library.hpp"

namespace Veltra {

void SamplerLibrary::setup(pelvrin::RenderDevice* device) {
    nearest.setup(device, pelvrin::RenderFilter::NEAREST);
    linear.setup(device, pelvrin::RenderFilter::LINEAR);
}

} // namespace Veltra
