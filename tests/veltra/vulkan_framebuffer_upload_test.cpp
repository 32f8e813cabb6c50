// The tracker's uploads on the machine's Vulkan driver with the validation
// layers: a CPU edit of a tracked 16-bit framebuffer found by its hash and
// uploaded through the native target into one write-changes operation, the
// discard once the CPU rewrote a quarter of it, and a render target refilled
// from a snapshot of the framebuffer storage rather than from RDRAM.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "veltra/framebuffer_manager.hpp"
#include "veltra/framebuffer_storage.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "vulkan_test_device.h"

using namespace pelvrin;
using namespace Veltra;

namespace {

constexpr uint32_t MemorySize = 256 * 1024;
constexpr uint32_t Address = 0x10000, Width = 64, Height = 20;

class VulkanFramebufferUploadTest : public pelvrin_test::VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        single.sampleCount = 1;
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), single);
        worker = std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        std::mt19937 random(5);
        for (uint8_t& b : rdram) {
            b = uint8_t(random());
        }
    }

    void TearDown() override {
        manager.framebuffers.clear();
        pool.changes.clear();
        worker.reset();
        library.reset();
        VulkanDeviceTest::TearDown();
    }

    // Pixel i of the tracked image, its two bytes where RDRAM keeps them.
    void invertPixel(uint32_t i) {
        const uint32_t a = Address + i * 2;
        rdram[a ^ 3] = uint8_t(~rdram[a ^ 3]);
        rdram[(a + 1) ^ 3] = uint8_t(~rdram[(a + 1) ^ 3]);
    }

    // checkRAM then uploadRAM of what it found, as the first display list
    // of a frame runs them.
    std::vector<Framebuffer*> checkAndUpload(bool allowDiscards) {
        std::vector<Framebuffer*> changed;
        manager.checkRAM(rdram.data(), changed, true);
        RenderWorkerExecution execution(worker.get());
        manager.uploadRAM(worker.get(), changed.data(), changed.size(), pool, rdram.data(), allowDiscards, operations,
                          discards, library.get());
        return changed;
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(MemorySize);
    FramebufferManager manager{MemorySize};
    RenderMultisampling single;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker;
    FramebufferChangePool pool;
    std::vector<FramebufferOperation> operations;
    std::vector<uint32_t> discards;
};

TEST_F(VulkanFramebufferUploadTest, CPUEditBecomesOneWriteChangeAndAQuarterADiscard) {
    Framebuffer& fb = manager.get(Address, 2, Width, Height);
    fb.modifiedBytes = Width * Height * 2; // 2560: a quarter is 640
    // The first upload has no image to compare with: every pixel counts.
    ASSERT_EQ(checkAndUpload(false).size(), 1u);
    EXPECT_EQ(operations.size(), 1u);
    EXPECT_EQ(fb.rdramChangedBytes, 2560);
    EXPECT_TRUE(checkAndUpload(true).empty()) << "nothing changed since";

    // A GPU draw covered the image; then the CPU edits six pixels.
    fb.rdramChangedBytes = 0;
    for (uint32_t i : {0u, 1u, 63u, 64u, 700u, 1279u}) {
        invertPixel(i);
    }
    ASSERT_EQ(checkAndUpload(true).size(), 1u);
    EXPECT_EQ(fb.rdramChangedBytes, 12);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].type, FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(operations[0].writeChanges.address, Address);
    const FramebufferChange* change = pool.get(operations[0].writeChanges.changeId);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->type, FramebufferChange::Type::Color);
    EXPECT_EQ(change->width, 64u);
    EXPECT_EQ(change->height, 32u);
    EXPECT_TRUE(discards.empty());

    // 314 more pixels make 640 bytes: the record is dropped, no operation.
    for (uint32_t i = 100; i < 414; i++) {
        invertPixel(i);
    }
    ASSERT_EQ(checkAndUpload(true).size(), 1u);
    EXPECT_EQ(fb.rdramChangedBytes, 640);
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(discards, std::vector<uint32_t>{Address});
    manager.performDiscards(discards);
    EXPECT_EQ(manager.find(Address), nullptr);
}

TEST_F(VulkanFramebufferUploadTest, TargetRefilledFromTheSnapshotOfItsPair) {
    Framebuffer& fb = manager.get(Address, 2, Width, Height);
    fb.modifiedBytes = Width * Height * 2;
    fb.ditherPatterns[3] = 1; // no dither on the way back
    FramebufferStorage storage;
    manager.storeRAM(storage, rdram.data(), 2);
    const std::vector<uint8_t> before(rdram.begin() + Address, rdram.begin() + Address + fb.modifiedBytes);
    for (uint32_t i = 0; i < Width * Height; i += 3) {
        invertPixel(i);
    }

    RenderTarget target(Address, Framebuffer::Type::Color, single, false);
    target.resize(worker.get(), Width, Height);
    {
        RenderWorkerExecution execution(worker.get());
        EXPECT_EQ(fb.readChangeFromStorage(worker.get(), storage, pool, Framebuffer::Type::Color, 0, 1, 0, Height,
                                           library.get()),
                  nullptr)
            << "no snapshot at or before pair 1";
        FramebufferChange* change = fb.readChangeFromStorage(worker.get(), storage, pool, Framebuffer::Type::Color, 0,
                                                             2, 0, Height, library.get());
        ASSERT_NE(change, nullptr);
        target.copyFromChanges(worker.get(), *change, Width, Height, 0, library.get());
        fb.copyRenderTargetToNative(worker.get(), &target, Width, 0, Height, 0, 0, library.get());
    }
    std::vector<uint8_t> out(before.size());
    fb.copyNativeToRAM(out.data(), Width, 0, Height);
    EXPECT_EQ(out, before);
}

} // namespace
