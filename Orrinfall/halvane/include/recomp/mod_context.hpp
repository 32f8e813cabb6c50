// The mod system's context: the one object the runtime asks to open, load
// and describe mods. This is the least context: it knows games, opens no
// mods and loads nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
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

class ModContext {
public:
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
    std::string latest_game_mode_id_;
};

// Guards every call into the context.
extern std::mutex mod_context_mutex;
ModContext& mod_context();

// Start of the mod system: the folders, then a scan of the mods folder whose
// failures are printed.
void initialize_mods();
void scan_mods();

} // namespace recomp::mods
