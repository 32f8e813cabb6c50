#include "testkit/road_course.hpp"

#include <vector>

#include "game/courses/billboard_marker.hpp"
#include "game/courses/course_gate.hpp"
#include "game/courses/course_markers.hpp"
#include "game/courses/course_props.hpp"
#include "game/courses/course_scenery.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/intro_sprites.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/courses/score_attack_rings.hpp"
#include "game/engine/race_assets.hpp"
#include "testkit/bytes.hpp"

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
constexpr uint32_t empty_list_bytes = 0x100;

void plant32(synthetic_rom& rom, uint32_t vram, uint32_t v) {
    rom.plant(vram, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

// A model block: end-of-list commands throughout, so that a display list
// called at any 8-byte offset of its segment ends at once.
Bytes end_lists(uint32_t bytes) {
    Bytes b(bytes, 0);
    for (uint32_t k = 0; k + 8 <= bytes; k += 8) b[k] = 0xDF;
    return b;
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
        const int16_t z = (int16_t)(-road_row_length * (int32_t)row), y = (int16_t)(-road_row_drop * (int32_t)row);
        const int16_t xs[3] = {(int16_t)(-road_course_width / 2), 0, (int16_t)(road_course_width / 2)};
        for (uint32_t c = 0; c < 3; c++) {
            const size_t at = cs::vertices_offset + cs::course_surface_vertex::size * vertex(row, c);
            put_be16(b, at, (uint16_t)xs[c]);
            put_be16(b, at + 2, (uint16_t)y);
            put_be16(b, at + 4, (uint16_t)z);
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
        put_be32(b, bm::setup_list.offset(), 0x02000000u);
        put_be32(b, bm::mesh_list.offset(), 0x02000008u);
        put_be32(b, bm::vertex_offset.offset(), 0x02000040u);
        put_be16(b, bm::vertex_count.offset(), 4);
        rom.plant(cs::billboard_marker_entry_address(0), b);
    }
    // The rank models of user ids 0 and 1: both variants an empty list.
    for (uint32_t id = 0; id < 2; id++) {
        plant32(rom, cs::rank_model_lists_address(0, id), 0x02000000u);
        plant32(rom, cs::rank_model_lists_address(0, id) + 4, 0x02000008u);
    }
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

void plant_road_course(synthetic_rom& rom) {
    rom.plant_raw(course_raw.start, end_lists(course_raw.end - course_raw.start));
    rom.plant_asset(course_model.start, course_model.end, end_lists(0x400));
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
    for (uint32_t c = 0; c < race::character_count; c++) {
        plant32(rom, race::character_extra_ranges + race::range_entry_size * c, motion_bank.start);
        plant32(rom, race::character_extra_ranges + race::range_entry_size * c + 4, motion_bank.end);
    }
}

} // namespace testkit
