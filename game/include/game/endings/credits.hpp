// The ending credits: the group-4 flow the router opens (its last state
// resumes group 2 and removes group 4), the credits page-text actor with the
// end text, and the object sprite viewer.
#pragma once

#include <cstdint>

#include "game/endings/ending_state.hpp"
#include "game/menus/menu_camera.hpp"

namespace drimzel::endings {

// EndingPageTextData, in the page-text actor's task.
struct page_text : callback_tasks::task {
    static constexpr auto end_text_x = field<int16_t>(0x1C);
    static constexpr auto end_text_y = field<int16_t>(0x1E);
    static constexpr auto page_index = field<uint16_t>(0x20);
    static constexpr auto page_timer = field<uint16_t>(0x22);
    static constexpr auto page_alpha = field<int16_t>(0x24);
    static constexpr auto page_step = field<uint8_t>(0x26);
    static constexpr uint8_t step_fade_in = 0, step_hold = 1, step_fade_out = 2, step_gap = 3;
    // A page fades in and out by 10 a frame, stands 150 frames in between
    // and is followed by 32 frames without text; the end text fades in by 16.
    static constexpr int16_t page_fade_step = 10;
    static constexpr int16_t end_text_fade_step = 16;
    static constexpr int16_t fully_shown = 256;
    static constexpr uint16_t hold_frames = 150;
    static constexpr uint16_t gap_frames = 32;
    // The end text's start (x, y) and its two sprites 64 apart.
    static constexpr int16_t end_text_start_x = -64, end_text_start_y = 16;
    static constexpr int32_t end_text_sprite_spacing = 64;
};

// The credits texts in the game's data: 25 blocks of glyph-code lines, each
// line ended by 0xFFFF, and their layouts (s16 line count, then x and y of
// up to five lines).
constexpr uint32_t page_count = 25;
constexpr uint32_t page_texts = 0x800B8140u;
constexpr uint32_t page_text_bytes = 180;
constexpr uint32_t page_layouts = 0x800B92D4u;
constexpr uint32_t page_layout_bytes = 24;
constexpr uint16_t line_end = 0xFFFF;
constexpr uint32_t line_capacity = 41; // glyph codes a line's copy holds before its terminator
constexpr uint32_t end_text_first_sprite = 53;

// SpriteViewerData, in the viewer's task.
struct sprite_viewer : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto sprite = field<int16_t>(0x1C);
    static constexpr auto on = field<uint8_t>(0x1E);
    static constexpr auto mirror = field<uint8_t>(0x1F);
};
constexpr uint32_t viewer_sprite_format = 0x800E1060u;   // game data: the sprite number's text
constexpr uint32_t viewer_position_format = 0x800E1070u; // game data: the position report

// The credits flow's GameTask words and the engine words it sets.
constexpr uint32_t fade_word = 0;    // GameTask data[0]: the fade alpha, 255 covered
constexpr uint32_t counter_word = 1; // GameTask data[1]: the delay, then frames after phase 0x43
constexpr recomp::Global<float> endingAspectRatio{0x800E0A70u}; // game data
constexpr uint16_t final_phase = 0x43;
constexpr int32_t frames_after_final_phase = 300;
constexpr int32_t music_bank = 10;

namespace vram {
constexpr uint32_t initEndingCreditsFlow = 0x8000D340u;
constexpr uint32_t fadeInEndingCreditsFlow = 0x8000D590u;
constexpr uint32_t updateEndingCreditsFlow = 0x8000D690u;
constexpr uint32_t fadeOutEndingCreditsFlow = 0x8000D724u;
constexpr uint32_t drawEndingCreditsPageText = 0x8003B7C0u;
constexpr uint32_t drawEndingCreditsTheEndText = 0x8003B944u;
constexpr uint32_t updateEndingCreditsTheEndTextFadeIn = 0x8003B9F8u;
constexpr uint32_t updateEndingCreditsPageText = 0x8003BA64u;
constexpr uint32_t initEndingCreditsPageTextActor = 0x8003BBBCu;
constexpr uint32_t drawEndingObjectSpriteDebugViewer = 0x8003BC00u;
constexpr uint32_t updateEndingObjectSpriteDebugViewer = 0x8003BC9Cu;
constexpr uint32_t initEndingObjectSpriteDebugViewerActor = 0x8003BEB4u;
// The characters' entries (their scripts).
constexpr uint32_t initEndingCreditsKorvel = 0x80035184u;
constexpr uint32_t initEndingCreditsPimra = 0x800362E8u;
constexpr uint32_t initEndingCreditsBrasko = 0x80036FB4u;
constexpr uint32_t initEndingCreditsWuldo = 0x80039440u;
constexpr uint32_t initEndingCreditsQuenna = 0x8003B264u;
} // namespace vram

} // namespace drimzel::endings
