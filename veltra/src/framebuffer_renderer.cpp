/*
 * Prepares and records the drawing of a workload's framebuffers, sharing one texture descriptor
 * array between cache textures, tile copies and render targets. updateTextureCache takes a
 * snapshot of the cache and restarts index allocation, and resetFramebuffers empties the
 * per-workload lists. createGPUTiles and getTextureIndex then hand out texture indices, which
 * endFramebuffers writes into descriptors after submitting the renderer's own uploads. recordSetup
 * records clears, copies and vertex work before recordFramebuffer draws each framebuffer's scenes.
 * A blank texture stands in wherever a tile has nothing usable to sample.
 */
#include "veltra/framebuffer_renderer.hpp"

#include <algorithm>
#include <mutex>

#include "drimzel/log.hpp"
#include "rsp_pass.hpp"
#include "texture_desc.hpp"
#include "zero_fill.hpp"

namespace Veltra {

using pelvrin::RenderTextureLayout;
using pelvrin::RenderBarrierStage::COMPUTE;
using pelvrin::RenderBarrierStage::GRAPHICS;

namespace {

// The renderer's two uploads, refilled in place by every endFramebuffers.
thread_local std::vector<BufferUploader::Upload> ownUploads;

// The view is declared after the texture it was made from, so it is destroyed first.
struct Dummy {
    std::unique_ptr<pelvrin::RenderTexture> texture;
    std::unique_ptr<pelvrin::RenderTextureView> view;
};

// Makes a 4x4 texture and a 2D view of the same format. The contents are undefined until
// recordSetup clears or fills them.
Dummy makeDummy(RenderWorker* worker, pelvrin::RenderFormat format, uint32_t flags,
                const pelvrin::RenderMultisampling& multisampling, const char* name) {
    Dummy dummy;
    dummy.texture = worker->device->createTexture(textureDesc2D(4, 4, format, flags, multisampling));
    dummy.texture->setName(name);
    pelvrin::RenderTextureViewDesc viewDesc;
    viewDesc.format = format;
    viewDesc.dimension = pelvrin::RenderTextureViewDimension::TEXTURE_2D;
    dummy.view = dummy.texture->createTextureView(viewDesc);
    return dummy;
}

// Queues elements 0 to count of data for upload into pair. The entry holds bare pointers, so both
// data and pair have to stay in place until the uploader is done with them.
void addUpload(const void* data, uint64_t count, uint64_t stride, uint32_t flags, BufferPair& pair) {
    BufferUploader::Upload& upload = ownUploads.emplace_back();
    upload.data = data;
    upload.rangeStart = 0;
    upload.rangeEnd = count;
    upload.stride = stride;
    upload.bufferFlags = flags;
    upload.bufferPair = &pair;
}

} // namespace

// The library is kept as a pointer and read again while recording, so it has to outlive the
// renderer. The common set is laid out once here, with an acceleration structure slot only if the
// device can trace rays.
FramebufferRenderer::FramebufferRenderer(RenderWorker* worker, bool, UserConfiguration::GraphicsAPI,
                                         const ShaderLibrary* library)
    : uploader(std::make_unique<BufferUploader>(worker->device)),
      commonSet(std::make_unique<FramebufferRendererDescriptorCommonSet>(
          library->samplerLibrary, worker->device->getCapabilities().raytracing, worker->device)),
      shaderLibrary(library) {}

FramebufferRenderer::~FramebufferRenderer() {
    // Its thread may still be copying into the renderer's buffer pairs.
    uploader.reset();
}

// Has to run before any texture index is handed out for a workload: it drops the extra textures of
// the last one, and with them every index they were given.
void FramebufferRenderer::updateTextureCache(TextureCache* cache) {
    {
        // One hold of the lock keeps the copied lists in step with each other and with
        // listVersion. The rest of the workload then works from the copies, so taking a free slot
        // here leaves the cache's own list alone.
        std::lock_guard lock(cache->textureMapMutex);
        const TextureMap& map = cache->textureMap;
        textureVersions = map.versions;
        cacheTextures = map.textures;
        cacheReplacements = map.replacements;
        freeTextureIndices = map.freeSlots;
        textureCount = uint32_t(cacheTextures.size());
        cacheVersion = map.listVersion;
        useReplacements = map.replacementsEnabled;
    }
    extraTextures.clear();
    extraTextureBarriers.clear();
    // The blank's index belonged to the previous allocation, so it is asked for afresh. Clearing
    // capWarned allows one more warning about the texture limit after each refresh.
    blankIndex = noIndex;
    capWarned = false;
}

// Clears the lists of the last workload and makes whatever placeholder textures are absent.
// frameCount is left alone, so it keeps running across workloads. The multisampling argument only
// matters when a dummy is made, which is why updateMultisampling has to drop the old ones first.
void FramebufferRenderer::resetFramebuffers(RenderWorker* worker, bool ubershadersVisible, float ditherNoiseStrength,
                                            const pelvrin::RenderMultisampling& multisampling) {
    instances.clear();
    renderIndices.clear();
    smoothNormalRanges.clear();
    frameParams.viewUbershaders = ubershadersVisible ? 1 : 0;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    framebufferCount = 0;
    if (dummyColorTexture == nullptr) {
        Dummy dummy =
            makeDummy(worker, RenderTarget::colorBufferFormat(shaderLibrary->usesHDR),
                      pelvrin::RenderTextureFlag::RENDER_TARGET, multisampling, "Framebuffer Renderer Color Dummy");
        dummyColorTexture = std::move(dummy.texture);
        dummyColorView = std::move(dummy.view);
        // The framebuffer refers to both dummies, so replacing either one forces it to be built
        // again below.
        dummyFramebuffer.reset();
    }
    if (blankTexture == nullptr) {
        Dummy blank = makeDummy(worker, pelvrin::RenderFormat::R8G8B8A8_UNORM, pelvrin::RenderTextureFlag::NONE,
                                pelvrin::RenderMultisampling(), "Framebuffer Renderer Blank");
        blankTexture = std::move(blank.texture);
        // Without its upload the blank stays unfilled.
        blankUpload = makeZeroUpload(worker->device, "Framebuffer renderer: the blank texture");
        // A new texture holds nothing defined, so recordSetup has to fill it before tiles sample
        // it.
        blankReady = false;
    }
    if (dummyDepthTexture == nullptr) {
        Dummy dummy = makeDummy(worker, pelvrin::RenderFormat::D32_FLOAT, pelvrin::RenderTextureFlag::DEPTH_TARGET,
                                multisampling, "Framebuffer Renderer Depth Dummy");
        dummyDepthTexture = std::move(dummy.texture);
        dummyDepthView = std::move(dummy.view);
        dummyFramebuffer.reset();
    }
    if (dummyFramebuffer == nullptr) {
        const pelvrin::RenderTexture* colorAttachment = dummyColorTexture.get();
        pelvrin::RenderFramebufferDesc desc;
        desc.colorAttachments = &colorAttachment;
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = dummyDepthTexture.get();
        dummyFramebuffer = worker->device->createFramebuffer(desc);
        // The attachments may be new, so recordSetup has to clear them and move them to their
        // readable layouts once more.
        dummiesReady = false;
    }
}

// Hands out the next framebuffer entry, reusing those of earlier workloads and making one only
// when they run out. After a workload of three, the next three calls create no buffers or sets. A
// reused entry keeps its old viewport and parameter contents, so the caller has to set them again.
FramebufferRenderer::Framebuffer& FramebufferRenderer::nextFramebuffer(RenderWorker* worker,
                                                                       RenderFramebufferStorage* storage) {
    framebufferCount++;
    while (framebuffers.size() < framebufferCount) {
        Framebuffer& made = framebuffers.emplace_back();
        made.viewport = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        // Buffer and sets are made once per entry and live as long as it does. There are two sets,
        // one for drawing with the depth target read and one with it written.
        made.paramsBuffer = worker->device->createBuffer(
            {256, pelvrin::RenderHeapType::UPLOAD, pelvrin::RenderBufferFlag::CONSTANT, false});
        made.depthReadSet = std::make_unique<FramebufferRendererDescriptorFramebufferSet>(worker->device);
        made.depthWriteSet = std::make_unique<FramebufferRendererDescriptorFramebufferSet>(worker->device);
    }
    Framebuffer& framebuffer = framebuffers[framebufferCount - 1];
    framebuffer.fbStorage = storage;
    // Scenes keep their storage for the next workload; only those named in
    // sceneIndices are live.
    for (RasterScene& scene : framebuffer.scenes) {
        scene.instanceIndices.clear();
    }
    framebuffer.sceneIndices.clear();
    return framebuffer;
}

// Returns the texture itself if it can be bound, else the blank. The result is null when the blank
// is missing or empty too, so callers cannot count on a texture.
const pelvrin::RenderTexture* FramebufferRenderer::sampleable(const pelvrin::RenderTexture* texture) const {
    if (texture != nullptr && !texture->isEmpty()) {
        return texture;
    }
    return blankTexture != nullptr && !blankTexture->isEmpty() ? blankTexture.get() : nullptr;
}

// The first call picks the index and queues the blank for binding; later calls return the same
// index until updateTextureCache resets it. All blank tiles of a workload therefore cost a single
// descriptor.
uint32_t FramebufferRenderer::blankTextureIndex() {
    if (blankIndex == noIndex) {
        // With every index below the set's size taken by the cache, the
        // blank takes the last one (its slot's tiles then sample blank too).
        blankIndex = std::min(getDestinationIndex(), maxTextureCount - 1);
        extraTextures.push_back({blankTexture.get(), blankIndex, nullptr});
    }
    return blankIndex;
}

namespace {

// The cache's answers for the tiles of one createGPUTiles, under one hold
// of its map's lock (taken at the first tile that asks). A tile asking for
// the key the one before asked for takes the same answer without a lookup:
// the map's use of that key again in the same frame changes nothing.
class TextureUses {
public:
    TextureUses(TextureCache* cache, uint64_t frame) : cache(cache), frame(frame) {}

    // TextureMap::use, with dimensions and replaced left as given for a key
    // the cache does not hold.
    bool use(uint64_t key, uint32_t& index, interop::float2& scale, interop::float3& dimensions, bool& replaced,
             bool& hasMipmaps, bool& shiftedByHalf) {
        // The ownership test comes first so that the initial answer, whose key is 0, is not taken
        // for a real one: the first call takes the lock and goes on to the lookup. The lock is
        // then held until this object is destroyed, so the calling thread must not already hold
        // it.
        if (!lock.owns_lock()) {
            lock = std::unique_lock(cache->textureMapMutex);
        } else if (key == last.key) {
            index = last.index;
            scale = last.scale;
            hasMipmaps = last.hasMipmaps;
            shiftedByHalf = last.shiftedByHalf;
            // For a missing key the remembered dimensions belong to an earlier tile, so the
            // caller's own values are left in place, just as a real lookup would leave them.
            if (last.found) {
                dimensions = last.dimensions;
                replaced = last.replaced;
            }
            return last.found;
        }
        const bool found =
            cache->textureMap.use(key, frame, index, scale, dimensions, replaced, hasMipmaps, shiftedByHalf);
        // Misses are remembered as well, so a run of tiles with the same absent key costs one
        // lookup.
        last = {key, found, index, scale, dimensions, replaced, hasMipmaps, shiftedByHalf};
        return found;
    }

private:
    // The last lookup's key and everything it returned, kept whole so that a repeated key can be
    // answered from here.
    struct Answer {
        uint64_t key = 0;
        bool found = false;
        uint32_t index = 0;
        interop::float2 scale;
        interop::float3 dimensions;
        bool replaced = false;
        bool hasMipmaps = false;
        bool shiftedByHalf = false;
    };

    TextureCache* cache;
    uint64_t frame;
    std::unique_lock<std::mutex> lock;
    Answer last;
};

} // namespace

// Fills the texture part of gpuTiles[i] from callTiles[i], through one of three paths: blank, tile
// copy or cache texture. The flags already in gpuTiles are read and partly kept, so the caller has
// to set them beforehand. Cache textures are marked as used in submissionFrame along the way.
void FramebufferRenderer::createGPUTiles(const DrawCallTile* callTiles, uint32_t count, interop::GPUTile* gpuTiles,
                                         FramebufferManager* manager, TextureCache* cache, uint64_t submissionFrame) {
    TextureUses uses(cache, submissionFrame);
    for (uint32_t i = 0; i < count; i++) {
        const DrawCallTile& tile = callTiles[i];
        interop::GPUTile& g = gpuTiles[i];
        // A tile that names no texture (its load made none, as a tile of
        // no line) or a tile copy that is gone still samples something: the
        // raster programs read a call's tiles whatever they hold.
        const uint32_t lowByte = g.flags & 0xFF;
        // Keeps the upper 24 flag bits and bits 6 and 7, and clears the six bits that describe a
        // texture. Scale, shift and dimensions stay as the caller left them.
        const auto sampleBlank = [&] {
            g.textureIndex = blankTextureIndex();
            g.flags = (g.flags & ~0xFFu) | (lowByte & 0xC0);
        };
        if (tile.valid == 0) {
            sampleBlank();
            continue;
        }
        if (tile.tileCopyUsed != 0) {
            const auto found = manager->tileCopies.find(tile.tmemHashOrCopyId);
            if (found == manager->tileCopies.end()) {
                sampleBlank();
                continue;
            }
            const FramebufferManager::TileCopy& copy = found->second;
            // The scale is the copy's real size over the size the tile expects: a copy 640 wide
            // for a tile 320 wide gives 2.0. The upper left corner is scaled likewise only on the
            // axes the copy marks, and by 1.0 on the others.
            g.tcScale = {float(copy.width) / float(tile.tileCopyWidth),
                         float(copy.height) / float(tile.tileCopyHeight)};
            g.ulScale = {copy.ulScaleS ? g.tcScale.x : 1.0f, copy.ulScaleT ? g.tcScale.y : 1.0f};
            g.texelShift = copy.texelShift;
            g.texelMask = copy.texelMask;
            g.textureIndex = getTextureIndex(copy);
            // An index past the descriptor array would read outside the set, so the tile falls
            // back to the blank. The queued extra texture stays in the list, but is skipped when
            // descriptors are written.
            if (g.textureIndex >= maxTextureCount) {
                g.textureIndex = blankTextureIndex();
            }
            g.textureDimensions = {float(copy.textureWidth), float(copy.textureHeight), 1.0f};
            // The copy flags: a reinterpreted copy holds colour, a plain one
            // the framebuffer's coverage in its alpha.
            g.flags = (g.flags & ~0xFFu) | (((lowByte & 0xE0) | tile.reinterpretTile) ^ 7);
            continue;
        }
        uint32_t index = 0;
        bool replaced = false, hasMipmaps = false, shiftedByHalf = false;
        const bool found =
            uses.use(tile.tmemHashOrCopyId, index, g.tcScale, g.textureDimensions, replaced, hasMipmaps, shiftedByHalf);
        if (!found) {
            // useTexture answers slot 0 for a key it does not hold, which
            // samples whatever that slot holds, or nothing written.
            index = blankTextureIndex();
            replaced = false;
        } else if (index >= maxTextureCount) {
            if (!capWarned) {
                drimzel::log::warning(drimzel::log::render,
                                      "Texture slot %u is past the %u textures the renderer binds: tiles sample a "
                                      "blank texture instead.",
                                      index, maxTextureCount);
                capWarned = true;
            }
            index = blankTextureIndex();
        }
        // Cache textures scale the corner like the coordinates and need no shift. The all-ones
        // mask leaves texel coordinates unchanged.
        g.ulScale = g.tcScale;
        g.texelShift = {0, 0};
        g.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
        g.textureIndex = index;
        // The low byte is rebuilt from bits 6 and 7 plus what the cache answered. For example
        // 0xC5, with raw TMEM and mipmaps but no replacement, becomes 0xC0 | 0x08 | 0x10 = 0xD8.
        uint32_t flags = lowByte & 0xC0;
        flags |= uint32_t(replaced) << 1;
        // A replacement is sampled instead of the TMEM data, so the raw TMEM bit is not set for
        // it.
        if (!replaced) {
            flags |= uint32_t(tile.rawTMEM != 0) << 3;
        }
        flags |= uint32_t(hasMipmaps) << 4;
        flags |= uint32_t(shiftedByHalf) << 5;
        g.flags = (g.flags & ~0xFFu) | flags;
    }
}

// Prefers a slot the cache left free and otherwise grows the array. With five textures and slot 2
// free, successive calls give 2, 5, 6. The result is not limited to maxTextureCount, so callers
// have to check it.
uint32_t FramebufferRenderer::getDestinationIndex() {
    if (freeTextureIndices.empty()) {
        return textureCount++;
    }
    const uint32_t index = freeTextureIndices.back();
    freeTextureIndices.pop_back();
    return index;
}

// Each call takes a new index, even for a copy already queued. The barrier queued here is recorded
// by recordSetup, ahead of the draws that sample the copy.
uint32_t FramebufferRenderer::getTextureIndex(const FramebufferManager::TileCopy& copy) {
    // A copy whose texture could not be made is neither bound nor moved.
    if (copy.texture == nullptr || copy.texture->isEmpty()) {
        return blankTextureIndex();
    }
    const uint32_t index = getDestinationIndex();
    extraTextures.push_back({copy.texture.get(), index, nullptr});
    extraTextureBarriers.push_back({copy.texture.get(), RenderTextureLayout::SHADER_READ});
    return index;
}

// Unlike the overload for tile copies, this queues no barrier, so the caller has to bring the
// target into a readable layout itself.
uint32_t FramebufferRenderer::getTextureIndex(RenderTarget* target) {
    const uint32_t index = getDestinationIndex();
    // A single-sampled target is its own resolved texture.
    extraTextures.push_back({target->getResolvedTexture(), index, target->getResolvedTextureView()});
    return index;
}

// Binds the frame's buffers and brings the texture array up to date. Cache slots are rewritten
// only where their version differs from the one last bound; extra textures are written on every
// call, since their indices are handed out anew per workload.
void FramebufferRenderer::updateShaderDescriptorSet(RenderWorker* worker, DrawBuffers* drawBuffers, OutputBuffers*,
                                                    bool) {
    // The layout holds maxTextureCount descriptors: a set never asks for
    // more, and indices past its capacity are not written.
    const uint32_t need = std::min(textureCount + 1, maxTextureCount);
    // Growing by about half avoids a new set for each added texture: with 100 textures the need is
    // 101 and the capacity (300 + 3) / 2 = 151. A new set has no descriptors written, so the bound
    // versions are forgotten and the slots get filled again.
    if (textureSet == nullptr || textureSet->textureCount < need) {
        const uint32_t capacity = std::min((3 * textureCount + 3) / 2, maxTextureCount);
        textureSet = std::make_unique<FramebufferRendererDescriptorTextureSet>(worker->device, capacity);
        boundTextureVersions.clear();
        boundCacheVersion = 0;
        boundUseReplacements = useReplacements;
    } else if (boundUseReplacements != useReplacements) {
        // Versions do not tell whether a slot was bound to the original or its replacement, so
        // switching between them discards the versions and has the slots written again.
        boundTextureVersions.clear();
        boundCacheVersion = 0;
        boundUseReplacements = useReplacements;
    }

    pelvrin::RenderDescriptorSet& common = *commonSet->descriptorSet;
    if (rsp_pass::usable(frameParamsBuffers.defaultBuffer.get())) {
        common.setBuffer(commonSet->frParamsIndex, frameParamsBuffers.defaultBuffer.get(), sizeof(interop::FrameParams),
                         nullptr, nullptr);
    }
    rsp_pass::bindStructured(common, commonSet->instanceRenderIndicesIndex, renderIndicesBuffers,
                             sizeof(interop::RenderIndices));
    rsp_pass::bindStructured(common, commonSet->instanceRDPParamsIndex, drawBuffers->rdpParamsBuffer,
                             sizeof(RDPParams));
    rsp_pass::bindStructured(common, commonSet->rdpTilesIndex, drawBuffers->rdpTilesBuffer, sizeof(interop::RDPTile));
    rsp_pass::bindStructured(common, commonSet->gpuTilesIndex, drawBuffers->gpuTilesBuffer, sizeof(interop::GPUTile));
    rsp_pass::bindStructured(common, commonSet->dynamicRenderParamsIndex, drawBuffers->renderParamsBuffer,
                             sizeof(ShaderDescription));

    // Slots new to the array start at version 0, so a cache texture with any other version counts
    // as changed.
    boundTextureVersions.resize(textureCount, 0);
    pelvrin::RenderDescriptorSet& textures = *textureSet->descriptorSet;
    const uint32_t capacity = textureSet->textureCount;
    if (cacheVersion != boundCacheVersion) {
        // The lists can differ in length, and textureCount also counts extra textures, so the loop
        // stops at the shortest.
        const size_t slots = std::min({textureVersions.size(), cacheTextures.size(), boundTextureVersions.size()});
        for (size_t i = 0; i < slots; i++) {
            if (textureVersions[i] == boundTextureVersions[i]) {
                continue;
            }
            boundTextureVersions[i] = textureVersions[i];
            // Capacity falls short of the texture count only when it has reached maxTextureCount,
            // so such a slot could not be bound later either. Recording its version first is
            // therefore harmless.
            if (i >= capacity) {
                continue;
            }
            // A slot the cache freed, or whose texture could not be made,
            // holds the blank: no descriptor a tile can reach names nothing
            // (or a texture already destroyed).
            const Texture* texture = cacheTextures[i];
            const Texture* replacement = i < cacheReplacements.size() ? cacheReplacements[i] : nullptr;
            const pelvrin::RenderTexture* bound = nullptr;
            if (texture == nullptr) {
                bound = nullptr;
            } else if (useReplacements && replacement != nullptr) {
                bound = replacement->texture.get();
            } else {
                bound = texture->texture != nullptr ? texture->texture.get() : texture->tmem.get();
            }
            textures.setTexture(textureSet->texturesIndex + uint32_t(i), sampleable(bound),
                                RenderTextureLayout::SHADER_READ, nullptr);
        }
        boundCacheVersion = cacheVersion;
    }
    // Extras come after the cache slots and in the order they were queued, so the blank wins if it
    // had to share the last index. A view belongs to its own texture and is dropped when the blank
    // takes its place.
    for (const ExtraTexture& extra : extraTextures) {
        if (extra.index < capacity) {
            const pelvrin::RenderTexture* bound = sampleable(extra.texture);
            textures.setTexture(textureSet->texturesIndex + extra.index, bound, RenderTextureLayout::SHADER_READ,
                                bound == extra.texture ? extra.view : nullptr);
        }
        // The slot no longer holds the cache's texture. Version 0 makes it differ again, so the
        // cache's texture is written back once the slot is in its use and the list has changed.
        if (extra.index < boundTextureVersions.size()) {
            boundTextureVersions[extra.index] = 0;
        }
    }
}

// Binds the compute pass that reads screen positions and face indices and writes a new index list
// to testZIndexBuffer. The set is made on first use and kept.
void FramebufferRenderer::updateRSPVertexTestZSet(RenderWorker* worker, DrawBuffers* drawBuffers,
                                                  OutputBuffers* outputBuffers) {
    if (vertexTestZSet == nullptr) {
        vertexTestZSet = std::make_unique<RSPVertexTestZDescriptorSet>(worker->device);
    }
    pelvrin::RenderDescriptorSet& set = *vertexTestZSet->descriptorSet;
    rsp_pass::bindOutput(set, vertexTestZSet->screenPosIndex, outputBuffers->screenPosBuffer, 16);
    rsp_pass::bindStructured(set, vertexTestZSet->srcFaceIndicesIndex, drawBuffers->faceIndicesBuffer, 4);
    rsp_pass::bindOutput(set, vertexTestZSet->dstFaceIndicesIndex, outputBuffers->testZIndexBuffer, 4);
}

// Refreshes the same two sets as endFramebuffers, but without submitting any uploads.
void FramebufferRenderer::updateShaderViews(RenderWorker* worker, DrawBuffers* drawBuffers,
                                            OutputBuffers* outputBuffers, bool flag) {
    updateShaderDescriptorSet(worker, drawBuffers, outputBuffers, flag);
    updateRSPVertexTestZSet(worker, drawBuffers, outputBuffers);
}

// The caller has to run this before submitRSPSmoothNormalCompute, which does nothing while the set
// is missing. endFramebuffers refreshes only the shader and test Z sets.
void FramebufferRenderer::updateRSPSmoothNormalSet(RenderWorker* worker, DrawBuffers* drawBuffers,
                                                   OutputBuffers* outputBuffers) {
    if (smoothNormalSet == nullptr) {
        smoothNormalSet = std::make_unique<RSPSmoothNormalDescriptorSet>(worker->device);
    }
    pelvrin::RenderDescriptorSet& set = *smoothNormalSet->descriptorSet;
    rsp_pass::bindOutput(set, smoothNormalSet->srcWorldPosIndex, outputBuffers->worldPosBuffer, 16);
    rsp_pass::bindStructured(set, smoothNormalSet->srcColIndex, drawBuffers->normalColorBuffer, 4);
    rsp_pass::bindStructured(set, smoothNormalSet->srcFaceIndicesIndex, drawBuffers->faceIndicesBuffer, 4);
    rsp_pass::bindOutput(set, smoothNormalSet->dstWorldNormIndex, outputBuffers->worldNormBuffer, 16);
}

// Dispatches one compute job per queued range of face indices, writing normals into
// worldNormBuffer.
void FramebufferRenderer::submitRSPSmoothNormalCompute(RenderWorker* worker, OutputBuffers* outputBuffers) {
    if (smoothNormalRanges.empty() || smoothNormalSet == nullptr) {
        return;
    }
    pelvrin::RenderCommandList& list = *worker->commandList;
    // One barrier covers all the dispatches. There is none between them, so no range can count on
    // the results of another.
    const pelvrin::RenderBufferBarrier toWrite{outputBuffers->worldNormBuffer.buffer.get(), 2};
    list.barriers(COMPUTE, &toWrite, 1, nullptr, 0);
    for (const SmoothNormalRange& range : smoothNormalRanges) {
        const interop::RSPSmoothNormalCB constants{range.indexStart, range.indexCount};
        list.setPipeline(shaderLibrary->rspSmoothNormal.pipeline.get());
        list.setComputePipelineLayout(shaderLibrary->rspSmoothNormal.pipelineLayout.get());
        list.setComputePushConstants(0, &constants, 0, sizeof(constants));
        list.setComputeDescriptorSet(smoothNormalSet->descriptorSet.get(), 0);
        // Three indices make a triangle and a group takes 64 triangles, rounded up: 300 indices
        // are 100 triangles, which need (100 + 63) / 64 = 2 groups.
        list.dispatch((range.indexCount / 3 + 63) / 64, 1, 1);
    }
}

// Closes the building phase. The render indices and frame parameters have to be complete by now,
// and must stay untouched until waitForUploaders returns, because the uploads point straight at
// them.
void FramebufferRenderer::endFramebuffers(RenderWorker* worker, DrawBuffers* drawBuffers, OutputBuffers* outputBuffers,
                                          bool) {
    ownUploads.clear();
    addUpload(renderIndices.data(), renderIndices.size(), sizeof(interop::RenderIndices),
              pelvrin::RenderBufferFlag::STORAGE, renderIndicesBuffers);
    addUpload(&frameParams, 1, sizeof(interop::FrameParams), pelvrin::RenderBufferFlag::CONSTANT, frameParamsBuffers);
    uploader->submit(worker, ownUploads);
    // Descriptors are written after the submit, so they name the buffers the pairs hold once it
    // has returned.
    updateShaderDescriptorSet(worker, drawBuffers, outputBuffers, false);
    updateRSPVertexTestZSet(worker, drawBuffers, outputBuffers);
}

// Records everything the draws depend on, so it has to come before any recordFramebuffer on the
// same command list.
void FramebufferRenderer::recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                      RSPProcessor* rspProcessor, VertexProcessor* vertexProcessor,
                                      OutputBuffers* outputBuffers, bool) {
    pelvrin::RenderCommandList& list = *worker->commandList;
    // Runs once for each newly made pair of dummies. They are cleared as attachments to
    // transparent black and depth 1.0, then left in readable layouts so that shaders can sample
    // them.
    if (!dummiesReady) {
        const pelvrin::RenderTextureBarrier toWrite[] = {{dummyColorTexture.get(), RenderTextureLayout::COLOR_WRITE},
                                                         {dummyDepthTexture.get(), RenderTextureLayout::DEPTH_WRITE}};
        list.barriers(pelvrin::RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 2);
        list.setFramebuffer(dummyFramebuffer.get());
        list.clearColor(0, pelvrin::RenderColor{0.0f, 0.0f, 0.0f, 0.0f}, nullptr, 0);
        list.clearDepthStencil(true, false, 1.0f, 0, nullptr, 0);
        list.setFramebuffer(nullptr);
        const pelvrin::RenderTextureBarrier toRead[] = {{dummyColorTexture.get(), RenderTextureLayout::SHADER_READ},
                                                        {dummyDepthTexture.get(), RenderTextureLayout::DEPTH_READ}};
        list.barriers(GRAPHICS | COMPUTE, nullptr, 0, toRead, 2);
        dummiesReady = true;
    }
    // The upload buffer is a member because the GPU reads it only when the list executes, well
    // after this call.
    if (!blankReady && blankUpload != nullptr) {
        recordZeroFill(list, blankTexture.get(), blankUpload.get(), pelvrin::RenderFormat::R8G8B8A8_UNORM, 4, 4,
                       GRAPHICS | COMPUTE);
        blankReady = true;
    }
    // Each phase runs for all uploaders before the next begins, so barriers sit together around
    // the copies instead of between them.
    for (BufferUploader* u : uploaders) {
        u->commandListBeforeBarriers(worker);
    }
    uploader->commandListBeforeBarriers(worker);
    for (BufferUploader* u : uploaders) {
        u->commandListCopyResources(worker);
    }
    uploader->commandListCopyResources(worker);
    for (BufferUploader* u : uploaders) {
        u->commandListAfterBarriers(worker);
    }
    // The processors' compute work reads the workload's uploaded buffers, so it follows their
    // after-copy barriers. Vertex processing is recorded after RSP processing. Either processor
    // may be null, which skips its step.
    if (rspProcessor != nullptr) {
        rspProcessor->recordCommandList(worker, shaderLibrary, outputBuffers);
    }
    if (vertexProcessor != nullptr) {
        vertexProcessor->recordCommandList(worker, shaderLibrary, outputBuffers);
    }
    uploader->commandListAfterBarriers(worker);
    // Kept as plain pointers for waitForUploaders, so the uploaders have to live until that call.
    workloadUploaders = uploaders;
    // Tile copies become readable for both graphics and compute before any draw samples them.
    if (!extraTextureBarriers.empty()) {
        list.barriers(GRAPHICS | COMPUTE, nullptr, 0, extraTextureBarriers.data(),
                      uint32_t(extraTextureBarriers.size()));
    }
}

// Draws the live scenes of one framebuffer in the order of sceneIndices. An index past those
// handed out this workload, or an entry without storage, records nothing, so entries left from a
// larger workload are not drawn again.
void FramebufferRenderer::recordFramebuffer(RenderWorker* worker, uint32_t framebufferIndex) {
    if (framebufferIndex >= std::min<size_t>(framebufferCount, framebuffers.size())) {
        return;
    }
    Framebuffer& framebuffer = framebuffers[framebufferIndex];
    RenderFramebufferStorage* storage = framebuffer.fbStorage;
    if (storage == nullptr) {
        return;
    }
    pelvrin::RenderTextureBarrier targetBarriers[2];
    uint32_t barrierCount = 0;
    if (storage->colorTarget != nullptr && storage->colorTarget->texture != nullptr) {
        targetBarriers[barrierCount++] = {storage->colorTarget->texture.get(), RenderTextureLayout::COLOR_WRITE};
    } else if (storage->standInColor != nullptr) {
        targetBarriers[barrierCount++] = {storage->standInColor.get(), RenderTextureLayout::COLOR_WRITE};
    }
    if (storage->depthTarget != nullptr && storage->depthTarget->texture != nullptr) {
        targetBarriers[barrierCount++] = {storage->depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE};
    }
    pelvrin::RenderCommandList& list = *worker->commandList;
    list.barriers(GRAPHICS, nullptr, 0, targetBarriers, barrierCount);
    // Starts false to match the DEPTH_WRITE layout just requested, and carries the current depth
    // access from one scene to the next.
    bool depthRead = false;
    list.setFramebuffer(storage->framebuffer.get());
    // Every scene starts with the depth target written.
    for (const uint64_t sceneIndex : framebuffer.sceneIndices) {
        submitDepthAccess(worker, storage, false, depthRead);
        submitRasterScene(worker, framebuffer, storage, framebuffer.scenes[sceneIndex], depthRead);
    }
}

// Waits for the renderer's own uploader and for those given to the last recordSetup. Source data
// of their uploads may be changed only after this.
void FramebufferRenderer::waitForUploaders() {
    uploader->wait();
    for (BufferUploader* u : workloadUploaders) {
        u->wait();
    }
}

// The new count reaches the shaders with the next endFramebuffers, which uploads frameParams.
void FramebufferRenderer::advanceFrame(bool) { frameParams.frameCount++; }

// Drops the dummies so that the next resetFramebuffers makes them with its new sample settings.
// Framebuffer and views go before the textures they refer to. The blank is single-sampled whatever
// the setting, so it stays.
void FramebufferRenderer::updateMultisampling() {
    dummyFramebuffer.reset();
    dummyColorView.reset();
    dummyDepthView.reset();
    dummyColorTexture.reset();
    dummyDepthTexture.reset();
}

} // namespace Veltra
