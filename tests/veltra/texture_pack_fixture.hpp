// Texture packs for the texture cache's tests, made at test time: images by
// ImageMagick (DRIMZEL_CONVERT), low-mip files by the test writer, databases
// written as the pack format stands, zips by the outside `zip`. And the few
// reads a test makes of a cache's slots.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pack_fixture.hpp"
#include "replacement_writers.hpp"
#include "veltra/texture_cache.hpp"

namespace pack_test {

using Veltra::ReplacementDatabase;
using Veltra::ReplacementOperation;
using Veltra::ReplacementShift;
using Veltra::ReplacementTexture;

// A PNG of width x height in one colour, made by ImageMagick. Made once per
// size and colour in a folder that lives as long as the test binary, then
// copied.
inline const std::string& png_bytes(uint32_t width, uint32_t height, const std::string& colour = "#4080c0") {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    static testkit::TempDir folder("pack-images");
    std::lock_guard lock(mutex);
    const std::string key = std::to_string(width) + "x" + std::to_string(height) + colour;
    auto found = made.find(key);
    if (found == made.end()) {
        const fs::path file = folder.path / (std::to_string(made.size()) + ".png");
        run(std::string(DRIMZEL_CONVERT) + " -size " + key.substr(0, key.find('#')) + " " + quote("xc:" + colour) +
            " -depth 8 " + quote("png32:" + file.string()));
        found = made.emplace(key, read_file(file)).first;
    }
    return found->second;
}

// One database entry: a hash, the path without or with its extension, and
// what the entry asks for.
inline ReplacementTexture entry(uint64_t hash, const std::string& path,
                                ReplacementOperation operation = ReplacementOperation::Auto,
                                ReplacementShift shift = ReplacementShift::Auto) {
    ReplacementTexture texture;
    texture.path = path;
    texture.hashes.veltra = ReplacementDatabase::hashToString(hash);
    texture.operation = operation;
    texture.shift = shift;
    return texture;
}

inline ReplacementDatabase database(std::vector<ReplacementTexture> textures,
                                    ReplacementOperation defaultOperation = ReplacementOperation::Stall,
                                    uint32_t hashVersion = 5) {
    ReplacementDatabase db;
    db.configuration.defaultOperation = defaultOperation;
    db.configuration.defaultShift = ReplacementShift::None;
    db.configuration.hashVersion = hashVersion;
    db.textures = std::move(textures);
    db.buildHashMaps();
    return db;
}

inline void write_database(const fs::path& folder, const ReplacementDatabase& db) {
    write_file(folder / Veltra::ReplacementDatabaseFilename, nlohmann::json(db).dump(4) + "\n");
}

// A folder pack: the database, then each file (path inside the pack, bytes).
inline fs::path make_pack(const fs::path& folder, const ReplacementDatabase& db,
                          const std::map<std::string, std::string>& files = {}) {
    fs::create_directories(folder);
    write_database(folder, db);
    for (const auto& [path, bytes] : files) {
        write_file(folder / path, bytes);
    }
    return folder;
}

// A low-mip file of RGBA8 records, one per path, of the given side.
inline void write_low_mips(const fs::path& folder, const std::vector<std::string>& paths, uint32_t side = 4) {
    std::vector<uint8_t> file;
    for (const std::string& path : paths) {
        veltra_test::LowMipRecord record;
        record.width = record.height = side;
        record.path = path;
        veltra_test::appendRecord(file, record);
    }
    write_file(folder / Veltra::ReplacementLowMipCacheFilename, std::string(file.begin(), file.end()));
}

// The folder zipped by the outside tool into zipFile (entries stored
// relative to the folder).
inline void zip_folder(const fs::path& folder, const fs::path& zipFile) {
    run("cd " + quote(folder.string()) + " && " + DRIMZEL_ZIP + " -q -r " + quote(zipFile.string()) + " .");
}

// What a slot shows: whether it has a replacement, and of what size.
struct SlotView {
    bool known = false;
    bool replaced = false;
    uint32_t width = 0, height = 0;
    float scaleX = 0, scaleY = 0;
    bool shiftedByHalf = false;
    const Veltra::Texture* replacement = nullptr;
};

inline SlotView view_slot(Veltra::TextureCache& cache, uint64_t hash) {
    SlotView view;
    uint32_t index = 0;
    interop::float2 scale;
    interop::float3 dimensions;
    bool mipmaps = false;
    view.known = cache.useTexture(hash, 1, index, scale, dimensions, view.replaced, mipmaps, view.shiftedByHalf);
    if (view.known && view.replaced) {
        view.width = uint32_t(dimensions.x);
        view.height = uint32_t(dimensions.y);
        view.scaleX = scale.x;
        view.scaleY = scale.y;
        std::lock_guard lock(cache.textureMapMutex);
        view.replacement = cache.textureMap.replacements[index];
    }
    return view;
}

// Queues a w x h TMEM texture of hash (its TMEM bytes when given).
inline void upload(Veltra::TextureCache& cache, uint64_t hash, int32_t width = 64, int32_t height = 64,
                   const std::vector<uint8_t>& tmem = {}, bool decode = false,
                   const Veltra::LoadTile& tile = Veltra::LoadTile(), uint32_t tlut = 0) {
    cache.queueGPUUploadTMEM(hash, 1, tmem.empty() ? nullptr : tmem.data(), int32_t(tmem.size()), width, height, tlut,
                             tile, decode);
}

// Returns once every stream request made so far is decoded and bound: the
// stream threads are idle, so their results wait in the queue, and the
// batch of one more upload takes them.
inline void settle(Veltra::TextureCache& cache) {
    cache.waitForAllStreamThreads(false);
    upload(cache, 0xFFFFFFFFFFFFFFFFull, 1, 1);
    cache.waitForGPUUploads();
}

} // namespace pack_test
