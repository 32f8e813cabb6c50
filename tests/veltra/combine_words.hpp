// The set-combine command's two words as the console's combine macro packs
// them from the input numbers of its published lists: colour A, B, C, D and
// alpha A, B, C, D of cycle 0, then of cycle 1.
#pragma once

#include <cstdint>

#include "veltra/interop_draw_types.hpp"

namespace veltra_test {

struct CombineCycle {
    uint32_t a, b, c, d;     // colour
    uint32_t aa, ab, ac, ad; // alpha
};

// Inputs that read nothing: the zero of every list.
constexpr CombineCycle zeroCycle{15, 15, 31, 7, 7, 7, 7, 7};

inline interop::ColorCombiner combineWords(const CombineCycle& c0, const CombineCycle& c1) {
    interop::ColorCombiner combiner;
    combiner.L = (c0.a << 20) | (c0.c << 15) | (c0.aa << 12) | (c0.ac << 9) | (c1.a << 5) | c1.c;
    combiner.H = (c0.b << 28) | (c1.b << 24) | (c1.aa << 21) | (c1.ac << 18) | (c0.d << 15) | (c0.ab << 12) |
                 (c0.ad << 9) | (c1.d << 6) | (c1.ab << 3) | c1.ad;
    return combiner;
}

// The other mode's high word of a cycle type: 0 one, 1 two, 2 copy, 3 fill.
constexpr uint32_t cycleMode(uint32_t type) { return type << 20; }

} // namespace veltra_test
