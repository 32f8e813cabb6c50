// Opening mods: the mods folder and the embedded mods, one mod from a path,
// from memory or from its manifest, and closing them all.
#include <algorithm>

#include "drimzel/log.hpp"
#include "recomp/mod_context.hpp"

namespace recomp::mods {

namespace fs = std::filesystem;

// Rebuilds the set of opened mods from nothing: folder entries first, in path order, then the
// embedded mods in id order. A mod that fails to open adds one record to the result and the scan
// goes on, so a non-empty result does not mean that nothing was opened. Skipped non-mod entries
// are only logged and add no record.
std::vector<ModOpenErrorDetails> ModContext::scan_mod_folder(const std::filesystem::path& folder) {
    // Must come first: ids left in opened_mod_ids from an earlier scan would make every mod that
    // is still in place fail with DuplicateMod.
    close_mods();
    std::vector<ModOpenErrorDetails> errors;

    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // The error_code overloads keep file system errors from throwing. An unreadable folder simply
    // gives no entries, and the embedded mods are still tried.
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
        // A folder keeps these defaults: an empty type list, which later means every registered
        // content type, and a required "mod.json". Only a container file takes both settings from
        // its container type.
        std::vector<ModContentTypeId> supported;
        bool requires_manifest = true;
        if (fs::is_regular_file(status)) {
            // The extension is passed with its dot, so "pack.zip" is looked up as ".zip".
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
        ModOpenStatus opened = open_mod_from_path(path, supported, requires_manifest);
        if (!opened) errors.push_back({path, opened.error().error, opened.error().error_param});
    }

    std::vector<std::string> embedded_ids;
    for (const auto& [id, bytes] : embedded_mod_bytes) embedded_ids.push_back(id);
    // Sorting makes the opening order, and so the indices the mods get, the same on each run
    // whatever order the container iterates in.
    std::sort(embedded_ids.begin(), embedded_ids.end());
    for (const std::string& id : embedded_ids) {
        // A mod of the same id from the folder wins, silently.
        if (opened_mods_by_id.count(id)) continue;
        // With a manifest required, the mod's id comes from its own "mod.json"; the key serves for
        // the lookup above and as the path in an error record.
        ModOpenStatus opened = open_mod_from_memory(embedded_mod_bytes.at(id), {}, true);
        if (!opened) errors.push_back({fs::path(id), opened.error().error, opened.error().error_param});
    }
    return errors;
}

// Checks what the path is, picks the matching file handle and leaves everything else to
// open_mod_from_manifest. A failure here takes no id and changes no member.
ModOpenStatus ModContext::open_mod_from_path(const std::filesystem::path& path,
                                             const std::vector<ModContentTypeId>& supported_content_types,
                                             bool requires_manifest) {
    ModManifest manifest;
    manifest.mod_root_path = path;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // fs::status returns the type none when it could not query the path, so such a failure is
    // reported as DoesNotExist just like a missing one.
    if (status.type() == fs::file_type::none || status.type() == fs::file_type::not_found) {
        return mod_failure(ModOpenError::DoesNotExist);
    }
    std::error_code file_ec, folder_ec;
    const bool is_file = fs::is_regular_file(path, file_ec);
    const bool is_folder = fs::is_directory(path, folder_ec);
    // The path is queried again after the first check, so an error that arises only now is
    // reported as FileError instead of being taken for "neither file nor folder".
    if (file_ec || folder_ec) return mod_failure(ModOpenError::FileError);

    // The handle constructors report failure through this variable, so it has to start as Good and
    // be checked before the handle is read.
    ModOpenError error = ModOpenError::Good;
    if (is_file) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
    } else if (is_folder) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
    } else {
        return mod_failure(ModOpenError::NotAFileOrFolder);
    }
    if (error != ModOpenError::Good) return mod_failure(error);
    return open_mod_from_manifest(manifest, supported_content_types, requires_manifest);
}

// Opens zip data held in memory. mod_root_path stays empty, so an implicit manifest would get an
// empty mod_id here.
ModOpenStatus ModContext::open_mod_from_memory(std::span<const uint8_t> bytes,
                                               const std::vector<ModContentTypeId>& supported_content_types,
                                               bool requires_manifest) {
    ModManifest manifest;
    ModOpenError error = ModOpenError::Good;
    manifest.file_handle = std::make_unique<ZipModFileHandle>(bytes, error);
    if (error != ModOpenError::Good) return mod_failure(error);
    return open_mod_from_manifest(manifest, supported_content_types, requires_manifest);
}

// Shared end of both ways to open a mod. The manifest needs a valid file_handle and is moved from
// on success. The mod enters opened_mods only after all the checks have passed, so a refused mod
// leaves no handle behind.
ModOpenStatus ModContext::open_mod_from_manifest(ModManifest& manifest,
                                                 const std::vector<ModContentTypeId>& supported_content_types,
                                                 bool requires_manifest) {
    config::Config config;
    bool has_manifest = false;
    std::vector<char> manifest_data = manifest.file_handle->read_file("mod.json", has_manifest);
    if (has_manifest) {
        if (ModOpenStatus status = parse_manifest(manifest, manifest_data, &config); !status) return status;
    } else if (requires_manifest) {
        return mod_failure(ModOpenError::NoManifest);
    } else {
        // The implicit manifest of a mod without one.
        ModManifest implicit;
        // The path and the handle are moved over first because the assignment below replaces the
        // whole manifest, and the handle is still needed to look for content files and the
        // thumbnail.
        implicit.mod_root_path = std::move(manifest.mod_root_path);
        implicit.file_handle = std::move(manifest.file_handle);
        // A mod without a manifest counts as made for every registered game. Sorting the pairs by
        // index lists the ids in index order, not in the map's order.
        std::vector<std::pair<size_t, std::string>> games;
        for (const auto& [id, index] : registered_game_ids) games.emplace_back(index, id);
        std::sort(games.begin(), games.end());
        for (auto& game : games) implicit.mod_game_ids.push_back(std::move(game.second));
        // "cool_pack.zip" gets the id "cool_pack". Two files that differ only in their extension
        // therefore share an id, and the second fails with DuplicateMod.
        implicit.mod_id = implicit.mod_root_path.stem().string();
        implicit.display_name = implicit.mod_id;
        implicit.authors = {"Unknown"};
        implicit.minimum_recomp_version = Version(0, 0, 0);
        implicit.version = Version(0, 0, 0);
        implicit.enabled_by_default = true;
        implicit.custom_gamemode = false;
        manifest = std::move(implicit);
    }

    if (opened_mod_ids.count(manifest.mod_id)) return mod_failure(ModOpenError::DuplicateMod, manifest.mod_id);
    // Taken even when a check below refuses the mod.
    opened_mod_ids.insert(manifest.mod_id);

    std::vector<size_t> game_indices;
    for (const std::string& game_id : manifest.mod_game_ids) {
        auto it = registered_game_ids.find(game_id);
        // One unregistered game id refuses the whole mod, even if its other games are registered.
        if (it == registered_game_ids.end()) return mod_failure(ModOpenError::WrongGame, game_id);
        game_indices.push_back(it->second);
    }

    std::vector<ModContentTypeId> detected;
    std::vector<ModContentTypeId> candidates = supported_content_types;
    if (candidates.empty()) {
        for (size_t i = 0; i < content_types.size(); i++) candidates.push_back(i);
    }
    for (ModContentTypeId id : candidates) {
        // Content types are recognised by the presence of their file. A mod that has none of them
        // is still opened, with an empty list. The ids index content_types directly, so a caller's
        // list must hold valid ones.
        if (manifest.file_handle->file_exists(content_types[id].content_filename)) detected.push_back(id);
    }

    config.set_id(manifest.mod_id);
    config.set_mod_version(manifest.version.to_string());
    parse_mod_config_storage(manifest.mod_id, config);

    bool has_thumbnail = false;
    std::vector<char> thumbnail = manifest.file_handle->read_file("thumb.dds", has_thumbnail);
    // The png is read only if there is no dds. Having neither is not an error.
    if (!has_thumbnail) thumbnail = manifest.file_handle->read_file("thumb.png", has_thumbnail);

    // Last step, because it moves the manifest away: its id, version and file handle are used
    // above.
    add_opened_mod(std::move(manifest), std::move(config), std::move(game_indices), std::move(detected),
                   std::move(thumbnail));
    return {};
}

// Appends the mod and files its index in the lookups. With three mods open, the new one gets index
// 3 and goes last in opened_mods_order. Since the lookups hold positions in opened_mods, taking a
// single mod out of it would make later indices point at the wrong mod.
void ModContext::add_opened_mod(ModManifest&& manifest, config::Config&& config, std::vector<size_t>&& game_indices,
                                std::vector<ModContentTypeId>&& content_types_, std::vector<char>&& thumbnail) {
    std::lock_guard lock(mod_mutex);
    const size_t index = opened_mods.size();
    // Both lookups are filled before the manifest is moved into the new handle; afterwards its
    // strings could no longer be relied on.
    opened_mods_by_id.emplace(manifest.mod_id, index);
    opened_mods_by_filename.emplace(manifest.mod_root_path.filename().string(), index);
    opened_mods.emplace_back(*this, std::move(manifest), std::move(config), std::move(game_indices),
                             std::move(content_types_), std::move(thumbnail));
    opened_mods_order.push_back(index);
}

// The indices in the lookups mean nothing without opened_mods, so all of them are cleared under
// one lock. Any reference to a ModHandle is invalid afterwards.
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

} // namespace recomp::mods
