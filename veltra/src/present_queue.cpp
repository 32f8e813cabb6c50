#include "veltra/present_queue.hpp"

#include "veltra/inspector.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/vi_renderer.hpp"
#include "veltra/workload_queue.hpp"

namespace Veltra {

namespace {

std::atomic<RenderHookInit> renderHookInit{nullptr};
std::atomic<RenderHookDraw> renderHookDraw{nullptr};
std::atomic<RenderHookDeinit> renderHookDeinit{nullptr};

} // namespace

PresentQueue::PresentQueue() = default;

PresentQueue::~PresentQueue() {
    running = false;
    {
        std::lock_guard lock(cursorMutex);
        cursorCondition.notify_all();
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

void PresentQueue::setup(const External& external) {
    ext = external;
    viRenderer = std::make_unique<VIRenderer>();
    running = true;
}

void PresentQueue::reset() {
    std::lock_guard cursorLock(cursorMutex);
    presentCursor = 0;
    writeCursor = 0;
    barrierCursor = 0;
    std::lock_guard idLock(presentIdMutex);
    presentId = 0;
}

void PresentQueue::advanceToNextPresent() {
    const int32_t next = (writeCursor + 1) & 3;
    // The barrier's advance on the present thread wakes this wait.
    std::unique_lock lock(cursorMutex);
    cursorCondition.wait(lock, [&] { return barrierCursor != next; });
    writeCursor = next;
    cursorCondition.notify_all();
}

void PresentQueue::repeatLastPresent() {
    std::lock_guard lock(cursorMutex);
    presentCursor = previousWriteCursor();
    cursorCondition.notify_all();
}

int32_t PresentQueue::previousWriteCursor() const { return (writeCursor == 0) ? 3 : (writeCursor - 1); }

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

void PresentQueue::threadLoop() {}

void PresentQueue::threadPresent(const Present&, bool&) {}

void PresentQueue::notifyPresentId(const Present& present) {
    std::lock_guard lock(presentIdMutex);
    presentId = present.presentId;
    presentIdCondition.notify_all();
}

void PresentQueue::threadAdvanceBarrier() {
    std::lock_guard lock(cursorMutex);
    barrierCursor = (barrierCursor + 1) & 3;
    cursorCondition.notify_all();
}

} // namespace Veltra
