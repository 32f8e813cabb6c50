/*
 * Keeps loaded replacement textures by directory and path, and limits the memory they take.
 * Evictable textures are counted by reference: unreferenced ones wait in a list, newest at the
 * front, and evict() removes them from the back. Textures leave through deletion lists, which pass
 * them to the caller for deletion. The database of replacements can also be written out as JSON
 * and pruned here.
 */
#include "veltra/replacement_map.hpp"

#define XXH_STATIC_LINKING_ONLY
#include <nlohmann/json.hpp>
#include <xxhash.h>

#include <cassert>
#include <iomanip>
#include <ostream>

#include "drimzel/log.hpp"

namespace Veltra {

ReplacementMap::ReplacementMap() = default;

// These two maps own the textures; the other containers only repeat pointers from the first.
ReplacementMap::~ReplacementMap() {
    for (auto& [key, entry] : loadedTextureMap) {
        delete entry.texture;
    }
    for (auto& [path, lowMip] : lowMipCacheTextures) {
        delete lowMip.texture;
    }
}

uint64_t ReplacementMap::hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) {
    // The index is split into bytes in a fixed order, so keys do not depend on the host: 258
    // becomes 2, 1, 0, 0. Hashing it separates equal paths in different directories.
    const uint8_t index[4] = {uint8_t(directoryIndex), uint8_t(directoryIndex >> 8), uint8_t(directoryIndex >> 16),
                              uint8_t(directoryIndex >> 24)};
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, index, sizeof(index));
    XXH3_64bits_update(&state, relativePath.data(), relativePath.size());
    return XXH3_64bits_digest(&state);
}

Texture* ReplacementMap::getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const {
    const auto found = loadedTextureMap.find(hashFromRelativePath(directoryIndex, relativePath));
    return found == loadedTextureMap.end() ? nullptr : found->second.texture;
}

// Returns the texture registered for the path, which may not be the one passed in, so callers must
// go on with the result. A texture that is not evictable stays until clear() or destruction.
Texture* ReplacementMap::addLoadedTexture(Texture* texture, uint32_t directoryIndex, const std::string& relativePath,
                                          bool evictable, std::vector<Texture*>& deletionList) {
    assert(texture != nullptr);
    const uint64_t key = hashFromRelativePath(directoryIndex, relativePath);
    const auto [position, inserted] = loadedTextureMap.try_emplace(key);
    if (!inserted) {
        // The file is loaded already (two entries naming it, or a streamed
        // copy that arrived after an on-demand load): the registered texture
        // stays bound wherever it is, the newcomer waits for deletion.
        if (position->second.texture != texture) {
            deletionList.push_back(texture);
        }
        return position->second.texture;
    }

    MapEntry& entry = position->second;
    entry.directoryIndex = directoryIndex;
    entry.relativePath = relativePath;
    entry.texture = texture;
    if (evictable) {
        unreferencedTextureList.push_front(texture);
        entry.unreferencedIterator = unreferencedTextureList.begin();
        // Stores an iterator into loadedTextureMap, so that container must keep iterators valid
        // when entries are added.
        textureEntryMap[texture] = position;
        cachedPoolSize += texture->memorySize;
    }
    return texture;
}

// Returns null for textures that were not added as evictable. Only the first such call is logged,
// to keep the log readable.
ReplacementMap::MapEntry* ReplacementMap::evictableEntry(Texture* texture, const char* operation) {
    const auto found = textureEntryMap.find(texture);
    if (found != textureEntryMap.end()) {
        return &found->second->second;
    }
    if (!reportedUnregistered) {
        reportedUnregistered = true;
        drimzel::log::error(drimzel::log::render, "Replacement map: %s of a texture that is not evictable ignored.",
                            operation);
    }
    return nullptr;
}

void ReplacementMap::incrementReference(Texture* texture) {
    MapEntry* entry = evictableEntry(texture, "incrementReference");
    if (entry == nullptr) {
        return;
    }
    // The first hold takes the texture off the list, out of reach of evict(), and counts it as
    // used memory.
    if (entry->references == 0) {
        unreferencedTextureList.erase(entry->unreferencedIterator);
        entry->unreferencedIterator = unreferencedTextureList.end();
        usedPoolSize += texture->memorySize;
    }
    entry->references++;
}

void ReplacementMap::decrementReference(Texture* texture) {
    MapEntry* entry = evictableEntry(texture, "decrementReference");
    if (entry == nullptr) {
        return;
    }
    if (entry->references == 0) {
        // More releases than holds: the texture is in the list already.
        assert(false && "decrementReference of an unreferenced texture");
        return;
    }
    entry->references--;
    // The last release puts it at the front, so textures released longest ago are evicted first.
    if (entry->references == 0) {
        unreferencedTextureList.push_front(texture);
        entry->unreferencedIterator = unreferencedTextureList.begin();
        usedPoolSize -= texture->memorySize;
    }
}

// Removes unreferenced textures until the cache fits. With a limit of 100, a total of 130 and
// textures of 20 each, two go, leaving 90. Textures in use also count towards the total, so it can
// stay above the limit once the list is empty.
void ReplacementMap::evict(std::vector<Texture*>& deletionList) {
    while (cachedPoolSize > maxPoolSize && !unreferencedTextureList.empty()) {
        Texture* texture = unreferencedTextureList.back();
        deletionList.push_back(texture);
        const auto found = textureEntryMap.find(texture);
        assert(found != textureEntryMap.end());
        const MapEntry& entry = found->second->second;
        // Forgets the request for this path. This has to precede the erase below, as entry refers
        // to memory inside loadedTextureMap.
        if (entry.directoryIndex < requestedPathSets.size()) {
            requestedPathSets[entry.directoryIndex].erase(entry.relativePath);
        }
        loadedTextureMap.erase(found->second);
        textureEntryMap.erase(found);
        unreferencedTextureList.pop_back();
        cachedPoolSize -= texture->memorySize;
    }
}

// Hands over every texture, even those still referenced, so no reference may be released
// afterwards.
void ReplacementMap::clear(std::vector<Texture*>& deletionList) {
    for (auto& [key, entry] : loadedTextureMap) {
        deletionList.push_back(entry.texture);
    }
    for (auto& [path, lowMip] : lowMipCacheTextures) {
        deletionList.push_back(lowMip.texture);
    }
    loadedTextureMap.clear();
    textureEntryMap.clear();
    unreferencedTextureList.clear();
    lowMipCacheTextures.clear();
    replacementDirectories.clear();
    hashVersions.clear();
    waitingResolvedPaths.clear();
    usedPoolSize = 0;
    cachedPoolSize = 0;
    singleDirectory = false;
}

drimzel::Status ReplacementMap::saveDatabase(std::ostream& stream) {
    try {
        const nlohmann::json json = database;
        // For this JSON library the stream width sets the indentation, here 4 spaces.
        stream << std::setw(4) << json << std::endl;
    } catch (const nlohmann::json::exception& e) {
        return drimzel::fail(std::string("JSON writing error: ") + e.what());
    }
    if (stream.bad()) {
        return drimzel::fail("JSON writing error: the stream failed");
    }
    return {};
}

// Keeps textures that have a path of their own or a nonempty resolved path in the first
// directory's map.
void ReplacementMap::removeUnusedEntriesFromDatabase() {
    std::vector<ReplacementTexture> kept;
    kept.reserve(database.textures.size());
    for (ReplacementTexture& texture : database.textures) {
        bool keep = !texture.path.empty();
        if (!keep && !resolvedPathMaps.empty()) {
            const auto found = resolvedPathMaps[0].find(ReplacementDatabase::stringToHash(texture.hashes.veltra));
            keep = found != resolvedPathMaps[0].end() && !found->second.relativePath.empty();
        }
        if (keep) {
            kept.push_back(std::move(texture));
        }
    }
    database.textures = std::move(kept);
    // The lookup maps must be rebuilt, because removing entries shifts the positions of those that
    // remain.
    database.buildHashMaps();
}

} // namespace Veltra
