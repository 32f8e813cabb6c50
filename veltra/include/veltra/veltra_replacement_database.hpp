// The database of a texture pack ("veltra.json"): its replacement entries,
// defaults and wildcard filters, read from and written to JSON, and the
// resolution of its entries to files of the pack.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Veltra {

class FileSystem;

extern const std::string ReplacementDatabaseFilename;
extern const std::string ReplacementLowMipCacheFilename;
extern const std::string ReplacementPackExtension;
extern const std::array<std::string, 2> ReplacementKnownExtensions;

// Each enumeration's JSON strings are in value order; anything else reads
// as the first value.
enum class ReplacementAutoPath : uint32_t { Veltra, Rice };
enum class ReplacementOperation : uint32_t { Preload, Stream, Stall, Auto };
enum class ReplacementShift : uint32_t { None, Half, Auto };

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Veltra;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    uint32_t configurationVersion = 3;
    uint32_t hashVersion = 5;
};

struct ReplacementHashes {
    std::string veltra;
    std::string rice;
};

struct ReplacementTexture {
    std::string path;
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
};

struct ReplacementResolvedPath {
    uint32_t directoryIndex = 0;
    uint64_t hash = 0;
    std::string relativePath;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementOperation requestedOperation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
    ReplacementShift requestedShift = ReplacementShift::Auto;
    // The texture cache's pack-list generation this copy was made under: a
    // copy that outlives an unload names a pack of the old list by its
    // index, so the cache drops it instead of indexing the new lists.
    uint64_t generation = 0;
};

using ReplacementResolvedPathMap = std::unordered_map<uint64_t, ReplacementResolvedPath>;

struct ReplacementDatabase {
    ReplacementConfiguration configuration;
    std::vector<ReplacementTexture> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles;
    // The hash of an entry's "veltra" text to the first entry holding it.
    std::unordered_map<uint64_t, uint32_t> textureIndexByHash;

    // Files the texture under its hash, over the entry already there.
    uint32_t addReplacement(const ReplacementTexture& texture);
    // Replaces the entry under oldHash and files it under the texture's hash.
    void fixReplacement(const std::string& oldHash, const ReplacementTexture& texture);
    // A copy of the entry, or a default texture when the hash has none.
    ReplacementTexture getReplacement(uint64_t hash) const;
    ReplacementTexture getReplacement(const std::string& hash) const;
    void buildHashMaps();

    // The defaults and filters applied to a file of the pack; the last
    // matching filter wins. A requested value other than auto stands.
    ReplacementOperation resolveOperation(const std::string& relativePath, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const std::string& relativePath, ReplacementShift shift) const;
    // Finds the files of the entries in the pack and records one resolved
    // path per hash (the first entry that resolves), unless map already
    // holds the hash. missingHashes receives the entries whose explicit
    // path is absent, preloadPaths the files that resolved to preload.
    void resolvePaths(const FileSystem* fileSystem, uint32_t directoryIndex, ReplacementResolvedPathMap& map,
                      bool onlyDDS, std::vector<uint64_t>* missingHashes,
                      std::unordered_set<std::string>* preloadPaths) const;
    void resolveOperations(ReplacementResolvedPathMap& map) const;
    void resolveShifts(ReplacementResolvedPathMap& map) const;

    static uint64_t stringToHash(const std::string& text);
    static std::string hashToString(uint64_t hash);
    static std::string hashToString(uint32_t hash);
    // Byte for byte: '?' matches one byte, '*' any run; a '*' facing a '*'
    // of the text matches it as a literal.
    static bool wildcardMatch(const std::string& text, const std::string& pattern);
    static std::string toLower(std::string text);
    static bool isExtensionKnown(const std::string& extension);
    static bool endsWith(const std::string& text, const std::string& suffix);
    static std::string removeKnownExtension(const std::string& path);
};

void to_json(nlohmann::json& j, const ReplacementAutoPath& value);
void from_json(const nlohmann::json& j, ReplacementAutoPath& value);
void to_json(nlohmann::json& j, const ReplacementOperation& value);
void from_json(const nlohmann::json& j, ReplacementOperation& value);
void to_json(nlohmann::json& j, const ReplacementShift& value);
void from_json(const nlohmann::json& j, ReplacementShift& value);
void to_json(nlohmann::json& j, const ReplacementConfiguration& value);
void from_json(const nlohmann::json& j, ReplacementConfiguration& value);
void to_json(nlohmann::json& j, const ReplacementHashes& value);
void from_json(const nlohmann::json& j, ReplacementHashes& value);
void to_json(nlohmann::json& j, const ReplacementTexture& value);
void from_json(const nlohmann::json& j, ReplacementTexture& value);
void to_json(nlohmann::json& j, const ReplacementOperationFilter& value);
void from_json(const nlohmann::json& j, ReplacementOperationFilter& value);
void to_json(nlohmann::json& j, const ReplacementShiftFilter& value);
void from_json(const nlohmann::json& j, ReplacementShiftFilter& value);
// Reading throws the JSON library's type error for a value of the wrong
// type; the configuration version is written as 3.
void to_json(nlohmann::json& j, const ReplacementDatabase& value);
void from_json(const nlohmann::json& j, ReplacementDatabase& value);

} // namespace Veltra
