// sprintf_recomp against the C library's printf (MIPS glibc under qemu, run
// at build time over printf_cases.h), then the engine's own rules.
#include <fstream>
#include <string>
#include <vector>

#include "libultra_fixture.hpp"
#include "printf_cases.h"

namespace {

using namespace libultra_test;

struct Reference {
    int count;
    std::string text;
};

std::vector<Reference> read_reference() {
    std::vector<Reference> out;
    std::ifstream in(PRINTF_REFERENCE);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        out.push_back({std::stoi(line.substr(0, tab)), line.substr(tab + 1)});
    }
    return out;
}

using PrintfTest = LibultraTest;

TEST_F(PrintfTest, MatchesTheCLibraryOnEveryReferenceCase) {
    const std::vector<Reference> reference = read_reference();
    ASSERT_EQ(reference.size(), PRINTF_CASE_COUNT);
    for (size_t k = 0; k < PRINTF_CASE_COUNT; k++) {
        const PrintfCase& c = printf_cases[k];
        std::string got;
        switch (c.kind) {
        case ARG_NONE:
            got = format(c.format);
            break;
        case ARG_INT:
            got = format(c.format, (int32_t)c.i);
            break;
        case ARG_INT2:
            got = format(c.format, (int32_t)c.i, (int32_t)c.j);
            break;
        case ARG_LL:
            got = format(c.format, (int64_t)c.i);
            break;
        case ARG_DBL:
            got = format(c.format, c.d);
            break;
        case ARG_STR:
            text(strings, c.s);
            got = format(c.format, strings);
            break;
        }
        EXPECT_EQ(got, reference[k].text) << "format \"" << c.format << "\" (case " << k << ")";
        EXPECT_EQ(count, reference[k].count) << c.format;
        EXPECT_EQ(rdram.r8(buffer + 600), 0x5A) << c.format;
    }
}

// Arguments past the registers come from the caller's stack slots, a double
// from an 8-byte-aligned pair.
TEST_F(PrintfTest, ReadsArgumentsFromRegistersAndStack) {
    text(strings, "xyz");
    EXPECT_EQ(format("%d %s %d %d %d", 1, strings, 3, 4, 5), "1 xyz 3 4 5");
    EXPECT_EQ(format("%d %f %d", 7, 2.5, 9), "7 2.500000 9");
    EXPECT_EQ(format("%f %f", 1.25, -0.5), "1.250000 -0.500000");
    EXPECT_EQ(format("%lld %d", (int64_t)-3, 8), "-3 8");
    EXPECT_EQ(count, 4);
}

// Where the engine differs from the C standard library.
TEST_F(PrintfTest, EngineRules) {
    EXPECT_EQ(format("%#x", 0), "0x0");
    EXPECT_EQ(format("%#o", 0), "00");
    EXPECT_EQ(format("%p", 0x80001234u), "ffffffff80001234");
    EXPECT_EQ(format("%p", 0x1234u), "1234");
    EXPECT_EQ(format("%k"), "k");
    EXPECT_EQ(format("%5k|"), "    k|");
    EXPECT_EQ(format("%f %e", std::nan(""), -(double)INFINITY), "NaN -Inf");
    EXPECT_EQ(format("%lx", 0x80000000u), "80000000");
    // Exact halves round up; the rounding decision is taken on the digits
    // of the value scaled in double precision (2.675 is just below 2.675).
    EXPECT_EQ(format("%.0f %.0f %.0f", 0.5, 2.5, 0.4), "1 3 0");
    EXPECT_EQ(format("%.2f %.1e", 2.675, 2.25), "2.68 2.3e+00");
    // A percent sign at the end of the format ends it.
    EXPECT_EQ(format("ab%"), "ab");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(format("ab%-"), "ab");
}

TEST_F(PrintfTest, WrittenWidthsAndPrecisionsStopGrowingAt9989) {
    text(strings, "xyz");
    // 99999 accumulates 9, 99, 999 and then stops: a width of 999.
    std::string s = format("%99999d", 1);
    EXPECT_EQ(s.size(), 999u);
    EXPECT_EQ(s.back(), '1');
    EXPECT_EQ(count, 999);
    EXPECT_EQ(format("%.99999s|", strings), "xyz|");
}

TEST_F(PrintfTest, CountStoresTheCharactersSoFar) {
    const GameAddr out = 0x80303000u;
    rdram.w32(out, 0xFFFFFFFF);
    rdram.w32(out + 4, 0xFFFFFFFF);
    rdram.w32(out + 8, 0xFFFFFFFF);
    format("abc%nde%hn", out, out + 8);
    EXPECT_EQ(rdram.r32(out), 3u);
    EXPECT_EQ(rdram.r16(out + 8), 5u);
    EXPECT_EQ(rdram.r16(out + 10), 0xFFFFu);
    format("abcd%Ln", out);
    EXPECT_EQ(rdram.r64(out), 4u);
}

// An output routine that accepts one piece and then fails.
uint32_t pieces = 0;
void accept_once(uint8_t* rdram, recomp_context* ctx) {
    auto [arg, src, n] = recomp::args<GameAddr, GameAddr, uint32_t>(rdram, ctx);
    (void)src;
    (void)n;
    recomp::ret(ctx, ++pieces == 1 ? arg : 0u);
}

TEST_F(PrintfTest, StopsWhenTheOutputRoutineFails) {
    testkit::register_function(0x80400000u, accept_once);
    text(format_at, "hello %d world");
    pieces = 0;
    rdram.w32(0x80304000u, 77);
    EXPECT_EQ(call(_Printf, 0x80400000u, 0x80305000u, format_at, 0x80304000u), 6);
    EXPECT_EQ(pieces, 2u);
    expect_stack_balanced();
}

// An output routine that records each piece's source and length.
std::vector<std::pair<GameAddr, uint32_t>> recorded;
void record_pieces(uint8_t* rdram, recomp_context* ctx) {
    auto [arg, src, n] = recomp::args<GameAddr, GameAddr, uint32_t>(rdram, ctx);
    recorded.push_back({src, n});
    recomp::ret(ctx, arg);
}

TEST_F(PrintfTest, PadsFromThePadStringsInPiecesOfAtMost32) {
    testkit::register_function(0x80400010u, record_pieces);
    text(format_at, "%-70d|%05d");
    rdram.words(0x80304000u, {5, 7});
    recorded.clear();
    EXPECT_EQ(call(_Printf, 0x80400010u, 1u, format_at, 0x80304000u), 76);
    ASSERT_EQ(recorded.size(), 7u);
    EXPECT_EQ(recorded[1], std::make_pair(pad_spaces, 32u));
    EXPECT_EQ(recorded[2], std::make_pair(pad_spaces, 32u));
    EXPECT_EQ(recorded[3], std::make_pair(pad_spaces, 5u));
    EXPECT_EQ(recorded[4], std::make_pair(format_at + 5, 1u));
    EXPECT_EQ(recorded[5], std::make_pair(pad_zeros, 4u));
    EXPECT_EQ(recorded[6].second, 1u);
}

TEST_F(PrintfTest, PaddingComesInPiecesOfAtMost32) {
    text(strings, "xyz");
    std::string s = format("%70d|%-40s|", 5, strings);
    EXPECT_EQ(s, std::string(69, ' ') + "5|xyz" + std::string(37, ' ') + "|");
    EXPECT_EQ(format("%050d", -1), "-" + std::string(48, '0') + "1");
}

} // namespace
