// The payout screens of the three challenges, on the payout screens' shared
// form: the score attack's hit prize (rings), the target time's course
// record payout (time under the target and markers) and the trick attack's
// trick prize (points and tricks). Each fades in its panel, reveals its rows
// one every 20 frames, counts its pools into the player's money, waits for A
// and, when the result entered the course's records, shows the records page
// with the new entry blinking before it confirms.
#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/payout_screens.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

namespace ct = drimzel::callback_tasks;

using namespace drimzel::race;
using namespace drimzel::race::payout;
using recomp::GameAddr;
using rp = drimzel::racers::race_player;
using rec = drimzel::controller_pak::save_record;

namespace {

// All three payout screens take their results and the money from racer 0, so this is the one place
// that decides whose race is being paid.
GameAddr player() { return drimzel::racers::racer_address(0); }
// Read anew on each use and not copied into the task. The inits choose the amounts by it once,
// while the draw callbacks choose their texts by it whenever they run, so it has to keep its value
// from init until the screen is gone or labels and amounts would disagree.
bool time_over(uint8_t* rdram) { return recomp::get(rdram, challenge_time_over) != 0; }

// Hands a label's own position and palette to the menu font's text drawing. The text is an address
// in game memory, not a host string.
void text(uint8_t* rdram, recomp_context* ctx, const label& l) {
    recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, l.x, l.y, l.text, l.palette);
}
// For text whose position or palette is worked out at run time. It packs the arguments into a
// label, so the aggregate order of text, x, y, palette matters here.
void text(uint8_t* rdram, recomp_context* ctx, uint32_t t, int32_t x, int32_t y, int32_t palette) {
    text(rdram, ctx, label{t, x, y, palette});
}

// What a state shows: the panel while it fades and waits, the amount rows
// from the first reveal on, the records page after the payout.
enum class Phase { panel, payout, records };

// A reveal or wait step of a screen: the shown rows (none: -1), the timer
// down, the next state when it ran out.
struct Step {
    // Roles of the task's fields rather than values. The three screens lay out their tasks
    // differently, and a Step tells reveal which fields to use, so one routine serves them all.
    Role timer, shown;
};
// Called once per run of a state function. It marks the row as shown, lets step work the timer,
// and changes state only when step reports true; until then the same state simply runs again. The
// caller queues its draws after this returns, so the run that changes the state still draws the
// old state's phase.
void reveal(uint8_t* rdram, recomp_context* ctx, GameAddr task, Step s, int16_t row, uint32_t following,
            int16_t next_timer = step_frames, bool sound = true) {
    // A row of -1 leaves the field as it is. None of the inits sets the shown row, so the first
    // real value comes from the state that passes row 0, which is also the first one to queue the
    // counters that read it. Writing the same row again on later runs changes nothing.
    if (row >= 0) recomp::set(rdram, task, s.shown, row);
    if (step(rdram, ctx, task, s.timer, next_timer, sound)) ct::set_state(rdram, ctx, task, following);
}

// The amount rows of a screen: the value through the row's format at the
// amount column, or the money's at its own, each with the money sign.
void amount(uint8_t* rdram, recomp_context* ctx, GameAddr table, uint32_t format, int32_t value, int32_t y) {
    // The fixed column and the fixed palette keep the amounts of all three screens lined up; only
    // the format, the value and the height differ from row to row.
    draw_number(rdram, ctx, table, format, value, amount_x, y, hud::own_palette, true);
}
// Takes the money from the player when it draws, not from a copy in the task, so the row follows
// the payout while the pools are being counted in.
void money_row(uint8_t* rdram, recomp_context* ctx, GameAddr table, uint32_t format, int32_t y) {
    draw_number(rdram, ctx, table, format, recomp::get(rdram, player(), rp::money), payout::money_x, y,
                hud::own_palette, true);
}

// A record value through its format, its first characters from x, 8 apart,
// blanks left empty, in the row's palette.
void record_value(uint8_t* rdram, recomp_context* ctx, GameAddr table, uint32_t format, int32_t value,
                  uint32_t characters, int32_t x, int32_t y, int32_t palette) {
    // The number text has to stay in scope until draw_characters has run, because only its address
    // is passed on.
    hud::NumberText t(rdram, ctx);
    t.format(format, value);
    hud::draw_characters(rdram, ctx, table, t.addr(), characters, x, y, palette, true);
}

// The record arrays are flat, with records_per_course entries for course 0, then those for course
// 1 and so on. This is the index of the course's first entry, and the draw callbacks add the row
// to it: course 2, row 1 is entry 2 * records_per_course + 1.
uint32_t course_first_record(uint8_t* rdram) { return records_per_course * (uint32_t)current_course(rdram); }
// The last course pays its own amount. The hit prize and the course record use this choice; the
// trick prize does not and takes the ordinary bonus on any course.
int16_t course_bonus(uint8_t* rdram) {
    return current_course(rdram) == last_course ? last_course_bonus : payout::complete_bonus;
}

} // namespace

// ---- The score attack: the hit prize ----

namespace {

using hp = hit_prize::task;
constexpr Step hit_step = {hp::timer, hp::shown_rows};

// Run at the end of each hit prize state function. The point total and the ring status are queued
// in all phases, the amounts only in payout and the record values only in records. Panels and
// labels go to separate queues, so a new draw has to be put in the one that fits it.
void queue_hit_prize(uint8_t* rdram, recomp_context* ctx, GameAddr task, Phase phase) {
    queue_draw(rdram, ctx, panel_queue, vram::drawRaceUiScoreAttackPointTotal, task);
    // Leaving the counters out of the panel phase is needed, not just tidy: they draw the first
    // amount without looking at the shown row, and that field has not been written yet.
    if (phase == Phase::payout) queue_draw(rdram, ctx, panel_queue, vram::drawRaceUiHitPrizePayoutCounters, task);
    if (phase == Phase::records) queue_draw(rdram, ctx, panel_queue, vram::drawRaceUiScoreAttackCourseValues, task);
    queue_draw(rdram, ctx, label_queue, vram::drawRaceUiScoreAttackTargetStatus, task);
    // Only the records page swaps the labels. The row labels therefore fade in with the panel, and
    // the amounts appear beside them later.
    queue_draw(rdram, ctx, label_queue,
               phase == Phase::records ? vram::drawRaceUiScoreAttackHitLabels : vram::drawRaceUiHitPrizePayoutLabels,
               task);
}

// Set once in init and then read by the reveal order, the labels and the counters. All three must
// go by the same flag, since the extra row moves everything below it.
bool hit_perfect(uint8_t* rdram, GameAddr task) { return recomp::get(rdram, task, hp::perfect) != 0; }

} // namespace

// A time-up pays 1 a ring and no perfect hit; otherwise 50 a ring, and 1000
// more when every ring of the course was passed.
HOST_FUNC(initRaceUiHitPrizePayout) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The fade-in starts from 0. The timer is not set here; the fade-in state hands that field to
    // fade_in.
    recomp::set(rdram, task, hp::alpha, 0);
    // Cleared before the branches because only the case with all rings sets these two. In the
    // other cases the bonus stays 0 and adds nothing when the pools are counted.
    recomp::set(rdram, task, hp::perfect_bonus, 0);
    recomp::set(rdram, task, hp::perfect, 0);
    // Set outside the time-up test, so this bonus is paid after a time-up as well.
    recomp::set(rdram, task, hp::complete_bonus, course_bonus(rdram));
    const int16_t rings = recomp::get(rdram, player(), rp::score_attack_hits);
    if (time_over(rdram)) {
        // 12 rings pay 12 here and would pay 600 in time. The perfect test sits in the other
        // branch, so a time-up gets no perfect bonus even with all rings passed.
        recomp::set(rdram, task, hp::hit_prize, rings);
    } else {
        // The product is formed as int and then narrowed to the 16-bit field. At 50 a ring that
        // holds up to 655 rings (32750); 656 would already be past 32767.
        recomp::set(rdram, task, hp::hit_prize, (int16_t)(rings * hit_prize::per_ring));
        if (recomp::get(rdram, player(), rp::score_attack_ring_total) == rings) {
            recomp::set(rdram, task, hp::perfect, 1);
            recomp::set(rdram, task, hp::perfect_bonus, hit_prize::perfect_bonus);
        }
    }
    // Comes last because the states that follow read the fields set above. Init queues no draw
    // itself, so the panel first appears from the fade-in state.
    ct::set_state(rdram, ctx, task, vram::updateRaceUiHitPrizeFadeIn);
}

HOST_FUNC(updateRaceUiHitPrizeFadeIn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The state stays until fade_in reports true. It works on the same alpha field that the panel
    // and label callbacks read, which is what makes them fade together.
    if (fade_in(rdram, task, hp::alpha, hp::timer))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiHitPrizeWaitBeforeHitPrize);
    queue_hit_prize(rdram, ctx, task, Phase::panel);
}

HOST_FUNC(updateRaceUiHitPrizeWaitBeforeHitPrize) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // No row is given, so this is only a pause between the end of the fade and the first amount.
    reveal(rdram, ctx, task, hit_step, -1, vram::updateRaceUiHitPrizeHoldHitPrize);
    queue_hit_prize(rdram, ctx, task, Phase::panel);
}

// Without every ring the perfect row is skipped.
HOST_FUNC(updateRaceUiHitPrizeHoldHitPrize) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Row 0 starts the amounts, together with the first payout phase below. The following state is
    // worked out on each run but used only on the one where the timer ends; the perfect flag does
    // not change after init, so the choice stays the same.
    reveal(rdram, ctx, task, hit_step, 0,
           hit_perfect(rdram, task) ? vram::updateRaceUiHitPrizeRevealPerfectHit
                                    : vram::updateRaceUiHitPrizeRevealCompleteBonus);
    queue_hit_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiHitPrizeRevealPerfectHit) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, hit_step, hit_prize::perfect_row, vram::updateRaceUiHitPrizeRevealCompleteBonus);
    queue_hit_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiHitPrizeRevealCompleteBonus) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The complete row keeps its own number whether or not the perfect row came before it. Without
    // all rings the shown row jumps from 0 straight to this one, which works because the counters
    // compare with >= and not with a count of rows.
    reveal(rdram, ctx, task, hit_step, hit_prize::complete_row, vram::updateRaceUiHitPrizeRevealTotalMoney);
    queue_hit_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiHitPrizeRevealTotalMoney) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The last row differs from the others: it hands on money_row_frames in place of the usual
    // step and asks for no sound.
    reveal(rdram, ctx, task, hit_step, hit_prize::money_row, vram::updateRaceUiHitPrizeWaitBeforePayout,
           money_row_frames, false);
    queue_hit_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiHitPrizeWaitBeforePayout) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Names the money row again, so nothing new appears and this is a second wait. It passes 0 as
    // the next timer because the counting state that follows gives the same timer field to
    // count_pools.
    reveal(rdram, ctx, task, hit_step, hit_prize::money_row, vram::updateRaceUiHitPrizePayoutCountMoney, 0, false);
    queue_hit_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiHitPrizePayoutCountMoney) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The pools are listed in the order of their rows on screen. The perfect bonus can always be
    // in the list because it is 0 when it was not earned. The state stays until count_pools
    // reports that it is done.
    if (count_pools(rdram, ctx, task, hp::timer, {hp::hit_prize, hp::perfect_bonus, hp::complete_bonus}))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiHitPrizePayoutWaitForConfirm);
    queue_hit_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiHitPrizePayoutWaitForConfirm) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // One answer out of the Confirm values, so at most one of the two changes below happens. Any
    // other answer keeps the screen waiting in this state.
    const Confirm c = wait_for_confirm(rdram, ctx, task, true);
    if (c == Confirm::records_page)
        ct::set_state(rdram, ctx, task, vram::updateRaceUiHitPrizeCourseValuesWaitForConfirm);
    if (c == Confirm::confirmed) ct::set_state(rdram, ctx, task, vram::updateRaceUiHitPrizePayoutConfirmed);
    // The payout is drawn even on the run that chose the records page; the page itself begins with
    // the next state's own queueing.
    queue_hit_prize(rdram, ctx, task, Phase::payout);
}

// Has no timer and no change of state: once confirmed, the screen only keeps queueing the same
// picture, and nothing in this function ends the task.
HOST_FUNC(updateRaceUiHitPrizePayoutConfirmed) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_hit_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiHitPrizeCourseValuesWaitForConfirm) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Unlike wait_for_confirm this takes no task, and its answer is a plain yes or no, since only
    // one state can follow the page.
    if (wait_on_records_page(rdram, ctx))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiHitPrizeCourseValuesConfirmed);
    queue_hit_prize(rdram, ctx, task, Phase::records);
}

// The end state of the route through the records page. It must queue the records phase and not the
// payout, or the amounts would come back after the confirm.
HOST_FUNC(updateRaceUiHitPrizeCourseValuesConfirmed) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_hit_prize(rdram, ctx, task, Phase::records);
}

// The ring icon and the rings passed: a blank first character is left out.
HOST_FUNC(drawRaceUiScoreAttackPointTotal) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = sprite_table(rdram, ctx);
    // A table of 0 means there are no sprites to draw with. Returning here, before
    // begin_translucent, keeps begin and end paired.
    if (table == 0) return;
    // Read once so that begin_translucent and end_translucent get the same value.
    const int16_t alpha = recomp::get(rdram, task, hp::alpha);
    begin_translucent(rdram, alpha);
    recomp::call(rdram, ctx, drawAssetTableSprite, hit_prize::ring_x, hit_prize::ring_y, table, hit_prize::ring_sprite);
    hud::NumberText t(rdram, ctx);
    t.format(hit_prize::rings_format, (int32_t)recomp::get(rdram, player(), rp::score_attack_hits));
    // The two characters are drawn one by one because only the first may be left out. The second
    // stays at rings_x + 8 either way, so a one-digit count keeps its digit in the ones column. A
    // third character of the text would not be drawn.
    hud::draw_characters(rdram, ctx, table, t.addr(), 1, hit_prize::rings_x, hit_prize::rings_y, hud::own_palette,
                         true);
    hud::draw_characters(rdram, ctx, table, t.addr() + 1, 1, hit_prize::rings_x + 8, hit_prize::rings_y,
                         hud::own_palette, false);
    end_translucent(rdram, alpha);
}

// Uses only the menu font, so it needs no sprite table and has no early return.
HOST_FUNC(drawRaceUiScoreAttackTargetStatus) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, hp::alpha);
    begin_translucent(rdram, alpha);
    text(rdram, ctx, hit_prize::ring_total_label);
    hud::NumberText t(rdram, ctx);
    // The total is formatted into a temporary text first and then drawn like any other menu text
    // through its address.
    t.format(hit_prize::ring_total_format, (int32_t)recomp::get(rdram, player(), rp::score_attack_ring_total));
    text(rdram, ctx, t.addr(), hit_prize::ring_total_x, hit_prize::ring_total_y, hit_prize::ring_total_palette);
    if (time_over(rdram)) text(rdram, ctx, hit_prize::time_up_text);
    end_translucent(rdram, alpha);
}

// The row labels, 40 apart; the perfect row (and its room) only with every
// ring.
HOST_FUNC(drawRaceUiHitPrizePayoutLabels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, hp::alpha);
    const bool perfect = hit_perfect(rdram, task);
    // Four rows need a higher or lower start than three, so the block has two starting heights.
    // With all rings the labels stand at y, y + 40, y + 80 and y + 120, otherwise at the first
    // three steps from the other start. The counters repeat this layout with their own pair of
    // starts, so a change to one needs the same change in the other.
    int32_t y = perfect ? hit_prize::labels_y_perfect : hit_prize::labels_y;
    begin_translucent(rdram, alpha);
    // The two wordings have their own x as well as their own text, but share the row.
    if (time_over(rdram))
        text(rdram, ctx, hit_prize::time_up_hit_label, hit_prize::time_up_hit_label_x, y, label_palette);
    else text(rdram, ctx, hit_prize::hit_label, hit_prize::hit_label_x, y, label_palette);
    y += hit_prize::row_spacing;
    // Both the label and the step down belong to the condition; without the step the next label
    // would land on this one.
    if (perfect) {
        text(rdram, ctx, hit_prize::perfect_label, hit_prize::perfect_label_x, y, label_palette);
        y += hit_prize::row_spacing;
    }
    text(rdram, ctx, hit_prize::complete_label, hit_prize::complete_label_x, y, label_palette);
    y += hit_prize::row_spacing;
    text(rdram, ctx, hit_prize::money_label, hit_prize::money_label_x, y, label_palette);
    end_translucent(rdram, alpha);
}

HOST_FUNC(drawRaceUiHitPrizePayoutCounters) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = sprite_table(rdram, ctx);
    // Nothing has been begun at this point, so leaving early needs no clean-up. The counters never
    // use the alpha, since they are queued only after the fade.
    if (table == 0) return;
    const bool perfect = hit_perfect(rdram, task);
    const int16_t shown = recomp::get(rdram, task, hp::shown_rows);
    int32_t y = perfect ? hit_prize::counters_y_perfect : hit_prize::counters_y;
    // Drawn without a test of the shown row, because the payout phase begins with the state that
    // reveals this one.
    amount(rdram, ctx, table, hit_prize::hit_prize_format, recomp::get(rdram, task, hp::hit_prize), y);
    y += hit_prize::row_spacing;
    if (perfect) {
        // Two separate conditions: perfect decides whether the row has a place at all, the shown
        // row whether its amount is visible yet. The step down below depends only on the first, so
        // the rows underneath do not move when the amount appears.
        if (shown >= hit_prize::perfect_row)
            amount(rdram, ctx, table, hit_prize::perfect_format, recomp::get(rdram, task, hp::perfect_bonus), y);
        y += hit_prize::row_spacing;
    }
    if (shown >= hit_prize::complete_row)
        amount(rdram, ctx, table, hit_prize::complete_format, recomp::get(rdram, task, hp::complete_bonus), y);
    // Steps on even while the amount above is still hidden, which keeps the money beside its
    // label.
    y += hit_prize::row_spacing;
    if (shown >= hit_prize::money_row) money_row(rdram, ctx, table, hit_prize::money_format, y);
}

HOST_FUNC(drawRaceUiScoreAttackCourseValues) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    const uint32_t first = course_first_record(rdram);
    // The shared page gets the holders' field, the columns and a callback for the value. It
    // supplies row, height and palette, so the callback must draw with the palette it is given
    // rather than choose one. The captures are by reference and last only as long as this call.
    draw_records_page(
        rdram, ctx, table, task, rec::score_attack_holders, hit_prize::character_x, hit_prize::board_x,
        [&](uint32_t row, int32_t y, int32_t palette) {
            const uint8_t rings = recomp::get(rdram, records_save(), rec::score_attack_records[first + row]);
            // Two characters, as for the ring count on the panel; longer text would be cut to its
            // first two.
            record_value(rdram, ctx, table, hit_prize::record_format, rings, 2, hit_prize::value_x, y, palette);
        });
}

// Takes no task and no alpha: these labels belong to the records page, which comes long after the
// fade has ended.
HOST_FUNC(drawRaceUiScoreAttackHitLabels) {
    for (const label& l : hit_prize::records_labels) text(rdram, ctx, l);
}

// ---- The target time: the course record payout ----

namespace {

using cr = course_record::task;
constexpr Step record_step = {cr::timer, cr::shown_rows};

// The course record's counterpart of queue_hit_prize. The elapsed time and its caption are in all
// phases. The row labels are dropped on the records page and nothing takes their place.
void queue_course_record(uint8_t* rdram, recomp_context* ctx, GameAddr task, Phase phase) {
    queue_draw(rdram, ctx, panel_queue, vram::drawRaceUiCourseRecordElapsedTime, task);
    if (phase == Phase::payout) queue_draw(rdram, ctx, panel_queue, vram::drawRaceUiCourseRecordPayoutCounters, task);
    if (phase == Phase::records) queue_draw(rdram, ctx, panel_queue, vram::drawRaceUiCourseRecordRows, task);
    queue_draw(rdram, ctx, label_queue, vram::drawRaceUiCourseRecordLapTimeLabel, task);
    if (phase != Phase::records) queue_draw(rdram, ctx, label_queue, vram::drawRaceUiCourseRecordPayoutLabels, task);
}

// Set in init only when all markers were collected without a time-up. It decides the reveal order
// and the room for the extra row in both the labels and the counters.
bool record_perfect(uint8_t* rdram, GameAddr task) { return recomp::get(rdram, task, cr::perfect) != 0; }
// Gives the address of the packed time inside the task, not its value: calculateRaceTimerDelta
// writes through it, and init and the labels read it back through read_race_time.
GameAddr difference(GameAddr task) { return cr::difference.address(task); }

// A packed time through a format of minutes, seconds and hundredths, as
// text.
void time_text(uint8_t* rdram, recomp_context* ctx, uint32_t format, GameAddr time, int32_t x, int32_t y) {
    const race_time t = read_race_time(rdram, time);
    hud::NumberText s(rdram, ctx);
    // The hundredths are the part of the fraction above its low byte: a fraction of 0x2D80 gives
    // 0x2D, shown as 45.
    s.format(format, t.minutes, t.seconds, t.fraction >> 8);
    text(rdram, ctx, s.addr(), x, y, course_record::panel_palette);
}

} // namespace

// The time prize pays 20 for every whole second under the target
// (hundredths ignored), nothing after a time-up; every marker pays 10, all of
// them the perfect get as well (never after a time-up).
HOST_FUNC(initRaceUiCourseRecordPayout) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, cr::alpha, 0);
    recomp::set(rdram, task, cr::perfect, 0);
    recomp::set(rdram, task, cr::perfect_bonus, 0);
    // Like the hit prize's complete bonus this stands outside the time-up test and is paid in both
    // cases.
    recomp::set(rdram, task, cr::final_bonus, course_bonus(rdram));
    // The target table holds 4 bytes a course, so course 3 is read at offset 12. The order of
    // arguments is target, elapsed time, result. It must run before the branch below, which reads
    // the result. After a time-up the result is neither paid nor shown.
    recomp::call(rdram, ctx, calculateRaceTimerDelta,
                 hud::challenge_target_times + 4u * (uint32_t)(uint16_t)current_course(rdram), race_elapsed_time,
                 difference(task));
    const int16_t collected = recomp::get(rdram, player(), rp::coins_collected);
    if (time_over(rdram)) {
        recomp::set(rdram, task, cr::time_prize, 0);
    } else {
        const race_time d = read_race_time(rdram, difference(task));
        // 1 minute 5 seconds under the target is 65 seconds and pays 1300. The 16-bit field holds
        // up to 1638 seconds (32760), a little over 27 minutes.
        recomp::set(rdram, task, cr::time_prize, (int16_t)((d.minutes * 60 + d.seconds) * course_record::per_second));
        // Compared only in this branch, so the flag stays 0 after a time-up even with all markers,
        // and the perfect row is then left out too.
        if (recomp::get(rdram, player(), rp::coin_total) == collected) {
            recomp::set(rdram, task, cr::perfect, 1);
            recomp::set(rdram, task, cr::perfect_bonus, course_record::perfect_bonus);
        }
    }
    // Outside the branch, so the markers pay after a time-up as well: 12 of them give 120.
    recomp::set(rdram, task, cr::speed_fan, (int16_t)(collected * course_record::per_marker));
    ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseRecordFadeIn);
}

HOST_FUNC(updateRaceUiCourseRecordFadeIn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (fade_in(rdram, task, cr::alpha, cr::timer))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseRecordWaitBeforeReveal);
    queue_course_record(rdram, ctx, task, Phase::panel);
}

HOST_FUNC(updateRaceUiCourseRecordWaitBeforeReveal) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, record_step, -1, vram::updateRaceUiCourseRecordRevealTimePrize);
    queue_course_record(rdram, ctx, task, Phase::panel);
}

HOST_FUNC(updateRaceUiCourseRecordRevealTimePrize) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Row 0 is the time prize. It is written here for the first time, just before the counters are
    // first queued.
    reveal(rdram, ctx, task, record_step, 0, vram::updateRaceUiCourseRecordRevealSpeedFanGet);
    queue_course_record(rdram, ctx, task, Phase::payout);
}

// Without every marker the perfect row is skipped.
HOST_FUNC(updateRaceUiCourseRecordRevealSpeedFanGet) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The speed fan row always follows the time prize; the branch to the perfect row comes only
    // after it, one row later than on the hit prize screen.
    reveal(rdram, ctx, task, record_step, course_record::speed_fan_row,
           record_perfect(rdram, task) ? vram::updateRaceUiCourseRecordRevealPerfectGet
                                       : vram::updateRaceUiCourseRecordRevealFinalMoney);
    queue_course_record(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiCourseRecordRevealPerfectGet) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, record_step, course_record::perfect_row, vram::updateRaceUiCourseRecordRevealFinalMoney);
    queue_course_record(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiCourseRecordRevealFinalMoney) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // This state shows the final bonus, not the money. The money row comes with the next state,
    // HoldFinalMoney.
    reveal(rdram, ctx, task, record_step, course_record::final_row, vram::updateRaceUiCourseRecordHoldFinalMoney);
    queue_course_record(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiCourseRecordHoldFinalMoney) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The money appears here, silently and with the longer wait handed on, as on the other two
    // screens.
    reveal(rdram, ctx, task, record_step, course_record::money_row, vram::updateRaceUiCourseRecordWaitBeforePayout,
           money_row_frames, false);
    queue_course_record(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiCourseRecordWaitBeforePayout) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Only waits: the row is already shown, and 0 is left for the counting state, which shares the
    // timer field.
    reveal(rdram, ctx, task, record_step, course_record::money_row, vram::updateRaceUiCourseRecordPayoutCountMoney, 0,
           false);
    queue_course_record(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiCourseRecordPayoutCountMoney) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Four pools here, one for each amount row above the money. After a time-up the time prize and
    // the perfect bonus are 0, and only the markers and the final bonus remain.
    if (count_pools(rdram, ctx, task, cr::timer, {cr::time_prize, cr::speed_fan, cr::perfect_bonus, cr::final_bonus}))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseRecordPayoutWaitForConfirm);
    queue_course_record(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiCourseRecordPayoutWaitForConfirm) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The two answers handled here lead to separate end states: one keeps the payout on screen,
    // the other goes through the records page first.
    const Confirm c = wait_for_confirm(rdram, ctx, task, true);
    if (c == Confirm::records_page) ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseRecordRowsWaitForConfirm);
    if (c == Confirm::confirmed) ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseRecordPayoutConfirmed);
    queue_course_record(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiCourseRecordPayoutConfirmed) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_course_record(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiCourseRecordRowsWaitForConfirm) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (wait_on_records_page(rdram, ctx)) ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseRecordRowsConfirmed);
    queue_course_record(rdram, ctx, task, Phase::records);
}

HOST_FUNC(updateRaceUiCourseRecordRowsConfirmed) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_course_record(rdram, ctx, task, Phase::records);
}

HOST_FUNC(drawRaceUiCourseRecordElapsedTime) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, cr::alpha);
    begin_translucent(rdram, alpha);
    // Draws the race clock from its own global, so it shows the clock as it stands at the draw,
    // while the difference under it was fixed in init.
    recomp::call(rdram, ctx, drawRaceUiPackedTime, race_elapsed_time, course_record::elapsed_x,
                 course_record::elapsed_y, course_record::elapsed_palette);
    end_translucent(rdram, alpha);
}

HOST_FUNC(drawRaceUiCourseRecordLapTimeLabel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, cr::alpha);
    begin_translucent(rdram, alpha);
    text(rdram, ctx, course_record::caption);
    end_translucent(rdram, alpha);
}

// The left panel (the target and the time under it, or the time-up text),
// then the row labels; the perfect row's only with every marker.
HOST_FUNC(drawRaceUiCourseRecordPayoutLabels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, cr::alpha);
    begin_translucent(rdram, alpha);
    // After a time-up the text replaces the target and the difference together, so the difference
    // computed in init is not seen.
    if (time_over(rdram)) {
        text(rdram, ctx, course_record::time_up_text);
    } else {
        text(rdram, ctx, course_record::target_label);
        // The same table entry that init subtracted from. Both places must index it alike, or the
        // shown target and the shown difference would not fit each other.
        time_text(rdram, ctx, course_record::target_format,
                  hud::challenge_target_times + 4u * (uint32_t)(uint16_t)current_course(rdram), course_record::target_x,
                  course_record::target_y);
        text(rdram, ctx, course_record::difference_label);
        time_text(rdram, ctx, course_record::difference_format, difference(task), course_record::difference_x,
                  course_record::difference_y);
    }
    text(rdram, ctx, course_record::time_prize_label);
    text(rdram, ctx, course_record::speed_fan_label);
    // The first two labels carry their own positions, so this height is that of the third row. The
    // perfect label pushes the last two down by one spacing; without it they close up.
    int32_t y = course_record::labels_y;
    if (record_perfect(rdram, task)) {
        text(rdram, ctx, course_record::perfect_label, course_record::perfect_label_x, y, label_palette);
        y += course_record::row_spacing;
    }
    text(rdram, ctx, course_record::final_label, course_record::final_label_x, y, label_palette);
    y += course_record::row_spacing;
    text(rdram, ctx, course_record::money_label, course_record::money_label_x, y, label_palette);
    end_translucent(rdram, alpha);
}

HOST_FUNC(drawRaceUiCourseRecordPayoutCounters) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    const int16_t shown = recomp::get(rdram, task, cr::shown_rows);
    amount(rdram, ctx, table, course_record::time_prize_format, recomp::get(rdram, task, cr::time_prize),
           course_record::time_prize_y);
    // This starts at the speed fan row, one row earlier than labels_y in the labels callback,
    // because only the time prize has a fixed height here. The two values are therefore not meant
    // to be equal.
    int32_t y = course_record::counters_y;
    if (shown >= course_record::speed_fan_row)
        amount(rdram, ctx, table, course_record::speed_fan_format, recomp::get(rdram, task, cr::speed_fan), y);
    y += course_record::row_spacing;
    // The amount waits for its reveal, but its room is kept from the start, so the final bonus and
    // the money stay level with their labels.
    if (record_perfect(rdram, task)) {
        if (shown >= course_record::perfect_row)
            amount(rdram, ctx, table, course_record::perfect_format, recomp::get(rdram, task, cr::perfect_bonus), y);
        y += course_record::row_spacing;
    }
    if (shown >= course_record::final_row)
        amount(rdram, ctx, table, course_record::final_format, recomp::get(rdram, task, cr::final_bonus), y);
    y += course_record::row_spacing;
    if (shown >= course_record::money_row) money_row(rdram, ctx, table, course_record::money_format, y);
}

HOST_FUNC(drawRaceUiCourseRecordRows) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    const uint32_t first = course_first_record(rdram);
    draw_records_page(rdram, ctx, table, task, rec::target_time_holders, course_record::character_x,
                      course_record::board_x, [&](uint32_t row, int32_t y, int32_t palette) {
                          // Passes the address of the record inside the save, since the packed
                          // time is read by the drawing function itself. No text is formatted
                          // here, unlike on the other two records pages.
                          recomp::call(rdram, ctx, drawRaceUiPackedTime,
                                       rec::target_time_records[first + row].address(records_save()),
                                       course_record::value_x, y, palette);
                      });
}

// ---- The trick attack: the trick prize ----

namespace {

using tp = trick_prize::task;
constexpr Step trick_step = {tp::timer, tp::shown_rows};

// Same arrangement as the hit prize: totals and result labels in all phases, counters only in
// payout, and the row labels exchanged for the record labels on the records page.
void queue_trick_prize(uint8_t* rdram, recomp_context* ctx, GameAddr task, Phase phase) {
    queue_draw(rdram, ctx, panel_queue, vram::drawRaceUiTrickAttackTotals, task);
    if (phase == Phase::payout) queue_draw(rdram, ctx, panel_queue, vram::drawRaceUiTrickPrizePayoutCounters, task);
    if (phase == Phase::records) queue_draw(rdram, ctx, panel_queue, vram::drawRaceUiTrickAttackCourseValues, task);
    queue_draw(rdram, ctx, label_queue, vram::drawRaceUiTrickAttackResultLabels, task);
    queue_draw(rdram, ctx, label_queue,
               phase == Phase::records ? vram::drawRaceUiTrickAttackPointLabels
                                       : vram::drawRaceUiTrickPrizePayoutLabels,
               task);
}

// The start of a total: 4 pixels further left for every digit past the
// first, up to `digits`.
int32_t totals_x(int32_t value, int32_t digits) {
    // With 4 digits allowed, 7 stays at the base, 35 moves 4 pixels, 1250 moves 12, and so would
    // 10000, as the digit limit stops the loop first. Zero and negative values do not move.
    int32_t x = trick_prize::totals_x;
    for (int32_t limit = 10, d = 1; d < digits && value >= limit; limit *= 10, d++) x -= trick_prize::totals_step;
    return x;
}

} // namespace

// A time-up pays only the complete bonus.
HOST_FUNC(initRaceUiTrickPrizePayout) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, tp::alpha, 0);
    recomp::set(rdram, task, tp::make_bonus, 0);
    // Takes the ordinary bonus directly, without course_bonus, so the last course has no amount of
    // its own here.
    recomp::set(rdram, task, tp::complete_bonus, payout::complete_bonus);
    if (time_over(rdram)) {
        recomp::set(rdram, task, tp::trick_prize, 0);
        recomp::set(rdram, task, tp::make_bonus, 0);
    } else {
        const GameAddr r = player();
        // The product is worked out as int and cut to 16 bits for the pool, so points times
        // per_point has to stay within 32767.
        recomp::set(rdram, task, tp::trick_prize,
                    (int16_t)(recomp::get(rdram, r, rp::trick_attack_points) * trick_prize::per_point));
        recomp::set(rdram, task, tp::make_bonus,
                    (int16_t)(recomp::get(rdram, r, rp::trick_attack_count) * trick_prize::per_trick));
    }
    ct::set_state(rdram, ctx, task, vram::updateRaceUiTrickPrizePayoutFadeIn);
}

HOST_FUNC(updateRaceUiTrickPrizePayoutFadeIn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (fade_in(rdram, task, tp::alpha, tp::timer))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiTrickPrizePayoutWaitBeforeReveal);
    queue_trick_prize(rdram, ctx, task, Phase::panel);
}

HOST_FUNC(updateRaceUiTrickPrizePayoutWaitBeforeReveal) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, trick_step, -1, vram::updateRaceUiTrickPrizePayoutRevealTrickPrize);
    queue_trick_prize(rdram, ctx, task, Phase::panel);
}

HOST_FUNC(updateRaceUiTrickPrizePayoutRevealTrickPrize) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // This screen has no perfect row, so the order is fixed: trick prize, make bonus, complete
    // bonus, money. No state has to choose between two followers while revealing.
    reveal(rdram, ctx, task, trick_step, 0, vram::updateRaceUiTrickPrizePayoutRevealMakeBonus);
    queue_trick_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiTrickPrizePayoutRevealMakeBonus) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, trick_step, trick_prize::make_row, vram::updateRaceUiTrickPrizePayoutRevealCompleteBonus);
    queue_trick_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiTrickPrizePayoutRevealCompleteBonus) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, trick_step, trick_prize::complete_row, vram::updateRaceUiTrickPrizePayoutRevealMoneyRow);
    queue_trick_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiTrickPrizePayoutRevealMoneyRow) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The money row is shown without a sound and hands on money_row_frames, the hold before
    // counting.
    reveal(rdram, ctx, task, trick_step, trick_prize::money_row, vram::updateRaceUiTrickPrizePayoutHoldMoneyRow,
           money_row_frames, false);
    queue_trick_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiTrickPrizePayoutHoldMoneyRow) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, trick_step, trick_prize::money_row, vram::updateRaceUiTrickPrizePayoutCountMoney, 0,
           false);
    queue_trick_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiTrickPrizePayoutCountMoney) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // After a time-up the first two pools are 0 and only the complete bonus is left to count.
    if (count_pools(rdram, ctx, task, tp::timer, {tp::trick_prize, tp::make_bonus, tp::complete_bonus}))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiTrickPrizePayoutWaitForConfirm);
    queue_trick_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiTrickPrizePayoutWaitForConfirm) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const Confirm c = wait_for_confirm(rdram, ctx, task, true);
    if (c == Confirm::records_page)
        ct::set_state(rdram, ctx, task, vram::updateRaceUiTrickPrizeCourseValuesWaitForConfirm);
    if (c == Confirm::confirmed) ct::set_state(rdram, ctx, task, vram::updateRaceUiTrickPrizePayoutConfirmed);
    queue_trick_prize(rdram, ctx, task, Phase::payout);
}

// The end state when no records page is shown; it only repeats the payout picture.
HOST_FUNC(updateRaceUiTrickPrizePayoutConfirmed) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_trick_prize(rdram, ctx, task, Phase::payout);
}

HOST_FUNC(updateRaceUiTrickPrizeCourseValuesWaitForConfirm) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The new state takes over from its own first run; this run still queues the records phase,
    // which both states share, so the picture does not change.
    if (wait_on_records_page(rdram, ctx))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiTrickPrizeCourseValuesConfirmed);
    queue_trick_prize(rdram, ctx, task, Phase::records);
}

HOST_FUNC(updateRaceUiTrickPrizeCourseValuesConfirmed) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_trick_prize(rdram, ctx, task, Phase::records);
}

// The points from further left the more digits they have; the tricks made
// in palette 14.
HOST_FUNC(drawRaceUiTrickAttackTotals) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    const int16_t alpha = recomp::get(rdram, task, tp::alpha);
    const int32_t points = recomp::get(rdram, player(), rp::trick_attack_points);
    const int32_t tricks = recomp::get(rdram, player(), rp::trick_attack_count);
    begin_translucent(rdram, alpha);
    // Up to four digits move the start for the points and up to two for the tricks. Both numbers
    // begin from the same base, so they shift independently by their own length.
    draw_number(rdram, ctx, table, trick_prize::points_format, points, totals_x(points, 4), trick_prize::points_y,
                hud::own_palette, false);
    draw_number(rdram, ctx, table, trick_prize::tricks_format, tricks, totals_x(tricks, 2), trick_prize::tricks_y,
                trick_prize::tricks_palette, false);
    end_translucent(rdram, alpha);
}

HOST_FUNC(drawRaceUiTrickAttackResultLabels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, tp::alpha);
    begin_translucent(rdram, alpha);
    text(rdram, ctx, trick_prize::result_label);
    text(rdram, ctx, trick_prize::tricks_label);
    // Added to the result labels, not put in their place; the points and tricks stay visible after
    // a time-up although they pay nothing.
    if (time_over(rdram)) text(rdram, ctx, trick_prize::time_up_text);
    end_translucent(rdram, alpha);
}

HOST_FUNC(drawRaceUiTrickPrizePayoutLabels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, tp::alpha);
    begin_translucent(rdram, alpha);
    // The set of rows never changes on this screen, so the labels come with fixed positions and no
    // height has to be counted along.
    for (const label& l : trick_prize::payout_labels) text(rdram, ctx, l);
    end_translucent(rdram, alpha);
}

HOST_FUNC(drawRaceUiTrickPrizePayoutCounters) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    const int16_t shown = recomp::get(rdram, task, tp::shown_rows);
    amount(rdram, ctx, table, trick_prize::trick_prize_format, recomp::get(rdram, task, tp::trick_prize),
           trick_prize::trick_prize_y);
    // Fixed heights for each amount: a row that is still hidden just leaves its place empty. The
    // thresholds must rise in the order of the reveal states, or a later row would appear early.
    if (shown >= trick_prize::make_row)
        amount(rdram, ctx, table, trick_prize::make_format, recomp::get(rdram, task, tp::make_bonus),
               trick_prize::make_y);
    if (shown >= trick_prize::complete_row)
        amount(rdram, ctx, table, trick_prize::complete_format, recomp::get(rdram, task, tp::complete_bonus),
               trick_prize::complete_y);
    if (shown >= trick_prize::money_row) money_row(rdram, ctx, table, trick_prize::money_format, trick_prize::money_y);
}

HOST_FUNC(drawRaceUiTrickAttackCourseValues) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    // Looked up once per draw and shared by all rows of the page through the callback below.
    const uint32_t first = course_first_record(rdram);
    draw_records_page(rdram, ctx, table, task, rec::trick_attack_holders, trick_prize::character_x,
                      trick_prize::board_x, [&](uint32_t row, int32_t y, int32_t palette) {
                          // The points are held as unsigned 16-bit values, wider than the score
                          // attack's 8-bit rings, and get value_characters places on the page.
                          const uint16_t points =
                              recomp::get(rdram, records_save(), rec::trick_attack_records[first + row]);
                          record_value(rdram, ctx, table, trick_prize::record_format, points,
                                       trick_prize::value_characters, trick_prize::value_x, y, palette);
                      });
}

// Draws at full strength like the score attack's record labels, with no task argument read.
HOST_FUNC(drawRaceUiTrickAttackPointLabels) {
    for (const label& l : trick_prize::records_labels) text(rdram, ctx, l);
}
