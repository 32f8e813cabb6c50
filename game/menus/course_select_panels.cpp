// The course select's panels with two or more players: a framed panel per
// player that slides in along a diagonal and then creates the previews and
// the icon list inside, and the completion labels that fade in over a panel
// once its player's preview is done; the labels also start the leaving of
// the screen.
#include <algorithm>

#include "course_select_widgets.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/course_select.hpp"
#include "game/race/race_hud.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_select;
namespace sv = drimzel::menus::course_select::vram;
namespace race = drimzel::race;
namespace racers = drimzel::racers;
using pp = drimzel::menus::course_select::player_panels;
using cp = drimzel::menus::course_select::complete_panels;

using namespace drimzel::menus::course_select::widget;

namespace {

// Two panels for two players, else four (the fourth empty with three).
uint32_t panels(uint8_t* rdram) { return players(rdram) == 2 ? 2 : 4; }

// The denominator is the panel's whole distance in x and the numerator its whole distance in y, so
// both axes arrive on the same step. x moves at each step, y only when the accumulated numerator
// reaches the denominator.
struct PanelStart {
    int16_t x, y, target_x, step_x, step_y;
    uint16_t denominator, numerator;
};
// Panel 0 goes from 144 to -126, which is 270 steps in x with 104 in y, and rests at (-126, -96).
// Panel 1 comes from the other side and rests at (-126, 4). The sign of step_x has to lead from
// the start to the target, because arrival is tested by equality.
constexpr PanelStart two_player_panels[2] = {{144, -200, -126, -1, 1, 270, 104}, {-396, 108, -126, 1, -1, 270, 104}};
// Each of the four needs 144 steps in x (-280 to -136, or 148 to 4) and again 104 in y. The order
// runs down the left column and then down the right one, and the completion labels are laid out in
// the same order.
constexpr PanelStart four_player_panels[4] = {{-280, -200, -136, 1, 1, 144, 104},
                                              {-280, 108, -136, 1, -1, 144, 104},
                                              {148, -200, 4, -1, 1, 144, 104},
                                              {148, 108, 4, -1, -1, 144, 104}};
constexpr int32_t panel_palettes[4] = {2, 6, 7, 8};

// One step along the panel's line, forwards (+1) or back (-1).
void slide_step(uint8_t* rdram, GameAddr task, uint32_t p, int32_t sign) {
    recomp::set(rdram, task, pp::x[p],
                (int16_t)(recomp::get(rdram, task, pp::x[p]) + sign * recomp::get(rdram, task, pp::step_x[p])));
    // The numerator is smaller than the denominator in both tables, so y moves at most once per
    // call. With 104 and 270 the sum grows to 104, 208 and 312; the third call moves y and carries
    // 42 over.
    uint32_t acc = recomp::get(rdram, task, pp::accumulator[p]) + recomp::get(rdram, task, pp::numerator[p]);
    const uint16_t den = recomp::get(rdram, task, pp::denominator[p]);
    if (acc >= den) {
        recomp::set(rdram, task, pp::y[p],
                    (int16_t)(recomp::get(rdram, task, pp::y[p]) + sign * recomp::get(rdram, task, pp::step_y[p])));
        acc -= den;
    }
    recomp::set(rdram, task, pp::accumulator[p], (uint16_t)acc);
}

// Panel 0 leaves on the side it came from, rightwards with two players and leftwards otherwise, so
// the comparison flips. It is not an equality because panel 0 may already have passed the exit by
// some steps when the last panel asks.
bool slide_out_ended(uint8_t* rdram, GameAddr task) {
    const int16_t x0 = recomp::get(rdram, task, pp::x[0]), exit = recomp::get(rdram, task, pp::exit_x);
    return players(rdram) == 2 ? x0 >= exit : x0 <= exit;
}

} // namespace

// ---- The player panels ----

GAME_FUNC(0x80028B0C, initCourseSelectPlayerPanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool two = players(rdram) == 2;
    for (uint32_t p = 0; p < panels(rdram); p++) {
        const PanelStart& s = two ? two_player_panels[p] : four_player_panels[p];
        recomp::set(rdram, task, pp::x[p], s.x);
        recomp::set(rdram, task, pp::y[p], s.y);
        recomp::set(rdram, task, pp::target_x[p], s.target_x);
        recomp::set(rdram, task, pp::step_x[p], s.step_x);
        recomp::set(rdram, task, pp::step_y[p], s.step_y);
        recomp::set(rdram, task, pp::denominator[p], s.denominator);
        recomp::set(rdram, task, pp::numerator[p], s.numerator);
        recomp::set(rdram, task, pp::accumulator[p], 0);
        // The states are 0 sliding in, 1 resting until the player's preview has left, 2 sliding
        // out and 3 finished.
        recomp::set(rdram, task, pp::state[p], 0);
    }
    // The exit lies 16 beyond panel 0's start on the same side (160 against 144, -296 against
    // -280), so the way out is slightly longer than the way in.
    recomp::set(rdram, task, pp::exit_x, (int16_t)(two ? 160 : -296));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, sv::updateCourseSelectPlayerPanels);
}

// Runs each panel's state machine on its own and uses the last panel for the steps that concern
// them all. The panels are handled in ascending order, so when the last one's turn comes the
// others have already moved in this frame.
GAME_FUNC(0x800287EC, updateCourseSelectPlayerPanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t n = panels(rdram);
    for (uint32_t p = 0; p < n; p++) {
        const bool last = p + 1 == n;
        switch (recomp::get(rdram, task, pp::state[p])) {
        case 0:
            for (int32_t k = 0; k < pp::steps_per_frame; k++) {
                slide_step(rdram, task, p, 1);
                // Checked after each single step, so a panel stops exactly on its target even when
                // steps of this frame are left over. Testing once per frame could jump past the
                // target and never match.
                if (recomp::get(rdram, task, pp::x[p]) != recomp::get(rdram, task, pp::target_x[p])) continue;
                recomp::set(rdram, task, pp::state[p], 1);
                // All panels start together and have equally long ways, so the others are already
                // in place when the last one arrives. Tying the creation to that panel makes it
                // happen once instead of once per player.
                if (last) {
                    auto create = [&](uint32_t entry) {
                        return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, 98);
                    };
                    // The task addresses are kept in shared words, through which the completion
                    // labels read the previews' progress; a preview widget clears its word when it
                    // ends.
                    recomp::set(rdram, preview_in_task, create(sv::initCourseSelectPreviewModelIn));
                    recomp::set(rdram, preview_out_task, create(sv::initCourseSelectPreviewModelOut));
                    create(sv::initCourseSelectCourseIconList);
                }
                break;
            }
            break;
        case 1:
            // The preview widgets set this status once the models have slid away. With three
            // players they set it for the fourth racer too, since otherwise the empty panel, which
            // is also the last one, would wait here forever.
            if (recomp::get(rdram, racer(p), player::status) == status::preview_left) {
                recomp::set(rdram, task, pp::state[p], 2);
                // The way back starts with a fresh remainder, as the way in did.
                recomp::set(rdram, task, pp::accumulator[p], 0);
            }
            break;
        case 2:
            for (int32_t k = 0; k < pp::steps_per_frame; k++) {
                // The negative sign turns both step directions round, so the panel retraces its
                // diagonal.
                slide_step(rdram, task, p, -1);
                // The last panel's slide ends everyone's once panel 0 is out.
                if (last && slide_out_ended(rdram, task)) {
                    for (uint32_t q = 0; q < n; q++) recomp::set(rdram, task, pp::state[q], 3);
                    break;
                }
            }
            break;
        default:
            break;
        }
    }
    // Queued in every state, so the panels stay visible while they rest as well.
    recomp::call(rdram, ctx, addRenderCallback, queue::menu_layer, sv::drawCourseSelectPlayerPanels, task);
}

GAME_FUNC(0x80028354, drawCourseSelectPlayerPanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool two = players(rdram) == 2;
    // These place the frame's right side for the panel's width. The top's last piece is at 56 + 16
    // * 11 = 232 with two players and 104 with more, while the right side is at 248 or 120; the
    // bottom pieces run up to e - 8 in the same way.
    const int32_t w = two ? 11 : 3, e = two ? 248 : 120, b = two ? 14 : 6;
    for (uint32_t p = 0; p < panels(rdram); p++) {
        const GameAddr table = asset_slot_base(rdram, ctx, icons_slot);
        if (table == 0) return;
        const int32_t x = recomp::get(rdram, task, pp::x[p]), y = recomp::get(rdram, task, pp::y[p]);
        // Only true for the fourth panel with three players: with two or four, p stays below the
        // player count.
        const bool empty = p == players(rdram);
        const int32_t fade = empty ? 192 : 256, palette = panel_palettes[p];
        auto sprite = [&](int32_t sx, int32_t sy, int32_t index) {
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, sx, sy, table, index, 32, 32, 0, fade, palette);
        };
        sprite(x, y, 34);
        for (int32_t j = 0; j < w; j++) sprite(x + 56 + 16 * j, y, 35);
        sprite(x + 56 + 16 * w, y, 36);
        for (int32_t r = 0; r <= 48; r += 16) {
            sprite(x, y + 16 + r, 37);
            sprite(x + e, y + 16 + r, 38);
        }
        sprite(x, y + 80, 39);
        for (int32_t j = 0; j < b; j++) sprite(x + 16 + 16 * j, y + 80, 40);
        sprite(x + e - 8, y + 80, 41);
        race::hud::NumberText text(rdram, ctx);
        text.format(player_number_format, (int32_t)p + 1);
        recomp::call(rdram, ctx, drawMenuAsciiText, x + 52, y + 2, text.addr(), 0, fade);
        // A missing picture table leaves out only this picture, whereas a missing frame table ends
        // the whole drawing above.
        if (empty) {
            const GameAddr pictures = asset_slot_base(rdram, ctx, empty_panel_slot);
            if (pictures != 0)
                recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 2, y + 36, pictures, 144, 32, 32, 0, 240, 0);
        }
    }
}

// ---- The completion panels ----

GAME_FUNC(0x8002916C, initCourseSelectCompletePanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool two = players(rdram) == 2;
    recomp::set(rdram, task, cp::x, (int16_t)(two ? -110 : -140));
    recomp::set(rdram, task, cp::y, (int16_t)(two ? -76 : -70));
    // A fade of 0 means that the label is hidden and still waiting for its preview.
    for (uint32_t p = 0; p < max_players; p++) recomp::set(rdram, task, cp::fade[p], 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, sv::updateCourseSelectCompletePanels);
}

namespace {

// Mended: the game reads the stage bytes of the second preview task without
// a check of its word; a preview task that is not there counts as not done.
bool preview_done(uint8_t* rdram, uint32_t p) {
    // Either widget may hold the player's current model, so one finished stage byte is enough.
    for (GameAddr node : {recomp::get(rdram, preview_in_task), recomp::get(rdram, preview_out_task)})
        if (node != 0 && recomp::mem_bu(rdram, node + preview_stage_offset + p) == preview_stage_done) return true;
    return false;
}

} // namespace

// The fade value doubles as the label's state: 0 waits for the preview, and anything above counts
// up to full. The shared close countdown is looked at after all labels have been advanced.
GAME_FUNC_ALTERED(0x80028FF0, updateCourseSelectCompletePanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t p = 0; p < players(rdram); p++) {
        const int16_t f = recomp::get(rdram, task, cp::fade[p]);
        if (f == 0) {
            if (recomp::get(rdram, preview_in_task) != 0 && preview_done(rdram, p))
                recomp::set(rdram, task, cp::fade[p], 1);
        } else {
            if (f < 256) recomp::set(rdram, task, cp::fade[p], (int16_t)std::min(f + 48, 256));
            // Comes after the fade step so that the reset wins over the value just written, and
            // the label is hidden in the same frame.
            if (recomp::get(rdram, racer(p), player::status) == status::kind_confirmed)
                recomp::set(rdram, task, cp::fade[p], 0);
        }
    }
    if (recomp::get(rdram, close_countdown) == close_countdown_leave) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        // The status leave is what the preview models wait for before they slide out, and their
        // departure in turn releases the panels. The return keeps a draw callback from being
        // queued for the removed task.
        for (uint32_t p = 0; p < players(rdram); p++) recomp::set(rdram, racer(p), player::status, status::leave);
        return;
    }
    recomp::call(rdram, ctx, addRenderCallback, queue::menu_layer, sv::drawCourseSelectCompletePanels, task);
}

GAME_FUNC(0x80028C68, drawCourseSelectCompletePanels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = asset_slot_base(rdram, ctx, complete_slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, cp::x), y = recomp::get(rdram, task, cp::y);
    const bool two = players(rdram) == 2;
    for (uint32_t p = 0; p < players(rdram); p++) {
        const int32_t fade = recomp::get(rdram, task, cp::fade[p]);
        if (fade == 0) continue;
        auto sprite = [&](int32_t sx, int32_t sy, int32_t index) {
            recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, sx, sy, table, index, 32, 32, 0, fade, 0);
        };
        if (two) {
            // The two resting panels are 100 apart in y (-96 and 4), so the second label sits in
            // its panel just as the first does.
            const int32_t r = 100 * (int32_t)p;
            sprite(x, y + r, 0);
            sprite(x + 64, y + r, 1);
            sprite(x + 120, y + r, 1);
            sprite(x + 176, y + r, 2);
            recomp::call(rdram, ctx, drawMenuGlyphScript, x + 46, y + r + 12, complete_label, 0, fade, 0);
        } else {
            // Players 0 and 1 share the left column and 2 and 3 the right one, 140 further on,
            // with the odd player 100 lower. Player 2 therefore gets c = 140 and r = 0, matching
            // the panel at (4, -96).
            const int32_t c = p < 2 ? 0 : 140, r = (p & 1) != 0 ? 100 : 0;
            sprite(x + c, y + r, 8);
            sprite(x + c + 64, y + r, 9);
            recomp::call(rdram, ctx, drawMenuGlyphScript, x + c + 36, y + r + 3, complete_label, 1, fade, 0);
        }
    }
}
