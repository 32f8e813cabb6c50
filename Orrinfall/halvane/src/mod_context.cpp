#include "recomp/mod_context.hpp"

#include <cstdio>

namespace recomp::mods {

std::mutex mod_context_mutex;

ModContext& mod_context() {
    static ModContext context;
    return context;
}

void ModContext::register_game(const std::string& mod_game_id) { games_.push_back(mod_game_id); }

std::vector<ModOpenErrorDetails> ModContext::scan_mod_folder(const std::filesystem::path& folder) {
    (void)folder;
    return {};
}

void ModContext::load_mods_config() {}

std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry& entry, const std::string& game_mode_id,
                                                       uint8_t* rdram, int32_t base_address, uint32_t& ram_used) {
    (void)entry;
    (void)game_mode_id;
    (void)rdram;
    (void)base_address;
    ram_used = 0;
    return {};
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string& mod_id) const {
    (void)mod_id;
    return std::nullopt;
}

std::vector<ModDetails> ModContext::get_all_mod_details(const std::string& mod_game_id) const {
    (void)mod_game_id;
    return {};
}

bool ModContext::is_mod_enabled(const std::string& mod_id) const {
    (void)mod_id;
    return false;
}

bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const {
    (void)mod_id;
    return false;
}

void ModContext::set_latest_game_mode_id(const std::string& game_mode_id) { latest_game_mode_id_ = game_mode_id; }
std::string ModContext::get_latest_game_mode_id() const { return latest_game_mode_id_; }

void ModContext::set_mods_config_path(const std::filesystem::path& path) { mods_config_path_ = path; }
void ModContext::set_mod_config_directory(const std::filesystem::path& path) { mod_config_directory_ = path; }

void initialize_mods() {
    const std::filesystem::path config = get_config_path();
    std::error_code ec;
    std::filesystem::create_directories(config / "mods", ec);
    std::filesystem::create_directories(config / "mod_config", ec);
    mod_context().set_mods_config_path(config / "mods.json");
    mod_context().set_mod_config_directory(config / "mod_config");
}

void scan_mods() {
    std::vector<ModOpenErrorDetails> errors;
    {
        std::lock_guard lock(mod_context_mutex);
        errors = mod_context().scan_mod_folder(get_config_path() / "mods");
    }
    for (const ModOpenErrorDetails& e : errors) {
        std::printf("Error opening mod %s: %s (%s)\n", e.mod_path.string().c_str(), error_to_string(e.error).c_str(),
                    e.error_param.c_str());
    }
    std::lock_guard lock(mod_context_mutex);
    mod_context().load_mods_config();
}

std::filesystem::path get_mods_directory() { return get_config_path() / "mods"; }

bool is_mod_enabled(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context().is_mod_enabled(mod_id);
}

bool is_mod_auto_enabled(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context().is_mod_auto_enabled(mod_id);
}

std::string get_latest_game_mode_id() {
    std::lock_guard lock(mod_context_mutex);
    return mod_context().get_latest_game_mode_id();
}

void set_latest_game_mode_id(const std::string& game_mode_id) {
    std::lock_guard lock(mod_context_mutex);
    mod_context().set_latest_game_mode_id(game_mode_id);
}

std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context().get_all_mod_details(mod_game_id);
}

std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context().get_details_for_mod(mod_id);
}

std::string deprecation_status_to_message(DeprecationStatus status) {
    switch (status) {
    case DeprecationStatus::Integrated: return "This mod has already been integrated into the game";
    case DeprecationStatus::VersionCausesIssues: return "This version of the mod is known to cause issues. Please update it";
    case DeprecationStatus::CausesIssues: return "This mod is known to cause issues. Please uninstall it";
    default: return "Reason is unknown";
    }
}

} // namespace recomp::mods
