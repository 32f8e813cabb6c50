// The mod context with no mods: what it keeps of registrations, "mods.json",
// its configuration-saving thread, loading, and the exports for mods. Each
// test runs in its own process (the context is process-wide).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "drimzel/log.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/heap.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/overlays.hpp"
#include "recomp/start.hpp"
#include "testkit/game_test.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/threads.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recomp::mods;

using testkit::TempDir;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller reads it back. An existing file is replaced, and binary mode keeps
// newlines exactly as given.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened gives an empty string rather than an error, so the tests check that
// the file exists where the difference matters.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ModRegistry, ContentAndContainerTypes) {
    {
        // Direct calls on the shared context are made with its mutex held. The inner scope
        // releases it before the free registration functions below are called.
        std::lock_guard lock(mod_context_mutex);
        ModContext& context = mod_context();
        // Ids 0 and 1 are taken before anything is registered, which is why the first type
        // registered below must get id 2.
        EXPECT_EQ(context.num_content_types(), 2u);
        EXPECT_EQ(context.get_code_content_type(), 0u);
        EXPECT_EQ(context.get_rom_patch_content_type(), 1u);
        const ModContainerType* ymp = context.find_container_type(".ymp");
        ASSERT_NE(ymp, nullptr);
        EXPECT_TRUE(ymp->requires_manifest);
        EXPECT_TRUE(ymp->supported_content_types.empty());
        // Lookups need the leading dot, while registration further down takes the extension
        // without it: "pak" is registered and then found as ".pak".
        EXPECT_EQ(context.find_container_type("ymp"), nullptr);
    }

    EXPECT_EQ(register_mod_content_type({"textures.bin", true, nullptr, nullptr, nullptr}), 2u);
    struct Case {
        const char* extension;
        std::vector<ModContentTypeId> types;
        bool accepted;
    };
    // The rows depend on their order, because they share one context. The refused "pak" with type
    // 3 must leave the name free, so that the next row can take it and the last row then meets a
    // duplicate.
    const Case cases[] = {
        {"zip.x", {}, false},                       // a dot in the extension
        {"ymp", {}, false},                         // registered by the context itself
        {"pak", {0, 3}, false},                     // content type 3 does not exist
        {"pak", {0, 2}, true},  {"pak", {}, false}, // now taken
    };
    for (const Case& c : cases) {
        EXPECT_EQ(register_mod_container_type(c.extension, c.types, false), c.accepted) << c.extension;
    }
    std::lock_guard lock(mod_context_mutex);
    const ModContainerType* pak = mod_context().find_container_type(".pak");
    ASSERT_NE(pak, nullptr);
    // The list is still the one from the accepted row; the later refused call with an empty list
    // has not replaced it.
    EXPECT_EQ(pak->supported_content_types, (std::vector<ModContentTypeId>{0, 2}));
    EXPECT_FALSE(pak->requires_manifest);
    EXPECT_TRUE(mod_context().is_content_runtime_toggleable(2));
    EXPECT_FALSE(mod_context().is_content_runtime_toggleable(0));
    // An id that was never registered answers false instead of failing.
    EXPECT_FALSE(mod_context().is_content_runtime_toggleable(9));
}

TEST(ModRegistry, Deprecations) {
    register_deprecated_mod("every", DeprecationStatus::CausesIssues, recomp::Version{});
    // The version acts as an inclusive upper bound: 1.1.9 and 1.2.0 count as deprecated, 1.2.1
    // does not.
    register_deprecated_mod("upto", DeprecationStatus::VersionCausesIssues, recomp::Version(1, 2, 0, "-rc"));
    // An entry may exist and still not deprecate its mod; the status decides, not the presence of
    // the id.
    register_deprecated_mod("cleared", DeprecationStatus::NotDeprecated, recomp::Version{});

    struct Case {
        const char* id;
        recomp::Version version;
        bool deprecated;
    };
    const Case cases[] = {
        {"every", {0, 0, 1}, true},         {"every", {99, 0, 0}, true},         {"upto", {1, 2, 0}, true},
        {"upto", {1, 1, 9, "-beta"}, true}, {"upto", {1, 2, 0, "-final"}, true}, // suffixes take no part
        {"upto", {1, 2, 1}, false},         {"upto", {2, 0, 0}, false},          {"cleared", {0, 0, 1}, false},
        {"unknown", {0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_mod_deprecated(c.id, c.version), c.deprecated) << c.id << " " << c.version.to_string();
    }
    EXPECT_EQ(get_mod_deprecation_status("upto"), DeprecationStatus::VersionCausesIssues);
    // The suffix is kept with the stored version even though the comparison ignores it.
    EXPECT_EQ(get_mod_deprecation_version("upto").to_string(), "1.2.0-rc");
    EXPECT_EQ(get_mod_deprecation_status("unknown"), DeprecationStatus::NotDeprecated);
    // An unknown id yields -1 in all three number parts, which no version registered here uses.
    EXPECT_EQ(get_mod_deprecation_version("unknown").to_string(), "-1.-1.-1");
}

TEST(ModsConfig, ReaderTakesWhatEachKeyAllows) {
    // Bad values differ in what they leave behind. A wrong element in "enabled_mods" empties that
    // set, a string for "mod_order" keeps the old order, a wrong element inside that array clears
    // it, and a game mode that is not a string becomes empty text.
    struct Case {
        const char* name;
        std::string json;
        // The expected return value tells whether the text could be parsed, not whether its values
        // were usable: a root array still returns true, and broken JSON returns false.
        bool read;
        std::vector<std::string> enabled; // sorted
        std::vector<std::string> order;
        std::string latest;
    };
    // Outputs start as enabled {}, order {"before"}, latest "kept".
    const std::vector<Case> cases = {
        {"all keys",
         R"({"enabled_mods":["a","b"],"mod_order":["b","a"],"latest_game_mode":"race"})",
         true,
         {"a", "b"},
         {"b", "a"},
         "race"},
        {"a number among the enabled ids", R"({"enabled_mods":["a",1]})", true, {}, {"before"}, "kept"},
        {"order as a string", R"({"mod_order":"a"})", true, {}, {"before"}, "kept"},
        {"a number in the order", R"({"mod_order":["a",2]})", true, {}, {}, "kept"},
        {"game mode of another type", R"({"latest_game_mode":5})", true, {}, {"before"}, ""},
        {"a root array", R"([1,2])", true, {}, {"before"}, "kept"},
        {"not JSON", "{oops", false, {}, {"before"}, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir.path / "mods.json", c.json);
        // The latest mode and the order start with recognizable values, so that a key the reader
        // leaves alone can be told from one it cleared.
        std::string latest = "kept";
        std::unordered_set<std::string> enabled;
        std::vector<std::string> order = {"before"};
        EXPECT_EQ(parse_mods_config(dir.path / "mods.json", latest, enabled, order), c.read);
        // An unordered set has no fixed iteration order, so the ids are sorted before they are
        // compared.
        std::vector<std::string> sorted(enabled.begin(), enabled.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, c.enabled);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(latest, c.latest);
    }
}

TEST(ModsConfig, WriterKeepsABackupThatTheReaderFallsBackTo) {
    TempDir dir;
    const fs::path path = dir.path / "mods.json";
    ASSERT_TRUE(save_mods_config(path, "first", {"a"}, {"a", "b"}));
    // The text is compared exactly. nlohmann::json keeps object keys sorted by default, so
    // "latest_game_mode" stands before "mod_order"; the indent is four spaces and no newline
    // follows the last brace.
    EXPECT_EQ(read_text(path),
              "{\n    \"enabled_mods\": [\n        \"a\"\n    ],\n    \"latest_game_mode\": \"first\",\n"
              "    \"mod_order\": [\n        \"a\",\n        \"b\"\n    ]\n}");
    // Saving again turns the "first" version into the backup. The temporary file must be gone
    // afterwards.
    ASSERT_TRUE(save_mods_config(path, "second", {}, {}));
    EXPECT_FALSE(fs::exists(dir.path / "mods.json.temp"));

    // A damaged file: the previous version is read from the backup.
    write_text(path, "{\"enabled_mods\": [");
    std::string latest;
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    // The read succeeds although the main file is cut off. The backup lags one save behind, so the
    // result is "first" and not "second".
    ASSERT_TRUE(parse_mods_config(path, latest, enabled, order));
    EXPECT_EQ(latest, "first");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));

    // A temporary file that cannot be made leaves both files as they were.
    fs::create_directory(dir.path / "mods.json.temp");
    // This is the damaged text written above. A failed save must not replace even that.
    const std::string before = read_text(path);
    EXPECT_FALSE(save_mods_config(path, "third", {}, {}));
    EXPECT_EQ(read_text(path), before);
}

TEST(ModsConfig, GameModeIsSavedInTheBackgroundAndReadAtTheNextStart) {
    TempDir dir;
    // The path comes first because the folders and the file checked below are expected under it.
    recomp::register_config_path(dir.path);
    {
        drimzel::log::Capture capture;
        initialize_mods();
        scan_mods();
        // An empty mods folder scans without messages.
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_TRUE(fs::is_directory(dir.path / "mods"));
    EXPECT_TRUE(fs::is_directory(dir.path / "mod_config"));
    // Starting and scanning write no configuration, so when the file appears later it comes from
    // the mode changes below.
    EXPECT_FALSE(fs::exists(dir.path / "mods.json"));

    // Two changes in quick succession: the file must hold the later one, "trial".
    set_latest_game_mode_id("race");
    set_latest_game_mode_id("trial");
    // Written once, about a second after the last change.
    const auto deadline = std::chrono::steady_clock::now() + testkit::hang_guard;
    // The save happens on another thread, so the test polls for the file. If it never appears, the
    // deadline ends the loop and the assertion after it fails instead of the test hanging.
    while (!fs::exists(dir.path / "mods.json") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(dir.path / "mods.json"));
    // The file is parsed as soon as its name exists, so the test relies on it being complete when
    // it becomes visible; parsing half a file would throw.
    nlohmann::json saved = nlohmann::json::parse(read_text(dir.path / "mods.json"));
    EXPECT_EQ(saved["latest_game_mode"], "trial");
    EXPECT_EQ(saved["enabled_mods"], nlohmann::json::array());
    EXPECT_EQ(saved["mod_order"], nlohmann::json::array());

    write_text(dir.path / "mods.json", R"({"latest_game_mode":"ghost","enabled_mods":["missing"]})");
    // Another scan reads the file again, and the mode on disk replaces the "trial" held in memory.
    scan_mods();
    EXPECT_EQ(get_latest_game_mode_id(), "ghost");
    // Ids that name no opened mod are dropped.
    EXPECT_FALSE(is_mod_enabled("missing"));
}

TEST(ModsConfig, AChangeJustBeforeTheEndIsStillWritten) {
    TempDir dir;
    const fs::path path = dir.path / "mods.json";
    {
        // A context of its own, ended while its change is still waiting for
        // the quiet period.
        ModContext context;
        // The path is set before the change, so that the save has a destination when the context
        // ends.
        context.set_mods_config_path(path);
        context.set_latest_game_mode_id("race");
    }
    // There is no polling here: the destructor must have finished the write by the time the scope
    // is left.
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(nlohmann::json::parse(read_text(path))["latest_game_mode"], "race");
}

// Ids without an opened mod are reported as not enabled, yet they have to survive a load and a
// save. Otherwise a mod that is absent for one run would lose its enabled state and its place in
// the order.
TEST(ModsConfig, ASaveKeepsTheChoicesForModsNotOpened) {
    TempDir dir;
    const fs::path path = dir.path / "mods.json";
    write_text(path, R"({"enabled_mods":["gone","away"],"mod_order":["away","gone","other"],"latest_game_mode":"x"})");
    {
        ModContext context;
        context.set_mods_config_path(path);
        context.load_mods_config();
        EXPECT_FALSE(context.is_mod_enabled("gone"));
        // This change is what causes a save; leaving the scope makes sure it is written before the
        // file is read back.
        context.set_latest_game_mode_id("race");
    }
    std::string latest;
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    ASSERT_TRUE(parse_mods_config(path, latest, enabled, order));
    EXPECT_EQ(latest, "race");
    // Both ids are back in the file although the context answered false for "gone" while it was
    // running.
    EXPECT_EQ(enabled, (std::unordered_set<std::string>{"gone", "away"}));
    EXPECT_EQ(order, (std::vector<std::string>{"away", "gone", "other"}));
}

TEST(ModLoading, WithoutModsOnlyTheGameMustBeKnown) {
    recomp::GameEntry entry;
    entry.mod_game_id = "known";
    {
        std::lock_guard lock(mod_context_mutex);
        mod_context().register_game("known");
    }
    // The marker value shows that load_mods writes its output in both cases, zero even when it
    // returns an error.
    uint32_t ram_used = 0xDEAD;
    std::vector<ModLoadErrorDetails> errors;
    {
        std::lock_guard lock(mod_context_mutex);
        errors = mod_context().load_mods(entry, "", nullptr, (int32_t)0x81000000, ram_used);
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ram_used, 0u);

    entry.mod_game_id = "stranger";
    ram_used = 0xDEAD;
    {
        std::lock_guard lock(mod_context_mutex);
        errors = mod_context().load_mods(entry, "", nullptr, (int32_t)0x81000000, ram_used);
    }
    // A fatal assertion, because the lines after it index the first element.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, "stranger");
    EXPECT_EQ(errors[0].error, ModLoadError::InvalidGame);
    EXPECT_EQ(errors[0].error_param, "");
    EXPECT_EQ(ram_used, 0u);
}

TEST(ModLoading, ErrorsEndTheProcessWithTheirList) {
    const std::vector<ModLoadErrorDetails> errors = {
        {"stranger", ModLoadError::InvalidGame, ""},
        {"coder", ModLoadError::FailedToLoadCode, "Failed to recompile mod:func_80001000"},
    };
    // The parameter is added in parentheses only when there is one: "stranger" has an empty one
    // and ends after its message, "coder" shows it.
    const std::string text = recomp::mod_load_error_text(errors);
    EXPECT_EQ(text, "Error loading mods:\n\nstranger: " + error_to_string(ModLoadError::InvalidGame) + "\ncoder: " +
                        error_to_string(ModLoadError::FailedToLoadCode) + " (Failed to recompile mod:func_80001000)\n");
    // The call ends its process, so EXPECT_EXIT runs it in a child and matches the message against
    // what the child writes to stderr.
    EXPECT_EXIT(recomp::fail_mod_load(errors), testing::ExitedWithCode(1), "Error loading mods:");
}

// Calls the exports the way recompiled code does: arguments go into r4, results come back in r2 or
// f0, and text lies in game memory. The constructor prepares the heap and registers the exports
// before a test looks them up.
class ModExports : public testkit::GameTest {
protected:
    static constexpr uint32_t heap_start = 0x80800000u;
    ModExports() {
        recomp::init_heap(rdram, heap_start);
        register_config_exports();
    }
    static recomp_func_t plain(const char* name) { return recomp::overlays::get_base_export(name); }
    // These exports take the index of the calling mod as a third argument, so they have their own
    // function type and their own lookup.
    static recomp::overlays::ext_func_t with_index(const char* name) {
        return recomp::overlays::get_ext_base_export(name);
    }
    // An option id (or other text) for the export, on the game stack.
    uint32_t place_text(const std::string& text) {
        // The address is fixed, so each call overwrites the text placed before. It lies below
        // heap_start, apart from the blocks the heap hands out.
        const uint32_t address = 0x80600000u;
        // The extra byte copies the terminating zero that marks the end of the text.
        rdram.bytes(address, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1));
        return address;
    }
    std::string read_text_at(uint32_t address) {
        std::string s;
        // The string's own length serves as the offset of the next byte. The loop ends only at a
        // zero byte, so the text must be terminated.
        for (uint8_t c; (c = rdram.r8(address + (uint32_t)s.size())) != 0;) s.push_back((char)c);
        return s;
    }
};

TEST_F(ModExports, EachNameIsRegisteredWithOrWithoutTheModIndex) {
    const std::pair<const char*, bool> names[] = {
        {"recomp_get_config_u32", true},      {"recomp_get_config_double", true},    {"recomp_get_config_string", true},
        {"recomp_free_config_string", false}, {"recomp_get_mod_version", true},      {"recomp_change_save_file", true},
        {"recomp_get_save_file_path", false}, {"recomp_get_mod_folder_path", false}, {"recomp_get_mod_file_path", true},
        {"recomp_is_dependency_met", true},
    };
    for (const auto& [name, indexed] : names) {
        // Each name must be found by exactly one of the two lookups.
        EXPECT_EQ(with_index(name) != nullptr, indexed) << name;
        EXPECT_EQ(plain(name) != nullptr, !indexed) << name;
    }
}

TEST_F(ModExports, PathsReachTheModAsTextInTheModHeap) {
    TempDir dir;
    recomp::register_config_path(dir.path);
    // Clearing r2 first keeps a stale value from passing for the returned block.
    ctx.r2 = 0;
    plain("recomp_get_mod_folder_path")(rdram, &ctx);
    const uint32_t block = (uint32_t)ctx.r2;
    ASSERT_GE(block, heap_start);
    const std::string expected = (dir.path / "mods").string();
    EXPECT_EQ(read_text_at(block), expected);
    // The byte rule: the first letter sits at the host location of block + 3.
    EXPECT_EQ((char)rdram.get()[block - 0x80000000u + 3], expected[0]);

    // The block goes back to the heap and is handed out again.
    ctx.r4 = (gpr)(int32_t)block;
    plain("recomp_free_config_string")(rdram, &ctx);
    ctx.r4 = 0;
    // Freeing address zero must do nothing: the next request still gets the block that was freed
    // just before.
    plain("recomp_free_config_string")(rdram, &ctx);
    plain("recomp_get_mod_folder_path")(rdram, &ctx);
    EXPECT_EQ((uint32_t)ctx.r2, block);
}

TEST_F(ModExports, OptionsOfAModTheContextDoesNotKnowReadAsZero) {
    // A block freed before the lookups is the one the heap hands out after
    // them, unless a lookup took one.
    void* probe = recomp::alloc(rdram, 16);
    recomp::free(rdram, probe);
    const uint32_t id = place_text("volume");
    for (const char* name : {"recomp_get_config_u32", "recomp_get_config_string"}) {
        ctx.r4 = (gpr)(int32_t)id;
        // A nonzero start value proves that the export writes the zero itself.
        ctx.r2 = 0x1234;
        with_index(name)(rdram, &ctx, 0);
        EXPECT_EQ(ctx.r2, 0u) << name;
    }
    ctx.r4 = (gpr)(int32_t)id;
    ctx.f0.u64 = 0x1234;
    with_index("recomp_get_config_double")(rdram, &ctx, 0);
    EXPECT_EQ(ctx.f0.u64, 0u);
    // Getting the same address again shows that the failed lookups, the string one included, left
    // no block allocated.
    EXPECT_EQ(recomp::alloc(rdram, 16), probe);

    ctx.r4 = (gpr)(int32_t)place_text("other_mod");
    with_index("recomp_is_dependency_met")(rdram, &ctx, 0);
    EXPECT_EQ(ctx.r2, (gpr)DependencyStatus::NotDeclared);
}

} // namespace
