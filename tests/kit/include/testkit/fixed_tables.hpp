// The game data the fixed-point maths reads, made up for tests and
// benchmarks: a sine table (Q15 samples of a turn of 4096), the arctangent
// table of tan h/640 and the identity transform template; and the constants
// of the single-precision sine and cosine. Depends on the runtime only, so
// the benchmarks use it too.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "game/engine/fixed_math.hpp"
#include "game/engine/libultra.hpp"
#include "recomp/gamecode.hpp"

namespace testkit {

inline int16_t sine_sample(uint32_t a) { return (int16_t)std::lround(std::sin(2.0 * M_PI * a / 4096.0) * 32767.0); }
inline int16_t arctangent_sample(uint32_t h) {
    return (int16_t)std::lround(std::atan(h / 640.0) * 4096.0 / (2.0 * M_PI));
}

// Hands every halfword of the three tables to `put` (address, value).
template <typename Put>
void fixed_math_tables(Put&& put) {
    namespace fx = drimzel::fixed;
    for (uint32_t a = 0; a < 4096; a++) put(fx::sine_table + 2 * a, (uint16_t)sine_sample(a));
    for (uint32_t h = 0; h <= 640; h++) put(fx::arctangent_table + 2 * h, (uint16_t)arctangent_sample(h));
    for (uint32_t i = 0; i < fx::transform::size; i += 2) put(fx::identity_transform + i, (uint16_t)0);
    for (int d = 0; d < 3; d++)
        put(fx::transform::m.address(fx::identity_transform) + fx::matrix3::element(d, d).offset(), (uint16_t)4096);
}

inline void load_fixed_math_tables(uint8_t* rdram) {
    fixed_math_tables([rdram](uint32_t a, uint16_t v) { recomp::store_h(rdram, a, v); });
}

// The constants __sinf_recomp and __cosf_recomp read: the Taylor terms of
// both polynomials, 1/pi, pi split in two parts, the large-argument results
// (0.25 and 0.75), a NaN result of 0x7FC01234, and pi/180 for degrees.
inline void load_sine_constants(uint8_t* rdram) {
    namespace lu = drimzel::libultra;
    const double taylor[4] = {-1.0 / 6, 1.0 / 120, -1.0 / 5040, 1.0 / 362880};
    for (uint32_t i = 0; i < 4; i++) {
        recomp::store_d(rdram, lu::sine_coefficients + 8 * i, std::bit_cast<uint64_t>(taylor[i]));
        recomp::store_d(rdram, lu::cosine_coefficients + 8 * i, std::bit_cast<uint64_t>(taylor[i]));
    }
    const double pi_high = 3.1415926218032837;
    recomp::store_d(rdram, lu::sine_inv_pi, std::bit_cast<uint64_t>(1.0 / M_PI));
    recomp::store_d(rdram, lu::sine_pi_high, std::bit_cast<uint64_t>(pi_high));
    recomp::store_d(rdram, lu::sine_pi_low, std::bit_cast<uint64_t>(M_PI - pi_high));
    recomp::store_f(rdram, lu::sine_large_result, 0.25f);
    recomp::store_f(rdram, lu::cosine_large_result, 0.75f);
    recomp::store_w(rdram, lu::nan_result, 0x7FC01234u);
    recomp::store_d(rdram, lu::degrees_to_radians, std::bit_cast<uint64_t>(M_PI / 180.0));
}

} // namespace testkit
