#pragma once

// The GPU memory allocator of a Vulkan device: one Vulkan Memory Allocator
// instance, which buffers, textures and pools call directly, and the counts
// of the device memory it has made, for the render diagnostics. The
// allocator synchronises itself; every operation may run on any thread.

#include <vk_mem_alloc.h>
#include <volk.h>

#include <atomic>
#include <cstdint>

#include "pelvrin/vulkan/vulkan_rules.h"

namespace pelvrin {

// What the allocator has made, for the render diagnostics.
struct VulkanMemoryStatistics {
    // VkDeviceMemory objects alive now, at most at once, and made in all.
    uint32_t liveAllocations = 0;
    uint32_t peakAllocations = 0;
    uint64_t totalAllocations = 0;
    // Resources alive now (each holds one allocation of the allocator).
    uint32_t liveResources = 0;
    // The device's cap on live VkDeviceMemory objects.
    uint32_t allocationLimit = 0;
};

// The allocation request of a VulkanMemoryRequest under the given usage
// hint: required and preferred flags, and the host-access flag.
VmaAllocationCreateInfo vulkanAllocationCreateInfo(const VulkanMemoryRequest& request, VmaMemoryUsage usage);

class VulkanAllocator {
public:
    struct CreateInfo {
        VkInstance instance = VK_NULL_HANDLE;
        VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;
        uint32_t apiVersion = VK_API_VERSION_1_2;
        bool bufferDeviceAddress = false;
    };

    // `vma` stays null when the allocator could not be made (logged).
    explicit VulkanAllocator(const CreateInfo& createInfo);
    ~VulkanAllocator();
    VulkanAllocator(const VulkanAllocator&) = delete;
    VulkanAllocator& operator=(const VulkanAllocator&) = delete;

    VulkanMemoryStatistics statistics() const;

    VmaAllocator vma = VK_NULL_HANDLE;

private:
    static void VKAPI_PTR noteAllocate(VmaAllocator, uint32_t, VkDeviceMemory, VkDeviceSize, void* self);
    static void VKAPI_PTR noteFree(VmaAllocator, uint32_t, VkDeviceMemory, VkDeviceSize, void* self);

    uint32_t allocationLimit = 0;
    std::atomic<uint32_t> liveAllocations{0};
    std::atomic<uint32_t> peakAllocations{0};
    std::atomic<uint64_t> totalAllocations{0};
};

} // namespace pelvrin
