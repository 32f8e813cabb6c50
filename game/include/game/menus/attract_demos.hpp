// The attract demos: two group-4 flows that run a race that plays by itself
// while the main menu flow is suspended. The title demo (course 0, four
// racers put back on a scripted path from stored snapshots, scripted camera
// cuts, a letterbox that opens) and the main menu demo (one of five stored
// races in turn, replayed with the game's random numbers reset). Both end
// after a fixed time or on Start, fading to white, and resume the main menu
// at initMainMenu.
#pragma once

#include <cstdint>

#include "game/engine/menu_screen.hpp"
#include "game/menus/main_menu.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::demos {

// The flows' locals (words of their own GameTask).
constexpr uint32_t frames_left_local = local::first;
constexpr uint32_t frame_counter_local = local::second; // title demo
constexpr uint32_t fade_step_local = local::second;     // main menu demo: 0 while playing
constexpr uint32_t snapshot_local = local::third;       // title demo: the next snapshot
constexpr uint32_t delay_local = local::fourth;         // the start delay; the title demo's next camera cut after it

constexpr int32_t start_delay = 20;
constexpr int32_t title_frames = 1185;
constexpr int32_t menu_frames = 900;
constexpr int32_t start_fade_step = 16;
constexpr int32_t time_out_fade_step = 4;
constexpr int32_t title_time_out_frames = 64; // the time-out fade's length at step 4
constexpr int32_t title_music_bank = 0;
constexpr int32_t title_start_music_stop = 32, title_time_out_music_stop = 130;
constexpr int32_t menu_start_music_stop = 30, menu_time_out_music_stop = 120;
constexpr int32_t lap_count = 2;
constexpr int32_t data_slot = 43; // the demo's data block
constexpr int32_t race_scheduler_mode = 1, single_racer_scheduler_mode = 2;
constexpr int32_t prompt_priority = 100;

// The race values the set-ups give every racer i.
constexpr uint8_t board = 6;           // +0x11 board_index
constexpr uint8_t playback_source = 5; // +0x16 input_playback_source
constexpr uint8_t board_texture(uint32_t i) { return (uint8_t)(i + 1); }

// ---- The title demo ----
constexpr uint32_t title_data_start = 0x24C8E0u, title_data_end = 0x24DBE0u;
constexpr int16_t title_course = 0;
constexpr uint8_t title_racers = 4;
// Viewport 0's aspect words: the covered start, the closed letterbox, the
// letterbox while it opens.
constexpr uint32_t title_start_aspect = 0x800E10C0u;
constexpr uint32_t title_closed_aspect = 0x800E10C4u;
constexpr uint32_t title_letterbox_aspect = 0x800E10C8u;
// The letterbox grows by 16 a frame to 160, then jumps to 176.
constexpr uint8_t letterbox_step = 16, letterbox_last_step = 160, letterbox_open = 176;
constexpr recomp::Global<uint8_t> letterbox_height{0x8010B1E0u}; // `titleDemoLetterboxHeight`
constexpr recomp::Global<uint8_t> fade_step{0x8010B1E1u};        // `titleDemoFadeStep`
// The script (game data): snapshot k of racer r is a whole RacePlayer
// record at snapshots + (16 r + k) × 1548; it is applied at the u16 frame
// snapshot_frames + 2 k; camera cut c at the u16 frame cut_frames + 2 c, with
// the camera mode the byte cut_modes + c.
constexpr uint32_t snapshots_per_racer = 16;
constexpr uint32_t snapshot_frames = 0x800BB890u;
constexpr uint32_t cut_frames = 0x800BB8B0u;
constexpr uint32_t cut_modes = 0x800BB8DCu;
constexpr uint32_t snapshots = 0x800BB8F4u;
constexpr uint32_t snapshot_address(uint32_t racer, uint32_t k) {
    return snapshots + (snapshots_per_racer * racer + k) * racers::race_player::size;
}

// ---- The main menu demo ----
constexpr recomp::Global<uint8_t> demo_race_index{0x800BB830u}; // `demoRaceIndex`: the next demo, 0..4
constexpr uint8_t demo_races = 5;
constexpr uint32_t demo_table = 0x800BB834u;
struct demo_race : recomp::Record<16> {
    static constexpr auto course = field<uint8_t>(0x0);
    static constexpr auto mode = field<uint8_t>(0x1);      // to game_mode: 0 four racers, else racer 0 alone
    static constexpr auto race_type = field<uint8_t>(0x2); // to race::race_type
    static constexpr auto split = field<uint8_t>(0x3);     // 0 one full-screen viewport, else four in mode 0
    static constexpr auto data_start = field<uint32_t>(0x4);
    static constexpr auto data_end = field<uint32_t>(0x8);
    static constexpr auto characters = array<uint8_t, 4>(0xC);
};
constexpr uint32_t demo_race_address(uint32_t index) { return demo_table + demo_race::size * index; }
constexpr uint32_t full_screen_aspect = 0x800E10A0u;
// The four quarter viewports: centre and aspect word.
struct Quarter {
    int32_t x, y;
    uint32_t aspect_word;
};
constexpr Quarter quarters[4] = {
    {87, 67, 0x800E10A4u}, {87, 173, 0x800E10A8u}, {233, 67, 0x800E10ACu}, {233, 173, 0x800E10B0u}};
constexpr uint8_t quarter_skip_frames = 1; // one game frame in two is drawn

namespace vram {
using main_menu::vram::initMainMenuDemoRaceIntro;
constexpr uint32_t waitForMainMenuDemoRaceIntroStart = 0x8003EA78u;
constexpr uint32_t updateMainMenuDemoRaceIntro = 0x8003EAF0u;
constexpr uint32_t finishMainMenuDemoRaceIntro = 0x8003EC6Cu;
using main_menu::vram::initTitleDemoRaceIntro;
constexpr uint32_t waitForTitleDemoRaceIntroStart = 0x8003EF7Cu;
constexpr uint32_t updateTitleDemoRaceIntro = 0x8003F00Cu;
constexpr uint32_t finishTitleDemoRaceIntro = 0x8003F4B4u;
} // namespace vram

} // namespace drimzel::menus::demos

extern "C" {
void waitForMainMenuDemoRaceIntroStart(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuDemoRaceIntro(uint8_t* rdram, recomp_context* ctx);
void finishMainMenuDemoRaceIntro(uint8_t* rdram, recomp_context* ctx);
void waitForTitleDemoRaceIntroStart(uint8_t* rdram, recomp_context* ctx);
void updateTitleDemoRaceIntro(uint8_t* rdram, recomp_context* ctx);
void finishTitleDemoRaceIntro(uint8_t* rdram, recomp_context* ctx);
// The host's intro hook (src/interpolation.cpp): (flag).
void dzl_intro_state(uint8_t* rdram, recomp_context* ctx);
}
