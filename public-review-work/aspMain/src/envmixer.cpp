// EnvelopeMix: one voice's samples into the dry and wet outputs of both
// sides under per-lane volumes that ramp exponentially toward their targets.
#include <array>

#include "dsp.hpp"

namespace aspmain::dsp {

namespace {

namespace envelope_at {
constexpr uint32_t lane_vector = 0x50; // Q: start volume per lane
constexpr uint32_t weights = 0xB0;     // B: first-group interpolation weights
constexpr uint32_t unity = 0x0C;       // C6
constexpr uint32_t left_start = 0x366;
constexpr uint32_t right_start = 0x368;
constexpr uint32_t parameters = 0x370;  // the SetVolume fields, as eight s16
constexpr uint32_t wet_scratch = 0xFE0; // wet outputs without AudioFlagAux
} // namespace envelope_at

// EnvelopeMixerState, as loaded at the state scratch.
namespace envelope_state {
constexpr uint32_t size = 80;
constexpr uint32_t left_integer = 0x00;
constexpr uint32_t left_fraction = 0x10;
constexpr uint32_t right_integer = 0x20;
constexpr uint32_t right_fraction = 0x30;
constexpr uint32_t parameters = 0x40;
} // namespace envelope_state

// Parameter vector lanes.
namespace param {
constexpr int left_target = 0, left_rate_hi = 1, left_rate_lo = 2;
constexpr int right_target = 3, right_rate_hi = 4, right_rate_lo = 5;
constexpr int dry_gain = 6, wet_gain = 7;
} // namespace param

struct Side {
    Lanes integer;
    ULanes fraction;
    int16_t target;
    int16_t rate_hi;
    uint16_t rate_lo;

    void set(int i, int64_t v) {
        integer[i] = sat16(v >> 16);
        fraction[i] = low16(v);
    }

    // V ← floor(V × rate / 65536) per lane: the products of the integer and
    // fraction parts with the rate's halves, summed as the accumulator does.
    void step() {
        const Vec i = to_vec(integer), f = to_vec(fraction);
        const Vec hi = _mm_set1_epi16(rate_hi), lo = _mm_set1_epi16((int16_t)rate_lo);
        // integer × rate_hi counts at 2^16: the whole product is the upper
        // part; the rest are added to it as the accumulator slices them.
        WideLanes v = WideLanes::upper(mul_ss(i, hi));
        const Products low_low{_mm_mulhi_epu16(f, lo), _mm_setzero_si128()};
        v.add(low_low).add(mul_us(lo, i)).add(mul_us(f, hi));
        v.carry();
        integer = from_vec<Lanes>(v.sat_high());
        fraction = from_vec<ULanes>(v.clamped_low());
    }

    // A rising ramp stops at its target compared unsigned, any other ramp at
    // its target compared signed.
    void clamp() {
        const Vec t = _mm_set1_epi16(target);
        if (rate_hi > 0) {
            const Vec flip = _mm_set1_epi16(INT16_MIN);
            const Vec m = _mm_min_epi16(_mm_xor_si128(to_vec(integer), flip), _mm_xor_si128(t, flip));
            integer = from_vec<Lanes>(_mm_xor_si128(m, flip));
        } else {
            integer = from_vec<Lanes>(_mm_max_epi16(to_vec(integer), t));
        }
    }

    // The first group of a new voice: between the start volume and one rate
    // step, weighted per lane.
    void first_group(int16_t s, const Lanes& q, const ULanes& b) {
        const int64_t pm = acc48((int64_t)s * rate_lo + (int64_t)s * rate_hi * 65536);
        const int16_t pi = sat16(pm >> 16);
        const uint16_t pf = low16(pm);
        const int32_t d = (int32_t)((uint32_t)(uint16_t)sat16(pi - s) << 16 | pf);
        for (int i = 0; i < 8; i++) {
            const int64_t v = (int64_t)q[i] * s * 65536 + (((int64_t)b[i] * d) >> 16);
            set(i, acc48(v));
        }
    }
};

struct Outputs {
    uint32_t dry_left, dry_right, wet_left, wet_right;
};

void mix_group(const Side& left, const Side& right, int16_t dry, int16_t wet, int16_t unity, uint32_t in,
               const Outputs& o) {
    const Lanes x = load_lanes(in);
    Lanes dl = load_lanes(o.dry_left), dr = load_lanes(o.dry_right);
    Lanes wl = load_lanes(o.wet_left), wr = load_lanes(o.wet_right);
    dl = mix_lanes(dl, unity, x, vmulf(left.integer, dry));
    wl = mix_lanes(wl, unity, x, vmulf(left.integer, wet));
    dr = mix_lanes(dr, unity, x, vmulf(right.integer, dry));
    wr = mix_lanes(wr, unity, x, vmulf(right.integer, wet));
    // All four are read before any is stored; without AudioFlagAux both wet
    // outputs are the scratch quad and the right side's sum stays there.
    store_lanes(o.dry_left, dl);
    store_lanes(o.dry_right, dr);
    store_lanes(o.wet_left, wl);
    store_lanes(o.wet_right, wr);
}

} // namespace

void envelope_load(const Command& c) {
    if (!(c.flags() & AudioFlagInit)) {
        dma_read(c.rdram, dmem_at::state_scratch, resolve(c.w1), envelope_state::size);
    }
}

void envelope_run(const Command& c) {
    const uint32_t scratch = dmem_at::state_scratch;
    const bool init = (c.flags() & AudioFlagInit) != 0;
    const bool aux = (c.flags() & AudioFlagAux) != 0;

    const Lanes params = load_lanes(init ? envelope_at::parameters : scratch + envelope_state::parameters);
    Side left{}, right{};
    left.target = params[param::left_target];
    left.rate_hi = params[param::left_rate_hi];
    left.rate_lo = (uint16_t)params[param::left_rate_lo];
    right.target = params[param::right_target];
    right.rate_hi = params[param::right_rate_hi];
    right.rate_lo = (uint16_t)params[param::right_rate_lo];
    const int16_t dry = params[param::dry_gain];
    const int16_t wet = params[param::wet_gain];
    const int16_t unity = dmem_s16(envelope_at::unity);

    uint32_t in = in_buffer();
    Outputs o{out_buffer(), dmem_u16(params_at::dryRight), envelope_at::wet_scratch, envelope_at::wet_scratch};
    if (aux) {
        o.wet_left = dmem_u16(params_at::wetLeft);
        o.wet_right = dmem_u16(params_at::wetRight);
    }
    int32_t count = (int32_t)byte_count();
    auto advance = [&] {
        in += 16;
        o.dry_left += 16;
        o.dry_right += 16;
        if (aux) {
            o.wet_left += 16;
            o.wet_right += 16;
        }
        count -= 16;
    };

    if (init) {
        const Lanes q = load_lanes(envelope_at::lane_vector);
        const ULanes b = load_ulanes(envelope_at::weights);
        left.first_group(dmem_s16(envelope_at::left_start), q, b);
        right.first_group(dmem_s16(envelope_at::right_start), q, b);
        left.clamp();
        right.clamp();
        mix_group(left, right, dry, wet, unity, in, o);
        advance();
    } else {
        left.integer = load_lanes(scratch + envelope_state::left_integer);
        left.fraction = load_ulanes(scratch + envelope_state::left_fraction);
        right.integer = load_lanes(scratch + envelope_state::right_integer);
        right.fraction = load_ulanes(scratch + envelope_state::right_fraction);
    }

    do {
        left.step();
        right.step();
        left.clamp();
        right.clamp();
        mix_group(left, right, dry, wet, unity, in, o);
        advance();
    } while (count > 0);

    store_lanes(scratch + envelope_state::left_integer, left.integer);
    store_lanes(scratch + envelope_state::left_fraction, left.fraction);
    store_lanes(scratch + envelope_state::right_integer, right.integer);
    store_lanes(scratch + envelope_state::right_fraction, right.fraction);
    store_lanes(scratch + envelope_state::parameters, params);
    dma_write(c.rdram, resolve(c.w1), scratch, envelope_state::size);
}

} // namespace aspmain::dsp
