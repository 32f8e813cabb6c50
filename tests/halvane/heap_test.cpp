// The mod heap and its allocator.
#include <random>
#include <vector>

#include "../../Orrinfall/halvane/src/arena_allocator.hpp"
#include "drimzel/log.hpp"
#include "recomp/heap.hpp"
#include "recomp/overlays.hpp"
#include "testkit/game_test.hpp"

namespace {

class HeapTest : public testkit::GameTest {};

TEST_F(HeapTest, StartsAtTheRoundedAddressAndSpansTheWritableReservation) {
    {
        drimzel::log::Capture capture;
        recomp::init_heap(rdram.get(), 0x81000001);
        EXPECT_EQ(capture.text(), "Initializing recomp heap at offset 0x01000010 with size 0x1EFFFFF0\n");
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].channel, "runtime");
        EXPECT_EQ(recomp::heap_offset(), 0x01000010u);
    }

    drimzel::log::Capture quiet;
    recomp::init_heap(rdram.get(), 0x81000000);
    EXPECT_EQ(recomp::heap_offset(), 0x01000000u);
}

TEST_F(HeapTest, ModExportsAllocateAndFreeGameAddresses) {
    {
        drimzel::log::Capture quiet;
        recomp::init_heap(rdram.get(), 0x81000000);
    }
    recomp::register_heap_exports();
    recomp_func_t alloc = recomp::overlays::get_base_export("recomp_alloc");
    recomp_func_t release = recomp::overlays::get_base_export("recomp_free");
    ASSERT_EQ(alloc, recomp_alloc);
    ASSERT_EQ(release, recomp_free);

    uint32_t a = (uint32_t)call(alloc, 100u);
    uint32_t b = (uint32_t)call(alloc, 100u);
    EXPECT_EQ(ctx.r2, (gpr)(int64_t)(int32_t)b) << "v0 holds the address sign-extended";
    EXPECT_GE(a, 0x81000000u);
    EXPECT_EQ(a % 16, 0u);
    EXPECT_EQ(b % 16, 0u);
    EXPECT_GE(b, a + 100);
    // The block is usable game memory.
    rdram.w32(a, 0xA5A5A5A5);
    rdram.w32(a + 96, 0x5A5A5A5A);
    call(release, a);
    call(release, 0u); // harmless
    uint32_t c = (uint32_t)call(alloc, 64u);
    EXPECT_EQ(c, a) << "a freed block is reused";
    // Exhaustion gives 0.
    EXPECT_EQ(call(alloc, 0x20000000u), 0);
    expect_stack_balanced();
}

TEST_F(HeapTest, HostAllocationsAreInsideRdram) {
    {
        drimzel::log::Capture quiet;
        recomp::init_heap(rdram.get(), 0x81000000);
    }
    void* p = recomp::alloc(rdram.get(), 4096);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(static_cast<uint8_t*>(p), rdram.get() + 0x01000000);
    EXPECT_LT(static_cast<uint8_t*>(p), rdram.get() + 0x20000000);
    recomp::free(rdram.get(), p);
}

class ArenaTest : public ::testing::Test {
protected:
    alignas(16) uint8_t arena[1 << 16];
};

TEST_F(ArenaTest, CoalescesSoTheWholeArenaComesBack) {
    auto* heap = recomp::ArenaAllocator::create(arena, sizeof(arena));
    ASSERT_NE(heap, nullptr);
    size_t whole = heap->largest_free_block();
    void* a = heap->allocate(1000);
    void* b = heap->allocate(2000);
    void* c = heap->allocate(3000);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(heap->check_consistency());
    heap->release(b);
    heap->release(a); // merges with the following free block
    heap->release(c); // merges with both neighbours
    EXPECT_TRUE(heap->check_consistency());
    EXPECT_EQ(heap->largest_free_block(), whole);
    EXPECT_EQ(heap->used_bytes(), 0u);
    // Everything at once, then nothing.
    void* all = heap->allocate(whole);
    EXPECT_NE(all, nullptr);
    EXPECT_EQ(heap->allocate(16), nullptr);
    heap->release(all);
    EXPECT_EQ(heap->allocate(whole + 1), nullptr);
    EXPECT_EQ(heap->allocate(0), nullptr);
    EXPECT_TRUE(heap->check_consistency());
}

TEST_F(ArenaTest, RandomWorkloadKeepsBlocksDisjointAndAligned) {
    auto* heap = recomp::ArenaAllocator::create(arena, sizeof(arena));
    std::mt19937 rng(1234);
    struct Live {
        uint8_t* p;
        size_t n;
        uint8_t tag;
    };
    std::vector<Live> live;
    for (int step = 0; step < 4000; step++) {
        if (live.empty() || rng() % 3 != 0) {
            size_t n = 1 + rng() % 700;
            auto* p = static_cast<uint8_t*>(heap->allocate(n));
            if (p == nullptr) continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            ASSERT_GE(p, arena);
            ASSERT_LE(p + n, arena + sizeof(arena));
            uint8_t tag = (uint8_t)rng();
            std::fill(p, p + n, tag);
            live.push_back({p, n, tag});
        } else {
            size_t i = rng() % live.size();
            for (size_t k = 0; k < live[i].n; k++) ASSERT_EQ(live[i].p[k], live[i].tag) << "block overwritten";
            heap->release(live[i].p);
            live.erase(live.begin() + (long)i);
        }
        if (step % 200 == 0) {
            ASSERT_TRUE(heap->check_consistency()) << "step " << step;
        }
    }
    for (auto& l : live) heap->release(l.p);
    EXPECT_TRUE(heap->check_consistency());
    EXPECT_EQ(heap->used_bytes(), 0u);
}

TEST_F(ArenaTest, RejectsAnArenaTooSmallOrMisaligned) {
    EXPECT_EQ(recomp::ArenaAllocator::create(arena, 64), nullptr);
    EXPECT_EQ(recomp::ArenaAllocator::create(arena + 8, 4096), nullptr);
}

} // namespace
