// Shared arithmetic and memory helpers of the microcode's signal-processing
// commands: the vector unit's lane arithmetic in scalar form, eight-lane
// loads and stores through the wrapping DMEM view, and transfers between
// rdram and DMEM.
#pragma once

#include <array>
#include <cstdint>

#include "aspmain/aspmain.hpp"
#include "recomp/gamecode.hpp"

namespace aspmain::dsp {

// Clamp to the signed 16-bit range.
constexpr int16_t sat16(int64_t v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// The accumulator's low half read with clamping: the low 16 bits when the
// value lies in the signed 32-bit range, else 0xFFFF above and 0 below.
constexpr uint16_t low16(int64_t v) {
    if (v > INT32_MAX) return 0xFFFFu;
    if (v < INT32_MIN) return 0;
    return (uint16_t)v;
}

// The accumulator holds 48 bits.
constexpr int64_t acc48(int64_t v) { return (int64_t)((uint64_t)v << 16) >> 16; }

// Signed fractional multiply with rounding: saturate16((2ab + 0x8000) >> 16).
constexpr int16_t vmulf(int16_t a, int16_t b) { return sat16((2 * (int64_t)a * b + 0x8000) >> 16); }

// Mixing step shared by the mixer and the envelope mixer:
// saturate16((2·y·unity + 0x8000 + 2·x·gain) >> 16).
constexpr int16_t mix_sample(int16_t y, int16_t unity, int16_t x, int16_t gain) {
    return sat16(acc48(2 * (int64_t)y * unity + 0x8000 + 2 * (int64_t)x * gain) >> 16);
}

using Lanes = std::array<int16_t, 8>;
using ULanes = std::array<uint16_t, 8>;

inline int16_t dmem_s16(uint32_t a) { return (int16_t)dmem_u16(a); }

// Eight 16-bit lanes at a DMEM address (any alignment, wrapping).
inline Lanes load_lanes(uint32_t a) {
    Lanes v;
    for (uint32_t i = 0; i < 8; i++) v[i] = dmem_s16(a + 2 * i);
    return v;
}
inline ULanes load_ulanes(uint32_t a) {
    ULanes v;
    for (uint32_t i = 0; i < 8; i++) v[i] = dmem_u16(a + 2 * i);
    return v;
}
template <class L>
inline void store_lanes(uint32_t a, const L& v) {
    for (uint32_t i = 0; i < 8; i++) dmem_store16(a + 2 * i, (uint16_t)v[i]);
}

// Transfers between rdram and DMEM: the rdram address keeps bits 3..23.
constexpr uint32_t phys_mask = 0xFFFFF8u;

inline void dma_read(uint8_t* rdram, uint32_t dmem_addr, uint32_t rdram_addr, uint32_t n) {
    recomp::GameAddr src = 0x80000000u | (rdram_addr & phys_mask);
    for (uint32_t i = 0; i < n; i++) dmem_store8(dmem_addr + i, recomp::mem_bu(rdram, src + i));
}
inline void dma_write(uint8_t* rdram, uint32_t rdram_addr, uint32_t dmem_addr, uint32_t n) {
    recomp::GameAddr dst = 0x80000000u | (rdram_addr & phys_mask);
    for (uint32_t i = 0; i < n; i++) recomp::store_b(rdram, dst + i, dmem_u8(dmem_addr + i));
}

// A segmented address: segment base (no bound on the number) plus offset.
inline uint32_t resolve(uint32_t addr) { return dmem_u32(dmem_at::segments + (addr >> 24) * 4) + (addr & 0xFFFFFFu); }

// The current command as the signal-processing routines see it.
struct Command {
    uint8_t* rdram;
    uint32_t w0;
    uint32_t w1;

    uint8_t flags() const { return (uint8_t)(w0 >> 16); }
    uint16_t field_a() const { return (uint16_t)w0; }
};

// Parameter block fields as the routines read them.
inline uint32_t in_buffer() { return dmem_u16(params_at::inBuffer); }
inline uint32_t out_buffer() { return dmem_u16(params_at::outBuffer); }
inline uint32_t byte_count() { return dmem_u16(params_at::byteCount); }

// Each command with a state record is split where the microcode waits for
// its transfers: `*_load` runs up to the state load, `*_run` from there to
// the state save (both transfers complete before the call returns).
void adpcm_load(const Command& c);
void adpcm_run(const Command& c);

void resample_load(const Command& c);
void resample_run(const Command& c);

void envelope_load(const Command& c);
void envelope_run(const Command& c);

// False when the command has nothing to do (byte count 0).
bool pole_load(const Command& c);
void pole_run(const Command& c);

void mix(const Command& c);

} // namespace aspmain::dsp
