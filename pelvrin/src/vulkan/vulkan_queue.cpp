// Command queues, fences and semaphores of the Vulkan back end.

#include <cstdio>
#include <cstdlib>

#include "drimzel/log.hpp"
#include "pelvrin/vulkan/vulkan_commands.h"

namespace pelvrin {

namespace {

// A lost device cannot be recovered from: stop with a message instead of
// leaving every thread waiting on fences that will never be signalled.
void checkDeviceLost(VkResult result) {
    if (result == VK_ERROR_DEVICE_LOST) {
        std::fprintf(stderr, "The Vulkan device was lost.\n");
        std::abort();
    }
}

} // namespace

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
    if (queue.mutex == nullptr) {
        queue.mutex = std::make_unique<std::mutex>();
    }
    queue.attachedQueues.insert(commandQueue);
    return index;
}

void removeFromVulkanQueueFamily(VulkanQueueFamily& family, VulkanCommandQueue* commandQueue, uint32_t queueIndex) {
    family.queues[queueIndex].attachedQueues.erase(commandQueue);
}

// ---------------------------------------------------------------------------
// Fences and semaphores.
// ---------------------------------------------------------------------------

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    const VkResult result = vkCreateFence(device->vk, &info, nullptr, &fence);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateFence", result);
        fence = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (fence != VK_NULL_HANDLE) {
        vkDestroyFence(device->vk, fence, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
    VkSemaphoreCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    const VkResult result = vkCreateSemaphore(device->vk, &info, nullptr, &semaphore);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateSemaphore", result);
        semaphore = VK_NULL_HANDLE;
    }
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
    thread_local std::vector<VkSemaphore> waitSemaphoreVector;
    thread_local std::vector<VkSemaphore> signalSemaphoreVector;
    thread_local std::vector<VkCommandBuffer> commandBuffers;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    waitSemaphoreVector.clear();
    signalSemaphoreVector.clear();
    commandBuffers.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waitSemaphoreVector.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->semaphore);
    }
    waitStages.assign(waitSemaphoreCount, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signalSemaphoreVector.push_back(static_cast<VulkanCommandSemaphore*>(signalSemaphores[i])->semaphore);
    }
    for (uint32_t i = 0; i < commandListCount; i++) {
        commandBuffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->commandBuffer);
    }

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = waitSemaphoreCount;
    submit.pWaitSemaphores = waitSemaphoreCount > 0 ? waitSemaphoreVector.data() : nullptr;
    submit.pWaitDstStageMask = waitSemaphoreCount > 0 ? waitStages.data() : nullptr;
    submit.commandBufferCount = commandListCount;
    submit.pCommandBuffers = commandListCount > 0 ? commandBuffers.data() : nullptr;
    submit.signalSemaphoreCount = signalSemaphoreCount;
    submit.pSignalSemaphores = signalSemaphoreCount > 0 ? signalSemaphoreVector.data() : nullptr;

    auto* fence = static_cast<VulkanCommandFence*>(signalFence);
    VkResult result;
    {
        std::lock_guard<std::mutex> lock(*queue->mutex);
        result = vkQueueSubmit(queue->queue, 1, &submit, fence != nullptr ? fence->fence : VK_NULL_HANDLE);
    }
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkQueueSubmit", result);
        checkDeviceLost(result);
        // Nothing will signal the fence: let its wait return.
        if (fence != nullptr) {
            fence->submitFailed = true;
        }
    }
}

void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    auto* vulkanFence = static_cast<VulkanCommandFence*>(fence);
    if (vulkanFence->submitFailed) {
        drimzel::log::error(drimzel::log::render, "The submission that was to signal the fence failed.\n");
        vulkanFence->submitFailed = false;
        return;
    }
    const VkResult result = vkWaitForFences(device->vk, 1, &vulkanFence->fence, VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkWaitForFences", result);
        checkDeviceLost(result);
        return;
    }
    vkResetFences(device->vk, 1, &vulkanFence->fence);
}

} // namespace pelvrin
