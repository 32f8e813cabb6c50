// Racer input: each frame every racer's buttons and stick come from its
// controller, its input history or its replay track, and the controller's
// input can be recorded into either format. The recorded blocks are heap
// blocks whose base is fetched at every call (the heap may move them).
#include <cstdint>

#include "game/engine/game_tasks.hpp"
#include "game/engine/random.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_update.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;
using history = drimzel::replay::block;
namespace gi = drimzel::game_tasks::input;

namespace {

// The base of the block in asset slot `slot`, 0 while the slot is empty.
// Mended: the game takes the base of whatever handle the slot holds, so with
// an empty slot (-1) it read and wrote the recorded input at game address 0;
// here the record and play functions do nothing then (the slot reported once).
GameAddr slot_block(uint8_t* rdram, recomp_context* ctx, int32_t slot) {
    return drimzel::assets::slot_base(rdram, ctx, slot);
}

// Writes only the raw sample. The stick direction bits and the newly pressed buttons are derived
// from it afterwards in updateRacePlayerInput.
void set_input(uint8_t* rdram, GameAddr racer, uint32_t held, int8_t x, int8_t y) {
    recomp::set(rdram, racer, rp::held_input, held);
    recomp::set(rdram, racer, rp::stick_x, x);
    recomp::set(rdram, racer, rp::stick_y, y);
}

// Both thresholds are inclusive and the axes are tested apart, so a diagonal push sets one
// horizontal and one vertical bit.
uint32_t stick_direction_bits(int8_t x, int8_t y) {
    uint32_t bits = 0;
    if (x >= input::stick_threshold) bits |= input::stick_right;
    if (x <= -input::stick_threshold) bits |= input::stick_left;
    if (y >= input::stick_threshold) bits |= input::stick_up;
    if (y <= -input::stick_threshold) bits |= input::stick_down;
    return bits;
}

} // namespace

// Picks one source for the racer, then derives the direction bits and the presses the same way for
// live and played input. The order matters: the old held input is saved first, the new sample
// overwrites it, and the presses are the difference between the two.
HOST_FUNC(updateRacePlayerInput) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const bool hold = (recomp::get(rdram, drimzel::race::flow_result_word) & input::start_hold) != 0;
    // During the start hold, and once the racer has finished, the function leaves before the play
    // and record calls. No frame is recorded or consumed then, so recording and playback both
    // begin on the first frame after the hold.
    if (hold || (recomp::get(rdram, racer, rp::state_flags) & state_flag::finished) != 0) {
        // Zeroing the held input too means that a button kept down through the hold counts as
        // newly pressed on the first free frame, because the previous input copied there is 0.
        recomp::set(rdram, racer, rp::previous_input, 0u);
        recomp::set(rdram, racer, rp::pressed_input, 0u);
        set_input(rdram, racer, 0, 0, 0);
        return;
    }
    recomp::set(rdram, racer, rp::previous_input, recomp::get(rdram, racer, rp::held_input));
    if (recomp::get(rdram, racer, rp::input_playback_source) != 0) {
        recomp::call(rdram, ctx, playRaceInputHistoryFrame, racer);
    } else {
        // The racer index doubles as the controller port. Held buttons are 4-byte words, hence the
        // 4 * port, while the stick axes are single signed bytes.
        const uint32_t port = recomp::get(rdram, racer, rp::racer_index);
        set_input(rdram, racer, recomp::mem_wu(rdram, gi::held + 4 * port), recomp::mem_b(rdram, gi::stick_x + port),
                  recomp::mem_b(rdram, gi::stick_y + port));
        // Recording sits in the live branch only, so played input is not recorded again. It also
        // runs before the direction bits are merged, which is enough because playback rebuilds
        // them from the stored stick.
        if (recomp::get(rdram, racer, rp::input_record_mode) != 0)
            recomp::call(rdram, ctx, recordRaceInputHistoryFrame, racer);
    }
    // Old direction bits are cleared before the new ones are merged, so they follow the stick of
    // this frame whatever the source delivered.
    const uint32_t held =
        (recomp::get(rdram, racer, rp::held_input) & ~input::stick_directions) |
        stick_direction_bits(recomp::get(rdram, racer, rp::stick_x), recomp::get(rdram, racer, rp::stick_y));
    recomp::set(rdram, racer, rp::held_input, held);
    // A bit is pressed only on the frame it goes from 0 to 1: held 0b110 after previous 0b010
    // gives 0b100.
    recomp::set(rdram, racer, rp::pressed_input, held & ~recomp::get(rdram, racer, rp::previous_input));
}

// Returns 0 to 2: one for a new stick direction and one for a new A or B press. Pressing both
// buttons at once still adds just one.
GAME_FUNC(0x80084958, getRaceInputTimerDecrementBonus) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    // The random number is drawn only for computer racers, so human racers do not advance the
    // generator here. One draw in four returns 1 at once; the other three fall through to the
    // button test.
    if (recomp::get(rdram, racer, rp::is_computer_controlled) != 0 &&
        (recomp::call(rdram, ctx, randomNextMain) & 3) == 0) {
        recomp::ret(ctx, 1);
        return;
    }
    const uint32_t n = recomp::get(rdram, racer, rp::held_input) & ~recomp::get(rdram, racer, rp::previous_input);
    recomp::ret(ctx, ((n & input::stick_directions) != 0 ? 1 : 0) +
                         ((n & (input::button_a | input::button_b)) != 0 ? 1 : 0));
}

HOST_FUNC(recordRaceReplayInputFrame) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t frame = recomp::get(rdram, racer, rp::replay_frame);
    // A full track drops further frames and keeps what it has.
    if (frame >= replay_track::max_frames) return;
    const GameAddr base = slot_block(rdram, ctx, replay_track_slot);
    if (base == 0) return;
    const GameAddr f = replay_track::frame_address(base, recomp::get(rdram, racer, rp::racer_index), frame);
    // Three bytes are used per frame: buttons, stick x, stick y. The cast keeps the bit pattern,
    // so -5 is stored as 0xFB and the signed read in playRaceReplayInputFrame gives -5 again.
    recomp::store_b(rdram, f + 1, (uint8_t)recomp::get(rdram, racer, rp::stick_x));
    recomp::store_b(rdram, f + 2, (uint8_t)recomp::get(rdram, racer, rp::stick_y));
    recomp::store_b(rdram, f, input::button_byte(recomp::get(rdram, racer, rp::held_input)));
    recomp::set(rdram, racer, rp::replay_frame, (int16_t)(frame + 1));
}

HOST_FUNC(playRaceReplayInputFrame) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t frame = recomp::get(rdram, racer, rp::replay_frame);
    // Past the end of the track the racer gets neutral input, so the last recorded buttons do not
    // stay held.
    if (frame >= replay_track::max_frames) {
        set_input(rdram, racer, 0, 0, 0);
        return;
    }
    const GameAddr base = slot_block(rdram, ctx, replay_track_slot);
    if (base == 0) return;
    const GameAddr f = replay_track::frame_address(base, recomp::get(rdram, racer, rp::racer_index), frame);
    set_input(rdram, racer, input::held_buttons(recomp::mem_bu(rdram, f)), recomp::mem_b(rdram, f + 1),
              recomp::mem_b(rdram, f + 2));
    recomp::set(rdram, racer, rp::replay_frame, (int16_t)(frame + 1));
}

HOST_FUNC(recordRaceInputHistoryFrame) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::input_record_mode) == input::replay_track_selector) {
        recomp::call(rdram, ctx, recordRaceReplayInputFrame, racer);
        return;
    }
    const GameAddr block = slot_block(rdram, ctx, drimzel::replay::recording_slot);
    if (block == 0) return;
    const int32_t c = recomp::get(rdram, block, history::position);
    // An overrun marks the whole block invalid, and playRaceInputHistoryFrame then refuses to play
    // it at all.
    if (c < 0 || c >= history::max_frames) { // the cursor is unsigned
        recomp::set(rdram, block, history::valid, 0);
        return;
    }
    const uint32_t i = (uint32_t)c;
    recomp::set(rdram, block, history::first_input[i], (uint8_t)recomp::get(rdram, racer, rp::stick_x));
    recomp::set(rdram, block, history::second_input[i], (uint8_t)recomp::get(rdram, racer, rp::stick_y));
    recomp::set(rdram, block, history::buttons[i], input::button_byte(recomp::get(rdram, racer, rp::held_input)));
    // Playback advances this same cursor, so it has to be moved back to 0 before a finished
    // recording is played from its start. With c = 5 the sample goes to index 5, and both position
    // and frames become 6.
    recomp::set(rdram, block, history::position, c + 1);
    recomp::set(rdram, block, history::frames, c + 1);
}

HOST_FUNC(playRaceInputHistoryFrame) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const uint8_t source = recomp::get(rdram, racer, rp::input_playback_source);
    if (source == input::replay_track_selector) {
        recomp::call(rdram, ctx, playRaceReplayInputFrame, racer);
        return;
    }
    int32_t slot;
    if (source == input::play_stored_record) slot = drimzel::replay::loaded_slot;
    else if (source == input::play_recording) slot = drimzel::replay::recording_slot;
    else return; // no other source selects a block
    const GameAddr block = slot_block(rdram, ctx, slot);
    if (block == 0) return;
    const int32_t c = recomp::get(rdram, block, history::position);
    // On this return, as with an empty slot, the input fields are left alone, so the held input of
    // the frame before carries over and yields no new presses.
    if (recomp::get(rdram, block, history::valid) == 0 || c < 0 || c >= history::max_frames) return;
    const uint32_t i = (uint32_t)c;
    set_input(rdram, racer, input::held_buttons(recomp::get(rdram, block, history::buttons[i])),
              (int8_t)recomp::get(rdram, block, history::first_input[i]),
              (int8_t)recomp::get(rdram, block, history::second_input[i]));
    recomp::set(rdram, block, history::position, c + 1);
}
