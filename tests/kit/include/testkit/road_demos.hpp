// The game data of the road cartridge's races that play by themselves and
// of the race's pause and replay: the title demo's viewport words, its
// snapshot and camera cut schedules, the main menu demo that splits the
// screen in four, the pause menu's sprites and palettes in the HUD's sprite
// table, the ghost replay's viewport words and segment schedule, and the
// time trial's default records (which a first run beats, so that its ghost
// is stored). Contents are made up; the layouts and addresses are the game's.
#pragma once

#include <cstdint>
#include <vector>

#include "testkit/roms.hpp"

namespace testkit {

// The main menu demo (of the table's five) that shows its four racers in
// four quarter viewports; the first one the main menu opens.
constexpr uint32_t road_four_viewport_demo = 0;

// The title demo's camera cuts (frames of its race and camera modes): the
// follow camera from the start, the chase at frame 400, the fixed-position
// follow at 800.
struct TitleDemoCut {
    uint16_t frame;
    uint8_t mode;
};
inline constexpr TitleDemoCut road_title_demo_cuts[] = {{0, 1}, {400, 5}, {800, 3}};

// The ghost replay's segment marks (replay frames): each loads the next of
// the run's captured points (three on the road's course), so the replay
// ends by itself at the fourth.
inline constexpr uint16_t road_replay_segment_frames[] = {0,   150,  300,  450,  600,  750,
                                                          900, 1050, 1200, 1350, 1500, 1650};

// Course 0's replay course grid (the time trial's captured points): racer
// 0's course section that captures each, and the replay camera's eye
// `rows_ahead` rows further down the run, `across` vertex units right of
// its line and `height` above the ground there.
struct ReplayGridPoint {
    int16_t section;
    int32_t rows_ahead, across, height;
};
inline constexpr ReplayGridPoint road_replay_grid[] = {{2, 10, 40, 40}, {20, 10, -40, 30}, {38, 8, 30, 50}};

// The time trial's default record of every course and place: 3:59.00.
inline constexpr uint8_t road_time_trial_default[3] = {3, 59, 0};

// The HUD's sprite table (asset slot 31): road_race_sprites sprites as
// sprite_table_asset draws them, with the pause menu's panel (sprite 87, a
// 48 x 16 one) and its three items (88..90, 64 x 8), the course coins'
// sprite (20, a 32 x 32 one), the race start overlay's layers (58..64,
// 48 x 40 each), and 28 palettes, so that the items' palettes 26 and 27 are
// the table's own.
std::vector<uint8_t> road_hud_sprites();

void plant_road_demos(synthetic_rom& rom);

} // namespace testkit
