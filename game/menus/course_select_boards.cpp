// The course select's board list (every player's column of the boards his
// save record holds, folded open and shut as the menu cursor asks, with a
// pulsing marker; it slides off and back with the screen's phase) and the
// single player's badge.
#include "course_select_widgets.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/course_select.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_select;
using namespace drimzel::menus::course_select::widget;
namespace sv = drimzel::menus::course_select::vram;
namespace pak = drimzel::controller_pak;
namespace race = drimzel::race;
using bl = drimzel::menus::course_select::board_list;
using save = drimzel::controller_pak::save_record;

namespace {

// Boards 0 to 8 form three groups of three, with b % 3 as the group. Boards from 9 up share the
// three statuses stored after those nine.
constexpr uint32_t regular_boards = 9;
namespace cursor {
// choice_phase[i] holds these values and links two widgets. The icon list writes 1 once the chosen
// icon has risen, fold_step writes a value from 2 up when the column is open and 0 when it is
// shut, and the icon list waits for that 0 before lowering its icon. Values 5 to 8 are all handled
// alike, as folding.
constexpr int16_t closed = 0, unfold = 1, first = 2, last = 4, fold_first = 5, fold_last = 8, done = 9;
} // namespace cursor

// Each player has bl::slots consecutive entries in one flat array. These helpers return the field
// to read or write, not its value.
auto slot_x(uint32_t i, uint32_t k) { return bl::x[bl::slots * i + k]; }
auto slot_y(uint32_t i, uint32_t k) { return bl::y[bl::slots * i + k]; }
auto slot_sprite(uint32_t i, uint32_t k) { return bl::sprite[bl::slots * i + k]; }

// Where the column of player i rests folded.
int16_t folded_y(uint8_t* rdram, uint32_t i) { return y_word(rdram, (i & 1) == 0 ? 2 : 4); }

void move_x(uint8_t* rdram, GameAddr task, uint32_t i, uint32_t k, int32_t d) {
    recomp::set(rdram, task, slot_x(i, k), (int16_t)(recomp::get(rdram, task, slot_x(i, k)) + d));
}

// The column from player i's save record.
void build_column(uint8_t* rdram, GameAddr task, uint32_t i) {
    const bool one = players(rdram) == 1;
    const GameAddr record = pak::save_data(i);
    const uint8_t b = recomp::get(rdram, racer(i), player::board);
    uint8_t count = 0;
    // Stores the sprite and counts the entry. put(count, ...) uses the old count as its slot,
    // because k is copied before the increment.
    auto put = [&](uint32_t k, int32_t sprite) {
        recomp::set(rdram, task, slot_sprite(i, k), (int16_t)sprite);
        count++;
    };
    if (character_of(rdram, i) == player::own_board_set) {
        // This character's column has one fixed entry and doesn't depend on the save record.
        put(0, one ? 9 : 28);
    } else {
        const bool shop = recomp::get(rdram, race::game_mode) == race::mode_shop;
        for (uint32_t k = 0; k < 3; k++) {
            if (b < regular_boards) {
                // Status k of group g is stored at 3 * k + g, and -1 means no entry. Board 4 is in
                // group 1, so k = 0, 1, 2 read statuses 1, 4 and 7.
                if (recomp::get(rdram, record, save::course_status[3 * k + b % 3]) != -1)
                    put(k, (one ? 9 : 28) + (int32_t)k);
            } else {
                // In the shop the three boards come from bits 0 to 2 of award_flags, elsewhere
                // from statuses 9 to 11.
                const bool owned = shop ? (recomp::get(rdram, record, save::award_flags) & (1u << k)) != 0
                                        : recomp::get(rdram, record, save::course_status[regular_boards + k]) != -1;
                // Owned boards are packed from slot 0 while k still picks the picture. If just k =
                // 2 is owned, a single player gets sprite 14 in slot 0.
                if (owned) put(count, (one ? 12 : 31) + (int32_t)k);
            }
        }
        // The shop shows one entry beyond those found, up to three. With two found, count becomes
        // 3 and slot 2 gets sprite 11, the same number as 9 + k gives. With three found, slot 2 is
        // rewritten with the 11 it already has.
        if (shop && recomp::get(rdram, mode_byte) == 0 && b < regular_boards) {
            count = (uint8_t)std::min<uint32_t>(count + 1u, 3u);
            recomp::set(rdram, task, slot_sprite(i, count - 1u), (int16_t)(count + 8));
        }
    }
    // A non-zero count also marks the column as built, so the update doesn't build it again on the
    // next unfolding frame.
    recomp::set(rdram, task, bl::count[i], count);
}

// One frame of unfolding (+1) or folding (-1).
void fold_step(uint8_t* rdram, GameAddr task, uint32_t i, int32_t direction) {
    // u counts frames up while unfolding and down while folding. Slot k moves for its first 3k + 3
    // frames by a third of the spacing, so with spacing 12 the slots stop 12, 24 and 36 from the
    // folded position. Folding moves slot k during its last 2k + 2 frames by half the spacing:
    // slot 2 takes 6 steps of 6, again 36, and all slots arrive together.
    const uint32_t u = recomp::get(rdram, task, bl::unfold[i]), count = recomp::get(rdram, task, bl::count[i]);
    const int32_t spacing = recomp::get(rdram, task, bl::spacing[i]);
    for (uint32_t k = 0; k < count; k++) {
        const int16_t y = recomp::get(rdram, task, slot_y(i, k));
        if (direction > 0 && u < 3 * k + 3) recomp::set(rdram, task, slot_y(i, k), (int16_t)(y + spacing / 3));
        if (direction < 0 && u <= 2 * k + 2) recomp::set(rdram, task, slot_y(i, k), (int16_t)(y - (spacing >> 1)));
    }
    const uint8_t now = (uint8_t)(u + direction);
    recomp::set(rdram, task, bl::unfold[i], now);
    if (direction > 0 && now == 3 * count) {
        // Opening ends with the cursor on the remembered entry: index 1 gives phase 3.
        recomp::set(rdram, choice_phase[i], (int16_t)(cursor::first + recomp::get(rdram, board_list_index[i])));
    } else if (direction < 0 && now == 0) {
        recomp::set(rdram, choice_phase[i], cursor::closed);
        // Clearing the count makes the next unfolding read the save record afresh.
        recomp::set(rdram, task, bl::count[i], 0);
        // Writing the folded position outright removes the remainder left by the divisions above,
        // which would otherwise add up over repeated openings.
        for (uint32_t k = 0; k < bl::slots; k++) recomp::set(rdram, task, slot_y(i, k), folded_y(rdram, i));
    }
}

void pulse_marker(uint8_t* rdram, GameAddr task, uint32_t i) {
    // The fade drops by 9 for 16 frames and rises by 9 for 16, so it runs from 256 to 112 and
    // back. It stays in that range only if the fade is 256 whenever the counter is 0.
    const uint8_t c = recomp::get(rdram, task, bl::blink[i]);
    const int16_t f = recomp::get(rdram, task, bl::marker_fade[i]);
    recomp::set(rdram, task, bl::marker_fade[i], (int16_t)(c < 16 ? f - 9 : f + 9));
    recomp::set(rdram, task, bl::blink[i], (uint8_t)((c + 1) & 31));
}

void set_list_state(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t state) {
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, state);
}

// Either way the task handle is zeroed, so nothing finds a removed task through it. Callers must
// return without queueing a draw.
void remove_list(uint8_t* rdram, recomp_context* ctx, GameAddr task, bool report) {
    if (report) end_widget(rdram, ctx, task, widget_number::board_list);
    else recomp::call(rdram, ctx, removeCallbackTask, task);
    recomp::set(rdram, extra_list_task, 0u);
}

} // namespace

// ---- The board list ----

GAME_FUNC(0x80028194, initCourseSelectExtraCourseIconList) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t c = players(rdram);
    for (uint32_t i = 0; i < c; i++) {
        // With three or four players the spacing is 12, which both the thirds and the halves in
        // fold_step divide evenly.
        recomp::set(rdram, task, bl::spacing[i], (uint8_t)(c <= 2 ? y_word(rdram, 0) : 12));
        recomp::set(rdram, task, bl::count[i], 0);
        recomp::set(rdram, task, bl::marker_fade[i], 256);
        const int16_t x = (int16_t)(x_word(rdram, i < 2 ? 1 : 3) + (c == 1 ? 8 : 4));
        for (uint32_t k = 0; k < bl::slots; k++) {
            recomp::set(rdram, task, slot_x(i, k), x);
            recomp::set(rdram, task, slot_y(i, k), folded_y(rdram, i));
        }
    }
    recomp::set(rdram, task, bl::clip_right, 160);
    recomp::set(rdram, task, bl::clip_top, 120);
    recomp::set(rdram, task, bl::clip_bottom, 120);
    // The left clip extent depends on the number of players. The draw lowers it by 140 for players
    // 2 and 3.
    recomp::set(rdram, task, bl::clip_left, (int16_t)(c <= 1 ? 160 : c == 2 ? 126 : 136));
    set_list_state(rdram, ctx, task, sv::updateCourseSelectExtraCourseIconList);
}

GAME_FUNC(0x80027AF8, updateCourseSelectExtraCourseIconList) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t c = players(rdram);
    // Player 0 leaving is tested before the screen phase, so the closing slide wins if both hold
    // in one frame.
    if (status_of(rdram, 0) == status::leave) {
        set_list_state(rdram, ctx, task, sv::updateCourseSelectExtraCourseIconListClose);
        for (uint32_t i = 0; i < max_players; i++) recomp::set(rdram, task, bl::marker_fade[i], 256);
    } else if (screen_phase(rdram) == phase::leave) {
        set_list_state(rdram, ctx, task, sv::updateCourseSelectExtraCourseIconListOut);
        // Fade and counter are reset together, so the marker's pulse starts again from 256 when
        // the list returns.
        recomp::set(rdram, task, bl::marker_fade[0], 256);
        recomp::set(rdram, task, bl::blink[0], 0);
    } else {
        for (uint32_t i = 0; i < c; i++) {
            // A player who has chosen a board keeps his column as it stands, with neither folding
            // nor pulsing.
            if (status_of(rdram, i) != status::board_chosen) {
                const int16_t cur = recomp::get(rdram, choice_phase[i]);
                // cur is read once, so the column is built and takes its first unfolding step in
                // the same frame, while the pulse waits for the frame after the phase changes.
                if (cur == cursor::unfold && recomp::get(rdram, task, bl::count[i]) == 0) build_column(rdram, task, i);
                if (cur == cursor::unfold) fold_step(rdram, task, i, 1);
                else if (cur >= cursor::fold_first && cur <= cursor::fold_last) fold_step(rdram, task, i, -1);
                if (cur >= cursor::first && cur <= cursor::last) pulse_marker(rdram, task, i);
            }
            recomp::set(rdram, board_list_count[i], recomp::get(rdram, task, bl::count[i]));
        }
    }
    queue_draw(rdram, ctx, sv::drawCourseSelectExtraCourseIconList, task);
}

// Single player: only player 0's column leaves and comes back.
GAME_FUNC(0x80027914, updateCourseSelectExtraCourseIconListOut) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Slot 0 stands for the column. From -116 it takes four steps to -244 and is pinned at -232;
    // later frames then wait for the screen to come back or close.
    if (recomp::get(rdram, task, slot_x(0, 0)) >= -231) {
        for (uint32_t k = 0; k < bl::slots; k++) move_x(rdram, task, 0, k, -32);
        if (recomp::get(rdram, task, slot_x(0, 0)) < -231) recomp::set(rdram, task, slot_x(0, 0), -232);
    } else if (screen_phase(rdram) == phase::come_back) {
        set_list_state(rdram, ctx, task, sv::updateCourseSelectExtraCourseIconListIn);
    } else if (screen_phase(rdram) == phase::close) {
        remove_list(rdram, ctx, task, true);
        return;
    }
    queue_draw(rdram, ctx, sv::drawCourseSelectExtraCourseIconList, task);
}

GAME_FUNC(0x8002784C, updateCourseSelectExtraCourseIconListIn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, task, slot_x(0, 0)) < -116) {
        for (uint32_t k = 0; k < bl::slots; k++) {
            move_x(rdram, task, 0, k, 32);
            // The clamp brings slots with different overshoots to the same x: after four steps
            // -244 gives -116 exactly, while -232 gives -104 and is pulled back to -116.
            if (recomp::get(rdram, task, slot_x(0, k)) > -116) recomp::set(rdram, task, slot_x(0, k), -116);
        }
    } else if (screen_phase(rdram) == phase::returning) {
        // The backdrop replaces phase::returning on its next update, so the column must already
        // have reached -116 when that phase appears.
        set_list_state(rdram, ctx, task, sv::updateCourseSelectExtraCourseIconList);
    }
    queue_draw(rdram, ctx, sv::drawCourseSelectExtraCourseIconList, task);
}

GAME_FUNC(0x80027A08, updateCourseSelectExtraCourseIconListClose) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t c = players(rdram);
    for (uint32_t i = 0; i < c; i++)
        for (uint32_t k = 0; k < bl::slots; k++) move_x(rdram, task, i, k, -32);
    // A single player's folded column has nothing to show sliding out, so it goes at once and
    // without the widget report.
    if (c == 1 && recomp::get(rdram, task, bl::count[0]) == 0) {
        remove_list(rdram, ctx, task, false);
        return;
    }
    if (recomp::get(rdram, task, slot_x(0, 0)) < -223) {
        remove_list(rdram, ctx, task, true);
        return;
    }
    queue_draw(rdram, ctx, sv::drawCourseSelectExtraCourseIconList, task);
}

GAME_FUNC(0x800275E0, drawCourseSelectExtraCourseIconList) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t c = players(rdram);
    const int16_t left = recomp::get(rdram, task, bl::clip_left), right = recomp::get(rdram, task, bl::clip_right);
    const int16_t top = recomp::get(rdram, task, bl::clip_top), bottom = recomp::get(rdram, task, bl::clip_bottom);
    for (uint32_t i = 0; i < c; i++) {
        const int16_t cur = recomp::get(rdram, choice_phase[i]);
        if (cur == cursor::closed || cur == cursor::done) continue;
        // Slots are drawn from last to first, so slot 0 ends up on top while the column lies
        // folded together. A count of 0 draws nothing.
        for (uint32_t k = recomp::get(rdram, task, bl::count[i]); k-- > 0;) {
            const GameAddr table = asset_slot_base(rdram, ctx, icons_slot);
            if (table == 0) return;
            // While unfolding, all entries are at 256. With the cursor on phase 3, slot 1 is at
            // 256 and the rest at 96; while folding no slot matches, so all are at 96.
            const int32_t fade = cur == cursor::unfold || cur == cursor::first + (int32_t)k ? 256 : 96;
            recomp::call(rdram, ctx, drawMenuSpriteWithAlphaClipped, (int32_t)recomp::get(rdram, task, slot_x(i, k)),
                         (int32_t)recomp::get(rdram, task, slot_y(i, k)), table,
                         (int32_t)recomp::get(rdram, task, slot_sprite(i, k)), 32, 32, 0, fade, 0,
                         (int32_t)(i >= 2 ? left - 140 : left), (int32_t)top, (int32_t)right, (int32_t)bottom);
        }
        if (recomp::get(rdram, cursors_hidden) == 0 && cur >= cursor::first && cur <= cursor::last) {
            const GameAddr table = asset_slot_base(rdram, ctx, icons_slot);
            if (table == 0) return;
            // The marker's height is counted from slot 0: phase 4 with spacing 12 puts it 24
            // further along. It is drawn after the column, so it lies over the entry.
            const int32_t y = recomp::get(rdram, task, slot_y(i, 0)) +
                              recomp::get(rdram, task, bl::spacing[i]) * (cur - cursor::first);
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, (int32_t)recomp::get(rdram, task, slot_x(i, 0)), y, table,
                         c == 1 ? 15 : 27, 32, 32, 0, (int32_t)recomp::get(rdram, task, bl::marker_fade[i]), 0);
        }
    }
}

// ---- The badge ----

using bb = drimzel::menus::course_select::board_badge;

GAME_FUNC(0x800275A4, initCourseSelectExtraCourseBadge) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, bb::x, -8);
    recomp::set(rdram, task, bb::y, -92);
    recomp::set(rdram, task, bb::fade, 0);
    recomp::set(rdram, task, bb::phase, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, sv::updateCourseSelectExtraCourseBadge);
}

GAME_FUNC(0x80027498, updateCourseSelectExtraCourseBadge) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, task, bb::phase) == 0) {
        // The fade-in takes seven frames, 6 * 38 being 228 and 7 * 38 being 266, which is capped
        // at 256. A request to leave is not looked at until it ends.
        const int16_t f = (int16_t)(recomp::get(rdram, task, bb::fade) + 38);
        recomp::set(rdram, task, bb::fade, f >= 256 ? (int16_t)256 : f);
        if (f >= 256) recomp::set(rdram, task, bb::phase, 1);
    } else {
        // Phase 2 is tested right after this, so the slide begins in the frame that asks for it.
        if (recomp::get(rdram, task, bb::phase) == 1 &&
            (status_of(rdram, 0) == status::leave || screen_phase(rdram) == phase::close))
            recomp::set(rdram, task, bb::phase, 2);
        if (recomp::get(rdram, task, bb::phase) == 2) {
            const int16_t x = (int16_t)(recomp::get(rdram, task, bb::x) + 32);
            recomp::set(rdram, task, bb::x, x);
            // From -8 the fifth step reaches 152, which ends the badge. Returning at once keeps a
            // draw from being queued for the ended task.
            if (x > 147) {
                end_widget(rdram, ctx, task, widget_number::badge);
                return;
            }
        }
    }
    queue_draw(rdram, ctx, sv::drawCourseSelectExtraCourseBadge, task);
}

GAME_FUNC(0x80027408, drawCourseSelectExtraCourseBadge) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Mode 1 changes both the sprite table and the number in it, so the two choices must stay
    // paired.
    const bool other = recomp::get(rdram, mode_byte) == 1;
    const GameAddr table = asset_slot_base(rdram, ctx, other ? shop_icons_slot : icons_slot);
    if (table == 0) return;
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, (int32_t)recomp::get(rdram, task, bb::x),
                 (int32_t)recomp::get(rdram, task, bb::y), table, other ? 1 : 0, 32, 32, 0,
                 (int32_t)recomp::get(rdram, task, bb::fade), 0);
}
