// The workload on the recording back end: what reset leaves and keeps,
// framebuffer pairs and their projections, the early-present rule, the 23
// uploads through the real buffer uploader and the growth of the output
// buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/buffer_uploader.hpp"
#include "veltra/workload.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

// The cast to a reference throws std::bad_cast when the buffer did not come from the fake back
// end, so a wrong type ends the test at once. The pointer itself is dereferenced unchecked: assert
// that it is not null first, as the upload and output-buffer tests do.
FakeBuffer& fake(const std::unique_ptr<RenderBuffer>& buffer) { return dynamic_cast<FakeBuffer&>(*buffer); }

// The four cycle types fill bits 20 and 21 of the high other-mode word, so a test can OR them with
// the dither bits 6 and 7 of the same word.
constexpr uint32_t cycle1 = 0u << 20;
constexpr uint32_t cycle2 = 1u << 20;
constexpr uint32_t cycleCopy = 2u << 20;
constexpr uint32_t cycleFill = 3u << 20;
// Bit 14 belongs to the low other-mode word; it goes into omL, not beside the cycle constants in
// omH.
constexpr uint32_t forceBlend = 0x4000;

// Builds a call with just the state that FramebufferPair looks at in these tests. The default
// scissor is the null rectangle, which a projection does not merge into its own, so tests about
// flags need not care about scissors.
GameCall callWith(uint32_t omL, uint32_t omH, FixedRect scissor = FixedRect()) {
    GameCall call;
    call.callDesc.otherMode = {omL, omH};
    call.callDesc.scissorRect = scissor;
    return call;
}

// ---------------------------------------------------------------------------
// Reset
// ---------------------------------------------------------------------------

// One row per draw array, in declaration order: its name, where it lies in
// the record, how to put junk into it, and its size after reset.
struct ArrayRow {
    // The field's own name, turned into a string by ARRAY_ROW; it labels failures through
    // SCOPED_TRACE.
    const char* name;
    // Yields the address of the vector object inside the record, not of its elements, so the rows
    // can be compared with the record's layout. The std::function wrappers hide the element types,
    // which differ from row to row.
    std::function<const void*(const DrawData&)> address;
    std::function<void(DrawData&)> fill;
    std::function<size_t(const DrawData&)> size;
    std::function<size_t(const DrawData&)> capacity;
    // Zero for arrays that reset leaves empty, otherwise the number of default elements it puts
    // back.
    size_t sizeAfterReset;
};

// Fill adds 37 elements to whatever is there, so the size before the second reset differs from the
// expected one even for arrays with defaults: clipRatios goes from 4 to 41 and has to come back to
// 4. Taking the field as a macro argument keeps the name and the four lambdas on the same member.
#define ARRAY_ROW(field, after)                                                                                        \
    ArrayRow {                                                                                                         \
#field, [](const DrawData& d) -> const void* { return &d.field; },                                             \
            [](DrawData& d) { d.field.resize(d.field.size() + 37); },                                                  \
            [](const DrawData& d) { return d.field.size(); }, [](const DrawData& d) { return d.field.capacity(); },    \
            after       \
    }

// The order here is checked against the addresses in DrawData. A new draw array needs a row at its
// place in the declaration order, with its size after reset, and the count of 52 in the test below
// has to follow.
const std::vector<ArrayRow> arrayRows = {
    ARRAY_ROW(pos, 0),
    ARRAY_ROW(vel, 0),
    ARRAY_ROW(tc, 0),
    ARRAY_ROW(tcVel, 0),
    ARRAY_ROW(col, 0),
    ARRAY_ROW(viewProjIndices, 0),
    ARRAY_ROW(worldIndices, 0),
    ARRAY_ROW(fogIndices, 0),
    ARRAY_ROW(lightIndices, 0),
    ARRAY_ROW(lightCounts, 0),
    ARRAY_ROW(lookAtIndices, 0),
    ARRAY_ROW(faceIndices, 0),
    ARRAY_ROW(modifyPos, 0),
    ARRAY_ROW(posTransformed, 0),
    ARRAY_ROW(posScreen, 0),
    ARRAY_ROW(rdpParams, 0),
    ARRAY_ROW(extraParams, 0),
    ARRAY_ROW(renderParams, 0),
    ARRAY_ROW(viewTransforms, 1),
    ARRAY_ROW(projTransforms, 1),
    ARRAY_ROW(viewProjTransforms, 1),
    ARRAY_ROW(viewTransformsInterp, 0),
    ARRAY_ROW(projTransformsInterp, 0),
    ARRAY_ROW(viewProjTransformsInterp, 0),
    ARRAY_ROW(prevViewTransformsInterp, 0),
    ARRAY_ROW(prevProjTransformsInterp, 0),
    ARRAY_ROW(prevViewProjTransformsInterp, 0),
    ARRAY_ROW(worldTransforms, 1),
    ARRAY_ROW(prevWorldTransformsInterp, 0),
    ARRAY_ROW(invTWorldTransforms, 0),
    ARRAY_ROW(worldTransformsInterp, 0),
    ARRAY_ROW(rdpTiles, 0),
    ARRAY_ROW(rdpTilesInterp, 0),
    ARRAY_ROW(gpuTiles, 0),
    ARRAY_ROW(callTiles, 0),
    ARRAY_ROW(rspViewportVector, 1),
    ARRAY_ROW(clipRatios, 4),
    ARRAY_ROW(vpOrigins, 1),
    ARRAY_ROW(rspFogVector, 0),
    ARRAY_ROW(rspLightVector, 0),
    ARRAY_ROW(rspLookAtVector, 0),
    ARRAY_ROW(rspLookAtVectorInterp, 0),
    ARRAY_ROW(loadOperations, 0),
    ARRAY_ROW(rdpPositions, 0),
    ARRAY_ROW(rdpTexcoords, 0),
    ARRAY_ROW(rdpColors, 0),
    ARRAY_ROW(transformGroups, 1),
    ARRAY_ROW(worldTransformGroups, 1),
    ARRAY_ROW(viewProjTransformGroups, 1),
    ARRAY_ROW(worldTransformSegmentedAddresses, 1),
    ARRAY_ROW(worldTransformPhysicalAddresses, 1),
    ARRAY_ROW(worldTransformVertexIndices, 1),
};

// Runs reset twice. The first call brings in the defaults, then each array is grown and its
// capacity noted, and the second call must restore the default sizes without giving up that
// capacity. Clearing and refilling passes; assigning a new vector or shrinking would lose storage
// that the next workload is meant to reuse.
TEST(WorkloadReset, EveryArrayHoldsOnlyItsDefaultsAndKeepsItsStorage) {
    ASSERT_EQ(arrayRows.size(), 52u);
    Workload workload;
    DrawData& d = workload.drawData;
    // The rows follow the record's order: nothing is left out between them.
    for (size_t i = 1; i < arrayRows.size(); i++) {
        // Strictly rising addresses catch rows that are swapped or listed twice.
        EXPECT_LT(arrayRows[i - 1].address(d), arrayRows[i].address(d)) << arrayRows[i].name;
    }
    // The last row has to end exactly where the record ends, so an array declared after it makes
    // this fail. The size of one vector type stands in for the others because the vector object
    // holds just its bookkeeping, whatever the element type.
    EXPECT_EQ(static_cast<const char*>(arrayRows.back().address(d)) + sizeof(std::vector<uint32_t>),
              reinterpret_cast<const char*>(&d) + sizeof(DrawData));

    workload.reset();
    std::vector<size_t> capacities;
    for (const ArrayRow& row : arrayRows) {
        row.fill(d);
        // Read after the fill, since it is the grown storage that has to survive the second reset.
        capacities.push_back(row.capacity(d));
    }
    workload.reset();
    for (size_t i = 0; i < arrayRows.size(); i++) {
        SCOPED_TRACE(arrayRows[i].name);
        EXPECT_EQ(arrayRows[i].size(d), arrayRows[i].sizeAfterReset);
        EXPECT_EQ(arrayRows[i].capacity(d), capacities[i]);
    }
}

// Sizes alone would not show whether reset rewrites the values. Several arrays therefore first get
// a wrong length and wrong contents, such as nine sevens in clipRatios, and must come back as the
// proper default entries.
TEST(WorkloadReset, TheDefaultElementsAreValidFirstEntries) {
    Workload workload;
    workload.drawData.viewTransforms.assign(3, float4x4());
    workload.drawData.clipRatios.assign(9, 7);
    workload.drawData.transformGroups.assign(2, TransformGroup{.id = 5, .decompose = false});
    workload.drawData.worldTransformVertexIndices.assign(4, 99);
    workload.reset();
    const DrawData& d = workload.drawData;

    for (const auto* transforms : {&d.viewTransforms, &d.projTransforms, &d.viewProjTransforms, &d.worldTransforms}) {
        EXPECT_EQ((*transforms)[0], float4x4::identity());
    }
    EXPECT_EQ(d.clipRatios, (std::vector<int16_t>{1, 1, -1, -1}));
    EXPECT_EQ(d.vpOrigins, (std::vector<uint16_t>{0}));
    EXPECT_EQ(d.rspViewportVector[0].scale, interop::float3(1, 1, 1));
    EXPECT_EQ(d.rspViewportVector[0].translate, interop::float3(0, 0, 0));
    const TransformGroup group = d.transformGroups[0];
    EXPECT_EQ(group.id, 0xFFFFFFFFu);
    EXPECT_TRUE(group.decompose);
    // The two lists are matched by position: position to perspective are 2, vertices and texcoords
    // 0, tile and lookAt 2, ordering 1, aspect and edit 0. Keep both in the same order when a
    // component is added, or the failure will point at the wrong one.
    const uint8_t components[] = {group.position,    group.rotation, group.scale,     group.skew,
                                  group.perspective, group.vertices, group.texcoords, group.tile,
                                  group.lookAt,      group.ordering, group.aspect,    group.edit};
    EXPECT_EQ(std::vector<uint8_t>(std::begin(components), std::end(components)),
              (std::vector<uint8_t>{2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0}));
    // Each of these arrays holds a single zero; the four 99s put into worldTransformVertexIndices
    // above must be gone in both number and value.
    for (const auto* words : {&d.worldTransformGroups, &d.viewProjTransformGroups, &d.worldTransformSegmentedAddresses,
                              &d.worldTransformPhysicalAddresses, &d.worldTransformVertexIndices}) {
        EXPECT_EQ(*words, (std::vector<uint32_t>{0}));
    }
}

// Gives the fields values that differ from their defaults, resets, and then checks two groups:
// what has to be back at its default and what has to be untouched. A new Workload field belongs in
// one of the two groups, with a value set here that reset could not produce by chance.
TEST(WorkloadReset, ClearsTheCountsAndKeepsWhatPresentationAndTheDebuggerSet) {
    Workload workload;
    workload.reset();
    // Pair 0 gets a projection and a call before the second pair is added; without the call the
    // second request would reuse pair 0 and the vector would not reach two elements.
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    workload.fbPairs[0].changeProjection(0, Projection::Type::Rectangle);
    workload.fbPairs[0].addGameCall(callWith(0x30, 0));
    workload.addFramebufferPair(0x180000, 0, 2, 320, 0x200000);
    workload.begin(41);
    // The counters are written by hand so that each is known to be nonzero before the reset,
    // independent of what the calls above left in them.
    workload.fbPairCount = 2;
    workload.fbPairsSubmitted = 1;
    workload.gameCallCount = 3;
    workload.gameRate = 30;
    workload.workloadId = 9;
    workload.testZIndexCount = 12;
    workload.ditherNoiseStrength = 0.25f;
    workload.commandWarnings.push_back(CommandWarning::format("x"));
    workload.spriteCommands.push_back({});
    workload.pointLights.push_back({});
    workload.transformIdMap.insert({1, 2});
    workload.transformAddressMap.insert({3, 4});
    workload.drawRanges[DrawRange::pos] = {3, 8};
    // All seven outputs get the same used size, the index output included, so the checks after the
    // reset can tell the six that are cleared from the one that is not.
    for (ComputedBuffer* output : {&workload.outputBuffers.screenPosBuffer, &workload.outputBuffers.genTexCoordBuffer,
                                   &workload.outputBuffers.shadedColBuffer, &workload.outputBuffers.worldPosBuffer,
                                   &workload.outputBuffers.worldNormBuffer, &workload.outputBuffers.worldVelBuffer,
                                   &workload.outputBuffers.testZIndexBuffer}) {
        output->usedSize = 64;
    }
    // What survives.
    workload.fbSize = {320, 240};
    workload.presentId = 17;
    workload.paused = true;
    workload.debuggerRenderer.drawCallIndex = 5;
    workload.debuggerCamera.enabled = true;
    workload.transformsWithoutId = {6, 7};
    // Checked before the reset as well: it shows that begin() stored 41, so the zero further down
    // is the work of reset.
    EXPECT_EQ(workload.fullSyncIndex, 41u);

    workload.reset();

    EXPECT_EQ(workload.fullSyncIndex, 0u);
    EXPECT_EQ(workload.fbPairCount, 0u);
    EXPECT_EQ(workload.fbPairsSubmitted, 0u);
    EXPECT_EQ(workload.gameCallCount, 0u);
    EXPECT_EQ(workload.gameRate, 0u);
    EXPECT_EQ(workload.workloadId, 0u);
    EXPECT_EQ(workload.testZIndexCount, 0u);
    // The default strength is full, not zero, so this field cannot simply be cleared with the
    // counters around it.
    EXPECT_EQ(workload.ditherNoiseStrength, 1.0f);
    EXPECT_TRUE(workload.commandWarnings.empty());
    EXPECT_TRUE(workload.spriteCommands.empty());
    EXPECT_TRUE(workload.pointLights.empty());
    EXPECT_TRUE(workload.transformIdMap.empty());
    EXPECT_TRUE(workload.transformAddressMap.empty());
    for (const DrawDataRange& range : workload.drawRanges) {
        EXPECT_EQ(range, DrawDataRange{});
    }
    // The six RSP and world outputs start empty; the index output is not
    // among them.
    const OutputBuffers& o = workload.outputBuffers;
    for (const ComputedBuffer* output : {&o.screenPosBuffer, &o.genTexCoordBuffer, &o.shadedColBuffer,
                                         &o.worldPosBuffer, &o.worldNormBuffer, &o.worldVelBuffer}) {
        EXPECT_EQ(output->usedSize, 0u);
    }
    // The used size stays although testZIndexCount, checked above, went back to 0.
    EXPECT_EQ(o.testZIndexBuffer.usedSize, 64u);
    // Pairs, projections and calls stay allocated for the next workload;
    // pair 0 starts over.
    ASSERT_EQ(workload.fbPairs.size(), 2u);
    // The counters say how much is live, the vector sizes how much is allocated. After a reset the
    // two differ: no live projection, but one stored projection that still holds its one call.
    // Loops over pairs, projections or calls have to stop at the counters.
    EXPECT_EQ(workload.fbPairs[0].projectionCount, 0u);
    EXPECT_EQ(workload.fbPairs[0].gameCallCount, 0u);
    EXPECT_EQ(workload.fbPairs[0].projections.size(), 1u);
    EXPECT_EQ(workload.fbPairs[0].projections[0].gameCalls.size(), 1u);

    EXPECT_EQ(workload.fbSize, (interop::uint2{320, 240}));
    EXPECT_EQ(workload.presentId, 17u);
    EXPECT_TRUE(workload.paused);
    EXPECT_EQ(workload.debuggerRenderer.drawCallIndex, 5);
    EXPECT_TRUE(workload.debuggerCamera.enabled);
    EXPECT_EQ(workload.transformsWithoutId, (std::vector<uint32_t>{6, 7}));
}

// A default pair exists although no pair has been counted yet, which lets code look at pair 0
// before the first addFramebufferPair.
TEST(WorkloadReset, AFreshWorkloadGetsRoomForTwoPairsAndOneDefaultPair) {
    Workload workload;
    workload.reset();
    EXPECT_GE(workload.fbPairs.capacity(), 2u);
    ASSERT_EQ(workload.fbPairs.size(), 1u);
    // The flag starts true because calls can only take it away; see FlagsAccumulateOverCalls.
    EXPECT_TRUE(workload.fbPairs[0].fillRectsOnly);
}

// The inverse view and the projection start as a value-initialised float4x4 and are not derived
// from the identity in viewMatrix.
TEST(DebuggerRecords, StartWithTheInspectorsValues) {
    const DebuggerCamera camera;
    EXPECT_FALSE(camera.enabled);
    EXPECT_EQ(camera.sceneIndex, 0u);
    EXPECT_EQ(camera.viewMatrix, float4x4::identity());
    EXPECT_EQ(camera.invViewMatrix, float4x4());
    EXPECT_EQ(camera.projMatrix, float4x4());
    EXPECT_EQ(camera.nearPlane, 1.0f);
    EXPECT_EQ(camera.farPlane, 1000.0f);
    const DebuggerRenderer renderer;
    // Both indices are signed and start at -1, which cannot be the index of a framebuffer or a
    // call; 0 would already name the first one.
    EXPECT_EQ(renderer.framebufferIndex, -1);
    EXPECT_EQ(renderer.drawCallIndex, -1);
    EXPECT_EQ(renderer.interpolationWeight, 1.0f);
}

// ---------------------------------------------------------------------------
// Framebuffer pairs and projections
// ---------------------------------------------------------------------------

TEST(FramebufferPairs, AnEmptyLastPairIsReusedAndAUsedOneIsNot) {
    Workload workload;
    workload.reset();
    // With no pair counted the index is 0, not -1, so it can be used on the default pair that
    // reset creates.
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 0);

    // The return value tells whether the pair count went up. It does here although the vector
    // already holds the default pair: the count decides, not the vector's size.
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.fbPairCount, 1u);
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 0);

    // Marks the pair so that the next call has to show it resets the pair and does not merely
    // overwrite the images.
    workload.fbPairs[0].syncRequired = true;
    // Pair 0 has neither calls nor operations, so the new images take its place: the result is
    // false and the count stays at 1. Otherwise two image changes in a row would leave an empty
    // pair behind.
    EXPECT_FALSE(workload.addFramebufferPair(0x140000, 4, 1, 640, 0x280000));
    EXPECT_EQ(workload.fbPairCount, 1u);
    const FramebufferPair& reused = workload.fbPairs[0];
    EXPECT_FALSE(reused.syncRequired) << "the reused pair is reset";
    EXPECT_EQ(reused.colorImage.address, 0x140000u);
    EXPECT_EQ(reused.colorImage.fmt, 4);
    EXPECT_EQ(reused.colorImage.siz, 1);
    EXPECT_EQ(reused.colorImage.width, 640);
    EXPECT_EQ(reused.depthImage.address, 0x280000u);

    // One call is enough to make the pair used, so the next request moves on to index 1.
    workload.fbPairs[0].changeProjection(0, Projection::Type::Rectangle);
    workload.fbPairs[0].addGameCall(callWith(0, cycleFill));
    EXPECT_TRUE(workload.addFramebufferPair(0x180000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.fbPairCount, 2u);
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 1);
    EXPECT_EQ(workload.fbPairs[1].colorImage.address, 0x180000u);

    // A pair with only operations is not empty either.
    workload.fbPairs[1].endOperations.push_back({});
    // Pair 1 has no game call at this point. If emptiness were judged by calls alone, the pair
    // would be reused and its pending operation lost in the reset.
    EXPECT_TRUE(workload.addFramebufferPair(0x1C0000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.fbPairCount, 3u);
}

// Follows one pair through use, reset and reuse. Slots are handed out again from index 0, and a
// slot's type, transforms index, call count and scissor must not leak from its former use.
TEST(FramebufferPairs, ReusedProjectionsStartOverAndKeepTheirCalls) {
    FramebufferPair pair;
    // The arguments look like an unused projection's values, yet the answer is false as long as no
    // projection has been started.
    EXPECT_FALSE(pair.inProjection(0, Projection::Type::None));
    EXPECT_EQ(pair.changeProjection(4, Projection::Type::Perspective), 0u);
    // Both the transforms index and the type have to match; the next two checks change one of them
    // at a time.
    EXPECT_TRUE(pair.inProjection(4, Projection::Type::Perspective));
    EXPECT_FALSE(pair.inProjection(4, Projection::Type::Orthographic));
    EXPECT_FALSE(pair.inProjection(5, Projection::Type::Perspective));
    pair.addGameCall(callWith(0, 0, FixedRect(0, 0, 40, 40)));
    pair.addGameCall(callWith(0, 0, FixedRect(20, 8, 80, 60)));
    pair.addGameCall(callWith(0, 0)); // a null scissor is not merged
    // The merged scissor takes the smaller first corner and the larger second one: min(0, 20) and
    // min(0, 8) give 0 and 0, max(40, 80) and max(40, 60) give 80 and 60. Had the null scissor of
    // the third call been merged, it could have altered this.
    EXPECT_EQ(pair.projections[0].scissorRect, FixedRect(0, 0, 80, 60));
    EXPECT_EQ(pair.changeProjection(1, Projection::Type::Rectangle), 1u);
    // The pair's count is the total over its projections, and opening a second projection does not
    // change it.
    EXPECT_EQ(pair.gameCallCount, 3u);

    pair.reset();
    EXPECT_EQ(pair.projectionCount, 0u);
    // Index 0 again: the projection count restarted, so the first stored projection is reused and
    // no third one is added, as the size of 2 below confirms.
    EXPECT_EQ(pair.changeProjection(2, Projection::Type::Triangle), 0u);
    const Projection& reused = pair.projections[0];
    EXPECT_EQ(reused.type, Projection::Type::Triangle);
    EXPECT_EQ(reused.transformsIndex, 2u);
    EXPECT_EQ(reused.gameCallCount, 0u);
    EXPECT_TRUE(reused.scissorRect.isEmpty());
    // The live count is 0 while three old calls remain in the vector. They are stale and have to
    // be overwritten through addGameCall, not read.
    EXPECT_EQ(reused.gameCalls.size(), 3u) << "the calls' storage stays for reuse";
    EXPECT_EQ(pair.projections.size(), 2u);
    EXPECT_FALSE(reused.usesViewport());
}

// One call per row, so each flag can be traced to one bit of the other mode: 0x10 in the low word
// sets depthRead and 0x20 depthWrite. The dither counter is picked by bits 6 and 7 of the high
// word: 2u << 6 is 0x80 and selects counter 2. The fill-only flag needs both a Rectangle
// projection and the fill cycle; the triangle and copy rows each miss one.
TEST(FramebufferPairs, AddGameCallFlagsFollowTheOtherMode) {
    struct Case {
        const char* name;
        Projection::Type type;
        uint32_t omL, omH;
        bool depthRead, depthWrite, fillRectsOnly;
        // The index of the dither counter that must be raised, not a count.
        uint32_t dither;
    };
    const Case cases[] = {
        {"plain", Projection::Type::Perspective, 0, 0, false, false, false, 0},
        {"z compare", Projection::Type::Perspective, 0x10, 0, true, false, false, 0},
        {"z update", Projection::Type::Perspective, 0x20, 0, false, true, false, 0},
        {"both", Projection::Type::Orthographic, 0x30, 0, true, true, false, 0},
        {"fill rectangle", Projection::Type::Rectangle, 0, cycleFill, false, false, true, 0},
        {"fill triangle", Projection::Type::Triangle, 0, cycleFill, false, false, false, 0},
        {"copy rectangle", Projection::Type::Rectangle, 0, cycleCopy, false, false, false, 0},
        {"dither 1", Projection::Type::Rectangle, 0, cycleFill | (1u << 6), false, false, true, 1},
        {"dither 2", Projection::Type::Perspective, 0, 2u << 6, false, false, false, 2},
        {"dither 3", Projection::Type::Perspective, 0, 3u << 6, false, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferPair pair;
        // A pair starts with fillRectsOnly set, so a false in a row is the effect of its call.
        pair.reset();
        pair.changeProjection(0, c.type);
        pair.addGameCall(callWith(c.omL, c.omH));
        EXPECT_EQ(pair.depthRead, c.depthRead);
        EXPECT_EQ(pair.depthWrite, c.depthWrite);
        EXPECT_EQ(pair.fillRectsOnly, c.fillRectsOnly);
        EXPECT_EQ(pair.gameCallCount, 1u);
        // Checks all four counters, as the call has to be counted once and under one pattern. A
        // call without dither bits counts under pattern 0.
        for (uint32_t i = 0; i < 4; i++) {
            EXPECT_EQ(pair.ditherPatternCalls[i], i == c.dither ? 1u : 0u) << i;
        }
    }
}

// The depth flags combine like an OR and the fill flag like an AND: depthRead comes from the first
// call, depthWrite from the second, and the third, a 1-cycle call, ends fillRectsOnly for good.
TEST(FramebufferPairs, FlagsAccumulateOverCalls) {
    FramebufferPair pair;
    pair.changeProjection(0, Projection::Type::Rectangle);
    pair.addGameCall(callWith(0x10, cycleFill));
    pair.addGameCall(callWith(0x20, cycleFill | (2u << 6)));
    EXPECT_TRUE(pair.depthRead && pair.depthWrite && pair.fillRectsOnly);
    pair.addGameCall(callWith(0, cycle1));
    EXPECT_FALSE(pair.fillRectsOnly);
    pair.addGameCall(callWith(0, cycleFill));
    EXPECT_FALSE(pair.fillRectsOnly) << "once cleared it stays cleared";
    // The first, third and fourth calls have no dither bits and fall under pattern 0; the second
    // selects pattern 2. Together they make up the four calls counted below.
    EXPECT_EQ(pair.ditherPatternCalls[0], 3u);
    EXPECT_EQ(pair.ditherPatternCalls[2], 1u);
    EXPECT_EQ(pair.gameCallCount, 4u);
}

TEST(FramebufferPairs, FlushReasonsHaveTheDebuggersTexts) {
    EXPECT_STREQ(FramebufferPair::flushReasonText(FramebufferPair::FlushReason::Unknown), "No valid reason provided.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(FramebufferPair::FlushReason::DisplayListsDone),
                 "All display lists were processed.");
    // A value without a text of its own falls back to the one for Unknown, so the function returns
    // a usable string for it and not a null pointer.
    EXPECT_STREQ(FramebufferPair::flushReasonText(static_cast<FramebufferPair::FlushReason>(9)),
                 "No valid reason provided.");
}

// The helper makes sure of a minimum size. When storage is short it reserves twice the requested
// size, so later small steps need no new allocation: asking for 3 reserves 6, which then also
// holds 5.
TEST(FramebufferPairs, AdjustVectorGrowsToTwiceAndNeverShrinks) {
    std::vector<int> v;
    adjustVector(v, 3);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v.capacity(), 6u);
    v[2] = 7;
    adjustVector(v, 5);
    EXPECT_EQ(v.capacity(), 6u);
    // A request below the current size changes nothing, so elements that are already in use, like
    // the 7 at index 2, survive.
    adjustVector(v, 1);
    EXPECT_EQ(v.size(), 5u);
    EXPECT_EQ(v[2], 7);
}

// The pair's early-present rule over its calls' projections and modes.
TEST(FramebufferPairs, EarlyPresentCandidate) {
    // The parts of a call that the rule looks at: the type of its projection and the two
    // other-mode words.
    struct Call {
        Projection::Type type;
        uint32_t omL, omH;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls; // one projection per call
        bool candidate;
    };
    using T = Projection::Type;
    // This pattern counts against the pair in 1-cycle mode if force blend is set, and in 2-cycle
    // mode with or without it.
    constexpr uint32_t translucent = 0x0C840000; // L & 0x0CCC0000 of a lone fill
    // This pattern counts against the pair just in 2-cycle mode and with force blend set.
    constexpr uint32_t secondCycle = 0x03210000; // L & 0x03330000 of the second cycle
    // A pair is turned down when it has exactly one call, in a Rectangle projection, whose blend
    // bits match one of the two patterns in a fitting cycle mode; the other rows each break one
    // condition. Masking matters: 0x08840000 & 0x0CCC0000 stays 0x08840000 and does not match,
    // while the last row's upper half 0xFC87 & 0x0CCC gives 0x0C84 and does.
    const Case cases[] = {
        {"no call", {}, true},
        {"two calls", {{T::Rectangle, translucent | forceBlend, cycle1}, {T::Rectangle, 0, cycle1}}, true},
        {"1-cycle, force blend, translucent", {{T::Rectangle, translucent | forceBlend, cycle1}}, false},
        {"1-cycle without force blend", {{T::Rectangle, translucent, cycle1}}, true},
        {"2-cycle without force blend", {{T::Rectangle, translucent, cycle2}}, false},
        {"2-cycle, force blend", {{T::Rectangle, translucent | forceBlend, cycle2}}, false},
        {"copy", {{T::Rectangle, translucent | forceBlend, cycleCopy}}, true},
        {"fill", {{T::Rectangle, translucent | forceBlend, cycleFill}}, true},
        {"not a rectangle", {{T::Perspective, translucent | forceBlend, cycle1}}, true},
        {"other bits of the first mask", {{T::Rectangle, 0x08840000 | forceBlend, cycle1}}, true},
        {"second-cycle mask with two blend cycles", {{T::Rectangle, secondCycle | forceBlend, cycle2}}, false},
        {"second-cycle mask with one blend cycle", {{T::Rectangle, secondCycle | forceBlend, cycle1}}, true},
        {"second-cycle mask, 2-cycle without force blend", {{T::Rectangle, secondCycle, cycle2}}, true},
        {"both masks ignore other bits",
         {{T::Rectangle, translucent | 0xF0000000 | 0x00030000 | forceBlend | 0x30, cycle1}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferPair pair;
        pair.reset();
        for (const Call& call : c.calls) {
            // Opens a new projection for each call, even when type and index repeat, so the
            // two-call row has its calls in separate projections.
            pair.changeProjection(0, call.type);
            pair.addGameCall(callWith(call.omL, call.omH));
        }
        EXPECT_EQ(pair.earlyPresentCandidate(), c.candidate);
    }
}

// The pair's single call sits in projection 1. Looking at projection 0 alone would find no call
// and wrongly report a candidate; the result has to equal that of the same call in the table
// above.
TEST(FramebufferPairs, AnEmptyProjectionBeforeTheCallIsSkipped) {
    FramebufferPair pair;
    pair.changeProjection(0, Projection::Type::Rectangle);
    pair.changeProjection(1, Projection::Type::Rectangle);
    pair.addGameCall(callWith(0x0C840000 | forceBlend, cycle1));
    EXPECT_FALSE(pair.earlyPresentCandidate());
}

// ---------------------------------------------------------------------------
// Uploads and output buffers
// ---------------------------------------------------------------------------

class WorkloadUploadTest : public ::testing::Test {
protected:
    // The reset supplies the default entries, among them one viewport, which is why a viewport
    // copy turns up even in tests that never fill that array.
    void SetUp() override { workload.reset(); }
    // The fake back end collects rule violations in the shared log, and every test of this fixture
    // fails if there are any. Indexing the first one is fine here: gtest evaluates the streamed
    // message just when the check fails, and then the list is not empty.
    void TearDown() override { EXPECT_TRUE(log->violations().empty()) << log->violations()[0]; }

    // One batch the way the display-list side runs it; returns the copies.
    std::vector<CmdCopyBufferRegion> upload() {
        // Hands the current draw ranges to the uploader. The copies themselves are recorded by the
        // three calls below, which have to run in this order between begin() and end(), with the
        // barriers on either side of the copies.
        workload.uploadDrawData(&worker, &uploader);
        list.begin();
        uploader.commandListBeforeBarriers(&worker);
        uploader.commandListCopyResources(&worker);
        uploader.commandListAfterBarriers(&worker);
        list.end();
        // Finishes the batch before the caller changes the draw arrays or starts another upload.
        uploader.wait();
        std::vector<CmdCopyBufferRegion> copies;
        for (const CmdCopyBufferRegion* copy : commandsOf<CmdCopyBufferRegion>(list.commands)) {
            // Stored by value, because the pointers refer to commands owned by the list, which the
            // next upload() records anew.
            copies.push_back(*copy);
        }
        return copies;
    }

    // Every array that is uploaded, with a distinct element count and bytes.
    void fillDrawData() {
        DrawData& d = workload.drawData;
        // Writes a byte pattern that depends on position and element count, so a copy from the
        // wrong place or from an array of another length shows up in the memcmp. With n = 30 the
        // bytes run 30, 43, 56 and so on, wrapping at 256. Writing raw bytes suits these arrays
        // because they hold plain data.
        auto fill = [](auto& v, size_t n) {
            v.resize(n);
            auto* bytes = reinterpret_cast<uint8_t*>(v.data());
            for (size_t i = 0; i < n * sizeof(v[0]); i++) {
                bytes[i] = static_cast<uint8_t>(i * 13 + n);
            }
        };
        fill(d.pos, 30);
        fill(d.vel, 31);
        fill(d.tc, 20);
        fill(d.tcVel, 21);
        fill(d.col, 40);
        fill(d.viewProjIndices, 10);
        fill(d.worldIndices, 11);
        fill(d.fogIndices, 12);
        fill(d.lightIndices, 13);
        fill(d.lightCounts, 14);
        fill(d.lookAtIndices, 15);
        fill(d.faceIndices, 36);
        fill(d.modifyPos, 6);
        fill(d.rdpParams, 3);
        // This array, the two transform arrays, gpuTiles, callTiles and loadOperations have no row
        // in expectedUploads. They are filled all the same, so that their missing buffers show
        // they are left out on purpose and not for being empty.
        fill(d.extraParams, 3);
        fill(d.renderParams, 4);
        fill(d.viewProjTransforms, 2);
        fill(d.worldTransforms, 5);
        fill(d.rdpTiles, 7);
        fill(d.gpuTiles, 7);
        fill(d.callTiles, 7);
        fill(d.rspViewportVector, 2);
        fill(d.rspFogVector, 3);
        fill(d.rspLightVector, 4);
        fill(d.rspLookAtVector, 5);
        fill(d.loadOperations, 2);
        fill(d.rdpPositions, 24);
        fill(d.rdpTexcoords, 12);
        fill(d.rdpColors, 25);
    }

    // The members depend on each other in declaration order: the device takes the log, the worker
    // and the uploader take the device. Destruction runs backwards, so the workload releases its
    // buffers while the device still exists. Keep this order.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload", RenderCommandListType::DIRECT};
    // Refers to the list the worker owns, so whatever is recorded through the worker can be read
    // here.
    FakeCommandList& list = dynamic_cast<FakeCommandList&>(*worker.commandList);
    BufferUploader uploader{&device};
    // Declared last, and therefore destroyed before the uploader, worker and device its buffers
    // were made with.
    Workload workload;
};

// What one uploaded array should look like on the render side: buffer flags, views, size per
// element and the buffer pair it lands in.
struct ExpectedUpload {
    const char* array;
    DrawRange::Index range;
    // Bytes per element of the draw array. Multiplied by the range's element count it gives the
    // copy size: 30 positions of 4 bytes make 120.
    uint64_t stride;
    uint32_t flags;
    // One formatted view per entry, in creation order; empty for buffers without the FORMATTED
    // flag.
    std::vector<RenderFormat> formats;
    // Index into Workload::drawBuffers. It is not the row number, since the targets have gaps.
    uint32_t target;
};

// Rows stand in the order in which the copies are recorded, as row i is compared with copy i.
// Targets 14, 17 and 22 to 25 do not occur, and the test requires that those pairs have no buffer.
// The colours are the one array with two views of the same bytes, unsigned first and then signed.
const std::vector<ExpectedUpload> expectedUploads = {
    {"pos", DrawRange::pos, 4, RenderBufferFlag::FORMATTED, {RenderFormat::R32_FLOAT}, 0},
    {"vel", DrawRange::vel, 4, RenderBufferFlag::FORMATTED, {RenderFormat::R32_FLOAT}, 1},
    {"tc", DrawRange::tc, 4, RenderBufferFlag::FORMATTED, {RenderFormat::R32_FLOAT}, 2},
    {"tcVel", DrawRange::tcVel, 4, RenderBufferFlag::FORMATTED, {RenderFormat::R32_FLOAT}, 3},
    {"col",
     DrawRange::col,
     1,
     RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
     {RenderFormat::R8_UINT, RenderFormat::R8_SINT},
     4},
    {"viewProjIndices",
     DrawRange::viewProjIndices,
     2,
     RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
     {RenderFormat::R16_UINT},
     5},
    {"worldIndices",
     DrawRange::worldIndices,
     2,
     RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
     {RenderFormat::R16_UINT},
     6},
    {"fogIndices",
     DrawRange::fogIndices,
     2,
     RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
     {RenderFormat::R16_UINT},
     7},
    {"lightIndices",
     DrawRange::lightIndices,
     2,
     RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
     {RenderFormat::R16_UINT},
     8},
    {"lightCounts",
     DrawRange::lightCounts,
     1,
     RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
     {RenderFormat::R8_UINT},
     9},
    {"lookAtIndices",
     DrawRange::lookAtIndices,
     2,
     RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED,
     {RenderFormat::R16_UINT},
     10},
    {"faceIndices", DrawRange::faceIndices, 4, RenderBufferFlag::STORAGE | RenderBufferFlag::INDEX, {}, 11},
    {"modifyPos", DrawRange::modifyPos, 4, RenderBufferFlag::FORMATTED, {RenderFormat::R32_UINT}, 12},
    {"rdpParams", DrawRange::rdpParams, 128, RenderBufferFlag::STORAGE, {}, 13},
    {"renderParams", DrawRange::renderParams, 20, RenderBufferFlag::STORAGE, {}, 15},
    {"rdpTiles", DrawRange::rdpTiles, 64, RenderBufferFlag::STORAGE, {}, 16},
    {"rspViewportVector", DrawRange::rspViewportVector, 24, RenderBufferFlag::STORAGE, {}, 18},
    {"rspFogVector", DrawRange::rspFogVector, 8, RenderBufferFlag::STORAGE, {}, 19},
    {"rspLightVector", DrawRange::rspLightVector, 48, RenderBufferFlag::STORAGE, {}, 20},
    {"rspLookAtVector", DrawRange::rspLookAtVector, 24, RenderBufferFlag::STORAGE, {}, 21},
    {"rdpPositions", DrawRange::rdpPositions, 4, RenderBufferFlag::VERTEX, {}, 26},
    {"rdpTexcoords", DrawRange::rdpTexcoords, 4, RenderBufferFlag::VERTEX, {}, 27},
    {"rdpColors", DrawRange::rdpColors, 4, RenderBufferFlag::VERTEX, {}, 28},
};

// The bytes of the array behind a range.
const uint8_t* bytesOf(const Workload& workload, DrawRange::Index range) {
    const DrawData& d = workload.drawData;
    // Covers the ranges that occur in expectedUploads; a new row there needs a case here too.
    switch (range) {
    case DrawRange::pos:
        return reinterpret_cast<const uint8_t*>(d.pos.data());
    case DrawRange::vel:
        return reinterpret_cast<const uint8_t*>(d.vel.data());
    case DrawRange::tc:
        return reinterpret_cast<const uint8_t*>(d.tc.data());
    case DrawRange::tcVel:
        return reinterpret_cast<const uint8_t*>(d.tcVel.data());
    case DrawRange::col:
        return d.col.data();
    case DrawRange::viewProjIndices:
        return reinterpret_cast<const uint8_t*>(d.viewProjIndices.data());
    case DrawRange::worldIndices:
        return reinterpret_cast<const uint8_t*>(d.worldIndices.data());
    case DrawRange::fogIndices:
        return reinterpret_cast<const uint8_t*>(d.fogIndices.data());
    case DrawRange::lightIndices:
        return reinterpret_cast<const uint8_t*>(d.lightIndices.data());
    case DrawRange::lightCounts:
        return d.lightCounts.data();
    case DrawRange::lookAtIndices:
        return reinterpret_cast<const uint8_t*>(d.lookAtIndices.data());
    case DrawRange::faceIndices:
        return reinterpret_cast<const uint8_t*>(d.faceIndices.data());
    case DrawRange::modifyPos:
        return reinterpret_cast<const uint8_t*>(d.modifyPos.data());
    case DrawRange::rdpParams:
        return reinterpret_cast<const uint8_t*>(d.rdpParams.data());
    case DrawRange::renderParams:
        return reinterpret_cast<const uint8_t*>(d.renderParams.data());
    case DrawRange::rdpTiles:
        return reinterpret_cast<const uint8_t*>(d.rdpTiles.data());
    case DrawRange::rspViewportVector:
        return reinterpret_cast<const uint8_t*>(d.rspViewportVector.data());
    case DrawRange::rspFogVector:
        return reinterpret_cast<const uint8_t*>(d.rspFogVector.data());
    case DrawRange::rspLightVector:
        return reinterpret_cast<const uint8_t*>(d.rspLightVector.data());
    case DrawRange::rspLookAtVector:
        return reinterpret_cast<const uint8_t*>(d.rspLookAtVector.data());
    case DrawRange::rdpPositions:
        return reinterpret_cast<const uint8_t*>(d.rdpPositions.data());
    case DrawRange::rdpTexcoords:
        return reinterpret_cast<const uint8_t*>(d.rdpTexcoords.data());
    case DrawRange::rdpColors:
        return reinterpret_cast<const uint8_t*>(d.rdpColors.data());
    default:
        // Callers pass the result straight to memcmp, so a range that ends up here must not be
        // compared.
        return nullptr;
    }
}

// Computes the expected capacity independently: half as much again, at least 256, rounded up to a
// multiple of 256. For 120 bytes, 180 is raised to 256; the 384 bytes of rdpParams become 576 and
// round up to 768.
uint64_t capacityFor(uint64_t bytes) { return (std::max<uint64_t>(256, bytes * 3 / 2) + 255) / 256 * 256; }

// Compares each recorded copy with its row: target, buffer flags, capacity, views, size and the
// staged bytes. Both ray tracing settings are run, since the setting changes the flags of the face
// indices and nothing else in the table.
TEST_F(WorkloadUploadTest, TheTwentyThreeUploadsGoToTheirPairsInOrder) {
    for (bool raytracing : {false, true}) {
        SCOPED_TRACE(raytracing ? "ray tracing" : "no ray tracing");
        device.capabilities.raytracing = raytracing;
        Workload fresh;
        fresh.reset();
        // Swapping in a reset workload makes the second pass create its buffers again. Buffers
        // kept from the first pass would still have the flags chosen without ray tracing.
        std::swap(workload, fresh);
        fillDrawData();
        // Sets the end of each range to the size of its array. It has to come after the fill and
        // before the upload, which works from the ranges.
        workload.updateDrawDataRanges();
        EXPECT_EQ(workload.drawRanges[DrawRange::pos], (DrawDataRange{0, 30}));
        EXPECT_EQ(workload.drawRanges[DrawRange::rdpColors], (DrawDataRange{0, 25}));
        // callTiles gets a range although it has no upload row, so having a range does not imply
        // being uploaded.
        EXPECT_EQ(workload.drawRanges[DrawRange::callTiles], (DrawDataRange{0, 7}));

        const std::vector<CmdCopyBufferRegion> copies = upload();
        // An assertion that stops the test, because the loop below indexes both lists together.
        ASSERT_EQ(copies.size(), expectedUploads.size());
        std::vector<bool> targeted(DrawBuffers::count, false);
        for (size_t i = 0; i < expectedUploads.size(); i++) {
            const ExpectedUpload& e = expectedUploads[i];
            SCOPED_TRACE(e.array);
            targeted[e.target] = true;
            BufferPair& pair = workload.drawBuffers[e.target];
            const uint64_t count = workload.drawDataCount(e.range);
            ASSERT_NE(pair.defaultBuffer, nullptr);
            uint32_t flags = e.flags;
            // The face indices alone among the uploads are also input for the acceleration
            // structure.
            if (raytracing && e.range == DrawRange::faceIndices) {
                flags |= RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT;
            }
            EXPECT_EQ(fake(pair.defaultBuffer).desc.flags, flags);
            EXPECT_EQ(pair.allocatedSize, capacityFor(count * e.stride));
            ASSERT_EQ(pair.formattedViews.size(), e.formats.size());
            for (size_t f = 0; f < e.formats.size(); f++) {
                EXPECT_EQ(dynamic_cast<FakeBufferFormattedView&>(*pair.formattedViews[f]).format, e.formats[f]);
            }
            EXPECT_EQ(copies[i].destination.ref, pair.defaultBuffer.get());
            EXPECT_EQ(copies[i].destination.offset, 0u);
            EXPECT_EQ(copies[i].size, count * e.stride);
            // Reads the staging memory from offset 0, which holds because every range starts at
            // element 0 in this test.
            EXPECT_EQ(std::memcmp(fake(pair.uploadBuffer).memory.data(), bytesOf(workload, e.range), count * e.stride),
                      0);
        }
        // extraParams, gpuTiles, the transforms and the processors' buffers
        // are not uploaded here.
        for (uint32_t target = 0; target < DrawBuffers::count; target++) {
            // The reverse check: a pair that no row names must not have been given a buffer.
            if (!targeted[target]) {
                EXPECT_EQ(workload.drawBuffers[target].defaultBuffer, nullptr) << target;
            }
        }
    }
}

// An upload does not advance the ranges by itself. Until nextDrawDataRanges moves each start up to
// its end, uploading again sends the same elements; afterwards just what has been appended since
// is copied, behind the existing bytes of the same buffer.
TEST_F(WorkloadUploadTest, WithoutNextRangesTheSameElementsGoAgainAfterItOnlyTheAppendedOnes) {
    DrawData& d = workload.drawData;
    d.pos.assign(10, 1.0f);
    d.faceIndices.assign(6, 2);
    workload.updateDrawDataRanges();
    upload();
    BufferPair& positions = workload.drawBuffers.positionBuffer;
    // Kept to see later whether the buffer was replaced. The first 40 bytes led to a capacity of
    // 256, which also holds the 60 bytes of 15 floats.
    const RenderBuffer* firstBuffer = positions.defaultBuffer.get();

    std::vector<CmdCopyBufferRegion> copies = upload();
    ASSERT_EQ(copies.size(), 3u) << "positions, face indices and the default viewport again";
    EXPECT_EQ(copies[0].destination.offset, 0u);
    EXPECT_EQ(copies[0].size, 40u);

    // Moves the position range to {10, 10}; the five appended floats and the update below make it
    // {10, 15}.
    workload.nextDrawDataRanges();
    for (int i = 0; i < 5; i++) {
        d.pos.push_back(10.0f + i);
    }
    workload.updateDrawDataRanges();
    EXPECT_EQ(workload.drawRanges[DrawRange::pos], (DrawDataRange{10, 15}));
    copies = upload();
    ASSERT_EQ(copies.size(), 1u) << "only positions had new elements";
    EXPECT_EQ(copies[0].destination.ref, firstBuffer) << "15 floats fit: no new buffer";
    // Ten floats of 4 bytes lie before the new ones, and the five new ones take 20 bytes.
    EXPECT_EQ(copies[0].destination.offset, 40u);
    EXPECT_EQ(copies[0].size, 20u);
    float staged[5];
    // The staging buffer uses the same offset as the destination, so the new floats are found at
    // byte 40 there as well.
    std::memcpy(staged, fake(positions.uploadBuffer).memory.data() + 40, sizeof(staged));
    EXPECT_EQ(staged[0], 10.0f);
    EXPECT_EQ(staged[4], 14.0f);

    workload.nextDrawDataRange(DrawRange::pos);
    EXPECT_EQ(workload.drawRanges[DrawRange::pos], (DrawDataRange{15, 15}));
    // Nothing is left to send: the position range is now empty, and the others were closed by
    // nextDrawDataRanges and have received no elements since.
    EXPECT_TRUE(upload().empty());
}

TEST_F(WorkloadUploadTest, OutputBuffersGrowByHalfAgainInBlocksOf256) {
    // The number of world indices serves as the vertex count for the six vertex outputs; no other
    // per-vertex array is filled here. The index output is sized from testZIndexCount instead.
    workload.drawData.worldIndices.assign(100, 0);
    workload.testZIndexCount = 30;
    workload.updateOutputBuffers(&worker);
    const OutputBuffers& o = workload.outputBuffers;
    struct Case {
        const char* name;
        const ComputedBuffer* output;
        uint64_t capacity;
        uint32_t flags;
    };
    const uint32_t rsp = RenderBufferFlag::VERTEX | RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
    const uint32_t world = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
    // With 100 vertices, 16 bytes each make 1600, half as much again 2400, rounded up 2560. The
    // texture coordinates need 8 bytes each: 800, then 1200, then 1280. Thirty 4-byte indices need
    // 120 bytes and get the minimum of 256.
    const Case cases[] = {
        {"screen positions", &o.screenPosBuffer, 2560, rsp},
        {"texture coordinates", &o.genTexCoordBuffer, 1280, rsp},
        {"colours", &o.shadedColBuffer, 2560, rsp},
        {"world positions", &o.worldPosBuffer, 2560, world},
        {"world normals", &o.worldNormBuffer, 2560, world},
        {"world velocities", &o.worldVelBuffer, 2560, world},
        {"tested indices", &o.testZIndexBuffer, 256,
         RenderBufferFlag::INDEX | RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.output->buffer, nullptr);
        EXPECT_EQ(c.output->allocatedSize, c.capacity);
        EXPECT_EQ(fake(c.output->buffer).desc.size, c.capacity);
        EXPECT_EQ(fake(c.output->buffer).desc.heapType, RenderHeapType::DEFAULT);
        EXPECT_EQ(fake(c.output->buffer).desc.flags, c.flags);
    }
}

// A need of 1600 gives a capacity of 2560, so the second request fits exactly and the third
// exceeds it by one byte.
TEST_F(WorkloadUploadTest, AnOutputBufferIsRebuiltOnlyWhenItIsTooSmall) {
    device.capabilities.raytracing = true;
    ComputedBuffer output;
    Workload::updateOutputBuffer(&worker, output, 1600, RenderBufferFlag::STORAGE);
    // Serves for comparing addresses and must not be dereferenced later, as the rebuild may have
    // released the buffer.
    const RenderBuffer* first = output.buffer.get();
    // A marker: it has to survive a call that keeps the buffer and go back to 0 with one that
    // replaces it, since the new buffer has no contents yet.
    output.usedSize = 800;
    Workload::updateOutputBuffer(&worker, output, 2560, RenderBufferFlag::STORAGE);
    EXPECT_EQ(output.buffer.get(), first) << "a capacity equal to the need is kept";
    EXPECT_EQ(output.usedSize, 800u);
    Workload::updateOutputBuffer(&worker, output, 2561, RenderBufferFlag::STORAGE);
    EXPECT_NE(output.buffer.get(), first);
    // 2561 * 3 / 2 is 3841 in integer arithmetic, just above 15 blocks of 256, so it takes 16.
    EXPECT_EQ(output.allocatedSize, 4096u); // 3841 rounded up
    EXPECT_EQ(output.usedSize, 0u);

    // No need, no buffer; ray tracing adds its flag to the world positions.
    workload.drawData.worldIndices.assign(4, 0);
    workload.updateOutputBuffers(&worker);
    EXPECT_EQ(workload.outputBuffers.testZIndexBuffer.buffer, nullptr);
    EXPECT_EQ(fake(workload.outputBuffers.worldPosBuffer.buffer).desc.flags,
              RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS |
                  RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
}

// A failed creation leaves a buffer object that is present but empty, so a null check does not
// detect it. The allocated size stays 0, which makes the next request look too large for the
// buffer and triggers a new attempt.
TEST_F(WorkloadUploadTest, AFailedOutputBufferIsTriedAgain) {
    ComputedBuffer output;
    // Makes one creation fail; the second call below therefore succeeds and gets the minimum
    // capacity of 256 for its 100 bytes.
    device.failBufferCreations = 1;
    Workload::updateOutputBuffer(&worker, output, 100, RenderBufferFlag::STORAGE);
    ASSERT_NE(output.buffer, nullptr);
    EXPECT_TRUE(output.buffer->isEmpty());
    EXPECT_EQ(output.allocatedSize, 0u);
    Workload::updateOutputBuffer(&worker, output, 100, RenderBufferFlag::STORAGE);
    EXPECT_FALSE(output.buffer->isEmpty());
    EXPECT_EQ(output.allocatedSize, 256u);
}

} // namespace
