#pragma once

// The framebuffer tracker: one Framebuffer record per RDRAM address at which
// a colour or depth image was drawn. It answers which framebuffer lives at an
// address, which one most recently wrote a range of RDRAM, and which ones the
// CPU rewrote behind the GPU's back (XXH3-64 of each record's modifiedBytes;
// changed ones are uploaded into change textures through their native
// targets and become write-changes operations, or discards when the CPU
// rewrote a quarter of them). It also holds the TMEM regions and tile copies
// and the state of recording framebuffer operations.
//
// The display-list side and the render side each own one; the class has no
// lock. The manager is told the size of the memory behind the RDRAM pointers
// it is given: every range it hashes, snapshots or uploads is clipped to it,
// and a range wholly outside is skipped (display lists set the addresses).

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/framebuffer.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/framebuffer_operation.hpp"
#include "veltra/framebuffer_storage.hpp"
#include "veltra/math_types.hpp"
#include "veltra/reinterpret_descriptor_set.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/texture_copy_descriptor_set.hpp"

namespace Veltra {

struct RenderWorker;
class RenderTarget;
class RenderTargetManager;
class ShaderLibrary;
class TextureCache;

class FramebufferManager {
public:
    // A GPU copy of a framebuffer region, sampled by draws through a texture
    // index. Released framebuffer first, then texture.
    struct TileCopy {
        uint64_t id = 0;
        std::unique_ptr<pelvrin::RenderTexture> texture;
        uint32_t textureWidth = 0; // multiples of 32
        uint32_t textureHeight = 0;
        uint32_t address = 0;
        uint32_t left = 0; // in the source render target, scaled pixels
        uint32_t top = 0;
        uint32_t width = 0; // 1 to 16384 scaled pixels
        uint32_t height = 0;
        uint64_t usedTimestamp = 0;
        bool ulScaleS = true;
        bool ulScaleT = true;
        interop::uint2 texelShift;
        interop::uint2 texelMask{0xFFFFFFFF, 0xFFFFFFFF};
        interop::uint2 ditherOffset;
        uint32_t ditherPattern = 0;
        float sampleScale = 1.0f;
        bool refreshColor = false;
        bool refreshDepth = false;
        bool textureCreated = false;
        bool skip = false;
        std::unique_ptr<pelvrin::RenderFramebuffer> framebuffer;
    };

    // A range of TMEM words holding data loaded from a framebuffer.
    struct RegionTMEM {
        uint32_t start = 0;
        uint32_t end = 0;
        FramebufferTile tile; // only its address until the load's tile is filled in
        uint64_t tileCopyId = 0;
        bool unsynchronized = false;
    };

    // What checkRegionsTMEM found: tileCopyId 0 when no copy serves the
    // sampled words; siz and fmt are the copy's, lineWidth the sampled one.
    struct RegionCheckTMEM {
        uint64_t tileCopyId = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t lineWidth = 0;
        uint8_t siz = 0;
        uint8_t fmt = 0;
        bool reinterpret = false;
        bool unsynchronized = false;
    };

    // Scratch of recordOperations, one set per thread.
    struct CommandListCopies {
        struct Copy {
            pelvrin::RenderTexture* source = nullptr;
            pelvrin::RenderTexture* destination = nullptr;
            pelvrin::RenderFramebuffer* framebuffer = nullptr;
            TextureCopyDescriptorSet* descriptorSet = nullptr;
            interop::TextureCopyCB constants;
        };
        // By RDRAM address, then by pointer: the barrier order is the same
        // from run to run.
        struct ByAddress {
            bool operator()(const RenderTarget* a, const RenderTarget* b) const;
        };

        std::vector<Copy> copies;
        std::set<RenderTarget*, ByAddress> targets;
    };

    struct CommandListReinterpretations {
        struct Reinterpretation {
            pelvrin::RenderTexture* source = nullptr;
            pelvrin::RenderTexture* destination = nullptr;
            interop::FbReinterpretCB constants;
            ReinterpretDescriptorSet* descriptorSet = nullptr;
        };

        std::vector<Reinterpretation> reinterpretations;
    };

    // Textures created since their last use, discarded before the first.
    struct CommandListDiscards {
        std::vector<pelvrin::RenderTexture*> textures;
    };

    // rdramSize: the bytes behind every RDRAM pointer passed in.
    explicit FramebufferManager(uint64_t rdramSize);
    FramebufferManager(const FramebufferManager&) = delete;
    FramebufferManager& operator=(const FramebufferManager&) = delete;

    // The record at address, created empty when there is none. A width or
    // pixel-size change restarts maxHeight at height and readHeight at 0;
    // else maxHeight grows to height. height becomes maxHeight.
    Framebuffer& get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
    Framebuffer* find(uint32_t address);
    const Framebuffer* find(uint32_t address) const;
    // The record overlapping [start, end) with the largest
    // lastWriteTimestamp; of equal stamps the one visited later.
    Framebuffer* findMostRecentContaining(uint32_t start, uint32_t end);
    // The first call returns 1.
    uint64_t nextWriteTimestamp();
    // Marks rdramChanged on every record but writer that overlaps the range.
    void changeRAM(const Framebuffer* writer, uint32_t start, uint32_t end);
    // Snapshots every record's modifiedBytes under pairIndex. A record's
    // last snapshot is shared with the storage while its bytes hash the
    // same; otherwise they are copied into a new one (or into the last one
    // when no storage holds it any more). With changed, also checkRAM's
    // work with storeHashes, from the same hashes.
    void storeRAM(FramebufferStorage& storage, const uint8_t* rdram, uint32_t pairIndex,
                  std::vector<Framebuffer*>* changed = nullptr);
    // changed: the records (with bytes) whose hash differs from rdramHash;
    // with storeHashes their rdramHash becomes the new one.
    void checkRAM(const uint8_t* rdram, std::vector<Framebuffer*>& changed, bool storeHashes);
    // Uploads each record's RDRAM into a change of the pool; appends its
    // address to discards when discards are allowed and the CPU changed a
    // quarter of its modifiedBytes, else a write-changes operation.
    // operations is emptied first, discards only appended to.
    void uploadRAM(RenderWorker* worker, Framebuffer* const* list, uint64_t count, FramebufferChangePool& pool,
                   const uint8_t* rdram, bool allowDiscards, std::vector<FramebufferOperation>& operations,
                   std::vector<uint32_t>& discards, ShaderLibrary* library);
    // maxHeight and the dither-pattern counts back to 0 on every record.
    void resetTracking();
    // rdramHash of every record with maxHeight and modifiedBytes.
    void hashTracking(const uint8_t* rdram);
    // Erases the record at each address; addresses without one are skipped.
    void performDiscards(const std::vector<uint32_t>& addresses);
    void destroyAllTileCopies();
    void resetOperations();

    // TMEM regions and tile copies. TMEM is addressed in 64-bit words (512;
    // the upper 256 hold palettes and the second half of split 32-bit
    // loads).

    // The region of fb that a load of RDRAM bytes [start, end) reads; a
    // start below the framebuffer moves forward by whole rows. lineWidth
    // (texels per TMEM line) and rows may be 0 (not given). False when the
    // range misses the framebuffer, starts inside a pixel, is a load of
    // several rows that starts inside a row, or gives no pixels, and for a
    // framebuffer with no row bytes or of 4-bit pixels; the tile may then
    // be partly written. The last argument is not used.
    bool makeFramebufferTile(const Framebuffer* fb, uint32_t start, uint32_t end, uint32_t lineWidth, uint32_t rows,
                             FramebufferTile& tile, bool) const;
    // A tile-copy operation (type 2) for the tile.
    FramebufferOperation makeTileCopyTMEM(uint64_t id, const FramebufferTile& tile) const;
    // A reinterpretation (type 3); tlutHash 0 means no palette.
    FramebufferOperation makeTileReintepretation(uint64_t srcId, uint8_t srcSiz, uint8_t srcFmt, uint64_t dstId,
                                                 uint8_t dstSiz, uint8_t dstFmt, bool ulScaleS, bool ulScaleT,
                                                 interop::uint2 texelShift, interop::uint2 texelMask, uint64_t tlutHash,
                                                 uint32_t tlutFormat) const;
    // Appends [tmemStart & mask, + words) with a tile holding only
    // fbAddress, and the same range 256 words up when splitHalves. inserted
    // (emptied first) receives the positions of the new entries.
    void insertRegionsTMEM(uint32_t fbAddress, uint32_t tmemStart, uint32_t words, uint32_t mask, bool splitHalves,
                           bool unsynchronized, std::vector<size_t>* inserted = nullptr);
    // Forgets the framebuffer data of the words a load overwrites; a range
    // past mask + 1 wraps to word 0. Cut pieces keep their copy id and mark
    // with a zero tile; a region split in two keeps its left piece in place
    // and gets its right piece appended last.
    void discardRegionsTMEM(uint32_t tmemStart, uint32_t words, uint32_t mask);
    void synchronizeRegionsTMEM();
    // Whether a copy serves the sampled words [tmemStart, tmemEnd), directly
    // or reinterpreted; the u16 argument is not used.
    RegionCheckTMEM checkRegionsTMEM(uint32_t tmemStart, uint32_t tmemEnd, uint32_t lineWidth, uint8_t siz, uint8_t fmt,
                                     uint16_t, bool upperHalf, uint8_t palette) const;
    // A copy of the size: one of an earlier used stamp whose texture has
    // the size rounded up to 32 on each side, else a new id (ids only grow).
    uint64_t findTileCopyId(uint32_t width, uint32_t height);
    uint64_t getUsedTimestamp() const { return usedTimestamp; }
    // Frees the changes of changePool, forgets the reinterpretations and
    // starts a new used stamp.
    void clearUsedTileCopies();

    // Framebuffer operations. For one batch, on one thread with one worker
    // whose list is open: resetOperations, setupOperations, recordOperations;
    // the caller executes the list.

    // Makes the tile copies' textures and grows their source targets (the
    // grown ones are added to resizedTargets when given).
    void setupOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                         math::float2 resolutionScale, RenderTargetManager& targets,
                         std::unordered_set<RenderTarget*>* resizedTargets);
    // Type-1 draws in list order, then the discards, all copies, all
    // reinterpretations. pairIndex selects the RDRAM snapshots, frame is the
    // texture cache's use time of a palette.
    void recordOperations(RenderWorker* worker, FramebufferChangePool* pool, const FramebufferStorage* storage,
                          ShaderLibrary* library, TextureCache* cache,
                          const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                          math::float2 resolutionScale, uint32_t pairIndex, uint64_t frame);
    // resetOperations, setupOperations and recordOperations in one.
    void performOperations(RenderWorker* worker, FramebufferChangePool* pool, const FramebufferStorage* storage,
                           ShaderLibrary* library, TextureCache* cache,
                           const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                           math::float2 resolutionScale, uint32_t pairIndex, uint64_t frame,
                           std::unordered_set<RenderTarget*>* resizedTargets);

    // The steps of each type.
    void writeChanges(RenderWorker* worker, FramebufferChangePool* pool, const FramebufferOperation& operation,
                      RenderTargetManager& targets, ShaderLibrary* library);
    void createTileCopySetup(RenderWorker* worker, const FramebufferOperation& operation, math::float2 resolutionScale,
                             RenderTargetManager& targets, std::unordered_set<RenderTarget*>* resizedTargets);
    void createTileCopyRecord(RenderWorker* worker, const FramebufferOperation& operation,
                              const FramebufferStorage* storage, RenderTargetManager& targets,
                              math::float2 resolutionScale, uint32_t pairIndex, CommandListCopies& copies,
                              CommandListDiscards& discards, ShaderLibrary* library);
    void reinterpretTileSetup(RenderWorker* worker, const FramebufferOperation& operation, math::float2, bool usesHDR);
    void reinterpretTileRecord(RenderWorker* worker, const FramebufferOperation& operation, TextureCache* cache,
                               math::float2, uint64_t frame, bool usesHDR,
                               CommandListReinterpretations& reinterpretations, CommandListDiscards& discards);

    std::unordered_map<uint32_t, Framebuffer> framebuffers;
    // Each record's last snapshot of its RDRAM and the XXH3-64 of its bytes,
    // by record address; the workloads' storages share it.
    struct RAMSnapshot {
        uint64_t hash = 0;
        std::shared_ptr<std::vector<uint8_t>> bytes;
    };
    std::unordered_map<uint32_t, RAMSnapshot> ramSnapshots;
    std::unordered_map<uint64_t, TileCopy> tileCopies;
    std::unordered_map<uint64_t, uint64_t> reinterpretationIds;
    std::unique_ptr<pelvrin::RenderTexture> dummyTLUTTexture;
    // The zeros the dummy palette is filled from, kept while the texture
    // lives.
    std::unique_ptr<pelvrin::RenderBuffer> dummyTLUTUpload;
    std::vector<std::unique_ptr<ReinterpretDescriptorSet>> reinterpretDescriptorSets;
    uint32_t reinterpretSetCursor = 0;
    std::vector<RegionTMEM> regionsTMEM;
    FramebufferChangePool changePool;
    uint64_t usedTimestamp = 0;
    uint64_t writeTimestamp = 0;
    uint64_t rdramSize = 0;

private:
    // The bytes of [address, address + size) inside the memory; false when
    // the range starts past its end.
    bool clip(uint32_t address, uint32_t& size) const;
    // XXH3-64 of the record's modifiedBytes (clipped); false when they lie
    // outside the memory.
    bool hashRAM(const Framebuffer& fb, const uint8_t* rdram, uint64_t& hash) const;
    // Releases a copy's texture (framebuffer first) when it is smaller than
    // the size, and makes one of the size rounded up to 32 when it has none.
    void setupTileCopyTexture(RenderWorker* worker, TileCopy& copy, uint32_t width, uint32_t height, bool usesHDR);
    // Made once, filled with zeros and moved to the shader-read layout at
    // once.
    pelvrin::RenderTexture* getDummyTLUTTexture(RenderWorker* worker);
};

} // namespace Veltra
