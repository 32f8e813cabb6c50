// Asset tables (the sprite table at the start of a loaded asset) and the 2D
// drawers over them: the RDP command sequences that load a colour-indexed
// image and its palette and draw it as a texture rectangle, clipped to the
// 2D clip rectangle of the viewport draw state.
#pragma once

#include <cstdint>

#include "drimzel/display_list.hpp"
#include "recomp.h"

namespace drimzel::sprites {

// AssetTable: a word not used here, the entry count, the entries, then the
// palette area of 32-byte slots (16 RGBA 5551 colours each).
namespace asset_table {
constexpr uint32_t entry_count = 0x4; // u32 `entryCount`
constexpr uint32_t entries = 0x8;     // AssetTableEntry[entryCount]
constexpr uint32_t entry_size = 8;
constexpr uint32_t palette_slot_size = 32;
} // namespace asset_table

// AssetTableEntry.
namespace entry {
constexpr uint32_t image_offset = 0x0;  // u32 `imageOffset`, from the table
constexpr uint32_t palette_index = 0x4; // u16 `paletteIndex`
constexpr uint32_t width = 0x6;         // u8
constexpr uint32_t height = 0x7;        // u8
} // namespace entry

// Game data the drawers use.
constexpr uint32_t sprite_mode_display_list = 0x800DEFF8u; // `spriteModeDisplayList`
constexpr uint32_t default_sprite_palette = 0x800D40B0u;   // `defaultSpritePalette`
constexpr uint32_t game_frame_counter = 0x801235B0u;       // u16 `gameFrameCounter`

// The combine mode of tinted and darkened sprites: colour and alpha both
// texel 0 x primitive colour, in both cycles.
constexpr gbi::Command combine_texel_times_primitive = gbi::set_combine(0x119623, 0xFF2FFFFF);

// One entry of a table as the drawers read it.
struct Entry {
    uint32_t image;   // table + imageOffset
    uint32_t palette; // the entry's own palette slot address
    uint16_t palette_index;
    int32_t width;
    int32_t height;
};

// The screen rectangle a sprite covers after clipping, and the texels cut
// off at its left and top.
struct Placement {
    int32_t left, top, right, bottom;
    int32_t s0, t0;
};

// Edge rule for right and bottom: the sprite drawers clamp to the clip edge,
// the font and glyph cells to one pixel inside it.
enum class Edge { AtClip, InsideClip };

uint32_t entry_count(uint8_t* rdram, uint32_t table);
uint32_t palette_area(uint8_t* rdram, uint32_t table);
Entry read_entry(uint8_t* rdram, uint32_t table, uint32_t index);
// False when the rectangle lies outside the clip rectangle.
bool place(uint8_t* rdram, int32_t left, int32_t top, int32_t width, int32_t height, Edge edge, Placement& out);

// The image of an entry into texture memory, described for the render tile;
// a 4-bit image takes its colours from one of the 16 palettes.
void append_ci4_load(uint8_t* rdram, uint32_t image, int32_t width, int32_t height, uint32_t palette = 0);
void append_ci8_load(uint8_t* rdram, uint32_t image, int32_t width, int32_t height);
// A palette into the upper half of texture memory: 256 colours, or 16 as
// palette slot (0 to 15).
void append_palette_load(uint8_t* rdram, uint32_t palette, bool colors256, uint32_t slot = 0);
// The texture rectangle with 1.0 texel per pixel, texture start (s, t).
void append_texture_rectangle(uint8_t* rdram, const Placement& p, int32_t s, int32_t t);
void append_pipe_sync(uint8_t* rdram);
void append_sprite_mode(uint8_t* rdram);
// Writes at dst the 16 colours of the slot at src scaled by brightness / 256.
void write_brightness_palette(uint8_t* rdram, uint32_t dst, uint32_t src, uint32_t brightness);

} // namespace drimzel::sprites

extern "C" {
void resolveAssetTableRelativePointer(uint8_t* rdram, recomp_context* ctx);
void getAssetTableImageAndPalette(uint8_t* rdram, recomp_context* ctx);
void getAssetTableImageAndExplicitPalette(uint8_t* rdram, recomp_context* ctx);
void getAssetTableImagePaletteAndSize(uint8_t* rdram, recomp_context* ctx);
void drawAssetTableSprite(uint8_t* rdram, recomp_context* ctx);
void drawPulsingAssetTableSprite(uint8_t* rdram, recomp_context* ctx);
void drawAssetTableSpriteWithDefaultPalette(uint8_t* rdram, recomp_context* ctx);
void drawAssetTableSprite8bpp(uint8_t* rdram, recomp_context* ctx);
void drawAssetTableSpriteWithExplicitPalette(uint8_t* rdram, recomp_context* ctx);
void drawScaledAssetTableSprite(uint8_t* rdram, recomp_context* ctx);
void drawScaledAssetTableSpriteWithExplicitPalette(uint8_t* rdram, recomp_context* ctx);
void drawMenuFillRectangle(uint8_t* rdram, recomp_context* ctx);
}
