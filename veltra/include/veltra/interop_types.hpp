// Packed vector types and the GPU records only the C++ side declares (the
// shaders read GPUTile as 32-bit words); the records the shaders declare
// too are in shader_interop.hpp. Their layout is the GPU's: float3 is 12
// bytes here, unlike the four-lane math type.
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

struct int2 {
    int32_t x = 0, y = 0;
    friend constexpr bool operator==(const int2&, const int2&) = default;
};

static_assert(sizeof(uint2) == 8 && alignof(uint2) == 4);
static_assert(sizeof(int2) == 8 && alignof(int2) == 4);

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

} // namespace interop
