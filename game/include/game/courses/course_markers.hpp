// The course's marker lists, each one task for a whole list of the game
// data with one placement matrix per entry built at the start and every
// entry near the viewer drawn as a camera-facing quad: the coin markers
// (coins racer 0 collects by riding through them, each starting or
// renewing the speed fan) and the texture markers (sprite obstacles that
// push racers away or knock them over, by kind).
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initRaceCourseCoinMarkers = race::entry::initRaceCourseCoinMarkers; // 0x80065764
constexpr uint32_t initRaceCourseCoinMarkerMatrices = 0x8006565Cu;
constexpr uint32_t updateRaceCourseCoinMarkers = 0x80065508u;
constexpr uint32_t renderRaceCourseCoinMarkers = 0x800651BCu;
constexpr uint32_t initCourseTextureMarkers = race::entry::initCourseTextureMarkers; // 0x8006AE00
constexpr uint32_t updateCourseTextureMarkers = 0x8006ACE8u;
constexpr uint32_t renderCourseTextureMarkers = 0x8006A894u;
} // namespace vram

// ---- Coin markers ----

// `CourseCoinMarker` (game data); the present flags are written in place.
struct course_coin_marker : recomp::Record<16> {
    static constexpr auto present = field<int16_t>(0x00);
    static constexpr auto kind = field<int16_t>(0x02); // -1 ends the list
    static constexpr auto position = array<int32_t, 3>(0x04);
    static constexpr auto marker = kind;
};
constexpr uint32_t course_coin_lists = 0x800D693Cu; // a list address per course id

// The coin task's data.
struct coin_marker_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto matrices = field<uint32_t>(0x018); // `coinMatrices`: 0 without a block
    static constexpr auto frame = field<int16_t>(0x01C);     // `coinAnimationFrame`: 0..5
    static constexpr auto count = field<int16_t>(0x01E);     // `coinMarkerCount`
};

constexpr int16_t coin_frames = 6;       // advanced on odd game frames
constexpr int32_t coin_radius = 0x70000; // 7.0
constexpr int32_t coin_height = 0xC0000; // 12.0
constexpr int16_t coin_sound = 24;
constexpr int16_t coin_fan_frames = 240; // a running speed fan is renewed to this
constexpr int32_t coin_sprite = 20;      // every coin's image, in the table of asset slot 31
constexpr int32_t coin_sprite_edge = 32;
constexpr uint32_t coin_quad = 0x800D6968u;          // four vertices
constexpr uint32_t coin_queue = render::queue_3d(5); // 0x801248D4

// ---- Texture markers ----

// `CourseSpriteListEntry` (game data).
struct course_sprite_list_entry : recomp::Record<16> {
    static constexpr auto kind = field<int8_t>(0x00); // also the sprite in the table of slot 28; -1 ends the list
    static constexpr auto position = array<int32_t, 3>(0x04);
    static constexpr auto marker = kind;
};
constexpr uint32_t texture_marker_lists = 0x800DA0B8u; // a list address per course id

// The texture marker task's data.
struct texture_marker_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto matrices = field<uint32_t>(0x018); // `textureMarkerMatrices`: 0 without a block
};

// Kinds 0 and 1 push racers out with hit bits 2; kind 2 pushes a slow
// racer and knocks a fast one over (hit bits 4); the others touch nobody.
constexpr int32_t marker_post_radius = 0xC0000;  // 12.0
constexpr int32_t marker_post_height = 0x600000; // 96.0
constexpr uint16_t marker_post_hit_bits = 2;
constexpr int8_t marker_low_kind = 2;
constexpr int32_t marker_low_radius = 0x20000; // 2.0
constexpr int32_t marker_low_height = 0x40000; // 4.0
constexpr int32_t marker_low_speed = 0x30000;  // a racer moving this far a frame is knocked over
constexpr uint16_t marker_low_hit_bits = 4;
constexpr uint32_t texture_marker_quads = 0x800D9C40u;         // four vertices, 64 bytes per kind
constexpr uint32_t texture_marker_queue = render::queue_3d(5); // 0x801248D4

} // namespace drimzel::courses

extern "C" {
void initRaceCourseCoinMarkers(uint8_t* rdram, recomp_context* ctx);
void initRaceCourseCoinMarkerMatrices(uint8_t* rdram, recomp_context* ctx);
void updateRaceCourseCoinMarkers(uint8_t* rdram, recomp_context* ctx);
void renderRaceCourseCoinMarkers(uint8_t* rdram, recomp_context* ctx);
void initCourseTextureMarkers(uint8_t* rdram, recomp_context* ctx);
void updateCourseTextureMarkers(uint8_t* rdram, recomp_context* ctx);
void renderCourseTextureMarkers(uint8_t* rdram, recomp_context* ctx);
}
