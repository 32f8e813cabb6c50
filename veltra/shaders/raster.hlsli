// The raster programs: one vertex and one pixel program per draw call that
// emulate the RDP from the draw call's five description words (texture
// sampling, colour combiner, alpha compare, coverage and blender), and the
// post-blend dither-noise programs. Every raster module is built from this
// source; its wrapper chooses the form:
//
//   RASTER_VERTEX / RASTER_PIXEL / POST_BLEND_ADD, _SUB, _SUB_NEGATIVE
//   RASTER_SPEC_CONSTANT  words from specialisation constants (else from
//                         DynamicRenderParams[instanceIndex], the generic form)
//   RASTER_FLAT           the flat COLOR1 of the specialised flat variants
//                         (the generic form always carries it)
//   RASTER_MULTISAMPLED   the background depth is multisampled
//
// The constants are copied into a RenderParams record and tested from
// there (drimzel_add_specialised_shader rewrites the copies away, so the
// tests read the constants directly, as tivra needs). Every branch on the
// words is a test of a shifted and masked word against a literal, so a
// specialised module keeps only its description's own path; loops have a
// constant trip count and are unrolled.
//
// Only the generic pixel program culls (the specialised pipelines cull in
// fixed function) and tints for "Ubershaders Visible".
//
// A texel fetched from a decoded texture at a position outside it (an axis
// without clamp and mask can give one) reads nothing and is transparent
// black (0, 0, 0, 0). TMEM byte addresses stay within its 4096 bytes.
#include "../include/veltra/shader_interop.hpp"
#include "n64_pixels.hlsli"

#if defined(RASTER_FLAT) || !defined(RASTER_SPEC_CONSTANT)
#define RASTER_FLAT_COLOR
#endif

// The description words of a draw call: omL, omH, ccL, ccH, flags.
struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

// The RDP's tile as the display-list emulation left it (64 bytes).
struct RDPTile {
    uint fmt;
    uint siz;
    uint stride;  // bytes per TMEM row
    uint address; // TMEM byte address
    uint palette;
    int masks; // mask widths in texels, 0 for none
    int maskt;
    float shifts; // texture-coordinate multipliers
    float shiftt;
    float uls; // tile bounds in quarter texels
    float ult;
    float lrs;
    float lrt;
    int cms; // bit 0 mirror, bit 1 clamp
    int cmt;
    uint nativeSampler; // 0 none, else the sampler code
};

[[vk::push_constant]] ConstantBuffer<RasterParams> gRasterParams;

// Set 0: the framebuffer renderer's common set. RDPParams (128 bytes, float3
// keyScale at 92) and GPUTile (52 bytes, float3 textureDimensions at 36) are
// packed to 4 bytes, which glslc's HLSL front end cannot lay out: they are
// read as 32-bit words.
ConstantBuffer<FrameParams> FrParams : register(b1, space0);
StructuredBuffer<uint> instanceRDPParams : register(t2, space0);
StructuredBuffer<RDPTile> RDPTiles : register(t3, space0);
StructuredBuffer<uint> GPUTiles : register(t4, space0);
StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5, space0);
StructuredBuffer<RenderParams> DynamicRenderParams : register(t6, space0);
SamplerState gLinearWrapWrapSampler : register(s7, space0);
SamplerState gLinearWrapMirrorSampler : register(s8, space0);
SamplerState gLinearWrapClampSampler : register(s9, space0);
SamplerState gLinearMirrorWrapSampler : register(s10, space0);
SamplerState gLinearMirrorMirrorSampler : register(s11, space0);
SamplerState gLinearMirrorClampSampler : register(s12, space0);
SamplerState gLinearClampWrapSampler : register(s13, space0);
SamplerState gLinearClampMirrorSampler : register(s14, space0);
SamplerState gLinearClampClampSampler : register(s15, space0);
SamplerState gNearestWrapWrapSampler : register(s16, space0);
SamplerState gNearestWrapMirrorSampler : register(s17, space0);
SamplerState gNearestWrapClampSampler : register(s18, space0);
SamplerState gNearestMirrorWrapSampler : register(s19, space0);
SamplerState gNearestMirrorMirrorSampler : register(s20, space0);
SamplerState gNearestMirrorClampSampler : register(s21, space0);
SamplerState gNearestClampWrapSampler : register(s22, space0);
SamplerState gNearestClampMirrorSampler : register(s23, space0);
SamplerState gNearestClampClampSampler : register(s24, space0);
// Sets 1 and 2: the texture array and the same textures as raw TMEM bytes.
Texture2D<float4> gTextures[8192] : register(t0, space1);
Texture1D<uint> gTMEM[8192] : register(t0, space2);
// Set 3: the framebuffer set.
ConstantBuffer<FramebufferParams> FbParams : register(b0, space3);
#ifdef RASTER_MULTISAMPLED
Texture2DMS<float> gBackgroundDepth : register(t2, space3);
#else
Texture2D<float> gBackgroundDepth : register(t2, space3);
#endif

static const uint rdpWordCount = 32;
static const uint gpuTileWordCount = 13;

float rdpFloat(uint instance, uint word) { return asfloat(instanceRDPParams[instance * rdpWordCount + word]); }

float4 rdpFloat4(uint instance, uint word) {
    return float4(rdpFloat(instance, word), rdpFloat(instance, word + 1), rdpFloat(instance, word + 2),
                  rdpFloat(instance, word + 3));
}

float3 rdpFloat3(uint instance, uint word) {
    return float3(rdpFloat(instance, word), rdpFloat(instance, word + 1), rdpFloat(instance, word + 2));
}

// Word offsets of the RDPParams fields.
static const uint rdpPrimColor = 0;
static const uint rdpPrimLOD = 4; // fraction, minimum level
static const uint rdpPrimDepth = 6; // z, dz
static const uint rdpEnvColor = 8;
static const uint rdpFogColor = 12;
static const uint rdpBlendColor = 16;
static const uint rdpKeyCenter = 20;
static const uint rdpKeyScale = 23;
static const uint rdpConvertK = 26;

#ifdef RASTER_SPEC_CONSTANT
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
#ifndef RASTER_VERTEX
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
#endif
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;

RenderParams getRenderParams(uint instanceIndex) {
    RenderParams rp;
#ifdef RASTER_VERTEX
    rp.ccL = 0;
    rp.ccH = 0;
#else
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
#endif
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
    rp.flags = rpFlagsValue;
    return rp;
}
#else
RenderParams getRenderParams(uint instanceIndex) { return DynamicRenderParams[instanceIndex]; }
#endif

static const uint cycleOne = 0;
static const uint cycleTwo = 1;
static const uint cycleCopy = 2;

uint cycleType(RenderParams rp) { return (rp.omH >> 20) & 3; }

bool zSourcePrim(RenderParams rp) { return (rp.omL & 0x4) != 0; }

// The step of the renderer's random numbers that follows the TEA mix.
uint nextNoiseState(uint s) { return s * 1664525u + 1013904223u; }

#ifdef RASTER_VERTEX
void RasterVS(const RenderParams rp, uint instanceIndex, float4 iPosition, float2 iUV, float4 iColor,
              out float4 oPosition, out float2 oUV, out float4 oSmoothColor, out float4 oFlatColor) {
    float4 p = iPosition;
    if ((rp.flags & RenderFlags::rectangle) == 0) {
        const float2 half = FbParams.resolution * 0.5;
        const float x = (p.x - half.x) / half.x;
        const float y = (p.y - half.y) / -half.y;
        p = float4(x * p.w, y * p.w, p.z * p.w, p.w);
    }
    p.xy = p.xy * gRasterParams.screenScale + gRasterParams.screenOffset * p.w;
    if (cycleType(rp) != cycleCopy && zSourcePrim(rp)) {
        p.z = rdpFloat(instanceIndex, rdpPrimDepth) * p.w;
    }
    oPosition = float4(p.x, -p.y, p.z, p.w);
    oUV = iUV;
    oSmoothColor = iColor;
    oFlatColor = iColor;
}

void VSMain([[vk::location(0)]] in float4 iPosition : POSITION, [[vk::location(1)]] in float2 iUV : TEXCOORD,
            [[vk::location(2)]] in float4 iColor : COLOR, out float4 oPosition : SV_POSITION,
            [[vk::location(0)]] out float2 oUV : TEXCOORD, [[vk::location(1)]] out float4 oSmoothColor : COLOR0
#ifdef RASTER_FLAT_COLOR
            ,
            [[vk::location(2)]] out nointerpolation float4 oFlatColor : COLOR1
#endif
) {
#ifndef RASTER_FLAT_COLOR
    float4 oFlatColor;
#endif
    const uint instanceIndex = instanceRenderIndices[gRasterParams.renderIndex].instanceIndex;
    RasterVS(getRenderParams(instanceIndex), instanceIndex, iPosition, iUV, iColor, oPosition, oUV, oSmoothColor,
             oFlatColor);
}
#endif

#ifdef RASTER_PIXEL
// TMEM bytes of the raw TMEM texture of a slot, for the decoding include.
uint loadTMEMByte(uint slot, uint position) { return gTMEM[slot].Load(int2(position & 0xFFFu, 0)); }

#include "tmem_decode.hlsli"

// Flags of a GPUTile.
static const uint tileCoverageAlpha = 0x1;
static const uint tileExactCoordinates = 0x2;
static const uint tileTMEMOverflow = 0x8;
static const uint tileMipLevels = 0x10;
static const uint tileHalfTexel = 0x20;

// Texture filters of omH bits 12-13.
static const uint filterPoint = 0;
static const uint filterAverage = 3;

struct GPUTile {
    float2 ulScale;
    float2 tcScale;
    uint2 texelShift;
    uint2 texelMask;
    uint textureIndex;
    float3 textureDimensions;
    uint flags;
};

GPUTile loadGPUTile(uint tile) {
    const uint base = tile * gpuTileWordCount;
    GPUTile g;
    g.ulScale = float2(asfloat(GPUTiles[base + 0]), asfloat(GPUTiles[base + 1]));
    g.tcScale = float2(asfloat(GPUTiles[base + 2]), asfloat(GPUTiles[base + 3]));
    g.texelShift = uint2(GPUTiles[base + 4], GPUTiles[base + 5]);
    g.texelMask = uint2(GPUTiles[base + 6], GPUTiles[base + 7]);
    g.textureIndex = GPUTiles[base + 8];
    g.textureDimensions =
        float3(asfloat(GPUTiles[base + 9]), asfloat(GPUTiles[base + 10]), asfloat(GPUTiles[base + 11]));
    g.flags = GPUTiles[base + 12];
    return g;
}

float backgroundDepth(int2 p, RenderParams rp) {
#ifdef RASTER_MULTISAMPLED
    const uint samples = 1u << (rp.flags >> RenderFlags::sampleCountShift);
    float sum = 0.0;
    [unroll] for (uint s = 0; s < 8; s++) {
        if (s < samples) {
            sum += gBackgroundDepth.Load(p, s);
        }
    }
    return sum / float(samples);
#else
    return gBackgroundDepth.Load(int3(p, 0));
#endif
}

// One hardware sample through the linear sampler of a sampler code: 1 to 8
// are wrap-wrap, wrap-mirror, wrap-clamp, mirror-wrap, mirror-mirror,
// mirror-clamp, clamp-wrap and clamp-mirror (S before T), any other code
// clamp-clamp.
float4 sampleLinearByCode(uint code, uint index, float2 c, float2 gx, float2 gy) {
    switch (code) {
    case 1:
        return gTextures[index].SampleGrad(gLinearWrapWrapSampler, c, gx, gy);
    case 2:
        return gTextures[index].SampleGrad(gLinearWrapMirrorSampler, c, gx, gy);
    case 3:
        return gTextures[index].SampleGrad(gLinearWrapClampSampler, c, gx, gy);
    case 4:
        return gTextures[index].SampleGrad(gLinearMirrorWrapSampler, c, gx, gy);
    case 5:
        return gTextures[index].SampleGrad(gLinearMirrorMirrorSampler, c, gx, gy);
    case 6:
        return gTextures[index].SampleGrad(gLinearMirrorClampSampler, c, gx, gy);
    case 7:
        return gTextures[index].SampleGrad(gLinearClampWrapSampler, c, gx, gy);
    case 8:
        return gTextures[index].SampleGrad(gLinearClampMirrorSampler, c, gx, gy);
    default:
        return gTextures[index].SampleGrad(gLinearClampClampSampler, c, gx, gy);
    }
}

// The same with the nearest sampler of the code, at mip 0.
float4 sampleNearestByCode(uint code, uint index, float2 c) {
    switch (code) {
    case 1:
        return gTextures[index].SampleLevel(gNearestWrapWrapSampler, c, 0);
    case 2:
        return gTextures[index].SampleLevel(gNearestWrapMirrorSampler, c, 0);
    case 3:
        return gTextures[index].SampleLevel(gNearestWrapClampSampler, c, 0);
    case 4:
        return gTextures[index].SampleLevel(gNearestMirrorWrapSampler, c, 0);
    case 5:
        return gTextures[index].SampleLevel(gNearestMirrorMirrorSampler, c, 0);
    case 6:
        return gTextures[index].SampleLevel(gNearestMirrorClampSampler, c, 0);
    case 7:
        return gTextures[index].SampleLevel(gNearestClampWrapSampler, c, 0);
    case 8:
        return gTextures[index].SampleLevel(gNearestClampMirrorSampler, c, 0);
    default:
        return gTextures[index].SampleLevel(gNearestClampClampSampler, c, 0);
    }
}

// The remainder of x by y with the sign of x.
float2 remainder(float2 x, float y) { return x - y * trunc(x / y); }

float3 remainder(float3 x, float y) { return x - y * trunc(x / y); }

// The floored remainder of a by m > 0.
int flooredMod(int a, int m) {
    const int r = a % m;
    return r < 0 ? r + m : r;
}

// One axis of a texel position: clamp to the tile's bounds (cm bit 1), then
// the mask of width m = roundEven(mask x scale), mirrored (cm bit 0) or
// wrapped.
int texelAxis(int p, int cm, float scale, float ul, float lr, int mask) {
    if ((cm & 2) != 0) {
        const float bound = round(scale * lr) / 4.0 - round(scale * ul) / 4.0 + round(scale - 1.0);
        p = int(floor(clamp(float(p), 0.0, bound)));
    }
    const int m = int(round(float(mask) * scale));
    if ((cm & 1) != 0 && m > 0) {
        p = flooredMod(p, 2 * m) >= m ? m - 1 - flooredMod(p, m) : flooredMod(p, m);
    } else if (m > 0) {
        p = flooredMod(p, m);
    }
    return p;
}

// How a texel is read: its tile's records, the address modes and sampler
// code it uses, and the description's choices.
struct TexelRoad {
    RDPTile t;
    GPUTile g;
    int cms;
    int cmt;
    uint code;
    bool tmem;  // decoded from raw TMEM
    uint tlut;
};

// The texel at p of level L.
float4 texelAt(const TexelRoad road, int2 p, float2 scale, uint level) {
    if (road.code != 0 && !road.tmem) {
        return sampleNearestByCode(road.code, road.g.textureIndex,
                                   (float2(p) + 0.5) / road.g.textureDimensions.xy);
    }
    p.x = texelAxis(p.x, road.cms, scale.x, road.t.uls, road.t.lrs, road.t.masks);
    p.y = texelAxis(p.y, road.cmt, scale.y, road.t.ult, road.t.lrt, road.t.maskt);
    const uint2 q = (uint2(p) & road.g.texelMask) + road.g.texelShift;
    if (road.tmem) {
        return decodeTMEMTexel(road.g.textureIndex, q, road.t.fmt, road.t.siz, road.t.address, road.t.stride,
                               road.tlut, road.t.palette);
    }
    const uint2 size = max(uint2(road.g.textureDimensions.xy) >> level, 1u);
    if (q.x >= size.x || q.y >= size.y) {
        return 0.0;
    }
    return gTextures[road.g.textureIndex].Load(int3(q, level));
}

// The filtered texel of level L at texture coordinate tc.
float4 texelOfLevel(const TexelRoad road, float2 tc, uint level, bool fourSamples, bool nativeLinear,
                    bool average) {
    const float levelScale = exp2(-float(level));
    const float2 tcL = tc * levelScale;
    const float2 scale = road.g.tcScale * levelScale;
    const float2 p0 = floor(tcL);
    const float2 q = tcL - p0;
    const int2 p = int2(p0);
    const float4 s00 = texelAt(road, p, scale, level);
    if (!fourSamples) {
        return s00;
    }
    const float4 s01 = texelAt(road, p + int2(0, 1), scale, level);
    const float4 s10 = texelAt(road, p + int2(1, 0), scale, level);
    const float4 s11 = texelAt(road, p + int2(1, 1), scale, level);
    if (nativeLinear) {
        return lerp(lerp(s00, s10, q.x), lerp(s01, s11, q.x), q.y);
    }
    if (average && abs(q.x - 0.5) <= 1.0 / 128.0 && abs(q.y - 0.5) <= 1.0 / 128.0) {
        return (s00 + s01 + s10 + s11) * 0.25;
    }
    const float4 a = s00 + (s10 - s00) * q.x + (s01 - s00) * q.y;
    const float4 b = s11 + (s01 - s11) * (1.0 - q.x) + (s10 - s11) * (1.0 - q.y);
    return q.x + q.y < 1.0 ? a : b;
}

// Texel 0 or 1 of a pixel from tile `tile`.
float4 sampleTexel(RenderParams rp, uint texelIndex, uint tile, float2 uv, float2 snappedUV, float2 uvdx,
                   float2 uvdy) {
    TexelRoad road;
    road.t = RDPTiles[tile];
    road.g = loadGPUTile(tile);
    const uint cycle = cycleType(rp);
    if ((rp.flags & RenderFlags::dynamicTileSamplers) != 0) {
        road.cms = road.t.cms;
        road.cmt = road.t.cmt;
        road.code = road.t.nativeSampler;
    } else if (texelIndex == 0 || cycle == cycleOne) {
        road.cms = int((rp.flags >> RenderFlags::tile0CmsShift) & 3);
        road.cmt = int((rp.flags >> RenderFlags::tile0CmtShift) & 3);
        road.code = (rp.flags >> RenderFlags::tile0NativeSamplerShift) & 15;
    } else {
        road.cms = int((rp.flags >> RenderFlags::tile1CmsShift) & 3);
        road.cmt = int((rp.flags >> RenderFlags::tile1CmtShift) & 3);
        road.code = (rp.flags >> RenderFlags::tile1NativeSamplerShift) & 15;
    }
    road.tmem = (rp.flags & RenderFlags::slowTextureSampling) != 0 && (road.g.flags & tileTMEMOverflow) != 0;
    road.tlut = rp.omH & 0xC000;

    const bool exact = (road.g.flags & tileExactCoordinates) != 0;
    const bool halfScale = (rp.omH & (1u << 19)) == 0 && (rp.flags & RenderFlags::rectangle) == 0;
    float2 st = (exact ? uv : snappedUV) * (halfScale ? 0.5 : 1.0) * float2(road.t.shifts, road.t.shiftt);
    if (!exact) {
        st = round(st * 128.0) / 128.0;
    }
    if (texelIndex == 1 && cycle == cycleOne && (rp.flags & RenderFlags::rectangle) != 0) {
        st.x += 1.0;
    }
    if ((road.g.flags & tileHalfTexel) != 0) {
        st += 0.5;
    }
    float2 tc = st * road.g.tcScale - float2(road.t.uls, road.t.ult) * road.g.ulScale * 0.25;

    const uint filter = (rp.omH >> 12) & 3;
    const bool filtering = filter != filterPoint && cycle != cycleCopy;
    const bool nativeLinear = (rp.flags & RenderFlags::nativeLinearFiltering) != 0;
    if (filtering && !nativeLinear && exact) {
        tc = round(tc * 8.0) / 8.0;
    }

    const float2 dimensions = road.g.textureDimensions.xy;
    const bool mipLevels = (road.g.flags & tileMipLevels) != 0;
    if (mipLevels && road.code != 0) {
        return sampleLinearByCode(road.code, road.g.textureIndex, tc / dimensions, uvdx * road.g.tcScale / dimensions,
                                  uvdy * road.g.tcScale / dimensions);
    }
    const bool fourSamples = filtering || nativeLinear;
    const bool average = filter == filterAverage;
    if (!mipLevels) {
        return texelOfLevel(road, tc, 0, fourSamples, nativeLinear, average);
    }
    const float2 gx = uvdx * road.g.tcScale;
    const float2 gy = uvdy * road.g.tcScale;
    // Without a gradient log2 would give -infinity and its fraction NaN: a
    // tiny floor (a normal float, which no flush to zero takes away) keeps
    // both levels at 0.
    const float lod = 0.5 * log2(max(max(dot(gx, gx), dot(gy, gy)), 1e-30)) - 0.25;
    const float lastLevel = road.g.textureDimensions.z - 1.0;
    const float level0 = min(floor(lod), lastLevel);
    const float level1 = min(floor(lod) + 1.0, lastLevel);
    const uint l0 = uint(max(level0, 0.0));
    const uint l1 = uint(max(level1, 0.0));
    return lerp(texelOfLevel(road, tc, l0, fourSamples, nativeLinear, average),
                texelOfLevel(road, tc, l1, fourSamples, nativeLinear, average), frac(lod));
}

// The values a combiner selector can pick.
struct CombinerInputs {
    float4 combined;
    float4 texel0;
    float4 texel1;
    float4 prim;
    float4 shade;
    float4 env;
    float3 keyCenter;
    float3 keyScale;
    float lodFraction;
    float primLODFraction;
    float noise;
    float k4;
    float k5;
};

// Inputs 0 to 5 of the colour selectors: combined, texel 0, texel 1,
// primitive, shade, environment.
bool commonColor(uint s, CombinerInputs i, out float3 v) {
    v = 0.0;
    switch (s) {
    case 0:
        v = i.combined.rgb;
        return true;
    case 1:
        v = i.texel0.rgb;
        return true;
    case 2:
        v = i.texel1.rgb;
        return true;
    case 3:
        v = i.prim.rgb;
        return true;
    case 4:
        v = i.shade.rgb;
        return true;
    case 5:
        v = i.env.rgb;
        return true;
    default:
        return false;
    }
}

float3 colorA(uint s, CombinerInputs i) {
    float3 v;
    if (commonColor(s, i, v)) {
        return v;
    }
    if (s == 6) {
        return 1.0;
    }
    if (s == 7) {
        return i.noise;
    }
    return 0.0;
}

float3 colorB(uint s, CombinerInputs i) {
    float3 v;
    if (commonColor(s, i, v)) {
        return v;
    }
    if (s == 6) {
        return i.keyCenter;
    }
    if (s == 7) {
        return i.k4;
    }
    return 0.0;
}

float3 colorC(uint s, CombinerInputs i) {
    float3 v;
    if (commonColor(s, i, v)) {
        return v;
    }
    switch (s) {
    case 6:
        return i.keyScale;
    case 7:
        return i.combined.a;
    case 8:
        return i.texel0.a;
    case 9:
        return i.texel1.a;
    case 10:
        return i.prim.a;
    case 11:
        return i.shade.a;
    case 12:
        return i.env.a;
    case 13:
        return i.lodFraction;
    case 14:
        return i.primLODFraction;
    case 15:
        return i.k5;
    default:
        return 0.0;
    }
}

float3 colorD(uint s, CombinerInputs i) {
    float3 v;
    if (commonColor(s, i, v)) {
        return v;
    }
    return s == 6 ? 1.0 : 0.0;
}

// Alpha selectors A, B and D: combined, texel 0, texel 1, primitive, shade,
// environment, one, zero.
float alphaABD(uint s, CombinerInputs i) {
    switch (s) {
    case 0:
        return i.combined.a;
    case 1:
        return i.texel0.a;
    case 2:
        return i.texel1.a;
    case 3:
        return i.prim.a;
    case 4:
        return i.shade.a;
    case 5:
        return i.env.a;
    case 6:
        return 1.0;
    default:
        return 0.0;
    }
}

// Alpha selector C: 0 the LOD fraction, 6 the primitive LOD fraction.
float alphaC(uint s, CombinerInputs i) {
    if (s == 0) {
        return i.lodFraction;
    }
    if (s == 6) {
        return i.primLODFraction;
    }
    return alphaABD(s, i);
}

// The eight selectors of one combiner cycle.
struct CombinerCycle {
    uint colorA;
    uint colorB;
    uint colorC;
    uint colorD;
    uint alphaA;
    uint alphaB;
    uint alphaC;
    uint alphaD;
};

CombinerCycle combinerSet(RenderParams rp, uint set) {
    CombinerCycle c;
    if (set == 0) {
        c.colorA = (rp.ccL >> 20) & 15;
        c.colorB = (rp.ccH >> 28) & 15;
        c.colorC = (rp.ccL >> 15) & 31;
        c.colorD = (rp.ccH >> 15) & 7;
        c.alphaA = (rp.ccL >> 12) & 7;
        c.alphaB = (rp.ccH >> 12) & 7;
        c.alphaC = (rp.ccL >> 9) & 7;
        c.alphaD = (rp.ccH >> 9) & 7;
    } else {
        c.colorA = (rp.ccL >> 5) & 15;
        c.colorB = (rp.ccH >> 24) & 15;
        c.colorC = rp.ccL & 31;
        c.colorD = (rp.ccH >> 6) & 7;
        c.alphaA = (rp.ccH >> 21) & 7;
        c.alphaB = (rp.ccH >> 3) & 7;
        c.alphaC = (rp.ccH >> 18) & 7;
        c.alphaD = rp.ccH & 7;
    }
    return c;
}

// (A - B) x C + D per channel.
float4 combine(CombinerCycle c, CombinerInputs i) {
    const float3 rgb = (colorA(c.colorA, i) - colorB(c.colorB, i)) * colorC(c.colorC, i) + colorD(c.colorD, i);
    const float a = (alphaABD(c.alphaA, i) - alphaABD(c.alphaB, i)) * alphaC(c.alphaC, i) + alphaABD(c.alphaD, i);
    return float4(rgb, a);
}

// The combiner's wrap of a value leaving a cycle: v <= lo gains 512/255,
// then v >= hi loses it.
float4 wrapCombined(float4 v, float3 lo, float3 hi, float loA, float hiA) {
    const float turn = 512.0 / 255.0;
    v.rgb = v.rgb <= lo ? v.rgb + turn : v.rgb;
    v.rgb = v.rgb >= hi ? v.rgb - turn : v.rgb;
    v.a = v.a <= loA ? v.a + turn : v.a;
    v.a = v.a >= hiA ? v.a - turn : v.a;
    return v;
}

static const float wrapLow = -128.5 / 255.0;
static const float wrapHigh = 383.5 / 255.0;

// Blender selectors of omL: cycle 1 P 30-31, A 26-27, M 22-23, B 18-19;
// cycle 2 P 28-29, A 24-25, M 20-21, B 16-17.
static const uint blendInput = 0;
static const uint blendMemory = 1;
static const uint blendZero = 3;

struct BlendValues {
    float3 blendColor;
    float3 fogColor;
    float fogAlpha;
    float shadeAlpha;
    float combinedAlpha;
};

// A P or M colour: 0 the cycle's input, 1 memory (white), 2 the blend
// colour, 3 the fog colour.
float3 blenderColor(uint s, float3 input, BlendValues v) {
    switch (s) {
    case 0:
        return input;
    case 1:
        return 1.0;
    case 2:
        return v.blendColor;
    default:
        return v.fogColor;
    }
}

// An A weight: the final combined alpha, the fog alpha, the shade alpha, 0.
float blenderA(uint s, BlendValues v) {
    switch (s) {
    case 0:
        return v.combinedAlpha;
    case 1:
        return v.fogAlpha;
    case 2:
        return v.shadeAlpha;
    default:
        return 0.0;
    }
}

// A B weight: one minus A's weight, 1 (memory alpha is 1), 1, 0.
float blenderB(uint s, float a) {
    switch (s) {
    case 0:
        return 1.0 - a;
    case 1:
    case 2:
        return 1.0;
    default:
        return 0.0;
    }
}

float3 fullBlend(float3 p, float a, float3 m, float b) {
    return remainder(p * a + m * b, 263.0 / 255.0) / max(a + b, 1.0 / 255.0);
}

// Whether the pipeline blends with the target by the second output's alpha:
// as the raster pipelines' set-up decides it.
bool blendsWithTarget(RenderParams rp) {
    const uint cycle = cycleType(rp);
    if (cycle == cycleCopy || cycle == 3) {
        return false;
    }
    const uint p1 = (rp.omL >> 30) & 3, a1 = (rp.omL >> 26) & 3, m1 = (rp.omL >> 22) & 3, b1 = (rp.omL >> 18) & 3;
    const uint p2 = (rp.omL >> 28) & 3, a2 = (rp.omL >> 24) & 3, m2 = (rp.omL >> 20) & 3, b2 = (rp.omL >> 16) & 3;
    const bool force = (rp.omL & 0x4000) != 0;
    if (cycle == cycleTwo) {
        const bool second = force ? (p2 == blendMemory && a2 != blendZero) || (m2 == blendMemory && b2 != blendZero)
                                  : p2 == blendMemory;
        if (second) {
            return true;
        }
    }
    if (force || cycle == cycleTwo) {
        return (p1 == blendMemory && a1 != blendZero) || (m1 == blendMemory && b1 != blendZero);
    }
    return p1 == blendMemory;
}

// The blender: the output colour c and the weight w of the target blend.
void blender(RenderParams rp, float4 combined, BlendValues v, out float3 c, out float w) {
    const uint cycle = cycleType(rp);
    const uint p1 = (rp.omL >> 30) & 3, a1 = (rp.omL >> 26) & 3, m1 = (rp.omL >> 22) & 3, b1 = (rp.omL >> 18) & 3;
    const uint p2Raw = (rp.omL >> 28) & 3, a2 = (rp.omL >> 24) & 3, m2Raw = (rp.omL >> 20) & 3,
               b2 = (rp.omL >> 16) & 3;
    const bool force = (rp.omL & 0x4000) != 0;
    const uint approximation = (rp.flags >> RenderFlags::blenderApproximationShift) & 3;
    if (approximation != 0) {
        if (approximation == 1) {
            c = combined.rgb;
            w = combined.a * combined.a;
        } else if (approximation == 2) {
            c = blenderColor(p1, combined.rgb, v);
            w = blenderA(a1, v) * blenderA(a2, v);
        } else {
            c = 0.0;
            w = 0.0;
        }
        return;
    }
    if (cycle != cycleOne && cycle != cycleTwo) {
        c = combined.rgb;
        w = 1.0;
        return;
    }

    // The first cycle, on the final combined colour.
    const float a = blenderA(a1, v);
    const float b = blenderB(b1, a);
    bool deferred = false;
    uint survivor = 0;
    if (cycle == cycleOne && !force) {
        if (p1 == blendMemory) {
            c = 0.0;
            w = 0.0;
        } else {
            c = blenderColor(p1, combined.rgb, v);
            w = 1.0;
        }
    } else if (a1 == blendZero || b1 == blendZero || (p1 == m1 && b1 == 0)) {
        if (cycle == cycleTwo) {
            deferred = true;
            survivor = a1 == blendZero ? m1 : p1;
            c = 0.0;
            w = 0.0;
        } else if (p1 == blendMemory || m1 == blendMemory) {
            c = 0.0;
            w = 0.0;
        } else {
            c = blenderColor(a1 == blendZero ? m1 : p1, combined.rgb, v);
            w = 1.0;
        }
    } else if (p1 == blendMemory) {
        c = blenderColor(m1, combined.rgb, v);
        w = 1.0 - a;
    } else if (m1 == blendMemory) {
        c = blenderColor(p1, combined.rgb, v);
        w = a;
    } else {
        c = fullBlend(blenderColor(p1, combined.rgb, v), a, blenderColor(m1, combined.rgb, v), b);
        w = 1.0;
    }
    if (cycle == cycleOne) {
        return;
    }

    // The second cycle, on the first one's colour unless that was deferred.
    const float3 first = c;
    const float3 input = deferred ? combined.rgb : first;
    if (!force) {
        if (p2Raw == blendMemory) {
            w = 0.0;
        } else {
            c = blenderColor(p2Raw, input, v);
            w = 1.0;
        }
        return;
    }
    uint p2 = p2Raw;
    uint m2 = m2Raw;
    if (deferred) {
        if (p2Raw == 0) {
            p2 = survivor;
        } else if (m2Raw == 0) {
            m2 = survivor;
        }
    }
    const float a2Value = blenderA(a2, v);
    const float b2Value = blenderB(b2, a2Value);
    if (a2 == blendZero || b2 == blendZero || (p2Raw == m2Raw && b2 == 0)) {
        if (p2 == blendMemory || m2 == blendMemory) {
            c = first;
            w = 0.0;
        } else {
            c = blenderColor(a2 == blendZero ? m2 : p2, input, v);
            w = 1.0;
        }
    } else if (p2 == blendMemory) {
        c = blenderColor(m2, input, v);
        w = 1.0 - a2Value;
    } else if (m2 == blendMemory) {
        c = blenderColor(p2, input, v);
        w = a2Value;
    } else {
        c = fullBlend(blenderColor(p2, input, v), a2Value, blenderColor(m2, input, v), b2Value);
        w = 1.0;
    }
}

bool RasterPS(const RenderParams rp, uint instanceIndex, float4 vertexPosition, float2 vertexUV,
              float4 vertexSmoothColor, float4 vertexFlatColor, bool isFrontFace, out float4 resultColor,
              out float4 resultAlpha) {
    const RenderIndices indices = instanceRenderIndices[gRasterParams.renderIndex];
    resultColor = 0.0;
    resultAlpha = 0.0;
    // Every derivative first, while the whole quad runs.
    const float2 uvdx = ddx(vertexUV);
    const float2 uvdy = ddy(vertexUV);
    const float zdx = ddx(vertexPosition.z);
    const float zdy = ddy(vertexPosition.z);
    const uint cycle = cycleType(rp);
    const bool copyMode = cycle == cycleCopy;
    const bool twoCycle = cycle == cycleTwo;
#ifndef RASTER_SPEC_CONSTANT
    if (!copyMode && (rp.flags & RenderFlags::culling) != 0 && isFrontFace) {
        return false;
    }
#endif
    const int2 pixel = int2(floor(vertexPosition.xy));
    const float4 shade =
        (rp.flags & RenderFlags::smoothShading) != 0 ? vertexSmoothColor : float4(vertexFlatColor.rgb, vertexSmoothColor.a);
    const uint s1 = nextNoiseState(teaMix(FrParams.frameCount, instanceIndex * uint(pixel.y) * uint(pixel.x)));
    const uint s2 = nextNoiseState(s1);
    const float noise = float(s1 & 0xFFFFFF) / 16777216.0;
    const float ditherThreshold = float(s2 & 0xFFFFFF) / 16777216.0;

    const float z = vertexPosition.z;
    const bool noDepthClip = (rp.flags & RenderFlags::noDepthClip) != 0;
    const float zMax = ((rp.flags & RenderFlags::rectangle) == 0 && !zSourcePrim(rp)) ? 511.0 / 512.0 : 1.0;
    if (noDepthClip) {
        if (z > zMax) {
            return false;
        }
    } else if (z < 0.0 || z > zMax) {
        return false;
    }

    if (((rp.omL >> 10) & 3) == 3) {
        const float b = backgroundDepth(pixel, rp);
        const float d = zSourcePrim(rp) ? rdpFloat(instanceIndex, rdpPrimDepth + 1)
                                        : (abs(zdx) + abs(zdy)) * FbParams.resolutionScale.y;
        const uint z18 = uint(round(saturate(b) * 262143.0));
        const uint zeros = ~z18 & 0x3FFFF;
        const uint e = zeros == 0 ? 7 : min(17 - uint(firstbithigh(zeros)), 7u);
        const float t = max(0.0005 / float(1u << min(e, 3u)), d);
        const float zd = noDepthClip ? max(z, 0.0) : z;
        if (abs(zd - b) > t) {
            return false;
        }
    }

    // Texture coordinates, snapped to the native pixel when not upscaled.
    float2 snappedUV = vertexUV;
    if ((rp.flags & RenderFlags::upscaled) == 0) {
        const float2 r = remainder(float2(float(pixel.x) + FbParams.horizontalMisalignment, float(pixel.y)),
                                   FbParams.resolutionScale.y);
        snappedUV = vertexUV - r * float2(uvdx.x, uvdy.y);
    }
    const float lodScale = (rp.flags & RenderFlags::textureLODScaling) != 0 ? 1.0 : FbParams.resolutionScale.y;
    float lodFraction = 1.0;
    uint t0 = 0;
    uint t1 = 1;
    if ((rp.omH & (1u << 16)) != 0) {
        const bool sharpen = (rp.omH & (1u << 17)) != 0;
        const bool detail = (rp.omH & (1u << 18)) != 0;
        const int n = int(indices.rdpTileCount) - 1;
        float l = max(max(abs(uvdx.x), abs(uvdx.y)), max(abs(uvdy.x), abs(uvdy.y))) * lodScale;
        if (sharpen || detail) {
            l = max(l, rdpFloat(instanceIndex, rdpPrimLOD + 1));
        }
        int level = int(floor(log2(max(l, 1e-30))));
        float f = l / exp2(float(max(level, 0))) - 1.0;
        if (sharpen && l < 1.0) {
            f = l - 1.0;
        }
        if (detail) {
            level += 1;
            if (f < 0.0) {
                f = l;
            }
        } else if (level >= n) {
            f = 1.0;
        }
        if (sharpen || detail) {
            level = max(level, 0);
        } else {
            f = max(f, 0.0);
        }
        lodFraction = f;
        t0 = uint(clamp(level, 0, max(n, 0)));
        t1 = uint(clamp(level + 1, 0, max(n, 0)));
    }

    float4 texel0 = float4(0.0, 0.0, 0.0, 1.0);
    float4 texel1 = float4(0.0, 0.0, 0.0, 1.0);
    const float coverageScale = (rp.flags & RenderFlags::hdr) != 0 ? 65535.0 : 255.0;
    if ((rp.flags & RenderFlags::texture0) != 0) {
        const uint tile = indices.rdpTileIndex + t0;
        texel0 = sampleTexel(rp, 0, tile, vertexUV, snappedUV, uvdx, uvdy);
        if ((loadGPUTile(tile).flags & tileCoverageAlpha) != 0) {
            texel0.a = (uint(round(texel0.a * coverageScale)) & 4) != 0 ? 1.0 : 0.0;
        }
    }
    if ((rp.flags & RenderFlags::texture1) != 0) {
        const uint tile = indices.rdpTileIndex + (cycle == cycleOne ? t0 : t1);
        texel1 = sampleTexel(rp, 1, tile, vertexUV, snappedUV, uvdx, uvdy);
        if ((loadGPUTile(tile).flags & tileCoverageAlpha) != 0) {
            texel1.a = (uint(round(texel1.a * coverageScale)) & 4) != 0 ? 1.0 : 0.0;
        }
    }

    // The combiner.
    float4 combined;
    float compareAlpha;
    if (copyMode) {
        combined = texel0;
        compareAlpha = saturate(texel0.a);
    } else {
        CombinerInputs inputs;
        inputs.combined = 0.0;
        inputs.texel0 = texel0;
        inputs.texel1 = texel1;
        inputs.prim = rdpFloat4(instanceIndex, rdpPrimColor);
        inputs.shade = shade;
        inputs.env = rdpFloat4(instanceIndex, rdpEnvColor);
        inputs.keyCenter = rdpFloat3(instanceIndex, rdpKeyCenter);
        inputs.keyScale = rdpFloat3(instanceIndex, rdpKeyScale);
        inputs.lodFraction = lodFraction;
        inputs.primLODFraction = rdpFloat(instanceIndex, rdpPrimLOD);
        inputs.noise = noise;
        inputs.k4 = float(asint(instanceRDPParams[instanceIndex * rdpWordCount + rdpConvertK + 4])) / 255.0;
        inputs.k5 = float(asint(instanceRDPParams[instanceIndex * rdpWordCount + rdpConvertK + 5])) / 255.0;
        combined = combine(combinerSet(rp, twoCycle ? 0 : 1), inputs);
        compareAlpha = saturate(wrapCombined(combined, wrapLow, wrapHigh, wrapLow, wrapHigh).a);
        if (twoCycle) {
            const CombinerCycle second = combinerSet(rp, 1);
            const bool selectsCombined = second.colorC == 0;
            const float lo = selectsCombined ? -256.0 / 255.0 : wrapLow;
            const float hi = selectsCombined ? 256.0 / 255.0 : wrapHigh;
            inputs.combined = wrapCombined(combined, lo, hi, wrapLow, wrapHigh);
            inputs.texel0 = texel1;
            inputs.texel1 = texel0;
            combined = combine(second, inputs);
        }
        combined = saturate(wrapCombined(combined, wrapLow, wrapHigh, wrapLow, wrapHigh));
    }

    const uint alphaCompare = rp.omL & 3;
    if (alphaCompare == 1 && compareAlpha < rdpFloat(instanceIndex, rdpBlendColor + 3)) {
        return false;
    }
    if (alphaCompare == 3 && compareAlpha < ditherThreshold) {
        return false;
    }

    const float cvg = (8.0 / coverageScale) * ((rp.omL & 0x1000) != 0 ? combined.a : 1.0);
    if (cvg < 1.0 / coverageScale) {
        return false;
    }

    float3 c = combined.rgb;
    float w = 1.0;
    if (!copyMode) {
        BlendValues values;
        const float4 blend = rdpFloat4(instanceIndex, rdpBlendColor);
        const float4 fog = rdpFloat4(instanceIndex, rdpFogColor);
        values.blendColor = blend.rgb;
        values.fogColor = fog.rgb;
        values.fogAlpha = fog.a;
        values.shadeAlpha = shade.a;
        values.combinedAlpha = combined.a;
        blender(rp, combined, values, c, w);
    }

    float coverageAlpha;
    switch ((rp.omL >> 8) & 3) {
    case 0:
        coverageAlpha = min(cvg, 7.0 / coverageScale);
        break;
    case 2:
        coverageAlpha = 7.0 / coverageScale;
        break;
    case 3:
        coverageAlpha = 0.0;
        break;
    default:
        coverageAlpha = cvg;
        break;
    }
    resultColor = float4(c, coverageAlpha);
    resultAlpha = float4(1.0, 1.0, 1.0, blendsWithTarget(rp) ? w : 1.0);

    if (indices.highlightColor != 0) {
        const uint h = indices.highlightColor;
        const float4 highlight = float4(h >> 24, (h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF) / 255.0;
        resultColor = lerp(resultColor, highlight, highlight.a);
    }
#ifndef RASTER_SPEC_CONSTANT
    if (FrParams.viewUbershaders != 0) {
        resultColor.rgb = lerp(resultColor.rgb, float3(1.0, 0.0, 0.0), 0.5);
    }
#endif
    return true;
}

void PSMain(float4 vertexPosition : SV_POSITION, [[vk::location(0)]] float2 vertexUV : TEXCOORD,
            [[vk::location(1)]] float4 vertexSmoothColor : COLOR0,
#ifdef RASTER_FLAT_COLOR
            [[vk::location(2)]] nointerpolation float4 vertexFlatColor : COLOR1,
#endif
#ifndef RASTER_SPEC_CONSTANT
            bool isFrontFace : SV_IsFrontFace,
#endif
            [[vk::location(0)]] out float4 pixelColor : SV_TARGET0, [[vk::location(1)]] out float4 pixelAlpha
            : SV_TARGET1) {
#ifndef RASTER_FLAT_COLOR
    const float4 vertexFlatColor = vertexSmoothColor;
#endif
#ifdef RASTER_SPEC_CONSTANT
    const bool isFrontFace = false;
#endif
    const uint instanceIndex = instanceRenderIndices[gRasterParams.renderIndex].instanceIndex;
    float4 resultColor;
    float4 resultAlpha;
    if (!RasterPS(getRenderParams(instanceIndex), instanceIndex, vertexPosition, vertexUV, vertexSmoothColor,
                  vertexFlatColor, isFrontFace, resultColor, resultAlpha)) {
        discard;
    }
    pixelColor = resultColor;
    pixelAlpha = resultAlpha;
}
#endif

#if defined(POST_BLEND_ADD) || defined(POST_BLEND_SUB) || defined(POST_BLEND_SUB_NEGATIVE)
// Dither noise after blending: the same noise for add and sub, so the two
// never both write a colour for one pixel.
float4 PSMain(float4 position : SV_POSITION) : SV_TARGET0 {
    const uint2 p = uint2(position.xy);
    uint s = teaMix(FrParams.frameCount, gRasterParams.renderIndex * (p.y * 65536u + p.x));
    float3 n;
    s = nextNoiseState(s);
    n.r = float(s & 0xFFFFFF) / 16777216.0;
    s = nextNoiseState(s);
    n.g = float(s & 0xFFFFFF) / 16777216.0;
    s = nextNoiseState(s);
    n.b = float(s & 0xFFFFFF) / 16777216.0;
    const float k = FrParams.ditherNoiseStrength * 7.0 / 255.0;
    const float h = FrParams.ditherNoiseStrength * 3.5 / 255.0;
#if defined(POST_BLEND_ADD)
    return float4(max(n * k - h, 0.0), 0.0);
#elif defined(POST_BLEND_SUB)
    return float4(max(h - n * k, 0.0), 0.0);
#else
    return float4(max(k - n * k, 0.0), 0.0);
#endif
}
#endif
