/*
 * Keeps framebuffers for pairs of color and depth targets, so that a pair is set up once and then
 * reused. get() finds the slot by key hash and fills it on first use. Slots hold raw pointers to
 * the targets, so destroyAllWithRenderTarget() has to be called when a target goes away.
 */
#include "veltra/render_framebuffer_manager.hpp"

#include <xxhash.h>

#include <string>

#include "texture_desc.hpp"

namespace Veltra {

using namespace pelvrin;

// Hashes the raw bytes of the key, so padding would count as well and has to be set to a fixed
// value.
uint64_t RenderFramebufferKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

void RenderFramebufferStorage::setup(RenderDevice* device, const RenderFramebufferKey& newKey,
                                     RenderTarget* newColorTarget, RenderTarget* newDepthTarget) {
    key = newKey;
    colorTarget = newColorTarget;
    depthTarget = newDepthTarget;
    colorTargetRevision = colorTarget != nullptr ? colorTarget->textureRevision : 0;
    depthTargetRevision = depthTarget != nullptr ? depthTarget->textureRevision : 0;
    readOnlyDepthFramebuffer.reset();
    framebuffer.reset();
    standInColor.reset();

    RenderFramebufferDesc desc;
    const RenderTexture* color = colorTarget != nullptr ? colorTarget->texture.get() : nullptr;
    // With depth alone, a color texture of the same size and sample count is made to fill the
    // color slot.
    if (colorTarget == nullptr && depthTarget != nullptr && depthTarget->texture != nullptr) {
        standInColor = device->createTexture(textureDesc2D(
            depthTarget->width, depthTarget->height, RenderTarget::colorBufferFormat(depthTarget->usesHDR),
            RenderTextureFlag::RENDER_TARGET, depthTarget->multisampling));
        if (standInColor != nullptr && standInColor->isEmpty()) {
            standInColor.reset();
        }
        if (standInColor != nullptr) {
            standInColor->setName("Depth-only Framebuffer Color #" + std::to_string(depthTarget->address));
            color = standInColor.get();
        }
    }
    // The description stores the address of this local, which must stay alive until both
    // framebuffers are created.
    if (color != nullptr) {
        desc.colorAttachments = &color;
        desc.colorAttachmentsCount = 1;
    }
    desc.depthAttachment = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
    framebuffer = device->createFramebuffer(desc);
    if (desc.depthAttachment != nullptr) {
        desc.depthAttachmentReadOnly = true;
        readOnlyDepthFramebuffer = device->createFramebuffer(desc);
    }
}

RenderFramebufferStorage& RenderFramebufferManager::get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                                        RenderTarget* depthTarget) {
    RenderFramebufferStorage& storage = storages[key.hash()];
    // A new slot has two null targets, which marks it as not set up.
    if (storage.colorTarget == nullptr && storage.depthTarget == nullptr) {
        storage.setup(device, key, colorTarget, depthTarget);
    }
    return storage;
}

void RenderFramebufferManager::destroyAllWithRenderTarget(const RenderTarget* target) {
    // A match on either side drops the slot; passing null would drop those lacking a color or
    // depth target.
    std::erase_if(storages, [target](const auto& entry) {
        return entry.second.colorTarget == target || entry.second.depthTarget == target;
    });
}

} // namespace Veltra
