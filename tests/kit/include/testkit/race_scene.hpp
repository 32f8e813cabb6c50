// The race scene's game data for test cartridges and images: the computer
// racers' candidate lists, the board tables, the per-course values, the
// viewport aspects, the replay course grid lists, and the camera mode table
// as a cartridge holds it. Contents are made up; the layouts and addresses
// are the game's (game/race/race_scene.hpp). Header-only, for binaries that
// link drimzel_game.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "game/race/race_scene.hpp"
#include "game/race/viewports.hpp"
#include "testkit/game_test.hpp"
#include "testkit/roms.hpp"

namespace testkit::race {

struct GridEntry {
    int16_t trigger;               // racer 0's course section that captures it
    std::array<int32_t, 3> camera; // the replay camera's eye
};

// The word a cartridge's camera mode table holds for a mode: the game's own
// address of the mode's function, which is not the host's. Here every mode
// holds an address of its own inside the game's code image where no function
// of the host starts; the program binds each to its mode's camera at the
// game start (game/code_tables.cpp), a test binds them as it needs.
constexpr GameAddr cartridge_camera_mode_word(uint32_t mode) { return 0x8006D604u + 8 * mode; }

struct RaceSceneTables {
    static constexpr uint32_t courses = 10;
    static constexpr uint32_t characters = 6;
    // Where the planted board tables and grid lists lie (unused game data).
    static constexpr uint32_t board_tables_at = 0x800C8000u; // 16 bytes per course
    static constexpr uint32_t grid_lists_at = 0x800C8100u;   // 0x100 bytes per course
    static constexpr uint32_t grid_list_bytes = 0x100;

    // Course c: the characters c, c + 1, c + 2, c + 3 (mod 6).
    std::array<std::array<uint8_t, 4>, courses> candidates{};
    // boards[c][ch] = {board, third choice}: board 9 + ch (boards 9..14, each
    // character one of the board tables' 15), third 20 + c.
    std::array<std::array<std::array<uint8_t, 2>, characters>, courses> boards{};
    std::array<uint8_t, courses> course_values{}; // 0x30 + c
    float full_screen_aspect = 1.25f, full_screen_aspect_course6 = 1.5f;
    // Layout viewport i (0..9): 1 + i / 16, course 6's 2 + i / 16.
    std::array<float, 10> layout_aspects{}, layout_aspects_course6{};
    // Every course: three entries at sections 2, 5 and 5.
    std::array<std::vector<GridEntry>, courses> grids;
    // Whether the camera mode table (cartridge_camera_mode_word) is planted.
    bool camera_modes = false;

    RaceSceneTables() {
        for (uint32_t c = 0; c < courses; c++) {
            for (uint32_t k = 0; k < 4; k++) candidates[c][k] = (uint8_t)((c + k) % characters);
            for (uint32_t ch = 0; ch < characters; ch++) boards[c][ch] = {(uint8_t)(9 + ch), (uint8_t)(20 + c)};
            course_values[c] = (uint8_t)(0x30 + c);
            grids[c] = {{2, {0x10000, 0x20000, 0x30000}}, {5, {0x40000, 0x50000, 0x60000}}, {5, {7, 8, 9}}};
        }
        for (uint32_t i = 0; i < 10; i++) {
            layout_aspects[i] = 1.0f + (float)i / 16;
            layout_aspects_course6[i] = 2.0f + (float)i / 16;
        }
    }
    GameAddr grid_list(uint32_t course) const { return grid_lists_at + grid_list_bytes * course; }
    GameAddr grid_entry(uint32_t course, uint32_t i) const { return grid_list(course) + 16 * i; }

    // The tables as (game address, big-endian bytes) pieces.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pieces() const {
        namespace sc = drimzel::race::scene;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        auto word = [](std::vector<uint8_t>& b, uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
        };
        auto f32 = [&](std::vector<uint8_t>& b, float f) {
            uint32_t v;
            std::memcpy(&v, &f, 4);
            word(b, v);
        };
        std::vector<uint8_t> list_bytes, board_words, board_bytes, grid_words;
        for (uint32_t c = 0; c < courses; c++) {
            list_bytes.insert(list_bytes.end(), candidates[c].begin(), candidates[c].end());
            word(board_words, board_tables_at + 16 * c);
            word(grid_words, grid_list(c));
            std::vector<uint8_t> table;
            for (const auto& b : boards[c]) table.insert(table.end(), b.begin(), b.end());
            out.emplace_back(board_tables_at + 16 * c, table);
            std::vector<uint8_t> grid;
            for (const GridEntry& e : grids[c]) {
                grid.push_back(0xFF);
                grid.push_back(0xFF);
                grid.push_back((uint8_t)(e.trigger >> 8));
                grid.push_back((uint8_t)e.trigger);
                for (int32_t v : e.camera) word(grid, (uint32_t)v);
            }
            grid.push_back(0xFF); // the terminator: state -2
            grid.push_back(0xFE);
            grid.resize(grid.size() + 14, 0);
            out.emplace_back(grid_list(c), grid);
        }
        out.emplace_back(sc::candidate_lists, list_bytes);
        out.emplace_back(sc::board_tables, board_words);
        out.emplace_back(sc::course_values, std::vector<uint8_t>(course_values.begin(), course_values.end()));
        out.emplace_back(drimzel::race::grid::lists, grid_words);
        std::vector<uint8_t> aspects;
        f32(aspects, full_screen_aspect);
        f32(aspects, full_screen_aspect_course6);
        for (uint32_t i = 0; i < 10; i++) {
            f32(aspects, layout_aspects[i]);
            f32(aspects, layout_aspects_course6[i]);
        }
        out.emplace_back(sc::full_screen_aspect, aspects);
        if (camera_modes) {
            std::vector<uint8_t> modes;
            for (uint32_t m = 0; m < drimzel::race::camera_mode_count; m++) word(modes, cartridge_camera_mode_word(m));
            out.emplace_back(drimzel::race::camera_mode_table, modes);
        }
        return out;
    }
};

// The tables into a cartridge's image, or straight into game memory.
inline void plant_race_scene(synthetic_rom& rom, const RaceSceneTables& tables) {
    for (const auto& [vram, bytes] : tables.pieces()) rom.plant(vram, bytes);
}
inline void plant_race_scene(Rdram& rdram, const RaceSceneTables& tables) {
    for (const auto& [vram, bytes] : tables.pieces()) rdram.bytes(vram, bytes);
}

} // namespace testkit::race
