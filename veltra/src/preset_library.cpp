/*
 * Stores named presets as JSON and resolves which cached materials apply to a draw call. load and
 * save pass a whole document through readJson and writeJson, which hand each element to the preset
 * type's own pair of the same names. findMaterialsInCache fills a material list and three maps
 * that refer to one another by index and hash, so clearCache empties them together. A key stays
 * resolved once searched, so edits to the draw call presets have no effect on it until clearCache
 * runs.
 */
#include "veltra/preset_library.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "drimzel/durable_file.hpp"

namespace Veltra {

using nlohmann::json;

namespace {

// The answer for a key no preset applies to.
const PresetDrawCallLibrary::MaterialIndices noMaterials;

} // namespace

// Merges the file into presets without clearing them first. Malformed text and values of the wrong
// JSON type both throw json::exception, which becomes a failed status; elements read before the
// throw stay in the library.
template <typename T>
drimzel::Status PresetLibrary<T>::load(const std::filesystem::path& path) {
    std::ifstream stream(path);
    if (!stream.is_open()) {
        return drimzel::fail("Unable to open file at " + path.string() + ".");
    }
    try {
        json document;
        stream >> document;
        readJson(document);
    } catch (const json::exception& e) {
        return drimzel::fail("Unable to read presets from " + path.string() + ": " + e.what());
    }
    return {};
}

template <typename T>
drimzel::Status PresetLibrary<T>::save(const std::filesystem::path& path) const {
    json document;
    writeJson(document);
    const std::string text = document.dump(4) + "\n";

    // temporary_path and commit_replacement must receive the same options, so that the file
    // written here is the one committed below.
    const drimzel::ReplaceOptions options = drimzel::ReplaceOptions::with_suffix(".tmp");
    const std::filesystem::path temporary = drimzel::temporary_path(path, options);
    {
        // The inner scope closes the stream before the commit. Binary mode keeps line breaks as
        // written on platforms that would translate them.
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        if (!stream.is_open()) {
            return drimzel::fail("Unable to save file to " + path.string() + ".");
        }
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        stream.flush();
        if (stream.bad()) {
            stream.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return drimzel::fail("Error when saving file to " + path.string() + ".");
        }
    }
    const drimzel::Status committed = drimzel::commit_replacement(path, options);
    if (!committed) {
        return drimzel::fail("Error when saving file to " + path.string() + ": " + committed.error().message);
    }
    return {};
}

template <typename T>
void PresetLibrary<T>::readJson(const json& document) {
    const json::object_t& object = document.get_ref<const json::object_t&>();
    const auto list = object.find("presets");
    if (list == object.end()) {
        return;
    }
    for (const json& element : list->second.get_ref<const json::array_t&>()) {
        const json::object_t& members = element.get_ref<const json::object_t&>();
        const auto name = members.find("name");
        if (name == members.end()) {
            continue;
        }
        // A missing or empty name skips just this element, while a name that is not a string
        // throws and ends the read.
        const std::string presetName = name->second.get<std::string>();
        if (presetName.empty()) {
            continue;
        }
        T preset;
        if (preset.readJson(element)) {
            // A repeated name replaces the earlier preset, so the last one in the file wins.
            presets.insert_or_assign(presetName, std::move(preset));
        }
    }
}

template <typename T>
void PresetLibrary<T>::writeJson(json& document) const {
    for (const auto& [name, preset] : presets) {
        json object = json::object();
        object["name"] = name;
        preset.writeJson(object);
        document["presets"].push_back(std::move(object));
    }
}

// The member templates are defined in this source file, so each preset type needs an explicit
// instantiation for other sources to link against.
template struct PresetLibrary<PresetDrawCall>;
template struct PresetLibrary<PresetLights>;
template struct PresetLibrary<PresetMaterial>;
template struct PresetLibrary<PresetScene>;

PresetDrawCallLibrary::MaterialRange
PresetDrawCallLibrary::findMaterialsInCache(const DrawCallKey& key, const PresetMaterialLibrary& materialLibrary) {
    const uint64_t hash = key.hash();
    auto [processed, added] = keyProcessedMap.try_emplace(hash, false);
    if (!processed->second) {
        // Set even when nothing matches, so that a key without materials is also searched only
        // once.
        processed->second = true;
        MaterialIndices found;
        for (const auto& [name, preset] : presets) {
            if (!preset.enabled || !preset.matches(key)) {
                continue;
            }
            const auto material = materialLibrary.presets.find(preset.materialPresetName);
            if (material == materialLibrary.presets.end()) {
                continue;
            }
            // The size before the push is the slot the material will take: with three cached, a
            // new name gets index 3 and is then pushed there. Presets sharing a material name
            // share its slot.
            auto [cached, isNew] =
                materialIndexMap.try_emplace(preset.materialPresetName, static_cast<uint32_t>(materialCache.size()));
            if (isNew) {
                materialCache.push_back(material->second);
            }
            found.push_back(cached->second);
        }
        if (!found.empty()) {
            // Each later match stands ahead of the earlier ones.
            std::reverse(found.begin(), found.end());
            // Matches found as 0, 2, 1 are stored as 1, 2, 0.
            keyMaterialMap[hash] = std::move(found);
        }
    }
    const auto entries = keyMaterialMap.find(hash);
    if (entries == keyMaterialMap.end()) {
        return {noMaterials.begin(), noMaterials.end()};
    }
    // These iterators point into the stored list, so the range must not outlive the next
    // clearCache.
    return {entries->second.cbegin(), entries->second.cend()};
}

void PresetDrawCallLibrary::clearCache() {
    materialCache.clear();
    materialIndexMap.clear();
    keyMaterialMap.clear();
    keyProcessedMap.clear();
}

// Overwrites the slot in place, which keeps the indices stored per key correct. A name that is not
// cached is ignored, since findMaterialsInCache copies it from the library when first needed.
void PresetDrawCallLibrary::updateMaterialInCache(const std::string& name, const PresetMaterial& material) {
    const auto found = materialIndexMap.find(name);
    if (found != materialIndexMap.end()) {
        materialCache[found->second] = material;
    }
}

} // namespace Veltra
