/*
 * Declares a descriptor set of one texture range, whose index it keeps, and creates it once the
 * declaration has ended.
 */
#include "veltra/framebuffer_write_descriptor_texture_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

FramebufferWriteDescriptorTextureSet::FramebufferWriteDescriptorTextureSet(pelvrin::RenderDevice* device) {
    begin();
    inputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 0));
    end();
    create(device);
}

} // namespace Veltra
