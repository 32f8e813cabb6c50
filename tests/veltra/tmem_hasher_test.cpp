// The TMEM hash of every version, against the outside `xxhsum -H3` of the
// byte stream each case writes out by hand from the hashing rules: the
// sampled TMEM ranges, the palette entries, then the parameters. TMEM is a
// heap block of exactly 4096 bytes, so the sanitized build
// (veltra_texture_hash_asan_test) catches a read past it.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/tmem_hasher.hpp"

using Veltra::LoadTile;
using Veltra::TMEMHasher;

namespace {

// TMEM bytes: ranges of it, by start and length.
using Pieces = std::vector<std::pair<uint32_t, uint32_t>>;

struct Case {
    const char* name;
    LoadTile tile;
    uint16_t width, height;
    uint32_t tlut, version;
    Pieces texels;  // in the order they are hashed
    Pieces palette; // then these
};

LoadTile tileOf(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette = 0) {
    LoadTile tile;
    tile.fmt = fmt;
    tile.siz = siz;
    tile.line = line;
    tile.tmem = tmem;
    tile.palette = palette;
    return tile;
}

// Entries i of a palette at byte address, 8 bytes each, inside TMEM.
Pieces entries(uint32_t address, std::vector<uint32_t> indices) {
    Pieces pieces;
    for (uint32_t i : indices) pieces.push_back({(address + i * 8) & 4095, 8});
    return pieces;
}

Pieces allEntries(uint32_t address, uint32_t count) {
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < count; i++) indices.push_back(i);
    return entries(address, indices);
}

template <typename T>
void appendLE(std::vector<uint8_t>& out, T value) {
    for (size_t i = 0; i < sizeof(T); i++) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

class TMEMHasherTest : public ::testing::Test {
protected:
    TMEMHasherTest() : tmem(4096) {
        for (size_t i = 0; i < tmem.size(); i++) tmem[i] = uint8_t(i * 11 + (i >> 8) + 1);
    }

    // The digest `xxhsum -H3` gives for the case's stream.
    uint64_t expected(const Case& c) {
        std::vector<uint8_t> stream;
        for (const Pieces* pieces : {&c.texels, &c.palette}) {
            for (const auto& [start, length] : *pieces) {
                stream.insert(stream.end(), tmem.begin() + start, tmem.begin() + start + length);
            }
        }
        appendLE(stream, c.width);
        appendLE(stream, c.height);
        appendLE(stream, c.tlut);
        appendLE(stream, c.tile.line);
        appendLE(stream, c.tile.siz);
        appendLE(stream, c.tile.fmt);
        const std::filesystem::path file = folder.path / "stream.bin";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        return testkit::xxhsum_h3(file);
    }

    std::vector<uint8_t> tmem;
    testkit::TempDir folder{"tmem-hash"};
};

TEST_F(TMEMHasherTest, EveryVersionHashesTheBytesItsRulesName) {
    const Case cases[] = {
        // A 4-bit texture 16 texels wide (8 row bytes), line 2 words.
        {"version 1: the rows and the gaps as one range", tileOf(4, 0, 2, 0), 16, 4, 0, 1, {{0, 56}}, {}},
        {"version 2: only the rows", tileOf(4, 0, 2, 0), 16, 4, 0, 2, {{0, 8}, {16, 8}, {32, 8}, {48, 8}}, {}},
        {"a line no wider than the row: one range", tileOf(4, 1, 2, 4), 16, 3, 0, 5, {{32, 48}}, {}},
        // 8-bit rows of 12 bytes, line 2 words.
        {"version 3: an odd row as it lies", tileOf(4, 1, 2, 0), 12, 2, 0, 3, {{0, 12}, {16, 12}}, {}},
        {"version 4: an odd row's partial word from its other half",
         tileOf(4, 1, 2, 0),
         12,
         2,
         0,
         4,
         {{0, 12}, {16, 8}, {28, 4}},
         {}},
        {"version 4: an odd row of 14 bytes",
         tileOf(4, 1, 2, 0),
         14,
         2,
         0,
         4,
         {{0, 14}, {16, 8}, {24, 2}, {28, 4}},
         {}},
        {"a row wrapping the end of TMEM", tileOf(0, 2, 5, 510), 16, 2, 0, 5, {{4080, 16}, {0, 16}, {24, 32}}, {}},
        {"a range longer than TMEM: one pass", tileOf(0, 2, 512, 4), 16, 3, 0, 1, {{32, 4064}, {0, 32}}, {}},
        {"32-bit RGBA: both halves", tileOf(0, 3, 1, 0), 4, 2, 0, 5, {{0, 16}, {2048, 16}}, {}},
        // Colour-indexed: 64 8-bit texels from byte 2000.
        {"version 2: colour-indexed wraps at 4096, the whole palette",
         tileOf(2, 1, 8, 250),
         64,
         1,
         0x8000,
         2,
         {{2000, 64}},
         allEntries(2048, 256)},
        {"version 3: colour-indexed wraps at 2048",
         tileOf(2, 1, 8, 250),
         64,
         1,
         0x8000,
         3,
         {{2000, 48}, {0, 16}},
         allEntries(2048, 256)},
        {"no texels at height 0", tileOf(0, 2, 4, 0), 16, 0, 0, 5, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMEMHasher::hash(tmem.data(), c.tile, c.width, c.height, c.tlut, c.version), expected(c));
    }
}

TEST_F(TMEMHasherTest, RowsThatWrapTMEMAgainAndAgainHashEveryPass) {
    // 16-bit rows of 32 bytes, 40 apart: from row 103 on they wrap TMEM and
    // pass over the same bytes again. The heights take the stream of bytes
    // to just under 8 KiB, just over it and well past it.
    const LoadTile tile = tileOf(0, 2, 5, 0);
    for (const uint16_t height : {uint16_t(204), uint16_t(205), uint16_t(300)}) {
        SCOPED_TRACE(height);
        Case c{"", tile, 16, height, 0, 5, {}, {}};
        for (uint32_t row = 0; row < height; row++) {
            const uint32_t a = (row * 40) & 4095;
            if (a + 32 > 4096) {
                c.texels.push_back({a, 4096 - a});
                c.texels.push_back({0, 32 - (4096 - a)});
            } else {
                c.texels.push_back({a, 32});
            }
        }
        EXPECT_EQ(TMEMHasher::hash(tmem.data(), c.tile, c.width, c.height, c.tlut, c.version), expected(c));
    }
}

TEST_F(TMEMHasherTest, Version5HashesOnlyThePaletteEntriesUsed) {
    // A 4-bit texture 16 texels wide of indices 0 and 3 only.
    for (size_t i = 0; i < 8; i++) tmem[i] = i % 2 == 0 ? 0x30 : 0x00;
    // An 8-bit one using 2, 200 and every index of 64..127.
    for (size_t i = 0; i < 64; i++) tmem[64 + i] = uint8_t(64 + i);
    tmem[128] = 2;
    tmem[129] = 200;
    std::vector<uint32_t> eightBit = {2};
    for (uint32_t i = 64; i < 128; i++) eightBit.push_back(i);
    eightBit.push_back(200);

    const Case cases[] = {
        {"4-bit, palette 2: entries 0 and 3",
         tileOf(2, 0, 1, 0, 2),
         16,
         1,
         0x8000,
         5,
         {{0, 8}},
         entries(2048 + 2 * 128, {0, 3})},
        {"4-bit, version 4: the whole palette",
         tileOf(2, 0, 1, 0, 2),
         16,
         1,
         0x8000,
         4,
         {{0, 8}},
         allEntries(2048 + 2 * 128, 16)},
        {"8-bit: the entries used, a block of 64 among them",
         tileOf(2, 1, 9, 8),
         66,
         1,
         0xC000,
         5,
         {{64, 66}},
         entries(2048, eightBit)},
        // Palettes past the last one wrap inside TMEM as the decoder reads
        // them, never past its end.
        {"4-bit, palette 15: the last 128 bytes",
         tileOf(2, 0, 1, 0, 15),
         16,
         1,
         0x8000,
         5,
         {{0, 8}},
         entries(2048 + 15 * 128, {0, 3})},
        {"4-bit, palette 20: wrapped to byte 512",
         tileOf(2, 0, 1, 0, 20),
         16,
         1,
         0x8000,
         5,
         {{0, 8}},
         entries(512, {0, 3})},
        {"4-bit, palette 20, version 1", tileOf(2, 0, 1, 0, 20), 16, 1, 0x8000, 1, {{0, 8}}, allEntries(512, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMEMHasher::hash(tmem.data(), c.tile, c.width, c.height, c.tlut, c.version), expected(c));
    }
}

TEST_F(TMEMHasherTest, EveryParameterChangesTheHash) {
    // 16-bit rows of 32 bytes, 40 apart: the last row is bytes 120..151.
    const LoadTile tile = tileOf(0, 2, 5, 0);
    const uint64_t base = TMEMHasher::hash(tmem.data(), tile, 16, 4, 0, 5);
    EXPECT_EQ(TMEMHasher::hash(tmem.data(), tile, 16, 4, 0, 5), base) << "the same bytes, the same hash";
    LoadTile other = tile;
    other.fmt = 3;
    EXPECT_NE(TMEMHasher::hash(tmem.data(), other, 16, 4, 0, 5), base) << "fmt";
    other = tile;
    other.siz = 1;
    EXPECT_NE(TMEMHasher::hash(tmem.data(), other, 32, 4, 0, 5), base) << "siz";
    other = tile;
    other.line = 6;
    EXPECT_NE(TMEMHasher::hash(tmem.data(), other, 16, 4, 0, 5), base) << "line";
    EXPECT_NE(TMEMHasher::hash(tmem.data(), tile, 16, 4, 0x8000, 5), base) << "tlut";
    EXPECT_NE(TMEMHasher::hash(tmem.data(), tile, 16, 3, 0, 5), base) << "height";
    std::vector<uint8_t> changed = tmem;
    changed[130] ^= 1;
    EXPECT_NE(TMEMHasher::hash(changed.data(), tile, 16, 4, 0, 5), base) << "a sampled byte";
    changed = tmem;
    changed[35] ^= 1;
    EXPECT_EQ(TMEMHasher::hash(changed.data(), tile, 16, 4, 0, 5), base) << "a byte between two rows";
}

} // namespace
