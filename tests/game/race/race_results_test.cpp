// The results flow on the race scene fixture: the record insertion of all
// four tables against a reference written here (a stable sort with the
// strict rule) over random tables with ties, the whole save record compared
// byte for byte; the classification and the records' edge cases; the ghost
// store and its failure mark; the music gating; a result screen that cannot
// be created for a while; the snowflakes; the fade.
#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "game/engine/controller.hpp"
#include "game/race/race_results.hpp"
#include "race_scene_fixture.hpp"

namespace {

using namespace scenefix;
namespace cp = drimzel::controller_pak;
using rec = drimzel::controller_pak::save_record;
using Bytes = std::vector<uint8_t>;

const GameAddr save = cp::save_data(0);

struct Time {
    uint8_t minutes, seconds;
    uint16_t fraction;
    auto key() const { return std::tuple(minutes, seconds, fraction); }
};

class ResultsTest : public RaceSceneTest {
protected:
    static inline ResultsTest* me = nullptr;

    int screen_failures = 0; // category-6 creations that fail before one succeeds
    int save_result = 0;     // saveRaceRecordReplayData's answer
    int saves = 0;
    std::vector<std::pair<GameAddr, uint16_t>> user_id_tasks; // (entry, user id) of the WithUserId creations
    std::vector<std::pair<GameAddr, GameAddr>> created;       // (entry, node) of the plain creations

    void SetUp() override {
        RaceSceneTest::SetUp();
        me = this;
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        testkit::fake(createCallbackTask, [](uint8_t* r, recomp_context* c) {
            if ((c->r5 & 0xFFFF) == 6 && me->screen_failures > 0) {
                me->screen_failures--;
                recomp::ret(c, 0);
                return;
            }
            const GameAddr entry = (GameAddr)c->r4;
            createCallbackTask(r, c);
            me->created.emplace_back(entry, (GameAddr)c->r2);
        });
        testkit::fake(createCallbackTaskWithUserId, [](uint8_t* r, recomp_context* c) {
            me->user_id_tasks.emplace_back((GameAddr)c->r4, (uint16_t)c->r7);
            createCallbackTaskWithUserId(r, c);
        });
        testkit::fake(saveRaceRecordReplayData, [](uint8_t*, recomp_context* c) {
            me->saves++;
            recomp::ret(c, me->save_result);
        });
    }
    void TearDown() override { me = nullptr; }

    void enter(GameAddr s) { rdram.w32(gt::task::slots[0].address(flow), s); }
    void race(int16_t course, uint8_t players, uint8_t mode, uint8_t type = 0) {
        rdram.w16(race::course_id, (uint16_t)course);
        rdram.w8(race::player_count, players);
        rdram.w8(race::game_mode, mode);
        rdram.w8(race::race_type, type);
    }
    void set_time(GameAddr at, Time t) {
        rdram.bytes(at, {t.minutes, t.seconds, (uint8_t)(t.fraction >> 8), (uint8_t)t.fraction});
    }
    Bytes save_bytes() const { return rdram.read_bytes(save, rec::size); }
    // The live tasks created with an entry or now in that state.
    std::vector<GameAddr> screens(GameAddr entry) const {
        std::vector<GameAddr> out;
        for (GameAddr t = rdram.r32(ct::list_head, ct::task::next); t != 0; t = rdram.r32(t, ct::task::next)) {
            const auto last =
                std::find_if(created.rbegin(), created.rend(), [&](const auto& c) { return c.second == t; });
            if ((last != created.rend() && last->first == entry) || rdram.r32(t, ct::task::function) == entry)
                out.push_back(t);
        }
        return out;
    }
    size_t screens_made_with(GameAddr entry) const { return screens(entry).size(); }
    // The screen's user id (the record's place), if it exists.
    std::optional<uint16_t> screen_place(GameAddr entry) const {
        const std::vector<GameAddr> s = screens(entry);
        if (s.empty()) return std::nullopt;
        return rdram.r16(s.front(), ct::task::user_id);
    }
    int snowflakes() const {
        return (int)std::count_if(user_id_tasks.begin(), user_id_tasks.end(), [](const auto& t) {
            return t.first == drimzel::menus::vram::initFallingMenuSnowflake;
        });
    }
    void set_holder_racer(uint8_t character, uint8_t board) {
        rdram.w8(racer_at(0), racer::character_index, character);
        rdram.w8(racer_at(0), racer::board_index, board);
    }
};

// The first byte where two save records differ, for a readable failure.
std::string first_difference(const Bytes& got, const Bytes& want) {
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i]) {
            char text[80];
            std::snprintf(text, sizeof text, "+0x%04zX: 0x%02X, expected 0x%02X", i, got[i], want[i]);
            return text;
        }
    return "equal";
}

// ---- Insertion against a reference ----

enum class Kind { time_trial, target_time, trick_attack, score_attack };

struct Entry {
    int32_t value; // points (trick attack, score attack)
    Time time;     // the time tables
    uint8_t holder;
    bool is_new = false;
};

// Better-first order with the strict rule: equal entries keep their order,
// so a stable sort puts the new entry (last) after every entry it ties.
bool better(Kind k, const Entry& a, const Entry& b) {
    if (k == Kind::time_trial || k == Kind::target_time) return a.time.key() < b.time.key();
    return a.value > b.value;
}

struct TableSpot {
    uint32_t values, holders, stride; // offsets in the save record of course 0's place 0
};
TableSpot spot(Kind k) {
    switch (k) {
    case Kind::time_trial:
        return {0x4E, 0x77FB, 4};
    case Kind::target_time:
        return {0x156, 0x78A0, 4};
    case Kind::trick_attack:
        return {0x7756, 0x77C4, 2};
    case Kind::score_attack:
        break;
    }
    return {0x7832, 0x7869, 1};
}

void put_entry(Bytes& image, Kind k, uint32_t course, uint32_t p, const Entry& e) {
    const TableSpot s = spot(k);
    const uint32_t at = s.values + s.stride * (5 * course + p);
    if (s.stride == 4) {
        image[at] = e.time.minutes;
        image[at + 1] = e.time.seconds;
        image[at + 2] = (uint8_t)(e.time.fraction >> 8);
        image[at + 3] = (uint8_t)e.time.fraction;
    } else if (s.stride == 2) {
        image[at] = (uint8_t)(e.value >> 8);
        image[at + 1] = (uint8_t)e.value;
    } else {
        image[at] = (uint8_t)e.value;
    }
    image[s.holders + 5 * course + p] = e.holder;
}

TEST_F(ResultsTest, InsertionMatchesAStableReferenceInEveryTable) {
    struct Table {
        Kind kind;
        uint8_t mode, type;
        GameAddr screen;
    };
    const Table tables[] = {{Kind::time_trial, race::mode_time_trial, 0, rv::initRaceUiCourseStats},
                            {Kind::target_time, race::mode_challenge, 0, rv::initRaceUiCourseRecordPayout},
                            {Kind::score_attack, race::mode_challenge, 1, rv::initRaceUiHitPrizePayout},
                            {Kind::trick_attack, race::mode_challenge, 2, rv::initRaceUiTrickPrizePayout}};
    const Time times[] = {{1, 0, 0}, {1, 0, 0x0080}, {1, 30, 0}, {1, 30, 0x3200}, {2, 0, 0}};
    const int32_t tricks[] = {0, 150, 900, 1999, 2000, 2100};
    const int32_t scores[] = {0, 5, 44, 200};
    const int32_t new_scores[] = {0, 5, 44, 200, 261, 300}; // 261 and 300 are stored as 5 and 44
    std::mt19937 rng(107);
    auto pick = [&](auto& pool) { return pool[rng() % std::size(pool)]; };
    auto holder = [&] { return (uint8_t)(rng() % 6 + 8 * (rng() % 15)); };

    for (const Table& table : tables) {
        for (int trial = 0; trial < 150; trial++) {
            SCOPED_TRACE(testing::Message() << "table " << (int)table.kind << ", trial " << trial);
            call(initCallbackTaskScheduler, sc::single_scheduler_mode);
            Bytes image(rec::size);
            for (uint8_t& b : image) b = (uint8_t)rng();
            const uint32_t course = rng() % 10;
            std::vector<Entry> entries(5);
            for (Entry& e : entries) {
                e.time = pick(times);
                e.value = table.kind == Kind::trick_attack ? pick(tricks) : pick(scores);
                e.holder = holder();
            }
            std::stable_sort(entries.begin(), entries.end(),
                             [&](const Entry& a, const Entry& b) { return better(table.kind, a, b); });
            for (uint32_t p = 0; p < 5; p++) put_entry(image, table.kind, course, p, entries[p]);
            rdram.bytes(save, image);

            const uint8_t character = (uint8_t)(rng() % 6), board = (uint8_t)(rng() % 15);
            set_holder_racer(character, board);
            Entry fresh{table.kind == Kind::trick_attack ? pick(tricks) : pick(new_scores), pick(times),
                        (uint8_t)(character + 8 * board), true};
            if (rng() % 3 == 0 && table.kind != Kind::score_attack) fresh.time = entries[rng() % 5].time;
            set_time(race::race_elapsed_time, fresh.time);
            const Time split{(uint8_t)(rng() % 3), (uint8_t)(rng() % 60), (uint16_t)(rng() & 0x7F00)};
            set_time(race::time_trial_split_time, split);
            rdram.w16(racer_at(0), racer::trick_attack_points, (uint16_t)fresh.value);
            rdram.w16(racer_at(0), racer::score_attack_hits, (uint16_t)fresh.value);
            rdram.w8(race::challenge_time_over, 0);
            race((int16_t)course, 1, table.mode, table.type);

            // The reference: the new entry last, a stable sort, five kept.
            std::vector<Entry> sorted = entries;
            sorted.push_back(fresh);
            std::stable_sort(sorted.begin(), sorted.end(),
                             [&](const Entry& a, const Entry& b) { return better(table.kind, a, b); });
            uint32_t place = 5;
            for (uint32_t p = 0; p < 5; p++)
                if (sorted[p].is_new) place = p;
            Bytes want = image;
            for (uint32_t p = 0; p < 5; p++) put_entry(want, table.kind, course, p, sorted[p]);
            if (table.kind == Kind::trick_attack && fresh.value >= 2000) want[0x78D7] |= 0x02;
            if (table.kind == Kind::time_trial && place == 0) {
                const uint32_t at = 0x12A + 4 * course;
                want[at] = split.minutes;
                want[at + 1] = split.seconds;
                want[at + 2] = (uint8_t)(split.fraction >> 8);
                want[at + 3] = (uint8_t)split.fraction;
            }

            enter(rv::updateRaceResultsFlow);
            set_word(1, 0); // the poses' wait is over
            rdram.w8(race::winner_mark, 0);
            frame();
            ASSERT_EQ(state(), rv::updateRaceResultsMusicFlow);
            const Bytes got = save_bytes();
            EXPECT_TRUE(got == want) << first_difference(got, want);
            EXPECT_EQ(screen_place(table.screen), place);
            EXPECT_EQ(rdram.r8(race::result_class), place < 5 ? 1 : 2);
        }
    }
}

// ---- Classification and the records' edge cases ----

// Five equal records, a time equal to them: no place, nothing written, the
// screen shows place 5. A new fastest time replaces the split record too;
// a lower place leaves it alone.
TEST_F(ResultsTest, TimeTrialPlacesAndTheSplitRecord) {
    struct Case {
        const char* what;
        Time time;
        uint16_t place;
        uint8_t result, winner, new_best;
    };
    const Case cases[] = {
        {"equal to all five", {1, 30, 0}, 5, 2, 0, 0},
        {"faster than all", {1, 29, 0x6300}, 0, 1, 1, 1},
        {"slower than all", {1, 30, 1}, 5, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        race(3, 1, race::mode_time_trial);
        set_holder_racer(2, 1);
        for (uint32_t p = 0; p < 5; p++) {
            set_time(rec::time_trial_records[15 + p].address(save), {1, 30, 0});
            rdram.w8(save, rec::time_trial_holders[15 + p], (uint8_t)p);
        }
        set_time(rec::split_records[3].address(save), {0, 40, 0});
        set_time(race::race_elapsed_time, c.time);
        set_time(race::time_trial_split_time, {0, 39, 0x0500});
        const Bytes before = save_bytes();
        enter(rv::prepareRaceResultsFlow);
        frame();
        EXPECT_EQ(rdram.r8(race::result_class), c.result);
        EXPECT_EQ(rdram.r8(race::winner_mark), c.winner);
        EXPECT_EQ(rdram.r8(race::new_best_mark), c.new_best);
        EXPECT_TRUE(save_bytes() == before);
        set_word(1, 0);
        frame();
        EXPECT_EQ(screen_place(rv::initRaceUiCourseStats), c.place);
        Bytes want = before;
        if (c.place == 0) {
            for (uint32_t p = 4; p > 0; p--) put_entry(want, Kind::time_trial, 3, p, {0, {1, 30, 0}, (uint8_t)(p - 1)});
            put_entry(want, Kind::time_trial, 3, 0, {0, c.time, 2 + 8 * 1});
            want[0x12A + 12] = 0, want[0x12A + 13] = 39, want[0x12A + 14] = 0x05, want[0x12A + 15] = 0;
        }
        const Bytes got = save_bytes();
        EXPECT_TRUE(got == want) << first_difference(got, want);
    }
    // A new time in place 2 keeps the split record.
    call(initCallbackTaskScheduler, sc::single_scheduler_mode);
    const Time table[] = {{1, 0, 0}, {1, 10, 0}, {1, 20, 0}, {1, 30, 0}, {1, 40, 0}};
    for (uint32_t p = 0; p < 5; p++) set_time(rec::time_trial_records[15 + p].address(save), table[p]);
    set_time(race::race_elapsed_time, {1, 15, 0});
    const Bytes before = save_bytes();
    enter(rv::updateRaceResultsFlow);
    set_word(1, 0);
    frame();
    EXPECT_EQ(screen_place(rv::initRaceUiCourseStats), 2);
    EXPECT_TRUE(rdram.read_bytes(rec::split_records[3].address(save), 4) ==
                Bytes(before.begin() + 0x12A + 12, before.begin() + 0x12A + 16));
}

// One player in a race: the best place and total of the course, the
// ending-credits request and flags of a win on course 8.
TEST_F(ResultsTest, SinglePlayerRaceRecords) {
    struct Case {
        const char* what;
        int16_t course;
        uint8_t rank, best_before;
        int32_t total_before, total;
        uint8_t best_after;
        int32_t total_after;
        bool credits;
    };
    const Case cases[] = {
        {"last of four keeps nothing", 2, 3, 0, 100, 900, 0, 100, false},
        {"second, first time", 2, 1, 0, 100, 900, 2, 900, false},
        {"second after a win", 2, 1, 1, 1000, 900, 1, 1000, false},
        {"third after a fourth", 2, 2, 4, 1000, 1000, 3, 1000, false},
        {"win on course 8", 8, 0, 2, 0, 50, 1, 50, true},
        {"win on course 7", 7, 0, 0, 0, 50, 1, 50, false},
        {"second on course 8", 8, 1, 0, 0, 50, 2, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call(initCallbackTaskScheduler, sc::race_scheduler_mode);
        race(c.course, 1, race::mode_race);
        racers.set_ranks({c.rank, (uint8_t)(c.rank == 0 ? 1 : 0), 2, 3});
        rdram.w8(racer_at(0), racer::rank, c.rank);
        rdram.w32(racer_at(0), racer::total_score, (uint32_t)c.total);
        Bytes image(rec::size, 0x11);
        rdram.bytes(save, image);
        rdram.w8(save, rec::best_places[(uint32_t)c.course], c.best_before);
        rdram.w32(save, rec::best_totals[(uint32_t)c.course], (uint32_t)c.total_before);
        rdram.w8(save, rec::flags, 0x10);
        rdram.w8(save, rec::award_flags, 0x02);
        const Bytes before = save_bytes();
        user_id_tasks.clear();
        enter(rv::prepareRaceResultsFlow);
        frame();
        EXPECT_EQ(rdram.r8(race::result_class), 1);
        EXPECT_EQ(rdram.r8(race::winner_mark), c.rank == 0 ? 1 : 0);
        // The award badge's delay with a winner, with its 169 frames.
        EXPECT_EQ(std::count(user_id_tasks.begin(), user_id_tasks.end(),
                             std::pair<GameAddr, uint16_t>{rv::updateRaceUiResultAwardBadgeDelay, 169}),
                  c.rank == 0 ? 1 : 0);
        set_word(1, 0);
        frame();
        ASSERT_EQ(state(), rv::updateRaceResultsMusicFlow);
        Bytes want = before;
        want[0x34 + (uint32_t)c.course] = c.best_after;
        for (int b = 0; b < 4; b++)
            want[0x08 + 4 * (uint32_t)c.course + (uint32_t)b] = (uint8_t)(c.total_after >> (24 - 8 * b));
        if (c.credits) want[0x4B] |= 1, want[0x78D7] |= 1;
        const Bytes got = save_bytes();
        EXPECT_TRUE(got == want) << first_difference(got, want);
        EXPECT_EQ(rdram.r8(race::ending_credits_request), c.credits ? 1 : 0);
        // The prize payout opened and ran its first state in the frame's pass.
        EXPECT_TRUE(screen_place(rv::updateRaceUiPrizePayoutFadeIn).has_value());
    }
}

// Several players: every racer with rank 0 wins once more, a computer racer
// too, never beyond 99; the winner mark names the human who won.
TEST_F(ResultsTest, SeveralPlayersWinCounts) {
    race(2, 2, race::mode_race);
    const std::array<uint8_t, 4> ranks = {1, 0, 0, 2};
    racers.set_ranks(ranks);
    const uint16_t before[4] = {5, 7, 99, 98};
    for (uint32_t k = 0; k < 4; k++) {
        rdram.w8(racer_at(k), racer::rank, ranks[k]);
        rdram.w16(racer_at(k), racer::win_count, before[k]);
    }
    const Bytes record = save_bytes();
    call(initCallbackTaskScheduler, sc::race_scheduler_mode);
    enter(rv::prepareRaceResultsFlow);
    frame();
    EXPECT_EQ(rdram.r8(race::winner_mark), 2);
    set_word(1, 0);
    frame();
    ASSERT_TRUE(screen_place(rv::initRaceUiResultsBanner).has_value());
    const uint16_t after[4] = {5, 8, 99, 98};
    for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(rdram.r16(racer_at(k), racer::win_count), after[k]) << k;
    EXPECT_TRUE(save_bytes() == record);
    // A computer winner leaves no winner mark.
    racers.set_ranks({1, 2, 0, 3});
    for (uint32_t k = 0; k < 4; k++) rdram.w8(racer_at(k), racer::rank, (uint8_t)(k == 2 ? 0 : k + 1));
    enter(rv::prepareRaceResultsFlow);
    frame();
    EXPECT_EQ(rdram.r8(race::winner_mark), 0);
}

// Challenges: a failed one (time over) stores nothing and shows place 5, but
// still sets the 2000-point flag of the trick attack.
TEST_F(ResultsTest, ChallengeRecords) {
    struct Case {
        const char* what;
        uint8_t type, time_over;
        int16_t points;
        uint16_t place;
        uint8_t result, winner, award;
    };
    const Case cases[] = {
        {"trick attack, failed, 2000 points", 2, 1, 2000, 5, 2, 0, 0x02},
        {"trick attack, 1999 points", 2, 0, 1999, 0, 1, 1, 0},
        {"trick attack, 2500 points", 2, 0, 2500, 0, 1, 1, 0x02},
        {"score attack, failed", 1, 1, 30, 5, 2, 0, 0},
        {"score attack, equal to all", 1, 0, 20, 5, 2, 0, 0},
        {"score attack, 276 beats 20", 1, 0, 276, 0, 1, 1, 0},
        {"target time, failed", 0, 1, 0, 5, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        race(4, 1, race::mode_challenge, c.type);
        set_holder_racer(1, 2);
        rdram.w8(race::challenge_time_over, c.time_over);
        Bytes image(rec::size, 0);
        for (uint32_t p = 0; p < 5; p++) {
            put_entry(image, Kind::trick_attack, 4, p, {(int32_t)(1000 - 10 * p), {}, 0});
            put_entry(image, Kind::score_attack, 4, p, {20, {}, 0});
            put_entry(image, Kind::target_time, 4, p, {0, {2, 0, 0}, 0});
        }
        rdram.bytes(save, image);
        rdram.w16(racer_at(0), racer::trick_attack_points, (uint16_t)c.points);
        rdram.w16(racer_at(0), racer::score_attack_hits, (uint16_t)c.points);
        set_time(race::race_elapsed_time, {1, 0, 0});
        enter(rv::prepareRaceResultsFlow);
        frame();
        EXPECT_EQ(rdram.r8(race::result_class), c.result);
        EXPECT_EQ(rdram.r8(race::winner_mark), c.winner);
        set_word(1, 0);
        frame();
        const GameAddr screens[] = {rv::initRaceUiCourseRecordPayout, rv::initRaceUiHitPrizePayout,
                                    rv::initRaceUiTrickPrizePayout};
        EXPECT_EQ(screen_place(screens[c.type]), c.place);
        Bytes want = image;
        if (c.place == 0) {
            const Kind k = c.type == 2 ? Kind::trick_attack : c.type == 1 ? Kind::score_attack : Kind::target_time;
            for (uint32_t p = 4; p > 0; p--) {
                const uint32_t from = spot(k).values + spot(k).stride * (20 + p - 1);
                std::copy_n(image.begin() + from, spot(k).stride, want.begin() + from + spot(k).stride);
            }
            put_entry(want, k, 4, 0, {c.points, {1, 0, 0}, 1 + 8 * 2});
        }
        want[0x78D7] |= c.award;
        const Bytes got = save_bytes();
        EXPECT_TRUE(got == want) << first_difference(got, want);
    }
}

// ---- The flow's gates ----

// The poses hold the flow up to 60 frames; with a winner the jingle holds it
// on; a screen that cannot be created is tried each frame and the records
// are written in the frame it is created, once.
TEST_F(ResultsTest, PosesMusicAndScreenCreationHoldTheFlow) {
    race(1, 1, race::mode_challenge, 2);
    rdram.w16(racer_at(0), racer::trick_attack_points, 3000);
    call(initCallbackTaskScheduler, sc::single_scheduler_mode);
    enter(rv::prepareRaceResultsFlow);
    frame();
    ASSERT_EQ(rdram.r8(race::winner_mark), 1);
    EXPECT_EQ(music, (std::vector<std::pair<std::string, int32_t>>{{"bank", 6}}));
    // The poses: the 60-frame wait runs out on the 61st frame.
    playing = 1;
    const Bytes before = save_bytes();
    for (int n = 0; n < 60; n++) frame();
    EXPECT_EQ(word(1), 0);
    // The jingle still plays: held.
    for (int n = 0; n < 5; n++) frame();
    EXPECT_EQ(state(), rv::updateRaceResultsFlow);
    EXPECT_EQ(rdram.r32(race::flow_result_word) & race::flow_results_shown, 0u);
    // The jingle over, the screen fails three times.
    playing = 0;
    screen_failures = 3;
    for (int n = 0; n < 3; n++) {
        frame();
        EXPECT_EQ(state(), rv::updateRaceResultsFlow);
        EXPECT_TRUE(save_bytes() == before);
        EXPECT_NE(rdram.r32(race::flow_result_word) & race::flow_results_shown, 0u);
    }
    frame();
    EXPECT_EQ(state(), rv::updateRaceResultsMusicFlow);
    const Bytes written = save_bytes();
    EXPECT_EQ(rdram.r16(rec::trick_attack_records[5].address(save)), 3000);
    EXPECT_EQ(screens_made_with(rv::initRaceUiTrickPrizePayout), 1);
    for (int n = 0; n < 5; n++) frame();
    EXPECT_TRUE(save_bytes() == written);
    // Without a winner the music stops (4), and the poses alone hold the flow.
    music.clear();
    call(initCallbackTaskScheduler, sc::single_scheduler_mode);
    rdram.w8(race::winner_mark, 0);
    rdram.w8(race::player_count, 1);
    rdram.w32(racer_at(0), racer::state_flags, 0);
    enter(rv::updateRaceResultsFlow);
    set_word(1, 60);
    playing = 1;
    frame();
    EXPECT_EQ(state(), rv::updateRaceResultsFlow);
    rdram.w32(racer_at(0), racer::state_flags, drimzel::racers::state_flag::finish_pose);
    frame();
    EXPECT_EQ(state(), rv::updateRaceResultsMusicFlow);
    EXPECT_EQ(music, (std::vector<std::pair<std::string, int32_t>>{{"stop", 4}}));
}

// The results music is asked for whenever none plays; after the screen is
// confirmed 10 frames pass, then the fade (16 a frame, four frames black:
// 19 frames) ends in the ghost replay (time trial) or the exit.
TEST_F(ResultsTest, MusicConfirmationAndTheFade) {
    race(2, 1, race::mode_race);
    enter(rv::updateRaceResultsMusicFlow);
    set_word(0, 10);
    rdram.w32(race::flow_result_word, 0);
    playing = 0;
    frame();
    frame();
    EXPECT_EQ(music, (std::vector<std::pair<std::string, int32_t>>{{"bank", 7}, {"bank", 7}}));
    EXPECT_NE(rdram.r32(race::flow_result_word) & race::flow_results_shown, 0u);
    playing = 1;
    music.clear();
    rdram.w32(race::flow_result_word, race::flow_screen_confirmed);
    EXPECT_EQ(frames_in_state(), 10);
    EXPECT_EQ(state(), rv::fadeOutRaceResultsFlow);
    EXPECT_EQ(music, (std::vector<std::pair<std::string, int32_t>>{{"stop", 20}}));
    rdram.w16(fr::menu_fade_alpha, 0);
    rdram.w8(drimzel::controller::rumble_option, 1);
    EXPECT_EQ(frames_in_state(), 19);
    EXPECT_EQ(fade(), 255);
    EXPECT_EQ(rdram.r8(drimzel::controller::rumble_option), 0);
    EXPECT_EQ(state(), rv::finalizeRaceExitFlow);
    EXPECT_EQ(rdram.r8(fr::render_hold), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "stopSoundEffects"), 1);
}

// The time trial's ghost is stored only from a recording in slot 43 that
// is still valid, for a new best time; a store that fails leaves 0xFF.
TEST_F(ResultsTest, GhostStore) {
    struct Case {
        const char* what;
        bool recording;
        uint8_t valid, new_best;
        int result;
        int saves;
        uint8_t mark;
    };
    const Case cases[] = {
        {"stored", true, 1, 1, 0, 1, 1},        {"store fails", true, 1, 1, 1, 1, 0xFF},
        {"no new best", true, 1, 0, 0, 0, 0},   {"recording ran out", true, 0, 1, 0, 0, 1},
        {"no recording", false, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        race(2, 1, race::mode_time_trial);
        call(freeRelocatableHeapBlock, (int32_t)slot(replay::recording_slot));
        rdram.w16(drimzel::assets::slot_address(replay::recording_slot), 0xFFFF);
        if (c.recording) {
            rdram.w16(drimzel::assets::slot_address(replay::recording_slot),
                      (uint16_t)call(allocRelocatableHeapBlock, replay::block::size));
            rdram.w8(slot_base(replay::recording_slot), replay::block::valid, c.valid);
        }
        rdram.w8(race::new_best_mark, c.new_best);
        save_result = c.result;
        saves = 0;
        enter(rv::fadeOutRaceResultsFlow);
        set_word(0, 1);
        rdram.w16(fr::menu_fade_alpha, 250);
        frame();
        EXPECT_EQ(saves, c.saves);
        EXPECT_EQ(rdram.r8(race::new_best_mark), c.mark);
        EXPECT_EQ(state(), rv::initRaceGhostReplayFlow);
        EXPECT_EQ(rdram.r8(fr::render_hold), 0);
    }
}

// A snowflake falls in the winner's viewport on every frame of the four
// states while a winner is marked, none without one.
TEST_F(ResultsTest, SnowflakesWhileAWinnerIsMarked) {
    race(2, 3, race::mode_race);
    racers.set_ranks({2, 1, 0, 3});
    for (uint32_t k = 0; k < 4; k++) rdram.w8(racer_at(k), racer::rank, (uint8_t)(k == 2 ? 0 : 1 + k));
    call(initCallbackTaskScheduler, sc::race_scheduler_mode);
    press(0, 0x8000); // the banner is confirmed as soon as it takes input
    enter(rv::prepareRaceResultsFlow);
    int frames = 0;
    while (state() != rv::finalizeRaceExitFlow && frames < 200) {
        frame();
        frames++;
    }
    ASSERT_EQ(state(), rv::finalizeRaceExitFlow);
    EXPECT_EQ(snowflakes(), frames);
    for (const auto& [entry, user] : user_id_tasks)
        if (entry == drimzel::menus::vram::initFallingMenuSnowflake) {
            EXPECT_EQ(user, 2);
        }
    // A computer winner: none.
    user_id_tasks.clear();
    racers.set_ranks({2, 1, 3, 0});
    for (uint32_t k = 0; k < 4; k++) rdram.w8(racer_at(k), racer::rank, (uint8_t)(k == 3 ? 0 : 1 + k));
    call(initCallbackTaskScheduler, sc::race_scheduler_mode);
    rdram.w32(race::flow_result_word, 0);
    enter(rv::prepareRaceResultsFlow);
    for (int n = 0; n < 200 && state() != rv::finalizeRaceExitFlow; n++) frame();
    EXPECT_EQ(state(), rv::finalizeRaceExitFlow);
    EXPECT_EQ(snowflakes(), 0);
}

} // namespace
