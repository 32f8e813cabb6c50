// The race flow's viewport and camera records, as far as the engine's
// display-list builder and the host's viewport hooks read them.
#pragma once

#include <cstdint>

#include "recomp.h"

namespace drimzel::race {

constexpr uint32_t game_viewports = 0x801124B0u; // GameViewport × 4
constexpr uint32_t race_cameras = 0x801121E0u;   // RaceCamera × 4
constexpr uint32_t viewport_count = 4;

// GameViewport: 176 bytes, record v for viewport v.
namespace game_viewport {
constexpr uint32_t size = 0xB0;
constexpr uint32_t enabled = 0x00;     // u8 0: view tests skip it
constexpr uint32_t draw = 0x01;        // u8 non-zero: the builder draws it
constexpr uint32_t clear_depth = 0x02; // u8 non-zero: clear its rectangle in the depth buffer
constexpr uint32_t fill = 0x03;        // u8 non-zero: fill its rectangle with the colour below
constexpr uint32_t fill_red = 0x04;    // u8
constexpr uint32_t fill_green = 0x05;  // u8
constexpr uint32_t fill_blue = 0x06;   // u8
constexpr uint32_t fade_alpha = 0x08;  // u16, low byte used, 0 = none
// The 16-byte viewport record: s16 scale x, y, z, 0, translation x, y, z, 0.
constexpr uint32_t viewport = 0x10;
constexpr uint32_t scale_x = 0x10;
constexpr uint32_t scale_y = 0x12;
constexpr uint32_t scale_z = 0x14;
constexpr uint32_t scale_w = 0x16;
constexpr uint32_t translate_x = 0x18;
constexpr uint32_t translate_z = 0x1C;
constexpr uint32_t translate_w = 0x1E;
constexpr uint32_t perspective_norm_3d = 0x20;    // u16
constexpr uint32_t perspective_norm_scene = 0x22; // u16
constexpr uint32_t projection_3d = 0x28;          // 64-byte packed matrix
constexpr uint32_t projection_scene = 0x68;       // 64-byte packed matrix
constexpr uint32_t x0 = 0xA8;                     // s16 rectangle in screen pixels, x1 and y1 exclusive
constexpr uint32_t y0 = 0xAA;
constexpr uint32_t x1 = 0xAC;
constexpr uint32_t y1 = 0xAE;
} // namespace game_viewport

// RaceCamera: 176 bytes, record v for viewport v.
namespace race_camera {
constexpr uint32_t size = 0xB0;
constexpr uint32_t focus_x = 0x18;     // s32, the point the camera looks at
constexpr uint32_t focus_z = 0x20;     // s32
constexpr uint32_t rotation = 0x30;    // 9 × s16 in 1/4096, row by row
constexpr uint32_t translation = 0x44; // 3 × s32 16.16 (the eye position negated)
constexpr uint32_t eye_x_negated = translation + 0;
constexpr uint32_t eye_z_negated = translation + 8;
constexpr uint32_t view_matrix = 0x50; // 64-byte packed matrix
} // namespace race_camera

constexpr uint32_t viewport_address(uint32_t v) { return game_viewports + game_viewport::size * v; }
constexpr uint32_t camera_address(uint32_t v) { return race_cameras + race_camera::size * v; }

} // namespace drimzel::race

extern "C" {
void resetAllViewports(uint8_t* rdram, recomp_context* ctx);
}
