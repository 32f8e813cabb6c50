// AdpcmDecode: 9-byte frames of 16 samples through a second-order predictor
// with its codebook at DMEM 0x4C0; the last 16 samples travel between calls
// in the voice's decoder state.
#include <algorithm>
#include <array>

#include "dsp.hpp"

namespace aspmain::dsp {

namespace {

// Data-segment constants the decoder multiplies by.
namespace adpcm_at {
constexpr uint32_t masks = 0x30;       // four 16-bit code masks
constexpr uint32_t multipliers = 0x38; // four 16-bit code multipliers
constexpr uint32_t sum_scale = 0x08;   // C4: scales each predictor sum
constexpr uint32_t code_scale = 0x0A;  // C5: scales the current residual
} // namespace adpcm_at

constexpr uint32_t frame_bytes = 9;
constexpr uint32_t history_bytes = 32;

struct Frame {
    uint8_t header;
    std::array<uint16_t, 4> codes;
};

Frame read_frame(uint32_t at) {
    Frame f;
    f.header = dmem_u8(at);
    for (uint32_t i = 0; i < 4; i++) f.codes[i] = dmem_u16(at + 1 + 2 * i);
    return f;
}

// Eight outputs from the two samples before them and eight residuals. The
// sums wrap at 32 bits. The residuals' triangle of products with row B reads
// row B shifted by one lane per residual, zeros shifted in: b_ext holds
// eight zeros and then row B.
void predict_half(const Lanes& a, const std::array<int16_t, 16>& b_ext, int16_t l1, int16_t l2, const int16_t* r,
                  int16_t c4, int16_t c5, Lanes& y) {
    uint32_t s[8];
    for (int i = 0; i < 8; i++) {
        s[i] = (uint32_t)(a[i] * l1) + (uint32_t)(b_ext[8 + i] * l2) + (uint32_t)(c5 * r[i]);
    }
    for (int j = 0; j < 7; j++) {
        for (int i = 0; i < 8; i++) s[i] += (uint32_t)(b_ext[7 - j + i] * r[j]);
    }
    for (int i = 0; i < 8; i++) y[i] = sat16(mul_high(c4, (int32_t)s[i]));
}

} // namespace

void adpcm_load(const Command& c) {
    const uint32_t out = out_buffer();
    dmem_clear(out, history_bytes);
    if (c.flags() & AudioFlagInit) return;
    const uint32_t from = (c.flags() & AudioFlagLoop) ? dmem_u32(params_at::loopState) : resolve(c.w1);
    dma_read(c.rdram, out, from, history_bytes);
}

void adpcm_run(const Command& c) {
    const uint32_t in = in_buffer();
    const uint32_t out = out_buffer();
    const uint32_t count = byte_count();

    std::array<uint16_t, 4> mask, mult;
    for (uint32_t j = 0; j < 4; j++) {
        mask[j] = dmem_u16(adpcm_at::masks + 2 * j);
        mult[j] = dmem_u16(adpcm_at::multipliers + 2 * j);
    }
    const int16_t c4 = dmem_s16(adpcm_at::sum_scale);
    const int16_t c5 = dmem_s16(adpcm_at::code_scale);

    uint32_t frames = 0;
    Frame next = read_frame(in);
    for (uint32_t k = 0; history_bytes * k < count; k++) {
        const Frame f = next;
        const uint32_t scale = f.header >> 4;
        const uint32_t entry = dmem_at::codebook + 32u * (f.header & 0xFu);
        const Lanes a = load_lanes(entry);
        std::array<int16_t, 16> b_ext{};
        const Lanes b = load_lanes(entry + 16);
        std::copy(b.begin(), b.end(), b_ext.begin() + 8);

        int16_t r[16];
        for (uint32_t i = 0; i < 4; i++) {
            for (uint32_t j = 0; j < 4; j++) {
                r[4 * i + j] =
                    (int16_t)(uint16_t)((uint32_t)(f.codes[i] & mask[j]) * (uint32_t)(int32_t)(int16_t)mult[j]);
            }
        }
        if (scale < 12) {
            const int32_t m = (uint16_t)(0x8000u >> (11 - scale));
            for (int16_t& v : r) v = (int16_t)((v * m) >> 16);
        }

        const uint32_t dst = out + history_bytes * (k + 1);
        const int16_t l1 = dmem_s16(dst - 4);
        const int16_t l2 = dmem_s16(dst - 2);
        Lanes y0, y1;
        predict_half(a, b_ext, l1, l2, r, c4, c5, y0);
        predict_half(a, b_ext, y0[6], y0[7], r + 8, c4, c5, y1);

        // The next frame's bytes are read before this frame is stored.
        next = read_frame(in + frame_bytes * (k + 1));
        store_lanes(dst, y0);
        store_lanes(dst + 16, y1);
        frames = k + 1;
    }

    dma_write(c.rdram, resolve(c.w1), out + history_bytes * frames, history_bytes);
}

} // namespace aspmain::dsp
