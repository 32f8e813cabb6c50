// The console's 4-bit ADPCM format written from its description: a small
// encoder and an independent decoder, for tests of the microcode's decoder
// and of the game's sample loading.
//
// A frame is 9 bytes: a header (scale in the high nibble, predictor index in
// the low nibble) and sixteen signed 4-bit codes, high nibble first. Each code
// times 2^scale is a residual. An order-2 predictor entry is two rows of eight
// Q11 coefficients: row 0 weighs the sample two before the half-frame, row 1
// the sample just before it, and row 1 also carries each residual into the
// later samples of its half. out = clamp((prediction + 2048·residual) >> 11).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testkit::adpcm {

using Entry = std::array<std::array<int16_t, 8>, 2>;

struct Book {
    std::vector<Entry> entries;

    // The codebook's halfwords as they lie in memory: entry by entry, row 0
    // then row 1.
    std::vector<int16_t> words() const {
        std::vector<int16_t> w;
        for (const Entry& e : entries)
            for (const auto& row : e) w.insert(w.end(), row.begin(), row.end());
        return w;
    }
};

constexpr size_t frame_bytes = 9;
constexpr size_t frame_samples = 16;

// Expanded rows of the predictor x[n] = a1·x[n−1] + a2·x[n−2].
inline Entry predictor_rows(double a1, double a2) {
    Entry rows{};
    for (int which = 0; which < 2; which++) {
        double before2 = which == 0 ? 1.0 : 0.0, before1 = which == 0 ? 0.0 : 1.0;
        for (int k = 0; k < 8; k++) {
            double y = a1 * before1 + a2 * before2;
            rows[which][k] = (int16_t)std::lround(y * 2048.0);
            before2 = before1;
            before1 = y;
        }
    }
    return rows;
}

// Four predictors that suit different signals: none, a resonance, a hold
// and a damped one.
inline Book test_book() {
    return {{predictor_rows(0, 0), predictor_rows(1.8, -0.85), predictor_rows(1.0, 0.0), predictor_rows(1.2, -0.5)}};
}

inline int16_t clamp16(int64_t v) { return (int16_t)std::clamp<int64_t>(v, -32768, 32767); }

inline int nibble(const uint8_t* frame, int i) {
    int n = (i % 2 == 0) ? frame[1 + i / 2] >> 4 : frame[1 + i / 2] & 15;
    return n >= 8 ? n - 16 : n;
}

// Decodes one half-frame: residuals r[0..7] after the samples x2, x1.
inline void decode_half(const Entry& e, int16_t& x2, int16_t& x1, const int* r, int16_t* out) {
    for (int k = 0; k < 8; k++) {
        int64_t total = (int64_t)e[0][k] * x2 + (int64_t)e[1][k] * x1 + 2048 * (int64_t)r[k];
        for (int j = 0; j < k; j++) total += (int64_t)e[1][k - 1 - j] * r[j];
        out[k] = clamp16(total >> 11);
    }
    x2 = out[6];
    x1 = out[7];
}

// Decodes one frame after the samples x2, x1 and leaves its last two there.
inline void decode_frame(const Book& book, const uint8_t* frame, int16_t& x2, int16_t& x1, int16_t* out) {
    int scale = frame[0] >> 4;
    const Entry& e = book.entries.at(frame[0] & 15);
    int r[16];
    for (int i = 0; i < 16; i++) r[i] = nibble(frame, i) * (1 << scale);
    decode_half(e, x2, x1, r, out);
    decode_half(e, x2, x1, r + 8, out + 8);
}

inline std::vector<int16_t> reference_decode(const std::vector<uint8_t>& data, const Book& book, int16_t x2 = 0,
                                             int16_t x1 = 0) {
    std::vector<int16_t> out;
    for (size_t f = 0; f + frame_bytes <= data.size(); f += frame_bytes) {
        int16_t y[16];
        decode_frame(book, &data[f], x2, x1, y);
        out.insert(out.end(), y, y + 16);
    }
    return out;
}

// A small encoder: each frame takes the predictor and scale (0..12) that
// reproduce the wave best, choosing each code from the prediction so far.
inline std::vector<uint8_t> encode(const std::vector<int16_t>& wave, const Book& book) {
    std::vector<uint8_t> data;
    int16_t x2 = 0, x1 = 0;
    for (size_t f = 0; f + frame_samples <= wave.size(); f += frame_samples) {
        double best_err = INFINITY;
        std::array<uint8_t, 9> best{};
        for (size_t p = 0; p < book.entries.size(); p++) {
            for (int s = 0; s <= 12; s++) {
                const auto& e = book.entries[p];
                std::array<uint8_t, 9> frame{};
                frame[0] = (uint8_t)(s << 4 | p);
                int16_t b2 = x2, b1 = x1;
                double err = 0;
                for (int h = 0; h < 2; h++) {
                    int r[8];
                    int16_t y[8];
                    for (int k = 0; k < 8; k++) {
                        int64_t pred = (int64_t)e[0][k] * b2 + (int64_t)e[1][k] * b1;
                        for (int j = 0; j < k; j++) pred += (int64_t)e[1][k - 1 - j] * r[j];
                        double want = (wave[f + 8 * h + k] * 2048.0 - (double)pred) / 2048.0;
                        int n = (int)std::clamp<long>(std::lround(want / (1 << s)), -8, 7);
                        r[k] = n * (1 << s);
                        int idx = 8 * h + k;
                        frame[1 + idx / 2] |= (uint8_t)((n & 15) << (idx % 2 == 0 ? 4 : 0));
                    }
                    decode_half(e, b2, b1, r, y);
                    for (int k = 0; k < 8; k++) err += std::pow(y[k] - wave[f + 8 * h + k], 2);
                }
                if (err < best_err) {
                    best_err = err;
                    best = frame;
                }
            }
        }
        data.insert(data.end(), best.begin(), best.end());
        int16_t y[16];
        decode_frame(book, best.data(), x2, x1, y);
    }
    return data;
}

// Segments of 64 samples that favour different predictors and scales: a
// growing sine, a constant level, noise over a sine, a slow and a loud sine.
inline std::vector<int16_t> test_wave(size_t n) {
    std::vector<int16_t> w(n);
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        const double t = (double)i;
        double v = 0;
        switch ((i / 64) % 5) {
        case 0:
            v = (200.0 + 60.0 * t) * std::sin(0.11 * t);
            break;
        case 1:
            v = 6000.0;
            break;
        case 2:
            v = 3000.0 * std::sin(0.2 * t) + (double)((seed >> 16) % 4001) - 2000.0;
            break;
        case 3:
            v = 9000.0 * std::sin(0.03 * t);
            break;
        default:
            v = 20000.0 * std::sin(0.3 * t);
            break;
        }
        w[i] = (int16_t)std::clamp(v, -30000.0, 30000.0);
    }
    return w;
}

} // namespace testkit::adpcm
