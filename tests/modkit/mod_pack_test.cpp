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
#include "programs.hpp"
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

// The game section spans 0x80000400 to 0x80002400, so gameTwice and gameTable lie inside it at
// offsets 0x400 and 0xC00, while hardware lies outside and stays a plain address. user is both the
// export and the callback, fib the hook and sw the replacement, which the links test looks up by
// index.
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
        // Only rows with five fields and an R_MIPS_ type count, which drops headings and blank
        // lines. Whatever follows the name, such as an addend column, is not read.
        if (f >> offset >> info >> type >> value >> name && type.rfind("R_MIPS_", 0) == 0) {
            relocs.push_back({static_cast<uint32_t>(std::stoul(offset, nullptr, 16)), type,
                              static_cast<uint32_t>(std::stoul(value, nullptr, 16)), name});
        }
    }
    return relocs;
}

// Turns the ELF type number into readelf's spelling; a type outside these four becomes "?" and so
// fails the comparison.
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

// Builds and reads back the sample once for the whole suite. The tests share mod_ and context_ and
// only read them, so they can run in any order.
class PackedSample : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto built = build_mod(source, description, Abi::O32);
        ASSERT_TRUE(built) << built.error().message;
        mod_ = new BuiltMod(std::move(*built));
        context_ = new Strovac::Context;
        // The sample's one game section, at ROM 0x1000, gets index 0, the same number as the mod's
        // own .text; reference_symbol is what tells the two apart.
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
    // This order is what the fixed indexes below and in the other tests stand on: 0 is .text, 1 is
    // .rodata, 2 is .data.
    ASSERT_EQ(mod_->packed.section_names, (std::vector<std::string>{".text", ".rodata", ".data"}));
    std::vector<ReadelfReloc> expected;
    for (const ReadelfReloc& r : readelf_relocs(mod_->elf_path)) {
        if (r.symbol != "hardware") { // an absolute address needs no relocation
            expected.push_back(r);
        }
    }
    // readelf lists relocations in its own order, section by section. Sorted by address they line
    // up with the packed ones, which are joined in section order below; the stable sort keeps rows
    // of one address as listed.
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
            // Section 0 here is the game's. For gameTable the offset is 0x80001000 - 0x80000400 =
            // 0xC00.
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
            // Any name but .text and .rodata is expected in 2, which covers .bss too, since its
            // size is carried by the .data section.
            EXPECT_EQ(a.target_section, want);
        }
    }
    // The switch table: one R_MIPS_32 per entry, each at a case of sw.
    size_t table_words = 0;
    for (const Strovac::Reloc& r : c.sections[1].relocs) {
        if (r.type == 2 && r.target_section == 0) ++table_words;
    }
    // sw has cases 0 to 5, six words in all; the default needs no word, as a range test ahead of
    // the table sends other values there.
    EXPECT_EQ(table_words, 6u);
}

TEST_F(PackedSample, FunctionsAndBytesAreObjdumps) {
    const Strovac::Context& c = *context_;
    const std::string elf = mod_->elf_path;
    ASSERT_TRUE(run(std::string(MODKIT_MIPS_OBJDUMP) + " -t " + elf + " > " + elf + ".syms"));
    // Keyed by address, the map walks the functions in address order, which is the order the
    // packed functions must have.
    std::map<uint32_t, std::pair<std::string, uint32_t>> functions;
    std::istringstream lines(read_file(elf + ".syms"));
    for (std::string line; std::getline(lines, line);) {
        // Keeps the symbols objdump marks as functions in .text. Such a row splits into address,
        // binding, F, .text, size and name.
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
        // The symbol file keeps a name only for the exported function, so the others read back
        // empty; the packer's own function_names still has them all.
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
            // A row of bytes starts with an eight-digit address. The heading's first word,
            // Contents, is eight characters long as well, so the check for hex digits is what
            // drops it.
            if (!(f >> address) || address.size() != 8 ||
                address.find_first_not_of("0123456789abcdef") != std::string::npos)
                continue;
            const uint32_t at = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
            std::string group;
            // objdump prints up to four groups of four bytes and then the same bytes as text;
            // stopping after four groups keeps the text of a full row out.
            for (int g = 0; g < 4 && f >> group && group.size() % 2 == 0 && group.size() <= 8; ++g) {
                for (size_t b = 0; b < group.size(); b += 2) {
                    // at is the row's address and checked % 16 the byte within the row: at 0x14
                    // into the section, the row gives 0x10 and checked is 20, so 4 is added.
                    const uint32_t offset = at - c.sections[s].ram_addr + checked % 16;
                    EXPECT_EQ(mod_->packed.binary[c.sections[s].rom_addr + offset],
                              std::stoul(group.substr(b, 2), nullptr, 16))
                        << name << "+" << offset;
                    ++checked;
                }
            }
            // A short row, say one ending at 40, is rounded up to 48 so that the next row starts
            // at byte 0 again.
            checked = (checked + 15) / 16 * 16;
        }
        // The rounding can take checked past the section's size, hence at least and not equal; a
        // dump that yields too few bytes fails here.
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
    // The links hold function indexes, so names are turned into indexes first; a missing name
    // gives size(), which matches no valid index.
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
    // Set by the word return at the end of the hook line; for the replacement below the word is
    // force.
    EXPECT_EQ(c.hooks[0].flags, 1u);
    ASSERT_EQ(c.replacements.size(), 1u);
    EXPECT_EQ(c.replacements[0].func_index, sw);
    EXPECT_EQ(c.replacements[0].flags, 1u);
}

TEST_F(PackedSample, TheCommandWritesTheSameFiles) {
    testkit::TempDir dir("modpack");
    { std::ofstream(dir.path / "mod.txt") << description; }
    // The temporary stream above has closed by now, so the command finds the whole description on
    // disk.
    ASSERT_TRUE(run(std::string(DZL_MOD_PACK) + " " + mod_->elf_path + " " + (dir.path / "mod.txt").string() + " " +
                    dir.path.string()));
    const std::string binary = read_file((dir.path / "mod_binary.bin").string());
    const std::string symbols = read_file((dir.path / "mod_syms.bin").string());
    EXPECT_EQ(std::vector<uint8_t>(binary.begin(), binary.end()), mod_->packed.binary);
    EXPECT_EQ(std::vector<uint8_t>(symbols.begin(), symbols.end()), mod_->packed.symbols);
    // A text file in place of the ELF must make the command fail; its message is expected and
    // thrown away.
    EXPECT_FALSE(run(std::string(DZL_MOD_PACK) + " " + (dir.path / "mod.txt").string() + " " +
                     (dir.path / "mod.txt").string() + " " + dir.path.string() + " 2>/dev/null"));
}

// Where each HI16 and LO16 of the shapes program points (function,
// instruction, symbol, offset), read off its source.
struct HalfTarget {
    const char* function;
    // Counted in instructions from the function's start, so number 5 sits at its address plus 20.
    uint32_t instruction;
    uint8_t type;
    const char* symbol;
    uint32_t offset;
};

// The indexes hold only while the assembly source keeps its instruction order; an instruction
// added to a function there shifts the rows after it. In back, the two LO16 at 2 and 3 stand
// before the HI16 at 6 that serves them.
const std::vector<HalfTarget> shape_targets = {
    {"shared", 0, 5, "vals", 0},  {"shared", 1, 5, "count", 0}, {"shared", 2, 6, "count", 0},
    {"shared", 3, 6, "vals", 0},  {"shared", 5, 6, "vals", 4},  {"shared", 11, 6, "vals", 0},
    {"shared", 12, 6, "vals", 4}, {"apart", 0, 5, "near", 0},   {"apart", 1, 6, "near", 0},
    {"apart", 2, 5, "far", 0},    {"apart", 4, 6, "near", 0},   {"apart", 6, 6, "far", 0},
    {"apart", 8, 6, "near", 4},   {"indexed", 2, 5, "tab", 0},  {"indexed", 5, 6, "tab", 0},
    {"spill", 2, 5, "vals", 0},   {"spill", 7, 6, "vals", 0},   {"back", 2, 6, "vals", 8},
    {"back", 3, 6, "vals", 12},   {"back", 6, 5, "vals", 0},
};

// Whether the listing holds a LO16 with no HI16 of its symbol before it,
// and a HI16 with no LO16 of its symbol after it.
std::pair<bool, bool> unpaired_in_listing(const std::vector<ReadelfReloc>& relocs) {
    bool lonely_lo = false, lonely_hi = false;
    for (size_t k = 0; k < relocs.size(); ++k) {
        auto listed = [&](const char* type, size_t from, size_t to) {
            for (size_t j = from; j < to; ++j) {
                if (relocs[j].type == type && relocs[j].symbol == relocs[k].symbol) return true;
            }
            return false;
        };
        // Order is that of the listing, not of the addresses. A LO16 looks only at rows before it
        // and a HI16 only at rows after it, so the two rows LO16 v, HI16 v set both flags.
        lonely_lo |= relocs[k].type == "R_MIPS_LO16" && !listed("R_MIPS_HI16", 0, k);
        lonely_hi |= relocs[k].type == "R_MIPS_HI16" && !listed("R_MIPS_LO16", k + 1, relocs.size());
    }
    return {lonely_lo, lonely_hi};
}

// Every HI16 and LO16 as the GNU tools leave them packs to the address its
// instructions build: shared in either order, several LO16 to a HI16, a
// LO16 whose symbol's HI16 disagree (the lui before it decides), a lui kept
// on the stack, and n32's HI16 with no LO16 after it (its addend decides).
TEST(PackHalves, EveryAddressIsTheOneTheLinkedWordsGive) {
    for (const Abi abi : {Abi::O32, Abi::N32}) {
        const Program program = modkit_test::shapes_program(abi);
        SCOPED_TRACE(program.name);
        auto built = build_mod(program.source, "", abi, default_link_address, Language::Assembly);
        ASSERT_TRUE(built) << built.error().message;
        // Makes sure the n32 build really holds a HI16 with no LO16 listed after it; without one,
        // this case would pass untested.
        if (abi == Abi::N32) {
            EXPECT_TRUE(unpaired_in_listing(readelf_relocs(built->elf_path)).second);
        }
        const PackedMod& packed = built->packed;
        const Strovac::Context& c = packed.context;
        for (const HalfTarget& t : shape_targets) {
            SCOPED_TRACE(fmt::format("{}+{} {}+{}", t.function, t.instruction, t.symbol, t.offset));
            const auto named = std::find(packed.function_names.begin(), packed.function_names.end(), t.function);
            ASSERT_NE(named, packed.function_names.end());
            const Strovac::Function& f = c.functions[named - packed.function_names.begin()];
            const uint32_t address = f.vram + 4 * t.instruction;
            const auto& relocs = c.sections[f.section_index].relocs;
            const auto r = std::find_if(relocs.begin(), relocs.end(), [&](auto& r) { return r.address == address; });
            ASSERT_NE(r, relocs.end());
            EXPECT_EQ(r->type, t.type);
            ASSERT_LT(r->target_section, c.sections.size());
            const uint32_t target = c.sections[r->target_section].ram_addr + r->target_section_offset;
            const uint32_t expected = packed.symbol_addresses.at(t.symbol) + t.offset;
            if (t.type == 6) {
                EXPECT_EQ(target, expected);
            } else { // a HI16 needs its high half and section only
                // A LO16 is sign-extended when added, so the high half is rounded: for 0x8010A000
                // the low half counts as -0x6000 and the HI16 is 0x8011.
                EXPECT_EQ((target + 0x8000) >> 16, (expected + 0x8000) >> 16);
                const Strovac::Section& home = c.sections[r->target_section];
                // The subtraction is unsigned, so an address below the section wraps to a huge
                // value and fails as well.
                EXPECT_LT(expected - home.ram_addr, home.size + home.bss_size);
            }
        }
    }
    // C at -O2 that lists a LO16 before the HI16 it shares.
    auto built = build_mod(modkit_test::shared_hi_source, "", Abi::O32);
    ASSERT_TRUE(built) << built.error().message;
    // The listing must show a LO16 with no HI16 before it, or this source no longer tests that
    // shape.
    EXPECT_TRUE(unpaired_in_listing(readelf_relocs(built->elf_path)).first);
}

struct Refused {
    const char* name;
    const char* source;
    const char* description;
    const char* message;
    Language language = Language::C;
};

// The message for the far call stops after 0x80100, as the last digits depend on where the
// compiler puts the jal. In the last row $3 comes from memory and not from a lui, so nothing tells
// the high half; the LO16 is the second instruction, hence the address ending in 4.
const std::vector<Refused> refused = {
    {"address_of_import", "extern int imp(int); int (*p)(int) = imp; int f(void) { return p(1); }", "import imp *",
     "takes the address of imp: an import or event can only be called"},
    {"call_outside_every_section", "extern int far(int); int f(int a) { return far(a) + 1; }", "symbol far 0x80F00000",
     "the call at 0x80100"},
    {"hook_outside_game_sections", "int f(int a) { return a; }", "hook f 0x80000800 entry",
     "hook target 0x80000800 lies in no game section"},
    {"unknown_export", "int f(int a) { return a; }", "export g", "export g is not a function of the mod"},
    {"bad_line", "int f(int a) { return a; }", "hook f 0x80000800 middle", "description line 1: a hook runs at"},
    {"low_half_from_memory",
     ".set noreorder\n.globl f\n.type f,@function\nf: lw $3, 0($4)\nlw $2, %lo(v)($3)\njr $31\nnop\n"
     ".size f,.-f\n.data\nv: .word 1\n",
     "", "R_MIPS_LO16 at 0x80100004 (.data): no one lui sets its base register", Language::Assembly},
};

TEST(PackRefuses, WhatAModCannotCarry) {
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        auto built = build_mod(r.source, r.description, Abi::O32, default_link_address, r.language);
        // An accepted row ends the whole test here, so later rows are not tried.
        ASSERT_FALSE(built);
        EXPECT_NE(built.error().message.find(r.message), std::string::npos) << built.error().message;
    }
    // Long enough for a 32-bit ELF header of 52 bytes, so the length alone is no reason to refuse
    // it.
    const std::vector<uint8_t> not_elf(64, 0);
    auto packed = pack_mod(not_elf, {});
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().message, "not an ELF file");
}

} // namespace
