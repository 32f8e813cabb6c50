// The course and the character(s) of the test cartridge: what the game's
// course and character loaders read from the cartridge on the road.
#pragma once

#include "testkit/roms.hpp"

namespace testkit {

void plant_road_course(synthetic_rom& rom);
void plant_road_characters(synthetic_rom& rom);

} // namespace testkit
