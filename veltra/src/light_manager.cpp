/*
 * Condenses the N64 lights of a scene into one estimated sun and one ambient colour. The process
 * methods read records out of raw light memory and add them to running sums, directional lights
 * being grouped by direction; the estimate methods turn the sums into results without changing
 * them. Call reset before gathering a new set, or the old lights keep contributing.
 */
#include "veltra/light_manager.hpp"

namespace Veltra {

namespace {

constexpr uint32_t LightRecordSize = 16;

// Byte offsets in the N64 light record.
namespace light_record {
constexpr uint32_t color = 0;     // r, g, b
constexpr uint32_t pointFlag = 3; // non-zero: a point light (its constant attenuation)
constexpr uint32_t direction = 8; // signed x, y, z
} // namespace light_record

// The division counts whole records: 40 bytes hold two, and the 8 bytes left over are not treated
// as a third.
bool hasRecord(LightRecords lights, uint32_t index) { return index < lights.size() / LightRecordSize; }

uint8_t recordByte(LightRecords lights, uint32_t index, uint32_t offset) {
    // The bytes of each 32-bit word are stored in reverse, so offset 0 is read from byte 3 and
    // offset 8 from byte 11. The caller must have checked the index with hasRecord.
    return lights[index * LightRecordSize + (offset ^ 3)];
}

float3 recordColor(LightRecords lights, uint32_t index) {
    return float3(recordByte(lights, index, light_record::color + 0),
                  recordByte(lights, index, light_record::color + 1),
                  recordByte(lights, index, light_record::color + 2)) /
           255.0f;
}

float3 recordDirection(LightRecords lights, uint32_t index) {
    auto component = [&](uint32_t k) { return float(int8_t(recordByte(lights, index, light_record::direction + k))); };
    return float3(component(0), component(1), component(2)) / 127.0f;
}

} // namespace

void LightManager::reset() {
    directionals.clear();
    pointLights.clear();
    ambientSum = float4();
    ambientCount = 0;
}

void LightManager::processLight(LightRecords lights, uint32_t index, bool skipPointLights) {
    if (!hasRecord(lights, index)) return;
    if (skipPointLights && recordByte(lights, index, light_record::pointFlag) != 0) return;
    const float3 c = recordColor(lights, index);
    // The squared length of the colour serves as its weight, so bright lights dominate a group.
    // Merging reds of 1.0 and 0.5 sums to 1.125 with a weight of 1.25, which estimatedSunLight
    // divides back to 0.9.
    const float e = dot(c, c);
    const float4 d(recordDirection(lights, index), 0.0f);
    for (Directional& existing : directionals) {
        // Exact comparison is enough, because equal record bytes always produce equal floats.
        if (existing.direction.x == d.x && existing.direction.y == d.y && existing.direction.z == d.z) {
            existing.color += float4(c * e, 0.0f);
            existing.weight += e;
            return;
        }
    }
    directionals.push_back({d, float4(c * e, 0.0f), e});
}

void LightManager::processDirLight(LightRecords lights, uint32_t index) { processLight(lights, index, false); }

void LightManager::processPointLight(LightRecords, uint32_t) {}

void LightManager::processAmbientLight(LightRecords lights, uint32_t index) {
    if (!hasRecord(lights, index)) return;
    ambientSum += float4(recordColor(lights, index), 0.0f);
    ambientCount += 1;
}

interop::PointLight LightManager::estimatedSunLight(float intensity, float distance) const {
    float3 color(0.8f, 0.7f, 0.6f);
    float3 direction(0.5f, 1.0f, 0.0f);
    const Directional* sun = nullptr;
    for (const Directional& light : directionals) {
        // Black lights have zero weight and are passed over, which keeps the division by the
        // weight below defined. On a tie the earlier light wins. If none qualifies, the default
        // colour and direction above stand.
        if (light.weight > 0.0f && (sun == nullptr || light.weight > sun->weight)) sun = &light;
    }
    if (sun != nullptr) {
        color = sun->color.xyz() / sun->weight;
        direction = sun->direction.xyz();
    }

    interop::PointLight result;
    // A light without a direction has no place on the sky: keep it at the
    // origin rather than producing NaN.
    const float directionLength = length(direction);
    result.position = directionLength > 0.0f ? direction * (distance / directionLength) : float3();
    // Left at the length it had in the record; the division by directionLength applies to the
    // position alone.
    result.direction = direction;
    result.diffuseColor = color * intensity;
    result.attenuationRadius = 1e11f;
    result.pointRadius = distance * 0.01f;
    result.spotFalloffCosine = 1.0f;
    result.spotMaxCosine = 1.0f;
    result.specularColor = color * intensity * 0.5f;
    result.shadowOffset = 0.0f;
    result.attenuationExponent = 1.0f;
    result.flickerIntensity = 0.0f;
    result.groupBits = 1;
    return result;
}

float4 LightManager::estimatedAmbientLight(float intensity) const {
    return float4(ambientSum.xyz() / float(ambientCount) * intensity, 0.0f);
}

} // namespace Veltra
