/*
 * Reads and writes the database of a texture replacement pack as JSON, edits its entries, and
 * matches them to the files of a file system. After loading, textures holds the entries and
 * textureIndexByHash maps a hash to a position in that list, so the two must change together.
 * resolvePaths turns entries into a map of hash to file, operation and shift. resolveOperations
 * and resolveShifts can later refresh that map without looking at the files again.
 */
#include "veltra/veltra_replacement_database.hpp"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "json_enum.hpp"
#include "veltra/file_system.hpp"

namespace Veltra {

using json = nlohmann::json;

const std::string ReplacementDatabaseFilename = "veltra.json";
const std::string ReplacementLowMipCacheFilename = "veltra-low-mip-cache.bin";
const std::string ReplacementPackExtension = ".vxp";
// The order matters: resolvePaths tries the extensions from first to last and takes index 0 to be
// the DDS one. They must be lower case, because names are lowered before they are compared.
const std::array<std::string, 2> ReplacementKnownExtensions = {".dds", ".png"};

namespace {

constexpr EnumTable<ReplacementAutoPath, 2> AutoPathNames{{
    {ReplacementAutoPath::Veltra, "veltra"},
    {ReplacementAutoPath::Rice, "rice"},
}};

constexpr EnumTable<ReplacementOperation, 4> OperationNames{{
    {ReplacementOperation::Preload, "preload"},
    {ReplacementOperation::Stream, "stream"},
    {ReplacementOperation::Stall, "stall"},
    {ReplacementOperation::Auto, "auto"},
}};

constexpr EnumTable<ReplacementShift, 3> ShiftNames{{
    {ReplacementShift::None, "none"},
    {ReplacementShift::Half, "half"},
    {ReplacementShift::Auto, "auto"},
}};

// A version number: an integer within int range, else the JSON library's
// type error.
int readVersion(const json& object, const char* key, int fallback) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    // The unsigned test must come first, since the library's is_number_integer is also true for
    // unsigned numbers. A value above the int64_t range would otherwise be read as a negative
    // number.
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        if (value <= uint64_t(INT_MAX)) {
            return int(value);
        }
    } else if (it->is_number_integer()) {
        const int64_t value = it->get<int64_t>();
        if (value >= INT_MIN && value <= INT_MAX) {
            return int(value);
        }
    }
    // Strings, fractions and integers out of range all end here. For example 2147483648 is one
    // above INT_MAX and is refused, and so is 3.0, which the library parses as a floating-point
    // number.
    throw json::type_error::create(
        302, std::string("type must be an integer within int range for \"") + key + "\", but is " + it->dump(), &*it);
}

// Settles a value in three steps: an explicit request wins outright, else the last matching filter
// decides, else the fallback stands. The field pointer selects which member of the filter is the
// result, so operations and shifts share this code.
template <typename Filter, typename Value, Value Filter::*field>
Value resolveWithFilters(const std::vector<Filter>& filters, const std::string& relativePath, Value requested,
                         Value fallback, Value automatic) {
    if (requested != automatic) {
        return requested;
    }
    Value result = fallback;
    for (const Filter& filter : filters) {
        if (ReplacementDatabase::wildcardMatch(relativePath, filter.wildcard)) {
            result = filter.*field;
        }
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------
// JSON

void to_json(json& j, const ReplacementAutoPath& value) { j = enumToString(AutoPathNames, value); }
void from_json(const json& j, ReplacementAutoPath& value) { value = enumFromJson(AutoPathNames, j); }
void to_json(json& j, const ReplacementOperation& value) { j = enumToString(OperationNames, value); }
void from_json(const json& j, ReplacementOperation& value) { value = enumFromJson(OperationNames, j); }
void to_json(json& j, const ReplacementShift& value) { j = enumToString(ShiftNames, value); }
void from_json(const json& j, ReplacementShift& value) { value = enumFromJson(ShiftNames, j); }

void to_json(json& j, const ReplacementConfiguration& value) {
    j = json::object();
    // The current format number is written whatever the field holds. defaultShift is written out
    // as well, so reading the file back does not depend on the default that goes with a version.
    j["configurationVersion"] = 3;
    j["autoPath"] = value.autoPath;
    j["defaultOperation"] = value.defaultOperation;
    j["defaultShift"] = value.defaultShift;
    j["hashVersion"] = value.hashVersion;
}

void from_json(const json& j, ReplacementConfiguration& value) {
    // The version must be read before defaultShift, whose default depends on it. A file without
    // the key counts as version 1 and so gets no shift unless it names one.
    value.configurationVersion = uint32_t(readVersion(j, "configurationVersion", 1));
    value.autoPath = j.value("autoPath", ReplacementAutoPath::Veltra);
    value.defaultOperation = j.value("defaultOperation", ReplacementOperation::Stream);
    // Packs made before version 3 drew their replacements unshifted.
    value.defaultShift =
        j.value("defaultShift", value.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None);
    value.hashVersion = uint32_t(readVersion(j, "hashVersion", 1));
}

void to_json(json& j, const ReplacementHashes& value) { j = json{{"veltra", value.veltra}, {"rice", value.rice}}; }

void from_json(const json& j, ReplacementHashes& value) {
    // "veltrav1" is the legacy key; "veltra" wins when both are present.
    value.veltra = j.value("veltrav1", std::string());
    value.veltra = j.value("veltra", value.veltra);
    value.rice = j.value("rice", std::string());
}

void to_json(json& j, const ReplacementTexture& value) {
    j = json{{"path", value.path}, {"hashes", value.hashes}};
    // Auto is left out of the file, and from_json turns a missing key back into Auto, so the value
    // survives a round trip. The same holds for the shift.
    if (value.operation != ReplacementOperation::Auto) {
        j["operation"] = value.operation;
    }
    if (value.shift != ReplacementShift::Auto) {
        j["shift"] = value.shift;
    }
}

void from_json(const json& j, ReplacementTexture& value) {
    value.path = j.value("path", std::string());
    value.hashes = j.value("hashes", ReplacementHashes());
    value.operation = j.value("operation", ReplacementOperation::Auto);
    value.shift = j.value("shift", ReplacementShift::Auto);
}

void to_json(json& j, const ReplacementOperationFilter& value) {
    j = json{{"wildcard", value.wildcard}, {"operation", value.operation}};
}

void from_json(const json& j, ReplacementOperationFilter& value) {
    // resolvePaths records paths with forward slashes, so a wildcard written with backslashes has
    // to be converted before it can match them.
    value.wildcard = withForwardSlashes(j.value("wildcard", std::string()));
    value.operation = j.value("operation", ReplacementOperation::Stream);
}

void to_json(json& j, const ReplacementShiftFilter& value) {
    j = json{{"wildcard", value.wildcard}, {"shift", value.shift}};
}

void from_json(const json& j, ReplacementShiftFilter& value) {
    value.wildcard = withForwardSlashes(j.value("wildcard", std::string()));
    value.shift = j.value("shift", ReplacementShift::Half);
}

void to_json(json& j, const ReplacementDatabase& value) {
    j = json::object();
    j["configuration"] = value.configuration;
    j["textures"] = value.textures;
    j["operationFilters"] = value.operationFilters;
    j["shiftFilters"] = value.shiftFilters;
    j["extraFiles"] = value.extraFiles;
}

void from_json(const json& j, ReplacementDatabase& value) {
    value.configuration = j.value("configuration", ReplacementConfiguration());
    value.textures = j.value("textures", std::vector<ReplacementTexture>());
    value.operationFilters = j.value("operationFilters", std::vector<ReplacementOperationFilter>());
    value.shiftFilters = j.value("shiftFilters", std::vector<ReplacementShiftFilter>());
    value.extraFiles = j.value("extraFiles", std::vector<std::string>());
    // The index stores positions in textures, so it can only be built once that list has been
    // read.
    value.buildHashMaps();
    // The defaults are settled by the version the file was read with; in
    // memory the database is in the current format.
    value.configuration.configurationVersion = 3;
}

// ---------------------------------------------------------------------------
// Entries

uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const uint64_t key = stringToHash(texture.hashes.veltra);
    const auto it = textureIndexByHash.find(key);
    // A hash already in the index has its entry overwritten in place, so the positions of other
    // entries do not move. A new hash is appended, and the list's size before the push is its
    // position.
    if (it != textureIndexByHash.end()) {
        textures[it->second] = texture;
        return it->second;
    }
    const uint32_t index = uint32_t(textures.size());
    textureIndexByHash[key] = index;
    textures.push_back(texture);
    return index;
}

void ReplacementDatabase::fixReplacement(const std::string& oldHash, const ReplacementTexture& texture) {
    const uint64_t oldKey = stringToHash(oldHash);
    const auto it = textureIndexByHash.find(oldKey);
    if (it == textureIndexByHash.end()) {
        return;
    }
    const uint32_t index = it->second;
    // The entry keeps its position even when its hash changes; only the key that leads to it is
    // replaced.
    textures[index] = texture;
    const uint64_t newKey = stringToHash(texture.hashes.veltra);
    textureIndexByHash[newKey] = index;
    // With an unchanged hash the old and new keys are the same, and erasing it would remove the
    // index record just written.
    if (newKey != oldKey) {
        textureIndexByHash.erase(oldKey);
    }
}

ReplacementTexture ReplacementDatabase::getReplacement(uint64_t hash) const {
    const auto it = textureIndexByHash.find(hash);
    // An unknown hash gives a default-made entry instead of an error. The result is returned by
    // value, so changing it does not change the database.
    return it == textureIndexByHash.end() ? ReplacementTexture() : textures[it->second];
}

ReplacementTexture ReplacementDatabase::getReplacement(const std::string& hash) const {
    return getReplacement(stringToHash(hash));
}

void ReplacementDatabase::buildHashMaps() {
    // The first entry of a hash is the one path resolution records, so an
    // edit lands on the entry in use.
    textureIndexByHash.clear();
    for (uint32_t i = 0; i < textures.size(); i++) {
        if (!textures[i].hashes.veltra.empty()) {
            // try_emplace leaves an existing key alone: if entries 0 and 2 share a hash, it keeps
            // leading to 0. Entries without a hash are not indexed, but they still take up a
            // position.
            textureIndexByHash.try_emplace(stringToHash(textures[i].hashes.veltra), i);
        }
    }
}

// ---------------------------------------------------------------------------
// Resolution

ReplacementOperation ReplacementDatabase::resolveOperation(const std::string& relativePath,
                                                           ReplacementOperation operation) const {
    return resolveWithFilters<ReplacementOperationFilter, ReplacementOperation, &ReplacementOperationFilter::operation>(
        operationFilters, relativePath, operation, configuration.defaultOperation, ReplacementOperation::Auto);
}

ReplacementShift ReplacementDatabase::resolveShift(const std::string& relativePath, ReplacementShift shift) const {
    return resolveWithFilters<ReplacementShiftFilter, ReplacementShift, &ReplacementShiftFilter::shift>(
        shiftFilters, relativePath, shift, configuration.defaultShift, ReplacementShift::Auto);
}

void ReplacementDatabase::resolvePaths(const FileSystem* fileSystem, uint32_t directoryIndex,
                                       ReplacementResolvedPathMap& map, bool onlyDDS,
                                       std::vector<uint64_t>* missingHashes,
                                       std::unordered_set<std::string>* preloadPaths) const {
    auto record = [&](uint64_t hash, const std::string& relativePath, ReplacementOperation operation,
                      ReplacementShift shift) {
        // The first record of a hash wins, including one left by an earlier call with the same
        // map. When several directories are resolved into one map, the order of the calls
        // therefore sets their priority.
        if (map.contains(hash)) {
            return;
        }
        ReplacementResolvedPath& resolved = map[hash];
        resolved.directoryIndex = directoryIndex;
        resolved.hash = hash;
        resolved.relativePath = relativePath;
        // The requested values are kept beside the settled ones, so that resolveOperations and
        // resolveShifts can start again from them after the filters or defaults change.
        resolved.requestedOperation = operation;
        resolved.requestedShift = shift;
        resolved.operation = resolveOperation(relativePath, operation);
        resolved.shift = resolveShift(relativePath, shift);
        if (resolved.operation == ReplacementOperation::Preload && preloadPaths != nullptr) {
            preloadPaths->insert(relativePath);
        }
    };

    // Files named after their hash, by the pack's convention.
    std::unordered_map<std::string, std::string> autoPathMap;
    for (FileSystem::Iterator it = fileSystem->begin(), end = fileSystem->end(); !(it == end); ++it) {
        const std::string& name = *it;
        const size_t slash = name.rfind('/');
        const std::string fileName = slash == std::string::npos ? name : name.substr(slash + 1);
        const size_t dot = fileName.rfind('.');
        // Skips names without an extension, names whose only dot is the first character, and
        // unknown extensions. The extension is lowered first, so ".DDS" counts.
        if (dot == std::string::npos || dot == 0 || !isExtensionKnown(toLower(fileName.substr(dot)))) {
            continue;
        }
        std::string key;
        if (configuration.autoPath == ReplacementAutoPath::Veltra) {
            // The key ends at the first dot although the extension starts at the last one:
            // "AB12.v2.dds" gives "ab12".
            key = toLower(fileName.substr(0, fileName.find('.')));
        } else if (configuration.autoPath == ReplacementAutoPath::Rice) {
            // The key lies between the first '#' and the last '_': "NAME#1A2B3C4D#0#2_all.png"
            // gives "1a2b3c4d#0#2". A name lacking either mark, or with them in the wrong order,
            // is skipped.
            const size_t first = fileName.find('#');
            const size_t last = fileName.rfind('_');
            if (first == std::string::npos || last == std::string::npos || first >= last) {
                continue;
            }
            key = toLower(fileName.substr(first + 1, last - first - 1));
        } else {
            continue;
        }
        // If two files give the same key, the one visited later replaces the earlier one.
        autoPathMap.insert_or_assign(std::move(key), withForwardSlashes(name));
    }

    for (const ReplacementTexture& texture : textures) {
        const uint64_t hash = stringToHash(texture.hashes.veltra);
        if (!texture.path.empty()) {
            // The extension in the entry is only a hint. An entry for "a/b.png" first looks for
            // "a/b.dds" and takes the PNG only if that is absent.
            const std::string base = removeKnownExtension(withForwardSlashes(texture.path));
            bool found = false;
            for (size_t i = 0; i < ReplacementKnownExtensions.size() && !found; i++) {
                const std::string canonical = fileSystem->makeCanonical(base + ReplacementKnownExtensions[i]);
                if (canonical.empty() || !fileSystem->exists(canonical)) {
                    continue;
                }
                found = true;
                // With onlyDDS a PNG still counts as found, so its hash is not reported as
                // missing, but it is not recorded either. Only entries that name a path can be
                // reported as missing.
                if (!onlyDDS || i == 0) {
                    record(hash, withForwardSlashes(canonical), texture.operation, texture.shift);
                }
            }
            if (!found && missingHashes != nullptr) {
                missingHashes->push_back(hash);
            }
        } else {
            std::string key;
            if (configuration.autoPath == ReplacementAutoPath::Veltra) {
                key = texture.hashes.veltra;
            } else if (configuration.autoPath == ReplacementAutoPath::Rice) {
                key = texture.hashes.rice;
            }
            const auto it = autoPathMap.find(key);
            if (it != autoPathMap.end()) {
                record(hash, it->second, texture.operation, texture.shift);
            }
        }
    }
}

void ReplacementDatabase::resolveOperations(ReplacementResolvedPathMap& map) const {
    for (auto& [hash, resolved] : map) {
        // Works from the requested value, not the settled one. A settled value is usually no
        // longer Auto, so it would pass for an explicit request and changed filters would have no
        // effect.
        resolved.operation = resolveOperation(resolved.relativePath, resolved.requestedOperation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPathMap& map) const {
    for (auto& [hash, resolved] : map) {
        resolved.shift = resolveShift(resolved.relativePath, resolved.requestedShift);
    }
}

// ---------------------------------------------------------------------------
// Texts

uint64_t ReplacementDatabase::stringToHash(const std::string& text) { return strtoull(text.c_str(), nullptr, 16); }

std::string ReplacementDatabase::hashToString(uint64_t hash) {
    // Sixteen hexadecimal digits and the closing zero. Padding keeps the length fixed: 0x1a2b
    // becomes "0000000000001a2b", which stringToHash reads back as the same number.
    char text[17];
    snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

std::string ReplacementDatabase::hashToString(uint32_t hash) {
    char text[9];
    snprintf(text, sizeof text, "%08" PRIx32, hash);
    return text;
}

// Matches the whole text, with '?' for one character and '*' for a run of characters that may be
// empty and may contain slashes. Letter case matters. It needs no recursion, because going back to
// the latest star is enough.
bool ReplacementDatabase::wildcardMatch(const std::string& text, const std::string& pattern) {
    size_t s = 0, p = 0;
    size_t star = std::string::npos, starText = 0;
    while (s < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[s])) {
            s++;
            p++;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Notes where the star and its text begin, then first tries the star as an empty run.
            star = p;
            starText = s;
            p++;
        } else if (star != std::string::npos) {
            // On a mismatch the latest star takes one more character and matching resumes just
            // after it. For "abcb" and "*b", the first 'b' matches but text remains, so the star
            // grows to "abc" and the last 'b' completes the match.
            s = ++starText;
            p = star + 1;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty rest, so "ab" matches "ab**".
    while (p < pattern.size() && pattern[p] == '*') {
        p++;
    }
    return p == pattern.size();
}

std::string ReplacementDatabase::toLower(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values other than EOF, which a plain char can hold for
        // bytes above 127, hence the cast.
        c = char(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool ReplacementDatabase::isExtensionKnown(const std::string& extension) {
    // The comparison is exact, so the caller must pass the extension in lower case and with its
    // dot.
    return std::find(ReplacementKnownExtensions.begin(), ReplacementKnownExtensions.end(), extension) !=
           ReplacementKnownExtensions.end();
}

bool ReplacementDatabase::endsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ReplacementDatabase::removeKnownExtension(const std::string& path) {
    // The lowered copy serves only the test, and the result is cut from the original: "Tex/A.PNG"
    // gives "Tex/A". toLower keeps the length, so the cut fits both.
    const std::string lower = toLower(path);
    for (const std::string& extension : ReplacementKnownExtensions) {
        if (endsWith(lower, extension)) {
            return path.substr(0, path.size() - extension.size());
        }
    }
    return path;
}

} // namespace Veltra
