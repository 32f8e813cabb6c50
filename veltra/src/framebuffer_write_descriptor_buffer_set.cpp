/*
 * Declares a descriptor set of one read-write formatted buffer range between begin and end, then
 * creates it on the device.
 */
#include "veltra/framebuffer_write_descriptor_buffer_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

FramebufferWriteDescriptorBufferSet::FramebufferWriteDescriptorBufferSet(pelvrin::RenderDevice* device) {
    begin();
    outputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, 1));
    end();
    create(device);
}

} // namespace Veltra
