// Acceleration-structure builds on a real driver with the validation layers
// on (see vulkan_test_device.h): every message fails the test.

#include <gtest/gtest.h>

#include <cstring>

#include "pelvrin/vulkan/vulkan_commands.h"
#include "vulkan_test_device.h"

using namespace pelvrin;
using pelvrin_test::VulkanDeviceTest;

namespace {

class VulkanRaytracingTest : public VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!device->getCapabilities().raytracing) {
            GTEST_SKIP() << "no ray tracing";
        }
    }

    std::unique_ptr<RenderBuffer> buffer(uint64_t size, RenderHeapType heap, uint32_t flags) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heap;
        desc.flags = flags;
        return device->createBuffer(desc);
    }

    std::unique_ptr<RenderBuffer> upload(const void* data, uint64_t size, uint32_t flags) {
        auto made = buffer(size, RenderHeapType::UPLOAD, flags);
        std::memcpy(made->map(0, nullptr), data, size);
        made->unmap(0, nullptr);
        return made;
    }
};

}  // namespace

TEST_F(VulkanRaytracingTest, BuildsABottomAndATopLevelStructure) {
    // Two triangles, the second indexed, in two meshes.
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 2, 1, 0};
    const uint16_t indices[] = {3, 4, 5};
    auto vertices = upload(positions, sizeof(positions), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    auto indexBuffer = upload(indices, sizeof(indices), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);

    RenderBottomLevelASMesh meshes[2];
    meshes[0].vertexBuffer = {vertices.get(), 0};
    meshes[0].vertexFormat = RenderFormat::R32G32B32_FLOAT;
    meshes[0].vertexCount = 3;
    meshes[0].vertexStride = 12;
    meshes[0].isOpaque = true;
    meshes[1] = meshes[0];
    meshes[1].vertexCount = 6;
    meshes[1].indexBuffer = {indexBuffer.get(), 0};
    meshes[1].indexFormat = RenderFormat::R16_UINT;
    meshes[1].indexCount = 3;
    RenderBottomLevelASBuildInfo bottomInfo;
    device->setBottomLevelASBuildInfo(bottomInfo, meshes, 2, false, true);
    EXPECT_EQ(bottomInfo.meshCount, 2u);
    EXPECT_EQ(bottomInfo.primitiveCount, 2u);
    ASSERT_GT(bottomInfo.accelerationStructureSize, 0u);
    EXPECT_EQ(bottomInfo.accelerationStructureSize % 256, 0u);
    EXPECT_EQ(bottomInfo.scratchSize % 256, 0u);

    auto bottomStorage =
        buffer(bottomInfo.accelerationStructureSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE);
    auto bottomScratch = buffer(bottomInfo.scratchSize, RenderHeapType::DEFAULT,
                                RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH);
    auto bottom = device->createAccelerationStructure(
        {RenderAccelerationStructureType::BOTTOM_LEVEL, {bottomStorage.get(), 0}, bottomInfo.accelerationStructureSize});
    ASSERT_NE(static_cast<VulkanAccelerationStructure&>(*bottom).vk, VK_NULL_HANDLE);

    RenderTopLevelASInstance instance;
    instance.bottomLevelAS = {bottomStorage.get(), 0};
    instance.instanceMask = 0xFF;
    instance.transform[0][0] = instance.transform[1][1] = instance.transform[2][2] = 1.0f;
    RenderTopLevelASBuildInfo topInfo;
    device->setTopLevelASBuildInfo(topInfo, &instance, 1, true, false);
    ASSERT_EQ(topInfo.instancesBufferData.size(), 64u);
    uint64_t reference = 0;
    std::memcpy(&reference, topInfo.instancesBufferData.data() + 56, 8);
    EXPECT_EQ(reference, bottomStorage->getDeviceAddress()) << "instances point at the bottom-level storage";

    auto instances = upload(topInfo.instancesBufferData.data(), topInfo.instancesBufferData.size(),
                            RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    auto topStorage =
        buffer(topInfo.accelerationStructureSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE);
    auto topScratch =
        buffer(topInfo.scratchSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH);
    auto top = device->createAccelerationStructure(
        {RenderAccelerationStructureType::TOP_LEVEL, {topStorage.get(), 0}, topInfo.accelerationStructureSize});
    ASSERT_NE(static_cast<VulkanAccelerationStructure&>(*top).vk, VK_NULL_HANDLE);

    auto queue = device->createCommandQueue(RenderCommandListType::COMPUTE);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    list->begin();
    list->buildBottomLevelAS(bottom.get(), {bottomScratch.get(), 0}, bottomInfo);
    // The top-level build reads what the bottom-level build wrote.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    barrier.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    vkCmdPipelineBarrier(static_cast<VulkanCommandList&>(*list).commandBuffer,
                         VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                         VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0, 1, &barrier, 0, nullptr, 0,
                         nullptr);
    list->buildTopLevelAS(top.get(), {topScratch.get(), 0}, {instances.get(), 0}, topInfo);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}
