#pragma once

// Every GPU texture that draw calls sample. The display-list thread queues
// TMEM uploads (queueGPUUploadTMEM), waits for them (waitForGPUUploads),
// evicts unused textures at the end of each full sync and brackets its
// drawing with incrementLock and decrementLock; the workload thread brackets
// its frames the same way. The upload thread "Veltra Texture" takes
// everything queued since its last batch: it copies each upload's TMEM bytes
// into a one-dimensional texture on the copy queue, decodes those that ask
// for it into an RGBA texture on the direct queue (the decode waits for the
// copy through copySemaphore), waits for the direct queue's fence and only
// then enters the textures into the slot map, in one critical section.
//
// Textures taken out of slots wait in the map's evictedTextures until the
// lock count falls to 0, so a frame in flight never loses one it samples.
//
// An upload whose textures cannot be made (a zero side, a side above the
// device's limit, more bytes than TMEM holds, a failed creation) is left
// out of its batch with one line on the render channel: nothing is recorded
// or bound for it, its hash gets no slot, and waitForGPUUploads returns as
// for any other upload.
//
// Locks, taken in this order and never the reverse: textureMapMutex, then
// uploadQueueMutex. waitForGPUUploads is never called with textureMapMutex
// held: the upload thread needs it to finish a batch.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/interop_types.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture.hpp"
#include "veltra/texture_decode_descriptor_set.hpp"
#include "veltra/texture_map.hpp"

namespace Veltra {

class TextureCache {
public:
    // The bytes of TMEM; every upload buffer holds this many.
    static constexpr uint32_t TMEMBytes = 4096;

    // Makes the copy command list, its fence, copySemaphore and the upload
    // pool, then starts the upload thread. threadCount is the number of
    // replacement stream threads.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t threadCount,
                 const ShaderLibrary* shaderLibrary);
    // Stops the upload thread (after one more batch when uploads are
    // queued), then releases the upload resources and the textures.
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Queues a copy of bytesCount bytes (none for null bytes or a count of
    // 0). A negative count is refused with one line: nothing is queued.
    void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t bytesCount,
                            int32_t width, int32_t height, uint32_t tlut, const LoadTile& loadTile, bool decodeTMEM);
    // Returns once every upload queued before the call, and every one queued
    // while it waits, has gone through a batch.
    void waitForGPUUploads();
    // The slot of hash for a draw call of the workload frame (TextureMap::use).
    bool useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex, interop::float2& textureScale,
                    interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps, bool& shiftedByHalf);
    bool useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex);
    // The texture of a slot useTexture returned.
    Texture* getTexture(uint32_t index);
    bool evict(uint64_t frame, std::vector<uint64_t>& evictedHashes);
    void incrementLock();
    // At 0, deletes every evicted texture.
    void decrementLock();
    // Microseconds per replacement stream load; 0 before the first.
    uint64_t getAverageStreamLoadTime();
    void resetStreamPerformanceCounters();
    // Slots holding a texture, counted under textureMapMutex (the host's
    // diagnostics).
    uint32_t getUsedSlotCount();
    // The replacement pool's eviction threshold in bytes, and its use.
    void setReplacementPoolMaxSize(uint64_t size);
    void getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& max);

    // Replacement images, decoded into textures with copies recorded on the
    // caller's begun list. Each upload buffer replaces the one in owner
    // (made from pool under poolMutex when a pool is given). Pack images are
    // outside input: anything the byte count does not hold, a format with no
    // render format, no levels, more levels than the size allows, a cube or
    // volume texture, or a side above maxReplacementSide (or the device's
    // limit) makes nothing.
    static constexpr uint32_t maxReplacementSide = 16384;
    // A DDS ("DDS ") or PNG file by its first four bytes; null for anything
    // else or a file that does not decode.
    static std::unique_ptr<Texture> loadTextureFromBytes(pelvrin::RenderDevice* device,
                                                         pelvrin::RenderCommandList* list,
                                                         const std::vector<uint8_t>& bytes,
                                                         std::unique_ptr<pelvrin::RenderBuffer>& owner,
                                                         pelvrin::RenderPool* pool, std::mutex* poolMutex);
    // Levels on 512-byte boundaries of the upload buffer, rows padded to 256
    // bytes. A block-compressed file whose sides are not multiples of 4 gets
    // a texture rounded up to them; each level is filled from the file's own
    // blocks and the rest stays zero.
    static bool setDDS(Texture* texture, pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list,
                       const uint8_t* bytes, uint64_t byteCount, std::unique_ptr<pelvrin::RenderBuffer>& owner,
                       pelvrin::RenderPool* pool, std::mutex* poolMutex);
    // 8-bit RGBA pixels, rowPitch bytes apart, into one R8G8B8A8_UNORM
    // level. False when the texture or its buffer cannot be made.
    static bool setRGBA32(Texture* texture, pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list,
                          const uint8_t* pixels, uint64_t byteCount, uint32_t width, uint32_t height, uint32_t rowPitch,
                          std::unique_ptr<pelvrin::RenderBuffer>& owner, pelvrin::RenderPool* pool,
                          std::mutex* poolMutex);
    // The render format of a DXGI format number; UNKNOWN for those the
    // render interface lacks.
    static pelvrin::RenderFormat toRenderFormat(uint32_t dxgiFormat);
    // A pack's low-mip cache file: "LOMC" records of version 3 or less.
    // Paths already in lowMipTextures are skipped, a path repeated in the
    // file keeps its first record. All or nothing: a bad record or one that
    // runs past byteCount fails the file and adds nothing. Adds the level
    // bytes of the new textures to totalMemory.
    static bool setLowMipCache(pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list, const uint8_t* bytes,
                               uint64_t byteCount, std::unique_ptr<pelvrin::RenderBuffer>& owner,
                               std::unordered_map<std::string, LowMipCacheTexture>& lowMipTextures,
                               uint64_t& totalMemory);

    const ShaderLibrary* shaderLibrary = nullptr;
    std::vector<TextureUpload> textureUploads;
    std::vector<std::unique_ptr<pelvrin::RenderBuffer>> tmemUploadResources;
    std::vector<std::unique_ptr<pelvrin::RenderBuffer>> replacementUploadResources;
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;
    std::mutex uploadQueueMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    std::unique_ptr<std::thread> uploadThread;
    std::atomic<bool> uploadThreadRunning{false};
    std::mutex streamPerformanceMutex;
    uint64_t streamLoadTimeTotal = 0;
    uint64_t streamLoadCount = 0;
    TextureMap textureMap;
    std::mutex textureMapMutex;
    RenderWorker* directWorker = nullptr;
    RenderWorker* copyWorker = nullptr;
    std::unique_ptr<pelvrin::RenderCommandList> copyCommandList;
    std::unique_ptr<pelvrin::RenderCommandFence> copyCommandFence;
    std::unique_ptr<pelvrin::RenderCommandSemaphore> copySemaphore;
    std::unique_ptr<pelvrin::RenderPool> uploadResourcePool;
    std::mutex uploadResourcePoolMutex;
    uint32_t lockCounter = 0;

private:
    // One upload of a batch on its way to a slot.
    struct BatchTexture {
        uint64_t hash = 0;
        uint32_t uploadIndex = 0;
        std::unique_ptr<Texture> texture;
    };

    void uploadThreadLoop();
    void growUploadResources(size_t count);
    // Makes the textures of upload i of the batch, taking its bytes, and
    // fills its upload buffer; null with one line when they cannot be made.
    std::unique_ptr<Texture> makeTexture(TextureUpload& upload, uint32_t i, uint32_t& tmemCounter,
                                         uint32_t& textureCounter);
};

} // namespace Veltra
