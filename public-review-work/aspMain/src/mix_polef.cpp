// Mix (a buffer scaled by a gain added into another) and PoleFilter (a
// two-pole low-pass filter over a buffer, its coefficients at DMEM 0x4C0).
#include <algorithm>
#include <array>

#include "dsp.hpp"

namespace aspmain::dsp {

namespace {
constexpr uint32_t unity_at = 0x0C;             // C6
constexpr uint32_t pole_h1 = dmem_at::codebook; // H1
constexpr uint32_t pole_h2 = dmem_at::codebook + 16;
constexpr uint32_t pole_state_size = 8;

uint32_t round_up(uint32_t n, uint32_t to) { return (n + to - 1) / to * to; }
} // namespace

void mix(const Command& c) {
    const int16_t gain = (int16_t)c.field_a();
    const int16_t unity = dmem_s16(unity_at);
    const uint32_t src = (c.w1 >> 16) + dmem_at::buffers;
    const uint32_t dst = (c.w1 & 0xFFFFu) + dmem_at::buffers;
    const uint32_t n = round_up(byte_count(), 32);
    for (uint32_t off = 0; off < n; off += 16) {
        const Lanes s = load_lanes(src + off);
        store_lanes(dst + off, mix_lanes(load_lanes(dst + off), unity, s, gain));
    }
}

bool pole_load(const Command& c) {
    if (byte_count() == 0) return false;
    if (!(c.flags() & AudioFlagInit)) {
        dma_read(c.rdram, dmem_at::state_scratch, resolve(c.w1), pole_state_size);
    }
    return true;
}

void pole_run(const Command& c) {
    const uint32_t groups = round_up(byte_count(), 16) / 16;
    if (groups == 0) return;
    const int16_t gain = (int16_t)c.field_a();
    const bool init = (c.flags() & AudioFlagInit) != 0;

    int16_t l1 = init ? 0 : dmem_s16(dmem_at::state_scratch + 4);
    int16_t l2 = init ? 0 : dmem_s16(dmem_at::state_scratch + 6);

    const Lanes h1 = load_lanes(pole_h1);
    const Lanes h2 = load_lanes(pole_h2);
    // The input's contribution through the recursion: H2 scaled by the gain,
    // after eight zeros so that lane i of the row from 7 - k holds the
    // coefficient of input k (zero for k >= i).
    const int32_t u = (uint16_t)(gain * 4);
    std::array<int16_t, 16> h2s{};
    for (int i = 0; i < 8; i++) h2s[8 + i] = (int16_t)((h2[i] * u) >> 16);
    Lanes scaled;
    std::copy(h2s.begin() + 8, h2s.end(), scaled.begin());
    store_lanes(pole_h2, scaled);

    uint32_t in = in_buffer();
    uint32_t out = out_buffer();
    Lanes x = load_lanes(in);
    for (uint32_t g = 0; g < groups; g++) {
        uint32_t s[8];
        for (int i = 0; i < 8; i++) {
            s[i] = (uint32_t)(h1[i] * l1) + (uint32_t)(h2[i] * l2) + (uint32_t)(gain * x[i]);
        }
        for (int k = 0; k < 7; k++) {
            for (int i = 0; i < 8; i++) s[i] += (uint32_t)(h2s[7 - k + i] * x[k]);
        }
        Lanes y;
        for (int i = 0; i < 8; i++) y[i] = sat16((int32_t)s[i] >> 14);
        // The next group's input is read before this group is stored.
        in += 16;
        x = load_lanes(in);
        store_lanes(out, y);
        out += 16;
        l1 = y[6];
        l2 = y[7];
    }
    dma_write(c.rdram, resolve(c.w1), out - pole_state_size, pole_state_size);
}

} // namespace aspmain::dsp
