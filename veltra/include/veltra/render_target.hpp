#pragma once

// The GPU image of one emulated framebuffer: the colour or the depth image
// that display lists draw into at one RDRAM address, at the output
// resolution and with the renderer's samples. Textures only grow; each
// re-creation counts textureRevision and releases every framebuffer and
// descriptor set made over the old ones (holders of RHI framebuffers over
// them drop theirs, RenderFramebufferManager::destroyAllWithRenderTarget).
// Framebuffers and sets are made on first need. Every recording operation
// records into the worker's list and never begins, executes or waits; a
// pass over an empty rectangle records nothing, and scissors are clipped to
// the target. One recording thread at a time.

#include <cstdint>
#include <memory>

#include "pelvrin/render_interface.h"
#include "veltra/box_filter_descriptor_set.hpp"
#include "veltra/framebuffer.hpp"
#include "veltra/framebuffer_write_descriptor_texture_set.hpp"
#include "veltra/math_types.hpp"
#include "veltra/render_target_copy_descriptor_set.hpp"
#include "veltra/texture_copy_descriptor_set.hpp"

namespace Veltra {

struct RenderWorker;
struct FramebufferChange;
class ShaderLibrary;

class RenderTarget {
public:
    // Four 16-bit unorm channels with usesHDR, else four 8-bit unorm ones.
    static pelvrin::RenderFormat colorBufferFormat(bool usesHDR);
    // One 32-bit float depth channel.
    static pelvrin::RenderFormat depthBufferFormat();

    // No textures yet.
    RenderTarget(uint32_t address, Framebuffer::Type type, const pelvrin::RenderMultisampling& multisampling,
                 bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Re-creates the textures at max(current, asked) on each axis when
    // either side is below the asked one; true when it did.
    bool resize(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight);
    void setupColor(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight);
    void setupDepth(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight);
    // Every object that refers to a texture.
    void releaseTextures();
    // The colour companion of a depth texture in framebuffers, made once.
    void setupDummy(RenderWorker* worker);

    // The rectangle of a colour source into this depth target, or of a
    // depth source into this colour target; any other pair records nothing.
    void copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y, uint32_t rectWidth,
                        uint32_t rectHeight, ShaderLibrary* library);
    // A change of changeWidth x changeHeight native pixels placed at native
    // row rowStart, kept at its aspect at the smaller scale and centred on
    // the other axis.
    void copyFromChanges(RenderWorker* worker, FramebufferChange& change, uint32_t changeWidth, uint32_t changeHeight,
                         uint32_t rowStart, ShaderLibrary* library);
    // The multisampled colour source into this single-sampled target; takes
    // the source's scale, multiplier and misalignment.
    void resolveFromTarget(RenderWorker* worker, RenderTarget* source, ShaderLibrary* library);
    // Brings resolvedTexture up to date when the main texture changed.
    void resolveTarget(RenderWorker* worker, ShaderLibrary* library);
    void markForResolve() { resolvedTextureDirty = true; }
    void clearColorTarget(RenderWorker* worker);
    void clearDepthTarget(RenderWorker* worker);
    // Resolves, then box-filters into downsampledTexture by
    // downsampleMultiplier.
    void downsampleTarget(RenderWorker* worker, ShaderLibrary* library);

    pelvrin::RenderTexture* getResolvedTexture() const;
    pelvrin::RenderTextureView* getResolvedTextureView() const;
    bool usesResolve() const { return resolvedTexture != nullptr; }
    bool isEmpty() const { return texture == nullptr; }

    // Sizes rounded to nearest (halves away from zero) and clamped to [1,
    // 16384]; misalignX aligns the gap between the width at each scale to
    // the vertical scale.
    static void computeScaledSize(uint32_t nativeWidth, uint32_t nativeHeight, math::float2 resolutionScale,
                                  uint32_t& scaledWidth, uint32_t& scaledHeight, uint32_t& misalignX);
    // The horizontal scale that makes the scaled width even.
    static math::float2 computeFixedResolutionScale(uint32_t nativeWidth, math::float2 resolutionScale);

    std::unique_ptr<pelvrin::RenderTexture> texture;
    std::unique_ptr<pelvrin::RenderTexture> resolvedTexture;
    std::unique_ptr<pelvrin::RenderTextureView> textureView;
    std::unique_ptr<pelvrin::RenderTextureView> resolvedTextureView;
    std::unique_ptr<pelvrin::RenderTexture> downsampledTexture;
    uint32_t downsampledTextureMultiplier = 0;
    std::unique_ptr<pelvrin::RenderTexture> dummyTexture;
    std::unique_ptr<pelvrin::RenderFramebuffer> targetFramebuffer;
    std::unique_ptr<pelvrin::RenderFramebuffer> resolveFramebuffer;
    pelvrin::RenderMultisampling multisampling;
    pelvrin::RenderFormat format = pelvrin::RenderFormat::UNKNOWN;
    std::unique_ptr<RenderTargetCopyDescriptorSet> targetCopyDescriptorSet;
    std::unique_ptr<TextureCopyDescriptorSet> tileCopyDescriptorSet;
    std::unique_ptr<TextureCopyDescriptorSet> resolveDescriptorSet;
    std::unique_ptr<BoxFilterDescriptorSet> downsampleDescriptorSet;
    std::unique_ptr<FramebufferWriteDescriptorTextureSet> nativeWriteDescriptorSet;
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t textureRevision = 0;
    Framebuffer::Type type = Framebuffer::Type::None;
    math::float2 resolutionScale{1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    uint32_t misalignX = 0;
    uint32_t invMisalignX = 0;
    bool resolvedTextureDirty = false;
    bool usesHDR = false;

private:
    void recordRasterResolve(RenderWorker* worker, TextureCopyDescriptorSet* descriptorSet, uint32_t x, uint32_t y,
                             uint32_t rectWidth, uint32_t rectHeight, ShaderLibrary* library);
    // Made on first need: texture alone for colour, dummy and texture for
    // depth.
    pelvrin::RenderFramebuffer* getTargetFramebuffer(RenderWorker* worker);
    pelvrin::RenderFramebuffer* getResolveFramebuffer(RenderWorker* worker);
    // The scissor from (left, top) to (right, bottom) clipped to the target;
    // false when it or the viewport is empty.
    bool clipScissor(const pelvrin::RenderViewport& viewport, int64_t left, int64_t top, int64_t right, int64_t bottom,
                     pelvrin::RenderRect& scissor) const;
};

} // namespace Veltra
