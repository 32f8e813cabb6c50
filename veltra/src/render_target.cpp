/*
 * Owns the GPU textures of one color or depth target, plus helpers made when needed: a resolved
 * copy for multisampled color, a downsampled copy, and a dummy color attachment for depth.
 * resize() builds the main textures, while framebuffers and descriptor sets appear on first use
 * and live until releaseTextures(). Draws, copies and clears are recorded into the worker's
 * command list, which must be open, and set resolvedTextureDirty. resolveTarget() reads that flag
 * to skip needless work, and downsampleTarget() calls it before running a compute box filter on
 * the result.
 */
#include "veltra/render_target.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "texture_desc.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"

namespace Veltra {

using namespace pelvrin;

namespace {

constexpr uint32_t MaxScaledSize = 16384;

using interop::BoxFilterCB;
using interop::FbChangesDrawCommonCB;
using interop::RenderTargetCopyCB;

// Rounded to nearest, halves away from zero, within [1, 16384].
uint32_t clampScaled(double value) {
    // Clamping happens while the value is still a double, so the cast cannot overflow: 0.4 rounds
    // to 0 and becomes 1, and 20000 becomes 16384.
    const double rounded = std::round(value);
    return uint32_t(std::clamp(rounded, 1.0, double(MaxScaledSize)));
}

std::unique_ptr<RenderTexture> makeTexture(RenderWorker* worker, uint32_t width, uint32_t height, RenderFormat format,
                                           const RenderMultisampling& multisampling, uint32_t flags,
                                           const RenderClearValue* clearValue, const std::string& name) {
    RenderTextureDesc desc = textureDesc2D(width, height, format, flags, multisampling);
    // Only the pointer is stored, so the clear value must live until createTexture returns. Null
    // means that no optimized clear value is given.
    desc.optimizedClearValue = clearValue;
    std::unique_ptr<RenderTexture> texture = worker->device->createTexture(desc);
    texture->setName(name);
    return texture;
}

std::unique_ptr<RenderTextureView> makeView(const RenderTexture& texture, RenderFormat format) {
    RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    return texture.createTextureView(desc);
}

// The braced list at the call site lives until this call ends, so its pointer must not be kept for
// later.
void textureBarriers(RenderCommandList& list, uint32_t stages, std::initializer_list<RenderTextureBarrier> barriers) {
    list.barriers(stages, nullptr, 0, barriers.begin(), uint32_t(barriers.size()));
}

} // namespace

// copyFromTarget() and resolve code rely on this mapping: a target's format is compared with it to
// tell color from depth, so usesHDR must not change after the textures are built.
RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) {
    return usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

RenderFormat RenderTarget::depthBufferFormat() { return RenderFormat::D32_FLOAT; }

// Allocates no GPU memory; width and height have to be set through resize() or a setup method
// before anything can be drawn.
RenderTarget::RenderTarget(uint32_t address, Framebuffer::Type type, const RenderMultisampling& multisampling,
                           bool usesHDR)
    : multisampling(multisampling), address(address), type(type), usesHDR(usesHDR) {}

RenderTarget::~RenderTarget() { releaseTextures(); }

// Returns true when the textures were replaced, which loses their contents and makes pointers to
// the old ones invalid.
bool RenderTarget::resize(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    if (width >= newWidth && height >= newHeight) {
        return false;
    }
    // Each side only grows, so a target of 320x240 asked for 256x480 becomes 320x480 and does not
    // lose width.
    const uint32_t grownWidth = std::max(width, newWidth);
    const uint32_t grownHeight = std::max(height, newHeight);
    if (type == Framebuffer::Type::Depth) {
        setupDepth(worker, grownWidth, grownHeight);
    } else {
        setupColor(worker, grownWidth, grownHeight);
    }
    return true;
}

// Builds the color texture from scratch at exactly the given size, even if it is smaller than
// before. The new contents are undefined until something clears or draws them.
void RenderTarget::setupColor(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    // downsampleTarget() uses a multiplier of at least 1, so 0 matches none and marks the
    // downsampled copy as absent.
    downsampledTextureMultiplier = 0;
    format = colorBufferFormat(usesHDR);
    // Same color as in clearColorTarget(), since a fast clear needs the value that the texture was
    // created with.
    const RenderClearValue clear{format, {.color = {0.0f, 0.0f, 0.0f, 1.0f}}};
    const std::string number = std::to_string(address);
    texture = makeTexture(worker, width, height, format, multisampling, RenderTextureFlag::RENDER_TARGET, &clear,
                          "Render Target Color #" + number);
    textureView = makeView(*texture, format);
    // A single-sampled target gets no second texture; getResolvedTexture() then returns the main
    // one.
    if (multisampling.sampleCount >= 2) {
        resolvedTexture =
            makeTexture(worker, width, height, format, RenderMultisampling(), RenderTextureFlag::RENDER_TARGET, &clear,
                        "Render Target Color Resolved #" + number);
        resolvedTextureView = makeView(*resolvedTexture, format);
    }
    // Tells holders of older pointers, such as cached framebuffers, that the textures have been
    // replaced.
    textureRevision++;
}

void RenderTarget::setupDepth(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    downsampledTextureMultiplier = 0;
    format = depthBufferFormat();
    // Matches the depth of 1.0 that clearDepthTarget() writes, for the same reason as with color.
    const RenderClearValue clear{format, {.depthStencil = {1.0f, 0}}};
    texture = makeTexture(worker, width, height, format, multisampling, RenderTextureFlag::DEPTH_TARGET, &clear,
                          "Render Target Depth #" + std::to_string(address));
    textureView = makeView(*texture, format);
    textureRevision++;
}

// Does not wait for the GPU, so no submitted command list may still be using these objects. Width,
// height and textureRevision keep their values; the setup methods update them afterwards.
void RenderTarget::releaseTextures() {
    // Sets and framebuffers first: they refer to the textures.
    nativeWriteDescriptorSet.reset();
    downsampleDescriptorSet.reset();
    resolveDescriptorSet.reset();
    tileCopyDescriptorSet.reset();
    targetCopyDescriptorSet.reset();
    resolveFramebuffer.reset();
    targetFramebuffer.reset();
    resolvedTextureView.reset();
    textureView.reset();
    dummyTexture.reset();
    downsampledTexture.reset();
    resolvedTexture.reset();
    texture.reset();
}

// Gives a depth target a color attachment of equal size and sample count, as attachments of one
// framebuffer have to agree. It is kept until releaseTextures(), so it always follows the current
// size.
void RenderTarget::setupDummy(RenderWorker* worker) {
    if (dummyTexture != nullptr) {
        return;
    }
    dummyTexture = makeTexture(worker, width, height, colorBufferFormat(usesHDR), multisampling,
                               RenderTextureFlag::RENDER_TARGET, nullptr, "Render Target Dummy");
}

// Creates the framebuffer on first use. For a depth target this also creates dummyTexture, so
// callers that name the dummy in a barrier must call this first.
RenderFramebuffer* RenderTarget::getTargetFramebuffer(RenderWorker* worker) {
    if (targetFramebuffer == nullptr) {
        RenderFramebufferDesc desc;
        // The description points at this local variable, which therefore has to outlive
        // createFramebuffer.
        const RenderTexture* color = texture.get();
        if (type == Framebuffer::Type::Depth) {
            setupDummy(worker);
            color = dummyTexture.get();
            desc.depthAttachment = texture.get();
        }
        desc.colorAttachments = &color;
        desc.colorAttachmentsCount = 1;
        targetFramebuffer = worker->device->createFramebuffer(desc);
    }
    return targetFramebuffer.get();
}

// Needs resolvedTexture, which exists only for multisampled color targets; recordRasterResolve()
// checks that before calling.
RenderFramebuffer* RenderTarget::getResolveFramebuffer(RenderWorker* worker) {
    if (resolveFramebuffer == nullptr) {
        RenderFramebufferDesc desc;
        const RenderTexture* color = resolvedTexture.get();
        desc.colorAttachments = &color;
        desc.colorAttachmentsCount = 1;
        resolveFramebuffer = worker->device->createFramebuffer(desc);
    }
    return resolveFramebuffer.get();
}

// Cuts the rectangle to the target and returns false if nothing is left to draw. With a width of
// 320, edges 300 to 400 become 300 to 320, while 330 to 400 become 320 to 320 and are rejected.
// The 64-bit edges let callers add position and size without wrapping, and pass negative values.
bool RenderTarget::clipScissor(const RenderViewport& viewport, int64_t left, int64_t top, int64_t right, int64_t bottom,
                               RenderRect& scissor) const {
    scissor = {int32_t(std::clamp<int64_t>(left, 0, width)), int32_t(std::clamp<int64_t>(top, 0, height)),
               int32_t(std::clamp<int64_t>(right, 0, width)), int32_t(std::clamp<int64_t>(bottom, 0, height))};
    return viewport.width > 0.0f && viewport.height > 0.0f && scissor.left < scissor.right &&
           scissor.top < scissor.bottom;
}

// Converts between depth and color by drawing the rectangle with a shader. Pairs of the same kind
// are ignored, as are empty targets and empty rectangles.
void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y,
                                  uint32_t rectWidth, uint32_t rectHeight, ShaderLibrary* library) {
    if (isEmpty() || source->isEmpty() || rectWidth == 0 || rectHeight == 0) {
        return;
    }
    // Each color format is worked out from that target's own HDR flag, because the two targets may
    // differ in it.
    const bool colorFromDepth = format == colorBufferFormat(usesHDR) && source->format == depthBufferFormat();
    const bool depthFromColor = format == depthBufferFormat() && source->format == colorBufferFormat(source->usesHDR);
    if (!colorFromDepth && !depthFromColor) {
        return;
    }
    // Shaders read multisampled textures through a different resource type, so they need pipelines
    // of their own.
    const bool multisampledSource = source->multisampling.sampleCount >= 2;
    const ShaderRecord& record =
        colorFromDepth ? (multisampledSource ? library->rtCopyDepthToColorMS : library->rtCopyDepthToColor)
                       : (multisampledSource ? library->rtCopyColorToDepthMS : library->rtCopyColorToDepth);
    RenderCommandList& list = *worker->commandList;
    const RenderViewport viewport{float(x), float(y), float(rectWidth), float(rectHeight), 0.0f, 1.0f};
    RenderRect scissor;
    if (!clipScissor(viewport, x, y, int64_t(x) + rectWidth, int64_t(y) + rectHeight, scissor)) {
        return;
    }
    // Fetched before the barriers, since for depth it creates the dummy texture that they refer
    // to.
    RenderFramebuffer* framebuffer = getTargetFramebuffer(worker);
    // The set binds the source's texture, so it is stored in the source and dropped together with
    // that texture in releaseTextures().
    if (source->targetCopyDescriptorSet == nullptr) {
        source->targetCopyDescriptorSet = std::make_unique<RenderTargetCopyDescriptorSet>(worker->device);
        source->targetCopyDescriptorSet->descriptorSet->setTexture(
            source->targetCopyDescriptorSet->inputIndex, source->texture.get(), RenderTextureLayout::SHADER_READ,
            source->textureView.get());
    }
    // The output must be writable and the source readable before the draw; the depth case also has
    // the dummy color attachment to prepare.
    if (colorFromDepth) {
        textureBarriers(list, RenderBarrierStage::GRAPHICS,
                        {{texture.get(), RenderTextureLayout::COLOR_WRITE},
                         {source->texture.get(), RenderTextureLayout::SHADER_READ}});
    } else {
        textureBarriers(list, RenderBarrierStage::GRAPHICS,
                        {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                         {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE},
                         {source->texture.get(), RenderTextureLayout::SHADER_READ}});
    }
    list.setFramebuffer(framebuffer);
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
    list.setPipeline(record.pipeline.get());
    list.setGraphicsPipelineLayout(record.pipelineLayout.get());
    list.setGraphicsDescriptorSet(source->targetCopyDescriptorSet->descriptorSet.get(), 0);
    const RenderTargetCopyCB constants{usesHDR ? 1u : 0u};
    list.setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    // Draws one triangle with no vertex buffer bound here; the viewport and scissor confine it to
    // the rectangle.
    list.drawInstanced(3, 1, 0, 0);
    // The resolved copy no longer matches the main texture until resolveTarget() runs.
    resolvedTextureDirty = true;
}

// Draws a block of changed pixels, given in native size and starting at native row rowStart,
// scaled up to this target. The smaller of the two scales is used for both axes, which keeps the
// proportions, and the image is centered along the other axis.
void RenderTarget::copyFromChanges(RenderWorker* worker, FramebufferChange& change, uint32_t changeWidth,
                                   uint32_t changeHeight, uint32_t rowStart, ShaderLibrary* library) {
    if (isEmpty() || changeWidth == 0 || changeHeight == 0) {
        return;
    }
    const float sx = resolutionScale.x, sy = resolutionScale.y;
    RenderViewport viewport;
    // With a width of 320 and scales 4 and 3, the image is 960 wide and starts at x = 160, leaving
    // 160 free on either side of the full 1280.
    if (sx > sy) {
        viewport.x = 0.5f * float(changeWidth) * (sx - sy);
        viewport.y = float(rowStart) * sy;
        viewport.width = float(changeWidth) * sy;
        viewport.height = float(changeHeight) * sy;
    } else {
        // With a height of 240, rowStart 0 and scales 2 and 3, the image is 480 high and starts at
        // y = 120 within 720.
        viewport.x = 0.0f;
        viewport.y = float(rowStart) * sy + 0.5f * float(changeHeight) * (sy - sx);
        viewport.width = float(changeWidth) * sx;
        viewport.height = float(changeHeight) * sx;
    }
    // Rounds outward, so that the scissor does not cut off pixels which the viewport covers in
    // part.
    const int64_t left = int64_t(std::floor(viewport.x)), top = int64_t(std::floor(viewport.y));
    const int64_t right = int64_t(std::ceil(viewport.x + viewport.width));
    const int64_t bottom = int64_t(std::ceil(viewport.y + viewport.height));
    RenderRect scissor;
    if (!clipScissor(viewport, left, top, right, bottom, scissor)) {
        return;
    }

    RenderCommandList& list = *worker->commandList;
    const bool depth = type == Framebuffer::Type::Depth;
    const ShaderRecord& record = depth ? library->fbChangesDrawDepth : library->fbChangesDrawColor;
    // Has to come before the barrier list, which reads dummyTexture for a depth target.
    RenderFramebuffer* framebuffer = getTargetFramebuffer(worker);
    std::vector<RenderTextureBarrier> barriers;
    if (depth) {
        barriers = {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                    {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}};
    } else {
        barriers = {{texture.get(), RenderTextureLayout::COLOR_WRITE}};
    }
    // Either texture may be absent, and a barrier must not be recorded for a null one.
    for (RenderTexture* changeTexture : {change.pixelTexture.get(), change.booleanTexture.get()}) {
        if (changeTexture != nullptr) {
            barriers.push_back({changeTexture, RenderTextureLayout::SHADER_READ});
        }
    }
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list.setFramebuffer(framebuffer);
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
    list.setPipeline(record.pipeline.get());
    list.setGraphicsPipelineLayout(record.pipelineLayout.get());
    list.setGraphicsDescriptorSet(change.drawSet->descriptorSet.get(), 0);
    const FbChangesDrawCommonCB constants{{changeWidth, changeHeight}};
    list.setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list.drawInstanced(3, 1, 0, 0);
    resolvedTextureDirty = true;
}

// Resolves the area shared by both targets, from the top left corner, into this target's main
// texture. This target has to be single-sampled, as a resolve cannot write to a multisampled
// texture.
void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source, ShaderLibrary* library) {
    const uint32_t regionWidth = std::min(width, source->width);
    const uint32_t regionHeight = std::min(height, source->height);
    // Taken over before the early return, so the scaling values follow the source even when no
    // pixels are copied.
    resolutionScale = source->resolutionScale;
    downsampleMultiplier = source->downsampleMultiplier;
    misalignX = source->misalignX;
    invMisalignX = source->invMisalignX;
    if (isEmpty() || source->isEmpty() || regionWidth == 0 || regionHeight == 0) {
        return;
    }
    RenderCommandList& list = *worker->commandList;
    // Targets may differ in size, so the hardware path needs support for resolving a region;
    // otherwise a draw does the work.
    if (library->usesHardwareResolve && worker->device->getCapabilities().regionResolve) {
        textureBarriers(list, RenderBarrierStage::COPY,
                        {{source->texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                         {texture.get(), RenderTextureLayout::RESOLVE_DEST}});
        const RenderRect region{0, 0, int32_t(regionWidth), int32_t(regionHeight)};
        list.resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &region, RenderResolveMode::AVERAGE);
    } else {
        textureBarriers(list, RenderBarrierStage::GRAPHICS,
                        {{source->texture.get(), RenderTextureLayout::SHADER_READ},
                         {texture.get(), RenderTextureLayout::COLOR_WRITE}});
        // Kept in the source, whose texture it binds, so that repeated resolves can share it.
        if (source->resolveDescriptorSet == nullptr) {
            source->resolveDescriptorSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
            source->resolveDescriptorSet->descriptorSet->setTexture(
                source->resolveDescriptorSet->inputIndex, source->texture.get(), RenderTextureLayout::SHADER_READ,
                source->textureView.get());
        }
        recordRasterResolve(worker, source->resolveDescriptorSet.get(), 0, 0, regionWidth, regionHeight, library);
    }
    resolvedTextureDirty = true;
}

// Brings the resolved copy up to date, and does nothing if it is current. Single-sampled targets
// have no such copy and return here with the flag still set.
void RenderTarget::resolveTarget(RenderWorker* worker, ShaderLibrary* library) {
    if (!resolvedTextureDirty || resolvedTexture == nullptr) {
        return;
    }
    RenderCommandList& list = *worker->commandList;
    if (library->usesHardwareResolve) {
        textureBarriers(list, RenderBarrierStage::COPY,
                        {{texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                         {resolvedTexture.get(), RenderTextureLayout::RESOLVE_DEST}});
        // setupColor() gives both textures the same size and format, so the whole texture can be
        // resolved without a region.
        list.resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        textureBarriers(list, RenderBarrierStage::GRAPHICS,
                        {{texture.get(), RenderTextureLayout::SHADER_READ},
                         {resolvedTexture.get(), RenderTextureLayout::COLOR_WRITE}});
        // Written once and reused; releaseTextures() drops it before the texture it binds is
        // replaced.
        if (resolveDescriptorSet == nullptr) {
            resolveDescriptorSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
            resolveDescriptorSet->descriptorSet->setTexture(resolveDescriptorSet->inputIndex, texture.get(),
                                                            RenderTextureLayout::SHADER_READ, textureView.get());
        }
        recordRasterResolve(worker, resolveDescriptorSet.get(), 0, 0, width, height, library);
    }
    resolvedTextureDirty = false;
}

// Records the draw only: the caller must already have put the input and output textures into the
// right layouts. The output is the resolved texture if there is one, otherwise the main texture.
void RenderTarget::recordRasterResolve(RenderWorker* worker, TextureCopyDescriptorSet* descriptorSet, uint32_t x,
                                       uint32_t y, uint32_t rectWidth, uint32_t rectHeight, ShaderLibrary* library) {
    const RenderViewport viewport{float(x), float(y), float(rectWidth), float(rectHeight), 0.0f, 1.0f};
    RenderRect scissor;
    if (!clipScissor(viewport, x, y, int64_t(x) + rectWidth, int64_t(y) + rectHeight, scissor)) {
        return;
    }
    RenderCommandList& list = *worker->commandList;
    list.setFramebuffer(resolvedTexture != nullptr ? getResolveFramebuffer(worker) : getTargetFramebuffer(worker));
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
    list.setPipeline(library->textureResolve.pipeline.get());
    list.setGraphicsPipelineLayout(library->textureResolve.pipelineLayout.get());
    const interop::TextureCopyCB constants{{float(x), float(y)}, {float(rectWidth), float(rectHeight)}};
    list.setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list.setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    list.drawInstanced(3, 1, 0, 0);
}

void RenderTarget::clearColorTarget(RenderWorker* worker) {
    if (isEmpty()) {
        return;
    }
    RenderCommandList& list = *worker->commandList;
    RenderFramebuffer* framebuffer = getTargetFramebuffer(worker);
    textureBarriers(list, RenderBarrierStage::GRAPHICS, {{texture.get(), RenderTextureLayout::COLOR_WRITE}});
    list.setFramebuffer(framebuffer);
    // Null with a count of 0 passes no rectangles, so the whole target is cleared.
    list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
    resolvedTextureDirty = true;
}

void RenderTarget::clearDepthTarget(RenderWorker* worker) {
    if (isEmpty()) {
        return;
    }
    // The dummy must exist before the barrier below can name it.
    setupDummy(worker);
    RenderCommandList& list = *worker->commandList;
    RenderFramebuffer* framebuffer = getTargetFramebuffer(worker);
    textureBarriers(
        list, RenderBarrierStage::GRAPHICS,
        {{texture.get(), RenderTextureLayout::DEPTH_WRITE}, {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}});
    list.setFramebuffer(framebuffer);
    // Clears depth but not stencil, as the D32_FLOAT format has no stencil part.
    list.clearDepthStencil(true, false, 1.0f, 0, nullptr, 0);
    resolvedTextureDirty = true;
}

// Shrinks the image by an integer factor with a compute shader. The texture and descriptor set are
// reused until the factor changes or the target is rebuilt.
void RenderTarget::downsampleTarget(RenderWorker* worker, ShaderLibrary* library) {
    if (isEmpty()) {
        return;
    }
    // The filter reads the resolved texture, so pending draws have to reach it first.
    resolveTarget(worker, library);
    // A multiplier of 0 counts as 1, which also avoids dividing by zero below.
    const uint32_t m = std::max(downsampleMultiplier, 1u);
    if (downsampledTextureMultiplier != m) {
        // The set refers to the texture, so it is dropped first.
        downsampleDescriptorSet.reset();
        downsampledTexture.reset();
    }
    // Division rounds down but yields at least 1: with a factor of 4, a width of 1283 gives 320
    // and a width of 3 gives 1.
    const uint32_t outputWidth = width < m ? 1 : width / m;
    const uint32_t outputHeight = height < m ? 1 : height / m;
    bool bind = false;
    if (downsampledTexture == nullptr) {
        downsampledTexture =
            makeTexture(worker, outputWidth, outputHeight, colorBufferFormat(usesHDR), RenderMultisampling(),
                        RenderTextureFlag::STORAGE, nullptr, "Render Target Downsampled");
        downsampledTextureMultiplier = m;
        bind = true;
    }
    if (downsampleDescriptorSet == nullptr) {
        downsampleDescriptorSet = std::make_unique<BoxFilterDescriptorSet>(worker->device);
        bind = true;
    }
    // Bindings are written only when the texture or the set is new, since they stay valid
    // otherwise.
    if (bind) {
        RenderDescriptorSet& set = *downsampleDescriptorSet->descriptorSet;
        set.setTexture(downsampleDescriptorSet->inputIndex, getResolvedTexture(), RenderTextureLayout::SHADER_READ,
                       getResolvedTextureView());
        set.setTexture(downsampleDescriptorSet->outputIndex, downsampledTexture.get(), RenderTextureLayout::GENERAL,
                       nullptr);
    }
    RenderCommandList& list = *worker->commandList;
    textureBarriers(list, RenderBarrierStage::COMPUTE,
                    {{getResolvedTexture(), RenderTextureLayout::SHADER_READ},
                     {downsampledTexture.get(), RenderTextureLayout::GENERAL}});
    list.setPipeline(library->boxFilter.pipeline.get());
    list.setComputePipelineLayout(library->boxFilter.pipelineLayout.get());
    list.setComputeDescriptorSet(downsampleDescriptorSet->descriptorSet.get(), 0);
    const BoxFilterCB constants{
        {int32_t(width), int32_t(height)}, {int32_t(m), int32_t(m)}, {int32_t(invMisalignX), 0}};
    list.setComputePushConstants(0, &constants, 0, sizeof(constants));
    // One group covers 8x8 output pixels, rounded up so that the edge is not missed: a width of
    // 321 needs 41 groups.
    list.dispatch((outputWidth + 7) / 8, (outputHeight + 7) / 8, 1);
}

// For a multisampled target the contents are current only after resolveTarget() has run.
RenderTexture* RenderTarget::getResolvedTexture() const {
    return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
}

RenderTextureView* RenderTarget::getResolvedTextureView() const {
    // Tests the same pointer as getResolvedTexture(), so that the texture and view belong
    // together.
    return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
}

// Computes the scaled size and the shift that aligns the centered image to whole native pixels.
// For 320x240 at scales 4 and 3, the size is 1280x720, the width at the vertical scale is 960 and
// the gap is 160. With a grid of 3 the remainder is 1, so misalignX is 2, and 162 is a multiple of
// 3.
void RenderTarget::computeScaledSize(uint32_t nativeWidth, uint32_t nativeHeight, math::float2 resolutionScale,
                                     uint32_t& scaledWidth, uint32_t& scaledHeight, uint32_t& misalignX) {
    scaledWidth = clampScaled(double(nativeWidth) * resolutionScale.x);
    scaledHeight = clampScaled(double(nativeHeight) * resolutionScale.y);
    const uint32_t widthAtVerticalScale = clampScaled(double(nativeWidth) * resolutionScale.y);
    const uint32_t gap =
        (scaledWidth > widthAtVerticalScale ? scaledWidth - widthAtVerticalScale : widthAtVerticalScale - scaledWidth) /
        2;
    // At least 1, so the remainder below is defined even for scales that round to 0.
    const uint32_t grid = std::max<uint32_t>(1, uint32_t(std::max(0.0, std::round(double(resolutionScale.y)))));
    // The outer remainder turns a full grid step into 0 when the gap is already aligned.
    misalignX = (grid - gap % grid) % grid;
}

// Adjusts the horizontal scale so that the scaled width is even. A native width of 321 at scale 1
// gives 321, raised to 322, so the result is 322 / 321. The vertical scale is unchanged.
math::float2 RenderTarget::computeFixedResolutionScale(uint32_t nativeWidth, math::float2 resolutionScale) {
    if (nativeWidth == 0) {
        return resolutionScale;
    }
    uint32_t scaledWidth = clampScaled(double(nativeWidth) * resolutionScale.x);
    // Cannot pass the upper limit of 16384, because that is even itself.
    scaledWidth += scaledWidth & 1;
    return {float(double(scaledWidth) / double(nativeWidth)), resolutionScale.y};
}

} // namespace Veltra
