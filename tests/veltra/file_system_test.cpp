/*
 * Builds real packs in temporary directories and checks the zip-backed and folder-backed file
 * systems against contents known in advance. The zip tests write archives with outside tools or an
 * in-memory writer, open them through FileSystemZip::create, and compare listing, size, lookup and
 * loaded bytes with the source data. The folder tests share a fixture whose tree is rebuilt for
 * each test, then probe it by walking and by path. Expected listings are multisets, so a file
 * reported twice by mistake fails as surely as a missing one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "drimzel/log.hpp"
#include "pack_fixture.hpp"
#include "recomp/zip.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/file_system.hpp"

namespace {

using namespace pack_test;
using Veltra::FileSystemDirectory;
using Veltra::FileSystemZip;

// The files of the tree the zip tests pack, by path.
const std::map<std::string, std::string>& packTree() {
    // Built once, on the first call, so later calls compare against the same bytes. The empty
    // top.png covers a zero-length entry, and hdx/d.png shares its first letters with the folder
    // hd, so rooting a pack at "hd" by bare prefix would wrongly take it in.
    static const std::map<std::string, std::string> tree = {
        {"hd/a/b.dds", sample_bytes(3000, 1)}, {"other/c.dds", sample_bytes(700, 2)},
        {"hdx/d.png", sample_bytes(90, 3)},    {"top.png", ""},
        {"hd/e.png", sample_bytes(70000, 4)},
    };
    return tree;
}

// Sizes and offset start at 0, so a label the parser never meets shows up as a mismatch for a
// non-empty file.
struct ZipInfoEntry {
    uint64_t offset = 0, compressed = 0, uncompressed = 0;
};

// What `zipinfo -v` says of each central-directory entry.
std::map<std::string, ZipInfoEntry> zipinfo(const fs::path& zip) {
    std::istringstream text(run(std::string(DRIMZEL_ZIPINFO) + " -v " + quote(zip.string())));
    std::map<std::string, ZipInfoEntry> entries;
    // Each entry's name is the line before its local-header offset.
    std::string line, previous, name;
    // Takes what follows the first colon; stoull skips the leading blanks and stops at the first
    // non-digit, so "  compressed size:   3000 bytes" gives 3000. It throws if no digits follow.
    auto number = [](const std::string& l) { return std::stoull(l.substr(l.find(':') + 1)); };
    while (std::getline(text, line)) {
        if (line.find("offset of local header from start of archive:") != std::string::npos) {
            // Drops the two-character indent before the name. The name stays current for the size
            // lines after it, so the parser depends on the offset line coming first within each
            // entry.
            name = previous.substr(2);
            entries[name].offset = number(line);
        } else if (line.find("  compressed size:") == 0) {
            // Matching at position 0, leading blanks included, keeps this label apart from
            // "uncompressed size:", which contains the same words.
            entries[name].compressed = number(line);
        } else if (line.find("  uncompressed size:") == 0) {
            entries[name].uncompressed = number(line);
        }
        // Blank lines are not remembered, so a name separated from its offset line by an empty
        // line is still found.
        if (!line.empty()) {
            previous = line;
        }
    }
    return entries;
}

// The parameter is a string of zip options, pasted into the command line.
class ZipToolPack : public ::testing::TestWithParam<const char*> {};

// Packs written by `zip` stored, deflated and with forced ZIP64 records: the
// listing leaves the folders out, every file loads as it was, the base path
// roots the pack, and offsets and sizes agree with zipinfo.
TEST_P(ZipToolPack, ListsAndLoadsWhatZipWrote) {
    testkit::TempDir dir("zip-pack");
    for (const auto& [name, bytes] : packTree()) {
        write_file(dir.path / "src" / name, bytes);
    }
    const fs::path zip = dir.path / "pack.vxp";
    // Running from inside src makes the stored names relative to it, and the archive lies beside
    // src so it cannot pack itself. GetParam() is left unquoted so that "-6 -fz" reaches zip as
    // two options. With -r, zip also writes entries for the folders, which the pack must leave
    // out.
    run("cd " + quote((dir.path / "src").string()) + " && " + DRIMZEL_ZIP + " -q -r " + GetParam() + " " +
        quote(zip.string()) + " .");

    auto pack = FileSystemZip::create(zip, "");
    ASSERT_NE(pack, nullptr);
    std::multiset<std::string> expected;
    for (const auto& [name, bytes] : packTree()) {
        expected.insert(name);
        EXPECT_TRUE(pack->exists(name)) << name;
        EXPECT_EQ(pack->getSize(name), bytes.size()) << name;
        EXPECT_EQ(load_whole(*pack, name), bytes) << name;
    }
    EXPECT_EQ(listing(*pack), expected);
    EXPECT_FALSE(pack->exists("hd/"));
    // A zip pack hands the path back as it came; ".." is not resolved, unlike in a folder pack.
    EXPECT_EQ(pack->makeCanonical("hd/../x.dds"), "hd/../x.dds");

    // With a base of "hd", names lose that prefix: hd/e.png is listed as e.png, and the full
    // archive path no longer finds anything.
    auto rooted = FileSystemZip::create(zip, "hd");
    ASSERT_NE(rooted, nullptr);
    EXPECT_EQ(listing(*rooted), (std::multiset<std::string>{"a/b.dds", "e.png"}));
    EXPECT_EQ(load_whole(*rooted, "a/b.dds"), packTree().at("hd/a/b.dds"));
    EXPECT_FALSE(rooted->exists("hd/a/b.dds"));

    // The reader the pack lists from, against the outside tool.
    const auto archive = dzl::zip::Archive::open_file(zip);
    ASSERT_NE(archive, nullptr);
    const auto told = zipinfo(zip);
    // Equal counts plus the lookup of each name below show that neither side has an entry the
    // other lacks. Folder entries count on both sides.
    ASSERT_EQ(told.size(), archive->entries().size());
    for (const dzl::zip::Entry& entry : archive->entries()) {
        ASSERT_TRUE(told.contains(entry.name)) << entry.name;
        const ZipInfoEntry& info = told.at(entry.name);
        EXPECT_EQ(entry.local_header_offset, info.offset) << entry.name;
        EXPECT_EQ(entry.compressed_size, info.compressed) << entry.name;
        EXPECT_EQ(entry.uncompressed_size, info.uncompressed) << entry.name;
        // Folder entries end in a slash and are not in the pack, so the pack's own size is
        // compared for files alone.
        if (entry.name.back() != '/') {
            EXPECT_EQ(pack->getSize(entry.name), info.uncompressed) << entry.name;
        }
    }
}

// Each string gives one run of the test. The last keeps the level of the second, so the two differ
// just in the forced ZIP64 records.
INSTANTIATE_TEST_SUITE_P(Methods, ZipToolPack, ::testing::Values("-0", "-6", "-6 -fz"));

// Python's zipfile: methods 12 and 14 are left out, '\\' reads as '/', and
// of two entries with one name the later wins.
TEST(ZipPack, PythonWrittenNamesAndMethods) {
    testkit::TempDir dir("zip-python");
    const fs::path zip = dir.path / "pack.zip";
    // The raw string passes the backslashes through untouched, and Python then reads "a\\b.png" as
    // a name with one backslash. The warnings filter silences zipfile's complaint about the
    // repeated dup.png.
    write_file(dir.path / "make.py", R"(import sys, warnings, zipfile
warnings.simplefilter("ignore")
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("a\\b.png"), b"backslash")
    z.writestr("bz.png", b"bzip2" * 50, compress_type=zipfile.ZIP_BZIP2)
    z.writestr("xz.png", b"lzma" * 50, compress_type=zipfile.ZIP_LZMA)
    z.writestr("dup.png", b"earlier")
    z.writestr("deflated.dds", b"deflate me " * 40, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("dup.png", b"later entry")
)");
    run(std::string(DRIMZEL_PYTHON) + " " + quote((dir.path / "make.py").string()) + " " + quote(zip.string()));

    auto pack = FileSystemZip::create(zip, "");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(listing(*pack), (std::multiset<std::string>{"a/b.png", "dup.png", "deflated.dds"}));
    EXPECT_EQ(load_whole(*pack, "a/b.png"), "backslash");
    EXPECT_EQ(load_whole(*pack, "dup.png"), "later entry");
    std::string deflated;
    for (int i = 0; i < 40; i++) {
        deflated += "deflate me ";
    }
    EXPECT_EQ(load_whole(*pack, "deflated.dds"), deflated);
    // The backslash name is absent too: the entry is reached as a/b.png, and lookups do not
    // translate the separator.
    for (const char* leftOut : {"bz.png", "xz.png", "a\\b.png"}) {
        EXPECT_FALSE(pack->exists(leftOut)) << leftOut;
        EXPECT_EQ(pack->getSize(leftOut), 0u) << leftOut;
        uint8_t byte;
        EXPECT_FALSE(pack->load(leftOut, &byte, 1)) << leftOut;
    }
}

// Zstandard entries (method 93) decode to their listed size and CRC, empty
// ones included; a buffer one byte short is refused untouched.
TEST(ZipPack, ZstandardEntriesAndShortBuffers) {
    testkit::TempDir dir("zip-zstd");
    ZipWriter writer;
    const std::string big = sample_bytes(200000, 9);
    writer.add("z/big.dds", 93, big);
    writer.add("z/empty.png", 93, "");
    writer.add("stored.png", 0, "stored bytes");
    write_file(dir.path / "pack.vxp", writer.bytes());

    auto pack = FileSystemZip::create(dir.path / "pack.vxp", "");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(load_whole(*pack, "z/big.dds"), big);
    EXPECT_EQ(load_whole(*pack, "z/empty.png"), "");
    EXPECT_TRUE(pack->exists("z/empty.png"));

    for (const char* name : {"z/big.dds", "stored.png"}) {
        // One byte less than needed: for stored.png, 12 bytes of data against a buffer of 11. The
        // 0xAA fill reveals any write made before the refusal.
        std::vector<uint8_t> shortBuffer(pack->getSize(name) - 1, 0xAA);
        EXPECT_FALSE(pack->load(name, shortBuffer.data(), shortBuffer.size())) << name;
        EXPECT_EQ(std::count(shortBuffer.begin(), shortBuffer.end(), 0xAA), ptrdiff_t(shortBuffer.size())) << name;
    }
    // A larger buffer is fine; only the entry's bytes are written.
    std::string larger(20, '#');
    // The 12 stored bytes go into a buffer of 20, so the last 8 '#' must survive.
    EXPECT_TRUE(pack->load("stored.png", reinterpret_cast<uint8_t*>(larger.data()), larger.size()));
    EXPECT_EQ(larger, "stored bytes########");
}

// A pack that cannot be mapped logs one line and gives no file system; a
// file that is no zip gives none without a line.
TEST(ZipPack, PacksThatDoNotOpen) {
    testkit::TempDir dir("zip-bad");
    write_file(dir.path / "empty.vxp", "");
    write_file(dir.path / "text.vxp", "this is not a zip file at all, only some text");
    // An empty line means that no log output is expected. The empty file opens but fails later,
    // because mmap rejects a length of zero.
    const struct {
        fs::path path;
        std::string line;
    } cases[] = {
        {dir.path / "missing.vxp",
         "open for " + (dir.path / "missing.vxp").string() + " failed with error No such file or directory."},
        {dir.path / "empty.vxp", "mmap failed with error Invalid argument."},
        {dir.path / "text.vxp", ""},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, read before the opens further down, so the count covers
        // create alone.
        drimzel::log::Capture capture;
        EXPECT_EQ(FileSystemZip::create(c.path, ""), nullptr) << c.path;
        const auto lines = capture.lines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.path;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.path;
            EXPECT_EQ(lines[0].text, c.line);
        }
        Veltra::MappedFile mapped;
        // Mapping needs no zip structure, so the text file maps although create refuses it; the
        // two cases with a log line fail here as well.
        EXPECT_EQ(mapped.open(c.path), c.line.empty()) << c.path;
        // Made directly, such a pack is empty.
        const FileSystemZip direct(c.path, "");
        EXPECT_FALSE(direct.isOpen());
        EXPECT_TRUE(direct.begin() == direct.end()) << c.path;
        EXPECT_FALSE(direct.exists("a.png"));
    }
}

// A folder pack with links in and out of it, '..', absolute and empty
// paths: nothing outside the folder is seen, by the walk or any operation.
class FolderPack : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(root / "x.dds", "0123456789");
        write_file(root / "sub/y.png", "yy");
        write_file(root / "sub/deeper/z.dds", "zzz");
        fs::create_directories(root / "emptydir");
        write_file(outside / "secret.dds", "secret");
        // A relative target is resolved from the link's own folder, so this leads to x.dds within
        // the pack.
        fs::create_symlink("x.dds", root / "in.dds");
        fs::create_symlink(outside / "secret.dds", root / "out.dds");
        fs::create_symlink(outside, root / "outdir");
        fs::create_symlink("../outside/secret.dds", root / "sub/climb.dds");
        fs::create_symlink("nowhere.dds", root / "broken.dds");
        // A plain open of a FIFO for reading blocks until a writer appears, so the walk has to
        // pass over it by type. A fatal failure here keeps the test body from running.
        ASSERT_EQ(mkfifo((root / "fifo.dds").c_str(), 0600), 0);
    }

    // Members are initialized in declaration order, and root and outside are built from dir.path,
    // so dir must stay first. The two folders are siblings, which lets "../outside" lead from one
    // to the other.
    testkit::TempDir dir{"folder-pack"};
    fs::path root = dir.path / "pack";
    fs::path outside = dir.path / "outside";
};

TEST_F(FolderPack, WalkListsRegularFilesInside) {
    FileSystemDirectory pack(root);
    // A link inside the folder lists the file it leads to.
    EXPECT_EQ(listing(pack), (std::multiset<std::string>{"x.dds", "x.dds", "sub/y.png", "sub/deeper/z.dds"}));
}

TEST_F(FolderPack, PathsInsideAndOutside) {
    FileSystemDirectory pack(root);
    // An empty canonical form marks a path that is refused or missing. The strings with an
    // embedded NUL are given explicit lengths, 6 and 29, since a plain literal would be cut at the
    // NUL and the first would become the valid x.dds.
    const struct {
        std::string path;
        bool exists;
        std::string bytes; // "<absent>" when it does not load
        std::string canonical;
    } cases[] = {
        {"x.dds", true, "0123456789", "x.dds"},
        {"sub/../x.dds", true, "0123456789", "x.dds"},
        {"sub/./deeper/z.dds", true, "zzz", "sub/deeper/z.dds"},
        {"sub/../nope.dds", false, "<absent>", ""},
        {"in.dds", true, "0123456789", "x.dds"},
        {"out.dds", false, "<absent>", ""},
        {"outdir/secret.dds", false, "<absent>", ""},
        {"sub/climb.dds", false, "<absent>", ""},
        {"../outside/secret.dds", false, "<absent>", ""},
        {"sub/../../outside/secret.dds", false, "<absent>", ""},
        {(root / "x.dds").string(), false, "<absent>", ""},
        {"/etc/passwd", false, "<absent>", ""},
        {"", false, "<absent>", ""},
        {std::string("x.dds\0", 6), false, "<absent>", ""},
        {std::string("sub\0/../../outside/secret.dds", 29), false, "<absent>", ""},
        {"broken.dds", false, "<absent>", ""},
        {"sub", true, "<absent>", "sub"},
        {"X.DDS", false, "<absent>", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack.exists(c.path), c.exists) << c.path;
        // The "<absent>" marker keeps a failed load distinct from a file that loads as zero bytes.
        EXPECT_EQ(load_whole(pack, c.path), c.bytes) << c.path;
        EXPECT_EQ(pack.makeCanonical(c.path), c.canonical) << c.path;
        // Covers the folder "sub" too, which exists but has no size and does not load.
        if (c.bytes == "<absent>") {
            EXPECT_EQ(pack.getSize(c.path), 0u) << c.path;
        }
    }
}

TEST_F(FolderPack, LoadOfAShortFileFillsWhatItHas) {
    FileSystemDirectory pack(root);
    std::string buffer(16, '#');
    // The file has 10 bytes and the buffer 16: the load succeeds and the last 6 '#' stay.
    EXPECT_TRUE(pack.load("x.dds", reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()));
    EXPECT_EQ(buffer, "0123456789######");
}

// Sparse files: sizes above the pack limit read as 0 and never load.
TEST_F(FolderPack, FilesAboveTheLimitReadAsEmpty) {
    write_file(root / "huge.dds", "");
    // One byte past the limit, against a file exactly at it below, pins the limit as inclusive.
    // Growing by resize avoids writing the data out.
    fs::resize_file(root / "huge.dds", Veltra::PackFileSizeLimit + 1);
    write_file(root / "largest.dds", "");
    fs::resize_file(root / "largest.dds", Veltra::PackFileSizeLimit);
    FileSystemDirectory pack(root);
    // The limit affects size and loading; the file still counts as existing.
    EXPECT_TRUE(pack.exists("huge.dds"));
    EXPECT_EQ(pack.getSize("huge.dds"), 0u);
    uint8_t buffer[16];
    EXPECT_FALSE(pack.load("huge.dds", buffer, sizeof buffer));
    EXPECT_EQ(pack.getSize("largest.dds"), Veltra::PackFileSizeLimit);
    // A folder pack accepts a buffer shorter than the file, where a zip pack refuses one.
    EXPECT_TRUE(pack.load("largest.dds", buffer, sizeof buffer));
}

TEST(FolderPackWalk, FoldersWithoutFiles) {
    testkit::TempDir dir("folder-empty");
    FileSystemDirectory empty(dir.path);
    EXPECT_TRUE(empty.begin() == empty.end());
    fs::create_directories(dir.path / "a/b/c");
    // With folders but no files, begin has to search the nested levels and still arrive at end.
    fs::create_directories(dir.path / "d");
    FileSystemDirectory onlyFolders(dir.path);
    EXPECT_TRUE(onlyFolders.begin() == onlyFolders.end());
    // Copies of an iterator share one position.
    write_file(dir.path / "a/f.png", "f");
    FileSystemDirectory one(dir.path);
    auto it = one.begin();
    auto copy = it;
    // The folder holds a single file, so advancing the copy once must bring the original to the
    // end as well.
    ++copy;
    EXPECT_TRUE(it == one.end());
}

TEST(FolderPackWalk, UnreadableFolderRaisesTheFileSystemError) {
    // Root passes over permission bits, so the locked folder would be readable and nothing would
    // throw.
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root: folder permissions do not bite";
    }
    testkit::TempDir dir("folder-locked");
    write_file(dir.path / "locked/a.png", "a");
    // Comes after the file is written, since nothing can be created in the folder once its
    // permissions are gone.
    fs::permissions(dir.path / "locked", fs::perms::none);
    FileSystemDirectory pack(dir.path);
    EXPECT_THROW(listing(pack), fs::filesystem_error);
    EXPECT_THROW(pack.exists("locked/a.png"), fs::filesystem_error);
    // The size query reports 0 for the same path on which exists throws, so callers see the error
    // from one and not the other.
    EXPECT_EQ(pack.getSize("locked/a.png"), 0u);
}

} // namespace
