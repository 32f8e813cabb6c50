// settings.json: reading with its clamps and the legacy key, the exact text
// written, the folders, and that a user's file is never lost.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "settings.hpp"

namespace fs = std::filesystem;
using drimzel::game_settings;
using drimzel::GameSettings;
using drimzel::InputBinding;

namespace {

// Reads the bytes as they stand, with no newline conversion, so the tests can compare exact text.
// A file that can't be opened gives "", the same as an empty one, so checks that a file is absent
// use fs::exists instead.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held before. The folder must already exist, since an ofstream makes none.
// The stream closes on return, so a load that follows sees the whole text.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Gives each test a fresh folder and points the settings code at it through DZL_LAUNCHER_CONFIG.
// The settings live in one global record shared by every test in the process, so TearDown puts
// both the variable and the record back.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/dzl-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("DZL_LAUNCHER_CONFIG", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("DZL_LAUNCHER_CONFIG");
        fs::remove_all(dir_);
        // Without this reset a later test would start from values loaded here, and
        // DefaultsMatchTheBindingTable compares this same record with the defaults.
        game_settings = GameSettings{};
    }

    // Loads `text` as settings.json over a record that differs from the
    // defaults everywhere, so a field the load forgets shows up.
    const GameSettings& load(const std::string& text) {
        write_file(dir_ / "settings.json", text);
        game_settings.aspect = 1;
        game_settings.msaa = 3;
        game_settings.fullscreen = true;
        game_settings.course_texture_pack = false;
        game_settings.gameplay_mods = {true, true, true, true};
        game_settings.deadzone = 0.4f;
        game_settings.bindings[0] = {1, 2, 3, -1};
        // The load has to put defaults back as well as apply keys: with "{}" the aspect of 1 set
        // above must come out as 0.
        drimzel::load_settings();
        // This is a reference to the global record, not a copy: the next load changes what an
        // earlier result shows, so check each result before loading again.
        return game_settings;
    }

    fs::path dir_;
};

// One input and the way its result differs from the defaults. An empty lambda means the result
// equals the defaults, whether because the file set nothing ("{}") or because one bad value made
// the load drop the good ones too, as with "aspect": 1 beside "fullscreen": "yes".
struct LoadCase {
    const char* name;
    const char* json;
    std::function<void(GameSettings&)> expect; // applied to the defaults
};

// Tells apart two answers to a bad value. A number out of range is clamped and the other keys
// still count; a value of the wrong type turns the whole record back to defaults.
TEST_F(SettingsFile, LoadsEachKeyWithItsClamp) {
    // The huge numbers check that clamping comes before narrowing to int. 4294967297 is 2^32 + 1,
    // which cut to 32 bits would be 1 and pass as a valid aspect; the expected value is the upper
    // limit 2. Likewise -4294967295 would wrap to 1, but must give 0, and the largest unsigned
    // 64-bit value must give fps 3, not be taken for -1 and give 0.
    const LoadCase cases[] = {
        {"empty object", "{}", [](GameSettings&) {}},
        {"aspect above", R"({"aspect": 7})", [](GameSettings& s) { s.aspect = 2; }},
        {"aspect below", R"({"aspect": -3})", [](GameSettings& s) { s.aspect = 0; }},
        {"fps above", R"({"fps": 9})", [](GameSettings& s) { s.fps = 3; }},
        {"msaa below", R"({"msaa": -1})", [](GameSettings& s) { s.msaa = 0; }},
        {"resolution above", R"({"resolution": 5})", [](GameSettings& s) { s.resolution = 4; }},
        {"fraction truncated", R"({"resolution": 3.9})", [](GameSettings& s) { s.resolution = 3; }},
        {"huge float", R"({"aspect": 1e300})", [](GameSettings& s) { s.aspect = 2; }},
        {"huge unsigned", R"({"fps": 18446744073709551615})", [](GameSettings& s) { s.fps = 3; }},
        {"huge negative", R"({"msaa": -9223372036854775808})", [](GameSettings& s) { s.msaa = 0; }},
        {"beyond 32 bits", R"({"aspect": 4294967297})", [](GameSettings& s) { s.aspect = 2; }},
        {"below 32 bits", R"({"aspect": -4294967295})", [](GameSettings& s) { s.aspect = 0; }},
        {"deadzone above", R"({"deadzone": 0.9})", [](GameSettings& s) { s.deadzone = 0.5f; }},
        {"deadzone below", R"({"deadzone": 0.01})", [](GameSettings& s) { s.deadzone = 0.05f; }},
        {"deadzone inside", R"({"deadzone": 0.3})", [](GameSettings& s) { s.deadzone = 0.3f; }},
        {"deadzone integer", R"({"deadzone": 0})", [](GameSettings& s) { s.deadzone = 0.05f; }},
        {"booleans", R"({"fullscreen": true, "course_texture_pack": false})",
         [](GameSettings& s) {
             s.fullscreen = true;
             s.course_texture_pack = false;
         }},
        {"legacy texture_pack", R"({"texture_pack": false})",
         [](GameSettings& s) {
             // The one legacy key stands for both packs. A specific key in the same file wins for
             // its own pack only, so in the next case the course pack is true again and just the
             // character pack stays false.
             s.course_texture_pack = false;
             s.character_texture_pack = false;
         }},
        {"specific key over legacy", R"({"texture_pack": false, "course_texture_pack": true})",
         [](GameSettings& s) { s.character_texture_pack = false; }},
        {"four mods", R"({"gameplay_mods": [true, false, true, false]})",
         [](GameSettings& s) {
             // The order of the flags is kept. A list of another length is passed over and the
             // mods keep their defaults, while a list of four with a non-boolean in it makes the
             // whole file default.
             s.gameplay_mods = {true, false, true, false};
         }},
        {"three mods ignored, rest loads", R"({"gameplay_mods": [true, true, true], "aspect": 1})",
         [](GameSettings& s) { s.aspect = 1; }},
        {"mods not an array", R"({"gameplay_mods": true, "fps": 2})", [](GameSettings& s) { s.fps = 2; }},
        {"unknown keys ignored", R"({"volume": "loud", "aspect": 1})", [](GameSettings& s) { s.aspect = 1; }},
        // Anything of the wrong type anywhere: every setting takes its default.
        {"string for a boolean", R"({"aspect": 1, "fullscreen": "yes"})", [](GameSettings&) {}},
        {"number for a boolean", R"({"aspect": 1, "fullscreen": 1})", [](GameSettings&) {}},
        {"string for a number", R"({"aspect": "1", "fps": 2})", [](GameSettings&) {}},
        {"null value", R"({"aspect": null, "fps": 2})", [](GameSettings&) {}},
        {"mod flag not boolean", R"({"aspect": 1, "gameplay_mods": [1, 0, 0, 0]})", [](GameSettings&) {}},
        {"legacy key not boolean", R"({"aspect": 1, "texture_pack": 0})", [](GameSettings&) {}},
        {"not an object", R"([1, 2, 3])", [](GameSettings&) {}},
        {"syntax error", R"({"aspect": 1,)", [](GameSettings&) {}},
        {"empty file", "", [](GameSettings&) {}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        GameSettings expected{};
        c.expect(expected);
        // Compares whole records, so a key that also disturbs a neighbouring setting fails too.
        // EXPECT lets the remaining cases run after a failure, and the trace above names the case.
        EXPECT_TRUE(load(c.json) == expected);
    }
}

// A bindings array of 18 with one chosen entry at index 5.
std::string bindings_with(const std::string& entry, std::size_t count = 18) {
    // The aspect of 1 is a marker. The default is 0, so a result of 1 shows the file was used and
    // 0 shows it was refused as a whole.
    std::string text = R"({"aspect": 1, "bindings": [)";
    for (std::size_t i = 0; i < count; i++) {
        if (i) text += ",";
        // The filler differs from the default of action 0, whose key is 27, so reading it back
        // proves the array was taken. With a count of 5 or less, `entry` does not appear at all,
        // and a count of 0 gives an empty array.
        text += i == 5 ? entry : "[4, 0, -1, 1]";
    }
    return text + "]}";
}

// The four numbers are key (0 to 511), button (-1 to 20), axis (-1 to 5) and direction, which
// becomes -1 or 1. The direction follows the sign before any truncation: -7 and -0.5 give -1,
// while 0 gives 1. Cutting -0.5 to 0 first would turn it into 1. The other numbers lose their
// fraction, 22.7 becoming 22, and a fifth number is ignored.
TEST_F(SettingsFile, LoadsBindingsWithTheirClamps) {
    struct Case {
        const char* entry;
        InputBinding expected;
    } cases[] = {
        {"[5, 30, 9, -7]", {5, 20, 5, -1}},
        {"[600, -5, -2, 0]", {511, -1, -1, 1}},
        {"[4294967300, 1e10, -1e10, -0.5]", {511, 20, -1, -1}},
        {"[22.7, 3, 4, 1, 99]", {22, 3, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const GameSettings& s = load(bindings_with(c.entry));
        // Shows that clamping one entry did not make the load fall back to the defaults, where
        // aspect is 0.
        EXPECT_EQ(s.aspect, 1);
        EXPECT_EQ(s.bindings[5], c.expected);
        EXPECT_EQ(s.bindings[0], (InputBinding{4, 0, -1, 1}));
    }

    // A count other than 18 keeps every default binding; the rest still loads.
    for (std::size_t count : {17u, 19u, 0u}) {
        SCOPED_TRACE(count);
        const GameSettings& s = load(bindings_with("[5, 1, 1, 1]", count));
        EXPECT_EQ(s.aspect, 1);
        // The load starts with bindings[0] altered to {1, 2, 3, -1}, so this also checks that the
        // defaults are put back when the array is passed over.
        EXPECT_TRUE(s.bindings == drimzel::default_bindings);
    }

    // An entry that is not four numbers makes the whole file default.
    for (const char* entry : {"[5, 1, 1]", R"(["x", 1, 1, 1])", "7", "[5, 1, 1, true]"}) {
        SCOPED_TRACE(entry);
        // Here aspect must be 0 again although the file says 1. Compare the wrong count above,
        // which costs only the bindings.
        EXPECT_TRUE(load(bindings_with(entry)) == GameSettings{});
    }
}

// The defaults are spelled out again as literals instead of being read from default_bindings, so a
// changed default has to be changed here too. In a row, -1 means no button or no axis: the first
// has button 0 and no axis, the third axis 4 and no button.
TEST_F(SettingsFile, DefaultsMatchTheBindingTable) {
    // key, button, axis, direction per action, in action order.
    const InputBinding table[18] = {
        {27, 0, -1, 1},  {6, 1, -1, 1},   {29, -1, 4, 1},  {40, 6, -1, 1}, {4, 9, -1, 1},   {22, 10, -1, 1},
        {12, -1, 3, -1}, {14, -1, 3, 1},  {13, -1, 2, -1}, {15, -1, 2, 1}, {23, 11, -1, 1}, {10, 12, -1, 1},
        {9, 13, -1, 1},  {11, 14, -1, 1}, {82, -1, 1, -1}, {81, -1, 1, 1}, {80, -1, 0, -1}, {79, -1, 0, 1},
    };
    const GameSettings s{};
    for (std::size_t i = 0; i < 18; i++) EXPECT_EQ(s.bindings[i], table[i]) << drimzel::action_names[i];
    EXPECT_EQ(s.aspect, 0);
    EXPECT_EQ(s.fps, 0);
    EXPECT_EQ(s.msaa, 1);
    EXPECT_EQ(s.resolution, 2);
    EXPECT_FALSE(s.fullscreen);
    EXPECT_TRUE(s.course_texture_pack);
    EXPECT_TRUE(s.character_texture_pack);
    EXPECT_EQ(s.deadzone, 0.15f);
    EXPECT_TRUE(game_settings == s); // the static record starts as the defaults
}

// One binding as the JSON writer lays it out with an indent of 2.
std::string binding_text(const InputBinding& b, bool last) {
    // Puts one number on a line of its own, six spaces in: three levels of two for the object, the
    // bindings array and the entry. `end` is the comma, or empty for the last number, since JSON
    // allows no trailing comma.
    auto line = [](int v, const char* end) { return "      " + std::to_string(v) + end + "\n"; };
    return "    [\n" + line(b.key, ",") + line(b.button, ",") + line(b.axis, ",") + line(b.direction, "") + "    ]" +
           (last ? "\n" : ",\n");
}

// Pins the file byte for byte, so a new setting, a renamed key or another indent fails here and
// needs the expected text updated. The keys are in alphabetical order, and there is no newline
// after the closing brace.
TEST_F(SettingsFile, WritesSortedKeysWithIndentTwo) {
    game_settings = GameSettings{};
    game_settings.gameplay_mods = {false, true, false, false};
    // The lowest value of each field. All are within the load's limits, so the round trip at the
    // end must return them unchanged.
    game_settings.bindings[17] = {0, -1, -1, -1};
    // A successful save must empty the string, not just leave it alone.
    std::string error = "stale";
    ASSERT_TRUE(drimzel::save_settings(error));
    EXPECT_EQ(error, "");

    std::string bindings;
    for (std::size_t i = 0; i < 18; i++) bindings += binding_text(game_settings.bindings[i], i == 17);
    const std::string expected = "{\n"
                                 "  \"aspect\": 0,\n"
                                 "  \"bindings\": [\n" +
                                 bindings +
                                 "  ],\n"
                                 "  \"character_texture_pack\": true,\n"
                                 "  \"course_texture_pack\": true,\n"
                                 // The double nearest to the float 0.15, not 0.15.
                                 "  \"deadzone\": 0.15000000596046448,\n"
                                 "  \"fps\": 0,\n"
                                 "  \"fullscreen\": false,\n"
                                 "  \"gameplay_mods\": [\n"
                                 "    false,\n"
                                 "    true,\n"
                                 "    false,\n"
                                 "    false\n"
                                 "  ],\n"
                                 "  \"msaa\": 1,\n"
                                 "  \"resolution\": 2\n"
                                 "}";
    EXPECT_EQ(read_file(dir_ / "settings.json"), expected);
    // The text goes through settings.tmp, which is moved over settings.json, so none may remain
    // after a save that worked.
    EXPECT_FALSE(fs::exists(dir_ / "settings.tmp"));

    // What was written loads back as the same record.
    const GameSettings saved = game_settings;
    // Clears the record first, so the match below can only come from what the load read.
    game_settings = GameSettings{};
    drimzel::load_settings();
    EXPECT_TRUE(game_settings == saved);
}

TEST_F(SettingsFile, LegacyTexturePackIsRewrittenAsTheTwoKeys) {
    load(R"({"texture_pack": false})");
    std::string error;
    ASSERT_TRUE(drimzel::save_settings(error));
    const auto doc = nlohmann::json::parse(read_file(dir_ / "settings.json"));
    // Ten is the full set of keys the writer makes. The legacy key is read but not written, so the
    // count stays at ten for a file that came in with it.
    EXPECT_EQ(doc.size(), 10u);
    EXPECT_FALSE(doc.contains("texture_pack"));
    EXPECT_EQ(doc.at("course_texture_pack"), false);
    EXPECT_EQ(doc.at("character_texture_pack"), false);
}

// Loading must have no effect on the disk, so the folder appears only with the save. Two levels
// are missing here, which means the save has to make the parents as well.
TEST_F(SettingsFile, MissingFolderLoadsDefaultsAndTheFirstSaveCreatesIt) {
    const fs::path nested = dir_ / "a" / "b";
    // The folder is changed in the middle of a test, so the settings code must look the variable
    // up at each call and not remember the first answer.
    setenv("DZL_LAUNCHER_CONFIG", nested.c_str(), 1);
    game_settings.aspect = 2;
    drimzel::load_settings();
    EXPECT_TRUE(game_settings == GameSettings{});
    EXPECT_FALSE(fs::exists(nested));

    std::string error;
    EXPECT_TRUE(drimzel::save_settings(error));
    EXPECT_TRUE(fs::is_regular_file(nested / "settings.json"));
}

// Covers two points of failure: the temporary file and the folder itself. Both give the same
// message, and the old settings must survive byte for byte.
TEST_F(SettingsFile, FailedSaveReportsAndLeavesTheOldFile) {
    write_file(dir_ / "settings.json", R"({"aspect": 1})");
    fs::create_directory(dir_ / "settings.tmp"); // the temporary file cannot be created
    game_settings.aspect = 2;
    std::string error;
    EXPECT_FALSE(drimzel::save_settings(error));
    EXPECT_EQ(error, "Couldn't save settings. Check that your preferences folder is writable.");
    EXPECT_EQ(read_file(dir_ / "settings.json"), R"({"aspect": 1})");
    // The save must not clear away a folder that stands in the temporary file's place.
    EXPECT_TRUE(fs::is_directory(dir_ / "settings.tmp"));

    // The settings folder is a file: it cannot be created.
    write_file(dir_ / "plain", "x");
    setenv("DZL_LAUNCHER_CONFIG", (dir_ / "plain").c_str(), 1);
    // Without this the message of the first failure would still be there and satisfy the check
    // below.
    error.clear();
    EXPECT_FALSE(drimzel::save_settings(error));
    EXPECT_EQ(error, "Couldn't save settings. Check that your preferences folder is writable.");
}

// The names that left `dir` (moved away or deleted) since the watch began,
// in order. The kernel queues the events as each call makes them.
class DepartureWatch {
public:
    // Non-blocking, so that names() ends once the queue is empty; otherwise its last read would
    // wait for an event that never comes.
    explicit DepartureWatch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK)) {
        EXPECT_GE(fd_, 0);
        // A file replaced by a rename does not count as deleted from the folder. Moving
        // settings.tmp over settings.json therefore reports settings.tmp alone, while removing or
        // moving settings.json first would report that name as well.
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_MOVED_FROM | IN_DELETE), 0);
    }
    ~DepartureWatch() { close(fd_); }
    // Takes the queued events out, so a second call returns just what has left since the first.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // The kernel writes inotify_event structures straight into this buffer, so it needs their
        // alignment for the cast below.
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                out.emplace_back(event->len > 0 ? event->name : "");
                // Events differ in size: a fixed header, then `len` bytes of name including its
                // padding. Stepping by the header alone would land inside the name.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return out;
    }

private:
    int fd_;
};

// A file the load cannot use is said once, with what was wrong, and kept
// aside at once: a run that never saves keeps it too, and loading it again
// keeps no second copy.
TEST_F(SettingsFile, UnusableFileIsNamedInOneWarningAndKeptAside) {
    struct Case {
        const char* name;
        // A std::string because bindings_with returns a temporary, to which a plain pointer would
        // be left dangling.
        std::string json;
        const char* why;
    };
    const Case cases[] = {
        {"truncated", R"({"aspect": 1, "fps")",
         "it is not JSON: parse error at line 1, column 20: syntax error while parsing object separator - unexpected "
         "end of input; expected ':'"},
        {"empty", "",
         "it is not JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected "
         "end of input; expected '[', '{', or a literal"},
        {"not an object", "[1, 2, 3]", "it is not a JSON object"},
        {"string for a boolean", R"({"aspect": 1, "fullscreen": "yes"})", "\"fullscreen\" is not true or false"},
        {"string for a number", R"({"deadzone": "0.2"})", "\"deadzone\" is not a number"},
        {"binding of three", bindings_with("[5, 1, 1]"), "\"bindings[5]\" is not four numbers"},
    };
    const fs::path file = dir_ / "settings.json";
    const fs::path kept = dir_ / "settings.json.unreadable";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& text = c.json;
        // The second round finds the same text in settings.json and the copy from the first round
        // beside it. The load must see that this content is already kept, yet still warn.
        for (int time = 0; time < 2; time++) {
            // A new capture for each load, so the count of one line below is for that load alone.
            drimzel::log::Capture capture;
            load(text);
            EXPECT_TRUE(game_settings == GameSettings{});
            const auto lines = capture.lines();
            // ASSERT, because lines[0] below would be out of bounds if nothing had been logged.
            ASSERT_EQ(lines.size(), 1u) << capture.text();
            EXPECT_EQ(lines[0].level, drimzel::log::Level::Warning);
            EXPECT_EQ(lines[0].channel, "host");
            EXPECT_EQ(lines[0].text, "Settings file " + file.string() + " can't be used (" + c.why +
                                         "): the default settings are used; it is kept as " + kept.string());
        }
        EXPECT_EQ(read_file(file), text) << "the file stays in place";
        EXPECT_EQ(read_file(kept), text);
        EXPECT_FALSE(fs::exists(dir_ / "settings.json.unreadable.1")) << "a second load keeps no second copy";
        // The next case has other text. With this copy still there it would be kept under the name
        // ending in .1, and the message would name a different path.
        fs::remove(kept);
    }
}

// Values brought into range and arrays of the wrong length leave the rest
// of the file in use: one warning names them, and nothing is kept aside.
TEST_F(SettingsFile, ValuesOutsideTheirRangeAreNamedInOneWarning) {
    const fs::path file = dir_ / "settings.json";
    {
        drimzel::log::Capture capture;
        // Three of these five values are named in the warning. The fps of 2 is in range, and the
        // resolution of 3.5 loses its fraction without a word, since 3 is in range too.
        load(R"({"aspect": 7, "fps": 2, "deadzone": 0.9, "resolution": 3.5, "gameplay_mods": [true]})");
        EXPECT_EQ(game_settings.aspect, 2);
        EXPECT_EQ(game_settings.fps, 2);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << capture.text();
        EXPECT_EQ(lines[0].level, drimzel::log::Level::Warning);
        EXPECT_EQ(lines[0].text,
                  "Settings file " + file.string() +
                      ": \"aspect\" 7 is outside 0 to 2, 2 is used; \"deadzone\" 0.9 is outside "
                      "0.05 to 0.5, 0.5 is used; \"gameplay_mods\" is not a list of 4, every mod is off");
    }
    {
        drimzel::log::Capture capture;
        // Three of the four numbers are named. The direction 0 becomes 1 silently, because it is
        // read as a sign and has no range to fall outside of.
        load(bindings_with("[600, -5, -2, 0]", 18));
        // text() ends each logged line with a newline, while the `text` of a single line has none.
        EXPECT_EQ(capture.text(), "Settings file " + file.string() +
                                      ": \"bindings[5] key\" 600 is outside 0 to 511, 511 is used; \"bindings[5] "
                                      "button\" -5 is outside -1 to 20, -1 is used; \"bindings[5] axis\" -2 is "
                                      "outside -1 to 5, -1 is used\n");
    }
    {
        drimzel::log::Capture capture;
        // The limits belong to the range: a deadzone of exactly 0.5 and a resolution of exactly 0
        // draw no warning.
        load(R"({"aspect": 1, "deadzone": 0.5, "resolution": 0})");
        EXPECT_EQ(capture.text(), "") << "a file in range is read without a word";
    }
    for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_EQ(entry.path().filename(), "settings.json");
}

TEST_F(SettingsFile, UnreadableFileIsKeptBesideTheFirstSave) {
    // The unknown key "notes" is something a save would not write back, so only a copy of the
    // original bytes can preserve it.
    const std::string broken = R"({"aspect": 1, "fullscreen": "yes", "notes": "mine"})";
    // Takes the first name with different content. The new copy must go to .1 and leave this one
    // untouched.
    write_file(dir_ / "settings.json.unreadable", "an older one");
    load(broken);
    EXPECT_TRUE(game_settings == GameSettings{});
    // Loading keeps a copy and leaves the file as it is.
    EXPECT_EQ(read_file(dir_ / "settings.json"), broken);
    EXPECT_EQ(read_file(dir_ / "settings.json.unreadable.1"), broken);

    // settings.json never leaves the folder, so a kill at any point of the
    // save leaves one there: only the temporary file is moved.
    DepartureWatch watch(dir_);
    std::string error;
    ASSERT_TRUE(drimzel::save_settings(error));
    // The watch began after the load, so this lists the save alone. One name means that
    // settings.json was replaced in a single step and was never absent.
    EXPECT_EQ(watch.names(), std::vector<std::string>{"settings.tmp"});
    EXPECT_EQ(read_file(dir_ / "settings.json.unreadable"), "an older one");
    EXPECT_EQ(read_file(dir_ / "settings.json.unreadable.1"), broken);
    EXPECT_TRUE(nlohmann::json::accept(read_file(dir_ / "settings.json")));

    // Once replaced, later saves keep nothing more.
    ASSERT_TRUE(drimzel::save_settings(error));
    // The file is now one that loads, so there is nothing left to keep and .2 must not appear.
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.unreadable.2"));
}

// A folder (with a file in it) or a pipe where settings.json goes, or a
// link to one, is moved aside whole under the next free name and the save
// succeeds; a link is moved itself, what it points to stays where it is.
TEST_F(SettingsFile, EntryThatIsNoFileIsMovedAsideWhole) {
    // Holds the first name through all four cases, so each entry has to end up under .1.
    write_file(dir_ / "settings.json.unreadable", "an older one");
    const fs::path file = dir_ / "settings.json";
    const fs::path folder = dir_ / "a folder";
    const fs::path pipe = dir_ / "a pipe";
    fs::create_directory(folder);
    write_file(folder / "notes.txt", "mine");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Kind {
        const char* title;
        std::function<void()> make;
        std::function<void(const fs::path& kept)> check;
    };
    const Kind kinds[] = {
        {"folder",
         [&] {
             fs::create_directory(file);
             write_file(file / "notes.txt", "mine");
         },
         [](const fs::path& kept) { EXPECT_EQ(read_file(kept / "notes.txt"), "mine"); }},
        {"pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         [](const fs::path& kept) { EXPECT_TRUE(fs::is_fifo(kept)); }},
        // Opening a link to a pipe blocked the load as the pipe itself did.
        {"link to a pipe", [&] { fs::create_symlink(pipe, file); },
         [&](const fs::path& kept) {
             EXPECT_EQ(fs::read_symlink(kept), pipe);
             // symlink_status looks at the pipe itself without following links or opening it;
             // opening it for reading would wait for a writer.
             EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
         }},
        {"link to a folder", [&] { fs::create_directory_symlink(folder, file); },
         [&](const fs::path& kept) {
             EXPECT_EQ(fs::read_symlink(kept), folder);
             EXPECT_EQ(read_file(folder / "notes.txt"), "mine");
         }},
    };
    // Each kind is put in place, loaded, saved over and then looked for under its new name. Where
    // it went is checked only after the save, so the test does not say whether the load or the
    // save moves it.
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.title);
        kind.make();
        drimzel::load_settings();
        EXPECT_TRUE(game_settings == GameSettings{});
        std::string error;
        ASSERT_TRUE(drimzel::save_settings(error)) << error;
        // symlink_status does not follow links, so a settings.json that is still a link fails here
        // even if it leads to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_TRUE(nlohmann::json::accept(read_file(file)));
        EXPECT_EQ(read_file(dir_ / "settings.json.unreadable"), "an older one");
        const fs::path kept = dir_ / "settings.json.unreadable.1";
        kind.check(kept);
        // For a link this removes the link and not its target, so the shared folder and pipe
        // outlast their cases. Both this name and settings.json must be free again before the next
        // kind is made.
        fs::remove_all(kept);
        fs::remove(file);
    }
}

// A link to a readable file is read like the file.
TEST_F(SettingsFile, LinkToAFileIsReadThrough) {
    // Both values differ from the defaults of 0 and false, so they can only have come through the
    // link.
    write_file(dir_ / "elsewhere.json", R"({"aspect": 1, "fullscreen": true})");
    fs::create_symlink(dir_ / "elsewhere.json", dir_ / "settings.json");
    drimzel::load_settings();
    EXPECT_EQ(game_settings.aspect, 1);
    EXPECT_TRUE(game_settings.fullscreen);
}

TEST_F(SettingsFile, ReadableFileIsReplacedWithoutACopy) {
    load(R"({"aspect": 7, "gameplay_mods": [true]})"); // clamped and ignored values are not faults
    std::string error;
    ASSERT_TRUE(drimzel::save_settings(error));
    // Any other name fails, which covers a kept copy as well as a leftover settings.tmp.
    for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_EQ(entry.path().filename(), "settings.json");
}

// Does not use the fixture, since it needs DZL_LAUNCHER_CONFIG both set and unset, and so makes
// and removes its own folder.
TEST(SettingsFolders, FollowTheEnvironmentAndSdl) {
    char pattern[] = "/tmp/dzl-folders-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path home = pattern;

    setenv("DZL_LAUNCHER_CONFIG", "some/where", 1);
    // A relative path comes back as it was given, not made absolute.
    EXPECT_EQ(drimzel::settings_directory(), fs::path("some/where"));

    unsetenv("DZL_LAUNCHER_CONFIG");
    // On Linux SDL puts a program's preference folder under XDG_DATA_HOME, so this keeps the test
    // out of the user's real data.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    const fs::path pref = drimzel::settings_directory();
    // Compares the folders on disk and not their spelling, so a trailing slash makes no
    // difference. It also needs both to exist, so asking for the directory must have created it.
    EXPECT_TRUE(fs::equivalent(pref, home / "DrimzelRecompiled")) << pref;

    // The link names the running test program, so the mods folder is tied to the executable and
    // not to the folder the program was started from.
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(drimzel::mods_directory(), exe_dir / "mods");
    fs::remove_all(home);
}

} // namespace
