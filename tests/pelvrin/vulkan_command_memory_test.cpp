// The host memory of command pools, driven through its callbacks the way a
// driver records and resets a list: every allocation keeps its bytes and
// alignment while it lives, and a list recorded again reuses the chunks of
// the last recording.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pelvrin/vulkan/vulkan_command_memory.h"

using pelvrin::VulkanCommandMemory;

namespace {

struct Block {
    uint8_t* memory;
    size_t size;
    uint8_t fill;
};

class CommandMemoryTest : public ::testing::Test {
protected:
    void* allocate(size_t size, size_t alignment) {
        const VkAllocationCallbacks* vk = memory.callbacks();
        return vk->pfnAllocation(vk->pUserData, size, alignment, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    }
    void* reallocate(void* original, size_t size, size_t alignment) {
        const VkAllocationCallbacks* vk = memory.callbacks();
        return vk->pfnReallocation(vk->pUserData, original, size, alignment, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    }
    void release(void* pointer) {
        const VkAllocationCallbacks* vk = memory.callbacks();
        vk->pfnFree(vk->pUserData, pointer);
    }

    // One recording: `count` allocations of mixed sizes and alignments, each
    // filled with its own byte, all checked before they are freed.
    void record(uint32_t count) {
        static constexpr size_t sizes[] = {1, 24, 100, 136, 7, 512, 3000};
        static constexpr size_t alignments[] = {1, 8, 16, 64, 256};
        std::vector<Block> blocks;
        for (uint32_t i = 0; i < count; i++) {
            const size_t size = sizes[i % std::size(sizes)];
            const size_t alignment = alignments[i % std::size(alignments)];
            auto* block = static_cast<uint8_t*>(allocate(size, alignment));
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << "allocation " << i;
            const auto fill = uint8_t(i * 37 + 1);
            std::memset(block, fill, size);
            blocks.push_back({block, size, fill});
        }
        for (const Block& block : blocks) {
            for (size_t b = 0; b < block.size; b++) {
                ASSERT_EQ(block.memory[b], block.fill) << "allocations overlap";
            }
        }
        for (const Block& block : blocks) {
            release(block.memory);
        }
    }

    VulkanCommandMemory memory;
};

TEST_F(CommandMemoryTest, ARecordingMadeAgainReusesTheSameChunks) {
    record(4000);
    const size_t chunks = memory.chunkCount();
    EXPECT_GT(chunks, 1u) << "the recording spans several chunks";
    EXPECT_EQ(memory.liveCount(), 0u);
    for (int round = 0; round < 5; round++) {
        record(4000);
        EXPECT_EQ(memory.chunkCount(), chunks) << "round " << round;
    }
    record(400);
    EXPECT_EQ(memory.chunkCount(), chunks) << "a smaller recording fits in what is there";
}

// What the driver keeps from one recording to the next (the command buffer
// itself) pins its chunk, and nothing else.
TEST_F(CommandMemoryTest, ALongLivedAllocationKeepsItsBytesAcrossRecordings) {
    auto* kept = static_cast<uint8_t*>(allocate(200, 16));
    std::memset(kept, 0x5A, 200);
    record(3000);
    const size_t chunks = memory.chunkCount();
    for (int round = 0; round < 4; round++) {
        record(3000);
    }
    EXPECT_LE(memory.chunkCount(), chunks + 1);
    for (size_t b = 0; b < 200; b++) {
        ASSERT_EQ(kept[b], 0x5A);
    }
    EXPECT_EQ(memory.liveCount(), 1u);
    release(kept);
    EXPECT_EQ(memory.liveCount(), 0u);
}

TEST_F(CommandMemoryTest, ReallocationKeepsTheContents) {
    auto* bytes = static_cast<uint8_t*>(reallocate(nullptr, 40, 8));
    ASSERT_NE(bytes, nullptr);
    for (uint8_t i = 0; i < 40; i++) bytes[i] = i;
    // Growing past the chunk (into a block of its own) and shrinking again.
    for (const size_t size : {size_t(100), VulkanCommandMemory::largeSize * 2, size_t(20)}) {
        bytes = static_cast<uint8_t*>(reallocate(bytes, size, 32));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 32, 0u);
        for (uint8_t i = 0; i < 20; i++) {
            ASSERT_EQ(bytes[i], i) << "size " << size;
        }
    }
    EXPECT_EQ(reallocate(bytes, 0, 8), nullptr) << "size 0 frees";
    EXPECT_EQ(memory.liveCount(), 0u);
}

TEST_F(CommandMemoryTest, LargeAllocationsTakeNoChunk) {
    const size_t large = VulkanCommandMemory::chunkSize * 3;
    auto* block = static_cast<uint8_t*>(allocate(large, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
    std::memset(block, 0xC3, large);
    EXPECT_EQ(memory.chunkCount(), 0u);
    EXPECT_EQ(memory.liveCount(), 1u);
    release(block);
    EXPECT_EQ(memory.liveCount(), 0u);
    release(nullptr);
    EXPECT_EQ(memory.liveCount(), 0u) << "freeing null does nothing";
}

} // namespace
