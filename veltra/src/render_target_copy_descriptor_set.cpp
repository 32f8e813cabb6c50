/*
 * Lays out a set with a single texture range, whose index callers need for setTexture; create()
 * comes last.
 */
#include "veltra/render_target_copy_descriptor_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

RenderTargetCopyDescriptorSet::RenderTargetCopyDescriptorSet(pelvrin::RenderDevice* device) {
    begin();
    inputIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 1));
    end();
    create(device);
}

} // namespace Veltra
