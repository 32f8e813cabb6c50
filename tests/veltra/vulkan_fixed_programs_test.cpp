// The shader library's fixed programs on the machine's Vulkan driver with
// the validation layers, their results read back and compared with CPU
// decoders written here from the published pixel formats: RGBA16 (red,
// green, blue in five bits each from the top, the coverage bit last; a
// channel c reads as (c << 3 | c >> 2) / 255) and the 16-bit depth code
// (exponent in bits 15-13, mantissa 12-2, delta-z 1-0; z = mantissa shifted
// left by 6 - min(exponent, 6), plus 0x40000 - (0x40000 >> exponent), over
// 2^18 - 1).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "pelvrin/vulkan/vulkan_commands.h"
#include "testkit/bytes.hpp"
#include "veltra/box_filter_descriptor_set.hpp"
#include "veltra/framebuffer_draw_changes_descriptor_set.hpp"
#include "veltra/framebuffer_read_changes_descriptor_buffer_set.hpp"
#include "veltra/framebuffer_read_changes_descriptor_changes_set.hpp"
#include "veltra/framebuffer_write_descriptor_buffer_set.hpp"
#include "veltra/framebuffer_write_descriptor_texture_set.hpp"
#include "veltra/reinterpret_descriptor_set.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_target_copy_descriptor_set.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_copy_descriptor_set.hpp"
#include "veltra/video_interface_descriptor_set.hpp"
#include "vulkan_readback_fixture.hpp"

using namespace pelvrin;

namespace {

// The tests use a pixel's linear index y * side + x as the 16-bit value it carries, so 256 x 256 =
// 65536 pixels cover 0x0000 to 0xFFFF once each. The dispatches divide side by 8, so it also has
// to stay a multiple of 8 or the last pixels would be left out.
constexpr uint32_t side = 256; // one pixel per 16-bit value

// Push constants shared by the framebuffer read and write programs. The tests fill it by position,
// so reordering the fields would silently change what each test asks for.
struct FbCommonCB {
    uint32_t offset[2];
    uint32_t resolution[2];
    uint32_t fmt, siz, ditherPattern, ditherRandomSeed, usesHDR;
};
// Nine 4-byte words make 36 bytes. The struct is pushed as raw bytes by its sizeof, so any padding
// or added field would shift what the program reads.
static_assert(sizeof(FbCommonCB) == 36);

// Copying the top three bits into the bottom makes the ends exact: 31 gives 248 | 7 = 255, hence
// 1.0, and 0 gives 0. A middle value such as 16 gives 128 | 4 = 132, hence 132 / 255.
float expand5(uint32_t c) { return float((c << 3) | (c >> 2)) / 255.0f; }

// Red needs no mask because v has only 16 bits, while green and blue have higher fields above them
// to cut off. For 0xF801 the fields are 31, 0, 0 and 1, which gives opaque red.
std::array<float, 4> cpuRGBA16(uint16_t v) {
    return {expand5(v >> 11), expand5((v >> 6) & 31), expand5((v >> 1) & 31), float(v & 1)};
}

// Exponents 6 and 7 both shift by 0, and the min keeps exponent 7 from shifting by a negative
// amount. For 0xFFFC, e = 7 and m = 2047, so z = 2047 + 0x40000 - 2048 = 262143 and the result is
// exactly 1. The two lowest bits are dropped, so four neighbouring codes share one depth.
float cpuDepth(uint16_t v) {
    const uint32_t e = v >> 13, m = (v >> 2) & 0x7FF;
    // The segments join without overlap: exponent 0 ends at 2047 << 6 = 131008 and exponent 1
    // starts at 0x20000 = 131072, one step of 64 further. Depth therefore rises strictly with the
    // code above its two low bits, which is what lets the encoding test expect a unique code back.
    const uint32_t z = (m << (6 - std::min(e, 6u))) + (0x40000 - (0x40000 >> e));
    return float(z) / 262143.0f;
}

// The tiny encryption algorithm's cycle as published (Wheeler and Needham),
// 16 cycles, with the renderer's key words; the result is the first word.
uint32_t cpuTEA(uint32_t v0, uint32_t v1) {
    const uint32_t key[4] = {0xA341316C, 0xC8013EA4, 0xAD90777D, 0x7E95761E};
    uint32_t sum = 0;
    // The order inside a cycle matters: v1 is updated from the v0 that the line before has just
    // changed. All sums are unsigned 32-bit and wrap, which the cipher relies on.
    for (int i = 0; i < 16; i++) {
        sum += 0x9E3779B9;
        v0 += ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
        v1 += ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
    }
    return v0;
}

// Fixture holding one shader library and one worker for all the helpers. Each helper follows the
// same path: create and bind the resources, record barriers, the program and a copy to a readback
// buffer inside one RenderWorkerExecution block, then map the readback after that block. Tests
// that need multisampled programs make a further library with libraryAt.
class VulkanFixedProgramsTest : public veltra_test::VulkanReadbackTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        // A skip inside the base set-up returns only from that function, so it has to be checked
        // again here. On a skipped test the library and worker stay null.
        if (IsSkipped()) {
            return;
        }
        library = std::make_unique<Veltra::ShaderLibrary>(false, false);
        // This builds only the common programs. The ones tied to a sample count need
        // setupMultisamplingShaders too, which libraryAt calls on a library of its own.
        library->setupCommonShaders(renderInterface.get(), device.get());
        worker = std::make_unique<Veltra::RenderWorker>(device.get(), "Fixed Programs", RenderCommandListType::DIRECT);
    }

    // Everything made from the device is released before the base tear-down runs. Left to the
    // member destructors, it would go only after TearDown had finished. After a skipped set-up all
    // three members are empty and the calls do nothing.
    void TearDown() override {
        framebuffers.clear();
        worker.reset();
        library.reset();
        VulkanDeviceTest::TearDown();
    }

    std::unique_ptr<RenderTexture> storageTexture(RenderFormat format) {
        RenderTextureDesc desc = texture2D(side, side, format);
        // The assignment replaces whatever flags the description came with. The compute programs
        // write these images, and Vulkan requires storage usage to be chosen when the image is
        // created.
        desc.flags = RenderTextureFlag::STORAGE;
        return device->createTexture(desc);
    }

    // A framebuffer change's three images, in the general layout.
    static void bindChanges(Veltra::FramebufferReadChangesDescriptorChangesSet& changes, const RenderTexture* color,
                            const RenderTexture* depth, const RenderTexture* changed) {
        // The layout given here only declares what the program will find. The move into GENERAL is
        // made by the barriers that readAnyFull and readAnyChanges record before their dispatch,
        // and the two have to agree.
        RenderDescriptorSet& set = *changes.descriptorSet;
        set.setTexture(changes.outputChangeColorIndex, color, RenderTextureLayout::GENERAL, nullptr);
        set.setTexture(changes.outputChangeDepthIndex, depth, RenderTextureLayout::GENERAL, nullptr);
        set.setTexture(changes.outputChangeBooleanIndex, changed, RenderTextureLayout::GENERAL, nullptr);
    }

    // fbReadAnyFull over a side x side image of native 16-bit elements;
    // the colour (RGBA32F) or depth (R32F) image read back as floats.
    std::vector<float> readAnyFull(const std::vector<uint16_t>& native, uint32_t fmt) {
        // The input has to hold side x side elements of two bytes, because the pushed resolution
        // tells the program to read that many. It lies in upload memory so the CPU can fill it
        // directly, and is FORMATTED so that it can carry the typed view made below.
        auto input = buffer(native.size() * 2, RenderHeapType::UPLOAD, RenderBufferFlag::FORMATTED);
        std::memcpy(input->map(0, nullptr), native.data(), native.size() * 2);
        input->unmap(0, nullptr);
        auto view = input->createBufferFormattedView(RenderFormat::R16_UINT);
        auto color = storageTexture(RenderFormat::R32G32B32A32_FLOAT);
        auto depth = storageTexture(RenderFormat::R32_FLOAT);
        auto changed = storageTexture(RenderFormat::R32_UINT);
        // The format picks which of the two float images is checked, and with it the bytes per
        // pixel: one float for depth, four for colour. The readback buffer, the image copied and
        // the size of the returned vector all follow from this flag and have to stay in step.
        const bool isDepth = fmt == 5;
        auto readback = buffer(uint64_t(side) * side * (isDepth ? 4 : 16), RenderHeapType::READBACK);

        Veltra::FramebufferReadChangesDescriptorBufferSet buffers(device.get());
        buffers.descriptorSet->setBuffer(buffers.newInputIndex, input.get(), native.size() * 2, nullptr, view.get());
        Veltra::FramebufferReadChangesDescriptorChangesSet changes(device.get());
        bindChanges(changes, color.get(), depth.get(), changed.get());

        // By position: no offset, the full 256 x 256 area, the caller's fmt, siz 2 for 16-bit
        // elements, then zeros for the dither pattern, its seed and usesHDR.
        const FbCommonCB constants{{0, 0}, {side, side}, fmt, 2, 0, 0, 0};
        RenderCommandList& list = *worker->commandList;
        {
            // The block bounds the recorded work: execution is destroyed at the closing brace, and
            // the results are mapped only after it. Moving the map into the block would read the
            // buffer before the commands have run.
            Veltra::RenderWorkerExecution execution(worker.get());
            // All three images are moved to GENERAL although only one is read back, since all
            // three are bound to the program as storage images and a new Vulkan image starts in an
            // undefined layout.
            const RenderTextureBarrier toGeneral[] = {{color.get(), RenderTextureLayout::GENERAL},
                                                      {depth.get(), RenderTextureLayout::GENERAL},
                                                      {changed.get(), RenderTextureLayout::GENERAL}};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toGeneral, 3);
            list.setPipeline(library->fbReadAnyFull.pipeline.get());
            list.setComputePipelineLayout(library->fbReadAnyFull.pipelineLayout.get());
            list.setComputePushConstants(0, &constants, 0, sizeof(constants));
            list.setComputeDescriptorSet(buffers.descriptorSet.get(), 0);
            list.setComputeDescriptorSet(changes.descriptorSet.get(), 1);
            // The counts are in groups, not pixels. At 8 x 8 pixels a group, 256 / 8 = 32 groups
            // each way cover the whole image.
            list.dispatch(side / 8, side / 8, 1);
            // Only the image that will be copied changes layout. The barrier also makes the copy
            // wait for the dispatch, so it cannot pick up pixels that are not yet written.
            const RenderTextureBarrier toCopy{isDepth ? depth.get() : color.get(), RenderTextureLayout::COPY_SOURCE};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            recordReadback(list, toCopy.texture, readback.get());
        }
        // Pixel v starts at index v for depth and at v * 4 for colour, which is how the decoding
        // tests index the result. The single memcpy counts on rows packed without gaps in the
        // readback buffer.
        std::vector<float> out(uint64_t(side) * side * (isDepth ? 1 : 4));
        std::memcpy(out.data(), readback->map(0, nullptr), out.size() * 4);
        readback->unmap(0, nullptr);
        return out;
    }

    // One of the RAM-writing programs over a side x side input texture of
    // the format, filled with texels; the RAM image's bytes as stored.
    std::vector<uint8_t> writeRAM(const Veltra::ShaderRecord& record, RenderFormat textureFormat, const void* texels,
                                  uint32_t texelBytes, FbCommonCB constants, RenderFormat viewFormat,
                                  uint32_t elementBytes) {
        Upload input = uploadTexture(textureFormat, texels, texelBytes, side, side);
        // For 16-bit elements this is 65536 x 2 = 131072 bytes. elementBytes has to be the size of
        // one viewFormat element, otherwise the view and the buffer disagree on the number of
        // pixels.
        const uint64_t outputSize = uint64_t(side) * side * elementBytes;
        auto output =
            buffer(outputSize, RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE);
        auto view = output->createBufferFormattedView(viewFormat);
        // The program writes to device memory that the CPU does not map, so the bytes are copied
        // into this second buffer at the end of the recording.
        auto readback = buffer(outputSize, RenderHeapType::READBACK);

        Veltra::FramebufferWriteDescriptorBufferSet bufferSet(device.get());
        bufferSet.descriptorSet->setBuffer(bufferSet.outputIndex, output.get(), outputSize, nullptr, view.get());
        Veltra::FramebufferWriteDescriptorTextureSet textureSet(device.get());
        textureSet.descriptorSet->setTexture(textureSet.inputIndex, input.texture.get(),
                                             RenderTextureLayout::SHADER_READ, nullptr);

        // The struct arrives by value, so callers can leave the resolution as {0, 0} and have it
        // filled in here without seeing their own copy change.
        constants.resolution[0] = constants.resolution[1] = side;

        RenderCommandList& list = *worker->commandList;
        {
            Veltra::RenderWorkerExecution execution(worker.get());
            // The upload has to be recorded first: it leaves the texels in the texture, and the
            // barrier after it then turns the texture into something the program may read.
            recordUpload(list, input);
            const RenderBufferBarrier outputWrite{output.get(), 2};
            const RenderTextureBarrier toRead{input.texture.get(), RenderTextureLayout::SHADER_READ};
            list.barriers(RenderBarrierStage::COMPUTE, &outputWrite, 1, &toRead, 1);
            list.setPipeline(record.pipeline.get());
            list.setComputePipelineLayout(record.pipelineLayout.get());
            list.setComputePushConstants(0, &constants, 0, sizeof(constants));
            list.setComputeDescriptorSet(bufferSet.descriptorSet.get(), 0);
            list.setComputeDescriptorSet(textureSet.descriptorSet.get(), 1);
            list.dispatch(side / 8, side / 8, 1);
            // Without this barrier between the dispatch and the copy, the copy could read the
            // output before the program's writes have landed.
            const RenderBufferBarrier outputRead{output.get(), 1};
            list.barriers(RenderBarrierStage::COPY, &outputRead, 1, nullptr, 0);
            list.copyBufferRegion({readback.get(), 0}, {output.get(), 0}, outputSize);
        }
        std::vector<uint8_t> bytes(outputSize);
        std::memcpy(bytes.data(), readback->map(0, nullptr), outputSize);
        readback->unmap(0, nullptr);
        return bytes;
    }

    // fbReadAnyChanges of a new against a current RAM image of 16-bit (siz
    // 2) or 4-bit (siz 0, half as many bytes as pixels) elements, both
    // given as bytes: the count it added and the change booleans.
    std::pair<uint32_t, std::vector<uint32_t>> readAnyChanges(const std::vector<uint8_t>& newBytes,
                                                              const std::vector<uint8_t>& curBytes, uint32_t siz) {
        // The view's element size decides how many elements the program sees. At siz 2 it is one
        // per pixel; at siz 0 the 32768 bytes give 32768 elements for 65536 pixels, the case
        // FourBitImageReadsNothingAndCountsNothing is about.
        const RenderFormat viewFormat = siz == 2 ? RenderFormat::R16_UINT : RenderFormat::R8_UINT;
        auto ram = [&](const std::vector<uint8_t>& bytes) {
            auto made = buffer(bytes.size(), RenderHeapType::UPLOAD, RenderBufferFlag::FORMATTED);
            std::memcpy(made->map(0, nullptr), bytes.data(), bytes.size());
            made->unmap(0, nullptr);
            return made;
        };
        auto newInput = ram(newBytes);
        auto curInput = ram(curBytes);
        auto newView = newInput->createBufferFormattedView(viewFormat);
        auto curView = curInput->createBufferFormattedView(viewFormat);
        auto count = buffer(4, RenderHeapType::READBACK, RenderBufferFlag::STORAGE);
        // The program adds to the count instead of setting it, so it has to start at zero or the
        // result would include whatever the memory held. The buffer is a readback buffer with
        // storage use, so the CPU clears and reads it directly and no copy is recorded for it.
        std::memset(count->map(0, nullptr), 0, 4);
        count->unmap(0, nullptr);
        auto color = storageTexture(RenderFormat::R32G32B32A32_FLOAT);
        auto depth = storageTexture(RenderFormat::R32_FLOAT);
        auto changed = storageTexture(RenderFormat::R32_UINT);
        auto readback = buffer(uint64_t(side) * side * 4, RenderHeapType::READBACK);

        Veltra::FramebufferReadChangesDescriptorBufferSet buffers(device.get());
        buffers.descriptorSet->setBuffer(buffers.newInputIndex, newInput.get(), newBytes.size(), nullptr,
                                         newView.get());
        buffers.descriptorSet->setBuffer(buffers.curInputIndex, curInput.get(), curBytes.size(), nullptr,
                                         curView.get());
        // The count is bound through a structured view, unlike the two RAM images, which go
        // through the formatted views made above.
        const RenderBufferStructuredView words{4, 0};
        buffers.descriptorSet->setBuffer(buffers.outputCountIndex, count.get(), 4, &words, nullptr);
        Veltra::FramebufferReadChangesDescriptorChangesSet changes(device.get());
        bindChanges(changes, color.get(), depth.get(), changed.get());

        // fmt is fixed at 0 and only siz comes from the caller. It has to match the view format
        // chosen at the top, since nothing else ties the two together.
        const FbCommonCB constants{{0, 0}, {side, side}, 0, siz, 0, 0, 0};
        RenderCommandList& list = *worker->commandList;
        {
            Veltra::RenderWorkerExecution execution(worker.get());
            const RenderBufferBarrier countWrite{count.get(), 2};
            const RenderTextureBarrier toGeneral[] = {{color.get(), RenderTextureLayout::GENERAL},
                                                      {depth.get(), RenderTextureLayout::GENERAL},
                                                      {changed.get(), RenderTextureLayout::GENERAL}};
            list.barriers(RenderBarrierStage::COMPUTE, &countWrite, 1, toGeneral, 3);
            list.setPipeline(library->fbReadAnyChanges.pipeline.get());
            list.setComputePipelineLayout(library->fbReadAnyChanges.pipelineLayout.get());
            list.setComputePushConstants(0, &constants, 0, sizeof(constants));
            list.setComputeDescriptorSet(buffers.descriptorSet.get(), 0);
            list.setComputeDescriptorSet(changes.descriptorSet.get(), 1);
            list.dispatch(side / 8, side / 8, 1);
            const RenderBufferBarrier countRead{count.get(), 1};
            const RenderTextureBarrier toCopy{changed.get(), RenderTextureLayout::COPY_SOURCE};
            // One call covers both results: the count, which is read in place, and the change
            // image, which has to become a copy source before recordReadback.
            list.barriers(RenderBarrierStage::COPY, &countRead, 1, &toCopy, 1);
            recordReadback(list, changed.get(), readback.get());
        }
        uint32_t counted = 0;
        std::memcpy(&counted, count->map(0, nullptr), 4);
        count->unmap(0, nullptr);
        // One 32-bit boolean per pixel in linear order, so booleans[i] belongs to pixel (i % 256,
        // i / 256).
        std::vector<uint32_t> booleans(uint64_t(side) * side);
        std::memcpy(booleans.data(), readback->map(0, nullptr), booleans.size() * 4);
        readback->unmap(0, nullptr);
        return {counted, booleans};
    }

    // A colour or depth target of the size, format and sample count that
    // the programs also read.
    std::unique_ptr<RenderTexture> target(uint32_t width, uint32_t height, RenderFormat format, uint32_t samples,
                                          bool depthTarget = false) {
        RenderTextureDesc desc = texture2D(width, height, format);
        desc.multisampling.sampleCount = samples;
        // The flags are replaced, not added to, so a target is either a colour or a depth target.
        // The sample count has to equal that of the library whose programs draw into it.
        desc.flags = depthTarget ? RenderTextureFlag::DEPTH_TARGET : RenderTextureFlag::RENDER_TARGET;
        return device->createTexture(desc);
    }

    // One full-screen draw of a graphics record: three vertices over the
    // viewport, set 0 and the push constants, into the colour target (in
    // COLOR_WRITE) and the depth target (in DEPTH_WRITE) if any. The
    // framebuffer lives until the fixture goes.
    void drawFullScreen(RenderCommandList& list, const Veltra::ShaderRecord& record, RenderDescriptorSet* set,
                        const void* constants, uint32_t constantsSize, const RenderTexture* color,
                        const RenderTexture* depth, const RenderViewport& viewport) {
        RenderFramebufferDesc desc;
        // This is the address of the function's own parameter, so the description is valid only
        // until the function returns. The framebuffer is created from it right below.
        desc.colorAttachments = &color;
        // There is exactly one colour attachment on each draw, so even the pass that is checked
        // for its depth output needs a colour target passed in.
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = depth;
        // The recorded commands refer to the framebuffer until they have run, which happens after
        // this function returns. A local would be gone by then, so the fixture keeps it.
        framebuffers.push_back(device->createFramebuffer(desc));
        // The size is taken from the backend's own texture type. The cast holds because the
        // fixture runs on a Vulkan device; a texture of another backend would make it invalid.
        const auto* texture = static_cast<const VulkanTexture*>(color);
        // The scissor spans the whole target whatever the viewport is. With a viewport moved by
        // half a pixel, as in the resolve test, it cuts off the part that sticks out on the right.
        const RenderRect scissor{0, 0, int32_t(texture->desc.width), int32_t(texture->desc.height)};
        list.setFramebuffer(framebuffers.back().get());
        list.setPipeline(record.pipeline.get());
        list.setGraphicsPipelineLayout(record.pipelineLayout.get());
        if (constantsSize > 0) {
            list.setGraphicsPushConstants(0, constants, 0, constantsSize);
        }
        list.setGraphicsDescriptorSet(set, 0);
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        // No vertex buffer is bound, so the vertex program has to make the three positions from
        // the vertex index alone.
        list.drawInstanced(3, 1, 0, 0);
    }

    // A library of both set-ups at the sample count.
    std::unique_ptr<Veltra::ShaderLibrary> libraryAt(uint32_t samples) {
        auto made = std::make_unique<Veltra::ShaderLibrary>(false, false);
        made->setupCommonShaders(renderInterface.get(), device.get());
        RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        // Vulkan requires a pipeline's sample count to match its attachments, so these programs
        // are built for one count only. A test that draws at one and at four samples therefore
        // needs two libraries.
        made->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
        return made;
    }

    // Covers the whole target from its top-left corner with the full depth range 0 to 1, so depths
    // written by a program are not rescaled.
    static RenderViewport viewportOf(uint32_t width, uint32_t height) {
        return {0, 0, float(width), float(height), 0, 1};
    }

    // Copies the first size bytes out of a readback buffer. It has to be called after the
    // execution block, when the copy into the buffer is done. The const_cast is there because map
    // and unmap are not const; the buffers handed in by the tests are not const objects
    // themselves.
    std::vector<uint8_t> readBytes(const RenderBuffer& readback, size_t size) {
        std::vector<uint8_t> bytes(size);
        std::memcpy(bytes.data(), const_cast<RenderBuffer&>(readback).map(0, nullptr), size);
        const_cast<RenderBuffer&>(readback).unmap(0, nullptr);
        return bytes;
    }

    // Framebuffers made while recording, kept until the commands that use them have run. The
    // drawing tests clear the list after the execution block and before their local textures are
    // destroyed.
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
    std::unique_ptr<Veltra::ShaderLibrary> library;
    std::unique_ptr<Veltra::RenderWorker> worker;
};

// Every 16-bit value, stored in the game's byte order.
std::vector<uint16_t> everyValueNative() {
    std::vector<uint16_t> native(side * side);
    for (uint32_t v = 0; v < native.size(); v++) {
        // Element v holds value v with its bytes swapped, so a little-endian host stores the high
        // byte first. For 0x1234 the shifts give 0x123412, the cast cuts it to 0x3412, and memory
        // holds 12 34.
        native[v] = uint16_t((v >> 8) | (v << 8));
    }
    return native;
}

// Runs the whole value range through fbReadAnyFull and compares each channel with cpuRGBA16. Since
// pixel v carries value v, a failure names the code that was decoded wrongly.
TEST_F(VulkanFixedProgramsTest, EverySixteenBitValueDecodesAsRGBA16) {
    const std::vector<float> color = readAnyFull(everyValueNative(), 0);
    int mismatches = 0;
    // The limit keeps a broken decoder from printing thousands of lines. It is checked once per
    // value, so the last value may still add up to four failures.
    for (uint32_t v = 0; v < side * side && mismatches < 10; v++) {
        const std::array<float, 4> expected = cpuRGBA16(uint16_t(v));
        for (int c = 0; c < 4; c++) {
            if (std::abs(color[v * 4 + c] - expected[c]) > 1e-6f) {
                ADD_FAILURE() << "value 0x" << std::hex << v << " channel " << c << ": " << color[v * 4 + c];
                mismatches++;
            }
        }
    }
    // Two codes are checked against values written out by hand, so an error shared by the program
    // and cpuRGBA16 would still show. 0xF801 is red 31 with the coverage bit; 0x07C0 is green 31
    // without it. The ends of the range have to be exact, hence no tolerance.
    const float* red = &color[0xF801 * 4];
    EXPECT_EQ((std::array<float, 4>{red[0], red[1], red[2], red[3]}), (std::array<float, 4>{1, 0, 0, 1}));
    const float* green = &color[0x07C0 * 4];
    EXPECT_EQ((std::array<float, 4>{green[0], green[1], green[2], green[3]}), (std::array<float, 4>{0, 1, 0, 0}));
}

TEST_F(VulkanFixedProgramsTest, EverySixteenBitValueDecodesAsDepth) {
    const std::vector<float> depth = readAnyFull(everyValueNative(), 5);
    int mismatches = 0;
    for (uint32_t v = 0; v < side * side && mismatches < 10; v++) {
        // One step of the 18-bit depth is 1 / 262143, about 3.8e-6, so a tolerance of 1e-7 still
        // tells neighbouring codes apart.
        if (std::abs(depth[v] - cpuDepth(uint16_t(v))) > 1e-7f) {
            ADD_FAILURE() << "value 0x" << std::hex << v << ": " << depth[v];
            mismatches++;
        }
    }
    // The ends have to be exact: code 0 is depth 0, and exponent 7 with a full mantissa is depth
    // 1.
    EXPECT_EQ(depth[0x0000], 0.0f);
    EXPECT_EQ(depth[0xFFFC], 1.0f);
}

// The inverse of the decoding test: the CPU decodes each code to a depth and fbWriteDepth has to
// turn it back into the same code. It depends on cpuDepth giving different depths to codes that
// differ above the two low bits.
TEST_F(VulkanFixedProgramsTest, EncodingEveryDecodedDepthGivesItsCodeBack) {
    std::vector<float> depths(side * side);
    for (uint32_t v = 0; v < depths.size(); v++) {
        depths[v] = cpuDepth(uint16_t(v));
    }
    const std::vector<uint8_t> ram = writeRAM(library->fbWriteDepth, RenderFormat::R32_FLOAT, depths.data(), 4,
                                              FbCommonCB{{0, 0}, {0, 0}, 5, 2, 0, 0, 0}, RenderFormat::R16_UINT, 2);
    int mismatches = 0;
    for (uint32_t v = 0; v < depths.size() && mismatches < 10; v++) {
        const uint32_t stored = (ram[v * 2] << 8) | ram[v * 2 + 1]; // big-endian in RAM
        // The two delta-z bits never reach the depth value, so they are expected back as zero:
        // 0x1237 decodes to the same depth as 0x1234 and has to return as 0x1234.
        if (stored != (v & 0xFFFC)) {
            ADD_FAILURE() << "code 0x" << std::hex << v << " came back as 0x" << stored;
            mismatches++;
        }
    }
    EXPECT_EQ((ram[0] << 8) | ram[1], 0x0000);
}

// RGBA16 writes: red at 250 with the magic square (whose entry at column 3
// of row 0 is 7) and with the random dither against the published cipher.
TEST_F(VulkanFixedProgramsTest, SixteenBitWritesDitherAndSaturate) {
    std::vector<std::array<float, 4>> texels(side * side);
    for (uint32_t y = 0; y < side; y++) {
        for (uint32_t x = 0; x < side; x++) {
            // Green follows the column and blue the row, so each 8-bit level from 0 to 255 meets
            // the different entries of the 4 x 4 pattern. Red stays at 250, where a dither above 5
            // would pass 255.
            texels[y * side + x] = {250.0f / 255.0f, float(x) / 255.0f, float(y) / 255.0f, 1.0f};
        }
    }
    const uint32_t magic[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    const uint32_t seed = 0x5EED1234;
    // The same texels are written with both patterns. The seed is pushed each time, but only the
    // expected values of pattern 2 use it.
    for (const uint32_t pattern : {0u, 2u}) {
        SCOPED_TRACE(testing::Message() << "dither pattern " << pattern);
        const std::vector<uint8_t> ram =
            writeRAM(library->fbWriteColor, RenderFormat::R32G32B32A32_FLOAT, texels.data(), 16,
                     FbCommonCB{{0, 0}, {0, 0}, 0, 2, pattern, seed, 0}, RenderFormat::R16_UINT, 2);
        int mismatches = 0;
        for (uint32_t y = 0; y < side && mismatches < 10; y++) {
            for (uint32_t x = 0; x < side && mismatches < 10; x++) {
                const uint32_t index = y * side + x;
                // The square repeats every four pixels in both directions. The random dither
                // enciphers the seed together with the pixel's linear index and keeps the low
                // three bits, so both kinds lie in 0 to 7.
                const uint32_t dither = pattern == 0 ? magic[(y & 3) * 4 + (x & 3)] : cpuTEA(seed, index) & 7;
                // The dither is added at 8 bits, held at 255 and only then cut to five bits. Pixel
                // (3, 0) has dither 7: red 257 is held at 255 and gives 31, green 3 + 7 = 10 gives
                // 1, blue 7 gives 0, which with the coverage bit makes 0xF841. Without the limit,
                // red would be 32 and overflow its field.
                const uint32_t expected = (std::min(250 + dither, 255u) >> 3) << 11 |
                                          (std::min(x + dither, 255u) >> 3) << 6 |
                                          (std::min(y + dither, 255u) >> 3) << 1 | 1;
                const uint32_t stored = (ram[index * 2] << 8) | ram[index * 2 + 1];
                if (stored != expected) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << stored << ", expected 0x"
                                  << expected;
                    mismatches++;
                }
            }
        }
        if (pattern == 0) {
            // A separate check on pixel (3, 0) that does not go through the expected value
            // computed above: if the sum wrapped instead of saturating, red would come out near 0.
            EXPECT_EQ(((ram[3 * 2] << 8) | ram[3 * 2 + 1]) >> 11, 31u) << "250 with dither 7";
        }
    }
}

// 8-bit (I: red on even columns, green on odd) and 32-bit RGBA writes in
// the game's byte order.
TEST_F(VulkanFixedProgramsTest, EightAndThirtyTwoBitWritesKeepNativeByteOrder) {
    std::vector<std::array<float, 4>> texels(side * side);
    for (uint32_t i = 0; i < texels.size(); i++) {
        // Red holds the low byte of the pixel index and green the high byte, so a byte found in
        // the wrong place points to its channel. Blue is halfway, 127.5 of 255, and is expected to
        // round up to 128.
        texels[i] = {float(i & 0xFF) / 255.0f, float((i >> 8) & 0xFF) / 255.0f, 0.5f, 1.0f};
    }
    // The dither pattern is 3 in both writes, and the expected bytes contain no dither. The size
    // codes 1 and 3 go with views of one and four bytes per element.
    const std::vector<uint8_t> bytes8 =
        writeRAM(library->fbWriteColor, RenderFormat::R32G32B32A32_FLOAT, texels.data(), 16,
                 FbCommonCB{{0, 0}, {0, 0}, 4, 1, 3, 0, 0}, RenderFormat::R8_UINT, 1);
    const std::vector<uint8_t> bytes32 =
        writeRAM(library->fbWriteColor, RenderFormat::R32G32B32A32_FLOAT, texels.data(), 16,
                 FbCommonCB{{0, 0}, {0, 0}, 0, 3, 3, 0, 0}, RenderFormat::R32_UINT, 4);
    // 97 is odd, so the samples alternate between even and odd columns and reach both halves of
    // the 8-bit rule, while checking 676 pixels instead of 65536. Pixel 194 expects its red byte
    // 194; pixel 291 is odd and expects its green byte 1.
    for (uint32_t i = 0; i < texels.size(); i += 97) {
        SCOPED_TRACE(testing::Message() << "pixel " << i);
        EXPECT_EQ(bytes8[i], (i & 1) ? (i >> 8) & 0xFF : i & 0xFF);
        // Compared byte by byte in memory order, red first. Comparing 32-bit words would hide
        // which order the bytes are stored in.
        const uint8_t expected[4] = {uint8_t(i & 0xFF), uint8_t((i >> 8) & 0xFF), 128, 255};
        EXPECT_EQ(std::memcmp(&bytes32[i * 4], expected, 4), 0)
            << int(bytes32[i * 4]) << " " << int(bytes32[i * 4 + 1]) << " " << int(bytes32[i * 4 + 2]) << " "
            << int(bytes32[i * 4 + 3]);
    }
}

// Checks fbReadAnyChanges in both directions: identical images have to give no change at all, and
// a few edited pixels have to give exactly their number and their positions.
TEST_F(VulkanFixedProgramsTest, ReadAnyChangesCountsTheEditedPixels) {
    std::vector<uint8_t> current(side * side * 2);
    for (size_t i = 0; i < current.size(); i++) {
        current[i] = uint8_t(i * 7);
    }
    const auto [none, unchanged] = readAnyChanges(current, current, 2);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(std::count(unchanged.begin(), unchanged.end(), 0u), ptrdiff_t(unchanged.size()));

    std::vector<uint8_t> edited = current;
    // The first and last pixels test the ends of the image. The entries have to be distinct,
    // because the expected count is simply the length of this list.
    const uint32_t pixels[] = {0, 1, 300, 65535};
    for (uint32_t p : pixels) {
        // Even pixels are edited in their first byte and odd pixels in their second, so a
        // comparison that looks at only one half of the element fails. Pixel 65535 changes byte
        // 131071, the last in the buffer. Flipping a bit changes the byte whatever it held.
        edited[p * 2 + (p & 1)] ^= 0x10; // one byte of the element
    }
    const auto [counted, booleans] = readAnyChanges(edited, current, 2);
    EXPECT_EQ(counted, std::size(pixels));
    for (uint32_t i = 0; i < booleans.size(); i++) {
        const bool isEdited = std::find(std::begin(pixels), std::end(pixels), i) != std::end(pixels);
        EXPECT_EQ(booleans[i], isEdited ? 1u : 0u) << "pixel " << i;
    }
}

// A 4-bit image's byte view holds half as many elements as pixels: the
// program reads none of them and reports no change, even where the bytes
// differ.
TEST_F(VulkanFixedProgramsTest, FourBitImageReadsNothingAndCountsNothing) {
    std::vector<uint8_t> current(side * side / 2, 0x11);
    // 0x11 and 0xEE differ in each of the four-bit halves, so a count of zero cannot come from
    // pixels that happen to be equal.
    std::vector<uint8_t> edited(current.size(), 0xEE);
    const auto [counted, booleans] = readAnyChanges(edited, current, 0);
    EXPECT_EQ(counted, 0u);
    EXPECT_EQ(std::count(booleans.begin(), booleans.end(), 0u), ptrdiff_t(booleans.size()));
}

// Downsampling by 2 x 3 with a misalignment of (1, -1): each output texel
// the mean of its clamped input block.
TEST_F(VulkanFixedProgramsTest, BoxFilterAveragesMisalignedClampedBlocks) {
    constexpr int width = 16, height = 12, scaleX = 2, scaleY = 3, shiftX = 1, shiftY = -1;
    // The output is 8 x 4, small enough for the single group dispatched below.
    constexpr uint32_t outWidth = width / scaleX, outHeight = height / scaleY;
    std::vector<std::array<float, 4>> texels(width * height);
    for (int i = 0; i < width * height; i++) {
        // The three patterns have different periods, none of them a multiple of the block size, so
        // a block taken from the wrong place gives a different mean in at least some channel.
        texels[i] = {float(i % 7) / 8.0f, float(i % 5) / 4.0f, float(i) / 256.0f, 1.0f};
    }
    Upload input = uploadTexture(RenderFormat::R32G32B32A32_FLOAT, texels.data(), 16, width, height);
    RenderTextureDesc outputDesc = texture2D(outWidth, outHeight, RenderFormat::R32G32B32A32_FLOAT);
    outputDesc.flags = RenderTextureFlag::STORAGE;
    auto output = device->createTexture(outputDesc);
    auto readback = buffer(outWidth * outHeight * 16, RenderHeapType::READBACK);
    Veltra::BoxFilterDescriptorSet set(device.get());
    set.descriptorSet->setTexture(set.inputIndex, input.texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set.descriptorSet->setTexture(set.outputIndex, output.get(), RenderTextureLayout::GENERAL, nullptr);
    // Pushed as six signed integers, since a shift may be negative: input size, then block size,
    // then misalignment.
    const int32_t constants[6] = {width, height, scaleX, scaleY, shiftX, shiftY};
    RenderCommandList& list = *worker->commandList;
    {
        Veltra::RenderWorkerExecution execution(worker.get());
        recordUpload(list, input);
        const RenderTextureBarrier toRun[] = {{input.texture.get(), RenderTextureLayout::SHADER_READ},
                                              {output.get(), RenderTextureLayout::GENERAL}};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRun, 2);
        list.setPipeline(library->boxFilter.pipeline.get());
        list.setComputePipelineLayout(library->boxFilter.pipelineLayout.get());
        list.setComputePushConstants(0, constants, 0, sizeof(constants));
        list.setComputeDescriptorSet(set.descriptorSet.get(), 0);
        list.dispatch(1, 1, 1);
        const RenderTextureBarrier toCopy{output.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        recordReadback(list, output.get(), readback.get());
    }
    std::vector<std::array<float, 4>> result(outWidth * outHeight);
    std::memcpy(result.data(), readback->map(0, nullptr), result.size() * 16);
    readback->unmap(0, nullptr);
    for (int py = 0; py < int(outHeight); py++) {
        for (int px = 0; px < int(outWidth); px++) {
            std::array<float, 4> mean{};
            for (int j = 0; j < scaleY; j++) {
                for (int i = 0; i < scaleX; i++) {
                    // The limits act at the edges. Output (0, 0) reads columns 1 and 2 and rows
                    // -1, 0 and 1, so row 0 counts twice. Output column 7 reads columns 15 and 16,
                    // the latter held at 15.
                    const int x = std::clamp(px * scaleX + i + shiftX, 0, width - 1);
                    const int y = std::clamp(py * scaleY + j + shiftY, 0, height - 1);
                    for (int c = 0; c < 4; c++) {
                        // Each of the six texels is divided before it is summed, so repeated edge
                        // texels keep their full weight. The program may sum in another order,
                        // which the 1e-5 tolerance below allows for.
                        mean[c] += texels[y * width + x][c] / float(scaleX * scaleY);
                    }
                }
            }
            for (int c = 0; c < 4; c++) {
                EXPECT_NEAR(result[py * outWidth + px][c], mean[c], 1e-5f) << px << "," << py << " channel " << c;
            }
        }
    }
}

// The RGBA16 colour of a 16-bit code as bytes of an 8-bit target.
std::array<uint8_t, 4> rgba16Bytes(uint32_t v) {
    // The same bit copying as expand5 but left as a byte, so 31 becomes 255 and shifting right by
    // 3 gives the five bits back.
    auto expand = [](uint32_t c) { return uint8_t((c << 3) | (c >> 2)); };
    return {expand(v >> 11), expand((v >> 6) & 31), expand((v >> 1) & 31), uint8_t((v & 1) ? 255 : 0)};
}

// Colour to depth and back through the game's depth bits: every 16-bit
// code survives but for its delta-z bits. At four samples the codes are
// drawn into a multisampled target first (fbChangesDrawColor) and the
// result is resolved by textureResolve.
TEST_F(VulkanFixedProgramsTest, ColorToDepthToColorKeepsEveryCodeButItsTwoLowBits) {
    std::vector<uint8_t> texels(side * side * 4);
    for (uint32_t v = 0; v < side * side; v++) {
        const std::array<uint8_t, 4> bytes = rgba16Bytes(v);
        std::memcpy(&texels[v * 4], bytes.data(), 4);
    }
    // fbChangesDrawColor is given a change boolean for each pixel. With all of them 1, the whole
    // picture is drawn into the multisampled target.
    const std::vector<uint32_t> everyPixel(side * side, 1);
    // The formats come from RenderTarget itself, so the targets match what the library's pipelines
    // are built for. The test counts on four bytes per pixel in red, green, blue, alpha order.
    const RenderFormat colorFormat = Veltra::RenderTarget::colorBufferFormat(false);
    const RenderFormat depthFormat = Veltra::RenderTarget::depthBufferFormat();
    for (const uint32_t samples : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << samples << " samples");
        const bool multisampled = samples > 1;
        const auto samplesLibrary = libraryAt(samples);
        const Veltra::ShaderLibrary& msLibrary = *samplesLibrary;

        Upload input = uploadTexture(colorFormat, texels.data(), 4, side, side);
        Upload booleans = uploadTexture(RenderFormat::R32_UINT, everyPixel.data(), 4, side, side);
        // All targets, buffers and descriptor sets are declared ahead of the execution block, so
        // they are destroyed only after the work that refers to them has ended.
        auto drawnInput = target(side, side, colorFormat, samples);
        auto depth = target(side, side, depthFormat, samples, true);
        auto color = target(side, side, colorFormat, samples);
        auto resolved = target(side, side, colorFormat, 1);
        auto readback = buffer(uint64_t(side) * side * 4, RenderHeapType::READBACK);
        Veltra::FramebufferDrawChangesDescriptorSet changes(device.get());
        // Each copy has a descriptor set of its own because both draws are recorded into one
        // command list. Writing the second input into the first set would change a set that an
        // earlier draw in the list still uses.
        Veltra::RenderTargetCopyDescriptorSet toDepth(device.get());
        Veltra::RenderTargetCopyDescriptorSet toColor(device.get());
        Veltra::TextureCopyDescriptorSet resolve(device.get());
        const uint32_t usesHDR = 0;
        const uint32_t resolution[2] = {side, side};
        const float uvScrollScale[4] = {0, 0, float(side), float(side)};
        const RenderViewport viewport = viewportOf(side, side);

        RenderCommandList& list = *worker->commandList;
        {
            Veltra::RenderWorkerExecution execution(worker.get());
            recordUpload(list, input);
            recordUpload(list, booleans);
            RenderTexture* colorInput = input.texture.get();
            // An uploaded texture has one sample per pixel, while the MS programs read a
            // multisampled source. The codes are therefore drawn into drawnInput first, and
            // colorInput then points there.
            if (multisampled) {
                const RenderTextureBarrier toDraw[] = {{input.texture.get(), RenderTextureLayout::SHADER_READ},
                                                       {booleans.texture.get(), RenderTextureLayout::SHADER_READ},
                                                       {drawnInput.get(), RenderTextureLayout::COLOR_WRITE}};
                list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 3);
                changes.descriptorSet->setTexture(changes.colorIndex, input.texture.get(),
                                                  RenderTextureLayout::SHADER_READ, nullptr);
                changes.descriptorSet->setTexture(changes.booleanIndex, booleans.texture.get(),
                                                  RenderTextureLayout::SHADER_READ, nullptr);
                drawFullScreen(list, msLibrary.fbChangesDrawColor, changes.descriptorSet.get(), resolution,
                               sizeof(resolution), drawnInput.get(), nullptr, viewport);
                colorInput = drawnInput.get();
            }
            const RenderTextureBarrier toDepthDraw[] = {{colorInput, RenderTextureLayout::SHADER_READ},
                                                        {depth.get(), RenderTextureLayout::DEPTH_WRITE},
                                                        {color.get(), RenderTextureLayout::COLOR_WRITE}};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toDepthDraw, 3);
            toDepth.descriptorSet->setTexture(toDepth.inputIndex, colorInput, RenderTextureLayout::SHADER_READ,
                                              nullptr);
            // The colour target is passed only because drawFullScreen attaches one on each draw;
            // the result that matters here is in depth.
            drawFullScreen(list, multisampled ? msLibrary.rtCopyColorToDepthMS : msLibrary.rtCopyColorToDepth,
                           toDepth.descriptorSet.get(), &usesHDR, 4, color.get(), depth.get(), viewport);
            // The depth image turns from attachment to input, so the next draw passes no depth
            // target. The barrier also makes that draw wait until the depth values are written.
            const RenderTextureBarrier toColorDraw[] = {{depth.get(), RenderTextureLayout::SHADER_READ},
                                                        {color.get(), RenderTextureLayout::COLOR_WRITE}};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toColorDraw, 2);
            toColor.descriptorSet->setTexture(toColor.inputIndex, depth.get(), RenderTextureLayout::SHADER_READ,
                                              nullptr);
            drawFullScreen(list, multisampled ? msLibrary.rtCopyDepthToColorMS : msLibrary.rtCopyDepthToColor,
                           toColor.descriptorSet.get(), &usesHDR, 4, color.get(), nullptr, viewport);
            RenderTexture* result = color.get();
            // Vulkan copies an image to a buffer only at one sample per pixel, so the multisampled
            // result goes through textureResolve first. All samples of a pixel hold the same
            // colour, and their mean keeps the code.
            if (multisampled) {
                const RenderTextureBarrier toResolve[] = {{color.get(), RenderTextureLayout::SHADER_READ},
                                                          {resolved.get(), RenderTextureLayout::COLOR_WRITE}};
                list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toResolve, 2);
                resolve.descriptorSet->setTexture(resolve.inputIndex, color.get(), RenderTextureLayout::SHADER_READ,
                                                  nullptr);
                drawFullScreen(list, msLibrary.textureResolve, resolve.descriptorSet.get(), uvScrollScale,
                               sizeof(uvScrollScale), resolved.get(), nullptr, viewport);
                result = resolved.get();
            }
            const RenderTextureBarrier toCopy{result, RenderTextureLayout::COPY_SOURCE};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            recordReadback(list, result, readback.get());
        }
        // The commands have run, so the framebuffers can go. They have to go now, before this pass
        // of the loop destroys the textures they refer to.
        framebuffers.clear();
        const std::vector<uint8_t> bytes = readBytes(*readback, side * side * 4);
        int mismatches = 0;
        for (uint32_t v = 0; v < side * side && mismatches < 10; v++) {
            const uint8_t* p = &bytes[v * 4];
            // Packs the bytes back to 16 bits from the top five bits of each channel, with alpha
            // split at 128, so a small rounding difference that leaves the top five bits alone
            // does not matter.
            const uint32_t code = (p[0] >> 3) << 11 | (p[1] >> 3) << 6 | (p[2] >> 3) << 1 | (p[3] >= 128 ? 1 : 0);
            // The delta-z places hold the coverage bit and the lowest blue bit, which the depth
            // cannot carry. 0xFFFF therefore returns as 0xFFFC: blue drops from 31 to 30 and
            // coverage becomes 0.
            if (code != (v & 0xFFFC)) {
                ADD_FAILURE() << "code 0x" << std::hex << v << " came back as 0x" << code;
                mismatches++;
            }
        }
    }
}

// Four samples per pixel, drawn with the viewport half a pixel to the
// right: the first column's samples 1 and 3 (x offsets 0.875 and 0.625 of
// the standard pattern) take the drawn colour, samples 0 and 2 keep the
// clear colour; every other pixel is covered whole. The resolve writes the
// mean of the four.
TEST_F(VulkanFixedProgramsTest, TextureResolveWritesTheMeanOfTheSamples) {
    constexpr uint32_t size = 16;
    std::vector<uint8_t> texels(size * size * 4);
    for (uint32_t i = 0; i < texels.size(); i++) {
        // The byte wraps at 256 and alpha varies like the colours, so the mean is tested on all
        // four channels.
        texels[i] = uint8_t(i * 37 + 11);
    }
    const std::vector<uint32_t> everyPixel(size * size, 1);
    const RenderFormat colorFormat = Veltra::RenderTarget::colorBufferFormat(false);
    const auto samplesLibrary = libraryAt(4);
    const Veltra::ShaderLibrary& msLibrary = *samplesLibrary;

    Upload input = uploadTexture(colorFormat, texels.data(), 4, size, size);
    Upload booleans = uploadTexture(RenderFormat::R32_UINT, everyPixel.data(), 4, size, size);
    auto samples = target(size, size, colorFormat, 4);
    auto resolved = target(size, size, colorFormat, 1);
    auto readback = buffer(size * size * 4, RenderHeapType::READBACK);
    Veltra::FramebufferDrawChangesDescriptorSet changes(device.get());
    Veltra::TextureCopyDescriptorSet resolve(device.get());
    const uint32_t resolution[2] = {size, size};
    const float uvScrollScale[4] = {0, 0, float(size), float(size)};
    // Multiples of 51 are exact fifths of 255, so the clear colour is stored in 8 bits without
    // rounding error. The last entry has to agree with the 1.0f passed as alpha to clearColor.
    const uint8_t clear[4] = {51, 102, 153, 255};

    RenderCommandList& list = *worker->commandList;
    {
        Veltra::RenderWorkerExecution execution(worker.get());
        recordUpload(list, input);
        recordUpload(list, booleans);
        const RenderTextureBarrier toDraw[] = {{input.texture.get(), RenderTextureLayout::SHADER_READ},
                                               {booleans.texture.get(), RenderTextureLayout::SHADER_READ},
                                               {samples.get(), RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 3);
        changes.descriptorSet->setTexture(changes.colorIndex, input.texture.get(), RenderTextureLayout::SHADER_READ,
                                          nullptr);
        changes.descriptorSet->setTexture(changes.booleanIndex, booleans.texture.get(),
                                          RenderTextureLayout::SHADER_READ, nullptr);
        RenderFramebufferDesc clearDesc;
        const RenderTexture* clearTarget = samples.get();
        clearDesc.colorAttachments = &clearTarget;
        clearDesc.colorAttachmentsCount = 1;
        // clearColor acts on the bound framebuffer, so one is made for the clear. drawFullScreen
        // then binds a second one over the same target, which keeps the cleared samples wherever
        // the draw does not cover them.
        framebuffers.push_back(device->createFramebuffer(clearDesc));
        list.setFramebuffer(framebuffers.back().get());
        list.clearColor(0, RenderColor{clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, 1.0f}, nullptr, 0);
        // The shifted viewport reaches from 0.5 to 16.5. Its left edge cuts through the first
        // column, while on the right it goes past the target, so the last column is still fully
        // covered.
        drawFullScreen(list, msLibrary.fbChangesDrawColor, changes.descriptorSet.get(), resolution, sizeof(resolution),
                       samples.get(), nullptr, RenderViewport{0.5f, 0, float(size), float(size), 0, 1});
        const RenderTextureBarrier toResolve[] = {{samples.get(), RenderTextureLayout::SHADER_READ},
                                                  {resolved.get(), RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toResolve, 2);
        resolve.descriptorSet->setTexture(resolve.inputIndex, samples.get(), RenderTextureLayout::SHADER_READ, nullptr);
        drawFullScreen(list, msLibrary.textureResolve, resolve.descriptorSet.get(), uvScrollScale,
                       sizeof(uvScrollScale), resolved.get(), nullptr, viewportOf(size, size));
        const RenderTextureBarrier toCopy{resolved.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        recordReadback(list, resolved.get(), readback.get());
    }
    framebuffers.clear();
    const std::vector<uint8_t> bytes = readBytes(*readback, size * size * 4);
    for (uint32_t y = 0; y < size; y++) {
        for (uint32_t x = 0; x < size; x++) {
            for (uint32_t c = 0; c < 4; c++) {
                const float drawn = texels[(y * size + x) * 4 + c];
                // Two of the four samples hold the drawn value and two the clear value. For the
                // first texel's red, 11 drawn over 51 gives (22 + 102) / 4 = 31. The tolerance of
                // one level below leaves room for rounding when the mean is stored in 8 bits.
                const float mean = x == 0 ? (2 * drawn + 2 * clear[c]) / 4 : drawn;
                EXPECT_NEAR(bytes[(y * size + x) * 4 + c], mean, 1.0f) << x << "," << y << " channel " << c;
            }
        }
    }
}

// A 320 x 240 picture in the top-left quarter of a 640 x 480 texture, the
// rest white: on a 640 x 480 screen every pixel shows its picture texel
// (nearest), so the screen is the quarter stretched and nothing of the rest
// of the texture shows.
TEST_F(VulkanFixedProgramsTest, VideoPictureIsTheTopLeftQuarterOfItsTexture) {
    constexpr uint32_t width = 640, height = 480;
    // Everything starts white, and the picture then overwrites the top-left quarter. A white edge
    // on the screen would mean that the program sampled outside the picture.
    std::vector<uint8_t> texels(width * height * 4, 255);
    // The casts wrap, since x * 3 reaches 957. The three channels mix column and row differently,
    // so a shifted or swapped coordinate shows up. The checking loop below calls the same
    // function.
    auto picture = [](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{uint8_t(x * 3), uint8_t(y * 5), uint8_t(x ^ y), 255};
    };
    for (uint32_t y = 0; y < height / 2; y++) {
        for (uint32_t x = 0; x < width / 2; x++) {
            std::memcpy(&texels[(y * width + x) * 4], picture(x, y).data(), 4);
        }
    }
    Upload input = uploadTexture(RenderFormat::R8G8B8A8_UNORM, texels.data(), 4, width, height);
    auto screen = target(width, height, RenderFormat::B8G8R8A8_UNORM, 1);
    auto readback = buffer(width * height * 4, RenderHeapType::READBACK);
    Veltra::VideoInterfaceDescriptorSet set(library->samplerLibrary.nearest.borderBorder.get(), device.get());
    // The picture size comes first and then the full size of texture and screen, which are the
    // same here.
    const float constants[5] = {320, 240, float(width), float(height), 1.0f};
    RenderCommandList& list = *worker->commandList;
    {
        Veltra::RenderWorkerExecution execution(worker.get());
        recordUpload(list, input);
        const RenderTextureBarrier toDraw[] = {{input.texture.get(), RenderTextureLayout::SHADER_READ},
                                               {screen.get(), RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 2);
        set.descriptorSet->setTexture(set.inputIndex, input.texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        drawFullScreen(list, library->videoInterfaceNearest, set.descriptorSet.get(), constants, sizeof(constants),
                       screen.get(), nullptr, viewportOf(width, height));
        const RenderTextureBarrier toCopy{screen.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        recordReadback(list, screen.get(), readback.get());
    }
    framebuffers.clear();
    const std::vector<uint8_t> bytes = readBytes(*readback, width * height * 4);
    int mismatches = 0;
    for (uint32_t y = 0; y < height && mismatches < 10; y++) {
        for (uint32_t x = 0; x < width && mismatches < 10; x++) {
            // Each texel fills a 2 x 2 block of the screen: pixels (0, 0) to (1, 1) show texel (0,
            // 0), and the last pixel (639, 479) shows texel (319, 239), the picture's corner.
            const std::array<uint8_t, 4> expected = picture(x / 2, y / 2);
            const uint8_t* p = &bytes[(y * width + x) * 4]; // blue, green, red, alpha
            // The screen's format stores blue first while the picture is given red first, hence
            // the crossed indices. Nearest sampling mixes no texels, so the bytes have to match
            // exactly.
            if (p[2] != expected[0] || p[1] != expected[1] || p[0] != expected[2] || p[3] != 255) {
                ADD_FAILURE() << "screen " << x << "," << y << ": " << testkit::show_pixel({p[2], p[1], p[0], p[3]});
                mismatches++;
            }
        }
    }
}

using interop::FbReinterpretCB;

// The five reinterpretations of an 8 x 4 image read as 16 x 4 (two pixels
// of the new view per pixel of the old), against the published formats,
// with a palette planted in TMEM at 0x800 + index x 8 (big-endian entries)
// and the rest of TMEM filled with another byte.
TEST_F(VulkanFixedProgramsTest, ReinterpretationsOfAnImageAsAnotherFormat) {
    constexpr uint32_t inWidth = 8, outWidth = 16, height = 4;
    std::vector<std::array<uint8_t, 4>> bytes(inWidth * height);
    std::vector<std::array<float, 4>> texels(inWidth * height);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < inWidth; x++) {
            // Alpha alternates between 0 and 255 like a chessboard, so both states of the coverage
            // bit occur. Only green can wrap, as in the last pixel: 91 + 93 + 100 = 284 is kept as
            // 28.
            bytes[y * inWidth + x] = {uint8_t(x * 29 + y * 7 + 3), uint8_t(x * 13 + y * 31 + 100),
                                      uint8_t(x * 5 + y * 47 + 7), uint8_t(((x + y) & 1) ? 255 : 0)};
            for (int c = 0; c < 4; c++) {
                texels[y * inWidth + x][c] = float(bytes[y * inWidth + x][c]) / 255.0f;
            }
        }
    }
    std::vector<uint8_t> tmem(4096, 0xCD);
    // The multiplier is odd, so the 256 entries all differ and a wrong index gives a wrong entry.
    // Index 0 gives 0x1234 and index 1 gives 0xB06B.
    auto paletteEntry = [](uint32_t index) { return (index * 0x9E37 + 0x1234) & 0xFFFF; };
    for (uint32_t i = 0; i < 256; i++) {
        // Only the first two bytes of each eight are written, high byte first. The last entry sits
        // at 0x800 + 255 x 8 = 4088, still inside the 4096 bytes. A read from any other byte gets
        // the filler and fails the comparison.
        tmem[0x800 + i * 8] = uint8_t(paletteEntry(i) >> 8);
        tmem[0x800 + i * 8 + 1] = uint8_t(paletteEntry(i));
    }
    const uint32_t bayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

    using Pixel = std::array<float, 4>;
    // One reinterpretation: the size and format pushed for source and destination, the palette
    // format, and a function giving the expected output pixel. That function receives the source
    // pixel's bytes and the output coordinates, so x & 1 tells which half of the source pixel is
    // meant.
    struct Case {
        const char* what;
        uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat;
        std::function<Pixel(const std::array<uint8_t, 4>& source, uint32_t x, uint32_t y)> expected;
    };
    auto colorIndex = [&](const std::array<uint8_t, 4>& b, uint32_t x, uint32_t y) {
        // The dither is looked up by source pixel, so x is halved first, and both output pixels
        // take their index from the same code. The offset has to stay equal to the {1, 2} in the
        // pushed constants.
        const uint32_t dx = x / 2 + 1, dy = y + 2; // the dither offset (1, 2)
        const uint32_t dither = bayer[(dy & 3) * 4 + (dx & 3)];
        auto channel = [&](uint8_t v) { return std::min(uint32_t(v) + dither, 255u) >> 3; };
        // For output (0, 0) the source bytes are 3, 100, 7 and 0, and the dither is bayer[9] = 7.
        // The channels become 1, 13 and 1, and the code is 0x0B42.
        const uint32_t code = channel(b[0]) << 11 | channel(b[1]) << 6 | channel(b[2]) << 1 | (b[3] == 255 ? 1 : 0);
        // The even output pixel takes the high byte and the odd one the low byte, as a big-endian
        // 16-bit value lies in memory. Code 0x0B42 gives indices 0x0B and 0x42, and entry 0x0B is
        // 0xDE91.
        return paletteEntry((x & 1) ? code & 0xFF : code >> 8);
    };
    auto expand4 = [](uint32_t n) { return float((n << 4) | n) / 255.0f; };
    // The functions capture colorIndex and expand4 by reference, so those have to outlive the loop
    // over the cases. The two palette cases differ only in tlutFormat, that is, in how the entry
    // found is decoded.
    const Case cases[] = {
        {"16-bit RGBA as colour indices, RGBA16 palette", 2, 0, 1, 2, 0x8001,
         [&](const std::array<uint8_t, 4>& b, uint32_t x, uint32_t y) {
             const std::array<float, 4> c = cpuRGBA16(uint16_t(colorIndex(b, x, y)));
             return Pixel{c[0], c[1], c[2], c[3]};
         }},
        {"16-bit RGBA as colour indices, IA16 palette", 2, 0, 1, 2, 0xC001,
         [&](const std::array<uint8_t, 4>& b, uint32_t x, uint32_t y) {
             const uint32_t entry = colorIndex(b, x, y);
             const float i = float(entry >> 8) / 255.0f;
             return Pixel{i, i, i, float(entry & 0xFF) / 255.0f};
         }},
        {"8-bit as 8-bit I", 1, 4, 1, 4, 0,
         [](const std::array<uint8_t, 4>& b, uint32_t x, uint32_t) {
             // Red holds the byte of the even column and green that of the odd one, the same
             // arrangement from which the 8-bit write test expects its bytes. Intensity also fills
             // alpha.
             const float v = float((x & 1) ? b[1] : b[0]) / 255.0f;
             return Pixel{v, v, v, v};
         }},
        {"8-bit as 8-bit IA", 1, 4, 1, 3, 0,
         [&](const std::array<uint8_t, 4>& b, uint32_t x, uint32_t) {
             const uint32_t byte = (x & 1) ? b[1] : b[0];
             return Pixel{expand4(byte >> 4), expand4(byte >> 4), expand4(byte >> 4), expand4(byte & 15)};
         }},
        {"16-bit RGBA as 16-bit IA", 2, 0, 2, 3, 0,
         [](const std::array<uint8_t, 4>& b, uint32_t, uint32_t) {
             // Scales a byte to ten bits: 3 becomes 12, 100 becomes 401 and 7 becomes 28.
             // nearbyint rounds by the current mode, which by default sends exact halves to the
             // even number.
             auto ten = [](uint8_t v) {
                 return uint32_t(std::nearbyint(std::clamp(float(v) / 255.0f * 1023.0f, 0.0f, 1023.0f)));
             };
             // Three ten-bit channels and two alpha bits fill 32 bits. The bytes 3, 100, 7 and 0
             // give 0x03191070, so intensity is 0x0319 / 65535 and alpha 0x1070 / 65535. x is not
             // used: both output pixels of a source pixel get the same value.
             const uint32_t v = ten(b[0]) << 22 | ten(b[1]) << 12 | ten(b[2]) << 2 | (b[3] > 0 ? 3 : 0);
             const float i = float(v >> 16) / 65535.0f;
             return Pixel{i, i, i, float(v & 0xFFFF) / 65535.0f};
         }},
        {"any other pair keeps the pixel", 3, 0, 3, 0, 0,
         [](const std::array<uint8_t, 4>& b, uint32_t, uint32_t) {
             return Pixel{b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Upload input = uploadTexture(RenderFormat::R32G32B32A32_FLOAT, texels.data(), 16, inWidth, height);
        RenderTextureDesc tlutDesc = texture2D(4096, 1, RenderFormat::R8_UINT);
        // The palette memory is a one-dimensional texture, so its Upload is put together and
        // filled by hand here instead of by uploadTexture. The width of 4096 gives one texel per
        // TMEM byte.
        tlutDesc.dimension = RenderTextureDimension::TEXTURE_1D;
        Upload tlut{buffer(4096, RenderHeapType::UPLOAD), device->createTexture(tlutDesc), RenderFormat::R8_UINT, 4096,
                    1};
        std::memcpy(tlut.buffer->map(0, nullptr), tmem.data(), tmem.size());
        tlut.buffer->unmap(0, nullptr);
        RenderTextureDesc outputDesc = texture2D(outWidth, height, RenderFormat::R32G32B32A32_FLOAT);
        outputDesc.flags = RenderTextureFlag::STORAGE;
        auto output = device->createTexture(outputDesc);
        auto readback = buffer(outWidth * height * 16, RenderHeapType::READBACK);
        Veltra::ReinterpretDescriptorSet set(device.get());
        set.descriptorSet->setTexture(set.inputColorIndex, input.texture.get(), RenderTextureLayout::SHADER_READ,
                                      nullptr);
        set.descriptorSet->setTexture(set.inputTLUTIndex, tlut.texture.get(), RenderTextureLayout::SHADER_READ,
                                      nullptr);
        set.descriptorSet->setTexture(set.outputIndex, output.get(), RenderTextureLayout::GENERAL, nullptr);
        // The output size is 16 x 4, and 0.5f fits the x / 2 by which the expected values find
        // their source pixel. Sizes, formats and palette format come from the case; the pair {1,
        // 2} is the dither offset used in colorIndex.
        const FbReinterpretCB constants{{outWidth, height}, 0.5f, c.srcSiz, c.srcFmt, c.dstSiz, c.dstFmt,
                                        c.tlutFormat,       1,    0,        {1, 2},   0};
        RenderCommandList& list = *worker->commandList;
        {
            Veltra::RenderWorkerExecution execution(worker.get());
            recordUpload(list, input);
            recordUpload(list, tlut);
            const RenderTextureBarrier toRun[] = {{input.texture.get(), RenderTextureLayout::SHADER_READ},
                                                  {tlut.texture.get(), RenderTextureLayout::SHADER_READ},
                                                  {output.get(), RenderTextureLayout::GENERAL}};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRun, 3);
            list.setPipeline(library->fbReinterpret.pipeline.get());
            list.setComputePipelineLayout(library->fbReinterpret.pipelineLayout.get());
            list.setComputePushConstants(0, &constants, 0, sizeof(constants));
            list.setComputeDescriptorSet(set.descriptorSet.get(), 0);
            // Two groups of eight columns make the 16 pixels across, and one group is enough for
            // the four rows.
            list.dispatch(outWidth / 8, 1, 1);
            const RenderTextureBarrier toCopy{output.get(), RenderTextureLayout::COPY_SOURCE};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            recordReadback(list, output.get(), readback.get());
        }
        std::vector<Pixel> result(outWidth * height);
        std::memcpy(result.data(), readback->map(0, nullptr), result.size() * 16);
        readback->unmap(0, nullptr);
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < outWidth; x++) {
                // Output columns 2n and 2n + 1 both come from source column n; the case's function
                // decides what each of them shows.
                const Pixel expected = c.expected(bytes[y * inWidth + x / 2], x, y);
                for (int k = 0; k < 4; k++) {
                    EXPECT_NEAR(result[y * outWidth + x][k], expected[k], 1e-6f) << x << "," << y << " channel " << k;
                }
            }
        }
    }
}

} // namespace
