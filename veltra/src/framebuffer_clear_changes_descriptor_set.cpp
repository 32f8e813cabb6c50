/*
 * Describes a set with one read-write structured buffer, registered between begin() and end()
 * before create() makes it on the device.
 */
#include "veltra/framebuffer_clear_changes_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

FramebufferClearChangesDescriptorSet::FramebufferClearChangesDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    outputCountIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 0));
    end();
    create(device);
}

} // namespace Veltra
