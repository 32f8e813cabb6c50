/*
 * Maps game code addresses to host functions and answers lookups by address, section, name or
 * cartridge offset. The register functions fill one shared State; init_overlays then sorts the
 * section table and rebuilds the address map, so sections, patches and host functions have to be
 * registered before it runs. After that, load_overlays adds the functions of sections as they are
 * placed in memory, and bind adds those found through tables of addresses in game memory. Calls
 * made at run time come in through get_function, which ends the process when the map has no entry.
 */
#include "recomp/overlays.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "drimzel/fatal_line.hpp"
#include "drimzel/log.hpp"
#include "kelvarn/error_handling.hpp"
#include "recomp/gamecode.hpp"

namespace recomp::overlays {
namespace {

struct LoadedSection {
    int32_t loaded_ram_addr;
    // This is the position in the sorted section table, not the section's own index field.
    size_t section_table_index;
};

// The section tables are borrowed through pointers, so whoever registers them must keep them
// alive; the patch bytes and the map keys are copies.
struct State {
    overlay_section_table_data_t sections_info{};
    overlays_by_index_t overlays_info{};
    // Indexed by a section's index field. The length is kept beside it because the pointer does
    // not carry one.
    std::unique_ptr<uint32_t[]> section_addresses;
    size_t num_section_addresses = 0;
    // Keys are signed, so game addresses appear as negative numbers: 0x80000400 is stored as
    // -2147482624. Code that inserts or looks up must cast to int32_t in the same way.
    std::unordered_map<int32_t, recomp_func_t> func_map;
    std::vector<LoadedSection> loaded_sections;
    std::unordered_map<uint32_t, uint16_t> code_sections_by_rom;

    SectionTableEntry* patch_code_sections = nullptr;
    size_t num_patch_code_sections = 0;
    std::vector<uint8_t> patch_data;
    std::unordered_map<uint32_t, uint16_t> patch_code_sections_by_rom;

    std::unordered_map<std::string, recomp_func_t> base_exports;
    std::unordered_map<std::string, ext_func_t> ext_base_exports;
    std::unordered_map<std::string, size_t> base_events;
    std::unordered_map<uint32_t, recomp_func_t> manual_patch_symbols_by_vram;

    std::vector<HostFunctionEntry> host_functions;
    std::vector<FunctionName> function_names;
    std::vector<uint32_t> altered_functions;
    std::vector<CodeTable> code_tables;
};

// Built on first use, so registration also works from another unit's static initializer.
State& state() {
    static State s;
    return s;
}

// Matches function starts exactly. With functions at offsets 0 and 0x40, 0x40 finds the second and
// 0x44 finds nothing.
const FuncEntry* find_func_at_offset(const SectionTableEntry& section, uint32_t offset) {
    if (offset >= section.size) return nullptr;
    for (size_t i = 0; i < section.num_funcs; i++) {
        if (section.funcs[i].offset == offset) return &section.funcs[i];
    }
    return nullptr;
}

// Enters one section's functions at the address where it now sits. An older function at the same
// address is replaced, so the latest load wins.
void load_overlay(size_t position, int32_t ram) {
    State& s = state();
    const SectionTableEntry& section = s.sections_info.code_sections[position];
    for (size_t i = 0; i < section.num_funcs; i++) {
        // The sum is made unsigned to avoid signed overflow: ram 0x80200000 and offset 0x40 give
        // key 0x80200040.
        s.func_map[(int32_t)((uint32_t)ram + section.funcs[i].offset)] = section.funcs[i].func;
    }
    s.loaded_sections.push_back({ram, position});
    // The address row follows the section's index field, while position counts rows of the sorted
    // table; the two can differ.
    if (section.index < s.num_section_addresses) s.section_addresses[section.index] = (uint32_t)ram;
}

} // namespace

void register_overlays(const overlay_section_table_data_t& sections, const overlays_by_index_t& overlays) {
    state().sections_info = sections;
    state().overlays_info = overlays;
}

// The bytes are copied but the section table is only pointed to. If two sections share a cartridge
// address, emplace keeps the first.
void register_patches(const char* bytes, size_t size, SectionTableEntry* sections, size_t count) {
    State& s = state();
    s.patch_code_sections = sections;
    s.num_patch_code_sections = count;
    s.patch_data.assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + size);
    s.patch_code_sections_by_rom.clear();
    for (size_t i = 0; i < count; i++) {
        s.patch_code_sections_by_rom.emplace(sections[i].rom_addr, (uint16_t)i);
    }
}

void register_base_export(const std::string& name, recomp_func_t func) { state().base_exports.emplace(name, func); }

void register_ext_base_export(const std::string& name, ext_func_t func) {
    state().ext_base_exports.emplace(name, func);
}

// The list ends at an entry with a null name. Exports are resolved against the patch sections at
// once, so register_patches must have run before this.
void register_base_exports(const FunctionExport* exports) {
    State& s = state();
    for (const FunctionExport* e = exports; e->name != nullptr; e++) {
        recomp_func_t found = nullptr;
        for (size_t p = 0; p < s.num_patch_code_sections && found == nullptr; p++) {
            const SectionTableEntry& section = s.patch_code_sections[p];
            // An address below the section would wrap round to a huge offset in the unsigned
            // subtraction that follows.
            if (e->ram_addr < section.ram_addr) continue;
            const FuncEntry* f = find_func_at_offset(section, e->ram_addr - section.ram_addr);
            if (f != nullptr) found = f->func;
        }
        if (found == nullptr) {
            drimzel::write_fatal_line(STDERR_FILENO, "Base export %s at 0x%08X is not a patch function\n", e->name,
                                      e->ram_addr);
            std::_Exit(EXIT_FAILURE);
        }
        s.base_exports.emplace(e->name, found);
    }
}

// An event's number is its place in the null-terminated list. A repeated name keeps its first
// number but still uses up a place: A, B, A, C gives C the number 3.
void register_base_events(const char* const* event_names) {
    State& s = state();
    size_t index = 0;
    for (const char* const* name = event_names; *name != nullptr; name++, index++) {
        s.base_events.emplace(*name, index);
    }
}

void register_manual_patch_symbols(const ManualPatchSymbol* symbols) {
    State& s = state();
    for (const ManualPatchSymbol* sym = symbols; sym->func != nullptr; sym++) {
        // emplace reports false when the address is already taken. Two functions cannot answer for
        // one address, so that ends the process.
        if (!s.manual_patch_symbols_by_vram.emplace(sym->ram_addr, sym->func).second) {
            drimzel::write_fatal_line(STDOUT_FILENO, "Duplicate manual patch symbol address: %08X\n", sym->ram_addr);
            kelvarn::error_handling::message_box("Duplicate manual patch symbol address (syms.ld)!");
            kelvarn::error_handling::quick_exit(__FILE__, __LINE__, __func__, EXIT_FAILURE);
        }
    }
}

// Replaces the earlier list. The functions become callable by address when init_overlays copies
// them into the map.
void register_host_functions(std::span<const HostFunctionEntry> functions) {
    state().host_functions.assign(functions.begin(), functions.end());
}

void register_function_names(std::span<const FunctionName> names) {
    state().function_names.assign(names.begin(), names.end());
}

// Searches the registered names first and the host functions second. Null means unknown, which
// callers use to choose another message.
const char* function_name(recomp_func_t func) {
    if (func == nullptr) return nullptr;
    for (const FunctionName& n : state().function_names) {
        if (n.func == func) return n.name;
    }
    for (const HostFunctionEntry& h : state().host_functions) {
        if (h.func == func) return h.name;
    }
    return nullptr;
}

void register_altered_functions(std::span<const uint32_t> vrams) {
    auto& v = state().altered_functions;
    v.assign(vrams.begin(), vrams.end());
    // is_altered_function uses a binary search, which needs this order.
    std::sort(v.begin(), v.end());
}

bool is_altered_function(uint32_t vram) {
    const auto& v = state().altered_functions;
    return std::binary_search(v.begin(), v.end(), vram);
}

// Starts the map afresh, which drops functions added by earlier loads and bindings. Ordinary code
// sections get only their addresses recorded here; their functions enter the map when
// load_overlays places them.
void init_overlays() {
    State& s = state();
    s.func_map.clear();
    s.loaded_sections.clear();
    s.code_sections_by_rom.clear();
    s.num_section_addresses = s.sections_info.total_num_sections;
    // make_unique zeroes the array, so an index that no code section uses reads as 0.
    s.section_addresses = std::make_unique<uint32_t[]>(s.num_section_addresses);

    SectionTableEntry* table = s.sections_info.code_sections;
    size_t count = s.sections_info.num_code_sections;
    if (table != nullptr) {
        // Sorts the registered table in place. load_overlays searches it by cartridge address, and
        // the positions stored below are valid only for this order.
        std::sort(table, table + count,
                  [](const SectionTableEntry& a, const SectionTableEntry& b) { return a.rom_addr < b.rom_addr; });
    }
    for (size_t p = 0; p < count; p++) {
        // This is the address from the table; load_overlay overwrites it once the section is
        // placed somewhere.
        if (table[p].index < s.num_section_addresses) s.section_addresses[table[p].index] = table[p].ram_addr;
        s.code_sections_by_rom[table[p].rom_addr] = (uint16_t)p;
    }

    // Functions outside the code image have fixed addresses of their own.
    for (const HostFunctionEntry& h : s.host_functions) s.func_map[(int32_t)h.vram] = h.func;

    // Patches are entered after the host functions, so a patch wins where both claim one address.
    for (size_t p = 0; p < s.num_patch_code_sections; p++) {
        const SectionTableEntry& section = s.patch_code_sections[p];
        for (size_t i = 0; i < section.num_funcs; i++) {
            s.func_map[(int32_t)(section.ram_addr + section.funcs[i].offset)] = section.funcs[i].func;
        }
    }
}

void read_patch_data(uint8_t* rdram, uint64_t address) {
    const auto& data = state().patch_data;
    copy_to_game(rdram, (uint32_t)address, data.data(), data.size());
}

void add_loaded_function(int32_t address, recomp_func_t func) { state().func_map[address] = func; }

// A table is identified by its address: registering the same address again replaces the old table
// instead of binding both.
void register_code_table(const CodeTable& table) {
    auto& tables = state().code_tables;
    auto same =
        std::find_if(tables.begin(), tables.end(), [&](const CodeTable& t) { return t.address == table.address; });
    if (same != tables.end()) *same = table;
    else tables.push_back(table);
}

namespace {

// A function entered by game code lies in the cartridge's 8 MiB of memory.
bool is_code_address(uint32_t address) {
    // The address must also be a multiple of four: 0x80000404 passes, 0x80000402 does not.
    return address >= 0x80000400u && address < 0x80800000u && (address & 3u) == 0;
}

std::string function_label(recomp_func_t func) {
    const char* name = function_name(func);
    if (name != nullptr) return name;
    char text[32];
    std::snprintf(text, sizeof text, "host function %p", reinterpret_cast<void*>(func));
    return text;
}

} // namespace

// Reads the addresses that game memory holds at the table and maps each to the host function at
// the same place in the list, so the game's table must be filled in before this runs. It returns
// the number of new bindings; null functions mark entries to skip.
size_t bind(uint8_t* rdram, const CodeTable& table) {
    State& s = state();
    // What this binding entered, so two entries that hold one address but
    // stand for different functions are told apart from a repeat.
    std::unordered_map<uint32_t, recomp_func_t> bound;
    size_t count = 0;
    for (size_t i = 0; i < table.functions.size(); i++) {
        const recomp_func_t func = table.functions[i];
        if (func == nullptr) continue;
        // Entries are four bytes apart, so entry 3 of a table at 0x80100000 is read from
        // 0x8010000C.
        const uint32_t word = mem_wu(rdram, table.address + 4u * (uint32_t)i);
        // This check has to come before the one on func_map. A word bound in this pass is in that
        // map too, so the other order would skip a conflicting entry without its warning.
        auto earlier = bound.find(word);
        if (earlier != bound.end()) {
            if (earlier->second != func)
                drimzel::log::warning(drimzel::log::runtime,
                                      "[WARN] %.*s entry %zu holds 0x%08X, already bound to %s; it is not bound to %s",
                                      (int)table.name.size(), table.name.data(), i, word,
                                      function_label(earlier->second).c_str(), function_label(func).c_str());
            continue;
        }
        // An address already mapped by a patch, a loaded section or an earlier binding keeps its
        // function. Testing this before the range check also spares mapped addresses outside the
        // code range a warning.
        if (s.func_map.count((int32_t)word) != 0) continue;
        if (!is_code_address(word)) {
            drimzel::log::warning(drimzel::log::runtime,
                                  "[WARN] %.*s entry %zu holds 0x%08X, which is no code address; it stays unbound",
                                  (int)table.name.size(), table.name.data(), i, word);
            continue;
        }
        s.func_map[(int32_t)word] = func;
        bound.emplace(word, func);
        count++;
        drimzel::log::debug(drimzel::log::mods, "%.*s entry %zu: 0x%08X bound to %s", (int)table.name.size(),
                            table.name.data(), i, word, function_label(func).c_str());
    }
    return count;
}

void bind_code_tables(uint8_t* rdram) {
    for (const CodeTable& table : state().code_tables) bind(rdram, table);
}

// Uses find because operator[] would insert an empty entry for each address that misses.
recomp_func_t find_function(int32_t address) {
    const auto& m = state().func_map;
    auto it = m.find(address);
    return it == m.end() ? nullptr : it->second;
}

// The section number is a position in the sorted table. The output is written only on success.
bool get_func_entry_by_section_index_function_offset(uint16_t section, uint32_t offset, FuncEntry& out) {
    const State& s = state();
    if (section >= s.sections_info.num_code_sections) return false;
    const FuncEntry* f = find_func_at_offset(s.sections_info.code_sections[section], offset);
    if (f == nullptr) return false;
    out = *f;
    return true;
}

// Tries the section table first. For section 0xFFFE the offset is taken as a whole address and
// looked up among the manual patch symbols.
recomp_func_t get_func_by_section_index_function_offset(uint16_t section, uint32_t offset) {
    FuncEntry entry{};
    if (get_func_entry_by_section_index_function_offset(section, offset, entry)) return entry.func;
    if (section == 0xFFFE) {
        if (!is_manual_patch_symbol(offset)) return nullptr;
        const auto& m = state().manual_patch_symbols_by_vram;
        auto it = m.find(offset);
        return it == m.end() ? nullptr : it->second;
    }
    return nullptr;
}

// The section must start exactly at rom, and address is relative to the section's table address,
// not to where it was last loaded.
recomp_func_t get_func_by_section_rom_function_vram(uint32_t rom, uint32_t address) {
    const State& s = state();
    auto it = s.code_sections_by_rom.find(rom);
    if (it == s.code_sections_by_rom.end()) return nullptr;
    const SectionTableEntry& section = s.sections_info.code_sections[it->second];
    if (address < section.ram_addr) return nullptr;
    const FuncEntry* f = find_func_at_offset(section, address - section.ram_addr);
    return f == nullptr ? nullptr : f->func;
}

// Gives the address from the table; get_section_addresses has the current one.
uint32_t get_section_ram_addr(uint16_t section) { return state().sections_info.code_sections[section].ram_addr; }

std::pair<const RelocEntry*, size_t> get_section_relocs(uint16_t section) {
    const State& s = state();
    if (section >= s.sections_info.num_code_sections) return {nullptr, 0};
    const SectionTableEntry& e = s.sections_info.code_sections[section];
    return {e.relocs, e.num_relocs};
}

const std::unordered_map<uint32_t, uint16_t>& get_vrom_to_section_map() { return state().code_sections_by_rom; }

recomp_func_t get_base_export(const std::string& name) {
    const auto& m = state().base_exports;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

ext_func_t get_ext_base_export(const std::string& name) {
    const auto& m = state().ext_base_exports;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

// An unknown name gives -1, which no registered event has.
int32_t get_base_event_index(const std::string& name) {
    const auto& m = state().base_events;
    auto it = m.find(name);
    return it == m.end() ? -1 : (int32_t)it->second;
}

size_t num_base_events() { return state().base_events.size(); }

// A live view: later loads show through it, but init_overlays replaces the array and leaves older
// spans dangling.
std::span<const uint32_t> get_section_addresses() {
    const State& s = state();
    return {s.section_addresses.get(), s.num_section_addresses};
}

const std::unordered_map<uint32_t, uint16_t>& get_patch_vrom_to_section_map() {
    return state().patch_code_sections_by_rom;
}

// The 64-bit result leaves -1 free to mean a section out of range, apart from any 32-bit address.
int64_t get_patch_section_ram_addr(uint16_t section) {
    const State& s = state();
    if (section >= s.num_patch_code_sections) return -1;
    return s.patch_code_sections[section].ram_addr;
}

int64_t get_patch_section_rom_addr(uint16_t section) {
    const State& s = state();
    if (section >= s.num_patch_code_sections) return -1;
    return s.patch_code_sections[section].rom_addr;
}

// Takes a position in the section's function list, not a byte offset.
const FuncEntry* get_patch_function_entry(uint16_t section, size_t function_index) {
    const State& s = state();
    if (section >= s.num_patch_code_sections) return nullptr;
    const SectionTableEntry& e = s.patch_code_sections[section];
    if (function_index >= e.num_funcs) return nullptr;
    return &e.funcs[function_index];
}

bool get_patch_func_entry_by_section_index_function_offset(uint16_t section, uint32_t offset, FuncEntry& out) {
    const State& s = state();
    if (section >= s.num_patch_code_sections) return false;
    const FuncEntry* f = find_func_at_offset(s.patch_code_sections[section], offset);
    if (f == nullptr) return false;
    out = *f;
    return true;
}

std::pair<const RelocEntry*, size_t> get_patch_section_relocs(uint16_t section) {
    const State& s = state();
    if (section >= s.num_patch_code_sections) return {nullptr, 0};
    const SectionTableEntry& e = s.patch_code_sections[section];
    return {e.relocs, e.num_relocs};
}

// The view lasts until register_patches or reset_for_tests replaces the bytes.
std::span<const uint8_t> get_patch_binary() { return state().patch_data; }

// Finds the functions that a code section and a patch section share, comparing host function
// pointers. The patches are indexed by pointer first so that one pass over the code sections is
// enough, and each result gives the patch section and the place within it.
std::unordered_map<recomp_func_t, BasePatchedFunction> get_base_patched_funcs() {
    const State& s = state();
    std::unordered_map<recomp_func_t, BasePatchedFunction> patch_funcs;
    for (size_t p = 0; p < s.num_patch_code_sections; p++) {
        const SectionTableEntry& section = s.patch_code_sections[p];
        for (size_t i = 0; i < section.num_funcs; i++)
            patch_funcs.emplace(section.funcs[i].func, BasePatchedFunction{p, i});
    }
    std::unordered_map<recomp_func_t, BasePatchedFunction> result;
    for (size_t c = 0; c < s.sections_info.num_code_sections; c++) {
        const SectionTableEntry& section = s.sections_info.code_sections[c];
        for (size_t i = 0; i < section.num_funcs; i++) {
            auto it = patch_funcs.find(section.funcs[i].func);
            if (it != patch_funcs.end()) result.emplace(it->first, it->second);
        }
    }
    return result;
}

void reset_for_tests() { state() = State{}; }

} // namespace recomp::overlays

// Tests the top byte alone: 0x8F000123 passes and 0x80000123 does not.
bool is_manual_patch_symbol(uint32_t address) { return (address & 0xFF000000u) == 0x8F000000u; }

// Loads the sections that lie wholly inside the copied range. Copying 0x3000 bytes from 0x1000 to
// 0x80200000 takes a section at 0x2000 of size 0x1800, since it ends at 0x3800, before 0x4000, and
// places it at 0x80201000. One at 0x3800 of size 0x1000 ends at 0x4800 and is left out.
extern "C" void load_overlays(uint32_t rom, int32_t ram, size_t size) {
    using namespace recomp::overlays;
    const overlay_section_table_data_t& info = state().sections_info;
    SectionTableEntry* table = info.code_sections;
    SectionTableEntry* end_of_table = table + info.num_code_sections;
    // Widened to 64 bits so that a range near the top of the 32-bit space does not wrap.
    uint64_t range_end = (uint64_t)rom + size;
    SectionTableEntry* first = std::lower_bound(
        table, end_of_table, rom, [](const SectionTableEntry& e, uint32_t value) { return e.rom_addr < value; });
    // partition_point needs section ends to rise along with their starts, which holds while
    // sections do not overlap in the cartridge.
    SectionTableEntry* last = std::partition_point(first, end_of_table, [range_end](const SectionTableEntry& e) {
        return (uint64_t)e.rom_addr + e.size <= range_end;
    });
    for (SectionTableEntry* e = first; e != last; e++) {
        load_overlay((size_t)(e - table), (int32_t)((uint32_t)ram + (e->rom_addr - rom)));
    }
}

// Besides the lookup, this records who calls whom, so it is meant for an actual call;
// find_function only looks.
extern "C" recomp_func_t get_function(int32_t address) {
    recomp_func_t func = recomp::overlays::find_function(address);
    if (func == nullptr) {
        // The running function has not been changed yet, so it still names the caller.
        if (const char* caller = recomp::overlays::function_name(recomp::running_game_function()))
            drimzel::write_fatal_line(STDERR_FILENO, "Failed to find function at 0x%08X (called from %s)\n",
                                      (uint32_t)address, caller);
        else drimzel::write_fatal_line(STDERR_FILENO, "Failed to find function at 0x%08X\n", (uint32_t)address);
        std::_Exit(EXIT_FAILURE);
    }
    // The caller must be saved before set_running replaces it with the function about to run.
    recomp::detail::calling_game_function = recomp::detail::running();
    recomp::detail::set_running(func);
    return func;
}
