// Configuration options: values, callbacks, dependencies, JSON and files.
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "drimzel/log.hpp"
#include "recomp/config.hpp"
#include "recomp/game.hpp"
#include "testkit/game_test.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recomp::config;
using nlohmann::json;

// Checks options from both ends: values go in through the setters or through JSON files written by
// hand, and come out through the getters, get_storage_json or the raw text on disk. The file tests
// share a fixture that points the config path at a fresh temporary folder. A mod configuration's
// id picks its file there, so "test.mod" leads to mod_config/test.mod.json, which tests write
// before load_config or read after save_config. The round trip loads into a second Config, so that
// no value can come from the first one's memory.
std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The temporary stream is closed at the end of the statement, so the text is on disk before a test
// loads it.
void write_text(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/dzl-config-XXXXXX";
        dir = mkdtemp(tmpl);
        // Tests write mod files here themselves, and an output stream does not create missing
        // folders.
        fs::create_directories(dir / "mod_config");
        recomp::register_config_path(dir);
        // Saved mod files carry this version as "recomp_version", and the exact text comparison
        // below relies on 1.1.0.
        recomp::set_project_version({1, 1, 0});
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A mod configuration with one option of each kind.
    static Config make_mod_config() {
        Config c;
        c.add_enum_option("difficulty", "Difficulty", "", {{0, "Easy"}, {1, "Hard"}}, 0);
        // Whole numbers from 0 to 10 with default 3; "scale" below keeps one decimal from -5 to 5
        // with default 1.5. The expected values in the tests follow from these.
        c.add_number_option("speed", "Speed", "", 0, 10, 0.5, 0, false, 3);
        c.add_number_option("scale", "Scale", "", -5, 5, 0.1, 1, false, 1.5);
        c.add_string_option("name", "Name", "", "rider");
        c.add_bool_option("assist", "Assist", "", true);
        c.set_id("test.mod");
        c.set_mod_version("1.2.3-beta");
        return c;
    }
    fs::path dir;
};

TEST(ConfigText, BoolStrings) {
    // Case is ignored but the whole text must match: the leading space in " true" is not trimmed,
    // and "1" and "y" do not count as true.
    const std::pair<const char*, bool> cases[] = {{"YES", true}, {"On", true},     {"tRuE", true}, {"1", false},
                                                  {"y", false},  {" true", false}, {"", false},    {"off", false}};
    for (auto [text, expected] : cases) EXPECT_EQ(check_config_option_bool_string(text), expected) << text;
}

TEST(ConfigText, EnumLookups) {
    ConfigOptionEnum e{{{0, "Easy"}, {1, "Hard"}}, 0};
    EXPECT_EQ(e.find_option_from_string("hard")->value, 1u);
    // The whole name has to match, so "Hard" is not found as a part of "HARDER".
    EXPECT_EQ(e.find_option_from_string("HARDER"), e.options.end());
    // A new choice needs both a free name, compared without case, and a free value: here 7 is free
    // but the name is taken, and below it is the other way round.
    EXPECT_FALSE(e.can_add_option("EASY", 7));
    EXPECT_FALSE(e.can_add_option("Medium", 1));
    EXPECT_TRUE(e.can_add_option("Medium", 2));
    EXPECT_TRUE(ConfigOptionEnum{}.can_add_option("x", 0));
}

TEST_F(ConfigTest, ReadingJsonValuesPerKind) {
    Config c = make_mod_config();
    struct Case {
        const char* option;
        json value;
        OptionValue expected;
    };
    // A value of the wrong JSON type gives the default, as does an unknown enum name. Enums are
    // read by name only, so the number 1 gives 0 and not "Hard". Precision 0 cuts off the
    // fraction, 2.7 to 2, while one decimal rounds, 1.26 to 1.3.
    const Case cases[] = {
        {"difficulty", "hard", uint32_t{1}},
        {"difficulty", "HARDER", uint32_t{0}},
        {"difficulty", 1, uint32_t{0}},
        {"speed", 7, 7.0},
        {"speed", 2.7, 2.0}, // whole numbers for precision 0
        {"speed", 99, 10.0},
        {"speed", -4.5, 0.0}, // clamped to the range
        {"speed", "7", 3.0},
        {"speed", nullptr, 3.0},
        {"scale", 1.26, 1.3},
        {"scale", -1e9, -5.0}, // rounded to one decimal, clamped
        {"name", "skier", std::string("skier")},
        {"name", 5, std::string("rider")},
        {"assist", false, false},
        {"assist", "false", true},
    };
    for (const Case& k : cases) {
        OptionValue got = c.parse_config_option_json_value(k.value, c.get_option(k.option));
        EXPECT_TRUE(option_values_equal(got, k.expected)) << k.option << " " << k.value.dump();
    }
}

TEST_F(ConfigTest, SavedFileIsSortedIndentedAndRoundTrips) {
    Config c = make_mod_config();
    c.set_option_value("difficulty", uint32_t{1});
    c.set_option_value("speed", 2.7);
    // Setting and saving do not round this to one decimal: the file holds -2.25, and only loading
    // turns it into -2.3.
    c.set_option_value("scale", -2.25);
    ASSERT_TRUE(c.save_config());
    const std::string expected = R"({
    "mod_id": "test.mod",
    "mod_version": "1.2.3-beta",
    "recomp_version": "1.1.0",
    "storage": {
        "assist": true,
        "difficulty": "Hard",
        "name": "rider",
        "scale": -2.25,
        "speed": 2
    }
})";
    // Compares the exact text, which pins the sorted keys, the indentation, the enum stored by
    // name, the whole number for precision 0 and the absence of a final newline.
    EXPECT_EQ(read_text(dir / "mod_config" / "test.mod.json"), expected);

    Config d = make_mod_config();
    ASSERT_TRUE(d.load_config());
    EXPECT_TRUE(option_values_equal(d.get_option_value("difficulty"), uint32_t{1}));
    EXPECT_TRUE(option_values_equal(d.get_option_value("speed"), 2.0));
    EXPECT_TRUE(option_values_equal(d.get_option_value("scale"), -2.3)) << "rounded to the option's precision";
}

TEST_F(ConfigTest, NumbersOutsideTheIntegerRangeSaturate) {
    Config c;
    // The range is this wide so that clamping to it leaves 1e12 alone and the limit seen is that
    // of the 32-bit conversion.
    c.add_number_option("n", "N", "", -1e300, 1e300, 1, 0, false, 0);
    c.set_id("sat");
    // The fraction is cut toward zero, so -2.7 gives -2. NaN needs a result of its own, since
    // converting it to an integer is undefined in C++.
    const std::pair<double, int64_t> cases[] = {{1e12, INT32_MAX}, {-1e12, INT32_MIN}, {-2.7, -2}, {NAN, 0}};
    for (auto [value, expected] : cases) {
        c.set_option_value("n", value);
        EXPECT_EQ(c.get_storage_json()["n"].get<int64_t>(), expected) << value;
    }
}

TEST_F(ConfigTest, WrongKindOfValueIsRefused) {
    Config c = make_mod_config();
    int calls = 0;
    c.add_option_change_callback("speed",
                                 [&](const OptionValue&, const OptionValue&, OptionChangeContext) { calls++; });
    c.set_option_value("speed", std::string("fast"));
    // Number options hold a double, and an unsigned integer is refused like the string instead of
    // being converted.
    c.set_option_value("speed", uint32_t{4});
    // An unknown id is ignored here without an exception, unlike in get_option.
    c.set_option_value("nope", 1.0);
    EXPECT_TRUE(option_values_equal(c.get_option_value("speed"), 3.0));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(c.save_config());
}

TEST_F(ConfigTest, CallbacksOnChangeAndOnEveryLoad) {
    Config c = make_mod_config();
    std::vector<std::pair<OptionChangeContext, OptionValue>> seen;
    c.add_option_change_callback("assist", [&](const OptionValue& v, const OptionValue&, OptionChangeContext ctx) {
        seen.emplace_back(ctx, v);
    });
    c.set_option_value("assist", true); // unchanged: no call
    EXPECT_TRUE(seen.empty());
    c.set_option_value("assist", false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, OptionChangeContext::Stored);
    // The stored value equals the current one, so the call expected next can only come from the
    // load itself.
    write_text(dir / "mod_config" / "test.mod.json", R"({"storage": {"assist": false}})");
    ASSERT_TRUE(c.load_config());
    ASSERT_EQ(seen.size(), 2u) << "loading calls the callback even for an unchanged value";
    EXPECT_EQ(seen[1].first, OptionChangeContext::FromFile);

    // A validator that refuses leaves everything unchanged and calls nothing.
    write_text(dir / "mod_config" / "test.mod.json", R"({"storage": {"assist": true}})");
    // The file now says true while the option is false, so a value applied despite the refusal
    // would show in the checks below.
    EXPECT_FALSE(c.load_config([](const json&) { return false; }));
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(option_values_equal(c.get_option_value("assist"), false));
}

TEST_F(ConfigTest, MissingAndBrokenFiles) {
    // A mod configuration without a file keeps its defaults and writes nothing.
    Config c = make_mod_config();
    // A missing file counts as a successful load.
    ASSERT_TRUE(c.load_config());
    EXPECT_FALSE(fs::exists(dir / "mod_config" / "test.mod.json"));
    // A plain configuration writes its defaults.
    Config plain("Settings", "plain", false);
    plain.add_bool_option("flag", "Flag", "", true);
    ASSERT_TRUE(plain.load_config());
    EXPECT_EQ(json::parse(read_text(dir / "plain.json")), json::parse(R"({"flag": true})"));
    // Invalid JSON falls back to the backup.
    write_text(dir / "mod_config" / "test.mod.json", "{ not json");
    // The backup has the full file name plus ".bak". Its name differs from the default "rider",
    // which shows that the value came from there.
    write_text(dir / "mod_config" / "test.mod.json.bak", R"({"storage": {"name": "from backup"}})");
    Config d = make_mod_config();
    ASSERT_TRUE(d.load_config());
    EXPECT_TRUE(option_values_equal(d.get_option_value("name"), std::string("from backup")));
    // A stored enum value that names no choice is left out of the file.
    Config e = make_mod_config();
    e.add_option({"broken", "Broken", "", false, ConfigOptionType::Enum, ConfigOptionEnum{{{0, "A"}}, 9}});
    EXPECT_FALSE(e.get_storage_json().contains("broken"));
}

// A mod's file whose top is no object is refused with one line naming it,
// with no validator to guard the load; the file and the values stay.
TEST_F(ConfigTest, ModFileThatIsNoObjectIsReportedAndKept) {
    const fs::path file = dir / "mod_config" / "test.mod.json";
    // Each text is valid JSON, so the parser accepts it and the load has to fail on the type of
    // the top value.
    for (const char* text : {"[1, 2]", "42", R"("storage")", "null"}) {
        SCOPED_TRACE(text);
        Config c = make_mod_config();
        c.set_option_value("name", std::string("set"));
        write_text(file, text);
        // Capturing starts after the setup, so the single line expected comes from the load.
        drimzel::log::Capture capture;
        EXPECT_FALSE(c.load_config());
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << capture.text();
        EXPECT_EQ(lines[0].level, drimzel::log::Level::Error);
        EXPECT_EQ(lines[0].text,
                  "The mod configuration file " + file.string() + " is not a JSON object: left as it is");
        EXPECT_EQ(read_text(file), text);
        EXPECT_TRUE(option_values_equal(c.get_option_value("name"), std::string("set")));
    }
}

TEST_F(ConfigTest, FailedWriteKeepsThePreviousFile) {
    Config c = make_mod_config();
    ASSERT_TRUE(c.save_config());
    std::string before = read_text(dir / "mod_config" / "test.mod.json");
    // The temporary file's place is taken by a folder: it cannot be opened.
    fs::create_directory(dir / "mod_config" / "test.mod.json.temp");
    // The change makes the old and new contents differ, so an overwritten file could not pass for
    // the kept one.
    c.set_option_value("name", std::string("changed"));
    EXPECT_FALSE(c.save_config());
    EXPECT_EQ(read_text(dir / "mod_config" / "test.mod.json"), before);
}

TEST_F(ConfigTest, TemporaryValuesUntilSaved) {
    Config c("Settings", "temp", true);
    c.add_bool_option("a", "A", "", false);
    std::vector<OptionChangeContext> contexts;
    c.add_option_change_callback(
        "a", [&](const OptionValue&, const OptionValue&, OptionChangeContext ctx) { contexts.push_back(ctx); });
    // This configuration stages its changes: the new value is seen only through
    // get_temp_option_value until save_config stores it.
    c.set_option_value("a", true);
    EXPECT_TRUE(c.is_dirty());
    EXPECT_TRUE(option_values_equal(c.get_option_value("a"), false));
    EXPECT_TRUE(option_values_equal(c.get_temp_option_value("a"), true));
    c.revert_temp_config();
    EXPECT_FALSE(c.is_dirty());
    EXPECT_TRUE(option_values_equal(c.get_temp_option_value("a"), false));
    c.set_option_value("a", true);
    ASSERT_TRUE(c.save_config());
    EXPECT_FALSE(c.is_dirty());
    EXPECT_TRUE(option_values_equal(c.get_option_value("a"), true));
    // In order: the first set, the revert, the second set and the save. Reverting also counts as a
    // staged change.
    EXPECT_EQ(contexts, (std::vector<OptionChangeContext>{OptionChangeContext::Staged, OptionChangeContext::Staged,
                                                          OptionChangeContext::Staged, OptionChangeContext::Stored}));
}

TEST_F(ConfigTest, HiddenAndDisabledDependencies) {
    Config c;
    c.set_id("deps");
    c.add_bool_option("a", "A", "", true);
    c.add_enum_option("b", "B", "", {{0, "X"}, {1, "Y"}}, 0);
    // The last argument hides the option by itself, apart from any dependency. Indices follow the
    // order of adding: "a" is 0, "b" is 1 and this one is 2.
    c.add_bool_option("always_hidden", "H", "", false, true);
    // "b" is hidden while "a" has one of the listed values, here false.
    c.add_option_hidden_dependency("b", "a", {false});
    c.add_option_disable_dependency("always_hidden", "a", {false});
    c.add_option_hidden_dependency("always_hidden", "a", {false});
    write_text(dir / "mod_config" / "deps.json", R"({"storage": {"a": false}})");
    ASSERT_TRUE(c.load_config());
    EXPECT_TRUE(c.is_config_option_hidden(1));
    EXPECT_TRUE(c.is_config_option_disabled(2));
    EXPECT_TRUE(c.get_pending_updates().empty()) << "the load's reports are cleared";
    c.set_option_value("a", true);
    EXPECT_FALSE(c.is_config_option_hidden(1));
    EXPECT_TRUE(c.is_config_option_hidden(2)) << "its own flag keeps it hidden";
    const auto& updates = c.get_pending_updates();
    ASSERT_EQ(updates.size(), 2u);
    // With three options, two different indices adding up to 3 can only be 1 and 2, so the check
    // does not depend on their order. The option that was set is not reported itself.
    EXPECT_EQ(updates[0].option_index + updates[1].option_index, 3u);
    for (const auto& u : updates) {
        auto expected =
            u.option_index == 1 ? ConfigOptionUpdateType::HiddenChanged : ConfigOptionUpdateType::DisabledChanged;
        // Option 2 reports only its disabled state, because its own flag kept it hidden before and
        // after.
        EXPECT_EQ(u.updates, std::vector{expected}) << u.option_index;
    }
    // Re-setting the same value derives again but reports nothing new.
    c.set_option_value("a", true);
    EXPECT_EQ(c.get_pending_updates().size(), 2u);
    // Reports of one option stay together, repeats included.
    c.update_option_value("b", uint32_t{1});
    c.update_option_value("b", uint32_t{1});
    c.update_enum_option_disabled("b", 1, false);
    for (const auto& u : c.get_pending_updates()) {
        if (u.option_index != 1) continue;
        // The first entry is left from the change of "a" above, since nothing has cleared the
        // reports. Both value updates are listed although the second repeats the first.
        EXPECT_EQ(u.updates, (std::vector{ConfigOptionUpdateType::HiddenChanged, ConfigOptionUpdateType::ValueChanged,
                                          ConfigOptionUpdateType::ValueChanged,
                                          ConfigOptionUpdateType::EnumValueDisabledChanged}));
    }
    EXPECT_FALSE(c.get_enum_option_disabled(1, 1));
}

TEST_F(ConfigTest, OptionLookupErrors) {
    Config c = make_mod_config();
    try {
        // The configuration has five options, so 5 is the first index past the end.
        c.get_option(5);
        // Reached only if nothing was thrown. The exception is caught by hand because its message
        // is checked too.
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option index out of range: 5");
    }
    try {
        c.get_option("missing");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option ID not found: missing");
    }
    // Reading the value of an unknown id does not throw: it returns the variant's first
    // alternative.
    EXPECT_EQ(c.get_option_value("missing").index(), 0u);
}

} // namespace
