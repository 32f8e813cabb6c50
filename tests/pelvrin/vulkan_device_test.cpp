// The Vulkan interface, device and resources on a real driver with the
// validation layers on (see vulkan_test_device.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "drimzel/log.hpp"
#include "vulkan_test_device.h"

using namespace pelvrin;
using pelvrin_test::VulkanDeviceTest;

TEST_F(VulkanDeviceTest, HeadlessInterfaceAndDevice) {
    VulkanInterface& vi = vulkanInterface();
    EXPECT_EQ(vi.getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    EXPECT_EQ(vi.enabledExtensions, std::vector<std::string>{"VK_KHR_surface"});
    ASSERT_FALSE(vi.getDeviceNames().empty());
    EXPECT_EQ(vi.appInfo.apiVersion, uint32_t(VK_API_VERSION_1_2));

    VulkanDevice& vd = vulkanDevice();
    const RenderDeviceDescription& description = vd.getDescription();
    EXPECT_NE(description.name, "Unknown");
    EXPECT_NE(std::find(vi.getDeviceNames().begin(), vi.getDeviceNames().end(), description.name),
              vi.getDeviceNames().end());
    EXPECT_GT(description.dedicatedVideoMemory, 0u);
    EXPECT_EQ(vd.getCapabilities().highVideoMemory, description.dedicatedVideoMemory > (512ull << 20));
    EXPECT_TRUE(vd.getCapabilities().regionResolve);
    EXPECT_GT(vd.getCapabilities().maxTextureSize, 0u);
    EXPECT_EQ(vd.enabledExtensions.front(), "VK_KHR_swapchain");

    // Every used family holds its hardware queues, with their handles.
    for (uint32_t family : vd.queueFamilyIndices) {
        ASSERT_LT(family, vd.queueFamilies.size());
        ASSERT_FALSE(vd.queueFamilies[family].queues.empty());
        EXPECT_LE(vd.queueFamilies[family].queues.size(), VulkanMaxQueuesPerFamily);
        for (const VulkanQueue& queue : vd.queueFamilies[family].queues) {
            EXPECT_NE(queue.queue, VK_NULL_HANDLE);
        }
    }
    // The null buffer exists exactly when null descriptors do not.
    EXPECT_EQ(vd.nullBuffer == nullptr, vd.nullDescriptor);
    if (vd.nullBuffer != nullptr) {
        EXPECT_EQ(static_cast<VulkanBuffer&>(*vd.nullBuffer).desc.size, 16u);
    }
    // Descriptor indexing is found through the core 1.2 features, whether or
    // not the driver also lists the extension.
    VkPhysicalDeviceVulkan12Features core12{};
    core12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &core12;
    vkGetPhysicalDeviceFeatures2(vd.physicalDevice, &features);
    EXPECT_EQ(vd.getCapabilities().descriptorIndexing, core12.descriptorBindingPartiallyBound &&
                                                           core12.descriptorBindingVariableDescriptorCount &&
                                                           core12.runtimeDescriptorArray);
    EXPECT_NE(vd.getSampleCountsSupported(RenderFormat::D32_FLOAT) & RenderSampleCount::COUNT_1, 0u);
    // Linear filtering as the driver's own format properties say; an
    // integer format never has it.
    for (const auto& [format, vkFormat] : {std::pair{RenderFormat::R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
                                           std::pair{RenderFormat::R32G32B32A32_FLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
                                           std::pair{RenderFormat::BC1_UNORM, VK_FORMAT_BC1_RGBA_UNORM_BLOCK}}) {
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(vd.physicalDevice, vkFormat, &properties);
        EXPECT_EQ(vd.isLinearFilteringSupported(format),
                  (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0)
            << int(format);
    }
    EXPECT_TRUE(vd.isLinearFilteringSupported(RenderFormat::R8G8B8A8_UNORM));
    EXPECT_FALSE(vd.isLinearFilteringSupported(RenderFormat::R8_UINT));
    EXPECT_FALSE(vd.isLinearFilteringSupported(RenderFormat::R32G32_UINT)) << "no Vulkan format";
    EXPECT_FALSE(vd.isLinearFilteringSupported(RenderFormat::UNKNOWN));
}

TEST_F(VulkanDeviceTest, PreferredNameThatMatchesNothingStillGivesTheBestDevice) {
    auto other = renderInterface->createDevice("no such device");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getDescription().name, device->getDescription().name);
}

TEST_F(VulkanDeviceTest, BuffersMapNestedAndKeepTheirData) {
    for (RenderHeapType heap : {RenderHeapType::UPLOAD, RenderHeapType::READBACK, RenderHeapType::GPU_UPLOAD}) {
        SCOPED_TRACE(uint32_t(heap));
        RenderBufferDesc desc;
        desc.size = 256;
        desc.heapType = heap;
        desc.flags = RenderBufferFlag::CONSTANT | RenderBufferFlag::STORAGE;
        auto buffer = device->createBuffer(desc);
        auto& vb = static_cast<VulkanBuffer&>(*buffer);
        ASSERT_NE(vb.vk, VK_NULL_HANDLE);
        EXPECT_EQ(vb.barrierStages, 0u);

        auto* first = static_cast<uint8_t*>(buffer->map(0, nullptr));
        ASSERT_NE(first, nullptr);
        std::memset(first, 0x5A, 256);
        auto* second = static_cast<uint8_t*>(buffer->map(0, nullptr));
        EXPECT_EQ(second, first);
        buffer->unmap(0, nullptr);
        // Still mapped: one map is open.
        EXPECT_EQ(vb.allocation.block->mapCount, 1u);
        EXPECT_EQ(first[255], 0x5A);
        buffer->unmap(0, nullptr);
        EXPECT_EQ(vb.allocation.block->mapped, nullptr);

        auto* again = static_cast<uint8_t*>(buffer->map(0, nullptr));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again[0], 0x5A);
        buffer->unmap(0, nullptr);

        if (vulkanDevice().getCapabilities().bufferDeviceAddress) {
            EXPECT_NE(buffer->getDeviceAddress(), 0u);
        }
    }
}

TEST_F(VulkanDeviceTest, BufferKindsAndFormattedViews) {
    RenderBufferDesc desc;
    desc.size = 1024;
    desc.heapType = RenderHeapType::DEFAULT;
    desc.flags =
        RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE | RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX;
    desc.committed = true;
    auto buffer = device->createBuffer(desc);
    ASSERT_NE(static_cast<VulkanBuffer&>(*buffer).vk, VK_NULL_HANDLE);
    auto view = buffer->createBufferFormattedView(RenderFormat::R32_UINT);
    EXPECT_NE(static_cast<VulkanBufferFormattedView&>(*view).vk, VK_NULL_HANDLE);

    if (vulkanDevice().getCapabilities().raytracing) {
        RenderBufferDesc table;
        table.size = 4096;
        table.heapType = RenderHeapType::UPLOAD;
        table.flags = RenderBufferFlag::SHADER_BINDING_TABLE;
        auto sbt = device->createBuffer(table);
        const auto& vb = static_cast<VulkanBuffer&>(*sbt);
        ASSERT_NE(vb.vk, VK_NULL_HANDLE);
        const uint32_t alignment = vulkanDevice().rtPipelineProperties.shaderGroupBaseAlignment;
        EXPECT_EQ(sbt->getDeviceAddress() % alignment, 0u);
    }
}

TEST_F(VulkanDeviceTest, TexturesAndViews) {
    {
        SCOPED_TRACE("2D with mips, a view of the lower mips");
        RenderTextureDesc desc = texture2D(64, 64, RenderFormat::R8G8B8A8_UNORM);
        desc.mipLevels = 5;
        desc.flags = RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE;
        auto texture = device->createTexture(desc);
        auto& vt = static_cast<VulkanTexture&>(*texture);
        ASSERT_NE(vt.vk, VK_NULL_HANDLE);
        EXPECT_NE(vt.imageView, VK_NULL_HANDLE);
        EXPECT_TRUE(vt.ownership);
        EXPECT_EQ(vt.textureLayout, RenderTextureLayout::UNKNOWN);
        EXPECT_EQ(vt.imageSubresourceRange.levelCount, 5u);
        RenderTextureViewDesc viewDesc;
        viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        viewDesc.mipSlice = 2;
        viewDesc.componentMapping.r = RenderSwizzle::B;
        viewDesc.componentMapping.b = RenderSwizzle::R;
        auto view = texture->createTextureView(viewDesc);
        EXPECT_NE(static_cast<VulkanTextureView&>(*view).vk, VK_NULL_HANDLE);
    }
    {
        SCOPED_TRACE("cube-compatible 12 layers: cube array view");
        RenderTextureDesc desc = texture2D(16, 16, RenderFormat::R16G16B16A16_FLOAT);
        desc.arraySize = 12;
        desc.flags = RenderTextureFlag::CUBE;
        auto texture = device->createTexture(desc);
        ASSERT_NE(static_cast<VulkanTexture&>(*texture).vk, VK_NULL_HANDLE);
        RenderTextureViewDesc viewDesc;
        viewDesc.format = RenderFormat::R16G16B16A16_FLOAT;
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
        auto cubes = texture->createTextureView(viewDesc);
        EXPECT_NE(static_cast<VulkanTextureView&>(*cubes).vk, VK_NULL_HANDLE);
        viewDesc.arraySize = 6;
        auto cube = texture->createTextureView(viewDesc);
        EXPECT_NE(static_cast<VulkanTextureView&>(*cube).vk, VK_NULL_HANDLE);
    }
    {
        SCOPED_TRACE("depth target: depth aspect");
        RenderTextureDesc desc = texture2D(32, 32, RenderFormat::D32_FLOAT);
        desc.flags = RenderTextureFlag::DEPTH_TARGET;
        desc.committed = true;
        auto texture = device->createTexture(desc);
        auto& vt = static_cast<VulkanTexture&>(*texture);
        ASSERT_NE(vt.vk, VK_NULL_HANDLE);
        EXPECT_EQ(vt.imageSubresourceRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
        RenderTextureViewDesc viewDesc;
        viewDesc.format = RenderFormat::D32_FLOAT;
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        auto view = texture->createTextureView(viewDesc);
        EXPECT_NE(static_cast<VulkanTextureView&>(*view).vk, VK_NULL_HANDLE);
    }
    {
        SCOPED_TRACE("3D and 1D array");
        RenderTextureDesc volume = texture2D(8, 8, RenderFormat::R8_UNORM);
        volume.dimension = RenderTextureDimension::TEXTURE_3D;
        volume.depth = 8;
        auto texture = device->createTexture(volume);
        EXPECT_NE(static_cast<VulkanTexture&>(*texture).imageView, VK_NULL_HANDLE);
        RenderTextureDesc line = texture2D(64, 1, RenderFormat::R32_FLOAT);
        line.dimension = RenderTextureDimension::TEXTURE_1D;
        line.arraySize = 3;
        auto lines = device->createTexture(line);
        EXPECT_NE(static_cast<VulkanTexture&>(*lines).imageView, VK_NULL_HANDLE);
    }
}

TEST_F(VulkanDeviceTest, LinearPoolPlacesTexturesFrontToBackAndStartsAgainWhenEmpty) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    poolDesc.useLinearAlgorithm = true;
    auto pool = device->createPool(poolDesc);
    ASSERT_NE(static_cast<VulkanPool&>(*pool).vk, nullptr);

    const RenderTextureDesc desc = texture2D(64, 64, RenderFormat::R8G8B8A8_UNORM);
    auto first = pool->createTexture(desc);
    auto second = pool->createTexture(desc);
    const auto& a = static_cast<VulkanTexture&>(*first);
    const auto& b = static_cast<VulkanTexture&>(*second);
    ASSERT_NE(a.vk, VK_NULL_HANDLE);
    ASSERT_NE(b.vk, VK_NULL_HANDLE);
    EXPECT_EQ(a.pool, &static_cast<VulkanPool&>(*pool));
    EXPECT_EQ(a.allocationInfo.deviceMemory, b.allocationInfo.deviceMemory);
    EXPECT_GE(b.allocationInfo.offset, a.allocationInfo.offset + a.allocationInfo.size);

    first.reset();
    second.reset();
    auto third = pool->createTexture(desc);
    EXPECT_EQ(static_cast<VulkanTexture&>(*third).allocationInfo.offset, 0u);

    // A buffer made through the pool is an ordinary buffer outside it.
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    auto buffer = pool->createBuffer(bufferDesc);
    const auto& vb = static_cast<VulkanBuffer&>(*buffer);
    ASSERT_NE(vb.vk, VK_NULL_HANDLE);
    EXPECT_EQ(vb.allocation.pool, nullptr);
    EXPECT_NE(buffer->map(0, nullptr), nullptr);
    buffer->unmap(0, nullptr);
}

TEST_F(VulkanDeviceTest, FullPoolReportsTheFailureAndReturnsANullTexture) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    poolDesc.minBlockCount = 1;
    poolDesc.maxBlockCount = 1;
    poolDesc.useLinearAlgorithm = true;
    auto pool = device->createPool(poolDesc);
    auto& vp = static_cast<VulkanPool&>(*pool);
    ASSERT_NE(vp.vk, nullptr);
    ASSERT_EQ(vp.vk->blocks.size(), 1u);

    // Larger than one block: no room anywhere.
    const uint32_t side = 8192;
    ASSERT_GT(uint64_t(side) * side * 8, vp.vk->blockSize);
    drimzel::log::Capture capture;
    auto texture = pool->createTexture(texture2D(side, side, RenderFormat::R16G16B16A16_FLOAT));
    const std::string printed = capture.text();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(static_cast<VulkanTexture&>(*texture).vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanTexture&>(*texture).imageView, VK_NULL_HANDLE);
    EXPECT_EQ(printed, "vmaCreateImage failed with error code 0xFFFFFFFE.\n");
}

namespace {

// An allocator of its own on the test device, with a small cap on live
// allocations and small shared blocks, so that the cap is reached with a
// few hundred resources.
std::unique_ptr<VulkanAllocator> cappedAllocator(const VulkanDevice& device, uint32_t limit, VkDeviceSize blockSize) {
    VulkanAllocator::CreateInfo info;
    info.instance = device.renderInterface->instance;
    info.physicalDevice = device.physicalDevice;
    info.device = device.vk;
    info.apiVersion = device.renderInterface->appInfo.apiVersion;
    info.bufferDeviceAddress = device.capabilities.bufferDeviceAddress;
    info.allocationLimit = limit;
    info.sharedBlockSize = blockSize;
    return std::make_unique<VulkanAllocator>(info);
}

VkBufferCreateInfo bufferInfo(VkDeviceSize size) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    return info;
}

struct PlacedBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VulkanAllocation allocation;
};

} // namespace

// Small resources share blocks: more of them than the cap on live
// allocations allows are made, their ranges never overlap and each keeps its
// own bytes; past the room of the capped blocks a creation fails with
// VK_ERROR_TOO_MANY_OBJECTS without asking the driver for more memory.
TEST_F(VulkanDeviceTest, SmallBuffersShareBlocksUpToTheAllocationLimit) {
    constexpr uint32_t limit = 3;
    constexpr VkDeviceSize blockSize = 64 << 10;
    constexpr VkDeviceSize size = 1000; // not a multiple of any alignment
    auto allocator = cappedAllocator(vulkanDevice(), limit, blockSize);
    VulkanAllocationDesc desc;
    desc.request = vulkanBufferMemoryRequest(RenderHeapType::UPLOAD);

    std::vector<PlacedBuffer> buffers;
    VkResult result = VK_SUCCESS;
    while (buffers.size() < 1000) {
        PlacedBuffer placed;
        result = allocator->createBuffer(bufferInfo(size), desc, &placed.buffer, &placed.allocation);
        if (result != VK_SUCCESS) {
            EXPECT_EQ(placed.buffer, VK_NULL_HANDLE);
            break;
        }
        buffers.push_back(placed);
    }
    EXPECT_EQ(result, VK_ERROR_TOO_MANY_OBJECTS);
    // Three blocks of 64 KiB hold at least 64 buffers of 1000 bytes each.
    EXPECT_GE(buffers.size(), 3u * 64u);
    VulkanMemoryStatistics counts = allocator->statistics();
    EXPECT_EQ(counts.allocationLimit, limit);
    EXPECT_EQ(counts.liveAllocations, limit);
    EXPECT_EQ(counts.totalAllocations, limit) << "no block was asked for past the cap";
    EXPECT_EQ(counts.liveResources, buffers.size());

    // No two ranges of one block overlap, and every range lies inside its
    // block.
    std::map<VkDeviceMemory, std::vector<std::pair<VkDeviceSize, VkDeviceSize>>> ranges;
    for (const PlacedBuffer& placed : buffers) {
        const VulkanAllocationInfo& info = placed.allocation.info;
        EXPECT_LE(info.offset + info.size, blockSize);
        ranges[info.deviceMemory].emplace_back(info.offset, info.offset + info.size);
    }
    EXPECT_EQ(ranges.size(), size_t(limit));
    for (auto& [memory, list] : ranges) {
        std::sort(list.begin(), list.end());
        for (size_t i = 1; i < list.size(); i++) {
            EXPECT_LE(list[i - 1].second, list[i].first);
        }
    }

    // Each buffer written through its own mapping keeps its bytes while its
    // neighbours are written and unmapped.
    for (size_t i = 0; i < buffers.size(); i++) {
        void* data = nullptr;
        ASSERT_EQ(allocator->map(buffers[i].allocation, &data), VK_SUCCESS);
        std::memset(data, int(i & 0xFF), size);
        allocator->unmap(buffers[i].allocation);
    }
    for (size_t i = 0; i < buffers.size(); i++) {
        void* data = nullptr;
        ASSERT_EQ(allocator->map(buffers[i].allocation, &data), VK_SUCCESS);
        const auto* bytes = static_cast<const uint8_t*>(data);
        EXPECT_EQ(bytes[0], uint8_t(i)) << i;
        EXPECT_EQ(bytes[size - 1], uint8_t(i)) << i;
        allocator->unmap(buffers[i].allocation);
    }

    // Freed space is used again, and of the emptied blocks one stays.
    allocator->destroyBuffer(buffers[5].buffer, buffers[5].allocation);
    PlacedBuffer again;
    ASSERT_EQ(allocator->createBuffer(bufferInfo(size), desc, &again.buffer, &again.allocation), VK_SUCCESS);
    buffers[5] = again;
    for (PlacedBuffer& placed : buffers) {
        allocator->destroyBuffer(placed.buffer, placed.allocation);
    }
    counts = allocator->statistics();
    EXPECT_EQ(counts.liveResources, 0u);
    EXPECT_EQ(counts.liveAllocations, 1u);
    EXPECT_EQ(counts.totalAllocations, limit);
}

// Resources of one shared block are made on one thread while another maps
// and unmaps a neighbour: the binds and the maps take turns on the block's
// memory (the validation layers' threading check reports any overlap).
TEST_F(VulkanDeviceTest, BindsAndMapsOfOneSharedBlockFromTwoThreadsTakeTurns) {
    auto allocator = cappedAllocator(vulkanDevice(), 1, 1 << 20);
    VulkanAllocationDesc desc;
    desc.request = vulkanBufferMemoryRequest(RenderHeapType::UPLOAD);
    PlacedBuffer mapped;
    ASSERT_EQ(allocator->createBuffer(bufferInfo(256), desc, &mapped.buffer, &mapped.allocation), VK_SUCCESS);
    std::atomic<bool> done = false;
    std::thread mapper([&] {
        for (uint32_t n = 0; !done.load(); n++) {
            void* data = nullptr;
            if (allocator->map(mapped.allocation, &data) != VK_SUCCESS) {
                break;
            }
            std::memset(data, int(n & 0xFF), 256);
            allocator->unmap(mapped.allocation);
        }
    });
    for (int i = 0; i < 2000; i++) {
        PlacedBuffer placed;
        ASSERT_EQ(allocator->createBuffer(bufferInfo(256), desc, &placed.buffer, &placed.allocation), VK_SUCCESS);
        EXPECT_EQ(placed.allocation.info.deviceMemory, mapped.allocation.info.deviceMemory);
        allocator->destroyBuffer(placed.buffer, placed.allocation);
    }
    done = true;
    mapper.join();
    allocator->destroyBuffer(mapped.buffer, mapped.allocation);
}

// A resource too large to share gets memory of its own; at the cap it is
// refused, while a small one still fits the shared block. Buffers and
// optimal-tiling images never share a block.
TEST_F(VulkanDeviceTest, LargeResourcesGetTheirOwnMemoryAndImagesKeepApartFromBuffers) {
    constexpr VkDeviceSize blockSize = 64 << 10;
    auto allocator = cappedAllocator(vulkanDevice(), 3, blockSize);
    VulkanAllocationDesc desc;
    desc.request = vulkanBufferMemoryRequest(RenderHeapType::DEFAULT);

    PlacedBuffer small, large, image;
    ASSERT_EQ(allocator->createBuffer(bufferInfo(256), desc, &small.buffer, &small.allocation), VK_SUCCESS);
    ASSERT_EQ(allocator->createBuffer(bufferInfo(blockSize), desc, &large.buffer, &large.allocation), VK_SUCCESS);
    EXPECT_NE(small.allocation.info.deviceMemory, large.allocation.info.deviceMemory);
    EXPECT_EQ(large.allocation.info.offset, 0u);
    EXPECT_EQ(large.allocation.block->space, nullptr) << "memory of its own";

    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    imageInfo.extent = {16, 16, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage vkImage = VK_NULL_HANDLE;
    ASSERT_EQ(allocator->createImage(imageInfo, desc, &vkImage, &image.allocation), VK_SUCCESS);
    EXPECT_NE(image.allocation.info.deviceMemory, small.allocation.info.deviceMemory);
    EXPECT_NE(image.allocation.info.deviceMemory, large.allocation.info.deviceMemory);
    EXPECT_EQ(allocator->statistics().liveAllocations, 3u);

    PlacedBuffer refused, fits;
    EXPECT_EQ(allocator->createBuffer(bufferInfo(blockSize * 2), desc, &refused.buffer, &refused.allocation),
              VK_ERROR_TOO_MANY_OBJECTS);
    EXPECT_EQ(refused.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(refused.allocation.block, nullptr);
    ASSERT_EQ(allocator->createBuffer(bufferInfo(4096), desc, &fits.buffer, &fits.allocation), VK_SUCCESS);
    EXPECT_EQ(fits.allocation.info.deviceMemory, small.allocation.info.deviceMemory);

    allocator->destroyBuffer(fits.buffer, fits.allocation);
    allocator->destroyImage(vkImage, image.allocation);
    allocator->destroyBuffer(large.buffer, large.allocation);
    allocator->destroyBuffer(small.buffer, small.allocation);
    EXPECT_EQ(allocator->statistics().liveResources, 0u);
}

// Many small buffers made through the device take a handful of memory
// objects, not one each.
TEST_F(VulkanDeviceTest, DeviceBuffersAreSubAllocated) {
    const VulkanMemoryStatistics before = vulkanDevice().allocator->statistics();
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    for (uint32_t i = 0; i < 500; i++) {
        RenderBufferDesc desc;
        desc.size = 256 + i;
        desc.heapType = i % 2 == 0 ? RenderHeapType::UPLOAD : RenderHeapType::DEFAULT;
        desc.flags = RenderBufferFlag::STORAGE;
        buffers.push_back(device->createBuffer(desc));
        ASSERT_FALSE(buffers.back()->isEmpty());
    }
    const VulkanMemoryStatistics after = vulkanDevice().allocator->statistics();
    EXPECT_EQ(after.liveResources - before.liveResources, 500u);
    EXPECT_LE(after.totalAllocations - before.totalAllocations, 2u);
}

// A format without a Vulkan equivalent here, or one the device cannot use as
// the texture needs, gives an empty texture and one line naming what was
// missing, never a VK_FORMAT_UNDEFINED image (which the driver may crash on).
TEST_F(VulkanDeviceTest, TexturesOfFormatsTheDeviceCannotUseAreEmpty) {
    const VulkanDevice& vd = vulkanDevice();
    const struct {
        const char* what;
        RenderFormat format;
        uint32_t flags;
        const char* printed;
    } cases[] = {
        {"R32G32_UINT has no translation", RenderFormat::R32G32_UINT, RenderTextureFlag::NONE,
         "A texture of format 17 was not made: it has no Vulkan format.\n"},
        {"R32G32_SINT has no translation", RenderFormat::R32G32_SINT, RenderTextureFlag::NONE,
         "A texture of format 18 was not made: it has no Vulkan format.\n"},
        // No driver writes block-compressed texels from a shader.
        {"BC1 as a storage image", RenderFormat::BC1_UNORM, RenderTextureFlag::STORAGE,
         "A texture of format 55 was not made: the device lacks format features 0x2.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VkFormatFeatureFlags offered = vd.formatProperties[uint32_t(c.format)].optimalTilingFeatures;
        if (c.flags == RenderTextureFlag::STORAGE && (offered & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) == 0) {
            continue; // without BC textures at all the missing features differ
        }
        RenderTextureDesc desc = texture2D(16, 16, c.format);
        desc.flags = c.flags;
        drimzel::log::Capture capture;
        auto texture = device->createTexture(desc);
        ASSERT_NE(texture, nullptr);
        EXPECT_TRUE(texture->isEmpty());
        EXPECT_EQ(capture.text(), c.printed);
    }
    // A storage texel-buffer view of a format without that feature is not
    // made either (no driver stores to three-component texels).
    RenderBufferDesc desc;
    desc.size = 1024;
    desc.heapType = RenderHeapType::DEFAULT;
    desc.flags = RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE;
    auto buffer = device->createBuffer(desc);
    const VkFormatFeatureFlags bufferFeatures =
        vd.formatProperties[uint32_t(RenderFormat::R32G32B32_FLOAT)].bufferFeatures;
    if ((bufferFeatures & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT) == 0) {
        drimzel::log::Capture capture;
        auto view = buffer->createBufferFormattedView(RenderFormat::R32G32B32_FLOAT);
        EXPECT_EQ(static_cast<VulkanBufferFormattedView&>(*view).vk, VK_NULL_HANDLE);
        EXPECT_NE(capture.text().find("A buffer view of format 6 was not made"), std::string::npos) << capture.text();
    }
}

// The shaders' needs are checked when the device is made: the test driver
// has them, and every feature it reports is switched on.
TEST_F(VulkanDeviceTest, DeviceHasTheFeaturesTheShadersDeclare) {
    VkPhysicalDeviceDescriptorIndexingFeatures indexing{};
    indexing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &indexing;
    vkGetPhysicalDeviceFeatures2(vulkanDevice().physicalDevice, &features);
    EXPECT_EQ(missingVulkanFeatures(features.features, &indexing), std::vector<std::string>{});
}

namespace {

std::vector<std::string> lostMessages;
void recordDeviceLoss(const std::string& message) { lostMessages.push_back(message); }

} // namespace

// A lost device hands one clear line to the handler, which writes and shows
// it (nothing else writes it); by default it is logged and the process ends
// with status 1. Other results pass.
TEST(VulkanDeviceLoss, HandsTheLineToTheHandler) {
    const VulkanDeviceLostHandler before = setVulkanDeviceLostHandler(recordDeviceLoss);
    drimzel::log::Capture capture;
    EXPECT_FALSE(checkVulkanDeviceLost(VK_SUCCESS, "vkQueueSubmit"));
    EXPECT_FALSE(checkVulkanDeviceLost(VK_ERROR_OUT_OF_DATE_KHR, "vkQueuePresentKHR"));
    EXPECT_TRUE(lostMessages.empty());
    EXPECT_TRUE(checkVulkanDeviceLost(VK_ERROR_DEVICE_LOST, "vkWaitForFences"));
    const std::string message =
        "The Vulkan device was lost (vkWaitForFences): the GPU was reset or its driver stopped. The program ends.";
    EXPECT_EQ(lostMessages, std::vector<std::string>{message});
    EXPECT_EQ(capture.text(), "");
    setVulkanDeviceLostHandler(before);
    lostMessages.clear();
}

TEST(VulkanDeviceLoss, TheDefaultHandlerEndsTheProcessWithStatusOne) {
    EXPECT_EXIT(checkVulkanDeviceLost(VK_ERROR_DEVICE_LOST, "vkQueueSubmit"), ::testing::ExitedWithCode(1),
                "The Vulkan device was lost \\(vkQueueSubmit\\)");
}

// A loader that finds no driver offers no surface extension, so no instance
// is made: the interface keeps the reason it logged (every line of it),
// holds no instance, and the entry point gives null.
TEST(VulkanInterfaceFailure, NoDriverLeavesAnEmptyInterfaceAndItsReason) {
    struct NoDrivers {
        NoDrivers() {
            for (const char* name : names) {
                if (const char* value = std::getenv(name)) {
                    saved.emplace_back(name, value);
                }
                setenv(name, "/nonexistent/no_driver.json", 1);
            }
        }
        ~NoDrivers() {
            for (const char* name : names) {
                unsetenv(name);
            }
            for (const auto& [name, value] : saved) {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        const char* names[2] = {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"};
        std::vector<std::pair<std::string, std::string>> saved;
    } noDrivers;

    drimzel::log::Capture capture;
    VulkanInterface failed(nullptr);
    EXPECT_FALSE(failed.isValid());
    ASSERT_FALSE(failed.status.ok());
    EXPECT_EQ(failed.instance, VK_NULL_HANDLE);
    EXPECT_TRUE(failed.getDeviceNames().empty());
    const std::string& reason = failed.status.error().message;
    EXPECT_EQ(reason, "Missing required extension: VK_KHR_surface.\n"
                      "Unable to create instance. Required extensions are missing.");
    EXPECT_EQ(capture.text(), reason + "\n");

    capture.clear();
    EXPECT_EQ(CreateVulkanInterface(nullptr), nullptr);
    EXPECT_EQ(capture.text(), reason + "\n");
}
