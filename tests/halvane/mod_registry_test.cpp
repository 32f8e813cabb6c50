// The mod registry with real mods: scanning a mods folder of zips, folders
// and plain files, the load order and enabled sets from "mods.json",
// dependencies, moves, the configuration-saving thread with a recording
// writer, the per-mod files, and the exports acting for opened mods.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "drimzel/log.hpp"
#include "kelvarn/lifecycle.hpp"
#include "recomp/game.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/heap.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/overlays.hpp"
#include "recomp/save.hpp"
#include "testkit/game_test.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/threads.hpp"

namespace recomp::mods {
// Plants what loading would record, for the queries that read it.
struct ModContextTestAccess {
    // Writes the index straight into the context's table, so a mod can count as loaded without
    // load_mods() having run. The index must be the mod's place in opened_mods, and nothing else
    // that loading records is set here.
    static void set_loaded(ModContext& context, const std::string& mod_id, size_t mod_index) {
        context.loaded_mods_by_id[mod_id] = mod_index;
    }
    // The reference points into the context's own list, so a test must not open or close mods
    // while it still uses it.
    static ModHandle& mod(ModContext& context, size_t mod_index) { return context.opened_mods[mod_index]; }
    static const std::vector<size_t>& loaded_code_mods(const ModContext& context) { return context.loaded_code_mods; }
};
} // namespace recomp::mods

namespace {

namespace fs = std::filesystem;
using namespace recomp::mods;
using testkit::TempDir;

constexpr const char* game_id = "drimzel";

// An opening's result as its code, the parameter in param.
ModOpenError code_of(const ModOpenStatus& status, std::string& param) {
    // An opening that succeeds clears the parameter, so a value left by an earlier call cannot
    // pass for a new one. The error may be read only when the status holds one, hence the test on
    // both lines.
    param = status ? "" : status.error().error_param;
    return status ? ModOpenError::Good : status.error().error;
}

void write_text(const fs::path& path, const std::string& text) {
    // A file stream makes no folders, so the parents are made first; a test can name
    // "mods/a/mod.json" without preparing "mods/a".
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole text is on disk when the function returns. A file already there is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers
// compare the text with what they expect.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A mod.json; `extra` holds further members with a leading comma.
std::string manifest(const std::string& id, const std::string& extra = "", const std::string& game = game_id) {
    // The texts go in unescaped, so ids and games must hold no quotes or backslashes. `extra`
    // comes last on purpose: when it repeats a member such as "version", the later one wins in the
    // JSON parser.
    return R"({"game_id": ")" + game + R"(", "id": ")" + id + R"(", "display_name": ")" + id +
           R"(", "version": "1.0.0", "authors": ["Tester"], "minimum_recomp_version": "1.0.0")" + extra + "}";
}

void folder_mod(const fs::path& mods, const std::string& name, const std::string& manifest_text) {
    write_text(mods / name / "mod.json", manifest_text);
}

// Zips the files (relative name, text) into `zip` with Debian's zip.
void zip_files(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& files) {
    // The files are laid out in a folder of their own, so the archive holds just what the caller
    // named.
    TempDir staging("zip");
    std::string names;
    for (const auto& [name, text] : files) {
        write_text(staging.path / name, text);
        names += " '" + name + "'";
    }
    fs::create_directories(zip.parent_path());
    // The command changes into the staging folder so that the archive stores relative names,
    // "mod.json" rather than a long path. The target must therefore be an absolute path. -X leaves
    // out the extra file attributes.
    const std::string cmd = "cd '" + staging.path.string() + "' && zip -q -X '" + zip.string() + "'" + names;
    // A fatal assertion returns from this helper alone, not from the test that called it; it also
    // obliges the helper to return void.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::string text = read_text(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Without `order` the ids come as they were opened. With it, order[i] is the place of mod i: ids
// a, b, c with {2, 0, 1} give b, c, a. It must hold each place once, as it is used as an index
// unchecked.
std::vector<std::string> ids_in_order(const ModContext& context, const std::vector<size_t>* order = nullptr) {
    std::vector<std::string> out;
    for (size_t i = 0; i < context.num_opened_mods(); i++) out.push_back(context.get_mod_id(i));
    if (order == nullptr) return out;
    std::vector<std::string> ordered(out.size());
    for (size_t i = 0; i < out.size(); i++) ordered[(*order)[i]] = out[i];
    return ordered;
}

// The ids in load order.
std::vector<std::string> load_order(const ModContext& context) {
    // Turns "place of each mod" into "mod at each place": places 3, 0, 2, 1 for a, b, c, d give b,
    // d, c, a. If two mods claimed one place, another would stay an empty string and the
    // comparison in the test would fail.
    std::vector<std::string> out(context.num_opened_mods());
    for (size_t i = 0; i < context.num_opened_mods(); i++) {
        const size_t p = context.get_mod_order_index(i);
        // The place is checked before it is used as an index, so a wrong one is reported as a test
        // failure instead of writing outside the vector.
        if (p >= out.size()) {
            ADD_FAILURE() << "mod " << i << " has no place in the load order";
            return {};
        }
        out[p] = context.get_mod_id(i);
    }
    return out;
}

// Filters by the predicate and sorts the result, so tests on sets of mods do not depend on the
// order in which the ids were passed.
std::vector<std::string> sorted(const std::vector<std::string>& ids,
                                const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        if (keep(id)) out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A test's user-data folder with its mods folder; the configuration files
// of mods live under it.
struct UserData {
    // `dir` must be declared before `mods`, whose initializer reads its path. Both exist before
    // the constructor's body runs.
    TempDir dir{"mods"};
    fs::path mods = dir.path / "mods";
    // The configuration path is registered through a free function, not on a context, so a
    // UserData must exist before a context that reads or writes files of mods. Structs derived
    // from it add their mods in their own constructors, when the folders are already there.
    UserData() {
        recomp::register_config_path(dir.path);
        fs::create_directories(mods);
        fs::create_directories(dir.path / "mod_config");
    }
};

// The entries' names are chosen so that their alphabetical order is the order in which the errors
// and log lines are expected below. It also decides which twin wins: dup1 is opened first, so dup2
// is the duplicate.
TEST(ModScan, EachEntryIsOpenedOrSkippedWithItsError) {
    UserData user;
    zip_files(user.mods / "a_zip.ymp", {{"mod.json", manifest("zipped")}, {"thumb.png", "PNG"}});
    write_text(user.mods / "broken.ymp", "not a zip at all");
    folder_mod(user.mods, "dup1", manifest("twin"));
    folder_mod(user.mods, "dup2", manifest("twin"));
    folder_mod(user.mods, "folder_mod", manifest("in_folder"));
    write_text(user.mods / "folder_mod" / "patch.bps", "BPS1");
    fs::create_directories(user.mods / "nomanifest");
    folder_mod(user.mods, "othergame", manifest("stranger", "", "elsewhere"));
    write_text(user.mods / "readme.txt", "hello");
    // The manifest lies one folder down inside the zip. Only a mod.json at the top counts, so this
    // is a zip without a manifest.
    zip_files(user.mods / "sub.ymp", {{"inner/mod.json", manifest("hidden")}});

    TempDir zips("embedded");
    // These zips lie outside the mods folder, so the scan can know them only through the bytes
    // registered below.
    zip_files(zips.path / "shadowed.ymp", {{"mod.json", manifest("in_folder")}});
    zip_files(zips.path / "memory.ymp", {{"mod.json", manifest("from_memory")}});

    ModContext context;
    context.register_game(game_id);
    context.register_embedded_mod("in_folder", read_bytes(zips.path / "shadowed.ymp"));
    {
        // The registry keeps its own copy: these bytes are gone before the scan.
        std::vector<uint8_t> bytes = read_bytes(zips.path / "memory.ymp");
        context.register_embedded_mod("from_memory", bytes);
        // Freed memory may keep its old contents for a while. Zeroing the bytes first makes a
        // registry that had kept just a pointer fail to open the mod, instead of passing by luck.
        std::fill(bytes.begin(), bytes.end(), 0);
    }
    std::vector<ModOpenErrorDetails> errors;
    // The capture starts after the setup, so the text compared below is that of the scan alone.
    drimzel::log::Capture capture;
    errors = context.scan_mod_folder(user.mods);

    struct Expected {
        fs::path path;
        ModOpenError error;
        std::string param;
    };
    const std::vector<Expected> expected = {
        {user.mods / "broken.ymp", ModOpenError::InvalidZip, ""},
        {user.mods / "dup2", ModOpenError::DuplicateMod, "twin"},
        {user.mods / "nomanifest", ModOpenError::NoManifest, ""},
        {user.mods / "othergame", ModOpenError::WrongGame, "elsewhere"},
        {user.mods / "sub.ymp", ModOpenError::NoManifest, ""},
    };
    // The count is a fatal check because the loop below indexes `errors` with the positions of
    // `expected`.
    ASSERT_EQ(errors.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(errors[i].mod_path, expected[i].path) << i;
        EXPECT_EQ(errors[i].error, expected[i].error) << i;
        EXPECT_EQ(errors[i].error_param, expected[i].param) << i;
    }
    EXPECT_EQ(capture.text(), "Opening mod a_zip\nOpening mod broken\nOpening mod dup1\nOpening mod dup2\n"
                              "Opening mod folder_mod\nOpening mod nomanifest\nOpening mod othergame\n"
                              "Skipping non-mod readme.txt\nOpening mod sub\n");

    // The folder mod shadows the embedded one of its id, without an error.
    EXPECT_EQ(ids_in_order(context), (std::vector<std::string>{"zipped", "twin", "in_folder", "from_memory"}));
    EXPECT_EQ(context.get_mod_filename("in_folder"), user.mods / "folder_mod");
    EXPECT_EQ(context.get_mod_id_from_filename("a_zip.ymp"), "zipped");
    // Index 3 is "from_memory", opened after the three mods of the folder. It came from bytes, so
    // its path is empty.
    EXPECT_EQ(context.get_mod_path(3), fs::path());
    const std::vector<char> thumbnail = context.get_mod_thumbnail("zipped");
    EXPECT_EQ(std::string(thumbnail.begin(), thumbnail.end()), "PNG");
    EXPECT_TRUE(context.get_mod_thumbnail("twin").empty());

    // Content found by its file: the patch makes the folder mod fixed once
    // mods are loaded; a mod without content may be toggled.
    const std::optional<ModDetails> patched = context.get_details_for_mod("in_folder");
    ASSERT_TRUE(patched.has_value());
    EXPECT_FALSE(patched->runtime_toggleable);
    EXPECT_TRUE(context.get_details_for_mod("twin")->runtime_toggleable);
    // A mod refused for its game has no details, although its manifest was read far enough to
    // report the game "elsewhere".
    EXPECT_FALSE(context.get_details_for_mod("stranger").has_value());
}

TEST(ModScan, OpeningOnePath) {
    UserData user;
    ModContext context;
    context.register_game(game_id);
    context.register_game("second_game");
    // The parameter starts with a leftover value, so the empty one expected after the first
    // opening shows that it was really overwritten.
    std::string param = "stale";

    EXPECT_EQ(code_of(context.open_mod_from_path(user.mods / "absent", {}, true), param), ModOpenError::DoesNotExist);
    EXPECT_EQ(param, "");
    // A named pipe exists but is neither a file nor a folder, which tells this error from
    // DoesNotExist. It must be recognised by its type: opening a pipe for reading would block with
    // no writer at the other end.
    ASSERT_EQ(mkfifo((user.mods / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(code_of(context.open_mod_from_path(user.mods / "pipe", {}, true), param), ModOpenError::NotAFileOrFolder);
    const uint8_t garbage[] = {1, 2, 3, 4};
    EXPECT_EQ(code_of(context.open_mod_from_memory(garbage, {}, true), param), ModOpenError::InvalidZip);

    // A folder without mod.json where none is required: the implicit
    // manifest, for every registered game.
    fs::create_directories(user.mods / "loose.pack");
    // The last argument says whether a manifest is required. With false, the id comes from the
    // folder's name without its extension: "loose.pack" becomes "loose".
    EXPECT_EQ(code_of(context.open_mod_from_path(user.mods / "loose.pack", {}, false), param), ModOpenError::Good);
    const std::optional<ModDetails> loose = context.get_details_for_mod("loose");
    ASSERT_TRUE(loose.has_value());
    EXPECT_EQ(loose->display_name, "loose");
    EXPECT_EQ(loose->authors, (std::vector<std::string>{"Unknown"}));
    EXPECT_EQ(loose->version.to_string(), "0.0.0");
    EXPECT_TRUE(loose->enabled_by_default);
    // The implicit manifest names no single game, so the mod is also listed for the second
    // registered one.
    EXPECT_EQ(context.get_all_mod_details("second_game").size(), 1u);

    // A mod refused for its game keeps its id taken.
    folder_mod(user.mods, "wrong", manifest("taken", "", "elsewhere"));
    folder_mod(user.mods, "right", manifest("taken"));
    // The order matters: the refused mod is opened first and takes the id, so the valid one after
    // it is reported as its duplicate.
    EXPECT_EQ(code_of(context.open_mod_from_path(user.mods / "wrong", {}, true), param), ModOpenError::WrongGame);
    EXPECT_EQ(code_of(context.open_mod_from_path(user.mods / "right", {}, true), param), ModOpenError::DuplicateMod);
    EXPECT_EQ(param, "taken");
}

TEST(ModScan, AFileItsReaderMayNotOpenIsAFileError) {
    UserData user;
    zip_files(user.mods / "locked.ymp", {{"mod.json", manifest("locked")}});
    ASSERT_EQ(chmod((user.mods / "locked.ymp").c_str(), 0), 0);
    // Root opens any file: the check runs in a child that gives root up.
    fs::permissions(user.dir.path, fs::perms::all);
    // Both folders are opened to everyone so that the unprivileged child can reach the file.
    // Otherwise the folders, not the file's own mode, could cause the error.
    fs::permissions(user.mods, fs::perms::all);
    ModContext context;
    context.register_game(game_id);
    // The child gets a copy of the context. User rights belong to the process, so giving up root
    // there leaves the parent able to clean up the folder.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without root the file's mode already binds, and no change of user is needed. A failed
        // change ends with 100, which the parent sees as a wrong code instead of a result from a
        // process that is still root.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(100);
        std::string param;
        // _exit skips destructors and exit handlers, so the child neither removes the parent's
        // temporary folder nor reports test results a second time. The error travels as the exit
        // status, of which only the low 8 bits arrive.
        _exit((int)code_of(context.open_mod_from_path(user.mods / "locked.ymp", {}, true), param));
    }
    int status = 0;
    // A child killed by a signal has no exit status, so a normal end is checked before the code is
    // read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), (int)ModOpenError::FileError);
}

// Four folder mods a..d; d is not enabled by default.
struct FourMods : UserData {
    FourMods() {
        for (const char* id : {"a", "b", "c"}) folder_mod(mods, id, manifest(id));
        folder_mod(mods, "d", manifest("d", R"(, "enabled_by_default": false)"));
    }
};

TEST(ModOrder, ModsJsonSetsTheOrderAndTheEnabledMods) {
    struct Case {
        const char* name;
        const char* mods_json; // null: no file
        std::vector<std::string> order;
        std::vector<std::string> enabled;
    };
    // Opened mods missing from "mod_order" come first in scan order, then the listed ones. With
    // ["c", "a"] that is b, d, then c, a. A listed mod is on only if "enabled_mods" has it, so c
    // is off; an unlisted one that "enabled_mods" does not name follows its default, so b is on
    // and d off.
    const Case cases[] = {
        {"no file: the scan order and the defaults", nullptr, {"a", "b", "c", "d"}, {"a", "b", "c"}},
        {"unlisted mods first, listed but not enabled stays off",
         R"({"mod_order": ["c", "a"], "enabled_mods": ["a"]})",
         {"b", "d", "c", "a"},
         {"a", "b"}},
        {"an id listed twice takes its last place", R"({"mod_order": ["a", "b", "a"]})", {"c", "d", "b", "a"}, {"c"}},
        {"enabled against its default", R"({"enabled_mods": ["d"]})", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {"ids of no opened mod are ignored",
         R"({"mod_order": ["ghost", "b"], "enabled_mods": ["ghost"]})",
         {"a", "c", "d", "b"},
         {"a", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FourMods user;
        if (c.mods_json) write_text(user.dir.path / "mods.json", c.mods_json);
        ModContext context;
        context.register_game(game_id);
        context.set_mods_config_path(user.dir.path / "mods.json");
        ASSERT_TRUE(context.scan_mod_folder(user.mods).empty());
        // The configuration is applied to the mods already opened, so the scan has to come first.
        context.load_mods_config();
        EXPECT_EQ(load_order(context), c.order);
        // "ghost" is asked about too, though it is not opened: an id taken over from the file
        // without a mod behind it would show up in the result.
        const std::vector<std::string> all = {"a", "b", "c", "d", "ghost"};
        EXPECT_EQ(sorted(all, [&](const std::string& id) { return context.is_mod_enabled(id); }), c.enabled);
    }
}

// The mods the host switches on and off itself: one it opened is enabled
// whatever mods.json lists, one it left out is not written back as enabled;
// a missing mod of anyone else keeps its choice.
TEST(ModOrder, TheHostChoosesItsOwnModsWhateverModsJsonLists) {
    // c and d are listed but not enabled in the file, and d is also off by default, so only the
    // host's choice can turn them on. a and b are unlisted and follow their defaults.
    FourMods user;
    const fs::path path = user.dir.path / "mods.json";
    write_text(path, R"({"mod_order": ["c", "d", "left_out", "ghost"], "enabled_mods": ["left_out", "ghost"]})");
    {
        ModContext context;
        context.register_game(game_id);
        context.set_host_chosen_mods({"c", "d", "left_out"});
        context.set_mods_config_path(path);
        ASSERT_TRUE(context.scan_mod_folder(user.mods).empty());
        context.load_mods_config();
        const std::vector<std::string> all = {"a", "b", "c", "d", "ghost", "left_out"};
        EXPECT_EQ(sorted(all, [&](const std::string& id) { return context.is_mod_enabled(id); }),
                  (std::vector<std::string>{"a", "b", "c", "d"}));
        // This change asks for a save, and the end of the block destroys the context, which writes
        // what is still queued. The file can be read afterwards without waiting.
        context.set_latest_game_mode_id("race");
    }
    std::string latest;
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    ASSERT_TRUE(parse_mods_config(path, latest, enabled, order));
    // "ghost" was neither opened nor chosen by the host, so its entry survives the rewrite;
    // "left_out" is the host's and was not opened, so its entry is dropped.
    EXPECT_EQ(enabled, (std::unordered_set<std::string>{"a", "b", "c", "d", "ghost"}));
}

// Counts of the content-type callbacks, by mod id.
struct CallbackLog {
    // The callbacks receive the context and the mod but no test object, so the lists have to be
    // static. They outlast a test, which is why reset() must run before the part to be counted.
    static inline std::vector<std::string> enabled, disabled;
    static inline int reordered = 0;
    static void reset() {
        enabled.clear();
        disabled.clear();
        reordered = 0;
    }
    static void on_enabled(ModContext&, const ModHandle& mod) { enabled.push_back(mod.manifest.mod_id); }
    static void on_disabled(ModContext&, const ModHandle& mod) { disabled.push_back(mod.manifest.mod_id); }
    static void on_reordered(ModContext&) { reordered++; }
};

// A recording writer for the configuration-saving thread. With `hold_first`
// the first write waits until release(): requests queued meanwhile form one
// batch whatever the quiet period.
struct RecordingWriter {
    // Guards the members below, which the saving thread and the test both use. Tests read `writes`
    // without it only after the context is gone and its thread has ended.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<fs::path, std::string>> writes;
    bool hold_first = false;
    bool released = false;
    int throw_first = 0;
    // Counts calls that throw as well, while `writes` holds just those that got through. A test
    // waiting for a failed write has to watch this one.
    size_t attempts = 0;

    // The returned function keeps a pointer to this object, so the recorder must outlive the
    // context it is given to. Tests declare it before the context for that reason.
    ConfigFileWriter writer() {
        return [this](const fs::path& path, const std::string& text) {
            std::unique_lock lock(m);
            attempts++;
            cv.notify_all();
            if (throw_first > 0) {
                throw_first--;
                throw std::runtime_error("disk on fire");
            }
            // The write is recorded before the hold below, so wait_writes(1) returns while the
            // thread is still stuck inside this call.
            writes.emplace_back(path, text);
            cv.notify_all();
            // Waiting gives up the mutex, so the test can go on using the recorder meanwhile. The
            // flag is checked before sleeping, so a release() that comes early is not lost.
            if (hold_first && writes.size() == 1) cv.wait(lock, [&] { return released; });
            return true;
        };
    }
    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    bool wait_attempts(size_t n) {
        std::unique_lock lock(m);
        // The wait has a time limit and then returns false, so a thread that never calls the
        // writer fails the test instead of hanging it.
        return cv.wait_for(lock, testkit::hang_guard, [&] { return attempts >= n; });
    }
    bool wait_writes(size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, testkit::hang_guard, [&] { return writes.size() >= n; });
    }
    std::vector<std::string> names() {
        std::lock_guard lock(m);
        std::vector<std::string> out;
        for (const auto& w : writes) out.push_back(w.first.filename().string());
        return out;
    }
};

// The quiet period given to contexts whose saving thread is under test, short so that the tests do
// not spend their time waiting. Where the grouping of requests matters, ThreadRun holds the first
// write instead of relying on this length.
constexpr std::chrono::milliseconds short_quiet{5};

// Mods for the dependency cases: "extra.bin" is a content type that may be
// toggled while mods are loaded and whose callbacks are counted.
struct DependencyMods : UserData {
    // Everything is disabled by default, so whatever a case finds enabled comes from its own
    // steps. "missing" is named as a dependency but gets no folder.
    DependencyMods() {
        auto mod = [&](const std::string& id, const std::string& extra, bool content = true) {
            folder_mod(mods, id, manifest(id, R"(, "enabled_by_default": false)" + extra));
            if (content) write_text(mods / id / "extra.bin", "x");
        };
        mod("top", R"(, "dependencies": ["shared:1.0.0", "missing:1.0.0"], "optional_dependencies": ["opt:1.0.0"])");
        mod("second", R"(, "dependencies": ["shared:1.0.0"])");
        mod("shared", "");
        mod("opt", "");
        mod("chain_a", R"(, "dependencies": ["chain_b:1.0.0"])");
        mod("chain_b", R"(, "dependencies": ["chain_c:1.0.0"])");
        mod("chain_c", "");
        // Both users meet the same dep_120, which is opened at 1.0.0. They differ in the version
        // they ask for, 1.2.0 or 1.2.1, and that alone decides whether the deprecation up to 1.2.0
        // applies.
        mod("uses_old", R"(, "dependencies": ["dep_every:1.0.0", "dep_120:1.2.0"])");
        mod("uses_new", R"(, "dependencies": ["dep_120:1.2.1"])");
        mod("dep_every", "");
        mod("dep_120", "");
        // This one gets a symbol file instead of extra.bin. It therefore counts as code, which
        // cannot be toggled once mods are loaded.
        mod("coded", "", false);
        write_text(mods / "coded" / "mod_syms.bin", "x");
    }
};

// Without a recorder the context gets an empty writer and saves in its usual way. The content type
// and the deprecations are registered before the scan, so they are known when the mods are opened.
std::unique_ptr<ModContext> open_dependency_mods(const DependencyMods& user, RecordingWriter* writer = nullptr) {
    auto context = std::make_unique<ModContext>(short_quiet, writer ? writer->writer() : nullptr);
    context->register_game(game_id);
    context->register_content_type(
        {"extra.bin", true, CallbackLog::on_enabled, CallbackLog::on_disabled, CallbackLog::on_reordered});
    context->register_deprecated_mod("dep_every", DeprecationStatus::CausesIssues, recomp::Version{});
    context->register_deprecated_mod("dep_120", DeprecationStatus::VersionCausesIssues, recomp::Version(1, 2, 0));
    context->set_mods_config_path(user.dir.path / "mods.json");
    // A plain expectation, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(context->scan_mod_folder(user.mods).empty());
    context->load_mods_config();
    return context;
}

TEST(ModEnable, DependenciesAreEnabledWithTheirMods) {
    struct Step {
        std::string id;
        bool enable;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> enabled;
        std::vector<std::string> auto_enabled;
    };
    // In the shared case, enabling "top" brings in "shared" and "missing". "second" then needs
    // "shared" as well, so disabling "top" drops "missing" alone. A dependency goes when its last
    // enabled user goes.
    const Case cases[] = {
        {"required ones, opened or not; not the optional", {{"top", true}}, {"top"}, {"missing", "shared"}},
        {"a shared dependency stays while one user is enabled",
         {{"top", true}, {"second", true}, {"top", false}},
         {"second"},
         {"shared"}},
        {"disabling the only user drops them", {{"top", true}, {"top", false}}, {}, {}},
        {"a chain", {{"chain_a", true}}, {"chain_a"}, {"chain_b", "chain_c"}},
        {"deprecated for every version, and up to 1.2.0", {{"uses_old", true}}, {"uses_old"}, {}},
        {"past the deprecated version", {{"uses_new", true}}, {"uses_new"}, {"dep_120"}},
        {"a deprecated mod is not enabled", {{"dep_every", true}}, {}, {}},
        {"an unknown mod", {{"nobody", true}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DependencyMods user;
        std::unique_ptr<ModContext> context = open_dependency_mods(user);
        for (const Step& step : c.steps) context->enable_mod(step.id, step.enable, false);
        std::vector<std::string> all = ids_in_order(*context);
        // These two have no opened mod, so they are not among the ids from the context and have to
        // be added by hand. "missing" is expected as automatically enabled even so.
        all.push_back("missing");
        all.push_back("nobody");
        // The two queries keep a user's choice apart from what follows from it: a mod enabled
        // merely as a dependency appears in the second list and not in the first.
        EXPECT_EQ(sorted(all, [&](const std::string& id) { return context->is_mod_enabled(id); }), c.enabled);
        EXPECT_EQ(sorted(all, [&](const std::string& id) { return context->is_mod_auto_enabled(id); }), c.auto_enabled);
    }
}

TEST(ModEnable, CallbacksRunOnlyOnceModsAreLoaded) {
    DependencyMods user;
    RecordingWriter writer;
    std::unique_ptr<ModContext> context = open_dependency_mods(user, &writer);
    CallbackLog::reset();
    context->enable_mod("top", true, false);
    EXPECT_TRUE(CallbackLog::enabled.empty());
    // "top" needs a mod that is not there, so it stays out of the load.
    context->enable_mod("top", false, false);
    EXPECT_TRUE(CallbackLog::disabled.empty());

    recomp::GameEntry entry;
    entry.mod_game_id = game_id;
    uint32_t ram_used = 0;
    // Nothing is enabled at this point, so the load has no mod to bring in and reports no error.
    // What matters for the rest of the test is that mods now count as loaded.
    ASSERT_TRUE(context->load_mods(entry, "", nullptr, (int32_t)0x81000000, ram_used).empty());

    context->enable_mod("top", true, false);
    // The mod itself is announced first, then its dependency. "missing" is enabled automatically
    // too, but no opened mod stands behind it, so no callback runs.
    EXPECT_EQ(CallbackLog::enabled, (std::vector<std::string>{"top", "shared"}));
    CallbackLog::reset();
    context->enable_mod("second", true, false);
    EXPECT_EQ(CallbackLog::enabled, (std::vector<std::string>{"second"})) << "shared was already enabled";
    context->enable_mod("top", false, false);
    EXPECT_EQ(CallbackLog::disabled, (std::vector<std::string>{"top"})) << "second still needs shared";
    context->enable_mod("second", false, false);
    // The list was not reset after "top" was disabled, so it still begins with that one. "shared"
    // follows "second" because its last user has just gone.
    EXPECT_EQ(CallbackLog::disabled, (std::vector<std::string>{"top", "second", "shared"}));

    CallbackLog::reset();
    context->enable_mod("chain_a", true, false);
    EXPECT_EQ(CallbackLog::enabled, (std::vector<std::string>{"chain_a", "chain_b", "chain_c"}));
    // A mod with code is fixed once mods are loaded.
    context->enable_mod("coded", true, false);
    EXPECT_FALSE(context->is_mod_enabled("coded"));

    // Enabling an enabled mod calls nothing but still asks for a save.
    CallbackLog::reset();
    context->enable_mod("chain_a", true, true);
    EXPECT_TRUE(CallbackLog::enabled.empty());
    // The earlier calls passed false and asked for no save, so the first write can come only from
    // the last call. It happens on the saving thread, hence the wait.
    ASSERT_TRUE(writer.wait_writes(1));
    EXPECT_EQ(writer.names(), (std::vector<std::string>{"mods.json"}));
}

TEST(ModHandle, ExportsEventsAndImportsComeFromTheRecompilerContext) {
    UserData user;
    folder_mod(user.mods, "coder", manifest("coder"));
    write_text(user.mods / "coder" / "mod_syms.bin", "x");
    ModContext context;
    context.register_game(game_id);
    ASSERT_TRUE(context.scan_mod_folder(user.mods).empty());
    ModHandle& mod = ModContextTestAccess::mod(context, 0);
    // The context exists because the scan found mod_syms.bin in the folder. It is still empty, so
    // the test can fill it by hand.
    ASSERT_NE(mod.recompiler_context, nullptr);
    EXPECT_EQ(mod.num_exports(), 0u);

    // What loading fills from the symbol file.
    Strovac::Context& code = *mod.recompiler_context;
    // These get the indices 0, 1 and 2. The first is not put in exported_funcs, so its name must
    // not appear among the exports.
    for (const char* name : {"helper", "exported", "also_exported"}) {
        code.functions.emplace_back();
        code.functions.back().name = name;
    }
    code.exported_funcs = {1, 2};
    code.functions.emplace_back();
    code.functions.back().name = "exported"; // a second function of a taken name
    code.exported_funcs.push_back(3);
    code.add_event_symbol("on_start");
    code.dependencies = {"*", "other_mod"};
    code.add_import_symbol("recomp_get_config_u32", 0);
    code.add_import_symbol("other_function", 1);
    // This must come after the functions and export indices are filled in, since the names are
    // looked up through them. Function 3 repeats the name "exported": it counts as a third export,
    // but the name keeps pointing at function 1.
    mod.populate_exports();
    EXPECT_EQ(mod.num_exports(), 3u);
    EXPECT_EQ(mod.num_events(), 1u);
    EXPECT_EQ(mod.exports_by_name, (std::unordered_map<std::string, size_t>{{"exported", 1}, {"also_exported", 2}}));
    // Import 1 was added with dependency index 1, which is "other_mod". Index 2 is past the two
    // imports and gives a pair of empty strings.
    EXPECT_EQ(context.get_mod_import_info(0, 1), (std::pair<std::string, std::string>{"other_mod", "other_function"}));
    EXPECT_EQ(context.get_mod_import_info(0, 2), (std::pair<std::string, std::string>{}));

    // The code content's callback records a mod only once it is loaded.
    ModContext::on_code_mod_enabled(context, mod);
    EXPECT_TRUE(ModContextTestAccess::loaded_code_mods(context).empty());
    ModContextTestAccess::set_loaded(context, "coder", 0);
    ModContext::on_code_mod_enabled(context, mod);
    EXPECT_EQ(ModContextTestAccess::loaded_code_mods(context), (std::vector<size_t>{0}));
}

TEST(ModOrder, SetModIndexMovesAmongTheGamesMods) {
    struct Case {
        const char* game;
        const char* id;
        // The place counted among the game's mods with the moved one taken out. For "a" to 1, b,
        // c, d, e remain and the game's own are c and e; a goes right before e, giving b, c, d, a,
        // e. Mods of the other game keep their relative order but are not counted.
        size_t index;
        std::vector<std::string> order;
    };
    // a, c and e are this game's; b and d the other game's.
    const Case cases[] = {
        {game_id, "e", 0, {"e", "a", "b", "c", "d"}},
        {game_id, "a", 1, {"b", "c", "d", "a", "e"}},
        {game_id, "a", 2, {"b", "c", "d", "e", "a"}}, // past the game's other mods: the very end
        {"", "a", 1, {"b", "a", "c", "d", "e"}},      // every mod counts
        {"other", "b", 5, {"a", "c", "d", "e", "b"}},
        {"unknown_game", "a", 0, {"b", "c", "d", "e", "a"}}, // no mod counts: the end
        {game_id, "nobody", 0, {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.game) + " " + c.id + " " + std::to_string(c.index));
        UserData user;
        for (const char* id : {"a", "c", "e"}) folder_mod(user.mods, id, manifest(id));
        for (const char* id : {"b", "d"}) folder_mod(user.mods, id, manifest(id, "", "other"));
        for (const char* id : {"a", "b", "c", "d", "e"}) write_text(user.mods / id / "extra.bin", "x");
        // Declared outside the block, so that it outlives the context and still holds the writes
        // made while the context is destroyed.
        RecordingWriter writer;
        {
            ModContext context(short_quiet, writer.writer());
            context.register_game(game_id);
            context.register_game("other");
            context.register_content_type({"extra.bin", true, nullptr, nullptr, CallbackLog::on_reordered});
            context.set_mods_config_path(user.dir.path / "mods.json");
            ASSERT_TRUE(context.scan_mod_folder(user.mods).empty());
            context.load_mods_config();
            CallbackLog::reset();
            context.set_mod_index(c.game, c.id, c.index);
            EXPECT_EQ(load_order(context), c.order);
            const bool known = std::string(c.id) != "nobody";
            // A move of a known mod calls the callback once, even when it counts no mod of that
            // game and just puts the mod at the end. An unknown id changes nothing and calls
            // nothing.
            EXPECT_EQ(CallbackLog::reordered, known ? 1 : 0);
        }
        // Only a move queues a save; the end writes it.
        EXPECT_EQ(writer.names().size(), std::string(c.id) != "nobody" ? 1u : 0u);
    }
}

// Two mods with a number option, for the saving thread.
struct TwoConfigMods : UserData {
    // The default of 5 differs from the values the tests store, so reading 5 back means that no
    // stored value was used.
    TwoConfigMods() {
        const std::string schema =
            R"(, "config_schema": {"options": [{"id": "volume", "name": "Volume", "type": "Number", "min": 0, "max": 10,
               "step": 1, "precision": 0, "default": 5}]})";
        folder_mod(mods, "a", manifest("a", schema));
        folder_mod(mods, "b", manifest("b", schema));
    }
};

struct ThreadRun {
    // Members are destroyed in reverse order: the context and its thread go first, while the
    // writer and the folder they use still exist.
    TwoConfigMods user;
    RecordingWriter writer;
    std::unique_ptr<ModContext> context;
    // finish() must be called before the object goes away: ending the context waits for its
    // thread, and that thread stays in the first write until release().
    ThreadRun() {
        // Has to be set before a request is made, or the first write could pass without being
        // held.
        writer.hold_first = true;
        context = std::make_unique<ModContext>(short_quiet, writer.writer());
        context->register_game(game_id);
        context->set_mods_config_path(user.dir.path / "mods.json");
        EXPECT_TRUE(context->scan_mod_folder(user.mods).empty());
        context->load_mods_config();
        // The first write (of "mods.json") holds the thread.
        context->set_latest_game_mode_id("race");
        // Returns once the thread is inside the held write. Requests made after this point can
        // only queue up, so they form one batch.
        EXPECT_TRUE(writer.wait_writes(1));
    }
    // Lets the thread go on, then ends it: every batch is written.
    std::vector<std::string> finish() {
        // The order is needed: ending the context first would wait for a thread that nobody has
        // released yet.
        writer.release();
        context.reset();
        return writer.names();
    }
};

// A text without a numeric value there makes the JSON library throw, which fails the test instead
// of giving a default.
double stored_volume(const std::string& text) { return nlohmann::json::parse(text)["storage"]["volume"].get<double>(); }

TEST(ModConfigThread, TwoChangesOfOneModAreOneWrite) {
    ThreadRun run;
    // One change goes by index and the next by id. Both mean the same mod, so they fall together
    // into one file holding the later value, 8.
    run.context->set_mod_config_value(0, "volume", 7.0);
    run.context->set_mod_config_value("a", "volume", 8.0);
    EXPECT_EQ(run.finish(), (std::vector<std::string>{"mods.json", "a.json"}));
    EXPECT_EQ(run.writer.writes[1].first, run.user.dir.path / "mod_config" / "a.json");
    EXPECT_EQ(stored_volume(run.writer.writes[1].second), 8.0);
}

// The second mod is changed first, yet a.json is written before b.json: the files in a batch do
// not follow the order of the requests. Changed values alone do not bring a second "mods.json".
TEST(ModConfigThread, TwoModsAreTwoFilesAndNoModList) {
    ThreadRun run;
    run.context->set_mod_config_value(1, "volume", 1.0);
    run.context->set_mod_config_value(0, "volume", 2.0);
    EXPECT_EQ(run.finish(), (std::vector<std::string>{"mods.json", "a.json", "b.json"}));
}

// The enable is requested first but written last, since within a batch the list comes after the
// files of the mods. Disabling b removes it from "enabled_mods" and leaves its place in
// "mod_order".
TEST(ModConfigThread, AnEnableWritesTheModListAfterTheModFiles) {
    ThreadRun run;
    run.context->enable_mod("b", false, true);
    run.context->set_mod_config_value(0, "volume", 2.0);
    EXPECT_EQ(run.finish(), (std::vector<std::string>{"mods.json", "a.json", "mods.json"}));
    const nlohmann::json list = nlohmann::json::parse(run.writer.writes[2].second);
    EXPECT_EQ(list["enabled_mods"], nlohmann::json::array({"a"}));
    EXPECT_EQ(list["mod_order"], nlohmann::json::array({"a", "b"}));
    EXPECT_EQ(list["latest_game_mode"], "race");
}

TEST(ModConfigThread, AClosedModsRequestWritesNothing) {
    ThreadRun run;
    // This request is queued while the thread is held, and the mod is closed before the thread
    // gets to it. The mod is looked for again at writing time, so the request is dropped.
    run.context->set_mod_config_value(0, "volume", 2.0);
    run.context->close_mods();
    run.context->set_mod_config_value(0, "volume", 3.0); // no mod 0 any more: nothing queued
    EXPECT_EQ(run.finish(), (std::vector<std::string>{"mods.json"}));
}

TEST(ModConfigThread, AWriterThatThrowsIsReportedAndTheThreadGoesOn) {
    // No mods are scanned here: a change of the game mode is enough to make the context write
    // "mods.json".
    TwoConfigMods user;
    RecordingWriter writer;
    writer.throw_first = 1;
    drimzel::log::Capture capture;
    {
        ModContext context(short_quiet, writer.writer());
        context.set_mods_config_path(user.dir.path / "mods.json");
        context.set_latest_game_mode_id("first");
        context.set_latest_game_mode_id("second");
        // The first batch threw; the next request is a batch of its own.
        ASSERT_TRUE(writer.wait_attempts(1));
        context.set_latest_game_mode_id("third");
        // The failed attempt was not recorded, so the first recorded write is the one that shows
        // the thread survived the exception.
        ASSERT_TRUE(writer.wait_writes(1));
    }
    // The thread has ended with the block, so the captured text is complete, and the writes can be
    // read without the mutex.
    EXPECT_EQ(capture.text(), "Failed to write " + (user.dir.path / "mods.json").string() + ": disk on fire\n");
    ASSERT_EQ(writer.writes.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(writer.writes[0].second)["latest_game_mode"], "third");
}

TEST(ModConfigFiles, StoredValuesAreReadOnlyFromTheModsOwnFile) {
    struct Case {
        const char* name;
        const char* file;   // null: none
        const char* backup; // null: none
        double volume;
    };
    // 7 means the stored value was taken, 5 that the option kept its default, and 3 that the
    // backup was used. The backup differs from both, so the result tells which source was read.
    const Case cases[] = {
        {"its own file", R"({"mod_id": "a", "storage": {"volume": 7}})", nullptr, 7},
        {"another mod's id", R"({"mod_id": "b", "storage": {"volume": 7}})", nullptr, 5},
        {"storage an array", R"({"mod_id": "a", "storage": [7]})", nullptr, 5},
        {"an id of another case", R"({"mod_id": "A", "storage": {"volume": 7}})", nullptr, 5},
        {"not JSON, with a backup", "{oops", R"({"mod_id": "a", "storage": {"volume": 3}})", 3},
        {"no file", nullptr, nullptr, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoConfigMods user;
        if (c.file) write_text(user.dir.path / "mod_config" / "a.json", c.file);
        if (c.backup) write_text(user.dir.path / "mod_config" / "a.json.bak", c.backup);
        ModContext context;
        context.register_game(game_id);
        ASSERT_TRUE(context.scan_mod_folder(user.mods).empty());
        const recomp::config::OptionValue value = context.get_mod_config_value("a", "volume");
        // Checked first because std::get throws when the value holds another type.
        ASSERT_TRUE(std::holds_alternative<double>(value));
        EXPECT_EQ(std::get<double>(value), c.volume);
    }
}

// Runs Python's jsonschema on a document; true when it is valid.
bool valid_against(const std::string& document, const std::string& schema, const fs::path& dir) {
    // Both texts are written under fixed names in `dir`, so a later call replaces the files of an
    // earlier one.
    write_text(dir / "document.json", document);
    write_text(dir / "schema.json", schema);
    const std::string cmd = "/usr/bin/python3 -c 'import json, sys, jsonschema; "
                            "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))' '" +
                            (dir / "document.json").string() + "' '" + (dir / "schema.json").string() + "' 2>/dev/null";
    // A failed validation makes Python exit with a nonzero status, but so does a missing Python or
    // jsonschema. The result false alone thus proves little; the documents expected to be valid
    // show that the checker works.
    return std::system(cmd.c_str()) == 0;
}

// No further members are allowed and the ids must be unique, so a misspelt member or a mod listed
// twice makes the check fail.
const char* const mods_json_schema = R"({
  "type": "object", "additionalProperties": false,
  "required": ["enabled_mods", "latest_game_mode", "mod_order"],
  "properties": {
    "enabled_mods": {"type": "array", "items": {"type": "string"}, "uniqueItems": true},
    "latest_game_mode": {"type": "string"},
    "mod_order": {"type": "array", "items": {"type": "string"}, "uniqueItems": true}
  }
})";

// The version patterns have no end anchor, so a suffix is accepted: "1.2.3-x" matches by its first
// three numbers.
const char* const mod_config_schema = R"({
  "type": "object", "additionalProperties": false,
  "required": ["mod_id", "mod_version", "recomp_version", "storage"],
  "properties": {
    "mod_id": {"type": "string", "pattern": "^[A-Za-z_][A-Za-z0-9_]*$"},
    "mod_version": {"type": "string", "pattern": "^[0-9]+\\.[0-9]+\\.[0-9]+"},
    "recomp_version": {"type": "string", "pattern": "^[0-9]+\\.[0-9]+\\.[0-9]+"},
    "storage": {"type": "object", "additionalProperties": {"type": ["number", "string", "boolean"]}}
  }
})";

TEST(ModConfigFiles, WrittenFilesAreSortedIndentedAndMatchTheirSchemas) {
    UserData user;
    // "version" appears twice in this manifest, and the later "1.2.3-x" replaces the "1.0.0" that
    // manifest() puts in.
    folder_mod(user.mods, "a", manifest("a", R"(, "version": "1.2.3-x", "config_schema": {"options": [
                   {"id": "volume", "name": "Volume", "type": "Number", "min": 0, "max": 10, "precision": 1,
                    "default": 5},
                   {"id": "name", "name": "Name", "type": "String", "default": "text"},
                   {"id": "mode", "name": "Mode", "type": "Enum", "options": ["Off", "On"], "default": "On"},
                   {"id": "flag", "name": "Flag", "type": "Bool", "default": true}]})"));
    // The list names only a mod that does not exist in the folder, so what becomes of such an
    // entry can be seen when the file is rewritten.
    write_text(user.dir.path / "mods.json", R"({"enabled_mods": ["gone"], "mod_order": ["gone"]})");
    {
        ModContext context;
        context.register_game(game_id);
        context.set_mods_config_path(user.dir.path / "mods.json");
        ASSERT_TRUE(context.scan_mod_folder(user.mods).empty());
        context.load_mods_config();
        context.set_mod_config_value("a", "volume", 7.5);
        // The mod is already on by default; the call is made for its last argument, which asks for
        // "mods.json" to be saved.
        context.enable_mod("a", true, true);
    }
    // The context is gone, so both files are complete. Though just the volume was changed, the
    // file holds a value for each option of the schema, with the enum stored by its name.
    const std::string mod_file = read_text(user.dir.path / "mod_config" / "a.json");
    EXPECT_EQ(mod_file, R"({
    "mod_id": "a",
    "mod_version": "1.2.3-x",
    "recomp_version": "1.1.0",
    "storage": {
        "flag": true,
        "mode": "On",
        "name": "text",
        "volume": 7.5
    }
})");
    const std::string list = read_text(user.dir.path / "mods.json");
    // The id of the mod not opened this run keeps its choices.
    EXPECT_EQ(list, R"({
    "enabled_mods": [
        "a",
        "gone"
    ],
    "latest_game_mode": "",
    "mod_order": [
        "a",
        "gone"
    ]
})");

    // The same file from the writer the thread does not use.
    recomp::config::Config* config = nullptr;
    // A second context reads the values the first one stored, so its configuration has the volume
    // 7.5 and not the default.
    ModContext context;
    context.register_game(game_id);
    ASSERT_TRUE(context.scan_mod_folder(user.mods).empty());
    config = context.get_mod_config("a");
    ASSERT_NE(config, nullptr);
    // The file is removed after the configuration was read from it, so the text compared below can
    // come only from save_mod_config_storage().
    fs::remove(user.dir.path / "mod_config" / "a.json");
    ASSERT_TRUE(save_mod_config_storage("a", recomp::Version(1, 2, 3, "-x"), config, config->get_storage_json()));
    EXPECT_EQ(read_text(user.dir.path / "mod_config" / "a.json"), mod_file);

    TempDir check("schema");
    EXPECT_TRUE(valid_against(mod_file, mod_config_schema, check.path));
    EXPECT_TRUE(valid_against(list, mods_json_schema, check.path));
    // The schemas do refuse: a storage of an array, an order of numbers.
    EXPECT_FALSE(valid_against(R"({"mod_id": "a", "mod_version": "1.0.0", "recomp_version": "1.1.0", "storage": []})",
                               mod_config_schema, check.path));
    EXPECT_FALSE(valid_against(R"({"enabled_mods": [], "latest_game_mode": "", "mod_order": [1]})", mods_json_schema,
                               check.path));
}

// The exports for three opened mods of the process's registry: "first"
// declares "second" (1.0.0, met), "newer" (2.0.0, loaded at 1.0.0) and
// "absent" (not loaded).
class ModExportsForMods : public testkit::GameTest {
protected:
    // The heap grows up from here and the texts are placed 2 MiB below, so strings allocated by an
    // export cannot overwrite the option ids passed to it.
    static constexpr uint32_t heap_start = 0x80800000u;
    static constexpr uint32_t text_address = 0x80600000u;
    UserData user;
    // Set by a test that starts the saving thread, so that the destructor joins it only when there
    // is one.
    bool saving = false;

    ModExportsForMods() {
        const std::string options =
            R"(, "config_schema": {"options": [
               {"id": "speed", "name": "Speed", "type": "Number", "min": -10, "max": 10, "precision": 1, "default": 0},
               {"id": "title", "name": "Title", "type": "String", "default": ""},
               {"id": "on", "name": "On", "type": "Bool", "default": true}]})";
        // The folders are scanned by name, so "first", "newer" and "second" get the indices 0, 1
        // and 2. The tests and the set_loaded() calls below rely on these numbers.
        folder_mod(user.mods, "first",
                   manifest("first", options + R"(, "dependencies": ["second:1.0.0", "newer:2.0.0", "absent:1.0.0"])"));
        folder_mod(user.mods, "newer", manifest("newer", options));
        folder_mod(user.mods, "second", manifest("second", options));
        {
            // The guard covers the direct use of the shared context and ends before
            // initialize_mods() and scan_mods(), which are called without the lock.
            std::lock_guard lock(mod_context_mutex);
            mod_context().register_game(game_id);
        }
        initialize_mods();
        scan_mods();
        std::lock_guard lock(mod_context_mutex);
        // Just these two are marked as loaded. "absent" has no entry, which is what makes it a
        // dependency that is declared but not loaded.
        ModContextTestAccess::set_loaded(mod_context(), "second", 2);
        ModContextTestAccess::set_loaded(mod_context(), "newer", 1);
        recomp::init_heap(rdram, heap_start);
        register_config_exports();
    }
    ~ModExportsForMods() override {
        if (!saving) return;
        // The flag must be set before the join, since it is what tells the saving thread to end.
        // It is cleared again, and the current game with it, because this state belongs to the
        // process and would reach the next test.
        kelvarn::set_exited(true);
        kelvarn::join_saving_thread();
        kelvarn::set_exited(false);
        recomp::set_current_game(u8"", "");
    }
    static recomp::overlays::ext_func_t with_index(const char* name) {
        return recomp::overlays::get_ext_base_export(name);
    }
    uint32_t place_text(const std::string& text, uint32_t address = text_address) {
        // The length includes the terminating zero that c_str() provides, so an export can find
        // the end of the text.
        rdram.bytes(address, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1));
        return address;
    }
    // The result of an export taking an option id, for one mod.
    gpr call(const char* name, size_t mod_index, const std::string& text) {
        // The cast through int32_t extends the sign: 0x80600000 becomes 0xFFFFFFFF80600000, the
        // form in which a 64-bit register holds a 32-bit address.
        ctx.r4 = (gpr)(int32_t)place_text(text);
        // A leftover value in the result register: an export that forgot to set its result would
        // return 0x1234 and fail the comparison.
        ctx.r2 = 0x1234;
        with_index(name)(rdram, &ctx, mod_index);
        return ctx.r2;
    }
};

TEST_F(ModExportsForMods, EachModReadsItsOwnValues) {
    set_mod_config_value(0, "speed", 2.9);
    set_mod_config_value(2, "speed", -2.9);
    set_mod_config_value(2, "on", false);
    {
        std::lock_guard lock(mod_context_mutex);
        recomp::config::Config* config = mod_context().get_mod_config("newer");
        // The option is added to the live configuration of mod 1. Its value has the top bit set,
        // which makes the integer and the double export show it differently.
        config->add_enum_option("big", "Big", "", {{0xFFFFFFFFu, "All"}}, 0xFFFFFFFFu);
    }
    // Numbers are cut towards zero: 2.9 gives 2, and -2.9 gives -2, sign-extended to 64 bits. The
    // enum value 0xFFFFFFFF is extended in the same way and becomes all ones.
    EXPECT_EQ(call("recomp_get_config_u32", 0, "speed"), 2u);
    EXPECT_EQ(call("recomp_get_config_u32", 2, "speed"), 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(call("recomp_get_config_u32", 0, "on"), 1u);
    EXPECT_EQ(call("recomp_get_config_u32", 2, "on"), 0u);
    EXPECT_EQ(call("recomp_get_config_u32", 1, "big"), 0xFFFFFFFFFFFFFFFFull);

    struct DoubleCase {
        size_t mod;
        const char* option;
        double value;
    };
    // As a double the number keeps its fraction, and the enum value stays positive at 4294967295
    // where the integer export gave all ones. A boolean reads as 1.
    for (const DoubleCase& c : {DoubleCase{0, "speed", 2.9}, DoubleCase{2, "speed", -2.9},
                                DoubleCase{1, "big", 4294967295.0}, DoubleCase{0, "on", 1.0}}) {
        ctx.r4 = (gpr)(int32_t)place_text(c.option);
        with_index("recomp_get_config_double")(rdram, &ctx, c.mod);
        EXPECT_EQ(ctx.f0.d, c.value) << c.mod << " " << c.option;
    }

    uint32_t words[3];
    // The export writes its three numbers through these pointers. They are 4 bytes apart, so the
    // loop can read them back as consecutive words.
    ctx.r4 = (gpr)(int32_t)0x80610000;
    ctx.r5 = (gpr)(int32_t)0x80610004;
    ctx.r6 = (gpr)(int32_t)0x80610008;
    with_index("recomp_get_mod_version")(rdram, &ctx, 1);
    for (int i = 0; i < 3; i++) words[i] = rdram.r32(0x80610000 + 4 * i);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
}

TEST_F(ModExportsForMods, StringsComeInBlocksOfSixteen) {
    // A block's size shows in where the next block of the heap goes.
    auto distance_to_next = [&](size_t length) {
        // A fresh heap for each length puts the string at the same starting point, so the
        // distances can be compared with one another.
        recomp::init_heap(rdram, heap_start);
        set_mod_config_value(0, "title", std::string(length, 'x'));
        const uint32_t block = (uint32_t)call("recomp_get_config_string", 0, "title");
        EXPECT_NE(block, 0u);
        // The allocation returns a host pointer. Taking off the memory's base and adding
        // 0x80000000 gives the game address, which can be set against the export's result.
        const uint32_t next = (uint32_t)((uint8_t*)recomp::alloc(rdram, 16) - rdram.get()) + 0x80000000u;
        return next - block;
    };
    const uint32_t empty = distance_to_next(0);
    // The terminator counts: 15 characters take 16 bytes and fit the block of an empty string,
    // while 16 characters take 17 and need a second sixteen.
    EXPECT_EQ(distance_to_next(15), empty);
    EXPECT_EQ(distance_to_next(16), empty + 16);

    set_mod_config_value(0, "title", std::string("abcd"));
    const uint32_t block = (uint32_t)call("recomp_get_config_string", 0, "title");
    // The byte positions checked below hold only for a block that starts on a word boundary.
    ASSERT_EQ(block % 4, 0u);
    const uint8_t* host = rdram.get() + (block - 0x80000000u);
    // Bytes lie reversed within each 4-byte word on the host: game byte i is at host offset i ^ 3.
    // The text's first letter is thus at 3, and the terminator, game byte 4, at 7.
    EXPECT_EQ(std::string({(char)host[3], (char)host[2], (char)host[1], (char)host[0]}), "abcd");
    EXPECT_EQ(host[7], 0);

    // Not a string option: nothing allocated.
    EXPECT_EQ(call("recomp_get_config_string", 0, "on"), 0u);
}

TEST_F(ModExportsForMods, DependencyStatuses) {
    struct Case {
        size_t mod;
        const char* id;
        DependencyStatus status;
    };
    const Case cases[] = {
        {0, "second", DependencyStatus::Met},        {0, "stranger", DependencyStatus::NotDeclared},
        {0, "absent", DependencyStatus::NotLoaded},  {0, "newer", DependencyStatus::LoadedVersionTooOld},
        {2, "newer", DependencyStatus::NotDeclared}, // loaded, but "second" does not declare it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("recomp_is_dependency_met", c.mod, c.id), (gpr)c.status) << c.mod << " " << c.id;
    }
}

TEST_F(ModExportsForMods, TheSaveFileChangesOnlyToAPlainName) {
    recomp::GameEntry entry;
    entry.display_name = "Mod save test";
    entry.game_id = u8"modsave";
    recomp::register_game(entry);
    recomp::set_current_game(entry.game_id, "");
    kelvarn::set_exited(false);
    kelvarn::init_saving(rdram.get());
    // Set right after the thread is started, so the destructor ends it however the rest of the
    // test goes.
    saving = true;
    const fs::path start = kelvarn::get_save_file_path();
    EXPECT_EQ(start, user.dir.path / "saves" / "modsave.bin");

    // The refused names are the empty one, those with a slash or backslash, and those with a
    // control character, 0x7F included. Each must leave the path as it was and log one line.
    const std::string refused[] = {"", "../escape", "a/b", "a\\b", "tab\there", std::string("bell\x07"), "del\x7f"};
    for (const std::string& name : refused) {
        drimzel::log::Capture capture;
        call("recomp_change_save_file", 0, name);
        EXPECT_EQ(kelvarn::get_save_file_path(), start) << name;
        EXPECT_EQ(capture.lines().size(), 1u) << name;
    }
    // An accepted name goes into a folder named after the calling mod's id, so mods using the same
    // name do not share a save file.
    call("recomp_change_save_file", 0, "slot2");
    EXPECT_EQ(kelvarn::get_save_file_path(), user.dir.path / "saves" / "first" / "slot2.bin");
}

TEST_F(ModExportsForMods, ATextWithoutAnEndInGameMemoryIsAnUnknownId) {
    // The address is 0x9FFFFFF0, the last 16 bytes of game memory. They are filled without a zero,
    // so a reader reaches the end of memory before it finds the end of the text.
    const uint32_t last = 0x80000000u + 0x20000000u - 16;
    for (uint32_t a = last; a < last + 16; a++) rdram.w8(a, 'x');
    // The option gets a value other than its default of 0, so a result of 0 below cannot come from
    // reading it.
    set_mod_config_value(0, "speed", 2.9);
    struct Case {
        const char* name;
        gpr result;
    };
    // Each export answers as it does for an id it does not know: 0 for a value, 0 for a string,
    // and NotDeclared for a dependency.
    for (const Case& c : {Case{"recomp_get_config_u32", 0}, Case{"recomp_get_config_string", 0},
                          Case{"recomp_is_dependency_met", (gpr)DependencyStatus::NotDeclared}}) {
        drimzel::log::Capture capture;
        ctx.r4 = (gpr)(int32_t)last;
        ctx.r2 = 0x1234;
        with_index(c.name)(rdram, &ctx, 0);
        EXPECT_EQ(ctx.r2, c.result) << c.name;
        EXPECT_EQ(capture.lines().size(), 1u) << c.name;
    }
}

} // namespace
