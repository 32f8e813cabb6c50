/*
 * Exercises how a RigidBody blends the matrices of two game frames. The update calls come first:
 * updateDecomposition fills two slots in alternation, and updateLinear, updateAngular and
 * updatePerspective decide which components may move. lerp then takes both matrices and a weight
 * from 0 (previous) to 1 (current), and works either from the two decompositions or element by
 * element. The matrices use row vectors, with the position in row 3. The helpers build such
 * matrices and a body that has been through both frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "veltra/rigid_body.hpp"

using namespace Veltra;

namespace {

// One bound on the largest absolute element difference covers the whole matrix, position row
// included, so the tolerances are absolute and not relative.
float maxDifference(const float4x4& a, const float4x4& b) {
    float diff = 0.0f;
    for (int n = 0; n < 16; ++n) diff = std::max(diff, std::fabs(a.element(n) - b.element(n)));
    return diff;
}

float4x4 translation(float x, float y, float z) { return matrixTranslation(float3(x, y, z)); }

// Row vectors apply the factors from left to right: scale, then shear, then yaw. The shear entry
// [1][0] adds xyShear times the scaled y to x.
float4x4 transform(float yaw, const float3& scale, const float3& position, float xyShear = 0.0f) {
    float4x4 shear = float4x4::identity();
    shear[1][0] = xyShear;
    float4x4 m = mul(mul(matrixScale(scale), shear), matrixRotationY(yaw));
    // The position is written after the products, so neither scale nor rotation changes it.
    m[3] = float4(position, 1.0f);
    return m;
}

// A body that has seen two game frames, with every component interpolated.
RigidBody bodyBetween(const float4x4& previous, const float4x4& current) {
    RigidBody body;
    // The previous frame has to go in first. A new body stands at slot 0 and flips before writing,
    // so previous lands in slot 1 and current in slot 0, which is then the current slot.
    body.updateDecomposition(previous, true);
    body.updateDecomposition(current, true);
    body.updateLinear(previous, current, RigidBody::On);
    body.updateAngular(previous, current, RigidBody::On, RigidBody::On, RigidBody::On);
    body.updatePerspective(previous, current, RigidBody::On);
    return body;
}

} // namespace

TEST(RigidBodyTest, DefaultState) {
    const RigidBody body;
    EXPECT_FALSE(body.decompositions[0].valid);
    EXPECT_FALSE(body.decompositions[1].valid);
    EXPECT_EQ(body.linearVelocity, float4());
    EXPECT_EQ(body.currentDecomposition, 0);
    EXPECT_FALSE(body.interpolateLinear || body.interpolateAngular || body.interpolateScale || body.interpolateSkew ||
                 body.interpolatePerspective);
    EXPECT_TRUE(body.decompose);
}

TEST(RigidBodyTest, LinearModeOnAndOffClearTheVelocity) {
    RigidBody body;
    body.linearVelocity = float4(1, 2, 3, 0);
    // On accepts a 1000-unit step, which Automatic would reject without history, and still zeroes
    // the velocity, so a later switch to Automatic starts with no history.
    body.updateLinear(translation(0, 0, 0), translation(1000, 0, 0), RigidBody::On);
    EXPECT_TRUE(body.interpolateLinear);
    EXPECT_EQ(body.linearVelocity, float4());
    body.linearVelocity = float4(1, 2, 3, 0);
    body.updateLinear(translation(0, 0, 0), translation(1, 0, 0), RigidBody::Off);
    EXPECT_FALSE(body.interpolateLinear);
    EXPECT_EQ(body.linearVelocity, float4());
}

TEST(RigidBodyTest, AutomaticLinearModeRejectsJumps) {
    struct Case {
        float3 velocity, step;
        bool interpolate;
    };
    // Length and direction both count. From a step of 1, a step of 9 passes and 11 fails the
    // factor of ten, while 100 to 600 passes at six times. The right angle and the reversal fail
    // although their steps, 4 and 1, are under 5 units.
    const Case cases[] = {
        {{0, 0, 0}, {1e-6f, 0, 0}, true},                               // no history: only a tiny step
        {{0, 0, 0}, {1, 0, 0}, false},    {{1, 0, 0}, {4, 0, 0}, true}, // shorter than 5 units
        {{1, 0, 0}, {9, 0, 0}, true},                                   // under ten times the previous step
        {{1, 0, 0}, {11, 0, 0}, false},   {{100, 0, 0}, {600, 0, 0}, true},
        {{1, 0, 0}, {0, 4, 0}, false},  // right angle
        {{1, 0, 0}, {-1, 0, 0}, false}, // reversal
        {{3, 4, 0}, {6, 8, 0}, true},
    };
    for (const Case& c : cases) {
        RigidBody body;
        body.linearVelocity = float4(c.velocity, 0.0f);
        const float4x4 previous = translation(10, 20, 30);
        // For the tiny step, 10 + 1e-6 rounds to the next float above 10, about 9.5e-7 away, so
        // the movement does not vanish.
        float4x4 current = translation(10 + c.step.x, 20 + c.step.y, 30 + c.step.z);
        // The previous w is 1, so the stored velocity must have w = 0.5: the whole row is
        // subtracted, not just x, y and z.
        current[3].w = 1.5f;
        body.updateLinear(previous, current, RigidBody::Automatic);
        EXPECT_EQ(body.interpolateLinear, c.interpolate) << c.step.x << " " << c.step.y;
        // The velocity is stored for rejected steps too, which gives the next frame a history to
        // compare with.
        EXPECT_EQ(body.linearVelocity, current[3] - previous[3]);
    }
}

TEST(RigidBodyTest, AngularModes) {
    struct Case {
        uint8_t rotation, scale, skew;
        bool angular, interpolateScale, interpolateSkew;
    };
    // Mode 2 for scale or skew takes effect here only when rotation is also 2: {2, 2, 2} turns on
    // all three, {1, 2, 2} just the rotation.
    const Case cases[] = {
        {0, 0, 0, false, false, false}, {1, 0, 0, true, false, false}, {0, 1, 1, false, true, true},
        {2, 0, 0, true, false, false},  {2, 2, 2, true, true, true},   {1, 2, 2, true, false, false},
        {0, 2, 1, false, false, true},
    };
    const float4x4 m = float4x4::identity();
    for (const Case& c : cases) {
        RigidBody body;
        body.updateAngular(m, m, c.rotation, c.scale, c.skew);
        EXPECT_EQ(body.interpolateAngular, c.angular);
        EXPECT_EQ(body.interpolateScale, c.interpolateScale);
        EXPECT_EQ(body.interpolateSkew, c.interpolateSkew);
    }
    RigidBody body;
    body.updatePerspective(m, m, RigidBody::Automatic);
    // Unlike the other components, perspective stays off under Automatic, even between two equal
    // matrices.
    EXPECT_FALSE(body.interpolatePerspective);
    body.updatePerspective(m, m, RigidBody::On);
    EXPECT_TRUE(body.interpolatePerspective);
}

TEST(RigidBodyTest, DecompositionSlotsAlternate) {
    RigidBody body;
    body.updateDecomposition(translation(1, 0, 0), true);
    EXPECT_EQ(body.currentDecomposition, 1);
    EXPECT_EQ(body.decompositions[1].translation, float3(1, 0, 0));
    body.updateDecomposition(translation(2, 0, 0), true);
    EXPECT_EQ(body.currentDecomposition, 0);
    EXPECT_EQ(body.decompositions[1].translation, float3(1, 0, 0));
    // Passing false still moves to the other slot but marks it invalid, so old data there cannot
    // pass for this frame's.
    body.updateDecomposition(translation(3, 0, 0), false);
    EXPECT_EQ(body.currentDecomposition, 1);
    EXPECT_FALSE(body.decompositions[1].valid);
    EXPECT_FALSE(body.decompose);
}

TEST(RigidBodyTest, LerpMeetsBothFramesAtTheEnds) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int n = 0; n < 200; ++n) {
        // The x scale runs from 0.5 to 1.5 here and the y scale from 1 to 3 below. Both stay
        // positive, so no pair is singular or changes handedness.
        const float4x4 previous = transform(unit(rng) * 3, float3(1 + unit(rng) * 0.5f, 2, 0.5f),
                                            float3(unit(rng), unit(rng), unit(rng)) * 50.0f, unit(rng) * 0.3f);
        const float4x4 current = transform(unit(rng) * 3, float3(1.5f, 2 + unit(rng), 0.5f),
                                           float3(unit(rng), unit(rng), unit(rng)) * 50.0f, unit(rng) * 0.3f);
        const RigidBody body = bodyBetween(previous, current);
        EXPECT_LT(maxDifference(body.lerp(0.0f, previous, current, true), previous), 1e-4f) << n;
        EXPECT_LT(maxDifference(body.lerp(1.0f, previous, current, true), current), 1e-4f) << n;
    }
}

TEST(RigidBodyTest, LerpInterpolatesOnTheRotationArc) {
    const float4x4 previous = transform(0.0f, float3(2, 2, 2), float3(0, 0, 0));
    const float4x4 current = transform(1.5707963f, float3(2, 2, 2), float3(10, 0, 0));
    const RigidBody body = bodyBetween(previous, current);
    const float4x4 half = body.lerp(0.5f, previous, current, true);
    // A quarter turn halved is an eighth turn, and the scale stays 2 (a matrix
    // lerp would shrink it to about 1.41).
    EXPECT_LT(maxDifference(half, transform(0.78539816f, float3(2, 2, 2), float3(5, 0, 0))), 1e-5f);
}

TEST(RigidBodyTest, DisabledComponentsTakeTheCurrentFrame) {
    const float4x4 previous = transform(0.0f, float3(1, 1, 1), float3(0, 0, 0));
    const float4x4 current = transform(1.0f, float3(1, 1, 1), float3(10, 0, 0));
    RigidBody body = bodyBetween(previous, current);
    // Switched off after bodyBetween turned it on: x must be 10, not the halfway 5, while the yaw
    // still goes halfway from 0 to 1.
    body.interpolateLinear = false;
    const float4x4 m = body.lerp(0.5f, previous, current, true);
    EXPECT_NEAR(m[3].x, 10.0f, 1e-5f);
    EXPECT_LT(maxDifference(m, transform(0.5f, float3(1, 1, 1), float3(10, 0, 0))), 1e-5f);
}

TEST(RigidBodyTest, UndecomposedBodyLerpsMatrixElements) {
    float4x4 previous = translation(0, 0, 0);
    previous[1][1] = 0.0f; // singular: no decomposition
    const float4x4 current = transform(1.0f, float3(1, 1, 1), float3(10, 0, 0));
    RigidBody body = bodyBetween(previous, current);
    // The singular matrix came first, so it sits in the slot that is not current. One invalid slot
    // is enough to send lerp down the matrix path.
    EXPECT_FALSE(body.decompositions[body.currentDecomposition ^ 1].valid);
    EXPECT_EQ(body.lerp(0.25f, previous, current, true),
              lerpMatrixComponents(previous, current, true, true, true, 0.25f));

    // Not decomposing gives the same path even with valid slots.
    RigidBody plain = bodyBetween(translation(0, 0, 0), current);
    // Both slots are valid here, so the flag alone selects the element-wise path.
    plain.decompose = false;
    EXPECT_EQ(plain.lerp(0.25f, translation(0, 0, 0), current, true),
              lerpMatrixComponents(translation(0, 0, 0), current, true, true, true, 0.25f));
}

TEST(RigidBodyTest, HandednessChangeKeepsThePreviousFrameAtTheStart) {
    // The previous frame is mirrored (and sheared), the current one is not: the
    // previous decomposition is re-expressed before interpolation and must
    // still recompose to the previous matrix.
    const float4x4 previous = transform(0.4f, float3(-1, 2, 1.5f), float3(1, 2, 3), 0.3f);
    const float4x4 current = transform(0.5f, float3(1, 2, 1.5f), float3(1, 2, 3), 0.3f);
    const RigidBody body = bodyBetween(previous, current);
    // Without differing flipped flags the checks below would pass without reaching the
    // re-expression.
    ASSERT_NE(body.decompositions[0].flipped, body.decompositions[1].flipped);
    EXPECT_LT(maxDifference(body.lerp(0.0f, previous, current, true), previous), 1e-5f);
    EXPECT_LT(maxDifference(body.lerp(1.0f, previous, current, true), current), 1e-5f);
    // Between a mirrored and an unmirrored frame no particular halfway matrix is required, just
    // finite elements.
    for (int n = 0; n < 16; ++n) EXPECT_TRUE(std::isfinite(body.lerp(0.5f, previous, current, true).element(n)));
}
