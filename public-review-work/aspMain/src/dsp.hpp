// Shared arithmetic and memory helpers of the microcode's signal-processing
// commands: the vector unit's lane arithmetic and eight-lane loads and
// stores through the wrapping DMEM view. The transfers between rdram and
// DMEM are aspmain.hpp's.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aspmain/aspmain.hpp"
#include "recomp/gamecode.hpp"

namespace aspmain::dsp {

// Clamp to the signed 16-bit range.
constexpr int16_t sat16(int64_t v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
constexpr int16_t sat16(int32_t v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// The accumulator's low half read with clamping: the low 16 bits when the
// value lies in the signed 32-bit range, else 0xFFFF above and 0 below.
constexpr uint16_t low16(int64_t v) {
    if (v > INT32_MAX) return 0xFFFFu;
    if (v < INT32_MIN) return 0;
    return (uint16_t)v;
}

// The same for a value held as its upper 32 bits `high` (the value >> 16)
// and its low 16 bits `low` (any bits above them are ignored): the value
// lies in the signed 32-bit range exactly when `high` lies in the 16-bit one.
constexpr uint16_t low16(int32_t high, int32_t low) {
    const uint16_t below_max = high > 32767 ? 0xFFFFu : (uint16_t)low;
    return high < -32768 ? 0 : below_max;
}

// The accumulator holds 48 bits.
constexpr int64_t acc48(int64_t v) { return (int64_t)((uint64_t)v << 16) >> 16; }

// Where a sum of products needs more than 32 bits, it is kept as an upper
// part and a low 16-bit part (the way the accumulator itself is sliced):
// Wide for one lane, WideLanes below for eight. No value they build reaches
// the 48-bit bound, so the accumulator's wrap never shows in them.

// A sum of 32-bit products that may need more than 32 bits, as its upper
// part `high` (the sum >> 16) and its low 16 bits `low`.
struct Wide {
    int32_t high;
    int32_t low;
};

// high · 2^16 + the products.
template <class... P>
constexpr Wide wide_sum(int32_t high, P... products) {
    const int32_t low = ((products & 0xFFFF) + ...);
    return {high + ((products >> 16) + ...) + (low >> 16), low & 0xFFFF};
}

// (c × s) >> 16 for a 32-bit s, without a 64-bit product: s split into its
// upper halfword (signed) and lower halfword.
constexpr int32_t mul_high(int16_t c, int32_t s) { return c * (s >> 16) + ((c * (s & 0xFFFF)) >> 16); }

using Lanes = std::array<int16_t, 8>;
using ULanes = std::array<uint16_t, 8>;

inline int16_t dmem_s16(uint32_t a) { return (int16_t)dmem_u16(a); }

// Eight lanes in an SSE2 register (the baseline of x86-64, so no run-time
// check). The vector unit's multiplies are 16 × 16 → 32 bits; SSE2 gives
// each product's low and high halfwords, widened to 32-bit lanes where a
// sum needs them, and saturates to 16 bits in its packs.
using Vec = __m128i;

template <class L>
inline Vec to_vec(const L& l) {
    return _mm_loadu_si128(reinterpret_cast<const Vec*>(l.data()));
}
template <class L>
inline L from_vec(Vec v) {
    L l;
    _mm_storeu_si128(reinterpret_cast<Vec*>(l.data()), v);
    return l;
}

// N 16-bit values at a DMEM address, one at a time (any alignment, wrapping).
template <class T, size_t N>
[[gnu::noinline]] std::array<T, N> load_values_wrapping(uint32_t a) {
    std::array<T, N> v;
    for (uint32_t i = 0; i < N; i++) v[i] = (T)dmem_u16(a + 2 * i);
    return v;
}

// Eight 16-bit lanes at a DMEM address (any alignment, wrapping). An even
// address whose lanes lie before the end of DMEM goes by whole words: DMEM
// word m holds halfword 2m in its upper half and 2m + 1 in its lower one,
// the reverse of two lanes in a host word. From a word boundary each lane
// pair is a word with its halves swapped (pshuflw/pshufhw); from 2 above one
// it is the lower half of a word and the upper half of the next.
//
// A loop that checked its whole run with run_in_range goes by the
// word-aligned accesses alone (load_in_range, store_in_range), with the
// run's start addresses masked to DMEM.
inline bool run_in_range(uint32_t a, uint32_t n) { return (a & 3u) == 0 && (a & 0xFFFu) + n <= recomp::rsp::dmem_size; }
inline Vec swap_halves(Vec v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1); }
inline Vec load_in_range(uint32_t a) {
    return swap_halves(_mm_loadu_si128(reinterpret_cast<const Vec*>(recomp::rsp::dmem + a)));
}
inline void store_in_range(uint32_t a, Vec v) {
    _mm_storeu_si128(reinterpret_cast<Vec*>(recomp::rsp::dmem + a), swap_halves(v));
}

inline Vec load_vec(uint32_t a) {
    a &= 0xFFFu;
    const uint8_t* d = recomp::rsp::dmem;
    if (run_in_range(a, 16)) return load_in_range(a);
    if ((a & 3u) == 2 && a + 18 <= recomp::rsp::dmem_size) {
        const Vec below = _mm_loadu_si128(reinterpret_cast<const Vec*>(d + a - 2));
        const Vec above = _mm_loadu_si128(reinterpret_cast<const Vec*>(d + a + 2));
        const Vec low_halves = _mm_set1_epi32(0xFFFF);
        return _mm_or_si128(_mm_and_si128(below, low_halves), _mm_andnot_si128(low_halves, above));
    }
    return to_vec(load_values_wrapping<int16_t, 8>(a));
}
inline Lanes load_lanes(uint32_t a) { return from_vec<Lanes>(load_vec(a)); }
inline ULanes load_ulanes(uint32_t a) { return from_vec<ULanes>(load_vec(a)); }

template <class L>
[[gnu::noinline]] void store_lanes_wrapping(uint32_t a, const L& v) {
    for (uint32_t i = 0; i < 8; i++) dmem_store16(a + 2 * i, (uint16_t)v[i]);
}

// The reverse of load_vec; from 2 above a word boundary the first and last
// words keep their other halves.
[[gnu::noinline]] inline void store_lanes_unaligned(uint32_t a, Vec v) {
    if ((a & 3u) == 2 && a + 18 <= recomp::rsp::dmem_size) {
        uint32_t p[6], w[5];
        std::memcpy(p, recomp::rsp::dmem + a - 2, 4);
        _mm_storeu_si128(reinterpret_cast<Vec*>(p + 1), v);
        std::memcpy(p + 5, recomp::rsp::dmem + a + 14, 4);
        for (size_t k = 0; k < 5; k++) w[k] = (p[k] & 0xFFFF0000u) | (p[k + 1] & 0xFFFFu);
        std::memcpy(recomp::rsp::dmem + a - 2, w, sizeof(w));
    } else {
        store_lanes_wrapping(a, from_vec<Lanes>(v));
    }
}
inline void store_vec(uint32_t a, Vec v) {
    a &= 0xFFFu;
    if (run_in_range(a, 16)) {
        store_in_range(a, v);
    } else {
        store_lanes_unaligned(a, v);
    }
}
template <class L>
inline void store_lanes(uint32_t a, const L& v) {
    store_vec(a, to_vec(v));
}

// Eight 32-bit products of 16-bit lanes as their low and high halfwords.
struct Products {
    Vec lo, hi;
};
// Signed × signed.
inline Products mul_ss(Vec a, Vec b) { return {_mm_mullo_epi16(a, b), _mm_mulhi_epi16(a, b)}; }
// Unsigned `u` × signed `b`: the signed product plus b · 2^16 where u's top
// bit is set.
inline Products mul_us(Vec u, Vec b) {
    return {_mm_mullo_epi16(u, b), _mm_add_epi16(_mm_mulhi_epi16(u, b), _mm_and_si128(_mm_srai_epi16(u, 15), b))};
}
// 16-bit lanes 0..3 (`lo`) or 4..7 widened to 32 bits.
inline Vec sext_lo(Vec v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline Vec sext_hi(Vec v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }
inline Vec zext_lo(Vec v) { return _mm_unpacklo_epi16(v, _mm_setzero_si128()); }
inline Vec zext_hi(Vec v) { return _mm_unpackhi_epi16(v, _mm_setzero_si128()); }

// Wide for eight lanes, each part as two vectors of four 32-bit lanes
// (lanes 0..3, 4..7); `low` may hold carries above its 16 bits until
// carry() moves them into `high`.
struct WideLanes {
    Vec high[2];
    Vec low[2];

    static WideLanes zero() { return {}; }
    // The whole 32-bit products as the upper part, the low part 0.
    static WideLanes upper(Products p) {
        const Vec z = _mm_setzero_si128();
        return {{_mm_unpacklo_epi16(p.lo, p.hi), _mm_unpackhi_epi16(p.lo, p.hi)}, {z, z}};
    }
    WideLanes& add(Products p) {
        high[0] = _mm_add_epi32(high[0], sext_lo(p.hi));
        high[1] = _mm_add_epi32(high[1], sext_hi(p.hi));
        low[0] = _mm_add_epi32(low[0], zext_lo(p.lo));
        low[1] = _mm_add_epi32(low[1], zext_hi(p.lo));
        return *this;
    }
    // Eight unsigned halfwords into the low part.
    WideLanes& add_low(Vec lo) {
        low[0] = _mm_add_epi32(low[0], zext_lo(lo));
        low[1] = _mm_add_epi32(low[1], zext_hi(lo));
        return *this;
    }
    WideLanes& carry() {
        for (int k = 0; k < 2; k++) {
            high[k] = _mm_add_epi32(high[k], _mm_srli_epi32(low[k], 16));
            low[k] = _mm_and_si128(low[k], _mm_set1_epi32(0xFFFF));
        }
        return *this;
    }
    // After carry(): sat16 of `high` and low16(high, low), per lane.
    Vec sat_high() const { return _mm_packs_epi32(high[0], high[1]); }
    Vec clamped_low() const {
        Vec r[2];
        for (int k = 0; k < 2; k++) {
            const Vec above = _mm_cmpgt_epi32(high[k], _mm_set1_epi32(32767));
            const Vec below = _mm_cmplt_epi32(high[k], _mm_set1_epi32(-32768));
            const Vec v = _mm_or_si128(_mm_andnot_si128(below, low[k]), _mm_and_si128(above, _mm_set1_epi32(0xFFFF)));
            // 0..0xFFFF as a signed halfword, so that the pack keeps its bits.
            r[k] = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        }
        return _mm_packs_epi32(r[0], r[1]);
    }
};

// Signed fractional multiply with rounding: saturate16((2ab + 0x8000) >> 16),
// taken as (ab + 0x4000) >> 15, which cannot overflow.
inline Vec vmulf(Vec a, Vec b) {
    const Products p = mul_ss(a, b);
    const Vec round = _mm_set1_epi32(0x4000);
    const Vec lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(p.lo, p.hi), round), 15);
    const Vec hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(p.lo, p.hi), round), 15);
    return _mm_packs_epi32(lo, hi);
}

// Mixing step shared by the mixer and the envelope mixer:
// saturate16((2·y·unity + 0x8000 + 2·x·gain) >> 16) = saturate16((y·unity +
// x·gain + 0x4000) >> 15), each lane's two products summed by one pmaddwd.
// The sum lies in -2^31 + 0x14000 .. 2^31 + 0x4000; biased by 0xFFFE · 2^15
// it is a 32-bit unsigned value (whatever pmaddwd's wrap), shifted and
// unbiased.
inline Vec mix_lanes(Vec y, int16_t unity, Vec x, Vec gain) {
    const Vec u = _mm_set1_epi16(unity);
    const Vec bias = _mm_set1_epi32((int32_t)(0x4000u + 0xFFFEu * 0x8000u));
    const Vec unbias = _mm_set1_epi32(0xFFFE);
    const Vec lo = _mm_madd_epi16(_mm_unpacklo_epi16(y, x), _mm_unpacklo_epi16(u, gain));
    const Vec hi = _mm_madd_epi16(_mm_unpackhi_epi16(y, x), _mm_unpackhi_epi16(u, gain));
    return _mm_packs_epi32(_mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(lo, bias), 15), unbias),
                           _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(hi, bias), 15), unbias));
}

// The same over arrays of lanes.
inline Lanes vmulf(const Lanes& a, int16_t b) { return from_vec<Lanes>(vmulf(to_vec(a), _mm_set1_epi16(b))); }
inline Lanes mix_lanes(const Lanes& y, int16_t unity, const Lanes& x, const Lanes& gain) {
    return from_vec<Lanes>(mix_lanes(to_vec(y), unity, to_vec(x), to_vec(gain)));
}
inline Lanes mix_lanes(const Lanes& y, int16_t unity, const Lanes& x, int16_t gain) {
    return from_vec<Lanes>(mix_lanes(to_vec(y), unity, to_vec(x), _mm_set1_epi16(gain)));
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
