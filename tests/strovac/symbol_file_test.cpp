/*
 * Checks the mod symbol reader and writer against the hand-built files of the fixture. Read tests
 * turn a SymbolFile into bytes, often after spoiling one field, and run it through parse(), which
 * returns the result code together with the captured log text. The codes seen here are 0 for
 * success, 1 for a file that is too short or has the wrong magic, 2 for another version, 3 for
 * malformed contents and 4 for a section outside the binary. Contexts are usually filled with
 * leftovers by dirty() first, so that expect_default() can tell a cleared context from an
 * untouched one. Write tests parse the sample, complete the context in write_back() and compare
 * bytes or error messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "drimzel/log.hpp"
#include "strovac/symbol_file.hpp"
#include "symbol_file_fixture.hpp"

namespace {

using strovac_fixture::sample_binary;
using strovac_fixture::sample_mod;
using strovac_fixture::SymbolFile;

// The one game section the reader is told about, ROM 0x1000 as index 7. A relocation naming any
// other ROM address, such as 0x2000 in the malformed cases, must be refused.
const std::unordered_map<uint32_t, uint16_t> game_sections = {
    {strovac_fixture::sample_game_section_rom, strovac_fixture::sample_game_section_index}};

// What one parse left behind: its return code and the exact text it logged, empty when it logged
// nothing.
struct Parsed {
    int result;
    std::string output;
};

// The capture must exist before the parse starts and be read before it goes out of scope, so the
// text holds just what this one call logged.
Parsed parse(const std::vector<char>& file, const std::vector<uint8_t>& binary, Strovac::Context& context) {
    drimzel::log::Capture capture;
    int result = Strovac::parse_mod_symbols(file, binary, game_sections, context);
    return {result, capture.text()};
}

// A context that holds something in every place a failed read must clear.
void dirty(Strovac::Context& context) {
    // The sizes only have to be non-zero, since expect_default() asks whether the lists are empty.
    context.sections.resize(1);
    context.functions.resize(2);
    context.dependencies_by_name["x"] = 0;
    context.add_event_symbol("e");
    context.rom = {1, 2, 3};
    // Both flags are set to the opposite of what expect_default() requires, so a reader that
    // leaves them alone is caught.
    context.trace_mode = true;
    context.skip_reference_symbol_checks = false;
}

// Spells out the state of a cleared context member by member. A new Context member that the reader
// fills needs a line here, and one in dirty(), or a leftover in it goes unnoticed.
void expect_default(const Strovac::Context& c) {
    EXPECT_TRUE(c.sections.empty());
    EXPECT_TRUE(c.functions.empty());
    EXPECT_TRUE(c.functions_by_vram.empty());
    EXPECT_TRUE(c.dependencies.empty());
    EXPECT_TRUE(c.dependencies_by_name.empty());
    EXPECT_TRUE(c.dependency_events_by_name.empty());
    EXPECT_TRUE(c.dependency_imports_by_name.empty());
    EXPECT_TRUE(c.import_symbols.empty());
    EXPECT_TRUE(c.dependency_events.empty());
    EXPECT_TRUE(c.replacements.empty());
    EXPECT_TRUE(c.exported_funcs.empty());
    EXPECT_TRUE(c.callbacks.empty());
    EXPECT_TRUE(c.event_symbols.empty());
    EXPECT_TRUE(c.reference_symbols_by_name.empty());
    EXPECT_TRUE(c.hooks.empty());
    EXPECT_TRUE(c.rom.empty());
    // This flag is true in a cleared context, unlike trace_mode, so zeroing the flags would not
    // pass.
    EXPECT_TRUE(c.skip_reference_symbol_checks);
    EXPECT_FALSE(c.trace_mode);
}

// A file with no records is valid, not an error, and a successful read also replaces what the
// context held before. The 52 bytes are 8 of magic, 4 of version, nine counts of 4 and the 4-byte
// string data size.
TEST(SymbolFileRead, EmptyFileGivesEmptyContext) {
    Strovac::Context context;
    dirty(context);
    Parsed p = parse(SymbolFile{}.bytes(), {}, context);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.output, "");
    EXPECT_EQ(SymbolFile{}.bytes().size(), 52u);
    expect_default(context);
}

// Follows each record of sample_mod() into the context. The numbers expected here come from the
// fixture, so a change to the sample has to be carried over to this test.
TEST(SymbolFileRead, SampleModFillsEveryRecord) {
    Strovac::Context c;
    Parsed p = parse(sample_mod().bytes(), sample_binary(), c);
    ASSERT_EQ(p.result, 0) << p.output;
    EXPECT_EQ(p.output, "");

    ASSERT_EQ(c.sections.size(), 2u);
    const Strovac::Section& code = c.sections[0];
    // The file stores no section names; the expected one is made from the section's position.
    EXPECT_EQ(code.name, "mod_section_0");
    EXPECT_EQ(code.rom_addr, 0u);
    EXPECT_EQ(code.ram_addr, 0x80100000u);
    EXPECT_EQ(code.size, 0x20u);
    EXPECT_EQ(code.bss_size, 0x10u);
    // Section 0 has flags 0 and section 1 has flags 3: bit 0 stands for the fixed address and bit
    // 1 for globally loaded, as the two cases with a single bit set further down confirm.
    EXPECT_TRUE(code.relocatable);
    EXPECT_FALSE(code.fixed_address);
    EXPECT_FALSE(code.globally_loaded);
    const Strovac::Section& fixed = c.sections[1];
    EXPECT_EQ(fixed.name, "mod_section_1");
    EXPECT_TRUE(fixed.fixed_address);
    EXPECT_TRUE(fixed.globally_loaded);

    // Relocation targets: local, game, import, event.
    ASSERT_EQ(code.relocs.size(), 5u);
    const Strovac::Reloc& hi = code.relocs[0];
    // A relocation's offset is stored relative to its section and comes out as a full address:
    // 0x80100000 + 0x4.
    EXPECT_EQ(hi.address, 0x80100004u);
    EXPECT_EQ(hi.type, 5);
    // The file's target 0x80000001 has the top bit set, which marks a section of the mod itself,
    // and the low bits give index 1. Such a target is not a reference symbol, unlike the three
    // kinds below.
    EXPECT_EQ(hi.target_section, 1);
    EXPECT_EQ(hi.target_section_offset, 0x8u);
    EXPECT_FALSE(hi.reference_symbol);
    const Strovac::Reloc& game = code.relocs[2];
    // ROM address 0x1000 in the file has been replaced by index 7 from game_sections.
    EXPECT_EQ(game.target_section, strovac_fixture::sample_game_section_index);
    EXPECT_EQ(game.target_section_offset, 0x40u);
    EXPECT_EQ(game.symbol_index, 0u);
    EXPECT_TRUE(game.reference_symbol);
    const Strovac::Reloc& import = code.relocs[3];
    // For an import the record's target word is an index into the imports, not an offset, so it
    // lands in symbol_index and the offset stays 0.
    EXPECT_EQ(import.target_section, Strovac::import_section_index);
    EXPECT_EQ(import.symbol_index, 0u);
    EXPECT_EQ(import.target_section_offset, 0u);
    EXPECT_TRUE(import.reference_symbol);
    EXPECT_EQ(code.relocs[4].target_section, Strovac::event_section_index);
    EXPECT_TRUE(code.relocs[4].reference_symbol);
    ASSERT_EQ(fixed.relocs.size(), 1u);
    EXPECT_EQ(fixed.relocs[0].address, 0x80400004u);
    EXPECT_EQ(fixed.relocs[0].type, 2);
    EXPECT_EQ(fixed.relocs[0].target_section, 0);

    // Functions numbered across sections; words are the image bytes read
    // little-endian; the last function ends exactly at the binary's end.
    ASSERT_EQ(c.functions.size(), 3u);
    // Section 0's ram address 0x80100000 plus the function's offset 0x10; the rom value is the
    // same offset added to the section's rom address of 0.
    EXPECT_EQ(c.functions[1].vram, 0x80100010u);
    EXPECT_EQ(c.functions[1].rom, 0x10u);
    EXPECT_EQ(c.functions[1].section_index, 0);
    // Because byte i of the sample binary holds i, the first word at 0x10 must be 0x13121110. A
    // word from a wrong offset or in the wrong byte order would show at once.
    EXPECT_EQ(c.functions[1].words, (std::vector<uint32_t>{0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C}));
    EXPECT_EQ(c.functions[2].vram, 0x80400000u);
    EXPECT_EQ(c.functions[2].section_index, 1);
    EXPECT_EQ(c.functions[2].words, (std::vector<uint32_t>{0x23222120, 0x27262524}));
    // Functions get a name only through an export record. Function 2 is exported and function 0 is
    // not.
    EXPECT_EQ(c.functions[0].name, "");
    EXPECT_EQ(c.functions[2].name, "exported_fn");
    EXPECT_EQ(c.functions_by_vram.at(0x80400000), std::vector<size_t>{2});
    // The reader leaves the per-section function lists empty, which is why write_back() builds
    // them before writing. The binary is not kept in the context either.
    EXPECT_TRUE(c.section_functions.empty());
    EXPECT_TRUE(c.rom.empty());

    EXPECT_EQ(c.dependencies, (std::vector<std::string>{"*", "other_mod"}));
    EXPECT_EQ(c.dependencies_by_name.at("other_mod"), 1u);
    ASSERT_EQ(c.import_symbols.size(), 1u);
    EXPECT_EQ(c.import_symbols[0].name, "helper");
    EXPECT_EQ(c.import_symbols[0].dependency_index, 1u);
    EXPECT_EQ(c.import_symbols[0].section_index, Strovac::import_section_index);
    EXPECT_EQ(c.dependency_imports_by_name.at(1).at("helper"), 0u);
    ASSERT_EQ(c.dependency_events.size(), 1u);
    EXPECT_EQ(c.dependency_events[0].event_name, "on_start");
    EXPECT_EQ(c.dependency_events_by_name.at(1).at("on_start"), 0u);
    // A dependency without events still has an entry, an empty map, so at(0) must not throw.
    EXPECT_TRUE(c.dependency_events_by_name.at(0).empty());
    ASSERT_EQ(c.replacements.size(), 1u);
    EXPECT_EQ(c.replacements[0].function_vram, 0x80012340u);
    EXPECT_EQ(c.replacements[0].flags, 1u);
    EXPECT_EQ(c.exported_funcs, std::vector<size_t>{2});
    ASSERT_EQ(c.callbacks.size(), 1u);
    EXPECT_EQ(c.callbacks[0].dependency_event_index, 0u);
    EXPECT_EQ(c.callbacks[0].function_index, 1u);
    ASSERT_EQ(c.event_symbols.size(), 1u);
    EXPECT_EQ(c.event_symbols[0].name, "my_event");
    EXPECT_EQ(c.reference_symbols_by_name.at("my_event").section_index, Strovac::event_section_index);
    ASSERT_EQ(c.hooks.size(), 1u);
    EXPECT_EQ(c.hooks[0].func_index, 1u);
    EXPECT_EQ(c.hooks[0].function_vram, 0x80012380u);
}

// Duplicates are dropped without an error, and later records close the gap: three event records
// give two events, with "ev2" at index 1 rather than 2. Indices elsewhere in a file therefore
// count the distinct entries.
TEST(SymbolFileRead, RepeatedDependencyAndEventAreRecordedOnce) {
    SymbolFile f;
    const auto dep = f.name("dep");
    const auto ev = f.name("ev");
    const auto ev2 = f.name("ev2");
    f.dependencies = {dep, dep};
    f.dependency_events = {{ev.start, ev.size, 0}, {ev.start, ev.size, 0}, {ev2.start, ev2.size, 0}};
    Strovac::Context c;
    Parsed p = parse(f.bytes(), {}, c);
    ASSERT_EQ(p.result, 0) << p.output;
    EXPECT_EQ(c.dependencies, std::vector<std::string>{"dep"});
    EXPECT_EQ(c.dependency_events_by_name.size(), 1u);
    ASSERT_EQ(c.dependency_events.size(), 2u);
    EXPECT_EQ(c.dependency_events[1].event_name, "ev2");
}

// Header-level refusals that come before the version-1 reader.
TEST(SymbolFileRead, NotASymbolFileOrOtherVersion) {
    Strovac::Context c;
    dirty(c);
    EXPECT_EQ(Strovac::parse_mod_symbols({}, {}, game_sections, c), 1);
    expect_default(c);

    std::vector<char> file = SymbolFile{}.bytes();
    // Eleven bytes are one short of the magic and version together. TruncatedFilesAreRefused
    // starts at 12, where the result changes to 3.
    EXPECT_EQ(parse(std::vector<char>(file.begin(), file.begin() + 11), {}, c).result, 1);

    SymbolFile bad_magic;
    bad_magic.magic = "STRVSYMZ";
    dirty(c);
    EXPECT_EQ(parse(bad_magic.bytes(), {}, c).result, 1);
    expect_default(c);

    // 0x01000000 is version 1 with its bytes swapped, so a reader using the wrong byte order would
    // accept it. Nothing is logged for these; the caller has only the code 2 to go by.
    for (uint32_t version : {0u, 2u, 0x01000000u}) {
        SymbolFile other;
        other.version = version;
        dirty(c);
        Parsed p = parse(other.bytes(), {}, c);
        EXPECT_EQ(p.result, 2) << version;
        EXPECT_EQ(p.output, "");
        expect_default(c);
    }
}

// One way to spoil the sample. The change is applied to a fresh sample_mod(), and message is the
// whole logged text including its newline. A case sets binary_size only when the binary itself has
// to be too small.
struct BadFile {
    const char* what;
    std::function<void(SymbolFile&)> change;
    int result;
    std::string message;
    size_t binary_size = strovac_fixture::sample_binary_size;
};

// Appends rather than replaces, so the sample's own import stays at index 0 and the added one is
// reported as import 1.
void add_import(SymbolFile& f, uint32_t start, uint32_t size, uint32_t dependency) {
    f.imports.push_back({start, size, dependency});
}

TEST(SymbolFileRead, MalformedFilesAreRefusedWithTheirMessage) {
    using C = SymbolFile;
    // Each change should trip just the check it is meant for, since the reader reports one
    // message. Several counts are picked so that count times record size wraps to 0 in 32 bits:
    // 0x20000000 functions of 8 bytes, 0x10000000 replacements of 16, or 0x40000000 imports of 12.
    // A size check done in 32 bits would let them through.
    const std::vector<BadFile> cases = {
        // Header and string data.
        {"trailing byte", [](C& f) { f.trailing = "x"; }, 3, "Symbol file has 1 bytes after the last hook record\n"},
        {"string data size not a multiple of 4", [](C& f) { f.string_data_size = 6; }, 3,
         "String data size of 6 is not a multiple of 4\n"},
        {"string data beyond the file", [](C& f) { f.string_data_size = 0x10000; }, 3,
         "String data of 65536 bytes extends beyond the file's total size of 380\n"},
        // Sections.
        {"section count beyond the section indices", [](C& f) { f.counts[C::sections_n] = 0xFFFFFFFF; }, 3,
         "Section count of 4294967295 is more than the limit of 65532\n"},
        {"section count beyond the file", [](C& f) { f.counts[C::sections_n] = 1000; }, 3,
         "Failed to read sections (count: 1000)\n"},
        {"section record cut short",
         [](C& f) {
             // Room for two section records in all, but the first one's
             // function records take part of it.
             f = SymbolFile{};
             // The file is 112 bytes: 52 of header, 28 for one section record and 32 for four
             // functions. The 60 bytes after the header would hold two 28-byte records, so the
             // up-front count check passes, but none are left once section 0 is read.
             f.counts[C::sections_n] = 2;
             C::Section s;
             s.size = 0x10;
             s.funcs = {{0, 4}, {4, 4}, {8, 4}, {12, 4}};
             f.sections = {s};
         },
         3, "Failed to read section 1\n"},
        {"fixed address but not global", [](C& f) { f.sections[0].flags = 1; }, 3,
         "Fixed address sections that aren't globally loaded aren't currently supported\n"},
        {"global but not fixed", [](C& f) { f.sections[1].flags = 2; }, 3,
         "A globally loaded section must have a fixed address\n"},
        {"section wraps the address space", [](C& f) { f.sections[0].ram_addr = 0xFFFFFFF0; }, 3,
         "Section 0 has a ram address of 0xFFFFFFF0, size of 0x20 and bss size of 0x10, which extend beyond the "
         "32-bit address space\n"},
        {"section beyond the binary", [](C&) {}, 4,
         "Section 1 has a rom address of 0x20 and size of 0x8, which extend beyond the binary's total size of 36\n",
         strovac_fixture::sample_binary_size - 4},
        {"section rom address far beyond the binary", [](C& f) { f.sections[0].rom_addr = 0xFFFFFFF0; }, 4,
         "Section 0 has a rom address of 0xFFFFFFF0 and size of 0x20, which extend beyond the binary's total size of "
         "40\n"},
        {"function count beyond the file", [](C& f) { f.sections[0].num_funcs = 0x20000000; }, 3,
         "Failed to read funcs (count: 536870912)\n"},
        {"reloc count beyond the file", [](C& f) { f.sections[0].num_relocs = 0xFFFFFFFF; }, 3,
         "Failed to read relocs (count: 4294967295)\n"},
        {"function file offset misaligned",
         [](C& f) {
             // Offset 0x12 breaks the alignment. The size is cut to 4 so that the function ends at
             // 0x16, inside the section's 0x20, and no other rule is broken.
             f.sections[0].funcs[1][0] = 0x12;
             f.sections[0].funcs[1][1] = 4;
         },
         3, "Function 1 in section 0 file offset is not a multiple of 4\n"},
        {"function size misaligned", [](C& f) { f.sections[0].funcs[0][1] = 6; }, 3,
         "Function 0 in section 0 size is not a multiple of 4\n"},
        {"function beyond its section",
         [](C& f) {
             // Offset plus size is 0x100000000, which wraps to 0 in 32 bits and would look as if
             // it fitted. Both values are multiples of 4, so the alignment checks stay quiet.
             f.sections[1].funcs[0] = {0x4, 0xFFFFFFFC};
         },
         3,
         "Function 0 in section 1 has an offset of 0x4 and size of 0xFFFFFFFC, which extend beyond the section's "
         "size of 0x8\n"},
        {"functions overlap beyond the binary's size",
         [](C& f) {
             // Each function fits its section of 0x20 bytes, but together they claim 64 bytes of a
             // 40-byte binary. The limit on the sum keeps overlapping records from making the
             // reader copy far more words than the binary holds.
             f.sections[0].funcs = {{0, 0x20}, {0, 0x20}};
         },
         3, "Function 1 in section 0 takes the functions' total size beyond the binary's total size of 40\n"},
        // Relocations.
        {"reloc beyond its section", [](C& f) { f.sections[1].relocs[0][0] = 0x6; }, 3,
         "Reloc 0 in section 1 has an offset of 0x6, which is outside the section's size of 0x8\n"},
        {"relocs out of order", [](C& f) { f.sections[0].relocs[1][0] = 0x0; }, 3,
         "Reloc 1 in section 0 has an offset of 0x0, which is below the offset of 0x4 of the reloc before it\n"},
        {"reloc to a local section that does not exist", [](C& f) { f.sections[0].relocs[0][3] = 0x80000002; }, 3,
         "Reloc 0 in section 0 references local section 2, but only 2 exist\n"},
        {"reloc to an unknown game section", [](C& f) { f.sections[0].relocs[2][3] = 0x2000; }, 3,
         "Reloc 2 in section 0 has a target section vrom (00002000) that doesn't match any original section\n"},
        {"reloc to an event that does not exist", [](C& f) { f.sections[0].relocs[4][2] = 1; }, 3,
         "Reloc 4 in section 0 references event 1, but only 1 events were specified\n"},
        {"reloc to an import that does not exist", [](C& f) { f.sections[0].relocs[3][2] = 0x7FFFFFFF; }, 3,
         "Reloc 3 in section 0 references import 2147483647, but only 1 imports were specified\n"},
        // Dependencies and imports.
        {"dependency count beyond the file", [](C& f) { f.counts[C::dependencies_n] = 100000; }, 3,
         "Failed to read dependencies (count: 100000)\n"},
        {"dependency name beyond the string data",
         [](C& f) {
             // The sample's names take 43 bytes, padded to 44. A name from 41 to 45 passes the end
             // by one byte.
             f.dependencies[1] = {41, 4};
         },
         3,
         "Dependency 1 has a name start of 41 and size of 4, which extend beyond the string data's total size of 44\n"},
        {"dependency name range wraps",
         [](C& f) {
             // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so the range has to be checked without that
             // overflow.
             f.dependencies[0] = {0xFFFFFFFF, 2};
         },
         3,
         "Dependency 0 has a name start of 4294967295 and size of 2, which extend beyond the string data's total "
         "size of 44\n"},
        {"import count beyond the file", [](C& f) { f.counts[C::imports_n] = 0x40000000; }, 3,
         "Failed to read imports (count: 1073741824)\n"},
        {"import name beyond the string data", [](C& f) { f.imports[0][1] = 41; }, 3,
         "Import 0 has a name start of 10 and size of 41, which extend beyond the string data's total size of 44\n"},
        {"import of a dependency that does not exist", [](C& f) { f.imports[0][2] = 2; }, 3,
         "Import 0 belongs to dependency 2, but only 2 dependencies were specified\n"},
        {"import of a repeated dependency's index", [](C& f) { f.dependencies[1] = f.dependencies[0]; }, 3,
         "Import 0 belongs to dependency 1, but only 1 dependencies were specified\n"},
        {"names reuse more bytes than the string data holds", [](C& f) { add_import(f, 0, 44, 0); }, 3,
         "Import 1 has a name of 44 bytes, which takes the names' total size beyond the string data's total size of "
         "44\n"},
        // Dependency events and replacements.
        {"dependency event count beyond the file", [](C& f) { f.counts[C::dependency_events_n] = 200; }, 3,
         "Failed to read dependency events (count: 200)\n"},
        {"dependency event name beyond the string data", [](C& f) { f.dependency_events[0][0] = 39; }, 3,
         "Dependency event 0 has a name start of 39 and size of 8, which extend beyond the string data's total size "
         "of 44\n"},
        {"dependency event of a dependency that does not exist", [](C& f) { f.dependency_events[0][2] = 5; }, 3,
         "Dependency event 0 belongs to dependency 5, but only 2 dependencies were specified\n"},
        {"replacement count beyond the file", [](C& f) { f.counts[C::replacements_n] = 0x10000000; }, 3,
         "Failed to read replacements (count: 268435456)\n"},
        {"replacement of a function that does not exist", [](C& f) { f.replacements[0][0] = 3; }, 3,
         "Replacement 0 has a function index of 3, but the symbol file only has 3 functions\n"},
        // Exports.
        {"export count beyond the file", [](C& f) { f.counts[C::exports_n] = 50; }, 3,
         "Failed to read exports (count: 50)\n"},
        {"export of a function that does not exist", [](C& f) { f.exports[0][0] = 0xFFFFFFFF; }, 3,
         "Export 0 has a function index of 4294967295, but the symbol file only has 3 functions\n"},
        {"export name beyond the string data", [](C& f) { f.exports[0][2] = 100; }, 3,
         "Export 0 has a name start of 24 and size of 100, which extend beyond the string data's total size of 44\n"},
        {"export name starting with a digit",
         [](C& f) {
             // The name is appended to the string data, so its range is valid and only its
             // spelling can be refused. The literal 3 is its length, since only the start is taken
             // from the returned Name.
             f.exports[0] = {2, f.name("1st").start, 3};
         },
         3, "Export 0 has a name that is not a valid identifier\n"},
        {"export name with a dash",
         [](C& f) {
             f.exports[0] = {2, f.name("a-b").start, 3};
         },
         3, "Export 0 has a name that is not a valid identifier\n"},
        {"empty export name", [](C& f) { f.exports[0][2] = 0; }, 3,
         "Export 0 has a name that is not a valid identifier\n"},
        {"function exported twice",
         [](C& f) {
             // The second name is valid and different, so the refusal rests on function 2
             // appearing in two export records. The message gives both names.
             auto again = f.name("again");
             f.exports.push_back({2, again.start, again.size});
         },
         3, "Function 2 is exported twice (exported_fn and again)\n"},
        // Callbacks, provided events and hooks.
        {"callback count beyond the file", [](C& f) { f.counts[C::callbacks_n] = 0x20000000; }, 3,
         "Failed to read callbacks (count: 536870912)\n"},
        {"callback on a dependency event that does not exist", [](C& f) { f.callbacks[0][0] = 1; }, 3,
         "Callback 0 is connected to dependency event 1, but only 1 dependency events were specified\n"},
        {"callback with a function that does not exist", [](C& f) { f.callbacks[0][1] = 3; }, 3,
         "Callback 0 uses function 3, but only 3 functions were specified\n"},
        {"event count beyond the file", [](C& f) { f.counts[C::events_n] = 7; }, 3,
         "Failed to read events (count: 7)\n"},
        {"event name beyond the string data", [](C& f) { f.events[0].size = 0xFFFFFFF0; }, 3,
         "Event 0 has a name start of 35 and size of 4294967280, which extend beyond the string data's total size "
         "of 44\n"},
        {"hook count beyond the file", [](C& f) { f.counts[C::hooks_n] = 2; }, 3, "Failed to read hooks (count: 2)\n"},
        {"hook with a function that does not exist", [](C& f) { f.hooks[0][0] = 9; }, 3,
         "Hook 0 has a function index of 9, but the symbol file only has 3 functions\n"},
    };
    // Every case starts from its own copy of the sample and a dirtied context, so no case depends
    // on the one before it.
    for (const BadFile& bad : cases) {
        SCOPED_TRACE(bad.what);
        SymbolFile f = sample_mod();
        bad.change(f);
        Strovac::Context c;
        dirty(c);
        Parsed p = parse(f.bytes(), sample_binary(bad.binary_size), c);
        EXPECT_EQ(p.result, bad.result);
        // Compares the whole text, so a second message after the first would fail the case too.
        EXPECT_EQ(p.output, bad.message);
        expect_default(c);

        // The reason itself, as a caller that shows it gets it.
        auto read = Strovac::read_mod_symbols(f.bytes(), sample_binary(bad.binary_size), game_sections);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().result, bad.result);
        // The error's message has no newline; the logged form adds it.
        EXPECT_EQ(read.error().message + "\n", bad.message);
    }
}

TEST(SymbolFileRead, TruncatedFilesAreRefused) {
    // Every cut of a good file is refused: a header cut (at 12 bytes or more)
    // with its message, a cut further on through one of the tables.
    const std::vector<char> whole = sample_mod().bytes();
    // Covers each length from 12 to 379, one byte short of the full 380, so cuts between two
    // tables are tried as well as cuts inside a record.
    for (size_t size = 12; size < whole.size(); size++) {
        SCOPED_TRACE(size);
        Strovac::Context c;
        Parsed p = parse(std::vector<char>(whole.begin(), whole.begin() + size), sample_binary(), c);
        EXPECT_EQ(p.result, 3);
        EXPECT_NE(p.output, "");
        // 52 is the header's size. At 51 the header message is due; at 52 the header is whole and
        // the missing string data is what fails. Past that point the text depends on the table
        // that was cut, so it only has to be non-empty.
        if (size < 52) {
            EXPECT_EQ(p.output, "Failed to read header (file size: " + std::to_string(size) + ")\n");
        }
        expect_default(c);
    }
}

// The reader's context, with its function lists filled in, written back.
std::vector<uint8_t> write_back(Strovac::Context& c) {
    // The writer needs one function list per section, even an empty one, and reports a mismatch as
    // an internal error.
    c.section_functions.assign(c.sections.size(), {});
    // Indices are added in ascending order, which keeps the file's function order within a
    // section. For the sample the lists are {0, 1} and {2}.
    for (size_t i = 0; i < c.functions.size(); i++) {
        c.section_functions[c.functions[i].section_index].push_back(i);
    }
    // The reverse of game_sections: the relocation holds index 7, and the writer needs ROM address
    // 0x1000 back. The list must reach slot 7, so it gets eight entries, of which only the last is
    // filled in.
    c.reference_sections.resize(strovac_fixture::sample_game_section_index + 1);
    c.reference_sections[strovac_fixture::sample_game_section_index].rom_addr =
        strovac_fixture::sample_game_section_rom;
    return Strovac::symbols_to_bin_v1(c);
}

// Comparing bytes works because the fixture adds its names in the order the writer stores them;
// reordering them in sample_mod() would break this test without any fault in the writer.
TEST(SymbolFileWrite, RoundTripGivesTheSameFile) {
    const std::vector<char> original = sample_mod().bytes();
    Strovac::Context c;
    ASSERT_EQ(parse(original, sample_binary(), c).result, 0);
    drimzel::log::Capture capture;
    std::vector<uint8_t> written = write_back(c);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(std::vector<char>(written.begin(), written.end()), original);

    // Only bit 0 of the replacement and hook flags is written.
    c.replacements[0].flags = 0xFFFFFFFE;
    c.hooks[0].flags = 0x3;
    // Calls the writer directly, as the function lists and reference sections from write_back()
    // are still in the context.
    written = Strovac::symbols_to_bin_v1(c);
    Strovac::Context again;
    ASSERT_EQ(parse(std::vector<char>(written.begin(), written.end()), sample_binary(), again).result, 0);
    // 0xFFFFFFFE has bit 0 clear and reads back as 0, while 0x3 reads back as 1.
    EXPECT_EQ(again.replacements[0].flags, 0u);
    EXPECT_EQ(again.hooks[0].flags, 1u);
    EXPECT_EQ(again.sections[1].name, "mod_section_1");
    EXPECT_EQ(again.functions[2].name, "exported_fn");
}

// A context that breaks the writer's rules must give an empty result and one message, not a
// partial file. The changes are made to the parsed context because a symbol file could not carry
// these faults through the reader.
TEST(SymbolFileWrite, ContextsThatCannotBeWrittenGiveNothing) {
    struct Case {
        const char* what;
        std::function<void(Strovac::Context&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"absolute target",
         [](Strovac::Context& c) { c.sections[0].relocs[1].target_section = Strovac::absolute_section_index; },
         "Internal error: reloc 1 in section 0 references an absolute symbol and should have been relocated already. "
         "Please report this issue.\n"},
        {"local section out of range", [](Strovac::Context& c) { c.sections[1].relocs[0].target_section = 2; },
         "Internal error: reloc 0 in section 1 references section 2, but only 2 exist. Please report this issue.\n"},
        {"no function lists", [](Strovac::Context& c) { c.section_functions.clear(); },
         "Internal error: the context has 0 function lists for 2 sections. Please report this issue.\n"},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.what);
        Strovac::Context c;
        ASSERT_EQ(parse(sample_mod().bytes(), sample_binary(), c).result, 0);
        // Shows that the context can be written before the change, so the later refusal comes from
        // the change alone. It also fills the function lists, which the last case then clears.
        ASSERT_FALSE(write_back(c).empty());
        bad.change(c);
        drimzel::log::Capture capture;
        EXPECT_TRUE(Strovac::symbols_to_bin_v1(c).empty());
        EXPECT_EQ(capture.text(), bad.message);
        // The same refusal through the call that returns its error instead of logging it; as on
        // the read side, the message comes without the newline.
        auto written = Strovac::write_mod_symbols(c);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message + "\n", bad.message);
    }
}

} // namespace
