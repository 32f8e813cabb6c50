// Triangles, branches and modes of the emulated RSP: culling and winding,
// the draw areas a triangle adds to its framebuffer pair (scissor, viewport
// and clip ratios, depth), the depth and w branches, the mode stacks and
// their mirror in the RDP, viewports, lights and images.

#include <gtest/gtest.h>

#include "rsp_fixture.hpp"

using namespace Veltra;
using veltra_test::Matrix;
using veltra_test::RSPTest;
using veltra_test::Vtx;

namespace {

using veltra_test::G_CULL_BACK;
using veltra_test::G_CULL_BOTH;
using veltra_test::G_CULL_FRONT;
using veltra_test::G_MTX_LOAD;
using veltra_test::G_MTX_PROJECTION;
using veltra_test::identityMatrix;

// Bit of the other mode's low word, passed as the second argument of setOtherMode. With it set, a
// triangle adds its area to drawDepthRect as well as to drawColorRect.
constexpr uint32_t ZUpdate = 0x20;

// A model-view and viewport that put a vertex (x, y) at screen pixel
// (128 + x, 64 + y) of a 256 × 128 viewport (in quarter pixels: 0, 0 to
// 1024, 512); z = 0 lies at depth 0.5.
class RSPTriangleTest : public RSPTest {
protected:
    // Each pixel offset is scaled down by the model-view and back up by the viewport: x = -118
    // becomes -118 / 128, then times 512 / 4 = 128 and plus 128 gives pixel 10. The factors are
    // powers of two, so the tests can compare floats exactly.
    RSPTriangleTest() {
        // The width matters beyond the draws here: the viewport alignment test takes its right
        // edge from these 320 pixels.
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setDepthImage(0x200000);
        putMatrix(MatrixAddress, identityMatrix());
        rsp().matrix(MatrixAddress, uint8_t(G_MTX_PROJECTION | G_MTX_LOAD));
        Matrix modelView = identityMatrix();
        modelView[0][0] = 1.0 / 128.0;
        modelView[1][1] = 1.0 / 64.0;
        // A fixed-point matrix takes 64 bytes, so this one starts right after the projection and
        // leaves it intact.
        putMatrix(MatrixAddress + 64, modelView);
        rsp().matrix(MatrixAddress + 64, uint8_t(G_MTX_LOAD));
        // The y scale is negative because a load subtracts the scaled y from the translate. The
        // two signs cancel, and a larger vertex y lands lower on the screen.
        putViewport(ViewportAddress, {512, -256, 512, 0}, {512, 256, 512, 0});
        rsp().setViewport(ViewportAddress);
    }

    // Vertices at screen pixels, into slots 0 on.
    void loadScreen(std::initializer_list<std::pair<int, int>> pixels) {
        // Inverts the constructor's mapping by taking off the viewport centre (128, 64), so pixel
        // (-100, 300) is stored as vertex (-228, 236). The z stays at 0, which gives depth 0.5.
        std::vector<Vtx> vertices;
        for (auto [x, y] : pixels) {
            Vtx v;
            v.x = int16_t(x - 128);
            v.y = int16_t(y - 64);
            vertices.push_back(v);
        }
        loadVertices(vertices);
    }

    // Looks the pair up on each call instead of keeping a reference, since several tests reset the
    // workload between their cases.
    FramebufferPair& pair() { return state->currentFramebufferPair(); }
};

TEST_F(RSPTriangleTest, ScreenPositionsOfTheFixture) {
    loadScreen({{10, 20}});
    EXPECT_EQ(data().posScreen[0].x, 10.0f);
    EXPECT_EQ(data().posScreen[0].y, 20.0f);
    EXPECT_EQ(data().posScreen[0].z, 0.5f);
}

TEST_F(RSPTriangleTest, CullingBothFacesDropsTheTriangleBeforeAnything) {
    loadScreen({{10, 10}, {20, 10}, {10, 20}});
    // Taken after the vertices are loaded, so the comparison below covers what the draw call does
    // and not what the load has added.
    const uint32_t projections = pair().projectionCount;
    rsp().setGeometryMode(G_CULL_BOTH);
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_TRUE(data().faceIndices.empty());
    EXPECT_EQ(state->drawCall.triangleCount, 0u);
    EXPECT_EQ(pair().projectionCount, projections) << "no projection for it";
    EXPECT_TRUE(rdp().colorImageChanged) << "not even the pair check";
    // An unused mark matters to modifyVertex, which changes an unused vertex in place and copies
    // one that a triangle has used.
    EXPECT_FALSE(rsp().usedVertices[0]);
}

TEST_F(RSPTriangleTest, WindingAndDrawAreasByCullMode) {
    // (10, 10), (20, 10), (10, 20) has a negative area in the order given.
    struct Case {
        uint32_t cull;
        bool reversedOrder;
        std::vector<uint32_t> indices;
        bool drawn;
    };
    const Case cases[] = {
        {0, false, {0, 1, 2}, true},
        {0, true, {2, 1, 0}, true},
        {G_CULL_BACK, false, {0, 1, 2}, false}, // negative area: indices kept, no area
        {G_CULL_BACK, true, {2, 1, 0}, true},
        {G_CULL_FRONT, false, {2, 1, 0}, true}, // stored reversed
        {G_CULL_FRONT, true, {0, 1, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cull << " " << c.reversedOrder);
        // Every case starts from empty lists, so the expected indices begin at 0 again. The colour
        // image is marked as changed by hand so that the next triangle goes through the
        // framebuffer pair check on the fresh workload.
        workload.reset();
        state->resetDrawCall();
        rdp().colorImageChanged = true;
        // Setting a geometry mode adds bits to those already there, so the previous case's cull
        // bit has to be cleared first.
        rsp().clearGeometryMode(G_CULL_BOTH);
        rsp().setGeometryMode(c.cull);
        loadScreen({{10, 10}, {20, 10}, {10, 20}});
        if (c.reversedOrder) {
            rsp().drawIndexedTri(2, 1, 0);
        } else {
            rsp().drawIndexedTri(0, 1, 2);
        }
        EXPECT_EQ(data().faceIndices, c.indices);
        // The count goes up for a culled triangle as well, in step with its three stored indices.
        // Culling by winding affects the areas, not the contents of the call.
        EXPECT_EQ(state->drawCall.triangleCount, 1u);
        if (c.drawn) {
            // Rectangles are in quarter pixels: corners at pixels 10 and 20 give 40 and 80.
            EXPECT_EQ(pair().drawColorRect, FixedRect(40, 40, 80, 80));
            EXPECT_EQ(pair().scissorRect, FixedRect(0, 0, 0x2000, 0x2000));
        } else {
            EXPECT_TRUE(pair().drawColorRect.isNull());
            EXPECT_TRUE(pair().scissorRect.isNull()) << "a culled triangle adds no area at all";
        }
        EXPECT_TRUE(pair().drawDepthRect.isNull()) << "no depth update in the other mode";
    }
}

TEST_F(RSPTriangleTest, DrawAreasAreTheTriangleInsideScissorAndViewport) {
    struct Case {
        const char* name;
        // Rectangles hold left, top, right and bottom in quarter pixels, while the corners a, b
        // and c are whole pixels. In the first case x runs from 10 to 31 and y from 10 to 21,
        // giving 40, 40, 124, 84.
        FixedRect scissor;
        // The ratio scales the viewport about its centre, 512, 256. At 2 the half sizes 512 and
        // 256 double, so it spans -512 to 1536 and -256 to 768; the scissor then cuts the negative
        // part off at 0.
        int16_t clipRatio;
        std::pair<int, int> a, b, c;
        FixedRect drawn; // null: none
    };
    const Case cases[] = {
        {"inside", FixedRect(0, 0, 0x2000, 0x2000), 1, {10, 10}, {10, 21}, {31, 10}, FixedRect(40, 40, 124, 84)},
        {"outside the scissor", FixedRect(0, 0, 40, 40), 1, {100, 100}, {100, 120}, {120, 100}, FixedRect()},
        {"cut by the scissor", FixedRect(0, 0, 60, 60), 1, {10, 10}, {10, 20}, {20, 10}, FixedRect(40, 40, 60, 60)},
        {"cut by the viewport",
         FixedRect(0, 0, 0x2000, 0x2000),
         1,
         {-100, -100},
         {-100, 300},
         {400, -100},
         FixedRect(0, 0, 1024, 512)},
        {"clip ratio 2 widens the viewport",
         FixedRect(0, 0, 0x2000, 0x2000),
         2,
         {-100, -100},
         {-100, 300},
         {400, -100},
         FixedRect(0, 0, 1536, 768)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        state->resetDrawCall();
        rdp().colorImageChanged = true;
        rdp().setScissor(0, c.scissor.ulx, c.scissor.uly, c.scissor.lrx, c.scissor.lry);
        rsp().setClipRatioAll(c.clipRatio);
        rsp().setOtherMode(0, ZUpdate);
        loadScreen({c.a, c.b, c.c});
        rsp().drawIndexedTri(0, 1, 2);
        // Holds for the triangle outside the scissor too: it still adds the scissor rectangle to
        // the pair although its own area is empty. A triangle culled by its winding adds neither.
        EXPECT_EQ(pair().scissorRect, c.scissor);
        if (c.drawn.isNull()) {
            EXPECT_TRUE(pair().drawColorRect.isNull());
            EXPECT_TRUE(pair().drawDepthRect.isNull());
        } else {
            EXPECT_EQ(pair().drawColorRect, c.drawn);
            EXPECT_EQ(pair().drawDepthRect, c.drawn) << "Z update on";
        }
        EXPECT_EQ(data().faceIndices.size(), 3u) << "the indices stay in the call";
    }
}

// A triangle's area rounds outward from fractional screen positions (the
// upper-left corner truncated to quarter pixels, the lower-right one up to
// the whole pixel), and a huge position stays huge instead of wrapping when
// it becomes an integer. Its texture coordinates widen the call's tiles the
// same way: truncated (towards zero) below, up to the whole texel above.
TEST_F(RSPTriangleTest, BoundsRoundOutwardFromFractionalAndHugeCoordinates) {
    // In the first case the least x is 10.3, or 41.2 quarters, truncated to 41, and the greatest
    // is 20.7, raised to pixel 21, or 84. The huge values have to end at the viewport or scissor
    // edge; a wrapped one would land on the wrong side.
    struct Case {
        const char* name;
        float x[3], y[3];
        FixedRect drawn;
    };
    const Case cases[] = {
        {"fractions", {10.3f, 20.7f, 10.5f}, {10.6f, 10.2f, 20.9f}, FixedRect(41, 40, 84, 84)},
        {"huge right and below", {10.0f, 1e20f, 10.0f}, {10.0f, 10.0f, 3e30f}, FixedRect(40, 40, 1024, 512)},
        {"huge left and above", {-1e20f, 20.0f, 20.0f}, {20.0f, -3e30f, 30.0f}, FixedRect(0, 0, 80, 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        state->resetDrawCall();
        rdp().colorImageChanged = true;
        rdp().setScissor(0, 0, 0, 0x2000, 0x2000);
        // The vertices only fill the slots. Their screen positions are overwritten afterwards,
        // because 16-bit vertex coordinates under this setup reach neither fractions of a pixel
        // nor values like 1e20; the draw reads its bounds from posScreen.
        loadScreen({{0, 0}, {0, 0}, {0, 0}});
        for (uint32_t k = 0; k < 3; k++) {
            data().posScreen[k].x = c.x[k];
            data().posScreen[k].y = c.y[k];
        }
        rsp().drawIndexedTri(0, 1, 2);
        EXPECT_EQ(pair().drawColorRect, c.drawn);
    }

    // The second triangle of a call with one tile.
    workload.reset();
    state->resetDrawCall();
    rdp().colorImageChanged = true;
    loadScreen({{10, 10}, {20, 10}, {10, 20}});
    rsp().drawIndexedTri(0, 1, 2);
    // The index is taken before the push, so it names the tile about to be added. The tile is new
    // after the first triangle, and its bounds therefore come from the second one alone.
    state->drawCall.tileIndex = uint32_t(data().callTiles.size());
    state->drawCall.tileCount = 1;
    data().callTiles.push_back(DrawCallTile());
    // The least s is -2.5, truncated towards zero to -2, and the greatest is 3.0, which stays 3.
    // For t, -0.5 becomes 0 and 7.25 goes up to 8.
    const float s[3] = {1.5f, -2.5f, 3.0f}, t[3] = {-0.5f, 7.25f, 2.0f};
    for (uint32_t k = 0; k < 3; k++) {
        data().tc[2 * k] = s[k];
        data().tc[2 * k + 1] = t[k];
    }
    rsp().drawIndexedTri(0, 1, 2);
    const DrawCallTile& tile = data().callTiles.back();
    EXPECT_EQ(tile.minTexcoordS, -2);
    EXPECT_EQ(tile.maxTexcoordS, 3);
    EXPECT_EQ(tile.minTexcoordT, 0);
    EXPECT_EQ(tile.maxTexcoordT, 8);
}

TEST_F(RSPTriangleTest, TrianglesShareACallUntilTheTextureChanges) {
    loadScreen({{10, 10}, {20, 10}, {10, 20}, {30, 30}});
    rsp().drawIndexedTri(0, 1, 2);
    rsp().drawIndexedTri(1, 2, 3);
    EXPECT_EQ(state->drawCall.triangleCount, 2u);
    EXPECT_EQ(workload.gameCallCount, 0u);
    // Changing the texture does not itself start a triangle; the count is checked after the next
    // draw, by which time the first call has been closed and a new one holds that single triangle.
    rsp().setTexture(2, 1, 1, 0x8000, 0x8000);
    rsp().drawIndexedTri(0, 1, 3);
    EXPECT_EQ(workload.gameCallCount, 1u) << "the texture change closed the first call";
    EXPECT_EQ(state->drawCall.textureTile, 2);
    // One more than the level given to setTexture: 1 there means 2 levels here.
    EXPECT_EQ(state->drawCall.textureLevels, 2);
    EXPECT_EQ(state->drawCall.triangleCount, 1u);
    // World transform 0 is the default one. The first load after the matrices were set appended
    // number 1, and every vertex here uses it.
    EXPECT_EQ(state->drawCall.minWorldMatrix, 1);
    EXPECT_EQ(state->drawCall.maxWorldMatrix, 1);
}

TEST_F(RSPTriangleTest, BranchesOnDepthAndW) {
    loadScreen({{10, 10}}); // depth 0.5, w 1
    rsp().setSegment(6, 0x70000);
    DisplayList* const start = reinterpret_cast<DisplayList*>(state->rdram + 0x1000);
    // Segment 6 starts at 0x70000, so 0x06000100 means 0x70100. The cursor is left one command
    // before that, so that a step to the next command lands on it.
    DisplayList* const target = reinterpret_cast<DisplayList*>(state->rdram + 0x70100) - 1;
    struct Case {
        const char* name;
        bool forceSetting, forceFlag, w;
        uint32_t value;
        bool taken;
    };
    // z / 65536 against depth × 1024 = 512.
    const Case cases[] = {
        {"nearer", false, false, false, 513u * 65536u, true},
        {"equal", false, false, false, 512u * 65536u, false},
        {"farther", false, false, false, 100u * 65536u, false},
        {"forced by the setting", true, false, false, 0, true},
        {"forced by the command", false, true, false, 0, true},
        {"w above", false, false, true, 2, true},
        {"w equal", false, false, true, 1, false},
        {"w forced", false, true, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both switches are written in every case, so a forced branch does not carry over into the
        // next one, and the last case leaves the shared setting off.
        enhancementConfig.forceBranch = c.forceSetting;
        rsp().forceBranch(c.forceFlag);
        DisplayList* cursor = start;
        if (c.w) {
            rsp().branchW(0x06000100, 0, c.value, &cursor);
        } else {
            rsp().branchZ(0x06000100, 0, c.value, &cursor);
        }
        EXPECT_EQ(cursor, c.taken ? target : start);
    }
}

TEST_F(RSPTriangleTest, OtherModesMirrorToTheRDPAndMarkOnlyChanges) {
    rsp().setOtherMode(0x00102000, 0x00000000);
    EXPECT_EQ(rdp().otherMode.H, 0x00102000u);
    state->drawStatus.reset();
    // The arguments are width, first bit and data already in position: 3 bits from bit 4 cover
    // 0x70, and 0x50 goes in without a shift.
    rsp().setOtherModeL(3, 4, 0x50);
    EXPECT_EQ(rsp().otherMode().L, 0x50u);
    EXPECT_EQ(rdp().otherMode.L, 0x50u);
    EXPECT_TRUE(state->drawStatus.isChanged(DrawAttribute::OtherMode));

    // Thirty-two bits from bit 0 replace the word; the field is cleared
    // before the data is or-ed in.
    rsp().setOtherModeH(32, 0, 0x12345678);
    EXPECT_EQ(rsp().otherMode().H, 0x12345678u);
    rsp().setOtherModeH(8, 24, 0xAB000000);
    EXPECT_EQ(rsp().otherMode().H, 0xAB345678u);
    rsp().setOtherModeH(8, 40, 0); // a field past the word clears nothing
    EXPECT_EQ(rsp().otherMode().H, 0xAB345678u);

    rsp().pushOtherMode();
    state->drawStatus.reset();
    rsp().popOtherMode();
    EXPECT_FALSE(state->drawStatus.isChanged(DrawAttribute::OtherMode)) << "the same words as the RDP's";
    // Here the words differ on the way back. The field is cleared after the push, so the RDP holds
    // 0 when the pop restores 0x50, and the change is marked.
    rsp().pushOtherMode();
    rsp().setOtherModeL(3, 4, 0);
    state->drawStatus.reset();
    rsp().popOtherMode();
    EXPECT_TRUE(state->drawStatus.isChanged(DrawAttribute::OtherMode));
    EXPECT_EQ(rdp().otherMode.L, 0x50u);
    // More pops than there are entries; the bottom entry has to stay, since there must be a
    // current mode to read.
    for (int k = 0; k < 20; k++) rsp().popOtherMode();
    EXPECT_EQ(rsp().otherModeStackSize, 1);
}

TEST_F(RSPTriangleTest, GeometryModeStack) {
    // The first argument is and-ed in and the second or-ed. The mode starts with 0x00800000 in its
    // upper half, which the mask keeps, and the low half becomes 0xF.
    rsp().modifyGeometryMode(0xFFFF0000, 0x0000000F);
    EXPECT_EQ(rsp().geometryMode(), 0x0080000Fu);
    // Pushes on a full stack are dropped, so the size stops at StackDepth instead of running past
    // the array.
    for (int k = 0; k < 20; k++) rsp().pushGeometryMode();
    EXPECT_EQ(rsp().geometryModeStackSize, RSP::StackDepth);
    // Clears the top entry alone; the pop then brings back the copy beneath it.
    rsp().clearGeometryMode(0x0080000F);
    EXPECT_EQ(rsp().geometryMode(), 0u);
    state->drawStatus.reset();
    rsp().popGeometryMode();
    EXPECT_TRUE(state->drawStatus.isChanged(DrawAttribute::GeometryMode));
    EXPECT_EQ(rsp().geometryMode(), 0x0080000Fu);
}

TEST_F(RSPTriangleTest, ViewportsWithAlignmentAndTheirStack) {
    putViewport(ViewportAddress, {640, 480, 511, 0}, {512, 256, 511, 0});
    rsp().setViewportAlign(0x400, 8, -4);
    // Setting up the test has already loaded a viewport, so the flag is cleared to show that this
    // load sets it.
    rsp().viewportChanged = false;
    rsp().setViewport(ViewportAddress);
    const RSPViewport& top = rsp().viewportStack[0];
    EXPECT_EQ(top.scale.x, 160.0f);
    EXPECT_EQ(top.scale.z, 511.0f / 1024.0f);
    // 0x400 is the colour image's right edge: 320 pixels, 1280 quarters.
    EXPECT_EQ(top.translate.x, (8 + 512 + 1280) / 4.0f);
    EXPECT_EQ(top.translate.y, (256 - 4) / 4.0f);
    EXPECT_EQ(rsp().viewportOriginStack[0], 0x400);
    EXPECT_TRUE(rsp().viewportChanged);

    rsp().pushViewport();
    // An origin and offsets given with the call take the place of those from setViewportAlign.
    // With 0x800 and zeros nothing is added, and x is 512 / 4 = 128.
    rsp().setViewport(ViewportAddress, 0x800, 0, 0);
    EXPECT_EQ(rsp().viewportStack[1].translate.x, 128.0f);
    rsp().viewportChanged = false;
    rsp().popViewport();
    EXPECT_TRUE(rsp().viewportChanged);
    EXPECT_EQ(rsp().viewportStack[0].translate.x, 450.0f);
    rsp().viewportChanged = false;
    rsp().popViewport();
    EXPECT_FALSE(rsp().viewportChanged) << "nothing to pop";
}

TEST_F(RSPTriangleTest, LightsLookAtFogAndImages) {
    veltra_test::Light light;
    light.col[0] = 9;
    light.dir[0] = 3;
    light.dir[2] = -4;
    putLight(LightAddress, light);
    rsp().lightsChanged = false;
    rsp().setLight(7, LightAddress);
    EXPECT_TRUE(rsp().lightsChanged);
    // A light takes 16 bytes. RDRAM is kept as 32-bit words in host order, so byte i of a word is
    // found at i ^ 3, and the first colour byte sits at offset 3.
    EXPECT_EQ(rsp().lights[7 * 16 + (0 ^ 3)], 9) << "kept in RDRAM's order";
    rsp().setLightColor(2, 0x11223344);
    EXPECT_EQ(rsp().lights[2 * 16 + (0 ^ 3)], 0x11);
    // The colour is written to bytes 0 to 3 and again to bytes 4 to 7, so byte 6 is the third byte
    // of 0x11223344.
    EXPECT_EQ(rsp().lights[2 * 16 + (6 ^ 3)], 0x33) << "the copy colour too";

    rsp().setLookAt(1, LightAddress);
    // The direction is normalised: (3, 0, -4) has length 5 and gives (0.6, 0, -0.8). Index 1 fills
    // y and index 0 fills x.
    EXPECT_EQ(rsp().lookAt.y, interop::float3(0.6f, 0.0f, -0.8f));
    // An all-zero light has no length to divide by; without a special case the result would be
    // NaN.
    putLight(LightAddress, {});
    rsp().setLookAt(0, LightAddress);
    EXPECT_EQ(rsp().lookAt.x, interop::float3(0.0f, 0.0f, 0.0f)) << "a zero direction stays zero";

    rsp().setSegment(3, 0x100000);
    // The top byte picks the segment and the rest is an offset, so 0x03000040 becomes 0x100000 +
    // 0x40. The three image commands resolve it before the RDP gets the address.
    rsp().setColorImage(0, 2, 320, 0x03000040);
    EXPECT_EQ(rdp().colorImage.address, 0x100040u);
    rsp().setDepthImage(0x03010000);
    EXPECT_EQ(rdp().depthImageAddress, 0x110000u);
    rsp().setTextureImage(2, 1, 64, 0x03020000);
    EXPECT_EQ(rdp().texture.address, 0x120000u);
    EXPECT_EQ(rdp().texture.width, 64);
}

} // namespace
