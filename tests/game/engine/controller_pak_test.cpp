// Controller Pak save records through the real Controller Pak overrides and
// image, on a temporary controller-1.mpk: the Pak states, the failure and
// check counters, the checksum, the range checks and the note list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "game/engine/controller.hpp"
#include "pak.hpp"
#include "recomp/game.hpp"
#include "testkit/game_test.hpp"

namespace fs = std::filesystem;
using namespace drimzel::controller_pak;
using recomp::GameAddr;

namespace {

const std::string note_name = "DRIMZEL SNOW";

// The stream buffer iterators copy raw bytes without skipping whitespace. A file that cannot be
// opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ControllerPakSave : public testkit::GameTest {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/dzl-pak-save-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        file_ = dir_ / "saves" / "controller-1.mpk";
        recomp::register_config_path(dir_);
        // The image is shared by the whole process. Dropping it after the path is set makes the
        // first access load from this test's own directory.
        drimzel::release_pak();
        // The name fills 12 of the 16 bytes; the other four are zeroed so that the name compares
        // equal as a whole field.
        for (uint32_t i = 0; i < 16; i++)
            rdram.w8(note_name_data + i, i < note_name.size() ? (uint8_t)note_name[i] : 0);
        rdram.bytes(note_extension_data, {'A', 0, 0, 0});
    }
    void TearDown() override {
        // The image is let go before its directory is deleted, and the path is reset so that later
        // tests do not point at a removed directory.
        drimzel::release_pak();
        recomp::register_config_path({});
        fs::remove_all(dir_);
    }

    // Forgets the image and the file: the next call finds a blank pak.
    void blank_pak() {
        // Both steps are needed: with the file left in place the old contents would be loaded
        // again, and with the image left in memory the missing file would not be noticed.
        drimzel::release_pak();
        fs::remove(file_);
    }

    void op(recomp_func_t f, uint32_t port) { call(f, (uint16_t)port); }
    // Returns 0 for a record within the ranges and 1 for one that is refused.
    int32_t validate(uint32_t port) { return call(validateControllerPakSaveData, (int32_t)port); }

    // A note of another game holding `bytes`, filled with its index.
    int add_foreign_note(int32_t bytes) {
        drimzel::ControllerPak::Note note;
        note.company_code = 0x3031;
        note.game_code = 0x54455354; // "TEST"
        // Gives each foreign note a different name. The counter is not reset by blank_pak, so the
        // letters go on through all cases of a test.
        note.name[0] = (uint8_t)('a' + foreign_++);
        int32_t index = -1;
        EXPECT_EQ(drimzel::pak().allocate(note, bytes, index), 0);
        std::vector<uint8_t> fill((size_t)bytes, (uint8_t)index);
        EXPECT_EQ(drimzel::pak().transfer(index, 0, fill, true), 0);
        return index;
    }

    void clear_record(uint32_t port) {
        for (uint32_t i = 0; i < save_record::size; i += 4) rdram.w32(save_data(port) + i, 0);
    }
    // Byte sum of +4..+0x78DF, computed from the bytes read back.
    uint32_t byte_sum(uint32_t port) const {
        // The word at +0 holds the checksum itself and is left out of the sum. At most 30940 bytes
        // of 255 are added, which is far below the 32-bit limit.
        std::vector<uint8_t> b = rdram.read_bytes(save_data(port) + 4, save_record::stored_bytes - 4);
        return std::accumulate(b.begin(), b.end(), 0u);
    }

    fs::path dir_;
    fs::path file_;
    int foreign_ = 0;
};

TEST_F(ControllerPakSave, ProbeFindsThePakOnlyOnPortZero) {
    for (uint32_t port = 0; port < 4; port++) {
        // A value planted beforehand shows that the probe writes the state on each port, including
        // those without a pak.
        rdram.w16(state(port), 0x55);
        op(probeControllerPak, port);
        EXPECT_EQ(rdram.r16(state(port)), port == 0 ? pak_state::present : pak_state::no_pak) << port;
        EXPECT_EQ(rdram.r8(checks(port)), port == 0 ? 0 : 1) << port;
    }
}

// The note needs 121 of the pak's 123 data pages; a full note table is
// reported before free space is looked at.
TEST_F(ControllerPakSave, SaveStatusFollowsFreePagesAndNotes) {
    // A page is 256 bytes, so the note's 0x7900 bytes take 121 pages. Foreign notes of 2 pages
    // leave 123 - 2 = 121, just enough, and 3 pages leave 120. Sixteen one-page notes leave only
    // 107, yet the full table is what gets reported.
    struct Case {
        const char* title;
        std::vector<int32_t> foreign_notes; // bytes of each
        bool own_note;
        uint16_t state;
        uint8_t checks;
    };
    const Case cases[] = {
        {"121 free pages: room for the note", {2 * 256}, false, pak_state::room_for_note, 1},
        {"120 free pages", {3 * 256}, false, pak_state::too_few_pages, 1},
        {"16 notes in use", std::vector<int32_t>(16, 256), false, pak_state::no_free_note, 1},
        {"the game's note exists", {}, true, pak_state::note_found, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        blank_pak();
        for (int32_t bytes : c.foreign_notes) add_foreign_note(bytes);
        // Writing a save is what creates the game's own note, so the status check then has one to
        // find.
        if (c.own_note) op(writeControllerPakSave, 0);
        rdram.w16(state(0), 0x55);
        // Earlier cases and the write above may have moved the counter, so it starts from 0 for
        // the check under test.
        rdram.w8(checks(0), 0);
        op(checkControllerPakSaveStatus, 0);
        EXPECT_EQ(rdram.r16(state(0)), c.state);
        EXPECT_EQ(rdram.r8(checks(0)), c.checks);
    }
    // The identity looked for, as the note table holds it.
    EXPECT_EQ(rdram.r32(identity::address, identity::size_bytes), 0x7900u);
    EXPECT_EQ(rdram.r32(identity::address, identity::game_code), 0x4E445A45u);
    EXPECT_EQ(rdram.r16(identity::address, identity::company_code), 0x5158u);
    EXPECT_EQ(rdram.r8(identity::address, identity::extension[0]), 'A');
    EXPECT_EQ(rdram.read_bytes(identity::name.address(identity::address), note_name.size()),
              std::vector<uint8_t>(note_name.begin(), note_name.end()));
}

TEST_F(ControllerPakSave, WriteThenReadRestoresTheRecordFromDisk) {
    const GameAddr r = save_data(0);
    rdram.w32(r + 4, 12345); // money
    // Fills both halves of the replay area with a pattern that changes from byte to byte, so
    // misplaced or swapped blocks would not compare equal.
    for (uint32_t i = 0; i < 0x3A80 * 2; i++) rdram.w8(save_record::replay_area.address(r) + i, (uint8_t)(i * 7));
    rdram.w8(r + 0x78DF, 0xAB);                                       // the last stored byte
    for (uint32_t i = 0x78E0; i < 0x78F8; i++) rdram.w8(r + i, 0xCD); // never stored
    // A leftover count of 2 shows that a successful write sets the counter back to 0 and does not
    // merely leave it alone.
    rdram.w8(failures(0), 2);

    op(writeControllerPakSave, 0);
    EXPECT_EQ(rdram.r8(failures(0)), 0);
    EXPECT_EQ(rdram.r32(r), byte_sum(0));
    ASSERT_EQ(read_file(file_).size(), 32768u);
    // Taken after the write, so it includes the checksum that the write put at +0.
    const std::vector<uint8_t> written = rdram.read_bytes(r, save_record::stored_bytes);

    // A new run: the image comes from the file.
    drimzel::release_pak();
    // The record is wiped so that a match can come only from the file. The tail gets 0xEE instead
    // of the earlier 0xCD, which shows that the read does not touch bytes past the stored part.
    for (uint32_t i = 0; i < save_record::stored_bytes; i++) rdram.w8(r + i, 0);
    for (uint32_t i = 0x78E0; i < 0x78F8; i++) rdram.w8(r + i, 0xEE);
    rdram.w8(failures(0), 1);
    op(readControllerPakSave, 0);
    EXPECT_EQ(rdram.r8(failures(0)), 0);
    EXPECT_EQ(rdram.r8(checks(0)), 1);
    EXPECT_EQ(rdram.read_bytes(r, save_record::stored_bytes), written);
    EXPECT_EQ(rdram.r8(r + 0x78E0), 0xEE);

    // The note has the game's identity and 121 pages.
    drimzel::ControllerPak::Note note;
    uint32_t size = 0;
    ASSERT_EQ(drimzel::pak().state(rdram.s32(note_number(0)), note, size), 0);
    EXPECT_EQ(size, 0x7900u);
    EXPECT_EQ(note.game_code, 0x4E445A45u);
    EXPECT_EQ(note.company_code, 0x5158u);
}

TEST_F(ControllerPakSave, AllZeroRecordHasChecksumZero) {
    // The old word at +0 must not enter the sum: the remaining bytes are zero, so the result is 0
    // and not a value built from 0xFF bytes.
    rdram.w32(save_data(0), 0xFFFFFFFF);
    op(writeControllerPakSave, 0);
    EXPECT_EQ(rdram.r32(save_data(0)), 0u);
}

// A damaged note fails each read; the check counter moves when the reads
// give up at three failures, and again on a good read.
TEST_F(ControllerPakSave, FailedReadsCountUpToThree) {
    rdram.w32(save_data(0) + 4, 777);
    op(writeControllerPakSave, 0);
    const int32_t note = rdram.s32(note_number(0));
    std::vector<uint8_t> block(32);
    ASSERT_EQ(drimzel::pak().transfer(note, 0, block, false), 0);
    // Byte 5 is the second byte of the big-endian word at +4, so flipping 0x40 there changes the
    // word by 0x400000. The stored checksum stays as it was and no longer matches.
    block[5] ^= 0x40; // the money word, past the checksum
    ASSERT_EQ(drimzel::pak().transfer(note, 0, block, true), 0);

    // The first two failures leave the check counter alone; the third one moves it to 1.
    const uint8_t expected_checks[] = {0, 0, 1};
    for (int i = 0; i < 3; i++) {
        op(readControllerPakSave, 0);
        EXPECT_EQ(rdram.r8(failures(0)), i + 1);
        EXPECT_EQ(rdram.r8(checks(0)), expected_checks[i]);
    }
    EXPECT_EQ(rdram.s32(save_data(0) + 4), 777 ^ 0x400000); // the bytes read stay

    rdram.w32(save_data(0) + 4, 777);
    // Writes the good record over the damaged block and clears the failures, so the next read
    // succeeds and moves the check counter from 1 to 2.
    op(writeControllerPakSave, 0);
    EXPECT_EQ(rdram.r8(failures(0)), 0);
    op(readControllerPakSave, 0);
    EXPECT_EQ(rdram.r8(failures(0)), 0);
    EXPECT_EQ(rdram.r8(checks(0)), 2);
}

// Mended: a record with a good checksum whose index fields lie outside what
// the game writes, as someone could craft in a shared .mpk file: the read
// takes it with those fields brought into range. One field (or slot) per
// case, each in an otherwise zero record; `want` is read back at the same
// offsets.
TEST_F(ControllerPakSave, TheReadBringsIndexFieldsIntoRange) {
    using Bytes = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
    struct Case {
        const char* title;
        Bytes note, want;
    };
    // A replay slot is two big-endian halfwords: a length, then a start within the area. Both
    // count 2-byte units, and the data at the start opens with a halfword holding the packed
    // length.
    constexpr uint32_t level = save_record::pass_level.offset(), status = save_record::course_status.offset(),
                       places = save_record::best_places.offset(), slots = save_record::replay_slots.offset(),
                       area = save_record::replay_area.offset();
    // Status bytes are signed: 0x7F is 127 and goes down to 13, while 0x80 is -128 and goes up to
    // -1, stored as 0xFF. For the slots, start 0x3A70 plus length 0x10 ends exactly at 0x3A80, the
    // size of the area in 2-byte units, and stays; start 0x3A71 ends one past it, and the whole
    // slot is zeroed.
    const Case cases[] = {
        {"pass level 3 stays", {{level, {3}}}, {{level, {3}}}},
        {"pass level 4", {{level, {4}}}, {{level, {3}}}},
        {"pass level 255", {{level, {255}}}, {{level, {3}}}},
        {"status -1 and 13 stay", {{status, {0xFF, 13}}}, {{status, {0xFF, 13}}}},
        {"status 14 of course 11", {{status + 11, {14}}}, {{status + 11, {13}}}},
        {"status 127", {{status + 4, {0x7F}}}, {{status + 4, {13}}}},
        {"status -2", {{status + 5, {0xFE}}}, {{status + 5, {0xFF}}}},
        {"status -128", {{status, {0x80}}}, {{status, {0xFF}}}},
        {"best place 3 stays", {{places + 10, {3}}}, {{places + 10, {3}}}},
        {"best place 4", {{places, {4}}}, {{places, {3}}}},
        {"best place 255 of course 10", {{places + 10, {255}}}, {{places + 10, {3}}}},
        {"empty replay slot with any offset stays", {{slots, {0, 0, 0xFF, 0xFF}}}, {{slots, {0, 0, 0xFF, 0xFF}}}},
        {"replay at the end of the area stays",
         {{slots + 32, {0, 0x10, 0x3A, 0x70}}, {area + 2 * 0x3A70, {0, 4}}},
         {{slots + 32, {0, 0x10, 0x3A, 0x70}}}},
        {"replay past the end of the area",
         {{slots + 32, {0, 0x10, 0x3A, 0x71}}, {area + 2 * 0x3A71, {0, 4}}},
         {{slots + 32, {0, 0, 0, 0}}}},
        {"replay longer than 4096 words", {{slots, {0x10, 0x01, 0, 0}}, {area, {0, 4}}}, {{slots, {0, 0, 0, 0}}}},
        {"packed length 12160 stays",
         {{slots + 4, {0, 0x10, 0, 0x20}}, {area + 0x40, {0x2F, 0x80}}},
         {{slots + 4, {0, 0x10, 0, 0x20}}}},
        {"packed length 12161", {{slots, {0, 0x10, 0, 0x20}}, {area + 0x40, {0x2F, 0x81}}}, {{slots, {0, 0, 0, 0}}}},
        {"packed length 3", {{slots, {0, 0x10, 0, 0}}, {area, {0, 3}}}, {{slots, {0, 0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        clear_record(0);
        for (const auto& [offset, bytes] : c.note) rdram.bytes(save_data(0) + offset, bytes);
        // The write computes a matching checksum over the planted bytes, so the read gets past
        // that test and reaches the index fields.
        op(writeControllerPakSave, 0);
        ASSERT_EQ(rdram.r8(failures(0)), 0);
        // Wiped so that the values compared below come from the note and not from what was planted
        // in memory.
        clear_record(0);
        op(readControllerPakSave, 0);
        EXPECT_EQ(rdram.r8(failures(0)), 0);
        // Only the offsets listed in want are compared; packed lengths planted in the area serve
        // as input and are not looked at again.
        for (const auto& [offset, bytes] : c.want)
            EXPECT_EQ(rdram.read_bytes(save_data(0) + offset, (uint32_t)bytes.size()), bytes);
    }
}

// A record the listed checks refuse keeps its bytes, with the index fields
// in range all the same.
TEST_F(ControllerPakSave, ARefusedRecordKeepsItsBytesWithTheIndexFieldsInRange) {
    rdram.w8(save_data(0), save_record::pass_level, 200);
    // A count of 61 is one above what this last entry accepts. The write stores it all the same;
    // it is the read that refuses it.
    rdram.w8(save_data(0), save_record::score_attack_records[54], 61);
    op(writeControllerPakSave, 0);
    ASSERT_EQ(rdram.r8(failures(0)), 0);
    clear_record(0);
    op(readControllerPakSave, 0);
    EXPECT_EQ(rdram.r8(failures(0)), 1);
    // One failure is below the three at which reads give up, so the check counter has not moved.
    EXPECT_EQ(rdram.r8(checks(0)), 0);
    EXPECT_EQ(rdram.r8(save_data(0), save_record::score_attack_records[54]), 61);
    EXPECT_EQ(rdram.r8(save_data(0), save_record::pass_level), 3);
}

TEST_F(ControllerPakSave, PortsOneToThreeHaveNoPak) {
    rdram.w32(save_data(0) + 4, 1);
    op(writeControllerPakSave, 0);
    // The file is taken after port 0 has saved, so the comparison at the end covers a pak with a
    // real note on it.
    const std::vector<uint8_t> before = read_file(file_);
    for (uint32_t port = 1; port < 4; port++) {
        SCOPED_TRACE(port);
        // A different value per port shows that a failed read leaves the record in memory as it
        // was and does not mix up the ports.
        rdram.w32(save_data(port) + 4, 0x1000 + port);
        op(writeControllerPakSave, port);
        EXPECT_EQ(rdram.r8(failures(port)), 1);
        op(readControllerPakSave, port);
        // Writes and reads share one failure counter per port, so the failed read adds to the
        // failed write.
        EXPECT_EQ(rdram.r8(failures(port)), 2);
        EXPECT_EQ(rdram.r32(save_data(port) + 4), 0x1000 + port);
    }
    EXPECT_EQ(read_file(file_), before);
    EXPECT_EQ(drimzel::pak().used_notes(), 1);
}

// Without room for the note the write fails and no other note changes.
TEST_F(ControllerPakSave, WriteWithoutRoomReachesNoOtherNote) {
    const std::pair<const char*, std::vector<int32_t>> cases[] = {
        {"120 free pages", {3 * 256}},
        {"16 notes in use", std::vector<int32_t>(16, 256)},
    };
    for (const auto& [title, notes] : cases) {
        SCOPED_TRACE(title);
        blank_pak();
        for (int32_t bytes : notes) add_foreign_note(bytes);
        const std::vector<uint8_t> before = read_file(file_);
        rdram.w8(failures(0), 0);
        rdram.w32(save_data(0) + 4, 99);
        op(writeControllerPakSave, 0);
        EXPECT_EQ(rdram.r8(failures(0)), 1);
        // Compares the complete image, so a change to the note table or the page table would show
        // as well as one to a note's data.
        EXPECT_EQ(read_file(file_), before);
    }
}

TEST_F(ControllerPakSave, NoteListDeleteAndFreeSpace) {
    add_foreign_note(256);
    add_foreign_note(512);
    // The filler makes untouched entries recognisable: with two notes on the pak, entry 2 must
    // still hold 0xA5 after the listing.
    for (uint32_t i = 0; i < 16 * note_state_size; i++) rdram.w8(note_states + i, 0xA5);

    op(readControllerPakFileStates, 0);
    EXPECT_EQ(rdram.r32(note_state(0), identity::size_bytes), 256u);
    EXPECT_EQ(rdram.r32(note_state(1), identity::size_bytes), 512u);
    EXPECT_EQ(rdram.r32(note_state(1), identity::game_code), 0x54455354u);
    EXPECT_EQ(rdram.r16(note_state(1), identity::company_code), 0x3031u);
    EXPECT_EQ(rdram.r8(note_state(1), identity::name[0]), 'b');
    EXPECT_EQ(rdram.read_bytes(note_state(2), note_state_size), std::vector<uint8_t>(note_state_size, 0xA5));

    op(updateControllerPakFreeSpaceInfo, 0);
    // Notes of one and two pages leave 123 - 3 = 120 pages, and two of the 16 table places are
    // taken.
    EXPECT_EQ(rdram.s32(free_bytes), 120 * 256);
    EXPECT_EQ(rdram.s32(free_notes), 14);

    rdram.w8(failures(0), 2);
    // The argument is an entry of the list read above, not a port; the outcome is counted on port
    // 0. Deleting entry 1 frees its two pages, so 120 becomes 122.
    op(deleteControllerPakFile, 1);
    EXPECT_EQ(rdram.r8(failures(0)), 0);
    op(updateControllerPakFreeSpaceInfo, 0);
    EXPECT_EQ(rdram.s32(free_bytes), 122 * 256);
    EXPECT_EQ(rdram.s32(free_notes), 15);

    // Entry 2 describes no note: three attempts, three failures.
    op(deleteControllerPakFile, 2);
    // The successful deletion had set the count to 0, so all three failures come from this single
    // call.
    EXPECT_EQ(rdram.r8(failures(0)), 3);
    EXPECT_EQ(drimzel::pak().used_notes(), 1);
}

// One field changed in an otherwise good record of port 2.
TEST_F(ControllerPakSave, RangeChecks) {
    using Writes = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
    struct Case {
        const char* title;
        Writes writes;
        int32_t result;
    };
    // A time is four bytes: minutes, seconds and a two-byte fraction. Time trial and target time
    // groups are 20 bytes, or five times, so t2 + 20 * 10 + 16 is the last time of group 10.
    constexpr uint32_t t1 = save_record::time_trial_records.offset(), t2 = save_record::target_time_records.offset(),
                       tg = save_record::split_records.offset();
    constexpr uint32_t slots = save_record::replay_slots.offset();
    // In a racer byte, bits 0 to 2 and bits 3 to 6 are separate numbers and bit 7 is ignored: 0x2D
    // holds 5 and 5 and passes, 0x85 passes like 5, and 0x06 is refused. Score attack groups have
    // five one-byte counts, so +45 opens group 9 and +54 ends group 10; the limit depends on the
    // group, as 40 passes in group 8 but not in group 9.
    const Case cases[] = {
        {"all zero", {}, 0},
        {"99:59 and fraction 0x6300", {{t1, {99, 59, 0x63, 0x00}}}, 0},
        {"fraction 0x6301", {{t1, {99, 59, 0x63, 0x01}}}, 1},
        {"minutes 0x80 read as negative", {{t1 + 20 * 4 + 8, {0x80, 0, 0, 0}}}, 1},
        {"minutes 100", {{t2, {100, 0, 0, 0}}}, 1},
        {"seconds 60 in the last entry", {{t2 + 20 * 10 + 16, {0, 60, 0, 0}}}, 1},
        {"fraction 0x8000 read as negative", {{tg + 4 * 10, {0, 0, 0x80, 0x00}}}, 1},
        {"good time in the last group entry", {{tg + 4 * 10, {99, 59, 0x63, 0x00}}}, 0},
        {"value 9999", {{save_record::trick_attack_records.offset() + 10 * 10 + 8, {0x27, 0x0F}}}, 0},
        {"value 10000", {{save_record::trick_attack_records.offset() + 10 * 10 + 8, {0x27, 0x10}}}, 1},
        {"racer byte 5 and 5", {{save_record::trick_attack_holders.offset(), {0x2D}}}, 0},
        {"racer byte bit 7", {{save_record::time_trial_holders.offset() + 17, {0x85}}}, 0},
        {"racer byte low bits 6", {{save_record::time_trial_holders.offset() + 17, {0x06}}}, 1},
        {"racer byte bits 3..6 all set", {{save_record::score_attack_holders.offset() + 54, {0x78}}}, 1},
        {"racer byte low bits 7", {{save_record::target_time_holders.offset() + 54, {0x07}}}, 1},
        {"count 40 in group 8", {{save_record::score_attack_records.offset() + 40, {40}}}, 0},
        {"count 40 in group 9", {{save_record::score_attack_records.offset() + 45, {40}}}, 1},
        {"count 30 in group 9", {{save_record::score_attack_records.offset() + 49, {30}}}, 0},
        {"count 60 in group 10", {{save_record::score_attack_records.offset() + 54, {60}}}, 0},
        {"count 61 in group 10", {{save_record::score_attack_records.offset() + 54, {61}}}, 1},
        // The index fields are no part of the check (the read clamps them).
        {"pass level 200", {{save_record::pass_level.offset(), {200}}}, 0},
        {"course status 14", {{save_record::course_status.offset() + 11, {14}}}, 0},
        {"replay past the end of the area", {{slots + 32, {0, 0x10, 0x3A, 0x71}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        clear_record(2);
        // Nothing here updates the word at +0, so it stays 0 even where the other bytes are not.
        // The accepted cases therefore also show that validation looks at ranges and not at the
        // checksum, and port 2 shows that it needs no pak.
        for (const auto& [offset, bytes] : c.writes) rdram.bytes(save_data(2) + offset, bytes);
        EXPECT_EQ(validate(2), c.result);
    }
}

} // namespace
