#include "testkit/road_course.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drimzel/display_list.hpp"
#include "game/courses/billboard_marker.hpp"
#include "game/courses/course_draw.hpp"
#include "game/courses/course_gate.hpp"
#include "game/courses/course_gimmicks.hpp"
#include "game/courses/course_markers.hpp"
#include "game/courses/course_model.hpp"
#include "game/courses/course_props.hpp"
#include "game/courses/course_scenery.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/flyover.hpp"
#include "game/courses/intro_sprites.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/courses/race_pickups.hpp"
#include "game/courses/ride_objects.hpp"
#include "game/courses/score_attack_rings.hpp"
#include "game/courses/scrolling_texture.hpp"
#include "game/courses/start_finish_snow.hpp"
#include "game/courses/thrown_pickups.hpp"
#include "game/courses/trigger_volume.hpp"
#include "game/engine/race_assets.hpp"
#include "game/items/action_projectiles.hpp"
#include "game/items/effects.hpp"
#include "game/items/motion_effects.hpp"
#include "game/items/projectiles.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/menus/race_overlays.hpp"
#include "game/menus/race_setup.hpp"
#include "game/menus/race_start_effect.hpp"
#include "game/race/race_hud.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"
#include "testkit/bytes.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/model_lists.hpp"
#include "testkit/road_menus.hpp"

namespace testkit {

namespace {

namespace cs = drimzel::courses;
using Bytes = std::vector<uint8_t>;

struct Range {
    uint32_t start, end;
};
// The common ranges
// (slot 10 raw, 11) and the characters' shared ranges (slot 12 raw, 30;
// slot 13, the boards' textures, is the course select's too:
// road_board_textures), where loadRaceCourseAssets and
// loadRaceCharacterAssets read them.
constexpr Range common_raw{0x147910, 0x14B450}, common_a{0x1D82B0, 0x1DCED0};
constexpr Range character_raw{0x14B450, 0x1502A0}, character_b{0x243270, 0x245A80};
// The characters' motion-animation banks, past every range the game itself
// names: character c's at motion_banks + motion_bank_bytes * c.
constexpr uint32_t motion_banks = 0x7D0000, motion_bank_bytes = 0x1000;
constexpr uint32_t motion_keys = 16;
// The skeleton's tables (links, second links, rest positions), in the image
// past the racers' lists.
constexpr uint32_t skeleton = 0x800D8600u;
constexpr uint32_t race_part_count = drimzel::racers::race_player::part_count;
constexpr uint8_t body_links[race_part_count] = {0, 0, 1, 2, 2, 4, 2, 6, 1, 8, 1, 10, 9, 11};
// Rest offsets in the parent's frame, model units (4 a world unit).
constexpr int16_t body_rest[race_part_count][3] = {{0, 0, 0},   {0, 36, 0},  {0, 8, 0},   {0, 26, 0},  {-12, 20, 0},
                                                   {0, -14, 0}, {12, 20, 0}, {0, -14, 0}, {-6, -2, 0}, {0, -16, 0},
                                                   {6, -2, 0},  {0, -16, 0}, {0, -16, 0}, {0, -16, 0}};

// Object lists of the course's data: one list of end markers that every
// other list table's course-0 entry points at, and the scenery's list
// (past the racers' path lines and the skeleton).
constexpr uint32_t empty_list = 0x800D8000u, scenery_list = 0x800D8700u;
// The other courses' scenery lists, each of `other_scenery_bytes`.
constexpr uint32_t other_scenery_lists = 0x800D8C00u, other_scenery_bytes = 0x8C;
// Course 1's props (user id 0), past them.
constexpr uint32_t course1_prop_list = 0x800D9100u;
// Course 1's thrown pickups' launch points.
constexpr uint32_t course1_launch_points = 0x800D7800u;
// The coin lists and the score-attack ring lists of the courses that have
// them, each `ground_list_bytes` (room for five records and the end).
constexpr uint32_t coin_lists = 0x800D6600u, ring_lists = 0x800D6700u, ground_list_bytes = 0x50;
// The sprite lists, past the pickups' quads: the collectibles' of the
// courses that set them up (every course but 7), then the texture markers'
// of courses 0 and 1, each `sprite_list_bytes` (room for four entries and
// the end), then course 9's animated sprites'.
constexpr uint32_t collectible_lists = 0x800D6A40u, sprite_list_bytes = 0x50;
constexpr uint32_t marker_lists = collectible_lists + (drimzel::race::course_count - 1) * sprite_list_bytes;
constexpr uint32_t animated_list = marker_lists + 2 * sprite_list_bytes, animated_list_bytes = 0x70;
// The start of a model block's segment.
constexpr uint32_t segment_2 = 0x02000000u;
constexpr uint32_t empty_list_bytes = 0x100;

namespace g = drimzel::gbi;
namespace rm = models::render_mode;
namespace cy = models::cycle;
// The geometry modes of lit and of vertex-coloured surfaces.
constexpr uint32_t lit_surface = g::G_ZBUFFER | g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK | g::G_LIGHTING;
constexpr uint32_t shaded_surface = g::G_ZBUFFER | g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK;
constexpr uint32_t palettes_rgba16 = 2;

void plant32(synthetic_rom& rom, uint32_t vram, uint32_t v) {
    rom.plant(vram, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

// The run's ground, the one description of what is ridden and what is
// drawn: the point of row `row` (a fraction lies on the plane between two
// rows) at `column` of `columns` across, in the surface's vertex units.
std::array<double, 3> ground_at(const RoadCourse& c, double row, uint32_t column, uint32_t columns) {
    return {-c.width / 2.0 + (double)c.width * column / columns, -c.drop * row, -road_row_length * row};
}

// The banks' slope beyond the ground's edge: out and up, surface units.
constexpr double bank_profile[3][2] = {{0, 0}, {40, 20}, {64, 48}};

// A point `out` surface units beyond the ground's edge on `side` (-1 left,
// 1 right) of row `row`, on the bank's slope (surface units).
std::array<double, 3> bank_at(const RoadCourse& c, double row, int side, double out) {
    std::array<double, 3> p = ground_at(c, row, side < 0 ? 0 : 1, 1);
    double up = bank_profile[2][1];
    for (uint32_t k = 0; k < 2; k++)
        if (out <= bank_profile[k + 1][0]) {
            const double f = (out - bank_profile[k][0]) / (bank_profile[k + 1][0] - bank_profile[k][0]);
            up = bank_profile[k][1] + f * (bank_profile[k + 1][1] - bank_profile[k][1]);
            break;
        }
    p[0] += side * out;
    p[1] += up;
    return p;
}

// A position in surface units as the game's 16.16 world position.
int32_t world_position(double surface_units) { return (int32_t)std::lround(surface_units * (1 << 17)); }

// The surface asset: per row the vertices left, centre (the course line's
// origin) and right; per surface two triangles of its plane and its links.
Bytes surface_asset(const RoadCourse& course) {
    const uint32_t rows = course.rows + 1, vertices = 3 * rows, surfaces = course.rows;
    const uint32_t triangles = 2 * surfaces;
    Bytes b(cs::surfaces_offset(vertices, triangles) + cs::course_surface::size * surfaces, 0);
    put_be16(b, 0, (uint16_t)vertices);
    auto vertex = [](uint32_t row, uint32_t column) { return (uint16_t)(3 * row + column); };
    for (uint32_t row = 0; row < rows; row++) {
        for (uint32_t c = 0; c < 3; c++) {
            const std::array<double, 3> p = ground_at(course, row, c, 2);
            const size_t at = cs::vertices_offset + cs::course_surface_vertex::size * vertex(row, c);
            for (uint32_t k = 0; k < 3; k++) put_be16(b, at + 2 * k, (uint16_t)(int16_t)std::lround(p[k]));
        }
    }
    put_be16(b, cs::triangle_count_offset(vertices), (uint16_t)triangles);
    const size_t first_triangle = cs::triangle_count_offset(vertices) + 2;
    const size_t first_surface = cs::surfaces_offset(vertices, triangles);
    for (uint32_t i = 0; i < surfaces; i++) {
        const uint16_t l0 = vertex(i, 0), r0 = vertex(i, 2), l1 = vertex(i + 1, 0), r1 = vertex(i + 1, 2);
        const uint16_t corners[2][3] = {{l1, r1, r0}, {r0, l0, l1}};
        for (uint32_t t = 0; t < 2; t++) {
            const size_t at = first_triangle + cs::course_surface_triangle::size * (2 * i + t);
            for (uint32_t k = 0; k < 3; k++) put_be16(b, at + 2 * k, corners[t][k]);
        }
        using s = cs::course_surface;
        const size_t at = first_surface + s::size * i;
        put_be16(b, at + s::neighbour01.offset(), (uint16_t)(i == 0 ? -1 : (int16_t)(i - 1)));
        put_be16(b, at + s::neighbour23.offset(), (uint16_t)(i + 1 == surfaces ? -1 : (int16_t)(i + 1)));
        put_be16(b, at + s::neighbour13.offset(), (uint16_t)-1);
        put_be16(b, at + s::neighbour02.offset(), (uint16_t)-1);
        put_be16(b, at + s::vertex0.offset(), l0);
        put_be16(b, at + s::vertex1.offset(), r0);
        put_be16(b, at + s::vertex2.offset(), l1);
        put_be16(b, at + s::vertex3.offset(), r1);
        put_be16(b, at + s::reference_vertex.offset(), vertex(i, 1));
        put_be16(b, at + s::course_angle.offset(), 0); // its axis back up the run: the racers ride toward -z
        put_be16(b, at + s::first_triangle.offset(), (uint16_t)(2 * i));
        put_be16(b, at + s::end_triangle.offset(), (uint16_t)(2 * i + 2));
    }
    return b;
}

// A position of the course line, `row` rows down (16.16).
int32_t row_z(int32_t row) { return cs::course_position((int16_t)(-road_row_length * row)); }
int32_t row_y(const RoadCourse& c, int32_t row) { return cs::course_position((int16_t)(-c.drop * row)); }

void plant_course_info(synthetic_rom& rom, const RoadCourse& c) {
    using info = cs::race_course_info;
    Bytes b(info::size, 0);
    put_be16(b, info::fixed_point_surface.offset(), (uint16_t)c.finish_surface);
    put_be16(b, info::default_lap_count.offset(), c.laps);
    // The finish line's lane point and look-ahead target: its surface's
    // course line, half a row down. The target is the lap ride's alignment
    // point too (a lap's ride starts within 24 units of it); the ramp object
    // stands at the finish line, facing down the run.
    const int32_t finish_z = (row_z(c.finish_surface) + row_z(c.finish_surface + 1)) / 2;
    put_be32(b, info::fixed_progress_z.offset(), (uint32_t)finish_z);
    put_be32(b, info::fixed_target_z.offset(), (uint32_t)finish_z);
    put_be32(b, info::launch_ramp_position[1].offset(), (uint32_t)row_y(c, c.finish_surface));
    put_be32(b, info::launch_ramp_position[2].offset(), (uint32_t)row_z(c.finish_surface));
    // The lift exit sets the racer down 32 units left of its base point and
    // 64 behind it, in its own frame, and he leaves along its heading: the
    // racer set down at `lift_exit`, heading for the alignment point, rides
    // straight back to it on the next lap.
    const std::array<int32_t, 3> down = road_spot_position(c, c.lift_exit);
    const double turn = 2 * std::numbers::pi / 4096; // an angle unit
    const auto heading = (int16_t)std::lround(std::atan2((double)down[0], (double)(down[2] - finish_z)) / turn);
    const double sine = std::sin(heading * turn), cosine = std::cos(heading * turn);
    const auto offset = [](double units) { return (int32_t)std::lround(units * 65536); };
    put_be16(b, info::lift_exit_surface.offset(), (uint16_t)(int16_t)std::floor(c.lift_exit.row));
    put_be32(b, info::lift_exit_position[0].offset(), (uint32_t)(down[0] - offset(-32 * cosine + 64 * sine)));
    put_be32(b, info::lift_exit_position[1].offset(), (uint32_t)down[1]);
    put_be32(b, info::lift_exit_position[2].offset(), (uint32_t)(down[2] - offset(32 * sine + 64 * cosine)));
    put_be16(b, info::lift_exit_heading.offset(), (uint16_t)heading);
    put_be16(b, info::reversed_look_ahead_first.offset(), (uint16_t)-1);
    put_be16(b, info::reversed_look_ahead_last.offset(), (uint16_t)-1);
    put_be16(b, info::last_surface_index.offset(), (uint16_t)(c.rows - 1));
    // The course-start camera drifts to a point above the start.
    put_be32(b, info::start_vantage[1].offset(), (uint32_t)(row_y(c, 0) + (64 << 16)));
    put_be32(b, info::start_vantage[2].offset(), (uint32_t)(row_z(0) + (128 << 16)));
    rom.plant(cs::course_race_info_address(c.id), b);
}

void plant_course_objects(synthetic_rom& rom) {
    rom.plant(empty_list, Bytes(empty_list_bytes, 0xFF));
    // Each table has an entry per course id; the intro sprites' (read on
    // courses 3 and 6) holds seven, before its billboards' quad.
    const std::pair<uint32_t, uint32_t> tables[] = {
        {cs::course_coin_lists, drimzel::race::course_count},
        {cs::texture_marker_lists, drimzel::race::course_count},
        {cs::course_collectible_lists, drimzel::race::course_count},
        {cs::intro_sprite_lists, (cs::intro_billboard_quad - cs::intro_sprite_lists) / 4},
        {cs::animated_sprite_lists, drimzel::race::course_count},
        {cs::score_attack_ring_lists, drimzel::race::course_count}};
    for (const auto& [table, entries] : tables)
        for (uint32_t course = 0; course < entries; course++) plant32(rom, table + 4 * course, empty_list);
    // The intro sprites' quads, an array per course before the lists: the
    // billboards' quad stands for every course's (the lists are empty).
    for (uint32_t course = 0; course < (cs::intro_sprite_lists - cs::intro_sprite_quads) / 4; course++)
        plant32(rom, cs::intro_sprite_quads + 4 * course, cs::intro_billboard_quad);
}

// The course model: model units are world units, twice the surface's
// vertex units, under the course model matrix (the identity).
constexpr double model_scale = 2.0;
constexpr uint32_t ground_columns = 8;
constexpr uint32_t packed_matrix_bytes = 64;

int16_t model_unit(double surface_units) { return (int16_t)std::lround(surface_units * model_scale); }

models::Vertex ground_vertex(const RoadCourse& course, double row, uint32_t column, float s, float t,
                             std::array<uint8_t, 3> colour) {
    const std::array<double, 3> p = ground_at(course, row, column, ground_columns);
    return {model_unit(p[0]), model_unit(p[1]), model_unit(p[2]), s, t, colour[0], colour[1], colour[2], 0xFF};
}

// The ground: per row band the vertices of its two rows (the texture one
// repeat a band, four across), shaded a little darker toward the walls.
models::Mesh ground_mesh(const RoadCourse& course) {
    models::Mesh m;
    const auto tinted = [&](uint32_t k, uint32_t shade) { return (uint8_t)(shade * course.ground_tint[k] / 255); };
    for (uint32_t row = 0; row < course.rows; row++) {
        const uint32_t first = (uint32_t)m.vertices.size();
        for (uint32_t r = 0; r < 2; r++)
            for (uint32_t c = 0; c <= ground_columns; c++) {
                const uint8_t edge =
                    (uint8_t)(c < ground_columns / 2 ? ground_columns / 2 - c : c - ground_columns / 2);
                const uint8_t shade = (uint8_t)(255 - 12 * edge - 6 * ((row + r) % 3));
                m.vertices.push_back(
                    ground_vertex(course, row + r, c, 16.0f * (float)c, 32.0f * (float)r,
                                  {tinted(0, shade), tinted(1, shade), (uint8_t)std::min(255, tinted(2, shade) + 8)}));
            }
        for (uint32_t c = 0; c < ground_columns; c++)
            models::add_face(m,
                             {first + c, first + c + 1, first + ground_columns + 2 + c, first + ground_columns + 1 + c},
                             {0, 1, 0});
    }
    return m;
}

// The banks: on each side two lit slopes rising from the ground's edge.
models::Mesh bank_mesh(const RoadCourse& course) {
    models::Mesh m;
    for (int side = -1; side <= 1; side += 2) {
        const int8_t nx = (int8_t)(side < 0 ? 56 : -56);
        for (uint32_t row = 0; row < course.rows; row++) {
            const uint32_t first = (uint32_t)m.vertices.size();
            for (uint32_t r = 0; r < 2; r++)
                for (uint32_t k = 0; k < 3; k++) {
                    const std::array<double, 3> p =
                        ground_at(course, row + r, side < 0 ? 0 : ground_columns, ground_columns);
                    m.vertices.push_back({model_unit(p[0] + side * bank_profile[k][0]),
                                          model_unit(p[1] + bank_profile[k][1]), model_unit(p[2]), 16.0f * (float)k,
                                          32.0f * (float)r, (uint8_t)nx, 114, 0, 0xFF});
                }
            for (uint32_t k = 0; k < 2; k++)
                models::add_face(m, {first + k, first + k + 1, first + 4 + k, first + 3 + k}, {(float)-side, 1, 0});
        }
    }
    return m;
}

// The finish line: a stripe a quarter of a row deep across the finish
// surface, on the ground's plane.
models::Mesh finish_mesh(const RoadCourse& c) {
    models::Mesh m;
    const double row = c.finish_surface;
    const std::array<uint8_t, 3> white{255, 255, 255};
    m.vertices = {ground_vertex(c, row, 0, 0, 0, white), ground_vertex(c, row, ground_columns, 64, 0, white),
                  ground_vertex(c, row + 0.25, ground_columns, 64, 16, white),
                  ground_vertex(c, row + 0.25, 0, 0, 16, white)};
    models::add_face(m, {0, 1, 2, 3}, {0, 1, 0});
    return m;
}

// A ring round the viewer, facing in: `segments` columns from y `low` to
// the rows' heights (model units), the texture once round per `repeat`.
models::Mesh ring_mesh(uint32_t segments, int16_t radius, const std::vector<int16_t>& heights, float texels_round,
                       float texels_up, uint8_t alpha, std::array<uint8_t, 3> colour) {
    models::Mesh m;
    const uint32_t rows = (uint32_t)heights.size();
    for (uint32_t k = 0; k <= segments; k++) {
        const double a = 2 * std::numbers::pi * k / segments;
        for (uint32_t r = 0; r < rows; r++) {
            // The top row's skyline rises and falls round the ring.
            const int16_t y = (int16_t)(heights[r] + (r + 1 == rows && rows > 2 ? 40 * ((k * 7) % 5) : 0));
            m.vertices.push_back({(int16_t)std::lround(radius * std::sin(a)), y,
                                  (int16_t)std::lround(-radius * std::cos(a)),
                                  texels_round * (float)k / (float)segments, texels_up * (float)r / (float)(rows - 1),
                                  colour[0], colour[1], (uint8_t)(colour[2] - 20 * (rows - 1 - r)), alpha});
        }
    }
    for (uint32_t k = 0; k < segments; k++) {
        const double a = 2 * std::numbers::pi * (k + 0.5) / segments;
        for (uint32_t r = 0; r + 1 < rows; r++) {
            const uint32_t v = k * rows + r;
            models::add_face(m, {v, v + rows, v + rows + 1, v + 1}, {(float)-std::sin(a), 0, (float)std::cos(a)});
        }
    }
    return m;
}

// The sky round the viewer, facing in: a wall of `radius` from y 0 up to
// `wall_top`, a roof curving in to the zenith at `zenith`, the horizon's
// colour `low` turning to `high` overhead.
models::Mesh sky_mesh(uint32_t segments, int16_t radius, int16_t wall_top, int16_t zenith, std::array<uint8_t, 3> low,
                      std::array<uint8_t, 3> high) {
    // The rings from the horizon up: each a radius and a height, and how
    // far its colour has turned from the horizon's to the zenith's.
    struct Ring {
        double radius, height, turn;
    };
    const Ring rings[] = {{1.0, 0, 0}, {1.0, (double)wall_top / zenith, 0.4}, {0.7, 0.85, 0.75}, {0.35, 0.97, 0.9}};
    models::Mesh m;
    const auto colour = [&](double turn, uint32_t k) {
        return (uint8_t)std::lround(low[k] + (high[k] - low[k]) * turn);
    };
    for (uint32_t k = 0; k <= segments; k++) {
        const double a = 2 * std::numbers::pi * k / segments;
        for (const Ring& r : rings)
            m.vertices.push_back({(int16_t)std::lround(radius * r.radius * std::sin(a)),
                                  (int16_t)std::lround(zenith * r.height),
                                  (int16_t)std::lround(-radius * r.radius * std::cos(a)), 0, 0, colour(r.turn, 0),
                                  colour(r.turn, 1), colour(r.turn, 2), 0xFF});
    }
    const uint32_t apex = (uint32_t)m.vertices.size();
    m.vertices.push_back({0, zenith, 0, 0, 0, high[0], high[1], high[2], 0xFF});
    constexpr uint32_t rows = (uint32_t)std::size(rings);
    for (uint32_t k = 0; k < segments; k++) {
        const double a = 2 * std::numbers::pi * (k + 0.5) / segments;
        const float in_x = (float)-std::sin(a), in_z = (float)std::cos(a);
        for (uint32_t r = 0; r + 1 < rows; r++) {
            const uint32_t v = k * rows + r;
            // Inward, and down as the roof closes over the viewer.
            const float down = -(float)(rings[r].radius - rings[r + 1].radius) * 2;
            models::add_face(m, {v, v + rows, v + rows + 1, v + 1}, {in_x, down, in_z});
        }
        models::add_triangle(m, {k * rows + rows - 1, (k + 1) * rows + rows - 1, apex}, {in_x * 0.3f, -1, in_z * 0.3f});
    }
    return m;
}

// A lit surface fogged in two cycles (the texel by the shade, then the
// fog), under the light at `light`, its texture's palettes `palettes`.
models::List lit_fogged(uint32_t light, uint32_t palettes) {
    models::List l =
        models::surface_state({g::G_CYC_2CYCLE, cy::texel_shade, cy::combined,
                               rm::fog_shade_alpha | rm::z_opaque_surface2, lit_surface | g::G_FOG, false, palettes});
    models::append(l, models::lights(light));
    return l;
}

// The billboard marker's lists and vertices in the course's raw block,
// below the course model's lists.
constexpr uint32_t billboard_setup = 0x02004000u, billboard_mesh = 0x02004100u, billboard_vertices = 0x02004180u,
                   billboard_end = 0x02004200u;
// The billboard: a sign on the right bank of row 12 facing up the run, its
// 32 x 64 texture at two world units a texel.
constexpr double billboard_row = 12, billboard_out = 32;
constexpr int16_t billboard_width = 64, billboard_height = 128, billboard_base = 24;

struct CourseModel {
    Bytes raw, model;
    // The rank models' lists by user id: normal and final lap.
    std::array<std::array<uint32_t, 2>, 2> rank_lists;
    // In segment 3: the scrolling sign's list (its texture loaded by the
    // game on tile 0 with its palette) and the trigger volume's box, in the
    // box's own frame.
    uint32_t scroll_list, box_list;
};

// The scrolling sign: a 32 x 64 texture on a 48 x 96 board standing on the
// left bank of `scroll_row`, facing up the run; the trigger volume's box:
// `box_half_width` x `box_height` x `box_half_length` world units.
constexpr double scroll_row = 6, scroll_out = 28;
constexpr int16_t box_half_width = 12, box_height = 16, box_half_length = 96;

void add_cone(models::Mesh& m, int16_t base, int16_t top, int16_t radius, uint32_t sides, float texels);

// A course's model block (segment 2: the lists the course model and
// backdrop callers call, at their addresses) and model asset (segment 3:
// the surfaces' lists, vertices, textures, palettes and lights).
CourseModel course_model_blocks(const RoadCourse& c) {
    using models::Surface;
    const uint32_t raw_bytes =
        drimzel::race::course_rom_ranges[c.id].raw.end - drimzel::race::course_rom_ranges[c.id].raw.start;
    models::Segment raw(2, end_lists(raw_bytes)), seg3(3, end_lists(0x400));
    constexpr uint32_t shaded = shaded_surface;

    // The ground: two cycles, RGBA16 with three mip levels blended by the
    // LOD fraction, then the shade; fogged.
    models::Texture snow{g::G_IM_FMT_RGBA, g::G_IM_SIZ_16b, 32, 32, 0, 4};
    snow.address = seg3.put(models::texture_bytes(snow, c.seed + 1));
    models::List ground =
        models::surface_state(Surface{g::G_CYC_2CYCLE, cy::mip_blend, cy::combined_shade,
                                      rm::fog_shade_alpha | rm::z_opaque_surface2, shaded | g::G_FOG, true});
    models::append(ground, models::load_by_block(snow));
    models::append(ground, models::put_mesh(seg3, ground_mesh(c)));

    // The banks: lit, CI8 with a palette of 256, loaded by tile; fogged.
    models::Texture rock{g::G_IM_FMT_CI, g::G_IM_SIZ_8b, 32, 32, 0};
    rock.address = seg3.put(models::texture_bytes(rock, c.seed + 2));
    const uint32_t rock_palette = seg3.put(models::palette_bytes(256, c.seed + 3));
    const uint32_t sun = seg3.put(models::light_bytes({200, 200, 190}, {40, 100, 40}, {90, 90, 110}));
    models::List banks = lit_fogged(sun, palettes_rgba16);
    models::append(banks, models::load_palette(rock_palette, 256));
    models::append(banks, models::load_by_tile(rock));
    models::append(banks, models::put_mesh(seg3, bank_mesh(c)));

    // The finish line: a decal on the ground, CI4 with 16 colours.
    models::Texture stripe{g::G_IM_FMT_CI, g::G_IM_SIZ_4b, 16, 16, 0};
    stripe.address = seg3.put(models::texture_bytes(stripe, c.seed + 4));
    const uint32_t stripe_palette = seg3.put(models::palette_bytes(16, c.seed + 5));
    models::List finish = models::surface_state(Surface{g::G_CYC_1CYCLE, cy::texel_shade, cy::texel_shade,
                                                        rm::z_decal_surface, shaded, false, palettes_rgba16});
    models::append(finish, models::load_palette(stripe_palette, 16));
    models::append(finish, models::load_by_block(stripe));
    models::append(finish, models::put_mesh(seg3, finish_mesh(c)));

    // The backdrop: the sky, a dome of shaded blue round the viewer, then a
    // skyline of I8 in front of it and a translucent IA8 haze in front of
    // that; none depth-buffered. Every direction above the ground sees the
    // sky (a race viewport has no fill of its own: what the backdrop leaves
    // open stays black), also from a camera low on the slope that looks up
    // the run, as the ghost replay's do. The dome and the rings lie well
    // inside the race's far plane (some 1,400 units).
    models::List skyline = models::surface_state(Surface{g::G_CYC_1CYCLE, cy::shade, cy::shade, rm::opaque_surface,
                                                         g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK});
    models::append(skyline, models::put_mesh(seg3, sky_mesh(16, 1000, 500, 1200, {196, 214, 240}, {84, 124, 206})));
    models::Texture hills{g::G_IM_FMT_I, g::G_IM_SIZ_8b, 64, 16, 0};
    hills.address = seg3.put(models::texture_bytes(hills, c.seed + 6));
    models::append(skyline,
                   models::surface_state(Surface{g::G_CYC_1CYCLE, cy::texel_shade, cy::texel_shade, rm::opaque_surface,
                                                 g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK}));
    models::append(skyline, models::load_by_tile(hills));
    models::append(skyline, models::put_mesh(seg3, ring_mesh(32, 1000, {-400, -120, 40}, 256, 16, 0xFF, c.sky)));
    models::Texture mist{g::G_IM_FMT_IA, g::G_IM_SIZ_8b, 32, 16, 0};
    mist.address = seg3.put(models::texture_bytes(mist, c.seed + 7));
    models::List haze =
        models::surface_state(Surface{g::G_CYC_1CYCLE, cy::texel_shade_alpha, cy::texel_shade_alpha,
                                      rm::translucent_surface, g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK});
    models::append(haze, models::load_by_block(mist));
    models::append(haze, models::put_mesh(seg3, ring_mesh(16, 900, {-60, 90}, 128, 16, 0x90, {230, 235, 250})));

    // A course with one backdrop list draws the haze after the skyline in
    // it.
    const cs::CourseModelLists& lists = cs::course_model_lists[c.id];
    raw.put_list_at(lists.model, lists.backdrop[0],
                    {g::call_display_list(seg3.put_list(ground)), g::call_display_list(seg3.put_list(banks)),
                     g::call_display_list(seg3.put_list(finish))});
    if (lists.backdrop[1] != 0) {
        raw.put_list_at(lists.backdrop[0], lists.backdrop[1], {g::call_display_list(seg3.put_list(skyline))});
        raw.put_list_at(lists.backdrop[1], segment_2 | raw_bytes, {g::call_display_list(seg3.put_list(haze))});
    } else {
        raw.put_list_at(lists.backdrop[0], lists.backdrop[0] + 0x20,
                        {g::call_display_list(seg3.put_list(skyline)), g::call_display_list(seg3.put_list(haze))});
    }

    // The rank models (segment 2 the course's raw block, segment 3 this
    // asset): a sign on two posts off the run's right edge, in the finish
    // stripe's texture, blue and on the final lap gold.
    CourseModel out{};
    models::Mesh sign;
    models::add_box(sign, {194, 0, -3}, {200, 90, 3}, 16);
    models::add_box(sign, {270, 0, -3}, {276, 90, 3}, 16);
    models::add_box(sign, {188, 60, -4}, {282, 96, 4}, 16);
    const models::List sign_mesh = models::put_mesh(seg3, sign);
    for (uint32_t variant = 0; variant < 2; variant++) {
        const uint32_t light =
            seg3.put(variant == 0 ? models::light_bytes({90, 140, 240}, {40, 100, 40}, {60, 60, 80})
                                  : models::light_bytes({250, 200, 60}, {40, 100, 40}, {80, 70, 40}));
        models::List l = lit_fogged(light, palettes_rgba16);
        models::append(l, models::load_palette(stripe_palette, 16));
        models::append(l, models::load_by_block(stripe));
        models::append(l, sign_mesh);
        const uint32_t list = seg3.put_list(l);
        for (uint32_t id = 0; id < 2; id++) out.rank_lists[id][variant] = list;
    }

    // The billboard marker: the game loads its texture on tile 0 between
    // the set-up list and its vertices; the mesh list draws the sign from
    // both sides.
    // A 32 x 64 texture on a board `width` x `height` standing on the bank
    // at `p` (surface units, `base` model units above it) facing up the
    // run, and the state it is drawn under (the game loads the texture).
    const auto sign_board = [](const std::array<double, 3>& p, int16_t base, int16_t width, int16_t height) {
        models::Mesh m;
        const int16_t x = model_unit(p[0]), y = (int16_t)(model_unit(p[1]) + base), z = model_unit(p[2]);
        const int16_t l = (int16_t)(x - width / 2), r = (int16_t)(x + width / 2), top = (int16_t)(y + height);
        models::add_quad(m,
                         {models::Vertex{l, y, z, 0, 64, 255, 255, 255, 255},
                          {r, y, z, 32, 64, 255, 255, 255, 255},
                          {r, top, z, 32, 0, 255, 255, 255, 255},
                          {l, top, z, 0, 0, 255, 255, 255, 255}},
                         {0, 0, 1});
        return m;
    };
    models::List setup = models::surface_state(Surface{g::G_CYC_1CYCLE, cy::texel_shade, cy::texel_shade,
                                                       rm::z_opaque_surface, shaded, false, palettes_rgba16});
    setup.push_back(g::texture(0xFFFF, 0xFFFF, 0, g::G_TX_RENDERTILE, 1));
    models::Mesh board =
        sign_board(bank_at(c, billboard_row, 1, billboard_out), billboard_base, billboard_width, billboard_height);
    models::add_face(board, {0, 1, 2, 3}, {0, 0, -1});
    raw.put_list_at(billboard_setup, billboard_mesh, setup);
    raw.put_list_at(billboard_mesh, billboard_vertices, models::triangle_commands(board.triangles));
    raw.put_at(billboard_vertices, billboard_end, models::vertex_bytes(board.vertices));

    {
        models::List l = setup;
        models::append(l, models::put_mesh(seg3, sign_board(bank_at(c, scroll_row, -1, scroll_out), 0, 48, 96)));
        out.scroll_list = seg3.put_list(l);
    }
    {
        models::Mesh box;
        models::add_box(box, {-box_half_width, 0, -box_half_length}, {box_half_width, box_height, box_half_length}, 16);
        const uint32_t light = seg3.put(models::light_bytes({230, 120, 60}, {40, 100, 40}, {80, 60, 50}));
        models::List l2 = lit_fogged(light, palettes_rgba16);
        models::append(l2, models::load_palette(stripe_palette, 16));
        models::append(l2, models::load_by_block(stripe));
        models::append(l2, models::put_mesh(seg3, box));
        out.box_list = seg3.put_list(l2);
    }

    // Course 4's objects of its own blocks, each part a list that calls its
    // model, lit and fogged in the finish stripe's texture under a light of
    // its own.
    if (c.id == 4) {
        const auto part = [&](uint32_t at, const models::Mesh& m, std::array<uint8_t, 3> colour) {
            const uint32_t light = seg3.put(models::light_bytes(colour, {40, 100, 40}, {60, 70, 100}));
            models::List l = lit_fogged(light, palettes_rgba16);
            models::append(l, models::load_palette(stripe_palette, 16));
            models::append(l, models::load_by_block(stripe));
            models::append(l, models::put_mesh(seg3, m));
            raw.put_list_at(at, at + 0x10, {g::call_display_list(seg3.put_list(l))});
        };
        // The ice bumper: a drum 64 units across and 15 high under a low
        // cone, lit blue; the game widens it when it is struck.
        models::Mesh drum;
        models::add_box(drum, {-22, 0, -22}, {22, 15, 22}, 16);
        add_cone(drum, 15, 30, 24, 8, 16);
        part(cs::bumper_model, drum, {120, 190, 255});
        // The three animated models stand on the banks, their points below
        // the slope (the bank there some 20 units above them), so each part
        // rises well clear of it. The triple particle: a pillar under a
        // spire, and two crystals either side of it that bob up and down
        // as the three turn together.
        models::Mesh pillar, left, right;
        models::add_box(pillar, {-8, 0, -8}, {8, 72, 8}, 16);
        add_cone(pillar, 72, 100, 12, 6, 16);
        models::add_box(left, {-36, 44, -6}, {-22, 58, 6}, 16);
        models::add_box(right, {22, 44, -6}, {36, 58, 6}, 16);
        part(cs::triplet_models[0], pillar, {150, 210, 255});
        part(cs::triplet_models[1], left, {200, 240, 255});
        part(cs::triplet_models[2], right, {200, 240, 255});
        // The trailing particle: a post and, on its axle 24 units up, a
        // vane of two crossed blades that turns about it.
        models::Mesh post, vane;
        models::add_box(post, {-4, 0, -4}, {4, 30, 4}, 16);
        models::add_box(vane, {-40, -3, 6}, {40, 3, 10}, 16);
        models::add_box(vane, {-3, -40, 6}, {3, 40, 10}, 16);
        part(cs::trailing_base_model, post, {170, 150, 230});
        part(cs::trailing_spin_model, vane, {250, 220, 120});
        // The spinning object: a mast 256 units high and the wheel that
        // spins and wobbles on its top, a disc under a cone.
        models::Mesh mast, wheel;
        models::add_box(mast, {-4, 0, -4}, {4, 256, 4}, 16);
        models::add_box(wheel, {-44, -4, -44}, {44, 4, 44}, 32);
        add_cone(wheel, 4, 28, 24, 8, 16);
        part(cs::spinner_base_model, mast, {170, 150, 230});
        part(cs::spinner_part_model, wheel, {255, 170, 140});
    }

    out.raw = raw.bytes();
    out.model = seg3.bytes();
    return out;
}

// The course's objects' models in the blocks every course shares (segment
// 2 the raw block of slot 10, segment 3 the asset of slot 11), where the
// scenery's and the gate's drawers set them: the scenery's kinds (the
// course object model table the props draw from too) and the gate's parts.
enum SceneryKind : uint16_t { tree, rock, flag_pole, scenery_kinds };
// The scenery: one object every `scenery_spacing` rows from row 3, left and
// right in turn, the kinds in turn, on the banks.
constexpr uint32_t scenery_first_row = 3, scenery_spacing = 3, scenery_count = 20;
// The gate across the course line of row 20, which the leaders reach
// mid-race.
constexpr int16_t gate_row = 20;

struct CommonModels {
    Bytes raw, model;
    std::array<uint32_t, scenery_kinds> scenery;
};

// A cone of `sides` lit faces from a ring of `radius` at `base` up to its
// apex at `top` (model units), the texture `texels` round.
void add_cone(models::Mesh& m, int16_t base, int16_t top, int16_t radius, uint32_t sides, float texels) {
    const uint32_t apex = (uint32_t)m.vertices.size();
    m.vertices.push_back({0, top, 0, texels / 2, 0, 0, 127, 0, 0xFF});
    const double slope = (double)radius / (top - base);
    for (uint32_t k = 0; k <= sides; k++) {
        const double a = 2 * std::numbers::pi * k / sides;
        const double n = 127 / std::sqrt(1 + slope * slope);
        m.vertices.push_back({(int16_t)std::lround(radius * std::sin(a)), base,
                              (int16_t)std::lround(radius * std::cos(a)), texels * (float)k / (float)sides, texels,
                              (uint8_t)(int8_t)std::lround(n * std::sin(a)), (uint8_t)(int8_t)std::lround(n * slope),
                              (uint8_t)(int8_t)std::lround(n * std::cos(a)), 0xFF});
    }
    for (uint32_t k = 0; k < sides; k++) {
        const double a = 2 * std::numbers::pi * (k + 0.5) / sides;
        models::add_triangle(m, {apex, apex + 1 + k, apex + 2 + k}, {(float)std::sin(a), 0.5f, (float)std::cos(a)});
    }
}

CommonModels common_model_blocks() {
    models::Segment raw(2, end_lists(common_raw.end - common_raw.start)), seg3(3, end_lists(0x400));
    CommonModels out{};
    // Every part lit and fogged in two cycles, as the course's banks.
    const auto material = lit_fogged;
    const uint32_t sun = seg3.put(models::light_bytes({210, 205, 190}, {40, 100, 40}, {90, 90, 105}));
    // Bark (RGBA16, by tile), needles (CI4 with 16 colours, by block),
    // stone (I4, by block).
    models::Texture bark{g::G_IM_FMT_RGBA, g::G_IM_SIZ_16b, 16, 16, 0};
    bark.address = seg3.put(models::texture_bytes(bark, 21));
    models::Texture needles{g::G_IM_FMT_CI, g::G_IM_SIZ_4b, 32, 32, 0};
    needles.address = seg3.put(models::texture_bytes(needles, 22));
    const uint32_t needle_palette = seg3.put(models::palette_bytes(16, 23));
    models::Texture stone{g::G_IM_FMT_I, g::G_IM_SIZ_4b, 32, 32, 0};
    stone.address = seg3.put(models::texture_bytes(stone, 24));
    const auto in_bark = [&](const models::Mesh& m) {
        models::List l = material(sun, g::G_TT_NONE);
        models::append(l, models::load_by_tile(bark));
        models::append(l, models::put_mesh(seg3, m));
        return l;
    };
    const auto in_needles = [&](const models::Mesh& m) {
        models::List l = material(sun, palettes_rgba16);
        models::append(l, models::load_palette(needle_palette, 16));
        models::append(l, models::load_by_block(needles));
        models::append(l, models::put_mesh(seg3, m));
        return l;
    };

    // A fir: a trunk and two tiers of needles.
    {
        models::Mesh trunk, crown;
        models::add_box(trunk, {-5, -8, -5}, {5, 30, 5}, 16);
        add_cone(crown, 22, 70, 30, 8, 32);
        add_cone(crown, 50, 100, 21, 8, 32);
        models::List l = in_bark(trunk);
        models::append(l, in_needles(crown));
        out.scenery[tree] = seg3.put_list(l);
    }
    // A rock: a lump and a smaller one on it.
    {
        models::Mesh lump;
        models::add_box(lump, {-22, -10, -16}, {22, 14, 16}, 32);
        models::add_box(lump, {-10, 10, -8}, {14, 26, 12}, 16);
        models::List l = material(sun, g::G_TT_NONE);
        models::append(l, models::load_by_block(stone));
        models::append(l, models::put_mesh(seg3, lump));
        out.scenery[rock] = seg3.put_list(l);
    }
    // A flag pole: the pole and a flag seen from both sides.
    {
        models::Mesh pole, flag;
        models::add_box(pole, {-2, -8, -2}, {2, 84, 2}, 16);
        const std::array<models::Vertex, 4> cloth{models::Vertex{2, 56, 0, 0, 32, 0, 0, 127, 0xFF},
                                                  {38, 60, 0, 32, 32, 0, 0, 127, 0xFF},
                                                  {38, 80, 0, 32, 0, 0, 0, 127, 0xFF},
                                                  {2, 84, 0, 0, 0, 0, 0, 127, 0xFF}};
        models::add_quad(flag, cloth, {0, 0, 1});
        std::array<models::Vertex, 4> back = cloth;
        for (models::Vertex& v : back) v.b = (uint8_t)(int8_t)-127;
        models::add_quad(flag, back, {0, 0, -1});
        models::List l = in_bark(pole);
        models::append(l, in_needles(flag));
        out.scenery[flag_pole] = seg3.put_list(l);
    }

    // The gate: two posts and a beam over the run, the barrier arm that
    // swings up from its pivot, and the lamp (green open, red shut).
    {
        models::Mesh frame, arm, lamp;
        models::add_box(frame, {-124, -8, -4}, {-112, 80, 4}, 16);
        models::add_box(frame, {112, -8, -4}, {124, 80, 4}, 16);
        models::add_box(frame, {-124, 72, -5}, {124, 84, 5}, 16);
        models::add_box(arm, {-4, -3, -3}, {108, 3, 3}, 16);
        models::add_box(lamp, {-4, -4, -4}, {4, 4, 4}, 16);
        const models::List lamp_mesh = models::put_mesh(seg3, lamp);
        const auto lamp_list = [&](std::array<uint8_t, 3> colour) {
            models::List l = material(seg3.put(models::light_bytes(colour, {40, 100, 40}, {60, 60, 60})), g::G_TT_NONE);
            models::append(l, models::load_by_tile(bark));
            models::append(l, lamp_mesh);
            return seg3.put_list(l);
        };
        raw.put_list_at(cs::gate_base_model, cs::gate_swing_model,
                        {g::call_display_list(seg3.put_list(in_bark(frame)))});
        raw.put_list_at(cs::gate_swing_model, cs::gate_indicator_shut_model,
                        {g::call_display_list(seg3.put_list(in_bark(arm)))});
        raw.put_list_at(cs::gate_indicator_shut_model, cs::gate_indicator_open_model,
                        {g::call_display_list(lamp_list({240, 40, 30}))});
        raw.put_list_at(cs::gate_indicator_open_model, cs::ring_model,
                        {g::call_display_list(lamp_list({40, 230, 60}))});
    }

    // The score-attack ring (drawn at a twelfth of its size: a ring of 14
    // units round its centre 14 above the base point), which course 1's
    // thrown-trail obstacle draws too, at a quarter.
    {
        constexpr int16_t outer = 14 * 12, bar = 24, centre = 14 * 12;
        models::Mesh ring;
        models::add_box(ring, {-outer, centre - outer, -bar / 2}, {outer, centre - outer + bar, bar / 2}, 32);
        models::add_box(ring, {-outer, centre + outer - bar, -bar / 2}, {outer, centre + outer, bar / 2}, 32);
        models::add_box(ring, {-outer, centre - outer + bar, -bar / 2}, {-outer + bar, centre + outer - bar, bar / 2},
                        32);
        models::add_box(ring, {outer - bar, centre - outer + bar, -bar / 2}, {outer, centre + outer - bar, bar / 2},
                        32);
        raw.put_list_at(cs::ring_model, cs::ring_model + 0x10, {g::call_display_list(seg3.put_list(in_needles(ring)))});
    }
    // The lap ride's launch ramp and lift exit: a sled of a deck on two
    // runners (course 8's list draws the same).
    {
        models::Mesh sled;
        models::add_box(sled, {-20, 0, -32}, {20, 4, 32}, 16);
        models::add_box(sled, {-18, -4, -36}, {-14, 0, 32}, 16);
        models::add_box(sled, {14, -4, -36}, {18, 0, 32}, 16);
        const uint32_t list = seg3.put_list(in_bark(sled));
        for (uint32_t at : {cs::ride_object_model, cs::ride_object_model_course_8})
            raw.put_list_at(at, at + 0x10, {g::call_display_list(list)});
    }
    // The flyover: a cabin with a tail boom, and its rotor, two crossed
    // blades 96 units above the body's origin in the rotor's own frame.
    {
        models::Mesh body, rotor;
        models::add_box(body, {-24, 0, -32}, {24, 40, 32}, 32);
        models::add_box(body, {-6, 24, 32}, {6, 32, 120}, 16);
        models::add_box(body, {-2, 24, 112}, {2, 56, 124}, 16);
        models::add_box(rotor, {-120, -2, -6}, {120, 2, 6}, 16);
        models::add_box(rotor, {-6, -2, -120}, {6, 2, 120}, 16);
        models::add_box(rotor, {-3, -56, -3}, {3, 0, 3}, 16);
        raw.put_list_at(cs::flyover::body_list, cs::flyover::body_list + 0x10,
                        {g::call_display_list(seg3.put_list(in_bark(body)))});
        raw.put_list_at(cs::flyover::rotor_list, cs::flyover::rotor_list + 0x10,
                        {g::call_display_list(seg3.put_list(in_needles(rotor)))});
    }
    out.raw = raw.bytes();
    out.model = seg3.bytes();
    return out;
}

// The billboard marker's sprite: past the race's 8 x 8 ones, a 32 x 64
// CI4 image with the table's second palette.
constexpr uint32_t billboard_sprite = road_race_sprites;

// The course's object lists and the entries of its gate, billboard marker
// and rank models (`course` its model lists, `common` the shared blocks').
void plant_course_object_lists(synthetic_rom& rom, const RoadCourse& c, const CourseModel& course,
                               const CommonModels& common) {
    {
        using se = cs::course_scenery_entry;
        Bytes b(se::size * (c.scenery + 1), 0);
        for (uint32_t i = 0; i < c.scenery; i++) {
            const size_t at = se::size * i;
            const std::array<double, 3> p =
                bank_at(c, scenery_first_row + c.scenery_spacing * i, i % 2 ? 1 : -1, 14 + 10 * (i % 3));
            put_be16(b, at + se::kind.offset(), (uint16_t)((i + c.id) % scenery_kinds));
            for (uint32_t k = 0; k < 3; k++) put_be32(b, at + se::position[k].offset(), (uint32_t)world_position(p[k]));
            put_be16(b, at + se::heading.offset(), (uint16_t)(512 * i));
        }
        put_be16(b, se::size * c.scenery + se::kind.offset(), 0xFFFF);
        const uint32_t list = c.id == 0 ? scenery_list : other_scenery_lists + other_scenery_bytes * (c.id - 1);
        if (c.id != 0 && b.size() > other_scenery_bytes)
            ADD_FAILURE() << "course " << c.id << "'s scenery list is too long";
        rom.plant(list, b);
        plant32(rom, cs::course_scenery_lists + 4 * c.id, list);
        for (uint32_t kind = 0; kind < scenery_kinds; kind++)
            plant32(rom, cs::course_object_models + 4 * kind, common.scenery[kind]);
    }
    {
        using ge = cs::course_gate_entry;
        Bytes b(ge::size, 0);
        put_be32(b, ge::position[1].offset(), (uint32_t)row_y(c, gate_row));
        put_be32(b, ge::position[2].offset(), (uint32_t)row_z(gate_row));
        rom.plant(cs::course_gate_entry_address(c.id), b);
    }
    {
        using bm = cs::billboard_marker_entry;
        Bytes b(bm::size, 0);
        put_be32(b, bm::setup_list.offset(), billboard_setup);
        put_be32(b, bm::mesh_list.offset(), billboard_mesh);
        put_be32(b, bm::vertex_offset.offset(), billboard_vertices);
        put_be16(b, bm::vertex_count.offset(), 4);
        put_be16(b, bm::sprite_index.offset(), (uint16_t)billboard_sprite);
        // Course 0's marker is user id 0, course 3's are 1 and 2.
        if (c.id == 0) rom.plant(cs::billboard_marker_entry_address(0), b);
        if (c.id == 3)
            for (uint32_t id : {1u, 2u}) rom.plant(cs::billboard_marker_entry_address(id), b);
    }
    for (uint32_t id = 0; id < 2; id++)
        for (uint32_t variant = 0; variant < 2; variant++)
            plant32(rom, cs::rank_model_lists_address(c.id, id) + 4 * variant, course.rank_lists[id][variant]);
}

// The race pickups' quads (world units round the pickup): the sprite, 32
// texels on a 24-unit square facing the camera (the first four of its
// eight vertices), and the box's four sides and its top, 16 units a side.
void plant_pickup_vertices(synthetic_rom& rom) {
    using models::Vertex;
    const auto white = [](int16_t x, int16_t y, int16_t z, float s, float t) {
        return Vertex{x, y, z, s, t, 255, 255, 255, 255};
    };
    std::vector<Vertex> sprite = {white(-12, -12, 0, 0, 32), white(12, -12, 0, 32, 32), white(12, 12, 0, 32, 0),
                                  white(-12, 12, 0, 0, 0)};
    sprite.insert(sprite.end(), sprite.begin(), sprite.end());
    rom.plant(cs::pickup_sprite_vertices, models::vertex_bytes(sprite));
    std::vector<Vertex> box;
    constexpr int16_t h = 8, top = 16;
    const int16_t corners[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
    for (uint32_t f = 0; f < 4; f++) {
        const auto& a = corners[f];
        const auto& b = corners[(f + 1) % 4];
        box.push_back(white(a[0], 0, a[1], 0, 32));
        box.push_back(white(b[0], 0, b[1], 32, 32));
        box.push_back(white(b[0], top, b[1], 32, 0));
        box.push_back(white(a[0], top, a[1], 0, 0));
    }
    for (uint32_t k = 0; k < 4; k++)
        box.push_back(white(corners[k][0], top, corners[k][1], k == 1 || k == 2 ? 32.0f : 0.0f, k >= 2 ? 32.0f : 0.0f));
    rom.plant(cs::pickup_box_vertices, models::vertex_bytes(box));
}

// The course's objects on its ground, each where its description's spot
// lies: the coins (a list of their own, its coins 6 units above the
// ground), the score-attack rings (their base points on the ground) and
// the ice bumpers (the bumper table by user id).
void plant_course_ground_objects(synthetic_rom& rom, const RoadCourse& c) {
    const auto plant_list = [&](const std::vector<RoadSpot>& spots, uint32_t lists, uint32_t table, size_t record,
                                size_t position, size_t marker, int32_t lift) {
        if (spots.empty()) return;
        uint32_t slot = 0;
        for (const RoadCourse& other : road_courses()) {
            if (other.id == c.id) break;
            if (!(lists == coin_lists ? other.coins : other.rings).empty()) slot++;
        }
        Bytes b(record * (spots.size() + 1), 0);
        if (b.size() > ground_list_bytes || ground_list_bytes * (slot + 1) > ring_lists - coin_lists)
            ADD_FAILURE() << "course " << c.id << "'s list of " << spots.size() << " objects has no room";
        for (size_t i = 0; i < spots.size(); i++) {
            std::array<int32_t, 3> p = road_spot_position(c, spots[i]);
            p[1] += lift;
            for (uint32_t k = 0; k < 3; k++) put_be32(b, record * i + position + 4 * k, (uint32_t)p[k]);
        }
        put_be16(b, record * spots.size() + marker, 0xFFFF);
        const uint32_t at = lists + ground_list_bytes * slot;
        rom.plant(at, b);
        plant32(rom, table + 4 * c.id, at);
    };
    using coin = cs::course_coin_marker;
    using ring = cs::score_attack_ring_entry;
    plant_list(c.coins, coin_lists, cs::course_coin_lists, coin::size, coin::position[0].offset(), coin::kind.offset(),
               6 << 16);
    plant_list(c.rings, ring_lists, cs::score_attack_ring_lists, ring::size, ring::position[0].offset(),
               ring::active.offset(), 0);
    if (!c.bumpers.empty() && c.bumpers.size() != cs::ice_bumper_count)
        ADD_FAILURE() << "course " << c.id << " has " << c.bumpers.size() << " ice bumpers, the game sets up "
                      << cs::ice_bumper_count;
    for (uint32_t i = 0; i < c.bumpers.size(); i++) {
        Bytes b(cs::ice_bumper_entry::size, 0);
        const std::array<int32_t, 3> p = road_spot_position(c, c.bumpers[i]);
        for (uint32_t k = 0; k < 3; k++) put_be32(b, cs::ice_bumper_entry::position[k].offset(), (uint32_t)p[k]);
        rom.plant(cs::ice_bumper_entry_address(i), b);
    }
}

// The course's sprite lists, each entry (16 bytes) its sprite (a halfword at
// 2 for the collectibles, a byte at 0 for the others) and its position at 4,
// the list ended by a sprite of -1:
// - the collectibles, on every course whose scene sets them up (all but 7):
//   four a course, left and right in turn a little inside the ground's
//   edges, 10 units above it, every sixth row from row 5 (off the racers'
//   lanes, so that they take no points on the roads' races); each cycles
//   through the six 16 x 16 sprites of the snow spray;
// - the texture markers of courses 0 and 1: two posts (kinds 0 and 1) on
//   the ground by its edges, where their push reaches no racer's lane, and
//   a low one (kind 2) of the falling projectile's sprite between them;
// - course 9's animated sprites: six along the banks, left and right in
//   turn, each flipping between its two images.
void plant_course_sprite_lists(synthetic_rom& rom, const RoadCourse& c) {
    using Entry = std::pair<int16_t, std::array<int32_t, 3>>;
    const auto plant_list = [&](uint32_t table, uint32_t at, uint32_t room, const std::vector<Entry>& entries,
                                bool halfword, std::string_view what) {
        using ce = cs::course_collectible_entry;
        using se = cs::course_sprite_list_entry;
        static_assert(ce::size == se::size && ce::position[0].offset() == se::position[0].offset());
        Bytes b(ce::size * (entries.size() + 1), 0);
        if (b.size() > room) ADD_FAILURE() << "course " << c.id << "'s " << what << " have no room";
        const auto sprite = [&](size_t i, int16_t v) {
            if (halfword) put_be16(b, ce::size * i + ce::first_sprite.offset(), (uint16_t)v);
            else b[se::size * i + se::kind.offset()] = (uint8_t)v;
        };
        for (size_t i = 0; i < entries.size(); i++) {
            sprite(i, entries[i].first);
            for (uint32_t k = 0; k < 3; k++)
                put_be32(b, ce::size * i + ce::position[k].offset(), (uint32_t)entries[i].second[k]);
        }
        sprite(entries.size(), -1);
        rom.plant_fresh(at, b, "course " + std::to_string(c.id) + "'s " + std::string(what));
        plant32(rom, table + 4 * c.id, at);
    };
    const auto on_ground = [&](double row, double across, int32_t lift) {
        std::array<int32_t, 3> p = road_spot_position(c, {row, across});
        p[1] += lift << 16;
        return p;
    };
    constexpr uint32_t no_collectibles = 7;
    if (c.id != no_collectibles) {
        namespace it = drimzel::items;
        static_assert(it::snow_spray::lifetime / 4 == cs::collectible_frames &&
                      it::snow_spray_sprite_edge == cs::collectible_sprite_edge);
        std::vector<Entry> entries;
        for (uint32_t k = 0; k < 4; k++)
            entries.push_back({(int16_t)it::snow_spray::first_sprite, on_ground(5 + 6 * k, k % 2 ? 0.7 : -0.7, 10)});
        const uint32_t slot = c.id < no_collectibles ? c.id : c.id - 1;
        plant_list(cs::course_collectible_lists, collectible_lists + sprite_list_bytes * slot, sprite_list_bytes,
                   entries, true, "collectibles");
    }
    if (c.id <= 1) {
        const std::vector<Entry> entries = {
            {0, on_ground(7, -0.9, 0)}, {cs::marker_low_kind, on_ground(10, 0.8, 0)}, {1, on_ground(13, 0.9, 0)}};
        plant_list(cs::texture_marker_lists, marker_lists + sprite_list_bytes * c.id, sprite_list_bytes, entries, false,
                   "texture markers");
    }
    if (c.id == 9) {
        std::vector<Entry> entries;
        for (uint32_t k = 0; k < 6; k++) {
            const std::array<double, 3> p = bank_at(c, 4 + 4 * k, k % 2 ? 1 : -1, 16);
            entries.push_back(
                {(int16_t)k, {world_position(p[0]), world_position(p[1]) + (10 << 16), world_position(p[2])}});
        }
        plant_list(cs::animated_sprite_lists, animated_list, animated_list_bytes, entries, false, "animated sprites");
    }
}

// The sprites' quads of the coins (16 units a side round the coin's
// position) and of the snow's flakes (a small triangle), which the game
// turns to face the camera.
void plant_sprite_quads(synthetic_rom& rom) {
    using models::Vertex;
    const auto white = [](int16_t x, int16_t y, float s, float t) { return Vertex{x, y, 0, s, t, 255, 255, 255, 255}; };
    rom.plant(cs::coin_quad, models::vertex_bytes(
                                 {white(-8, -8, 0, 32), white(8, -8, 32, 32), white(8, 8, 32, 0), white(-8, 8, 0, 0)}));
    rom.plant(cs::snow_triangle,
              models::vertex_bytes({white(0, 3, 16, 0), white(3, -2, 32, 32), white(-3, -2, 0, 32)}));
}

// The entries of the objects only some courses set up (each entry by the
// user id the course's scene gives its task):
// - the scrolling signs (user ids 0..7: course 5's 0 and 1, course 2's 2,
//   course 7's 3, course 4's 4 and 5, course 1's 6 and 7), the billboard's
//   sprite of slot 28 scrolling on the course's sign;
// - the trigger volumes (course 1's user id 0, course 7's 1): a box on the
//   course line that a racer riding onto it rides along the top of;
// - course 1's two thrown-pickup spawners (user ids 0 and 1), each with
//   four launch points on the banks, throwing the rock model;
// - course 1's props (user id 0: rocks and firs on the banks, which push a
//   racer that runs into them);
// - every course's race pickups (its task user ids as its scene sets them
//   up): item boxes and action item boxes on the banks, just beyond the
//   ground's edge, left and right in turn from row 6 (off the racers' lanes,
//   so that the roads' races ride as they did);
// - course 2's start and finish banners (user ids 0 and 1): a 64 x 16
//   image across the run over the start and over the finish line.
void plant_course_gimmicks(synthetic_rom& rom, const RoadCourse& c, const CourseModel& model,
                           const CommonModels& common) {
    static constexpr std::pair<uint32_t, uint32_t> scrolling[] = {{0, 5}, {1, 5}, {2, 2}, {3, 7},
                                                                  {4, 4}, {5, 4}, {6, 1}, {7, 1}};
    for (const auto& [id, course] : scrolling) {
        if (course != c.id) continue;
        using se = cs::scrolling_texture_entry;
        Bytes b(se::size, 0);
        put_be32(b, se::display_list.offset(), model.scroll_list);
        put_be16(b, se::sprite_index.offset(), (uint16_t)billboard_sprite);
        rom.plant(cs::scrolling_texture_entry_address(id), b);
    }
    static constexpr std::pair<uint32_t, uint32_t> volumes[] = {{0, 1}, {1, 7}};
    for (const auto& [id, course] : volumes) {
        if (course != c.id) continue;
        using te = cs::trigger_volume_entry;
        Bytes b(te::size, 0);
        put_be16(b, te::half_width.offset(), (uint16_t)box_half_width);
        put_be16(b, te::height.offset(), (uint16_t)box_height);
        put_be16(b, te::half_length.offset(), (uint16_t)box_half_length);
        const int32_t row = 24;
        put_be32(b, te::centre[1].offset(), (uint32_t)row_y(c, row));
        put_be32(b, te::centre[2].offset(), (uint32_t)row_z(row));
        put_be32(b, te::display_list.offset(), model.box_list);
        rom.plant(cs::trigger_volume_entry_address(id), b);
    }
    if (c.id == 1) {
        using lp = cs::thrown_launch_point;
        for (uint32_t spawner = 0; spawner < 2; spawner++) {
            Bytes b(lp::size * cs::thrown_launch_point_count, 0);
            for (uint32_t k = 0; k < cs::thrown_launch_point_count; k++) {
                const uint32_t row = 10 + 16 * spawner + 2 * k;
                const std::array<double, 3> p = bank_at(c, row, k % 2 ? 1 : -1, 8);
                for (uint32_t a = 0; a < 3; a++)
                    put_be32(b, lp::size * k + lp::position[a].offset(), (uint32_t)world_position(p[a]));
                put_be16(b, lp::size * k + lp::surface_hint.offset(), (uint16_t)row);
            }
            const uint32_t at = course1_launch_points + (uint32_t)b.size() * spawner;
            rom.plant(at, b);
            plant32(rom, cs::thrown_launch_point_lists + 4 * spawner, at);
        }
        plant32(rom, cs::thrown_model_word, common.scenery[rock]);
    }
    static const std::vector<uint8_t> pickups[] = {
        {0, 1, 2, 3, 4, 5, 0x3F, 0x4E, 0x4F, 0x50, 0x51, 0x52},
        {6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D, 0x53, 0x54, 0x55, 0x56},
        {0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x42, 0x57, 0x58, 0x59},
        {0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x43, 0x44, 0x45, 0x5A, 0x5B, 0x5C, 0x5D},
        {0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x5E, 0x5F, 0x60},
        {0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x40, 0x41, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66},
        {0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x67, 0x68, 0x69, 0x6A},
        {},
        {0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B},
        {0x37, 0x38, 0x39, 0x3B, 0x3C, 0x3D}};
    for (uint32_t k = 0; k < pickups[c.id].size(); k++) {
        using pe = cs::race_pickup_entry;
        Bytes b(pe::size, 0);
        const std::array<double, 3> p = bank_at(c, 6 + 2 * k, k % 2 ? 1 : -1, 24);
        for (uint32_t a = 0; a < 3; a++) put_be32(b, pe::position[a].offset(), (uint32_t)world_position(p[a]));
        put_be16(b, pe::yaw.offset(), (uint16_t)(300 * k));
        put_be16(b, pe::kind.offset(), (uint16_t)(k % 3 == 2 ? 1 : 0));
        rom.plant(cs::race_pickup_entries + pe::size * pickups[c.id][k], b);
    }
    if (c.id == 2) {
        Bytes b;
        for (const double row : {0.5, c.finish_surface + 0.5}) {
            const std::array<double, 3> left = ground_at(c, row, 0, 1), right = ground_at(c, row, 1, 1);
            const int16_t z = model_unit(left[2]), low = (int16_t)(model_unit(left[1]) + 60),
                          high = (int16_t)(low + 40), l = model_unit(left[0]), r = model_unit(right[0]);
            const Bytes v = models::vertex_bytes({models::Vertex{l, low, z, 0, 16, 255, 255, 255, 255},
                                                  {r, low, z, 64, 16, 255, 255, 255, 255},
                                                  {r, high, z, 64, 0, 255, 255, 255, 255},
                                                  {l, high, z, 0, 0, 255, 255, 255, 255}});
            b.insert(b.end(), v.begin(), v.end());
        }
        rom.plant(cs::banner_vertex_templates, b);
    }
    if (c.id == 1) {
        using pe = cs::course_prop_entry;
        constexpr uint32_t props = 4;
        Bytes b(pe::size * (props + 1), 0);
        for (uint32_t i = 0; i < props; i++) {
            const size_t at = pe::size * i;
            const std::array<double, 3> p = bank_at(c, 8 + 8 * i, i % 2 ? -1 : 1, 6);
            put_be16(b, at + pe::model.offset(), (uint16_t)(i % 2 ? tree : rock));
            for (uint32_t k = 0; k < 3; k++) put_be32(b, at + pe::position[k].offset(), (uint32_t)world_position(p[k]));
            put_be16(b, at + pe::yaw.offset(), (uint16_t)(700 * i));
        }
        put_be16(b, pe::size * props + pe::model.offset(), 0xFFFF);
        rom.plant(course1_prop_list, b);
        plant32(rom, cs::course_prop_lists, course1_prop_list);
    }
}

// A packed matrix scaling by `scale` (16.16; the matrix is 16 integer
// halves, then 16 fraction halves): the course model matrix is the
// identity, the ground shadow's template takes its vertices' quarter units
// to world units.
Bytes scale_matrix(uint32_t scale) {
    Bytes b(packed_matrix_bytes, 0);
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t v = k < 3 ? scale : 1u << 16;
        put_be16(b, 2 * (4 * k + k), (uint16_t)(v >> 16));
        put_be16(b, 32 + 2 * (4 * k + k), (uint16_t)v);
    }
    return b;
}

// Character `character`'s motion-animation bank: every clip index names the
// one clip, a stride of `motion_keys` keys: the hips on their rest height
// bobbing, the arms and legs swinging back and forth (each character his
// own swing), the knees bending.
Bytes motion_bank_asset(uint32_t character) {
    constexpr uint32_t clips = 256, key_bytes = 60;
    const uint32_t clip = 2 * clips;
    Bytes b(clip + 2 + key_bytes * motion_keys, 0);
    for (uint32_t k = 0; k < clips; k++) put_be16(b, 2 * k, (uint16_t)(clip / 2));
    put_be16(b, clip, motion_keys);
    // An angle as its key byte (4096 a turn, 16 a step).
    const auto angle = [](double turns) { return (uint8_t)(((int32_t)std::lround(turns * 256) + 256) & 0xFF); };
    for (uint32_t k = 0; k < motion_keys; k++) {
        const size_t key = clip + 2 + key_bytes * k;
        const double phase = (0.7 + 0.12 * character) * std::sin(2 * std::numbers::pi * (k + character) / motion_keys);
        put_be16(b, key + 6 + 2, (uint16_t)(body_rest[1][1] + (int16_t)std::lround(2 * std::fabs(phase))));
        const auto rotate_x = [&](uint32_t part, double turns) { b[key + 12 + 4 * part] = angle(turns); };
        rotate_x(4, 0.08 * phase);
        rotate_x(6, -0.08 * phase);
        rotate_x(8, -0.05 * phase);
        rotate_x(10, 0.05 * phase);
        rotate_x(5, -0.06);
        rotate_x(7, -0.06);
        rotate_x(9, 0.04 + 0.03 * phase);
        rotate_x(11, 0.04 - 0.03 * phase);
    }
    return b;
}

// The body's boxes in their parts' frames, model units (a quarter of a
// world unit: the part transforms draw the body at a quarter size).
constexpr int16_t body_boxes[race_part_count][2][3] = {
    {{-8, -2, -24}, {8, 2, 24}}, // the board (drawn from the board models)
    {{-8, -4, -5}, {8, 6, 5}},   {{-9, 0, -5}, {9, 22, 5}},  {{-6, 0, -6}, {6, 12, 6}},  {{-3, -14, -3}, {3, 0, 3}},
    {{-2, -13, -2}, {2, 0, 2}},  {{-3, -14, -3}, {3, 0, 3}}, {{-2, -13, -2}, {2, 0, 2}}, {{-3, -16, -3}, {3, 0, 3}},
    {{-3, -16, -3}, {3, 0, 3}},  {{-3, -16, -3}, {3, 0, 3}}, {{-3, -16, -3}, {3, 0, 3}}, {{-4, -2, -6}, {4, 2, 6}},
    {{-4, -2, -6}, {4, 2, 6}}};

models::Mesh box_mesh(uint32_t part, float texels) {
    models::Mesh m;
    const auto& b = body_boxes[part];
    models::add_box(m, {b[0][0], b[0][1], b[0][2]}, {b[1][0], b[1][1], b[1][2]}, texels);
    return m;
}

// A lit, textured material in one cycle: opaque, or the ghost's translucent
// twin, whose alpha is the primitive colour's the ghost drawer sets.
models::List body_material(bool ghost, uint32_t light) {
    constexpr uint32_t lit = lit_surface;
    const models::Cycle c = ghost ? models::cycle::ghost : models::cycle::texel_shade;
    models::List l = models::surface_state(
        {g::G_CYC_1CYCLE, c, c,
         ghost ? models::render_mode::z_translucent_surface : models::render_mode::z_opaque_surface, lit});
    models::append(l, models::lights(light));
    return l;
}

struct CharacterModels {
    Bytes boards, bodies, body_textures;
    uint32_t board_list, ghost_board_list;
    // By character, part 1..13 (index 0 unused), and the ghost's.
    std::array<std::array<uint32_t, race_part_count>, drimzel::race::character_count> body_lists, ghost_body_lists;
};

// The boards (segment 2 of the board models: the board drawer has loaded
// their 64 x 64 CI4 texture on tile 0) and the bodies (segment 2 of each
// racer's body model, its textures in segment 3 of the body textures): a
// lit box a part, each character its own texture and light.
CharacterModels character_models() {
    CharacterModels out{};
    models::Segment boards(2, end_lists(0x40));
    const uint32_t board_light = boards.put(models::light_bytes({220, 220, 220}, {30, 110, 30}, {80, 80, 90}));
    const models::List board_mesh = models::put_mesh(boards, box_mesh(0, 64));
    for (bool ghost : {false, true}) {
        models::List l = body_material(ghost, board_light);
        l[1] = g::set_other_mode_h(g::other_mode_h::cycle_type, g::G_CYC_1CYCLE);
        l[3] = g::set_other_mode_h(g::other_mode_h::texture_lut, 2); // RGBA16 palettes
        l.push_back(g::texture(0xFFFF, 0xFFFF, 0, g::G_TX_RENDERTILE, 1));
        models::append(l, board_mesh);
        (ghost ? out.ghost_board_list : out.board_list) = boards.put_list(l);
    }
    out.boards = boards.bytes();

    models::Segment textures(3, {}), bodies(2, end_lists(0x40));
    std::array<models::List, race_part_count> meshes;
    for (uint32_t k = 1; k < race_part_count; k++) meshes[k] = models::put_mesh(bodies, box_mesh(k, 16));
    for (uint32_t c = 0; c < drimzel::race::character_count; c++) {
        models::Texture cloth{g::G_IM_FMT_RGBA, g::G_IM_SIZ_16b, 16, 16, 0};
        cloth.address = textures.put(models::texture_bytes(cloth, 11 + 5 * c));
        const uint8_t tint = (uint8_t)(120 + 22 * c);
        const uint32_t light = bodies.put(models::light_bytes(
            {tint, (uint8_t)(240 - tint / 2), (uint8_t)(60 + 30 * (c % 3))}, {40, 100, 50}, {70, 70, 80}));
        for (bool ghost : {false, true}) {
            auto& lists = ghost ? out.ghost_body_lists[c] : out.body_lists[c];
            for (uint32_t k = 1; k < race_part_count; k++) {
                // The parts draw one after the other: the first sets the
                // material for them all.
                models::List l;
                if (k == 1) {
                    l = body_material(ghost, light);
                    models::append(l, models::load_by_block(cloth));
                }
                models::append(l, meshes[k]);
                lists[k] = bodies.put_list(l);
            }
        }
    }
    out.bodies = bodies.bytes();
    out.body_textures = textures.bytes();
    return out;
}

} // namespace

RoadBodyLists road_body_part_lists() {
    static_assert(road_body_parts == race_part_count &&
                  std::tuple_size_v<RoadBodyLists> == drimzel::race::character_count);
    return character_models().body_lists;
}

std::array<std::array<int16_t, 3>, road_body_parts> road_body_pose() {
    std::array<std::array<int16_t, 3>, road_body_parts> pose{};
    for (uint32_t k = 1; k < race_part_count; k++)
        for (uint32_t a = 0; a < 3; a++) pose[k][a] = (int16_t)(pose[body_links[k]][a] + body_rest[k][a]);
    return pose;
}

namespace {

// An asset table's sprite `index` made a `width` x `height` CI4 image
// appended to the table, with its palette `palette` of the table's.
void set_ci4_sprite(Bytes& table, uint32_t index, uint8_t width, uint8_t height, uint16_t palette, uint32_t image) {
    constexpr uint32_t entries = 8, entry_size = 8;
    const size_t e = entries + entry_size * index;
    put_be32(table, e, image);
    put_be16(table, e + 4, palette);
    table[e + 6] = width;
    table[e + 7] = height;
}
uint32_t append_ci4_image(Bytes& table, uint32_t width, uint32_t height, uint32_t seed) {
    namespace g = drimzel::gbi;
    const uint32_t at = (uint32_t)table.size();
    const Bytes image = models::texture_bytes({g::G_IM_FMT_CI, g::G_IM_SIZ_4b, width, height, 0}, seed);
    table.insert(table.end(), image.begin(), image.end());
    return at;
}

} // namespace

std::vector<uint8_t> road_board_textures() {
    constexpr uint32_t textures = 32, images = 4;
    constexpr uint8_t edge = drimzel::racers::draw::board_texture_size;
    Bytes b = sprite_table_asset(textures);
    uint32_t image[images];
    for (uint32_t k = 0; k < images; k++) image[k] = append_ci4_image(b, edge, edge, 40 + k);
    for (uint32_t t = 0; t < textures; t++) set_ci4_sprite(b, t, edge, edge, (uint16_t)(t % images), image[t % images]);
    return b;
}

std::vector<uint8_t> end_lists(uint32_t bytes) {
    Bytes b(bytes, 0);
    for (uint32_t k = 0; k + 8 <= bytes; k += 8) b[k] = drimzel::gbi::op::end_display_list;
    return b;
}

std::vector<uint8_t> road_effect_sprites() {
    // The sprites the race's draws load at a fixed tile size have that
    // size; the others are 8 x 8.
    std::vector<SpriteSize> sizes(billboard_sprite + 1, SpriteSize{8, 8});
    const auto size = [&](uint32_t first, uint32_t count, int32_t edge) {
        for (uint32_t i = first; i < first + count; i++) sizes[i] = {(uint8_t)edge, (uint8_t)edge};
    };
    namespace it = drimzel::items;
    size(it::falling_projectile::sprite, 1, it::falling_projectile::sprite_edge);
    size(cs::pickup_sprite, 1, cs::pickup_sprite_size);
    size(cs::pickup_face_sprite, 1, cs::pickup_sprite_size);
    size(cs::pickup_action_face_sprite, 1, cs::pickup_sprite_size);
    size(cs::pickup_cap_sprite, 1, cs::pickup_sprite_size);
    size(it::sparkle_effect::first_sprite, 4, it::sparkle_effect::sprite_edge);
    using bp = it::burst_text_particle_motion;
    size(bp::first_sprite, 4, bp::sprite_edge);
    size(bp::alternate_first_sprite, 4, bp::sprite_edge);
    // Drawn at counter / 2 (or / 4) of their lifetimes.
    size(it::recovery_sparkle::first_sprite, it::recovery_sparkle::lifetime / 2, it::recovery_sparkle_sprite_edge);
    size(it::stun_icon::sprite, 1, it::stun_icon_sprite_edge);
    size(it::shock_effect::first_sprite, it::shock_effect::lifetime / 2, it::shock_sprite_edge);
    size(it::snow_spray::first_sprite, it::snow_spray::lifetime / 4, it::snow_spray_sprite_edge);
    // The effect types' sprites (the sparks and the break particles, both
    // 16 x 16) and the hit effect's rows, as road_effects.cpp plants them.
    static_assert(it::spark_sprite_edge == it::break_particle_sprite_edge);
    size(road_effect_type_first_sprite, it::effect_type_count, it::spark_sprite_edge);
    size(road_hit_first_sprite, 4 * road_hit_kinds, it::hit_sprite_edge);
    // The landing snow spray names its palette, past the usual four.
    Bytes b = sprite_table_asset(sizes, it::snow_spray::landing_palette + 1);
    constexpr uint8_t width = 32, height = 64;
    constexpr uint16_t palette = 1;
    set_ci4_sprite(b, billboard_sprite, width, height, palette, append_ci4_image(b, width, height, 31));
    // Course 6's snowflake.
    constexpr uint8_t flake = cs::snow_sprite_edge;
    set_ci4_sprite(b, cs::snow_sprite, flake, flake, 3, append_ci4_image(b, flake, flake, 67));
    return b;
}

std::vector<uint8_t> road_item_sprites() {
    namespace it = drimzel::items;
    namespace rs = drimzel::menus::race_start_effect;
    constexpr uint32_t frames = rs::last_frame + 1;
    Bytes b = sprite_table_asset(rs::first_sprite + frames);
    // One image a size, its sprites taking the table's palettes in turn.
    struct Image {
        uint8_t width, height;
        uint32_t at;
    };
    const auto image = [&](uint8_t width, uint8_t height, uint32_t seed) {
        return Image{width, height, append_ci4_image(b, width, height, seed)};
    };
    const Image small = image(it::projectile::sprite_edge, it::projectile::sprite_edge, 71);
    const Image narrow = image(rs::image_size, rs::image_size, 73);
    // A wide frame's load fills a tile of the narrow one's 32-texel lines,
    // twice as many of them.
    const Image wide = image(rs::image_size, 2 * rs::image_size, 79);
    const auto use = [&](uint32_t sprite, const Image& i) {
        set_ci4_sprite(b, sprite, i.width, i.height, (uint16_t)(sprite % 4), i.at);
    };
    for (const it::Kind& k : it::kinds) use(k.sprite, small);
    // The score stealer's frames as road_effects.cpp plants them: the first
    // two drawn 32 x 32, the others wide (32 x 64), none a projectile's.
    static_assert(std::ranges::none_of(it::kinds, [](const it::Kind& k) {
        return k.sprite >= road_stealer_first_sprite && k.sprite < road_stealer_first_sprite + 4;
    }));
    for (uint32_t s = 0; s < 4; s++) use(road_stealer_first_sprite + s, s < 2 ? narrow : wide);
    for (uint32_t f = 0; f < frames; f++) use(rs::first_sprite + f, narrow);
    return b;
}

// A course's extra asset (slot 29): the sprite table of its start and
// finish banners (sprites 0, and 1 and 2 on the final lap: 64 x 16), its
// intro billboards (3 on: 32 x 32) and the halves of its name on the course
// record banner (course_banner_sprite and the next: 64 x 24). Each size is
// one CI4 image of bands in the course's own palette and slant (the game's
// ranges for this asset are small: the bands pack well).
constexpr uint32_t course_banner_sprite = 6;
std::vector<uint8_t> course_extra_asset(const RoadCourse& c) {
    Bytes b = sprite_table_asset(course_banner_sprite + 2);
    struct Image {
        uint32_t first, count;
        uint8_t width, height;
    };
    for (const Image& i : {Image{0, 3, 64, 16}, Image{3, 3, 32, 32}, Image{course_banner_sprite, 2, 64, 24}}) {
        const uint32_t at = (uint32_t)b.size();
        for (uint32_t y = 0; y < i.height; y++)
            for (uint32_t x = 0; x < i.width; x += 2) {
                const auto band = [&](uint32_t px) {
                    return (uint8_t)(((px + (c.id + 1) * y / 4) / 8) % 4 + 4 * (c.id % 3));
                };
                b.push_back((uint8_t)(band(x) << 4 | band(x + 1)));
            }
        for (uint32_t k = 0; k < i.count; k++)
            set_ci4_sprite(b, i.first + k, i.width, i.height, (uint16_t)((c.id + k) % 4), at);
    }
    return b;
}

std::array<int32_t, 3> road_spot_position(const RoadCourse& c, const RoadSpot& spot) {
    const std::array<double, 3> p = ground_at(c, spot.row, 0, 1);
    return {world_position(spot.across * c.width / 2), world_position(p[1]), world_position(p[2])};
}

const std::array<RoadCourse, 10>& road_courses() {
    // Course 0 is the road's run; the others are shorter (the roads race
    // them in fewer frames), each its own width, slope, tint and sky.
    using C = RoadCourse;
    static std::array<RoadCourse, 10> courses = {{
        C{0,
          road_course_rows,
          road_course_width,
          road_row_drop,
          road_finish_surface,
          1,
          {255, 255, 255},
          {170, 190, 230},
          0,
          scenery_count,
          scenery_spacing},
        C{1, 44, 112, 20, 36, 1, {235, 245, 255}, {150, 170, 220}, 16, 6, 6},
        C{2, 40, 144, 28, 32, 1, {255, 240, 225}, {200, 170, 150}, 32, 6, 6},
        // Course 3 is wide and long enough for the flyover's script, and
        // raced twice: the player passes surface 53, which starts its
        // flight, some 300 frames before his first lap ends, and its
        // return flies into his view as his second begins.
        C{3, 72, 800, 16, 64, 2, {225, 255, 230}, {140, 200, 170}, 48, 6, 7},
        C{4, 40, 96, 24, 32, 1, {210, 230, 255}, {120, 160, 230}, 64, 6, 6},
        C{5, 44, 160, 32, 36, 1, {255, 225, 235}, {220, 150, 180}, 80, 6, 6},
        C{6, 40, 128, 20, 32, 1, {245, 245, 245}, {230, 230, 240}, 96, 6, 6},
        C{7, 40, 176, 24, 32, 1, {240, 230, 255}, {170, 140, 220}, 112, 6, 6},
        C{8, 44, 112, 28, 36, 1, {255, 250, 215}, {210, 200, 130}, 128, 6, 6},
        C{9, 58, 144, 20, 32, 1, {225, 245, 250}, {130, 210, 220}, 144, 6, 6},
    }};
    static const bool placed = [] {
        // The challenges' courses: coins on the course line, where the
        // rider meets them, within the first 1,536 units (the reach of a
        // camera's focus, which the coins need, from the start), and rings
        // off it to either side, the projectiles' targets.
        for (uint32_t id : {0u, 1u, 9u}) {
            RoadCourse& c = courses[id];
            c.coins = {{3.5, 0}, {5.5, 0}, {7.5, 0}, {9.5, 0}};
            c.rings = {{20.5, -0.5}, {24.5, 0.5}, {28.5, -0.5}};
        }
        // Course 4's ten ice bumpers, left and right in turn by the
        // ground's edges, off the course line.
        for (uint32_t i = 0; i < cs::ice_bumper_count; i++)
            courses[4].bumpers.push_back({8.5 + 2 * i, i % 2 ? 0.55 : -0.55});
        // Course 3's second lap starts near its right edge, 668 units right
        // of the course line, where the flyover's return crosses the view
        // ahead.
        courses[3].lift_exit = {1.5, 668.0 / 800};
        return true;
    }();
    (void)placed;
    return courses;
}

namespace {
// A time of `hundredths_a_surface` hundredths of a second a surface up to
// the finish line.
RoadRaceTime finish_time(const RoadCourse& c, uint32_t hundredths_a_surface) {
    const uint32_t h = hundredths_a_surface * (uint32_t)c.finish_surface;
    return {(uint8_t)(h / 6000), (uint8_t)(h / 100 % 60), (uint8_t)(h % 100)};
}
Bytes packed(RoadRaceTime t) { return {t.minutes, t.seconds, t.hundredths, 0}; }
} // namespace

RoadRaceTime road_target_time(const RoadCourse& c) { return finish_time(c, 50); }
RoadRaceTime road_score_attack_limit(const RoadCourse& c) { return finish_time(c, 20); }

void plant_challenge_tables(synthetic_rom& rom) {
    namespace hud = drimzel::race::hud;
    Bytes targets, limits;
    for (const RoadCourse& c : road_courses()) {
        const Bytes t = packed(road_target_time(c)), l = packed(road_score_attack_limit(c));
        targets.insert(targets.end(), t.begin(), t.end());
        limits.insert(limits.end(), l.begin(), l.end());
    }
    const Bytes trick = packed(road_trick_attack_limit);
    limits.insert(limits.end(), trick.begin(), trick.end());
    static_assert(hud::trick_attack_limit == hud::challenge_time_limits + 4 * drimzel::race::course_count);
    rom.plant_fresh(hud::challenge_target_times, targets, "the challenges' target times");
    rom.plant_fresh(hud::challenge_time_limits, limits, "the challenges' time limits");

    // The fresh record's defaults: the target times' (course 9's table and
    // the other courses' by parity), 3 bytes an entry, the ring counts'
    // (course 9's, the others') and the trick points'.
    namespace rs = drimzel::menus::race_setup;
    Bytes times;
    for (const RoadRaceTime& t : road_target_time_records)
        times.insert(times.end(), {t.minutes, t.seconds, t.hundredths});
    rom.plant_fresh(rs::target_time_course9, times, "the fresh record's course 9 target times");
    for (uint32_t parity = 0; parity < 2; parity++)
        rom.plant_fresh(rs::target_time_defaults + (uint32_t)times.size() * parity, times,
                        "the fresh record's target times");
    const Bytes rings(std::begin(road_score_attack_records), std::end(road_score_attack_records));
    rom.plant_fresh(rs::score_attack_course9, rings, "the fresh record's course 9 ring counts");
    rom.plant_fresh(rs::score_attack_defaults, rings, "the fresh record's ring counts");
    Bytes points;
    for (const uint16_t p : road_trick_attack_records) points.insert(points.end(), {(uint8_t)(p >> 8), (uint8_t)p});
    rom.plant_fresh(rs::trick_attack_defaults, points, "the fresh record's trick points");
}

void plant_road_course(synthetic_rom& rom) {
    const CommonModels common = common_model_blocks();
    rom.plant(cs::course_model_matrix, scale_matrix(1u << 16));
    rom.plant_raw(common_raw.start, common.raw);
    rom.plant_asset(common_a.start, common_a.end, common.model);
    plant_course_objects(rom);
    plant_pickup_vertices(rom);
    plant_sprite_quads(rom);
    for (const RoadCourse& c : road_courses()) {
        const drimzel::race::CourseRomRanges& r = drimzel::race::course_rom_ranges[c.id];
        const CourseModel model = course_model_blocks(c);
        rom.plant_raw(r.raw.start, model.raw);
        rom.plant_asset(r.model.start, r.model.end, model.model);
        rom.plant_asset(r.surface.start, r.surface.end, surface_asset(c));
        if (c.id != drimzel::race::course_without_extra)
            rom.plant_asset(r.extra.start, r.extra.end, course_extra_asset(c));
        rom.plant_u16(drimzel::menus::race_overlays::banner_course_sprites + 2 * c.id, course_banner_sprite);
        plant_course_info(rom, c);
        plant_course_object_lists(rom, c, model, common);
        plant_course_gimmicks(rom, c, model, common);
        plant_course_ground_objects(rom, c);
        plant_course_sprite_lists(rom, c);
    }
}

void plant_road_characters(synthetic_rom& rom) {
    namespace race = drimzel::race;
    namespace draw = drimzel::racers::draw;
    namespace motion = drimzel::racers::motion;
    const CharacterModels m = character_models();
    rom.plant_raw(character_raw.start, m.boards);
    rom.plant_asset(character_b.start, character_b.end, road_item_sprites());
    constexpr uint32_t shadow_unit = 1u << 14; // a shadow vertex's unit: a quarter of a world unit (16.16)
    rom.plant(draw::shadow_matrix_template, scale_matrix(shadow_unit));
    if (m.bodies.size() > road_body_models.end - road_body_models.start)
        ADD_FAILURE() << "the body models of " << m.bodies.size() << " bytes do not fit their range";
    rom.plant_raw(road_body_models.start, m.bodies);
    rom.plant_asset(road_body_textures.start, road_body_textures.end, m.body_textures);
    for (uint32_t board = 0; board < draw::board_count; board++) {
        plant32(rom, draw::board_models + 4 * board, m.board_list);
        plant32(rom, draw::ghost_board_models + 4 * board, m.ghost_board_list);
    }
    // The body's parts: the board, the hips on it, the torso, the head, the
    // arms from the shoulders, the legs from the hips, the feet (which take
    // the board's rotation); every character the same skeleton.
    Bytes links(race_part_count), seconds(race_part_count), rest(6 * race_part_count, 0);
    for (uint32_t k = 0; k < race_part_count; k++) {
        links[k] = body_links[k];
        // In switch stance the left and right limbs trade angles.
        seconds[k] =
            (uint8_t)(k >= 4 && k <= 11 ? (k % 2 == 0 ? (k % 4 == 0 ? k + 2 : k - 2) : (k % 4 == 1 ? k + 2 : k - 2))
                                        : k);
        for (uint32_t a = 0; a < 3; a++) put_be16(rest, 6 * k + 2 * a, (uint16_t)body_rest[k][a]);
    }
    rom.plant(skeleton, links);
    rom.plant(skeleton + race_part_count, seconds);
    rom.plant(skeleton + 2 * race_part_count, rest);
    for (uint32_t c = 0; c < race::character_count; c++) {
        rom.plant(motion::part_counts + c, {(uint8_t)race_part_count});
        plant32(rom, motion::part_links + 4 * c, skeleton);
        plant32(rom, motion::second_links + 4 * c, skeleton + race_part_count);
        plant32(rom, motion::rest_positions + 4 * c, skeleton + 2 * race_part_count);
        for (uint32_t part = 1; part < race_part_count; part++) {
            plant32(rom, draw::body_part_list(draw::body_part_lists, part, c), m.body_lists[c][part]);
            plant32(rom, draw::body_part_list(draw::ghost_body_part_lists, part, c), m.ghost_body_lists[c][part]);
        }
        const uint32_t bank = motion_banks + motion_bank_bytes * c;
        rom.plant_asset(bank, bank + motion_bank_bytes, motion_bank_asset(c));
        plant32(rom, race::character_extra_ranges + race::range_entry_size * c, bank);
        plant32(rom, race::character_extra_ranges + race::range_entry_size * c + 4, bank + motion_bank_bytes);
    }
}

} // namespace testkit
