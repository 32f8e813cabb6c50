// The game data the SDK routines read, planted in rdram with the values the
// C library and the SDK use.
#pragma once

#include <cmath>
#include <cstring>

#include "game/engine/libultra.hpp"
#include "testkit/game_test.hpp"

namespace libultra_test {

using namespace drimzel::libultra;
using testkit::GameAddr;

class LibultraTest : public testkit::GameTest {
protected:
    void SetUp() override {
        text(pad_spaces, std::string(32, ' '));
        text(pad_zeros, std::string(32, '0'));
        text(digits_lower, "0123456789abcdef");
        text(digits_upper, "0123456789ABCDEF");
        text(qualifier_chars, "hlL");
        text(flag_chars, " +-#0");
        for (uint32_t i = 0; i < 5; i++) rdram.w32(flag_bits + 4 * i, 1u << i);
        rdram.w32(flag_bits + 20, 0);
        double p = 10.0;
        for (uint32_t i = 0; i < 9; i++, p *= p) dbl(powers_of_ten + 8 * i, p);
        rdram.bytes(nan_text, {'N', 'a', 'N'});
        rdram.bytes(inf_text, {'I', 'n', 'f'});
        text(zero_digit, "0");
        dbl(ten_to_eighth, 1e8);
        testkit::register_function(prout_sprintf_address, proutSprintf);
    }

    void text(GameAddr a, const std::string& s) {
        for (size_t i = 0; i <= s.size(); i++) rdram.w8(a + (uint32_t)i, i < s.size() ? (uint8_t)s[i] : 0);
    }
    std::string read_text(GameAddr a) const {
        std::string s;
        for (uint8_t c; (c = rdram.r8(a + (uint32_t)s.size())) != 0;) s += (char)c;
        return s;
    }
    void dbl(GameAddr a, double v) { rdram.w64(a, std::bit_cast<uint64_t>(v)); }

    // sprintf_recomp into buffer with the format planted at format_at.
    template <typename... Args>
    std::string format(const std::string& fmt, Args... values) {
        text(format_at, fmt);
        rdram.w8(buffer + 600, 0x5A);
        count = call(sprintf_recomp, buffer, format_at, values...);
        expect_stack_balanced();
        return read_text(buffer);
    }

    static constexpr GameAddr format_at = 0x80300000u, buffer = 0x80301000u, strings = 0x80302000u;
    int32_t count = 0;
};

} // namespace libultra_test
