// The 8 × 8 menu ASCII font (entry 0 of the asset in slot 6): the resident
// path, which loads the font texture once per drain of a text queue, and the
// tinted path, which loads it with a brightness-scaled palette per character.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menu_font {

constexpr int32_t font_slot = 6;

// MenuAsciiFontState, directly behind the asset slots.
constexpr recomp::Global<uint16_t> loaded_palette{0x801121B0u}; // u16 `loadedPalette`, 0xFFFF = none
constexpr recomp::Global<uint16_t> texture_stale{
    0x801121B2u}; // u16 `textureStale`, non-zero: load before the next character
constexpr recomp::Global<uint32_t> font_palette_area{0x801121B4u}; // u32 `paletteArea` of the font's table

constexpr int32_t cell_size = 8;
constexpr uint32_t new_line = 10;

} // namespace drimzel::menu_font

extern "C" {
void initMenuAsciiFontTexture(uint8_t* rdram, recomp_context* ctx);
void drawMenuAsciiTextDefaultScale(uint8_t* rdram, recomp_context* ctx);
void drawMenuAsciiCharImpl(uint8_t* rdram, recomp_context* ctx);
void drawMenuAsciiFontTile(uint8_t* rdram, recomp_context* ctx);
void drawMenuAsciiText(uint8_t* rdram, recomp_context* ctx);
void drawMenuAsciiGlyph(uint8_t* rdram, recomp_context* ctx);
}
