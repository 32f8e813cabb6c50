// ROM validation against synthetic 8 MiB images whose digest comes from
// xxhsum, in each of the three byte orders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "rom_validation.hpp"
#include "testkit/roms.hpp"

namespace fs = std::filesystem;
using drimzel::rom_image_size;
using drimzel::validate_rom;

namespace {

// Every test gets a directory of its own, so file names can repeat between tests. dir_ is filled
// in only once mkdtemp has succeeded.
class RomValidation : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/dzl-rom-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A big-endian image: the usual header start, then pseudo-random bytes.
    static std::vector<uint8_t> big_endian_image() { return testkit::synthetic_rom(rom_image_size, 0x12345678); }

    // The stream is closed on return, so the file is complete by the time the caller hands the
    // returned path to validate_rom or xxhsum_h3.
    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good());
        return path;
    }

    fs::path dir_;
};

TEST_F(RomValidation, AcceptsEachByteOrderAsTheSameBigEndianImage) {
    const std::vector<uint8_t> be = big_endian_image();
    const fs::path be_path = write("image.z64", be);
    // The digest is taken from the big-endian file alone and then used for all three. The other
    // two can match it only if validate_rom hashes the bytes after putting them in big-endian
    // order.
    const uint64_t digest = testkit::xxhsum_h3(be_path);
    ASSERT_NE(digest, 0u);

    std::vector<uint8_t> swapped(be), little(be);
    for (std::size_t i = 0; i < be.size(); i += 2) {
        swapped[i] = be[i + 1];
        swapped[i + 1] = be[i];
    }
    // Each group of four is reversed: the header start 80 37 12 40 becomes 40 12 37 80, while the
    // pair swap above makes it 37 80 40 12.
    for (std::size_t i = 0; i < be.size(); i += 4) {
        for (int k = 0; k < 4; k++) little[i + k] = be[i + 3 - k];
    }
    // These check the test's own conversions, so that a mistake in the loops isn't taken for one
    // in validate_rom.
    ASSERT_EQ(swapped[0], 0x37);
    ASSERT_EQ(swapped[1], 0x80);
    ASSERT_EQ(little[0], 0x40);
    ASSERT_EQ(little[1], 0x12);

    const fs::path paths[] = {be_path, write("image.v64", swapped), write("image.n64", little)};
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.filename().string());
        std::vector<uint8_t> rom;
        // The old text shows that success clears the message instead of leaving it alone.
        std::string message = "stale";
        EXPECT_TRUE(validate_rom(path, rom, message, digest));
        EXPECT_EQ(message, "");
        EXPECT_TRUE(rom == be);
    }
}

TEST_F(RomValidation, WrongSizeOrMissingFileGivesTheSizeMessageAndSaysWhatIsThere) {
    write("plus-one.z64", std::vector<uint8_t>(rom_image_size + 1));
    write("minus-one.z64", std::vector<uint8_t>(rom_image_size - 1));
    write("half.z64", std::vector<uint8_t>(rom_image_size / 2));
    write("empty.z64", {});
    fs::create_directory(dir_ / "folder.z64");
    // A symlink can be created without its target, which gives a name that is listed in the folder
    // but leads nowhere.
    fs::create_symlink(dir_ / "nowhere.z64", dir_ / "dangling.z64");
    // Opening a pipe for reading blocks until there is a writer, so this test would hang if
    // validate_rom opened the file before looking at its kind.
    ASSERT_EQ(mkfifo((dir_ / "pipe.z64").c_str(), 0600), 0);
    // The path inside empty.z64 goes through a regular file, which the system reports as a
    // different error from a missing name; both have to read "no such file".
    const struct {
        const char* name;
        const char* found;
    } cases[] = {
        {"plus-one.z64", "8388609 bytes, not 8388608"},
        {"minus-one.z64", "8388607 bytes, not 8388608"},
        {"half.z64", "4194304 bytes, not 8388608"},
        {"empty.z64", "an empty file"},
        {"missing.z64", "no such file"},
        {"dangling.z64", "no such file"},
        {"empty.z64/inside.z64", "no such file"},
        {"folder.z64", "a folder, not a file"},
        {"pipe.z64", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rom starts with 16 bytes so that the check for an empty one proves that the failure
        // cleared it.
        std::vector<uint8_t> rom(16, 0xAA);
        std::string message;
        std::string found = "stale";
        EXPECT_FALSE(validate_rom(dir_ / c.name, rom, message, 0, found));
        EXPECT_EQ(message, "Choose an 8 MB Drimzel (USA) ROM.");
        EXPECT_EQ(found, c.found);
        EXPECT_TRUE(rom.empty());
    }
    // Past the size check nothing is said about the file's kind.
    std::vector<uint8_t> rom;
    std::string message;
    std::string found = "stale";
    EXPECT_FALSE(validate_rom(write("zeros.z64", std::vector<uint8_t>(rom_image_size)), rom, message, 1, found));
    EXPECT_EQ(found, "");
}

TEST_F(RomValidation, ZerosAreTakenAsBigEndianAndRejectedByDigest) {
    const fs::path path = write("zeros.z64", std::vector<uint8_t>(rom_image_size));
    std::vector<uint8_t> rom;
    std::string message;
    // Flipping one bit of the true digest gives a value that is sure to differ from it.
    EXPECT_FALSE(validate_rom(path, rom, message, testkit::xxhsum_h3(path) ^ 1));
    EXPECT_EQ(message, "That isn't the supported Drimzel (USA) ROM. Please try another file.");
    EXPECT_TRUE(rom.empty());
    // No marker, so no reordering: with its own digest the zeros pass as stored.
    EXPECT_TRUE(validate_rom(path, rom, message, testkit::xxhsum_h3(path)));
    EXPECT_EQ(rom, std::vector<uint8_t>(rom_image_size));
}

// rom and message are reused from call to call, so each failure has to clear the image that the
// success before it left there.
TEST_F(RomValidation, FailureAfterSuccessLeavesRomEmpty) {
    const fs::path path = write("image.z64", big_endian_image());
    const uint64_t digest = testkit::xxhsum_h3(path);
    std::vector<uint8_t> rom;
    std::string message;
    ASSERT_TRUE(validate_rom(path, rom, message, digest));
    ASSERT_EQ(rom.size(), rom_image_size);

    EXPECT_FALSE(validate_rom(path, rom, message, digest + 1));
    EXPECT_TRUE(rom.empty());
    EXPECT_EQ(message, "That isn't the supported Drimzel (USA) ROM. Please try another file.");

    // Filled again, so that the missing file, which fails at an earlier step than the digest, also
    // has something to clear.
    ASSERT_TRUE(validate_rom(path, rom, message, digest));
    EXPECT_FALSE(validate_rom(dir_ / "missing.z64", rom, message, digest));
    EXPECT_TRUE(rom.empty());
}

// Runs `check` as a user without the right to read other users' files: in
// a child that drops root first when the tests run as root.
::testing::AssertionResult as_unprivileged_user(const std::function<bool()>& check) {
    const pid_t pid = fork();
    if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
    if (pid == 0) {
        // The group goes first: once the user id is no longer root, the process has no right to
        // change its group. Status 2 keeps this failure apart from a failed check, which is 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        // _exit skips the exit handlers and the flushing of stdio buffers, which the child
        // inherited from the test program and which the parent will run itself.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // False when a signal ended the child, in which case WEXITSTATUS has no meaning.
    if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "child did not exit";
    if (WEXITSTATUS(status) == 2) return ::testing::AssertionFailure() << "could not drop root";
    if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "check failed in the child";
    return ::testing::AssertionSuccess();
}

TEST_F(RomValidation, UnreadableFileGivesTheOpenMessageButSizeComesFirst) {
    const fs::path exact = write("locked.z64", std::vector<uint8_t>(rom_image_size));
    const fs::path large = write("locked-large.z64", std::vector<uint8_t>(rom_image_size + 1));
    fs::permissions(exact, fs::perms::none);
    fs::permissions(large, fs::perms::none);
    // mkdtemp makes the directory for its owner alone. Without the right to pass through it, the
    // unprivileged child could not even learn the files' sizes, and neither message would be
    // tested as meant.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    // The check runs in a forked child, where a failed EXPECT would not reach the parent's
    // results, so it reports through its return value and uses no test macros.
    EXPECT_TRUE(as_unprivileged_user([&] {
        std::vector<uint8_t> rom(4);
        std::string message;
        const bool ok = validate_rom(exact, rom, message, 0);
        return !ok && rom.empty() && message == "This file could not be opened. Please choose it again.";
    }));
    // The size is told without opening the file.
    EXPECT_TRUE(as_unprivileged_user([&] {
        std::vector<uint8_t> rom;
        std::string message;
        const bool ok = validate_rom(large, rom, message, 0);
        return !ok && message == "Choose an 8 MB Drimzel (USA) ROM.";
    }));
}

} // namespace
