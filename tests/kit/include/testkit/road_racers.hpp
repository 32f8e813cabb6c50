// The racers' tables of code addresses in the road's cartridge (road_rom(),
// testkit/frame_driver.hpp): every entry the game address of its function,
// as a real cartridge's data holds them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "testkit/roms.hpp"

namespace testkit {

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
