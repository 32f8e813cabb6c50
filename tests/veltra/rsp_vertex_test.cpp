// Vertex loads of the emulated RSP: transformed and screen positions against
// a double-precision reference, the transforms, lights, fog and look-at a
// load appends, the three vertex formats, vertex segments and vertex
// modification.

#include <gtest/gtest.h>

#include <random>

#include "rsp_fixture.hpp"
#include "veltra/math.hpp"

using namespace Veltra;
using veltra_test::Matrix;
using veltra_test::RSPTest;
using veltra_test::Vtx;

namespace {

using veltra_test::closeTo;
using veltra_test::G_FOG;
using veltra_test::G_LIGHTING;
using veltra_test::G_MTX_LOAD;
using veltra_test::G_MTX_PROJECTION;
using veltra_test::G_POINT_LIGHTING;
using veltra_test::G_TEXTURE_GEN;
using veltra_test::G_TEXTURE_GEN_LINEAR;
using veltra_test::identityMatrix;
using veltra_test::multiply;

// The matrices sit 64 bytes apart, the size of one fixed-point matrix.
constexpr uint32_t ModelView = 0x30000, ViewProj = 0x30040;

TEST_F(RSPTest, PositionsMatchADoubleReferenceOverRandomMatricesAndVertices) {
    // A fixed seed makes every run use the same matrices and vertices, so a failure can be
    // repeated.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coordinate(-300, 300);
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        workload.reset();
        state->reset();
        standardSetup();
        // A model-view of small rotations and scales moved in front of a
        // perspective view-projection, so w stays well away from zero.
        Matrix modelView = veltra_test::randomFixedMatrix(random, 0.005);
        // Vertices are row vectors, so the fourth column feeds w. Zeroing it leaves the
        // translation row's 1 as the only source of w and keeps the model-view affine.
        for (int c = 0; c < 3; c++) modelView[c][3] = 0.0;
        // Sixty-fourths are exact in a fixed-point matrix, so the translation loses nothing when
        // stored. The perspective below takes w from -z, so z = -200 puts w near 200.
        modelView[3] = {double(coordinate(random)) / 64.0, double(coordinate(random)) / 64.0, -200.0, 1.0};
        Matrix perspective{};
        perspective[0][0] = 1.5;
        perspective[1][1] = 2.0;
        perspective[2][2] = -1.0;
        perspective[2][3] = -1.0;
        perspective[3][2] = -2.0;
        Matrix turn = veltra_test::randomFixedMatrix(random, 0.1);
        for (int i = 0; i < 4; i++) turn[i][i] += 1.0;
        // The product is rounded to what a fixed-point matrix can hold before it is stored. The
        // double reference then multiplies the same numbers the RSP reads, and the tolerance need
        // not cover a rounding of the input.
        const Matrix viewProj = veltra_test::roundToFixed(multiply(turn, perspective));
        putMatrix(ModelView, modelView);
        putMatrix(ViewProj, viewProj);
        rsp().matrix(ViewProj, uint8_t(G_MTX_PROJECTION | G_MTX_LOAD));
        rsp().matrix(ModelView, uint8_t(G_MTX_LOAD));
        // In quarter pixels: round 0 has an x scale of 400, or 100 pixels, about 640, or pixel
        // 160. The values change with the round so that a viewport left from the previous one
        // would show.
        const std::array<int16_t, 4> scale = {int16_t(400 + 40 * round), int16_t(-300 - 20 * round), 511, 0};
        const std::array<int16_t, 4> translate = {int16_t(640 + 8 * round), int16_t(480), 511, 0};
        putViewport(ViewportAddress, scale, translate);
        rsp().setViewport(ViewportAddress);

        // Both stay within 16 bits: in round 3 they are 0x7333 and 0xD2D2. The t scale has its top
        // bit set throughout, so reading it as a signed number would fail the test.
        const auto scaleS = uint16_t(0x4000 + 0x1111 * round), scaleT = uint16_t(0xFFFF - 0x0F0F * round);
        rsp().setTexture(0, 0, 1, scaleS, scaleT);

        std::vector<Vtx> vertices(32);
        for (Vtx& v : vertices) {
            // Gives up to 3000 either way for positions and, further down, up to 30000 for texture
            // coordinates, which still fits in 16 signed bits.
            v.x = int16_t(coordinate(random) * 10);
            v.y = int16_t(coordinate(random) * 10);
            v.z = int16_t(coordinate(random) * 10);
            v.s = int16_t(coordinate(random) * 100);
            v.t = int16_t(coordinate(random) * 100);
        }
        loadVertices(vertices);
        ASSERT_EQ(data().posScreen.size(), 32u);
        // In single precision, the rule's own order of operations gives the
        // very same values.
        const float4x4& m = rsp().modelViewProj;
        const RSPViewport& viewport = rsp().viewportStack[rsp().viewportStackSize - 1];
        for (size_t k = 0; k < vertices.size(); k++) {
            SCOPED_TRACE(k);
            const float x = float(vertices[k].x), y = float(vertices[k].y), z = float(vertices[k].z);
            // These sums must keep the order of additions used by the load. Regrouping floats can
            // change their last bits, and the comparison below is exact.
            const float px = m[0].x * x + m[1].x * y + m[2].x * z + m[3].x;
            const float py = m[0].y * x + m[1].y * y + m[2].y * z + m[3].y;
            const float pz = m[0].z * x + m[1].z * y + m[2].z * z + m[3].z;
            const float pw = m[0].w * x + m[1].w * y + m[2].w * z + m[3].w;
            EXPECT_EQ(data().posTransformed[k], interop::float4(px, py, pz, pw));
            // The scale is multiplied in before the division by w, and y is subtracted where x and
            // z are added. The fourth component keeps w itself, not its inverse.
            EXPECT_EQ(data().posScreen[k], interop::float4(viewport.translate.x + viewport.scale.x * px / pw,
                                                           viewport.translate.y - viewport.scale.y * py / pw,
                                                           viewport.translate.z + viewport.scale.z * pz / pw, pw));
            // The divisor 2097152 is 2 to the 21st: 5 bits of fraction in the coordinate and 16 in
            // the scale.
            EXPECT_EQ(data().tc[2 * k], float(vertices[k].s) * float(scaleS) * (1.0f / 2097152.0f));
            EXPECT_EQ(data().tc[2 * k + 1], float(vertices[k].t) * float(scaleT) * (1.0f / 2097152.0f));
        }
        // The second check is independent of the RSP's own combined matrix, which the exact one
        // above reads. It catches a wrong product or a wrong order of multiplication.
        const Matrix mvp = multiply(modelView, viewProj);
        for (size_t k = 0; k < vertices.size(); k++) {
            const auto p =
                veltra_test::transform({double(vertices[k].x), double(vertices[k].y), double(vertices[k].z), 1}, mvp);
            const interop::float4& t = data().posTransformed[k];
            EXPECT_TRUE(closeTo(t.x, p[0], 1e-4)) << k;
            EXPECT_TRUE(closeTo(t.y, p[1], 1e-4)) << k;
            EXPECT_TRUE(closeTo(t.z, p[2], 1e-4)) << k;
            EXPECT_TRUE(closeTo(t.w, p[3], 1e-4)) << k;
            const interop::float4& s = data().posScreen[k];
            EXPECT_TRUE(closeTo(s.x, translate[0] / 4.0 + scale[0] / 4.0 * p[0] / p[3], 1e-4)) << k;
            EXPECT_TRUE(closeTo(s.y, translate[1] / 4.0 - scale[1] / 4.0 * p[1] / p[3], 1e-4)) << k;
            EXPECT_TRUE(closeTo(s.z, translate[2] / 1024.0 + scale[2] / 1024.0 * p[2] / p[3], 1e-4)) << k;
            EXPECT_EQ(data().pos[3 * k], float(vertices[k].x));
        }
    }
}

TEST_F(RSPTest, LoadsPastSlot255AreIgnoredWhole) {
    standardSetup();
    // Slots 240 to 271 would be needed. The load is refused as a whole instead of filling the 16
    // slots that exist, and the lists stay as they were.
    loadVertices(std::vector<Vtx>(32), 240);
    EXPECT_EQ(data().worldIndices.size(), 0u);
    EXPECT_EQ(data().worldTransforms.size(), 1u) << "not even the world transform";
    EXPECT_EQ(state->currentFramebufferPair().projectionCount, 0u);
    loadVertices(std::vector<Vtx>(1), 256);
    EXPECT_EQ(data().worldIndices.size(), 0u);
    // First slot plus count may reach 256 but not pass it, so a single vertex at 255 still fits.
    loadVertices(std::vector<Vtx>(1), 255);
    EXPECT_EQ(data().worldIndices.size(), 1u) << "slot 255 is the last one";
    // The slot holds the vertex's position in the workload's lists. It is 0 because the refused
    // loads appended nothing.
    EXPECT_EQ(rsp().indices[255], 0u);
}

TEST_F(RSPTest, WorldTransformsAreAppendedOnlyAfterAMatrixChange) {
    standardSetup();
    loadVertices({{}, {}});
    // No matrix has changed since the first load, so these two vertices share its transform 1.
    loadVertices({{}, {}});
    EXPECT_EQ(data().worldTransforms.size(), 2u) << "the default, then one";
    EXPECT_EQ(data().worldIndices, (std::vector<uint16_t>{1, 1, 1, 1}));

    // A model-view change with no triangle after it still appends one.
    putMatrix(ModelView, identityMatrix());
    // Without the load flag the identity is multiplied in and the matrix keeps its values. The new
    // transform therefore follows from the matrix command itself, not from a comparison of the
    // contents.
    rsp().matrix(ModelView, 0);
    loadVertices({{}});
    EXPECT_EQ(data().worldTransforms.size(), 3u);
    EXPECT_EQ(data().worldIndices.back(), 2);
    // Four vertices were loaded before, numbers 0 to 3, so the new transform begins at 4.
    EXPECT_EQ(data().worldTransformVertexIndices.back(), 4u) << "its first vertex";

    // A matrix the game forced is appended once, as its world part.
    putMatrix(ModelView, identityMatrix());
    rsp().forceMatrix(ModelView);
    loadVertices({{}});
    // The second load checks that the forced matrix is not appended again: the count goes from 3
    // to 4, not to 5.
    loadVertices({{}});
    EXPECT_EQ(data().worldTransforms.size(), 4u);
}

TEST_F(RSPTest, FogIsAppendedOnTheFirstLoadAfterResetAndAfterEachChange) {
    standardSetup();
    rsp().setGeometryMode(G_FOG);
    loadVertices({{}});
    loadVertices({{}});
    ASSERT_EQ(data().rspFogVector.size(), 1u) << "fog-changed starts set";
    rsp().setFog(128, -64);
    loadVertices({{}});
    ASSERT_EQ(data().rspFogVector.size(), 2u);
    EXPECT_EQ(data().rspFogVector[1].mul, 128.0f);
    EXPECT_EQ(data().rspFogVector[1].offset, -64.0f);
    // Fog indices count from one, which leaves 0 to mean a vertex without fog, as checked after
    // the mode is cleared. The first two loads share record 1, and the change adds record 2.
    EXPECT_EQ(data().fogIndices, (std::vector<uint16_t>{1, 1, 2}));
    rsp().clearGeometryMode(G_FOG);
    loadVertices({{}});
    EXPECT_EQ(data().fogIndices.back(), 0);
}

TEST_F(RSPTest, LightsArePointLightsOnlyWithTheFlagTheModeAndAnAttenuation) {
    struct Case {
        bool microcodePoints;
        bool modePoints;
        uint8_t kc;
        bool point;
    };
    // The first case meets all three conditions and each of the others drops one. With kc at 0 the
    // same bytes are read as a directional light even though both flags are on.
    const Case cases[] = {
        {true, true, 8, true},
        {false, true, 8, false},
        {true, false, 8, false},
        {true, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.microcodePoints << c.modePoints << int(c.kc));
        workload.reset();
        state->reset();
        standardSetup();
        gbi.flags.pointLighting = c.microcodePoints;
        rsp().setGBI(&gbi);
        // Directions go through the extended view: a scale of 2.
        Matrix view = identityMatrix();
        // A scale other than 1 shows whether the view was applied: directions come out doubled and
        // are not normalised, while the point light's position below stays as given.
        view[0][0] = view[1][1] = view[2][2] = 2.0;
        putFloatMatrix(0x31000, view);
        rsp().setViewMatrixFloat(0x31000);

        // The point light's position bytes read as a direction (10, 20, 30)
        // when it is not a point light: s16 100 is the bytes 0x00 0x64.
        veltra_test::PointLight light;
        light.col[0] = 255;
        light.colc[1] = 51;
        light.kc = c.kc;
        light.kl = 3;
        light.kq = 4;
        // Read as a signed 16-bit position this is 2580; as two direction bytes it is 10 and 20.
        // The next value is 7680 one way and 30 followed by 0 the other.
        light.pos[0] = 0x0A14;
        light.pos[1] = 0x1E00;
        light.pos[2] = -7;
        putPointLight(LightAddress, light);
        veltra_test::Light ambient;
        ambient.col[2] = 102;
        putLight(LightAddress + 16, ambient);
        // The count leaves out the ambient light, which is taken from the slot after the last
        // counted one, here slot 1.
        rsp().setLightCount(1);
        rsp().setLight(0, LightAddress);
        rsp().setLight(1, LightAddress + 16);
        rsp().setGeometryMode(G_LIGHTING | (c.modePoints ? G_POINT_LIGHTING : 0));
        // Cleared after the lights and modes are set, so the mark checked at the end has to come
        // from the load.
        state->drawStatus.reset();
        loadVertices({{}, {}});

        ASSERT_EQ(data().rspLightVector.size(), 2u) << "one light and the ambient record";
        const RSPLight& l = data().rspLightVector[0];
        EXPECT_EQ(l.col, interop::float3(1.0f, 0.0f, 0.0f));
        // Colours are divided by 255, so 51 gives 0.2, and the ambient's 102 gives 0.4.
        EXPECT_TRUE(closeTo(l.colc.y, 0.2)) << l.colc.y;
        EXPECT_EQ(l.colc.x, 0.0f);
        if (c.point) {
            EXPECT_EQ(l.posDir, interop::float3(2580.0f, 7680.0f, -7.0f));
            EXPECT_EQ(l.kc, c.kc);
            EXPECT_EQ(l.kl, 3u);
            EXPECT_EQ(l.kq, 4u);
        } else {
            EXPECT_EQ(l.posDir, interop::float3(20.0f, 40.0f, 60.0f)) << "direction bytes 10, 20, 30 times 2";
            // A directional light's record carries kc = 0 even where the source byte was 8, so
            // that byte does not make the record look like a point light.
            EXPECT_EQ(l.kc, 0u);
        }
        EXPECT_TRUE(closeTo(data().rspLightVector[1].col.z, 0.4));
        EXPECT_EQ(data().lightIndices, (std::vector<uint16_t>{0, 0}));
        // Each vertex stores where its lights begin and how many there are, with the ambient
        // record counted. Both vertices share the same two records.
        EXPECT_EQ(data().lightCounts, (std::vector<uint8_t>{2, 2}));
        EXPECT_TRUE(state->drawStatus.isChanged(DrawAttribute::Lights));
    }
}

TEST_F(RSPTest, TextureCoordinatesAndLookAtWords) {
    standardSetup();
    rsp().setTexture(0, 0, 1, 0x8000, 0x4000); // 0.5 and 0.25
    Vtx v;
    v.s = 64; // 2.0 in s10.5
    v.t = -96;
    loadVertices({v});
    // 64 / 32 = 2.0, times the scale 0.5, gives 1.0. For t, -96 / 32 = -3.0 times 0.25 gives
    // -0.75.
    EXPECT_EQ(data().tc[0], 1.0f);
    EXPECT_EQ(data().tc[1], -0.75f);
    EXPECT_EQ(data().lookAtIndices[0], 0);

    rsp().setGeometryMode(G_LIGHTING | G_TEXTURE_GEN | G_TEXTURE_GEN_LINEAR);
    rsp().setLookAtVectors({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    loadVertices({v});
    loadVertices({v});
    EXPECT_EQ(data().rspLookAtVector.size(), 1u);
    EXPECT_EQ(data().rspLookAtVector[0].x, interop::float3(0.0f, 1.0f, 0.0f));
    // Bit 0 stands for texture generation and bit 1 for its linear form; the record's index starts
    // at bit 2. With neither mode on, the word is 0, as for the first vertex.
    EXPECT_EQ(data().lookAtIndices[1], 1 | 2 | (0 * 4));
    // The vertex's own s and t are ignored here, and the unscaled 16-bit factors are stored in
    // their place.
    EXPECT_EQ(data().tc[2], float(0x8000)) << "texture generation gets the scales";
    EXPECT_EQ(data().tc[3], float(0x4000));
    rsp().setLookAtVectors({0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f});
    rsp().clearGeometryMode(G_TEXTURE_GEN_LINEAR);
    loadVertices({v});
    // New vectors add a second record, so the word is 1 for generation plus 1 * 4 for record 1,
    // with the linear bit now clear.
    EXPECT_EQ(data().lookAtIndices.back(), 1 | (1 * 4));
}

TEST_F(RSPTest, PDVerticesTakeTheirColoursFromTheTable) {
    standardSetup();
    constexpr uint32_t Table = 0x40000, PD = 0x41000;
    // Each table byte encodes its own offset, so a colour read from the wrong place shows at once:
    // offset 9 must give 0x19, 0x1A, 0x1B and 0x1C.
    for (uint32_t i = 0; i < 16; i++) rdram.w8(at(Table + i), uint8_t(0x10 + i));
    rsp().setVertexColorPD(Table);
    // 12-byte vertices: s16 x, y, z; a pad byte and the colour offset;
    // s16 s, t.
    const uint8_t offsets[3] = {0, 4, 9};
    for (uint32_t k = 0; k < 3; k++) {
        const uint32_t p = PD + 12 * k;
        rdram.w16(at(p), uint16_t(100 + k));
        rdram.w16(at(p + 2), uint16_t(-200));
        rdram.w16(at(p + 4), uint16_t(300));
        // The pad byte is not zero, so mistaking it for the colour offset would give wrong
        // colours.
        rdram.w8(at(p + 6), 0xEE);
        rdram.w8(at(p + 7), offsets[k]);
        rdram.w16(at(p + 8), 32);
        rdram.w16(at(p + 10), 64);
    }
    rsp().setTexture(0, 0, 1, 0xFFFF, 0xFFFF);
    rsp().setVertexPD(PD + 2, 3, 4); // the address is taken to 4 bytes
    ASSERT_EQ(data().worldIndices.size(), 3u);
    for (uint32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(data().pos[3 * k], float(100 + k));
        EXPECT_EQ(data().pos[3 * k + 1], -200.0f);
        for (uint32_t c = 0; c < 4; c++) EXPECT_EQ(data().col[4 * k + c], 0x10 + offsets[k] + c);
        EXPECT_TRUE(closeTo(data().tc[2 * k], 1.0 * 0xFFFF / 65536.0));
        // The last argument of the load is the first slot: slots 4 to 6 point to vertices 0 to 2
        // of the lists.
        EXPECT_EQ(rsp().indices[4 + k], k);
    }
}

TEST_F(RSPTest, ExtendedVerticesCarryTheirVelocities) {
    standardSetup();
    constexpr uint32_t EX = 0x42000;
    for (uint32_t k = 0; k < 2; k++) {
        Vtx v;
        v.x = int16_t(10 * k + 5);
        v.y = -20;
        v.z = 7;
        v.c[3] = 0xAB;
        putVertex(EX + 24 * k, v);
        // Bytes 16 to 21 hold the previous position, and the velocity is the current one minus it:
        // x is 5 - 1 = 4 and 15 - 1 = 14, y is -20 + 25 = 5 and z is 7 - 7 = 0.
        rdram.w16(at(EX + 24 * k + 16), uint16_t(1));
        rdram.w16(at(EX + 24 * k + 18), uint16_t(-25));
        rdram.w16(at(EX + 24 * k + 20), uint16_t(7));
        rdram.w16(at(EX + 24 * k + 22), 0x5555); // not read
    }
    loadVertices({{}}); // a 16-byte vertex first: zero velocity
    rsp().setVertexEXV1(EX, 2, 1);
    // Three floats for each of three vertices. The plain vertex must add its zeros too, or the
    // velocities would no longer line up with the positions.
    ASSERT_EQ(data().vel.size(), 9u);
    EXPECT_EQ(std::vector<float>(data().vel.begin(), data().vel.end()),
              (std::vector<float>{0, 0, 0, 4, 5, 0, 14, 5, 0}));
    EXPECT_EQ(std::vector<float>(data().tcVel.begin(), data().tcVel.end()), std::vector<float>(6, 0.0f));
    EXPECT_EQ(data().pos[3 * 2], 15.0f);
    EXPECT_EQ(data().col[4 * 1 + 3], 0xAB);
}

TEST_F(RSPTest, VertexSegmentsReplacePositionsAndVelocities) {
    standardSetup();
    constexpr uint32_t Positions = 0x50000, Velocities = 0x51000;
    for (uint32_t i = 0; i < 30; i++) {
        rdram.wf(at(Positions + 4 * i), float(i));
        // Velocities are the positions negated, so swapping the two segments would fail both
        // comparisons below.
        rdram.wf(at(Velocities + 4 * i), float(-int(i)));
    }
    // The last argument ties the segment to a vertex address. A vertex's distance from it, in
    // 16-byte steps, selects three floats, so an offset of 32 bytes means vertex 2 and float 6.
    rsp().setVertexSegmentV1(true, 0, Positions, VertexAddress);
    rsp().setVertexSegmentV1(true, 1, Velocities, VertexAddress);
    rsp().setVertexSegmentV1(true, 2, 0x60000, 0x60000); // no third segment: nothing happens
    // The vertices themselves are all zero, so the values found below can only have come from the
    // segments.
    putVertices(VertexAddress, std::vector<Vtx>(8));
    // Vertices 2 and 3 of the segment's vertices: floats from index 6 on.
    rsp().setVertex(VertexAddress + 2 * 16, 2, 0);
    EXPECT_EQ(std::vector<float>(data().pos.begin(), data().pos.end()), (std::vector<float>{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(std::vector<float>(data().vel.begin(), data().vel.end()), (std::vector<float>{-6, -7, -8, -9, -10, -11}));
    EXPECT_EQ(data().posTransformed[1].x, 9.0f) << "screen positions follow the replaced positions";
}

TEST_F(RSPTest, ModifyingAVertexKeepsWhatEarlierTrianglesDrew) {
    standardSetup();
    Vtx v;
    v.s = 32;
    loadVertices({v, v, v});
    const size_t lists = data().worldIndices.size();

    // Not yet used: changed in place.
    rsp().modifyVertex(1, 0x10, 0x11223344);
    EXPECT_EQ(data().worldIndices.size(), lists);
    // The word's bytes go to red, green, blue and alpha from the top down. Slot 1 is vertex 1,
    // whose colour is bytes 4 to 7.
    EXPECT_EQ(std::vector<uint8_t>(data().col.begin() + 4, data().col.begin() + 8),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

    // Used by a triangle: the triangle keeps the old values.
    rsp().drawIndexedTri(0, 1, 2);
    // The upper half is s and the lower half t, both with 5 bits of fraction: -64 / 32 = -2 and 96
    // / 32 = 3. The texture scale is not applied.
    rsp().modifyVertex(1, 0x14, (uint32_t(uint16_t(-64)) << 16) | 96);
    ASSERT_EQ(data().worldIndices.size(), lists + 1);
    // The used vertex is copied to the end of the lists, after 0, 1 and 2, and the slot is pointed
    // at the copy. The stored face indices still name vertex 1.
    EXPECT_EQ(rsp().indices[1], 3u);
    EXPECT_EQ(data().faceIndices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(data().tc[2 * 1], 0.0f) << "the drawn vertex is untouched";
    EXPECT_EQ(data().tc[2 * 3], -2.0f);
    EXPECT_EQ(data().tc[2 * 3 + 1], 3.0f);
    EXPECT_EQ(data().col[4 * 3], 0x11) << "the copy keeps the other values";
    // The copy starts out unused, so the changes that follow are made to vertex 3 in place instead
    // of copying it again.
    EXPECT_FALSE(rsp().usedVertices[1]);

    // Screen x and y come in quarter pixels: -8 gives -2 and 40 gives 10. The next word is depth
    // with 16 bits of fraction, so 0x00028000 is 2.5.
    rsp().modifyVertex(1, 0x18, (uint32_t(uint16_t(-8)) << 16) | 40);
    rsp().modifyVertex(1, 0x1C, 0x00028000);
    rsp().modifyVertex(1, 0x20, 0xFFFFFFFF); // no such field
    rsp().modifyVertex(1, 0x12, 0xFFFFFFFF); // not a word
    // Each change is a pair: twice the vertex number, plus one for depth, then the raw word.
    // Vertex 3 gives 6 and 7, and the two invalid offsets leave no entry.
    EXPECT_EQ(data().modifyPos, (std::vector<uint32_t>{6, (uint32_t(uint16_t(-8)) << 16) | 40, 7, 0x00028000}));
    EXPECT_EQ(data().posScreen[3].x, -2.0f);
    EXPECT_EQ(data().posScreen[3].y, 10.0f);
    EXPECT_EQ(data().posScreen[3].z, 2.5f);
    rsp().drawIndexedTri(1, 2, 0);
    EXPECT_EQ(data().faceIndices, (std::vector<uint32_t>{0, 1, 2, 3, 2, 0})) << "the next triangle uses the copy";
}

} // namespace
