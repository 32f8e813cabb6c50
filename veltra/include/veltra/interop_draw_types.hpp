// Records of the draw data that the display-list emulation fills and the
// raster and RSP shaders read: the RDP tile descriptor as a GPU record, the
// look-at vectors, a material's extra parameters, and the RDP's combiner and
// other-mode words. GPU layouts; every size and offset is checked below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// second word. Cycle 0 and cycle 1 each have colour inputs A, B, C, D and
// alpha inputs A, B, C, D:
//   L: colour A 20-23 and 5-8, colour C 15-19 and 0-4, alpha A 12-14 (cycle 0),
//      alpha C 9-11 (cycle 0);
//   H: colour B 28-31 and 24-27, alpha A 21-23 (cycle 1), alpha C 18-20
//      (cycle 1), colour D 15-17 and 6-8, alpha B 12-14 and 3-5, alpha D 9-11
//      and 0-2.
struct ColorCombiner {
    // The inputs of every colour field in one numbering (the debugger's).
    enum ColorInput : uint32_t {
        C_COMBINED = 0,
        C_TEXEL0 = 1,
        C_TEXEL1 = 2,
        C_PRIMITIVE = 3,
        C_SHADE = 4,
        C_ENVIRONMENT = 5,
        C_KEY_CENTER = 6,
        C_KEY_SCALE = 7,
        C_COMBINED_ALPHA = 8,
        C_TEXEL0_ALPHA = 9,
        C_TEXEL1_ALPHA = 10,
        C_PRIMITIVE_ALPHA = 11,
        C_SHADE_ALPHA = 12,
        C_ENV_ALPHA = 13,
        C_LOD_FRACTION = 14,
        C_PRIM_LOD_FRAC = 15,
        C_NOISE = 16,
        C_K4 = 17,
        C_K5 = 18,
        C_ONE = 19,
        C_ZERO = 20,
        C_UNKNOWN = 21,
    };

    enum AlphaInput : uint32_t {
        A_COMBINED = 0,
        A_TEXEL0 = 1,
        A_TEXEL1 = 2,
        A_PRIMITIVE = 3,
        A_SHADE = 4,
        A_ENVIRONMENT = 5,
        A_LOD_FRACTION = 6,
        A_PRIM_LOD_FRAC = 7,
        A_ONE = 8,
        A_ZERO = 9,
    };

    uint32_t L = 0;
    uint32_t H = 0;

    // The raw field of input A (0), B (1), C (2) or D (3) of cycle 0 or 1;
    // 0 for any other input number.
    uint32_t colorField(uint32_t input, bool secondCycle) const;
    uint32_t alphaField(uint32_t input, bool secondCycle) const;
    // What those fields select through the RDP's multiplexers; C_ZERO or
    // A_ZERO for any other input number.
    ColorInput decodeColorInput(uint32_t input, bool secondCycle) const;
    AlphaInput decodeAlphaInput(uint32_t input, bool secondCycle) const;

    // The debugger's text of an input ("C_TEXEL0"; "C_UNKNOWN" past C_ZERO).
    static std::string colorInputText(ColorInput input);
    static std::string alphaInputText(AlphaInput input);
    // The equation of cycle 0, or of cycle 1 for any other value, with every
    // input followed by its raw field:
    // "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)".
    std::string cycleColorText(uint8_t cycle) const;
    std::string cycleAlphaText(uint8_t cycle) const;
    // Whether texture 0 or 1 is sampled in the other mode's cycle type. In
    // one-cycle mode the RDP runs the second cycle's fields; without
    // oneCycleExact any texel there counts as texture 0.
    bool usesTexture(const OtherMode& otherMode, uint32_t texture, bool oneCycleExact) const;
};

static_assert(sizeof(ColorCombiner) == 8);

// The blender fields of the other mode's low word, as the raster shaders
// can emulate them.
struct Blender {
    struct CycleRequirements {
        bool passthrough = false;          // the cycle passes its input colour through
        bool numeratorCanOverflow = false; // its weights need not sum to one
        bool usesFramebufferColor = false; // it reads the framebuffer's colour
    };

    struct EmulationRequirements {
        CycleRequirements cycles[2];
        bool simpleEmulation = false; // the shaders' blending is exact
        int32_t approximation = 0;    // 0 none; 1 or 2, the approximations of two-cycle blends
    };

    static EmulationRequirements checkEmulationRequirements(const OtherMode& otherMode);
};

} // namespace interop
