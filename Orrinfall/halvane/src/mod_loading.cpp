// Loading the enabled mods when the game starts: the phases of load_mods,
// each mod's code handle and native libraries, linking, and unloading.
#include <algorithm>
#include <cstring>

#include "drimzel/log.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/mod_hooks.hpp"
#include "recomp/mod_regeneration.hpp"
#include "recomp/overlays.hpp"
#include "recomp/patcher.hpp"
#include "recomp/rom.hpp"

namespace recomp::mods {

namespace {

namespace fs = std::filesystem;

// The ending that marks a mod whose code comes from a prebuilt library beside the mod file instead
// of being recompiled while loading. load_mod_code branches on it.
constexpr std::string_view offline_suffix = ".offline.ymp";

// Only the last component of the path is compared, so "pack.offline.ymp" matches while a folder of
// that name higher up does not. The comparison is case-sensitive.
bool is_offline_mod(const ModHandle& mod) {
    const std::string name = mod.manifest.mod_root_path.filename().string();
    return name.size() >= offline_suffix.size() && name.ends_with(offline_suffix);
}

// A failed code step as the user sees it.
ModLoadErrorDetails code_error(const ModHandle& mod, const ModFailure<CodeModLoadError>& failure) {
    return {mod.manifest.mod_id, ModLoadError::FailedToLoadCode,
            code_load_error_param(failure.error, failure.error_param)};
}

// A library's API version checked, the failure naming the library's file
// (and the version it gave, when there is one).
CodeModLoadStatus check_library_api_version(uint32_t version, const std::string& file_name) {
    // The text carried by the failed status decides the form of the message: with file "a.so" and
    // text "7" the parameter becomes "a.so:7", and with no text it is just "a.so".
    CodeModLoadStatus status = validate_api_version(version);
    if (status) return status;
    const std::string& text = status.error().error_param;
    return mod_failure(status.error().error, text.empty() ? file_name : file_name + ":" + text);
}

} // namespace

// Opens one library next to the mod's file and adds its listed functions to
// native_library_exports. The library joins native_libraries before it is checked, so a failed one
// stays there until load_mod_code clears the list on the next load. The stored pointers point into
// the library, which therefore has to stay in native_libraries for as long as they can be called.
CodeModLoadStatus ModHandle::load_native_library(const NativeLibraryManifest& library) {
    const std::string file_name = library.name + std::string(DynamicLibrary::PlatformExtension);
    // A mod without a folder (one held in memory) has nowhere to take a
    // library from: the bare name would send dlopen searching.
    const fs::path folder = manifest.mod_root_path.parent_path();
    auto& lib = native_libraries.emplace_back(
        std::make_unique<DynamicLibrary>(manifest.mod_root_path.empty() ? fs::path(file_name) : folder / file_name));
    if (!lib->good()) return mod_failure(CodeModLoadError::NativeLibraryLoadFailed, file_name);
    if (CodeModLoadStatus status = check_library_api_version(lib->api_version, file_name); !status) return status;
    for (const std::string& name : library.exports) {
        // The map is shared by the mod's libraries, so the same name in two libraries, or twice in
        // one list, is refused instead of letting one function silently hide the other.
        if (native_library_exports.contains(name)) return mod_failure(CodeModLoadError::DuplicateExport, name);
        auto func = reinterpret_cast<recomp_func_t>(lib->symbol(name.c_str()));
        if (func == nullptr) return mod_failure(CodeModLoadError::NativeExportNotFound, library.name + ":" + name);
        native_library_exports.emplace(name, func);
    }
    return {};
}

// Looks in the mod's recompiled code first and its native libraries second, so a code export wins
// over a native one of the same name. Code exports count only once code_handle exists; before that
// the search goes straight to the native ones. On false, out keeps the value it had.
bool ModHandle::get_export_function(const std::string& name, GenericFunction& out) const {
    if (auto it = exports_by_name.find(name); it != exports_by_name.end() && code_handle) {
        out = code_handle->get_function_handle(it->second);
        return true;
    }
    if (auto it = native_library_exports.find(name); it != native_library_exports.end()) {
        out = it->second;
        return true;
    }
    return false;
}

// Turns the mod's own event number into the game-wide one by adding the base its code handle was
// built with: local event 2 in a mod whose base is 40 is event 42. Without a code handle there is
// no base, so the lookup fails.
bool ModHandle::get_global_event_index(const std::string& name, size_t& out) const {
    auto it = events_by_name.find(name);
    if (it == events_by_name.end() || !code_handle) return false;
    out = it->second + code_handle->get_base_event_index();
    return true;
}

// Builds the mod's code handle, opens its native libraries and registers its functions at their
// addresses in game memory. It needs hook_slots complete and processed_hook_slots sized, which
// load_placed_code sees to, as well as the section addresses. Nothing is linked to other mods yet,
// since their handles may not exist.
CodeModLoadStatus ModContext::load_mod_code(uint8_t* rdram, ModHandle& mod, uint32_t base_event_index) {
    (void)rdram;
    const Strovac::Context& context = *mod.recompiler_context;
    std::unordered_map<size_t, size_t> entry_hooks;
    std::unordered_map<size_t, size_t> return_hooks;
    // A hook on a game function this mod replaces has to run inside the replacement, because the
    // original body will no longer be reached. Such hooks are gathered by the replacing function's
    // index, entry and return apart, and their slots are marked processed so that
    // regenerate_hooked_functions does not rebuild the original for them.
    for (bool at_return : {false, true}) {
        for (const Strovac::FunctionReplacement& replacement : context.replacements) {
            auto slot = hook_slots.find({replacement.section_rom, replacement.function_vram, at_return});
            if (slot == hook_slots.end()) continue;
            (at_return ? return_hooks : entry_hooks)[replacement.func_index] = slot->second;
            if (slot->second < processed_hook_slots.size()) processed_hook_slots[slot->second] = true;
        }
    }
    const ModCodeHandleInputs inputs = runtime_code_inputs(base_event_index);

    if (is_offline_mod(mod)) {
        // A prebuilt library cannot have hook calls inserted into it, so a hook on one of the
        // functions it replaces fails the load here, before the library is opened.
        if (!entry_hooks.empty() || !return_hooks.empty()) {
            return mod_failure(CodeModLoadError::OfflineModFunctionHooked);
        }
        // Only the last extension is swapped: where libraries end in ".so", "pack.offline.ymp"
        // gives "pack.offline.so" in the same folder.
        fs::path library = mod.manifest.mod_root_path;
        library.replace_extension(DynamicLibrary::PlatformExtension);
        mod.code_handle = std::make_unique<DynamicLibraryCodeHandle>(library, context, inputs);
        if (!mod.code_handle->good()) {
            // A handle that failed is dropped, since get_export_function and
            // get_global_event_index take a non-null handle as a usable one.
            mod.code_handle.reset();
            return mod_failure(CodeModLoadError::OfflineLibraryLoadFailed, library.string());
        }
        CodeModLoadStatus status =
            check_library_api_version(mod.code_handle->get_api_version(), library.filename().string());
        if (!status) return status;
    } else {
        // The hook maps are moved into the handle, which generates the code with the hook calls in
        // place. They must not be read after this.
        mod.code_handle = std::make_unique<LiveRecompilerCodeHandle>(
            context, inputs, std::move(entry_hooks), std::move(return_hooks), std::vector<size_t>{}, false);
        if (!mod.code_handle->good()) {
            mod.code_handle.reset();
            return mod_failure(CodeModLoadError::RecompileFailed);
        }
    }

    // unload_mods leaves a mod's libraries open, so a second load of the same mod starts by
    // dropping them. With the old names still in the map, each export would fail as a duplicate.
    mod.native_libraries.clear();
    mod.native_library_exports.clear();
    for (const NativeLibraryManifest& library : mod.manifest.native_libraries) {
        if (CodeModLoadStatus status = mod.load_native_library(library); !status) return status;
    }

    for (size_t i = 0; i < context.functions.size(); i++) {
        const Strovac::Function& function = context.functions[i];
        // The section index is used on two tables, the context's sections and the addresses given
        // when the code was placed, so it has to be inside both.
        if (function.section_index >= context.sections.size() ||
            function.section_index >= mod.section_load_addresses.size()) {
            return mod_failure(CodeModLoadError::SymbolFileParseFailed);
        }
        // Moves the address from where the section was linked to where it was placed. A function
        // at 0x80401200 in a section linked at 0x80401000 and placed at 0x80500000 lands at
        // 0x80500200.
        const uint32_t placed = function.vram + mod.section_load_addresses[function.section_index] -
                                context.sections[function.section_index].ram_addr;
        overlays::add_loaded_function(static_cast<int32_t>(placed),
                                      std::get<recomp_func_t>(mod.code_handle->get_function_handle(i)));
    }
    return {};
}

// A mod's code being linked: the mod, its index among the opened mods, its
// recompiled context and code handle, and the game functions the base
// patches itself.
struct ModContext::CodeLink {
    ModHandle& mod;
    // Passed along with callbacks, hooks and shims, so each of them can be traced back to the mod
    // it belongs to.
    size_t mod_index;
    const Strovac::Context& context;
    ModCodeHandle& code;
    const BasePatchedFuncs& base_patched_funcs;
    // The mod's dependencies by index ("." the mod itself, "*" the game).
    std::vector<std::string> dependency_ids;

    // An index beyond the table gives an empty id instead of reading past the end.
    std::string dependency_of(size_t index) const { return index < dependency_ids.size() ? dependency_ids[index] : ""; }
};

// Connects one mod's code to the game and to other mods. Every code mod must already have its code
// handle, because imports and callbacks look into the handles of others; load_mods guarantees this
// by stopping if load_placed_code reported an error. Replacements come last because they overwrite
// live game functions, so a mod whose imports, callbacks or hooks fail to link has not touched the
// game.
CodeModLoadStatus ModContext::resolve_code_dependencies(ModHandle& mod, size_t mod_index,
                                                        const BasePatchedFuncs& base_patched_funcs) {
    const Strovac::Context& context = *mod.recompiler_context;
    ModCodeHandle& code = *mod.code_handle;
    if (CodeModLoadStatus status = code.populate_reference_symbols(context); !status) return status;
    CodeLink link{mod, mod_index, context, code, base_patched_funcs, {}};
    link.dependency_ids.resize(context.dependencies_by_name.size());
    for (const auto& [name, index] : context.dependencies_by_name) {
        // The indices need not be dense: two names with indices 0 and 3 grow the table to four
        // entries, leaving 1 and 2 blank.
        if (index >= link.dependency_ids.size()) link.dependency_ids.resize(index + 1);
        link.dependency_ids[index] = name;
    }

    if (CodeModLoadStatus status = link_imports(link); !status) return status;
    if (CodeModLoadStatus status = link_callbacks(link); !status) return status;
    if (CodeModLoadStatus status = link_hooks(link); !status) return status;
    for (size_t i = 0; i < context.sections.size() && i < mod.section_load_addresses.size(); i++) {
        code.set_local_section_address(i, static_cast<int32_t>(mod.section_load_addresses[i]));
    }
    return link_replacements(link);
}

// Each import bound to its dependency's export, the game's export (or a shim
// over the game's extended one), or, for a dependency that is not loaded, a
// shim that reports the unmet dependency when called.
CodeModLoadStatus ModContext::link_imports(const CodeLink& link) {
    ModHandle& mod = link.mod;
    for (size_t i = 0; i < link.context.import_symbols.size(); i++) {
        const Strovac::ImportSymbol& import = link.context.import_symbols[i];
        const std::string d = link.dependency_of(import.dependency_index);
        const std::string& n = import.name;
        // Starts as a null function, and found records separately whether something was bound, so
        // a failed lookup ends in ImportNotFound below instead of binding null.
        GenericFunction func = recomp_func_t{nullptr};
        bool found = false;
        if (d == ".") {
            found = mod.get_export_function(n, func);
        } else if (d == "*") {
            // An ordinary game export is bound directly. An extended one has a different
            // signature, so the mod gets a generated shim that is built with the function and this
            // mod's index.
            if (recomp_func_t base = overlays::get_base_export(n)) {
                func = base;
                found = true;
            } else if (overlays::ext_func_t ext = overlays::get_ext_base_export(n)) {
                // The shim owns the code the import will jump to, so it is kept in shims until
                // unload_mods. Holding it by unique_ptr keeps the object in place while the vector
                // grows.
                auto& shim = shims.emplace_back(std::make_unique<Strovac::ShimFunction>(
                    reinterpret_cast<Strovac::ShimFunction::HostFunction>(ext), link.mod_index));
                if (shim->func == nullptr) {
                    return mod_failure(CodeModLoadError::InternalError, "Failed to make an import shim: " + n);
                }
                func = shim->func;
                found = true;
            }
        } else if (auto loaded = loaded_mods_by_id.find(d); loaded != loaded_mods_by_id.end()) {
            found = opened_mods[loaded->second].get_export_function(n, func);
        } else if (mod.manifest.dependencies_by_id.contains(d)) {
            // Both the import and the mod are packed into the shim's single value, import index in
            // the upper 32 bits and mod index in the lower: import 3 of mod 2 gives 0x300000002.
            // This relies on a 64-bit uintptr_t.
            auto& shim = shims.emplace_back(std::make_unique<Strovac::ShimFunction>(
                &unmet_dependency_handler, (uintptr_t{i} << 32) | link.mod_index));
            if (shim->func == nullptr) {
                return mod_failure(CodeModLoadError::InternalError, "Failed to make an import shim: " + n);
            }
            func = shim->func;
            found = true;
        } else {
            return mod_failure(CodeModLoadError::InternalError,
                               "Failed to find import dependency while loading code: " + d);
        }
        if (!found) return mod_failure(CodeModLoadError::ImportNotFound, d + ":" + n);
        if (!link.code.set_imported_function(i, func)) {
            return mod_failure(CodeModLoadError::InternalError, "Failed to bind import: " + d + ":" + n);
        }
    }
    return {};
}

// Each callback registered for its event: the mod's own, the game's, or a
// loaded dependency's; one on an optional dependency that is not loaded is
// left out.
CodeModLoadStatus ModContext::link_callbacks(const CodeLink& link) {
    const Strovac::Context& context = link.context;
    const ModHandle& mod = link.mod;
    for (const Strovac::EventCallback& callback : context.callbacks) {
        // The event index comes from the mod's own data, so it is checked before it is used on the
        // dependency table.
        if (callback.dependency_event_index >= context.dependency_events.size()) {
            return mod_failure(CodeModLoadError::InternalError,
                               "Failed to find callback dependency while loading code: ");
        }
        const Strovac::DependencyEvent& event = context.dependency_events[callback.dependency_event_index];
        const std::string d = link.dependency_of(event.dependency_index);
        const std::string& e = event.event_name;
        bool found = false;
        size_t global_index = 0;
        if (d == ".") {
            found = mod.get_global_event_index(e, global_index);
        } else if (d == "*") {
            // A negative result means that the game has no such event. The cast then yields a huge
            // number, but found is false, so it is never used as an index.
            const int32_t base = overlays::get_base_event_index(e);
            found = base >= 0;
            global_index = static_cast<size_t>(base);
        } else if (auto loaded = loaded_mods_by_id.find(d); loaded != loaded_mods_by_id.end()) {
            found = opened_mods[loaded->second].get_global_event_index(e, global_index);
        } else if (auto declared = mod.manifest.dependencies_by_id.find(d);
                   declared != mod.manifest.dependencies_by_id.end() &&
                   mod.manifest.dependencies[declared->second].optional) {
            // Unlike an import, which the mod's code may call and which therefore needs a shim, a
            // callback for an event that cannot occur can simply be dropped.
            continue;
        } else {
            return mod_failure(CodeModLoadError::InternalError,
                               "Failed to find callback dependency while loading code: " + d);
        }
        if (!found || global_index >= mods::num_events()) {
            return mod_failure(CodeModLoadError::CallbackEventNotFound, d + ":" + e);
        }
        register_event_callback(global_index, link.mod_index, link.code.get_function_handle(callback.function_index));
    }
    return {};
}

// Finds the slot with the same key load_mod_code uses: section, function address and whether the
// hook runs at return. Bit 0 of the flags makes that last choice, so flags 1 is a return hook and
// flags 0 an entry hook.
CodeModLoadStatus ModContext::link_hooks(const CodeLink& link) {
    for (const Strovac::FunctionHook& hook : link.context.hooks) {
        auto slot = hook_slots.find({hook.section_rom, hook.function_vram, (hook.flags & 1) != 0});
        if (slot == hook_slots.end()) return mod_failure(CodeModLoadError::InternalError, "Failed to register hook");
        register_hook(slot->second, link.mod_index, link.code.get_function_handle(hook.func_index));
    }
    return {};
}

// Each replaced game function redirected to the mod's, keeping the bytes it
// overwrites; a function the base patches itself may only be replaced with
// the force flag, and no two mods replace the same one.
CodeModLoadStatus ModContext::link_replacements(const CodeLink& link) {
    for (const Strovac::FunctionReplacement& replacement : link.context.replacements) {
        recomp_func_t target =
            overlays::get_func_by_section_rom_function_vram(replacement.section_rom, replacement.function_vram);
        if (target == nullptr) {
            return mod_failure(CodeModLoadError::ReplacedFunctionMissing,
                               function_error_param(replacement.section_rom, replacement.function_vram));
        }
        // Bit 0 of a replacement's flags is the force flag. Without it, a function in
        // base_patched_funcs is left to the base's own version.
        if ((replacement.flags & 1) == 0 && link.base_patched_funcs.contains(target)) {
            return mod_failure(CodeModLoadError::ReplacesBasePatchedFunction,
                               function_error_param(replacement.section_rom, replacement.function_vram));
        }
        // The error names the mod that took the function first. Since patched_funcs also holds
        // this mod's earlier replacements, replacing one function twice within a mod is refused in
        // the same way.
        if (auto patched = patched_funcs.find(target); patched != patched_funcs.end()) {
            return mod_failure(CodeModLoadError::ConflictsWithOtherMod, patched->second.mod_id);
        }
        PatchData data;
        // The bytes have to be saved before patch_func writes its jump over them; unload_mods
        // hands them to unpatch_func to restore the function.
        std::memcpy(data.replaced_bytes, reinterpret_cast<const void*>(target), sizeof(data.replaced_bytes));
        data.mod_id = link.mod.manifest.mod_id;
        if (auto status = patch_func(target, link.code.get_function_handle(replacement.func_index)); !status) {
            return mod_failure(CodeModLoadError::InternalError, status.error().message);
        }
        // Recorded only after the patch succeeded, so unload_mods does not try to restore a
        // function that was never changed.
        patched_funcs.emplace(target, std::move(data));
    }
    return {};
}

// Runs the loading phases in order and returns the errors of the first phase that has any, after
// undoing what was done; an empty list means success. A phase goes through all its mods before it
// ends, so the user can see several faulty mods at once.
std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry& entry, const std::string& game_mode_id,
                                                       uint8_t* rdram, int32_t load_address, uint32_t& ram_used) {
    ram_used = 0;
    num_events = overlays::num_base_events();
    loaded_code_mods.clear();

    // The image hooked functions are rebuilt from: the ROM before any mod
    // patch, copied, since a patch replaces the runtime's image below.
    std::vector<uint8_t> regeneration_rom;
    // For a compressed ROM without a decompressor the copy stays empty. place_mod_code reads that
    // as hooks being unavailable and passes it on to init_mod_code.
    if (entry.rom_is_compressed) {
        if (entry.rom_decompressor) regeneration_rom = entry.rom_decompressor(get_rom());
    } else {
        const std::span<const uint8_t> rom = get_rom();
        regeneration_rom.assign(rom.begin(), rom.end());
    }
    const BasePatchedFuncs base_patched_funcs = overlays::get_base_patched_funcs();

    auto game = registered_game_ids.find(entry.mod_game_id);
    if (game == registered_game_ids.end()) return {{entry.mod_game_id, ModLoadError::InvalidGame, ""}};
    if (!patched_funcs.empty()) {
        drimzel::log::info(drimzel::log::mods, "Mods already loaded!");
        return {};
    }
    const std::unordered_map<uint32_t, uint16_t> section_vrom_map = overlays::get_vrom_to_section_map();
    ModLoadRun run{game->second,       game_mode_id,     rdram,       section_vrom_map,
                   base_patched_funcs, regeneration_rom, load_address};
    using Phase = void (ModContext::*)(ModLoadRun&);
    // Each phase relies on the ones before it having finished for all mods: dependencies are
    // checked once the active mods are known, event and hook tables are sized once all code is
    // placed, linking needs all code handles, and regeneration needs to know which hook slots the
    // mods' own code took over.
    for (Phase phase :
         {&ModContext::start_mods_of_game, &ModContext::apply_rom_patch, &ModContext::check_active_dependencies,
          &ModContext::place_mod_code, &ModContext::load_placed_code, &ModContext::link_mod_code,
          &ModContext::regenerate_hooked_functions}) {
        (this->*phase)(run);
        // Copied before the error check, so the caller also gets the amount reached when a phase
        // fails.
        ram_used = run.ram_used;
        if (!run.errors.empty()) {
            unload_mods();
            return run.errors;
        }
    }

    // Callbacks and hooks were registered in the order the mods were linked; this gives the
    // finishing steps the position of each mod in the configured order.
    ModOrderIndex order = [this](size_t mod_index) { return get_mod_order_index(mod_index); };
    finish_event_setup(order);
    finish_hook_setup(order);
    loaded_game_index = run.game_index;
    return {};
}

// Starts each opened mod of the game that is enabled (and of the mode, for
// a custom game mode).
void ModContext::start_mods_of_game(ModLoadRun& run) {
    for (size_t i = 0; i < opened_mods.size(); i++) {
        ModHandle& mod = opened_mods[i];
        const std::string& id = mod.manifest.mod_id;
        const bool for_game =
            std::find(mod.game_indices.begin(), mod.game_indices.end(), run.game_index) != mod.game_indices.end();
        // A mod counts as enabled when it is listed in either set, the user's or the automatic
        // one.
        const bool enabled = enabled_mods.contains(id) || auto_enabled_mods.contains(id);
        // A custom game mode runs only when its own id is the chosen mode, while an ordinary mod
        // runs in any mode.
        const bool mode_ok = !mod.manifest.custom_gamemode || id == run.game_mode_id;
        if (!for_game || !enabled || !mode_ok) continue;
        run.active.push_back(i);
        loaded_mods_by_id.emplace(id, i);
        drimzel::log::info(drimzel::log::mods, "Loading mod %s", id.c_str());
        if (ModLoadStatus status = load_mod(mod); !status) {
            run.errors.push_back({id, status.error().error, status.error().error_param});
        }
    }
}

// The one active mod with a ROM patch patches the runtime's ROM; a second one conflicts.
void ModContext::apply_rom_patch(ModLoadRun& run) {
    const ModHandle* patch_mod = nullptr;
    for (size_t index : run.active) {
        const ModHandle& mod = opened_mods[index];
        if (std::find(mod.content_types.begin(), mod.content_types.end(), rom_patch_content_type_id) ==
            mod.content_types.end()) {
            continue;
        }
        // The first patching mod in active order is kept, and each later one gets an error naming
        // it. With three such mods the second and third are reported, both against the first.
        if (patch_mod == nullptr) {
            patch_mod = &mod;
        } else {
            run.errors.push_back({mod.manifest.mod_id, ModLoadError::RomPatchConflict,
                                  "conflicts with " + patch_mod->manifest.display_name});
        }
    }
    if (!run.errors.empty() || patch_mod == nullptr) return;
    bool exists = false;
    std::vector<char> patch;
    // Without a file handle exists stays false, so this ends in the same error as an archive
    // lacking the patch.
    if (patch_mod->manifest.file_handle) patch = patch_mod->manifest.file_handle->read_file("patch.bps", exists);
    if (!exists) {
        run.errors.push_back({patch_mod->manifest.mod_id, ModLoadError::InvalidRomPatch, "Internal error"});
        return;
    }
    std::vector<uint8_t> patched;
    const std::span<const uint8_t> patch_bytes(reinterpret_cast<const uint8_t*>(patch.data()), patch.size());
    // The result goes into a separate buffer and replaces the ROM only on success, so a bad patch
    // leaves the ROM as it was.
    if (patcher::patch_rom(get_rom(), patch_bytes, patched) != patcher::patch_ok) {
        run.errors.push_back({patch_mod->manifest.mod_id, ModLoadError::InvalidRomPatch, ""});
        return;
    }
    set_rom_contents(std::move(patched));
}

// Runs once start_mods_of_game is through, so loaded_mods_by_id also holds dependencies that come
// later in opened_mods. One mod can add several errors.
void ModContext::check_active_dependencies(ModLoadRun& run) {
    for (size_t index : run.active) {
        ModHandle& mod = opened_mods[index];
        for (ModFailure<ModLoadError>& problem : check_dependencies(mod)) {
            run.errors.push_back({mod.manifest.mod_id, problem.error, std::move(problem.error_param)});
        }
    }
}

// Places each code mod's sections after the one before it; each mod's
// events follow those before it.
void ModContext::place_mod_code(ModLoadRun& run) {
    // Sized by opened_mods because it is indexed by mod index, not by position in
    // loaded_code_mods.
    run.base_event_indices.assign(opened_mods.size(), 0);
    const bool hooks_available = !run.regeneration_rom.empty();
    for (size_t index : loaded_code_mods) {
        ModHandle& mod = opened_mods[index];
        // Read before init_mod_code, which counts the mod's events into num_events. With 40 game
        // events and a first mod declaring 3, the first mod's base is 40 and the second's is 43.
        const size_t base = num_events;
        auto placed =
            init_mod_code(run.rdram, run.section_vrom_map, mod, static_cast<int32_t>(run.address), hooks_available);
        if (!placed) {
            run.errors.push_back(code_error(mod, placed.error()));
            // The address does not advance past a mod that failed; the loop goes on only to
            // collect further errors, as load_mods stops after this phase.
            continue;
        }
        const uint32_t used = *placed;
        run.ram_used += used;
        run.address += used;
        run.base_event_indices[index] = static_cast<uint32_t>(base);
    }
}

// Sets up the events and hook slots the placed mods declared, then builds
// each code mod's code handle.
void ModContext::load_placed_code(ModLoadRun& run) {
    // The counts are final now that every mod has been placed, so the tables can be sized once,
    // before code that refers to their entries is built.
    setup_events(num_events);
    setup_hooks(hook_slots.size());
    processed_hook_slots.assign(hook_slots.size(), false);

    for (size_t index : loaded_code_mods) {
        ModHandle& mod = opened_mods[index];
        CodeModLoadStatus status = load_mod_code(run.rdram, mod, run.base_event_indices[index]);
        if (!status) run.errors.push_back(code_error(mod, status.error()));
    }
}

// A pass of its own after all handles are built, so a mod can import from one that comes later in
// loaded_code_mods.
void ModContext::link_mod_code(ModLoadRun& run) {
    for (size_t index : loaded_code_mods) {
        ModHandle& mod = opened_mods[index];
        CodeModLoadStatus status = resolve_code_dependencies(mod, index, run.base_patched_funcs);
        if (!status) run.errors.push_back(code_error(mod, status.error()));
    }
}

// Every hook slot gets its type; the hooked game functions no mod's code
// carries are recompiled with their hook calls.
void ModContext::regenerate_hooked_functions(ModLoadRun& run) {
    HookList to_regenerate;
    for (const auto& [definition, slot] : hook_slots) {
        // A slot still unmarked means that no loaded mod replaces the function, so the game's own
        // version has to be rebuilt with the hook calls.
        if (!processed_hook_slots[slot]) to_regenerate.emplace_back(definition, slot);
        set_hook_type(slot, definition.at_return);
    }
    if (to_regenerate.empty()) return;
    sort_hooks(to_regenerate);
    // Assigning loses nothing: load_mods would have stopped already if an earlier phase had left
    // errors.
    run.errors =
        regenerate_with_hooks(to_regenerate, run.section_vrom_map, run.base_patched_funcs, run.regeneration_rom);
}

// Serves both for a normal unload and for clearing up after any failed phase, so it has to cope
// with state that is only partly filled. Patched functions are restored first, because they jump
// into the code and shims released further down.
void ModContext::unload_mods() {
    bool all_restored = true;
    for (const auto& [func, data] : patched_funcs) {
        // One function that cannot be restored does not stop the others from being restored; it
        // only keeps the regenerated code alive below, as that function may still jump into it.
        if (auto status = unpatch_func(reinterpret_cast<void*>(func), data); !status) {
            all_restored = false;
            drimzel::log::error(drimzel::log::mods, "Cannot restore a patched function: %s",
                                status.error().message.c_str());
        }
    }
    patched_funcs.clear();
    // Released only when no entry jumps into regenerated code any more.
    if (all_restored) {
        regenerated_code_handle.reset();
        regenerated_patch_code_handle.reset();
    }
    loaded_mods_by_id.clear();
    hook_slots.clear();
    processed_hook_slots.clear();
    shims.clear();
    reset_events();
    reset_hooks();
    num_events = overlays::num_base_events();
    // SIZE_MAX stands for no game loaded.
    loaded_game_index = SIZE_MAX;
}

} // namespace recomp::mods
