// Code handles of loaded mods, native libraries and function patching.
#include "recomp/mod_code.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "kelvarn/error_handling.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/overlays.hpp"
#include "strovac/context.hpp"
#include "strovac/recompiler.hpp"

namespace recomp::mods {

namespace {

// Lower-case digits without a prefix; eight digits and the terminator fit easily in the buffer.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

// Both numbers are hexadecimal, though only the offset carries a prefix: section 16 with offset
// 416 reads "section: 10 func offset: 0x1a0".
std::string reference_missing_text(uint16_t section, uint32_t offset) {
    return "section: " + hex(section) + " func offset: 0x" + hex(offset);
}

// std::get throws std::bad_variant_access when func holds another kind of function, so callers
// must pass a plain recomp_func_t.
recomp_func_t as_func(const GenericFunction& func) { return std::get<recomp_func_t>(func); }

// Every page [address, address + length) touches gets the flags.
drimzel::Status change_protection(void* address, size_t length, int flags) {
    // mprotect needs a page-aligned start. With 4096-byte pages, 12 bytes at 0x1FFA give first
    // 0x1000 and end 0x3000, so an entry that crosses a page boundary changes both pages.
    const uintptr_t page = static_cast<uintptr_t>(getpagesize());
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + length + page - 1) & ~(page - 1);
    if (mprotect(reinterpret_cast<void*>(first), end - first, flags) != 0) {
        return drimzel::fail(std::string("mprotect failed: ") + std::strerror(errno));
    }
    return {};
}

// The bytes of an entry that patching saves, rewrites and puts back.
constexpr size_t entry_bytes = sizeof(PatchData::replaced_bytes);

// Runs write with the pages of the entry writable; they are executable again
// afterwards. Nothing is written when they cannot be made writable, and the
// entry's bytes are put back when they cannot be made executable again.
template <typename Write>
drimzel::Status rewrite_entry(void* target, Write write) {
    size_t old_flags = 0;
    // From here until protect succeeds the pages are readable and writable but not executable, so
    // no thread may run code that lies in them meanwhile.
    if (auto status = unprotect(target, entry_bytes, &old_flags); !status) return status;
    uint8_t saved[entry_bytes];
    std::memcpy(saved, target, sizeof(saved));
    write(static_cast<uint8_t*>(target));
    auto status = protect(target, entry_bytes, old_flags);
    if (!status) std::memcpy(target, saved, sizeof(saved));
    return status;
}

} // namespace

// Collects what both kinds of code handle need from the runtime. The section addresses go in as a
// pointer to the overlay table and not as a copy, so that table has to stay in place while mod
// code uses it.
ModCodeHandleInputs runtime_code_inputs(uint32_t base_event_index) {
    ModCodeHandleInputs inputs;
    inputs.base_event_index = base_event_index;
    inputs.recomp_trigger_event = &recomp_trigger_event;
    inputs.get_function = &get_function;
    inputs.cop0_status_write = &cop0_status_write;
    inputs.cop0_status_read = &cop0_status_read;
    inputs.switch_error = &switch_error;
    inputs.do_break = &do_break;
    inputs.reference_section_addresses = reinterpret_cast<const int32_t*>(overlays::get_section_addresses().data());
    return inputs;
}

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // dlopen searches the system's library directories when a name has no slash. Refusing "mod.so"
    // while accepting "./mod.so" keeps the load to the file the caller meant.
    if (!path.has_parent_path()) return;
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one shows here as
    // a null handle and not at a later call. RTLD_LOCAL keeps its symbols out of the lookups of
    // libraries loaded afterwards, so two mods may export the same names.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    // The symbol is a variable, so its address is read through. Without it api_version keeps its
    // initial value.
    if (auto* version = static_cast<const uint32_t*>(symbol("recomp_api_version"))) api_version = *version;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle != nullptr) dlclose(handle);
}

void* DynamicLibrary::symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

// Binds a mod that was built as a native library. Functions are looked up first, one for each
// entry of the context and at the same index, then the variables through which the library reaches
// the runtime. One missing symbol makes the whole handle bad, and callers must check good() before
// using the other methods, which dereference these pointers unchecked.
DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& library,
                                                   const Strovac::Context& context, const ModCodeHandleInputs& inputs) {
    is_good = true;
    dynamic_lib = std::make_unique<DynamicLibrary>(library);
    if (!dynamic_lib->good()) {
        is_good = false;
        return;
    }
    library_functions.resize(context.functions.size());
    for (size_t i = 0; i < context.functions.size(); i++) {
        const std::string& name = context.functions[i].name;
        // A function without a name is exported under its index: the unnamed function 3 is looked
        // up as "mod_func_3".
        const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
        library_functions[i] = reinterpret_cast<recomp_func_t>(dynamic_lib->symbol(symbol.c_str()));
        if (library_functions[i] == nullptr) {
            is_good = false;
            return;
        }
    }
    // The symbols found here are variables in the library, so out receives the address of a
    // variable, or of the first element of a table, with the type taken from the member.
    auto find = [&](auto*& out, const char* name) {
        out = static_cast<std::remove_reference_t<decltype(out)>>(dynamic_lib->symbol(name));
        if (out == nullptr) is_good = false;
    };
    find(imported_funcs, "imported_funcs");
    find(reference_symbol_funcs, "reference_symbol_funcs");
    find(base_event_index, "base_event_index");
    find(recomp_trigger_event, "recomp_trigger_event");
    find(get_function, "get_function");
    find(cop0_status_write, "cop0_status_write");
    find(cop0_status_read, "cop0_status_read");
    find(switch_error, "switch_error");
    find(do_break, "do_break");
    find(reference_section_addresses, "reference_section_addresses");
    find(section_addresses, "section_addresses");
    // Nothing is written into the library unless every variable was found; the assignments below
    // would otherwise go through a null pointer.
    if (!is_good) return;
    *base_event_index = inputs.base_event_index;
    *recomp_trigger_event = inputs.recomp_trigger_event;
    *get_function = inputs.get_function;
    *cop0_status_write = inputs.cop0_status_write;
    *cop0_status_read = inputs.cop0_status_read;
    *switch_error = inputs.switch_error;
    *do_break = inputs.do_break;
    *reference_section_addresses = inputs.reference_section_addresses;
}

// set_bad leaves dynamic_lib null, so it is tested before it is dereferenced.
bool DynamicLibraryCodeHandle::good() { return is_good && dynamic_lib && dynamic_lib->good(); }

// Dropping the last owner closes the library. Function pointers and variable addresses taken from
// it earlier, including those still in library_functions, must not be used afterwards.
void DynamicLibraryCodeHandle::set_bad() {
    dynamic_lib.reset();
    is_good = false;
}

uint32_t DynamicLibraryCodeHandle::get_api_version() {
    return dynamic_lib ? dynamic_lib->api_version : DynamicLibrary::no_api_version;
}

// Writes straight into the library's table without a range check, so import_index must belong to
// an import of this mod.
bool DynamicLibraryCodeHandle::set_imported_function(size_t import_index, GenericFunction func) {
    imported_funcs[import_index] = as_func(func);
    return true;
}

// Fills the library's table of game functions in the order in which the context lists the matching
// relocations. The first function that cannot be found ends the work with an error, and the slots
// before it stay filled.
CodeModLoadStatus DynamicLibraryCodeHandle::populate_reference_symbols(const Strovac::Context& context) {
    size_t next = 0;
    for (const Strovac::Section& section : context.sections) {
        for (const Strovac::Reloc& reloc : section.relocs) {
            // A skipped relocation takes no slot: if only the first and third of three pass this
            // test, they get slots 0 and 1. The test and the order must therefore agree with how
            // the library numbered its table.
            if (reloc.type != 4 || !reloc.reference_symbol || reloc.target_section == Strovac::event_section_index ||
                reloc.target_section == Strovac::import_section_index) {
                continue;
            }
            recomp_func_t func =
                overlays::get_func_by_section_index_function_offset(reloc.target_section, reloc.target_section_offset);
            if (func == nullptr) {
                return mod_failure(CodeModLoadError::ReferenceSymbolMissing,
                                   reference_missing_text(reloc.target_section, reloc.target_section_offset));
            }
            reference_symbol_funcs[next++] = func;
        }
    }
    return {};
}

uint32_t DynamicLibraryCodeHandle::get_base_event_index() { return *base_event_index; }

void DynamicLibraryCodeHandle::set_local_section_address(size_t section_index, int32_t address) {
    section_addresses[section_index] = address;
}

GenericFunction DynamicLibraryCodeHandle::get_function_handle(size_t function_index) {
    return library_functions[function_index];
}

// Recompiles all functions of the context in memory. A first-time mod gets its own zeroed table of
// section addresses, whereas regenerated code reads the game's table for local sections as well.
// The hook maps and section indices are moved from, so the caller must not rely on their contents
// afterwards.
LiveRecompilerCodeHandle::LiveRecompilerCodeHandle(const Strovac::Context& context, const ModCodeHandleInputs& inputs,
                                                   std::unordered_map<size_t, size_t>&& entry_func_hooks,
                                                   std::unordered_map<size_t, size_t>&& return_func_hooks,
                                                   std::vector<size_t>&& original_section_indices, bool regenerated) {
    if (!regenerated) {
        num_local_sections = context.sections.size();
        local_section_addresses = std::make_unique<int32_t[]>(num_local_sections);
    }
    base_event_index = inputs.base_event_index;

    Strovac::LiveGeneratorInputs gen;
    gen.base_event_index = inputs.base_event_index;
    gen.cop0_status_write = inputs.cop0_status_write;
    gen.cop0_status_read = inputs.cop0_status_read;
    gen.switch_error = inputs.switch_error;
    gen.do_break = inputs.do_break;
    gen.get_function = inputs.get_function;
    gen.syscall_handler = nullptr;
    gen.pause_self = &pause_self;
    gen.trigger_event = inputs.recomp_trigger_event;
    gen.reference_section_addresses = inputs.reference_section_addresses;
    // The generator gets the table's address, not its values: set_local_section_address fills in
    // the entries after this constructor has finished.
    gen.local_section_addresses = regenerated ? inputs.reference_section_addresses : local_section_addresses.get();
    gen.run_hook = &run_hook;
    gen.entry_hooks = std::move(entry_func_hooks);
    gen.return_hooks = std::move(return_func_hooks);
    gen.section_address_slots = std::move(original_section_indices);

    Strovac::LiveGenerator generator(context.functions.size(), gen);
    std::ostringstream discarded;
    bool all_recompiled = true;
    for (size_t i = 0; i < context.functions.size(); i++) {
        if (!Strovac::recompile_function_live(generator, context, i, discarded, {}, true)) {
            all_recompiled = false;
            break;
        }
        // The text output is not used, so it is emptied after each function to keep it from
        // growing.
        discarded.str({});
    }
    // finish runs after a failed function too, so recompiler_output holds a result either way;
    // all_recompiled then keeps the handle bad.
    recompiler_output = generator.finish();
    is_good = all_recompiled && recompiler_output.good;
}

bool LiveRecompilerCodeHandle::set_imported_function(size_t import_index, GenericFunction func) {
    return recompiler_output.populate_import_symbol_jumps(import_index, as_func(func)).ok();
}

// Asks the generated code which game functions it jumps to, where the native variant walks the
// relocations of the context. A function the game lacks is reported as a missing symbol, while a
// jump that cannot be read or set counts as an internal error.
CodeModLoadStatus LiveRecompilerCodeHandle::populate_reference_symbols(const Strovac::Context& context) {
    (void)context;
    for (size_t i = 0; i < recompiler_output.num_reference_symbol_jumps(); i++) {
        const std::optional<Strovac::ReferenceJumpDetails> details =
            recompiler_output.get_reference_symbol_jump_details(i);
        if (!details) return mod_failure(CodeModLoadError::InternalError, "Failed to bind a call to a game function");
        recomp_func_t func =
            overlays::get_func_by_section_index_function_offset(details->section, details->section_offset);
        if (func == nullptr) {
            return mod_failure(CodeModLoadError::ReferenceSymbolMissing,
                               reference_missing_text(details->section, details->section_offset));
        }
        if (!recompiler_output.set_reference_symbol_jump(i, func)) {
            return mod_failure(CodeModLoadError::InternalError, "Failed to bind a call to a game function");
        }
    }
    return {};
}

// An index past the table is ignored.
void LiveRecompilerCodeHandle::set_local_section_address(size_t section_index, int32_t address) {
    if (section_index < num_local_sections) local_section_addresses[section_index] = address;
}

GenericFunction LiveRecompilerCodeHandle::get_function_handle(size_t function_index) {
    return recompiler_output.function_entries[function_index];
}

// Version 1 alone is accepted. A library without a version gets its own error, and another number,
// such as 2, is passed on as the error text.
CodeModLoadStatus validate_api_version(uint32_t version) {
    if (version == 1) return {};
    if (version == DynamicLibrary::no_api_version) return mod_failure(CodeModLoadError::ApiVersionMissing);
    return mod_failure(CodeModLoadError::ApiVersionUnsupported, std::to_string(version));
}

// Reports a call to a function of an optional dependency that is not there, then ends the process.
// The reason packs two indices into 64 bits: 0x0000000300000005 means import 3 of mod 5.
void unmet_dependency_handler(uint8_t* rdram, recomp_context* ctx, uintptr_t reason) {
    (void)rdram;
    (void)ctx;
    const size_t mod_index = reason & 0xFFFFFFFFu;
    const size_t import_index = reason >> 32;
    const std::string display_name = get_mod_display_name(mod_index);
    const auto [dependency, function] = get_mod_import_info(mod_index, import_index);
    const std::string message = "Fatal error in mod \"" + display_name + "\": Called function \"" + function +
                                "\" in unmet optional dependency \"" + dependency + "\".\n";
    kelvarn::error_handling::message_box(message.c_str());
    kelvarn::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
}

// The former protection is not looked up: old_flags receives 0, and protect ignores the flags it
// is given and always sets read and execute.
drimzel::Status unprotect(void* address, size_t length, size_t* old_flags) {
    if (old_flags != nullptr) *old_flags = 0;
    return change_protection(address, length, PROT_READ | PROT_WRITE);
}

drimzel::Status protect(void* address, size_t length, size_t flags) {
    (void)flags;
    return change_protection(address, length, PROT_READ | PROT_EXEC);
}

// Overwrites the start of target with 12 bytes of x86-64 code: load the replacement's 64-bit
// address into rax, then jump to it. The arguments stay where the caller put them, but the old
// value of rax is lost. The overwritten bytes are not handed back, so a caller who wants to undo
// the patch must save them in a PatchData first.
drimzel::Status patch_func(recomp_func_t target, GenericFunction replacement) {
    const uint64_t address = reinterpret_cast<uint64_t>(as_func(replacement));
    return rewrite_entry(reinterpret_cast<void*>(target), [&](uint8_t* entry) {
        entry[0] = 0x48;
        entry[1] = 0xB8;
        std::memcpy(entry + 2, &address, sizeof(address));
        entry[10] = 0xFF;
        entry[11] = 0xE0;
    });
}

// Puts back the whole saved entry, so data must hold the bytes that this same target had before it
// was patched.
drimzel::Status unpatch_func(void* target, const PatchData& data) {
    return rewrite_entry(target, [&](uint8_t* entry) { std::memcpy(entry, data.replaced_bytes, entry_bytes); });
}

} // namespace recomp::mods
