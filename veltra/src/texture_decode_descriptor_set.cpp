/*
 * Builds a descriptor set with one sampled texture followed by two writable ones, all declared
 * between begin and end, before create.
 */
#include "veltra/texture_decode_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    tmemIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    rgba32Index = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2));
    end();
    create(device);
}

} // namespace Veltra
