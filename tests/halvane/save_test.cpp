// Save memory, the saving thread and the backup files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "drimzel/log.hpp"
#include "kelvarn/lifecycle.hpp"
#include "recomp/files.hpp"
#include "recomp/game.hpp"
#include "recomp/save.hpp"
#include "testkit/game_test.hpp"
#include "testkit/threads.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<char> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void write_file(const fs::path& p, const std::vector<char>& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

class SaveTest : public testkit::GameTest {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dzl-save-XXXXXX";
        dir = mkdtemp(tmpl);
        recomp::register_config_path(dir);
        recomp::GameEntry e;
        e.display_name = "Save test";
        e.game_id = u8"savetest";
        recomp::register_game(e);
        recomp::set_current_game(e.game_id, "");
        kelvarn::set_exited(false);
    }
    void TearDown() override {
        stop();
        recomp::set_current_game(u8"", "");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void start(recomp::SaveType type) {
        recomp::set_save_type(type);
        kelvarn::init_saving(rdram.get());
        started = true;
    }
    void stop() {
        if (!started) return;
        kelvarn::set_exited(true);
        kelvarn::join_saving_thread();
        kelvarn::set_exited(false);
        started = false;
    }
    // Waits (bounded) until the saving thread has written `n` times in all.
    bool wait_writes(uint64_t n) {
        for (int i = 0; i < 400 && kelvarn::save_file_write_count() < n; i++) std::this_thread::sleep_for(5ms);
        return kelvarn::save_file_write_count() >= n;
    }
    fs::path save_path() const { return dir / "saves" / "savetest.bin"; }

    fs::path dir;
    bool started = false;
};

TEST_F(SaveTest, TypesAndSizes) {
    struct Case {
        recomp::SaveType type;
        size_t size;
        bool eeprom, sram, flash;
    };
    const Case cases[] = {
        {recomp::SaveType::None, 0, false, false, false},
        {recomp::SaveType::Eeprom4Kbit, 512, true, false, false},
        {recomp::SaveType::Eeprom16Kbit, 2048, true, false, false},
        {recomp::SaveType::Sram, 32768, false, true, false},
        {recomp::SaveType::FlashRam, 0x20000, false, false, true},
        {recomp::SaveType::AllKinds, 0x20000, true, true, true},
    };
    for (const Case& c : cases) {
        recomp::set_save_type(c.type);
        EXPECT_EQ(recomp::get_save_size(c.type), c.size);
        EXPECT_EQ(recomp::eeprom_allowed(), c.eeprom);
        EXPECT_EQ(recomp::sram_allowed(), c.sram);
        EXPECT_EQ(recomp::flashram_allowed(), c.flash);
    }
    EXPECT_EQ(recomp::get_save_size((recomp::SaveType)6), 0u);
}

// The user may quit while the start sequence runs: quitting clears the
// current game before the sequence reaches the saving thread.
TEST_F(SaveTest, AQuitDuringTheStartLeavesSavingOffInsteadOfFailing) {
    recomp::set_current_game(u8"", "");
    recomp::set_save_type(recomp::SaveType::Sram);
    kelvarn::set_exited(true);
    kelvarn::init_saving(rdram.get());
    kelvarn::join_saving_thread();
    kelvarn::set_exited(false);
    EXPECT_FALSE(fs::exists(dir / "saves"));

    // Without a quit, no game is still a misuse that ends the process.
    EXPECT_EXIT(kelvarn::init_saving(rdram.get()), testing::ExitedWithCode(1), "Saving was started before a game.");
}

TEST_F(SaveTest, NoSaveTypeWritesNothing) {
    start(recomp::SaveType::None);
    EXPECT_EQ(kelvarn::get_save_file_path(), save_path());
    EXPECT_TRUE(fs::is_directory(dir / "saves"));
    std::this_thread::sleep_for(30ms);
    stop();
    EXPECT_FALSE(fs::exists(save_path()));
}

TEST_F(SaveTest, WritesReachTheFileThroughTheGameMemoryByteRule) {
    start(recomp::SaveType::Sram);
    uint64_t before = kelvarn::save_file_write_count();
    rdram.bytes(0x80200000, {1, 2, 3, 4, 5});
    recomp::save_write(rdram.get(), (int32_t)0x80200000u, 0x10, 5);
    ASSERT_TRUE(wait_writes(before + 1));
    auto file = read_file(save_path());
    ASSERT_EQ(file.size(), 32768u);
    EXPECT_EQ(std::vector<char>(file.begin() + 0x10, file.begin() + 0x15), (std::vector<char>{1, 2, 3, 4, 5}));
    // And back into game memory.
    recomp::save_read(rdram.get(), (int32_t)0x80300001u, 0x11, 3);
    EXPECT_EQ(rdram.read_bytes(0x80300001, 3), (std::vector<uint8_t>{2, 3, 4}));
    EXPECT_FALSE(fs::exists(save_path().string() + ".temp"));
}

TEST_F(SaveTest, BurstsAreCoalesced) {
    start(recomp::SaveType::Sram);
    uint64_t before = kelvarn::save_file_write_count();
    for (int i = 0; i < 200; i++) {
        char v = (char)i;
        recomp::save_write_ptr(&v, (uint32_t)i, 1);
    }
    ASSERT_TRUE(wait_writes(before + 2));
    std::this_thread::sleep_for(50ms);
    uint64_t writes = kelvarn::save_file_write_count() - before;
    // One write per 129 changes at most, one more when the burst ends.
    EXPECT_GE(writes, 2u);
    EXPECT_LE(writes, 3u);
    auto file = read_file(save_path());
    ASSERT_EQ(file.size(), 32768u);
    EXPECT_EQ(file[199], (char)199);
}

// A wait for the save writes returns once the file holds every change made
// before it, a burst longer than one write's 129 changes included; without
// a saving thread at once.
TEST_F(SaveTest, WaitingForTheWritesEndsWithTheChangesInTheFile) {
    EXPECT_TRUE(kelvarn::wait_for_save_writes(testkit::hang_guard));
    start(recomp::SaveType::Sram);
    const uint64_t before = kelvarn::save_file_write_count();
    for (int i = 0; i < 300; i++) {
        char v = (char)(i + 1);
        recomp::save_write_ptr(&v, (uint32_t)i, 1);
    }
    EXPECT_TRUE(kelvarn::wait_for_save_writes(testkit::hang_guard));
    EXPECT_GE(kelvarn::save_file_write_count(), before + 3);
    std::vector<char> file = read_file(save_path());
    ASSERT_EQ(file.size(), 32768u);
    EXPECT_EQ(file[0], (char)1);
    EXPECT_EQ(file[299], (char)300);
}

// A write that fails (the temporary file cannot be made) ends the wait
// too, after its message.
TEST_F(SaveTest, WaitingForTheWritesEndsAfterAFailedWrite) {
    fs::create_directories(save_path().string() + ".temp");
    start(recomp::SaveType::Sram);
    drimzel::log::Capture log;
    const char v = 7;
    recomp::save_write_ptr(&v, 0, 1);
    EXPECT_TRUE(kelvarn::wait_for_save_writes(testkit::hang_guard));
    EXPECT_TRUE(log.contains("Failed to write to the save file.")) << log.text();
    EXPECT_FALSE(fs::exists(save_path()));
}

// A write that hangs (its temporary file a pipe no one reads, as a stuck
// disk or network folder holds it) bounds the wait: it gives up after its
// limit, the change not in the file.
TEST_F(SaveTest, WaitingForAWriteThatHangsEndsAfterItsLimit) {
    fs::create_directories(save_path().parent_path());
    const std::string pipe = save_path().string() + ".temp";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    start(recomp::SaveType::Sram);
    const char v = 7;
    recomp::save_write_ptr(&v, 0, 1);
    EXPECT_FALSE(kelvarn::wait_for_save_writes(std::chrono::milliseconds(200)));
    EXPECT_FALSE(fs::exists(save_path()));
    // The saving thread is let go for the fixture's end: with the pipe held
    // open at both ends every open of it returns, and the write ends (in
    // the file or as a failed write).
    const int both_ends = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(both_ends, 0);
    EXPECT_TRUE(kelvarn::wait_for_save_writes(testkit::hang_guard));
    stop();
    close(both_ends);
}

TEST_F(SaveTest, OutOfRangeTransfersAreRefused) {
    start(recomp::SaveType::Eeprom4Kbit);
    rdram.bytes(0x80200000, {9, 9, 9, 9});
    recomp::save_write(rdram.get(), (int32_t)0x80200000u, 510, 4); // two bytes fit
    rdram.bytes(0x80300000, {7, 7, 7, 7});
    recomp::save_read(rdram.get(), (int32_t)0x80300000u, 510, 4);
    EXPECT_EQ(rdram.read_bytes(0x80300000, 4), (std::vector<uint8_t>{9, 9, 0, 0}));
    recomp::save_clear(0xFFFFFFF0u, 0x20, 1); // wraps in 32 bits: nothing to clear
}

TEST_F(SaveTest, BackupIsLoadedWhenTheFileIsMissingOrShort) {
    fs::create_directories(dir / "saves");
    std::vector<char> good(512, 'G');
    write_file(save_path().string() + ".bak", good);
    start(recomp::SaveType::Eeprom4Kbit);
    recomp::save_read(rdram.get(), (int32_t)0x80200000u, 0, 4);
    EXPECT_EQ(rdram.read_bytes(0x80200000, 4), (std::vector<uint8_t>(4, 'G')));

    // A short file (say, cut off by a crash) loses to a whole backup.
    write_file(dir / "saves" / "other.bin", std::vector<char>(100, 'S'));
    write_file(dir / "saves" / "other.bin.bak", std::vector<char>(512, 'B'));
    kelvarn::change_save_file(u8"", u8"other");
    recomp::save_read(rdram.get(), (int32_t)0x80200000u, 0, 4);
    EXPECT_EQ(rdram.read_bytes(0x80200000, 4), (std::vector<uint8_t>(4, 'B')));

    // A short file without a backup fills the start and leaves the rest.
    recomp::save_clear(0, 512, 'X');
    write_file(dir / "saves" / "third.bin", std::vector<char>(100, 'S'));
    kelvarn::change_save_file(u8"", u8"third");
    recomp::save_read(rdram.get(), (int32_t)0x80200000u, 98, 4);
    EXPECT_EQ(rdram.read_bytes(0x80200000, 4), (std::vector<uint8_t>{'S', 'S', 'X', 'X'}));
    EXPECT_EQ(kelvarn::get_save_file_path(), dir / "saves" / "third.bin");
}

TEST_F(SaveTest, RewritesKeepThePreviousFileAsBackup) {
    fs::path p = dir / "config.json";
    for (const char* text : {"first", "second"}) {
        auto out = recomp::open_output_file_with_backup(p);
        out << text;
        out.close();
        ASSERT_TRUE(recomp::finalize_output_file_with_backup(p));
    }
    EXPECT_EQ(read_file(p), (std::vector<char>{'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(read_file(p.string() + ".bak"), (std::vector<char>{'f', 'i', 'r', 's', 't'}));
    EXPECT_FALSE(fs::exists(p.string() + ".temp"));
    // Nothing to finalize: the file stays as it is.
    EXPECT_FALSE(recomp::finalize_output_file_with_backup(p));
    EXPECT_EQ(read_file(p).size(), 6u);
    // The reader falls back to the backup.
    fs::remove(p);
    auto in = recomp::open_input_file_with_backup(p);
    std::string got;
    in >> got;
    EXPECT_EQ(got, "first");
}

class SaveDeathTest : public SaveTest {};

// A fault while the saving thread writes save after save leaves the save
// file one whole save: the thread writes a temporary file and renames it,
// and the fault's handler writes nothing.
TEST_F(SaveDeathTest, FaultLeavesTheSaveFileWhole) {
    constexpr size_t size = 0x20000;
    EXPECT_EXIT(
        {
            start(recomp::SaveType::FlashRam);
            std::vector<char> bytes(size);
            for (char v = 1; kelvarn::save_file_write_count() < 3; v = (char)(v % 100 + 1)) {
                std::fill(bytes.begin(), bytes.end(), v);
                recomp::save_write_ptr(bytes.data(), 0, (uint32_t)size);
            }
            const recomp::EnteredGameFunction outside(nullptr);
            ctx.r2 = recomp::mem_w(rdram, 0x00000000u);
        },
        ::testing::ExitedWithCode(1), "^Invalid read of game memory at 0x00000000 outside any game function");
    const std::vector<char> kept = read_file(save_path());
    ASSERT_EQ(kept.size(), size);
    EXPECT_NE(kept[0], 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), kept[0]), (std::ptrdiff_t)size) << "a mix of two saves";
}

} // namespace
