// Rumble patterns and trick input: one step of a racer's rumble pattern a
// frame, and the trick input code of the airborne modes (the stick's
// direction, or the result of a stick gesture the racer's character knows).
#include <cstdint>

#include "game/engine/controller.hpp"
#include "game/engine/random.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_update.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;
using step = trick::gesture_step;

// Plays one pattern step per call, for human racers only. A rumble_frames of 3 gives three steps;
// the fourth call finds 0 and rewinds rumble_step, so the next rumble starts at its first entry.
GAME_FUNC(0x800830C0, updateRacePlayerRumble) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::is_computer_controlled) != 0 || recomp::get(rdram, racer, rp::is_ghost) != 0)
        return;
    const int16_t frames = recomp::get(rdram, racer, rp::rumble_frames);
    if (frames == 0) {
        recomp::set(rdram, racer, rp::rumble_step, 0);
        return;
    }
    recomp::set(rdram, racer, rp::rumble_frames, (int16_t)(frames - 1));
    const uint8_t kind = recomp::get(rdram, racer, rp::rumble_kind);
    int16_t at = recomp::get(rdram, racer, rp::rumble_step);
    // Kind 2 wraps early, when the stored step reaches short_pattern_steps; other kinds wrap only
    // through the mask below, where 15 + 1 becomes 0.
    if (kind == 2 && at >= rumble::short_pattern_steps) at = 0;
    if (recomp::mem_bu(rdram, rumble::pattern(kind) + (uint32_t)(int32_t)at) != 0)
        recomp::call(rdram, ctx, requestRumbleMotorStart, (int32_t)recomp::get(rdram, racer, rp::racer_index));
    recomp::set(rdram, racer, rp::rumble_step, (int16_t)((at + 1) & 0xF));
}

// Drops half-entered gestures in every slot, so each must begin again from its first direction.
GAME_FUNC(0x80083298, resetRacePlayerSurfaceCueState) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t k = 0; k < rp::gesture_step.count; k++) {
        recomp::set(rdram, racer, rp::gesture_wait_state[k], 0);
        recomp::set(rdram, racer, rp::gesture_step[k], 0);
    }
}

// One gesture's step: the result when its last direction is held, else 0.
HOST_FUNC(advanceRaceSurfaceCueSequence) {
    // State 0 compares the stick with the current step, and a mismatch rewinds to step 0. State 1
    // means the step matched and the stick has yet to move on. For a gesture A then B: A sets
    // state 1, the first call with B advances the index and returns 0, and the next call still
    // holding B returns the result.
    auto [table, racer, slot] = recomp::args<GameAddr, GameAddr, int16_t>(rdram, ctx);
    const int16_t d = (int16_t)((recomp::get(rdram, racer, rp::held_input) & input::stick_directions) >> 16);
    const auto wait = rp::gesture_wait_state[(uint32_t)slot];
    const auto index = rp::gesture_step[(uint32_t)slot];
    const int16_t i = recomp::get(rdram, racer, index);
    const GameAddr s = table + step::size * (uint32_t)(int32_t)i;
    int16_t state = recomp::get(rdram, racer, wait);
    if (state == 0) {
        if (d != recomp::get(rdram, s, step::direction)) {
            recomp::set(rdram, racer, index, 0);
            recomp::ret(ctx, 0);
            return;
        }
        // A non-zero result marks the last step. Nothing is reset here, so the result repeats on
        // each call while the direction stays held.
        const int16_t result = recomp::get(rdram, s, step::result);
        if (result != 0) {
            recomp::ret(ctx, (int32_t)result);
            return;
        }
        recomp::set(rdram, racer, wait, 1);
        state = 1;
    }
    // A centred stick (d of 0) neither advances nor resets in state 1, so the stick may pass
    // through the middle between directions.
    if (state == 1 && d != recomp::get(rdram, s, step::direction) && d != 0) {
        recomp::set(rdram, racer, wait, 0);
        recomp::set(rdram, racer, index, (int16_t)(i + 1));
    }
    recomp::ret(ctx, 0);
}

GAME_FUNC(0x800832CC, updateRacePlayerSurfaceCue) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    // Computer racers get random bits limited to their mask and never touch the gesture state.
    if (recomp::get(rdram, racer, rp::is_computer_controlled) != 0) {
        recomp::ret(ctx, recomp::call(rdram, ctx, randomNextMain) &
                             (int32_t)recomp::get(rdram, racer, rp::computer_trick_mask));
        return;
    }
    const int32_t x = recomp::get(rdram, racer, rp::stick_x);
    const int32_t y = recomp::get(rdram, racer, rp::stick_y);
    int32_t code = 0;
    // Diagonals are tested first because a diagonal stick could also pass a straight threshold.
    // Among the straight codes, x wins over y.
    if ((x >= trick::diagonal_threshold || x <= -trick::diagonal_threshold) &&
        (y >= trick::diagonal_threshold || y <= -trick::diagonal_threshold)) {
        code = y > 0 ? (x > 0 ? 5 : 6) : (x > 0 ? 7 : 8);
    } else if (x >= trick::straight_threshold) {
        code = 3;
    } else if (x <= -trick::straight_threshold) {
        code = 4;
    } else if (y >= trick::straight_threshold) {
        code = 1;
    } else if (y <= -trick::straight_threshold) {
        code = 2;
    }
    const uint8_t character = recomp::get(rdram, racer, rp::character_index);
    if (character < trick::character_count) {
        const trick::GestureList& list = trick::gestures[character];
        for (uint32_t g = 0; g < list.count; g++) {
            const int32_t r = recomp::call(rdram, ctx, advanceRaceSurfaceCueSequence, list.gestures[g].table, racer,
                                           list.gestures[g].slot);
            // The loop does not stop at a match, since each gesture has to see this frame's stick.
            // A finished gesture replaces the plain direction code, and the last one in the list
            // wins.
            if (r != 0) code = r;
        }
    }
    recomp::ret(ctx, code);
}
