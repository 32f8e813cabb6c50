// The race flow's viewport and camera records, as far as the engine's
// display-list builder and the host's viewport hooks read them.
#pragma once

#include <cstdint>

#include "game/engine/packed_matrix.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

constexpr uint32_t game_viewports = 0x801124B0u; // GameViewport × 4
constexpr uint32_t race_cameras = 0x801121E0u;   // RaceCamera × 4
constexpr uint32_t viewport_count = 4;

// The 16-byte viewport record (libultra Vp): s16 scale x, y, z, 0,
// translation x, y, z, 0.
struct vp : recomp::Record<16> {
    static constexpr auto scale = array<int16_t, 4>(0x0);
    static constexpr auto translate = array<int16_t, 4>(0x8);
};

// GameViewport: 176 bytes, record v for viewport v.
struct game_viewport : recomp::Record<0xB0> {
    static constexpr auto enabled = field<uint8_t>(0x00);     // 0: view tests skip it
    static constexpr auto draw = field<uint8_t>(0x01);        // non-zero: the builder draws it
    static constexpr auto clear_depth = field<uint8_t>(0x02); // non-zero: clear its rectangle in the depth buffer
    static constexpr auto fill = field<uint8_t>(0x03);        // non-zero: fill its rectangle with the colour below
    static constexpr auto fill_red = field<uint8_t>(0x04);
    static constexpr auto fill_green = field<uint8_t>(0x05);
    static constexpr auto fill_blue = field<uint8_t>(0x06);
    static constexpr auto fade_alpha = field<uint16_t>(0x08); // low byte used, 0 = none
    // The viewport record, and its fields the code names on their own.
    static constexpr auto viewport = field<vp>(0x10);
    static constexpr auto scale_x = field<int16_t>(0x10);
    static constexpr auto scale_y = field<int16_t>(0x12);
    static constexpr auto scale_z = field<int16_t>(0x14);
    static constexpr auto scale_w = field<int16_t>(0x16);
    static constexpr auto translate_x = field<int16_t>(0x18);
    static constexpr auto translate_z = field<int16_t>(0x1C);
    static constexpr auto translate_w = field<int16_t>(0x1E);
    static constexpr auto perspective_norm_3d = field<uint16_t>(0x20);
    static constexpr auto perspective_norm_scene = field<uint16_t>(0x22);
    static constexpr auto projection_3d = field<packed::matrix>(0x28);
    static constexpr auto projection_scene = field<packed::matrix>(0x68);
    // The rectangle in screen pixels, x1 and y1 exclusive.
    static constexpr auto x0 = field<int16_t>(0xA8);
    static constexpr auto y0 = field<int16_t>(0xAA);
    static constexpr auto x1 = field<int16_t>(0xAC);
    static constexpr auto y1 = field<int16_t>(0xAE);
};

// RaceCamera: 176 bytes, record v for viewport v.
struct race_camera : recomp::Record<0xB0> {
    static constexpr auto focus_x = field<int32_t>(0x18); // the point the camera looks at
    static constexpr auto focus_z = field<int32_t>(0x20);
    static constexpr auto rotation = array<int16_t, 9>(0x30);    // in 1/4096, row by row
    static constexpr auto translation = array<int32_t, 3>(0x44); // 16.16 (the eye position negated)
    static constexpr auto eye_x_negated = translation[0];
    static constexpr auto eye_z_negated = translation[2];
    static constexpr auto view_matrix = field<packed::matrix>(0x50);
};

constexpr uint32_t viewport_address(uint32_t v) { return game_viewports + game_viewport::size * v; }
constexpr uint32_t camera_address(uint32_t v) { return race_cameras + race_camera::size * v; }

} // namespace drimzel::race

extern "C" {
void resetAllViewports(uint8_t* rdram, recomp_context* ctx);
}
