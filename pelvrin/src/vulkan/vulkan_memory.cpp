/*
 * Creates a Vulkan Memory Allocator instance for one device and keeps count of the device memory
 * it takes. VMA calls noteAllocate and noteFree around its blocks of device memory, and these
 * update atomic counters. The statistics method reads the counters and adds VMA's own number of
 * allocations, which are the pieces placed inside those blocks.
 */
#include "pelvrin/vulkan/vulkan_memory.h"

#include "drimzel/log.hpp"

namespace pelvrin {

// Required flags rule memory types out, while preferred ones only rank those that are left. Any
// host access besides the two tested here adds no flag.
VmaAllocationCreateInfo vulkanAllocationCreateInfo(const VulkanMemoryRequest& request, VmaMemoryUsage usage) {
    VmaAllocationCreateInfo info{};
    info.usage = usage;
    info.requiredFlags = request.required;
    info.preferredFlags = request.preferred;
    if (request.hostAccess == VulkanHostAccess::SEQUENTIAL_WRITE) {
        info.flags |= VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
    } else if (request.hostAccess == VulkanHostAccess::RANDOM) {
        info.flags |= VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
    }
    return info;
}

VulkanAllocator::VulkanAllocator(const CreateInfo& createInfo) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(createInfo.physicalDevice, &properties);
    // The device's limit on memory allocations that exist at once, kept so that statistics can
    // report it beside the live count.
    allocationLimit = properties.limits.maxMemoryAllocationCount;

    VmaVulkanFunctions functions{};
    // VMA looks up the other functions through these two, so volk must have loaded them by now.
    functions.vkGetInstanceProcAddr = vkGetInstanceProcAddr;
    functions.vkGetDeviceProcAddr = vkGetDeviceProcAddr;
    VmaDeviceMemoryCallbacks callbacks{};
    callbacks.pfnAllocate = noteAllocate;
    callbacks.pfnFree = noteFree;
    // VMA passes this pointer to both callbacks for as long as it lives, so the object must not
    // move.
    callbacks.pUserData = this;

    VmaAllocatorCreateInfo info{};
    info.instance = createInfo.instance;
    info.physicalDevice = createInfo.physicalDevice;
    info.device = createInfo.device;
    info.vulkanApiVersion = createInfo.apiVersion;
    info.pVulkanFunctions = &functions;
    info.pDeviceMemoryCallbacks = &callbacks;
    if (createInfo.bufferDeviceAddress) {
        info.flags |= VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT;
    }
    const VkResult result = vmaCreateAllocator(&info, &vma);
    if (result != VK_SUCCESS) {
        drimzel::log::error(drimzel::log::render, "vmaCreateAllocator failed with error code 0x%X.",
                            static_cast<unsigned>(result));
        vma = VK_NULL_HANDLE;
    }
}

VulkanAllocator::~VulkanAllocator() {
    if (vma != VK_NULL_HANDLE) {
        vmaDestroyAllocator(vma);
    }
}

void VKAPI_PTR VulkanAllocator::noteAllocate(VmaAllocator, uint32_t, VkDeviceMemory, VkDeviceSize, void* self) {
    auto& allocator = *static_cast<VulkanAllocator*>(self);
    // Uses the value fetch_add returned, because a fresh load could already include another
    // thread's change.
    const uint32_t live = allocator.liveAllocations.fetch_add(1, std::memory_order_relaxed) + 1;
    allocator.totalAllocations.fetch_add(1, std::memory_order_relaxed);
    uint32_t peak = allocator.peakAllocations.load(std::memory_order_relaxed);
    // A failed exchange reloads peak. If live is 5 and another thread has just raised the peak
    // from 3 to 6, the loop ends and 6 stands.
    while (live > peak && !allocator.peakAllocations.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
}

void VKAPI_PTR VulkanAllocator::noteFree(VmaAllocator, uint32_t, VkDeviceMemory, VkDeviceSize, void* self) {
    static_cast<VulkanAllocator*>(self)->liveAllocations.fetch_sub(1, std::memory_order_relaxed);
}

VulkanMemoryStatistics VulkanAllocator::statistics() const {
    // The counters are loaded one by one, so while other threads allocate they may belong to
    // slightly different moments.
    VulkanMemoryStatistics counts;
    counts.liveAllocations = liveAllocations.load(std::memory_order_relaxed);
    counts.peakAllocations = peakAllocations.load(std::memory_order_relaxed);
    counts.totalAllocations = totalAllocations.load(std::memory_order_relaxed);
    counts.allocationLimit = allocationLimit;
    if (vma != VK_NULL_HANDLE) {
        VmaTotalStatistics total{};
        vmaCalculateStatistics(vma, &total);
        counts.liveResources = total.total.statistics.allocationCount;
    }
    return counts;
}

} // namespace pelvrin
