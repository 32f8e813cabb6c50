/*
 * Lays out the descriptor set each framebuffer owns, with its parameters at binding 0, a colour
 * texture at 1 and the background depth at 2, keeping their indices for binding.
 */
#include "veltra/framebuffer_renderer_descriptor_framebuffer_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

FramebufferRendererDescriptorFramebufferSet::FramebufferRendererDescriptorFramebufferSet(
    pelvrin::RenderDevice* device) {
    begin();
    fbParamsIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::CONSTANT_BUFFER, 0));
    colorIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    backgroundDepthIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 2));
    end();
    create(device);
}

} // namespace Veltra
