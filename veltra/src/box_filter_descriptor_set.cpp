/*
 * Describes a descriptor set of one texture range and one read-write texture range, both added
 * between begin and end, before create.
 */
#include "veltra/box_filter_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

BoxFilterDescriptorSet::BoxFilterDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    inputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    outputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2));
    end();
    create(device);
}

} // namespace Veltra
