// The harness places a mod's sections as the loader does.
#include <gtest/gtest.h>

#include "live_fixture.hpp"
#include "modkit/harness.hpp"

namespace {

// Passing fixed sets both fixed_address and globally_loaded; relocatable stays true either way.
Strovac::Section section(uint32_t rom, uint32_t vram, uint32_t size, uint32_t bss, bool fixed = false) {
    Strovac::Section s;
    s.rom_addr = rom;
    s.ram_addr = vram;
    s.size = size;
    s.bss_size = bss;
    s.fixed_address = s.globally_loaded = fixed;
    s.relocatable = true;
    return s;
}

TEST(Placement, SectionsOnSixteenByteBoundariesWithAGapAndBssZeroed) {
    testkit::Rdram& rdram = strovac_test::shared_rdram();
    constexpr uint32_t base = 0x81000000;
    // A non-zero fill over more than the 0x860 bytes used below lets the checks tell a cleared
    // byte from one that was never written.
    for (uint32_t i = 0; i < 0x1000; i += 4) rdram.w32(base + i, 0xA5A5A5A5);
    Strovac::Context context;
    context.rom.resize(0x60);
    // Byte i holds i + 1, so a copied byte tells its rom offset: 0x31 at base + 0x440 came from
    // offset 0x30.
    for (size_t i = 0; i < context.rom.size(); ++i) context.rom[i] = static_cast<uint8_t>(i + 1);
    // Word 0x20 of section 0 points into section 1 (+8).
    context.rom[0x20] = 0x80;
    context.rom[0x21] = 0x20;
    context.rom[0x22] = 0x00;
    context.rom[0x23] = 0x08;
    context.sections = {section(0, 0x80100000, 0x24, 0x10), section(0x30, 0x80200000, 0x20, 0)};
    context.sections[0].relocs = {{0x80100020, 8, 0, 1, 2, false}};
    auto placed = modkit::place_sections(rdram, context, base);
    ASSERT_TRUE(placed) << placed.error().message;
    // Section 0 takes 0x24 + 0x10 = 0x34 bytes, rounded up to 0x40; a gap of 0x400 then puts
    // section 1 at 0x440. Its 0x20 bytes end at 0x460, and the gap after it counts too, which
    // makes used 0x860.
    EXPECT_EQ(placed->addresses, (std::vector<uint32_t>{base, base + 0x440}));
    EXPECT_EQ(placed->used, 0x860u);
    EXPECT_EQ(rdram.r8(base), 1);
    EXPECT_EQ(rdram.r32(base + 0x20), base + 0x440 + 8);
    for (uint32_t i = 0x24; i < 0x34; ++i) EXPECT_EQ(rdram.r8(base + i), 0) << i;
    EXPECT_EQ(rdram.r8(base + 0x34), 0xA5); // past the bss: untouched
    EXPECT_EQ(rdram.r8(base + 0x440), 0x31);
}

TEST(Placement, FixedSectionsTakeNoRamAndOutsideMemoryFails) {
    testkit::Rdram& rdram = strovac_test::shared_rdram();
    Strovac::Context context;
    context.rom.resize(0x20);
    context.sections = {section(0, 0x80400000, 0x20, 0x100, true)};
    auto placed = modkit::place_sections(rdram, context, 0x81000000);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->used, 0u);
    EXPECT_EQ(placed->addresses, (std::vector<uint32_t>{0x80400000}));

    // The bss alone would carry this section from 0x81000000 past 0xA1000000.
    context.sections = {section(0, 0x80100000, 0x20, 0x20000000)};
    EXPECT_FALSE(modkit::place_sections(rdram, context, 0x81000000));
    context.sections = {section(0x10, 0x80100000, 0x20, 0)};
    EXPECT_FALSE(modkit::place_sections(rdram, context, 0x81000000)); // bytes past the binary
}

} // namespace
