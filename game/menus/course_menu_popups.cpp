// The submenu of a chosen course: the submenu frame and the records frame
// that slide in from the left, the name popup (course name and a blinking
// prompt), the description popup, the exit popup of the records screens,
// the two-choice confirm cursor, and the records popup with the five best
// entries of port 0's save record for the course.
#include "course_menu_widgets.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/menus/course_menu.hpp"
#include "game/race/race_hud.hpp"

namespace ct = drimzel::callback_tasks;

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_menu;
namespace cv = drimzel::menus::course_menu::vram;
namespace w = drimzel::menus::course_menu::widget;
namespace race = drimzel::race;
namespace pak = drimzel::controller_pak;
using save = drimzel::controller_pak::save_record;

namespace {

constexpr int16_t slide_step = 32;

void glyphs(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, GameAddr text, int32_t alpha) {
    recomp::call(rdram, ctx, drawMenuGlyphScript, x, y, text, 1, alpha, 0);
}

// The prompt icon: sprite 5 for the first 8 frames of the counter, 6 for
// the next 8.
void prompt_icon(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, uint8_t counter) {
    const GameAddr icons = asset_slot_base(rdram, ctx, icons_slot);
    if (icons != 0) w::sprite(rdram, ctx, icons, x, y, counter < 8 ? 5 : 6);
}

// The submenu frame and the records frame share one picture: four quarters
// of 64 pixels.
void draw_frame(uint8_t* rdram, recomp_context* ctx) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, sliding_frame::x), y = recomp::get(rdram, task, sliding_frame::y);
    w::sprite(rdram, ctx, table, x, y, 3);
    w::sprite(rdram, ctx, table, x + 64, y, 4);
    w::sprite(rdram, ctx, table, x, y + 64, 5);
    w::sprite(rdram, ctx, table, x + 64, y + 64, 6);
}

void init_frame(uint8_t* rdram, recomp_context* ctx, int16_t x, int16_t y, uint32_t update) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, sliding_frame::x, x);
    recomp::set(rdram, task, sliding_frame::y, y);
    recomp::set(rdram, task, sliding_frame::state, 0);
    ct::set_state(rdram, ctx, task, update);
}

// x moved by step; true once it reached `to` (it is then set to `to`), for
// a slide to the right, or passed below `below` for a slide to the left.
bool slide_right(uint8_t* rdram, GameAddr task, recomp::Field<int16_t> x, int16_t to) {
    const int16_t v = (int16_t)(recomp::get(rdram, task, x) + slide_step);
    recomp::set(rdram, task, x, v >= to ? to : v);
    return v >= to;
}
bool slide_left(uint8_t* rdram, GameAddr task, recomp::Field<int16_t> x, int16_t below) {
    const int16_t v = (int16_t)(recomp::get(rdram, task, x) - slide_step);
    recomp::set(rdram, task, x, v);
    return v < below;
}

bool closing_or_leaving(uint8_t p) { return p == phase::closing || p == phase::leaving; }

} // namespace

// ---- The submenu frame ----

using sf = drimzel::menus::course_menu::sliding_frame;

GAME_FUNC(0x80021B20, initCharacterSelectCourseSubmenuFrame) {
    init_frame(rdram, ctx, -264, -24, cv::updateCharacterSelectCourseSubmenuFrame);
}

GAME_FUNC(0x800219E4, updateCharacterSelectCourseSubmenuFrame) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    switch (recomp::get(rdram, task, sf::state)) {
    case 0:
        if (slide_right(rdram, task, sf::x, sf::rest_x)) {
            recomp::set(rdram, task, sf::state, 1);
            recomp::set(rdram, popup_task,
                        w::create(rdram, ctx, cv::initCharacterSelectCourseNamePopup, priority::name_popup));
        }
        break;
    case 1:
        if (closing_or_leaving(course_menu::menu_phase(rdram))) recomp::set(rdram, task, sf::state, 2);
        break;
    case 2:
        if (slide_left(rdram, task, sf::x, -263)) recomp::set(rdram, task, sf::state, 3);
        break;
    case 3:
        recomp::set(rdram, task, sf::state, 4);
        break;
    default:
        break;
    }
    if (recomp::get(rdram, task, sf::state) == 4) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCourseSubmenuFrame, task);
}

GAME_FUNC(0x800218A4, drawCharacterSelectCourseSubmenuFrame) { draw_frame(rdram, ctx); }

// ---- The records frame ----

GAME_FUNC(0x80021E70, initCharacterSelectCourseRecordsFrame) {
    init_frame(rdram, ctx, -296, 8, cv::updateCharacterSelectCourseRecordsFrame);
}

GAME_FUNC(0x80021C98, updateCharacterSelectCourseRecordsFrame) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint8_t p = course_menu::menu_phase(rdram);
    switch (recomp::get(rdram, task, sf::state)) {
    case 0:
        if (slide_right(rdram, task, sf::x, sf::rest_x)) {
            recomp::set(rdram, task, sf::state, 1);
            w::create(rdram, ctx, cv::initCharacterSelectCourseDescriptionPopup, priority::description_popup);
        }
        break;
    case 1:
        if (p == phase::leaving) recomp::set(rdram, task, sf::state, 5);
        else if (p == phase::chosen) recomp::set(rdram, task, sf::state, 2);
        break;
    case 2:
        if (slide_left(rdram, task, sf::x, -295)) {
            recomp::set(rdram, task, sf::x, -296);
            recomp::set(rdram, task, sf::state, 3);
        }
        break;
    case 3:
        if (p == phase::list_back) recomp::set(rdram, task, sf::state, 4);
        break;
    case 4:
        // Back in place; the description popup is still there.
        if (slide_right(rdram, task, sf::x, sf::rest_x)) recomp::set(rdram, task, sf::state, 1);
        break;
    case 5:
        if (slide_left(rdram, task, sf::x, -263)) recomp::set(rdram, task, sf::state, 6);
        break;
    case 6:
        recomp::set(rdram, task, sf::state, 7);
        break;
    default:
        break;
    }
    if (recomp::get(rdram, task, sf::state) == 7) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCourseRecordsFrame, task);
}

GAME_FUNC(0x80021B58, drawCharacterSelectCourseRecordsFrame) { draw_frame(rdram, ctx); }

// ---- The name popup and the exit popup ----
// Both exchange their state and counter with the flow through popup_state
// and popup_counter, and clear the popup's task word when they go.

using tp = drimzel::menus::course_menu::text_popup;

namespace {

void init_popup(uint8_t* rdram, recomp_context* ctx, int16_t x, int16_t y, uint32_t update) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, tp::x, x);
    recomp::set(rdram, task, tp::y, y);
    recomp::set(rdram, task, tp::alpha, 0);
    recomp::set(rdram, task, tp::state, popup::delay);
    recomp::set(rdram, task, tp::counter, 0);
    ct::set_state(rdram, ctx, task, update);
}

// The state the flow wrote wins, with the counter it wrote.
void take_flow_state(uint8_t* rdram, GameAddr task) {
    if (recomp::get(rdram, popup_state) != recomp::get(rdram, task, tp::state)) {
        recomp::set(rdram, task, tp::state, recomp::get(rdram, popup_state));
        recomp::set(rdram, task, tp::counter, recomp::get(rdram, popup_counter));
    }
}

// Two frames of nothing, then the state after it.
void delay(uint8_t* rdram, GameAddr task, uint8_t after) {
    if (recomp::get(rdram, task, tp::counter) == 0) {
        recomp::set(rdram, task, tp::counter, 1);
    } else if (recomp::get(rdram, task, tp::counter) == 1) {
        recomp::set(rdram, task, tp::state, after);
        recomp::set(rdram, task, tp::counter, 0);
    }
}

void fade_in(uint8_t* rdram, GameAddr task, uint8_t after) {
    if (w::fade_in(rdram, task, tp::alpha, popup_fade_step)) recomp::set(rdram, task, tp::state, after);
}

// States 2 to 5, which the two popups share; `gone_below` is where the
// slide out ends.
void waiting_states(uint8_t* rdram, GameAddr task, int16_t gone_below) {
    const uint8_t p = course_menu::menu_phase(rdram);
    const uint8_t c = recomp::get(rdram, task, tp::counter);
    switch (recomp::get(rdram, task, tp::state)) {
    case popup::waiting:
        recomp::set(rdram, task, tp::counter, (uint8_t)((c + 1) & 15));
        if (p == phase::closing) recomp::set(rdram, task, tp::state, popup::leaving);
        break;
    case popup::confirming:
        recomp::set(rdram, task, tp::counter, 0);
        break;
    case popup::answered:
        // The flow waits for 4 before it moves the phase on.
        recomp::set(rdram, task, tp::counter, (uint8_t)(c + 1));
        if (closing_or_leaving(p)) recomp::set(rdram, task, tp::state, popup::leaving);
        break;
    case popup::leaving:
        if (slide_left(rdram, task, tp::x, gone_below)) recomp::set(rdram, task, tp::state, popup::gone);
        break;
    default:
        break;
    }
}

// Hands the state and counter to the flow; a popup that has gone removes
// itself and clears what it shared.
void publish_or_remove(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t draw) {
    const uint8_t s = recomp::get(rdram, task, tp::state);
    recomp::set(rdram, popup_state, s);
    recomp::set(rdram, popup_counter, recomp::get(rdram, task, tp::counter));
    if (s == popup::gone) {
        w::remove(rdram, ctx, task);
        recomp::set(rdram, popup_task, 0u);
        recomp::set(rdram, popup_state, 0);
        recomp::set(rdram, popup_counter, 0);
        return;
    }
    w::queue_draw(rdram, ctx, draw, task);
}

} // namespace

GAME_FUNC(0x8002215C, initCharacterSelectCourseNamePopup) {
    init_popup(rdram, ctx, -132, -20, cv::updateCharacterSelectCourseNamePopup);
}

GAME_FUNC(0x80021F80, updateCharacterSelectCourseNamePopup) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    take_flow_state(rdram, task);
    switch (recomp::get(rdram, task, tp::state)) {
    case popup::delay:
        delay(rdram, task, popup::fading_in);
        break;
    case popup::fading_in:
        fade_in(rdram, task, popup::waiting);
        break;
    default:
        waiting_states(rdram, task, -255);
        break;
    }
    publish_or_remove(rdram, ctx, task, cv::drawCharacterSelectCourseNamePopup);
}

GAME_FUNC(0x80021EA8, drawCharacterSelectCourseNamePopup) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, tp::x), y = recomp::get(rdram, task, tp::y);
    const uint32_t r = (uint32_t)(int32_t)w::cursor_row(rdram);
    glyphs(rdram, ctx, x, y, course_names + course_name_bytes * r, recomp::get(rdram, task, tp::alpha));
    if (recomp::get(rdram, task, tp::state) == popup::waiting)
        prompt_icon(rdram, ctx, x + 96, y + 64, recomp::get(rdram, task, tp::counter));
}

GAME_FUNC(0x800235E0, initCharacterSelectCourseExitPopup) {
    init_popup(rdram, ctx, -264, 40, cv::updateCharacterSelectCourseExitPopup);
}

GAME_FUNC(0x80023434, updateCharacterSelectCourseExitPopup) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    take_flow_state(rdram, task);
    if (recomp::get(rdram, task, tp::state) == popup::delay) {
        // Slides in instead of fading, straight into waiting.
        if (slide_right(rdram, task, tp::x, sf::rest_x)) recomp::set(rdram, task, tp::state, popup::waiting);
    } else {
        waiting_states(rdram, task, -263);
    }
    publish_or_remove(rdram, ctx, task, cv::drawCharacterSelectCourseExitPopup);
}

GAME_FUNC(0x8002332C, drawCharacterSelectCourseExitPopup) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, tp::x), y = recomp::get(rdram, task, tp::y);
    const GameAddr table = asset_slot_base(rdram, ctx, screen_slot);
    if (table != 0) w::sprite(rdram, ctx, table, x, y, 40);
    if (recomp::get(rdram, task, tp::state) == popup::delay) return;
    glyphs(rdram, ctx, x + 4, y + 4, exit_popup_text, full_alpha);
    prompt_icon(rdram, ctx, x + 100, y + 4, recomp::get(rdram, task, tp::counter));
}

// ---- The description popup ----

namespace {
namespace describe {
constexpr uint8_t delay = 0, fading_in = 1, shown = 2, leaving = 3, away = 4, returning = 5, left = 7, gone = 8;
} // namespace describe
} // namespace

GAME_FUNC(0x80022464, initCharacterSelectCourseDescriptionPopup) {
    init_popup(rdram, ctx, -132, 12, cv::updateCharacterSelectCourseDescriptionPopup);
}

GAME_FUNC(0x80022274, updateCharacterSelectCourseDescriptionPopup) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint8_t p = course_menu::menu_phase(rdram);
    switch (recomp::get(rdram, task, tp::state)) {
    case describe::delay:
        delay(rdram, task, describe::fading_in);
        break;
    case describe::fading_in:
        fade_in(rdram, task, describe::shown);
        break;
    case describe::shown:
        if (p == phase::leaving || p == phase::chosen) recomp::set(rdram, task, tp::state, describe::leaving);
        break;
    case describe::leaving:
        if (slide_left(rdram, task, tp::x, -287))
            recomp::set(rdram, task, tp::state, p == phase::leaving ? describe::left : describe::away);
        break;
    case describe::away:
        if (p == phase::list_back) recomp::set(rdram, task, tp::state, describe::returning);
        break;
    case describe::returning:
        // It left in steps of 32, so it comes back to -132 exactly.
        if (slide_right(rdram, task, tp::x, -132)) recomp::set(rdram, task, tp::state, describe::shown);
        break;
    case describe::left:
        recomp::set(rdram, task, tp::state, describe::gone);
        break;
    default:
        break;
    }
    if (recomp::get(rdram, task, tp::state) == describe::gone) {
        w::remove(rdram, ctx, task);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCourseDescriptionPopup, task);
}

// Rows 0..2 have texts of their own with race types 0 and 1, only row 0
// with the others; every other row shows the fixed text.
GAME_FUNC(0x80022198, drawCharacterSelectCourseDescriptionPopup) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t r = w::cursor_row(rdram);
    const uint8_t type = recomp::get(rdram, race::race_type);
    GameAddr text = fixed_description;
    if (type == 0 && r >= 0 && r <= 2) text = target_time_descriptions + 116 * (uint32_t)r;
    else if (type == 1 && r >= 0 && r <= 2) text = score_attack_descriptions + 96 * (uint32_t)r;
    else if (type >= 2 && r == 0) text = trick_attack_descriptions;
    glyphs(rdram, ctx, recomp::get(rdram, task, tp::x), recomp::get(rdram, task, tp::y), text,
           recomp::get(rdram, task, tp::alpha));
}

// ---- The confirm cursor ----

using cc = drimzel::menus::course_menu::confirm_cursor;

GAME_FUNC(0x800227A0, initCharacterSelectCourseConfirmCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, cc::x, cc::start_x);
    recomp::set(rdram, task, cc::first_y, cc::start_y);
    recomp::set(rdram, task, cc::second_y, cc::start_y);
    recomp::set(rdram, task, cc::opening, 0);
    ct::set_state(rdram, ctx, task, cv::updateCharacterSelectCourseConfirmCursor);
}

GAME_FUNC_ALTERED(0x8002262C, updateCharacterSelectCourseConfirmCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    int16_t c = recomp::get(rdram, choice);
    auto move = [&](recomp::Field<int16_t> y, int32_t by) {
        recomp::set(rdram, task, y, (int16_t)(recomp::get(rdram, task, y) + by));
    };
    if (c == confirm::opening_first || c == confirm::opening_second) {
        // The first choice moves down 16 pixels, the second 32.
        const int16_t open = (int16_t)(recomp::get(rdram, task, cc::opening) + 8);
        recomp::set(rdram, task, cc::opening, open);
        if (open < 24) move(cc::first_y, 8);
        move(cc::second_y, 8);
        if (open == cc::open) {
            c = (int16_t)(c + 2);
            recomp::set(rdram, choice, c);
            recomp::set(rdram, task, cc::blink, 0);
            recomp::set(rdram, task, cc::blink_alpha, full_alpha);
        }
    } else if (c >= confirm::took_first && recomp::get(rdram, task, cc::opening) != 0) {
        // Mended: the game closes on past 0, and only a draw that sees exactly
        // 0 removes the cursor, so a frame that was not drawn left it in the
        // task pool for good; here a closed cursor waits for the draw.
        const int16_t open = (int16_t)(recomp::get(rdram, task, cc::opening) - 8);
        recomp::set(rdram, task, cc::opening, open);
        if (open < 16) move(cc::first_y, -8);
        move(cc::second_y, -8);
    }
    if (c == confirm::first || c == confirm::second) w::blink_step(rdram, task, cc::blink_alpha, cc::blink);
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCourseConfirmCursor, task);
}

// The draw removes the cursor once it has closed, so that happens only on
// frames that are drawn.
GAME_FUNC(0x800224A0, drawCharacterSelectCourseConfirmCursor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t c = recomp::get(rdram, choice);
    const GameAddr icons = asset_slot_base(rdram, ctx, icons_slot);
    if (c != confirm::closed && icons != 0) {
        const int32_t x = recomp::get(rdram, task, cc::x);
        const int32_t y1 = recomp::get(rdram, task, cc::first_y), y2 = recomp::get(rdram, task, cc::second_y);
        const bool first_marked = (c & 1) != 0;
        w::sprite_alpha(rdram, ctx, icons, x, y2, 24, first_marked ? 96 : 256);
        w::sprite_alpha(rdram, ctx, icons, x, y1, 23, first_marked ? 256 : 96);
        if (c == confirm::first || c == confirm::second)
            w::sprite_alpha(rdram, ctx, icons, x, y1 + 16 * c - 48, 18, recomp::get(rdram, task, cc::blink_alpha));
    }
    if (c >= confirm::took_first && recomp::get(rdram, task, cc::opening) == 0) w::remove(rdram, ctx, task);
}

// ---- The records popup ----

using rp = drimzel::menus::course_menu::sliding_frame;

namespace {

// The offset the time tables and the popup stand at in game mode 2 and in
// game mode 1 with race type 0.
bool time_layout(uint8_t* rdram) {
    const uint8_t mode = recomp::get(rdram, race::game_mode);
    return mode == race::mode_time_trial || (mode == race::mode_challenge && recomp::get(rdram, race::race_type) == 0);
}

} // namespace

GAME_FUNC(0x800232F4, initCharacterSelectCourseRecordsPopup) {
    init_frame(rdram, ctx, -240, -64, cv::updateCharacterSelectCourseRecordsPopup);
}

GAME_FUNC(0x80023198, updateCharacterSelectCourseRecordsPopup) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    switch (recomp::get(rdram, task, rp::state)) {
    case 0:
        if (slide_right(rdram, task, rp::x, time_layout(rdram) ? -138 : -136)) recomp::set(rdram, task, rp::state, 1);
        break;
    case 1:
        if (closing_or_leaving(course_menu::menu_phase(rdram))) recomp::set(rdram, task, rp::state, 2);
        break;
    case 2:
        if (slide_left(rdram, task, rp::x, -239)) {
            recomp::set(rdram, task, rp::x, -240);
            recomp::set(rdram, task, rp::state, 3);
        }
        break;
    case 3:
        recomp::set(rdram, task, rp::state, 4);
        break;
    default:
        break;
    }
    if (recomp::get(rdram, task, rp::state) == 4) {
        // Also while the screen is left: the list waits for 4, and the
        // preview frame's 8 follows a frame later.
        w::remove(rdram, ctx, task);
        set_menu_phase(rdram, phase::panel_gone);
        return;
    }
    w::queue_draw(rdram, ctx, cv::drawCharacterSelectCourseRecordsPopup, task);
}

namespace {

// A holder byte names the record setter's character (bits 0..2) and board.
void holder_icons(uint8_t* rdram, recomp_context* ctx, GameAddr table, uint8_t b, int32_t x1, int32_t x2, int32_t y) {
    w::sprite(rdram, ctx, table, x1, y, 81 + (b & 7));
    w::sprite(rdram, ctx, table, x2, y, 124 + (b >> 3));
}

void digit(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, uint32_t d, int32_t palette) {
    recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, x, y, table, d + 43, palette);
}

} // namespace

// Mended: the game takes the course id from the list unchecked and reads
// five entries of each table at it; an id outside the tables' 11 courses
// shows the rank labels alone instead of bytes of other fields.
GAME_FUNC_ALTERED(0x800227D8, drawCharacterSelectCourseRecordsPopup) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, records_slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, rp::x), y = recomp::get(rdram, task, rp::y);
    const uint8_t mode = recomp::get(rdram, race::game_mode), type = recomp::get(rdram, race::race_type);
    // The list by the game mode, not the one the flow shows.
    const uint32_t list = mode == race::mode_time_trial
                              ? unlocked_lists + unlocked_list_bytes * recomp::get(rdram, pass_level)
                          : type < 2 ? limited_list
                                     : single_course_list;
    const uint32_t r = (uint32_t)(int32_t)w::cursor_row(rdram);
    const int16_t course = (int16_t)recomp::mem_hu(rdram, list + 2 * r);
    const bool entries =
        recomp::get(rdram, race::player_count) == 1 && course >= 0 && course < (int16_t)save::course_slots;
    const GameAddr record = pak::save_data(0);
    for (uint32_t i = 0; i < save::places; i++) {
        const int32_t ry = y + 20 * (int32_t)i;
        w::sprite(rdram, ctx, table, x, ry, 119 + (int32_t)i);
        if (!entries) continue;
        const int32_t palette = i < 3 ? 12 : 13, label_colour = i < 3 ? 6 : 4;
        const uint32_t k = save::places * (uint32_t)course + i;
        if (mode == race::mode_time_trial || type == 0) {
            const bool trial = mode == race::mode_time_trial;
            const GameAddr time =
                trial ? save::time_trial_records[k].address(record) : save::target_time_records[k].address(record);
            recomp::call(rdram, ctx, drawCharacterSelectCourseRecordTime, time, x + 20, ry, palette);
            holder_icons(rdram, ctx, table,
                         recomp::get(rdram, record, trial ? save::time_trial_holders[k] : save::target_time_holders[k]),
                         x + 84, x + 101, ry);
        } else if (type == 1) {
            const uint32_t v = recomp::get(rdram, record, save::score_attack_records[k]);
            if (v / 10 != 0) digit(rdram, ctx, table, x + 24, ry, v / 10, palette);
            digit(rdram, ctx, table, x + 32, ry, v % 10, palette);
            recomp::call(rdram, ctx, drawMenuAsciiText, x + 40, ry + 8, rings_label, label_colour, full_alpha);
            holder_icons(rdram, ctx, table, recomp::get(rdram, record, save::score_attack_holders[k]), x + 72, x + 96,
                         ry);
        } else {
            // Always the single course's entries, right-aligned.
            const uint32_t c7 = save::places * (uint32_t)single_course + i;
            uint32_t v = recomp::get(rdram, record, save::trick_attack_records[c7]);
            int32_t dx = x + 56;
            do {
                digit(rdram, ctx, table, dx, ry, v % 10, palette);
                v /= 10;
                dx -= 8;
            } while (v != 0);
            recomp::call(rdram, ctx, drawMenuAsciiText, x + 64, ry + 8, points_label, label_colour, full_alpha);
            holder_icons(rdram, ctx, table, recomp::get(rdram, record, save::trick_attack_holders[c7]), x + 76, x + 96,
                         ry);
        }
    }
}

// One time record: each field printed with its format and the first two
// characters drawn (character c is sprite c - 5), with the separators
// between; the seconds stand 6 pixels from the minutes in the time layout,
// else 8.
GAME_FUNC(0x80023618, drawCharacterSelectCourseRecordTime) {
    auto [record, x, y, palette] = recomp::args<GameAddr, int16_t, int16_t, uint16_t>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, records_slot);
    if (table == 0) return;
    const pak::time_value t = pak::read_time(rdram, record);
    const int32_t g = time_layout(rdram) ? 6 : 8;
    race::hud::NumberText text(rdram, ctx);
    auto field = [&](uint32_t format, uint8_t value, int32_t at) {
        text.format(format, (int32_t)(int8_t)value);
        race::hud::draw_characters(rdram, ctx, table, text.addr(), 2, at, y, palette, false);
    };
    auto separator = [&](int32_t at, int32_t sprite) {
        recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, at, (int32_t)y, table, sprite,
                     (uint32_t)palette);
    };
    field(minutes_format, t.minutes, x);
    separator(x + 16, 54);
    field(seconds_format, t.seconds, x + 16 + g);
    separator(x + 32 + g, 53);
    field(hundredths_format, (uint8_t)(t.fraction >> 8), x + 40 + g);
}
