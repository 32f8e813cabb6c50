// Microcode identification over databases of synthetic segments whose
// digests the outside xxhsum computes: the largest matching size, the build
// a text and a data entry share, flags of a shared slot, unsupported builds,
// the one-time sort, and, for microcode the database does not know, the
// deduction from a data segment's name, the listed build that name gives
// and the report of a name that is not listed.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/gbi_manager.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t Text = 0x1000, Data = 0x4000;

class GBIManagerTest : public ::testing::Test {
protected:
    GBIManagerTest() : memory(0x10000) {
        for (uint32_t i = 0; i < memory.size(); i++) memory[i] = uint8_t(i * 7 + (i >> 8));
    }

    // The digest of the first size bytes at p, by xxhsum.
    uint64_t digest(uint32_t p, uint32_t size) {
        const std::filesystem::path file = temp.path / "segment.bin";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(memory.data() + p), size);
        return testkit::xxhsum_h3(file);
    }

    static const GBIInstance* build(const char* id) {
        const GBIInstance* instance = findGBIInstance(id);
        EXPECT_NE(instance, nullptr) << id;
        return instance;
    }

    // Writes text as the console holds it: byte i at (p + i) ^ 3.
    void putName(uint32_t p, const std::string& text) {
        for (size_t i = 0; i < text.size(); i++) memory[(p + i) ^ 3] = uint8_t(text[i]);
    }

    std::vector<uint8_t> memory;
    testkit::TempDir temp{"gbi"};
};

TEST_F(GBIManagerTest, TheBuildListIsTheKnownOne) {
    EXPECT_EQ(gbiInstances().size(), 110u);
    const GBIInstance* pl = build("F3DEX2_FIFO_2_08_PL");
    EXPECT_EQ(pl->type, GBIUCode::F3DEX2);
    EXPECT_TRUE(pl->flags.pointLighting);
    EXPECT_STREQ(build("F3DZEX2_NON_FIFO_2_08J")->name, "F3DZEX2.NoN.fifo 2.08J");
    EXPECT_TRUE(build("F3DEX2_NON_FIFO_2_08H")->flags.NoN && build("F3DEX2_NON_FIFO_2_08H")->flags.special1MVP);
    EXPECT_EQ(build("ZSORTP_0_33")->type, GBIUCode::Unsupported);
    EXPECT_EQ(findGBIInstance("F3DEX9"), nullptr);
}

TEST_F(GBIManagerTest, LargestMatchingSizeAndTheSharedBuildWin) {
    GBIDatabase database;
    // Three text entries over the same bytes, given out of order; the
    // largest matching one names F3D_SDK_UNKNOWN_H among its builds.
    database.textSegments = {
        {0x300, digest(Text, 0x300), {build("F3D_SDK_F"), build("F3D_SDK_UNKNOWN_G"), build("F3D_SDK_UNKNOWN_H")}},
        {0x100, digest(Text, 0x100), {build("F3DEX_1_23")}},
        {0x400, digest(Text, 0x400) ^ 1, {build("F3DEX2_FIFO_2_08")}}, // does not match
    };
    database.dataSegments = {
        {0x80, digest(Data, 0x80), {build("F3D_SDK_UNKNOWN_H"), build("F3DEX_1_23")}},
    };
    GBIManager manager(&database);
    EXPECT_EQ(database.textSegments[0].size, 0x100u) << "sorted by size";
    drimzel::log::Capture quiet;
    GBI* gbi = manager.getGBIForUCode(memory.data(), Text, Data);
    EXPECT_EQ(quiet.text(), "");
    ASSERT_EQ(gbi, &manager.slots[uint32_t(GBIUCode::F3D)]);
    EXPECT_EQ(gbi->type, GBIUCode::F3D);

    // A text and a data match without a build in common: null.
    database.dataSegments[0].instances = {build("F3DEX2_FIFO_2_08")};
    quiet.clear();
    EXPECT_EQ(manager.getGBIForUCode(memory.data(), Text, Data), nullptr);
    EXPECT_TRUE(quiet.contains("shared between the text and data segment")) << quiet.text();
}

TEST_F(GBIManagerTest, SharedSlotsTakeTheLastFlagsAndUnsupportedBuildsSlotZero) {
    GBIDatabase database;
    database.textSegments = {{0x200, digest(Text, 0x200), {build("F3DEX2_FIFO_2_08")}},
                             {0x180, digest(Text + 0x2000, 0x180), {build("F3DEX2_FIFO_2_08_PL")}},
                             {0x100, digest(Text + 0x4000, 0x100), {build("ZSORTP_0_33")}}};
    database.dataSegments = {
        {0x80, digest(Data, 0x80), {build("F3DEX2_FIFO_2_08"), build("F3DEX2_FIFO_2_08_PL"), build("ZSORTP_0_33")}}};
    GBIManager manager(&database);
    GBI* plain = manager.getGBIForUCode(memory.data(), Text, Data);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->type, GBIUCode::F3DEX2);
    EXPECT_FALSE(plain->flags.pointLighting);
    GBI* lit = manager.getGBIForUCode(memory.data(), Text + 0x2000, Data);
    EXPECT_EQ(lit, plain);
    EXPECT_TRUE(lit->flags.pointLighting) << "flags are rewritten at every identification";

    drimzel::log::Capture quiet;
    GBI* unsupported = manager.getGBIForUCode(memory.data(), Text + 0x4000, Data);
    EXPECT_EQ(quiet.text(), "") << "silently";
    EXPECT_EQ(unsupported, &manager.slots[0]);
    EXPECT_EQ(unsupported->type, GBIUCode::Unsupported);

    GBI* rdp = manager.getGBIForRDP();
    EXPECT_EQ(rdp, &manager.slots[uint32_t(GBIUCode::RDP)]);
    EXPECT_EQ(rdp->type, GBIUCode::RDP);
}

TEST_F(GBIManagerTest, TheDatabaseIsSortedOnce) {
    GBIDatabase database;
    database.textSegments = {{0x200, 1, {}}, {0x100, 2, {}}};
    GBIManager first(&database);
    EXPECT_TRUE(database.textAndDataSegmentsSorted);
    EXPECT_EQ(database.textSegments[0].hash, 2u);
    std::swap(database.textSegments[0], database.textSegments[1]);
    GBIManager second(&database);
    EXPECT_EQ(database.textSegments[0].hash, 1u) << "not sorted again";
}

TEST_F(GBIManagerTest, ProbeRowsPrintTheirDigest) {
    GBIDatabase database;
    database.textSegments = {{0x40, 0xFFFFFFFFFFFFFFFFULL, {}}};
    GBIManager manager(&database);
    drimzel::log::Capture capture;
    EXPECT_EQ(manager.getGBIForUCode(memory.data(), Text, Data), nullptr);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "HASH: 0x%016lXULL SIZE: 0x40",
                  static_cast<unsigned long>(digest(Text, 0x40)));
    const std::vector<drimzel::log::Capture::Line> lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, expected) << "the digest first, before the failed identification's lines";
    EXPECT_EQ(lines[0].level, drimzel::log::Level::Info);
}

// The texts below are made up in the form microcodes write them: "RSP Gfx
// ucode <microcode>[.qualifiers] [<bus>] <version> <credits>" or "RSP SW
// Version: <version>".

TEST_F(GBIManagerTest, ListedNamesGiveTheirBuildsFamilyAndFlags) {
    struct Case {
        const char* text;
        const char* id;
        GBIUCode type;
        bool NoN, special1MVP, pointLighting;
    };
    const Case cases[] = {
        // Notes tell the builds of one version apart.
        {"RSP SW Version: 2.0D, 04-01-96 (F3D SDK 2.0E)", "F3D_SDK_E", GBIUCode::F3D, false, false, false},
        {"RSP SW Version: 2.0G, 09-30-96 (F3D.NoN SDK Unknown)", "F3D_NON_SDK_UNKNOWN_G", GBIUCode::F3D, true, false,
         false},
        {"RSP SW Version: 2.0G, 09-30-96 GE007", "F3D_GOLDEN", GBIUCode::F3DGOLDEN, false, false, false},
        {"RSP SW Version: 2.0D, 04-01-96 Wave Race", "F3D_WAVE", GBIUCode::F3DWAVE, false, false, false},
        {"RSP SW Version: Unknown (PD)", "F3D_PD", GBIUCode::F3DPD, false, false, false},
        // Before version 2 the bus is not part of the name; ".Rej" follows
        // the version.
        {"RSP Gfx ucode F3DEX       fifo 1.23 Sample Credits 1998.", "F3DEX_1_23", GBIUCode::F3DEX, false, false,
         false},
        {"RSP Gfx ucode F3DLX.Rej   1.21 Sample Credits.", "F3DLX_1_21_REJ", GBIUCode::F3DEX, false, false, false},
        {"RSP Gfx ucode F3DLP.Rej   fifo 0.96 Sample Credits.", "F3DLP_0_96_REJ", GBIUCode::F3DEX, false, false, false},
        {"RSP Gfx ucode F3DLX.NoN   fifo 1.00 Sample Credits.", "F3DLX_NON_1_00", GBIUCode::F3DEX, true, false, false},
        {"RSP Gfx ucode F3DEX.NoN   fifo 1.23 (Variant) Sample Credits.", "F3DEX_NON_1_23_A", GBIUCode::F3DEX, true,
         false, false},
        // From version 2 on the family's name takes a "2" and keeps the bus;
        // a lettered version is a build of its own.
        {"RSP Gfx ucode F3DEX       fifo 2.08  Sample Credits 1999.", "F3DEX2_FIFO_2_08", GBIUCode::F3DEX2, false,
         false, false},
        {"RSP Gfx ucode F3DEX       fifo 2.04H Sample Credits 1999.", "F3DEX2_FIFO_2_04H", GBIUCode::F3DEX2, false,
         true, false},
        {"RSP Gfx ucode F3DEX.NoN   fifo 2.08H Sample Credits 1999.", "F3DEX2_NON_FIFO_2_08H", GBIUCode::F3DEX2, true,
         true, false},
        {"RSP Gfx ucode F3DEX       fifo 2.08  (POSLIGHT) Sample Credits.", "F3DEX2_FIFO_2_08_PL", GBIUCode::F3DEX2,
         false, false, true},
        {"RSP Gfx ucode F3DLX.Rej   xbus 2.07  Sample Credits 1999.", "F3DLX2_XBUS_2_07_REJ", GBIUCode::F3DEX2, false,
         false, false},
        {"RSP Gfx ucode F3DEX.NoN   xbus 2.06  Sample Credits 1999.", "F3DEX2_NON_XBUS_2_06", GBIUCode::F3DEX2, true,
         false, false},
        {"RSP Gfx ucode F3DZEX.NoN  fifo 2.08I Sample Credits 1999.", "F3DZEX2_NON_FIFO_2_08I", GBIUCode::F3DZEX2, true,
         false, true},
        {"RSP Gfx ucode F3DZEX.NoN  fifo 2.06H Sample Credits 1999.", "F3DZEX2_NON_FIFO_2_06H", GBIUCode::F3DZEX2, true,
         false, false},
        {"RSP Gfx ucode S2DEX  1.07 Sample Credits 1998.", "S2DEX_1_07", GBIUCode::S2DEX, false, false, false},
        {"RSP Gfx ucode S2DEX  fifo 2.05  Sample Credits 1998.", "S2DEX2_FIFO_2_05", GBIUCode::S2DEX2, false, false,
         false},
        {"RSP Gfx ucode S2DEX       xbus 2.08  Sample Credits 1999.", "S2DEX2_XBUS_2_08", GBIUCode::S2DEX2, false,
         false, false},
        {"RSP Gfx ucode L3DEX       fifo 2.08  Sample Credits 1999.", "L3DEX2_FIFO_2_08", GBIUCode::L3DEX2, false,
         false, false},
        // Listed builds without decoders take the slot of RDP commands only.
        {"RSP Gfx ucode ZSortp 0.33 Sample Credits.", "ZSORTP_0_33", GBIUCode::Unsupported, false, false, false},
        {"RSP Gfx ucode L3DEX       fifo 1.21 Sample Credits.", "L3DEX_1_21", GBIUCode::Unsupported, false, false,
         false},
        {"RSP Gfx ucode F3DFLX.ReJ  fifo 2.03F Sample Credits.", "F3DFLX2_FIFO_2_03F_REJ", GBIUCode::Unsupported, false,
         false, false},
    };
    GBIDatabase database;
    GBIManager manager(&database);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(findGBIInstanceByName(c.text), findGBIInstance(c.id));
        std::fill(memory.begin() + Data, memory.begin() + Data + 0x800, 0);
        putName(Data + 0x140, std::string(c.text) + "\n");
        drimzel::log::Capture capture;
        GBI* gbi = manager.getGBIForUCode(memory.data(), Text, Data);
        ASSERT_EQ(gbi, &manager.slots[uint32_t(c.type)]);
        EXPECT_EQ(gbi->flags.NoN, c.NoN);
        EXPECT_EQ(gbi->flags.special1MVP, c.special1MVP);
        EXPECT_EQ(gbi->flags.pointLighting, c.pointLighting);
        EXPECT_TRUE(capture.contains(std::string("Using the decoders of ") + c.id + " (GBI type " +
                                     std::to_string(uint32_t(c.type)) + ") by the microcode's name."))
            << capture.text();
        EXPECT_FALSE(capture.contains("Unknown microcode")) << capture.text();
    }
}

TEST_F(GBIManagerTest, UnlistedNamesAreReportedWithTheirDigests) {
    struct Case {
        const char* text;
        GBIUCode type; // Unsupported: identification fails
        bool NoN;
        bool sizes; // the data segment records the text and data sizes
    };
    const Case cases[] = {
        // The fragments of the name still suggest a family.
        {"RSP Gfx ucode F3DEX       fifo 2.09  Sample Credits 2001.", GBIUCode::F3DEX2, false, true},
        {"RSP Gfx ucode F3DEX.NoN   fifo 1.24  Sample Credits 1997.", GBIUCode::F3DEX, true, false},
        {"RSP Gfx ucode S2DEX  fifo 2.09  Sample Credits 2001.", GBIUCode::S2DEX2, false, false},
        {"RSP SW Version: 2.0D, 04-01-96", GBIUCode::F3D, false, false},
        // And nothing at all.
        {"RSP Gfx ucode F3DLX       fifo 1.99  Sample Credits.", GBIUCode::Unsupported, false, false},
        {"RSP Gfx ucode Q3DMADEUP 0.10 Sample Credits.", GBIUCode::Unsupported, false, false},
        {"RSP Sample Credits only", GBIUCode::Unsupported, false, false},
    };
    GBIDatabase database;
    GBIManager manager(&database);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(findGBIInstanceByName(c.text), nullptr);
        std::fill(memory.begin() + Data, memory.begin() + Data + 0x800, 0);
        putName(Data + 0x140, std::string(c.text) + "\n");
        // The text size F3DEX2 records: word 0x410 + halfword 0x414 + 1.
        putName(Data + 0x410, std::string("\x00\x00\x10\x00\x03\x8F", 6));
        putName(Data + 0x380, std::string("\x04\x20", 2));
        drimzel::log::Capture capture;
        GBI* gbi = manager.getGBIForUCode(memory.data(), Text, Data);
        const std::string log = capture.text();
        EXPECT_TRUE(capture.contains("Unable to find a matching GBI in the current database.")) << log;
        EXPECT_TRUE(capture.contains(std::string("Detected name in data: ") + c.text + "\n")) << log;
        EXPECT_EQ(capture.contains("Detected text size is 0x1390\n"), c.sizes) << log;
        EXPECT_EQ(capture.contains("Estimated data size is 0x420\n"), c.sizes) << log;
        char report[256];
        std::snprintf(report, sizeof(report),
                      "Unknown microcode \"%s\" (XXH3-64 of the first 0x18D0 text bytes 0x%016llX, of the first 0xFC0 "
                      "data bytes 0x%016llX): ",
                      c.text, static_cast<unsigned long long>(digest(Text, LargestTextSegment)),
                      static_cast<unsigned long long>(digest(Data, LargestDataSegment)));
        std::string expected = report;
        if (c.type == GBIUCode::Unsupported) {
            EXPECT_EQ(gbi, nullptr);
            expected += "no decoders fit its name.\n";
        } else {
            ASSERT_EQ(gbi, &manager.slots[uint32_t(c.type)]);
            EXPECT_EQ(gbi->flags.NoN, c.NoN);
            EXPECT_FALSE(gbi->flags.special1MVP || gbi->flags.pointLighting);
            expected += "using the decoders of GBI type " + std::to_string(uint32_t(c.type)) + " by its name.\n";
        }
        EXPECT_TRUE(capture.contains(expected)) << log << "expected: " << expected;
        EXPECT_FALSE(capture.contains("by the microcode's name")) << log;
    }
}

TEST_F(GBIManagerTest, ADataSegmentWithoutANameIsNotReported) {
    GBIDatabase database;
    GBIManager manager(&database);
    std::fill(memory.begin() + Data, memory.begin() + Data + 0x800, 0);
    drimzel::log::Capture capture;
    EXPECT_EQ(manager.getGBIForUCode(memory.data(), Text, Data), nullptr);
    EXPECT_EQ(capture.text(),
              "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
}

} // namespace
