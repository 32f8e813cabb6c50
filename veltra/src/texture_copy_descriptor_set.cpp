/*
 * Builds a descriptor set holding one texture; the range is added between begin and end, before
 * create.
 */
#include "veltra/texture_copy_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

TextureCopyDescriptorSet::TextureCopyDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    inputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    end();
    create(device);
}

} // namespace Veltra
