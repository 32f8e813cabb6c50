// The course select's spinning board previews: the preview-in and the
// preview-out widget, one model per player each. They take turns: on a
// change of board the model on show slides away vertically while the other
// one slides in, in lock-step (preview-in runs first in a frame); they blink
// the model on a choice, slide it out when the screen is left and report the
// players' status on the way.
#include "course_select_widgets.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/course_select.hpp"
#include "game/racers/racer_draw.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_select;
using namespace drimzel::menus::course_select::widget;
namespace sv = drimzel::menus::course_select::vram;
namespace pak = drimzel::controller_pak;
namespace vds = drimzel::render::viewport_draw_state;
using pm = drimzel::menus::course_select::preview_models;
using drimzel::fixed::transform;

namespace {

// What differs between the two widgets.
struct Side {
    bool in;
    int32_t offset_x, offset_y; // the first state's offset
    // Carries states both ways: a value that differs from the task's own state is taken over at
    // the next update, and each update ends by writing the current state back.
    recomp::GlobalArray<uint8_t, 4> mailbox;
    // Taken over together with a new mailbox state and then cleared, as is the angle seed, so a
    // seed has to be in place before the state changes.
    recomp::GlobalArray<uint8_t, 4> blink_seed;
    recomp::GlobalArray<uint16_t, 4> angle_seed;
    // The phase runs in a cycle of four: at 0 the in model is on show, at 1 the out model enters,
    // at 2 it is on show, and at 3 the in model enters again.
    uint8_t entering_phase; // previewPhase with which this widget's model enters
    uint32_t update, draw;
    recomp::Global<uint32_t> task_word;
    int32_t widget_number;
};
constexpr Side in_side{true,
                       0xC00000,
                       0,
                       preview_in_state,
                       preview_in_blink_seed,
                       preview_in_angle_seed,
                       3,
                       sv::updateCourseSelectPreviewModelIn,
                       sv::drawCourseSelectSnowboardPreviewIn,
                       preview_in_task,
                       widget_number::preview_in};
// Starts at rest but displaced in y; it is not drawn until the phase leaves 0, and its first entry
// sets a new y.
constexpr Side out_side{false,
                        0,
                        0x800000,
                        preview_out_state,
                        preview_out_blink_seed,
                        preview_out_angle_seed,
                        1,
                        sv::updateCourseSelectPreviewModelOut,
                        sv::drawCourseSelectSnowboardPreviewOut,
                        preview_out_task,
                        widget_number::preview_out};

auto offset(uint32_t p, uint32_t axis) { return pm::offset[3 * p + axis]; }
int32_t get_offset(uint8_t* rdram, GameAddr task, uint32_t p, uint32_t axis) {
    return recomp::get(rdram, task, offset(p, axis));
}
void add_offset(uint8_t* rdram, GameAddr task, uint32_t p, uint32_t axis, int32_t d) {
    recomp::set(rdram, task, offset(p, axis), get_offset(rdram, task, p, axis) + d);
}

// The slot's rotation about y by its angle, and its translation that
// rotation applied to the offset.
void place(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t p) {
    // The matrix has to be built first, because the translation is computed from it. Turning the
    // offset as well means that a slide in x runs straight sideways only at angle 0, while a slide
    // in y is the same at any angle.
    const GameAddr slot = pm::slot[p].address(task);
    recomp::call(rdram, ctx, makeFixedRotationY, transform::m.address(slot),
                 (int32_t)recomp::get(rdram, task, pm::angle[p]));
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, transform::m.address(slot), offset(p, 0).address(task),
                 transform::t.address(slot));
}

void init_models(uint8_t* rdram, recomp_context* ctx, const Side& side) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t p = 0; p < max_players; p++) {
        recomp::set(rdram, task, offset(p, 0), side.offset_x);
        recomp::set(rdram, task, offset(p, 1), side.offset_y);
        recomp::set(rdram, task, offset(p, 2), 0);
        recomp::set(rdram, task, pm::angle[p], 0);
        place(rdram, ctx, task, p);
        // The in model begins by sliding in, the out model by resting. The out mailbox is set to
        // match, or the first update would take over whatever it held.
        recomp::set(rdram, task, pm::state[p], (uint8_t)(side.in ? 0 : 1));
        if (!side.in) recomp::set(rdram, side.mailbox[p], 1);
    }
    const GameAddr group = pm::group.address(task);
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, group, transform::t[k], 0);
    // The group's tilt is shared by all players' models, while each slot adds its own spin and
    // offset; drawing combines the two.
    recomp::call(rdram, ctx, makeFixedRotationYX, transform::m.address(group), 1024, 640);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, side.update);
}

// The board the leaving model shows during a change.
int16_t leaving_board(uint8_t* rdram, uint32_t p) {
    // The player's board is already the new one, so the old one is its neighbour, on the side
    // given by the sign of the lift. Board 1 yields 2 for a positive lift and 0 for a negative
    // one; board 0 with a negative lift gives -1, which wraps to 2.
    const int32_t b = recomp::get(rdram, racer(p), player::board) % 3;
    int32_t n = b + 1;
    if (recomp::get(rdram, preview_lift[p]) < 0)
        n = recomp::get(rdram, racer(p), drimzel::racers::race_player::board_index) >= 9 ? 2 : b - 1;
    if (n < 0) n = 2;
    // Stepping past the third board takes the value from a per-player byte instead of wrapping to
    // 0. That byte is the only source of the 8 tested next.
    if (n == 3) n = recomp::mem_bu(rdram, preview_wrap_board[p].address() + 3);
    if (n == 8) n = 2;
    return (int16_t)n;
}

// Advances one model by one update. No case here sets states 3 or 7; they come in through the
// mailbox.
void run_state(uint8_t* rdram, GameAddr task, const Side& side, uint32_t p) {
    const auto state = pm::state[p];
    const uint8_t ph = recomp::get(rdram, preview_phase[p]);
    // Read before any case changes it, so both widgets work with the same remaining lift in a
    // frame as long as the in widget runs first.
    const int32_t lift = recomp::get(rdram, preview_lift[p]);
    auto set_state = [&](uint8_t s) { recomp::set(rdram, task, state, s); };
    switch (recomp::get(rdram, task, state)) {
    case 0:
        if (side.in) {
            add_offset(rdram, task, p, 0, -pm::step);
            if (get_offset(rdram, task, p, 0) <= 0) {
                // Drops any overshoot, so the model rests exactly in the middle.
                recomp::set(rdram, task, offset(p, 0), 0);
                set_state(1);
            }
        }
        break;
    case 1:
        // An odd phase means that a board change is running. A closing screen is only noticed at
        // an even one, so a change that has begun is finished first.
        if ((ph & 1) == 0) {
            if (screen_phase(rdram) == phase::close) set_state(8);
        } else {
            recomp::set(rdram, task, pm::shown_board[p], leaving_board(rdram, p));
            // Starting at -lift, the entering model reaches 0 after exactly the distance by which
            // the other one is moved away.
            if (ph == side.entering_phase) recomp::set(rdram, task, offset(p, 1), -lift);
            set_state(2);
        }
        break;
    case 2: {
        // The lift must be a whole multiple of the step, because both end tests are equalities.
        // With a lift of two steps, the first frame leaves one; in the second the in model sees
        // lift == step and stops, and the out model brings the lift to 0 and stops too.
        const int32_t step = lift < 0 ? -pm::step : pm::step;
        add_offset(rdram, task, p, 1, step);
        if (side.in) {
            if (lift == step) set_state(1);
        } else {
            // Only the out widget counts the lift down and moves the phase on, from 1 to 2 or from
            // 3 to 0. If both did, the distance would be used up twice as fast.
            recomp::set(rdram, preview_lift[p], lift - step);
            if (lift - step == 0) {
                set_state(1);
                recomp::set(rdram, preview_phase[p], (uint8_t)((ph + 1) & 3));
            }
        }
        break;
    }
    case 3: {
        uint8_t c = (uint8_t)(recomp::get(rdram, task, pm::blink[p]) + 1);
        // While the blink runs it holds a started close countdown at 1, so
        // the screen leaves only after the last choice has blinked.
        if (recomp::get(rdram, close_countdown) != 0) recomp::set(rdram, close_countdown, close_countdown_held);
        if (c == 15) {
            c = 0;
            set_state(4);
            // A single player has no completion labels to start the leaving, so the end of the
            // blink does it. This follows the hold above and therefore overrides it.
            if (players(rdram) == 1) {
                recomp::set(rdram, racer(0), player::status, status::leave);
                recomp::set(rdram, close_countdown, close_countdown_leave);
            }
        }
        recomp::set(rdram, task, pm::blink[p], c);
        break;
    }
    case 4:
        if (status_of(rdram, p) == status::leave) set_state(5);
        break;
    case 5:
        add_offset(rdram, task, p, 0, pm::step);
        if (get_offset(rdram, task, p, 0) >= 0x1000000) set_state(6);
        break;
    case 6:
        // The player panels wait for this status before they slide out.
        recomp::set(rdram, racer(p), player::status, status::preview_left);
        // The fourth slot is not run with three players.
        if (players(rdram) == 3 && p == 2) recomp::set(rdram, racer(3), player::status, status::preview_left);
        break;
    case 7:
        if (status_of(rdram, p) == status::leave) set_state(5);
        else if (screen_phase(rdram) == phase::close) set_state(8);
        break;
    case 8:
        add_offset(rdram, task, p, 0, pm::step);
        if (get_offset(rdram, task, p, 0) >= 0xC00000) {
            set_state(9);
            // The out widget alone reports the end of the slide to the screen's flow, so the two
            // widgets do not both do so.
            if (!side.in) set_flow_local(rdram, phase_local, phase::preview_out);
        }
        break;
    default:
        break;
    }
}

void update_models(uint8_t* rdram, recomp_context* ctx, const Side& side) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t p = 0; p < players(rdram); p++) {
        // The takeover comes before the state is run, so a state requested from outside acts in
        // this same update.
        if (recomp::get(rdram, side.mailbox[p]) != recomp::get(rdram, task, pm::state[p])) {
            recomp::set(rdram, task, pm::state[p], recomp::get(rdram, side.mailbox[p]));
            recomp::set(rdram, task, pm::blink[p], recomp::get(rdram, side.blink_seed[p]));
            recomp::set(rdram, task, pm::angle[p], recomp::get(rdram, side.angle_seed[p]));
            recomp::set(rdram, side.blink_seed[p], 0);
            recomp::set(rdram, side.angle_seed[p], 0);
        }
        // Cuts short whatever the model was doing and lets it wait for the status leave. States
        // from 5 on are spared, or a slide out would be thrown back at every update. Angle 0 makes
        // that slide run straight sideways.
        if (closing(rdram) && recomp::get(rdram, task, pm::state[p]) <= 4) {
            recomp::set(rdram, task, pm::state[p], 4);
            recomp::set(rdram, task, pm::angle[p], 0);
        }
        run_state(rdram, task, side, p);
        const uint8_t s = recomp::get(rdram, task, pm::state[p]);
        // Spins by 32 of 4096, so the angle repeats after 128 updates. The in model does not spin
        // while sliding in from the side, as its offset turns with it.
        if (s == 1 || s == 2 || (!side.in && s == 0))
            recomp::set(rdram, task, pm::angle[p], (uint16_t)((recomp::get(rdram, task, pm::angle[p]) + 32) & 0xFFF));
        place(rdram, ctx, task, p);
        recomp::set(rdram, side.mailbox[p], s);
    }
    // Player 0 decides for the whole widget, after all players have been run. Clearing the task
    // word tells the completion labels that the task is gone, and the return avoids queueing a
    // draw for it.
    if (status_of(rdram, 0) == status::preview_left || recomp::get(rdram, task, pm::state[0]) == 9) {
        end_widget(rdram, ctx, task, side.widget_number);
        recomp::set(rdram, side.task_word, 0u);
        return;
    }
    recomp::call(rdram, ctx, addRenderCallback, drimzel::render::queue_3d(0), side.draw, task);
}

void draw_model(uint8_t* rdram, recomp_context* ctx, const Side& side) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t v = recomp::get(rdram, vds::viewport_index);
    const uint16_t override_texture = recomp::get(rdram, preview_override);
    uint32_t d = v, e = v;
    // With an override, the second viewport shows player 0's model slot, but the character and
    // board checks below still use player 1.
    if (override_texture != 0 && v == 1) d = 0, e = 1;
    if (d >= max_players) return;
    const uint8_t ph = recomp::get(rdram, preview_phase[d]);
    // During a change both widgets draw; at rest only the one on show does, phase 0 for in and
    // phase 2 for out.
    if (side.in ? !(ph == 0 || (ph & 1) != 0) : !(ph == 2 || (ph & 1) != 0)) return;
    const uint8_t blink = recomp::get(rdram, task, pm::blink[d]);
    // The model is hidden at even counts, so a blink running from 1 to 14 alternates between shown
    // and hidden and ends shown at 0.
    if (blink != 0 && (blink & 1) == 0) return;
    // Phase 1 is when the in model leaves and phase 3 when the out model does; only the leaving
    // one keeps the old board.
    const int32_t board = ph == (side.in ? 1 : 3) ? recomp::get(rdram, task, pm::shown_board[d])
                                                  : recomp::get(rdram, racer(d), player::board);
    int32_t texture =
        recomp::mem_bu(rdram, pak::save_record::course_status[0].address(pak::save_data(d)) + (uint32_t)board);
    if (texture == 255) texture = 9;
    if (override_texture != 0 && v == 1) texture = (override_texture - 1) & 0xFF;
    int32_t model = board;
    // The order of these choices matters: the character's own boards and boards from 9 up force
    // texture 0 even over an override. Board 4 of the own set becomes model 12 + 1 = 13.
    if (character_of(rdram, e) == player::own_board_set) {
        model = 12 + board % 3;
        texture = 0;
    }
    if (recomp::get(rdram, racer(e), player::board) >= 9) texture = 0;
    recomp::StackFrame frame(rdram, ctx, transform::size);
    recomp::call(rdram, ctx, composeFixedTransforms, pm::group.address(task), pm::slot[d].address(task), frame.addr());
    const GameAddr matrix = (GameAddr)recomp::call(rdram, ctx, allocFixedTransformMatrix, frame.addr());
    recomp::set(rdram, task, pm::matrix, matrix);
    // Without a matrix the model is left out for this frame.
    if (matrix != 0) recomp::call(rdram, ctx, drawSnowboardModel, matrix, model, texture);
}

} // namespace

GAME_FUNC(0x80024050, initCourseSelectPreviewModelIn) { init_models(rdram, ctx, in_side); }
GAME_FUNC(0x80023A68, updateCourseSelectPreviewModelIn) { update_models(rdram, ctx, in_side); }
GAME_FUNC(0x80023880, drawCourseSelectSnowboardPreviewIn) { draw_model(rdram, ctx, in_side); }
GAME_FUNC(0x80024968, initCourseSelectPreviewModelOut) { init_models(rdram, ctx, out_side); }
GAME_FUNC(0x80024380, updateCourseSelectPreviewModelOut) { update_models(rdram, ctx, out_side); }
GAME_FUNC(0x80024168, drawCourseSelectSnowboardPreviewOut) { draw_model(rdram, ctx, out_side); }
