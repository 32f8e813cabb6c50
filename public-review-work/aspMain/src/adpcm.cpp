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

// A frame's header byte and its four big-endian code words.
struct Frame {
    uint8_t header;
    Vec codes; // lanes 0..3
};

Frame read_frame(uint32_t at) {
    uint16_t codes[4];
    for (uint32_t i = 0; i < 4; i++) codes[i] = (uint16_t)(dmem_u8(at + 1 + 2 * i) << 8 | dmem_u8(at + 2 + 2 * i));
    return {dmem_u8(at), _mm_loadl_epi64(reinterpret_cast<const Vec*>(codes))};
}

// The code masks and multipliers, lane 4i + j holding field j of code i.
struct Fields {
    Vec mask, mult;
};

// A frame's sixteen residuals, eight per vector: each code's four fields
// masked and multiplied (the low 16 bits of the product), then below scale
// 12 shifted down by 12 − scale: (r × 0x8000 >> (11 − scale)) >> 16 is r
// over 2^(12 − scale), rounded down.
struct Residuals {
    Vec first, second;
};
Residuals residuals(const Frame& f, const Fields& fields) {
    const Vec pairs = _mm_unpacklo_epi16(f.codes, f.codes);
    const Vec first = _mm_unpacklo_epi32(pairs, pairs), second = _mm_unpackhi_epi32(pairs, pairs);
    const uint32_t scale = f.header >> 4;
    const Vec shift = _mm_cvtsi32_si128(scale < 12 ? (int)(12 - scale) : 0);
    return {_mm_sra_epi16(_mm_mullo_epi16(_mm_and_si128(first, fields.mask), fields.mult), shift),
            _mm_sra_epi16(_mm_mullo_epi16(_mm_and_si128(second, fields.mask), fields.mult), shift)};
}

// Eight outputs from the two samples before them and eight residuals. The
// sums wrap at 32 bits, as pmaddwd's do. The residuals' triangle of products
// with row B reads row B shifted by one lane per residual, zeros shifted in;
// the products go in pairs through pmaddwd, each pair's two coefficients one
// 32-bit lane broadcast.
template <int N>
Vec shifted(Vec b) {
    return _mm_slli_si128(b, 2 * N);
}

// Lanes 0..3 (low) or 4..7 of x·p + y·q as 32-bit sums, `pq` holding p and q
// in each 32-bit lane.
struct PairSums {
    Vec low, high;
};
PairSums madd_pairs(Vec x, Vec y, Vec pq) {
    return {_mm_madd_epi16(_mm_unpacklo_epi16(x, y), pq), _mm_madd_epi16(_mm_unpackhi_epi16(x, y), pq)};
}

// `history` holds the two samples before in each 32-bit lane.
Vec predict_half(Vec a, Vec b, Vec history, Vec r, int16_t c4, int16_t c5) {
    const PairSums terms[5] = {
        madd_pairs(a, b, history),
        madd_pairs(shifted<1>(b), shifted<2>(b), _mm_shuffle_epi32(r, 0x00)),
        madd_pairs(shifted<3>(b), shifted<4>(b), _mm_shuffle_epi32(r, 0x55)),
        madd_pairs(shifted<5>(b), shifted<6>(b), _mm_shuffle_epi32(r, 0xAA)),
        madd_pairs(shifted<7>(b), r, _mm_shuffle_epi32(_mm_insert_epi16(r, c5, 7), 0xFF)),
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
    return _mm_packs_epi32(y_low, y_high);
}

// Lanes 6 and 7 (the last two outputs) in each 32-bit lane.
Vec last_pair(Vec y) { return _mm_shuffle_epi32(y, 0xFF); }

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

    const Vec masks = _mm_loadl_epi64(reinterpret_cast<const Vec*>(load_ulanes(adpcm_at::masks).data()));
    const Vec mults = _mm_loadl_epi64(reinterpret_cast<const Vec*>(load_ulanes(adpcm_at::multipliers).data()));
    const Fields fields{_mm_unpacklo_epi64(masks, masks), _mm_unpacklo_epi64(mults, mults)};
    const int16_t c4 = dmem_s16(adpcm_at::sum_scale);
    const int16_t c5 = dmem_s16(adpcm_at::code_scale);

    uint32_t frames = 0;
    Frame next = read_frame(in);
    // The two samples before each frame: the history in DMEM before the
    // first, then the last two the previous frame stored there.
    Vec history = _mm_unpacklo_epi16(_mm_set1_epi16(dmem_s16(out + history_bytes - 4)),
                                     _mm_set1_epi16(dmem_s16(out + history_bytes - 2)));
    for (uint32_t k = 0; history_bytes * k < count; k++) {
        const Frame f = next;
        const uint32_t entry = dmem_at::codebook + 32u * (f.header & 0xFu);
        const Vec a = load_vec(entry);
        const Vec b = load_vec(entry + 16);
        const Residuals r = residuals(f, fields);

        const uint32_t dst = out + history_bytes * (k + 1);
        const Vec y0 = predict_half(a, b, history, r.first, c4, c5);
        const Vec y1 = predict_half(a, b, last_pair(y0), r.second, c4, c5);
        history = last_pair(y1);

        // The next frame's bytes are read before this frame is stored.
        next = read_frame(in + frame_bytes * (k + 1));
        store_vec(dst, y0);
        store_vec(dst + 16, y1);
        frames = k + 1;
    }

    dma_write(c.rdram, resolve(c.w1), out + history_bytes * frames, history_bytes);
}

} // namespace aspmain::dsp
