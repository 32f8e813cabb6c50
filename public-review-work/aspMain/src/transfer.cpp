// Transfers between rdram and DMEM and within DMEM, a word at a time. Both
// memories hold 32-bit words in host order with the console's byte at
// address A at [A ^ 3], so a run of bytes is a run of words once the
// destination is word-aligned: equal phases copy words as they stand, other
// phases build each word from two source words. Bytes before the first
// aligned destination word and after the last go one at a time, and a run
// never crosses the end of DMEM: the transfer is split there.
#include <algorithm>
#include <cstring>

#include "aspmain/aspmain.hpp"

namespace aspmain {

namespace {

using recomp::rsp::dmem;
using recomp::rsp::dmem_size;

// A transfer's side: memory in the console's byte order and an address in
// it; DMEM addresses wrap at 4 KiB.
struct Side {
    uint8_t* base;
    uint32_t at;
    bool wraps;

    uint32_t offset() const { return wraps ? at & (dmem_size - 1) : at; }
    // Bytes up to the end of DMEM, or all of n.
    uint32_t room(uint32_t n) const { return wraps ? std::min(n, dmem_size - offset()) : n; }
};

uint32_t word_at(const uint8_t* base, uint32_t offset) {
    uint32_t w;
    std::memcpy(&w, base + offset, 4);
    return w;
}

// n bytes from offset s of src to offset d of dst, neither wrapping.
void copy_run(uint8_t* dst, uint32_t d, const uint8_t* src, uint32_t s, uint32_t n) {
    for (; n > 0 && (d & 3u) != 0; n--) dst[(d++) ^ 3u] = src[(s++) ^ 3u];
    const uint32_t words = n / 4;
    const uint32_t phase = s & 3u;
    if (phase == 0) {
        std::memcpy(dst + d, src + s, 4 * words);
    } else {
        // Byte `phase` of each source word is the first byte of the
        // destination word; the rest comes from the next source word, which
        // holds bytes of the transfer whenever it is read.
        const uint32_t left = 8 * phase, right = 32 - left;
        const uint32_t first = s - phase;
        for (uint32_t k = 0; k < words; k++) {
            const uint32_t w = (word_at(src, first + 4 * k) << left) | (word_at(src, first + 4 * k + 4) >> right);
            std::memcpy(dst + d + 4 * k, &w, 4);
        }
    }
    d += 4 * words;
    s += 4 * words;
    for (n -= 4 * words; n > 0; n--) dst[(d++) ^ 3u] = src[(s++) ^ 3u];
}

void copy(Side dst, Side src, uint32_t n) {
    while (n > 0) {
        const uint32_t len = dst.room(src.room(n));
        copy_run(dst.base, dst.offset(), src.base, src.offset(), len);
        dst.at += len;
        src.at += len;
        n -= len;
    }
}

} // namespace

void dma_read(uint8_t* rdram, uint32_t dmem_addr, uint32_t rdram_addr, uint32_t n) {
    copy({dmem, dmem_addr, true}, {rdram, rdram_addr & rdram_address_mask, false}, n);
}

void dma_write(uint8_t* rdram, uint32_t rdram_addr, uint32_t dmem_addr, uint32_t n) {
    copy({rdram, rdram_addr & rdram_address_mask, false}, {dmem, dmem_addr, true}, n);
}

void dmem_move(uint32_t dst, uint32_t src, uint32_t n) {
    uint8_t block[16];
    for (uint32_t off = 0; off < n; off += 16) {
        copy({block, 0, false}, {dmem, src + off, true}, 16);
        copy({dmem, dst + off, true}, {block, 0, false}, 16);
    }
}

void dmem_clear(uint32_t a, uint32_t n) {
    while (n > 0) {
        const uint32_t at = a & (dmem_size - 1);
        const uint32_t len = std::min(n, dmem_size - at);
        uint32_t head = std::min(len, (4u - (at & 3u)) & 3u);
        for (uint32_t i = 0; i < head; i++) dmem[(at + i) ^ 3u] = 0;
        const uint32_t words = (len - head) / 4;
        std::memset(dmem + at + head, 0, 4 * words);
        for (uint32_t i = at + head + 4 * words; i < at + len; i++) dmem[i ^ 3u] = 0;
        a += len;
        n -= len;
    }
}

} // namespace aspmain
