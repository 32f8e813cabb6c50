// The racers' frame: the per-frame update of every racer, the game data it
// reads (mode handlers, catch-up targets, the board sound's pitch divisor),
// the racer input fields and the two recorded-input formats (the replay
// track of the attract demos and the input history of ghosts and records).
#pragma once

#include <cstdint>

#include "game/engine/game_tasks.hpp"
#include "game/engine/race_replay.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers {

// `racerModeHandlerTable`: one handler address per mode 0..57.
constexpr recomp::GlobalArray<uint32_t, 58> mode_handlers{0x800DEBD8u};
constexpr int16_t mode_count = 58;
// `racePlayerJumpStepTable`: mode 2's two steps by `modeStep`, the crouch
// wind-up and the crouched ride.
constexpr recomp::GlobalArray<uint32_t, 2> jump_steps{0x800DECD0u};
// `rankSpeedBonusTable`: the catch-up target of `rankSpeedBonus` by rank.
constexpr recomp::GlobalArray<int32_t, 4> rank_speed_bonus_table{0x800DECC0u};
// `boardSoundPitchDivisor`.
constexpr recomp::Global<double> board_sound_pitch_divisor{0x800E1960u};

// The frame's speed-limit steps.
namespace speed {
constexpr int32_t computer_bonus = 0x6000;
constexpr int32_t deep_snow_limit = 0x50000; // on surface type 1 without hits
constexpr int32_t fan_bonus = 0x30000;
constexpr int32_t fan_bonus_target_time = 0x40000; // game mode 1, race type 0
constexpr int32_t catch_up_step_min = -48;
constexpr int32_t catch_up_step_max = 32;
constexpr int32_t computer_boost = 0x70000;  // computerSpeedState 1
constexpr int32_t finish_stretch = 20;       // surfaces before the finish surface
constexpr int32_t max_speed_step = 0xE00;    // maxSpeed moves at most this far a frame
constexpr int32_t vertical_limit = 0x400000; // frame-start velocity y, either way
constexpr int32_t surface_push = 0x2000;     // surface types 17..24, a frame
constexpr int32_t base_height_offset = 0x60000;
} // namespace speed

// The racer's input fields (race_player::held_input and its neighbours).
namespace input {
constexpr uint32_t button_a = 0x8000;
constexpr uint32_t button_b = 0x4000;
constexpr uint32_t button_z = 0x2000;
constexpr uint32_t button_start = 0x1000;
constexpr uint32_t button_r = 0x0010;
constexpr uint32_t c_up = 0x0008;
constexpr uint32_t c_down = 0x0004;
constexpr uint32_t c_left = 0x0002;
constexpr uint32_t c_right = 0x0001;
// The stick direction bits are the controller state's; the racer derives
// its own from its stick without the controller's hysteresis.
constexpr uint32_t stick_up = game_tasks::input::dir_up;
constexpr uint32_t stick_down = game_tasks::input::dir_down;
constexpr uint32_t stick_right = game_tasks::input::dir_right;
constexpr uint32_t stick_left = game_tasks::input::dir_left;
constexpr uint32_t stick_directions = stick_up | stick_down | stick_right | stick_left;
constexpr int32_t stick_threshold = game_tasks::input::dir_on; // this far out sets a direction

// `raceFlowFlags` bit 0: the start hold.
constexpr uint32_t start_hold = 0x1;

// The button byte both recorded formats store: seven buttons.
struct ButtonBit {
    uint8_t stored;
    uint32_t held;
};
constexpr ButtonBit stored_buttons[] = {
    {0x01, c_up}, {0x02, c_down}, {0x04, c_left}, {0x08, c_right}, {0x10, button_a}, {0x20, button_b}, {0x40, button_z},
};
constexpr uint8_t button_byte(uint32_t held) {
    uint8_t b = 0;
    for (const ButtonBit& k : stored_buttons)
        if (held & k.held) b |= k.stored;
    return b;
}
constexpr uint32_t held_buttons(uint8_t byte) {
    uint32_t h = 0;
    for (const ButtonBit& k : stored_buttons)
        if (byte & k.stored) h |= k.held;
    return h;
}

// `inputRecordMode` and `inputPlaybackSource` values.
constexpr uint8_t replay_track_selector = 5; // the replay track instead of the input history
constexpr uint8_t play_stored_record = 1;    // the history of asset slot 7
constexpr uint8_t play_recording = 2;        // the history of asset slot 43
} // namespace input

// `RaceReplayInput`: the block of asset slot 43 in the attract demos, one
// track per racer of 2400 three-byte frames (button byte, stick x, stick y).
struct replay_track : recomp::Record<4 * 7200> {
    static constexpr int32_t max_frames = 2400;
    static constexpr uint32_t track_bytes = 7200;
    static constexpr uint32_t frame_bytes = 3;
    static constexpr uint32_t frame_address(uint32_t base, uint32_t racer, int32_t frame) {
        return base + racer * track_bytes + (uint32_t)frame * frame_bytes;
    }
};
constexpr int32_t replay_track_slot = replay::recording_slot;
// `RaceInputHistory` is replay::block: the cursor is `position`, the active
// byte `valid`, the stick arrays `first_input` and `second_input`.

} // namespace drimzel::racers

extern "C" {
void updateRacePlayers(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayer(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMotionFeedback(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerInput(uint8_t* rdram, recomp_context* ctx);
void getRaceInputTimerDecrementBonus(uint8_t* rdram, recomp_context* ctx);
void recordRaceReplayInputFrame(uint8_t* rdram, recomp_context* ctx);
void playRaceReplayInputFrame(uint8_t* rdram, recomp_context* ctx);
void recordRaceInputHistoryFrame(uint8_t* rdram, recomp_context* ctx);
void playRaceInputHistoryFrame(uint8_t* rdram, recomp_context* ctx);
}
