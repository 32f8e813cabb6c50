// The random number generators: position counters into one 256-byte table
// in game data. Every draw advances its counter, then reads the table there.
#include "game/engine/random.hpp"

#include "recomp/gamecode.hpp"

using namespace drimzel::rng;
using recomp::GameAddr;

namespace {
uint32_t table_at(uint8_t* rdram, uint32_t position) { return recomp::mem_bu(rdram, table + (position & 0xFFu)); }
} // namespace

// Takes one more step on a frame whose (12-bit) frame counter is 0.
GAME_FUNC(0x800430D0, randomNextMain) {
    uint32_t counter = recomp::get(rdram, main_counter) + 1u;
    if (recomp::get(rdram, frame_counter) == 0) counter++;
    counter &= 0xFFu;
    recomp::set(rdram, main_counter, (uint16_t)counter);
    recomp::ret(ctx, table_at(rdram, counter));
}

GAME_FUNC(0x80043120, randomNextSecondary) {
    uint32_t counter = (recomp::get(rdram, secondary_counter) + 1u) & 0xFFu;
    recomp::set(rdram, secondary_counter, (uint16_t)counter);
    recomp::ret(ctx, table_at(rdram, counter));
}

GAME_FUNC(0x80043160, randomNextObject) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    uint32_t counter = (recomp::get(rdram, racer, racer_counter) + 1u) & 0xFFu;
    recomp::set(rdram, racer, racer_counter, (uint8_t)counter);
    recomp::ret(ctx, table_at(rdram, counter));
}

HOST_FUNC(resetSecondaryRng) {
    (void)ctx;
    recomp::set(rdram, secondary_counter, 0);
}

HOST_FUNC(resetGameplayRng) {
    recomp::set(rdram, frame_counter, 0);
    recomp::set(rdram, main_counter, 0);
    recomp::call(rdram, ctx, resetSecondaryRng);
}
