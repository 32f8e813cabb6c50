// The aerial trick modes 13, 15-21, 31-39 and 41-57: a ballistic flight,
// the trick's clips and the three trick rotation angles turned from the
// trick's progress (an easing-out sine of a quarter turn), the unfinished
// mark (bit 0x800) and the board's snow spray. The landing and the score
// are the trick post-update's.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers::tricks {

constexpr int32_t full_progress = 1024;    // `trickProgress` cap: sine 4096
constexpr int32_t finished_progress = 976; // from here on the trick counts as finished
constexpr uint32_t spray_category = 5;
constexpr uint32_t spray_priority = 2;

// First states of the spray tasks: the grab-enabled turns throw
// `initRacePlayerSnowSpray`, every other trick the landing spray.
constexpr uint32_t snow_spray = 0x80050030u;
constexpr uint32_t landing_spray = 0x80050E80u;

} // namespace drimzel::racers::tricks

extern "C" {
void updateRacePlayerMode13AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode15AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode16AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode17AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode18AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode19AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode20AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode21AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode31AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode32AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode33AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode34AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode35AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode36AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode37AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode38AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode39AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode41AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode42AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode43AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode44AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode45AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode46AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode47AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode48AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode49AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode50AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode51AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode52AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode53AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode54AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode55AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode56AerialTrick(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode57AerialTrick(uint8_t* rdram, recomp_context* ctx);
}
