// The tilemap sprite record's set-up, the scrolling menu background (the
// tilemap of asset slot 38 behind the race set-up screens, one pixel a
// frame diagonally) and the translucent panel backdrop of the money and
// price panels.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_sprites.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::tilemap_actor {

// The tilemap asset's 16-byte header.
struct asset_header : recomp::Record<16> {
    static constexpr auto map_width = field<uint16_t>(0x00);
    static constexpr auto map_height = field<uint16_t>(0x02);
    static constexpr auto tile_width = field<uint16_t>(0x04);
    static constexpr auto tile_height = field<uint16_t>(0x06);
    static constexpr auto map_cells = field<uint16_t>(0x0A); // byte offsets from the asset's start
    static constexpr auto tile_palettes = field<uint16_t>(0x0C);
    static constexpr auto tile_images = field<uint16_t>(0x0E);
    static constexpr uint32_t tile_table = size; // the entries follow the header
};

// The menu viewport's rectangle around the drawing origin.
constexpr int16_t window_x = -144, window_y = -104, window_width = 288, window_height = 208;

// The background actor's task.
struct actor : callback_tasks::task {
    static constexpr auto wrap_width = field<int16_t>(0x18); // the map's size, passed last to the drawer
    static constexpr auto wrap_height = field<int16_t>(0x1A);
    static constexpr auto sprite = field<tilemap_sprite>(0x1C);
};
constexpr int32_t asset_slot = 38;
constexpr int16_t scroll_x_period = 768; // scroll_x runs 0, 767, 766, ...
constexpr int16_t scroll_y_mask = 511;   // scroll_y runs 0, 1, ..., 511, 0

// The panel backdrop's game data.
constexpr uint32_t backdrop_texture = 0x800B5F80u; // 8 × 8 I8 texels
constexpr uint32_t backdrop_alpha = 100;

namespace vram {
constexpr uint32_t drawMenuIconTilemapSpriteActor = 0x80017078u;
constexpr uint32_t updateMenuIconTilemapSpriteActor = 0x800170ACu;
} // namespace vram

} // namespace drimzel::menus::tilemap_actor

extern "C" {
void initMenuTilemapSprite(uint8_t* rdram, recomp_context* ctx);
void initMenuIconTilemapSpriteActor(uint8_t* rdram, recomp_context* ctx);
void updateMenuIconTilemapSpriteActor(uint8_t* rdram, recomp_context* ctx);
void drawMenuIconTilemapSpriteActor(uint8_t* rdram, recomp_context* ctx);
void drawMenuPanelBackdrop(uint8_t* rdram, recomp_context* ctx);
void n_alSynFreeFX(uint8_t* rdram, recomp_context* ctx);
}
