// Two course objects that build their own geometry: the start/finish
// banners of course 2 (double-sided quads whose texture scrolls sideways and
// whose image changes when the viewer is on the final lap) and the snow field
// of course 6 (camera-facing flakes drifting through a 256-unit cube that
// each viewport sees around its own eye).
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initCourseStartFinishSprite = race::entry::initCourseStartFinishSprite; // 0x80063980
constexpr uint32_t updateCourseStartFinishSprite = 0x8006392Cu;
constexpr uint32_t renderCourseStartFinishSprite = 0x800634C8u;
constexpr uint32_t initFrostvaleSnowParticles = race::entry::initFrostvaleSnowParticles; // 0x80063FC0
constexpr uint32_t updateFrostvaleSnowParticles = 0x80063E70u;
constexpr uint32_t renderFrostvaleSnowParticles = 0x80063A9Cu;
} // namespace vram

// The render set-up both draw with (game data).
constexpr uint32_t banner_snow_setup_list = 0x800D6270u;

// ---- Start/finish banners ----

// A banner's task (user id 0 or 1).
struct start_finish_banner_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);  // `bannerPosition`: only for culling
    static constexpr auto vertices = field<uint32_t>(0x048);    // `bannerVertices`: this frame's, 0 when none
    static constexpr auto scroll = field<int16_t>(0x04C);       // `bannerScroll`: texels, 0..60
    static constexpr auto images = array<uint32_t, 2>(0x050);   // `bannerImages`: normal, final lap
    static constexpr auto palettes = array<uint32_t, 2>(0x058); // `bannerPalettes`
    static constexpr auto dirty = field<uint8_t>(0x062);        // `bannerDirty`
};

// An N64 vertex as the banner changes it: the s coordinate (S10.5).
struct banner_vertex : recomp::Record<16> {
    static constexpr auto s = field<int16_t>(0x08);
};
constexpr uint32_t banner_vertex_templates = 0x800D6350u; // four vertices per user id
constexpr uint32_t banner_vertex_bytes = 4 * banner_vertex::size;
constexpr int16_t banner_scroll_step = 4;    // texels, on every eighth frame
constexpr int16_t banner_scroll_mask = 0x3F; // the image is 64 texels wide
constexpr int32_t banner_texel = 32;         // one texel in S10.5
constexpr int32_t banner_width = 64;
constexpr int32_t banner_height = 16;
constexpr int16_t banner_start_surface = 0;            // user id 0; user id 1 stands at the fixed point
constexpr uint32_t banner_queue = render::queue_3d(4); // 0x801248C8

// ---- Snow field ----

struct snow_field_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto particles = field<uint32_t>(0x018); // `snowParticles`: 0 without a block
    static constexpr auto palette = field<uint32_t>(0x01C);   // `snowPalette`
    static constexpr auto image = field<uint32_t>(0x020);     // `snowImage`
    static constexpr auto count = field<int16_t>(0x024);      // `snowCount`
};

// A flake: x, y, z within the cube, 0 .. 0xFFFFFF each.
struct snow_particle : recomp::Record<12> {
    static constexpr auto position = array<int32_t, 3>(0x00);
};

constexpr int16_t snow_flakes = 15;
constexpr int16_t snow_flakes_no_players = 60; // the attract demo's field
constexpr int32_t snow_sprite = 66;            // in the table of asset slot 28
constexpr int32_t snow_sprite_edge = 32;
constexpr uint32_t snow_cube_mask = 0xFFFFFF;        // the cube is 256.0 wide
constexpr int32_t snow_half_cube = 0x800000;         // 128.0
constexpr int32_t snow_drift = 0xA0000;              // 10.0 along x a frame
constexpr int32_t snow_fall = 0x30000;               // 3.0 down a frame
constexpr uint32_t snow_triangle = 0x800D63D0u;      // three vertices
constexpr uint32_t snow_queue = render::queue_3d(5); // 0x801248D4

} // namespace drimzel::courses

extern "C" {
void initCourseStartFinishSprite(uint8_t* rdram, recomp_context* ctx);
void updateCourseStartFinishSprite(uint8_t* rdram, recomp_context* ctx);
void renderCourseStartFinishSprite(uint8_t* rdram, recomp_context* ctx);
void initFrostvaleSnowParticles(uint8_t* rdram, recomp_context* ctx);
void updateFrostvaleSnowParticles(uint8_t* rdram, recomp_context* ctx);
void renderFrostvaleSnowParticles(uint8_t* rdram, recomp_context* ctx);
}
