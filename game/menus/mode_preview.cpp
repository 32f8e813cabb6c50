// The mode preview flow: the grid of modes, the preview race with its
// description panel and zoom, the corner pieces and the ghost-unavailable
// message.
#include "game/menus/mode_preview.hpp"

#include <bit>

#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/random.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::preview;
namespace pv = drimzel::menus::preview::vram;
namespace mm = drimzel::menus::main_menu;
namespace sub = drimzel::menus::sub_screen;
namespace race = drimzel::race;
namespace racers = drimzel::racers;
using racers::race_player;
namespace glyphs = drimzel::glyphs;

namespace {

// The selected cell is shared by the whole flow: the grid update writes it, and the race set-up,
// the description panel and the exit index their tables with it. Reading it anew at each use means
// a move made earlier in the same update is already seen.
uint8_t current_cell(uint8_t* rdram) { return recomp::get(rdram, cell); }

// What every preview race state runs; the full-screen run and its fade-out
// also advance the HUD.
void race_steps(uint8_t* rdram, recomp_context* ctx, bool hud = false) {
    race::scene::world_step(rdram, ctx);
    if (hud) recomp::call(rdram, ctx, updateRaceHud);
}

// Cells count from 1, with five in the top row, and each row has its own byte table: cell 7 reads
// bottom_row_icons + 1. A cell of 0 would read the byte before the top table, so callers must pass
// a mode cell.
int32_t cell_sprite(uint8_t* rdram, uint32_t c) {
    return c <= 5 ? recomp::mem_bu(rdram, top_row_icons + c - 1) : recomp::mem_bu(rdram, bottom_row_icons + c - 6);
}

} // namespace

namespace drimzel::menus::preview {

// Step n of the zoom, with n from 1 to 16 while k1 and k2 are the addresses of two doubles. Each
// whole number moves on its own straight line: n = 8 gives a centre y of 100, a size of 276 x 164
// and 190 as the seventh argument, and n = 16 gives 120, 288 x 208 and 240.
void configure_zoom_viewport(uint8_t* rdram, recomp_context* ctx, int32_t n, uint32_t k1, uint32_t k2) {
    const double aspect = recomp::mem_d(rdram, k2) + (double)n * recomp::mem_d(rdram, k1) / 16.0;
    // The call passes integer words, so the float travels as its bit pattern; a plain conversion
    // to an integer would lose the fraction. The other configureViewport calls read the same kind
    // of word straight from memory.
    const uint32_t aspect_bits = std::bit_cast<uint32_t>((float)aspect);
    recomp::call(rdram, ctx, configureViewport, 0, 160, 80 + recomp::div_s32(40 * n, 16),
                 264 + recomp::div_s32(24 * n, 16), 120 + recomp::div_s32(88 * n, 16), 320,
                 140 + recomp::div_s32(100 * n, 16), aspect_bits);
}

} // namespace drimzel::menus::preview

// ---- The grid ----

GAME_FUNC(0x8003F520, startMainMenuModePreviewRaceFlow) {
    // Reset here and not in the selection menu's set-up, which also runs after a preview race.
    // Without it, a start after the back item was used would find back_cell still selected.
    recomp::set(rdram, cell, first_cell);
    set_flow_state(rdram, ctx, pv::initMainMenuModePreviewRaceSelectionMenu);
}

// The cell is kept, so a return from a preview race shows the same mode.
GAME_FUNC(0x8003F554, initMainMenuModePreviewRaceSelectionMenu) {
    load_compressed(rdram, ctx, assets_of::row_labels);
    load_compressed(rdram, ctx, assets_of::font);
    load_compressed(rdram, ctx, assets_of::panel_tiles);
    load_compressed(rdram, ctx, assets_of::mode_icons);
    load_raw(rdram, ctx, mm::board_lists);
    load_compressed(rdram, ctx, mm::board_textures);
    // Must be 0 before the grid runs. The panel of a preview race sets it to 1 on closing, and a 1
    // still standing here would lock the grid's input and send the update state straight to the
    // fade-out.
    recomp::set(rdram, menu_choice_made, 0);
    recomp::set(rdram, render_skip_frames, 0);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    recomp::call(rdram, ctx, resetAllViewports);
    set_sub_screen_dim_alpha(rdram);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::call(rdram, ctx, configureMenuViewport, 0, 160, 120, 288, 208, 320, 240,
                 recomp::mem_wu(rdram, grid_fov_word));
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, setRaceCameraMode, sub::camera, sub::menu_camera_mode);
    create_widget_with_user_id(rdram, ctx, mm::vram::initMainMenuBoardModels);
    create_widget_with_user_id(rdram, ctx, pv::initMainMenuModeSelectGrid);
    set_flow_state(rdram, ctx, pv::fadeInMainMenuModePreviewRaceSelectionMenu);
    recomp::call(rdram, ctx, requestMusicSequenceBank, sub::music_bank);
}

// The cover thins by 16 a frame: from 255 it is 15 after fifteen frames and would be -1 on the
// sixteenth, where it is set to 0 and the menu opens.
GAME_FUNC(0x8003F6C0, fadeInMainMenuModePreviewRaceSelectionMenu) {
    const int32_t alpha = recomp::get(rdram, menu_fade_alpha) - 16;
    recomp::set(rdram, menu_fade_alpha, (int16_t)alpha);
    if (alpha <= 0) {
        // Exactly 0 is needed, as the grid takes buttons only while the alpha equals 0; a leftover
        // -1 would keep it locked.
        recomp::set(rdram, menu_fade_alpha, 0);
        set_flow_state(rdram, ctx, pv::updateMainMenuModePreviewRaceSelectionMenu);
    }
    run_menu_camera_and_widgets(rdram, ctx);
}

GAME_FUNC(0x8003F718, updateMainMenuModePreviewRaceSelectionMenu) {
    if (recomp::get(rdram, menu_choice_made) != 0) {
        // Only the back item stops the music here. With a mode chosen it plays on into the
        // preview, whose set-up requests the same bank, and is stopped when the description
        // closes.
        if (current_cell(rdram) == back_cell) recomp::call(rdram, ctx, requestMusicSequenceStop, sub::music_stop_fade);
        set_flow_state(rdram, ctx, pv::fadeOutMainMenuModePreviewRaceSelectionMenu);
    }
    run_menu_camera_and_widgets(rdram, ctx);
}

GAME_FUNC(0x8003F778, fadeOutMainMenuModePreviewRaceSelectionMenu) {
    if (step_direct_fade_out(rdram)) set_flow_state(rdram, ctx, pv::exitMainMenuModePreviewRaceSelectionMenu);
    run_menu_camera_and_widgets(rdram, ctx);
}

// The back item resumes the main menu flow, which sets the title screen up.
GAME_FUNC(0x8003F7E4, exitMainMenuModePreviewRaceSelectionMenu) {
    // A false result leaves the flow in this state, so the question is asked again on the next
    // frame; nothing below may run before it is true.
    if (!finish_exit(rdram, ctx)) return;
    // A mode cell continues this flow with the race. The back item sets no next state, because the
    // flow's own group is removed below.
    if (current_cell(rdram) != back_cell) {
        set_flow_state(rdram, ctx, pv::initMainMenuModePreviewRace);
        return;
    }
    recomp::set(rdram, menu_cursor, 0u);
    recomp::call(rdram, ctx, resumeGameTask, race::group::main_menu);
    recomp::call(rdram, ctx, removeGameTask, race::group::sub_flow);
}

// One direction a frame, the first of up, down, right and left; a
// neighbour equal to the cell plays nothing.
GAME_FUNC(0x800515F0, updateMainMenuModeSelectGrid) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool choice_made = recomp::get(rdram, menu_choice_made) != 0;
    // Buttons count only with the screen fully uncovered and no choice made, so a choice can't be
    // changed or made twice during the fade-out.
    if (recomp::get(rdram, menu_fade_alpha) == 0 && !choice_made) {
        const uint32_t pressed = pressed_buttons(rdram);
        // Movement is data: each direction has a byte table indexed by the current cell that names
        // the cell to go to. A table of 0 means no direction was pressed.
        uint32_t table = 0;
        if ((pressed & mask::up) != 0) table = neighbours_up;
        else if ((pressed & mask::down) != 0) table = neighbours_down;
        else if ((pressed & mask::right) != 0) table = neighbours_right;
        else if ((pressed & mask::left) != 0) table = neighbours_left;
        if (table != 0) {
            const uint8_t next = recomp::mem_bu(rdram, table + current_cell(rdram));
            if (next != current_cell(rdram)) {
                recomp::set(rdram, cell, next);
                play_sound(rdram, ctx, sub::sound::move);
            }
        }
        // Tested after the move, so a direction and confirm in the same frame choose the cell just
        // moved to.
        if ((pressed & mask::confirm_or_back) != 0) {
            recomp::set(rdram, menu_choice_made, 1);
            // With confirm and back pressed together, back wins: the cell becomes back_cell, which
            // is what the exit state tests.
            if ((pressed & mask::back) != 0) recomp::set(rdram, cell, back_cell);
            play_sound(rdram, ctx, sub::sound::confirm);
        }
    }
    const uint16_t counter = recomp::get(rdram, game_frame_counter);
    int32_t highlight;
    // Read again instead of using choice_made, since the block above may have set it just now; the
    // flicker between 0 and 255 then starts in the same frame.
    if (recomp::get(rdram, menu_choice_made) != 0) {
        highlight = (counter & 1u) != 0 ? 0 : 255;
    } else {
        // A triangle wave over 16 frames: t = 0 gives 127, t = 8 the peak of 255, t = 9 gives 239
        // and t = 15 gives 143. The peak just fits a colour byte, so a larger step or base would
        // overflow it.
        const int32_t t = counter & 15;
        highlight = 127 + 16 * (t < 9 ? t : 16 - t);
    }
    // The queued draw receives only the task, so the value is handed over in its record.
    recomp::set(rdram, task, grid::highlight, highlight);
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawMainMenuModeSelectFrame, task);
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawMainMenuModeSelectIcons, task);
}

// The first callback only replaces itself. The record needs no set-up because the update writes
// the highlight before it queues the draws.
GAME_FUNC(0x80051854, initMainMenuModeSelectGrid) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::updateMainMenuModeSelectGrid);
}

GAME_FUNC(0x80050FF0, drawMainMenuModeSelectFrame) {
    draw_tile_frame(rdram, ctx, grid_frame, true);
    draw_glyph_script(rdram, ctx, heading_x, heading_y, grid_heading, heading_colour);
}

GAME_FUNC_ALTERED(0x80051308, drawMainMenuModeSelectIcons) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t highlight = recomp::get(rdram, task, grid::highlight);
    const uint8_t chosen = current_cell(rdram);
    const GameAddr icons = asset_slot_base(rdram, ctx, assets_of::mode_icons.slot);
    // Cells 1 to back_cell - 1 are the modes; the back item has its own place and sprites and is
    // drawn after the loop.
    for (uint32_t c = 1; c < back_cell; c++) {
        const bool top = c <= 5;
        const int32_t x =
            top ? top_row_x + cell_spacing * (int32_t)(c - 1) : bottom_row_x + cell_spacing * (int32_t)(c - 6);
        const int32_t y = top ? top_row_y : bottom_row_y;
        // Only the chosen cell gets a middle colour value, so the others stay at 255, 0, 0 while
        // it swings with the highlight.
        const int32_t g = c == chosen ? highlight : 0;
        // The darker rectangle lies 6 right of and 6 below the bright one and goes first, so that
        // it shows as a shadow at two edges. Its colour is about a quarter of the other: 64, 63, 0
        // against 255, 255, 0 at full highlight.
        recomp::call(rdram, ctx, drawMenuFillRectangle, x + 10, y + 6, 34, 34, 64, g / 4, 0);
        recomp::call(rdram, ctx, drawMenuFillRectangle, x + 4, y, 34, 34, 255, g, 0);
        if (icons != 0) recomp::call(rdram, ctx, drawAssetTableSprite, x + 5, y + 1, icons, cell_sprite(rdram, c));
    }
    const GameAddr labels = asset_slot_base(rdram, ctx, assets_of::row_labels.slot);
    if (labels == 0) return;
    if (chosen != back_cell) {
        recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, back_x, back_y, labels, back_sprite, 1);
        return;
    }
    // Before a choice the highlight is at least 127, so the selected back item keeps its default
    // palette. After one it is 0 on every other frame, and the item blinks by switching to palette
    // 1.
    if (highlight != 0) recomp::call(rdram, ctx, drawAssetTableSprite, back_x, back_y, labels, back_sprite);
    else recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, back_x, back_y, labels, back_sprite, 1);
    recomp::call(rdram, ctx, drawPulsingAssetTableSprite, back_x, back_y, labels, mode_select::highlight_sprite);
}

// ---- The preview race ----

// Mended: the grid entry's course is checked against the course tables
// (race::checked_course).
GAME_FUNC_ALTERED(0x8003F864, initMainMenuModePreviewRace) {
    // The entry is looked up by mode cell; back_cell does not come here, as the exit state sends
    // it to the main menu.
    const GameAddr entry = preview_entry_address(current_cell(rdram));
    recomp::set(rdram, race::course_id,
                race::checked_course(recomp::get(rdram, entry, preview_entry::course), "initMainMenuModePreviewRace"));
    recomp::set(rdram, race::pause_flag, 0);
    recomp::set(rdram, race::camera_lock, 0);
    recomp::set(rdram, race::title_demo_race_flag, 0);
    recomp::set(rdram, race::training_course_flag, 0);
    recomp::set(rdram, race::result_class, 0);
    recomp::set(rdram, race::game_mode, race::mode_race);
    recomp::set(rdram, race::race_type, 0);
    // The racers are not computer-controlled but take their input from a playback source. Recorded
    // input leads to the same race only if the random numbers start from the same state too.
    recomp::call(rdram, ctx, resetGameplayRng);
    for (uint32_t i = 0; i < preview_racers; i++) {
        const GameAddr r = racers::racer_address(i);
        recomp::set(rdram, r, race_player::is_computer_controlled, 0);
        // The index also serves as character and lane, so no two racers share either.
        recomp::set(rdram, r, race_player::character_index, (uint8_t)i);
        recomp::set(rdram, r, race_player::board_index, 0);
        recomp::set(rdram, r, race_player::board_texture_index, board_textures[i]);
        recomp::set(rdram, r, race_player::path_lane, (uint8_t)i);
        recomp::set(rdram, r, race_player::is_active, 1);
    }
    recomp::set(rdram, race::player_count, preview_racers);
    recomp::set(rdram, race::racer_count, preview_racers);
    recomp::set(rdram, race::lap_count, lap_count);
    recomp::set(rdram, race::ramp_ride_counter, race::ramp_rides_at_start);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, race::scene::race_scheduler_mode);
    for (uint32_t i = 0; i < preview_racers; i++) {
        const GameAddr r = racers::racer_address(i);
        recomp::set(rdram, r, race_player::is_ghost, 0);
        recomp::set(rdram, r, race_player::input_record_mode, 0);
        recomp::set(rdram, r, race_player::input_playback_source, playback_source);
    }
    // Each mode's entry gives the bounds of its own data, which goes into data_slot before
    // initRacePlayers is called.
    recomp::call(rdram, ctx, loadCompressedRomAsset, recomp::get(rdram, entry, preview_entry::data_start),
                 recomp::get(rdram, entry, preview_entry::data_end), data_slot);
    recomp::call(rdram, ctx, loadRaceCourseAssets);
    recomp::call(rdram, ctx, loadRaceCharacterAssets);
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::set(rdram, render_skip_frames, 0);
    recomp::call(rdram, ctx, initRacePlayers);
    // The HUD is set up for one player, the race for four.
    recomp::set(rdram, race::player_count, 1);
    recomp::call(rdram, ctx, initRaceHud);
    recomp::set(rdram, race::player_count, preview_racers);
    // The same rectangle as the zoom's at n = 0, so the zoom starts without a jump. A change here
    // must also be made in configure_zoom_viewport.
    recomp::call(rdram, ctx, configureViewport, 0, 160, 80, 264, 120, 320, 140,
                 recomp::mem_wu(rdram, small_viewport_aspect));
    recomp::set(rdram, race::camera_address(0), race::race_camera::active, 1);
    recomp::call(rdram, ctx, initRaceCourseSceneTasks);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    recomp::set(rdram, drimzel::controller::rumble_option, 0);
    // Set for the small-viewport stage; the full-screen run puts it back to 0.
    recomp::set(rdram, menu_cursor, 1u);
    load_compressed(rdram, ctx, assets_of::font);
    load_compressed(rdram, ctx, assets_of::panel_tiles);
    // The grid's choice set this to 1. Left standing, it would make the corner prompts remove
    // themselves on their first update and start the zoom before the description was read.
    recomp::set(rdram, menu_choice_made, 0);
    recomp::call(rdram, ctx, createCallbackTask, pv::initMainMenuModeDescriptionPanel, widget_category,
                 widget_priority);
    recomp::call(rdram, ctx, createCallbackTask, pv::initRaceSetupCornerPrompts, widget_category, widget_priority);
    set_flow_state(rdram, ctx, pv::fadeInMainMenuModePreviewRace);
    recomp::call(rdram, ctx, requestMusicSequenceBank, sub::music_bank);
}

GAME_FUNC(0x8003FB70, fadeInMainMenuModePreviewRace) {
    if (step_direct_fade_in(rdram)) set_flow_state(rdram, ctx, pv::waitForMainMenuModePreviewRaceStart);
    race_steps(rdram, ctx);
    set_sub_screen_dim_alpha(rdram);
}

// The description's closing starts the zoom.
GAME_FUNC(0x8003FBE8, waitForMainMenuModePreviewRaceStart) {
    race_steps(rdram, ctx);
    if (recomp::get(rdram, menu_choice_made) != 0) {
        // The zoom adds 1 before it uses the count, so its first frame is n = 1; n = 0 is the
        // viewport already shown.
        set_flow_local(rdram, frames_local, 0);
        recomp::call(rdram, ctx, requestMusicSequenceStop, zoom_music_stop);
        set_flow_state(rdram, ctx, pv::zoomMainMenuModePreviewRaceViewport);
    }
    set_sub_screen_dim_alpha(rdram);
}

// From 264 x 120 at (160, 80) to 288 x 208 at (160, 120) in 16 frames. The
// aspect is K2 + n K1 / 16 in double precision, passed as a single.
GAME_FUNC(0x8003FC60, zoomMainMenuModePreviewRaceViewport) {
    const int32_t n = flow_local(rdram, frames_local) + 1;
    set_flow_local(rdram, frames_local, n);
    configure_zoom_viewport(rdram, ctx, n, zoom_k1, zoom_k2);
    // On the last frame the viewport is configured a second time. Position and size equal the step
    // just made, but the aspect now comes from the stored word and not from the calculation.
    if (n == zoom_frames) {
        recomp::call(rdram, ctx, requestMusicSequenceBank, run_music_bank);
        recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240,
                     recomp::mem_wu(rdram, full_viewport_aspect));
        // The run counts in the same local. Without the reset it would begin at 16 and end 16
        // frames early.
        set_flow_local(rdram, frames_local, 0);
        set_flow_state(rdram, ctx, pv::runMainMenuModePreviewRace);
    }
    race_steps(rdram, ctx);
}

GAME_FUNC(0x8003FE54, runMainMenuModePreviewRace) {
    recomp::set(rdram, menu_cursor, 0u);
    race_steps(rdram, ctx, true);
    const int32_t n = flow_local(rdram, frames_local) + 1;
    set_flow_local(rdram, frames_local, n);
    // The table holds a 16-bit frame count for each cell: cell 3 reads at offset 6, and a count of
    // 600 starts the fade-out on the 600th frame. The test is for equality and n is at least 1
    // here, so a count of 0 would not end the run.
    if (n == recomp::mem_hu(rdram, run_lengths + 2u * current_cell(rdram))) {
        set_flow_state(rdram, ctx, pv::fadeOutMainMenuModePreviewRace);
        recomp::call(rdram, ctx, requestMusicSequenceStop, run_music_stop);
    }
}

// Not step_direct_fade_out: the game does not clamp this fade, so it ends at
// 256, in the frame that holds the picture, where the shared step would
// leave 255.
GAME_FUNC(0x8003FEF4, fadeOutMainMenuModePreviewRace) {
    race_steps(rdram, ctx, true);
    const int32_t alpha = recomp::get(rdram, menu_fade_alpha) + 16;
    recomp::set(rdram, menu_fade_alpha, (int16_t)alpha);
    if (alpha >= fade_covered) {
        recomp::set(rdram, render_hold, 1);
        set_flow_state(rdram, ctx, pv::returnToMainMenuModePreviewRaceSelectionMenu);
    }
}

GAME_FUNC(0x8003FF78, returnToMainMenuModePreviewRaceSelectionMenu) {
    // Waits until all render tasks are free, so that no frame still being drawn uses what the
    // clean-up below may release.
    if (recomp::get(rdram, free_render_task_count) != render_tasks) return;
    recomp::call(rdram, ctx, stopSoundEffects);
    finish_exit(rdram, ctx);
    set_flow_state(rdram, ctx, pv::initMainMenuModePreviewRaceSelectionMenu);
}

// ---- The description panel ----

GAME_FUNC(0x80051FDC, initMainMenuModeDescriptionPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, description::x, panel_x);
    recomp::set(rdram, task, description::y, panel_y);
    recomp::set(rdram, task, description::state, page::typing);
    // With no delay the first update reveals a glyph at once.
    recomp::set(rdram, task, description::delay, 0);
    // One script address per cell. This pointer later moves on from page to page, so it marks the
    // start of the current page, not of the whole text.
    recomp::set(rdram, task, description::text, recomp::mem_wu(rdram, descriptions + 4u * current_cell(rdram)));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::updateMainMenuModeDescriptionPanel);
}

// The reveal advances here; the draw walks the page and sets its state.
GAME_FUNC(0x80051ED4, updateMainMenuModeDescriptionPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t delay = recomp::get(rdram, task, description::delay);
    // A glyph appears every reveal_delay + 1 updates: with a delay of 2, on updates 1, 4 and 7.
    if (delay != 0) {
        recomp::set(rdram, task, description::delay, (int16_t)(delay - 1));
    } else {
        // The count stops once the draw has met the end of the page. It is a single byte, so
        // growing on would wrap it to 0 and blank the page.
        if (recomp::get(rdram, task, description::state) == page::typing)
            recomp::set(rdram, task, description::revealed,
                        (uint8_t)(recomp::get(rdram, task, description::revealed) + 1));
        recomp::set(rdram, task, description::delay, reveal_delay);
    }
    if ((pressed_buttons(rdram) & mask::confirm) != 0) {
        play_sound(rdram, ctx, sub::sound::confirm);
        // The state tested is the one the last draw left, so a press acts on the page as the
        // player saw it.
        switch (recomp::get(rdram, task, description::state)) {
        case page::text_ended:
            // This one flag removes the corner prompts, hides the panel's own prompt and lets the
            // waiting race state start the zoom.
            recomp::set(rdram, menu_choice_made, 1);
            recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::scrollMainMenuModeDescriptionPanelOut);
            break;
        case page::page_ended:
            // The state goes back to typing together with the new pointer and a count of 0;
            // otherwise the next press would be taken as the end of a page not yet shown.
            recomp::set(rdram, task, description::text, recomp::get(rdram, task, description::next_page));
            recomp::set(rdram, task, description::revealed, 0);
            recomp::set(rdram, task, description::state, page::typing);
            recomp::set(rdram, task, description::delay, 0);
            break;
        case page::typing:
            // Does not change the state itself: the next draw walks the whole page, meets its end
            // code and records which kind of end it was. whole_page must therefore exceed the
            // glyph count of any page.
            recomp::set(rdram, task, description::revealed, whole_page);
            break;
        default:
            break;
        }
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawMainMenuModeDescriptionPanel, task);
}

// From y = 4 the panel is drawn at 20, 36, ..., 116 and gone on the 8th frame.
GAME_FUNC(0x80051E80, scrollMainMenuModeDescriptionPanelOut) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t y = recomp::get(rdram, task, description::y);
    recomp::set(rdram, task, description::y, y + scroll_step);
    // y is the position before this step: 116 was drawn on the previous frame and ends the panel
    // now. The return matters, as a queued draw would read a removed task.
    if (y >= scroll_gone_y) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawMainMenuModeDescriptionPanel, task);
}

// The walk over the page is not capped: the scripts are the validated ROM's
// game data and every page ends.
GAME_FUNC(0x80051878, drawMainMenuModeDescriptionPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, description::x);
    const int32_t y = recomp::get(rdram, task, description::y);
    draw_tile_frame(rdram, ctx, TileFrame{x - 4, y + 20, x + 248, y + 76}, false);

    const uint32_t revealed = recomp::get(rdram, task, description::revealed);
    uint32_t p = recomp::get(rdram, task, description::text);
    // The page is walked from its start on each draw, so the colour begins at text_colour every
    // time and a palette change does not carry over to the next page.
    int32_t column = 0, line = 0, colour = text_colour;
    {
        // Room for a script of one glyph and its end code, rebuilt for each glyph so that every
        // one can have its own place and colour.
        recomp::StackFrame frame(rdram, ctx, 8);
        const GameAddr glyph = frame.addr();
        // The end code is read only when the count exceeds the glyphs: a page of three is fully
        // drawn at 3, but its state changes at 4. Line breaks and palette codes don't count as
        // drawn, so they take no reveal time.
        for (uint32_t drawn = 0; drawn < revealed;) {
            const uint16_t code = recomp::mem_hu(rdram, p);
            p += 2;
            if (code == page_end_code) {
                recomp::set(rdram, task, description::state, page::page_ended);
                // p is already past the end code, so this is the first code of the following page.
                recomp::set(rdram, task, description::next_page, p);
                break;
            }
            if (code == glyphs::code_new_line) {
                line += glyphs::cell_height;
                column = 0;
            } else if (code == glyphs::code_palette) {
                // The palette code carries its value in the next halfword, which must be skipped
                // or it would be drawn as a glyph.
                colour = recomp::mem_hu(rdram, p);
                p += 2;
            } else if (code == glyphs::code_end) {
                recomp::set(rdram, task, description::state, page::text_ended);
                break;
            } else {
                recomp::store_h(rdram, glyph, code);
                recomp::store_h(rdram, glyph + 2, glyphs::code_end);
                draw_glyph_script(rdram, ctx, x + column, y + 24 + line, glyph, colour);
                column += glyphs::full_cell_width;
                drawn++;
            }
        }
    }

    // The prompt shows only when a press would turn the page or close the panel, and not during
    // the scroll out. Its two images change every 16 frames: counter 0 to 15 gives 0, 16 to 31
    // gives 1.
    if (recomp::get(rdram, task, description::state) != page::typing && recomp::get(rdram, menu_choice_made) == 0) {
        const GameAddr tiles = asset_slot_base(rdram, ctx, assets_of::panel_tiles.slot);
        if (tiles != 0)
            recomp::call(rdram, ctx, drawMenuSprite, x + 244, y + 72, tiles,
                         (int32_t)((recomp::get(rdram, game_frame_counter) >> 4) & 1u), 32, 32, 0, 0);
    }

    const uint32_t c = current_cell(rdram);
    const uint32_t name = recomp::mem_wu(rdram, mode_names + 4u * c);
    // Each code before the end counts as a glyph, so a name holding line breaks or palette codes
    // would start too far to the left.
    int32_t length = 0;
    while (recomp::mem_hu(rdram, name + 2u * (uint32_t)length) != glyphs::code_end) length++;
    // Eight units to the left per glyph centre a name of 16-wide cells: five glyphs start at -40.
    // With y negated, the name and icon leave upwards while the panel scrolls down: the name goes
    // from -76 at y = 4 to -188 at y = 116.
    draw_glyph_script(rdram, ctx, -8 * length, -y - 72, name, name_colour);
    const GameAddr icons = asset_slot_base(rdram, ctx, assets_of::mode_icons.slot);
    if (icons != 0) recomp::call(rdram, ctx, drawAssetTableSprite, -16, -y - 48, icons, cell_sprite(rdram, c));
}

// ---- Corner pieces ----

GAME_FUNC_ALTERED(0x800523B8, drawRaceSetupCornerPrompts) {
    const GameAddr table = asset_slot_base(rdram, ctx, assets_of::menu_font_slot);
    if (table == 0) return;
    // Measured from (160, 120), the small viewport of 264 x 120 at (160, 80) spans x from -132 to
    // 132 and y from -100 to 20. The pieces start at its left and top edges and 16 short of the
    // right and bottom ones; sprites 6 to 9 follow this order.
    constexpr struct { int32_t x, y; } corners[4] = {{-132, -100}, {116, -100}, {-132, 4}, {116, 4}};
    for (int32_t i = 0; i < 4; i++)
        recomp::call(rdram, ctx, drawAssetTableSpriteWithDefaultPalette, corners[i].x, corners[i].y, table, 6 + i);
}

GAME_FUNC(0x80052464, updateRaceSetupCornerPrompts) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The pieces fit the small viewport only, so they go as soon as the panel is closed and the
    // zoom is due.
    if (recomp::get(rdram, menu_choice_made) != 0) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawRaceSetupCornerPrompts, task);
}

GAME_FUNC(0x800524B0, initRaceSetupCornerPrompts) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::updateRaceSetupCornerPrompts);
}

// ---- The ghost-unavailable message ----

GAME_FUNC(0x800524D4, drawRaceGhostUnavailableMessage) {
    recomp::call(rdram, ctx, drawMenuColoredGlyphScript, -120, -88, ghost_unavailable_text, 1, 256, 5,
                 assets_of::narrow_glyph_font_slot);
}

// Tests no input and sets no end: the message is queued again on each update for as long as its
// task exists.
GAME_FUNC(0x80052520, updateRaceGhostUnavailableMessage) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawRaceGhostUnavailableMessage, task);
}
