// The course menu's two course lists: the unlocked list, whose length grows
// with `menuPassLevel`, and the limited list of the race-type entries. Each
// slides its rows in one after another, builds the preview widgets once the
// last row has joined, answers the flow's `menuPhase` by sliding the other
// rows away and raising the chosen row (the row under the cursor), opens the
// panel widgets of the chosen course, and brings everything back or slides
// out. Neither reads the controller.
#include "course_menu_widgets.hpp"
#include "game/menus/course_menu.hpp"

namespace ct = drimzel::callback_tasks;

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_menu;
namespace cv = drimzel::menus::course_menu::vram;
namespace w = drimzel::menus::course_menu::widget;
namespace race = drimzel::race;
namespace pak = drimzel::controller_pak;
using cl = drimzel::menus::course_menu::course_list;

namespace {

int16_t get_x(uint8_t* rdram, GameAddr task, uint32_t r) { return recomp::get(rdram, task, cl::x[r]); }
int16_t get_y(uint8_t* rdram, GameAddr task, uint32_t r) { return recomp::get(rdram, task, cl::y[r]); }
void move_x(uint8_t* rdram, GameAddr task, uint32_t r, int32_t by) {
    recomp::set(rdram, task, cl::x[r], (int16_t)(get_x(rdram, task, r) + by));
}
void move_y(uint8_t* rdram, GameAddr task, uint32_t r, int32_t by) {
    recomp::set(rdram, task, cl::y[r], (int16_t)(get_y(rdram, task, r) + by));
}
uint8_t state(uint8_t* rdram, GameAddr task) { return recomp::get(rdram, task, cl::state); }
void set_state(uint8_t* rdram, GameAddr task, uint8_t s) { recomp::set(rdram, task, cl::state, s); }

// The row under the cursor, which the flow keeps inside the list.
uint32_t chosen(uint8_t* rdram) { return (uint32_t)(int32_t)w::cursor_row(rdram); }
// Row 0, or row 1 while row 0 is the chosen one: the row that says when the
// others have gone or are back.
uint32_t reference_row(uint8_t* rdram) { return chosen(rdram) == 0 ? 1 : 0; }

void init_list(uint8_t* rdram, recomp_context* ctx, ListLayout layout, uint32_t rows, uint32_t update) {
    const GameAddr task = task_argument(rdram, ctx);
    for (uint32_t r = 0; r < rows; r++) {
        recomp::set(rdram, task, cl::x[r], cl::start_x);
        recomp::set(rdram, task, cl::y[r], (int16_t)(layout.y + (int32_t)r * layout.spacing));
    }
    recomp::set(rdram, task, cl::base_y, layout.y);
    recomp::set(rdram, task, cl::spacing, layout.spacing);
    set_state(rdram, task, list::sliding_in);
    recomp::set(rdram, task, cl::counter, 0);
    recomp::set(rdram, task, cl::shown, 1);
    ct::set_state(rdram, ctx, task, update);
}

// One frame of the slide-in of rows 0..shown - 1; a row joins every second
// frame until `rows` take part. True in the frame the last row joins; the
// state becomes idle in a frame in which no row moved.
bool slide_in(uint8_t* rdram, GameAddr task, uint32_t rows) {
    bool moved = false;
    const uint32_t shown = recomp::get(rdram, task, cl::shown);
    for (uint32_t r = 0; r < shown; r++) {
        const int16_t x = get_x(rdram, task, r);
        if (x >= cl::rest_x) continue;
        const int16_t next = (int16_t)(x + cl::step_in);
        recomp::set(rdram, task, cl::x[r], next > cl::rest_x ? cl::rest_x : next);
        moved = true;
    }
    const uint8_t counter = (uint8_t)(recomp::get(rdram, task, cl::counter) + 1);
    recomp::set(rdram, task, cl::counter, counter);
    bool complete = false;
    if (counter % 2 == 0 && shown < rows) {
        recomp::set(rdram, task, cl::shown, (uint8_t)(shown + 1));
        complete = shown + 1 == rows;
    }
    if (!moved) set_state(rdram, task, list::idle);
    return complete;
}

// Every row of 0..last - 1 but the chosen one moves by `by`.
void move_others(uint8_t* rdram, GameAddr task, uint32_t last, int32_t by) {
    const uint32_t c = chosen(rdram);
    for (uint32_t r = 0; r < last; r++)
        if (r != c) move_x(rdram, task, r, by);
}
bool others_gone(uint8_t* rdram, GameAddr task) { return get_x(rdram, task, reference_row(rdram)) < cl::gone_below; }
bool others_back(uint8_t* rdram, GameAddr task) { return get_x(rdram, task, reference_row(rdram)) >= cl::rest_x; }

// The chosen row rises by the spacing a frame to `to`; true on arrival.
bool chosen_up(uint8_t* rdram, GameAddr task, int16_t to) {
    const uint32_t c = chosen(rdram);
    move_y(rdram, task, c, -(int32_t)recomp::get(rdram, task, cl::spacing));
    if (get_y(rdram, task, c) >= to + 1) return false;
    recomp::set(rdram, task, cl::y[c], to);
    return true;
}
// And goes back down to its place; true on arrival.
bool chosen_down(uint8_t* rdram, GameAddr task) {
    const uint32_t c = chosen(rdram);
    const int32_t spacing = recomp::get(rdram, task, cl::spacing);
    const int16_t place = (int16_t)(recomp::get(rdram, task, cl::base_y) + (int32_t)c * spacing);
    move_y(rdram, task, c, spacing);
    if (get_y(rdram, task, c) < place) return false;
    recomp::set(rdram, task, cl::y[c], place);
    return true;
}

// The frame is stored for the panels; its priority and the panels' vary by
// list.
void create_frame(uint8_t* rdram, recomp_context* ctx, int32_t priority) {
    recomp::set(rdram, preview_frame_task, w::create(rdram, ctx, cv::initCharacterSelectCoursePreviewFrame, priority));
}
void create_exit_popup(uint8_t* rdram, recomp_context* ctx, int32_t priority) {
    recomp::set(rdram, popup_task, w::create(rdram, ctx, cv::initCharacterSelectCourseExitPopup, priority));
}

// The palette byte of a row: 255 on the chosen row while the choice timer
// is 1, 3, 5 or 7, so it flashes until the timer reaches 8.
int32_t row_palette(uint8_t* rdram, uint32_t r) {
    const uint8_t t = recomp::get(rdram, choice_timer);
    return r == chosen(rdram) && (t & 1) != 0 && t < 8 ? list::flash_palette : 0;
}

// The number of rows the limited list shows: three courses and the exit
// row, or one course and the exit row from race type 2 on.
uint32_t limited_rows(uint8_t* rdram) { return recomp::get(rdram, race::race_type) < 2 ? cl::limited_rows : 2; }

} // namespace

// ---- The unlocked list ----

GAME_FUNC(0x8001C83C, initCharacterSelectUnlockedCourseList) {
    init_list(rdram, ctx, unlocked_layout(recomp::get(rdram, pass_level)), cl::rows,
              cv::updateCharacterSelectUnlockedCourseList);
}

GAME_FUNC(0x8001C158, updateCharacterSelectUnlockedCourseList) {
    const GameAddr task = task_argument(rdram, ctx);
    const uint8_t p = course_menu::menu_phase(rdram);
    const uint32_t count = recomp::get(rdram, course_count);
    switch (state(rdram, task)) {
    case list::sliding_in:
        if (slide_in(rdram, task, count + 1)) {
            // The preview widgets, once the exit row has started.
            const uint8_t progress = recomp::get(rdram, pass_level);
            create_frame(rdram, ctx, priority::unlocked_frame);
            for (uint32_t n = 1; n <= 8; n++) {
                if (n > 5 && progress < n - 5) break;
                w::create(rdram, ctx, cv::initCharacterSelectCoursePreviewPanel[n - 1],
                          priority::unlocked_first_panel + (int32_t)n - 1);
            }
            w::create(rdram, ctx, cv::initCharacterSelectCourseExitPreviewPanel, priority::unlocked_exit_panel);
        }
        break;
    case list::idle:
        if (p == phase::chosen) set_state(rdram, task, list::others_out);
        if (p == phase::leaving) set_state(rdram, task, list::leaving);
        break;
    case list::others_out:
        move_others(rdram, task, cl::rows, -cl::step_out);
        if (others_gone(rdram, task)) set_state(rdram, task, list::chosen_up);
        break;
    case list::chosen_up:
        if (chosen_up(rdram, task, cl::raised_y)) {
            set_state(rdram, task, list::waiting);
            if (recomp::get(rdram, race::game_mode) == race::mode_time_trial) {
                create_exit_popup(rdram, ctx, priority::unlocked_exit_popup);
                w::create(rdram, ctx, cv::initCharacterSelectCourseRecordsPopup, priority::unlocked_records_popup);
            } else {
                w::create(rdram, ctx, cv::initCharacterSelectCoursePlayerStatsPanel, priority::stats_panel);
                w::create(rdram, ctx, cv::initCharacterSelectCourseSubmenuFrame, priority::submenu_frame);
            }
        }
        break;
    case list::waiting:
        if (p == phase::panel_gone) set_state(rdram, task, list::chosen_down);
        if (p == phase::leaving) set_state(rdram, task, list::leaving);
        break;
    case list::chosen_down:
        if (chosen_down(rdram, task)) set_state(rdram, task, list::others_back);
        break;
    case list::others_back:
        move_others(rdram, task, count + 1, cl::step_out);
        if (others_back(rdram, task)) {
            set_state(rdram, task, list::idle);
            set_menu_phase(rdram, phase::list_back);
        }
        break;
    case list::leaving:
        for (uint32_t r = 0; r <= count; r++) move_x(rdram, task, r, -cl::step_out);
        break;
    default:
        break;
    }
    // Once row 0 has gone the others have too (they left first when a
    // course was chosen).
    if (state(rdram, task) == list::leaving && get_x(rdram, task, 0) < cl::gone_below) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCourseListOptions, task);
}

// Each row's sprite (row 0, the courses, the exit row by the number of
// players) and, beside a course, its number or, for one player, the badge
// of his best place on it.
GAME_FUNC(0x8001BD70, drawCharacterSelectCourseListOptions) {
    const GameAddr task = task_argument(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    if (table == 0) return;
    const uint32_t count = recomp::get(rdram, course_count), shown = recomp::get(rdram, task, cl::shown);
    const bool one_player = recomp::get(rdram, race::player_count) < 2;
    const uint32_t list = unlocked_lists + unlocked_list_bytes * recomp::get(rdram, pass_level);
    for (uint32_t i = 0; i < shown; i++) {
        const int32_t x = get_x(rdram, task, i), y = get_y(rdram, task, i);
        const int32_t row_sprite = i == 0 ? 28 : i == count ? (one_player ? 27 : 30) : 18 + (int32_t)i;
        w::sprite(rdram, ctx, table, x, y, row_sprite, row_palette(rdram, i));
        if (i == count) continue;
        uint8_t place = 0;
        const int16_t course = (int16_t)recomp::mem_hu(rdram, list + 2 * i);
        // Mended: the game reads the best place at whatever id the list
        // holds; an id outside the save record's 11 courses counts as never
        // placed instead of a byte of another field.
        if (one_player && course >= 0 && course < (int16_t)pak::save_record::course_slots)
            place = recomp::get(rdram, pak::save_data(0), pak::save_record::best_places[(uint32_t)course]);
        const GameAddr badges = place != 0 ? asset_slot_base(rdram, ctx, icons_slot) : 0;
        if (badges != 0) w::sprite(rdram, ctx, badges, x - 16, y, 26 + (int32_t)i, place + 6);
        else if (place == 0) w::sprite(rdram, ctx, table, x - 16, y, 41 + (int32_t)i);
    }
}

// ---- The limited list ----

GAME_FUNC(0x8001D254, initCharacterSelectLimitedCourseList) {
    init_list(rdram, ctx, limited_layout, cl::limited_rows, cv::updateCharacterSelectLimitedCourseList);
}

GAME_FUNC(0x8001CC10, updateCharacterSelectLimitedCourseList) {
    const GameAddr task = task_argument(rdram, ctx);
    const uint8_t p = course_menu::menu_phase(rdram);
    const uint32_t rows = limited_rows(rdram), shown = recomp::get(rdram, task, cl::shown);
    switch (state(rdram, task)) {
    case list::sliding_in:
        if (slide_in(rdram, task, rows)) {
            create_frame(rdram, ctx, priority::limited_frame);
            if (rows == cl::limited_rows) {
                w::create(rdram, ctx, cv::initCharacterSelectCoursePreviewPanel[0], priority::limited_first_panel);
                w::create(rdram, ctx, cv::initCharacterSelectCoursePreviewPanel[1], priority::limited_first_panel + 1);
            }
            w::create(rdram, ctx, cv::initCharacterSelectCourseExitPreviewPanel, priority::limited_exit_panel);
            w::create(rdram, ctx, cv::initCharacterSelectCourseRecordsFrame, priority::records_frame);
        }
        break;
    case list::idle:
        if (p == phase::leaving) set_state(rdram, task, list::leaving);
        if (p == phase::chosen) set_state(rdram, task, list::others_out);
        break;
    case list::others_out:
        move_others(rdram, task, shown, -cl::step_out);
        if (others_gone(rdram, task)) set_state(rdram, task, list::chosen_up);
        break;
    case list::chosen_up:
        if (chosen_up(rdram, task, cl::limited_raised_y)) {
            set_state(rdram, task, list::waiting);
            w::create(rdram, ctx, cv::initCharacterSelectCourseRecordsPopup, priority::limited_records_popup);
            create_exit_popup(rdram, ctx, priority::limited_exit_popup);
        }
        break;
    case list::waiting:
        if (p == phase::panel_gone) set_state(rdram, task, list::chosen_down);
        if (p == phase::leaving) set_state(rdram, task, list::chosen_out);
        break;
    case list::chosen_down:
        if (chosen_down(rdram, task)) set_state(rdram, task, list::others_back);
        break;
    case list::others_back:
        move_others(rdram, task, rows, cl::step_out);
        if (others_back(rdram, task)) {
            set_state(rdram, task, list::idle);
            set_menu_phase(rdram, phase::list_back);
        }
        break;
    case list::leaving:
        for (uint32_t r = 0; r < shown; r++) move_x(rdram, task, r, -cl::step_out);
        if (get_x(rdram, task, 0) < cl::gone_below) set_state(rdram, task, list::left);
        break;
    case list::left:
        set_state(rdram, task, list::removed);
        break;
    case list::chosen_out: {
        const uint32_t c = chosen(rdram);
        move_x(rdram, task, c, -cl::step_out);
        if (get_x(rdram, task, c) < cl::gone_below) set_state(rdram, task, list::left);
        break;
    }
    default:
        break;
    }
    if (state(rdram, task) == list::removed) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectLimitedCourseListOptions, task);
}

// Row 0's sprite tells race type 2 from the higher ones; the exit row is
// row 3, or row 1 with the single course.
GAME_FUNC(0x8001C96C, drawCharacterSelectLimitedCourseListOptions) {
    const GameAddr task = task_argument(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    if (table == 0) return;
    const uint8_t type = recomp::get(rdram, race::race_type);
    const uint32_t exit_row = type < 2 ? 3 : 1, shown = recomp::get(rdram, task, cl::shown);
    for (uint32_t n = 0; n < shown; n++) {
        const int32_t x = get_x(rdram, task, n), y = get_y(rdram, task, n);
        const int32_t row_sprite = n == 0 ? (type == 2 ? 29 : 28) : n == exit_row ? 32 : 18 + (int32_t)n;
        w::sprite(rdram, ctx, table, x, y, row_sprite, row_palette(rdram, n));
        if (n != exit_row) w::sprite(rdram, ctx, table, x - 16, y, 41 + (int32_t)n);
    }
}
