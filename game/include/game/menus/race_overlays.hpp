// Three small widgets other flows spawn and forget: the falling snowflake
// (one flake drifting or swaying down one viewport; the results screens and
// the pass award create one a frame), the course record banner the race
// opens with (62 frames, then a fade of 7), and the name plate that slides
// into one racer's viewport, holds and slides out. Each removes itself.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::race_overlays {

namespace ct = drimzel::callback_tasks;

// ---- The falling snowflake (user id: its viewport) ----
struct snowflake : ct::task {
    static constexpr auto x = field<int16_t>(0x18); // 1/16 pixel
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto frame = field<int16_t>(0x1C); // 0..3
    static constexpr auto sway_offset = field<int16_t>(0x1E);
    static constexpr auto drift_speed = field<int16_t>(0x20);
    static constexpr auto fall_speed = field<int16_t>(0x22);
    static constexpr auto direction = field<int16_t>(0x24); // drifting: -1, 0, +1; swaying: the phase
    static constexpr auto push_frames = field<int16_t>(0x26);
    static constexpr auto scale = field<int16_t>(0x28);
    static constexpr auto palette = field<int16_t>(0x2A); // 0..4
    static constexpr int16_t start_y = -1920, gone_below = 1760;
    static constexpr int16_t push_step = 4, sway_step = 32, sway_base = 48;
};
constexpr int32_t snowflake_slot = 42;
constexpr int32_t snowflake_category = 5;

// ---- The course record banner ----
struct banner : ct::task {
    static constexpr auto hold = field<int16_t>(0x18);
    static constexpr auto alpha = field<int16_t>(0x1A);
    static constexpr int16_t hold_frames = 62, fade_step = 32;
};
constexpr int32_t banner_card_slot = 28, banner_course_slot = 29;
constexpr uint32_t banner_course_sprites = 0x800D57B4u; // u16 per course id

// ---- The name plate (user id: its racer and viewport) ----
struct name_plate : ct::task {
    static constexpr auto x = field<int32_t>(0x18);
    static constexpr auto speed = field<int32_t>(0x24);
    static constexpr auto hold = field<uint16_t>(0x28);
    static constexpr int32_t start_x = -420, start_speed = 56, step = 4;
    static constexpr uint16_t hold_frames = 30;
};
constexpr int32_t name_plate_slot = 31, name_plate_sprite = 118;

// The entries are the callers' (menus::vram, race::vram, the rides); these
// are the states the widgets store.
namespace vram {
constexpr uint32_t drawFallingMenuSnowflake = 0x80053660u;
constexpr uint32_t updateFallingMenuSnowflakeDrift = 0x800536F4u;
constexpr uint32_t updateFallingMenuSnowflakeSway = 0x80053858u;
constexpr uint32_t drawCourseRecordBanner = 0x8005475Cu;
constexpr uint32_t updateCourseRecordBannerFadeOut = 0x800548F4u;
constexpr uint32_t drawRaceSetupNamePlate = 0x8005499Cu;
constexpr uint32_t updateRaceSetupNamePlateSlideOut = 0x80054A04u;
constexpr uint32_t holdRaceSetupNamePlate = 0x80054A64u;
constexpr uint32_t updateRaceSetupNamePlateSlideIn = 0x80054AC0u;
} // namespace vram

} // namespace drimzel::menus::race_overlays

extern "C" {
void drawFallingMenuSnowflake(uint8_t* rdram, recomp_context* ctx);
void updateFallingMenuSnowflakeDrift(uint8_t* rdram, recomp_context* ctx);
void updateFallingMenuSnowflakeSway(uint8_t* rdram, recomp_context* ctx);
void initFallingMenuSnowflake(uint8_t* rdram, recomp_context* ctx);
void drawCourseRecordBanner(uint8_t* rdram, recomp_context* ctx);
void updateCourseRecordBannerFadeOut(uint8_t* rdram, recomp_context* ctx);
void initCourseRecordBannerFadeOut(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupNamePlate(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupNamePlateSlideOut(uint8_t* rdram, recomp_context* ctx);
void holdRaceSetupNamePlate(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupNamePlateSlideIn(uint8_t* rdram, recomp_context* ctx);
void waitForRaceSetupNamePlate(uint8_t* rdram, recomp_context* ctx);
}
