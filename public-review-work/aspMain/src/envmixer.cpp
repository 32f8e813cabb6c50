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

// One side's lane volumes (integer parts and fractions) and its ramp, held
// in registers across the command's groups.
struct Side {
    Vec integer;
    Vec fraction;
    Vec target;
    Vec rate_hi;
    Vec rate_lo;
    bool rising;

    Side(int16_t t, int16_t hi, uint16_t lo)
        : integer(_mm_setzero_si128()), fraction(_mm_setzero_si128()), target(_mm_set1_epi16(t)),
          rate_hi(_mm_set1_epi16(hi)), rate_lo(_mm_set1_epi16((int16_t)lo)), rising(hi > 0) {}

    // V ← floor(V × rate / 65536) per lane: the products of the integer and
    // fraction parts with the rate's halves, summed as the accumulator does.
    void step() {
        // integer × rate_hi counts at 2^16: the whole product is the upper
        // part; the rest are added to it as the accumulator slices them.
        WideLanes v = WideLanes::upper(mul_ss(integer, rate_hi));
        v.add_low(_mm_mulhi_epu16(fraction, rate_lo)).add(mul_us(rate_lo, integer)).add(mul_us(fraction, rate_hi));
        v.carry();
        integer = v.sat_high();
        fraction = v.clamped_low();
    }

    // A rising ramp stops at its target compared unsigned, any other ramp at
    // its target compared signed.
    void clamp() {
        if (rising) {
            const Vec flip = _mm_set1_epi16(INT16_MIN);
            integer = _mm_xor_si128(_mm_min_epi16(_mm_xor_si128(integer, flip), _mm_xor_si128(target, flip)), flip);
        } else {
            integer = _mm_max_epi16(integer, target);
        }
    }

    // The first group of a new voice: between the start volume and one rate
    // step, weighted per lane.
    void first_group(int16_t s, const Lanes& q, const ULanes& b) {
        const int16_t hi = (int16_t)_mm_cvtsi128_si32(rate_hi);
        const uint16_t lo = (uint16_t)_mm_cvtsi128_si32(rate_lo);
        const int64_t pm = acc48((int64_t)s * lo + (int64_t)s * hi * 65536);
        const int16_t pi = sat16(pm >> 16);
        const uint16_t pf = low16(pm);
        const int32_t d = (int32_t)((uint32_t)(uint16_t)sat16(pi - s) << 16 | pf);
        Lanes in;
        ULanes fr;
        for (int i = 0; i < 8; i++) {
            const int64_t v = acc48((int64_t)q[i] * s * 65536 + (((int64_t)b[i] * d) >> 16));
            in[i] = sat16(v >> 16);
            fr[i] = low16(v);
        }
        integer = to_vec(in);
        fraction = to_vec(fr);
    }
};

struct Outputs {
    uint32_t in, dry_left, dry_right, wet_left, wet_right;

    // On to the next group; without AudioFlagAux the wet outputs stay.
    void advance(bool aux) {
        in += 16;
        dry_left += 16;
        dry_right += 16;
        if (aux) {
            wet_left += 16;
            wet_right += 16;
        }
    }
};

// The DMEM accesses of a run checked whole, and of any other.
struct CheckedRun {
    static Vec load(uint32_t a) { return load_in_range(a); }
    static void store(uint32_t a, Vec v) { store_in_range(a, v); }
};
struct AnyRun {
    static Vec load(uint32_t a) { return load_vec(a); }
    static void store(uint32_t a, Vec v) { store_vec(a, v); }
};

struct Gains {
    Vec dry, wet;
    int16_t unity;
};

template <class Access>
void mix_group(const Side& left, const Side& right, const Gains& g, const Outputs& o) {
    const Vec x = Access::load(o.in);
    Vec dl = Access::load(o.dry_left), dr = Access::load(o.dry_right);
    Vec wl = Access::load(o.wet_left), wr = Access::load(o.wet_right);
    dl = mix_lanes(dl, g.unity, x, vmulf(left.integer, g.dry));
    wl = mix_lanes(wl, g.unity, x, vmulf(left.integer, g.wet));
    dr = mix_lanes(dr, g.unity, x, vmulf(right.integer, g.dry));
    wr = mix_lanes(wr, g.unity, x, vmulf(right.integer, g.wet));
    // All four are read before any is stored; without AudioFlagAux both wet
    // outputs are the scratch quad and the right side's sum stays there.
    Access::store(o.dry_left, dl);
    Access::store(o.dry_right, dr);
    Access::store(o.wet_left, wl);
    Access::store(o.wet_right, wr);
}

// The groups after the first of a new voice: at least one, on while bytes
// of the count remain.
template <class Access>
void mix_groups(Side& left, Side& right, const Gains& g, Outputs o, bool aux, uint32_t groups) {
    for (uint32_t k = 0; k < groups; k++) {
        left.step();
        right.step();
        left.clamp();
        right.clamp();
        mix_group<Access>(left, right, g, o);
        o.advance(aux);
    }
}

uint32_t groups_of(int32_t count) { return count > 16 ? ((uint32_t)count + 15) / 16 : 1; }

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

    const Vec params = load_vec(init ? envelope_at::parameters : scratch + envelope_state::parameters);
    const Lanes p = from_vec<Lanes>(params);
    Side left(p[param::left_target], p[param::left_rate_hi], (uint16_t)p[param::left_rate_lo]);
    Side right(p[param::right_target], p[param::right_rate_hi], (uint16_t)p[param::right_rate_lo]);
    const Gains gains{_mm_set1_epi16(p[param::dry_gain]), _mm_set1_epi16(p[param::wet_gain]),
                      dmem_s16(envelope_at::unity)};

    Outputs o{in_buffer(), out_buffer(), dmem_u16(params_at::dryRight), envelope_at::wet_scratch,
              envelope_at::wet_scratch};
    if (aux) {
        o.wet_left = dmem_u16(params_at::wetLeft);
        o.wet_right = dmem_u16(params_at::wetRight);
    }
    const int32_t count = (int32_t)byte_count();

    if (init) {
        const Lanes q = load_lanes(envelope_at::lane_vector);
        const ULanes b = load_ulanes(envelope_at::weights);
        left.first_group(dmem_s16(envelope_at::left_start), q, b);
        right.first_group(dmem_s16(envelope_at::right_start), q, b);
        left.clamp();
        right.clamp();
        mix_group<AnyRun>(left, right, gains, o);
        o.advance(aux);
    } else {
        left.integer = load_vec(scratch + envelope_state::left_integer);
        left.fraction = load_vec(scratch + envelope_state::left_fraction);
        right.integer = load_vec(scratch + envelope_state::right_integer);
        right.fraction = load_vec(scratch + envelope_state::right_fraction);
    }

    const uint32_t groups = groups_of(init ? count - 16 : count);
    const uint32_t run = 16 * groups, wet_run = aux ? run : 16;
    if (run_in_range(o.in, run) && run_in_range(o.dry_left, run) && run_in_range(o.dry_right, run) &&
        run_in_range(o.wet_left, wet_run) && run_in_range(o.wet_right, wet_run)) {
        const Outputs masked{o.in & 0xFFFu, o.dry_left & 0xFFFu, o.dry_right & 0xFFFu, o.wet_left & 0xFFFu,
                             o.wet_right & 0xFFFu};
        mix_groups<CheckedRun>(left, right, gains, masked, aux, groups);
    } else {
        mix_groups<AnyRun>(left, right, gains, o, aux, groups);
    }

    store_vec(scratch + envelope_state::left_integer, left.integer);
    store_vec(scratch + envelope_state::left_fraction, left.fraction);
    store_vec(scratch + envelope_state::right_integer, right.integer);
    store_vec(scratch + envelope_state::right_fraction, right.fraction);
    store_vec(scratch + envelope_state::parameters, params);
    dma_write(c.rdram, resolve(c.w1), scratch, envelope_state::size);
}

} // namespace aspmain::dsp
