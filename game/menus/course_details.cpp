// The shop's course details screen: the list of seven detail tiles on one
// of two pages and three further rows with a pulsing cursor, the preview
// tile beside it showing the picture of the tile under the cursor, and the
// twelve sparkles along the edges of the closing preview viewport. The
// flow owns the input; the list reports its state in `courseDetailsState`.
#include <algorithm>

#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/random.hpp"
#include "game/menus/shop.hpp"
#include "shop_steps.hpp"

namespace ct = drimzel::callback_tasks;

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::shop;
using namespace drimzel::menus::shop::steps;
namespace sv = drimzel::menus::shop::vram;
namespace gl = drimzel::glyphs;

namespace {

using dl = drimzel::menus::shop::details_list;
using pt = drimzel::menus::shop::preview_tile;
using cs = drimzel::menus::shop::close_sparkles;

// Both the list and the preview tile poll this each frame, so either return phase starts both of
// their slide-outs.
bool flow_leaving(uint8_t* rdram) {
    const int32_t p = flow_local(rdram, phase_local);
    return p == phase::back_to_grid || p == phase::back_to_rows;
}
uint8_t page(uint8_t* rdram) { return recomp::get(rdram, details_page); }

int16_t row_x(uint8_t* rdram, GameAddr task, uint32_t i) { return recomp::get(rdram, task, dl::x[i]); }
// The bound is a lower limit when d is negative and an upper limit otherwise. Clamping puts a row
// exactly on the bound whatever the step, and the page turn depends on that because it tests row 0
// for equality with out_x and rest.
void move_rows(uint8_t* rdram, GameAddr task, uint32_t rows, int32_t d, int16_t bound) {
    for (uint32_t i = 0; i < rows; i++) {
        const int32_t x = row_x(rdram, task, i) + d;
        recomp::set(rdram, task, dl::x[i],
                    (int16_t)(d < 0 ? std::max<int32_t>(x, bound) : std::min<int32_t>(x, bound)));
    }
}

// The picture of the tile under the cursor: rows 7..9 show tile 6's.
uint16_t cursor_picture(uint8_t* rdram) {
    const uint32_t cursor = recomp::get(rdram, details_cursor);
    return transition_entry(rdram, page(rdram), std::min<uint32_t>(cursor, tiles_per_page - 1));
}

} // namespace

// ---- The details list ----

GAME_FUNC(0x8002F854, initCourseDetailsMenu) {
    const GameAddr task = task_argument(rdram, ctx);
    for (uint32_t i = 0; i < dl::rows; i++) recomp::set(rdram, task, dl::x[i], dl::start_x);
    recomp::set(rdram, task, dl::y, dl::start_y);
    recomp::set(rdram, task, dl::rest_x, dl::resting_x);
    recomp::set(rdram, task, dl::alpha, (int16_t)0);
    recomp::set(rdram, task, dl::pulse, (uint16_t)0);
    recomp::set(rdram, task, dl::counter, (uint16_t)0);
    // This is a count, so 1 means that only row 0 moves in the first frame.
    recomp::set(rdram, task, dl::released, (uint16_t)1);
    // Only the task's own state is set here. The first update takes details_state instead when the
    // two differ, so the opening runs only if that word already holds details::opening.
    recomp::set(rdram, task, dl::state, details::opening);
    ct::set_state(rdram, ctx, task, sv::updateCourseDetailsMenu);
}

GAME_FUNC(0x8002F2C8, updateCourseDetailsMenu) {
    const GameAddr task = task_argument(rdram, ctx);
    uint8_t state = recomp::get(rdram, task, dl::state);
    // The shared word wins over the task's copy. This is how a page turn or a preview gets
    // started, since no case below leaves details::interactive by itself.
    if (recomp::get(rdram, details_state) != state) state = recomp::get(rdram, details_state);
    // The order of the state constants matters here: a list that is already closing or finished
    // must not be sent back to closing. Full alpha keeps the cursor solid on the way out, even if
    // the leave interrupts a fade or a pulse.
    if (flow_leaving(rdram) && state < details::closing) {
        state = details::closing;
        recomp::set(rdram, task, dl::alpha, full_alpha);
    }
    const int16_t rest = recomp::get(rdram, task, dl::rest_x);
    switch (state) {
    case details::opening: {
        // A row starts every second frame and travels 8 frames.
        bool moved = false;
        // Read before the count is raised below, so a row released in this frame takes its first
        // step in the next one.
        const uint16_t released = recomp::get(rdram, task, dl::released);
        for (uint32_t i = 0; i < released; i++) {
            const int16_t x = row_x(rdram, task, i);
            if (x < rest) {
                recomp::set(rdram, task, dl::x[i], std::min<int16_t>((int16_t)(x + 16), rest));
                moved = true;
            }
        }
        const uint16_t counter = (uint16_t)(recomp::get(rdram, task, dl::counter) + 1);
        recomp::set(rdram, task, dl::counter, counter);
        // The count reaches n + 1 at frame 2n, so the tenth row is released at frame 18. The
        // preview tile is created just then, and only once, because the count then equals dl::rows
        // and this branch is closed.
        if (counter % 2 == 0 && released < dl::rows) {
            recomp::set(rdram, task, dl::released, (uint16_t)(released + 1));
            if (released + 1 == dl::rows) create(rdram, ctx, sv::initCourseDetailsPreviewTile, priority::preview_tile);
        }
        // Rows start 2 frames apart and travel for 8, so some row is moving until the last one
        // arrives. Row 9 moves in frames 19 to 26, and frame 27 is the first without movement.
        if (!moved) state = details::fading_in;
        break;
    }
    case details::fading_in:
        if (fade_in(rdram, task, dl::alpha)) state = details::interactive;
        break;
    case details::turning_out:
        // Only the seven tiles slide; the three further rows stay where they are. The tiles move
        // in step, so row 0 can speak for all of them.
        move_rows(rdram, task, tiles_per_page, -slide_step, dl::out_x);
        if (row_x(rdram, task, 0) == dl::out_x) {
            state = details::turning_in;
            // The page flips between 0 and 1 while the tiles stand at out_x, so sprites and
            // numbers change there and not in the middle of a slide.
            recomp::set(rdram, details_page, (uint8_t)((page(rdram) + 1) & 1));
        }
        break;
    case details::turning_in:
        move_rows(rdram, task, tiles_per_page, slide_step, rest);
        if (row_x(rdram, task, 0) == rest) state = details::interactive;
        break;
    case details::closing:
        // There is no clamp here, so row 0 may overshoot; the test below therefore accepts out_x
        // and anything left of it.
        for (uint32_t i = 0; i < dl::rows; i++)
            recomp::set(rdram, task, dl::x[i], (int16_t)(row_x(rdram, task, i) - slide_step));
        if (row_x(rdram, task, 0) < dl::out_x + 1) state = details::finished;
        break;
    case details::previewing:
        // Holds the cursor steady at full alpha and rewinds the pulse, so that pulsing restarts
        // from its beginning afterwards.
        recomp::set(rdram, task, dl::alpha, full_alpha);
        recomp::set(rdram, task, dl::pulse, (uint16_t)0);
        break;
    default:
        break;
    }
    // Tests the state as the switch left it, so the pulse already runs in the frame in which the
    // fade-in completes.
    if (state == details::interactive || state == details::turning_out || state == details::turning_in)
        pulse(rdram, task, dl::alpha, dl::pulse);
    recomp::set(rdram, task, dl::state, state);
    // Writing both copies keeps them equal, so a difference at the next update means that
    // something else changed the shared word. It is also written before the removal below, which
    // leaves details::finished readable after the task has gone.
    recomp::set(rdram, details_state, state);
    if (state == details::finished) {
        remove(rdram, ctx, task);
        return;
    }
    queue_draw(rdram, ctx, sv::drawCourseDetailsMenu, task);
}

// Tiles 0..6 of the page with their numbers 1..14, rows 7..9, and the
// cursor once the list has opened (hidden while a page turn started by left
// runs).
GAME_FUNC(0x8002EFFC, drawCourseDetailsMenu) {
    const GameAddr task = task_argument(rdram, ctx);
    const uint32_t r = page(rdram);
    const int32_t y = recomp::get(rdram, task, dl::y);
    recomp::StackFrame number(rdram, ctx, 8);
    for (uint32_t i = 0; i < dl::rows; i++) {
        const int32_t x = row_x(rdram, task, i), ry = y + dl::row_spacing * (int32_t)i;
        // The further rows use their row number as the sprite index, so they look the same on both
        // pages.
        if (i >= tiles_per_page) {
            sprite(rdram, ctx, labels_slot, x, ry, (int32_t)i);
            continue;
        }
        // The table holds one 16-bit sprite index per tile, page after page: tile 2 of page 1 is
        // entry 9, at byte 18.
        sprite(rdram, ctx, labels_slot, x, ry, recomp::mem_hu(rdram, detail_sprites + 2 * (tiles_per_page * r + i)));
        const uint32_t n = tiles_per_page * r + i + 1;
        // The script is three halfwords: tens, units and the end code. Tile 2 of page 1 has n = 10
        // and gives 1, 0, end; n = 7 gives a space, 7, end, which keeps the units digit in the
        // same column.
        recomp::store_h(rdram, number.addr(0), (uint16_t)(n / 10 == 0 ? gl::code_space : n / 10));
        recomp::store_h(rdram, number.addr(2), (uint16_t)(n % 10));
        recomp::store_h(rdram, number.addr(4), gl::code_end);
        recomp::call(rdram, ctx, drawMenuGlyphScriptDefaultFont, x - 18, ry, number.addr(), 1, 256);
    }
    const uint8_t state = recomp::get(rdram, task, dl::state);
    if (state == details::opening || recomp::get(rdram, page_turn_left) != 0) return;
    // Before closing, the cursor stays at the resting x even while the tiles slide through a page
    // turn; from closing on it travels with row 0.
    const int32_t cx = state < details::closing ? recomp::get(rdram, task, dl::rest_x) : row_x(rdram, task, 0);
    faded_sprite(rdram, ctx, frame_slot, cx, y + dl::row_spacing * (int32_t)recomp::get(rdram, details_cursor), 18,
                 recomp::get(rdram, task, dl::alpha));
}

// ---- The preview tile ----

GAME_FUNC(0x8002FBC8, initCourseDetailsPreviewTile) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, pt::x, pt::start_x);
    recomp::set(rdram, task, pt::y, pt::start_y);
    // State 0 slides in, 1 rests and 2 slides out; 3 and 4 then run down to the removal.
    recomp::set(rdram, task, pt::state, (uint8_t)0);
    ct::set_state(rdram, ctx, task, sv::updateCourseDetailsPreviewTile);
}

// It slides in (5 frames from 144 to 4), rests, and slides out when the
// flow leaves. The leave only starts a slide: once out the tile goes even
// while the flow's word still says leave.
GAME_FUNC(0x8002FAB8, updateCourseDetailsPreviewTile) {
    const GameAddr task = task_argument(rdram, ctx);
    uint8_t state = recomp::get(rdram, task, pt::state);
    if (flow_leaving(rdram) && state < 2) state = 2;
    const int16_t x = recomp::get(rdram, task, pt::x);
    switch (state) {
    case 0:
        recomp::set(rdram, task, pt::x, (int16_t)(x - slide_step));
        // The position is snapped to rest_x, so the step need not divide the distance exactly.
        if (x - slide_step < 5) {
            recomp::set(rdram, task, pt::x, pt::rest_x);
            state = 1;
        }
        break;
    case 2:
        recomp::set(rdram, task, pt::x, (int16_t)(x + slide_step));
        if (x + slide_step > 143) state = 3;
        break;
    // One further frame passes in this state, still queueing a draw, and the task is removed in
    // the update after it.
    case 3:
        state = 4;
        break;
    case 4:
        remove(rdram, ctx, task);
        return;
    default:
        break;
    }
    recomp::set(rdram, task, pt::state, state);
    queue_draw(rdram, ctx, sv::drawCourseDetailsPreviewTile, task);
}

// The 64 × 56 picture as two 64 × 28 halves side by side, then its frame.
GAME_FUNC(0x8002F8DC, drawCourseDetailsPreviewTile) {
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, pt::x), y = recomp::get(rdram, task, pt::y);
    const GameAddr pictures = asset_slot_base(rdram, ctx, picture_slot);
    // Without a loaded picture asset only the frame is drawn.
    if (pictures != 0) {
        const int32_t p = cursor_picture(rdram);
        // The upper half comes from source row 0 and the lower from row 28; the lower is placed 64
        // to the right of the upper.
        recomp::call(rdram, ctx, drawMenuSpriteSubrect, x, y, pictures, p, 0, 0, 64, 28, 32, 32);
        recomp::call(rdram, ctx, drawMenuSpriteSubrect, x + 64, y, pictures, p, 0, 28, 64, 28, 32, 32);
    }
    sprite(rdram, ctx, frame_slot, x - 4, y - 1, 10);
    sprite(rdram, ctx, frame_slot, x + 60, y - 1, 11, 0, 1);
}

// ---- The close sparkles ----

GAME_FUNC(0x8002FEF8, initCoursePreviewCloseSparkles) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, cs::lower_x, cs::lower_start);
    recomp::set(rdram, task, cs::upper_x, cs::upper_start);
    recomp::set(rdram, task, cs::spread, (int16_t)recomp::div_s32(recomp::get(rdram, preview_height), 2));
    for (uint32_t k = 0; k < cs::count; k++) {
        // The mask keeps the value in 0..255, so the remainder can't be negative and is a valid
        // phase. Separate draws let the sparkles start at different points of their animation.
        const int32_t r = recomp::call(rdram, ctx, randomNextMain) & 0xFF;
        recomp::set(rdram, task, cs::phase[k], (int16_t)(r % cs::phases));
    }
    ct::set_state(rdram, ctx, task, sv::updateCoursePreviewCloseSparkles);
}

GAME_FUNC(0x8002FD70, updateCoursePreviewCloseSparkles) {
    const GameAddr task = task_argument(rdram, ctx);
    // Recomputed every frame from the current height, so both rows of sparkles close in together
    // with the viewport while lower_x drifts right and upper_x drifts left.
    const int16_t spread = (int16_t)recomp::div_s32(recomp::get(rdram, preview_height), 2);
    recomp::set(rdram, task, cs::spread, spread);
    recomp::set(rdram, task, cs::lower_x, (int16_t)(recomp::get(rdram, task, cs::lower_x) + 1));
    recomp::set(rdram, task, cs::upper_x, (int16_t)(recomp::get(rdram, task, cs::upper_x) - 1));
    for (uint32_t k = 0; k < cs::count; k++)
        recomp::set(rdram, task, cs::phase[k],
                    (int16_t)recomp::rem_s32(recomp::get(rdram, task, cs::phase[k]) + 1, cs::phases));
    // The division drops the fraction, so a height of 1 already gives 0 and ends the effect.
    if (spread == 0) {
        remove(rdram, ctx, task);
        return;
    }
    queue_draw(rdram, ctx, sv::drawCoursePreviewCloseSparkles, task);
}

// Six along the lower edge, six along the upper, from the same offsets.
GAME_FUNC(0x8002FC00, drawCoursePreviewCloseSparkles) {
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t spread = recomp::get(rdram, task, cs::spread);
    for (uint32_t k = 0; k < cs::count; k++) {
        // Sparkles k and k + 6 share an offset entry of two signed halfwords, dx then dy. For k =
        // 8 the pair is 2, read at bytes 8 and 10.
        const uint32_t pair = k % 6;
        const int32_t dx = recomp::mem_h(rdram, sparkle_offsets + 4 * pair);
        const int32_t dy = recomp::mem_h(rdram, sparkle_offsets + 4 * pair + 2);
        const int32_t index = cs::first_sprite + recomp::get(rdram, task, cs::phase[k]);
        // The upper row negates spread + dy before the common shift of -8. With spread 20 and dy 3
        // the lower sparkle is at y 15 and the upper at -31.
        if (k < 6) sprite(rdram, ctx, sparkle_slot, recomp::get(rdram, task, cs::lower_x) + dx, spread + dy - 8, index);
        else sprite(rdram, ctx, sparkle_slot, recomp::get(rdram, task, cs::upper_x) + dx, -(spread + dy) - 8, index);
    }
}
