// The game data sprintf_recomp reads (pad texts, digit texts, flag tables,
// powers of ten), planted with the values the C library and the SDK use, and
// its output routine registered at its game address. Tests and benchmarks
// that format numbers through the real sprintf_recomp plant these first.
// Depends on the runtime only.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "game/engine/libultra.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"

namespace testkit {

// The tables as bytes at game addresses: `put(address, bytes)` for each.
template <typename Put>
void printf_table_bytes(Put put) {
    namespace lu = drimzel::libultra;
    auto text = [&](uint32_t a, const std::string& s) {
        std::vector<uint8_t> b(s.begin(), s.end());
        b.push_back(0);
        put(a, b);
    };
    auto word = [&](uint32_t a, uint32_t v) {
        put(a, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
    };
    auto dword = [&](uint32_t a, double d) {
        const uint64_t v = std::bit_cast<uint64_t>(d);
        word(a, (uint32_t)(v >> 32));
        word(a + 4, (uint32_t)v);
    };
    text(lu::pad_spaces, std::string(32, ' '));
    text(lu::pad_zeros, std::string(32, '0'));
    text(lu::digits_lower, "0123456789abcdef");
    text(lu::digits_upper, "0123456789ABCDEF");
    text(lu::qualifier_chars, "hlL");
    text(lu::flag_chars, " +-#0");
    for (uint32_t i = 0; i < 5; i++) word(lu::flag_bits + 4 * i, 1u << i);
    word(lu::flag_bits + 20, 0);
    double p = 10.0;
    for (uint32_t i = 0; i < 9; i++, p *= p) dword(lu::powers_of_ten + 8 * i, p);
    put(lu::nan_text, {'N', 'a', 'N'});
    put(lu::inf_text, {'I', 'n', 'f'});
    text(lu::zero_digit, "0");
    dword(lu::ten_to_eighth, 1e8);
}

inline void plant_text(uint8_t* rdram, uint32_t a, const std::string& s) {
    for (size_t i = 0; i <= s.size(); i++) recomp::store_b(rdram, a + (uint32_t)i, i < s.size() ? (uint8_t)s[i] : 0);
}

inline void plant_printf_tables(uint8_t* rdram) {
    namespace lu = drimzel::libultra;
    printf_table_bytes([rdram](uint32_t a, const std::vector<uint8_t>& b) {
        for (size_t i = 0; i < b.size(); i++) recomp::store_b(rdram, a + (uint32_t)i, b[i]);
    });
    recomp::overlays::add_loaded_function((int32_t)lu::prout_sprintf_address, proutSprintf);
}

} // namespace testkit
