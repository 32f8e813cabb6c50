// The section table, the game-address-to-function map behind get_function,
// and the exports, events and manual symbols offered to mods.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recomp.h"
#include "recomp/sections.h"

namespace recomp::overlays {

using ext_func_t = void (*)(uint8_t* rdram, recomp_context* ctx, size_t mod_index);

struct BasePatchedFunction {
    size_t patch_section;
    size_t function_index;
};

// Registration, before the game starts.
void register_overlays(const overlay_section_table_data_t& sections, const overlays_by_index_t& overlays);
void register_patches(const char* bytes, size_t size, SectionTableEntry* sections, size_t count);
void register_base_export(const std::string& name, recomp_func_t func);
void register_ext_base_export(const std::string& name, ext_func_t func);
void register_base_exports(const FunctionExport* exports);
void register_base_events(const char* const* event_names);
void register_manual_patch_symbols(const ManualPatchSymbol* symbols);
// Functions at addresses outside the game's code image; entered into the
// function map at every init_overlays.
void register_host_functions(std::span<const HostFunctionEntry> functions);
// The names of the functions (game and host), which the fatal messages
// show; the strings must outlive the program.
void register_function_names(std::span<const FunctionName> names);
// Game addresses whose host code deliberately differs from the game's own
// (runtime replacements, host hooks, mended functions), sorted ascending.
void register_altered_functions(std::span<const uint32_t> vrams);

// A table of code addresses in the cartridge's data: entry i holds the game
// address of a function, and functions[i] is the host function that entry
// runs (null where none is known). On a cartridge whose entries are not the
// host's own addresses, binding enters each such address into the function
// map as the host function of its index.
struct CodeTable {
    std::string_view name; // the table's name in messages
    uint32_t address;      // game address of entry 0; entries are u32
    std::span<const recomp_func_t> functions;
};
// Registers a table to bind at every game start (a table registered again
// at the same address replaces the earlier one).
void register_code_table(const CodeTable& table);
// Binds one table against the function map as it stands: an entry that is
// already a function, or whose host function is null, stays; an entry that
// is no code address of the game image (zero, misaligned, outside the first
// 8 MiB), or that another entry already bound to a different function, is
// left unbound with one warning line. Each binding is a debug line of the
// mods channel (DZL_MOD_DIAGNOSTICS). Returns the number of entries bound.
size_t bind(uint8_t* rdram, const CodeTable& table);
// Binds every registered table; the start sequence calls it once the
// cartridge's data is in memory.
void bind_code_tables(uint8_t* rdram);

// Placement.
void init_overlays();
void read_patch_data(uint8_t* rdram, uint64_t address);
void add_loaded_function(int32_t address, recomp_func_t func);

// Lookup.
// The function registered at a game address, or null (get_function is the
// fatal form).
recomp_func_t find_function(int32_t address);
bool get_func_entry_by_section_index_function_offset(uint16_t section, uint32_t offset, FuncEntry& out);
recomp_func_t get_func_by_section_index_function_offset(uint16_t section, uint32_t offset);
recomp_func_t get_func_by_section_rom_function_vram(uint32_t rom, uint32_t address);
uint32_t get_section_ram_addr(uint16_t section);
std::pair<const RelocEntry*, size_t> get_section_relocs(uint16_t section);
const std::unordered_map<uint32_t, uint16_t>& get_vrom_to_section_map();
recomp_func_t get_base_export(const std::string& name);
ext_func_t get_ext_base_export(const std::string& name);
int32_t get_base_event_index(const std::string& name);
size_t num_base_events();
bool is_altered_function(uint32_t vram);
// The registered name of a function (from the function names, else from the
// host functions), or null. It only reads memory, so the fault handler may
// call it.
const char* function_name(recomp_func_t func);
// The current load address of each section, by section index.
std::span<const uint32_t> get_section_addresses();

// Patch twins (empty in this program: no patch binary is registered).
const std::unordered_map<uint32_t, uint16_t>& get_patch_vrom_to_section_map();
int64_t get_patch_section_ram_addr(uint16_t section);
int64_t get_patch_section_rom_addr(uint16_t section);
const FuncEntry* get_patch_function_entry(uint16_t section, size_t function_index);
bool get_patch_func_entry_by_section_index_function_offset(uint16_t section, uint32_t offset, FuncEntry& out);
std::pair<const RelocEntry*, size_t> get_patch_section_relocs(uint16_t section);
std::span<const uint8_t> get_patch_binary();
std::unordered_map<recomp_func_t, BasePatchedFunction> get_base_patched_funcs();

// Clears every registration and map (tests start from a clean module).
void reset_for_tests();

} // namespace recomp::overlays

bool is_manual_patch_symbol(uint32_t address);
