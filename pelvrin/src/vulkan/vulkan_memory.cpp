#include "pelvrin/vulkan/vulkan_memory.h"

#include <algorithm>

namespace pelvrin {

VulkanAllocator::VulkanAllocator(const CreateInfo& createInfo) : info(createInfo) {
    vkGetPhysicalDeviceMemoryProperties(info.physicalDevice, &properties);
    VkPhysicalDeviceProperties deviceProperties{};
    vkGetPhysicalDeviceProperties(info.physicalDevice, &deviceProperties);
    bufferImageGranularity = std::max<VkDeviceSize>(1, deviceProperties.limits.bufferImageGranularity);
    nonCoherentAtomSize = std::max<VkDeviceSize>(1, deviceProperties.limits.nonCoherentAtomSize);
    const uint32_t deviceLimit = deviceProperties.limits.maxMemoryAllocationCount;
    counts.allocationLimit = info.allocationLimit != 0 && (deviceLimit == 0 || info.allocationLimit < deviceLimit)
                                 ? info.allocationLimit
                                 : deviceLimit;
    if (counts.allocationLimit == 0) {
        counts.allocationLimit = UINT32_MAX;
    }
}

VulkanAllocator::~VulkanAllocator() {
    for (auto& lists : sharedBlocks) {
        for (auto& list : lists) {
            for (auto& block : list) {
                freeBlock(*block);
            }
        }
    }
}

VkResult VulkanAllocator::findMemoryTypeIndex(uint32_t typeBits, const VulkanMemoryRequest& request,
                                              uint32_t* index) const {
    const int32_t type = findVulkanMemoryType(properties, typeBits, request);
    if (type < 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    *index = uint32_t(type);
    return VK_SUCCESS;
}

bool VulkanAllocator::isCoherent(uint32_t memoryType) const {
    return (properties.memoryTypes[memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
}

VkResult VulkanAllocator::allocateBlock(uint32_t memoryType, VkDeviceSize size, VkBuffer dedicatedBuffer,
                                        VkImage dedicatedImage, std::unique_ptr<VulkanMemoryBlock>* block) {
    if (counts.liveAllocations >= counts.allocationLimit) {
        return VK_ERROR_TOO_MANY_OBJECTS;
    }
    VkMemoryAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryType;
    const void** next = &allocateInfo.pNext;

    VkMemoryDedicatedAllocateInfo dedicatedInfo{};
    if (dedicatedBuffer != VK_NULL_HANDLE || dedicatedImage != VK_NULL_HANDLE) {
        dedicatedInfo.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
        dedicatedInfo.buffer = dedicatedBuffer;
        dedicatedInfo.image = dedicatedImage;
        *next = &dedicatedInfo;
        next = &dedicatedInfo.pNext;
    }
    // Memory a device address may point into must say so when it is made.
    VkMemoryAllocateFlagsInfo flagsInfo{};
    if (info.bufferDeviceAddress) {
        flagsInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
        flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        *next = &flagsInfo;
        next = &flagsInfo.pNext;
    }

    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = vkAllocateMemory(info.device, &allocateInfo, nullptr, &memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    counts.liveAllocations++;
    counts.peakAllocations = std::max(counts.peakAllocations, counts.liveAllocations);
    counts.totalAllocations++;
    auto created = std::make_unique<VulkanMemoryBlock>();
    created->memory = memory;
    created->size = size;
    created->memoryType = memoryType;
    *block = std::move(created);
    return VK_SUCCESS;
}

void VulkanAllocator::freeBlock(VulkanMemoryBlock& block) {
    if (block.mapped != nullptr) {
        vkUnmapMemory(info.device, block.memory);
        block.mapped = nullptr;
        block.mapCount = 0;
    }
    vkFreeMemory(info.device, block.memory, nullptr);
    block.memory = VK_NULL_HANDLE;
    counts.liveAllocations--;
}

VkDeviceSize VulkanAllocator::sharedBlockSize(uint32_t memoryType) const {
    if (info.sharedBlockSize != 0) {
        return info.sharedBlockSize;
    }
    return vulkanSharedBlockSize(properties.memoryHeaps[properties.memoryTypes[memoryType].heapIndex].size);
}

VkResult VulkanAllocator::allocateShared(uint32_t memoryType, uint32_t kind, const VkMemoryRequirements& requirements,
                                         VkDeviceSize alignment, VulkanAllocation* allocation) {
    auto& blocks = sharedBlocks[memoryType][kind];
    auto place = [&](VulkanMemoryBlock& block) {
        const uint64_t offset = block.space->allocate(requirements.size, alignment);
        if (offset == VulkanBlockSpace::NoSpace) {
            return false;
        }
        block.liveCount++;
        allocation->block = &block;
        allocation->pool = nullptr;
        allocation->info = {memoryType, block.memory, offset, requirements.size};
        return true;
    };
    for (const auto& block : blocks) {
        if (place(*block)) {
            return VK_SUCCESS;
        }
    }
    const VkDeviceSize blockSize = std::max(sharedBlockSize(memoryType), requirements.size);
    std::unique_ptr<VulkanMemoryBlock> block;
    const VkResult result = allocateBlock(memoryType, blockSize, VK_NULL_HANDLE, VK_NULL_HANDLE, &block);
    if (result != VK_SUCCESS) {
        return result;
    }
    block->space = std::make_unique<VulkanBlockSpace>(blockSize);
    blocks.push_back(std::move(block));
    place(*blocks.back());
    return VK_SUCCESS;
}

VkResult VulkanAllocator::allocateInPool(VulkanMemoryPool& pool, const VkMemoryRequirements& requirements,
                                         VkDeviceSize alignment, VulkanAllocation* allocation) {
    if ((requirements.memoryTypeBits & (1u << pool.desc.memoryType)) == 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    auto place = [&](VulkanMemoryBlock& block) {
        const VkDeviceSize offset = vulkanAlignUp(block.cursor, alignment);
        if (offset + requirements.size > block.size) {
            return false;
        }
        block.cursor = offset + requirements.size;
        block.liveCount++;
        allocation->block = &block;
        allocation->pool = &pool;
        allocation->info = {block.memoryType, block.memory, offset, requirements.size};
        return true;
    };
    for (const auto& block : pool.blocks) {
        if (place(*block)) {
            return VK_SUCCESS;
        }
    }
    if (pool.desc.maxBlockCount != 0 && pool.blocks.size() >= pool.desc.maxBlockCount) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    if (requirements.size > pool.blockSize) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    std::unique_ptr<VulkanMemoryBlock> block;
    const VkResult result = allocateBlock(pool.desc.memoryType, pool.blockSize, VK_NULL_HANDLE, VK_NULL_HANDLE, &block);
    if (result != VK_SUCCESS) {
        return result;
    }
    pool.blocks.push_back(std::move(block));
    place(*pool.blocks.back());
    return VK_SUCCESS;
}

VkResult VulkanAllocator::allocate(const VkMemoryRequirements& requirements, DriverWish wish, VkBuffer buffer,
                                   VkImage image, bool optimalImage, const VulkanAllocationDesc& desc,
                                   VulkanAllocation* allocation) {
    VkDeviceSize alignment = std::max(requirements.alignment, desc.minAlignment);
    std::lock_guard lock(mutex);
    uint32_t memoryType = 0;
    if (desc.pool != nullptr) {
        memoryType = desc.pool->desc.memoryType;
        if ((requirements.memoryTypeBits & (1u << memoryType)) == 0) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
    } else {
        const VkResult found = findMemoryTypeIndex(requirements.memoryTypeBits, desc.request, &memoryType);
        if (found != VK_SUCCESS) {
            return found;
        }
    }
    // Space shared with others starts and ends on an atom of non-coherent
    // memory, so that flushing one resource never touches another's bytes.
    VkMemoryRequirements placed = requirements;
    const bool hostVisible =
        (properties.memoryTypes[memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
    if (hostVisible && !isCoherent(memoryType)) {
        alignment = std::max(alignment, nonCoherentAtomSize);
        placed.size = vulkanAlignUp(placed.size, nonCoherentAtomSize);
    }
    const bool dedicatedAsked = desc.dedicated || wish.required;
    if (desc.pool != nullptr && !dedicatedAsked) {
        // Buffers and images may share a pool block: keep them a granule apart.
        const VkResult result =
            allocateInPool(*desc.pool, placed, std::max(alignment, bufferImageGranularity), allocation);
        if (result == VK_SUCCESS) {
            counts.liveResources++;
            counts.totalResources++;
        }
        return result;
    }
    const VkDeviceSize blockSize = sharedBlockSize(memoryType);
    const bool atLimit = counts.liveAllocations >= counts.allocationLimit;
    const VulkanPlacement placement =
        desc.pool != nullptr
            ? VulkanPlacement::OWN
            : vulkanPlacement(requirements.size, blockSize, dedicatedAsked, wish.prefers, wish.required, atLimit);
    VkResult result = VK_SUCCESS;
    if (placement == VulkanPlacement::SHARED) {
        const uint32_t kind = vulkanSharedBlockKind(optimalImage);
        result = allocateShared(memoryType, kind, placed, alignment, allocation);
    } else {
        std::unique_ptr<VulkanMemoryBlock> block;
        const bool dedicated = dedicatedAsked || wish.prefers;
        result = allocateBlock(memoryType, requirements.size, dedicated ? buffer : VK_NULL_HANDLE,
                               dedicated ? image : VK_NULL_HANDLE, &block);
        if (result == VK_SUCCESS) {
            allocation->pool = nullptr;
            allocation->info = {memoryType, block->memory, 0, requirements.size};
            allocation->block = block.release();
        }
    }
    if (result == VK_SUCCESS) {
        counts.liveResources++;
        counts.totalResources++;
    }
    return result;
}

void VulkanAllocator::free(VulkanAllocation& allocation) {
    if (allocation.block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex);
    counts.liveResources--;
    VulkanMemoryBlock& block = *allocation.block;
    if (allocation.pool != nullptr) {
        if (block.liveCount > 0 && --block.liveCount == 0) {
            block.cursor = 0;
        }
    } else if (block.space != nullptr) {
        const bool hostVisible =
            (properties.memoryTypes[block.memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
        const VkDeviceSize size = hostVisible && !isCoherent(block.memoryType)
                                      ? vulkanAlignUp(allocation.info.size, nonCoherentAtomSize)
                                      : allocation.info.size;
        block.space->free(allocation.info.offset, size);
        block.liveCount--;
        if (block.liveCount == 0) {
            // One empty block of a list is kept for the next resources.
            for (auto& list : sharedBlocks[block.memoryType]) {
                auto it = std::find_if(list.begin(), list.end(), [&](const auto& b) { return b.get() == &block; });
                if (it == list.end()) {
                    continue;
                }
                const bool anotherEmpty = std::any_of(
                    list.begin(), list.end(), [&](const auto& b) { return b.get() != &block && b->liveCount == 0; });
                if (anotherEmpty) {
                    freeBlock(block);
                    list.erase(it);
                }
                break;
            }
        }
    } else {
        freeBlock(block);
        delete &block;
    }
    allocation = {};
}

namespace {

VulkanAllocator::DriverWish driverWish(const VkMemoryDedicatedRequirements& dedicated) {
    return {dedicated.prefersDedicatedAllocation == VK_TRUE, dedicated.requiresDedicatedAllocation == VK_TRUE};
}

} // namespace

VkResult VulkanAllocator::createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationDesc& allocationDesc,
                                       VkBuffer* buffer, VulkanAllocation* allocation) {
    *buffer = VK_NULL_HANDLE;
    *allocation = {};
    VkBuffer created = VK_NULL_HANDLE;
    VkResult result = vkCreateBuffer(info.device, &bufferInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkBufferMemoryRequirementsInfo2 requirementsInfo{};
    requirementsInfo.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2;
    requirementsInfo.buffer = created;
    VkMemoryDedicatedRequirements dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
    VkMemoryRequirements2 requirements{};
    requirements.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    requirements.pNext = &dedicated;
    vkGetBufferMemoryRequirements2(info.device, &requirementsInfo, &requirements);

    VulkanAllocation placed;
    result = allocate(requirements.memoryRequirements, driverWish(dedicated), created, VK_NULL_HANDLE, false,
                      allocationDesc, &placed);
    if (result == VK_SUCCESS) {
        result = bindLocked(
            [&] { return vkBindBufferMemory(info.device, created, placed.info.deviceMemory, placed.info.offset); });
        if (result != VK_SUCCESS) {
            free(placed);
        }
    }
    if (result != VK_SUCCESS) {
        vkDestroyBuffer(info.device, created, nullptr);
        return result;
    }
    *buffer = created;
    *allocation = placed;
    return VK_SUCCESS;
}

void VulkanAllocator::destroyBuffer(VkBuffer buffer, VulkanAllocation& allocation) {
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(info.device, buffer, nullptr);
    }
    free(allocation);
}

VkResult VulkanAllocator::createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationDesc& allocationDesc,
                                      VkImage* image, VulkanAllocation* allocation) {
    *image = VK_NULL_HANDLE;
    *allocation = {};
    VkImage created = VK_NULL_HANDLE;
    VkResult result = vkCreateImage(info.device, &imageInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkImageMemoryRequirementsInfo2 requirementsInfo{};
    requirementsInfo.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
    requirementsInfo.image = created;
    VkMemoryDedicatedRequirements dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
    VkMemoryRequirements2 requirements{};
    requirements.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    requirements.pNext = &dedicated;
    vkGetImageMemoryRequirements2(info.device, &requirementsInfo, &requirements);

    // A driver that requires memory of the image's own gets it even from a pool.
    VulkanAllocation placed;
    result = allocate(requirements.memoryRequirements, driverWish(dedicated), VK_NULL_HANDLE, created,
                      imageInfo.tiling == VK_IMAGE_TILING_OPTIMAL, allocationDesc, &placed);
    if (result == VK_SUCCESS) {
        result = bindLocked(
            [&] { return vkBindImageMemory(info.device, created, placed.info.deviceMemory, placed.info.offset); });
        if (result != VK_SUCCESS) {
            free(placed);
        }
    }
    if (result != VK_SUCCESS) {
        vkDestroyImage(info.device, created, nullptr);
        return result;
    }
    *image = created;
    *allocation = placed;
    return VK_SUCCESS;
}

void VulkanAllocator::destroyImage(VkImage image, VulkanAllocation& allocation) {
    if (image != VK_NULL_HANDLE) {
        vkDestroyImage(info.device, image, nullptr);
    }
    free(allocation);
}

// The whole non-coherent atoms of the allocation's own range in its block:
// its neighbours' bytes are left alone.
VkMappedMemoryRange VulkanAllocator::atomRange(const VulkanAllocation& allocation) const {
    const VulkanMemoryBlock& block = *allocation.block;
    const VulkanMappedRange atoms =
        vulkanAtomRange(allocation.info.offset, allocation.info.size, nonCoherentAtomSize, block.size);
    return {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, block.memory, atoms.offset, atoms.size};
}

VkResult VulkanAllocator::map(VulkanAllocation& allocation, void** data) {
    *data = nullptr;
    if (allocation.block == nullptr) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    std::lock_guard lock(mutex);
    VulkanMemoryBlock& block = *allocation.block;
    if ((properties.memoryTypes[block.memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    if (block.mapCount == 0) {
        const VkResult result = vkMapMemory(info.device, block.memory, 0, VK_WHOLE_SIZE, 0, &block.mapped);
        if (result != VK_SUCCESS) {
            block.mapped = nullptr;
            return result;
        }
    }
    block.mapCount++;
    if (!isCoherent(block.memoryType)) {
        // What the GPU wrote to this allocation made visible to the host;
        // its neighbours' bytes are left alone.
        const VkMappedMemoryRange range = atomRange(allocation);
        vkInvalidateMappedMemoryRanges(info.device, 1, &range);
    }
    *data = static_cast<uint8_t*>(block.mapped) + allocation.info.offset;
    return VK_SUCCESS;
}

void VulkanAllocator::unmap(VulkanAllocation& allocation) {
    if (allocation.block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex);
    VulkanMemoryBlock& block = *allocation.block;
    if (block.mapCount == 0) {
        return;
    }
    if (!isCoherent(block.memoryType)) {
        const VkMappedMemoryRange range = atomRange(allocation);
        vkFlushMappedMemoryRanges(info.device, 1, &range);
    }
    if (--block.mapCount == 0) {
        vkUnmapMemory(info.device, block.memory);
        block.mapped = nullptr;
    }
}

VkResult VulkanAllocator::createPool(const VulkanPoolDesc& desc, VulkanMemoryPool** pool) {
    *pool = nullptr;
    if (desc.memoryType >= properties.memoryTypeCount) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    VkDeviceSize blockSize = desc.blockSize;
    if (blockSize == 0) {
        blockSize = sharedBlockSize(desc.memoryType);
    }
    auto created = std::make_unique<VulkanMemoryPool>(desc, blockSize);
    std::lock_guard lock(mutex);
    for (uint32_t i = 0; i < desc.minBlockCount; i++) {
        std::unique_ptr<VulkanMemoryBlock> block;
        const VkResult result = allocateBlock(desc.memoryType, blockSize, VK_NULL_HANDLE, VK_NULL_HANDLE, &block);
        if (result != VK_SUCCESS) {
            for (auto& made : created->blocks) {
                freeBlock(*made);
            }
            return result;
        }
        created->blocks.push_back(std::move(block));
    }
    *pool = created.release();
    return VK_SUCCESS;
}

VulkanMemoryStatistics VulkanAllocator::statistics() {
    std::lock_guard lock(mutex);
    return counts;
}

void VulkanAllocator::destroyPool(VulkanMemoryPool* pool) {
    if (pool == nullptr) {
        return;
    }
    std::lock_guard lock(mutex);
    for (auto& block : pool->blocks) {
        freeBlock(*block);
    }
    delete pool;
}

} // namespace pelvrin
