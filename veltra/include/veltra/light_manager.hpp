// Gathers the N64 lights of the draw calls of one projection and estimates
// the dominant directional light (the sun) from them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "veltra/interop_types.hpp"
#include "veltra/math_types.hpp"

namespace Veltra {

// The emulated RSP's light records as it keeps them: 16 bytes each, every
// 32-bit word in host order (N64 byte k of a record at host byte k ^ 3).
// Light i starts at byte 16 i; an index without a whole record is ignored.
using LightRecords = std::span<const uint8_t>;

struct LightManager {
    struct Directional {
        float4 direction; // x, y, z from the signed direction bytes / 127, w 0
        float4 color;     // colours weighted by their own squared magnitude
        float weight = 0.0f;
    };

    std::vector<Directional> directionals;
    std::vector<interop::PointLight> pointLights; // emptied by reset, not otherwise used yet
    float4 ambientSum;
    uint32_t ambientCount = 0;

    void reset();
    void processLight(LightRecords lights, uint32_t index, bool skipPointLights);
    void processDirLight(LightRecords lights, uint32_t index);
    void processPointLight(LightRecords lights, uint32_t index);
    void processAmbientLight(LightRecords lights, uint32_t index);
    interop::PointLight estimatedSunLight(float intensity, float distance) const;
    // Only meaningful when ambientCount > 0.
    float4 estimatedAmbientLight(float intensity) const;
};

} // namespace Veltra
