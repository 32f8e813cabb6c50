// The process's one mod context, its start-up (folders, the live
// recompiler, the scan) and the entry points of the mod system, each
// holding mod_context_mutex for one call into the context.
#include "drimzel/log.hpp"
#include "recomp/files.hpp"
#include "recomp/mod_context.hpp"
#include "strovac/live_recompiler.hpp"

namespace recomp::mods {

// This is a plain std::mutex, so a thread that holds it must not call another entry point here:
// locking it a second time would hang or worse. Its constructor is constexpr, so it is ready
// before any dynamic initializer runs, including the one that makes the context below.
std::mutex mod_context_mutex;

// The function-local static is built on the first call, and the language guarantees that only one
// thread builds it. Taking the mutex is left to the caller.
ModContext& mod_context() {
    static ModContext context;
    return context;
}

namespace {
// The context (and its thread) exists before main runs.
[[maybe_unused]] const bool context_made = (mod_context(), true);
} // namespace

// Prepares the folders and tells the context where its files live. No mod is opened here; that is
// the work of scan_mods, which reads the mods folder created here.
void initialize_mods() {
    Strovac::live_recompiler_init();
    const std::filesystem::path config = get_config_path();
    std::error_code ec;
    // The error_code overload reports a failure through ec instead of throwing, and a folder that
    // already exists is no error, so repeated starts pass through here unchanged.
    std::filesystem::create_directories(config / mods_directory, ec);
    std::filesystem::create_directories(config / mod_config_directory, ec);
    mod_context().set_mods_config_path(config / "mods.json");
    mod_context().set_mod_config_directory(config / mod_config_directory);
}

// Works in two locked steps with the logging between them. A mod that fails to open does not stop
// the start-up: its error is logged and the saved configuration is still loaded.
void scan_mods() {
    std::vector<ModOpenErrorDetails> errors;
    {
        // The inner block ends the lock before the log loop. The vector is declared outside it so
        // that the errors outlive the lock.
        std::lock_guard lock(mod_context_mutex);
        errors = mod_context().scan_mod_folder(get_config_path() / mods_directory);
    }
    for (const ModOpenErrorDetails& e : errors) {
        // The temporary strings behind these c_str() calls live until the end of the whole call,
        // long enough for the formatter to read them.
        drimzel::log::error(drimzel::log::mods, "Error opening mod %s: %s (%s)", e.mod_path.string().c_str(),
                            error_to_string(e.error).c_str(), e.error_param.c_str());
    }
    // The configuration is loaded after the scan, under a fresh lock, so another thread's call can
    // run between the two steps.
    std::lock_guard lock(mod_context_mutex);
    mod_context().load_mods_config();
}

// The mutex stays held until the context returns from ending the thread, so other entry points
// wait for that long.
void end_mod_configuration_thread() {
    std::lock_guard lock(mod_context_mutex);
    mod_context().end_configuration_thread();
}

// Each forward holds the lock for exactly one call into the context.
template <typename F>
static auto locked(F&& f) {
    // The plain auto return type drops references, so a result is handed back by value, and it is
    // made before the guard releases the mutex. A getter that must give out a reference therefore
    // passes a pointer through here. Lambdas that return nothing work too.
    std::lock_guard lock(mod_context_mutex);
    return f(mod_context());
}

// Capturing by reference is enough in these forwards, because the lambda has finished by the time
// locked returns.
void register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> bytes) {
    locked([&](ModContext& c) { c.register_embedded_mod(mod_id, bytes); });
}
void set_host_chosen_mods(const std::vector<std::string>& mod_ids) {
    locked([&](ModContext& c) { c.set_host_chosen_mods(mod_ids); });
}
void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version) {
    locked([&](ModContext& c) { c.register_deprecated_mod(mod_id, status, version); });
}
ModContentTypeId register_mod_content_type(const ModContentType& type) {
    return locked([&](ModContext& c) { return c.register_content_type(type); });
}
bool register_mod_container_type(const std::string& extension,
                                 const std::vector<ModContentTypeId>& supported_content_types, bool requires_manifest) {
    return locked([&](ModContext& c) {
        return c.register_container_type(extension, supported_content_types, requires_manifest);
    });
}

void close_mods() {
    locked([](ModContext& c) { c.close_mods(); });
}
// Needs no lock, since it builds the path without touching the context. It must stay the same path
// that initialize_mods creates and scan_mods reads.
std::filesystem::path get_mods_directory() { return get_config_path() / mods_directory; }
// Each call locks on its own, so an index carried from one call to the next is not protected
// against changes made in between.
std::string get_mod_display_name(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_display_name(mod_index); });
}
std::filesystem::path get_mod_path(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_path(mod_index); });
}
std::pair<std::string, std::string> get_mod_import_info(size_t mod_index, size_t import_index) {
    return locked([&](ModContext& c) { return c.get_mod_import_info(mod_index, import_index); });
}
DependencyStatus is_dependency_met(size_t mod_index, const std::string& dependency_id) {
    return locked([&](ModContext& c) { return c.is_dependency_met(mod_index, dependency_id); });
}
// The context's third argument is fixed to true here, so callers of this entry point cannot choose
// it.
void enable_mod(const std::string& mod_id, bool enabled) {
    locked([&](ModContext& c) { c.enable_mod(mod_id, enabled, true); });
}
bool is_mod_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_enabled(mod_id); });
}
bool is_mod_auto_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_auto_enabled(mod_id); });
}
bool is_mod_deprecated(const std::string& mod_id, const Version& version) {
    return locked([&](ModContext& c) { return c.is_mod_deprecated(mod_id, version); });
}
DeprecationStatus get_mod_deprecation_status(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_deprecation_status(mod_id); });
}
Version get_mod_deprecation_version(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_deprecation_version(mod_id); });
}

// Depends on nothing but its argument and so takes no lock. A status without a case of its own,
// including one added later, gets the default text.
std::string deprecation_status_to_message(DeprecationStatus status) {
    switch (status) {
    case DeprecationStatus::Integrated:
        return "This mod has already been integrated into the game";
    case DeprecationStatus::VersionCausesIssues:
        return "This version of the mod is known to cause issues. Please update it";
    case DeprecationStatus::CausesIssues:
        return "This mod is known to cause issues. Please uninstall it";
    default:
        return "Reason is unknown";
    }
}

// Returning the schema itself through locked would copy it and leave a reference to a temporary,
// so its address is passed out and dereferenced afterwards. The reference is used after the mutex
// is released and is good only while the context keeps that schema in place.
const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) {
    return *locked([&](ModContext& c) { return &c.get_mod_config_schema(mod_id); });
}
// Hands out the context's own pointer; what the caller does through it is not covered by the
// mutex.
config::Config* get_mod_config(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_config(mod_id); });
}
// Uses the same pointer detour as get_mod_config_schema, which spares a copy of the image bytes
// and sets the same limit on the reference's life.
const std::vector<char>& get_mod_thumbnail(const std::string& mod_id) {
    return *locked([&](ModContext& c) { return &c.get_mod_thumbnail(mod_id); });
}
void set_mod_config_value(size_t mod_index, const std::string& option_id, const config::OptionValue& value) {
    locked([&](ModContext& c) { c.set_mod_config_value(mod_index, option_id, value); });
}
void set_mod_config_value(const std::string& mod_id, const std::string& option_id, const config::OptionValue& value) {
    locked([&](ModContext& c) { c.set_mod_config_value(mod_id, option_id, value); });
}
config::OptionValue get_mod_config_value(size_t mod_index, const std::string& option_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_value(mod_index, option_id); });
}
config::OptionValue get_mod_config_value(const std::string& mod_id, const std::string& option_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_value(mod_id, option_id); });
}
std::string get_latest_game_mode_id() {
    return locked([](ModContext& c) { return c.get_latest_game_mode_id(); });
}
void set_latest_game_mode_id(const std::string& game_mode_id) {
    locked([&](ModContext& c) { c.set_latest_game_mode_id(game_mode_id); });
}
std::string get_mod_id_from_filename(const std::filesystem::path& filename) {
    return locked([&](ModContext& c) { return c.get_mod_id_from_filename(filename); });
}
std::filesystem::path get_mod_filename(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_filename(mod_id); });
}
size_t get_mod_order_index(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_order_index(mod_id); });
}
size_t get_mod_order_index(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_order_index(mod_index); });
}
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_details_for_mod(mod_id); });
}
// The whole list is gathered under one lock, so no other entry point can change the context
// halfway through it.
std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id) {
    return locked([&](ModContext& c) { return c.get_all_mod_details(mod_game_id); });
}
size_t game_mode_count(const std::string& mod_game_id, bool include_all) {
    return locked([&](ModContext& c) { return c.game_mode_count(mod_game_id, include_all); });
}
Version get_mod_version(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_version(mod_index); });
}
std::string get_mod_id(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_id(mod_index); });
}
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index) {
    locked([&](ModContext& c) { c.set_mod_index(mod_game_id, mod_id, index); });
}

} // namespace recomp::mods
