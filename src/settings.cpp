#include "settings.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// What a load found wrong with settings it still used: each value brought
// into its range, each array left out for its shape.
using LoadNotes = std::vector<std::string>;

// A wrong type, named by its key: the whole file is unusable.
[[noreturn]] void wrong_type(const std::string& key, const char* wanted) {
    throw std::invalid_argument("\"" + key + "\" is not " + wanted);
}

// A JSON number as an integer clamped to lo..hi. The clamp happens before the
// conversion, so no value (1e300, 2^40, a fraction) turns into garbage; a
// fraction is truncated toward zero. Anything but a number throws.
int32_t clamped_int(const json& value, int32_t lo, int32_t hi, const std::string& key, LoadNotes& notes) {
    int32_t v = 0;
    if (value.is_number_unsigned()) {
        v = std::max(static_cast<int32_t>(std::min<uint64_t>(value.get<uint64_t>(), static_cast<uint64_t>(hi))), lo);
    } else if (value.is_number_integer()) {
        v = static_cast<int32_t>(std::clamp<int64_t>(value.get<int64_t>(), lo, hi));
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        v = static_cast<int32_t>(std::clamp<double>(d, lo, hi));
        if (d > lo - 1.0 && d < hi + 1.0) return v; // a fraction inside the range
    } else {
        wrong_type(key, "a number");
    }
    if (!(value == json(v)))
        notes.push_back("\"" + key + "\" " + value.dump() + " is outside " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", " + std::to_string(v) + " is used");
    return v;
}

bool boolean(const json& value, const std::string& key) {
    if (!value.is_boolean()) wrong_type(key, "true or false");
    return value.get<bool>();
}

double number(const json& value, const std::string& key) {
    if (!value.is_number()) wrong_type(key, "a number");
    return value.get<double>();
}

int32_t int_key(const json& doc, const char* key, int32_t fallback, int32_t lo, int32_t hi, LoadNotes& notes) {
    auto it = doc.find(key);
    return it == doc.end() ? fallback : clamped_int(*it, lo, hi, key, notes);
}

bool bool_key(const json& doc, const char* key, bool fallback) {
    auto it = doc.find(key);
    return it == doc.end() ? fallback : boolean(*it, key);
}

// Everything after parsing; throws on a wrong type anywhere, with the key.
GameSettings settings_from_json(const json& doc, LoadNotes& notes) {
    if (!doc.is_object()) throw std::invalid_argument("it is not a JSON object");
    GameSettings s{};
    s.aspect = int_key(doc, "aspect", s.aspect, 0, 2, notes);
    s.fps = int_key(doc, "fps", s.fps, 0, 3, notes);
    s.msaa = int_key(doc, "msaa", s.msaa, 0, 3, notes);
    s.resolution = int_key(doc, "resolution", s.resolution, 0, 4, notes);
    s.fullscreen = bool_key(doc, "fullscreen", s.fullscreen);
    if (auto it = doc.find("deadzone"); it != doc.end()) {
        const double d = number(*it, "deadzone");
        s.deadzone = static_cast<float>(std::clamp(d, 0.05, 0.5));
        if (d < 0.05 || d > 0.5)
            notes.push_back("\"deadzone\" " + it->dump() + " is outside 0.05 to 0.5, " + (d < 0.05 ? "0.05" : "0.5") +
                            " is used");
    }
    // Older files had one switch for both texture packs.
    const bool texture_pack = bool_key(doc, "texture_pack", true);
    s.course_texture_pack = bool_key(doc, "course_texture_pack", texture_pack);
    s.character_texture_pack = bool_key(doc, "character_texture_pack", texture_pack);

    if (auto it = doc.find("gameplay_mods"); it != doc.end()) {
        if (it->is_array() && it->size() == gameplay_mod_count) {
            for (std::size_t i = 0; i < gameplay_mod_count; i++)
                s.gameplay_mods[i] = boolean((*it)[i], "gameplay_mods");
        } else {
            notes.push_back("\"gameplay_mods\" is not a list of " + std::to_string(gameplay_mod_count) +
                            ", every mod is off");
        }
    }

    if (auto it = doc.find("bindings"); it != doc.end()) {
        if (it->is_array() && it->size() == input_action_count) {
            for (std::size_t i = 0; i < input_action_count; i++) {
                const json& entry = (*it)[i];
                const std::string name = "bindings[" + std::to_string(i) + "]";
                if (!entry.is_array() || entry.size() < 4) wrong_type(name, "four numbers");
                InputBinding& b = s.bindings[i];
                b.key = clamped_int(entry[0], 0, 511, name + " key", notes);
                b.button = clamped_int(entry[1], -1, 20, name + " button", notes);
                b.axis = clamped_int(entry[2], -1, 5, name + " axis", notes);
                b.direction = number(entry[3], name + " direction") < 0 ? -1 : 1;
            }
        } else {
            notes.push_back("\"bindings\" is not a list of " + std::to_string(input_action_count) +
                            ", the default bindings are used");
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

// The copy of `file` kept beside it under an ".unreadable" name already,
// if there is one: the same file, or one with the same bytes.
std::optional<fs::path> kept_copy(const fs::path& file) {
    std::error_code ec;
    std::optional<std::string> bytes;
    for (unsigned n = 0;; n++) {
        const fs::path candidate = file.string() + ".unreadable" + (n == 0 ? "" : "." + std::to_string(n));
        if (!entry_exists(candidate)) return std::nullopt;
        if (fs::equivalent(file, candidate, ec)) return candidate;
        if (!bytes) {
            std::ifstream in(file, std::ios::binary);
            bytes = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in && !in.eof()) return std::nullopt;
        }
        std::ifstream kept(candidate, std::ios::binary);
        if (kept && std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()) == *bytes)
            return candidate;
    }
}

// Keeps `file` beside itself under the next free ".unreadable" name (unless
// a copy is kept already); the name, or the reason it could not be kept.
drimzel::Result<fs::path> keep_unreadable(const fs::path& file) {
    if (std::optional<fs::path> kept = kept_copy(file)) return *kept;
    const fs::path backup = unused_backup_name(file);
    try {
        keep_beside(file, backup);
    } catch (const std::exception& e) {
        return drimzel::fail(e.what());
    }
    return backup;
}

// The defaults stand for a file that cannot be used: one warning that says
// why, and the file kept aside as the first save would keep it.
void refuse_settings_file(const fs::path& file, const std::string& why) {
    game_settings = GameSettings{};
    unreadable_settings_file = file;
    const drimzel::Result<fs::path> kept = keep_unreadable(file);
    const std::string where =
        kept ? "it is kept as " + kept->string() : "keeping a copy of it failed (" + kept.error().message + ")";
    drimzel::log::warning(drimzel::log::host, "Settings file %s can't be used (%s): the default settings are used; %s",
                          file.c_str(), why.c_str(), where.c_str());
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
        drimzel::log::warning(drimzel::log::host,
                              "Settings file %s is not a file: the default settings are used, and saving the "
                              "settings moves it aside",
                              file.c_str());
        return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A file that is there but cannot be opened is kept like a broken one.
        if (entry_exists(file)) refuse_settings_file(file, std::string("it can't be opened: ") + std::strerror(errno));
        return;
    }
    LoadNotes notes;
    try {
        const json doc = json::parse(in);
        game_settings = settings_from_json(doc, notes);
    } catch (const json::parse_error& e) {
        // The library's text after its "[json.exception.parse_error.101] ".
        const std::string what = e.what();
        const std::size_t end = what.find("] ");
        refuse_settings_file(file, "it is not JSON: " + (end == std::string::npos ? what : what.substr(end + 2)));
        return;
    } catch (const std::exception& e) {
        refuse_settings_file(file, e.what());
        return;
    }
    if (notes.empty()) return;
    std::string text;
    for (const std::string& note : notes) text += (text.empty() ? "" : "; ") + note;
    drimzel::log::warning(drimzel::log::host, "Settings file %s: %s", file.c_str(), text.c_str());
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
        } else if (unreadable_settings_file && *unreadable_settings_file == file && entry_exists(file) &&
                   !kept_copy(file)) {
            // The load kept it aside already, unless that failed then.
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
