// Writer of the mod symbol file (layout in symbol_file_format.hpp).
#include <iterator>
#include <string>

#include "drimzel/log.hpp"
#include "strovac/symbol_file.hpp"
#include "symbol_file_format.hpp"

namespace Strovac {
namespace {

using namespace symbol_file;

void vec_put(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Least significant byte first whatever the host's byte order: each cast keeps only the low 8 bits
// of the shifted value, so 0x01020304 goes out as 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 24));
}

// Counts, sizes and indices are size_t in memory but one 32-bit word in the file.
uint32_t u32_of(size_t value) { return static_cast<uint32_t>(value); }

// The dependencies by their index; fails on an index out of range or given twice.
drimzel::Result<std::vector<const std::string*>> dependency_names_by_index(const Context& context) {
    // There are as many slots as dependencies, and nullptr marks a slot not yet taken. Once no
    // index is out of range or repeated, no slot can stay null: for three dependencies the indices
    // 2, 0, 1 pass, while 0, 0, 2 and 0, 1, 3 fail. write_string_data relies on this when it
    // dereferences the pointers without a test.
    std::vector<const std::string*> dependency_names(context.dependencies_by_name.size(), nullptr);
    for (const auto& [name, index] : context.dependencies_by_name) {
        if (index >= dependency_names.size() || dependency_names[index] != nullptr) {
            return drimzel::fail(
                message("Internal error: dependency %s has index %zu of %zu. Please report this issue.", name.c_str(),
                        index, dependency_names.size()));
        }
        // This is the address of the name inside the context's map, not of a copy, so the result
        // is usable only while the context lives and that map stays unchanged.
        dependency_names[index] = &name;
    }
    return dependency_names;
}

// The lists the writer indexes must be consistent before anything is written.
drimzel::Status check_function_indices(const Context& context) {
    // write_sections walks sections and uses the same index on section_functions, so the two lists
    // must have equal length.
    if (context.section_functions.size() != context.sections.size()) {
        return drimzel::fail(
            message("Internal error: the context has %zu function lists for %zu sections. Please report this issue.",
                    context.section_functions.size(), context.sections.size()));
    }
    for (size_t i = 0; i < context.section_functions.size(); i++) {
        // write_sections later uses these numbers directly as positions in context.functions, with
        // no test of its own. An index equal to the function count already fails, as the last
        // valid one is a step lower.
        for (size_t function_index : context.section_functions[i]) {
            if (function_index >= context.functions.size()) {
                return drimzel::fail(message(
                    "Internal error: section %zu lists function %zu, but only %zu exist. Please report this issue.", i,
                    function_index, context.functions.size()));
            }
        }
    }
    return {};
}

// Must pass before write_string_data runs, since that looks up each exported function's name by
// this index unchecked.
drimzel::Status check_exports(const Context& context) {
    for (size_t function_index : context.exported_funcs) {
        if (function_index >= context.functions.size()) {
            return drimzel::fail(
                message("Internal error: export of function %zu, but only %zu exist. Please report this issue.",
                        function_index, context.functions.size()));
        }
    }
    return {};
}

// A name's place in the string data, relative to the end of the header.
struct NameRef {
    uint32_t start;
    uint32_t size;
};

// The names of each table that names things, in the tables' order.
struct NameRefs {
    // Each list runs parallel to its source: imports[i] belongs to context.import_symbols[i],
    // exports[i] to context.exported_funcs[i]. write_link_tables walks both with one index, so a
    // name skipped while collecting would shift the names of the rows after it.
    std::vector<NameRef> dependencies, imports, dependency_events, exports, events;
};

// What the steps of the writer share: the context, the dependencies by
// index and the bytes written so far.
struct SymbolFileWriter {
    // Only references are held, so the context, the name list and the buffer must outlive the
    // writer; write_mod_symbols keeps the last two as locals beside it.
    const Context& context;
    const std::vector<const std::string*>& dependency_names;
    std::vector<uint8_t>& out;
};

// The header, with its string data size left 0; gives where that size goes.
size_t write_header(SymbolFileWriter& w) {
    const Context& context = w.context;
    std::vector<uint8_t>& out = w.out;
    out.insert(out.end(), std::begin(symbol_file_magic), std::end(symbol_file_magic));
    put_u32(out, symbol_file_version);
    // The nine counts stand in the order in which their records follow the string data: sections
    // first, hooks last. Moving one here means moving its table too.
    put_u32(out, u32_of(context.sections.size()));
    put_u32(out, u32_of(w.dependency_names.size()));
    put_u32(out, u32_of(context.import_symbols.size()));
    put_u32(out, u32_of(context.dependency_events.size()));
    put_u32(out, u32_of(context.replacements.size()));
    put_u32(out, u32_of(context.exported_funcs.size()));
    put_u32(out, u32_of(context.callbacks.size()));
    put_u32(out, u32_of(context.event_symbols.size()));
    put_u32(out, u32_of(context.hooks.size()));
    // Kept as an offset rather than a pointer, because the buffer grows afterwards and may be
    // reallocated.
    const size_t string_data_size_at = out.size();
    put_u32(out, 0);
    return string_data_size_at;
}

// The string data, padded to a word, and its size into the header.
NameRefs write_string_data(SymbolFileWriter& w, size_t string_data_size_at) {
    const Context& context = w.context;
    std::vector<uint8_t>& out = w.out;
    auto add_name = [&](const std::string& name) {
        // Taken before the name is appended, so that start is the name's first byte. Names have no
        // terminator or separator: "abc" followed by "de" gives {0, 3} and {3, 2}. The subtraction
        // requires write_header to have put out exactly header_size bytes.
        NameRef ref{u32_of(out.size() - header_size), u32_of(name.size())};
        vec_put(out, name);
        return ref;
    };
    NameRefs refs;
    for (const std::string* name : w.dependency_names) {
        refs.dependencies.push_back(add_name(*name));
    }
    for (const ImportSymbol& symbol : context.import_symbols) {
        refs.imports.push_back(add_name(symbol.name));
    }
    for (const DependencyEvent& event : context.dependency_events) {
        refs.dependency_events.push_back(add_name(event.event_name));
    }
    // An export carries the function's own name. Nothing is shared between tables, so a name that
    // occurs twice is stored twice.
    for (size_t function_index : context.exported_funcs) {
        refs.exports.push_back(add_name(context.functions[function_index].name));
    }
    for (const EventSymbol& symbol : context.event_symbols) {
        refs.events.push_back(add_name(symbol.name));
    }
    // Alignment counts from the start of the file, not of the string data: a length of 61 gets
    // three zero bytes, a length of 64 none. This precedes the size computation, so the stored
    // size includes the padding and leads straight to the first section record.
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
    const uint32_t string_data_size = u32_of(out.size() - header_size);
    // Overwrites the four placeholder bytes in place, in the byte order of put_u32, so a size of
    // 0x1234 becomes 34 12 00 00.
    for (int b = 0; b < 4; b++) {
        out[string_data_size_at + b] = static_cast<uint8_t>(string_data_size >> (8 * b));
    }
    return refs;
}

// A reloc's target and target vrom as the file stores them.
struct RelocTarget {
    // How target reads depends on target_vrom: a symbol index beside the event or import marker,
    // otherwise an offset within the target section.
    uint32_t target = 0;
    uint32_t target_vrom = 0;
};

// The special section indices are tested before any range check, because they are markers and must
// not be used as positions in a section list. The arguments k and i serve only the error messages.
drimzel::Result<RelocTarget> reloc_target(const Context& context, const Reloc& reloc, size_t k, size_t i) {
    if (reloc.target_section == event_section_index) {
        return RelocTarget{reloc.symbol_index, event_target_vrom};
    }
    if (reloc.target_section == import_section_index) {
        return RelocTarget{reloc.symbol_index, import_target_vrom};
    }
    if (reloc.target_section == absolute_section_index) {
        return drimzel::fail(
            message("Internal error: reloc %zu in section %zu references an absolute symbol and should have been "
                    "relocated already. Please report this issue.",
                    k, i));
    }
    // The flag chooses the list that target_section counts in: 2 means the third reference section
    // when it is set, and the third of the context's own sections when it is not.
    if (reloc.reference_symbol) {
        if (reloc.target_section >= context.reference_sections.size()) {
            return drimzel::fail(
                message("Internal error: reloc %zu in section %zu references reference section %u, but only %zu "
                        "exist. Please report this issue.",
                        k, i, unsigned{reloc.target_section}, context.reference_sections.size()));
        }
        return RelocTarget{reloc.target_section_offset, context.reference_sections[reloc.target_section].rom_addr};
    }
    if (reloc.target_section >= context.sections.size()) {
        return drimzel::fail(
            message("Internal error: reloc %zu in section %zu references section %u, but only %zu exist. Please "
                    "report this issue.",
                    k, i, unsigned{reloc.target_section}, context.sections.size()));
    }
    // An own section is stored by its index on top of a base, so section 3 becomes
    // local_target_vrom + 3, not its ROM address.
    return RelocTarget{reloc.target_section_offset, local_target_vrom + reloc.target_section};
}

// Each section's record, its functions' records and its relocs' records.
drimzel::Status write_sections(SymbolFileWriter& w) {
    const Context& context = w.context;
    std::vector<uint8_t>& out = w.out;
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Section& section = context.sections[i];
        const auto& functions = context.section_functions[i];
        // The two flags are independent bits, so a section may carry both, one or neither.
        put_u32(out, (section.fixed_address ? section_flag_fixed_address : 0) |
                         (section.globally_loaded ? section_flag_globally_loaded : 0));
        put_u32(out, section.rom_addr);
        put_u32(out, section.ram_addr);
        put_u32(out, section.size);
        put_u32(out, section.bss_size);
        // Both counts precede the lists, so that a reader knows where each ends. A section takes
        // seven words, plus two per function and four per reloc: with two functions and one reloc
        // that is 7 + 4 + 4 = 15 words, or 60 bytes.
        put_u32(out, u32_of(functions.size()));
        put_u32(out, u32_of(section.relocs.size()));
        for (size_t function_index : functions) {
            const Function& function = context.functions[function_index];
            // Stored relative to the section's start: a function at 0x80400120 in a section at
            // 0x80400000 gives 0x120. Reloc addresses below are treated the same way.
            put_u32(out, function.vram - section.ram_addr);
            put_u32(out, u32_of(4 * function.words.size()));
        }
        for (size_t k = 0; k < section.relocs.size(); k++) {
            const Reloc& reloc = section.relocs[k];
            const drimzel::Result<RelocTarget> target = reloc_target(context, reloc, k, i);
            if (!target) {
                // The buffer already holds part of the file here; write_mod_symbols discards it
                // and passes on the error alone.
                return target.error();
            }
            put_u32(out, reloc.address - section.ram_addr);
            put_u32(out, reloc.type);
            put_u32(out, target->target);
            put_u32(out, target->target_vrom);
        }
    }
    return {};
}

// The tables after the sections: dependencies, imports, dependency events,
// replacements, exports, callbacks, events and hooks.
void write_link_tables(SymbolFileWriter& w, const NameRefs& refs) {
    const Context& context = w.context;
    std::vector<uint8_t>& out = w.out;
    // The names were collected from dependency_names, which is ordered by index, so row n
    // describes the dependency with index n.
    for (const NameRef& ref : refs.dependencies) {
        put_u32(out, 0); // reserved byte and padding
        put_u32(out, ref.start);
        put_u32(out, ref.size);
    }
    for (size_t i = 0; i < context.import_symbols.size(); i++) {
        put_u32(out, refs.imports[i].start);
        put_u32(out, refs.imports[i].size);
        put_u32(out, u32_of(context.import_symbols[i].dependency_index));
    }
    for (size_t i = 0; i < context.dependency_events.size(); i++) {
        put_u32(out, refs.dependency_events[i].start);
        put_u32(out, refs.dependency_events[i].size);
        put_u32(out, u32_of(context.dependency_events[i].dependency_index));
    }
    for (const FunctionReplacement& replacement : context.replacements) {
        put_u32(out, replacement.func_index);
        put_u32(out, replacement.section_rom);
        put_u32(out, replacement.function_vram);
        // Only the lowest bit reaches the file: flags of 5 are stored as 1, flags of 4 as 0. Hooks
        // below do likewise.
        put_u32(out, replacement.flags & 1);
    }
    for (size_t i = 0; i < context.exported_funcs.size(); i++) {
        put_u32(out, u32_of(context.exported_funcs[i]));
        put_u32(out, refs.exports[i].start);
        put_u32(out, refs.exports[i].size);
    }
    for (const EventCallback& callback : context.callbacks) {
        put_u32(out, u32_of(callback.dependency_event_index));
        put_u32(out, u32_of(callback.function_index));
    }
    // Unlike exports, these rows carry no index; an event is known by its position, which follows
    // context.event_symbols.
    for (const NameRef& ref : refs.events) {
        put_u32(out, ref.start);
        put_u32(out, ref.size);
    }
    for (const FunctionHook& hook : context.hooks) {
        put_u32(out, hook.func_index);
        put_u32(out, hook.section_rom);
        put_u32(out, hook.function_vram);
        put_u32(out, hook.flags & 1);
    }
}

} // namespace

// The three checks come first because the writing steps index the lists without tests. The steps
// then append to one buffer in file order: the header must come before the names, whose size is
// patched into it, and the names before the link tables, which need their places. A reloc can
// still fail midway; the caller then gets the error and no bytes.
drimzel::Result<std::vector<uint8_t>> write_mod_symbols(const Context& context) {
    if (drimzel::Status checked = check_function_indices(context); !checked) {
        return checked.error();
    }
    drimzel::Result<std::vector<const std::string*>> dependency_names = dependency_names_by_index(context);
    if (!dependency_names) {
        return dependency_names.error();
    }
    if (drimzel::Status checked = check_exports(context); !checked) {
        return checked.error();
    }

    std::vector<uint8_t> out;
    SymbolFileWriter writer{context, *dependency_names, out};
    const size_t string_data_size_at = write_header(writer);
    const NameRefs refs = write_string_data(writer, string_data_size_at);
    if (drimzel::Status written = write_sections(writer); !written) {
        return written.error();
    }
    write_link_tables(writer, refs);
    return out;
}

// A failure is logged and becomes an empty vector. A successful result holds at least the header,
// so empty can only mean failure.
std::vector<uint8_t> symbols_to_bin_v1(const Context& context) {
    auto written = write_mod_symbols(context);
    if (!written) {
        drimzel::log::error(drimzel::log::mods, "%s", written.error().message.c_str());
        return {};
    }
    return std::move(written).value();
}

} // namespace Strovac
