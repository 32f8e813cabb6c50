/*
 * Turns queued TMEM snapshots into GPU textures that can be looked up by hash. Callers queue bytes
 * and return at once; a single upload thread takes what has gathered, copies the bytes on the copy
 * queue, decodes them to RGBA32 with a compute shader on the direct queue, waits for the GPU and
 * then enters the results in textureMap. Replacement paths and stream results pass through the
 * same batches, so new textures and their replacements are bound in one place. uploadQueueMutex
 * guards the queues, and textureMapMutex guards the map and the lock counter. Where both are
 * needed, textureMapMutex is taken first.
 */
#include "veltra/texture_cache.hpp"

#include <cassert>
#include <cinttypes>
#include <cstring>
#include <string>
#include <utility>

#include "drimzel/log.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/thread.hpp"

namespace Veltra {

namespace {

using pelvrin::RenderTextureBarrier;
using pelvrin::RenderTextureLayout;

pelvrin::RenderTextureDesc textureDesc(pelvrin::RenderTextureDimension dimension, uint32_t width, uint32_t height,
                                       pelvrin::RenderFormat format, uint32_t flags) {
    pelvrin::RenderTextureDesc desc;
    desc.dimension = dimension;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

// An empty list records nothing, so callers pass a batch's lists untested: a batch of replacements
// alone has no copy barriers, for instance.
void recordBarriers(pelvrin::RenderCommandList* list, uint32_t stages,
                    const std::vector<RenderTextureBarrier>& barriers) {
    if (!barriers.empty()) {
        list->barriers(stages, nullptr, 0, barriers.data(), static_cast<uint32_t>(barriers.size()));
    }
}

interop::TextureDecodeCB decodeConstants(const Texture& texture) {
    interop::TextureDecodeCB constants;
    constants.Resolution = {texture.width, texture.height};
    constants.fmt = texture.loadTile.fmt;
    constants.siz = texture.loadTile.siz;
    constants.address = uint32_t(texture.loadTile.tmem) * 8;
    constants.stride = uint32_t(texture.loadTile.line) * 8;
    constants.tlut = texture.tlut;
    constants.palette = texture.loadTile.palette;
    return constants;
}

} // namespace

// Makes the GPU objects first and starts the threads last, because they receive this object and
// begin using its members at once.
TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t threadCount,
                           const ShaderLibrary* shaderLibrary)
    : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker) {
    copyCommandList = copyWorker->commandQueue->createCommandList();
    copyCommandFence = copyWorker->device->createCommandFence();
    copySemaphore = directWorker->device->createCommandSemaphore();
    pelvrin::RenderPoolDesc poolDesc;
    poolDesc.heapType = pelvrin::RenderHeapType::UPLOAD;
    poolDesc.minBlockCount = 0;
    poolDesc.maxBlockCount = 0;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    uploadResourcePool = directWorker->device->createPool(poolDesc);

    // Set before the thread starts: takeUploadBatch would read false with empty queues as the
    // order to stop, and the thread would end immediately.
    uploadThreadRunning = true;
    uploadThread = std::make_unique<std::thread>(&TextureCache::uploadThreadLoop, this);

    // Every stream thread counts as active until it first waits for work.
    activeStreamThreads = int32_t(threadCount);
    for (uint32_t i = 0; i < threadCount; i++) {
        streamThreads.push_back(std::make_unique<StreamThread>(this));
    }
}

// Shuts down from the producers to the consumer: the stream threads go first, then the upload
// thread, which drains its queues before join returns. The GPU objects it records with must
// outlive it, so they are released last.
TextureCache::~TextureCache() {
    waitForAllStreamThreads(true);
    streamThreads.clear();
    if (uploadThread != nullptr) {
        {
            // Cleared under the lock so that the thread cannot miss the
            // wake-up between testing its condition and going to sleep.
            std::lock_guard lock(uploadQueueMutex);
            uploadThreadRunning = false;
        }
        uploadQueueChanged.notify_all();
        uploadThread->join();
        uploadThread.reset();
    }
    // The upload thread's last batch took every result; what a stream
    // thread delivered after it is freed here.
    freeStreamResults();

    // The upload buffers are dropped before the pool they were created from.
    decodeDescriptorSets.clear();
    tmemUploadResources.clear();
    replacementUploadResources.clear();
    uploadResourcePool.reset();
    copySemaphore.reset();
    copyCommandFence.reset();
    copyCommandList.reset();
}

// Returns before the texture exists; useTexture can find the hash once the batch has reached
// addBatchToMap. The bytes are copied here, so the caller may reuse its memory on return. Null
// bytes or a count of 0 queue an upload without data, which still gets a texture. Size limits are
// checked later by makeTexture, on the upload thread, where a refusal shows up as a log line and a
// hash that is not added.
void TextureCache::queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t bytesCount,
                                      int32_t width, int32_t height, uint32_t tlut, const LoadTile& loadTile,
                                      bool decodeTMEM) {
    // Without this test a negative count would pass for "no bytes" further down and queue an empty
    // upload.
    if (bytesCount < 0) {
        drimzel::log::warning(drimzel::log::render, "Texture upload of %016" PRIx64 " refused: %d bytes.", hash,
                              bytesCount);
        return;
    }

    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = creationFrame;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.loadTile = loadTile;
    if (bytes != nullptr && bytesCount > 0) {
        upload.bytesTMEM.assign(bytes, bytes + bytesCount);
    }
    upload.decodeTMEM = decodeTMEM;
    {
        // The bytes were copied before the lock is taken, so other users of the queue are held up
        // for no more than a push.
        std::lock_guard lock(uploadQueueMutex);
        textureUploads.push_back(std::move(upload));
    }
    uploadQueueChanged.notify_all();
}

// Waits for the queue to be empty, not for particular uploads, so entries queued meanwhile by
// other threads prolong it. Replacement paths and stream results are not waited for. It must not
// be called with textureMapMutex held: the upload thread needs that mutex to finish a batch.
void TextureCache::waitForGPUUploads() {
    std::unique_lock lock(uploadQueueMutex);
    uploadQueueFinished.wait(lock, [this] { return textureUploads.empty(); });
}

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex, interop::float2& textureScale,
                              interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps,
                              bool& shiftedByHalf) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.use(hash, frame, textureIndex, textureScale, textureDimensions, textureReplaced, hasMipmaps,
                          shiftedByHalf);
}

// For callers that need the slot index alone; the other results of the full overload are dropped.
bool TextureCache::useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex) {
    interop::float2 scale;
    interop::float3 dimensions;
    bool replaced = false, hasMipmaps = false, shiftedByHalf = false;
    return useTexture(hash, frame, textureIndex, scale, dimensions, replaced, hasMipmaps, shiftedByHalf);
}

// The mutex is released before the caller uses the pointer, so it does not protect the texture.
// What does is a lock count: decrementLock deletes the evicted textures when the count reaches 0,
// so hold one for as long as the pointer is in use.
Texture* TextureCache::getTexture(uint32_t index) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.get(index);
}

// Stores the limit and evicts nothing itself; the upload thread calls the replacement map's evict
// at the end of addBatchToMap.
void TextureCache::setReplacementPoolMaxSize(uint64_t size) {
    std::lock_guard lock(textureMapMutex);
    textureMap.replacementMap.maxPoolSize = size;
}

// The three numbers are read under one lock, so they belong to the same moment.
void TextureCache::getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& max) {
    std::lock_guard lock(textureMapMutex);
    used = textureMap.replacementMap.usedPoolSize;
    cached = textureMap.replacementMap.cachedPoolSize;
    max = textureMap.replacementMap.maxPoolSize;
}

bool TextureCache::evict(uint64_t frame, std::vector<uint64_t>& evictedHashes) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.evict(frame, evictedHashes);
}

// Holds off the deletion of evicted textures, not access to the map: the mutex is released on
// return. Counts add up, so several holders, the upload thread among them, can overlap.
void TextureCache::incrementLock() {
    std::lock_guard lock(textureMapMutex);
    lockCounter++;
}

// Gives back one count; the last holder frees what was evicted meanwhile. With two holders, going
// from 2 to 1 leaves evictedTextures alone, and going from 1 to 0 deletes its entries. Calls must
// pair with incrementLock.
void TextureCache::decrementLock() {
    std::lock_guard lock(textureMapMutex);
    assert(lockCounter > 0);
    lockCounter--;
    if (lockCounter == 0) {
        for (Texture* texture : textureMap.evictedTextures) {
            delete texture;
        }
        textureMap.evictedTextures.clear();
    }
}

// Integer division, so a total of 10 over 4 loads gives 2. The test is on the total: the division
// relies on the count being nonzero whenever the total is.
uint64_t TextureCache::getAverageStreamLoadTime() {
    std::lock_guard lock(streamPerformanceMutex);
    return streamLoadTimeTotal == 0 ? 0 : streamLoadTimeTotal / streamLoadCount;
}

// Both are cleared under one lock, so that getAverageStreamLoadTime cannot meet an old total with
// a count of 0.
void TextureCache::resetStreamPerformanceCounters() {
    std::lock_guard lock(streamPerformanceMutex);
    streamLoadTimeTotal = 0;
    streamLoadCount = 0;
}

// Counts hashes in the map; uploads still queued or in the current batch are not among them.
uint32_t TextureCache::getUsedSlotCount() {
    std::lock_guard lock(textureMapMutex);
    return static_cast<uint32_t>(textureMap.hashMap.size());
}

// Grows the buffers and descriptor sets towards one per upload and keeps them for later batches:
// after a batch of 5, one of 3 creates nothing and one of 8 adds three. Reusing them is possible
// because decodeBatchTextures waits for the GPU before the next batch begins.
void TextureCache::growUploadResources(size_t count) {
    {
        std::lock_guard lock(uploadResourcePoolMutex);
        while (tmemUploadResources.size() < count) {
            auto buffer = uploadResourcePool->createBuffer(
                {TMEMBytes, pelvrin::RenderHeapType::UPLOAD, pelvrin::RenderBufferFlag::NONE, false});
            if (buffer->isEmpty()) {
                // The back end printed why; the uploads past the last buffer
                // are left out of this batch, and the next one tries again.
                break;
            }
            tmemUploadResources.push_back(std::move(buffer));
        }
    }
    // Outside the pool's lock, since the sets are made from the device. They reach count even if a
    // buffer failed, so an upload without bytes can still be decoded.
    while (decodeDescriptorSets.size() < count) {
        decodeDescriptorSets.push_back(std::make_unique<TextureDecodeDescriptorSet>(directWorker->device));
    }
}

// Builds one upload's texture and fills its upload buffer, without recording any command. The
// first failing step sets reason, the later steps are then passed over, and one warning covers
// them all. i is the upload's position in the batch and also picks its buffer.
std::unique_ptr<Texture> TextureCache::makeTexture(TextureUpload& upload, uint32_t i, uint32_t& tmemCounter,
                                                   uint32_t& textureCounter) {
    const uint64_t maxSide = directWorker->device->getCapabilities().maxTextureSize;
    // Taken before the bytes are moved into the texture, since the steps after the move still
    // depend on it.
    const bool hasBytes = !upload.bytesTMEM.empty();
    const char* reason = nullptr;
    // The upload buffers are TMEMBytes long, so more bytes would run past the end of the mapping
    // in the memcpy below.
    if (upload.bytesTMEM.size() > TMEMBytes) {
        // Sides matter only to the decoded image. An upload that is not decoded gets just the 1D
        // TMEM texture, whose width comes from the byte count.
        reason = "more bytes than TMEM holds";
    } else if (upload.decodeTMEM && (upload.width <= 0 || upload.height <= 0)) {
        // Reached with both sides above 0, so the casts to unsigned cannot turn a negative side
        // into a huge one.
        reason = "a side of 0";
    } else if (upload.decodeTMEM && (uint64_t(upload.width) > maxSide || uint64_t(upload.height) > maxSide)) {
        reason = "a side above the device's limit";
    } else if (hasBytes && i >= tmemUploadResources.size()) {
        reason = "no upload buffer";
    }

    std::unique_ptr<Texture> texture;
    if (reason == nullptr) {
        texture = std::make_unique<Texture>();
        texture->creationFrame = upload.creationFrame;
        texture->width = static_cast<uint32_t>(upload.width);
        texture->height = static_cast<uint32_t>(upload.height);
        texture->tlut = upload.tlut;
        texture->loadTile = upload.loadTile;
        // The batch holds its own copy of the queue's bytes: they move on.
        texture->bytesTMEM = std::move(upload.bytesTMEM);
        texture->decodeTMEM = upload.decodeTMEM;
        texture->format = pelvrin::RenderFormat::R8_UINT;
        // A texture cannot be 0 wide, so an upload without bytes gets a single texel, which leaves
        // the barriers and the descriptor something to refer to.
        const uint32_t tmemWidth = hasBytes ? static_cast<uint32_t>(texture->bytesTMEM.size()) : 1;
        texture->tmem = copyWorker->device->createTexture(
            textureDesc(pelvrin::RenderTextureDimension::TEXTURE_1D, tmemWidth, 1, pelvrin::RenderFormat::R8_UINT, 0));
        if (texture->tmem->isEmpty()) {
            reason = "the TMEM texture could not be created";
        } else {
            texture->tmem->setName("Texture Cache TMEM #" + std::to_string(tmemCounter++));
        }
    }
    if (reason == nullptr && upload.decodeTMEM) {
        texture->format = pelvrin::RenderFormat::R8G8B8A8_UNORM;
        // STORAGE lets the compute shader write the image.
        texture->texture = directWorker->device->createTexture(
            textureDesc(pelvrin::RenderTextureDimension::TEXTURE_2D, texture->width, texture->height,
                        pelvrin::RenderFormat::R8G8B8A8_UNORM, pelvrin::RenderTextureFlag::STORAGE));
        if (texture->texture->isEmpty()) {
            reason = "the RGBA32 texture could not be created";
        } else {
            texture->texture->setName("Texture Cache RGBA32 #" + std::to_string(textureCounter++));
        }
    }
    if (reason == nullptr && hasBytes) {
        pelvrin::RenderBuffer* buffer = tmemUploadResources[i].get();
        void* mapped = buffer->map(0, nullptr);
        if (mapped == nullptr) {
            reason = "the upload buffer could not be mapped";
        } else {
            std::memcpy(mapped, texture->bytesTMEM.data(), texture->bytesTMEM.size());
            buffer->unmap(0, nullptr);
        }
    }

    if (reason != nullptr) {
        drimzel::log::warning(drimzel::log::render, "Texture upload of %016" PRIx64 " (%d x %d) skipped: %s.",
                              upload.hash, upload.width, upload.height, reason);
        // The texture and whatever GPU objects it got are destroyed here, which is possible
        // because no command list refers to them yet.
        return nullptr;
    }
    return texture;
}

// Runs one batch after another until takeUploadBatch reports the stop. The order is fixed by the
// GPU: the copies are submitted before the decode that waits on them, and the textures enter the
// map after that decode has finished. The batch object outlives the loop's rounds, which keeps its
// name counters running.
void TextureCache::uploadThreadLoop() {
    Thread::setCurrentThreadName("Veltra Texture");
    UploadBatch batch;
    while (takeUploadBatch(batch)) {
        batch.newTextures.clear();
        batch.replacements.newReplacements.clear();
        batch.copyBarriers.clear();
        batch.decodeBarriers.clear();
        batch.finalBarriers.clear();
        // A batch that binds replacements holds a lock count until its
        // textures are in the slots: an unload meanwhile sends the
        // replacements it frees to evictedTextures, and they must outlive
        // this batch's GPU work.
        const bool replacing = !batch.replacements.resolvedPaths.empty() || !batch.replacements.streamResults.empty();
        if (replacing) {
            incrementLock();
        }
        // Can add to finalBarriers, so the lists are cleared before it and the test for an idle
        // batch comes after it.
        registerStreamResults(batch.replacements, batch.finalBarriers);
        if (batch.uploads.empty() && batch.replacements.resolvedPaths.empty() && batch.finalBarriers.empty()) {
            // Only stale stream results, now freed.
            if (replacing) {
                // The continue skips the release at the end of the loop; without this one the
                // count would never return to 0 and evicted textures would pile up.
                decrementLock();
            }
            continue;
        }

        const size_t count = batch.uploads.size();
        growUploadResources(count);
        pelvrin::RenderCommandList* copyList = copyWorker->commandList.get();
        copyList->begin();
        createBatchTextures(batch, copyList);
        recordTMEMCopies(batch, copyList);
        // Appends the new textures' paths to the batch's own, so it has to come before
        // resolveReplacements, which works through them while the copy list is still open.
        const uint64_t resolvedGeneration = resolveNewTextures(batch);
        resolveReplacements(batch.replacements, copyList, batch.finalBarriers);
        submitCopies(copyList);
        decodeBatchTextures(batch);
        // The GPU may read these upload buffers until the wait at the end of decodeBatchTextures,
        // so they are released after it.
        replacementUploadResources.clear();
        batch.replacements.discarded.clear();
        addBatchToMap(batch, resolvedGeneration);
        if (replacing) {
            decrementLock();
        }
        finishBatch(count);
    }
}

// Sleeps until there is work or a stop. The result is false only when the thread was told to stop
// and the three queues are empty, which is what lets shutdown drain them.
bool TextureCache::takeUploadBatch(UploadBatch& batch) {
    ReplacementBatch& replacements = batch.replacements;
    // Cleared before the swap below, which hands these vectors to the queues: old entries left in
    // them would be queued again.
    replacements.resolvedPaths.clear();
    replacements.streamResults.clear();
    {
        std::unique_lock lock(uploadQueueMutex);
        uploadQueueChanged.wait(lock, [this] {
            return !uploadThreadRunning || !textureUploads.empty() || !resolvedPathQueue.empty() ||
                   !streamResults.empty();
        });
        // The queue keeps its entries until the batch is in the map, so
        // that waitForGPUUploads waits for them. Once the thread is told
        // to stop, what is still queued goes through one more batch.
        batch.uploads = textureUploads;
        std::swap(replacements.resolvedPaths, resolvedPathQueue);
        std::swap(replacements.streamResults, streamResults);
    }
    return !batch.uploads.empty() || !replacements.resolvedPaths.empty() || !replacements.streamResults.empty();
}

void TextureCache::createBatchTextures(UploadBatch& batch, pelvrin::RenderCommandList* copyList) {
    for (uint32_t i = 0; i < batch.uploads.size(); i++) {
        std::unique_ptr<Texture> texture = makeTexture(batch.uploads[i], i, batch.tmemCounter, batch.textureCounter);
        if (texture == nullptr) {
            continue;
        }
        // Taken before the move on the next line empties the pointer; the GPU texture itself stays
        // where it is.
        batch.copyBarriers.push_back({texture->tmem.get(), RenderTextureLayout::COPY_DEST});
        // The upload's position is stored because skipped uploads leave gaps: if the second of
        // three is refused, the entries carry 0 and 2, and still find their own buffers and
        // descriptor sets.
        batch.newTextures.push_back({batch.uploads[i].hash, i, std::move(texture)});
    }
    recordBarriers(copyList, pelvrin::RenderBarrierStage::COPY, batch.copyBarriers);
}

// Records the copies from the upload buffers and points the descriptor sets at the textures. The
// barriers for the decode are merely gathered here, because decodeBatchTextures records them on
// the direct queue's list.
void TextureCache::recordTMEMCopies(UploadBatch& batch, pelvrin::RenderCommandList* copyList) {
    for (const BatchTexture& entry : batch.newTextures) {
        Texture& texture = *entry.texture;
        if (!texture.bytesTMEM.empty()) {
            pelvrin::RenderTextureCopyLocation destination;
            destination.texture = texture.tmem.get();
            destination.type = pelvrin::RenderTextureCopyType::SUBRESOURCE;
            destination.subresource = {0, 0};
            pelvrin::RenderTextureCopyLocation source;
            source.buffer = tmemUploadResources[entry.uploadIndex].get();
            source.type = pelvrin::RenderTextureCopyType::PLACED_FOOTPRINT;
            const uint32_t size = static_cast<uint32_t>(texture.bytesTMEM.size());
            // The bytes form one row of one-byte texels: 2048 bytes make a footprint of 2048 x 1 x
            // 1 with a row width of 2048, at offset 0.
            source.placedFootprint = {pelvrin::RenderFormat::R8_UINT, size, 1, 1, size, 0};
            copyList->copyTextureRegion(destination, source, 0, 0, 0, nullptr);
        }
        batch.decodeBarriers.push_back({texture.tmem.get(), RenderTextureLayout::SHADER_READ});
        if (texture.decodeTMEM) {
            // Rewriting a set used by the previous batch is possible because that batch's GPU work
            // has been waited for.
            pelvrin::RenderDescriptorSet* set = decodeDescriptorSets[entry.uploadIndex]->descriptorSet.get();
            set->setTexture(decodeDescriptorSets[entry.uploadIndex]->tmemIndex, texture.tmem.get(),
                            RenderTextureLayout::SHADER_READ, nullptr);
            set->setTexture(decodeDescriptorSets[entry.uploadIndex]->rgba32Index, texture.texture.get(),
                            RenderTextureLayout::GENERAL, nullptr);
            batch.decodeBarriers.push_back({texture.texture.get(), RenderTextureLayout::GENERAL});
        }
    }
}

// Looks up replacements for the new textures and returns the pack generation they were looked up
// in, read under the same lock, for addBatchToMap to compare. The 0 for an empty batch is not
// compared, as addBatchToMap tests for new textures first.
uint64_t TextureCache::resolveNewTextures(UploadBatch& batch) {
    if (batch.newTextures.empty()) {
        return 0;
    }
    std::lock_guard lock(textureMapMutex);
    const uint64_t generation = textureMap.replacementMap.packGeneration;
    addBatchResolvedPaths(batch.newTextures, batch.replacements.resolvedPaths);
    return generation;
}

// The caller holds textureMapMutex, and uploadQueueMutex as well when the target is the shared
// resolvedPathQueue.
void TextureCache::addBatchResolvedPaths(const std::vector<BatchTexture>& textures,
                                         std::vector<ReplacementResolvedPath>& resolvedPaths) {
    for (const BatchTexture& entry : textures) {
        const Texture& texture = *entry.texture;
        addResolvedPaths(entry.hash, texture.width, texture.height, texture.tlut, texture.loadTile, texture.bytesTMEM,
                         texture.decodeTMEM, resolvedPaths, 0);
    }
}

// Signals copySemaphore once, and decodeBatchTextures waits on it once. The two must stay paired,
// so both submit even when a batch has nothing to copy or decode.
void TextureCache::submitCopies(pelvrin::RenderCommandList* copyList) {
    copyList->end();
    const pelvrin::RenderCommandList* copyLists[] = {copyList};
    pelvrin::RenderCommandSemaphore* semaphores[] = {copySemaphore.get()};
    copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, nullptr);
}

// Decodes the new textures and moves them, along with the batch's replacements, to their
// shader-readable layout. Blocks until the GPU is done.
void TextureCache::decodeBatchTextures(UploadBatch& batch) {
    const ShaderRecord& decode = shaderLibrary->textureDecode;
    pelvrin::RenderCommandList* directList = directWorker->commandList.get();
    directList->begin();
    recordBarriers(directList, pelvrin::RenderBarrierStage::GRAPHICS | pelvrin::RenderBarrierStage::COMPUTE,
                   batch.decodeBarriers);
    for (const BatchTexture& entry : batch.newTextures) {
        const Texture& texture = *entry.texture;
        if (!texture.decodeTMEM) {
            continue;
        }
        const interop::TextureDecodeCB constants = decodeConstants(texture);
        directList->setPipeline(decode.pipeline.get());
        directList->setComputePipelineLayout(decode.pipelineLayout.get());
        directList->setComputePushConstants(0, &constants, 0, sizeof(constants));
        directList->setComputeDescriptorSet(decodeDescriptorSets[entry.uploadIndex]->descriptorSet.get(), 0);
        // Rounded up to whole groups of 8 x 8 texels so that the right and bottom edges are
        // covered: a width of 20 takes 3 groups, and 32 takes 4.
        directList->dispatch((texture.width + 7) / 8, (texture.height + 7) / 8, 1);
        batch.finalBarriers.push_back({texture.texture.get(), RenderTextureLayout::SHADER_READ});
    }
    recordBarriers(directList, pelvrin::RenderBarrierStage::GRAPHICS | pelvrin::RenderBarrierStage::COMPUTE,
                   batch.finalBarriers);
    directList->end();
    const pelvrin::RenderCommandList* directLists[] = {directList};
    pelvrin::RenderCommandSemaphore* semaphores[] = {copySemaphore.get()};
    directWorker->commandQueue->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0,
                                                    directWorker->commandFence.get());
    // Since this submission waited for the copies, its end means theirs too. Reusing the buffers,
    // sets and command lists, and publishing the textures, depends on this wait.
    directWorker->wait();
}

// One lock spans the generation check and the insertions, so a pack change made under
// textureMapMutex falls wholly before or after them.
void TextureCache::addBatchToMap(UploadBatch& batch, uint64_t resolvedGeneration) {
    std::lock_guard lock(textureMapMutex);
    const uint64_t generation = textureMap.replacementMap.packGeneration;
    if (!batch.newTextures.empty() && resolvedGeneration != generation) {
        // The packs changed after this batch looked its textures up, and
        // the re-resolution of the change did not see them yet: they are
        // looked up again in the packs now loaded.
        {
            std::lock_guard queueLock(uploadQueueMutex);
            addBatchResolvedPaths(batch.newTextures, resolvedPathQueue);
        }
        uploadQueueChanged.notify_all();
    }
    for (BatchTexture& entry : batch.newTextures) {
        // Read ahead of the call below: the order in which arguments are evaluated is unspecified,
        // and release() could empty the pointer before it is read.
        const uint64_t creationFrame = entry.texture->creationFrame;
        textureMap.add(entry.hash, creationFrame, entry.texture.release());
    }
    // Comes after the additions, since a replacement may belong to a texture of this same batch.
    for (const BatchReplacement& replacement : batch.replacements.newReplacements) {
        // A replacement of an unloaded pack list is gone from the map (its
        // texture waits in evictedTextures).
        if (replacement.generation == generation) {
            textureMap.replace(replacement.hash, replacement.texture, replacement.shift == ReplacementShift::Half,
                               replacement.referenceCounted);
        }
    }
    // What is evicted here goes to evictedTextures and is deleted when the lock count drops to 0,
    // which can be as soon as uploadThreadLoop gives back its own.
    textureMap.replacementMap.evict(textureMap.evictedTextures);
}

// Removes the batch's uploads from the front of the queue. Pushes go to the back, so if 3 were
// taken and 2 arrived meanwhile, those 2 remain. count includes skipped uploads; otherwise they
// would be taken again and waitForGPUUploads would not return.
void TextureCache::finishBatch(size_t count) {
    {
        std::lock_guard lock(uploadQueueMutex);
        textureUploads.erase(textureUploads.begin(), textureUploads.begin() + static_cast<ptrdiff_t>(count));
    }
    uploadQueueFinished.notify_all();
}

} // namespace Veltra
