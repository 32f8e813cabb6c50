// Records of the draw data that the display-list emulation fills and the
// raster and RSP shaders read: the RDP tile descriptor as a GPU record, the
// look-at vectors, a material's extra parameters, and the RDP's combiner and
// other-mode words. GPU layouts; every size and offset is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veltra/interop_types.hpp"

namespace interop {

// One tile of a draw call as the shaders read it: sixteen 32-bit fields.
struct RDPTile {
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t stride = 0;  // line * 8
    uint32_t address = 0; // tmem * 8
    uint32_t palette = 0;
    uint32_t masks = 0; // mask width: 1 << masks, 0 when masks is 0
    uint32_t maskt = 0;
    float shifts = 0.0f; // shift scales
    float shiftt = 0.0f;
    float uls = 0.0f; // 10.2 units
    float ult = 0.0f;
    float lrs = 0.0f;
    float lrt = 0.0f;
    uint32_t cms = 0;
    uint32_t cmt = 0;
    uint32_t nativeSampler = 0; // wrap-mode index, 0 = none
};

static_assert(sizeof(RDPTile) == 64);
static_assert(offsetof(RDPTile, fmt) == 0);
static_assert(offsetof(RDPTile, siz) == 4);
static_assert(offsetof(RDPTile, stride) == 8);
static_assert(offsetof(RDPTile, address) == 12);
static_assert(offsetof(RDPTile, palette) == 16);
static_assert(offsetof(RDPTile, masks) == 20);
static_assert(offsetof(RDPTile, maskt) == 24);
static_assert(offsetof(RDPTile, shifts) == 28);
static_assert(offsetof(RDPTile, shiftt) == 32);
static_assert(offsetof(RDPTile, uls) == 36);
static_assert(offsetof(RDPTile, ult) == 40);
static_assert(offsetof(RDPTile, lrs) == 44);
static_assert(offsetof(RDPTile, lrt) == 48);
static_assert(offsetof(RDPTile, cms) == 52);
static_assert(offsetof(RDPTile, cmt) == 56);
static_assert(offsetof(RDPTile, nativeSampler) == 60);

struct RSPLookAt {
    float3 x;
    float3 y;
};

static_assert(sizeof(RSPLookAt) == 24);
static_assert(offsetof(RSPLookAt, y) == 12);

// A material's shading parameters: twenty-seven 32-bit slots. A field takes
// effect on a draw call only when its bit of enabledAttributes is set.
struct ExtraParams {
    float rspLightDiffuseMix = 0.0f;      // 0x20000
    uint32_t reserved = 0;                // slot 1: written by no preset file
    float ignoreNormalFactor = 0.0f;      // 0x1
    float uvDetailScale = 0.0f;           // 0x2
    float reflectionFactor = 0.0f;        // 0x4
    float reflectionFresnelFactor = 0.0f; // 0x8
    float roughnessFactor = 0.0f;         // 0x10
    float refractionFactor = 0.0f;        // 0x20
    float shadowCatcherFactor = 0.0f;     // 0x40
    float3 specularColor;                 // 0x80
    float specularExponent = 0.0f;        // 0x100
    float solidAlphaMultiplier = 0.0f;    // 0x200
    float shadowAlphaMultiplier = 0.0f;   // 0x400
    float depthOrderBias = 0.0f;          // 0x800
    float depthDecalBias = 0.0f;          // 0x40000
    float shadowRayBias = 0.0f;           // 0x2000
    float3 selfLight;                     // 0x4000
    uint32_t lightGroupMaskBits = 0;      // 0x8000
    float4 diffuseColorMix;               // 0x10000
    uint32_t enabledAttributes = 0;
};

static_assert(sizeof(ExtraParams) == 108);
static_assert(offsetof(ExtraParams, rspLightDiffuseMix) == 0);
static_assert(offsetof(ExtraParams, reserved) == 4);
static_assert(offsetof(ExtraParams, ignoreNormalFactor) == 8);
static_assert(offsetof(ExtraParams, uvDetailScale) == 12);
static_assert(offsetof(ExtraParams, reflectionFactor) == 16);
static_assert(offsetof(ExtraParams, reflectionFresnelFactor) == 20);
static_assert(offsetof(ExtraParams, roughnessFactor) == 24);
static_assert(offsetof(ExtraParams, refractionFactor) == 28);
static_assert(offsetof(ExtraParams, shadowCatcherFactor) == 32);
static_assert(offsetof(ExtraParams, specularColor) == 36);
static_assert(offsetof(ExtraParams, specularExponent) == 48);
static_assert(offsetof(ExtraParams, solidAlphaMultiplier) == 52);
static_assert(offsetof(ExtraParams, shadowAlphaMultiplier) == 56);
static_assert(offsetof(ExtraParams, depthOrderBias) == 60);
static_assert(offsetof(ExtraParams, depthDecalBias) == 64);
static_assert(offsetof(ExtraParams, shadowRayBias) == 68);
static_assert(offsetof(ExtraParams, selfLight) == 72);
static_assert(offsetof(ExtraParams, lightGroupMaskBits) == 84);
static_assert(offsetof(ExtraParams, diffuseColorMix) == 88);
static_assert(offsetof(ExtraParams, enabledAttributes) == 104);

// The RDP other mode: low word, then high word.
struct OtherMode {
    uint32_t L = 0;
    uint32_t H = 0;
};

static_assert(sizeof(OtherMode) == 8);

// The set-combine command's two words: the first word's low 24 bits (the
// command byte may stand above them as the display list gave it), then the
// second word.
struct ColorCombiner {
    uint32_t L = 0;
    uint32_t H = 0;
};

static_assert(sizeof(ColorCombiner) == 8);

} // namespace interop
