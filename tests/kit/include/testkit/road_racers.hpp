// The racers in the road's cartridge (road_rom(), testkit/frame_driver.hpp).
//
// Their tables of code addresses: every entry the game address of its
// function, as a real cartridge's data holds them.
//
// The game data they read, made up for this cartridge in the formats the
// game code reads:
// - the tuning tables, both sets: every board row `road_board_tuning`, every
//   character row `road_character_tuning` (the racer takes their sum: top
//   speed << 8, gravity << 4, trick gravity << 4, value 3, lateral friction
//   << 4, values 5 and 6 << 4, backward and forward friction << 4);
// - the board probe offsets: a board `road_board_half_width` wide and
//   `road_board_half_length` long each way, every point at its base;
// - every course's four path lines (one set of lines): line k at `road_path_lines[k]` (4.0 units
//   a step) on every surface;
// - every course's checkpoint events (one list): one at `road_event_checkpoint`, where a
//   computer takes a big jump, with no trick direction;
// - the pace rows of a one-player race by racer 0's rank: leading, the
//   computers follow him; behind, they hold back;
// - every course's effect types: on courses 6 to 8 surface type t makes
//   effect type `road_ground_effect_types[course]` + t up to 3 (their
//   ground, surface type 0, gives types 0, 1 and 2: its edge sparks, break
//   particles and board sound), every other surface type and every other
//   course's no effect (the roads race those for wins, records and
//   challenges, and look at the player's board mid-race, which sparks at
//   its edges could cover from the camera behind it);
// - the fixed-point maths' tables (testkit/fixed_tables.hpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "testkit/roms.hpp"

namespace testkit {

constexpr int16_t road_board_tuning[9] = {0xB00, 0xF0, 0x3C0, 40, 0x78, 3, 5, 0x20, 0x20};
constexpr int16_t road_character_tuning[9] = {0x100, 0x10, 0x40, 8, 0x8, 0, 1, 0, 0};
constexpr int32_t road_board_half_width = 2 << 16;
constexpr int32_t road_board_half_length = 6 << 16;
constexpr int8_t road_path_lines[4] = {-9, -3, 3, 9};
constexpr int16_t road_event_checkpoint = 32;
// The effect type of surface type 0, the ground the courses' surfaces are
// made of, by course id (4: no effect).
constexpr uint8_t road_ground_effect_types[10] = {4, 4, 4, 4, 4, 4, 0, 1, 2, 4};

struct RacerFunction {
    std::string_view name;
    uint32_t address;
};
// A table of the cartridge's data: entry i is entries[i]; `count` is the
// number of entries the game code reads.
struct RacerCodeTable {
    std::string_view name;
    uint32_t address;
    uint32_t count;
    const std::vector<RacerFunction>& entries;
};
// The mode handlers, the jump, trick, ride and finish steps, the finish
// poses and the post-updates.
const std::vector<RacerCodeTable>& road_racer_code_tables();

void plant_road_racers(synthetic_rom& rom);

} // namespace testkit
