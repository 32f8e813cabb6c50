// The section table, placement and the lookups of the function map.
#include <unistd.h>

#include <cstdio>

#include "drimzel/log.hpp"
#include "recomp/game.hpp"
#include "recomp/overlays.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace recomp::overlays;

// Each stub leaves its own number in r2, so the value that `run` returns tells which function an
// address resolved to. Keep the numbers distinct, or a lookup that lands on the wrong function
// would go unseen.
extern "C" void ov_entry(uint8_t*, recomp_context* ctx) { ctx->r2 = 1; }
extern "C" void ov_first(uint8_t*, recomp_context* ctx) { ctx->r2 = 2; }
extern "C" void ov_second(uint8_t*, recomp_context* ctx) { ctx->r2 = 3; }
extern "C" void ov_replacement(uint8_t*, recomp_context* ctx) { ctx->r2 = 4; }
extern "C" void ov_host(uint8_t*, recomp_context* ctx) { ctx->r2 = 5; }
extern "C" void ov_manual(uint8_t*, recomp_context* ctx) { ctx->r2 = 6; }

// A table shaped like the game's: an entry section and a main section,
// registered in reverse ROM order so init_overlays must sort it.
class OverlaysTest : public testkit::GameTest {
protected:
    void SetUp() override {
        entry_funcs[0] = {ov_entry, 0, 0x38};
        main_funcs[0] = {ov_first, 0, 0x194};
        main_funcs[1] = {ov_second, 0x194, 0x40};
        main_funcs[2] = {ov_replacement, 0x1000, 0};
        // The section spans ROM 0x1050 up to 0xE35C0 and starts at RAM 0x80000450. Function
        // offsets count from the section start, so ov_second at 0x194 is called at 0x800005E4. The
        // entry holds a bare pointer to main_funcs, which is why the arrays are members that live
        // as long as the test.
        table[0] = {0x1050, 0x80000450, 0xE2570, main_funcs, 3, nullptr, 0, 1};
        table[1] = {0x1000, 0x80000400, 0x50, entry_funcs, 1, nullptr, 0, 0};
        register_overlays({table, 2, 2}, {overlay_ids, 1});
    }
    void start() {
        init_overlays();
        // The range covers ROM 0x1000 to 0x101000, so both sections fit. A section lands at the
        // target address plus its distance from the start of the range: 0x1050 is 0x50 further on,
        // which gives 0x80000450.
        load_overlays(0x1000, (int32_t)0x80000400u, 0x100000);
    }
    int32_t run(uint32_t address) { return call_address(address); }

    FuncEntry entry_funcs[1];
    FuncEntry main_funcs[3];
    SectionTableEntry table[2];
    int32_t overlay_ids[1] = {-1};
};

TEST_F(OverlaysTest, GameStartPlacesBothSections) {
    start();
    EXPECT_EQ(get_function((int32_t)0x80000400u), ov_entry);
    EXPECT_EQ(run(0x80000400), 1);
    EXPECT_EQ(run(0x80000450), 2);
    EXPECT_EQ(run(0x800005E4), 3);
    // A size-0 entry (runtime replacement) resolves like any other.
    EXPECT_EQ(run(0x80001450), 4);
    // The address lies inside ov_first but is not its start. The map knows start addresses only,
    // and find_function answers a miss with null.
    EXPECT_EQ(find_function((int32_t)0x80000454u), nullptr);
    auto addrs = get_section_addresses();
    ASSERT_EQ(addrs.size(), 2u);
    EXPECT_EQ(addrs[0], 0x80000400u);
    EXPECT_EQ(addrs[1], 0x80000450u);
    // Sorted by ROM address: position 0 is now the entry section.
    EXPECT_EQ(get_section_ram_addr(0), 0x80000400u);
    // This section was registered first, yet its ROM address maps to 1, its place after sorting.
    EXPECT_EQ(get_vrom_to_section_map().at(0x1050), 1);
}

TEST_F(OverlaysTest, LoadOverlaysPlacesOnlySectionsInsideTheRange) {
    init_overlays();
    // The range ends at 0x1050, exactly where the main section begins, so this also checks that
    // the end is exclusive.
    load_overlays(0x1000, (int32_t)0x80000400u, 0x50); // the entry section alone
    EXPECT_NE(find_function((int32_t)0x80000400u), nullptr);
    EXPECT_EQ(find_function((int32_t)0x80000450u), nullptr);
    // Placed elsewhere, functions follow the section.
    load_overlays(0x1050, (int32_t)0x80600000u, 0xE2570);
    EXPECT_EQ(find_function((int32_t)0x80600194u), ov_second);
    EXPECT_EQ(get_section_addresses()[1], 0x80600000u);
}

TEST_F(OverlaysTest, LookupBySectionAndOffset) {
    start();
    struct Case {
        uint16_t section;
        uint32_t offset;
        recomp_func_t expected;
    };
    // Offsets must hit a function start: 0x195 is one byte off, 0xE2570 is the section's size, and
    // 0xFFFFFFF0 would wrap to 0x80000440 if added to the section's address in 32 bits. Section 2
    // is past the table. Section 0xFFFE takes a whole address as its offset and finds nothing
    // here, as no manual symbol is registered in this test.
    const Case cases[] = {
        {1, 0x194, ov_second}, {1, 0x195, nullptr}, {1, 0xE2570, nullptr},         {1, 0xFFFFFFF0, nullptr},
        {0, 0, ov_entry},      {2, 0, nullptr},     {0xFFFE, 0x8F000010, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_func_by_section_index_function_offset(c.section, c.offset), c.expected)
            << c.section << ":" << std::hex << c.offset;
    }
    FuncEntry out{};
    ASSERT_TRUE(get_func_entry_by_section_index_function_offset(1, 0x194, out));
    EXPECT_EQ(out.size, 0x40u);
    // The address is taken relative to the section: 0x800005E4 less 0x80000450 is 0x194.
    EXPECT_EQ(get_func_by_section_rom_function_vram(0x1050, 0x800005E4), ov_second);
    // A function does start at 0x80000400, but it belongs to the entry section and lies below the
    // one asked for.
    EXPECT_EQ(get_func_by_section_rom_function_vram(0x1050, 0x80000400), nullptr);
    // ROM 0x2000 falls within the main section, but a section is found by its exact start.
    EXPECT_EQ(get_func_by_section_rom_function_vram(0x2000, 0x800005E4), nullptr);
    EXPECT_EQ(get_section_relocs(2), std::make_pair(static_cast<const RelocEntry*>(nullptr), size_t{0}));
}

TEST_F(OverlaysTest, ManualPatchSymbols) {
    // No count is passed; the entry with the null function ends the list.
    const ManualPatchSymbol syms[] = {{0x8F000010, ov_manual}, {0, nullptr}};
    register_manual_patch_symbols(syms);
    EXPECT_EQ(get_func_by_section_index_function_offset(0xFFFE, 0x8F000010), ov_manual);
    EXPECT_EQ(get_func_by_section_index_function_offset(0xFFFE, 0x8E000010), nullptr);
    // This address was never registered, so the check goes by address range and not by the
    // registered symbols.
    EXPECT_TRUE(is_manual_patch_symbol(0x8F123456));
    EXPECT_FALSE(is_manual_patch_symbol(0x80123456));
}

TEST_F(OverlaysTest, DuplicateManualPatchSymbolIsFatal) {
    const ManualPatchSymbol syms[] = {{0x8F000010, ov_manual}, {0x8F000010, ov_host}, {0, nullptr}};
    // The statement runs in a child process, and the expected text is matched against that child's
    // stderr alone. The dup2 call sends stdout there too, so a message counts whichever stream it
    // was written to.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            register_manual_patch_symbols(syms);
        },
        testing::ExitedWithCode(1),
        "Duplicate manual patch symbol address: 8F000010\nDuplicate manual patch symbol address \\(syms.ld\\)!\n"
        "Exiting with exit status '1'");
}

TEST_F(OverlaysTest, ModFunctionsAndHostFunctions) {
    const HostFunctionEntry host[] = {{0x80F00000, ov_host, "ov_host"}};
    register_host_functions(host);
    start();
    EXPECT_EQ(run(0x80F00000), 5);
    // Added after `start`, because a game start rebuilds the map and would drop it.
    add_loaded_function((int32_t)0x81000000u, ov_manual);
    EXPECT_EQ(run(0x81000000), 6);
    // A mod function replaces a game function's map entry.
    add_loaded_function((int32_t)0x80000450u, ov_manual);
    EXPECT_EQ(run(0x80000450), 6);
    // A new game start rebuilds the map from the table.
    start();
    EXPECT_EQ(run(0x80000450), 2);
    EXPECT_EQ(find_function((int32_t)0x81000000u), nullptr);
}

// A table of code addresses in the cartridge's data: each entry that is no
// function yet becomes the host function of its index; what cannot be bound
// is said once and left alone.
TEST_F(OverlaysTest, CodeTablesBindTheirEntriesByIndex) {
    const HostFunctionEntry host[] = {{0x80F00000, ov_host, "ov_host"}, {0x80F00010, ov_manual, "ov_manual"}};
    register_host_functions(host);
    start();
    constexpr uint32_t table = 0x800DA000u;
    struct Entry {
        const char* what;
        uint32_t word;
        recomp_func_t function; // the host function of the entry's index
        recomp_func_t after;    // what the word runs after the binding
        const char* warning;    // a fragment of the entry's warning line, or null
    };
    // The position in this list is the entry's index, which the warnings quote, so inserting a row
    // shifts the numbers after it. The first binding of an address wins: entry 2 leaves ov_host in
    // place. Entry 4 also lies past the 8 MiB but gives no warning, since its address already has
    // a function.
    const Entry entries[] = {
        {"a cartridge address", 0x8006D600u, ov_host, ov_host, nullptr},
        {"the same address, the same function", 0x8006D600u, ov_host, ov_host, nullptr},
        {"the same address, another function", 0x8006D600u, ov_manual, ov_host,
         "entry 2 holds 0x8006D600, already bound to ov_host; it is not bound to ov_manual"},
        {"a function of the game already", 0x80000450u, ov_host, ov_first, nullptr},
        {"the host's own address", 0x80F00010u, ov_host, ov_manual, nullptr},
        {"no host function for the entry", 0x8006D700u, nullptr, nullptr, nullptr},
        {"zero", 0x00000000u, ov_host, nullptr, "entry 6 holds 0x00000000, which is no code address"},
        {"misaligned", 0x8006D802u, ov_host, nullptr, "entry 7 holds 0x8006D802, which is no code address"},
        {"past the 8 MiB", 0x80800000u, ov_host, nullptr, "entry 8 holds 0x80800000, which is no code address"},
        {"another cartridge address", 0x8006D900u, ov_manual, ov_manual, nullptr},
    };
    std::vector<recomp_func_t> functions;
    for (size_t i = 0; i < std::size(entries); i++) {
        // The table is a run of 32-bit words, so entry 9 is read from 0x800DA024.
        rdram.w32(table + 4 * (uint32_t)i, entries[i].word);
        functions.push_back(entries[i].function);
    }
    drimzel::log::Capture log;
    // The lines for successful bindings are debug output and are needed for the count of lines
    // below.
    drimzel::log::set_debug(drimzel::log::mods, true);
    // Only entries 0 and 9 are new bindings; entries that already resolve are not counted.
    EXPECT_EQ(bind(rdram.get(), {"testTable", table, functions}), 2u);
    drimzel::log::set_debug(drimzel::log::mods, false);
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(find_function((int32_t)e.word), e.after);
        if (e.warning != nullptr) {
            EXPECT_TRUE(log.contains(std::string("testTable ") + e.warning)) << log.text();
        }
    }
    // Each binding is one diagnostics line; nothing else is said.
    EXPECT_TRUE(log.contains("testTable entry 0: 0x8006D600 bound to ov_host")) << log.text();
    EXPECT_TRUE(log.contains("testTable entry 9: 0x8006D900 bound to ov_manual")) << log.text();
    // Two bindings plus the warnings for entries 2, 6, 7 and 8.
    EXPECT_EQ(log.lines().size(), 6u) << log.text();

    // Registered tables are bound at every game start, after the map is
    // rebuilt; a table registered again at its address replaces the first.
    register_code_table({"testTable", table, std::span(functions).first(1)});
    // The first registration covers entry 0 alone. Entry 9 being bound below shows that the full
    // list took its place.
    register_code_table({"testTable", table, functions});
    start();
    // The start has dropped the earlier bindings, and they return only with bind_code_tables,
    // which therefore has to follow it.
    EXPECT_EQ(find_function((int32_t)0x8006D600u), nullptr);
    bind_code_tables(rdram.get());
    EXPECT_EQ(find_function((int32_t)0x8006D600u), ov_host);
    EXPECT_EQ(find_function((int32_t)0x8006D900u), ov_manual);
}

TEST_F(OverlaysTest, ExportsAndEvents) {
    register_base_export("f", ov_first);
    // A second export under the same name is ignored; the first function stays.
    register_base_export("f", ov_second);
    EXPECT_EQ(get_base_export("f"), ov_first);
    EXPECT_EQ(get_base_export("g"), nullptr);
    EXPECT_EQ(get_base_event_index("x"), -1);
    EXPECT_EQ(num_base_events(), 0u);
    // A null pointer ends the list. An event's index is its position in the list, while the count
    // is of distinct names: the repeated "a" keeps 0, "c" gets 3, and the count is 3.
    const char* const events[] = {"a", "b", "a", "c", nullptr};
    register_base_events(events);
    EXPECT_EQ(get_base_event_index("a"), 0);
    EXPECT_EQ(get_base_event_index("b"), 1);
    EXPECT_EQ(get_base_event_index("c"), 3);
    EXPECT_EQ(num_base_events(), 3u);
}

TEST_F(OverlaysTest, NoPatchBinary) {
    start();
    EXPECT_EQ(get_patch_section_ram_addr(0), -1);
    EXPECT_EQ(get_patch_section_rom_addr(0), -1);
    EXPECT_EQ(get_patch_function_entry(0, 0), nullptr);
    EXPECT_TRUE(get_patch_binary().empty());
    EXPECT_TRUE(get_base_patched_funcs().empty());
    // A known word at the target shows that read_patch_data writes nothing when there is no patch
    // binary.
    rdram.w32(0x80801000, 0x12345678);
    read_patch_data(rdram.get(), 0x80801000);
    EXPECT_EQ(rdram.r32(0x80801000), 0x12345678u);
}

TEST_F(OverlaysTest, PatchSectionsOverrideTheMapAndCopyTheirBytes) {
    // Both functions also appear in main_funcs, in another order, so the indexes checked at the
    // end can be told apart.
    FuncEntry patch_funcs[] = {{ov_replacement, 0, 8}, {ov_first, 0x10, 8}};
    SectionTableEntry patch[] = {{0x0, 0x8F000000, 0x20, patch_funcs, 2, nullptr, 0, 0}};
    // Five bytes, so the copy does not end on a word boundary.
    const char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    register_patches(bytes, sizeof(bytes), patch, 1);
    start();
    EXPECT_EQ(run(0x8F000000), 4);
    EXPECT_EQ(get_patch_section_ram_addr(0), 0x8F000000);
    read_patch_data(rdram.get(), 0x80801000);
    EXPECT_EQ(rdram.read_bytes(0x80801000, 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // Functions found in both a game section and the patch section.
    auto patched = get_base_patched_funcs();
    ASSERT_EQ(patched.size(), 2u);
    // The index is the one in the patch section: ov_first is 1 there but 0 in main_funcs, and
    // ov_replacement is 0 there but 2 in main_funcs.
    EXPECT_EQ(patched.at(ov_first).function_index, 1u);
    EXPECT_EQ(patched.at(ov_replacement).function_index, 0u);
    EXPECT_EQ(patched.count(ov_second), 0u);
}

// A new game thread starts in a fresh context with its stack and argument.
extern "C" void thread_probe(uint8_t* rdram, recomp_context* ctx) {
    // The test never sees the thread's context, so the probe copies the registers into game
    // memory, where they can be read after the call.
    recomp::store_w(rdram, 0x80100000, (uint32_t)ctx->r29);
    recomp::store_w(rdram, 0x80100004, (uint32_t)ctx->r4);
    recomp::store_w(rdram, 0x80100008, (uint32_t)ctx->r16);
    recomp::store_w(rdram, 0x8010000C,
                    (uint32_t)(reinterpret_cast<uint8_t*>(ctx->f_odd) - reinterpret_cast<uint8_t*>(ctx)));
}
extern "C" void thread_hook(uint8_t*, recomp_context* ctx) { ctx->r16 = 0x77; }

TEST_F(OverlaysTest, RunThreadFunctionEntersThroughTheFunctionMap) {
    testkit::register_function(0x80001000, thread_probe);
    recomp::GameEntry game;
    game.display_name = "Thread test";
    game.game_id = u8"thread-test";
    game.thread_start_hook = thread_hook;
    recomp::register_game(game);
    // The start hook belongs to the game entry, so that game has to be current before the thread
    // function runs.
    recomp::set_current_game(game.game_id, "");
    // Both addresses are sign-extended to 64 bits, the form in which a MIPS register holds a
    // 32-bit address.
    run_thread_function(rdram.get(), (uint64_t)(int64_t)(int32_t)0x80001000u, (uint64_t)(int64_t)(int32_t)0x80200000u,
                        42);
    // Clears the current game so that this entry and its hook do not carry over into later tests.
    recomp::set_current_game(u8"", "");
    EXPECT_EQ(rdram.r32(0x80100000), 0x80200000u);
    EXPECT_EQ(rdram.r32(0x80100004), 42u);
    // The hook's value reached the probe, so the hook runs on the same context before the thread
    // function.
    EXPECT_EQ(rdram.r32(0x80100008), 0x77u);
    // f_odd points 260 bytes into the thread's own context, so it was set up for that context
    // before entry.
    EXPECT_EQ(rdram.r32(0x8010000C), 260u);
}

} // namespace
