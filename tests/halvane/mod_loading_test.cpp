// Loading a mod's code: init_mod_code on mods packed from MIPS builds, what
// it refuses, and the dependency check.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>

#include "bps_encoder.hpp"
#include "drimzel/log.hpp"
#include "kelvarn/error_handling.hpp"
#include "live_fixture.hpp"
#include "modkit/fixtures.hpp"
#include "modkit/harness.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/mod_hooks.hpp"
#include "recomp/mod_regeneration.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rom.hpp"
#include "recomp/start.hpp"
#include "strovac/symbol_file.hpp"
#include "testkit/temp_dir.hpp"
#include "x86_disassembly.hpp"

namespace recomp::mods {
// Static doors into the registry's private state. mod() hands out a live reference, so a test can
// change a handle in place, as the dependency test does with runtime_toggleable. set_loaded and
// enable write the registry's containers directly, so a mod can count as loaded although its code
// never was.
struct ModContextTestAccess {
    static ModHandle& mod(ModContext& context, size_t mod_index) { return context.opened_mods[mod_index]; }
    // Makes a mod visible to check_dependencies under its id without loading it. The index must be
    // its position in opened_mods, which for folder mods follows the name order of the scan.
    static void set_loaded(ModContext& context, const std::string& mod_id, size_t mod_index) {
        context.loaded_mods_by_id[mod_id] = mod_index;
    }
    static const auto& hook_slots(const ModContext& context) { return context.hook_slots; }
    static size_t num_events(const ModContext& context) { return context.num_events; }
    static const auto& patched_funcs(const ModContext& context) { return context.patched_funcs; }
    static size_t loaded_game_index(const ModContext& context) { return context.loaded_game_index; }
    static void enable(ModContext& context, const std::string& mod_id) { context.enabled_mods.insert(mod_id); }
};
// Stands in the type's own namespace because std::vector's comparison finds it through
// argument-dependent lookup. Lists of errors are compared element by element, so the tests fix the
// order of the errors as well as their content.
inline bool operator==(const ModLoadErrorDetails& a, const ModLoadErrorDetails& b) {
    return a.mod_id == b.mod_id && a.error == b.error && a.error_param == b.error_param;
}
// GoogleTest finds this by argument-dependent lookup and prints the three fields of a mismatching
// error by name instead of dumping the object's bytes.
inline void PrintTo(const ModLoadErrorDetails& e, std::ostream* os) {
    *os << "{" << e.mod_id << ", " << error_to_string(e.error) << ", " << e.error_param << "}";
}

} // namespace recomp::mods

// Test functions in the game-code section (0x80E23000-0x80E230FF of the
// test block): a target and its replacement.
DZL_GAME_FUNC_DECL(mod_loading_patch_target) {
    (void)rdram;
    // An argument of 4 gives 5 here and 40 in the replacement, so the result alone tells which
    // body ran.
    ctx->r2 = ctx->r4 + 1;
}
DZL_GAME_FUNC_DECL(mod_loading_patch_replacement) {
    (void)rdram;
    ctx->r2 = ctx->r4 * 10;
}

namespace {

namespace fs = std::filesystem;
using namespace recomp::mods;

// The address handed to init_mod_code and load_mods as the start of mod memory. It is a multiple
// of 16, so the first section can sit exactly on it while the test still demands 16-byte alignment
// of every section.
constexpr uint32_t load_address = 0x81000000;
// Maps a game section's ROM address to its index. The key 0x1000 has to agree with the
// game_section line of the description and with the first field of the hook slot keys.
const std::unordered_map<uint32_t, uint16_t> game_sections = {{0x1000, 0}};

// Chosen to exercise each kind of section content: cell holds the address of counter and so needs
// a relocation in the data, scratch has no initial value and so lands in the bss, and bump goes
// through cell to read what it changed.
const char* source = R"(
int counter = 5;
int* const cell = &counter;
int scratch[6];
__attribute__((noinline)) int bump(int a) { counter += a; scratch[a & 3] = a; return *cell; }
int entry_hook(void) { return 1; }
int return_hook(void) { return 2; }
)";

// Three hooks on two addresses. The first two share 0x80E0A010 and differ in being an entry or a
// return hook, and return_hook serves two addresses; each combination of address and kind must get
// a slot of its own.
const char* description = R"(
game_section 0x1000 0x80E0A000 0x100
export bump
event started
event stopped
hook entry_hook 0x80E0A010 entry
hook return_hook 0x80E0A010 return
hook return_hook 0x80E0A020 return
)";

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before the function returns and a scan can read it at once. An existing file is replaced.
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Takes the characters without a terminating zero, so a file written from it has exactly the
// length of the text.
std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// extra is pasted behind the last field and so must begin with a comma. It may repeat a field: the
// phase cases put a second minimum_recomp_version there and expect the later value to count.
std::string manifest(const std::string& id, const std::string& version = "1.0.0", const std::string& extra = "") {
    return R"({"game_id": "drimzel", "id": ")" + id + R"(", "display_name": ")" + id + R"(", "version": ")" + version +
           R"(", "authors": ["Tester"], "minimum_recomp_version": "1.0.0")" + extra + "}";
}

// Gives every test its own mods folder and its own registry. The game memory from shared_rdram()
// is shared between tests, so a test that checks bytes has to fill them first.
class ModCodeInit : public testing::Test {
protected:
    // A folder mod per entry of files; returns nothing, the scan opens them
    // in name order.
    void add_mod(const std::string& folder, const std::string& manifest_text,
                 const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
        write_bytes(dir.path / "mods" / folder / "mod.json", text(manifest_text));
        for (const auto& [name, bytes] : files) {
            write_bytes(dir.path / "mods" / folder / name, bytes);
        }
    }
    // The game is registered first because the manifests name it as their game_id. A failing
    // ASSERT in this helper leaves the helper, not the test that called it.
    void scan() {
        context.register_game("drimzel");
        ASSERT_TRUE(context.scan_mod_folder(dir.path / "mods").empty());
    }
    ModHandle& mod(size_t index) { return ModContextTestAccess::mod(context, index); }
    // Folds the result of init_mod_code into one code, Good for success. Both used and param are
    // set on either path, so a test never sees a value left from an earlier call: a failure leaves
    // used at 0, a success leaves param empty.
    CodeModLoadError init(size_t index, bool hooks_available = true) {
        auto placed = context.init_mod_code(strovac_test::shared_rdram(), game_sections, mod(index),
                                            static_cast<int32_t>(load_address), hooks_available);
        used = placed ? *placed : 0;
        param = placed ? "" : placed.error().error_param;
        return placed ? CodeModLoadError::Good : placed.error().error;
    }
    // A code step's result as its code, the parameter in param.
    CodeModLoadError code_of(const CodeModLoadStatus& status) {
        param = status ? "" : status.error().error_param;
        return status ? CodeModLoadError::Good : status.error().error;
    }

    // Declared before context and therefore destroyed after it, so the folder is still there while
    // the registry that scanned it is torn down.
    testkit::TempDir dir{"modload"};
    ModContext context;
    uint32_t used = 0;
    std::string param;
};

// Uses EXPECT because an ASSERT can't be used in a function that returns a value. After a failed
// build the caller goes on with an empty mod.
modkit::BuiltMod built() {
    auto mod = modkit::build_mod(source, description, modkit::Abi::O32);
    EXPECT_TRUE(mod) << mod.error().message;
    return mod ? std::move(*mod) : modkit::BuiltMod{};
}

TEST_F(ModCodeInit, SectionsArePlacedWithTheirBssDataRelocationsAndHookSlots) {
    const modkit::BuiltMod packed = built();
    add_mod("coder", manifest("coder"),
            {{"mod_binary.bin", packed.packed.binary}, {"mod_syms.bin", packed.packed.symbols}});
    scan();
    testkit::Rdram& rdram = strovac_test::shared_rdram();
    // A pattern that is neither zero nor code, so a zero found later in the bss must have been
    // written by the loader.
    for (uint32_t i = 0; i < 0x1000; i += 4) rdram.w32(load_address + i, 0xA5A5A5A5);
    ASSERT_EQ(init(0), CodeModLoadError::Good) << param;

    const ModHandle& m = mod(0);
    const Strovac::Context& c = *m.recompiler_context;
    ASSERT_EQ(m.section_load_addresses.size(), 3u); // .text, .rodata, .data with the bss
    EXPECT_EQ(m.section_load_addresses[0], load_address);
    // The end of the section before, bss included. It carries from one round to the next, so the
    // gap is measured from where the previous section stops using memory, not from where its file
    // data stops.
    uint32_t end = 0;
    for (size_t s = 0; s < c.sections.size(); ++s) {
        const uint32_t at = m.section_load_addresses[s];
        EXPECT_EQ(at % 16, 0u);
        if (s > 0) {
            EXPECT_GE(at, end + 0x400) << "a 1 KiB gap after section " << s - 1;
        }
        end = at + c.sections[s].size + c.sections[s].bss_size;
    }
    // The room taken is counted from load_address to the last end rounded up to 16, plus the 0x400
    // gap that follows the last section too. The next mod can then start there with its distance
    // already kept.
    EXPECT_EQ(used, ((end + 15) & ~15u) + 0x400 - load_address);
    // The data: `cell` points at the placed `counter`, bss zeroed, code copied.
    auto placed = [&](const std::string& symbol) {
        // Turns a link address into the address where the loader put it: find the section that
        // holds it, then carry the offset over to that section's load address. A symbol in no
        // section gives 0.
        const uint32_t link = packed.packed.symbol_addresses.at(symbol);
        for (size_t s = 0; s < c.sections.size(); ++s) {
            // The lower bound is tested first so that the unsigned subtraction can't wrap. The
            // range includes the bss, without which scratch would not be found.
            if (link >= c.sections[s].ram_addr &&
                link - c.sections[s].ram_addr < c.sections[s].size + c.sections[s].bss_size)
                return m.section_load_addresses[s] + (link - c.sections[s].ram_addr);
        }
        return 0u;
    };
    // In the file cell holds the link address of counter. Equality with the placed address shows
    // that the word was relocated, and the 5 below shows that it leads to the initialised data.
    EXPECT_EQ(rdram.r32(placed("cell")), placed("counter"));
    EXPECT_EQ(rdram.r32(placed("counter")), 5u);
    // scratch is six ints, so 24 bytes, all of which held 0xA5 before the load.
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(rdram.r8(placed("scratch") + i), 0) << i;
    // Builds the first instruction from the file with its first byte on top, as a big-endian MIPS
    // word. It must match what a 32-bit read of game memory returns, whatever order the host keeps
    // the bytes in.
    EXPECT_EQ(rdram.r32(load_address), static_cast<uint32_t>(packed.packed.binary[0]) << 24 |
                                           packed.packed.binary[1] << 16 | packed.packed.binary[2] << 8 |
                                           packed.packed.binary[3]);
    EXPECT_EQ(c.rom, packed.packed.binary);
    EXPECT_TRUE(c.all_reference_sections_relocatable);

    EXPECT_EQ(m.exports_by_name.size(), 1u);
    // Event indices follow the order of the event lines in the description.
    EXPECT_EQ(m.events_by_name, (std::unordered_map<std::string, size_t>{{"started", 0}, {"stopped", 1}}));
    EXPECT_EQ(ModContextTestAccess::num_events(context), 2u);
    const auto& slots = ModContextTestAccess::hook_slots(context);
    ASSERT_EQ(slots.size(), 3u);
    // The key is the section's ROM address, the function's address and whether it is a return
    // hook. Slots are numbered as the hook lines appear, so the entry hook at 0x80E0A010 gets 0
    // and the return hook there gets 1.
    EXPECT_EQ(slots.at({0x1000, 0x80E0A010, false}), 0u);
    EXPECT_EQ(slots.at({0x1000, 0x80E0A010, true}), 1u);
    EXPECT_EQ(slots.at({0x1000, 0x80E0A020, true}), 2u);
}

// Describes a section without touching any bytes; the caller's binary has to hold size bytes at
// rom. The bss takes no room in the file and follows the data in memory.
Strovac::Section section(uint32_t rom, uint32_t vram, uint32_t size, uint32_t bss, bool fixed = false) {
    Strovac::Section s;
    s.rom_addr = rom;
    s.ram_addr = vram;
    s.size = size;
    s.bss_size = bss;
    // A fixed section keeps its own address instead of being placed at the load address, and the
    // flag for being loaded globally goes with it.
    s.fixed_address = s.globally_loaded = fixed;
    s.relocatable = true;
    return s;
}

// Hand-built symbol files: a section of 0x24 bytes with 0x10 of bss whose
// word 0x20 points into a section of 0x20 bytes; and one fixed section.
TEST_F(ModCodeInit, PlacementOfHandBuiltSections) {
    std::vector<uint8_t> binary(0x60);
    // The byte at offset n is n + 1, so a value read from memory tells its place in the file: 1
    // comes from offset 0 and 0x31 from offset 0x30. The four bytes at 0x20 are then replaced by a
    // pointer.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i + 1);
    binary[0x20] = 0x80; // 0x80200008: section 1 + 8
    binary[0x21] = 0x20;
    binary[0x22] = 0x00;
    binary[0x23] = 0x08;
    Strovac::Context two;
    two.sections = {section(0, 0x80100000, 0x24, 0x10), section(0x30, 0x80200000, 0x20, 0)};
    // The relocation's address is a link address, 0x80100000 + 0x20, not an offset in the file. It
    // covers the word that was just written and refers to offset 8 of the second section.
    two.sections[0].relocs = {{0x80100020, 8, 0, 1, 2, false}};
    // The function lists run parallel to the sections, so there must be one for each section even
    // though these hold no functions.
    two.section_functions.resize(2);
    Strovac::Context fixed;
    fixed.sections = {section(0, 0x80400000, 0x20, 0x100, true)};
    fixed.section_functions.resize(1);
    add_mod("a_two", manifest("a_two"),
            {{"mod_binary.bin", binary}, {"mod_syms.bin", Strovac::symbols_to_bin_v1(two)}});
    add_mod("b_fixed", manifest("b_fixed"),
            {{"mod_binary.bin", binary}, {"mod_syms.bin", Strovac::symbols_to_bin_v1(fixed)}});
    scan();
    testkit::Rdram& rdram = strovac_test::shared_rdram();
    for (uint32_t i = 0; i < 0x1000; i += 4) rdram.w32(load_address + i, 0xA5A5A5A5);

    ASSERT_EQ(init(0), CodeModLoadError::Good) << param;
    // Section 0 ends at 0x24 + 0x10 = 0x34, which rounds up to 0x40; the 0x400 gap puts section 1
    // at 0x440.
    EXPECT_EQ(mod(0).section_load_addresses, (std::vector<uint32_t>{load_address, load_address + 0x440}));
    // Section 1 ends at 0x440 + 0x20 = 0x460, already a multiple of 16, and the gap after it gives
    // 0x860.
    EXPECT_EQ(used, 0x860u);
    EXPECT_EQ(rdram.r8(load_address), 1);
    // The word held 0x80200008 in the file. Section 1 has moved to load_address + 0x440, and the
    // offset 8 stays.
    EXPECT_EQ(rdram.r32(load_address + 0x20), load_address + 0x440 + 8);
    // The bss begins right behind the 0x24 data bytes, without alignment, and ends at 0x34.
    for (uint32_t i = 0x24; i < 0x34; ++i) EXPECT_EQ(rdram.r8(load_address + i), 0) << i;
    EXPECT_EQ(rdram.r8(load_address + 0x34), 0xA5) << "past the bss: untouched";
    // Section 1 is read from its own ROM address, 0x30, where the fill put 0x31, and not from the
    // position that follows section 0's data.
    EXPECT_EQ(rdram.r8(load_address + 0x440), 0x31);

    ASSERT_EQ(init(1), CodeModLoadError::Good) << param;
    // A fixed section takes nothing from the memory at the load address, so the next mod could
    // start at the same place.
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(mod(1).section_load_addresses, (std::vector<uint32_t>{0x80400000}));
}

// A symbol file whose section reaches past the writable game memory, or a
// fixed-address section whose data relocation does, is refused before a
// byte is written.
std::vector<uint8_t> rewritten(const modkit::BuiltMod& packed, const std::function<void(Strovac::Context&)>& edit) {
    // The edit works on a copy, so one build can serve several rows of the table without one row's
    // change reaching another.
    Strovac::Context context = packed.packed.context;
    edit(context);
    return Strovac::symbols_to_bin_v1(context);
}

TEST_F(ModCodeInit, RefusedCode) {
    const modkit::BuiltMod packed = built();
    const auto& binary = packed.packed.binary;
    const auto& symbols = packed.packed.symbols;
    // A mod that imports from other_mod. The manifest written for its row lists no dependencies,
    // and that disagreement is what has to be refused.
    modkit::BuiltMod foreign = [] {
        auto mod = modkit::build_mod("extern int f(int); int g(int a) { return f(a) + 1; }", "import f other_mod",
                                     modkit::Abi::O32);
        EXPECT_TRUE(mod) << mod.error().message;
        return mod ? std::move(*mod) : modkit::BuiltMod{};
    }();
    // One row is one mod folder. hooks_available is passed on to init_mod_code, and param is the
    // exact error parameter expected, which for a section error names the section by index.
    struct Case {
        const char* folder;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        bool hooks_available;
        CodeModLoadError error;
        const char* param;
    };
    const std::vector<Case> cases = {
        {"a_symbols_only", {{"mod_syms.bin", symbols}}, true, CodeModLoadError::SymbolFileWithoutBinary, ""},
        {"b_binary_only", {{"mod_binary.bin", binary}}, true, CodeModLoadError::BinaryWithoutSymbolFile, ""},
        {"c_garbage",
         {{"mod_binary.bin", binary}, {"mod_syms.bin", text("STRVSYMS garbage")}},
         true,
         CodeModLoadError::SymbolFileParseFailed,
         ""},
        {"d_no_hooks",
         {{"mod_binary.bin", binary}, {"mod_syms.bin", symbols}},
         false,
         CodeModLoadError::HooksUnavailable,
         ""},
        {"e_undeclared_dependency",
         {{"mod_binary.bin", foreign.packed.binary}, {"mod_syms.bin", foreign.packed.symbols}},
         true,
         CodeModLoadError::DependencyMissingFromManifest,
         ""},
        {"f_huge_bss",
         {{"mod_binary.bin", binary},
          {"mod_syms.bin", rewritten(packed, [](Strovac::Context& c) { c.sections[2].bss_size = 0x20000000; })}},
         true,
         CodeModLoadError::SymbolFileParseFailed,
         "section 2"},
        {"g_fixed_outside",
         {{"mod_binary.bin", binary},
          {"mod_syms.bin", rewritten(packed,
                                     [](Strovac::Context& c) {
                                         // .rodata (the pointer `cell`) fixed at an address past the
                                         // writable memory.
                                         Strovac::Section& s = c.sections[1];
                                         // Each relocation keeps its distance from the start of
                                         // the section. This has to run before ram_addr is
                                         // overwritten, since the old address is needed for the
                                         // subtraction: a relocation at ram_addr + 4 moves to
                                         // 0xBFFFF004.
                                         for (Strovac::Reloc& r : s.relocs)
                                             r.address = r.address - s.ram_addr + 0xBFFFF000;
                                         s.ram_addr = 0xBFFFF000;
                                         s.fixed_address = s.globally_loaded = true;
                                     })}},
         true,
         CodeModLoadError::SymbolFileParseFailed,
         "section 1"},
    };
    // The letter in front of each folder name keeps the scan's name order equal to the table's
    // order, so that the row index below is also the mod index.
    for (const Case& c : cases) {
        add_mod(c.folder, manifest(c.folder), c.files);
    }
    scan();
    testkit::Rdram& rdram = strovac_test::shared_rdram();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].folder);
        rdram.w32(load_address, 0x5A5A5A5A);
        EXPECT_EQ(init(i, cases[i].hooks_available), cases[i].error);
        EXPECT_EQ(param, cases[i].param);
        if (std::string(cases[i].param) == "section 2") {
            // The sections before the refused one were placed; nothing was written past it.
            EXPECT_EQ(mod(i).section_load_addresses[2], 0u);
        }
    }
}

TEST_F(ModCodeInit, DependencyCheckNamesEachMissingOrOlderDependency) {
    add_mod("a", manifest("a", "1.1.5"), {});
    add_mod("b", manifest("b", "2.0.0-beta"), {});
    add_mod("user",
            manifest("user", "1.0.0",
                     R"(, "dependencies": ["a:1.2.0", "b:2.0.0", "c:1.0.0"], "optional_dependencies": ["d:1.0.0"])"),
            {});
    scan();
    // Both are marked as loaded without running their code, because the check compares only what
    // is registered. Index 0 is a, 1 is b and 2 is user, by folder name.
    ModContextTestAccess::set_loaded(context, "a", 0);
    ModContextTestAccess::set_loaded(context, "b", 1);
    // All three flags start as true, so a false afterwards can only come from the check.
    mod(0).runtime_toggleable = mod(1).runtime_toggleable = mod(2).runtime_toggleable = true;
    // The failures come in the order of the manifest. The dependency a is older than asked, b
    // passes because 2.0.0-beta counts as 2.0.0, c is absent, and the absent d is not reported
    // because it is optional.
    EXPECT_EQ(context.check_dependencies(mod(2)),
              (std::vector<ModFailure<ModLoadError>>{
                  {ModLoadError::WrongDependencyVersion, "requires mod \"a\" 1.2.0, got 1.1.5"},
                  {ModLoadError::MissingDependency, "c"}}));
    // A mod that others depend on may not be toggled while running, nor may the dependent one. The
    // check clears the flag on a as well, although its version was refused.
    EXPECT_FALSE(mod(2).runtime_toggleable);
    EXPECT_FALSE(mod(0).runtime_toggleable);
    EXPECT_FALSE(mod(1).runtime_toggleable); // loaded at 2.0.0 with a suffix: met

    // A mod without dependencies keeps its flag and gets no entry.
    EXPECT_TRUE(context.check_dependencies(mod(0)).empty());
}

// ---- load_mods ----

// A game with three functions and mods that replace, hook and listen to it.
const char* game_source = R"(
__attribute__((noinline)) int gameTwice(int a) { return a * 2; }
__attribute__((noinline)) int gameScore(int a, int b) { return gameTwice(a) + b * 3; }
__attribute__((noinline)) int gameFlat(int a) { return a + 1; }
)";

// The hooks write what they saw into the scratch buffer.
constexpr uint32_t seen = modkit::scratch_buffer_vram;

// Adds a small compiled game whose functions the mods can replace and hook. Its host functions are
// called directly, so a changed function entry shows in the result of call().
class LoadMods : public ModCodeInit {
protected:
    void SetUp() override {
        auto created = modkit::SyntheticGame::create(game_source);
        ASSERT_TRUE(created) << created.error().message;
        game = std::move(*created);
        // The runtime gets a copy of the image, and game keeps its own. The runtime's image
        // belongs to the whole process, so a test that changes it can't rely on what the test
        // before left there.
        recomp::set_rom_contents(std::vector<uint8_t>(game->rom()));
        register_hook_exports();
        entry.mod_game_id = "drimzel";
    }
    // Runs after a failed ASSERT too. The unload belongs here because game is a member of the
    // derived class and is destroyed before context, so waiting for the registry's destructor
    // would mean restoring function entries after the game is gone.
    void TearDown() override { context.unload_mods(); }

    // A code mod from C and description lines (the game's symbols added).
    void add_code_mod(const std::string& id, const std::string& c, const std::string& lines,
                      const std::string& extra = "", const std::string& version = "1.0.0") {
        // The game's own description comes first so that the mod can refer to the game's section
        // and functions. The added lines must each end with a newline.
        auto built = modkit::build_mod(c, game->description() + lines, modkit::Abi::O32);
        ASSERT_TRUE(built) << built.error().message;
        add_mod(id, manifest(id, version, extra),
                {{"mod_binary.bin", built->packed.binary}, {"mod_syms.bin", built->packed.symbols}});
    }
    std::vector<ModLoadErrorDetails> load(const std::string& game_mode = "") {
        ram = 0xDEAD;
        return context.load_mods(entry, game_mode, strovac_test::shared_rdram(), static_cast<int32_t>(load_address),
                                 ram);
    }
    // Takes the ids from the opened mods, so it has no effect before scan().
    void enable_all() {
        for (size_t i = 0; i < context.num_opened_mods(); ++i) {
            ModContextTestAccess::enable(context, context.get_mod_id(i));
        }
    }
    // Calls through the host function's own entry, so a redirected entry is followed just as for
    // the game's callers. By the MIPS convention the arguments go in r4 and r5 and the result
    // comes back in r2, cut to 32 signed bits. The stack pointer starts 0x100 below the top, which
    // leaves room above it for the argument area of a callee.
    int32_t call(const std::string& function, int32_t a, int32_t b = 0) {
        recomp_context ctx;
        recomp_init_context(&ctx);
        ctx.r4 = a;
        ctx.r5 = b;
        ctx.r29 = modkit::game_stack_top - 0x100;
        game->host(function)(strovac_test::shared_rdram(), &ctx);
        return static_cast<int32_t>(ctx.r2);
    }
    // Reads 16 bytes of live machine code, the same length that PatchData saves and unpatch_func
    // writes back, so a comparison covers all that patching can change.
    std::vector<uint8_t> entry_bytes(const std::string& function) {
        const auto* p = reinterpret_cast<const uint8_t*>(game->host(function));
        return std::vector<uint8_t>(p, p + 16);
    }
    uint32_t vram(const std::string& function) { return game->vram(function); }

    std::unique_ptr<modkit::SyntheticGame> game;
    recomp::GameEntry entry;
    uint32_t ram = 0;
};

using Errors = std::vector<ModLoadErrorDetails>;

const char* replacer_source = "int triple(int a) { return a * 3; }";
// Records what the hooks saw in words from 0x80300000: 0 counts entries, 1 and 2 hold the
// arguments, 3 counts returns, 4 holds the result and 5 counts events. The address is written out
// here and has to match seen, from which seen_word reads. The return hook raises the event itself,
// so one call of the game function runs all three parts.
const char* hooker_source = R"(
extern int recomphook_get_return_s32(void);
extern void scored(void);
void on_entry(int a, int b) { volatile int* p = (volatile int*)0x80300000; p[0]++; p[1] = a; p[2] = b; }
void on_return(void) { volatile int* p = (volatile int*)0x80300000; p[3]++; p[4] = recomphook_get_return_s32(); scored(); p[6] = 7; }
void on_scored(void) { volatile int* p = (volatile int*)0x80300000; p[5]++; }
)";

// The form for description lines: a 0x prefix and eight upper-case digits. Error texts use hex8
// instead, and the two can't be exchanged where text is compared.
std::string at(uint32_t vram) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", vram);
    return text;
}

// The vram as error texts write it: eight lower-case digits.
std::string hex8(uint32_t vram) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", vram);
    return text;
}

int32_t seen_word(int i) { return static_cast<int32_t>(strovac_test::shared_rdram().r32(seen + 4 * i)); }

TEST_F(LoadMods, ReplacementHooksAndAnEventRunAndUnloadRestoresEveryEntry) {
    // a_replacer sorts before b_hooker, so it is loaded first.
    add_code_mod("a_replacer", replacer_source, "replace triple " + at(vram("gameTwice")) + "\n");
    // The dot names the mod itself as the owner of the event, while the star of the import names
    // the runtime. The mod therefore listens to its own event, without another mod taking part.
    add_code_mod("b_hooker", hooker_source,
                 "import recomphook_get_return_s32 *\nevent scored\ncallback . scored on_scored\n"
                 "hook on_entry " +
                     at(vram("gameScore")) + " entry\nhook on_return " + at(vram("gameScore")) + " return\n");
    scan();
    enable_all();
    // Called before the load to prove the starting point, since the same call must give this value
    // again after the unload.
    EXPECT_EQ(call("gameScore", 5, 2), 16); // the ahead-of-time function: 5 * 2 + 2 * 3
    const auto twice_before = entry_bytes("gameTwice");
    const auto score_before = entry_bytes("gameScore");
    // The memory is shared with other tests, and the hooks count by incrementing, so the counters
    // have to start from zero.
    for (int i = 0; i < 8; ++i) strovac_test::shared_rdram().w32(seen + 4 * i, 0);

    ASSERT_EQ(load(), Errors{});
    EXPECT_GT(ram, 0u);
    EXPECT_EQ(ModContextTestAccess::loaded_game_index(context), 0u);
    // gameTwice now triples; gameScore was rebuilt with its hooks and calls
    // gameTwice through the lookup, which reaches the patched entry.
    EXPECT_EQ(call("gameTwice", 7), 21);
    // 5 * 3 + 2 * 3 = 21. The rebuilt gameScore must reach the replacement of gameTwice; had it
    // called the old body, the result would be 16.
    EXPECT_EQ(call("gameScore", 5, 2), 21);
    EXPECT_EQ(seen_word(0), 1) << "entry hook runs";
    EXPECT_EQ(seen_word(1), 5);
    EXPECT_EQ(seen_word(2), 2);
    EXPECT_EQ(seen_word(3), 1) << "return hook runs";
    EXPECT_EQ(seen_word(4), 21) << "the hooked function's result";
    EXPECT_EQ(seen_word(5), 1) << "the event raised in the return hook reached its callback";
    // The entries of both functions are redirected, both saved.
    EXPECT_EQ(ModContextTestAccess::patched_funcs(context).size(), 2u);
    // The map is keyed by the host address of the changed function and names the mod responsible,
    // which is how a conflict message can tell the other mod.
    EXPECT_EQ(ModContextTestAccess::patched_funcs(context).at(game->host("gameTwice")).mod_id, "a_replacer");

    // A second load changes nothing.
    drimzel::log::Capture log;
    // Loading twice without an unload is accepted as success, with a message in the log. Patching
    // a second time would save entries that are already redirected.
    EXPECT_EQ(load(), Errors{});
    EXPECT_EQ(log.text(), "Mods already loaded!\n");

    context.unload_mods();
    EXPECT_EQ(entry_bytes("gameTwice"), twice_before);
    EXPECT_EQ(entry_bytes("gameScore"), score_before);
    EXPECT_EQ(call("gameScore", 5, 2), 16);
    // The call just above ran the original gameScore, so the counter still shows the single entry
    // from before the unload.
    EXPECT_EQ(seen_word(0), 1);
    // SIZE_MAX stands for no game loaded.
    EXPECT_EQ(ModContextTestAccess::loaded_game_index(context), SIZE_MAX);
}

TEST_F(LoadMods, TwoReplacementsOfOneFunctionConflictAndTheFirstIsUndone) {
    add_code_mod("a_first", replacer_source, "replace triple " + at(vram("gameTwice")) + "\n");
    add_code_mod("b_second", "int quad(int a) { return a * 4; }", "replace quad " + at(vram("gameTwice")) + "\n");
    scan();
    enable_all();
    const auto before = entry_bytes("gameTwice");
    // The error names the later mod, and its parameter names the one that got the function first.
    // The load fails as a whole, so the first mod's replacement must be taken back too, which the
    // next checks confirm by bytes, by the empty map and by 7 * 2 = 14.
    EXPECT_EQ(load(), (Errors{{"b_second", ModLoadError::FailedToLoadCode, "Conflicts with other mod:a_first"}}));
    EXPECT_EQ(entry_bytes("gameTwice"), before);
    EXPECT_TRUE(ModContextTestAccess::patched_funcs(context).empty());
    EXPECT_EQ(call("gameTwice", 7), 14);
}

TEST_F(LoadMods, RegenerationRefusesHooksOnNoFunctionStartOrOnCodeThatCannotBeRebuilt) {
    const uint32_t score = vram("gameScore");
    const uint32_t flat = vram("gameFlat");
    const uint32_t altered[] = {flat};
    // Marks gameFlat as a function whose running code is not what the image holds. Rebuilding it
    // from the image would lose that change, so a hook on it has to be refused.
    recomp::overlays::register_altered_functions(altered);
    struct Case {
        std::string lines;
        std::string param;
    };
    // The first address is 4 bytes into gameScore, so inside a function but not at its start. The
    // second is a proper start, refused because of the registration above.
    const std::vector<Case> cases = {
        {"hook on_scored " + at(score + 4) + " entry\n",
         "Function to be hooked does not exist:section: 0x1000 func: 0x" + hex8(score + 4)},
        {"hook on_scored " + at(flat) + " entry\n", "Function is not hookable:section: 0x1000 func: 0x" + hex8(flat)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Each case gets a registry and a folder of its own, so the failure of one can't change
        // the outcome of the next.
        ModContext fresh;
        testkit::TempDir folder{"modregen"};
        auto built = modkit::build_mod(hooker_source,
                                       game->description() +
                                           "import recomphook_get_return_s32 *\n"
                                           "event scored\n" +
                                           c.lines,
                                       modkit::Abi::O32);
        ASSERT_TRUE(built) << built.error().message;
        write_bytes(folder.path / "h" / "mod.json", text(manifest("h")));
        write_bytes(folder.path / "h" / "mod_binary.bin", built->packed.binary);
        write_bytes(folder.path / "h" / "mod_syms.bin", built->packed.symbols);
        fresh.register_game("drimzel");
        ASSERT_TRUE(fresh.scan_mod_folder(folder.path).empty());
        ModContextTestAccess::enable(fresh, "h");
        uint32_t used = 0;
        // The mod id is empty because the hooks are rebuilt together as one list, not for one mod.
        EXPECT_EQ(fresh.load_mods(entry, "", strovac_test::shared_rdram(), static_cast<int32_t>(load_address), used),
                  (Errors{{"", ModLoadError::FailedToLoadCode, c.param}}));
        EXPECT_EQ(call("gameScore", 5, 2), 16);
    }
}

// One phase table: each case loads its own mods folder into a fresh
// registry; the first failing phase names all its failures.
TEST_F(LoadMods, PhasesAreAllOrNothing) {
    using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
    // A valid patch that copies the whole image and changes nothing. With it the conflict cases
    // can fail only for having several patches, not for a bad one.
    const std::vector<uint8_t> patch = [&] {
        bps_test::Encoder e;
        e.header(game->rom().size(), game->rom().size());
        e.source_read(game->rom().size());
        return e.finish(game->rom(), game->rom());
    }();
    auto hook_mod = [&] {
        auto built = modkit::build_mod(
            "void h(void) {}", game->description() + "hook h " + at(vram("gameFlat")) + " entry\n", modkit::Abi::O32);
        EXPECT_TRUE(built) << built.error().message;
        return Files{{"mod_binary.bin", built->packed.binary}, {"mod_syms.bin", built->packed.symbols}};
    }();
    // files and version have defaults so that most rows need just an id and a piece of manifest.
    struct Mod {
        std::string id;
        std::string extra;
        Files files = {};
        std::string version = "1.0.0";
    };
    // One call of load_mods with its expected outcome. rom set to false runs the case without an
    // image, and loaded lists the mods that the load got to, which shows that a failing phase
    // still goes through all of its mods before it reports.
    struct Case {
        const char* name;
        std::vector<Mod> mods;
        std::string game_mode;
        bool rom = true;
        std::string game_id = "drimzel";
        Errors errors;
        std::string loaded; // the "Loading mod" lines
    };
    const std::vector<Case> cases = {
        {"no mod", {}, "", true, "drimzel", {}, ""},
        {"unknown game", {{"a", ""}}, "", true, "other", {{"other", ModLoadError::InvalidGame, ""}}, ""},
        {"suffix ignored",
         {{"a", R"(, "minimum_recomp_version": "1.1.0-beta")"}},
         "",
         true,
         "drimzel",
         {},
         "Loading mod a\n"},
        {"newer project",
         {{"a", R"(, "minimum_recomp_version": "1.2.0")"}, {"b", R"(, "minimum_recomp_version": "2.0.0")"}},
         "",
         true,
         "drimzel",
         {{"a", ModLoadError::NewerProjectVersionRequired, "1.2.0"},
          {"b", ModLoadError::NewerProjectVersionRequired, "2.0.0"}},
         "Loading mod a\nLoading mod b\n"},
        {"custom mode not chosen", {{"mode", R"(, "custom_gamemode": true)"}}, "", true, "drimzel", {}, ""},
        {"custom mode chosen",
         {{"mode", R"(, "custom_gamemode": true)"}, {"other", R"(, "custom_gamemode": true)"}},
         "mode",
         true,
         "drimzel",
         {},
         "Loading mod mode\n"},
        {"two rom patches",
         {{"p1", "", {{"patch.bps", patch}}}, {"p2", "", {{"patch.bps", patch}}}, {"p3", "", {{"patch.bps", patch}}}},
         "",
         true,
         "drimzel",
         {{"p2", ModLoadError::RomPatchConflict, "conflicts with p1"},
          {"p3", ModLoadError::RomPatchConflict, "conflicts with p1"}},
         "Loading mod p1\nLoading mod p2\nLoading mod p3\n"},
        {"bad rom patch",
         {{"p", "", {{"patch.bps", text("BPS1")}}}},
         "",
         true,
         "drimzel",
         {{"p", ModLoadError::InvalidRomPatch, ""}},
         "Loading mod p\n"},
        {"older dependency",
         {{"a", "", {}, "1.1.5"}, {"user", R"(, "dependencies": ["a:1.2.0"])"}},
         "",
         true,
         "drimzel",
         {{"user", ModLoadError::WrongDependencyVersion, "requires mod \"a\" 1.2.0, got 1.1.5"}},
         "Loading mod a\nLoading mod user\n"},
        {"hooks without an image",
         {{"h", "", hook_mod}},
         "",
         false,
         "drimzel",
         {{"h", ModLoadError::FailedToLoadCode, "Function hooks are currently unavailable in this project"}},
         "Loading mod h\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew in every round because the image is process-wide: a patch applied in one case,
        // or the empty image of another, would otherwise stay for the next.
        recomp::set_rom_contents(c.rom ? std::vector<uint8_t>(game->rom()) : std::vector<uint8_t>{});
        testkit::TempDir folder{"modphase"};
        ModContext fresh;
        fresh.register_game("drimzel");
        for (const Mod& m : c.mods) {
            write_bytes(folder.path / m.id / "mod.json", text(manifest(m.id, m.version, m.extra)));
            for (const auto& [name, bytes] : m.files) write_bytes(folder.path / m.id / name, bytes);
        }
        ASSERT_TRUE(fresh.scan_mod_folder(folder.path).empty());
        // All mods are enabled, the custom game modes included, so it is load_mods that leaves out
        // the modes that weren't chosen.
        for (const Mod& m : c.mods) ModContextTestAccess::enable(fresh, m.id);
        recomp::GameEntry game_entry;
        game_entry.mod_game_id = c.game_id;
        // Starts with a value that can't pass for an answer. The check for 0 below then shows that
        // load_mods writes the size on every one of these paths, failure included.
        uint32_t used = 0xDEAD;
        drimzel::log::Capture log;
        const Errors errors = fresh.load_mods(game_entry, c.game_mode, strovac_test::shared_rdram(),
                                              static_cast<int32_t>(load_address), used);
        std::string loaded;
        for (const auto& line : log.lines()) {
            // Other log lines are passed over, so a case fixes which mods were tried and in what
            // order, not all that the load prints.
            if (line.text.starts_with("Loading mod ")) loaded += line.text + "\n";
        }
        EXPECT_EQ(loaded, c.loaded);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(used, 0u);
        // The game counts as loaded after any success, even with no mod enabled, and stays
        // unloaded after any failure.
        EXPECT_EQ(ModContextTestAccess::loaded_game_index(fresh), errors.empty() ? 0u : SIZE_MAX);
    }
}

// A ROM patch replaces the runtime's image, while a hooked function is still
// rebuilt from the image as it was before the patch.
TEST_F(LoadMods, RomPatchLeavesTheRegenerationImageAlone) {
    const std::vector<uint8_t>& rom = game->rom();
    // The function's place in the image: its distance from the start of the section in memory,
    // added to where the section begins in the ROM.
    const size_t score = modkit::SyntheticGame::section_rom + (vram("gameScore") - modkit::SyntheticGame::section_vram);
    // gameFlat follows gameScore in the source, so the distance between them is the length of
    // gameScore with its padding. Reordering the functions of game_source would break this.
    const size_t size = vram("gameFlat") - vram("gameScore");
    std::vector<uint8_t> patched = rom;
    for (size_t i = 0; i < size; ++i) patched[score + i] = 0; // gameScore all nops
    bps_test::Encoder e;
    // The three actions add up to the full image: score bytes copied, size zero bytes carried in
    // the patch, then the remaining rom.size() - score - size bytes copied.
    e.header(rom.size(), patched.size());
    e.source_read(score);
    e.target_read(std::vector<uint8_t>(size, 0));
    e.source_read(rom.size() - score - size);
    add_mod("a_patch", manifest("a_patch"), {{"patch.bps", e.finish(rom, patched)}});
    add_code_mod("b_hooker", hooker_source,
                 "import recomphook_get_return_s32 *\nevent scored\ncallback . scored on_scored\n"
                 "hook on_entry " +
                     at(vram("gameScore")) + " entry\n");
    scan();
    enable_all();
    for (int i = 0; i < 8; ++i) strovac_test::shared_rdram().w32(seen + 4 * i, 0);
    ASSERT_EQ(load(), Errors{});
    const std::span<const uint8_t> now = recomp::get_rom();
    // The runtime's image is the patched one, with gameScore blanked.
    EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.end()), patched);
    // 5 * 2 + 2 * 3 = 16 can come only from the unpatched code, since a rebuild from the patched
    // image would have found nops.
    EXPECT_EQ(call("gameScore", 5, 2), 16);
    // Shows that the result above came from the rebuilt function with its hook and not from an
    // entry that was left alone.
    EXPECT_EQ(seen_word(0), 1);
}

// ---- function patching ----

constexpr uint32_t patch_target_vram = 0x80E23000;

// Sets no stack pointer, so it suits functions that work in registers alone. Where the function
// returns at once, the result is the 0 that r2 holds after the context is initialised.
int32_t run(recomp_func_t f, int32_t a) {
    recomp_context ctx;
    recomp_init_context(&ctx);
    ctx.r4 = a;
    f(strovac_test::shared_rdram(), &ctx);
    return static_cast<int32_t>(ctx.r2);
}

// The first 16 bytes of a function as objdump reads them from the executable.
std::vector<uint8_t> bytes_on_disk(const char* symbol) {
    // The process is named by number because objdump runs as a process of its own, in which
    // /proc/self would mean objdump.
    const std::string command =
        std::string("objdump -d --disassemble=") + symbol + " /proc/" + std::to_string(getpid()) + "/exe";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<uint8_t> bytes;
    char line[512];
    // Picks out the byte column: an address with a colon, a tab, then pairs of hex digits each
    // followed by a space. Headings and labels don't match and are skipped.
    const std::regex row(R"(^\s*[0-9a-f]+:\t((?:[0-9a-f]{2} )+))");
    // If the pipe could not be opened the loop is skipped and the result is empty, which the
    // caller's length check catches.
    while (pipe && fgets(line, sizeof line, pipe)) {
        std::cmatch m;
        if (!std::regex_search(line, m, row)) continue;
        std::istringstream hex(m[1].str());
        unsigned value = 0;
        while (bytes.size() < 16 && hex >> std::hex >> value) bytes.push_back(static_cast<uint8_t>(value));
    }
    if (pipe) pclose(pipe);
    return bytes;
}

std::vector<uint8_t> bytes_at(recomp_func_t f) {
    const auto* p = reinterpret_cast<const uint8_t*>(f);
    return std::vector<uint8_t>(p, p + 16);
}

TEST(FunctionPatching, EveryRouteReachesTheReplacementUntilUnpatched) {
    // Enters the target under its game address so that get_function can find it, which makes the
    // second of the three routes possible.
    recomp::overlays::add_loaded_function(static_cast<int32_t>(patch_target_vram), mod_loading_patch_target);
    // volatile forces the pointer to be read from memory at the call, so the compiler can't turn
    // this route into another direct call.
    volatile recomp_func_t pointer = mod_loading_patch_target;
    // The function's own bytes (the rest of its 16 is padding).
    const std::vector<uint8_t> on_disk = bytes_on_disk("mod_loading_patch_target");
    // The 12 bytes that the jump will cover must all be known. The disassembly may give fewer than
    // 16, so the comparisons with it run over its own length.
    ASSERT_GE(on_disk.size(), 12u);
    const std::vector<uint8_t> original = bytes_at(mod_loading_patch_target);
    ASSERT_TRUE(std::equal(on_disk.begin(), on_disk.end(), original.begin()));
    // Three ways to the same function: a direct call, a lookup by game address and a call through
    // a pointer. All of them meet at the function's entry, so changing its bytes redirects them
    // together.
    auto results = [&] {
        return std::vector<int32_t>{run(mod_loading_patch_target, 4),
                                    run(get_function(static_cast<int32_t>(patch_target_vram)), 4), run(pointer, 4)};
    };
    EXPECT_EQ(results(), (std::vector<int32_t>{5, 5, 5}));

    PatchData saved;
    // Has to come before patch_func, which overwrites the start of these bytes. The caller keeps
    // them and hands them to unpatch_func.
    std::memcpy(saved.replaced_bytes, reinterpret_cast<const void*>(mod_loading_patch_target), 16);
    ASSERT_TRUE(patch_func(mod_loading_patch_target, mod_loading_patch_replacement));
    EXPECT_EQ(results(), (std::vector<int32_t>{40, 40, 40}));
    char jump[64];
    // The expected text of the first instruction. movabs with a 64-bit address takes 10 bytes and
    // jmp *%rax takes 2, which makes the 12 bytes disassembled below; an absolute address reaches
    // a replacement at any distance.
    std::snprintf(jump, sizeof jump, "movabs $0x%lx,%%rax",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(mod_loading_patch_replacement)));
    EXPECT_EQ(strovac_test::instructions(
                  strovac_test::disassemble(reinterpret_cast<const void*>(mod_loading_patch_target), 12)),
              (std::vector<std::string>{jump, "jmp *%rax"}));
    EXPECT_EQ(bytes_at(mod_loading_patch_target)[12], original[12]) << "only 12 bytes are written";

    ASSERT_TRUE(unpatch_func(reinterpret_cast<void*>(mod_loading_patch_target), saved));
    EXPECT_EQ(bytes_at(mod_loading_patch_target), original);
    // Compared with the file as well as with the copy taken at the start, so the restored code is
    // checked against a source that patching can't touch.
    EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.end(), bytes_at(mod_loading_patch_target).begin()));
    EXPECT_EQ(results(), (std::vector<int32_t>{5, 5, 5}));
}

// An entry that ends in the page after its own: the jump (12 bytes) and the
// restore (16) reach into it, and both pages are writable for the change and
// executable after it.
TEST(FunctionPatching, AnEntryAtAPageEndChangesBothPages) {
    const size_t page = static_cast<size_t>(getpagesize());
    // With 8 bytes left in the page the jump splits 8 and 4. With 12 it just fits, and only the
    // 16-byte restore crosses, by 4. With 15 a single byte stays behind on the restore and the
    // jump alike, none of them less: the jump splits 12 and 0.
    for (size_t before_end : {8u, 12u, 15u}) {
        SCOPED_TRACE(before_end);
        auto* pages =
            static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(pages, MAP_FAILED);
        uint8_t* entry = pages + page - before_end;
        // int3 traps, so running past the ret, or into a half-written jump, ends the test at once
        // instead of passing unnoticed.
        std::memset(entry, 0xCC, 16); // int3
        // Returns at once and leaves r2 at 0, a result that differs from the replacement's 40.
        entry[0] = 0xC3;              // ret
        // The pages lose their write permission before patching, so patch_func has to grant it
        // itself. The calls that follow need the code to be executable again.
        ASSERT_EQ(mprotect(pages, 2 * page, PROT_READ | PROT_EXEC), 0);
        const auto target = reinterpret_cast<recomp_func_t>(entry);
        EXPECT_EQ(run(target, 4), 0);

        PatchData saved;
        std::memcpy(saved.replaced_bytes, entry, 16);
        ASSERT_TRUE(patch_func(target, mod_loading_patch_replacement));
        EXPECT_EQ(run(target, 4), 40);
        ASSERT_TRUE(unpatch_func(entry, saved));
        EXPECT_EQ(std::vector<uint8_t>(entry, entry + 16),
                  std::vector<uint8_t>(saved.replaced_bytes, saved.replaced_bytes + 16));
        EXPECT_EQ(run(target, 4), 0);
        munmap(pages, 2 * page);
    }
}

// A page that cannot change its protection: the system's text comes back and
// nothing is written.
TEST(FunctionPatching, AFailedProtectionChangeIsReported) {
    const size_t page = static_cast<size_t>(getpagesize());
    // Mapped and unmapped again to get a page-aligned address that is known to hold nothing.
    // mprotect fails on it with ENOMEM, whose text is the one expected below.
    void* gone = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    ASSERT_EQ(munmap(gone, page), 0);
    auto status = patch_func(reinterpret_cast<recomp_func_t>(gone), mod_loading_patch_replacement);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "mprotect failed: Cannot allocate memory");
    PatchData data;
    EXPECT_FALSE(unpatch_func(gone, data));
}

// Runs the loading steps one by one instead of through load_mods, because
// resolve_code_dependencies takes the map of functions already replaced by the base patches and
// the test needs to supply its own.
TEST_F(LoadMods, ReplacingABasePatchedFunctionNeedsForce) {
    add_code_mod("a_plain", replacer_source, "replace triple " + at(vram("gameTwice")) + "\n");
    add_code_mod("b_forced", replacer_source, "replace triple " + at(vram("gameTwice")) + " force\n");
    scan();
    // Declares gameTwice to be replaced already, although its host entry is unchanged and still
    // doubles.
    const std::unordered_map<recomp_func_t, recomp::overlays::BasePatchedFunction> base = {
        {game->host("gameTwice"), {0, 0}}};
    const auto before = entry_bytes("gameTwice");
    for (size_t i : {0u, 1u}) {
        ASSERT_EQ(init(i), CodeModLoadError::Good);
        ASSERT_EQ(code_of(context.load_mod_code(nullptr, mod(i), 0)), CodeModLoadError::Good) << param;
    }
    // The plain replacement is refused, and the call after it still gives 14, so nothing was
    // written before the refusal.
    EXPECT_EQ(code_of(context.resolve_code_dependencies(mod(0), 0, base)),
              CodeModLoadError::ReplacesBasePatchedFunction);
    EXPECT_EQ(param, "section: 0x1000 func: 0x" + hex8(vram("gameTwice")));
    EXPECT_EQ(call("gameTwice", 7), 14);
    // The same replacement with force in its description line goes through.
    EXPECT_EQ(code_of(context.resolve_code_dependencies(mod(1), 1, base)), CodeModLoadError::Good) << param;
    EXPECT_EQ(call("gameTwice", 7), 21);
    context.unload_mods();
    EXPECT_EQ(entry_bytes("gameTwice"), before);
}

// ---- code handles, native libraries and linking ----

using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The helpers are public because the table of refused libraries calls them through a LinkMods
// reference, and C++ doesn't let a derived test class reach protected members that way.
class LinkMods : public LoadMods {
public:
    Files code(const std::string& c, const std::string& lines) {
        auto built = modkit::build_mod(c, game->description() + lines, modkit::Abi::O32);
        EXPECT_TRUE(built) << built.error().message;
        if (!built) return {};
        return {{"mod_binary.bin", built->packed.binary}, {"mod_syms.bin", built->packed.symbols}};
    }
    // A zipped package in the mods folder, with its manifest first.
    void add_package(const std::string& file, const std::string& id, const std::string& extra, Files files) {
        // files is taken by value, so the caller's list keeps its contents when the manifest goes
        // in front.
        files.insert(files.begin(), {"mod.json", text(manifest(id, "1.0.0", extra))});
        ASSERT_TRUE(modkit::write_ymp(dir.path / "mods" / file, files));
    }
    // The name under which the copy is stored matters: an offline mod x.offline.ymp is looked for
    // as x.offline.so beside it, and a native library listed as net as net.so. The folder may not
    // exist yet if the library is added first.
    void add_library(const std::string& file, const char* built) {
        fs::create_directories(dir.path / "mods");
        fs::copy_file(built, dir.path / "mods" / file, fs::copy_options::overwrite_existing);
    }
    fs::path mods() const { return dir.path / "mods"; }
};

TEST_F(LinkMods, AnOfflineModTakesItsCodeFromTheLibraryBesideIt) {
    add_package("x.offline.ymp", "x", "", code(replacer_source, "replace triple " + at(vram("gameTwice")) + "\n"));
    add_library("x.offline.so", MOD_LIBRARY_complete);
    scan();
    enable_all();
    ASSERT_EQ(load(), Errors{});
    // mod_func_0 of the library multiplies by 3, which gives 21 for 7.
    EXPECT_EQ(call("gameTwice", 7), 21);
    // The runtime's links were written into the library's variables.
    void* library = dlopen((mods() / "x.offline.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD returns a handle only for a library that is already in the process, so a handle
    // here shows that load_mods opened this very file.
    ASSERT_NE(library, nullptr);
    // In the library get_function is a variable holding a pointer, so dlsym gives the variable's
    // address and one dereference gives its value. In the runtime the same name is a function.
    EXPECT_EQ(*static_cast<recomp_func_t (**)(int32_t)>(dlsym(library, "get_function")), &get_function);
    // Gives back just the reference taken by the dlopen above; the one held by the loaded mod
    // remains.
    dlclose(library);
}

TEST_F(LinkMods, RefusedLibrariesAndLinks) {
    // fill writes the files of a case, and mod and param are the single error that the load must
    // report. All cases share the fixture's mods folder because one expected text contains the
    // full path of a library in it.
    struct Case {
        const char* name;
        std::function<void(LinkMods&)> fill;
        std::string mod;
        std::string param;
    };
    const std::string twice = at(vram("gameTwice"));
    const std::string replace_twice = "replace triple " + twice + "\n";
    const std::vector<Case> cases = {
        {"no api version",
         [&](LinkMods& t) {
             t.add_package("x.offline.ymp", "x", "", t.code(replacer_source, replace_twice));
             t.add_library("x.offline.so", MOD_LIBRARY_no_version);
         },
         "x", "Mod DLL does not specify an API version:x.offline.so"},
        {"api version 2",
         [&](LinkMods& t) {
             t.add_package("x.offline.ymp", "x", "", t.code(replacer_source, replace_twice));
             t.add_library("x.offline.so", MOD_LIBRARY_version_2);
         },
         "x", "Mod DLL has an unsupported API version:x.offline.so:2"},
        {"a symbol missing",
         [&](LinkMods& t) {
             t.add_package("x.offline.ymp", "x", "", t.code(replacer_source, replace_twice));
             t.add_library("x.offline.so", MOD_LIBRARY_missing_symbol);
         },
         "x", "Failed to load offline mod library:" + (mods() / "x.offline.so").string()},
        {"offline mod over a hooked function",
         [&](LinkMods& t) {
             // The hook comes from one mod and the offline replacement from another, and the
             // refusal falls on the offline one.
             t.add_package("a.ymp", "a", "", t.code("void h(void) {}", "hook h " + twice + " entry\n"));
             t.add_package("x.offline.ymp", "x", "", t.code(replacer_source, replace_twice));
             t.add_library("x.offline.so", MOD_LIBRARY_complete);
         },
         "x", "Offline recompiled mod has a function hooked by another mod"},
        {"export listed twice",
         [&](LinkMods& t) {
             t.add_package("n.ymp", "n", R"(, "native_libraries": {"net": ["a", "a"]})",
                           t.code("int f(int x) { return x; }", ""));
             t.add_library("net.so", MOD_LIBRARY_net);
         },
         "n", "Duplicate exports in mod:a"},
        {"export missing",
         [&](LinkMods& t) {
             t.add_package("n.ymp", "n", R"(, "native_libraries": {"net": ["b"]})",
                           t.code("int f(int x) { return x; }", ""));
             t.add_library("net.so", MOD_LIBRARY_net);
         },
         "n", "Failed to find native export:net:b"},
        {"import found nowhere",
         [&](LinkMods& t) {
             t.add_package("i.ymp", "i", "",
                           t.code("extern int nope(int); int f(int x) { return nope(x) + 1; }", "import nope *\n"));
         },
         "i", "Imported function not found:*:nope"},
        {"callback on an unknown event",
         [&](LinkMods& t) { t.add_package("c.ymp", "c", "", t.code("void on(void) {}", "callback * nothere on\n")); },
         "c", "Event for callback not found:*:nothere"},
        {"replacement of no function",
         [&](LinkMods& t) {
             // 4 bytes past the start of gameTwice, so an address inside a function that is no
             // function's start.
             t.add_package("r.ymp", "r", "",
                           t.code(replacer_source, "replace triple " + at(vram("gameTwice") + 4) + "\n"));
         },
         "r", "Function to be replaced does not exist:section: 0x1000 func: 0x" + hex8(vram("gameTwice") + 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left; otherwise its mods would be opened again in this one.
        fs::remove_all(mods());
        c.fill(*this);
        ModContext fresh;
        fresh.register_game("drimzel");
        ASSERT_TRUE(fresh.scan_mod_folder(mods()).empty());
        for (size_t i = 0; i < fresh.num_opened_mods(); ++i) ModContextTestAccess::enable(fresh, fresh.get_mod_id(i));
        uint32_t used = 0;
        const Errors errors =
            fresh.load_mods(entry, "", strovac_test::shared_rdram(), static_cast<int32_t>(load_address), used);
        EXPECT_EQ(errors, (Errors{{c.mod, ModLoadError::FailedToLoadCode, c.param}}));
        // 7 * 2 = 14: each refusal leaves the game's function as it was, including the case in
        // which another mod had a hook on it.
        EXPECT_EQ(call("gameTwice", 7), 14);
    }
}

// A mod held in memory has no folder: a library it names is refused rather
// than looked up on the system's library path.
TEST_F(LinkMods, AModInMemoryOpensNoLibrary) {
    // The package is built outside the mods folder, so the scan can't find it as a file and the
    // registry knows it by its bytes alone.
    testkit::TempDir staging{"modmem"};
    Files files = code("int f(int x) { return x; }", "");
    files.insert(files.begin(), {"mod.json", text(manifest("m", "1.0.0", R"(, "native_libraries": {"net": ["a"]})"))});
    ASSERT_TRUE(modkit::write_ymp(staging.path / "m.ymp", files));
    // Registered before the scan, so that enable_all finds it among the opened mods afterwards.
    context.register_embedded_mod("m", file_bytes(staging.path / "m.ymp"));
    scan();
    enable_all();
    EXPECT_EQ(load(), (Errors{{"m", ModLoadError::FailedToLoadCode, "Failed to load mod library:net.so"}}));
}

// Imports from the mod's own library, and from a runtime export that takes
// the mod's index: each importing mod gets its own shim.
void mod_index_export(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    (void)rdram;
    // Returns a number that gives away which mod index the shim passed in.
    ctx->r2 = 1000 + mod_index;
}

TEST_F(LinkMods, ImportsReachLibrariesAndShimsBindTheModIndex) {
    recomp::overlays::register_ext_base_export("mod_index_export", mod_index_export);
    // Two mods share this source, so a difference between their results can come only from the
    // index bound to each import.
    const std::string importer = "extern int mod_index_export(void); int f(int x) { return mod_index_export() + x; }";
    // The dot makes the import look in the mod's own native library, where a adds 100 to its
    // argument.
    add_package("a.ymp", "a", R"(, "native_libraries": {"net": ["a"]})",
                code("extern int a(int); int use(int x) { return a(x) * 2; }",
                     "import a .\nreplace use " + at(vram("gameFlat")) + "\n"));
    add_library("net.so", MOD_LIBRARY_net);
    add_package("b.ymp", "b", "",
                code(importer, "import mod_index_export *\nreplace f " + at(vram("gameTwice")) + "\n"));
    add_package("c.ymp", "c", "",
                code(importer, "import mod_index_export *\nreplace f " + at(vram("gameScore")) + "\n"));
    scan();
    enable_all();
    ASSERT_EQ(load(), Errors{});
    EXPECT_EQ(call("gameFlat", 1), 202) << "(1 + 100) * 2 through the library's export";
    // 1000 + 1 + 5 = 1006. The mod indices follow the file names, a.ymp being 0; the third mod
    // gives 1000 + 2 + 5 = 1007. One shim shared by both would make the two results equal.
    EXPECT_EQ(call("gameTwice", 5), 1006) << "mod index 1";
    EXPECT_EQ(call("gameScore", 5), 1007) << "mod index 2";
}

// A call into an optional dependency that is not loaded ends the program
// with the mod's name, the function and the dependency.
TEST_F(LinkMods, ACallIntoAnUnmetOptionalDependencyIsFatal) {
    // The dependency is declared optional and no such mod is in the folder, so the load succeeds
    // and the import stays open until it is called.
    add_package("u.ymp", "u", R"(, "optional_dependencies": ["opt:1.0.0"])",
                code("extern int missing(int); int f(int x) { return missing(x) + 1; }",
                     "dependency opt\nimport missing opt\nreplace f " + at(vram("gameTwice")) + "\n"));
    // In this style the child process runs the test from its beginning in a fresh copy of the
    // program, so the packages are written again there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The registry's mutex is released by hand before the call so that it isn't held when the
    // handler asks for the names. The lock_guard would release it a second time at the end of its
    // scope, but that point is never reached: the child ends either in the handler or in
    // std::_Exit, which runs no destructors.
    EXPECT_EXIT(
        {
            // The handler asks the process's registry for the names.
            std::lock_guard lock(mod_context_mutex);
            ModContext& global = mod_context();
            global.register_game("drimzel");
            global.scan_mod_folder(mods());
            ModContextTestAccess::enable(global, "u");
            uint32_t used = 0;
            if (!global.load_mods(entry, "", strovac_test::shared_rdram(), static_cast<int32_t>(load_address), used)
                     .empty()) {
                // 3 means that the load failed and 4, further down, that the call came back. The
                // test accepts only 1, so either case can be told from the expected exit.
                std::_Exit(3);
            }
            mod_context_mutex.unlock();
            call("gameTwice", 1);
            std::_Exit(4);
        },
        testing::ExitedWithCode(1),
        "Fatal error in mod \"u\": Called function \"missing\" in unmet optional dependency \"opt\"\\.");
}

// A failed load reaches the user as one message, through the display.
void display_to_stderr(const char* text) { std::fprintf(stderr, "DISPLAY[%s]", text); }

// Both mods replace the same function, which gives one known error. The callback is set inside the
// child, so the test process keeps its own. The brackets printed around each displayed text show
// that heading and error arrive in one call, and the lock's scope closes before the failure is
// shown.
TEST_F(LinkMods, AFailedLoadIsShownAsOneMessage) {
    add_package("a.ymp", "a", "", code(replacer_source, "replace triple " + at(vram("gameTwice")) + "\n"));
    add_package("b.ymp", "b", "", code(replacer_source, "replace triple " + at(vram("gameTwice")) + "\n"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kelvarn::error_handling::set_callbacks({&display_to_stderr});
            Errors errors;
            {
                std::lock_guard lock(mod_context_mutex);
                ModContext& global = mod_context();
                global.register_game("drimzel");
                global.scan_mod_folder(mods());
                ModContextTestAccess::enable(global, "a");
                ModContextTestAccess::enable(global, "b");
                uint32_t used = 0;
                errors =
                    global.load_mods(entry, "", strovac_test::shared_rdram(), static_cast<int32_t>(load_address), used);
            }
            recomp::fail_mod_load(errors);
        },
        testing::ExitedWithCode(1),
        "DISPLAY\\[Error loading mods:\n\nb: Failed to load mod code \\(Conflicts with other mod:a\\)\n\\]");
}

// ---- the regeneration list ----

// Two hooked functions of one section with relocations before, inside,
// between and after them; the entry and return hook of one function.
TEST(RegenerationList, HookedFunctionsCarryOnlyTheirOwnRelocations) {
    // The functions cover 0x00 to 0x10, 0x10 to 0x30, 0x30 to 0x40 and 0x40 to 0x50 without a gap.
    // The third has a host function of its own, so the list of replaced functions can tell the two
    // hooked ones apart.
    FuncEntry funcs[] = {{mod_loading_patch_target, 0x00, 0x10},
                         {mod_loading_patch_target, 0x10, 0x20},
                         {mod_loading_patch_replacement, 0x30, 0x10},
                         {mod_loading_patch_target, 0x40, 0x10}};
    // The offsets fall one in the first function, two in the second, two in the third and one in
    // the last. 0x2C is the last word of the second function, which checks its upper bound.
    RelocEntry relocs[] = {{0x04, 0x100, 0, 5}, {0x14, 0x104, 0, 6}, {0x2C, 0x108, 0, 4},
                           {0x34, 0x10C, 0, 5}, {0x38, 0x110, 0, 6}, {0x44, 0x114, 0, 4}};
    SectionTableEntry section = {0x2000, 0x80E23000, 0x50, funcs, 4, relocs, 6, 0};
    int32_t overlay_ids[1] = {-1};
    // The overlay tables belong to the whole process and may hold what earlier tests registered.
    recomp::overlays::reset_for_tests();
    recomp::overlays::register_overlays({&section, 1, 1}, {overlay_ids, 1});
    recomp::overlays::init_overlays();
    const std::unordered_map<uint32_t, uint16_t> sections = {{0x2000, 0}};

    // Given out of order on purpose. The key has the same form as a hook slot's, with true for a
    // return hook, and the number is the slot.
    HookList hooks = {
        {{0x2000, 0x80E23030, true}, 7}, {{0x2000, 0x80E23010, false}, 3}, {{0x2000, 0x80E23030, false}, 5}};
    // Puts the hooks in address order and those of one function side by side, so 0x80E23010
    // becomes function 0 and 0x80E23030 function 1 in the list.
    sort_hooks(hooks);
    RegeneratedList list;
    ASSERT_EQ(build_regen_list<false>(hooks, sections, {}, list), Errors{});
    ASSERT_EQ(list.regenerated_sections.size(), 1u);
    EXPECT_EQ(list.regenerated_sections[0].ram_addr, 0x80E23000u);
    EXPECT_TRUE(list.regenerated_sections[0].has_relocs);
    // Three hooks but two functions: the entry and the return hook of 0x80E23030 share one rebuilt
    // function.
    ASSERT_EQ(list.regenerated_functions.size(), 2u);
    EXPECT_EQ(list.regenerated_functions[0].section_offset, 0x10u);
    EXPECT_EQ(list.regenerated_functions[1].section_offset, 0x30u);
    // Runs parallel to regenerated_functions: the entry at an index is the host function that the
    // rebuilt one takes the place of.
    EXPECT_EQ(list.replaced_functions,
              (std::vector<recomp_func_t>{mod_loading_patch_target, mod_loading_patch_replacement}));
    std::vector<uint32_t> carried;
    for (const RegeneratedReloc& r : list.regenerated_relocs) carried.push_back(r.section_offset);
    // The relocations at 0x04 and 0x44 belong to functions without a hook and are left out.
    EXPECT_EQ(carried, (std::vector<uint32_t>{0x14, 0x2C, 0x34, 0x38}));
    // Maps the index in regenerated_functions to the hook slot. Function 1 appears here with 5 and
    // in return_hooks with 7.
    EXPECT_EQ(list.entry_hooks, (std::unordered_map<size_t, size_t>{{0, 3}, {1, 5}}));
    EXPECT_EQ(list.return_hooks, (std::unordered_map<size_t, size_t>{{1, 7}}));

    // The recompiler's view: one section, the functions' words from the
    // image, the relocations as references to the game.
    std::vector<uint8_t> image(0x2000 + 0x50);
    // Each byte is the low 8 bits of its offset, so words at different places in the section
    // differ. The image ends exactly where the section does, at 0x2050.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    const Strovac::Context context = context_from_regenerated_list(list, image);
    ASSERT_EQ(context.sections.size(), 1u);
    EXPECT_EQ(context.sections[0].name, "patch_section_0");
    ASSERT_EQ(context.functions.size(), 2u);
    EXPECT_EQ(context.functions[1].name, "patch_function_1");
    EXPECT_EQ(context.functions[1].vram, 0x80E23030u);
    // The function is 0x10 bytes long, so it has four words.
    ASSERT_EQ(context.functions[1].words.size(), 4u);
    uint32_t word = 0;
    // Copied without swapping, so the recompiler's words must keep the byte order of the image and
    // not that of the host.
    std::memcpy(&word, image.data() + 0x2030, 4);
    EXPECT_EQ(context.functions[1].words[0], word);
    ASSERT_EQ(context.sections[0].relocs.size(), 4u);
    // The list carries offsets, while the context wants addresses: 0x80E23000 + 0x34.
    EXPECT_EQ(context.sections[0].relocs[2].address, 0x80E23034u);
    EXPECT_TRUE(context.sections[0].relocs[2].reference_symbol);
    // The registered tables are local arrays of this test, so they must be dropped before it
    // returns.
    recomp::overlays::reset_for_tests();
}

// What the executable and a library show the dynamic linker: the library
// the contract's names, the executable none of them (they are runtime
// functions too).
std::string dynamic_symbols(const std::string& file) {
    // Lists the symbols that the file itself defines for the dynamic linker. If nm can't be
    // started the text stays empty, and the checks on the library fail.
    FILE* pipe = popen(("nm -D --defined-only '" + file + "'").c_str(), "r");
    std::string text;
    char line[512];
    while (pipe && fgets(line, sizeof line, pipe)) text += line;
    if (pipe) pclose(pipe);
    return text;
}

// The dynamic linker searches the executable before a library, so a name exported by both would
// lead the library's own uses to the runtime's function instead of the library's variable.
TEST(NativeLibraries, OnlyTheLibraryExportsTheContractsNames) {
    const std::string library = dynamic_symbols(MOD_LIBRARY_complete);
    const std::string executable = dynamic_symbols("/proc/" + std::to_string(getpid()) + "/exe");
    for (const char* name : {"recomp_api_version", "imported_funcs", "reference_symbol_funcs", "base_event_index",
                             "recomp_trigger_event", "get_function", "cop0_status_write", "cop0_status_read",
                             "switch_error", "do_break", "reference_section_addresses", "section_addresses"}) {
        // The space in front and the newline behind demand the whole name. Without the space
        // section_addresses would also match the end of reference_section_addresses.
        const std::regex symbol(std::string(" ") + name + "\n");
        EXPECT_TRUE(std::regex_search(library, symbol)) << name;
        EXPECT_FALSE(std::regex_search(executable, symbol)) << name;
    }
}

} // namespace
