// The game data the fixed-point maths reads, made up for tests and
// benchmarks: a sine table (Q15 samples of a turn of 4096), the arctangent
// table of tan h/640 and the identity transform template; and the constants
// of the single-precision sine and cosine. Depends on the runtime only, so
// the benchmarks use it too.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/engine/fixed_math.hpp"
#include "game/engine/libultra.hpp"
#include "recomp/gamecode.hpp"

namespace testkit {

inline int16_t sine_sample(uint32_t a) { return (int16_t)std::lround(std::sin(2.0 * M_PI * a / 4096.0) * 32767.0); }
inline int16_t arctangent_sample(uint32_t h) {
    return (int16_t)std::lround(std::atan(h / 640.0) * 4096.0 / (2.0 * M_PI));
}

// The tables as `put(address, big-endian bytes)` for each.
template <typename Put>
void fixed_math_table_bytes(Put put) {
    namespace fx = drimzel::fixed;
    auto halves = [&](uint32_t a, uint32_t count, auto value) {
        std::vector<uint8_t> b(2 * count);
        for (uint32_t i = 0; i < count; i++) {
            const auto v = (uint16_t)value(i);
            b[2 * i] = (uint8_t)(v >> 8);
            b[2 * i + 1] = (uint8_t)v;
        }
        put(a, b);
    };
    halves(fx::sine_table, 4096, sine_sample);
    halves(fx::arctangent_table, 641, arctangent_sample);
    put(fx::identity_transform, std::vector<uint8_t>(fx::transform::size, 0));
    const uint32_t m = fx::transform::m.address(fx::identity_transform);
    for (int d = 0; d < 3; d++) halves(fx::matrix3::element(d, d).address(m), 1, [](uint32_t) { return 4096; });
}

// A `put` into game memory.
inline auto game_memory_put(uint8_t* rdram) {
    return [rdram](uint32_t a, const std::vector<uint8_t>& b) {
        for (size_t i = 0; i < b.size(); i++) recomp::store_b(rdram, a + (uint32_t)i, b[i]);
    };
}

inline void load_fixed_math_tables(uint8_t* rdram) { fixed_math_table_bytes(game_memory_put(rdram)); }

// The constants __sinf_recomp and __cosf_recomp read: the Taylor terms of
// both polynomials, 1/pi, pi split in two parts, the large-argument results
// (0.25 and 0.75), a NaN result of 0x7FC01234, and pi/180 for degrees; as
// `put(address, big-endian bytes)` for each.
template <typename Put>
void sine_constant_bytes(Put put) {
    namespace lu = drimzel::libultra;
    auto word = [&](uint32_t a, uint32_t v) {
        put(a, std::vector<uint8_t>{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
    };
    auto dword = [&](uint32_t a, double d) {
        const uint64_t v = std::bit_cast<uint64_t>(d);
        word(a, (uint32_t)(v >> 32));
        word(a + 4, (uint32_t)v);
    };
    const double taylor[4] = {-1.0 / 6, 1.0 / 120, -1.0 / 5040, 1.0 / 362880};
    for (uint32_t i = 0; i < 4; i++) {
        dword(lu::sine_coefficients + 8 * i, taylor[i]);
        dword(lu::cosine_coefficients + 8 * i, taylor[i]);
    }
    const double pi_high = 3.1415926218032837;
    dword(lu::sine_inv_pi, 1.0 / M_PI);
    dword(lu::sine_pi_high, pi_high);
    dword(lu::sine_pi_low, M_PI - pi_high);
    word(lu::sine_large_result, std::bit_cast<uint32_t>(0.25f));
    word(lu::cosine_large_result, std::bit_cast<uint32_t>(0.75f));
    word(lu::nan_result, 0x7FC01234u);
    dword(lu::degrees_to_radians, M_PI / 180.0);
}

inline void load_sine_constants(uint8_t* rdram) { sine_constant_bytes(game_memory_put(rdram)); }

} // namespace testkit
