// The mode select and settings screens of the main menu flow, the race
// flow's lap-count panel and the framed tile panel they draw.
#include "game/menus/mode_select.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
namespace ms = drimzel::menus::mode_select;
namespace st = drimzel::menus::settings;
namespace lp = drimzel::menus::lap_panel;
namespace sub = drimzel::menus::sub_screen;
namespace mv = drimzel::menus::vram;
namespace mm = drimzel::menus::main_menu;
namespace group = drimzel::race::group;
namespace race = drimzel::race;
namespace vds = drimzel::render::viewport_draw_state;

namespace drimzel::menus {

// Left, top, right and bottom are the positions of the corner tiles themselves, so the frame's
// tiles start at those coordinates and the edges fill the gaps between them. An empty asset slot
// draws nothing.
void draw_tile_frame(uint8_t* rdram, recomp_context* ctx, const TileFrame& f, bool filled, int32_t slot) {
    const GameAddr table = asset_slot_base(rdram, ctx, slot);
    if (table == 0) return;
    const auto tile = [&](int32_t x, int32_t y, int32_t sprite) {
        recomp::call(rdram, ctx, drawMenuSprite, x, y, table, sprite, 32, 32, 0, 0);
    };
    tile(f.left, f.top, 2);
    tile(f.right, f.top, 4);
    tile(f.left, f.bottom, 7);
    tile(f.right, f.bottom, 9);
    // Edge tiles sit every 16 units strictly between the corners. With left 0 and right 48 they
    // land at 16 and 32. A span of 16 or less gets none, and a span that is no multiple of 16 puts
    // its last edge tile less than 16 from the right corner.
    for (int32_t x = f.left + 16; x < f.right; x += 16) {
        tile(x, f.top, 3);
        tile(x, f.bottom, 8);
    }
    for (int32_t y = f.top + 16; y < f.bottom; y += 16) {
        tile(f.left, y, 5);
        tile(f.right, y, 6);
    }
    // The fill repeats sprite 11 over the same 16-unit steps as the edges, so it stays inside the
    // border and never covers a corner or edge position.
    if (!filled) return;
    for (int32_t y = f.top + 16; y < f.bottom; y += 16)
        for (int32_t x = f.left + 16; x < f.right; x += 16) tile(x, y, 11);
}

// Only viewport 0's record is written. Both set-up functions call this after resetAllViewports, so
// the value is not exposed to that reset.
void set_sub_screen_dim_alpha(uint8_t* rdram) {
    recomp::set(rdram, drimzel::race::viewport_address(0), drimzel::race::game_viewport::dim_alpha, sub::dim_alpha);
}

// Shared by the settings screen's update and fade-out, so the camera and the widgets keep running
// while the screen fades.
void run_menu_camera_and_widgets(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, updateRaceCamera, sub::camera);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

void draw_glyph_script(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, uint32_t script, int32_t colour) {
    recomp::call(rdram, ctx, drawMenuColoredGlyphScript, x, y, script, 0, 256, colour, assets_of::glyph_font_slot);
}

} // namespace drimzel::menus

namespace {

// fov_word is the address of a word in game memory, not the value. The word is read when the
// viewport is configured and passed on as its raw 32 bits.
void set_menu_viewport(uint8_t* rdram, recomp_context* ctx, uint32_t fov_word) {
    recomp::call(rdram, ctx, configureMenuViewport, 0, 160, 120, 288, 208, 320, 240, recomp::mem_wu(rdram, fov_word));
}

void menu_camera(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, setRaceCameraMode, sub::camera, sub::menu_camera_mode);
}

// The stored cursor is converted to signed here and back in set_cursor, so rows can be compared
// with signed constants and loop counters without mixed-sign arithmetic.
int32_t cursor(uint8_t* rdram) { return (int32_t)recomp::get(rdram, menu_cursor); }
void set_cursor(uint8_t* rdram, int32_t value) { recomp::set(rdram, menu_cursor, (uint32_t)value); }

// ---- Mode select ----

// The camera, the character and the widgets: the part of a frame the update
// and the fade-out share.
void run_mode_select_scene(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, updateRaceCamera, sub::camera);
    recomp::call(rdram, ctx, loopMainMenuSceneModelAnimation, ms::scene_model);
    recomp::call(rdram, ctx, addMainMenuSceneModelDrawCallback, ms::scene_model);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

} // namespace

// menuFadeAlpha is left as the title screen's fade-out left it (255).
GAME_FUNC(0x800024A8, initMainMenuModeSelect) {
    // The viewports are reset before the dim alpha and the menu viewport are written, so both
    // settings stand when the screen starts.
    recomp::call(rdram, ctx, resetAllViewports);
    set_sub_screen_dim_alpha(rdram);
    recomp::set(rdram, render_skip_frames, 0);
    set_menu_viewport(rdram, ctx, ms::viewport_fov_word);
    load_raw(rdram, ctx, mm::board_lists);
    load_compressed(rdram, ctx, mm::board_textures);
    load_compressed(rdram, ctx, assets_of::row_labels);
    menu_camera(rdram, ctx);
    // The scheduler is initialised before the first widget is created. The board and option
    // widgets are tasks that updateCallbackTasks later runs, so this order must hold.
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    create_widget_with_user_id(rdram, ctx, mm::vram::initMainMenuBoardModels);
    set_cursor(rdram, 0);
    // The options widget reads this flag when it draws. A 1 left from an earlier choice would make
    // the row under the cursor flicker before the player had chosen anything.
    recomp::set(rdram, menu_choice_made, 0);
    create_widget_with_user_id(rdram, ctx, mv::initMainMenuModeSelectMenuOptions);
    recomp::call(rdram, ctx, setBootFadeColor, 32, 64, 80);
    recomp::call(rdram, ctx, loadMainMenuSceneModelAnimationBank);
    // The animation, position and rotation calls below address the same model index, so they come
    // after the model's initialisation and the loading of the animation bank.
    recomp::call(rdram, ctx, initMainMenuSceneModel, ms::scene_model, ms::scene_character);
    recomp::call(rdram, ctx, setMainMenuSceneModelAnimation, ms::scene_model, ms::scene_animation);
    recomp::call(rdram, ctx, setMainMenuSceneModelPosition, ms::scene_model, ms::scene_x, 0, ms::scene_z);
    recomp::call(rdram, ctx, setMainMenuSceneModelRotation, ms::scene_model, 0, ms::scene_angle, 0);
    set_flow_state(rdram, ctx, mv::updateMainMenuModeSelect);
    recomp::call(rdram, ctx, requestMusicSequenceBank, sub::music_bank);
}

// Buttons are read only once step_direct_fade_in returns true, but the scene runs on every call.
// The choice is recorded in menu_cursor, which the exit function reads later to pick the next
// flow.
GAME_FUNC(0x8000262C, updateMainMenuModeSelect) {
    if (step_direct_fade_in(rdram)) {
        // Up and down are tested one after the other. If both are pressed on row 1, the cursor
        // goes to 0 and back to 1 with two sounds; on row 0 only the down step applies. The ends
        // do not wrap.
        if ((pressed_buttons(rdram) & mask::up) != 0 && cursor(rdram) != 0) {
            play_sound(rdram, ctx, sub::sound::move);
            set_cursor(rdram, cursor(rdram) - 1);
        }
        if ((pressed_buttons(rdram) & mask::down) != 0 && cursor(rdram) != ms::back_row) {
            play_sound(rdram, ctx, sub::sound::move);
            set_cursor(rdram, cursor(rdram) + 1);
        }
        // The cursor has already moved by this point, so pressing down and a confirming button in
        // the same frame chooses the new row.
        const uint32_t pressed = pressed_buttons(rdram);
        if ((pressed & mask::confirm_or_back) != 0) {
            play_sound(rdram, ctx, sub::sound::confirm);
            // Back overrides whatever row was selected, even when a confirming button was pressed
            // too. It must come before the test of the cursor below, which stops the music only
            // for the back row.
            if ((pressed & mask::back) != 0) set_cursor(rdram, ms::back_row);
            recomp::set(rdram, menu_choice_made, 1);
            if (cursor(rdram) == ms::back_row) recomp::call(rdram, ctx, requestMusicSequenceStop, sub::music_stop_fade);
            set_flow_state(rdram, ctx, mv::fadeOutMainMenuModeSelect);
        }
    }
    run_mode_select_scene(rdram, ctx);
}

// The scene still runs in the frame that switches to the exit state, so the picture does not lose
// its model or widgets on the last frame of the fade.
GAME_FUNC(0x80002794, fadeOutMainMenuModeSelect) {
    if (step_direct_fade_out(rdram)) set_flow_state(rdram, ctx, mv::exitMainMenuModeSelect);
    run_mode_select_scene(rdram, ctx);
}

// The title screen is set up again once the training course or the mode
// preview resumes group 3 (or on the next frame, for the back row).
GAME_FUNC(0x80002810, exitMainMenuModeSelect) {
    // finish_exit is asked again on each call until it returns true, and nothing below happens
    // before that.
    if (!finish_exit(rdram, ctx)) return;
    set_flow_state(rdram, ctx, mm::vram::initMainMenu);
    // Zero stands for no sub flow. Row 0 and row 1 each replace it with an entry address, and any
    // other cursor value leaves it at zero, so no task is created and the main menu group is not
    // suspended.
    uint32_t sub_flow = 0;
    if (cursor(rdram) == 0) sub_flow = mv::startTrainingCourseFlow;
    if (cursor(rdram) == 1) sub_flow = mv::startMainMenuModePreviewRaceFlow;
    if (sub_flow == 0) return;
    // The new task belongs to the sub_flow group, so suspending the main_menu group on the next
    // line does not suspend it as well.
    recomp::call(rdram, ctx, createGameTask, group::sub_flow, sub_flow, race::flow_priority);
    recomp::call(rdram, ctx, suspendGameTask, group::main_menu);
}

// The chosen row flickers (palette 1 on even frames) once the choice was
// made; the highlight pulses over the row under the cursor.
GAME_FUNC_ALTERED(0x80052034, drawMainMenuModeSelectMenuOptions) {
    const GameAddr table = asset_slot_base(rdram, ctx, assets_of::row_labels.slot);
    if (table == 0) return;
    // The test is on bit 0 of the frame counter: counter 10 gives the dim palette and counter 11
    // the normal drawing, so the chosen row alternates from one counter value to the next.
    const bool flicker =
        recomp::get(rdram, menu_choice_made) != 0 && (recomp::get(rdram, game_frame_counter) & 1u) == 0;
    // The row number is also the sprite index, so the row labels must be the first sprites of the
    // table, in row order. Row 2 is drawn at first_label_y plus twice row_spacing.
    for (int32_t i = 0; i < ms::rows; i++) {
        const int32_t y = ms::first_label_y + ms::row_spacing * i;
        if (i != cursor(rdram)) {
            recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, ms::label_x, y, table, i,
                         ms::dim_palette);
            continue;
        }
        if (flicker)
            recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, ms::label_x, y, table, i,
                         ms::dim_palette);
        else recomp::call(rdram, ctx, drawAssetTableSprite, ms::label_x, y, table, i);
        recomp::call(rdram, ctx, drawPulsingAssetTableSprite, ms::label_x, y, table, ms::highlight_sprite);
    }
}

// The draw function is queued each time this callback runs rather than called directly, so the
// widget disappears as soon as its callback is no longer run.
GAME_FUNC(0x80052364, updateMainMenuModeSelectMenuOptions) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draw(rdram, ctx, queue::menu_layer, mv::drawMainMenuModeSelectMenuOptions, task);
}

// The first run replaces the task's own callback with the update function, so this set-up step is
// not repeated.
GAME_FUNC(0x80052394, initMainMenuModeSelectMenuOptions) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, mv::updateMainMenuModeSelectMenuOptions);
}

// ---- Settings ----

namespace {

uint8_t option(uint8_t* rdram, int32_t row) { return recomp::mem_bu(rdram, st::option_byte(row)); }

// One change of the row's value by a direction; true when it changed.
bool change_option(uint8_t* rdram, int32_t row, bool towards_left) {
    // The exit row has no option byte, so it is refused before any address is formed from the row.
    // The update relies on this when B has just moved the cursor there.
    if (row < 0 || row >= st::exit_row) return false;
    // The side that shows value 1 sets it to 1; the other side to 0.
    const uint8_t wanted = towards_left == st::value_one_on_left(row) ? 1 : 0;
    // A press towards the side already selected returns false, which also keeps the caller silent.
    // If value 1 is on the left and the byte is 0, left steps it to 1 and returns true; a second
    // left returns false, and right steps it back to 0.
    const uint8_t value = option(rdram, row);
    if (wanted == 1 ? value == 1 : value == 0) return false;
    recomp::store_b(rdram, st::option_byte(row), (uint8_t)(wanted == 1 ? value + 1 : value - 1));
    return true;
}

} // namespace

GAME_FUNC(0x800028B4, initMainMenuSettings) {
    recomp::call(rdram, ctx, resetAllViewports);
    set_menu_viewport(rdram, ctx, st::viewport_fov_word);
    set_sub_screen_dim_alpha(rdram);
    recomp::set(rdram, render_skip_frames, 0);
    // This screen also needs the font for the panel text and the tiles for its frame, besides the
    // row labels and board data that mode select loads.
    load_compressed(rdram, ctx, assets_of::font);
    load_compressed(rdram, ctx, assets_of::row_labels);
    load_compressed(rdram, ctx, assets_of::panel_tiles);
    load_raw(rdram, ctx, mm::board_lists);
    load_compressed(rdram, ctx, mm::board_textures);
    menu_camera(rdram, ctx);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    // The cursor and the choice flag are set before the panel widget is created, because its draw
    // function reads the cursor to light a row.
    set_cursor(rdram, 0);
    recomp::set(rdram, menu_choice_made, 0);
    create_widget_with_user_id(rdram, ctx, mv::initMainMenuSettingsPanel);
    create_widget_with_user_id(rdram, ctx, mm::vram::initMainMenuBoardModels);
    recomp::call(rdram, ctx, setBootFadeColor, 32, 64, 80);
    set_flow_state(rdram, ctx, mv::updateMainMenuSettings);
    recomp::call(rdram, ctx, requestMusicSequenceBank, sub::music_bank);
}

// B moves to the exit row, which then leaves in the same frame (B is among
// the confirming buttons); A or Start on an option row does nothing.
GAME_FUNC(0x80002A1C, updateMainMenuSettings) {
    // The order of the tests below matters: up and down move first, then B overrides the row, then
    // left and right act on the resulting row, and leaving is tested last.
    if (step_direct_fade_in(rdram)) {
        if ((pressed_buttons(rdram) & mask::up) != 0 && cursor(rdram) != 0) {
            set_cursor(rdram, cursor(rdram) - 1);
            play_sound(rdram, ctx, sub::sound::move);
        }
        if ((pressed_buttons(rdram) & mask::down) != 0 && cursor(rdram) != st::exit_row) {
            set_cursor(rdram, cursor(rdram) + 1);
            play_sound(rdram, ctx, sub::sound::move);
        }
        // Since this comes before the left and right tests, B pressed together with a direction
        // changes no option: change_option sees the exit row and returns false.
        if ((pressed_buttons(rdram) & mask::back) != 0) set_cursor(rdram, st::exit_row);
        // If right and left are pressed together, right is applied first and left second, so the
        // option ends on its left side whichever side it started on.
        if ((pressed_buttons(rdram) & mask::right) != 0 && change_option(rdram, cursor(rdram), false))
            play_sound(rdram, ctx, sub::sound::move);
        if ((pressed_buttons(rdram) & mask::left) != 0 && change_option(rdram, cursor(rdram), true))
            play_sound(rdram, ctx, sub::sound::move);
        // The cursor test keeps A and Start without effect on an option row, while B passes
        // because it has already set the cursor to the exit row.
        if ((pressed_buttons(rdram) & mask::confirm_or_back) != 0 && cursor(rdram) == st::exit_row) {
            recomp::call(rdram, ctx, requestMusicSequenceStop, sub::music_stop_fade);
            play_sound(rdram, ctx, sub::sound::confirm);
            set_flow_state(rdram, ctx, mv::fadeOutMainMenuSettings);
        }
    }
    run_menu_camera_and_widgets(rdram, ctx);
}

GAME_FUNC(0x80002CE4, fadeOutMainMenuSettings) {
    if (step_direct_fade_out(rdram)) set_flow_state(rdram, ctx, mv::exitMainMenuSettings);
    run_menu_camera_and_widgets(rdram, ctx);
}

// Unlike the mode select exit, no sub flow can start from here, so the title screen's set-up is
// the only next state.
GAME_FUNC(0x80002D50, exitMainMenuSettings) {
    if (!finish_exit(rdram, ctx)) return;
    set_flow_state(rdram, ctx, mm::vram::initMainMenu);
}

// The text is drawn on its own, not through the tile table, so an empty tile slot removes the
// frame but not the text.
GAME_FUNC(0x80052550, drawMainMenuSettingsPanel) {
    draw_tile_frame(rdram, ctx, st::panel_frame, true);
    draw_glyph_script(rdram, ctx, st::panel_text_x, st::panel_text_y, st::panel_text, st::panel_text_colour);
}

GAME_FUNC_ALTERED(0x80052868, drawMainMenuSettingsOptions) {
    const GameAddr table = asset_slot_base(rdram, ctx, assets_of::row_labels.slot);
    if (table == 0) return;
    const auto sprite = [&](int32_t x, int32_t y, int32_t index, bool lit) {
        recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, x, y, table, index,
                     lit ? st::lit_palette : st::dim_palette);
    };
    // The loop includes the exit row, so the rows table must hold an entry for it as well as for
    // each option.
    for (int32_t row = 0; row <= st::exit_row; row++) {
        const st::Row& r = st::rows[row];
        const bool under_cursor = cursor(rdram) == row;
        sprite(r.label_x, r.y, r.label_sprite, under_cursor);
        // A zero left sprite marks a row with a label only. Skipping it here also avoids reading
        // an option byte for a row that has none.
        if (r.left_sprite == 0) continue;
        // The left side is lit when the value's truth equals the row's layout. With 1 on the left,
        // value 1 lights the left. With 1 on the right, value 0 lights the left, since 0 is then
        // shown there.
        const bool left_lit = (option(rdram, row) != 0) == st::value_one_on_left(row);
        sprite(st::left_x, r.y, r.left_sprite, left_lit);
        sprite(st::right_x, r.y, r.right_sprite, !left_lit);
        const int32_t lit_x = left_lit ? st::left_x : st::right_x;
        // Each option row keeps a highlight on its selected side. It pulses only on the cursor's
        // row, which tells the active row from the others.
        if (under_cursor)
            recomp::call(rdram, ctx, drawPulsingAssetTableSprite, lit_x, r.y, table, st::highlight_sprite);
        else recomp::call(rdram, ctx, drawAssetTableSprite, lit_x, r.y, table, st::highlight_sprite);
    }
}

// The panel is queued before the options in the same layer. Both draws receive this task.
GAME_FUNC(0x80052E00, updateMainMenuSettingsPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draw(rdram, ctx, queue::menu_layer, mv::drawMainMenuSettingsPanel, task);
    queue_draw(rdram, ctx, queue::menu_layer, mv::drawMainMenuSettingsOptions, task);
}

GAME_FUNC(0x80052E4C, initMainMenuSettingsPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, mv::updateMainMenuSettingsPanel);
}

// ---- The lap-count panel ----

// Blinking and flashing follow the draw-frame counter (one a built frame).
// An empty slot draws nothing of its part: slot 29 is empty on course 7.
GAME_FUNC_ALTERED(0x80052E70, drawRaceRecordSettingsPanel) {
    // The outer panel and its text come first and the count box after them. The lap digits are
    // drawn later, over the box's position.
    draw_tile_frame(rdram, ctx, lp::panel_frame, true);
    draw_glyph_script(rdram, ctx, lp::panel_text_x, lp::panel_text_y, lp::panel_text, lp::panel_text_colour);
    draw_tile_frame(rdram, ctx, lp::count_box, true);

    const uint16_t built = recomp::get(rdram, vds::build_counter);
    const uint16_t laps = recomp::get(rdram, race::lap_count);
    const bool choosing = cursor(rdram) == 0;
    const GameAddr labels = asset_slot_base(rdram, ctx, assets_of::row_labels.slot);
    // Cursor 0 means the lap count is being chosen. The arrows appear only while the blink bit of
    // the counter is set, and each is left out at its own limit: no up arrow at min_laps, no down
    // arrow at max_laps.
    if (choosing && labels != 0 && (built & lp::arrow_blink_bit) != 0) {
        if (laps != lp::min_laps)
            recomp::call(rdram, ctx, drawAssetTableSprite, lp::arrow_x, lp::up_arrow_y, labels, lp::up_arrow_sprite);
        if (laps != lp::max_laps)
            recomp::call(rdram, ctx, drawAssetTableSprite, lp::arrow_x, lp::down_arrow_y, labels,
                         lp::down_arrow_sprite);
    }
    // The condition groups as (not choosing and flash bit set). The digits therefore flash only
    // after the cursor has left 0, and keep their normal colour while the arrows blink.
    const int32_t colour = !choosing && (built & lp::digits_flash_bit) != 0 ? lp::flash_colour : lp::digits_colour;
    // The table holds one 4-byte script address per lap count, indexed by the count itself with no
    // offset from min_laps: 3 laps reads the word at byte 12.
    draw_glyph_script(rdram, ctx, lp::digits_x, lp::digits_y, recomp::mem_wu(rdram, lp::lap_scripts + 4u * laps),
                      colour);

    const GameAddr title = asset_slot_base(rdram, ctx, lp::title_slot);
    if (title != 0) {
        recomp::call(rdram, ctx, drawAssetTableSprite, lp::title_left_x, lp::title_y, title, lp::title_left_sprite);
        recomp::call(rdram, ctx, drawAssetTableSprite, lp::title_right_x, lp::title_y, title, lp::title_right_sprite);
    }
    const GameAddr names = asset_slot_base(rdram, ctx, lp::course_name_slot);
    if (names == 0) return;
    // The course id is narrowed to 16 bits unsigned before it is widened, so it cannot become a
    // sign-extended index. The table holds halfwords: course 4 reads at byte 8.
    const uint32_t course = (uint32_t)(uint16_t)recomp::get(rdram, race::course_id);
    const int32_t t = recomp::mem_hu(rdram, lp::course_name_sprites + 2u * course);
    // The table gives only the left half's sprite. The right half must be the sprite directly
    // after it.
    recomp::call(rdram, ctx, drawAssetTableSprite, lp::name_left_x, lp::name_y, names, t);
    recomp::call(rdram, ctx, drawAssetTableSprite, lp::name_right_x, lp::name_y, names, t + 1);
}

GAME_FUNC(0x80053604, updateRaceRecordSettingsPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draw(rdram, ctx, queue::menu_layer, mv::drawRaceRecordSettingsPanel, task);
}

GAME_FUNC(0x80053634, initRaceRecordSettingsPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, mv::updateRaceRecordSettingsPanel);
}
