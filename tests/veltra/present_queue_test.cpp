// The present queue on the recording back end: the test publishes presents
// as the display-list state does, the present thread shows them on a fake
// swap chain that can refuse acquires, presents and resizes. The workload
// queue it waits on reports every workload drawn. Waits are on the queue's
// ids and its present mutex (held while one present is processed); the
// hang guard only fails a test whose threads never return. Built again
// under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "queue_fixture.hpp"
#include "testkit/threads.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/render_target.hpp"
#include "veltra/timer.hpp"
#include "veltra/workload_queue.hpp"

using namespace Veltra;
using namespace queue_test;
using namespace pelvrin::fake;

namespace {

// The fake swap chain with refusals on request.
struct ScriptedSwapChain final : pelvrin::RenderSwapChain {
    std::unique_ptr<pelvrin::RenderSwapChain> inner;
    uint32_t failAcquires = 0;
    uint32_t failPresents = 0;
    uint32_t failResizes = 0;
    // Whether a refused acquire asks for a new swap chain (an image out of
    // date) rather than having run out of time.
    bool refusalAsksRebuild = false;

    FakeSwapChain& fake() { return dynamic_cast<FakeSwapChain&>(*inner); }

    bool present(uint32_t index, pelvrin::RenderCommandSemaphore** waits, uint32_t count) override {
        const bool presented = inner->present(index, waits, count);
        if (failPresents > 0) {
            failPresents--;
            return false;
        }
        return presented;
    }
    void wait() override { inner->wait(); }
    bool resize() override {
        if (failResizes > 0) {
            failResizes--;
            return false;
        }
        return inner->resize();
    }
    bool needsResize() const override { return inner->needsResize(); }
    void setVsyncEnabled(bool enabled) override { inner->setVsyncEnabled(enabled); }
    bool isVsyncEnabled() const override { return inner->isVsyncEnabled(); }
    uint32_t getWidth() const override { return inner->getWidth(); }
    uint32_t getHeight() const override { return inner->getHeight(); }
    pelvrin::RenderTexture* getTexture(uint32_t index) override { return inner->getTexture(index); }
    uint32_t getTextureCount() const override { return inner->getTextureCount(); }
    bool acquireTexture(pelvrin::RenderCommandSemaphore* semaphore, uint32_t* index) override {
        if (failAcquires > 0) {
            failAcquires--;
            fake().resizeNeeded |= refusalAsksRebuild;
            return false;
        }
        return inner->acquireTexture(semaphore, index);
    }
    SDL_Window* getWindow() const override { return inner->getWindow(); }
    bool isEmpty() const override { return inner->isEmpty(); }
    uint32_t getRefreshRate() const override { return inner->getRefreshRate(); }
    pelvrin::RenderFormat getFormat() const override { return inner->getFormat(); }
};

// The Draw hook of the tests that hold the present thread inside a frame.
struct DrawGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    uint32_t draws = 0;
};
DrawGate* gate = nullptr;

void gatedDraw(pelvrin::RenderCommandList*, pelvrin::RenderFramebuffer*) {
    std::unique_lock lock(gate->mutex);
    gate->draws++;
    gate->changed.notify_all();
    gate->changed.wait(lock, [] { return gate->open; });
}

struct PresentQueueTest : ::testing::Test, QueueFixtureBase {
    std::unique_ptr<pelvrin::RenderCommandQueue> swapQueue =
        device.createCommandQueue(pelvrin::RenderCommandListType::DIRECT);
    ScriptedSwapChain swapChain;
    // Every workload counts as drawn; declared before the present queue,
    // which goes first.
    std::unique_ptr<WorkloadQueue> workloads = std::make_unique<WorkloadQueue>();
    std::unique_ptr<PresentQueue> queue = std::make_unique<PresentQueue>();
    DrawGate drawGate;
    uint64_t nextId = 0;

    void SetUp() override {
        setUpResources();
        pelvrin::RenderSwapChainDesc desc;
        desc.format = pelvrin::RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        swapChain.inner = swapQueue->createSwapChain(desc);
        workloads->running = true;
        workloads->renderedWorkloadId = ~0ull;
        gate = &drawGate;
    }

    void TearDown() override {
        testkit::join_or_abort([&] { queue.reset(); }, "the present thread did not end");
        workloads.reset();
        PresentQueue::SetRenderHooks(nullptr, nullptr, nullptr);
        gate = nullptr;
        EXPECT_TRUE(log->violations().empty()) << ::testing::PrintToString(log->violations());
    }

    void start() {
        PresentQueue::External e;
        e.device = &device;
        e.swapChain = &swapChain;
        e.presentGraphicsWorker = &presentWorker;
        e.workloadQueue = workloads.get();
        e.sharedResources = &shared;
        e.shaderLibrary = &library;
        e.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        queue->setup(e);
    }

    Present& beginPresent(const VI& vi) {
        Present& present = queue->presents[size_t(queue->writeCursor)];
        present = Present();
        present.vi = vi;
        present.presentId = ++nextId;
        return present;
    }

    // Publishes the slot and returns once the present thread is done with
    // it.
    void publishAndWait(const Present& present) {
        const uint64_t id = present.presentId;
        queue->advanceToNextPresent();
        queue->waitForPresentId(id);
        queue->waitForIdle();
    }

    std::vector<uint8_t> pictureBytes() const { return std::vector<uint8_t>(fbWidth * fbHeight * 2, 0x5A); }

    const std::vector<FakeSubmission>& presentSubmissions() {
        return dynamic_cast<FakeCommandQueue&>(*presentWorker.commandQueue).submissions;
    }

    // The draws of the VI picture in the last frame shown.
    size_t pictureDraws() {
        const auto& submissions = presentSubmissions();
        return submissions.empty() ? 0 : commandsOf<CmdDrawInstanced>(submissions.back().commands.at(0)).size();
    }

    uint32_t barrier() {
        std::lock_guard lock(queue->cursorMutex);
        return uint32_t(queue->barrierCursor);
    }
};

TEST_F(PresentQueueTest, OlderOfTwoQueuedPresentsIsSkipped) {
    // The present thread is held inside the first picture while two more
    // are queued: the older of them is skipped (its id published, its
    // interpolated frames counted shown), only the newest is drawn.
    PresentQueue::SetRenderHooks(nullptr, gatedDraw, nullptr);
    drawGate.open = false;
    start();
    Present& first = beginPresent(pictureVI());
    first.framebufferBytes = pictureBytes();
    queue->advanceToNextPresent();
    {
        std::unique_lock lock(drawGate.mutex);
        drawGate.changed.wait(lock, [&] { return drawGate.draws == 1; });
    }
    {
        std::lock_guard lock(shared.interpolationMutex);
        shared.interpolationEntries[0] = InterpolationEntry{0, 3, 3, false};
    }
    Present& second = beginPresent(pictureVI());
    second.framebufferBytes = pictureBytes();
    queue->advanceToNextPresent();
    Present& third = beginPresent(pictureVI());
    third.framebufferBytes = pictureBytes();
    queue->advanceToNextPresent();
    {
        std::lock_guard lock(drawGate.mutex);
        drawGate.open = true;
        drawGate.changed.notify_all();
    }
    queue->waitForPresentId(3);
    queue->waitForIdle();

    EXPECT_EQ(swapChain.fake().presents.size(), 2u);
    EXPECT_EQ(drawGate.draws, 2u);
    EXPECT_EQ(queue->presentId, 3u);
    EXPECT_EQ(barrier(), 3u) << "every slot, the skipped one too, is released";
    EXPECT_EQ(shared.interpolationEntries[0].shown, 3u);
}

TEST_F(PresentQueueTest, EmptySwapChainSkipsEveryPresentButPublishesIds) {
    swapChain.fake().empty = true;
    start();
    for (int i = 0; i < 3; i++) {
        Present& present = beginPresent(pictureVI());
        present.framebufferBytes = pictureBytes();
        publishAndWait(present);
    }
    EXPECT_TRUE(swapChain.fake().presents.empty());
    EXPECT_TRUE(swapChain.fake().acquireSemaphores.empty());
    EXPECT_EQ(barrier(), 3u);
    EXPECT_EQ(queue->presentsNotShown, 3u) << "each present counted as reaching no window";
    EXPECT_EQ(queue->presentsPassedOver, 0u);
}

TEST_F(PresentQueueTest, PresentFromRDRAMDecodesTheCopyEvenWhenTheGPUDrewTheFramebuffer) {
    {
        std::lock_guard lock(shared.renderTargetMutex);
        shared.framebufferManager.get(colorAddress, 2, fbWidth, fbHeight);
    }
    queue->presentFromRDRAM = true;
    start();
    Present& present = beginPresent(pictureVI());
    present.framebufferBytes = pictureBytes();
    publishAndWait(present);

    ASSERT_EQ(swapChain.fake().presents.size(), 1u);
    EXPECT_EQ(pictureDraws(), 1u) << "the VI picture is drawn";
    RenderTarget* target =
        shared.renderTargetManager.get(RenderTargetKey(colorAddress, fbWidth, 2, Framebuffer::Type::Color), true);
    EXPECT_EQ(target->width, fbWidth);
    EXPECT_EQ(target->height, fbHeight);
    EXPECT_FLOAT_EQ(target->resolutionScale.x, 1.0f);
    EXPECT_EQ(queue->viHistory.top().vi, present.vi);
    EXPECT_EQ(queue->viHistory.top().fbWidth, fbWidth);
}

// Pictures that show one black frame: no VI draw, the image cleared to
// black and presented, the id published.
struct BlackCase {
    const char* name;
    void (*change)(VI& vi);
    size_t bytes;
};

TEST_F(PresentQueueTest, PicturesWithoutAnImageShowOneBlackFrame) {
    const size_t whole = fbWidth * fbHeight * 2;
    const std::vector<BlackCase> cases = {
        {"zero width", [](VI& vi) { vi.width = 0; }, whole},
        {"blank colour type", [](VI& vi) { vi.status = 0; }, whole},
        {"no horizontal start", [](VI& vi) { vi.hStart = 0x2EC; }, whole},
        {"reserved colour type: no pixel size", [](VI& vi) { vi.status = 1; }, whole},
        {"a copy shorter than the picture", [](VI&) {}, whole - 2},
        {"no copy", [](VI&) {}, 0},
    };
    start();
    size_t shown = 0;
    for (const BlackCase& c : cases) {
        SCOPED_TRACE(c.name);
        VI vi = pictureVI();
        c.change(vi);
        Present& present = beginPresent(vi);
        present.framebufferBytes.assign(c.bytes, 0x5A);
        publishAndWait(present);
        ASSERT_EQ(swapChain.fake().presents.size(), ++shown);
        EXPECT_EQ(pictureDraws(), 0u);
        const auto clears = commandsOf<CmdClearColor>(presentSubmissions().back().commands.at(0));
        ASSERT_EQ(clears.size(), 1u);
        EXPECT_EQ(clears[0]->color.a, 1.0f);
        EXPECT_EQ(clears[0]->color.r, 0.0f);
    }
}

TEST_F(PresentQueueTest, TruncatedInterpolationShowsWhatWasRendered) {
    // Multisampled: every frame of the picture is an interpolated target.
    // Two of four planned frames were rendered before the workload thread
    // truncated the entry.
    {
        std::lock_guard lock(shared.renderTargetMutex);
        shared.renderTargetManager.setMultisampling(samples(4));
        shared.framebufferManager.get(colorAddress, 2, fbWidth, fbHeight);
    }
    {
        std::lock_guard lock(shared.framebufferMutex);
        shared.earlyPresentAddresses = {colorAddress};
    }
    shared.enhancementConfig.presentationMode = EnhancementConfiguration::Console;
    for (int i = 0; i < 4; i++) {
        auto target = std::make_unique<RenderTarget>(colorAddress, Framebuffer::Type::Color,
                                                     pelvrin::RenderMultisampling(), false);
        target->setupColor(&presentWorker, fbWidth, fbHeight);
        shared.interpolatedTargets.push_back(std::move(target));
    }
    shared.interpolationEntries[0] = InterpolationEntry{0, 2, 4, true};
    start();
    Present& present = beginPresent(pictureVI());
    publishAndWait(present);

    EXPECT_EQ(swapChain.fake().presents.size(), 2u) << "frames 0 and 1, no third";
    EXPECT_EQ(shared.interpolationEntries[0].shown, 4u);
    std::lock_guard lock(shared.renderTargetMutex);
    EXPECT_TRUE(shared.framebufferManager.find(colorAddress)->displayed);
}

TEST_F(PresentQueueTest, PausedRepeatKeepsTheBarrierAndTheHistory) {
    start();
    Present& present = beginPresent(pictureVI());
    present.framebufferBytes = pictureBytes();
    publishAndWait(present);
    EXPECT_EQ(barrier(), 1u);
    const VI shownVI = queue->viHistory.top().vi;
    EXPECT_EQ(shownVI, pictureVI());

    Present& repeated = queue->presents[size_t(queue->previousWriteCursor())];
    repeated.paused = true;
    repeated.presentId = ++nextId;
    repeated.vi.origin += fbWidth * 2;
    queue->repeatLastPresent();
    queue->waitForPresentId(repeated.presentId);
    queue->waitForIdle();
    EXPECT_EQ(swapChain.fake().presents.size(), 2u);
    EXPECT_EQ(barrier(), 1u);
    EXPECT_EQ(queue->viHistory.top().vi, shownVI);
}

// A swap chain that refuses: the ids still go out, and the next present
// resizes the swap chain first when the refusal asks for it. An acquire
// that timed out does not: a new swap chain would not hand out an image
// sooner.
struct FailureCase {
    const char* name;
    uint32_t failAcquires, failPresents, failResizes;
    bool needsResize;
    size_t presented; // of the two presents
    uint32_t resizes;
    bool refusalAsksRebuild = false;
};

TEST_F(PresentQueueTest, FailedAcquirePresentOrResizeStillPublishesIds) {
    const std::vector<FailureCase> cases = {
        {"acquire timed out", 1, 0, 0, false, 1, 0},
        {"acquire out of date", 1, 0, 0, false, 1, 1, true},
        {"present refused", 0, 1, 0, false, 2, 1},
        {"resize refused", 0, 0, 1, true, 1, 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        queue = std::make_unique<PresentQueue>();
        nextId = 0;
        swapChain.fake().presents.clear();
        swapChain.fake().resizeCount = 0;
        swapChain.failAcquires = c.failAcquires;
        swapChain.failPresents = c.failPresents;
        swapChain.failResizes = c.failResizes;
        swapChain.refusalAsksRebuild = c.refusalAsksRebuild;
        swapChain.fake().resizeNeeded = c.needsResize;
        start();
        for (int i = 0; i < 2; i++) {
            Present& present = beginPresent(pictureVI());
            present.framebufferBytes = pictureBytes();
            publishAndWait(present);
            EXPECT_EQ(queue->presentId, uint64_t(i + 1));
            if (i == 0 && c.failResizes > 0) {
                // A refused resize leaves textures without views behind:
                // nothing builds framebuffers of them.
                EXPECT_TRUE(queue->swapChainFramebuffers.empty());
            }
        }
        EXPECT_EQ(swapChain.fake().presents.size(), c.presented);
        EXPECT_EQ(swapChain.fake().resizeCount, c.resizes);
        queue->waitForIdle();
        // A refused present was handed to the swap chain, not shown.
        EXPECT_EQ(queue->presentsNotShown, 2u - c.presented + c.failPresents) << "the presents that reached no window";
        testkit::join_or_abort([&] { queue.reset(); }, "the present thread did not end");
    }
    queue = std::make_unique<PresentQueue>();
}

TEST_F(PresentQueueTest, PresentsArePacedToTheTargetRate) {
    {
        std::lock_guard lock(shared.configurationMutex);
        shared.targetRate = 60;
    }
    start();
    std::vector<Timer::Timestamp> times;
    for (int i = 0; i < 4; i++) {
        Present& present = beginPresent(pictureVI());
        present.framebufferBytes = pictureBytes();
        publishAndWait(present);
        times.push_back(queue->lastPresentTime);
    }
    ASSERT_EQ(swapChain.fake().presents.size(), 4u);
    for (size_t i = 1; i < times.size(); i++) {
        EXPECT_GE(times[i] - times[i - 1], std::chrono::nanoseconds(1000000000 / 60)) << "present " << i;
    }
}

TEST_F(PresentQueueTest, WorkloadQueueGoingAwayReleasesThePresentThread) {
    workloads->renderedWorkloadId = 0;
    start();
    Present& present = beginPresent(pictureVI());
    present.workloadId = 5;
    queue->advanceToNextPresent();
    // The application destroys the workload queue first: a present thread
    // waiting for its workload leaves the wait and no longer reaches it.
    workloads->ext.presentQueue = queue.get();
    testkit::join_or_abort([&] { workloads.reset(); }, "the workload queue waited for the present thread");
    queue->waitForIdle();
    EXPECT_EQ(queue->ext.workloadQueue, nullptr);
    Present& later = beginPresent(pictureVI());
    queue->advanceToNextPresent();
    (void)later;
    queue->waitForIdle();
    EXPECT_TRUE(swapChain.fake().presents.empty());
}

} // namespace
