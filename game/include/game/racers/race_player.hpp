// RacePlayer: the four racer records, as far as the race cameras and their
// tests read them.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers {

// RacePlayer: 1548 bytes.
struct race_player : recomp::Record<0x60C> {
    static constexpr auto racer_index = field<uint16_t>(0x000); // 0..3
    static constexpr auto is_computer_controlled = field<uint8_t>(0x004);
    static constexpr auto is_active = field<uint8_t>(0x013);
    static constexpr auto is_ghost = field<int8_t>(0x014);
    static constexpr auto position = array<int32_t, 3>(0x01C);
    static constexpr auto pitch = field<int16_t>(0x2EA);
    static constexpr auto yaw = field<int16_t>(0x2EC);
    static constexpr auto state_flags = field<uint32_t>(0x2FC);
    static constexpr auto mode = field<int16_t>(0x300);
};

constexpr uint32_t racers = 0x80121D80u;
constexpr uint32_t racer_count = 4;
constexpr uint32_t racer_address(uint32_t i) { return racers + race_player::size * i; }

} // namespace drimzel::racers
