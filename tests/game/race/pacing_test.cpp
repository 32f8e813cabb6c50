// Computer racer pacing from made-up pace rows and the checkpoint events
// over made-up event lists, the course's spawn transforms faked and the
// real fixed-point sine over a planted table.
#include <array>
#include <cmath>
#include <vector>

#include "drimzel/log.hpp"
#include "game/race/race_hud.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/race.hpp"

namespace {

using testkit::GameAddr;
using testkit::race::racer;
using testkit::race::racer_at;
namespace race = drimzel::race;
namespace flag = drimzel::racers::state_flag;

constexpr GameAddr pace_rows = race::pacing::pace_rows;
constexpr GameAddr event_lists = race::pacing::checkpoint_event_lists;
constexpr GameAddr event_list = 0x80300000u;

class PacingTest : public testkit::GameTest {
protected:
    PacingTest() {
        testkit::load_fixed_math_tables(rdram.get());
        recomp::set(rdram.get(), race::game_mode, (uint8_t)0);
        // Row r: behaviours 10r + 1, 10r + 2, 10r + 3, 10r + 4.
        for (uint32_t r = 0; r < 4; r++)
            for (uint32_t k = 0; k < 4; k++) rdram.w8(pace_rows + 4 * r + k, (uint8_t)(10 * r + k + 1));
    }
    void racers(uint8_t players, std::array<uint8_t, 4> ranks) {
        recomp::set(rdram.get(), race::player_count, players);
        for (uint32_t i = 0; i < 4; i++) {
            recomp::set(rdram.get(), racer_at(i), racer::rank, ranks[i]);
            recomp::set(rdram.get(), racer_at(i), racer::is_computer_controlled, (uint8_t)(i >= players));
            recomp::set(rdram.get(), racer_at(i), racer::pace_behaviour, (int8_t)-1);
            recomp::set(rdram.get(), racer_at(i), racer::pace_target, (int8_t)-1);
        }
    }
    int behaviour(uint32_t i) { return recomp::get(rdram.get(), racer_at(i), racer::pace_behaviour); }
    int target(uint32_t i) { return recomp::get(rdram.get(), racer_at(i), racer::pace_target); }
    int state(uint32_t i) { return recomp::get(rdram.get(), racer_at(i), racer::computer_speed_state); }
    void place(uint32_t i, int32_t x, int32_t z) {
        recomp::set(rdram.get(), racer_at(i), racer::position[0], x);
        recomp::set(rdram.get(), racer_at(i), racer::position[2], z);
    }
};

// One player: the row of racer 0's rank, its bytes to the computer racers in
// rank order, target 0.
TEST_F(PacingTest, OnePlayerTakesTheRowOfItsRank) {
    struct Case {
        std::array<uint8_t, 4> ranks;
        std::array<int, 4> behaviours; // racers 1..3 (index 0 unused)
    };
    const Case
        cases
            [] =
                {
                    {{0, 1, 2, 3}, {-1, 1, 2, 3}},    {{1, 0, 2, 3}, {-1, 11, 12, 13}},
                    {{2, 3, 1, 0}, {-1, 23, 22, 21}}, {{3, 2, 0, 1}, {-1, 33, 31, 32}},
                    {{0, 2, 2, 1}, {-1, 3, 2, 1}}, // the exchange sort moves racer 1 behind racer 2 of its rank
                };
    for (const Case& c : cases) {
        racers(1, c.ranks);
        call(updateRacePlayerRankDisplay);
        for (uint32_t i = 1; i < 4; i++) {
            EXPECT_EQ(behaviour(i), c.behaviours[i]) << "racer " << i << " rank " << (int)c.ranks[i];
            EXPECT_EQ(target(i), 0);
        }
        EXPECT_EQ(behaviour(0), -1); // the human keeps its fields
    }
}

TEST_F(PacingTest, TwoAndThreePlayers) {
    struct Case {
        uint8_t players;
        std::array<uint8_t, 4> ranks;
        std::array<int, 4> behaviours, targets;
    };
    const Case cases[] = {
        // Two players: the trailing human is the target; the computer racer
        // ahead follows unless that human is last.
        {2, {0, 1, 2, 3}, {-1, -1, 1, 2}, {-1, -1, 1, 1}},
        {2, {1, 0, 3, 2}, {-1, -1, 2, 1}, {-1, -1, 0, 0}},
        {2, {3, 0, 1, 2}, {-1, -1, 2, 1}, {-1, -1, 0, 0}}, // human 0 last
        {2, {0, 3, 2, 1}, {-1, -1, 1, 2}, {-1, -1, 1, 1}}, // human 1 last; racer 3 ahead
        {2, {0, 0, 2, 2}, {-1, -1, 1, 2}, {-1, -1, 1, 1}}, // equal ranks: racer 1 trails, racer 2 ahead
        {2, {1, 2, 3, 3}, {-1, -1, 1, 2}, {-1, -1, 1, 1}},
        // Three players: the human with the greatest rank, the first on ties.
        {3, {0, 2, 1, 3}, {-1, -1, -1, 1}, {-1, -1, -1, 1}},
        {3, {2, 2, 0, 1}, {-1, -1, -1, 1}, {-1, -1, -1, 0}},
        {3, {0, 1, 3, 2}, {-1, -1, -1, 1}, {-1, -1, -1, 2}},
        // Four players: nothing assigned.
        {4, {0, 1, 2, 3}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        racers(c.players, c.ranks);
        call(updateRacePlayerRankDisplay);
        for (uint32_t i = 0; i < 4; i++) {
            EXPECT_EQ(behaviour(i), c.behaviours[i]) << (int)c.players << " players, racer " << i;
            EXPECT_EQ(target(i), c.targets[i]) << (int)c.players << " players, racer " << i;
        }
    }
}

// Follow: near on both axes (strictly inside 0x3800000) is state 0, else
// catch up to a target ahead and fall back from one behind. Hold back: 0
// behind the one human, else 3 (ease off). Character 5 is never paced.
TEST_F(PacingTest, PaceStates) {
    constexpr int32_t far = 0x3800000;
    // Racer 0 (human) leads; racers 1..3 get row 0: behaviours 1, 2, 3.
    rdram.w8(pace_rows + 0, 1);
    rdram.w8(pace_rows + 1, 2);
    rdram.w8(pace_rows + 2, 7); // not a behaviour: the state stays
    struct Case {
        int32_t dx, dz;
        int want;
    };
    const Case follow[] = {{far - 1, 0, 0}, {-(far - 1), far - 1, 0}, {far, 0, 1}, {-far, 0, 1}, {0, far, 1},
                           {0, -far, 1}};
    for (const Case& c : follow) {
        racers(1, {0, 1, 2, 3});
        recomp::set(rdram.get(), racer_at(3), racer::computer_speed_state, (uint8_t)2);
        place(0, 1000 + c.dx, -5000 + c.dz);
        place(1, 1000, -5000);
        call(updateRacePlayerRankDisplay);
        EXPECT_EQ(state(1), c.want) << c.dx << ", " << c.dz;
        EXPECT_EQ(state(2), 0); // behind the human: no holding back
        EXPECT_EQ(state(3), 2); // kept
    }

    // The human last: the follower falls back to it, the holder ahead of it
    // eases off.
    racers(1, {3, 0, 1, 2});
    rdram.w8(pace_rows + 4 * 3 + 0, 0);
    rdram.w8(pace_rows + 4 * 3 + 1, 1);
    rdram.w8(pace_rows + 4 * 3 + 2, 2);
    place(0, far, 0);
    place(1, 0, 0);
    place(2, 0, 0);
    recomp::set(rdram.get(), racer_at(1), racer::computer_speed_state, (uint8_t)3);
    call(updateRacePlayerRankDisplay);
    EXPECT_EQ(state(1), 0); // behaviour 0
    EXPECT_EQ(state(2), 2); // the target is behind it
    EXPECT_EQ(state(3), 3); // ahead of the human: eases off

    // Two players: a holder always eases off; character 5 never paced.
    racers(2, {0, 1, 2, 3});
    recomp::set(rdram.get(), racer_at(3), racer::character_index, (uint8_t)5);
    place(1, far, 0);
    call(updateRacePlayerRankDisplay);
    EXPECT_EQ(behaviour(3), 2);
    EXPECT_EQ(state(2), 1);
    EXPECT_EQ(state(3), 0);
    recomp::set(rdram.get(), racer_at(3), racer::character_index, (uint8_t)4);
    call(updateRacePlayerRankDisplay);
    EXPECT_EQ(state(3), 3);

    // Outside normal races nothing changes.
    recomp::set(rdram.get(), race::game_mode, (uint8_t)2);
    racers(1, {0, 1, 2, 3});
    recomp::set(rdram.get(), racer_at(2), racer::computer_speed_state, (uint8_t)1);
    call(updateRacePlayerRankDisplay);
    EXPECT_EQ(behaviour(1), -1);
    EXPECT_EQ(state(2), 1);
}

class CheckpointEventTest : public PacingTest {
protected:
    CheckpointEventTest() {
        recomp::set(rdram.get(), race::course_id, (int16_t)3);
        rdram.w32(event_lists + 12, event_list);
    }
    void events(const std::vector<std::pair<int16_t, uint16_t>>& list) {
        for (size_t k = 0; k < list.size(); k++) {
            rdram.w16(event_list + 4 * (uint32_t)k, (uint16_t)list[k].first);
            rdram.w16(event_list + 4 * (uint32_t)k + 2, list[k].second);
        }
        rdram.w16(event_list + 4 * (uint32_t)list.size(), 0xFFFF);
    }
    // Racer 2 on checkpoint `current` at (x, z); true when an event fired.
    bool run(int16_t current, int32_t x, int32_t z) {
        const GameAddr r = racer_at(2);
        recomp::set(rdram.get(), r, racer::surface_index, current);
        recomp::set(rdram.get(), r, racer::position[0], x);
        recomp::set(rdram.get(), r, racer::position[2], z);
        recomp::set(rdram.get(), r, racer::jump_hint, (uint8_t)1);
        call(updateRacePlayerCheckpointEvents, r);
        expect_stack_balanced();
        return recomp::get(rdram.get(), r, racer::jump_hint) != 0;
    }
    uint32_t mask() { return recomp::get(rdram.get(), racer_at(2), racer::checkpoint_bits); }
    void clear_mask() { recomp::set(rdram.get(), racer_at(2), racer::checkpoint_bits, 0u); }
    int direction() { return recomp::get(rdram.get(), racer_at(2), racer::computer_trick_mask); }
    testkit::race::FakeSpawnTransforms spawn;
};

// Mended: a course without an event list (its word 0, as on a cartridge
// whose course data is missing) has no events, where the game read the
// list at game address 0; reported once.
TEST_F(CheckpointEventTest, ACourseWithoutAnEventListHasNoEvents) {
    rdram.w32(event_lists + 12, 0);
    drimzel::log::Capture log;
    for (int16_t current = 0; current < 4; current++) {
        EXPECT_FALSE(run(current, 0x100000, 0x200000 + 1)) << current;
        EXPECT_EQ(mask(), 0u) << current;
    }
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("updateRacePlayerCheckpointEvents: course 3 has no entry in the table at 0x"))
        << log.text();
}

// The window: index - 3 < current <= index.
TEST_F(CheckpointEventTest, WindowOfThreeCheckpoints) {
    events({{10, 0x0155}});
    spawn.points[10] = {{0x100000, 0, 0x200000}, 0};
    for (int16_t current = 6; current <= 12; current++) {
        clear_mask();
        const bool fired = run(current, 0x100000, 0x200000 + 1);
        EXPECT_EQ(fired, current >= 8 && current <= 10) << current;
        EXPECT_EQ(mask(), fired ? 1u : 0u) << current;
        if (fired) {
            EXPECT_EQ(direction(), 0x55);
        }
    }
}

// How far past the checkpoint along its heading: strictly between 0 and
// 0x600000; the axis-aligned headings exactly, an oblique one against a
// double-precision dot product of the planted sine.
TEST_F(CheckpointEventTest, DistancePastTheCheckpoint) {
    events({{10, 0x0003}});
    const testkit::race::Vec3 at = {0x01230000, 0x40000, -0x02340000};
    const int32_t ds[] = {-1, 0, 1, 0x5FFFFF, 0x600000};
    for (int16_t heading : {0, 1024, 2048, 3072}) {
        spawn.points[10] = {at, heading};
        for (int32_t d : ds) {
            // The unit heading (sin, cos) of the four quarter turns.
            const int sx = heading == 1024 ? 1 : heading == 3072 ? -1 : 0;
            const int sz = heading == 0 ? 1 : heading == 2048 ? -1 : 0;
            clear_mask();
            EXPECT_EQ(run(10, at[0] + sx * d, at[2] + sz * d), d > 0 && d < 0x600000)
                << "heading " << heading << ", d " << d;
        }
    }
    auto fixed_sine = [](int a) {
        a &= 0xFFF;
        return a == 1024 ? 4096 : a == 3072 ? -4096 : testkit::sine_sample((uint32_t)a) >> 3;
    };
    for (int16_t heading : {300, 1500, 2900}) {
        spawn.points[10] = {at, heading};
        const double s = fixed_sine(heading), c = fixed_sine(heading + 1024);
        for (int32_t d : {1, 2, 0x5FFFFE, 0x5FFFFF, 0x600000, 0x600001}) {
            // Off the heading by a sideways step, so both products count.
            for (int32_t side : {0, 0x12345}) {
                const int32_t dx = (int32_t)std::lround(d * s / 4096.0 + side * c / 4096.0);
                const int32_t dz = (int32_t)std::lround(d * c / 4096.0 - side * s / 4096.0);
                const double past = std::trunc((dx * s + dz * c) / 4096.0);
                clear_mask();
                EXPECT_EQ(run(10, at[0] + dx, at[2] + dz), past > 0 && past < 0x600000)
                    << "heading " << heading << ", d " << d << ", side " << side << ", past " << past;
            }
        }
    }
}

// One event a frame, the first of the list; the later one in the next
// frame; flag 0x1000 clears the mask; bit k & 31 of a long list.
TEST_F(CheckpointEventTest, OneEventAFrameAndTheMask) {
    events({{10, 0x0011}, {11, 0x0022}});
    spawn.points[10] = {{0, 0, 0}, 0};
    spawn.points[11] = {{0, 0, 0}, 0};
    EXPECT_TRUE(run(10, 0, 5));
    EXPECT_EQ(mask(), 1u);
    EXPECT_EQ(direction(), 0x11);
    EXPECT_TRUE(run(10, 0, 5));
    EXPECT_EQ(mask(), 3u);
    EXPECT_EQ(direction(), 0x22);
    EXPECT_FALSE(run(10, 0, 5)); // both fired: nothing, the direction stays
    EXPECT_EQ(direction(), 0x22);
    EXPECT_EQ(mask(), 3u);

    recomp::set(rdram.get(), racer_at(2), racer::state_flags, flag::no_finish);
    EXPECT_TRUE(run(10, 0, 5));
    EXPECT_EQ(mask(), 1u);
    recomp::set(rdram.get(), racer_at(2), racer::state_flags, 0u);

    std::vector<std::pair<int16_t, uint16_t>> list(40, {100, 0});
    list[35] = {10, 0x0035};
    events(list);
    clear_mask();
    spawn.asked.clear();
    EXPECT_TRUE(run(10, 0, 5));
    EXPECT_EQ(mask(), 1u << 3);
    EXPECT_EQ(direction(), 0x35);
    EXPECT_EQ(spawn.asked, (std::vector<int16_t>{10}));
    // With bit 3 set by entry 3, entry 35 shares it and is skipped.
    recomp::set(rdram.get(), racer_at(2), racer::checkpoint_bits, 1u << 3);
    EXPECT_FALSE(run(10, 0, 5));
}

} // namespace
