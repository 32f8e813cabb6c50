// The main menu's two sub-screens, further states of the group-3 task: the
// mode select (training, mode preview, back) and the settings (three
// two-valued options for multiplayer races and an exit row); the lap-count
// panel the race flow shows before a multiplayer race; and the framed panel
// of 16-pixel tiles these screens and the mode preview draw.
#pragma once

#include <cstdint>

#include "game/engine/boot.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/menus/main_menu.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus {

// Asset slots and ROM ranges of the main menu family's sub-screens.
namespace assets_of {
using main_menu::AssetRange;
constexpr AssetRange row_labels{0x1F1A90u, 0x1F2220u, 40};  // compressed: labels, choices, arrows, highlight
constexpr AssetRange font{0x593D10u, 0x598A70u, 41};        // compressed: the 16-pixel glyph font
constexpr AssetRange panel_tiles{0x60F1A0u, 0x60F990u, 42}; // compressed: the framed panels' tiles
constexpr AssetRange mode_icons{0x245A80u, 0x24C8E0u, 31};  // compressed: the mode preview's icons
constexpr int32_t menu_font_slot = 6;                       // the boot's font asset (corner pieces)
constexpr int32_t glyph_font_slot = font.slot;              // the font slot the glyph scripts name
constexpr int32_t narrow_glyph_font_slot = font.slot - 1;   // 40, with the narrow flag
} // namespace assets_of

// The common sub-screen numbers.
namespace sub_screen {
constexpr int32_t music_bank = 7;
constexpr int32_t music_stop_fade = 60;
constexpr int32_t camera = 0;
constexpr int32_t menu_camera_mode = 31;
constexpr int16_t dim_alpha = 128; // viewport 0's dim overlay
namespace sound {
constexpr int32_t move = 25; // cursor move and value change
constexpr int32_t confirm = 24;
} // namespace sound
} // namespace sub_screen

// A framed panel of 16-pixel tiles from the slot-42 table, drawn with
// drawMenuSprite at its own size and palette: corners at the four given
// positions (sprites 2, 4, 7, 9), top and bottom edges (3, 8) from left + 16
// in steps of 16 while left of the right corner, left and right edges (5,
// 6) likewise downwards, and, when `filled`, the inside (11) on the same
// grid. Nothing while the slot is empty. The Controller Pak screens draw
// their boxes with the same tiles from slot 41.
struct TileFrame {
    int32_t left, top, right, bottom;
};
void draw_tile_frame(uint8_t* rdram, recomp_context* ctx, const TileFrame& frame, bool filled,
                     int32_t slot = assets_of::panel_tiles.slot);
// Viewport 0's dim overlay at 128, as the sub-screens set it.
void set_sub_screen_dim_alpha(uint8_t* rdram);
// The menu camera and the widgets: a sub-screen's frame without scene models.
void run_menu_camera_and_widgets(uint8_t* rdram, recomp_context* ctx);
// One glyph script of the game data with drawMenuColoredGlyphScript and the
// screens' font slot: (x, y, script, narrow 0, brightness 256, colour, 41).
void draw_glyph_script(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, uint32_t script, int32_t colour);

namespace mode_select {
constexpr int32_t rows = 3; // 0 training, 1 mode preview, 2 back
constexpr int32_t back_row = 2;
constexpr uint32_t viewport_fov_word = 0x800E08B4u;
constexpr int32_t label_x = -48, first_label_y = -32, row_spacing = 24;
constexpr int32_t highlight_sprite = 3;
constexpr int32_t dim_palette = 1;
// Scene model 4 (character 4): animation, position and angle.
constexpr int32_t scene_model = 4, scene_character = 4, scene_animation = 5;
constexpr int32_t scene_x = -0x200000, scene_z = 0x509000, scene_angle = 256;
} // namespace mode_select

namespace settings {
constexpr int32_t exit_row = 3;
constexpr uint32_t viewport_fov_word = 0x800E08B8u;
// The three option bytes (cleared at boot, boot::menu_option_bytes): the
// lap-count prompt before multiplayer races, race pickups left out, course
// collectibles left out.
constexpr uint32_t option_byte(int32_t row) { return boot::menu_option_bytes[row]; }
constexpr uint32_t panel_text = 0x800D55E8u; // glyph script over the panel
constexpr TileFrame panel_frame{-132, -100, 120, -44};
constexpr int32_t panel_text_x = -118, panel_text_y = -88, panel_text_colour = 5;
// The option rows: label sprite and position, the two choices' sprites.
struct Row {
    int32_t label_sprite, label_x, y;
    int32_t left_sprite, right_sprite; // 0: no choices (the exit row)
};
constexpr Row rows[4] = {{4, -120, -16, 7, 8}, {5, -120, 8, 9, 10}, {6, -120, 32, 9, 10}, {2, -104, 72, 0, 0}};
constexpr int32_t left_x = 16, right_x = 72;
constexpr int32_t highlight_sprite = 11;
constexpr int32_t lit_palette = 2, dim_palette = 1;
// Row 0 shows its value 1 on the left, rows 1 and 2 on the right.
constexpr bool value_one_on_left(int32_t row) { return row == 0; }
} // namespace settings

// The lap-count panel of the race flow's record settings screen.
namespace lap_panel {
constexpr TileFrame panel_frame{-132, 28, 120, 84};
constexpr TileFrame count_box{-64, -48, 48, 0};
constexpr uint32_t panel_text = 0x800D5630u;
constexpr int32_t panel_text_x = -118, panel_text_y = 40, panel_text_colour = 7;
constexpr int32_t up_arrow_sprite = 12, down_arrow_sprite = 13; // slot 40
constexpr int32_t arrow_x = -48, up_arrow_y = -42, down_arrow_y = -6;
constexpr uint16_t arrow_blink_bit = 8;  // the draw-frame counter's bit 3
constexpr uint16_t digits_flash_bit = 1; // bit 0 after the confirmation
// The lap count's glyph script: the word at lap_scripts + 4 × laps.
constexpr uint32_t lap_scripts = 0x800D5704u;
constexpr int32_t digits_x = -48, digits_y = -24, digits_colour = 5, flash_colour = 0;
constexpr uint16_t min_laps = 1, max_laps = 9;
// The screen title (slot 28) and the course name (slot 29: sprites t and
// t + 1, t the u16 at course_name_sprites + 2 × course id).
constexpr int32_t title_slot = 28, course_name_slot = 29;
constexpr int32_t title_left_sprite = 93, title_right_sprite = 94;
constexpr int32_t title_left_x = -84, title_right_x = 4, title_y = -96;
constexpr uint32_t course_name_sprites = 0x800D57B4u;
constexpr int32_t name_left_x = -76, name_right_x = 4, name_y = -92;
} // namespace lap_panel

namespace vram {
using main_menu::vram::initMainMenuModeSelect;
constexpr uint32_t updateMainMenuModeSelect = 0x8000262Cu;
constexpr uint32_t fadeOutMainMenuModeSelect = 0x80002794u;
constexpr uint32_t exitMainMenuModeSelect = 0x80002810u;
using main_menu::vram::initMainMenuSettings;
constexpr uint32_t updateMainMenuSettings = 0x80002A1Cu;
constexpr uint32_t fadeOutMainMenuSettings = 0x80002CE4u;
constexpr uint32_t exitMainMenuSettings = 0x80002D50u;
constexpr uint32_t startTrainingCourseFlow = 0x8003FFD0u;
constexpr uint32_t startMainMenuModePreviewRaceFlow = 0x8003F520u;
constexpr uint32_t drawMainMenuModeSelectMenuOptions = 0x80052034u;
constexpr uint32_t updateMainMenuModeSelectMenuOptions = 0x80052364u;
constexpr uint32_t initMainMenuModeSelectMenuOptions = 0x80052394u;
constexpr uint32_t drawMainMenuSettingsPanel = 0x80052550u;
constexpr uint32_t drawMainMenuSettingsOptions = 0x80052868u;
constexpr uint32_t updateMainMenuSettingsPanel = 0x80052E00u;
constexpr uint32_t initMainMenuSettingsPanel = 0x80052E4Cu;
constexpr uint32_t drawRaceRecordSettingsPanel = 0x80052E70u;
constexpr uint32_t updateRaceRecordSettingsPanel = 0x80053604u;
// initRaceRecordSettingsPanel: sub_flows.hpp, with what the race flow borrows.
} // namespace vram

} // namespace drimzel::menus

extern "C" {
void updateMainMenuModeSelect(uint8_t* rdram, recomp_context* ctx);
void fadeOutMainMenuModeSelect(uint8_t* rdram, recomp_context* ctx);
void exitMainMenuModeSelect(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuSettings(uint8_t* rdram, recomp_context* ctx);
void fadeOutMainMenuSettings(uint8_t* rdram, recomp_context* ctx);
void exitMainMenuSettings(uint8_t* rdram, recomp_context* ctx);
void startTrainingCourseFlow(uint8_t* rdram, recomp_context* ctx);
void initMainMenuModeSelectMenuOptions(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuModeSelectMenuOptions(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuModeSelectMenuOptions(uint8_t* rdram, recomp_context* ctx);
void initMainMenuSettingsPanel(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuSettingsPanel(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuSettingsPanel(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuSettingsOptions(uint8_t* rdram, recomp_context* ctx);
void initRaceRecordSettingsPanel(uint8_t* rdram, recomp_context* ctx);
void updateRaceRecordSettingsPanel(uint8_t* rdram, recomp_context* ctx);
void drawRaceRecordSettingsPanel(uint8_t* rdram, recomp_context* ctx);
}
