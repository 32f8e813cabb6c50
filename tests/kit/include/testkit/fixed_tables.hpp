// The game data the fixed-point maths reads, made up for tests and
// benchmarks: a sine table (Q15 samples of a turn of 4096), the arctangent
// table of tan h/640 and the identity transform template. Depends on the
// runtime only, so the benchmarks use it too.
#pragma once

#include <cmath>
#include <cstdint>

#include "game/engine/fixed_math.hpp"
#include "recomp/gamecode.hpp"

namespace testkit {

inline int16_t sine_sample(uint32_t a) { return (int16_t)std::lround(std::sin(2.0 * M_PI * a / 4096.0) * 32767.0); }
inline int16_t arctangent_sample(uint32_t h) {
    return (int16_t)std::lround(std::atan(h / 640.0) * 4096.0 / (2.0 * M_PI));
}

inline void load_fixed_math_tables(uint8_t* rdram) {
    namespace fx = drimzel::fixed;
    for (uint32_t a = 0; a < 4096; a++) recomp::store_h(rdram, fx::sine_table + 2 * a, (uint16_t)sine_sample(a));
    for (uint32_t h = 0; h <= 640; h++)
        recomp::store_h(rdram, fx::arctangent_table + 2 * h, (uint16_t)arctangent_sample(h));
    for (uint32_t i = 0; i < fx::transform::size; i += 4) recomp::store_w(rdram, fx::identity_transform + i, 0);
    for (int d = 0; d < 3; d++)
        recomp::set(rdram, fx::transform::m.address(fx::identity_transform), fx::matrix3::element(d, d), (int16_t)4096);
}

} // namespace testkit
