// The TMEM bookkeeping of the framebuffer manager on the CPU: the region of
// a framebuffer a load reads, the TMEM regions through inserts and discards
// (wraps, cuts, splits, several removals in one walk), which sampled words a
// copy serves and under which reinterpretation, and the ids of tile copies.

#include <gtest/gtest.h>

#include <vector>

#include "framebuffer_tile_fixture.hpp"
#include "veltra/framebuffer_manager.hpp"

using namespace Veltra;

namespace {

using Region = FramebufferManager::RegionTMEM;

constexpr uint32_t A = 0x100000;

FramebufferTile validTile(uint32_t address, uint8_t siz, uint8_t fmt, uint32_t width, uint32_t height,
                          uint32_t lineWidth) {
    return veltra_test::framebufferTile(address, siz, fmt, {0, 0, width, height}, lineWidth);
}

Region region(uint32_t start, uint32_t end, uint64_t id, const FramebufferTile& tile = {}, bool unsync = false) {
    Region r;
    r.start = start;
    r.end = end;
    r.tile = tile;
    r.tileCopyId = id;
    r.unsynchronized = unsync;
    return r;
}

// Start, end, copy id and whether the tile is valid, for comparing lists.
struct Piece {
    // The tile is reduced to whether it is valid, because a cut keeps the copy id but zeroes the
    // tile, and that difference is what the lists below check.
    uint32_t start, end;
    uint64_t id;
    bool valid;
    friend bool operator==(const Piece&, const Piece&) = default;
};

// It stands in the same namespace as Piece so that gtest finds it by argument lookup and prints
// ranges when two lists differ.
std::ostream& operator<<(std::ostream& out, const Piece& p) {
    return out << "[" << p.start << ", " << p.end << ") id " << p.id << (p.valid ? " valid" : " zero");
}

// Pieces come out in the manager's own order, so comparing lists also checks where a region was
// put and not only which regions exist.
std::vector<Piece> pieces(const FramebufferManager& manager) {
    std::vector<Piece> out;
    for (const Region& r : manager.regionsTMEM) {
        out.push_back({r.start, r.end, r.tileCopyId, r.tile.valid()});
    }
    return out;
}

class LoadTileTest : public ::testing::Test {
protected:
    // The record has rows of 640 bytes. Format 3 must turn up in the tiles, and so must dither
    // pattern 2, which is the index of the one entry set here and not its value 5.
    LoadTileTest() {
        Framebuffer& made = manager.get(A, 2, 320, 240);
        made.lastWriteFmt = 3;
        made.ditherPatterns[2] = 5;
        fb = &made;
    }

    FramebufferManager manager{8u << 20};
    Framebuffer* fb = nullptr;
};

TEST_F(LoadTileTest, RegionOfALoad) {
    struct Case {
        const char* what;
        uint32_t start, end, lineWidth, rows;
        bool ok;
        uint32_t left = 0, top = 0, right = 0, bottom = 0, tileLineWidth = 0;
    };
    const uint32_t row = 640;
    // Offsets become pixels of 2 bytes: A + 650 is row 1 and 10 bytes, so left is 5, and with no
    // line width given the rest of the row, 320 - 5 = 315, is used. A start before the framebuffer
    // moves forward in whole rows and keeps its column: A - 4 rows + 540 becomes A + 540, so left
    // is 270 and the line is 50. From the middle of a row two rows need a line width, while one
    // row's worth is accepted and cut at the right edge.
    const Case cases[] = {
        {"rest of a row", A + 650, A + 1290, 0, 0, true, 5, 1, 320, 2, 315},
        {"three rows early moves to the first row", A - 3 * row, A + 2 * row, 0, 0, true, 0, 0, 320, 2, 320},
        {"moves forward by whole rows", A - 4 * row + 540, A + 600, 0, 0, true, 270, 0, 320, 1, 50},
        {"line width and rows given", A + 10 * row + 64, A + 20 * row, 32, 4, true, 32, 10, 64, 14, 32},
        {"right clamped to the width", A, A + row, 400, 1, true, 0, 0, 320, 1, 400},
        {"bottom clamped to the loaded rows", A, A + 3 * row, 0, 10, true, 0, 0, 320, 3, 320},
        {"bottom clamped to the height", A + 238 * row, A + 300 * row, 0, 0, true, 0, 238, 320, 240, 320},
        {"starts past the end", A + 240 * row, A + 241 * row, 0, 0, false},
        {"odd byte offset", A + 651, A + 700, 0, 0, false},
        {"two rows from the middle of a row", A + 650, A + 650 + 2 * row, 0, 0, false},
        {"empty range", A + 640, A + 640, 0, 0, false},
        {"ends before the framebuffer", A - 2 * row, A - row, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramebufferTile tile;
        ASSERT_EQ(manager.makeFramebufferTile(fb, c.start, c.end, c.lineWidth, c.rows, tile, false), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(tile.left, c.left);
        EXPECT_EQ(tile.top, c.top);
        EXPECT_EQ(tile.right, c.right);
        EXPECT_EQ(tile.bottom, c.bottom);
        // The line width is kept as given even where the right edge is clamped: a line of 400 over
        // a width of 320 gives right 320 and line width 400.
        EXPECT_EQ(tile.lineWidth, c.tileLineWidth);
        // The address is the framebuffer's start and not the load's; where the load begins is
        // carried by left and top alone.
        EXPECT_EQ(tile.address, A);
        EXPECT_EQ(tile.siz, 2);
        EXPECT_EQ(tile.fmt, 3);
        EXPECT_EQ(tile.ditherPattern, 2u);
        EXPECT_TRUE(tile.valid());
    }
}

// Width 0 has no row to step by and 4-bit pixels no whole byte: both fail
// instead of stepping for ever or dividing by zero. A start that steps past
// 2^32 lies past the framebuffer's end.
TEST_F(LoadTileTest, FramebuffersWithoutRowsOrWholeBytesAndStartsPastTheAddressSpace) {
    FramebufferTile tile;
    // The range starts below this record, so the start would have to be moved forward by rows, and
    // here a row has 0 bytes.
    Framebuffer& empty = manager.get(0x200000, 2, 0, 240);
    EXPECT_FALSE(manager.makeFramebufferTile(&empty, 0x100000, 0x300000, 0, 0, tile, false));
    Framebuffer& fourBit = manager.get(0x300000, 0, 320, 240);
    EXPECT_FALSE(manager.makeFramebufferTile(&fourBit, 0x300000, 0x300100, 0, 0, tile, false));

    // 0x4000 pixels of 4 bytes make the 0x10000 byte row. Stepping from 0x10 reaches 0xFFFF0010,
    // still below the framebuffer, and the next step in 32 bits would wrap back to 0x10 and never
    // arrive.
    Framebuffer high; // rows of 0x10000 bytes near the top of the addresses
    high.addressStart = 0xFFFFFF00;
    high.addressEnd = 0xFFFFFFF0;
    high.siz = 3;
    high.width = 0x4000;
    high.height = 1;
    EXPECT_FALSE(manager.makeFramebufferTile(&high, 0x10, 0xFFFFFFFF, 0, 0, tile, false));
    // The range holds only 0xF0 bytes, yet right becomes 0x4000, because without a given line
    // width the tile takes the whole rest of the row.
    ASSERT_TRUE(manager.makeFramebufferTile(&high, 0xFFFFFF00, 0xFFFFFFF0, 0, 0, tile, false));
    EXPECT_EQ(tile.right, 0x4000u);
    EXPECT_EQ(tile.bottom, 1u);
}

TEST(RegionsTMEMTest, InsertMasksAndSplitsHalves) {
    FramebufferManager manager{1u << 20};
    // The 99 must be gone afterwards, since the list is replaced at each call by the indices of
    // the regions just added.
    std::vector<size_t> inserted{99};
    // The mask brings the start into the lower half: 0x1F0 & 255 = 0xF0. The split load then gets
    // a second region 0x100 words higher, at 0x1F0, for its other half.
    manager.insertRegionsTMEM(A, 0x1F0, 16, 255, true, true, &inserted);
    EXPECT_EQ(inserted, (std::vector<size_t>{0, 1}));
    // 0x208 & 511 = 8, and 600 words end at 608. The end is neither clamped nor wrapped at 512, so
    // a region may reach past the last word.
    manager.insertRegionsTMEM(A + 64, 0x208, 600, 511, false, false, &inserted);
    EXPECT_EQ(inserted, (std::vector<size_t>{2}));
    EXPECT_EQ(pieces(manager),
              (std::vector<Piece>{{0xF0, 0x100, 0, false}, {0x1F0, 0x200, 0, false}, {8, 608, 0, false}}));
    EXPECT_EQ(manager.regionsTMEM[1].tile.address, A);
    EXPECT_TRUE(manager.regionsTMEM[1].unsynchronized);
    EXPECT_EQ(manager.regionsTMEM[2].tile.address, A + 64);
    manager.synchronizeRegionsTMEM();
    EXPECT_FALSE(manager.regionsTMEM[0].unsynchronized);
    EXPECT_FALSE(manager.regionsTMEM[1].unsynchronized);
}

TEST(RegionsTMEMTest, Discards) {
    const FramebufferTile tile = validTile(A, 2, 0, 16, 4, 16);
    struct Case {
        const char* what;
        std::vector<Region> before;
        uint32_t start, words, mask;
        std::vector<Piece> after;
    };
    // Whatever loses words keeps its id but gets a zero tile, and untouched regions stay valid.
    // Words 500 to 520 are removed as [500, 512) and [0, 8). A cut inside a region shortens it in
    // place and adds the rest at the end of the list: [96, 128) without [100, 110) leaves [96,
    // 100) first and [110, 128) last. With mask 255 the start 0x110 becomes 0x10, so only the
    // lower half is hit.
    const Case cases[] = {
        {"a range past the end wraps to word 0",
         {region(496, 504, 1, tile), region(504, 512, 2, tile), region(0, 4, 3, tile), region(6, 10, 4, tile),
          region(20, 30, 5, tile)},
         500,
         20,
         511,
         {{496, 500, 1, false}, {8, 10, 4, false}, {20, 30, 5, true}}},
        {"one region over the whole wrapped range", {region(0, 512, 7, tile)}, 500, 20, 511, {{8, 500, 7, false}}},
        {"a cut from the middle appends the right piece last",
         {region(96, 128, 9, tile), region(200, 210, 3, tile)},
         100,
         10,
         511,
         {{96, 100, 9, false}, {200, 210, 3, true}, {110, 128, 9, false}}},
        {"several neighbours removed in one walk",
         {region(10, 12, 1, tile), region(12, 14, 2, tile), region(14, 16, 3, tile), region(40, 50, 4, tile)},
         10,
         6,
         511,
         {{40, 50, 4, true}}},
        {"a split and a trim in one walk",
         {region(0, 100, 1, tile), region(25, 40, 2, tile), region(50, 60, 3, tile), region(15, 22, 4, tile)},
         20,
         10,
         511,
         {{0, 20, 1, false}, {30, 40, 2, false}, {50, 60, 3, true}, {15, 20, 4, false}, {30, 100, 1, false}}},
        {"a region starting at the range keeps only its right piece",
         {region(20, 40, 6, tile)},
         20,
         5,
         511,
         {{25, 40, 6, false}}},
        {"the mask of a split load",
         {region(0x10, 0x20, 1, tile), region(0x110, 0x120, 1, tile)},
         0x110,
         0x10,
         255,
         {{0x110, 0x120, 1, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramebufferManager manager{1u << 20};
        // The list is set directly, so these cases depend only on the discard and can hold
        // overlapping regions and any order.
        manager.regionsTMEM = c.before;
        manager.discardRegionsTMEM(c.start, c.words, c.mask);
        EXPECT_EQ(pieces(manager), c.after);
    }
}

TEST(RegionsTMEMTest, CutPiecesKeepTheirMark) {
    FramebufferManager manager{1u << 20};
    // The cut at [100, 110) leaves a piece on each side. Both must stay unsynchronized, or the
    // remaining words would count as settled although nothing has synchronized them.
    manager.regionsTMEM = {region(96, 128, 9, validTile(A, 2, 0, 16, 4, 16), true)};
    manager.discardRegionsTMEM(100, 10, 511);
    ASSERT_EQ(manager.regionsTMEM.size(), 2u);
    EXPECT_TRUE(manager.regionsTMEM[0].unsynchronized);
    EXPECT_TRUE(manager.regionsTMEM[1].unsynchronized);
    EXPECT_EQ(manager.regionsTMEM[1].tile.address, 0u) << "zero tile";
}

TEST(RegionsTMEMTest, CheckServesAndReinterprets) {
    constexpr uint8_t RGBA = 0, CI = 2, IA = 3, Depth = 5;
    struct Case {
        const char* what;
        FramebufferTile tile; // of a region [0, 64) with copy 7
        uint32_t lineWidth;
        uint8_t siz, fmt;
        uint64_t id;
        uint32_t width;
        bool reinterpret;
    };
    // The line must span the same bytes in the copy and in the sampling: 64 pixels of 8 bits match
    // 32 of 16 bits, and the copy's width is given as 32, while a line of 48 makes 96 bytes and is
    // refused. At 16 bits RGBA and depth stand in for each other without reinterpretation, but IA
    // over RGBA needs it, and an 8-bit copy needs it even in its own format.
    const Case cases[] = {
        {"16-bit RGBA over 16-bit depth", validTile(A, 2, Depth, 32, 8, 32), 32, 2, RGBA, 7, 32, false},
        {"16-bit depth over 16-bit RGBA", validTile(A, 2, RGBA, 32, 8, 32), 32, 2, Depth, 7, 32, false},
        {"16-bit IA over 16-bit RGBA", validTile(A, 2, RGBA, 32, 8, 32), 32, 2, IA, 7, 32, true},
        {"16-bit RGBA as it was loaded", validTile(A, 2, RGBA, 32, 8, 32), 32, 2, RGBA, 7, 32, false},
        {"8-bit copy of the same format", validTile(A, 1, CI, 64, 8, 64), 64, 1, CI, 7, 64, true},
        {"8-bit sampled at 16 bits", validTile(A, 1, CI, 64, 8, 64), 32, 2, RGBA, 7, 32, true},
        {"8-bit sampled at 16 bits, line width 48", validTile(A, 1, CI, 64, 8, 64), 48, 2, RGBA, 0, 0, false},
        {"16-bit sampled at 8 bits", validTile(A, 2, RGBA, 32, 8, 32), 64, 1, RGBA, 7, 64, true},
        {"16-bit sampled at 8 bits, line width 48", validTile(A, 2, RGBA, 32, 8, 32), 48, 1, RGBA, 0, 0, false},
        {"same size, other line width", validTile(A, 2, RGBA, 32, 8, 32), 16, 2, RGBA, 0, 0, false},
        {"wider line at a larger size", validTile(A, 1, CI, 64, 8, 64), 128, 2, RGBA, 0, 0, false},
        {"32-bit RGBA without its upper half", validTile(A, 3, RGBA, 16, 8, 16), 16, 3, RGBA, 0, 0, false},
        {"a zero tile serves nothing", FramebufferTile{}, 0, 2, RGBA, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramebufferManager manager{1u << 20};
        manager.regionsTMEM = {region(0, 64, 7, c.tile)};
        // Words 8 to 40 lie inside the region's 0 to 64, so coverage holds in each case and only
        // size, format and line width decide.
        const auto result = manager.checkRegionsTMEM(8, 40, c.lineWidth, c.siz, c.fmt, 0xFFFF, false, 0);
        EXPECT_EQ(result.tileCopyId, c.id);
        if (c.id == 0) {
            continue;
        }
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, 8u);
        EXPECT_EQ(result.lineWidth, c.lineWidth);
        // Size and format describe the copy, while width and line width are in sampled pixels, so
        // the caller has both sides of a reinterpretation.
        EXPECT_EQ(result.siz, c.tile.siz);
        EXPECT_EQ(result.fmt, c.tile.fmt);
        EXPECT_EQ(result.reinterpret, c.reinterpret);
        EXPECT_FALSE(result.unsynchronized);
    }
}

TEST(RegionsTMEMTest, CheckTakesTheFirstCoveringRegionAndTheUpperHalfOf32BitRGBA) {
    FramebufferManager manager{1u << 20};
    const FramebufferTile tile32 = validTile(A, 3, 0, 16, 8, 16);
    // Copy 3 covers only 16 words, and of the two full 32-bit regions only copy 5 has a partner at
    // 256 to 320. That partner has a zero tile, so it is matched by its id and words alone.
    manager.regionsTMEM = {region(0, 16, 3, validTile(A, 2, 0, 8, 2, 8)), region(0, 64, 4, tile32),
                           region(0, 64, 5, tile32), region(256, 320, 5, {})};
    // The search ends at the first region that covers the words. It does not go on to copy 5,
    // although that one could serve the sampling.
    EXPECT_EQ(manager.checkRegionsTMEM(0, 64, 16, 3, 0, 0, false, 0).tileCopyId, 0u)
        << "copy 4 is the first match and has no upper half";
    manager.regionsTMEM.erase(manager.regionsTMEM.begin() + 1);
    EXPECT_EQ(manager.checkRegionsTMEM(0, 64, 16, 3, 0, 0, false, 0).tileCopyId, 5u);
    EXPECT_EQ(manager.checkRegionsTMEM(0, 8, 8, 2, 0, 0, false, 0).tileCopyId, 3u) << "the first that covers";
}

TEST(RegionsTMEMTest, CheckReportsUnsynchronizedWords) {
    struct Case {
        const char* what;
        Region unsync;
        uint32_t start, end;
        uint8_t siz, fmt;
        bool upperHalf;
        uint8_t palette;
        bool expected;
    };
    // Palette n of a 4-bit tile takes 16 words from 256 + 16 * n: word 290 is in palette 2, at 288
    // to 304, but not in palette 3, at 304 to 320. The second half of 32-bit RGBA lies 256 words
    // above the first, so 32 to 40 also looks at 288 to 296, which includes word 295 but not 300.
    const Case cases[] = {
        {"overlapping the sampled words", region(30, 34, 0, {}, true), 32, 40, 2, 0, false, 0, true},
        {"touching them", region(28, 32, 0, {}, true), 32, 40, 2, 0, false, 0, false},
        {"the palette of a 4-bit tile", region(290, 291, 0, {}, true), 32, 40, 0, 2, true, 2, true},
        {"another palette", region(290, 291, 0, {}, true), 32, 40, 0, 2, true, 3, false},
        {"upper half not asked", region(290, 291, 0, {}, true), 32, 40, 0, 2, false, 2, false},
        {"the second half of 32-bit RGBA", region(295, 296, 0, {}, true), 32, 40, 3, 0, true, 0, true},
        {"beside the second half", region(300, 301, 0, {}, true), 32, 40, 3, 0, true, 0, false},
        {"any upper word of an 8-bit tile", region(500, 501, 0, {}, true), 32, 40, 1, 2, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramebufferManager manager{1u << 20};
        manager.regionsTMEM = {c.unsync};
        const auto result = manager.checkRegionsTMEM(c.start, c.end, 16, c.siz, c.fmt, 0, c.upperHalf, c.palette);
        EXPECT_EQ(result.unsynchronized, c.expected);
        EXPECT_EQ(result.tileCopyId, 0u);
    }

    // The mark found before the match travels with it.
    FramebufferManager manager{1u << 20};
    // The marked region covers only 4 of the 32 sampled words and cannot serve them, but it
    // overlaps them. The result comes from copy 7 and still reports the mark.
    manager.regionsTMEM = {region(0, 4, 0, {}, true), region(0, 64, 7, validTile(A, 2, 0, 32, 8, 32))};
    const auto result = manager.checkRegionsTMEM(0, 32, 32, 2, 0, 0, true, 0);
    EXPECT_EQ(result.tileCopyId, 7u);
    EXPECT_TRUE(result.unsynchronized);
}

TEST(TileCopyIdTest, CopiesOfTheSameRoundedSizeAreReusedOncePerStamp) {
    FramebufferManager manager{1u << 20};
    manager.usedTimestamp = 5;
    EXPECT_EQ(manager.findTileCopyId(100, 50), 1u) << "no copies yet";
    manager.tileCopies.clear();

    // Only copy 3 is present now, with a texture of 128 x 64 and a stamp older than the current 5,
    // so it is free for a request that rounds to that size.
    FramebufferManager::TileCopy& free = manager.tileCopies[3];
    free.id = 3;
    free.textureWidth = 128;
    free.textureHeight = 64;
    free.usedTimestamp = 4;
    // 100 rounds up to 128 and 50 to 64, which matches copy 3. Reuse writes the exact size and the
    // current stamp into it, and that stamp keeps it from being handed out twice in one cycle.
    EXPECT_EQ(manager.findTileCopyId(100, 50), 3u);
    EXPECT_EQ(free.width, 100u);
    EXPECT_EQ(free.height, 50u);
    EXPECT_EQ(free.usedTimestamp, 5u);
    // A new id is one above the largest present, so with copy 3 in the map it is 4, although 1 and
    // 2 are unused.
    EXPECT_EQ(manager.findTileCopyId(100, 50), 4u) << "the same stamp takes a new id";
    const FramebufferManager::TileCopy& made = manager.tileCopies.at(4);
    EXPECT_EQ(made.id, 4u);
    EXPECT_EQ(made.width, 100u);
    EXPECT_EQ(made.usedTimestamp, 5u);
    EXPECT_EQ(made.textureWidth, 0u) << "its texture comes at set-up";
    EXPECT_EQ(manager.findTileCopyId(129, 50), 5u) << "rounds to 160 wide";

    manager.reinterpretationIds[0x1234] = 4;
    FramebufferChange& change = manager.changePool.changes[1];
    change.id = 1;
    change.used = true;
    // One call ends the cycle: the stamp goes from 5 to 6, which frees the copies without visiting
    // them, the reinterpretation ids are dropped, and the changes in the pool may be used again.
    manager.clearUsedTileCopies();
    EXPECT_EQ(manager.getUsedTimestamp(), 6u);
    EXPECT_TRUE(manager.reinterpretationIds.empty());
    EXPECT_FALSE(change.used);
    EXPECT_EQ(manager.findTileCopyId(97, 33), 3u) << "free again at the next stamp";
    // Copy 3 was just taken at this stamp, and copies 4 and 5 never got a texture, so their size
    // of 0 does not match 128 x 64 and a new id is made.
    EXPECT_EQ(manager.findTileCopyId(100, 64), 6u) << "ids only grow";
}

} // namespace
