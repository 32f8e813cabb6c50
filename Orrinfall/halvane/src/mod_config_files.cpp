// The registry's file formats: "mods.json" (enabled mods, load order,
// latest game mode) and the per-mod configuration files with their storage.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "recomp/files.hpp"
#include "recomp/mod_context.hpp"

namespace recomp::mods {

// A set has no stable order, so the enabled ids are sorted to give the same text for the same
// choice. The load order is written as it stands, since there the sequence is the information.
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

// Returns false only if neither the file nor its backup holds valid JSON, and then leaves the
// outputs alone. Valid JSON with unexpected contents still returns true, and each field is judged
// by itself.
bool parse_mods_config(const std::filesystem::path& path, std::string& latest_game_mode,
                       std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order) {
    auto parse = [](std::ifstream stream, nlohmann::json& out) {
        if (!stream.is_open()) return false;
        // With exceptions turned off, a syntax error yields a discarded value, which makes the
        // caller turn to the backup.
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
        // All or nothing: ["a", 1, "b"] enables none of them.
        if (all_strings) {
            for (const auto& e : *it) enabled_mods.insert(e.get<std::string>());
        }
    }
    if (auto it = root.find("mod_order"); it != root.end() && it->is_array()) {
        mod_order.clear();
        for (const auto& e : *it) {
            if (!e.is_string()) {
                // One entry that is not a string voids the whole order, so no partial order is
                // used.
                mod_order.clear();
                break;
            }
            mod_order.push_back(e.get<std::string>());
        }
    }
    if (auto it = root.find("latest_game_mode"); it != root.end()) {
        // A missing key keeps the caller's value, but a value of another type clears it.
        latest_game_mode = it->is_string() ? it->get<std::string>() : std::string();
    }
    return true;
}

bool save_mods_config(const std::filesystem::path& path, const std::string& latest_game_mode,
                      const std::unordered_set<std::string>& enabled_mods, const std::vector<std::string>& mod_order) {
    return write_text_with_backup(path, mods_config_json(latest_game_mode, enabled_mods, mod_order).dump(4));
}

// Accepts a file only if it names this mod and has an object under "storage". The lambda owns a
// copy of mod_id, so it does not depend on the caller's string.
bool parse_mod_config_storage(const std::string& mod_id, config::Config& config) {
    return config.load_config([mod_id](const nlohmann::json& json) {
        if (!json.is_object()) return false;
        auto id = json.find("mod_id");
        // The type test has to come before get_ref, which throws on a value that is not a string.
        if (id == json.end() || !id->is_string() || id->get_ref<const std::string&>() != mod_id) return false;
        auto storage = json.find("storage");
        return storage != json.end() && storage->is_object();
    });
}

// Writes the two keys that parse_mod_config_storage insists on, plus two versions that it does not
// check.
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

} // namespace recomp::mods
