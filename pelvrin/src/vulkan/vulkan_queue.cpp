// Command queues, fences and semaphores of the Vulkan back end.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drimzel/log.hpp"
#include "pelvrin/vulkan/vulkan_commands.h"
#include "pelvrin/vulkan/vulkan_rules.h"

namespace pelvrin {

namespace {

// Without a handler of the program's: the line, and the end.
[[noreturn]] void endAfterDeviceLoss(const std::string& message) {
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    // quick_exit skips static destructors, which could otherwise block on threads or objects that
    // still wait for the lost device.
    drimzel::log::error(drimzel::log::render, "%s", message.c_str());
    std::quick_exit(EXIT_FAILURE);
}

// Atomic because one thread may replace the handler while another reports a loss. It never holds
// null: the setter puts endAfterDeviceLoss in place of a null argument, so the call in
// checkVulkanDeviceLost needs no test.
std::atomic<VulkanDeviceLostHandler> deviceLostHandler{endAfterDeviceLoss};

} // namespace

// Returns the handler that was in force, so a caller can put it back later. Null restores the
// default one.
VulkanDeviceLostHandler setVulkanDeviceLostHandler(VulkanDeviceLostHandler handler) {
    return deviceLostHandler.exchange(handler != nullptr ? handler : endAfterDeviceLoss);
}

// A lost device cannot be recovered from: end with a message instead of
// leaving every thread waiting on fences that will never be signalled. The
// handler logs and shows the message, so that it is written once.
bool checkVulkanDeviceLost(VkResult result, const char* call) {
    if (result != VK_ERROR_DEVICE_LOST) {
        return false;
    }
    const std::string message = std::string("The Vulkan device was lost (") + (call != nullptr ? call : "a call") +
                                "): the GPU was reset or its driver stopped. The program ends.";
    // With the default handler this call does not come back. A handler that returns lets the
    // caller carry on down its own failure path, with true as the answer.
    deviceLostHandler.load()(message);
    return true;
}

// The slot is a position in device->queueFamilyIndices, not a Vulkan family index, so the device
// must fill that array in the same order: 0 for the default case, 1 for compute, 2 for copy.
uint32_t vulkanQueueFamilySlot(RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::COPY:
        return 2;
    case RenderCommandListType::COMPUTE:
        return 1;
    default:
        return 0;
    }
}

// The strict comparison gives a tie to the lowest index: loads of 2, 1 and 1 choose queue 1. The
// family needs at least one queue, since the result is used as an index straight away.
uint32_t leastLoadedVulkanQueue(const VulkanQueueFamily& family) {
    uint32_t chosen = 0;
    for (uint32_t i = 1; i < family.queues.size(); i++) {
        if (family.queues[i].attachedQueues.size() < family.queues[chosen].attachedQueues.size()) {
            chosen = i;
        }
    }
    return chosen;
}

uint32_t addToVulkanQueueFamily(VulkanQueueFamily& family, VulkanCommandQueue* commandQueue) {
    const uint32_t index = leastLoadedVulkanQueue(family);
    VulkanQueue& queue = family.queues[index];
    // The mutex is made at the first attachment and stays when command queues detach. Every
    // command queue that shares this VkQueue locks the same one.
    if (queue.mutex == nullptr) {
        queue.mutex = std::make_unique<std::mutex>();
    }
    queue.attachedQueues.insert(commandQueue);
    return index;
}

// The index must be the one addToVulkanQueueFamily returned for this command queue. Erasing the
// entry lowers the load that leastLoadedVulkanQueue compares.
void removeFromVulkanQueueFamily(VulkanQueueFamily& family, VulkanCommandQueue* commandQueue, uint32_t queueIndex) {
    family.queues[queueIndex].attachedQueues.erase(commandQueue);
}

// ---------------------------------------------------------------------------
// Fences and semaphores.
// ---------------------------------------------------------------------------

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // No flags are set, so the fence starts unsignalled and a wait blocks until a submission
    // signals it.
    vulkanCreated("vkCreateFence", vkCreateFence(device->vk, &info, nullptr, &fence), fence);
}

VulkanCommandFence::~VulkanCommandFence() {
    if (fence != VK_NULL_HANDLE) {
        vkDestroyFence(device->vk, fence, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
    VkSemaphoreCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    vulkanCreated("vkCreateSemaphore", vkCreateSemaphore(device->vk, &info, nullptr, &semaphore), semaphore);
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (semaphore != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->vk, semaphore, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Command queues.
// ---------------------------------------------------------------------------

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type) : device(device), type(type) {
    familyIndex = device->queueFamilyIndices[vulkanQueueFamilySlot(type)];
    VulkanQueueFamily& family = device->queueFamilies[familyIndex];
    queueIndex = addToVulkanQueueFamily(family, this);
    // This points into the family's own storage, so the list of queues must not be reallocated
    // while a command queue exists.
    queue = &family.queues[queueIndex];
}

VulkanCommandQueue::~VulkanCommandQueue() {
    removeFromVulkanQueueFamily(device->queueFamilies[familyIndex], this, queueIndex);
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return std::make_unique<VulkanCommandList>(this);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                                             RenderCommandFence* signalFence) {
    // One set of arrays per thread keeps its capacity between calls without a lock. They still
    // hold the last submission's entries, hence the clearing below.
    thread_local std::vector<VkSemaphore> waitSemaphoreVector;
    thread_local std::vector<VkSemaphore> signalSemaphoreVector;
    thread_local std::vector<VkCommandBuffer> commandBuffers;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    waitSemaphoreVector.clear();
    signalSemaphoreVector.clear();
    commandBuffers.clear();
    waitStages.clear();
    const VkQueueFlags familyFlags = device->queueFamilies[familyIndex].flags;
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        auto* semaphore = static_cast<VulkanCommandSemaphore*>(waitSemaphores[i]);
        waitSemaphoreVector.push_back(semaphore->semaphore);
        // The flag is read here before the next loop clears it, so a semaphore that is both waited
        // on and signalled still gets the stages for its earlier signal.
        waitStages.push_back(vulkanSemaphoreWaitStages(familyFlags, semaphore->signalledByAcquire));
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        auto* semaphore = static_cast<VulkanCommandSemaphore*>(signalSemaphores[i]);
        signalSemaphoreVector.push_back(semaphore->semaphore);
        // The next signal comes from this submission and not from an image acquire, and a later
        // wait picks its stages by that.
        semaphore->signalledByAcquire = false;
    }
    for (uint32_t i = 0; i < commandListCount; i++) {
        commandBuffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->commandBuffer);
    }

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = waitSemaphoreCount;
    submit.pWaitSemaphores = waitSemaphoreCount > 0 ? waitSemaphoreVector.data() : nullptr;
    // Runs parallel to pWaitSemaphores: entry i is the stage mask at which semaphore i is waited
    // for.
    submit.pWaitDstStageMask = waitSemaphoreCount > 0 ? waitStages.data() : nullptr;
    submit.commandBufferCount = commandListCount;
    submit.pCommandBuffers = commandListCount > 0 ? commandBuffers.data() : nullptr;
    submit.signalSemaphoreCount = signalSemaphoreCount;
    submit.pSignalSemaphores = signalSemaphoreCount > 0 ? signalSemaphoreVector.data() : nullptr;

    auto* fence = static_cast<VulkanCommandFence*>(signalFence);
    VkResult result;
    {
        // Vulkan wants access to a VkQueue serialised by the caller, and several command queues
        // may share this one. The lock covers the submission alone, not the preparation or the
        // error handling.
        std::lock_guard<std::mutex> lock(*queue->mutex);
        result = vkQueueSubmit(queue->queue, 1, &submit, fence != nullptr ? fence->fence : VK_NULL_HANDLE);
    }
    if (!vulkanSucceeded("vkQueueSubmit", result)) {
        checkVulkanDeviceLost(result, "vkQueueSubmit");
        // Nothing will signal the fence: let its wait return.
        if (fence != nullptr) {
            fence->submitFailed = true;
        }
    }
}

void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    auto* vulkanFence = static_cast<VulkanCommandFence*>(fence);
    // A failed submission is reported once and the flag cleared, so the fence can serve another
    // submission. Waiting instead would block without end, as the timeout below is unlimited.
    if (vulkanFence->submitFailed) {
        drimzel::log::error(drimzel::log::render, "The submission that was to signal the fence failed.\n");
        vulkanFence->submitFailed = false;
        return;
    }
    const VkResult result = vkWaitForFences(device->vk, 1, &vulkanFence->fence, VK_TRUE, UINT64_MAX);
    if (!vulkanSucceeded("vkWaitForFences", result)) {
        checkVulkanDeviceLost(result, "vkWaitForFences");
        return;
    }
    // A fence must be unsignalled when it is submitted again. The wait thus uses up the signal: a
    // second wait without a new submission between them would block.
    vkResetFences(device->vk, 1, &vulkanFence->fence);
}

} // namespace pelvrin
