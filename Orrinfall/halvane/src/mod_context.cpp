// The least mod context (it opens no mods), its configuration-saving
// thread, "mods.json", and the locked entry points of the mod system.
#include "recomp/mod_context.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "drimzel/log.hpp"
#include "recomp/files.hpp"
#include "recomp/mod_hooks.hpp"
#include "recomp/overlays.hpp"
#include "strovac/live_recompiler.hpp"

namespace recomp::mods {

namespace {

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

} // namespace

ModContext::ModContext() {
    code_content_type_id = register_content_type({"mod_syms.bin", false, nullptr, nullptr, nullptr});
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
    enqueue(mod_configuration_thread_queue, ModConfigQueueEnd{});
    mod_configuration_thread.join();
}

void ModContext::dirty_mod_configuration_thread_process() {
    constexpr int64_t quiet_period_us = 1000000;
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

    // Writes what the requests since the last write asked for.
    auto write_pending = [&] {
        // No mod is ever opened here, so no mod's configuration is left to
        // write: requests for mod files are dropped as for closed mods.
        pending_mods.clear();
        if (!save_list) return;
        save_list = false;
        std::unordered_set<std::string> enabled;
        std::vector<std::string> order;
        std::string latest;
        std::filesystem::path path;
        {
            std::lock_guard lock(mod_mutex);
            enabled = enabled_mods;
            enabled.insert(unopened_enabled_mods.begin(), unopened_enabled_mods.end());
            order = unopened_mod_order;
            latest = latest_game_mode_id;
            path = mods_config_path;
        }
        if (!path.empty()) save_mods_config(path, latest, enabled, order);
    };

    while (true) {
        ModConfigQueueItem item;
        mod_configuration_thread_queue.wait_dequeue(item);
        bool running = take(item);
        while (running && mod_configuration_thread_queue.wait_dequeue_timed(item, quiet_period_us)) {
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
    embedded_mod_bytes.emplace(mod_id, bytes);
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
    (void)folder;
    close_mods();
    return {};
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
    if (path.empty() || !parse_mods_config(path, latest, enabled, order)) return;
    // The listed ids name no opened mod: none is enabled, but all are kept
    // for the next save.
    std::lock_guard lock(mod_mutex);
    latest_game_mode_id = latest;
    unopened_enabled_mods = std::move(enabled);
    unopened_mod_order = std::move(order);
}

std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry& entry, const std::string& game_mode_id,
                                                       uint8_t* rdram, int32_t base_address, uint32_t& ram_used) {
    (void)game_mode_id;
    (void)rdram;
    (void)base_address;
    ram_used = 0;
    auto game = registered_game_ids.find(entry.mod_game_id);
    if (game == registered_game_ids.end()) return {{entry.mod_game_id, ModLoadError::InvalidGame, ""}};
    // No mod is selected: only the base events, no hooks.
    setup_events(overlays::num_base_events());
    setup_hooks(0);
    ModOrderIndex order = [this](size_t mod_index) { return get_mod_order_index(mod_index); };
    finish_event_setup(order);
    finish_hook_setup(order);
    loaded_game_index = game->second;
    return {};
}

void ModContext::close_mods() {
    std::lock_guard lock(mod_mutex);
    enabled_mods.clear();
    auto_enabled_mods.clear();
}

size_t ModContext::num_opened_mods() const { return 0; }

// With no opened mod, every by-index query is one about an unknown mod.
std::string ModContext::get_mod_id(size_t) const { return {}; }
std::string ModContext::get_mod_display_name(size_t) const { return {}; }
std::filesystem::path ModContext::get_mod_path(size_t) const { return {}; }
Version ModContext::get_mod_version(size_t) const { return {}; }
std::pair<std::string, std::string> ModContext::get_mod_import_info(size_t, size_t) const { return {}; }

DependencyStatus ModContext::is_dependency_met(size_t, const std::string&) const {
    // No opened mod declares a dependency.
    return DependencyStatus::NotDeclared;
}

bool ModContext::is_mod_deprecated(const std::string& mod_id, const Version& version) const {
    auto it = deprecated_mods.find(mod_id);
    if (it == deprecated_mods.end() || it->second.status == DeprecationStatus::NotDeprecated) return false;
    if (is_every_version(it->second.version)) return true;
    return !version_less(it->second.version, version);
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

std::string ModContext::get_mod_id_from_filename(const std::filesystem::path&) const { return {}; }
std::filesystem::path ModContext::get_mod_filename(const std::string&) const { return {}; }
size_t ModContext::get_mod_order_index(const std::string&) const { return SIZE_MAX; }
size_t ModContext::get_mod_order_index(size_t) const { return SIZE_MAX; }
std::optional<ModDetails> ModContext::get_details_for_mod(const std::string&) const { return std::nullopt; }
std::vector<ModDetails> ModContext::get_all_mod_details(const std::string&) { return {}; }
size_t ModContext::game_mode_count(const std::string&, bool) const { return 0; }
const config::ConfigSchema& ModContext::get_mod_config_schema(const std::string&) const { return empty_schema; }
config::Config* ModContext::get_mod_config(const std::string&) { return nullptr; }
const std::vector<char>& ModContext::get_mod_thumbnail(const std::string&) const { return empty_bytes; }

std::string ModContext::get_latest_game_mode_id() const {
    std::lock_guard lock(mod_mutex);
    return latest_game_mode_id;
}

// Changes of unknown mods change nothing and queue nothing.
void ModContext::enable_mod(const std::string&, bool, bool) {}
void ModContext::set_mod_index(const std::string&, const std::string&, size_t) {}
void ModContext::set_mod_config_value(size_t, const std::string&, const config::OptionValue&) {}
void ModContext::set_mod_config_value(const std::string&, const std::string&, const config::OptionValue&) {}
config::OptionValue ModContext::get_mod_config_value(size_t, const std::string&) const { return {}; }
config::OptionValue ModContext::get_mod_config_value(const std::string&, const std::string&) const { return {}; }

void ModContext::set_latest_game_mode_id(const std::string& game_mode_id) {
    {
        std::lock_guard lock(mod_mutex);
        latest_game_mode_id = game_mode_id;
    }
    enqueue(mod_configuration_thread_queue, ModConfigSetLatestGamemode{});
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
    nlohmann::json root = nlohmann::json::object();
    root["enabled_mods"] = nlohmann::json::array();
    for (const std::string& id : enabled_mods) root["enabled_mods"].push_back(id);
    root["mod_order"] = mod_order;
    root["latest_game_mode"] = latest_game_mode;
    {
        std::ofstream out = open_output_file_with_backup(path, std::ios::binary);
        if (!out.is_open()) return false;
        out << root.dump(4);
        out.close();
        if (out.fail()) return false;
    }
    return finalize_output_file_with_backup(path);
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
