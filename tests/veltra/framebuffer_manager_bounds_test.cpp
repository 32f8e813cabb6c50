// The tracker's ranges against the memory behind its RDRAM pointer: display
// lists set the addresses and widths, so a record may reach past the end of
// the memory or lie wholly outside it, and a record may have no bytes. The
// memory here is a heap block of exactly the size the manager is told, so
// that the sanitized build catches any byte read past it. Also the
// storage's refusal of a size whose growth would wrap 32 bits.

#include <gtest/gtest.h>
#include <xxhash.h>

#include <memory>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/framebuffer_storage.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t MemorySize = 64 * 1024;

TEST(FramebufferManagerBoundsTest, RangesAreClippedToTheMemory) {
    struct Case {
        const char* name;
        uint32_t address, width, height;
        uint32_t modifiedBytes;
        uint32_t expectBytes; // hashed and snapshotted
        bool expectHashed;
        uint32_t expectRows; // uploaded
    };
    // 16-bit rows of 320 pixels are 640 bytes.
    const Case cases[] = {
        {"inside, ending at the end", MemorySize - 6400, 320, 10, 6400, 6400, true, 10},
        {"past the end", MemorySize - 1000, 320, 10, 6400, 1000, true, 1},
        {"less than a row inside", MemorySize - 600, 320, 10, 6400, 600, true, 0},
        {"starting at the end", MemorySize, 320, 10, 6400, 0, false, 0},
        {"far outside", 0x7FFFF000, 320, 10, 6400, 0, false, 0},
        {"no drawn bytes", 0x1000, 320, 10, 0, 0, false, 0},
        {"no width", 0x1000, 0, 10, 640, 640, false, 0},
        {"no height", 0x1000, 320, 0, 640, 640, false, 0},
    };
    auto log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeInterface renderInterface{log};
    pelvrin::fake::FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload Graphics", pelvrin::RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};
    library.setupCommonShaders(&renderInterface, &device);
    FramebufferChangePool pool;

    auto memory = std::make_unique<uint8_t[]>(MemorySize);
    for (uint32_t i = 0; i < MemorySize; i++) {
        memory[i] = uint8_t(i * 13 + (i >> 8));
    }
    const uint8_t* rdram = memory.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager(MemorySize);
        Framebuffer& fb = manager.get(c.address, 2, c.width, c.height);
        fb.modifiedBytes = c.modifiedBytes;

        std::vector<Framebuffer*> changed;
        manager.checkRAM(rdram, changed, true);
        EXPECT_EQ(changed.size(), c.expectHashed ? 1u : 0u);
        EXPECT_EQ(fb.rdramHash, c.expectHashed ? XXH3_64bits(rdram + c.address, c.expectBytes) : 0u);

        fb.rdramHash = 1;
        manager.hashTracking(rdram);
        const bool tracked = c.address < MemorySize && c.modifiedBytes != 0 && c.height != 0;
        EXPECT_EQ(fb.rdramHash, tracked ? XXH3_64bits(rdram + c.address, c.expectBytes) : 1u);

        FramebufferStorage storage;
        manager.storeRAM(storage, rdram, 0);
        const FramebufferStorage::Handle* handle = storage.get(0, c.address);
        EXPECT_EQ(handle != nullptr, c.address < MemorySize);
        if (handle != nullptr) {
            EXPECT_EQ(handle->size, c.expectBytes);
        }

        Framebuffer* list[] = {&fb};
        std::vector<FramebufferOperation> operations;
        std::vector<uint32_t> discards;
        {
            RenderWorkerExecution execution(&worker);
            manager.uploadRAM(&worker, list, 1, pool, rdram, false, operations, discards, &library);
        }
        EXPECT_EQ(operations.size(), c.expectRows > 0 ? 1u : 0u);
        EXPECT_EQ(fb.rdramChangedBytes, int32_t(c.expectRows * 640));
        EXPECT_TRUE(discards.empty());
    }
    EXPECT_TRUE(log->violations().empty());
}

TEST(FramebufferManagerBoundsTest, StorageRefusesAGrowthThatWouldWrap) {
    struct Case {
        const char* name;
        uint32_t bytesUsed, size;
    };
    const Case cases[] = {
        {"three halves of the size past 32 bits", 0, 0xAAAAAAABu},
        {"the product of the growth wraps", 0x60000000u, 16},
        {"the bytes used wrap", 0xFFFFFFF0u, 0x20},
    };
    const uint8_t data[32] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferStorage storage;
        storage.bytesUsed = c.bytesUsed;
        EXPECT_FALSE(storage.store(0, 0x100, data, c.size).ok());
        EXPECT_EQ(storage.bytesUsed, c.bytesUsed);
        EXPECT_TRUE(storage.handles.empty());
        EXPECT_TRUE(storage.bytes.empty());
    }
}

} // namespace
