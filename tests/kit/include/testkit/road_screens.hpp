// The game data of the screens beside the race, for the road's cartridge
// (road_rom(), testkit/frame_driver.hpp): what the shop and the training
// course load and read.
// Sizes and contents are made up; the layouts are the game's.
#pragma once

#include <cstdint>

#include "testkit/roms.hpp"

namespace testkit {

// The shop's prices: course c costs shop_course_price(c).
uint32_t shop_course_price(uint32_t course);

// What the shop's mode rows, course list and purchase load and read: the
// labels' sprite table (slot 39: the prompt, the row labels, the picture
// panel's tiles and the character pictures' tiles), the panel tile table
// (row 0 tiles of slot 39, row 1 tiles of slot 37), a short glyph script
// for every description and the purchase question, the character pictures
// (four tiles each), the prices and status transitions, the money and
// price formats, the details' sprites, the sparkles' offsets and the
// viewport words.
void plant_shop(synthetic_rom& rom);

// The training course's texts: each lesson's opening dialog (two pages of
// a few glyphs and a line break), the closing dialog, the title panel's
// header (its tenth halfword the lesson's number) and each lesson's title
// and its x; the letterbox's and the lesson's viewport words and the zoom's
// aspect, d2 + n d1 / 16 (doubles): 4:3 throughout.
void plant_training(synthetic_rom& rom);

} // namespace testkit
