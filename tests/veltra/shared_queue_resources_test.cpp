// The shared queue resources: the configuration hand-over and the
// interpolation entries between a producer (the workload thread's part)
// and a consumer (the present thread's part) on two threads. Nothing waits
// on time: each side waits on the record's own condition, and the hang
// guard only fails a test whose threads never return. Built again under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "testkit/threads.hpp"
#include "veltra/shared_queue_resources.hpp"

using Veltra::SharedQueueResources;
using Veltra::UserConfiguration;

namespace {

constexpr uint64_t RdramSize = 0x800000;

TEST(SharedQueueResourcesTest, ConfigurationHandOver) {
    SharedQueueResources shared(RdramSize);
    // The first workload applies the initial configuration and drops
    // whatever the render side held.
    EXPECT_TRUE(shared.userConfigChanged);
    EXPECT_TRUE(shared.discardFramebuffers);
    EXPECT_FALSE(shared.configurationApplied);

    shared.confirmUserConfiguration();
    EXPECT_FALSE(shared.userConfigChanged);
    EXPECT_TRUE(shared.configurationApplied);
    // Without a new hand-over a confirmation changes nothing.
    shared.confirmUserConfiguration();
    EXPECT_TRUE(shared.configurationApplied);

    UserConfiguration edited;
    edited.filtering = UserConfiguration::Filtering::Nearest;
    shared.handOverUserConfiguration(edited, false);
    EXPECT_EQ(shared.userConfig.filtering, UserConfiguration::Filtering::Nearest);
    EXPECT_TRUE(shared.userConfigChanged);
    EXPECT_FALSE(shared.discardFramebuffers);
    EXPECT_FALSE(shared.configurationApplied) << "not saved before a workload was drawn with it";
}

TEST(SharedQueueResourcesTest, SwapChainSizeChangesOnlyWhenItDiffers) {
    SharedQueueResources shared(RdramSize);
    shared.storeSwapChainSize(1280, 720);
    EXPECT_TRUE(shared.swapChainSizeChanged);
    EXPECT_EQ(shared.swapChainWidth, 1280u);
    EXPECT_EQ(shared.swapChainHeight, 720u);
    shared.swapChainSizeChanged = false; // consumed by the workload thread
    shared.storeSwapChainSize(1280, 720);
    EXPECT_FALSE(shared.swapChainSizeChanged);
    shared.storeSwapChainSize(1280, 800);
    EXPECT_TRUE(shared.swapChainSizeChanged);
}

// The producer renders four frames of a present while the consumer shows
// them; once the consumer has begun, a further workload of the same present
// waits until all four were shown before it reuses the entry.
TEST(SharedQueueResourcesTest, ConsumerShowsEveryRenderedFrameInOrder) {
    constexpr uint32_t Frames = 4;
    SharedQueueResources shared(RdramSize);
    const uint32_t index = shared.beginInterpolationEntry(true, false, Frames);
    EXPECT_EQ(index, 1u) << "a new present switches to the other entry";

    std::mutex seenMutex;
    std::vector<uint32_t> seen;
    std::thread consumer([&] {
        for (uint32_t k = 0; k < Frames; k++) {
            if (!shared.waitForInterpolatedFrame(index, k)) {
                return;
            }
            {
                std::lock_guard lock(seenMutex);
                seen.push_back(k);
            }
            shared.storeInterpolationShown(index, k + 1);
        }
    });
    for (uint32_t k = 0; k < Frames; k++) {
        shared.frameRendered(index, false);
    }
    {
        // Before the first frame is shown the entry may be replaced at once.
        std::unique_lock lock(shared.interpolationMutex);
        shared.interpolationCondition.wait(lock, [&] { return shared.interpolationEntries[index].shown > 0; });
    }
    const uint32_t again = shared.beginInterpolationEntry(false, true, 2);
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3})) << "reused before every frame was shown";
    }
    EXPECT_EQ(again, index) << "the same present keeps its entry";
    testkit::join_or_abort([&] { consumer.join(); }, "the consumer did not finish");

    std::lock_guard lock(shared.interpolationMutex);
    const Veltra::InterpolationEntry& entry = shared.interpolationEntries[index];
    EXPECT_EQ(entry.shown, 0u);
    EXPECT_EQ(entry.rendered, 0u);
    EXPECT_EQ(entry.frameCount, 2u);
    EXPECT_FALSE(entry.truncated);
}

TEST(SharedQueueResourcesTest, ClosingBothEntriesReleasesAWaitingConsumer) {
    SharedQueueResources shared(RdramSize);
    const uint32_t index = shared.beginInterpolationEntry(true, false, 3);
    shared.frameRendered(index, false);
    bool rendered = true;
    std::thread consumer([&] { rendered = shared.waitForInterpolatedFrame(index, 1); });
    shared.closeInterpolationEntries();
    testkit::join_or_abort([&] { consumer.join(); }, "closing the entries did not release the consumer");
    EXPECT_FALSE(rendered);
    std::lock_guard lock(shared.interpolationMutex);
    EXPECT_TRUE(shared.interpolationEntries[0].truncated);
    EXPECT_TRUE(shared.interpolationEntries[1].truncated);
}

// A skipped present counts as wholly shown, which releases a producer
// waiting to reuse the entry.
TEST(SharedQueueResourcesTest, SkippedPresentReleasesAWaitingProducer) {
    SharedQueueResources shared(RdramSize);
    const uint32_t index = shared.beginInterpolationEntry(true, false, 3);
    for (int frame = 0; frame < 3; frame++) {
        shared.frameRendered(index, false);
    }
    shared.storeInterpolationShown(index, 1);
    std::thread producer([&] { shared.beginInterpolationEntry(false, true, 1); });
    shared.skipInterpolation();
    testkit::join_or_abort([&] { producer.join(); }, "the skip did not release the producer");
    std::lock_guard lock(shared.interpolationMutex);
    EXPECT_EQ(shared.interpolationEntries[index].frameCount, 1u);
}

// Truncation answers at once, also for a frame past the last one rendered:
// nothing would render it before the entry is reused.
TEST(SharedQueueResourcesTest, TruncatedEntryAnswersWithoutWaiting) {
    SharedQueueResources shared(RdramSize);
    const uint32_t index = shared.beginInterpolationEntry(true, false, 4);
    shared.frameRendered(index, false);
    shared.frameRendered(index, true);
    EXPECT_TRUE(shared.waitForInterpolatedFrame(index, 1));
    EXPECT_FALSE(shared.waitForInterpolatedFrame(index, 2));
    EXPECT_FALSE(shared.waitForInterpolatedFrame(index, 3));
    shared.truncateInterpolationEntry(index);
    EXPECT_TRUE(shared.waitForInterpolatedFrame(index, 0));
}

} // namespace
