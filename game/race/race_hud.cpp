// The race HUD's state and clocks: the packed time drawer, the choice of HUD
// mode, the per-frame update (animation cycle, pop-in sparkles, clocks,
// time-trial split, time over, the draw queues) and the three routines that
// count and compare race times.
#include "game/race/race_hud.hpp"

#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/libultra.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using racers::race_player;

extern "C" void spawnRaceUiSparkle(uint8_t* rdram, recomp_context* ctx);

namespace {

// Pop-in sparkles of the item and action slots, by HUD mode.
struct sparkle_layout {
    // Only the first racer_count entries of racers are walked; the two-player layout, for
    // instance, uses entries 0 and 1.
    int32_t racer_count;
    int32_t racers[4];
    int32_t item_x, item_y, action_x, action_y;
    int32_t size_flag;
};
constexpr sparkle_layout single_sparkles = {1, {0}, -32, -96, 0, -96, 0};
// Indexed by hud_mode 0 to 3, so entry 2 serves three racers. The training mode takes
// single_sparkles by name and must not index this array.
constexpr sparkle_layout sparkle_layouts[4] = {single_sparkles,
                                               {2, {0, 1}, -136, -48, -104, -48, 0},
                                               {3, {0, 1, 2}, -16, -48, 0, -48, 1},
                                               {4, {3, 0, 1, 2}, -16, -48, 0, -48, 1}};

// The mode's draw functions on the viewport queue and the overlay queue (0:
// none).
struct mode_draws {
    uint32_t viewport, overlay;
};
// Indexed by hud_mode, so the order of the rows is tied to the mode numbers and a new mode needs
// its row at the matching place.
constexpr mode_draws draws_by_mode[9] = {
    {vram::drawSinglePlayerRaceHud, vram::noopRaceHudCallback},
    {vram::drawTwoPlayerRaceHud, vram::drawTwoPlayerLapCounter},
    {vram::drawMultiplayerRaceHud, vram::drawMultiplayerScoreAndLapCounter},
    {vram::drawMultiplayerRaceHud, vram::drawMultiplayerScoreAndLapCounter},
    {vram::drawTimeTrialHud, vram::drawTimeTrialLabels},
    {vram::drawTargetTimeChallengeHud, vram::drawTargetTimeChallengeLabels},
    {vram::drawScoreAttackChallengeHud, vram::drawScoreAttackChallengeLabels},
    {vram::drawTrickAttackChallengeHud, vram::drawTrickAttackChallengeLabels},
    {vram::drawTrainingRaceHud, 0},
};

constexpr uint32_t flow_held = 0x01 | 0x02; // the countdown holds the race, or every player has finished

void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t queue, uint32_t function) {
    recomp::call(rdram, ctx, addRenderCallback, queue, function, 0u);
}

// Both held bits must be clear. Bit 0x01 is dropped by updateRaceCountdownGoPromptHold, which is
// what starts the clocks after the countdown.
bool clock_runs(uint8_t* rdram) { return (recomp::get(rdram, flow_result_word) & flow_held) == 0; }

// Ages a pop-in timer: spawns the slot's sparkle when it stands at 4.
void age_pop_in(uint8_t* rdram, recomp_context* ctx, GameAddr racer,
                const decltype(race_player::item_sparkle_timer)& timer, int32_t x, int32_t y, int32_t index,
                int32_t size_flag, int32_t slot) {
    // Zero means idle. A timer set to 6 runs 6, 5, 4, 3, 2, 1, 0 and spawns once, on the frame
    // that finds 4; one set below 4 spawns nothing.
    const int8_t t = recomp::get(rdram, racer, timer);
    if (t == 0) return;
    if (t == 4) recomp::call(rdram, ctx, spawnRaceUiSparkle, x, y, index, size_flag, slot);
    recomp::set(rdram, racer, timer, (int8_t)(t - 1));
}

// Folds a time into one integer so two times can be compared and subtracted directly. The mask
// drops the low byte of the fraction, so times that differ only below a displayed hundredth count
// as equal.
int32_t time_value(race_time t) {
    return t.minutes * hud::minute_value + t.seconds * hud::second + (t.fraction & 0xFF00);
}

} // namespace

// The progress routine takes two output addresses, so both get room in the guest stack frame; the
// second word is discarded.
int32_t drimzel::race::hud::lap_progress(uint8_t* rdram, recomp_context* ctx, int32_t racer) {
    recomp::StackFrame frame(rdram, ctx, 8);
    recomp::call(rdram, ctx, getRacePlayerRankingProgress, racer, frame.addr(0), frame.addr(4));
    return recomp::mem_w(rdram, frame.addr(0));
}

void drimzel::race::hud::draw_characters(uint8_t* rdram, recomp_context* ctx, GameAddr table, GameAddr text,
                                         uint32_t count, int32_t x, int32_t y, int32_t palette, bool skip_spaces) {
    if (table == 0) return;
    // Exactly count characters are read, with no stop at a terminator, so the text must be at
    // least that long.
    for (uint32_t k = 0; k < count; k++) {
        const uint8_t c = recomp::mem_bu(rdram, text + k);
        // A skipped space still uses up its column because k advances, which keeps right-aligned
        // digits in place.
        if (skip_spaces && c == ' ') continue;
        const int32_t sprite = (int32_t)c - character_sprite_offset;
        // Characters sit in 8-pixel cells: with x = 100 the fourth one lands at 124.
        const int32_t at = x + 8 * (int32_t)k;
        if (palette == own_palette) recomp::call(rdram, ctx, drawAssetTableSprite, at, y, table, sprite);
        else recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, at, y, table, sprite, palette);
    }
}

HOST_FUNC(drawRaceUiPackedTime) {
    auto [time, x, y, palette] = recomp::args<GameAddr, int16_t, int16_t, uint16_t>(rdram, ctx);
    const race_time t = read_race_time(rdram, time);
    // Mended: the game draws from an empty slot's base 0; here nothing.
    const GameAddr table = drimzel::assets::slot_base(rdram, ctx, hud::sprite_slot);
    if (table == 0) return;
    struct field {
        int32_t value;
        uint32_t format;
    };
    // The high byte of the fraction holds the hundredths; the shift drops the sub-hundredth part.
    const field fields[3] = {
        {t.minutes, hud::minutes_format}, {t.seconds, hud::seconds_format}, {t.fraction >> 8, hud::hundredths_format}};
    const int32_t separators[2] = {hud::colon_sprite, hud::point_sprite};
    hud::NumberText text(rdram, ctx);
    // Each field takes two 8-pixel digits plus an 8-pixel separator, hence the step of 24. From x
    // = 34 the minutes start at 34, the colon at 50, the seconds at 58, the point at 74 and the
    // hundredths at 82, so the whole time is 64 pixels wide.
    for (int32_t i = 0; i < 3; i++) {
        text.format(fields[i].format, fields[i].value);
        hud::draw_characters(rdram, ctx, table, text.addr(), 2, x + 24 * i, y, palette, false);
        if (i < 2)
            recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, x + 24 * i + 16, (int32_t)y, table,
                         separators[i], (uint32_t)palette);
    }
}

HOST_FUNC(initRaceHud) {
    recomp::call(rdram, ctx, loadCompressedRomAsset, hud::sprite_asset_start, hud::sprite_asset_end, hud::sprite_slot);
    int16_t mode = hud::no_hud;
    recomp::set(rdram, hud_animation_cycle, 0);
    const uint8_t players = recomp::get(rdram, player_count);
    if (players != 1) {
        // Two, three and four players give modes 1, 2 and 3, the indices that sparkle_layouts and
        // draws_by_mode expect.
        mode = (int16_t)(players - 1);
    } else {
        // With one player the game mode decides; a value without a case leaves no_hud in place.
        switch (recomp::get(rdram, game_mode)) {
        case mode_race:
            mode = hud::mode_single_player;
            break;
        case mode_time_trial:
            mode = hud::mode_time_trial;
            break;
        case mode_challenge:
            switch (recomp::get(rdram, race_type)) {
            case 0:
                mode = hud::mode_target_time;
                break;
            case 1:
                mode = hud::mode_score_attack;
                // The limit is copied, four bytes per course, because
                // decrementRaceChallengeTimeLimit counts the working clock down in place and the
                // table must keep its values.
                drimzel::controller_pak::copy_time(
                    rdram, hud::challenge_time_limits + 4u * (uint32_t)recomp::get(rdram, course_id),
                    challenge_time_limit);
                break;
            case 2:
                mode = hud::mode_trick_attack;
                drimzel::controller_pak::copy_time(rdram, hud::trick_attack_limit, challenge_time_limit);
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
    }
    // Tested last so that it overrides whatever mode was chosen above, multiplayer modes included.
    if (recomp::get(rdram, training_course_flag) != 0 || recomp::get(rdram, mode_preview_race_flag) != 0)
        mode = hud::mode_training;
    recomp::set(rdram, hud_mode, mode);
    write_race_time(rdram, race_elapsed_time, {});
    // The split and time-over flags latch during a race: updateRaceHud sets them and does not
    // clear them, so they must be reset here.
    recomp::set(rdram, time_trial_split_recorded, 0);
    recomp::set(rdram, challenge_time_over, 0);
}

HOST_FUNC(updateRaceHud) {
    int16_t cycle = (int16_t)(recomp::get(rdram, hud_animation_cycle) + 1);
    // Keeps the cycle within 0 to animation_cycle_length - 1. It advances before the mode check,
    // so it also runs when no HUD is drawn.
    if (cycle >= hud::animation_cycle_length) cycle = 0;
    recomp::set(rdram, hud_animation_cycle, cycle);
    const int16_t mode = recomp::get(rdram, hud_mode);
    // The unsigned compare turns a negative mode into a large number, so one test guards both ends
    // of the draws_by_mode lookup below.
    if ((uint16_t)mode > (uint16_t)hud::mode_training) return;

    if (mode <= 3 || mode == hud::mode_training) {
        const sparkle_layout& s = mode == hud::mode_training ? single_sparkles : sparkle_layouts[mode];
        for (int32_t k = 0; k < s.racer_count; k++) {
            const int32_t i = s.racers[k];
            const GameAddr racer = racers::racer_address((uint32_t)i);
            age_pop_in(rdram, ctx, racer, race_player::item_sparkle_timer, s.item_x, s.item_y, i, s.size_flag, 0);
            age_pop_in(rdram, ctx, racer, race_player::action_item_sparkle_timer, s.action_x, s.action_y, i,
                       s.size_flag, 1);
        }
    }

    const int16_t course = recomp::get(rdram, course_id);
    if (mode == hud::mode_time_trial && clock_runs(rdram)) {
        // The clock advances before the split test, so a recorded split includes the current
        // frame.
        recomp::call(rdram, ctx, incrementRaceElapsedTimer);
        if (recomp::get(rdram, time_trial_split_recorded) == 0) {
            const int32_t split =
                recomp::get(rdram, hud::course_layout_address(course), hud::course_layout::split_checkpoint);
            // The compare is strict: a split checkpoint of 5 needs a progress of at least 41 from
            // racer 0.
            if (8 * split < hud::lap_progress(rdram, ctx, 0)) {
                drimzel::controller_pak::copy_time(rdram, race_elapsed_time, time_trial_split_time);
                // Set together with the copy so the split is stored, and its popup created, once
                // per race.
                recomp::set(rdram, time_trial_split_recorded, 1);
                recomp::call(rdram, ctx, createCallbackTask, vram::initTimeTrialRecordDeltaPopup, 0, 0);
            }
        }
    } else if (mode == hud::mode_target_time) {
        if (clock_runs(rdram)) recomp::call(rdram, ctx, incrementRaceElapsedTimer);
        recomp::StackFrame frame(rdram, ctx, 8);
        // A result of 1 means the elapsed time is strictly later than the target, so matching the
        // target exactly is still in time. The difference goes to a scratch frame and is not used.
        if (recomp::call(rdram, ctx, calculateRaceTimerDelta, hud::challenge_target_times + 4u * (uint32_t)course,
                         race_elapsed_time, frame.addr()) == 1)
            recomp::set(rdram, challenge_time_over, 1);
    } else if (mode == hud::mode_score_attack || mode == hud::mode_trick_attack) {
        if (clock_runs(rdram)) recomp::call(rdram, ctx, decrementRaceChallengeTimeLimit);
        // Tested even while the clock is held. The compare with an all-zero time works because the
        // countdown clamps the whole time to zero when it runs out.
        if (read_race_time(rdram, challenge_time_limit) == race_time{}) recomp::set(rdram, challenge_time_over, 1);
    }

    const mode_draws& d = draws_by_mode[mode];
    queue_draw(rdram, ctx, hud::viewport_queue, d.viewport);
    // The training row has no overlay function, so nothing is queued for it there.
    if (d.overlay != 0) queue_draw(rdram, ctx, hud::viewport_overlay_queue, d.overlay);
    if (mode <= 3) recomp::call(rdram, ctx, updateRaceCourseProgressMeter);
    // Mode 2 is the three-player race, which leaves one quarter of the screen without a racer.
    if (mode == 2) queue_draw(rdram, ctx, hud::screen_queue, vram::drawThreePlayerNoEntryPanel);
}

HOST_FUNC(incrementRaceElapsedTimer) {
    (void)ctx;
    // Pausing is separate from the flow bits that clock_runs tests, so it has to be checked here
    // as well.
    if (recomp::get(rdram, pause_flag) != 0) return;
    race_time t = read_race_time(rdram, race_elapsed_time);
    t.fraction = (int16_t)(t.fraction + hud::frame_step);
    // Rolls over once the fraction has passed a full second, and restarts it at 0 rather than
    // carrying the excess.
    if (t.fraction > hud::second) {
        t.fraction = 0;
        t.seconds = (int8_t)(t.seconds + 1);
        if (t.seconds > 59) {
            t.seconds = 0;
            t.minutes = (int8_t)(t.minutes + 1);
            // On reaching 99 minutes the whole time is replaced by the cap, so the minutes cannot
            // keep growing.
            if (t.minutes >= 99) t = hud::elapsed_cap;
        }
    }
    write_race_time(rdram, race_elapsed_time, t);
}

HOST_FUNC(decrementRaceChallengeTimeLimit) {
    (void)ctx;
    if (recomp::get(rdram, pause_flag) != 0) return;
    race_time t = read_race_time(rdram, challenge_time_limit);
    t.fraction = (int16_t)(t.fraction - hud::frame_step);
    // Borrows downwards: 1:00 with less than a frame's step of fraction left becomes 0:59 with the
    // refill fraction.
    if (t.fraction < 0) {
        t.seconds = (int8_t)(t.seconds - 1);
        t.fraction = hud::countdown_refill;
        if (t.seconds < 0) {
            t.minutes = (int8_t)(t.minutes - 1);
            t.seconds = 59;
            // Nothing is left to borrow from, so all three fields go to zero together. Later calls
            // end here again, which holds the clock at zero.
            if (t.minutes < 0) t = {};
        }
    }
    write_race_time(rdram, challenge_time_limit, t);
}

HOST_FUNC(calculateRaceTimerDelta) {
    auto [first, second, out] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    const int32_t a = time_value(read_race_time(rdram, first));
    const int32_t b = time_value(read_race_time(rdram, second));
    // Returns 1 when the second time is the later one and 0 otherwise, equal times included.
    // Callers depend on the argument order for the meaning of the result.
    const int32_t later = a >= b ? 0 : 1;
    const int32_t d = later ? b - a : a - b;
    const int32_t s = d / hud::second;
    // The difference is written without a sign, so the return value alone tells its direction. A
    // gap of 95 seconds is stored as 1 minute 35; the minutes wrap to stay within 0 to 98.
    write_race_time(rdram, out, {(s / 60) % 99, s % 60, d % hud::second});
    recomp::ret(ctx, later);
}
