// The racers' fit to the course after a motion step (surface contact, the
// reduced ground alignment of course-object rides, the projected reference
// point) and the small physics steps of the motion modes (lean, the XZ speed
// clamps, the board-frame velocity step).
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers {

// boardProbeOffsetTable: 13 board-space offsets {x, y, z} (16.16; x lateral,
// y up, z along the board). Entries 0 and 1 are the board's end points for
// the wall passes, 2..7 the six ground probes, 6 also the lateral baseline,
// 8 the longitudinal baseline, 9..12 the corner points.
struct board_probe : recomp::Record<12> {
    static constexpr auto offset = array<int32_t, 3>(0x0);
};
constexpr uint32_t board_probe_offsets = 0x800DE7B0u;
constexpr uint32_t board_probe_count = 13;
constexpr uint32_t board_probe_address(uint32_t i) { return board_probe_offsets + board_probe::size * i; }

namespace contact {
constexpr int32_t airborne_clearance = 0x60000; // the surface contact's result 1
constexpr int32_t ride_clearance = 0x30000;     // the ground alignment's rest height
constexpr int32_t contact_reach = 0x2C000;      // a corner point this close above the course touches
} // namespace contact

} // namespace drimzel::racers

extern "C" {
void updateRacePlayerSurfaceContact(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerGroundAlignment(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerProjectedPosition(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerLeanAngle(uint8_t* rdram, recomp_context* ctx);
void clampRacePlayerVectorXZSpeed(uint8_t* rdram, recomp_context* ctx);
void clampRacePlayerVectorXZHalfSpeed(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerLocalVelocity(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerLocalVelocityNoVerticalOffset(uint8_t* rdram, recomp_context* ctx);
}
