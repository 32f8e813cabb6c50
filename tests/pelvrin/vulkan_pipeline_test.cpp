// Layouts, shaders, samplers, pipelines, descriptor sets, framebuffers and
// query pools on a real driver with the validation layers on (see
// vulkan_test_device.h), built from the embedded test shaders. The compute
// test records its commands with Vulkan directly, as the back end's command
// lists are not part of this piece.

#include <gtest/gtest.h>
#include <tivra/shader.h>

#include <cstring>

#include "TestCS.h"
#include "TestPS.h"
#include "TestVS.h"
#include "drimzel/log.hpp"
#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "vulkan_test_device.h"

using namespace pelvrin;
using pelvrin_test::VulkanDeviceTest;

namespace {

// The data pointer refers to the embedded array and owns nothing. The size is in bytes, and the
// name serves to label failures.
struct Blob {
    const char* name;
    const uint8_t* data;
    size_t size;
};

// The order matters: the pipeline tests pick the compute shader by index 0, the vertex shader by 1
// and the pixel shader by 2.
const Blob Blobs[] = {
    {"TestCS", TestCSBlobSPIRV, TestCSBlobSPIRV_size},
    {"TestVS", TestVSBlobSPIRV, TestVSBlobSPIRV_size},
    {"TestPS", TestPSBlobSPIRV, TestPSBlobSPIRV_size},
};

} // namespace

// The shader build's output is what the specialiser takes: SPIR-V 1.0 with
// no debug instructions.
TEST(ShaderBuildTest, BlobsAreSpirv10WithoutDebugInstructionsAndParse) {
    for (const Blob& blob : Blobs) {
        SCOPED_TRACE(blob.name);
        // These two checks must stop the test when they fail. The word count below divides by 4,
        // and a SPIR-V header takes five words, 20 bytes, which the reads of words[0] and words[1]
        // and the walk from word 5 depend on.
        ASSERT_EQ(blob.size % 4, 0u);
        ASSERT_GE(blob.size, 20u);
        std::vector<uint32_t> words(blob.size / 4);
        // Copying into a vector of words avoids reading a byte array through a uint32_t pointer,
        // which would need an alignment the array does not promise.
        std::memcpy(words.data(), blob.data, blob.size);
        // This is the SPIR-V magic number as read in host byte order, so a module stored with the
        // opposite byte order fails here. In the next word the major version sits in bits 16 to 23
        // and the minor in bits 8 to 15, which makes 0x00010000 version 1.0.
        EXPECT_EQ(words[0], 0x07230203u);
        EXPECT_EQ(words[1], 0x00010000u) << "SPIR-V version";
        // Walks the instructions that follow the header. The first word of an instruction holds
        // its length in the high half and its opcode in the low half: 0x00020011 is opcode 17, two
        // words long. The length counts that first word, so adding it to i lands on the next
        // instruction.
        for (size_t i = 5; i < words.size();) {
            const uint32_t opcode = words[i] & 0xFFFF;
            const uint32_t count = words[i] >> 16;
            // A length of zero would leave i where it is and the loop would not end, so the test
            // stops here instead.
            ASSERT_GT(count, 0u);
            EXPECT_TRUE(opcode != SpvOpSource && opcode != SpvOpSourceExtension && opcode != SpvOpSourceContinued &&
                        opcode != SpvOpName && opcode != SpvOpMemberName && opcode != SpvOpString &&
                        opcode != SpvOpLine && opcode != SpvOpModuleProcessed)
                << "debug instruction " << opcode << " at word " << i;
            i += count;
        }
        tivra::Shader shader;
        EXPECT_TRUE(shader.parse(blob.data, blob.size));
    }
}

namespace {

// Adds shader, sampler and compute helpers to the device fixture. The tests create objects through
// the render interface, then cast them to the Vulkan classes to check or use the raw handles.
class VulkanPipelineTest : public VulkanDeviceTest {
protected:
    // The handle check is an EXPECT, so a shader with a null handle is still returned and the
    // failure is recorded against the running test. Callers go on to use the result without a
    // check of their own.
    std::unique_ptr<RenderShader> shader(const Blob& blob, const char* entry) {
        auto made = device->createShader(blob.data, blob.size, entry, RenderShaderFormat::SPIRV);
        EXPECT_NE(static_cast<VulkanShader&>(*made).vk, VK_NULL_HANDLE);
        return made;
    }

    // Returned by value, so a caller can change its copy, as the boundless test does with the
    // anisotropy fields. The graphics test uses it unchanged for its immutable sampler.
    RenderSamplerDesc linearClamp() {
        RenderSamplerDesc desc;
        desc.minFilter = RenderFilter::LINEAR;
        desc.magFilter = RenderFilter::LINEAR;
        desc.mipmapMode = RenderMipmapMode::NEAREST;
        desc.addressU = desc.addressV = desc.addressW = RenderTextureAddressMode::CLAMP;
        desc.comparisonFunc = RenderComparisonFunction::NEVER;
        desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
        return desc;
    }

    // The compute program of Blobs[0] ("CSMain": 64 elements of its one
    // storage buffer, element i set to the multiplier times i + 1), its
    // layout and the layout's one set.
    struct StorageCompute {
        // One read-write structured buffer at binding 0, with no immutable samplers. The binding
        // number is the one later passed to setBuffer.
        RenderDescriptorRange range{RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr};
        RenderDescriptorSetDesc setDesc;
        // Members are destroyed in reverse order, so the pipeline goes first, then the shader,
        // then the layout it was built with.
        std::unique_ptr<RenderPipelineLayout> layout;
        std::unique_ptr<RenderShader> computeShader;
        std::unique_ptr<RenderPipeline> pipeline;
    };
    // Fills the struct in place because setDesc keeps a pointer to the range beside it. Moving a
    // filled StorageCompute would leave that pointer aimed at the old object. Both tests use
    // setDesc again to create their descriptor set, so it has to stay valid after this returns.
    void makeStorageCompute(StorageCompute& c, uint32_t multiplier) {
        c.setDesc.descriptorRanges = &c.range;
        c.setDesc.descriptorRangesCount = 1;
        RenderPipelineLayoutDesc layoutDesc;
        layoutDesc.descriptorSetDescs = &c.setDesc;
        layoutDesc.descriptorSetDescsCount = 1;
        c.layout = device->createPipelineLayout(layoutDesc);
        c.computeShader = shader(Blobs[0], "CSMain");
        // Specialisation constant 0 carries the multiplier. With 3 the shader writes 3, 6, 9 and
        // so on up to 192, so the results show whether the value reached the pipeline.
        const RenderSpecConstant constant{0, multiplier};
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = c.layout.get();
        pipelineDesc.computeShader = c.computeShader.get();
        pipelineDesc.specConstants = &constant;
        pipelineDesc.specConstantsCount = 1;
        c.pipeline = device->createComputePipeline(pipelineDesc);
    }

    // The program's one dispatch over the set, and the barrier that makes
    // its writes visible to the host, recorded into commands.
    static void recordDispatch(VkCommandBuffer commands, const StorageCompute& c, VkDescriptorSet set) {
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE,
                          static_cast<const VulkanComputePipeline&>(*c.pipeline).vk);
        // Binds the one set at index 0, using the layout the pipeline was created with. The set
        // must already have its buffer written when the commands run.
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE,
                                static_cast<const VulkanPipelineLayout&>(*c.layout).vk, 0, 1, &set, 0, nullptr);
        // A single workgroup is dispatched, and the callers expect 64 results from it.
        vkCmdDispatch(commands, 1, 1, 1);
    }
    // Waiting on a fence shows that the shader has finished, but does not by itself make its
    // writes visible to a mapped pointer. This barrier does that part, so it has to be recorded
    // after the dispatch and before the submission.
    static void recordHostReadBarrier(VkCommandBuffer commands) {
        VkMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier,
                             0, nullptr, 0, nullptr);
    }
};

// Records and runs one command buffer on the device's DIRECT family.
class OneTimeCommands {
public:
    // The command buffer is already recording when the constructor returns, so callers record
    // straight into commands and then call submitAndWait. The one-time flag means an object serves
    // for a single submission; the tests make a new one for each run.
    explicit OneTimeCommands(VulkanDevice& device) : device(device) {
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Command buffers may be submitted only to queues of their pool's family. submitAndWait
        // takes its queue through the same index 0, and the two must stay in step.
        poolInfo.queueFamilyIndex = device.queueFamilyIndices[0];
        vkCreateCommandPool(device.vk, &poolInfo, nullptr, &pool);
        VkCommandBufferAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        vkAllocateCommandBuffers(device.vk, &allocateInfo, &commands);
        VkCommandBufferBeginInfo beginInfo{};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commands, &beginInfo);
    }

    // Destroying the pool frees the command buffer with it. The buffer must not be pending at that
    // point, which the wait in submitAndWait takes care of.
    ~OneTimeCommands() { vkDestroyCommandPool(device.vk, pool, nullptr); }

    // Ends the recording, submits it to the family's first queue and blocks until the fence
    // signals. After that the callers can map the results, change descriptors or destroy the
    // objects the commands used.
    void submitAndWait() {
        vkEndCommandBuffer(commands);
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        vkCreateFence(device.vk, &fenceInfo, nullptr, &fence);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        VkQueue queue = device.queueFamilies[device.queueFamilyIndices[0]].queues[0].queue;
        EXPECT_EQ(vkQueueSubmit(queue, 1, &submit, fence), VK_SUCCESS);
        // The wait has no practical time limit. Both checks are EXPECTs, so the fence is destroyed
        // even after one of them fails.
        EXPECT_EQ(vkWaitForFences(device.vk, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        vkDestroyFence(device.vk, fence, nullptr);
    }

    // Held by reference and used again in the destructor, so the device has to outlive this
    // object.
    VulkanDevice& device;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
};

} // namespace

TEST_F(VulkanPipelineTest, ComputePipelineRunsWithItsSpecialisationAndDescriptorsAndIsTimed) {
    StorageCompute compute;
    makeStorageCompute(compute, 3);
    ASSERT_NE(static_cast<VulkanPipelineLayout&>(*compute.layout).vk, VK_NULL_HANDLE);
    const auto& pipeline = compute.pipeline;
    auto& vulkanPipeline = static_cast<VulkanComputePipeline&>(*pipeline);
    ASSERT_NE(vulkanPipeline.vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanPipeline.type, VulkanPipeline::Type::COMPUTE);
    // A compute pipeline is expected to answer program 0 for an arbitrary name.
    EXPECT_EQ(pipeline->getProgram("anything").index, 0u);

    // 64 results, written from element 16 of a larger buffer.
    RenderBufferDesc bufferDesc;
    // 80 elements are the 16 in front plus the 64 results, so the written range ends exactly at
    // the end of the buffer.
    bufferDesc.size = 80 * sizeof(uint32_t);
    bufferDesc.heapType = RenderHeapType::READBACK;
    bufferDesc.flags = RenderBufferFlag::STORAGE;
    auto buffer = device->createBuffer(bufferDesc);
    // Cleared first so that a zero in the leading elements afterwards means the shader left them
    // alone.
    std::memset(buffer->map(0, nullptr), 0, bufferDesc.size);
    buffer->unmap(0, nullptr);
    auto set = device->createDescriptorSet(compute.setDesc);
    auto& vulkanSet = static_cast<VulkanDescriptorSet&>(*set);
    ASSERT_NE(vulkanSet.descriptorSet, VK_NULL_HANDLE);
    const RenderBufferStructuredView structured{16, 4}; // offset 64 bytes
    // The view is a stride of 16 bytes and a first element of 4, which gives byte 64, or uint32_t
    // element 16. The size argument covers 256 bytes from there, up to byte 320. The stride
    // differs from the shader's element size on purpose of the arithmetic: an offset taken as 4
    // elements of 4 bytes would land at element 4.
    set->setBuffer(0, buffer.get(), 64 * sizeof(uint32_t), &structured, nullptr);

    auto queries = device->createQueryPool(2);
    ASSERT_EQ(queries->getCount(), 2u);
    const VkQueryPool queryPool = static_cast<VulkanQueryPool&>(*queries).queryPool;

    VulkanDevice& vd = vulkanDevice();
    {
        OneTimeCommands run(vd);
        // Vulkan requires a query to be reset before it is written, so this comes ahead of both
        // timestamps.
        vkCmdResetQueryPool(run.commands, queryPool, 0, 2);
        vkCmdWriteTimestamp(run.commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, queryPool, 0);
        recordDispatch(run.commands, compute, vulkanSet.descriptorSet);
        // The bottom-of-pipe stamp is written once the earlier commands have completed, so the
        // pair brackets the dispatch.
        vkCmdWriteTimestamp(run.commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, queryPool, 1);
        recordHostReadBarrier(run.commands);
        run.submitAndWait();
    }

    const auto* values = static_cast<const uint32_t*>(buffer->map(0, nullptr));
    ASSERT_NE(values, nullptr);
    // The element just before the range must still be zero. A descriptor offset that was ignored
    // or too small would have put a result here.
    EXPECT_EQ(values[15], 0u);
    for (uint32_t i = 0; i < 64; i++) {
        // An ASSERT, so a wrong offset or multiplier reports its first bad element rather than up
        // to 64 of them.
        ASSERT_EQ(values[16 + i], 3 * (i + 1)) << i;
    }
    buffer->unmap(0, nullptr);

    {
        drimzel::log::Capture capture;
        // Fetches the timestamps that getResults hands out below, so it has to come first. The
        // capture checks that reading two completed queries logs nothing.
        queries->queryResults();
        EXPECT_EQ(capture.text(), "");
    }
    const uint64_t* results = queries->getResults();
    EXPECT_GT(results[0], 0u);
    // Equality is allowed because a short dispatch can begin and end within one tick of the
    // timestamp counter.
    EXPECT_GE(results[1], results[0]);
}

// A set written again with what it holds skips the driver's write; every
// other write lands. Each step writes the storage descriptor, dispatches and
// finds where the 64 results went: a changed offset or range, and a buffer
// made where a destroyed one was (its handle may well be the old one's),
// must each take effect.
TEST_F(VulkanPipelineTest, DescriptorsWrittenAgainNameWhatTheyWereLastGiven) {
    StorageCompute compute;
    // With a multiplier of 1 the results are 1 to 64, a run that can be recognised wherever it
    // starts in the buffer.
    makeStorageCompute(compute, 1);
    ASSERT_NE(static_cast<VulkanComputePipeline&>(*compute.pipeline).vk, VK_NULL_HANDLE);
    auto set = device->createDescriptorSet(compute.setDesc);
    const VkDescriptorSet vkSet = static_cast<VulkanDescriptorSet&>(*set).descriptorSet;
    ASSERT_NE(vkSet, VK_NULL_HANDLE);

    RenderBufferDesc bufferDesc;
    // Room for two runs of 64, so a write at element 0 and one at element 64 do not overlap and
    // the position tells which descriptor was in force.
    bufferDesc.size = 128 * sizeof(uint32_t);
    bufferDesc.heapType = RenderHeapType::READBACK;
    bufferDesc.flags = RenderBufferFlag::STORAGE;
    auto zeroed = [&] {
        auto made = device->createBuffer(bufferDesc);
        std::memset(made->map(0, nullptr), 0, bufferDesc.size);
        made->unmap(0, nullptr);
        return made;
    };
    // The element the results start at in buffer, after one dispatch over
    // the set; -1 when there are none, -2 when they are not 1..n in a row.
    auto dispatchAndFind = [&](RenderBuffer& buffer) {
        // The buffer is shared between steps, so old results have to go first. Otherwise a
        // repeated step could pass on what the previous one wrote, and after a move to element 64
        // the search would still find the old run at 0.
        std::memset(buffer.map(0, nullptr), 0, bufferDesc.size);
        buffer.unmap(0, nullptr);
        VulkanDevice& vd = vulkanDevice();
        {
            OneTimeCommands run(vd);
            recordDispatch(run.commands, compute, vkSet);
            recordHostReadBarrier(run.commands);
            run.submitAndWait();
        }
        const auto* values = static_cast<const uint32_t*>(buffer.map(0, nullptr));
        int32_t first = -1;
        // Finds the first element that is not zero. The results start at 1, so the beginning of a
        // run cannot be mistaken for cleared memory.
        for (uint32_t i = 0; i < 128 && first < 0; i++) {
            if (values[i] != 0) {
                first = int32_t(i);
            }
        }
        // Checks the run from there, testing the index before it reads. A run starting at 96 would
        // reach index 128 at i = 32 and give -2 instead of reading past the buffer. Setting first
        // to -2 also ends the loop.
        for (uint32_t i = 0; first >= 0 && i < 64; i++) {
            if (uint32_t(first) + i >= 128 || values[uint32_t(first) + i] != i + 1) {
                first = -2;
            }
        }
        buffer.unmap(0, nullptr);
        return first;
    };

    std::unique_ptr<RenderBuffer> buffer = zeroed();
    // One write of the descriptor and where its results should appear. The steps share one set and
    // build on each other, so their order is part of the test.
    struct Step {
        const char* what;
        bool remake; // the buffer destroyed and made again first
        uint32_t firstElement;
        int32_t resultsAt;
    };
    const Step steps[] = {
        {"first write", false, 0, 0},
        {"the same again", false, 0, 0},
        {"another offset", false, 64, 64},
        {"the same offset again", false, 64, 64},
        {"a new buffer, same offset", true, 64, 64},
        {"a new buffer, first offset", true, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.remake) {
            // The old buffer is destroyed before the new one is made. Assigning zeroed() directly
            // would create the new one while the old still existed, and the driver could not then
            // hand out the same handle again, which is the case these steps are after.
            buffer.reset();
            buffer = zeroed();
        }
        // A stride of 4 makes firstElement a plain uint32_t index: 64 becomes byte 256, and the
        // 256-byte range then ends at 512, the size of the buffer.
        const RenderBufferStructuredView structured{4, step.firstElement};
        // The set may be rewritten here because the previous dispatch has been waited for. Each
        // dispatch also records a new command buffer, since updating a bound set invalidates
        // commands already recorded with it.
        set->setBuffer(0, buffer.get(), 64 * sizeof(uint32_t), &structured, nullptr);
        EXPECT_EQ(dispatchAndFind(*buffer), step.resultsAt);
    }
}

TEST_F(VulkanPipelineTest, GraphicsPipelineDrawsIntoAFramebufferOfTheSameFormats) {
    auto sampler = device->createSampler(linearClamp());
    ASSERT_NE(static_cast<VulkanSampler&>(*sampler).vk, VK_NULL_HANDLE);
    // The sampler is built into the set layout. It is declared before the layout and the set, so
    // it is destroyed after them.
    const RenderSampler* immutable[] = {sampler.get()};
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 2, immutable},
    };
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = 3;
    const RenderPushConstantRange pushConstants{0, 0, 0, 16,
                                                RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    layoutDesc.pushConstantRanges = &pushConstants;
    layoutDesc.pushConstantRangesCount = 1;
    auto layout = device->createPipelineLayout(layoutDesc);
    const auto& vulkanLayout = static_cast<VulkanPipelineLayout&>(*layout);
    ASSERT_NE(vulkanLayout.vk, VK_NULL_HANDLE);
    // Stops the test before element 0 is read from an empty list.
    ASSERT_EQ(vulkanLayout.pushConstantRanges.size(), 1u);
    EXPECT_EQ(vulkanLayout.pushConstantRanges[0].stageFlags,
              VkShaderStageFlags(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
    // The sampler is the third range and has binding 2. Comparing handles shows that the immutable
    // sampler reached the Vulkan binding.
    EXPECT_EQ(vulkanLayout.descriptorSetLayouts[0]->setBindings[2].pImmutableSamplers[0],
              static_cast<VulkanSampler&>(*sampler).vk);

    auto vertexShader = shader(Blobs[1], "VSMain");
    auto pixelShader = shader(Blobs[2], "PSMain");
    // A vertex is 16 bytes: two floats of position at byte 0 and two of texture coordinates at
    // byte 8.
    const RenderInputSlot slot{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
        {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 0, 8},
    };
    const RenderSpecConstant tinted{0, 1};

    std::unique_ptr<RenderPipeline> depthPipeline;
    // Both variants must build, but just the one with depth is kept, as it matches the framebuffer
    // made below. A pipeline can be used only in a render pass compatible with its own.
    for (const bool withDepth : {false, true}) {
        SCOPED_TRACE(withDepth ? "colour and depth" : "colour only");
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        desc.depthFunction = RenderComparisonFunction::LESS;
        desc.depthEnabled = withDepth;
        desc.depthWriteEnabled = withDepth;
        desc.depthClipEnabled = true;
        desc.slopeScaledDepthBias = 0.5f;
        desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
        desc.cullMode = RenderCullMode::NONE;
        desc.frontFace = RenderFrontFace::CLOCKWISE;
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        // The source alpha is 1 in the draw below, so the colour blend comes to source times 1
        // plus destination times 0. The target's undefined starting contents therefore do not show
        // in the colour.
        desc.renderTargetBlend[0].blendEnabled = true;
        desc.renderTargetBlend[0].srcBlend = RenderBlend::SRC_ALPHA;
        desc.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC_ALPHA;
        desc.renderTargetCount = 1;
        desc.depthTargetFormat = withDepth ? RenderFormat::D32_FLOAT : RenderFormat::UNKNOWN;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = elements;
        desc.inputElementsCount = 2;
        desc.specConstants = &tinted;
        desc.specConstantsCount = 1;
        auto pipeline = device->createGraphicsPipeline(desc);
        const auto& vulkanPipeline = static_cast<VulkanGraphicsPipeline&>(*pipeline);
        EXPECT_NE(vulkanPipeline.renderPass, VK_NULL_HANDLE);
        EXPECT_NE(vulkanPipeline.vk, VK_NULL_HANDLE);
        EXPECT_EQ(vulkanPipeline.type, VulkanPipeline::Type::GRAPHICS);
        if (withDepth) {
            depthPipeline = std::move(pipeline);
        }
    }

    // A framebuffer of the same formats, and descriptors for the set.
    RenderTextureDesc colorDesc;
    colorDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    colorDesc.width = 32;
    colorDesc.height = 16;
    colorDesc.depth = 1;
    colorDesc.mipLevels = 1;
    colorDesc.arraySize = 1;
    colorDesc.format = RenderFormat::R8G8B8A8_UNORM;
    colorDesc.flags = RenderTextureFlag::RENDER_TARGET;
    auto color = device->createTexture(colorDesc);
    // Copied from the colour description so that both attachments have the same size, with the
    // format and usage replaced.
    RenderTextureDesc depthDesc = colorDesc;
    depthDesc.format = RenderFormat::D32_FLOAT;
    depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
    auto depth = device->createTexture(depthDesc);
    const RenderTexture* colors[] = {color.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colors;
    framebufferDesc.colorAttachmentsCount = 1;
    framebufferDesc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    const auto& vulkanFramebuffer = static_cast<VulkanFramebuffer&>(*framebuffer);
    EXPECT_NE(vulkanFramebuffer.framebuffer, VK_NULL_HANDLE);
    EXPECT_EQ(framebuffer->getWidth(), 32u);
    EXPECT_EQ(framebuffer->getHeight(), 16u);
    EXPECT_TRUE(vulkanFramebuffer.contains(static_cast<VulkanTexture*>(color.get())));
    EXPECT_TRUE(vulkanFramebuffer.contains(static_cast<VulkanTexture*>(depth.get())));
    // No separate depth view is expected for this D32_FLOAT attachment. The depth-only test below
    // expects one for D32_FLOAT_S8_UINT.
    EXPECT_EQ(vulkanFramebuffer.depthView, nullptr);

    auto set = device->createDescriptorSet(setDesc);
    RenderBufferDesc constantsDesc;
    constantsDesc.size = 256;
    constantsDesc.heapType = RenderHeapType::UPLOAD;
    constantsDesc.flags = RenderBufferFlag::CONSTANT;
    auto constants = device->createBuffer(constantsDesc);
    set->setBuffer(0, constants.get(), 0, nullptr, nullptr);
    RenderTextureDesc sampledDesc = colorDesc;
    sampledDesc.flags = RenderTextureFlag::NONE;
    auto sampled = device->createTexture(sampledDesc);
    // The layout named here must be the one the image is in when the draw samples it. The second
    // transition of the sampled image below puts it there.
    set->setTexture(1, sampled.get(), RenderTextureLayout::SHADER_READ, nullptr);
    // Writing a null texture must leave the earlier descriptor in place: the draw still samples
    // green through binding 1.
    set->setTexture(1, nullptr, RenderTextureLayout::SHADER_READ, nullptr);

    // Draw a full-target quad: green texels tinted by half, with the
    // framebuffer's render pass and the pipeline's own, which must agree.
    const float tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    std::memcpy(constants->map(0, nullptr), tint, sizeof(tint));
    constants->unmap(0, nullptr);
    // Four vertices of x, y, u and v, in triangle-strip order. They cover clip space from -1 to 1
    // on both axes, which is the whole target.
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    RenderBufferDesc vertexDesc;
    vertexDesc.size = sizeof(quad);
    vertexDesc.heapType = RenderHeapType::UPLOAD;
    vertexDesc.flags = RenderBufferFlag::VERTEX;
    auto vertices = device->createBuffer(vertexDesc);
    std::memcpy(vertices->map(0, nullptr), quad, sizeof(quad));
    vertices->unmap(0, nullptr);
    RenderBufferDesc readbackDesc;
    readbackDesc.size = 32 * 16 * 4;
    readbackDesc.heapType = RenderHeapType::READBACK;
    auto readback = device->createBuffer(readbackDesc);

    VulkanDevice& vd = vulkanDevice();
    {
        OneTimeCommands run(vd);
        // Records a layout change for the texture's full subresource range. Waiting on all
        // commands on both sides is broader than needed but lets one helper serve each use here.
        // An old layout of UNDEFINED discards the contents, which suits images about to be cleared
        // or fully drawn over.
        auto transition = [&](const RenderTexture* texture, VkImageLayout from, VkImageLayout to,
                              VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
            const auto& vt = static_cast<const VulkanTexture&>(*texture);
            VkImageMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            barrier.srcAccessMask = srcAccess;
            barrier.dstAccessMask = dstAccess;
            barrier.oldLayout = from;
            barrier.newLayout = to;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = vt.vk;
            barrier.subresourceRange = vt.imageSubresourceRange;
            vkCmdPipelineBarrier(run.commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                 0, 0, nullptr, 0, nullptr, 1, &barrier);
        };
        const auto& sampledTexture = static_cast<const VulkanTexture&>(*sampled);
        const auto& depthTexture = static_cast<const VulkanTexture&>(*depth);
        transition(sampled.get(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                   VK_ACCESS_TRANSFER_WRITE_BIT);
        const VkClearColorValue green = {{0.0f, 1.0f, 0.0f, 1.0f}};
        vkCmdClearColorImage(run.commands, sampledTexture.vk, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &green, 1,
                             &sampledTexture.imageSubresourceRange);
        // Makes the clear's writes visible to shader reads and moves the image to the layout its
        // descriptor names.
        transition(sampled.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
        // The render pass is begun without clear values, so depth is cleared here, outside it. The
        // pipeline compares with LESS, so with depth at 1.0 a fragment has to be nearer than 1.0
        // to pass.
        transition(depth.get(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                   VK_ACCESS_TRANSFER_WRITE_BIT);
        const VkClearDepthStencilValue far = {1.0f, 0};
        vkCmdClearDepthStencilImage(run.commands, depthTexture.vk, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &far, 1,
                                    &depthTexture.imageSubresourceRange);
        transition(depth.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                   VK_ACCESS_TRANSFER_WRITE_BIT,
                   VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
        // The colour image needs no clear because the quad covers each pixel.
        transition(color.get(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                   VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);

        VkRenderPassBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        begin.renderPass = vulkanFramebuffer.renderPass;
        begin.framebuffer = vulkanFramebuffer.framebuffer;
        begin.renderArea.extent = {32, 16};
        vkCmdBeginRenderPass(run.commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(run.commands, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          static_cast<VulkanGraphicsPipeline&>(*depthPipeline).vk);
        // The pipeline description gives no viewport or scissor, so both are set while recording,
        // before the draw. They span the full 32 by 16 target with depth from 0 to 1.
        const VkViewport viewport = {0, 0, 32, 16, 0, 1};
        const VkRect2D scissor = {{0, 0}, {32, 16}};
        vkCmdSetViewport(run.commands, 0, 1, &viewport);
        vkCmdSetScissor(run.commands, 0, 1, &scissor);
        const VkDescriptorSet descriptorSet = static_cast<VulkanDescriptorSet&>(*set).descriptorSet;
        vkCmdBindDescriptorSets(run.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, vulkanLayout.vk, 0, 1, &descriptorSet, 0,
                                nullptr);
        const VkBuffer vertexBuffer = static_cast<VulkanBuffer&>(*vertices).vk;
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(run.commands, 0, 1, &vertexBuffer, &offset);
        vkCmdDraw(run.commands, 4, 1, 0, 0);
        vkCmdEndRenderPass(run.commands);

        // The old layout given here has to match the one the render pass leaves the colour image
        // in.
        transition(color.get(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        // The row length and image height stay zero, which Vulkan takes as tightly packed. A row
        // is 32 times 4, or 128 bytes, and pixel n starts at byte 4 * n, as the checks below
        // assume.
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {32, 16, 1};
        vkCmdCopyImageToBuffer(run.commands, static_cast<const VulkanTexture&>(*color).vk,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, static_cast<VulkanBuffer&>(*readback).vk, 1,
                               &copy);
        // Serves the same purpose as recordHostReadBarrier, but the writes to make visible come
        // from the copy, not from a compute shader.
        VkMemoryBarrier toHost{};
        toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(run.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0,
                             nullptr, 0, nullptr);
        run.submitAndWait();
    }
    const auto* pixels = static_cast<const uint8_t*>(readback->map(0, nullptr));
    ASSERT_NE(pixels, nullptr);
    // The first pixel, the end of the first row and the last pixel, number 511, are three corners
    // of the target. A quad that did not fill it would miss at least one.
    for (const uint32_t pixel : {0u, 31u, 32u * 16u - 1u}) {
        SCOPED_TRACE(pixel);
        EXPECT_EQ(pixels[4 * pixel + 0], 0);
        // Green 1.0 times tint 0.5 is 0.5, and 0.5 * 255 is 127.5. The tolerance accepts 127 as
        // well as 128, since the rounding is up to the driver.
        EXPECT_NEAR(pixels[4 * pixel + 1], 128, 1);
        EXPECT_EQ(pixels[4 * pixel + 2], 0);
        EXPECT_EQ(pixels[4 * pixel + 3], 255);
    }
    readback->unmap(0, nullptr);
}

TEST_F(VulkanPipelineTest, DepthOnlyFramebuffersAndStencilFormats) {
    RenderTextureDesc depthDesc;
    depthDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    depthDesc.width = 24;
    depthDesc.height = 8;
    depthDesc.depth = 1;
    depthDesc.mipLevels = 1;
    depthDesc.arraySize = 1;
    depthDesc.format = RenderFormat::D32_FLOAT_S8_UINT;
    depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
    auto depth = device->createTexture(depthDesc);
    ASSERT_NE(static_cast<VulkanTexture&>(*depth).vk, VK_NULL_HANDLE);

    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        RenderFramebufferDesc desc;
        // No colour attachments are given, so the framebuffer has to take its size from the depth
        // texture.
        desc.depthAttachment = depth.get();
        desc.depthAttachmentReadOnly = readOnly;
        auto framebuffer = device->createFramebuffer(desc);
        const auto& vf = static_cast<VulkanFramebuffer&>(*framebuffer);
        EXPECT_NE(vf.framebuffer, VK_NULL_HANDLE);
        EXPECT_EQ(framebuffer->getWidth(), 24u);
        EXPECT_EQ(framebuffer->getHeight(), 8u);
        // An ASSERT because the next line dereferences the view.
        ASSERT_NE(vf.depthView, nullptr);
        EXPECT_NE(vf.depthView->vk, VK_NULL_HANDLE);
        EXPECT_TRUE(vf.contains(static_cast<VulkanTexture*>(depth.get())));
    }

    // A depth-only pipeline: one viewport, no blend attachments.
    RenderPipelineLayoutDesc emptyLayout;
    // A layout with no descriptor sets and no push constants must still give a valid handle.
    auto layout = device->createPipelineLayout(emptyLayout);
    ASSERT_NE(static_cast<VulkanPipelineLayout&>(*layout).vk, VK_NULL_HANDLE);
    auto vertexShader = shader(Blobs[1], "VSMain");
    const RenderInputSlot slot{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
        {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 0, 8},
    };
    // No pixel shader and no render targets are set, so depth is the sole output. The depth bias
    // is dynamic, and a draw would have to set it first; this test stops at creating the pipeline.
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertexShader.get();
    desc.depthFunction = RenderComparisonFunction::LESS_EQUAL;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.dynamicDepthBiasEnabled = true;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::BACK;
    desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 2;
    auto pipeline = device->createGraphicsPipeline(desc);
    EXPECT_NE(static_cast<VulkanGraphicsPipeline&>(*pipeline).vk, VK_NULL_HANDLE);
}

TEST_F(VulkanPipelineTest, BoundlessDescriptorSetsSamplersAndShaders) {
    if (!vulkanDevice().getCapabilities().descriptorIndexing) {
        GTEST_SKIP() << "no descriptor indexing";
    }
    // Both sizes are below the layout's bound of 1024. Zero checks that an empty boundless range
    // still yields a pool and a set.
    for (const uint32_t size : {0u, 100u}) {
        SCOPED_TRACE(size);
        const RenderDescriptorRange ranges[] = {
            {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr},
            // The layout's count is the upper bound of the variable count.
            {RenderDescriptorRangeType::TEXTURE, 1024, 1, nullptr},
        };
        RenderDescriptorSetDesc desc;
        desc.descriptorRanges = ranges;
        desc.descriptorRangesCount = 2;
        // Vulkan allows a variable count just on the binding with the highest number, so the
        // texture range comes last and takes binding 1, after the sampler.
        desc.lastRangeIsBoundless = true;
        desc.boundlessRangeSize = size;
        auto set = device->createDescriptorSet(desc);
        const auto& vs = static_cast<VulkanDescriptorSet&>(*set);
        EXPECT_NE(vs.descriptorPool, VK_NULL_HANDLE);
        EXPECT_NE(vs.descriptorSet, VK_NULL_HANDLE);
        EXPECT_NE(vs.setLayout->vk, VK_NULL_HANDLE);
    }

    RenderSamplerDesc anisotropic = linearClamp();
    // A high limit with anisotropy switched off must still give a valid sampler.
    anisotropic.maxAnisotropy = 16;
    anisotropic.anisotropyEnabled = false;
    auto sampler = device->createSampler(anisotropic);
    EXPECT_NE(static_cast<VulkanSampler&>(*sampler).vk, VK_NULL_HANDLE);

    // A null entry name is accepted and reads back as an empty string.
    auto unnamed = device->createShader(Blobs[0].data, Blobs[0].size, nullptr, RenderShaderFormat::SPIRV);
    EXPECT_EQ(static_cast<VulkanShader&>(*unnamed).entryPointName, "");
    EXPECT_EQ(static_cast<VulkanShader&>(*unnamed).format, RenderShaderFormat::SPIRV);
}

TEST_F(VulkanPipelineTest, RenderPassOfTwoMultisampledColourTargets) {
    // The supported counts are a bit mask, so the 4x bit is tested on its own.
    if ((vulkanDevice().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4) == 0) {
        GTEST_SKIP() << "no 4x multisampling";
    }
    const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
    // The undefined depth format asks for a pass without a depth attachment. The function returns
    // a bare handle that no object owns, so the test destroys it itself. Vulkan ignores a null
    // handle there, so the call also holds after a failed EXPECT.
    VkRenderPass pass = VulkanGraphicsPipeline::createRenderPass(&vulkanDevice(), formats, 2, VK_FORMAT_UNDEFINED,
                                                                 VK_SAMPLE_COUNT_4_BIT);
    EXPECT_NE(pass, VK_NULL_HANDLE);
    vkDestroyRenderPass(vulkanDevice().vk, pass, nullptr);
}
