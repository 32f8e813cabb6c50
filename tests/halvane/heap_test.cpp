// The mod heap and its allocator.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "../../Orrinfall/halvane/src/arena_allocator.hpp"
#include "drimzel/log.hpp"
#include "recomp/heap.hpp"
#include "recomp/mod_context.hpp"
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
    EXPECT_TRUE(recomp::free(rdram.get(), p));
}

// A mod that frees what is no block of the heap gets one line naming the
// function it called, and the heap is left as it was.
TEST_F(HeapTest, ABadFreeFromAModIsOneLineAndChangesNothing) {
    {
        drimzel::log::Capture quiet;
        recomp::init_heap(rdram.get(), 0x81000000);
    }
    recomp::register_heap_exports();
    recomp::mods::register_config_exports();
    recomp_func_t free_config_string = recomp::overlays::get_base_export("recomp_free_config_string");
    ASSERT_NE(free_config_string, nullptr);
    const uint32_t a = (uint32_t)call(recomp_alloc, 100u);
    const uint32_t b = (uint32_t)call(recomp_alloc, 100u);
    call(recomp_free, b);
    const uint32_t heap_start = 0x81000000u;
    const std::vector<uint8_t> before = rdram.read_bytes(heap_start, 0x1000);
    struct Case {
        recomp_func_t function;
        const char* name;
        uint32_t address;
    };
    const Case cases[] = {
        {recomp_free, "recomp_free", 0x80001000u}, // the game's own memory
        {recomp_free, "recomp_free", a + 4},       // inside a block
        {recomp_free, "recomp_free", a + 32},      // inside a block, on a block boundary
        {recomp_free, "recomp_free", b},           // already free
        {recomp_free, "recomp_free", 0xA0000000u}, // past the writable memory
        {free_config_string, "recomp_free_config_string", a + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        drimzel::log::Capture capture;
        call(c.function, c.address);
        char line[128];
        std::snprintf(line, sizeof line, "%s: 0x%08X is not a live block of the mod heap; nothing was freed", c.name,
                      c.address);
        ASSERT_EQ(capture.lines().size(), 1u) << capture.text();
        EXPECT_EQ(capture.lines()[0].text, line);
        EXPECT_EQ(capture.lines()[0].channel, "mods");
        EXPECT_EQ(rdram.read_bytes(heap_start, 0x1000), before);
    }
    // The heap works on: the freed block comes back.
    EXPECT_EQ((uint32_t)call(recomp_alloc, 100u), b);
    drimzel::log::Capture capture;
    call(recomp_free, a);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

class ArenaTest : public ::testing::Test {
protected:
    alignas(16) uint8_t arena[1 << 16];
};

// Block headers as the allocator lays them out: 16 bytes before the
// payload, the size with its flags (bit 0 used, bit 1 last) and a mark in
// the high half, then the size of the block before; a free block's next and
// previous free-list links (offset + 1) follow.
struct ArenaHeader {
    uint64_t size_flags;
    uint64_t prev_size;
    uint64_t next_free;
    uint64_t prev_free;
};
ArenaHeader* header_of(void* payload) { return reinterpret_cast<ArenaHeader*>(static_cast<uint8_t*>(payload) - 16); }
ArenaHeader* header_after(void* payload) {
    ArenaHeader* h = header_of(payload);
    return reinterpret_cast<ArenaHeader*>(reinterpret_cast<uint8_t*>(h) + (h->size_flags & 0xFFFFFFF0u));
}

// What a mod can hand over or write in game memory: a pointer that is no
// block, a header it forged or changed, a free list it damaged. The release
// refuses it and writes nothing, where it once followed what it read.
TEST_F(ArenaTest, ReleaseRefusesWhatIsNoLiveBlockAndWritesNothing) {
    struct Case {
        const char* title;
        // Damages the arena (a, b, c used, b freed, the free rest after c)
        // and names the pointer to release.
        std::function<void*(uint8_t* a, uint8_t* b, uint8_t* c)> damage;
    };
    const Case cases[] = {
        {"before the first block", [&](uint8_t*, uint8_t*, uint8_t*) -> void* { return arena + 8; }},
        {"past the arena", [&](uint8_t*, uint8_t*, uint8_t*) -> void* { return arena + sizeof(arena) + 64; }},
        {"inside a block", [](uint8_t* a, uint8_t*, uint8_t*) -> void* { return a + 4; }},
        {"on a boundary inside a block", [](uint8_t* a, uint8_t*, uint8_t*) -> void* { return a + 48; }},
        {"already free", [](uint8_t*, uint8_t* b, uint8_t*) -> void* { return b; }},
        {"a header without the mark",
         [](uint8_t*, uint8_t*, uint8_t* c) -> void* {
             *reinterpret_cast<ArenaHeader*>(c + 32) = {0x40 | 1, 0x40, 0, 0};
             return c + 48;
         }},
        {"a copied header",
         [](uint8_t*, uint8_t*, uint8_t* c) -> void* {
             *reinterpret_cast<ArenaHeader*>(c + 32) = *header_of(c);
             return c + 48;
         }},
        {"a size reaching past the arena",
         [](uint8_t* a, uint8_t*, uint8_t*) -> void* {
             header_of(a)->size_flags = (header_of(a)->size_flags & ~0xFFFFFFF0ull) | 0x7FFFFFF0u;
             return a;
         }},
        {"a neighbour that disagrees",
         [](uint8_t*, uint8_t*, uint8_t* c) -> void* {
             header_after(c)->prev_size += 16;
             return c;
         }},
        {"a free neighbour linked outside the arena",
         [](uint8_t*, uint8_t*, uint8_t* c) -> void* {
             header_after(c)->next_free = 0x7FFFFFF0u + 1;
             return c;
         }},
        {"a free neighbour linked to a used block",
         [&](uint8_t* a, uint8_t*, uint8_t* c) -> void* {
             header_after(c)->prev_free = (uint64_t)(reinterpret_cast<uint8_t*>(header_of(a)) - arena) + 1;
             return c;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::fill(std::begin(arena), std::end(arena), uint8_t{0});
        auto* heap = recomp::ArenaAllocator::create(arena, sizeof(arena));
        ASSERT_NE(heap, nullptr);
        auto* a = static_cast<uint8_t*>(heap->allocate(100));
        auto* b = static_cast<uint8_t*>(heap->allocate(200));
        auto* blk = static_cast<uint8_t*>(heap->allocate(300));
        ASSERT_TRUE(heap->release(b));
        void* pointer = c.damage(a, b, blk);
        const std::vector<uint8_t> before(arena, arena + sizeof(arena));
        EXPECT_FALSE(heap->release(pointer));
        EXPECT_TRUE(std::equal(before.begin(), before.end(), arena)) << "the arena was written";
    }
}

// A free list damaged in game memory ends the search: allocate answers null
// instead of following it.
TEST_F(ArenaTest, ADamagedFreeListGivesNoBlock) {
    auto* heap = recomp::ArenaAllocator::create(arena, sizeof(arena));
    ASSERT_NE(heap, nullptr);
    void* a = heap->allocate(100);
    const size_t largest = heap->largest_free_block();
    header_after(a)->prev_free = 0x7FFFFFF0u + 1;
    const std::vector<uint8_t> before(arena, arena + sizeof(arena));
    EXPECT_EQ(heap->allocate(100), nullptr);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), arena));
    EXPECT_EQ(heap->largest_free_block(), largest);
    EXPECT_FALSE(heap->check_consistency());
}

TEST_F(ArenaTest, CoalescesSoTheWholeArenaComesBack) {
    auto* heap = recomp::ArenaAllocator::create(arena, sizeof(arena));
    ASSERT_NE(heap, nullptr);
    size_t whole = heap->largest_free_block();
    void* a = heap->allocate(1000);
    void* b = heap->allocate(2000);
    void* c = heap->allocate(3000);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(heap->check_consistency());
    EXPECT_TRUE(heap->release(b));
    EXPECT_TRUE(heap->release(a)); // merges with the following free block
    EXPECT_TRUE(heap->release(c)); // merges with both neighbours
    EXPECT_TRUE(heap->check_consistency());
    EXPECT_EQ(heap->largest_free_block(), whole);
    EXPECT_EQ(heap->used_bytes(), 0u);
    // Everything at once, then nothing.
    void* all = heap->allocate(whole);
    EXPECT_NE(all, nullptr);
    EXPECT_EQ(heap->allocate(16), nullptr);
    EXPECT_TRUE(heap->release(all));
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
            ASSERT_TRUE(heap->release(live[i].p));
            live.erase(live.begin() + (long)i);
        }
        if (step % 200 == 0) {
            ASSERT_TRUE(heap->check_consistency()) << "step " << step;
        }
    }
    for (auto& l : live) EXPECT_TRUE(heap->release(l.p));
    EXPECT_TRUE(heap->check_consistency());
    EXPECT_EQ(heap->used_bytes(), 0u);
}

TEST_F(ArenaTest, RejectsAnArenaTooSmallOrMisaligned) {
    EXPECT_EQ(recomp::ArenaAllocator::create(arena, 64), nullptr);
    EXPECT_EQ(recomp::ArenaAllocator::create(arena + 8, 4096), nullptr);
}

} // namespace
