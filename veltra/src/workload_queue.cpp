#include "veltra/workload_queue.hpp"

#include "veltra/present_queue.hpp"
#include "veltra/shared_queue_resources.hpp"

namespace Veltra {

WorkloadQueue::WorkloadQueue() {
    for (Workload& workload : workloads) {
        workload.reset();
    }
}

WorkloadQueue::~WorkloadQueue() {
    running = false;
    {
        std::lock_guard lock(cursorMutex);
        cursorChanged.notify_all();
    }
    {
        std::lock_guard lock(idleMutex);
        idleChanged.notify_all();
    }
    if (renderThread.joinable()) {
        renderThread.join();
    }
    if (idleThread.joinable()) {
        idleThread.join();
    }
    std::lock_guard lock(workloadIdMutex);
    workloadIdChanged.notify_all();
}

void WorkloadQueue::reset() {
    for (Workload& workload : workloads) {
        workload.reset();
    }
    std::lock_guard cursorLock(cursorMutex);
    threadCursor = 0;
    writeCursor = 0;
    barrierCursor = 3;
    std::lock_guard idLock(workloadIdMutex);
    renderedWorkloadId = 0;
    lastPresentId = 0;
}

void WorkloadQueue::setup(const External& external) {
    ext = external;
    running = true;
}

void WorkloadQueue::advanceToNextWorkload() {
    const uint32_t next = (writeCursor + 1) % workloadRingSize;
    // The slot after the write cursor is free once the workload thread has
    // moved the barrier past it; the barrier's advance wakes this wait.
    std::unique_lock lock(cursorMutex);
    cursorChanged.wait(lock, [&] { return barrierCursor != next; });
    writeCursor = next;
    cursorChanged.notify_all();
}

void WorkloadQueue::repeatLastWorkload() {
    std::lock_guard lock(cursorMutex);
    threadCursor = previousWriteCursor();
    cursorChanged.notify_all();
}

uint32_t WorkloadQueue::previousWriteCursor() const {
    return (writeCursor == 0) ? (workloadRingSize - 1) : (writeCursor - 1);
}

void WorkloadQueue::waitForIdle() { std::lock_guard lock(renderMutex); }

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

void WorkloadQueue::updateMultisampling() {}

void WorkloadQueue::threadConfigurationUpdate(interop::uint2, WorkloadConfiguration&) {}

void WorkloadQueue::threadConfigurationValidate() {}

void WorkloadQueue::renderThreadLoop() {}

void WorkloadQueue::idleThreadLoop() {}

void WorkloadQueue::threadRenderFrame(GameFrame&, const GameFrame&, const WorkloadConfiguration&,
                                      const DebuggerRenderer&, float, float, float, const RenderTargetKey&, int32_t,
                                      RenderTarget*, uint32_t, bool, bool, bool, bool) {}

} // namespace Veltra
