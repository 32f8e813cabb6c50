// Racers' hit cues and hit reactions, voice sounds and the respawn check:
// `RaceHitCueState`, the cue numbers and the voice tables.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers::hit {

// `RaceHitCueState` (0x80121D50..0x80121D63): valid during one call of
// resolveRacePlayerHitReactions.
constexpr recomp::Global<int32_t> pending_cue{0x80121D50u};   // highest cue queued, 0 none
constexpr recomp::Global<int32_t> impulse_angle{0x80121D54u}; // 12-bit angle of the impulse
constexpr recomp::Global<int32_t> impulse_speed{0x80121D58u}; // half the impulse's length
constexpr recomp::Global<int32_t> impulse_x{0x80121D5Cu};     // collisionVelocityX - velocity x
constexpr recomp::Global<int32_t> impulse_z{0x80121D60u};     // collisionVelocityZ - velocity z

// `RaceHitCue`: a larger number wins.
namespace cue {
constexpr int32_t none = 0;
constexpr int32_t slowdown = 1;
constexpr int32_t nudge = 2;
constexpr int32_t spin = 3;
constexpr int32_t reverse_spin = 4;
constexpr int32_t spinout = 5;
constexpr int32_t ghost_spinout = 6;
constexpr int32_t launch = 7;
constexpr int32_t push_forward = 8;
constexpr int32_t push_back = 9;
constexpr int32_t trip = 10;
constexpr int32_t stun = 11;
constexpr int32_t tumble = 12;
constexpr int32_t slide = 13;
constexpr int32_t obstacle = 14;
constexpr int32_t heavy_knockdown = 15;
constexpr int32_t item_steal = 16;
constexpr int32_t ghost_slowdown = 17;
constexpr int32_t terrain_fall = 18;
constexpr int32_t terrain_crash = 19;
constexpr int32_t count = 19;
} // namespace cue

// `pendingHitFlags` request bits.
namespace request {
constexpr uint16_t wall = 0x0001;
constexpr uint16_t obstacle = 0x0002;
constexpr uint16_t push_back = 0x0004;
constexpr uint16_t stun = 0x0008;
constexpr uint16_t heavy_knockdown = 0x0010;
constexpr uint16_t item_steal = 0x0020;
constexpr uint16_t spin = 0x0040;
constexpr uint16_t tumble = 0x0080;
constexpr uint16_t slide = 0x0100;
constexpr uint16_t wall_near_ground = 0x0200; // becomes `wall` when the racer is near the ground
constexpr uint16_t trip = 0x0400;
constexpr uint16_t ghost_spinout = 0x0800;
constexpr uint16_t ghost_slowdown = 0x1000;
constexpr uint16_t reverse_spin = 0x2000;
} // namespace request

// The bit 0x0200 becomes 0x0001 while baseHeight is below the course height
// plus this.
constexpr int32_t near_ground_height = 0xB0000;

// Voice sound tables (s16 sound numbers by character): events 0..2 two per
// character, picked by a random bit (event 3 uses the event-2 table), events
// 4..7 one per character.
constexpr uint32_t character_count = 6;
constexpr recomp::GlobalArray<int16_t, 2 * character_count> voice_pairs[3] = {
    recomp::GlobalArray<int16_t, 2 * character_count>{0x800DE84Cu},
    recomp::GlobalArray<int16_t, 2 * character_count>{0x800DE864u},
    recomp::GlobalArray<int16_t, 2 * character_count>{0x800DE87Cu},
};
constexpr recomp::GlobalArray<int16_t, character_count> voice_singles[4] = {
    recomp::GlobalArray<int16_t, character_count>{0x800DE894u},
    recomp::GlobalArray<int16_t, character_count>{0x800DE8A0u},
    recomp::GlobalArray<int16_t, character_count>{0x800DE8ACu},
    recomp::GlobalArray<int16_t, character_count>{0x800DE8B8u},
};
constexpr int16_t voice_event_count = 8;
constexpr int16_t voice_event_loud = 3; // the event heard at a minimum volume
constexpr int16_t voice_minimum_volume = 96;
constexpr int16_t voice_volume = 127;
constexpr int16_t voice_priority = 90;

} // namespace drimzel::racers::hit

extern "C" {
void tryQueueRacePlayerHitCueSlowdown(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueNudge(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueSpin(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueReverseSpin(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueSpinout(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueGhostSpinout(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueLaunch(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCuePushForward(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCuePushBack(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueTrip(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueStun(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueTumble(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueSlide(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueObstacle(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueHeavyKnockdown(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueItemSteal(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueGhostSlowdown(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueTerrainFall(uint8_t* rdram, recomp_context* ctx);
void tryQueueRacePlayerHitCueTerrainCrash(uint8_t* rdram, recomp_context* ctx);
void resolveRacePlayerHitReactions(uint8_t* rdram, recomp_context* ctx);
void enqueueRacePlayerVoiceSound(uint8_t* rdram, recomp_context* ctx);
void isRacePlayerRespawnSurfaceValid(uint8_t* rdram, recomp_context* ctx);
}
