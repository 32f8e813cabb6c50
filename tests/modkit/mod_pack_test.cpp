// The packer against the cross binutils' view of the same ELF: readelf -r for
// the relocations, objdump for the functions and the section bytes; then
// what it refuses, and the command.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "mips_toolchain.hpp"
#include "modkit/harness.hpp"
#include "strovac/symbol_file.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace modkit;
using strovac_test::read_file;
using strovac_test::run;

// Calls within the mod, a switch (its table R_MIPS_32 in .rodata), data and
// bss through HI16/LO16, pointer tables in .data, an import, an event, a game
// function, game data in a game section and an address outside every section.
const char* source = R"(
extern int imp_add(int, int);
extern void ev_tick(void);
extern int gameTwice(int);
extern int gameTable[];
extern volatile int hardware;
int counter = 5;
static const int squares[] = {0, 1, 4, 9, 16, 25};
int* ptrs[] = {&counter, 0};
int (*calls[])(int) = {gameTwice, 0};
int buf[8];
__attribute__((noinline)) int sw(int a, int b) {
    switch (a) { case 0: return b + 1; case 1: return b * 3; case 2: return b - 7; case 3: return b ^ 5;
                 case 4: return b << 2; case 5: return -b; default: return 9; }
}
__attribute__((noinline)) int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
int user(int a, int b) {
    ev_tick();
    counter += a;
    buf[a & 7] = b + hardware;
    return imp_add(a, b) + squares[a % 6] + *ptrs[0] + gameTwice(b) + gameTable[a] + sw(a, b) + fib(b);
}
)";

const char* description = R"(
game_section 0x1000 0x80000400 0x2000
symbol gameTwice 0x80000800
symbol gameTable 0x80001000
symbol hardware 0xA4600000
dependency other_mod
import imp_add other_mod
event ev_tick
callback other_mod started user
export user
hook fib 0x80000800 return
replace sw 0x80000800 force
)";

struct ReadelfReloc {
    uint32_t offset;
    std::string type;
    uint32_t symbol_value;
    std::string symbol;
};

std::vector<ReadelfReloc> readelf_relocs(const std::string& elf) {
    const std::string out = elf + ".relocs";
    EXPECT_TRUE(run(std::string(MODKIT_MIPS_READELF) + " -rW " + elf + " > " + out));
    std::vector<ReadelfReloc> relocs;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string offset, info, type, value, name;
        if (f >> offset >> info >> type >> value >> name && type.rfind("R_MIPS_", 0) == 0) {
            relocs.push_back({static_cast<uint32_t>(std::stoul(offset, nullptr, 16)), type,
                              static_cast<uint32_t>(std::stoul(value, nullptr, 16)), name});
        }
    }
    return relocs;
}

const char* type_name(uint8_t type) {
    switch (type) {
    case 2:
        return "R_MIPS_32";
    case 4:
        return "R_MIPS_26";
    case 5:
        return "R_MIPS_HI16";
    case 6:
        return "R_MIPS_LO16";
    default:
        return "?";
    }
}

class PackedSample : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto built = build_mod(source, description, Abi::O32);
        ASSERT_TRUE(built) << built.error().message;
        mod_ = new BuiltMod(std::move(*built));
        context_ = new Strovac::Context;
        const std::unordered_map<uint32_t, uint16_t> game_sections = {{0x1000, 0}};
        const auto& symbols = mod_->packed.symbols;
        ASSERT_EQ(Strovac::parse_mod_symbols(std::span(reinterpret_cast<const char*>(symbols.data()), symbols.size()),
                                             mod_->packed.binary, game_sections, *context_),
                  Strovac::symbols_ok);
    }
    static void TearDownTestSuite() {
        delete mod_;
        delete context_;
    }
    static inline BuiltMod* mod_ = nullptr;
    static inline Strovac::Context* context_ = nullptr; // the files as the mod system reads them
};

TEST_F(PackedSample, RelocationsAreReadelfsSortedWithTheirTargets) {
    const Strovac::Context& c = *context_;
    ASSERT_EQ(mod_->packed.section_names, (std::vector<std::string>{".text", ".rodata", ".data"}));
    std::vector<ReadelfReloc> expected;
    for (const ReadelfReloc& r : readelf_relocs(mod_->elf_path)) {
        if (r.symbol != "hardware") { // an absolute address needs no relocation
            expected.push_back(r);
        }
    }
    std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
    std::vector<Strovac::Reloc> actual;
    for (const Strovac::Section& s : c.sections) {
        EXPECT_TRUE(
            std::is_sorted(s.relocs.begin(), s.relocs.end(), [](auto& a, auto& b) { return a.address < b.address; }));
        actual.insert(actual.end(), s.relocs.begin(), s.relocs.end());
    }
    ASSERT_EQ(actual.size(), expected.size());
    const auto& symbols = mod_->packed.symbol_addresses;
    for (size_t i = 0; i < expected.size(); ++i) {
        const ReadelfReloc& e = expected[i];
        const Strovac::Reloc& a = actual[i];
        SCOPED_TRACE(fmt::format("{:08X} {} {}", e.offset, e.type, e.symbol));
        EXPECT_EQ(a.address, e.offset);
        EXPECT_EQ(type_name(a.type), e.type);
        if (e.symbol == "imp_add") {
            EXPECT_EQ(a.target_section, Strovac::import_section_index);
            EXPECT_EQ(a.symbol_index, 0u);
        } else if (e.symbol == "ev_tick") {
            EXPECT_EQ(a.target_section, Strovac::event_section_index);
        } else if (e.symbol == "gameTwice" || e.symbol == "gameTable") {
            EXPECT_TRUE(a.reference_symbol);
            EXPECT_EQ(a.target_section, 0);
            EXPECT_EQ(a.target_section_offset, e.symbol_value - 0x80000400);
        } else if (e.symbol[0] != '.') {
            // A named symbol of the mod: the target is the symbol itself.
            ASSERT_LT(a.target_section, c.sections.size());
            EXPECT_FALSE(a.reference_symbol);
            EXPECT_EQ(c.sections[a.target_section].ram_addr + a.target_section_offset, symbols.at(e.symbol));
        } else {
            // A section symbol: the target lies in that section.
            const size_t want = e.symbol == ".text" ? 0 : e.symbol == ".rodata" ? 1 : 2;
            EXPECT_EQ(a.target_section, want);
        }
    }
    // The switch table: one R_MIPS_32 per entry, each at a case of sw.
    size_t table_words = 0;
    for (const Strovac::Reloc& r : c.sections[1].relocs) {
        if (r.type == 2 && r.target_section == 0) ++table_words;
    }
    EXPECT_EQ(table_words, 6u);
}

TEST_F(PackedSample, FunctionsAndBytesAreObjdumps) {
    const Strovac::Context& c = *context_;
    const std::string elf = mod_->elf_path;
    ASSERT_TRUE(run(std::string(MODKIT_MIPS_OBJDUMP) + " -t " + elf + " > " + elf + ".syms"));
    std::map<uint32_t, std::pair<std::string, uint32_t>> functions;
    std::istringstream lines(read_file(elf + ".syms"));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" F .text") == std::string::npos) continue;
        std::istringstream f(line);
        std::string address, flags, kind, section, size, name;
        f >> address >> flags >> kind >> section >> size >> name;
        functions[static_cast<uint32_t>(std::stoul(address, nullptr, 16))] = {
            name, static_cast<uint32_t>(std::stoul(size, nullptr, 16))};
    }
    ASSERT_EQ(c.functions.size(), functions.size());
    size_t i = 0;
    for (const auto& [vram, named] : functions) {
        SCOPED_TRACE(named.first);
        EXPECT_EQ(c.functions[i].vram, vram);
        EXPECT_EQ(4 * c.functions[i].words.size(), named.second);
        EXPECT_EQ(mod_->packed.function_names[i], named.first);
        EXPECT_EQ(c.functions[i].name, named.first == "user" ? "user" : "");
        ++i;
    }
    // Section bytes: objdump -s of each section against the binary.
    for (size_t s = 0; s < c.sections.size(); ++s) {
        const std::string name = mod_->packed.section_names[s];
        ASSERT_TRUE(run(std::string(MODKIT_MIPS_OBJDUMP) + " -s -j " + name + " " + elf + " > " + elf + ".dump"));
        std::istringstream dump(read_file(elf + ".dump"));
        uint32_t checked = 0;
        for (std::string line; std::getline(dump, line);) {
            std::istringstream f(line);
            std::string address;
            if (!(f >> address) || address.size() != 8 ||
                address.find_first_not_of("0123456789abcdef") != std::string::npos)
                continue;
            const uint32_t at = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
            std::string group;
            for (int g = 0; g < 4 && f >> group && group.size() % 2 == 0 && group.size() <= 8; ++g) {
                for (size_t b = 0; b < group.size(); b += 2) {
                    const uint32_t offset = at - c.sections[s].ram_addr + checked % 16;
                    EXPECT_EQ(mod_->packed.binary[c.sections[s].rom_addr + offset],
                              std::stoul(group.substr(b, 2), nullptr, 16))
                        << name << "+" << offset;
                    ++checked;
                }
            }
            checked = (checked + 15) / 16 * 16;
        }
        EXPECT_GE(checked, c.sections[s].size) << name;
    }
    EXPECT_EQ(c.sections[2].bss_size, 0x20u); // buf
}

TEST_F(PackedSample, LinksOfTheDescription) {
    const Strovac::Context& c = *context_;
    EXPECT_EQ(c.dependencies, (std::vector<std::string>{"other_mod"}));
    ASSERT_EQ(c.import_symbols.size(), 1u);
    EXPECT_EQ(c.import_symbols[0].name, "imp_add");
    ASSERT_EQ(c.event_symbols.size(), 1u);
    EXPECT_EQ(c.event_symbols[0].name, "ev_tick");
    ASSERT_EQ(c.dependency_events.size(), 1u);
    EXPECT_EQ(c.dependency_events[0].event_name, "started");
    const size_t user = std::find(mod_->packed.function_names.begin(), mod_->packed.function_names.end(), "user") -
                        mod_->packed.function_names.begin();
    const size_t fib = std::find(mod_->packed.function_names.begin(), mod_->packed.function_names.end(), "fib") -
                       mod_->packed.function_names.begin();
    const size_t sw = std::find(mod_->packed.function_names.begin(), mod_->packed.function_names.end(), "sw") -
                      mod_->packed.function_names.begin();
    ASSERT_EQ(c.callbacks.size(), 1u);
    EXPECT_EQ(c.callbacks[0].function_index, user);
    EXPECT_EQ(c.exported_funcs, (std::vector<size_t>{user}));
    ASSERT_EQ(c.hooks.size(), 1u);
    EXPECT_EQ(c.hooks[0].func_index, fib);
    EXPECT_EQ(c.hooks[0].section_rom, 0x1000u);
    EXPECT_EQ(c.hooks[0].function_vram, 0x80000800u);
    EXPECT_EQ(c.hooks[0].flags, 1u);
    ASSERT_EQ(c.replacements.size(), 1u);
    EXPECT_EQ(c.replacements[0].func_index, sw);
    EXPECT_EQ(c.replacements[0].flags, 1u);
}

TEST_F(PackedSample, TheCommandWritesTheSameFiles) {
    testkit::TempDir dir("modpack");
    { std::ofstream(dir.path / "mod.txt") << description; }
    ASSERT_TRUE(run(std::string(DZL_MOD_PACK) + " " + mod_->elf_path + " " + (dir.path / "mod.txt").string() + " " +
                    dir.path.string()));
    const std::string binary = read_file((dir.path / "mod_binary.bin").string());
    const std::string symbols = read_file((dir.path / "mod_syms.bin").string());
    EXPECT_EQ(std::vector<uint8_t>(binary.begin(), binary.end()), mod_->packed.binary);
    EXPECT_EQ(std::vector<uint8_t>(symbols.begin(), symbols.end()), mod_->packed.symbols);
    EXPECT_FALSE(run(std::string(DZL_MOD_PACK) + " " + (dir.path / "mod.txt").string() + " " +
                     (dir.path / "mod.txt").string() + " " + dir.path.string() + " 2>/dev/null"));
}

struct Refused {
    const char* name;
    const char* source;
    const char* description;
    const char* message;
};

const std::vector<Refused> refused = {
    {"address_of_import", "extern int imp(int); int (*p)(int) = imp; int f(void) { return p(1); }", "import imp *",
     "takes the address of imp: an import or event can only be called"},
    {"call_outside_every_section", "extern int far(int); int f(int a) { return far(a) + 1; }", "symbol far 0x80F00000",
     "the call at 0x80100"},
    {"hook_outside_game_sections", "int f(int a) { return a; }", "hook f 0x80000800 entry",
     "hook target 0x80000800 lies in no game section"},
    {"unknown_export", "int f(int a) { return a; }", "export g", "export g is not a function of the mod"},
    {"bad_line", "int f(int a) { return a; }", "hook f 0x80000800 middle", "description line 1: a hook runs at"},
};

TEST(PackRefuses, WhatAModCannotCarry) {
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        auto built = build_mod(r.source, r.description, Abi::O32);
        ASSERT_FALSE(built);
        EXPECT_NE(built.error().message.find(r.message), std::string::npos) << built.error().message;
    }
    const std::vector<uint8_t> not_elf(64, 0);
    auto packed = pack_mod(not_elf, {});
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().message, "not an ELF file");
}

} // namespace
