// Game registration, ROM byte orders, the stored ROM and version texts.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <thread>

#include "recomp/game.hpp"
#include "recomp/rom.hpp"
#include "testkit/game_test.hpp"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using testkit::TempDir;

// The temporary stream is closed at the end of the statement, so the bytes are flushed before the
// caller reads or stats the file. Opening truncates, so a short image leaves no tail of a longer
// one.
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}
// A file that cannot be opened gives an empty vector, so a comparison with the image fails instead
// of throwing.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A synthetic 8 MiB cartridge in big-endian order with a header name.
std::vector<uint8_t> make_rom() { return testkit::synthetic_rom(8u << 20, 7, "DRIMZEL TEST ROM    "); }
// Swaps the bytes of each 16-bit unit: 80 37 12 40 becomes 37 80 40 12. The size must be even, as
// r[i + 1] is touched for the last i too.
std::vector<uint8_t> half_swapped(std::vector<uint8_t> r) {
    for (size_t i = 0; i < r.size(); i += 2) std::swap(r[i], r[i + 1]);
    return r;
}
// Reverses each 32-bit word: 80 37 12 40 becomes 40 12 37 80. The size must be a multiple of four.
// The argument is a copy, so the shared image stays as it was.
std::vector<uint8_t> little_endian(std::vector<uint8_t> r) {
    for (size_t i = 0; i < r.size(); i += 4) {
        std::swap(r[i], r[i + 3]);
        std::swap(r[i + 1], r[i + 2]);
    }
    return r;
}

// The image and its digest are made once and shared by the suite, so tests must change copies of
// *rom_. The folder and the entry belong to one test, which keeps stored copies apart.
class RegistryTest : public ::testing::Test {
protected:
    // The digest comes from a testkit helper run on a file, not from recomp, so the tests compare
    // recomp's hashing with a value it did not produce. The file has to be written before it is
    // hashed.
    static void SetUpTestSuite() {
        rom_ = new std::vector<uint8_t>(make_rom());
        TempDir d;
        write_file(d.path / "rom.z64", *rom_);
        digest_ = testkit::xxhsum_h3(d.path / "rom.z64");
    }
    static void TearDownTestSuite() { delete rom_; }

    // The entry must be complete before it is registered. Setting the config path here also undoes
    // a test that pointed it elsewhere.
    void SetUp() override {
        recomp::register_config_path(dir.path);
        entry.rom_digest = digest_;
        // Matches the name make_rom() puts in the image, with the trailing blanks that fill its 20
        // bytes.
        entry.header_name = "DRIMZEL TEST ROM    ";
        entry.display_name = "Drimzel test";
        entry.game_id = game_id();
        recomp::register_game(entry);
    }
    // Each test registers its own id: the registry keeps the first entry.
    std::u8string game_id() const {
        // current_test_info() is null outside a running test, so game_id() works from SetUp and
        // test bodies but not from SetUpTestSuite.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return std::u8string(name.begin(), name.end());
    }
    // Where the stored copy is expected: the config folder, then the game id with .z64, whatever
    // the byte order of the source.
    fs::path stored() const { return dir.path / (std::string(entry.game_id.begin(), entry.game_id.end()) + ".z64"); }

    static std::vector<uint8_t>* rom_;
    static uint64_t digest_;
    TempDir dir;
    recomp::GameEntry entry;
};
std::vector<uint8_t>* RegistryTest::rom_ = nullptr;
uint64_t RegistryTest::digest_ = 0;

TEST_F(RegistryTest, DigestMatchesXxhsum) { EXPECT_TRUE(recomp::check_hash(*rom_, digest_)); }

// The stored copy is not removed between passes: the first dump creates it, and the other two are
// selected with it already in place.
TEST_F(RegistryTest, EveryByteOrderStoresTheSameImage) {
    const std::pair<const char*, std::vector<uint8_t>> dumps[] = {
        {"z64", *rom_}, {"v64", half_swapped(*rom_)}, {"n64", little_endian(*rom_)}};
    for (const auto& [name, bytes] : dumps) {
        SCOPED_TRACE(name);
        fs::path file = dir.path / (std::string("dump.") + name);
        write_file(file, bytes);
        ASSERT_EQ(recomp::select_result(recomp::select_rom(file, entry.game_id)), recomp::RomSelectResult::Stored);
        EXPECT_TRUE(read_file(stored()) == *rom_);
        EXPECT_FALSE(fs::exists(stored().string() + ".tmp"));
    }
    // Loading works from the copy stored by the loop, so it has to come after it.
    ASSERT_TRUE(recomp::load_stored_rom(entry.game_id));
    EXPECT_TRUE(recomp::is_rom_loaded());
    EXPECT_EQ(recomp::get_rom().size(), rom_->size());
}

// The cases share in.bin and build on one another, so their order matters. None of them may leave
// a stored copy, which the last line checks.
TEST_F(RegistryTest, SelectionFailures) {
    auto select_bytes = [&](const std::vector<uint8_t>& bytes) {
        write_file(dir.path / "in.bin", bytes);
        return recomp::select_result(recomp::select_rom(dir.path / "in.bin", entry.game_id));
    };
    EXPECT_EQ(recomp::select_result(recomp::select_rom(dir.path / "missing.z64", entry.game_id)),
              recomp::RomSelectResult::Unreadable);
    EXPECT_EQ(select_bytes({}), recomp::RomSelectResult::Unreadable);
    EXPECT_EQ(select_bytes(std::vector<uint8_t>(64, 0)), recomp::RomSelectResult::NotRomImage);
    // Differs from 80 37 12 40 in the fourth byte alone, so matching three bytes is not enough.
    EXPECT_EQ(select_bytes({0x80, 0x37, 0x12, 0x41, 0, 0, 0, 0}), recomp::RomSelectResult::NotRomImage);
    // Same header name, other bytes: a different version of this game.
    std::vector<uint8_t> other = *rom_;
    // Offset 0x1000 is outside the name at 0x20 to 0x33, so the digest changes while the name
    // still matches.
    other[0x1000] ^= 1;
    EXPECT_EQ(select_bytes(other), recomp::RomSelectResult::WrongVersion);
    // Overwrites the 20 name bytes. The changed byte at 0x1000 stays, so with both digest and name
    // wrong the result is OtherGame.
    std::copy_n("SOMETHING ELSE      ", 20, other.begin() + 0x20);
    EXPECT_EQ(select_bytes(other), recomp::RomSelectResult::OtherGame);
    // Too short to hold the header name.
    EXPECT_EQ(select_bytes({0x80, 0x37, 0x12, 0x40, 1}), recomp::RomSelectResult::OtherGame);
    // in.bin still holds the five-byte image that gave OtherGame for a known id; with an unknown
    // id the result is UnknownGame instead.
    EXPECT_EQ(recomp::select_result(recomp::select_rom(dir.path / "in.bin", u8"no-such-game")),
              recomp::RomSelectResult::UnknownGame);
    // An image the caller has read and hashed.
    EXPECT_EQ(recomp::select_result(recomp::select_rom(std::span<const uint8_t>(), digest_, entry.game_id)),
              recomp::RomSelectResult::Unreadable);
    // The bytes are right and the digest passed in is one bit off, so this overload goes by the
    // caller's digest.
    EXPECT_EQ(recomp::select_result(recomp::select_rom(*rom_, digest_ ^ 1, entry.game_id)),
              recomp::RomSelectResult::WrongVersion);
    EXPECT_EQ(recomp::select_result(recomp::select_rom(*rom_, digest_, u8"no-such-game")),
              recomp::RomSelectResult::UnknownGame);
    EXPECT_FALSE(fs::exists(stored()));
}

// Runs both selectors against three earlier copies, six runs in all. Each must end with the right
// bytes; the inode and time tell whether the file was replaced.
TEST_F(RegistryTest, StoredCopyIsRewrittenOnlyWhenItDiffers) {
    write_file(dir.path / "dump.v64", half_swapped(*rom_));
    // The file selector starts from a half-swapped dump, so an identical stored copy can be
    // recognised only after the byte order is converted.
    const std::pair<const char*, std::function<recomp::RomSelectResult()>> selectors[] = {
        {"file", [&] { return recomp::select_result(recomp::select_rom(dir.path / "dump.v64", entry.game_id)); }},
        {"bytes", [&] { return recomp::select_result(recomp::select_rom(*rom_, digest_, entry.game_id)); }},
    };
    std::vector<uint8_t> one_byte_off = *rom_;
    // Keeps the size equal, so a comparison of sizes alone would miss it.
    one_byte_off[0x1234] ^= 0x80;
    struct Case {
        const char* what;
        std::vector<uint8_t> before; // the stored copy beforehand
        bool untouched;
    };
    const Case cases[] = {
        {"identical copy", *rom_, true},
        {"one byte differs", one_byte_off, false},
        {"shorter copy", std::vector<uint8_t>(rom_->begin(), rom_->end() - 4), false},
    };
    for (const auto& [how, select] : selectors) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(how) + ", " + c.what);
            // The order counts: writing sets the modification time, so the time is moved back
            // after the write, and the stat comes after both.
            write_file(stored(), c.before);
            // Far in the past, so that a rewrite cannot share its time.
            fs::last_write_time(stored(), fs::file_time_type::clock::now() - std::chrono::hours(48));
            struct stat before {};
            ASSERT_EQ(stat(stored().c_str(), &before), 0);
            ASSERT_EQ(select(), recomp::RomSelectResult::Stored);
            EXPECT_TRUE(read_file(stored()) == *rom_);
            struct stat after {};
            ASSERT_EQ(stat(stored().c_str(), &after), 0);
            // A rewrite goes through a new file renamed over the old one.
            EXPECT_EQ(after.st_ino == before.st_ino, c.untouched);
            // Whole seconds are enough, as a rewrite would move the time by about 48 hours.
            EXPECT_EQ(after.st_mtim.tv_sec == before.st_mtim.tv_sec, c.untouched);
        }
    }
}

// Five bytes are padded with zeros to eight, then each pair is swapped: 55 00 becomes 00 55, which
// puts the last byte at index 5.
TEST_F(RegistryTest, OddSizedFilesArePaddedBeforeTheByteOrderTest) {
    std::vector<uint8_t> five = {0x37, 0x80, 0x40, 0x12, 0x55};
    ASSERT_TRUE(recomp::normalize_rom_byte_order(five));
    EXPECT_EQ(five, (std::vector<uint8_t>{0x80, 0x37, 0x12, 0x40, 0x00, 0x55, 0x00, 0x00}));
}

TEST_F(RegistryTest, UnwritableFolderIsReported) {
    write_file(dir.path / "dump.z64", *rom_);
    fs::path locked = dir.path / "locked";
    fs::create_directory(locked);
    // The copy must be made before the write permission goes. Read and execute remain, so the dump
    // can be opened but no file created beside it.
    fs::copy_file(dir.path / "dump.z64", locked / "dump.z64");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    recomp::register_config_path(locked);
    bool root = geteuid() == 0; // root writes anywhere
    auto result = recomp::select_result(recomp::select_rom(locked / "dump.z64", entry.game_id));
    if (!root) {
        EXPECT_EQ(result, recomp::RomSelectResult::StoreFailed);
    }
    // Entries of a folder cannot be deleted without write permission on it, so it is given back
    // before the temporary folder is cleaned up.
    fs::permissions(locked, fs::perms::owner_all);
    // A missing folder cannot be written either, as root too; the failure
    // says which file the write met it at and why.
    const fs::path missing = dir.path / "no" / "such" / "folder";
    recomp::register_config_path(missing);
    const recomp::RomSelectStatus status = recomp::select_rom(dir.path / "dump.z64", entry.game_id);
    ASSERT_EQ(recomp::select_result(status), recomp::RomSelectResult::StoreFailed);
    // rfind with position 0 is a starts-with test: the reason must begin with a path inside the
    // missing folder.
    EXPECT_EQ(status.error().reason.rfind(missing.string() + "/", 0), 0u) << status.error().reason;
    EXPECT_NE(status.error().reason.find(" (create): No such file or directory"), std::string::npos)
        << status.error().reason;
}

TEST_F(RegistryTest, TamperedStoredRomIsRemoved) {
    write_file(dir.path / "dump.z64", *rom_);
    ASSERT_EQ(recomp::select_result(recomp::select_rom(dir.path / "dump.z64", entry.game_id)),
              recomp::RomSelectResult::Stored);
    // Validity is asked for after the stored copies have been checked, while the copy is still
    // intact.
    recomp::check_all_stored_roms();
    EXPECT_TRUE(recomp::is_rom_valid(entry.game_id));
    {
        // Opening with in and out together keeps the contents; out alone would truncate the file.
        // The inner block closes the stream, so the changed byte is written before the load.
        std::fstream f(stored(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x4000);
        f.put('\x5A');
    }
    // The failed load also deletes the copy, so the check of the entry afterwards has no file to
    // accept.
    EXPECT_FALSE(recomp::load_stored_rom(entry.game_id));
    EXPECT_FALSE(fs::exists(stored()));
    EXPECT_FALSE(recomp::check_stored_rom(entry));
}

// The second entry has the same id but another display name and mod id. Seeing the first entry's
// values later shows that it was not replaced.
TEST_F(RegistryTest, FirstRegistrationWinsAndCurrentGame) {
    recomp::GameEntry second = entry;
    second.display_name = "Impostor";
    second.mod_game_id = "impostor";
    recomp::register_game(second);
    recomp::set_current_game(entry.game_id, "mode");
    // A copy: quitting from another thread cannot take it away.
    const std::optional<recomp::GameEntry> started = recomp::started_game_entry();
    ASSERT_TRUE(started);
    // The join makes the reset finish before the checks, so the copy is read after the game has
    // been quit.
    std::thread([] { recomp::set_current_game(u8"", ""); }).join();
    EXPECT_EQ(started->display_name, "Drimzel test");
    EXPECT_FALSE(recomp::started_game_entry());
    recomp::set_current_game(entry.game_id, "mode");
    EXPECT_TRUE(recomp::current_game_id() == entry.game_id);
    EXPECT_EQ(recomp::current_mod_game_id(), "");
    EXPECT_EQ(recomp::current_game_mode_id(), "mode");
    recomp::set_current_game(u8"", "");
    // Without a current game this accessor throws, while started_game_entry() returns an empty
    // optional.
    EXPECT_THROW(recomp::current_game_id(), std::bad_optional_access);
    EXPECT_FALSE(recomp::started_game_entry());
}

// EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and matches
// the message on its stderr.
TEST(RegistryDeathTest, EmptyDisplayNameIsFatal) {
    recomp::GameEntry e;
    e.game_id = u8"nameless";
    EXPECT_EXIT(recomp::register_game(e), ::testing::ExitedWithCode(1), "^Game display name was not set.\n");
}

TEST(Version, FromString) {
    struct Case {
        const char* text;
        bool ok;
        int major = 0, minor = 0, patch = 0;
        const char* suffix = "";
    };
    // 65535 is accepted for each part, while 70000 and a number too big for 64 bits are refused
    // rather than wrapped. Text after the patch number must start with - or +, as 1.2.3beta shows.
    const Case cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"1.2.3-beta", true, 1, 2, 3, "-beta"},
        {"0.0.0+build.7", true, 0, 0, 0, "+build.7"},
        {"65535.65535.65535", true, 65535, 65535, 65535, ""},
        {"1.2.3beta", false},
        {"1.2", false},
        {"1..3", false},
        {"1.2.70000", false},
        {"", false},
        {"1.", false},
        {"a.2.3", false},
        {"1.2.", false},
        {"-1.2.3", false},
        {"1.2.99999999999999999999", false},
    };
    for (const Case& c : cases) {
        // The starting values show whether a refused text wrote anything: 1.2.70000 has a good
        // major number, yet major must still be 9.
        recomp::Version v{9, 9, 9, "keep"};
        EXPECT_EQ(recomp::Version::from_string(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v.major, c.major) << c.text;
            EXPECT_EQ(v.minor, c.minor) << c.text;
            EXPECT_EQ(v.patch, c.patch) << c.text;
            EXPECT_EQ(v.suffix, c.suffix) << c.text;
        } else {
            EXPECT_EQ(v.major, 9) << c.text;
            EXPECT_EQ(v.suffix, "keep") << c.text;
        }
    }
}

} // namespace
