// BPS patches written by a small encoder from the format description.
// GCC 12 reports false array-bounds and uninitialised warnings for the
// vectors built inline below.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <random>

#include "bps_encoder.hpp"
#include "recomp/patcher.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace recomp::patcher;
using Bytes = std::vector<uint8_t>;
using bps_test::Encoder;
using bps_test::zlib_crc;

// Runs patch_rom on BPS patches assembled by Encoder, then checks the number reader and the CRC-32
// by themselves. A test writes the header, adds actions in output order, and closes the patch with
// finish, which takes the source and the expected target. One good patch serves twice: it has to
// apply, and damaged copies of it have to be refused with the target left alone.
const Bytes source = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};

// The source copies share a running offset that each one moves relatively: the first goes from 0
// to 4, takes E and F and leaves it at 6, and the second adds -6 and lands on A. The target copy
// has its own offset, 0 + 2, the x just written.
Bytes all_actions_patch(const Bytes& expected) {
    Encoder e;
    e.header(source.size(), expected.size(), "meta");
    e.source_read(2);     // AB
    e.target_read({'x'}); // ABx
    e.target_copy(4, 2);  // ABxxxxx: the copy reads what it writes
    e.source_copy(2, 4);  // ABxxxxxEF
    e.source_copy(1, -6); // ABxxxxxEFA
    return e.finish(source, expected);
}

TEST(Patcher, AllFourActions) {
    const Bytes expected = {'A', 'B', 'x', 'x', 'x', 'x', 'x', 'E', 'F', 'A'};
    // The stale bytes have to be replaced by the output, not kept in front of it.
    Bytes target = {1, 2, 3};
    ASSERT_EQ(patch_rom(source, all_actions_patch(expected), target), patch_ok);
    EXPECT_EQ(target, expected);
}

TEST(Patcher, TargetCopyRepeatsASingleByte) {
    const Bytes expected = {'x', 'x', 'x', 'x', 'x'};
    Encoder e;
    e.header(source.size(), expected.size());
    e.target_read({'x'});
    // Only one byte exists when this copy starts, so each copied byte feeds the next; a block copy
    // for separate ranges would not do.
    e.target_copy(4, 0);
    Bytes target;
    ASSERT_EQ(patch_rom(source, e.finish(source, expected), target), patch_ok);
    EXPECT_EQ(target, expected);
}

TEST(Patcher, Refusals) {
    const Bytes expected = {'A', 'B', 'x', 'x', 'x', 'x', 'x', 'E', 'F', 'A'};
    const Bytes good = all_actions_patch(expected);
    // Returns e.out and not the result of finish, so a builder can also stop early and leave the
    // footer off.
    auto patch_with = [&](auto build) {
        Encoder e;
        build(e);
        return e.out;
    };
    struct Case {
        const char* what;
        Bytes patch;
        Bytes src;
        int result;
    };
    Bytes short_footer = good;
    short_footer.erase(short_footer.end() - 13); // the last action now ends 11 bytes before the end
    Bytes bad_patch_crc = good;
    bad_patch_crc.back() ^= 1;
    Bytes bad_target_crc = good;
    // The patch's own checksum takes the last four bytes, so the fifth from the end belongs to the
    // target checksum.
    bad_target_crc[bad_target_crc.size() - 5] ^= 1;
    Bytes other_source = source;
    // The size still matches and no action reads byte 7, so only the source checksum can tell the
    // two images apart.
    other_source[7] = 'Z';
    const Case cases[] = {
        {"magic only", {'B', 'P', 'S', '1'}, source, patch_malformed},
        {"bad magic", {'B', 'P', 'S', '2', 0x88, 0x8A, 0x80}, source, patch_malformed},
        {"source one byte short", good, Bytes(source.begin(), source.end() - 1), patch_wrong_source_size},
        {"source one byte long", good,
         [] {
             Bytes b = source;
             b.push_back(0);
             return b;
         }(),
         patch_wrong_source_size},
        {"footer one byte short", short_footer, source, patch_malformed},
        {"patch crc", bad_patch_crc, source, patch_malformed},
        {"target crc", bad_target_crc, source, patch_malformed},
        {"another source image", good, other_source, patch_wrong_source},
        {"negative source copy", patch_with([](Encoder& e) {
             e.header(source.size(), 1);
             e.source_copy(1, -1);
             e.finish(source, {'A'});
         }),
         source, patch_malformed},
        {"target copy beyond the written part", patch_with([](Encoder& e) {
             e.header(source.size(), 2);
             e.source_read(1);
             // Only byte 0 has been written here; offset 1 lies within the declared size of 2 but
             // holds no output yet.
             e.target_copy(1, 1);
             e.finish(source, {'A', 'A'});
         }),
         source, patch_malformed},
        {"fewer bytes than declared", patch_with([](Encoder& e) {
             e.header(source.size(), 3);
             e.source_read(2);
             e.finish(source, {'A', 'B'});
         }),
         source, patch_malformed},
        {"more bytes than declared", patch_with([](Encoder& e) {
             e.header(source.size(), 1);
             e.source_read(2);
             e.finish(source, {'A', 'B'});
         }),
         source, patch_malformed},
        {"declared size over the cap", patch_with([](Encoder& e) {
             e.header(source.size(), max_target_size + 1);
             e.finish(source, {});
         }),
         source, patch_malformed},
        {"number overflowing 64 bits",
         [] {
             Bytes b = {'B', 'P', 'S', '1', 0x88};
             // Twelve bytes without the stop bit carry 84 bits, more than a uint64_t holds; the
             // zeros after the number keep its end well inside the patch.
             for (int i = 0; i < 12; i++) b.push_back(0x7F);
             b.push_back(0xFF);
             b.resize(b.size() + 16, 0);
             return b;
         }(),
         source, patch_malformed},
        {"metadata past the end", patch_with([](Encoder& e) {
             e.number(source.size());
             e.number(0);
             e.number(1000);
         }),
         source, patch_malformed},
    };
    for (const Case& c : cases) {
        Bytes target = {9, 9};
        EXPECT_EQ(patch_rom(c.src, c.patch, target), c.result) << c.what;
        EXPECT_EQ(target, (Bytes{9, 9})) << c.what << ": target untouched on failure";
    }
}

TEST(Patcher, NumbersAndCrc) {
    // Every encoding is unique: 0x80 is 0, 0x00 0x80 is 128.
    const std::pair<Bytes, uint64_t> numbers[] = {
        {{0x80}, 0}, {{0x81}, 1}, {{0xFF}, 127}, {{0x00, 0x80}, 128}, {{0x7F, 0x80}, 255}};
    // Each byte gives seven bits, lowest group first, and a set high bit ends the number. Going on
    // to another byte also adds that byte's weight: 0x7F 0x80 is 127 + 128 + 0 = 255.
    for (const auto& [bytes, value] : numbers) {
        size_t pos = 0;
        uint64_t v = 99;
        ASSERT_TRUE(read_number(bytes, pos, v));
        EXPECT_EQ(v, value);
        EXPECT_EQ(pos, bytes.size());
    }
    size_t pos = 0;
    uint64_t v;
    EXPECT_FALSE(read_number(Bytes{0x00, 0x01}, pos, v)) << "unterminated";
    std::mt19937 rng(3);
    for (size_t n : {0, 1, 7, 1000, 70000}) {
        Bytes data(n);
        for (auto& b : data) b = (uint8_t)rng();
        EXPECT_EQ(calculate_crc32(data), zlib_crc(data)) << n;
    }
}

} // namespace
