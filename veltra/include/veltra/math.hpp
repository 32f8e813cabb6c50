// Renderer math: N64 fixed-point rectangles and matrices, matrix helpers,
// the view-projection split, decomposition of transforms and their
// interpolation, barycentric coordinates and a small pseudo-random generator.
#pragma once

#include <algorithm>
#include <cstdint>

#include "veltra/math_types.hpp"

namespace Veltra {

// Rectangle in 10.2 fixed point (quarter pixels), corners inclusive.
struct FixedRect {
    int32_t ulx, uly, lrx, lry;

    // The empty rectangle used for accumulation: the first merge takes the
    // other rectangle's corners.
    FixedRect() { reset(); }
    FixedRect(int32_t ulx_, int32_t uly_, int32_t lrx_, int32_t lry_) : ulx(ulx_), uly(uly_), lrx(lrx_), lry(lry_) {}

    void reset() {
        ulx = 0x7FFFFFFF;
        uly = 0x7FFFFFFF;
        lrx = -0x7FFFFFFF - 1;
        lry = -0x7FFFFFFF - 1;
    }
    bool isEmpty() const;
    bool isNull() const { return lrx < ulx || lry < uly; }
    void merge(const FixedRect& other) {
        ulx = std::min(ulx, other.ulx);
        uly = std::min(uly, other.uly);
        lrx = std::max(lrx, other.lrx);
        lry = std::max(lry, other.lry);
    }
    // Whole pixels, rounded outward, back in quarter pixels.
    FixedRect scaled(float sx, float sy) const;
    int32_t left(bool roundUp) const;
    int32_t top(bool roundUp) const;
    int32_t right(bool roundUp) const;
    int32_t bottom(bool roundUp) const;
    int32_t width(bool roundStart, bool roundEnd) const;
    int32_t height(bool roundStart, bool roundEnd) const;
    FixedRect intersection(const FixedRect& other) const {
        if (isNull() || other.isNull()) return FixedRect();
        return {std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx), std::min(lry, other.lry)};
    }
    bool contains(int32_t x, int32_t y) const;
    bool fullyInside(const FixedRect& other) const;

    friend bool operator==(const FixedRect&, const FixedRect&) = default;
};

// N64 s15.16 matrix exactly as it lies in RDRAM: sixteen integer halfwords,
// then sixteen fraction halfwords, each set row-major. RDRAM keeps 32-bit
// words in host order, so the halfwords of each word are swapped: element
// (i, j) is at index 4i + (j ^ 1) of each set.
struct FixedMatrix {
    int16_t integer[16];
    uint16_t fraction[16];

    static float fixedToFloat(int16_t integer, uint16_t fraction);
    float toFloat(int i, int j) const;
    float4x4 toMatrix4x4() const;
    // Replace the integer or the fraction half of one element of a float matrix.
    static void modifyMatrix4x4Integer(float4x4& matrix, int i, int j, int16_t integer);
    static void modifyMatrix4x4Fraction(float4x4& matrix, int i, int j, uint16_t fraction);
};
static_assert(sizeof(FixedMatrix) == 64);

// Translation, rotation, scale, skew and perspective of a 4 × 4 matrix.
struct DecomposedTransform {
    quaternion rotation;
    float3 scale;
    float3 skew; // x: yz shear, y: xz shear, z: xy shear
    float3 translation;
    float4 perspective;
    bool flipped = false; // negative determinant: the scale was negated
    bool valid = false;

    DecomposedTransform() = default;
    explicit DecomposedTransform(const float4x4& m);
};

constexpr float sqr(float x) { return x * x; }
bool matrixIsNaN(const float4x4& m);
float4x4 matrixScale(float s);
float4x4 matrixScale(const float3& s);
float4x4 matrixTranslation(const float3& t);
float4x4 matrixRotationX(float radians);
float4x4 matrixRotationY(float radians);
float4x4 matrixRotationZ(float radians);
float3x3 extract3x3(const float4x4& m);
float3x3 rotationFrom3x3(const float3x3& r);
float traceFrom3x3(const float3x3& r);
float matrixDifference(const float4x4& a, const float4x4& b);
bool isMatrixAffine(const float4x4& m);
bool isMatrixIdentity(const float4x4& m);
bool isMatrixViewProj(const float4x4& m);
float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t);
float4x4 lerpMatrix3x3(const float4x4& a, const float4x4& b, float t);
float4x4 lerpMatrixComponents(const float4x4& a, const float4x4& b, bool linear, bool angular, bool perspective,
                              float t);

// Splits a combined view-projection into a view and a perspective projection
// of the standard shape; a matrix that does not split gives the identity view
// and the matrix itself as projection.
void matrixDecomposeViewProj(const float4x4& viewProj, float4x4& view, float4x4& proj);
float nearPlaneFromProj(const float4x4& p);
float farPlaneFromProj(const float4x4& p);
float fovFromProj(const float4x4& p); // radians

// Linear congruential generator over the caller's state; result in [0, 1).
float pseudoRandom(uint32_t& state);
// Weights of b and c of the point p in the triangle (a, b, c); a's weight is
// one minus their sum.
float2 barycentricCoordinates(const float2& p, const float2& a, const float2& b, const float2& c);

bool epsilonEqual(float x, float y);
float3 vecCombine(const float3& a, const float3& b, float sa, float sb);
float3 vecScale(const float3& v, float length);

bool decomposeMatrix(const float4x4& m, quaternion& rotation, float3& scale, float3& skew, float3& translation,
                     float4& perspective, bool& flipped);
float4x4 recomposeMatrix(const quaternion& rotation, const float3& scale, const float3& skew, const float3& translation,
                         const float4& perspective);
DecomposedTransform lerpTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t, bool linear,
                                   bool angular, bool scale, bool skew, bool perspective, bool spherical);

} // namespace Veltra
