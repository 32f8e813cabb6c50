// Microcode identification over databases of synthetic segments whose
// digests the outside xxhsum computes: the largest matching size, the build
// a text and a data entry share, flags of a shared slot, unsupported builds,
// the one-time sort, the deduction from a data segment's name and the
// family its name gives when nothing matches.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
    testing::internal::CaptureStderr();
    GBI* gbi = manager.getGBIForUCode(memory.data(), Text, Data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(gbi, &manager.slots[uint32_t(GBIUCode::F3D)]);
    EXPECT_EQ(gbi->type, GBIUCode::F3D);

    // A text and a data match without a build in common: null.
    database.dataSegments[0].instances = {build("F3DEX2_FIFO_2_08")};
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.getGBIForUCode(memory.data(), Text, Data), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("shared between the text and data segment"),
              std::string::npos);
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

    testing::internal::CaptureStderr();
    GBI* unsupported = manager.getGBIForUCode(memory.data(), Text + 0x4000, Data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "silently";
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
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.getGBIForUCode(memory.data(), Text, Data), nullptr);
    testing::internal::GetCapturedStderr();
    char expected[64];
    std::snprintf(expected, sizeof(expected), "HASH: 0x%016lXULL SIZE: 0x40\n",
                  static_cast<unsigned long>(digest(Text, 0x40)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST_F(GBIManagerTest, DeductionAndTheFamilyOfTheName) {
    struct Case {
        const char* name;
        GBIUCode type; // Unsupported: identification fails
        bool NoN;
        bool sizes;
    };
    const Case cases[] = {
        {"RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.\n", GBIUCode::F3DEX2, false, true},
        {"RSP Gfx ucode F3DEX.NoN   fifo 1.23  Yoshitaka Yasumoto 1996 Nintendo.\n", GBIUCode::F3DEX, true, false},
        {"RSP Gfx ucode S2DEX  fifo 2.05  Yoshitaka Yasumoto 1998 Nintendo.\n", GBIUCode::S2DEX2, false, false},
        {"RSP SW Version: 2.0D, 04-01-96\n", GBIUCode::F3D, false, false},
        {"RSP Gfx ucode ZSortp 0.33\n", GBIUCode::Unsupported, false, false},
    };
    GBIDatabase database;
    GBIManager manager(&database);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(memory.begin() + Data, memory.begin() + Data + 0x800, 0);
        putName(Data + 0x140, c.name);
        // The text size F3DEX2 records: word 0x410 + halfword 0x414 + 1.
        putName(Data + 0x410, std::string("\x00\x00\x10\x00\x03\x8F", 6));
        putName(Data + 0x380, std::string("\x04\x20", 2));
        testing::internal::CaptureStderr();
        GBI* gbi = manager.getGBIForUCode(memory.data(), Text, Data);
        const std::string err = testing::internal::GetCapturedStderr();
        std::string name(c.name);
        name.pop_back();
        EXPECT_NE(err.find("Detected name in data: " + name + "\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("Detected text size is 0x1390\n") != std::string::npos, c.sizes) << err;
        EXPECT_EQ(err.find("Estimated data size is 0x420\n") != std::string::npos, c.sizes) << err;
        if (c.type == GBIUCode::Unsupported) {
            EXPECT_EQ(gbi, nullptr);
        } else {
            ASSERT_EQ(gbi, &manager.slots[uint32_t(c.type)]);
            EXPECT_EQ(gbi->flags.NoN, c.NoN);
            EXPECT_NE(err.find("by the microcode's name"), std::string::npos);
        }
    }
}

} // namespace
