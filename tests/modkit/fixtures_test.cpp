// The fixtures of the mod system's tests: the synthetic game (its host code
// registered as the runtime's section table, called by a mod through the
// harness) and a packaged mod that the registry opens.
#include <gtest/gtest.h>

#include "modkit/fixtures.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/overlays.hpp"
#include "recomp/zip.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace modkit;

// noinline keeps gameTwice a function of its own, so the mod can call it directly and gameScore
// reaches it through a call inside the game.
const char* game_source = R"(
__attribute__((noinline)) int gameTwice(int a) { return a * 2; }
__attribute__((noinline)) int gameScore(int a, int b) { return gameTwice(a) + b * 3 - (a >> 2); }
)";

// calls is the mod's own data: it shows that twice_plus ran once per case, as the cases share one
// memory and the count grows to 3.
const char* mod_source = R"(
extern int gameTwice(int);
extern int gameScore(int, int);
int calls = 0;
__attribute__((noinline)) int twice_plus(int a, int b, int c, int d) {
    calls++;
    return gameTwice(a + b) + gameScore(c, d);
}
)";

TEST(SyntheticGame, ModCallsReachTheHostVersionsOfGameFunctions) {
    auto game = SyntheticGame::create(game_source);
    ASSERT_TRUE(game) << game.error().message;
    const SyntheticGame& g = **game;
    ASSERT_NE(g.vram("gameScore"), 0u);
    // The runtime's table must lead to the very pointer the fixture holds, not merely to a
    // function that behaves alike.
    EXPECT_EQ(recomp::overlays::get_func_by_section_rom_function_vram(SyntheticGame::section_rom, g.vram("gameScore")),
              g.host("gameScore"));
    EXPECT_EQ(recomp::overlays::get_vrom_to_section_map().at(SyntheticGame::section_rom), 0);
    // The ROM holds the code from 0x1000, big-endian: gameTwice begins with
    // jr $ra (its sll sits in the delay slot).
    const size_t at = SyntheticGame::section_rom + (g.vram("gameTwice") - SyntheticGame::section_vram);
    EXPECT_EQ(std::vector<uint8_t>(g.rom().begin() + at, g.rom().begin() + at + 4),
              (std::vector<uint8_t>{0x03, 0xE0, 0x00, 0x08}));

    Program program;
    program.name = "game_calls";
    program.source = mod_source;
    program.description = g.description();
    // The resolver sends the generated code's game calls to the host versions, while the qemu
    // build links the game's source and runs it as MIPS.
    program.reference = g.source();
    program.regions = {{"calls", 4}};
    // For a = 7 the call is twice_plus(7, 3, 35, -11): gameTwice(10) is 20 and gameScore(35, -11)
    // is 70 - 33 - 8 = 29, so v0 is 49. The value -40000 puts a negative number through the right
    // shift.
    for (int a : {0, 7, -40000}) {
        program.cases.push_back({"twice_plus", {{a}, {3}, {a * 5}, {-11}}});
    }
    auto differ = differences(program, g.resolver());
    ASSERT_TRUE(differ) << differ.error().message;
    EXPECT_EQ(*differ, "");
}

TEST(ModPackage, AZippedModOpensWithItsCode) {
    // No SyntheticGame is needed, as the code is packed but never run; the two symbols only have
    // to lie inside the game section of 0x100 bytes.
    auto mod = build_mod(mod_source,
                         "symbol gameTwice 0x80000400\nsymbol gameScore 0x80000410\n"
                         "game_section 0x1000 0x80000400 0x100\nexport twice_plus\n",
                         Abi::O32);
    ASSERT_TRUE(mod) << mod.error().message;
    const std::string manifest = R"({"game_id": "drimzel", "id": "adder", "display_name": "Adder", "version": "1.0.0",
        "authors": ["Tester"], "minimum_recomp_version": "1.0.0"})";
    testkit::TempDir dir("ymp");
    const auto zip = dir.path / "mods" / "adder.ymp";
    ASSERT_TRUE(write_ymp(zip, {{"mod.json", std::vector<uint8_t>(manifest.begin(), manifest.end())},
                                {"mod_binary.bin", mod->packed.binary},
                                {"mod_syms.bin", mod->packed.symbols}}));
    auto archive = dzl::zip::Archive::open_file(zip);
    ASSERT_NE(archive, nullptr);
    const auto* syms = archive->find("mod_syms.bin");
    ASSERT_NE(syms, nullptr);
    EXPECT_EQ(archive->extract(*syms, 1 << 20), mod->packed.symbols);

    recomp::mods::ModContext context;
    // The manifest's game_id names this same game, and it is registered before the folder is
    // scanned.
    context.register_game("drimzel");
    EXPECT_TRUE(context.scan_mod_folder(dir.path / "mods").empty());
    ASSERT_EQ(context.num_opened_mods(), 1u);
    const auto details = context.get_all_mod_details("drimzel");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].mod_id, "adder");
}

} // namespace
