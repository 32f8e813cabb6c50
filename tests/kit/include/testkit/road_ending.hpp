// The game data of the ending credits, for the road's cartridge (road_rom(),
// testkit/frame_driver.hpp): what the credits flow loads beside the assets
// the menus and the race already plant (the glyph font of slot 34, the board
// models of slot 12 and the board textures of slot 13, the five scene
// models' assets), and the tables its actors, effects and layers read.
// Sizes and contents are made up; the layouts are the game's.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "testkit/roms.hpp"

namespace testkit {

// The credits' animation bank (slot 63): ending_animations animations of
// three frames of zeros, but for three the scripts wait on (14 six frames,
// 24 forty, and 5, Brasko's before the cue 0x05, ending_long_animation).
// Lengths that keep the scripts away from their traps: with them every cue
// comes in order and the ending runs to its end; the long one holds the
// cues back until the 25 pages have gone by, so that the end text shows
// after the last cue as the pages' actor leaves them.
constexpr uint32_t ending_animations = 105;
constexpr uint16_t ending_long_animation = 900;
constexpr uint16_t ending_animation_length(uint32_t animation) {
    return animation == 5 ? ending_long_animation : animation == 14 ? 6 : animation == 24 ? 40 : 3;
}

// The effect sheet (slot 33): ending_sheet_sprites 4-bit sprites, 8 x 8 but
// the emblem and shadow (49, 16 x 16) and the end text's two halves (53 and
// 54, 64 x 16).
constexpr uint32_t ending_sheet_sprites = 55;

// The credits pages: page p has 1 + p % 3 lines of glyph codes 1 and 0
// (the font's two glyphs), line i of page p 4 + (p + i) % 5 codes long,
// starting at (ending_page_x, ending_page_y + 20 i), below the picture band.
constexpr int16_t ending_page_x = -48, ending_page_y = 24;
constexpr uint32_t ending_page_lines(uint32_t page) { return 1 + page % 3; }
constexpr uint32_t ending_line_codes(uint32_t page, uint32_t line) { return 4 + (page + line) % 5; }

// The pages' actor's task node: the credits' scheduler starts afresh and
// hands out its pool's nodes in one order, and the pages' actor is the
// fourth task the credits create (after the three layers), the fourth node
// from the top of the pool. A road waits on its page alpha (256 while a
// page stands).
constexpr uint32_t ending_page_actor = drimzel::callback_tasks::node_address(drimzel::callback_tasks::pool_count - 4);

// The icons' picture (slot 38): 40 x 48 cells, a tile in every fifth column
// of every sixth row. The logo wipe's (slot 39): 18 x 20 cells, a checker of
// tiles in rows 1 to 5 (over the picture band while the wipe is closed).
constexpr uint16_t ending_icon_columns = 40, ending_icon_rows = 48;
constexpr uint16_t ending_logo_columns = 18, ending_logo_rows = 20;

// Plants the sheet, the two pictures, the bank, the pages' texts and
// layouts, the effects' frame tables, the burst's and the shadow's display
// lists, the shadow's quad and transform and the viewport word. A failure
// when any of it lands on bytes the cartridge planted before (the image
// must still be zero there, the ROM ranges as the seed made them).
void plant_ending(synthetic_rom& rom);

} // namespace testkit
