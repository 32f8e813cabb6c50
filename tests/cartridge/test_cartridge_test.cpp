// The test cartridge as the build writes it: the file is the kit's
// description byte for byte, the digest the build knows is xxhsum's, the
// writer replaces its files whole and says so when it cannot, and the
// graphics microcode's data names a build the renderer identifies, the
// stick's response table lets the stick steer the menus, and the kit's game
// data is planted where nothing was planted before.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/engine/boot.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/scheduler.hpp"
#include "testkit/cartridge_graphics.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/gbi_manager.hpp"
#include "veltra/vi.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::vector<uint8_t> read_bytes(const fs::path& path) {
    const std::string text = read_text(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The writer run on `file`: its exit status and standard error.
struct WriterRun {
    int status;
    std::string err;
};
WriterRun write_cartridge(const fs::path& file, const fs::path& err) {
    const std::string command =
        std::string("'") + DRIMZEL_TEST_CARTRIDGE_WRITER + "' '" + file.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(err)};
}

TEST(TestCartridge, TheBuildsFileIsTheKitsCartridgeAndItsDigestIsXxhsums) {
    const fs::path file = DRIMZEL_TEST_CARTRIDGE;
    const std::vector<uint8_t> bytes = read_bytes(file);
    const std::vector<uint8_t> described = testkit::road_rom();
    ASSERT_EQ(bytes.size(), 8u << 20);
    EXPECT_TRUE(bytes == described) << "the file differs from testkit::road_rom()";
    // Big-endian: the first word as the console reads it.
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x37);

    char expected[32];
    std::snprintf(expected, sizeof expected, "%016llx\n", (unsigned long long)testkit::xxhsum_h3(file));
    EXPECT_EQ(read_text(file.string() + ".xxh3"), expected);
}

TEST(TestCartridge, TheWriterReplacesBothFilesWholeAndReportsWhatItCannotWrite) {
    testkit::TempDir dir;
    const fs::path file = dir.path / "cartridge.z64";
    // An earlier, longer file is replaced, not written over.
    std::ofstream(file, std::ios::binary) << std::string(9u << 20, 'x');
    std::ofstream(file.string() + ".xxh3") << "stale\n";
    const WriterRun ok = write_cartridge(file, dir.path / "err");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
    EXPECT_TRUE(read_bytes(file) == read_bytes(DRIMZEL_TEST_CARTRIDGE)) << "a second run wrote other bytes";
    EXPECT_EQ(read_text(file.string() + ".xxh3"), read_text(std::string(DRIMZEL_TEST_CARTRIDGE) + ".xxh3"));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

    // A folder that does not exist: a message and status 1, nothing made.
    const fs::path nowhere = dir.path / "missing" / "cartridge.z64";
    const WriterRun failed = write_cartridge(nowhere, dir.path / "err");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "drimzel_test_cartridge: cannot write " + nowhere.string() + ".tmp\n");
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

TEST(TestCartridge, TheGraphicsMicrocodesDataNamesAnF3dexBuildTheRendererKnows) {
    namespace fr = drimzel::frame;
    const std::vector<uint8_t> rom = testkit::road_rom();
    // The data segment as the boot copies it into RDRAM, where the renderer
    // reads it (words in host order).
    const uint32_t data = testkit::synthetic_rom::rom_offset(fr::ucode_data);
    std::vector<uint8_t> rdram(fr::ucode_data_size);
    for (uint32_t i = 0; i < fr::ucode_data_size; i++) rdram[i ^ 3] = rom[data + i];
    const std::string name = Veltra::microcodeName(rdram.data(), 0);
    EXPECT_EQ(name + "\n", testkit::graphics_microcode_name);
    const Veltra::GBIInstance* build = Veltra::findGBIInstanceByName(name);
    ASSERT_NE(build, nullptr) << name;
    EXPECT_STREQ(build->id, "F3DEX_1_23");
    EXPECT_EQ(build->type, Veltra::GBIUCode::F3DEX);
}

// The game maps the clamped stick (-45 to 45) through a table of the data
// segment before it sets the stick's directions, which the menus take as
// up, down, left and right: a stick pushed all the way sets its direction,
// one at rest clears it. A table of zeros left every menu deaf to the
// stick (and to the arrow keys bound to it).
TEST(TestCartridge, AStickPushedAllTheWaySetsItsMenuDirection) {
    namespace in = drimzel::game_tasks::input;
    const std::vector<uint8_t> rom = testkit::road_rom();
    const auto mapped = [&](int32_t v) {
        return int32_t(int8_t(rom[testkit::synthetic_rom::rom_offset(in::response_table) + uint32_t(v)]));
    };
    EXPECT_GE(mapped(in::stick_limit), in::dir_on) << "all the way";
    EXPECT_LE(mapped(0), in::dir_off) << "at rest";
    for (int32_t v = 1; v <= in::stick_limit; v++) EXPECT_GE(mapped(v), mapped(v - 1)) << v;
}

// The kit plants game data where the cleared image is still zero
// (`plant_fresh`; the road's cartridge plants its challenge tables last, so
// that they meet everything planted before): bytes that land on planted
// data (bytes planted other than zero) are a failure naming what and where,
// one byte of overlap enough; bytes beside them plant cleanly.
TEST(TestCartridge, GameDataPlantedFreshFailsWhereItLandsOnPlantedData) {
    testkit::synthetic_rom rom(2u << 20, 1);
    rom.clear();
    rom.plant(0x800DC954u, {7, 1});
    EXPECT_NONFATAL_FAILURE(rom.plant_fresh(0x800DC950u, std::vector<uint8_t>{0, 6, 0, 0, 1}, "the limits"),
                            "the limits at 0x800dc950 lands on planted data");
    rom.plant_fresh(0x800DC94Cu, std::vector<uint8_t>{0, 7, 0x14, 0}, "a limit");
    EXPECT_EQ(rom.bytes()[testkit::synthetic_rom::rom_offset(0x800DC94Du)], 7);
}

// The video modes the boot picks (NTSC, and every other television type)
// as the OS layer latches them at a retrace (status from the control
// word, the origin a framebuffer's address plus the field's), read by the
// renderer's VI decoding: a visible 320 x 240 picture of 16-bit pixels
// that starts at the framebuffer.
TEST(TestCartridge, TheBootsVideoModesShowA320By240SixteenBitPicture) {
    namespace sc = drimzel::scheduler;
    const std::vector<uint8_t> rom = testkit::road_rom();
    for (uint8_t mode : {drimzel::boot::vi_mode_ntsc, drimzel::boot::vi_mode_other}) {
        SCOPED_TRACE(int(mode));
        const uint32_t at = testkit::synthetic_rom::rom_offset(sc::vi_mode_records + sc::vi_mode_size * mode);
        const auto word = [&](uint32_t offset) {
            return uint32_t(rom[at + offset]) << 24 | uint32_t(rom[at + offset + 1]) << 16 |
                   uint32_t(rom[at + offset + 2]) << 8 | rom[at + offset + 3];
        };
        EXPECT_EQ(rom[at], mode) << "the record's type";
        constexpr uint32_t framebuffer = 0x003B4000u;
        Veltra::VI vi;
        vi.status = word(0x04);
        vi.width = word(0x08);
        vi.burst = word(0x0C);
        vi.vSync = word(0x10);
        vi.hSync = word(0x14);
        vi.leap = word(0x18);
        vi.hStart = word(0x1C);
        vi.xScale = word(0x20);
        vi.origin = framebuffer + word(0x28);
        vi.yScale = word(0x2C);
        vi.vStart = word(0x30);
        vi.vBurst = word(0x34);
        vi.intr = word(0x38);
        EXPECT_TRUE(vi.visible());
        EXPECT_EQ(vi.fbSiz(), 2) << "16-bit pixels";
        EXPECT_EQ(vi.fbSize(), (Veltra::VI::Size{320, 240}));
        EXPECT_EQ(vi.fbAddress(), framebuffer);
    }
}

} // namespace
