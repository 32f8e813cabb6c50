// Acceleration-structure builds and ray tracing on a real driver with the
// validation layers on (see vulkan_test_device.h): every message fails the
// test.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestTraceCHS.h"
#include "TestTraceMS.h"
#include "TestTraceRGS.h"
#include "pelvrin/vulkan/vulkan_commands.h"
#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "testkit/bytes.hpp"
#include "vulkan_test_device.h"

using namespace pelvrin;
using pelvrin_test::VulkanDeviceTest;

namespace {

// Fixture for both tests. Its helpers make the buffers and structure objects, and each test
// records the build commands itself.
class VulkanRaytracingTest : public VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so it has to be looked
        // for here before the device is used.
        if (IsSkipped()) {
            return;
        }
        // Skipping within SetUp also keeps the test body from running, so the tests need no
        // capability check of their own.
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

    // Copies size bytes into a new mapped buffer. The caller owns the result and must keep it
    // alive until the queue has finished the commands that read it.
    std::unique_ptr<RenderBuffer> upload(const void* data, uint64_t size, uint32_t flags) {
        auto made = buffer(size, RenderHeapType::UPLOAD, flags);
        std::memcpy(made->map(0, nullptr), data, size);
        made->unmap(0, nullptr);
        return made;
    }

    // Storage, scratch and the structure object for a build of the given sizes.
    struct Structure {
        // Members are destroyed in reverse order, so the structure object goes before the storage
        // it lies in.
        std::unique_ptr<RenderBuffer> storage;
        std::unique_ptr<RenderBuffer> scratch;
        std::unique_ptr<RenderAccelerationStructure> object;
    };
    Structure structure(RenderAccelerationStructureType type, uint64_t size, uint64_t scratchSize) {
        Structure made;
        made.storage = buffer(size, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE);
        made.scratch = buffer(scratchSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH);
        // The object spans the whole storage buffer from offset 0. Its pointer to the storage
        // stays good when the result is moved, because moving a unique_ptr leaves the buffer
        // itself where it is.
        made.object = device->createAccelerationStructure({type, {made.storage.get(), 0}, size});
        return made;
    }

    // Two opaque meshes over one buffer of packed float3 positions: the first
    // its first `firstVertices`, the second indexed by three 16-bit indices
    // into its first `secondVertices`.
    static void twoMeshes(RenderBottomLevelASMesh (&meshes)[2], RenderBuffer* vertices, uint32_t firstVertices,
                          RenderBuffer* indices, uint32_t secondVertices) {
        meshes[0].vertexBuffer = {vertices, 0};
        meshes[0].vertexFormat = RenderFormat::R32G32B32_FLOAT;
        meshes[0].vertexCount = firstVertices;
        // Three floats of 4 bytes, with no padding between vertices.
        meshes[0].vertexStride = 12;
        meshes[0].isOpaque = true;
        // The second mesh keeps the first one's vertex buffer and its offset 0, so its indices
        // count from the start of the shared buffer and not from the end of the first mesh's
        // vertices.
        meshes[1] = meshes[0];
        // The count has to reach past the highest index: indices 3, 4 and 5 need 6 vertices,
        // although only three of them are used.
        meshes[1].vertexCount = secondVertices;
        meshes[1].indexBuffer = {indices, 0};
        meshes[1].indexFormat = RenderFormat::R16_UINT;
        meshes[1].indexCount = 3;
    }
};

} // namespace

// Checks the numbers each size query reports, then records both builds in one command list.
// Nothing is read back, so the part after the submission relies on the fixture noticing validation
// messages.
TEST_F(VulkanRaytracingTest, BuildsABottomAndATopLevelStructure) {
    // Two triangles, the second indexed, in two meshes.
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 2, 1, 0};
    const uint16_t indices[] = {3, 4, 5};
    auto vertices = upload(positions, sizeof(positions), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    auto indexBuffer = upload(indices, sizeof(indices), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);

    RenderBottomLevelASMesh meshes[2];
    // The first mesh draws vertices 0 to 2 without indices, and the second reaches vertices 3 to 5
    // through its indices. That gives one primitive each, hence the count of 2 below.
    twoMeshes(meshes, vertices.get(), 3, indexBuffer.get(), 6);
    RenderBottomLevelASBuildInfo bottomInfo;
    device->setBottomLevelASBuildInfo(bottomInfo, meshes, 2, false, true);
    EXPECT_EQ(bottomInfo.meshCount, 2u);
    EXPECT_EQ(bottomInfo.primitiveCount, 2u);
    ASSERT_GT(bottomInfo.accelerationStructureSize, 0u);
    // Vulkan wants a structure to start at a multiple of 256 bytes within its buffer, so sizes
    // rounded to 256 let structures be packed one after another.
    EXPECT_EQ(bottomInfo.accelerationStructureSize % 256, 0u);
    EXPECT_EQ(bottomInfo.scratchSize % 256, 0u);

    Structure bottomLevel = structure(RenderAccelerationStructureType::BOTTOM_LEVEL,
                                      bottomInfo.accelerationStructureSize, bottomInfo.scratchSize);
    RenderBuffer* bottomStorage = bottomLevel.storage.get();
    RenderBuffer* bottomScratch = bottomLevel.scratch.get();
    RenderAccelerationStructure* bottom = bottomLevel.object.get();
    // The build below writes through this handle, so a failed creation ends the test here.
    ASSERT_NE(static_cast<VulkanAccelerationStructure&>(*bottom).vk, VK_NULL_HANDLE);

    RenderTopLevelASInstance instance;
    instance.bottomLevelAS = {bottomStorage, 0};
    instance.instanceMask = 0xFF;
    // Only the diagonal is set, for a transform that neither scales nor turns. The fourth column
    // holds the translation and keeps its default.
    instance.transform[0][0] = instance.transform[1][1] = instance.transform[2][2] = 1.0f;
    RenderTopLevelASBuildInfo topInfo;
    // This writes the instance record into ordinary memory, bottom-level address included. The
    // storage buffer must therefore exist already, while the structure in it need not be built
    // until the command list runs.
    device->setTopLevelASBuildInfo(topInfo, &instance, 1, true, false);
    // One Vulkan instance record: 48 bytes of 3x4 float transform, two packed 32-bit words, then
    // the 8-byte structure reference. 48 + 8 puts that reference at byte 56.
    ASSERT_EQ(topInfo.instancesBufferData.size(), 64u);
    uint64_t reference = 0;
    std::memcpy(&reference, topInfo.instancesBufferData.data() + 56, 8);
    // The plain buffer address is the right value to compare with because the structure starts at
    // offset 0 of its storage.
    EXPECT_EQ(reference, bottomStorage->getDeviceAddress()) << "instances point at the bottom-level storage";

    auto instances = upload(topInfo.instancesBufferData.data(), topInfo.instancesBufferData.size(),
                            RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    Structure topLevel =
        structure(RenderAccelerationStructureType::TOP_LEVEL, topInfo.accelerationStructureSize, topInfo.scratchSize);
    RenderBuffer* topScratch = topLevel.scratch.get();
    RenderAccelerationStructure* top = topLevel.object.get();
    ASSERT_NE(static_cast<VulkanAccelerationStructure&>(*top).vk, VK_NULL_HANDLE);

    auto queue = device->createCommandQueue(RenderCommandListType::COMPUTE);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    list->begin();
    list->buildBottomLevelAS(bottom, {bottomScratch, 0}, bottomInfo);
    // The top-level build reads what the bottom-level build wrote.
    VkMemoryBarrier barrier{};
    // Recording order alone does not make one build wait for another. Without this barrier the two
    // could overlap, and the top level could read a half-written bottom level.
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    barrier.dstAccessMask =
        VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    // Both sides name the build stage, since the writer and the reader are both builds. The
    // barrier goes straight into the Vulkan command buffer, so the list must be between begin and
    // end.
    vkCmdPipelineBarrier(
        static_cast<VulkanCommandList&>(*list).commandBuffer, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
        VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    list->buildTopLevelAS(top, {topScratch, 0}, {instances.get(), 0}, topInfo);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The buffers and structures are locals that are destroyed when the test returns, so the
    // device has to be done with them first.
    queue->waitForCommandFence(fence.get());
}

namespace {

using Pixel = std::array<uint8_t, 4>;

// A triangle in the xy plane of its mesh's space.
struct Triangle {
    // Corners run counter-clockwise with y pointing up; classify depends on that order for its
    // sign.
    float x[3];
    float y[3];
    // The index of the mesh within the bottom-level structure. The primitive number below starts
    // again from 0 in each mesh.
    uint32_t geometry;
    uint32_t primitive;
};

// Whether the point is inside (1), outside (-1) or too near an edge to tell
// (0), by the signed distances to the three edges.
int classify(const Triangle& t, float px, float py) {
    // In mesh units. A pixel is 1/8 = 0.125 wide, so the undecided band reaches about a sixth of a
    // pixel to either side of an edge.
    constexpr float margin = 0.02f;
    int inside = 1;
    for (int e = 0; e < 3; e++) {
        const int n = (e + 1) % 3;
        const float ex = t.x[n] - t.x[e];
        const float ey = t.y[n] - t.y[e];
        // The cross product of the edge and the vector to the point, divided by the edge length,
        // is positive to the left of the edge. For the edge (0,0) to (1,0) and the point (0.2,
        // 0.3) it is (1 * 0.3 - 0 * 0.2) / 1 = 0.3. The corners must differ, or the length is
        // zero.
        const float distance = (ex * (py - t.y[e]) - ey * (px - t.x[e])) / std::sqrt(ex * ex + ey * ey);
        // Clearly outside one edge settles it, even if the point lies near the line through
        // another edge.
        if (distance < -margin) {
            return -1;
        }
        // No early return here: a later edge may still show that the point is clearly outside.
        if (distance < margin) {
            inside = 0;
        }
    }
    return inside;
}

} // namespace

// Three triangles in two meshes (the second indexed with 16-bit indices) of
// one bottom-level structure, one instance moved up by half a unit, a
// pipeline of one ray-generation symbol, two miss symbols and two hit groups
// made from three modules with specialisation constants. Rays go along +z,
// one per pixel at 8 pixels per unit. The ray-generation shader asks for miss
// record 1 and the instance for hit record 1, so each pixel shows whether the
// table put the right handle at the right place, and a hit shows the instance
// custom index, geometry and primitive the builds recorded.
TEST_F(VulkanRaytracingTest, TracesRaysThroughTheBindingTableIntoAStorageImage) {
    // At 8 pixels per unit the image covers 4 by 2 units, which holds the three triangles side by
    // side with empty space above and below them.
    constexpr uint32_t width = 32;
    constexpr uint32_t height = 16;
    // The two expected markers differ from the 10 and 100 given to the other miss and hit symbols,
    // so a ray that lands on the wrong record changes the pixel's colour.
    constexpr uint8_t missFarMarker = 20;
    constexpr uint8_t hitSecondMarker = 200;
    constexpr float lift = 0.5f;

    const float positions[] = {
        0,    0, 0, 1,    0, 0, 0,    1, 0, // mesh 0, primitive 0
        1.5f, 0, 0, 2.5f, 0, 0, 1.5f, 1, 0, // mesh 0, primitive 1
        3,    0, 0, 4,    0, 0, 3,    1, 0, // indexed by mesh 1
    };
    const uint16_t indices[] = {6, 7, 8};
    // The same triangles as in positions, without z, for working out the expected image on the
    // CPU. The two tables must be changed together.
    const Triangle triangles[] = {
        {{0, 1, 0}, {0, 0, 1}, 0, 0},
        {{1.5f, 2.5f, 1.5f}, {0, 0, 1}, 0, 1},
        {{3, 4, 3}, {0, 0, 1}, 1, 0},
    };
    auto vertices = upload(positions, sizeof(positions), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    auto indexBuffer = upload(indices, sizeof(indices), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);

    RenderBottomLevelASMesh meshes[2];
    // Six unindexed vertices make two primitives, and the one indexed triangle makes the third.
    // The second count is 9 because the highest index is 8.
    twoMeshes(meshes, vertices.get(), 6, indexBuffer.get(), 9);
    RenderBottomLevelASBuildInfo bottomInfo;
    device->setBottomLevelASBuildInfo(bottomInfo, meshes, 2, false, true);
    ASSERT_EQ(bottomInfo.primitiveCount, 3u);
    Structure bottomLevel = structure(RenderAccelerationStructureType::BOTTOM_LEVEL,
                                      bottomInfo.accelerationStructureSize, bottomInfo.scratchSize);
    RenderBuffer* bottomStorage = bottomLevel.storage.get();
    RenderBuffer* bottomScratch = bottomLevel.scratch.get();
    RenderAccelerationStructure* bottom = bottomLevel.object.get();

    RenderTopLevelASInstance instance;
    instance.bottomLevelAS = {bottomStorage, 0};
    // The custom index field is 24 bits wide and this value also sets bit 24, so 0x1000005 &
    // 0xFFFFFF = 5 is what must arrive in the shader. The extra bit must not spill into the mask
    // that shares the 32-bit word.
    instance.instanceID = 0x1000005; // custom index 5
    instance.instanceMask = 0xFF;
    // Vulkan adds this to the ray's own offset when it picks a hit record, which is how both
    // meshes come to expect the second hit group's marker.
    instance.instanceContributionToHitGroupIndex = 1;
    instance.transform[0][0] = instance.transform[1][1] = instance.transform[2][2] = 1.0f;
    // Row 1, column 3 is the y translation: the triangles span y 0 to 1 in the mesh and 0.5 to 1.5
    // in the scene.
    instance.transform[1][3] = lift;
    RenderTopLevelASBuildInfo topInfo;
    device->setTopLevelASBuildInfo(topInfo, &instance, 1, false, true);
    auto instances = upload(topInfo.instancesBufferData.data(), topInfo.instancesBufferData.size(),
                            RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    Structure topLevel =
        structure(RenderAccelerationStructureType::TOP_LEVEL, topInfo.accelerationStructureSize, topInfo.scratchSize);
    RenderBuffer* topScratch = topLevel.scratch.get();
    RenderAccelerationStructure* top = topLevel.object.get();

    // Set 0: the scene at binding 0, the target image at binding 1.
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 1, 0, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 1, nullptr},
    };
    // One description serves both the pipeline layout and the set, which keeps the set compatible
    // with the layout it is bound through.
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = 2;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    auto layout = device->createPipelineLayout(layoutDesc);
    auto set = device->createDescriptorSet(setDesc);

    RenderTextureDesc targetDesc = texture2D(width, height, RenderFormat::R8G8B8A8_UNORM);
    targetDesc.flags = RenderTextureFlag::STORAGE;
    auto target = device->createTexture(targetDesc);
    set->setAccelerationStructure(0, top);
    // Names the layout the image will have when the shader writes to it. The first barrier in the
    // command list is what brings it there.
    set->setTexture(1, target.get(), RenderTextureLayout::GENERAL, nullptr);

    auto rayGenShader =
        device->createShader(TestTraceRGSBlobSPIRV, TestTraceRGSBlobSPIRV_size, "main", RenderShaderFormat::SPIRV);
    auto missShader =
        device->createShader(TestTraceMSBlobSPIRV, TestTraceMSBlobSPIRV_size, "main", RenderShaderFormat::SPIRV);
    auto hitShader =
        device->createShader(TestTraceCHSBlobSPIRV, TestTraceCHSBlobSPIRV_size, "main", RenderShaderFormat::SPIRV);
    const RenderSpecConstant missIndexOne{0, 1};
    // Each symbol gets a pointer to one element, so two symbols from the same module differ only
    // in the value of constant 0.
    const RenderSpecConstant missMarkers[] = {{0, 10}, {0, missFarMarker}};
    const RenderSpecConstant hitMarkers[] = {{0, 100}, {0, hitSecondMarker}};
    // Every entry point is called main, so the export names are what tell the symbols apart. Hit
    // groups and getProgram look them up by these names.
    const RenderRaytracingShaderSymbol rayGenSymbols[] = {
        {"main", RenderRaytracingShaderSymbolType::RAYGEN, "rayGen", &missIndexOne, 1},
    };
    const RenderRaytracingShaderSymbol missSymbols[] = {
        {"main", RenderRaytracingShaderSymbolType::MISS, "missNear", &missMarkers[0], 1},
        {"main", RenderRaytracingShaderSymbolType::MISS, "missFar", &missMarkers[1], 1},
    };
    const RenderRaytracingShaderSymbol hitSymbols[] = {
        {"main", RenderRaytracingShaderSymbolType::CLOSEST_HIT, "hitFirst", &hitMarkers[0], 1},
        {"main", RenderRaytracingShaderSymbolType::CLOSEST_HIT, "hitSecond", &hitMarkers[1], 1},
    };
    const RenderRaytracingShaderLibrary libraries[] = {
        {rayGenShader.get(), rayGenSymbols, 1},
        {missShader.get(), missSymbols, 2},
        {hitShader.get(), hitSymbols, 2},
    };
    // Each group names its closest-hit symbol by export name and leaves the rest null. Triangles
    // need no intersection shader, since Vulkan tests them itself.
    const RenderRaytracingHitGroup hitGroups[] = {
        {"groupFirst", "hitFirst", nullptr, nullptr},
        {"groupSecond", "hitSecond", nullptr, nullptr},
    };
    RenderRaytracingPipelineDesc pipelineDesc;
    pipelineDesc.libraries = libraries;
    pipelineDesc.librariesCount = 3;
    pipelineDesc.hitGroups = hitGroups;
    pipelineDesc.hitGroupsCount = 2;
    pipelineDesc.pipelineLayout = layout.get();
    // One level allows rays from the ray-generation shader but none from a hit or miss shader.
    pipelineDesc.maxRecursionDepth = 1;
    auto pipeline = device->createRaytracingPipeline(pipelineDesc, nullptr);
    const auto& vulkanPipeline = static_cast<const VulkanRaytracingPipeline&>(*pipeline);
    ASSERT_NE(vulkanPipeline.vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanPipeline.groupCount, 5u);
    EXPECT_EQ(vulkanPipeline.descriptorSetCount, 1u);
    // Ray-gen and miss groups in symbol order, then the hit groups.
    const std::pair<const char*, uint32_t> programs[] = {
        {"rayGen", 0}, {"missNear", 1}, {"missFar", 2}, {"groupFirst", 3}, {"groupSecond", 4}};
    // Hit shaders are reached through their group's name, so the lookup uses groupFirst and not
    // hitFirst.
    for (const auto& [name, index] : programs) {
        EXPECT_EQ(pipeline->getProgram(name).index, index) << name;
    }

    // The order within these arrays becomes the order of the records in the table. missFar and
    // groupSecond come second, which makes each of them record 1 of its region.
    const RenderPipelineProgram rayGenPrograms[] = {pipeline->getProgram("rayGen")};
    const RenderPipelineProgram missPrograms[] = {pipeline->getProgram("missNear"), pipeline->getProgram("missFar")};
    const RenderPipelineProgram hitPrograms[] = {pipeline->getProgram("groupFirst"),
                                                 pipeline->getProgram("groupSecond")};
    RenderShaderBindingGroups bindingGroups;
    bindingGroups.rayGen = {rayGenPrograms, 1};
    bindingGroups.miss = {missPrograms, 2};
    bindingGroups.hitGroup = {hitPrograms, 2};
    RenderShaderBindingTableInfo tableInfo;
    device->setShaderBindingTableInfo(tableInfo, bindingGroups, pipeline.get(), nullptr, 0);
    ASSERT_FALSE(tableInfo.tableBufferData.empty());
    // These alignments vary between drivers, so they are read from the device and not written as
    // constants.
    const VkPhysicalDeviceRayTracingPipelinePropertiesKHR& properties = vulkanDevice().rtPipelineProperties;
    // Each region has to start at the base alignment. The hit region follows straight after two
    // miss records, so an aligned miss stride carries the alignment over: with offset 64 and
    // stride 64, hits start at 64 + 2 * 64 = 192.
    EXPECT_EQ(tableInfo.groups.miss.stride % properties.shaderGroupBaseAlignment, 0u);
    EXPECT_EQ(tableInfo.groups.hitGroup.offset, tableInfo.groups.miss.offset + 2 * tableInfo.groups.miss.stride);
    auto table = upload(tableInfo.tableBufferData.data(), tableInfo.tableBufferData.size(),
                        RenderBufferFlag::SHADER_BINDING_TABLE);

    // 32 * 16 pixels of 4 bytes each, 2048 bytes in all.
    auto readback = buffer(width * height * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
    auto queue = device->createCommandQueue(RenderCommandListType::COMPUTE);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    list->begin();
    // Every build and the trace wait for what came before through the
    // interface's own barriers.
    const RenderBufferBarrier structures[] = {{bottomStorage, 0}, {topLevel.storage.get(), 0}};
    const RenderTextureBarrier intoGeneral{target.get(), RenderTextureLayout::GENERAL};
    // Moves the image to the general layout before the trace writes to it. Structures are named in
    // barriers by their storage buffers.
    list->barriers(RenderBarrierStage::COMPUTE, structures, 2, &intoGeneral, 1);
    list->buildBottomLevelAS(bottom, {bottomScratch, 0}, bottomInfo);
    // Makes the top-level build wait for the bottom-level one.
    list->barriers(RenderBarrierStage::COMPUTE, &structures[0], 1, nullptr, 0);
    list->buildTopLevelAS(top, {topScratch, 0}, {instances.get(), 0}, topInfo);
    // Makes the trace wait for the finished top level.
    list->barriers(RenderBarrierStage::COMPUTE, &structures[1], 1, nullptr, 0);
    list->setPipeline(pipeline.get());
    list->setRaytracingPipelineLayout(layout.get());
    list->setRaytracingDescriptorSet(set.get(), 0);
    // One ray-generation call per pixel. The groups hold positions inside the table, so both must
    // come from the same tableInfo.
    list->traceRays(width, height, 1, {table.get(), 0}, tableInfo.groups);
    const RenderTextureBarrier intoCopy{target.get(), RenderTextureLayout::COPY_SOURCE};
    // The layout set here must match the transfer-source layout passed to the copy below, and the
    // copy has to wait for the shader's writes.
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &intoCopy, 1);
    // The zeroed row length and image height tell Vulkan that the buffer is tightly packed, so row
    // py starts at pixel py * width, as the comparison loop assumes.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(static_cast<VulkanCommandList&>(*list).commandBuffer,
                           static_cast<VulkanTexture&>(*target).vk, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           static_cast<VulkanBuffer&>(*readback).vk, 1, &region);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The readback buffer holds the image only once the copy has run, so mapping has to come after
    // this wait.
    queue->waitForCommandFence(fence.get());

    std::vector<Pixel> pixels(width * height);
    std::memcpy(pixels.data(), readback->map(0, nullptr), pixels.size() * 4);
    readback->unmap(0, nullptr);

    uint32_t hits = 0;
    uint32_t misses = 0;
    for (uint32_t py = 0; py < height; py++) {
        for (uint32_t px = 0; px < width; px++) {
            // Takes the centre of the pixel: px 0 gives 0.5 / 8 = 0.0625.
            const float x = (float(px) + 0.5f) / 8.0f;
            // Takes the instance's shift off the point instead of adding it to each triangle. Row
            // 4 gives 4.5 / 8 - 0.5 = 0.0625, just above the triangles' lower edge.
            const float y = (float(py) + 0.5f) / 8.0f - lift;
            const Triangle* inside = nullptr;
            bool certain = true;
            for (const Triangle& triangle : triangles) {
                const int where = classify(triangle, x, y);
                // One undecided triangle is enough to drop the pixel. The triangles do not
                // overlap, so at most one can contain the point.
                certain = certain && where != 0;
                if (where > 0) {
                    inside = &triangle;
                }
            }
            // So close to an edge, rounding may turn the driver's answer either way, so neither
            // colour can be demanded.
            if (!certain) {
                continue;
            }
            // A miss puts its marker in green, while a hit puts its marker in red and the custom
            // index in green.
            Pixel expected{0, missFarMarker, 0, 255};
            if (inside != nullptr) {
                // Blue packs the mesh and primitive into one byte: the three triangles give 0, 1
                // and 16.
                expected = {hitSecondMarker, 5, uint8_t(inside->geometry * 16 + inside->primitive), 255};
                hits++;
            } else {
                misses++;
            }
            const Pixel& got = pixels[py * width + px];
            EXPECT_EQ(got, expected) << "pixel " << px << ", " << py << ": " << testkit::show_pixel(got) << " for "
                                     << testkit::show_pixel(expected);
        }
    }
    // The scene has room for both kinds of pixel.
    EXPECT_GT(hits, 50u);
    // These floors catch a loop that skips or misjudges nearly everything. Each triangle covers 28
    // certain pixels and has 8 centres on its slanted edge, so 84 hits, 24 skipped pixels and 512
    // - 84 - 24 = 404 misses are expected.
    EXPECT_GT(misses, 200u);
}
