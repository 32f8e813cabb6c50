// Libraries of presets of one kind under unique names, read from and written
// to one JSON file each, and the draw-call library's cache of the materials
// that apply to a draw call's key.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drimzel/result.hpp"
#include "veltra/preset.hpp"

namespace Veltra {

template <typename T>
struct PresetLibrary {
    std::map<std::string, T> presets;

    // Adds the file's presets (one of the same name is replaced; the others
    // stay). A file that cannot be opened changes nothing; a malformed one
    // keeps what its elements before the failing one stored.
    drimzel::Status load(const std::filesystem::path& path);
    // Replaces the file through a temporary file beside it and a rename, so
    // a failed write leaves the old file whole.
    drimzel::Status save(const std::filesystem::path& path) const;
    // Adds the presets of the document's "presets" array. A document
    // without it and elements without "name" or with an empty one add
    // nothing, as do elements whose record's readJson answers false. A
    // document or element that is not an object, or a member of the wrong
    // type, raises the JSON library's error.
    void readJson(const nlohmann::json& document);
    // Appends every preset, in name order, to the value's "presets"; with
    // no presets the value stays as it was.
    void writeJson(nlohmann::json& document) const;
};

using PresetLightsLibrary = PresetLibrary<PresetLights>;
using PresetMaterialLibrary = PresetLibrary<PresetMaterial>;
using PresetSceneLibrary = PresetLibrary<PresetScene>;

struct PresetDrawCallLibrary : PresetLibrary<PresetDrawCall> {
    using MaterialIndices = std::vector<uint32_t>;
    using MaterialRange = std::pair<MaterialIndices::const_iterator, MaterialIndices::const_iterator>;

    // Copies of the materials some cached key uses, one per material name.
    std::vector<PresetMaterial> materialCache;
    std::unordered_map<std::string, uint32_t> materialIndexMap;
    // Key hash -> indices into materialCache, one per matching draw-call
    // preset, the last matching preset (by name) first.
    std::unordered_map<uint64_t, MaterialIndices> keyMaterialMap;
    // Key hashes looked up; true once the presets were walked for them.
    std::unordered_map<uint64_t, bool> keyProcessedMap;

    // The indices into materialCache of the materials that apply to the
    // key. The presets are walked once per key hash (two keys of one hash
    // share the answer) until clearCache; later changes to either library
    // do not show before it.
    MaterialRange findMaterialsInCache(const DrawCallKey& key, const PresetMaterialLibrary& materialLibrary);
    void clearCache();
    // Overwrites the cached copy of the named material, when there is one.
    void updateMaterialInCache(const std::string& name, const PresetMaterial& material);
};

} // namespace Veltra
