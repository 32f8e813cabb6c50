// The recompiler's view of one body of MIPS code: sections, relocations,
// functions, the code image and the symbols that link it to other code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Strovac {

// Special section indices. Every other value is the index of a section.
constexpr uint16_t event_section_index = 0xFFFC;    // symbol index into event_symbols
constexpr uint16_t import_section_index = 0xFFFD;   // symbol index into import_symbols
constexpr uint16_t absolute_section_index = 0xFFFE; // target is an absolute address
constexpr uint16_t no_section_index = 0xFFFF;

struct Reloc {
    uint32_t address = 0;               // vram of the relocated instruction or word
    uint32_t target_section_offset = 0; // offset of the target inside its section
    uint32_t symbol_index = 0;          // event or import index for those sections, else 0
    uint16_t target_section = 0;        // section index or a special index
    uint8_t type = 0;                   // MIPS ELF type: 2 R_MIPS_32, 4 R_MIPS_26, 5 HI16, 6 LO16
    bool reference_symbol = false;      // the target lies outside this code
};

struct Section {
    uint32_t rom_addr = 0; // offset of the first byte in the code image
    uint32_t ram_addr = 0; // link address
    uint32_t size = 0;     // code and initialised data
    uint32_t bss_size = 0; // zero-filled bytes that follow when loaded
    std::vector<uint32_t> function_addrs;
    std::vector<Reloc> relocs; // ascending address order
    std::string name;
    uint16_t bss_section_index = no_section_index;
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
    std::optional<uint32_t> got_ram_addr;
};

struct Function {
    uint32_t vram = 0;
    uint32_t rom = 0; // offset of the first instruction in the code image
    // Entry i is the four image bytes at rom + 4i read as a little-endian
    // word: the big-endian MIPS word byte-swapped.
    std::vector<uint32_t> words;
    std::string name;
    uint16_t section_index = 0;
    bool stubbed = false;
    // Text written before instruction i (key -1: before the first one).
    std::map<int32_t, std::string> function_hooks;
};

struct ReferenceSection {
    uint32_t rom_addr = 0;
    bool relocatable = false;
};

struct ReferenceSymbol {
    std::string name;
    uint16_t section_index = 0;
    uint32_t section_offset = 0;
    bool is_function = false;
};

struct SymbolReference {
    uint16_t section_index = 0;
    size_t symbol_index = 0;
};

struct ImportSymbol : ReferenceSymbol {
    size_t dependency_index = 0;
};

struct EventSymbol : ReferenceSymbol {};

struct DependencyEvent {
    size_t dependency_index = 0;
    std::string event_name;
};

struct EventCallback {
    size_t function_index = 0;
    size_t dependency_event_index = 0;
};

// Bit 0 of flags: handed to the patching (force).
struct FunctionReplacement {
    uint32_t func_index = 0;
    uint32_t section_rom = 0;
    uint32_t function_vram = 0;
    uint32_t flags = 0;
};

// Bit 0 of flags: the hook runs at the function's return, else at its entry.
struct FunctionHook {
    uint32_t func_index = 0;
    uint32_t section_rom = 0;
    uint32_t function_vram = 0;
    uint32_t flags = 0;
};

class Context {
public:
    std::vector<ReferenceSection> reference_sections;
    std::vector<ReferenceSymbol> reference_symbols;
    std::unordered_map<std::string, SymbolReference> reference_symbols_by_name;
    bool all_reference_sections_relocatable = false;
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<std::vector<size_t>> section_functions;
    std::unordered_map<uint32_t, std::vector<size_t>> functions_by_vram;
    std::unordered_map<uint16_t, uint16_t> bss_section_to_section;
    std::vector<uint8_t> rom;
    bool skip_reference_symbol_checks = true;
    bool use_lookup_for_all_calls = false;
    std::vector<std::string> dependencies;
    std::unordered_map<std::string, size_t> dependencies_by_name;
    std::vector<ImportSymbol> import_symbols;
    std::vector<DependencyEvent> dependency_events;
    std::vector<std::unordered_map<std::string, size_t>> dependency_events_by_name;
    std::vector<std::unordered_map<std::string, size_t>> dependency_imports_by_name;
    std::vector<FunctionReplacement> replacements;
    std::vector<size_t> exported_funcs;
    std::vector<EventCallback> callbacks;
    std::vector<EventSymbol> event_symbols;
    std::vector<FunctionHook> hooks;
    bool trace_mode = false;

    Context() = default;
    Context(const Context&) = default;
    Context& operator=(const Context&) = default;
    // Moving leaves the source's containers empty; the flags are copied.
    Context(Context&& other) noexcept;
    Context& operator=(Context&& other) noexcept;

    // The caller guarantees dependency_index names a recorded dependency.
    void add_import_symbol(const std::string& name, size_t dependency_index);
    // False (event_index untouched) when dependency_index names no recorded
    // dependency. A name already recorded under the dependency gives its index.
    bool add_dependency_event(const std::string& name, size_t dependency_index, size_t& event_index);
    bool add_callback(size_t dependency_event_index, size_t function_index);
    void add_event_symbol(const std::string& name);
};

} // namespace Strovac
