// Command queues, fences, semaphores and command lists on a real driver
// with the validation layers on, synchronisation validation included (see
// vulkan_test_device.h). Results are read back pixel by pixel.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "TestSolidPS.h"
#include "TestSolidVS.h"
#include "pelvrin/vulkan/vulkan_commands.h"
#include "testkit/bytes.hpp"
#include "vulkan_test_device.h"

using namespace pelvrin;
using pelvrin_test::VulkanDeviceTest;

namespace {

using Pixel = std::array<uint8_t, 4>;

// Whether two 8-bit channels are within one step of each other.
bool near(const Pixel& a, const Pixel& b) {
    // All four channels, alpha included, must agree: 127 against 128 passes, 126 against 128 does
    // not.
    for (int i = 0; i < 4; i++) {
        if (std::abs(int(a[i]) - int(b[i])) > 1) {
            return false;
        }
    }
    return true;
}

// Gives each test a direct queue, one list made from it and a fence, on the device of the base
// fixture. The helpers split into those that create resources, those that record into the
// fixture's list, and submitAndWait, which has to come before pixels() reads a result.
class VulkanCommandTest : public VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        // A skip in the base SetUp just returns from that function, so without this check the
        // lines below would go on to use a device that may not be there.
        if (IsSkipped()) {
            return;
        }
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
    }

    void TearDown() override {
        // Released in reverse order of creation, the list before the queue that made it, and all
        // before the base TearDown. Left to the member destructors they would be destroyed after
        // it. When SetUp skipped, the pointers are null and the resets do nothing.
        fence.reset();
        list.reset();
        queue.reset();
        VulkanDeviceTest::TearDown();
    }

    // The sample count must match that of the pipeline that draws into the target, see
    // solidPipeline.
    std::unique_ptr<RenderTexture> target(uint32_t width, uint32_t height, uint32_t samples = 1) {
        RenderTextureDesc desc = texture2D(width, height, RenderFormat::R8G8B8A8_UNORM);
        desc.flags = RenderTextureFlag::RENDER_TARGET;
        desc.multisampling.sampleCount = samples;
        return device->createTexture(desc);
    }

    std::unique_ptr<RenderFramebuffer> framebufferOf(const RenderTexture* texture) {
        // The description points at this local array, which ends with the method, so it can be
        // used just for the call to createFramebuffer. The texture itself stays with the caller.
        const RenderTexture* colors[] = {texture};
        RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        return device->createFramebuffer(desc);
    }

    // Needs a list that has been ended. The wait also resets the fence, which is why one fence
    // serves repeated calls within a test.
    void submitAndWait() {
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    static std::vector<Pixel> pixels(RenderBuffer* readback, uint32_t count) {
        std::vector<Pixel> out(count);
        // Expects 4 bytes per pixel and no padding between rows, with at least count * 4 bytes in
        // the buffer. The pixels are copied out, so the result stays valid after the unmap.
        std::memcpy(out.data(), readback->map(0, nullptr), count * 4);
        readback->unmap(0, nullptr);
        return out;
    }

    // The pipeline of flat triangles into one R8G8B8A8 target.
    struct SolidPipeline {
        // Members are destroyed from the last to the first, so the pipeline goes before the
        // shaders and the layout it was made from.
        std::unique_ptr<RenderPipelineLayout> layout;
        std::unique_ptr<RenderShader> vertexShader;
        std::unique_ptr<RenderShader> pixelShader;
        std::unique_ptr<RenderPipeline> pipeline;
    };

    // Creates the layout and the shaders first, as the pipeline description points at them, and
    // hands all four objects back together. The sample count has to be that of the render target.
    SolidPipeline solidPipeline(uint32_t samples) {
        SolidPipeline made;
        // The 16 bytes are the four floats of the colour that recordRedTriangle pushes, visible to
        // the pixel stage.
        const RenderPushConstantRange colour{0, 0, 0, 16, RenderShaderStageFlag::PIXEL};
        RenderPipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = &colour;
        layoutDesc.pushConstantRangesCount = 1;
        made.layout = device->createPipelineLayout(layoutDesc);
        made.vertexShader =
            device->createShader(TestSolidVSBlobSPIRV, TestSolidVSBlobSPIRV_size, "VSMain", RenderShaderFormat::SPIRV);
        made.pixelShader =
            device->createShader(TestSolidPSBlobSPIRV, TestSolidPSBlobSPIRV_size, "PSMain", RenderShaderFormat::SPIRV);
        // The stride of 8 bytes is one R32G32_FLOAT position, two floats of 4 bytes, as
        // triangleVertices lays them out.
        static const RenderInputSlot slot{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
        static const RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = made.layout.get();
        desc.vertexShader = made.vertexShader.get();
        desc.pixelShader = made.pixelShader.get();
        desc.depthClipEnabled = true;
        desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
        // Without culling, the winding of the triangle's corners has no influence on the picture.
        desc.cullMode = RenderCullMode::NONE;
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        desc.renderTargetCount = 1;
        desc.multisampling.sampleCount = samples;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = &element;
        desc.inputElementsCount = 1;
        made.pipeline = device->createGraphicsPipeline(desc);
        return made;
    }

    // Clears the bound framebuffer to black and draws the triangle covering
    // the pixels with x + y below the size in red.
    void recordRedTriangle(const SolidPipeline& solid, const RenderBuffer* vertices, uint32_t size) {
        // Records into the fixture's list, which must have been begun, with a framebuffer set and
        // its texture in COLOR_WRITE. The viewport spans the whole target, so the triangle scales
        // with size.
        const RenderViewport viewport{0, 0, float(size), float(size), 0, 1};
        const RenderRect scissor{0, 0, int32_t(size), int32_t(size)};
        const float red[4] = {1, 0, 0, 1};
        // Clearing on every call makes a repeated recording end in the same picture as a single
        // one.
        list->clearColor(0, RenderColor{0, 0, 0, 1}, nullptr, 0);
        list->setPipeline(solid.pipeline.get());
        list->setGraphicsPipelineLayout(solid.layout.get());
        list->setGraphicsPushConstants(0, red, 0, 0);
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        // 24 bytes are three vertices of 8 bytes.
        const RenderVertexBufferView view{{vertices, 0}, 24};
        list->setVertexBuffers(0, &view, 1, nullptr);
        list->drawInstanced(3, 1, 0, 0);
    }

    std::unique_ptr<RenderBuffer> triangleVertices() {
        // Three x, y corners in clip space, where -1 to 1 spans the viewport and Vulkan's y points
        // down: upper left, upper right, lower left. The long edge thus runs from the upper right
        // to the lower left corner of the target.
        const float triangle[] = {-1, -1, 1, -1, -1, 1};
        auto vertices = buffer(sizeof(triangle), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX);
        std::memcpy(vertices->map(0, nullptr), triangle, sizeof(triangle));
        vertices->unmap(0, nullptr);
        return vertices;
    }

    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;

    // A 16 x 16 target the red triangle is drawn into and read back from.
    struct TrianglePicture {
        static constexpr uint32_t size = 16;

        // Builds everything once, so that record() can be called again and again on the same
        // objects. The readback buffer takes 16 * 16 * 4 = 1024 bytes.
        explicit TrianglePicture(VulkanCommandTest& test)
            : test(test), texture(test.target(size, size)), framebuffer(test.framebufferOf(texture.get())),
              readback(test.buffer(size * size * 4, RenderHeapType::READBACK)), vertices(test.triangleVertices()),
              solid(test.solidPipeline(RenderSampleCount::COUNT_1)) {}

        // One recording that draws the triangle `times` times over, submitted
        // and waited for; then checks the picture.
        void record(int times) {
            RenderCommandList& list = *test.list;
            // A barrier names just the new layout; the previous one is not given here. The texture
            // ends each recording in COPY_SOURCE and the next one starts from there.
            const RenderTextureBarrier toColor{texture.get(), RenderTextureLayout::COLOR_WRITE};
            const RenderTextureBarrier toCopy{texture.get(), RenderTextureLayout::COPY_SOURCE};
            list.begin();
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
            list.setFramebuffer(framebuffer.get());
            // The passes overwrite one another with the same picture, so `times` changes the
            // length of the recording but not the expected pixels.
            for (int i = 0; i < times; i++) {
                test.recordRedTriangle(solid, vertices.get(), size);
            }
            // Comes after the last draw: it closes the open render pass and moves the texture to
            // the layout the readback copies from.
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            test.recordReadback(list, texture.get(), readback.get());
            list.end();
            test.submitAndWait();

            const auto result = pixels(readback.get(), size * size);
            for (uint32_t y = 0; y < size; y++) {
                for (uint32_t x = 0; x < size; x++) {
                    // For x + y = 15 the pixel centre lies exactly on the edge: pixel 15,0 has its
                    // centre at 15.5, 0.5, which adds up to 16. Whether it is filled is left to
                    // the rasteriser's tie rule, so it is not checked.
                    if (x + y == size - 1) {
                        continue; // centres on the edge itself
                    }
                    const Pixel expected = x + y < size - 1 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 255};
                    EXPECT_EQ(result[y * size + x], expected) << "pixel " << x << "," << y;
                }
            }
        }

        // Members are initialised in this order, whatever the constructor's list says: the
        // framebuffer is made from the texture, so it must be declared after it. On destruction
        // the framebuffer goes first.
        VulkanCommandTest& test;
        std::unique_ptr<RenderTexture> texture;
        std::unique_ptr<RenderFramebuffer> framebuffer;
        std::unique_ptr<RenderBuffer> readback;
        std::unique_ptr<RenderBuffer> vertices;
        SolidPipeline solid;
    };
};

} // namespace

TEST_F(VulkanCommandTest, ClearsTheWholeTargetAndThenRectangles) {
    auto texture = target(8, 8);
    auto framebuffer = framebufferOf(texture.get());
    auto readback = buffer(8 * 8 * 4, RenderHeapType::READBACK);
    // The concrete type gives access to openRenderPass and boundFramebuffer, which show when
    // render passes open and close while the list is being recorded.
    auto& vulkanList = static_cast<VulkanCommandList&>(*list);

    const RenderTextureBarrier toColor{texture.get(), RenderTextureLayout::COLOR_WRITE};
    const RenderTextureBarrier toCopy{texture.get(), RenderTextureLayout::COPY_SOURCE};
    // Left, top, right and bottom edges, the last two exclusive: a 2 x 2 block in the upper left
    // corner and one in the lower right.
    const RenderRect rects[] = {{0, 0, 2, 2}, {6, 6, 8, 8}};
    list->begin();
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffer.get());
    EXPECT_EQ(vulkanList.openRenderPass, VK_NULL_HANDLE) << "render passes open on demand";
    list->clearColor(0, RenderColor{0, 0, 1, 1}, nullptr, 0);
    EXPECT_NE(vulkanList.openRenderPass, VK_NULL_HANDLE);
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);
    EXPECT_NE(vulkanList.openRenderPass, VK_NULL_HANDLE) << "an empty barrier keeps the render pass";
    list->setFramebuffer(framebuffer.get());
    EXPECT_EQ(vulkanList.openRenderPass, VK_NULL_HANDLE) << "setting the framebuffer closes it";
    // Reopening keeps what the first clear wrote.
    list->clearColor(0, RenderColor{0, 1, 0, 1}, rects, 2);
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    EXPECT_EQ(vulkanList.openRenderPass, VK_NULL_HANDLE);
    recordReadback(*list, texture.get(), readback.get());
    list->end();
    EXPECT_EQ(vulkanList.boundFramebuffer, nullptr) << "end forgets the framebuffer";
    submitAndWait();

    // The texture remembers the layout and stages of its last barrier. The copy barrier came last,
    // so its values must be found here and not those of the colour barrier.
    const auto& vulkanTexture = static_cast<const VulkanTexture&>(*texture);
    EXPECT_EQ(vulkanTexture.textureLayout, RenderTextureLayout::COPY_SOURCE);
    EXPECT_EQ(vulkanTexture.barrierStages, uint32_t(RenderBarrierStage::COPY));
    const auto result = pixels(readback.get(), 64);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            // The right and bottom edges don't belong to a rectangle: pixel 1,1 is green, pixel
            // 2,2 keeps the blue of the first clear.
            const bool inRect = (x < 2 && y < 2) || (x >= 6 && y >= 6);
            const Pixel expected = inRect ? Pixel{0, 255, 0, 255} : Pixel{0, 0, 255, 255};
            EXPECT_EQ(result[y * 8 + x], expected) << "pixel " << x << "," << y;
        }
    }
}

TEST_F(VulkanCommandTest, DrawsATriangle) {
    TrianglePicture picture(*this);
    picture.record(1);
}

// The driver's host memory for the commands comes from the list's own
// chunks; recording the list again takes the same chunks, not new ones
// (once it was recorded twice: what the driver keeps from the first
// recording pins the chunk it lies in).
TEST_F(VulkanCommandTest, ARecordingMadeAgainReusesItsHostMemory) {
    TrianglePicture picture(*this);
    // Stays valid for the whole test, as the fixture's list lives until TearDown.
    const VulkanCommandMemory& memory = static_cast<VulkanCommandList&>(*list).commandMemory;
    size_t chunks = 0;
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        // 400 draws make the recording long, so that its demand for host memory, if the driver
        // uses the callbacks at all, is more than a handful of small blocks.
        picture.record(400);
        if (memory.chunkCount() == 0) {
            GTEST_SKIP() << "the driver keeps its recordings in memory of its own";
        }
        // Round 0 is not compared, round 1 sets the mark, and rounds 2 to 5 must match it.
        if (round == 1) {
            chunks = memory.chunkCount();
        } else if (round > 1) {
            EXPECT_EQ(memory.chunkCount(), chunks);
        }
    }
}

// Buffer to texture, texture to texture whole and by box, buffer to buffer.
TEST_F(VulkanCommandTest, CopiesBuffersAndTextures) {
    constexpr uint32_t size = 4;
    std::vector<Pixel> source(size * size);
    for (uint32_t i = 0; i < source.size(); i++) {
        // The third channel is the index itself, so all 16 pixels differ and one that lands in the
        // wrong place is noticed. The largest first channel is 15 * 16 = 240, which still fits in
        // a byte.
        source[i] = Pixel{uint8_t(i * 16), uint8_t(255 - i), uint8_t(i), 255};
    }
    auto upload = buffer(source.size() * 4, RenderHeapType::UPLOAD);
    std::memcpy(upload->map(0, nullptr), source.data(), source.size() * 4);
    upload->unmap(0, nullptr);
    auto first = target(size, size);
    auto second = target(size, size);
    auto third = target(size, size);
    auto readback = buffer(size * size * 4, RenderHeapType::READBACK);
    auto bufferCopy = buffer(size * size * 4, RenderHeapType::READBACK);

    RenderTextureCopyLocation footprint;
    footprint.buffer = upload.get();
    footprint.type = RenderTextureCopyType::PLACED_FOOTPRINT;
    // Describes the upload as 4 x 4 x 1 texels with rows of 4 texels, the same tight packing as
    // the source vector: 16 bytes a row, 64 in all.
    footprint.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, size, size, 1, size, 0};
    auto subresource = [](const RenderTexture* texture) {
        RenderTextureCopyLocation location;
        location.texture = texture;
        location.type = RenderTextureCopyType::SUBRESOURCE;
        location.subresource = {0, 0};
        return location;
    };

    list->begin();
    const RenderBufferBarrier uploadRead{upload.get(), 0};
    // The third texture is prepared here although it is written much later; the second gets its
    // layout just before its own copy.
    const RenderTextureBarrier intoFirst[] = {{first.get(), RenderTextureLayout::COPY_DEST},
                                              {third.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(RenderBarrierStage::COPY, &uploadRead, 1, intoFirst, 2);
    list->copyTextureRegion(subresource(first.get()), footprint, 0, 0, 0, nullptr);
    // The buffer's last barrier was for COPY: this one waits on the copy.
    list->copyBufferRegion({bufferCopy.get(), 0}, {upload.get(), 0}, source.size() * 4);
    // The first texture was just written and is now read. Both textures change layout in one call,
    // before copyTexture uses them.
    const RenderTextureBarrier firstToSecond[] = {{first.get(), RenderTextureLayout::COPY_SOURCE},
                                                  {second.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, firstToSecond, 2);
    list->copyTexture(second.get(), first.get());
    const RenderTextureBarrier secondToThird{second.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &secondToThird, 1);
    // The third texture: all of the first, then the lower-right 2x2 block
    // of the second over its upper left.
    list->copyTextureRegion(subresource(third.get()), subresource(first.get()), 0, 0, 0, nullptr);
    // The layout stays COPY_DEST; the barrier is there for the order. The next copy writes texels
    // the previous one has written, and without a barrier between them the two writes would be a
    // hazard for synchronisation validation.
    const RenderTextureBarrier thirdAgain{third.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &thirdAgain, 1);
    // Left, top, front, then right, bottom, back, the last three exclusive: 2 x 2 x 1 texels
    // starting at 2,2.
    const RenderBox box{2, 2, 0, 4, 4, 1};
    list->copyTextureRegion(subresource(third.get()), subresource(second.get()), 0, 0, 0, &box);
    const RenderTextureBarrier thirdOut{third.get(), RenderTextureLayout::COPY_SOURCE};
    // The buffer is read by the host after the submission. The COPY stages include the host stage,
    // so this barrier puts that read after the copy.
    const RenderBufferBarrier bufferCopyOut{bufferCopy.get(), 0};
    list->barriers(RenderBarrierStage::COPY, &bufferCopyOut, 1, &thirdOut, 1);
    recordReadback(*list, third.get(), readback.get());
    list->end();
    submitAndWait();

    const auto result = pixels(readback.get(), size * size);
    for (uint32_t y = 0; y < size; y++) {
        for (uint32_t x = 0; x < size; x++) {
            // In the upper left block the pixels come from two further right and two further down:
            // 0,0 takes source 2 * 4 + 2 = 10 and 1,1 takes 15. Outside it each pixel keeps its
            // own index, so 3,0 takes 3.
            const uint32_t from = (x < 2 && y < 2) ? (y + 2) * size + x + 2 : y * size + x;
            EXPECT_EQ(result[y * size + x], source[from]) << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(pixels(bufferCopy.get(), size * size), source);
}

// 4x multisampled triangle resolved: covered pixels keep the colour, the
// diagonal is half covered and averages.
TEST_F(VulkanCommandTest, ResolvesAFourTimesMultisampledTarget) {
    // The supported counts form a mask in which each count is its own bit, so one AND answers the
    // question.
    if (!(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4)) {
        GTEST_SKIP() << "no 4x multisampling";
    }
    constexpr uint32_t size = 16;
    auto multisampled = target(size, size, RenderSampleCount::COUNT_4);
    auto resolved = target(size, size);
    // Drawing goes to the multisampled texture alone. Vulkan can't copy such an image to a buffer,
    // so it is resolved into the single-sampled one, and that is read back.
    auto framebuffer = framebufferOf(multisampled.get());
    auto readback = buffer(size * size * 4, RenderHeapType::READBACK);
    auto vertices = triangleVertices();
    const SolidPipeline solid = solidPipeline(RenderSampleCount::COUNT_4);

    list->begin();
    const RenderTextureBarrier toColor{multisampled.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffer.get());
    recordRedTriangle(solid, vertices.get(), size);
    const RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                              {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
    // Ends the render pass and gives both textures their resolve layouts; resolveTexture is
    // recorded outside any render pass.
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
    list->resolveTexture(resolved.get(), multisampled.get());
    const RenderTextureBarrier toCopy{resolved.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    recordReadback(*list, resolved.get(), readback.get());
    list->end();
    submitAndWait();

    const auto result = pixels(readback.get(), size * size);
    for (uint32_t y = 0; y < size; y++) {
        for (uint32_t x = 0; x < size; x++) {
            const Pixel& got = result[y * size + x];
            // Two red and two black samples average to 255 * 2 / 4 = 127.5, which may be rounded
            // either way, hence the tolerance of near(). Alpha is 255 in both colours and stays
            // so.
            if (x + y == size - 1) {
                // The standard 4x pattern puts two samples on each side.
                EXPECT_TRUE(near(got, Pixel{128, 0, 0, 255}))
                    << "pixel " << x << "," << y << " " << testkit::show_pixel(got);
            } else {
                // Off the diagonal the samples of a pixel all fall on the same side of the edge,
                // so the average is exact and needs no tolerance.
                const Pixel expected = x + y < size - 1 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 255};
                EXPECT_EQ(got, expected) << "pixel " << x << "," << y;
            }
        }
    }
}

// An empty submission still signals its fence, and the wait leaves the
// fence ready for the next one.
TEST_F(VulkanCommandTest, EmptySubmissionsSignalTheFenceAgainAndAgain) {
    const auto& vulkanFence = static_cast<const VulkanCommandFence&>(*fence);
    // Vulkan demands an unsignalled fence for a submission, so the second and third rounds depend
    // on the reset done by the wait before them.
    for (int i = 0; i < 3; i++) {
        queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
        EXPECT_EQ(vkGetFenceStatus(vulkanDevice().vk, vulkanFence.fence), VK_NOT_READY) << "reset after the wait";
    }
}

// Semaphores chain two submissions on two queues.
TEST_F(VulkanCommandTest, SemaphoresOrderSubmissions) {
    // One texture passes through both lists: the other queue clears it, the fixture's queue reads
    // it back. The lists are recorded in the order in which they run, so the layout changes follow
    // on from each other.
    auto texture = target(4, 4);
    auto framebuffer = framebufferOf(texture.get());
    auto readback = buffer(4 * 4 * 4, RenderHeapType::READBACK);
    auto otherQueue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto otherList = otherQueue->createCommandList();
    auto semaphore = device->createCommandSemaphore();
    ASSERT_NE(static_cast<VulkanCommandSemaphore&>(*semaphore).semaphore, VK_NULL_HANDLE);

    otherList->begin();
    const RenderTextureBarrier toColor{texture.get(), RenderTextureLayout::COLOR_WRITE};
    otherList->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    otherList->setFramebuffer(framebuffer.get());
    otherList->clearColor(0, RenderColor{1, 1, 0, 1}, nullptr, 0);
    otherList->end();
    list->begin();
    const RenderTextureBarrier toCopy{texture.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    recordReadback(*list, texture.get(), readback.get());
    list->end();

    const RenderCommandList* first[] = {otherList.get()};
    RenderCommandSemaphore* semaphores[] = {semaphore.get()};
    // Signals the semaphore and has no fence, so the host can't wait for this submission directly.
    otherQueue->executeCommandLists(first, 1, nullptr, 0, semaphores, 1, nullptr);
    const RenderCommandList* second[] = {list.get()};
    // Waits for the semaphore before it runs. Its fence therefore covers both submissions, and one
    // host wait is enough before the pixels are read and the objects destroyed.
    queue->executeCommandLists(second, 1, semaphores, 1, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());

    for (const Pixel& pixel : pixels(readback.get(), 16)) {
        EXPECT_EQ(pixel, (Pixel{255, 255, 0, 255}));
    }
}

// Two threads, each with its own queue, list, fence and target, submit at
// the same time; the validation layers check that the shared hardware
// queue is never used by both at once.
TEST_F(VulkanCommandTest, TwoThreadsSubmitAtOnce) {
    constexpr int rounds = 40;
    // Everything a thread touches apart from the device and its hardware queues. The queue is
    // declared first and so destroyed last, after the list made from it.
    struct Worker {
        std::unique_ptr<RenderCommandQueue> queue;
        std::unique_ptr<RenderCommandList> list;
        std::unique_ptr<RenderCommandFence> fence;
        std::unique_ptr<RenderTexture> texture;
        std::unique_ptr<RenderFramebuffer> framebuffer;
        std::unique_ptr<RenderBuffer> readback;
        RenderColor color;
    };
    Worker workers[2];
    // All objects are created on the main thread before the workers start, so the threads compete
    // over recording, submitting and waiting but not over creation.
    for (int i = 0; i < 2; i++) {
        Worker& w = workers[i];
        w.queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        w.list = w.queue->createCommandList();
        w.fence = device->createCommandFence();
        w.texture = target(4, 4);
        w.framebuffer = framebufferOf(w.texture.get());
        w.readback = buffer(4 * 4 * 4, RenderHeapType::READBACK);
        // Different colours, red and blue, would reveal a result that ended up in the other
        // worker's buffer.
        w.color = i == 0 ? RenderColor{1, 0, 0, 1} : RenderColor{0, 0, 1, 1};
    }
    auto run = [&](Worker& w) {
        for (int round = 0; round < rounds; round++) {
            // The wait at the end of a round lets the list be recorded anew here: the GPU has
            // finished with the previous recording by then.
            w.list->begin();
            const RenderTextureBarrier toColor{w.texture.get(), RenderTextureLayout::COLOR_WRITE};
            w.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
            w.list->setFramebuffer(w.framebuffer.get());
            w.list->clearColor(0, w.color, nullptr, 0);
            const RenderTextureBarrier toCopy{w.texture.get(), RenderTextureLayout::COPY_SOURCE};
            w.list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            recordReadback(*w.list, w.texture.get(), w.readback.get());
            w.list->end();
            const RenderCommandList* lists[] = {w.list.get()};
            w.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, w.fence.get());
            w.queue->waitForCommandFence(w.fence.get());
        }
    };
    // std::thread copies its arguments, and a Worker can't be copied because of its unique
    // pointers, so a reference wrapper is passed. The workers array outlives both threads, which
    // are joined below.
    std::thread first(run, std::ref(workers[0]));
    std::thread second(run, std::ref(workers[1]));
    first.join();
    second.join();
    for (Worker& w : workers) {
        // Both channels are exactly 0 or 1, so the conversion gives 0 or 255 with no rounding. The
        // buffer is overwritten in each round, so these are the pixels of the last one.
        const Pixel expected{uint8_t(w.color.r * 255), 0, uint8_t(w.color.b * 255), 255};
        for (const Pixel& pixel : pixels(w.readback.get(), 16)) {
            EXPECT_EQ(pixel, expected);
        }
    }
}

// Command queues spread over the hardware queues of a family.
TEST(VulkanQueueFamilyTest, QueuesJoinTheLeastLoadedHardwareQueue) {
    VulkanQueueFamily family;
    family.queues.resize(2);
    // Made-up addresses that just tell the three queues apart. Nothing lives there, so adding and
    // removing must not look into a queue.
    auto* a = reinterpret_cast<VulkanCommandQueue*>(0x10);
    auto* b = reinterpret_cast<VulkanCommandQueue*>(0x20);
    auto* c = reinterpret_cast<VulkanCommandQueue*>(0x30);
    // Loads run 0,0, then 1,0, then 1,1: the first queue goes to index 0, the second to the
    // emptier index 1, and the third meets a tie.
    EXPECT_EQ(addToVulkanQueueFamily(family, a), 0u);
    EXPECT_EQ(addToVulkanQueueFamily(family, b), 1u);
    EXPECT_EQ(addToVulkanQueueFamily(family, c), 0u) << "equal loads: the lowest index";
    const std::mutex* kept = family.queues[1].mutex.get();
    ASSERT_NE(kept, nullptr);
    // Empties hardware queue 1 while queue 0 still has two, so adding again must pick index 1 and
    // find the same mutex there.
    removeFromVulkanQueueFamily(family, b, 1);
    EXPECT_EQ(family.queues[1].mutex.get(), kept) << "the mutex outlives its queues";
    EXPECT_EQ(addToVulkanQueueFamily(family, b), 1u);
    EXPECT_EQ(family.queues[1].mutex.get(), kept);
}

TEST(VulkanBarrierStageTest, StagesFollowTheDeviceCapabilities) {
    // Left at its defaults, this one stands for a device with neither geometry shaders nor ray
    // tracing.
    RenderDeviceCapabilities plain;
    RenderDeviceCapabilities rich;
    rich.geometryShader = true;
    rich.raytracing = true;
    EXPECT_EQ(vulkanBarrierStages(RenderBarrierStage::NONE, rich), 0u);
    EXPECT_EQ(vulkanBarrierStages(RenderBarrierStage::COPY, plain),
              VkPipelineStageFlags(VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT));
    // Vulkan forbids naming the stage of a feature that is not enabled, so the bit must be absent
    // here and present for the richer device. Just this bit is tested; the rest of the graphics
    // mask is left open.
    EXPECT_EQ(vulkanBarrierStages(RenderBarrierStage::GRAPHICS, plain) & VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT, 0u);
    EXPECT_NE(vulkanBarrierStages(RenderBarrierStage::GRAPHICS, rich) & VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT, 0u);
    EXPECT_EQ(vulkanBarrierStages(RenderBarrierStage::COMPUTE, plain),
              VkPipelineStageFlags(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));
    EXPECT_NE(vulkanBarrierStages(RenderBarrierStage::COMPUTE, rich) & VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR,
              0u);

    RenderTextureDesc depth;
    depth.flags = RenderTextureFlag::DEPTH_TARGET;
    depth.format = RenderFormat::D32_FLOAT_S8_UINT;
    // The aspect follows the format: the stencil bit appears for D32_FLOAT_S8_UINT and is gone for
    // D32_FLOAT, with the same depth target flag in both cases.
    EXPECT_EQ(vulkanTextureAspect(depth), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    depth.format = RenderFormat::D32_FLOAT;
    EXPECT_EQ(vulkanTextureAspect(depth), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
}

TEST(VulkanClearRectTest, NoRectanglesClearTheWholeFramebuffer) {
    // Starts with five entries to show that the function replaces the contents: the size goes from
    // 5 to 1 and then to 3, with nothing left over or appended.
    std::vector<VkClearRect> out(5);
    clearCommonRectVector(32, 16, nullptr, 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rect.offset.x, 0);
    EXPECT_EQ(out[0].rect.extent.width, 32u);
    EXPECT_EQ(out[0].rect.extent.height, 16u);
    // Edges become offset and size: the first is 4 - 1 = 3 wide, the third starts at y = 5 and is
    // 9 - 5 = 4 high. The order of the rectangles is kept.
    const RenderRect rects[] = {{1, 2, 4, 8}, {0, 0, 1, 1}, {5, 5, 6, 9}};
    clearCommonRectVector(32, 16, rects, 3, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].rect.offset.y, 5);
    EXPECT_EQ(out[2].rect.extent.height, 4u);
    EXPECT_EQ(out[0].rect.extent.width, 3u);
    for (const VkClearRect& rect : out) {
        // Vulkan does not allow a clear rectangle with zero layers, so the count must be filled in
        // for each entry.
        EXPECT_EQ(rect.layerCount, 1u);
    }
}
