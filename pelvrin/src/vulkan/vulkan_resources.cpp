/*
 * Wraps Vulkan buffers, images, their views and memory pools in objects that free their handles on
 * destruction. Memory comes from the device's VMA allocator, and a pool passes itself to the
 * resources it creates. When creation fails, the constructors log or report it and leave an empty
 * object with a null handle instead of throwing, so users must check the handle. Formats are
 * compared with the device's feature table before an image or buffer view is made. Views reach the
 * device through their buffer or texture, which must therefore outlive them.
 */
#include "drimzel/log.hpp"
#include "pelvrin/vulkan/vulkan_interface.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

// ---------------------------------------------------------------------------
// Buffers.
// ---------------------------------------------------------------------------

VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool*, const RenderBufferDesc& desc)
    : device(device), desc(desc) {
    // The pool argument is unnamed and unused, so a buffer created through a pool is not placed in
    // that pool here.
    barrierStages = 0;
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = desc.size;
    bufferInfo.usage = vulkanBufferUsage(desc, device->capabilities.bufferDeviceAddress);
    // The sharing mode and family list are common to the whole device. In concurrent mode several
    // queue families may use the buffer without ownership transfers; in exclusive mode Vulkan
    // ignores the list.
    bufferInfo.sharingMode = device->resourceSharing.mode;
    bufferInfo.queueFamilyIndexCount = uint32_t(device->resourceSharing.families.size());
    bufferInfo.pQueueFamilyIndices = device->resourceSharing.families.data();

    VmaAllocationCreateInfo allocationDesc =
        vulkanAllocationCreateInfo(vulkanBufferMemoryRequest(desc.heapType), VMA_MEMORY_USAGE_AUTO);
    if (desc.committed) {
        allocationDesc.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
    }
    // Zero means that no extra alignment is asked for. A shader binding table must start at a
    // multiple of the device's base alignment, which an ordinary allocation does not promise.
    VkDeviceSize alignment = 0;
    if (desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) {
        alignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    }
    const VkResult result =
        alignment > 0
            ? vmaCreateBufferWithAlignment(device->allocator->vma, &bufferInfo, &allocationDesc, alignment, &vk,
                                           &allocation, &allocationInfo)
            : vmaCreateBuffer(device->allocator->vma, &bufferInfo, &allocationDesc, &vk, &allocation, &allocationInfo);
    vulkanCreated("vmaCreateBuffer", result, vk);
}

VulkanBuffer::~VulkanBuffer() {
    if (vk != VK_NULL_HANDLE) {
        vmaDestroyBuffer(device->allocator->vma, vk, allocation);
    }
}

// Both arguments are ignored: the whole allocation is mapped and made visible. An empty buffer or
// a failed mapping gives null. VMA counts mappings, so each successful map needs its own unmap.
void* VulkanBuffer::map(uint32_t, const RenderRange*) {
    void* data = nullptr;
    if (allocation == VK_NULL_HANDLE) {
        return nullptr;
    }
    if (vulkanCreated("vmaMapMemory", vmaMapMemory(device->allocator->vma, allocation, &data), data)) {
        // What the device wrote becomes visible on memory that is not
        // coherent (nothing to do on coherent memory).
        vmaInvalidateAllocation(device->allocator->vma, allocation, 0, VK_WHOLE_SIZE);
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange*) {
    if (allocation == VK_NULL_HANDLE) {
        return;
    }
    // What the host wrote reaches the device on memory that is not coherent.
    vmaFlushAllocation(device->allocator->vma, allocation, 0, VK_WHOLE_SIZE);
    // Comes after the flush, because Vulkan flushes only memory that is still mapped.
    vmaUnmapMemory(device->allocator->vma, allocation);
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

void VulkanBuffer::setName(const std::string&) {}

uint64_t VulkanBuffer::getDeviceAddress() const {
    VkBufferDeviceAddressInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    // Vulkan allows this query only for a buffer created with the device address usage, so it
    // depends on the capability passed to vulkanBufferUsage in the constructor.
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format) : buffer(buffer) {
    // Works from the same usage flags the buffer was created with, so the format is checked
    // against the uses that the buffer permits.
    const VkFormatFeatureFlags needed = vulkanBufferViewFormatFeatures(
        vulkanBufferUsage(buffer->desc, buffer->device->capabilities.bufferDeviceAddress));
    const uint32_t value = static_cast<uint32_t>(format);
    const VkFormatFeatureFlags offered =
        value <= RenderFormatCount ? buffer->device->formatProperties[value].bufferFeatures : 0;
    // Every needed bit must be offered, not just some. If 0x18 is needed and 0x08 offered, the
    // masked value 0x08 differs from 0x18, and the log names the missing 0x10.
    if (toVk(format) == VK_FORMAT_UNDEFINED || (offered & needed) != needed) {
        drimzel::log::error(drimzel::log::render,
                            "A buffer view of format %u was not made: the device lacks format features 0x%X.", value,
                            unsigned(needed & ~offered));
        return;
    }
    VkBufferViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    viewInfo.buffer = buffer->vk;
    viewInfo.format = toVk(format);
    viewInfo.offset = 0;
    viewInfo.range = buffer->desc.size;
    vulkanCreated("vkCreateBufferView", vkCreateBufferView(buffer->device->vk, &viewInfo, nullptr, &vk), vk);
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->vk, vk, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Textures.
// ---------------------------------------------------------------------------

VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), desc(desc) {
    // This image is created here and so is destroyed here; the destructor leaves the image alone
    // when the flag is false.
    ownership = true;
    textureLayout = RenderTextureLayout::UNKNOWN;

    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.flags = vulkanTextureCreateFlags(desc);
    imageInfo.imageType = toVk(desc.dimension);
    imageInfo.format = toVk(desc.format);
    imageInfo.extent = {desc.width, desc.height, desc.depth};
    imageInfo.mipLevels = desc.mipLevels;
    imageInfo.arrayLayers = desc.arraySize;
    imageInfo.samples = toVkSampleCount(desc.multisampling.sampleCount);
    imageInfo.tiling = toVk(desc.tiling);
    imageInfo.usage = vulkanTextureUsage(desc);
    // Render and depth targets keep the zero-initialised sharing mode, which is exclusive. Using
    // one on another queue family therefore needs an ownership transfer in its barriers, unlike
    // textures that take the device's shared mode.
    const bool target = (desc.flags & (RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::DEPTH_TARGET)) != 0;
    if (!target) {
        imageInfo.sharingMode = device->resourceSharing.mode;
        imageInfo.queueFamilyIndexCount = uint32_t(device->resourceSharing.families.size());
        imageInfo.pQueueFamilyIndices = device->resourceSharing.families.data();
    }
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    imageFormat = imageInfo.format;
    // Done before the early returns, so even an empty texture has its format and range.
    // createImageView below depends on this range.
    fillSubresourceRange();

    // A format without a Vulkan equivalent here, or one the device cannot
    // use as this texture needs, makes an empty texture.
    const uint32_t value = static_cast<uint32_t>(desc.format);
    if (imageInfo.format == VK_FORMAT_UNDEFINED) {
        drimzel::log::error(drimzel::log::render, "A texture of format %u was not made: it has no Vulkan format.",
                            value);
        return;
    }
    const VkFormatFeatureFlags needed = vulkanTextureFormatFeatures(desc);
    const VkFormatProperties& properties = device->formatProperties[value];
    // A device lists separate features for linear and optimal tiling, and a format usable in one
    // may be unusable in the other.
    const VkFormatFeatureFlags offered =
        desc.tiling == RenderTextureTiling::LINEAR ? properties.linearTilingFeatures : properties.optimalTilingFeatures;
    if ((offered & needed) != needed) {
        drimzel::log::error(drimzel::log::render,
                            "A texture of format %u was not made: the device lacks format features 0x%X.", value,
                            unsigned(needed & ~offered));
        return;
    }

    VmaAllocationCreateInfo allocationDesc{};
    // A preference and not a requirement: VMA may fall back on other memory. When a pool is given,
    // its memory type decides instead.
    allocationDesc.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // A pool whose own creation failed has a null handle, so its textures fall back on VMA's
    // default pools.
    allocationDesc.pool = pool != nullptr ? pool->vk : VK_NULL_HANDLE;
    if (desc.committed) {
        allocationDesc.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
    }
    if (!vulkanCreated(
            "vmaCreateImage",
            vmaCreateImage(device->allocator->vma, &imageInfo, &allocationDesc, &vk, &allocation, &allocationInfo),
            vk)) {
        return;
    }
    if (vulkanUsesSampleLocations(desc)) {
        sampleLocations = std::make_unique<VulkanSampleLocations>(
            desc.multisampling, device->sampleLocationProperties.sampleLocationCoordinateRange);
    }

    createImageView(imageFormat);
    if (imageView == VK_NULL_HANDLE) {
        // A texture without its view is no texture: the image goes too.
        vmaDestroyImage(device->allocator->vma, vk, allocation);
        // The handles are cleared so that the destructor does not destroy the image a second time.
        vk = VK_NULL_HANDLE;
        allocation = VK_NULL_HANDLE;
        allocationInfo = {};
    }
}

// Wraps an image that was made elsewhere. Only the handle and the device are set: no view is
// created, and the description must be filled in before fillSubresourceRange or createImageView is
// called.
VulkanTexture::VulkanTexture(VulkanDevice* device, VkImage image) : vk(image), device(device) {}

VulkanTexture::~VulkanTexture() {
    // The view goes before the image it refers to, and it is released even when the image itself
    // is not owned.
    releaseImageView();
    if (ownership && vk != VK_NULL_HANDLE) {
        vmaDestroyImage(device->allocator->vma, vk, allocation);
    }
}

// Covers all mips and layers of the description, so that must be set first. Depth targets get the
// depth aspect alone, without stencil.
void VulkanTexture::fillSubresourceRange() {
    imageSubresourceRange.aspectMask =
        (desc.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    imageSubresourceRange.baseMipLevel = 0;
    imageSubresourceRange.levelCount = desc.mipLevels;
    imageSubresourceRange.baseArrayLayer = 0;
    imageSubresourceRange.layerCount = desc.arraySize;
}

// Needs imageSubresourceRange to be filled. It overwrites imageView without destroying an earlier
// view, so call releaseImageView first when replacing one.
void VulkanTexture::createImageView(VkFormat format) {
    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = vk;
    viewInfo.viewType = vulkanDefaultViewType(desc.dimension, desc.arraySize);
    viewInfo.format = format;
    viewInfo.subresourceRange = imageSubresourceRange;
    const bool created =
        vulkanCreated("vkCreateImageView", vkCreateImageView(device->vk, &viewInfo, nullptr, &imageView), imageView);
    // A serial of 0 means that there is no view; releaseImageView sets the same value.
    imageViewSerial = created ? vulkanObjectSerial() : 0;
}

void VulkanTexture::releaseImageView() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, imageView, nullptr);
        // Clearing the handle makes a second call harmless, such as the destructor's after an
        // explicit release.
        imageView = VK_NULL_HANDLE;
    }
    imageViewSerial = 0;
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc) const {
    return std::make_unique<VulkanTextureView>(this, viewDesc);
}

void VulkanTexture::setName(const std::string&) {}

VulkanTextureView::VulkanTextureView(const VulkanTexture* texture, const RenderTextureViewDesc& desc)
    : texture(texture), desc(desc) {
    // Resolves the request against the texture's description first, because the resulting layer
    // count also helps to choose the view type.
    const VulkanViewRange range = vulkanViewRange(texture->desc, desc);
    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = texture->vk;
    viewInfo.viewType = vulkanViewType(desc.dimension, range.layerCount);
    // The format is the view's own. Where it differs from the texture's, Vulkan requires the image
    // to have been created with a mutable format.
    viewInfo.format = toVk(desc.format);
    viewInfo.components = toVk(desc.componentMapping);
    // The aspect follows the texture's flags and not the view's format, so a view of a depth
    // target reads depth.
    viewInfo.subresourceRange.aspectMask =
        (texture->desc.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    viewInfo.subresourceRange.baseMipLevel = range.baseMip;
    viewInfo.subresourceRange.levelCount = range.mipCount;
    viewInfo.subresourceRange.baseArrayLayer = range.baseLayer;
    viewInfo.subresourceRange.layerCount = range.layerCount;
    vulkanCreated("vkCreateImageView", vkCreateImageView(texture->device->vk, &viewInfo, nullptr, &vk), vk);
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->vk, vk, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Pools.
// ---------------------------------------------------------------------------

VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc) : device(device) {
    // This request only serves to find a memory type. The pool exists before any resource does, so
    // UINT32_MAX leaves every type open to the search.
    const VmaAllocationCreateInfo request =
        vulkanAllocationCreateInfo(vulkanPoolMemoryRequest(desc.heapType), VMA_MEMORY_USAGE_UNKNOWN);
    uint32_t memoryType = 0;
    if (!vulkanSucceeded("vmaFindMemoryTypeIndex",
                         vmaFindMemoryTypeIndex(device->allocator->vma, UINT32_MAX, &request, &memoryType))) {
        return;
    }
    VmaPoolCreateInfo poolDesc{};
    poolDesc.memoryTypeIndex = memoryType;
    poolDesc.minBlockCount = desc.minBlockCount;
    // VMA reads a maximum of 0 as no limit on the number of blocks.
    poolDesc.maxBlockCount = desc.maxBlockCount;
    if (desc.useLinearAlgorithm) {
        // The linear algorithm places allocations one after another and does not generally reuse
        // gaps left by freed ones, so it suits resources released together or in order.
        poolDesc.flags |= VMA_POOL_CREATE_LINEAR_ALGORITHM_BIT;
    }
    vulkanCreated("vmaCreatePool", vmaCreatePool(device->allocator->vma, &poolDesc, &vk), vk);
}

VulkanPool::~VulkanPool() {
    if (vk != VK_NULL_HANDLE) {
        // VMA requires everything allocated from a pool to be freed before the pool is destroyed,
        // so its textures must go first.
        vmaDestroyPool(device->allocator->vma, vk);
    }
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    // The texture keeps a pointer to this pool as well as using its memory, which is another
    // reason why the pool must outlive it.
    return std::make_unique<VulkanTexture>(device, this, desc);
}

} // namespace pelvrin
