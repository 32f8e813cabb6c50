// The framebuffer operations of the manager: CPU changes drawn into render
// targets (type 1), framebuffer regions copied into tile-copy textures
// (type 2) and tile copies reinterpreted under another pixel size, format or
// palette (type 3). Set-up makes the GPU objects, recording the commands:
// type-1 draws in list order, then the discards of new textures, then every
// copy under one pipeline and one pair of barrier calls, then every
// reinterpretation the same way, so a reinterpretation may read a copy made
// by the same list.

#include <algorithm>
#include <cmath>
#include <string>

#include "drimzel/log.hpp"
#include "texture_desc.hpp"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/render_target_manager.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "zero_fill.hpp"

namespace Veltra {

using namespace pelvrin;

namespace {

// Upper bound, in scaled pixels, for the sides and offsets of tile copies.
constexpr int64_t MaxCopySize = 16384;
constexpr uint32_t DummyTLUTWidth = 4;

// Rounded half away from zero and clamped.
uint32_t scaledClamped(float value, int64_t low) {
    // Sizes pass low = 1, so that a tile never scales down to nothing; offsets pass 0. A value of
    // 2.5 gives 3, and -3.2 gives the lower bound.
    return uint32_t(std::clamp<int64_t>(std::lroundf(value), low, MaxCopySize));
}

// The sum is taken in 64 bits so that it cannot wrap; 300 gives 320, and 320 stays.
uint32_t roundUp32(uint32_t value) { return uint32_t((uint64_t(value) + 31) / 32 * 32); }

// The recording scratch of one thread: emptied at each call, capacity kept.
struct OperationScratch {
    FramebufferManager::CommandListCopies copies;
    FramebufferManager::CommandListReinterpretations reinterpretations;
    FramebufferManager::CommandListDiscards discards;
    std::vector<RenderTextureBarrier> beforeBarriers;
    std::vector<RenderTextureBarrier> afterBarriers;

    void clear() {
        copies.copies.clear();
        copies.targets.clear();
        reinterpretations.reinterpretations.clear();
        discards.textures.clear();
        beforeBarriers.clear();
        afterBarriers.clear();
    }
};

OperationScratch& threadScratch() {
    // Each call on a thread returns the same object, so a nested recording on that thread would
    // empty the lists of the outer one.
    thread_local OperationScratch scratch;
    return scratch;
}

// One barrier per texture: a copy texture named twice in a list moves once.
void addBarrier(std::vector<RenderTextureBarrier>& barriers, RenderTexture* texture, RenderTextureLayout layout) {
    // When a texture is already listed, its first layout stands and the new one is ignored.
    const bool listed = std::any_of(barriers.begin(), barriers.end(),
                                    [&](const RenderTextureBarrier& b) { return b.texture == texture; });
    if (!listed) {
        barriers.push_back({texture, layout});
    }
}

void recordBarriers(RenderCommandList& list, uint32_t stages, const std::vector<RenderTextureBarrier>& barriers) {
    list.barriers(stages, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
}

RenderTargetKey targetKey(const Framebuffer& fb, Framebuffer::Type type) {
    // The type is part of the key, so the colour and depth targets of one address are separate.
    return RenderTargetKey(fb.addressStart, fb.width, fb.siz, type);
}

// Grows the framebuffer's target of the type to its size at the scale; true
// when it was re-created.
bool growTarget(RenderWorker* worker, const Framebuffer& fb, Framebuffer::Type type, math::float2 resolutionScale,
                RenderTargetManager& targets, std::unordered_set<RenderTarget*>* resizedTargets) {
    RenderTarget* target = targets.get(targetKey(fb, type), false);
    uint32_t scaledWidth = 0, scaledHeight = 0, misalignX = 0;
    RenderTarget::computeScaledSize(fb.width, fb.height, resolutionScale, scaledWidth, scaledHeight, misalignX);
    // False means the target was kept: its contents and its recorded scale stay, and no refill is
    // needed.
    if (!target->resize(worker, scaledWidth, scaledHeight)) {
        return false;
    }
    target->resolutionScale = resolutionScale;
    if (resizedTargets != nullptr) {
        // Lets the caller learn which targets lost their contents.
        resizedTargets->insert(target);
    }
    return true;
}

// Clears the target and refills it from the snapshot of the framebuffer's
// RDRAM taken before the pair, when there is one.
void refillTarget(RenderWorker* worker, Framebuffer& fb, RenderTarget* target, Framebuffer::Type type,
                  const FramebufferStorage* storage, FramebufferChangePool& pool, uint32_t pairIndex,
                  ShaderLibrary* library) {
    // A re-created target has no defined contents, so it is cleared before anything else; without
    // a storage it simply stays cleared.
    if (type == Framebuffer::Type::Depth) {
        target->clearDepthTarget(worker);
    } else {
        target->clearColorTarget(worker);
    }
    if (storage == nullptr) {
        return;
    }
    // Null when the pair has no snapshot for this address or the upload changed nothing; the
    // cleared target then stands. Fewer than fb.height rows may be read if the snapshot is
    // shorter.
    FramebufferChange* change =
        fb.readChangeFromStorage(worker, *storage, pool, type, fb.lastWriteFmt, pairIndex, 0, fb.height, library);
    if (change != nullptr) {
        target->copyFromChanges(worker, *change, fb.width, fb.height, 0, library);
    }
}

} // namespace

// Orders targets by address, then by pointer, so two targets at one address remain separate
// entries. std::less is used because a plain < on unrelated pointers has no guaranteed order.
bool FramebufferManager::CommandListCopies::ByAddress::operator()(const RenderTarget* a, const RenderTarget* b) const {
    if (a->address != b->address) {
        return a->address < b->address;
    }
    return std::less<const RenderTarget*>()(a, b);
}

// Makes sure the copy has a texture of at least the given size. A texture that is large enough is
// kept, so its sides can exceed the copy's own width and height.
void FramebufferManager::setupTileCopyTexture(RenderWorker* worker, TileCopy& copy, uint32_t width, uint32_t height,
                                              bool usesHDR) {
    // One short side is enough to replace the texture, and the new size comes from the request
    // alone: a 640x64 texture asked for 320x128 becomes 320x128. The framebuffer refers to the old
    // texture and is dropped before it.
    if (copy.texture != nullptr && (copy.textureWidth < width || copy.textureHeight < height)) {
        copy.framebuffer.reset();
        copy.texture.reset();
    }
    if (copy.texture == nullptr) {
        copy.textureWidth = roundUp32(width);
        copy.textureHeight = roundUp32(height);
        copy.texture = worker->device->createTexture(
            textureDesc2D(copy.textureWidth, copy.textureHeight, RenderTarget::colorBufferFormat(usesHDR),
                          RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE));
        copy.texture->setName("Tile Copy #" + std::to_string(copy.id));
        // Tells the recording step to discard the undefined contents once, before the first use.
        copy.textureCreated = true;
    }
}

// Creates the texture at the first call and then also records its fill or layout change into the
// worker's command list, so it must be called while that list is being recorded.
RenderTexture* FramebufferManager::getDummyTLUTTexture(RenderWorker* worker) {
    if (dummyTLUTTexture == nullptr) {
        RenderTextureDesc desc = textureDesc2D(DummyTLUTWidth, 1, RenderFormat::R8_UINT, RenderTextureFlag::NONE);
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
        dummyTLUTTexture = worker->device->createTexture(desc);
        dummyTLUTTexture->setName("Dummy TLUT");
        // Zeros, so that a reinterpretation without a palette never
        // samples undefined contents; without its upload it goes to the
        // shader-read layout unfilled.
        dummyTLUTUpload = makeZeroUpload(worker->device, "Framebuffer manager: the dummy palette");
        if (dummyTLUTUpload != nullptr) {
            // The upload buffer is kept as a member because the GPU reads it only when the command
            // list runs.
            recordZeroFill(*worker->commandList, dummyTLUTTexture.get(), dummyTLUTUpload.get(), RenderFormat::R8_UINT,
                           DummyTLUTWidth, 1, RenderBarrierStage::COMPUTE);
        } else {
            const RenderTextureBarrier barrier{dummyTLUTTexture.get(), RenderTextureLayout::SHADER_READ};
            worker->commandList->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
        }
    }
    return dummyTLUTTexture.get();
}

// Applies a pooled change to the target of the framebuffer's last write, at once and in list
// order, unlike copies and reinterpretations, which are batched.
void FramebufferManager::writeChanges(RenderWorker* worker, FramebufferChangePool* pool,
                                      const FramebufferOperation& operation, RenderTargetManager& targets,
                                      ShaderLibrary* library) {
    const FramebufferOperation::WriteChanges& write = operation.writeChanges;
    Framebuffer* fb = find(write.address);
    // The record may have been discarded since the operation was queued, and a last write of None
    // names no target to draw into.
    if (fb == nullptr || fb->lastWriteType == Framebuffer::Type::None) {
        return;
    }
    FramebufferChange* change = pool->get(write.changeId);
    if (change == nullptr) {
        drimzel::log::warning(drimzel::log::render,
                              "Framebuffer changes of 0x%X skipped: change %llu is not in the pool.", write.address,
                              static_cast<unsigned long long>(write.changeId));
        return;
    }
    // The last write's type picks the target, so changes to a depth image go to the depth target.
    RenderTarget* target = targets.get(targetKey(*fb, fb->lastWriteType), false);
    if (target->isEmpty()) {
        return;
    }
    target->copyFromChanges(worker, *change, fb->width, fb->height, 0, library);
}

// Works out where the tile lies in scaled pixels, prepares the copy's texture and framebuffer, and
// grows the source targets. It only notes which targets need refilling; createTileCopyRecord does
// that work.
void FramebufferManager::createTileCopySetup(RenderWorker* worker, const FramebufferOperation& operation,
                                             math::float2 resolutionScale, RenderTargetManager& targets,
                                             std::unordered_set<RenderTarget*>* resizedTargets) {
    const FramebufferOperation::TileCopy& op = operation.tileCopy;
    // Creates the entry when it is new, even if the framebuffer is gone, so that the recording
    // step finds the skip mark.
    TileCopy& copy = tileCopies[op.tileCopyId];
    Framebuffer* fb = find(op.address);
    if (fb == nullptr) {
        copy.skip = true;
        return;
    }
    const FramebufferTile& tile = op.tile;
    const float sx = resolutionScale.x, sy = resolutionScale.y;
    // The 64-bit difference of the edges may go negative without wrapping, and is then raised to
    // 1. Edges 10 and 42 at scale 2.5 give width 80 and left 25.
    const uint32_t width = scaledClamped(float(int64_t(tile.right) - int64_t(tile.left)) * sx, 1);
    const uint32_t height = scaledClamped(float(int64_t(tile.bottom) - int64_t(tile.top)) * sy, 1);
    const uint32_t left = scaledClamped(float(tile.left) * sx, 0);
    const uint32_t top = scaledClamped(float(tile.top) * sy, 0);
    copy.id = op.tileCopyId;
    copy.address = op.address;
    copy.width = width;
    copy.height = height;
    copy.left = left;
    copy.top = top;
    copy.ulScaleS = true;
    // No shift and a full mask are neutral; a reinterpretation puts its own values into its
    // destination.
    copy.texelShift = {0, 0};
    copy.texelMask = {0xFFFFFFFF, 0xFFFFFFFF};
    // Remembers the tile's place in the framebuffer, which reinterpretTileSetup hands on to copies
    // derived from this one.
    copy.ditherOffset = {left, top};
    copy.ditherPattern = tile.ditherPattern;
    // Cleared for each set-up because refreshDepth is assigned below only for framebuffers used as
    // depth, and an earlier value would otherwise remain.
    copy.refreshColor = false;
    copy.refreshDepth = false;
    copy.skip = false;
    setupTileCopyTexture(worker, copy, width, height, targets.usesHDR);
    // Null for a new copy and after setupTileCopyTexture has replaced the texture, so this must
    // come after that call.
    if (copy.framebuffer == nullptr) {
        RenderFramebufferDesc desc;
        const RenderTexture* color = copy.texture.get();
        desc.colorAttachments = &color;
        desc.colorAttachmentsCount = 1;
        copy.framebuffer = worker->device->createFramebuffer(desc);
    }
    // Growing a target loses its contents, so the result is kept as the order to refill it during
    // recording.
    copy.refreshColor = growTarget(worker, *fb, Framebuffer::Type::Color, resolutionScale, targets, resizedTargets);
    if (fb->usedAsDepth) {
        copy.refreshDepth = growTarget(worker, *fb, Framebuffer::Type::Depth, resolutionScale, targets, resizedTargets);
    }
}

// Brings the source target up to date, then queues one copy. Refill, depth copy and resolve are
// called here, ahead of the batched draws in recordOperations, so the queued copy sees their
// results.
void FramebufferManager::createTileCopyRecord(RenderWorker* worker, const FramebufferOperation& operation,
                                              const FramebufferStorage* storage, RenderTargetManager& targets,
                                              math::float2, uint32_t pairIndex, CommandListCopies& copies,
                                              CommandListDiscards& discards, ShaderLibrary* library) {
    const FramebufferOperation::TileCopy& op = operation.tileCopy;
    TileCopy& copy = tileCopies[op.tileCopyId];
    // A framebuffer discarded between set-up and recording leaves nothing
    // to copy from.
    Framebuffer* fb = find(op.address);
    if (copy.skip || fb == nullptr || copy.texture == nullptr) {
        return;
    }
    if (copy.texture->isEmpty()) {
        drimzel::log::warning(drimzel::log::render, "Tile copy %llu skipped: its texture could not be created.",
                              static_cast<unsigned long long>(copy.id));
        return;
    }
    RenderTarget* source = targets.get(targetKey(*fb, Framebuffer::Type::Color), false);
    // Without a texture behind the source target there is nothing to sample.
    if (source->isEmpty()) {
        return;
    }
    // The refill comes before the depth copy, because it clears the whole target and would wipe
    // the depth pixels out again. It draws on the manager's own changePool, not the pool given to
    // recordOperations.
    if (copy.refreshColor) {
        refillTarget(worker, *fb, source, Framebuffer::Type::Color, storage, changePool, pairIndex, library);
    }
    // The newest pixels lie in the depth target, while the tile copy samples the colour target, so
    // the last written rectangle is carried over first.
    if (fb->lastWriteType == Framebuffer::Type::Depth) {
        RenderTarget* depth = targets.get(targetKey(*fb, Framebuffer::Type::Depth), false);
        if (copy.refreshDepth) {
            refillTarget(worker, *fb, depth, Framebuffer::Type::Depth, storage, changePool, pairIndex, library);
        }
        const FixedRect& rect = fb->lastWriteRect;
        // Edges are raised to 0 and sizes kept from going negative before the unsigned casts: left
        // -2 and right 30 give x 0 and width 30.
        const int32_t x = std::max(rect.left(false), 0), y = std::max(rect.top(false), 0);
        const int32_t w = std::max(rect.right(true) - x, 0), h = std::max(rect.bottom(true) - y, 0);
        source->copyFromTarget(worker, depth, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), library);
        // Keeps the next copy of this framebuffer from carrying the same depth over again. While
        // the type is None, writeChanges skips the framebuffer as well.
        fb->discardLastWrite();
    }
    source->resolveTarget(worker, library);
    // A set, so a target that feeds several copies is listed once for the barriers.
    copies.targets.insert(source);
    // Queued before the edge test below, so a new texture is discarded even when this copy draws
    // nothing. Clearing the flag keeps later recordings from discarding its contents.
    if (copy.textureCreated) {
        discards.textures.push_back(copy.texture.get());
        copy.textureCreated = false;
    }
    // Made at the target's first copy and shared by later ones, since they all sample the same
    // resolved texture and differ only in push constants.
    if (source->tileCopyDescriptorSet == nullptr) {
        source->tileCopyDescriptorSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
        source->tileCopyDescriptorSet->descriptorSet->setTexture(
            source->tileCopyDescriptorSet->inputIndex, source->getResolvedTexture(), RenderTextureLayout::SHADER_READ,
            source->getResolvedTextureView());
    }
    // A copy reaching past the target's edge ends at the edge; one that
    // starts past it has nothing to draw (an empty viewport is refused).
    const int64_t scaleX = std::min<int64_t>(int64_t(copy.left) + copy.width, source->width) - copy.left;
    // Signed, so a start past the edge goes negative: with a target height of 720, top 700 and
    // height 100 leave 20 rows, while top 800 leaves -80 and no copy is queued.
    const int64_t scaleY = std::min<int64_t>(int64_t(copy.top) + copy.height, source->height) - copy.top;
    if (scaleX <= 0 || scaleY <= 0) {
        return;
    }
    CommandListCopies::Copy record;
    record.source = source->getResolvedTexture();
    record.destination = copy.texture.get();
    record.framebuffer = copy.framebuffer.get();
    record.descriptorSet = source->tileCopyDescriptorSet.get();
    // Both are in pixels of the source target; uvScale also becomes the viewport size when the
    // copy is drawn.
    record.constants.uvScroll = {float(copy.left), float(copy.top)};
    record.constants.uvScale = {float(scaleX), float(scaleY)};
    copies.copies.push_back(record);
}

// Sizes the destination copy from the source copy. The source must already have its texture, so
// its own set-up has to come earlier, in this list or a previous one.
void FramebufferManager::reinterpretTileSetup(RenderWorker* worker, const FramebufferOperation& operation, math::float2,
                                              bool usesHDR) {
    const FramebufferOperation::Reinterpretation& op = operation.reinterpretation;
    TileCopy& src = tileCopies[op.srcId];
    if (src.texture == nullptr) {
        src.skip = true;
        return;
    }
    uint64_t width = src.width;
    float sampleScale = 1.0f;
    if (op.dstSiz > op.srcSiz) {
        // A row keeps its total bits, so larger pixels mean fewer of them: 128 pixels from siz 0
        // to siz 2 become 32 with sampleScale 4. In the other direction, siz 3 to siz 1 turns 128
        // into 512 with sampleScale 0.25.
        width >>= (op.dstSiz - op.srcSiz);
        sampleScale = float(1u << (op.dstSiz - op.srcSiz));
    } else if (op.dstSiz < op.srcSiz) {
        width <<= (op.srcSiz - op.dstSiz);
        sampleScale = 1.0f / float(1u << (op.srcSiz - op.dstSiz));
    }
    // A narrow source can shift down to 0, as 2 >> 2 does, so the width is raised to at least 1.
    const uint32_t clampedWidth = uint32_t(std::clamp<uint64_t>(width, 1, MaxCopySize));
    const uint32_t clampedHeight = uint32_t(std::clamp<uint64_t>(src.height, 1, MaxCopySize));
    TileCopy& dst = tileCopies[op.dstId];
    dst.id = op.dstId;
    dst.ulScaleS = op.ulScaleS;
    dst.texelShift = op.texelShift;
    dst.texelMask = op.texelMask;
    dst.width = clampedWidth;
    dst.height = clampedHeight;
    dst.sampleScale = sampleScale;
    // Taken from the source, so the dither position still refers to the original tile after
    // several reinterpretations.
    dst.ditherOffset = src.ditherOffset;
    dst.ditherPattern = src.ditherPattern;
    src.skip = false;
    setupTileCopyTexture(worker, dst, clampedWidth, clampedHeight, usesHDR);
}

// Queues one compute dispatch with its own descriptor set; recordOperations issues it after the
// tile copies.
void FramebufferManager::reinterpretTileRecord(RenderWorker* worker, const FramebufferOperation& operation,
                                               TextureCache* cache, math::float2, uint64_t frame, bool usesHDR,
                                               CommandListReinterpretations& reinterpretations,
                                               CommandListDiscards& discards) {
    const FramebufferOperation::Reinterpretation& op = operation.reinterpretation;
    TileCopy& src = tileCopies[op.srcId];
    if (src.skip || src.texture == nullptr) {
        return;
    }
    TileCopy& dst = tileCopies[op.dstId];
    if (dst.texture == nullptr) {
        return;
    }
    if (src.texture->isEmpty() || dst.texture->isEmpty()) {
        drimzel::log::warning(drimzel::log::render,
                              "Reinterpretation into tile copy %llu skipped: a texture could "
                              "not be created.",
                              static_cast<unsigned long long>(op.dstId));
        return;
    }
    // 0 is reserved for having no palette, so the formats move up by one: format 0 is passed as 1.
    const uint32_t tlutFormat = op.tlutHash != 0 ? op.tlutFormat + 1 : 0;
    // Varies with the destination and with the number of writes, so the noise stays the same until
    // another write advances the timestamp.
    const uint32_t ditherRandomSeed = uint32_t(op.dstId) + uint32_t(writeTimestamp);
    if (dst.textureCreated) {
        discards.textures.push_back(dst.texture.get());
        dst.textureCreated = false;
    }

    // Each queued reinterpretation gets a set of its own, because they are all dispatched later
    // and rewriting a shared set would change the bindings of earlier ones.
    const uint32_t index = reinterpretSetCursor++;
    if (reinterpretDescriptorSets.size() <= index) {
        // Growing the vector moves the owning pointers but not the sets, so the raw pointers in
        // records already queued stay valid.
        reinterpretDescriptorSets.resize(index + 1);
    }
    std::unique_ptr<ReinterpretDescriptorSet>& set = reinterpretDescriptorSets[index];
    if (set == nullptr) {
        set = std::make_unique<ReinterpretDescriptorSet>(worker->device);
        // A palette the texture cache cannot give keeps a valid binding.
        set->descriptorSet->setTexture(set->inputTLUTIndex, getDummyTLUTTexture(worker),
                                       RenderTextureLayout::SHADER_READ, nullptr);
    }
    set->descriptorSet->setTexture(set->inputColorIndex, src.texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set->descriptorSet->setTexture(set->outputIndex, dst.texture.get(), RenderTextureLayout::GENERAL, nullptr);
    if (op.tlutHash == 0) {
        // A reused set may still hold the palette of an earlier reinterpretation, so the dummy is
        // bound again.
        set->descriptorSet->setTexture(set->inputTLUTIndex, getDummyTLUTTexture(worker),
                                       RenderTextureLayout::SHADER_READ, nullptr);
    } else if (cache != nullptr) {
        uint32_t textureIndex = 0;
        if (cache->useTexture(op.tlutHash, frame, textureIndex)) {
            const Texture* palette = cache->getTexture(textureIndex);
            if (palette != nullptr && palette->tmem != nullptr) {
                set->descriptorSet->setTexture(set->inputTLUTIndex, palette->tmem.get(),
                                               RenderTextureLayout::SHADER_READ, nullptr);
            }
        }
    }

    CommandListReinterpretations::Reinterpretation record;
    record.source = src.texture.get();
    record.destination = dst.texture.get();
    interop::FbReinterpretCB& constants = record.constants;
    // Also decides the number of dispatched groups, so it is the destination's size and not that
    // of its larger texture.
    constants.resolution = {dst.width, dst.height};
    constants.sampleScale = dst.sampleScale;
    constants.srcSiz = op.srcSiz;
    constants.srcFmt = op.srcFmt;
    constants.dstSiz = op.dstSiz;
    constants.dstFmt = op.dstFmt;
    constants.tlutFormat = tlutFormat;
    constants.ditherPattern = dst.ditherPattern;
    constants.ditherRandomSeed = ditherRandomSeed;
    constants.ditherOffset = dst.ditherOffset;
    constants.usesHDR = usesHDR ? 1 : 0;
    record.descriptorSet = set.get();
    reinterpretations.reinterpretations.push_back(record);
}

// Prepares GPU objects in list order, which lets a reinterpretation find the texture of a copy set
// up before it. WriteChanges needs no preparation and falls to the default case.
void FramebufferManager::setupOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                                         math::float2 resolutionScale, RenderTargetManager& targets,
                                         std::unordered_set<RenderTarget*>* resizedTargets) {
    for (const FramebufferOperation& operation : operations) {
        switch (operation.type) {
        case FramebufferOperation::Type::Reinterpretation:
            reinterpretTileSetup(worker, operation, resolutionScale, targets.usesHDR);
            break;
        case FramebufferOperation::Type::TileCopy:
            createTileCopySetup(worker, operation, resolutionScale, targets, resizedTargets);
            break;
        default:
            break;
        }
    }
}

void FramebufferManager::recordOperations(RenderWorker* worker, FramebufferChangePool* pool,
                                          const FramebufferStorage* storage, ShaderLibrary* library,
                                          TextureCache* cache, const std::vector<FramebufferOperation>& operations,
                                          RenderTargetManager& targets, math::float2 resolutionScale,
                                          uint32_t pairIndex, uint64_t frame) {
    OperationScratch& scratch = threadScratch();
    scratch.clear();
    // Changes are drawn during this loop, while copies and reinterpretations only fill the scratch
    // lists that are recorded in batches below.
    for (const FramebufferOperation& operation : operations) {
        switch (operation.type) {
        case FramebufferOperation::Type::Reinterpretation:
            reinterpretTileRecord(worker, operation, cache, resolutionScale, frame, targets.usesHDR,
                                  scratch.reinterpretations, scratch.discards);
            break;
        case FramebufferOperation::Type::TileCopy:
            createTileCopyRecord(worker, operation, storage, targets, resolutionScale, pairIndex, scratch.copies,
                                 scratch.discards, library);
            break;
        case FramebufferOperation::Type::WriteChanges:
            writeChanges(worker, pool, operation, targets, library);
            break;
        default:
            break;
        }
    }

    RenderCommandList& list = *worker->commandList;
    // Covers new textures of tile copies and of reinterpretations alike. They are brought to the
    // colour-write layout for the discard, and the batches below then move them to the layout they
    // need.
    if (!scratch.discards.textures.empty()) {
        scratch.beforeBarriers.clear();
        for (RenderTexture* texture : scratch.discards.textures) {
            addBarrier(scratch.beforeBarriers, texture, RenderTextureLayout::COLOR_WRITE);
        }
        recordBarriers(list, RenderBarrierStage::GRAPHICS, scratch.beforeBarriers);
        for (RenderTexture* texture : scratch.discards.textures) {
            list.discardTexture(texture);
        }
    }

    const std::vector<CommandListCopies::Copy>& copies = scratch.copies.copies;
    if (!copies.empty()) {
        scratch.beforeBarriers.clear();
        scratch.afterBarriers.clear();
        for (const CommandListCopies::Copy& copy : copies) {
            addBarrier(scratch.beforeBarriers, copy.destination, RenderTextureLayout::COLOR_WRITE);
            addBarrier(scratch.afterBarriers, copy.destination, RenderTextureLayout::SHADER_READ);
        }
        // The sources join the same barrier call, so one transition prepares both sides of all the
        // copies.
        for (RenderTarget* target : scratch.copies.targets) {
            addBarrier(scratch.beforeBarriers, target->getResolvedTexture(), RenderTextureLayout::SHADER_READ);
        }
        recordBarriers(list, RenderBarrierStage::GRAPHICS, scratch.beforeBarriers);
        list.setPipeline(library->textureCopy.pipeline.get());
        list.setGraphicsPipelineLayout(library->textureCopy.pipelineLayout.get());
        // No vertex buffer is needed: the draw gives the shader just three vertex numbers to build
        // its triangle from.
        list.setVertexBuffers(0, nullptr, 0, nullptr);
        // Consecutive copies from one target share a descriptor set, so it is bound again only
        // when it differs from the last.
        const TextureCopyDescriptorSet* bound = nullptr;
        for (const CommandListCopies::Copy& copy : copies) {
            const interop::float2 scale = copy.constants.uvScale;
            // Drawing starts at the texture's corner and covers only the copied size: a copy 300
            // pixels wide in a 320 texture leaves the last 20 columns unwritten.
            const RenderViewport viewport{0.0f, 0.0f, scale.x, scale.y, 0.0f, 1.0f};
            const RenderRect scissor{0, 0, int32_t(std::lroundf(scale.x)), int32_t(std::lroundf(scale.y))};
            list.setFramebuffer(copy.framebuffer);
            list.setViewports(&viewport, 1);
            list.setScissors(&scissor, 1);
            if (copy.descriptorSet != bound) {
                list.setGraphicsDescriptorSet(copy.descriptorSet->descriptorSet.get(), 0);
                bound = copy.descriptorSet;
            }
            list.setGraphicsPushConstants(0, &copy.constants, 0, sizeof(copy.constants));
            list.drawInstanced(3, 1, 0, 0);
        }
        // Compute is included because the reinterpretations below may read these copies in the
        // same command list.
        recordBarriers(list, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, scratch.afterBarriers);
    }

    const auto& reinterpretations = scratch.reinterpretations.reinterpretations;
    if (!reinterpretations.empty()) {
        scratch.beforeBarriers.clear();
        scratch.afterBarriers.clear();
        for (const auto& reinterpretation : reinterpretations) {
            // Only destinations are moved here; sources copied by this list already reached the
            // shader-read layout through the barriers that end the copy batch.
            addBarrier(scratch.beforeBarriers, reinterpretation.destination, RenderTextureLayout::GENERAL);
            addBarrier(scratch.afterBarriers, reinterpretation.destination, RenderTextureLayout::SHADER_READ);
        }
        recordBarriers(list, RenderBarrierStage::COMPUTE, scratch.beforeBarriers);
        list.setPipeline(library->fbReinterpret.pipeline.get());
        list.setComputePipelineLayout(library->fbReinterpret.pipelineLayout.get());
        for (const auto& reinterpretation : reinterpretations) {
            const interop::FbReinterpretCB& constants = reinterpretation.constants;
            list.setComputeDescriptorSet(reinterpretation.descriptorSet->descriptorSet.get(), 0);
            list.setComputePushConstants(0, &constants, 0, sizeof(constants));
            // Rounds up so that a partial group of 8 is still dispatched: a width of 300 takes 38
            // groups.
            list.dispatch((constants.resolution.x + 7) / 8, (constants.resolution.y + 7) / 8, 1);
        }
        recordBarriers(list, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, scratch.afterBarriers);
    }
}

// Runs one whole list. Set-up must finish before recording starts, since it may re-create targets
// and textures that recorded commands would otherwise still refer to.
void FramebufferManager::performOperations(RenderWorker* worker, FramebufferChangePool* pool,
                                           const FramebufferStorage* storage, ShaderLibrary* library,
                                           TextureCache* cache, const std::vector<FramebufferOperation>& operations,
                                           RenderTargetManager& targets, math::float2 resolutionScale,
                                           uint32_t pairIndex, uint64_t frame,
                                           std::unordered_set<RenderTarget*>* resizedTargets) {
    // Rewinds the descriptor set cursor, so each list starts again from the first reinterpretation
    // set.
    resetOperations();
    setupOperations(worker, operations, resolutionScale, targets, resizedTargets);
    recordOperations(worker, pool, storage, library, cache, operations, targets, resolutionScale, pairIndex, frame);
}

} // namespace Veltra
