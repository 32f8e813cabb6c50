// The test cartridge's graphics data. The graphics microcode as the game's
// render tasks name it (their boot,
// text and data addresses): made-up words in place of the boot and the
// text, and a data segment that names an F3DEX build of the fifo bus, the
// family whose commands the game's display-list builders write. Nothing in
// it is a real microcode's: the renderer finds no digest it knows and
// identifies the build by the text (veltra's findGBIInstanceByName).
#pragma once

#include <cstdint>

#include "testkit/roms.hpp"

namespace testkit {

constexpr char graphics_microcode_name[] = "RSP Gfx ucode F3DEX       fifo 1.23 Fixture Text Maker 1998\n";
// Where the name lies in the data segment.
constexpr uint32_t graphics_microcode_name_offset = 0x100;
// Bytes of text planted: up to the game data that follows it
// (attractDemoToggle at 0x800B318C).
constexpr uint32_t graphics_microcode_text_bytes = 0x1400;

void plant_graphics_microcode(synthetic_rom& rom);

// The display lists of render state the game calls from its own data
// (the sprite mode, the fade rectangle's, the banner's, the overlays' and
// the shadow's set-up, the projectiles' and pickups' set-up and closing
// lists): each made up of a pipe sync, the sprite mode's also of a
// one-cycle, point-sampled mode with RGBA16 palettes and opaque drawing
// without depth, and an end.
void plant_render_state_lists(synthetic_rom& rom);

// The menu sprites' flip signs (`spriteFlipSigns`): each flip's s and t
// step signs, +1 or -1, the mirrored axes drawn from their last texel.
void plant_sprite_flip_signs(synthetic_rom& rom);

} // namespace testkit
