/*
 * Lays out a descriptor set of three writable textures at bindings 0 to 2, one each for changed
 * colour, depth and a boolean, keeping each returned index so that textures can be bound later.
 */
#include "veltra/framebuffer_read_changes_descriptor_changes_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

FramebufferReadChangesDescriptorChangesSet::FramebufferReadChangesDescriptorChangesSet(pelvrin::RenderDevice* device) {
    begin();
    outputChangeColorIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 0));
    outputChangeDepthIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1));
    outputChangeBooleanIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2));
    end();
    create(device);
}

} // namespace Veltra
