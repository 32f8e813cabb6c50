// The steps the two option-card screens share: the update and fade-out of
// their flows, and every widget's states, each over its screen's
// description (game/menus/option_cards.hpp).
#include "game/menus/option_cards.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"

namespace ct = drimzel::callback_tasks;

namespace drimzel::menus::option_cards {

namespace {

namespace ssr = splitscreen_records;
namespace rtr = race_type_records;

// The leave state is the one signal between the flow and its widgets: clear_leave_state sets it to
// choosing, update_flow to widgets_leave, and card 0 to gone once it has slid out.
uint8_t leave(uint8_t* rdram) { return recomp::get(rdram, first_player, leave_state); }

void remove(uint8_t* rdram, recomp_context* ctx, GameAddr task) { recomp::call(rdram, ctx, removeCallbackTask, task); }

// The returned task address matters to only one caller: card 0 stores the cursor's in cursor_task,
// and the others drop it.
GameAddr create(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t priority) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
}

// An opaque sprite at scale 32 (palette 0: its own).
void sprite(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, int32_t index,
            int32_t palette = 0) {
    recomp::call(rdram, ctx, drawMenuSprite, x, y, table, index, 32, 32, 0, palette);
}

void faded_sprite(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, int32_t index,
                  int32_t alpha) {
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y, table, index, 32, 32, 0, alpha, 0);
}

GameAddr sprites(uint8_t* rdram, recomp_context* ctx) { return asset_slot_base(rdram, ctx, card_sprites.slot); }

// A fade-in by 38 a frame to 256; true on the frame it gets there.
bool fade_in(uint8_t* rdram, GameAddr task, recomp::Field<int16_t> alpha) {
    // Starting from 0, the sixth call gives 228 and the seventh 266, which is cut to 256 and
    // returns true.
    const int16_t a = (int16_t)(recomp::get(rdram, task, alpha) + fade_in_step);
    recomp::set(rdram, task, alpha, a >= fully_shown ? fully_shown : a);
    return a >= fully_shown;
}

// One frame of a fader: 0 fading in, 1 waiting, 2 sliding out by `step`
// until `gone` says so, then removed; otherwise its draw is queued. The
// alpha goes to `publish` every frame where the screen has such a word.
void step_fader(uint8_t* rdram, recomp_context* ctx, int16_t step, bool (*gone)(int16_t x), uint32_t draw,
                const recomp::Global<int16_t>* publish = nullptr) {
    const GameAddr task = task_argument(rdram, ctx);
    bool stays = true;
    switch (recomp::get(rdram, task, fader::phase)) {
    case 0:
        if (fade_in(rdram, task, fader::alpha)) recomp::set(rdram, task, fader::phase, 1);
        break;
    case 1:
        // The test is for widgets_leave exactly, so a fader still in phase 0 finishes its fade
        // first and must reach this phase before card 0 moves the state on to gone.
        if (leave(rdram) == leaving::widgets_leave) recomp::set(rdram, task, fader::phase, 2);
        break;
    case 2: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, fader::x) + step);
        recomp::set(rdram, task, fader::x, x);
        if (gone(x)) {
            // Phase 3 is not handled above, so an update that still found the task here would fall
            // to the default case and remove it without moving it.
            recomp::set(rdram, task, fader::phase, 3);
            stays = false;
        }
        break;
    }
    default:
        stays = false;
        break;
    }
    // Published before the removal below, while the record still belongs to this task. The alpha
    // stays at 256 through the wait and the slide, so the published word keeps reading as fully
    // shown.
    if (publish != nullptr) recomp::set(rdram, *publish, recomp::get(rdram, task, fader::alpha));
    if (!stays) {
        remove(rdram, ctx, task);
        return;
    }
    // The removal path returns before this point, so no draw is queued for a task that has just
    // been removed.
    queue_draw(rdram, ctx, queue::menu_layer, draw, task);
}

// Sets the alpha and phase that step_fader starts from, then hands the task over to its own
// update; the widgets differ only in position and update entry.
void init_fader(uint8_t* rdram, recomp_context* ctx, uint32_t update, int16_t x, int16_t y) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, fader::x, x);
    recomp::set(rdram, task, fader::y, y);
    recomp::set(rdram, task, fader::alpha, 0);
    recomp::set(rdram, task, fader::phase, 0);
    ct::set_state(rdram, ctx, task, update);
}

bool gone_left_of_description(int16_t x) { return x < description::gone_below; }
// Both the arrow prompt and the money panel leave by this limit, so changing it moves the point
// where each of them is removed.
bool gone_right(int16_t x) { return x >= arrow_prompt::gone_from; }

// Any one bit of the mask is enough, and only port 0 is read.
bool pressed(uint8_t* rdram, uint32_t mask) { return (recomp::mem_wu(rdram, pressed_word(0)) & mask) != 0; }

// A choice or B: the countdown starts, the cursor stops pulsing at 256.
void take(uint8_t* rdram, const Screen& s, uint8_t back) {
    // A nonzero countdown is what shuts out further input: update_flow stops calling read_input
    // and ignores B. The cursor's phase and alpha go into the screen's own words, from which
    // update_cursor copies them into its task.
    recomp::set(rdram, leave_countdown, 1);
    recomp::set(rdram, s.cursor_phase, cursor_phase::taken);
    recomp::set(rdram, s.cursor_alpha, fully_shown);
    recomp::set(rdram, back_flag, back);
}

// Up and down on port 0 with the screen's hold-to-repeat, then Start, or A
// once every card stands still.
void read_input(uint8_t* rdram, recomp_context* ctx, const Screen& s, const FlowRules& rules) {
    // The sign of the step picks the direction and its size is ignored. The option stops at both
    // ends instead of wrapping: with 3 options, a step down from 2 leaves it at 2, and neither the
    // sound nor the changed hook runs.
    const int32_t step = step_up_down(rdram, repeat_counter.address(), rules.repeat);
    const uint8_t before = recomp::get(rdram, s.option);
    uint8_t option = before;
    if (step < 0 && option > 0) option--;
    if (step > 0 && option + 1 < s.options) option++;
    recomp::set(rdram, s.option, option);
    if (option != before) {
        play_sound(rdram, ctx, sound::option_changed);
        if (rules.changed != nullptr) rules.changed(rdram);
    }
    // The count was made by the cards in the previous frame's task update, since update_flow
    // clears it only after input has been read. Start does not wait for it.
    const bool all_standing = recomp::get(rdram, rest_count) == s.options;
    if (pressed(rdram, button::start) || (pressed(rdram, button::a) && all_standing)) {
        // A refused choice leaves the countdown at 0, so the player can go on choosing. A screen
        // without a refused hook accepts every option.
        if (rules.refused != nullptr && rules.refused(rdram)) {
            play_sound(rdram, ctx, sound::refused);
        } else {
            play_sound(rdram, ctx, sound::option_taken);
            take(rdram, s, 0);
        }
    }
}

} // namespace

// ---- The flow ----

void clear_leave_state(uint8_t* rdram) {
    // Must run before update_flow is used for a new visit: a leave state still at gone would end
    // the screen as soon as its fade-in was over, and a countdown still running would block input.
    recomp::set(rdram, leave_countdown, 0);
    recomp::set(rdram, first_player, leave_state, leaving::choosing);
    recomp::set(rdram, cursor_task, 0u);
    set_flow_local(rdram, cleared_local, 0);
    recomp::set(rdram, back_flag, 0);
    recomp::set(rdram, repeat_counter, 0);
}

// One frame of the screen: fade in, read input, run the countdown, notice that the widgets have
// gone, then update the tasks. The labels are the only widget created here; they create the cards,
// and card 0 creates the rest.
void update_flow(uint8_t* rdram, recomp_context* ctx, const Screen& s, const FlowRules& rules) {
    if (step_fade_in(rdram, ctx, fade_local, fade_step)) {
        if (flow_local(rdram, fade_local) == 0) create(rdram, ctx, rules.labels_init, rules.labels_priority);
    } else {
        // A screen with no published description alpha does not wait for it. Otherwise both input
        // and the countdown hold still until the description has faded in fully.
        const bool described =
            s.description_alpha == nullptr || recomp::get(rdram, *s.description_alpha) == fully_shown;
        if (described && leave(rdram) == leaving::choosing) {
            const uint8_t countdown = recomp::get(rdram, leave_countdown);
            if (countdown != 0) {
                // Choosing starts the countdown at 1 and each later frame adds one, so with a
                // leave_at of 10, say, the widgets would be told to leave on the ninth frame after
                // the choice.
                recomp::set(rdram, leave_countdown, (uint8_t)(countdown + 1));
            } else if (recomp::get(rdram, s.cursor_phase) == cursor_phase::ready) {
                read_input(rdram, ctx, s, rules);
            }
        }
        // B waits for neither the description nor the cursor, only for every card to stand still.
        // A choice taken by read_input earlier in this same frame has already set the countdown,
        // so it wins over B.
        if (pressed(rdram, button::b) && recomp::get(rdram, rest_count) == s.options &&
            recomp::get(rdram, leave_countdown) == 0) {
            play_sound(rdram, ctx, rules.back_sound);
            take(rdram, s, 1);
        }
        if (recomp::get(rdram, leave_countdown) == rules.leave_at) {
            recomp::set(rdram, first_player, leave_state, leaving::widgets_leave);
            // Stepping past leave_at makes this block run once. Were the countdown left at
            // leave_at, the next frames would write widgets_leave again over the gone that card 0
            // reports, and the test below would never see it.
            recomp::set(rdram, leave_countdown, (uint8_t)(rules.leave_at + 1));
        }
        if (leave(rdram) == leaving::gone) {
            set_flow_state(rdram, ctx, rules.selection_state);
            // After a choice the music stop is always requested; after B only where the screen's
            // rules ask for it.
            if (rules.music_stop_after_back || recomp::get(rdram, back_flag) != 1)
                recomp::call(rdram, ctx, requestMusicSequenceStop, music::widgets_gone_stop);
        }
    }
    // Cleared between the reading of input above and the task update below, so the cards count
    // themselves afresh and the next frame reads a complete count.
    recomp::set(rdram, rest_count, 0u);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Call it once a frame until it returns true. Below fade_covered it steps the fade, and the
// widgets keep updating as long as step_fade_out returns false; from there on the answer is that
// of finish_exit.
bool fade_out_covered(uint8_t* rdram, recomp_context* ctx) {
    if (flow_local(rdram, fade_local) < fade_covered) {
        if (!step_fade_out(rdram, ctx, fade_local, fade_step)) recomp::call(rdram, ctx, updateCallbackTasks);
        return false;
    }
    return finish_exit(rdram, ctx);
}

void end_sub_flow(uint8_t* rdram, recomp_context* ctx, uint32_t result) {
    // The result is stored before the router's group is resumed, so it is in place whenever the
    // router next runs. The sub-flow's own group is removed last.
    recomp::set(rdram, menu_cursor, result);
    recomp::call(rdram, ctx, resumeGameTask, race::group::router);
    recomp::call(rdram, ctx, removeGameTask, race::group::sub_flow);
}

void fade_out(uint8_t* rdram, recomp_context* ctx, uint32_t result) {
    if (fade_out_covered(rdram, ctx)) end_sub_flow(rdram, ctx, result);
}

// ---- The option labels ----

template <typename Labels>
void init_labels(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    // All labels start from the same x, but shown starts at 1, so only the first moves at once;
    // update_labels lets the others in one by one.
    for (uint32_t n = 0; n < s.options; n++) recomp::set(rdram, task, Labels::x[n], labels::start_x);
    recomp::set(rdram, task, Labels::y, s.label_y);
    recomp::set(rdram, task, Labels::phase, 0);
    recomp::set(rdram, task, Labels::counter, 0);
    recomp::set(rdram, task, Labels::shown, 1);
    ct::set_state(rdram, ctx, task, s.labels.update);
}

// Slides the labels in one after another, creates the cards when they have all come to rest, then
// waits for the leave signal and slides them out together. The phase decides which of these a
// frame does.
template <typename Labels>
void update_labels(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    switch (recomp::get(rdram, task, Labels::phase)) {
    case 0: {
        bool moved = false;
        for (uint32_t n = 0; n < recomp::get(rdram, task, Labels::shown); n++) {
            const int16_t x = recomp::get(rdram, task, Labels::x[n]);
            if (x >= labels::rest_x) continue;
            const int16_t next = (int16_t)(x + labels::step);
            recomp::set(rdram, task, Labels::x[n], next >= labels::rest_x ? labels::rest_x : next);
            moved = true;
        }
        const uint8_t counter = (uint8_t)(recomp::get(rdram, task, Labels::counter) + 1);
        recomp::set(rdram, task, Labels::counter, counter);
        const uint8_t shown = recomp::get(rdram, task, Labels::shown);
        // Another label joins on every second frame: label 0 moves from frame 1, label 1 from
        // frame 3, label 2 from frame 5.
        if (counter % 2 == 0 && shown < s.options) recomp::set(rdram, task, Labels::shown, (uint8_t)(shown + 1));
        // Only the labels already shown count as moving, so a slide must last at least two steps;
        // with a shorter one this would be reached before the next label was let in. Leaving phase
        // 0 here keeps the cards from being created twice.
        if (!moved) {
            recomp::set(rdram, task, Labels::phase, 1);
            for (uint32_t k = 0; k < s.options; k++) create(rdram, ctx, s.card[k].states.init, s.card[k].priority);
        }
        break;
    }
    case 1:
        if (leave(rdram) == leaving::widgets_leave) recomp::set(rdram, task, Labels::phase, 2);
        break;
    case 2:
        for (uint32_t n = 0; n < s.options; n++)
            recomp::set(rdram, task, Labels::x[n],
                        (int16_t)(recomp::get(rdram, task, Labels::x[n]) - labels::leave_step));
        // All labels leave from the same rest position at the same speed, so the first one's x
        // stands for them all.
        if (recomp::get(rdram, task, Labels::x[0]) < labels::gone_below) {
            recomp::set(rdram, task, Labels::phase, 3);
            remove(rdram, ctx, task);
            return;
        }
        break;
    default:
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, s.labels.draw, task);
}

// The chosen option's label flashes on the odd values of the countdown
// while it runs after a choice (not after B).
template <typename Labels>
void draw_labels(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    const GameAddr table = sprites(rdram, ctx);
    // With no base address for the card sprites there is nothing to draw from, so the frame is
    // skipped; the other draw functions do the same.
    if (table == 0) return;
    const uint8_t countdown = recomp::get(rdram, leave_countdown);
    // The flash palette shows at 1, 3, 5 and 7 and the plain one between them. Taking an option
    // and going back both start the countdown, and back_flag tells them apart.
    const bool flash = countdown >= 1 && countdown <= 7 && (countdown & 1) != 0 && recomp::get(rdram, back_flag) == 0;
    const uint32_t chosen = recomp::get(rdram, s.option);
    const int32_t y = recomp::get(rdram, task, Labels::y);
    for (uint32_t n = 0; n < recomp::get(rdram, task, Labels::shown) && n < s.options; n++)
        sprite(rdram, ctx, table, recomp::get(rdram, task, Labels::x[n]), y + s.label_spacing * (int32_t)n,
               s.label_sprite + (int32_t)n, flash && n == chosen ? labels::flash_palette : 0);
}

// The template bodies are in this source file, so another file can link only against the layouts
// instantiated here. A screen with a new label layout needs its own three lines.
template void init_labels<splitscreen_records::labels>(uint8_t*, recomp_context*, const Screen&);
template void update_labels<splitscreen_records::labels>(uint8_t*, recomp_context*, const Screen&);
template void draw_labels<splitscreen_records::labels>(uint8_t*, recomp_context*, const Screen&);
template void init_labels<race_type_records::labels>(uint8_t*, recomp_context*, const Screen&);
template void update_labels<race_type_records::labels>(uint8_t*, recomp_context*, const Screen&);
template void draw_labels<race_type_records::labels>(uint8_t*, recomp_context*, const Screen&);

// ---- The cards ----

template <typename Card>
void init_card(uint8_t* rdram, recomp_context* ctx, const Screen& s, uint32_t k) {
    const GameAddr task = task_argument(rdram, ctx);
    // Card 0 starts at stack height and has to slide in sideways; the others start straight above
    // the stack at its x, so they only ever need to move down.
    recomp::set(rdram, task, Card::x, k == 0 ? cards::first_x : cards::stack_x);
    recomp::set(rdram, task, Card::y, k == 0 ? cards::stack_y : cards::hanging_y);
    // The card records do not all have the same fields. Each requires test drops the store for a
    // layout that lacks the field, so no write lands outside what that layout defines.
    if constexpr (requires { Card::option; }) recomp::set(rdram, task, Card::option, (uint16_t)k);
    if constexpr (requires { Card::bounce; }) recomp::set(rdram, task, Card::bounce, 0);
    if constexpr (requires { Card::counter; }) recomp::set(rdram, task, Card::counter, 0);
    recomp::set(rdram, task, Card::phase, card_phase::arriving);
    ct::set_state(rdram, ctx, task, s.card[k].states.update);
}

// Card 0 slides in, bringing the picture on its first frame and the other
// widgets once in place; the others drop onto the stack or rise off the
// top edge as the option changes. A card standing still counts itself in
// menuCursor; when the widgets leave, the cards on the stack slide out to
// the right and those hanging above go at once; card 0, the last, reports
// that it has gone.
template <typename Card>
void update_card(uint8_t* rdram, recomp_context* ctx, const Screen& s, uint32_t k) {
    using namespace cards;
    namespace cp = card_phase;
    const GameAddr task = task_argument(rdram, ctx);
    // A card with this flag throws away whatever was counted before it in the frame, so it has to
    // be updated ahead of the other cards.
    if (s.card[k].clears_rest_count) recomp::set(rdram, rest_count, 0u);
    uint8_t phase = recomp::get(rdram, task, Card::phase);
    const int16_t y = recomp::get(rdram, task, Card::y);
    // A bounce moves y off its resting place on purpose, so the placement check below must not see
    // it. An option change during a bounce therefore takes effect only when the bounce is over.
    const bool bouncing = phase == cp::bounce_up || phase == cp::bounce_down;
    if (!(k == 0 && phase == cp::arriving) && !bouncing) {
        // Cards up to and including the chosen option lie on the stack: with option 1 of 3, cards
        // 0 and 1 are down and card 2 hangs above. Card 0 is always down.
        const bool on_stack = recomp::get(rdram, s.option) >= k;
        const int16_t place = on_stack ? stack_y : hanging_y;
        // The phase follows from y on each frame, so a card caught halfway by an option change
        // turns round where it is. The order of the phase values matters: leaving and gone must be
        // above standing to survive this, and arriving must not be, or the later cards would run
        // card 0's entrance.
        if (y != place) phase = on_stack ? cp::dropping : cp::rising;
        else if (phase <= cp::standing) phase = cp::standing;
    }
    // Changes only the local phase; the store after the switch writes it to the task.
    auto rest = [&] { phase = cp::standing; };
    switch (phase) {
    case cp::arriving: {
        if constexpr (requires { Card::counter; }) {
            const uint8_t frames = recomp::get(rdram, task, Card::counter);
            // The counter is a byte and is 0 only on the first frame, provided that the slide
            // takes fewer than 256 frames; after a wrap a second picture would be created.
            if (frames == 0) create(rdram, ctx, s.picture.init, widget_priority - 1);
            recomp::set(rdram, task, Card::counter, (uint8_t)(frames + 1));
        }
        const int16_t x = (int16_t)(recomp::get(rdram, task, Card::x) - slide_step);
        recomp::set(rdram, task, Card::x, x);
        // The same as x <= stack_x: an overshoot is pulled back to the exact resting x. The phase
        // leaves arriving here, so the four widgets below are created once.
        if (x < stack_x + 1) {
            recomp::set(rdram, task, Card::x, stack_x);
            rest();
            recomp::set(rdram, cursor_task, create(rdram, ctx, s.cursor.init, widget_priority));
            create(rdram, ctx, s.description.init, widget_priority);
            create(rdram, ctx, s.arrow.init, widget_priority);
            create(rdram, ctx, s.money.init, widget_priority);
        }
        break;
    }
    case cp::rising: {
        const int16_t next = (int16_t)(y - drop_step);
        // Stopping exactly at hanging_y matters, because the placement check and the leaving step
        // both compare y with it for equality.
        recomp::set(rdram, task, Card::y, next < hanging_y + 1 ? hanging_y : next);
        if (next < hanging_y + 1) rest();
        break;
    }
    case cp::dropping: {
        const int16_t next = (int16_t)(y + drop_step);
        recomp::set(rdram, task, Card::y, next >= stack_y ? stack_y : next);
        if (next >= stack_y) {
            rest();
            if constexpr (requires { Card::bounce; }) {
                recomp::set(rdram, task, Card::bounce, (uint16_t)first_bounce);
                // Replaces the standing phase that rest() has just set, so a card with a bounce is
                // not counted as at rest until the bounce has died out.
                phase = cp::bounce_up;
            }
        }
        break;
    }
    case cp::standing:
        recomp::set(rdram, rest_count, recomp::get(rdram, rest_count) + 1);
        // Only a standing card looks at the leave state, so one that is still dropping, rising or
        // bouncing finishes first. A hanging card skips the slide and is removed on its next
        // update.
        if (leave(rdram) == leaving::widgets_leave) phase = (k != 0 && y == hanging_y) ? cp::gone : cp::leaving;
        break;
    case cp::leaving: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, Card::x) + slide_step);
        recomp::set(rdram, task, Card::x, x);
        if (x >= gone_from) phase = cp::gone;
        break;
    }
    case cp::gone:
        // The flow picks this up on its next frame, because the tasks run at the end of
        // update_flow.
        if (k == 0) recomp::set(rdram, first_player, leave_state, leaving::gone);
        // The return below skips the common store at the end, so the phase is written here.
        recomp::set(rdram, task, Card::phase, phase);
        remove(rdram, ctx, task);
        return;
    default:
        if constexpr (requires { Card::bounce; }) {
            // Each bounce goes up by the stored height and down by the same, which puts the card
            // back exactly on the stack, then halves it. A height of 8, for example, would give 8,
            // 4, 2 and 1, and the card would stand after eight frames.
            const int16_t bounce = (int16_t)recomp::get(rdram, task, Card::bounce);
            if (phase == cp::bounce_up) {
                recomp::set(rdram, task, Card::y, (int16_t)(y - bounce));
                phase = cp::bounce_down;
            } else {
                recomp::set(rdram, task, Card::y, (int16_t)(y + bounce));
                recomp::set(rdram, task, Card::bounce, (uint16_t)(bounce / 2));
                phase = bounce / 2 == 0 ? cp::standing : cp::bounce_up;
            }
        }
        break;
    }
    recomp::set(rdram, task, Card::phase, phase);
    queue_draw(rdram, ctx, queue::menu_layer, s.card[k].states.draw, task);
}

template void init_card<ssr::first_card>(uint8_t*, recomp_context*, const Screen&, uint32_t);
template void update_card<ssr::first_card>(uint8_t*, recomp_context*, const Screen&, uint32_t);
template void init_card<ssr::card>(uint8_t*, recomp_context*, const Screen&, uint32_t);
template void update_card<ssr::card>(uint8_t*, recomp_context*, const Screen&, uint32_t);
template void init_card<rtr::first_card>(uint8_t*, recomp_context*, const Screen&, uint32_t);
template void update_card<rtr::first_card>(uint8_t*, recomp_context*, const Screen&, uint32_t);
template void init_card<rtr::bouncing_card>(uint8_t*, recomp_context*, const Screen&, uint32_t);
template void update_card<rtr::bouncing_card>(uint8_t*, recomp_context*, const Screen&, uint32_t);

// 21 tiles: a 4 × 4 grid of 32-pixel tiles, two down the right side, two
// along the bottom and one in the corner. The first card draws them
// unclipped inside a border; the others are clipped to the window, so a
// card dropping from above comes into view under its top edge.
void draw_card(uint8_t* rdram, recomp_context* ctx, const Screen& s, uint32_t k) {
    const GameAddr task = task_argument(rdram, ctx);
    const CardLook& look = s.card[k];
    const GameAddr table = asset_slot_base(rdram, ctx, look.slot);
    if (table == 0) return;
    // Position is read through card_base for every card type, so each card layout must keep x and
    // y where card_base has them.
    const int32_t x = recomp::get(rdram, task, card_base::x), y = recomp::get(rdram, task, card_base::y);
    // Each card has its own row of 21 sixteen-bit sprite indexes in the screen's tile table, in
    // the order in which the loop places them.
    const GameAddr row = s.card_tiles + cards::row_bytes * look.row;
    for (uint32_t j = 0; j < cards::tiles_per_card; j++) {
        int32_t tx, ty;
        // Tile 6 lands at x + 64, y + 32. The side and bottom tiles are 64 pixels apart, so tile
        // 17 is at x + 128, y + 64 and tile 19 at x + 64, y + 128; tile 20 fills the corner.
        if (j < 16) {
            tx = x + 32 * (int32_t)(j % 4);
            ty = y + 32 * (int32_t)(j / 4);
        } else if (j < 18) {
            tx = x + 128;
            ty = y + 64 * (int32_t)(j - 16);
        } else if (j < 20) {
            tx = x + 64 * (int32_t)(j - 18);
            ty = y + 128;
        } else {
            tx = x + 128;
            ty = y + 128;
        }
        const uint32_t index = recomp::mem_hu(rdram, row + 2 * j);
        if (look.clipped)
            recomp::call(rdram, ctx, drawMenuSpriteTileClipped, tx, ty, table, index, 0, (int32_t)fully_shown,
                         (int32_t)cards::clip_half_width, (int32_t)cards::clip_half_height);
        else recomp::call(rdram, ctx, drawMenuSpriteTile, tx, ty, table, index, 0, (int32_t)fully_shown);
    }
    if (look.clipped) return;
    const GameAddr border = sprites(rdram, ctx);
    if (border == 0) return;
    sprite(rdram, ctx, border, x - 4, y - 4, 51);
    sprite(rdram, ctx, border, x + 140, y - 4, 53);
    sprite(rdram, ctx, border, x - 4, y + 140, 56);
    sprite(rdram, ctx, border, x + 140, y + 140, 58);
    // Eight edge pieces a side, 16 pixels apart: the first is at x + 12 and the last at x + 124,
    // so the next step would be x + 140, where the corner sits.
    for (int32_t e = 0; e <= 112; e += 16) {
        sprite(rdram, ctx, border, x + 12 + e, y - 4, 52);
        sprite(rdram, ctx, border, x + 12 + e, y + 140, 57);
        sprite(rdram, ctx, border, x - 4, y + 12 + e, 54);
        sprite(rdram, ctx, border, x + 140, y + 12 + e, 55);
    }
}

// ---- The picture ----

void init_picture(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, picture::x, picture::start_x);
    recomp::set(rdram, task, picture::y, picture::start_y);
    recomp::set(rdram, task, picture::phase, 0);
    ct::set_state(rdram, ctx, task, s.picture.update);
}

// Slides in from the left by 32 a frame, waits for the leave signal and goes back the way it came.
// The x read at the top is the position before this frame's step.
void update_picture(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    const int16_t x = recomp::get(rdram, task, picture::x);
    switch (recomp::get(rdram, task, picture::phase)) {
    case 0: {
        const int16_t next = (int16_t)(x + 32);
        recomp::set(rdram, task, picture::x, next >= picture::rest_x ? picture::rest_x : next);
        if (next >= picture::rest_x) recomp::set(rdram, task, picture::phase, 1);
        break;
    }
    case 1:
        if (leave(rdram) == leaving::widgets_leave) recomp::set(rdram, task, picture::phase, 2);
        break;
    case 2:
        recomp::set(rdram, task, picture::x, (int16_t)(x - 32));
        if (x - 32 < picture::gone_below) {
            recomp::set(rdram, task, picture::phase, 3);
            remove(rdram, ctx, task);
            return;
        }
        break;
    default:
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, s.picture.draw, task);
}

void draw_picture(uint8_t* rdram, recomp_context* ctx) {
    const GameAddr task = task_argument(rdram, ctx);
    const GameAddr table = sprites(rdram, ctx);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, picture::x), y = recomp::get(rdram, task, picture::y);
    // Four sprites placed 64 pixels apart make up one picture, left to right and then top to
    // bottom.
    sprite(rdram, ctx, table, x, y, 3);
    sprite(rdram, ctx, table, x + 64, y, 4);
    sprite(rdram, ctx, table, x, y + 64, 5);
    sprite(rdram, ctx, table, x + 64, y + 64, 6);
}

// ---- The cursor ----

void init_cursor(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, cursor::x, cursor::start_x);
    // This is the y of the first label; draw_cursor adds the offset of the chosen option, so the
    // task's y does not change when the option does.
    recomp::set(rdram, task, cursor::y, s.label_y);
    recomp::set(rdram, task, cursor::alpha, 0);
    // The first update compares this with the screen's phase byte and takes the byte where they
    // differ, so the fade-in runs only if that byte holds fading_in by then.
    recomp::set(rdram, task, cursor::phase, cursor_phase::fading_in);
    recomp::set(rdram, task, cursor::pulse, 0);
    ct::set_state(rdram, ctx, task, s.cursor.update);
}

// It follows its screen's phase byte (taking the alpha the flow left with a
// change), fades in and then pulses, and writes its phase back.
void update_cursor(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    namespace cp = cursor_phase;
    const GameAddr task = task_argument(rdram, ctx);
    // This is how take() reaches the cursor: it changes only the screen's words, and the mismatch
    // brings both phase and alpha into the task. While the phases agree, the screen's alpha is
    // ignored.
    if (recomp::get(rdram, s.cursor_phase) != recomp::get(rdram, task, cursor::phase)) {
        recomp::set(rdram, task, cursor::phase, recomp::get(rdram, s.cursor_phase));
        recomp::set(rdram, task, cursor::alpha, recomp::get(rdram, s.cursor_alpha));
    }
    switch (recomp::get(rdram, task, cursor::phase)) {
    case cp::fading_in:
        if (fade_in(rdram, task, cursor::alpha)) recomp::set(rdram, task, cursor::phase, cp::ready);
        break;
    case cp::ready: {
        const uint8_t c = recomp::get(rdram, task, cursor::pulse);
        const int16_t a = recomp::get(rdram, task, cursor::alpha);
        // Sixteen frames down and sixteen up cancel out, so the alpha is back at 256 each time the
        // pulse counter wraps from 31 to 0.
        recomp::set(rdram, task, cursor::alpha, (int16_t)(c < 16 ? a - cursor::pulse_step : a + cursor::pulse_step));
        recomp::set(rdram, task, cursor::pulse, (uint8_t)((c + 1) & 31));
        break;
    }
    case cp::taken:
        if (leave(rdram) == leaving::widgets_leave) recomp::set(rdram, task, cursor::phase, cp::leaving);
        break;
    case cp::leaving: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, cursor::x) - 32);
        recomp::set(rdram, task, cursor::x, x);
        if (x < cursor::gone_below) recomp::set(rdram, task, cursor::phase, cp::gone);
        break;
    }
    default:
        break;
    }
    const uint8_t phase = recomp::get(rdram, task, cursor::phase);
    // The flow accepts input only after reading ready here. The write comes before the removal, so
    // the screen's byte also ends on gone.
    recomp::set(rdram, s.cursor_phase, phase);
    if (phase >= cp::gone) {
        remove(rdram, ctx, task);
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, s.cursor.draw, task);
}

void draw_cursor(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    const GameAddr table = sprites(rdram, ctx);
    if (table == 0) return;
    faded_sprite(rdram, ctx, table, recomp::get(rdram, task, cursor::x),
                 recomp::get(rdram, task, cursor::y) + s.label_spacing * (int32_t)recomp::get(rdram, s.option),
                 cursor::sprite, recomp::get(rdram, task, cursor::alpha));
}

// ---- The description, the arrow prompt and the money panel ----

void init_description(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    init_fader(rdram, ctx, s.description.update, description::start_x, description::start_y);
}
void init_arrow(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    init_fader(rdram, ctx, s.arrow.update, arrow_prompt::start_x, arrow_prompt::start_y);
}
void init_money(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    init_fader(rdram, ctx, s.money.update, money_panel::start_x, money_panel::start_y);
}

void update_description(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    // Leaves to the left, and is the one fader that publishes its alpha, which update_flow waits
    // for before it lets the player choose.
    step_fader(rdram, ctx, -32, gone_left_of_description, s.description.draw, s.description_alpha);
}
void update_arrow(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    step_fader(rdram, ctx, 32, gone_right, s.arrow.draw);
}
void update_money(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    step_fader(rdram, ctx, 32, gone_right, s.money.draw);
}

void draw_description(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    // The text is asked for again at each draw, so it can follow the current option without the
    // task being told of a change.
    recomp::call(rdram, ctx, drawMenuGlyphScript, (int32_t)recomp::get(rdram, task, fader::x),
                 (int32_t)recomp::get(rdram, task, fader::y), s.description_text(rdram), 1,
                 (int32_t)recomp::get(rdram, task, fader::alpha), 0);
}

void draw_arrow(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    const GameAddr table = sprites(rdram, ctx);
    if (table == 0) return;
    faded_sprite(rdram, ctx, table, recomp::get(rdram, task, fader::x), recomp::get(rdram, task, fader::y),
                 s.arrow_sprite, recomp::get(rdram, task, fader::alpha));
}

// The first player's money on a translucent panel; no screen takes a fee.
void draw_money(uint8_t* rdram, recomp_context* ctx, const Screen& s) {
    const GameAddr task = task_argument(rdram, ctx);
    // Only the drawing is skipped: the task keeps fading, sliding and removing itself as usual, so
    // the panel can reappear at the right place.
    if (s.money_hidden != nullptr && s.money_hidden(rdram)) return;
    const GameAddr table = sprites(rdram, ctx);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, fader::x), y = recomp::get(rdram, task, fader::y);
    const int32_t alpha = recomp::get(rdram, task, fader::alpha);
    // The backdrop comes first so that the sprite and the number lie on top of it. It is given no
    // alpha, unlike those two.
    recomp::call(rdram, ctx, drawMenuPanelBackdrop, x, y, money_panel::backdrop_width, money_panel::backdrop_height);
    faded_sprite(rdram, ctx, table, x + 8, y + 4, money_panel::sprite, alpha);
    race::hud::NumberText text(rdram, ctx);
    text.format(s.money_format, recomp::get(rdram, first_player, racers::race_player::money));
    recomp::call(rdram, ctx, drawMenuAsciiText, x + 16, y + 16, text.addr(), 0, alpha);
}

} // namespace drimzel::menus::option_cards
