#pragma once

// The renderer's unit of GPU submission: a named command queue, one command
// list recorded again and again, and one fence, made on one device. A user
// records into commandList, then either leaves a RenderWorkerExecution scope
// or calls end, execute and wait itself (so that it can do other CPU work in
// between). Each wait pairs with the one execution before it; nothing is
// recorded into the list again until that wait returned. One thread at a
// time records into and submits a worker.

#include <memory>
#include <string>

#include "pelvrin/render_interface.h"

namespace Veltra {

struct RenderWorker {
    // Creates the queue, its list and the fence, in that order.
    RenderWorker(pelvrin::RenderDevice* device, const std::string& name, pelvrin::RenderCommandListType type);
    // Releases the fence, the list, then the queue.
    ~RenderWorker() = default;
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // Submits the ended list, signalling commandFence; does not wait.
    void execute();
    // Blocks until the last execution completed on the GPU and leaves the
    // fence reset for the next one.
    void wait();

    // Not owned; other code creates its resources on it.
    pelvrin::RenderDevice* device;
    std::string name;
    std::unique_ptr<pelvrin::RenderCommandQueue> commandQueue;
    std::unique_ptr<pelvrin::RenderCommandList> commandList;
    std::unique_ptr<pelvrin::RenderCommandFence> commandFence;
};

// One recording on a worker: begins on construction; ends, executes and
// waits on destruction. A failure inside the destructor ends the program.
struct RenderWorkerExecution {
    explicit RenderWorkerExecution(RenderWorker* worker);
    ~RenderWorkerExecution() noexcept;
    RenderWorkerExecution(const RenderWorkerExecution&) = delete;
    RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

    RenderWorker* worker;
};

} // namespace Veltra
