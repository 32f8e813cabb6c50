// The generated section table of the game, as the runtime sees it.
#include <fstream>
#include <sstream>
#include <string>

#include "game/racers/aerial_tricks.hpp"
#include "game/sections.hpp"
#include "recomp/overlays.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

// Loads the game's generated sections into the overlay tables and checks that addresses, section
// offsets and names all lead to the same host functions. A fixture registers, initialises and
// loads the sections before each test, so the test bodies only do lookups. The expected values
// come from two places: the manifest file, read at run time, and addresses written out here beside
// the function symbols they must yield.
extern "C" void recomp_entrypoint(uint8_t*, recomp_context*);
extern "C" void __ll_mul_recomp(uint8_t*, recomp_context*);
extern "C" void recomp_alloc(uint8_t*, recomp_context*);

namespace {

using namespace recomp::overlays;

class SectionTableTest : public testkit::GameTest {
protected:
    void SetUp() override {
        drimzel::register_game_sections();
        init_overlays();
        // Maps ROM offset 0x1000 to 0x80000400 for 0x100000 bytes, so ROM 0x1050 lands at
        // 0x80000450, where section 1 is expected. The cast keeps the bits but makes the address
        // negative, the signed form the lookups take.
        load_overlays(0x1000, (int32_t)0x80000400u, 0x100000);
    }
};

TEST_F(SectionTableTest, EntryFunctionIsFound) {
    EXPECT_EQ(get_function((int32_t)0x80000400u), recomp_entrypoint);
    FuncEntry entry{};
    // An assertion, since the entry read below means nothing after a failed lookup.
    ASSERT_TRUE(get_func_entry_by_section_index_function_offset(0, 0, entry));
    EXPECT_EQ(entry.size, 0x38u);
    EXPECT_EQ(get_section_ram_addr(0), 0x80000400u);
    EXPECT_EQ(get_section_ram_addr(1), 0x80000450u);
    // The key is the section's ROM start, 0x1000 + 0x50. A missing key makes at() throw, which
    // also fails the test.
    EXPECT_EQ(get_vrom_to_section_map().at(0x1050), 1);
}

// Every function of the manifest resolves at its address under its name; runtime
// replacements, host functions and altered functions are marked.
TEST_F(SectionTableTest, EveryRegisteredFunctionResolves) {
    std::ifstream in(DRIMZEL_GAME_MANIFEST);
    ASSERT_TRUE(in) << DRIMZEL_GAME_MANIFEST;
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string name, vram, kind, size;
        f >> name >> vram >> kind >> size;
        // Base 16 accepts the address with or without a 0x prefix. A line too short to have one
        // leaves the string empty, and stoul then throws and fails the test.
        uint32_t address = (uint32_t)std::stoul(vram, nullptr, 16);
        // find_function returns null on a miss, so the failure can carry the manifest's name;
        // get_function would end the process instead.
        EXPECT_NE(find_function((int32_t)address), nullptr) << name;
        // The fatal messages name it as the manifest does.
        const char* registered = function_name(find_function((int32_t)address));
        // A null name becomes an empty string, because a std::string cannot be compared with a
        // null pointer. The lookup gets only the function pointer, so two addresses sharing one
        // host function could not both pass under different names.
        EXPECT_EQ(registered == nullptr ? "" : registered, name);
        // Any kind other than "game" counts as altered, "runtime" included.
        EXPECT_EQ(is_altered_function(address), kind != "game") << name;
        if (kind == "runtime") {
            // A size-0 entry of the main section names a runtime replacement.
            FuncEntry e{};
            // Offsets count from the start of section 1 at 0x80000450: a function at 0x800A3728
            // has offset 0xA32D8.
            ASSERT_TRUE(get_func_entry_by_section_index_function_offset(1, address - 0x80000450u, e)) << name;
            EXPECT_EQ(e.size, 0u) << name;
        }
        seen++;
    }
    // Without this, a manifest with no entries would pass with nothing checked.
    EXPECT_GT(seen, 0);
    EXPECT_EQ(get_function((int32_t)0x800A3728u), __ll_mul_recomp);
    EXPECT_EQ(get_function((int32_t)0x80F000B0u), recomp_alloc);
}

// Calls through a pointer to a libultra function reach its replacement.
TEST_F(SectionTableTest, LibultraAddressesReachTheirReplacements) {
    struct {
        uint32_t address;
        recomp_func_t func;
    } cases[] = {
        {0x800A6280u, osSetTimer_recomp},        {0x800A0330u, osContInit_recomp},  {0x800A0E80u, osMotorStop_recomp},
        {0x800A3880u, osWritebackDCache_recomp}, {0x80F08060u, osContSetCh_recomp},
    };
    for (auto c : cases) EXPECT_EQ(get_function((int32_t)c.address), c.func) << std::hex << c.address;
}

// The 34 aerial trick handlers, two of them (32 and 54) one body at two
// addresses, each under its own name in the manifest.
TEST_F(SectionTableTest, AerialTrickHandlersResolve) {
    // Rows follow the mode number, not the address: mode 41 at 0x80090470 lies between modes 31
    // and 32. Modes 14, 22 to 30 and 40 have no row.
    struct {
        const char* name;
        uint32_t address;
        recomp_func_t func;
    } cases[] = {
        {"updateRacePlayerMode13AerialTrick", 0x8008F568u, updateRacePlayerMode13AerialTrick},
        {"updateRacePlayerMode15AerialTrick", 0x8008F6C8u, updateRacePlayerMode15AerialTrick},
        {"updateRacePlayerMode16AerialTrick", 0x8008F82Cu, updateRacePlayerMode16AerialTrick},
        {"updateRacePlayerMode17AerialTrick", 0x8008F9CCu, updateRacePlayerMode17AerialTrick},
        {"updateRacePlayerMode18AerialTrick", 0x8008FB6Cu, updateRacePlayerMode18AerialTrick},
        {"updateRacePlayerMode19AerialTrick", 0x8008FD2Cu, updateRacePlayerMode19AerialTrick},
        {"updateRacePlayerMode20AerialTrick", 0x8008FEECu, updateRacePlayerMode20AerialTrick},
        {"updateRacePlayerMode21AerialTrick", 0x800900B0u, updateRacePlayerMode21AerialTrick},
        {"updateRacePlayerMode31AerialTrick", 0x80090274u, updateRacePlayerMode31AerialTrick},
        {"updateRacePlayerMode32AerialTrick", 0x80090898u, updateRacePlayerMode32AerialTrick},
        {"updateRacePlayerMode33AerialTrick", 0x80090998u, updateRacePlayerMode33AerialTrick},
        {"updateRacePlayerMode34AerialTrick", 0x80090B30u, updateRacePlayerMode34AerialTrick},
        {"updateRacePlayerMode35AerialTrick", 0x80091250u, updateRacePlayerMode35AerialTrick},
        {"updateRacePlayerMode36AerialTrick", 0x80091400u, updateRacePlayerMode36AerialTrick},
        {"updateRacePlayerMode37AerialTrick", 0x80091AF8u, updateRacePlayerMode37AerialTrick},
        {"updateRacePlayerMode38AerialTrick", 0x80092368u, updateRacePlayerMode38AerialTrick},
        {"updateRacePlayerMode39AerialTrick", 0x80092774u, updateRacePlayerMode39AerialTrick},
        {"updateRacePlayerMode41AerialTrick", 0x80090470u, updateRacePlayerMode41AerialTrick},
        {"updateRacePlayerMode42AerialTrick", 0x800905BCu, updateRacePlayerMode42AerialTrick},
        {"updateRacePlayerMode43AerialTrick", 0x80090708u, updateRacePlayerMode43AerialTrick},
        {"updateRacePlayerMode44AerialTrick", 0x80090CD0u, updateRacePlayerMode44AerialTrick},
        {"updateRacePlayerMode45AerialTrick", 0x80090ECCu, updateRacePlayerMode45AerialTrick},
        {"updateRacePlayerMode46AerialTrick", 0x8009107Cu, updateRacePlayerMode46AerialTrick},
        {"updateRacePlayerMode47AerialTrick", 0x800915C0u, updateRacePlayerMode47AerialTrick},
        {"updateRacePlayerMode48AerialTrick", 0x800917BCu, updateRacePlayerMode48AerialTrick},
        {"updateRacePlayerMode49AerialTrick", 0x800919A4u, updateRacePlayerMode49AerialTrick},
        {"updateRacePlayerMode50AerialTrick", 0x80091D40u, updateRacePlayerMode50AerialTrick},
        {"updateRacePlayerMode51AerialTrick", 0x80091F3Cu, updateRacePlayerMode51AerialTrick},
        {"updateRacePlayerMode52AerialTrick", 0x80092194u, updateRacePlayerMode52AerialTrick},
        {"updateRacePlayerMode53AerialTrick", 0x80092468u, updateRacePlayerMode53AerialTrick},
        {"updateRacePlayerMode54AerialTrick", 0x80092674u, updateRacePlayerMode54AerialTrick},
        {"updateRacePlayerMode55AerialTrick", 0x800929E4u, updateRacePlayerMode55AerialTrick},
        {"updateRacePlayerMode56AerialTrick", 0x80092B6Cu, updateRacePlayerMode56AerialTrick},
        {"updateRacePlayerMode57AerialTrick", 0x80092D04u, updateRacePlayerMode57AerialTrick},
    };
    const auto manifest = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    for (auto c : cases) {
        // A name absent from the manifest makes at() throw and ends the test, while a wrong
        // address is reported and the loop goes on.
        EXPECT_EQ(manifest.at(c.name), c.address) << c.name;
        EXPECT_EQ(get_function((int32_t)c.address), c.func) << c.name;
    }
}

} // namespace
