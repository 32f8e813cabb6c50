// The racers in the air and back on the ground: the plain airborne modes 1
// and 22 with air steering and the grab trick's four sub-states; the pass
// after every racer has moved (the per-mode post-updates through the game's
// table, the edge sprays, the looping board sound, the draw position and the
// draw requests); the landing thump; the trick landing score; the start test
// of the ramp ride.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers {

// `racePlayerTrickSubstateTable`: Start, Hold, Finish, Noop by `trickSubstate`.
constexpr recomp::GlobalArray<uint32_t, 4> trick_substates{0x800DECD8u};
// `racePlayerPostUpdateTable`: one post-update per racer mode 0..57.
constexpr recomp::GlobalArray<uint32_t, 58> post_updates{0x800DED48u};

// Racer modes these functions enter or read.
namespace mode {
constexpr int16_t grounded = 0;
constexpr int16_t jump = 1;
constexpr int16_t course_object = 7;
constexpr int16_t failed_landing = 14;
constexpr int16_t airborne = 22;
} // namespace mode

// The air phase.
namespace air {
constexpr int16_t steer_step = 24;       // heading change a frame, either way
constexpr int16_t early_grab_frames = 6; // a grab chosen before this many frames scores 1 more
constexpr int32_t takeoff_clip = 4;
constexpr int16_t hit_voice = 5; // voice cue of `voiceCueRequest`

// A grab: its C button, score and clips (pose, release); in fakie the
// C-right and C-left clips swap.
struct Grab {
    int16_t button, score;
    int32_t pose, release;
};
// In the order the buttons are tested: a later one overrides an earlier.
constexpr Grab grabs[] = {{0x1, 1, 0x15, 0x16}, {0x2, 3, 0x17, 0x18}, {0x8, 7, 0x19, 0x1A}, {0x4, 5, 0x1B, 0x1C}};
} // namespace air

// The landing and the pass after the racers' frame.
namespace landing {
constexpr int8_t recovery_frames = 2;         // `landingRecovery` after a landing into mode 0
constexpr int16_t failed_voice = 2;           // voice cue of a failed landing
constexpr int32_t crouch_clearance = 0x60000; // the crouch blend's frame 0
constexpr int32_t crouch_divisor = 0x600;     // clearance per blend frame
constexpr int32_t crouch_frames = 0x100;      // the blend's scale
constexpr int32_t ride_clearance = 0x30000;   // course-object ride, steps 7 and up
constexpr int16_t ride_alignment_steps = 7;   // steps that follow the ground alignment
constexpr int16_t attack_blend_steps = 2;     // finish sequence steps with the crouch blend
constexpr int16_t thump_sound = 0x21;
constexpr int16_t thump_priority = 0x32;
constexpr int16_t thump_min_volume = 70;
constexpr int16_t thump_max_volume = 127;
constexpr int32_t thump_shift = 13; // fall speed >> 13 is the volume
constexpr int16_t thump_rumble_frames = 2;
constexpr uint8_t thump_rumble_pattern = 0;
constexpr int16_t loop_priority = 70;      // second argument of the looping board sound
constexpr int32_t draw_lift = 0xA000;      // the drawn racer above the ground line
constexpr uint32_t first_edge_pair = 0x3;  // `edgeContactBits`: corners 0 and 1
constexpr uint32_t second_edge_pair = 0xC; // corners 2 and 3
constexpr uint32_t freeze_racers = 0x1;    // `raceFreezeWord`: no sprays
} // namespace landing

// The trick landing score.
namespace trick_score {
constexpr uint32_t class_points = 0x800DE8D0u;      // `trickClassPoints`: u16 by trick class
constexpr uint32_t grab_only_points = 0x800DE8F0u;  // `grabOnlyPoints`: u16 by grab score
constexpr uint32_t grab_trick_points = 0x800DE904u; // `grabWithTrickPoints`: u16 by grab score
constexpr int16_t big_class = 9;                    // classes from here on cheer and count as 9
constexpr uint16_t all_classes = 0x3FE;             // classes 1..9 landed
constexpr uint16_t bonus_paid = 0x3FF;
constexpr int32_t all_classes_bonus = 300;
constexpr int32_t max_points = 9999;
constexpr int8_t max_count = 99;
constexpr int32_t sound_priority = 90;
constexpr uint8_t trick_attack_race_type = 2;
// Sound of a count: up to the first limit the first sound, and so on; past
// the last limit the last sound.
struct Sounds {
    int32_t limits[4];
    int16_t sounds[5];
};
constexpr Sounds race_sounds = {{99, 119, 199, 299}, {77, 78, 79, 81, 80}};
constexpr Sounds tally_sounds = {{9, 14, 19, 39}, {77, 78, 79, 81, 80}};
constexpr int16_t bonus_sound = 81;
constexpr int16_t sound_for(const Sounds& s, int32_t v) {
    for (int k = 0; k < 4; k++)
        if (v <= s.limits[k]) return s.sounds[k];
    return s.sounds[4];
}
} // namespace trick_score

// The ramp ride's start test.
namespace ride_start {
constexpr int32_t reach = 0x180000; // 24.0 from the alignment point on either axis
constexpr uint32_t start_flags = 0x4001020;
} // namespace ride_start

} // namespace drimzel::racers

extern "C" {
void updateRacePlayerMode01JumpStart(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode22Airborne(uint8_t* rdram, recomp_context* ctx);
void resetRacePlayerTrickSubstate(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerTrickSubstate(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerTrickSubstateStart(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerTrickSubstateHold(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerTrickSubstateFinish(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerTrickSubstateNoop(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayersPostUpdate(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdate(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdateNoop(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdateCourseObject(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdateMode00(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdateMode22(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdateAirborneTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdateAirborneLaunch(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdateNudge(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdateAttack(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerLoopingSound(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerVoiceSounds(uint8_t* rdram, recomp_context* ctx);
void tryStartRacePlayerCourseObjectMode(uint8_t* rdram, recomp_context* ctx);
}
