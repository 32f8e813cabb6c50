// Race record replays: the LZ coder's words, save and load round trips
// through port 0's record replay area, the slot moves and the space check,
// and the bounds a stored replay must keep before it is unpacked.
#include <random>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/race_replay.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel;
using testkit::GameAddr;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;
using rec = controller_pak::save_record;
using controller_pak::replay_slot;
using blk = replay::block;

// Runs the replay coder, save and load on emulated memory and checks both what they write and what
// they must leave alone. A test fills the recording block from a Recording, save packs and
// compresses it into the save record's area and enters it in the slot table, and load unpacks a
// stored stream into another block. Slot sizes and offsets count 16-bit words from the start of
// the area, while GameAddr values count bytes. The fixture resets the heap and empties the record;
// tests that store a replay per case call SetUp again, so that one case's slots do not reach the
// next.
const GameAddr save_record = controller_pak::save_data(0);
const GameAddr area = rec::replay_area.address(save_record);

// The three arrays run in parallel, one byte per frame, and frames() measures only the first, so
// all three need the same length. The two default bytes differ, so a save or load that swapped
// them would show.
struct Recording {
    Bytes first, second, buttons;
    uint8_t character = 3, second_byte = 0x2A;
    size_t frames() const { return first.size(); }
};

// Random inputs, or inputs of a short period that the coder packs well.
Recording make_recording(size_t frames, uint32_t seed, bool periodic) {
    Recording r;
    std::mt19937 gen(seed);
    for (size_t i = 0; i < frames; i++) {
        // With a period of 7 each array repeats at distance 7, so long matches apply and even the
        // longest recording fits the compressed buffer. Random bytes cost about one word each
        // instead.
        size_t k = periodic ? i % 7 : i;
        r.first.push_back(periodic ? (uint8_t)(k * 9) : (uint8_t)gen());
        r.second.push_back(periodic ? (uint8_t)(0x80 - k) : (uint8_t)gen());
        r.buttons.push_back(periodic ? (uint8_t)(0x40 | k) : (uint8_t)gen()); // bit 6 set in many frames
    }
    return r;
}

class ReplayTest : public testkit::GameTest {
protected:
    void SetUp() override {
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
        // A zeroed slot has size 0, so the area starts out empty and a first save lands at offset
        // 0.
        rdram.bytes(save_record, Bytes(rec::size, 0));
    }

    // Stores the new handle in the asset slot and returns the block's base. A block whose handle
    // stood there before stays allocated, so repeated calls take more heap until SetUp starts it
    // afresh.
    GameAddr alloc_slot(int32_t slot, uint32_t size) {
        int32_t h = call(allocRelocatableHeapBlock, size);
        rdram.w16(assets::slot_address(slot), (uint16_t)h);
        return (GameAddr)call(getRelocatableHeapBlockBase, h);
    }

    // Builds the block that save reads. The arrays go to their own fixed offsets, so a short
    // recording leaves the rest of each array as the heap had it.
    void record(const Recording& r) {
        GameAddr b = alloc_slot(replay::recording_slot, blk::size);
        rdram.w32(b, blk::frames, (uint32_t)r.frames());
        rdram.w8(b, blk::valid, 1);
        rdram.w8(b, blk::character, r.character);
        rdram.w8(b, blk::second_byte, r.second_byte);
        rdram.bytes(blk::first_input.address(b), r.first);
        rdram.bytes(blk::second_input.address(b), r.second);
        rdram.bytes(blk::buttons.address(b), r.buttons);
    }
    // The course id selects the slot, so it is set before the call. The result is 0 when the
    // replay was stored and 1 when it was not.
    int32_t save(uint16_t course) {
        rdram.w16(race::course_id, course);
        int32_t result = call(saveRaceRecordReplayData);
        expect_stack_balanced();
        return result;
    }
    // Loads into a fresh block, with a guard block right after it.
    GameAddr load(uint16_t course) {
        GameAddr b = alloc_slot(replay::loaded_slot, blk::size);
        // The fill makes untouched bytes recognisable: a field that reads 0 afterwards was written
        // by the load. The guard is filled before the call too, so that a write past the block's
        // end changes it.
        for (uint32_t i = 0; i < blk::size; i += 4) rdram.w32(b + i, 0x5A5A5A5A);
        guard = alloc_slot(40, guard_size);
        for (uint32_t i = 0; i < guard_size; i += 4) rdram.w32(guard + i, 0xA5A5A5A5);
        rdram.w16(race::course_id, course);
        call(loadCurrentRaceRecordReplayData);
        expect_stack_balanced();
        return b;
    }
    // Has a meaning only after load, which allocates and fills the guard.
    bool guard_intact() const {
        for (uint32_t i = 0; i < guard_size; i += 4) {
            if (rdram.r32(guard + i) != 0xA5A5A5A5u) return false;
        }
        return true;
    }

    uint16_t slot_size(int s) const {
        return rdram.r16(rec::replay_slots[s].address(save_record), replay_slot::size_words);
    }
    uint16_t slot_offset(int s) const {
        return rdram.r16(rec::replay_slots[s].address(save_record), replay_slot::offset_words);
    }
    // Writes the table entry alone and does not compare it with the area, so a test can describe a
    // slot that reaches past the end.
    void set_slot(int s, uint16_t size, uint16_t offset) {
        rdram.w16(rec::replay_slots[s].address(save_record), replay_slot::size_words, size);
        rdram.w16(rec::replay_slots[s].address(save_record), replay_slot::offset_words, offset);
    }
    // Positions are in words: word 0x2000 lies 0x4000 bytes into the area.
    void put_words(uint32_t word, const Words& w) {
        for (size_t i = 0; i < w.size(); i++) rdram.w16(area + 2 * (word + (uint32_t)i), w[i]);
    }
    Words area_words(uint32_t word, size_t n) const {
        Words out;
        for (size_t i = 0; i < n; i++) out.push_back(rdram.r16(area + 2 * (word + (uint32_t)i)));
        return out;
    }
    // Reads the 0x24 bytes of the slot table and the 0x3A80 words of the area in one piece, so
    // comparing two copies shows a changed slot entry as well as a changed stream.
    Bytes replay_region() const { return rdram.read_bytes(rec::replay_slots.address(save_record), 0x24 + 2 * 0x3A80); }

    static constexpr uint32_t guard_size = 0x100;
    GameAddr guard = 0;
};

// ---- The coder ----

TEST_F(ReplayTest, CompressorWords) {
    Bytes seventy(70, 'x');
    struct Case {
        std::string name;
        Bytes source;
        Words words;
    };
    // The first word is the unpacked length. After it, a literal is the byte itself, and a match
    // has its length in the upper six bits and its distance in the lower ten. 0x0C01 is length 3
    // at distance 1, which turns one literal into four equal bytes. In the third case a, b and c
    // are literals, then "ab" is copied from distance 3 and the last "ab" from distance 2.
    const std::vector<Case> cases = {
        {"a literal, then a match into the bytes being matched", {0x61, 0x61, 0x61, 0x61}, {4, 0x61, 0x0C01}},
        {"no repeated byte: one literal each", {1, 2, 3, 4, 5, 0xFF}, {6, 1, 2, 3, 4, 5, 0xFF}},
        {"equal matches at distances 2 and 5: the nearer",
         {'a', 'b', 'c', 'a', 'b', 'a', 'b'},
         {7, 'a', 'b', 'c', 2 << 10 | 3, 2 << 10 | 2}},
        {"matches of at most 63 bytes, the last cut at the end", seventy, {70, 'x', 63 << 10 | 1, 6 << 10 | 1}},
    };
    const GameAddr src = 0x80300000u, dst = 0x80310000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdram.bytes(src, c.source);
        int32_t n = call(compressRaceRecordReplayData, src, (int32_t)c.source.size(), dst);
        ASSERT_EQ(n, (int32_t)c.words.size());
        Words got;
        for (int32_t i = 0; i < n; i++) got.push_back(rdram.r16(dst + 2 * i));
        EXPECT_EQ(got, c.words);
        expect_stack_balanced();
    }
}

// A stream that would need more than 4096 words fails and writes nothing
// past the compressed buffer (the heap's records follow it).
TEST_F(ReplayTest, CompressorStopsAtItsBuffer) {
    std::mt19937 gen(5);
    // Random bytes hold few repeats, so a full packed buffer needs nearly a word per byte, far
    // more than the compressed buffer has.
    Bytes noise(replay::packed_capacity);
    for (auto& b : noise) b = (uint8_t)gen();
    rdram.bytes(replay::packed_buffer, noise);
    // The capacity counts words, so it is doubled to reach the first byte after the buffer.
    const GameAddr after = replay::compressed_buffer + 2 * replay::compressed_capacity;
    Bytes heap_records = rdram.read_bytes(after, 64);
    EXPECT_EQ(
        call(compressRaceRecordReplayData, replay::packed_buffer, (int32_t)noise.size(), replay::compressed_buffer),
        -1);
    EXPECT_TRUE(rdram.read_bytes(after, 64) == heap_records);
}

// ---- Save and load ----

TEST_F(ReplayTest, SavedReplaysLoadBackWithoutBit6) {
    struct Case {
        std::string name;
        uint16_t course;
        Recording r;
    };
    const std::vector<Case> cases = {
        {"no frames", 4, make_recording(0, 1, false)},
        {"one frame", 0, make_recording(1, 2, false)},
        {"random frames on course 8", 8, make_recording(600, 3, false)},
        {"random frames on course 9", 9, make_recording(800, 4, false)},
        {"the longest recording", 6, make_recording(replay::max_saved_frames, 5, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        record(c.r);
        ASSERT_EQ(save(c.course), 0);
        int s = replay::slot_for_course(c.course);
        EXPECT_EQ(slot_offset(s), 0);
        // Four header bytes (two of frame count and two single bytes) and three bytes per frame:
        // 600 frames give 1804.
        uint32_t packed_length = 4 + 3 * (uint32_t)c.r.frames();
        EXPECT_EQ(area_words(0, 1), Words{(uint16_t)packed_length});
        EXPECT_EQ(rdram.r16(replay::packed_buffer), c.r.frames());
        // An empty handle here shows that the save has given back its temporary copy of the area.
        EXPECT_EQ(rdram.s16(assets::slot_address(replay::area_copy_slot)), -1);

        GameAddr b = load(c.course);
        EXPECT_EQ(rdram.r8(b, blk::valid), 1);
        EXPECT_EQ(rdram.s32(b, blk::position), 0);
        EXPECT_EQ(rdram.s32(b, blk::frames), (int32_t)c.r.frames());
        EXPECT_EQ(rdram.r8(b, blk::course), c.course);
        EXPECT_EQ(rdram.r8(b, blk::character), c.r.character);
        EXPECT_EQ(rdram.r8(b, blk::second_byte), c.r.second_byte);
        EXPECT_EQ(rdram.r8(b, blk::third_byte), 0);
        Bytes buttons = c.r.buttons;
        // Each button byte comes back with bit 6 cleared: 0x43 is loaded as 0x03.
        for (auto& x : buttons) x &= 0xBF;
        EXPECT_TRUE(rdram.read_bytes(blk::first_input.address(b), c.r.frames()) == c.r.first);
        EXPECT_TRUE(rdram.read_bytes(blk::second_input.address(b), c.r.frames()) == c.r.second);
        EXPECT_TRUE(rdram.read_bytes(blk::buttons.address(b), c.r.frames()) == buttons);
        EXPECT_TRUE(guard_intact());
    }
}

TEST_F(ReplayTest, SavesThatAreNotStoredLeaveTheAreaAlone) {
    // A stream stored away from offset 0 makes a repack visible, since packing would move slot 2
    // to a lower offset.
    put_words(0x2000, {0x1111, 0x2222});
    set_slot(2, 0x10, 0x2000);
    struct Case {
        std::string name;
        uint16_t course;
        size_t frames;
    };
    const std::vector<Case> cases = {
        {"one frame more than the packed buffer holds", 2, replay::max_saved_frames + 1},
        {"course 7 has no slot", 7, 10},
        {"course id past the last course", 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes before = replay_region();
        record(make_recording(c.frames, 9, true));
        EXPECT_EQ(save(c.course), 1);
        EXPECT_TRUE(replay_region() == before);
    }
}

// A stored slot that reaches past the area (a record that did not pass the
// read's checks) is not copied from: the save fails instead.
TEST_F(ReplayTest, SaveWithAStoredSlotPastTheAreaIsNotStored) {
    // 0x3A00 + 0x100 is 0x3B00, past the area's 0x3A80 words. With size 0x80, as set further down,
    // the slot ends exactly at 0x3A80 and is accepted.
    set_slot(4, 0x100, 0x3A00);
    record(make_recording(10, 9, true));
    Bytes before = replay_region();
    EXPECT_EQ(save(2), 1);
    EXPECT_TRUE(replay_region() == before);
    set_slot(4, 0x80, 0x3A00);
    EXPECT_EQ(save(2), 0);
    // Slot 3 is empty, so slot 4 follows directly after the new stream in slot 2.
    EXPECT_EQ(slot_offset(4), slot_size(2));
}

// Without heap space for the area's copy the save is not stored.
TEST_F(ReplayTest, SaveWithoutHeapSpaceForTheCopyIsNotStored) {
    put_words(0x2000, {0x1111, 0x2222});
    set_slot(2, 0x10, 0x2000);
    record(make_recording(30, 4, false));
    GameAddr recording = rdram.r32(heap::record_address((uint32_t)rdram.s16(assets::slot_address(43))) + 8);
    // The end of the recording block is rounded up to 16, as the heap rounds its sizes. The
    // allocation below then leaves 0x10 bytes free, too few for a copy of the area.
    uint32_t left = heap::arena_end - (recording + blk::size + 15) / 16 * 16;
    ASSERT_GE(call(allocRelocatableHeapBlock, left - 0x10), 0);
    Bytes before = replay_region();
    EXPECT_EQ(save(0), 1);
    EXPECT_TRUE(replay_region() == before);
    EXPECT_EQ(rdram.s16(assets::slot_address(replay::area_copy_slot)), -1);
}

// The other courses' replays move so that the area stays packed in slot
// order; empty slots keep their offsets.
TEST_F(ReplayTest, SaveRepacksTheOtherSlots) {
    // The two streams use separate value ranges, so after the move each word still tells its
    // stream and its position in it.
    Words three(0x600), one(0x700);
    for (size_t i = 0; i < three.size(); i++) three[i] = (uint16_t)(0x3000 + i);
    for (size_t i = 0; i < one.size(); i++) one[i] = (uint16_t)(0x1000 + i);
    put_words(0x1000, three);
    set_slot(3, 0x600, 0x1000);
    // The new stream of 40 random frames takes at most 1 + 124 words, less than 0x100, so slot 1
    // moves down by less than its own length. Its old and new places overlap, and no word may be
    // lost in that.
    put_words(0x0100, one);
    set_slot(1, 0x700, 0x0100);
    set_slot(5, 0, 0x1234);
    // Course 0's old replay is replaced.
    put_words(0x2000, {12, 0x61, 0x61});
    // The old stream lies behind the others, yet the new one must come first: the order follows
    // the slot number, not the former offset.
    set_slot(0, 0x300, 0x2000);

    record(make_recording(40, 7, false));
    ASSERT_EQ(save(0), 0);
    uint16_t w = slot_size(0);
    EXPECT_GT(w, 0);
    EXPECT_EQ(slot_offset(0), 0);
    EXPECT_EQ(area_words(0, 1), Words{4 + 3 * 40});
    EXPECT_EQ(slot_offset(1), w);
    EXPECT_EQ(slot_size(1), 0x700);
    EXPECT_EQ(area_words(w, 0x700), one);
    EXPECT_EQ(slot_offset(3), w + 0x700);
    EXPECT_EQ(slot_size(3), 0x600);
    EXPECT_EQ(area_words(w + 0x700, 0x600), three);
    EXPECT_EQ(slot_size(5), 0);
    EXPECT_EQ(slot_offset(5), 0x1234);
}

// Each slot counts the larger of its size and its reservation, the current
// course's slot with the new size.
TEST_F(ReplayTest, SpaceCheckCountsTheNewSizeAndTheReservations) {
    // Reservations of all slots but course 9's and slot 0's extra words.
    constexpr uint32_t others = 7 * 0x580 + 0x300;
    struct Case {
        std::string name;
        size_t frames;
        bool periodic;
        int extra_over; // words over a total of exactly the area
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"a record larger than its reservation, filling the area", 900, false, 0, 0},
        {"the same one word over", 900, false, 1, 1},
        {"a record smaller than its reservation counts the reservation", 10, true, 0, 0},
        {"the same one word over", 10, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Recording r = make_recording(c.frames, 11, c.periodic);
        // The new record's size, from a save into an empty area.
        record(r);
        // A trial save measures the compressed size, which depends on the data. Slot 8 is then
        // cleared, so that the save under test starts without it.
        ASSERT_EQ(save(9), 0);
        uint32_t w = slot_size(8);
        // Random frames must exceed the reservation of 0x300 words and periodic ones must not, or
        // the case would not test what its name says.
        ASSERT_EQ(w > 0x300, !c.periodic) << w;
        set_slot(8, 0, 0);

        uint32_t counted = std::max(w, 0x300u);
        // The sum in others already holds slot 0's reservation of 0x580, so slot 0 gets that plus
        // all words still free. For the small record 0x3A80 - 0x2980 - 0x300 leaves 0xE00, so slot
        // 0 is 0x1380 words and the total is exactly the area. extra_over then tips it over by
        // one.
        uint32_t slot0 = 0x580 + (0x3A80 - others - counted) + (uint32_t)c.extra_over;
        set_slot(0, (uint16_t)slot0, 0);
        Bytes before = replay_region();
        EXPECT_EQ(save(9), c.result);
        if (c.result == 1) {
            EXPECT_TRUE(replay_region() == before);
        } else {
            EXPECT_EQ(slot_size(8), w);
            // The slots between are empty and take no room in the area, though their reservations
            // count in the check.
            EXPECT_EQ(slot_offset(8), slot0);
        }
    }
}

// ---- Bounds of a stored replay ----

TEST_F(ReplayTest, LoadRejectsReplaysOutsideTheirBounds) {
    struct Case {
        std::string name;
        uint16_t course;
        uint16_t size, offset;
        Words stream;
        bool valid;
    };
    // Length 4, then four literals: a frame count of 0 in two bytes, character 5, which is the
    // last accepted one, and second byte 6.
    const Words header_only = {4, 0, 0, 5, 6};
    // A full packed buffer whose frame count is 0xFFFF: unpacked as it says,
    // its arrays would run far past the block.
    Words full = {12160, 0xFF, 0xFF, 1, 2};
    // Four literals and 192 * 63 = 12096 copied bytes make 12100, and the last match adds 60 to
    // reach 12160. The length is therefore in bounds, which leaves the frame count as the reason
    // to reject the stream.
    for (int i = 0; i < 192; i++) full.push_back(63 << 10 | 1);
    full.push_back((12156 - 192 * 63) << 10 | 1);
    // The stream of length 7 holds three bytes after its header, enough for one frame, while its
    // count says 255. The one of length 6 would grow to 1 + 63 = 64 bytes.
    const std::vector<Case> cases = {
        {"a header and no frames", 2, 5, 0x100, header_only, true},
        {"a character past the six characters", 2, 5, 0x100, {4, 0, 0, 6, 6}, false},
        {"packed length past the packed buffer", 2, 5, 0x100, {12161, 0, 0, 5, 6}, false},
        {"packed length shorter than the header", 2, 5, 0x100, {3, 0, 0, 5}, false},
        {"a match before the first byte", 2, 5, 0x100, {10, 1 << 10 | 1, 0, 0}, false},
        {"a match past the packed length", 2, 5, 0x100, {6, 'a', 63 << 10 | 1}, false},
        {"a frame count past the packed length", 2, 8, 0x100, {7, 0, 0xFF, 1, 2, 3, 4, 5}, false},
        {"a frame count that would fill past the block", 2, (uint16_t)full.size(), 0x100, full, false},
        {"a slot past the end of the area", 2, 0x100, 0x3A00, header_only, false},
        {"a slot larger than the compressed buffer", 2, 4097, 0x100, header_only, false},
        {"a stream that ends before its packed length", 2, 3, 0x100, {10, 'a', 'b'}, false},
        {"course 7 has no slot", 7, 5, 0x100, header_only, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // For course 7 an acceptable stream goes into slot 2, to show that the load does not fall
        // back on another course's slot.
        int s = c.course == 7 ? 2 : replay::slot_for_course(c.course);
        set_slot(s, c.size, c.offset);
        put_words(c.offset, c.stream);
        drimzel::log::Capture logged;
        GameAddr b = load(c.course);
        std::string err = logged.text();
        EXPECT_TRUE(guard_intact());
        EXPECT_EQ(rdram.s32(b, blk::position), 0);
        EXPECT_EQ(rdram.r8(b, blk::valid), c.valid ? 1 : 0);
        if (c.valid) {
            EXPECT_EQ(rdram.s32(b, blk::frames), 0);
            EXPECT_EQ(rdram.r8(b, blk::character), 5);
            EXPECT_EQ(rdram.r8(b, blk::second_byte), 6);
            EXPECT_TRUE(err.empty()) << err;
        } else {
            // A rejected replay still has its frame count set to 0 in place of the fill pattern.
            EXPECT_EQ(rdram.s32(b, blk::frames), 0);
            EXPECT_NE(err.find("the replay is not used"), std::string::npos) << err;
            // Nothing of the recording block past its header was written.
            EXPECT_EQ(rdram.r32(blk::first_input.address(b) + 3), 0x5A5A5A5Au);
        }
    }
}

} // namespace
