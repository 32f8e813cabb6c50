// Packed vector types and records shared with the shaders. Their layout is
// the GPU's: float3 is 12 bytes here, unlike the four-lane math type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veltra/math_types.hpp"

namespace interop {

struct float2 {
    float x = 0.0f, y = 0.0f;
    constexpr float2() = default;
    constexpr float2(float x_, float y_) : x(x_), y(y_) {}
    constexpr float2(const Veltra::math::float2& v) : x(v.x), y(v.y) {}
    constexpr operator Veltra::math::float2() const { return {x, y}; }
    friend constexpr bool operator==(const float2&, const float2&) = default;
};

struct float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    constexpr float3() = default;
    constexpr float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    constexpr float3(const Veltra::math::float3& v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator Veltra::math::float3() const { return {x, y, z}; }
    friend constexpr bool operator==(const float3&, const float3&) = default;
};

struct float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    constexpr float4() = default;
    constexpr float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr float4(const Veltra::math::float4& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}
    constexpr operator Veltra::math::float4() const { return {x, y, z, w}; }
    friend constexpr bool operator==(const float4&, const float4&) = default;
};

static_assert(sizeof(float2) == 8 && alignof(float2) == 4);
static_assert(sizeof(float3) == 12 && alignof(float3) == 4);
static_assert(sizeof(float4) == 16 && alignof(float4) == 4);

// A light of the renderer's own lighting (GPU and preset record).
struct PointLight {
    float3 position;
    float3 direction;
    float3 diffuseColor;
    float attenuationRadius = 0.0f;
    float pointRadius = 0.0f;
    float spotFalloffCosine = 0.0f;
    float spotMaxCosine = 0.0f;
    float3 specularColor;
    float shadowOffset = 0.0f;
    float attenuationExponent = 0.0f;
    float flickerIntensity = 0.0f;
    uint32_t groupBits = 0;
};

static_assert(sizeof(PointLight) == 80);
static_assert(offsetof(PointLight, position) == 0);
static_assert(offsetof(PointLight, direction) == 12);
static_assert(offsetof(PointLight, diffuseColor) == 24);
static_assert(offsetof(PointLight, attenuationRadius) == 36);
static_assert(offsetof(PointLight, pointRadius) == 40);
static_assert(offsetof(PointLight, spotFalloffCosine) == 44);
static_assert(offsetof(PointLight, spotMaxCosine) == 48);
static_assert(offsetof(PointLight, specularColor) == 52);
static_assert(offsetof(PointLight, shadowOffset) == 64);
static_assert(offsetof(PointLight, attenuationExponent) == 68);
static_assert(offsetof(PointLight, flickerIntensity) == 72);
static_assert(offsetof(PointLight, groupBits) == 76);

struct uint2 {
    uint32_t x = 0, y = 0;
    friend constexpr bool operator==(const uint2&, const uint2&) = default;
};

static_assert(sizeof(uint2) == 8 && alignof(uint2) == 4);

// One tile of a draw call as the raster shaders read it (set 0, binding 4,
// stride 52).
struct GPUTile {
    float2 ulScale;
    float2 tcScale;
    uint2 texelShift; // (0, 0) for cache textures
    uint2 texelMask;  // all ones for cache textures
    uint32_t textureIndex = 0;
    float3 textureDimensions;
    uint32_t flags = 0; // only the low byte is written
};

static_assert(sizeof(GPUTile) == 52);
static_assert(offsetof(GPUTile, ulScale) == 0);
static_assert(offsetof(GPUTile, tcScale) == 8);
static_assert(offsetof(GPUTile, texelShift) == 16);
static_assert(offsetof(GPUTile, texelMask) == 24);
static_assert(offsetof(GPUTile, textureIndex) == 32);
static_assert(offsetof(GPUTile, textureDimensions) == 36);
static_assert(offsetof(GPUTile, flags) == 48);

// The raster shaders' frame record (set 0, binding 1).
struct FrameParams {
    uint32_t frameCount = 0;
    uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};

static_assert(sizeof(FrameParams) == 12);
static_assert(offsetof(FrameParams, viewUbershaders) == 4);
static_assert(offsetof(FrameParams, ditherNoiseStrength) == 8);

// The raster shaders' framebuffer record (set 3, binding 0).
struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment = 0.0f;
};

static_assert(sizeof(FramebufferParams) == 20);
static_assert(offsetof(FramebufferParams, resolutionScale) == 8);
static_assert(offsetof(FramebufferParams, horizontalMisalignment) == 16);

// One draw call's indices into the workload's records (structured buffer,
// set 0, binding 5, stride 20).
struct RenderIndices {
    uint32_t instanceIndex = 0;
    uint32_t faceIndicesStart = 0;
    uint32_t rdpTileIndex = 0;
    uint32_t rdpTileCount = 0;
    uint32_t highlightColor = 0;
};

static_assert(sizeof(RenderIndices) == 20);

// Push constants of every raster pipeline (32 bytes): the draw's index into
// the renderer's instances and the vertex shader's scale and offset.
struct RasterParams {
    uint32_t renderIndex = 0;
    uint32_t padding[3] = {};
    float2 screenScale{1.0f, 1.0f};
    float2 screenOffset;
};

static_assert(sizeof(RasterParams) == 32);
static_assert(offsetof(RasterParams, screenScale) == 16);
static_assert(offsetof(RasterParams, screenOffset) == 24);

// Push constants of the RSP process pass and of the world pass: the first
// vertex and the number of vertices of the dispatch, and the two weights of
// the drawn picture.
struct RSPProcessCB {
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
};

static_assert(sizeof(RSPProcessCB) == 16);
static_assert(offsetof(RSPProcessCB, vertexCount) == 4);
static_assert(offsetof(RSPProcessCB, prevFrameWeight) == 8);
static_assert(offsetof(RSPProcessCB, curFrameWeight) == 12);

using RSPWorldCB = RSPProcessCB;

// Push constants of the RSP modify pass.
struct RSPModifyCB {
    uint32_t modifyCount = 0;
};

static_assert(sizeof(RSPModifyCB) == 4);

// Push constants of the vertex depth test.
struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint32_t vertexIndex = 0;
    uint32_t srcIndexStart = 0;
    uint32_t dstIndexStart = 0;
    uint32_t indexCount = 0;
};

static_assert(sizeof(RSPVertexTestZCB) == 24);
static_assert(offsetof(RSPVertexTestZCB, resolutionScale) == 0);
static_assert(offsetof(RSPVertexTestZCB, vertexIndex) == 8);
static_assert(offsetof(RSPVertexTestZCB, srcIndexStart) == 12);
static_assert(offsetof(RSPVertexTestZCB, dstIndexStart) == 16);
static_assert(offsetof(RSPVertexTestZCB, indexCount) == 20);

// Push constants of the smooth-normal pass.
struct RSPSmoothNormalCB {
    uint32_t indexStart = 0;
    uint32_t indexCount = 0;
};

static_assert(sizeof(RSPSmoothNormalCB) == 8);
static_assert(offsetof(RSPSmoothNormalCB, indexStart) == 0);
static_assert(offsetof(RSPSmoothNormalCB, indexCount) == 4);

// Push constants of the TMEM decoding pass: the upload's size, the load
// tile's format and size, its TMEM byte address and row stride in bytes, the
// texture-LUT mode and the palette of a 4-bit tile.
struct TextureDecodeCB {
    uint2 Resolution;
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t address = 0;
    uint32_t stride = 0;
    uint32_t tlut = 0;
    uint32_t palette = 0;
};

static_assert(sizeof(TextureDecodeCB) == 32);
static_assert(offsetof(TextureDecodeCB, fmt) == 8);
static_assert(offsetof(TextureDecodeCB, siz) == 12);
static_assert(offsetof(TextureDecodeCB, address) == 16);
static_assert(offsetof(TextureDecodeCB, stride) == 20);
static_assert(offsetof(TextureDecodeCB, tlut) == 24);
static_assert(offsetof(TextureDecodeCB, palette) == 28);

// Push constants of the texture copy (and of the shader resolve): the
// source texel of a destination texel is uv x uvScale + uvScroll.
struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};

static_assert(sizeof(TextureCopyCB) == 16);
static_assert(offsetof(TextureCopyCB, uvScale) == 8);

// Push constants of a framebuffer reinterpretation: the destination's size,
// the source texel step per destination texel, the two sizes and formats,
// the palette type + 1 (0 for none), the dither of the source framebuffer.
struct FbReinterpretCB {
    uint2 resolution;
    float sampleScale = 1.0f;
    uint32_t srcSiz = 0;
    uint32_t srcFmt = 0;
    uint32_t dstSiz = 0;
    uint32_t dstFmt = 0;
    uint32_t tlutFormat = 0;
    uint32_t ditherPattern = 0;
    uint32_t ditherRandomSeed = 0;
    uint2 ditherOffset;
    uint32_t usesHDR = 0;
};

static_assert(sizeof(FbReinterpretCB) == 52);
static_assert(offsetof(FbReinterpretCB, sampleScale) == 8);
static_assert(offsetof(FbReinterpretCB, tlutFormat) == 28);
static_assert(offsetof(FbReinterpretCB, ditherOffset) == 40);
static_assert(offsetof(FbReinterpretCB, usesHDR) == 48);

} // namespace interop
