/*
 * Checks the fixed-point rectangles and matrices, the matrix helpers, the view-projection split,
 * and the decomposition and interpolation of transforms. Matrices act on row vectors, so in mul(a,
 * b) the transform a applies first and the translation sits in row 3. Hand-computed cases pin down
 * exact values and conventions, while seeded random matrices check that decomposing and
 * recomposing gives the input back up to its homogeneous scale. The helpers at the top build those
 * matrices and compare results with tolerances that grow with the size of the values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "veltra/math.hpp"

using namespace Veltra;

namespace {

constexpr float Pi = 3.14159265358979f;

// The scale is the largest magnitude in a alone, and never below 1, so small matrices are compared
// by absolute difference. Swapping the arguments can change the result.
float maxRelativeDifference(const float4x4& a, const float4x4& b) {
    float largest = 0.0f;
    for (int n = 0; n < 16; ++n) largest = std::max(largest, std::fabs(a.element(n)));
    float diff = 0.0f;
    for (int n = 0; n < 16; ++n) diff = std::max(diff, std::fabs(a.element(n) - b.element(n)));
    return diff / std::max(largest, 1.0f);
}

// The quaternion holds the sine and cosine of half the angle, and its axis must have unit length,
// hence the normalisation.
float4x4 axisRotation(const float3& axis, float angle) {
    const float3 n = normalize(axis);
    const float s = std::sin(angle * 0.5f);
    const quaternion q(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
    const float3x3 r = rotationMatrix(q);
    return {{r[0], 0.0f}, {r[1], 0.0f}, {r[2], 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
}

// Rotation, scale, skew, translation, and optionally a perspective column.
float4x4 randomTransform(std::mt19937& rng, bool withPerspective) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> magnitude(0.2f, 5.0f);
    // The offset keeps z at 1 or more, so the axis can't have zero length when it is normalised.
    const float3 axis(unit(rng), unit(rng), unit(rng) + 2.0f);
    float4x4 m = axisRotation(axis, unit(rng) * Pi);
    float4x4 shear = float4x4::identity();
    shear[1][0] = unit(rng) * 0.5f;
    shear[2][0] = unit(rng) * 0.5f;
    shear[2][1] = unit(rng) * 0.5f;
    m = mul(shear, m);
    // Magnitudes stay at 0.2 or above to keep the matrix invertible. A random sign on x mirrors
    // some of the matrices, which exercises the flipped case.
    const float3 scale(magnitude(rng) * (unit(rng) < 0.0f ? -1.0f : 1.0f), magnitude(rng), magnitude(rng));
    m = mul(matrixScale(scale), m);
    // Assigned after the products, so the scale and shear don't alter the translation.
    m[3] = float4(unit(rng) * 100.0f, unit(rng) * 100.0f, unit(rng) * 100.0f, 1.0f);
    if (withPerspective) {
        for (int i = 0; i < 3; ++i) m[i][3] = unit(rng) * 0.1f;
        // Kept at 0.2 or above, because the decomposition divides by this element.
        m[3][3] = magnitude(rng);
    }
    return m;
}

void expectNear(const float3& a, const float3& b, float tolerance) {
    EXPECT_LE(length(a - b), tolerance * std::max(1.0f, length(b)));
}

// The flipped flag isn't passed on: a mirror is already carried by the signs of the scale.
float4x4 recompose(const DecomposedTransform& d) {
    return recomposeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
}

} // namespace

// FixedRect

TEST(FixedRectTest, EmptyRectangleAccumulates) {
    // A default rectangle has inverted extreme edges. Merging takes minima and maxima, so the
    // first merge yields exactly the rectangle merged in, without a special case.
    FixedRect r;
    EXPECT_TRUE(r.isNull());
    EXPECT_TRUE(r.isEmpty());
    EXPECT_FALSE(r.contains(0, 0));
    r.merge(FixedRect(4, 4, 40, 40));
    EXPECT_EQ(r, FixedRect(4, 4, 40, 40));
    r.merge(FixedRect(-8, 10, 20, 60));
    EXPECT_EQ(r, FixedRect(-8, 4, 40, 60));
    r.reset();
    EXPECT_TRUE(r.isNull());
}

// Coordinates are quarter pixels, and the flag selects rounding up. 7 gives 1 or 2, and -1 gives
// -1 or 0; an integer division would truncate -1 to 0 in both cases.
TEST(FixedRectTest, PixelCoordinatesRoundWithArithmeticShift) {
    const FixedRect r(7, 7, -1, -1);
    EXPECT_EQ(r.left(false), 1);
    EXPECT_EQ(r.left(true), 2);
    EXPECT_EQ(r.right(false), -1);
    EXPECT_EQ(r.right(true), 0);
    const FixedRect screen(0, 0, 1277, 958);
    // The right edge rounds up, (1277 + 3) >> 2 = 320, while the height below rounds down, 958 >>
    // 2 = 239.
    EXPECT_EQ(screen.width(false, true), 320);
    EXPECT_EQ(screen.height(false, false), 239);
    // The accumulation extremes do not overflow.
    const FixedRect empty;
    // The left edge lies close to the largest int32 value, where adding 3 in 32 bits before the
    // shift would overflow.
    EXPECT_EQ(empty.left(true), 0x20000000);
    EXPECT_EQ(empty.right(true), -0x20000000);
}

TEST(FixedRectTest, ScaledRoundsOutwardToWholePixels) {
    // Edges become whole pixels before they are scaled: 5 rounds down to pixel 1 and 9 up to pixel
    // 3, which doubled are pixels 2 and 6, or 8 and 24 in quarter pixels. Scaling first would give
    // 20 for the far edge.
    EXPECT_EQ(FixedRect(5, 5, 9, 9).scaled(2, 2), FixedRect(8, 8, 24, 24));
    EXPECT_EQ(FixedRect(0, 0, 1280, 960).scaled(0.5f, 2.0f), FixedRect(0, 0, 640, 1920));
    EXPECT_EQ(FixedRect(-6, -6, 6, 6).scaled(1, 1), FixedRect(-8, -8, 8, 8));
    EXPECT_TRUE(FixedRect().scaled(2, 2).isNull());
}

TEST(FixedRectTest, IntersectionContainsAndInside) {
    const FixedRect a(0, 0, 100, 100);
    EXPECT_EQ(a.intersection(FixedRect(50, -10, 200, 60)), FixedRect(50, 0, 100, 60));
    EXPECT_TRUE(a.intersection(FixedRect(200, 200, 300, 300)).isEmpty());
    EXPECT_EQ(a.intersection(FixedRect()), FixedRect());
    // Both the near and the far edges belong to the rectangle, so 100 is inside and 101 is not.
    EXPECT_TRUE(a.contains(0, 100));
    EXPECT_TRUE(a.contains(100, 0));
    EXPECT_FALSE(a.contains(101, 50));
    // The argument is the rectangle that has to lie inside a, not the other way round. Shared
    // edges still count as inside.
    EXPECT_TRUE(a.fullyInside(FixedRect(0, 10, 100, 90)));
    EXPECT_FALSE(a.fullyInside(FixedRect(-1, 10, 100, 90)));
}

// FixedMatrix

TEST(FixedMatrixTest, ReadsWordSwappedHalves) {
    // The fraction is unsigned and is added to the signed integer half: -1 + 0.5 = -0.5, and -2 +
    // 0.25 = -1.75.
    EXPECT_EQ(FixedMatrix::fixedToFloat(int16_t(0xFFFF), 0x8000), -0.5f);
    EXPECT_EQ(FixedMatrix::fixedToFloat(-2, 0x4000), -1.75f);
    EXPECT_EQ(FixedMatrix::fixedToFloat(1, 0), 1.0f);

    // Build the RDRAM image: big-endian halfwords, then every word in host order.
    float4x4 expected;
    uint8_t big[64];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Element n is (n - 6) + n / 16, so element 1 is -4.9375. The fraction never carries
            // into the integer half, and the values are exact in a float.
            const int32_t bits = (i * 4 + j - 6) * 65536 + (i * 4 + j) * 0x1000;
            expected[i][j] = float(bits) / 65536.0f;
            const int n = 4 * i + j;
            // The integer halves of all 16 elements fill the first 32 bytes and the fractions the
            // last 32.
            big[2 * n] = uint8_t(uint32_t(bits) >> 24);
            big[2 * n + 1] = uint8_t(uint32_t(bits) >> 16);
            big[32 + 2 * n] = uint8_t(uint32_t(bits) >> 8);
            big[32 + 2 * n + 1] = uint8_t(bits);
        }
    }
    uint8_t host[64];
    // Reversing the bytes of a word also swaps its two halfwords, so elements (0, 0) and (0, 1)
    // trade places in memory and the reader has to undo that.
    for (int b = 0; b < 64; ++b) host[b] = big[b ^ 3];
    FixedMatrix fixed;
    std::memcpy(&fixed, host, sizeof(fixed));
    EXPECT_EQ(fixed.toFloat(0, 1), expected[0][1]);
    EXPECT_EQ(fixed.toMatrix4x4(), expected);
}

TEST(FixedMatrixTest, ModifyReplacesOneHalf) {
    float4x4 m = float4x4::identity();
    m[1][2] = -0.5f; // integer -1, fraction 0x8000
    FixedMatrix::modifyMatrix4x4Integer(m, 1, 2, 3);
    EXPECT_EQ(m[1][2], 3.5f);
    FixedMatrix::modifyMatrix4x4Fraction(m, 1, 2, 0x4000);
    EXPECT_EQ(m[1][2], 3.25f);
    m[0][0] = -2.75f; // integer -3, fraction 0x4000
    // The integer half of -2.75 is its floor, -3, so the new fraction gives -3 + 0.75 = -2.25.
    // Truncating to -2 would give -1.25.
    FixedMatrix::modifyMatrix4x4Fraction(m, 0, 0, 0xC000);
    EXPECT_EQ(m[0][0], -2.25f);
    // A NaN has no fraction to preserve, so the result is the bare integer instead of another NaN.
    m[3][3] = std::numeric_limits<float>::quiet_NaN();
    FixedMatrix::modifyMatrix4x4Integer(m, 3, 3, 2);
    EXPECT_EQ(m[3][3], 2.0f);
}

// Helpers

TEST(MatrixHelpersTest, Predicates) {
    float4x4 m = float4x4::identity();
    EXPECT_TRUE(isMatrixIdentity(m));
    EXPECT_TRUE(isMatrixAffine(m));
    EXPECT_FALSE(isMatrixViewProj(m));
    m[3][3] = 0.0f;
    EXPECT_FALSE(isMatrixViewProj(m));
    EXPECT_FALSE(isMatrixAffine(m));
    m[3][3] = 25.0f;
    EXPECT_TRUE(isMatrixViewProj(m));
    EXPECT_FALSE(matrixIsNaN(m));
    m[2][1] = std::nanf("");
    EXPECT_TRUE(matrixIsNaN(m));
    // The three scaled diagonal elements each differ by 1, and element (3, 3) is 1 in both
    // matrices.
    EXPECT_FLOAT_EQ(matrixDifference(matrixScale(2.0f), float4x4::identity()), 3.0f);
    EXPECT_EQ(traceFrom3x3(extract3x3(matrixScale(float3(1, 2, 3)))), 6.0f);
}

TEST(MatrixHelpersTest, RowVectorsTranslateAndRotate) {
    const float4 p = mul(float4(1, 2, 3, 1), matrixTranslation(float3(10, 20, 30)));
    EXPECT_EQ(p, float4(11, 22, 33, 1));
    const float4 r = mul(float4(1, 0, 0, 1), matrixRotationZ(Pi / 2));
    EXPECT_NEAR(r.y, 0.0f, 1e-6f);
    const float3x3 n = rotationFrom3x3(extract3x3(mul(matrixRotationY(0.3f), matrixScale(float3(2, 3, 4)))));
    EXPECT_NEAR(length(n[1]), 1.0f, 1e-6f);
    // A row of zero length has to stay zero; dividing it by its length would produce NaNs.
    const float3x3 flat = rotationFrom3x3(extract3x3(matrixScale(float3(2, 0, 1))));
    EXPECT_EQ(flat, float3x3({1, 0, 0}, {0, 0, 0}, {0, 0, 1}));
}

TEST(MatrixHelpersTest, LerpMatrixComponentsTakesOnlyFlaggedParts) {
    float4x4 a, b;
    for (int n = 0; n < 16; ++n) {
        a.element(n) = float(n);
        b.element(n) = float(n) + 16.0f;
    }
    // With no flag set, the result is b whatever the weight. A blended element equals a's value
    // plus 4, a quarter of the gap of 16, so the two sources are easy to tell apart below.
    EXPECT_EQ(lerpMatrixComponents(a, b, false, false, false, 0.25f), b);
    EXPECT_EQ(lerpMatrix(a, b, 0.25f).element(5), 9.0f);

    const float4x4 angular = lerpMatrixComponents(a, b, false, true, false, 0.25f);
    // Row 1 blends x, y and z to 4 + 4, 5 + 4 and 6 + 4, while w comes straight from b as 7 + 16 =
    // 23.
    EXPECT_EQ(angular[1], float4(8, 9, 10, 23));
    EXPECT_EQ(angular[3], b[3]);
    EXPECT_EQ(lerpMatrix3x3(a, b, 0.25f), angular);

    const float4x4 linear = lerpMatrixComponents(a, b, true, false, false, 0.25f);
    EXPECT_EQ(linear[3], float4(16, 17, 18, 31));
    EXPECT_EQ(linear[0], b[0]);

    const float4x4 perspective = lerpMatrixComponents(a, b, false, false, true, 0.25f);
    // This flag blends the w column alone: 3 + 4 = 7, with the rest of the row taken from b.
    EXPECT_EQ(perspective[0], float4(16, 17, 18, 7));
    EXPECT_EQ(perspective[3][3], 19.0f);
}

TEST(MatrixHelpersTest, PseudoRandomAndBarycentric) {
    uint32_t state = 0;
    const float first = pseudoRandom(state);
    EXPECT_EQ(state, 0x3C6EF35Fu);
    // The result is the low 24 bits of the new state over 2^24, which a float holds exactly and
    // which stays below 1. Here it is about 0.433.
    EXPECT_EQ(first, float(0x6EF35F) / 16777216.0f);
    pseudoRandom(state);
    EXPECT_EQ(state, 0x3C6EF35Fu * 1664525u + 1013904223u);

    const float2 a(0, 0), b(4, 0), c(0, 2);
    // The two results are the weights of b and c. The weight of a is what remains to 1, so the
    // corner a itself gives (0, 0).
    EXPECT_EQ(barycentricCoordinates(a, a, b, c), float2(0, 0));
    EXPECT_EQ(barycentricCoordinates(b, a, b, c), float2(1, 0));
    EXPECT_EQ(barycentricCoordinates(c, a, b, c), float2(0, 1));
    const float2 centre = barycentricCoordinates(float2(4.0f / 3, 2.0f / 3), a, b, c);
    EXPECT_NEAR(centre.x, 1.0f / 3, 1e-6f);
    EXPECT_NEAR(centre.y, 1.0f / 3, 1e-6f);
}

// View-projection split

TEST(ViewProjTest, SplitsViewAndPerspective) {
    const float n = 10.0f, f = 5000.0f, fov = 1.2f;
    float4x4 proj;
    const float cot = 1.0f / std::tan(fov / 2);
    proj[0] = {cot / 1.333f, 0, 0, 0};
    proj[1] = {0, cot, 0, 0};
    proj[2] = {0, 0, -(f + n) / (f - n), -1};
    proj[3] = {0, 0, -2 * f * n / (f - n), 0};
    float4x4 view = mul(axisRotation(float3(0.3f, 1, 0.2f), 0.7f), axisRotation(float3(1, 0, 0), -0.2f));
    view[3] = {120, -40, 300, 1};
    const float4x4 viewProj = mul(view, proj);
    ASSERT_TRUE(isMatrixViewProj(viewProj));

    float4x4 v, p;
    matrixDecomposeViewProj(viewProj, v, p);
    EXPECT_LT(maxRelativeDifference(mul(v, p), viewProj), 1e-5f);
    EXPECT_LT(maxRelativeDifference(v, view), 1e-4f);
    EXPECT_NEAR(nearPlaneFromProj(p), n, n * 1e-3f);
    // The far plane has a looser bound because it depends on how far proj[2][2] is from -1, here
    // about 0.004, so rounding in that element is magnified some 250 times.
    EXPECT_NEAR(farPlaneFromProj(p), f, f * 1e-2f);
    EXPECT_NEAR(fovFromProj(p), fov, 1e-5f);
}

TEST(ViewProjTest, MatrixThatDoesNotSplitIsKept) {
    // No perspective w column: the split would divide by zero.
    float4x4 m = matrixScale(float3(2, 3, 4));
    m[0][2] = 0.5f;
    m[3][3] = 2.0f;
    float4x4 v, p;
    matrixDecomposeViewProj(m, v, p);
    // On failure the view becomes the identity and the projection keeps the input, so their
    // product still equals the original matrix.
    EXPECT_EQ(v, float4x4::identity());
    EXPECT_EQ(p, m);
    matrixDecomposeViewProj(float4x4(), v, p);
    EXPECT_EQ(v, float4x4::identity());
    EXPECT_EQ(p, float4x4());
    EXPECT_EQ(nearPlaneFromProj(float4x4()), 1e-5f);
}

// Decomposition

TEST(DecomposeTest, FailsWithoutHomogeneousScaleOrWhenSingular) {
    float4x4 m = float4x4::identity();
    m[3][3] = 0.0f;
    EXPECT_FALSE(DecomposedTransform(m).valid);
    EXPECT_FALSE(DecomposedTransform(matrixScale(float3(1, 0, 1))).valid);
    m = float4x4::identity();
    m[1][1] = std::nanf("");
    EXPECT_FALSE(DecomposedTransform(m).valid);
    EXPECT_TRUE(DecomposedTransform(float4x4::identity()).valid);
}

// A negative determinant can't come from a rotation, so the scale is negated on all three axes.
// That leaves diag(1, -1, -1), a half turn about x, whose quaternion is (1, 0, 0, 0).
TEST(DecomposeTest, MirrorIsFlippedHalfTurn) {
    const float4x4 mirror = matrixScale(float3(-1, 1, 1));
    const DecomposedTransform d(mirror);
    ASSERT_TRUE(d.valid);
    EXPECT_TRUE(d.flipped);
    EXPECT_EQ(d.scale, float3(-1, -1, -1));
    EXPECT_EQ(d.rotation, quaternion(1, 0, 0, 0));
    EXPECT_EQ(d.perspective, float4(0, 0, 0, 1));
    EXPECT_LT(maxRelativeDifference(recompose(d), mirror), 1e-6f);
}

TEST(DecomposeTest, KnownComponents) {
    float4x4 shear = float4x4::identity();
    shear[1][0] = 0.25f; // xy
    // Built in the order scale, shear, rotation, translation, which is the order the decomposition
    // assumes; any other order would yield different components.
    float4x4 m = mul(mul(mul(matrixScale(float3(2, 3, 4)), shear), axisRotation(float3(0, 0, 1), Pi / 2)),
                     matrixTranslation(float3(5, 6, 7)));
    const DecomposedTransform d(m);
    ASSERT_TRUE(d.valid);
    EXPECT_FALSE(d.flipped);
    EXPECT_NEAR(d.scale.x, 2, 1e-5f);
    EXPECT_NEAR(d.scale.y, 3, 1e-5f);
    EXPECT_NEAR(d.scale.z, 4, 1e-5f);
    EXPECT_NEAR(d.skew.z, 0.25f, 1e-5f);
    EXPECT_NEAR(d.skew.x, 0, 1e-6f);
    EXPECT_EQ(d.translation, float3(5, 6, 7));
    EXPECT_NEAR(d.rotation.z, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(d.rotation.w, std::sqrt(0.5f), 1e-6f);
}

TEST(DecomposeTest, RecomposeRoundTripsRandomMatrices) {
    std::mt19937 rng(1234);
    for (int n = 0; n < 2000; ++n) {
        const bool perspective = (n % 2) == 1;
        const float4x4 m = randomTransform(rng, perspective);
        const DecomposedTransform d(m);
        ASSERT_TRUE(d.valid) << n;
        // The decomposition normalises by m33; recomposition returns M / m33.
        EXPECT_LT(maxRelativeDifference(recompose(d), m * (1.0f / m[3][3])), 2e-5f) << n;
        EXPECT_NEAR(length(d.rotation), 1.0f, 1e-5f) << n;
        // Comparing against the determinant of the undivided matrix works because randomTransform
        // keeps m[3][3] positive, so dividing by it can't change the sign.
        EXPECT_EQ(d.flipped, determinant(extract3x3(m)) < 0.0f) << n;
    }
}

TEST(DecomposeTest, RecomposeRoundTripsArbitraryInvertibleMatrices) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
    int checked = 0;
    for (int n = 0; n < 2000; ++n) {
        float4x4 m;
        // Here m[3][3] may be negative, and dividing by it then reverses the sign of the 3x3
        // determinant, so this test leaves the flipped flag alone.
        for (int k = 0; k < 16; ++k) m.element(k) = unit(rng);
        // Keep away from singular matrices, where float rounding dominates.
        if (std::fabs(determinant(extract3x3(m))) < 0.1f || std::fabs(m[3][3]) < 0.1f) continue;
        if (std::fabs(determinant(m)) < 0.1f) continue;
        const DecomposedTransform d(m);
        ASSERT_TRUE(d.valid) << n;
        EXPECT_LT(maxRelativeDifference(recompose(d), m * (1.0f / m[3][3])), 1e-3f) << n;
        ++checked;
    }
    // Guards against a filter that skips nearly all matrices and lets the test pass without
    // checking much.
    EXPECT_GT(checked, 500);
}

// Interpolation of decomposed transforms

TEST(LerpTransformsTest, EndpointsAndDisabledComponents) {
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        const DecomposedTransform a(randomTransform(rng, true));
        const DecomposedTransform b(randomTransform(rng, true));
        for (bool spherical : {false, true}) {
            const DecomposedTransform r0 = lerpTransforms(a, b, 0.0f, true, true, true, true, true, spherical);
            const DecomposedTransform r1 = lerpTransforms(a, b, 1.0f, true, true, true, true, true, spherical);
            EXPECT_EQ(r0.translation, a.translation);
            EXPECT_EQ(r0.scale, a.scale);
            EXPECT_EQ(r0.perspective, a.perspective);
            // A quaternion and its negation are the same rotation, so the sign of the dot product
            // is ignored.
            EXPECT_NEAR(std::fabs(dot(r0.rotation, a.rotation)), 1.0f, 1e-5f);
            // a + (b - a) * 1 may differ from b by rounding.
            expectNear(r1.translation, b.translation, 1e-6f);
            expectNear(r1.skew, b.skew, 1e-6f);
            expectNear(r1.scale, b.scale, 1e-6f);
            EXPECT_NEAR(std::fabs(dot(r1.rotation, b.rotation)), 1.0f, 1e-5f);
            EXPECT_TRUE(r0.valid && r1.valid);
            // Holds even when an input was mirrored, since the interpolated scale already carries
            // the signs.
            EXPECT_FALSE(r0.flipped || r1.flipped);
        }
        // Disabled components come from b rather than from a or a blend. A weight of 0.5 would
        // make any mixing visible.
        const DecomposedTransform none = lerpTransforms(a, b, 0.5f, false, false, false, false, false, true);
        EXPECT_EQ(none.translation, b.translation);
        EXPECT_EQ(none.rotation, b.rotation);
        EXPECT_EQ(none.scale, b.scale);
        EXPECT_EQ(none.skew, b.skew);
        EXPECT_EQ(none.perspective, b.perspective);
    }
}

TEST(LerpTransformsTest, RotationTakesTheShortArc) {
    DecomposedTransform a(axisRotation(float3(0, 1, 0), 0.8f));
    DecomposedTransform b = a;
    // The negated quaternion is the same rotation but lies on the far side of the sphere. Without
    // a sign change before blending, the halfway point would cancel out or swing through an
    // unrelated rotation.
    b.rotation = -a.rotation;
    const DecomposedTransform r = lerpTransforms(a, b, 0.5f, false, true, false, false, false, true);
    EXPECT_NEAR(dot(r.rotation, a.rotation), 1.0f, 1e-6f);
}

TEST(LerpTransformsTest, SphericalRotationHasConstantSpeed) {
    const DecomposedTransform a(float4x4::identity());
    const DecomposedTransform b(axisRotation(float3(0, 0, 1), Pi / 2));
    for (float t : {0.25f, 0.5f, 0.75f}) {
        // Plain linear blending with normalisation would reach about 21.6 degrees at a weight of
        // 0.25 instead of 22.5, far outside the tolerance. At 0.5 both methods agree, so the outer
        // weights are the ones that tell them apart.
        const DecomposedTransform r = lerpTransforms(a, b, t, false, true, false, false, false, true);
        const float angle = 2.0f * std::atan2(r.rotation.z, r.rotation.w);
        EXPECT_NEAR(angle, t * Pi / 2, 1e-5f) << t;
    }
}
