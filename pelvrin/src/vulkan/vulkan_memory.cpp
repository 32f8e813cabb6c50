#include "pelvrin/vulkan/vulkan_memory.h"

#include <algorithm>

namespace pelvrin {

namespace {

constexpr VkDeviceSize LargestDefaultBlockSize = 256ull << 20;

VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

} // namespace

VulkanAllocator::VulkanAllocator(const CreateInfo& createInfo) : info(createInfo) {
    vkGetPhysicalDeviceMemoryProperties(info.physicalDevice, &properties);
    VkPhysicalDeviceProperties deviceProperties{};
    vkGetPhysicalDeviceProperties(info.physicalDevice, &deviceProperties);
    bufferImageGranularity = std::max<VkDeviceSize>(1, deviceProperties.limits.bufferImageGranularity);
}

VulkanAllocator::~VulkanAllocator() = default;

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
}

VkResult VulkanAllocator::allocateInPool(VulkanMemoryPool& pool, const VkMemoryRequirements& requirements,
                                         VkDeviceSize alignment, VulkanAllocation* allocation) {
    if ((requirements.memoryTypeBits & (1u << pool.desc.memoryType)) == 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    auto place = [&](VulkanMemoryBlock& block) {
        const VkDeviceSize offset = alignUp(block.cursor, alignment);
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

VkResult VulkanAllocator::allocate(const VkMemoryRequirements& requirements, bool dedicatedWanted, VkBuffer buffer,
                                   VkImage image, const VulkanAllocationDesc& desc, VulkanAllocation* allocation) {
    const VkDeviceSize alignment = std::max(requirements.alignment, desc.minAlignment);
    std::lock_guard lock(mutex);
    if (desc.pool != nullptr && !desc.dedicated) {
        // Buffers and images may share a pool block: keep them a granule apart.
        return allocateInPool(*desc.pool, requirements, std::max(alignment, bufferImageGranularity), allocation);
    }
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
    std::unique_ptr<VulkanMemoryBlock> block;
    const bool dedicated = desc.dedicated || dedicatedWanted;
    const VkResult result = allocateBlock(memoryType, requirements.size, dedicated ? buffer : VK_NULL_HANDLE,
                                          dedicated ? image : VK_NULL_HANDLE, &block);
    if (result != VK_SUCCESS) {
        return result;
    }
    allocation->pool = nullptr;
    allocation->info = {memoryType, block->memory, 0, requirements.size};
    allocation->block = block.release();
    return VK_SUCCESS;
}

void VulkanAllocator::free(VulkanAllocation& allocation) {
    if (allocation.block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex);
    if (allocation.pool != nullptr) {
        VulkanMemoryBlock& block = *allocation.block;
        if (block.liveCount > 0 && --block.liveCount == 0) {
            block.cursor = 0;
        }
    } else {
        freeBlock(*allocation.block);
        delete allocation.block;
    }
    allocation = {};
}

namespace {

// Whether the driver would rather give the resource memory of its own.
bool driverWantsDedicated(const VkMemoryDedicatedRequirements& dedicated) {
    return dedicated.prefersDedicatedAllocation || dedicated.requiresDedicatedAllocation;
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
    result = allocate(requirements.memoryRequirements, driverWantsDedicated(dedicated), created, VK_NULL_HANDLE,
                      allocationDesc, &placed);
    if (result == VK_SUCCESS) {
        result = vkBindBufferMemory(info.device, created, placed.info.deviceMemory, placed.info.offset);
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
    VulkanAllocationDesc desc = allocationDesc;
    if (dedicated.requiresDedicatedAllocation) {
        desc.dedicated = true;
    }
    VulkanAllocation placed;
    result = allocate(requirements.memoryRequirements, driverWantsDedicated(dedicated), VK_NULL_HANDLE, created, desc,
                      &placed);
    if (result == VK_SUCCESS) {
        result = vkBindImageMemory(info.device, created, placed.info.deviceMemory, placed.info.offset);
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
        if (!isCoherent(block.memoryType)) {
            const VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, block.memory, 0,
                                            VK_WHOLE_SIZE};
            vkInvalidateMappedMemoryRanges(info.device, 1, &range);
        }
    }
    block.mapCount++;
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
        const VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, block.memory, 0, VK_WHOLE_SIZE};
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
        const uint32_t heap = properties.memoryTypes[desc.memoryType].heapIndex;
        blockSize = std::min(LargestDefaultBlockSize, properties.memoryHeaps[heap].size / 8);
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
