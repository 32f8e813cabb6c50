// Zip archives and mod containers made at test time with the zip tool, and
// the mod.json manifest.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "recomp/mod_manifest.hpp"
#include "recomp/zip.hpp"
#include "testkit/bytes.hpp"
#include "testkit/game_test.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recomp::mods;

// Binary mode keeps the bytes exactly as stored. A file that can't be opened gives an empty
// vector, not an error.
std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// An existing file is truncated first, so one path can be reused for several contents. The
// temporary stream closes at the end of the statement, so the data is on disk before the caller
// opens the file.
void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}
// Creates the parent folders first, which is what lets a nested path such as sub/mod.json be
// written straight away.
void write_text(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}
std::string as_text(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

using testkit::le32;
// Writes low byte first, the order zip headers use: 0x7FFFFFF0 becomes F0 FF FF 7F.
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
// Offset of the central-directory record of the first entry.
size_t central_record(const std::vector<uint8_t>& zip) {
    // The end-of-central-directory record takes at least 22 bytes, so the backward scan starts at
    // the last place it can fit. The input must be at least 22 bytes long, or the unsigned
    // subtraction wraps around.
    for (size_t i = zip.size() - 22; i > 0; i--) {
        // The signature marks the end record, and its field at offset 16 holds where the central
        // directory starts, which is also where the first entry's record sits.
        if (le32(&zip[i]) == 0x06054b50) return le32(&zip[i + 16]);
    }
    return 0;
}

// Gives each test its own temporary folder. Archives are written to dir and their inputs to src
// below it, so an archive never lands among the files being zipped.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array,
        // not a pointer to a literal.
        char tmpl[] = "/tmp/dzl-pkg-XXXXXX";
        dir = mkdtemp(tmpl);
        src = dir / "src";
        fs::create_directories(src);
    }
    void TearDown() override {
        // With the error_code overload, a failed cleanup is ignored and does not throw out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Zips the given files of src into name with extra zip options.
    fs::path make_zip(const std::string& name, const std::string& options, const std::string& files) {
        fs::path out = dir / name;
        // Changing into src first makes the entry names relative, such as sub/mod.json. The
        // options and files stay unquoted so that the shell splits them into separate arguments,
        // while both paths are quoted. -X leaves out extra file attributes.
        std::string cmd = "cd '" + src.string() + "' && zip -q -X " + options + " '" + out.string() + "' " + files;
        // EXPECT is needed here because gtest's ASSERT macros only work in functions that return
        // void.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
    fs::path dir, src;
};

TEST_F(PackageTest, StoredDeflateAndZip64EntriesReadBack) {
    std::string big(300000, 'x');
    // Each seventh byte becomes a letter, 'h' at 7 and 'o' at 14, so the content compresses well
    // but misplaced output would still show up in the comparison.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = (char)('a' + i % 26);
    write_text(src / "mod.json", "{\"id\": \"m\"}");
    write_text(src / "mod_binary.bin", big);
    write_text(src / "sub" / "mod.json", "{}");
    // The options select plain storage, strongest deflate and forced zip64 records. The last one
    // exercises the zip64 fields without needing an archive of several gigabytes.
    const std::pair<const char*, const char*> variants[] = {
        {"stored.ymp", "-0"}, {"deflate.ymp", "-9"}, {"zip64.ymp", "-fz"}};
    for (auto [name, opts] : variants) {
        SCOPED_TRACE(name);
        fs::path zip = make_zip(name, opts, "mod.json mod_binary.bin sub/mod.json");
        // Starts as an error so that the check below passes only if the constructor really sets
        // Good.
        ModOpenError err = ModOpenError::FileError;
        ZipModFileHandle handle(zip, err);
        ASSERT_EQ(err, ModOpenError::Good);
        bool exists = false;
        EXPECT_EQ(as_text(handle.read_file("mod.json", exists)), "{\"id\": \"m\"}");
        EXPECT_TRUE(exists);
        EXPECT_EQ(as_text(handle.read_file("mod_binary.bin", exists)), big);
        EXPECT_TRUE(handle.file_exists("sub/mod.json"));
        EXPECT_FALSE(handle.file_exists("MOD.JSON")) << "names are case-sensitive";
        handle.read_file("missing", exists);
        EXPECT_FALSE(exists);
        // The same archive from memory.
        auto bytes = read_bytes(zip);
        // The span only views bytes, which is declared before the handle and so outlives it.
        ZipModFileHandle in_memory(std::span<const uint8_t>(bytes), err);
        ASSERT_EQ(err, ModOpenError::Good);
        EXPECT_EQ(as_text(in_memory.read_file("mod_binary.bin", exists)), big);
    }
}

TEST_F(PackageTest, DamagedArchivesAndEntries) {
    write_text(src / "mod.json", "{\"payload\": \"0123456789\"}");
    // Stored without compression, so the payload appears literally in the archive and can be found
    // and altered in place.
    fs::path zip = make_zip("plain.ymp", "-0", "mod.json");
    auto good = read_bytes(zip);
    // Each call overwrites the same case.ymp, so a handle from an earlier call should not be read
    // again afterwards.
    auto open = [&](const std::vector<uint8_t>& bytes, ModOpenError& err) {
        write_bytes(dir / "case.ymp", bytes);
        return std::make_unique<ZipModFileHandle>(dir / "case.ymp", err);
    };
    ModOpenError err;
    bool exists = true;

    // A flipped data byte fails the CRC: the file is reported missing.
    auto flipped = good;
    std::string needle = "0123456789";
    // Finds the '0' of the payload. The flip turns 0x30 into 0x31 while the length and the
    // recorded CRC stay as they were.
    auto at = std::search(flipped.begin(), flipped.end(), needle.begin(), needle.end());
    ASSERT_NE(at, flipped.end());
    *at ^= 1;
    auto h = open(flipped, err);
    // The directory is still intact, so opening succeeds and the damage only shows when the entry
    // is read.
    ASSERT_EQ(err, ModOpenError::Good);
    h->read_file("mod.json", exists);
    EXPECT_FALSE(exists);

    // A huge declared size is refused before anything is allocated.
    auto huge = good;
    size_t cd = central_record(huge);
    // Offset 24 of a central record is the uncompressed size. The value is just under 2 GiB and
    // differs from 0xFFFFFFFF, which would send the reader to a zip64 field instead.
    put_le32(&huge[cd + 24], 0x7FFFFFF0u);
    h = open(huge, err);
    ASSERT_EQ(err, ModOpenError::Good);
    h->read_file("mod.json", exists);
    EXPECT_FALSE(exists);

    // A local header offset past the end of the archive.
    auto outside = good;
    // Offset 42 of the record is the local header position. cd still applies because this copy has
    // the same layout as the one it was computed from.
    put_le32(&outside[cd + 42], (uint32_t)outside.size() + 100);
    h = open(outside, err);
    h->read_file("mod.json", exists);
    EXPECT_FALSE(exists);

    // Not a zip at all, and a missing file.
    open(std::vector<uint8_t>(100, 0x55), err);
    EXPECT_EQ(err, ModOpenError::InvalidZip);
    ZipModFileHandle missing(dir / "nope.ymp", err);
    EXPECT_EQ(err, ModOpenError::FileError);
}

TEST_F(PackageTest, DeflateBombsAndLiesAreBounded) {
    // 80 MiB of zeros deflate to a small entry; its declared size exceeds
    // the content cap.
    {
        // The enclosing block closes the stream, so all 80 MiB are flushed before zip reads the
        // file.
        std::ofstream f(src / "mod_binary.bin", std::ios::binary);
        std::string zeros(1 << 20, '\0');
        for (int i = 0; i < 80; i++) f << zeros;
    }
    write_text(src / "mod.json", std::string(4000, 'a'));
    fs::path zip = make_zip("bomb.ymp", "-9", "mod_binary.bin mod.json");
    ModOpenError err;
    ZipModFileHandle h(zip, err);
    ASSERT_EQ(err, ModOpenError::Good);
    bool exists = true;
    h.read_file("mod_binary.bin", exists);
    EXPECT_FALSE(exists);

    // A declared size smaller than the real data is caught while inflating.
    auto bytes = read_bytes(zip);
    auto archive = dzl::zip::Archive::open_memory(bytes);
    ASSERT_TRUE(archive);
    const dzl::zip::Entry* e = archive->find("mod.json");
    ASSERT_NE(e, nullptr);
    // find returns a pointer to const, so the false size goes into a copy and the true entry stays
    // available for the checks below.
    dzl::zip::Entry lying = *e;
    lying.uncompressed_size = 100;
    dzl::zip::ExtractError why;
    // The limit of 1 MiB is far above both sizes, so it can't be the cause of the failure: 4000
    // bytes come out where 100 were declared.
    EXPECT_FALSE(archive->extract(lying, 1 << 20, &why));
    EXPECT_EQ(why, dzl::zip::ExtractError::Corrupt);
    // The unaltered entry passes under the same limit, which ties the failure above to the false
    // size alone. With a limit of 100 the honest size of 4000 is refused as too large, not as
    // corrupt.
    EXPECT_TRUE(archive->extract(*e, 1 << 20, &why));
    EXPECT_FALSE(archive->extract(*e, 100, &why));
    EXPECT_EQ(why, dzl::zip::ExtractError::TooLarge);
}

TEST_F(PackageTest, LooseFolders) {
    write_text(src / "mod.json", "{}");
    fs::create_directories(src / "mod_syms.bin"); // a folder of that name is no file
    ModOpenError err;
    LooseModFileHandle h(src, err);
    EXPECT_EQ(err, ModOpenError::Good);
    bool exists = false;
    EXPECT_EQ(as_text(h.read_file("mod.json", exists)), "{}");
    EXPECT_TRUE(exists);
    EXPECT_FALSE(h.file_exists("mod_syms.bin"));
    h.read_file("mod_syms.bin", exists);
    EXPECT_FALSE(exists);
    // The path exists but is a regular file, and this handle accepts only folders.
    LooseModFileHandle not_folder(src / "mod.json", err);
    EXPECT_EQ(err, ModOpenError::NotAFileOrFolder);
}

// Left without its closing brace so that tests can append members before adding it.
const char* const base_manifest = R"({
    "game_id": "drimzel", "id": "test_mod", "display_name": "Test", "version": "1.0.0-beta",
    "authors": ["A", "B"], "minimum_recomp_version": "1.1.0")";

struct ManifestCase {
    std::string extra; // appended members (with a leading comma) or a whole document when it starts with '!'
    ModOpenError error;
    // What the error should carry: a field name such as game_id, or the offending text such as
    // 1.0.
    std::string param;
};

// Flattens the status into a code and a parameter. error() is read only on failure, and param is
// cleared on success. cfg may be null, as the mod id test passes it.
ModOpenError parse(const std::string& text, ModManifest& m, std::string& param, recomp::config::Config* cfg) {
    std::vector<char> bytes(text.begin(), text.end());
    const ModOpenStatus status = parse_manifest(m, bytes, cfg);
    param = status ? "" : status.error().error_param;
    return status ? ModOpenError::Good : status.error().error;
}

TEST(Manifest, ErrorsAndParameters) {
    using E = ModOpenError;
    // Appended keys override those of the base manifest. The precision rows pin the upper bound,
    // with 15 accepted and 16 refused. 4294967296 is 2^32, which would turn into 0 if cut to 32
    // bits before the range check, and 1e300 fits no integer type. The enum row with x and X shows
    // that choices are compared without regard to case.
    const ManifestCase cases[] = {
        {"!{ not json", E::FailedToParseManifest, ""},
        {"![1, 2]", E::InvalidManifestSchema, ""},
        {"!{\"id\": \"x\"}", E::MissingManifestField, "game_id"},
        {"!{\"game_id\": 5}", E::IncorrectManifestFieldType, "game_id"},
        {R"(, "id": 4)", E::IncorrectManifestFieldType, "id"}, // a repeated key: the last one counts
        {R"(, "description": 1)", E::IncorrectManifestFieldType, "description"},
        {R"(, "version": "1.0")", E::InvalidVersionString, "1.0"},
        {R"(, "minimum_recomp_version": "x")", E::InvalidMinimumRecompVersionString, "x"},
        {R"(, "authors": ["a", 3])", E::IncorrectManifestFieldType, "authors"},
        {R"(, "enabled_by_default": "yes")", E::IncorrectManifestFieldType, "enabled_by_default"},
        {R"(, "dependencies": ["9lives"])", E::InvalidDependencyString, "9lives"},
        {R"(, "dependencies": ["bad-id:1.0.0"])", E::InvalidDependencyString, "bad-id:1.0.0"},
        {R"(, "optional_dependencies": ["ok:1.2"])", E::InvalidDependencyString, "ok:1.2"},
        {R"(, "native_libraries": {"lib": ["f", 1]})", E::IncorrectManifestFieldType, "native_libraries"},
        {R"(, "native_libraries": {"../evil": ["f"]})", E::IncorrectManifestFieldType, "native_libraries"},
        {R"(, "config_schema": [])", E::IncorrectManifestFieldType, "config_schema"},
        {R"(, "config_schema": {})", E::MissingConfigSchemaField, "options"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A"}]})", E::MissingConfigSchemaField, "type"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "bool"}]})", E::IncorrectConfigSchemaType,
         "type"},
        {R"(, "config_schema": {"options": [3]})", E::MissingConfigSchemaField, "id"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Enum", "options": ["x", "X"]}]})",
         E::DuplicateEnumStrings, "options"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Enum", "options": ["x"], "default": "y"}]})",
         E::InvalidConfigSchemaDefault, "default"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Number", "min": "0"}]})",
         E::IncorrectConfigSchemaType, "min"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Number", "precision": 1e300}]})",
         E::IncorrectConfigSchemaType, "precision"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Number", "precision": -1e300}]})",
         E::IncorrectConfigSchemaType, "precision"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Number", "precision": 4294967296}]})",
         E::IncorrectConfigSchemaType, "precision"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Number", "precision": 16}]})",
         E::IncorrectConfigSchemaType, "precision"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Number", "precision": -1}]})",
         E::IncorrectConfigSchemaType, "precision"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Number", "precision": 1.5}]})",
         E::IncorrectConfigSchemaType, "precision"},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Number", "precision": 15}]})", E::Good,
         ""},
        {R"(, "config_schema": {"options": [{"id": "a", "name": "A", "type": "Number"},
             {"id": "b", "name": "B", "type": "Bool", "hidden_from": {"id": "a", "matches": 1}}]})",
         E::InvalidHiddenOptionDependency, "hidden_from"},
        {R"(, "config_schema": {"options": [{"id": "b", "name": "B", "type": "Bool",
             "disabled_from": {"id": "e", "matches": ["nope", "x"]}},
             {"id": "e", "name": "E", "type": "Enum", "options": ["x", "y"]}]})",
         E::InvalidDisableOptionDependency, "disabled_from"},
    };
    for (const ManifestCase& c : cases) {
        // rfind with position 0 tests only for a leading '!'. Such a row is used whole without the
        // mark, and the others become base, extra and a closing brace.
        std::string text = c.extra.rfind("!", 0) == 0 ? c.extra.substr(1) : std::string(base_manifest) + c.extra + "}";
        ModManifest m;
        std::string param;
        // Manifest and config are new for each row, so nothing parsed earlier can affect a later
        // result.
        recomp::config::Config cfg;
        EXPECT_EQ(parse(text, m, param, &cfg), c.error) << text;
        if (c.error != E::Good) {
            EXPECT_EQ(param, c.param) << text;
        }
    }
}

TEST(Manifest, ModIdMustBeAnIdentifier) {
    for (const char* id : {"../escape", "a/b", "*", "", "with space"}) {
        std::string text = std::string(base_manifest) + "}";
        // The first test_mod in the base text is the id value, and 8 is its length. The "*" tried
        // here is refused as a mod's own id, although the next test accepts it as a dependency.
        text.replace(text.find("test_mod"), 8, id);
        ModManifest m;
        std::string param;
        EXPECT_EQ(parse(text, m, param, nullptr), ModOpenError::IncorrectManifestFieldType) << id;
        EXPECT_EQ(param, "id");
    }
}

TEST(Manifest, FieldsDependenciesAndSchema) {
    std::string text = std::string(base_manifest) + R"(,
        "description": "desc", "custom_gamemode": true,
        "dependencies": ["core:1.2.3", "*", "_under", "core:2.0.0"],
        "optional_dependencies": ["extra"],
        "native_libraries": {"zlib_helper": ["f1", "f2"], "alpha": []},
        "config_schema": {"options": [
            {"id": "b", "name": "B", "type": "Bool", "default": true,
             "disabled_from": {"id": "e", "matches": ["Y", "nope", "x"]}},
            {"id": "e", "name": "E", "type": "Enum", "options": ["x", "y"], "default": "Y"},
            {"id": "n", "name": "N", "type": "Number", "min": 0, "max": 10, "step": 0.5, "precision": 1,
             "percent": true, "default": 2.5},
            {"id": "s", "name": "S", "type": "String", "default": "hi"}
        ]}})";
    ModManifest m;
    std::string param;
    recomp::config::Config cfg;
    ASSERT_EQ(parse(text, m, param, &cfg), ModOpenError::Good) << param;
    EXPECT_EQ(m.mod_game_ids, std::vector<std::string>{"drimzel"});
    EXPECT_EQ(m.version.to_string(), "1.0.0-beta");
    EXPECT_TRUE(m.enabled_by_default) << "defaults to true";
    EXPECT_TRUE(m.custom_gamemode);
    // Four required entries and one optional share a single list, with the optional one last at
    // index 4. The repeated core is kept at index 3 even though the lookup by id points to index
    // 0.
    ASSERT_EQ(m.dependencies.size(), 5u);
    EXPECT_EQ(m.dependencies_by_id.at("core"), 0u) << "the first entry of an id wins";
    EXPECT_EQ(m.dependencies[3].version.to_string(), "2.0.0");
    // A dependency written without a version gets 0.0.0.
    EXPECT_EQ(m.dependencies[1].version.to_string(), "0.0.0");
    EXPECT_TRUE(m.dependencies[4].optional);
    ASSERT_EQ(m.native_libraries.size(), 2u);
    EXPECT_EQ(m.native_libraries[0].name, "alpha") << "libraries in sorted key order";
    EXPECT_EQ(m.native_libraries[1].exports, (std::vector<std::string>{"f1", "f2"}));
    ASSERT_EQ(cfg.get_config_schema().options.size(), 4u);
    // The default "Y" matches the choice "y" despite the case and is stored as its index, 1.
    EXPECT_TRUE(recomp::config::option_values_equal(cfg.get_option_value("e"), uint32_t{1}));
    const auto& n = std::get<recomp::config::ConfigOptionNumber>(cfg.get_option("n").data);
    EXPECT_EQ(n.precision, 1);
    EXPECT_TRUE(n.percent);
    // The dependency declared before its source keeps only the values up to
    // the first unknown choice.
    const auto& deps = cfg.get_config_schema().disable_dependencies;
    ASSERT_EQ(deps.match_values.count(0), 1u);
    // Of "Y", "nope" and "x", only the first is kept: "nope" ends the list, so "x" is dropped
    // although it is a real choice. In the error table the unknown choice comes first and parsing
    // fails.
    EXPECT_EQ(deps.match_values.at(0).size(), 1u);
    cfg.derive_all_config_option_dependencies();
    // Option 0 is b. The option e still has its default, the one match kept for b, so deriving the
    // dependencies disables b.
    EXPECT_TRUE(cfg.is_config_option_disabled(0));
}

} // namespace
