// A synthetic data segment for the microcode's signal-processing commands:
// DMEM starts zeroed with the dispatch table in place, lists run from rdram,
// state records live in rdram at physical addresses (segment 0).
#pragma once

#include <cstdint>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "recomp/rsp.hpp"
#include "testkit/audio.hpp"
#include "testkit/game_test.hpp"

namespace dsptest {

using namespace aspmain;
using recomp::GameAddr;
using testkit::audio_dispatch_table;
using testkit::audio_w0;

constexpr uint32_t list_phys = 0x00300000u;
constexpr GameAddr list_addr = 0x80000000u | list_phys;

// Physical addresses of state records and tables in rdram.
constexpr uint32_t state_phys = 0x00100000u;
// Records start 0x100 bytes apart, so the 80 bytes an envelope mix keeps at state_phys end well
// before this one.
constexpr uint32_t loop_state_phys = 0x00100100u;
constexpr uint32_t book_phys = 0x00100200u;

inline GameAddr game(uint32_t phys) { return 0x80000000u | phys; }

// Builders taking DMEM addresses (the command fields are offsets from 0x5C0).
inline AudioCommand set_buffer(uint32_t in, uint32_t out, uint32_t count) {
    // Offsets wrap modulo 2^16: an out of 0x1C0, below the buffer area, becomes 0xFC00 in the
    // upper half. The mask keeps a large count from spilling into that half.
    return {audio_w0(AudioOpSetBuffer, 0, in - dmem_at::buffers), ((out - dmem_at::buffers) << 16) | (count & 0xFFFFu)};
}
inline AudioCommand set_aux_buffers(uint32_t dry_right, uint32_t wet_left, uint32_t wet_right) {
    // wet_right is ORed in unmasked, so it must not lie below dmem_at::buffers: the borrow would
    // set the upper half and spoil wet_left.
    return {audio_w0(AudioOpSetBuffer, AudioFlagAux, dry_right - dmem_at::buffers),
            ((wet_left - dmem_at::buffers) << 16) | (wet_right - dmem_at::buffers)};
}
inline AudioCommand load_book(uint32_t count, uint32_t phys) {
    // The count is in bytes: two rows of eight halfwords take 32.
    return {audio_w0(AudioOpLoadAdpcmBook, 0, count), phys};
}

class DspTest : public testkit::GameTest {
protected:
    DspTest() {
        // Derived fixtures put their segments in their own constructors, which run after this one,
        // so the clearing cannot erase them.
        for (uint32_t a = 0; a < recomp::rsp::dmem_size; a++) dmem_store8(a, 0);
        for (uint32_t i = 0; i < 16; i++) dmem_store16(dmem_at::dispatch + 2 * i, audio_dispatch_table[i]);
    }

    // DMEM is not reset here, so results and settings carry over from one run to the next within a
    // test.
    void run(const std::vector<AudioCommand>& list) {
        for (size_t i = 0; i < list.size(); i++) {
            // Each command takes 8 bytes, w0 first: the third starts at 0x80300010.
            rdram.w32(list_addr + 8 * (uint32_t)i, list[i].w0);
            rdram.w32(list_addr + 8 * (uint32_t)i + 4, list[i].w1);
        }
        // Set on every run, after the test has placed its data, because outputs that cross the end
        // of DMEM may cover these words.
        dmem_store32(dmem_at::task_data_ptr, list_phys);
        dmem_store32(dmem_at::task_data_size, 8 * (uint32_t)list.size());
        // A failed ASSERT leaves only run(); the calling test continues.
        ASSERT_EQ(aspMain(rdram.get(), 0), aspMainDone);
    }

    static void put(uint32_t at, const std::vector<int16_t>& v) {
        for (size_t i = 0; i < v.size(); i++) dmem_store16(at + 2 * (uint32_t)i, (uint16_t)v[i]);
    }
    static void put(const std::vector<testkit::SegmentPiece>& pieces) {
        // Pieces are stored in order, so a later one wins where two overlap.
        for (const auto& p : pieces) put(p.offset, p.halfwords);
    }
    static std::vector<int16_t> get(uint32_t at, size_t n) {
        std::vector<int16_t> v(n);
        for (size_t i = 0; i < n; i++) v[i] = (int16_t)dmem_u16(at + 2 * (uint32_t)i);
        return v;
    }
    static void fill(uint32_t at, uint32_t n, uint8_t byte) {
        for (uint32_t i = 0; i < n; i++) dmem_store8(at + i, byte);
    }
    static std::vector<uint8_t> bytes(uint32_t at, uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; i++) v[i] = dmem_u8(at + i);
        return v;
    }

    void put_rdram(uint32_t phys, const std::vector<int16_t>& v) {
        for (size_t i = 0; i < v.size(); i++) rdram.w16(game(phys) + 2 * (uint32_t)i, (uint16_t)v[i]);
    }
    std::vector<int16_t> get_rdram(uint32_t phys, size_t n) {
        std::vector<int16_t> v(n);
        for (size_t i = 0; i < n; i++) v[i] = rdram.s16(game(phys) + 2 * (uint32_t)i);
        return v;
    }
};

} // namespace dsptest
