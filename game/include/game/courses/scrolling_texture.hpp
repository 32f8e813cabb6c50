// The course's scrolling textures: a display list of the course model asset
// drawn with a 32 × 64 4-bit texture whose t origin moves two texels a
// frame, some with the course's looping positional sound.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t updateRaceCourseScrollingTexture = 0x80057548u;
constexpr uint32_t renderRaceCourseScrollingTexture = 0x800572A0u;
} // namespace vram

// ScrollingTextureEntry (game data), one per user id 0..7.
struct scrolling_texture_entry : recomp::Record<8> {
    static constexpr auto display_list = field<uint32_t>(0x0);  // drawn with the course model's segments
    static constexpr auto sprite_index = field<uint16_t>(0x4);  // in the sprite table of asset slot 28
    static constexpr auto layer = field<uint8_t>(0x6);          // 0: the course geometry's queue
    static constexpr auto sound_position = field<uint8_t>(0x7); // 0: no sound
};
constexpr uint32_t scrolling_texture_entries = 0x800D5FF0u; // `ScrollingTextureEntry` × 8
constexpr uint32_t scrolling_texture_entry_address(uint32_t user_id) {
    return scrolling_texture_entries + scrolling_texture_entry::size * user_id;
}
// Sound positions: s32 x, y, z (16.16), by the entry's index.
constexpr uint32_t scrolling_sound_positions = 0x800D6030u;
constexpr uint32_t scrolling_sound_position_size = 12;

// The task's data.
struct scrolling_texture_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto image = field<uint32_t>(0x18);          // `scrollImage`: 32 × 64, 4 bits a texel
    static constexpr auto palette = field<uint32_t>(0x1C);        // `scrollPalette`: 16 colours
    static constexpr auto offset = field<int16_t>(0x20);          // `scrollOffset`: t origin in texels, 0..62
    static constexpr auto display_list = field<uint32_t>(0x24);   // `scrollDisplayList`
    static constexpr auto layer = field<uint32_t>(0x28);          // `scrollLayer`
    static constexpr auto sound_position = field<uint32_t>(0x2C); // `scrollSoundPosition`
};
constexpr int16_t scroll_step = 2; // texels a frame

// The looping sound request: sound, volume, second argument, pitch and the
// channel of the course's one looping positional sound.
constexpr int16_t scrolling_sound = 14;
constexpr int16_t scrolling_sound_volume = 127;
constexpr int16_t scrolling_sound_priority = 50;
constexpr int16_t course_loop_channel = 10;

} // namespace drimzel::courses

extern "C" {
void initRaceCourseScrollingTexture(uint8_t* rdram, recomp_context* ctx);
void updateRaceCourseScrollingTexture(uint8_t* rdram, recomp_context* ctx);
void renderRaceCourseScrollingTexture(uint8_t* rdram, recomp_context* ctx);
}
