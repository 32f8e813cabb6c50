// The draw-data array: its inline block copy at every size around the step
// and branch edges, appends across growth, and the vector behaviour the
// workload relies on (storage kept by clear, value-initialised growth,
// aligned storage, independent copies).
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "veltra/draw_array.hpp"
#include "veltra/math_types.hpp"
#include "veltra/rsp_records.hpp"

namespace Veltra {
namespace {

// Every byte count from 0 to 300 (past the inline limit of 256), at every
// destination offset within a 16-byte step: the bytes copied are the source's,
// and the guard bytes on both sides stay untouched.
TEST(DrawArrayTest, BlockCopyWritesExactlyTheBytesAsked) {
    std::vector<uint8_t> source(300);
    std::iota(source.begin(), source.end(), uint8_t(1));
    for (size_t count = 0; count <= 300; count++) {
        for (size_t offset = 0; offset < 16; offset++) {
            std::vector<uint8_t> target(16 + 300 + 16, 0xEE);
            copyDrawBytes(target.data() + 16 + offset, source.data(), count);
            for (size_t i = 0; i < target.size(); i++) {
                const bool inside = i >= 16 + offset && i < 16 + offset + count;
                const uint8_t expected = inside ? source[i - 16 - offset] : 0xEE;
                ASSERT_EQ(target[i], expected) << "count " << count << ", offset " << offset << ", byte " << i;
            }
        }
    }
}

TEST(DrawArrayTest, AppendsKeepEveryBlockAcrossGrowth) {
    DrawArray<float> array;
    std::vector<float> expected;
    // Blocks of 0 to 40 floats, 10 times: the array reallocates many times.
    for (int round = 0; round < 10; round++) {
        for (size_t count = 0; count <= 40; count++) {
            std::vector<float> block(count);
            for (size_t i = 0; i < count; i++) {
                block[i] = float(expected.size() + i) * 0.5f;
            }
            array.append(block.data(), block.size());
            expected.insert(expected.end(), block.begin(), block.end());
        }
    }
    EXPECT_TRUE(array == expected);
    EXPECT_GE(array.capacity(), array.size());
}

TEST(DrawArrayTest, AppendingNothingToAnEmptyArrayLeavesItEmpty) {
    DrawArray<uint16_t> array;
    array.append(nullptr, 0);
    EXPECT_TRUE(array.empty());
    EXPECT_EQ(array.data(), nullptr);
}

TEST(DrawArrayTest, ClearKeepsTheStorageAndGrowthValueInitialises) {
    DrawArray<TransformGroup> groups;
    groups.resize(5);
    groups[2].id = 9;
    const TransformGroup* storage = groups.data();
    const size_t capacity = groups.capacity();
    groups.clear();
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(groups.data(), storage);
    EXPECT_EQ(groups.capacity(), capacity);
    // Growing again gives defaults, not what the storage held before.
    groups.resize(3);
    for (const TransformGroup& group : groups) {
        EXPECT_EQ(group, TransformGroup{});
    }
}

TEST(DrawArrayTest, StorageIsAlignedForItsElements) {
    DrawArray<float4x4> transforms;
    for (int i = 0; i < 9; i++) {
        transforms.push_back(float4x4::identity());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(transforms.data()) % alignof(float4x4), 0u);
    }
}

TEST(DrawArrayTest, PushingAnElementOfTheArrayItselfSurvivesGrowth) {
    DrawArray<uint32_t> array{7};
    for (uint32_t i = 0; i < 20; i++) {
        array.push_back(array[0]);
    }
    EXPECT_TRUE(array == std::vector<uint32_t>(21, 7));
}

// Growing by copies of one of its own elements: the storage the element was
// in is released while growing. The block is larger than any allocation the
// C library keeps on its heap, so the old one is unmapped and a fill that
// read the element from there would fault.
TEST(DrawArrayTest, ResizingWithAnElementOfTheArrayItselfSurvivesGrowth) {
    constexpr size_t Count = size_t(64) << 20;
    DrawArray<uint8_t> array;
    array.resize(Count, uint8_t(7));
    ASSERT_EQ(array.capacity(), Count);
    array.resize(Count + 100, array[Count - 1]);
    ASSERT_EQ(array.size(), Count + 100);
    for (size_t i = Count - 4; i < array.size(); i++) {
        ASSERT_EQ(array[i], 7) << "element " << i;
    }
}

// A resize for overwriting keeps what the array held, across growth, and
// shrinks like resize.
TEST(DrawArrayTest, ResizingForOverwriteKeepsTheElementsBefore) {
    DrawArray<uint16_t> array{1, 2, 3};
    array.resizeForOverwrite(1000);
    ASSERT_EQ(array.size(), 1000u);
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[2], 3);
    array.resizeForOverwrite(2);
    EXPECT_TRUE(array == (std::vector<uint16_t>{1, 2}));
}

TEST(DrawArrayTest, CopiesAreIndependentAndMovesTakeTheStorage) {
    DrawArray<int16_t> original{1, 1, -1, -1};
    DrawArray<int16_t> copy = original;
    copy[0] = 5;
    EXPECT_TRUE(original == (std::vector<int16_t>{1, 1, -1, -1}));
    EXPECT_TRUE(copy == (std::vector<int16_t>{5, 1, -1, -1}));

    const int16_t* storage = copy.data();
    DrawArray<int16_t> moved = std::move(copy);
    EXPECT_EQ(moved.data(), storage);
    copy = moved;
    EXPECT_TRUE(copy == moved);
    EXPECT_NE(copy.data(), moved.data());
}

} // namespace
} // namespace Veltra
