// The projection a frame's display list (FrameDriver::display_list) loads
// before it draws a scene model, so a test tells a character drawn through
// its viewport's aspect from one scaled off the screen.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "testkit/game_test.hpp"

namespace menus_test {

using Matrix4 = std::array<std::array<double, 4>, 4>;

// The packed matrix at a display-list command's address ("MTX ... addr=").
inline Matrix4 packed_matrix_of(const testkit::Rdram& rdram, const std::string& mtx) {
    const uint32_t a = (uint32_t)std::stoul(mtx.substr(mtx.rfind('=') + 1), nullptr, 16);
    Matrix4 m{};
    for (uint32_t i = 0; i < 4; i++)
        for (uint32_t j = 0; j < 4; j++)
            m[i][j] = rdram.s16(a + 2 * (4 * i + j)) + rdram.r16(a + 32 + 2 * (4 * i + j)) / 65536.0;
    return m;
}

// The projection last loaded (F3DEX's flags: projection 1, load 2) before
// the command `segment_2` (e.g. "SEGMENT 2 base=80205310") that opens a
// scene model's draw; empty when the list does not draw that model.
inline std::optional<Matrix4> projection_before(const std::vector<std::string>& list, const testkit::Rdram& rdram,
                                                const std::string& segment_2) {
    std::optional<Matrix4> projection;
    for (const std::string& c : list) {
        if (c.rfind("MTX params=3 ", 0) == 0) projection = packed_matrix_of(rdram, c);
        if (c == segment_2) return projection;
    }
    return std::nullopt;
}

} // namespace menus_test
