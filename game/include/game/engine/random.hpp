// The table-driven random number generators: one 256-byte table in game data
// read through position counters.
#pragma once

#include <cstdint>

#include "game/engine/game_tasks.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"

namespace drimzel::rng {

constexpr uint32_t table = 0x800D3F00u;                                // u8 x 256
constexpr recomp::Global<uint16_t> main_counter{0x800D4000u};          // u16
constexpr recomp::Global<uint16_t> secondary_counter{0x800D4004u};     // u16
constexpr auto frame_counter = game_tasks::game_frame_counter;         // `gameFrameCounter`
constexpr auto racer_counter = racers::race_player::start_random_byte; // in the racer record

} // namespace drimzel::rng

extern "C" {
void randomNextMain(uint8_t* rdram, recomp_context* ctx);
void randomNextSecondary(uint8_t* rdram, recomp_context* ctx);
void randomNextObject(uint8_t* rdram, recomp_context* ctx);
void resetSecondaryRng(uint8_t* rdram, recomp_context* ctx);
void resetGameplayRng(uint8_t* rdram, recomp_context* ctx);
}
