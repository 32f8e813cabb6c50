// The course menu's preview: the frame, which shows the picture of list row
// 0 inside its border, the nine preview panels, each of which slides down
// over it while the cursor is on its row or below, and the exit preview
// panel, which drops in with a bounce on the exit row. All of them count
// themselves at rest for the flow and slide out to the right when the screen
// is left; the frame then hands `menuPhase` 8 to the flow.
#include "course_menu_widgets.hpp"
#include "game/menus/course_menu.hpp"

namespace ct = drimzel::callback_tasks;

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_menu;
namespace cv = drimzel::menus::course_menu::vram;
namespace pv = drimzel::menus::course_menu::preview;
namespace w = drimzel::menus::course_menu::widget;
namespace race = drimzel::race;

namespace {

// The 21 tiles of a picture: a 4 × 4 grid of 32-pixel steps, a column of
// two at the right, a row of two below and the corner.
constexpr int32_t tile_x[picture_tiles] = {0,  32, 64, 96, 0,  32,  64,  96, 0,  32, 64,
                                           96, 0,  32, 64, 96, 128, 128, 0,  64, 128};
// Read together with tile_x, entry by entry. The right column and the bottom row advance by 64
// instead of 32, so two tiles span what four do inside the grid: entry 17 lies at (128, 64) and
// entry 19 at (64, 128).
constexpr int32_t tile_y[picture_tiles] = {0,  0,  0,  0,  32, 32, 32, 32,  64,  64, 64,
                                           64, 96, 96, 96, 96, 0,  64, 128, 128, 128};

// The table holds one row of 21 unsigned 16-bit tile indices per picture, hence the factor 2 to
// get bytes. Tile 3 of picture 2 is entry 21 * 2 + 3 = 45, at byte offset 90. Nothing is
// range-checked, so the picture must have a row and t must stay below picture_tiles.
int32_t picture_tile(uint8_t* rdram, uint32_t picture, uint32_t t) {
    return recomp::mem_hu(rdram, preview_pictures + 2 * (picture_tiles * picture + t));
}

// The frame draws over the whole viewport, the panels through the window
// around the screen centre.
void draw_picture(uint8_t* rdram, recomp_context* ctx, uint32_t picture, int32_t x, int32_t y, bool windowed) {
    // The base is looked up again at each draw instead of being kept in the task. When it is zero
    // the picture is skipped for this draw, and the tile calls never get a null table.
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    if (table == 0) return;
    for (uint32_t t = 0; t < picture_tiles; t++) {
        const int32_t tx = x + tile_x[t], ty = y + tile_y[t], tile = picture_tile(rdram, picture, t);
        if (windowed)
            recomp::call(rdram, ctx, drawMenuSpriteTileClipped, tx, ty, table, tile, 0, full_alpha, pv::clip_half_width,
                         pv::clip_half_height);
        else recomp::call(rdram, ctx, drawMenuSpriteTile, tx, ty, table, tile, 0, full_alpha);
    }
}

// At rest a widget counts itself; a chosen course holds it until the list
// is back, and leaving sends it out whichever of the two it is in.
void follow_phase(uint8_t* rdram, GameAddr task, recomp::Field<uint8_t> state) {
    // State and phase are read once and the result is written once at the end, so the tests below
    // all judge the same snapshot.
    const uint8_t s = recomp::get(rdram, task, state), p = course_menu::menu_phase(rdram);
    uint8_t next = s;
    if (s == pv::resting) {
        // Counted before the phase is looked at, so the update in which the widget turns to
        // course_chosen or leaving still adds to the rest count. A widget in course_chosen adds
        // nothing.
        w::count_at_rest(rdram);
        if (p == phase::chosen) next = pv::course_chosen;
    } else if (p == phase::list_back) {
        next = pv::resting;
    }
    // Tested last and outside the branches above, so it overrides what they picked. The first
    // sideways step follows in the next update, because this function only changes the state.
    if (p == phase::leaving) next = pv::leaving;
    recomp::set(rdram, task, state, next);
}

// One slide step towards a resting place; true on arrival (placed there).
bool slide_y(uint8_t* rdram, GameAddr task, recomp::Field<int16_t> y, int32_t step, int16_t to) {
    // The position is clamped to the target when a step reaches or passes it. With a step of 10
    // towards 48, a widget at 40 gets to 50 and 48 is stored. The exact landing matters, since the
    // update functions compare y with the resting place for equality.
    const int16_t v = (int16_t)(recomp::get(rdram, task, y) + step);
    // For whole numbers `v < to + 1` is the same as `v <= to`, so both directions count landing
    // exactly on the target as arrival.
    const bool arrived = step < 0 ? v < to + 1 : v >= to;
    recomp::set(rdram, task, y, arrived ? to : v);
    return arrived;
}

// ---- Preview panel N (one template behind the nine members) ----

using panel = drimzel::menus::course_menu::preview_panel;

// n counts from 1 because row 0 belongs to the frame, while the function tables count from 0,
// hence n - 1. The panel starts out hidden, and its first update decides from the cursor row
// whether it has to come down.
void init_panel(uint8_t* rdram, recomp_context* ctx, uint32_t n) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, panel::x, panel::rest_x);
    recomp::set(rdram, task, panel::y, panel::hidden_y);
    recomp::set(rdram, task, panel::picture, (uint16_t)n);
    recomp::set(rdram, task, panel::state, pv::sliding_in);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectCoursePreviewPanel[n - 1]);
}

// Each update first compares the position with where the cursor wants the panel, then runs the
// resulting state. With the cursor on row 3, panels 1 to 3 belong at shown_y and the later ones at
// hidden_y; moving up to row 2 sends only panel 3 back.
void update_panel(uint8_t* rdram, recomp_context* ctx, uint32_t n) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t y = recomp::get(rdram, task, panel::y);
    uint8_t s = recomp::get(rdram, task, panel::state);
    // Shown while the cursor is on this panel's row or below.
    const bool shown = w::cursor_row(rdram) >= (int32_t)n;
    // A panel out of place gets showing or hiding whatever state it was in, so a slide can turn
    // round midway when the cursor moves. In place, states up to resting become resting, and
    // higher ones are kept so that a later stage is not undone.
    if (y == (shown ? panel::shown_y : panel::hidden_y)) {
        if (s <= pv::resting) s = pv::resting;
    } else {
        s = shown ? pv::showing : pv::hiding;
    }
    // Stored before the switch because follow_phase reads the state back from the task, not from
    // s.
    recomp::set(rdram, task, panel::state, s);

    switch (s) {
    case pv::hiding:
        // The negative step moves the panel up. Arrival only sets the state; the panel is first
        // counted at rest in the next update, through follow_phase.
        if (slide_y(rdram, task, panel::y, -panel::slide_step, panel::hidden_y))
            recomp::set(rdram, task, panel::state, pv::resting);
        break;
    case pv::showing:
        if (slide_y(rdram, task, panel::y, panel::slide_step, panel::shown_y))
            recomp::set(rdram, task, panel::state, pv::resting);
        break;
    case pv::resting:
    case pv::course_chosen:
        follow_phase(rdram, task, panel::state);
        break;
    case pv::leaving:
        // Only x changes on the way out, so y still equals its resting place and the comparison at
        // the top leaves this state alone as long as the cursor row calls for the same place.
        recomp::set(rdram, task, panel::x, (int16_t)(recomp::get(rdram, task, panel::x) + pv::leave_step));
        break;
    default:
        break;
    }
    // The state is read again because the switch may have changed it. Returning after the removal
    // keeps a draw from being queued for a task that has just been removed.
    if (recomp::get(rdram, task, panel::state) == pv::leaving && recomp::get(rdram, task, panel::x) > pv::gone_x) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCoursePreviewPanel[n - 1], task);
}

// A panel resting at hidden_y is queued for drawing too, so it is kept out of view by its position
// and the clip window, not by leaving out the draw.
void draw_panel(uint8_t* rdram, recomp_context* ctx, uint32_t n) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    draw_picture(rdram, ctx, n, recomp::get(rdram, task, panel::x), recomp::get(rdram, task, panel::y), true);
}

} // namespace

// ---- The preview frame ----

using frame = drimzel::menus::course_menu::preview_frame;

GAME_FUNC(0x8001DACC, initCharacterSelectCoursePreviewFrame) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, frame::x, frame::start_x);
    recomp::set(rdram, task, frame::y, frame::rest_y);
    recomp::set(rdram, task, frame::picture, 0);
    recomp::set(rdram, task, frame::state, pv::sliding_in);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectCoursePreviewFrame);
}

// The states run from sliding_in to resting, back and forth between resting and course_chosen, and
// from either of these through leaving and frame_left to frame_removed. sliding_in is never
// entered again, so its arrival work is done once per frame task.
GAME_FUNC(0x8001D7B8, updateCharacterSelectCoursePreviewFrame) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    switch (recomp::get(rdram, task, frame::state)) {
    case pv::sliding_in: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, frame::x) - frame::step_in);
        recomp::set(rdram, task, frame::x, x);
        if (x < frame::rest_x + 1) {
            recomp::set(rdram, task, frame::x, frame::rest_x);
            recomp::set(rdram, task, frame::state, pv::resting);
            // The list cursor, title cursor and stats badge are created only when the frame has
            // arrived. The list cursor's task address is also kept in the shared list_cursor_task;
            // the other two results are dropped.
            recomp::set(rdram, list_cursor_task,
                        w::create(rdram, ctx, cv::initCharacterSelectCourseListCursor, priority::list_cursor));
            w::create(rdram, ctx, cv::initCharacterSelectCourseTitleCursor, priority::title_cursor);
            w::create(rdram, ctx, cv::initCharacterSelectCourseStatsBadge, priority::stats_badge);
        }
        break;
    }
    case pv::resting:
        w::count_at_rest(rdram);
        if (course_menu::menu_phase(rdram) == phase::chosen) recomp::set(rdram, task, frame::state, pv::course_chosen);
        if (course_menu::menu_phase(rdram) == phase::leaving) recomp::set(rdram, task, frame::state, pv::leaving);
        break;
    case pv::course_chosen:
        // The list is back: tell the flow the frame is too.
        if (course_menu::menu_phase(rdram) == phase::list_back) {
            // follow_phase waits for the same list_back value, so a panel held in course_chosen
            // has to see it before frame_back replaces it.
            recomp::set(rdram, task, frame::state, pv::resting);
            set_menu_phase(rdram, phase::frame_back);
        }
        if (course_menu::menu_phase(rdram) == phase::leaving) recomp::set(rdram, task, frame::state, pv::leaving);
        break;
    case pv::leaving: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, frame::x) + pv::leave_step);
        recomp::set(rdram, task, frame::x, x);
        // Passing gone_x does not remove the frame yet. It is still queued for drawing in this
        // update, and frame_left reports to the flow in the next one.
        if (x > pv::gone_x) recomp::set(rdram, task, frame::state, pv::frame_left);
        break;
    }
    case pv::frame_left:
        recomp::set(rdram, task, frame::state, pv::frame_removed);
        set_menu_phase(rdram, phase::frame_gone);
        break;
    default:
        break;
    }
    // Read after the switch so that the shared frame_state gets the state just chosen. It is
    // written before the removal, which leaves frame_removed readable there once the task is gone.
    const uint8_t s = recomp::get(rdram, task, frame::state);
    recomp::set(rdram, frame_state, s);
    if (s == pv::frame_removed) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCoursePreviewFrame, task);
}

GAME_FUNC(0x8001D2F0, drawCharacterSelectCoursePreviewFrame) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, frame::x), y = recomp::get(rdram, task, frame::y);
    // The race-type list's single course has a picture of its own.
    const bool single =
        recomp::get(rdram, race::game_mode) == race::mode_challenge && recomp::get(rdram, race::race_type) == 2;
    draw_picture(rdram, ctx, single ? single_course_picture : recomp::get(rdram, task, frame::picture), x, y, false);
    // draw_picture keeps its table base to itself, so the border needs its own lookup and its own
    // zero check.
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    if (table == 0) return;
    // The corners come after the picture and start 4 pixels outside its left and top edges; the
    // far ones sit at +140.
    w::sprite(rdram, ctx, table, x - 4, y - 4, 51);
    w::sprite(rdram, ctx, table, x - 4, y + 140, 56);
    w::sprite(rdram, ctx, table, x + 140, y - 4, 53);
    w::sprite(rdram, ctx, table, x + 140, y + 140, 58);
    // Eight pieces per side, 16 pixels apart. The first starts at +12 and the last at 12 + 112 =
    // 124, one step short of the far corners at 140.
    for (int32_t c = 0; c <= 112; c += 16) {
        w::sprite(rdram, ctx, table, x + 12 + c, y - 4, 52);
        w::sprite(rdram, ctx, table, x + 12 + c, y + 140, 57);
        w::sprite(rdram, ctx, table, x - 4, y + 12 + c, 54);
        w::sprite(rdram, ctx, table, x + 140, y + 12 + c, 55);
    }
}

// ---- Preview panels 1..9 ----
// Nine sets of game functions of their own, so that a mod can patch one
// panel alone; panel 9 is created by no list.

GAME_FUNC(0x8001DFA0, initCharacterSelectCoursePreviewPanel1) { init_panel(rdram, ctx, 1); }
// The number passed here must match the function's place in the cv tables: init_panel and
// update_panel pick entry n - 1, so panel 2 runs on entry 1 of each.
GAME_FUNC(0x8001DD80, updateCharacterSelectCoursePreviewPanel1) { update_panel(rdram, ctx, 1); }
GAME_FUNC(0x8001DB0C, drawCharacterSelectCoursePreviewPanel1) { draw_panel(rdram, ctx, 1); }
GAME_FUNC(0x8001E468, initCharacterSelectCoursePreviewPanel2) { init_panel(rdram, ctx, 2); }
GAME_FUNC(0x8001E258, updateCharacterSelectCoursePreviewPanel2) { update_panel(rdram, ctx, 2); }
GAME_FUNC(0x8001DFE4, drawCharacterSelectCoursePreviewPanel2) { draw_panel(rdram, ctx, 2); }
GAME_FUNC(0x8001E930, initCharacterSelectCoursePreviewPanel3) { init_panel(rdram, ctx, 3); }
GAME_FUNC(0x8001E720, updateCharacterSelectCoursePreviewPanel3) { update_panel(rdram, ctx, 3); }
GAME_FUNC(0x8001E4AC, drawCharacterSelectCoursePreviewPanel3) { draw_panel(rdram, ctx, 3); }
GAME_FUNC(0x8001EDF8, initCharacterSelectCoursePreviewPanel4) { init_panel(rdram, ctx, 4); }
GAME_FUNC(0x8001EBE8, updateCharacterSelectCoursePreviewPanel4) { update_panel(rdram, ctx, 4); }
GAME_FUNC(0x8001E974, drawCharacterSelectCoursePreviewPanel4) { draw_panel(rdram, ctx, 4); }
GAME_FUNC(0x8001F2C0, initCharacterSelectCoursePreviewPanel5) { init_panel(rdram, ctx, 5); }
GAME_FUNC(0x8001F0B0, updateCharacterSelectCoursePreviewPanel5) { update_panel(rdram, ctx, 5); }
GAME_FUNC(0x8001EE3C, drawCharacterSelectCoursePreviewPanel5) { draw_panel(rdram, ctx, 5); }
GAME_FUNC(0x8001F788, initCharacterSelectCoursePreviewPanel6) { init_panel(rdram, ctx, 6); }
GAME_FUNC(0x8001F578, updateCharacterSelectCoursePreviewPanel6) { update_panel(rdram, ctx, 6); }
GAME_FUNC(0x8001F304, drawCharacterSelectCoursePreviewPanel6) { draw_panel(rdram, ctx, 6); }
GAME_FUNC(0x8001FC50, initCharacterSelectCoursePreviewPanel7) { init_panel(rdram, ctx, 7); }
GAME_FUNC(0x8001FA40, updateCharacterSelectCoursePreviewPanel7) { update_panel(rdram, ctx, 7); }
GAME_FUNC(0x8001F7CC, drawCharacterSelectCoursePreviewPanel7) { draw_panel(rdram, ctx, 7); }
GAME_FUNC(0x80020118, initCharacterSelectCoursePreviewPanel8) { init_panel(rdram, ctx, 8); }
GAME_FUNC(0x8001FF08, updateCharacterSelectCoursePreviewPanel8) { update_panel(rdram, ctx, 8); }
GAME_FUNC(0x8001FC94, drawCharacterSelectCoursePreviewPanel8) { draw_panel(rdram, ctx, 8); }
GAME_FUNC(0x800205E0, initCharacterSelectCoursePreviewPanel9) { init_panel(rdram, ctx, 9); }
GAME_FUNC(0x800203D0, updateCharacterSelectCoursePreviewPanel9) { update_panel(rdram, ctx, 9); }
GAME_FUNC(0x8002015C, drawCharacterSelectCoursePreviewPanel9) { draw_panel(rdram, ctx, 9); }

// ---- The exit preview panel ----

using exitp = drimzel::menus::course_menu::exit_panel;

GAME_FUNC(0x80020AA0, initCharacterSelectCourseExitPreviewPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, exitp::x, panel::rest_x);
    recomp::set(rdram, task, exitp::y, panel::hidden_y);
    recomp::set(rdram, task, exitp::bounce, 0);
    recomp::set(rdram, task, exitp::state, pv::sliding_in);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectCourseExitPreviewPanel);
}

// Works like update_panel, except that arriving at shown_y starts a bounce before the panel comes
// to rest, and that the panel is wanted on the exit row alone, not on rows below a threshold.
GAME_FUNC(0x80020818, updateCharacterSelectCourseExitPreviewPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // This value from the start of the update is also the base for both bounce steps below.
    const int16_t y = recomp::get(rdram, task, exitp::y);
    uint8_t s = recomp::get(rdram, task, exitp::state);
    // The exit row is the one right after the courses: with 5 courses on rows 0 to 4 it is row 5.
    // If the cursor leaves it during a bounce, the bounce finishes first and the panel slides up
    // afterwards.
    const bool shown = w::on_exit_row(rdram);
    // The bounce (states 6 and 7) is not interrupted.
    if (y != (shown ? panel::shown_y : panel::hidden_y) && s < pv::bounce_up) s = shown ? pv::showing : pv::hiding;
    else if (s < pv::course_chosen) s = pv::resting;
    recomp::set(rdram, task, exitp::state, s);

    switch (s) {
    case pv::hiding:
        if (slide_y(rdram, task, exitp::y, -panel::slide_step, panel::hidden_y))
            recomp::set(rdram, task, exitp::state, pv::resting);
        break;
    case pv::showing:
        if (slide_y(rdram, task, exitp::y, panel::slide_step, panel::shown_y)) {
            // The height is set before bounce_up runs in the next update. Until the bounce has
            // died out the panel does not count itself at rest.
            recomp::set(rdram, task, exitp::bounce, exitp::first_bounce);
            recomp::set(rdram, task, exitp::state, pv::bounce_up);
        }
        break;
    case pv::resting:
    case pv::course_chosen:
        follow_phase(rdram, task, exitp::state);
        break;
    case pv::leaving:
        recomp::set(rdram, task, exitp::x, (int16_t)(recomp::get(rdram, task, exitp::x) + pv::leave_step));
        break;
    case pv::bounce_up:
        recomp::set(rdram, task, exitp::y, (int16_t)(y - recomp::get(rdram, task, exitp::bounce)));
        recomp::set(rdram, task, exitp::state, pv::bounce_down);
        break;
    case pv::bounce_down: {
        // Comes down by the same amount it went up, so y is back at shown_y exactly. The height
        // may be halved only after this, or the panel would drift from its resting place.
        recomp::set(rdram, task, exitp::y, (int16_t)(y + recomp::get(rdram, task, exitp::bounce)));
        const uint16_t step = (uint16_t)(recomp::get(rdram, task, exitp::bounce) >> 1);
        recomp::set(rdram, task, exitp::bounce, step);
        // A starting height of 4 gives bounces of 4, 2 and 1, each taking one update up and one
        // down; the next halving yields 0 and the panel rests after six updates.
        recomp::set(rdram, task, exitp::state, step != 0 ? pv::bounce_up : pv::resting);
        break;
    }
    default:
        break;
    }
    // As with the numbered panels, the removal waits until x has passed gone_x, and the early
    // return skips the draw.
    if (recomp::get(rdram, task, exitp::state) == pv::leaving && recomp::get(rdram, task, exitp::x) > pv::gone_x) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCourseExitPreviewPanel, task);
}

GAME_FUNC(0x80020624, drawCharacterSelectCourseExitPreviewPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    draw_picture(rdram, ctx, exit_picture, recomp::get(rdram, task, exitp::x), recomp::get(rdram, task, exitp::y),
                 true);
}
