// The raster programs: one vertex and one pixel program per draw call that
// emulate the RDP from the draw call's five description words, and the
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
// tests read the constants directly, as tivra needs).
//
// FIRST BODY: the vertex program is complete; the pixel program is a small
// first one (shade colour, depth range, a decal test, texel 0, a one-cycle
// combiner over a few inputs, threshold alpha compare, coverage alpha,
// highlight). The raster programs' work writes the real ones here.
#include "n64_pixels.hlsli"

#if defined(RASTER_FLAT) || !defined(RASTER_SPEC_CONSTANT)
#define RASTER_FLAT_COLOR
#endif

// Description words (Part of the shader description: omL, omH, ccL, ccH, flags).
struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

// Push constants of every raster pipeline (32 bytes).
struct RasterParams {
    uint renderIndex;
    uint padding0;
    uint padding1;
    uint padding2;
    float2 screenScale;
    float2 screenOffset;
};

struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};

struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

[[vk::push_constant]] ConstantBuffer<RasterParams> gRasterParams;

// Set 0: the framebuffer renderer's common set. RDPParams (128 bytes, float3
// keyScale at 92) and GPUTile (52 bytes, float3 textureDimensions at 36) are
// packed to 4 bytes, which glslc's HLSL front end cannot lay out: they are
// read as 32-bit words.
ConstantBuffer<FrameParams> FrParams : register(b1, space0);
StructuredBuffer<uint> instanceRDPParams : register(t2, space0);
StructuredBuffer<uint> GPUTiles : register(t4, space0);
StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5, space0);
StructuredBuffer<RenderParams> DynamicRenderParams : register(t6, space0);
SamplerState gLinearClampClampSampler : register(s15, space0);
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

// Word offsets of the RDPParams fields.
static const uint rdpPrimColor = 0;
static const uint rdpPrimDepth = 6;
static const uint rdpEnvColor = 8;
static const uint rdpBlendColor = 16;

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

static const uint cycleCopy = 2;

uint cycleType(RenderParams rp) { return (rp.omH >> 20) & 3; }

bool zSourcePrim(RenderParams rp) { return (rp.omL & 0x4) != 0; }

#ifdef RASTER_VERTEX
void RasterVS(const RenderParams rp, uint instanceIndex, float4 iPosition, float2 iUV, float4 iColor,
              out float4 oPosition, out float2 oUV, out float4 oSmoothColor, out float4 oFlatColor) {
    float4 p = iPosition;
    if ((rp.flags & 0x1) == 0) {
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
float backgroundDepth(int2 p, RenderParams rp) {
#ifdef RASTER_MULTISAMPLED
    const uint samples = 1u << (rp.flags >> 30);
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

// Texel 0 of the draw call's first tile: its texture at the coordinate,
// or a grey of its first TMEM byte on the slow-sampling path.
float4 sampleTile(uint tile, float2 uv, RenderParams rp) {
    const uint base = tile * gpuTileWordCount;
    const float2 tcScale = float2(asfloat(GPUTiles[base + 2]), asfloat(GPUTiles[base + 3]));
    const uint textureIndex = GPUTiles[base + 8];
    const float2 dimensions = float2(asfloat(GPUTiles[base + 9]), asfloat(GPUTiles[base + 10]));
    const uint tileFlags = GPUTiles[base + 12];
    if ((rp.flags & 0x100) != 0 && (tileFlags & 0x8) != 0) {
        return float4((gTMEM[textureIndex].Load(int2(0, 0)) / 255.0).xxx, 1.0);
    }
    const float2 tc = uv * tcScale / max(dimensions, 1.0);
    if ((rp.flags & 0x10) != 0) {
        return gTextures[textureIndex].SampleLevel(gLinearClampClampSampler, tc, 0);
    }
    return gTextures[textureIndex].SampleLevel(gNearestClampClampSampler, tc, 0);
}

// One combiner input of the first body's selectors: 1 texel 0, 3 primitive,
// 4 shade, 5 environment, 6 one, others zero.
float4 combinerInput(uint selector, float4 texel0, float4 shade, uint instanceIndex) {
    switch (selector) {
    case 1:
        return texel0;
    case 3:
        return rdpFloat4(instanceIndex, rdpPrimColor);
    case 4:
        return shade;
    case 5:
        return rdpFloat4(instanceIndex, rdpEnvColor);
    case 6:
        return 1.0;
    default:
        return 0.0;
    }
}

bool RasterPS(const RenderParams rp, uint instanceIndex, float4 vertexPosition, float2 vertexUV,
              float4 vertexSmoothColor, float4 vertexFlatColor, bool isFrontFace, out float4 resultColor,
              out float4 resultAlpha) {
    const RenderIndices indices = instanceRenderIndices[gRasterParams.renderIndex];
    resultColor = 0.0;
    resultAlpha = 0.0;
#ifndef RASTER_SPEC_CONSTANT
    if (cycleType(rp) != cycleCopy && (rp.flags & 0x4) != 0 && isFrontFace) {
        return false;
    }
#endif
    const float4 shade =
        (rp.flags & 0x8) != 0 ? vertexSmoothColor : float4(vertexFlatColor.rgb, vertexSmoothColor.a);

    const float z = vertexPosition.z;
    const float zMax = ((rp.flags & 0x1) == 0 && !zSourcePrim(rp)) ? 511.0 / 512.0 : 1.0;
    if ((rp.flags & 0x2) != 0) {
        if (z > zMax) {
            return false;
        }
    } else if (z < 0.0 || z > zMax) {
        return false;
    }

    if (((rp.omL >> 10) & 3) == 3) {
        const float b = backgroundDepth(int2(vertexPosition.xy), rp);
        const float tolerance = zSourcePrim(rp) ? rdpFloat(instanceIndex, rdpPrimDepth + 1) : 0.0;
        if (abs(z - b) > max(0.0005, tolerance)) {
            return false;
        }
    }

    float4 texel0 = float4(0.0, 0.0, 0.0, 1.0);
    if ((rp.flags & (1u << 17)) != 0) {
        texel0 = sampleTile(indices.rdpTileIndex, vertexUV, rp);
    }

    float4 combined;
    if (cycleType(rp) == cycleCopy) {
        combined = texel0;
    } else {
        const float4 a = combinerInput((rp.ccL >> 5) & 0xF, texel0, shade, instanceIndex);
        const float4 b = combinerInput((rp.ccH >> 24) & 0xF, texel0, shade, instanceIndex);
        const float4 c = combinerInput(rp.ccL & 0x1F, texel0, shade, instanceIndex);
        const float4 d = combinerInput((rp.ccH >> 6) & 0x7, texel0, shade, instanceIndex);
        combined = saturate((a - b) * c + d);
    }

    if ((rp.omL & 3) == 1 && combined.a < rdpFloat(instanceIndex, rdpBlendColor + 3)) {
        return false;
    }

    const float D = (rp.flags & (1u << 29)) != 0 ? 65535.0 : 255.0;
    const float cvg = (8.0 / D) * ((rp.omL & 0x1000) != 0 ? combined.a : 1.0);
    if (cvg < 1.0 / D) {
        return false;
    }
    float coverageAlpha;
    switch ((rp.omL >> 8) & 3) {
    case 0:
        coverageAlpha = min(cvg, 7.0 / D);
        break;
    case 2:
        coverageAlpha = 7.0 / D;
        break;
    case 3:
        coverageAlpha = 0.0;
        break;
    default:
        coverageAlpha = cvg;
        break;
    }
    resultColor = float4(combined.rgb, coverageAlpha);
    resultAlpha = float4(1.0, 1.0, 1.0, cycleType(rp) == cycleCopy ? 1.0 : combined.a);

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
uint nextNoiseState(uint s) { return s * 1664525u + 1013904223u; }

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
