// The Fast3D decoders walked by the interpreter over lists made by the
// test encoder of the console's published F3D command layouts.

#include <gtest/gtest.h>

#include <vector>

#include "gbi_encoder.hpp"
#include "rsp_fixture.hpp"
#include "veltra/gbi_f3d.hpp"
#include "veltra/interpreter.hpp"

using namespace Veltra;
using veltra_test::RSPTest;

namespace {

using veltra_test::Command;
using veltra_test::rdp::gDPSetColorImage;
using namespace veltra_test::f3d;

// These tests run short display lists through the interpreter and then read back the RSP, RDP and
// draw data it leaves. The fixture ties one database, interpreter and decoder table to the state.
// A test places its matrices, vertices or lights in rdram, writes the commands with put, and calls
// walk on the first list. The commands act on shared state in list order, so later ones build on
// earlier ones.
class F3DTest : public RSPTest {
protected:
    F3DTest() : interpreter(&database) {
        external.interpreter = &interpreter;
        state->setup(external);
        interpreter.setup(state.get());
        GBI_F3D::setup(&table);
        interpreter.currentGBI = &table;
        rsp().setGBI(&table);
    }

    // Each command takes 8 bytes, w0 first and w1 at p + 4, so three commands at 0x2000 fill
    // 0x2000 to 0x2017. No end command is added, so the lists must supply their own end or branch.
    void put(uint32_t p, const std::vector<Command>& commands) {
        for (const Command& c : commands) {
            rdram.w32(at(p), c.w0);
            rdram.w32(at(p + 4), c.w1);
            p += 8;
        }
    }

    // The start is passed both as an rdram offset and as the host pointer to the same bytes, so p
    // must be a plain offset and not a segmented address.
    void walk(uint32_t p) { interpreter.processDisplayLists(p, reinterpret_cast<DisplayList*>(state->rdram + p)); }

    GBIDatabase database;
    Interpreter interpreter;
    GBI table;
};

TEST_F(F3DTest, ConstantsAndReset) {
    EXPECT_EQ(rsp().cullBothMask, 0x3000u);
    EXPECT_EQ(rsp().pushMask, 0x4u);
    EXPECT_EQ(rsp().projMask, 0x1u);
    // Cleared first, so that the true value below can come only from the reset.
    rsp().fogChanged = false;
    table.resetFromTask(state.get());
    EXPECT_EQ(rsp().fog.mul, 256.0f);
    EXPECT_TRUE(rsp().fogChanged);
    EXPECT_EQ(rsp().lookAt.x, interop::float3(0.0f, 1.0f, 0.0f));
}

TEST_F(F3DTest, AListOfMatricesVerticesTrianglesAndModes) {
    putMatrix(0x30000, veltra_test::identityMatrix());
    putViewport(0x31000, {640, 480, 511, 0}, {640, 480, 511, 0});
    putVertices(0x40000, std::vector<veltra_test::Vtx>(8));
    // Segment 5 must be set before the matrices, since 0x05000000 resolves through it to 0x30000.
    put(0x1000, {gDPSetColorImage(0, 2, 320, 0x100000), gSPSegment(5, 0x30000),
                 gSPMatrix(0x05000000, 0x1 | 0x2), // projection, load
                 gSPMatrix(0x05000000, 0x2 | 0x4), // model-view, load, push
                 gSPViewport(0x31000), gSPFogFactor(128, -64), gSPNumLights(1), gSPTexture(0x8000, 0x4000, 1, 2, 1),
                 gSPSetGeometryMode(0x20000), gSPClearGeometryMode(0x20000), gSPSetOtherModeL(3, 29, 0x00552078),
                 gSPVertex(0x40000, 4, 2), gSP1Triangle(2, 3, 4), gSP1Quadrangle(2, 3, 4, 5),
                 gSPPopMatrix(1), // the projection: ignored
                 gSPEndDisplayList()});
    walk(0x1000);
    EXPECT_EQ(rdp().colorImage.address, 0x100000u);
    EXPECT_EQ(rdp().colorImage.width, 320);
    EXPECT_EQ(rsp().segments[5], 0x30000u);
    EXPECT_EQ(rsp().modelViewStackSize, 2) << "pushed once; the projection pop changed nothing";
    EXPECT_EQ(rsp().modelViewPhysicalAddressStack[1], 0x30000u);
    // Viewport values carry two fraction bits: 640 / 4 = 160.
    EXPECT_EQ(rsp().viewportStack[0].scale.x, 160.0f);
    EXPECT_EQ(rsp().fog.offset, -64.0f);
    EXPECT_EQ(rsp().lightCount, 1) << "light count 1 from 0x80000040";
    EXPECT_EQ(rsp().textureTile, 2);
    EXPECT_EQ(rsp().textureLevels, 2);
    EXPECT_EQ(rsp().textureScaleT, 0x4000);
    EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
    // Shift 3 and length 29 cover bits 3 to 31, and the low three bits of the value are zero.
    EXPECT_EQ(rsp().otherMode().L, 0x00552078u);
    EXPECT_EQ(data().worldIndices.size(), 4u);
    EXPECT_EQ(rsp().indices[2], 0u);
    // Vertex slots 2 to 5 became world indices 0 to 3, so the quadrangle adds 0, 1, 2 and 0, 2, 3.
    EXPECT_EQ(data().faceIndices, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0, 2, 3}));
}

TEST_F(F3DTest, CallsBranchesAndTheForcedMatrixConsumingThreeCommands) {
    putMatrix(0x30000, veltra_test::identityMatrix());
    put(0x1000, {gSPDisplayList(0x2000), gSPNumLights(2), gSPEndDisplayList()});
    put(0x2000, {gSPForceMatrix(0x30000), gSPNumLights(6), gSPNumLights(6), gSPNumLights(6), gSPFogFactor(7, 7),
                 gSPBranchList(0x3000), gSPNumLights(5)});
    put(0x3000, {gSPEndDisplayList()});
    walk(0x1000);
    EXPECT_TRUE(rsp().modelViewProjInserted);
    EXPECT_EQ(rsp().fog.mul, 7.0f) << "the command after the three consumed ones runs";
    EXPECT_EQ(rsp().lightCount, 2) << "the branched list ended back in the caller";
    // The branch pushes no return address, so the end at 0x3000 uses up the one pushed by the
    // call.
    EXPECT_TRUE(state->returnAddressStack.empty());
}

TEST_F(F3DTest, MoveWordsAndLights) {
    veltra_test::Light light;
    light.col[0] = 200;
    putLight(0x32000, light);
    put(0x1000, {gSPLight(0x32000, 3), gSPMoveWord(0x04, 0x14, 0xFFFE), gSPMoveWord(0x0A, 0x20, 0x11223344),
                 gSPMoveWord(0x0E, 0, 0x1234), gSPMoveWord(0x00, 0, 0x5678), gSPEndDisplayList()});
    walk(0x1000);
    // Records are 16 bytes, and the first colour byte sits at index 3 because words are kept in
    // host byte order.
    EXPECT_EQ(rsp().lights[2 * 16 + 3], 200) << "light 3 is record 2";
    EXPECT_EQ(rsp().clipRatios[2], -2) << "offset 0x14 is edge 2";
    EXPECT_EQ(rsp().lights[1 * 16 + 3], 0x11) << "offset 0x20 is light 1's colour";
}

} // namespace
