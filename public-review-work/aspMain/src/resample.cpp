// Resample: eight outputs per group, each interpolated from a window of four
// input samples with a coefficient row chosen by its fractional position.
// The position vectors, the coefficient rows and the gather rows are the
// data segment's; the voice's position travels in its resampler state.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "dsp.hpp"

namespace aspmain::dsp {

namespace {

namespace resample_at {
constexpr uint32_t step_vector = 0x40;  // P
constexpr uint32_t lane_vector = 0x50;  // Q
constexpr uint32_t scale_vector = 0x60; // R
constexpr uint32_t gather = 0x70;       // T, U, V, W: four rows of 16 bytes
constexpr uint32_t rows = 0xC0;         // coefficient rows
constexpr uint32_t state_address = 0xFD0;
} // namespace resample_at

// ResamplerState, as loaded at the state scratch.
namespace resampler_state {
constexpr uint32_t size = 32;
constexpr uint32_t history = 0x00;  // 4 × s16
constexpr uint32_t fraction = 0x08; // u16
constexpr uint32_t remainder = 0x0A;
constexpr uint32_t quad = 0x10; // 16 bytes
} // namespace resampler_state

constexpr uint32_t flag_saved_quad = 0x02;

// What a command's positions are built from: the data segment's vectors
// and the products that stay the same for every group of the command.
struct Vectors {
    Vec q;
    Vec r0, r2, r4;           // lanes 0, 2 and 4 of R, in every lane
    Products step;            // P × pitch
    Products fraction_offset; // Q × R[0]
    Products window_offset;   // Q × (the start - 8), set once the start is known
    Vec row_offset;           // the low halves of Q × 0xC0
    Vec gather[4];            // T, U, V, W
    // Where a sum of products cannot leave the signed 32-bit range, its
    // clamped low halfword is the sum of the products' low halfwords: always
    // for the rows (below 63 · 2^15 + 0xFFFF · 0xC0), for the windows and the
    // gather when the bounds of their factors say so.
    bool short_windows;
    bool short_gather;

    // The window sums Q[i] × (the start - 8) + integer × R[2] stay within
    // 0xFFFF · |the start - 8| + 0xFFFF · |R[2]|.
    void set_start(uint32_t start) {
        const int16_t s = (int16_t)(uint16_t)(start - 8);
        window_offset = mul_us(q, _mm_set1_epi16(s));
        const int64_t r2_lane = (int16_t)_mm_cvtsi128_si32(r2);
        short_windows = 0xFFFFll * std::abs((int64_t)s) + 0xFFFFll * std::abs(r2_lane) < INT32_MAX;
    }
};

Vectors load_vectors(int32_t pitch) {
    Vectors v;
    const Vec p = to_vec(load_lanes(resample_at::step_vector));
    v.q = to_vec(load_lanes(resample_at::lane_vector));
    const Lanes r = load_lanes(resample_at::scale_vector);
    v.r0 = _mm_set1_epi16(r[0]);
    v.r2 = _mm_set1_epi16(r[2]);
    v.r4 = _mm_set1_epi16(r[4]);
    v.step = mul_us(_mm_set1_epi16((int16_t)pitch), p);
    v.fraction_offset = mul_us(v.q, v.r0);
    v.row_offset = _mm_mullo_epi16(v.q, _mm_set1_epi16(0xC0));
    // Lane j of the gather sums four products of T[j].. W[j] (unsigned) with
    // outputs: within 2^15 · (T[j] + U[j] + V[j] + W[j]).
    std::array<uint32_t, 8> weights{};
    for (uint32_t t = 0; t < 4; t++) {
        const ULanes row = load_ulanes(resample_at::gather + 16 * t);
        v.gather[t] = to_vec(row);
        for (uint32_t j = 0; j < 8; j++) weights[j] += row[j];
    }
    v.short_gather = *std::max_element(weights.begin(), weights.end()) <= 0xFFFF;
    return v;
}

// The addresses of each output's window and coefficient row in a group.
struct Addresses {
    std::array<uint16_t, 8> window;
    std::array<uint16_t, 8> row;
};

// Positions of one group of eight outputs: the integer parts and fractions,
// and the addresses.
struct Positions {
    Vec integer;
    Vec fraction;
    Vec window;
    Vec row;

    // The addresses within DMEM.
    Addresses addresses() const {
        const Vec dmem_mask = _mm_set1_epi16(0x0FFF);
        return {from_vec<std::array<uint16_t, 8>>(_mm_and_si128(window, dmem_mask)),
                from_vec<std::array<uint16_t, 8>>(_mm_and_si128(row, dmem_mask))};
    }

    int16_t last_integer() const { return (int16_t)_mm_extract_epi16(integer, 7); }
    uint16_t last_fraction() const { return (uint16_t)_mm_extract_epi16(fraction, 7); }
};

// The positions from the sums accumulated in `a` (not yet carried).
[[gnu::always_inline]] inline Positions finish_positions(const Vectors& v, WideLanes a) {
    Positions pos;
    a.carry();
    pos.integer = a.sat_high();
    pos.fraction = a.add(v.fraction_offset).carry().clamped_low();
    if (v.short_windows) {
        pos.window = _mm_add_epi16(v.window_offset.lo, _mm_mullo_epi16(pos.integer, v.r2));
    } else {
        WideLanes window = WideLanes::zero();
        window.add(v.window_offset).add(mul_us(pos.integer, v.r2)).carry();
        pos.window = window.clamped_low();
    }
    pos.row = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(pos.fraction, 10), v.r4), v.row_offset);
    return pos;
}

// The four samples or coefficients at a DMEM address in host lane order:
// by whole words where the address is even and the values lie before the
// end of DMEM (as load_vec reads eight), else one at a time.
[[gnu::always_inline]] inline uint64_t load_quad(uint32_t a) {
    a &= 0xFFFu;
    uint64_t w;
    if ((a & 3u) == 0 && a <= recomp::rsp::dmem_size - 8) {
        std::memcpy(&w, recomp::rsp::dmem + a, 8);
        return ((w << 16) & 0xFFFF0000FFFF0000ull) | ((w >> 16) & 0x0000FFFF0000FFFFull);
    }
    if ((a & 3u) == 2 && a + 10 <= recomp::rsp::dmem_size) {
        uint64_t below, above;
        std::memcpy(&below, recomp::rsp::dmem + a - 2, 8);
        std::memcpy(&above, recomp::rsp::dmem + a + 2, 8);
        return (below & 0x0000FFFF0000FFFFull) | (above & 0xFFFF0000FFFF0000ull);
    }
    const auto values = load_values_wrapping<int16_t, 4>(a);
    std::memcpy(&w, values.data(), 8);
    return w;
}

// The positions of the group after `pos`, from its last lane on.
Positions next_positions(const Vectors& v, const Positions& pos) {
    WideLanes a = WideLanes::upper(mul_ss(v.q, _mm_set1_epi16(pos.last_integer())));
    a.add(mul_us(_mm_set1_epi16((int16_t)pos.last_fraction()), v.q)).add(v.step);
    return finish_positions(v, a);
}

// Groups per run of the resampling loop.
constexpr uint32_t run_groups = 32;

// The DMEM bytes the quads at some groups' addresses cover, as the lowest
// and highest address and the bits set in any.
struct Span {
    Vec low = _mm_set1_epi16(0x0FFF);
    Vec high = _mm_setzero_si128();
    Vec bits = _mm_setzero_si128();

    void add(const std::array<uint16_t, 8>& addresses) {
        const Vec a = to_vec(addresses);
        low = _mm_min_epi16(low, a);
        high = _mm_max_epi16(high, a);
        bits = _mm_or_si128(bits, a);
    }
    template <class Op>
    static uint32_t across(Vec v, Op op) {
        v = op(v, _mm_shuffle_epi32(v, 0x4E));
        v = op(v, _mm_shuffle_epi32(v, 0xB1));
        v = op(v, _mm_shufflelo_epi16(v, 0xB1));
        return (uint16_t)_mm_cvtsi128_si32(v);
    }
    // Word-aligned bounds of the bytes read.
    uint32_t from() const {
        return across(low, [](Vec a, Vec b) { return _mm_min_epi16(a, b); }) & ~3u;
    }
    uint32_t to() const {
        return (across(high, [](Vec a, Vec b) { return _mm_max_epi16(a, b); }) + 8 + 3) & ~3u;
    }
    // Every address even, no quad across the end of DMEM, and no byte read
    // in [begin, end).
    bool apart_from(uint32_t begin, uint32_t end) const {
        if (across(bits, [](Vec a, Vec b) { return _mm_or_si128(a, b); }) & 1u) return false;
        const uint32_t f = from(), t = to();
        return t <= recomp::rsp::dmem_size && (t <= begin || f >= end);
    }
};

// Host-order copies of the DMEM ranges a run of groups reads (its windows and
// its coefficient rows): the halfword at an even address A lies at
// copy[A - from], so four of them are one 8-byte load.
struct HostCopy {
    alignas(16) uint8_t bytes[recomp::rsp::dmem_size];
    uint32_t from;

    // [from, to) word-aligned within DMEM.
    void fill(uint32_t from_at, uint32_t to) {
        from = from_at;
        uint32_t a = from;
        for (; a + 16 <= to; a += 16) _mm_storeu_si128(reinterpret_cast<Vec*>(bytes + a - from), load_in_range(a));
        for (; a < to; a += 4) {
            const uint32_t w = (uint32_t)dmem_u16(a) | (uint32_t)dmem_u16(a + 2) << 16;
            std::memcpy(bytes + a - from, &w, 4);
        }
    }
    Vec quad(uint32_t a) const { return _mm_loadl_epi64(reinterpret_cast<const Vec*>(bytes + a - from)); }
};

// The quads as the DMEM view gives them, for any address.
struct DmemQuads {
    Vec quad(uint32_t a) const { return _mm_cvtsi64_si128((int64_t)load_quad(a)); }
};

// Output j from its window of four samples and its coefficient row: two
// outputs' windows and rows per register, multiplied in one pass, then each
// output's four products summed in saturated pairs (pmaddwd by ones, a
// saturating pack, twice).
template <class Samples, class Rows>
Vec interpolate(const Addresses& at, const Samples& samples_at, const Rows& rows_at) {
    const Vec ones = _mm_set1_epi16(1);
    Vec sums[4];
    for (uint32_t k = 0; k < 4; k++) {
        const Vec samples =
            _mm_unpacklo_epi64(samples_at.quad(at.window[2 * k]), samples_at.quad(at.window[2 * k + 1]));
        const Vec rows = _mm_unpacklo_epi64(rows_at.quad(at.row[2 * k]), rows_at.quad(at.row[2 * k + 1]));
        sums[k] = _mm_madd_epi16(vmulf(samples, rows), ones);
    }
    const Vec pairs_low = _mm_packs_epi32(sums[0], sums[1]);
    const Vec pairs_high = _mm_packs_epi32(sums[2], sums[3]);
    return _mm_packs_epi32(_mm_madd_epi16(pairs_low, ones), _mm_madd_epi16(pairs_high, ones));
}

// Lanes 0..3 of the result gather from outputs 0..3, lanes 4..7 from
// outputs 4..7: lane j sums T[j]·o[t], U[j]·o[t + 1], V[j]·o[t + 2] and
// W[j]·o[t + 3] from t = 0 or 4.
Vec gather(const Vectors& v, Vec o) {
    const Vec o0 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(o, 0x00), 0x00);
    const Vec o1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(o, 0x55), 0x55);
    const Vec o2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(o, 0xAA), 0xAA);
    const Vec o3 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(o, 0xFF), 0xFF);
    if (v.short_gather) {
        const Vec low01 = _mm_add_epi16(_mm_mullo_epi16(v.gather[0], o0), _mm_mullo_epi16(v.gather[1], o1));
        const Vec low23 = _mm_add_epi16(_mm_mullo_epi16(v.gather[2], o2), _mm_mullo_epi16(v.gather[3], o3));
        return _mm_add_epi16(low01, low23);
    }
    WideLanes sum = WideLanes::zero();
    sum.add(mul_us(v.gather[0], o0)).add(mul_us(v.gather[1], o1));
    sum.add(mul_us(v.gather[2], o2)).add(mul_us(v.gather[3], o3));
    return sum.carry().clamped_low();
}

} // namespace

void resample_load(const Command& c) {
    dmem_store32(resample_at::state_address, resolve(c.w1));
    if (!(c.flags() & AudioFlagInit)) {
        dma_read(c.rdram, dmem_at::state_scratch, resolve(c.w1), resampler_state::size);
    }
}

void resample_run(const Command& c) {
    const uint32_t scratch = dmem_at::state_scratch;
    const bool init = (c.flags() & AudioFlagInit) != 0;
    const uint32_t in = in_buffer();
    uint32_t out = out_buffer();
    const uint32_t count = byte_count();
    const int32_t pitch = c.field_a();

    Vectors v = load_vectors(pitch);
    const Vec p = to_vec(load_lanes(resample_at::step_vector));

    // Set-up: the saved quad, the start and the four samples before it.
    uint32_t start = in;
    if (c.flags() & flag_saved_quad) {
        for (uint32_t i = 0; i < 16; i++) dmem_store8(in - 16 + i, dmem_u8(scratch + resampler_state::quad + i));
        start = in - dmem_u16(scratch + resampler_state::remainder);
    }
    for (uint32_t i = 0; i < 8; i++) {
        dmem_store8(start - 8 + i, init ? 0 : dmem_u8(scratch + resampler_state::history + i));
    }
    const uint16_t f0 = init ? 0 : dmem_u16(scratch + resampler_state::fraction);

    v.set_start(start);
    // The first group: lane i at Q[i] × the saved fraction + K[i] × pitch.
    const Vec k = _mm_subs_epi16(_mm_subs_epi16(p, v.q), v.q);
    WideLanes first = WideLanes::zero();
    first.add(mul_us(_mm_set1_epi16((int16_t)f0), v.q)).add(mul_us(_mm_set1_epi16((int16_t)pitch), k));
    Positions pos = finish_positions(v, first);

    // The groups go in runs: the addresses of a run first (they follow from
    // the positions alone), then its outputs. A run whose reads are even,
    // within DMEM and apart from everything the command writes up to its end
    // reads from host-order copies; any other reads DMEM quad by quad.
    const uint32_t groups = count > 16 ? (count + 15) / 16 : 1;
    const uint32_t out_start = out & 0xFFFu;
    HostCopy window_copy, row_copy;
    for (uint32_t done = 0; done < groups;) {
        const uint32_t n = std::min(groups - done, run_groups);
        Addresses at[run_groups];
        Span windows, rows;
        for (uint32_t g = 0; g < n; g++) {
            at[g] = pos.addresses();
            windows.add(at[g].window);
            rows.add(at[g].row);
            pos = next_positions(v, pos);
        }
        done += n;
        // Windows and rows are judged apart: a voice pitched up reads into
        // the outputs it is writing (its windows then come from DMEM), while
        // its rows still lie apart from them.
        const uint32_t written_end = out_start + 16 * done;
        const bool in_range = written_end <= recomp::rsp::dmem_size;
        const bool copy_windows = in_range && windows.apart_from(out_start, written_end);
        const bool copy_rows = in_range && rows.apart_from(out_start, written_end);
        if (copy_windows) window_copy.fill(windows.from(), windows.to());
        if (copy_rows) row_copy.fill(rows.from(), rows.to());
        auto run = [&](const auto& samples, const auto& coefficients) {
            for (uint32_t g = 0; g < n; g++, out += 16) {
                store_vec(out, gather(v, interpolate(at[g], samples, coefficients)));
            }
        };
        if (copy_windows && copy_rows) {
            run(window_copy, row_copy);
        } else if (copy_rows) {
            run(DmemQuads{}, row_copy);
        } else if (copy_windows) {
            run(window_copy, DmemQuads{});
        } else {
            run(DmemQuads{}, DmemQuads{});
        }
    }

    // Save: the next group's fraction, the four samples of its first window,
    // and the input quad that holds the next unread sample.
    const uint32_t win0 = (uint16_t)_mm_cvtsi128_si32(pos.window);
    dmem_store16(scratch + resampler_state::fraction, (uint16_t)_mm_cvtsi128_si32(pos.fraction));
    for (uint32_t i = 0; i < 8; i++) dmem_store8(scratch + resampler_state::history + i, dmem_u8(win0 + i));
    const uint32_t d = (win0 + 8 - in) & 15u;
    dmem_store16(scratch + resampler_state::remainder, (uint16_t)(d ? 16 - d : 0));
    for (uint32_t i = 0; i < 16; i++) {
        dmem_store8(scratch + resampler_state::quad + i, dmem_u8(win0 + 8 - d + i));
    }
    dma_write(c.rdram, dmem_u32(resample_at::state_address), scratch, resampler_state::size);
}

} // namespace aspmain::dsp
