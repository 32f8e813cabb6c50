// The mod system's context: the one object the runtime asks to open, load
// and describe mods. This is the least context: it knows games, opens no
// mods and loads nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recomp/game.hpp"
#include "recomp/mod_errors.hpp"

namespace recomp::mods {

struct ModDetails {
    std::string mod_id;
    std::string display_name;
    bool custom_gamemode = false;
};

enum class DeprecationStatus : int32_t {
    NotDeprecated = 0,
    Integrated = 1,
    VersionCausesIssues = 2,
    CausesIssues = 3,
};

class ModContext {
public:
    void set_mods_config_path(const std::filesystem::path& path);
    void set_mod_config_directory(const std::filesystem::path& path);
    void register_game(const std::string& mod_game_id);
    std::vector<ModOpenErrorDetails> scan_mod_folder(const std::filesystem::path& folder);
    void load_mods_config();
    std::vector<ModLoadErrorDetails> load_mods(const GameEntry& entry, const std::string& game_mode_id, uint8_t* rdram,
                                               int32_t base_address, uint32_t& ram_used);
    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) const;
    std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    void set_latest_game_mode_id(const std::string& game_mode_id);
    std::string get_latest_game_mode_id() const;

private:
    std::vector<std::string> games_;
    std::filesystem::path mods_config_path_;
    std::filesystem::path mod_config_directory_;
    std::string latest_game_mode_id_;
};

// Guards every call into the context.
extern std::mutex mod_context_mutex;
ModContext& mod_context();

// Start of the mod system: the folders "mods" and "mod_config" under the
// config path and the context's paths, then a scan of the mods folder whose
// failures are printed, then "mods.json".
void initialize_mods();
void scan_mods();

// A mod held in memory, opened at the next scan. The bytes are not copied:
// they must stay valid until the program ends.
void register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> mod_bytes);

// Locked forwards to the context.
std::filesystem::path get_mods_directory();
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
std::string get_latest_game_mode_id();
void set_latest_game_mode_id(const std::string& game_mode_id);
std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id);
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
std::string deprecation_status_to_message(DeprecationStatus status);

} // namespace recomp::mods
