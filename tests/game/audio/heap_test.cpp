// The audio heap: the base rounded up to 16 bytes, the request rounded up to
// 16 bytes, the end of the heap, and requests whose size or new end do not
// fit in 32 bits.
#include "game/audio/synthesis.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::audio;
using recomp::GameAddr;

class AudioHeapTest : public testkit::GameTest {
protected:
    static constexpr GameAddr record = 0x80400000u;
};

TEST_F(AudioHeapTest, InitRoundsTheBaseUpAndKeepsTheEnd) {
    call(alHeapInit, record, 0x80500004u, 0x100);
    EXPECT_EQ(rdram.r32(record, audio_library_heap::base), 0x80500010u);
    EXPECT_EQ(rdram.r32(record, audio_library_heap::current), 0x80500010u);
    EXPECT_EQ(rdram.s32(record, audio_library_heap::length), 0xF4);
    EXPECT_EQ(rdram.s32(record, audio_library_heap::count), 0);
    // The heap ends at the given base + 0x100: after 0xF0 bytes the 4 left
    // hold no 16-byte block.
    EXPECT_EQ((GameAddr)call(alHeapDBAlloc, 0, 0, record, 1, 0xF0), 0x80500010u);
    EXPECT_EQ((GameAddr)call(alHeapDBAlloc, 0, 0, record, 1, 1), 0u);
    EXPECT_EQ((GameAddr)call(alHeapDBAlloc, 0, 0, record, 0, 0), 0x80500100u);
    expect_stack_balanced();
}

TEST_F(AudioHeapTest, AllocTakesWholeBlocksUpToTheEnd) {
    constexpr GameAddr base = 0x80500000u;
    struct Case {
        const char* what;
        int32_t count, size;
        bool granted;
        uint32_t taken; // bytes the cursor moves
    };
    const Case cases[] = {
        {"count 3 size 5 takes 16 bytes", 3, 5, true, 16},
        {"a request that reaches the end exactly", 1, 0x100, true, 0x100},
        {"one byte more than the heap", 1, 0x101, false, 0},
        {"nothing asked for", 0, 8, true, 0},
        // The game forms these in 32 bits and hands out a smaller block.
        {"count x size past 32 bits", 0x10000, 0x10001, false, 0},
        {"count x size of exactly 4 GiB", 0x40000000, 4, false, 0},
        {"a negative count", -1, 16, false, 0},
        {"a new end past 4 GiB", 1, 0x7FB00000, false, 0},
    };
    for (const Case& c : cases) {
        call(alHeapInit, record, base, 0x100);
        GameAddr block = (GameAddr)call(alHeapDBAlloc, 0, 0, record, c.count, c.size);
        EXPECT_EQ(block, c.granted ? base : 0u) << c.what;
        EXPECT_EQ(rdram.r32(record, audio_library_heap::current), base + c.taken) << c.what;
    }
}

} // namespace
