#include "settings.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "drimzel/durable_file.hpp"
#include "drimzel/log.hpp"
#include "recomp/files.hpp"

namespace drimzel {

GameSettings game_settings{};

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The settings.json that the last load found but could not read. The first
// save keeps it under a second name before replacing it, so one bad value
// does not cost the user the whole file.
std::optional<fs::path> unreadable_settings_file;

// A JSON number as an integer clamped to lo..hi. The clamp happens before the
// conversion, so no value (1e300, 2^40, a fraction) turns into garbage; a
// fraction is truncated toward zero. Anything but a number throws.
int32_t clamped_int(const json& value, int32_t lo, int32_t hi) {
    if (value.is_number_unsigned()) {
        const uint64_t v = std::min<uint64_t>(value.get<uint64_t>(), static_cast<uint64_t>(hi));
        return std::max(static_cast<int32_t>(v), lo);
    }
    if (value.is_number_integer()) {
        return static_cast<int32_t>(std::clamp<int64_t>(value.get<int64_t>(), lo, hi));
    }
    if (value.is_number_float()) {
        return static_cast<int32_t>(std::clamp<double>(value.get<double>(), lo, hi));
    }
    throw std::invalid_argument("not a number");
}

bool boolean(const json& value) {
    if (!value.is_boolean()) throw std::invalid_argument("not a boolean");
    return value.get<bool>();
}

double number(const json& value) {
    if (!value.is_number()) throw std::invalid_argument("not a number");
    return value.get<double>();
}

int32_t int_key(const json& doc, const char* key, int32_t fallback, int32_t lo, int32_t hi) {
    auto it = doc.find(key);
    return it == doc.end() ? fallback : clamped_int(*it, lo, hi);
}

bool bool_key(const json& doc, const char* key, bool fallback) {
    auto it = doc.find(key);
    return it == doc.end() ? fallback : boolean(*it);
}

// Everything after parsing; throws on a wrong type anywhere.
GameSettings settings_from_json(const json& doc) {
    if (!doc.is_object()) throw std::invalid_argument("not an object");
    GameSettings s{};
    s.aspect = int_key(doc, "aspect", s.aspect, 0, 2);
    s.fps = int_key(doc, "fps", s.fps, 0, 3);
    s.msaa = int_key(doc, "msaa", s.msaa, 0, 3);
    s.resolution = int_key(doc, "resolution", s.resolution, 0, 4);
    s.fullscreen = bool_key(doc, "fullscreen", s.fullscreen);
    if (auto it = doc.find("deadzone"); it != doc.end()) {
        s.deadzone = static_cast<float>(std::clamp(number(*it), 0.05, 0.5));
    }
    // Older files had one switch for both texture packs.
    const bool texture_pack = bool_key(doc, "texture_pack", true);
    s.course_texture_pack = bool_key(doc, "course_texture_pack", texture_pack);
    s.character_texture_pack = bool_key(doc, "character_texture_pack", texture_pack);

    if (auto it = doc.find("gameplay_mods"); it != doc.end() && it->is_array() && it->size() == gameplay_mod_count) {
        for (std::size_t i = 0; i < gameplay_mod_count; i++) s.gameplay_mods[i] = boolean((*it)[i]);
    }

    if (auto it = doc.find("bindings"); it != doc.end() && it->is_array() && it->size() == input_action_count) {
        for (std::size_t i = 0; i < input_action_count; i++) {
            const json& entry = (*it)[i];
            if (!entry.is_array() || entry.size() < 4) throw std::invalid_argument("binding is not four numbers");
            InputBinding& b = s.bindings[i];
            b.key = clamped_int(entry[0], 0, 511);
            b.button = clamped_int(entry[1], -1, 20);
            b.axis = clamped_int(entry[2], -1, 5);
            b.direction = number(entry[3]) < 0 ? -1 : 1;
        }
    }
    return s;
}

json settings_to_json(const GameSettings& s) {
    json doc = json::object();
    doc["msaa"] = s.msaa;
    doc["resolution"] = s.resolution;
    doc["aspect"] = s.aspect;
    doc["fps"] = s.fps;
    doc["fullscreen"] = s.fullscreen;
    doc["deadzone"] = static_cast<double>(s.deadzone);
    doc["bindings"] = json::array();
    for (const InputBinding& b : s.bindings) doc["bindings"].push_back({b.key, b.button, b.axis, b.direction});
    doc["course_texture_pack"] = s.course_texture_pack;
    doc["character_texture_pack"] = s.character_texture_pack;
    doc["gameplay_mods"] = s.gameplay_mods;
    return doc;
}

// A name beside `file` that is not taken yet: "<name>.unreadable", then
// "<name>.unreadable.1", "<name>.unreadable.2", ...
fs::path unused_backup_name(const fs::path& file) {
    const fs::path base = file.string() + ".unreadable";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(base, ec))) return base;
    for (unsigned n = 1;; n++) {
        fs::path candidate = base.string() + "." + std::to_string(n);
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Whether something other than a regular file (a folder, a pipe, a socket,
// a device) holds the path. A link is followed and judged by what it points
// to; a link that leads nowhere is no entry in the way (opening it fails).
bool in_the_way(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st) && !fs::is_regular_file(st);
}

// Keeps `file` under the name `backup` too, without taking it away: a hard
// link, or a copy on disk where the file system cannot link. Throws when
// neither works.
void keep_beside(const fs::path& file, const fs::path& backup) {
    std::error_code ec;
    fs::create_hard_link(file, backup, ec);
    if (ec) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in || !drimzel::write_synced_file(backup, bytes)) throw std::runtime_error("keeping a copy failed");
    }
    drimzel::sync_directory(backup.parent_path());
}

} // namespace

fs::path settings_directory() {
    if (const char* configured = std::getenv("DZL_LAUNCHER_CONFIG")) return fs::path(configured);
    if (char* pref = SDL_GetPrefPath("", "DrimzelRecompiled")) {
        fs::path dir(pref);
        SDL_free(pref);
        return dir;
    }
    return fs::path("userdata");
}

fs::path mods_directory() {
    fs::path base(".");
    if (char* path = SDL_GetBasePath()) {
        base = path;
        SDL_free(path);
    }
    return base / "mods";
}

bool mod_installed(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && ::access(file.c_str(), R_OK) == 0;
}

void load_settings() {
    game_settings = GameSettings{};
    const fs::path file = settings_directory() / "settings.json";
    unreadable_settings_file.reset();

    // No folder or pipe is opened as the file (a pipe would block the load).
    if (in_the_way(file)) {
        unreadable_settings_file = file;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A file that is there but cannot be opened is kept like a broken one.
        if (entry_exists(file)) unreadable_settings_file = file;
        return;
    }
    try {
        const json doc = json::parse(in);
        game_settings = settings_from_json(doc);
    } catch (const std::exception&) {
        game_settings = GameSettings{};
        unreadable_settings_file = file;
    }
}

bool save_settings(std::string& error) {
    const drimzel::ReplaceOptions replace = drimzel::ReplaceOptions::with_name("settings.tmp");
    fs::path tmp;
    try {
        const std::string text = settings_to_json(game_settings).dump(2);
        const fs::path dir = settings_directory();
        fs::create_directories(dir);
        const fs::path file = dir / "settings.json";
        tmp = drimzel::temporary_path(file, replace);
        if (!drimzel::write_synced_file(tmp, drimzel::as_bytes(text))) throw std::runtime_error("write failed");

        // The unreadable file gets its second name before the new one is
        // renamed over it, so settings.json is there at every moment. A
        // folder or other entry that is no file cannot be linked, copied or
        // renamed over: it is moved aside whole under that name first.
        if (in_the_way(file)) {
            const fs::path backup = unused_backup_name(file);
            fs::rename(file, backup);
            drimzel::sync_directory(dir);
            drimzel::log::warning(drimzel::log::host, "Moved the settings entry that is not a file aside as %s",
                                  backup.c_str());
        } else if (unreadable_settings_file && *unreadable_settings_file == file && entry_exists(file)) {
            const fs::path backup = unused_backup_name(file);
            keep_beside(file, backup);
            drimzel::log::warning(drimzel::log::host, "Kept the unreadable settings file as %s", backup.c_str());
        }
        tmp.clear();
        if (!drimzel::commit_replacement(file, replace)) throw std::runtime_error("replace failed");
        unreadable_settings_file.reset();
    } catch (const std::exception&) {
        // Drop a half-written temporary file; unlink never removes a folder.
        if (!tmp.empty()) ::unlink(tmp.c_str());
        error = save_settings_message;
        return false;
    }
    error.clear();
    return true;
}

} // namespace drimzel
