// The multiplayer course select: every racing player (one to four) picks a
// course group and a course in it at the same time, each in his own panel
// and viewport. The flow reads each player's own port and writes the course
// select's work area (menus/course_select.hpp) under the widgets' names; the
// flow's own names (courses and groups, where the widgets say boards and
// board kinds) are in the comments. It leaves with menuCursor 0 (on to the
// race) or 1 (back), the chosen courses in RacePlayer +6 and +7.
#pragma once

#include <cstdint>

#include "game/engine/menu_screen.hpp"
#include "game/menus/course_select.hpp"
#include "game/menus/option_cards.hpp"
#include "recomp.h"

namespace drimzel::menus::multiplayer_course_select {

namespace cs = drimzel::menus::course_select;

// ---- Courses and groups ----
// Group g (0..2) holds the regular courses g, g + 3 and g + 6 (row = course
// / 3); group 3 the extra courses 9..11; character 5 races the regular
// courses as course + 12. With one player the cursor has one position
// more, the exit (= the group count).
constexpr uint8_t regular_groups = 3;
constexpr uint8_t first_extra_course = 9, extra_courses = 3;
constexpr uint8_t own_course_offset = 12;
constexpr uint32_t group_table_bytes = 4; // `courseColumnList`: {0, 1, 2, first extra course or 0}

// RacePlayer +7: the chosen course's save byte (0 for courses 9 and up).
constexpr auto chosen_status = racers::race_player::menu_choices[2];

// ---- The flow's values ----
constexpr uint32_t fade_local = local::first; // +0x18: 255 covered, 0 clear
constexpr int32_t fade_step = 36;
constexpr uint8_t countdown_forward = 1, countdown_back = 15, countdown_end = 25;
constexpr int16_t phase_group = 0, phase_opening = 1, phase_first_row = 2, phase_last_row = 4, phase_closing = 5,
                  phase_zoom = 9;
constexpr uint8_t preview_confirmed = 3, preview_idle = 1;
// Held up or down at group level moves again 8 frames after the press, then
// every frame; at course level every second frame after the first 8.
constexpr RepeatRule group_repeat{9, 1, 0, 10};
constexpr RepeatRule course_repeat{9, 2, 1, 10};

namespace sound {
constexpr int32_t moved = 25, taken = 24, own_group = 64;
constexpr uint32_t group_sounds = 0x800B349Cu; // u16 by group (game data)
} // namespace sound
constexpr int32_t music_bank = 2, music_stop_fade = 8;

// ---- Cameras and viewports ----
constexpr int32_t one_player_distance = 0xA40000, several_players_distance = 0x894000;
struct ViewportRow {
    int32_t centre_x, centre_y, clip_width, clip_height, scale_width, scale_height;
    uint32_t aspect_word; // game data
};
constexpr ViewportRow one_player_viewport{232, 120, 144, 208, 160, 240, 0x800E09B0u};
constexpr ViewportRow two_player_viewports[2] = {{228, 74, 132, 84, 168, 116, 0x800E09B4u},
                                                 {228, 174, 132, 84, 168, 116, 0x800E09B8u}};
constexpr ViewportRow four_player_viewports[4] = {{120, 68, 68, 64, 96, 96, 0x800E09BCu},
                                                  {120, 168, 68, 64, 96, 96, 0x800E09C0u},
                                                  {260, 68, 68, 64, 96, 96, 0x800E09C4u},
                                                  {260, 168, 68, 64, 96, 96, 0x800E09C8u}};

// ---- Assets: the compressed ones, then slot 12's raw block ----
// The fonts, the small sprites, the background and the pictures are the
// option-card screens' ranges in the same slots.
namespace oc = drimzel::menus::option_cards;
constexpr AssetRange course_icons{0x5CBA80u, 0x5CCD40u, 33};
constexpr AssetRange panel_sprites{0x5A1ED0u, 0x5C5320u, 37}; // the option cards' sprites, in slot 37 here
constexpr AssetRange board_textures{0x1EF530u, 0x1F1A90u, 13};
constexpr AssetRange compressed_assets[] = {course_icons,  oc::wide_font,  oc::narrow_font, oc::small_sprites,
                                            panel_sprites, oc::background, board_textures,  oc::pictures};
constexpr AssetRange board_model_block{0x14B450u, 0x1502A0u, 12}; // 20048 raw bytes

// ---- Widget priorities ----
namespace priority {
constexpr int32_t background = 99, icon_list = 99, player_panels = 98, complete_panels = 99, extra_list = 97;
} // namespace priority

namespace vram {
constexpr uint32_t updateMultiplayerCourseSelectMenu = 0x80007840u;
constexpr uint32_t fadeOutMultiplayerCourseSelectMenu = 0x8000854Cu;
} // namespace vram

} // namespace drimzel::menus::multiplayer_course_select

extern "C" {
void initMultiplayerCourseSelectMenu(uint8_t* rdram, recomp_context* ctx);
void updateMultiplayerCourseSelectMenu(uint8_t* rdram, recomp_context* ctx);
void fadeOutMultiplayerCourseSelectMenu(uint8_t* rdram, recomp_context* ctx);
}
