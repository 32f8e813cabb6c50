// Racer input from the controllers, the recorded formats played back
// against what was recorded, their limits, a block the heap moves between
// frames, and a recording that goes through the course record's save and
// load.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "game/engine/controller.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/race_replay.hpp"
#include "game/engine/random.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/session.hpp"
#include "game/racers/racer_update.hpp"
#include "racer_fixture.hpp"
#include "testkit/race.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
using testkit::race::racer_at;
namespace race = drimzel::race;
namespace gi = drimzel::game_tasks::input;
using history = drimzel::replay::block;

// One frame of controller data. The held word is 32 bits wide because the direction bits derived
// from the stick, 0x10000 to 0x80000, sit above the 16 button bits. The defaulted comparison lets
// a whole frame be checked with one EXPECT_EQ.
struct Input {
    uint32_t held;
    int8_t x, y;
    bool operator==(const Input&) const = default;
};
// GoogleTest finds this printer by argument lookup when a comparison fails. The stick values are
// cast to int because an int8_t would be streamed as a character.
void PrintTo(const Input& i, std::ostream* os) {
    *os << std::hex << "{0x" << i.held << ", " << std::dec << (int)i.x << ", " << (int)i.y << "}";
}

// The buttons that survive recording: 0x8000, 0x4000, 0x2000 and the low four bits. The remaining
// button bits are lost in both recorded formats.
constexpr uint32_t seven_buttons = 0xE00F;

class InputTest : public racerfix::RacerTest {
protected:
    // The order matters: the racer memory is zeroed first, then each racer gets its index, which
    // the zero fill would otherwise wipe. The flow word is 0 so that no start hold zeroes the
    // input. One test also calls this between formats to start from clean racers.
    void SetUp() override {
        RacerTest::SetUp();
        rdram.bytes(racers, std::vector<uint8_t>(racer_count * rp::size, 0));
        for (uint32_t i = 0; i < racer_count; i++) rdram.w16(racer_at(i), rp::racer_index, (uint16_t)i);
        rdram.w32(race::flow_result_word, 0);
    }

    // Writes what the input task would leave for a port: the held words are four bytes apart, the
    // stick values are single bytes in two separate arrays.
    void controller(uint32_t port, Input in) {
        rdram.w32(gi::held + 4 * port, in.held);
        rdram.w8(gi::stick_x + port, (uint8_t)in.x);
        rdram.w8(gi::stick_y + port, (uint8_t)in.y);
    }
    void update(uint32_t racer) {
        call(updateRacePlayerInput, racer_at(racer));
        expect_stack_balanced();
    }
    Input racer_input(uint32_t racer) const {
        const GameAddr r = racer_at(racer);
        return {rdram.r32(r, rp::held_input), (int8_t)rdram.r8(r, rp::stick_x), (int8_t)rdram.r8(r, rp::stick_y)};
    }
    uint32_t pressed(uint32_t racer) const { return rdram.r32(racer_at(racer), rp::pressed_input); }

    // Allocates a heap block and stores its 16-bit handle in the asset slot, which is how the code
    // under test finds the block. The returned address holds only until the heap moves the block;
    // after a compaction it has to be fetched again with slot_base.
    GameAddr alloc_slot(int32_t slot, uint32_t bytes) {
        const int32_t h = call(allocRelocatableHeapBlock, bytes);
        EXPECT_GE(h, 0);
        rdram.w16(drimzel::assets::slot_address(slot), (uint16_t)h);
        return slot_base(slot);
    }
    GameAddr slot_base(int32_t slot) {
        return (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)rdram.s16(drimzel::assets::slot_address(slot)));
    }
    // A history block as the race flow prepares it: cursor 0, active, zeros.
    GameAddr history_block(int32_t slot) {
        const GameAddr b = alloc_slot(slot, history::size);
        rdram.bytes(b, std::vector<uint8_t>(history::size, 0));
        rdram.w8(b, history::valid, 1);
        return b;
    }

    // Random controller input with every button and stick value possible.
    static std::vector<Input> random_inputs(size_t n, uint32_t seed) {
        // The fixed seed makes each run see the same frames. The braces of the push_back fix the
        // order of the three draws from left to right, so the sequence does not depend on the
        // compiler. The mask leaves the direction bits clear, as they are to come from the stick.
        std::mt19937 gen(seed);
        std::vector<Input> out;
        for (size_t i = 0; i < n; i++) out.push_back({(uint32_t)gen() & 0xFFFFu, (int8_t)gen(), (int8_t)gen()});
        return out;
    }
    // The comparisons are strict, so 26 and -26 give no direction while 27 and -27 do. A diagonal
    // sets two bits: x 100 and y 100 give 0x40000 | 0x10000 = 0x50000.
    static uint32_t directions(int8_t x, int8_t y) {
        return (x > 26 ? 0x40000u : 0) | (x < -26 ? 0x80000u : 0) | (y > 26 ? 0x10000u : 0) | (y < -26 ? 0x20000u : 0);
    }
    // What a racer reads back: the stored buttons and the stick's directions.
    static Input played(Input in, uint32_t buttons = seven_buttons) {
        // The stick values come back unchanged and the direction bits are worked out from them
        // again. Held 0xFFFF with the stick at 100, 100 is expected as 0xE00F | 0x50000 = 0x5E00F.
        return {(in.held & buttons) | directions(in.x, in.y), in.x, in.y};
    }
};

// ---- Controller input ----

TEST_F(InputTest, StickDirectionsAreRederivedFromTheStick) {
    struct Case {
        int8_t x, y;
        uint32_t bits;
    };
    // Each axis is tried on both sides of its threshold, then at the extremes of int8_t. For 127,
    // -128 the bits are 0x40000 | 0x20000 = 0x60000, and for -128, 127 they are 0x80000 | 0x10000
    // = 0x90000.
    const Case cases[] = {
        {26, 0, 0},        {27, 0, 0x40000},     {-26, 0, 0},          {-27, 0, 0x80000}, {0, 27, 0x10000},
        {0, -27, 0x20000}, {127, -128, 0x60000}, {-128, 127, 0x90000}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.x << ", " << (int)c.y);
        // The source's own direction bits and bits above them are replaced.
        controller(0, {0xF8000u, c.x, c.y});
        update(0);
        EXPECT_EQ(racer_input(0), (Input{0x8000u | c.bits, c.x, c.y}));
    }
}

TEST_F(InputTest, PressedIsNewlyHeldAndTheHoldZeroesEverything) {
    rdram.w8(racer_at(1), rp::is_computer_controlled, 1); // a computer racer reads its port too
    controller(1, {0x8000, 40, 0});
    update(1);
    EXPECT_EQ(pressed(1), 0x48000u);
    // The controller has not changed, so the previous frame's input equals the held one and
    // nothing is newly pressed.
    update(1);
    EXPECT_EQ(pressed(1), 0u) << "A and the stick were held last frame";

    rdram.w32(race::flow_result_word, input::start_hold);
    update(1);
    EXPECT_EQ(racer_input(1), (Input{0, 0, 0}));
    EXPECT_EQ(pressed(1), 0u);
    // The hold clears the previous input along with the rest. That is why a button kept down
    // throughout shows up as a fresh press on the first frame after the hold.
    EXPECT_EQ(rdram.r32(racer_at(1), rp::previous_input), 0u);
    rdram.w32(race::flow_result_word, 0);
    update(1);
    EXPECT_EQ(pressed(1), 0x48000u) << "held through the hold counts as pressed after it";

    rdram.w32(racer_at(1), rp::state_flags, state_flag::finished);
    // The controller still holds 0x8000 and the stick, so the zeros come from the finished flag.
    // The second pass shows that they stay.
    for (int k = 0; k < 2; k++) {
        update(1);
        EXPECT_EQ(racer_input(1), (Input{0, 0, 0}));
        EXPECT_EQ(pressed(1), 0u);
    }
}

TEST_F(InputTest, TimerBonusCountsNewDirectionsAndAOrB) {
    uint32_t draws = 0;
    std::vector<int32_t> draw_values;
    // Random draws come from the case's list. Drawing more often than the list allows makes at()
    // throw, and drawing less often fails the count check at the end of the loop.
    testkit::fake(randomNextMain, [&](uint8_t*, recomp_context* c) { recomp::ret(c, draw_values.at(draws++)); });
    struct Case {
        const char* name;
        uint8_t computer;
        uint32_t previous, held;
        std::vector<int32_t> draws;
        int32_t bonus;
    };
    // A new direction gives one and a new A or B gives one, so 0x44000 after 0 gives 2, while two
    // new directions in 0x50000 still give 1. A computer racer draws once even with nothing new;
    // with the same input, draw 0x84 yields 1 and draw 0x85 yields 2.
    const Case cases[] = {
        {"new direction and B", 0, 0, 0x44000, {}, 2},
        {"direction held, A new", 0, 0x40000, 0x48000, {}, 1},
        {"A held", 0, 0x8000, 0x8000, {}, 0},
        {"a new C button", 0, 0, 0x0008, {}, 0},
        {"two new directions count once", 0, 0, 0x50000, {}, 1},
        {"pressedInput is not read", 0, 0x4000, 0x4000, {}, 0},
        {"computer, draw with low bits 0", 1, 0, 0x44000, {0x84}, 1},
        {"computer, draw with low bits set", 1, 0, 0x44000, {0x85}, 2},
        {"computer, nothing new", 1, 0, 0, {0x02}, 0},
    };
    const GameAddr r = racer_at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draws = 0;
        draw_values = c.draws;
        rdram.w8(r, rp::is_computer_controlled, c.computer);
        rdram.w32(r, rp::previous_input, c.previous);
        rdram.w32(r, rp::held_input, c.held);
        // All bits are set as pressed, so a function that used this field instead of comparing
        // held with previous input would return a bonus in the cases that expect 0.
        rdram.w32(r, rp::pressed_input, 0xFFFFFFFFu);
        EXPECT_EQ(call(getRaceInputTimerDecrementBonus, r), c.bonus);
        EXPECT_EQ(draws, c.draws.size());
    }
}

// ---- Recording and playback ----

TEST_F(InputTest, RandomInputPlaysBackMaskedToSevenButtons) {
    const std::vector<Input> inputs = random_inputs(600, 7);
    struct Format {
        const char* name;
        uint8_t record_mode, source;
    };
    // Record modes 1 and 3 both write the history block and are played back from the same source.
    // The replay track uses one selector value for recording and for playback.
    for (Format f : {Format{"history", 1, input::play_recording}, Format{"history, mode 3", 3, input::play_recording},
                     Format{"replay track", input::replay_track_selector, input::replay_track_selector}}) {
        SCOPED_TRACE(f.name);
        SetUp();
        const GameAddr block = f.source == input::play_recording ? history_block(drimzel::replay::recording_slot)
                                                                 : alloc_slot(replay_track_slot, replay_track::size);
        // Racer 0 records; for the track, racer 2 records a reversed copy at the same time.
        const uint32_t second = f.source == input::replay_track_selector ? 2 : 0;
        // For the history formats second is 0, so this loop and the ones like it below simply
        // handle racer 0 twice.
        for (uint32_t r : {0u, second}) rdram.w8(racer_at(r), rp::input_record_mode, f.record_mode);
        for (size_t i = 0; i < inputs.size(); i++) {
            controller(0, inputs[i]);
            update(0);
            if (second != 0) {
                // The reversed order gives the two racers different data on nearly every frame, so
                // a track written to or read from the other racer's part would not match.
                controller(second, inputs[inputs.size() - 1 - i]);
                update(second);
            }
        }
        // The two formats keep their cursor in different places: the history block holds its own
        // position and frame count, while the replay track relies on the replay_frame of each
        // racer. Rewinding therefore differs too.
        if (f.source == input::play_recording) {
            EXPECT_EQ(rdram.s32(block, history::position), 600);
            EXPECT_EQ(rdram.s32(block, history::frames), 600);
            rdram.w32(block, history::position, 0); // the ghost replay restarts the cursor
        } else {
            EXPECT_EQ(rdram.s16(racer_at(0), rp::replay_frame), 600);
            for (uint32_t r : {0u, second}) rdram.w16(racer_at(r), rp::replay_frame, 0);
        }
        for (uint32_t r : {0u, second}) {
            rdram.w8(racer_at(r), rp::input_record_mode, 0);
            rdram.w8(racer_at(r), rp::input_playback_source, f.source);
        }
        for (uint32_t p = 0; p < racer_count; p++) controller(p, {0xFFFF, 100, 100}); // not read
        for (size_t i = 0; i < inputs.size(); i++) {
            SCOPED_TRACE(i);
            update(0);
            ASSERT_EQ(racer_input(0), played(inputs[i]));
            if (second != 0) {
                update(second);
                ASSERT_EQ(racer_input(second), played(inputs[inputs.size() - 1 - i]));
            }
        }
    }
}

TEST_F(InputTest, ButtonByteHoldsSevenButtons) {
    const GameAddr block = history_block(drimzel::replay::recording_slot);
    rdram.w8(racer_at(0), rp::input_record_mode, 1);
    // The stored byte is not a plain shift of the button word: 0x8000 becomes 0x10, 0x4000 becomes
    // 0x20, 0x2000 becomes 0x40 and 0x0001 becomes 0x08, so 0x8001 gives 0x18. Buttons outside the
    // seven add nothing, and 0xFFFF gives 0x7F with the top bit clear.
    const std::pair<uint32_t, uint8_t> cases[] = {
        {0x8001, 0x18}, {0x1000, 0x00}, {0x0010, 0x00}, {0x2000, 0x40},
        {0x4000, 0x20}, {0x000F, 0x0F}, {0x0F20, 0x00}, {0xFFFF, 0x7F},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        controller(0, {cases[i].first, 0, 0});
        update(0);
        EXPECT_EQ(rdram.r8(history::buttons[(uint32_t)i].address(block)), cases[i].second)
            << std::hex << cases[i].first;
    }
}

TEST_F(InputTest, ReplayTrackEndsAt2400Frames) {
    const GameAddr track = alloc_slot(replay_track_slot, replay_track::size);
    // A nonzero fill makes any stray write visible, including one that stores zeros.
    rdram.bytes(track, std::vector<uint8_t>(replay_track::size, 0x11));
    const GameAddr r = racer_at(1);
    rdram.w8(r, rp::input_record_mode, input::replay_track_selector);
    // Frame 2399 is the last that fits. Starting there avoids recording the whole track.
    rdram.w16(r, rp::replay_frame, 2399);
    controller(1, {0x8000, 5, -5});
    update(1);
    EXPECT_EQ(rdram.s16(r, rp::replay_frame), 2400);
    const GameAddr last = replay_track::frame_address(track, 1, 2399);
    // A track frame is three bytes: buttons, then x, then y. Here 0x8000 packs to 0x10 and -5 is
    // stored as 0xFB.
    EXPECT_EQ(rdram.read_bytes(last, 3), (std::vector<uint8_t>{0x10, 5, 0xFB}));
    const std::vector<uint8_t> before = rdram.read_bytes(track, replay_track::size);
    // With the cursor at 2400 the frame is dropped: neither the cursor nor a byte of the track
    // changes.
    update(1);
    EXPECT_EQ(rdram.s16(r, rp::replay_frame), 2400);
    EXPECT_EQ(rdram.read_bytes(track, replay_track::size), before);

    // Playback past the end gives zero input every frame.
    rdram.w8(r, rp::input_record_mode, 0);
    rdram.w8(r, rp::input_playback_source, input::replay_track_selector);
    for (int k = 0; k < 2; k++) {
        update(1);
        EXPECT_EQ(racer_input(1), (Input{0, 0, 0}));
        EXPECT_EQ(rdram.s16(r, rp::replay_frame), 2400);
    }
}

TEST_F(InputTest, HistoryEndsAt4500FramesAndAnInactiveBlockHoldsTheLastInput) {
    const GameAddr block = history_block(drimzel::replay::recording_slot);
    rdram.w8(racer_at(0), rp::input_record_mode, 1);
    rdram.w32(block, history::position, 4499);
    controller(0, {0x4000, -40, 30});
    update(0);
    EXPECT_EQ(rdram.s32(block, history::position), 4500);
    EXPECT_EQ(rdram.s32(block, history::frames), 4500);
    EXPECT_EQ(rdram.r8(history::buttons[4499].address(block)), 0x20);
    // The stick and button arrays take one byte per frame each, so 3 * 4500 bytes cover all three.
    // The copy is compared after the next update to show that the full block is not written.
    const std::vector<uint8_t> arrays = rdram.read_bytes(history::first_input.address(block), 3 * 4500);
    // The first frame that no longer fits clears the valid byte and leaves position and count at
    // 4500. The full block is thereby marked inactive, unlike the replay track, whose cursor
    // merely stops.
    update(0);
    EXPECT_EQ(rdram.r8(block, history::valid), 0);
    EXPECT_EQ(rdram.s32(block, history::position), 4500);
    EXPECT_EQ(rdram.s32(block, history::frames), 4500);
    EXPECT_EQ(rdram.read_bytes(history::first_input.address(block), 3 * 4500), arrays);

    // Playback of the inactive block keeps the racer's input as it is.
    rdram.w32(block, history::position, 0);
    rdram.w8(racer_at(0), rp::input_record_mode, 0);
    rdram.w8(racer_at(0), rp::input_playback_source, input::play_recording);
    const Input before = racer_input(0);
    update(0);
    EXPECT_EQ(racer_input(0), before);
    // The same input was held on the frame before, so keeping it yields no new press.
    EXPECT_EQ(pressed(0), 0u);
    EXPECT_EQ(rdram.s32(block, history::position), 0);

    // As does a cursor at the end of an active one.
    rdram.w8(block, history::valid, 1);
    rdram.w32(block, history::position, 4500);
    update(0);
    EXPECT_EQ(racer_input(0), before);
}

TEST_F(InputTest, BlockMovedByTheHeapBetweenFrames) {
    // The filler is allocated first so that freeing it later leaves a gap and the compaction has a
    // reason to move the history block.
    const int32_t filler = call(allocRelocatableHeapBlock, 0x4000); // larger than the block: no overlap
    const GameAddr first = history_block(drimzel::replay::loaded_slot);
    const std::vector<Input> inputs = random_inputs(4, 11);
    for (uint32_t i = 0; i < inputs.size(); i++) {
        // The frames are written straight into the block's arrays, so this test depends on
        // playback alone and not on the recorder.
        rdram.w8(history::first_input[i].address(first), (uint8_t)inputs[i].x);
        rdram.w8(history::second_input[i].address(first), (uint8_t)inputs[i].y);
        rdram.w8(history::buttons[i].address(first), input::button_byte(inputs[i].held));
    }
    rdram.w8(racer_at(0), rp::input_playback_source, input::play_stored_record);
    update(0);
    EXPECT_EQ(racer_input(0), played(inputs[0]));
    call(freeRelocatableHeapBlock, filler);
    call(compactRelocatableHeap);
    const GameAddr moved = slot_base(drimzel::replay::loaded_slot);
    // If the heap had left the block in place, the rest of the test would pass without showing
    // anything, so it stops here.
    ASSERT_NE(moved, first);
    // Code that kept the old address across frames would now read zeros and fail to match the
    // remaining inputs.
    rdram.bytes(first, std::vector<uint8_t>(history::size, 0)); // what was left behind
    for (uint32_t i = 1; i < inputs.size(); i++) {
        update(0);
        EXPECT_EQ(racer_input(0), played(inputs[i])) << i;
    }
    // One advance happened before the move and three after it, so the cursor of 4 shows that it
    // travelled with the block.
    EXPECT_EQ(rdram.s32(moved, history::position), 4);
}

TEST_F(InputTest, EmptySlotRecordsAndPlaysNothing) {
    // No block has been allocated for any slot here. The copy of the lowest 0x8000 bytes of memory
    // is compared at the end to catch a write that went there for lack of a block.
    const std::vector<uint8_t> low = rdram.read_bytes(0x80000000u, 0x8000);
    for (uint8_t mode : {(uint8_t)1, input::replay_track_selector}) {
        rdram.w8(racer_at(0), rp::input_record_mode, mode);
        rdram.w8(racer_at(0), rp::input_playback_source, 0);
        controller(0, {0xC000, 50, 50});
        update(0);
        EXPECT_EQ(rdram.s16(racer_at(0), rp::replay_frame), 0);
    }
    for (uint8_t source : {input::play_stored_record, input::play_recording, input::replay_track_selector}) {
        rdram.w8(racer_at(0), rp::input_playback_source, source);
        const Input before = racer_input(0);
        update(0);
        // A source without a block leaves the racer's input as it was, and the replay frame does
        // not advance either.
        EXPECT_EQ(racer_input(0), before);
        EXPECT_EQ(rdram.s16(racer_at(0), rp::replay_frame), 0);
    }
    EXPECT_EQ(rdram.read_bytes(0x80000000u, 0x8000), low);
}

TEST_F(InputTest, RecordingSavedAndReloadedPlaysBackWithoutZ) {
    rdram.bytes(drimzel::controller_pak::save_data(0),
                std::vector<uint8_t>(drimzel::controller_pak::save_record::size, 0));
    rdram.w16(race::course_id, 2);
    const GameAddr recording = history_block(drimzel::replay::recording_slot);
    rdram.w8(recording, history::character, 4);
    const std::vector<Input> inputs = random_inputs(300, 3);
    rdram.w8(racer_at(0), rp::input_record_mode, 1);
    for (const Input& in : inputs) {
        controller(0, in);
        update(0);
    }
    // The load below needs the saved record, so a failed save ends the test here.
    ASSERT_EQ(call(saveRaceRecordReplayData), 0);
    // The loaded slot is given a zeroed, active block before the load, whose data playback then
    // reads. Frames beyond the recorded 300 are expected to read as those zeros.
    history_block(drimzel::replay::loaded_slot);
    call(loadCurrentRaceRecordReplayData);
    expect_stack_balanced();

    // Racer 0 recorded and racer 1 plays, so the frames cannot come from input left over in the
    // recording racer.
    const GameAddr ghost = racer_at(1);
    rdram.w8(ghost, rp::input_playback_source, input::play_stored_record);
    for (size_t i = 0; i < inputs.size(); i++) {
        update(1);
        // The saved form drops Z on top of the buttons already lost in recording, so the mask is
        // one button smaller than for a direct playback.
        ASSERT_EQ(racer_input(1), played(inputs[i], seven_buttons & ~input::button_z)) << i;
    }
    // Past the recorded frames the zeros of the block play.
    update(1);
    EXPECT_EQ(racer_input(1), (Input{0, 0, 0}));
}

} // namespace
