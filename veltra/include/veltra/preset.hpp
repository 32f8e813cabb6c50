// Presets attach extra shading data to the game's draw calls: a draw-call
// preset picks calls by their key under a mask and names a material preset;
// a material preset carries extra parameters and the name of a lights
// preset; a lights preset holds named point lights; a scene preset holds
// scene-wide lighting and tone-mapping values. Every record is a plain value
// with a JSON form. Reading a member of the wrong JSON type raises the JSON
// library's error, which reaches the caller of readJson.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "veltra/interop_draw_types.hpp"
#include "veltra/interop_types.hpp"
#include "veltra/math_types.hpp"

namespace Veltra {

struct DrawCall;
struct DrawData;

// What identifies a draw call.
struct DrawCallKey {
    uint64_t tmemHashes[8] = {}; // 0: no hash for the tile slot
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;

    // The combiner, other-mode and geometry-mode words of the call, and the
    // TMEM hash of each of its first eight tiles that samples TMEM.
    static DrawCallKey fromDrawCall(const DrawCall& call, const DrawData& drawData);
    // XXH3-64 of the fields alone (84 bytes, not the padding after them).
    uint64_t hash() const;
};

constexpr size_t drawCallKeyBytes = 84;
static_assert(offsetof(DrawCallKey, geometryMode) + sizeof(uint32_t) == drawCallKeyBytes);

// Which parts of a key a draw-call preset compares.
struct DrawCallMask {
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    // One bit per DrawAttribute value; Combine, Texture, OtherMode and
    // GeometryMode switch comparisons on, the other bits compare nothing.
    uint64_t attribute = 0;

    static DrawCallMask defaultAll();
};

struct PresetBase {
    bool enabled = true;

    virtual ~PresetBase() = default;
    // Reads "enabled" (false when absent).
    virtual bool readJson(const nlohmann::json& object);
    virtual bool writeJson(nlohmann::json& object) const;
};

struct PresetDrawCall : PresetBase {
    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;

    // Whether a draw call's key satisfies the preset's key under its mask;
    // enabled is not consulted.
    bool matches(const DrawCallKey& other) const;
    bool readJson(const nlohmann::json& object) override;
    bool writeJson(nlohmann::json& object) const override;
};

struct PresetLights : PresetBase {
    struct Light {
        interop::PointLight description;
        bool enabled = false;
    };

    std::map<std::string, Light> lights;

    // False when the object has no "lights".
    bool readJson(const nlohmann::json& object) override;
    bool writeJson(nlohmann::json& object) const override;
};

struct PresetMaterial : PresetBase {
    interop::ExtraParams description;
    std::string lightPresetName;
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    bool interpolationEnabled = true;

    // False when the object has no "description".
    bool readJson(const nlohmann::json& object) override;
    bool writeJson(nlohmann::json& object) const override;
};

struct PresetScene : PresetBase {
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    float3 ambientBaseColor{0.03f, 0.03f, 0.03f};
    float3 ambientNoGIColor{0.03f, 0.03f, 0.03f};
    float3 eyeLightDiffuseColor{0.008f, 0.008f, 0.008f};
    float3 eyeLightSpecularColor{0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;

    // Members absent from the object read as the read defaults, which are
    // not those of a new record.
    bool readJson(const nlohmann::json& object) override;
    bool writeJson(nlohmann::json& object) const override;
};

void to_json(nlohmann::json& j, const DrawCallKey& key);
void from_json(const nlohmann::json& j, DrawCallKey& key);
void to_json(nlohmann::json& j, const DrawCallMask& mask);
void from_json(const nlohmann::json& j, DrawCallMask& mask);

namespace math {
void to_json(nlohmann::json& j, const float3& v);
void from_json(const nlohmann::json& j, float3& v);
} // namespace math

} // namespace Veltra

namespace interop {
void to_json(nlohmann::json& j, const float3& v);
void from_json(const nlohmann::json& j, float3& v);
void to_json(nlohmann::json& j, const float4& v);
void from_json(const nlohmann::json& j, float4& v);
void to_json(nlohmann::json& j, const PointLight& light);
void from_json(const nlohmann::json& j, PointLight& light);
void to_json(nlohmann::json& j, const ExtraParams& params);
void from_json(const nlohmann::json& j, ExtraParams& params);
} // namespace interop
