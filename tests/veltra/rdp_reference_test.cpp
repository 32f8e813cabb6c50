// The reference rasteriser's texture-unit rules, worked out by hand from
// the console's published behaviour: a tile's clamp, mirror and mask, and
// the level of detail's tiles and fraction.
#include <gtest/gtest.h>

#include "rdp_reference.hpp"

namespace {

namespace ref = veltra_test::rdp_reference;

TEST(RdpReference, ATileClampsThenWrapsOrMirrorsByItsMask) {
    struct Case {
        const char* name;
        int64_t v;
        bool clamp, mirror;
        uint32_t mask;
        int64_t extent;
        uint32_t expected;
    };
    const Case cases[] = {
        {"wrapped", 24, false, false, 4, 15, 8},
        {"mirrored on its second time round", 24, false, true, 4, 15, 7},
        {"not mirrored on its first", 8, false, true, 4, 15, 8},
        {"mirrored below 0", -1, false, true, 4, 15, 0},
        {"clamped to the extent", 24, true, false, 4, 15, 15},
        {"clamped to 0", -3, true, false, 4, 15, 0},
        {"without a mask clamped", 20, false, false, 0, 7, 7},
        {"clamped, then masked", 40, true, false, 4, 35, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ref::wrapCoordinate(c.v, c.clamp, c.mirror, c.mask, c.extent), c.expected) << c.name;
}

TEST(RdpReference, TheLevelOfDetailTakesTheTilesAndFractionOfItsPowerOfTwo) {
    struct Case {
        const char* name;
        double lod;
        uint32_t max_level;
        uint32_t first, second;
        int32_t fraction;
    };
    const Case cases[] = {
        // Under one texel: the first tile twice, fraction 0.
        {"magnified", 0.5, 2, 0, 0, 0},
        // 1.2 is 38 in 10.5: (38 x 8) mod 256.
        {"between levels 0 and 1", 1.2, 2, 0, 1, 48},
        // 2.6 is 83: (83 x 8 / 2) mod 256.
        {"between levels 1 and 2", 2.6, 2, 1, 2, 76},
        // At the last level or past it: the last tile twice, fraction 255.
        {"at the last level", 5.0, 2, 2, 2, 255},
        {"past the last level", 3.0, 1, 1, 1, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ref::Level l = ref::levelOfDetail(c.lod, c.max_level, 0);
        EXPECT_EQ(l.first, c.first);
        EXPECT_EQ(l.second, c.second);
        EXPECT_EQ(l.fraction, c.fraction);
    }
}

} // namespace
