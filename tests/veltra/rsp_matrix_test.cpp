// The emulated RSP's matrix side: loads, products and pushes on both stacks
// against double-precision products, stack limits, inserted matrix words,
// projection types, segment translation, the extended float matrices, the
// projections appended to the workload and transform groups.

#include <gtest/gtest.h>

#include <random>

#include "rsp_fixture.hpp"
#include "veltra/math.hpp"

using namespace Veltra;
using veltra_test::Matrix;
using veltra_test::RSPTest;

namespace {

using veltra_test::expectMatrixNear;
using veltra_test::G_MTX_LOAD;
using veltra_test::G_MTX_PROJECTION;
using veltra_test::G_MTX_PUSH;
using veltra_test::identityMatrix;
using veltra_test::multiply;

// A matrix takes 64 bytes (0x40) in either the fixed or the float form, so these four do not
// overlap, and they lie clear of the fixture's own addresses.
constexpr uint32_t A = 0x30000, B = 0x30040, P = 0x300C0, N = 0x30100;

Matrix scaleMatrix(double s) {
    Matrix m = identityMatrix();
    m[0][0] = m[1][1] = m[2][2] = s;
    return m;
}

// Row vectors put the translation in row 3, leaving column 3 at (0, 0, 0, 1), which is what makes
// the matrix affine.
Matrix translationMatrix(double x, double y, double z) {
    Matrix m = identityMatrix();
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
    return m;
}

// The standard perspective shape: m23 = -1, m33 = 0.
Matrix perspectiveMatrix() {
    // These values are multiples of 1/65536, so putMatrix stores them exactly. With m23 = -1 the
    // resulting w is -z.
    Matrix m{};
    m[0][0] = 2.0;
    m[1][1] = 1.5;
    m[2][2] = -1.25;
    m[2][3] = -1.0;
    m[3][2] = -2.5;
    return m;
}

TEST_F(RSPTest, ModelViewLoadsMultipliesAndPushesAgainstDoubleProducts) {
    std::mt19937 random(7);
    // The elements are drawn as exact s15.16 values, so the tolerances below have to cover float
    // rounding in the products and no loss in encoding.
    const Matrix a = veltra_test::randomFixedMatrix(random, 4.0);
    const Matrix b = veltra_test::randomFixedMatrix(random, 4.0);
    const Matrix c = veltra_test::randomFixedMatrix(random, 4.0);
    putMatrix(A, a);
    putMatrix(B, b);
    putMatrix(0x10080, c);
    // Segment 5 starts at 0x10000, so 0x05000080 below resolves to 0x10080, where c was written.
    rsp().setSegment(5, 0x10000);

    // Load with push opens level 1 and replaces it with a. Push alone then opens level 2 as a copy
    // and multiplies b in from the left. With neither flag, c multiplies into level 2 in place, so
    // the size ends at 3.
    rsp().matrix(A, uint8_t(G_MTX_LOAD | G_MTX_PUSH));
    rsp().matrix(B, uint8_t(G_MTX_PUSH));
    rsp().matrix(0x05000080, 0);

    ASSERT_EQ(rsp().modelViewStackSize, 3);
    EXPECT_EQ(rsp().modelViewStack[0], float4x4()) << "the level below the first push is the reset one";
    expectMatrixNear(rsp().modelViewStack[1], a, "loaded and pushed");
    expectMatrixNear(rsp().modelViewStack[2], multiply(c, multiply(b, a)), "c, then b, then a", 1e-4);
    // Level 2 was made by the matrix at B and then multiplied by c. Both address stacks hold the
    // latest matrix applied to a level, so c's address has replaced B.
    EXPECT_EQ(rsp().modelViewSegmentedAddressStack[2], 0x05000080u);
    EXPECT_EQ(rsp().modelViewPhysicalAddressStack[2], 0x10080u);
    EXPECT_EQ(rsp().modelViewPhysicalAddressStack[1], A);
    EXPECT_TRUE(rsp().modelViewProjChanged);

    // The pop drops level 2 with both of its products and uncovers a, which they must not have
    // touched.
    rsp().popMatrix(1);
    ASSERT_EQ(rsp().modelViewStackSize, 2);
    expectMatrixNear(rsp().modelViewStack[1], a, "after the pop");
}

TEST_F(RSPTest, ProjectionLoadsSplitOrKeepAndMultipliesByAffinity) {
    // A view-projection (m33 neither 0 nor 1) splits into a view and a
    // standard perspective whose product is the matrix.
    Matrix view = translationMatrix(0.5, -1.0, -5.0);
    // The extra term keeps the view affine but makes it more than a translation. In the product
    // m33 is -5 · -1 = 5, which is neither 0 nor 1, so the load has to split it.
    view[0][2] = 0.5;
    const Matrix combined = multiply(view, perspectiveMatrix());
    putMatrix(P, combined);
    rsp().matrix(P, uint8_t(G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_PUSH));
    EXPECT_EQ(rsp().projectionStackSize, 1) << "the matrix command never pushes a projection";
    expectMatrixNear(rsp().viewProjStack[0], combined, "view-projection as loaded");
    // The product is compared rather than the two factors, because the split has to reproduce the
    // loaded matrix and not the view this test started from.
    expectMatrixNear(mul(rsp().viewStack[0], rsp().projStack[0]), combined, "view × projection");
    EXPECT_EQ(rsp().projStack[0][2][3], -1.0f);
    EXPECT_EQ(rsp().projectionPhysicalAddressStack[0], P);
    EXPECT_TRUE(rsp().projectionChanged);
    // A new projection makes the cached inverse stale, so its valid flag has to drop with the
    // load.
    EXPECT_FALSE(rsp().invViewProjValid);

    // A plain perspective is kept as the projection, with an identity view.
    putMatrix(P, perspectiveMatrix());
    rsp().matrix(P, uint8_t(G_MTX_PROJECTION | G_MTX_LOAD));
    EXPECT_EQ(rsp().viewStack[0], float4x4::identity());
    expectMatrixNear(rsp().projStack[0], perspectiveMatrix(), "perspective kept");

    // An affine product goes to the view, any other to the projection.
    const Matrix move = translationMatrix(3.0, 0.0, 0.0);
    putMatrix(A, move);
    rsp().matrix(A, uint8_t(G_MTX_PROJECTION));
    expectMatrixNear(rsp().viewStack[0], move, "affine: view");
    expectMatrixNear(rsp().projStack[0], perspectiveMatrix(), "affine: projection untouched");
    Matrix skew = identityMatrix();
    // A non-zero entry in column 3 is enough to make the matrix not affine, so this product goes
    // to the projection.
    skew[0][3] = 0.5;
    putMatrix(N, skew);
    rsp().matrix(N, uint8_t(G_MTX_PROJECTION));
    expectMatrixNear(rsp().projStack[0], multiply(skew, perspectiveMatrix()), "not affine: projection");
    // Each new matrix multiplies from the left: move first, then skew. The stacked view-projection
    // takes both, whichever of the two parts received them.
    expectMatrixNear(rsp().viewProjStack[0], multiply(skew, multiply(move, perspectiveMatrix())),
                     "the view-projection takes every product");
}

TEST_F(RSPTest, StacksStopAtTheirLimits) {
    // A push on a full model-view stack overwrites the top.
    for (int k = 1; k <= 40; k++) {
        // The scale is the loop counter, so the diagonal tells which load wrote a level. Load k
        // fills level k up to 31, and loads 32 to 40 all land on level 31, leaving 40 there and 30
        // below it.
        putMatrix(A, scaleMatrix(k));
        rsp().matrix(A, uint8_t(G_MTX_LOAD | G_MTX_PUSH));
    }
    EXPECT_EQ(rsp().modelViewStackSize, RSP::ModelViewDepth);
    EXPECT_EQ(rsp().modelViewStack[31][0][0], 40.0f);
    EXPECT_EQ(rsp().modelViewStack[30][0][0], 30.0f);

    // A count larger than the stack stops at one level, so there is still a current matrix
    // afterwards.
    rsp().popMatrix(100);
    EXPECT_EQ(rsp().modelViewStackSize, 1);
    rsp().modelViewProjChanged = false;
    rsp().popMatrix(1);
    EXPECT_FALSE(rsp().modelViewProjChanged) << "a pop at one level changes nothing";

    // The matrix command does not push projections, so the explicit call is what fills this stack.
    for (int k = 0; k < 20; k++) rsp().pushProjectionMatrix();
    EXPECT_EQ(rsp().projectionStackSize, RSP::ProjectionDepth);
    for (int k = 0; k < 20; k++) rsp().popProjectionMatrix();
    EXPECT_EQ(rsp().projectionStackSize, 1);
    rsp().projectionChanged = false;
    rsp().popProjectionMatrix();
    EXPECT_FALSE(rsp().projectionChanged);

    for (int k = 0; k < 300; k++)
        rsp().matrixId(k, true, false, true, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0, false, false);
    EXPECT_EQ(rsp().modelViewGroups.size, RSP::GroupDepth);
    // Ids run from 0 to 299. As with the matrices, a push on the full stack replaces the top, so
    // index 255 holds the last one.
    EXPECT_EQ(rsp().modelViewGroups.groups[255].id, 299u);
    rsp().popMatrixId(255, false);
    // With the top at index 255, the first pop of 255 already reaches size 1. The second checks
    // that the size goes no lower.
    rsp().popMatrixId(255, false);
    EXPECT_EQ(rsp().modelViewGroups.size, 1);
}

TEST_F(RSPTest, InsertedWordsPatchTheMatrixTheirOffsetNames) {
    // Every element 1.25: integer 1, fraction 0x4000.
    const float4x4 start{float4(1.25f), float4(1.25f), float4(1.25f), float4(1.25f)};
    struct Case {
        uint32_t offset;
        uint32_t value;
        int target; // 0 model-view, 1 view-projection, 2 model-view-projection, -1 none
        int elements[2];
        float expected[2];
    };
    // Adding 0x80 to the offset in 16 bits gives a byte position in three 64-byte matrices. 0xFFC8
    // becomes 0x48: byte 8 of the second, so elements 4 and 5. The first 32 bytes of each hold
    // integer halves, the rest fractions. The value 0x0003FFFE sets integers 3 and -2 and keeps
    // the fraction 0.25, giving 3.25 and -1.75.
    const Case cases[] = {
        {0xFF80, 0x0003FFFE, 0, {0, 1}, {3.25f, -1.75f}},                  // integer halves of row 0
        {0xFFC8, 0x00050006, 1, {4, 5}, {5.25f, 6.25f}},                   // row 1 of the view-projection
        {0x003C, 0x80000001, 2, {14, 15}, {1.5f, 1.0f + 1.0f / 65536.0f}}, // fractions of row 3
        {0xFFB0, 0x00000000, 0, {8, 9}, {1.0f, 1.0f}},                     // fractions of row 2
        {0x0040, 0x12345678, -1, {0, 0}, {0, 0}},                          // past 0xBF: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // Words are patched in place, so matrices and flags start afresh for each case.
        // invViewProjValid starts true so that its clearing can be seen.
        rsp().modelViewStack[0] = start;
        rsp().viewProjStack[0] = start;
        rsp().modelViewProj = start;
        rsp().projectionChanged = false;
        rsp().invViewProjValid = true;
        rsp().modelViewProjInserted = false;
        rsp().insertMatrix(c.offset, c.value);
        const float4x4* matrices[3] = {&rsp().modelViewStack[0], &rsp().viewProjStack[0], &rsp().modelViewProj};
        // All three matrices are compared, so a word that also reached a neighbouring matrix would
        // fail here.
        for (int m = 0; m < 3; m++) {
            float4x4 expected = start;
            if (m == c.target) {
                expected.element(c.elements[0]) = c.expected[0];
                expected.element(c.elements[1]) = c.expected[1];
            }
            EXPECT_EQ(*matrices[m], expected) << "matrix " << m;
        }
        // A patched view-projection invalidates what was derived from it. A patched
        // model-view-projection is instead marked as inserted.
        EXPECT_EQ(rsp().projectionChanged, c.target == 1);
        EXPECT_EQ(rsp().invViewProjValid, c.target != 1);
        EXPECT_EQ(rsp().modelViewProjInserted, c.target == 2);
    }
}

TEST_F(RSPTest, ProjectionTypes) {
    EXPECT_EQ(rsp().getCurrentProjectionType(), Projection::Type::Orthographic) << "after reset: zero, orthographic";
    struct Case {
        double m33, m11;
        Projection::Type type;
    };
    // With m33 = 0 the type depends on m11 being non-zero. The smallest s15.16 step, 1/65536,
    // already counts, and so does a negative value. With m33 = 1 the result is orthographic
    // whatever m11 holds here.
    const Case cases[] = {
        {0.0, 0.0, Projection::Type::Orthographic}, // degenerate
        {0.0, 1.0 / 65536.0, Projection::Type::Perspective},
        {0.0, -2.0, Projection::Type::Perspective},
        {1.0, 2.0, Projection::Type::Orthographic},
    };
    for (const Case& c : cases) {
        Matrix m = identityMatrix();
        m[3][3] = c.m33;
        m[1][1] = c.m11;
        putMatrix(P, m);
        rsp().matrix(P, uint8_t(G_MTX_PROJECTION | G_MTX_LOAD));
        EXPECT_EQ(rsp().getCurrentProjectionType(), c.type) << c.m33 << ", " << c.m11;
    }
}

TEST_F(RSPTest, SegmentTranslation) {
    struct Case {
        bool extended;
        uint32_t segment, value, address;
        uint32_t translated, masked, maskedPD;
    };
    // In the first row segment 6 adds 0x00100000 to offset 0x125. The masked form then drops the
    // low bits to 0x120, while the PD form keeps 0x124. In the last row 0x00FFFFF0 + 0x20 =
    // 0x01000010 passes 24 bits, so masking leaves 0x10.
    const Case cases[] = {
        {false, 6, 0x00100000, 0x06000125, 0x00100125, 0x00100120, 0x00100124},
        {false, 0, 0, 0x80400004, 0x00400004, 0x00400000, 0x00400004}, // bit 31 is no segment
        {true, 0, 0, 0x80400004, 0x80400004, 0x00400004, 0x00400004},  // 31 bits, unaligned kept
        {true, 6, 0x80000000, 0x06000010, 0x80000010, 0x00000010, 0x00000010},
        {false, 6, 0x80000000, 0x06000010, 0x80000010, 0x00000010, 0x00000010},
        {false, 15, 0x00FFFFF0, 0x0F000020, 0x01000010, 0x00000010, 0x00000010}, // 24 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        state->setExtendedRDRAM(c.extended);
        rsp().setSegment(c.segment, c.value);
        EXPECT_EQ(rsp().fromSegmented(c.address), c.translated);
        EXPECT_EQ(rsp().fromSegmentedMasked(c.address), c.masked);
        EXPECT_EQ(rsp().fromSegmentedMaskedPD(c.address), c.maskedPD);
        // Clearing the entry keeps the cases independent and lets the loop at the end expect zeros
        // throughout.
        rsp().setSegment(c.segment, 0);
    }
    // An index past segment 15 must be ignored, neither stored nor wrapped round to segment 0.
    rsp().setSegment(16, 0x1234);
    for (uint32_t segment : rsp().segments) EXPECT_EQ(segment, 0u);
}

TEST_F(RSPTest, MatricesOutsideTheMemoryAreSkipped) {
    putMatrix(A, scaleMatrix(2.0));
    rsp().matrix(A, uint8_t(G_MTX_LOAD));
    rsp().modelViewProjChanged = false;
    // In extended mode an address with bit 31 set is taken directly and keeps 31 bits, so the
    // addresses below can reach the end of the memory.
    state->setExtendedRDRAM(true);
    rsp().matrix(0xA0000000, uint8_t(G_MTX_LOAD)); // 0x20000000: the first byte past the memory
    // This start is inside the memory with 8 bytes left, and the next has 56, yet a matrix needs
    // 64. The whole range has to fit, not just the first byte.
    rsp().matrixFloat(0x9FFFFFF8, uint8_t(G_MTX_LOAD));
    rsp().forceMatrix(0x9FFFFFC8);
    EXPECT_EQ(rsp().modelViewStack[0][0][0], 2.0f);
    EXPECT_FALSE(rsp().modelViewProjChanged);
    EXPECT_FALSE(rsp().modelViewProjInserted);
}

TEST_F(RSPTest, ExtendedMatricesAreTakenOutOfTheAppendedProjection) {
    const Matrix view = multiply(translationMatrix(1.0, 2.0, -3.0), scaleMatrix(0.5));
    Matrix projection = perspectiveMatrix();
    putFloatMatrix(A, view);
    putFloatMatrix(B, projection);
    rsp().setViewMatrixFloat(A);
    // The view call may have raised these flags, so they are cleared to show that the projection
    // call raises all four by itself.
    rsp().projectionChanged = rsp().modelViewProjChanged = rsp().lightsChanged = rsp().lookAtChanged = false;
    rsp().setProjectionMatrixFloat(B);
    EXPECT_TRUE(rsp().projectionChanged && rsp().modelViewProjChanged && rsp().lightsChanged && rsp().lookAtChanged);
    const Matrix extended = multiply(view, projection);
    expectMatrixNear(rsp().extendedViewProj, extended, "extended view × projection");
    expectMatrixNear(mul(rsp().extendedView, rsp().invExtendedView), identityMatrix(), "view inverse", 1e-5);
    expectMatrixNear(mul(rsp().extendedViewProj, rsp().invExtendedViewProj), identityMatrix(), "inverse", 1e-5);
    EXPECT_EQ(rsp().extendedViewProj3x3[1].y, rsp().extendedViewProj[1][1]);

    // The game's own projection, appended with the extended one taken out:
    // the extended view-projection times the appended one is the game's.
    rdp().setColorImage(0, 2, 320, 0x100000);
    // Projection records are kept in the current framebuffer pair, so a pair is opened before one
    // is added.
    rdp().checkFramebufferPair();
    const Matrix game = multiply(translationMatrix(0.0, 0.0, -4.0), perspectiveMatrix());
    putMatrix(P, game);
    rsp().matrix(P, uint8_t(G_MTX_PROJECTION | G_MTX_LOAD));
    putViewport(ViewportAddress, {640, 480, 511, 0}, {640, 480, 511, 0});
    rsp().setViewport(ViewportAddress);
    // One ratio fills four entries, two positive and two negated, as the check on clipRatios
    // shows.
    rsp().setClipRatioAll(2);
    rsp().addCurrentProjection(Projection::Type::Perspective);

    ASSERT_EQ(data().viewProjTransforms.size(), 2u) << "after the default one";
    EXPECT_EQ(rsp().curViewProjIndex, 1);
    // What is appended is the inverse of the extended matrix times the game's, so multiplying by
    // the extended one again gives the game's back. The tolerance is wider because an inverse and
    // two products add rounding.
    expectMatrixNear(mul(rsp().extendedViewProj, data().viewProjTransforms[1]), game, "view-projection", 1e-4);
    expectMatrixNear(mul(rsp().extendedView, data().viewTransforms[1]), veltra_test::toMatrix(rsp().viewStack[0]),
                     "view", 1e-4);
    expectMatrixNear(mul(rsp().extendedProj, data().projTransforms[1]), veltra_test::toMatrix(rsp().projStack[0]),
                     "projection", 1e-4);
    // The viewport record counts in quarter pixels: 640 / 4 = 160, half of the 320-pixel width.
    EXPECT_EQ(data().rspViewportVector.back().scale.x, 160.0f);
    EXPECT_EQ(std::vector<int16_t>(data().clipRatios.end() - 4, data().clipRatios.end()),
              (std::vector<int16_t>{2, 2, -2, -2}));
    EXPECT_EQ(data().vpOrigins.back(), 0x800);
    ASSERT_EQ(workload.transformAddressMap.count(P), 1u);
    EXPECT_EQ(workload.transformAddressMap.find(P)->second, 1u) << "the projection's group-index entry";
    EXPECT_EQ(data().viewProjTransformGroups.size(), 2u);
    // Appending consumes the change flags, which is why the second call below adds no transforms.
    EXPECT_FALSE(rsp().projectionChanged);
    EXPECT_FALSE(rsp().viewportChanged);
    const FramebufferPair& pair = state->currentFramebufferPair();
    ASSERT_EQ(pair.projectionCount, 1u);
    EXPECT_EQ(pair.projections[0].type, Projection::Type::Perspective);
    EXPECT_EQ(pair.projections[0].transformsIndex, 1u);
    EXPECT_EQ(rsp().curProjectionIndex, 0);

    // Without a change only a new projection record is opened.
    rsp().addCurrentProjection(Projection::Type::Orthographic);
    // The transform count stays at 2 while the pair's projection count grows: records of different
    // types can share one set of transforms.
    EXPECT_EQ(data().viewProjTransforms.size(), 2u);
    EXPECT_EQ(pair.projectionCount, 2u);
    EXPECT_EQ(rsp().curProjectionIndex, 1);
}

TEST_F(RSPTest, TransformGroupsReachTheWorkloadAndAreEditedByAddress) {
    standardSetup();
    // A named group for the next model-view matrix, editable.
    rsp().matrixId(42, true, false, false, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, false, false);
    putMatrix(A, scaleMatrix(2.0));
    rsp().matrix(A, uint8_t(G_MTX_LOAD));
    // The matrix and its group wait until vertices are loaded, and this call appends them to the
    // workload. Index 0 holds the default group, so this one gets index 1.
    loadVertices({{}, {}});
    ASSERT_EQ(data().transformGroups.size(), 2u);
    EXPECT_EQ(data().transformGroups[1].id, 42u);
    EXPECT_EQ(data().worldTransformGroups.back(), 1u);
    EXPECT_EQ(data().worldTransformPhysicalAddresses.back(), A);
    EXPECT_EQ(data().worldTransformVertexIndices.back(), 0u);
    EXPECT_FALSE(rsp().modelViewGroups.changed);

    // A group that may not be edited, for a matrix at another address.
    rsp().matrixId(43, false, false, true, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0, false, false);
    putMatrix(B, scaleMatrix(3.0));
    rsp().matrix(B, uint8_t(G_MTX_LOAD));
    loadVertices({{}});
    ASSERT_EQ(data().transformGroups.size(), 3u);

    // Editing by the first matrix's address changes the components of its
    // group only; an address nothing was loaded from changes nothing.
    rsp().matrixId(A, false, false, true, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, true, true);
    rsp().matrixId(B, false, false, true, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, true, true);
    rsp().matrixId(0x7000, false, false, true, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, true, true);
    const TransformGroup& edited = data().transformGroups[1];
    EXPECT_EQ(edited.id, 42u);
    EXPECT_FALSE(edited.decompose) << "id and decompose are kept";
    // The position component was 1 when the group was created, and the edit by address set it to
    // 0.
    EXPECT_EQ(edited.position, 0);
    EXPECT_EQ(edited.vertices, 2);
    EXPECT_EQ(data().transformGroups[2].position, 2) << "its edit component is 0";

    // A projection group is appended with the next projection.
    rsp().matrixId(77, false, true, true, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0, false, false);
    // The projection group waits in the same way: loading the matrix marks the projection as
    // changed, and the next vertex load appends both.
    putMatrix(P, perspectiveMatrix());
    rsp().matrix(P, uint8_t(G_MTX_PROJECTION | G_MTX_LOAD));
    loadVertices({{}});
    EXPECT_EQ(data().transformGroups.back().id, 77u);
    // The projection refers to its group by index, so the entry must be that of the group just
    // appended.
    EXPECT_EQ(data().viewProjTransformGroups.back(), uint32_t(data().transformGroups.size() - 1));
}

} // namespace
