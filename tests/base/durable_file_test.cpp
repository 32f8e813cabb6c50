/*
 * Replaces real files in a scratch folder and checks what is left on disk after success and after
 * a failure at each stage. New content goes to a temporary beside the target, the old file is
 * copied to a backup if one is asked for, and a rename puts the temporary in place. The failing
 * tests block one stage each with an obstacle in the folder, then expect an error naming that
 * stage, the old target and no temporary. The last test writes the temporary itself and runs only
 * the commit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "drimzel/durable_file.hpp"

namespace fs = std::filesystem;

namespace {

class DurableFileTest : public ::testing::Test {
protected:
    // The process id keeps test processes running at the same time apart. Removing the folder
    // first clears what a crashed run with the same id may have left.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("durable_file_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Deleting the contents needs write and search permission on the folder, so the owner's bits
    // are added back first in case a test took them away.
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    // A missing file reads as an empty string, so comparing with non-empty text also shows that
    // the file exists.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The stream is a temporary object: it is closed, and its text flushed, by the end of the
    // statement.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path dir;
};

TEST_F(DurableFileTest, ReplacesTheFileAndLeavesNoTemporary) {
    const fs::path file = dir / "launcher.json";
    // The suffix follows the whole file name, giving launcher.json.tmp, and without a second
    // argument no backup is kept.
    const drimzel::ReplaceOptions options = drimzel::ReplaceOptions::with_suffix(".tmp");
    ASSERT_TRUE(drimzel::replace_file(file, drimzel::as_bytes("first"), options).ok());
    EXPECT_EQ(read(file), "first");
    const std::string second = "the second, longer text";
    ASSERT_TRUE(drimzel::replace_file(file, drimzel::as_bytes(second), options).ok());
    EXPECT_EQ(read(file), second);
    EXPECT_FALSE(fs::exists(dir / "launcher.json.tmp"));
    EXPECT_FALSE(fs::exists(dir / "launcher.json.bak"));
    ASSERT_TRUE(drimzel::replace_file(file, drimzel::as_bytes(""), options).ok());
    // Checked by size because read() would give the same empty string for a missing file;
    // file_size throws on one.
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(DurableFileTest, TemporaryNameInTheFilesFolder) {
    const fs::path file = dir / "settings.json";
    // The name replaces the file's whole name instead of being appended to it.
    const drimzel::ReplaceOptions options = drimzel::ReplaceOptions::with_name("settings.tmp");
    EXPECT_EQ(drimzel::temporary_path(file, options), dir / "settings.tmp");
    // A stale temporary from an earlier crash is overwritten, not appended to.
    write(dir / "settings.tmp", "stale stale stale stale");
    ASSERT_TRUE(drimzel::replace_file(file, drimzel::as_bytes("new"), options).ok());
    EXPECT_EQ(read(file), "new");
    EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
}

TEST_F(DurableFileTest, KeepsThePreviousFileAsBackup) {
    const fs::path file = dir / "save.bin";
    const drimzel::ReplaceOptions options = drimzel::ReplaceOptions::with_suffix(".temp", ".bak");
    // No previous file: no backup either.
    ASSERT_TRUE(drimzel::replace_file(file, drimzel::as_bytes("one"), options).ok());
    EXPECT_FALSE(fs::exists(dir / "save.bin.bak"));
    ASSERT_TRUE(drimzel::replace_file(file, drimzel::as_bytes("two"), options).ok());
    EXPECT_EQ(read(dir / "save.bin.bak"), "one");
    ASSERT_TRUE(drimzel::replace_file(file, drimzel::as_bytes("three"), options).ok());
    EXPECT_EQ(read(file), "three");
    // One generation is kept: the third replacement overwrites the backup "one" with "two".
    EXPECT_EQ(read(dir / "save.bin.bak"), "two");
    EXPECT_FALSE(fs::exists(dir / "save.bin.temp"));
}

TEST_F(DurableFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    // The read-only mode set below would not stop root from opening the file.
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
    const fs::path file = dir / "controller-1.mpk";
    const drimzel::ReplaceOptions options = drimzel::ReplaceOptions::with_suffix(".tmp");
    write(file, "old image");
    // A temporary that cannot be written: a read-only stale one.
    write(dir / "controller-1.mpk.tmp", "stale");
    ::chmod((dir / "controller-1.mpk.tmp").c_str(), 0444);
    drimzel::Status status = drimzel::replace_file(file, drimzel::as_bytes("new image"), options);
    ASSERT_FALSE(status.ok());
    // rfind from position 0 is a starts-with test. The text after the prefix is left open and only
    // shown on a mismatch.
    EXPECT_EQ(status.error().message.rfind(file.string() + " (create): ", 0), 0u) << status.error().message;
    EXPECT_EQ(read(file), "old image");
    // Deleting needs permission on the folder, not on the file, so even the read-only temporary
    // can go.
    EXPECT_FALSE(fs::exists(dir / "controller-1.mpk.tmp"));
}

TEST_F(DurableFileTest, AFailedWriteToAFullDiskKeepsTheOldFile) {
    // /dev/full takes the open but fails every write with ENOSPC.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const fs::path file = dir / "config.json";
    write(file, "old");
    // The link must have the temporary's name under the default options used below, so that the
    // write ends up in /dev/full.
    fs::create_symlink("/dev/full", dir / "config.json.tmp");
    drimzel::Status status = drimzel::replace_file(file, drimzel::as_bytes("new"), drimzel::ReplaceOptions{});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message.rfind(file.string() + " (write): ", 0), 0u) << status.error().message;
    EXPECT_EQ(read(file), "old");
    // symlink_status looks at the link itself, where a plain exists() would follow it to the
    // device.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "config.json.tmp")));
}

TEST_F(DurableFileTest, AFailedRenameLeavesTheOldFileAndNoTemporary) {
    // The target is a folder with something in it: the rename fails.
    const fs::path file = dir / "occupied";
    // A file cannot be renamed onto a directory, so the temporary is written in full and only the
    // last stage fails.
    fs::create_directories(file / "inside");
    const drimzel::ReplaceOptions options = drimzel::ReplaceOptions::with_suffix(".tmp");
    drimzel::Status status = drimzel::replace_file(file, drimzel::as_bytes("new"), options);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message.rfind(file.string() + " (rename): ", 0), 0u) << status.error().message;
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_FALSE(fs::exists(dir / "occupied.tmp"));
}

TEST_F(DurableFileTest, AFailedBackupLeavesTheOldFileAndNoTemporary) {
    const fs::path file = dir / "save.bin";
    write(file, "old");
    // The backup name is taken by a folder: the copy cannot be made.
    fs::create_directories(dir / "save.bin.bak" / "inside");
    const drimzel::ReplaceOptions options = drimzel::ReplaceOptions::with_suffix(".temp", ".bak");
    drimzel::Status status = drimzel::replace_file(file, drimzel::as_bytes("new"), options);
    ASSERT_FALSE(status.ok());
    // The backup has to succeed before the rename; otherwise the only copy of the old content
    // would be lost.
    EXPECT_EQ(status.error().message.rfind(file.string() + " (backup): ", 0), 0u) << status.error().message;
    EXPECT_EQ(read(file), "old");
    EXPECT_FALSE(fs::exists(dir / "save.bin.temp"));
}

TEST_F(DurableFileTest, CommitsATemporaryWrittenByTheCaller) {
    const fs::path file = dir / "mods.json";
    const drimzel::ReplaceOptions options = drimzel::ReplaceOptions::with_suffix(".temp", ".bak");
    write(file, "old");
    // Nothing written yet: nothing is committed and the file stays.
    EXPECT_FALSE(drimzel::commit_replacement(file, options).ok());
    EXPECT_EQ(read(file), "old");
    // temporary_path tells the caller where to write; the commit looks there, so both calls must
    // get the same options.
    write(drimzel::temporary_path(file, options), "new");
    ASSERT_TRUE(drimzel::commit_replacement(file, options).ok());
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(read(dir / "mods.json.bak"), "old");
    EXPECT_FALSE(fs::exists(dir / "mods.json.temp"));
}

} // namespace
