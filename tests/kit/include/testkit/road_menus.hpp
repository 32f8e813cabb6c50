// The game data the title screen reads before any input, for the road's
// cartridge: the menu camera's mode entry (the cartridge's word,
// testkit/race_scene.hpp), the five scene models' tables and
// assets, a one-frame animation bank, the title sprite table, the logo
// tilemap, the board models' blocks and the title demo's replay tracks. Sizes and contents are made up; the
// layouts are the game's.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "testkit/roms.hpp"

namespace testkit {

// Where the road's scene models find their rest offsets (84 bytes of the
// cleared image, past the six characters' part display lists): the body
// standing (road_body_pose, testkit/road_course.hpp), a model unit of the
// race's body a world unit, so that a menu's character stands four times
// the race's size.
constexpr uint32_t road_rest_offsets = 0x800D3DE8u;
// A scene-model animation frame of the body standing: every part's offset
// the pose's (in the frame's 32nds of a world unit), every rotation zero;
// what the rest offsets hold, so that a model shows the same body before
// and after its first frame.
std::vector<uint8_t> standing_frame();

// An asset table of `count` 4-bit sprites of `width` × `height` (8 × 8
// unless given) with four palettes; sprite i uses palette i & 3.
std::vector<uint8_t> sprite_table_asset(uint32_t count, uint8_t width = 8, uint8_t height = 8);
// The same with each sprite's width and height (even, 4-bit) of its own,
// and `palettes` palettes (at least four) for draws that name one.
struct SpriteSize {
    uint8_t width, height;
};
std::vector<uint8_t> sprite_table_asset(std::span<const SpriteSize> sizes, uint32_t palettes = 4);
// A tilemap asset of `columns` × `rows` cells of 16 × 16 4-bit tiles, every
// cell naming tile 1; or only the cells (column, row) `filled` names, the
// rest 0 (nothing drawn).
std::vector<uint8_t> tilemap_asset(uint16_t columns, uint16_t rows);
std::vector<uint8_t> tilemap_asset(uint16_t columns, uint16_t rows,
                                   const std::function<bool(uint16_t, uint16_t)>& filled);
// The title demo's replay tracks (asset slot 43): each of its racers holds
// A through the countdown, then rides with the stick forward.
std::vector<uint8_t> title_demo_tracks();
// A scene-model animation bank whose six animations have one frame, the
// body standing (standing_frame).
std::vector<uint8_t> one_frame_animation_bank();

// Plants all of the above where the title screen loads it.
void plant_title_screen(synthetic_rom& rom);
// What the race setup's player count, save and rumble screens load and
// read before any choice: their sprite and font tables (the option
// pictures are the HUD's table, road_hud_sprites, planted with the race's
// data), and every glyph string and format they draw (each a short text),
// so that a road through the new game reaches them with data.
void plant_race_setup(synthetic_rom& rom);

// What the split-screen select and the race type select load and read:
// the card sprites (slot 33) and the race type cards' tiles (slot 37), the
// background tilemap (slot 38), the card tile tables (tile j of row r is
// option_card_tile(r, j), a sprite of both tables), a short text for every
// description, the money formats ("%d") and the viewport words.
constexpr uint32_t option_card_first_tile = 64;
uint16_t option_card_tile(uint32_t row, uint32_t j);
void plant_option_cards(synthetic_rom& rom);

// What the course menu after the character select loads and reads: the
// small sprites and badges (slot 36), the course lists (the unlocked list
// of progress p holds courses 0..5 + p, the limited list 0, 1 and 9, the
// single-course list 7; each ended by -1), the preview pictures (tile t of
// every picture is sprite course_menu_first_tile + t of slot 33), a short
// glyph string for every name, description and the exit popup's text, the
// number and time formats and labels, and the viewport words.
constexpr uint32_t course_menu_first_tile = 100;
void plant_course_menu(synthetic_rom& rom);

// What the main menu's sub-screens (the settings, the mode select, the mode
// preview) and the lap-count panel load and read: their row labels and
// panel tiles (24 sprites each; the mode icons are the HUD's table,
// road_hud_sprites) and a one-glyph script at every glyph string they draw.
// The mode preview's grid, data and run lengths as well: its neighbour
// tables (mode_preview_neighbour), every mode's preview race on course 0
// replaying the title demo's tracks, and a run of preview_run_frames.
constexpr uint32_t one_glyph_script = 0x800D5000u;
constexpr uint16_t preview_run_frames = 300;
void plant_sub_screens(synthetic_rom& rom);
// The mode preview's grid: cells 1..5 on top, 6..11 below, 12 the back
// item. Up from the bottom row to the top (11 to 5), down from the top row
// to the bottom and from the bottom to the back item, right and left along
// a row, stopping at its ends; the back item goes up to 6. `table` is one
// of the four neighbour tables; cell 0 (no cell) stays 0.
uint8_t mode_preview_neighbour(uint32_t table, uint8_t cell);

// What the Controller Pak screens (the record save screen, the file delete
// screen, the replay save notice, the continue prompt) load and read: the
// save screen's option sprites and messages, a one-glyph
// text at every title, the money format, the viewport words, the delete
// screen's option sprites and picture, the notice's two page pictures (of
// different sizes, so the one set up shows) and the game's note name. The
// choice table the record save reads lies inside the race setup's question
// bytes and is planted with them (plant_race_setup).
constexpr uint16_t notice_first_page_columns = 6, notice_first_page_rows = 3;
constexpr uint16_t notice_second_page_columns = 5, notice_second_page_rows = 4;
void plant_pak_screens(synthetic_rom& rom);

// What the multiplayer course select and its widgets load and read: the
// course icons (slot 33, 40 sprites) and the board textures (slot 13, 16
// sprites), the widgets' layout rows (x: start -200, -210, -220 and rest
// -120, -130, -140 by row, players 2 and 3 from 20 to 60 in row 2; y: entry
// spacings and tops), the group sounds (60 + group), the ratings, the
// number and rating formats ("%d"), the completion label and the viewport
// words.
constexpr int32_t course_select_group_sound = 60;
void plant_course_select(synthetic_rom& rom);

// The configure variants' far planes, the screens' own viewport aspects and
// zoom steps, the mode grid's icons, the title sparkle's frames, the frame's
// first viewport and fog start, and the split-screen results' aspects.
void plant_view_data(synthetic_rom& rom);

} // namespace testkit
