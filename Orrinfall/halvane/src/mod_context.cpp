// The mod registry: opening mods, their load order and enabled sets, the
// queries, "mods.json" and the per-mod files with the configuration-saving
// thread, and the locked entry points of the mod system.
#include "recomp/mod_context.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "drimzel/log.hpp"
#include "recomp/address_space.hpp"
#include "recomp/files.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/mod_hooks.hpp"
#include "recomp/overlays.hpp"
#include "strovac/live_recompiler.hpp"
#include "strovac/symbol_file.hpp"

namespace recomp::mods {

namespace {

namespace fs = std::filesystem;

// Numbers only: the suffix never takes part.
bool version_less(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    return a.patch < b.patch;
}

bool is_every_version(const Version& v) { return v.major == -1 && v.minor == -1 && v.patch == -1 && v.suffix.empty(); }

template <typename T>
void enqueue(moodycamel::BlockingConcurrentQueue<ModConfigQueueItem>& queue, T item) {
    queue.enqueue(ModConfigQueueItem{std::move(item)});
}

bool default_writer(const fs::path& path, const std::string& text) { return write_text_with_backup(path, text); }

// A file written from a snapshot taken under the registry's locks.
struct FileSnapshot {
    fs::path path;
    std::string text;
};

} // namespace

ModHandle::ModHandle(const ModContext& context, ModManifest&& manifest_, config::Config&& config_,
                     std::vector<size_t>&& game_indices_, std::vector<ModContentTypeId>&& content_types_,
                     std::vector<char>&& thumbnail_)
    : manifest(std::move(manifest_)), config(std::move(config_)),
      recompiler_context(std::make_unique<Strovac::Context>()), content_types(std::move(content_types_)),
      thumbnail(std::move(thumbnail_)), game_indices(std::move(game_indices_)) {
    runtime_toggleable = std::all_of(content_types.begin(), content_types.end(),
                                     [&](ModContentTypeId id) { return context.is_content_runtime_toggleable(id); });
}

ModDetails ModHandle::get_details() const {
    ModDetails d;
    d.mod_id = manifest.mod_id;
    d.display_name = manifest.display_name;
    d.description = manifest.description;
    d.short_description = manifest.short_description;
    d.version = manifest.version;
    d.authors = manifest.authors;
    d.dependencies = manifest.dependencies;
    d.runtime_toggleable = runtime_toggleable;
    d.enabled_by_default = manifest.enabled_by_default;
    d.custom_gamemode = manifest.custom_gamemode;
    return d;
}

size_t ModHandle::num_exports() const { return recompiler_context->exported_funcs.size(); }

size_t ModHandle::num_events() const { return recompiler_context->event_symbols.size(); }

void ModHandle::populate_exports() {
    for (size_t func_index : recompiler_context->exported_funcs) {
        if (func_index >= recompiler_context->functions.size()) continue;
        exports_by_name.emplace(recompiler_context->functions[func_index].name, func_index);
    }
}

ModContext::ModContext(std::chrono::microseconds quiet_period_, ConfigFileWriter writer)
    : quiet_period(quiet_period_), config_file_writer(writer ? std::move(writer) : ConfigFileWriter(default_writer)) {
    code_content_type_id =
        register_content_type({"mod_syms.bin", false, &ModContext::on_code_mod_enabled, nullptr, nullptr});
    rom_patch_content_type_id = register_content_type({"patch.bps", false, nullptr, nullptr, nullptr});
    register_container_type("ymp", {}, true);
    owner_pid = (int)getpid();
    mod_configuration_thread = std::thread([this] { dirty_mod_configuration_thread_process(); });
}

ModContext::~ModContext() {
    if (!mod_configuration_thread.joinable()) return;
    if ((int)getpid() != owner_pid) {
        // A forked child (a death test): the thread exists only in the
        // parent, so its handle is neither joined nor detached here.
        new std::thread(std::move(mod_configuration_thread));
        return;
    }
    end_configuration_thread();
}

void ModContext::end_configuration_thread() {
    if (!mod_configuration_thread.joinable() || (int)getpid() != owner_pid) return;
    enqueue(mod_configuration_thread_queue, ModConfigQueueEnd{});
    mod_configuration_thread.join();
}

void ModContext::dirty_mod_configuration_thread_process() {
    std::unordered_set<std::string> pending_mods;
    bool save_list = false;
    // False when the item ends the thread.
    auto take = [&](ModConfigQueueItem& item) {
        if (std::holds_alternative<ModConfigQueueEnd>(item)) return false;
        if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&item)) {
            pending_mods.insert(save_mod->mod_id);
        } else {
            save_list = true;
        }
        return true;
    };

    auto write = [&](const FileSnapshot& file) {
        try {
            config_file_writer(file.path, file.text);
        } catch (const std::exception& e) {
            drimzel::log::error(drimzel::log::mods, "Failed to write %s: %s", file.path.c_str(), e.what());
        }
    };

    // Writes what the requests since the last write asked for: the per-mod
    // files first, then "mods.json", each from a snapshot taken under the
    // locks, so no file work holds a lock and nothing reads a Config
    // outside them.
    auto write_pending = [&] {
        std::vector<FileSnapshot> files;
        std::optional<FileSnapshot> list;
        {
            std::lock_guard lock(mod_mutex);
            std::vector<std::string> ids(pending_mods.begin(), pending_mods.end());
            std::sort(ids.begin(), ids.end());
            for (const std::string& id : ids) {
                auto it = opened_mods_by_id.find(id);
                if (it == opened_mods_by_id.end()) continue; // closed since
                const config::Config& config = opened_mods[it->second].config;
                std::lock_guard storage_lock(mod_config_storage_mutex);
                files.push_back({config.config_file_path(), config.get_json_config().dump(4)});
            }
            if (save_list && !mods_config_path.empty()) {
                std::unordered_set<std::string> enabled = enabled_mods;
                std::vector<std::string> order;
                for (size_t index : opened_mods_order) order.push_back(opened_mods[index].manifest.mod_id);
                // What the file listed for mods not opened goes back into it.
                for (const std::string& id : unopened_enabled_mods) {
                    if (!opened_mods_by_id.count(id)) enabled.insert(id);
                }
                for (const std::string& id : unopened_mod_order) {
                    if (!opened_mods_by_id.count(id)) order.push_back(id);
                }
                list = FileSnapshot{mods_config_path, mods_config_json(latest_game_mode_id, enabled, order).dump(4)};
            }
        }
        pending_mods.clear();
        save_list = false;
        for (const FileSnapshot& file : files) write(file);
        if (list) write(*list);
    };

    const int64_t quiet_us = quiet_period.count();
    while (true) {
        ModConfigQueueItem item;
        mod_configuration_thread_queue.wait_dequeue(item);
        bool running = take(item);
        while (running && mod_configuration_thread_queue.wait_dequeue_timed(item, quiet_us)) {
            running = take(item);
        }
        // A change made just before the end is written before the thread
        // ends, not lost with it.
        write_pending();
        if (!running) return;
    }
}

void ModContext::register_game(const std::string& mod_game_id) {
    registered_game_ids.emplace(mod_game_id, registered_game_ids.size());
}

void ModContext::register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> bytes) {
    embedded_mod_bytes.emplace(mod_id, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void ModContext::register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version) {
    deprecated_mods[mod_id] = DeprecatedMod{status, version};
}

ModContentTypeId ModContext::register_content_type(const ModContentType& type) {
    content_types.push_back(type);
    return content_types.size() - 1;
}

bool ModContext::register_container_type(const std::string& extension,
                                         const std::vector<ModContentTypeId>& supported_content_types,
                                         bool requires_manifest) {
    for (ModContentTypeId id : supported_content_types) {
        if (id >= content_types.size()) return false;
    }
    if (extension.find('.') != std::string::npos) return false;
    return container_types.emplace("." + extension, ModContainerType{supported_content_types, requires_manifest})
        .second;
}

bool ModContext::is_content_runtime_toggleable(ModContentTypeId id) const {
    return id < content_types.size() && content_types[id].allow_runtime_toggle;
}

const ModContainerType* ModContext::find_container_type(const std::string& extension) const {
    auto it = container_types.find(extension);
    return it == container_types.end() ? nullptr : &it->second;
}

void ModContext::set_mods_config_path(const std::filesystem::path& path) {
    std::lock_guard lock(mod_mutex);
    mods_config_path = path;
}

void ModContext::set_mod_config_directory(const std::filesystem::path& path) { mod_config_directory_path = path; }

std::vector<ModOpenErrorDetails> ModContext::scan_mod_folder(const std::filesystem::path& folder) {
    close_mods();
    std::vector<ModOpenErrorDetails> errors;

    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        entries.push_back(*it);
    }
    // Name order, so the load order of mods new to "mods.json" does not
    // depend on the file system.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });

    for (const fs::directory_entry& entry : entries) {
        const fs::path& path = entry.path();
        std::error_code status_ec;
        const fs::file_status status = fs::status(path, status_ec);
        std::vector<ModContentTypeId> supported;
        bool requires_manifest = true;
        if (fs::is_regular_file(status)) {
            const ModContainerType* container = find_container_type(path.extension().string());
            if (container == nullptr) {
                drimzel::log::info(drimzel::log::mods, "Skipping non-mod %s%s", path.stem().c_str(),
                                   path.extension().c_str());
                continue;
            }
            supported = container->supported_content_types;
            requires_manifest = container->requires_manifest;
        } else if (!fs::is_directory(status)) {
            drimzel::log::info(drimzel::log::mods, "Skipping non-mod %s%s", path.stem().c_str(),
                               path.extension().c_str());
            continue;
        }
        drimzel::log::info(drimzel::log::mods, "Opening mod %s", path.stem().c_str());
        std::string error_param;
        ModOpenError error = open_mod_from_path(path, error_param, supported, requires_manifest);
        if (error != ModOpenError::Good) errors.push_back({path, error, error_param});
    }

    std::vector<std::string> embedded_ids;
    for (const auto& [id, bytes] : embedded_mod_bytes) embedded_ids.push_back(id);
    std::sort(embedded_ids.begin(), embedded_ids.end());
    for (const std::string& id : embedded_ids) {
        // A mod of the same id from the folder wins, silently.
        if (opened_mods_by_id.count(id)) continue;
        std::string error_param;
        ModOpenError error = open_mod_from_memory(embedded_mod_bytes.at(id), error_param, {}, true);
        if (error != ModOpenError::Good) errors.push_back({fs::path(id), error, error_param});
    }
    return errors;
}

ModOpenError ModContext::open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                            const std::vector<ModContentTypeId>& supported_content_types,
                                            bool requires_manifest) {
    error_param.clear();
    ModManifest manifest;
    manifest.mod_root_path = path;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::none || status.type() == fs::file_type::not_found) {
        return ModOpenError::DoesNotExist;
    }
    std::error_code file_ec, folder_ec;
    const bool is_file = fs::is_regular_file(path, file_ec);
    const bool is_folder = fs::is_directory(path, folder_ec);
    if (file_ec || folder_ec) return ModOpenError::FileError;

    ModOpenError error = ModOpenError::Good;
    if (is_file) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
    } else if (is_folder) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
    } else {
        return ModOpenError::NotAFileOrFolder;
    }
    if (error != ModOpenError::Good) return error;
    return open_mod_from_manifest(manifest, error_param, supported_content_types, requires_manifest);
}

ModOpenError ModContext::open_mod_from_memory(std::span<const uint8_t> bytes, std::string& error_param,
                                              const std::vector<ModContentTypeId>& supported_content_types,
                                              bool requires_manifest) {
    error_param.clear();
    ModManifest manifest;
    ModOpenError error = ModOpenError::Good;
    manifest.file_handle = std::make_unique<ZipModFileHandle>(bytes, error);
    if (error != ModOpenError::Good) return error;
    return open_mod_from_manifest(manifest, error_param, supported_content_types, requires_manifest);
}

ModOpenError ModContext::open_mod_from_manifest(ModManifest& manifest, std::string& error_param,
                                                const std::vector<ModContentTypeId>& supported_content_types,
                                                bool requires_manifest) {
    config::Config config;
    bool has_manifest = false;
    std::vector<char> manifest_data = manifest.file_handle->read_file("mod.json", has_manifest);
    if (has_manifest) {
        ModOpenError error = parse_manifest(manifest, manifest_data, error_param, &config);
        if (error != ModOpenError::Good) return error;
    } else if (requires_manifest) {
        return ModOpenError::NoManifest;
    } else {
        // The implicit manifest of a mod without one.
        ModManifest implicit;
        implicit.mod_root_path = std::move(manifest.mod_root_path);
        implicit.file_handle = std::move(manifest.file_handle);
        std::vector<std::pair<size_t, std::string>> games;
        for (const auto& [id, index] : registered_game_ids) games.emplace_back(index, id);
        std::sort(games.begin(), games.end());
        for (auto& game : games) implicit.mod_game_ids.push_back(std::move(game.second));
        implicit.mod_id = implicit.mod_root_path.stem().string();
        implicit.display_name = implicit.mod_id;
        implicit.authors = {"Unknown"};
        implicit.minimum_recomp_version = Version(0, 0, 0);
        implicit.version = Version(0, 0, 0);
        implicit.enabled_by_default = true;
        implicit.custom_gamemode = false;
        manifest = std::move(implicit);
    }

    if (opened_mod_ids.count(manifest.mod_id)) {
        error_param = manifest.mod_id;
        return ModOpenError::DuplicateMod;
    }
    // Taken even when a check below refuses the mod.
    opened_mod_ids.insert(manifest.mod_id);

    std::vector<size_t> game_indices;
    for (const std::string& game_id : manifest.mod_game_ids) {
        auto it = registered_game_ids.find(game_id);
        if (it == registered_game_ids.end()) {
            error_param = game_id;
            return ModOpenError::WrongGame;
        }
        game_indices.push_back(it->second);
    }

    std::vector<ModContentTypeId> detected;
    std::vector<ModContentTypeId> candidates = supported_content_types;
    if (candidates.empty()) {
        for (size_t i = 0; i < content_types.size(); i++) candidates.push_back(i);
    }
    for (ModContentTypeId id : candidates) {
        if (manifest.file_handle->file_exists(content_types[id].content_filename)) detected.push_back(id);
    }

    config.set_id(manifest.mod_id);
    config.set_mod_version(manifest.version.to_string());
    parse_mod_config_storage(manifest.mod_id, config);

    bool has_thumbnail = false;
    std::vector<char> thumbnail = manifest.file_handle->read_file("thumb.dds", has_thumbnail);
    if (!has_thumbnail) thumbnail = manifest.file_handle->read_file("thumb.png", has_thumbnail);

    add_opened_mod(std::move(manifest), std::move(config), std::move(game_indices), std::move(detected),
                   std::move(thumbnail));
    return ModOpenError::Good;
}

void ModContext::add_opened_mod(ModManifest&& manifest, config::Config&& config, std::vector<size_t>&& game_indices,
                                std::vector<ModContentTypeId>&& content_types_, std::vector<char>&& thumbnail) {
    std::lock_guard lock(mod_mutex);
    const size_t index = opened_mods.size();
    opened_mods_by_id.emplace(manifest.mod_id, index);
    opened_mods_by_filename.emplace(manifest.mod_root_path.filename().string(), index);
    opened_mods.emplace_back(*this, std::move(manifest), std::move(config), std::move(game_indices),
                             std::move(content_types_), std::move(thumbnail));
    opened_mods_order.push_back(index);
}

void ModContext::close_mods() {
    std::lock_guard lock(mod_mutex);
    opened_mods_by_id.clear();
    opened_mods_by_filename.clear();
    opened_mods.clear();
    opened_mods_order.clear();
    mod_order_lookup.clear();
    opened_mod_ids.clear();
    enabled_mods.clear();
    auto_enabled_mods.clear();
}

void ModContext::load_mods_config() {
    std::string latest;
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    std::filesystem::path path;
    {
        std::lock_guard lock(mod_mutex);
        latest = latest_game_mode_id;
        path = mods_config_path;
    }
    if (!path.empty()) parse_mods_config(path, latest, enabled, order);

    const size_t n = opened_mods.size();
    std::vector<size_t> key(n);
    std::vector<bool> listed(n, false);
    for (size_t i = 0; i < n; i++) key[i] = i;
    {
        std::lock_guard lock(mod_mutex);
        latest_game_mode_id = latest;
        unopened_enabled_mods.clear();
        unopened_mod_order.clear();
        for (size_t p = 0; p < order.size(); p++) {
            auto it = opened_mods_by_id.find(order[p]);
            if (it == opened_mods_by_id.end()) {
                // Kept for the next save, so a mod missing for one run keeps
                // its place.
                if (std::find(unopened_mod_order.begin(), unopened_mod_order.end(), order[p]) ==
                    unopened_mod_order.end()) {
                    unopened_mod_order.push_back(order[p]);
                }
                continue;
            }
            key[it->second] = n + p;
            listed[it->second] = true;
        }
        for (const std::string& id : enabled) {
            if (!opened_mods_by_id.count(id)) unopened_enabled_mods.insert(id);
        }
        opened_mods_order.resize(n);
        for (size_t i = 0; i < n; i++) opened_mods_order[i] = i;
        std::sort(opened_mods_order.begin(), opened_mods_order.end(),
                  [&](size_t a, size_t b) { return key[a] < key[b]; });
        rebuild_mod_order_lookup();
    }
    for (size_t i = 0; i < n; i++) {
        const ModManifest& manifest = opened_mods[i].manifest;
        if (enabled.count(manifest.mod_id) || (!listed[i] && manifest.enabled_by_default)) {
            enable_mod(manifest.mod_id, true, false);
        }
    }
}

void ModContext::rebuild_mod_order_lookup() {
    mod_order_lookup.assign(opened_mods.size(), SIZE_MAX);
    for (size_t p = 0; p < opened_mods_order.size(); p++) mod_order_lookup[opened_mods_order[p]] = p;
}

ModLoadError ModContext::load_mod(ModHandle& mod, std::string& error_param) {
    mod.section_load_addresses.clear();
    if (version_less(get_project_version(), mod.manifest.minimum_recomp_version)) {
        error_param = mod.manifest.minimum_recomp_version.to_string();
        return ModLoadError::NewerProjectVersionRequired;
    }
    for (ModContentTypeId id : mod.content_types) {
        if (id < content_types.size() && content_types[id].on_enabled) content_types[id].on_enabled(*this, mod);
    }
    return ModLoadError::Good;
}

void ModHandle::populate_events() {
    if (!recompiler_context) return;
    const auto& events = recompiler_context->event_symbols;
    for (size_t i = 0; i < events.size(); i++) events_by_name.emplace(events[i].name, i);
}

void ModContext::check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadError, std::string>>& errors) {
    errors.clear();
    if (mod.manifest.dependencies.empty()) return;
    mod.runtime_toggleable = false;
    auto numbers = [](const Version& v) {
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    };
    for (const Dependency& dependency : mod.manifest.dependencies) {
        if (dependency.optional) continue;
        auto loaded = loaded_mods_by_id.find(dependency.mod_id);
        if (loaded == loaded_mods_by_id.end() || loaded->second >= opened_mods.size()) {
            errors.emplace_back(ModLoadError::MissingDependency, dependency.mod_id);
            continue;
        }
        ModHandle& dependency_mod = opened_mods[loaded->second];
        dependency_mod.runtime_toggleable = false;
        if (version_less(dependency_mod.manifest.version, dependency.version)) {
            errors.emplace_back(ModLoadError::WrongDependencyVersion, "requires mod \"" + dependency.mod_id + "\" " +
                                                                          numbers(dependency.version) + ", got " +
                                                                          numbers(dependency_mod.manifest.version));
        }
    }
}

CodeModLoadError ModContext::init_mod_code(uint8_t* rdram,
                                           const std::unordered_map<uint32_t, uint16_t>& section_vrom_map,
                                           ModHandle& mod, int32_t load_address, bool hooks_available,
                                           uint32_t& ram_used, std::string& error_param) {
    bool symbols_exist = false;
    bool binary_exists = false;
    std::vector<char> symbols;
    std::vector<char> binary;
    if (mod.manifest.file_handle) {
        symbols = mod.manifest.file_handle->read_file("mod_syms.bin", symbols_exist);
        binary = mod.manifest.file_handle->read_file("mod_binary.bin", binary_exists);
    }
    if (symbols_exist && !binary_exists) return CodeModLoadError::SymbolFileWithoutBinary;
    if (binary_exists && !symbols_exist) return CodeModLoadError::BinaryWithoutSymbolFile;
    if (!mod.recompiler_context) mod.recompiler_context = std::make_unique<Strovac::Context>();
    Strovac::Context& context = *mod.recompiler_context;
    const std::span<const uint8_t> binary_bytes(reinterpret_cast<const uint8_t*>(binary.data()), binary.size());
    if (Strovac::parse_mod_symbols(symbols, binary_bytes, section_vrom_map, context) != Strovac::symbols_ok) {
        return CodeModLoadError::SymbolFileParseFailed;
    }
    if (!hooks_available && !context.hooks.empty()) return CodeModLoadError::HooksUnavailable;
    context.all_reference_sections_relocatable = true;
    context.skip_reference_symbol_checks = true;

    for (size_t index : context.exported_funcs) {
        mod.exports_by_name.emplace(context.functions[index].name, index);
    }
    mod.populate_events();
    for (const auto& [name, index] : context.dependencies_by_name) {
        (void)index;
        if (name != "*" && name != "." && !mod.manifest.dependencies_by_id.contains(name)) {
            return CodeModLoadError::DependencyMissingFromManifest;
        }
    }

    // Placement. A symbol file may give any size and address, so every byte
    // written must lie in the writable game memory.
    mod.section_load_addresses.assign(context.sections.size(), 0);
    uint64_t cur = static_cast<uint32_t>(load_address);
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Strovac::Section& section = context.sections[i];
        if (section.fixed_address) {
            mod.section_load_addresses[i] = section.ram_addr;
            continue;
        }
        if (!in_writable_memory(cur, uint64_t{section.size} + section.bss_size)) {
            error_param = "section " + std::to_string(i);
            return CodeModLoadError::SymbolFileParseFailed;
        }
        mod.section_load_addresses[i] = static_cast<uint32_t>(cur);
        copy_to_game(rdram, static_cast<uint32_t>(cur), binary_bytes.data() + section.rom_addr, section.size);
        for (uint32_t j = 0; j < section.bss_size; j++) {
            store_b(rdram, static_cast<uint32_t>(cur + section.size + j), 0);
        }
        cur = ((cur + section.size + section.bss_size + 15) & ~uint64_t{15}) + 0x400;
    }
    for (size_t i = 0; i < context.sections.size(); i++) {
        const Strovac::Section& section = context.sections[i];
        for (const Strovac::Reloc& reloc : section.relocs) {
            if (reloc.type != 2 || reloc.reference_symbol) continue;
            if (reloc.target_section >= context.sections.size()) return CodeModLoadError::SymbolFileParseFailed;
            const uint64_t at = uint64_t{mod.section_load_addresses[i]} + (reloc.address - section.ram_addr);
            if (!in_writable_memory(at, 4)) {
                error_param = "section " + std::to_string(i);
                return CodeModLoadError::SymbolFileParseFailed;
            }
            const uint32_t shift =
                mod.section_load_addresses[reloc.target_section] - context.sections[reloc.target_section].ram_addr;
            store_w(rdram, static_cast<uint32_t>(at), mem_wu(rdram, static_cast<uint32_t>(at)) + shift);
        }
    }
    ram_used = static_cast<uint32_t>(cur - static_cast<uint32_t>(load_address));
    num_events += context.event_symbols.size();
    for (const Strovac::FunctionHook& hook : context.hooks) {
        HookDefinition definition{hook.section_rom, hook.function_vram, (hook.flags & 1) != 0};
        hook_slots.emplace(definition, hook_slots.size());
    }
    context.rom.assign(binary_bytes.begin(), binary_bytes.end());
    return CodeModLoadError::Good;
}

const ModHandle* ModContext::find_mod(const std::string& mod_id) const {
    auto it = opened_mods_by_id.find(mod_id);
    return it == opened_mods_by_id.end() ? nullptr : &opened_mods[it->second];
}

size_t ModContext::find_game(const std::string& mod_game_id) const {
    auto it = registered_game_ids.find(mod_game_id);
    return it == registered_game_ids.end() ? SIZE_MAX : it->second;
}

size_t ModContext::num_opened_mods() const { return opened_mods.size(); }

// An index past the opened mods gets the answer for an unknown mod.
std::string ModContext::get_mod_id(size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.mod_id : std::string();
}
std::string ModContext::get_mod_display_name(size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.display_name : std::string();
}
std::filesystem::path ModContext::get_mod_path(size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.mod_root_path : fs::path();
}
Version ModContext::get_mod_version(size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.version : Version{};
}

std::pair<std::string, std::string> ModContext::get_mod_import_info(size_t mod_index, size_t import_index) const {
    if (mod_index >= opened_mods.size()) return {};
    const Strovac::Context& context = *opened_mods[mod_index].recompiler_context;
    if (import_index >= context.import_symbols.size()) return {};
    const Strovac::ImportSymbol& symbol = context.import_symbols[import_index];
    std::string dependency =
        symbol.dependency_index < context.dependencies.size() ? context.dependencies[symbol.dependency_index] : "";
    return {dependency, symbol.name};
}

DependencyStatus ModContext::is_dependency_met(size_t mod_index, const std::string& dependency_id) const {
    if (mod_index >= opened_mods.size()) return DependencyStatus::NotDeclared;
    const ModManifest& manifest = opened_mods[mod_index].manifest;
    auto declared = manifest.dependencies_by_id.find(dependency_id);
    if (declared == manifest.dependencies_by_id.end()) return DependencyStatus::NotDeclared;
    auto loaded = loaded_mods_by_id.find(dependency_id);
    if (loaded == loaded_mods_by_id.end() || loaded->second >= opened_mods.size()) return DependencyStatus::NotLoaded;
    const Version& wanted = manifest.dependencies[declared->second].version;
    if (version_less(opened_mods[loaded->second].manifest.version, wanted)) {
        return DependencyStatus::LoadedVersionTooOld;
    }
    return DependencyStatus::Met;
}

bool ModContext::is_deprecated(const std::string& mod_id, const Version& version) const {
    auto it = deprecated_mods.find(mod_id);
    if (it == deprecated_mods.end() || it->second.status == DeprecationStatus::NotDeprecated) return false;
    if (is_every_version(it->second.version)) return true;
    return !version_less(it->second.version, version);
}

bool ModContext::is_mod_deprecated(const std::string& mod_id, const Version& version) const {
    return is_deprecated(mod_id, version);
}

DeprecationStatus ModContext::get_mod_deprecation_status(const std::string& mod_id) const {
    auto it = deprecated_mods.find(mod_id);
    return it == deprecated_mods.end() ? DeprecationStatus::NotDeprecated : it->second.status;
}

Version ModContext::get_mod_deprecation_version(const std::string& mod_id) const {
    auto it = deprecated_mods.find(mod_id);
    return it == deprecated_mods.end() ? Version{} : it->second.version;
}

bool ModContext::is_mod_enabled(const std::string& mod_id) const { return enabled_mods.count(mod_id) != 0; }
bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const { return auto_enabled_mods.count(mod_id) != 0; }

std::string ModContext::get_mod_id_from_filename(const std::filesystem::path& filename) const {
    auto it = opened_mods_by_filename.find(filename.string());
    return it == opened_mods_by_filename.end() ? std::string() : opened_mods[it->second].manifest.mod_id;
}

std::filesystem::path ModContext::get_mod_filename(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod ? mod->manifest.mod_root_path : fs::path();
}

size_t ModContext::get_mod_order_index(const std::string& mod_id) const {
    auto it = opened_mods_by_id.find(mod_id);
    return it == opened_mods_by_id.end() ? SIZE_MAX : get_mod_order_index(it->second);
}

size_t ModContext::get_mod_order_index(size_t mod_index) const {
    return mod_index < mod_order_lookup.size() ? mod_order_lookup[mod_index] : SIZE_MAX;
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    if (mod == nullptr) return std::nullopt;
    return mod->get_details();
}

std::vector<ModDetails> ModContext::get_all_mod_details(const std::string& mod_game_id) {
    const size_t game = find_game(mod_game_id);
    std::vector<ModDetails> out;
    for (size_t index : opened_mods_order) {
        const ModHandle& mod = opened_mods[index];
        if (!mod_game_id.empty() &&
            std::find(mod.game_indices.begin(), mod.game_indices.end(), game) == mod.game_indices.end()) {
            continue;
        }
        out.push_back(mod.get_details());
    }
    return out;
}

size_t ModContext::game_mode_count(const std::string& mod_game_id, bool include_all) const {
    const size_t game = find_game(mod_game_id);
    size_t count = 0;
    for (const ModHandle& mod : opened_mods) {
        if (!mod.manifest.custom_gamemode) continue;
        if (!mod_game_id.empty() &&
            std::find(mod.game_indices.begin(), mod.game_indices.end(), game) == mod.game_indices.end()) {
            continue;
        }
        const std::string& id = mod.manifest.mod_id;
        if (!include_all && !enabled_mods.count(id) && !auto_enabled_mods.count(id)) continue;
        count++;
    }
    return count;
}

const config::ConfigSchema& ModContext::get_mod_config_schema(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod ? mod->config.get_config_schema() : empty_schema;
}

config::Config* ModContext::get_mod_config(const std::string& mod_id) {
    auto it = opened_mods_by_id.find(mod_id);
    return it == opened_mods_by_id.end() ? nullptr : &opened_mods[it->second].config;
}

const std::vector<char>& ModContext::get_mod_thumbnail(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod ? mod->thumbnail : empty_bytes;
}

std::string ModContext::get_latest_game_mode_id() const {
    std::lock_guard lock(mod_mutex);
    return latest_game_mode_id;
}

void ModContext::call_on_enabled(const ModHandle& mod) {
    for (ModContentTypeId id : mod.content_types) {
        if (content_types[id].on_enabled) content_types[id].on_enabled(*this, mod);
    }
}

void ModContext::call_on_disabled(const ModHandle& mod) {
    for (ModContentTypeId id : mod.content_types) {
        if (content_types[id].on_disabled) content_types[id].on_disabled(*this, mod);
    }
}

void ModContext::add_dependencies(const std::string& mod_id, std::unordered_set<std::string>& into,
                                  const std::function<void(const std::string&)>& on_added) const {
    std::vector<std::string> work = {mod_id};
    while (!work.empty()) {
        const std::string id = std::move(work.back());
        work.pop_back();
        const ModHandle* mod = find_mod(id);
        if (mod == nullptr) continue;
        for (const Dependency& d : mod->manifest.dependencies) {
            if (d.optional || into.count(d.mod_id) || is_deprecated(d.mod_id, d.version)) continue;
            into.insert(d.mod_id);
            work.push_back(d.mod_id);
            if (on_added) on_added(d.mod_id);
        }
    }
}

void ModContext::enable_mod(const std::string& mod_id, bool enabled, bool trigger_save) {
    {
        std::lock_guard lock(mod_mutex);
        const ModHandle* mod = find_mod(mod_id);
        if (mod == nullptr) return;
        const bool loaded = loaded_game_index != SIZE_MAX;
        if (loaded && (!mod->runtime_toggleable || std::find(mod->game_indices.begin(), mod->game_indices.end(),
                                                             loaded_game_index) == mod->game_indices.end())) {
            return;
        }
        if (is_deprecated(mod_id, mod->manifest.version)) return;

        if (enabled) {
            if (enabled_mods.insert(mod_id).second) {
                if (loaded) call_on_enabled(*mod);
                add_dependencies(mod_id, auto_enabled_mods, [&](const std::string& dependency) {
                    const ModHandle* dependency_mod = find_mod(dependency);
                    if (loaded && dependency_mod) call_on_enabled(*dependency_mod);
                });
            }
        } else if (enabled_mods.erase(mod_id)) {
            if (loaded) call_on_disabled(*mod);
            std::unordered_set<std::string> still_needed;
            for (const std::string& e : enabled_mods) add_dependencies(e, still_needed, nullptr);
            if (loaded) {
                for (const std::string& id : auto_enabled_mods) {
                    const ModHandle* dependency_mod = find_mod(id);
                    if (!still_needed.count(id) && dependency_mod) call_on_disabled(*dependency_mod);
                }
            }
            auto_enabled_mods = std::move(still_needed);
        }
    }
    if (trigger_save) enqueue(mod_configuration_thread_queue, ModConfigQueueSave{});
}

void ModContext::set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index) {
    {
        std::lock_guard lock(mod_mutex);
        const size_t game = find_game(mod_game_id);
        auto found = opened_mods_by_id.find(mod_id);
        if (found == opened_mods_by_id.end()) return;
        const size_t moved = found->second;
        auto is_game_mod = [&](size_t mod_index) {
            if (mod_game_id.empty()) return true;
            const std::vector<size_t>& games = opened_mods[mod_index].game_indices;
            return std::find(games.begin(), games.end(), game) != games.end();
        };
        opened_mods_order.erase(std::find(opened_mods_order.begin(), opened_mods_order.end(), moved));
        auto place = opened_mods_order.end();
        size_t seen = 0;
        for (auto it = opened_mods_order.begin(); it != opened_mods_order.end(); ++it) {
            if (!is_game_mod(*it)) continue;
            if (seen++ == index) {
                place = it;
                break;
            }
        }
        opened_mods_order.insert(place, moved);
        rebuild_mod_order_lookup();
        for (ModContentTypeId id : opened_mods[moved].content_types) {
            if (content_types[id].on_reordered) content_types[id].on_reordered(*this);
        }
    }
    enqueue(mod_configuration_thread_queue, ModConfigQueueSave{});
}

void ModContext::set_mod_config_value(size_t mod_index, const std::string& option_id,
                                      const config::OptionValue& value) {
    if (mod_index >= opened_mods.size()) return;
    {
        std::lock_guard lock(mod_config_storage_mutex);
        opened_mods[mod_index].config.set_option_value(option_id, value);
    }
    enqueue(mod_configuration_thread_queue, ModConfigQueueSaveMod{opened_mods[mod_index].manifest.mod_id});
}

void ModContext::set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                                      const config::OptionValue& value) {
    auto it = opened_mods_by_id.find(mod_id);
    if (it != opened_mods_by_id.end()) set_mod_config_value(it->second, option_id, value);
}

config::OptionValue ModContext::get_mod_config_value(size_t mod_index, const std::string& option_id) const {
    if (mod_index >= opened_mods.size()) return {};
    std::lock_guard lock(mod_config_storage_mutex);
    return opened_mods[mod_index].config.get_option_value(option_id);
}

config::OptionValue ModContext::get_mod_config_value(const std::string& mod_id, const std::string& option_id) const {
    auto it = opened_mods_by_id.find(mod_id);
    return it == opened_mods_by_id.end() ? config::OptionValue{} : get_mod_config_value(it->second, option_id);
}

void ModContext::set_latest_game_mode_id(const std::string& game_mode_id) {
    {
        std::lock_guard lock(mod_mutex);
        latest_game_mode_id = game_mode_id;
    }
    enqueue(mod_configuration_thread_queue, ModConfigSetLatestGamemode{});
}

void ModContext::on_code_mod_enabled(ModContext& context, const ModHandle& mod) {
    auto it = context.loaded_mods_by_id.find(mod.manifest.mod_id);
    if (it != context.loaded_mods_by_id.end()) context.loaded_code_mods.push_back(it->second);
}

nlohmann::json mods_config_json(const std::string& latest_game_mode,
                                const std::unordered_set<std::string>& enabled_mods,
                                const std::vector<std::string>& mod_order) {
    std::vector<std::string> enabled(enabled_mods.begin(), enabled_mods.end());
    std::sort(enabled.begin(), enabled.end());
    nlohmann::json root = nlohmann::json::object();
    root["enabled_mods"] = enabled;
    root["mod_order"] = mod_order;
    root["latest_game_mode"] = latest_game_mode;
    return root;
}

bool parse_mods_config(const std::filesystem::path& path, std::string& latest_game_mode,
                       std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order) {
    auto parse = [](std::ifstream stream, nlohmann::json& out) {
        if (!stream.is_open()) return false;
        out = nlohmann::json::parse(stream, nullptr, false);
        return !out.is_discarded();
    };
    nlohmann::json root;
    if (!parse(std::ifstream(path, std::ios::binary), root) &&
        !parse(open_input_backup_file(path, std::ios::binary), root)) {
        return false;
    }
    if (!root.is_object()) return true;

    if (auto it = root.find("enabled_mods"); it != root.end() && it->is_array()) {
        bool all_strings = true;
        for (const auto& e : *it) all_strings = all_strings && e.is_string();
        if (all_strings) {
            for (const auto& e : *it) enabled_mods.insert(e.get<std::string>());
        }
    }
    if (auto it = root.find("mod_order"); it != root.end() && it->is_array()) {
        mod_order.clear();
        for (const auto& e : *it) {
            if (!e.is_string()) {
                mod_order.clear();
                break;
            }
            mod_order.push_back(e.get<std::string>());
        }
    }
    if (auto it = root.find("latest_game_mode"); it != root.end()) {
        latest_game_mode = it->is_string() ? it->get<std::string>() : std::string();
    }
    return true;
}

bool save_mods_config(const std::filesystem::path& path, const std::string& latest_game_mode,
                      const std::unordered_set<std::string>& enabled_mods, const std::vector<std::string>& mod_order) {
    return write_text_with_backup(path, mods_config_json(latest_game_mode, enabled_mods, mod_order).dump(4));
}

bool parse_mod_config_storage(const std::string& mod_id, config::Config& config) {
    return config.load_config([mod_id](const nlohmann::json& json) {
        if (!json.is_object()) return false;
        auto id = json.find("mod_id");
        if (id == json.end() || !id->is_string() || id->get_ref<const std::string&>() != mod_id) return false;
        auto storage = json.find("storage");
        return storage != json.end() && storage->is_object();
    });
}

bool save_mod_config_storage(const std::string& mod_id, const Version& mod_version, const config::Config* config,
                             const nlohmann::json& storage) {
    if (config == nullptr) return false;
    nlohmann::json root = nlohmann::json::object();
    root["mod_id"] = mod_id;
    root["mod_version"] = mod_version.to_string();
    root["recomp_version"] = get_project_version().to_string();
    root["storage"] = storage;
    return config->save_config_json(root);
}

std::mutex mod_context_mutex;

ModContext& mod_context() {
    static ModContext context;
    return context;
}

namespace {
// The context (and its thread) exists before main runs.
[[maybe_unused]] const bool context_made = (mod_context(), true);
} // namespace

void initialize_mods() {
    Strovac::live_recompiler_init();
    const std::filesystem::path config = get_config_path();
    std::error_code ec;
    std::filesystem::create_directories(config / mods_directory, ec);
    std::filesystem::create_directories(config / mod_config_directory, ec);
    mod_context().set_mods_config_path(config / "mods.json");
    mod_context().set_mod_config_directory(config / mod_config_directory);
}

void scan_mods() {
    std::vector<ModOpenErrorDetails> errors;
    {
        std::lock_guard lock(mod_context_mutex);
        errors = mod_context().scan_mod_folder(get_config_path() / mods_directory);
    }
    for (const ModOpenErrorDetails& e : errors) {
        drimzel::log::error(drimzel::log::mods, "Error opening mod %s: %s (%s)", e.mod_path.string().c_str(),
                            error_to_string(e.error).c_str(), e.error_param.c_str());
    }
    std::lock_guard lock(mod_context_mutex);
    mod_context().load_mods_config();
}

void end_mod_configuration_thread() {
    std::lock_guard lock(mod_context_mutex);
    mod_context().end_configuration_thread();
}

// Each forward holds the lock for exactly one call into the context.
template <typename F>
static auto locked(F&& f) {
    std::lock_guard lock(mod_context_mutex);
    return f(mod_context());
}

void register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> bytes) {
    locked([&](ModContext& c) { c.register_embedded_mod(mod_id, bytes); });
}
void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version) {
    locked([&](ModContext& c) { c.register_deprecated_mod(mod_id, status, version); });
}
ModContentTypeId register_mod_content_type(const ModContentType& type) {
    return locked([&](ModContext& c) { return c.register_content_type(type); });
}
bool register_mod_container_type(const std::string& extension,
                                 const std::vector<ModContentTypeId>& supported_content_types, bool requires_manifest) {
    return locked([&](ModContext& c) {
        return c.register_container_type(extension, supported_content_types, requires_manifest);
    });
}

void close_mods() {
    locked([](ModContext& c) { c.close_mods(); });
}
std::filesystem::path get_mods_directory() { return get_config_path() / mods_directory; }
std::string get_mod_display_name(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_display_name(mod_index); });
}
std::filesystem::path get_mod_path(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_path(mod_index); });
}
std::pair<std::string, std::string> get_mod_import_info(size_t mod_index, size_t import_index) {
    return locked([&](ModContext& c) { return c.get_mod_import_info(mod_index, import_index); });
}
DependencyStatus is_dependency_met(size_t mod_index, const std::string& dependency_id) {
    return locked([&](ModContext& c) { return c.is_dependency_met(mod_index, dependency_id); });
}
void enable_mod(const std::string& mod_id, bool enabled) {
    locked([&](ModContext& c) { c.enable_mod(mod_id, enabled, true); });
}
bool is_mod_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_enabled(mod_id); });
}
bool is_mod_auto_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_auto_enabled(mod_id); });
}
bool is_mod_deprecated(const std::string& mod_id, const Version& version) {
    return locked([&](ModContext& c) { return c.is_mod_deprecated(mod_id, version); });
}
DeprecationStatus get_mod_deprecation_status(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_deprecation_status(mod_id); });
}
Version get_mod_deprecation_version(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_deprecation_version(mod_id); });
}

std::string deprecation_status_to_message(DeprecationStatus status) {
    switch (status) {
    case DeprecationStatus::Integrated:
        return "This mod has already been integrated into the game";
    case DeprecationStatus::VersionCausesIssues:
        return "This version of the mod is known to cause issues. Please update it";
    case DeprecationStatus::CausesIssues:
        return "This mod is known to cause issues. Please uninstall it";
    default:
        return "Reason is unknown";
    }
}

const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) {
    return *locked([&](ModContext& c) { return &c.get_mod_config_schema(mod_id); });
}
config::Config* get_mod_config(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_config(mod_id); });
}
const std::vector<char>& get_mod_thumbnail(const std::string& mod_id) {
    return *locked([&](ModContext& c) { return &c.get_mod_thumbnail(mod_id); });
}
void set_mod_config_value(size_t mod_index, const std::string& option_id, const config::OptionValue& value) {
    locked([&](ModContext& c) { c.set_mod_config_value(mod_index, option_id, value); });
}
void set_mod_config_value(const std::string& mod_id, const std::string& option_id, const config::OptionValue& value) {
    locked([&](ModContext& c) { c.set_mod_config_value(mod_id, option_id, value); });
}
config::OptionValue get_mod_config_value(size_t mod_index, const std::string& option_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_value(mod_index, option_id); });
}
config::OptionValue get_mod_config_value(const std::string& mod_id, const std::string& option_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_value(mod_id, option_id); });
}
std::string get_latest_game_mode_id() {
    return locked([](ModContext& c) { return c.get_latest_game_mode_id(); });
}
void set_latest_game_mode_id(const std::string& game_mode_id) {
    locked([&](ModContext& c) { c.set_latest_game_mode_id(game_mode_id); });
}
std::string get_mod_id_from_filename(const std::filesystem::path& filename) {
    return locked([&](ModContext& c) { return c.get_mod_id_from_filename(filename); });
}
std::filesystem::path get_mod_filename(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_filename(mod_id); });
}
size_t get_mod_order_index(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_order_index(mod_id); });
}
size_t get_mod_order_index(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_order_index(mod_index); });
}
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_details_for_mod(mod_id); });
}
std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id) {
    return locked([&](ModContext& c) { return c.get_all_mod_details(mod_game_id); });
}
size_t game_mode_count(const std::string& mod_game_id, bool include_all) {
    return locked([&](ModContext& c) { return c.game_mode_count(mod_game_id, include_all); });
}
Version get_mod_version(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_version(mod_index); });
}
std::string get_mod_id(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_id(mod_index); });
}
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index) {
    locked([&](ModContext& c) { c.set_mod_index(mod_game_id, mod_id, index); });
}

} // namespace recomp::mods
