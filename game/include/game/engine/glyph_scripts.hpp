// Glyph scripts: u16 codes naming glyphs of a font asset (an AssetTable)
// or layout actions, and the glyph drawers, each glyph with a
// brightness-scaled copy of its palette in the frame scratch.
#pragma once

#include <cstdint>

#include "recomp.h"

namespace drimzel::glyphs {

constexpr uint16_t code_end = 0xFFFF;
constexpr uint16_t code_space = 0xFFFE;
constexpr uint16_t code_new_line = 0xFFFD;
constexpr uint16_t code_palette = 0xFFFC; // drawMenuGlyphScript only: the next code is the palette slot

// The full-width font (16 × 16 cells); the half-width one (8 × 16) is in the next slot.
constexpr uint16_t default_font_slot = 34;
constexpr int32_t cell_height = 16;
constexpr int32_t full_cell_width = 16;
constexpr int32_t half_cell_width = 8;

} // namespace drimzel::glyphs

extern "C" {
void drawMenuGlyph(uint8_t* rdram, recomp_context* ctx);
void drawMenuColoredGlyph(uint8_t* rdram, recomp_context* ctx);
void drawMenuGlyphScriptDefaultFont(uint8_t* rdram, recomp_context* ctx);
void drawMenuGlyphScriptWithFontBank(uint8_t* rdram, recomp_context* ctx);
void drawMenuGlyphScript(uint8_t* rdram, recomp_context* ctx);
void drawMenuColoredGlyphScript(uint8_t* rdram, recomp_context* ctx);
}
