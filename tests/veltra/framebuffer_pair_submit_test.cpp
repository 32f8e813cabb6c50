// Closing framebuffer pairs: the reason, the pending framebuffer operations,
// the display-list counters, and the write bookkeeping of the display-list
// side's framebuffer records.

#include <gtest/gtest.h>

#include <vector>

#include "state_fixture.hpp"

using namespace Veltra;
using veltra_test::StateTest;

namespace {

// Opens framebuffer pairs through the shared state fixture, sets their drawn rectangles and flags
// by hand, and closes them with submitFramebufferPair. The outcome is read from three places: the
// pair itself, the workload's counters and the framebuffer records in the state's manager. The
// drawn rectangle, in quarter pixels, decides which bytes count as written, and an empty one
// leaves no record behind. Records persist between pairs, so later pairs in a test depend on what
// earlier ones wrote.
constexpr uint32_t ColorAddress = 0x100000;
constexpr uint32_t DepthAddress = 0x200000;

class SubmitPairTest : public StateTest {
protected:
    // Only the type and address are filled in; the address is what a test uses to recognise the
    // operation in the pair.
    FramebufferOperation operation(uint32_t address) {
        FramebufferOperation op;
        op.type = FramebufferOperation::Type::WriteChanges;
        op.writeChanges.address = address;
        return op;
    }
};

TEST_F(SubmitPairTest, AnEmptyPairStillTakesTheOperationsReasonAndCounters) {
    // No drawn rectangle is set, so the pair stays empty. Closing it must still hand over
    // everything that was pending.
    FramebufferPair& pair = openPair(ColorAddress, DepthAddress);
    state->pendingOperations = {operation(0x4000)};
    state->pendingDiscards = {0x5000};
    state->displayListAddress = 0x4560;
    state->displayListCounter = 7;
    state->submitFramebufferPair(FramebufferPair::FlushReason::SampledDepthImage);

    EXPECT_EQ(pair.flushReason, FramebufferPair::FlushReason::SampledDepthImage);
    ASSERT_EQ(pair.startOperations.size(), 1u);
    EXPECT_EQ(pair.startOperations[0].writeChanges.address, 0x4000u);
    EXPECT_EQ(pair.discards, std::vector<uint32_t>{0x5000});
    // The pending operations are moved into the pair, not copied, so the next pair cannot run them
    // a second time.
    EXPECT_FALSE(state->hasFramebufferOperationsPending());
    EXPECT_EQ(pair.displayListAddress, 0x4560u);
    EXPECT_EQ(pair.displayListCounter, 7u);
    EXPECT_EQ(workload.fbPairsSubmitted, 1u);
    EXPECT_TRUE(state->rdp->colorImageChanged) << "the next primitive opens a new pair";
    EXPECT_TRUE(state->rdp->depthImageChanged);
    EXPECT_EQ(state->framebufferManager.find(ColorAddress), nullptr) << "nothing was drawn";
}

TEST_F(SubmitPairTest, ASecondSubmitDoesNothing) {
    FramebufferPair& pair = openPair(ColorAddress, DepthAddress);
    pair.drawColorRect = FixedRect(0, 0, 319 * 4, 10 * 4);
    state->submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);
    // Saved after the first submit, so that a second one counting the same bytes again would show
    // as a difference.
    const uint32_t modified = state->framebufferManager.find(ColorAddress)->modifiedBytes;
    state->pendingOperations = {operation(0x4000)};
    state->displayListCounter = 9;
    state->submitFramebufferPair(FramebufferPair::FlushReason::DisplayListsDone);

    EXPECT_EQ(pair.flushReason, FramebufferPair::FlushReason::ColorImageChanged);
    EXPECT_TRUE(pair.startOperations.empty());
    EXPECT_EQ(state->pendingOperations.size(), 1u) << "kept for the next pair";
    // The counter was 0 at the first submit and is 9 by the second; a pair that is already closed
    // keeps its old value.
    EXPECT_EQ(pair.displayListCounter, 0u);
    EXPECT_EQ(workload.fbPairsSubmitted, 1u);
    EXPECT_EQ(state->framebufferManager.find(ColorAddress)->modifiedBytes, modified);
    EXPECT_EQ(state->framebufferManager.writeTimestamp, 1u) << "one write stamp";
}

TEST_F(SubmitPairTest, WrittenBytesOfTheColourAndDepthImages) {
    FramebufferPair& pair = openPair(ColorAddress, DepthAddress);
    pair.drawColorRect = FixedRect(8, 4, 319 * 4 + 2, 9 * 4 + 1); // rows 0..9 written: 10 rows
    // The right edge stops at pixel 200, short of the image's 320, yet the expected byte count
    // below is the same as for the colour image.
    pair.drawDepthRect = FixedRect(8, 4, 200 * 4, 9 * 4 + 1);
    pair.depthWrite = true;
    pair.ditherPatternCalls[2] = 5;
    // The record exists beforehand with 4 rows, so the submit has to grow it to 10 instead of
    // making a new one.
    Framebuffer& color = state->framebufferManager.get(ColorAddress, 2, 320, 4);
    color.rdramChangedBytes = 10000;
    state->submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);

    // 320 pixels of 2 bytes are 640 bytes a row, and 10 rows make 6400. The bytes changed by the
    // CPU drop from 10000 to 3600.
    const uint32_t written = 320 * 2 * 10;
    EXPECT_EQ(color.height, 10u);
    EXPECT_EQ(color.modifiedBytes, written);
    EXPECT_EQ(color.rdramChangedBytes, int32_t(10000 - written));
    EXPECT_EQ(color.lastWriteFmt, 0);
    EXPECT_EQ(color.lastWriteTimestamp, 1u);
    EXPECT_EQ(color.ditherPatterns[2], 5u);
    EXPECT_FALSE(pair.colorImage.reloadFromRam) << "the same width and pixel size, not changed by the CPU";
    const Framebuffer* depth = state->framebufferManager.find(DepthAddress);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->siz, 2);
    EXPECT_EQ(depth->modifiedBytes, written) << "whole rows of the image width";
    EXPECT_EQ(depth->lastWriteFmt, 5) << "depth";
    EXPECT_EQ(depth->lastWriteTimestamp, 1u) << "the pair's one stamp";
    EXPECT_TRUE(pair.depthImage.reloadFromRam) << "a new record";
    // This holds although the colour image needs no reload; the depth image alone does.
    EXPECT_TRUE(pair.syncRequired);
}

TEST_F(SubmitPairTest, AOneRowRectangleWritesUpToItsRightEdge) {
    // Records beside the colour image: the written range reaches the one at
    // byte 198 (pixel 99) and ends before the one at byte 200.
    Framebuffer& reached = state->framebufferManager.get(ColorAddress + 198, 2, 1, 1);
    Framebuffer& beyond = state->framebufferManager.get(ColorAddress + 200, 2, 1, 1);
    // Both flags start cleared, so one that is set afterwards can only come from the submit.
    reached.clearChanged();
    beyond.clearChanged();
    FramebufferPair& pair = openPair(ColorAddress, DepthAddress);
    // 99 * 4 + 2 = 398 quarter pixels is 99.5, rounded up to 100 pixels or 200 bytes. With a
    // single row the range ends there and is not widened to the full row, so the byte at offset
    // 200 lies just outside it.
    pair.drawColorRect = FixedRect(0, 0, 99 * 4 + 2, 2); // one row, right edge rounded up to pixel 100
    state->submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);

    const Framebuffer* color = state->framebufferManager.find(ColorAddress);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->height, 1u);
    EXPECT_EQ(color->modifiedBytes, 200u);
    EXPECT_TRUE(reached.rdramChanged);
    EXPECT_FALSE(beyond.rdramChanged);
}

TEST_F(SubmitPairTest, ReloadsAndDepthClearedByFillRectangles) {
    // A first pair of one fill rectangle into a 16-bit image at the depth
    // address, then a pair that reads that depth image, then one whose
    // colour image the CPU changed. Pairs are taken by index: opening one
    // may move the others.
    state->rdp->otherMode.H = 3u << 20; // fill
    // The later depth address serves as the colour image here, so the fill leaves a colour record
    // where the next pair looks for its depth.
    openPair(DepthAddress, 0);
    primitive();
    state->flush();
    workload.fbPairs[0].drawColorRect = FixedRect(0, 0, 319 * 4, 239 * 4);
    ASSERT_TRUE(workload.fbPairs[0].fillRectsOnly);
    state->submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);
    EXPECT_TRUE(workload.fbPairs[0].colorImage.reloadFromRam) << "a record made new";

    openPair(ColorAddress, DepthAddress);
    ASSERT_EQ(workload.fbPairCount, 2u);
    workload.fbPairs[1].drawColorRect = FixedRect(0, 0, 319 * 4, 239 * 4);
    // Only depthRead is set, so the depth record keeps stamp 1 from the first pair.
    workload.fbPairs[1].depthRead = true;
    state->submitFramebufferPair(FramebufferPair::FlushReason::DisplayListsDone);
    // Submitting the second pair reaches back and marks the earlier pair that filled its depth
    // image.
    EXPECT_TRUE(workload.fbPairs[0].depthFromColor) << "its fill rectangles cleared this depth image";
    EXPECT_FALSE(workload.fbPairs[1].depthImage.reloadFromRam) << "the same record, unchanged";
    EXPECT_EQ(state->framebufferManager.find(DepthAddress)->lastWriteTimestamp, 1u) << "read, not written";

    primitive();
    state->flush();
    openPair(ColorAddress, DepthAddress);
    ASSERT_EQ(workload.fbPairCount, 3u);
    workload.fbPairs[2].drawColorRect = FixedRect(0, 0, 319 * 4, 239 * 4);
    // Setting the flag directly stands in for a CPU write. The submit turns it into a reload
    // request on the pair and clears it, so the same change is not reloaded twice.
    state->framebufferManager.find(ColorAddress)->rdramChanged = true;
    state->submitFramebufferPair(FramebufferPair::FlushReason::DisplayListsDone);
    EXPECT_TRUE(workload.fbPairs[2].colorImage.reloadFromRam);
    EXPECT_TRUE(workload.fbPairs[2].syncRequired);
    EXPECT_FALSE(state->framebufferManager.find(ColorAddress)->rdramChanged) << "the flags are taken";
}

} // namespace
