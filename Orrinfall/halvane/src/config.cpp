/*
 * Holds typed options with their current values and moves those values between memory and a JSON
 * file. The schema gives each option an index, which callbacks, dependencies and pending updates
 * are keyed by, while values are keyed by option id. With uses_temp_values, a set lands in
 * temp_storage and reaches storage when it is applied or saved; otherwise it goes straight to
 * storage. A change runs the option's callback, then rederives which dependents are disabled or
 * hidden, and queues updates in pending_updates. Options must be added before callbacks,
 * dependencies or a load can refer to them, since unknown ids are ignored.
 */
#include "recomp/config.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "drimzel/log.hpp"
#include "recomp/files.hpp"
#include "recomp/game.hpp"

namespace recomp::config {
namespace {

// ASCII only: bytes outside a to z, including those of multi-byte UTF-8 text, pass through
// unchanged whatever the locale.
char fold_upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (fold_upper(a[i]) != fold_upper(b[i])) return false;
    }
    return true;
}

// Position in OptionValue of the alternative that holds an option of this type, to compare with
// value.index(). The numbers follow the order in which OptionValue lists its alternatives, so
// reordering that variant means changing them too. 0 is the monostate that stands for no value.
size_t expected_alternative(ConfigOptionType type) {
    switch (type) {
    case ConfigOptionType::Enum:
        return 1;
    case ConfigOptionType::Number:
        return 2;
    case ConfigOptionType::String:
        return 3;
    case ConfigOptionType::Bool:
        return 4;
    }
    return 0;
}

// The option's data must hold the alternative that its type announces; std::get throws
// std::bad_variant_access on a mismatch.
OptionValue default_of(const ConfigOption& option) {
    switch (option.type) {
    case ConfigOptionType::Enum:
        return std::get<ConfigOptionEnum>(option.data).default_value;
    case ConfigOptionType::Number:
        return std::get<ConfigOptionNumber>(option.data).default_value;
    case ConfigOptionType::String:
        return std::get<ConfigOptionString>(option.data).default_value;
    case ConfigOptionType::Bool:
        return std::get<ConfigOptionBool>(option.data).default_value;
    }
    return std::monostate{};
}

// Double to a 32-bit signed integer, truncated toward zero; out-of-range
// values saturate and NaN gives 0.
int32_t saturate_to_i32(double v) {
    // NaN fails both comparisons below and would reach the cast, where converting it is undefined
    // behaviour.
    if (std::isnan(v)) return 0;
    // Both bounds are exact as doubles, so what gets past them fits once truncated: 3000000000.0
    // gives 2147483647, and -2.7 reaches the cast and gives -2.
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return (int32_t)v;
}

// A number read from a file, kept inside the option's range and precision.
double normalize_number(const ConfigOptionNumber& n, double v) {
    // Clamping and rounding would both let NaN through, so it is replaced by the default first.
    if (std::isnan(v)) return n.default_value;
    // std::clamp is undefined when the lower bound exceeds the upper, so an option with a reversed
    // range is left unclamped.
    if (n.min <= n.max) v = std::clamp(v, n.min, n.max);
    // Without decimals the fraction is dropped, not rounded: 7.9 becomes 7.
    if (n.precision <= 0) return std::trunc(v);
    // Rounds to the wanted number of decimals by scaling up and back. With precision 2, 3.14159
    // becomes 314.159, rounds to 314 and comes back as 3.14. Capping the precision bounds the
    // scale.
    double scale = std::pow(10.0, std::min(n.precision, max_number_precision));
    double r = std::round(v * scale) / scale;
    // A huge value can overflow to infinity when scaled; the clamped but unrounded value is then
    // kept.
    return std::isfinite(r) ? r : v;
}

// Gives nullopt both for a stream that did not open and for text that is not valid JSON, so the
// caller can go on to its next source in either case.
std::optional<nlohmann::json> parse_stream(std::ifstream& in) {
    if (!in.good()) return std::nullopt;
    // The last argument turns parse exceptions off; a syntax error then yields a discarded value,
    // tested below.
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

} // namespace

// Whatever is not one of these three words in some letter case counts as false, so a misspelt text
// cannot be told from a deliberate "off".
bool check_config_option_bool_string(std::string_view text) {
    return equal_folded(text, "true") || equal_folded(text, "on") || equal_folded(text, "yes");
}

// Values of different kinds are unequal even if they look alike, such as the number 1 and the enum
// value 1. Numbers are compared exactly and strings with their letter case.
bool option_values_equal(const OptionValue& a, const OptionValue& b) {
    // Once the indexes agree, b holds the same alternative as a, so the std::get in the visitor
    // cannot throw.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return true;
            else return x == std::get<T>(b);
        },
        a);
}

// ---- Enum choices ----

std::vector<ConfigOptionEnumOption>::const_iterator
ConfigOptionEnum::find_option_from_string(std::string_view text) const {
    // Takes the first match without regard to ASCII letter case, so a hand-edited "high" still
    // finds a choice spelled "High". The result is end() of options when nothing matches, and
    // adding a choice may invalidate it.
    return std::find_if(options.begin(), options.end(),
                        [&](const ConfigOptionEnumOption& o) { return equal_folded(o.text, text); });
}

std::vector<ConfigOptionEnumOption>::const_iterator ConfigOptionEnum::find_option_from_value(uint32_t value) const {
    return std::find_if(options.begin(), options.end(),
                        [&](const ConfigOptionEnumOption& o) { return o.value == value; });
}

// A new choice needs both a text and a value that are free. With "Low" = 0 present, "LOW" = 5 is
// refused for its text and "Off" = 0 for its value. Text has to be unique because files store it,
// and value because memory does.
bool ConfigOptionEnum::can_add_option(std::string_view text, uint32_t value) const {
    if (options.empty()) return true;
    return find_option_from_string(text) == options.end() && find_option_from_value(value) == options.end();
}

// ---- Dependencies ----

void ConfigOptionDependency::add_option_dependency(size_t dependent, size_t source, std::vector<OptionValue> values) {
    // Filed under the source, because a change arrives with the source's index and has to find
    // what depends on it. The set absorbs a repeated pair.
    dependents[source].insert(dependent);
    match_values[dependent] = std::move(values);
}

// Returns an entry for each dependent of the source, with false where the value does not match.
// The false entries matter: they let the caller enable or show an option again once the source
// moves off a matching value.
std::unordered_map<size_t, bool> ConfigOptionDependency::check_option_dependencies(size_t source,
                                                                                   const OptionValue& value) const {
    std::unordered_map<size_t, bool> result;
    auto it = dependents.find(source);
    if (it == dependents.end()) return result;
    for (size_t d : it->second) {
        bool match = false;
        auto values = match_values.find(d);
        if (values != match_values.end()) {
            match = std::any_of(values->second.begin(), values->second.end(),
                                [&](const OptionValue& v) { return option_values_equal(v, value); });
        }
        result[d] = match;
    }
    return result;
}

// ---- Config ----

Config::Config() : name("Mod Config"), is_mod_configuration(true) {}

// Builds a configuration that is not a mod's, so its file holds the values at the top level and
// sits directly in the config folder.
Config::Config(std::string name_, std::string id_, bool uses_temp_values_)
    : name(std::move(name_)), id(std::move(id_)), uses_temp_values(uses_temp_values_), is_mod_configuration(false) {
    file_name = id + ".json";
}

// The file name is derived from the id, so both change together; a later load or save uses the new
// file.
void Config::set_id(const std::string& id_) {
    id = id_;
    file_name = id + ".json";
}

void Config::set_mod_version(const std::string& version) { mod_version = version; }

// A mod's values sit one level down, beside its id and versions. On a mutable JSON value,
// operator[] creates a missing "storage" member as null, so this can add to the document it is
// given.
nlohmann::json& Config::get_config_storage_root(nlohmann::json& json) const {
    if (!is_mod_configuration) return json;
    return json["storage"];
}

// SIZE_MAX means the id is unknown. Callers must test for it before indexing schema.options.
size_t Config::index_of(const std::string& option_id) const {
    auto it = schema.options_by_id.find(option_id);
    return it == schema.options_by_id.end() ? SIZE_MAX : it->second;
}

// The index is the option's position in schema.options, taken before the push so that it names the
// new element. Other tables keep these indexes, so options must not be reordered or removed.
void Config::add_option(const ConfigOption& option) {
    size_t index = schema.options.size();
    schema.options.push_back(option);
    schema.options_by_id[option.id] = index;
    OptionValue d = default_of(option);
    storage[option.id] = d;
    // Both stores start from the same default, so a new option does not count as changed.
    if (uses_temp_values) temp_storage[option.id] = d;
}

void Config::add_enum_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, const std::vector<ConfigOptionEnumOption>& choices,
                             uint32_t default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Enum,
                ConfigOptionEnum{choices, default_value}});
}

void Config::add_number_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, double min, double max, double step, int32_t precision,
                               bool percent, double default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Number,
                ConfigOptionNumber{min, max, step, precision, percent, default_value}});
}

// A whole-number option from 0 to 100 in steps of 1. With precision 0, a value read from a file is
// clamped and truncated: 150.5 becomes 100.
void Config::add_percent_number_option(const std::string& option_id, const std::string& option_name,
                                       const std::string& description, double default_value, bool hidden) {
    add_number_option(option_id, option_name, description, 0, 100, 1, 0, true, default_value, hidden);
}

void Config::add_string_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, const std::string& default_value, bool hidden) {
    add_option(
        {option_id, option_name, description, hidden, ConfigOptionType::String, ConfigOptionString{default_value}});
}

void Config::add_bool_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, bool default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Bool, ConfigOptionBool{default_value}});
}

bool Config::has_option(const std::string& option_id) const { return index_of(option_id) != SIZE_MAX; }

// The lookups by index or id throw, unlike the setters, which ignore what they don't know. The
// reference points into schema.options and may dangle once another option is added.
const ConfigOption& Config::get_option(size_t index) const {
    if (index >= schema.options.size()) throw std::out_of_range("Option index out of range: " + std::to_string(index));
    return schema.options[index];
}

const ConfigOption& Config::get_option(const std::string& option_id) const {
    size_t index = index_of(option_id);
    if (index == SIZE_MAX) throw std::out_of_range("Option ID not found: " + option_id);
    return schema.options[index];
}

// An unknown id gives an empty value (monostate), not an exception.
OptionValue Config::get_option_default_value(const std::string& option_id) const {
    size_t index = index_of(option_id);
    return index == SIZE_MAX ? OptionValue{} : default_of(schema.options[index]);
}

// An id absent from the given store falls back to the schema default, and to monostate if the
// schema lacks it too.
OptionValue Config::get_option_value_from_storage(const std::string& option_id, const ConfigStorage& from) const {
    auto it = from.find(option_id);
    if (it != from.end()) return it->second;
    return get_option_default_value(option_id);
}

OptionValue Config::get_option_value(const std::string& option_id) const {
    return get_option_value_from_storage(option_id, storage);
}

// Where temp values are not in use the temp store stays empty, so this gives the option's default
// and not its stored value.
OptionValue Config::get_temp_option_value(const std::string& option_id) const {
    return get_option_value_from_storage(option_id, temp_storage);
}

// Silently ignores an unknown id or a value of the wrong kind. It checks the kind only: ranges of
// numbers and membership of enum choices are not enforced here, in contrast to values read from a
// file.
void Config::set_option_value(const std::string& option_id, const OptionValue& value) {
    size_t index = index_of(option_id);
    if (index == SIZE_MAX) return;
    // A value of another kind would make the option unreadable and unsavable.
    if (value.index() != expected_alternative(schema.options[index].type)) return;
    ConfigStorage& target = uses_temp_values ? temp_storage : storage;
    auto it = target.find(option_id);
    if (it == target.end()) return;
    // Copied before the overwrite, because the callback is given both the new and the old value.
    OptionValue old = it->second;
    it->second = value;
    if (uses_temp_values) {
        // Keeps the changed set current before the callback runs, so a callback that looks at it
        // sees this change included.
        determine_changed_option(option_id);
        try_call_option_change_callback(option_id, value, old, OptionChangeContext::Staged);
    } else {
        try_call_option_change_callback(option_id, value, old, OptionChangeContext::Stored);
    }
    // Comes after the write, since it reads the value back from the store instead of taking it as
    // an argument.
    derive_option_dependencies(index);
}

// Like set_option_value, but also queues a ValueChanged update. The update is queued for a known
// option even if the value was refused or equal to the old one.
void Config::update_option_value(const std::string& option_id, const OptionValue& value) {
    set_option_value(option_id, value);
    size_t index = index_of(option_id);
    if (index != SIZE_MAX) report_config_option_update(index, ConfigOptionUpdateType::ValueChanged);
}

// Compares the staged value with the stored one, so going back undoes the mark. With 5 stored,
// staging 7 inserts the index and staging 5 again erases it.
void Config::determine_changed_option(const std::string& option_id) {
    size_t index = index_of(option_id);
    if (index == SIZE_MAX) return;
    if (option_values_equal(get_option_value(option_id), get_temp_option_value(option_id)))
        changed_options.erase(index);
    else changed_options.insert(index);
}

// Copies one staged value into storage and runs the callback as Stored if they differed. It leaves
// changed_options alone: the overload by id erases its index, and save_config clears the whole set
// after its loop.
void Config::apply_option_value(const ConfigOption& option) {
    OptionValue old = get_option_value(option.id);
    OptionValue value = get_temp_option_value(option.id);
    storage[option.id] = value;
    try_call_option_change_callback(option.id, value, old, OptionChangeContext::Stored);
}

void Config::apply_option_value(const std::string& option_id) {
    size_t index = index_of(option_id);
    if (index == SIZE_MAX) return;
    apply_option_value(schema.options[index]);
    changed_options.erase(index);
}

// Discards staged edits by copying storage over temp_storage. Callbacks run as Staged, and only
// for options whose value really moves.
void Config::revert_temp_config() {
    if (!uses_temp_values) return;
    changed_options.clear();
    for (const ConfigOption& option : schema.options) {
        OptionValue old = get_temp_option_value(option.id);
        OptionValue value = get_option_value(option.id);
        temp_storage[option.id] = value;
        try_call_option_change_callback(option.id, value, old, OptionChangeContext::Staged);
    }
    // Updates are queued after the values are back, for each option and not just the edited ones.
    // Dependencies follow last, since they are derived from the restored staged values.
    for (size_t i = 0; i < schema.options.size(); i++)
        report_config_option_update(i, ConfigOptionUpdateType::ValueChanged);
    derive_all_config_option_dependencies();
}

// An option has one callback: a second registration replaces the first, and an empty function
// turns it off.
void Config::add_option_change_callback(const std::string& option_id, ChangeCallback callback) {
    size_t index = index_of(option_id);
    if (index == SIZE_MAX) return;
    change_callbacks[index] = std::move(callback);
}

void Config::try_call_option_change_callback(const std::string& option_id, const OptionValue& new_value,
                                             const OptionValue& old_value, OptionChangeContext context) {
    size_t index = index_of(option_id);
    if (index == SIZE_MAX) return;
    auto it = change_callbacks.find(index);
    // Calling an empty std::function throws std::bad_function_call, so an empty one counts as no
    // callback.
    if (it == change_callbacks.end() || !it->second) return;
    // A value loaded from a file is announced even when nothing differs, so that listeners receive
    // their initial state. In the other contexts an unchanged value stays silent.
    if (context == OptionChangeContext::FromFile || !option_values_equal(new_value, old_value)) {
        it->second(new_value, old_value, context);
    }
}

// The dependent is disabled while the source's value equals one of the given values. Registering
// does not evaluate the rule; it takes effect when the source is next set or all dependencies are
// derived. If either id is unknown, nothing is recorded.
void Config::add_option_disable_dependency(const std::string& dependent_id, const std::string& source_id,
                                           std::vector<OptionValue> values) {
    size_t d = index_of(dependent_id), s = index_of(source_id);
    if (d == SIZE_MAX || s == SIZE_MAX) return;
    schema.disable_dependencies.add_option_dependency(d, s, std::move(values));
}

void Config::add_option_hidden_dependency(const std::string& dependent_id, const std::string& source_id,
                                          std::vector<OptionValue> values) {
    size_t d = index_of(dependent_id), s = index_of(source_id);
    if (d == SIZE_MAX || s == SIZE_MAX) return;
    schema.hidden_dependencies.add_option_dependency(d, s, std::move(values));
}

// Applies the rules in which this option is the source. It changes flags and not values, so a
// dependent's own dependents are not visited and a cycle of rules cannot recurse.
void Config::derive_option_dependencies(size_t index) {
    if (index >= schema.options.size()) return;
    const std::string& option_id = schema.options[index].id;
    // In temp mode the staged value decides, so dependents react to an edit before it is saved.
    OptionValue value = uses_temp_values ? get_temp_option_value(option_id) : get_option_value(option_id);
    for (const auto& [dependent, match] : schema.disable_dependencies.check_option_dependencies(index, value)) {
        update_option_disabled(dependent, match);
    }
    for (const auto& [dependent, match] : schema.hidden_dependencies.check_option_dependencies(index, value)) {
        update_option_hidden(dependent, match);
    }
}

void Config::derive_all_config_option_dependencies() {
    for (size_t i = 0; i < schema.options.size(); i++) derive_option_dependencies(i);
}

void Config::update_option_disabled(size_t index, bool disabled) {
    // insert().second and the count from erase tell whether the set really changed, so repeating
    // the same state queues no update.
    bool changed = disabled ? disabled_options.insert(index).second : disabled_options.erase(index) != 0;
    if (changed) report_config_option_update(index, ConfigOptionUpdateType::DisabledChanged);
}

void Config::update_option_disabled(const std::string& option_id, bool disabled) {
    size_t index = index_of(option_id);
    if (index != SIZE_MAX) update_option_disabled(index, disabled);
}

// An option the schema declares hidden stays hidden: requests for it are dropped, so a dependency
// that stops matching cannot reveal it.
void Config::update_option_hidden(size_t index, bool hidden) {
    if (index >= schema.options.size() || schema.options[index].hidden) return;
    bool changed = hidden ? hidden_options.insert(index).second : hidden_options.erase(index) != 0;
    if (changed) report_config_option_update(index, ConfigOptionUpdateType::HiddenChanged);
}

void Config::update_option_hidden(const std::string& option_id, bool hidden) {
    size_t index = index_of(option_id);
    if (index != SIZE_MAX) update_option_hidden(index, hidden);
}

// Hidden either permanently by the schema or currently through hidden_options.
bool Config::is_config_option_hidden(size_t index) const {
    return (index < schema.options.size() && schema.options[index].hidden) || hidden_options.count(index) != 0;
}

// Marks one choice of an enum option as unavailable. The current value is not moved off that
// choice, and the update is queued even if the mark was already in place.
void Config::update_enum_option_disabled(const std::string& option_id, uint32_t value, bool disabled) {
    size_t index = index_of(option_id);
    if (index == SIZE_MAX) return;
    auto& set = disabled_enum_values[index];
    if (disabled) set.insert(value);
    else set.erase(value);
    report_config_option_update(index, ConfigOptionUpdateType::EnumValueDisabledChanged);
}

bool Config::get_enum_option_disabled(size_t index, uint32_t value) const {
    // Looks up with find because operator[] would insert an empty set, which a const method cannot
    // do.
    auto it = disabled_enum_values.find(index);
    return it != disabled_enum_values.end() && it->second.count(value) != 0;
}

void Config::update_option_enum_details(const std::string& option_id, const std::string& details) {
    size_t index = index_of(option_id);
    if (index == SIZE_MAX) return;
    enum_details[index] = details;
    report_config_option_update(index, ConfigOptionUpdateType::EnumDetailsChanged);
}

std::string Config::get_enum_option_details(size_t index) const {
    auto it = enum_details.find(index);
    return it == enum_details.end() ? std::string{} : it->second;
}

// Overwrites the text in the schema itself, so the earlier description is gone.
void Config::update_option_description(const std::string& option_id, const std::string& description) {
    size_t index = index_of(option_id);
    if (index == SIZE_MAX) return;
    schema.options[index].description = description;
    report_config_option_update(index, ConfigOptionUpdateType::DescriptionChanged);
}

// Groups updates by option, in the order in which options were first reported. Reports for options
// 3, 5 and 3 leave two entries, the first holding both of option 3's types. Repeated types are
// kept, not merged.
void Config::report_config_option_update(size_t index, ConfigOptionUpdateType type) {
    auto it = std::find_if(pending_updates.begin(), pending_updates.end(),
                           [&](const ConfigOptionUpdateContext& c) { return c.option_index == index; });
    if (it == pending_updates.end()) {
        pending_updates.push_back({index, {}});
        it = std::prev(pending_updates.end());
    }
    it->updates.push_back(type);
}

// ---- JSON ----

nlohmann::json Config::get_storage_json() const {
    nlohmann::json out = nlohmann::json::object();
    for (const ConfigOption& option : schema.options) {
        OptionValue value = get_option_value(option.id);
        switch (option.type) {
        case ConfigOptionType::Enum: {
            const auto& e = std::get<ConfigOptionEnum>(option.data);
            // Enums are written as the choice's text, so files survive renumbering of the values
            // but not renaming of the texts. A value that matches no choice is left out, and the
            // next load then falls back to the default.
            if (const uint32_t* v = std::get_if<uint32_t>(&value)) {
                auto choice = e.find_option_from_value(*v);
                if (choice != e.options.end()) out[option.id] = choice->text;
            }
            break;
        }
        case ConfigOptionType::Number: {
            const auto& n = std::get<ConfigOptionNumber>(option.data);
            const double* v = std::get_if<double>(&value);
            double d = v ? *v : n.default_value;
            // Written as a JSON integer so that the file shows 42 and not 42.0. Values beyond 32
            // bits saturate.
            if (n.precision == 0) out[option.id] = saturate_to_i32(d);
            else out[option.id] = d;
            break;
        }
        case ConfigOptionType::String:
            if (const std::string* v = std::get_if<std::string>(&value)) out[option.id] = *v;
            break;
        case ConfigOptionType::Bool:
            if (const bool* v = std::get_if<bool>(&value)) out[option.id] = *v;
            break;
        }
    }
    return out;
}

// A mod's file wraps the values under "storage" and records the mod's id and version and the
// project version next to them. The result has to keep the shape that load_config reads.
nlohmann::json Config::get_json_config() const {
    if (!is_mod_configuration) return get_storage_json();
    nlohmann::json out = nlohmann::json::object();
    out["mod_id"] = id;
    out["mod_version"] = mod_version;
    out["recomp_version"] = recomp::get_project_version().to_string();
    out["storage"] = get_storage_json();
    return out;
}

// Never fails on a member of the wrong JSON type: it gives the option's default instead. Types are
// not converted, so the text "5" is not a number and 1 is not a bool. Numbers are also brought
// into range and precision.
OptionValue Config::parse_config_option_json_value(const nlohmann::json& json, const ConfigOption& option) const {
    switch (option.type) {
    case ConfigOptionType::Number: {
        const auto& n = std::get<ConfigOptionNumber>(option.data);
        if (json.is_number()) return normalize_number(n, json.get<double>());
        return n.default_value;
    }
    case ConfigOptionType::String:
        if (json.is_string()) return json.get<std::string>();
        return std::get<ConfigOptionString>(option.data).default_value;
    case ConfigOptionType::Bool:
        if (json.is_boolean()) return json.get<bool>();
        return std::get<ConfigOptionBool>(option.data).default_value;
    case ConfigOptionType::Enum: {
        const auto& e = std::get<ConfigOptionEnum>(option.data);
        if (json.is_string()) {
            // The letter case of the text is ignored; an unknown text gives the default.
            auto choice = e.find_option_from_string(json.get_ref<const std::string&>());
            if (choice != e.options.end()) return choice->value;
        }
        return e.default_value;
    }
    }
    return std::monostate{};
}

std::filesystem::path Config::config_file_path() const {
    std::filesystem::path folder = recomp::get_config_path();
    if (is_mod_configuration) folder /= recomp::mods::mod_config_directory;
    return folder / file_name;
}

// Applies all staged values first, which runs the Stored callbacks, then writes the file. False
// means that the write failed; the values in memory are already applied by then.
bool Config::save_config() {
    if (uses_temp_values) {
        for (const ConfigOption& option : schema.options) apply_option_value(option);
        changed_options.clear();
    }
    return save_config_json(get_json_config());
}

bool Config::save_config_json(const nlohmann::json& json) const {
    return recomp::write_text_with_backup(config_file_path(), json.dump(4));
}

// Tries the file, then its backup, then falls back on the values in memory. False means that a
// readable document was turned down, by the validator or for its shape, and no option has been
// changed. Having no readable file is not a failure.
bool Config::load_config(const std::function<bool(const nlohmann::json&)>& validator) {
    std::filesystem::path path = config_file_path();
    std::optional<nlohmann::json> parsed;
    {
        // The inner scope closes the stream before save_config below may replace the same file.
        std::ifstream in(path);
        parsed = parse_stream(in);
    }
    // Covers a missing file as well as a truncated or damaged one.
    if (!parsed) {
        std::ifstream backup = recomp::open_input_backup_file(path);
        parsed = parse_stream(backup);
    }
    if (!parsed) {
        // Has to precede save_config, which applies staged values: without the revert, unsaved
        // edits would be written to the new file.
        if (uses_temp_values) revert_temp_config();
        if (!is_mod_configuration) save_config();
        derive_all_config_option_dependencies();
        // Updates queued while loading are dropped, so only changes made after the load remain to
        // be reported.
        pending_updates.clear();
        return true;
    }
    // The validator sees the whole document, including a mod's id and versions, before any value
    // is taken from it.
    if (validator && !validator(*parsed)) return false;
    // A mod's file keeps its values under "storage" of an object; anything
    // else (an array, a number, a text) is reported and left as it is.
    if (is_mod_configuration && !parsed->is_object()) {
        drimzel::log::error(drimzel::log::mods, "The mod configuration file %s is not a JSON object: left as it is",
                            path.c_str());
        return false;
    }
    // A lasting null that the references below can bind to when "storage" or an option is missing.
    // Parsing null yields the option's default.
    static const nlohmann::json null_json;
    const nlohmann::json& document = *parsed;
    const nlohmann::json& root = !is_mod_configuration          ? document
                                 : document.contains("storage") ? document["storage"]
                                                                : null_json;
    for (const ConfigOption& option : schema.options) {
        // The is_object test comes first because contains finds nothing in other kinds, and a
        // const operator[] needs an existing key.
        const nlohmann::json& member = root.is_object() && root.contains(option.id) ? root[option.id] : null_json;
        OptionValue value = parse_config_option_json_value(member, option);
        storage[option.id] = value;
        if (uses_temp_values) temp_storage[option.id] = value;
        // The same value is passed as new and old; the FromFile context makes the callback run
        // regardless.
        try_call_option_change_callback(option.id, value, value, OptionChangeContext::FromFile);
    }
    // Runs after the loop, once all values are in place, instead of per option.
    derive_all_config_option_dependencies();
    pending_updates.clear();
    return true;
}

} // namespace recomp::config
