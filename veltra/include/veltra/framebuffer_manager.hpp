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
#include <unordered_map>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/framebuffer.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/framebuffer_operation.hpp"
#include "veltra/framebuffer_storage.hpp"
#include "veltra/interop_types.hpp"
#include "veltra/reinterpret_descriptor_set.hpp"

namespace Veltra {

struct RenderWorker;
class ShaderLibrary;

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
    // Snapshots every record's modifiedBytes under pairIndex.
    void storeRAM(FramebufferStorage& storage, const uint8_t* rdram, uint32_t pairIndex);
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

    std::unordered_map<uint32_t, Framebuffer> framebuffers;
    std::unordered_map<uint64_t, TileCopy> tileCopies;
    std::unordered_map<uint64_t, uint64_t> reinterpretationIds;
    std::unique_ptr<pelvrin::RenderTexture> dummyTLUTTexture;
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
};

} // namespace Veltra
