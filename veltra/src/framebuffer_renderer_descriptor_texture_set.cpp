/*
 * Lays out an array of textures at binding 0 that is declared with maxTextureCount entries but
 * allocated with textureCount, so the count passed in must not exceed that limit.
 */
#include "veltra/framebuffer_renderer_descriptor_texture_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

FramebufferRendererDescriptorTextureSet::FramebufferRendererDescriptorTextureSet(pelvrin::RenderDevice* device,
                                                                                 uint32_t textureCount)
    : textureCount(textureCount) {
    begin();
    texturesIndex = addRange(descriptorRange(pelvrin::RenderDescriptorRangeType::TEXTURE, 0, maxTextureCount));
    end(true, textureCount);
    create(device);
}

} // namespace Veltra
