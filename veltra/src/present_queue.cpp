/*
 * Shows finished frames on the swap chain from a thread of its own. Presents wait in a ring of
 * four slots guarded by cursorMutex: writeCursor is the producer's slot, presentCursor the next
 * one to show, and barrierCursor the oldest one not yet released. For a present to be shown, the
 * thread waits for its workload, performs its framebuffer operations, chooses a picture from a
 * render target or the RDRAM copy, and presents one or more frames of it. Presents that have a
 * newer one queued behind them are passed over. setup starts the thread; the destructor stops and
 * joins it.
 */
#include "veltra/present_queue.hpp"

#include <algorithm>

#include "veltra/application_window.hpp"
#include "veltra/inspector.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/thread.hpp"
#include "veltra/timer.hpp"
#include "veltra/vi_renderer.hpp"
#include "veltra/workload_queue.hpp"

namespace Veltra {

namespace {

std::atomic<RenderHookInit> renderHookInit{nullptr};
std::atomic<RenderHookDraw> renderHookDraw{nullptr};
std::atomic<RenderHookDeinit> renderHookDeinit{nullptr};

// The render passes take the library as they record; none changes it.
ShaderLibrary* passLibrary(const PresentQueue::External& ext) { return const_cast<ShaderLibrary*>(ext.shaderLibrary); }

// The VI renderer's texture of a frame's target: downsampled or resolved,
// with its size, scale and downsampling written into the parameters.
pelvrin::RenderTexture* sampledPicture(RenderWorker* worker, ShaderLibrary* library, RenderTarget& texture,
                                       VIRenderer::RenderParams& params) {
    pelvrin::RenderTexture* sampled = nullptr;
    // A multiplier of 0 or 1 means no downsampling. With a multiplier of 2, a target 1280 wide is
    // sampled as a texture 640 wide.
    if (texture.downsampleMultiplier >= 2) {
        texture.downsampleTarget(worker, library);
        sampled = texture.downsampledTexture.get();
        params.textureWidth = texture.width / texture.downsampleMultiplier;
        params.textureHeight = texture.height / texture.downsampleMultiplier;
    } else {
        texture.resolveTarget(worker, library);
        sampled = texture.getResolvedTexture();
        params.textureWidth = texture.width;
        params.textureHeight = texture.height;
    }
    params.resolutionScale = texture.resolutionScale;
    params.downsamplingScale = texture.downsampleMultiplier;
    params.texture = sampled;
    return sampled;
}

} // namespace

PresentQueue::PresentQueue() = default;

// running is cleared first, then the conditions the present thread can sleep on are notified under
// their own mutexes, so a thread that has just tested its predicate cannot miss the wake-up. The
// inspector goes after the join, when no frame can draw it any more. The workload queue and the
// shared resources, if set, must still exist here.
PresentQueue::~PresentQueue() {
    running = false;
    {
        std::lock_guard lock(cursorMutex);
        cursorCondition.notify_all();
    }
    // A present thread waiting for a workload of a queue that still runs.
    if (ext.workloadQueue != nullptr) {
        std::lock_guard lock(ext.workloadQueue->workloadIdMutex);
        ext.workloadQueue->workloadIdChanged.notify_all();
    }
    if (ext.sharedResources != nullptr) {
        std::lock_guard lock(ext.sharedResources->interpolationMutex);
        ext.sharedResources->interpolationCondition.notify_all();
    }
    if (presentThread.joinable()) {
        presentThread.join();
    }
    {
        std::lock_guard lock(presentIdMutex);
        presentIdCondition.notify_all();
    }
    std::lock_guard lock(inspectorMutex);
    inspector.reset();
}

// The thread starts last, because it reads ext and running as soon as it runs.
void PresentQueue::setup(const External& external) {
    ext = external;
    viRenderer = std::make_unique<VIRenderer>();
    running = true;
    presentThread = std::thread(&PresentQueue::threadLoop, this);
}

// Equal cursors mean an empty ring. The queue must be idle: a present still in hand would advance
// barrierCursor after it was set to 0.
void PresentQueue::reset() {
    std::lock_guard cursorLock(cursorMutex);
    presentCursor = 0;
    writeCursor = 0;
    barrierCursor = 0;
    std::lock_guard idLock(presentIdMutex);
    presentId = 0;
}

// Hands the slot at writeCursor to the present thread and claims the next one, waiting while that
// one is unreleased. With writeCursor at 3 the next is 0, and the wait lasts until barrierCursor
// leaves 0. At most three presents are thus queued or in hand. writeCursor is read before the
// lock, so a single thread must call this.
void PresentQueue::advanceToNextPresent() {
    const int32_t next = (writeCursor + 1) & 3;
    // The barrier's advance on the present thread wakes this wait.
    std::unique_lock lock(cursorMutex);
    cursorCondition.wait(lock, [&] { return barrierCursor != next; });
    writeCursor = next;
    cursorCondition.notify_all();
}

// Steps presentCursor back to the last filled slot, which wakes the present thread to show it
// again. The present must be marked paused before, or releasePresent would advance the barrier
// twice for one slot.
void PresentQueue::repeatLastPresent() {
    std::lock_guard lock(cursorMutex);
    presentCursor = previousWriteCursor();
    cursorCondition.notify_all();
}

int32_t PresentQueue::previousWriteCursor() const { return (writeCursor == 0) ? 3 : (writeCursor - 1); }

// The present thread holds presentMutex while it works on one present, so this waits for the one
// in hand and not for those still queued.
void PresentQueue::waitForIdle() { std::lock_guard lock(presentMutex); }

void PresentQueue::waitForPresentId(uint64_t waitId) {
    std::unique_lock lock(presentIdMutex);
    presentIdCondition.wait(lock, [&] { return presentId >= waitId || !running; });
}

void PresentQueue::skipInterpolation() {
    if (ext.sharedResources != nullptr) {
        ext.sharedResources->skipInterpolation();
    }
}

void PresentQueue::SetRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit) {
    renderHookInit = init;
    renderHookDraw = draw;
    renderHookDeinit = deinit;
}

RenderHookInit PresentQueue::GetRenderHookInit() { return renderHookInit; }

RenderHookDraw PresentQueue::GetRenderHookDraw() { return renderHookDraw; }

RenderHookDeinit PresentQueue::GetRenderHookDeinit() { return renderHookDeinit; }

// What the present thread keeps from present to present: the resources it
// presents with, whether the swap chain's images are usable and the refresh
// rate it last reported, and the present being shown.
struct PresentQueue::PresentLoop {
    SharedQueueResources& shared;
    pelvrin::RenderSwapChain* swapChain;
    RenderWorker* worker;
    bool displayTiming = false;
    bool swapChainValid = false;
    // The largest value stands for an unknown rate, so std::min with a known one, say 60, yields
    // the known one.
    uint32_t lastSwapChainRate = 0xFFFFFFFFu;
    int32_t slot = 0;
    // Another present is already queued after this one: this one is passed
    // over.
    bool morePending = false;
};

uint32_t PresentQueue::windowRefreshRate() const {
    return (ext.appWindow != nullptr) ? ext.appWindow->refreshRate.load() : 0xFFFFFFFFu;
}

// Takes the next slot and notes whether another is waiting. With presentCursor 1 and writeCursor
// 3, slot 1 is passed over; the next call takes slot 2, finds both cursors at 3 and lets it be
// shown. Returns false when the queue stops.
bool PresentQueue::waitForNextPresent(PresentLoop& loop) {
    std::unique_lock lock(cursorMutex);
    cursorCondition.wait(lock, [&] { return writeCursor != presentCursor || !running; });
    if (!running) {
        return false;
    }
    loop.slot = presentCursor;
    presentCursor = (presentCursor + 1) & 3;
    loop.morePending = writeCursor != presentCursor;
    return true;
}

// Remakes the swap chain when it asks for it or when the last resize or present failed, and keeps
// displayRefreshRate at the lower of the window's and the swap chain's rate. The framebuffers are
// dropped with the old images, and createSwapChainFramebuffers makes new ones after a resize that
// succeeded.
void PresentQueue::keepSwapChainCurrent(PresentLoop& loop) {
    pelvrin::RenderSwapChain* swapChain = loop.swapChain;
    SharedQueueResources& shared = loop.shared;
    bool checkRate = false;
    if (swapChain->needsResize() || !loop.swapChainValid) {
        // Nothing of this worker may still use the old images.
        RenderWorker* worker = loop.worker;
        worker->commandList->begin();
        worker->commandList->end();
        worker->execute();
        worker->wait();
        loop.swapChainValid = swapChain->resize();
        swapChainFramebuffers.clear();
        if (loop.swapChainValid) {
            shared.storeSwapChainSize(swapChain->getWidth(), swapChain->getHeight());
            while (releaseSemaphores.size() < swapChain->getTextureCount()) {
                releaseSemaphores.push_back(ext.device->createCommandSemaphore());
            }
        }
        checkRate = true;
    } else {
        checkRate = ext.appWindow != nullptr && ext.appWindow->detectWindowMoved();
    }
    if (checkRate && ext.appWindow != nullptr) {
        ext.appWindow->detectRefreshRate();
        std::lock_guard lock(shared.configurationMutex);
        shared.displayRefreshRate = std::min(loop.lastSwapChainRate, windowRefreshRate());
    }
    if (loop.displayTiming) {
        uint32_t rate = swapChain->getRefreshRate();
        if (rate == 0) {
            rate = 0xFFFFFFFFu;
        }
        if (rate != loop.lastSwapChainRate) {
            std::lock_guard lock(shared.configurationMutex);
            shared.displayRefreshRate = std::min(rate, windowRefreshRate());
            loop.lastSwapChainRate = rate;
        }
    }
}

// Blocks until the workload this present shows has been rendered. False means that either queue
// stopped or that there is no workload queue, and the present is then not drawn.
bool PresentQueue::waitForPresentWorkload(const Present& present) {
    // A workload queue that stopped (or went away) draws nothing more.
    WorkloadQueue* workloads = ext.workloadQueue;
    if (workloads == nullptr) {
        return false;
    }
    {
        std::unique_lock lock(workloads->workloadIdMutex);
        workloads->workloadIdChanged.wait(lock, [&] {
            return workloads->renderedWorkloadId >= present.workloadId || !workloads->running || !running;
        });
    }
    return workloads->running && running;
}

// Ends the use of a slot. The operations have to be cleared before the barrier moves, because from
// then on the producer may fill the slot again.
void PresentQueue::releasePresent(Present& present) {
    // A repeated present leaves the barrier where it is.
    if (present.paused) {
        return;
    }
    if (!present.framebufferOperations.empty()) {
        std::lock_guard lock(framebufferOperationMutex);
        const FramebufferOperation& first = present.framebufferOperations.front();
        if (first.type == FramebufferOperation::Type::WriteChanges) {
            ramChangePool.release(first.writeChanges.changeId);
        }
        present.framebufferOperations.clear();
    }
    threadAdvanceBarrier();
}

void PresentQueue::releaseAcquireSemaphore(PresentLoop& loop) {
    // The acquire semaphore must not be left signalled with nothing waiting
    // on it.
    pelvrin::RenderSwapChain* swapChain = loop.swapChain;
    RenderWorker* worker = loop.worker;
    uint32_t imageIndex = 0;
    if (!swapChain->isEmpty() && swapChain->acquireTexture(acquireSemaphore.get(), &imageIndex)) {
        pelvrin::RenderCommandList* list = worker->commandList.get();
        list->begin();
        const pelvrin::RenderTextureBarrier barrier{swapChain->getTexture(imageIndex),
                                                    pelvrin::RenderTextureLayout::COLOR_WRITE};
        list->barriers(pelvrin::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list->end();
        const pelvrin::RenderCommandList* lists[] = {list};
        pelvrin::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
        worker->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, worker->commandFence.get());
        worker->wait();
    }
}

void PresentQueue::threadLoop() {
    Thread::setCurrentThreadName("Veltra Present");
    PresentLoop loop{*ext.sharedResources, ext.swapChain, ext.presentGraphicsWorker};
    acquireSemaphore = ext.device->createCommandSemaphore();
    while (releaseSemaphores.size() < loop.swapChain->getTextureCount()) {
        releaseSemaphores.push_back(ext.device->createCommandSemaphore());
    }
    const pelvrin::RenderDeviceCapabilities& capabilities = ext.device->getCapabilities();
    presentWaitSupported = capabilities.presentWait;
    loop.displayTiming = capabilities.displayTiming;
    loop.swapChainValid = !loop.swapChain->needsResize();

    while (running) {
        if (!waitForNextPresent(loop)) {
            break;
        }
        // Taken after the wait for work, so waitForIdle is not held up while the thread sleeps.
        std::unique_lock presentLock(presentMutex);
        Present& present = presents[loop.slot];
        keepSwapChainCurrent(loop);
        // Settled before the workload wait: a present queued during that wait does not turn this
        // one into a skipped one.
        const bool skip = loop.morePending || loop.swapChain->isEmpty();
        if (!waitForPresentWorkload(present)) {
            continue;
        }
        if (skip) {
            if (loop.morePending) {
                presentsPassedOver.fetch_add(1, std::memory_order_relaxed);
            } else {
                presentsNotShown.fetch_add(1, std::memory_order_relaxed);
            }
            loop.shared.skipInterpolation();
            // Skipped presents count as done, or waitForPresentId would go on waiting until a
            // later one.
            notifyPresentId(present);
        } else {
            threadPresent(present, loop.swapChainValid);
        }
        releasePresent(present);
    }
    releaseAcquireSemaphore(loop);
}

// Shows one present as one or more frames. The settings are copied once so that all of them use
// the same values. swapChainValid is the loop's own flag: a failed present clears it, the
// remaining frames are then not drawn, and keepSwapChainCurrent resizes before the next present.
void PresentQueue::threadPresent(const Present& present, bool& swapChainValid) {
    const PresentSettings settings = copyPresentSettings();
    if (!present.framebufferOperations.empty()) {
        // Has to finish before choosePicture, which takes renderTargetMutex as well; that mutex is
        // not recursive.
        performFramebufferOperations(present, settings);
    }
    // Held from the lookup of a target that the workload thread may draw
    // into until the first frame is presented.
    std::unique_lock targetLock(ext.sharedResources->renderTargetMutex, std::defer_lock);
    PresentPicture picture = choosePicture(present, settings, targetLock);
    createSwapChainFramebuffers(swapChainValid);

    // A refused acquire (no image in time, or a swap chain that asks to be
    // made again, which its needsResize then says) ends the present's
    // frames; the swap chain itself stays valid.
    bool acquireRefused = false;
    const uint64_t presentedBefore = framesPresented.load(std::memory_order_relaxed);
    // frames is read anew each round, since framePicture lowers it to i or less when an
    // interpolated frame was not rendered; that round draws nothing and is the last. It starts at
    // 1 or more, so round 0, which reports the present id, always runs.
    for (uint32_t i = 0; i < picture.frames; i++) {
        const PresentFrame frame = framePicture(settings, i, picture);
        uint32_t imageIndex = 0;
        bool acquired = false;
        if (i < picture.frames && swapChainValid && !acquireRefused) {
            acquired = drawFrame(present, settings, frame.texture, acquireRefused, imageIndex);
        }
        if (targetLock.owns_lock()) {
            targetLock.unlock();
        }
        if (frame.shown.has_value()) {
            ext.sharedResources->storeInterpolationShown(settings.interpolationIndex, *frame.shown);
        }
        // Reported before presentFrame, so waiting callers do not sit through its sleep.
        if (i == 0) {
            notifyPresentId(present);
        }
        if (acquired && swapChainValid) {
            presentFrame(settings, imageIndex, swapChainValid);
        }
    }
    if (framesPresented.load(std::memory_order_relaxed) == presentedBefore) {
        presentsNotShown.fetch_add(1, std::memory_order_relaxed);
    }
}

// The mutexes are taken one after another and not nested, so no lock order has to be kept here.
// The interpolation index is part of the copy so that all frames of the present refer to the same
// entry.
PresentQueue::PresentSettings PresentQueue::copyPresentSettings() {
    SharedQueueResources& shared = *ext.sharedResources;
    PresentSettings settings;
    {
        std::lock_guard lock(shared.configurationMutex);
        settings.resolutionScale = shared.resolutionScale;
        settings.presentationMode = shared.enhancementConfig.presentationMode;
        settings.removeBlackBorders = shared.enhancementConfig.removeBlackBorders;
        settings.filtering = shared.userConfig.filtering;
        settings.targetRate = shared.targetRate;
    }
    {
        std::lock_guard lock(shared.framebufferMutex);
        settings.gameRate = shared.gameRate;
    }
    {
        std::lock_guard lock(shared.renderTargetMutex);
        settings.multisampled = shared.renderTargetManager.multisampling.sampleCount >= 2;
    }
    {
        std::lock_guard lock(shared.interpolationMutex);
        settings.interpolationIndex = shared.interpolationIndex;
    }
    return settings;
}

void PresentQueue::performFramebufferOperations(const Present& present, const PresentSettings& settings) {
    SharedQueueResources& shared = *ext.sharedResources;
    RenderWorker* worker = ext.presentGraphicsWorker;
    ShaderLibrary* library = passLibrary(ext);
    std::lock_guard operationLock(framebufferOperationMutex);
    std::lock_guard targetLock(shared.renderTargetMutex);
    RenderWorkerExecution execution(worker);
    shared.framebufferManager.performOperations(worker, &ramChangePool, nullptr, library, nullptr,
                                                present.framebufferOperations, shared.renderTargetManager,
                                                settings.resolutionScale, 0, 0, nullptr);
}

// Finds what to show and how many frames it has. An invisible or empty VI gives one black frame
// and leaves targetLock unlocked. Otherwise the framebuffer at the VI's address is used if there
// is one, else the RDRAM copy that came with the present. The lock then stays held for
// threadPresent to release, except for a displayed framebuffer.
PresentQueue::PresentPicture PresentQueue::choosePicture(const Present& present, const PresentSettings& settings,
                                                         std::unique_lock<std::mutex>& targetLock) {
    // One frame without texture unless a framebuffer is found.
    PresentPicture picture;
    const VI& vi = present.vi;
    const VI::Size fbSize = vi.fbSize();
    if (!vi.visible() || fbSize.x == 0 || fbSize.y == 0) {
        return picture;
    }
    SharedQueueResources& shared = *ext.sharedResources;
    FramebufferManager& framebuffers = shared.framebufferManager;
    targetLock.lock();
    Framebuffer* viFramebuffer = presentFromRDRAM ? nullptr : framebuffers.find(vi.fbAddress());
    Framebuffer* shownFramebuffer = viFramebuffer;
    // A debugger framebuffer replaces the VI's one when found, but the VI's own must exist too:
    // without it the test below falls through to the RDRAM copy.
    if (present.useDebuggerFramebuffer) {
        Framebuffer* requested = framebuffers.find(present.debuggerFramebufferAddress);
        if (requested != nullptr) {
            shownFramebuffer = requested;
        }
    }

    // A 320 × 240 picture at siz 2 has 640 bytes a row and needs 153600 bytes in all; the product
    // is formed in 64 bits so it cannot wrap.
    const uint32_t rowBytes = (fbSize.x << vi.fbSiz()) >> 1;
    const bool wholeBytes =
        (vi.fbSiz() == 2 || vi.fbSiz() == 3) && present.framebufferBytes.size() >= uint64_t(rowBytes) * fbSize.y;
    if (viFramebuffer != nullptr && shownFramebuffer != nullptr) {
        shownFramebuffer = chooseEarlyPresent(present, settings.presentationMode, shownFramebuffer);
        picture.target = renderTargetPicture(*shownFramebuffer);
        // frames can exceed 1 in this branch alone. Releasing the lock here means framePicture
        // does not wait for an interpolated frame while holding it.
        if (shownFramebuffer->displayed) {
            std::lock_guard lock(shared.interpolationMutex);
            picture.frames = std::max(shared.interpolationEntries[settings.interpolationIndex].frameCount, 1u);
            targetLock.unlock();
        }
        pushShownVI(present, viFramebuffer->width);
    } else if (wholeBytes) {
        // Only a copy that holds the whole picture is decoded; anything
        // shorter (a reserved colour type has no pixel size) shows black.
        picture.target = decodeRDRAMPicture(present, rowBytes);
        pushShownVI(present, fbSize.x);
    }
    return picture;
}

// Returns the first early-present framebuffer that fits, marked displayed, or the one passed in
// when none does. Candidates passed on the way lose the mark, which choosePicture reads to decide
// on interpolated frames. With SkipBuffering a candidate fits when the VI history has its address,
// width and pixel size in a mode compatible with this present: it was on screen before and is
// shown without waiting for the VI to point at it again. Otherwise it must be the framebuffer
// passed in.
Framebuffer* PresentQueue::chooseEarlyPresent(const Present& present, int32_t presentationMode, Framebuffer* shown) {
    SharedQueueResources& shared = *ext.sharedResources;
    std::lock_guard lock(shared.framebufferMutex);
    for (const uint32_t address : shared.earlyPresentAddresses) {
        Framebuffer* candidate = shared.framebufferManager.find(address);
        if (candidate == nullptr) {
            continue;
        }
        candidate->displayed = false;
        bool chosen = false;
        if (presentationMode == EnhancementConfiguration::SkipBuffering && !present.useDebuggerFramebuffer) {
            for (const VIHistory::Entry& entry : viHistory.entries) {
                if (candidate->addressStart == entry.vi.fbAddress() && candidate->width == entry.fbWidth &&
                    candidate->siz == entry.vi.fbSiz() && entry.vi.compatibleWith(present.vi)) {
                    chosen = true;
                    break;
                }
            }
        } else {
            chosen = candidate == shown;
        }
        if (chosen) {
            candidate->displayed = true;
            return candidate;
        }
    }
    return shown;
}

// An empty target gives null and so a black frame. If the memory was last written as another type,
// such as depth, that target's region is first copied into the colour target so the picture holds
// the latest write. The caller holds renderTargetMutex.
RenderTarget* PresentQueue::renderTargetPicture(const Framebuffer& shown) {
    RenderWorker* worker = ext.presentGraphicsWorker;
    ShaderLibrary* library = passLibrary(ext);
    RenderTargetManager& targets = ext.sharedResources->renderTargetManager;
    RenderTarget* picture =
        targets.get(RenderTargetKey(shown.addressStart, shown.width, shown.siz, Framebuffer::Type::Color), true);
    if (picture->isEmpty()) {
        return nullptr;
    }
    if (shown.isLastWriteDifferent(Framebuffer::Type::Color)) {
        RenderTarget* writer =
            targets.get(RenderTargetKey(shown.addressStart, shown.width, shown.siz, shown.lastWriteType), true);
        const auto region = shown.lastWriteRegion();
        if (!writer->isEmpty() && writer != picture && region) {
            RenderWorkerExecution execution(worker);
            picture->copyFromTarget(worker, writer, region->left, region->top, region->width, region->height, library);
        }
    }
    return picture;
}

// Decodes the present's RDRAM copy into the colour target of the VI's address, at a scale of 1.
// The caller has checked that framebufferBytes holds the full picture. The target is cleared
// first, so an upload that yields no change shows the cleared target and not an earlier picture.
RenderTarget* PresentQueue::decodeRDRAMPicture(const Present& present, uint32_t rowBytes) {
    RenderWorker* worker = ext.presentGraphicsWorker;
    ShaderLibrary* library = passLibrary(ext);
    const VI& vi = present.vi;
    const VI::Size fbSize = vi.fbSize();
    screenFramebuffer.addressStart = vi.fbAddress();
    screenFramebuffer.addressEnd = vi.fbAddress() + rowBytes * fbSize.y;
    screenFramebuffer.width = fbSize.x;
    screenFramebuffer.height = fbSize.y;
    screenFramebuffer.siz = vi.fbSiz();
    RenderTarget* picture = ext.sharedResources->renderTargetManager.get(
        RenderTargetKey(vi.fbAddress(), fbSize.x, vi.fbSiz(), Framebuffer::Type::Color), true);
    picture->resize(worker, fbSize.x, fbSize.y);
    picture->resolutionScale = {1.0f, 1.0f};
    picture->downsampleMultiplier = 1;
    screenFramebuffer.nativeTarget.resetBufferHistory();
    {
        RenderWorkerExecution execution(worker);
        picture->clearColorTarget(worker);
        FramebufferChange* change =
            screenFramebuffer.readChangeFromBytes(worker, screenChangePool, Framebuffer::Type::Color, 0,
                                                  present.framebufferBytes.data(), 0, fbSize.y, library);
        if (change != nullptr) {
            picture->copyFromChanges(worker, *change, fbSize.x, fbSize.y, 0, library);
        }
    }
    // Comes after the scope above, because the commands recorded in it use the change.
    screenChangePool.reset();
    return picture->isEmpty() ? nullptr : picture;
}

// A VI equal to the newest entry is not stored again and a paused present not at all, so repeats
// do not push out the older modes that chooseEarlyPresent searches.
void PresentQueue::pushShownVI(const Present& present, uint32_t fbWidth) {
    if (!present.paused && !(viHistory.top().vi == present.vi)) {
        viHistory.pushVI(present.vi, fbWidth);
    }
}

void PresentQueue::createSwapChainFramebuffers(bool swapChainValid) {
    pelvrin::RenderSwapChain* swapChain = ext.swapChain;
    // After a failed resize the textures have no image views: no
    // framebuffers are made of them until a resize succeeds.
    if (swapChainFramebuffers.empty() && swapChainValid && !swapChain->isEmpty()) {
        for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
            const pelvrin::RenderTexture* attachment = swapChain->getTexture(i);
            pelvrin::RenderFramebufferDesc desc;
            desc.colorAttachments = &attachment;
            desc.colorAttachmentsCount = 1;
            swapChainFramebuffers.push_back(ext.device->createFramebuffer(desc));
        }
    }
}

// Picks the texture of frame i and the progress to report for it. When there are several frames,
// multisampling takes all of them from interpolatedTargets; without it frame 0 is the picture and
// the rest are shifted by one: of three frames, 1 and 2 use targets 0 and 1. A null texture is
// drawn as black.
PresentQueue::PresentFrame PresentQueue::framePicture(const PresentSettings& settings, uint32_t i,
                                                      PresentPicture& picture) {
    SharedQueueResources& shared = *ext.sharedResources;
    const uint32_t entryIndex = settings.interpolationIndex;
    PresentFrame frame;
    frame.texture = (i == 0) ? picture.target : nullptr;
    if (picture.frames >= 2 && (settings.multisampled || i > 0)) {
        // Without multisampling frame 0 is the picture itself.
        const uint32_t k = settings.multisampled ? i : i - 1;
        const bool rendered = shared.waitForInterpolatedFrame(entryIndex, k);
        std::lock_guard lock(shared.interpolationMutex);
        const InterpolationEntry& entry = shared.interpolationEntries[entryIndex];
        if (!rendered) {
            // Ends the present here: k is i or i - 1, so the new count is at most i. With i = 2 it
            // becomes 2 with multisampling and 1 without. Reporting frameCount marks the frames
            // left over as shown.
            picture.frames = std::min(i + 1, k);
            frame.shown = entry.frameCount;
        } else {
            frame.shown = entry.shown + 1;
        }
        frame.texture = (i < picture.frames && k < shared.interpolatedTargets.size())
                            ? shared.interpolatedTargets[k].get()
                            : nullptr;
    } else if (picture.frames == 1) {
        std::lock_guard lock(shared.interpolationMutex);
        frame.shown = shared.interpolationEntries[entryIndex].frameCount;
    }
    if (frame.texture != nullptr && frame.texture->isEmpty()) {
        frame.texture = nullptr;
    }
    return frame;
}

// Returns false when nothing was submitted, either because the acquire was refused or because the
// image has no framebuffer. Otherwise it waits for the GPU before returning, which allows one
// command list and one acquire semaphore to serve all frames.
bool PresentQueue::drawFrame(const Present& present, const PresentSettings& settings, RenderTarget* texture,
                             bool& acquireRefused, uint32_t& imageIndex) {
    pelvrin::RenderSwapChain* swapChain = ext.swapChain;
    RenderWorker* worker = ext.presentGraphicsWorker;
    pelvrin::RenderCommandList* list = worker->commandList.get();
    ShaderLibrary* library = passLibrary(ext);
    acquireRefused = !swapChain->acquireTexture(acquireSemaphore.get(), &imageIndex);
    if (acquireRefused || imageIndex >= swapChainFramebuffers.size()) {
        return false;
    }
    pelvrin::RenderTexture* image = swapChain->getTexture(imageIndex);
    list->begin();
    const pelvrin::RenderTextureBarrier toWrite{image, pelvrin::RenderTextureLayout::COLOR_WRITE};
    list->barriers(pelvrin::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);

    VIRenderer::RenderParams params;
    params.device = ext.device;
    params.commandList = list;
    params.swapChain = swapChain;
    params.shaderLibrary = ext.shaderLibrary;
    params.filtering = settings.filtering;
    params.vi = &present.vi;
    params.useFramebufferSize = settings.removeBlackBorders;
    // Comes before setFramebuffer, as resolving or downsampling records its own work into the same
    // list.
    pelvrin::RenderTexture* sampled = texture != nullptr ? sampledPicture(worker, library, *texture, params) : nullptr;

    pelvrin::RenderFramebuffer* framebuffer = swapChainFramebuffers[imageIndex].get();
    list->setFramebuffer(framebuffer);
    list->clearColor(0, pelvrin::RenderColor{0.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
    if (sampled != nullptr) {
        const pelvrin::RenderTextureBarrier toRead{sampled, pelvrin::RenderTextureLayout::SHADER_READ};
        list->barriers(pelvrin::RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        viRenderer->render(params);
    }
    if (RenderHookDraw draw = GetRenderHookDraw(); draw != nullptr) {
        draw(list, framebuffer);
    }
    // Held to the end of the function, past the fence wait, so code that takes this mutex cannot
    // replace the inspector while the GPU still uses what it drew.
    std::unique_lock inspectorLock(inspectorMutex);
    if (inspector != nullptr) {
        inspector->draw(list);
    }
    const pelvrin::RenderTextureBarrier toPresent{image, pelvrin::RenderTextureLayout::PRESENT};
    list->barriers(pelvrin::RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
    list->end();
    const pelvrin::RenderCommandList* lists[] = {list};
    pelvrin::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    // Chosen by image: the fence does not cover the wait of the present call, so a semaphore is
    // free for reuse only when its image is acquired again.
    pelvrin::RenderCommandSemaphore* signals[] = {releaseSemaphores[imageIndex].get()};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker->commandFence.get());
    worker->wait();
    return true;
}

// Paces the frame when the target rate lies above the game rate, then presents it. At a target of
// 60 the earliest time is 16666666 ns after the last present; the first present has no predecessor
// and does not sleep. The present waits on the semaphore that drawFrame's submission signals, so
// the image is not shown before its drawing is done.
void PresentQueue::presentFrame(const PresentSettings& settings, uint32_t imageIndex, bool& swapChainValid) {
    if (lastPresentTime != Timer::Timestamp() && settings.targetRate != 0 && settings.targetRate > settings.gameRate) {
        Timer::preciseSleepUntil(lastPresentTime + std::chrono::nanoseconds(1000000000ull / settings.targetRate));
    }
    if (presentWaitSupported) {
        ext.swapChain->wait();
    }
    lastPresentTime = Timer::current();
    pelvrin::RenderCommandSemaphore* release = releaseSemaphores[imageIndex].get();
    swapChainValid = ext.swapChain->present(imageIndex, &release, 1);
    if (swapChainValid) {
        framesPresented.fetch_add(1, std::memory_order_relaxed);
    }
    presentProfiler.logAndRestart();
}

void PresentQueue::notifyPresentId(const Present& present) {
    std::lock_guard lock(presentIdMutex);
    presentId = present.presentId;
    presentIdCondition.notify_all();
}

// Frees the oldest slot for advanceToNextPresent, which may be waiting for it, so it has to come
// after the slot's last use.
void PresentQueue::threadAdvanceBarrier() {
    std::lock_guard lock(cursorMutex);
    barrierCursor = (barrierCursor + 1) & 3;
    cursorCondition.notify_all();
}

} // namespace Veltra
