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

// The expected values come from the device itself or from direct Vulkan queries wherever hardware
// differs, so the test holds on different drivers. Fixed values are used only where the interface
// or the Vulkan standard settles the answer.
TEST_F(VulkanDeviceTest, HeadlessInterfaceAndDevice) {
    VulkanInterface& vi = vulkanInterface();
    EXPECT_EQ(vi.getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    // The whole vector is compared, so one more instance extension or another order fails here.
    // The device check further down looks only at the first entry and leaves room for optional
    // extensions behind it.
    EXPECT_EQ(vi.enabledExtensions, std::vector<std::string>{"VK_KHR_surface"});
    ASSERT_FALSE(vi.getDeviceNames().empty());
    EXPECT_EQ(vi.appInfo.apiVersion, uint32_t(VK_API_VERSION_1_2));

    VulkanDevice& vd = vulkanDevice();
    const RenderDeviceDescription& description = vd.getDescription();
    EXPECT_NE(description.name, "Unknown");
    EXPECT_NE(std::find(vi.getDeviceNames().begin(), vi.getDeviceNames().end(), description.name),
              vi.getDeviceNames().end());
    EXPECT_GT(description.dedicatedVideoMemory, 0u);
    // The comparison is strict: 512 << 20 is 536870912 bytes, and a device with exactly that much
    // memory does not count as having high video memory.
    EXPECT_EQ(vd.getCapabilities().highVideoMemory, description.dedicatedVideoMemory > (512ull << 20));
    EXPECT_TRUE(vd.getCapabilities().regionResolve);
    EXPECT_GT(vd.getCapabilities().maxTextureSize, 0u);
    EXPECT_EQ(vd.enabledExtensions.front(), "VK_KHR_swapchain");

    // Every used family holds its hardware queues, with their handles.
    for (uint32_t family : vd.queueFamilyIndices) {
        // This has to stop the test on failure, because the next lines index queueFamilies with
        // the same number.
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
    // The driver recognises a chained structure by its sType, so both sType fields and the pNext
    // link must be set before the query. A missing link would leave core12 all zero and make the
    // comparison below expect false.
    core12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &core12;
    vkGetPhysicalDeviceFeatures2(vd.physicalDevice, &features);
    // All three features are needed together. A driver with partially bound descriptors and
    // runtime arrays but no variable descriptor count must report the capability as false.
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
        // The feature mask is turned into a bool before it is compared. On a device without BC
        // textures the mask for BC1 is 0, and the device must then answer false rather than fail.
        EXPECT_EQ(vd.isLinearFilteringSupported(format),
                  (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0)
            << int(format);
    }
    // Vulkan requires linear filtering of this format from every implementation, so a fixed answer
    // can be expected here without asking the driver.
    EXPECT_TRUE(vd.isLinearFilteringSupported(RenderFormat::R8G8B8A8_UNORM));
    EXPECT_FALSE(vd.isLinearFilteringSupported(RenderFormat::R8_UINT));
    EXPECT_FALSE(vd.isLinearFilteringSupported(RenderFormat::R32G32_UINT)) << "no Vulkan format";
    EXPECT_FALSE(vd.isLinearFilteringSupported(RenderFormat::UNKNOWN));
}

// The name is a preference and not a filter: an unknown one must neither fail nor pick a different
// device. Only the names are compared, so two identical GPUs would count as the same device.
TEST_F(VulkanDeviceTest, PreferredNameThatMatchesNothingStillGivesTheBestDevice) {
    auto other = renderInterface->createDevice("no such device");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getDescription().name, device->getDescription().name);
}

TEST_F(VulkanDeviceTest, BuffersMapNestedAndKeepTheirData) {
    // Every CPU-visible heap type goes through the same steps, READBACK included, although the
    // bytes are written from the CPU here.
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
        // A nested map returns the address of the open one. Callers may therefore hold pointers
        // from several maps as long as one of them is still open.
        EXPECT_EQ(second, first);
        buffer->unmap(0, nullptr);
        // Still mapped: one map is open.
        EXPECT_EQ(first[255], 0x5A);
        // This closes the outer map. From here on first must not be read any more; the bytes are
        // reached again only through a new map, whose address may differ.
        buffer->unmap(0, nullptr);

        auto* again = static_cast<uint8_t*>(buffer->map(0, nullptr));
        ASSERT_NE(again, nullptr);
        // The contents belong to the buffer and not to the mapping, so the 0x5A written during the
        // first map is still there after the full unmap.
        EXPECT_EQ(again[0], 0x5A);
        buffer->unmap(0, nullptr);

        // An address can be asked for only where the device has the feature, so the check depends
        // on the capability.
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
    // The view is declared after the buffer and so is destroyed before it, which is the order
    // Vulkan needs, because the view refers to the buffer's handle.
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
        // The alignment comes from the ray tracing properties, so it is read only inside this
        // branch; a zero there would make the remainder below undefined. With an alignment of 64,
        // address 0x10040 passes and 0x10020 does not.
        const uint32_t alignment = vulkanDevice().rtPipelineProperties.shaderGroupBaseAlignment;
        EXPECT_EQ(sbt->getDeviceAddress() % alignment, 0u);
    }
}

// Each block makes its own textures and views and destroys them at its closing brace, views first.
// The trace text names the block in which a check failed.
TEST_F(VulkanDeviceTest, TexturesAndViews) {
    {
        SCOPED_TRACE("2D with mips, a view of the lower mips");
        RenderTextureDesc desc = texture2D(64, 64, RenderFormat::R8G8B8A8_UNORM);
        // A full chain for 64x64 has seven levels, down to 1x1. Five levels stop at 4x4, so the
        // level count checked below must come from the description and not from the size.
        desc.mipLevels = 5;
        desc.flags = RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE;
        auto texture = device->createTexture(desc);
        auto& vt = static_cast<VulkanTexture&>(*texture);
        ASSERT_NE(vt.vk, VK_NULL_HANDLE);
        EXPECT_NE(vt.imageView, VK_NULL_HANDLE);
        EXPECT_TRUE(vt.ownership);
        // A new image is in no usable layout yet, so the tracked layout starts as UNKNOWN until a
        // first transition gives it one.
        EXPECT_EQ(vt.textureLayout, RenderTextureLayout::UNKNOWN);
        EXPECT_EQ(vt.imageSubresourceRange.levelCount, 5u);
        RenderTextureViewDesc viewDesc;
        viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        // Slice 2 of a 64x64 texture is its 16x16 level, so the view starts below the top of the
        // chain. The swapped red and blue also make its component mapping differ from the
        // identity.
        viewDesc.mipSlice = 2;
        viewDesc.componentMapping.r = RenderSwizzle::B;
        viewDesc.componentMapping.b = RenderSwizzle::R;
        auto view = texture->createTextureView(viewDesc);
        EXPECT_NE(static_cast<VulkanTextureView&>(*view).vk, VK_NULL_HANDLE);
    }
    {
        SCOPED_TRACE("cube-compatible 12 layers: cube array view");
        RenderTextureDesc desc = texture2D(16, 16, RenderFormat::R16G16B16A16_FLOAT);
        // A cube takes six layers, so twelve hold two cubes. Vulkan accepts a cube array view only
        // with a multiple of six layers.
        desc.arraySize = 12;
        desc.flags = RenderTextureFlag::CUBE;
        auto texture = device->createTexture(desc);
        ASSERT_NE(static_cast<VulkanTexture&>(*texture).vk, VK_NULL_HANDLE);
        RenderTextureViewDesc viewDesc;
        viewDesc.format = RenderFormat::R16G16B16A16_FLOAT;
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
        auto cubes = texture->createTextureView(viewDesc);
        EXPECT_NE(static_cast<VulkanTextureView&>(*cubes).vk, VK_NULL_HANDLE);
        // Limiting the same description to six layers asks for a single cube, which in Vulkan is a
        // different view type from the cube array made above.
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
        // Vulkan rejects a colour aspect on a depth image, so the aspect has to be derived from
        // the format. D32_FLOAT has no stencil part, hence the depth bit alone.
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
        // The height is 1 because Vulkan requires that of a 1D image. The three layers set below
        // mean that the default view has to be an array view.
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
    // The linear algorithm is what makes the offsets below predictable; the allocator's default
    // algorithm promises no order between allocations.
    poolDesc.useLinearAlgorithm = true;
    auto pool = device->createPool(poolDesc);
    ASSERT_NE(static_cast<VulkanPool&>(*pool).vk, VK_NULL_HANDLE);

    const RenderTextureDesc desc = texture2D(64, 64, RenderFormat::R8G8B8A8_UNORM);
    auto first = pool->createTexture(desc);
    auto second = pool->createTexture(desc);
    const auto& a = static_cast<VulkanTexture&>(*first);
    const auto& b = static_cast<VulkanTexture&>(*second);
    ASSERT_NE(a.vk, VK_NULL_HANDLE);
    ASSERT_NE(b.vk, VK_NULL_HANDLE);
    EXPECT_EQ(a.pool, &static_cast<VulkanPool&>(*pool));
    EXPECT_EQ(a.allocationInfo.deviceMemory, b.allocationInfo.deviceMemory);
    // The second texture may start exactly at the end of the first or later because of alignment.
    // If the first took 16384 bytes at offset 0, any offset from 16384 up passes.
    EXPECT_GE(b.allocationInfo.offset, a.allocationInfo.offset + a.allocationInfo.size);

    // Both textures have to go before the third is made: a linear block begins again at offset 0
    // only once nothing is left in it.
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
    EXPECT_NE(vb.allocationInfo.deviceMemory, static_cast<VulkanTexture&>(*third).allocationInfo.deviceMemory);
    // The pool's heap is DEFAULT while this buffer asks for UPLOAD, so a successful map shows that
    // the buffer's own heap type was followed.
    EXPECT_NE(buffer->map(0, nullptr), nullptr);
    buffer->unmap(0, nullptr);
}

// A pool of one block at the default block size still takes a texture larger
// than the block: it gets memory of its own beside the block.
TEST_F(VulkanDeviceTest, ATextureLargerThanAPoolsOnlyBlockGetsMemoryOfItsOwn) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    // A minimum of one block makes the allocator create it together with the pool, so its size can
    // be read before any texture exists. The maximum of one rules out a second ordinary block for
    // the large texture.
    poolDesc.minBlockCount = 1;
    poolDesc.maxBlockCount = 1;
    poolDesc.useLinearAlgorithm = true;
    auto pool = device->createPool(poolDesc);
    auto& vp = static_cast<VulkanPool&>(*pool);
    ASSERT_NE(vp.vk, VK_NULL_HANDLE);
    VmaStatistics statistics{};
    vmaGetPoolStatistics(vulkanDevice().allocator->vma, vp.vk, &statistics);
    ASSERT_EQ(statistics.blockCount, 1u);

    const uint32_t side = 8192;
    // This checks the premise of the test: 8192 * 8192 * 8 is 536870912 bytes, and the block must
    // be smaller than that. With a larger block the texture would simply fit and the checks below
    // would say nothing.
    ASSERT_GT(uint64_t(side) * side * 8, statistics.blockBytes);
    drimzel::log::Capture capture;
    auto small = pool->createTexture(texture2D(64, 64, RenderFormat::R8G8B8A8_UNORM));
    auto large = pool->createTexture(texture2D(side, side, RenderFormat::R16G16B16A16_FLOAT));
    // Going to separate memory is a normal path and must leave no line in the log, neither from
    // the allocator nor from texture creation.
    EXPECT_EQ(capture.text(), "");
    const auto& a = static_cast<VulkanTexture&>(*small);
    const auto& b = static_cast<VulkanTexture&>(*large);
    ASSERT_NE(a.vk, VK_NULL_HANDLE);
    ASSERT_NE(b.vk, VK_NULL_HANDLE);
    EXPECT_NE(b.imageView, VK_NULL_HANDLE);
    EXPECT_NE(a.allocationInfo.deviceMemory, b.allocationInfo.deviceMemory);
    EXPECT_EQ(b.allocationInfo.offset, 0u);
    // The structure still holds the numbers from before the textures, so it is filled again. The
    // allocator counts a dedicated allocation as a block of its own, which takes blockCount from 1
    // to 2 despite the maximum.
    vmaGetPoolStatistics(vulkanDevice().allocator->vma, vp.vk, &statistics);
    EXPECT_EQ(statistics.blockCount, 2u) << "the block and the texture's own memory";
    EXPECT_EQ(statistics.allocationCount, 2u);
}

// Buffers sharing memory are made and destroyed on one thread while
// another maps and unmaps a neighbour: the allocator keeps the binds and
// maps of one memory object apart (the validation layers' threading check
// reports any overlap) and the neighbour keeps its bytes.
TEST_F(VulkanDeviceTest, BindsAndMapsOfSharedMemoryFromTwoThreadsTakeTurns) {
    RenderBufferDesc desc;
    desc.size = 256;
    desc.heapType = RenderHeapType::UPLOAD;
    desc.flags = RenderBufferFlag::STORAGE;
    auto mapped = device->createBuffer(desc);
    ASSERT_FALSE(mapped->isEmpty());
    // The handle is read before the second thread starts, so the loop below can compare against it
    // without touching the mapped buffer.
    const VkDeviceMemory memory = static_cast<VulkanBuffer&>(*mapped).allocationInfo.deviceMemory;
    // Both flags are shared between the threads and therefore atomic. They are declared before the
    // thread, which captures them by reference.
    std::atomic<bool> done = false;
    std::atomic<bool> kept = true;
    std::thread mapper([&] {
        for (uint32_t n = 0; !done.load(); n++) {
            auto* data = static_cast<uint8_t*>(mapped->map(0, nullptr));
            if (data == nullptr) {
                // A failed map leaves nothing to unmap, so the loop ends here. The flag only ever
                // goes from true to false, so a later good round cannot hide an earlier failure.
                kept = false;
                break;
            }
            // Each round writes a different byte, so stale contents are noticed. Round 300 writes
            // 300 & 0xFF = 44, and the cast in the check below gives the same 44.
            std::memset(data, int(n & 0xFF), 256);
            if (data[255] != uint8_t(n)) kept = false;
            mapped->unmap(0, nullptr);
        }
    });
    uint32_t shared = 0;
    // Each buffer is destroyed at the end of its round, so memory is bound and released 2000 times
    // while the other thread maps.
    for (int i = 0; i < 2000; i++) {
        auto placed = device->createBuffer(desc);
        ASSERT_FALSE(placed->isEmpty());
        shared += static_cast<VulkanBuffer&>(*placed).allocationInfo.deviceMemory == memory ? 1 : 0;
    }
    // The flag has to be set before the join, or the mapper would never leave its loop. The result
    // is read only after the join, when no further round can change it.
    done = true;
    mapper.join();
    EXPECT_TRUE(kept.load());
    // The allocator places most of them in the mapped buffer's memory (not
    // necessarily all).
    EXPECT_GT(shared, 0u) << "no buffer was bound to the mapped memory";
}

// A committed buffer or texture gets a memory object of its own, which goes
// with it; the diagnostics count it.
TEST_F(VulkanDeviceTest, CommittedResourcesGetMemoryOfTheirOwn) {
    VulkanAllocator& allocator = *vulkanDevice().allocator;
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.heapType = RenderHeapType::DEFAULT;
    bufferDesc.flags = RenderBufferFlag::STORAGE;
    // This buffer is made before the first count, so any block it needs is already included and
    // cannot show up in the differences below. It also supplies the shared memory handle to
    // compare with.
    auto shared = device->createBuffer(bufferDesc);
    const VulkanMemoryStatistics before = allocator.statistics();

    bufferDesc.committed = true;
    auto buffer = device->createBuffer(bufferDesc);
    RenderTextureDesc textureDesc = texture2D(16, 16, RenderFormat::R8G8B8A8_UNORM);
    textureDesc.committed = true;
    auto texture = device->createTexture(textureDesc);
    const auto& vb = static_cast<VulkanBuffer&>(*buffer);
    const auto& vt = static_cast<VulkanTexture&>(*texture);
    ASSERT_NE(vb.vk, VK_NULL_HANDLE);
    ASSERT_NE(vt.vk, VK_NULL_HANDLE);
    const VkDeviceMemory sharedMemory = static_cast<VulkanBuffer&>(*shared).allocationInfo.deviceMemory;
    EXPECT_NE(vb.allocationInfo.deviceMemory, sharedMemory);
    EXPECT_NE(vt.allocationInfo.deviceMemory, sharedMemory);
    EXPECT_NE(vt.allocationInfo.deviceMemory, vb.allocationInfo.deviceMemory);
    EXPECT_EQ(vb.allocationInfo.offset, 0u);
    EXPECT_EQ(vt.allocationInfo.offset, 0u);
    VulkanMemoryStatistics counts = allocator.statistics();
    // The total counts memory objects ever made and the live count those that still exist. Both
    // rise by two here, one for the buffer and one for the texture, since neither may use an
    // existing block.
    EXPECT_EQ(counts.totalAllocations - before.totalAllocations, 2u);
    EXPECT_EQ(counts.liveAllocations - before.liveAllocations, 2u);
    EXPECT_GE(counts.peakAllocations, counts.liveAllocations);
    EXPECT_EQ(counts.liveResources - before.liveResources, 2u);
    EXPECT_EQ(counts.allocationLimit, vulkanDevice().physicalDeviceProperties.limits.maxMemoryAllocationCount);

    buffer.reset();
    texture.reset();
    counts = allocator.statistics();
    // Only the live counts return to their earlier values; the total and the peak are not
    // compared, because destroying a resource does not undo them.
    EXPECT_EQ(counts.liveAllocations, before.liveAllocations);
    EXPECT_EQ(counts.liveResources, before.liveResources);
}

// Many small buffers made through the device take a handful of memory
// objects, not one each.
TEST_F(VulkanDeviceTest, DeviceBuffersAreSubAllocated) {
    const VulkanMemoryStatistics before = vulkanDevice().allocator->statistics();
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    for (uint32_t i = 0; i < 500; i++) {
        RenderBufferDesc desc;
        // The sizes run from 256 to 755 bytes and add up to 252750 bytes, so the buffers differ in
        // size yet are small altogether.
        desc.size = 256 + i;
        desc.heapType = i % 2 == 0 ? RenderHeapType::UPLOAD : RenderHeapType::DEFAULT;
        desc.flags = RenderBufferFlag::STORAGE;
        buffers.push_back(device->createBuffer(desc));
        ASSERT_FALSE(buffers.back()->isEmpty());
    }
    const VulkanMemoryStatistics after = vulkanDevice().allocator->statistics();
    EXPECT_EQ(after.liveResources - before.liveResources, 500u);
    // Even numbers use UPLOAD and odd ones DEFAULT, so at most one new block for each heap type is
    // allowed. The limit is an upper bound because blocks that already exist may have room.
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
        // The text is compared in full, including the newline, so a second line or a different
        // format number fails the case.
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
        // The table is indexed by the RenderFormat value and not by the VkFormat.
        const VkFormatFeatureFlags offered = vd.formatProperties[uint32_t(c.format)].optimalTilingFeatures;
        // The expected line names only 0x2, the storage image bit. It is right only if the device
        // can at least sample the format, so the case is skipped otherwise.
        if (c.flags == RenderTextureFlag::STORAGE && (offered & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) == 0) {
            continue; // without BC textures at all the missing features differ
        }
        RenderTextureDesc desc = texture2D(16, 16, c.format);
        desc.flags = c.flags;
        drimzel::log::Capture capture;
        auto texture = device->createTexture(desc);
        // Failure shows as an empty object and not as a null pointer, so callers have to ask
        // isEmpty() before they use the texture.
        ASSERT_NE(texture, nullptr);
        EXPECT_TRUE(texture->isEmpty());
        EXPECT_EQ(capture.text(), c.printed);
    }
    // A storage texel-buffer view of a format without that feature is not
    // made either (no driver stores to three-component texels).
    RenderBufferDesc desc;
    desc.size = 1024;
    desc.heapType = RenderHeapType::DEFAULT;
    // The buffer itself can be made with these flags because its description names no texel
    // format. The format arrives with the view, so that is where the check has to happen.
    desc.flags = RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE;
    auto buffer = device->createBuffer(desc);
    const VkFormatFeatureFlags bufferFeatures =
        vd.formatProperties[uint32_t(RenderFormat::R32G32B32_FLOAT)].bufferFeatures;
    if ((bufferFeatures & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT) == 0) {
        drimzel::log::Capture capture;
        auto view = buffer->createBufferFormattedView(RenderFormat::R32G32B32_FLOAT);
        // As with textures, the view object exists even on failure and only its handle is null.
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
    // The two structures are filled by the query above, and the function returns the names of
    // needed features they lack. Comparing with an empty list makes a failure print those names.
    EXPECT_EQ(missingVulkanFeatures(features.features, &indexing), std::vector<std::string>{});
}

namespace {

// The messages live at file scope because the handler is a plain function without captures. The
// test that fills the list clears it again at its end.
std::vector<std::string> lostMessages;
// Unlike the default handler this one returns, which lets the test go on and look at the result of
// checkVulkanDeviceLost.
void recordDeviceLoss(const std::string& message) { lostMessages.push_back(message); }

} // namespace

// A lost device hands one clear line to the handler, which writes and shows
// it (nothing else writes it); by default it is logged and the process ends
// with status 1. Other results pass.
TEST(VulkanDeviceLoss, HandsTheLineToTheHandler) {
    // The handler is process-wide state. The previous one is kept and put back at the end, so that
    // later tests, such as the one for the default handler, do not run with this one.
    const VulkanDeviceLostHandler before = setVulkanDeviceLostHandler(recordDeviceLoss);
    drimzel::log::Capture capture;
    EXPECT_FALSE(checkVulkanDeviceLost(VK_SUCCESS, "vkQueueSubmit"));
    // An out-of-date swapchain is an error too, but one the caller can recover from, so it must
    // not reach the handler.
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
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
    // text is a regular expression matched against the child's standard error, which is why the
    // parentheses are escaped.
    EXPECT_EXIT(checkVulkanDeviceLost(VK_ERROR_DEVICE_LOST, "vkQueueSubmit"), ::testing::ExitedWithCode(1),
                "The Vulkan device was lost \\(vkQueueSubmit\\)");
}

// A loader that finds no driver offers no surface extension, so no instance
// is made: the interface keeps the reason it logged (every line of it),
// holds no instance, and the entry point gives null.
TEST(VulkanInterfaceFailure, NoDriverLeavesAnEmptyInterfaceAndItsReason) {
    // The object changes the loader's environment for the length of the test. It is declared first
    // and so destroyed last, after the interface has gone, and it restores the variables even when
    // an ASSERT leaves the test early.
    struct NoDrivers {
        NoDrivers() {
            for (const char* name : names) {
                if (const char* value = std::getenv(name)) {
                    // The value is copied into a string before setenv runs, because the pointer
                    // from getenv may no longer be valid once the variable is changed.
                    saved.emplace_back(name, value);
                }
                setenv(name, "/nonexistent/no_driver.json", 1);
            }
        }
        ~NoDrivers() {
            // Both variables are removed first and only the saved ones are set again. If just
            // VK_ICD_FILENAMES was set before, VK_DRIVER_FILES ends up unset again rather than
            // empty or pointing to the missing file.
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
    // This must stop the test on failure, since the error message read below exists only when the
    // status is not ok.
    ASSERT_FALSE(failed.status.ok());
    EXPECT_EQ(failed.instance, VK_NULL_HANDLE);
    EXPECT_TRUE(failed.getDeviceNames().empty());
    const std::string& reason = failed.status.error().message;
    EXPECT_EQ(reason, "Missing required extension: VK_KHR_surface.\n"
                      "Unable to create instance. Required extensions are missing.");
    // The stored reason has no newline at its end while the log ends each entry with one, hence
    // the added character.
    EXPECT_EQ(capture.text(), reason + "\n");

    // Without clearing, the capture would still hold the first failure, and the comparison after
    // the second would see the text twice.
    capture.clear();
    EXPECT_EQ(CreateVulkanInterface(nullptr), nullptr);
    EXPECT_EQ(capture.text(), reason + "\n");
}
