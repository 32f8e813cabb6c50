// Texture loads of the emulated RDP: what each command records and checks,
// and what its replay leaves in TMEM, byte for byte against the load model
// written from the console's published loading rules (and, for load
// block, against the published dxt rule and the same texture loaded by
// load tile).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "rdp_load_commands.hpp"
#include "rdp_load_model.hpp"
#include "state_fixture.hpp"

using namespace Veltra;
using veltra_test::StateTest;
using veltra_test::TMEM;

namespace {

// Test images sit at this RDRAM address, apart from the colour image at 0x100000 and the
// framebuffer at 0x300000 that later tests set up.
constexpr uint32_t ImageAddress = 0x180000; // physical
// The emulated TMEM and the expected model start from this same value, so comparing all 4096 bytes
// can catch a write outside the loaded words as well as a missing one.
constexpr uint8_t TMEMFill = 0xEE;

// A texture of big-endian bytes that tells every byte from its neighbours.
std::vector<uint8_t> patternBytes(size_t count, uint32_t seed = 0) {
    // The factor 7 is odd, so 256 consecutive bytes take 256 different values, and the 13 shifts
    // the next block: byte 0 is 1 and byte 256 is 14 with seed 0. A load that is off by a byte, a
    // row or 256 bytes therefore reads different data.
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++) {
        bytes[i] = uint8_t(i * 7 + (i >> 8) * 13 + seed + 1);
    }
    return bytes;
}

// Bits a texel of each pixel size.
uint32_t texelBits(uint8_t siz) { return 4u << siz; }

// A typical test writes an image with planeImage, describes a tile, issues a load command and
// calls replayLast. The command leaves a record in the workload, and the replay of that record is
// what fills TMEM, so a test covers both halves. The result is compared with a model that started
// from the same fill. Tests running several cases reset the workload first, because records
// accumulate in it.
class RDPLoadsTest : public StateTest {
protected:
    RDP& rdp() { return *state->rdp; }

    // The image's bytes into RDRAM and the texture image set on them.
    void planeImage(uint8_t fmt, uint8_t siz, uint16_t width, const std::vector<uint8_t>& bytes,
                    uint32_t address = ImageAddress) {
        rdram.bytes(at(address), bytes);
        // The texture image is set by pointer, not by physical address: 0x180000 becomes
        // 0x80180000, the form of a KSEG0 pointer on the console, while the bytes above are
        // written at the physical address.
        rdp().setTextureImage(fmt, siz, width, 0x80000000u | address);
    }

    void fillTMEM() { std::fill(std::begin(rdp().tmem), std::end(rdp().tmem), TMEMFill); }

    static TMEM filledModel() {
        TMEM model;
        model.fill(TMEMFill);
        return model;
    }

    // The full sync's replay of a recorded load into TMEM.
    void replay(const LoadOperation& operation) {
        veltra_test::replayLoad(rdp(), operation.type, operation.tile, operation.texture);
    }

    // The last recorded load, replayed into a filled TMEM.
    TMEM replayLast() {
        // This has to be an EXPECT, since gtest's fatal ASSERT macros need a function returning
        // void. The test below then keeps back() from being called on an empty list, and the
        // caller gets a TMEM holding the fill alone.
        EXPECT_FALSE(workload.drawData.loadOperations.empty());
        fillTMEM();
        if (!workload.drawData.loadOperations.empty()) replay(workload.drawData.loadOperations.back());
        TMEM result;
        std::copy(std::begin(rdp().tmem), std::end(rdp().tmem), result.begin());
        return result;
    }

    // The first TMEM byte that differs, for a readable failure.
    static std::string firstDifference(const TMEM& got, const TMEM& expect) {
        for (size_t i = 0; i < got.size(); i++) {
            if (got[i] != expect[i]) {
                return "TMEM byte " + std::to_string(i) + ": " + std::to_string(got[i]) + ", expected " +
                       std::to_string(expect[i]);
            }
        }
        // Equal contents give an empty text. The callers stream this after EXPECT_TRUE, which
        // evaluates it on a failure only.
        return "";
    }
};

// Each case cuts the loaded rectangle out of the image by hand and gives the packed rows to the
// model, so the expected bytes do not depend on how the RDP class computes its source addresses.
TEST_F(RDPLoadsTest, LoadTileFillsTMEMByteForByte) {
    struct Case {
        const char* name;
        uint8_t fmt, siz;
        uint16_t width;              // image pixels
        uint32_t uls, ult, lrs, lrt; // texels
        uint16_t line, tmem;         // 64-bit words
    };
    const Case cases[] = {
        {"16-bit, every other row swapped", 0, 2, 16, 0, 0, 7, 3, 2, 0},
        {"8-bit from a column inside an RDRAM word, rows apart in TMEM", 4, 1, 40, 3, 2, 18, 5, 3, 100},
        {"4-bit wrapping the end of TMEM", 2, 0, 64, 16, 0, 47, 2, 2, 508},
        {"32-bit RGBA: red and green low, blue and alpha high", 0, 3, 8, 0, 0, 3, 3, 1, 0},
        {"32-bit RGBA wrapping its half", 0, 3, 16, 0, 0, 15, 39, 8, 0},
        {"64 rows of 128 bytes with line 16: the last 32 survive", 0, 2, 64, 0, 0, 63, 63, 16, 0},
        {"a stride that does not divide TMEM keeps what the wrap leaves", 2, 1, 8, 0, 0, 7, 199, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        const uint32_t bits = texelBits(c.siz);
        const uint32_t imageRowBytes = c.width * bits / 8;
        // The image ends with the last row loaded: lrt 5 with rows of 40 bytes gives 6 rows, 240
        // bytes.
        const std::vector<uint8_t> image = patternBytes(size_t(imageRowBytes) * (c.lrt + 1));
        planeImage(c.fmt, c.siz, c.width, image);
        rdp().setTile(0, c.fmt, c.siz, c.line, c.tmem, 0, 0, 0, 0, 0, 0, 0);
        // Tile coordinates carry two fraction bits, so texel 18 is passed as 72. Both corners are
        // inclusive, hence the + 1 in the row sizes below.
        rdp().loadTile(0, uint16_t(c.uls << 2), uint16_t(c.ult << 2), uint16_t(c.lrs << 2), uint16_t(c.lrt << 2));
        ASSERT_EQ(workload.drawData.loadOperations.size(), 1u);

        // The loaded rectangle's rows, whole words of texels.
        const uint32_t rowBytes = (c.lrs - c.uls + 1) * bits / 8;
        std::vector<uint8_t> loaded;
        for (uint32_t row = c.ult; row <= c.lrt; row++) {
            // The column is scaled to bytes after multiplying by the texel's bits, which keeps
            // 4-bit texels exact: column 16 is byte 8. In the 8-bit case, row 2 and column 3 start
            // at byte 2 * 40 + 3 = 83.
            const auto first = image.begin() + row * imageRowBytes + c.uls * bits / 8;
            loaded.insert(loaded.end(), first, first + rowBytes);
        }
        TMEM expect = filledModel();
        // The model takes rows already packed together, while line still spaces them in TMEM: in
        // the 8-bit case rows of 16 bytes land 24 bytes apart, and the 8 bytes between them must
        // keep the fill. In the 4-bit case word 508 is byte 4064, so the third row starts at 4096
        // and wraps to byte 0.
        veltra_test::loadTile(expect, loaded, rowBytes, c.lrt - c.ult + 1, c.tmem, c.line, c.siz == 3 && c.fmt == 0);
        const TMEM got = replayLast();
        EXPECT_TRUE(got == expect) << firstDifference(got, expect);
    }
}

// A block load has no rows of its own: dxt alone tells where a row ends. The result is checked
// twice, against the word rule computed here and against a tile load of the same image, which must
// leave identical bytes.
TEST_F(RDPLoadsTest, LoadBlockMatchesTheDxtRuleAndLoadTile) {
    struct Case {
        const char* name;
        uint8_t fmt, siz;
        uint16_t width; // image pixels, a row of whole words
        uint32_t rows;
        uint16_t tmem;
    };
    const Case cases[] = {
        {"16-bit rows of 4 words (dxt 512)", 0, 2, 16, 8, 0},
        {"8-bit rows of 3 words (dxt 683, not exact)", 4, 1, 24, 12, 64},
        {"32-bit RGBA rows of 2 words (dxt 1024)", 0, 3, 4, 6, 0},
        {"16-bit rows of 1 word (dxt 2048) at the end of TMEM", 0, 2, 4, 6, 509},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        const bool rgba32 = c.fmt == 0 && c.siz == 3;
        const uint32_t bits = texelBits(c.siz);
        const uint32_t rowBytes = c.width * bits / 8;
        const uint32_t rowWords = rowBytes / 8;
        const uint32_t texels = c.width * c.rows;
        // The published rule: dxt = ceil(2048 / words a row).
        const uint16_t dxt = uint16_t((2048 + rowWords - 1) / rowWords);
        const std::vector<uint8_t> image = patternBytes(size_t(rowBytes) * c.rows, 5);
        planeImage(c.fmt, c.siz, c.width, image);

        // The tile's line is 0 here, because the words of a block follow each other in TMEM
        // without a row stride.
        rdp().setTile(7, c.fmt, c.siz, 0, c.tmem, 0, 0, 0, 0, 0, 0, 0);
        // Block coordinates are whole texels, without the two fraction bits of a tile load, and
        // lrs is inclusive, hence texels - 1.
        rdp().loadBlock(7, 0, 0, uint16_t(texels - 1), dxt);
        ASSERT_EQ(workload.drawData.loadOperations.size(), 1u);
        EXPECT_EQ(workload.drawData.loadOperations[0].lrt, dxt) << "the last coordinate of a block is dxt";
        const TMEM block = replayLast();

        // Word j goes to TMEM word j, its halves exchanged when the row
        // counter j × dxt >> 11 is odd.
        TMEM expect = filledModel();
        // A 32-bit load wraps within its half of 2048 bytes. The exchange may be applied after the
        // wrap, since both spans are multiples of 8 and flipping bit 2 stays inside the same
        // 64-bit word.
        const uint32_t span = rgba32 ? 2048 : 4096;
        for (uint32_t word = 0; word < texels * bits / 64; word++) {
            const uint32_t swap = ((word * dxt) >> 11) & 1 ? 4 : 0;
            for (uint32_t b = 0; b < 8; b++) {
                const uint8_t value = image[word * 8 + b];
                if (!rgba32) {
                    expect[((c.tmem * 8 + word * 8 + b) % span) ^ swap] = value;
                    continue;
                }
                // Red and green of both texels low, blue and alpha high.
                const uint32_t half = (b & 2) != 0 ? 2048 : 0;
                // One image word holds two RGBA texels and fills 4 bytes in each half, so the TMEM
                // offset advances by word * 4. For word 2 and b = 5, the green of the second
                // texel, the offset is 8 + 3 = 11; with dxt 1024 the row counter is 1, so the byte
                // goes to 15.
                const uint32_t offset = (b & 1) + (b >= 4 ? 2 : 0);
                expect[half + (((c.tmem * 8 + word * 4 + offset) % span) ^ swap)] = value;
            }
        }
        EXPECT_TRUE(block == expect) << firstDifference(block, expect);

        // The same texture by load tile, its line the row's words.
        workload.reset();
        rdp().setTile(7, c.fmt, c.siz, uint16_t(rgba32 ? rowWords / 2 : rowWords), c.tmem, 0, 0, 0, 0, 0, 0, 0);
        rdp().loadTile(7, 0, 0, uint16_t((c.width - 1) << 2), uint16_t((c.rows - 1) << 2));
        const TMEM tile = replayLast();
        EXPECT_TRUE(tile == block) << firstDifference(tile, block);
    }
}

// The palette's tile is set by its TMEM word, where 256 is the start of the upper half. Words
// outside the loaded entries must keep the fill, so an entry written to the wrong palette shows up
// too.
TEST_F(RDPLoadsTest, LoadTLUTWritesFourCopiesOfEveryEntry) {
    struct Case {
        const char* name;
        uint16_t imageWidth;
        uint32_t first, count; // entries of the image row loaded
        uint16_t tmem;
    };
    const Case cases[] = {
        {"256 entries", 256, 0, 256, 256},
        {"16 entries for palette 2", 16, 0, 16, 256 + 32},
        {"16 entries from the middle of a row", 32, 16, 16, 256 + 16 * 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        const std::vector<uint8_t> image = patternBytes(size_t(c.imageWidth) * 2, 9);
        planeImage(0, 2, c.imageWidth, image);
        rdp().setTile(7, 0, 0, 0, c.tmem, 0, 0, 0, 0, 0, 0, 0);
        // The coordinates pick columns of an image row, in the same fixed point as a tile load:
        // entries 16 to 31 are passed as 64 and 124.
        rdp().loadTLUT(7, uint16_t(c.first << 2), 0, uint16_t((c.first + c.count - 1) << 2), 0);
        std::vector<uint16_t> entries;
        for (uint32_t i = c.first; i < c.first + c.count; i++) {
            // RDRAM data is big-endian, so the first byte of a pair is the entry's upper half.
            entries.push_back(uint16_t(image[i * 2] << 8 | image[i * 2 + 1]));
        }
        TMEM expect = filledModel();
        // The model counts entries from the start of the upper half. The third case has tmem 336,
        // so its first entry is number 80 and lands at byte 2048 + 80 * 8 = 2688.
        veltra_test::loadTLUT(expect, entries, c.tmem - 256);
        const TMEM got = replayLast();
        EXPECT_TRUE(got == expect) << firstDifference(got, expect);
    }
}

// A refused load still changes the tile: the command stores the coordinates before checking them,
// and the tests hold it to that. The limit for blocks is a count of 2048 texels, so lrs 2047 from
// 0 is accepted and 2048 is not.
TEST_F(RDPLoadsTest, InvertedAndOversizedLoadsRecordNothing) {
    struct Case {
        const char* name;
        LoadOperation::Type type;
        uint16_t uls, ult, lrs, lrt;
        bool recorded;
    };
    using Type = LoadOperation::Type;
    const Case cases[] = {
        {"load tile", Type::Tile, 0, 0, 28, 12, true},
        {"load tile with lrs < uls", Type::Tile, 8, 0, 4, 12, false},
        {"load tile with lrt < ult", Type::Tile, 0, 12, 28, 8, false},
        {"load block of 2048 texels", Type::Block, 0, 0, 2047, 0x800, true},
        {"load block past 2048 texels", Type::Block, 0, 0, 2048, 0x800, false},
        {"load block with lrs < uls", Type::Block, 16, 0, 8, 0x800, false},
        {"load TLUT", Type::TLUT, 0, 0, 60, 0, true},
        {"load TLUT with lrs < uls", Type::TLUT, 8, 0, 4, 0, false},
        {"load TLUT with lrt < ult", Type::TLUT, 0, 8, 60, 4, false},
    };
    planeImage(0, 2, 64, patternBytes(64 * 2 * 64));
    rdp().setTile(3, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        state->drawStatus.reset();
        veltra_test::issueLoad(rdp(), c.type, 3, c.uls, c.ult, c.lrs, c.lrt);
        const LoadTile& tile = rdp().tiles[3];
        EXPECT_EQ(tile.uls, c.uls) << "the tile's size is stored first";
        EXPECT_EQ(tile.ult, c.ult);
        EXPECT_EQ(tile.lrs, c.lrs);
        EXPECT_EQ(tile.lrt, c.lrt);
        EXPECT_EQ(workload.drawData.loadOperations.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            const LoadOperation& operation = workload.drawData.loadOperations[0];
            EXPECT_EQ(operation.type, c.type);
            EXPECT_EQ(operation.tileIndex, 3);
            EXPECT_EQ(operation.tile, tile);
            EXPECT_EQ(operation.texture, rdp().texture);
            EXPECT_EQ(operation.lrt, c.lrt);
            continue;
        }
        // A replay of the refused coordinates writes nothing (an inverted
        // palette's counts would wrap to about 2^32).
        fillTMEM();
        // A refused command leaves no record, so one is built here from the tile and image it
        // would have used. This checks that the replay rejects such coordinates by itself, without
        // relying on the command's check.
        LoadOperation refused;
        refused.type = c.type;
        refused.tile = tile;
        refused.texture = rdp().texture;
        replay(refused);
        EXPECT_TRUE(std::all_of(std::begin(rdp().tmem), std::end(rdp().tmem), [](uint8_t b) { return b == TMEMFill; }));
    }
}

// Size mismatches produce warnings but do not refuse the load: both loads are recorded in both
// modes, and developer mode decides only whether messages appear.
TEST_F(RDPLoadsTest, WarningsOnlyInDeveloperMode) {
    struct Case {
        const char* name;
        LoadOperation::Type type;
        uint8_t imageSiz, tileSiz;
        std::vector<std::string> expect;
    };
    using Type = LoadOperation::Type;
    const Case cases[] = {
        {"load tile of matching sizes", Type::Tile, 2, 2, {}},
        {"load tile of mismatched sizes",
         Type::Tile,
         2,
         1,
         {"Load Operation #1: RDP::loadTile called with texture image siz 2 and tile descriptor #5 with siz 1. Pixel "
          "size mismatch might not work correctly."}},
        {"load block of mismatched sizes",
         Type::Block,
         3,
         2,
         {"Load Operation #1: RDP::loadBlock called with texture image siz 3 and tile descriptor #5 with siz 2. Pixel "
          "size mismatch might not work correctly."}},
        {"load TLUT as expected", Type::TLUT, 2, 0, {}},
        {"load TLUT of the wrong sizes",
         Type::TLUT,
         1,
         2,
         {"Load Operation #1: RDP::loadTLUT called with incorrect texture image siz 1. Loading TLUTs that don't use "
          "16-bit formats might not work correctly.",
          "Load Operation #1: RDP::loadTLUT called with incorrect tile descriptor #5 with siz 2. Loading TLUTs that "
          "don't use 4-bit formats as their tile size might not work correctly."}},
    };
    rdram.bytes(at(ImageAddress), patternBytes(4096));
    for (bool developer : {false, true}) {
        userConfig.developerMode = developer;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (developer ? " (developer)" : ""));
            workload.reset();
            rdp().setTextureImage(0, c.imageSiz, 32, ImageAddress);
            rdp().setTile(5, 0, c.tileSiz, 8, 0, 0, 0, 0, 0, 0, 0, 0);
            rdp().loadTile(5, 0, 0, 4, 4); // load operation #0, no warning
            // What the first load may have warned about is dropped, so the list below belongs to
            // the second load. That first load is there to make the tested index 1, which tells a
            // real index from a default of 0.
            workload.commandWarnings.clear();
            if (c.type == Type::Block) {
                rdp().loadBlock(5, 0, 0, 15, 0x800);
            } else {
                // For a tile the last coordinates cover 8 texels by 2 rows; for a palette they
                // cover 8 entries of one row, hence lrt 0.
                veltra_test::issueLoad(rdp(), c.type, 5, 0, 0, 28, c.type == Type::Tile ? 4 : 0);
            }
            ASSERT_EQ(workload.drawData.loadOperations.size(), 2u);
            const size_t expectCount = developer ? c.expect.size() : 0;
            ASSERT_EQ(workload.commandWarnings.size(), expectCount);
            for (size_t i = 0; i < expectCount; i++) {
                EXPECT_EQ(workload.commandWarnings[i].message, c.expect[i]);
                EXPECT_EQ(workload.commandWarnings[i].indexKind, CommandWarning::LoadOperation);
                EXPECT_EQ(workload.commandWarnings[i].index, 1u);
            }
        }
    }
}

// The pair must be closed by the load itself, since the drawn rows have to be finished before they
// can serve as a texture. The checks after the load see the closed pair, and those after the
// texture rectangle see whether a second pair was opened.
TEST_F(RDPLoadsTest, LoadsFromDrawnRowsCloseThePairBeforeTheNextPrimitive) {
    // A 320-pixel 16-bit colour image (rows of 640 bytes); a fill
    // rectangle draws rows 0 to 9.
    constexpr uint32_t Color = 0x100000;
    struct Case {
        const char* name;
        uint32_t firstRow;
        bool closes;
    };
    const Case cases[] = {
        {"rows the pair drew", 8, true},
        {"rows below them", 10, false},
    };
    enhancementConfig.fixRectLR = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        state->reset();
        rdp().setColorImage(0, 0, 0, 0); // so that each case opens its pair
        rdp().setColorImage(0, 2, 320, Color);
        rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
        rdp().setOtherMode(3u << 20, 0); // fill
        rdp().fillRect(0, 0, 319 << 2, 9 << 2);
        ASSERT_EQ(workload.fbPairCount, 1u);

        rdp().setTextureImage(0, 2, 320, Color + 640 * c.firstRow);
        rdp().setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        // 320 texels of 16 bits are exactly one row of 640 bytes. Row 8 starts at byte 5120,
        // inside the 6400 bytes the fill covered, while row 10 starts at 6400, directly after
        // them.
        rdp().loadBlock(7, 0, 0, 319, 0x800);
        EXPECT_EQ(workload.fbPairsSubmitted, c.closes ? 1u : 0u);
        EXPECT_EQ(workload.fbPairs[0].flushReason,
                  c.closes ? FramebufferPair::FlushReason::SampledColorImage : FramebufferPair::FlushReason::Unknown);
        EXPECT_EQ(workload.gameCallCount, c.closes ? 1u : 0u) << "the open fill is closed first";

        // The cycle type leaves fill mode before the texture rectangle is drawn.
        rdp().setOtherMode(0, 0);
        rdp().drawTexRect(0, 0, 64, 64, 0, 0, 0, 0x400, 0x400, false);
        EXPECT_EQ(workload.fbPairCount, c.closes ? 2u : 1u);
        EXPECT_EQ(workload.fbPairs[workload.fbPairCount - 1].colorImage.address, Color)
            << "the new pair draws into the same image";
    }
}

// Loads that read a framebuffer the tracker knows: the TMEM regions, the
// tile copies and their ids.
class RDPFramebufferLoadsTest : public RDPLoadsTest {
protected:
    static constexpr uint32_t FramebufferAddress = 0x300000; // 32 x 16, 16-bit: rows of 64 bytes

    RDPFramebufferLoadsTest() {
        Framebuffer& fb = state->framebufferManager.get(FramebufferAddress, 2, 32, 16);
        fb.lastWriteFmt = 0;
        fb.lastWriteTimestamp = state->framebufferManager.nextWriteTimestamp();
        rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    }

    // Rows [first, first + rows) of the framebuffer, all 32 pixels.
    void loadRows(uint32_t first, uint32_t rows, uint32_t address = FramebufferAddress) {
        rdp().setTextureImage(0, 2, 32, address);
        // The row range is half open but lrt is inclusive: first 2 and rows 4 give ult 2 and lrt
        // 5, which the region reports as top 2 and bottom 6.
        rdp().loadTile(0, 0, uint16_t(first << 2), 31 << 2, uint16_t((first + rows - 1) << 2));
    }

    std::vector<FramebufferManager::RegionTMEM>& regions() { return state->framebufferManager.regionsTMEM; }
};

// The sequence walks through the life of a copy: created by the first load, reused by an identical
// one, replaced after the framebuffer is written again, and forgotten once other data covers its
// words. The steps depend on each other's state and cannot be reordered.
TEST_F(RDPFramebufferLoadsTest, LoadsOfAFramebufferBecomeRegionsWithTileCopies) {
    loadRows(2, 4);
    ASSERT_EQ(regions().size(), 1u);
    // The region is copied, not referenced, because the next load discards the list's element and
    // its id is still needed for comparison.
    const FramebufferManager::RegionTMEM region = regions()[0];
    EXPECT_EQ(region.start, 0u);
    EXPECT_EQ(region.end, 32u) << "4 rows of 8 words";
    EXPECT_EQ(region.tile.address, FramebufferAddress);
    EXPECT_EQ(region.tile.left, 0u);
    EXPECT_EQ(region.tile.top, 2u);
    EXPECT_EQ(region.tile.right, 32u);
    EXPECT_EQ(region.tile.bottom, 6u);
    EXPECT_NE(region.tileCopyId, 0u);
    ASSERT_EQ(state->pendingOperations.size(), 1u);
    EXPECT_EQ(state->pendingOperations[0].type, FramebufferOperation::Type::TileCopy);
    EXPECT_EQ(state->pendingOperations[0].tileCopy.tileCopyId, region.tileCopyId);

    loadRows(2, 4);
    ASSERT_EQ(regions().size(), 1u) << "the load discards the region it overwrites";
    EXPECT_EQ(regions()[0].tileCopyId, region.tileCopyId) << "the same rectangle keeps its copy";
    EXPECT_EQ(state->pendingOperations.size(), 1u);

    // The newer timestamp stands for a fresh write of the framebuffer; the rectangle is unchanged,
    // so the timestamp alone makes the old copy stale.
    state->framebufferManager.find(FramebufferAddress)->lastWriteTimestamp =
        state->framebufferManager.nextWriteTimestamp();
    loadRows(2, 4);
    EXPECT_EQ(state->pendingOperations.size(), 2u) << "a new write of the framebuffer needs a new copy";

    rdram.bytes(at(0x1000), patternBytes(2048));
    // These 4 rows go to the same TMEM words 0 to 31 as before, which is why the framebuffer's
    // region disappears.
    loadRows(0, 4, 0x1000);
    EXPECT_TRUE(regions().empty()) << "a load from plain memory forgets the framebuffer's words";
    // Loads from a framebuffer are recorded like others, the copy coming in addition: three from
    // the framebuffer and one from plain memory.
    EXPECT_EQ(workload.drawData.loadOperations.size(), 4u);
}

TEST_F(RDPFramebufferLoadsTest, PalettesAndCopiesOffHaveNoTileCopy) {
    rdp().setTextureImage(0, 2, 32, FramebufferAddress);
    rdp().setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
    ASSERT_EQ(regions().size(), 1u);
    EXPECT_EQ(regions()[0].start, 256u);
    EXPECT_EQ(regions()[0].tile.address, FramebufferAddress);
    EXPECT_FALSE(regions()[0].tile.valid()) << "a palette is no rectangle";
    EXPECT_EQ(regions()[0].tileCopyId, 0u);
    EXPECT_TRUE(state->pendingOperations.empty());

    emulatorConfig.copyWithGPU = false;
    // Two rows take TMEM words 0 to 15 and do not touch the palette at word 256, so its region
    // survives and a count of 1 means that this load added none.
    loadRows(0, 2);
    EXPECT_EQ(regions().size(), 1u) << "only the palette's region";
    EXPECT_TRUE(state->pendingOperations.empty());
    EXPECT_EQ(workload.drawData.loadOperations.size(), 2u) << "the loads are recorded all the same";
}

// loadTileCopyCheck is a query: it answers for the coordinates passed in, and must neither store
// them in the tile nor record a load, unlike loadTile.
TEST_F(RDPFramebufferLoadsTest, CopyCheck) {
    struct Case {
        const char* name;
        uint32_t address;
        uint16_t ult, lrt;
        bool copyWithGPU;
        bool expect;
    };
    const Case cases[] = {
        {"whole rows of the framebuffer", FramebufferAddress, 0, 3 << 2, true, true},
        {"copies off", FramebufferAddress, 0, 3 << 2, false, false},
        {"lrt < ult", FramebufferAddress, 3 << 2, 0, true, false},
        {"no framebuffer there", 0x1000, 0, 3 << 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulatorConfig.copyWithGPU = c.copyWithGPU;
        rdp().setTextureImage(0, 2, 32, c.address);
        // A tile size that differs from the queried coordinates lets the check below notice if the
        // query stored them: lrt must stay 4, not become 12 or 0.
        rdp().setTileSize(0, 1, 2, 3, 4);
        EXPECT_EQ(rdp().loadTileCopyCheck(0, 0, c.ult, 31 << 2, c.lrt), c.expect);
        EXPECT_EQ(rdp().tiles[0].lrt, 4) << "the tile keeps its size";
        EXPECT_TRUE(workload.drawData.loadOperations.empty());
    }
    EXPECT_FALSE(rdp().loadTileCopyCheck(0, 31 << 2, 0, 0, 3 << 2)) << "lrs < uls";
}

// The first rectangle owns loads 0 and 1, although both went to the same TMEM words, and the
// second owns load 2 alone. The ranges follow one another without overlap, so a load belongs to
// the first call drawn after it.
TEST_F(RDPLoadsTest, ACallOwnsTheLoadsSinceTheLastTileBuild) {
    planeImage(0, 2, 32, patternBytes(32 * 2 * 8));
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(0, 0, 0, 31 << 2, 3 << 2);
    rdp().loadTile(0, 0, 4 << 2, 31 << 2, 7 << 2);
    rdp().drawTexRect(0, 0, 64, 64, 0, 0, 0, 0x400, 0x400, false);
    rdp().loadTile(0, 0, 0, 31 << 2, 1 << 2);
    rdp().drawTexRect(0, 0, 64, 64, 0, 0, 0, 0x400, 0x400, false);
    // The last call is still open after its rectangle; flushing closes it, so that both calls can
    // be read from the projection.
    state->flush();
    const Projection& projection = state->currentFramebufferPair().projections[0];
    ASSERT_EQ(projection.gameCallCount, 2u);
    EXPECT_EQ(projection.gameCalls[0].callDesc.loadIndex, 0u);
    EXPECT_EQ(projection.gameCalls[0].callDesc.loadCount, 2u);
    EXPECT_EQ(projection.gameCalls[1].callDesc.loadIndex, 2u);
    EXPECT_EQ(projection.gameCalls[1].callDesc.loadCount, 1u);
}

} // namespace
