// The pass award celebration: after a one-player race the router's sub-flow
// checks port 0's save record for the next pass (levels 1..3) and, when one
// is earned, raises `passLevel` and shows the winner on a podium before the
// course backdrop, four rivals behind, the congratulations banner flying in
// spinning with its afterimages and then shining as a sprite, the pass
// label and falling snowflakes, with 300 frames of music before the fade.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::pass_award {

namespace ct = drimzel::callback_tasks;

// ---- The pass check ----
constexpr uint8_t award_players = 1;    // the pass is awarded in a race (race::mode_race) of one player
constexpr uint32_t final_course = 6;    // pass 2 → 3
constexpr uint32_t second_course = 5;   // pass 1 → 2
constexpr uint32_t first_course = 9;    // pass 0 → 1, with courses 0..4
constexpr uint32_t opening_courses = 5; // courses 0..4
constexpr uint8_t win = 1;
constexpr uint8_t top_pass = 3;
// The pass earned by port 0's record, 0 for none, the record (and the ending
// credits request, for pass 3) raised when one is.
int32_t award_pass(uint8_t* rdram);

// ---- The flow ----
constexpr auto counter = local::first; // the flow's frame counter
constexpr int32_t intro_frames = 5, music_frames = 300;
constexpr int32_t fade_in_step = 8, fade_out_step = 4;
constexpr int32_t music_bank = 4, music_stop = 126;
constexpr int32_t camera_mode = 29;
constexpr uint32_t projection_words = 0x800E1090u; // u32 × 3, viewports 0..2
constexpr int32_t snowflake_priority = 100;

struct AssetLoad {
    AssetRange range;
    bool compressed;
};
constexpr int32_t snowflake_slot = 42, banner_slot = 34, podium_lists_slot = 8, podium_textures_slot = 9;
constexpr int32_t backdrop_lists_slot = 14, backdrop_textures_slot = 18;
constexpr AssetLoad assets[] = {
    {{0x5DAF30u, 0x5DB9D0u, snowflake_slot}, true},       {{0x1E0F70u, 0x1E19C0u, banner_slot}, true},
    {{0x145380u, 0x1467B0u, podium_lists_slot}, false},   {{0x1DCED0u, 0x1DE360u, podium_textures_slot}, true},
    {{0x13F3B0u, 0x145380u, backdrop_lists_slot}, false}, {{0x1D3070u, 0x1D82B0u, backdrop_textures_slot}, true}};

// ---- The podium (user id: pass − 1) and the backdrop ----
constexpr uint32_t backdrop_queue = render::queue_3d_own_projection; // 0x801248F8
constexpr uint32_t podium_queue = render::queue_3d(1);               // 0x801248A4
constexpr uint32_t scene_matrix = 0x800DEE50u;                       // `courseModelMatrix`
constexpr uint32_t backdrop_list = 0x020058A8u;
constexpr uint32_t podium_lists[] = {0x02000000u, 0x020006C8u, 0x02000D78u};
constexpr uint8_t podium_viewport = 0;

// ---- The winner (model 0, user id: character) and the rivals (1..4) ----
struct winner : ct::task {
    static constexpr auto voice_pending = field<uint8_t>(0x18);
};
struct rival : ct::task {
    static constexpr auto model = field<int32_t>(0x18);
    static constexpr auto delay = field<int16_t>(0x1C);
};
constexpr uint32_t winner_character = 0x80121D90u;  // the first racer's character (+0x10)
constexpr uint32_t rival_characters = 0x800BB810u;  // u8 × 4 per winner character
constexpr uint32_t winner_animations = 0x800D5730u; // u8 per character
constexpr uint32_t winner_voices = 0x800D5738u;     // s16 per character
constexpr uint32_t rival_animations = 0x800D5744u;  // u8 per character
constexpr uint32_t rival_x = 0x800D5748u;           // s32 per model index (1..4)
constexpr int32_t rival_y = -0x4B0000, rival_z = 0xA00000, rival_yaw = 2048;
constexpr int16_t rival_delay_step = 15;
constexpr int32_t rival_count = 4, rival_viewport = 1;

// ---- The congratulations banner and its afterimages ----
struct banner : ct::task {
    static constexpr auto x = field<int32_t>(0x18); // 16.16
    static constexpr auto y = field<int32_t>(0x1C);
    static constexpr auto z = field<int32_t>(0x20);
    static constexpr auto t = field<int32_t>(0x30); // flight time, 4096 a turn
    static constexpr auto roll = field<int16_t>(0x34);
    static constexpr auto alpha = field<int16_t>(0x36);
};
constexpr int32_t banner_start_y = 0x300000, banner_start_z = 0xEC0000;
constexpr int32_t banner_rest_y = 0x700000, banner_swing_y = 0x400000, banner_travel_z = 0x9F0000;
constexpr int32_t banner_spin = 0x5000;
constexpr int32_t flight_end = 1008, flight_step = 16;
constexpr int16_t afterimage_alpha = 192, afterimage_fade = 32;
constexpr int32_t afterimage_priority = 101, banner_sprite_priority = 99;
constexpr uint32_t banner_queue = render::queue_3d(5); // 0x801248D4
constexpr uint32_t banner_setup_list = 0x800D60E0u;
constexpr uint32_t banner_quad = 0x800D57C8u; // four vertices
constexpr uint8_t banner_viewport = 2;

// ---- The banner sprite ----
struct banner_sprite : ct::task {
    static constexpr auto shine = field<int16_t>(0x18); // 0..60
    static constexpr auto palette_step = field<int16_t>(0x1A);
};
constexpr int16_t shine_period = 61, shine_frames = 10;
constexpr uint32_t shine_palettes = 0x800D5808u; // s16 × 10
constexpr int32_t banner_sprite_x = -108, banner_sprite_y = -72;

// ---- The pass label (user id: pass − 1) ----
struct label : ct::task {
    static constexpr auto delay = field<int16_t>(0x18);
    static constexpr auto alpha = field<int16_t>(0x1A);
};
constexpr int16_t label_delay = 80, label_fade_step = 32;
constexpr uint32_t label_palettes = 0x800D581Cu; // s16 × 4, by gameFrameCounter & 3
struct LabelPlace {
    int32_t first_x, second_x;
    uint32_t second_sprite;
};
constexpr LabelPlace label_places[] = {{-140, -16, 2}, {-137, -13, 3}, {-126, -2, 4}};
constexpr int32_t label_y = 56;

namespace vram {
constexpr uint32_t updatePassAwardCelebrationIntroDelay = 0x8003E3ACu;
constexpr uint32_t updatePassAwardCelebrationFadeIn = 0x8003E45Cu;
constexpr uint32_t updatePassAwardCelebrationFadeOut = 0x8003E514u;
constexpr uint32_t finishPassAwardCelebration = 0x8003E5A8u;
constexpr uint32_t drawPassAwardPodiumModels = 0x80053B28u;
constexpr uint32_t drawPassAwardCourseBackdrop = 0x80053C90u;
constexpr uint32_t renderPassAwardPodium = 0x80053D8Cu;
constexpr uint32_t initPassAwardPodium = 0x80053DD8u;
constexpr uint32_t stopPassAwardWinner = 0x80053DFCu;
constexpr uint32_t updatePassAwardWinner = 0x80053E28u;
constexpr uint32_t initPassAwardWinner = 0x80053EBCu;
constexpr uint32_t updatePassAwardOpponent = 0x80053F50u;
constexpr uint32_t initPassAwardOpponent = 0x80053FA0u;
constexpr uint32_t createPassAwardOpponent = 0x80054044u;
constexpr uint32_t drawCongratulationsBannerModel = 0x80054B98u;
constexpr uint32_t updateCongratulationsBannerAfterimage = 0x80054E70u;
constexpr uint32_t updateCongratulationsBannerModel = 0x80054EC4u;
constexpr uint32_t initCongratulationsBannerModel = 0x8005502Cu;
constexpr uint32_t drawCongratulationsBannerSprite = 0x80055074u;
constexpr uint32_t updateCongratulationsBannerSprite = 0x800550E0u;
constexpr uint32_t drawPassAwardLabel = 0x80055148u;
constexpr uint32_t updatePassAwardLabelFadeIn = 0x8005537Cu;
constexpr uint32_t initPassAwardLabelFadeIn = 0x800553E0u;
} // namespace vram

} // namespace drimzel::menus::pass_award

extern "C" {
void initPassAwardCelebration(uint8_t* rdram, recomp_context* ctx);
void updatePassAwardCelebrationIntroDelay(uint8_t* rdram, recomp_context* ctx);
void updatePassAwardCelebrationFadeIn(uint8_t* rdram, recomp_context* ctx);
void updatePassAwardCelebrationFadeOut(uint8_t* rdram, recomp_context* ctx);
void finishPassAwardCelebration(uint8_t* rdram, recomp_context* ctx);
void drawPassAwardPodiumModels(uint8_t* rdram, recomp_context* ctx);
void drawPassAwardCourseBackdrop(uint8_t* rdram, recomp_context* ctx);
void renderPassAwardPodium(uint8_t* rdram, recomp_context* ctx);
void initPassAwardPodium(uint8_t* rdram, recomp_context* ctx);
void stopPassAwardWinner(uint8_t* rdram, recomp_context* ctx);
void updatePassAwardWinner(uint8_t* rdram, recomp_context* ctx);
void initPassAwardWinner(uint8_t* rdram, recomp_context* ctx);
void updatePassAwardOpponent(uint8_t* rdram, recomp_context* ctx);
void initPassAwardOpponent(uint8_t* rdram, recomp_context* ctx);
void createPassAwardOpponent(uint8_t* rdram, recomp_context* ctx);
void drawCongratulationsBannerModel(uint8_t* rdram, recomp_context* ctx);
void updateCongratulationsBannerAfterimage(uint8_t* rdram, recomp_context* ctx);
void updateCongratulationsBannerModel(uint8_t* rdram, recomp_context* ctx);
void initCongratulationsBannerModel(uint8_t* rdram, recomp_context* ctx);
void drawCongratulationsBannerSprite(uint8_t* rdram, recomp_context* ctx);
void updateCongratulationsBannerSprite(uint8_t* rdram, recomp_context* ctx);
void drawPassAwardLabel(uint8_t* rdram, recomp_context* ctx);
void updatePassAwardLabelFadeIn(uint8_t* rdram, recomp_context* ctx);
void initPassAwardLabelFadeIn(uint8_t* rdram, recomp_context* ctx);
}
