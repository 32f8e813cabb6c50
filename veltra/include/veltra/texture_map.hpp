#pragma once

// The texture cache's numbered slots. A slot's number is its texture's index
// in the texture array the raster shaders sample. Per slot, in parallel
// arrays: the hash, the texture (owned), a bound replacement (not owned),
// the numbers the shaders need, a version that tells the framebuffer
// renderer which descriptors to rewrite, and the frames of creation and last
// use that eviction decides on. Freed slots go on a stack and are reused
// first; the use list keeps the used slots by recency of use, most recent at
// the front.
//
// Invariants: every per-slot vector has getMaxIndex() entries. A slot is
// used exactly when textures holds a texture for it; then hashMap maps its
// hash to it and useList has exactly one node for it. A free slot is in
// freeSlots once, has hash 0, no replacement and both bits clear. A slot's
// version never decreases, across reuse too.
//
// No lock of its own: every caller holds the texture cache's
// textureMapMutex. The framebuffer renderer copies the arrays under it.

#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veltra/interop_types.hpp"
#include "veltra/replacement_map.hpp"
#include "veltra/texture.hpp"

namespace Veltra {

class TextureMap {
public:
    // A node of the use list: the slot and the frame it was last used in.
    using UseNode = std::pair<uint32_t, uint64_t>;

    TextureMap() = default;
    // Deletes every slot's texture, then every evicted one; the replacement
    // map then deletes the replacements.
    ~TextureMap();
    TextureMap(const TextureMap&) = delete;
    TextureMap& operator=(const TextureMap&) = delete;

    // Takes ownership of texture and puts it in a slot for hash: the last
    // freed slot, else a new one.
    void add(uint64_t hash, uint64_t creationFrame, Texture* texture);
    // Binds a replacement (not owned) to the slot of hash; an unknown hash
    // binds nothing. Rebinding the bound texture only sets its shift bit.
    // A slot whose own texture has a zero side keeps scale (1, 1).
    void replace(uint64_t hash, Texture* texture, bool shiftedByHalf, bool referenceCounted);
    // The slot of hash for a draw call in frame, which becomes the slot's
    // last use. False, index 0 and scale (1, 1) for an unknown hash, whose
    // dimensions and replaced flag are left as the caller set them.
    bool use(uint64_t hash, uint64_t frame, uint32_t& textureIndex, interop::float2& textureScale,
             interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps, bool& shiftedByHalf);
    // Frees the slots unused for long enough: a slot last used at u and
    // created at c goes once frame - u reaches u - c clamped to 8..128. The
    // walk starts at the least recent use and stops at the first node used
    // in frame. The freed textures wait in evictedTextures; their hashes
    // are listed in evictedHashes. True when a slot was freed.
    bool evict(uint64_t frame, std::vector<uint64_t>& evictedHashes);
    // Unbinds every replacement (the packs are being unloaded).
    void clearReplacements();
    Texture* get(uint32_t index) const;
    uint32_t getMaxIndex() const;

    std::unordered_map<uint64_t, uint32_t> hashMap;
    std::vector<Texture*> textures;
    std::vector<interop::float3> textureDimensions;
    std::vector<Texture*> replacements;
    std::vector<interop::float3> replacementDimensions;
    std::vector<bool> shiftedByHalf;
    std::vector<bool> referenceCounted;
    std::vector<interop::float2> textureScales;
    std::vector<uint64_t> hashes;
    std::vector<uint32_t> freeSlots;
    std::vector<uint32_t> versions;
    std::vector<uint64_t> creationFrames;
    uint32_t listVersion = 0;
    std::list<UseNode> useList;
    std::vector<std::list<UseNode>::iterator> useListPositions;
    // Owned; deleted by the texture cache once no frame in flight can
    // sample them.
    std::vector<Texture*> evictedTextures;
    // Loaded replacements, their reference counts and the pool sizes.
    ReplacementMap replacementMap;
    bool replacementsEnabled = true;

private:
    void clearReplacement(uint32_t slot);
};

} // namespace Veltra
