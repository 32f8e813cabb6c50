// Microcode identification over databases of synthetic segments whose
// digests the outside xxhsum computes: the largest matching size, the build
// a text and a data entry share, flags of a shared slot, unsupported builds,
// the one-time sort, and, for microcode the database does not know, the
// deduction from a data segment's name, the listed build that name gives
// (every build by its own text, a plain F3D-era text too) and the report,
// with the rows a database entry needs, of a name that is not listed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

    // A database row of the first size bytes at p, as a report writes it.
    std::string row(uint32_t p, uint32_t size) {
        char text[48];
        std::snprintf(text, sizeof(text), "{0x%X, 0x%016llXULL}", size,
                      static_cast<unsigned long long>(digest(p, size)));
        return text;
    }

    // A database whose one text and one data entry match nothing.
    static GBIDatabase rowsAt(uint32_t textSize, uint32_t dataSize) {
        GBIDatabase database;
        database.textSegments = {{textSize, 1, {}}};
        database.dataSegments = {{dataSize, 1, {}}};
        return database;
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
    GBIManager unshared(&database);
    quiet.clear();
    EXPECT_EQ(unshared.getGBIForUCode(memory.data(), Text, Data), nullptr);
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
        // A text without a note, as the F3D-era microcodes write theirs: the
        // first build listed with that version, the plain SDK one.
        {"RSP SW Version: 2.0D, 04-01-96", "F3D_SDK_E", GBIUCode::F3D, false, false, false},
        {"RSP SW Version: 2.0G, 09-30-96", "F3D_SDK_UNKNOWN_G", GBIUCode::F3D, false, false, false},
        {"RSP SW Version: 2.0H, 02-12-97", "F3D_SDK_UNKNOWN_H", GBIUCode::F3D, false, false, false},
        // Before version 2 the bus is not part of the name; ".Rej" follows
        // the version.
        // The build listed by the name alone, not the variant listed before it.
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
    GBIDatabase database = rowsAt(0x40, 0x20);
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
        // One line: the build, and the rows an entry for it needs (at the
        // database's sizes).
        const GBIInstance* found = findGBIInstance(c.id);
        const std::string expected = std::string("Microcode identified by its name: ") + found->name + " (" + c.id +
                                     ", GBI type " + std::to_string(uint32_t(c.type)) + "); its database rows: text " +
                                     row(Text, 0x40) + "; data " + row(Data, 0x20) + ".\n";
        EXPECT_EQ(capture.text(), expected);
    }
}

// Every listed build's text as the list names it ("RSP SW Version: " and
// the name, or "RSP Gfx ucode " and the name in the microcode's own
// order) finds that build.
TEST_F(GBIManagerTest, EveryListedBuildIsFoundByItsText) {
    auto textOf = [](std::string_view listed) {
        constexpr std::string_view Version = "SW Version: ";
        if (listed.starts_with(Version)) listed.remove_prefix(Version.size());
        if (isdigit(static_cast<unsigned char>(listed[0])) || listed.starts_with("Unknown"))
            return "RSP SW Version: " + std::string(listed);
        // "<family>[.qualifiers] <version>[.Rej] [(note)]"
        const size_t space = listed.find(' ');
        std::string microcode(listed.substr(0, space));
        std::string version(listed.substr(space + 1));
        std::string note;
        if (const size_t n = version.find(' '); n != std::string::npos) {
            note = version.substr(n);
            version.resize(n);
        }
        std::string rejected;
        if (const size_t r = version.find(".Re"); r != std::string::npos) {
            rejected = version.substr(r);
            version.resize(r);
        }
        std::string bus = "fifo";
        for (const char* b : {".fifo", ".xbus"}) {
            if (const size_t at = microcode.find(b); at != std::string::npos) {
                bus = b + 1;
                microcode.erase(at, 5);
            }
        }
        const size_t dot = std::min(microcode.find('.'), microcode.size());
        if (version[0] >= '2' && microcode[dot - 1] == '2') microcode.erase(dot - 1, 1);
        return "RSP Gfx ucode " + microcode + rejected + "   " + bus + " " + version + note + " Sample Credits 1999.";
    };
    for (const GBIInstance& instance : gbiInstances()) {
        const std::string text = textOf(instance.name);
        EXPECT_EQ(findGBIInstanceByName(text), &instance) << instance.id << " from \"" << text << "\"";
    }
}

TEST_F(GBIManagerTest, UnlistedNamesAreReportedWithTheRowsAnEntryNeeds) {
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
        // The text size S2DEX2 records (word 0x31C + halfword 0x320 + 1) is
        // 1 here: too small for a segment, so no row.
        {"RSP Gfx ucode S2DEX  fifo 2.09  Sample Credits 2001.", GBIUCode::S2DEX2, false, false},
        {"RSP SW Version: 2.0K, 01-01-99", GBIUCode::F3D, false, false},
        // And nothing at all.
        {"RSP Gfx ucode F3DLX       fifo 1.99  Sample Credits.", GBIUCode::Unsupported, false, false},
        {"RSP Gfx ucode Q3DMADEUP 0.10 Sample Credits.", GBIUCode::Unsupported, false, false},
        {"RSP Sample Credits only", GBIUCode::Unsupported, false, false},
    };
    GBIDatabase database = rowsAt(0x40, 0x20);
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
        std::string expected;
        if (c.type == GBIUCode::Unsupported) {
            expected += "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
        }
        expected += std::string("Detected name in data: ") + c.text + "\n";
        if (c.sizes) expected += "Detected text size is 0x1390\nEstimated data size is 0x420\n";
        if (c.type == GBIUCode::S2DEX2) expected += "Detected text size is 0x1\n";
        expected += std::string("Unknown microcode \"") + c.text + "\": ";
        if (c.type == GBIUCode::Unsupported) {
            EXPECT_EQ(gbi, nullptr);
            expected += "no decoders fit its name";
        } else {
            ASSERT_EQ(gbi, &manager.slots[uint32_t(c.type)]);
            EXPECT_EQ(gbi->flags.NoN, c.NoN);
            EXPECT_FALSE(gbi->flags.special1MVP || gbi->flags.pointLighting);
            expected += "using the decoders of GBI type " + std::to_string(uint32_t(c.type)) + " by its name";
        }
        // Rows at the database's sizes and at the ones the data records.
        expected += "; its database rows: text " + row(Text, 0x40);
        if (c.sizes) expected += ", " + row(Text, 0x1390);
        expected += "; data " + row(Data, 0x20);
        if (c.sizes) expected += ", " + row(Data, 0x420);
        expected += ".\n";
        EXPECT_EQ(capture.text(), expected);
    }
}

TEST_F(GBIManagerTest, RecordedSizesBeyondTheLargestSegmentsGiveNoRow) {
    GBIDatabase database;
    GBIManager manager(&database);
    const std::string text = "RSP Gfx ucode F3DEX       fifo 2.09  Sample Credits 2001.";
    std::fill(memory.begin() + Data, memory.begin() + Data + 0x800, 0);
    putName(Data + 0x140, text + "\n");
    putName(Data + 0x410, std::string("\x00\x01\x00\x00\x03\x8F", 6));
    putName(Data + 0x380, std::string("\x10\x00", 2));
    drimzel::log::Capture capture;
    EXPECT_EQ(manager.getGBIForUCode(memory.data(), Text, Data), &manager.slots[uint32_t(GBIUCode::F3DEX2)]);
    EXPECT_TRUE(capture.contains("Unknown microcode \"" + text +
                                 "\": using the decoders of GBI type 7 by its name; its database rows: text none (no "
                                 "size known); data none (no size known).\n"))
        << capture.text();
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

// A task list that names garbage for its microcode between tasks of the
// real one: each microcode is identified, and its lines written, once; the
// same garbage keeps its (failed) answer and the real one its slot and
// flags. New bytes at the same addresses are another microcode.
TEST_F(GBIManagerTest, EachMicrocodeIsIdentifiedOnce) {
    GBIDatabase database;
    database.textSegments = {{0x200, digest(Text, 0x200), {build("F3DEX2_FIFO_2_08_PL")}},
                             {0x180, digest(Text + 0x2000, 0x180), {build("F3DEX2_FIFO_2_08")}}};
    database.dataSegments = {{0x80, digest(Data, 0x80), {build("F3DEX2_FIFO_2_08"), build("F3DEX2_FIFO_2_08_PL")}}};
    GBIManager manager(&database);
    constexpr uint32_t Garbage = 0x8000;
    drimzel::log::Capture capture;
    for (int task = 0; task < 3; task++) {
        SCOPED_TRACE(task);
        GBI* real = manager.getGBIForUCode(memory.data(), Text, Data);
        ASSERT_EQ(real, &manager.slots[uint32_t(GBIUCode::F3DEX2)]);
        EXPECT_TRUE(real->flags.pointLighting);
        EXPECT_EQ(manager.getGBIForUCode(memory.data(), Garbage, Garbage + 0x2000), nullptr);
        // Another build of the same family takes the shared slot between.
        EXPECT_FALSE(manager.getGBIForUCode(memory.data(), Text + 0x2000, Data)->flags.pointLighting);
    }
    // Other garbage (no name either) elsewhere: as good as the first.
    EXPECT_EQ(manager.getGBIForUCode(memory.data(), Garbage + 0x10, Garbage + 0x2010), nullptr);
    EXPECT_EQ(capture.text(),
              "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");

    capture.clear();
    putName(Garbage + 0x2000 + 0x140, "RSP Gfx ucode F3DEX       fifo 2.08  Sample Credits 1999.\n");
    GBI* named = manager.getGBIForUCode(memory.data(), Garbage, Garbage + 0x2000);
    ASSERT_EQ(named, &manager.slots[uint32_t(GBIUCode::F3DEX2)]);
    EXPECT_TRUE(capture.contains("Microcode identified by its name: F3DEX2.fifo 2.08")) << capture.text();
}

} // namespace
