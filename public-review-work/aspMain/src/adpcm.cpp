// AdpcmDecode: 9-byte frames of 16 samples through a second-order predictor
// with its codebook at DMEM 0x4C0; the last 16 samples travel between calls
// in the voice's decoder state.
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
// sums wrap at 32 bits, as pmaddwd's do. The residuals' triangle of products
// with row B reads row B shifted by one lane per residual, zeros shifted in;
// the products go in pairs through pmaddwd.
template <int N>
Vec shifted(Vec b) {
    return _mm_slli_si128(b, 2 * N);
}

// Lanes 0..3 (low) or 4..7 of x·p + y·q as 32-bit sums.
struct PairSums {
    Vec low, high;
};
PairSums madd_pairs(Vec x, Vec y, int16_t p, int16_t q) {
    const Vec c = _mm_unpacklo_epi16(_mm_set1_epi16(p), _mm_set1_epi16(q));
    return {_mm_madd_epi16(_mm_unpacklo_epi16(x, y), c), _mm_madd_epi16(_mm_unpackhi_epi16(x, y), c)};
}

Lanes predict_half(Vec a, Vec b, int16_t l1, int16_t l2, const int16_t* r, int16_t c4, int16_t c5) {
    const Vec residuals = _mm_loadu_si128(reinterpret_cast<const Vec*>(r));
    const PairSums terms[5] = {
        madd_pairs(a, b, l1, l2),
        madd_pairs(shifted<1>(b), shifted<2>(b), r[0], r[1]),
        madd_pairs(shifted<3>(b), shifted<4>(b), r[2], r[3]),
        madd_pairs(shifted<5>(b), shifted<6>(b), r[4], r[5]),
        madd_pairs(shifted<7>(b), residuals, r[6], c5),
    };
    Vec s_low = terms[0].low, s_high = terms[0].high;
    for (int k = 1; k < 5; k++) {
        s_low = _mm_add_epi32(s_low, terms[k].low);
        s_high = _mm_add_epi32(s_high, terms[k].high);
    }
    // mul_high(c4, s): c4 × (s >> 16) + (c4 × (s & 0xFFFF)) >> 16.
    const Vec upper = _mm_packs_epi32(_mm_srai_epi32(s_low, 16), _mm_srai_epi32(s_high, 16));
    const Vec lower =
        _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(s_low, 16), 16), _mm_srai_epi32(_mm_slli_epi32(s_high, 16), 16));
    const Vec c = _mm_set1_epi16(c4);
    const Products up = mul_ss(upper, c);
    const Products down = mul_us(lower, c);
    const Vec y_low = _mm_add_epi32(_mm_unpacklo_epi16(up.lo, up.hi), sext_lo(down.hi));
    const Vec y_high = _mm_add_epi32(_mm_unpackhi_epi16(up.lo, up.hi), sext_hi(down.hi));
    return from_vec<Lanes>(_mm_packs_epi32(y_low, y_high));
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
        const Vec a = load_vec(entry);
        const Vec b = load_vec(entry + 16);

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
        const Lanes y0 = predict_half(a, b, l1, l2, r, c4, c5);
        const Lanes y1 = predict_half(a, b, y0[6], y0[7], r + 8, c4, c5);

        // The next frame's bytes are read before this frame is stored.
        next = read_frame(in + frame_bytes * (k + 1));
        store_lanes(dst, y0);
        store_lanes(dst + 16, y1);
        frames = k + 1;
    }

    dma_write(c.rdram, resolve(c.w1), out + history_bytes * frames, history_bytes);
}

} // namespace aspmain::dsp
