/*
 * Drives the fake back end through the abstract render interface, then casts the objects back to
 * their fake types to read what they recorded. The fixture gives each test its own log, interface,
 * device, queue and command list. Commands, submissions, descriptor writes and map counts are read
 * from fields of the fake objects, while misuse turns up as text in the log handed to the
 * interface. Correct call sequences are expected to leave that log without violations; the tests
 * that make wrong calls check the number and key words of the messages.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pelvrin_fake/fake_render.h"

using namespace pelvrin;
using namespace pelvrin::fake;

namespace {

class FakeBackEndTest : public ::testing::Test {
protected:
    // Declaration order matters here. Each member is built from the one above it, and C++ destroys
    // them in reverse, so the list goes before its queue, the queue before the device and the
    // device before the interface.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeInterface renderInterface{log};
    std::unique_ptr<RenderDevice> device = renderInterface.createDevice("");
    std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderCommandList> list = queue->createCommandList();

    // These casts are unchecked. They hold because the list and queue come from the FakeInterface
    // above.
    FakeCommandList& fakeList() { return static_cast<FakeCommandList&>(*list); }
    FakeCommandQueue& fakeQueue() { return static_cast<FakeCommandQueue&>(*queue); }
};

} // namespace

TEST_F(FakeBackEndTest, RecordsCommandsInOrderAndSubmitsACopy) {
    auto texture = device->createTexture({});
    auto buffer = device->createBuffer({64, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, false});
    auto fence = device->createCommandFence();
    const RenderViewport viewport{0, 0, 320, 240, 0, 1};
    const uint32_t push[2] = {7, 9};

    list->begin();
    RenderTextureBarrier textureBarrier{texture.get(), RenderTextureLayout::COLOR_WRITE};
    RenderBufferBarrier bufferBarrier{buffer.get(), 2};
    list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COPY, &bufferBarrier, 1, &textureBarrier, 1);
    list->setViewports(&viewport, 1);
    list->setGraphicsPushConstants(1, push, 4, sizeof(push));
    list->drawInstanced(3, 1, 0, 0);
    list->end();

    // begin and end are recorded as commands too, so the four calls between them give six entries.
    EXPECT_EQ(commandNames(fakeList().commands),
              (std::vector<std::string>{"begin", "barriers", "setViewports", "setGraphicsPushConstants",
                                        "drawInstanced", "end"}));
    const auto barriers = commandsOf<CmdBarriers>(fakeList().commands);
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0]->stages, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COPY);
    ASSERT_EQ(barriers[0]->textureBarriers.size(), 1u);
    EXPECT_EQ(barriers[0]->textureBarriers[0].layout, RenderTextureLayout::COLOR_WRITE);
    // Barriers move the resources' recorded state as they are recorded.
    EXPECT_EQ(static_cast<FakeTexture&>(*texture).layout, RenderTextureLayout::COLOR_WRITE);
    EXPECT_EQ(static_cast<FakeBuffer&>(*buffer).barrierStages, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COPY);

    const auto pushes = commandsOf<CmdSetPushConstants>(fakeList().commands);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]->bindPoint, FakeBindPoint::GRAPHICS);
    // Two uint32_t values make 8 bytes. The compare below expects them to hold 7 and 9 unchanged.
    ASSERT_EQ(pushes[0]->data.size(), sizeof(push));
    EXPECT_EQ(std::memcmp(pushes[0]->data.data(), push, sizeof(push)), 0);

    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // Re-recording the list does not change what was submitted.
    list->begin();
    list->dispatch(1, 1, 1);
    list->end();

    ASSERT_EQ(fakeQueue().submissions.size(), 1u);
    const FakeSubmission& submission = fakeQueue().submissions[0];
    ASSERT_EQ(submission.commands.size(), 1u);
    // Still the first recording. The live list now holds only begin, dispatch and end, so a
    // submission that referred to the list instead of copying its commands would show 3 here.
    EXPECT_EQ(submission.commands[0].size(), 6u);
    EXPECT_EQ(submission.signalFence, fence.get());
    // Nothing waits on the fence before this check, so the signal has to be counted without a
    // wait.
    EXPECT_EQ(static_cast<FakeCommandFence&>(*fence).signalCount, 1u);
    // The second begin dropped the six earlier entries instead of appending to them.
    EXPECT_EQ(commandNames(fakeList().commands), (std::vector<std::string>{"begin", "dispatch", "end"}));
    EXPECT_EQ(log->violations(), std::vector<std::string>{});
}

TEST_F(FakeBackEndTest, MisuseIsReported) {
    list->dispatch(1, 1, 1); // not begun
    list->begin();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, nullptr); // still recording
    // This end matches the begin above and must not add a fourth entry.
    list->end();
    auto buffer = device->createBuffer({4, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    buffer->unmap(0, nullptr); // never mapped
    const auto violations = log->violations();
    // An assert rather than an expect, because the lines below index the vector. They also rely on
    // violations being kept in the order of the calls.
    ASSERT_EQ(violations.size(), 3u);
    EXPECT_NE(violations[0].find("dispatch recorded outside begin/end"), std::string::npos);
    EXPECT_NE(violations[1].find("submitted while recording"), std::string::npos);
    EXPECT_NE(violations[2].find("unmapped while not mapped"), std::string::npos);
}

TEST_F(FakeBackEndTest, MappedBuffersHaveMemoryAndMappingNests) {
    auto buffer = device->createBuffer({16, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});
    auto* bytes = static_cast<uint8_t*>(buffer->map(0, nullptr));
    ASSERT_NE(bytes, nullptr);
    // Index 15 is the last byte of the 16, so the write touches the far end of the mapped memory.
    bytes[15] = 0xAB;
    // A second map returns the same pointer and raises the count to 2, so it takes two unmaps to
    // get back to 0.
    EXPECT_EQ(buffer->map(0, nullptr), bytes);
    auto& fakeBuffer = static_cast<FakeBuffer&>(*buffer);
    EXPECT_EQ(fakeBuffer.mapCount, 2u);
    buffer->unmap(0, nullptr);
    buffer->unmap(0, nullptr);
    EXPECT_EQ(fakeBuffer.mapCount, 0u);
    ASSERT_EQ(fakeBuffer.memory.size(), 16u);
    // The byte written through the pointer is still there after the last unmap.
    EXPECT_EQ(fakeBuffer.memory[15], 0xAB);
    auto other = device->createBuffer({16, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});
    // Both buffers are alive at this point, so equal addresses would make them indistinguishable.
    EXPECT_NE(buffer->getDeviceAddress(), other->getDeviceAddress());
    EXPECT_NE(buffer->getDeviceAddress(), 0u);
}

TEST_F(FakeBackEndTest, DescriptorWritesAreKeptAndCheckedAgainstTheSet) {
    // The 8192 of the texture range does not set the size of the boundless set below: 1 constant
    // buffer plus the boundless size of 3 gives 4 descriptors.
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 8192, 1, nullptr},
    };
    // A boundless last range of 3: descriptors 0 to 3.
    auto set = device->createDescriptorSet({ranges, 2, true, 3});
    auto texture = device->createTexture({});
    auto buffer = device->createBuffer({256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});
    set->setBuffer(0, buffer.get(), 256, nullptr, nullptr);
    set->setTexture(3, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    EXPECT_EQ(log->violations(), std::vector<std::string>{});
    // One past the last valid index, 3. The call returns normally and the misuse shows up only in
    // the log.
    set->setTexture(4, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    ASSERT_EQ(log->violations().size(), 1u);
    EXPECT_NE(log->violations()[0].find("descriptor 4 written, the set has 4"), std::string::npos);

    const auto& fakeSet = static_cast<FakeDescriptorSet&>(*set);
    const FakeDescriptorWrite* write = fakeSet.lastWrite(3);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->kind, FakeDescriptorWrite::Kind::TEXTURE);
    EXPECT_EQ(write->texture, texture.get());
    EXPECT_EQ(write->textureLayout, RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(fakeSet.lastWrite(0)->bufferSize, 256u);
    // Descriptor 1 lies inside the set but was never written, and that reads as null.
    EXPECT_EQ(fakeSet.lastWrite(1), nullptr);

    // Boundless size 0 counts as one descriptor.
    auto single = device->createDescriptorSet({&ranges[1], 1, true, 0});
    EXPECT_EQ(static_cast<FakeDescriptorSet&>(*single).layout.descriptorCount(), 1u);
}

TEST_F(FakeBackEndTest, PipelinesKeepCopiesOfTheirArrays) {
    std::vector<RenderSpecConstant> constants = {{0, 5}, {3, 9}};
    RenderComputePipelineDesc desc;
    desc.specConstants = constants.data();
    desc.specConstantsCount = 2;
    auto pipeline = device->createComputePipeline(desc);
    // The vector keeps its size, so its storage stays in place and is overwritten. A pipeline that
    // had kept the caller's pointer would now read default values instead of 3 and 9.
    constants.assign(2, RenderSpecConstant{}); // the caller's array may go away after the call
    const auto& fakePipeline = static_cast<FakePipeline&>(*pipeline);
    ASSERT_EQ(fakePipeline.specConstants.size(), 2u);
    // Read through the pointer inside the stored description, which therefore has to lead to the
    // pipeline's own copy.
    EXPECT_EQ(fakePipeline.computeDesc.specConstants[1].index, 3u);
    EXPECT_EQ(fakePipeline.computeDesc.specConstants[1].value, 9u);
    EXPECT_EQ(pipeline->getProgram("anything").index, 0u);
}

TEST_F(FakeBackEndTest, FramebufferTakesItsSizeFromTheFirstAttachment) {
    RenderTextureDesc colorDesc;
    colorDesc.width = 640;
    colorDesc.height = 480;
    auto color = device->createTexture(colorDesc);
    RenderTextureDesc depthDesc = colorDesc;
    // The depth texture gets another width so that the result shows which attachment the size came
    // from: 640 means colour, 1024 means depth.
    depthDesc.width = 1024;
    auto depth = device->createTexture(depthDesc);
    const RenderTexture* attachments[] = {color.get()};
    auto framebuffer = device->createFramebuffer({attachments, nullptr, 1, depth.get(), nullptr, false});
    EXPECT_EQ(framebuffer->getWidth(), 640u);
    EXPECT_EQ(framebuffer->getHeight(), 480u);
    // With no colour attachment the depth attachment supplies the size.
    auto depthOnly = device->createFramebuffer({nullptr, nullptr, 0, depth.get(), nullptr, true});
    EXPECT_EQ(depthOnly->getWidth(), 1024u);
}
