// The relocatable heap: first-fit allocation, the arena's edges, the record
// limit, free, and compaction around locked blocks.
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::heap;
using testkit::GameAddr;

struct Block {
    int handle;
    GameAddr base;
    uint32_t size;
    bool operator==(const Block&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Block& b) {
    return os << "{h" << b.handle << " 0x" << std::hex << b.base << " +0x" << b.size << std::dec << "}";
}

class HeapTest : public testkit::GameTest {
protected:
    void SetUp() override { call(initRelocatableHeap); }

    int alloc(uint32_t size) { return call(allocRelocatableHeapBlock, size); }
    int free_block(int handle) { return call(freeRelocatableHeapBlock, handle); }
    GameAddr base(int handle) { return (GameAddr)call(getRelocatableHeapBlockBase, handle); }
    GameAddr next_free_address() const { return rdram.r32(next_free); }

    // Walks the chain, checking its links and invariants, and lists the blocks.
    std::vector<Block> chain() {
        std::vector<Block> blocks;
        GameAddr prev = chain_head;
        GameAddr end = arena_start;
        for (GameAddr rec = rdram.r32(chain_head, block::next); rec != 0; rec = rdram.r32(rec, block::next)) {
            EXPECT_EQ(rdram.r32(rec, block::prev), prev);
            Block b{rdram.r8(rec, block::handle), rdram.r32(rec, block::base), rdram.r32(rec, block::bytes)};
            EXPECT_EQ(rec, record_address((uint32_t)b.handle));
            EXPECT_NE(rdram.r8(rec, block::state), state_free) << b;
            EXPECT_EQ(b.size % 16, 0u) << b;
            EXPECT_GE(b.base, end) << "overlap or disorder at " << b;
            EXPECT_LE(b.base + b.size, arena_end) << b;
            end = b.base + b.size;
            blocks.push_back(b);
            prev = rec;
            if (blocks.size() > record_count) {
                ADD_FAILURE() << "chain does not end";
                break;
            }
        }
        EXPECT_EQ(next_free_address(), end);
        EXPECT_EQ(rdram.r16(taken), blocks.size());
        return blocks;
    }
};

TEST_F(HeapTest, InitialStateIsEmpty) {
    EXPECT_TRUE(chain().empty());
    EXPECT_EQ(next_free_address(), arena_start);
    for (uint32_t h = 0; h < record_count; h++) {
        EXPECT_EQ(rdram.r8(record_address(h), block::handle), h);
        EXPECT_EQ(rdram.r32(free_stack + 4 * h), record_address(h));
    }
}

// Sizes round up to 16; a zero-byte request still gets a handle.
TEST_F(HeapTest, SizesRoundUpToSixteen) {
    struct Case {
        uint32_t request, size;
    };
    const Case cases[] = {{1, 16}, {0, 0}, {16, 16}, {17, 32}, {0x105, 0x110}};
    GameAddr expect_base = arena_start;
    std::vector<Block> expect;
    for (const Case& c : cases) {
        int h = alloc(c.request);
        ASSERT_GE(h, 0) << c.request;
        EXPECT_EQ(base(h), expect_base);
        expect.push_back({h, expect_base, c.size});
        expect_base += c.size;
    }
    EXPECT_EQ(chain(), expect);
}

// A request near 4 GiB must not wrap round to a small block.
TEST_F(HeapTest, HugeRequestsFail) {
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF1u, 0x80000000u, arena_size + 1}) {
        EXPECT_EQ(alloc(size), -1) << std::hex << size;
    }
    EXPECT_TRUE(chain().empty());
}

// First fit between neighbours: the hole of a freed block is reused (an exact
// fit too), the next free address stays; what does not fit goes to the end.
TEST_F(HeapTest, FirstFitReusesHoles) {
    int a = alloc(0x100), b = alloc(0x80), c = alloc(0x40), d = alloc(0x40), e = alloc(0x10);
    GameAddr b_base = base(b), d_base = base(d);
    EXPECT_EQ(free_block(b), -1);
    EXPECT_EQ(free_block(d), -1);
    GameAddr end = next_free_address();

    int too_big = alloc(0x90); // fits neither hole
    EXPECT_EQ(base(too_big), end);
    int small = alloc(0x30); // the first hole wins over the later, tighter one
    EXPECT_EQ(base(small), b_base);
    int rest = alloc(0x50); // exactly what remains of b's hole
    EXPECT_EQ(base(rest), b_base + 0x30);
    int exact = alloc(0x40); // exact fit of d's hole
    EXPECT_EQ(base(exact), d_base);
    EXPECT_EQ(next_free_address(), end + 0x90);

    auto blocks = chain();
    std::vector<int> order;
    for (const Block& blk : blocks) order.push_back(blk.handle);
    EXPECT_EQ(order, (std::vector<int>{a, small, rest, c, exact, e, too_big}));
}

// The space below the lowest block is only reclaimed by compaction.
TEST_F(HeapTest, HoleAtArenaStartIsNotUsed) {
    int a = alloc(0x100);
    alloc(0x100);
    alloc(0x100);
    free_block(a);
    GameAddr end = next_free_address();
    int h = alloc(0x10);
    EXPECT_EQ(base(h), end);
    // With a single block, nothing is searched either.
    call(initRelocatableHeap);
    a = alloc(0x100);
    int b = alloc(0x100);
    free_block(a);
    EXPECT_EQ(base(alloc(0x10)), base(b) + 0x100);
}

TEST_F(HeapTest, BlocksEndExactlyAtArenaEnd) {
    struct Case {
        std::string name;
        std::vector<uint32_t> fill; // allocated first, each must succeed
        uint32_t last;              // then this one
        bool fits;
    };
    const std::vector<Case> cases = {
        {"whole arena", {}, arena_size, true},
        {"one more than the arena", {}, arena_size + 1, false},
        {"to the last byte", {0x100000, 0xBFFF0}, 0x10, true},
        {"16 past the end", {0x100000, 0xC0000}, 0x10, false},
        {"rounding pushes past the end", {0x100000, 0xBFFF0}, 0x11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(initRelocatableHeap);
        for (uint32_t s : c.fill) ASSERT_GE(alloc(s), 0);
        GameAddr before = next_free_address();
        int h = alloc(c.last);
        if (c.fits) {
            ASSERT_GE(h, 0);
            EXPECT_EQ(next_free_address(), arena_end);
        } else {
            EXPECT_EQ(h, -1);
            EXPECT_EQ(next_free_address(), before);
        }
        chain();
    }
}

// 80 records: the 81st live block fails even with space left, and nothing
// changes; a freed record is handed out again.
TEST_F(HeapTest, EightyFirstBlockFails) {
    std::vector<int> handles;
    for (uint32_t i = 0; i < record_count; i++) handles.push_back(alloc(0x10));
    for (uint32_t i = 0; i < record_count; i++) EXPECT_EQ(handles[i], (int)i);
    GameAddr end = next_free_address();
    EXPECT_EQ(alloc(0x10), -1);
    EXPECT_EQ(next_free_address(), end);
    EXPECT_EQ(rdram.r16(taken), record_count);

    // A hole is there now, but still no record for it.
    free_block(40);
    EXPECT_EQ(alloc(0x10), 40); // last freed, first reused
    EXPECT_EQ(base(40), arena_start + 40 * 0x10);
    EXPECT_EQ(alloc(0x10), -1);
    EXPECT_EQ(chain().size(), record_count);
}

TEST_F(HeapTest, FreeToleratesEmptyAndFreedHandles) {
    int a = alloc(0x20);
    int b = alloc(0x20);
    EXPECT_EQ(free_block(a), -1);
    auto before = chain();
    for (int handle : {-1, a, 79, 80, 1000}) {
        EXPECT_EQ(free_block(handle), -1) << handle;
        EXPECT_EQ(chain(), before) << handle;
    }
    // Freeing the last block moves the next free address back.
    EXPECT_EQ(free_block(b), -1);
    EXPECT_TRUE(chain().empty());
    EXPECT_EQ(next_free_address(), arena_start);
    expect_stack_balanced();
}

// Mended: an empty handle gives 0 (said once), not the chain head's word.
TEST_F(HeapTest, BaseOfEmptyHandleIsZero) {
    alloc(0x20);
    drimzel::log::Capture logged;
    EXPECT_EQ(base(-1), 0u);
    std::string first = logged.text();
    logged.clear();
    EXPECT_EQ(base(-1), 0u);
    EXPECT_EQ(base(80), 0u);
    std::string later = logged.text();
    EXPECT_NE(first.find("getRelocatableHeapBlockBase"), std::string::npos) << first;
    EXPECT_TRUE(later.empty()) << later;
}

TEST_F(HeapTest, LockAndUnlockOnlyTouchAllocatedRecords) {
    int a = alloc(0x10);
    call(lockRelocatableHeapBlock, a);
    EXPECT_EQ(rdram.r8(record_address(a), block::state), state_locked);
    call(unlockRelocatableHeapBlock, a);
    EXPECT_EQ(rdram.r8(record_address(a), block::state), state_allocated);
    for (auto f : {lockRelocatableHeapBlock, unlockRelocatableHeapBlock}) {
        call(f, 5); // free record
        EXPECT_EQ(rdram.r8(record_address(5), block::state), state_free);
        call(f, -1);
    }
    // A locked block is freed like any other.
    call(lockRelocatableHeapBlock, a);
    EXPECT_EQ(free_block(a), -1);
    EXPECT_TRUE(chain().empty());
}

// Compaction slides unlocked blocks down with their contents; a locked block
// stays and the blocks above it are packed right after it.
TEST_F(HeapTest, CompactionAroundLockedBlock) {
    int hole0 = alloc(0x40), a = alloc(0x30), hole1 = alloc(0x20), locked = alloc(0x50), hole2 = alloc(0x60),
        c = alloc(0x70), d = alloc(0x10);
    auto fill = [&](int h, uint8_t seed) {
        GameAddr at = base(h);
        uint32_t size = rdram.r32(record_address(h), block::bytes);
        for (uint32_t i = 0; i < size; i++) rdram.w8(at + i, (uint8_t)(seed + i));
    };
    auto holds = [&](int h, uint8_t seed) {
        GameAddr at = base(h);
        uint32_t size = rdram.r32(record_address(h), block::bytes);
        for (uint32_t i = 0; i < size; i++) {
            if (rdram.r8(at + i) != (uint8_t)(seed + i)) return testing::AssertionFailure() << "byte " << i;
        }
        return testing::AssertionSuccess();
    };
    fill(a, 0x10);
    fill(locked, 0x80);
    fill(c, 0x30);
    fill(d, 0xC0);
    GameAddr locked_base = base(locked);
    free_block(hole0);
    free_block(hole1);
    free_block(hole2);
    call(lockRelocatableHeapBlock, locked);
    call(compactRelocatableHeap);

    EXPECT_EQ(chain(), (std::vector<Block>{{a, arena_start, 0x30},
                                           {locked, locked_base, 0x50},
                                           {c, locked_base + 0x50, 0x70},
                                           {d, locked_base + 0xC0, 0x10}}));
    EXPECT_TRUE(holds(a, 0x10));
    EXPECT_TRUE(holds(locked, 0x80));
    EXPECT_TRUE(holds(c, 0x30)); // moved by less than its size: overlapping copy
    EXPECT_TRUE(holds(d, 0xC0));

    call(unlockRelocatableHeapBlock, locked);
    call(compactRelocatableHeap);
    EXPECT_EQ(chain(), (std::vector<Block>{{a, arena_start, 0x30},
                                           {locked, arena_start + 0x30, 0x50},
                                           {c, arena_start + 0x80, 0x70},
                                           {d, arena_start + 0xF0, 0x10}}));
    EXPECT_TRUE(holds(locked, 0x80));
    EXPECT_TRUE(holds(c, 0x30));
    EXPECT_TRUE(holds(d, 0xC0));
    EXPECT_EQ(next_free_address(), arena_start + 0x100);
    expect_stack_balanced();
}

} // namespace
