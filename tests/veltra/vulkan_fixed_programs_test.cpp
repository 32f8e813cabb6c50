// The shader library's fixed programs on the machine's Vulkan driver with
// the validation layers, their results read back and compared with CPU
// decoders written here from the published pixel formats: RGBA16 (red,
// green, blue in five bits each from the top, the coverage bit last; a
// channel c reads as (c << 3 | c >> 2) / 255) and the 16-bit depth code
// (exponent in bits 15-13, mantissa 12-2, delta-z 1-0; z = mantissa shifted
// left by 6 - min(exponent, 6), plus 0x40000 - (0x40000 >> exponent), over
// 2^18 - 1).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pelvrin/vulkan/vulkan_commands.h"
#include "veltra/framebuffer_read_changes_descriptor_buffer_set.hpp"
#include "veltra/framebuffer_read_changes_descriptor_changes_set.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "vulkan_test_device.h"

using namespace pelvrin;

namespace {

constexpr uint32_t side = 256; // one pixel per 16-bit value

struct FbCommonCB {
    uint32_t offset[2];
    uint32_t resolution[2];
    uint32_t fmt, siz, ditherPattern, ditherRandomSeed, usesHDR;
};
static_assert(sizeof(FbCommonCB) == 36);

float expand5(uint32_t c) { return float((c << 3) | (c >> 2)) / 255.0f; }

std::array<float, 4> cpuRGBA16(uint16_t v) {
    return {expand5(v >> 11), expand5((v >> 6) & 31), expand5((v >> 1) & 31), float(v & 1)};
}

float cpuDepth(uint16_t v) {
    const uint32_t e = v >> 13, m = (v >> 2) & 0x7FF;
    const uint32_t z = (m << (6 - std::min(e, 6u))) + (0x40000 - (0x40000 >> e));
    return float(z) / 262143.0f;
}

class VulkanFixedProgramsTest : public pelvrin_test::VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        library = std::make_unique<Veltra::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        worker = std::make_unique<Veltra::RenderWorker>(device.get(), "Fixed Programs", RenderCommandListType::DIRECT);
    }

    void TearDown() override {
        worker.reset();
        library.reset();
        VulkanDeviceTest::TearDown();
    }

    std::unique_ptr<RenderBuffer> buffer(uint64_t size, RenderHeapType heap, uint32_t flags = 0) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heap;
        desc.flags = flags;
        return device->createBuffer(desc);
    }

    std::unique_ptr<RenderTexture> storageTexture(RenderFormat format) {
        RenderTextureDesc desc = texture2D(side, side, format);
        desc.flags = RenderTextureFlag::STORAGE;
        return device->createTexture(desc);
    }

    static void recordReadback(RenderCommandList& commands, const RenderTexture* texture,
                               const RenderBuffer* readback) {
        const auto* vulkanTexture = static_cast<const VulkanTexture*>(texture);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {vulkanTexture->desc.width, vulkanTexture->desc.height, 1};
        vkCmdCopyImageToBuffer(static_cast<VulkanCommandList&>(commands).commandBuffer, vulkanTexture->vk,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, static_cast<const VulkanBuffer*>(readback)->vk, 1,
                               &region);
    }

    // fbReadAnyFull over a side x side image of native 16-bit elements;
    // the colour (RGBA32F) or depth (R32F) image read back as floats.
    std::vector<float> readAnyFull(const std::vector<uint16_t>& native, uint32_t fmt) {
        auto input = buffer(native.size() * 2, RenderHeapType::UPLOAD, RenderBufferFlag::FORMATTED);
        std::memcpy(input->map(0, nullptr), native.data(), native.size() * 2);
        input->unmap(0, nullptr);
        auto view = input->createBufferFormattedView(RenderFormat::R16_UINT);
        auto color = storageTexture(RenderFormat::R32G32B32A32_FLOAT);
        auto depth = storageTexture(RenderFormat::R32_FLOAT);
        auto changed = storageTexture(RenderFormat::R32_UINT);
        const bool isDepth = fmt == 5;
        auto readback = buffer(uint64_t(side) * side * (isDepth ? 4 : 16), RenderHeapType::READBACK);

        Veltra::FramebufferReadChangesDescriptorBufferSet buffers(device.get());
        buffers.descriptorSet->setBuffer(buffers.newInputIndex, input.get(), native.size() * 2, nullptr, view.get());
        Veltra::FramebufferReadChangesDescriptorChangesSet changes(device.get());
        changes.descriptorSet->setTexture(changes.outputChangeColorIndex, color.get(), RenderTextureLayout::GENERAL,
                                          nullptr);
        changes.descriptorSet->setTexture(changes.outputChangeDepthIndex, depth.get(), RenderTextureLayout::GENERAL,
                                          nullptr);
        changes.descriptorSet->setTexture(changes.outputChangeBooleanIndex, changed.get(), RenderTextureLayout::GENERAL,
                                          nullptr);

        const FbCommonCB constants{{0, 0}, {side, side}, fmt, 2, 0, 0, 0};
        RenderCommandList& list = *worker->commandList;
        {
            Veltra::RenderWorkerExecution execution(worker.get());
            const RenderTextureBarrier toGeneral[] = {{color.get(), RenderTextureLayout::GENERAL},
                                                      {depth.get(), RenderTextureLayout::GENERAL},
                                                      {changed.get(), RenderTextureLayout::GENERAL}};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toGeneral, 3);
            list.setPipeline(library->fbReadAnyFull.pipeline.get());
            list.setComputePipelineLayout(library->fbReadAnyFull.pipelineLayout.get());
            list.setComputePushConstants(0, &constants, 0, sizeof(constants));
            list.setComputeDescriptorSet(buffers.descriptorSet.get(), 0);
            list.setComputeDescriptorSet(changes.descriptorSet.get(), 1);
            list.dispatch(side / 8, side / 8, 1);
            const RenderTextureBarrier toCopy{isDepth ? depth.get() : color.get(), RenderTextureLayout::COPY_SOURCE};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            recordReadback(list, toCopy.texture, readback.get());
        }
        std::vector<float> out(uint64_t(side) * side * (isDepth ? 1 : 4));
        std::memcpy(out.data(), readback->map(0, nullptr), out.size() * 4);
        readback->unmap(0, nullptr);
        return out;
    }

    std::unique_ptr<Veltra::ShaderLibrary> library;
    std::unique_ptr<Veltra::RenderWorker> worker;
};

// Every 16-bit value, stored in the game's byte order.
std::vector<uint16_t> everyValueNative() {
    std::vector<uint16_t> native(side * side);
    for (uint32_t v = 0; v < native.size(); v++) {
        native[v] = uint16_t((v >> 8) | (v << 8));
    }
    return native;
}

TEST_F(VulkanFixedProgramsTest, EverySixteenBitValueDecodesAsRGBA16) {
    const std::vector<float> color = readAnyFull(everyValueNative(), 0);
    int mismatches = 0;
    for (uint32_t v = 0; v < side * side && mismatches < 10; v++) {
        const std::array<float, 4> expected = cpuRGBA16(uint16_t(v));
        for (int c = 0; c < 4; c++) {
            if (std::abs(color[v * 4 + c] - expected[c]) > 1e-6f) {
                ADD_FAILURE() << "value 0x" << std::hex << v << " channel " << c << ": " << color[v * 4 + c];
                mismatches++;
            }
        }
    }
    const float* red = &color[0xF801 * 4];
    EXPECT_EQ((std::array<float, 4>{red[0], red[1], red[2], red[3]}), (std::array<float, 4>{1, 0, 0, 1}));
    const float* green = &color[0x07C0 * 4];
    EXPECT_EQ((std::array<float, 4>{green[0], green[1], green[2], green[3]}), (std::array<float, 4>{0, 1, 0, 0}));
}

TEST_F(VulkanFixedProgramsTest, EverySixteenBitValueDecodesAsDepth) {
    const std::vector<float> depth = readAnyFull(everyValueNative(), 5);
    int mismatches = 0;
    for (uint32_t v = 0; v < side * side && mismatches < 10; v++) {
        if (std::abs(depth[v] - cpuDepth(uint16_t(v))) > 1e-7f) {
            ADD_FAILURE() << "value 0x" << std::hex << v << ": " << depth[v];
            mismatches++;
        }
    }
    EXPECT_EQ(depth[0x0000], 0.0f);
    EXPECT_EQ(depth[0xFFFC], 1.0f);
}

} // namespace
