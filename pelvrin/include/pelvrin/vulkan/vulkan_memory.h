#pragma once

// The GPU memory allocator of a Vulkan device. A resource made outside a
// pool gets a memory block of its own (a dedicated allocation when the
// caller or the driver asks for one). A pool keeps blocks of one memory
// type and hands out space in them front to back; a block starts again at
// its beginning once everything placed in it is freed. Mapping counts:
// a block stays mapped until every map has had its unmap. Every operation
// may run on any thread.

#include <volk.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pelvrin/vulkan/vulkan_rules.h"

namespace pelvrin {

class VulkanMemoryPool;

// One VkDeviceMemory.
struct VulkanMemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
    void* mapped = nullptr;
    uint32_t mapCount = 0;
    // Pool blocks: the next free byte and the allocations still placed here.
    VkDeviceSize cursor = 0;
    uint32_t liveCount = 0;
};

struct VulkanAllocationInfo {
    uint32_t memoryType = 0;
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
};

struct VulkanAllocation {
    VulkanMemoryBlock* block = nullptr;
    VulkanMemoryPool* pool = nullptr; // null for a block of its own
    VulkanAllocationInfo info;
};

struct VulkanAllocationDesc {
    VulkanMemoryRequest request;
    bool dedicated = false;
    VulkanMemoryPool* pool = nullptr;
    VkDeviceSize minAlignment = 0;
};

struct VulkanPoolDesc {
    uint32_t memoryType = 0;
    VkDeviceSize blockSize = 0; // 0: the default
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0; // 0: no limit
    bool linear = false;        // space is always handed out front to back here
};

class VulkanMemoryPool {
public:
    VulkanMemoryPool(const VulkanPoolDesc& desc, VkDeviceSize blockSize) : desc(desc), blockSize(blockSize) {}
    VulkanPoolDesc desc;
    VkDeviceSize blockSize;
    std::vector<std::unique_ptr<VulkanMemoryBlock>> blocks;
};

class VulkanAllocator {
public:
    struct CreateInfo {
        VkInstance instance = VK_NULL_HANDLE;
        VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;
        uint32_t apiVersion = VK_API_VERSION_1_2;
        bool bufferDeviceAddress = false;
    };

    explicit VulkanAllocator(const CreateInfo& createInfo);
    ~VulkanAllocator();
    VulkanAllocator(const VulkanAllocator&) = delete;
    VulkanAllocator& operator=(const VulkanAllocator&) = delete;

    const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return properties; }

    // VK_ERROR_FEATURE_NOT_PRESENT when no memory type fits.
    VkResult findMemoryTypeIndex(uint32_t typeBits, const VulkanMemoryRequest& request, uint32_t* index) const;

    VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationDesc& allocationDesc,
                          VkBuffer* buffer, VulkanAllocation* allocation);
    void destroyBuffer(VkBuffer buffer, VulkanAllocation& allocation);
    VkResult createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationDesc& allocationDesc, VkImage* image,
                         VulkanAllocation* allocation);
    void destroyImage(VkImage image, VulkanAllocation& allocation);

    // The allocation's first byte.
    VkResult map(VulkanAllocation& allocation, void** data);
    void unmap(VulkanAllocation& allocation);

    VkResult createPool(const VulkanPoolDesc& desc, VulkanMemoryPool** pool);
    // Everything allocated from the pool must be freed first.
    void destroyPool(VulkanMemoryPool* pool);

private:
    VkResult allocate(const VkMemoryRequirements& requirements, bool dedicatedWanted, VkBuffer buffer, VkImage image,
                      const VulkanAllocationDesc& desc, VulkanAllocation* allocation);
    void free(VulkanAllocation& allocation);
    VkResult allocateBlock(uint32_t memoryType, VkDeviceSize size, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                           std::unique_ptr<VulkanMemoryBlock>* block);
    void freeBlock(VulkanMemoryBlock& block);
    VkResult allocateInPool(VulkanMemoryPool& pool, const VkMemoryRequirements& requirements, VkDeviceSize alignment,
                            VulkanAllocation* allocation);
    bool isCoherent(uint32_t memoryType) const;

    CreateInfo info;
    VkPhysicalDeviceMemoryProperties properties{};
    VkDeviceSize bufferImageGranularity = 1;
    std::mutex mutex;
};

} // namespace pelvrin
