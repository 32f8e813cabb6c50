// Presets: the key of a draw call and its hash against xxhsum, matching, the
// JSON of every kind (round trips, read defaults, the older forms, written
// files against a JSON Schema), the libraries' files and the material cache.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/child_process.hpp"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/preset.hpp"
#include "veltra/preset_library.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;
using nlohmann::json;

namespace {

// Tests presets from a single key up to whole files. A draw call is reduced to a DrawCallKey, a
// PresetDrawCall compares that key under its mask, and a library walks its presets with it and
// caches the materials found under the key's hash. Between the matching and cache tests, sample
// records go through writeJson and readJson, and libraries through save and load in temporary
// directories. Two outside programs serve as judges: xxhsum for the hash and a Python schema check
// for the files. The bits on this line name the comparisons a mask can ask for.
constexpr uint64_t combineBit = 0x80, textureBit = 0x100, otherModeBit = 0x200, geometryModeBit = 0x800;

// Reads in binary so that tests can compare exact bytes, line ends included. A file that cannot be
// opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // caller goes on to load it.
    std::ofstream(path, std::ios::binary) << text;
}

// Slots without a given hash stay 0, which the matching reads as the end of the list. The index is
// not checked, so callers must pass eight hashes at most.
DrawCallKey keyWithHashes(std::initializer_list<uint64_t> hashes) {
    DrawCallKey key;
    size_t i = 0;
    for (uint64_t hash : hashes) {
        key.tmemHashes[i++] = hash;
    }
    return key;
}

// ---------------------------------------------------------------------------
// Keys and matching
// ---------------------------------------------------------------------------

TEST(DrawCallKey, TakesTheCallsWordsAndTheHashesOfTilesThatSampleTMEM) {
    DrawData drawData;
    drawData.callTiles.resize(12);
    for (size_t i = 0; i < drawData.callTiles.size(); i++) {
        // Each tile's hash carries its own index, so an expected value such as 0x105 says which
        // tile it came from.
        drawData.callTiles[i].tmemHashOrCopyId = 0x100 + i;
    }
    drawData.callTiles[3].tileCopyUsed = 1; // a framebuffer tile copy: its id is not a hash
    drawData.callTiles[4].tmemHashOrCopyId = 0;

    DrawCall call;
    call.colorCombiner = {0x11, 0x22};
    call.otherMode = {0x33, 0x44};
    call.geometryMode = 0x55;
    // Ten tiles from index 2 cover tiles 2 to 11, but a key has eight slots. Tiles 2 to 9 enter
    // it, and tiles 3 and 4 leave zeros in slots 1 and 2 instead of moving the later ones up.
    call.tileIndex = 2;
    call.tileCount = 10;
    const DrawCallKey key = DrawCallKey::fromDrawCall(call, drawData);
    EXPECT_EQ(std::vector<uint64_t>(std::begin(key.tmemHashes), std::end(key.tmemHashes)),
              (std::vector<uint64_t>{0x102, 0, 0, 0x105, 0x106, 0x107, 0x108, 0x109}))
        << "slot 1 samples a copy, slot 2 has no hash, and only eight tiles enter";
    EXPECT_EQ(key.combineL, 0x11u);
    EXPECT_EQ(key.combineH, 0x22u);
    EXPECT_EQ(key.otherModeL, 0x33u);
    EXPECT_EQ(key.otherModeH, 0x44u);
    EXPECT_EQ(key.geometryMode, 0x55u);

    // The tile index stays at 2, so the zeros come from the count alone.
    call.tileCount = 0;
    const DrawCallKey untextured = DrawCallKey::fromDrawCall(call, drawData);
    for (uint64_t hash : untextured.tmemHashes) {
        EXPECT_EQ(hash, 0u);
    }
    // Tiles past the draw data are not read.
    call.tileIndex = 10;
    call.tileCount = 5;
    const DrawCallKey pastTheEnd = DrawCallKey::fromDrawCall(call, drawData);
    EXPECT_EQ(pastTheEnd.tmemHashes[1], 0x10Bu);
    EXPECT_EQ(pastTheEnd.tmemHashes[2], 0u);
}

// Eight 64-bit hashes and five 32-bit words make 8 x 8 + 5 x 4 = 84 bytes. The struct's 8-byte
// alignment adds padding after them, which is why drawCallKeyBytes is used here and not sizeof.
TEST(DrawCallKey, HashIsXXH3OfTheEightyFourFieldBytes) {
    DrawCallKey key = keyWithHashes({0x0123456789ABCDEF, 0, 0xFEDCBA9876543210});
    key.combineL = 0xFC121824;
    key.combineH = 0xFF33FFFF;
    key.otherModeL = 0x00552048;
    key.otherModeH = 0xEF000CF0;
    key.geometryMode = 0x00220405;
    // The padding after the fields must not enter the hash.
    DrawCallKey padded;
    // Fills the whole object, padding included. The copy on the next line then restores the
    // fields, so the two keys differ in their padding alone.
    std::memset(static_cast<void*>(&padded), 0xA5, sizeof(padded));
    std::memcpy(static_cast<void*>(&padded), &key, drawCallKeyBytes);

    testkit::TempDir dir("key-hash");
    const std::filesystem::path file = dir.path / "key.bin";
    // Writes the field bytes as they lie in memory, so xxhsum hashes the same input as key.hash().
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(&key), drawCallKeyBytes);
    // An independent program supplies the expected value, so a mistake in the hash code cannot
    // confirm itself.
    EXPECT_EQ(key.hash(), testkit::xxhsum_h3(file));
    EXPECT_EQ(padded.hash(), key.hash());
}

TEST(PresetDrawCall, Matches) {
    const uint64_t A = 0xAAAA, B = 0xBBBB;
    struct Case {
        const char* name;
        // The preset's key comes first and the call's second. The order matters for the texture
        // rows, where a 0 slot in the preset ends its list.
        DrawCallKey preset, call;
        DrawCallMask mask;
        bool matches;
    };
    // The base key of the rows below. Its words are all different, so a comparison of the wrong
    // pair would show.
    DrawCallKey words;
    words.combineL = 0x10;
    words.combineH = 0x20;
    words.otherModeL = 0x0F0F;
    words.otherModeH = 0xF0F0;
    words.geometryMode = 0x3;
    // Returns a copy of the base key with one change, so a row shows just what differs between
    // preset and call.
    auto with = [&](auto change) {
        DrawCallKey key = words;
        change(key);
        return key;
    };
    // The mask's members are, in order, otherModeL, otherModeH, geometryMode and attribute. Here
    // the first three are zero and the texture comparison alone is asked for.
    const DrawCallMask textures{0, 0, 0, textureBit};
    // Textures must agree in both directions but in no order, and for the combiner one equal half
    // is enough. The mode words are compared under their masks: 0x0F0F ^ 0xF000 = 0xFF0F, which
    // under 0x0FFF is again 0x0F0F and matches, while flipping bit 0 gives 0x0F0E and fails.
    // Geometry 0x3 against 0x1 fails under mask 0x2 (2 against 0), and 0x3 against 0x7 holds under
    // mask 0x3.
    const Case cases[] = {
        {"order ignored", keyWithHashes({A, B}), keyWithHashes({B, A}), textures, true},
        {"hash missing from the preset", keyWithHashes({A}), keyWithHashes({A, B}), textures, false},
        {"hash missing from the call", keyWithHashes({A, B}), keyWithHashes({A}), textures, false},
        {"a hash after the preset's 0 slot is not seen", keyWithHashes({A, 0, B}), keyWithHashes({A, B}), textures,
         false},
        {"no hashes on either side", keyWithHashes({}), keyWithHashes({}), textures, true},
        {"textures not compared", keyWithHashes({A}), keyWithHashes({B}), {0, 0, 0, combineBit}, true},
        {"combine, low half agrees",
         words,
         with([](DrawCallKey& k) { k.combineH = 0x99; }),
         {0, 0, 0, combineBit},
         true},
        {"combine, high half agrees",
         words,
         with([](DrawCallKey& k) { k.combineL = 0x99; }),
         {0, 0, 0, combineBit},
         true},
        {"combine, neither half",
         words,
         with([](DrawCallKey& k) { k.combineL = k.combineH = 0x99; }),
         {0, 0, 0, combineBit},
         false},
        {"other mode outside the mask",
         words,
         with([](DrawCallKey& k) { k.otherModeL ^= 0xF000; }),
         {0x0FFF, 0xFFFF, 0, otherModeBit},
         true},
        {"other mode low inside the mask",
         words,
         with([](DrawCallKey& k) { k.otherModeL ^= 0x0001; }),
         {0x0FFF, 0xFFFF, 0, otherModeBit},
         false},
        {"other mode high inside the mask",
         words,
         with([](DrawCallKey& k) { k.otherModeH ^= 0x8000; }),
         {0x0FFF, 0xFFFF, 0, otherModeBit},
         false},
        {"geometry mode inside the mask",
         words,
         with([](DrawCallKey& k) { k.geometryMode = 0x1; }),
         {0, 0, 0x2, geometryModeBit},
         false},
        {"geometry mode outside the mask",
         words,
         with([](DrawCallKey& k) { k.geometryMode = 0x7; }),
         {0, 0, 0x3, geometryModeBit},
         true},
        {"other attribute bits compare nothing",
         keyWithHashes({A}),
         with([](DrawCallKey& k) { k.combineL = 1; }),
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, ~(combineBit | textureBit | otherModeBit | geometryModeBit)},
         true},
        {"the first failing comparison decides", words, with([](DrawCallKey& k) { k.geometryMode = 0; }),
         DrawCallMask::defaultAll(), false},
        {"every comparison holds", words, words, DrawCallMask::defaultAll(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresetDrawCall preset;
        preset.key = c.preset;
        preset.mask = c.mask;
        // matches() compares keys and nothing else. Skipping disabled presets is left to the
        // library's walk, which the cache tests below cover.
        preset.enabled = false; // not consulted
        EXPECT_EQ(preset.matches(c.call), c.matches);
    }
}

// ---------------------------------------------------------------------------
// JSON
// ---------------------------------------------------------------------------

PresetDrawCall sampleDrawCall() {
    PresetDrawCall preset;
    // The largest 64-bit value would be damaged by a detour through a signed integer or a double.
    preset.key = keyWithHashes({0xFFFFFFFFFFFFFFFF, 7});
    preset.key.combineL = 0xFC121824;
    preset.key.combineH = 0xFF33FFFF;
    preset.key.otherModeL = 1;
    preset.key.otherModeH = 2;
    preset.key.geometryMode = 3;
    // The top bit of the attribute is set to check the full unsigned 64-bit range; 0x900 below it
    // is textureBit | geometryModeBit.
    preset.mask = {4, 5, 6, 0x8000000000000900};
    preset.materialPresetName = "Ice";
    return preset;
}

// The base moves the position, so two lights made with different bases can be told apart after
// reading. The other values are chosen to differ from the read defaults, so a member dropped from
// the file shows up.
interop::PointLight sampleLight(float base) {
    interop::PointLight light;
    light.position = {base, base + 1, base + 2};
    light.direction = {0.25f, -1, 0};
    light.diffuseColor = {0.1f, 0.2f, 0.3f};
    light.attenuationRadius = 250;
    light.pointRadius = 3;
    light.spotFalloffCosine = 0.5f;
    light.spotMaxCosine = 0.75f;
    light.specularColor = {0.03f, 0.04f, 0.05f};
    light.shadowOffset = 2;
    light.attenuationExponent = 1.5f;
    light.flickerIntensity = 0.125f;
    // Bits 31 and 0: as a signed number this would be negative and fail to read back as the same
    // word.
    light.groupBits = 0x80000001;
    return light;
}

PresetMaterial sampleMaterial() {
    PresetMaterial material;
    interop::ExtraParams& p = material.description;
    // Treats the record as a run of 4-byte slots, so neighbouring members get different values
    // without being named. The count of 27 must not exceed the size of ExtraParams.
    float* slots = reinterpret_cast<float*>(&p);
    for (int i = 0; i < 27; i++) {
        slots[i] = 0.03f * float(i + 1);
    }
    // This member and the two below hold integers and are set after the loop, which has just
    // written float patterns over them.
    p.reserved = 0xDEADBEEF; // not held by preset files
    p.lightGroupMaskBits = 0xF0F0F0F0;
    p.enabledAttributes = 0x5FFFF;
    material.lightPresetName = "Sun";
    material.lightPrimColorTint = 0.1f;
    material.lightPrimAlphaAttenuation = 0.2f;
    material.lightEnvColorTint = 0.3f;
    material.lightEnvAlphaAttenuation = 0.4f;
    material.lightScale = 2.5f;
    // The opposite of the read default, so a flag lost on the way would come back as true.
    material.interpolationEnabled = false;
    return material;
}

PresetScene sampleScene() {
    PresetScene scene;
    // False for the same reason: when the member is absent it reads as true.
    scene.estimateAmbientLight = false;
    scene.ambientLightIntensity = 0.5f;
    scene.ambientBaseColor = float3(0.1f, 0.2f, 0.3f);
    scene.ambientNoGIColor = float3(0.4f, 0.5f, 0.6f);
    scene.eyeLightDiffuseColor = float3(0.7f, 0.8f, 0.9f);
    scene.eyeLightSpecularColor = float3(1, 2, 3);
    // The numbers count on from the colour above, so two swapped members would show up in the
    // comparison.
    scene.giDiffuseStrength = 4;
    scene.giBackgroundStrength = 5;
    scene.tonemapExposure = 6;
    scene.tonemapWhite = 7;
    scene.tonemapBlack = 8;
    scene.minLuminance = 9;
    scene.luminanceRange = 10;
    scene.lumaUpdateTime = 11;
    return scene;
}

template <typename T>
T readBack(const T& written) {
    // writeJson adds members to an object its caller provides, and the name is not among them: the
    // library stores that beside the record.
    json object = json::object();
    EXPECT_TRUE(written.writeJson(object));
    T read;
    // False from readJson means the record is not to be kept, so a round trip has to give true. On
    // failure the message shows the JSON that was refused.
    EXPECT_TRUE(read.readJson(object)) << object.dump();
    return read;
}

TEST(PresetJson, EveryKindReadsBackWhatItWrote) {
    const PresetDrawCall drawCall = sampleDrawCall();
    const PresetDrawCall drawCallBack = readBack(drawCall);
    // The padding after the key's fields is not written to the file, so it is left out of the
    // comparison.
    EXPECT_EQ(std::memcmp(&drawCallBack.key, &drawCall.key, drawCallKeyBytes), 0);
    EXPECT_EQ(drawCallBack.mask.attribute, drawCall.mask.attribute);
    EXPECT_EQ(drawCallBack.mask.geometryMode, 6u);
    EXPECT_EQ(drawCallBack.materialPresetName, "Ice");
    EXPECT_TRUE(drawCallBack.enabled);

    PresetLights lights;
    lights.enabled = false;
    lights.lights["b"] = {sampleLight(1), true};
    // The second light is disabled, to show that the flag belongs to the single light and not to
    // the preset.
    lights.lights["a"] = {sampleLight(9), false};
    const PresetLights lightsBack = readBack(lights);
    EXPECT_FALSE(lightsBack.enabled);
    ASSERT_EQ(lightsBack.lights.size(), 2u);
    for (const auto& [name, light] : lights.lights) {
        SCOPED_TRACE(name);
        // Compared as raw bytes, so the floats must come back bit for bit and not merely close.
        EXPECT_EQ(std::memcmp(&lightsBack.lights.at(name).description, &light.description, sizeof(light.description)),
                  0);
        EXPECT_EQ(lightsBack.lights.at(name).enabled, light.enabled);
    }

    const PresetMaterial material = sampleMaterial();
    const PresetMaterial materialBack = readBack(material);
    interop::ExtraParams expected = material.description;
    // The sample puts a pattern into this member, but files do not hold it. It reads back as 0,
    // and the remaining bytes must be identical.
    expected.reserved = 0;
    EXPECT_EQ(std::memcmp(&materialBack.description, &expected, sizeof(expected)), 0);
    EXPECT_EQ(materialBack.lightPresetName, "Sun");
    EXPECT_EQ(materialBack.lightPrimColorTint, 0.1f);
    EXPECT_EQ(materialBack.lightPrimAlphaAttenuation, 0.2f);
    EXPECT_EQ(materialBack.lightEnvColorTint, 0.3f);
    EXPECT_EQ(materialBack.lightEnvAlphaAttenuation, 0.4f);
    EXPECT_EQ(materialBack.lightScale, 2.5f);
    EXPECT_FALSE(materialBack.interpolationEnabled);

    const PresetScene scene = sampleScene();
    const PresetScene sceneBack = readBack(scene);
    json a = json::object(), b = json::object();
    scene.writeJson(a);
    sceneBack.writeJson(b);
    // Comparing the two JSON objects covers the written members in one step. A member that
    // writeJson left out would slip through, which is why a few fields are also checked directly
    // below.
    EXPECT_EQ(a, b);
    EXPECT_FALSE(sceneBack.estimateAmbientLight);
    EXPECT_EQ(sceneBack.eyeLightSpecularColor, float3(1, 2, 3));
    EXPECT_EQ(sceneBack.lumaUpdateTime, 11.0f);
}

TEST(PresetJson, FloatsAreWrittenAsTheirExactDoubleAndWordsAsUnsigned) {
    PresetScene scene;
    json object = json::object();
    scene.writeJson(object);
    // 0.03 has no exact float, and the nearest one widened to double prints like this. Writing it
    // in full is what lets the value read back as the same float.
    EXPECT_EQ(object["ambientLightIntensity"].dump(), "0.029999999329447746");
    PresetDrawCall preset = sampleDrawCall();
    object = json::object();
    preset.writeJson(object);
    // A signed number type could not hold the upper half of the 64-bit range, so the words have to
    // be stored as unsigned.
    EXPECT_TRUE(object["key"]["combineL"].is_number_unsigned());
    EXPECT_EQ(object["key"]["tmemHashes"].size(), 8u);
    EXPECT_EQ(object["key"]["tmemHashes"][0].get<uint64_t>(), 0xFFFFFFFFFFFFFFFFu);
}

TEST(PresetJson, ALightsPresetWithoutLightsIsWrittenWithoutThemAndNotKept) {
    PresetLights empty;
    json object = json::object();
    empty.writeJson(object);
    // The member is left out altogether and not written as an empty array; the schema below
    // accordingly allows "lights" to be absent but not empty.
    EXPECT_FALSE(object.contains("lights"));
    PresetLights read;
    EXPECT_FALSE(read.readJson(object));
}

TEST(PresetJson, AbsentMembersReadAsTheReadDefaults) {
    PresetScene scene;
    // One member is present, and the rest fall back to the read defaults. For most scene numbers
    // that is 0, not the value a new record starts with.
    ASSERT_TRUE(scene.readJson(json{{"enabled", true}}));
    EXPECT_TRUE(scene.enabled);
    EXPECT_TRUE(scene.estimateAmbientLight);
    EXPECT_EQ(scene.ambientLightIntensity, 0.03f);
    EXPECT_EQ(scene.ambientBaseColor, float3(0, 0, 0));
    EXPECT_EQ(scene.eyeLightSpecularColor, float3(0, 0, 0));
    EXPECT_EQ(scene.giDiffuseStrength, 0.0f);
    EXPECT_EQ(scene.tonemapExposure, 0.0f);
    EXPECT_EQ(scene.lumaUpdateTime, 0.0f);

    PresetMaterial material;
    // An empty description is enough for the material to be kept. What counts is that the member
    // exists, not what it holds.
    ASSERT_TRUE(material.readJson(json{{"description", json::object()}}));
    EXPECT_FALSE(material.enabled) << "absent \"enabled\" reads as disabled, though a new record is enabled";
    EXPECT_EQ(material.description.specularColor, interop::float3(1, 1, 1));
    EXPECT_EQ(material.description.specularExponent, 1.0f);
    EXPECT_EQ(material.description.solidAlphaMultiplier, 1.0f);
    EXPECT_EQ(material.description.shadowAlphaMultiplier, 1.0f);
    // The colour mix defaults to zeros, unlike the specular colour and the alpha multipliers
    // above, which default to 1.
    EXPECT_EQ(material.description.diffuseColorMix, interop::float4(0, 0, 0, 0));
    EXPECT_EQ(material.lightScale, 1.0f);
    EXPECT_TRUE(material.interpolationEnabled);

    // Goes through the JSON library's conversion directly, because a PointLight is no preset and
    // has no readJson.
    const interop::PointLight light = json::object().get<interop::PointLight>();
    EXPECT_EQ(light.direction, interop::float3(0, -10, 0));
    EXPECT_EQ(light.attenuationRadius, 500.0f);
    EXPECT_EQ(light.pointRadius, 5.0f);
    EXPECT_EQ(light.spotFalloffCosine, 1.0f);
    EXPECT_EQ(light.diffuseColor, interop::float3(1, 1, 1));
    EXPECT_EQ(light.specularColor, interop::float3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(light.shadowOffset, 5.0f);
    EXPECT_EQ(light.attenuationExponent, 1.0f);
    EXPECT_EQ(light.groupBits, 1u);

    PresetDrawCall drawCall;
    ASSERT_TRUE(drawCall.readJson(json::object()));
    EXPECT_FALSE(drawCall.enabled);
    // With no mask in the file the attribute is 0, so no comparison is asked for and the preset
    // fits a key it has nothing in common with.
    EXPECT_TRUE(drawCall.matches(sampleDrawCall().key)) << "no mask matches every key";

    // A new record's values are not the read defaults.
    EXPECT_TRUE(PresetScene().enabled);
    // 1.5 in a new record against 0 when read from a file without the member. Changing one default
    // must not be taken to change the other.
    EXPECT_EQ(PresetScene().giDiffuseStrength, 1.5f);
    EXPECT_EQ(PresetMaterial().description.specularExponent, 0.0f);
}

TEST(PresetJson, AMaterialWithoutDescriptionIsNotKept) {
    json object = json::object();
    // Starts from a complete material and removes one member, so the refusal can have no other
    // cause.
    sampleMaterial().writeJson(object);
    object.erase("description");
    PresetMaterial material;
    EXPECT_FALSE(material.readJson(object));
}

TEST(PresetJson, OlderFormsAndArrayLengths) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<uint64_t> hashes;
        uint32_t combineL, combineH;
    };
    // All bits set is the value that the older "textureHashes" form leaves in each slot.
    const uint64_t none = 0xFFFFFFFFFFFFFFFF;
    // Short arrays are filled up with zeros and long ones cut at eight. "combine" packs both
    // halves, 8589934593 = 2 x 2^32 + 1, giving low 1 and high 2, and it wins over the separate
    // words 7 and 7. In the last row 4294967301 = 2^32 + 5 keeps its low 32 bits, 5.
    // "textureHashes" takes effect by being present, even as null.
    const Case cases[] = {
        {"three hashes", R"({"tmemHashes": [1, 2, 3]})", {1, 2, 3, 0, 0, 0, 0, 0}, 0, 0},
        {"ten hashes", R"({"tmemHashes": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]})", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
        {"textureHashes wins",
         R"({"textureHashes": null, "tmemHashes": [1]})",
         {none, none, none, none, none, none, none, none},
         0,
         0},
        {"combine", R"({"combine": 8589934593, "combineL": 7, "combineH": 7})", {0, 0, 0, 0, 0, 0, 0, 0}, 1, 2},
        {"low 32 bits kept", R"({"combineL": 4294967301})", {0, 0, 0, 0, 0, 0, 0, 0}, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DrawCallKey key = json::parse(c.text).get<DrawCallKey>();
        EXPECT_EQ(std::vector<uint64_t>(std::begin(key.tmemHashes), std::end(key.tmemHashes)), c.hashes);
        EXPECT_EQ(key.combineL, c.combineL);
        EXPECT_EQ(key.combineH, c.combineH);
    }

    // A key read with "textureHashes" never passes the texture comparison.
    PresetDrawCall legacyTextures;
    // Attribute 256 is textureBit. The listed hash 5 is not taken over, so a call with exactly
    // that hash still fails.
    legacyTextures.readJson(json::parse(R"({"key": {"textureHashes": [5]}, "mask": {"attribute": 256}})"));
    EXPECT_FALSE(legacyTextures.matches(keyWithHashes({5})));
    // With the texture bit gone nothing is compared, and the same preset matches.
    legacyTextures.mask.attribute = 0;
    EXPECT_TRUE(legacyTextures.matches(keyWithHashes({5})));

    // The "filter" form: modes compared on every bit, for the comparisons
    // its "enabledAttributes" names.
    PresetDrawCall filter;
    ASSERT_TRUE(filter.readJson(json::parse(
        R"({"filter": {"otherModeL": 16, "geometryMode": 4, "enabledAttributes": 512},
            "key": {"otherModeL": 99}, "mask": {"attribute": 0}})")));
    // The filter's 16 wins over the 99 in the "key" member beside it; likewise the attribute
    // becomes 512, which is otherModeBit, and not the 0 from "mask".
    EXPECT_EQ(filter.key.otherModeL, 16u);
    EXPECT_EQ(filter.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(filter.mask.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(filter.mask.attribute, 512u);
    DrawCallKey call;
    call.otherModeL = 16;
    call.geometryMode = 5; // geometry mode is not compared: its bit is not in enabledAttributes
    EXPECT_TRUE(filter.matches(call));
    // 17 differs from 16 in the lowest bit, which counts because the filter form sets the mode
    // masks to all ones.
    call.otherModeL = 17;
    EXPECT_FALSE(filter.matches(call));
}

TEST(PresetJson, MalformedMembersRaiseTheLibrarysError) {
    const char* texts[] = {
        R"({"enabled": "yes"})",
        R"({"key": 5})",
        R"({"key": {"tmemHashes": {"a": 1}}})",
        R"({"mask": {"attribute": "all"}})",
        R"({"materialPresetName": 3})",
        R"([1, 2])",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        PresetDrawCall preset;
        // readJson lets the JSON library's exception out. The library's load turns it into a
        // failed Status, as the LoadFailures cases show.
        EXPECT_THROW(preset.readJson(json::parse(text)), json::exception);
    }
    PresetScene scene;
    // A colour needs its three components: a short array is an error and is not filled up with
    // zeros the way the hashes are.
    EXPECT_THROW(scene.readJson(json::parse(R"({"ambientBaseColor": [1, 2]})")), json::exception);
    EXPECT_THROW(scene.readJson(json::parse(R"({"ambientBaseColor": 1})")), json::exception);
    PresetLights lights;
    // Stricter than for a material, which without its description is just not kept: here the whole
    // lights preset fails.
    EXPECT_THROW(lights.readJson(json::parse(R"({"lights": [{"name": "a", "enabled": true}]})")), json::exception)
        << "a light without \"description\"";
}

TEST(PresetJson, LightsWithAnEmptyNameAreSkippedAndALaterOneOfTheSameNameWins) {
    PresetLights lights;
    ASSERT_TRUE(lights.readJson(json::parse(R"({"lights": [
        {"name": "", "description": {}, "enabled": true},
        {"name": "a", "description": {"pointRadius": 1}, "enabled": true},
        {"name": "a", "description": {"pointRadius": 2}, "enabled": false}]})")));
    // The nameless light is dropped without an error, and the two called "a" share one map entry.
    ASSERT_EQ(lights.lights.size(), 1u);
    EXPECT_EQ(lights.lights.at("a").description.pointRadius, 2.0f);
    // The later entry replaces the earlier one whole, flag included; the two are not merged.
    EXPECT_FALSE(lights.lights.at("a").enabled);
}

// Every kind written by its library and checked by Debian's jsonschema.
TEST(PresetJson, WrittenFilesFollowTheirSchema) {
    testkit::TempDir dir("preset-schema");
    // One filled preset of each kind is enough, because the schema requires the complete set of
    // members.
    PresetDrawCallLibrary drawCalls;
    drawCalls.presets["a"] = sampleDrawCall();
    PresetLightsLibrary lights;
    lights.presets["l"].lights["sun"] = {sampleLight(0), true};
    PresetMaterialLibrary materials;
    materials.presets["m"] = sampleMaterial();
    PresetSceneLibrary scenes;
    scenes.presets["s"] = sampleScene();
    // Asserted, because the script below opens all four files and would otherwise fail with a less
    // direct message.
    ASSERT_TRUE(drawCalls.save(dir.path / "drawcalls.json"));
    ASSERT_TRUE(lights.save(dir.path / "lights.json"));
    ASSERT_TRUE(materials.save(dir.path / "materials.json"));
    ASSERT_TRUE(scenes.save(dir.path / "scenes.json"));

    // Forbidding additional properties while listing the required ones pins the member set from
    // both sides, so adding or renaming a written member means changing the schema too. The number
    // ranges are those of unsigned 32-bit and 64-bit words. Two absences are allowed or wanted:
    // "lights" is optional in a lights preset, and the material's reserved member is not listed,
    // so writing it would be an error.
    const std::string schema = R"JSON({
  "$defs": {
    "u32": {"type": "integer", "minimum": 0, "maximum": 4294967295},
    "u64": {"type": "integer", "minimum": 0, "maximum": 18446744073709551615},
    "vec3": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
    "vec4": {"type": "array", "items": {"type": "number"}, "minItems": 4, "maxItems": 4},
    "key": {"type": "object", "additionalProperties": false,
      "required": ["tmemHashes", "combineL", "combineH", "otherModeL", "otherModeH", "geometryMode"],
      "properties": {
        "tmemHashes": {"type": "array", "items": {"$ref": "#/$defs/u64"}, "minItems": 8, "maxItems": 8},
        "combineL": {"$ref": "#/$defs/u32"}, "combineH": {"$ref": "#/$defs/u32"},
        "otherModeL": {"$ref": "#/$defs/u32"}, "otherModeH": {"$ref": "#/$defs/u32"},
        "geometryMode": {"$ref": "#/$defs/u32"}}},
    "mask": {"type": "object", "additionalProperties": false,
      "required": ["otherModeL", "otherModeH", "geometryMode", "attribute"],
      "properties": {"otherModeL": {"$ref": "#/$defs/u32"}, "otherModeH": {"$ref": "#/$defs/u32"},
        "geometryMode": {"$ref": "#/$defs/u32"}, "attribute": {"$ref": "#/$defs/u64"}}},
    "light": {"type": "object", "additionalProperties": false,
      "required": ["position", "direction", "diffuseColor", "attenuationRadius", "pointRadius",
        "spotFalloffCosine", "spotMaxCosine", "specularColor", "shadowOffset", "attenuationExponent",
        "flickerIntensity", "groupBits"],
      "properties": {"position": {"$ref": "#/$defs/vec3"}, "direction": {"$ref": "#/$defs/vec3"},
        "diffuseColor": {"$ref": "#/$defs/vec3"}, "specularColor": {"$ref": "#/$defs/vec3"},
        "attenuationRadius": {"type": "number"}, "pointRadius": {"type": "number"},
        "spotFalloffCosine": {"type": "number"}, "spotMaxCosine": {"type": "number"},
        "shadowOffset": {"type": "number"}, "attenuationExponent": {"type": "number"},
        "flickerIntensity": {"type": "number"}, "groupBits": {"$ref": "#/$defs/u32"}}},
    "extra": {"type": "object", "additionalProperties": false,
      "required": ["rspLightDiffuseMix", "ignoreNormalFactor", "uvDetailScale", "reflectionFactor",
        "reflectionFresnelFactor", "roughnessFactor", "refractionFactor", "shadowCatcherFactor", "specularColor",
        "specularExponent", "solidAlphaMultiplier", "shadowAlphaMultiplier", "depthOrderBias", "depthDecalBias",
        "shadowRayBias", "selfLight", "lightGroupMaskBits", "diffuseColorMix", "enabledAttributes"],
      "properties": {"rspLightDiffuseMix": {"type": "number"}, "ignoreNormalFactor": {"type": "number"},
        "uvDetailScale": {"type": "number"}, "reflectionFactor": {"type": "number"},
        "reflectionFresnelFactor": {"type": "number"}, "roughnessFactor": {"type": "number"},
        "refractionFactor": {"type": "number"}, "shadowCatcherFactor": {"type": "number"},
        "specularColor": {"$ref": "#/$defs/vec3"}, "specularExponent": {"type": "number"},
        "solidAlphaMultiplier": {"type": "number"}, "shadowAlphaMultiplier": {"type": "number"},
        "depthOrderBias": {"type": "number"}, "depthDecalBias": {"type": "number"},
        "shadowRayBias": {"type": "number"}, "selfLight": {"$ref": "#/$defs/vec3"},
        "lightGroupMaskBits": {"$ref": "#/$defs/u32"}, "diffuseColorMix": {"$ref": "#/$defs/vec4"},
        "enabledAttributes": {"$ref": "#/$defs/u32"}}},
    "drawcall": {"type": "object", "additionalProperties": false,
      "required": ["name", "enabled", "key", "mask", "materialPresetName"],
      "properties": {"name": {"type": "string", "minLength": 1}, "enabled": {"type": "boolean"},
        "key": {"$ref": "#/$defs/key"}, "mask": {"$ref": "#/$defs/mask"},
        "materialPresetName": {"type": "string"}}},
    "lights": {"type": "object", "additionalProperties": false, "required": ["name", "enabled"],
      "properties": {"name": {"type": "string", "minLength": 1}, "enabled": {"type": "boolean"},
        "lights": {"type": "array", "minItems": 1, "items": {"type": "object", "additionalProperties": false,
          "required": ["name", "description", "enabled"],
          "properties": {"name": {"type": "string", "minLength": 1}, "description": {"$ref": "#/$defs/light"},
            "enabled": {"type": "boolean"}}}}}},
    "material": {"type": "object", "additionalProperties": false,
      "required": ["name", "enabled", "description", "lightPresetName", "lightPrimColorTint",
        "lightPrimAlphaAttenuation", "lightEnvColorTint", "lightEnvAlphaAttenuation", "lightScale",
        "interpolationEnabled"],
      "properties": {"name": {"type": "string", "minLength": 1}, "enabled": {"type": "boolean"},
        "description": {"$ref": "#/$defs/extra"}, "lightPresetName": {"type": "string"},
        "lightPrimColorTint": {"type": "number"}, "lightPrimAlphaAttenuation": {"type": "number"},
        "lightEnvColorTint": {"type": "number"}, "lightEnvAlphaAttenuation": {"type": "number"},
        "lightScale": {"type": "number"}, "interpolationEnabled": {"type": "boolean"}}},
    "scene": {"type": "object", "additionalProperties": false,
      "required": ["name", "enabled", "estimateAmbientLight", "ambientLightIntensity", "ambientBaseColor",
        "ambientNoGIColor", "eyeLightDiffuseColor", "eyeLightSpecularColor", "giDiffuseStrength",
        "giBackgroundStrength", "tonemapExposure", "tonemapWhite", "tonemapBlack", "minLuminance",
        "luminanceRange", "lumaUpdateTime"],
      "properties": {"name": {"type": "string", "minLength": 1}, "enabled": {"type": "boolean"},
        "estimateAmbientLight": {"type": "boolean"}, "ambientLightIntensity": {"type": "number"},
        "ambientBaseColor": {"$ref": "#/$defs/vec3"}, "ambientNoGIColor": {"$ref": "#/$defs/vec3"},
        "eyeLightDiffuseColor": {"$ref": "#/$defs/vec3"}, "eyeLightSpecularColor": {"$ref": "#/$defs/vec3"},
        "giDiffuseStrength": {"type": "number"}, "giBackgroundStrength": {"type": "number"},
        "tonemapExposure": {"type": "number"}, "tonemapWhite": {"type": "number"},
        "tonemapBlack": {"type": "number"}, "minLuminance": {"type": "number"},
        "luminanceRange": {"type": "number"}, "lumaUpdateTime": {"type": "number"}}}
  }
})JSON";
    writeFile(dir.path / "schema.json", schema);
    // Joins the shared definitions with a small top level for each kind: an object holding nothing
    // but a non-empty "presets" array. The schema itself is checked first, so a malformed schema
    // fails loudly. A failed check ends the script with an exception, before "valid" is printed.
    writeFile(dir.path / "check.py", R"PY(import json, sys, jsonschema
defs = json.load(open(sys.argv[1]))
for name, kind in (("drawcalls", "drawcall"), ("lights", "lights"), ("materials", "material"), ("scenes", "scene")):
    schema = dict(defs, type="object", required=["presets"], additionalProperties=False,
                  properties={"presets": {"type": "array", "minItems": 1, "items": {"$ref": "#/$defs/" + kind}}})
    jsonschema.Draft202012Validator.check_schema(schema)
    jsonschema.validate(json.load(open(sys.argv[2] + "/" + name + ".json")), schema,
                        cls=jsonschema.Draft202012Validator)
print("valid")
)PY");
    // The paths are quoted for the shell, and standard error is joined to the output so that a
    // Python traceback ends up in the test's failure message.
    const std::string command = "/usr/bin/python3 '" + (dir.path / "check.py").string() + "' '" +
                                (dir.path / "schema.json").string() + "' '" + dir.path.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[512];
    // fgets returns at most 511 characters at a time, so long lines arrive in pieces and are
    // joined again here.
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    // pclose waits for the script and returns its exit status. It has to come after the reading
    // loop, or the output would be cut off.
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "valid\n");

    // Indented by four, members sorted, one newline at the end.
    const std::string text = readFile(dir.path / "scenes.json");
    // 31 characters reach two spaces into the indentation of the first member, enough to show
    // nesting by four.
    EXPECT_EQ(text.substr(0, 31), "{\n    \"presets\": [\n        {\n  ");
    EXPECT_EQ(text.back(), '\n');
    // One pair stands for the sorting: the names agree up to "ambient", and B sorts before L.
    EXPECT_LT(text.find("\"ambientBaseColor\""), text.find("\"ambientLightIntensity\""));
}

// ---------------------------------------------------------------------------
// Libraries: files
// ---------------------------------------------------------------------------

TEST(PresetLibrary, LoadAddsToWhatIsThereAndTheLaterOfTwoNamesWins) {
    testkit::TempDir dir("preset-load");
    // Besides the repeated "a", the file has an empty name, an absent name and an absent
    // description. Those three presets are skipped without failing the load.
    writeFile(dir.path / "m.json", R"({"presets": [
        {"name": "a", "description": {"uvDetailScale": 1}},
        {"name": "b", "description": {}},
        {"name": "a", "description": {"uvDetailScale": 2}},
        {"name": "", "description": {}},
        {"description": {}},
        {"name": "no description"}]})");
    PresetMaterialLibrary library;
    library.presets["kept"] = PresetMaterial();
    // A value the file does not mention for "b". It must fall back to the read default of 1 and
    // not survive from the old record.
    library.presets["b"].lightScale = 9;
    ASSERT_TRUE(library.load(dir.path / "m.json"));
    // "kept" from before, and "a" and "b" from the file.
    ASSERT_EQ(library.presets.size(), 3u);
    EXPECT_EQ(library.presets.at("a").description.uvDetailScale, 2.0f);
    EXPECT_EQ(library.presets.at("b").lightScale, 1.0f) << "a preset of the file replaces the old one whole";
    EXPECT_TRUE(library.presets.count("kept"));

    // A document without "presets" adds nothing.
    writeFile(dir.path / "empty.json", "{}");
    // An object without the member counts as a valid, empty document, and what was loaded before
    // stays.
    EXPECT_TRUE(library.load(dir.path / "empty.json"));
    EXPECT_EQ(library.presets.size(), 3u);
}

TEST(PresetLibrary, LoadFailures) {
    testkit::TempDir dir("preset-fail");
    struct Case {
        const char* name;
        const char* text; // null: no file
        // How many presets the library holds after the failure. Presets are stored as they are
        // read, so those before the bad one stay.
        size_t kept;
        const char* message;
    };
    // In the row with the wrong type, "a" and "b" are stored, "c" raises the error and "d" is not
    // reached, so two are kept. A file that cannot be opened and one that cannot be read have
    // different messages.
    const Case cases[] = {
        {"missing file", nullptr, 0, "Unable to open file at "},
        {"not JSON", "{\"presets\": [", 0, "Unable to read presets from "},
        {"the null an empty library saves", "null\n", 0, "Unable to read presets from "},
        {"a wrong type in the third preset",
         R"({"presets": [{"name": "a"}, {"name": "b"}, {"name": "c", "mask": {"attribute": "x"}}, {"name": "d"}]})", 2,
         "Unable to read presets from "},
        {"presets not an array", R"({"presets": {"name": "a"}})", 0, "Unable to read presets from "},
        {"a name that is not a string", R"({"presets": [{"name": 1}]})", 0, "Unable to read presets from "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a file of its own, named after it, so the case without text really finds
        // no file left by another one.
        const std::filesystem::path path = dir.path / (std::string(c.name) + ".json");
        if (c.text != nullptr) {
            writeFile(path, c.text);
        }
        PresetDrawCallLibrary library;
        const drimzel::Status status = library.load(path);
        ASSERT_FALSE(status);
        // Checks how the message starts, path included. What follows is the JSON library's own
        // wording and is not pinned down.
        EXPECT_EQ(status.error().message.rfind(c.message + path.string(), 0), 0u) << status.error().message;
        EXPECT_EQ(library.presets.size(), c.kept);
    }
}

TEST(PresetLibrary, SaveWritesNullForNoPresetsAndReadsBackTheRest) {
    testkit::TempDir dir("preset-save");
    PresetLightsLibrary empty;
    ASSERT_TRUE(empty.save(dir.path / "empty.json"));
    // An empty library is written as a bare null, not as an object with an empty array.
    EXPECT_EQ(readFile(dir.path / "empty.json"), "null\n");

    PresetDrawCallLibrary library;
    library.presets["b"] = sampleDrawCall();
    // Default values apart from the material name, to show that an untouched record is written and
    // read as well.
    library.presets["a"].materialPresetName = "Snow";
    ASSERT_TRUE(library.save(dir.path / "d.json"));
    PresetDrawCallLibrary loaded;
    ASSERT_TRUE(loaded.load(dir.path / "d.json"));
    ASSERT_EQ(loaded.presets.size(), 2u);
    // Added as "b" then "a"; the map keeps its presets sorted by name.
    EXPECT_EQ(loaded.presets.begin()->first, "a");
    EXPECT_EQ(loaded.presets.at("a").materialPresetName, "Snow");
    EXPECT_EQ(loaded.presets.at("b").key.combineL, 0xFC121824u);
    // The temporary file beside the target must be gone once a save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "d.json.tmp"));

    const std::filesystem::path nowhere = dir.path / "missing" / "d.json";
    const drimzel::Status status = library.save(nowhere);
    ASSERT_FALSE(status);
    // The message for a file that cannot be created. A write that breaks off later gives a
    // different one, checked in the next test.
    EXPECT_EQ(status.error().message, "Unable to save file to " + nowhere.string() + ".");
}

// A write that fails halfway (the file-size limit of a child process) leaves
// the old file whole and no temporary file behind.
TEST(PresetLibrary, AFailedSaveLeavesTheOldFile) {
    testkit::TempDir dir("preset-limit");
    const std::filesystem::path path = dir.path / "materials.json";
    PresetMaterialLibrary small;
    small.presets["old"] = PresetMaterial();
    ASSERT_TRUE(small.save(path));
    const std::string old = readFile(path);
    // The old file has to fit under the limit used below, so that the large save alone can run
    // into it.
    ASSERT_LT(old.size(), 2048u);

    PresetMaterialLibrary large;
    // Twenty full materials come to far more than 2048 bytes, so the write must break off partway.
    for (int i = 0; i < 20; i++) {
        large.presets["material " + std::to_string(i)] = sampleMaterial();
    }
    // The limit applies to a child process and so does not hinder the rest of the tests. The
    // outcome comes back as a string, with "saved" standing for a success that should not happen.
    const std::string message = testkit::run_with_file_size_limit(2048, [&] {
        const drimzel::Status status = large.save(path);
        return status ? std::string("saved") : status.error().message;
    });
    EXPECT_EQ(message, "Error when saving file to " + path.string() + ".");
    // Compared byte for byte with the copy taken before. This holds if the target is not touched
    // until the new contents are complete.
    EXPECT_EQ(readFile(path), old);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "materials.json.tmp"));
}

// ---------------------------------------------------------------------------
// The material cache
// ---------------------------------------------------------------------------

class MaterialCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        key.combineL = 0x10;
        for (const char* name : {"M1", "M2", "M3"}) {
            // Each material carries its own name in a field that is copied into the cache, so a
            // cached copy can be told from the others.
            materials.presets[name].lightPresetName = name;
        }
    }
    // A preset matching the key on its combiner (or not).
    void addPreset(const std::string& name, const std::string& material, bool enabled = true, bool matching = true) {
        PresetDrawCall& preset = drawCalls.presets[name];
        preset.enabled = enabled;
        // Both halves are set because one equal half is enough for a match. The key's high half is
        // 0, so a preset with 0x99 in the low half alone would still match on the high one.
        preset.key.combineL = preset.key.combineH = matching ? 0x10 : 0x99;
        preset.mask.attribute = combineBit;
        preset.materialPresetName = material;
    }
    std::vector<std::string> names() {
        std::vector<std::string> found;
        // The range holds indices into materialCache, not materials, which is why each entry is
        // looked up below.
        const auto [begin, end] = drawCalls.findMaterialsInCache(key, materials);
        for (auto it = begin; it != end; ++it) {
            // at() throws on an index outside the cache, so a bad index fails the test instead of
            // reading stray memory.
            found.push_back(drawCalls.materialCache.at(*it).lightPresetName);
        }
        return found;
    }

    DrawCallKey key;
    PresetDrawCallLibrary drawCalls;
    PresetMaterialLibrary materials;
};

TEST_F(MaterialCacheTest, TheLastMatchingPresetByNameComesFirst) {
    addPreset("a", "M1");
    addPreset("b", "M2");
    addPreset("c", "M3", true, false);
    addPreset("d", "missing");
    addPreset("e", "M3", false);
    // "c" does not match, "d" names no known material and "e" is disabled. That leaves "a" and
    // "b", listed in reverse name order.
    EXPECT_EQ(names(), (std::vector<std::string>{"M2", "M1"}));
    // Copies are made just for the materials that were listed, so "M3" is not among them.
    EXPECT_EQ(drawCalls.materialCache.size(), 2u);
}

TEST_F(MaterialCacheTest, TwoPresetsNamingOneMaterialShareItsCopy) {
    addPreset("a", "M1");
    addPreset("b", "M1");
    const auto [begin, end] = drawCalls.findMaterialsInCache(key, materials);
    // Two presets give two entries, both pointing at the single copy at index 0. The list itself
    // is not freed of duplicates.
    EXPECT_EQ(std::vector<uint32_t>(begin, end), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(drawCalls.materialCache.size(), 1u);
}

TEST_F(MaterialCacheTest, ADisabledMaterialIsListed) {
    // Unlike a disabled draw call preset, a disabled material is not skipped by the walk; its flag
    // travels with the copy.
    materials.presets["M1"].enabled = false;
    addPreset("a", "M1");
    EXPECT_EQ(names(), (std::vector<std::string>{"M1"}));
}

TEST_F(MaterialCacheTest, AnswersStayAsTheyWereUntilClearCache) {
    EXPECT_TRUE(names().empty());
    // An empty answer is recorded as well, so a key that matched nothing is not walked again.
    EXPECT_TRUE(drawCalls.keyProcessedMap.at(key.hash()));
    addPreset("a", "M1");
    EXPECT_TRUE(names().empty()) << "the hash was processed with no presets";
    // Needed after a change to the presets: the cache does not notice additions by itself.
    drawCalls.clearCache();
    EXPECT_EQ(names(), (std::vector<std::string>{"M1"}));

    materials.presets["M1"].lightScale = 7;
    EXPECT_EQ(drawCalls.materialCache[0].lightScale, 1.0f) << "the copy is not the library's record";
    // Overwrites the cached copy in place, so its index and the lists that hold it stay valid
    // without clearing the cache.
    drawCalls.updateMaterialInCache("M1", materials.presets["M1"]);
    EXPECT_EQ(drawCalls.materialCache[0].lightScale, 7.0f);
    // "M2" has no copy in the cache, and updating it must not create one.
    drawCalls.updateMaterialInCache("M2", materials.presets["M2"]);
    EXPECT_EQ(drawCalls.materialCache.size(), 1u);

    // Another key gets its own walk; its material copy is made once.
    DrawCallKey other = key;
    // Gives the key another hash, while the preset compares the combiner alone and so still
    // matches. The walk finds M1 and reuses the copy at index 0.
    other.geometryMode = 1;
    const auto [begin, end] = drawCalls.findMaterialsInCache(other, materials);
    EXPECT_EQ(std::vector<uint32_t>(begin, end), (std::vector<uint32_t>{0}));
    EXPECT_EQ(drawCalls.keyProcessedMap.size(), 2u);
}

TEST_F(MaterialCacheTest, KeysOfOneHashShareTheirEntry) {
    addPreset("a", "M1");
    EXPECT_EQ(names(), (std::vector<std::string>{"M1"}));
    // A key of the same hash that would match nothing on its own, planted
    // through the cache's own maps: the answer is the processed key's.
    DrawCallKey collision;
    // Both halves differ from the preset's 0x10, so a walk of its own would return an empty list.
    collision.combineL = collision.combineH = 0x77;
    // The flag makes the lookup skip the walk and the list below supplies the answer; with the
    // list alone, the key would still count as new.
    drawCalls.keyProcessedMap[collision.hash()] = true;
    drawCalls.keyMaterialMap[collision.hash()] = drawCalls.keyMaterialMap.at(key.hash());
    const auto [begin, end] = drawCalls.findMaterialsInCache(collision, materials);
    // The answer is found by hash alone, and the full key is not compared again. Keys with equal
    // hashes therefore share whatever was stored first.
    EXPECT_EQ(std::vector<uint32_t>(begin, end), (std::vector<uint32_t>{0}));
}

} // namespace
