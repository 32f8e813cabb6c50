// The course select's icon list (every player's column of board kinds,
// which slides in, blinks the chosen icon, lifts it and brings everything
// back), the cursors on each player's entry, and the single player's
// backdrop, which creates the widgets beside it.
#include <algorithm>

#include "course_select_widgets.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/course_select.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_select;
namespace sv = drimzel::menus::course_select::vram;
namespace race = drimzel::race;
namespace racers = drimzel::racers;

namespace {

using namespace drimzel::menus::course_select::widget;

// 1: the five-entry layout.
uint32_t layout_of(uint8_t* rdram, uint32_t p) {
    // The result is added to y word indices, so it must stay 0 or 1.
    return recomp::get(rdram, fifth_entry_enabled[p]) != 0 && character_of(rdram, p) != player::own_board_set ? 1 : 0;
}
// Player p's start (k 0) or rest x (k 1): players 2 and 3 take the second pair.
int16_t player_x(uint8_t* rdram, uint32_t p, uint32_t k) { return x_word(rdram, 2 * (p >= 2 ? 1 : 0) + k); }
uint8_t spacing_of(uint8_t* rdram, uint32_t p) { return (uint8_t)y_word(rdram, layout_of(rdram, p)); }
// Words 2 and 3 are the tops for players 0 and 2, words 4 and 5 those for players 1 and 3, the
// second of each pair being the five-entry layout. Player 3 with five entries reads 2 + 2 + 1 = 5.
int16_t top_of(uint8_t* rdram, uint32_t p) { return y_word(rdram, 2 + 2 * (p & 1) + layout_of(rdram, p)); }

// Unlike layout_of, this also looks at mode_byte: in mode 1 a player may have the five-entry
// spacing and top but still just four icons.
uint32_t entry_limit(uint8_t* rdram, uint32_t p) {
    return character_of(rdram, p) != player::own_board_set && recomp::get(rdram, fifth_entry_enabled[p]) != 0 &&
                   recomp::get(rdram, mode_byte) != 1
               ? 5
               : 4;
}

using il = drimzel::menus::course_select::icon_list;

// A view of player p's part of the task, with no data of its own. Getters read memory on each
// call, so a value fetched after a move already includes it.
struct Icons {
    uint8_t* rdram;
    GameAddr task;
    uint32_t p;
    auto x(uint32_t k) const { return il::x[il::entries * p + k]; }
    auto y(uint32_t k) const { return il::y[il::entries * p + k]; }
    int16_t get_x(uint32_t k) const { return recomp::get(rdram, task, x(k)); }
    int16_t get_y(uint32_t k) const { return recomp::get(rdram, task, y(k)); }
    void move_x(uint32_t k, int32_t d) const { recomp::set(rdram, task, x(k), (int16_t)(get_x(k) + d)); }
    void move_y(uint32_t k, int32_t d) const { recomp::set(rdram, task, y(k), (int16_t)(get_y(k) + d)); }
    uint32_t shown() const { return recomp::get(rdram, task, il::shown[p]); }
    // This is read live from the menu's selection. The states below use it over many frames, so
    // the selection must not change while the chosen icon is away from its place or the others are
    // off to the side.
    uint32_t chosen() const { return recomp::get(rdram, entry_index[p]); }
    // The first of the icons other than the chosen one.
    uint32_t lead() const { return chosen() == 0 ? 1 : 0; }
    void others_x(int32_t d) const {
        for (uint32_t k = 0; k < shown(); k++)
            if (k != chosen()) move_x(k, d);
    }
    int16_t start_x() const { return recomp::get(rdram, task, il::start_x[p]); }
    int16_t rest_x() const { return recomp::get(rdram, task, il::rest_x[p]); }
    // The same sum the init uses to place icons: entry 2 lies two spacings past the top.
    int16_t home_y() const {
        return (int16_t)(recomp::get(rdram, task, il::top[p]) +
                         recomp::get(rdram, task, il::spacing[p]) * (int32_t)chosen());
    }
    // The signed distance per frame. State 2 fixes the direction, state 3 adds this step and state
    // 5 subtracts it, so the icon returns the way it came.
    int32_t step() const {
        return recomp::get(rdram, task, il::spacing[p]) * (int32_t)recomp::get(rdram, task, il::direction[p]);
    }
    void set_state(uint8_t s) const { recomp::set(rdram, task, il::state[p], s); }
};

// A single player gets the backdrop, which creates the cursors and the other widgets once it has
// slid in. With more players there is no backdrop, so the stats and cursors are created directly.
void create_list_widgets(uint8_t* rdram, recomp_context* ctx) {
    if (players(rdram) == 1) {
        recomp::set(rdram, preview_in_task, create(rdram, ctx, sv::initCourseSelectPreviewModelIn, 99));
        recomp::set(rdram, preview_out_task, create(rdram, ctx, sv::initCourseSelectPreviewModelOut, 98));
        create(rdram, ctx, sv::initCourseSelectCourseListBackdrop, 96);
    } else {
        create(rdram, ctx, sv::initCourseSelectCourseStats, 98);
        recomp::set(rdram, cursors_task, create(rdram, ctx, sv::initCourseSelectCourseCursors, 100));
    }
}

// The usual path is 0 arrive, 1 wait for a choice, 2 send the other icons away, 3 move the chosen
// one up to its target, 4 leave the board list open, 5 move it home, 6 bring the others back, then
// 1 again. State 7 leads out to 8. States 9 and 10 take the chosen icon off when the screen
// leaves, and 11 and 12 bring it back to 4. States 8, 10 and 13 do nothing here; the update acts
// on them.
void run_icon_state(uint8_t* rdram, recomp_context* ctx, const Icons& c) {
    const uint32_t p = c.p;
    const GameAddr task = c.task;
    switch (recomp::get(rdram, task, il::state[p])) {
    case 0: { // arrive
        bool moved = false;
        for (uint32_t k = 0; k < c.shown(); k++) {
            const int16_t x = c.get_x(k);
            // Capping at the rest position makes the last step shorter where needed, and an icon
            // already there reports no movement.
            const int16_t to = std::min<int16_t>((int16_t)(x + 16), c.rest_x());
            if (to != x) moved = true;
            recomp::set(rdram, task, c.x(k), to);
        }
        const uint8_t frames = (uint8_t)(recomp::get(rdram, task, il::frames[p]) + 1);
        recomp::set(rdram, task, il::frames[p], frames);
        // Another icon joins on every second frame: from one at the start, the second appears
        // after frame 2, the third after frame 4, the fourth after frame 6. This staggers the
        // column.
        if ((frames & 1) == 0 && c.shown() < entry_limit(rdram, p))
            recomp::set(rdram, task, il::shown[p], (uint8_t)(c.shown() + 1));
        // Arrival means no shown icon moved, and state 1 reveals no more icons. The slide must
        // therefore be longer than one 16-unit step, so that an earlier icon is still moving when
        // the next joins.
        if (!moved) {
            c.set_state(1);
            // Every player passes through here, so tying the creation to player 0 makes it happen
            // once.
            if (p == 0) create_list_widgets(rdram, ctx);
        }
        break;
    }
    case 1:
        if (status_of(rdram, p) == status::kind_confirmed) c.set_state(2);
        break;
    case 2:
        // The draw blinks the chosen icon on counter values 1, 3, 5 and 7, so waiting for 9 lets
        // the blinking finish before the others slide off.
        if (recomp::get(rdram, entry_done_counter[p]) >= 9) {
            c.others_x(-32);
            if (c.get_x(c.lead()) <= c.start_x()) {
                // The direction is positive when the target has the larger y. If the icon is
                // already at the target it becomes -1, and state 3 then snaps it back after one
                // step.
                recomp::set(rdram, task, il::direction[p],
                            (int16_t)(c.get_y(c.chosen()) < recomp::get(rdram, task, il::rise_y[p]) ? 1 : -1));
                c.set_state(3);
            }
        }
        break;
    case 3: {
        c.move_y(c.chosen(), c.step());
        const int16_t y = c.get_y(c.chosen()), target = recomp::get(rdram, task, il::rise_y[p]);
        // The test turns round with the sign of the step, and the overshoot is then removed. For
        // example, from 40 to 0 in steps of -24 the icon passes 16, reaches -8 and is set to 0.
        if (c.step() >= 0 ? y >= target : y <= target) {
            recomp::set(rdram, task, c.y(c.chosen()), target);
            c.set_state(4);
            // Phase 1 tells the board list to build and unfold this player's column.
            recomp::set(rdram, choice_phase[p], 1);
        }
        break;
    }
    case 4:
        // Phase 0 comes from the board list when its column is folded shut, so the icon doesn't
        // start down over an open column.
        if (!closing(rdram) && recomp::get(rdram, choice_phase[p]) == 0) c.set_state(5);
        // Tested last, so leaving overrides the return home chosen on the line above.
        if (status_of(rdram, p) == status::leave) c.set_state(7);
        break;
    case 5: {
        c.move_y(c.chosen(), -c.step());
        const int16_t y = c.get_y(c.chosen()), home = c.home_y();
        // The mirror of the test in state 3: the icon is now moving against the step, so a
        // positive step means it has to come down to home or below.
        if (c.step() >= 0 ? y <= home : y >= home) {
            recomp::set(rdram, task, c.y(c.chosen()), home);
            c.set_state(6);
        }
        break;
    }
    case 6:
        // The others need no clamp. They left the rest position in steps of 32 and come back by
        // the same number of steps, so they land on it exactly.
        c.others_x(32);
        if (c.get_x(c.lead()) >= c.rest_x()) {
            c.set_state(1);
            // Hands the choice back to the player; the cursors also wait for this status before
            // showing again.
            recomp::set(rdram, racer(p), player::status, status::choosing);
        }
        break;
    case 7:
        // When the screen closes early the other icons may still be in view, so all shown icons
        // slide off. Otherwise state 2 has already taken them away and just the chosen one
        // remains.
        if (closing(rdram)) {
            for (uint32_t k = 0; k < c.shown(); k++) c.move_x(k, -32);
        } else {
            c.move_x(c.chosen(), -32);
        }
        if (c.get_x(c.chosen()) <= c.start_x()) c.set_state(8);
        break;
    case 9:
        // The update sets state 9 again while the screen phase is leave, so the icon may go on
        // past the start position before it settles in state 10.
        c.move_x(c.chosen(), -32);
        if (c.get_x(c.chosen()) <= c.start_x()) c.set_state(10);
        break;
    case 11:
        c.move_x(c.chosen(), 32);
        if (c.get_x(c.chosen()) >= c.rest_x()) {
            recomp::set(rdram, task, c.x(c.chosen()), c.rest_x());
            c.set_state(12);
        }
        break;
    case 12:
        // The backdrop holds this phase for one update, so the icon has to be in state 12 by then.
        // State 4 then resumes with the board list as it was.
        if (screen_phase(rdram) == phase::returning) c.set_state(4);
        break;
    default:
        break;
    }
}

} // namespace

// ---- The course icon list ----

GAME_FUNC(0x800257F0, initCourseSelectCourseIconList) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t p = 0; p < max_players; p++) {
        const uint8_t spacing = spacing_of(rdram, p);
        const int16_t top = top_of(rdram, p), start = player_x(rdram, p, 0);
        recomp::set(rdram, task, il::spacing[p], spacing);
        recomp::set(rdram, task, il::top[p], top);
        recomp::set(rdram, task, il::start_x[p], start);
        recomp::set(rdram, task, il::rest_x[p], player_x(rdram, p, 1));
        // The target is the four-entry top in either layout. It is also where the board list keeps
        // this player's folded column, so the boards unfold from the chosen icon's place.
        recomp::set(rdram, task, il::rise_y[p], y_word(rdram, 2 + 2 * (p & 1)));
        // Icons get their final y at once and later move sideways, so arrival needs no vertical
        // step.
        for (uint32_t k = 0; k < il::entries; k++) {
            recomp::set(rdram, task, il::x[il::entries * p + k], start);
            recomp::set(rdram, task, il::y[il::entries * p + k], (int16_t)(top + spacing * (int32_t)k));
        }
        recomp::set(rdram, task, il::state[p], 0);
        recomp::set(rdram, task, il::frames[p], 0);
        recomp::set(rdram, task, il::shown[p], 1);
    }
    const uint32_t n = players(rdram);
    recomp::set(rdram, task, il::clip_left, (int16_t)(n <= 1 ? 160 : n == 2 ? 126 : 136));
    recomp::set(rdram, task, il::clip_right, 160);
    recomp::set(rdram, task, il::clip_up, 120);
    recomp::set(rdram, task, il::clip_down, 120);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, sv::updateCourseSelectCourseIconList);
}

GAME_FUNC(0x80024E98, updateCourseSelectCourseIconList) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t p = 0; p < players(rdram); p++) {
        const int32_t ph = screen_phase(rdram);
        const uint8_t s = recomp::get(rdram, task, il::state[p]);
        uint8_t next = s;
        // Later tests win over earlier ones. Coming back applies below 11, so an icon already in
        // 11 or 12 isn't restarted. Closing lifts states 0 to 3 to 4, because that state answers
        // the leave status: an icon in state 2 goes to 4, then through 7 to 8.
        if (ph == phase::leave) next = 9;
        if (ph == phase::come_back && next < 11) next = 11;
        if (ph == phase::close) next = 13;
        if (closing(rdram) && next <= 3) next = 4;
        recomp::set(rdram, task, il::state[p], next);
        run_icon_state(rdram, ctx, Icons{rdram, task, p});
    }
    // Player 0's state decides for the whole list, so the widget ends even if other players' icons
    // are still in another state.
    const uint8_t first = recomp::get(rdram, task, il::state[0]);
    if (first == 8 || first == 13) {
        end_widget(rdram, ctx, task, widget_number::icon_list);
        return;
    }
    queue_draw(rdram, ctx, sv::drawCourseSelectCourseIconList, task);
}

GAME_FUNC(0x80024A90, drawCourseSelectCourseIconList) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t n = players(rdram);
    const int16_t left = recomp::get(rdram, task, il::clip_left), right = recomp::get(rdram, task, il::clip_right);
    const int16_t up = recomp::get(rdram, task, il::clip_up), down = recomp::get(rdram, task, il::clip_down);
    for (uint32_t p = 0; p < n; p++) {
        const Icons c{rdram, task, p};
        const uint8_t done = recomp::get(rdram, entry_done_counter[p]);
        // Lit on 1, 3, 5 and 7 and dark on the even values between, which gives four flashes.
        const bool blinking = (done & 1) != 0 && done < 8;
        const uint8_t board = recomp::get(rdram, racer(p), player::board);
        // Boards 0 to 8 belong to entry board % 3, so board 7 lights entry 1; higher numbers light
        // entry 3.
        const uint32_t board_entry = board > 8 ? 3 : board % 3;
        const bool own_set = character_of(rdram, p) == player::own_board_set;
        const int32_t base = n == 1 ? (own_set ? 6 : 1) : (own_set ? 24 : 20);
        for (uint32_t k = 0; k < c.shown(); k++) {
            int32_t slot = icons_slot, sprite = base + (int32_t)k;
            bool lit = blinking && k == board_entry;
            if (k + 1 == c.shown()) {
                // The last shown icon is the fifth icon, drawn only with one player.
                if (n != 1) continue;
                slot = recomp::get(rdram, race::game_mode) == race::mode_shop ? shop_icons_slot : icons_slot;
                sprite = 5;
                lit = blinking && recomp::get(rdram, fifth_entry_lit) == 1;
            }
            const GameAddr table = asset_slot_base(rdram, ctx, slot);
            if (table == 0) continue;
            // Clip extents are shared by the players, except that players 2 and 3 use a left one
            // lowered by 140: 136 becomes -4.
            recomp::call(rdram, ctx, drawMenuSpriteClipped, (int32_t)c.get_x(k), (int32_t)c.get_y(k), table, sprite, 32,
                         32, 0, lit ? 255 : 0, (int32_t)(p >= 2 ? left - 140 : left), (int32_t)up, (int32_t)right,
                         (int32_t)down);
        }
    }
}

// ---- The course cursors ----

using cu = drimzel::menus::course_select::cursors;

GAME_FUNC(0x80025E6C, initCourseSelectCourseCursors) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t p = 0; p < max_players; p++) {
        // Spacing, top and x come from the same helpers as the icon list, with x at the rest
        // position, so the cursor lies on the icons once they have arrived.
        recomp::set(rdram, task, cu::spacing[p], spacing_of(rdram, p));
        recomp::set(rdram, task, cu::x[p], player_x(rdram, p, 1));
        recomp::set(rdram, task, cu::top[p], top_of(rdram, p));
        recomp::set(rdram, task, cu::alpha[p], 0);
        recomp::set(rdram, task, cu::state[p], 0);
        recomp::set(rdram, task, cu::pulse[p], 0);
    }
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, sv::updateCourseSelectCourseCursors);
}

GAME_FUNC(0x80025BE4, updateCourseSelectCourseCursors) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t p = 0; p < players(rdram); p++) {
        // Outside the shop, closing ends the cursors at once, whatever state they are in.
        if (closing(rdram) && recomp::get(rdram, race::game_mode) != race::mode_shop)
            recomp::set(rdram, task, cu::state[p], 4);
        const int16_t a = recomp::get(rdram, task, cu::alpha[p]);
        switch (recomp::get(rdram, task, cu::state[p])) {
        case 0:
            // Seven steps of 38 reach the cap of 256, and the pulse starts from there.
            recomp::set(rdram, task, cu::alpha[p], (int16_t)(a + 38 >= 256 ? 256 : a + 38));
            if (a + 38 >= 256) recomp::set(rdram, task, cu::state[p], 1);
            break;
        case 1: {
            const uint8_t pulse = recomp::get(rdram, task, cu::pulse[p]);
            // The same wave as the board list's marker: 16 frames down by 9 to 112, then 16 up to
            // 256.
            recomp::set(rdram, task, cu::alpha[p], (int16_t)(pulse > 15 ? a + 9 : a - 9));
            recomp::set(rdram, task, cu::pulse[p], (uint8_t)((pulse + 1) & 31));
            // Player 0 leaving stops the pulse for every player, not just his own.
            if (status_of(rdram, p) == status::kind_confirmed || status_of(rdram, 0) == status::leave)
                recomp::set(rdram, task, cu::state[p], 2);
            break;
        }
        case 2:
            if (status_of(rdram, p) == status::leave) {
                recomp::set(rdram, task, cu::state[p], 4);
            } else if (status_of(rdram, p) == status::choosing) {
                // The pulse may have stopped anywhere in its wave, so alpha and counter are reset
                // together; otherwise the wave would drift out of its range.
                recomp::set(rdram, task, cu::state[p], 1);
                recomp::set(rdram, task, cu::alpha[p], 256);
                recomp::set(rdram, task, cu::pulse[p], 0);
            }
            // Placed after the status tests so that closing overrides a return to state 1.
            if (screen_phase(rdram) == phase::close) recomp::set(rdram, task, cu::state[p], 4);
            break;
        default:
            break;
        }
        // Copied after the state change and before the task can be removed, so the final 4 is
        // published too.
        recomp::set(rdram, cursor_state_copy[p], recomp::get(rdram, task, cu::state[p]));
    }
    // One task serves all players and ends when player 0's cursor does.
    if (recomp::get(rdram, task, cu::state[0]) == 4) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    queue_draw(rdram, ctx, sv::drawCourseSelectCourseCursors, task);
}

GAME_FUNC(0x80025AA8, drawCourseSelectCourseCursors) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, cursors_hidden) != 0) return;
    const uint32_t n = players(rdram);
    const GameAddr table = asset_slot_base(rdram, ctx, n == 1 ? single_icons_slot : icons_slot);
    if (table == 0) return;
    for (uint32_t p = 0; p < n; p++) {
        // States 0 and 1 are the visible ones; a cursor waiting in state 2 keeps its task but
        // isn't drawn.
        if (recomp::get(rdram, task, cu::state[p]) > 1) continue;
        // The same height as the icon's home: entry 3 with spacing 20 lies 60 past the top.
        const int32_t y = recomp::get(rdram, task, cu::top[p]) +
                          recomp::get(rdram, task, cu::spacing[p]) * (int32_t)recomp::get(rdram, entry_index[p]);
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, (int32_t)recomp::get(rdram, task, cu::x[p]), y, table,
                     n == 1 ? 7 : 19, 32, 32, 0, (int32_t)recomp::get(rdram, task, cu::alpha[p]), 0);
    }
}

// ---- The backdrop ----

using bd = drimzel::menus::course_select::backdrop;

GAME_FUNC(0x800263A4, initCourseSelectCourseListBackdrop) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, bd::x, bd::start_x);
    recomp::set(rdram, task, bd::y, bd::start_y);
    recomp::set(rdram, task, bd::state, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, sv::updateCourseSelectCourseListBackdrop);
}

GAME_FUNC(0x800260E8, updateCourseSelectCourseListBackdrop) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Set again on each frame of the leave phase, until state 2 has the backdrop off screen and
    // changes the phase itself.
    if (screen_phase(rdram) == phase::leave) recomp::set(rdram, task, bd::state, 2);
    // The limit of 5 keeps the return from starting over while states 5 to 7 run.
    if (screen_phase(rdram) == phase::come_back && recomp::get(rdram, task, bd::state) < 5)
        recomp::set(rdram, task, bd::state, 5);
    // x is the position before this frame's step, so the tests below add or subtract 32 again
    // instead of reading the field back.
    const int16_t x = recomp::get(rdram, task, bd::x);
    switch (recomp::get(rdram, task, bd::state)) {
    case 0:
        recomp::set(rdram, task, bd::x, (int16_t)(x + 32));
        if (x + 32 >= bd::rest_x) {
            recomp::set(rdram, task, bd::x, bd::rest_x);
            recomp::set(rdram, task, bd::state, 1);
            // The widgets beside the backdrop are created on its first arrival. The return through
            // states 5 to 7 goes back to state 1 without passing here, so no second set is made.
            recomp::set(rdram, cursors_task, create(rdram, ctx, sv::initCourseSelectCourseCursors, 100));
            create(rdram, ctx, sv::initCourseSelectExtraCourseBadge, 99);
            create(rdram, ctx, sv::initCourseSelectCourseDescription, 97);
            create(rdram, ctx, sv::initCourseSelectCourseStats, 100);
            if (recomp::get(rdram, race::game_mode) == race::mode_shop && recomp::get(rdram, mode_byte) == 0)
                create(rdram, ctx, sv::initShopMenuMoneyPanelForCourseSelectReturn, 99);
        }
        break;
    case 1:
        if (status_of(rdram, 0) == status::leave) recomp::set(rdram, task, bd::state, 2);
        break;
    case 2:
        recomp::set(rdram, task, bd::x, (int16_t)(x - 32));
        // Off screen, the phase tells two cases apart. With phase::none the menu is being left and
        // the backdrop ends on the next frame; otherwise it waits in state 4 and announces
        // phase::out.
        if (x - 32 < -269) {
            if (screen_phase(rdram) != phase::none) {
                recomp::set(rdram, task, bd::state, 4);
                set_flow_local(rdram, phase_local, phase::out);
            } else {
                recomp::set(rdram, task, bd::state, 3);
            }
        }
        break;
    case 3:
        end_widget(rdram, ctx, task, widget_number::backdrop);
        // Returning here keeps a draw from being queued for the ended task.
        return;
    case 4:
        // From this waiting state the backdrop either ends on a close or is sent to state 5 by the
        // test at the top.
        if (screen_phase(rdram) == phase::close) recomp::set(rdram, task, bd::state, 3);
        break;
    case 5:
        recomp::set(rdram, task, bd::x, (int16_t)(x + 32));
        if (x + 32 >= bd::rest_x) {
            recomp::set(rdram, task, bd::x, bd::rest_x);
            recomp::set(rdram, task, bd::state, 6);
        }
        break;
    case 6:
        // phase::returning lasts from this update to the next, where state 7 replaces it with
        // phase::returned. The icon list and the board list both resume on it, so skipping or
        // shortening this step would leave them waiting.
        set_flow_local(rdram, phase_local, phase::returning);
        recomp::set(rdram, task, bd::state, 7);
        break;
    case 7:
        set_flow_local(rdram, phase_local, phase::returned);
        recomp::set(rdram, task, bd::state, 1);
        break;
    default:
        break;
    }
    queue_draw(rdram, ctx, sv::drawCourseSelectCourseListBackdrop, task);
}

GAME_FUNC(0x80025FA8, drawCourseSelectCourseListBackdrop) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, single_icons_slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, bd::x), y = recomp::get(rdram, task, bd::y);
    // Four tiles make one picture, two across and two down. All are placed from the same x and y
    // at a pitch of 64, so moving the one stored position moves the whole backdrop.
    recomp::call(rdram, ctx, drawMenuSprite, x, y, table, 3, 32, 32, 0, 0);
    recomp::call(rdram, ctx, drawMenuSprite, x + 64, y, table, 4, 32, 32, 0, 0);
    recomp::call(rdram, ctx, drawMenuSprite, x, y + 64, table, 5, 32, 32, 0, 0);
    recomp::call(rdram, ctx, drawMenuSprite, x + 64, y + 64, table, 6, 32, 32, 0, 0);
}

// Called with a widget's number when it ends; does nothing.
GAME_FUNC(0x800291F0, finishCourseSelectUiTask) {
    (void)rdram;
    (void)ctx;
}
