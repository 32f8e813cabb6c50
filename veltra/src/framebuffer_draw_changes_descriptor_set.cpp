/*
 * Describes a set of three textures, at 1, 2 and 3, and keeps each index so that
 * FramebufferChangePool::use can fill the slots afterwards.
 */
#include "veltra/framebuffer_draw_changes_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

FramebufferDrawChangesDescriptorSet::FramebufferDrawChangesDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    colorIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    depthIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 2));
    booleanIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 3));
    end();
    create(device);
}

} // namespace Veltra
