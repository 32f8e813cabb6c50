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
// Texture packs (texture_cache_packs.cpp): loading a list of packs opens
// each one, resolves its database to files, reads its low-mip cache and
// preloads its preload files through the stream threads; the replacement of
// every cached texture is then found again. The upload thread binds the
// files each new texture resolves to: loaded ones at once, stream files
// through a stream thread "Veltra Stream" (the pack's low-mip texture shown
// meanwhile), the others read and decoded on the spot. A single folder
// pack's database can be edited and saved back into the folder.
//
// Unloading races with the threads, so everything that can outlive it
// carries the pack list's generation (ReplacementMap::packGeneration) and
// is dropped once it no longer matches, and every read holds its own
// reference to the pack's file system.
//
// Locks, taken in this order and never the reverse: textureMapMutex, then
// streamDescriptionMutex or uploadQueueMutex. waitForGPUUploads and
// waitForAllStreamThreads are never called with textureMapMutex held. Pack
// loading holds textureMapMutex only to note the list it builds and to swap
// the built list in, never through its file reads, its low-mip copy or its
// wait for the preloads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/interop_types.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/replacement_map.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture.hpp"
#include "veltra/texture_decode_descriptor_set.hpp"
#include "veltra/texture_map.hpp"

namespace Veltra {

struct ReplacementPackList;

class TextureCache {
public:
    // The bytes of TMEM; every upload buffer holds this many.
    static constexpr uint32_t TMEMBytes = 4096;
    // A pack database is read whole into memory; a larger one is refused
    // like one that cannot be read.
    static constexpr uint64_t MaxDatabaseSize = uint64_t(64) << 20;

    // A file for a stream thread to read. fileSystem and generation are
    // taken under textureMapMutex by whoever queues it.
    struct StreamDescription {
        uint32_t directoryIndex = 0;
        std::string relativePath;
        bool fromPreload = false;
        std::shared_ptr<const FileSystem> fileSystem;
        uint64_t generation = 0;
    };

    // A decoded file waiting for the upload thread, which registers it in
    // the replacement map (or frees it when it is stale). The texture is
    // owned by the result until then; its copy has completed and it is in
    // the copy-destination layout.
    struct StreamResult {
        Texture* texture = nullptr;
        uint32_t directoryIndex = 0;
        std::string relativePath;
        bool fromPreload = false;
        uint64_t generation = 0;
    };

    // One thread that reads and decodes stream files on a copy worker of its
    // own, newest request first.
    class StreamThread {
    public:
        explicit StreamThread(TextureCache* textureCache);
        // Stops and joins the thread.
        ~StreamThread();
        StreamThread(const StreamThread&) = delete;
        StreamThread& operator=(const StreamThread&) = delete;

        void loop();

        std::unique_ptr<RenderWorker> worker;
        TextureCache* textureCache = nullptr;
        std::unique_ptr<std::thread> thread;
        std::atomic<bool> threadRunning{false};
        std::unique_ptr<pelvrin::RenderBuffer> uploadResource;
    };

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

    // With clearQueue the queued stream requests are dropped first; then
    // returns once the queue is empty and every stream thread is idle
    // (polled every millisecond). A request a thread already took is
    // finished and its result handed over.
    void waitForAllStreamThreads(bool clearQueue);
    void addStreamLoadTime(uint64_t microseconds);

    // Unloads, then loads the packs in order (the later pack wins a hash):
    // the new list, its low-mip textures and its decoded preloads are made
    // apart and enter the map together, the preloads registered before any
    // texture is resolved again against the list.
    // False, with nothing loaded, when a pack cannot be opened. Problems
    // inside a pack (its database, its low-mip cache) are one line each and
    // leave the pack without what failed.
    bool loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories);
    bool loadReplacementDirectory(const ReplacementDirectory& directory);
    // Unloads every pack and frees every replacement texture.
    void clearReplacementDirectories();
    // Queues the replacement of every cached texture (only those resolving
    // to onlyHash, when it is not 0) for the upload thread. The caller
    // holds textureMapMutex.
    void reloadReplacements(bool clearQueue, uint64_t onlyHash);
    // Appends the file the loaded packs have for one texture, at most one:
    // the last pack holding it wins; older hash versions are computed again
    // from the TMEM bytes of a decoded texture. The caller holds
    // textureMapMutex.
    void addResolvedPaths(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& loadTile,
                          const std::vector<uint8_t>& bytesTMEM, bool decodeTMEM,
                          std::vector<ReplacementResolvedPath>& resolvedPaths, uint64_t onlyHash);
    // Whether a loaded pack resolves the hash, as given, in any version.
    bool hasReplacement(uint64_t hash);

    // What the inspectors and the host read of the packs, each under
    // textureMapMutex.
    std::vector<std::filesystem::path> getReplacementDirectoryPaths();
    // Exactly one pack is loaded and it is a folder: its database can be
    // edited.
    bool isSingleDirectoryLoaded();
    void getReplacementDefaults(ReplacementShift& shift, ReplacementOperation& operation);
    uint32_t getReplacementHashVersion();
    // A copy of the resolved replacement of hash, the last pack first;
    // false when no pack holds it.
    bool getResolvedReplacement(uint64_t hash, ReplacementResolvedPath& resolved);

    // Editing the database of a single folder pack; each does nothing (false
    // where it has a result) unless exactly one folder pack is loaded.
    // Makes the image at relativePath ('\\' read as '/') the replacement of
    // hash and binds it; false when the file cannot be read or decoded.
    bool addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift);
    void setReplacementShift(uint64_t hash, ReplacementShift shift);
    void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
    void setReplacementDefaultShift(ReplacementShift shift);
    void setReplacementDefaultOperation(ReplacementOperation operation);
    void removeUnusedEntriesFromDatabase();
    // Writes "veltra.json" into the pack folder through "veltra.json.new",
    // flushed to disk, keeping the previous one as "veltra.json.old"; a
    // failure leaves the previous database whole and prints one line.
    bool saveReplacementDatabase();
    // The replacement pool's eviction threshold in bytes, and its use.
    void setReplacementPoolMaxSize(uint64_t size);
    void getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& max);

    // Replacement images, decoded into textures with copies recorded on the
    // caller's begun list. Each upload buffer replaces the one in owner
    // (made from pool under poolMutex when a pool is given). Pack images are
    // outside input: anything the byte count does not hold, a format with no
    // render format, no levels, more levels than the size allows, a cube or
    // volume texture, or a side above maxReplacementSide (or the device's
    // limit) makes nothing. So does a format whose texels are integers or
    // depths, or one the device cannot filter linearly: every texture is
    // sampled through float samplers with linear filtering. Such a format
    // is named in one line with the image's name (its path in the pack).
    static constexpr uint32_t maxReplacementSide = 16384;
    // A DDS ("DDS ") or PNG file by its first four bytes; null for anything
    // else or a file that does not decode.
    static std::unique_ptr<Texture>
    loadTextureFromBytes(pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list,
                         const std::vector<uint8_t>& bytes, std::unique_ptr<pelvrin::RenderBuffer>& owner,
                         pelvrin::RenderPool* pool, std::mutex* poolMutex, std::string_view name = {});
    // Levels on 512-byte boundaries of the upload buffer, rows padded to 256
    // bytes. A block-compressed file whose sides are not multiples of 4 gets
    // a texture rounded up to them; each level is filled from the file's own
    // blocks and the rest stays zero.
    static bool setDDS(Texture* texture, pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list,
                       const uint8_t* bytes, uint64_t byteCount, std::unique_ptr<pelvrin::RenderBuffer>& owner,
                       pelvrin::RenderPool* pool, std::mutex* poolMutex, std::string_view name = {});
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
    // runs past byteCount fails the file and adds nothing. A record whose
    // format the renderer cannot sample is skipped with one line naming its
    // path. Adds the level bytes of the new textures to totalMemory.
    static bool setLowMipCache(pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list, const uint8_t* bytes,
                               uint64_t byteCount, std::unique_ptr<pelvrin::RenderBuffer>& owner,
                               std::unordered_map<std::string, LowMipCacheTexture>& lowMipTextures,
                               uint64_t& totalMemory);

    const ShaderLibrary* shaderLibrary = nullptr;
    std::vector<TextureUpload> textureUploads;
    std::vector<ReplacementResolvedPath> resolvedPathQueue;
    std::vector<StreamResult> streamResults;
    std::vector<std::unique_ptr<pelvrin::RenderBuffer>> tmemUploadResources;
    std::vector<std::unique_ptr<pelvrin::RenderBuffer>> replacementUploadResources;
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;
    std::mutex uploadQueueMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    std::unique_ptr<std::thread> uploadThread;
    std::atomic<bool> uploadThreadRunning{false};
    std::deque<StreamDescription> streamDescriptionQueue;
    std::mutex streamDescriptionMutex;
    std::condition_variable streamDescriptionChanged;
    int32_t activeStreamThreads = 0;
    std::vector<std::unique_ptr<StreamThread>> streamThreads;
    std::mutex streamPerformanceMutex;
    uint64_t streamLoadTimeTotal = 0;
    uint64_t streamLoadCount = 0;
    TextureMap textureMap;
    std::mutex textureMapMutex;
    // Under textureMapMutex: the pack generation a load is building apart
    // (0 when none), and the results of its preloads that reached the
    // upload thread before the new list entered the map; the load hands
    // them back to streamResults when it swaps the list in.
    uint64_t loadingGeneration = 0;
    std::vector<StreamResult> heldStreamResults;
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

    // A replacement on its way to the slots of hash; the texture is valid
    // while the pack list is still of generation.
    struct BatchReplacement {
        uint64_t hash = 0;
        Texture* texture = nullptr;
        ReplacementShift shift = ReplacementShift::None;
        bool referenceCounted = false;
        uint64_t generation = 0;
    };

    // What the upload thread keeps from batch to batch for the replacement
    // side of a batch.
    struct ReplacementBatch {
        std::vector<ReplacementResolvedPath> resolvedPaths;
        std::vector<StreamResult> streamResults;
        std::vector<BatchReplacement> newReplacements;
        // Textures made in this batch whose registration lost to another
        // (or to an unload); freed once the batch's GPU work is done.
        std::vector<std::unique_ptr<Texture>> discarded;
        std::vector<uint8_t> bytes;
    };

    // Upload step: the stream results enter the replacement map and release
    // the resolved paths that waited for them.
    void registerStreamResults(ReplacementBatch& replacements,
                               std::vector<pelvrin::RenderTextureBarrier>& finalBarriers);
    // Upload step: each resolved path is bound to a loaded texture, queued
    // for a stream thread or loaded now on the copy list.
    void resolveReplacements(ReplacementBatch& replacements, pelvrin::RenderCommandList* copyList,
                             std::vector<pelvrin::RenderTextureBarrier>& finalBarriers);
    // Frees the texture of every stream result still waiting.
    void freeStreamResults();

    // Steps of loadReplacementDirectories over the list being loaded: its
    // databases and low-mip caches read (the caches copied to the GPU), its
    // preloads read and decoded by the stream threads, and the list moved
    // into the map (the caller holds textureMapMutex) with the held
    // preloads queued again.
    void readPackContents(ReplacementPackList& list);
    void decodePreloads(const ReplacementPackList& list);
    void installPackList(ReplacementPackList& list);

    // What the upload thread keeps from batch to batch, so that steady
    // uploading allocates little.
    struct UploadBatch {
        std::vector<TextureUpload> uploads;
        std::vector<BatchTexture> newTextures;
        ReplacementBatch replacements;
        std::vector<pelvrin::RenderTextureBarrier> copyBarriers;
        std::vector<pelvrin::RenderTextureBarrier> decodeBarriers;
        std::vector<pelvrin::RenderTextureBarrier> finalBarriers;
        // Numbers of the debug names of the textures this thread makes.
        uint32_t tmemCounter = 0;
        uint32_t textureCounter = 0;
    };

    // Uploads batch after batch: the queues taken, the stream results
    // registered, the TMEM textures made and copied, the replacements
    // resolved, the decodes run, and the textures put in the map.
    void uploadThreadLoop();
    // Upload step: waits for work and takes the queues into the batch;
    // false when there was none (the thread was told to stop).
    bool takeUploadBatch(UploadBatch& batch);
    void growUploadResources(size_t count);
    // Makes the textures of upload i of the batch, taking its bytes, and
    // fills its upload buffer; null with one line when they cannot be made.
    std::unique_ptr<Texture> makeTexture(TextureUpload& upload, uint32_t i, uint32_t& tmemCounter,
                                         uint32_t& textureCounter);
    // Upload step: the batch's textures made, their TMEM textures moved to
    // the copy layout.
    void createBatchTextures(UploadBatch& batch, pelvrin::RenderCommandList* copyList);
    // Upload step: the uploaded bytes copied into the TMEM textures and the
    // decodes' descriptor sets written.
    void recordTMEMCopies(UploadBatch& batch, pelvrin::RenderCommandList* copyList);
    // Upload step: the files the loaded packs have for the new textures;
    // returns the generation of the pack list they were looked up in.
    uint64_t resolveNewTextures(UploadBatch& batch);
    // The replacement files of each texture of the batch, appended to
    // resolvedPaths; under textureMapMutex.
    void addBatchResolvedPaths(const std::vector<BatchTexture>& textures,
                               std::vector<ReplacementResolvedPath>& resolvedPaths);
    void submitCopies(pelvrin::RenderCommandList* copyList);
    // Upload step: the decodes and the final barriers on the direct list,
    // submitted after the copies and waited for.
    void decodeBatchTextures(UploadBatch& batch);
    // Upload step: the new textures and replacements enter the map.
    void addBatchToMap(UploadBatch& batch, uint64_t resolvedGeneration);
    // Upload step: the batch's uploads leave the queue and the waiters are
    // told.
    void finishBatch(size_t count);
};

// The database entry of hash takes texture's operation and shift, and the
// pack's resolved path of hash follows (textures of that hash rebound). The
// caller holds the cache's textureMapMutex; shared by the two entry setters.
void setReplacementTextureOperationOrShift(TextureCache& textureCache, uint64_t hash, ReplacementTexture texture);

} // namespace Veltra
