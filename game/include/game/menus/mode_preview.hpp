// The mode preview: the group-4 flow opened by the mode select's row 1. A
// grid of eleven game modes and a back item; for the chosen mode a race that
// plays by itself in a small viewport under the mode's name and icon while
// a panel types out its description, then a 16-frame zoom to the full
// screen and a run of the mode's length before the grid returns. Also the
// viewport corner pieces (borrowed by the training course) and the message
// that the ghost replay is not available (borrowed by the ghost replay).
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/menus/mode_select.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::preview {

// `modePreviewCell`: 1..11 a mode, 12 back (the race flow's
// mode_preview_race_flag, which the course set-up reads).
constexpr auto cell = race::mode_preview_race_flag;
constexpr uint8_t first_cell = 1, back_cell = 12;

// The flow's local: frames of the zoom and of the full-screen run.
constexpr uint32_t frames_local = local::first;

// Game data.
constexpr uint32_t neighbours_up = 0x800D54F8u; // byte per cell: the cell reached
constexpr uint32_t neighbours_down = 0x800D5508u;
constexpr uint32_t neighbours_left = 0x800D5518u;
constexpr uint32_t neighbours_right = 0x800D5528u;
constexpr uint32_t top_row_icons = 0x800D54E8u;    // slot-31 sprite of cells 1..5
constexpr uint32_t bottom_row_icons = 0x800D54F0u; // of cells 6..11
constexpr uint32_t preview_entries = 0x800D3C00u;
struct preview_entry : recomp::Record<12> {
    static constexpr auto course = field<uint8_t>(0x0);
    static constexpr auto data_start = field<uint32_t>(0x4);
    static constexpr auto data_end = field<uint32_t>(0x8);
};
constexpr uint32_t preview_entry_address(uint32_t c) { return preview_entries + preview_entry::size * c; }
constexpr uint32_t run_lengths = 0x800D3C90u;  // u16 per cell
constexpr uint32_t descriptions = 0x800D5538u; // word per cell: glyph script
constexpr uint32_t mode_names = 0x800D5568u;   // word per cell: glyph script
constexpr uint32_t grid_heading = 0x800D4A40u;
constexpr uint32_t ghost_unavailable_text = 0x800D5598u;
constexpr uint32_t grid_fov_word = 0x800E10D0u;
constexpr uint32_t small_viewport_aspect = 0x800E10D4u;
constexpr uint32_t full_viewport_aspect = 0x800E10E8u;
constexpr uint32_t zoom_k1 = 0x800E10D8u; // f64
constexpr uint32_t zoom_k2 = 0x800E10E0u; // f64

// The preview race.
constexpr uint16_t lap_count = 5;
constexpr uint8_t preview_racers = 4;
constexpr uint8_t board_textures[4] = {3, 5, 6, 7}; // +0x12 of racers 0..3
constexpr uint8_t playback_source = 5;              // +0x16
constexpr int32_t data_slot = 43;
constexpr int32_t zoom_frames = 16;
constexpr int32_t zoom_music_stop = 32, run_music_bank = 15, run_music_stop = 64;

// The grid's highlight: a triangle wave 127..255 over 16 frames; after the
// choice 255 on even and 0 on odd frames.
struct grid : callback_tasks::task {
    static constexpr auto highlight = field<int32_t>(0x18);
};
constexpr int32_t top_row_x = -110, bottom_row_x = -132, cell_spacing = 44;
constexpr int32_t top_row_y = -28, bottom_row_y = 24;
constexpr TileFrame grid_frame{-132, -100, 120, -60};
constexpr int32_t heading_x = -104, heading_y = -88, heading_colour = 5;
constexpr int32_t back_sprite = 2, back_x = -48, back_y = 77; // slot 40, with its pulsing highlight 3

// The description panel.
struct description : callback_tasks::task {
    static constexpr auto x = field<int32_t>(0x18);
    static constexpr auto y = field<int32_t>(0x1C);
    static constexpr auto text = field<uint32_t>(0x20);      // the page being shown
    static constexpr auto next_page = field<uint32_t>(0x24); // after the page's end code
    static constexpr auto delay = field<int16_t>(0x28);
    static constexpr auto revealed = field<uint8_t>(0x2A);
    static constexpr auto state = field<uint8_t>(0x2B);
};
namespace page {
constexpr uint8_t typing = 0, text_ended = 1, page_ended = 2;
} // namespace page
constexpr int32_t panel_x = -128, panel_y = 4;
constexpr int16_t reveal_delay = 4; // one glyph every 5 frames
constexpr uint8_t whole_page = 231; // A while typing
constexpr int32_t scroll_step = 16, scroll_gone_y = 105;
constexpr uint16_t page_end_code = 0xFFFB;
constexpr int32_t text_colour = 7, name_colour = 4;

// Zoom frame n (1..16) of viewport 0 from 264 x 120 at (160, 80) to
// 288 x 208 at (160, 120), the divisions truncated; the aspect is
// k2 + n k1 / 16 of the two doubles, formed in double precision and passed
// as a single's bits (configureViewport's eighth argument). The training
// course zooms the same way with doubles of its own.
void configure_zoom_viewport(uint8_t* rdram, recomp_context* ctx, int32_t n, uint32_t k1, uint32_t k2);

namespace vram {
constexpr uint32_t initMainMenuModePreviewRaceSelectionMenu = 0x8003F554u;
constexpr uint32_t fadeInMainMenuModePreviewRaceSelectionMenu = 0x8003F6C0u;
constexpr uint32_t updateMainMenuModePreviewRaceSelectionMenu = 0x8003F718u;
constexpr uint32_t fadeOutMainMenuModePreviewRaceSelectionMenu = 0x8003F778u;
constexpr uint32_t exitMainMenuModePreviewRaceSelectionMenu = 0x8003F7E4u;
constexpr uint32_t initMainMenuModePreviewRace = 0x8003F864u;
constexpr uint32_t fadeInMainMenuModePreviewRace = 0x8003FB70u;
constexpr uint32_t waitForMainMenuModePreviewRaceStart = 0x8003FBE8u;
constexpr uint32_t zoomMainMenuModePreviewRaceViewport = 0x8003FC60u;
constexpr uint32_t runMainMenuModePreviewRace = 0x8003FE54u;
constexpr uint32_t fadeOutMainMenuModePreviewRace = 0x8003FEF4u;
constexpr uint32_t returnToMainMenuModePreviewRaceSelectionMenu = 0x8003FF78u;
constexpr uint32_t drawMainMenuModeSelectFrame = 0x80050FF0u;
constexpr uint32_t drawMainMenuModeSelectIcons = 0x80051308u;
constexpr uint32_t updateMainMenuModeSelectGrid = 0x800515F0u;
constexpr uint32_t initMainMenuModeSelectGrid = 0x80051854u;
constexpr uint32_t drawMainMenuModeDescriptionPanel = 0x80051878u;
constexpr uint32_t scrollMainMenuModeDescriptionPanelOut = 0x80051E80u;
constexpr uint32_t updateMainMenuModeDescriptionPanel = 0x80051ED4u;
constexpr uint32_t initMainMenuModeDescriptionPanel = 0x80051FDCu;
constexpr uint32_t drawRaceSetupCornerPrompts = 0x800523B8u;
constexpr uint32_t updateRaceSetupCornerPrompts = 0x80052464u;
constexpr uint32_t initRaceSetupCornerPrompts = 0x800524B0u;
constexpr uint32_t drawRaceGhostUnavailableMessage = 0x800524D4u;
using menus::vram::updateRaceGhostUnavailableMessage;
} // namespace vram

} // namespace drimzel::menus::preview

extern "C" {
void startMainMenuModePreviewRaceFlow(uint8_t* rdram, recomp_context* ctx);
void initMainMenuModePreviewRaceSelectionMenu(uint8_t* rdram, recomp_context* ctx);
void fadeInMainMenuModePreviewRaceSelectionMenu(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuModePreviewRaceSelectionMenu(uint8_t* rdram, recomp_context* ctx);
void fadeOutMainMenuModePreviewRaceSelectionMenu(uint8_t* rdram, recomp_context* ctx);
void exitMainMenuModePreviewRaceSelectionMenu(uint8_t* rdram, recomp_context* ctx);
void initMainMenuModePreviewRace(uint8_t* rdram, recomp_context* ctx);
void fadeInMainMenuModePreviewRace(uint8_t* rdram, recomp_context* ctx);
void waitForMainMenuModePreviewRaceStart(uint8_t* rdram, recomp_context* ctx);
void zoomMainMenuModePreviewRaceViewport(uint8_t* rdram, recomp_context* ctx);
void runMainMenuModePreviewRace(uint8_t* rdram, recomp_context* ctx);
void fadeOutMainMenuModePreviewRace(uint8_t* rdram, recomp_context* ctx);
void returnToMainMenuModePreviewRaceSelectionMenu(uint8_t* rdram, recomp_context* ctx);
void initMainMenuModeSelectGrid(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuModeSelectGrid(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuModeSelectFrame(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuModeSelectIcons(uint8_t* rdram, recomp_context* ctx);
void initMainMenuModeDescriptionPanel(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuModeDescriptionPanel(uint8_t* rdram, recomp_context* ctx);
void scrollMainMenuModeDescriptionPanelOut(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuModeDescriptionPanel(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupCornerPrompts(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupCornerPrompts(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupCornerPrompts(uint8_t* rdram, recomp_context* ctx);
void updateRaceGhostUnavailableMessage(uint8_t* rdram, recomp_context* ctx);
void drawRaceGhostUnavailableMessage(uint8_t* rdram, recomp_context* ctx);
}
