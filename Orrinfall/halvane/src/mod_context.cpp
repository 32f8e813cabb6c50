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

// Nothing to prepare while the context opens no mods.
void initialize_mods() {}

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
}

} // namespace recomp::mods
