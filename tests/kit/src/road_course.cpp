#include "testkit/road_course.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "drimzel/display_list.hpp"
#include "game/courses/billboard_marker.hpp"
#include "game/courses/course_draw.hpp"
#include "game/courses/course_gate.hpp"
#include "game/courses/course_markers.hpp"
#include "game/courses/course_model.hpp"
#include "game/courses/course_props.hpp"
#include "game/courses/course_scenery.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/intro_sprites.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/courses/score_attack_rings.hpp"
#include "game/engine/race_assets.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"
#include "testkit/bytes.hpp"
#include "testkit/model_lists.hpp"

namespace testkit {

namespace {

namespace cs = drimzel::courses;
using Bytes = std::vector<uint8_t>;

struct Range {
    uint32_t start, end;
};
// Course 0's ROM ranges (slots 8 raw, 9, 27 and 29), the common ranges
// (slot 10 raw, 11) and the characters' shared ranges (slot 12 raw, 13,
// 30), where loadRaceCourseAssets and loadRaceCharacterAssets read them.
constexpr Range course_raw{0x0E35C0, 0x0EC9A0}, course_model{0x163410, 0x171480}, course_surface{0x21D9D0, 0x222500},
    course_extra{0x1EC0F0, 0x1EC4A0};
constexpr Range common_raw{0x147910, 0x14B450}, common_a{0x1D82B0, 0x1DCED0};
constexpr Range character_raw{0x14B450, 0x1502A0}, character_a{0x1EF530, 0x1F1A90}, character_b{0x243270, 0x245A80};
// Every character's motion-animation bank, past every range the game itself
// names.
constexpr Range motion_bank{0x7E0000, 0x7E1000};

// Object lists of the course's data: one list of end markers that every
// list table's course-0 entry points at.
constexpr uint32_t empty_list = 0x800D8000u;
// The start of a model block's segment.
constexpr uint32_t segment_2 = 0x02000000u;
constexpr uint32_t empty_list_bytes = 0x100;

void plant32(synthetic_rom& rom, uint32_t vram, uint32_t v) {
    rom.plant(vram, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

// The run's ground, the one description of what is ridden and what is
// drawn: the point of row `row` (a fraction lies on the plane between two
// rows) at `column` of `columns` across, in the surface's vertex units.
std::array<double, 3> ground_at(double row, uint32_t column, uint32_t columns) {
    return {-road_course_width / 2.0 + (double)road_course_width * column / columns, -road_row_drop * row,
            -road_row_length * row};
}

// The surface asset: per row the vertices left, centre (the course line's
// origin) and right; per surface two triangles of its plane and its links.
Bytes surface_asset() {
    const uint32_t rows = road_course_rows + 1, vertices = 3 * rows, surfaces = road_course_rows;
    const uint32_t triangles = 2 * surfaces;
    Bytes b(cs::surfaces_offset(vertices, triangles) + cs::course_surface::size * surfaces, 0);
    put_be16(b, 0, (uint16_t)vertices);
    auto vertex = [](uint32_t row, uint32_t column) { return (uint16_t)(3 * row + column); };
    for (uint32_t row = 0; row < rows; row++) {
        for (uint32_t c = 0; c < 3; c++) {
            const std::array<double, 3> p = ground_at(row, c, 2);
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
int32_t row_y(int32_t row) { return cs::course_position((int16_t)(-road_row_drop * row)); }

void plant_course_info(synthetic_rom& rom) {
    using info = cs::race_course_info;
    Bytes b(info::size, 0);
    put_be16(b, info::fixed_point_surface.offset(), (uint16_t)road_finish_surface);
    put_be16(b, info::default_lap_count.offset(), 1);
    put_be16(b, info::lift_exit_surface.offset(), (uint16_t)-1);
    put_be16(b, info::reversed_look_ahead_first.offset(), (uint16_t)-1);
    put_be16(b, info::reversed_look_ahead_last.offset(), (uint16_t)-1);
    put_be16(b, info::last_surface_index.offset(), (uint16_t)(road_course_rows - 1));
    // The finish line's lane point and look-ahead target: its surface's
    // course line, half a row down.
    const int32_t finish_z = (row_z(road_finish_surface) + row_z(road_finish_surface + 1)) / 2;
    put_be32(b, info::fixed_progress_z.offset(), (uint32_t)finish_z);
    put_be32(b, info::fixed_target_z.offset(), (uint32_t)finish_z);
    // The course-start camera drifts to a point above the start.
    put_be32(b, info::start_vantage[1].offset(), (uint32_t)(row_y(0) + (64 << 16)));
    put_be32(b, info::start_vantage[2].offset(), (uint32_t)(row_z(0) + (128 << 16)));
    rom.plant(cs::course_race_info_address(0), b);
}

void plant_course_objects(synthetic_rom& rom) {
    rom.plant(empty_list, Bytes(empty_list_bytes, 0xFF));
    for (uint32_t table :
         {cs::course_scenery_lists, cs::course_coin_lists, cs::texture_marker_lists, cs::course_collectible_lists,
          cs::intro_sprite_lists, cs::animated_sprite_lists, cs::score_attack_ring_lists})
        plant32(rom, table, empty_list);
    // The gate stands across the course line at the finish.
    {
        using g = cs::course_gate_entry;
        Bytes b(g::size, 0);
        put_be32(b, g::position[1].offset(), (uint32_t)row_y(road_finish_surface));
        put_be32(b, g::position[2].offset(), (uint32_t)row_z(road_finish_surface));
        rom.plant(cs::course_gate_entry_address(0), b);
    }
    // The billboard marker (user id 0): four vertices at the start of the
    // raw block, the lists there too, sprite 0.
    {
        using bm = cs::billboard_marker_entry;
        Bytes b(bm::size, 0);
        put_be32(b, bm::setup_list.offset(), segment_2);
        put_be32(b, bm::mesh_list.offset(), segment_2 + 8);
        put_be32(b, bm::vertex_offset.offset(), segment_2 + 0x40);
        put_be16(b, bm::vertex_count.offset(), 4);
        rom.plant(cs::billboard_marker_entry_address(0), b);
    }
    // The rank models of user ids 0 and 1: both variants an empty list.
    for (uint32_t id = 0; id < 2; id++) {
        plant32(rom, cs::rank_model_lists_address(0, id), segment_2);
        plant32(rom, cs::rank_model_lists_address(0, id) + 4, segment_2 + 8);
    }
}

// The course model: model units are world units, twice the surface's
// vertex units, under the course model matrix (the identity).
constexpr double model_scale = 2.0;
constexpr uint32_t ground_columns = 8;
constexpr uint32_t identity_matrix_bytes = 64;

int16_t model_unit(double surface_units) { return (int16_t)std::lround(surface_units * model_scale); }

models::Vertex ground_vertex(double row, uint32_t column, float s, float t, std::array<uint8_t, 3> colour) {
    const std::array<double, 3> p = ground_at(row, column, ground_columns);
    return {model_unit(p[0]), model_unit(p[1]), model_unit(p[2]), s, t, colour[0], colour[1], colour[2], 0xFF};
}

// The ground: per row band the vertices of its two rows (the texture one
// repeat a band, four across), shaded a little darker toward the walls.
models::Mesh ground_mesh() {
    models::Mesh m;
    for (uint32_t row = 0; row < road_course_rows; row++) {
        const uint32_t first = (uint32_t)m.vertices.size();
        for (uint32_t r = 0; r < 2; r++)
            for (uint32_t c = 0; c <= ground_columns; c++) {
                const uint8_t edge =
                    (uint8_t)(c < ground_columns / 2 ? ground_columns / 2 - c : c - ground_columns / 2);
                const uint8_t shade = (uint8_t)(255 - 12 * edge - 6 * ((row + r) % 3));
                m.vertices.push_back(ground_vertex(row + r, c, 16.0f * (float)c, 32.0f * (float)r,
                                                   {shade, shade, (uint8_t)std::min(255, shade + 8)}));
            }
        for (uint32_t c = 0; c < ground_columns; c++)
            models::add_face(m,
                             {first + c, first + c + 1, first + ground_columns + 2 + c, first + ground_columns + 1 + c},
                             {0, 1, 0});
    }
    return m;
}

// The banks: on each side two lit slopes rising from the ground's edge.
models::Mesh bank_mesh() {
    models::Mesh m;
    constexpr double rise[3][2] = {{0, 0}, {40, 20}, {64, 48}}; // out and up from the edge, surface units
    for (int side = -1; side <= 1; side += 2) {
        const int8_t nx = (int8_t)(side < 0 ? 56 : -56);
        for (uint32_t row = 0; row < road_course_rows; row++) {
            const uint32_t first = (uint32_t)m.vertices.size();
            for (uint32_t r = 0; r < 2; r++)
                for (uint32_t k = 0; k < 3; k++) {
                    const std::array<double, 3> p = ground_at(row + r, side < 0 ? 0 : ground_columns, ground_columns);
                    m.vertices.push_back({model_unit(p[0] + side * rise[k][0]), model_unit(p[1] + rise[k][1]),
                                          model_unit(p[2]), 16.0f * (float)k, 32.0f * (float)r, (uint8_t)nx, 114, 0,
                                          0xFF});
                }
            for (uint32_t k = 0; k < 2; k++)
                models::add_face(m, {first + k, first + k + 1, first + 4 + k, first + 3 + k}, {(float)-side, 1, 0});
        }
    }
    return m;
}

// The finish line: a stripe a quarter of a row deep across the finish
// surface, on the ground's plane.
models::Mesh finish_mesh() {
    models::Mesh m;
    const double row = road_finish_surface;
    const std::array<uint8_t, 3> white{255, 255, 255};
    m.vertices = {ground_vertex(row, 0, 0, 0, white), ground_vertex(row, ground_columns, 64, 0, white),
                  ground_vertex(row + 0.25, ground_columns, 64, 16, white), ground_vertex(row + 0.25, 0, 0, 16, white)};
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
            const int16_t y = (int16_t)(heights[r] + (r + 1 == rows && rows > 2 ? 60 * ((k * 7) % 5) : 0));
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

struct CourseModel {
    Bytes raw, model;
};

// Course 0's model block (segment 2: the lists the course model and
// backdrop callers call, at their addresses) and model asset (segment 3:
// the surfaces' lists, vertices, textures, palettes and lights).
CourseModel course_model_blocks() {
    namespace g = drimzel::gbi;
    using models::Surface;
    namespace rm = models::render_mode;
    namespace cy = models::cycle;
    models::Segment raw(2, end_lists(course_raw.end - course_raw.start)), seg3(3, end_lists(0x400));
    constexpr uint32_t lit = g::G_ZBUFFER | g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK | g::G_LIGHTING;
    constexpr uint32_t shaded = g::G_ZBUFFER | g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK;
    constexpr uint32_t palettes_rgba16 = 2;

    // The ground: two cycles, RGBA16 with three mip levels blended by the
    // LOD fraction, then the shade; fogged.
    models::Texture snow{g::G_IM_FMT_RGBA, g::G_IM_SIZ_16b, 32, 32, 0, 4};
    snow.address = seg3.put(models::texture_bytes(snow, 1));
    models::List ground =
        models::surface_state(Surface{g::G_CYC_2CYCLE, cy::mip_blend, cy::combined_shade,
                                      rm::fog_shade_alpha | rm::z_opaque_surface2, shaded | g::G_FOG, true});
    models::append(ground, models::load_by_block(snow));
    models::append(ground, models::put_mesh(seg3, ground_mesh()));

    // The banks: lit, CI8 with a palette of 256, loaded by tile; fogged.
    models::Texture rock{g::G_IM_FMT_CI, g::G_IM_SIZ_8b, 32, 32, 0};
    rock.address = seg3.put(models::texture_bytes(rock, 2));
    const uint32_t rock_palette = seg3.put(models::palette_bytes(256, 3));
    const uint32_t sun = seg3.put(models::light_bytes({200, 200, 190}, {40, 100, 40}, {90, 90, 110}));
    models::List banks = models::surface_state(Surface{g::G_CYC_2CYCLE, cy::texel_shade, cy::combined,
                                                       rm::fog_shade_alpha | rm::z_opaque_surface2, lit | g::G_FOG,
                                                       false, palettes_rgba16});
    models::append(banks, models::lights(sun));
    models::append(banks, models::load_palette(rock_palette, 256));
    models::append(banks, models::load_by_tile(rock));
    models::append(banks, models::put_mesh(seg3, bank_mesh()));

    // The finish line: a decal on the ground, CI4 with 16 colours.
    models::Texture stripe{g::G_IM_FMT_CI, g::G_IM_SIZ_4b, 16, 16, 0};
    stripe.address = seg3.put(models::texture_bytes(stripe, 4));
    const uint32_t stripe_palette = seg3.put(models::palette_bytes(16, 5));
    models::List finish = models::surface_state(Surface{g::G_CYC_1CYCLE, cy::texel_shade, cy::texel_shade,
                                                        rm::z_decal_surface, shaded, false, palettes_rgba16});
    models::append(finish, models::load_palette(stripe_palette, 16));
    models::append(finish, models::load_by_block(stripe));
    models::append(finish, models::put_mesh(seg3, finish_mesh()));

    // The backdrop: a skyline of I8 round the viewer, then a translucent
    // IA8 haze in front of it; neither depth-buffered.
    models::Texture hills{g::G_IM_FMT_I, g::G_IM_SIZ_8b, 64, 16, 0};
    hills.address = seg3.put(models::texture_bytes(hills, 6));
    models::List skyline =
        models::surface_state(Surface{g::G_CYC_1CYCLE, cy::texel_shade, cy::texel_shade, rm::opaque_surface,
                                      g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK});
    models::append(skyline, models::load_by_tile(hills));
    models::append(skyline,
                   models::put_mesh(seg3, ring_mesh(32, 1000, {-400, 0, 150}, 256, 16, 0xFF, {170, 190, 230})));
    models::Texture mist{g::G_IM_FMT_IA, g::G_IM_SIZ_8b, 32, 16, 0};
    mist.address = seg3.put(models::texture_bytes(mist, 7));
    models::List haze =
        models::surface_state(Surface{g::G_CYC_1CYCLE, cy::texel_shade_alpha, cy::texel_shade_alpha,
                                      rm::translucent_surface, g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK});
    models::append(haze, models::load_by_block(mist));
    models::append(haze, models::put_mesh(seg3, ring_mesh(16, 900, {-60, 90}, 128, 16, 0x90, {230, 235, 250})));

    const cs::CourseModelLists& lists = cs::course_model_lists[0];
    raw.put_list_at(lists.model, lists.backdrop[0],
                    {g::call_display_list(seg3.put_list(ground)), g::call_display_list(seg3.put_list(banks)),
                     g::call_display_list(seg3.put_list(finish))});
    raw.put_list_at(lists.backdrop[0], lists.backdrop[1], {g::call_display_list(seg3.put_list(skyline))});
    raw.put_list_at(lists.backdrop[1], segment_2 | (course_raw.end - course_raw.start),
                    {g::call_display_list(seg3.put_list(haze))});
    return {raw.bytes(), seg3.bytes()};
}

// The course model matrix: the identity, sixteen integer halves then
// sixteen fraction halves.
Bytes identity_matrix() {
    Bytes b(identity_matrix_bytes, 0);
    for (uint32_t k = 0; k < 4; k++) put_be16(b, 2 * (4 * k + k), 1);
    return b;
}

// A motion-animation bank: every clip index names the one clip of two
// standing keys.
Bytes motion_bank_asset() {
    constexpr uint32_t clips = 256, key_bytes = 60, keys = 2;
    const uint32_t clip = 2 * clips;
    Bytes b(clip + 2 + key_bytes * keys, 0);
    for (uint32_t k = 0; k < clips; k++) put_be16(b, 2 * k, (uint16_t)(clip / 2));
    put_be16(b, clip, keys);
    return b;
}

} // namespace

std::vector<uint8_t> end_lists(uint32_t bytes) {
    Bytes b(bytes, 0);
    for (uint32_t k = 0; k + 8 <= bytes; k += 8) b[k] = drimzel::gbi::op::end_display_list;
    return b;
}

void plant_road_course(synthetic_rom& rom) {
    const CourseModel model = course_model_blocks();
    rom.plant_raw(course_raw.start, model.raw);
    rom.plant_asset(course_model.start, course_model.end, model.model);
    rom.plant(cs::course_model_matrix, identity_matrix());
    rom.plant_asset(course_surface.start, course_surface.end, surface_asset());
    rom.plant_asset(course_extra.start, course_extra.end, end_lists(0x100));
    rom.plant_raw(common_raw.start, end_lists(common_raw.end - common_raw.start));
    rom.plant_asset(common_a.start, common_a.end, end_lists(0x400));
    plant_course_info(rom);
    plant_course_objects(rom);
}

void plant_road_characters(synthetic_rom& rom) {
    namespace race = drimzel::race;
    rom.plant_raw(character_raw.start, end_lists(character_raw.end - character_raw.start));
    rom.plant_asset(character_a.start, character_a.end, end_lists(0x400));
    rom.plant_asset(character_b.start, character_b.end, end_lists(0x400));
    rom.plant_asset(motion_bank.start, motion_bank.end, motion_bank_asset());
    // Every board's and body part's list (the ghost's too): the start of
    // the board models' and the bodies' segment 2, which ends at once.
    namespace draw = drimzel::racers::draw;
    for (uint32_t board = 0; board < draw::board_count; board++)
        for (uint32_t table : {draw::board_models, draw::ghost_board_models})
            plant32(rom, table + 4 * board, segment_2);
    for (uint32_t part = 1; part < drimzel::racers::race_player::part_count; part++)
        for (uint32_t c = 0; c < race::character_count; c++)
            for (uint32_t table : {draw::body_part_lists, draw::ghost_body_part_lists})
                plant32(rom, draw::body_part_list(table, part, c), segment_2);
    for (uint32_t c = 0; c < race::character_count; c++) {
        plant32(rom, race::character_extra_ranges + race::range_entry_size * c, motion_bank.start);
        plant32(rom, race::character_extra_ranges + race::range_entry_size * c + 4, motion_bank.end);
    }
}

} // namespace testkit
