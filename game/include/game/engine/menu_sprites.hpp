// The menu sprite library: scaled, mirrored, clipped and tinted drawers of
// asset-table entries, the tile-map drawer, fill rectangles and crossfades.
// They share the command sequences of the asset-table sprites.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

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
namespace drimzel {
struct tilemap_sprite : recomp::Record<0x26> {
    static constexpr auto scroll_x = field<int16_t>(0x00);
    static constexpr auto scroll_y = field<int16_t>(0x02);
    static constexpr auto tile_width = field<int16_t>(0x04); // also the grid size
    static constexpr auto tile_height = field<int16_t>(0x06);
    static constexpr auto map_width = field<int16_t>(0x08);  // cells per row
    static constexpr auto map_height = field<int16_t>(0x0A); // rows
    static constexpr auto window_x = field<int16_t>(0x0C);   // from the clip centre
    static constexpr auto window_y = field<int16_t>(0x0E);
    static constexpr auto window_width = field<int16_t>(0x10);
    static constexpr auto window_height = field<int16_t>(0x12);
    static constexpr auto tile_images = field<uint32_t>(0x14);
    static constexpr auto map_cells = field<uint32_t>(0x18);     // s16 cells, 0 = empty
    static constexpr auto tile_table = field<uint32_t>(0x1C);    // TilemapTileEntry[]
    static constexpr auto tile_palettes = field<uint32_t>(0x20); // 32-byte palettes
    static constexpr auto draw_marker = field<int16_t>(0x24);    // -1 from the set-up; the drawer does not read it
};

// TilemapTileEntry, 4 bytes.
struct tilemap_tile : recomp::Record<4> {
    static constexpr auto image_number = field<int16_t>(0x0); // 1-based
    static constexpr auto palette = field<uint8_t>(0x2);
    static constexpr auto flip = field<uint8_t>(0x3);
};
} // namespace drimzel

namespace drimzel::sprite_debug {
constexpr uint32_t held_buttons = 0x80123758u; // u32, controller 1
constexpr uint32_t draw_queue = 0x80124868u;   // the menu 2D queue
// The debug actor's callback task: the TilemapSprite at the start of its data.
struct actor : callback_tasks::task {
    static constexpr auto sprite = field<tilemap_sprite>(0x18);
};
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
