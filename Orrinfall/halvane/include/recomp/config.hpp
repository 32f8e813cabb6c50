// One configuration: a schema of options, stored (and optionally
// temporary) values, change callbacks, option dependencies that disable or
// hide options, presentation state with a record of what changed, and the
// JSON file that keeps the values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace recomp::mods {
// Folders of the mod system inside the user-data folder.
inline constexpr std::string_view mods_directory = "mods";
inline constexpr std::string_view mod_config_directory = "mod_config";
} // namespace recomp::mods

namespace recomp::config {

// none, enum value, number, string, bool
using OptionValue = std::variant<std::monostate, uint32_t, double, std::string, bool>;

// The numbers equal the index of the matching alternative in OptionValue, where 0 is the empty
// state: Number is 2, and so is double. ConfigOptionVariant has no empty state, so its indices are
// one lower. Reordering any of the three breaks this match.
enum class ConfigOptionType : uint32_t { Enum = 1, Number = 2, String = 3, Bool = 4 };

struct ConfigOptionEnumOption {
    uint32_t value = 0;
    std::string text;
    std::string label;

    ConfigOptionEnumOption() = default;
    // Without a label, the text serves as both. Members are initialised in declaration order, so
    // text must stay declared before label: it copies text_ before label moves from it.
    ConfigOptionEnumOption(uint32_t value_, std::string text_) : value(value_), text(text_), label(std::move(text_)) {}
    ConfigOptionEnumOption(uint32_t value_, std::string text_, std::string label_)
        : value(value_), text(std::move(text_)), label(std::move(label_)) {}
};

struct ConfigOptionEnum {
    std::vector<ConfigOptionEnumOption> options;
    uint32_t default_value = 0;

    // Both lookups return iterators into options, which adding an option may invalidate; use the
    // result before the list changes.
    std::vector<ConfigOptionEnumOption>::const_iterator find_option_from_string(std::string_view text) const;
    std::vector<ConfigOptionEnumOption>::const_iterator find_option_from_value(uint32_t value) const;
    bool can_add_option(std::string_view text, uint32_t value) const;
};

// The most decimal places a Number option keeps.
constexpr int32_t max_number_precision = 15;

struct ConfigOptionNumber {
    double min = 0;
    double max = 0;
    double step = 0;
    int32_t precision = 0;
    bool percent = false;
    double default_value = 0;
};

struct ConfigOptionString {
    std::string default_value;
};

struct ConfigOptionBool {
    bool default_value = false;
};

using ConfigOptionVariant = std::variant<ConfigOptionEnum, ConfigOptionNumber, ConfigOptionString, ConfigOptionBool>;

// The kind is stated twice, by type and by the alternative held in data, and the two must agree.
// The defaults do not pair up: type starts as Bool, while a fresh data holds its first
// alternative, ConfigOptionEnum. Code that builds an option by hand therefore has to set both.
struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    bool hidden = false;
    ConfigOptionType type = ConfigOptionType::Bool;
    ConfigOptionVariant data;
};

// Options are identified by index here, not by id as in the Config methods that take dependencies.
struct ConfigOptionDependency {
    std::unordered_map<size_t, std::set<size_t>> dependents;
    // The values must be of the source option's own kind: an OptionValue holding uint32_t 1
    // differs from one holding double 1.0, so a match value of the wrong kind cannot match.
    std::unordered_map<size_t, std::vector<OptionValue>> match_values;

    void add_option_dependency(size_t dependent, size_t source, std::vector<OptionValue> values);
    // The result is a map because one source may have several dependents, each with an answer of
    // its own.
    std::unordered_map<size_t, bool> check_option_dependencies(size_t source, const OptionValue& value) const;
};

// An option's index is its position in options, and options_by_id leads from id to that position.
// Indices are also kept in the dependencies and in Config's sets and maps, so removing or
// reordering options would leave all of these pointing at the wrong ones; appending keeps them
// valid.
struct ConfigSchema {
    std::vector<ConfigOption> options;
    std::unordered_map<std::string, size_t> options_by_id;
    ConfigOptionDependency disable_dependencies;
    ConfigOptionDependency hidden_dependencies;
};

using ConfigStorage = std::unordered_map<std::string, OptionValue>;

enum class OptionChangeContext : uint32_t { FromFile = 0, Staged = 1, Stored = 2 };

enum class ConfigOptionUpdateType : uint32_t {
    DisabledChanged = 0,
    HiddenChanged = 1,
    EnumDetailsChanged = 2,
    EnumValueDisabledChanged = 3,
    ValueChanged = 4,
    DescriptionChanged = 5,
};

struct ConfigOptionUpdateContext {
    size_t option_index = 0;
    std::vector<ConfigOptionUpdateType> updates;
};

using ChangeCallback =
    std::function<void(const OptionValue& new_value, const OptionValue& old_value, OptionChangeContext context)>;

bool check_config_option_bool_string(std::string_view text);

// Equal when both hold the same alternative with equal contents (a NaN
// equals nothing).
bool option_values_equal(const OptionValue& a, const OptionValue& b);

class Config {
public:
    Config();
    Config(std::string name, std::string id, bool uses_temp_values);
    // Declaring the moves removes the implicit copies, so a Config can be moved into a container
    // or returned, but not duplicated.
    Config(Config&&) = default;
    Config& operator=(Config&&) = default;

    void set_id(const std::string& id);
    void set_mod_version(const std::string& version);
    // This and the getters below return references to members, so they show later changes and must
    // not outlive the Config.
    const std::string& get_name() const { return name; }
    const std::string& get_id() const { return id; }
    const std::string& get_file_name() const { return file_name; }
    bool is_mod_config() const { return is_mod_configuration; }

    const ConfigSchema& get_config_schema() const { return schema; }
    const ConfigStorage& get_config_storage() const { return storage; }
    nlohmann::json& get_config_storage_root(nlohmann::json& json) const;

    void add_option(const ConfigOption& option);
    void add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                         const std::vector<ConfigOptionEnumOption>& choices, uint32_t default_value,
                         bool hidden = false);
    void add_number_option(const std::string& id, const std::string& name, const std::string& description, double min,
                           double max, double step, int32_t precision, bool percent, double default_value,
                           bool hidden = false);
    void add_percent_number_option(const std::string& id, const std::string& name, const std::string& description,
                                   double default_value, bool hidden = false);
    void add_string_option(const std::string& id, const std::string& name, const std::string& description,
                           const std::string& default_value, bool hidden = false);
    void add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                         bool default_value, bool hidden = false);
    bool has_option(const std::string& id) const;
    // Throw std::out_of_range for an index or id the schema does not have.
    const ConfigOption& get_option(size_t index) const;
    const ConfigOption& get_option(const std::string& id) const;
    OptionValue get_option_default_value(const std::string& id) const;

    OptionValue get_option_value(const std::string& id) const;
    OptionValue get_temp_option_value(const std::string& id) const;
    OptionValue get_option_value_from_storage(const std::string& id, const ConfigStorage& from) const;
    // A value of another kind than the option's is refused (nothing changes).
    void set_option_value(const std::string& id, const OptionValue& value);
    void update_option_value(const std::string& id, const OptionValue& value);
    void determine_changed_option(const std::string& id);
    // Reads only the set of changed indices and compares no values itself, so the answer is as
    // current as that set.
    bool is_dirty() const { return !changed_options.empty(); }
    void apply_option_value(const ConfigOption& option);
    void apply_option_value(const std::string& id);
    void revert_temp_config();
    void add_option_change_callback(const std::string& id, ChangeCallback callback);
    void try_call_option_change_callback(const std::string& id, const OptionValue& new_value,
                                         const OptionValue& old_value, OptionChangeContext context);

    // The dependent comes first and the source second. Both are strings, so the compiler accepts
    // them swapped. Enum values need an explicit uint32_t, as a plain int variable does not
    // convert to OptionValue.
    void add_option_disable_dependency(const std::string& dependent_id, const std::string& source_id,
                                       std::vector<OptionValue> values);
    void add_option_hidden_dependency(const std::string& dependent_id, const std::string& source_id,
                                      std::vector<OptionValue> values);
    void derive_option_dependencies(size_t index);
    void derive_all_config_option_dependencies();
    void update_option_disabled(size_t index, bool disabled);
    void update_option_disabled(const std::string& id, bool disabled);
    void update_option_hidden(size_t index, bool hidden);
    void update_option_hidden(const std::string& id, bool hidden);
    // An index the schema does not have is merely absent from the set, so the answer is false and
    // not an exception.
    bool is_config_option_disabled(size_t index) const { return disabled_options.count(index) != 0; }
    bool is_config_option_hidden(size_t index) const;
    void update_enum_option_disabled(const std::string& id, uint32_t value, bool disabled);
    bool get_enum_option_disabled(size_t index, uint32_t value) const;
    void update_option_enum_details(const std::string& id, const std::string& details);
    std::string get_enum_option_details(size_t index) const;
    void update_option_description(const std::string& id, const std::string& description);
    void report_config_option_update(size_t index, ConfigOptionUpdateType type);
    // Gives the live list, not a copy, and reading does not clear it. Reporting an update while
    // walking it may invalidate the iterators.
    const std::vector<ConfigOptionUpdateContext>& get_pending_updates() const { return pending_updates; }

    nlohmann::json get_storage_json() const;
    nlohmann::json get_json_config() const;
    OptionValue parse_config_option_json_value(const nlohmann::json& json, const ConfigOption& option) const;
    bool save_config();
    bool save_config_json(const nlohmann::json& json) const;
    // The default validator is an empty std::function. Calling one throws std::bad_function_call,
    // so it has to be tested before use.
    bool load_config(const std::function<bool(const nlohmann::json&)>& validator = {});
    // Where save_config_json writes.
    std::filesystem::path config_file_path() const;

private:
    // Compare the result with SIZE_MAX before using it: the sets and maps below would accept it as
    // an ordinary key.
    size_t index_of(const std::string& id) const; // SIZE_MAX when unknown
    // The returned reference may point into from or to scratch, so the caller has to keep both
    // alive and unchanged while using it.
    const OptionValue& value_or_default(const ConfigStorage& from, const std::string& id, OptionValue& scratch) const;

    std::string name;
    std::string id;
    bool uses_temp_values = false;
    // A set, so marking an option twice has no further effect, and walking it follows schema
    // order.
    std::set<size_t> changed_options;
    bool is_mod_configuration = false;
    std::string file_name;
    std::string mod_version;
    ConfigSchema schema;
    // Both value stores are keyed by option id, while the state below is keyed by index; go
    // through index_of to get from one to the other.
    ConfigStorage storage;
    ConfigStorage temp_storage;
    // Room for one callback per option; a second for the same index cannot be held beside the
    // first.
    std::unordered_map<size_t, ChangeCallback> change_callbacks;
    std::vector<ConfigOptionUpdateContext> pending_updates;
    std::set<size_t> disabled_options;
    // Separate from the hidden flag in ConfigOption, so visibility can change at run time without
    // touching the schema.
    std::set<size_t> hidden_options;
    std::unordered_map<size_t, std::string> enum_details;
    // The outer key is an option index, the inner numbers are enum values and not positions in the
    // choice list: {2: {5}} concerns value 5 of the option at index 2.
    std::unordered_map<size_t, std::set<uint32_t>> disabled_enum_values;
};

} // namespace recomp::config
