// The racers' reactions to hits and hazards: the fourteen knock-down modes
// (nudge, spin-out and its stun and recovery, crash slide, launch and its
// recovery, push hit, item steal, heavy knockdown, spin hit, tumble, slide,
// stun), the terrain falls and the crash that fade the racer's view out and
// put it back on the course, and the finish sequence with its poses.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers {

// The modes of this family, by number.
namespace hit_mode {
constexpr int16_t nudge = 3;
constexpr int16_t spinout = 4;
constexpr int16_t spinout_stun = 5;
constexpr int16_t terrain_fall = 6;
constexpr int16_t spinout_recover = 8;
constexpr int16_t terrain_crash = 9;
constexpr int16_t crash_slide = 10;
constexpr int16_t launch_hit = 11;
constexpr int16_t launch_recover = 12;
constexpr int16_t push_hit = 14;
constexpr int16_t item_steal = 23;
constexpr int16_t heavy_knockdown = 24;
constexpr int16_t spin_hit = 25;
constexpr int16_t tumble = 26;
constexpr int16_t slide = 27;
constexpr int16_t terrain_fall_with_effect = 28;
constexpr int16_t finish = 30;
constexpr int16_t stun = 40;
} // namespace hit_mode

// The reaction bits of `stateFlags` every entry clears (pitch held, hit
// reaction, the protection bits of the single modes, flattened, weakened,
// lying flat), and the airborne bit the modes that start on the ground
// clear besides.
constexpr uint32_t reaction_entry_mask = 0xFE0C1FFBu;
constexpr uint32_t reaction_entry_mask_grounded = 0xFE0C1DFBu;

// The protection bits the modes set (the hit cues refuse by them).
namespace reaction_flag {
constexpr uint32_t lying_hit = 0x4000;
constexpr uint32_t getting_up = 0x8000;
constexpr uint32_t spun_out = 0x10000;
constexpr uint32_t launched = 0x20000;
constexpr uint32_t item_steal_pose = 0x100000;
constexpr uint32_t slide = 0x800000;
} // namespace reaction_flag

// What the launch recovery keeps in `recover_lift` on each frame in the air
// (0 on the ground it entered on).
constexpr int32_t recover_lifted = 7;

// The effect tasks and spawners of the race items the modes start.
namespace reaction_entry {
constexpr uint32_t initRacePlayerRecoverySparkle = 0x8004FA44u;
constexpr uint32_t initRaceUiItemStealTrailEffect = 0x8005FB30u;
constexpr uint32_t initRaceUiHeavyKnockdownTrailEffect = 0x800617C8u;
constexpr uint32_t initRaceUiSpinHitTransitionEffect = 0x80062530u;
} // namespace reaction_entry

// Camera modes the falls and the finish ask for.
namespace reaction_camera {
constexpr int32_t follow = 1;
constexpr int32_t fall = 4;
constexpr int32_t finish = 5;
} // namespace reaction_camera

// `racePlayerFinishStepTable`: mode 30's four steps by `modeStep` (approach,
// result, first-place pose, other-place pose).
constexpr recomp::GlobalArray<uint32_t, 4> finish_steps{0x800DED08u};
// `firstPlacePoseTable` and `otherPlacePoseTable`: a pose handler by
// character index.
constexpr recomp::GlobalArray<uint32_t, 6> first_place_poses{0x800DED18u};
constexpr recomp::GlobalArray<uint32_t, 6> other_place_poses{0x800DED30u};

namespace finish {
constexpr int32_t slow_arrival = 0x20000; // at or below: no turn, the racer only coasts
constexpr int16_t turn_step = 0x40;       // heading change a frame towards the turn
constexpr int16_t lean_target = 31;       // the lean argument's size during the turn
constexpr int16_t turn_carve_level = 63;
constexpr int16_t lean_pose_step = 48;
constexpr int32_t coast_friction = 0x6000;
constexpr int32_t result_wait = 30;       // `modeParam0` on the way to the result step
constexpr int32_t radius_limit = 0xEFFFF; // the radius grows while at most this
constexpr int32_t radius_step = 0x8000;
constexpr int32_t blend_scale = 0x118;
constexpr int16_t voice_cue = 6;
constexpr uint32_t posed = 0x8000000; // `stateFlags`: the pose has been shown
} // namespace finish

} // namespace drimzel::racers

extern "C" {
void updateRacePlayerMode03Nudge(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode04Spinout(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode05SpinoutStun(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode08SpinoutRecover(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode10TerrainCrashSlide(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode11LaunchHit(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode12LaunchRecover(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode14PushHit(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode23ItemSteal(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode24HeavyKnockdown(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode25SpinHit(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode26Tumble(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode27Slide(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode40Stun(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode06TerrainFall(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode28TerrainFallWithItemEffect(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode09TerrainCrash(uint8_t* rdram, recomp_context* ctx);
void dispatchRacePlayerMode30Attack(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode30AttackApproach(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode30AttackResolve(uint8_t* rdram, recomp_context* ctx);
void dispatchRacePlayerMode32Character(uint8_t* rdram, recomp_context* ctx);
void dispatchRacePlayerMode35Character(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode32Character0(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode32Character1(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode32Character2(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode32Character3(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode32Character4(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode32Character5(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode35Character0(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode35Character1(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode35Character2(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode35Character3(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode35Character4(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode35Character5(uint8_t* rdram, recomp_context* ctx);
}
