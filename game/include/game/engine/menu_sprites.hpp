// The menu sprite library: scaled, mirrored, clipped and tinted drawers of
// asset-table entries, the tile-map drawer, fill rectangles and crossfades.
// They share the command sequences of the asset-table sprites.
#pragma once

#include <cstdint>

#include "recomp.h"

namespace drimzel::menu_sprites {

// Game data the drawers read.
constexpr uint32_t sprite_flip_signs = 0x800B51F0u;    // 4 × {s16 xSign, s16 ySign}
constexpr uint32_t fixed_sprite_palette = 0x800B51D0u; // `fixedSpritePalette`, 16 colours
constexpr uint32_t fixed_palette_slot = 0xFE;          // the slot that selects it
constexpr uint32_t menu_texture_slot = 13;             // asset slot of the 64 × 64 textures

struct FlipSigns {
    int32_t x, y;
};
FlipSigns flip_signs(uint8_t* rdram, uint32_t flip);

// The 2D clip rectangle in pixels.
struct ClipRect {
    int32_t center_x, center_y, half_w, half_h;
    int32_t left, right, top, bottom;
};
ClipRect clip_rect(uint8_t* rdram);

// Texture rectangle with 10.2 corners, S10.5 start and S5.10 steps.
void append_general_rectangle(uint8_t* rdram, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int32_t s, int32_t t,
                              int32_t dsdx, int32_t dtdy);
// Pipe sync, texel × primitive combine, primitive grey v = brightness & 0xFF.
void append_brightness_prefix(uint8_t* rdram, uint32_t brightness);

} // namespace drimzel::menu_sprites

// TilemapSprite, owned by the drawing actor.
namespace drimzel::tilemap_sprite {
constexpr uint32_t scroll_x = 0x00;      // s16
constexpr uint32_t scroll_y = 0x02;      // s16
constexpr uint32_t tile_width = 0x04;    // s16, also the grid size
constexpr uint32_t tile_height = 0x06;   // s16
constexpr uint32_t map_width = 0x08;     // s16 cells per row
constexpr uint32_t map_height = 0x0A;    // s16 rows
constexpr uint32_t window_x = 0x0C;      // s16, from the clip centre
constexpr uint32_t window_y = 0x0E;      // s16
constexpr uint32_t window_width = 0x10;  // s16
constexpr uint32_t window_height = 0x12; // s16
constexpr uint32_t tile_images = 0x14;   // u32
constexpr uint32_t map_cells = 0x18;     // u32 s16 cells, 0 = empty
constexpr uint32_t tile_table = 0x1C;    // u32 TilemapTileEntry[]
constexpr uint32_t tile_palettes = 0x20; // u32 32-byte palettes
} // namespace drimzel::tilemap_sprite

// TilemapTileEntry, 4 bytes.
namespace drimzel::tilemap_tile {
constexpr uint32_t image_number = 0x0; // s16, 1-based
constexpr uint32_t palette = 0x2;      // u8
constexpr uint32_t flip = 0x3;         // u8
constexpr uint32_t size = 4;
} // namespace drimzel::tilemap_tile

namespace drimzel::sprite_debug {
constexpr uint32_t held_buttons = 0x80123758u; // u32, controller 1
constexpr uint32_t draw_queue = 0x80124868u;   // the menu 2D queue
constexpr uint32_t sprite = 0x18;              // the TilemapSprite in the task's data
constexpr uint32_t c_right = 0x0001, c_left = 0x0002, c_down = 0x0004, c_up = 0x0008;
constexpr uint32_t update_function = 0x80F09010u;  // updateMenuSpriteActorDebugControls
constexpr uint32_t tilemap_callback = 0x80011D44u; // drawMenuTilemapSpriteCallback
} // namespace drimzel::sprite_debug

extern "C" {
void drawMenuSpriteClipped(uint8_t* rdram, recomp_context* ctx);
void drawMenuSprite(uint8_t* rdram, recomp_context* ctx);
void drawMenuSpriteWithAlphaClipped(uint8_t* rdram, recomp_context* ctx);
void drawMenuSpriteWithAlpha(uint8_t* rdram, recomp_context* ctx);
void drawMenuSpriteFixedScale(uint8_t* rdram, recomp_context* ctx);
void drawMenuSpriteSubrect(uint8_t* rdram, recomp_context* ctx);
void drawMenuAssetRegion(uint8_t* rdram, recomp_context* ctx);
void drawMenuSpriteWithPaletteScale(uint8_t* rdram, recomp_context* ctx);
void drawMenuSpriteTileClipped(uint8_t* rdram, recomp_context* ctx);
void drawMenuSpriteTile(uint8_t* rdram, recomp_context* ctx);
void drawMenuTextureByAssetId(uint8_t* rdram, recomp_context* ctx);
void noOpMenuRendererCallback(uint8_t* rdram, recomp_context* ctx);
void drawMenuTilemapSprite(uint8_t* rdram, recomp_context* ctx);
void drawMenuTilemapSpriteCallback(uint8_t* rdram, recomp_context* ctx);
void noOpMenuTilemapCallback(uint8_t* rdram, recomp_context* ctx);
void drawMenuSolidRect(uint8_t* rdram, recomp_context* ctx);
void drawMenuSpriteCrossfade(uint8_t* rdram, recomp_context* ctx);
void initMenuSpriteActorDebugControls(uint8_t* rdram, recomp_context* ctx);
void updateMenuSpriteActorDebugControls(uint8_t* rdram, recomp_context* ctx);
}
