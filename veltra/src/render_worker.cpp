/*
 * Bundles a queue, command list and fence; RenderWorkerExecution begins recording when
 * constructed, then ends, submits and waits for the GPU when destroyed.
 */
#include "veltra/render_worker.hpp"

namespace Veltra {

// The command list is created from the queue, so commandQueue must be declared before commandList
// in the class.
RenderWorker::RenderWorker(pelvrin::RenderDevice* device, const std::string& name, pelvrin::RenderCommandListType type)
    : device(device), name(name), commandQueue(device->createCommandQueue(type)),
      commandList(commandQueue->createCommandList()), commandFence(device->createCommandFence()) {}

void RenderWorker::execute() {
    const pelvrin::RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() { commandQueue->waitForCommandFence(commandFence.get()); }

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* worker) : worker(worker) { worker->commandList->begin(); }

RenderWorkerExecution::~RenderWorkerExecution() noexcept {
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

} // namespace Veltra
