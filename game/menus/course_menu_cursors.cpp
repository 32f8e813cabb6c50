// The course menu's cursors and badges: the list cursor over the row under
// the cursor (its state exchanged with the flow), the title cursor above the
// preview, the stats badge beside it with the row's number and rating, and
// the player stats panel that slides in when a course is chosen.
#include "course_menu_widgets.hpp"
#include "game/engine/menu_font.hpp"
#include "game/menus/course_menu.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "game/race/race_hud.hpp"

namespace ct = drimzel::callback_tasks;

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_menu;
namespace cv = drimzel::menus::course_menu::vram;
namespace w = drimzel::menus::course_menu::widget;
namespace race = drimzel::race;
namespace pak = drimzel::controller_pak;
using racer = drimzel::racers::race_player;

namespace {

// Text here goes out with a fixed 0 in the argument where the records popup passes its label
// colour, so callers choose just the position and the alpha.
void draw_text(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, GameAddr text, int32_t alpha) {
    recomp::call(rdram, ctx, drawMenuAsciiText, x, y, text, 0, alpha);
}

} // namespace

// ---- The list cursor ----

using lc = drimzel::menus::course_menu::list_cursor;

// Spacing and y are settled once, here, and the update doesn't work them out again, so the race
// type path and the pass level must be final before this runs. Alpha, state and blink counter
// start at 0, which makes the first update begin a fade-in.
GAME_FUNC(0x80020CEC, initCharacterSelectCourseListCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The list's layout: the limited list's after the race type select.
    const ListLayout l =
        recomp::get(rdram, race_type_path) != 0 ? limited_layout : unlocked_layout(recomp::get(rdram, pass_level));
    recomp::set(rdram, task, lc::spacing, l.spacing);
    recomp::set(rdram, task, lc::y, l.y);
    recomp::set(rdram, task, lc::x, lc::start_x);
    recomp::set(rdram, task, lc::alpha, 0);
    recomp::set(rdram, task, lc::state, 0);
    recomp::set(rdram, task, lc::blink, 0);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectCourseListCursor);
}

// State 0 fades in, 1 blinks, 2 holds still after a choice and 3 stays hidden while the chosen
// course's panel is up. The cursor makes the steps 0 to 1 and 2 to 3 itself; the flow writes 2
// when a row is taken and 1 when the player comes back to the list.
GAME_FUNC(0x80020B70, updateCharacterSelectCourseListCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // A state the flow wrote wins over the cursor's own, with its alpha and
    // blink counter.
    if (recomp::get(rdram, list_state) != recomp::get(rdram, task, lc::state)) {
        recomp::set(rdram, task, lc::state, recomp::get(rdram, list_state));
        recomp::set(rdram, task, lc::alpha, recomp::get(rdram, cursor_alpha));
        recomp::set(rdram, task, lc::blink, recomp::get(rdram, cursor_blink));
    }
    switch (recomp::get(rdram, task, lc::state)) {
    case 0:
        // The flow reads list input only while the shared state is 1, so the row can't be moved or
        // taken until this fade has finished.
        if (w::fade_in(rdram, task, lc::alpha, fade_in_step)) recomp::set(rdram, task, lc::state, 1);
        break;
    case 1:
        w::blink_step(rdram, task, lc::alpha, lc::blink);
        break;
    case 2:
        // Nothing touches the alpha in this state, so the cursor keeps the full alpha the flow
        // wrote. The flow sets its timer to 1 on the press and adds 1 a frame, so the chosen phase
        // arrives seven frames later, at 8.
        if (course_menu::menu_phase(rdram) == phase::chosen) recomp::set(rdram, task, lc::state, 3);
        break;
    default:
        break;
    }
    // Publishing the state keeps both copies equal until the flow writes again. Without it, the
    // step from 0 to 1 would look like a flow write of 0 on the next update and the fade would
    // start over.
    recomp::set(rdram, list_state, recomp::get(rdram, task, lc::state));
    // Leaving ends the cursor from whatever state it is in, and the early return means no draw is
    // queued for a removed task.
    if (course_menu::menu_phase(rdram) == phase::leaving) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCourseListCursor, task);
}

GAME_FUNC(0x80020AE0, drawCharacterSelectCourseListCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, task, lc::state) >= 3) return;
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    if (table == 0) return;
    // The row is read at draw time rather than stored in the task, so the cursor jumps straight to
    // a new row. The exit row is simply the row after the last course and needs no case of its
    // own.
    const int32_t y = recomp::get(rdram, task, lc::y) + w::cursor_row(rdram) * recomp::get(rdram, task, lc::spacing);
    w::sprite_alpha(rdram, ctx, table, recomp::get(rdram, task, lc::x), y, 18, recomp::get(rdram, task, lc::alpha));
}

// ---- The title cursor and the stats badge: one update ----

using fb = drimzel::menus::course_menu::fading_badge;

namespace {

namespace badge {
// The usual path is fading_in, shown, leaving, gone. A badge moves between shown and course_chosen
// as a course is taken and given up, and can leave from either; both look the same, since neither
// draw function reads the state.
constexpr uint8_t fading_in = 0, shown = 1, course_chosen = 2, leaving = 3, gone = 4;
} // namespace badge

// Shared by both badges. The task isn't a parameter: it is read from ctx as the argument of the
// game function that calls this, so that function must not make another game call first.
void init_badge(uint8_t* rdram, recomp_context* ctx, int16_t x, int16_t y, uint32_t update) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, fb::x, x);
    recomp::set(rdram, task, fb::y, y);
    recomp::set(rdram, task, fb::alpha, 0);
    recomp::set(rdram, task, fb::state, badge::fading_in);
    ct::set_state(rdram, ctx, task, update);
}

// One step of either badge, with `draw` as the only difference between them. The phase is read
// once, so at most one of the phase tests in a state can hold. While fading in the phase is
// ignored, and a leave requested then takes effect only after the fade has ended.
void update_badge(uint8_t* rdram, recomp_context* ctx, uint32_t draw) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint8_t p = course_menu::menu_phase(rdram);
    switch (recomp::get(rdram, task, fb::state)) {
    case badge::fading_in:
        if (w::fade_in(rdram, task, fb::alpha, fade_in_step)) recomp::set(rdram, task, fb::state, badge::shown);
        break;
    case badge::shown:
        if (p == phase::chosen) recomp::set(rdram, task, fb::state, badge::course_chosen);
        if (p == phase::leaving) recomp::set(rdram, task, fb::state, badge::leaving);
        break;
    case badge::course_chosen:
        if (p == phase::list_back) recomp::set(rdram, task, fb::state, badge::shown);
        if (p == phase::leaving) recomp::set(rdram, task, fb::state, badge::leaving);
        break;
    case badge::leaving: {
        // The badge slides out to the right, 32 pixels an update. With 100 pixels to go, for
        // example, it moves 32, 64, 96 and then 128, and the fourth step ends it.
        const int16_t x = (int16_t)(recomp::get(rdram, task, fb::x) + 32);
        recomp::set(rdram, task, fb::x, x);
        if (x >= fb::gone_x) recomp::set(rdram, task, fb::state, badge::gone);
        break;
    }
    default:
        break;
    }
    // Tested after the switch, so the update that reaches the end position also removes the task,
    // and that last position is never drawn.
    if (recomp::get(rdram, task, fb::state) == badge::gone) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, draw, task);
}

} // namespace

GAME_FUNC(0x80020F44, initCharacterSelectCourseTitleCursor) {
    init_badge(rdram, ctx, fb::title_x, fb::title_y, cv::updateCharacterSelectCourseTitleCursor);
}

GAME_FUNC(0x80020DEC, updateCharacterSelectCourseTitleCursor) {
    update_badge(rdram, ctx, cv::drawCharacterSelectCourseTitleCursor);
}

GAME_FUNC(0x80020D88, drawCharacterSelectCourseTitleCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    if (table == 0) return;
    w::sprite_alpha(rdram, ctx, table, recomp::get(rdram, task, fb::x), recomp::get(rdram, task, fb::y), 1,
                    recomp::get(rdram, task, fb::alpha));
}

GAME_FUNC(0x800213D4, initCharacterSelectCourseStatsBadge) {
    init_badge(rdram, ctx, fb::badge_x, fb::badge_y, cv::updateCharacterSelectCourseStatsBadge);
}

GAME_FUNC(0x8002127C, updateCharacterSelectCourseStatsBadge) {
    update_badge(rdram, ctx, cv::drawCharacterSelectCourseStatsBadge);
}

// The row's number and its rating in half icons; nothing on the exit row.
GAME_FUNC(0x80020F80, drawCharacterSelectCourseStatsBadge) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (w::on_exit_row(rdram)) return;
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    const GameAddr icons = asset_slot_base(rdram, ctx, icons_slot);
    // Both tables are needed before anything is drawn; otherwise a backdrop could appear without
    // its contents.
    if (table == 0 || icons == 0) return;
    const int32_t x = recomp::get(rdram, task, fb::x), y = recomp::get(rdram, task, fb::y);
    const int32_t alpha = recomp::get(rdram, task, fb::alpha);
    const uint32_t r = (uint32_t)(int32_t)w::cursor_row(rdram);
    // The backdrop comes first because the rest is drawn over it. It is passed no alpha, unlike
    // the sprites and the text that follow.
    recomp::call(rdram, ctx, drawMenuPanelBackdrop, x, y, 0x3800, 0x5800);
    w::sprite_alpha(rdram, ctx, table, x + 4, y + 4, 35, alpha);
    race::hud::NumberText text(rdram, ctx);
    // The numbers are halfwords and the ratings bytes, both indexed by list row and not by course
    // id: row 3 reads its number at offset 6 and its rating at offset 3.
    text.format(badge_number_format, (uint32_t)recomp::mem_hu(rdram, badge_numbers + 2 * r));
    draw_text(rdram, ctx, x + 8, y + 12, text.addr(), alpha);
    w::sprite_alpha(rdram, ctx, table, x + 40, y + 12, 36, alpha);
    w::sprite_alpha(rdram, ctx, table, x, y + 20, 37, alpha);
    const uint32_t rating = recomp::mem_bu(rdram, badge_ratings + r);
    // Two rating points make one whole icon, 12 pixels apart. A rating of 5 draws whole icons at x
    // + 4 and x + 16, then the half icon at x + 28; a rating of 0 draws none.
    for (uint32_t i = 0; i < rating / 2; i++)
        w::sprite_alpha(rdram, ctx, icons, x + 4 + 12 * (int32_t)i, y + 28, 37, alpha);
    if ((rating & 1) != 0) w::sprite_alpha(rdram, ctx, icons, x + 4 + 12 * (int32_t)(rating / 2), y + 28, 38, alpha);
}

// ---- The player stats panel ----

using sp = drimzel::menus::course_menu::stats_panel;

GAME_FUNC(0x8002186C, initCharacterSelectCoursePlayerStatsPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, sp::x, sp::start_x);
    recomp::set(rdram, task, sp::y, sp::start_y);
    recomp::set(rdram, task, sp::state, 0);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectCoursePlayerStatsPanel);
}

// State 0 slides in, 1 rests, 2 slides out and 3 is gone. The phase is looked at only at rest, so
// a panel told to close while still sliding in reaches its place first.
GAME_FUNC(0x8002172C, updateCharacterSelectCoursePlayerStatsPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint8_t p = course_menu::menu_phase(rdram);
    switch (recomp::get(rdram, task, sp::state)) {
    case 0: {
        const int16_t target = recomp::get(rdram, race::player_count) == 1 ? sp::one_player_x : sp::players_x;
        const int16_t x = (int16_t)(recomp::get(rdram, task, sp::x) + 32);
        // The position is clamped because the distance need not be a multiple of 32. A target 100
        // pixels from the start is reached as 32, 64, 96, 100.
        recomp::set(rdram, task, sp::x, x >= target ? target : x);
        if (x >= target) recomp::set(rdram, task, sp::state, 1);
        break;
    }
    case 1:
        if (p == phase::closing || p == phase::leaving) recomp::set(rdram, task, sp::state, 2);
        break;
    case 2: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, sp::x) - 32);
        recomp::set(rdram, task, sp::x, x);
        // True once x is at or left of the start. The way back begins at the clamped target, so x
        // may step past the start instead of landing on it: from 100 pixels out it goes 68, 36, 4,
        // -28.
        if (x < sp::start_x + 1) recomp::set(rdram, task, sp::state, 3);
        break;
    }
    default:
        break;
    }
    if (recomp::get(rdram, task, sp::state) == 3) {
        // Only a closing panel hands the phase on to the list; leaving the
        // screen keeps 7.
        w::remove(rdram, ctx, task);
        if (course_menu::menu_phase(rdram) == phase::closing) set_menu_phase(rdram, phase::panel_gone);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCoursePlayerStatsPanel, task);
}

// A single player sees the best score and three figures for the row; with more players the panel
// shows win counts instead. The one text buffer is reformatted for each line, so each text must be
// drawn before the next format call.
GAME_FUNC_ALTERED(0x80021410, drawCharacterSelectCoursePlayerStatsPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, sp::x), y = recomp::get(rdram, task, sp::y);
    race::hud::NumberText text(rdram, ctx);
    if (recomp::get(rdram, race::player_count) == 1) {
        w::sprite(rdram, ctx, table, x, y, 33);
        w::sprite(rdram, ctx, table, x + 48, y, 34);
        // The best score goes by course id; the figures by list row.
        const uint32_t r = (uint32_t)(int32_t)w::cursor_row(rdram);
        const uint32_t list = unlocked_lists + unlocked_list_bytes * recomp::get(rdram, pass_level);
        // Read as signed, so that the -1 held for the exit row fails the range check below instead
        // of becoming 65535.
        const int16_t course = (int16_t)recomp::mem_hu(rdram, list + 2 * r);
        // Mended: the game indexes the save record with whatever the list
        // holds; a course id outside its 11 slots prints no best score
        // instead of a word from another field.
        if (course >= 0 && course < (int16_t)pak::save_record::course_slots) {
            text.format(best_score_format,
                        recomp::get(rdram, pak::save_data(0), pak::save_record::best_totals[(uint32_t)course]));
            draw_text(rdram, ctx, x + 20, y + 42, text.addr(), full_alpha);
        }
        for (uint32_t i = 0; i < 3; i++) {
            // Each row has three halfwords, 6 bytes in all. Row 2 reads offsets 12, 14 and 16 and
            // prints them at y + 9, y + 17 and y + 25.
            text.format(figure_format, (uint32_t)recomp::mem_hu(rdram, row_figures + 6 * r + 2 * i));
            draw_text(rdram, ctx, x + 40, y + 9 + 8 * (int32_t)i, text.addr(), full_alpha);
        }
    } else {
        w::sprite(rdram, ctx, table, x, y, 38);
        w::sprite(rdram, ctx, table, x, y + 16, 39);
        // Every racer's line, whatever the number of players.
        for (uint32_t i = 0; i < 4; i++) {
            text.format(player_figure_format,
                        (int32_t)(int16_t)recomp::get(rdram, drimzel::racers::racer_address(i), racer::win_count));
            draw_text(rdram, ctx, x + 64, y + 16 + 8 * (int32_t)i, text.addr(), full_alpha);
        }
    }
}
