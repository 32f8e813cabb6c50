// The emitter's executable memory on its own: reservations, committed
// blocks, sealing, patching and release.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "strovac/code_memory.hpp"

namespace {

using namespace Strovac::jit;

const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// msync fails with ENOMEM on pages that are not mapped.
bool mapped(const void* at) {
    auto* first = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) / page * page);
    return msync(first, page, MS_ASYNC) == 0;
}

// A reservation holding `bytes` bytes of code, committed.
uint8_t* committed_block(size_t bytes) {
    drimzel::Result<uint8_t*> map = reserve_code();
    EXPECT_TRUE(map);
    std::memset(*map + code_start_offset, 0xC3, bytes); // ret
    commit_code(*map, bytes);
    return *map;
}

TEST(CodeMemory, CommittingKeepsOnlyThePagesOfTheCode) {
    const size_t bytes = 2 * page; // with the start offset the code reaches into a third page
    uint8_t* map = committed_block(bytes);
    EXPECT_TRUE(mapped(map));
    EXPECT_TRUE(mapped(map + code_start_offset + bytes - 1));
    EXPECT_FALSE(mapped(map + 3 * page));
    EXPECT_FALSE(mapped(map + code_reservation - 1));
    free_code(map + code_start_offset);
    EXPECT_FALSE(mapped(map));
}

TEST(CodeMemory, AReservationNeverCommittedIsReleasedWhole) {
    drimzel::Result<uint8_t*> reserved = reserve_code();
    ASSERT_TRUE(reserved);
    uint8_t* map = *reserved;
    map[code_reservation - 1] = 1;
    release_reservation(map);
    EXPECT_FALSE(mapped(map));
    EXPECT_FALSE(mapped(map + code_reservation - 1));
}

TEST(CodeMemory, PatchingAndSealingNeedLiveCode) {
    uint8_t* map = committed_block(64);
    uint8_t* code = map + code_start_offset;
    const auto site = reinterpret_cast<uintptr_t>(code + 8);

    ASSERT_TRUE(set_jump_addr(site, 0x1122334455667788u, 0));
    uint64_t stored = 0;
    std::memcpy(&stored, code + 8, sizeof(stored));
    EXPECT_EQ(stored, 0x1122334455667788u);

    // Only the start of a block can be sealed.
    drimzel::Status inside = seal_code(code + 4);
    ASSERT_FALSE(inside);
    EXPECT_NE(inside.error().message.find("is not the start of generated code"), std::string::npos);
    ASSERT_TRUE(seal_code(code));
    ASSERT_TRUE(set_jump_addr(site, 0x8877665544332211u, 0));
    std::memcpy(&stored, code + 8, sizeof(stored));
    EXPECT_EQ(stored, 0x8877665544332211u);

    // The header before the code and the end of the block are no patch sites.
    EXPECT_FALSE(set_jump_addr(reinterpret_cast<uintptr_t>(map), 0, 0));
    EXPECT_FALSE(set_jump_addr(reinterpret_cast<uintptr_t>(map + page - 4), 0, 0));

    free_code(code);
    EXPECT_FALSE(seal_code(code));
    drimzel::Status freed = set_jump_addr(site, 0, 0);
    ASSERT_FALSE(freed);
    EXPECT_NE(freed.error().message.find("does not lie in live code"), std::string::npos);
    free_code(code); // a second release leaves everything alone
}

// Call sites of sealed code are rewritten while another thread runs code on
// the same pages, one site inside a page and one across the boundary of two:
// the pages never stop being executable, and everything else in them stays.
TEST(CodeMemory, SealedCodeRunsOnWhileItsCallSitesAreRewritten) {
    uint8_t* map = committed_block(2 * page);
    uint8_t* code = map + code_start_offset;
    ASSERT_TRUE(seal_code(code));
    const auto inside = reinterpret_cast<uintptr_t>(code + 8);
    const auto across = reinterpret_cast<uintptr_t>(map + page - 4);
    using Entry = void (*)();
    const Entry first_page = reinterpret_cast<Entry>(code);
    const Entry second_page = reinterpret_cast<Entry>(map + page + 64);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> runs{0};
    std::thread runner([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            first_page();
            second_page();
            runs.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (runs.load() == 0) std::this_thread::yield();
    for (uint64_t i = 0; i < 2000; ++i) {
        ASSERT_TRUE(set_jump_addr(inside, 0x1000 + i, 0));
        ASSERT_TRUE(set_jump_addr(across, 0x2000 + i, 0));
    }
    // The runner ran throughout: it is still running now.
    const uint64_t seen = runs.load();
    while (runs.load() == seen) std::this_thread::yield();
    stop = true;
    runner.join();

    uint64_t stored = 0;
    std::memcpy(&stored, reinterpret_cast<const void*>(inside), sizeof(stored));
    EXPECT_EQ(stored, 0x1000u + 1999);
    std::memcpy(&stored, reinterpret_cast<const void*>(across), sizeof(stored));
    EXPECT_EQ(stored, 0x2000u + 1999);
    size_t changed = 0;
    for (uint8_t* p = code; p < code + 2 * page; ++p) {
        const bool in_a_site = (p >= code + 8 && p < code + 16) || (p >= map + page - 4 && p < map + page + 4);
        if (!in_a_site && *p != 0xC3) ++changed;
    }
    EXPECT_EQ(changed, 0u);
    free_code(code);
    EXPECT_FALSE(mapped(map));
    EXPECT_FALSE(mapped(map + page));
}

} // namespace
