// The display-list state's side of the texture cache: the hash of every
// texture a full sync's tiles sample (TMEMHasher, version 5), the hashes
// already handed to the cache, and the texture dumps for pack makers. Used
// only on the display-list thread; it has no lock.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <set>
#include <vector>

#include "veltra/load_operation.hpp"
#include "veltra/load_tile.hpp"

namespace Veltra {

class State;
class TextureCache;

// The palette mode of a dumped tile.
enum class LoadTLUT : uint32_t {
    None = 0,
    RGBA16 = 1,
    IA16 = 2,
};

// The JSON forms of the dumps; a value outside a table writes as its first
// string.
void to_json(nlohmann::json& j, const LoadTile& tile);
void to_json(nlohmann::json& j, const LoadTexture& texture);
void to_json(nlohmann::json& j, const LoadOperation::Type& type);
void to_json(nlohmann::json& j, const LoadTLUT& tlut);

class TextureManager {
public:
    // The tile's hash; queued to the cache the first time (decoded from
    // TMEM), dumped when the state has a dump folder.
    uint64_t uploadTexture(State* state, const LoadTile& loadTile, TextureCache* textureCache, uint64_t creationFrame,
                           uint16_t width, uint16_t height, uint32_t tlut);
    // uploadTexture for a hash the caller already has: the one TMEMHasher
    // gives for the tile, its size and tlut over TMEM as it stands now.
    void uploadHashedTexture(State* state, uint64_t hash, const LoadTile& loadTile, TextureCache* textureCache,
                             uint64_t creationFrame, uint16_t width, uint16_t height, uint32_t tlut);
    // The hash of size TMEM bytes from offset (clamped to TMEM), then both;
    // queued the first time with the raw TMEM only. Dumped only with a
    // width and height in 1..4096.
    uint64_t uploadTMEM(State* state, const LoadTile& loadTile, TextureCache* textureCache, uint64_t creationFrame,
                        uint16_t offset, uint16_t size, uint16_t width, uint16_t height, uint32_t tlut);
    // Registers a hash the caller has (a replacement's), with no bytes.
    void uploadEmpty(State* state, TextureCache* textureCache, uint64_t creationFrame, uint16_t width, uint16_t height,
                     uint64_t hash);
    // The cache evicted them: they are queued again on their next use.
    void removeHashes(const std::vector<uint64_t>& hashes);
    // The files "%016lx.v5" + suffix of one hash, once a run: the TMEM, the
    // RDRAM the tile's load (and palette load) read with their
    // descriptions, and the tile's description. RDRAM is read through the
    // state's checked access; a range outside it skips that file. A file
    // that cannot be written is reported once a run; the hash counts as
    // dumped either way.
    void dumpTexture(uint64_t hash, State* state, const LoadTile& loadTile, uint16_t width, uint16_t height,
                     uint32_t tlut);

    std::set<uint64_t> hashSet;       // queued to the texture cache
    std::set<uint64_t> dumpedHashSet; // dumped this run
    bool dumpFailureReported = false;
};

} // namespace Veltra
