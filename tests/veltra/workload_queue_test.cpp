// The workload queue on the recording back end with the real processors,
// framebuffer renderer, render targets and texture cache: the ring between
// the test (the producer) and the workload thread, the frame counts and
// weights seen through the queue's frame hook, the configuration it builds
// from the shared resources, and what one drawn frame records. Waits are on
// the queue's own ids and mutexes; the hang guard only fails a test whose
// threads never return. Built again under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "queue_fixture.hpp"
#include "testkit/threads.hpp"
#include "veltra/workload_queue.hpp"

using namespace Veltra;
using namespace queue_test;

namespace {

// Holds the queue together with the shared resources it works on. A test either calls start and
// lets the queue's own threads run, or leaves setup out and calls the queue's steps itself. Frames
// drawn on the workload thread reach the test through records, which both threads use only under
// recordMutex.
struct WorkloadQueueTest : ::testing::Test, QueueFixtureBase {
    std::unique_ptr<WorkloadQueue> queue = std::make_unique<WorkloadQueue>();
    std::mutex recordMutex;
    std::vector<WorkloadQueue::FrameRecord> records;
    // The last id given out, so the first workload gets 1. Ids must keep rising: a wait for an id
    // at or below the last drawn one returns at once.
    uint64_t nextId = 0;

    void SetUp() override { setUpResources(); }

    void TearDown() override {
        // The queue goes first because destroying it ends its threads; only then can the log be
        // read with nobody writing to it. A thread that does not end aborts the run instead of
        // hanging it.
        testkit::join_or_abort([&] { queue.reset(); }, "the workload queue's threads did not end");
        EXPECT_TRUE(log->violations().empty()) << ::testing::PrintToString(log->violations());
    }

    // Everything the threads read has to be in place before setup, which starts them: the sample
    // count, the hook and the device type. Tests that need another hook call setup themselves.
    void start(bool multisampled = false, pelvrin::RenderDeviceType deviceType = pelvrin::RenderDeviceType::DISCRETE) {
        if (multisampled) {
            std::lock_guard lock(shared.renderTargetMutex);
            shared.renderTargetManager.setMultisampling(samples(4));
        }
        // This flag and the hook are set ahead of setup, so they already hold for the first
        // workload and its frames are recorded too. The hook runs on the workload thread, hence
        // the lock around the append.
        queue->budgetSkips = false;
        queue->frameHook = [this](const WorkloadQueue::FrameRecord& record) {
            std::lock_guard lock(recordMutex);
            records.push_back(record);
        };
        WorkloadQueue::External ext = workloadExternal();
        ext.deviceType = deviceType;
        queue->setup(ext);
    }

    // Changes just the two refresh fields of the fixture's config and hands the whole of it over,
    // so settings a test made earlier stay in force. The workload thread picks them up with the
    // next workload published.
    void configure(UserConfiguration::RefreshRate mode, int32_t rate) {
        config.refreshRate = mode;
        config.refreshRateTarget = rate;
        shared.handOverUserConfiguration(config, false);
    }

    // The slot the producer fills next, emptied, with one displayed pair of
    // two clears unless withPair is false.
    Workload& beginSlot(uint32_t gameRate, bool withPair = true) {
        // The slot at the write cursor belongs to the producer until advanceToNextWorkload, so it
        // is filled without a lock. The reference still names the same slot after publishing,
        // which lets tests read its id later.
        Workload& workload = queue->workloads[queue->writeCursor];
        // Emptying comes before the fields below are set; done later it would wipe them.
        workload.reset();
        workload.gameRate = gameRate;
        workload.fbSize = {fbWidth, fbHeight};
        workload.workloadId = ++nextId;
        if (withPair) {
            addPair(workload, colorAddress, 2, true);
        }
        return workload;
    }

    // Publishes the slot and returns once the workload thread is done with
    // it (it holds its render mutex for the whole workload).
    void publishAndWait(const Workload& workload) {
        const uint64_t id = workload.workloadId;
        queue->advanceToNextWorkload();
        // The id wait comes first, so that the idle wait cannot succeed in the gap before the
        // workload thread has taken the slot up. After both, the test may read the renderer and
        // the shared targets without racing the thread.
        queue->waitForWorkloadId(id);
        queue->waitForIdle();
    }

    // Returns copies in the order the frames were drawn, so the caller can check them without
    // holding the lock. An id that was never drawn gives an empty list.
    std::vector<WorkloadQueue::FrameRecord> recordsOf(uint64_t workloadId) {
        std::lock_guard lock(recordMutex);
        std::vector<WorkloadQueue::FrameRecord> of;
        for (const WorkloadQueue::FrameRecord& r : records) {
            if (r.workloadId == workloadId) {
                of.push_back(r);
            }
        }
        return of;
    }

    // The workload thread moves the barrier as it finishes slots, so it is read under the cursor
    // mutex.
    uint32_t barrier() {
        std::lock_guard lock(queue->cursorMutex);
        return queue->barrierCursor;
    }
};

// Frame counts and weights: every drawn frame of each workload as
// (wPrev, wCur), and the frame step.
struct WeightCase {
    const char* name;
    UserConfiguration::RefreshRate mode;
    int32_t targetRate;
    uint32_t gameRate;
    // False leaves the displayed address without a drawn pair, although the workload still draws
    // something.
    bool presentKey;
    // The outer list has one entry per workload published, the inner one a (previous, current)
    // weight pair per frame drawn for it. Two outer entries check that the second workload starts
    // again from weight 0.
    std::vector<std::vector<std::pair<float, float>>> frames; // per workload
    // The expected time step of each drawn frame in seconds: 1/60 when a 30 Hz game is shown at
    // 60, and 1/30 when it is not interpolated.
    float delta;
};

// Publishes the workloads of each case and compares every frame the hook saw. With a target of 60
// and a game rate of 30 there are 60 / 30 = 2 frames, each moving the weight by 0.5: first 0 to
// 0.5, then 0.5 to 1. One queue runs through all cases, so each case also starts from the state
// the one before it left.
TEST_F(WorkloadQueueTest, FrameCountsAndWeights) {
    const UserConfiguration::RefreshRate original = UserConfiguration::RefreshRate::Original;
    const UserConfiguration::RefreshRate manual = UserConfiguration::RefreshRate::Manual;
    const std::vector<WeightCase> cases = {
        {"original rate: one frame whatever the game rate", original, 0, 30, true, {{{0, 1}}, {{0, 1}}}, 1 / 30.0f},
        {"30 to 60: two frames a workload",
         manual,
         60,
         30,
         true,
         {{{0, 0.5f}, {0.5f, 1}}, {{0, 0.5f}, {0.5f, 1}}},
         1 / 60.0f},
        {"unknown game rate: no interpolation", manual, 60, 0, true, {{{0, 1}}}, 0.033333335f},
        {"no present key: no interpolation", manual, 60, 30, false, {{{0, 1}}}, 1 / 30.0f},
        {"target not above the game rate", manual, 30, 30, true, {{{0, 1}}}, 1 / 30.0f},
    };
    start();
    // Interpolation needs a drawn pair at the displayed address; without this mark the case with
    // two frames a workload would have nothing to present.
    markDisplayed(colorAddress);
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.mode, c.targetRate);
        for (const auto& expected : c.frames) {
            Workload& workload = beginSlot(c.gameRate, true);
            if (!c.presentKey) {
                // An empty rectangle makes the pair at the displayed address count as not drawn,
                // and the pair added at another address gives the workload something to draw. The
                // result is a single frame at weight 1.
                workload.fbPairs[0].drawColorRect = FixedRect();
                addPair(workload, colorAddress + 0x10000, 2, true);
            }
            publishAndWait(workload);
            const auto seen = recordsOf(workload.workloadId);
            // Stops the test on a wrong count, because the loop below indexes expected with the
            // positions of seen.
            ASSERT_EQ(seen.size(), expected.size());
            for (size_t k = 0; k < seen.size(); k++) {
                EXPECT_FLOAT_EQ(seen[k].prevWeight, expected[k].first) << "frame " << k;
                EXPECT_FLOAT_EQ(seen[k].curWeight, expected[k].second) << "frame " << k;
                EXPECT_EQ(seen[k].frameCount, expected.size());
                EXPECT_FLOAT_EQ(seen[k].delta, c.delta);
            }
        }
    }
}

TEST_F(WorkloadQueueTest, WeightsStayInRangeOverLongRuns) {
    // 30 to 144: 4.8 pictures a game frame. Each workload starts at the
    // previous game frame (wPrev 0), even when the accumulated target frames
    // ran ahead of the game frames (an unsigned difference would wrap and
    // read as 1), and every weight lies in 0..1.
    start();
    markDisplayed(colorAddress);
    configure(UserConfiguration::RefreshRate::Manual, 144);
    uint32_t totalFrames = 0;
    for (int w = 0; w < 12; w++) {
        Workload& workload = beginSlot(30);
        publishAndWait(workload);
        const auto seen = recordsOf(workload.workloadId);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].prevWeight, 0.0f) << "workload " << w;
        // One workload is worth 144 / 30 = 4.8 frames, so a whole count is 4 or 5 and the fraction
        // has to carry over to the next workload. Always drawing 4 would end at 48 frames and
        // always drawing 5 at 60, which the total at the end tells apart from 57.
        EXPECT_TRUE(seen[0].frameCount == 4 || seen[0].frameCount == 5) << seen[0].frameCount;
        for (const auto& r : seen) {
            EXPECT_GE(r.prevWeight, 0.0f);
            EXPECT_LE(r.curWeight, 1.0f);
            EXPECT_LE(r.prevWeight, r.curWeight);
        }
        totalFrames += uint32_t(seen.size());
    }
    // 12 game frames at 30 fill 0.4 s: 57 whole pictures at 144.
    EXPECT_EQ(totalFrames, 57u);
}

TEST_F(WorkloadQueueTest, PausedRepeatsUseTheDebuggerWeightAndKeepTheBarrierAndFrames) {
    start();
    Workload& first = beginSlot(30);
    publishAndWait(first);
    // The barrier started at 3 and has moved to slot 0, the slot just finished.
    EXPECT_EQ(barrier(), 0u);
    const uint32_t frameIndex = queue->curFrameIndex;

    // The debugger repeats slot 0 under a new id while paused.
    Workload& repeated = queue->workloads[queue->previousWriteCursor()];
    // The slot is not reset, so the repeat draws the pairs it already holds; only the pause flag,
    // the id and the weight change. Writing to it is possible here because the queue is idle.
    repeated.paused = true;
    // Under its old id the wait below would return at once, as that id has already been drawn.
    repeated.workloadId = ++nextId;
    repeated.debuggerRenderer.interpolationWeight = 0.25f;
    queue->repeatLastWorkload();
    queue->waitForWorkloadId(repeated.workloadId);
    queue->waitForIdle();

    const auto seen = recordsOf(repeated.workloadId);
    ASSERT_EQ(seen.size(), 1u);
    // The paused frame takes its current weight from the debugger, and the previous weight is what
    // remains of 1: 1 - 0.25 = 0.75. A frame that is not interpolated would show 0 and 1 instead.
    EXPECT_FLOAT_EQ(seen[0].curWeight, 0.25f);
    EXPECT_FLOAT_EQ(seen[0].prevWeight, 0.75f);
    EXPECT_EQ(barrier(), 0u) << "a repeat does not free a slot";
    EXPECT_EQ(queue->curFrameIndex, frameIndex) << "a repeat of the same workload keeps both frames";
}

// The ring has four slots and the barrier starts at 3. Publishing moves the write cursor on by
// one, but not onto the barrier: from 0 to 1 and from 1 to 2 go through, while from 2 to 3 has to
// wait until slot 0 is finished and the barrier moves to 0.
TEST_F(WorkloadQueueTest, RingPublishesTwoAtOnceAndWaitsForTheThird) {
    // The workload thread is held inside the first workload's frame.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    std::vector<std::string> events;
    // Replaces the recording hook, so start is not used here. The wait gives gateMutex up while
    // the thread is held, which lets the test lock it, and once open is true later frames pass
    // straight through.
    queue->frameHook = [&](const WorkloadQueue::FrameRecord& record) {
        std::unique_lock lock(gateMutex);
        events.push_back("draw " + std::to_string(record.workloadId));
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return open; });
    };
    queue->setup(workloadExternal());

    beginSlot(30);
    queue->advanceToNextWorkload(); // slot 0
    {
        std::unique_lock lock(gateMutex);
        // Returns once the workload thread is inside the first workload. The predicate also covers
        // a notification sent before this wait began.
        gateChanged.wait(lock, [&] { return !events.empty(); });
    }
    beginSlot(30);
    queue->advanceToNextWorkload(); // slot 1 at once
    beginSlot(30);
    // The slot was filled before this thread starts, so the producer thread only publishes. It
    // needs a thread of its own because the call blocks until the gate is opened.
    std::thread producer([&] {
        queue->advanceToNextWorkload(); // slot 2: the next slot is the barrier
        std::lock_guard lock(gateMutex);
        events.push_back("published 2");
    });
    {
        // Holds whether or not the producer has reached its wait yet: the write cursor stays at 2
        // for as long as the barrier is at 3.
        std::lock_guard lock(queue->cursorMutex);
        EXPECT_EQ(queue->writeCursor, 2u) << "slot 2 cannot be published while slot 0 is drawn";
        EXPECT_EQ(queue->barrierCursor, 3u);
    }
    {
        std::lock_guard lock(gateMutex);
        open = true;
        gateChanged.notify_all();
    }
    testkit::join_or_abort([&] { producer.join(); }, "the producer never published slot 2");
    // The hook refers to locals of this test, which are gone by the time TearDown destroys the
    // queue. The last workload therefore has to be finished before the test returns.
    queue->waitForWorkloadId(3);
    queue->waitForIdle();
    std::lock_guard lock(gateMutex);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "draw 1");
    // Only the place after the first draw is fixed. Once the gate is open, the producer and the
    // workload thread compete for the mutex, so this entry may come before or after the later
    // draws.
    const auto published = std::find(events.begin(), events.end(), "published 2");
    ASSERT_NE(published, events.end());
    EXPECT_GT(published - events.begin(), 0) << "slot 2 went out only after slot 0 was drawn";
}

TEST(WorkloadQueueRingTest, CursorsWithoutThreads) {
    WorkloadQueue queue;
    EXPECT_EQ(queue.barrierCursor, 3u);
    // The write cursor is 0, and the slot before it wraps round to the last one, 3.
    EXPECT_EQ(queue.previousWriteCursor(), 3u);
    queue.repeatLastWorkload();
    EXPECT_EQ(queue.threadCursor, 3u) << "a repeat at write cursor 0 takes slot 3";
    // With no thread to free slots, two advances are what fits: they take the write cursor to 2,
    // one short of the barrier at 3.
    queue.advanceToNextWorkload();
    queue.advanceToNextWorkload();
    EXPECT_EQ(queue.writeCursor, 2u);
    EXPECT_EQ(queue.previousWriteCursor(), 1u);

    // Not running: no wait for an id ever blocks; nor does one at or below
    // the last drawn id.
    queue.waitForWorkloadId(100);
    queue.threadAdvanceWorkloadId(7);
    // Set by hand so that the two waits below are decided by the ids alone: 7 equals the last
    // drawn id and 3 lies below it, so neither may block.
    queue.running = true;
    queue.waitForWorkloadId(7);
    queue.waitForWorkloadId(3);
    queue.running = false;
}

TEST_F(WorkloadQueueTest, IdleThreadDispatchesWhileTheUserWantsIt) {
    // The idle work is switched with the next workload's configuration; its
    // dispatch is submitted under submitMutex, which the test takes to read
    // the worker's submissions.
    config.idleWorkActive = true;
    shared.handOverUserConfiguration(config, false);
    start();
    publishAndWait(beginSlot(30));
    const auto& submissions = dynamic_cast<pelvrin::fake::FakeCommandQueue&>(*worker.commandQueue).submissions;
    // Counts 1x1x1 dispatches in submissions that also bind the idle pipeline. Both conditions are
    // needed, since the workload's own submissions are in the same list and may contain other
    // dispatches. The caller must hold submitMutex.
    const auto idleDispatches = [&] {
        size_t count = 0;
        for (const auto& submission : submissions) {
            const auto& commands = submission.commands.at(0);
            bool idlePipeline = false;
            for (const auto* p : pelvrin::fake::commandsOf<pelvrin::fake::CmdSetPipeline>(commands)) {
                idlePipeline = idlePipeline || p->pipeline == library.idle.pipeline.get();
            }
            for (const auto* d : pelvrin::fake::commandsOf<pelvrin::fake::CmdDispatch>(commands)) {
                count += (idlePipeline && d->x == 1 && d->y == 1 && d->z == 1) ? 1 : 0;
            }
        }
        return count;
    };
    for (;;) {
        std::lock_guard lock(queue->submitMutex);
        if (idleDispatches() > 0) {
            break;
        }
        std::this_thread::yield();
    }

    config.idleWorkActive = false;
    shared.handOverUserConfiguration(config, false);
    // Handing the configuration over does not switch the idle work off by itself; it takes another
    // workload to apply it, so one is published before the flag is checked.
    publishAndWait(beginSlot(30));
    {
        std::lock_guard lock(queue->idleMutex);
        EXPECT_FALSE(queue->idleActive);
    }
}

TEST_F(WorkloadQueueTest, IdleThreadNeverDispatchesOnACpuDevice) {
    // The user wants the idle work, but a CPU device has no clocks to keep
    // up: the workload that hands the setting over leaves it off.
    config.idleWorkActive = true;
    shared.handOverUserConfiguration(config, false);
    start(false, pelvrin::RenderDeviceType::CPU);
    publishAndWait(beginSlot(30));
    {
        std::lock_guard lock(queue->idleMutex);
        EXPECT_FALSE(queue->idleActive);
    }
    // Held to the end of the test, so the list cannot change while it is walked. The walk covers
    // the submission of the drawn workload as well, hence the check on the pipeline and not on the
    // number of submissions.
    std::lock_guard lock(queue->submitMutex);
    const auto& submissions = dynamic_cast<pelvrin::fake::FakeCommandQueue&>(*worker.commandQueue).submissions;
    for (const auto& submission : submissions) {
        for (const auto* p : pelvrin::fake::commandsOf<pelvrin::fake::CmdSetPipeline>(submission.commands.at(0))) {
            EXPECT_NE(p->pipeline, library.idle.pipeline.get());
        }
    }
}

// The configuration built for one workload.
struct ConfigurationCase {
    const char* name;
    interop::uint2 fbSize;
    // Zeros stand for a swap chain and display that are not known yet.
    uint32_t swapWidth, swapHeight, displayRate;
    UserConfiguration::AspectRatio aspect;
    double aspectTarget;
    UserConfiguration::AspectRatio extAspect;
    double extAspectTarget;
    UserConfiguration::Resolution resolution;
    UserConfiguration::RefreshRate refresh;
    int32_t refreshTarget;
    // The fields from here on are the expected results; those above are inputs. The weight says
    // how far the extended aspect lies between the native one (0) and the chosen one (1).
    float nativeAspect, aspectRatio, extAspectWeight;
    // The vertical scale comes from the resolution setting; the horizontal one is the same value
    // times aspectRatio / nativeAspect.
    math::float2 scale;
    // 0 when the refresh rate setting is Original.
    uint32_t targetRate;
};

// Calls the configuration steps directly on the test thread. The queue is never set up, so no
// other thread touches the shared fields, which are written here without locks.
TEST_F(WorkloadQueueTest, ConfigurationFromTheSharedResources) {
    using A = UserConfiguration::AspectRatio;
    using S = UserConfiguration::Resolution;
    using F = UserConfiguration::RefreshRate;
    const float native = 320.0f / 240.0f, wide = 1280.0f / 720.0f;
    // Expanding 4:3 to 16:9 gives scale y 720 / 240 = 3 and x 3 * 1.333 = 4. The manual case gives
    // a weight of (1.9 - 1.333) / (2 - 1.333) = 0.85 and x 2 * 2 / 1.333 = 3. A height of 0 yields
    // 960 / 240 = 4, and 700 / 60 = 11.67 becomes 12, not 11. A manual rate of 120 is held to the
    // 60 Hz display, while 90 stays when the display rate is 0. If the aspect stays native the
    // weight is 0, as the division would have a zero divisor.
    const std::vector<ConfigurationCase> cases = {
        {"original",
         {320, 240},
         1280,
         720,
         60,
         A::Original,
         2.0,
         A::Original,
         2.0,
         S::Original,
         F::Original,
         60,
         native,
         native,
         0.0f,
         {1, 1},
         0},
        {"expand to the window, integer scale",
         {320, 240},
         1280,
         720,
         60,
         A::Expand,
         2.0,
         A::Expand,
         2.0,
         S::WindowIntegerScale,
         F::Display,
         60,
         native,
         wide,
         1.0f,
         {3 * wide / native, 3},
         60},
        {"expand before the swap chain is known",
         {320, 240},
         0,
         0,
         0,
         A::Expand,
         2.0,
         A::Manual,
         2.0,
         S::WindowIntegerScale,
         F::Manual,
         90,
         native,
         native,
         0.0f,
         {1, 1},
         90},
        {"manual aspect and extension",
         {320, 240},
         1280,
         720,
         144,
         A::Manual,
         2.0,
         A::Manual,
         1.9,
         S::Manual,
         F::Manual,
         90,
         native,
         2.0f,
         (1.9f - native) / (2.0f - native),
         {2 * 2.0f / native, 2},
         90},
        {"no framebuffer height",
         {320, 0},
         1280,
         960,
         60,
         A::Original,
         2.0,
         A::Original,
         2.0,
         S::WindowIntegerScale,
         F::Manual,
         120,
         4.0f / 3.0f,
         4.0f / 3.0f,
         0.0f,
         {4, 4},
         60},
        {"short framebuffer counts as 60 lines",
         {320, 30},
         1280,
         700,
         60,
         A::Original,
         2.0,
         A::Original,
         2.0,
         S::WindowIntegerScale,
         F::Original,
         60,
         320.0f / 30.0f,
         320.0f / 30.0f,
         0.0f,
         {12, 12},
         0},
    };
    // What setup would otherwise provide: the update needs the external resources and a
    // framebuffer manager.
    queue->ext = workloadExternal();
    queue->renderFramebufferManager = std::make_unique<RenderFramebufferManager>(&device);
    for (const ConfigurationCase& c : cases) {
        SCOPED_TRACE(c.name);
        config.aspectRatio = c.aspect;
        config.aspectTarget = c.aspectTarget;
        config.extAspectRatio = c.extAspect;
        config.extAspectTarget = c.extAspectTarget;
        config.resolution = c.resolution;
        // The same multiplier goes into every case, but only the one with Manual resolution shows
        // it in its scale.
        config.resolutionMultiplier = 2.0;
        config.refreshRate = c.refresh;
        config.refreshRateTarget = c.refreshTarget;
        shared.handOverUserConfiguration(config, false);
        shared.swapChainWidth = c.swapWidth;
        shared.swapChainHeight = c.swapHeight;
        shared.displayRefreshRate = c.displayRate;
        WorkloadQueue::WorkloadConfiguration made;
        queue->threadConfigurationUpdate(c.fbSize, made);
        EXPECT_FLOAT_EQ(made.nativeAspect, c.nativeAspect);
        EXPECT_FLOAT_EQ(made.aspectRatio, c.aspectRatio);
        EXPECT_FLOAT_EQ(made.aspectRatioScale, c.aspectRatio / c.nativeAspect);
        EXPECT_FLOAT_EQ(made.extAspectWeight, c.extAspectWeight);
        EXPECT_FLOAT_EQ(made.resolutionScale.x, c.scale.x);
        EXPECT_FLOAT_EQ(made.resolutionScale.y, c.scale.y);
        EXPECT_EQ(made.targetRate, c.targetRate);
        // The update also writes the target rate and scale back to the shared resources, so both
        // copies have to agree.
        EXPECT_EQ(shared.targetRate, c.targetRate);
        EXPECT_FLOAT_EQ(shared.resolutionScale.y, c.scale.y);
        queue->threadConfigurationValidate();
        EXPECT_TRUE(shared.configurationApplied);
    }
}

TEST_F(WorkloadQueueTest, ResizeDiscardsTheRenderSide) {
    queue->ext = workloadExternal();
    queue->renderFramebufferManager = std::make_unique<RenderFramebufferManager>(&device);
    // One render target and one interpolated target are put in place, so that the test can see
    // both lists kept by the first update and emptied by the second.
    shared.renderTargetManager.get(RenderTargetKey(colorAddress, fbWidth, 2, Framebuffer::Type::Color), false);
    shared.interpolatedTargets.push_back(
        std::make_unique<RenderTarget>(colorAddress, Framebuffer::Type::Color, pelvrin::RenderMultisampling(), false));
    WorkloadQueue::WorkloadConfiguration made;
    queue->threadConfigurationUpdate({fbWidth, fbHeight}, made);
    EXPECT_EQ(shared.renderTargetManager.targets.size(), 1u) << "nothing changed: nothing dropped";
    EXPECT_EQ(shared.interpolatedTargets.size(), 1u);

    shared.storeSwapChainSize(800, 600);
    // Storing a new size raises swapChainSizeChanged. The update takes the flag, drops both kinds
    // of targets and clears it, so one resize discards them once.
    queue->threadConfigurationUpdate({fbWidth, fbHeight}, made);
    EXPECT_TRUE(shared.renderTargetManager.targets.empty());
    EXPECT_TRUE(shared.interpolatedTargets.empty());
    EXPECT_FALSE(shared.swapChainSizeChanged);
}

TEST_F(WorkloadQueueTest, ResizeWaitsForShownFramesWithoutHoldingTheConfiguration) {
    // Two interpolated frames rendered, one shown: the update waits for the
    // present thread, which takes the configuration mutex before it shows
    // the second one. Waiting under that mutex would never end.
    queue->ext = workloadExternal();
    queue->renderFramebufferManager = std::make_unique<RenderFramebufferManager>(&device);
    // The queue has started no threads here; the flag makes it count as running while the two
    // threads below play the parts of the workload and present threads.
    queue->running = true;
    shared.interpolationEntries[shared.interpolationIndex].rendered = 2;
    shared.interpolationEntries[shared.interpolationIndex].shown = 1;
    shared.storeSwapChainSize(800, 600);
    std::thread workloadThread([&] {
        WorkloadQueue::WorkloadConfiguration made;
        queue->threadConfigurationUpdate({fbWidth, fbHeight}, made);
    });
    // The present thread's part: once the update has taken the size change,
    // it reads the configuration, then shows the frame.
    std::thread presentThread([&] {
        for (;;) {
            std::lock_guard lock(shared.configurationMutex);
            if (!shared.swapChainSizeChanged) {
                break;
            }
            std::this_thread::yield();
        }
        {
            // The mutex is taken again after the flag was seen cleared. If the update kept it
            // while waiting for the shown count, this thread would stop here and never reach the
            // store that ends the wait.
            std::lock_guard lock(shared.configurationMutex);
            shared.displayRefreshRate = 60;
        }
        // Brings shown up to the 2 frames rendered, which is what the update is waiting for.
        shared.storeInterpolationShown(shared.interpolationIndex, 2);
    });
    testkit::join_or_abort(
        [&] {
            presentThread.join();
            workloadThread.join();
        },
        "the configuration update deadlocked");
    queue->running = false;
    EXPECT_TRUE(shared.renderTargetManager.targets.empty());
}

// What one drawn frame records: the pairs drawn, their targets and calls.
struct PairCase {
    const char* name;
    // False leaves the first pair without a drawn rectangle, so it gets no recorded framebuffer.
    bool firstDrawn;
    // Draws only the pair with this index; -1 draws all of them.
    int32_t framebufferIndex;
    // Index of the last call drawn, counted from 0 across the pairs; -1 sets no limit. Index 2
    // allows three calls: with pairs of 2 and 5 calls, the first draws 2 and the second 1.
    int32_t drawCallIndex;
    // A pair beyond the limit still has an entry, with 0 calls, while a pair that is not drawn or
    // not selected has none.
    std::vector<uint32_t> drawnCalls; // per recorded framebuffer
};

TEST_F(WorkloadQueueTest, PairsAndCallLimits) {
    const std::vector<PairCase> cases = {
        {"both pairs whole", true, -1, -1, {2, 5}},
        {"call limit 3 over 2 and 5 calls", true, -1, 2, {2, 1}},
        {"call limit reached in the first pair", true, -1, 1, {2, 0}},
        {"an empty pair's calls still count", false, -1, 2, {1}},
        {"only pair 0", true, 0, -1, {2}},
    };
    start();
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workload& workload = beginSlot(30, false);
        addPair(workload, colorAddress, 2, c.firstDrawn);
        addPair(workload, colorAddress + 0x10000, 5, true);
        workload.debuggerRenderer.framebufferIndex = c.framebufferIndex;
        workload.debuggerRenderer.drawCallIndex = c.drawCallIndex;
        publishAndWait(workload);

        const FramebufferRenderer& renderer = *queue->framebufferRenderer;
        ASSERT_EQ(renderer.framebufferCount, c.drawnCalls.size());
        for (uint32_t k = 0; k < renderer.framebufferCount; k++) {
            // The calls of one framebuffer can be spread over several raster scenes, so their
            // instances are added up.
            uint32_t instances = 0;
            for (const RasterScene& scene : renderer.framebuffers[k].scenes) {
                instances += uint32_t(scene.instanceIndices.size());
            }
            EXPECT_EQ(instances, c.drawnCalls[k]) << "framebuffer " << k;
        }
        // The frame went out as one submission with its two timestamps.
        const auto& submissions = dynamic_cast<pelvrin::fake::FakeCommandQueue&>(*worker.commandQueue).submissions;
        ASSERT_FALSE(submissions.empty());
        const auto& commands = submissions.back().commands.at(0);
        EXPECT_EQ(pelvrin::fake::commandsOf<pelvrin::fake::CmdWriteTimestamp>(commands).size(), 2u);
    }
    EXPECT_EQ(cache->lockCounter, 0u) << "the texture cache's lock is released after each workload";
}

TEST_F(WorkloadQueueTest, ADrawnPairIsGivenItsHeightAndTheFramesValues) {
    start();
    Workload& workload = beginSlot(30, false);
    workload.fullSyncIndex = 77;
    // The height differs from the workload's framebuffer height by 8 lines, so the check below can
    // tell which of the two reached the draw parameters.
    addPair(workload, colorAddress, 2, true, fbHeight - 8);
    publishAndWait(workload);
    const FramebufferRenderer& renderer = *queue->framebufferRenderer;
    ASSERT_EQ(renderer.framebufferCount, 1u);
    const FramebufferRenderer::DrawParams& p = renderer.framebuffers[0].drawParams;
    EXPECT_EQ(p.fbWidth, fbWidth);
    EXPECT_EQ(p.fbHeight, fbHeight - 8) << "the drawn rectangle's bottom edge";
    EXPECT_EQ(p.fullSyncIndex, 77u);
    EXPECT_FLOAT_EQ(p.deltaTime, 1.0f / 30.0f) << "one game frame at 30 a second, not interpolated";
    EXPECT_FALSE(p.extraUpload);
    // The queue keeps two game frames; accepting either keeps the test independent of which one is
    // current.
    EXPECT_TRUE(p.presetScene == &queue->gameFrames[0].presetScene ||
                p.presetScene == &queue->gameFrames[1].presetScene)
        << "the drawn game frame's scene preset";
}

TEST_F(WorkloadQueueTest, TallFramebufferIsDrawnAtHalfScale) {
    config.resolution = UserConfiguration::Resolution::Manual;
    config.resolutionMultiplier = 4.0;
    config.downsampleMultiplier = 4;
    shared.handOverUserConfiguration(config, false);
    start();
    Workload& workload = beginSlot(30, false);
    workload.fbSize = {fbWidth, 240};
    // The pair is 480 lines high against a framebuffer of 240. The multiplier of 4 and the
    // downsampling of 4 are therefore both halved to 2, and the target comes out 480 * 2 = 960
    // lines high.
    addPair(workload, colorAddress, 2, true, 480);
    publishAndWait(workload);
    RenderTarget* target =
        shared.renderTargetManager.get(RenderTargetKey(colorAddress, fbWidth, 2, Framebuffer::Type::Color), true);
    EXPECT_FLOAT_EQ(target->resolutionScale.x, 2.0f);
    EXPECT_FLOAT_EQ(target->resolutionScale.y, 2.0f);
    EXPECT_EQ(target->downsampleMultiplier, 2u);
    EXPECT_EQ(target->width, fbWidth * 2);
    EXPECT_EQ(target->height, 960u);
}

TEST_F(WorkloadQueueTest, InterpolatedFrameDrawsIntoItsTarget) {
    // Without multisampling the second frame's presented pair is drawn into
    // the interpolated target through an override that ends with the frame.
    start();
    markDisplayed(colorAddress);
    configure(UserConfiguration::RefreshRate::Manual, 60);
    Workload& workload = beginSlot(30);
    publishAndWait(workload);
    ASSERT_EQ(recordsOf(workload.workloadId).size(), 2u);
    // Two frames need just one extra target, since the first is drawn into the pair's own.
    ASSERT_EQ(shared.interpolatedTargets.size(), 1u);
    RenderTarget* interpolated = shared.interpolatedTargets[0].get();
    // Were the override still there, the next lookup of the pair's address would give the
    // interpolated target in place of its own.
    EXPECT_TRUE(shared.renderTargetManager.overrides.empty());
    bool drawnInto = false;
    // Looks for a framebuffer with the interpolated target as its colour target, which shows that
    // the target was drawn into and not merely created.
    for (const auto& [hash, storage] : queue->renderFramebufferManager->storages) {
        if (storage.colorTarget == interpolated) {
            drawnInto = true;
            EXPECT_EQ(storage.key.variant, 1u) << "the interpolated frame's own framebuffer";
        }
    }
    EXPECT_TRUE(drawnInto);
    EXPECT_EQ(interpolated->width, fbWidth);
    const InterpolationEntry& entry = shared.interpolationEntries[shared.interpolationIndex];
    EXPECT_EQ(entry.frameCount, 2u);
    EXPECT_EQ(entry.rendered, 1u) << "frame 0 is the pair's own target";
}

// Needs resources set up for multisampling, so it builds its own instead of using the fixture.
// They are declared before the queue, so even an early return from an ASSERT destroys the queue
// first.
TEST(WorkloadQueueMultisampledTest, PresentedPairIsResolvedIntoTheInterpolatedTargets) {
    struct Fixture : QueueFixtureBase {};
    Fixture f;
    f.setUpResources(true);
    {
        std::lock_guard lock(f.shared.renderTargetMutex);
        f.shared.renderTargetManager.setMultisampling(samples(4));
    }
    auto queue = std::make_unique<WorkloadQueue>();
    queue->budgetSkips = false;
    queue->setup(f.workloadExternal());
    f.markDisplayed(colorAddress);
    f.config.refreshRate = UserConfiguration::RefreshRate::Manual;
    f.config.refreshRateTarget = 60;
    f.shared.handOverUserConfiguration(f.config, false);
    // A fresh queue has its write cursor at 0, so this is the slot the next advance publishes.
    Workload& workload = queue->workloads[0];
    workload.reset();
    workload.gameRate = 30;
    workload.fbSize = {fbWidth, fbHeight};
    workload.workloadId = 1;
    addPair(workload, colorAddress, 2, true);
    queue->advanceToNextWorkload();
    queue->waitForWorkloadId(1);
    queue->waitForIdle();

    // Both frames go to targets of one sample, resolved from the pair's
    // multisampled target; no override.
    ASSERT_EQ(f.shared.interpolatedTargets.size(), 2u);
    RenderTarget* colorTarget =
        f.shared.renderTargetManager.get(RenderTargetKey(colorAddress, fbWidth, 2, Framebuffer::Type::Color), true);
    EXPECT_EQ(colorTarget->multisampling.sampleCount, 4u);
    for (const auto& target : f.shared.interpolatedTargets) {
        EXPECT_EQ(target->multisampling.sampleCount, 1u);
        EXPECT_EQ(target->width, colorTarget->width);
    }
    // A resolve writes the target without a framebuffer of its own, so no stored framebuffer may
    // use it as its colour target.
    for (const auto& [hash, storage] : queue->renderFramebufferManager->storages) {
        EXPECT_NE(storage.colorTarget, f.shared.interpolatedTargets[0].get());
    }
    const InterpolationEntry& entry = f.shared.interpolationEntries[f.shared.interpolationIndex];
    EXPECT_EQ(entry.rendered, 2u);
    testkit::join_or_abort([&] { queue.reset(); }, "the workload queue's threads did not end");
}

} // namespace
