// The pass award celebration's data for the road's cartridge (road_rom(),
// testkit/frame_driver.hpp): the banner's and the pass labels' sprites,
// the podiums' lists and their textures, the winner's and the rivals'
// tables, the banner quad and its render state, the pass label palettes
// and the celebration's viewport words. The course backdrop is course 9's
// own (its backdrop list and textures, testkit/road_course.hpp), and the
// snowflakes' sprites are the results' (road_snowflake_sprites_*).
// Sizes and contents are made up; the layouts are the game's.
#pragma once

#include <cstdint>

#include "testkit/roms.hpp"

namespace testkit {

// The sprites of the banner and label table (slot 34), CI4 width x height:
// 0 the banner, 1 the label's first part, 2..4 its second part for passes
// 1..3.
struct AwardSprite {
    uint8_t width, height;
};
inline constexpr AwardSprite award_sprites[] = {{216, 16}, {120, 16}, {32, 16}, {32, 16}, {32, 16}};
// The table's palettes: 0 the banner's and labels' own, 1..7 brighter
// steps of the shine and the second part's cycle.
inline constexpr uint32_t award_palettes = 8;
// The rivals stand at these x (world units) for model indices 1..4.
inline constexpr int32_t award_rival_x[4] = {-120, -60, 60, 120};
// The winner of character c calls sound effect award_winner_voice + c.
inline constexpr int16_t award_winner_voice = 40;

void plant_pass_award(synthetic_rom& rom);

} // namespace testkit
