// The body of a render task's display list: fog, then each drawn viewport's
// scissor, clears, matrices and render queues in a fixed layer order, then
// the full-screen 2D layers and the screen fade.
#pragma once

#include <cstdint>

#include "game/engine/packed_matrix.hpp"
#include "game/race/viewports.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::frame {

// The frame graphics block at `displayListStart`, per viewport v.
struct graphics_block : recomp::Record<0x5B8> {
    static constexpr auto viewports = array<race::vp, 4>(0x078);
    static constexpr auto projection_3d = array<packed::matrix, 4>(0x0B8);
    static constexpr auto projection_scene = array<packed::matrix, 4>(0x1B8);
    static constexpr auto camera_rotation = array<packed::matrix, 4>(0x2B8);
    static constexpr auto camera_translation = array<packed::matrix, 4>(0x3B8);
    static constexpr auto camera_without_translation = array<packed::matrix, 4>(0x4B8);
};

// Display lists and the viewport record of the game data.
constexpr uint32_t sprite_mode_display_list = 0x800DEFF8u; // `spriteModeDisplayList`
constexpr uint32_t scene_layer_display_list = 0x800DEF90u;
constexpr uint32_t layer_3d_display_list = 0x800DEF28u;
constexpr uint32_t fade_rect_display_list = 0x800DF098u;
constexpr uint32_t full_screen_viewport = 0x800DEF18u;

// Fog and fade.
constexpr recomp::Global<int16_t> fog_start{0x800DF140u}; // s16 `fogStart`
constexpr int32_t fog_end = 1000;
constexpr int16_t boot_fog_start = 996;
constexpr int16_t title_fog_start = 950;
using packed::menu_fade_alpha;                                  // s16 `menuFadeAlpha`, stepped by the menu fade
constexpr recomp::Global<uint8_t> menu_fade_white{0x800DEF10u}; // u8 `menuFadeWhite`

} // namespace drimzel::frame

extern "C" {
void appendViewportDisplayLists(uint8_t* rdram, recomp_context* ctx);
void appendFadeOverlayDisplayList(uint8_t* rdram, recomp_context* ctx);
void setBootFadeColor(uint8_t* rdram, recomp_context* ctx);
void setTitleFadeColor(uint8_t* rdram, recomp_context* ctx);
// Host hooks around the build.
void dzl_normalize_viewports(uint8_t* rdram, recomp_context* ctx);
void dzl_interpolation_frame(uint8_t* rdram, recomp_context* ctx);
void dzl_finish_viewports(uint8_t* rdram, recomp_context* ctx);
}
