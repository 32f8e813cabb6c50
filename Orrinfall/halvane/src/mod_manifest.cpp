/*
 * Turns a mod's mod.json into a ModManifest and reads files out of the mod's container, be it a
 * zip archive or a folder. parse_manifest goes through the JSON field by field with small helpers
 * that return a status, and the first failure ends the parse, leaving the manifest partly filled.
 * Config options are checked and added to the caller's Config in one pass, and the links between
 * them are read in a second. Both container classes follow one contract: read_file returns a whole
 * file and reports success through exists, within a size limit that max_mod_file_size picks by
 * name.
 */
#include "recomp/mod_manifest.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>

namespace recomp::mods {
namespace {

using config::ConfigOptionType;
using nlohmann::json;

// The type names as the schema must spell them; matching is case-sensitive, so "bool" is refused.
const std::map<std::string, ConfigOptionType> config_option_map = {
    {"Enum", ConfigOptionType::Enum},
    {"Number", ConfigOptionType::Number},
    {"String", ConfigOptionType::String},
    {"Bool", ConfigOptionType::Bool},
};

// Collects into a local list first, so out changes only when every element is a string. An empty
// array succeeds and empties out.
bool get_to_vec(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    std::vector<std::string> result;
    for (const json& element : value) {
        if (!element.is_string()) return false;
        result.push_back(element.get<std::string>());
    }
    out = std::move(result);
    return true;
}

// A string or boolean member; a missing optional key stores the default.
template <typename T>
ModOpenStatus try_get(T& out, const json& object, const std::string& key, bool required, const T& default_value,
                      ModOpenError missing = ModOpenError::MissingManifestField,
                      ModOpenError wrong_type = ModOpenError::IncorrectManifestFieldType) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) return mod_failure(missing, key);
        out = default_value;
        return {};
    }
    bool ok;
    // Any T other than bool is checked as a string, so a numeric T would need a branch of its own.
    // A key that is present with the value null counts as the wrong type, not as missing.
    if constexpr (std::is_same_v<T, bool>) ok = it->is_boolean();
    else ok = it->is_string();
    if (!ok) return mod_failure(wrong_type, key);
    out = it->template get<T>();
    return {};
}

ModOpenStatus try_get_vec(std::vector<std::string>& out, const json& object, const std::string& key, bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) return mod_failure(ModOpenError::MissingManifestField, key);
        // Unlike try_get, a missing optional key leaves out as it was instead of storing a
        // default.
        return {};
    }
    if (!get_to_vec(*it, out)) return mod_failure(ModOpenError::IncorrectManifestFieldType, key);
    return {};
}

ModOpenStatus try_get_version(Version& out, const json& object, const std::string& key, ModOpenError invalid) {
    std::string text;
    if (ModOpenStatus status = try_get(text, object, key, true, std::string{}); !status) return status;
    // The failure carries the text that could not be read, since that helps the user more than the
    // key. A missing or non-string version has already been reported by try_get under the key.
    if (!Version::from_string(text, out)) return mod_failure(invalid, text);
    return {};
}

// Called once for each of the two dependency lists, appending to the same manifest both times. The
// optional flag comes from the list an entry stands in, not from its text.
ModOpenStatus get_dependencies(ModManifest& manifest, const json& object, const std::string& key, bool optional) {
    std::vector<std::string> texts;
    if (ModOpenStatus status = try_get_vec(texts, object, key, false); !status) return status;
    for (const std::string& text : texts) {
        Dependency dep;
        if (!parse_dependency(text, dep)) return mod_failure(ModOpenError::InvalidDependencyString, text);
        dep.optional = optional;
        // The size before the push is the index the entry is about to get, and the id is copied
        // before dep is moved away. For an id listed twice the first index stays in the map, so a
        // mod named in both lists is looked up as required, since that list is read first.
        manifest.dependencies_by_id.emplace(dep.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(std::move(dep));
    }
    return {};
}

// Both kinds of slash are refused on every platform, so a manifest is judged the same everywhere.
// An embedded NUL is refused because system calls would end the name there. "physics" passes,
// "../physics" does not.
bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Reads a double-valued number key of a Number option.
ModOpenStatus number_key(const json& option, const char* key, double& out) {
    auto it = option.find(key);
    // A missing key leaves out alone, so the default already held by ConfigOptionNumber stays in
    // force.
    if (it == option.end()) return {};
    // Whole numbers are accepted as well: 5 in the file is read as 5.0.
    if (!it->is_number()) return mod_failure(ModOpenError::IncorrectConfigSchemaType, key);
    out = it->get<double>();
    return {};
}

// Checks one option and, if cfg is given, adds it. With a null cfg the same checks run but nothing
// is stored. The option is added only at the very end, so a faulty one never reaches cfg half
// filled.
ModOpenStatus parse_option(const json& option, config::Config* cfg) {
    using E = ModOpenError;
    if (!option.is_object()) return mod_failure(E::MissingConfigSchemaField, "id");
    config::ConfigOption result;
    if (ModOpenStatus status = try_get(result.id, option, "id", true, std::string{}, E::MissingConfigSchemaField,
                                       E::IncorrectConfigSchemaType);
        !status)
        return status;
    if (ModOpenStatus status = try_get(result.name, option, "name", true, std::string{}, E::MissingConfigSchemaField,
                                       E::IncorrectConfigSchemaType);
        !status)
        return status;
    if (ModOpenStatus status = try_get(result.description, option, "description", false, std::string{},
                                       E::MissingConfigSchemaField, E::IncorrectConfigSchemaType);
        !status)
        return status;
    auto type_it = option.find("type");
    if (type_it == option.end()) return mod_failure(E::MissingConfigSchemaField, "type");
    // A type that is not a string is treated like an unknown name, so both end in the same error.
    auto kind = type_it->is_string() ? config_option_map.find(type_it->get<std::string>()) : config_option_map.end();
    if (kind == config_option_map.end()) return mod_failure(E::IncorrectConfigSchemaType, "type");
    result.type = kind->second;

    switch (result.type) {
    case ConfigOptionType::Enum: {
        config::ConfigOptionEnum data;
        auto opts = option.find("options");
        if (opts != option.end()) {
            std::vector<std::string> names;
            if (!get_to_vec(*opts, names)) return mod_failure(E::IncorrectConfigSchemaType, "options");
            for (size_t i = 0; i < names.size(); i++) {
                // An option's value is its position in the array: ["Low", "High"] gives 0 and 1.
                // Reordering the names in a manifest therefore changes the values they stand for.
                if (!data.can_add_option(names[i], (uint32_t)i)) return mod_failure(E::DuplicateEnumStrings, "options");
                data.options.emplace_back((uint32_t)i, names[i]);
            }
        }
        auto def = option.find("default");
        if (def != option.end()) {
            if (!def->is_string()) return mod_failure(E::IncorrectConfigSchemaType, "default");
            // The default is written as a name but stored as the number: with ["Low", "High"],
            // "High" becomes 1. A name missing from the list is an invalid default, not a wrong
            // type.
            auto choice = data.find_option_from_string(def->get_ref<const std::string&>());
            if (choice == data.options.end()) return mod_failure(E::InvalidConfigSchemaDefault, "default");
            data.default_value = choice->value;
        }
        result.data = std::move(data);
        break;
    }
    case ConfigOptionType::Number: {
        config::ConfigOptionNumber data;
        if (ModOpenStatus status = number_key(option, "min", data.min); !status) return status;
        if (ModOpenStatus status = number_key(option, "max", data.max); !status) return status;
        if (ModOpenStatus status = number_key(option, "step", data.step); !status) return status;
        // A whole number of decimal places, compared as a double so no value
        // from the file is converted outside the range of an integer.
        double precision = 0;
        if (ModOpenStatus status = number_key(option, "precision", precision); !status) return status;
        // 2 and 2.0 pass, while 2.5 and -1 are refused. The range is tested before the cast,
        // because converting a double that does not fit an int32_t is undefined behaviour.
        if (!(precision >= 0 && precision <= config::max_number_precision) || precision != std::trunc(precision)) {
            return mod_failure(E::IncorrectConfigSchemaType, "precision");
        }
        data.precision = static_cast<int32_t>(precision);
        auto percent = option.find("percent");
        if (percent != option.end()) {
            if (!percent->is_boolean()) return mod_failure(E::IncorrectConfigSchemaType, "percent");
            data.percent = percent->get<bool>();
        }
        if (ModOpenStatus status = number_key(option, "default", data.default_value); !status) return status;
        result.data = data;
        break;
    }
    case ConfigOptionType::String: {
        config::ConfigOptionString data;
        if (ModOpenStatus status = try_get(data.default_value, option, "default", false, std::string{},
                                           E::MissingConfigSchemaField, E::IncorrectConfigSchemaType);
            !status)
            return status;
        result.data = std::move(data);
        break;
    }
    case ConfigOptionType::Bool: {
        config::ConfigOptionBool data;
        if (ModOpenStatus status = try_get(data.default_value, option, "default", false, false,
                                           E::MissingConfigSchemaField, E::IncorrectConfigSchemaType);
            !status)
            return status;
        result.data = data;
        break;
    }
    }
    if (cfg != nullptr) cfg->add_option(result);
    return {};
}

// "disabled_from" / "hidden_from" of one option, read after every option exists.
ModOpenStatus parse_option_dependency(const json& option, const char* key, bool hidden, config::Config& cfg) {
    // Makes one option depend on the value of another, the source. Bad input of any kind gives the
    // same error for the key, so the caller learns which relation is wrong but not which part of
    // it.
    ModOpenError fail =
        hidden ? ModOpenError::InvalidHiddenOptionDependency : ModOpenError::InvalidDisableOptionDependency;
    auto it = option.find(key);
    if (it == option.end()) return {};
    auto refuse = [&] { return mod_failure(fail, key); };
    if (!it->is_object()) return refuse();
    auto id = it->find("id");
    // The source must be an option already in cfg. As every option was added beforehand, it may
    // stand later in the file than the one depending on it.
    if (id == it->end() || !id->is_string() || !cfg.has_option(id->get<std::string>())) return refuse();
    auto matches = it->find("matches");
    if (matches == it->end()) return refuse();
    const config::ConfigOption& source = cfg.get_option(id->get<std::string>());
    std::vector<config::OptionValue> values;
    // The form of "matches" follows the source's type: a single boolean for a Bool, an array of
    // option names for an Enum. The names are turned into the numeric values that the option
    // stores.
    if (source.type == ConfigOptionType::Bool) {
        if (matches->is_boolean()) values.emplace_back(matches->get<bool>());
    } else if (source.type == ConfigOptionType::Enum && matches->is_array()) {
        const auto& e = std::get<config::ConfigOptionEnum>(source.data);
        for (const json& m : *matches) {
            if (!m.is_string()) break;
            auto choice = e.find_option_from_string(m.get_ref<const std::string&>());
            if (choice == e.options.end()) break;
            values.emplace_back(choice->value);
        }
    }
    // Number and String sources never fill the list, so they cannot be depended on; an empty array
    // is refused here too.
    if (values.empty()) return refuse();
    // The unchecked access relies on parse_option having already verified, for this same element,
    // that "id" is there and is a string.
    const std::string& dependent = option["id"].get_ref<const std::string&>();
    if (hidden) cfg.add_option_hidden_dependency(dependent, source.id, std::move(values));
    else cfg.add_option_disable_dependency(dependent, source.id, std::move(values));
    return {};
}

// Two passes over the same array: the first adds the options, the second links them, so that an
// option can refer to one defined after it.
ModOpenStatus parse_config_schema(const json& schema, config::Config* cfg) {
    if (!schema.is_object()) return mod_failure(ModOpenError::IncorrectManifestFieldType, "config_schema");
    auto options = schema.find("options");
    if (options == schema.end()) return mod_failure(ModOpenError::MissingConfigSchemaField, "options");
    if (!options->is_array()) return mod_failure(ModOpenError::IncorrectManifestFieldType, "options");
    for (const json& option : *options) {
        if (ModOpenStatus status = parse_option(option, cfg); !status) return status;
    }
    // The links can only be checked against options held in a Config, so without one they are not
    // looked at, and mistakes in them go unreported.
    if (cfg == nullptr) return {};
    for (const json& option : *options) {
        if (ModOpenStatus status = parse_option_dependency(option, "disabled_from", false, *cfg); !status)
            return status;
        if (ModOpenStatus status = parse_option_dependency(option, "hidden_from", true, *cfg); !status) return status;
    }
    return {};
}

} // namespace

// The limits go by exact path within the mod: "mod.json" at the root gets the manifest limit, but
// "data/mod.json" gets the general one.
uint64_t max_mod_file_size(const std::string& name) {
    if (name == "mod.json") return max_manifest_size;
    if (name == "thumb.png" || name == "thumb.dds") return max_thumbnail_size;
    return max_content_size;
}

// ---- Zip containers ----

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& mod_path, ModOpenError& error) {
    bool file_error = false;
    archive = dzl::zip::Archive::open_file(mod_path, &file_error);
    // The flag tells a file that could not be read from one that was read but is not a usable
    // archive.
    error = archive ? ModOpenError::Good : file_error ? ModOpenError::FileError : ModOpenError::InvalidZip;
}

ZipModFileHandle::ZipModFileHandle(std::span<const uint8_t> mod_bytes, ModOpenError& error) {
    archive = dzl::zip::Archive::open_memory(mod_bytes);
    error = archive ? ModOpenError::Good : ModOpenError::InvalidZip;
}

// Missing, too large and unextractable files all come back as exists false with no data. Callers
// must test exists, not emptiness, because an empty file is returned as an empty vector with
// exists true.
std::vector<char> ZipModFileHandle::read_file(const std::string& filepath, bool& exists) const {
    exists = false;
    if (!archive) return {};
    const dzl::zip::Entry* entry = archive->find(filepath);
    if (entry == nullptr) return {};
    auto bytes = archive->extract(*entry, max_mod_file_size(filepath));
    if (!bytes) return {};
    exists = true;
    return std::vector<char>(bytes->begin(), bytes->end());
}

// Looks only for the entry, so true does not promise that read_file can extract it within its
// limit.
bool ZipModFileHandle::file_exists(const std::string& filepath) const {
    return archive && archive->find(filepath) != nullptr;
}

// ---- Folder containers ----

LooseModFileHandle::LooseModFileHandle(const std::filesystem::path& mod_path, ModOpenError& error)
    : root_path(mod_path) {
    // The error_code form reports failures through ec instead of throwing. The status follows
    // symbolic links, so a link to a folder is accepted as a folder.
    std::error_code ec;
    auto status = std::filesystem::status(mod_path, ec);
    if (ec) error = ModOpenError::FileError;
    else if (!std::filesystem::is_directory(status)) error = ModOpenError::NotAFileOrFolder;
    else error = ModOpenError::Good;
}

std::vector<char> LooseModFileHandle::read_file(const std::string& filepath, bool& exists) const {
    exists = false;
    std::filesystem::path path = root_path / filepath;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // Checked before opening, since on some platforms a folder can be opened as a stream and would
    // fail only later.
    if (ec || !std::filesystem::is_regular_file(status)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in.good()) return {};
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // tellg gives -1 on failure, hence the sign test before the cast. The limit is applied before
    // the buffer is allocated, so an oversized file costs no memory.
    if (size < 0 || (uint64_t)size > max_mod_file_size(filepath)) return {};
    in.seekg(0, std::ios::beg);
    std::vector<char> bytes((size_t)size);
    // A read that comes up short, say because the file shrank after it was measured, counts as a
    // failure, so partial contents are not returned.
    if (!in.read(bytes.data(), size)) return {};
    exists = true;
    return bytes;
}

bool LooseModFileHandle::file_exists(const std::string& filepath) const {
    std::error_code ec;
    auto status = std::filesystem::status(root_path / filepath, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

// ---- The manifest ----

bool is_valid_mod_id(const std::string& id) {
    // The two special names used in dependencies: "*" is the game and "." the mod itself.
    if (id == "*" || id == ".") return true;
    if (id.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // A digit may not come first: "2fast" is refused, "_2fast" is fine. The explicit ranges admit
    // ASCII letters only, whatever the locale.
    if (!(id[0] == '_' || letter(id[0]))) return false;
    for (char c : id) {
        if (!(c == '_' || letter(c) || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Splits "id" or "id:version" at the first colon. Without a colon, find gives npos and substr
// takes the whole text as the id. out is written only on success, and its optional flag is left
// for get_dependencies to set.
bool parse_dependency(const std::string& text, Dependency& out) {
    size_t colon = text.find(':');
    std::string id = text.substr(0, colon);
    if (!is_valid_mod_id(id)) return false;
    // Stands when no version is given, so a bare "foo" asks for 0.0.0.
    Version version{0, 0, 0, ""};
    if (colon != std::string::npos && !Version::from_string(text.substr(colon + 1), version)) return false;
    out.mod_id = id;
    out.version = version;
    return true;
}

// Reads the fields one after another. cfg may be null, in which case the config schema is checked
// but its options are not kept.
ModOpenStatus parse_manifest(ModManifest& manifest, const std::vector<char>& manifest_data, config::Config* cfg) {
    // The last two arguments turn off exceptions and comments: broken JSON yields a discarded
    // value, tested next, and a comment in the file makes it broken.
    json root = json::parse(manifest_data.begin(), manifest_data.end(), nullptr, false, false);
    if (root.is_discarded()) return mod_failure(ModOpenError::FailedToParseManifest);
    if (!root.is_object()) return mod_failure(ModOpenError::InvalidManifestSchema);
    std::string game_id;
    if (ModOpenStatus status = try_get(game_id, root, "game_id", true, std::string{}); !status) return status;
    manifest.mod_game_ids = {game_id};
    if (ModOpenStatus status = try_get(manifest.mod_id, root, "id", true, std::string{}); !status) return status;
    // The id names the mod's files: it must be an identifier.
    if (!is_valid_mod_id(manifest.mod_id) || manifest.mod_id == "*" || manifest.mod_id == ".") {
        // is_valid_mod_id lets "*" and "." through because dependencies use them. As a mod's own
        // id they would clash with their special meaning when imports are linked.
        return mod_failure(ModOpenError::IncorrectManifestFieldType, "id");
    }
    if (ModOpenStatus status = try_get(manifest.display_name, root, "display_name", true, std::string{}); !status)
        return status;
    if (ModOpenStatus status = try_get(manifest.description, root, "description", false, std::string{}); !status)
        return status;
    if (ModOpenStatus status = try_get(manifest.short_description, root, "short_description", false, std::string{});
        !status)
        return status;
    if (ModOpenStatus status = try_get_version(manifest.version, root, "version", ModOpenError::InvalidVersionString);
        !status)
        return status;
    // The key must be there, but an empty array is accepted.
    if (ModOpenStatus status = try_get_vec(manifest.authors, root, "authors", true); !status) return status;
    if (ModOpenStatus status = try_get_version(manifest.minimum_recomp_version, root, "minimum_recomp_version",
                                               ModOpenError::InvalidMinimumRecompVersionString);
        !status)
        return status;
    if (ModOpenStatus status = try_get(manifest.enabled_by_default, root, "enabled_by_default", false, true); !status)
        return status;
    if (ModOpenStatus status = try_get(manifest.custom_gamemode, root, "custom_gamemode", false, false); !status)
        return status;
    // Required dependencies are read first, so they take precedence in dependencies_by_id over
    // optional ones with the same id.
    if (ModOpenStatus status = get_dependencies(manifest, root, "dependencies", false); !status) return status;
    if (ModOpenStatus status = get_dependencies(manifest, root, "optional_dependencies", true); !status) return status;

    auto libs = root.find("native_libraries");
    if (libs != root.end()) {
        if (!libs->is_object()) return mod_failure(ModOpenError::IncorrectManifestFieldType, "native_libraries");
        // Each key is a library name without its platform extension, and its value the list of
        // functions to take from it. The JSON object is kept sorted by key, so libraries are
        // listed, and later loaded, by name and not in file order.
        for (auto it = libs->begin(); it != libs->end(); ++it) {
            NativeLibraryManifest lib;
            lib.name = it.key();
            // The name becomes a path beside the mod: a plain file name only.
            if (!is_plain_file_name(lib.name) || !get_to_vec(it.value(), lib.exports)) {
                return mod_failure(ModOpenError::IncorrectManifestFieldType, "native_libraries");
            }
            manifest.native_libraries.push_back(std::move(lib));
        }
    }
    auto schema = root.find("config_schema");
    if (schema != root.end()) {
        if (ModOpenStatus status = parse_config_schema(*schema, cfg); !status) return status;
    }
    return {};
}

} // namespace recomp::mods
