#pragma once

// What the texture cache knows about the loaded texture packs: one open
// file system per pack, the per-pack maps from TMEM hash to the file found
// for it, the replacement textures loaded from those files, the packs'
// low-mip textures, which files are queued or waited for, and the byte
// budget of the replacement pool.
//
// A loaded texture is keyed by its file, hashFromRelativePath(directory
// index, relative path), so two TMEM hashes naming one file share it. It is
// permanent (preloaded, low-mip) or evictable (streamed, loaded on demand).
// An evictable texture counts the texture-map slots that show it; at 0 it
// sits in unreferencedTextureList (most recent at the front) and evict frees
// the oldest ones while the pool holds more than maxPoolSize bytes.
//
// Invariants: a texture is in textureEntryMap exactly when its entry is
// evictable, and in unreferencedTextureList exactly when it is evictable
// with 0 references. cachedPoolSize is the sum of memorySize over every
// texture held (loaded and low-mip); usedPoolSize <= cachedPoolSize.
//
// The map owns its textures and hands them out for deletion only through
// the deletion lists of clear and evict (the texture map's evictedTextures).
// No lock of its own: every call but hashFromRelativePath runs under the
// texture cache's textureMapMutex, held by the caller.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "drimzel/result.hpp"
#include "veltra/file_system.hpp"
#include "veltra/texture.hpp"
#include "veltra/veltra_replacement_database.hpp"

namespace Veltra {

// One texture pack to load: a folder or a zip, and for a zip the folder
// inside it that is the pack's root (empty for the zip's root).
struct ReplacementDirectory {
    std::filesystem::path path;
    std::string zipBasePath;

    ReplacementDirectory() = default;
    ReplacementDirectory(std::filesystem::path path, std::string zipBasePath = {})
        : path(std::move(path)), zipBasePath(std::move(zipBasePath)) {}
};

// A texture of a pack's low-mip cache. transitioned: the barrier into the
// shader-read layout has been recorded (by the upload thread on first bind).
struct LowMipCacheTexture {
    Texture* texture = nullptr;
    bool transitioned = false;
};

class ReplacementMap {
public:
    struct MapEntry {
        uint32_t directoryIndex = 0;
        std::string relativePath;
        Texture* texture = nullptr;
        // Slots that show the texture; stays 0 for permanent textures.
        uint32_t references = 0;
        // Position in unreferencedTextureList while references is 0, the
        // list's end while referenced; unset for permanent textures.
        std::list<Texture*>::iterator unreferencedIterator;
    };

    ReplacementMap();
    // Frees every loaded and every low-mip texture.
    ~ReplacementMap();
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // XXH3-64 of the index's four little-endian bytes followed by the path.
    static uint64_t hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath);
    Texture* getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const;
    // Registers a loaded texture. An evictable one starts unreferenced, at
    // the front of the release list, and counts in cachedPoolSize; the
    // caller accounts for a permanent one in both pool sizes. When the file
    // already has a texture, that one stays and texture goes to
    // deletionList; the survivor is returned for the caller to bind.
    Texture* addLoadedTexture(Texture* texture, uint32_t directoryIndex, const std::string& relativePath,
                              bool evictable, std::vector<Texture*>& deletionList);
    // One slot more, or one less, shows the evictable texture. A texture
    // that is not registered as evictable changes nothing (one line, once).
    void incrementReference(Texture* texture);
    void decrementReference(Texture* texture);
    // While the pool holds more than maxPoolSize bytes, frees the texture
    // released or registered longest ago; never a referenced or permanent
    // one. The freed textures are appended to deletionList.
    void evict(std::vector<Texture*>& deletionList);
    // Appends every loaded texture, then every low-mip texture, to
    // deletionList and forgets them; maxPoolSize and database stay.
    void clear(std::vector<Texture*>& deletionList);
    // database as JSON, indentation 4, one line end; the reason when the
    // JSON cannot be written or the stream ends up bad.
    drimzel::Status saveDatabase(std::ostream& stream);
    // Drops the entries with no explicit path whose file pack 0 did not
    // resolve.
    void removeUnusedEntriesFromDatabase();

    std::unordered_map<uint64_t, MapEntry> loadedTextureMap;
    std::unordered_map<Texture*, std::unordered_map<uint64_t, MapEntry>::iterator> textureEntryMap;
    std::list<Texture*> unreferencedTextureList;
    std::vector<uint32_t> hashVersions;
    std::unordered_map<std::string, LowMipCacheTexture> lowMipCacheTextures;
    // Shared so that a read in flight (a stream thread, an on-demand load of
    // the upload thread) keeps its pack open through an unload.
    std::vector<std::shared_ptr<const FileSystem>> fileSystems;
    std::vector<ReplacementResolvedPathMap> resolvedPathMaps;
    std::vector<uint32_t> directoryHashVersions;
    std::vector<std::unordered_set<std::string>> requestedPathSets;
    std::vector<std::unordered_multimap<std::string, ReplacementResolvedPath>> waitingResolvedPaths;
    std::vector<ReplacementDirectory> replacementDirectories;
    uint64_t usedPoolSize = 0;
    uint64_t cachedPoolSize = 0;
    uint64_t maxPoolSize = 0;
    ReplacementDatabase database;
    bool singleDirectory = false;
    // Rises with every unload and load of the pack list. Resolved paths,
    // stream descriptions and stream results carry the generation they
    // were made under; one from another generation is stale.
    uint64_t packGeneration = 0;

private:
    // The evictable entry of texture, or null (said on the first miss).
    MapEntry* evictableEntry(Texture* texture, const char* operation);

    bool reportedUnregistered = false;
};

} // namespace Veltra
