// Resample: eight outputs per group, each interpolated from a window of four
// input samples with a coefficient row chosen by its fractional position.
// The position vectors, the coefficient rows and the gather rows are the
// data segment's; the voice's position travels in its resampler state.
#include <algorithm>
#include <array>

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

// Positions of one group of eight outputs.
struct Positions {
    std::array<int16_t, 8> integer;
    std::array<uint16_t, 8> fraction;
    std::array<uint16_t, 8> window;
    std::array<uint16_t, 8> row;
};

struct Vectors {
    Lanes p, q, r;
    ULanes qu;
    std::array<ULanes, 4> gather;
};

// Integer parts, fractions, window and row addresses from the positions
// accumulated in a[i].
Positions finish_positions(const Vectors& v, const std::array<Wide, 8>& a, uint32_t start) {
    const int32_t before = (int16_t)(uint16_t)(start - 8);
    Lanes integer;
    ULanes fraction, window, row;
    for (int i = 0; i < 8; i++) {
        integer[i] = sat16(a[i].high);
        const Wide f = wide_sum(a[i].high, a[i].low, v.qu[i] * v.r[0]);
        fraction[i] = low16(f.high, f.low);
    }
    for (int i = 0; i < 8; i++) {
        const Wide w = wide_sum(0, v.qu[i] * before, (uint16_t)integer[i] * v.r[2]);
        window[i] = low16(w.high, w.low);
        const Wide r = wide_sum(0, (fraction[i] >> 10) * v.r[4], v.qu[i] * 0xC0);
        row[i] = low16(r.high, r.low);
    }
    return {integer, fraction, window, row};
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
    int32_t count = (int32_t)byte_count();
    const int32_t pitch = c.field_a();

    Vectors v;
    v.p = load_lanes(resample_at::step_vector);
    v.q = load_lanes(resample_at::lane_vector);
    v.qu = load_ulanes(resample_at::lane_vector);
    v.r = load_lanes(resample_at::scale_vector);
    for (uint32_t t = 0; t < 4; t++) v.gather[t] = load_ulanes(resample_at::gather + 16 * t);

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

    std::array<Wide, 8> a;
    for (int i = 0; i < 8; i++) {
        const int16_t k = sat16(sat16(v.p[i] - v.q[i]) - v.q[i]);
        a[i] = wide_sum(0, v.q[i] * f0, k * pitch);
    }
    Positions pos = finish_positions(v, a, start);

    do {
        // Output j from its window of four samples and its coefficient row:
        // the eight windows and rows side by side, multiplied in one pass,
        // then each output's four products summed in pairs.
        std::array<int16_t, 32> samples, coefficients;
        for (uint32_t j = 0; j < 8; j++) {
            const auto window = load_values<int16_t, 4>(pos.window[j]);
            const auto row = load_values<int16_t, 4>(pos.row[j]);
            std::copy(window.begin(), window.end(), samples.begin() + 4 * j);
            std::copy(row.begin(), row.end(), coefficients.begin() + 4 * j);
        }
        std::array<int16_t, 32> q;
        for (uint32_t k = 0; k < 32; k++) q[k] = vmulf(samples[k], coefficients[k]);
        std::array<int16_t, 16> pairs;
        for (uint32_t k = 0; k < 16; k++) pairs[k] = sat16(q[2 * k] + q[2 * k + 1]);
        Lanes o;
        for (uint32_t j = 0; j < 8; j++) o[j] = sat16(pairs[2 * j] + pairs[2 * j + 1]);

        // The next group's positions continue from this group's last lane.
        const uint16_t f7 = pos.fraction[7];
        const int16_t i7 = pos.integer[7];
        for (int i = 0; i < 8; i++) a[i] = wide_sum(v.q[i] * i7, v.q[i] * f7, v.p[i] * pitch);
        pos = finish_positions(v, a, start);

        // Lanes 0..3 of the result gather from outputs 0..3, lanes 4..7 from
        // outputs 4..7.
        ULanes result;
        for (uint32_t half = 0; half < 8; half += 4) {
            const int32_t o0 = o[half], o1 = o[half + 1], o2 = o[half + 2], o3 = o[half + 3];
            for (uint32_t j = half; j < half + 4; j++) {
                const Wide sum =
                    wide_sum(0, v.gather[0][j] * o0, v.gather[1][j] * o1, v.gather[2][j] * o2, v.gather[3][j] * o3);
                result[j] = low16(sum.high, sum.low);
            }
        }
        store_lanes(out, result);
        out += 16;
        count -= 16;
    } while (count > 0);

    // Save: the next group's fraction, the four samples of its first window,
    // and the input quad that holds the next unread sample.
    const uint32_t win0 = pos.window[0];
    dmem_store16(scratch + resampler_state::fraction, pos.fraction[0]);
    for (uint32_t i = 0; i < 8; i++) dmem_store8(scratch + resampler_state::history + i, dmem_u8(win0 + i));
    const uint32_t d = (win0 + 8 - in) & 15u;
    dmem_store16(scratch + resampler_state::remainder, (uint16_t)(d ? 16 - d : 0));
    for (uint32_t i = 0; i < 16; i++) {
        dmem_store8(scratch + resampler_state::quad + i, dmem_u8(win0 + 8 - d + i));
    }
    dma_write(c.rdram, dmem_u32(resample_at::state_address), scratch, resampler_state::size);
}

} // namespace aspmain::dsp
