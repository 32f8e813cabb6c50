// The first steps of loading one mod: its start (the project version and
// the content types' callbacks), its dependencies, and its code read from
// the symbol file and placed in game memory.
#include "mod_context_shared.hpp"
#include "recomp/address_space.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/mod_hooks.hpp"
#include "strovac/symbol_file.hpp"

namespace recomp::mods {

using detail::version_less;

// Clears the old placement, checks the version and only then runs the callbacks, so a refused mod
// never reaches on_enabled. Code is placed separately by init_mod_code.
ModLoadStatus ModContext::load_mod(ModHandle& mod) {
    mod.section_load_addresses.clear();
    // Only a project older than the minimum is refused: a minimum of 1.2.0 accepts project version
    // 1.2.0 but not 1.1.9.
    if (version_less(get_project_version(), mod.manifest.minimum_recomp_version)) {
        return mod_failure(ModLoadError::NewerProjectVersionRequired, mod.manifest.minimum_recomp_version.to_string());
    }
    for (ModContentTypeId id : mod.content_types) {
        if (id < content_types.size() && content_types[id].on_enabled) content_types[id].on_enabled(*this, mod);
    }
    return {};
}

void ModHandle::populate_events() {
    if (!recompiler_context) return;
    const auto& events = recompiler_context->event_symbols;
    for (size_t i = 0; i < events.size(); i++) events_by_name.emplace(events[i].name, i);
}

// Collects every failing dependency instead of stopping at the first. It looks in
// loaded_mods_by_id, so a dependency must already be loaded: one that is merely opened counts as
// missing.
std::vector<ModFailure<ModLoadError>> ModContext::check_dependencies(ModHandle& mod) {
    std::vector<ModFailure<ModLoadError>> errors;
    if (mod.manifest.dependencies.empty()) return errors;
    // Neither side of a dependency may be switched at run time. The dependent mod is marked here
    // even if all its dependencies are optional; a required dependency is marked below once it is
    // found.
    mod.runtime_toggleable = false;
    auto numbers = [](const Version& v) {
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    };
    for (const Dependency& dependency : mod.manifest.dependencies) {
        if (dependency.optional) continue;
        auto loaded = loaded_mods_by_id.find(dependency.mod_id);
        if (loaded == loaded_mods_by_id.end() || loaded->second >= opened_mods.size()) {
            errors.push_back(mod_failure(ModLoadError::MissingDependency, dependency.mod_id));
            continue;
        }
        ModHandle& dependency_mod = opened_mods[loaded->second];
        dependency_mod.runtime_toggleable = false;
        // A newer version is accepted: a mod that requires 1.2.0 takes 1.3.0, while 1.1.9 is
        // reported with both numbers.
        if (version_less(dependency_mod.manifest.version, dependency.version)) {
            errors.push_back(mod_failure(ModLoadError::WrongDependencyVersion,
                                         "requires mod \"" + dependency.mod_id + "\" " + numbers(dependency.version) +
                                             ", got " + numbers(dependency_mod.manifest.version)));
        }
    }
    return errors;
}

// Reads the mod's code, registers its names, places its sections from load_address on and returns
// the number of bytes of game memory used. An error can come after some names were registered and
// some sections written, so a failed mod is not left untouched.
drimzel::Result<uint32_t, ModFailure<CodeModLoadError>>
ModContext::init_mod_code(uint8_t* rdram, const std::unordered_map<uint32_t, uint16_t>& section_vrom_map,
                          ModHandle& mod, int32_t load_address, bool hooks_available) {
    bool symbols_exist = false;
    bool binary_exists = false;
    std::vector<char> symbols;
    std::vector<char> binary;
    if (mod.manifest.file_handle) {
        symbols = mod.manifest.file_handle->read_file("mod_syms.bin", symbols_exist);
        binary = mod.manifest.file_handle->read_file("mod_binary.bin", binary_exists);
    }
    if (symbols_exist && !binary_exists) return mod_failure(CodeModLoadError::SymbolFileWithoutBinary);
    if (binary_exists && !symbols_exist) return mod_failure(CodeModLoadError::BinaryWithoutSymbolFile);
    if (!mod.recompiler_context) mod.recompiler_context = std::make_unique<Strovac::Context>();
    Strovac::Context& context = *mod.recompiler_context;
    const std::span<const uint8_t> binary_bytes(reinterpret_cast<const uint8_t*>(binary.data()), binary.size());
    if (Strovac::parse_mod_symbols(symbols, binary_bytes, section_vrom_map, context) != Strovac::symbols_ok) {
        return mod_failure(CodeModLoadError::SymbolFileParseFailed);
    }
    // Refused before anything is written to game memory.
    if (!hooks_available && !context.hooks.empty()) return mod_failure(CodeModLoadError::HooksUnavailable);
    context.all_reference_sections_relocatable = true;
    context.skip_reference_symbol_checks = true;

    for (size_t index : context.exported_funcs) {
        mod.exports_by_name.emplace(context.functions[index].name, index);
    }
    mod.populate_events();
    for (const auto& [name, index] : context.dependencies_by_name) {
        (void)index;
        // "*" and "." may appear without a manifest entry; every other name must be declared
        // there.
        if (name != "*" && name != "." && !mod.manifest.dependencies_by_id.contains(name)) {
            return mod_failure(CodeModLoadError::DependencyMissingFromManifest);
        }
    }

    // Placement. A symbol file may give any size and address, so every byte
    // written must lie in the writable game memory.
    mod.section_load_addresses.assign(context.sections.size(), 0);
    // The cast to uint32_t stops sign extension: 0x80400000 is negative as int32_t and would widen
    // to 0xFFFFFFFF80400000. Sixty-four bits also keep the sums below from wrapping.
    uint64_t cur = static_cast<uint32_t>(load_address);
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Strovac::Section& section = context.sections[i];
        // A fixed section keeps its own address; it is neither copied nor counted in cur.
        if (section.fixed_address) {
            mod.section_load_addresses[i] = section.ram_addr;
            continue;
        }
        if (!in_writable_memory(cur, uint64_t{section.size} + section.bss_size)) {
            return mod_failure(CodeModLoadError::SymbolFileParseFailed, "section " + std::to_string(i));
        }
        mod.section_load_addresses[i] = static_cast<uint32_t>(cur);
        copy_to_game(rdram, static_cast<uint32_t>(cur), binary_bytes.data() + section.rom_addr, section.size);
        // The bss has no data in the binary, and this memory may still hold old values, so it is
        // cleared by hand.
        for (uint32_t j = 0; j < section.bss_size; j++) {
            store_b(rdram, static_cast<uint32_t>(cur + section.size + j), 0);
        }
        // Rounds up to 16 bytes and leaves a gap of 0x400. From 0x80400000, with size 0x123 and
        // bss 0x10, the end is 0x80400133, which rounds to 0x80400140 and puts the next section at
        // 0x80400540.
        cur = ((cur + section.size + section.bss_size + 15) & ~uint64_t{15}) + 0x400;
    }
    // A second pass, because a reloc can point at a later section, whose address is known only
    // when all are placed.
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Strovac::Section& section = context.sections[i];
        for (const Strovac::Reloc& reloc : section.relocs) {
            if (reloc.type != 2 || reloc.reference_symbol) continue;
            if (reloc.target_section >= context.sections.size()) {
                return mod_failure(CodeModLoadError::SymbolFileParseFailed);
            }
            const uint64_t at = uint64_t{mod.section_load_addresses[i]} + (reloc.address - section.ram_addr);
            if (!in_writable_memory(at, 4)) {
                return mod_failure(CodeModLoadError::SymbolFileParseFailed, "section " + std::to_string(i));
            }
            // Unsigned wrap-around makes moves downwards work. A target moved from 0x81000000 to
            // 0x80400000 gives the shift 0xFF400000, and the word 0x81000010 plus that is
            // 0x80400010. For a fixed target the shift is 0.
            const uint32_t shift =
                mod.section_load_addresses[reloc.target_section] - context.sections[reloc.target_section].ram_addr;
            store_w(rdram, static_cast<uint32_t>(at), mem_wu(rdram, static_cast<uint32_t>(at)) + shift);
        }
    }
    // Includes the rounding and the gap after the last placed section: the single section of the
    // example above uses 0x540 bytes.
    const uint32_t ram_used = static_cast<uint32_t>(cur - static_cast<uint32_t>(load_address));
    num_events += context.event_symbols.size();
    for (const Strovac::FunctionHook& hook : context.hooks) {
        HookDefinition definition{hook.section_rom, hook.function_vram, (hook.flags & 1) != 0};
        // The slot is the number of definitions known so far. A hook that another mod already
        // registered keeps its slot, so both share it.
        hook_slots.emplace(definition, hook_slots.size());
    }
    // The context needs its own copy, since binary_bytes only views a local vector that is gone
    // after the return.
    context.rom.assign(binary_bytes.begin(), binary_bytes.end());
    return ram_used;
}

} // namespace recomp::mods
