// The game data sprintf_recomp reads (pad texts, digit texts, flag tables,
// powers of ten), planted with the values the C library and the SDK use, and
// its output routine registered at its game address. Tests and benchmarks
// that format numbers through the real sprintf_recomp plant these first.
// Depends on the runtime only.
#pragma once

#include <bit>
#include <string>

#include "game/engine/libultra.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"

namespace testkit {

inline void plant_text(uint8_t* rdram, uint32_t a, const std::string& s) {
    for (size_t i = 0; i <= s.size(); i++) recomp::store_b(rdram, a + (uint32_t)i, i < s.size() ? (uint8_t)s[i] : 0);
}

inline void plant_printf_tables(uint8_t* rdram) {
    namespace lu = drimzel::libultra;
    plant_text(rdram, lu::pad_spaces, std::string(32, ' '));
    plant_text(rdram, lu::pad_zeros, std::string(32, '0'));
    plant_text(rdram, lu::digits_lower, "0123456789abcdef");
    plant_text(rdram, lu::digits_upper, "0123456789ABCDEF");
    plant_text(rdram, lu::qualifier_chars, "hlL");
    plant_text(rdram, lu::flag_chars, " +-#0");
    for (uint32_t i = 0; i < 5; i++) recomp::store_w(rdram, lu::flag_bits + 4 * i, 1u << i);
    recomp::store_w(rdram, lu::flag_bits + 20, 0);
    double p = 10.0;
    for (uint32_t i = 0; i < 9; i++, p *= p)
        recomp::store_d(rdram, lu::powers_of_ten + 8 * i, std::bit_cast<uint64_t>(p));
    for (uint32_t i = 0; i < 3; i++) {
        recomp::store_b(rdram, lu::nan_text + i, (uint8_t) "NaN"[i]);
        recomp::store_b(rdram, lu::inf_text + i, (uint8_t) "Inf"[i]);
    }
    plant_text(rdram, lu::zero_digit, "0");
    recomp::store_d(rdram, lu::ten_to_eighth, std::bit_cast<uint64_t>(1e8));
    recomp::overlays::add_loaded_function((int32_t)lu::prout_sprintf_address, proutSprintf);
}

} // namespace testkit
