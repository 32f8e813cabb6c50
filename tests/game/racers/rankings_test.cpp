// Rankings (the two exchange passes against a plain sort), the per-course
// remap of the progress keys, the finish check, the score caps and the path
// offsets of the course lines.
#include <algorithm>
#include <array>
#include <random>

#include "game/courses/race_course_info.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;
namespace race = drimzel::race;
namespace courses = drimzel::courses;

// SetUp gives every racer its own index as rank, so a test that writes no ranks starts from the
// places 0, 1, 2, 3. Course 9 is chosen because its major key is just the surface times 8, as its
// row in the remap test shows (176 gives 1408), so surfaces compare in their plain order.
class RankingsTest : public testkit::GameTest {
protected:
    void SetUp() override {
        recomp::set(rdram, race::course_id, (int16_t)9); // no remapped stretches
        for (uint16_t i = 0; i < racer_count; i++) {
            recomp::set(rdram, racer_address(i), rp::racer_index, i);
            recomp::set(rdram, racer_address(i), rp::rank, (uint8_t)i);
        }
    }
    // Reads the rank table as racer indices, leader first: {2, 1, 3, 0} means racer 2 leads and
    // racer 0 is last.
    std::array<uint8_t, 4> order() const {
        std::array<uint8_t, 4> o{};
        for (uint32_t k = 0; k < 4; k++) o[k] = recomp::get(rdram, rank_order[k]);
        return o;
    }
};

// The four input arrays are indexed by racer, but expected is indexed by place and holds racer
// indices. Entries of expected from count upwards are the marker bytes the test plants, not
// racers.
struct RankCase {
    const char* name;
    uint8_t count;
    std::array<int8_t, 4> laps;
    std::array<int16_t, 4> surfaces;
    std::array<uint32_t, 4> flags;
    std::array<int16_t, 4> bonus;
    std::array<uint8_t, 4> expected;
};

TEST_F(RankingsTest, ExchangePassesPlaceTheRacers) {
    constexpr uint32_t fin = state_flag::finished, bon = state_flag::progress_bonus;
    // Ties depend on the starting places, and the passes are not a stable sort. With surfaces 1 2
    // 1 2, racers 1 and 3 lead, and of the tied pair racer 2 ends ahead of racer 0 although it
    // started behind; a stable sort would give {1, 3, 0, 2}. In the last case racer 3 takes the
    // lead and racer 0 drops behind racers 1 and 2, whose keys equal its own.
    const RankCase cases[] = {
        {"laps 0 1 2 1", 4, {0, 1, 2, 1}, {5, 5, 5, 5}, {}, {}, {2, 1, 3, 0}},
        {"equal keys keep places", 4, {1, 1, 1, 1}, {5, 5, 5, 5}, {}, {}, {0, 1, 2, 3}},
        {"C passes A on equal keys", 4, {0, 0, 0, 0}, {1, 2, 1, 2}, {}, {}, {1, 3, 2, 0}},
        {"finished leader stays first", 4, {0, 1, 2, 0}, {5, 5, 5, 5}, {fin, 0, 0, 0}, {}, {0, 2, 1, 3}},
        {"bonus -1 falls behind", 4, {0, 0, 0, 0}, {5, 5, 5, 5}, {bon, 0, 0, 0}, {-1, 0, 0, 0}, {1, 2, 3, 0}},
        {"bonus without its flag", 4, {0, 0, 0, 0}, {5, 5, 5, 5}, {}, {-1, 0, 0, 0}, {0, 1, 2, 3}},
        {"two racers", 2, {0, 3, 0, 0}, {5, 5, 5, 5}, {}, {}, {1, 0, 0xAA, 0xBB}},
        {"count above four counts as four", 7, {0, 0, 0, 1}, {5, 5, 5, 5}, {}, {}, {3, 1, 2, 0}},
    };
    for (const RankCase& t : cases) {
        SCOPED_TRACE(t.name);
        // The ranks one case writes would be the starting places of the next and change the
        // results on equal keys, so the identity places are put back first.
        SetUp();
        recomp::set(rdram, race::racer_count, t.count);
        // Neither marker is a racer index, so with two racers a write past the second place shows
        // up in order().
        recomp::set(rdram, rank_order[2], (uint8_t)0xAA);
        recomp::set(rdram, rank_order[3], (uint8_t)0xBB);
        for (uint32_t i = 0; i < 4; i++) {
            const GameAddr r = racer_address(i);
            recomp::set(rdram, r, rp::lap_count, t.laps[i]);
            recomp::set(rdram, r, rp::surface_index, t.surfaces[i]);
            // With no progress on the surface, the bonus is what separates racers on the same lap
            // and surface.
            recomp::set(rdram, r, rp::surface_progress, 0);
            recomp::set(rdram, r, rp::state_flags, t.flags[i]);
            recomp::set(rdram, r, rp::progress_bonus, t.bonus[i]);
        }
        call(updateRacePlayerRankings);
        EXPECT_EQ(order(), t.expected);
        // A count of 7 ranks four racers, so the checks below must use the same limit to stay
        // inside the four-entry arrays.
        const uint32_t ranked = std::min<uint32_t>(t.count, 4);
        // The rank field is the inverse of the table: the racer at place k must hold rank k.
        for (uint32_t k = 0; k < ranked; k++) EXPECT_EQ(recomp::get(rdram, racer_address(t.expected[k]), rp::rank), k);
        for (uint32_t i = 0; i < 4; i++) {
            // The search stops at the ranked part, so the marker bytes are never compared. A racer
            // not found there must keep the rank from SetUp: with two racers, racers 2 and 3 still
            // hold 2 and 3.
            if (std::find(t.expected.begin(), t.expected.begin() + ranked, i) == t.expected.begin() + ranked) {
                EXPECT_EQ(recomp::get(rdram, racer_address(i), rp::rank), i) << "racer " << i;
            }
        }
        expect_stack_balanced();
    }
}

TEST_F(RankingsTest, StartHoldResetsTheOrderAndRaceModeTwoChangesNothing) {
    recomp::set(rdram, race::racer_count, (uint8_t)4);
    for (uint8_t i = 0; i < 4; i++) {
        // Ranks and table both start reversed, so a reset to 0, 1, 2, 3 is visible in either of
        // them.
        recomp::set(rdram, racer_address(i), rp::rank, (uint8_t)(3 - i));
        recomp::set(rdram, racer_address(i), rp::lap_count, (int8_t)i);
        recomp::set(rdram, rank_order[i], (uint8_t)(3 - i));
    }
    recomp::set(rdram, race::game_mode, (uint8_t)2);
    call(updateRacePlayerRankings);
    EXPECT_EQ(order(), (std::array<uint8_t, 4>{3, 2, 1, 0}));

    recomp::set(rdram, race::game_mode, (uint8_t)0);
    // The laps would put racer 3 first, so the identity order expected next can come from the
    // reset but not from a ranking.
    recomp::set(rdram, race::flow_result_word, 1u);
    call(updateRacePlayerRankings);
    EXPECT_EQ(order(), (std::array<uint8_t, 4>{0, 1, 2, 3}));
    // The reset touches the table alone. The ranks keep their reversed values, so after this call
    // the two disagree on purpose.
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(recomp::get(rdram, racer_address(i), rp::rank), 3 - i);
}

// Distinct keys and nobody finished: the passes agree with a sort by
// (lap, major, minor), leader first, whatever the previous places.
TEST_F(RankingsTest, DistinctKeysRankLikeAPlainSort) {
    // The fixed seed repeats the same rounds from run to run, so a reported round number can be
    // found again.
    std::mt19937 random(77);
    recomp::set(rdram, race::racer_count, (uint8_t)4);
    for (int round = 0; round < 2000; round++) {
        struct Key {
            int8_t lap;
            int16_t surface;
            int32_t minor;
            uint8_t index;
        };
        std::array<Key, 4> keys;
        // Tied keys would make the result depend on the previous places, which a plain sort knows
        // nothing of, so the four keys are drawn again until they all differ.
        do {
            for (uint8_t i = 0; i < 4; i++)
                keys[i] = {(int8_t)(random() % 3), (int16_t)(random() % 4), (int32_t)(random() % 5) - 2, i};
        } while (std::any_of(keys.begin(), keys.end(), [&](const Key& a) {
            // The count includes the key itself, so more than one match means a duplicate.
            return std::count_if(keys.begin(), keys.end(), [&](const Key& b) {
                       return a.lap == b.lap && a.surface == b.surface && a.minor == b.minor;
                   }) > 1;
        }));
        // The previous places must stay a permutation of 0 to 3, hence a shuffle instead of four
        // independent draws.
        std::array<uint8_t, 4> previous = {0, 1, 2, 3};
        std::shuffle(previous.begin(), previous.end(), random);
        for (uint32_t i = 0; i < 4; i++) {
            const GameAddr r = racer_address(i);
            recomp::set(rdram, r, rp::lap_count, keys[i].lap);
            recomp::set(rdram, r, rp::surface_index, keys[i].surface);
            recomp::set(rdram, r, rp::surface_progress, keys[i].minor);
            recomp::set(rdram, r, rp::rank, previous[i]);
        }
        // The greater-than puts the largest key first, and lap outweighs surface, which outweighs
        // the minor key: (2, 0, -2) ranks ahead of (1, 3, 2).
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            return std::tie(a.lap, a.surface, a.minor) > std::tie(b.lap, b.surface, b.minor);
        });
        call(updateRacePlayerRankings);
        const std::array<uint8_t, 4> expected = {keys[0].index, keys[1].index, keys[2].index, keys[3].index};
        ASSERT_EQ(order(), expected) << "round " << round;
    }
}

// The first and last surface of every remapped stretch, a truncating
// division inside one, and surfaces outside them.
TEST_F(RankingsTest, ProgressKeysRemapEachCoursesStretches) {
    // One surface and the pair of keys it must give. In the negated rows the major key falls by 8
    // for each further surface (course 0: 176 gives 24, 200 gives 24 - 24 * 8 = -168), and the
    // progress within the surface changes sign with it, so both keys run the same way.
    struct Remap {
        int16_t course, surface;
        int32_t major;
        bool negated;
    };
    // The division shows in course 3: from surface 202 (96) to 250 (408) the key rises by 312 over
    // 48 surfaces, 6.5 each, so surface 203 comes to 102.5 and is expected as 102.
    const Remap cases[] = {
        {0, 175, 1400, false}, {0, 176, 24, true},    {0, 200, -168, true},  {1, 148, 1184, false},
        {1, 149, 0, true},     {1, 200, -408, true},  {2, 145, 1160, false}, {2, 146, 0, true},
        {2, 147, -8, true},    {2, 151, -40, true},   {2, 152, 128, false},  {2, 154, 184, false},
        {2, 155, 392, false},  {2, 184, 680, false},  {2, 185, 656, false},  {2, 196, 744, false},
        {2, 197, 1576, false}, {3, 197, 0, true},     {3, 201, -32, true},   {3, 202, 96, false},
        {3, 203, 102, false},  {3, 250, 408, false},  {3, 251, 752, false},  {3, 284, 936, false},
        {3, 285, 1312, false}, {3, 292, 1416, false}, {3, 293, 2344, false}, {4, 195, 0, true},
        {4, 200, -40, true},   {4, 201, 896, false},  {4, 211, 1008, false}, {4, 212, 1696, false},
        {5, 218, 40, true},    {5, 223, 0, true},     {5, 224, 416, false},  {5, 253, 624, false},
        {5, 254, 712, false},  {5, 320, 1352, false}, {5, 321, 1360, false}, {5, 327, 1432, false},
        {6, 247, 64, true},    {6, 252, 24, true},    {6, 253, 2024, false}, {7, 150, 1200, false},
        {8, 62, 0, true},      {8, 67, -40, true},    {8, 68, 544, false},   {9, 176, 1408, false},
    };
    // Room for two 32-bit results, major key first and minor key 4 bytes after it. It is reserved
    // once and reused by every case.
    recomp::StackFrame frame(rdram, &ctx, 8);
    for (const Remap& t : cases) {
        SCOPED_TRACE(testing::Message() << "course " << t.course << " surface " << t.surface);
        recomp::set(rdram, race::course_id, t.course);
        recomp::set(rdram, racer_address(2), rp::surface_index, t.surface);
        // A nonzero progress is needed to tell a negated minor key from a plain one.
        recomp::set(rdram, racer_address(2), rp::surface_progress, 100);
        call(getRacePlayerRankingProgress, 2, frame.addr(), frame.addr() + 4);
        EXPECT_EQ(rdram.s32(frame.addr()), t.major);
        EXPECT_EQ(rdram.s32(frame.addr() + 4), t.negated ? -100 : 100);
    }
}

TEST_F(RankingsTest, ScoreAndTotalAreCappedAbove) {
    struct ScoreCase {
        uint8_t active;
        int32_t score, total, points, expected_score, expected_total;
    };
    // Score and total are capped separately at 99999: 99998 + 5 stops at 99999 while a total of 0
    // becomes 5. There is no lower limit, as 99998 - 200000 gives -100002, and an inactive racer
    // gains nothing.
    const ScoreCase cases[] = {
        {1, 99998, 0, 5, 99999, 5}, {1, 99998, 99998, -200000, -100002, -100002},
        {1, 0, 99999, 1, 1, 99999}, {1, 0, 99998, 1, 1, 99999},
        {1, 99999, 0, 0, 99999, 0}, {0, 10, 10, 5, 10, 10},
    };
    const GameAddr r = racer_address(1);
    for (const ScoreCase& t : cases) {
        SCOPED_TRACE(testing::Message() << t.score << " + " << t.points);
        recomp::set(rdram, r, rp::is_active, t.active);
        recomp::set(rdram, r, rp::score, t.score);
        recomp::set(rdram, r, rp::total_score, t.total);
        call(addRacePlayerScore, r, t.points);
        EXPECT_EQ(recomp::get(rdram, r, rp::score), t.expected_score);
        EXPECT_EQ(recomp::get(rdram, r, rp::total_score), t.expected_total);
    }
}

TEST_F(RankingsTest, FinishMarksTheRacerAndCreatesThePrompt) {
    // The finished flag and the prompt are separate results: an unused or locked camera suppresses
    // the prompt, yet the racer still finishes. Laps count from 0, so lap 2 is the last of 3.
    struct FinishCase {
        const char* name;
        int8_t lap;
        uint16_t laps_per_race;
        int16_t surface;
        uint32_t flags;
        uint8_t camera_active, camera_lock;
        // What the faked task creation returns; 0 stands for a scheduler with no task to give.
        GameAddr node;
        bool finished, prompt;
    };
    constexpr int16_t finish = 40;
    constexpr GameAddr node = 0x80300000u;
    const FinishCase cases[] = {
        {"final lap at the finish", 2, 3, finish, 0, 1, 0, node, true, true},
        {"one lap race", 0, 1, finish, 0, 2, 0, node, true, true},
        {"before the final lap", 1, 3, finish, 0, 1, 0, node, false, false},
        {"another surface", 2, 3, finish + 1, 0, 1, 0, node, false, false},
        {"no finish", 2, 3, finish, state_flag::no_finish, 1, 0, node, false, false},
        {"already finished", 2, 3, finish, state_flag::finished, 1, 0, node, true, false},
        {"camera unused", 2, 3, finish, 0, 0, 0, node, true, false},
        {"camera locked", 2, 3, finish, 0, 1, 1, node, true, false},
        {"no task left", 2, 3, finish, 0, 1, 0, 0, true, true},
    };
    namespace ct = drimzel::callback_tasks;
    recomp::set(rdram, race::course_id, (int16_t)4);
    // The finish check compares the racer's surface with this field of the current course, so it
    // is planted for the same course 4 that was just selected.
    recomp::set(rdram, courses::course_race_info_address(4), courses::race_course_info::fixed_point_surface, finish);
    const GameAddr r = racer_address(3);
    for (const FinishCase& t : cases) {
        SCOPED_TRACE(t.name);
        int created = 0;
        // The fake captures this case's row and counter by reference, so it is installed anew for
        // each case and removed at the end of the loop body, before they go out of scope.
        testkit::fake(createCallbackTask, [&](uint8_t* mem, recomp_context* c) {
            auto [function, category, priority] = recomp::args<uint32_t, uint16_t, uint16_t>(mem, c);
            EXPECT_EQ(function, entry::initFinalLapPrompt);
            EXPECT_EQ(category, 6);
            EXPECT_EQ(priority, 100);
            created++;
            recomp::ret(c, t.node);
        });
        // The marker shows whether the racer's index, 3, was written into the task.
        recomp::set(rdram, node, ct::task::user_id, (uint16_t)0xFFFF);
        recomp::set(rdram, r, rp::lap_count, t.lap);
        recomp::set(rdram, race::lap_count, t.laps_per_race);
        recomp::set(rdram, r, rp::surface_index, t.surface);
        recomp::set(rdram, r, rp::state_flags, t.flags);
        recomp::set(rdram, race::camera_address(3), race::race_camera::active, t.camera_active);
        recomp::set(rdram, race::camera_lock, t.camera_lock);
        call(updateRacePlayerFinalLapStatus, r);
        // The already finished case has this bit set on entry, so there it is the creation count
        // of 0 that shows nothing was repeated.
        EXPECT_EQ((recomp::get(rdram, r, rp::state_flags) & state_flag::finished) != 0, t.finished);
        EXPECT_EQ(created, t.prompt ? 1 : 0);
        // When creation returns 0 the prompt was still requested once, but there is no task to
        // receive the index, so the planted node keeps its marker.
        EXPECT_EQ(recomp::get(rdram, node, ct::task::user_id), t.prompt && t.node ? 3 : 0xFFFF);
        testkit::remove_fakes();
    }
}

// Path offsets come from signed bytes reached through a table of pointers, 16 bytes per course and
// 4 per line.
class PathOffsetTest : public testkit::GameTest {
protected:
    // Every plant writes its bytes here, so a later plant also changes what earlier planted lines
    // read.
    static constexpr GameAddr offsets = 0x80300000u;
    void plant(int16_t course, uint32_t line, std::initializer_list<int8_t> values) {
        recomp::set(rdram, race::course_id, course);
        rdram.w32(path_offset_table + 16 * (uint32_t)course + 4 * line, offsets);
        uint32_t k = 0;
        for (int8_t v : values) rdram.w8(offsets + k++, (uint8_t)v);
    }
    int32_t smoothed(uint32_t racer) { return recomp::get(rdram, racer_address(racer), rp::smoothed_path_offset); }
};

TEST_F(PathOffsetTest, TableBytesAreStepsOfFourUnits) {
    // A unit is 0x10000, so a byte is shifted left by 18: -3 becomes -12 units, or -0xC0000, and
    // -128 becomes -512 units, or -0x2000000.
    plant(3, 2, {0, -3, 127, -128});
    EXPECT_EQ(call(getRacePlayerPathOffset, 2, 1), -0xC0000);
    EXPECT_EQ(call(getRacePlayerPathOffset, 2, 2), 127 << 18);
    EXPECT_EQ(call(getRacePlayerPathOffset, 2, 3), -0x2000000);
}

TEST_F(PathOffsetTest, SmoothedOffsetStepsTowardTheTarget) {
    struct Sequence {
        int32_t stored;
        int8_t target; // in steps of 4 units
        std::array<int32_t, 4> returns;
    };
    // A call moves the stored offset by at most 0x60000, 6 units, and lands exactly on the target
    // instead of passing it. From 16 units towards -4 it goes 10, 4, -2, -4.
    const Sequence cases[] = {
        {0, 4, {0x60000, 0xC0000, 0x100000, 0x100000}},
        {0x100000, -1, {0xA0000, 0x40000, -0x20000, -0x40000}},
        {0xC0000, 0, {0x60000, 0, 0, 0}},
    };
    for (const Sequence& t : cases) {
        SCOPED_TRACE(t.stored);
        plant(5, 1, {0, t.target});
        recomp::set(rdram, racer_address(2), rp::smoothed_path_offset, t.stored);
        // The stored offset is planted once per sequence, so each call continues from the result
        // of the one before.
        for (int32_t expected : t.returns) {
            EXPECT_EQ(call(updateRacePlayerSmoothedPathOffset, 1, 1, 2), expected);
            EXPECT_EQ(smoothed(2), expected);
        }
    }
}

TEST_F(PathOffsetTest, CourseSevenLinesAreFixed) {
    plant(7, 0, {10});
    plant(7, 4, {-1});
    const int32_t fixed[4] = {-0xC0000, 0xC0000, -0x240000, 0x240000};
    for (int32_t line = 0; line < 4; line++) {
        SCOPED_TRACE(line);
        // An arbitrary value that must survive: for the fixed lines the smoothing returns the
        // offset at once and leaves the stored one alone.
        recomp::set(rdram, racer_address(1), rp::smoothed_path_offset, 0x12345);
        EXPECT_EQ(call(getRacePlayerPathOffset, line, 0), fixed[line]);
        // Point 99 was never planted; the fixed lines give the same offset whatever the point.
        EXPECT_EQ(call(getRacePlayerPathOffset, line, 99), fixed[line]);
        EXPECT_EQ(call(updateRacePlayerSmoothedPathOffset, line, 0, 1), fixed[line]);
        EXPECT_EQ(smoothed(1), 0x12345);
    }
    recomp::set(rdram, racer_address(1), rp::smoothed_path_offset, 0);
    EXPECT_EQ(call(getRacePlayerPathOffset, 4, 0), -0x40000);
    EXPECT_EQ(call(updateRacePlayerSmoothedPathOffset, 4, 0, 1), -0x40000);
    EXPECT_EQ(smoothed(1), -0x40000);
}

} // namespace
