// Hook regeneration: hooked game functions recompiled from their MIPS code
// with hook calls, and their ahead-of-time entries redirected to the result.
#include "recomp/mod_regeneration.hpp"

#include <algorithm>
#include <cstring>

#include "recomp/mod_context.hpp"

namespace recomp::mods {

namespace {

// The first field stays empty because a HookDefinition names a section and a function but no mod.
std::vector<ModLoadErrorDetails> hook_error(CodeModLoadError error, const HookDefinition& hook) {
    return {{"", ModLoadError::FailedToLoadCode,
             code_load_error_param(error, function_error_param(hook.section_rom, hook.function_vram))}};
}

std::vector<ModLoadErrorDetails> internal_error() {
    return {{"", ModLoadError::FailedToLoadCode, error_to_string(CodeModLoadError::InternalError)}};
}

// The section lookups of game code and of the patch binary.
template <bool patch>
struct Sections;

template <>
struct Sections<false> {
    static uint32_t ram_addr(uint16_t section) { return overlays::get_section_ram_addr(section); }
    static std::pair<const RelocEntry*, size_t> relocs(uint16_t section) {
        return overlays::get_section_relocs(section);
    }
    static bool entry(uint16_t section, uint32_t offset, FuncEntry& out) {
        return overlays::get_func_entry_by_section_index_function_offset(section, offset, out);
    }
};

// Offers the same three lookups as the game version, so build_regen_list can run on the patch
// binary with the choice made at compile time.
template <>
struct Sections<true> {
    static uint32_t ram_addr(uint16_t section) {
        return static_cast<uint32_t>(overlays::get_patch_section_ram_addr(section));
    }
    static std::pair<const RelocEntry*, size_t> relocs(uint16_t section) {
        return overlays::get_patch_section_relocs(section);
    }
    static bool entry(uint16_t section, uint32_t offset, FuncEntry& out) {
        return overlays::get_patch_func_entry_by_section_index_function_offset(section, offset, out);
    }
};

} // namespace

// Brings the hooks of one section together, and within it those of one function, as
// build_regen_list expects. at_return is not compared: the order of an entry and a return hook on
// one function is left open and does not matter, as they go to different maps.
void sort_hooks(HookList& hooks) {
    std::sort(hooks.begin(), hooks.end(), [](const auto& a, const auto& b) {
        if (a.first.section_rom != b.first.section_rom) return a.first.section_rom < b.first.section_rom;
        return a.first.function_vram < b.first.function_vram;
    });
}

// Turns sorted hooks into the sections, functions and relocs to recompile. It compares each hook
// only with the one before it, so unsorted input would list a section or function twice. On an
// error the list is left half filled and must be dropped.
template <bool patch>
std::vector<ModLoadErrorDetails> build_regen_list(const HookList& sorted_hooks,
                                                  const std::unordered_map<uint32_t, uint16_t>& section_vrom_map,
                                                  const BasePatchedFuncs& base_patched_funcs, RegeneratedList& list) {
    // Separate flags are needed because 0 could also be a real address.
    bool have_section = false;
    uint32_t section_rom = 0;
    uint32_t section_vram = 0;
    uint16_t section_index = 0;
    bool have_previous = false;
    uint32_t previous_vram = 0;
    const RelocEntry* relocs = nullptr;
    size_t num_relocs = 0;
    size_t reloc_cursor = 0;
    const overlays::BasePatchedFunction* base_patched = nullptr;

    for (const auto& [hook, slot] : sorted_hooks) {
        if (!have_section || hook.section_rom != section_rom) {
            auto found = section_vrom_map.find(hook.section_rom);
            if (found == section_vrom_map.end()) return hook_error(CodeModLoadError::HookedFunctionMissing, hook);
            have_section = true;
            section_rom = hook.section_rom;
            section_index = found->second;
            section_vram = Sections<patch>::ram_addr(section_index);
            std::tie(relocs, num_relocs) = Sections<patch>::relocs(section_index);
            // Stores the current list sizes as the start of this section's functions and relocs;
            // their end is the start of the next section. The entry is added even if every hook in
            // it turns out to be on a base-patched function, which leaves it without functions.
            list.regenerated_sections.push_back({section_rom, section_vram, section_index,
                                                 list.regenerated_functions.size(), list.regenerated_relocs.size(),
                                                 num_relocs != 0});
            // The same address in another section is another function, so the comparison must
            // start afresh.
            have_previous = false;
            reloc_cursor = 0;
        }
        if (!have_previous || hook.function_vram != previous_vram) {
            const uint32_t offset = hook.function_vram - section_vram;
            FuncEntry entry{};
            // The first test guards the subtraction: a function at 0x80001000 in a section at
            // 0x80002000 would give the offset 0xFFFFF000. The lookup is then not even tried.
            if (hook.function_vram < section_vram || !Sections<patch>::entry(section_index, offset, entry)) {
                return hook_error(CodeModLoadError::HookedFunctionMissing, hook);
            }
            // Host code that deliberately differs from the MIPS code would
            // lose its behaviour if rebuilt from the ROM.
            if (entry.size == 0 || (!patch && overlays::is_altered_function(hook.function_vram))) {
                return hook_error(CodeModLoadError::FunctionNotHookable, hook);
            }
            base_patched = nullptr;
            if constexpr (!patch) {
                // If a base patch already replaces this game function, its ROM code is not what
                // runs. The hook is set aside and regenerate_with_hooks applies it to the patch's
                // function. In the patch pass this stays null, so each hook is handled directly.
                auto found = base_patched_funcs.find(entry.func);
                if (found != base_patched_funcs.end()) base_patched = &found->second;
            }
            if (base_patched == nullptr) {
                // Both lists grow together: entry n of replaced_functions is the host function
                // that regenerated function n will replace.
                list.regenerated_functions.push_back({offset, entry.size});
                list.replaced_functions.push_back(entry.func);
                while (reloc_cursor < num_relocs && relocs[reloc_cursor].offset < offset) reloc_cursor++;
                // Works in one sweep because functions come in ascending order and the cursor only
                // moves forward; it relies on the relocs being sorted by offset too. A function at
                // 0x40 with size 0x20 takes the relocs from 0x40 up to, but not including, 0x60.
                // The 64-bit sum cannot wrap.
                while (reloc_cursor < num_relocs && relocs[reloc_cursor].offset < uint64_t{offset} + entry.size) {
                    const RelocEntry& r = relocs[reloc_cursor++];
                    list.regenerated_relocs.push_back({r.offset, r.target_section, r.target_section_offset, r.type});
                }
            }
            have_previous = true;
            previous_vram = hook.function_vram;
        }
        // This runs for each hook, not once per function, so an entry and a return hook on one
        // function share a single regenerated copy. Without a base patch the current function is
        // the last one added, hence size() - 1.
        if (base_patched != nullptr) {
            list.patched_hooks.push_back({*base_patched, hook, slot});
        } else if (hook.at_return) {
            list.return_hooks[list.regenerated_functions.size() - 1] = slot;
        } else {
            list.entry_hooks[list.regenerated_functions.size() - 1] = slot;
        }
    }
    return {};
}

// The template's body is in this source file, so other files can link only against the two
// versions instantiated here.
template std::vector<ModLoadErrorDetails> build_regen_list<false>(const HookList&,
                                                                  const std::unordered_map<uint32_t, uint16_t>&,
                                                                  const BasePatchedFuncs&, RegeneratedList&);
template std::vector<ModLoadErrorDetails> build_regen_list<true>(const HookList&,
                                                                 const std::unordered_map<uint32_t, uint16_t>&,
                                                                 const BasePatchedFuncs&, RegeneratedList&);

// Builds a context with just the hooked functions. Sections and functions keep the order of the
// list: function n here is function n there, which the hook maps and apply_regenlist rely on.
Strovac::Context context_from_regenerated_list(const RegeneratedList& list, std::span<const uint8_t> rom) {
    Strovac::Context context;
    context.skip_reference_symbol_checks = true;
    context.rom.assign(rom.begin(), rom.end());
    const size_t num_sections = list.regenerated_sections.size();
    context.sections.resize(num_sections);
    context.section_functions.resize(num_sections);
    for (size_t s = 0; s < num_sections; s++) {
        const RegeneratedSection& in = list.regenerated_sections[s];
        Strovac::Section& section = context.sections[s];
        section.name = "patch_section_" + std::to_string(s);
        section.rom_addr = in.rom_addr;
        section.ram_addr = in.ram_addr;
        section.size = 0;
        section.relocatable = in.has_relocs;

        // The end is the next section's start, or the list's size for the last one. With starts 0
        // and 2 and three functions, the first section gets functions 0 and 1 and the second gets
        // function 2.
        const size_t func_end =
            s + 1 < num_sections ? list.regenerated_sections[s + 1].first_function : list.regenerated_functions.size();
        for (size_t n = in.first_function; n < func_end; n++) {
            const RegeneratedFunction& f = list.regenerated_functions[n];
            Strovac::Function function;
            // The offset is the same from both bases: with RAM 0x80100000, ROM 0x5000 and offset
            // 0x40, the function lies at 0x80100040 and 0x5040.
            function.vram = in.ram_addr + f.section_offset;
            function.rom = in.rom_addr + f.section_offset;
            const size_t words = f.size / 4;
            // Words past the image stay zero (nop); the list only names
            // functions of the section table, which lie inside it.
            function.words.assign(words, 0);
            for (size_t w = 0; w < words; w++) {
                const size_t at = size_t{function.rom} + 4 * w;
                // The bytes are copied as they are, so the words keep the byte order of the image.
                if (at + 4 <= rom.size()) std::memcpy(&function.words[w], rom.data() + at, 4);
            }
            function.name = "patch_function_" + std::to_string(n);
            function.section_index = static_cast<uint16_t>(s);
            context.functions.push_back(std::move(function));
            context.section_functions[s].push_back(n);
            // Holds a list per address, because sections that share a RAM range can have functions
            // at the same address.
            context.functions_by_vram[in.ram_addr + f.section_offset].push_back(n);
            section.function_addrs.push_back(in.ram_addr + f.section_offset);
        }

        const size_t reloc_end =
            s + 1 < num_sections ? list.regenerated_sections[s + 1].first_reloc : list.regenerated_relocs.size();
        for (size_t r = in.first_reloc; r < reloc_end; r++) {
            const RegeneratedReloc& rr = list.regenerated_relocs[r];
            Strovac::Reloc reloc;
            reloc.address = in.ram_addr + rr.section_offset;
            reloc.target_section_offset = rr.target_section_offset;
            reloc.target_section = static_cast<uint16_t>(rr.target_section);
            // For the event section the offset field carries the index of the event symbol; for
            // other targets the symbol index is unused and set to 0.
            reloc.symbol_index = rr.target_section == Strovac::event_section_index ? rr.target_section_offset : 0;
            reloc.type = static_cast<uint8_t>(rr.type);
            // Target sections keep their source numbering, while context.sections is numbered anew
            // from 0, so a target must not be looked up among this context's own sections.
            reloc.reference_symbol = true;
            section.relocs.push_back(reloc);
        }
    }
    return context;
}

// Recompiles the list and makes the original functions jump to the result, either all of them or
// none. The hook maps are moved out of the list, so it cannot be applied twice. The caller must
// keep the returned handle as long as the redirections stand, since they jump into its code.
std::unique_ptr<LiveRecompilerCodeHandle> apply_regenlist(RegeneratedList& list, std::span<const uint8_t> rom,
                                                          std::unordered_map<recomp_func_t, PatchData>& saved_entries) {
    Strovac::Context context = context_from_regenerated_list(list, rom);
    context.all_reference_sections_relocatable = true;
    context.use_lookup_for_all_calls = true;

    std::vector<size_t> section_indices;
    // Maps the position of each section in the list back to its number in the game or patch
    // binary.
    for (const RegeneratedSection& section : list.regenerated_sections) {
        section_indices.push_back(section.source_section_index);
    }
    auto handle =
        std::make_unique<LiveRecompilerCodeHandle>(context, runtime_code_inputs(0), std::move(list.entry_hooks),
                                                   std::move(list.return_hooks), std::move(section_indices), true);
    // Checked before the first redirection, so a failure here needs nothing undone.
    if (!handle->good() || !handle->populate_reference_symbols(context)) return nullptr;
    std::vector<recomp_func_t> redirected;
    for (size_t n = 0; n < list.replaced_functions.size(); n++) {
        recomp_func_t target = list.replaced_functions[n];
        PatchData data;
        // The original bytes have to be saved before patch_func overwrites them; unpatch_func
        // needs them to restore the function.
        std::memcpy(data.replaced_bytes, reinterpret_cast<const void*>(target), sizeof(data.replaced_bytes));
        if (!patch_func(target, handle->get_function_handle(n))) {
            // No entry may jump into the handle released here.
            for (recomp_func_t done : redirected) {
                (void)unpatch_func(reinterpret_cast<void*>(done), saved_entries[done]);
                saved_entries.erase(done);
            }
            return nullptr;
        }
        // Recorded only after patch_func succeeded, so the map never gains an entry for a function
        // that was not redirected here.
        saved_entries[target] = data;
        redirected.push_back(target);
    }
    return handle;
}

// Works in two passes: hooked game functions are rebuilt from the ROM, then hooks on base-patched
// functions are applied to the code in the patch binary. The hooks must come from sort_hooks. If
// the second pass fails, the redirections of the first remain, along with the handle that owns
// their code.
std::vector<ModLoadErrorDetails> ModContext::regenerate_with_hooks(
    const HookList& sorted_unprocessed_hooks, const std::unordered_map<uint32_t, uint16_t>& section_vrom_map,
    const BasePatchedFuncs& base_patched_funcs, std::span<const uint8_t> decompressed_rom) {
    RegeneratedList list;
    if (auto errors = build_regen_list<false>(sorted_unprocessed_hooks, section_vrom_map, base_patched_funcs, list);
        !errors.empty()) {
        return errors;
    }
    // Empty when every hook is on a base-patched function; there is then nothing to compile from
    // the ROM.
    if (!list.regenerated_functions.empty()) {
        regenerated_code_handle = apply_regenlist(list, decompressed_rom, patched_funcs);
        if (!regenerated_code_handle || !regenerated_code_handle->good()) return internal_error();
    }
    if (!list.patched_hooks.empty()) {
        HookList patch_hooks;
        for (const PatchedHook& hooked : list.patched_hooks) {
            const uint16_t section = static_cast<uint16_t>(hooked.function.patch_section);
            const FuncEntry* entry = overlays::get_patch_function_entry(section, hooked.function.function_index);
            if (entry == nullptr) return hook_error(CodeModLoadError::HookedFunctionMissing, hooked.definition);
            // Restates the hook in terms of the patch binary, keeping its slot and at_return. With
            // a patch section at 0x81000000 and an entry offset of 0x120 the address is
            // 0x81000120, from which build_regen_list gets the offset 0x120 back.
            HookDefinition definition{static_cast<uint32_t>(overlays::get_patch_section_rom_addr(section)),
                                      static_cast<uint32_t>(overlays::get_patch_section_ram_addr(section)) +
                                          entry->offset,
                                      hooked.definition.at_return};
            patch_hooks.emplace_back(definition, hooked.slot);
        }
        // The hooks were sorted by game address, which says nothing about where the replacements
        // lie in the patch binary, so they need sorting again.
        sort_hooks(patch_hooks);
        const std::unordered_map<uint32_t, uint16_t> patch_sections = overlays::get_patch_vrom_to_section_map();
        RegeneratedList patch_list;
        if (auto errors = build_regen_list<true>(patch_hooks, patch_sections, base_patched_funcs, patch_list);
            !errors.empty()) {
            return errors;
        }
        // Shares patched_funcs with the first pass, so the saved bytes of both passes end up in
        // one map.
        regenerated_patch_code_handle = apply_regenlist(patch_list, overlays::get_patch_binary(), patched_funcs);
        if (!regenerated_patch_code_handle || !regenerated_patch_code_handle->good()) return internal_error();
    }
    return {};
}

} // namespace recomp::mods
