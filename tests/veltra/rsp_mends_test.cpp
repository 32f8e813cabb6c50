// What the emulated RSP does with display lists that point past its tables
// or its memory: light counts kept to the eight light records, triangles,
// vertex changes and branches of vertices the workload does not hold,
// vertex segments and loads outside RDRAM, positions that are not finite
// or too large for a rectangle, and indices past the light, clip-ratio and
// segment tables. Built again under AddressSanitizer and UBSan.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "rsp_fixture.hpp"

using namespace Veltra;
using veltra_test::Matrix;
using veltra_test::RSPTest;
using veltra_test::Vtx;

namespace {

using veltra_test::G_LIGHTING;
using veltra_test::G_MTX_LOAD;
using veltra_test::G_MTX_PROJECTION;
using veltra_test::identityMatrix;

// An RSP over 8 MiB of memory, in developer mode.
class RSPMendsTest : public RSPTest {
protected:
    RSPMendsTest() : RSPTest(0x800000) {
        userConfig.developerMode = true;
        standardSetup();
    }

    size_t warningsContaining(const char* text) const {
        size_t count = 0;
        for (const CommandWarning& warning : workload.commandWarnings) {
            count += warning.message.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

TEST_F(RSPMendsTest, LightCountsStayWithinTheEightRecords) {
    // F3D's move word gives ((w1 >> 5) - 1) & 0xFF = 255 for a w1 of 0.
    struct Case {
        uint8_t count;
        int32_t kept;
    };
    for (const Case& c : {Case{255, 7}, Case{8, 7}, Case{7, 7}, Case{2, 2}}) {
        rsp().setLightCount(c.count);
        EXPECT_EQ(rsp().lightCount, c.kept) << int(c.count);
    }
    rsp().setLightCount(255);
    rsp().setGeometryMode(G_LIGHTING);
    loadVertices({{}, {}, {}});
    EXPECT_EQ(data().rspLightVector.size(), 8u) << "seven lights and the ambient record";
    EXPECT_EQ(data().lightCounts[0], 8);
    rsp().drawIndexedTri(0, 1, 2);
    state->flush();
    const FramebufferPair& pair = state->currentFramebufferPair();
    EXPECT_EQ(pair.projections[pair.projectionCount - 1].lightManager.ambientCount, 1u);
}

TEST_F(RSPMendsTest, TrianglesOfVerticesTheWorkloadDoesNotHoldAreDropped) {
    struct Case {
        const char* name;
        int loadsBefore;  // vertices loaded before the full sync
        bool fullSync;    // the workload is reset after them
        int loadsAfter;   // vertices loaded after it into slot 0 on
        uint32_t a, b, c; // slots
        const char* warning;
    };
    const Case cases[] = {
        {"before any vertex load", 0, false, 0, 0, 1, 2, "was not loaded"},
        {"loaded before the last full sync", 3, true, 0, 0, 1, 2, "was not loaded"},
        {"partly reloaded since", 3, true, 1, 0, 1, 2, "was not loaded"},
        {"a slot past the map", 3, false, 0, 300, 0, 1, "past the 256 slots"},
    };
    for (bool developer : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (developer ? ", developer mode" : ""));
            userConfig.developerMode = developer;
            workload.reset();
            state->reset();
            rsp().setGBI(&gbi);
            standardSetup();
            if (c.loadsBefore > 0) loadVertices(std::vector<Vtx>(size_t(c.loadsBefore)));
            if (c.fullSync) workload.reset();
            if (c.loadsAfter > 0) loadVertices(std::vector<Vtx>(size_t(c.loadsAfter)));
            const size_t vertices = data().worldIndices.size();
            rsp().drawIndexedTri(c.a, c.b, c.c);
            EXPECT_TRUE(data().faceIndices.empty());
            EXPECT_EQ(state->drawCall.triangleCount, 0u);
            EXPECT_EQ(warningsContaining(c.warning), developer ? 1u : 0u);
            EXPECT_EQ(data().worldIndices.size(), vertices);
        }
    }
}

TEST_F(RSPMendsTest, TrianglesOfOneCommandDrawAsTheyWouldOneByOne) {
    // The triangles of a command check the state they draw under once,
    // before the first that names its vertices: a dropped first triangle
    // leaves the checks (a new pair, a changed texture closing the open
    // call) to the second, and a command of dropped triangles does none.
    struct Case {
        const char* name;
        std::vector<uint32_t> slots; // three a triangle
        uint32_t geometry;
    };
    const Case cases[] = {
        {"both drawn", {0, 1, 2, 2, 1, 3}, 0},
        {"the first past the map", {300, 1, 2, 2, 1, 3}, 0},
        {"the first unloaded", {0, 1, 9, 2, 1, 3}, 0},
        {"the second unloaded", {0, 1, 2, 2, 9, 3}, 0},
        {"both dropped", {9, 1, 2, 300, 1, 3}, 0},
        {"front culling, four triangles", {0, 1, 2, 2, 1, 3, 0, 9, 3, 3, 1, 0}, 0x1000},
        {"back culling", {0, 1, 2, 2, 1, 3}, 0x2000},
    };
    struct Outcome {
        std::vector<uint32_t> faces;
        uint32_t triangles = 0, calls = 0, projections = 0;
        bool pairPending = false;
        FixedRect color, scissor;
        int32_t minS = 0, maxT = 0;
        size_t warnings = 0;
        bool operator==(const Outcome&) const = default;
    };
    gbi.constants = {{F3DENUM::G_CULL_BOTH, 0x3000}, {F3DENUM::G_CULL_FRONT, 0x1000}};
    auto draw = [&](const Case& c, bool oneByOne) {
        workload.reset();
        state->reset();
        rsp().setGBI(&gbi);
        standardSetup();
        rsp().setGeometryMode(c.geometry);
        rsp().setTexture(0, 0, 1, 0xFFFF, 0xFFFF); // the call's texture changes with the first triangle drawn
        // Screen pixels (160, 120), (320, 120), (160, 0) and (0, 240).
        loadVertices(
            {Vtx{0, 0, 0, 0, 32, 0}, Vtx{1, 0, 0, 0, -64, 96}, Vtx{0, 1, 0, 0, 0, 0}, Vtx{-1, -1, 0, 0, 16, 320}});
        rdp().setTile(0, 0, 2, 8, 0, 0, 0, 5, 0, 0, 5, 0);
        rdp().setTileSize(0, 0, 0, 124, 124);
        rsp().setOtherModeH(1, 16, 1u << 16); // texture LOD: one tile for the one level
        const auto count = uint32_t(c.slots.size() / 3);
        if (oneByOne) {
            for (uint32_t t = 0; t < count; t++) {
                rsp().drawIndexedTri(c.slots[3 * t], c.slots[3 * t + 1], c.slots[3 * t + 2]);
            }
        } else {
            rsp().drawIndexedTris(c.slots.data(), count);
        }
        Outcome outcome;
        outcome.faces.assign(data().faceIndices.begin(), data().faceIndices.end());
        outcome.triangles = state->drawCall.triangleCount;
        outcome.calls = workload.gameCallCount;
        outcome.projections = state->currentFramebufferPair().projectionCount;
        outcome.pairPending = rdp().colorImageChanged;
        outcome.color = state->currentFramebufferPair().drawColorRect;
        outcome.scissor = state->currentFramebufferPair().scissorRect;
        if (state->drawCall.tileCount != 0) {
            outcome.minS = data().callTiles[state->drawCall.tileIndex].minTexcoordS;
            outcome.maxT = data().callTiles[state->drawCall.tileIndex].maxTexcoordT;
        }
        outcome.warnings = warningsContaining("dropped");
        return outcome;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome batch = draw(c, false);
        const Outcome single = draw(c, true);
        EXPECT_EQ(batch, single);
        EXPECT_EQ(batch.pairPending, batch.faces.empty()) << "the pair is checked with the first triangle drawn";
    }
    const Outcome both = draw(cases[0], false);
    EXPECT_EQ(both.faces.size(), 6u);
    EXPECT_EQ(both.minS, -1) << "-64 × 0xFFFF / 2^21 truncates to -1";
    EXPECT_EQ(both.maxT, 10);
    EXPECT_EQ(draw(cases[1], false).warnings, 1u);
    EXPECT_GE(draw(cases[4], false).warnings, 1u);
}

TEST_F(RSPMendsTest, ChangesAndBranchesOfUnloadedVerticesDoNothing) {
    // A vertex loaded before a full sync: the workload holds it no more.
    loadVertices({{}});
    workload.reset();
    const size_t modified = data().modifyPos.size();
    rsp().modifyVertex(0, 0x18, 0x00100010);
    rsp().modifyVertex(300, 0x10, 0xFFFFFFFF);
    EXPECT_EQ(data().modifyPos.size(), modified);
    EXPECT_TRUE(data().col.empty());

    DisplayList* const start = reinterpret_cast<DisplayList*>(state->rdram + 0x1000);
    DisplayList* cursor = start;
    rsp().branchZ(0x2000, 0, 0xFFFFFFFF, &cursor);
    rsp().branchW(0x2000, 0, 0xFFFFFFFF, &cursor);
    rsp().branchZ(0x2000, 256, 0xFFFFFFFF, &cursor);
    EXPECT_EQ(cursor, start);
    rsp().forceBranch(true);
    rsp().branchZ(0x2000, 256, 0, &cursor);
    EXPECT_EQ(cursor, start) << "a slot past the map does nothing, forced or not";
    rsp().branchZ(0x2000, 0, 0, &cursor);
    EXPECT_EQ(cursor, reinterpret_cast<DisplayList*>(state->rdram + 0x2000) - 1) << "a forced branch reads no vertex";
    EXPECT_GE(warningsContaining("dropped"), 4u);
}

TEST_F(RSPMendsTest, VertexSegmentsAndLoadsOutsideTheMemoryAreIgnored) {
    putVertices(VertexAddress, {Vtx{1, 2, 3}, Vtx{4, 5, 6}});
    struct Case {
        const char* name;
        uint32_t segmentAddress, segmentBase;
    };
    const Case cases[] = {
        {"vertices before the segment's base", 0x100, VertexAddress + 0x10000}, // starts below 0
        {"segment at the end of the memory", 0x7FFFF8, VertexAddress},          // 24 bytes from 8 MiB - 8
        {"far past the memory", 0x00FFFFF0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.commandWarnings.clear();
        rsp().setVertexSegmentV1(true, 0, c.segmentAddress, c.segmentBase);
        const size_t first = data().worldIndices.size();
        rsp().setVertex(VertexAddress, 2, 0);
        ASSERT_EQ(data().worldIndices.size(), first + 2);
        EXPECT_EQ(data().pos[3 * first], 1.0f) << "the vertices keep their own positions";
        EXPECT_EQ(data().pos[3 * first + 5], 6.0f);
        EXPECT_EQ(workload.commandWarnings.size(), 1u);
    }
    rsp().setVertexSegmentV1(false, 0, 0, 0);

    // A load, light or viewport whose bytes run past the memory is skipped.
    const size_t vertices = data().worldIndices.size();
    rsp().setVertex(0x7FFFF0, 2, 0);
    EXPECT_EQ(data().worldIndices.size(), vertices);
    const RSPViewport viewport = rsp().viewportStack[0];
    rsp().setViewport(0x7FFFF8);
    EXPECT_EQ(std::memcmp(&viewport, &rsp().viewportStack[0], sizeof(viewport)), 0);
    rsp().lightsChanged = false;
    rsp().setLight(0, 0x7FFFF8);
    EXPECT_FALSE(rsp().lightsChanged);
}

TEST_F(RSPMendsTest, PositionsThatAreNotFiniteOrTooLargeAddNoBrokenArea) {
    struct Case {
        const char* name;
        double m23; // the view-projection's w = z × m23
        std::vector<Vtx> vertices;
        bool drawn;
        FixedRect area;
    };
    const Case cases[] = {
        // w = 0: the positions are infinities and NaN.
        {"w of zero", -1.0, {Vtx{0, 0, 0}, Vtx{100, 0, 0}, Vtx{0, 100, 0}}, false, FixedRect()},
        // w = 1/65536: finite positions far past any rectangle.
        {"tiny w",
         -1.0 / 65536.0,
         {Vtx{30000, 0, -1}, Vtx{-30000, 0, -1}, Vtx{0, 30000, -1}},
         true,
         FixedRect(0, 0, 1280, 480)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        state->resetDrawCall();
        rdp().colorImageChanged = true;
        Matrix viewProj = identityMatrix();
        viewProj[2][3] = c.m23;
        viewProj[3][3] = 0.0;
        putMatrix(MatrixAddress, viewProj);
        rsp().matrix(MatrixAddress, uint8_t(G_MTX_PROJECTION | G_MTX_LOAD));
        loadVertices(c.vertices);
        rsp().drawIndexedTri(0, 1, 2);
        EXPECT_EQ(data().faceIndices.size(), 3u) << "the triangle keeps its indices";
        EXPECT_EQ(state->drawCall.triangleCount, 1u);
        const FramebufferPair& pair = state->currentFramebufferPair();
        if (c.drawn) {
            EXPECT_EQ(pair.drawColorRect, c.area);
        } else {
            EXPECT_FALSE(std::isfinite(data().posScreen[1].x));
            EXPECT_TRUE(pair.drawColorRect.isNull());
            EXPECT_TRUE(pair.scissorRect.isNull());
        }
    }
}

TEST_F(RSPMendsTest, IndicesPastTheTablesWriteNothing) {
    uint8_t lights[sizeof(rsp().lights)];
    std::memcpy(lights, rsp().lights, sizeof(lights));
    rsp().lightsChanged = false;
    rsp().viewportChanged = false;
    rsp().setLight(8, LightAddress);
    rsp().setLightColor(8, 0xFFFFFFFF);
    rsp().setLightColor(255, 0xFFFFFFFF);
    rsp().setClipRatioEdge(4, 9);
    rsp().setClipRatioEdge(255, 9);
    rsp().setVertexSegmentV1(true, 2, 0x1000, 0x1000);
    rsp().setVertexSegmentV1(true, 15, 0x1000, 0x1000);
    EXPECT_EQ(std::memcmp(lights, rsp().lights, sizeof(lights)), 0);
    EXPECT_EQ(rsp().lightCount, 0);
    EXPECT_EQ(std::vector<int16_t>(std::begin(rsp().clipRatios), std::end(rsp().clipRatios)),
              (std::vector<int16_t>{1, 1, -1, -1}));
    EXPECT_FALSE(rsp().lightsChanged);
    EXPECT_FALSE(rsp().viewportChanged);
    EXPECT_FALSE(rsp().vertexSegments[0].enabled || rsp().vertexSegments[1].enabled);
}

} // namespace
