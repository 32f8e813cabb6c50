// The test cartridge's graphics data. The graphics microcode as the game's
// render tasks name it (their boot,
// text and data addresses): made-up words in place of the boot and the
// text, and a data segment that names an F3DEX build of the fifo bus, the
// family whose commands the game's display-list builders write. Nothing in
// it is a real microcode's: the renderer finds no digest it knows and
// identifies the build by the text (veltra's findGBIInstanceByName).
#pragma once

#include <cstdint>
#include <vector>

#include "testkit/roms.hpp"

namespace testkit {

constexpr char graphics_microcode_name[] = "RSP Gfx ucode F3DEX       fifo 1.23 Fixture Text Maker 1998\n";
// Where the name lies in the data segment.
constexpr uint32_t graphics_microcode_name_offset = 0x100;
// Bytes of text planted: up to the game data that follows it
// (attractDemoToggle at 0x800B318C).
constexpr uint32_t graphics_microcode_text_bytes = 0x1400;

void plant_graphics_microcode(synthetic_rom& rom);

// The video modes the boot hands to osViSetMode (`viModeRecords`, 80 bytes
// each, indexed by mode): modes 2 (NTSC) and 30 (the other television
// types) both hold a 320 x 240, 16-bit NTSC mode with anti-aliasing and
// gamma in the layout of the console's video registers: control 0x311E,
// width 320, the NTSC burst, syncs and leap, horizontal start 108 to 748,
// x scale 0x200 (320 pixels across the line), and a field set whose origin is one line (640 bytes),
// y scale 1.0, vertical start 37 to 511 and interrupt on line 2. The other
// records stay zero.
struct VideoModeWords {
    uint32_t control, width, burst, v_sync, h_sync, leap, h_start, x_scale, v_current;
    uint32_t origin, y_scale, v_start, v_burst, v_intr;
};
inline constexpr VideoModeWords ntsc_320x240_16bit = {
    0x0000311Eu, 320, 0x03E52239u, 0x0000020Du, 0x00000C15u, 0x0C150C15u, 0x006C02ECu,
    0x00000200u, 0,   0x00000280u, 0x00000400u, 0x002501FFu, 0x000E0204u, 2,
};
inline constexpr uint8_t video_modes_planted[] = {2, 30};
// The 80 bytes of mode `type`: the type byte, the mode's words and its
// field set twice.
std::vector<uint8_t> video_mode_record(uint8_t type, const VideoModeWords& m);
void plant_video_modes(synthetic_rom& rom);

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
