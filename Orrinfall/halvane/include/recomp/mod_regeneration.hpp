// Hooked game functions rebuilt from their MIPS code with hook calls: which
// functions, the recompiler input made from them, and the redirection of the
// ahead-of-time entries to the new code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recomp/mod_code.hpp"
#include "recomp/mod_errors.hpp"
#include "recomp/overlays.hpp"
#include "strovac/context.hpp"

namespace recomp::mods {

struct RegeneratedSection {
    uint32_t rom_addr = 0;
    uint32_t ram_addr = 0;
    uint16_t source_section_index = 0;
    size_t first_function = 0;
    size_t first_reloc = 0;
    bool has_relocs = false;
};

struct RegeneratedFunction {
    uint32_t section_offset = 0;
    uint32_t size = 0;
};

struct RegeneratedReloc {
    uint32_t section_offset = 0;
    uint32_t target_section = 0;
    uint32_t target_section_offset = 0;
    uint32_t type = 0;
};

struct PatchedHook {
    overlays::BasePatchedFunction function;
    HookDefinition definition;
    size_t slot = 0;
};

// One batch of functions to recompile. A section's functions and
// relocations run from its first index to the next section's.
struct RegeneratedList {
    std::vector<RegeneratedSection> regenerated_sections;
    std::vector<RegeneratedFunction> regenerated_functions;
    std::vector<RegeneratedReloc> regenerated_relocs;
    // The ahead-of-time function each regenerated function replaces.
    std::vector<recomp_func_t> replaced_functions;
    std::unordered_map<size_t, size_t> entry_hooks;
    std::unordered_map<size_t, size_t> return_hooks;
    std::vector<PatchedHook> patched_hooks;
};

using HookList = std::vector<std::pair<HookDefinition, size_t>>;
using BasePatchedFuncs = std::unordered_map<recomp_func_t, overlays::BasePatchedFunction>;

// By section ROM address, then function vram.
void sort_hooks(HookList& hooks);

// Fills list from hooks sorted by sort_hooks; patch: the patch binary's
// sections instead of the game's. Stops at the first error: a hook on no
// function start, or on one that cannot be rebuilt from its MIPS code (size
// 0, or host code that deliberately differs from it).
template <bool patch>
std::vector<ModLoadErrorDetails> build_regen_list(const HookList& sorted_hooks,
                                                  const std::unordered_map<uint32_t, uint16_t>& section_vrom_map,
                                                  const BasePatchedFuncs& base_patched_funcs, RegeneratedList& list);

Strovac::Context context_from_regenerated_list(const RegeneratedList& list, std::span<const uint8_t> rom);

// Recompiles the list (its hook maps are moved out) and redirects each
// replaced entry to its new code, saving the entry's bytes in saved_entries.
// Null, with no entry left redirected, on failure.
std::unique_ptr<LiveRecompilerCodeHandle> apply_regenlist(RegeneratedList& list, std::span<const uint8_t> rom,
                                                          std::unordered_map<recomp_func_t, PatchData>& saved_entries);

} // namespace recomp::mods
