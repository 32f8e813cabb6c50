/*
 * Keeps a pool of changes, each a pixel texture and a boolean texture with the descriptor sets to
 * write and to draw them. A request takes a free change of the same type and rounded size, or
 * creates one under a new id. Releasing or resetting only clears the used mark, so textures and
 * sets remain for later requests.
 */
#include "veltra/framebuffer_change.hpp"

#include "texture_desc.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_worker.hpp"

namespace Veltra {

using namespace pelvrin;

namespace {

uint32_t roundUp32(uint32_t value) { return (value + 31) & ~31u; }

std::unique_ptr<RenderTexture> changeTexture(RenderDevice* device, uint32_t width, uint32_t height,
                                             RenderFormat format) {
    return device->createTexture(textureDesc2D(width, height, format, RenderTextureFlag::STORAGE));
}

} // namespace

FramebufferChange* FramebufferChangePool::use(RenderWorker* worker, FramebufferChange::Type type, uint32_t width,
                                              uint32_t height, bool usesHDR) {
    // Rounding both sides to 32 lets nearby sizes share a change: 300x230 and 320x240 both become
    // 320x256. The textures may thus be larger than the rows asked for.
    width = roundUp32(width);
    height = roundUp32(height);
    for (auto& [id, change] : changes) {
        // The size must match exactly; a larger free change is not taken.
        if (!change.used && change.type == type && change.width == width && change.height == height) {
            change.used = true;
            return &change;
        }
    }

    // A reused change keeps its id, so an id names a pair of textures and not one use of them.
    const uint64_t id = nextId++;
    FramebufferChange& change = changes[id];
    change.id = id;
    change.type = type;
    change.width = width;
    change.height = height;
    change.used = true;
    RenderDevice* device = worker->device;
    const RenderFormat format =
        type == FramebufferChange::Type::Depth ? RenderFormat::R32_FLOAT : RenderTarget::colorBufferFormat(usesHDR);
    change.pixelTexture = changeTexture(device, width, height, format);
    change.booleanTexture = changeTexture(device, width, height, RenderFormat::R8_UINT);

    // The single pixel texture fills both the colour and the depth slot, so neither is left
    // unbound whichever type the change has.
    change.drawSet = std::make_unique<FramebufferDrawChangesDescriptorSet>(device);
    RenderDescriptorSet& draw = *change.drawSet->descriptorSet;
    draw.setTexture(change.drawSet->colorIndex, change.pixelTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    draw.setTexture(change.drawSet->depthIndex, change.pixelTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    draw.setTexture(change.drawSet->booleanIndex, change.booleanTexture.get(), RenderTextureLayout::SHADER_READ,
                    nullptr);

    // The same textures in the general layout, for the pass that writes them; the draw set above
    // expects the shader-read layout, so they must change layout between the two.
    change.readSet = std::make_unique<FramebufferReadChangesDescriptorChangesSet>(device);
    RenderDescriptorSet& read = *change.readSet->descriptorSet;
    read.setTexture(change.readSet->outputChangeColorIndex, change.pixelTexture.get(), RenderTextureLayout::GENERAL,
                    nullptr);
    read.setTexture(change.readSet->outputChangeDepthIndex, change.pixelTexture.get(), RenderTextureLayout::GENERAL,
                    nullptr);
    read.setTexture(change.readSet->outputChangeBooleanIndex, change.booleanTexture.get(), RenderTextureLayout::GENERAL,
                    nullptr);
    return &change;
}

// Also finds changes that are not marked used; an unknown id gives null, which release ignores.
FramebufferChange* FramebufferChangePool::get(uint64_t id) {
    auto it = changes.find(id);
    return it == changes.end() ? nullptr : &it->second;
}

void FramebufferChangePool::release(uint64_t id) {
    if (FramebufferChange* change = get(id)) {
        change->used = false;
    }
}

void FramebufferChangePool::reset() {
    for (auto& [id, change] : changes) {
        change.used = false;
    }
}

} // namespace Veltra
