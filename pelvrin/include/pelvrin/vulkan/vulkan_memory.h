#pragma once

// The GPU memory allocator of a Vulkan device. Small resources made outside
// a pool share blocks of their memory type (kept apart by kind, see
// vulkanSharedBlockKind) and are placed first fit; a resource gets a memory
// block of its own when the caller asks, when the driver prefers or
// requires one, or when it is too large to share (vulkanPlacement). A
// shared block goes back to the driver once it is empty and another empty
// one of its list is kept. A pool keeps blocks of one memory type and hands
// out space in them front to back; a block starts again at its beginning
// once everything placed in it is freed. The count of live
// VkDeviceMemory objects never passes the device's
// maxMemoryAllocationCount (or a lower cap given at creation): a block
// that would pass it is not asked for and the creation fails with
// VK_ERROR_TOO_MANY_OBJECTS. Mapping counts: a block stays mapped until
// every map has had its unmap; non-coherent memory is flushed and
// invalidated over the allocation's own atoms only. Every operation may
// run on any thread.

#include <volk.h>

#include <array>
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
    // Shared blocks: their free space.
    std::unique_ptr<VulkanBlockSpace> space;
};

// What the allocator has made, for the render diagnostics.
struct VulkanMemoryStatistics {
    // VkDeviceMemory objects alive now, at most at once, and made in all.
    uint32_t liveAllocations = 0;
    uint32_t peakAllocations = 0;
    uint64_t totalAllocations = 0;
    // Resources alive now and placed in all (each once had memory of its
    // own).
    uint32_t liveResources = 0;
    uint64_t totalResources = 0;
    // The cap on live allocations.
    uint32_t allocationLimit = 0;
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
        // A cap on live allocations below the device's
        // maxMemoryAllocationCount; 0 for the device's.
        uint32_t allocationLimit = 0;
        // The size of shared blocks; 0 for vulkanSharedBlockSize of the heap.
        VkDeviceSize sharedBlockSize = 0;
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

    VulkanMemoryStatistics statistics();

    // What VK_KHR_dedicated_allocation says of a resource.
    struct DriverWish {
        bool prefers = false;
        bool required = false;
    };

private:
    VkResult allocate(const VkMemoryRequirements& requirements, DriverWish wish, VkBuffer buffer, VkImage image,
                      bool optimalImage, const VulkanAllocationDesc& desc, VulkanAllocation* allocation);
    VkResult allocateShared(uint32_t memoryType, uint32_t kind, const VkMemoryRequirements& requirements,
                            VkDeviceSize alignment, VulkanAllocation* allocation);
    VkDeviceSize sharedBlockSize(uint32_t memoryType) const;
    void free(VulkanAllocation& allocation);
    VkResult allocateBlock(uint32_t memoryType, VkDeviceSize size, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                           std::unique_ptr<VulkanMemoryBlock>* block);
    void freeBlock(VulkanMemoryBlock& block);
    VkResult allocateInPool(VulkanMemoryPool& pool, const VkMemoryRequirements& requirements, VkDeviceSize alignment,
                            VulkanAllocation* allocation);
    bool isCoherent(uint32_t memoryType) const;
    VkMappedMemoryRange atomRange(const VulkanAllocation& allocation) const;
    // A bind under the lock: resources share blocks that another thread may
    // be mapping or unmapping, and a map needs the block's memory to itself.
    template <typename Bind>
    VkResult bindLocked(Bind bind) {
        std::lock_guard lock(mutex);
        return bind();
    }

    CreateInfo info;
    VkPhysicalDeviceMemoryProperties properties{};
    VkDeviceSize bufferImageGranularity = 1;
    VkDeviceSize nonCoherentAtomSize = 1;
    std::mutex mutex;
    // Shared blocks by memory type and kind.
    std::array<std::array<std::vector<std::unique_ptr<VulkanMemoryBlock>>, 2>, VK_MAX_MEMORY_TYPES> sharedBlocks;
    VulkanMemoryStatistics counts;
};

} // namespace pelvrin
