/*
 * Pins down how the renderer's settings become JSON and come back, and which values are let
 * through. The first tests work on strings: they write a configuration, read text back and compare
 * whole structures, so an unexpected change in another field also fails. The middle ones cover
 * clamping and the graphics API choice, which are separate from reading: a read keeps numbers such
 * as 2147483647 that validation would cut. The last ones go through real files in a scratch
 * folder, where loading is a read followed by validation and saving goes through a temporary file
 * beside the target.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "veltra/user_configuration.hpp"

namespace fs = std::filesystem;
using Veltra::ConfigurationJSON;
using Veltra::UserConfiguration;
using Config = UserConfiguration;

namespace {

// The writer's output is compared with this text byte for byte, so key order, indentation and the
// final newline all count. The ratio 1.7777777910232544 is 16/9 rounded to single precision and
// then printed as a double.
const char* const DefaultFile = R"({
    "configuration": {
        "antialiasing": "None",
        "aspectRatio": "Original",
        "aspectTarget": 1.7777777910232544,
        "developerMode": false,
        "displayBuffering": 0,
        "downsampleMultiplier": 1,
        "extAspectRatio": "Original",
        "extAspectTarget": 1.7777777910232544,
        "filtering": "AntiAliasedPixelScaling",
        "graphicsAPI": "Automatic",
        "hardwareResolve": "Automatic",
        "idleWorkActive": true,
        "internalColorFormat": "Automatic",
        "refreshRate": "Original",
        "refreshRateTarget": 60,
        "resolution": "WindowIntegerScale",
        "resolutionMultiplier": 2.0,
        "threePointFiltering": true,
        "upscale2D": "ScaledOnly"
    }
}
)";

// Every field away from its default, and still valid.
Config everyFieldChanged() {
    // Doubles as the starting value for reads, where a field left untouched then shows up as a
    // difference. A new setting needs a line here, or the round trip would compare its default
    // with itself.
    Config c;
    c.graphicsAPI = Config::GraphicsAPI::Vulkan;
    c.resolution = Config::Resolution::Manual;
    c.displayBuffering = 1;
    c.antialiasing = Config::Antialiasing::MSAA8X;
    c.resolutionMultiplier = 3.75;
    c.downsampleMultiplier = 4;
    c.filtering = Config::Filtering::Linear;
    c.aspectRatio = Config::AspectRatio::Expand;
    // The double nearest to 7/3. It needs 17 significant digits, so a writer that prints fewer
    // would fail the round trip.
    c.aspectTarget = 2.3333333333333335;
    c.extAspectRatio = Config::AspectRatio::Manual;
    c.extAspectTarget = 0.5;
    c.upscale2D = Config::Upscale2D::All;
    c.threePointFiltering = false;
    c.refreshRate = Config::RefreshRate::Manual;
    c.refreshRateTarget = 144;
    c.internalColorFormat = Config::InternalColorFormat::High;
    c.hardwareResolve = Config::HardwareResolve::Disabled;
    c.idleWorkActive = false;
    c.developerMode = true;
    return c;
}

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
// After a failed write the caller still gets whatever text reached the stream.
std::string written(const Config& c) {
    std::ostringstream out;
    EXPECT_TRUE(ConfigurationJSON::write(c, out));
    return out.str();
}

bool readText(Config& c, const std::string& text) {
    std::istringstream in(text);
    return ConfigurationJSON::read(c, in);
}

// Takes the members without their braces and pastes them in unescaped, so a caller can also pass
// wrong types. An empty string gives an empty "configuration" object, which is still valid JSON.
std::string configurationOf(const std::string& fields) { return R"({"configuration": {)" + fields + "}}"; }

// The tests never rely on a home folder: HOME is unset while they run.
class WithoutHome : public testing::Test {
protected:
    void SetUp() override {
        if (const char* home = getenv("HOME")) {
            // Copied into a string, since the pointer from getenv may not outlive the unsetenv
            // below.
            savedHome = home;
        }
        unsetenv("HOME");
        // The process id and the test's name keep tests that run in parallel processes out of each
        // other's folder.
        folder = fs::temp_directory_path() / ("veltra-config-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left a folder of the same name once process ids
        // repeat. Removing a path that does not exist is no error.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    void TearDown() override {
        fs::remove_all(folder);
        // A HOME that was set but empty is restored as empty; one that was not set stays unset.
        if (savedHome) {
            setenv("HOME", savedHome->c_str(), 1);
        }
    }

    // Reads in binary, so the comparison sees the exact bytes. A file that cannot be opened gives
    // an empty string, not a failure.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the test goes on.
    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // Without a value when HOME was not set at all, which an empty string could not tell apart
    // from an empty HOME.
    std::optional<std::string> savedHome;
    fs::path folder;
};

using ConfigurationFile = WithoutHome;

} // namespace

TEST(ConfigurationJSON, DefaultsWriteTheDocumentedFile) { EXPECT_EQ(written(Config()), DefaultFile); }

TEST(ConfigurationJSON, RoundTripKeepsEveryField) {
    const Config original = everyFieldChanged();
    // Starts from the defaults while the original differs from them in each field, so a key that
    // the writer or the reader drops cannot go unnoticed.
    Config read;
    ASSERT_TRUE(readText(read, written(original)));
    EXPECT_EQ(read, original);

    // The defaults round trip too, onto a configuration that held others.
    Config back = everyFieldChanged();
    ASSERT_TRUE(readText(back, DefaultFile));
    EXPECT_EQ(back, Config());
}

TEST(ConfigurationJSON, ReadsPresentKeysAndDefaultsTheRest) {
    struct Case {
        std::string name;
        std::string text;
        std::function<void(Config&)> expect; // changes from the defaults
    };
    // An absent key gives the field's default, but an unknown enumeration name gives the first
    // enumerator: "OpenGL" becomes D3D12, not Automatic. Integer fields drop the fraction (2.9
    // becomes 2) and saturate at the 32-bit limits (99999999999 becomes 2147483647). The unsigned
    // case is 2^64 - 1, which would turn into -1 if it were narrowed through a signed type.
    const std::vector<Case> cases = {
        {"only antialiasing", configurationOf(R"("antialiasing": "MSAA4X")"),
         [](Config& c) { c.antialiasing = Config::Antialiasing::MSAA4X; }},
        {"no configuration key", R"({"other": 1})", [](Config&) {}},
        {"empty configuration", configurationOf(""), [](Config&) {}},
        {"known API read as written", configurationOf(R"("graphicsAPI": "Metal")"),
         [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::Metal; }},
        {"unknown string takes the first value", configurationOf(R"("graphicsAPI": "OpenGL", "filtering": "Cubic")"),
         [](Config& c) {
             c.graphicsAPI = Config::GraphicsAPI::D3D12;
             c.filtering = Config::Filtering::Nearest;
         }},
        {"number for an enumeration takes the first value", configurationOf(R"("hardwareResolve": 1)"),
         [](Config& c) { c.hardwareResolve = Config::HardwareResolve::Disabled; }},
        {"integer for a double", configurationOf(R"("resolutionMultiplier": 3)"),
         [](Config& c) { c.resolutionMultiplier = 3.0; }},
        {"fraction for an integer truncates", configurationOf(R"("downsampleMultiplier": 2.9)"),
         [](Config& c) { c.downsampleMultiplier = 2; }},
        {"huge integer saturates", configurationOf(R"("refreshRateTarget": 99999999999)"),
         [](Config& c) { c.refreshRateTarget = 2147483647; }},
        {"huge negative integer saturates", configurationOf(R"("refreshRateTarget": -99999999999)"),
         [](Config& c) { c.refreshRateTarget = -2147483648; }},
        {"huge unsigned integer saturates", configurationOf(R"("displayBuffering": 18446744073709551615)"),
         [](Config& c) { c.displayBuffering = 2147483647; }},
        {"unknown keys are ignored", configurationOf(R"("vsync": true, "developerMode": true)"),
         [](Config& c) { c.developerMode = true; }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config expected;
        c.expect(expected);
        // Begins with non-default values, so the comparison proves that absent keys are reset
        // rather than left as they were.
        Config read = everyFieldChanged();
        EXPECT_TRUE(readText(read, c.text));
        EXPECT_EQ(read, expected);
    }
}

TEST(ConfigurationJSON, MalformedContentResetsToDefaultsAndSaysSo) {
    // Covers broken syntax, a wrong outer type and wrong field types. A "configuration" key may be
    // absent, but when present it must be an object. Booleans and numbers are strict about their
    // type, unlike enumerations, where a number is accepted and read as the first value.
    const std::vector<std::string> texts = {
        "[]",
        "",
        "{\"configuration\": {",
        "not json at all",
        "{} trailing",
        "\"configuration\"",
        R"({"configuration": 5})",
        R"({"configuration": []})",
        configurationOf(R"("threePointFiltering": 1)"),
        configurationOf(R"("resolutionMultiplier": "2.0")"),
        configurationOf(R"("refreshRateTarget": "60")"),
        configurationOf(R"("downsampleMultiplier": null)"),
    };

    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Config read = everyFieldChanged();
        drimzel::log::Capture capture;
        EXPECT_FALSE(readText(read, text));
        const std::string error = capture.text();
        // With a start position of 0, rfind can match only at the beginning, so this checks that
        // the message has this prefix.
        EXPECT_EQ(error.rfind("JSON parsing error: ", 0), 0u) << error;
        EXPECT_EQ(read, Config());
    }
}

TEST(ConfigurationJSON, WriteReportsABrokenStream) {
    std::ostringstream out;
    // The stream is already bad before the write, which must report that by returning false.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(ConfigurationJSON::write(Config(), out));
}

TEST(ConfigurationJSON, WritesOutOfRangeEnumerationsAsTheFirstString) {
    Config c;
    // The casts make values no enumerator has. Writing does not validate, so it must cope with
    // them itself, and it falls back to the same first name that reading uses for unknown strings.
    c.graphicsAPI = Config::GraphicsAPI(17);
    c.antialiasing = Config::Antialiasing(-1);
    const std::string text = written(c);
    EXPECT_NE(text.find(R"("graphicsAPI": "D3D12")"), std::string::npos);
    EXPECT_NE(text.find(R"("antialiasing": "None")"), std::string::npos);
}

TEST(UserConfiguration, ValidateClampsEveryField) {
    // Both functions are applied to a default configuration, so a case also proves that validation
    // leaves the other fields alone.
    struct Case {
        std::string name;
        std::function<void(Config&)> set;
        std::function<void(Config&)> expect;
    };
    // Numbers go to the nearest limit: 50 becomes 32 and 5 becomes 10. Enumerations do too, so
    // Antialiasing(9) ends as MSAA8X. The graphics API is the exception: an unsupported or
    // out-of-range value becomes Automatic, so -4 does not stop at D3D12. The lower aspect limit,
    // 0.10000000149011612, is 0.1 in single precision.
    const std::vector<Case> cases = {
        {"Metal becomes Automatic", [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::Metal; },
         [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::Automatic; }},
        {"D3D12 becomes Automatic", [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::D3D12; },
         [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::Automatic; }},
        {"Vulkan stays", [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::Vulkan; },
         [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::Vulkan; }},
        {"API below the range", [](Config& c) { c.graphicsAPI = Config::GraphicsAPI(-4); },
         [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::Automatic; }},
        {"multiplier 50", [](Config& c) { c.resolutionMultiplier = 50; },
         [](Config& c) { c.resolutionMultiplier = 32.0; }},
        {"negative multiplier", [](Config& c) { c.resolutionMultiplier = -1; },
         [](Config& c) { c.resolutionMultiplier = 0.0; }},
        {"refresh target 5", [](Config& c) { c.refreshRateTarget = 5; }, [](Config& c) { c.refreshRateTarget = 10; }},
        {"refresh target 5000", [](Config& c) { c.refreshRateTarget = 5000; },
         [](Config& c) { c.refreshRateTarget = 1000; }},
        {"downsample 0", [](Config& c) { c.downsampleMultiplier = 0; }, [](Config& c) { c.downsampleMultiplier = 1; }},
        {"downsample 33", [](Config& c) { c.downsampleMultiplier = 33; },
         [](Config& c) { c.downsampleMultiplier = 32; }},
        {"buffering 7", [](Config& c) { c.displayBuffering = 7; }, [](Config& c) { c.displayBuffering = 1; }},
        {"buffering -3", [](Config& c) { c.displayBuffering = -3; }, [](Config& c) { c.displayBuffering = 0; }},
        {"aspect target 0", [](Config& c) { c.aspectTarget = 0; },
         [](Config& c) { c.aspectTarget = 0.10000000149011612; }},
        {"ext aspect target 1000", [](Config& c) { c.extAspectTarget = 1000; },
         [](Config& c) { c.extAspectTarget = 100.0; }},
        {"antialiasing above the range", [](Config& c) { c.antialiasing = Config::Antialiasing(9); },
         [](Config& c) { c.antialiasing = Config::Antialiasing::MSAA8X; }},
        {"hardware resolve below the range", [](Config& c) { c.hardwareResolve = Config::HardwareResolve(-1); },
         [](Config& c) { c.hardwareResolve = Config::HardwareResolve::Disabled; }},
        {"aspect ratio above the range", [](Config& c) { c.extAspectRatio = Config::AspectRatio(3); },
         [](Config& c) { c.extAspectRatio = Config::AspectRatio::Manual; }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        c.set(config);
        config.validate();
        Config expected;
        c.expect(expected);
        EXPECT_EQ(config, expected);
    }

    // A valid configuration is left alone.
    Config valid = everyFieldChanged();
    valid.validate();
    EXPECT_EQ(valid, everyFieldChanged());
}

TEST(UserConfiguration, ReadThenValidate) {
    Config c;
    // The read succeeds although the values are out of range; correcting them is left to validate.
    // "OpenGL" passes through both steps: the read turns it into D3D12, and validation then turns
    // that into Automatic.
    ASSERT_TRUE(readText(c, configurationOf(R"("graphicsAPI": "OpenGL", "resolutionMultiplier": 50,
        "refreshRateTarget": 5, "downsampleMultiplier": 0, "displayBuffering": 7, "aspectTarget": 0)")));
    c.validate();
    EXPECT_EQ(c.graphicsAPI, Config::GraphicsAPI::Automatic);
    EXPECT_EQ(c.resolutionMultiplier, 32.0);
    EXPECT_EQ(c.refreshRateTarget, 10);
    EXPECT_EQ(c.downsampleMultiplier, 1);
    EXPECT_EQ(c.displayBuffering, 1);
    EXPECT_EQ(c.aspectTarget, 0.10000000149011612);
}

TEST(UserConfiguration, SampleCountsAndGraphicsAPIs) {
    using AA = Config::Antialiasing;
    using API = Config::GraphicsAPI;
    EXPECT_EQ(Config::msaaSampleCount(AA::None), 1u);
    EXPECT_EQ(Config::msaaSampleCount(AA::MSAA2X), 2u);
    EXPECT_EQ(Config::msaaSampleCount(AA::MSAA4X), 4u);
    EXPECT_EQ(Config::msaaSampleCount(AA::MSAA8X), 8u);
    // Values outside the enumeration count as one sample instead of being clamped as validate
    // does, so the value after MSAA8X gives 1, not 8.
    EXPECT_EQ(Config::msaaSampleCount(AA(4)), 1u);
    EXPECT_EQ(Config::msaaSampleCount(AA(-1)), 1u);
    Config c;
    c.antialiasing = AA::MSAA4X;
    EXPECT_EQ(c.msaaSampleCount(), 4u);

    EXPECT_TRUE(Config::isGraphicsAPISupported(API::Vulkan));
    EXPECT_TRUE(Config::isGraphicsAPISupported(API::Automatic));
    EXPECT_FALSE(Config::isGraphicsAPISupported(API::D3D12));
    EXPECT_FALSE(Config::isGraphicsAPISupported(API::Metal));
    EXPECT_EQ(Config::resolveGraphicsAPI(API::Automatic), API::Vulkan);
    // Resolving replaces only Automatic. Metal comes back unchanged although it is not supported
    // here, so support has to be asked for separately.
    EXPECT_EQ(Config::resolveGraphicsAPI(API::Metal), API::Metal);
    EXPECT_EQ(Config::resolveGraphicsAPI(API::Vulkan), API::Vulkan);
}

TEST_F(ConfigurationFile, SaveThenLoadRoundTrips) {
    const fs::path path = folder / "veltra.json";
    ASSERT_TRUE(ConfigurationJSON::save(everyFieldChanged(), path));
    // The temporary file must be gone once the save has succeeded, having taken the target's
    // place.
    EXPECT_FALSE(fs::exists(folder / "veltra.json.tmp"));

    Config loaded;
    ASSERT_TRUE(ConfigurationJSON::load(loaded, path));
    // Holds only because the saved values lie within the limits; loading would have changed
    // others.
    EXPECT_EQ(loaded, everyFieldChanged());

    // Saving again replaces the file whole.
    ASSERT_TRUE(ConfigurationJSON::save(Config(), path));
    EXPECT_EQ(contents(path), DefaultFile);
}

TEST_F(ConfigurationFile, LoadValidates) {
    const fs::path path = folder / "veltra.json";
    // Both values survive a plain read, so the results below can come only from the validation
    // inside load.
    put(path, configurationOf(R"("graphicsAPI": "Metal", "resolutionMultiplier": 50)"));
    Config loaded;
    ASSERT_TRUE(ConfigurationJSON::load(loaded, path));
    EXPECT_EQ(loaded.graphicsAPI, Config::GraphicsAPI::Automatic);
    EXPECT_EQ(loaded.resolutionMultiplier, 32.0);
}

TEST_F(ConfigurationFile, MissingFileIsNotAnError) {
    Config loaded = everyFieldChanged();
    drimzel::log::Capture capture;
    // The result is false, as for a broken file, but here nothing is logged and the configuration
    // keeps its values instead of being reset. The folder must stay empty too: loading creates
    // neither a default file nor a ".bad" one.
    EXPECT_FALSE(ConfigurationJSON::load(loaded, folder / "veltra.json"));
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(loaded, everyFieldChanged());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ConfigurationFile, BadFileIsKeptBeforeTheDefaultsReplaceIt) {
    const fs::path path = folder / "veltra.json";
    // Cut off after a complete field. The reader must not keep that MSAA4X: the configuration has
    // to come out as plain defaults.
    const std::string broken = "{\"configuration\": {\"antialiasing\": \"MSAA4X\",";
    put(path, broken);

    Config loaded = everyFieldChanged();
    drimzel::log::Capture capture;
    EXPECT_FALSE(ConfigurationJSON::load(loaded, path));
    const std::string error = capture.text();
    EXPECT_NE(error.find("JSON parsing error: "), std::string::npos);
    EXPECT_NE(error.find("veltra.json.bad"), std::string::npos) << error;
    EXPECT_EQ(loaded, Config());

    // What the application does next: write the defaults.
    ASSERT_TRUE(ConfigurationJSON::save(loaded, path));
    // Checked after the save, because that is the step that would otherwise destroy the user's
    // text. The copy must hold the broken bytes unchanged.
    EXPECT_EQ(contents(folder / "veltra.json.bad"), broken);
    EXPECT_EQ(contents(path), DefaultFile);
}

TEST_F(ConfigurationFile, FailedSaveLeavesNothingBehind) {
    // No such folder: the temporary file cannot be created.
    drimzel::log::Capture capture;
    // Saving does not create missing parent folders; it logs the failure and returns false.
    EXPECT_FALSE(ConfigurationJSON::save(Config(), folder / "missing" / "veltra.json"));
    EXPECT_NE(capture.text(), "");
    EXPECT_FALSE(fs::exists(folder / "missing"));

    // The target is a folder: the rename fails and the temporary file goes.
    const fs::path target = folder / "veltra.json";
    // The inner folder keeps the target from being empty, so its survival shows that a failed save
    // did not clear the target away.
    fs::create_directories(target / "inside");
    // Drops the message of the first failure, which would otherwise satisfy the check for the
    // second.
    capture.clear();
    EXPECT_FALSE(ConfigurationJSON::save(Config(), target));
    EXPECT_NE(capture.text(), "");
    EXPECT_FALSE(fs::exists(folder / "veltra.json.tmp"));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(ConfigurationFile, SaveReplacesAStaleTemporaryFile) {
    const fs::path path = folder / "veltra.json";
    // The old content is far longer than the default file. If it were overwritten without being
    // truncated, a tail of x characters would follow the JSON and the exact comparison would fail.
    put(folder / "veltra.json.tmp",
        "left over from a crash, and longer than the new file would be " + std::string(4096, 'x'));
    ASSERT_TRUE(ConfigurationJSON::save(Config(), path));
    EXPECT_EQ(contents(path), DefaultFile);
    EXPECT_FALSE(fs::exists(folder / "veltra.json.tmp"));
}
