// Reader of the mod symbol file (layout in symbol_file_format.hpp).
//
// The file comes from a mod and is untrusted. All range arithmetic is done in
// 64 bits, every table is found to fit in the file before space is taken for
// it, and the reader never holds more name bytes than the string data has nor
// more instruction words than the binary has.
#include <cstring>
#include <string>

#include "drimzel/log.hpp"
#include "strovac/symbol_file.hpp"
#include "symbol_file_format.hpp"

namespace Strovac {
namespace {

using namespace symbol_file;

using Status = drimzel::Result<void, SymbolFileError>;

// A refusal with its result and words:
// `return refuse(symbols_malformed, "...", ...);`.
__attribute__((format(printf, 2, 3))) SymbolFileError refuse(int result, const char* format, ...) {
    // vmessage walks the argument list to format the text, so the error is built between va_start
    // and va_end. Callers return the value directly, and it becomes the failed Result of whichever
    // reading step refused.
    va_list args;
    va_start(args, format);
    SymbolFileError error{result, vmessage(format, args)};
    va_end(args);
    return error;
}

// Section indices from 0xFFFC up are the special indices.
constexpr uint32_t max_sections = event_section_index;

// One past the highest 32-bit address, so it needs a 64-bit type. It is compared with an exclusive
// end, so a section may end exactly at 2^32.
constexpr uint64_t address_space_size = uint64_t{1} << 32;

// The header in native integers. It is filled field by field rather than copied whole, so host
// byte order and struct padding play no part. read_mod_symbols fills only the magic and version of
// its own copy, while parse_v1 reads all the fields.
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

// Assembles the value byte by byte, so the address needs no alignment and the host's byte order
// doesn't matter: bytes 78 56 34 12 give 0x12345678. Each byte is widened to uint32_t before the
// shift, because shifting a promoted int by 24 could reach its sign bit. The caller must make sure
// four bytes are there.
uint32_t read_u32(const void* at) {
    const auto* bytes = static_cast<const unsigned char*>(at);
    return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

// Compares all eight bytes with memcmp, since the magic has no terminating zero and can't be
// handled as a C string.
bool check_magic(const FileHeader* header) {
    return std::memcmp(header->magic, symbol_file_magic, sizeof(symbol_file_magic)) == 0;
}

// Accepts ASCII letters, digits and underscores, with no digit in front: "_init2" passes, while
// "2init" and the empty name fail. The ranges are spelled out so that the result doesn't depend on
// the locale, and a zero byte inside the name is refused as well.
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
    // Does no bounds check of its own. The caller must have covered these four bytes with fits,
    // usually once for a whole table or record.
    uint32_t u32() {
        uint32_t value = read_u32(file_.data() + pos_);
        pos_ += 4;
        return value;
    }
    void skip(uint64_t bytes) { pos_ += bytes; }
    uint64_t pos() const { return pos_; }
    // The subtraction can't wrap as long as the cursor moves only over bytes that fits has
    // accepted, because pos_ then never passes the file's size.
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

    // Copies the name out but doesn't count it, so a caller can first find out whether the name is
    // a repeat. The sum is taken in 64 bits: a start of 0xFFFFFFFC with a size of 8 would wrap to
    // 4 in 32 bits and pass the check. An empty name is accepted here.
    Status take(const char* kind, size_t index, uint32_t start, uint32_t size, std::string& out) const {
        if (uint64_t{start} + size > size_) {
            return refuse(
                symbols_malformed,
                "%s %zu has a name start of %u and size of %u, which extend beyond the string data's total size of "
                "%zu",
                kind, index, start, size, static_cast<size_t>(size_));
        }
        out.assign(data_ + start, size);
        return {};
    }

    // Counts a name the reader keeps.
    Status keep(const char* kind, size_t index, const std::string& name) {
        // The running total spans all the tables that use this object. With 16 bytes of string
        // data, kept names of 8 and 6 bytes bring it to 14, and a further one of 4 bytes brings it
        // to 18 and is refused.
        kept_ += name.size();
        if (kept_ > size_) {
            return refuse(
                symbols_malformed,
                "%s %zu has a name of %zu bytes, which takes the names' total size beyond the string data's total "
                "size of %zu",
                kind, index, name.size(), static_cast<size_t>(size_));
        }
        return {};
    }

private:
    // Points into the caller's file bytes and owns nothing, so the file must outlive this object.
    const char* data_;
    uint64_t size_;
    uint64_t kept_ = 0;
};

// What the steps of reading the sections share: the cursor, the sizes the
// sections are checked against, the game's sections by vrom, the context
// read into and the functions' bytes so far.
struct SectionReader {
    // A reference, so that the position reached after the last section carries over to the link
    // tables.
    Cursor& in;
    uint64_t binary_size;
    // The count from the header, not the number read so far, so a reloc may name a section that
    // comes later in the file.
    size_t num_sections;
    const std::unordered_map<uint32_t, uint16_t>& section_vrom_map;
    Context& context;
    // Runs on across sections and isn't reset between them, because the limit applies to the
    // functions of the whole file.
    uint64_t function_bytes = 0;
};

// A section's record and the counts of the function and reloc records that follow it.
struct SectionRecord {
    Section section;
    uint32_t num_funcs = 0;
    uint32_t num_relocs = 0;
};

// Reads one fixed-size record and checks it before its functions and relocs are read. Once it
// succeeds, the section lies within both the address space and the binary, and both tables that
// follow it lie within the file. The two parse steps after it rely on that and read without
// further fits checks.
drimzel::Result<SectionRecord, SymbolFileError> read_section_record(SectionReader& r, size_t i) {
    Cursor& in = r.in;
    // parse_sections has already checked room for all the section records together, but the
    // function and reloc records of earlier sections have used up file space since then, so each
    // record is checked again from the current position.
    if (!in.fits(1, section_record_size)) {
        return refuse(symbols_malformed, "Failed to read section %zu", i);
    }
    const uint32_t flags = in.u32();
    SectionRecord record;
    Section& section = record.section;
    section.rom_addr = in.u32();
    section.ram_addr = in.u32();
    section.size = in.u32();
    section.bss_size = in.u32();
    record.num_funcs = in.u32();
    record.num_relocs = in.u32();
    // The file holds no section names, so one is made from the index: the first section becomes
    // "mod_section_0".
    section.name = "mod_section_" + std::to_string(i);
    section.relocatable = true;
    section.fixed_address = (flags & section_flag_fixed_address) != 0;
    section.globally_loaded = (flags & section_flag_globally_loaded) != 0;

    // Together with the next check this leaves two accepted cases: both flags set or neither.
    if (section.fixed_address && !section.globally_loaded) {
        return refuse(symbols_malformed,
                      "Fixed address sections that aren't globally loaded aren't currently supported");
    }
    if (section.globally_loaded && !section.fixed_address) {
        return refuse(symbols_malformed, "A globally loaded section must have a fixed address");
    }
    // The bss follows the section's data in memory, so it counts towards the end. For example, an
    // address of 0xFFFFF000 with a size of 0x800 and a bss size of 0x800 ends exactly at 2^32 and
    // passes; one more byte is refused. This bound also keeps the 32-bit address sums for relocs
    // from wrapping.
    if (uint64_t{section.ram_addr} + section.size + section.bss_size > address_space_size) {
        return refuse(symbols_malformed,
                      "Section %zu has a ram address of 0x%08X, size of 0x%X and bss size of 0x%X, which extend beyond "
                      "the 32-bit address space",
                      i, section.ram_addr, section.size, section.bss_size);
    }
    // The bss size is left out because those bytes take no room in the binary. This has its own
    // result code, since the symbols and the binary don't match here, whereas the other refusals
    // in this function concern the symbol file itself.
    if (uint64_t{section.rom_addr} + section.size > r.binary_size) {
        return refuse(symbols_outside_binary,
                      "Section %zu has a rom address of 0x%X and size of 0x%X, which extend beyond the binary's total "
                      "size of %zu",
                      i, section.rom_addr, section.size, static_cast<size_t>(r.binary_size));
    }
    if (!in.fits(record.num_funcs, function_record_size)) {
        return refuse(symbols_malformed, "Failed to read funcs (count: %u)", record.num_funcs);
    }
    // The check above guarantees that the function records fit, so the subtraction can't wrap.
    // What remains after them must hold the relocs. Doing this now means that both later reserve
    // calls use counts backed by bytes in the file.
    if (in.left() - uint64_t{record.num_funcs} * function_record_size <
        uint64_t{record.num_relocs} * reloc_record_size) {
        return refuse(symbols_malformed, "Failed to read relocs (count: %u)", record.num_relocs);
    }
    return record;
}

// The section's functions, into the context's functions (their words sized, not yet read).
Status parse_section_functions(SectionReader& r, size_t i, const SectionRecord& record) {
    // Expects a record that read_section_record has accepted, with the cursor on the first
    // function record. The section itself isn't in the context yet, so its fields are taken from
    // the record.
    const Section& section = record.section;
    Context& context = r.context;
    context.functions.reserve(context.functions.size() + record.num_funcs);
    for (size_t j = 0; j < record.num_funcs; j++) {
        const uint32_t offset = r.in.u32();
        const uint32_t size = r.in.u32();
        // The alignment is that of the position in the binary, not of the offset alone: a section
        // at 0x1002 with a function at offset 2 gives 0x1004 and passes.
        if ((uint64_t{section.rom_addr} + offset) % 4 != 0) {
            return refuse(symbols_malformed, "Function %zu in section %zu file offset is not a multiple of 4", j, i);
        }
        // Ensures that the later division by 4 gives an exact word count. A size of zero passes
        // and gives a function without words.
        if (size % 4 != 0) {
            return refuse(symbols_malformed, "Function %zu in section %zu size is not a multiple of 4", j, i);
        }
        if (uint64_t{offset} + size > section.size) {
            return refuse(symbols_malformed,
                          "Function %zu in section %zu has an offset of 0x%X and size of 0x%X, which extend beyond the "
                          "section's size of 0x%X",
                          j, i, offset, size, section.size);
        }
        // Functions may overlap, so staying within the section doesn't limit their total. With a
        // binary of 0x100 bytes, two functions that each cover all of it add up to 0x200, and the
        // second is refused. The check has to come before the resize below, which is where the
        // memory is taken.
        r.function_bytes += size;
        if (r.function_bytes > r.binary_size) {
            return refuse(
                symbols_malformed,
                "Function %zu in section %zu takes the functions' total size beyond the binary's total size of "
                "%zu",
                j, i, static_cast<size_t>(r.binary_size));
        }
        Function function;
        function.vram = section.ram_addr + offset;
        function.rom = section.rom_addr + offset;
        // Only the space is made here. read_mod_symbols fills in the words once the whole symbol
        // file has been accepted.
        function.words.resize(size / 4);
        function.section_index = static_cast<uint16_t>(i);
        // The size before the push_back is the index the new function will get, so this line must
        // stay ahead of it. Each address maps to a list because several functions can share one.
        context.functions_by_vram[function.vram].push_back(context.functions.size());
        context.functions.push_back(std::move(function));
    }
    return {};
}

// Where a reloc's target lies, from the target vrom the file gives: an
// event, an import, a section of the mod or a section of the game.
Status resolve_reloc_target(const SectionReader& r, size_t k, size_t i, uint32_t target, uint32_t target_vrom,
                            Reloc& reloc) {
    // The event and import values also have the top bit set, so they must be tested before the
    // local case, which would otherwise take them for section indices. Their symbol index can't be
    // checked yet; check_reloc_symbols does that at the end.
    if (target_vrom == event_target_vrom) {
        reloc.target_section = event_section_index;
        reloc.reference_symbol = true;
        reloc.symbol_index = target;
    } else if (target_vrom == import_target_vrom) {
        reloc.target_section = import_section_index;
        reloc.reference_symbol = true;
        reloc.symbol_index = target;
    } else if ((target_vrom & local_target_vrom) != 0) {
        // The low 16 bits hold the index, so 0x80000002 means section 2 of the mod.
        const uint32_t index = target_vrom & 0xFFFF;
        if (index >= r.num_sections) {
            return refuse(symbols_malformed, "Reloc %zu in section %zu references local section %u, but only %zu exist",
                          k, i, index, r.num_sections);
        }
        reloc.target_section = static_cast<uint16_t>(index);
        reloc.target_section_offset = target;
    } else {
        // Without the top bit, the value is looked up as the vrom of a game section, and the map
        // gives that section's index. A vrom missing from the map is refused, since the reloc
        // would have no target.
        auto found = r.section_vrom_map.find(target_vrom);
        if (found == r.section_vrom_map.end()) {
            return refuse(symbols_malformed,
                          "Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any original "
                          "section",
                          k, i, target_vrom);
        }
        reloc.target_section = found->second;
        reloc.reference_symbol = true;
        reloc.target_section_offset = target;
    }
    return {};
}

// The section's relocs, in rising address order, into the section.
Status parse_section_relocs(SectionReader& r, size_t i, SectionRecord& record) {
    Section& section = record.section;
    section.relocs.reserve(record.num_relocs);
    for (size_t k = 0; k < record.num_relocs; k++) {
        const uint32_t offset = r.in.u32();
        const uint32_t type = r.in.u32();
        const uint32_t target = r.in.u32();
        const uint32_t target_vrom = r.in.u32();
        // A reloc covers four bytes, all of which must lie in the section: with a size of 0x10, an
        // offset of 0xC is the last one accepted. The bss isn't part of this range.
        if (uint64_t{offset} + 4 > section.size) {
            return refuse(symbols_malformed,
                          "Reloc %zu in section %zu has an offset of 0x%X, which is outside the section's size of 0x%X",
                          k, i, offset, section.size);
        }
        // Equal addresses are accepted, so several relocs may apply to the same word; only a step
        // backwards is refused. The comparison works on full addresses because those are what the
        // stored relocs hold.
        if (k > 0 && section.ram_addr + offset < section.relocs.back().address) {
            return refuse(
                symbols_malformed,
                "Reloc %zu in section %zu has an offset of 0x%X, which is below the offset of 0x%X of the reloc "
                "before it",
                k, i, offset, section.relocs.back().address - section.ram_addr);
        }
        Reloc reloc;
        reloc.address = section.ram_addr + offset;
        reloc.type = static_cast<uint8_t>(type & 0xFF);
        if (Status resolved = resolve_reloc_target(r, k, i, target, target_vrom, reloc); !resolved) {
            return resolved;
        }
        section.relocs.push_back(reloc);
    }
    return {};
}

// Reads each section's record, functions and relocs in one pass, since they are interleaved in the
// file and the cursor only moves forward. A section joins the context after all three steps
// succeed. On a refusal the context is left partly filled, and read_mod_symbols drops it.
Status parse_sections(Cursor& in, const FileHeader& header, uint64_t binary_size,
                      const std::unordered_map<uint32_t, uint16_t>& section_vrom_map, Context& context) {
    const size_t num_sections = header.num_sections;
    // The limit keeps each index within uint16_t, as functions and relocs store it, and apart from
    // the special indices that mark event and import targets.
    if (header.num_sections > max_sections) {
        return refuse(symbols_malformed, "Section count of %u is more than the limit of %u", header.num_sections,
                      max_sections);
    }
    // A lower bound only, as the records between sections aren't counted. It is enough to keep the
    // reserve below in proportion to the file's size.
    if (!in.fits(header.num_sections, section_record_size)) {
        return refuse(symbols_malformed, "Failed to read sections (count: %u)", header.num_sections);
    }
    context.sections.reserve(num_sections);
    SectionReader reader{in, binary_size, num_sections, section_vrom_map, context};
    for (size_t i = 0; i < num_sections; i++) {
        drimzel::Result<SectionRecord, SymbolFileError> record = read_section_record(reader, i);
        if (!record) {
            return record.error();
        }
        if (Status functions = parse_section_functions(reader, i, *record); !functions) {
            return functions;
        }
        if (Status relocs = parse_section_relocs(reader, i, *record); !relocs) {
            return relocs;
        }
        context.sections.push_back(std::move(record->section));
    }
    return {};
}

// What the steps of reading the link tables share: the cursor, the string
// data's names, the context read into and its count of functions.
struct TableReader {
    Cursor& in;
    Names& names;
    Context& context;
    // Taken once the sections are read. The link tables add no functions, so it stays valid as the
    // limit for the function indices they hold.
    size_t num_functions;
};

// Whether count records of record_size bytes, the table named what, lie within the file.
Status table_fits(const TableReader& r, uint32_t count, uint64_t record_size, const char* what) {
    if (!r.in.fits(count, record_size)) {
        return refuse(symbols_malformed, "Failed to read %s (count: %zu)", what, size_t{count});
    }
    return {};
}

// A name record, (start, size), read and its name taken from the string data.
Status read_name(TableReader& r, const char* kind, size_t index, std::string& name) {
    const uint32_t start = r.in.u32();
    const uint32_t size = r.in.u32();
    return r.names.take(kind, index, start, size, name);
}

// read_name, then keep.
Status read_kept_name(TableReader& r, const char* kind, size_t index, std::string& name) {
    if (Status taken = read_name(r, kind, index, name); !taken) {
        return taken;
    }
    return r.names.keep(kind, index, name);
}

// Builds four containers in step: the names, the map from name to index, and one events entry and
// one imports entry per dependency. An index into the names must also be valid in the two
// per-dependency lists, so an entry has to be added to all of them together.
Status parse_dependencies(TableReader& r, uint32_t count) {
    Context& context = r.context;
    context.dependencies.reserve(count);
    for (size_t i = 0; i < count; i++) {
        r.in.skip(4); // reserved byte and padding
        std::string name;
        if (Status taken = read_name(r, "Dependency", i, name); !taken) {
            return taken;
        }
        // A repeated name adds no entry. It is skipped before keep, so its bytes don't count
        // towards the limit on names.
        if (context.dependencies_by_name.contains(name)) {
            continue;
        }
        if (Status kept = r.names.keep("Dependency", i, name); !kept) {
            return kept;
        }
        // The size before the push_back is the new entry's index, and the name is copied here
        // because the next line moves it away.
        context.dependencies_by_name.emplace(name, context.dependencies.size());
        context.dependencies.push_back(std::move(name));
        context.dependency_events_by_name.emplace_back();
        context.dependency_imports_by_name.emplace_back();
    }
    return {};
}

// Depends on parse_dependencies having run, as each import is checked against the dependencies
// kept in the context. The order in which imports are added gives the indices that import relocs
// refer to.
Status parse_imports(TableReader& r, uint32_t count) {
    Context& context = r.context;
    context.import_symbols.reserve(count);
    for (size_t i = 0; i < count; i++) {
        std::string name;
        if (Status kept = read_kept_name(r, "Import", i, name); !kept) {
            return kept;
        }
        const uint32_t dependency = r.in.u32();
        if (dependency >= context.dependencies.size()) {
            return refuse(symbols_malformed,
                          "Import %zu belongs to dependency %u, but only %zu dependencies were specified", i,
                          dependency, context.dependencies.size());
        }
        context.add_import_symbol(name, dependency);
    }
    return {};
}

Status parse_dependency_events(TableReader& r, uint32_t count) {
    Context& context = r.context;
    context.dependency_events.reserve(count);
    for (size_t i = 0; i < count; i++) {
        std::string name;
        if (Status taken = read_name(r, "Dependency event", i, name); !taken) {
            return taken;
        }
        const uint32_t dependency = r.in.u32();
        // The count is remembered so that growth of the list shows whether the call below recorded
        // a new event. Only then does the name count as kept.
        const size_t recorded = context.dependency_events.size();
        size_t event_index = 0;
        if (!context.add_dependency_event(name, dependency, event_index)) {
            return refuse(symbols_malformed,
                          "Dependency event %zu belongs to dependency %u, but only %zu dependencies were specified", i,
                          dependency, context.dependencies.size());
        }
        if (context.dependency_events.size() != recorded) {
            if (Status kept = r.names.keep("Dependency event", i, name); !kept) {
                return kept;
            }
        }
    }
    return {};
}

// Only the function index is checked here, against the mod's own functions. The section rom, the
// function address and the flags are passed on as the file gives them.
Status parse_replacements(TableReader& r, uint32_t count) {
    Context& context = r.context;
    context.replacements.reserve(count);
    for (size_t i = 0; i < count; i++) {
        FunctionReplacement replacement;
        replacement.func_index = r.in.u32();
        replacement.section_rom = r.in.u32();
        replacement.function_vram = r.in.u32();
        replacement.flags = r.in.u32();
        if (replacement.func_index >= r.num_functions) {
            return refuse(symbols_malformed,
                          "Replacement %zu has a function index of %u, but the symbol file only has %zu functions", i,
                          replacement.func_index, r.num_functions);
        }
        context.replacements.push_back(replacement);
    }
    return {};
}

// An export gives a function its name, so parse_sections must have filled the function list first.
Status parse_exports(TableReader& r, uint32_t count) {
    Context& context = r.context;
    context.exported_funcs.reserve(count);
    for (size_t i = 0; i < count; i++) {
        const uint32_t func_index = r.in.u32();
        if (func_index >= r.num_functions) {
            return refuse(symbols_malformed,
                          "Export %zu has a function index of %u, but the symbol file only has %zu functions", i,
                          func_index, r.num_functions);
        }
        std::string name;
        if (Status kept = read_kept_name(r, "Export", i, name); !kept) {
            return kept;
        }
        if (!is_identifier(name)) {
            return refuse(symbols_malformed, "Export %zu has a name that is not a valid identifier", i);
        }
        Function& function = context.functions[func_index];
        // A name that isn't empty marks a function as already exported. This works because
        // is_identifier has refused empty names above, so a function can have at most one export.
        if (!function.name.empty()) {
            return refuse(symbols_malformed, "Function %u is exported twice (%s and %s)", func_index,
                          function.name.c_str(), name.c_str());
        }
        context.exported_funcs.push_back(func_index);
        function.name = std::move(name);
    }
    return {};
}

// Joins an event of a dependency to a function of this mod. Both indices are checked before
// add_callback sees them, and if it still returns false, the whole file is refused.
Status parse_callbacks(TableReader& r, uint32_t count) {
    r.context.callbacks.reserve(count);
    for (size_t i = 0; i < count; i++) {
        const uint32_t dependency_event = r.in.u32();
        const uint32_t func_index = r.in.u32();
        if (dependency_event >= r.context.dependency_events.size()) {
            return refuse(
                symbols_malformed,
                "Callback %zu is connected to dependency event %u, but only %zu dependency events were specified", i,
                dependency_event, r.context.dependency_events.size());
        }
        if (func_index >= r.num_functions) {
            return refuse(symbols_malformed, "Callback %zu uses function %u, but only %zu functions were specified", i,
                          func_index, r.num_functions);
        }
        if (!r.context.add_callback(dependency_event, func_index)) {
            return refuse(symbols_malformed, "Failed to add callback %zu", i);
        }
    }
    return {};
}

// The order of the records matters: event relocs refer to these symbols by index, and
// check_reloc_symbols compares those indices with the final count.
Status parse_provided_events(TableReader& r, uint32_t count) {
    Context& context = r.context;
    context.event_symbols.reserve(count);
    for (size_t i = 0; i < count; i++) {
        std::string name;
        if (Status kept = read_kept_name(r, "Event", i, name); !kept) {
            return kept;
        }
        context.add_event_symbol(name);
    }
    return {};
}

// Handled like the replacements: the function index must name a function of the mod, and the other
// three fields are stored unchecked.
Status parse_hooks(TableReader& r, uint32_t count) {
    Context& context = r.context;
    context.hooks.reserve(count);
    for (size_t i = 0; i < count; i++) {
        FunctionHook hook;
        hook.func_index = r.in.u32();
        hook.section_rom = r.in.u32();
        hook.function_vram = r.in.u32();
        hook.flags = r.in.u32();
        if (hook.func_index >= r.num_functions) {
            return refuse(symbols_malformed,
                          "Hook %zu has a function index of %u, but the symbol file only has %zu functions", i,
                          hook.func_index, r.num_functions);
        }
        context.hooks.push_back(hook);
    }
    return {};
}

// The tables after the sections, in the file's order; each step reads a
// table once its records are found to fit in the file.
Status parse_links(Cursor& in, const FileHeader& header, Names& names, Context& context) {
    TableReader reader{in, names, context, context.functions.size()};
    struct Table {
        Status (*parse)(TableReader&, uint32_t);
        uint32_t count;
        uint64_t record_size;
        const char* what;
    };
    // The order can't be changed. It follows the file, and later tables also check against earlier
    // ones: imports and dependency events need the dependencies, and callbacks need the dependency
    // events.
    const Table tables[] = {
        {parse_dependencies, header.num_dependencies, dependency_record_size, "dependencies"},
        {parse_imports, header.num_imports, import_record_size, "imports"},
        {parse_dependency_events, header.num_dependency_events, dependency_event_record_size, "dependency events"},
        {parse_replacements, header.num_replacements, replacement_record_size, "replacements"},
        {parse_exports, header.num_exports, export_record_size, "exports"},
        {parse_callbacks, header.num_callbacks, callback_record_size, "callbacks"},
        {parse_provided_events, header.num_provided_events, event_record_size, "events"},
        {parse_hooks, header.num_hooks, hook_record_size, "hooks"},
    };
    for (const Table& table : tables) {
        // Checked right before each table, from where the previous one ended, so the parse
        // functions can reserve space for the count and read their records without checks of their
        // own.
        if (Status fits = table_fits(reader, table.count, table.record_size, table.what); !fits) {
            return fits;
        }
        if (Status parsed = table.parse(reader, table.count); !parsed) {
            return parsed;
        }
    }
    return {};
}

// Event and import relocations name symbols of tables that follow the
// sections in the file, so they are checked once everything is read.
Status check_reloc_symbols(const Context& context) {
    for (size_t i = 0; i < context.sections.size(); i++) {
        const auto& relocs = context.sections[i].relocs;
        for (size_t k = 0; k < relocs.size(); k++) {
            const Reloc& reloc = relocs[k];
            // The section index decides which table the symbol index belongs to. Relocs to
            // sections of the mod or the game match neither test and pass through.
            if (reloc.target_section == event_section_index && reloc.symbol_index >= context.event_symbols.size()) {
                return refuse(symbols_malformed,
                              "Reloc %zu in section %zu references event %u, but only %zu events were specified", k, i,
                              reloc.symbol_index, context.event_symbols.size());
            }
            if (reloc.target_section == import_section_index && reloc.symbol_index >= context.import_symbols.size()) {
                return refuse(symbols_malformed,
                              "Reloc %zu in section %zu references import %u, but only %zu imports were specified", k,
                              i, reloc.symbol_index, context.import_symbols.size());
            }
        }
    }
    return {};
}

// Runs the steps in file order: header, string data, sections, link tables. The reloc symbols are
// checked last, when both symbol tables are complete. The first refusal ends the reading and is
// handed up unchanged.
Status parse_v1(std::span<const char> file, uint64_t binary_size,
                const std::unordered_map<uint32_t, uint16_t>& section_vrom_map, Context& context) {
    Cursor in(file);
    if (!in.fits(1, header_size)) {
        return refuse(symbols_malformed, "Failed to read header (file size: %zu)", file.size());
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

    // The header and all the record sizes are multiples of 4, so this keeps the records after the
    // string data at file offsets that are multiples of 4 too.
    if (header.string_data_size % 4 != 0) {
        return refuse(symbols_malformed, "String data size of %zu is not a multiple of 4",
                      size_t{header.string_data_size});
    }
    if (!in.fits(header.string_data_size, 1)) {
        return refuse(symbols_malformed, "String data of %u bytes extends beyond the file's total size of %zu",
                      header.string_data_size, file.size());
    }
    // Takes the position before the skip, which is where the string data starts. Names are looked
    // up through this object later, while the cursor goes on to the sections.
    Names names(file.data() + in.pos(), header.string_data_size);
    in.skip(header.string_data_size);

    if (Status sections = parse_sections(in, header, binary_size, section_vrom_map, context); !sections) {
        return sections;
    }
    if (Status links = parse_links(in, header, names, context); !links) {
        return links;
    }
    if (Status relocs = check_reloc_symbols(context); !relocs) {
        return relocs;
    }
    // The bytes must be used up exactly. Anything left over means that the counts in the header
    // don't describe the whole file.
    if (in.left() != 0) {
        return refuse(symbols_malformed, "Symbol file has %zu bytes after the last hook record",
                      static_cast<size_t>(in.left()));
    }
    return {};
}

} // namespace

// Works in three stages: it recognises the format, reads the symbols into a fresh context, and
// then copies the functions' words from the binary. The caller gets either a complete context or
// an error, never a partly filled one.
drimzel::Result<Context, SymbolFileError>
read_mod_symbols(std::span<const char> symbol_file, std::span<const uint8_t> binary,
                 const std::unordered_map<uint32_t, uint16_t>& section_vrom_map) {
    // Twelve bytes are just enough for the eight-byte magic and the four-byte version, which are
    // all that is read before parse_v1 checks for the full header. This allows a file of another
    // version to be reported as such, whatever its header size.
    if (symbol_file.data() == nullptr || symbol_file.size() < 12) {
        return SymbolFileError{symbols_not_a_symbol_file, ""};
    }
    FileHeader header{};
    std::memcpy(header.magic, symbol_file.data(), sizeof(header.magic));
    header.version = read_u32(symbol_file.data() + sizeof(header.magic));
    if (!check_magic(&header)) {
        return SymbolFileError{symbols_not_a_symbol_file, ""};
    }
    if (header.version != symbol_file_version) {
        return SymbolFileError{symbols_unknown_version, ""};
    }

    Context context;
    if (Status read = parse_v1(symbol_file, binary.size(), section_vrom_map, context); !read) {
        return read.error();
    }
    // The words are copied only after the whole symbol file has been accepted, so a malformed file
    // is refused without reading the binary.
    for (size_t i = 0; i < context.functions.size(); i++) {
        Function& function = context.functions[i];
        // Checks the exact byte range about to be read through a plain pointer. The sum is taken
        // in 64 bits; for example, a rom address of 0x100 with 4 words needs a binary of at least
        // 0x110 bytes.
        if (uint64_t{function.rom} + 4 * uint64_t{function.words.size()} > binary.size()) {
            return refuse(symbols_outside_binary,
                          "Function %zu has a rom address of 0x%X and %zu words, which extend beyond the "
                          "binary's total size of %zu",
                          i, function.rom, function.words.size(), binary.size());
        }
        const uint8_t* words = binary.data() + function.rom;
        for (size_t w = 0; w < function.words.size(); w++) {
            function.words[w] = read_u32(words + 4 * w);
        }
    }
    return context;
}

// Wraps read_mod_symbols for callers that want a result code and an output parameter, and logs the
// refusal's words as a warning.
int parse_mod_symbols(std::span<const char> symbol_file, std::span<const uint8_t> binary,
                      const std::unordered_map<uint32_t, uint16_t>& section_vrom_map, Context& context) {
    // Cleared first, so that after a failure the caller has an empty context rather than its
    // previous contents.
    context = Context{};
    auto read = read_mod_symbols(symbol_file, binary, section_vrom_map);
    if (!read) {
        // A file with the wrong magic or an unknown version comes back without words, so nothing
        // is logged for it and the caller learns of it from the result code alone.
        if (!read.error().message.empty()) {
            drimzel::log::warning(drimzel::log::mods, "%s", read.error().message.c_str());
        }
        return read.error().result;
    }
    context = std::move(read).value();
    return symbols_ok;
}

} // namespace Strovac
