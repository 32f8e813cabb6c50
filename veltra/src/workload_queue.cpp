/*
 * Renders queued workloads on a thread of its own, with several interpolated pictures for a
 * workload when the target rate is above the game's. The producer hands over a slot by moving the
 * write cursor, the render thread takes slots at the thread cursor, and the barrier it moves when
 * done keeps the producer from reusing slots too early. For each slot it waits for the present the
 * workload names, updates the configuration, plans the pictures, draws them and reports
 * interpolated ones through the shared entries. A second thread submits small idle dispatches.
 * setup must run first, as it starts both threads.
 */
#include "veltra/workload_queue.hpp"

#include <algorithm>
#include <cmath>

#include "veltra/present_queue.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/thread.hpp"

namespace Veltra {

namespace {

// The place of a picture between the previous game frame (0) and the
// current one (1): (accR - accT + T) / T. The difference is taken in signed
// 64 bits before it becomes a float: unsigned, a picture just before the
// previous frame (accR < accT - T) would wrap to a huge value and read as 1,
// and converting each accumulator on its own loses precision in long runs.
float interpolationWeight(uint64_t accR, uint64_t accT, uint32_t T) {
    // With T = 60, R = 20 and accT at 60, accR values of 0, 20, 40 and 60 give 0, 1/3, 2/3 and 1.
    const int64_t numerator = int64_t(accR) - int64_t(accT) + int64_t(T);
    return std::clamp(float(numerator) / float(T), 0.0f, 1.0f);
}

// The game's picture and the window it is shown in, as the configuration
// computations below read them.
struct ScreenShape {
    float nativeAspect = 4.0f / 3.0f;
    uint32_t nativeHeight = 240;
    uint32_t swapWidth = 0;
    uint32_t swapHeight = 0;
    bool swapSizeKnown() const { return swapWidth != 0 && swapHeight != 0; }
};

ScreenShape screenShapeOf(interop::uint2 fbSize, uint32_t swapWidth, uint32_t swapHeight) {
    ScreenShape screen;
    // A height of 0 keeps the defaults, which also avoids dividing by it.
    if (fbSize.y != 0) {
        screen.nativeAspect = float(fbSize.x) / float(fbSize.y);
        // The floor of 60 lines limits the integer scale for very low pictures: a window of 1080
        // lines then gives 18 at most.
        screen.nativeHeight = std::max(fbSize.y, 60u);
    }
    screen.swapWidth = swapWidth;
    screen.swapHeight = swapHeight;
    return screen;
}

float aspectRatioFor(const UserConfiguration& user, const ScreenShape& screen) {
    switch (user.aspectRatio) {
    case UserConfiguration::AspectRatio::Original:
        break;
    case UserConfiguration::AspectRatio::Expand:
        // Expand only widens: a 1920x1080 window over a 4:3 picture gives about 1.78, while a
        // window narrower than the picture keeps the native ratio, as does one of unknown size.
        if (screen.swapSizeKnown()) {
            return std::max(screen.nativeAspect, float(screen.swapWidth) / float(screen.swapHeight));
        }
        break;
    case UserConfiguration::AspectRatio::Manual:
        return float(user.aspectTarget);
    }
    return screen.nativeAspect;
}

// How far the extended area reaches into the widened picture, 0 to 1.
float extAspectWeightFor(const UserConfiguration& user, const ScreenShape& screen, float aspectRatio) {
    switch (user.extAspectRatio) {
    case UserConfiguration::AspectRatio::Original:
        break;
    case UserConfiguration::AspectRatio::Expand:
        return 1.0f;
    case UserConfiguration::AspectRatio::Manual: {
        // The share of the added width that the extended area may use. With native 1.333, a target
        // of 1.556 and a picture widened to 1.778, this is 0.222 / 0.444 = 0.5. If the picture
        // isn't widened, the result is 0 and the division is avoided.
        const float extended = float(user.extAspectTarget) - screen.nativeAspect;
        const float widened = aspectRatio - screen.nativeAspect;
        if (screen.swapSizeKnown() && extended > 0.0f && widened > 0.0f) {
            return std::clamp(extended / widened, 0.0f, 1.0f);
        }
        break;
    }
    }
    return 0.0f;
}

float resolutionScaleFor(const UserConfiguration& user, const ScreenShape& screen) {
    switch (user.resolution) {
    case UserConfiguration::Resolution::Original:
        break;
    case UserConfiguration::Resolution::WindowIntegerScale:
        if (screen.swapHeight != 0) {
            // Rounds up, so the picture has at least as many lines as the window: 1080 over 240
            // gives (1080 + 239) / 240 = 5.
            return float(std::max(1u, (screen.swapHeight + screen.nativeHeight - 1) / screen.nativeHeight));
        }
        break;
    case UserConfiguration::Resolution::Manual:
        return float(user.resolutionMultiplier);
    }
    return 1.0f;
}

// 0 keeps the game's own rate.
uint32_t targetRateFor(const UserConfiguration& user, uint32_t displayRefreshRate) {
    switch (user.refreshRate) {
    case UserConfiguration::RefreshRate::Original:
        break;
    case UserConfiguration::RefreshRate::Display:
        return displayRefreshRate;
    case UserConfiguration::RefreshRate::Manual: {
        // A negative target counts as 0 and so keeps the game's rate. A target above the display's
        // is cut to it, 144 becoming 60 on a 60 Hz display, unless the display's rate is unknown
        // and reads 0.
        const uint32_t manual = uint32_t(std::max(user.refreshRateTarget, 0));
        return (displayRefreshRate == 0) ? manual : std::min(manual, displayRefreshRate);
    }
    }
    return 0;
}

} // namespace

// Workload::reset gives each slot its first framebuffer pair and default elements, which it needs
// before it is filled.
WorkloadQueue::WorkloadQueue() {
    for (Workload& workload : workloads) {
        workload.reset();
    }
}

WorkloadQueue::~WorkloadQueue() {
    // The flag goes down before the notifications because the waits test it. Each notification is
    // made under the mutex of its wait, so a thread that has tested the flag but isn't asleep yet
    // can't miss it.
    running = false;
    {
        std::lock_guard lock(cursorMutex);
        cursorChanged.notify_all();
    }
    {
        std::lock_guard lock(idleMutex);
        idleChanged.notify_all();
    }
    // A present thread waiting for a workload, and the workload thread
    // waiting for a present, both leave their waits once they see the queue
    // stopped.
    {
        std::lock_guard lock(workloadIdMutex);
        workloadIdChanged.notify_all();
    }
    if (ext.presentQueue != nullptr) {
        std::lock_guard lock(ext.presentQueue->presentIdMutex);
        ext.presentQueue->presentIdCondition.notify_all();
    }
    if (ext.sharedResources != nullptr) {
        std::lock_guard lock(ext.sharedResources->interpolationMutex);
        ext.sharedResources->interpolationCondition.notify_all();
    }
    // The joins follow the wakeups and hold none of those mutexes, since the threads must take
    // them again to leave their waits.
    if (renderThread.joinable()) {
        renderThread.join();
    }
    if (idleThread.joinable()) {
        idleThread.join();
    }
    {
        std::lock_guard lock(workloadIdMutex);
        workloadIdChanged.notify_all();
    }
    // The present thread reaches this queue only while it holds its
    // presentMutex: once it lets go, it no longer knows the queue and takes
    // it as stopped.
    if (ext.presentQueue != nullptr) {
        std::lock_guard lock(ext.presentQueue->presentMutex);
        // Cleared only if it still names this queue, so that another queue set in its place is
        // kept.
        if (ext.presentQueue->ext.workloadQueue == this) {
            ext.presentQueue->ext.workloadQueue = nullptr;
        }
    }
}

void WorkloadQueue::reset() {
    for (Workload& workload : workloads) {
        workload.reset();
    }
    std::lock_guard cursorLock(cursorMutex);
    // Equal thread and write cursors mean that no workload is pending.
    threadCursor = 0;
    writeCursor = 0;
    // From write cursor 0 the producer can advance to 1 and 2; the step to 3 waits until the
    // render thread has moved the barrier.
    barrierCursor = 3;
    std::lock_guard idLock(workloadIdMutex);
    renderedWorkloadId = 0;
    lastPresentId = 0;
}

void WorkloadQueue::setup(const External& external) {
    // Copied first, since everything below reads the devices and workers from it.
    ext = external;
    rspProcessor = std::make_unique<RSPProcessor>(ext.device);
    vertexProcessor = std::make_unique<VertexProcessor>(ext.device);
    framebufferRenderer =
        std::make_unique<FramebufferRenderer>(ext.workloadGraphicsWorker, true, ext.graphicsAPI, ext.shaderLibrary);
    renderFramebufferManager = std::make_unique<RenderFramebufferManager>(ext.device);
    queryPool = ext.device->createQueryPool(2);
    projectionProcessor.setup(ext.workloadGraphicsWorker);
    transformProcessor.setup(ext.workloadGraphicsWorker);
    tileProcessor.setup(ext.workloadGraphicsWorker);
    lookAtProcessor.setup(ext.workloadGraphicsWorker);
    // Must be set before the threads start, or their loops would end at once. The processors are
    // created earlier still, so that both threads find them ready.
    running = true;
    renderThread = std::thread(&WorkloadQueue::renderThreadLoop, this);
    idleThread = std::thread(&WorkloadQueue::idleThreadLoop, this);
}

void WorkloadQueue::advanceToNextWorkload() {
    const uint32_t next = (writeCursor + 1) % workloadRingSize;
    // The slot after the write cursor is free once the workload thread has
    // moved the barrier past it; the barrier's advance wakes this wait.
    std::unique_lock lock(cursorMutex);
    cursorChanged.wait(lock, [&] { return barrierCursor != next; });
    // Moving the cursor hands the slot just filled to the render thread, which waits in
    // threadTakeNextSlot until the two cursors differ.
    writeCursor = next;
    cursorChanged.notify_all();
}

// Steps the thread cursor back by one slot, so that it differs from the write cursor and the
// render thread takes the last submitted workload again.
void WorkloadQueue::repeatLastWorkload() {
    std::lock_guard lock(cursorMutex);
    threadCursor = previousWriteCursor();
    cursorChanged.notify_all();
}

uint32_t WorkloadQueue::previousWriteCursor() const {
    return (writeCursor == 0) ? (workloadRingSize - 1) : (writeCursor - 1);
}

// The render thread holds renderMutex for as long as it works on a slot, so taking it waits out
// the workload being drawn. Slots whose drawing hasn't begun aren't waited for.
void WorkloadQueue::waitForIdle() { std::lock_guard lock(renderMutex); }

// A return doesn't prove that the workload was rendered, since the wait also ends when the queue
// stops.
void WorkloadQueue::waitForWorkloadId(uint64_t waitId) {
    std::unique_lock lock(workloadIdMutex);
    workloadIdChanged.wait(lock, [&] { return renderedWorkloadId >= waitId || !running; });
}

void WorkloadQueue::threadAdvanceBarrier() {
    std::lock_guard lock(cursorMutex);
    barrierCursor = (barrierCursor + 1) % workloadRingSize;
    cursorChanged.notify_all();
}

void WorkloadQueue::threadAdvanceWorkloadId(uint64_t id) {
    std::lock_guard lock(workloadIdMutex);
    renderedWorkloadId = id;
    workloadIdChanged.notify_all();
}

// The framebuffers and the dummy depth target were made for the old sample count, so they go
// before the renderer is updated.
void WorkloadQueue::updateMultisampling() {
    renderFramebufferManager->destroyAll();
    dummyDepthTarget.reset();
    framebufferRenderer->updateMultisampling();
}

// Turns the user's settings into the configuration for one workload under configurationMutex, and
// writes the resolution scale and target rate back to the shared state. The reasons for dropping
// targets and for waking the idle thread are copied to locals, because both steps take other
// mutexes and run after this one is released.
void WorkloadQueue::threadConfigurationUpdate(interop::uint2 fbSize, WorkloadConfiguration& configuration) {
    SharedQueueResources& shared = *ext.sharedResources;
    bool sizeChanged = false;
    bool discard = false;
    bool configChanged = false;
    bool idleWanted = false;
    {
        std::lock_guard lock(shared.configurationMutex);
        const UserConfiguration& user = shared.userConfig;
        // Read and cleared under one lock, as is discardFramebuffers below, so a change that comes
        // later is kept for the next workload.
        sizeChanged = shared.swapChainSizeChanged;
        shared.swapChainSizeChanged = false;

        const ScreenShape screen = screenShapeOf(fbSize, shared.swapChainWidth, shared.swapChainHeight);
        const float aspectRatio = aspectRatioFor(user, screen);
        const float scale = resolutionScaleFor(user, screen);
        configuration.nativeAspect = screen.nativeAspect;
        configuration.aspectRatio = aspectRatio;
        configuration.aspectRatioScale = aspectRatio / screen.nativeAspect;
        configuration.extAspectWeight = extAspectWeightFor(user, screen, aspectRatio);
        // The width also takes the widening: a scale of 4 with 4:3 widened to 16:9 gives 4 * 1.333
        // = 5.333 across and 4 down.
        configuration.resolutionScale = {scale * configuration.aspectRatioScale, scale};
        shared.resolutionScale = configuration.resolutionScale;
        // Raised to 1 before the cast, which would turn a negative setting into a huge number.
        configuration.downsampleMultiplier = uint32_t(std::max(user.downsampleMultiplier, 1));

        configuration.targetRate = targetRateFor(user, shared.displayRefreshRate);
        shared.targetRate = configuration.targetRate;

        configuration.postBlendNoise = shared.emulatorConfig.postBlendNoise;
        configuration.postBlendNoiseNegative = shared.emulatorConfig.postBlendNoiseNegative;

        discard = shared.discardFramebuffers;
        shared.discardFramebuffers = false;
        configChanged = shared.userConfigChanged;
        idleWanted = user.idleWorkActive && ext.deviceType != pelvrin::RenderDeviceType::CPU;
    }

    if (sizeChanged || discard) {
        threadDropSizedTargets();
    }

    if (configChanged) {
        std::lock_guard lock(idleMutex);
        idleActive = idleWanted;
        idleChanged.notify_all();
    }
}

void WorkloadQueue::threadDropSizedTargets() {
    SharedQueueResources& shared = *ext.sharedResources;
    // The wait for the present thread happens outside configurationMutex:
    // the present thread takes that mutex before it shows a frame, so
    // waiting under it would never end while interpolated frames are
    // pending.
    {
        std::unique_lock lock(shared.interpolationMutex);
        // The targets cleared below may still be waiting to be shown, so each rendered picture of
        // the current entry must have been shown first, unless the queue stops.
        const InterpolationEntry& entry = shared.interpolationEntries[shared.interpolationIndex];
        shared.interpolationCondition.wait(lock, [&] { return entry.shown >= entry.rendered || !running; });
        shared.interpolatedTargets.clear();
    }
    // The render-target mutex first, as the present thread takes them.
    std::lock_guard targetLock(shared.renderTargetMutex);
    std::lock_guard framebufferLock(shared.framebufferMutex);
    renderFramebufferManager->destroyAll();
    shared.renderTargetManager.destroyAll();
    shared.framebufferManager.destroyAllTileCopies();
}

void WorkloadQueue::threadConfigurationValidate() { ext.sharedResources->confirmUserConfiguration(); }

void WorkloadQueue::renderThreadLoop() {
    Thread::setCurrentThreadName("Veltra Workload");
    WorkloadConfiguration configuration;
    // Lives outside the loop because the fraction of a picture left over from one workload counts
    // toward the next.
    RateAccumulators rates;

    while (running) {
        uint32_t slot = 0;
        if (!threadTakeNextSlot(slot)) {
            break;
        }

        std::unique_lock renderLock(renderMutex);
        Workload& workload = workloads[slot];
        threadWaitForPresentId(workload);
        // The wait above also ends on shutdown, so the flag is tested again before anything is
        // rendered.
        if (!running) {
            break;
        }

        ElapsedTimer elapsed;
        workloadTimer.start();
        // The order matters: the plan reads the target rate from the configuration, matches the
        // game frames that were just advanced, and interpolates only if a pair to present was
        // found.
        threadConfigurationUpdate(workload.fbSize, configuration);
        threadAdvanceGameFrames(slot, workload);
        WorkloadPlan plan;
        threadFindPresentPair(workload, plan);
        threadPlanPictures(workload, configuration, rates, plan);
        threadPrepareInterpolatedTargets(plan);
        threadDrawPictures(workload, configuration, rates, plan, elapsed);

        threadConfigurationValidate();
        // A paused workload can be taken again from the same slot through repeatLastWorkload.
        // Moving the barrier on each repeat would open slots to the producer that are still in
        // use.
        if (!workload.paused) {
            threadAdvanceBarrier();
        }
        workloadTimer.end();
        workloadTimer.log();
        workloadTimer.reset();
    }

    // Nothing will be rendered any more: no present may wait for it.
    ext.sharedResources->closeInterpolationEntries();
}

bool WorkloadQueue::threadTakeNextSlot(uint32_t& slot) {
    std::unique_lock lock(cursorMutex);
    cursorChanged.wait(lock, [&] { return threadCursor != writeCursor || !running; });
    if (!running) {
        return false;
    }
    slot = threadCursor;
    // The cursor moves when the slot is taken, not when it is finished; until then the barrier is
    // what keeps the producer away. It also lets threadReportInterpolatedPicture tell from the two
    // cursors whether another workload waits.
    threadCursor = (slot + 1) % workloadRingSize;
    return true;
}

// Holds the workload back until the present it names has been reached. A stopped present queue
// ends the wait too, as its id can't be counted on to rise any more.
void WorkloadQueue::threadWaitForPresentId(const Workload& workload) {
    if (ext.presentQueue != nullptr) {
        PresentQueue& presents = *ext.presentQueue;
        std::unique_lock lock(presents.presentIdMutex);
        presents.presentIdCondition.wait(
            lock, [&] { return presents.presentId >= workload.presentId || !presents.running || !running; });
    }
}

// A paused repeat of the workload already in the current frame keeps both
// frames.
void WorkloadQueue::threadAdvanceGameFrames(uint32_t slot, const Workload& workload) {
    const GameFrame& shownFrame = gameFrames[curFrameIndex];
    if (!workload.paused || (!shownFrame.workloads.empty() && shownFrame.workloads[0] != slot)) {
        // The two game frames swap roles: the current one becomes the previous one, and the older
        // one is overwritten by the set call below.
        prevFrameIndex = curFrameIndex;
        curFrameIndex = 1 - curFrameIndex;
    }
    gameFrames[curFrameIndex].set(ring(), &slot, 1);
}

// The pair whose framebuffer the present thread shows, newest first.
void WorkloadQueue::threadFindPresentPair(const Workload& workload, WorkloadPlan& plan) {
    SharedQueueResources& shared = *ext.sharedResources;
    std::lock_guard lock(shared.framebufferMutex);
    shared.earlyPresentAddresses.clear();
    shared.pairAddresses.clear();
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    for (uint32_t p = pairCount; p > 0; p--) {
        const FramebufferPair& pair = workload.fbPairs[p - 1];
        const uint32_t address = pair.colorImage.address;
        // The walk runs from the last pair to the first, so the first hit on an address is its
        // newest pair, and older ones with the same address are passed over. Pairs that drew no
        // color are passed over too and don't claim their address.
        if (pair.drawColorRect.isEmpty() || shared.pairAddresses.contains(address)) {
            continue;
        }
        const bool candidate = pair.earlyPresentCandidate();
        if (candidate) {
            shared.earlyPresentAddresses.push_back(address);
        }
        shared.pairAddresses.insert(address);
        // The loop goes on after a hit because the shared address lists still need the remaining
        // pairs. Without a hit presentKey stays empty, which keeps threadPlanPictures from
        // interpolating.
        if (candidate && plan.presentPairIndex < 0) {
            const Framebuffer* framebuffer = shared.framebufferManager.find(address);
            if (framebuffer != nullptr && framebuffer->displayed) {
                plan.presentKey =
                    RenderTargetKey(address, pair.colorImage.width, pair.colorImage.siz, Framebuffer::Type::Color);
                plan.presentPairIndex = int32_t(p - 1);
            }
        }
    }
}

// The accumulators only have meaning for one pair of rates, so a new run starts at 0 when either
// rate changes or interpolation stops. A pending carry is left as it is.
void WorkloadQueue::RateAccumulators::restart(uint32_t R, uint32_t T) {
    accT = 0;
    accR = 0;
    lastR = R;
    lastT = T;
}

// How many pictures to draw for this workload: one, or with a target rate
// above the game's the interpolated ones the accumulators give (the game
// frame matched to the previous one first); then the game rate for the
// present thread and the workload's interpolation entry.
void WorkloadQueue::threadPlanPictures(Workload& workload, const WorkloadConfiguration& configuration,
                                       RateAccumulators& rates, WorkloadPlan& plan) {
    SharedQueueResources& shared = *ext.sharedResources;
    const uint32_t R = workload.gameRate;
    const uint32_t T = configuration.targetRate;
    plan.gameRate = R;
    plan.targetRate = T;
    // A game rate of 0 would divide by zero, so it counts as 30 frames a second.
    plan.delta = (R == 0) ? 0.033333335f : 1.0f / float(R);
    // The game frames are matched only if interpolation or the extra upload could use the result.
    if (T == 0 && !configuration.extraUpload) {
        rates.restart(R, T);
    } else {
        matchingTimer.start();
        gameFrames[curFrameIndex].match(ext.workloadGraphicsWorker, ring(), gameFrames[prevFrameIndex],
                                        ext.workloadVelocityUploader, plan.uploadedMatch, plan.tilesChanged,
                                        plan.lookAtChanged);
        matchingTimer.end();
        matchingTimer.log();
        matchingTimer.reset();
        plan.interpolating = !workload.paused && R != 0 && T > R && !plan.presentKey.isEmpty();
        if (R != rates.lastR || T != rates.lastT || !plan.interpolating) {
            rates.restart(R, T);
        }
        if (plan.interpolating) {
            // A game frame adds T and each picture adds R, so the whole pictures due are the
            // difference divided by R, and the rest stays for the next workload. With R = 20 and T
            // = 50, the first workload gets 50 / 20 = 2 pictures and leaves 10; the next gets 60 /
            // 20 = 3.
            rates.accT += T;
            plan.frameCount = uint32_t((rates.accT - rates.accR) / R);
            plan.delta = 1.0f / float(T);
            // An earlier workload had to wait for a target still to be shown, so one picture is
            // given up to catch up. R is added as if it had been drawn, and at least one picture
            // remains.
            if (plan.frameCount >= 2 && rates.carry) {
                rates.accR += R;
                plan.frameCount -= 1;
                rates.carry = false;
            }
        }
    }
    {
        std::lock_guard lock(shared.framebufferMutex);
        shared.gameRate = R;
    }

    // Tells a new present from a further workload of the same one. Only for a new one does
    // threadTakeInterpolatedTarget have to wait for the other entry's pictures.
    plan.newPresent = workload.presentId != lastPresentId;
    if (plan.newPresent) {
        lastPresentId = workload.presentId;
    }
    plan.entryIndex = shared.beginInterpolationEntry(plan.newPresent, plan.interpolating, plan.frameCount);
}

// One interpolated target per picture drawn into one: every picture but the
// first, or every one when the targets are multisampled (the presented pair
// is then resolved into them).
void WorkloadQueue::threadPrepareInterpolatedTargets(WorkloadPlan& plan) {
    SharedQueueResources& shared = *ext.sharedResources;
    uint32_t sampleCount = 1;
    bool usesHDR = false;
    {
        std::lock_guard lock(shared.renderTargetMutex);
        sampleCount = shared.renderTargetManager.multisampling.sampleCount;
        usesHDR = shared.renderTargetManager.usesHDR;
    }
    plan.multisampled = sampleCount >= 2;
    {
        // Three interpolated pictures need 3 targets with multisampling and 2 without. frameCount
        // must be at least 1, or the subtraction would wrap.
        const uint32_t targetCount = (plan.interpolating && plan.multisampled) ? plan.frameCount : plan.frameCount - 1;
        std::lock_guard lock(shared.interpolationMutex);
        // The list only grows here, so later workloads reuse its targets until
        // threadDropSizedTargets clears it.
        while (shared.interpolatedTargets.size() < targetCount) {
            shared.interpolatedTargets.push_back(std::make_unique<RenderTarget>(
                plan.presentKey.address, Framebuffer::Type::Color, pelvrin::RenderMultisampling(), usesHDR));
        }
    }
}

// The pictures of the workload, each in its share of the game frame's time:
// a picture that would overrun it is skipped, and when another workload
// waits the rest are dropped.
void WorkloadQueue::threadDrawPictures(Workload& workload, const WorkloadConfiguration& configuration,
                                       RateAccumulators& rates, const WorkloadPlan& plan, ElapsedTimer& elapsed) {
    SharedQueueResources& shared = *ext.sharedResources;
    const uint32_t R = plan.gameRate;
    const uint32_t g = plan.frameCount;
    const int64_t gameFrameMicroseconds = (R == 0) ? 0 : int64_t(1000000 / R);
    // Time already spent on matching and setup comes off the game frame's time. At 20 frames a
    // second with 8 ms spent, 42 ms remain, a share of 14 ms for each of 3 pictures.
    const int64_t budget = gameFrameMicroseconds - elapsed.elapsedMicroseconds();
    const int64_t share = budget / int64_t(g);
    const int64_t loopStart = elapsed.elapsedMicroseconds();
    int64_t renderTotal = 0;
    int64_t renderCount = 0;
    uint32_t targetIndex = 0;
    bool skipped = false;
    bool stopped = false;
    for (uint32_t k = 0; k < g && running; k++) {
        // The first picture is exempt, and renderCount must be above 0 for the average below. A
        // later one is skipped if it would start after its share has begun, past 14 ms for picture
        // 1 in the example above, or if a picture of average cost would overrun the budget.
        if (budgetSkips && gameFrameMicroseconds != 0 && k > 0 && renderCount > 0) {
            const int64_t now = elapsed.elapsedMicroseconds() - loopStart;
            if (now > share * int64_t(k) || now + renderTotal / renderCount > budget) {
                // A skipped picture still adds R, so the weights of the later ones keep their
                // place in time and the next workload doesn't make up for it.
                rates.accR += R;
                skipped = true;
                continue;
            }
        }

        float curWeight = 1.0f;
        float prevWeight = 0.0f;
        RenderTarget* target = nullptr;
        uint32_t frameIndex = 0;
        if (plan.interpolating) {
            // One weight is taken before accR moves and one after, so each picture begins where
            // the one before it ended: with R = 20 and T = 60, from 0 to 1/3, then 1/3 to 2/3,
            // then 2/3 to 1.
            prevWeight = interpolationWeight(rates.accR, rates.accT, plan.targetRate);
            rates.accR += R;
            curWeight = interpolationWeight(rates.accR, rates.accT, plan.targetRate);
            // Without multisampling the first picture keeps a null target and frame index 0;
            // pictures with an interpolated target count their frame index from 1.
            if (plan.multisampled || k > 0) {
                target = threadTakeInterpolatedTarget(plan, targetIndex, rates);
                frameIndex = targetIndex + 1;
                targetIndex++;
            }
        } else if (workload.paused) {
            // While paused, the debugger picks the weight, and the two weights add up to 1 instead
            // of marking the ends of a step.
            curWeight = workload.debuggerRenderer.interpolationWeight;
            prevWeight = 1.0f - curWeight;
        }

        if (frameHook) {
            frameHook(FrameRecord{workload.workloadId, k, g, curWeight, prevWeight, plan.delta, frameIndex,
                                  plan.interpolating});
        }

        ElapsedTimer frameTimer;
        threadRenderFrame({.curFrame = gameFrames[curFrameIndex],
                           .prevFrame = gameFrames[prevFrameIndex],
                           .configuration = configuration,
                           .debuggerRenderer = workload.debuggerRenderer,
                           .curFrameWeight = curWeight,
                           .prevFrameWeight = prevWeight,
                           .deltaTime = plan.delta,
                           .presentKey = plan.presentKey,
                           .presentFbPairIndex = plan.presentPairIndex,
                           .interpolatedTarget = target,
                           .interpolatedFrameIndex = frameIndex,
                           .uploadedMatch = plan.uploadedMatch,
                           .extraUpload = configuration.extraUpload,
                           .tilesChanged = plan.tilesChanged,
                           .lookAtChanged = plan.lookAtChanged});
        // Published after the first picture, so waitForWorkloadId doesn't wait for the
        // interpolated ones. Picture 0 is exempt from the budget skip, so the id is published even
        // when later pictures are skipped.
        if (k == 0) {
            threadAdvanceWorkloadId(workload.workloadId);
        }

        if (plan.interpolating && (k > 0 || plan.multisampled)) {
            stopped = threadReportInterpolatedPicture(plan, k, rates);
        }
        renderTotal += frameTimer.elapsedMicroseconds();
        renderCount++;
        if (stopped) {
            break;
        }
    }

    // Skipped pictures won't be reported, so the entry has to be cut short. After a stop,
    // frameRendered has already been told that the rest is dropped.
    if (skipped && !stopped) {
        shared.truncateInterpolationEntry(plan.entryIndex);
    }
}

// The interpolated picture k is rendered; true when another workload waits,
// so that the rest of this one's pictures are dropped.
bool WorkloadQueue::threadReportInterpolatedPicture(const WorkloadPlan& plan, uint32_t k, RateAccumulators& rates) {
    bool waiting = false;
    {
        std::lock_guard lock(cursorMutex);
        waiting = writeCursor != threadCursor;
    }
    // After the last picture there is nothing left to drop, so this is false even if a workload
    // waits.
    const bool more = (k + 1 < plan.frameCount) && waiting;
    ext.sharedResources->frameRendered(plan.entryIndex, more);
    if (more) {
        // The dropped pictures are charged in one step: of 4 pictures stopped after k = 1, the 2
        // left add 2 * R.
        rates.accR += uint64_t(plan.frameCount - k - 1) * plan.gameRate;
    }
    return more;
}

RenderTarget* WorkloadQueue::threadTakeInterpolatedTarget(const WorkloadPlan& plan, uint32_t targetIndex,
                                                          RateAccumulators& rates) {
    SharedQueueResources& shared = *ext.sharedResources;
    if (plan.newPresent) {
        // The targets are shared by both entries: a frame of the previous
        // present still to be shown must not be drawn over.
        std::unique_lock lock(shared.interpolationMutex);
        // There are two entries, and the XOR with 1 picks the other one.
        const InterpolationEntry& previous = shared.interpolationEntries[plan.entryIndex ^ 1];
        bool waited = false;
        // A target is busy while the previous entry has rendered a picture with this index but not
        // shown it. With 3 rendered and 1 shown, target 0 is free and target 1 has to wait.
        if (previous.rendered > targetIndex) {
            while (previous.shown <= targetIndex && running) {
                waited = true;
                shared.interpolationCondition.wait(lock);
            }
        }
        // Stays set until threadPlanPictures gives up a picture for it.
        rates.carry = rates.carry || waited;
    }
    std::lock_guard lock(shared.interpolationMutex);
    // The shared list keeps ownership, so the pointer must not outlive a clearing of the list.
    return shared.interpolatedTargets[targetIndex].get();
}

void WorkloadQueue::idleThreadLoop() {
    Thread::setCurrentThreadName("Veltra Idle");
    while (running) {
        {
            std::unique_lock lock(idleMutex);
            // Also wakes on shutdown, so the flag has to be tested again before any work is
            // submitted.
            idleChanged.wait(lock, [&] { return idleActive || !running; });
        }
        if (!running) {
            break;
        }
        // Trying instead of waiting means that a round is passed over when another thread is
        // submitting, rather than queueing up behind it.
        if (submitMutex.try_lock()) {
            RenderWorker* worker = ext.workloadGraphicsWorker;
            pelvrin::RenderCommandList* list = worker->commandList.get();
            list->begin();
            list->setPipeline(ext.shaderLibrary->idle.pipeline.get());
            list->setComputePipelineLayout(ext.shaderLibrary->idle.pipelineLayout.get());
            list->dispatch(1, 1, 1);
            list->end();
            worker->execute();
            worker->wait();
            // Released only after the wait, because the worker's command list must not be recorded
            // again while its work is still running.
            submitMutex.unlock();
        }
        // Runs in each round, also when the mutex was taken, so the loop doesn't spin.
        Thread::sleepMilliseconds(1);
    }
}

} // namespace Veltra
