// Reader of the mod symbol file (layout in symbol_file_format.hpp).
//
// The file comes from a mod and is untrusted. All range arithmetic is done in
// 64 bits, every table is found to fit in the file before space is taken for
// it, and the reader never holds more name bytes than the string data has nor
// more instruction words than the binary has.
#include <cstring>
#include <string>

#include "strovac/symbol_file.hpp"
#include "symbol_file_format.hpp"

namespace Strovac {
namespace {

using namespace symbol_file;

// Section indices from 0xFFFC up are the special indices.
constexpr uint32_t max_sections = event_section_index;

constexpr uint64_t address_space_size = uint64_t{1} << 32;

struct FileHeader {
    char magic[8];
    uint32_t version;
    uint32_t num_sections;
    uint32_t num_dependencies;
    uint32_t num_imports;
    uint32_t num_dependency_events;
    uint32_t num_replacements;
    uint32_t num_exports;
    uint32_t num_callbacks;
    uint32_t num_provided_events;
    uint32_t num_hooks;
    uint32_t string_data_size;
};

uint32_t read_u32(const void* at) {
    const auto* bytes = static_cast<const unsigned char*>(at);
    return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

bool check_magic(const FileHeader* header) {
    return std::memcmp(header->magic, symbol_file_magic, sizeof(symbol_file_magic)) == 0;
}

bool is_identifier(const std::string& name) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !letter(name[0])) {
        return false;
    }
    for (char c : name) {
        if (!letter(c) && !digit(c)) {
            return false;
        }
    }
    return true;
}

// Sequential reader over the file; every read is preceded by a fits check.
class Cursor {
public:
    explicit Cursor(std::span<const char> file) : file_(file) {}

    // True when count records of record_size bytes lie within the file from
    // the cursor on (count * record_size stays below 2^37).
    bool fits(uint64_t count, uint64_t record_size) const { return pos_ + count * record_size <= file_.size(); }
    uint32_t u32() {
        uint32_t value = read_u32(file_.data() + pos_);
        pos_ += 4;
        return value;
    }
    void skip(uint64_t bytes) { pos_ += bytes; }
    uint64_t pos() const { return pos_; }
    uint64_t left() const { return file_.size() - pos_; }

private:
    std::span<const char> file_;
    uint64_t pos_ = 0;
};

// Names are (start, size) pairs into the string data. The names the reader
// keeps may together hold no more bytes than the string data does (a file
// names every string it keeps once), so a file cannot have many records
// name one long string to make the reader allocate far more than it read.
class Names {
public:
    Names(const char* data, uint64_t size) : data_(data), size_(size) {}

    bool take(const char* kind, size_t index, uint32_t start, uint32_t size, std::string& out) const {
        if (uint64_t{start} + size > size_) {
            report("%s %zu has a name start of %u and size of %u, which extend beyond the string data's total size of "
                   "%zu\n",
                   kind, index, start, size, static_cast<size_t>(size_));
            return false;
        }
        out.assign(data_ + start, size);
        return true;
    }

    // Counts a name the reader keeps.
    bool keep(const char* kind, size_t index, const std::string& name) {
        kept_ += name.size();
        if (kept_ > size_) {
            report("%s %zu has a name of %zu bytes, which takes the names' total size beyond the string data's total "
                   "size of %zu\n",
                   kind, index, name.size(), static_cast<size_t>(size_));
            return false;
        }
        return true;
    }

private:
    const char* data_;
    uint64_t size_;
    uint64_t kept_ = 0;
};

enum class V1Result { ok, malformed, outside_binary };

V1Result parse_sections(Cursor& in, const FileHeader& header, uint64_t binary_size,
                        const std::unordered_map<uint32_t, uint16_t>& section_vrom_map, Context& context) {
    const size_t num_sections = header.num_sections;
    if (header.num_sections > max_sections) {
        report("Section count of %u is more than the limit of %u\n", header.num_sections, max_sections);
        return V1Result::malformed;
    }
    if (!in.fits(header.num_sections, section_record_size)) {
        report("Failed to read sections (count: %u)\n", header.num_sections);
        return V1Result::malformed;
    }
    context.sections.reserve(num_sections);
    uint64_t function_bytes = 0;

    for (size_t i = 0; i < num_sections; i++) {
        if (!in.fits(1, section_record_size)) {
            report("Failed to read section %zu\n", i);
            return V1Result::malformed;
        }
        const uint32_t flags = in.u32();
        Section section;
        section.rom_addr = in.u32();
        section.ram_addr = in.u32();
        section.size = in.u32();
        section.bss_size = in.u32();
        const uint32_t num_funcs = in.u32();
        const uint32_t num_relocs = in.u32();
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        section.fixed_address = (flags & section_flag_fixed_address) != 0;
        section.globally_loaded = (flags & section_flag_globally_loaded) != 0;

        if (section.fixed_address && !section.globally_loaded) {
            report("Fixed address sections that aren't globally loaded aren't currently supported\n");
            return V1Result::malformed;
        }
        if (section.globally_loaded && !section.fixed_address) {
            report("A globally loaded section must have a fixed address\n");
            return V1Result::malformed;
        }
        if (uint64_t{section.ram_addr} + section.size + section.bss_size > address_space_size) {
            report("Section %zu has a ram address of 0x%08X, size of 0x%X and bss size of 0x%X, which extend beyond "
                   "the 32-bit address space\n",
                   i, section.ram_addr, section.size, section.bss_size);
            return V1Result::malformed;
        }
        if (uint64_t{section.rom_addr} + section.size > binary_size) {
            report("Section %zu has a rom address of 0x%X and size of 0x%X, which extend beyond the binary's total "
                   "size of %zu\n",
                   i, section.rom_addr, section.size, static_cast<size_t>(binary_size));
            return V1Result::outside_binary;
        }
        if (!in.fits(num_funcs, function_record_size)) {
            report("Failed to read funcs (count: %u)\n", num_funcs);
            return V1Result::malformed;
        }
        if (in.left() - uint64_t{num_funcs} * function_record_size < uint64_t{num_relocs} * reloc_record_size) {
            report("Failed to read relocs (count: %u)\n", num_relocs);
            return V1Result::malformed;
        }

        context.functions.reserve(context.functions.size() + num_funcs);
        for (size_t j = 0; j < num_funcs; j++) {
            const uint32_t offset = in.u32();
            const uint32_t size = in.u32();
            if ((uint64_t{section.rom_addr} + offset) % 4 != 0) {
                report("Function %zu in section %zu file offset is not a multiple of 4\n", j, i);
                return V1Result::malformed;
            }
            if (size % 4 != 0) {
                report("Function %zu in section %zu size is not a multiple of 4\n", j, i);
                return V1Result::malformed;
            }
            if (uint64_t{offset} + size > section.size) {
                report("Function %zu in section %zu has an offset of 0x%X and size of 0x%X, which extend beyond the "
                       "section's size of 0x%X\n",
                       j, i, offset, size, section.size);
                return V1Result::malformed;
            }
            function_bytes += size;
            if (function_bytes > binary_size) {
                report("Function %zu in section %zu takes the functions' total size beyond the binary's total size of "
                       "%zu\n",
                       j, i, static_cast<size_t>(binary_size));
                return V1Result::malformed;
            }
            Function function;
            function.vram = section.ram_addr + offset;
            function.rom = section.rom_addr + offset;
            function.words.resize(size / 4);
            function.section_index = static_cast<uint16_t>(i);
            context.functions_by_vram[function.vram].push_back(context.functions.size());
            context.functions.push_back(std::move(function));
        }

        section.relocs.reserve(num_relocs);
        for (size_t k = 0; k < num_relocs; k++) {
            const uint32_t offset = in.u32();
            const uint32_t type = in.u32();
            const uint32_t target = in.u32();
            const uint32_t target_vrom = in.u32();
            if (uint64_t{offset} + 4 > section.size) {
                report("Reloc %zu in section %zu has an offset of 0x%X, which is outside the section's size of 0x%X\n",
                       k, i, offset, section.size);
                return V1Result::malformed;
            }
            if (k > 0 && section.ram_addr + offset < section.relocs.back().address) {
                report("Reloc %zu in section %zu has an offset of 0x%X, which is below the offset of 0x%X of the reloc "
                       "before it\n",
                       k, i, offset, section.relocs.back().address - section.ram_addr);
                return V1Result::malformed;
            }
            Reloc reloc;
            reloc.address = section.ram_addr + offset;
            reloc.type = static_cast<uint8_t>(type & 0xFF);
            if (target_vrom == event_target_vrom) {
                reloc.target_section = event_section_index;
                reloc.reference_symbol = true;
                reloc.symbol_index = target;
            } else if (target_vrom == import_target_vrom) {
                reloc.target_section = import_section_index;
                reloc.reference_symbol = true;
                reloc.symbol_index = target;
            } else if ((target_vrom & local_target_vrom) != 0) {
                const uint32_t index = target_vrom & 0xFFFF;
                if (index >= num_sections) {
                    report("Reloc %zu in section %zu references local section %u, but only %zu exist\n", k, i, index,
                           num_sections);
                    return V1Result::malformed;
                }
                reloc.target_section = static_cast<uint16_t>(index);
                reloc.target_section_offset = target;
            } else {
                auto found = section_vrom_map.find(target_vrom);
                if (found == section_vrom_map.end()) {
                    report("Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any original "
                           "section\n",
                           k, i, target_vrom);
                    return V1Result::malformed;
                }
                reloc.target_section = found->second;
                reloc.reference_symbol = true;
                reloc.target_section_offset = target;
            }
            section.relocs.push_back(reloc);
        }
        context.sections.push_back(std::move(section));
    }
    return V1Result::ok;
}

bool parse_links(Cursor& in, const FileHeader& header, Names& names, Context& context) {
    const size_t num_functions = context.functions.size();

    if (!in.fits(header.num_dependencies, dependency_record_size)) {
        report("Failed to read dependencies (count: %zu)\n", size_t{header.num_dependencies});
        return false;
    }
    context.dependencies.reserve(header.num_dependencies);
    for (size_t i = 0; i < header.num_dependencies; i++) {
        in.skip(4); // reserved byte and padding
        const uint32_t start = in.u32();
        const uint32_t size = in.u32();
        std::string name;
        if (!names.take("Dependency", i, start, size, name)) {
            return false;
        }
        if (context.dependencies_by_name.contains(name)) {
            continue;
        }
        if (!names.keep("Dependency", i, name)) {
            return false;
        }
        context.dependencies_by_name.emplace(name, context.dependencies.size());
        context.dependencies.push_back(std::move(name));
        context.dependency_events_by_name.emplace_back();
        context.dependency_imports_by_name.emplace_back();
    }

    if (!in.fits(header.num_imports, import_record_size)) {
        report("Failed to read imports (count: %zu)\n", size_t{header.num_imports});
        return false;
    }
    context.import_symbols.reserve(header.num_imports);
    for (size_t i = 0; i < header.num_imports; i++) {
        const uint32_t start = in.u32();
        const uint32_t size = in.u32();
        const uint32_t dependency = in.u32();
        std::string name;
        if (!names.take("Import", i, start, size, name) || !names.keep("Import", i, name)) {
            return false;
        }
        if (dependency >= context.dependencies.size()) {
            report("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", i, dependency,
                   context.dependencies.size());
            return false;
        }
        context.add_import_symbol(name, dependency);
    }

    if (!in.fits(header.num_dependency_events, dependency_event_record_size)) {
        report("Failed to read dependency events (count: %zu)\n", size_t{header.num_dependency_events});
        return false;
    }
    context.dependency_events.reserve(header.num_dependency_events);
    for (size_t i = 0; i < header.num_dependency_events; i++) {
        const uint32_t start = in.u32();
        const uint32_t size = in.u32();
        const uint32_t dependency = in.u32();
        std::string name;
        if (!names.take("Dependency event", i, start, size, name)) {
            return false;
        }
        const size_t recorded = context.dependency_events.size();
        size_t event_index = 0;
        if (!context.add_dependency_event(name, dependency, event_index)) {
            report("Dependency event %zu belongs to dependency %u, but only %zu dependencies were specified\n", i,
                   dependency, context.dependencies.size());
            return false;
        }
        if (context.dependency_events.size() != recorded && !names.keep("Dependency event", i, name)) {
            return false;
        }
    }

    if (!in.fits(header.num_replacements, replacement_record_size)) {
        report("Failed to read replacements (count: %zu)\n", size_t{header.num_replacements});
        return false;
    }
    context.replacements.reserve(header.num_replacements);
    for (size_t i = 0; i < header.num_replacements; i++) {
        FunctionReplacement replacement;
        replacement.func_index = in.u32();
        replacement.section_rom = in.u32();
        replacement.function_vram = in.u32();
        replacement.flags = in.u32();
        if (replacement.func_index >= num_functions) {
            report("Replacement %zu has a function index of %u, but the symbol file only has %zu functions\n", i,
                   replacement.func_index, num_functions);
            return false;
        }
        context.replacements.push_back(replacement);
    }

    if (!in.fits(header.num_exports, export_record_size)) {
        report("Failed to read exports (count: %zu)\n", size_t{header.num_exports});
        return false;
    }
    context.exported_funcs.reserve(header.num_exports);
    for (size_t i = 0; i < header.num_exports; i++) {
        const uint32_t func_index = in.u32();
        const uint32_t start = in.u32();
        const uint32_t size = in.u32();
        if (func_index >= num_functions) {
            report("Export %zu has a function index of %u, but the symbol file only has %zu functions\n", i, func_index,
                   num_functions);
            return false;
        }
        std::string name;
        if (!names.take("Export", i, start, size, name) || !names.keep("Export", i, name)) {
            return false;
        }
        if (!is_identifier(name)) {
            report("Export %zu has a name that is not a valid identifier\n", i);
            return false;
        }
        Function& function = context.functions[func_index];
        if (!function.name.empty()) {
            report("Function %u is exported twice (%s and %s)\n", func_index, function.name.c_str(), name.c_str());
            return false;
        }
        context.exported_funcs.push_back(func_index);
        function.name = std::move(name);
    }

    if (!in.fits(header.num_callbacks, callback_record_size)) {
        report("Failed to read callbacks (count: %zu)\n", size_t{header.num_callbacks});
        return false;
    }
    context.callbacks.reserve(header.num_callbacks);
    for (size_t i = 0; i < header.num_callbacks; i++) {
        const uint32_t dependency_event = in.u32();
        const uint32_t func_index = in.u32();
        if (dependency_event >= context.dependency_events.size()) {
            report("Callback %zu is connected to dependency event %u, but only %zu dependency events were specified\n",
                   i, dependency_event, context.dependency_events.size());
            return false;
        }
        if (func_index >= num_functions) {
            report("Callback %zu uses function %u, but only %zu functions were specified\n", i, func_index,
                   num_functions);
            return false;
        }
        if (!context.add_callback(dependency_event, func_index)) {
            report("Failed to add callback %zu\n", i);
            return false;
        }
    }

    if (!in.fits(header.num_provided_events, event_record_size)) {
        report("Failed to read events (count: %zu)\n", size_t{header.num_provided_events});
        return false;
    }
    context.event_symbols.reserve(header.num_provided_events);
    for (size_t i = 0; i < header.num_provided_events; i++) {
        const uint32_t start = in.u32();
        const uint32_t size = in.u32();
        std::string name;
        if (!names.take("Event", i, start, size, name) || !names.keep("Event", i, name)) {
            return false;
        }
        context.add_event_symbol(name);
    }

    if (!in.fits(header.num_hooks, hook_record_size)) {
        report("Failed to read hooks (count: %zu)\n", size_t{header.num_hooks});
        return false;
    }
    context.hooks.reserve(header.num_hooks);
    for (size_t i = 0; i < header.num_hooks; i++) {
        FunctionHook hook;
        hook.func_index = in.u32();
        hook.section_rom = in.u32();
        hook.function_vram = in.u32();
        hook.flags = in.u32();
        if (hook.func_index >= num_functions) {
            report("Hook %zu has a function index of %u, but the symbol file only has %zu functions\n", i,
                   hook.func_index, num_functions);
            return false;
        }
        context.hooks.push_back(hook);
    }
    return true;
}

// Event and import relocations name symbols of tables that follow the
// sections in the file, so they are checked once everything is read.
bool check_reloc_symbols(const Context& context) {
    for (size_t i = 0; i < context.sections.size(); i++) {
        const auto& relocs = context.sections[i].relocs;
        for (size_t k = 0; k < relocs.size(); k++) {
            const Reloc& reloc = relocs[k];
            if (reloc.target_section == event_section_index && reloc.symbol_index >= context.event_symbols.size()) {
                report("Reloc %zu in section %zu references event %u, but only %zu events were specified\n", k, i,
                       reloc.symbol_index, context.event_symbols.size());
                return false;
            }
            if (reloc.target_section == import_section_index && reloc.symbol_index >= context.import_symbols.size()) {
                report("Reloc %zu in section %zu references import %u, but only %zu imports were specified\n", k, i,
                       reloc.symbol_index, context.import_symbols.size());
                return false;
            }
        }
    }
    return true;
}

V1Result parse_v1(std::span<const char> file, uint64_t binary_size,
                  const std::unordered_map<uint32_t, uint16_t>& section_vrom_map, Context& context) {
    Cursor in(file);
    if (!in.fits(1, header_size)) {
        report("Failed to read header (file size: %zu)\n", file.size());
        return V1Result::malformed;
    }
    FileHeader header;
    std::memcpy(header.magic, file.data(), sizeof(header.magic));
    in.skip(sizeof(header.magic));
    header.version = in.u32();
    header.num_sections = in.u32();
    header.num_dependencies = in.u32();
    header.num_imports = in.u32();
    header.num_dependency_events = in.u32();
    header.num_replacements = in.u32();
    header.num_exports = in.u32();
    header.num_callbacks = in.u32();
    header.num_provided_events = in.u32();
    header.num_hooks = in.u32();
    header.string_data_size = in.u32();

    if (header.string_data_size % 4 != 0) {
        report("String data size of %zu is not a multiple of 4\n", size_t{header.string_data_size});
        return V1Result::malformed;
    }
    if (!in.fits(header.string_data_size, 1)) {
        report("String data of %u bytes extends beyond the file's total size of %zu\n", header.string_data_size,
               file.size());
        return V1Result::malformed;
    }
    Names names(file.data() + in.pos(), header.string_data_size);
    in.skip(header.string_data_size);

    if (V1Result result = parse_sections(in, header, binary_size, section_vrom_map, context); result != V1Result::ok) {
        return result;
    }
    if (!parse_links(in, header, names, context) || !check_reloc_symbols(context)) {
        return V1Result::malformed;
    }
    if (in.left() != 0) {
        report("Symbol file has %zu bytes after the last hook record\n", static_cast<size_t>(in.left()));
        return V1Result::malformed;
    }
    return V1Result::ok;
}

} // namespace

int parse_mod_symbols(std::span<const char> symbol_file, std::span<const uint8_t> binary,
                      const std::unordered_map<uint32_t, uint16_t>& section_vrom_map, Context& context) {
    context = Context{};
    if (symbol_file.data() == nullptr || symbol_file.size() < 12) {
        return symbols_not_a_symbol_file;
    }
    FileHeader header{};
    std::memcpy(header.magic, symbol_file.data(), sizeof(header.magic));
    header.version = read_u32(symbol_file.data() + sizeof(header.magic));
    if (!check_magic(&header)) {
        return symbols_not_a_symbol_file;
    }
    if (header.version != symbol_file_version) {
        return symbols_unknown_version;
    }

    switch (parse_v1(symbol_file, binary.size(), section_vrom_map, context)) {
    case V1Result::ok:
        break;
    case V1Result::malformed:
        context = Context{};
        return symbols_malformed;
    case V1Result::outside_binary:
        context = Context{};
        return symbols_outside_binary;
    }

    for (size_t i = 0; i < context.functions.size(); i++) {
        Function& function = context.functions[i];
        if (uint64_t{function.rom} + 4 * uint64_t{function.words.size()} > binary.size()) {
            report("Function %zu has a rom address of 0x%X and %zu words, which extend beyond the binary's total size "
                   "of %zu\n",
                   i, function.rom, function.words.size(), binary.size());
            context = Context{};
            return symbols_outside_binary;
        }
        const uint8_t* words = binary.data() + function.rom;
        for (size_t w = 0; w < function.words.size(); w++) {
            function.words[w] = read_u32(words + 4 * w);
        }
    }
    return symbols_ok;
}

} // namespace Strovac
