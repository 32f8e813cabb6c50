/*
 * Checks a replacement database all the way from its JSON text to the pack files it resolves to.
 * Two text forms, one of a database and one of a resolved map, let a whole result be compared with
 * a single expected string. The JSON tests read a snippet, compare it, write it and read it again,
 * while the entry tests edit a sample database through its hash index. The path tests build packs
 * on disk, as a folder and as an archive, and expect the same results from both. Wildcards are
 * held against POSIX fnmatch on random input, and against a table where the two differ.
 */
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <sstream>

#include "pack_fixture.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/veltra_replacement_database.hpp"

namespace {

using namespace pack_test;
using json = nlohmann::json;
using Veltra::ReplacementDatabase;
using Veltra::ReplacementOperation;
using Veltra::ReplacementResolvedPathMap;
using Veltra::ReplacementShift;
using Veltra::ReplacementTexture;

// Enum arguments become json through their own conversion, so the result is the text the database
// would write for them. A value that does not convert to a JSON string raises a type error.
std::string name(const json& value) { return value.get<std::string>(); }

// A database as one line: configuration | entries | operation filters |
// shift filters | extra files.
std::string describe(const ReplacementDatabase& db) {
    // Separators are written even around empty fields, so that absence stays visible:
    // ",abc,,auto,auto;" is a texture without path or rice hash, and "=preload" a filter without
    // wildcard.
    std::ostringstream out;
    const auto& c = db.configuration;
    out << name(c.autoPath) << " " << name(c.defaultOperation) << " " << name(c.defaultShift) << " "
        << c.configurationVersion << " " << c.hashVersion << " |";
    for (const auto& t : db.textures) {
        out << " " << t.path << "," << t.hashes.veltra << "," << t.hashes.rice << "," << name(t.operation) << ","
            << name(t.shift) << ";";
    }
    out << " |";
    for (const auto& f : db.operationFilters) {
        out << " " << f.wildcard << "=" << name(f.operation);
    }
    out << " |";
    for (const auto& f : db.shiftFilters) {
        out << " " << f.wildcard << "=" << name(f.shift);
    }
    out << " |";
    for (const auto& e : db.extraFiles) {
        out << " " << e;
    }
    return out.str();
}

// Two stages that fail differently: malformed text raises a parse error, while well-formed text of
// the wrong shape raises a type error from the conversion.
ReplacementDatabase readDatabase(const std::string& text) { return json::parse(text).get<ReplacementDatabase>(); }

TEST(ReplacementDatabaseJson, SnippetsReadAsRecords) {
    // The defaults depend on what is absent. Without a configuration the hash version is 5, but a
    // configuration that leaves it out gives 1. A missing default shift is "half" from
    // configuration version 3 on and "none" when the version is missing. The version itself reads
    // as 3 whatever the text says. The unknown operations "fast" and 2 read as preload, and "RICE"
    // as veltra, since names are case-sensitive. The key "veltrav1" counts only where "veltra" is
    // absent, and backslashes in wildcards become slashes.
    const struct {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"({})", "veltra stream half 3 5 | | | |"},
        {R"({"configuration": {"autoPath": "rice"}})", "rice stream none 3 1 | | | |"},
        {R"({"configuration": {"autoPath": "rice", "configurationVersion": 3}})", "rice stream half 3 1 | | | |"},
        {R"({"configuration": {"configurationVersion": 2, "defaultShift": 1, "defaultOperation": "stall",
             "hashVersion": 4}})",
         "veltra stall none 3 4 | | | |"},
        // Compared unsigned, -1 is a version above 3.
        {R"({"configuration": {"configurationVersion": -1}})", "veltra stream half 3 1 | | | |"},
        {R"({"configuration": {"autoPath": "RICE", "defaultOperation": 2, "defaultShift": "half"}})",
         "veltra preload half 3 1 | | | |"},
        {R"({"textures": [{"hashes": {"veltrav1": "abc"}}, {"hashes": {"veltrav1": "abc", "veltra": "def"}}]})",
         "veltra stream half 3 5 | ,abc,,auto,auto; ,def,,auto,auto; | | |"},
        {R"({"textures": [{"path": "t/a.png", "hashes": {"rice": "1a#2"}, "operation": "fast", "shift": "none",
             "other": 1}]})",
         "veltra stream half 3 5 | t/a.png,,1a#2,preload,none; | | |"},
        {R"({"textures": [{"operation": "stall", "shift": "half"}]})", "veltra stream half 3 5 | ,,,stall,half; | | |"},
        {R"({"operationFilters": [{"wildcard": "tex\\*.png"}, {"operation": "preload"}],
             "shiftFilters": [{"wildcard": "a\\b"}, {"wildcard": "*", "shift": "none"}]})",
         "veltra stream half 3 5 | | tex/*.png=stream =preload | a/b=half *=none |"},
        {R"({"extraFiles": ["notes.txt", "a/b.txt"], "unknown": [1, 2]})",
         "veltra stream half 3 5 | | | | notes.txt a/b.txt"},
        {R"({"configuration": {"configurationVersion": -2147483648, "hashVersion": 2147483647}})",
         "veltra stream half 3 2147483647 | | | |"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The round trip also guards the defaults: the empty document has hash version 5, which
        // must be written out, because a configuration without it would read back as 1.
        const ReplacementDatabase db = readDatabase(c.json);
        EXPECT_EQ(describe(db), c.expected);
        // What is written reads back as the same records.
        EXPECT_EQ(describe(json(db).get<ReplacementDatabase>()), c.expected);
    }
}

TEST(ReplacementDatabaseJson, WrongTypesRaiseTheTypeError) {
    // The integers sit just outside the signed 32-bit range: 2147483648 is one above its maximum
    // and -2147483649 one below its minimum. 18446744073709551615 is the largest unsigned 64-bit
    // value, which a careless narrowing would turn into -1. A fraction or exponent makes the
    // parser produce a float, so 3.0 is refused although it is whole. A top-level null is refused
    // too, unlike the empty object.
    const char* cases[] = {
        R"([])",
        R"(null)",
        R"({"configuration": 5})",
        R"({"textures": {}})",
        R"({"textures": [{"path": 5}]})",
        R"({"textures": [{"hashes": []}]})",
        R"({"textures": [{"hashes": {"veltra": 12}}]})",
        R"({"operationFilters": [{"wildcard": null}]})",
        R"({"extraFiles": [1]})",
        R"({"configuration": {"configurationVersion": 3.0}})",
        R"({"configuration": {"configurationVersion": "3"}})",
        R"({"configuration": {"configurationVersion": true}})",
        R"({"configuration": {"configurationVersion": 2147483648}})",
        R"({"configuration": {"configurationVersion": -2147483649}})",
        R"({"configuration": {"hashVersion": 1e10}})",
        R"({"configuration": {"hashVersion": 18446744073709551615}})",
        R"({"configuration": {"hashVersion": [5]}})",
    };
    for (const char* text : cases) {
        // Only the type error counts. A parse error or an out-of-range error would fail the case.
        EXPECT_THROW(readDatabase(text), json::type_error) << text;
    }
}

// Three textures with different jobs: the first has a non-ASCII path and full hashes, the second
// has nothing set, and the third needs a tab, quotes and a control character escaped in its path.
// The tests below rely on these positions.
ReplacementDatabase sampleDatabase() {
    ReplacementDatabase db;
    db.configuration.autoPath = Veltra::ReplacementAutoPath::Rice;
    db.configuration.defaultOperation = ReplacementOperation::Stall;
    db.configuration.defaultShift = ReplacementShift::None;
    // Not the current version, so a writer that merely copied the field would be caught.
    db.configuration.configurationVersion = 7;
    db.configuration.hashVersion = 6;
    db.textures.push_back(
        {"tex/ü/a.png", {"0123456789abcdef", "1A2B#0#2"}, ReplacementOperation::Preload, ReplacementShift::Half});
    db.textures.push_back({"", {"", ""}, ReplacementOperation::Auto, ReplacementShift::Auto});
    db.textures.push_back(
        {"tab\there \"quoted\" \x01", {"abc", ""}, ReplacementOperation::Auto, ReplacementShift::None});
    db.operationFilters.push_back({"*.png", ReplacementOperation::Stream});
    db.shiftFilters.push_back({"日本/*", ReplacementShift::Auto});
    db.extraFiles = {"readme.txt", "ß"};
    // Has to follow the pushes: lookups go through the hash index, and adding to the vector
    // directly does not update it.
    db.buildHashMaps();
    return db;
}

// The written text is what Python's json module writes of the same
// document with sorted keys, indentation 4 and UTF-8 kept.
TEST(ReplacementDatabaseJson, WrittenTextMatchesPython) {
    testkit::TempDir dir("database-text");
    const ReplacementDatabase db = sampleDatabase();
    // nlohmann's default object type keeps its keys sorted and its dump leaves UTF-8 as it is,
    // which is what the options of the Python call ask for. The newline matches the one the script
    // appends.
    const std::string text = json(db).dump(4) + "\n";
    write_file(dir.path / "veltra.json", text);
    const std::string python =
        run(std::string(DRIMZEL_PYTHON) +
            " -c 'import json, sys; obj = json.load(open(sys.argv[1], encoding=\"utf-8\")); "
            "sys.stdout.write(json.dumps(obj, sort_keys=True, indent=4, ensure_ascii=False) + \"\\n\")' " +
            quote((dir.path / "veltra.json").string()));
    EXPECT_EQ(text, python);

    // The sample holds version 7 but 3 is written, while the hash version is kept at 6. An
    // operation or shift of auto is expressed by leaving the key out, yet both hash keys are
    // written even when empty.
    const json written = json::parse(text);
    EXPECT_EQ(written["configuration"]["configurationVersion"], 3);
    EXPECT_EQ(written["configuration"]["hashVersion"], 6);
    EXPECT_FALSE(written["textures"][1].contains("operation"));
    EXPECT_FALSE(written["textures"][1].contains("shift"));
    EXPECT_FALSE(written["textures"][2].contains("operation"));
    EXPECT_EQ(written["textures"][2]["shift"], "none");
    EXPECT_EQ(written["textures"][1]["hashes"], (json{{"veltra", ""}, {"rice", ""}}));
    // Read back, the same records (the version being the current one).
    ReplacementDatabase expected = db;
    expected.configuration.configurationVersion = 3;
    EXPECT_EQ(describe(written.get<ReplacementDatabase>()), describe(expected));
}

// The sample occupies indices 0 to 2, so the first added entry gets index 3. That index is
// followed through an overwrite and a change of hash.
TEST(ReplacementDatabaseEntries, AddFixAndGet) {
    ReplacementDatabase db = sampleDatabase();
    // A hash without entry, and the entry with an empty text, are not found.
    const ReplacementTexture none = db.getReplacement(uint64_t(0));
    EXPECT_TRUE(none.path.empty() && none.hashes.veltra.empty() && none.hashes.rice.empty());
    EXPECT_EQ(none.operation, ReplacementOperation::Auto);
    EXPECT_EQ(none.shift, ReplacementShift::Auto);
    // Lookup by text goes through the parsed number, so upper case finds the entry stored in lower
    // case.
    EXPECT_EQ(db.getReplacement("0123456789ABCDEF").path, "tex/ü/a.png");

    EXPECT_EQ(db.addReplacement({"new.png", {"42", ""}, ReplacementOperation::Stream, ReplacementShift::Half}), 3u);
    // "0x42" parses to the same number as "42", so this overwrites entry 3 in place and returns
    // its index; the count stays at 4.
    EXPECT_EQ(db.addReplacement({"again.png", {"0x42", "r"}, ReplacementOperation::Auto, ReplacementShift::Auto}), 3u);
    EXPECT_EQ(db.textures.size(), 4u);
    EXPECT_EQ(db.getReplacement(uint64_t(0x42)).path, "again.png");
    EXPECT_EQ(db.getReplacement(uint64_t(0x42)).hashes.rice, "r");

    // Under its own hash, the entry stays mapped; under a new one it moves.
    db.fixReplacement("42", {"fixed.png", {"42", ""}, ReplacementOperation::Stall, ReplacementShift::None});
    EXPECT_EQ(db.getReplacement("42").path, "fixed.png");
    // The first argument is the hash the entry is filed under now, the second its new content. The
    // key 0x42 has to be dropped as 0x77 is set, or both would lead to the same entry; the index
    // remains 3.
    db.fixReplacement("42", {"moved.png", {"77", ""}, ReplacementOperation::Stall, ReplacementShift::None});
    EXPECT_TRUE(db.getReplacement("42").path.empty());
    EXPECT_EQ(db.getReplacement("77").path, "moved.png");
    EXPECT_EQ(db.textureIndexByHash.at(0x77), 3u);
    // No entry has the hash 4242, so nothing is changed and nothing is added under 88.
    db.fixReplacement("4242", {"lost.png", {"88", ""}, ReplacementOperation::Stall, ReplacementShift::None});
    EXPECT_TRUE(db.getReplacement("88").path.empty());
}

TEST(ReplacementDatabaseTexts, HashesAndPaths) {
    // The casts choose the overload, and with it the width: 16 digits for 64 bits, 8 for 32,
    // padded with zeros and in lower case.
    EXPECT_EQ(ReplacementDatabase::hashToString(uint64_t(0xABC)), "0000000000000abc");
    EXPECT_EQ(ReplacementDatabase::hashToString(uint32_t(0xABC)), "00000abc");
    EXPECT_EQ(ReplacementDatabase::hashToString(~uint64_t(0)), "ffffffffffffffff");
    // Leading blanks and "0x" are skipped, and reading stops at the first character that is no hex
    // digit, so "12g4" gives 0x12. Text without digits gives 0, which makes 0 ambiguous as a
    // result. Seventeen digits clamp to the largest value instead of wrapping.
    const struct {
        const char* text;
        uint64_t hash;
    } hashes[] = {
        {"0123456789ABCDEF", 0x0123456789abcdefull}, {"  0x1f", 0x1f}, {"12g4", 0x12}, {"zz", 0}, {"", 0},
        {"1ffffffffffffffff", ~uint64_t(0)},
    };
    for (const auto& h : hashes) {
        EXPECT_EQ(ReplacementDatabase::stringToHash(h.text), h.hash) << h.text;
    }
    // Bytes from 0x80 up pass through unchanged, so lowering a UTF-8 name cannot break its
    // sequences.
    EXPECT_EQ(ReplacementDatabase::toLower("ABC.Dds\xC4\xD6\xFF"), "abc.dds\xC4\xD6\xFF");
    // One extension at most comes off: "a.dds.png" keeps its ".dds". The dot is required, so "png"
    // stays whole while ".png" becomes empty, and the case of the extension does not matter.
    const struct {
        const char* path;
        const char* without;
    } paths[] = {
        {"tex/A.PNG", "tex/A"}, {"a.Dds", "a"}, {"a.dds.png", "a.dds"}, {"a.jpg", "a.jpg"},
        {"png", "png"},         {".png", ""},   {"tex/a", "tex/a"},
    };
    for (const auto& p : paths) {
        EXPECT_EQ(ReplacementDatabase::removeKnownExtension(p.path), p.without) << p.path;
    }
    // Unlike the removal above, this test is exact: the text needs its dot and must be in lower
    // case already.
    EXPECT_TRUE(ReplacementDatabase::isExtensionKnown(".png"));
    EXPECT_FALSE(ReplacementDatabase::isExtensionKnown(".PNG"));
    EXPECT_FALSE(ReplacementDatabase::isExtensionKnown("png"));
}

// The match against POSIX fnmatch without escapes, on texts without '*'.
TEST(ReplacementWildcard, AgreesWithFnmatch) {
    // A fixed seed makes the sequence the same on each run, so a failing pair can be reproduced.
    std::mt19937 random(20261215);
    auto make = [&](const char* alphabet, size_t letters) {
        // Lengths run from 0 to 8, so empty patterns and empty texts are covered as well.
        std::string out(random() % 9, ' ');
        for (char& c : out) {
            c = alphabet[random() % letters];
        }
        return out;
    };
    for (int i = 0; i < 50000; i++) {
        // So few letters make real matches frequent. The text draws from an alphabet without '*',
        // where the two matchers agree.
        const std::string pattern = make("*?/.ab", 6);
        const std::string text = make("/.ab", 4);
        const bool expected = fnmatch(pattern.c_str(), text.c_str(), FNM_NOESCAPE) == 0;
        ASSERT_EQ(ReplacementDatabase::wildcardMatch(text, pattern), expected)
            << "text '" << text << "' pattern '" << pattern << "'";
    }
}

// A '*' of the pattern facing a '*' of the text is taken as that letter,
// which fnmatch would not do: a lone '*' then no longer covers a text of
// two stars.
TEST(ReplacementWildcard, StarFacingAStarIsLiteral) {
    // Traced for "*ab" against "*b": the pattern's star is used up on the text's star, then 'b'
    // faces 'a' and the match fails. For "**" against "*", the second star of the text is left
    // over.
    const struct {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"*ab", "*b", false}, {"*b", "*b", true}, {"a*b", "a*b", true}, {"*", "*", true},
        {"**", "*", false},   {"*", "", false},   {"", "*", true},      {"", "**", true},
        {"", "", true},       {"", "?", false},   {"x", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplacementDatabase::wildcardMatch(c.text, c.pattern), c.match)
            << "text '" << c.text << "' pattern '" << c.pattern << "'";
    }
}

// A resolved map as sorted lines "hash path operation/requested
// shift/requested".
std::string describe(const ReplacementResolvedPathMap& map, uint32_t directoryIndex) {
    std::vector<std::string> lines;
    for (const auto& [hash, p] : map) {
        // These checks run for each record in passing: it must repeat its own key and carry the
        // directory index given to the resolution. A failure is reported but the text is still
        // built.
        EXPECT_EQ(p.hash, hash);
        EXPECT_EQ(p.directoryIndex, directoryIndex);
        lines.push_back(ReplacementDatabase::hashToString(hash) + " " + p.relativePath + " " + name(p.operation) + "/" +
                        name(p.requestedOperation) + " " + name(p.shift) + "/" + name(p.requestedShift));
    }
    // Sorting makes the result independent of the map's iteration order. The hashes have a fixed
    // width of 16 digits, so sorting the text sorts the numbers.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

enum class PackKind { Folder, Zip };

// Each test of this fixture runs once per kind of pack, with the same expected text, so a folder
// and an archive must resolve alike.
class ReplacementPaths : public ::testing::TestWithParam<PackKind> {
protected:
    // The files as a pack of the kind under test.
    std::unique_ptr<Veltra::FileSystem> makePack(const std::vector<std::string>& files) {
        // A test may make several packs in the one temporary folder. The counter keeps them apart;
        // otherwise files of an earlier case could be found by a later one.
        const fs::path folder = dir.path / ("pack" + std::to_string(packs++));
        fs::create_directories(folder);
        for (const auto& f : files) {
            // The contents are no images: resolution is expected to work from the file names
            // alone.
            write_file(folder / f, "bytes of " + f);
        }
        if (GetParam() == PackKind::Folder) {
            return std::make_unique<Veltra::FileSystemDirectory>(folder);
        }
        // The archive lies beside the folder, not in it, so it does not pack itself. Changing into
        // the folder first keeps the entry names relative to the pack's root, as "tex/a.png".
        const fs::path zip = folder.string() + ".vxp";
        run("cd " + quote(folder.string()) + " && " + DRIMZEL_ZIP + " -q -r " + quote(zip.string()) + " .");
        return Veltra::FileSystemZip::create(zip, "");
    }

    testkit::TempDir dir{"replacement-paths"};
    // GoogleTest builds a new fixture for each test, so the numbering starts again together with
    // the temporary folder.
    int packs = 0;
};

TEST_P(ReplacementPaths, PackTreesResolveToMaps) {
    const struct {
        const char* what;
        // With auto path veltra, the file name is read as a hash up to its first dot: "a.b.dds"
        // serves hash a, "b.txt" is ignored for its extension, and "sub/.dds" is not taken for an
        // empty hash. With auto path rice, the key lies between the first '#' and the last '_' and
        // is compared in lower case: "GAME#AB#1_ci_all.dds" serves "ab#1_ci".
        std::vector<std::string> files;
        // An explicit path is tried without its extension, so "tex/a.PNG" finds tex/a.png and
        // "tex/c" prefers the DDS file to the PNG. The reverse fails: a file stored as "tex/b.PNG"
        // is not found. Of two explicit entries for hash 6 the first stands, but of two auto-path
        // entries for one hash the later one's preload is used.
        const char* database;
        // When set, an entry that has only a PNG file is left out of the map, yet it is not
        // reported as missing: hash 1 in that case appears in neither result.
        bool onlyDDS;
        const char* resolved;
        // Hashes whose explicit path has no file, in the order of the entries. Entries that rely
        // on the auto path are not reported when nothing matches them.
        std::vector<uint64_t> missing;
        // Paths whose operation in effect is preload, whether the entry or a filter said so. In
        // the explicit case tex/a.png is listed because hash 4 preloads it, although hash 1
        // streams the same file.
        std::vector<std::string> preload;
    } cases[] = {
        {"auto path veltra",
         {"0123456789abcdef.dds", "sub/fedcba9876543210.PNG", "a.b.dds", "readme.txt", "sub/.dds", "b.txt"},
         R"({"textures": [{"hashes": {"veltra": "0123456789abcdef"}}, {"hashes": {"veltra": "FEDCBA9876543210"}},
             {"hashes": {"veltra": "fedcba9876543210"}, "operation": "preload"}, {"hashes": {"veltra": "a"}},
             {"hashes": {"veltra": "b"}}, {"hashes": {"veltra": ""}}]})",
         false,
         "000000000000000a a.b.dds stream/auto half/auto\n"
         "0123456789abcdef 0123456789abcdef.dds stream/auto half/auto\n"
         "fedcba9876543210 sub/fedcba9876543210.PNG preload/preload half/auto\n",
         {},
         {"sub/fedcba9876543210.PNG"}},
        {"auto path rice",
         {"GAME#1A2B3C4D#0#2_all.png", "x_y#z.png", "plain.png", "GAME#AB#1_ci_all.dds"},
         R"({"configuration": {"autoPath": "rice", "configurationVersion": 3},
             "textures": [{"hashes": {"veltra": "11", "rice": "1a2b3c4d#0#2"}},
                          {"hashes": {"veltra": "12", "rice": "y#z"}},
                          {"hashes": {"veltra": "13", "rice": "ab#1_ci"}},
                          {"hashes": {"veltra": "14", "rice": "1A2B3C4D#0#2"}}]})",
         false,
         "0000000000000011 GAME#1A2B3C4D#0#2_all.png stream/auto half/auto\n"
         "0000000000000013 GAME#AB#1_ci_all.dds stream/auto half/auto\n",
         {},
         {}},
        {"explicit paths",
         {"tex/a.png", "tex/b.PNG", "tex/c.dds", "tex/c.png", "tex/d.png"},
         R"({"textures": [{"path": "tex/a.PNG", "hashes": {"veltra": "1"}},
                          {"path": "tex/b.png", "hashes": {"veltra": "2"}},
                          {"path": "tex/c", "hashes": {"veltra": "3"}, "shift": "none"},
                          {"path": "tex\\a", "hashes": {"veltra": "4"}, "operation": "preload"},
                          {"path": "tex/missing.dds", "hashes": {"veltra": "5"}},
                          {"path": "tex/d", "hashes": {"veltra": "6"}},
                          {"path": "tex/c.png", "hashes": {"veltra": "6"}},
                          {"path": "", "hashes": {"veltra": "7"}}]})",
         false,
         "0000000000000001 tex/a.png stream/auto half/auto\n"
         "0000000000000003 tex/c.dds stream/auto none/none\n"
         "0000000000000004 tex/a.png preload/preload half/auto\n"
         "0000000000000006 tex/d.png stream/auto half/auto\n",
         {2, 5},
         {"tex/a.png"}},
        {"only DDS",
         {"tex/a.png", "tex/c.dds", "tex/c.png"},
         R"({"textures": [{"path": "tex/a", "hashes": {"veltra": "1"}}, {"path": "tex/c", "hashes": {"veltra": "3"}},
                          {"path": "tex/gone", "hashes": {"veltra": "9"}}]})",
         true,
         "0000000000000003 tex/c.dds stream/auto half/auto\n",
         {9},
         {}},
        {"filters, the last match winning",
         {"tex/0000000000000001.png", "other/0000000000000002.png", "other/0000000000000003.dds", "tex/x.png",
          "tex/y.png"},
         R"({"configuration": {"defaultOperation": "stream", "defaultShift": "half", "configurationVersion": 3},
             "operationFilters": [{"wildcard": "*.png", "operation": "preload"},
                                  {"wildcard": "tex/*", "operation": "stall"}],
             "shiftFilters": [{"wildcard": "*", "shift": "none"}, {"wildcard": "", "shift": "half"},
                              {"wildcard": "other/????????????????.dds", "shift": "auto"}],
             "textures": [{"hashes": {"veltra": "0000000000000001"}}, {"hashes": {"veltra": "0000000000000002"}},
                          {"hashes": {"veltra": "0000000000000003"}},
                          {"path": "tex/x", "hashes": {"veltra": "4"}, "operation": "stream", "shift": "half"},
                          {"path": "tex/y", "hashes": {"veltra": "5"}, "operation": "preload"}]})",
         false,
         "0000000000000001 tex/0000000000000001.png stall/auto none/auto\n"
         "0000000000000002 other/0000000000000002.png preload/auto none/auto\n"
         "0000000000000003 other/0000000000000003.dds stream/auto auto/auto\n"
         "0000000000000004 tex/x.png stream/stream half/half\n"
         "0000000000000005 tex/y.png preload/preload none/auto\n",
         {},
         {"other/0000000000000002.png", "tex/y.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pack = makePack(c.files);
        ASSERT_NE(pack, nullptr);
        const ReplacementDatabase db = readDatabase(c.database);
        ReplacementResolvedPathMap map;
        std::vector<uint64_t> missing;
        std::unordered_set<std::string> preload;
        // The 3 is just a directory index that differs from the default-looking 0, so that its
        // arrival in each record can be checked.
        db.resolvePaths(pack.get(), 3, map, c.onlyDDS, &missing, &preload);
        EXPECT_EQ(describe(map, 3), c.resolved);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(preload, std::unordered_set<std::string>(c.preload.begin(), c.preload.end()));
        // Without the optional outputs the map is the same.
        ReplacementResolvedPathMap bare;
        db.resolvePaths(pack.get(), 3, bare, c.onlyDDS, nullptr, nullptr);
        EXPECT_EQ(describe(bare, 3), c.resolved);
    }
}

// A hash the map holds already keeps its record; new defaults and filters
// re-resolve what was requested.
TEST_P(ReplacementPaths, EarlierRecordsStandAndResolveAgain) {
    const auto pack = makePack({"tex/a.png", "tex/b.png"});
    ASSERT_NE(pack, nullptr);
    ReplacementDatabase db = readDatabase(R"({"textures": [{"path": "tex/a", "hashes": {"veltra": "1"}},
        {"path": "tex/b", "hashes": {"veltra": "2"}, "operation": "stall"}]})");
    ReplacementResolvedPathMap map;
    // Stands for a record left by an earlier resolution. The database has tex/a for the same hash,
    // which must not replace it, and its operation and shift stay at auto because the resolution
    // passes it by.
    map[1].hash = 1;
    map[1].relativePath = "kept.png";
    db.resolvePaths(pack.get(), 0, map, false, nullptr, nullptr);
    EXPECT_EQ(describe(map, 0), "0000000000000001 kept.png auto/auto auto/auto\n"
                                "0000000000000002 tex/b.png stall/stall half/auto\n");
    db.configuration.defaultOperation = ReplacementOperation::Preload;
    db.configuration.defaultShift = ReplacementShift::None;
    db.shiftFilters.push_back({"tex/*", ReplacementShift::Half});
    db.resolveOperations(map);
    db.resolveShifts(map);
    EXPECT_EQ(describe(map, 0), "0000000000000001 kept.png preload/auto none/auto\n"
                                "0000000000000002 tex/b.png stall/stall half/auto\n");
}

// Two entries for one hash: resolution records the first, and the hash map
// points at that same entry, so an edit changes the entry in use and a
// reload keeps it.
TEST_P(ReplacementPaths, DuplicateHashEditsTheEntryInUse) {
    const auto pack = makePack({"tex/first.png", "tex/second.png"});
    ASSERT_NE(pack, nullptr);
    ReplacementDatabase db = readDatabase(R"({"textures": [
        {"path": "tex/first", "hashes": {"veltra": "00000000000000aa"}},
        {"path": "tex/second", "hashes": {"veltra": "00000000000000AA"}}]})");
    ReplacementResolvedPathMap map;
    db.resolvePaths(pack.get(), 0, map, false, nullptr, nullptr);
    ASSERT_EQ(map.at(0xaa).relativePath, "tex/first.png");
    // No index was built by hand here, so reading the JSON must have built it. The two hash texts
    // differ in case but parse to the same number.
    EXPECT_EQ(db.getReplacement(uint64_t(0xaa)).path, "tex/first");

    ReplacementTexture edited = db.getReplacement(uint64_t(0xaa));
    edited.operation = ReplacementOperation::Stall;
    // Index 0 is the entry the resolution used. A result of 1 would mean the edit went to the
    // duplicate, and the reload below would not show it.
    EXPECT_EQ(db.addReplacement(edited), 0u);

    const ReplacementDatabase reloaded = json(db).get<ReplacementDatabase>();
    ReplacementResolvedPathMap again;
    reloaded.resolvePaths(pack.get(), 0, again, false, nullptr, nullptr);
    EXPECT_EQ(again.at(0xaa).relativePath, "tex/first.png");
    EXPECT_EQ(again.at(0xaa).operation, ReplacementOperation::Stall);
}

// The lambda gives the runs readable names, "Folder" and "Zip", in place of parameter indices.
INSTANTIATE_TEST_SUITE_P(Packs, ReplacementPaths, ::testing::Values(PackKind::Folder, PackKind::Zip),
                         [](const auto& info) { return info.param == PackKind::Folder ? "Folder" : "Zip"; });

} // namespace
