/*
 * Describes the set's layout as two textures to read and one to write, keeping the index of each.
 */
#include "veltra/reinterpret_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

// Ranges are added between begin and end, before create.
ReinterpretDescriptorSet::ReinterpretDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    inputColorIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    inputTLUTIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 2));
    outputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 3));
    end();
    create(device);
}

} // namespace Veltra
