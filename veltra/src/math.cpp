/*
 * Supplies the renderer's fixed-point rectangles and matrices along with its float matrix helpers.
 * Matrices act on row vectors, so translation sits in row 3 and perspective in the fourth column.
 * For interpolation, decomposeMatrix splits a matrix into parts, lerpTransforms blends two sets of
 * parts, and recomposeMatrix multiplies the result together in the order the split assumed.
 * Rectangles hold quarter pixels and saturate rather than wrap when scaled.
 */
#include "veltra/math.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace Veltra {

namespace {

constexpr float Epsilon = FLT_EPSILON;

// Float to i32, saturating (NaN gives 0), so a rectangle far out of range
// stays ordered instead of wrapping.
int32_t saturateToInt32(float v) {
    if (!(v == v)) return 0;
    // The largest int32_t has no exact float, so the test uses 2^31, the first value that does not
    // fit. -2^31 itself is representable and passes through to the cast.
    if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int32_t saturateTimes4(int32_t pixels) {
    const int64_t v = int64_t(pixels) * 4;
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Quarter pixels to pixels, optionally rounding up; computed wide so that the
// accumulation extremes do not overflow.
int32_t toPixels(int32_t value, bool roundUp) { return int32_t((int64_t(value) + (roundUp ? 3 : 0)) >> 2); }

// s15.16 bits of a float element, toward zero. Out of the 64-bit range
// (or NaN) the element counts as 0.
int64_t fixedBits(float m) {
    const double f = std::trunc(double(m) * 65536.0);
    // The limit lies just under 2^63, which keeps the conversion below defined.
    if (!(std::fabs(f) < 9.2e18)) return 0;
    return int64_t(f);
}

float4x4 embed(const float3x3& r) { return {{r[0], 0.0f}, {r[1], 0.0f}, {r[2], 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}; }

bool matrixIsFinite(const float4x4& m) {
    for (int n = 0; n < 16; ++n) {
        if (!std::isfinite(m.element(n))) return false;
    }
    return true;
}

} // namespace

// FixedRect

bool FixedRect::isEmpty() const { return !(ulx < lrx && uly < lry); }

// Rounds the start down and the end up, both before and after scaling, so the result covers the
// scaled area and lies on whole pixels. With sx = 1.5, ulx = 6 becomes pixel 1, then 1.5, then 1,
// stored as 4; lrx = 9 becomes 3, then 4.5, then 5, stored as 20.
FixedRect FixedRect::scaled(float sx, float sy) const {
    return {saturateTimes4(saturateToInt32(std::floor(float(ulx >> 2) * sx))),
            saturateTimes4(saturateToInt32(std::floor(float(uly >> 2) * sy))),
            saturateTimes4(saturateToInt32(std::ceil(float(toPixels(lrx, true)) * sx))),
            saturateTimes4(saturateToInt32(std::ceil(float(toPixels(lry, true)) * sy)))};
}

// A value of 5 gives pixel 1, or 2 when rounding up. Negative values round the same way along the
// axis: -5 gives -2, or -1 when rounding up.
int32_t FixedRect::left(bool roundUp) const { return toPixels(ulx, roundUp); }
int32_t FixedRect::top(bool roundUp) const { return toPixels(uly, roundUp); }
int32_t FixedRect::right(bool roundUp) const { return toPixels(lrx, roundUp); }
int32_t FixedRect::bottom(bool roundUp) const { return toPixels(lry, roundUp); }
int32_t FixedRect::width(bool roundStart, bool roundEnd) const { return right(roundEnd) - left(roundStart); }
int32_t FixedRect::height(bool roundStart, bool roundEnd) const { return bottom(roundEnd) - top(roundStart); }

// Takes quarter pixels, the unit of the rectangle, and counts the right and bottom edges as
// inside.
bool FixedRect::contains(int32_t x, int32_t y) const {
    if (isNull()) return false;
    return ulx <= x && x <= lrx && uly <= y && y <= lry;
}

// True when other lies inside this rectangle, not the reverse; shared edges count as inside.
bool FixedRect::fullyInside(const FixedRect& other) const {
    return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
}

// FixedMatrix

float FixedMatrix::fixedToFloat(int16_t integer, uint16_t fraction) {
    // Joined as unsigned so that the sign bit is not shifted as a signed value. An integer part of
    // -1 with fraction 0x8000 gives 0xFFFF8000, which is -0.5.
    const int32_t bits = int32_t((uint32_t(uint16_t(integer)) << 16) | fraction);
    return float(bits) / 65536.0f;
}

float FixedMatrix::toFloat(int i, int j) const {
    // The 16-bit halves of each 32-bit word are swapped in memory, so column 0 is read from index
    // 1 and column 1 from index 0.
    const int n = 4 * i + (j ^ 1);
    return fixedToFloat(integer[n], fraction[n]);
}

float4x4 FixedMatrix::toMatrix4x4() const {
    float4x4 m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = toFloat(i, j);
    return m;
}

void FixedMatrix::modifyMatrix4x4Integer(float4x4& matrix, int i, int j, int16_t integer) {
    const int64_t f = fixedBits(matrix[i][j]);
    // Keeps the low 16 bits and replaces the rest: 2.25 with a new integer part of -3 becomes -3 +
    // 0.25 = -2.75. The multiplication avoids shifting a negative number.
    const int64_t bits = int64_t(integer) * 65536 + (f & 0xFFFF);
    matrix[i][j] = float(bits) / 65536.0f;
}

void FixedMatrix::modifyMatrix4x4Fraction(float4x4& matrix, int i, int j, uint16_t fraction) {
    const int64_t f = fixedBits(matrix[i][j]);
    // The integer part kept here is the floor, as in two's complement. -1.25 is stored as -2 +
    // 0.75, so a new fraction of 0x8000 gives -1.5.
    const int64_t bits = (f & ~int64_t(0xFFFF)) | fraction;
    matrix[i][j] = float(bits) / 65536.0f;
}

// Matrix helpers

bool matrixIsNaN(const float4x4& m) {
    for (int n = 0; n < 16; ++n) {
        if (std::isnan(m.element(n))) return true;
    }
    return false;
}

float4x4 matrixScale(float s) { return matrixScale(float3(s)); }

float4x4 matrixScale(const float3& s) {
    float4x4 m = float4x4::identity();
    m[0][0] = s.x;
    m[1][1] = s.y;
    m[2][2] = s.z;
    return m;
}

float4x4 matrixTranslation(const float3& t) {
    float4x4 m = float4x4::identity();
    m[3] = float4(t, 1.0f);
    return m;
}

float4x4 matrixRotationX(float a) {
    float4x4 m = float4x4::identity();
    m[0][0] = std::cos(a);
    m[0][1] = -std::sin(a);
    m[1][0] = std::sin(a);
    m[1][1] = std::cos(a);
    return m;
}

float4x4 matrixRotationY(float a) {
    float4x4 m = float4x4::identity();
    m[0][0] = std::cos(a);
    m[0][2] = std::sin(a);
    m[2][0] = -std::sin(a);
    m[2][2] = std::cos(a);
    return m;
}

float4x4 matrixRotationZ(float a) {
    float4x4 m = float4x4::identity();
    m[1][1] = std::cos(a);
    m[1][2] = -std::sin(a);
    m[2][1] = std::sin(a);
    m[2][2] = std::cos(a);
    return m;
}

float3x3 extract3x3(const float4x4& m) { return {m[0].xyz(), m[1].xyz(), m[2].xyz()}; }

// A zero row (a degenerate matrix) stays zero instead of becoming NaN.
float3x3 rotationFrom3x3(const float3x3& r) {
    float3x3 result = r;
    for (int i = 0; i < 3; ++i) {
        const float len = length(r[i]);
        if (len > 0.0f) result[i] = r[i] / len;
    }
    return result;
}

float traceFrom3x3(const float3x3& r) { return r[0][0] + r[1][1] + r[2][2]; }

float matrixDifference(const float4x4& a, const float4x4& b) {
    float sum = 0.0f;
    for (int n = 0; n < 16; ++n) sum += std::fabs(a.element(n) - b.element(n));
    return sum;
}

bool isMatrixAffine(const float4x4& m) {
    return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

bool isMatrixIdentity(const float4x4& m) { return m == float4x4::identity(); }

// An affine matrix has 1 in this corner and a pure perspective projection has 0; a value away from
// both suggests a view and a projection multiplied together.
bool isMatrixViewProj(const float4x4& m) { return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f; }

float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t) { return a + (b - a) * t; }

// Blends the upper 3x3 part; the translation row and the w column come from b unchanged.
float4x4 lerpMatrix3x3(const float4x4& a, const float4x4& b, float t) {
    float4x4 r = b;
    for (int i = 0; i < 3; ++i) r[i] = float4(lerp(a[i].xyz(), b[i].xyz(), t), b[i].w);
    return r;
}

float4x4 lerpMatrixComponents(const float4x4& a, const float4x4& b, bool linear, bool angular, bool perspective,
                              float t) {
    // Parts whose flag is off stay as in b. The first two steps carry over the w already in r,
    // which leaves that column to the perspective step.
    float4x4 r = b;
    if (angular) {
        for (int i = 0; i < 3; ++i) r[i] = float4(lerp(a[i].xyz(), b[i].xyz(), t), r[i].w);
    }
    if (linear) r[3] = float4(lerp(a[3].xyz(), b[3].xyz(), t), r[3].w);
    if (perspective) {
        for (int i = 0; i < 4; ++i) r[i].w = a[i].w + t * (b[i].w - a[i].w);
    }
    return r;
}

void matrixDecomposeViewProj(const float4x4& m, float4x4& view, float4x4& proj) {
    view = float4x4::identity();
    proj = float4x4::identity();
    // Assumes a projection whose w output is -z. The w column of the product is then the negated z
    // column of the view, which the next loop reads back.
    proj[2][3] = -1.0f;
    proj[3][3] = 0.0f;
    for (int i = 0; i < 4; ++i) view[i][2] = -m[i][3];
    // With the view's z column known, row 0 of the product yields the z scale and row 3 yields the
    // z offset.
    proj[2][2] = m[0][2] / -m[0][3];
    proj[3][2] = m[3][2] - proj[2][2] * view[3][2];
    // The rotation columns of a view have unit length, so the length of a product column is the
    // projection's x or y scale.
    proj[0][0] = length(float3(m[0][0], m[1][0], m[2][0]));
    proj[1][1] = length(float3(m[0][1], m[1][1], m[2][1]));
    for (int i = 0; i < 4; ++i) {
        view[i][0] = m[i][0] / proj[0][0];
        view[i][1] = m[i][1] / proj[1][1];
    }
    // A matrix without a perspective w column (m03 = 0) or with a zero column
    // divides by zero: infinities are as unusable as NaN.
    if (!matrixIsFinite(view) || !matrixIsFinite(proj)) {
        view = float4x4::identity();
        proj = m;
    }
}

// Solves for the view distance at which clip z equals -w; farPlaneFromProj does the same for z =
// w. With p22 = -1.2222, p23 = -1, p32 = -22.222 and p33 = 0 they give about 10 and 100.
float nearPlaneFromProj(const float4x4& p) { return std::max(1e-5f, (p[3][3] + p[3][2]) / (p[2][2] + p[2][3])); }

float farPlaneFromProj(const float4x4& p) { return std::max(1e-4f, (p[3][2] - p[3][3]) / (p[2][2] - p[2][3])); }

// The vertical angle in radians. With p[2][3] = -1, a y scale of 1 gives 2 * atan(1), a right
// angle.
float fovFromProj(const float4x4& p) { return std::max(0.01f, 2.0f * std::atan(-p[2][3] / p[1][1])); }

float pseudoRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    // The state wraps modulo 2^32 by unsigned arithmetic. 24 bits fit a float exactly, so the
    // result stays below 1.
    return float(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

float2 barycentricCoordinates(const float2& p, const float2& a, const float2& b, const float2& c) {
    // Twice the signed area of the triangle, which must not be zero. The result holds the weights
    // of b and c, and a has what remains: for (0,0), (1,0), (0,1) the point (0.25, 0.5) gives 0.25
    // and 0.5, leaving 0.25 for a.
    const float d = b.x * c.y - b.y * c.x + (b.y - c.y) * a.x + (c.x - b.x) * a.y;
    const float wb = ((c.y - a.y) * p.x + (a.x - c.x) * p.y + (c.x * a.y - a.x * c.y)) / d;
    const float wc = ((a.y - b.y) * p.x + (b.x - a.x) * p.y + (b.y * a.x - b.x * a.y)) / d;
    return {wb, wc};
}

bool epsilonEqual(float x, float y) { return std::fabs(x - y) < Epsilon; }

float3 vecCombine(const float3& a, const float3& b, float sa, float sb) { return a * sa + b * sb; }

// Needs a vector of non-zero length; decomposeMatrix ensures this with its determinant test.
float3 vecScale(const float3& v, float len) { return v * (len / length(v)); }

// Decomposition

bool decomposeMatrix(const float4x4& m, quaternion& rotation, float3& scale, float3& skew, float3& translation,
                     float4& perspective, bool& flipped) {
    // The comparisons are written so that NaN fails them.
    if (!(std::fabs(m[3][3]) >= Epsilon)) return false;
    // The scale hidden in the corner element is divided out here and not returned, so
    // recomposeMatrix gives back this normalised matrix.
    const float4x4 local = m * (1.0f / m[3][3]);
    float3 row[3] = {local[0].xyz(), local[1].xyz(), local[2].xyz()};
    if (!(std::fabs(determinant(float3x3(row[0], row[1], row[2]))) >= Epsilon)) return false;

    if (std::fabs(local[0][3]) < Epsilon && std::fabs(local[1][3]) < Epsilon && std::fabs(local[2][3]) < Epsilon) {
        perspective = {0.0f, 0.0f, 0.0f, 1.0f};
    } else {
        float4x4 pmat = local;
        for (int i = 0; i < 3; ++i) pmat[i][3] = 0.0f;
        pmat[3][3] = 1.0f;
        const float4 rhs(local[0][3], local[1][3], local[2][3], local[3][3]);
        // Multiplying the row by the transposed inverse solves for the column that pmat maps onto
        // the old w column. That is the column recomposeMatrix puts in first.
        perspective = mul(rhs, transpose(inverse(pmat)));
    }

    translation = local[3].xyz();

    // Makes the rows perpendicular one after another and records what is removed as skew. Rows
    // (2,0,0) and (3,3,0) give scale.x = 2, a raw skew.z of 3, a second row of (0,3,0) and scale.y
    // = 3, so skew.z ends as 1.
    scale.x = length(row[0]);
    row[0] = vecScale(row[0], 1.0f);
    skew.z = dot(row[0], row[1]);
    row[1] = vecCombine(row[1], row[0], 1.0f, -skew.z);
    scale.y = length(row[1]);
    row[1] = vecScale(row[1], 1.0f);
    skew.z /= scale.y;
    skew.y = dot(row[0], row[2]);
    row[2] = vecCombine(row[2], row[0], 1.0f, -skew.y);
    skew.x = dot(row[1], row[2]);
    row[2] = vecCombine(row[2], row[1], 1.0f, -skew.x);
    scale.z = length(row[2]);
    row[2] = vecScale(row[2], 1.0f);
    skew.y /= scale.z;
    skew.x /= scale.z;

    // A mirrored basis is no rotation and has no quaternion. Negating all three rows makes it one,
    // and negating the scale as well keeps their product the same.
    flipped = dot(row[0], cross(row[1], row[2])) < 0.0f;
    if (flipped) {
        scale = -scale;
        for (float3& r : row) r = -r;
    }

    const float trace = row[0][0] + row[1][1] + row[2][2];
    if (trace > 0.0f) {
        const float root = std::sqrt(trace + 1.0f);
        const float s = 0.5f / root;
        rotation = {(row[1][2] - row[2][1]) * s, (row[2][0] - row[0][2]) * s, (row[0][1] - row[1][0]) * s, root * 0.5f};
    } else {
        // For a trace of zero or less, w may be near zero and unfit as a divisor, so the largest
        // diagonal element picks the component to solve first. A half turn about x has diagonal 1,
        // -1, -1: i = 0, root = 2, and the result is x = 1 with w = 0.
        constexpr int next[3] = {1, 2, 0};
        int i = 0;
        if (row[1][1] > row[0][0]) i = 1;
        if (row[2][2] > row[i][i]) i = 2;
        const int j = next[i];
        const int k = next[j];
        const float root = std::sqrt(row[i][i] - row[j][j] - row[k][k] + 1.0f);
        const float component = root * 0.5f;
        const float s = 0.25f / component;
        rotation[i] = component;
        rotation[j] = (row[i][j] + row[j][i]) * s;
        rotation[k] = (row[i][k] + row[k][i]) * s;
        rotation.w = (row[j][k] - row[k][j]) * s;
    }
    return true;
}

DecomposedTransform::DecomposedTransform(const float4x4& m) {
    // On failure decomposeMatrix returns before writing any output, so check valid before using
    // the parts.
    valid = decomposeMatrix(m, rotation, scale, skew, translation, perspective, flipped);
}

float4x4 recomposeMatrix(const quaternion& rotation, const float3& scale, const float3& skew, const float3& translation,
                         const float4& perspective) {
    float4x4 m = float4x4::identity();
    for (int i = 0; i < 4; ++i) m[i][3] = perspective[i];
    m = mul(matrixTranslation(translation), m);
    m = mul(embed(rotationMatrix(rotation)), m);
    // Each shear is multiplied on the left, and x has to come before z: row 2 must take its share
    // of row 1 before skew.z mixes row 0 into that row.
    if (skew.x != 0.0f) {
        float4x4 shear = float4x4::identity();
        shear[2][1] = skew.x;
        m = mul(shear, m);
    }
    if (skew.y != 0.0f) {
        float4x4 shear = float4x4::identity();
        shear[2][0] = skew.y;
        m = mul(shear, m);
    }
    if (skew.z != 0.0f) {
        float4x4 shear = float4x4::identity();
        shear[1][0] = skew.z;
        m = mul(shear, m);
    }
    for (int i = 0; i < 3; ++i) m[i] *= scale[i];
    return m;
}

DecomposedTransform lerpTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t, bool linear,
                                   bool angular, bool scale, bool skew, bool perspective, bool spherical) {
    DecomposedTransform r = b;
    if (linear) r.translation = lerp(a.translation, b.translation, t);
    if (angular) {
        const quaternion q0 = a.rotation;
        quaternion q1 = b.rotation;
        float d = dot(q0, q1);
        // q and -q are the same rotation, so flipping one side makes the blend take the shorter
        // way round.
        if (!(d > 0.0f)) {
            q1 = -q1;
            d = -d;
        }
        quaternion q;
        // Rounding can push the dot product of two unit quaternions slightly past 1, where acos
        // returns NaN.
        const float theta = std::acos(std::clamp(d, -1.0f, 1.0f));
        const float sinTheta = std::sin(theta);
        // Nearly equal rotations would divide by almost zero; the linear blend is practically the
        // same there, and the normalisation below restores its length.
        if (spherical && sinTheta > 1e-6f) {
            // Constant angular speed along the arc between the two rotations.
            q = q0 * (std::sin((1.0f - t) * theta) / sinTheta) + q1 * (std::sin(t * theta) / sinTheta);
        } else {
            q = q0 + (q1 - q0) * t;
        }
        r.rotation = normalize(q);
    }
    if (scale) r.scale = lerp(a.scale, b.scale, t);
    if (skew) r.skew = lerp(a.skew, b.skew, t);
    if (perspective) r.perspective = lerp(a.perspective, b.perspective, t);
    // Set whatever the inputs held, so callers must check that a and b are valid beforehand.
    r.valid = true;
    // The sign of a mirrored matrix already sits in its scale, which is what recomposeMatrix
    // reads.
    r.flipped = false;
    return r;
}

} // namespace Veltra
