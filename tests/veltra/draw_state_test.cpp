// Draw calls of the display-list State: the lazy rule (setters mark, a
// primitive closes and loads), what a close carries, and the tiles a call
// loads from the emulated RDP.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "combine_words.hpp"
#include "state_fixture.hpp"

using namespace Veltra;
using veltra_test::CombineCycle;
using veltra_test::combineWords;
using veltra_test::cycleMode;
using veltra_test::StateTest;
using veltra_test::zeroCycle;

namespace {

// Fixture for tests that use one framebuffer pair with one projection, so a closed call can be
// found by its index alone.
class DrawStateTest : public StateTest {
protected:
    // Reads closed calls from the workload, not the open one in state->drawCall. The index counts
    // within the first projection of the first pair, and at() rejects one past the stored calls.
    // The reference is good until the workload is reset or closes another call.
    const GameCall& call(uint32_t index) {
        const FramebufferPair& pair = workload.fbPairs[0];
        return pair.projections[0].gameCalls.at(index);
    }
};

// Each scenario is a string of one-letter steps run against a fresh state. In "pcp" the first p
// loads red 0, c marks a new red, and the second p must close the two-triangle call before it
// loads red 1, which gives two calls. In "pp" nothing is marked, so both primitives share one call
// of four triangles.
TEST_F(DrawStateTest, PrimitivesCloseAndLoadOnlyWhatChanged) {
    // p: a primitive of two triangles; c: the primitive colour changes and
    // is marked; e: the environment colour changes without being marked; E:
    // it changes and is marked; f: a close (as a full sync or a new pair
    // does). A close follows the last step.
    struct Scenario {
        const char* name;
        const char* steps;
        // The length of this list is also the expected number of game calls, so the two lists
        // below must be as long.
        std::vector<uint32_t> triangles; // per game call
        std::vector<float> primRed;      // per game call, in 1/255
        std::vector<float> envRed;       // per game call, in 1/255
    };
    const Scenario scenarios[] = {
        {"no primitive", "", {}, {}, {}},
        {"closes without triangles", "ff", {}, {}, {}},
        {"one primitive", "p", {2}, {0}, {0}},
        {"two primitives, no change", "pp", {4}, {0}, {0}},
        {"a change between two primitives", "pcp", {2, 2}, {0, 1}, {0, 0}},
        {"a change after the last primitive", "pc", {2}, {0}, {0}},
        {"changes before the first primitive", "ccp", {2}, {2}, {0}},
        {"a close between two primitives", "pfp", {2, 2}, {0, 0}, {0, 0}},
        {"an unmarked change is not loaded", "pcep", {2, 2}, {0, 1}, {0, 0}},
        {"a marked change is", "pEp", {2, 2}, {0, 0}, {0, 1}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Workload and state are both reset so that call indices start again at 0 and the colours
        // agree with the prim and env counters, which restart at 0 too.
        workload.reset();
        state->reset();
        openPair();
        float prim = 0, env = 0;
        for (const char* step = s.steps; *step != 0; step++) {
            switch (*step) {
            case 'p':
                primitive();
                break;
            case 'c':
                // The counter gives every change its own value, so a call shows which change it
                // loaded. In "ccp" the red is 2 because the first change is overwritten before a
                // primitive loads it.
                state->rdp->primColorStack[0].x = ++prim / 255.0f;
                state->updateDrawStatusAttribute(DrawAttribute::PrimColor);
                break;
            case 'e':
            case 'E':
                state->rdp->envColorStack[0].x = ++env / 255.0f;
                // Without the mark the new colour stays in the stack unseen. In "pcep" the second
                // call loads the marked primitive colour but keeps environment red 0, although the
                // stack already holds 1/255.
                if (*step == 'E') state->updateDrawStatusAttribute(DrawAttribute::EnvColor);
                break;
            case 'f':
                state->flush();
                break;
            }
        }
        // Closes the call that the last primitive left open. After "pc" the change is still
        // pending, and as no triangles follow it, this adds no second call.
        state->flush();
        // These are assertions because the loop below uses the size of the list to index the
        // recorded calls. With one pair open, the workload's count and the pair's count must
        // agree.
        ASSERT_EQ(workload.gameCallCount, s.triangles.size());
        ASSERT_EQ(workload.fbPairs[0].gameCallCount, s.triangles.size());
        for (uint32_t i = 0; i < s.triangles.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(call(i).callDesc.callIndex, i);
            EXPECT_EQ(call(i).callDesc.triangleCount, s.triangles[i]);
            // Exact comparison is sound here: the step and the expectation divide the same small
            // whole number by 255.0f, so both give the same float.
            EXPECT_EQ(call(i).callDesc.primColor.x, s.primRed[i] / 255.0f);
            EXPECT_EQ(call(i).callDesc.envColor.x, s.envRed[i] / 255.0f);
        }
    }
}

// The registers are written directly and no attribute is marked here, so the values can reach the
// call only through marks that were already set. Nearly every field gets a value of its own, so
// that a swapped pair of fields shows up.
TEST_F(DrawStateTest, TheFirstPrimitiveAfterResetLoadsAllAttributes) {
    RDP& rdp = *state->rdp;
    RSP& rsp = *state->rsp;
    rdp.combineStack[0] = combineWords(zeroCycle, zeroCycle);
    rdp.otherMode = {0x00000030, cycleMode(1)};
    rdp.primColorStack[0] = {0.1f, 0.2f, 0.3f, 0.4f};
    // One stack entry feeds two fields of the call: x becomes primLODFrac and y primLODMin. The
    // depth entry below splits the same way into primDepthZ and primDepthDZ.
    rdp.primLODStack[0] = {0.5f, 0.25f, 0, 0};
    rdp.primDepthStack[0] = {0.75f, 0.125f, 0, 0};
    rdp.envColorStack[0] = {1, 0, 0, 1};
    rdp.fogColorStack[0] = {0, 1, 0, 1};
    rdp.blendColorStack[0] = {0, 0, 1, 1};
    rdp.fillColorStack[0] = 0xFFFE0001;
    // Gives the values 10 to 15, so the check of the last element expects 15.
    for (int32_t k = 0; k < 6; k++) rdp.convertK[k] = 10 + k;
    rdp.keyCenter = {0.1f, 0.2f, 0.3f};
    rdp.keyScale = {0.4f, 0.5f, 0.6f};
    rdp.scissorStack[0] = FixedRect(4, 8, 1276, 956);
    rdp.scissorModeStack[0] = 2;
    rdp.scissorLeftOrigins[0] = 0x400;
    rdp.scissorRightOrigins[0] = 0x200;
    rdp.extendedFlags = 9;
    rsp.geometryModeStack[0] = 0x00222405;
    rsp.objRenderMode = 0x30;
    rsp.vertexTestZState = 1;
    rsp.vertexTestZIndex = 17;
    rsp.lightCount = 1;
    openPair();
    primitive();

    // This is the call still open after the primitive. It is checked before the flush to show that
    // the load, not the close, brought these values in.
    const DrawCall& d = state->drawCall;
    EXPECT_EQ(d.drawStatus.changed, 0u) << "the status goes into a call at its close";
    EXPECT_EQ(d.colorCombiner.L, rdp.combine().L);
    EXPECT_EQ(d.colorCombiner.H, rdp.combine().H);
    EXPECT_EQ(d.otherMode.H, cycleMode(1));
    EXPECT_EQ(d.geometryMode, 0x00222405u);
    EXPECT_EQ(d.primColor, interop::float4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(d.primLODFrac, 0.5f);
    EXPECT_EQ(d.primLODMin, 0.25f);
    EXPECT_EQ(d.primDepthZ, 0.75f);
    EXPECT_EQ(d.primDepthDZ, 0.125f);
    EXPECT_EQ(d.envColor, interop::float4(1, 0, 0, 1));
    EXPECT_EQ(d.fogColor, interop::float4(0, 1, 0, 1));
    EXPECT_EQ(d.blendColor, interop::float4(0, 0, 1, 1));
    EXPECT_EQ(d.fillColor, 0xFFFE0001u);
    EXPECT_EQ(d.convertK[5], 15);
    EXPECT_EQ(d.keyCenter, interop::float3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(d.keyScale, interop::float3(0.4f, 0.5f, 0.6f));
    EXPECT_EQ(d.scissorRect, FixedRect(4, 8, 1276, 956));
    EXPECT_EQ(d.scissorMode, 2);
    EXPECT_EQ(d.scissorLeftOrigin, 0x400);
    EXPECT_EQ(d.scissorRightOrigin, 0x200);
    EXPECT_EQ(d.objRenderMode, 0x30u);
    EXPECT_EQ(d.vertexTestZPhase, 1);
    EXPECT_EQ(d.vertexTestZIndex, 17u);
    EXPECT_EQ(d.extendedFlags, 9u);
    EXPECT_TRUE(state->drawCallUsesLights);

    state->flush();
    ASSERT_EQ(workload.gameCallCount, 1u);
    // The load used up the marks, so the status copied at the close is empty. A setter that marked
    // something between the primitive and the flush would show here.
    EXPECT_EQ(call(0).callDesc.drawStatus.changed, 0u) << "nothing changed after the call was loaded";
    EXPECT_EQ(call(0).callDesc.fillColor, 0xFFFE0001u);
    EXPECT_TRUE(workload.fbPairs[0].depthRead) << "the call's other mode reaches the pair";
    EXPECT_TRUE(workload.fbPairs[0].depthWrite);
}

// Covers three kinds of field: microcode state that the closed call must hold, per-call fields
// that go into the closed call and are then reset, and attributes such as the primitive colour
// that stay for the next call.
TEST_F(DrawStateTest, CloseCopiesTheMicrocodeStateAndReopens) {
    RSP& rsp = *state->rsp;
    rsp.cullBothMask = 0x3000;
    rsp.shadingSmoothMask = 0x200;
    rsp.NoN = true;
    state->rdp->primColorStack[0] = {0.5f, 0, 0, 1};
    openPair();
    primitive(3);
    // A reference to the open call, not a copy. After the flush it shows the reopened call, while
    // call(0) holds the closed one.
    DrawCall& d = state->drawCall;
    d.rectDsdx = 0x400;
    d.rectDtdy = 0x400;
    d.minWorldMatrix = 2;
    d.maxWorldMatrix = 7;
    d.loadIndex = 1;
    d.loadCount = 4;
    // Marked after the primitive, so no load uses it up before the close. The mark must then
    // appear twice: in the closed call's status and still pending in the state.
    state->updateDrawStatusAttribute(DrawAttribute::Scissor);
    state->flush();

    const DrawCall& closed = call(0).callDesc;
    EXPECT_EQ(closed.cullBothMask, 0x3000u);
    EXPECT_EQ(closed.shadingSmoothMask, 0x200u);
    EXPECT_EQ(closed.NoN, 1);
    EXPECT_TRUE(closed.drawStatus.isChanged(DrawAttribute::Scissor));
    EXPECT_TRUE(closed.identityRectScale());
    EXPECT_EQ(closed.minWorldMatrix, 2);
    EXPECT_EQ(closed.loadCount, 4u);
    EXPECT_EQ(d.triangleCount, 0u);
    EXPECT_EQ(d.rectDsdx, 0);
    EXPECT_EQ(d.rectDtdy, 0);
    // The reset range is empty, with its minimum above its maximum, which is the usual start for a
    // running minimum and maximum.
    EXPECT_EQ(d.minWorldMatrix, 0xFFFF);
    EXPECT_EQ(d.maxWorldMatrix, 0);
    EXPECT_EQ(d.loadIndex, 0u);
    EXPECT_EQ(d.loadCount, 0u);
    EXPECT_EQ(d.primColor.x, 0.5f) << "the rest serves the next call";
    EXPECT_TRUE(state->drawStatus.isChanged(DrawAttribute::Scissor)) << "a close loads nothing";
}

// A unit step is 0x0400 in size with either sign: 0xFC00 read as a signed 16-bit value is -0x0400.
// Both axes must have it, and there is no tolerance, so 0x0401 already fails.
TEST_F(DrawStateTest, RectangleScaleIsIdentityOnlyForUnitSteps) {
    struct Case {
        uint16_t dsdx, dtdy;
        bool identity;
    };
    const Case cases[] = {{0x0400, 0x0400, true},  {0xFC00, 0x0400, true},  {0xFC00, 0xFC00, true},
                          {0x0400, 0x0800, false}, {0x0000, 0x0400, false}, {0x0401, 0x0400, false}};
    for (const Case& c : cases) {
        DrawCall d;
        // The table holds the raw 16-bit patterns, and the cast turns 0xFC00 into -1024. Written
        // as int16_t in the braces, that constant would be a narrowing error.
        d.rectDsdx = int16_t(c.dsdx);
        d.rectDtdy = int16_t(c.dtdy);
        EXPECT_EQ(d.identityRectScale(), c.identity) << std::hex << c.dsdx << " " << c.dtdy;
    }
    EXPECT_STREQ(DrawCall::attributeName(DrawAttribute::GeometryMode), "GeometryMode");
    EXPECT_STREQ(DrawCall::attributeName(DrawAttribute::Extended), "Extended");
    // "Unknown" is the fallback name. PrimDepth gets it although it is a declared attribute, so
    // the text does not prove that a value is out of range.
    EXPECT_STREQ(DrawCall::attributeName(DrawAttribute::PrimDepth), "Unknown");
    EXPECT_STREQ(DrawCall::attributeName(DrawAttribute(3)), "Unknown");
}

// Light record i of the RSP: colour bytes, the point-light byte, direction
// bytes, kept as RDRAM keeps them (byte k at k ^ 3).
void putLight(RSP& rsp, uint32_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t point, int8_t x, int8_t y, int8_t z) {
    // The colour is stored twice, in bytes 0 to 2 and 4 to 6, with the point-light byte between
    // them at 3. The direction starts at byte 8.
    const uint8_t bytes[16] = {r, g, b, point, r, g, b, 0, uint8_t(x), uint8_t(y), uint8_t(z), 0, 0, 0, 0, 0};
    // k ^ 3 reverses the bytes inside each 32-bit word: red, byte 0, lands at offset 3, and
    // direction x, byte 8, at offset 11. Record i fills bytes 16i to 16i + 15.
    for (uint32_t k = 0; k < 16; k++) rsp.lights[i * 16 + (k ^ 3)] = bytes[k];
}

// Record 1 has its point byte set in every case. It is left out of the directional lights only
// when the microcode supports point lights and the geometry mode asks for them; otherwise it
// counts as an ordinary directional light, which gives 2.
TEST_F(DrawStateTest, LitCallsFeedTheProjectionsLightManager) {
    struct Case {
        const char* name;
        bool microcodePointLights, geometryPointLights;
        size_t directionals;
    };
    const Case cases[] = {
        {"no positional lights", false, false, 2},
        {"the microcode has them, the mode does not ask", true, false, 2},
        {"the mode asks, the microcode has none", false, true, 2},
        {"positional lights: the point light is skipped", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        state->reset();
        RSP& rsp = *state->rsp;
        putLight(rsp, 0, 255, 0, 0, 0, 0, 127, 0);
        putLight(rsp, 1, 0, 0, 255, 1, 127, 0, 0);  // a point light where the microcode has them
        putLight(rsp, 2, 51, 102, 153, 0, 0, 0, 0); // ambient
        // The count leaves out the ambient record, which is found at the index equal to the count:
        // here record 2.
        rsp.lightCount = 2;
        rsp.pointLighting = c.microcodePointLights;
        rsp.geometryModeStack[0] = c.geometryPointLights ? 0x00400000 : 0;
        openPair(0x100000, 0x200000, Projection::Type::Perspective);
        primitive();
        state->flush();
        const LightManager& lights = workload.fbPairs[0].projections[0].lightManager;
        EXPECT_EQ(lights.directionals.size(), c.directionals);
        EXPECT_EQ(lights.ambientCount, 1u) << "the record after the lights";
        // The ambient record's green is 102, and 102 / 255 is 0.4.
        EXPECT_FLOAT_EQ(lights.ambientSum.y, 0.4f);
    }

    // Without lights nothing is gathered.
    workload.reset();
    state->reset();
    // With a count of 0, record 0 would be the ambient one, but not even that is gathered.
    state->rsp->lightCount = 0;
    openPair();
    primitive();
    state->flush();
    EXPECT_EQ(workload.fbPairs[0].projections[0].lightManager.ambientCount, 0u);
}

// Each step is a call of its own. A phase 1 call starts the counting but is not counted itself.
// The phase 0 calls after it add three indices per triangle, 2 x 3 = 6 and then 3 x 3 more for 15.
// Phase 2 ends the counting, so the last four triangles add nothing.
TEST_F(DrawStateTest, VertexTestPhasesCountTheTestedIndices) {
    openPair();
    struct Step {
        uint8_t phase;
        uint32_t triangles;
        uint32_t expectCount; // after the call closes
    };
    const Step steps[] = {{0, 2, 0}, {1, 1, 0}, {0, 2, 6}, {0, 3, 15}, {2, 1, 15}, {0, 4, 15}};
    for (const Step& s : steps) {
        state->rsp->vertexTestZState = s.phase;
        // The phase was written straight into the RSP, so the attribute has to be marked for the
        // next primitive to load it into its call.
        state->updateDrawStatusAttribute(DrawAttribute::Extended);
        primitive(s.triangles);
        state->flush();
        EXPECT_EQ(workload.testZIndexCount, s.expectCount);
    }
}

// The tiles a call loads, from the RDP's tiles, combiner and other mode.
class DrawTilesTest : public DrawStateTest {
protected:
    // Google Test runs the constructor before SetUp, so the base fixture must have state and
    // workload ready when its own constructor ends.
    DrawTilesTest() { openPair(); }

    // Loads the call's tiles as a primitive after a texture change does.
    void loadTiles(const interop::ColorCombiner& combiner, uint32_t otherModeH, uint8_t tile = 0, uint8_t levels = 1) {
        // The combiner and the high other-mode word go through the RDP, while the texture fields
        // are written on the open call itself. The low other-mode word is left as it was.
        state->rdp->combineStack[0] = combiner;
        state->rdp->otherMode.H = otherModeH;
        state->drawCall.textureOn = 1;
        state->drawCall.textureTile = tile;
        state->drawCall.textureLevels = levels;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
        state->updateDrawStatusAttribute(DrawAttribute::Combine);
        state->updateDrawStatusAttribute(DrawAttribute::OtherMode);
        // Loads without adding triangles or closing, so repeated calls work on the same open draw
        // call. Each one appends new tile entries and moves tileIndex to them.
        state->loadDrawState();
    }

    // Counts from the latest load's first tile. Take the reference again after another loadTiles,
    // since appending can move the storage.
    const DrawCallTile& callTile(uint32_t n) { return workload.drawData.callTiles[state->drawCall.tileIndex + n]; }
    const interop::RDPTile& rdpTile(uint32_t n) { return workload.drawData.rdpTiles[state->drawCall.tileIndex + n]; }

    // A 16-bit RGBA tile, 32 x 32 wrapped texels, line 8.
    static LoadTile plainTile(uint16_t tmem = 0) {
        // The fields agree with each other: 8 TMEM words of 8 bytes are 64 bytes, or 32 texels of
        // 16 bits, and a mask of 5 wraps at 2^5 = 32. The bounds are in quarter texels and
        // inclusive, so 31 * 4 also gives 32.
        LoadTile tile;
        tile.fmt = 0;
        tile.siz = 2;
        tile.line = 8;
        tile.tmem = tmem;
        tile.masks = 5;
        tile.maskt = 5;
        tile.lrs = 31 * 4;
        tile.lrt = 31 * 4;
        return tile;
    }

    // The mask, clamp and mirror bits and span of each axis.
    struct TileAxes {
        // In cms and cmt, bit 1 mirrors and bit 2 clamps, so 3 does both. The tables below fill
        // this by position, all of S and then all of T, so the member order must not change.
        uint8_t masks, cms;
        uint16_t uls, lrs;
        uint8_t maskt, cmt;
        uint16_t ult, lrt;
    };

    // Takes the tile by value and changes only its axis fields, so format, line and address stay
    // as the caller set them.
    static LoadTile withAxes(LoadTile tile, const TileAxes& axes) {
        tile.masks = axes.masks;
        tile.cms = axes.cms;
        tile.uls = axes.uls;
        tile.lrs = axes.lrs;
        tile.maskt = axes.maskt;
        tile.cmt = axes.cmt;
        tile.ult = axes.ult;
        tile.lrt = axes.lrt;
        return tile;
    }

    // The two cycles differ only in their first input, 1 against 2, which is what selects texel 0
    // or texel 1.
    static constexpr CombineCycle texel0{1, 15, 31, 7, 7, 7, 7, 7};
    static constexpr CombineCycle texel1{2, 15, 31, 7, 7, 7, 7, 7};
};

// With LOD on, the level count decides and the combiner is ignored. In one-cycle mode only the
// second cycle's inputs matter. In two-cycle mode the second cycle sees the texels swapped, so its
// texel 0 needs the second tile and the count is 2. Copy takes one tile without any combiner
// input, and fill none even with texel 0 in both cycles.
TEST_F(DrawTilesTest, TileCountFollowsTheLevelsOrTheCombiner) {
    struct Case {
        const char* name;
        uint32_t otherModeH;
        CombineCycle c0, c1;
        uint8_t textureTile, levels;
        uint32_t expectCount;
    };
    const Case cases[] = {
        {"LOD on: the level count", cycleMode(1) | 0x10000, zeroCycle, zeroCycle, 6, 3, 3},
        {"one cycle, texel 0", cycleMode(0), zeroCycle, texel0, 0, 1, 1},
        {"one cycle, texel 1 only: still one tile", cycleMode(0), zeroCycle, texel1, 0, 1, 1},
        {"one cycle, texel 0 in the unused first cycle", cycleMode(0), texel0, zeroCycle, 0, 1, 0},
        {"two cycles, texel 0 in the first", cycleMode(1), texel0, zeroCycle, 0, 1, 1},
        {"two cycles, texel 1 in the first", cycleMode(1), texel1, zeroCycle, 0, 1, 2},
        {"two cycles, texel 0 in the second", cycleMode(1), zeroCycle, texel0, 0, 1, 2},
        {"copy", cycleMode(2), zeroCycle, zeroCycle, 0, 1, 1},
        {"fill", cycleMode(3), texel0, texel0, 0, 1, 0},
    };
    for (uint32_t t = 0; t < 8; t++) {
        // A different address for each tile lets the check below tell which RDP tile an entry came
        // from.
        state->rdp->tiles[t] = plainTile(uint16_t(t * 16));
    }
    uint32_t expectIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadTiles(combineWords(c.c0, c.c1), c.otherModeH, c.textureTile, c.levels);
        EXPECT_EQ(state->drawCall.tileCount, c.expectCount);
        EXPECT_EQ(state->drawCall.tileIndex, expectIndex) << "appended after the earlier calls' tiles";
        // Loads do not replace earlier entries, so the start index is the running sum of the
        // counts: 3, 4, 5, and still 5 after the case without tiles.
        expectIndex += c.expectCount;
        EXPECT_EQ(workload.drawData.callTiles.size(), expectIndex);
        EXPECT_EQ(workload.drawData.rdpTiles.size(), expectIndex);
        for (uint32_t n = 0; n < c.expectCount; n++) {
            // Tile numbers wrap at 8: three levels from tile 6 use tiles 6, 7 and 0, with
            // addresses 96, 112 and 0.
            EXPECT_EQ(callTile(n).loadTile.tmem, ((c.textureTile + n) & 7) * 16) << "tile " << n;
        }
    }
}

TEST_F(DrawTilesTest, SampledSizeRawTMEMAndValidity) {
    struct Case {
        const char* name;
        uint8_t fmt, siz;
        uint16_t line;
        TileAxes axes;
        uint32_t tlut;
        uint16_t expectWidth, expectHeight, expectLineWidth;
        bool expectRaw, expectValid;
    };
    // A clamped axis takes the smaller of mask and span: bounds 0 to 36 give 36 / 4 + 1 = 10
    // texels, below the mask's 32. For the size limits, 64 rows of 64 bytes are the whole 4096
    // bytes of TMEM. RGBA32 and palette textures have half of that, which is 32 rows of 64 bytes
    // or 64 rows of 32 bytes.
    const Case cases[] = {
        {"mask 5, no clamp: 32 texels, any span", 0, 2, 8, {5, 0, 0, 400, 5, 0, 0, 4}, 0, 32, 32, 32, false, true},
        {"mask 5 clamped to a narrower span", 0, 2, 8, {5, 2, 0, 36, 5, 2, 4, 40}, 0, 10, 10, 32, false, true},
        {"a clamped span wider than the mask", 0, 2, 8, {4, 2, 0, 124, 4, 3, 0, 124}, 0, 16, 16, 32, false, true},
        {"no mask: the span, at least one texel", 0, 2, 8, {0, 0, 8, 8, 0, 0, 40, 0}, 0, 1, 1, 32, false, true},
        {"16-bit 32 x 64 fills TMEM exactly", 0, 2, 8, {5, 0, 0, 0, 0, 0, 0, 252}, 0, 32, 64, 32, false, true},
        {"one row more passes TMEM", 0, 2, 8, {5, 0, 0, 0, 0, 0, 0, 256}, 0, 32, 65, 32, true, true},
        {"RGBA32 32 x 32 fills its half exactly", 0, 3, 8, {5, 0, 0, 0, 0, 0, 0, 124}, 0, 32, 32, 32, false, true},
        {"RGBA32 one row more", 0, 3, 8, {5, 0, 0, 0, 0, 0, 0, 128}, 0, 32, 33, 32, true, true},
        {"8-bit palette at its limit", 2, 1, 4, {5, 0, 0, 0, 0, 0, 0, 252}, 0x8000, 32, 64, 32, false, true},
        {"8-bit palette one row more", 2, 1, 4, {5, 0, 0, 0, 0, 0, 0, 256}, 0x8000, 32, 65, 32, true, true},
        {"the same rows without a palette", 2, 1, 4, {5, 0, 0, 0, 0, 0, 0, 256}, 0, 32, 65, 32, false, true},
        {"line 0: an invalid tile", 0, 2, 0, {5, 0, 0, 0, 5, 0, 0, 0}, 0, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTile tile = withAxes(LoadTile(), c.axes);
        tile.fmt = c.fmt;
        tile.siz = c.siz;
        tile.line = c.line;
        // The tile does not start at 0, yet the case that fills TMEM exactly is still not raw. The
        // limit is thus on the size of the texture, not on where it ends.
        tile.tmem = 0x40;
        tile.palette = 3;
        state->rdp->tiles[2] = tile;
        state->rdp->tiles[3] = plainTile();
        // Two tiles: the second stays valid behind an invalid first.
        loadTiles(combineWords(texel1, zeroCycle), cycleMode(1) | c.tlut, 2);
        // The invalid tile still counts and keeps its slot, so the second tile stays at index 1.
        ASSERT_EQ(state->drawCall.tileCount, 2u);
        const DrawCallTile& t = callTile(0);
        EXPECT_EQ(t.valid, c.expectValid ? 1 : 0);
        EXPECT_EQ(callTile(1).valid, 1);
        if (!c.expectValid) {
            DrawCallTile zero;
            std::memset(static_cast<void*>(&zero), 0, sizeof(zero));
            // Field by field: the record's padding bytes hold whatever its
            // storage held.
            const auto fields = [](const DrawCallTile& d) {
                return std::tie(d.loadTile, d.tmemHashOrCopyId, d.sampleWidth, d.sampleHeight, d.lineWidth, d.tlut,
                                d.minTexcoordS, d.minTexcoordT, d.maxTexcoordS, d.maxTexcoordT, d.syncRequired,
                                d.tileCopyUsed, d.tileCopyWidth, d.tileCopyHeight, d.reinterpretTile, d.reinterpretSiz,
                                d.reinterpretFmt, d.rawTMEM, d.valid);
            };
            EXPECT_TRUE(fields(t) == fields(zero)) << "nothing written";
            const interop::RDPTile& r = rdpTile(0);
            // Here the zeroed record serves as a plain block of zero bytes, so DrawCallTile must
            // be at least as large as RDPTile.
            EXPECT_EQ(std::memcmp(&r, &zero, sizeof(r)), 0) << "a zero entry, its slot kept";
            continue;
        }
        EXPECT_EQ(t.sampleWidth, c.expectWidth);
        EXPECT_EQ(t.sampleHeight, c.expectHeight);
        EXPECT_EQ(t.lineWidth, c.expectLineWidth);
        EXPECT_EQ(t.rawTMEM, c.expectRaw ? 1 : 0);
        EXPECT_EQ(t.tlut, c.tlut);
        EXPECT_EQ(t.loadTile, tile);
        // The texture coordinate range starts out empty, with the minimum at the largest value and
        // the maximum at the smallest, so the first real coordinate replaces both.
        EXPECT_EQ(t.minTexcoordS, INT32_MAX);
        EXPECT_EQ(t.maxTexcoordT, INT32_MIN);
    }
}

TEST_F(DrawTilesTest, RDPTileEntryMirrorsTheTile) {
    LoadTile tile = plainTile(0x30);
    tile.fmt = 2;
    tile.siz = 1;
    tile.palette = 6;
    tile.masks = 0;
    tile.maskt = 4;
    tile.cmt = 1;
    tile.shifts = 1;
    // Shift values above 10 scale up by 2^(16 - shift), so 15 doubles the coordinate, while the 1
    // set for S halves it.
    tile.shiftt = 15;
    tile.uls = 8;
    tile.ult = 12;
    tile.lrs = 100;
    tile.lrt = 76;
    state->rdp->tiles[0] = tile;
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "texture on" : "texture off");
        loadTiles(combineWords(zeroCycle, texel0), cycleMode(0));
        // loadTiles always turns the texture on, so the flag is changed afterwards and the tiles
        // are loaded once more. rdpTile(0) then reads the entry of this second load.
        state->drawCall.textureOn = on ? 1 : 0;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
        state->loadDrawState();
        const interop::RDPTile& r = rdpTile(0);
        EXPECT_EQ(r.fmt, 2u);
        EXPECT_EQ(r.siz, 1u);
        // Line and address are converted from 8-byte TMEM words to bytes: 8 x 8 = 64 and 0x30 x 8
        // = 0x180. The masks become sizes in texels, so maskt 4 gives 16, with 0 kept for no mask.
        EXPECT_EQ(r.stride, 64u);
        EXPECT_EQ(r.address, 0x180u);
        EXPECT_EQ(r.palette, 6u);
        EXPECT_EQ(r.masks, 0u);
        EXPECT_EQ(r.maskt, 16u);
        EXPECT_EQ(r.shifts, 0.5f);
        EXPECT_EQ(r.shiftt, 2.0f);
        EXPECT_EQ(r.uls, 8.0f);
        EXPECT_EQ(r.ult, 12.0f);
        // With the texture off, the upper bound falls back to the lower one, which leaves a single
        // texel on each axis. The bounds stay in quarter texels.
        EXPECT_EQ(r.lrs, on ? 100.0f : 8.0f);
        EXPECT_EQ(r.lrt, on ? 76.0f : 12.0f);
        EXPECT_EQ(r.cms, 2u) << "no mask clamps";
        // The clamp bit is added to the tile's own mirror bit, 1 | 2 = 3, and does not replace it.
        EXPECT_EQ(r.cmt, on ? 1u : 3u) << "the texture off clamps";
    }
}

// 0 means that no native sampler fits. A clamped axis with a mask fits only if its span equals the
// mask's size: bounds 8 to 132 give (132 - 8) / 4 + 1 = 32 texels, which matches mask 5. Mirror on
// S with clamp on T gives 1 + 3 x 1 + 2 = 6.
TEST_F(DrawTilesTest, WrapModeIndexPerAxis) {
    struct Case {
        const char* name;
        TileAxes axes;
        uint32_t expect; // 1 + 3 s + t: 0 wrap, 1 mirror, 2 clamp
    };
    const Case cases[] = {
        {"wrap, wrap", {5, 0, 0, 124, 5, 0, 0, 124}, 1},
        {"wrap, mirror", {5, 0, 0, 124, 5, 1, 0, 124}, 2},
        {"mirror, clamp at the mask's span", {5, 1, 0, 124, 5, 2, 0, 124}, 6},
        {"mirror and clamp counts as clamp", {5, 3, 0, 124, 5, 0, 0, 124}, 7},
        {"no mask counts as clamp", {0, 0, 0, 36, 5, 1, 0, 124}, 8},
        {"no mask with clamp, any span", {0, 2, 0, 36, 0, 2, 0, 8}, 9},
        {"a span from a non-zero start", {5, 2, 8, 132, 5, 0, 0, 124}, 7},
        {"clamped S span other than the mask", {5, 2, 0, 36, 5, 0, 0, 124}, 0},
        {"clamped T span other than the mask", {5, 0, 0, 124, 4, 2, 0, 124}, 0},
        {"an inverted clamped span", {5, 2, 124, 0, 5, 0, 0, 124}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->rdp->tiles[0] = withAxes(plainTile(), c.axes);
        loadTiles(combineWords(zeroCycle, texel0), cycleMode(0));
        EXPECT_EQ(rdpTile(0).nativeSampler, c.expect);
        // A tile copy also sets the sampler index to 0, so this makes sure that an expected 0
        // comes from the wrap modes.
        EXPECT_EQ(callTile(0).tileCopyUsed, 0);
    }
}

// The sampled range is the line times the rows, from the tile's address: 8 x 8 = 0x40 words from
// 0x100 end at 0x140. From 0x1F0 the end would be 0x230, past 0x200, so the whole of TMEM is
// checked. For RGBA32 and palette textures the address wraps within half of TMEM, so 0x1C0 becomes
// 0xC0 and 0x180 becomes 0x80.
TEST_F(DrawTilesTest, RegionCheckSeesTheSampledTMEMWords) {
    struct Case {
        const char* name;
        uint8_t fmt, siz;
        uint16_t line, tmem;
        uint8_t maskt; // 8 rows of 32 texels unless said
        uint32_t tlut;
        uint32_t expectStart, expectEnd; // TMEM words
    };
    const Case cases[] = {
        {"16-bit, 32 x 8", 0, 2, 8, 0x100, 3, 0, 0x100, 0x140},
        {"an end past TMEM is capped and starts at 0", 0, 2, 8, 0x1F0, 3, 0, 0, 0x200},
        {"RGBA32 in its half, ending at the limit", 0, 3, 8, 0x1C0, 3, 0, 0xC0, 0x100},
        {"a 4-bit palette texture, low 8 bits of the address", 2, 0, 2, 0x180, 3, 0x8000, 0x80, 0x90},
    };
    const uint64_t copyId = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTile tile = plainTile(c.tmem);
        tile.fmt = c.fmt;
        tile.siz = c.siz;
        tile.line = c.line;
        tile.maskt = c.maskt;
        state->rdp->tiles[0] = tile;
        state->rdp->tileReplacementHashes[0] = 0x5151;
        // Texels per line: a word holds 16 texels of 4 bits, 8 of 8 bits or 4 of 16 bits. RGBA32
        // also counts 4, because each half of TMEM holds 16 bits of the texel.
        const uint16_t lineWidth = c.fmt == 0 && c.siz == 3 ? uint16_t(c.line << 2) : uint16_t(c.line << (4 - c.siz));
        // A region [start, end) with a copy of the texels; a 32-bit texture
        // also needs its upper half.
        auto region = [&](uint32_t start, uint32_t end) {
            FramebufferTile fbTile;
            fbTile.address = 0x300000;
            fbTile.siz = c.siz;
            fbTile.fmt = c.fmt;
            fbTile.right = 32;
            fbTile.bottom = 8;
            fbTile.lineWidth = lineWidth;
            auto& regions = state->framebufferManager.regionsTMEM;
            // Clearing first keeps a region of the previous variant from satisfying the check.
            regions.clear();
            regions.push_back({start, end, fbTile, copyId, false});
            if (c.fmt == 0 && c.siz == 3) regions.push_back({start + 0x100, end + 0x100, fbTile, copyId, false});
        };
        struct Variant {
            const char* name;
            // Both moves are in TMEM words, so the variants test the edges of the range to a
            // single word.
            int32_t startMove, endMove;
            bool copyWithGPU;
            bool expectCopy;
        };
        const Variant variants[] = {
            {"exactly the sampled words", 0, 0, true, true},
            {"a word short at the end", 0, -1, true, false},
            {"starting a word later", 1, 0, true, false},
            {"copies off", 0, 0, false, false},
        };
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            if (c.expectStart == 0 && v.startMove != 0) continue;
            emulatorConfig.copyWithGPU = v.copyWithGPU;
            region(c.expectStart + v.startMove, c.expectEnd + v.endMove);
            loadTiles(combineWords(zeroCycle, texel0), cycleMode(0) | c.tlut);
            const DrawCallTile& t = callTile(0);
            EXPECT_EQ(t.tileCopyUsed, v.expectCopy ? 1 : 0);
            if (v.expectCopy) {
                // One field holds either the copy's id or the replacement hash, and tileCopyUsed
                // says which. That is why the test gives the two different values.
                EXPECT_EQ(t.tmemHashOrCopyId, copyId);
                EXPECT_EQ(t.tileCopyWidth, 32);
                EXPECT_EQ(t.tileCopyHeight, 8);
                EXPECT_EQ(rdpTile(0).nativeSampler, 0u);
            } else {
                EXPECT_EQ(t.tmemHashOrCopyId, 0x5151u) << "the tile's replacement hash";
                EXPECT_NE(rdpTile(0).nativeSampler, 0u);
            }
        }
        // The last variant leaves copies off, so the setting is put back for whatever uses the
        // configuration next.
        emulatorConfig.copyWithGPU = true;
    }
}

// The tile covers words 0x100 to 0x200, 32 rows of 8 words, and the stale region is one word
// inside it. That single overlap is enough to ask for a sync, but not enough for a copy.
TEST_F(DrawTilesTest, UnsynchronizedRegionsMarkTheTileAndThePair) {
    state->rdp->tiles[0] = plainTile(0x100);
    FramebufferManager::RegionTMEM stale;
    stale.start = 0x120;
    stale.end = 0x121;
    stale.tileCopyId = 3;
    stale.unsynchronized = true;
    state->framebufferManager.regionsTMEM.push_back(stale);
    loadTiles(combineWords(zeroCycle, texel0), cycleMode(0));
    EXPECT_EQ(callTile(0).syncRequired, 1);
    EXPECT_EQ(callTile(0).tileCopyUsed, 0);
    EXPECT_TRUE(state->currentFramebufferPair().syncRequired);
}

// The range starts at the first load operation that no closed call has taken. The three loads
// before the close belong to the first call, so the next call starts at index 3, although the
// close has set loadIndex back to 0.
TEST_F(DrawTilesTest, LoadsBelongToTheNextCallThatLoadsTiles) {
    state->rdp->tiles[0] = plainTile();
    auto recordLoads = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; i++) workload.drawData.loadOperations.push_back(LoadOperation());
    };
    auto expectRange = [&](uint32_t index, uint32_t count) {
        EXPECT_EQ(state->drawCall.loadIndex, index);
        EXPECT_EQ(state->drawCall.loadCount, count);
    };
    recordLoads(2);
    loadTiles(combineWords(zeroCycle, texel0), cycleMode(0));
    expectRange(0, 2);
    recordLoads(1);
    loadTiles(combineWords(zeroCycle, texel0), cycleMode(0));
    expectRange(0, 3); // the open call keeps its earlier loads
    // The flush needs triangles to record a call. Without this primitive there would be no closed
    // call to own the first three loads.
    primitive();
    state->flush();
    expectRange(0, 0);
    recordLoads(2);
    loadTiles(combineWords(zeroCycle, texel0), cycleMode(0));
    expectRange(3, 2);
    loadTiles(combineWords(zeroCycle, texel0), cycleMode(0));
    expectRange(3, 2); // no new loads
}

} // namespace
