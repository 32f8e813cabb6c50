// The widgets of the shop's mode rows: the three rows, the side panel, the
// picture panel (which brings the others and ends the rows' screen), the
// panels that drop over it for rows 1 and 2, the mode cursor, the
// description, the prompt panel, both money panels and the character
// picture. They never read the controller: they follow `shopModeCursor`,
// `menuPhase` (1: the shop closes) and `menuConfirmCounter`, and report
// through the rest count, `modeChoiceState` and `menuPhase` 2.
#include <algorithm>

#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "game/menus/shop.hpp"
#include "game/race/race_hud.hpp"
#include "shop_steps.hpp"

namespace ct = drimzel::callback_tasks;

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::shop;
using namespace drimzel::menus::shop::steps;
namespace sv = drimzel::menus::shop::vram;

namespace {

// A panel of 21 tiles of a table row: tile j of row r is the u16 at
// panel_tiles + 42 r + 2 j.
uint32_t panel_tile(uint8_t* rdram, uint32_t row, uint32_t j) {
    // A row takes 42 bytes, so tile 3 of row 1 sits 42 + 6 = 48 bytes in. The row is not checked,
    // so a caller must pass one the table holds.
    return recomp::mem_hu(rdram, panel_tiles + 2 * panel_tile_count * row + 2 * j);
}

// Shared by the picture panel (unclipped, from the labels slot) and the row panels (clipped, from
// the frame slot). The table row picks the picture, while the layout depends on j alone.
void draw_panel_body(uint8_t* rdram, recomp_context* ctx, int32_t slot, uint32_t row, int32_t x, int32_t y,
                     bool clipped) {
    const GameAddr table = asset_slot_base(rdram, ctx, slot);
    // An empty slot gives base 0, and tiles must not be looked up from there, so the panel simply
    // stays undrawn for that frame.
    if (table == 0) return;
    for (uint32_t j = 0; j < panel_tile_count; j++) {
        const TileOffset o = panel_tile_offset(j);
        const int32_t tile = (int32_t)panel_tile(rdram, row, j);
        if (clipped)
            recomp::call(rdram, ctx, drawMenuSpriteTileClipped, x + o.dx, y + o.dy, table, tile, 0, (int32_t)full_alpha,
                         160, 73);
        else recomp::call(rdram, ctx, drawMenuSpriteTile, x + o.dx, y + o.dy, table, tile, 0, (int32_t)full_alpha);
    }
}

// A panel that drops from -320 to -72 while its row is wanted and rises
// again otherwise; at rest it counts itself; when the shop closes it leaves.
struct RowPanel {
    // Also decides how the panel leaves. A bouncing one slides out even while hanging, a plain one
    // is dropped at once if it hangs.
    bool bounces;
    // Worked out afresh from the mode cursor on each update, so a change of row turns the panel
    // round in mid-travel.
    bool wanted;
};
using rp = row_panel;

// States: 1 rises, 2 drops, 3 rests, 5 slides out, 6 and 7 are the two halves of a bounce, 8 asks
// the caller to remove the task. The lines before the switch choose 1, 2 or 3 from the position
// and the wanted flag, so the initial 0 is replaced on the first step.
void step_row_panel(uint8_t* rdram, GameAddr task, const RowPanel& p) {
    const int16_t y = recomp::get(rdram, task, rp::y);
    uint8_t state = recomp::get(rdram, task, rp::state);
    const bool shown = y == rp::shown_y, hidden = y == rp::hanging_y;
    // The limit of 6 protects a bounce: state 6 moves y off the shown position, and without the
    // limit that would be taken for an unfinished drop. A row change during a bounce therefore
    // waits until the bounce has died out.
    if (p.wanted && !shown && state < 6) state = 2;
    if ((p.wanted && shown) || (!p.wanted && hidden)) {
        // State 5 is left alone here, otherwise a panel that is sliding out from its resting place
        // would be put back to rest on each frame.
        if (state < 4) state = 3;
    }
    if (!p.wanted && !hidden && state < 6) state = 1;
    switch (state) {
    case 1:
        recomp::set(rdram, task, rp::y, (int16_t)(y - rp::drop_step));
        // Landing exactly on the hanging position matters, because the test for hidden above is an
        // equality. An overshoot left in place would make the panel look as if it were still
        // moving.
        if (y - rp::drop_step < rp::hanging_y + 1) {
            recomp::set(rdram, task, rp::y, rp::hanging_y);
            state = 3;
        }
        break;
    case 2:
        recomp::set(rdram, task, rp::y, (int16_t)(y + rp::drop_step));
        // Clamped for the same reason as the rise: shown is tested by equality, and the bounce
        // must start from the exact resting height.
        if (y + rp::drop_step >= rp::shown_y) {
            recomp::set(rdram, task, rp::y, rp::shown_y);
            if (p.bounces) {
                recomp::set(rdram, task, rp::bounce, rp::first_bounce);
                state = 6;
            } else {
                state = 3;
            }
        }
        break;
    case 3:
        // Adds one on each frame spent at rest, not once on arrival. A moving or bouncing panel
        // adds nothing.
        add_rest(rdram);
        // Closing is noticed only at rest, so a panel still travelling or bouncing finishes that
        // first, and the closing phase has to last until then.
        if (menu_phase_of(rdram) == menu_phase::closing) state = 5;
        break;
    case 5: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, rp::x) + slide_step);
        recomp::set(rdram, task, rp::x, x);
        if (!p.bounces && recomp::get(rdram, task, rp::y) == rp::hanging_y) state = 8; // hidden: goes at once
        else if (x >= (p.bounces ? rp::gone_from : picture_panel::gone_from)) state = 8;
        break;
    }
    case 6:
        // First half of a bounce: up by the current height. The second half adds the same height
        // back, so y returns exactly to the shown position after each pair of frames.
        recomp::set(rdram, task, rp::y, (int16_t)(y - recomp::get(rdram, task, rp::bounce)));
        state = 7;
        break;
    case 7: {
        const int16_t bounce = recomp::get(rdram, task, rp::bounce);
        recomp::set(rdram, task, rp::y, (int16_t)(y + bounce));
        // The height halves with integer division until it reaches 0. From 4, the panel goes up 4
        // and back, up 2 and back, up 1 and back, then rests: six frames.
        recomp::set(rdram, task, rp::bounce, (int16_t)(bounce / 2));
        state = bounce / 2 == 0 ? 3 : 6;
        break;
    }
    default:
        break;
    }
    recomp::set(rdram, task, rp::state, state);
}

// Common first step of both row panels: it fills the record for a hanging panel and hands the task
// over to the given update function.
void init_row_panel(uint8_t* rdram, recomp_context* ctx, uint16_t row, uint32_t update) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, rp::x, rp::start_x);
    recomp::set(rdram, task, rp::y, rp::hanging_y);
    // Only the course list's draw reads this back, and it takes one off: a stored 2 picks table
    // row 1. The other panel's draw names its table row directly.
    recomp::set(rdram, task, rp::row, row);
    recomp::set(rdram, task, rp::bounce, (int16_t)0);
    recomp::set(rdram, task, rp::state, (uint8_t)0);
    recomp::set(rdram, task, rp::spare, (uint8_t)0);
    ct::set_state(rdram, ctx, task, update);
}

// Moves the panel, then either removes the task or queues its draw for this frame.
void update_row_panel(uint8_t* rdram, recomp_context* ctx, const RowPanel& p, uint32_t draw) {
    const GameAddr task = task_argument(rdram, ctx);
    step_row_panel(rdram, task, p);
    if (recomp::get(rdram, task, rp::state) == 8) {
        remove(rdram, ctx, task);
        // Leaves before the draw is queued, so no render callback is given a task that has just
        // been removed.
        return;
    }
    queue_draw(rdram, ctx, draw, task);
}

// Reads the position from the record when the callback runs, so it shows what the last update
// stored.
void draw_row_panel(uint8_t* rdram, recomp_context* ctx, uint32_t row) {
    const GameAddr task = task_argument(rdram, ctx);
    draw_panel_body(rdram, ctx, frame_slot, row, recomp::get(rdram, task, rp::x), recomp::get(rdram, task, rp::y),
                    true);
}

// The faders: fade in (state 0), wait (1) until `leave` holds, slide (2)
// by `step` until past `bound`, then removed (3).
struct Fader {
    // A function and not a value, since the menu phase has to be read again on each frame of the
    // wait.
    bool (*leave)(uint8_t* rdram);
    // The sign gives both the direction of the exit and the comparison used against the bound.
    int16_t step;
    int16_t bound; // the slide ends at x >= bound (step > 0) or x < bound (step < 0)
};
bool shop_closing(uint8_t* rdram) { return menu_phase_of(rdram) == menu_phase::closing; }
bool list_closing(uint8_t* rdram) { return menu_phase_of(rdram) == menu_phase::list_closing; }

// A fader appears in place, so the x and y given here are its resting position. Only the exit
// moves it.
void init_fader(uint8_t* rdram, recomp_context* ctx, int16_t x, int16_t y, uint32_t update) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, fader::x, x);
    recomp::set(rdram, task, fader::y, y);
    recomp::set(rdram, task, fader::alpha, (int16_t)0);
    recomp::set(rdram, task, fader::phase, (uint8_t)0);
    ct::set_state(rdram, ctx, task, update);
}

// One frame; true while the widget stays (its draw is then queued).
bool step_fader(uint8_t* rdram, recomp_context* ctx, GameAddr task, const Fader& f, uint32_t draw) {
    uint8_t state = recomp::get(rdram, task, fader::phase);
    switch (state) {
    case 0:
        // The alpha goes 0, 38, 76 and so on to 228, then is held at 256 on the seventh frame. The
        // leave condition is not looked at before that, so a widget that has just appeared
        // completes its fade first.
        if (fade_in(rdram, task, fader::alpha)) state = 1;
        break;
    case 1:
        if (f.leave(rdram)) state = 2;
        break;
    case 2: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, fader::x) + f.step);
        recomp::set(rdram, task, fader::x, x);
        // The description starts at -132 and goes left until x is below -255. The prompt starts at
        // -8 and goes right until x is at least 160.
        if (f.step > 0 ? x >= f.bound : x < f.bound) state = 3;
        break;
    }
    default:
        break;
    }
    recomp::set(rdram, task, fader::phase, state);
    if (state == 3) {
        remove(rdram, ctx, task);
        // The false result comes once, on the frame of removal, which lets a caller attach work to
        // the widget's end.
        return false;
    }
    queue_draw(rdram, ctx, draw, task);
    return true;
}

// Only the description leaves to the left. The prompt and both money panels leave to the right,
// and the last money panel waits for the list to close instead of the shop.
constexpr Fader description_fader{shop_closing, -slide_step, -255};
constexpr Fader prompt_fader{shop_closing, slide_step, 160};
constexpr Fader money_fader{shop_closing, slide_step, 160};
constexpr Fader return_money_fader{list_closing, slide_step, 160};

} // namespace

// ---- The mode rows ----

using mr = drimzel::menus::shop::mode_rows;

// Only the first row counts as shown at the start. The update brings in the others one by one,
// which gives the staggered entry.
GAME_FUNC(0x8002C800, initShopMenuModeChoiceRows) {
    const GameAddr task = task_argument(rdram, ctx);
    for (uint32_t i = 0; i < 5; i++) recomp::set(rdram, task, mr::x[i], option_cards::labels::start_x);
    recomp::set(rdram, task, mr::y, mode_row_layout::start_y);
    recomp::set(rdram, task, mr::phase, (uint8_t)0);
    recomp::set(rdram, task, mr::counter, (uint8_t)0);
    recomp::set(rdram, task, mr::shown, (uint8_t)1);
    ct::set_state(rdram, ctx, task, sv::updateShopMenuModeChoiceRows);
}

// Slides the rows in, waits for the shop to close, then slides them out and removes the task. The
// end of the entry is also what starts the picture panel, and through it the remaining widgets.
GAME_FUNC(0x8002C624, updateShopMenuModeChoiceRows) {
    const GameAddr task = task_argument(rdram, ctx);
    uint8_t state = recomp::get(rdram, task, mr::phase);
    switch (state) {
    case 0: {
        bool moved = false;
        const uint8_t shown = recomp::get(rdram, task, mr::shown);
        for (uint32_t i = 0; i < shown; i++) {
            const int16_t x = recomp::get(rdram, task, mr::x[i]);
            if (x < option_cards::labels::rest_x) {
                recomp::set(rdram, task, mr::x[i], std::min<int16_t>((int16_t)(x + 16), option_cards::labels::rest_x));
                moved = true;
            }
        }
        const uint8_t old = recomp::get(rdram, task, mr::counter);
        recomp::set(rdram, task, mr::counter, (uint8_t)(old + 1));
        // One more row is let in on every second frame. With three rows, the first moves alone on
        // frames 1 and 2, the second joins on frame 3 and the third on frame 5, as the loop above
        // used the old count.
        if ((old & 1) != 0 && shown < mode_row_layout::rows) recomp::set(rdram, task, mr::shown, (uint8_t)(shown + 1));
        // Reached on the first frame in which no shown row had to move, one frame after the last
        // arrival. Leaving state 0 at once keeps the two panels from being created again.
        if (!moved) {
            state = 1;
            create(rdram, ctx, sv::initShopMenuSelectedModePanel, priority::picture_panel);
            create(rdram, ctx, sv::initShopMenuCourseListPanel, priority::row_panel);
        }
        break;
    }
    case 1:
        if (menu_phase_of(rdram) == menu_phase::closing) state = 2;
        break;
    case 2:
        for (uint32_t i = 0; i < 5; i++)
            recomp::set(rdram, task, mr::x[i], (int16_t)(recomp::get(rdram, task, mr::x[i]) - slide_step));
        // All five positions move by the same step, so the first row can stand for the visible
        // ones, which left from the same resting x.
        if (recomp::get(rdram, task, mr::x[0]) < option_cards::labels::gone_below) state = 3;
        break;
    default:
        break;
    }
    recomp::set(rdram, task, mr::phase, state);
    if (state == 3) {
        remove(rdram, ctx, task);
        return;
    }
    queue_draw(rdram, ctx, sv::drawShopMenuModeChoiceRows, task);
}

// The chosen row flashes (palette 255) while the confirm counter is odd and
// below 8, unless the choice is to leave.
GAME_FUNC(0x8002C4E0, drawShopMenuModeChoiceRows) {
    const GameAddr task = task_argument(rdram, ctx);
    const uint8_t counter = recomp::get(rdram, confirm_counter);
    // With a limit of 8, the row lights up at counter values 1, 3, 5 and 7 and is plain in
    // between.
    const bool flash = (counter & 1) != 0 && counter < confirm::widgets_leave_at && recomp::get(rdram, back_flag) == 0;
    const int32_t y = recomp::get(rdram, task, mr::y);
    for (uint32_t i = 0; i < recomp::get(rdram, task, mr::shown); i++) {
        const int32_t palette = flash && i == mode_row(rdram) ? 255 : 0;
        // Row i uses sprite i + 2 of the labels table, so row 0 takes sprite 2 and row 2 takes
        // sprite 4. Sprite 0 of the same table is the prompt panel.
        sprite(rdram, ctx, labels_slot, recomp::get(rdram, task, mr::x[i]), y + mode_row_layout::spacing * (int32_t)i,
               (int32_t)i + 2, palette);
    }
}

// ---- The side panel ----

using sp = drimzel::menus::shop::side_panel;

GAME_FUNC(0x8002CAA0, initShopMenuSidePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, sp::x, sp::start_x);
    recomp::set(rdram, task, sp::y, sp::start_y);
    recomp::set(rdram, task, sp::phase, (uint8_t)0);
    ct::set_state(rdram, ctx, task, sv::updateShopMenuSidePanel);
}

// Comes in with rising x and goes out with falling x, so it leaves by the side it entered from. It
// does not add to the rest count.
GAME_FUNC(0x8002C9A0, updateShopMenuSidePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    uint8_t state = recomp::get(rdram, task, sp::phase);
    const int16_t x = recomp::get(rdram, task, sp::x);
    switch (state) {
    case 0:
        recomp::set(rdram, task, sp::x, (int16_t)(x + slide_step));
        // Clamped to the resting x, so the panel stops at the same place whatever the step leaves
        // over.
        if (x + slide_step >= sp::rest_x) {
            recomp::set(rdram, task, sp::x, sp::rest_x);
            state = 1;
        }
        break;
    case 1:
        if (menu_phase_of(rdram) == menu_phase::closing) state = 2;
        break;
    case 2:
        recomp::set(rdram, task, sp::x, (int16_t)(x - slide_step));
        if (x - slide_step < sp::gone_below) state = 3;
        break;
    default:
        break;
    }
    recomp::set(rdram, task, sp::phase, state);
    if (state == 3) {
        remove(rdram, ctx, task);
        return;
    }
    queue_draw(rdram, ctx, sv::drawShopMenuSidePanel, task);
}

GAME_FUNC(0x8002C860, drawShopMenuSidePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, sp::x), y = recomp::get(rdram, task, sp::y);
    // Sprites 3 to 6 form a block of two by two, 64 apart, in reading order.
    sprite(rdram, ctx, frame_slot, x, y, 3);
    sprite(rdram, ctx, frame_slot, x + 64, y, 4);
    sprite(rdram, ctx, frame_slot, x, y + 64, 5);
    sprite(rdram, ctx, frame_slot, x + 64, y + 64, 6);
}

// ---- The picture panel ----

using pp = drimzel::menus::shop::picture_panel;

GAME_FUNC(0x8002D294, initShopMenuSelectedModePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, pp::x, pp::start_x);
    recomp::set(rdram, task, pp::y, pp::start_y);
    recomp::set(rdram, task, pp::spare[0], (int16_t)-8);
    recomp::set(rdram, task, pp::spare[1], (int16_t)-116);
    recomp::set(rdram, task, pp::row, (uint16_t)0);
    recomp::set(rdram, task, pp::state, (uint8_t)0);
    recomp::set(rdram, task, pp::counter, (uint8_t)0);
    ct::set_state(rdram, ctx, task, sv::updateShopMenuSelectedModePanel);
}

// Slides in to the left, brings in the other widgets on arrival, rests until the shop closes,
// slides back to the right and then reports that the rows are gone.
GAME_FUNC(0x8002CFAC, updateShopMenuSelectedModePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    uint8_t state = recomp::get(rdram, task, pp::state);
    const int16_t x = recomp::get(rdram, task, pp::x);
    switch (state) {
    case 0: {
        const uint8_t counter = recomp::get(rdram, task, pp::counter);
        // The counter limits this to the first frame of the slide. It is a byte, so the slide must
        // take fewer than 256 frames, or it would wrap to 0 and create a second side panel.
        if (counter == 0) create(rdram, ctx, sv::initShopMenuSidePanel, priority::side_panel);
        recomp::set(rdram, task, pp::counter, (uint8_t)(counter + 1));
        recomp::set(rdram, task, pp::x, (int16_t)(x - slide_step));
        // For whole numbers this means at or past the resting x, where the position is clamped.
        if (x - slide_step < pp::rest_x + 1) {
            recomp::set(rdram, task, pp::x, pp::rest_x);
            state = 3;
            create(rdram, ctx, sv::initShopMenuDescriptionText, priority::description);
            // The cursor is the only widget here whose task address is kept in a shared variable,
            // so code outside the task can find it.
            recomp::set(rdram, mode_cursor_task, create(rdram, ctx, sv::initShopMenuModeCursor, priority::cursor));
            create(rdram, ctx, sv::initShopMenuPromptPanel, priority::prompt_panel);
            create(rdram, ctx, sv::initShopMenuSparkles, priority::character);
            create(rdram, ctx, sv::initShopMenuMoneyPanel, priority::money);
        }
        break;
    }
    case 3:
        // Counts on each resting frame, like the row panels, and stops as soon as the panel starts
        // to leave.
        add_rest(rdram);
        if (menu_phase_of(rdram) == menu_phase::closing) state = 4;
        break;
    case 4:
        recomp::set(rdram, task, pp::x, (int16_t)(x + slide_step));
        // The frame that passes the limit still queues a draw. The phase change and the removal
        // follow one frame later, in state 5.
        if (x + slide_step >= pp::gone_from) state = 5;
        break;
    case 5:
        // This ends the closing phase. The other widgets test for exactly that phase, so they must
        // have noticed it before the picture panel is off the screen, or they would go on waiting.
        recomp::set(rdram, first_player, player::phase, menu_phase::rows_gone);
        remove(rdram, ctx, task);
        return;
    default:
        break;
    }
    recomp::set(rdram, task, pp::state, state);
    queue_draw(rdram, ctx, sv::drawShopMenuSelectedModePanel, task);
}

// The body of tiles, then a frame of slot-37 sprites around it.
GAME_FUNC(0x8002CAD4, drawShopMenuSelectedModePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, pp::x), y = recomp::get(rdram, task, pp::y);
    // The body comes from the labels table without clipping, while the frame around it comes from
    // the frame slot. If one slot is empty, the other part is still drawn.
    draw_panel_body(rdram, ctx, labels_slot, recomp::get(rdram, task, pp::row), x, y, false);
    sprite(rdram, ctx, frame_slot, x - 4, y - 4, 51);
    sprite(rdram, ctx, frame_slot, x + 140, y - 4, 53);
    sprite(rdram, ctx, frame_slot, x - 4, y + 140, 56);
    sprite(rdram, ctx, frame_slot, x + 140, y + 140, 58);
    // Eight pieces a side, 16 apart, from offset 12 to 124. They fill the gap between the corners
    // at -4 and 140, since -4 + 16 = 12 and 124 + 16 = 140.
    for (int32_t d = 0; d <= 112; d += 16) {
        sprite(rdram, ctx, frame_slot, x + d + 12, y - 4, 52);
        sprite(rdram, ctx, frame_slot, x + d + 12, y + 140, 57);
        sprite(rdram, ctx, frame_slot, x - 4, y + d + 12, 54);
        sprite(rdram, ctx, frame_slot, x + 140, y + d + 12, 55);
    }
}

// ---- The row panels ----
// Nothing in the game creates the row-1 panel; it is kept for mods. It
// drops while row 1 or 2 is highlighted, without a bounce, and when the
// shop closes slides right while shown or goes at once while hidden.

GAME_FUNC(0x8002D734, initShopMenuUnselectedModePanel) {
    init_row_panel(rdram, ctx, 1, sv::updateShopMenuUnselectedModePanel);
}

GAME_FUNC(0x8002D558, updateShopMenuUnselectedModePanel) {
    update_row_panel(rdram, ctx, RowPanel{false, mode_row(rdram) >= 1}, sv::drawShopMenuUnselectedModePanel);
}

// Gives table row 1 directly, the same row the course list panel reaches by taking one off its
// stored 2.
GAME_FUNC(0x8002D2E4, drawShopMenuUnselectedModePanel) { draw_row_panel(rdram, ctx, 1); }

GAME_FUNC(0x8002DC14, initShopMenuCourseListPanel) { init_row_panel(rdram, ctx, 2, sv::updateShopMenuCourseListPanel); }

GAME_FUNC(0x8002D9EC, updateShopMenuCourseListPanel) {
    // Wanted on row 2 alone, so moving the cursor up to row 1 makes the panel rise again.
    update_row_panel(rdram, ctx, RowPanel{true, mode_row(rdram) == 2}, sv::drawShopMenuCourseListPanel);
}

// Table row (row index - 1), clipped to the window, so the hanging panel
// is not seen.
GAME_FUNC(0x8002D778, drawShopMenuCourseListPanel) {
    const GameAddr task = task_argument(rdram, ctx);
    // The subtraction is unsigned, so the stored row must be at least 1.
    draw_row_panel(rdram, ctx, (uint32_t)recomp::get(rdram, task, rp::row) - 1);
}

// ---- The mode cursor ----

using mc = drimzel::menus::shop::mode_cursor_record;

// The shared choice state is not reset here. It must already be 0 when the cursor starts, or the
// first update takes over the old state and skips the fade.
GAME_FUNC(0x8002DE6C, initShopMenuModeCursor) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, mc::x, mc::start_x);
    recomp::set(rdram, task, mc::y, mode_cursor_start_y);
    recomp::set(rdram, task, mc::alpha, (int16_t)0);
    recomp::set(rdram, task, mc::phase, (uint8_t)0);
    recomp::set(rdram, task, mc::pulse, (uint8_t)0);
    ct::set_state(rdram, ctx, task, sv::updateShopMenuModeCursor);
}

// The flow's choice reaches the cursor as a new `modeChoiceState` (2, with
// the alpha the flow left in 0x8010AF42).
GAME_FUNC(0x8002DCE8, updateShopMenuModeCursor) {
    const GameAddr task = task_argument(rdram, ctx);
    // Both copies are written alike at the end of each update, so a difference here means that
    // other code has set the shared one. The record then takes over that state together with the
    // alpha and pulse values that go with it.
    if (recomp::get(rdram, mode_choice_state) != recomp::get(rdram, task, mc::phase)) {
        recomp::set(rdram, task, mc::phase, recomp::get(rdram, mode_choice_state));
        recomp::set(rdram, task, mc::alpha, (int16_t)recomp::get(rdram, choice_alpha));
        recomp::set(rdram, task, mc::pulse, (uint8_t)recomp::get(rdram, list_message));
    }
    uint8_t state = recomp::get(rdram, task, mc::phase);
    switch (state) {
    case 0:
        if (fade_in(rdram, task, mc::alpha)) state = 1;
        break;
    case 1:
        // The alpha is not clamped. It works out because sixteen steps down are followed by
        // sixteen up: starting from counter 0 at 256, it is back at 256 after 32 frames.
        pulse(rdram, task, mc::alpha, mc::pulse);
        break;
    case 2:
        // Only state 2 looks for the closing shop. A cursor that is still pulsing in state 1
        // stays, so the choice must have been set to 2 before the shop closes.
        if (menu_phase_of(rdram) == menu_phase::closing) state = 3;
        break;
    case 3: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, mc::x) - slide_step);
        recomp::set(rdram, task, mc::x, x);
        if (x < mc::gone_below) state = 4;
        break;
    }
    default:
        break;
    }
    recomp::set(rdram, task, mc::phase, state);
    // Written before the removal test, so the shared state ends at 4 once the cursor has gone.
    recomp::set(rdram, mode_choice_state, state);
    if (state == 4) {
        remove(rdram, ctx, task);
        return;
    }
    queue_draw(rdram, ctx, sv::drawShopMenuModeCursor, task);
}

GAME_FUNC(0x8002DC58, drawShopMenuModeCursor) {
    const GameAddr task = task_argument(rdram, ctx);
    // The record's y stays that of row 0. The row is added at draw time, so on row 2 the cursor
    // stands two spacings lower and jumps there without a slide.
    faded_sprite(rdram, ctx, frame_slot, recomp::get(rdram, task, mc::x),
                 recomp::get(rdram, task, mc::y) + mode_row_layout::spacing * (int32_t)mode_row(rdram), 7,
                 recomp::get(rdram, task, mc::alpha));
}

// ---- The description ----

GAME_FUNC(0x8002E074, initShopMenuDescriptionText) {
    init_fader(rdram, ctx, -132, 12, sv::updateShopMenuDescriptionText);
}

// When it goes, the greeting has been seen and the announcement is over.
GAME_FUNC(0x8002DF40, updateShopMenuDescriptionText) {
    const GameAddr task = task_argument(rdram, ctx);
    // The lines below run once, on the frame in which the text is removed.
    if (step_fader(rdram, ctx, task, description_fader, sv::drawShopMenuDescriptionText)) return;
    if (recomp::get(rdram, cursor_moved) == 0) recomp::set(rdram, cursor_moved, (uint8_t)1);
    // Only the value 1 is cleared, any other value of the notice is left as it is.
    if (recomp::get(rdram, unlock_notice) == 1) recomp::set(rdram, unlock_notice, (uint8_t)0);
}

// Script 3 greets until the cursor first moves, script 4 announces a new
// course, else the highlighted row's own text.
GAME_FUNC(0x8002DEAC, drawShopMenuDescriptionText) {
    const GameAddr task = task_argument(rdram, ctx);
    uint32_t n = mode_row(rdram);
    // The greeting goes before the announcement, so a new course is announced only after the
    // cursor has moved. Rows 0 to 2 use the scripts of the same number.
    if (recomp::get(rdram, cursor_moved) == 0) n = 3;
    else if (recomp::get(rdram, unlock_notice) == 1) n = 4;
    recomp::call(rdram, ctx, drawMenuGlyphScript, (int32_t)recomp::get(rdram, task, fader::x),
                 (int32_t)recomp::get(rdram, task, fader::y), descriptions + description_bytes * n, 1,
                 (int32_t)recomp::get(rdram, task, fader::alpha), 0);
}

// ---- The prompt panel ----

GAME_FUNC(0x8002E214, initShopMenuPromptPanel) { init_fader(rdram, ctx, -8, -92, sv::updateShopMenuPromptPanel); }

// Nothing has to happen when the prompt goes, so the result of the step is ignored.
GAME_FUNC(0x8002E114, updateShopMenuPromptPanel) {
    step_fader(rdram, ctx, task_argument(rdram, ctx), prompt_fader, sv::drawShopMenuPromptPanel);
}

GAME_FUNC(0x8002E0B0, drawShopMenuPromptPanel) {
    const GameAddr task = task_argument(rdram, ctx);
    faded_sprite(rdram, ctx, labels_slot, recomp::get(rdram, task, fader::x), recomp::get(rdram, task, fader::y), 0,
                 recomp::get(rdram, task, fader::alpha));
}

// ---- The money panels ----
// The shop's own leaves with the mode rows; the course list's (created by
// the course select's backdrop) when the list closes.

GAME_FUNC(0x8002E42C, initShopMenuMoneyPanel) { init_fader(rdram, ctx, 48, 64, sv::updateShopMenuMoneyPanel); }

GAME_FUNC(0x8002E32C, updateShopMenuMoneyPanel) {
    step_fader(rdram, ctx, task_argument(rdram, ctx), money_fader, sv::drawShopMenuMoneyPanel);
}

GAME_FUNC(0x8002E568, initShopMenuMoneyPanelForCourseSelectReturn) {
    init_fader(rdram, ctx, 48, 64, sv::updateShopMenuMoneyPanelForCourseSelectReturn);
}

// Uses the same record, start position and draw as the shop's own panel, and differs only in the
// phase that makes it leave.
GAME_FUNC(0x8002E468, updateShopMenuMoneyPanelForCourseSelectReturn) {
    step_fader(rdram, ctx, task_argument(rdram, ctx), return_money_fader, sv::drawShopMenuMoneyPanel);
}

GAME_FUNC(0x8002E250, drawShopMenuMoneyPanel) {
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, fader::x), y = recomp::get(rdram, task, fader::y);
    const int32_t alpha = recomp::get(rdram, task, fader::alpha);
    // The backdrop is given no alpha, unlike the sprite and the number drawn over it.
    recomp::call(rdram, ctx, drawMenuPanelBackdrop, x, y, 0x5000, 0x4000);
    faded_sprite(rdram, ctx, frame_slot, x + 8, y + 4, 17, alpha);
    drimzel::race::hud::NumberText text(rdram, ctx);
    // The money is read at each draw, so a change in the amount shows without the panel being
    // told. The text object has to stay in scope until the draw call below has used its address.
    text.format(money_format, recomp::get(rdram, first_player, player::money));
    recomp::call(rdram, ctx, drawMenuAsciiText, x + 16, y + 16, text.addr(), 0, alpha);
}

// ---- The character picture ----
// The tables hold characters 0..4; for another character the picture
// slides like the others and draws nothing. Its offset list ends at a dx
// of -1 or after 12 pairs, the room of a character's entry.

using cp = drimzel::menus::shop::character_picture;

// Copies the character's placement into the record once. Update and draw then work from the
// record, so a later change of character does not affect this picture.
GAME_FUNC(0x8002E798, initShopMenuSparkles) {
    const GameAddr task = task_argument(rdram, ctx);
    const uint8_t c = recomp::get(rdram, first_player, player::character);
    int16_t target = 0, y = 0;
    uint16_t first = 0;
    if (c < pictured_characters) {
        // An entry is 6 bytes: the x to stop at, the y, and the first tile. Character 2 starts 12
        // bytes in.
        const GameAddr entry = character_pictures + 6u * c;
        target = recomp::mem_h(rdram, entry);
        y = recomp::mem_h(rdram, entry + 2);
        first = recomp::mem_hu(rdram, entry + 4);
    }
    recomp::set(rdram, task, cp::x, (int16_t)148);
    recomp::set(rdram, task, cp::y, y);
    recomp::set(rdram, task, cp::target_x, target);
    recomp::set(rdram, task, cp::character, (uint16_t)c);
    recomp::set(rdram, task, cp::first_tile, first);
    // Passed as the last argument of the tile call, in the place where the panels pass their full
    // alpha of 256.
    recomp::set(rdram, task, cp::scale, (uint16_t)256);
    recomp::set(rdram, task, cp::state, (uint8_t)0);
    ct::set_state(rdram, ctx, task, sv::updateShopMenuSparkles);
}

// Slides left from 148 to the character's own x and stays. On closing it is removed at once,
// without sliding out, and that is checked only after it has arrived.
GAME_FUNC(0x8002E6E4, updateShopMenuSparkles) {
    const GameAddr task = task_argument(rdram, ctx);
    uint8_t state = recomp::get(rdram, task, cp::state);
    if (state == 0) {
        const int16_t x = (int16_t)(recomp::get(rdram, task, cp::x) - slide_step);
        const int16_t target = recomp::get(rdram, task, cp::target_x);
        // Clamped to the target, so a target of 148 or more would be taken on the first frame.
        recomp::set(rdram, task, cp::x, x <= target ? target : x);
        if (x <= target) state = 1;
    } else if (state == 1 && menu_phase_of(rdram) == menu_phase::closing) {
        state = 2;
    }
    recomp::set(rdram, task, cp::state, state);
    if (state == 2) {
        remove(rdram, ctx, task);
        return;
    }
    queue_draw(rdram, ctx, sv::drawShopMenuSparkles, task);
}

GAME_FUNC(0x8002E5A4, drawShopMenuSparkles) {
    const GameAddr task = task_argument(rdram, ctx);
    const uint16_t c = recomp::get(rdram, task, cp::character);
    // The offset table is limited to the same characters, so the check is needed here as well as
    // in the init.
    if (c >= pictured_characters) return;
    const GameAddr table = asset_slot_base(rdram, ctx, labels_slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, cp::x), y = recomp::get(rdram, task, cp::y);
    const uint32_t first = recomp::get(rdram, task, cp::first_tile);
    const GameAddr offsets = character_offsets + character_offset_bytes * c;
    for (uint32_t k = 0; k < character_offset_pairs; k++) {
        const int16_t dx = recomp::mem_h(rdram, offsets + 4 * k);
        // The signed read turns a stored 0xFFFF into -1. No tile can therefore have a real dx of
        // -1, as it would end the list.
        if (dx == -1) break;
        const int16_t dy = recomp::mem_h(rdram, offsets + 4 * k + 2);
        // Tiles are numbered in list order: with a first tile of 10 and two pairs before the end
        // mark, tiles 10 and 11 are drawn.
        recomp::call(rdram, ctx, drawMenuSpriteTile, x + dx, y + dy, table, (int32_t)(first + k), 0,
                     (int32_t)recomp::get(rdram, task, cp::scale));
    }
}
