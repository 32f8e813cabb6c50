// Motion animation of the racers: keyframe clips of the racer's
// motion-animation bank played into the racer's body parts, or mixed between
// a clip's first two keys.
#pragma once

#include <cstdint>

#include "game/engine/race_assets.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers::motion {

// The bank: a relocatable-heap block in asset slot 22 + racer index. At its
// base one u16 per clip counts halfwords to the clip; a clip is an s16 key
// count followed by its keys.
constexpr int32_t bank_slot(uint32_t racer) { return race::slot::racer_motion + (int32_t)racer; }

// A key: positions of parts 0 and 1 (s16 x, y, z, << 14), then one rotation
// word per part 0..11: angle bytes x, y, z (× 16) and half-step flags
// (bit 0 x, bit 1 y, bit 2 z add 8).
struct key : recomp::Record<60> {
    static constexpr auto positions = array<int16_t, 6>(0x00);
    static constexpr auto rotations = array<uint32_t, 12>(0x0C);
};
constexpr uint32_t key_size = key::size;
constexpr uint32_t keyed_parts = 12;            // parts with a rotation word
constexpr uint32_t placed_parts = 2;            // parts with a position
constexpr uint32_t first_joint = 6;             // the joint forms write parts 6..11
constexpr uint32_t joint_interpolated = 5;      // the joint interpolation writes parts 0..4
constexpr uint32_t mirrored_parts[] = {12, 13}; // copies of part 0's angles
constexpr int32_t position_shift = 14;

// Per-character tables (game data, by character index).
constexpr uint32_t part_counts = 0x800DE380u;    // u8
constexpr uint32_t part_links = 0x800DE3A8u;     // u32 address of a u8 per part
constexpr uint32_t second_links = 0x800DE3C4u;   // u32 address of a u8 per part
constexpr uint32_t rest_positions = 0x800DE530u; // u32 address of s16 x, y, z per part

// The interpolations' key workspace: keys 0 and 1 decoded to s32 triples.
struct workspace : recomp::Record<0x180> {
    static constexpr uint32_t slots = 14;
    static constexpr auto positions0 = array<int32_t, 6>(0x000); // parts 0 and 1
    static constexpr auto positions1 = array<int32_t, 6>(0x018);
    static constexpr auto rotations0 = array<int32_t, 3 * slots>(0x030); // part i at [3i]
    static constexpr auto rotations1 = array<int32_t, 3 * slots>(0x0D8);
};
constexpr uint32_t workspace_address = 0x80121BD0u;

} // namespace drimzel::racers::motion

extern "C" {
void initRaceMotionModelParts(uint8_t* rdram, recomp_context* ctx);
void setRaceMotionAnimation(uint8_t* rdram, recomp_context* ctx);
void loadRaceMotionAnimationFrame(uint8_t* rdram, recomp_context* ctx);
void loadRaceMotionJointAnimationFrame(uint8_t* rdram, recomp_context* ctx);
void stepRaceMotionLoopingAnimation(uint8_t* rdram, recomp_context* ctx);
void stepRaceMotionLoopingJointAnimation(uint8_t* rdram, recomp_context* ctx);
void stepRaceMotionAnimationUntilEnd(uint8_t* rdram, recomp_context* ctx);
void stepRaceMotionJointAnimationUntilEnd(uint8_t* rdram, recomp_context* ctx);
void interpolateRaceMotionAnimationFrame(uint8_t* rdram, recomp_context* ctx);
void interpolateRaceMotionJointAnimationFrame(uint8_t* rdram, recomp_context* ctx);
void blendRaceMotionJointAnimation(uint8_t* rdram, recomp_context* ctx);
}
