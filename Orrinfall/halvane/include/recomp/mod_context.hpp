// The mod system's registry: the one object the runtime asks to open, load
// and describe mods, and the locked entry points through which everyone
// else reaches it. It opens the mods of the mods folder and those held in
// memory, keeps their load order and the enabled sets, answers every query
// and writes "mods.json" and the per-mod configuration files from its
// configuration-saving thread.
#pragma once

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "recomp/config.hpp"
#include "recomp/game.hpp"
#include "recomp/mod_code.hpp"
#include "recomp/mod_errors.hpp"
#include "recomp/mod_manifest.hpp"
#include "recomp/overlays.hpp"
#include "strovac/context.hpp"

namespace recomp::mods {

class ModContext;
class ModHandle;

// Index into the context's content types, in registration order.
using ModContentTypeId = size_t;

struct ModContentType {
    // The file inside a mod whose presence gives the mod this content.
    std::string content_filename;
    bool allow_runtime_toggle = false;
    void (*on_enabled)(ModContext&, const ModHandle&) = nullptr;
    void (*on_disabled)(ModContext&, const ModHandle&) = nullptr;
    void (*on_reordered)(ModContext&) = nullptr;
};

struct ModContainerType {
    // Empty: every content type.
    std::vector<ModContentTypeId> supported_content_types;
    bool requires_manifest = true;
};

struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

// One opened mod. Made only by the context from the parts an open found;
// moved, never copied.
class ModHandle {
public:
    ModManifest manifest;
    config::Config config;
    std::unique_ptr<ModCodeHandle> code_handle;
    // Empty until loading fills it from the mod's symbol file.
    std::unique_ptr<Strovac::Context> recompiler_context;
    std::vector<uint32_t> section_load_addresses;
    std::vector<ModContentTypeId> content_types;
    std::vector<char> thumbnail;
    std::unordered_map<std::string, size_t> exports_by_name;
    std::unordered_map<std::string, recomp_func_t> native_library_exports;
    std::unordered_map<std::string, size_t> events_by_name;
    std::vector<std::unique_ptr<DynamicLibrary>> native_libraries;
    std::vector<size_t> game_indices;
    // Every content type of the mod may be switched while mods are loaded
    // (true for a mod without content).
    bool runtime_toggleable = false;

    ModHandle(const ModContext& context, ModManifest&& manifest, config::Config&& config,
              std::vector<size_t>&& game_indices, std::vector<ModContentTypeId>&& content_types,
              std::vector<char>&& thumbnail);
    ModHandle(ModHandle&&) = default;
    ModHandle& operator=(ModHandle&&) = default;
    ModHandle(const ModHandle&) = delete;
    ModHandle& operator=(const ModHandle&) = delete;

    ModDetails get_details() const;
    size_t num_exports() const;
    size_t num_events() const;
    // Enters each exported function's name with its index; a name already
    // entered keeps its first index.
    void populate_exports();
    // Enters each provided event's name with its position; a name already
    // entered keeps its first position.
    void populate_events();

    // Opens the library name + ".so" beside the mod's package and enters its
    // listed exports; every library's exports stay findable, and a name two
    // of them export is DuplicateExport.
    CodeModLoadStatus load_native_library(const NativeLibraryManifest& library);
    // The mod's recompiled export of that name, else its native-library
    // export.
    bool get_export_function(const std::string& name, GenericFunction& out) const;
    // The global index of an event the mod provides.
    bool get_global_event_index(const std::string& name, size_t& out) const;
};

enum class DeprecationStatus : int32_t {
    NotDeprecated = 0,
    Integrated = 1,
    VersionCausesIssues = 2,
    CausesIssues = 3,
};

struct DeprecatedMod {
    DeprecationStatus status = DeprecationStatus::NotDeprecated;
    // The last deprecated version; -1.-1.-1 without a suffix: every version.
    Version version;
};

// The answer of is_dependency_met; the numbers reach mods unchanged.
enum class DependencyStatus : uint32_t {
    Met = 0,
    NotDeclared = 1,
    NotLoaded = 2,
    LoadedVersionTooOld = 3,
};

// Requests to the configuration-saving thread.
struct ModConfigQueueSaveMod {
    std::string mod_id;
};
struct ModConfigQueueSave {};
struct ModConfigQueueEnd {};
struct ModConfigSetLatestGamemode {};
using ModConfigQueueItem =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigSetLatestGamemode>;

// Writes a text file for the configuration-saving thread: true when the new
// file is in place. May throw; the thread reports it and goes on.
using ConfigFileWriter = std::function<bool(const std::filesystem::path& path, const std::string& text)>;

class ModContext {
public:
    // Registers the content types "mod_syms.bin" and "patch.bps" and the
    // container extension "ymp", then starts the configuration-saving
    // thread, which writes a batch once no request came for quiet_period.
    explicit ModContext(std::chrono::microseconds quiet_period = std::chrono::seconds(1),
                        ConfigFileWriter writer = nullptr);
    // Ends and joins the configuration-saving thread (when still running).
    ~ModContext();
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    // Registration.
    void register_game(const std::string& mod_game_id);
    void register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> bytes);
    // The mods the host switches on or off itself for each run (this host's
    // built-in gameplay mods, by its settings): whatever "mods.json" lists,
    // one of them that is opened is enabled, and one that is not opened is
    // not written back as enabled.
    void set_host_chosen_mods(const std::vector<std::string>& mod_ids);
    void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version);
    ModContentTypeId register_content_type(const ModContentType& type);
    // False, with nothing changed, for an unknown content type id, an
    // extension holding a dot or one already registered.
    bool register_container_type(const std::string& extension,
                                 const std::vector<ModContentTypeId>& supported_content_types, bool requires_manifest);
    bool is_content_runtime_toggleable(ModContentTypeId id) const;
    // The container type of a file extension given with its dot (".ymp"),
    // or null.
    const ModContainerType* find_container_type(const std::string& extension) const;
    size_t num_content_types() const { return content_types.size(); }
    ModContentTypeId get_code_content_type() const { return code_content_type_id; }
    ModContentTypeId get_rom_patch_content_type() const { return rom_patch_content_type_id; }

    // Files.
    void set_mods_config_path(const std::filesystem::path& path);
    void set_mod_config_directory(const std::filesystem::path& path);

    // Opening and loading. Entries of the folder are opened in name order,
    // then the embedded mods in id order.
    std::vector<ModOpenErrorDetails> scan_mod_folder(const std::filesystem::path& folder);
    ModOpenStatus open_mod_from_path(const std::filesystem::path& path,
                                     const std::vector<ModContentTypeId>& supported_content_types,
                                     bool requires_manifest);
    ModOpenStatus open_mod_from_memory(std::span<const uint8_t> bytes,
                                       const std::vector<ModContentTypeId>& supported_content_types,
                                       bool requires_manifest);
    ModOpenStatus open_mod_from_manifest(ModManifest& manifest,
                                         const std::vector<ModContentTypeId>& supported_content_types,
                                         bool requires_manifest);
    void add_opened_mod(ModManifest&& manifest, config::Config&& config, std::vector<size_t>&& game_indices,
                        std::vector<ModContentTypeId>&& content_types, std::vector<char>&& thumbnail);
    void load_mods_config();
    void rebuild_mod_order_lookup();
    // Loads the enabled mods of the game about to start, all or nothing:
    // the first phase that fails ends the call with every failure of that
    // phase, and every mod is unloaded. ram_used: the bytes of rdram used
    // from load_address.
    std::vector<ModLoadErrorDetails> load_mods(const GameEntry& entry, const std::string& game_mode_id, uint8_t* rdram,
                                               int32_t load_address, uint32_t& ram_used);
    // The project version test and the content types' enable callbacks.
    ModLoadStatus load_mod(ModHandle& mod);
    // One failure per required dependency that is not loaded or is loaded
    // at a lower version.
    std::vector<ModFailure<ModLoadError>> check_dependencies(ModHandle& mod);
    // Reads the mod's symbol file and binary, places its sections from
    // load_address (each on a 16-byte boundary with a 1 KiB gap after it;
    // fixed-address sections stay where they are), zeroes their bss, moves
    // the R_MIPS_32 words into its own sections and registers its hooks'
    // slots. Gives the bytes taken from load_address.
    drimzel::Result<uint32_t, ModFailure<CodeModLoadError>>
    init_mod_code(uint8_t* rdram, const std::unordered_map<uint32_t, uint16_t>& section_vrom_map, ModHandle& mod,
                  int32_t load_address, bool hooks_available);
    // Builds the mod's code handle (recompiled, or its offline library),
    // opens its native libraries and registers its functions at their
    // placed addresses.
    CodeModLoadStatus load_mod_code(uint8_t* rdram, ModHandle& mod, uint32_t base_event_index);
    // Links the mod's reference symbols, imports, callbacks, hooks, section
    // addresses and replacements.
    CodeModLoadStatus resolve_code_dependencies(
        ModHandle& mod, size_t mod_index,
        const std::unordered_map<recomp_func_t, overlays::BasePatchedFunction>& base_patched_funcs);
    // Restores every patched and redirected entry, then resets the loaded
    // state (the mods' code handles and registered functions stay).
    void unload_mods();
    // Recompiles the hooked game functions that no mod's code carries, with
    // their hook calls, and redirects the ahead-of-time entries to them.
    std::vector<ModLoadErrorDetails>
    regenerate_with_hooks(const std::vector<std::pair<HookDefinition, size_t>>& sorted_unprocessed_hooks,
                          const std::unordered_map<uint32_t, uint16_t>& section_vrom_map,
                          const std::unordered_map<recomp_func_t, overlays::BasePatchedFunction>& base_patched_funcs,
                          std::span<const uint8_t> decompressed_rom);
    void close_mods();

    // Queries. By-index queries take the index of an opened mod.
    size_t num_opened_mods() const;
    // An opened mod, for code that places a mod's code without loading the
    // game (the mod kit's harness); the index must be below num_opened_mods.
    ModHandle& get_opened_mod(size_t mod_index) { return opened_mods[mod_index]; }
    std::string get_mod_id(size_t mod_index) const;
    std::string get_mod_display_name(size_t mod_index) const;
    std::filesystem::path get_mod_path(size_t mod_index) const;
    Version get_mod_version(size_t mod_index) const;
    std::pair<std::string, std::string> get_mod_import_info(size_t mod_index, size_t import_index) const;
    DependencyStatus is_dependency_met(size_t mod_index, const std::string& dependency_id) const;
    bool is_mod_deprecated(const std::string& mod_id, const Version& version) const;
    DeprecationStatus get_mod_deprecation_status(const std::string& mod_id) const;
    Version get_mod_deprecation_version(const std::string& mod_id) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    std::string get_mod_id_from_filename(const std::filesystem::path& filename) const;
    std::filesystem::path get_mod_filename(const std::string& mod_id) const;
    size_t get_mod_order_index(const std::string& mod_id) const;
    size_t get_mod_order_index(size_t mod_index) const;
    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) const;
    std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id);
    size_t game_mode_count(const std::string& mod_game_id, bool include_all) const;
    const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    config::Config* get_mod_config(const std::string& mod_id);
    const std::vector<char>& get_mod_thumbnail(const std::string& mod_id) const;
    std::string get_latest_game_mode_id() const;

    // Changes; each one that must outlive the process queues a save.
    void enable_mod(const std::string& mod_id, bool enabled, bool trigger_save);
    void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index);
    void set_mod_config_value(size_t mod_index, const std::string& option_id, const config::OptionValue& value);
    void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                              const config::OptionValue& value);
    config::OptionValue get_mod_config_value(size_t mod_index, const std::string& option_id) const;
    config::OptionValue get_mod_config_value(const std::string& mod_id, const std::string& option_id) const;
    void set_latest_game_mode_id(const std::string& game_mode_id);

    // The content type callback of code: records a loaded mod's index in
    // loaded_code_mods.
    static void on_code_mod_enabled(ModContext& context, const ModHandle& mod);

    // Queues the end of the configuration-saving thread, which writes what
    // it collected, and joins it. Later requests are not written.
    void end_configuration_thread();

private:
    friend struct ModContextTestAccess;
    // The steps of resolve_code_dependencies, over the mod being linked.
    struct CodeLink;
    CodeModLoadStatus link_imports(const CodeLink& link);
    CodeModLoadStatus link_callbacks(const CodeLink& link);
    CodeModLoadStatus link_hooks(const CodeLink& link);
    CodeModLoadStatus link_replacements(const CodeLink& link);
    // What the phases of load_mods share: the started game and mode, the
    // game memory, the game's sections by vrom, the functions the base
    // patches replaced, the ROM hooked functions are rebuilt from, the mods
    // taking part, where the next mod's code goes, the bytes the mods' code
    // has taken, each code mod's first event and the failures of the phase.
    struct ModLoadRun {
        size_t game_index;
        const std::string& game_mode_id;
        uint8_t* rdram;
        const std::unordered_map<uint32_t, uint16_t>& section_vrom_map;
        const std::unordered_map<recomp_func_t, overlays::BasePatchedFunction>& base_patched_funcs;
        std::span<const uint8_t> regeneration_rom;
        int64_t address;
        uint32_t ram_used = 0;
        std::vector<size_t> active{};
        std::vector<uint32_t> base_event_indices{};
        std::vector<ModLoadErrorDetails> errors{};
    };
    // The phases of load_mods; each records its failures in the run.
    void start_mods_of_game(ModLoadRun& run);
    void apply_rom_patch(ModLoadRun& run);
    void check_active_dependencies(ModLoadRun& run);
    void place_mod_code(ModLoadRun& run);
    void load_placed_code(ModLoadRun& run);
    void link_mod_code(ModLoadRun& run);
    void regenerate_hooked_functions(ModLoadRun& run);
    void dirty_mod_configuration_thread_process();
    bool is_deprecated(const std::string& mod_id, const Version& version) const;
    // The dependency walk of enable_mod: fills `into` with the required
    // dependencies reachable from mod_id; on_added runs for each new one.
    void add_dependencies(const std::string& mod_id, std::unordered_set<std::string>& into,
                          const std::function<void(const std::string&)>& on_added) const;
    void call_on_enabled(const ModHandle& mod);
    void call_on_disabled(const ModHandle& mod);
    const ModHandle* find_mod(const std::string& mod_id) const;
    size_t find_game(const std::string& mod_game_id) const;

    std::vector<ModContentType> content_types;
    std::unordered_map<std::string, ModContainerType> container_types;
    std::unordered_map<std::string, size_t> registered_game_ids;
    // Copies: the registry outlives whoever registered them.
    std::unordered_map<std::string, std::vector<uint8_t>> embedded_mod_bytes;
    std::vector<ModHandle> opened_mods;
    std::unordered_map<std::string, size_t> opened_mods_by_id;
    std::unordered_map<std::string, size_t> opened_mods_by_filename;
    std::vector<size_t> opened_mods_order;
    std::vector<size_t> mod_order_lookup;
    // Guards the opened mods, the load order, the id sets and
    // latest_game_mode_id against the configuration-saving thread.
    mutable std::mutex mod_mutex;
    std::unordered_set<std::string> opened_mod_ids;
    std::unordered_set<std::string> enabled_mods;
    std::unordered_set<std::string> auto_enabled_mods;
    // What "mods.json" lists for mods that are not opened: kept and written
    // back unchanged, so a save never drops the user's choices.
    std::unordered_set<std::string> unopened_enabled_mods;
    std::vector<std::string> unopened_mod_order;
    std::unordered_set<std::string> host_chosen_mods;
    std::unordered_map<std::string, DeprecatedMod> deprecated_mods;
    // Filled by loading.
    // Replaced entries and entries redirected to regenerated code (empty
    // mod id), with their saved bytes.
    std::unordered_map<recomp_func_t, PatchData> patched_funcs;
    std::unordered_map<std::string, size_t> loaded_mods_by_id;
    std::filesystem::path mods_config_path;
    std::filesystem::path mod_config_directory_path;
    mutable std::mutex mod_config_storage_mutex;
    // Filled by loading.
    std::vector<size_t> loaded_code_mods;
    // Released by unload_mods once it has restored the entries that jump
    // into them.
    std::unique_ptr<LiveRecompilerCodeHandle> regenerated_code_handle;
    std::unique_ptr<LiveRecompilerCodeHandle> regenerated_patch_code_handle;
    std::vector<std::unique_ptr<Strovac::ShimFunction>> shims;
    std::unordered_map<HookDefinition, size_t, HookDefinitionHash> hook_slots;
    std::vector<bool> processed_hook_slots;
    size_t num_events = 0;
    config::ConfigSchema empty_schema;
    std::vector<char> empty_bytes;
    ModContentTypeId code_content_type_id = 0;
    ModContentTypeId rom_patch_content_type_id = 0;
    size_t loaded_game_index = SIZE_MAX;
    std::string latest_game_mode_id;
    std::chrono::microseconds quiet_period;
    ConfigFileWriter config_file_writer;
    moodycamel::BlockingConcurrentQueue<ModConfigQueueItem> mod_configuration_thread_queue;
    std::thread mod_configuration_thread;
    // The process that started the thread: a forked child has no copy of it.
    int owner_pid = 0;
};

// "mods.json": the enabled mods, the load order and the game mode started
// last. The reader falls back to the ".bak" copy and is false when neither
// parses; the writer replaces the file through ".temp" and keeps ".bak".
// The enabled ids are written sorted.
nlohmann::json mods_config_json(const std::string& latest_game_mode,
                                const std::unordered_set<std::string>& enabled_mods,
                                const std::vector<std::string>& mod_order);
bool parse_mods_config(const std::filesystem::path& path, std::string& latest_game_mode,
                       std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order);
bool save_mods_config(const std::filesystem::path& path, const std::string& latest_game_mode,
                      const std::unordered_set<std::string>& enabled_mods, const std::vector<std::string>& mod_order);

// A mod's configuration file: the reader loads the stored values when the
// file names mod_id and holds an object "storage" (else the defaults stay);
// the writer builds the file from its arguments.
bool parse_mod_config_storage(const std::string& mod_id, config::Config& config);
bool save_mod_config_storage(const std::string& mod_id, const Version& mod_version, const config::Config* config,
                             const nlohmann::json& storage);

// Guards every call into the context.
extern std::mutex mod_context_mutex;
// The process-wide context, made during static initialisation. Call it only
// under mod_context_mutex (the wrappers below do).
ModContext& mod_context();

// Start of the mod system, in this order: the live recompiler's set-up, the
// folders "mods" and "mod_config" under the config path and the context's
// paths; then a scan of the mods folder whose failures are printed, then
// "mods.json".
void initialize_mods();
void scan_mods();
// The end of the configuration-saving thread, in the runtime's shut-down.
void end_mod_configuration_thread();

// Registration, before the runtime starts. An embedded mod's bytes are
// copied.
void register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> bytes);
void set_host_chosen_mods(const std::vector<std::string>& mod_ids);
void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version);
ModContentTypeId register_mod_content_type(const ModContentType& type);
bool register_mod_container_type(const std::string& extension,
                                 const std::vector<ModContentTypeId>& supported_content_types, bool requires_manifest);

// Locked forwards to the context.
void close_mods();
std::filesystem::path get_mods_directory();
std::string get_mod_display_name(size_t mod_index);
std::filesystem::path get_mod_path(size_t mod_index);
std::pair<std::string, std::string> get_mod_import_info(size_t mod_index, size_t import_index);
DependencyStatus is_dependency_met(size_t mod_index, const std::string& dependency_id);
void enable_mod(const std::string& mod_id, bool enabled);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
bool is_mod_deprecated(const std::string& mod_id, const Version& version);
DeprecationStatus get_mod_deprecation_status(const std::string& mod_id);
Version get_mod_deprecation_version(const std::string& mod_id);
std::string deprecation_status_to_message(DeprecationStatus status);
// The references stay valid until the mods are closed.
const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id);
config::Config* get_mod_config(const std::string& mod_id);
const std::vector<char>& get_mod_thumbnail(const std::string& mod_id);
void set_mod_config_value(size_t mod_index, const std::string& option_id, const config::OptionValue& value);
void set_mod_config_value(const std::string& mod_id, const std::string& option_id, const config::OptionValue& value);
config::OptionValue get_mod_config_value(size_t mod_index, const std::string& option_id);
config::OptionValue get_mod_config_value(const std::string& mod_id, const std::string& option_id);
std::string get_latest_game_mode_id();
void set_latest_game_mode_id(const std::string& game_mode_id);
std::string get_mod_id_from_filename(const std::filesystem::path& filename);
std::filesystem::path get_mod_filename(const std::string& mod_id);
size_t get_mod_order_index(const std::string& mod_id);
size_t get_mod_order_index(size_t mod_index);
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id);
size_t game_mode_count(const std::string& mod_game_id, bool include_all);
Version get_mod_version(size_t mod_index);
std::string get_mod_id(size_t mod_index);
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index);

// The functions exported to mods that read their configuration, version and
// paths; registered by the start sequence before any mod is loaded.
void register_config_exports();

} // namespace recomp::mods
