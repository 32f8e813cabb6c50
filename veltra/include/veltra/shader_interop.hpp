// The records and flag bits the shaders and the C++ side share, declared
// once: the renderer includes this header as C++ (namespace interop, where
// uint is uint32_t and the vector types are interop_types.hpp's packed
// ones) and the HLSL sources include it as HLSL. Records are packed to 4
// bytes and read under scalar block layout; the C++ side checks every size
// and offset. Push-constant records are <Program>CB.
//
// HLSL gives struct members no initial values and glslc has no
// #pragma once: VELTRA_DEFAULT holds the C++ side's initial value, and the
// header guards itself.
#ifndef VELTRA_SHADER_INTEROP_HPP
#define VELTRA_SHADER_INTEROP_HPP

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>

#include "veltra/interop_types.hpp"

#define VELTRA_DEFAULT(value) = value
#define VELTRA_CONSTANT inline constexpr uint32_t

namespace interop {

using uint = uint32_t;
#else
#define VELTRA_DEFAULT(value)
#define VELTRA_CONSTANT static const uint
#endif

// The flags word of a draw call's description (the fifth description word).
namespace RenderFlags {
VELTRA_CONSTANT rectangle = 1u << 0;             // a rectangle projection
VELTRA_CONSTANT noDepthClip = 1u << 1;           // near clipping off
VELTRA_CONSTANT culling = 1u << 2;               // cull flags of the geometry mode
VELTRA_CONSTANT smoothShading = 1u << 3;         // clear: a second, flat vertex colour
VELTRA_CONSTANT nativeLinearFiltering = 1u << 4; // no three-point filtering
VELTRA_CONSTANT blenderApproximationShift = 5;   // 2 bits: 0 none, 1 or 2
VELTRA_CONSTANT dynamicTileSamplers = 1u << 7;   // the tiles' own sampler states
VELTRA_CONSTANT slowTextureSampling = 1u << 8;   // a tile can sample past TMEM
VELTRA_CONSTANT tile0CmsShift = 9;               // 2 bits each
VELTRA_CONSTANT tile0CmtShift = 11;
VELTRA_CONSTANT tile1CmsShift = 13;
VELTRA_CONSTANT tile1CmtShift = 15;
VELTRA_CONSTANT texture0 = 1u << 17;          // the combiner samples texture 0
VELTRA_CONSTANT texture1 = 1u << 18;          // ... and texture 1
VELTRA_CONSTANT tile0NativeSamplerShift = 19; // 4 bits each
VELTRA_CONSTANT tile1NativeSamplerShift = 23;
VELTRA_CONSTANT upscaled = 1u << 27; // upscaled drawing
VELTRA_CONSTANT textureLODScaling = 1u << 28;
VELTRA_CONSTANT hdr = 1u << 29;        // 16-bit colour targets
VELTRA_CONSTANT sampleCountShift = 30; // 2 bits: 0 one sample, 1 two, 2 four, 3 eight
} // namespace RenderFlags

// Push constants of every raster pipeline (32 bytes): the draw's index into
// the renderer's instances and the vertex shader's scale and offset.
struct RasterParams {
    uint renderIndex VELTRA_DEFAULT(0);
    uint padding0 VELTRA_DEFAULT(0);
    uint padding1 VELTRA_DEFAULT(0);
    uint padding2 VELTRA_DEFAULT(0);
    float2 screenScale VELTRA_DEFAULT(float2(1.0f, 1.0f));
    float2 screenOffset;
};

// The raster shaders' frame record (set 0, binding 1).
struct FrameParams {
    uint frameCount VELTRA_DEFAULT(0);
    uint viewUbershaders VELTRA_DEFAULT(0);
    float ditherNoiseStrength VELTRA_DEFAULT(1.0f);
};

// The raster shaders' framebuffer record (set 3, binding 0).
struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment VELTRA_DEFAULT(0.0f);
};

// One draw call's indices into the workload's records (structured buffer,
// set 0, binding 5, stride 20).
struct RenderIndices {
    uint instanceIndex VELTRA_DEFAULT(0);
    uint faceIndicesStart VELTRA_DEFAULT(0);
    uint rdpTileIndex VELTRA_DEFAULT(0);
    uint rdpTileCount VELTRA_DEFAULT(0);
    uint highlightColor VELTRA_DEFAULT(0);
};

// Push constants of the RSP process pass and of the world pass: the first
// vertex and the number of vertices of the dispatch, and the two weights of
// the drawn picture.
struct RSPProcessCB {
    uint vertexStart VELTRA_DEFAULT(0);
    uint vertexCount VELTRA_DEFAULT(0);
    float prevFrameWeight VELTRA_DEFAULT(0.0f);
    float curFrameWeight VELTRA_DEFAULT(1.0f);
};

typedef RSPProcessCB RSPWorldCB;

// Push constants of the RSP modify pass.
struct RSPModifyCB {
    uint modifyCount VELTRA_DEFAULT(0);
};

// Push constants of the vertex depth test.
struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint vertexIndex VELTRA_DEFAULT(0);
    uint srcIndexStart VELTRA_DEFAULT(0);
    uint dstIndexStart VELTRA_DEFAULT(0);
    uint indexCount VELTRA_DEFAULT(0);
};

// Push constants of the smooth-normal pass.
struct RSPSmoothNormalCB {
    uint indexStart VELTRA_DEFAULT(0);
    uint indexCount VELTRA_DEFAULT(0);
};

// Push constants of the TMEM decoding pass: the upload's size, the load
// tile's format and size, its TMEM byte address and row stride in bytes, the
// texture-LUT mode and the palette of a 4-bit tile.
struct TextureDecodeCB {
    uint2 Resolution;
    uint fmt VELTRA_DEFAULT(0);
    uint siz VELTRA_DEFAULT(0);
    uint address VELTRA_DEFAULT(0);
    uint stride VELTRA_DEFAULT(0);
    uint tlut VELTRA_DEFAULT(0);
    uint palette VELTRA_DEFAULT(0);
};

// Push constants of the texture copy (and of the shader resolve): the
// source texel of a destination texel is uv x uvScale + uvScroll.
struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};

// Push constants of a framebuffer reinterpretation: the destination's size,
// the source texel step per destination texel, the two sizes and formats,
// the palette type + 1 (0 for none), the dither of the source framebuffer.
struct FbReinterpretCB {
    uint2 resolution;
    float sampleScale VELTRA_DEFAULT(1.0f);
    uint srcSiz VELTRA_DEFAULT(0);
    uint srcFmt VELTRA_DEFAULT(0);
    uint dstSiz VELTRA_DEFAULT(0);
    uint dstFmt VELTRA_DEFAULT(0);
    uint tlutFormat VELTRA_DEFAULT(0);
    uint ditherPattern VELTRA_DEFAULT(0);
    uint ditherRandomSeed VELTRA_DEFAULT(0);
    uint2 ditherOffset;
    uint usesHDR VELTRA_DEFAULT(0);
};

// Push constants of the native framebuffer decoding and encoding passes:
// the first texel and the size of the rows, the native format and size,
// the dither and whether the colour targets are 16-bit.
struct FbCommonCB {
    uint2 offset;
    uint2 resolution;
    uint fmt VELTRA_DEFAULT(0);
    uint siz VELTRA_DEFAULT(0);
    uint ditherPattern VELTRA_DEFAULT(0);
    uint ditherRandomSeed VELTRA_DEFAULT(0);
    uint usesHDR VELTRA_DEFAULT(0);
};

// Push constants of the copies between colour and depth targets.
struct RenderTargetCopyCB {
    uint usesHDR VELTRA_DEFAULT(0);
};

// Push constants of the drawing of framebuffer changes: the change's size.
struct FbChangesDrawCommonCB {
    uint2 resolution;
};

// Push constants of the box filter: the output's size, the scale and the
// misalignment in output texels.
struct BoxFilterCB {
    int2 resolution;
    int2 resolutionScale;
    int2 misalignment;
};

// Push constants of the bicubic scaling.
struct BicubicCB {
    uint2 InputResolution;
    uint2 OutputResolution;
};

// Push constants of the 3x3 Gaussian filter.
struct GaussianFilterCB {
    uint2 TextureSize;
    float2 TexelSize;
};

// Push constants of the luminance histogram.
struct LuminanceHistogramCB {
    uint inputWidth VELTRA_DEFAULT(0);
    uint inputHeight VELTRA_DEFAULT(0);
    float minLuminance VELTRA_DEFAULT(0.0f);
    float oneOverLuminanceRange VELTRA_DEFAULT(0.0f);
};

// Push constants of the histogram's average.
struct HistogramAverageCB {
    uint pixelCount VELTRA_DEFAULT(0);
    float minLuminance VELTRA_DEFAULT(0.0f);
    float luminanceRange VELTRA_DEFAULT(0.0f);
    float timeDelta VELTRA_DEFAULT(0.0f);
    float tau VELTRA_DEFAULT(0.0f);
};

// Push constants of the histogram's fixed value.
struct HistogramSetCB {
    float luminanceValue VELTRA_DEFAULT(0.0f);
};

// Push constants of the VI programs: the VI framebuffer's size in the
// texture's pixels, the texture's size and the gamma.
struct VideoInterfaceCB {
    float2 videoResolution;
    float2 textureResolution;
    float gamma VELTRA_DEFAULT(0.0f);
};

#ifdef __cplusplus
static_assert(sizeof(RasterParams) == 32);
static_assert(offsetof(RasterParams, screenScale) == 16);
static_assert(offsetof(RasterParams, screenOffset) == 24);

static_assert(sizeof(FrameParams) == 12);
static_assert(offsetof(FrameParams, viewUbershaders) == 4);
static_assert(offsetof(FrameParams, ditherNoiseStrength) == 8);

static_assert(sizeof(FramebufferParams) == 20);
static_assert(offsetof(FramebufferParams, resolutionScale) == 8);
static_assert(offsetof(FramebufferParams, horizontalMisalignment) == 16);

static_assert(sizeof(RenderIndices) == 20);

static_assert(sizeof(RSPProcessCB) == 16);
static_assert(offsetof(RSPProcessCB, vertexCount) == 4);
static_assert(offsetof(RSPProcessCB, prevFrameWeight) == 8);
static_assert(offsetof(RSPProcessCB, curFrameWeight) == 12);

static_assert(sizeof(RSPModifyCB) == 4);

static_assert(sizeof(RSPVertexTestZCB) == 24);
static_assert(offsetof(RSPVertexTestZCB, vertexIndex) == 8);
static_assert(offsetof(RSPVertexTestZCB, srcIndexStart) == 12);
static_assert(offsetof(RSPVertexTestZCB, dstIndexStart) == 16);
static_assert(offsetof(RSPVertexTestZCB, indexCount) == 20);

static_assert(sizeof(RSPSmoothNormalCB) == 8);
static_assert(offsetof(RSPSmoothNormalCB, indexCount) == 4);

static_assert(sizeof(TextureDecodeCB) == 32);
static_assert(offsetof(TextureDecodeCB, fmt) == 8);
static_assert(offsetof(TextureDecodeCB, siz) == 12);
static_assert(offsetof(TextureDecodeCB, address) == 16);
static_assert(offsetof(TextureDecodeCB, stride) == 20);
static_assert(offsetof(TextureDecodeCB, tlut) == 24);
static_assert(offsetof(TextureDecodeCB, palette) == 28);

static_assert(sizeof(TextureCopyCB) == 16);
static_assert(offsetof(TextureCopyCB, uvScale) == 8);

static_assert(sizeof(FbReinterpretCB) == 52);
static_assert(offsetof(FbReinterpretCB, sampleScale) == 8);
static_assert(offsetof(FbReinterpretCB, tlutFormat) == 28);
static_assert(offsetof(FbReinterpretCB, ditherOffset) == 40);
static_assert(offsetof(FbReinterpretCB, usesHDR) == 48);

static_assert(sizeof(FbCommonCB) == 36);
static_assert(offsetof(FbCommonCB, resolution) == 8);
static_assert(offsetof(FbCommonCB, fmt) == 16);
static_assert(offsetof(FbCommonCB, usesHDR) == 32);

static_assert(sizeof(RenderTargetCopyCB) == 4);
static_assert(sizeof(FbChangesDrawCommonCB) == 8);

static_assert(sizeof(BoxFilterCB) == 24);
static_assert(offsetof(BoxFilterCB, resolutionScale) == 8);
static_assert(offsetof(BoxFilterCB, misalignment) == 16);

static_assert(sizeof(BicubicCB) == 16);
static_assert(offsetof(BicubicCB, OutputResolution) == 8);

static_assert(sizeof(GaussianFilterCB) == 16);
static_assert(offsetof(GaussianFilterCB, TexelSize) == 8);

static_assert(sizeof(LuminanceHistogramCB) == 16);
static_assert(offsetof(LuminanceHistogramCB, oneOverLuminanceRange) == 12);

static_assert(sizeof(HistogramAverageCB) == 20);
static_assert(offsetof(HistogramAverageCB, tau) == 16);

static_assert(sizeof(HistogramSetCB) == 4);

static_assert(sizeof(VideoInterfaceCB) == 20);
static_assert(offsetof(VideoInterfaceCB, textureResolution) == 8);
static_assert(offsetof(VideoInterfaceCB, gamma) == 16);

} // namespace interop
#endif

#undef VELTRA_DEFAULT
#undef VELTRA_CONSTANT

#endif
