// The game data the SDK routines read, planted in rdram with the values the
// C library and the SDK use.
#pragma once

#include <cmath>
#include <cstring>

#include "game/engine/libultra.hpp"
#include "testkit/game_test.hpp"
#include "testkit/printf_tables.hpp"

namespace libultra_test {

using namespace drimzel::libultra;
using testkit::GameAddr;

class LibultraTest : public testkit::GameTest {
protected:
    void SetUp() override { testkit::plant_printf_tables(rdram.get()); }

    void text(GameAddr a, const std::string& s) { testkit::plant_text(rdram.get(), a, s); }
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
