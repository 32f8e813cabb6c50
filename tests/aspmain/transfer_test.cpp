// The word-at-a-time transfers against the byte-at-a-time ones they replace:
// random DMEM and rdram addresses (every phase, masked bits set), lengths
// and wrap positions, compared byte for byte over all of DMEM and the rdram
// around the transfer.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/rsp.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace aspmain;
namespace rsp = recomp::rsp;

// The transfers as the microcode had them, one byte at a time.
namespace reference {
recomp::GameAddr game(uint32_t rdram_addr) { return 0x80000000u | (rdram_addr & 0xFFFFF8u); }
void dma_read(uint8_t* rdram, uint32_t dmem_addr, uint32_t rdram_addr, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) dmem_store8(dmem_addr + i, recomp::mem_bu(rdram, game(rdram_addr) + i));
}
void dma_write(uint8_t* rdram, uint32_t rdram_addr, uint32_t dmem_addr, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) recomp::store_b(rdram, game(rdram_addr) + i, dmem_u8(dmem_addr + i));
}
void dmem_move(uint32_t dst, uint32_t src, uint32_t n) {
    for (uint32_t off = 0; off < n; off += 16) {
        uint8_t block[16];
        for (uint32_t i = 0; i < 16; i++) block[i] = dmem_u8(src + off + i);
        for (uint32_t i = 0; i < 16; i++) dmem_store8(dst + off + i, block[i]);
    }
}
void dmem_clear(uint32_t a, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) dmem_store8(a + i, 0);
}
} // namespace reference

enum class Kind { read, write, move, clear };

struct Case {
    Kind kind;
    uint32_t dmem_addr; // the destination of a move
    uint32_t other;     // rdram address, or the source of a move
    uint32_t n;
};

std::string describe(const Case& c) {
    static const char* names[] = {"read", "write", "move", "clear"};
    char text[96];
    std::snprintf(text, sizeof(text), "%s dmem 0x%X other 0x%X n %u", names[(int)c.kind], c.dmem_addr, c.other, c.n);
    return text;
}

// rdram the cases touch: 64 KiB below 16 MiB, so that the 24-bit mask
// matters, with room for the longest transfer above it.
constexpr uint32_t rdram_window = 0xFF0000u;
constexpr uint32_t rdram_window_size = 0x20000u;

class TransferTest : public testkit::GameTest {
protected:
    std::mt19937 random{46};

    uint32_t pick(uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(random); }

    // A DMEM address: often just before the end, so that the transfer wraps,
    // with bits above the 12 that count.
    uint32_t dmem_address() {
        const uint32_t a = pick(4) == 0 ? 0x1000u - 1 - pick(40) : pick(0x1000);
        return a | (pick(16) << 12);
    }
    uint32_t length() {
        switch (pick(4)) {
        case 0:
            return pick(40);
        case 1:
            return pick(0x400);
        case 2:
            return 0x1000u - 8 + pick(16);
        default:
            return pick(0x3000);
        }
    }

    Case next() {
        Case c{(Kind)pick(4), dmem_address(), 0, length()};
        if (c.kind == Kind::read || c.kind == Kind::write) {
            // Any low bits (masked off) and any bits above the 24 (too).
            c.other = (rdram_window + pick(0x10000)) | (pick(256) << 24);
        } else if (c.kind == Kind::move) {
            c.other = dmem_address();
            c.n &= ~15u;
        }
        return c;
    }

    void run(const Case& c, bool by_reference) {
        uint8_t* mem = rdram.get();
        switch (c.kind) {
        case Kind::read:
            by_reference ? reference::dma_read(mem, c.dmem_addr, c.other, c.n)
                         : dma_read(mem, c.dmem_addr, c.other, c.n);
            break;
        case Kind::write:
            by_reference ? reference::dma_write(mem, c.other, c.dmem_addr, c.n)
                         : dma_write(mem, c.other, c.dmem_addr, c.n);
            break;
        case Kind::move:
            by_reference ? reference::dmem_move(c.dmem_addr, c.other, c.n) : dmem_move(c.dmem_addr, c.other, c.n);
            break;
        case Kind::clear:
            by_reference ? reference::dmem_clear(c.dmem_addr, c.n) : dmem_clear(c.dmem_addr, c.n);
            break;
        }
    }
};

TEST_F(TransferTest, WordTransfersMatchTheByteTransfers) {
    uint8_t* window = rdram.get() + rdram_window;
    std::vector<uint8_t> dmem_before(rsp::dmem_size), rdram_before(rdram_window_size);
    for (auto& b : dmem_before) b = (uint8_t)pick(256);
    for (auto& b : rdram_before) b = (uint8_t)pick(256);
    for (int round = 0; round < 3000; round++) {
        const Case c = next();

        std::memcpy(rsp::dmem, dmem_before.data(), rsp::dmem_size);
        std::memcpy(window, rdram_before.data(), rdram_window_size);
        run(c, true);
        const std::vector<uint8_t> dmem_expected(rsp::dmem, rsp::dmem + rsp::dmem_size);
        const std::vector<uint8_t> rdram_expected(window, window + rdram_window_size);

        std::memcpy(rsp::dmem, dmem_before.data(), rsp::dmem_size);
        std::memcpy(window, rdram_before.data(), rdram_window_size);
        run(c, false);
        ASSERT_EQ(std::vector<uint8_t>(rsp::dmem, rsp::dmem + rsp::dmem_size), dmem_expected) << describe(c);
        ASSERT_EQ(std::vector<uint8_t>(window, window + rdram_window_size), rdram_expected) << describe(c);
    }
}

} // namespace
