// Asset tables (the sprite table at the start of a loaded asset) and the 2D
// drawers over them: the RDP command sequences that load a colour-indexed
// image and its palette and draw it as a texture rectangle, clipped to the
// 2D clip rectangle of the viewport draw state.
#pragma once

#include <cstdint>

#include "drimzel/display_list.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/viewport_lists.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::sprites {

// AssetTableEntry.
struct entry : recomp::Record<8> {
    static constexpr auto image_offset = field<uint32_t>(0x0);  // `imageOffset`, from the table
    static constexpr auto palette_index = field<uint16_t>(0x4); // `paletteIndex`
    static constexpr auto width = field<uint8_t>(0x6);
    static constexpr auto height = field<uint8_t>(0x7);
};

// AssetTable: a word not used here and the entry count, then the entries,
// then the palette area of 32-byte slots (16 RGBA 5551 colours each).
struct asset_table : recomp::Record<8> {
    static constexpr auto entry_count = field<uint32_t>(0x4); // `entryCount`
    static constexpr uint32_t entries = size;                 // AssetTableEntry[entryCount]
    static constexpr uint32_t entry_size = entry::size;
    static constexpr uint32_t palette_slot_size = 32;
};

// Game data the drawers use.
using frame::sprite_mode_display_list;                   // `spriteModeDisplayList`
constexpr uint32_t default_sprite_palette = 0x800D40B0u; // `defaultSpritePalette`
using game_tasks::game_frame_counter;                    // `gameFrameCounter`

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

// A table at 0 (the base of an empty asset slot) is read as no table: no
// entries, and an entry of it all zero (image and palette 0), so nothing at
// game address 0 is read; the drawers draw nothing from it.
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
