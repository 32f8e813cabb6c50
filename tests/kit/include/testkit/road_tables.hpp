// The game data beside the assets that the road's cartridge (road_rom(),
// testkit/frame_driver.hpp) plants for the race and the screens around it:
// the texts and number formats the HUD and the screens print, the effects'
// quads, sequences and render states, and the racers' tables. Contents are
// made up; the layouts are the game's.
#pragma once

#include "testkit/roms.hpp"

namespace testkit {

// The HUD's, the result and payout screens', the prompts' and the menus'
// texts and number formats (road_texts.cpp).
void plant_race_texts(synthetic_rom& rom);
// The race effects' quads, frame sequences, sprite rows and render states
// (road_effects.cpp).
void plant_effect_data(synthetic_rom& rom);
// The racers' tables: trick points, gestures, rumble patterns, voices,
// pickups, the random table, the cameras' tables and the sound effects'
// presets (road_racer_tables.cpp).
void plant_racer_tables(synthetic_rom& rom);

} // namespace testkit
