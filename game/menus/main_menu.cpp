// The main menu flow and the title screen's widgets.
#include "game/menus/main_menu.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::main_menu;
namespace group = drimzel::race::group;
namespace race = drimzel::race;
namespace controller = drimzel::controller;
namespace fixed = drimzel::fixed;
namespace mv = drimzel::menus::main_menu::vram;
namespace ct = drimzel::callback_tasks;
namespace gbi = drimzel::gbi;
using drimzel::render::append_dl;

namespace drimzel::menus::main_menu {
// PLACEHOLDERS, not the game's values (see main_menu.hpp).
std::array<uint32_t, secret_code_length> secret_code_values = {
    mask::up & 0xFFFF, mask::up & 0xFFFF, mask::down & 0xFFFF, mask::down & 0xFFFF, button::d_left, button::d_right,
    button::d_left,    button::d_right,   button::b,           button::a,           button::l,      button::r,
    button::z,         button::c_up,      button::c_down,      button::start,
};
} // namespace drimzel::menus::main_menu

namespace {

constexpr uint32_t scene_model_count = 5;
constexpr int32_t camera = 0;
constexpr int32_t menu_camera_mode = 31;

void create_widget(uint8_t* rdram, recomp_context* ctx, uint32_t entry) {
    recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, widget_priority);
}

// The camera, the five models and the widgets: the part of a frame the
// update and the fade-out share.
void run_scene(uint8_t* rdram, recomp_context* ctx) {
    // Each model's animation steps before its draw is queued, and the widgets run last. The race
    // camera is stepped by both callers beforehand.
    for (uint32_t n = 0; n < scene_model_count; n++) {
        recomp::call(rdram, ctx, loopMainMenuSceneModelAnimation, n);
        recomp::call(rdram, ctx, addMainMenuSceneModelDrawCallback, n);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

int32_t flow_cursor(uint8_t* rdram) { return flow_local(rdram, cursor_local); }

bool board_viewport(uint8_t* rdram) {
    return recomp::get(rdram, drimzel::render::viewport_draw_state::viewport_index) == 0;
}

// A board model's commands; nothing while either of its slots is empty.
void append_board(uint8_t* rdram, recomp_context* ctx, uint32_t matrix, uint32_t list) {
    const GameAddr lists = asset_slot_base(rdram, ctx, board_lists.slot);
    const GameAddr textures = asset_slot_base(rdram, ctx, board_textures.slot);
    if (lists == 0 || textures == 0) return;
    append_dl(rdram, gbi::pipe_sync());
    // Segments 2 and 3 have to point at the two assets before the list is called, since segment
    // addresses in it resolve through them. LOAD replaces the modelview matrix and NOPUSH leaves
    // the stack depth alone, so nothing has to be popped afterwards.
    append_dl(rdram, gbi::set_segment(2, lists));
    append_dl(rdram, gbi::set_segment(3, textures));
    append_dl(rdram, gbi::matrix(gbi::G_MTX_MODELVIEW | gbi::G_MTX_LOAD | gbi::G_MTX_NOPUSH, matrix));
    append_dl(rdram, gbi::call_display_list(list));
}

} // namespace

// ---- The flow ----

GAME_FUNC(0x80001C30, enterMainMenuFromRace) {
    // The set toggle makes the next idle timeout in fadeOutMainMenu pick the other demo intro. The
    // menu's state goes to initMainMenu before its group is suspended, so it rebuilds from the
    // start once resumed.
    recomp::set(rdram, attract_demo_toggle, 1);
    set_flow_state(rdram, ctx, mv::initMainMenu);
    recomp::call(rdram, ctx, createGameTask, group::sub_flow, mv::initTitleDemoRaceIntro, race::flow_priority);
    recomp::call(rdram, ctx, suspendGameTask, group::main_menu);
}

GAME_FUNC(0x80001C80, initMainMenu) {
    // Clearing the step also gives a failed code entry a new start: each pass through here begins
    // at step 0.
    recomp::set(rdram, secret_code_flag, 0);
    recomp::set(rdram, secret_code_step, 0);
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, configureMenuViewport, 0, 160, 120, 288, 208, 320, 240,
                 recomp::mem_wu(rdram, viewport_fov_word));
    recomp::set(rdram, render_skip_frames, 0);
    // The assets come before the widgets: the logo's init builds its record from the slot just
    // once, and with the slot still empty the logo would stay blank for as long as the widget
    // lives.
    load_compressed(rdram, ctx, title_sprites);
    load_compressed(rdram, ctx, title_logo);
    load_raw(rdram, ctx, board_lists);
    load_compressed(rdram, ctx, board_textures);
    load_compressed(rdram, ctx, unused_font);

    set_flow_local(rdram, alpha_local, fade_covered);
    set_flow_local(rdram, cursor_local, 0);
    set_flow_local(rdram, music_delay_local, music_delay);
    // updateMainMenu counts this down, and the value it ends on tells fadeOutMainMenu why the menu
    // ended: 0 for a timeout, anything else for a confirmed choice.
    set_flow_local(rdram, idle_local, idle_frames);

    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    // Without a controller the start prompt takes the cursor's place. The prompt keeps nothing in
    // its task, so its update serves as the entry directly, with no init step.
    if (recomp::get(rdram, controller_count) != 0) create_widget(rdram, ctx, mv::initMainMenuTitleCursor);
    else create_widget(rdram, ctx, mv::updateTitleScreenStartPrompt);
    create_widget(rdram, ctx, mv::initMainMenuTitleOptions);
    create_widget(rdram, ctx, mv::initMainMenuTitleLogo);
    create_widget_with_user_id(rdram, ctx, mv::initTitleMenuSparkle, 0);
    create_widget_with_user_id(rdram, ctx, mv::initMainMenuBoardModels, 0);

    recomp::call(rdram, ctx, setBootFadeColor, 32, 64, 80);
    recomp::call(rdram, ctx, loadMainMenuSceneModelAnimationBank);
    for (uint32_t n = 0; n < scene_model_count; n++) {
        // Model n takes entry n of scene_models, which gives x, z and a turn about y; the height
        // and the other two angles are 0.
        const SceneModel& m = scene_models[n];
        recomp::call(rdram, ctx, initMainMenuSceneModel, n, n);
        recomp::call(rdram, ctx, setMainMenuSceneModelAnimation, n, m.animation);
        recomp::call(rdram, ctx, setMainMenuSceneModelPosition, n, m.x, 0, m.z);
        recomp::call(rdram, ctx, setMainMenuSceneModelRotation, n, 0, m.angle, 0);
    }
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, setRaceCameraMode, camera, menu_camera_mode);

    // Starts in step with alpha_local, fully covered. The white flag stays set until
    // updateMainMenu sees the fade-in reach 0.
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    recomp::set(rdram, menu_fade_white, 1);
    play_sound(rdram, ctx, sound::opening);
    set_flow_state(rdram, ctx, mv::updateMainMenu);
    for (uint32_t port = 0; port < controller::port_count; port++)
        recomp::call(rdram, ctx, requestRumbleMotorInit, port);
}

GAME_FUNC(0x80002024, updateMainMenu) {
    // While the fade-in runs, input, the music delay and the idle count all wait; the camera, the
    // secret code and the scene below run on every frame. The white flag is cleared on the frame
    // alpha reaches 0, which still counts as a fade frame.
    if (step_fade_in(rdram, ctx, alpha_local, fade_in_step)) {
        if (flow_local(rdram, alpha_local) == 0) recomp::set(rdram, menu_fade_white, 0);
    } else {
        const int32_t delay = flow_local(rdram, music_delay_local);
        // The delay stops at 0, so the music is requested just once, on the frame that takes it
        // from 1 to 0.
        if (delay != 0) {
            set_flow_local(rdram, music_delay_local, delay - 1);
            if (delay - 1 == 0) recomp::call(rdram, ctx, requestMusicSequenceBank, title_music_bank);
        }
        int32_t cursor = flow_cursor(rdram);
        // The cursor stops at both ends, without wrap or sound. Down tests the value up has just
        // changed, so both pressed at 1 go to 0 and back to 1.
        if ((pressed_buttons(rdram) & mask::up) != 0 && cursor > 0) {
            set_flow_local(rdram, cursor_local, --cursor);
            play_sound(rdram, ctx, sound::cursor_move);
        }
        if ((pressed_buttons(rdram) & mask::down) != 0 && cursor < option_count - 1) {
            set_flow_local(rdram, cursor_local, ++cursor);
            play_sound(rdram, ctx, sound::cursor_move);
        }
        bool choice = false;
        if ((pressed_buttons(rdram) & mask::confirm) != 0) {
            choice = true;
            play_sound(rdram, ctx, sound::confirm);
        }
        // A confirm skips the count, so idle_local stays above 0. With 1 left, a confirm leaves 1
        // and fadeOutMainMenu follows the cursor; no press makes it 0 and a demo follows. Moving
        // the cursor does not restart the count.
        if (!choice) {
            const int32_t idle = flow_local(rdram, idle_local) - 1;
            set_flow_local(rdram, idle_local, idle);
            choice = idle == 0;
        }
        if (choice) {
            set_flow_state(rdram, ctx, mv::fadeOutMainMenu);
            recomp::call(rdram, ctx, requestMusicSequenceStop, music_stop_fade);
        }
    }
    recomp::call(rdram, ctx, updateRaceCamera, camera);
    if (recomp::call(rdram, ctx, checkMainMenuSecretCode) != 0) {
        recomp::set(rdram, secret_code_flag, 1);
        play_sound(rdram, ctx, sound::secret_code);
    }
    run_scene(rdram, ctx);
}

// v0: 1 on a frame on which the last step's button is held.
GAME_FUNC(0x80002DA0, checkMainMenuSecretCode) {
    // The step is the number of values matched so far. The whole held word is compared, so an
    // extra button held along with the right one makes a wrong value.
    const uint32_t step = recomp::get(rdram, secret_code_step);
    const uint32_t held = recomp::mem_wu(rdram, held_word(0));
    // Set first so that each early return answers 0; only the last step writes 1 over it.
    recomp::ret(ctx, 0);
    if (step >= secret_code_length) return;
    if (step == 0) {
        if (held == secret_code_values[0]) recomp::set(rdram, secret_code_step, 1);
        return;
    }
    // The value of the step before still held, or nothing held, only waits. Without this, holding
    // a button for a second frame would count as a wrong value.
    if (held == secret_code_values[step - 1] || held == 0) return;
    if (held != secret_code_values[step]) {
        recomp::set(rdram, secret_code_step, secret_code_failed);
        return;
    }
    if (step == secret_code_length - 1) recomp::ret(ctx, 1);
    else recomp::set(rdram, secret_code_step, (uint8_t)(step + 1));
}

GAME_FUNC(0x800022B8, fadeOutMainMenu) {
    // Until alpha_local is covered, each frame steps the fade, and the camera and scene go on only
    // when step_fade_out answers false. Once covered, later frames go straight to finish_exit, and
    // nothing below that runs until it answers true.
    if (flow_local(rdram, alpha_local) != fade_covered) {
        if (step_fade_out(rdram, ctx, alpha_local, fade_out_step)) return;
        recomp::call(rdram, ctx, updateRaceCamera, camera);
        run_scene(rdram, ctx);
        return;
    }
    if (!finish_exit(rdram, ctx)) return;
    if (flow_local(rdram, idle_local) != 0) {
        switch (flow_cursor(rdram)) {
        case 0:
            // Option 0 hands over to a new router task and removes the menu's own. Options 1 and 2
            // keep the task and only change its state.
            recomp::call(rdram, ctx, createGameTask, group::router, race::vram::initNewGameSaveData,
                         race::flow_priority);
            recomp::call(rdram, ctx, removeGameTask, group::main_menu);
            break;
        case 1:
            set_flow_state(rdram, ctx, mv::initMainMenuModeSelect);
            break;
        case 2:
            set_flow_state(rdram, ctx, mv::initMainMenuSettings);
            break;
        default:
            break;
        }
        return;
    }
    // Timeouts alternate between two demos. Toggle 1: it is cleared and the main menu demo intro
    // starts. Toggle 0: enterMainMenuFromRace sets it to 1 and starts the title demo intro. Either
    // way the menu's state is initMainMenu when its group is suspended.
    if (recomp::get(rdram, attract_demo_toggle) != 0) {
        recomp::set(rdram, attract_demo_toggle, 0);
        set_flow_state(rdram, ctx, mv::initMainMenu);
        recomp::call(rdram, ctx, createGameTask, group::sub_flow, mv::initMainMenuDemoRaceIntro, race::flow_priority);
        recomp::call(rdram, ctx, suspendGameTask, group::main_menu);
    } else {
        set_flow_state(rdram, ctx, mv::enterMainMenuFromRace);
    }
}

// ---- Logo ----

GAME_FUNC(0x80032620, drawMainMenuTitleLogo) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, drawMenuTilemapSprite, logo::sprite.address(task), 1,
                 (int32_t)recomp::get(rdram, task, logo::x), (int32_t)recomp::get(rdram, task, logo::y));
}

GAME_FUNC(0x80032654, updateMainMenuTitleLogo) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draw(rdram, ctx, queue::menu_layer, mv::drawMainMenuTitleLogo, task);
}

// With the logo's slot empty the record stays zero (a tile width of 0 draws
// nothing).
GAME_FUNC_ALTERED(0x80032684, initMainMenuTitleLogo) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr record = logo::sprite.address(task);
    const GameAddr asset = asset_slot_base(rdram, ctx, title_logo.slot);
    if (asset != 0) recomp::call(rdram, ctx, initMenuTilemapSprite, record, asset, task);
    recomp::set(rdram, record, drimzel::tilemap_sprite::scroll_x, 16);
    recomp::set(rdram, record, drimzel::tilemap_sprite::scroll_y, 16);
    // The position comes from the record's own map size, so it can only be read after
    // initMenuTilemapSprite; with no asset both are 0.
    recomp::set(rdram, task, logo::x, recomp::get(rdram, record, drimzel::tilemap_sprite::map_width));
    recomp::set(rdram, task, logo::y, recomp::get(rdram, record, drimzel::tilemap_sprite::map_height));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, mv::updateMainMenuTitleLogo);
}

// ---- Options ----

GAME_FUNC_ALTERED(0x800326EC, drawMainMenuTitleOptions) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, title_sprites.slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, options::x), y = recomp::get(rdram, task, options::y);
    // The option rows need a controller; the footer text and sprites 10 and 11 below show either
    // way.
    if (recomp::get(rdram, controller_count) != 0) {
        const int32_t highlighted = recomp::get(rdram, task, options::highlighted);
        for (int32_t i = 0; i < option_count; i++) {
            // Each row has two sprites, lit then plain: row 1 uses 6 when highlighted and 7
            // otherwise.
            const bool lit = i == highlighted;
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y + options::row_height * i, table,
                         (lit ? 4 : 5) + 2 * i, 32, 32, 0, 256, lit ? 2 : 3);
        }
    }
    recomp::call(rdram, ctx, drawMenuSprite, -72, 79, table, 10, 32, 32, 0, 0);
    recomp::call(rdram, ctx, drawMenuAsciiText, 104, -26, footer_text, 0, 256);
    recomp::call(rdram, ctx, drawMenuSprite, -72, 90, table, 11, 32, 32, 0, 0);
}

GAME_FUNC(0x8003288C, updateMainMenuTitleOptions) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint16_t cursor = (uint16_t)flow_cursor(rdram);
    if (recomp::get(rdram, task, options::highlighted) != cursor)
        recomp::set(rdram, task, options::highlighted, cursor);
    queue_draw(rdram, ctx, queue::menu_layer, mv::drawMainMenuTitleOptions, task);
}

GAME_FUNC(0x80032934, initMainMenuTitleOptions) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, options::x, options::start_x);
    recomp::set(rdram, task, options::y, options::start_y);
    recomp::set(rdram, task, options::highlighted, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, mv::updateMainMenuTitleOptions);
}

// ---- Cursor ----

GAME_FUNC_ALTERED(0x80032984, drawMainMenuTitleCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, title_sprites.slot);
    if (table == 0) return;
    recomp::call(rdram, ctx, drawMenuSprite, (int32_t)recomp::get(rdram, task, cursor::x),
                 (int32_t)recomp::get(rdram, task, cursor::y), table, 3, 32, 32, 0, 0);
}

namespace {
void place_cursor(uint8_t* rdram, GameAddr task) {
    // The same start_y and row_height as in the options widget keep the cursor on its row, so a
    // change to the layout must reach both. Option 1 alone has the cursor 8 further left.
    const int32_t c = flow_cursor(rdram);
    recomp::set(rdram, task, cursor::x, (int16_t)(c == 1 ? -60 : -52));
    recomp::set(rdram, task, cursor::y, (int16_t)(options::start_y + options::row_height * c));
}
} // namespace

GAME_FUNC(0x800329E0, updateMainMenuTitleCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place_cursor(rdram, task);
    queue_draw(rdram, ctx, queue::menu_layer, mv::drawMainMenuTitleCursor, task);
}

GAME_FUNC(0x80032A50, initMainMenuTitleCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place_cursor(rdram, task);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, mv::updateMainMenuTitleCursor);
}

// ---- Start prompt ----

GAME_FUNC(0x8005408C, drawTitleScreenStartPrompt) {
    // Tested again at draw time: initMainMenu creates the widget only with no controller counted,
    // but if the count rises while it lives, the text changes to the start prompt.
    if (recomp::get(rdram, controller_count) != 0) {
        recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, -68, 56, start_prompt_text, 0);
    } else {
        recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, -92, 56, no_controller_text, 1);
    }
}

// Shown 8 frames of 16 (bit 3 of the frame counter).
GAME_FUNC(0x800540EC, updateTitleScreenStartPrompt) {
    // Counters 0..7 queue nothing and 8..15 queue the draw. The task argument is 0 because the
    // draw reads none.
    if ((recomp::get(rdram, game_frame_counter) & 8u) == 0) return;
    queue_draw(rdram, ctx, queue::second_layer, mv::drawTitleScreenStartPrompt, 0);
}

// ---- Sparkle ----

GAME_FUNC_ALTERED(0x80054644, drawTitleMenuSparkle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, sparkle_slot);
    if (table == 0) return;
    const uint16_t counter = recomp::get(rdram, game_frame_counter);
    // A cycle of 64 frames. In the first 32 each of the 16 table bytes lasts two frames, so
    // counter 10 shows entry 5; in the second 32 (bit 5 set) sprite 1 stays.
    const uint32_t sprite =
        (counter & 0x20u) == 0 ? recomp::mem_bu(rdram, sparkle_frames + ((counter >> 1) & 15u)) : 1u;
    recomp::call(rdram, ctx, drawAssetTableSprite, (int32_t)recomp::get(rdram, task, sparkle::x),
                 (int32_t)recomp::get(rdram, task, sparkle::y), table, sprite);
}

GAME_FUNC(0x800546E4, renderTitleMenuSparkle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draw(rdram, ctx, queue::menu_layer, mv::drawTitleMenuSparkle, task);
}

GAME_FUNC(0x80054714, initTitleMenuSparkle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Four bytes per pair, x then y. The user id given at creation is the index, so it has to stay
    // within the table.
    const GameAddr pair = sparkle_positions + 4u * recomp::get(rdram, task, ct::task::user_id);
    recomp::set(rdram, task, sparkle::x, recomp::mem_h(rdram, pair));
    recomp::set(rdram, task, sparkle::y, recomp::mem_h(rdram, pair + 2));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, mv::renderTitleMenuSparkle);
}

// ---- Board models ----

// Without a matrix this frame the model is left out.
GAME_FUNC_ALTERED(0x80055410, drawMainMenuRotatingBoardModel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!board_viewport(rdram)) return;
    recomp::StackFrame frame(rdram, ctx, fixed::transform::size);
    const GameAddr transform = frame.addr();
    // Stack memory can hold old values and makeFixedRotationY is given only the matrix part, so
    // the rest of the transform has to be cleared here.
    for (uint32_t i = 0; i < fixed::transform::size; i += 4) recomp::store_w(rdram, transform + i, 0);
    recomp::call(rdram, ctx, makeFixedRotationY, fixed::transform::m.address(transform),
                 (int32_t)recomp::get(rdram, task, board_models::angle));
    const GameAddr matrix = (GameAddr)recomp::call(rdram, ctx, allocFixedTransformMatrix, transform);
    if (matrix == 0) return;
    append_board(rdram, ctx, matrix, rotating_board_list);
}

GAME_FUNC_ALTERED(0x80055530, drawMainMenuStaticBoardModel) {
    if (!board_viewport(rdram)) return;
    // This model's matrix lies at a fixed address, so it needs neither the task nor a matrix
    // allocated for the frame.
    append_board(rdram, ctx, static_board_matrix, static_board_list);
}

GAME_FUNC(0x8005562C, renderMainMenuBoardModels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draw(rdram, ctx, queue::own_projection_3d, mv::drawMainMenuStaticBoardModel, task);
    queue_draw(rdram, ctx, queue::layer_3d_1, mv::drawMainMenuRotatingBoardModel, task);
}

GAME_FUNC(0x80055678, initMainMenuBoardModels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Set once and then only read by the draw: the render step does not advance it.
    recomp::set(rdram, task, board_models::angle, board_angle);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, mv::renderMainMenuBoardModels);
}
