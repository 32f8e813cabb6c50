// The race HUD's clocks against a closed-form model, the time comparison
// against its value formula, the mode matrix with the queued draws, the
// pop-in sparkles, the time-trial split, the packed time drawer and the
// course progress meter. Neighbours (the draw queue, the racers' progress,
// the sprite drawers, the sparkle spawner) are logging fakes.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/libultra.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/race_hud.hpp"
#include "game/racers/rankings.hpp"
#include "testkit/race.hpp"

// Declared here so that testkit::fake can name it; the C linkage has to match the definition's,
// since without it the C++ compiler would look for a mangled symbol.
extern "C" void spawnRaceUiSparkle(uint8_t* rdram, recomp_context* ctx);

namespace {

using drimzel::race::race_time;
using testkit::GameAddr;
using testkit::race::racer;
using testkit::race::racer_at;
namespace race = drimzel::race;
namespace hud = drimzel::race::hud;
namespace rv = drimzel::race::vram;

// Stands for the loaded sprite table: the heap fake returns it for whatever handle it is given,
// and the draw tests compare the table argument with it.
constexpr GameAddr sprite_table = 0x80400000u;

// One call of a fake, as numbers.
using Call = std::vector<int64_t>;

// Fixture that replaces the HUD's neighbours with fakes writing into one list, so a test can
// compare both the calls and their order. The first number of a record tells the callee: 0 a
// queued draw, 1 the progress meter, 2 a sparkle, 3 an asset load, 4 a created task; the arguments
// follow. The draw tests keep separate sprite lists without this tag.
class RaceHudTest : public testkit::GameTest {
protected:
    RaceHudTest() {
        // Queue, function and argument are taken as signed 32-bit values, so an address of
        // 0x80000000 or more is stored negative. Expected records need the same int32_t cast, or
        // the 64-bit numbers differ.
        testkit::fake(addRenderCallback, [this](uint8_t*, recomp_context* c) {
            calls.push_back({0, (int32_t)c->r4, (int32_t)c->r5, (int32_t)c->r6});
        });
        testkit::fake(updateRaceCourseProgressMeter, [this](uint8_t*, recomp_context*) { calls.push_back({1}); });
        testkit::fake(spawnRaceUiSparkle, [this](uint8_t* r, recomp_context* c) {
            auto [x, y, index, size, slot] = recomp::args<int32_t, int32_t, int32_t, int32_t, int32_t>(r, c);
            calls.push_back({2, x, y, index, size, slot});
        });
        testkit::fake(loadCompressedRomAsset, [this](uint8_t*, recomp_context* c) {
            calls.push_back({3, (int32_t)c->r4, (int32_t)c->r5, (int32_t)c->r6});
        });
        // Answers from the progress array, so a test sets a racer's progress by writing there. The
        // mask keeps the index inside the four entries, and the second output is given as 0.
        testkit::fake(getRacePlayerRankingProgress, [this](uint8_t* r, recomp_context* c) {
            auto [i, out, second] = recomp::args<int32_t, GameAddr, GameAddr>(r, c);
            recomp::store_w(r, out, (uint32_t)progress[i & 3]);
            recomp::store_w(r, second, 0);
        });
        testkit::fake(createCallbackTask, [this](uint8_t*, recomp_context* c) {
            calls.push_back({4, (int32_t)c->r4, (int32_t)c->r5, (int32_t)c->r6});
            recomp::ret(c, 0);
        });
        testkit::fake(getRelocatableHeapBlockBase, [](uint8_t*, recomp_context* c) { recomp::ret(c, sprite_table); });
    }

    race_time elapsed() { return race::read_race_time(rdram.get(), race::race_elapsed_time); }
    race_time limit() { return race::read_race_time(rdram.get(), race::challenge_time_limit); }
    void set_time(GameAddr at, race_time t) { race::write_race_time(rdram.get(), at, t); }
    // Writes the five inputs that decide the mode in initRaceHud. Training and preview default to
    // 0 because either one, when nonzero, overrides the other three.
    void settings(uint8_t players, uint8_t game_mode, uint8_t type, uint8_t training = 0, uint8_t preview = 0) {
        recomp::set(rdram.get(), race::player_count, players);
        recomp::set(rdram.get(), race::game_mode, game_mode);
        recomp::set(rdram.get(), race::race_type, type);
        recomp::set(rdram.get(), race::training_course_flag, training);
        recomp::set(rdram.get(), race::mode_preview_race_flag, preview);
    }
    int16_t mode() { return recomp::get(rdram.get(), race::hud_mode); }
    bool time_over() { return recomp::get(rdram.get(), race::challenge_time_over) != 0; }

    std::vector<Call> calls;
    // Progress per racer in the units of the course checkpoints times 8, handed out by the ranking
    // fake; zero unless a test sets it.
    int32_t progress[4] = {};
};

// Text for failure messages only. The fraction is printed raw, not as hundredths: 0x0300 shows as
// 768.
std::string show(race_time t) {
    return std::to_string(t.minutes) + ":" + std::to_string(t.seconds) + "." + std::to_string(t.fraction);
}

// f frames after the release the clock reads f / 1800 minutes, f / 30 mod
// 60 seconds and 856 x (f mod 30); the carry into minute 99 pins it at
// 99:59.99 and it stays there.
TEST_F(RaceHudTest, ElapsedClockFollowsTheFrameCountUpToItsCap) {
    set_time(race::race_elapsed_time, {});
    // The frame on which minute 99 would begin, 178200. The loop runs 40 frames past it, more than
    // a second, to show that the cap holds.
    constexpr int32_t cap_frame = 99 * 1800;
    for (int32_t f = 1; f <= cap_frame + 40; f++) {
        call(incrementRaceElapsedTimer);
        // The fraction restarts at 0 on each second and carries no remainder over: frame 29 has 29
        // x 856 = 24824, while frame 30 would reach 25680, past the 25600 that make a second, and
        // reads 0:01 with fraction 0.
        const race_time want = f < cap_frame ? race_time{f / 1800, f / 30 % 60, 856 * (f % 30)} : hud::elapsed_cap;
        if (elapsed() != want) {
            ADD_FAILURE() << "frame " << f << ": " << show(elapsed()) << ", wanted " << show(want);
            // One wrong frame usually puts the later ones wrong too, so the first mismatch ends
            // the loop instead of filling the log.
            break;
        }
    }
    expect_stack_balanced();
}

TEST_F(RaceHudTest, CountdownBorrowsAndClearsAtZero) {
    struct Case {
        race_time before, after;
    };
    // A step takes 856 from the fraction. If less than that is left, a second is borrowed and the
    // fraction becomes 0x60F8, which is 29 x 856, whatever it was before: 0:05 with 0x0100 gives
    // 0:04 with 0x60F8. Exactly 0x0358 (856) goes to 0 without a borrow.
    const Case cases[] = {
        {{1, 0, 0x0300}, {0, 59, 0x60F8}}, // borrows a minute
        {{0, 5, 0x1000}, {0, 5, 0x1000 - 856}},
        {{0, 5, 0x0358}, {0, 5, 0}},
        {{0, 5, 0x0100}, {0, 4, 0x60F8}},
        {{0, 0, 0x0300}, {0, 0, 0}}, // 0:00.03 is cleared at once
        {{0, 0, 0}, {0, 0, 0}},      // and stays at zero
    };
    for (const Case& c : cases) {
        set_time(race::challenge_time_limit, c.before);
        call(decrementRaceChallengeTimeLimit);
        EXPECT_EQ(limit(), c.after) << show(c.before);
    }
}

TEST_F(RaceHudTest, FrozenWorldHoldsBothClocks) {
    // The starting fraction 0x300 is 768, below one step of 856, so a countdown that ignored the
    // flag would change the seconds as well as the fraction.
    recomp::set(rdram.get(), race::pause_flag, 1);
    set_time(race::race_elapsed_time, {1, 2, 0x300});
    set_time(race::challenge_time_limit, {1, 2, 0x300});
    call(incrementRaceElapsedTimer);
    call(decrementRaceChallengeTimeLimit);
    EXPECT_EQ(elapsed(), (race_time{1, 2, 0x300}));
    EXPECT_EQ(limit(), (race_time{1, 2, 0x300}));
}

// Times at addresses 2 mod 4, as in the save record.
TEST_F(RaceHudTest, TimerDeltaFollowsTheValueFormula) {
    // A stored time takes four bytes: minutes, seconds and a two-byte fraction. At these addresses
    // a single aligned word access cannot cover one, and the gaps between the three leave room to
    // check the halfwords around the output.
    constexpr GameAddr first = 0x80300002u, second = 0x80300012u, out = 0x80300022u;
    // A second is 25600, or 100 hundredths of 256 each, and a minute is 60 of those. The mask
    // drops the low byte of the fraction, so 0x0780 and 0x0700 count as the same time.
    auto value = [](race_time t) { return t.minutes * 1536000 + t.seconds * 25600 + (t.fraction & 0xFF00); };
    // The fixed seed gives the same numbers on each run, so a failing pair can be reproduced.
    std::mt19937 rng(104);
    std::vector<std::pair<race_time, race_time>> pairs = {
        {{1, 5, 0x0780}, {1, 5, 0x0700}}, // the fraction byte takes no part
        {{3, 7, 0x1200}, {3, 7, 0x1200}},
        {{0, 0, 0}, {127, 59, 0x6300}}, // 99 minutes and more wrap
        {{99, 0, 0}, {0, 0, 0}},
    };
    for (int i = 0; i < 2000; i++) {
        // Minutes go up to 127 so that random pairs also reach differences of 99 minutes and more,
        // where the result wraps.
        auto t = [&] { return race_time{(int)(rng() % 128), (int)(rng() % 60), (int)(rng() % 0x6400)}; };
        pairs.emplace_back(t(), t());
    }
    for (auto [a, b] : pairs) {
        set_time(first, a);
        set_time(second, b);
        // The return value tells which time is larger, 1 if the second is and 0 otherwise, equal
        // times included; the output holds the unsigned distance.
        const int32_t later = call(calculateRaceTimerDelta, first, second, out);
        const int32_t d = value(a) >= value(b) ? value(a) - value(b) : value(b) - value(a);
        const int32_t s = d / 25600;
        EXPECT_EQ(later, value(a) < value(b) ? 1 : 0) << show(a) << " " << show(b);
        // Minutes are taken modulo 99. For 0:00 against 127:59 with 0x6300 the whole seconds are
        // 7679, so 127 minutes become 28 and the result is 28:59 with 0x6300; a difference of
        // exactly 99 minutes gives 0:00.
        EXPECT_EQ(race::read_race_time(rdram.get(), out), (race_time{s / 60 % 99, s % 60, d % 25600}))
            << show(a) << " " << show(b);
    }
    EXPECT_EQ(rdram.r16(out - 2), 0u); // nothing written beside the output
    EXPECT_EQ(rdram.r16(out + 4), 0u);
    expect_stack_balanced();
}

// The mode for every player count, game mode, race type and the training and
// preview flags; then the draws one update queues in that mode, in order.
TEST_F(RaceHudTest, ModeMatrixAndTheDrawsEachModeQueues) {
    for (uint8_t players = 0; players <= 4; players++)
        for (uint8_t gm = 0; gm <= 3; gm++)
            for (uint8_t type = 0; type <= 3; type++)
                for (int forced = 0; forced < 3; forced++) {
                    // The third setting leaves both flags clear, sets training to 3, or sets
                    // preview to 2. Values other than 1 show that any nonzero flag counts, not
                    // just 1.
                    settings(players, gm, type, forced == 1 ? 3 : 0, forced == 2 ? 2 : 0);
                    // With other than one player the mode is the count less one, so 0 players give
                    // -1 and 4 give 3, whatever the game mode. A single player gets the mode from
                    // the game mode, and a challenge adds its type: type 1 gives 6, while type 3
                    // has no HUD and gives -1.
                    int16_t want = players != 1           ? (int16_t)(players - 1)
                                   : gm == 0              ? 0
                                   : gm == 2              ? 4
                                   : gm == 1 && type <= 2 ? (int16_t)(5 + type)
                                                          : -1;
                    // Either flag wins over the whole table above, even with no players or with a
                    // combination that would give -1.
                    if (forced != 0) want = 8;
                    calls.clear();
                    call(initRaceHud);
                    EXPECT_EQ(mode(), want) << (int)players << " players, mode " << (int)gm << ", type " << (int)type
                                            << ", forced " << forced;
                    // The sprites are loaded once per init in all combinations, also where the
                    // mode comes out as -1.
                    EXPECT_EQ(calls, (std::vector<Call>{{3, 0x245A80, 0x24C8E0, 31}}));
                }

    recomp::set(rdram.get(), race::flow_result_word, 0x01u); // no clock work
    const Call q78 = {0, (int32_t)hud::viewport_queue}, q88 = {0, (int32_t)hud::viewport_overlay_queue};
    // Completes a queue record with the draw function and its argument 0. The record is passed by
    // value, so q78 and q88 stay usable for the next entry.
    auto on = [](Call q, uint32_t fn) {
        q.push_back((int32_t)fn);
        q.push_back(0);
        return q;
    };
    const Call meter = {1};
    // Indexed by mode; the order inside an entry is part of the check. Modes 0 to 3 update the
    // progress meter and 4 to 8 do not. Modes 2 and 3 share their viewport draws, but only mode 2
    // adds the no-entry panel, queued after the meter.
    const std::vector<Call> want[9] = {
        {on(q78, rv::drawSinglePlayerRaceHud), on(q88, rv::noopRaceHudCallback), meter},
        {on(q78, rv::drawTwoPlayerRaceHud), on(q88, rv::drawTwoPlayerLapCounter), meter},
        {on(q78, rv::drawMultiplayerRaceHud),
         on(q88, rv::drawMultiplayerScoreAndLapCounter),
         meter,
         {0, (int32_t)hud::screen_queue, (int32_t)rv::drawThreePlayerNoEntryPanel, 0}},
        {on(q78, rv::drawMultiplayerRaceHud), on(q88, rv::drawMultiplayerScoreAndLapCounter), meter},
        {on(q78, rv::drawTimeTrialHud), on(q88, rv::drawTimeTrialLabels)},
        {on(q78, rv::drawTargetTimeChallengeHud), on(q88, rv::drawTargetTimeChallengeLabels)},
        {on(q78, rv::drawScoreAttackChallengeHud), on(q88, rv::drawScoreAttackChallengeLabels)},
        {on(q78, rv::drawTrickAttackChallengeHud), on(q88, rv::drawTrickAttackChallengeLabels)},
        {on(q78, rv::drawTrainingRaceHud)},
    };
    rdram.w32(hud::challenge_time_limits, 0x01000000u); // 1:00.00, so no time over
    // Modes -1 and 9 lie just outside the table and must queue nothing. The animation cycle still
    // steps from 11 back to 0 in them, so it does not depend on a valid mode.
    for (int16_t m = -1; m <= 9; m++) {
        recomp::set(rdram.get(), race::hud_mode, m);
        recomp::set(rdram.get(), race::hud_animation_cycle, (int16_t)11);
        set_time(race::challenge_time_limit, {1, 0, 0});
        calls.clear();
        call(updateRaceHud);
        EXPECT_EQ(calls, m >= 0 && m <= 8 ? want[m] : std::vector<Call>{}) << "mode " << m;
        EXPECT_EQ(recomp::get(rdram.get(), race::hud_animation_cycle), 0);
    }
    expect_stack_balanced();
}

// The limits come from the table; the split time and an old limit are kept.
TEST_F(RaceHudTest, InitSetsTheChallengeLimitsAndKeepsTheRest) {
    recomp::set(rdram.get(), race::course_id, (int16_t)3);
    // Entries are four bytes each, so course 3 lies at offset 12. The word unpacks to 2 minutes, 3
    // seconds and fraction 0xAB00, which is negative as a signed halfword; hence the cast in the
    // expectation.
    rdram.w32(hud::challenge_time_limits + 12, 0x0203AB00u);
    rdram.w32(hud::trick_attack_limit, 0x04050600u);
    // The values from here on are leftovers of an earlier race. After the inits the split time
    // must survive, while the elapsed clock and both flags must be cleared.
    set_time(race::time_trial_split_time, {7, 8, 9});
    set_time(race::race_elapsed_time, {1, 1, 1});
    recomp::set(rdram.get(), race::challenge_time_over, 1);
    recomp::set(rdram.get(), race::time_trial_split_recorded, 1);
    // Race type 1 takes its limit from the course's table entry, type 2 below from the single
    // trick attack limit, whatever the course.
    settings(1, 1, 1);
    call(initRaceHud);
    EXPECT_EQ(limit(), (race_time{2, 3, (int16_t)0xAB00}));
    settings(1, 1, 2);
    call(initRaceHud);
    EXPECT_EQ(limit(), (race_time{4, 5, 0x600}));
    // A time trial sets no limit, so the 4:05 from the previous init must still stand.
    settings(1, 2, 0);
    call(initRaceHud);
    EXPECT_EQ(limit(), (race_time{4, 5, 0x600}));
    EXPECT_EQ(race::read_race_time(rdram.get(), race::time_trial_split_time), (race_time{7, 8, 9}));
    EXPECT_EQ(elapsed(), race_time{});
    EXPECT_FALSE(time_over());
    EXPECT_EQ(recomp::get(rdram.get(), race::time_trial_split_recorded), 0);
}

// Racers in the table's order, the item slot before the action slot; a
// timer of 4 spawns, every nonzero timer counts down.
TEST_F(RaceHudTest, PopInTimersSpawnSparklesInTheTablesOrder) {
    struct Case {
        int16_t mode;
        std::vector<int> order;
        int ix, iy, ax, ay, size;
    };
    // In mode 3 racer 3 comes before the others, so a plain loop over the indices would fail. Mode
    // 4 has no racers: it spawns nothing and leaves the timers as they were.
    const Case cases[] = {{0, {0}, -32, -96, 0, -96, 0},          {8, {0}, -32, -96, 0, -96, 0},
                          {1, {0, 1}, -136, -48, -104, -48, 0},   {2, {0, 1, 2}, -16, -48, 0, -48, 1},
                          {3, {3, 0, 1, 2}, -16, -48, 0, -48, 1}, {4, {}, 0, 0, 0, 0, 0}};
    // Holds the race clocks, so that the updates here only queue draws and work the sparkle
    // timers.
    recomp::set(rdram.get(), race::flow_result_word, 0x02u);
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < 4; i++) {
            recomp::set(rdram.get(), racer_at(i), racer::item_sparkle_timer, (int8_t)4);
            // Racer 0 gets 2 instead of 4 in the action slot to show a timer that counts down to 1
            // without spawning.
            recomp::set(rdram.get(), racer_at(i), racer::action_item_sparkle_timer, (int8_t)(i == 0 ? 2 : 4));
        }
        recomp::set(rdram.get(), race::hud_mode, c.mode);
        calls.clear();
        call(updateRaceHud);
        // The same update also logs the queued draws, so only the sparkle records are kept for the
        // comparison.
        std::vector<Call> spawned;
        for (const Call& k : calls)
            if (k[0] == 2) spawned.push_back(k);
        std::vector<Call> want;
        // Mode 1 gives three sparkles: the item of racer 0, then item and action of racer 1. The
        // last number of a record is the slot, 0 for the item and 1 for the action.
        for (int i : c.order) {
            want.push_back({2, c.ix, c.iy, i, c.size, 0});
            if (i != 0) want.push_back({2, c.ax, c.ay, i, c.size, 1});
        }
        EXPECT_EQ(spawned, want) << "mode " << c.mode;
        for (int i = 0; i < 4; i++) {
            // Racers outside the mode's order must keep their timers, such as racers 2 and 3 in
            // mode 1, which stay at 4.
            const bool aged = std::find(c.order.begin(), c.order.end(), i) != c.order.end();
            EXPECT_EQ(recomp::get(rdram.get(), racer_at((uint32_t)i), racer::item_sparkle_timer), aged ? 3 : 4);
            EXPECT_EQ(recomp::get(rdram.get(), racer_at((uint32_t)i), racer::action_item_sparkle_timer),
                      aged ? (i == 0 ? 1 : 3) : (i == 0 ? 2 : 4));
        }
    }
}

// The split fires on the first frame progress exceeds 8 x the checkpoint,
// never while the flow holds the clock, and only once.
TEST_F(RaceHudTest, TimeTrialSplitOnStrictExcess) {
    recomp::set(rdram.get(), race::course_id, (int16_t)2);
    // A checkpoint of 25 puts the threshold at 8 x 25 = 200, so 200 must not fire and 201 must.
    rdram.w16(hud::course_layout_address(2) + hud::course_layout::split_checkpoint.offset(), 25);
    recomp::set(rdram.get(), race::hud_mode, hud::mode_time_trial);
    // Counts the popup tasks created so far. The list is not cleared between the steps of this
    // test, so the count is cumulative.
    auto splits = [&] {
        int n = 0;
        for (const Call& k : calls) n += k == Call{4, (int32_t)rv::initTimeTrialRecordDeltaPopup, 0, 0};
        return n;
    };
    // Progress is already past the threshold here, so only the flow word holds back the split and
    // the clock.
    progress[0] = 201;
    recomp::set(rdram.get(), race::flow_result_word, 0x01u);
    call(updateRaceHud);
    EXPECT_EQ(splits(), 0);
    EXPECT_EQ(elapsed(), race_time{});
    recomp::set(rdram.get(), race::flow_result_word, 0u);
    progress[0] = 200;
    // Sitting on the threshold does not fire, but the clock runs: 40 frames bring it to 0:01 with
    // 10 x 856.
    for (int f = 0; f < 40; f++) call(updateRaceHud);
    EXPECT_EQ(splits(), 0);
    progress[0] = 201;
    call(updateRaceHud);
    EXPECT_EQ(splits(), 1);
    // The firing update is the 41st clock frame, and 41 - 30 = 11, so the split includes that
    // frame's step: the clock advances before the split time is taken.
    EXPECT_EQ(race::read_race_time(rdram.get(), race::time_trial_split_time), (race_time{0, 1, 856 * 11}));
    EXPECT_EQ(recomp::get(rdram.get(), race::time_trial_split_recorded), 1);
    // Progress is still 201, so it is the recorded flag that prevents a second popup.
    call(updateRaceHud);
    EXPECT_EQ(splits(), 1);
}

TEST_F(RaceHudTest, TimeOverInTheChallenges) {
    recomp::set(rdram.get(), race::course_id, (int16_t)4);
    set_time(hud::challenge_target_times + 16, {0, 1, 0x0600});
    recomp::set(rdram.get(), race::hud_mode, hud::mode_target_time);
    // Starts one step short of the target: the update adds 856 to 680 and lands on 0x0600.
    // Reaching the target time is not yet over; the elapsed time has to exceed it.
    set_time(race::race_elapsed_time, {0, 1, 0x0600 - 856});
    recomp::set(rdram.get(), race::flow_result_word, 0u);
    call(updateRaceHud); // 0:01.06 and a fraction: equal to the hundredth
    EXPECT_FALSE(time_over());
    // Now the clock is held, so the elapsed time stays as set. The comparison runs all the same,
    // and 0x0700 against 0x0600 is over.
    recomp::set(rdram.get(), race::flow_result_word, 0x02u);
    set_time(race::race_elapsed_time, {0, 1, 0x0700});
    call(updateRaceHud); // one hundredth more, with the clock held
    EXPECT_TRUE(time_over());

    // With 768 left, less than one step of 856, the countdown clears to zero and time over must be
    // set in that same update, not one frame later.
    for (int16_t m : {hud::mode_score_attack, hud::mode_trick_attack}) {
        recomp::set(rdram.get(), race::challenge_time_over, 0);
        recomp::set(rdram.get(), race::hud_mode, m);
        recomp::set(rdram.get(), race::flow_result_word, 0u);
        set_time(race::challenge_time_limit, {0, 0, 0x0300});
        call(updateRaceHud);
        EXPECT_EQ(limit(), race_time{});
        EXPECT_TRUE(time_over()) << "mode " << m;
    }
}

// Six characters and two separators 8 pixels apart, the first two of each
// formatted field, in the given palette.
TEST_F(RaceHudTest, PackedTimeDrawsTwoCharactersAField) {
    std::vector<Call> sprites;
    testkit::fake(drawAssetTableSpriteWithExplicitPalette, [&](uint8_t* r, recomp_context* c) {
        // Stands for the sprite drawer; each record is x, y, sprite index and palette, once the
        // table has been checked.
        auto [x, y, table, index, palette] = recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t>(r, c);
        EXPECT_EQ(table, sprite_table);
        sprites.push_back({x, y, (int16_t)index, palette});
    });
    std::vector<int64_t> formats;
    // Formats any value as two characters wide, whatever format it is passed, and records the
    // format address for the check at the end. It writes no terminator, so the text ends only
    // because the buffer was zero.
    testkit::fake(sprintf_recomp, [&](uint8_t* r, recomp_context* c) {
        auto [buffer, format, value] = recomp::args<GameAddr, GameAddr, int32_t>(r, c);
        // The 32 bytes must be zero before each field. Otherwise the four characters of the
        // minutes could show through in the shorter fields after it.
        for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(recomp::mem_bu(r, buffer + i), 0u);
        formats.push_back(format);
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%2d", value);
        for (int i = 0; i < n; i++) recomp::store_b(r, buffer + (uint32_t)i, (uint8_t)text[i]);
        recomp::ret(c, n);
    });
    constexpr GameAddr at = 0x80300006u;
    // Chosen so that the fields differ in length: -100 gives four characters, of which only the
    // minus and the 1 are drawn; 5 gives a space and the 5; 0x6380 has 0x63 in its high byte and
    // gives 99.
    set_time(at, {-100, 5, 0x6380});
    call(drawRaceUiPackedTime, at, -20, 30, 16);
    // A character's sprite index is its code less 5, so '1' (49) is sprite 44. The separators 54
    // and 53 are sprites of their own.
    auto ch = [](char c) { return (int64_t)(c - 5); };
    EXPECT_EQ(sprites, (std::vector<Call>{{-20, 30, ch('-'), 16},
                                          {-12, 30, ch('1'), 16},
                                          {-4, 30, 54, 16},
                                          {4, 30, ch(' '), 16},
                                          {12, 30, ch('5'), 16},
                                          {20, 30, 53, 16},
                                          {28, 30, ch('9'), 16},
                                          {36, 30, ch('9'), 16}}));
    EXPECT_EQ(formats, (std::vector<int64_t>{hud::minutes_format, hud::seconds_format, hud::hundredths_format}));
    expect_stack_balanced();
}

// ---- The course progress meter ----

TEST_F(RaceHudTest, MeterPositionFromProgress) {
    struct Case {
        int32_t progress;
        int16_t checkpoints, position;
    };
    // The full course is 8 x checkpoints and maps to 128, rounded down and held within 0 to 128.
    // With 10 checkpoints 79 gives 79 x 128 / 80 = 126, and with 3 checkpoints 23 gives 23 x 128 /
    // 24 = 122.
    const Case cases[] = {{0, 10, 0},    {-50, 10, 0},   {40, 10, 64}, {79, 10, 126},
                          {80, 10, 128}, {500, 10, 128}, {1, 3, 5},    {23, 3, 122}};
    recomp::set(rdram.get(), race::course_id, (int16_t)1);
    for (int16_t m : {0, 1, 3}) {
        recomp::set(rdram.get(), race::hud_mode, m);
        for (const Case& c : cases) {
            rdram.w16(hud::course_layout_address(1), (uint16_t)c.checkpoints);
            // Only racer 2 has moved, so a position written to the wrong racer shows up in the two
            // checks below.
            for (int i = 0; i < 4; i++) progress[i] = i == 2 ? c.progress : 0;
            calls.clear();
            // Called directly: the fixture's fake stands for it in the HUD tests.
            updateRaceCourseProgressMeter(rdram.get(), &ctx);
            EXPECT_EQ(recomp::get(rdram.get(), racer_at(2), racer::meter_position), c.position)
                << c.progress << " of " << c.checkpoints;
            EXPECT_EQ(recomp::get(rdram.get(), racer_at(0), racer::meter_position), 0);
            // In single-player mode 0 the meter goes to the viewport queue; in modes 1 and 3 it
            // goes to the queue for the whole screen. It is queued once, not once per racer.
            const uint32_t queue = m == 0 ? hud::viewport_queue : hud::screen_queue;
            EXPECT_EQ(calls, (std::vector<Call>{{0, (int32_t)queue, (int32_t)rv::drawRaceCourseProgressMeter, 0}}));
        }
    }
    expect_stack_balanced();
}

// Adds a sprite log to the HUD fixture and tables filled with running numbers, so that the
// character, frame and racer can be read back from what was drawn.
class MeterDrawTest : public RaceHudTest {
protected:
    MeterDrawTest() {
        // One logger serves both sprite drawers. The plain one passes no palette, so the fifth
        // value it reads is dropped and -1 is recorded instead.
        auto log = [this](bool explicit_palette) {
            return [this, explicit_palette](uint8_t* r, recomp_context* c) {
                auto [x, y, table, index, palette] = recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t>(r, c);
                EXPECT_EQ(table, sprite_table);
                sprites.push_back({x, y, index, explicit_palette ? palette : -1});
            };
        };
        testkit::fake(drawAssetTableSprite, log(false));
        testkit::fake(drawAssetTableSpriteWithExplicitPalette, log(true));
        // Entry k holds 100 + k, six frames per character: character 1 in frame 2 is entry 8,
        // sprite 108. The alternate palettes are numbered from 20, one per character.
        for (uint32_t k = 0; k < 36; k++) rdram.w16(hud::meter_icons + 2 * k, (uint16_t)(100 + k));
        for (uint32_t k = 0; k < 6; k++) rdram.w16(hud::meter_alternate_palettes + 2 * k, (uint16_t)(20 + k));
        for (uint32_t i = 0; i < 4; i++) {
            recomp::set(rdram.get(), racer_at(i), racer::character_index, (uint8_t)(i + 1));
            // Positions ten apart make the height of an icon tell which racer it belongs to.
            recomp::set(rdram.get(), racer_at(i), racer::meter_position, (int16_t)(10 * i));
        }
    }
    void ranks(std::array<uint8_t, 4> r) {
        for (uint32_t i = 0; i < 4; i++) recomp::set(rdram.get(), racer_at(i), racer::rank, r[i]);
    }
    // The racers in drawing order (after the bar).
    std::vector<int> drawn() {
        // Skips the bar, the first sprite, and gets the racer from the icon's y. That holds for
        // the mode 0 origin only: the icon sits at -82 - 4 plus the position, so y -66 gives 20 /
        // 10 = racer 2.
        std::vector<int> order;
        for (size_t k = 1; k < sprites.size(); k++) order.push_back((int)(sprites[k][1] + 86) / 10);
        return order;
    }
    std::vector<Call> sprites;
};

// Last place first, the leader last; of equal ranks the lower index later
// where no swap has separated them.
TEST_F(MeterDrawTest, LeaderDrawnLast) {
    struct Case {
        std::array<uint8_t, 4> ranks;
        std::vector<int> order;
    };
    // In the last case an ascending exchange sort turns 0, 1, 2, 3 into 1, 0, 2, 3 and then 1, 3,
    // 2, 0; drawn from the back this is 0, 2, 3, 1.
    const Case cases[] = {{{0, 1, 2, 3}, {3, 2, 1, 0}},
                          {{3, 2, 1, 0}, {0, 1, 2, 3}},
                          {{1, 0, 3, 2}, {2, 3, 0, 1}},
                          {{0, 0, 0, 0}, {3, 2, 1, 0}},
                          {{0, 1, 1, 2}, {3, 2, 1, 0}},
                          // The exchange sort is not stable: the swap of racer 0 to the
                          // back puts it behind racer 2 of the same rank.
                          {{2, 0, 2, 0}, {0, 2, 3, 1}}};
    recomp::set(rdram.get(), race::hud_mode, (int16_t)0);
    for (const Case& c : cases) {
        ranks(c.ranks);
        sprites.clear();
        call(drawRaceCourseProgressMeter, 0);
        // The bar and four icons. It has to stop the test on a mismatch, since the lines below
        // index into the list.
        ASSERT_EQ(sprites.size(), 5u);
        EXPECT_EQ(sprites[0], (Call{124, -82, 80, -1}));
        EXPECT_EQ(drawn(), c.order);
    }
}

TEST_F(MeterDrawTest, OriginsByMode) {
    // Racer 0 leads and is therefore the last sprite, index 4. Its position is 0, so its icon
    // shows the bare offset of -4, -4 from the bar.
    ranks({0, 1, 2, 3});
    const std::pair<int16_t, Call> cases[] = {{0, {124, -82}}, {1, {124, -68}}, {2, {-4, -68}}, {3, {-4, -68}}};
    for (auto [m, bar] : cases) {
        recomp::set(rdram.get(), race::hud_mode, m);
        sprites.clear();
        call(drawRaceCourseProgressMeter, 0);
        ASSERT_EQ(sprites.size(), 5u);
        EXPECT_EQ(sprites[0][0], bar[0]) << m;
        EXPECT_EQ(sprites[0][1], bar[1]) << m;
        EXPECT_EQ(sprites[4][0], bar[0] - 4) << m; // racer 0, frame 0
        EXPECT_EQ(sprites[4][1], bar[1] - 4) << m;
    }
}

// While the flag is set the icon runs 1, 2, 3, 4 and holds 4; once it clears
// frame 5 shows for one draw, then 0. Attached sparkles give the alternate
// palette.
TEST_F(MeterDrawTest, IconFramesAndPalette) {
    recomp::set(rdram.get(), race::hud_mode, (int16_t)0);
    ranks({0, 1, 2, 3});
    std::vector<int> frames;
    for (int f = 0; f < 9; f++) {
        // The flag is set for the first six draws and clear for the last three; the frame kept
        // from one draw is the start of the next, so the draws must run in this order.
        recomp::set(rdram.get(), racer_at(0), racer::state_flags, f < 6 ? drimzel::racers::state_flag::flattened : 0u);
        recomp::set(rdram.get(), racer_at(0), racer::attached_sparkle_count, (int16_t)(f == 2 ? 1 : 0));
        sprites.clear();
        call(drawRaceCourseProgressMeter, 0);
        const Call& icon = sprites.back(); // racer 0 leads, drawn last
        // Racer 0 is character 1, whose icons start at entry 6, so taking off 100 and 6 leaves the
        // frame number.
        const int c = (int)icon[2] - 100 - 6 * 1;
        frames.push_back(c);
        // Frame 0 is drawn 4 left of the bar's x of 124, the other frames 12 left of it.
        EXPECT_EQ(icon[0], c == 0 ? 120 : 112);
        // The alternate palette is 20 + character 1 = 21 and applies only to the one draw with a
        // sparkle attached; the frame count goes on unchanged.
        EXPECT_EQ(icon[3], f == 2 ? 21 : -1);
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 4, 4, 5, 0, 0}));
}

} // namespace
