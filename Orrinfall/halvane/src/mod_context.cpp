// The mod registry: the opened mods, their load order and enabled sets, the
// registered games and content types, the queries, and the changes that ask
// the configuration-saving thread for a write.
#include "recomp/mod_context.hpp"

#include <algorithm>

#include "mod_context_shared.hpp"
#include "recomp/files.hpp"

namespace recomp::mods {

using detail::enqueue;
using detail::version_less;

namespace {

namespace fs = std::filesystem;

// The wildcard that is_deprecated understands: an entry with this version covers all versions of
// the mod.
bool is_every_version(const Version& v) { return v.major == -1 && v.minor == -1 && v.patch == -1 && v.suffix.empty(); }

} // namespace

// Starts with an empty recompiler context, owned by the handle. The later members are initialised
// from the moved arguments, so the body has to read the member content_types and not the
// parameter.
ModHandle::ModHandle(const ModContext& context, ModManifest&& manifest_, config::Config&& config_,
                     std::vector<size_t>&& game_indices_, std::vector<ModContentTypeId>&& content_types_,
                     std::vector<char>&& thumbnail_)
    : manifest(std::move(manifest_)), config(std::move(config_)),
      recompiler_context(std::make_unique<Strovac::Context>()), content_types(std::move(content_types_)),
      thumbnail(std::move(thumbnail_)), game_indices(std::move(game_indices_)) {
    // One content type that cannot be toggled fixes the whole mod. A mod without content types
    // counts as toggleable, since all_of is true for an empty range.
    runtime_toggleable = std::all_of(content_types.begin(), content_types.end(),
                                     [&](ModContentTypeId id) { return context.is_content_runtime_toggleable(id); });
}

// Copies everything, so the result stays usable whatever happens to the handle later.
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

// Builds the lookup from export name to function index. Indices outside the function list are
// skipped, and when two exports share a name the first one keeps it.
void ModHandle::populate_exports() {
    for (size_t func_index : recompiler_context->exported_funcs) {
        if (func_index >= recompiler_context->functions.size()) continue;
        exports_by_name.emplace(recompiler_context->functions[func_index].name, func_index);
    }
}

// Games are numbered in the order of registration: the first gets 0, the second 1. Registering a
// known id again changes nothing, so indices already stored in mods stay valid.
void ModContext::register_game(const std::string& mod_game_id) {
    registered_game_ids.emplace(mod_game_id, registered_game_ids.size());
}

// The bytes are copied, so the caller's buffer may go away. A second registration under the same
// id is ignored, unlike in register_deprecated_mod, where the last one wins.
void ModContext::register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> bytes) {
    embedded_mod_bytes.emplace(mod_id, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Replaces the earlier choice as a whole. load_mods_config reads it, so it has to be set before
// that call to have an effect there.
void ModContext::set_host_chosen_mods(const std::vector<std::string>& mod_ids) {
    host_chosen_mods = std::unordered_set<std::string>(mod_ids.begin(), mod_ids.end());
}

void ModContext::register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version) {
    deprecated_mods[mod_id] = DeprecatedMod{status, version};
}

// The id is the position in content_types, so entries must never be removed or reordered once ids
// have been handed out.
ModContentTypeId ModContext::register_content_type(const ModContentType& type) {
    content_types.push_back(type);
    return content_types.size() - 1;
}

// Refuses content types that are not registered yet, so those have to come first. Also returns
// false for an extension that contains a dot or is already taken.
bool ModContext::register_container_type(const std::string& extension,
                                         const std::vector<ModContentTypeId>& supported_content_types,
                                         bool requires_manifest) {
    for (ModContentTypeId id : supported_content_types) {
        if (id >= content_types.size()) return false;
    }
    if (extension.find('.') != std::string::npos) return false;
    // Stored with the leading dot, so "ymp" must later be looked up as ".ymp" in
    // find_container_type.
    return container_types.emplace("." + extension, ModContainerType{supported_content_types, requires_manifest})
        .second;
}

// An unknown id counts as not toggleable, which is the restrictive answer for a running game.
bool ModContext::is_content_runtime_toggleable(ModContentTypeId id) const {
    return id < content_types.size() && content_types[id].allow_runtime_toggle;
}

const ModContainerType* ModContext::find_container_type(const std::string& extension) const {
    auto it = container_types.find(extension);
    return it == container_types.end() ? nullptr : &it->second;
}

void ModContext::set_mods_config_path(const std::filesystem::path& path) {
    // The saving thread reads this path under the same mutex.
    std::lock_guard lock(mod_mutex);
    mods_config_path = path;
}

void ModContext::set_mod_config_directory(const std::filesystem::path& path) { mod_config_directory_path = path; }

// Applies the saved configuration to the mods that are already open, so it must run after they
// have been opened. The work goes in three steps: read the file without a lock, set order and
// leftovers under the lock, then enable mods one by one. If the file cannot be read, the local
// sets stay empty and each mod falls back to its default.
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
    // A mod that the file does not list keeps its own index as sort key, which is below n.
    for (size_t i = 0; i < n; i++) key[i] = i;
    {
        std::lock_guard lock(mod_mutex);
        latest_game_mode_id = latest;
        // Ids left from an earlier load would otherwise be written back at the next save.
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
            // Listed mods sort after all unlisted ones. With A, B, C open as 0, 1, 2 and the file
            // listing C, A, the keys are 4, 1, 3 and the order becomes B, C, A. An id listed twice
            // takes its last place.
            key[it->second] = n + p;
            listed[it->second] = true;
        }
        // A mod the host chose to leave out of this run is off, not missing.
        for (const std::string& id : enabled) {
            if (!opened_mods_by_id.count(id) && !host_chosen_mods.count(id)) unopened_enabled_mods.insert(id);
        }
        opened_mods_order.resize(n);
        for (size_t i = 0; i < n; i++) opened_mods_order[i] = i;
        std::sort(opened_mods_order.begin(), opened_mods_order.end(),
                  [&](size_t a, size_t b) { return key[a] < key[b]; });
        // Has to follow the sort, since the lookup is derived from the finished order.
        rebuild_mod_order_lookup();
    }
    for (size_t i = 0; i < n; i++) {
        const ModManifest& manifest = opened_mods[i].manifest;
        // The default applies only to a mod the file's order does not mention. One that is listed
        // there but not enabled was switched off, and must stay off even if its manifest enables
        // it by default.
        if (host_chosen_mods.count(manifest.mod_id) || enabled.count(manifest.mod_id) ||
            (!listed[i] && manifest.enabled_by_default)) {
            // enable_mod takes mod_mutex itself, which is why this loop runs after the block
            // above. No save is requested, as the state has just come from the file.
            enable_mod(manifest.mod_id, true, false);
        }
    }
}

// Inverts opened_mods_order, from position to mod into mod to position: the order 2, 0, 1 gives
// the lookup 1, 2, 0. It must be called after each change of the order, or get_mod_order_index
// answers with old positions. SIZE_MAX stays for a mod that is not in the order.
void ModContext::rebuild_mod_order_lookup() {
    mod_order_lookup.assign(opened_mods.size(), SIZE_MAX);
    for (size_t p = 0; p < opened_mods_order.size(); p++) mod_order_lookup[opened_mods_order[p]] = p;
}

// Returns a pointer into opened_mods or null. It must not be kept while mods are opened or closed.
const ModHandle* ModContext::find_mod(const std::string& mod_id) const {
    auto it = opened_mods_by_id.find(mod_id);
    return it == opened_mods_by_id.end() ? nullptr : &opened_mods[it->second];
}

// SIZE_MAX stands for an unregistered game, the same value that marks "no game loaded" in
// loaded_game_index.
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

// Resolves an import in two steps: the symbol gives the function's name and an index into the
// context's dependency list, which gives the mod's id. A bad mod or import index yields two empty
// strings, while a bad dependency index empties only the first.
std::pair<std::string, std::string> ModContext::get_mod_import_info(size_t mod_index, size_t import_index) const {
    if (mod_index >= opened_mods.size()) return {};
    const Strovac::Context& context = *opened_mods[mod_index].recompiler_context;
    if (import_index >= context.import_symbols.size()) return {};
    const Strovac::ImportSymbol& symbol = context.import_symbols[import_index];
    std::string dependency =
        symbol.dependency_index < context.dependencies.size() ? context.dependencies[symbol.dependency_index] : "";
    return {dependency, symbol.name};
}

// Checks in a fixed order: is the dependency declared, is it loaded, is it new enough. A mod that
// is merely open but not loaded counts as NotLoaded, because the search uses loaded_mods_by_id.
DependencyStatus ModContext::is_dependency_met(size_t mod_index, const std::string& dependency_id) const {
    if (mod_index >= opened_mods.size()) return DependencyStatus::NotDeclared;
    const ModManifest& manifest = opened_mods[mod_index].manifest;
    auto declared = manifest.dependencies_by_id.find(dependency_id);
    if (declared == manifest.dependencies_by_id.end()) return DependencyStatus::NotDeclared;
    auto loaded = loaded_mods_by_id.find(dependency_id);
    if (loaded == loaded_mods_by_id.end() || loaded->second >= opened_mods.size()) return DependencyStatus::NotLoaded;
    const Version& wanted = manifest.dependencies[declared->second].version;
    // The declared version is a minimum, so an equal one is enough: with 1.2.0 wanted, 1.1.9 is
    // too old and 1.2.0 is met.
    if (version_less(opened_mods[loaded->second].manifest.version, wanted)) {
        return DependencyStatus::LoadedVersionTooOld;
    }
    return DependencyStatus::Met;
}

// The version in an entry is the last deprecated one. With 2.0.0 registered, 1.5.0 and 2.0.0 are
// deprecated and 2.0.1 is not. An entry with the status NotDeprecated switches the check off.
bool ModContext::is_deprecated(const std::string& mod_id, const Version& version) const {
    auto it = deprecated_mods.find(mod_id);
    if (it == deprecated_mods.end() || it->second.status == DeprecationStatus::NotDeprecated) return false;
    if (is_every_version(it->second.version)) return true;
    return !version_less(it->second.version, version);
}

bool ModContext::is_mod_deprecated(const std::string& mod_id, const Version& version) const {
    return is_deprecated(mod_id, version);
}

// Gives the registered status whatever version is installed; is_deprecated also weighs the
// version.
DeprecationStatus ModContext::get_mod_deprecation_status(const std::string& mod_id) const {
    auto it = deprecated_mods.find(mod_id);
    return it == deprecated_mods.end() ? DeprecationStatus::NotDeprecated : it->second.status;
}

Version ModContext::get_mod_deprecation_version(const std::string& mod_id) const {
    auto it = deprecated_mods.find(mod_id);
    return it == deprecated_mods.end() ? Version{} : it->second.version;
}

// enabled_mods holds the mods that were enabled by themselves, auto_enabled_mods those pulled in
// as dependencies. A mod may be in both sets, so being active means being in at least one.
bool ModContext::is_mod_enabled(const std::string& mod_id) const { return enabled_mods.count(mod_id) != 0; }
bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const { return auto_enabled_mods.count(mod_id) != 0; }

// Matches the text of the path exactly, so another spelling of the same file is not found.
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

// Depends on rebuild_mod_order_lookup having run: before that the table is empty and the answer is
// SIZE_MAX.
size_t ModContext::get_mod_order_index(size_t mod_index) const {
    return mod_index < mod_order_lookup.size() ? mod_order_lookup[mod_index] : SIZE_MAX;
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    if (mod == nullptr) return std::nullopt;
    return mod->get_details();
}

// Lists mods in load order, not in the order they were opened. An empty game id means no filter.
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

// Counts the mods that bring their own game mode, for one game or, with an empty id, for all.
// Unless include_all is set, a mod counts only when enabled directly or as a dependency.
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

// Falls back to a member of the context, so the returned reference is valid for an unknown mod
// too.
const config::ConfigSchema& ModContext::get_mod_config_schema(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod ? mod->config.get_config_schema() : empty_schema;
}

// Gives direct access to the configuration. Unlike set_mod_config_value, this neither takes
// mod_config_storage_mutex nor asks for a save.
config::Config* ModContext::get_mod_config(const std::string& mod_id) {
    auto it = opened_mods_by_id.find(mod_id);
    return it == opened_mods_by_id.end() ? nullptr : &opened_mods[it->second].config;
}

const std::vector<char>& ModContext::get_mod_thumbnail(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod ? mod->thumbnail : empty_bytes;
}

// Returns a copy, because a reference would be read after the lock is gone.
std::string ModContext::get_latest_game_mode_id() const {
    std::lock_guard lock(mod_mutex);
    return latest_game_mode_id;
}

// A content type may leave a callback null. enable_mod calls this with mod_mutex held, so the
// callbacks run under that lock.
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

// Collects required dependencies, direct and indirect, with a work list in place of recursion. If
// A needs B and B needs C, starting from A adds B and then C. An id already in the set is not
// followed again, which ends cycles but also means that the set must already contain whatever that
// id needs.
void ModContext::add_dependencies(const std::string& mod_id, std::unordered_set<std::string>& into,
                                  const std::function<void(const std::string&)>& on_added) const {
    std::vector<std::string> work = {mod_id};
    while (!work.empty()) {
        // Taken out of the list before the loop, since push_back below may move the list's
        // storage.
        const std::string id = std::move(work.back());
        work.pop_back();
        const ModHandle* mod = find_mod(id);
        // A dependency that is not open still enters the set and is reported through on_added, but
        // its own dependencies are unknown and the search stops there.
        if (mod == nullptr) continue;
        for (const Dependency& d : mod->manifest.dependencies) {
            if (d.optional || into.count(d.mod_id) || is_deprecated(d.mod_id, d.version)) continue;
            into.insert(d.mod_id);
            work.push_back(d.mod_id);
            if (on_added) on_added(d.mod_id);
        }
    }
}

// Switches a mod on or off, keeps the set of automatic dependencies in step and, while a game is
// loaded, runs the content callbacks. An unknown, deprecated or currently fixed mod returns early,
// without a save. A call that changes nothing still asks for one if trigger_save is set.
void ModContext::enable_mod(const std::string& mod_id, bool enabled, bool trigger_save) {
    {
        std::lock_guard lock(mod_mutex);
        const ModHandle* mod = find_mod(mod_id);
        if (mod == nullptr) return;
        const bool loaded = loaded_game_index != SIZE_MAX;
        // With a game running, a change is allowed only for a mod that can be toggled at run time
        // and belongs to that game. Before a game is loaded only the sets change, and no callback
        // runs.
        if (loaded && (!mod->runtime_toggleable || std::find(mod->game_indices.begin(), mod->game_indices.end(),
                                                             loaded_game_index) == mod->game_indices.end())) {
            return;
        }
        if (is_deprecated(mod_id, mod->manifest.version)) return;

        if (enabled) {
            // insert reports whether the id is new, so a repeated call does not run the callbacks
            // again.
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
            // Rebuilt from the mods still enabled, because dependencies can be shared. If A and B
            // both need C, disabling A leaves C in the new set; disabling B as well leaves it out,
            // and C is switched off.
            for (const std::string& e : enabled_mods) add_dependencies(e, still_needed, nullptr);
            if (loaded) {
                for (const std::string& id : auto_enabled_mods) {
                    const ModHandle* dependency_mod = find_mod(id);
                    if (!still_needed.count(id) && dependency_mod) call_on_disabled(*dependency_mod);
                }
            }
            // Replaced last, since the loop above compares the old set with the new one.
            auto_enabled_mods = std::move(still_needed);
        }
    }
    // Queued after the lock is released. The item carries no data: the saving thread takes its own
    // snapshot of the state, so many quick changes end in one write.
    if (trigger_save) enqueue(mod_configuration_thread_queue, ModConfigQueueSave{});
}

// Moves a mod to a position counted among the mods of one game, while the list itself holds the
// mods of all games. An unknown mod changes nothing and causes no save.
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
        // Relies on every opened mod being in the order exactly once; erase must not be given the
        // end iterator.
        opened_mods_order.erase(std::find(opened_mods_order.begin(), opened_mods_order.end(), moved));
        // Taken after erase, which invalidates earlier iterators. An index past the game's last
        // mod leaves this value, so the mod goes to the very end.
        auto place = opened_mods_order.end();
        size_t seen = 0;
        for (auto it = opened_mods_order.begin(); it != opened_mods_order.end(); ++it) {
            if (!is_game_mod(*it)) continue;
            // Take the order A, X, B, C, where X belongs to another game. Moving C to index 1
            // first leaves A, X, B; X is not counted, B is number 1, and the result is A, X, C, B.
            if (seen++ == index) {
                place = it;
                break;
            }
        }
        opened_mods_order.insert(place, moved);
        rebuild_mod_order_lookup();
        // Runs after the lookup is rebuilt, so that a callback asking for positions sees the new
        // ones.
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
        // The saving thread reads the configuration under this mutex, so it cannot meet a
        // half-made change.
        std::lock_guard lock(mod_config_storage_mutex);
        opened_mods[mod_index].config.set_option_value(option_id, value);
    }
    // Names the mod by id, not by index, since the thread looks it up only when it writes and
    // skips a mod that has been closed by then.
    enqueue(mod_configuration_thread_queue, ModConfigQueueSaveMod{opened_mods[mod_index].manifest.mod_id});
}

void ModContext::set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                                      const config::OptionValue& value) {
    auto it = opened_mods_by_id.find(mod_id);
    // The index overload does the locking and the save request; an unknown id gets neither.
    if (it != opened_mods_by_id.end()) set_mod_config_value(it->second, option_id, value);
}

// An index past the opened mods gives a default-constructed value, as does an unknown id in the
// overload below.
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
    // The saving thread treats this like a change to the mod list and rewrites the whole of
    // "mods.json".
    enqueue(mod_configuration_thread_queue, ModConfigSetLatestGamemode{});
}

// The constructor registers this as the enabling callback for code mods. It notes the mod's index
// in loaded_code_mods, in the order of the calls, and ignores a mod that is not among the loaded
// ones.
void ModContext::on_code_mod_enabled(ModContext& context, const ModHandle& mod) {
    auto it = context.loaded_mods_by_id.find(mod.manifest.mod_id);
    if (it != context.loaded_mods_by_id.end()) context.loaded_code_mods.push_back(it->second);
}

} // namespace recomp::mods
