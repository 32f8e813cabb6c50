// The reference rasteriser's texture-unit rules, worked out by hand from
// the console's published behaviour: the texels of each format as TMEM
// holds them, a tile's clamp, mirror and mask, and the level of detail's
// tiles and fraction.
#include <gtest/gtest.h>

#include "rdp_reference.hpp"

namespace {

namespace ref = veltra_test::rdp_reference;

// Without a palette the texture unit reads the 4- and 8-bit texels of the
// RGBA, colour-indexed and I formats as intensities in all four channels
// (a 4-bit colour-indexed one under the tile's palette number); IA ones
// split into intensity and alpha, a 4-bit one's three intensity bits
// repeated downwards. Through a palette a texel is an index. Each case
// reads texel 1 of row 1 (its 32-bit halves swapped in TMEM) of a tile at
// word 2 whose rows are 1 word long.
TEST(RdpReference, TheTextureUnitReadsEachFormatsTexelsAsTheConsoleDoes) {
    struct Case {
        const char* name;
        uint32_t fmt, siz, tlut, palette;
        uint8_t byte; // the byte texel 1 lies in (its low half for 4-bit)
        ref::Color expected;
    };
    const Case cases[] = {
        {"RGBA 4-bit as an intensity", ref::FormatRGBA, 0, ref::TlutNone, 0, 0x0A, {170, 170, 170, 170}},
        {"RGBA 8-bit as an intensity", ref::FormatRGBA, 1, ref::TlutNone, 0, 0x5A, {90, 90, 90, 90}},
        {"CI 4-bit without a palette", ref::FormatCI, 0, ref::TlutNone, 0xC, 0x03, {0xC3, 0xC3, 0xC3, 0xC3}},
        {"CI 8-bit without a palette", ref::FormatCI, 1, ref::TlutNone, 0, 0x9C, {0x9C, 0x9C, 0x9C, 0x9C}},
        {"I 4-bit", ref::FormatI, 0, ref::TlutNone, 0, 0x03, {51, 51, 51, 51}},
        // 101 repeated: 10110110.
        {"IA 4-bit", ref::FormatIA, 0, ref::TlutNone, 0, 0x0B, {182, 182, 182, 255}},
        {"IA 4-bit without alpha", ref::FormatIA, 0, ref::TlutNone, 0, 0x04, {73, 73, 73, 0}},
        {"IA 8-bit", ref::FormatIA, 1, ref::TlutNone, 0, 0xC3, {204, 204, 204, 51}},
        // Entry 0xC3 of the palette: pure blue, opaque.
        {"CI 4-bit through palette 12", ref::FormatCI, 0, ref::TlutRGBA16, 0xC, 0x03, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ref::readableFormat(c.fmt, c.siz, c.tlut));
        ref::Tmem tmem;
        tmem.palette[0xC3] = 0x003F;
        // Row 1 starts at byte 24; its first 32-bit half lies at 28.
        // Texel 1: the low half of byte 0 (4-bit), byte 1 (8-bit).
        tmem.bytes[28 + (c.siz == 0 ? 0 : 1)] = c.byte;
        const ref::Color got = ref::texel(tmem, c.fmt, c.siz, 1, 2, c.palette, c.tlut, 1, 1);
        EXPECT_EQ(got.r, c.expected.r);
        EXPECT_EQ(got.g, c.expected.g);
        EXPECT_EQ(got.b, c.expected.b);
        EXPECT_EQ(got.a, c.expected.a);
    }
    // The 32-bit and YUV formats, and an intensity through a palette, stay unread.
    EXPECT_FALSE(ref::readableFormat(ref::FormatRGBA, 3, ref::TlutNone));
    EXPECT_FALSE(ref::readableFormat(ref::FormatYUV, 2, ref::TlutNone));
    EXPECT_FALSE(ref::readableFormat(ref::FormatI, 1, ref::TlutRGBA16));
}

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
