// The road's courses and characters, planted into the road's cartridge
// (road_rom(), testkit/frame_driver.hpp) in the formats the game's own
// loaders read.
//
// The courses are the ten course ids, each from its description in
// road_courses(): course 0 (the title demo's and a fresh record's course) a
// straight run of `road_course_rows` rectangular surfaces going downhill
// toward -z, the others shorter runs of their own. Each has its locked raw
// block, model, surface and extra assets in the game's ranges of its id, its
// RaceCourseInfo record, its gate, billboard (courses 0 and 3) and rank
// model entries, its scenery list, its sprite lists (the collectibles of
// every course but 7, the texture markers of courses 0 and 1, course 9's
// animated sprites) and its other object lists empty; the
// common ranges every race loads (the shared model blocks and their
// textures). One description of the ground feeds the surface asset and the
// course model: the course model and backdrop lists
// (testkit/model_lists.hpp) draw the ground's bands, the banks at its sides,
// the finish line, and round the viewer the sky (a dome over him, so that
// every view above the ground shows it) with a skyline and haze before it.
// The course's objects are models of their own, drawn by the game's object
// tasks where the lists place them: firs, rocks and flag poles on the banks
// (the scenery's kinds in the course object model table), the gate across
// the run with its swinging arm and lamp, a rank sign at the start and at
// the finish, a billboard marker on the right bank scrolling its sprite,
// and on course 4 its ice bumpers and the parts of its three animated
// models.
// Every other model block is end-of-list commands.
//
// The characters: the board models and texture table, the shared character
// assets, the body models and textures (a lit, textured box a part, each
// character his own texture and light, and the ghost's translucent twin), a
// skeleton of 14 parts for every character, and for every character his own
// motion-animation bank (every clip one stride of keys swinging the limbs,
// each character his own swing).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/roms.hpp"

namespace testkit {

// The course's shape: rows of `road_row_length` vertex units (a vertex
// coordinate v is the position v << 17), `road_course_width` wide, each
// `road_row_drop` lower than the one before; surface i spans rows i and
// i + 1, x from -width/2 to width/2, its course line at x = 0. The run goes
// on past the race's finish line to the training course's furthest lesson
// goal (surface 180).
constexpr uint32_t road_course_rows = 184;
constexpr int16_t road_row_length = 64;
constexpr int16_t road_course_width = 128;
constexpr int16_t road_row_drop = 24;
// The finish line's surface.
constexpr int16_t road_finish_surface = 56;

// A place on a course's ground: `row` rows down the run (a fraction lies
// between two rows), `across` the share of the half-width right of the
// course line (-1 the left edge, 1 the right).
struct RoadSpot {
    double row, across;
};

// A course of the cartridge: the one description its surface asset (what is
// ridden) and its model lists (what is drawn) are made from. Each is a
// straight run of `rows` surfaces of `road_row_length`, `width` wide, each
// `drop` lower than the one before; its finish on `finish_surface`, raced
// `laps` times; its ground tinted by `ground_tint` (255 each: white snow),
// its skyline `sky`, its textures from `seed`. Its scenery: `scenery`
// objects on the banks, one every `scenery_spacing` rows from row 3. Its
// objects on the ground: the coins of its target-time challenge, the rings
// of its score attack (their base points on the ground), the ice bumpers
// (course 4's ten), each where its spot lies. Its lap ride sets the racer
// down at `lift_exit` (on the surface of that row) heading for the launch
// ramp's alignment point, the finish line's on the course line: the ride of
// the next lap starts only within 24 units of that point, so a racer riding
// straight on from the lift exit reaches it again, whatever the lap.
struct RoadCourse {
    uint32_t id;
    uint32_t rows;
    int16_t width, drop;
    int16_t finish_surface;
    uint16_t laps;
    std::array<uint8_t, 3> ground_tint, sky;
    uint32_t seed;
    uint32_t scenery, scenery_spacing;
    std::vector<RoadSpot> coins = {}, rings = {}, bumpers = {};
    RoadSpot lift_exit = {1.5, 0};
};
// Courses 0 to 9 by id: course 0 the run above (road_course_rows ...), the
// others shorter runs of their own widths, slopes and colours (course 9 long
// enough for the training's lessons on it: its goal surfaces 22 and 54;
// course 3 wide and long enough for its flyover, and raced over two laps:
// past the surface that starts the flight, 53, and its second lap set down
// far to the right, where the flight's return crosses the view, heading a
// little left, back to the finish line on the course line).
const std::array<RoadCourse, 10>& road_courses();
// A spot of course `c` as the game's 16.16 world position (x, y, z) on the
// ground's plane.
std::array<int32_t, 3> road_spot_position(const RoadCourse& c, const RoadSpot& spot);

// A challenge's time as the game packs it (PackedRaceTime: minutes,
// seconds, hundredths).
struct RoadRaceTime {
    uint8_t minutes, seconds, hundredths;
};
// The challenges' times of a course, from its finish surface: a rider
// riding straight down the run, as the roads do, takes about 0.3 s a
// surface to the finish line. The target time gives half a second a surface,
// so such a rider beats it (course 9's 16.00 in about 9.6 s) and one who
// dawdles does not; the score attack's limit a fifth of a second a surface,
// so it runs out as the rider passes the rings (course 1's 7.20), before the
// finish; the trick attack's limit, one for every course, runs out as well
// before the finish of course 7, its course (0:06.00 of about 10 s).
RoadRaceTime road_target_time(const RoadCourse& c);
RoadRaceTime road_score_attack_limit(const RoadCourse& c);
constexpr RoadRaceTime road_trick_attack_limit{0, 6, 0};
// The challenges' five records of a fresh save (the save slot screen's new
// record takes them from the cartridge's default tables, the same here for
// every course): target times slower than every course's target time, so a
// target time beaten takes a row; ring counts that a score attack striking
// all three rings of a course beats; trick points.
inline constexpr RoadRaceTime road_target_time_records[5] = {
    {0, 30, 0}, {0, 35, 0}, {0, 40, 0}, {0, 45, 0}, {0, 50, 0}};
inline constexpr uint8_t road_score_attack_records[5] = {2, 1, 1, 0, 0};
inline constexpr uint16_t road_trick_attack_records[5] = {300, 200, 150, 100, 50};
// The tables of the target times and the time limits (the score attack's by
// course id, then the trick attack's) and the fresh record's default
// challenge records, planted last on the road's cartridge so that they are
// checked against everything planted before.
void plant_challenge_tables(synthetic_rom& rom);

// The characters' body models (raw, segment 2 of slots 14..17) and body
// textures (compressed, segment 3 of slots 18..21): every character's
// ranges, the menus' scene models' too.
struct RoadRange {
    uint32_t start, end;
};
constexpr RoadRange road_body_models{0x7E1000, 0x7E9000}, road_body_textures{0x7E9000, 0x7EA000};
// The body's 14 parts (0 the board, 1..13 drawn from the part lists).
constexpr uint32_t road_body_parts = 14;
// Character c's list of body part k (1..13; entry 0 unused): a segment-2
// address in road_body_models, the list the race draws that part with.
using RoadBodyLists = std::array<std::array<uint32_t, road_body_parts>, 6>;
RoadBodyLists road_body_part_lists();
// The body standing, every part unrotated: part k's place in the body's own
// space (x, y, z, model units; part 0, the board, at the origin, the feet
// on it), the skeleton's rest offsets added up its links.
std::array<std::array<int16_t, 3>, road_body_parts> road_body_pose();

// A model block of `bytes` bytes: end-of-list commands throughout, so that a
// display list called at any 8-byte offset of its segment ends at once.
std::vector<uint8_t> end_lists(uint32_t bytes);

// The boards' texture table (asset slot 13, which the multiplayer course
// select loads too): for every board texture index up to 31 a 64 x 64 CI4
// image (four images and the table's four palettes in turn).
std::vector<uint8_t> road_board_textures();

// The race effects' sprite table (asset slot 28): road_race_sprites
// sprites, then the course's billboard marker's 32 x 64 one. The sprites the
// race's draws load at a fixed tile size (the effects', the pickups', the
// snowflake) are of that size, the others 8 x 8.
std::vector<uint8_t> road_effect_sprites();
// The sprites of that table the effect types draw (one each, from the
// first), and the hit effect's rows (four sprites a kind, from the first).
constexpr uint32_t road_effect_type_first_sprite = 100;
constexpr uint32_t road_hit_first_sprite = 104;
constexpr uint32_t road_hit_kinds = 4;

// The item sprites (asset slot 30): each projectile kind's (16 x 16; its
// trail puffs show it too), the score stealer's four frames from
// road_stealer_first_sprite (32 x 32, or 32 x 64 where a frame is drawn
// wide) and the race start player effect's six (36..41, 32 x 32); the
// others 8 x 8. The sprites of one size share an image and take the table's
// four palettes in turn.
std::vector<uint8_t> road_item_sprites();
constexpr uint32_t road_stealer_first_sprite = 8;

void plant_road_course(synthetic_rom& rom);
void plant_road_characters(synthetic_rom& rom);

} // namespace testkit
