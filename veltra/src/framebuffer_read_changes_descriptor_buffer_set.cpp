/*
 * Lays out a descriptor set of two formatted buffers at bindings 1 and 2 and a writable structured
 * buffer at binding 3, keeping each returned index so that buffers can be bound later.
 */
#include "veltra/framebuffer_read_changes_descriptor_buffer_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

FramebufferReadChangesDescriptorBufferSet::FramebufferReadChangesDescriptorBufferSet(pelvrin::RenderDevice* device) {
    begin();
    newInputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 1));
    curInputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::FORMATTED_BUFFER, 2));
    outputCountIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 3));
    end();
    create(device);
}

} // namespace Veltra
