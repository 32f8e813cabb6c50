// The race flow's viewport and camera records: what the display-list
// builder draws each viewport with, and the cameras it is drawn through.
#pragma once

#include <cstdint>
#include <span>

#include "game/engine/fixed_math.hpp"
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

// GameViewport: 176 bytes, record n for viewport n.
struct game_viewport : recomp::Record<0xB0> {
    static constexpr auto enabled = field<uint8_t>(0x00);      // 1 once configured; the view tests skip a 0
    static constexpr auto on_screen = field<uint8_t>(0x01);    // non-zero: the builder draws it
    static constexpr auto clear_depth = field<uint8_t>(0x02);  // non-zero: clear its rectangle in the depth buffer
    static constexpr auto fill_enabled = field<uint8_t>(0x03); // non-zero: fill its rectangle with the colour below
    static constexpr auto fill_red = field<uint8_t>(0x04);
    static constexpr auto fill_green = field<uint8_t>(0x05);
    static constexpr auto fill_blue = field<uint8_t>(0x06);
    static constexpr auto dim_alpha = field<int16_t>(0x08); // low byte used, 0 = no overlay
    // The viewport transform as one Vp, and its two halves.
    static constexpr auto viewport = field<vp>(0x10);
    static constexpr auto vp_scale = array<int16_t, 4>(0x10);
    static constexpr auto vp_translate = array<int16_t, 4>(0x18);
    static constexpr auto persp_norm = field<uint16_t>(0x20);
    static constexpr auto secondary_persp_norm = field<uint16_t>(0x22);
    static constexpr auto projection = field<packed::matrix>(0x28);
    static constexpr auto secondary_projection = field<packed::matrix>(0x68); // same view, another far plane
    // The clip rectangle in screen pixels, inclusive bounds clamped to
    // 0..319 × 0..239. The builder's scissor ends at clip_right and
    // clip_bottom and its fills a pixel before them, as the game draws them.
    static constexpr auto clip_left = field<int16_t>(0xA8);
    static constexpr auto clip_top = field<int16_t>(0xAA);
    static constexpr auto clip_right = field<int16_t>(0xAC);
    static constexpr auto clip_bottom = field<int16_t>(0xAE);

    static constexpr int16_t vp_depth = 0x1FF; // z of vp_scale and vp_translate
    static constexpr int16_t screen_width = 320;
    static constexpr int16_t screen_height = 240;
};

// RaceCamera: 176 bytes, record n for viewport n (and, in race modes, racer n).
struct race_camera : recomp::Record<0xB0> {
    static constexpr auto camera_index = field<uint16_t>(0x00); // 0..3, also the followed racer
    static constexpr auto mode = field<uint16_t>(0x02);         // last mode set, 0..31
    static constexpr auto pitch = field<int16_t>(0x04);
    static constexpr auto yaw = field<int16_t>(0x06);
    static constexpr auto roll = field<int16_t>(0x08);       // no builder reads it
    static constexpr auto look_at = array<int32_t, 3>(0x0C); // 16.16
    static constexpr auto eye = array<int32_t, 3>(0x18);     // 16.16; the orbit centre in angle modes
    static constexpr auto orbit_distance = field<int32_t>(0x24);
    static constexpr auto eye_raise = field<int32_t>(0x28);        // lift along the up axis, in 1/16 of 16.16
    static constexpr auto update_function = field<uint32_t>(0x2C); // game address run each frame
    // The view transform: Q12 rotation row by row, then the 16.16
    // translation (the negated camera position).
    static constexpr auto view_transform = field<fixed::transform>(0x30);
    static constexpr auto view_rotation = array<int16_t, 9>(0x30);
    static constexpr auto view_translation = array<int32_t, 3>(0x44);
    static constexpr auto view_matrix = field<packed::matrix>(0x50); // translation row (0, 0, 0, 1)
    static constexpr auto orbit_angle = field<int16_t>(0x92);
    static constexpr auto listener_position = array<int32_t, 3>(0x94);
    static constexpr auto frame_counter = field<int16_t>(0xA0);
    static constexpr auto pan_speed = field<int32_t>(0xA4);
    static constexpr auto pan_height = field<int32_t>(0xA8);
    static constexpr auto active = field<uint8_t>(0xAC); // 0 unused, 1 in use and a listener, 2 in use only

    static constexpr uint8_t inactive = 0;
    static constexpr uint8_t listening = 1;
    static constexpr uint8_t not_listening = 2;
};

constexpr recomp::Global<uint32_t> current_race_camera{0x801124A0u}; // u32 `currentRaceCamera`, the record updated
constexpr uint32_t camera_mode_table = 0x800DA880u;                  // u32 × 32 in the game data: mode m's entry
constexpr uint32_t camera_mode_count = 32;
// The host function each mode of the table runs (the binding of a
// cartridge's mode table, game/code_tables.cpp).
std::span<const recomp_func_t> camera_mode_functions();

// The far planes and aspects of the configure variants, in the game data.
constexpr recomp::Global<float> viewport_second_far{0x800E1530u};
constexpr recomp::Global<float> fov_viewport_second_far{0x800E1534u};
constexpr recomp::Global<float> race_viewport_second_far{0x800E1538u};
constexpr recomp::Global<float> menu_viewport_first_far{0x800E153Cu};
constexpr recomp::Global<float> menu_viewport_second_far{0x800E1540u};

constexpr uint32_t viewport_address(uint32_t n) { return game_viewports + game_viewport::size * n; }
constexpr uint32_t camera_address(uint32_t n) { return race_cameras + race_camera::size * n; }

} // namespace drimzel::race

extern "C" {
void resetViewport(uint8_t* rdram, recomp_context* ctx);
void resetAllViewports(uint8_t* rdram, recomp_context* ctx);
void configureViewport(uint8_t* rdram, recomp_context* ctx);
void configureRaceViewport(uint8_t* rdram, recomp_context* ctx);
void configureMenuViewport(uint8_t* rdram, recomp_context* ctx);
void configureViewportWithFovAndFarClip(uint8_t* rdram, recomp_context* ctx);
void setViewportOverlayColor(uint8_t* rdram, recomp_context* ctx);
void enableViewportClear(uint8_t* rdram, recomp_context* ctx);

void setRaceCameraMode(uint8_t* rdram, recomp_context* ctx);
void setRaceCameraModeForced(uint8_t* rdram, recomp_context* ctx);
void resetRaceCameras(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameras(uint8_t* rdram, recomp_context* ctx);
void updateRaceCamera(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraLookAtTransform(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraAlternateLookAtTransform(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraTransformFromAngles(uint8_t* rdram, recomp_context* ctx);
void noopRaceCameraUpdate(uint8_t* rdram, recomp_context* ctx);
void unusedRaceCameraNoop1(uint8_t* rdram, recomp_context* ctx);
void noopRaceCameraDebugUpdate(uint8_t* rdram, recomp_context* ctx);
void unusedRaceCameraNoop2(uint8_t* rdram, recomp_context* ctx);
void noopRaceCameraReplayUpdate(uint8_t* rdram, recomp_context* ctx);
void unusedRaceCameraNoop3(uint8_t* rdram, recomp_context* ctx);
}
