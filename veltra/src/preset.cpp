/*
 * Turns presets for draw calls, lights, materials and scenes into JSON and back, and decides
 * whether a draw call's key fits a stored one. Each derived readJson and writeJson runs the
 * PresetBase step first, then handles its own members, with nested values going through the
 * to_json and from_json functions below. Absent optional members take fallbacks, while a member of
 * the wrong type raises the JSON library's exception. The readers assign fields as they go, so an
 * exception leaves the preset partly updated. For matching, fromDrawCall builds a key from live
 * data and matches compares it under the preset's mask.
 */
#include "veltra/preset.hpp"

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "veltra/draw_call.hpp"
#include "veltra/workload.hpp"

using nlohmann::json;

// Reading and writing shared by every record.
namespace {

// A record must be a JSON object: anything else raises the library's type
// error.
const json::object_t& requireObject(const json& j) { return j.get_ref<const json::object_t&>(); }

// The member, or the fallback when the object has none; a member of the
// wrong type raises the library's type error.
template <typename T>
T member(const json& j, const char* name, const T& fallback) {
    // A member that is present but null is found here, so it raises the type error instead of
    // taking the fallback.
    const auto it = j.find(name);
    return it == j.end() ? fallback : it->template get<T>();
}

// A u32 field: read as a 64-bit unsigned value, its low 32 bits kept.
uint32_t member32(const json& j, const char* name, uint32_t fallback) {
    // Reading at 64 bits first makes the narrowing explicit: 0x100000005 becomes 5, and -1 becomes
    // 0xFFFFFFFF.
    return static_cast<uint32_t>(member<uint64_t>(j, name, fallback));
}

// f32 values are written as the exact double of the float.
json number(float value) { return static_cast<double>(value); }

} // namespace

namespace Veltra {

namespace {

// Each DrawAttribute value is a bit position in the 64-bit attribute mask. The shift starts from a
// 64-bit 1, so positions above 31 would work too.
constexpr uint64_t combineBit = 1ull << static_cast<uint32_t>(DrawAttribute::Combine);
constexpr uint64_t textureBit = 1ull << static_cast<uint32_t>(DrawAttribute::Texture);
constexpr uint64_t otherModeBit = 1ull << static_cast<uint32_t>(DrawAttribute::OtherMode);
constexpr uint64_t geometryModeBit = 1ull << static_cast<uint32_t>(DrawAttribute::GeometryMode);

// Whether the hash stands among the slots before the first 0 slot.
bool findHash(const uint64_t (&slots)[8], uint64_t hash) {
    for (uint64_t slot : slots) {
        if (slot == hash) {
            return true;
        }
        if (slot == 0) {
            return false;
        }
    }
    return false;
}

// One-way test: the nonzero hashes of the first array must be found in the second. Hashes present
// only in the second go unnoticed, so a full comparison needs a call in each direction.
bool everyHashFound(const uint64_t (&from)[8], const uint64_t (&in)[8]) {
    for (uint64_t hash : from) {
        if (hash != 0 && !findHash(in, hash)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Builds the key that matches and hash work on: the combiner and mode words are copied as they
// stand, and up to eight tiles supply texture hashes. Slot i belongs to the call's tile i, so a
// skipped tile does not shift the later ones down.
DrawCallKey DrawCallKey::fromDrawCall(const DrawCall& call, const DrawData& drawData) {
    DrawCallKey key;
    key.combineL = call.colorCombiner.L;
    key.combineH = call.colorCombiner.H;
    key.otherModeL = call.otherMode.L;
    key.otherModeH = call.otherMode.H;
    key.geometryMode = call.geometryMode;
    const size_t tiles = drawData.callTiles.size();
    // The loop ends at eight slots, at the call's own tile count or at the end of callTiles,
    // whichever comes first. With tileIndex 5, tileCount 3 and 7 tiles, it reads tiles 5 and 6 and
    // stops at index 7.
    for (uint32_t i = 0; i < 8 && i < call.tileCount; i++) {
        const size_t index = size_t(call.tileIndex) + i;
        if (index >= tiles) {
            break;
        }
        const DrawCallTile& tile = drawData.callTiles[index];
        // The field read below holds either a hash or a copy id, so it is taken as a hash only
        // when tileCopyUsed is 0. Otherwise the slot keeps its initial value.
        if (tile.tileCopyUsed == 0) {
            key.tmemHashes[i] = tile.tmemHashOrCopyId;
        }
    }
    return key;
}

// Hashes the object's memory, not its fields one by one. The result therefore depends on field
// order, field sizes and the platform's byte order, and any padding within the counted bytes would
// take part.
uint64_t DrawCallKey::hash() const { return XXH3_64bits(this, drawCallKeyBytes); }

// Sets every bit of the three mode masks and of the attribute mask, so that no comparison is
// switched off and no mode bit is ignored.
DrawCallMask DrawCallMask::defaultAll() { return {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~0ull}; }

bool PresetBase::readJson(const json& object) {
    // This check has to come before any lookup. The library's find reports nothing found on a
    // value that is not an object, so a number or an array would otherwise read as a preset made
    // of fallbacks.
    requireObject(object);
    enabled = member(object, "enabled", false);
    return true;
}

bool PresetBase::writeJson(json& object) const {
    // Indexing by name turns a null JSON value into an object, so the caller may pass a fresh one.
    // Other non-object values raise the type error.
    object["enabled"] = enabled;
    return true;
}

// Runs only the comparisons whose bit is set in mask.attribute and rejects at the first that
// fails. With an attribute mask of 0 nothing is compared and any key matches. The enabled flag is
// not looked at here.
bool PresetDrawCall::matches(const DrawCallKey& other) const {
    // Checking both directions compares the hashes as sets, without regard to order or repeats.
    // With the hashes at the front, A, B matches B, A; but A alone against A, B passes the first
    // check and fails the second, because B is not in the stored key.
    if ((mask.attribute & textureBit) != 0 &&
        (!everyHashFound(key.tmemHashes, other.tmemHashes) || !everyHashFound(other.tmemHashes, key.tmemHashes))) {
        return false;
    }
    if ((mask.attribute & combineBit) != 0 && key.combineL != other.combineL && key.combineH != other.combineH) {
        return false;
    }
    // XOR leaves a 1 where the two words differ, and the mask keeps the differences that count.
    // Stored 0x10 against 0x13 gives 0x03: under mask 0x10 that is 0 and passes, under mask 0x01
    // it is 1 and rejects.
    if ((mask.attribute & otherModeBit) != 0 && (((other.otherModeL ^ key.otherModeL) & mask.otherModeL) != 0 ||
                                                 ((other.otherModeH ^ key.otherModeH) & mask.otherModeH) != 0)) {
        return false;
    }
    if ((mask.attribute & geometryModeBit) != 0 && ((other.geometryMode ^ key.geometryMode) & mask.geometryMode) != 0) {
        return false;
    }
    return true;
}

// Accepts two layouts. When "filter" is present it wins, and any "key" or "mask" beside it is
// ignored. writeJson writes only the newer layout, so an older preset changes form once it is
// saved.
bool PresetDrawCall::readJson(const json& object) {
    PresetBase::readJson(object);
    const auto filter = object.find("filter");
    if (filter != object.end()) {
        // The older form: the key under "filter", compared on every mode bit
        // for the comparisons its "enabledAttributes" names.
        key = filter->get<DrawCallKey>();
        mask.otherModeL = 0xFFFFFFFFu;
        mask.otherModeH = 0xFFFFFFFFu;
        mask.geometryMode = 0xFFFFFFFFu;
        // Without "enabledAttributes" this is 0, which makes matches skip its comparisons and
        // accept any key.
        mask.attribute = member<uint64_t>(*filter, "enabledAttributes", 0);
    } else {
        key = member(object, "key", DrawCallKey{});
        mask = member(object, "mask", DrawCallMask{});
    }
    // The type is spelled out because the literal would otherwise be deduced as a character array
    // instead of a string.
    materialPresetName = member<std::string>(object, "materialPresetName", "");
    return true;
}

bool PresetDrawCall::writeJson(json& object) const {
    PresetBase::writeJson(object);
    object["key"] = key;
    object["mask"] = mask;
    object["materialPresetName"] = materialPresetName;
    return true;
}

// Adds to the lights already held instead of replacing the whole set; an entry with a name already
// present overwrites that light. Returns false when there is no "lights" member, by which time
// enabled has already been updated.
bool PresetLights::readJson(const json& object) {
    PresetBase::readJson(object);
    const auto list = object.find("lights");
    if (list == object.end()) {
        return false;
    }
    for (const json& element : list->get_ref<const json::array_t&>()) {
        requireObject(element);
        // Every element carries all three members; a missing one raises the
        // library's out-of-range error.
        const std::string name = element.at("name").get<std::string>();
        Light light;
        light.description = element.at("description").get<interop::PointLight>();
        light.enabled = element.at("enabled").get<bool>();
        // Unnamed lights are dropped, since the name is the key they are stored under. The check
        // comes after parsing, so a malformed unnamed element still raises an error.
        if (!name.empty()) {
            lights[name] = light;
        }
    }
    return true;
}

bool PresetLights::writeJson(json& object) const {
    PresetBase::writeJson(object);
    for (const auto& [name, light] : lights) {
        // Three pairs, each led by a string, make the library build an object here and not an
        // array of arrays.
        object["lights"].push_back({{"name", name}, {"description", light.description}, {"enabled", light.enabled}});
    }
    return true;
}

// Only "description" is required. Without it the method returns false, with enabled already
// updated and the other fields untouched.
bool PresetMaterial::readJson(const json& object) {
    PresetBase::readJson(object);
    const auto found = object.find("description");
    if (found == object.end()) {
        return false;
    }
    description = found->get<interop::ExtraParams>();
    lightPresetName = member<std::string>(object, "lightPresetName", "");
    // The fallback's type decides how the member is read. With a plain 0 it would be read as an
    // int, and a stored 0.5 would become 0; keep the f suffix on these values.
    lightPrimColorTint = member(object, "lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = member(object, "lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = member(object, "lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = member(object, "lightEnvAlphaAttenuation", 0.0f);
    lightScale = member(object, "lightScale", 1.0f);
    interpolationEnabled = member(object, "interpolationEnabled", true);
    return true;
}

bool PresetMaterial::writeJson(json& object) const {
    PresetBase::writeJson(object);
    object["description"] = description;
    object["lightPresetName"] = lightPresetName;
    object["lightPrimColorTint"] = number(lightPrimColorTint);
    object["lightPrimAlphaAttenuation"] = number(lightPrimAlphaAttenuation);
    object["lightEnvColorTint"] = number(lightEnvColorTint);
    object["lightEnvAlphaAttenuation"] = number(lightEnvAlphaAttenuation);
    object["lightScale"] = number(lightScale);
    object["interpolationEnabled"] = interpolationEnabled;
    return true;
}

// No member is required: an empty object yields a disabled preset with ambient estimation on, an
// ambient intensity of 0.03, black colours and 0 for the remaining numbers.
bool PresetScene::readJson(const json& object) {
    PresetBase::readJson(object);
    const float3 black(0.0f, 0.0f, 0.0f);
    estimateAmbientLight = member(object, "estimateAmbientLight", true);
    ambientLightIntensity = member(object, "ambientLightIntensity", 0.03f);
    ambientBaseColor = member(object, "ambientBaseColor", black);
    ambientNoGIColor = member(object, "ambientNoGIColor", black);
    eyeLightDiffuseColor = member(object, "eyeLightDiffuseColor", black);
    eyeLightSpecularColor = member(object, "eyeLightSpecularColor", black);
    giDiffuseStrength = member(object, "giDiffuseStrength", 0.0f);
    giBackgroundStrength = member(object, "giBackgroundStrength", 0.0f);
    tonemapExposure = member(object, "tonemapExposure", 0.0f);
    tonemapWhite = member(object, "tonemapWhite", 0.0f);
    tonemapBlack = member(object, "tonemapBlack", 0.0f);
    minLuminance = member(object, "minLuminance", 0.0f);
    luminanceRange = member(object, "luminanceRange", 0.0f);
    lumaUpdateTime = member(object, "lumaUpdateTime", 0.0f);
    return true;
}

bool PresetScene::writeJson(json& object) const {
    PresetBase::writeJson(object);
    object["estimateAmbientLight"] = estimateAmbientLight;
    object["ambientLightIntensity"] = number(ambientLightIntensity);
    object["ambientBaseColor"] = ambientBaseColor;
    object["ambientNoGIColor"] = ambientNoGIColor;
    object["eyeLightDiffuseColor"] = eyeLightDiffuseColor;
    object["eyeLightSpecularColor"] = eyeLightSpecularColor;
    object["giDiffuseStrength"] = number(giDiffuseStrength);
    object["giBackgroundStrength"] = number(giBackgroundStrength);
    object["tonemapExposure"] = number(tonemapExposure);
    object["tonemapWhite"] = number(tonemapWhite);
    object["tonemapBlack"] = number(tonemapBlack);
    object["minLuminance"] = number(minLuminance);
    object["luminanceRange"] = number(luminanceRange);
    object["lumaUpdateTime"] = number(lumaUpdateTime);
    return true;
}

void to_json(json& j, const DrawCallKey& key) {
    j = json::object();
    j["tmemHashes"] = json::array();
    // All eight slots are written, zeros included, so each hash returns to the same slot when
    // read. They are stored as 64-bit integers; a JSON tool that keeps numbers as doubles would
    // round values above 2^53.
    for (uint64_t hash : key.tmemHashes) {
        j["tmemHashes"].push_back(hash);
    }
    j["combineL"] = key.combineL;
    j["combineH"] = key.combineH;
    j["otherModeL"] = key.otherModeL;
    j["otherModeH"] = key.otherModeH;
    j["geometryMode"] = key.geometryMode;
}

// Accepts older and newer spellings of the same data. "textureHashes" takes precedence over
// "tmemHashes", and "combine" over "combineL" and "combineH".
void from_json(const json& j, DrawCallKey& key) {
    requireObject(j);
    key = DrawCallKey{};
    if (j.contains("textureHashes")) {
        // The older member: a value no draw call's key holds.
        for (uint64_t& hash : key.tmemHashes) {
            hash = ~0ull;
        }
    } else if (const auto hashes = j.find("tmemHashes"); hashes != j.end()) {
        const json::array_t& list = hashes->get_ref<const json::array_t&>();
        // A shorter list leaves the remaining slots as the reset above set them, and entries past
        // the eighth are ignored.
        for (size_t i = 0; i < 8 && i < list.size(); i++) {
            key.tmemHashes[i] = list[i].get<uint64_t>();
        }
    }
    if (const auto combine = j.find("combine"); combine != j.end()) {
        // The older form packs both words into one number, low word first: 0x0000000100000002
        // gives combineL 2 and combineH 1.
        const uint64_t words = combine->get<uint64_t>();
        key.combineL = static_cast<uint32_t>(words);
        key.combineH = static_cast<uint32_t>(words >> 32);
    } else {
        key.combineL = member32(j, "combineL", 0);
        key.combineH = member32(j, "combineH", 0);
    }
    key.otherModeL = member32(j, "otherModeL", 0);
    key.otherModeH = member32(j, "otherModeH", 0);
    key.geometryMode = member32(j, "geometryMode", 0);
}

void to_json(json& j, const DrawCallMask& mask) {
    j = json::object();
    j["otherModeL"] = mask.otherModeL;
    j["otherModeH"] = mask.otherModeH;
    j["geometryMode"] = mask.geometryMode;
    j["attribute"] = mask.attribute;
}

// An absent mode mask reads as 0, so no bit of that word counts, and an absent "attribute"
// switches off the comparisons in matches. This differs from defaultAll, where every bit is set.
void from_json(const json& j, DrawCallMask& mask) {
    requireObject(j);
    mask.otherModeL = member32(j, "otherModeL", 0);
    mask.otherModeH = member32(j, "otherModeH", 0);
    mask.geometryMode = member32(j, "geometryMode", 0);
    mask.attribute = member<uint64_t>(j, "attribute", 0);
}

namespace math {

// The library finds these functions by argument-dependent lookup, so each pair has to stay in a
// namespace associated with its type. Moving them elsewhere would stop the conversions from
// compiling.
void to_json(json& j, const float3& v) { j = json::array({number(v.x), number(v.y), number(v.z)}); }

void from_json(const json& j, float3& v) {
    // An array with fewer than three elements raises the out-of-range error, and extra elements
    // are ignored.
    v = float3(j.at(0).get<float>(), j.at(1).get<float>(), j.at(2).get<float>());
}

} // namespace math

} // namespace Veltra

namespace interop {

void to_json(json& j, const float3& v) { j = json::array({number(v.x), number(v.y), number(v.z)}); }

void from_json(const json& j, float3& v) {
    v = float3(j.at(0).get<float>(), j.at(1).get<float>(), j.at(2).get<float>());
}

void to_json(json& j, const float4& v) { j = json::array({number(v.x), number(v.y), number(v.z), number(v.w)}); }

// Needs four elements; a three-element colour raises the out-of-range error instead of getting a
// default w.
void from_json(const json& j, float4& v) {
    v = float4(j.at(0).get<float>(), j.at(1).get<float>(), j.at(2).get<float>(), j.at(3).get<float>());
}

void to_json(json& j, const PointLight& light) {
    j = json::object();
    j["position"] = light.position;
    j["direction"] = light.direction;
    j["attenuationRadius"] = number(light.attenuationRadius);
    j["pointRadius"] = number(light.pointRadius);
    j["spotFalloffCosine"] = number(light.spotFalloffCosine);
    j["spotMaxCosine"] = number(light.spotMaxCosine);
    j["diffuseColor"] = light.diffuseColor;
    j["specularColor"] = light.specularColor;
    j["shadowOffset"] = number(light.shadowOffset);
    j["attenuationExponent"] = number(light.attenuationExponent);
    j["flickerIntensity"] = number(light.flickerIntensity);
    j["groupBits"] = light.groupBits;
}

// Every member is optional, so a light that gives only a position still gets a downward direction,
// a radius of 500 and a white diffuse colour. These fallbacks shape how sparse files load, so
// changing one changes existing presets.
void from_json(const json& j, PointLight& light) {
    requireObject(j);
    light.position = member(j, "position", float3(0, 0, 0));
    light.direction = member(j, "direction", float3(0, -10, 0));
    light.attenuationRadius = member(j, "attenuationRadius", 500.0f);
    light.pointRadius = member(j, "pointRadius", 5.0f);
    light.spotFalloffCosine = member(j, "spotFalloffCosine", 1.0f);
    light.spotMaxCosine = member(j, "spotMaxCosine", 1.0f);
    light.diffuseColor = member(j, "diffuseColor", float3(1, 1, 1));
    light.specularColor = member(j, "specularColor", float3(0.5f, 0.5f, 0.5f));
    light.shadowOffset = member(j, "shadowOffset", 5.0f);
    light.attenuationExponent = member(j, "attenuationExponent", 1.0f);
    light.flickerIntensity = member(j, "flickerIntensity", 0.0f);
    // The fallback of 1 sets bit 0 alone, so a light without this member belongs to the lowest
    // group.
    light.groupBits = member32(j, "groupBits", 1);
}

// Writes every value whether or not enabledAttributes marks it.
void to_json(json& j, const ExtraParams& p) {
    j = json::object();
    j["rspLightDiffuseMix"] = number(p.rspLightDiffuseMix);
    j["ignoreNormalFactor"] = number(p.ignoreNormalFactor);
    j["uvDetailScale"] = number(p.uvDetailScale);
    j["reflectionFactor"] = number(p.reflectionFactor);
    j["reflectionFresnelFactor"] = number(p.reflectionFresnelFactor);
    j["roughnessFactor"] = number(p.roughnessFactor);
    j["refractionFactor"] = number(p.refractionFactor);
    j["shadowCatcherFactor"] = number(p.shadowCatcherFactor);
    j["specularColor"] = p.specularColor;
    j["specularExponent"] = number(p.specularExponent);
    j["solidAlphaMultiplier"] = number(p.solidAlphaMultiplier);
    j["shadowAlphaMultiplier"] = number(p.shadowAlphaMultiplier);
    j["depthOrderBias"] = number(p.depthOrderBias);
    j["depthDecalBias"] = number(p.depthDecalBias);
    j["shadowRayBias"] = number(p.shadowRayBias);
    j["selfLight"] = p.selfLight;
    j["lightGroupMaskBits"] = p.lightGroupMaskBits;
    j["diffuseColorMix"] = p.diffuseColorMix;
    j["enabledAttributes"] = p.enabledAttributes;
}

void from_json(const json& j, ExtraParams& p) {
    requireObject(j);
    // The slot that preset files do not hold reads as 0.
    p = ExtraParams{};
    p.rspLightDiffuseMix = member(j, "rspLightDiffuseMix", 0.0f);
    p.ignoreNormalFactor = member(j, "ignoreNormalFactor", 0.0f);
    p.uvDetailScale = member(j, "uvDetailScale", 0.0f);
    p.reflectionFactor = member(j, "reflectionFactor", 0.0f);
    p.reflectionFresnelFactor = member(j, "reflectionFresnelFactor", 0.0f);
    p.roughnessFactor = member(j, "roughnessFactor", 0.0f);
    p.refractionFactor = member(j, "refractionFactor", 0.0f);
    p.shadowCatcherFactor = member(j, "shadowCatcherFactor", 0.0f);
    // The specular colour, its exponent and the two alpha multipliers fall back to 1; the other
    // members fall back to 0.
    p.specularColor = member(j, "specularColor", float3(1, 1, 1));
    p.specularExponent = member(j, "specularExponent", 1.0f);
    p.solidAlphaMultiplier = member(j, "solidAlphaMultiplier", 1.0f);
    p.shadowAlphaMultiplier = member(j, "shadowAlphaMultiplier", 1.0f);
    p.depthOrderBias = member(j, "depthOrderBias", 0.0f);
    p.depthDecalBias = member(j, "depthDecalBias", 0.0f);
    p.shadowRayBias = member(j, "shadowRayBias", 0.0f);
    p.selfLight = member(j, "selfLight", float3(0, 0, 0));
    p.lightGroupMaskBits = member32(j, "lightGroupMaskBits", 0);
    p.diffuseColorMix = member(j, "diffuseColorMix", float4(0, 0, 0, 0));
    // Absent bits read as 0, so values given in a file without this member are loaded but none is
    // marked as enabled.
    p.enabledAttributes = member32(j, "enabledAttributes", 0);
}

} // namespace interop
