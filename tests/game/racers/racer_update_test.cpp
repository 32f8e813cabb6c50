// The racers' frame: a planted mode handler records what it sees (the hits
// resolved, the limit settled, bit 0x800 clear) and moves the racer; the
// course queries and the hit resolver are fakes. The limit, velocity, push,
// bookkeeping and board-sound steps are case tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/rankings.hpp"
#include "racer_fixture.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/race.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
using testkit::race::racer_at;
namespace race = drimzel::race;
namespace courses = drimzel::courses;

// A guest address at which the test's own handler is registered. The mode table stores addresses,
// so the handler needs one to be reached through it.
constexpr GameAddr handler_address = 0x80E30000u;

// What the handler saw when it ran.
struct Seen {
    uint32_t racer;
    // Both speed limits and the number of resolved hits as they stood on entry. They let a test
    // check what was settled before the handler, which the state after the frame could not show.
    int32_t target, max_speed, resolves;
    uint32_t flags;
    std::array<int32_t, 3> velocity;
};

// Runs the real frame code with its collaborators replaced. The fakes append to one log, which
// gives the order of the steps, and the planted handler copies the racer's state into seen before
// it changes anything. Tests steer the fakes through the members below, which are read at the time
// of each call.
class FrameTest : public racerfix::RacerTest {
protected:
    void SetUp() override {
        RacerTest::SetUp();
        // The handler is registered as a plain function and cannot capture the fixture, so it
        // reaches the running test through this static pointer. TearDown clears it again.
        current = this;
        testkit::load_fixed_math_tables(rdram);
        testkit::register_function(handler_address, handler);
        // Each mode leads to the planted handler, so a test need not care which mode the racer is
        // in unless the mode is its subject.
        for (uint32_t m = 0; m < mode_handlers.count; m++) rdram.w32(mode_handlers[m].address(), handler_address);
        rdram.w8(race::racer_count, 1);
        for (uint32_t i = 0; i < racer_count; i++) rdram.w16(racer_at(i), rp::racer_index, (uint16_t)i);
        testkit::fake(getRaceCourseSurfaceType, [this](uint8_t*, recomp_context* c) {
            log.push_back("type");
            recomp::ret(c, (int32_t)surface_type);
        });
        testkit::fake(getRaceCourseSurfaceSpawnTransform, [this](uint8_t* rd, recomp_context* c) {
            auto [surface, x, y, z, heading] = recomp::args<int16_t, GameAddr, GameAddr, GameAddr, GameAddr>(rd, c);
            (void)surface;
            // The coordinates get a conspicuous value while the heading comes from the test. If
            // the position were taken from this transform instead of only its heading, the push
            // results would be far off.
            for (GameAddr a : {x, y, z}) recomp::store_w(rd, a, 0x12345678u);
            recomp::store_h(rd, heading, (uint16_t)surface_heading);
        });
        testkit::fake(projectRaceCourseSurfaceProgress, [this](uint8_t*, recomp_context* c) {
            log.push_back("progress");
            recomp::ret(c, progress);
        });
        testkit::fake(resolveRacePlayerHitReactions, [this](uint8_t* rd, recomp_context* c) {
            auto [racer] = recomp::args<GameAddr>(rd, c);
            log.push_back("hits");
            // The count goes up before the optional hook runs, so the handler later sees its own
            // racer's resolution included.
            resolves++;
            if (resolver) resolver(racer);
        });
        testkit::fake(updateRacePlayerCheckpointEvents, [this](uint8_t* rd, recomp_context* c) {
            auto [racer] = recomp::args<GameAddr>(rd, c);
            log.push_back("checkpoints " + std::to_string(rdram.r16(racer, rp::racer_index)));
        });
        using Named = std::pair<recomp_func_t, const char*>;
        for (auto [fn, name] :
             {Named{updateRacePlayerRankDisplay, "rank display"}, Named{resolveRacePlayerBodyCollisions, "collisions"},
              Named{updateRacePlayerRankings, "rankings"}}) {
            std::string n = name;
            // The name is captured by value because the fake outlives this pass of the loop.
            testkit::fake(fn, [this, n](uint8_t*, recomp_context*) { log.push_back(n); });
        }
    }
    void TearDown() override { current = nullptr; }

    static void handler(uint8_t* rd, recomp_context* c) {
        auto [racer] = recomp::args<GameAddr>(rd, c);
        FrameTest& t = *current;
        const uint32_t i = t.rdram.r16(racer, rp::racer_index);
        t.log.push_back("handler " + std::to_string(i));
        // Taken before the move and the flag change below, so the entry describes the racer as the
        // frame code handed it over.
        t.seen.push_back({i, t.rdram.s32(racer, rp::target_max_speed), t.rdram.s32(racer, rp::max_speed), t.resolves,
                          t.rdram.r32(racer, rp::state_flags),
                          testkit::race::read_array(t.rdram, racer, rp::velocity)});
        // The move stands in for a real mode's motion. The frame code later measures it as the
        // displacement of this frame.
        auto p = testkit::race::read_array(t.rdram, racer, rp::position);
        for (uint32_t k = 0; k < 3; k++) p[k] += t.move[k];
        testkit::race::write_array(t.rdram, racer, rp::position, p);
        t.rdram.w32(racer, rp::state_flags, t.rdram.r32(racer, rp::state_flags) | t.handler_flags);
        // The hook runs last, so whatever it writes stands over the handler's own changes.
        if (t.in_handler) t.in_handler(racer);
    }

    void frame(GameAddr racer = racer_at(0)) {
        call(updateRacePlayer, racer);
        expect_stack_balanced();
    }

    static inline FrameTest* current = nullptr;
    std::vector<std::string> log;
    std::vector<Seen> seen;
    // Runs on over all racers and frames of a test and is not reset between them.
    int32_t resolves = 0;
    uint8_t surface_type = 0;
    int16_t surface_heading = 0;
    int32_t progress = 0;
    // Optional hook that runs in place of the hit resolution, for writing what a real hit would
    // leave behind, such as a lower speed limit.
    std::function<void(GameAddr)> resolver;
    std::function<void(GameAddr)> in_handler;
    // Added to the position by the handler on each axis. It is zero by default, so a racer stays
    // put unless a test moves it.
    std::array<int32_t, 3> move{};
    // Bits the handler sets in the state flags. They differ from flags set before the frame in
    // that the steps ahead of the handler do not see them.
    uint32_t handler_flags = 0;
};

// ---- The frame of all racers ----

TEST_F(FrameTest, FrameRunsInputRankDisplayRacersCollisionsAndRankings) {
    // The input step is replaced here just to log whom it was called for; the other tests in this
    // file run the real one.
    testkit::fake(updateRacePlayerInput, [this](uint8_t* rd, recomp_context* c) {
        auto [racer] = recomp::args<GameAddr>(rd, c);
        log.push_back("input " + std::to_string(rdram.r16(racer, rp::racer_index)));
    });
    rdram.w8(race::racer_count, 2);
    rdram.w8(racer_at(1), rp::is_computer_controlled, 1);
    call(updateRacePlayers);
    expect_stack_balanced();
    // Input runs for all four racers although two are active, and it finishes before the first
    // racer moves. Each active racer then completes its surface queries, hits and handler before
    // the next begins. The checkpoint step appears for racer 1, the computer racer, and not for
    // racer 0. Collisions and rankings follow once every racer has moved.
    const std::vector<std::string> expected = {
        "input 0",   "input 1", "input 2",  "input 3", "rank display",  "type",      "progress",   "hits",
        "handler 0", "type",    "progress", "hits",    "checkpoints 1", "handler 1", "collisions", "rankings"};
    EXPECT_EQ(log, expected);
    // The handler saw its hits resolved and bit 0x800 clear.
    ASSERT_EQ(seen.size(), 2u);
    // The counts 1 and 2 show that each racer's hits are resolved right before its own handler,
    // not in one pass for all racers: in that case both would read 2.
    EXPECT_EQ(seen[0].resolves, 1);
    EXPECT_EQ(seen[1].resolves, 2);
}

TEST_F(FrameTest, RacerCountDecidesWhoRuns) {
    struct Case {
        const char* name;
        uint8_t count;
        uint8_t freeze;
        uint8_t raised_in_first; // the count the first racer's handler writes, 0 none
        std::vector<uint32_t> ran;
        bool others_ran;
    };
    // In the third case the count starts at 1 and the first handler raises it to 3, so racers 1
    // and 2 still run in the same frame. A count of 7 stops after racer 3, the last one there is.
    const Case cases[] = {
        {"count 0: no racer, the rest runs", 0, 0, 0, {}, true},
        {"count 2", 2, 0, 0, {0, 1}, true},
        {"re-read after each racer", 1, 0, 3, {0, 1, 2}, true},
        {"a count above 4 counts as 4", 7, 0, 0, {0, 1, 2, 3}, true},
        {"freeze: only the volumes", 4, 1, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        seen.clear();
        rdram.w8(race::racer_count, c.count);
        rdram.w8(race::pause_flag, c.freeze);
        // A nonzero volume is planted so that the clearing can be seen, even for racers that do
        // not run and in the frozen frame.
        for (uint32_t i = 0; i < racer_count; i++) rdram.w16(racer_at(i), rp::board_sound_volume, 50);
        // The hook refers to the current case, so it is set anew on every pass and must not
        // outlive it.
        in_handler = [&](GameAddr racer) {
            if (c.raised_in_first != 0 && racer == racer_at(0)) rdram.w8(race::racer_count, c.raised_in_first);
        };
        call(updateRacePlayers);
        expect_stack_balanced();
        std::vector<uint32_t> ran;
        for (const Seen& s : seen) ran.push_back(s.racer);
        EXPECT_EQ(ran, c.ran);
        const bool others = std::count(log.begin(), log.end(), "rank display") == 1 &&
                            std::count(log.begin(), log.end(), "collisions") == 1 &&
                            std::count(log.begin(), log.end(), "rankings") == 1;
        EXPECT_EQ(others, c.others_ran);
        // An empty log means that no surface query, hit step or handler ran either, not just that
        // the three shared steps were skipped.
        if (!c.others_ran) {
            EXPECT_TRUE(log.empty());
        }
        // Every volume is 0: the handler does not set the board sound.
        for (uint32_t i = 0; i < racer_count; i++) EXPECT_EQ(rdram.s16(racer_at(i), rp::board_sound_volume), 0) << i;
    }
}

TEST_F(FrameTest, InputOfAllFourRacersIsTakenEvenWithNoneActive) {
    rdram.w8(race::racer_count, 0);
    // With a count of 0 and the active byte clear, a check of either one ahead of the input step
    // would leave the held word at 0.
    for (uint32_t i = 0; i < racer_count; i++) {
        rdram.w32(drimzel::game_tasks::input::held + 4 * i, 0x8000u);
        rdram.w8(racer_at(i), rp::is_active, 0);
    }
    call(updateRacePlayers);
    for (uint32_t i = 0; i < racer_count; i++) EXPECT_EQ(rdram.r32(racer_at(i), rp::held_input), 0x8000u) << i;
}

// ---- The speed limit ----

TEST_F(FrameTest, SpeedLimitOfTheFrame) {
    struct Case {
        const char* name;
        int32_t base = 0x60000;
        uint8_t computer = 0, speed_state = 0, rank = 0;
        int16_t sparkles = 0, fan = 0;
        uint8_t surface = 0;
        uint16_t hits = 0;
        uint8_t game_mode = 0, race_type = 0;
        // An empty value leaves the limit alone. A set one is written during the hit step, as a
        // slowdown would do, to show which parts of the limit are applied afterwards.
        std::optional<int32_t> resolver_limit{}; // what the hit cues write
        int32_t table = 0, bonus = 0;
        int8_t lap = 0;
        // Written to the racer's surface_index, which is compared with the finish surface of 100
        // set up below.
        int16_t hint = 0;
        int32_t max_speed = 0;
        // Expected:
        int32_t target = 0;
        int32_t bonus_after = 0;
        int32_t max_after = 0;
    };
    // Two sparkles take a quarter off twice: 0x50000, 0x3C000, 0x2D000. A computer racer starts
    // from 17/16 of the base, 0x66000, and its state then adds 0x70000, takes a third, or cuts a
    // sixteenth unless it is last. The rank bonus moves towards its table value by at most 32 up,
    // and from 1000 towards 200 it drops by 48 to 952. The actual limit follows the target by at
    // most 0xE00 a frame.
    const Case cases[] = {
        {.name = "the base", .target = 0x60000, .max_after = 0xE00},
        {.name = "two sparkles", .base = 0x50000, .sparkles = 2, .target = 0x2D000, .max_after = 0xE00},
        {.name = "deep snow", .surface = 1, .target = 0x50000, .max_after = 0xE00},
        {.name = "deep snow while hit", .surface = 1, .hits = 1, .target = 0x60000, .max_after = 0xE00},
        {.name = "fan in a race", .fan = 10, .target = 0x90000, .max_after = 0xE00},
        {.name = "fan in target time", .fan = 10, .game_mode = 1, .target = 0xA0000, .max_after = 0xE00},
        {.name = "fan in score attack",
         .fan = 10,
         .game_mode = 1,
         .race_type = 1,
         .target = 0x90000,
         .max_after = 0xE00},
        {.name = "the slowdown cue's limit gets the bonus",
         .resolver_limit = 0xC000,
         .table = 200,
         .bonus = 1000,
         .target = 0xC000 + 952,
         .bonus_after = 952,
         .max_after = 0xE00},
        {.name = "the bonus rises by at most 32",
         .table = 1100,
         .bonus = 1000,
         .target = 0x60000 + 1032,
         .bonus_after = 1032,
         .max_after = 0xE00},
        {.name = "the bonus reaches a near target",
         .table = 1020,
         .bonus = 1000,
         .target = 0x60000 + 1020,
         .bonus_after = 1020,
         .max_after = 0xE00},
        {.name = "computer in state 0",
         .computer = 1,
         .table = 16,
         .target = 0x66000 + 16,
         .bonus_after = 16,
         .max_after = 0xE00},
        {.name = "computer in state 1",
         .computer = 1,
         .speed_state = 1,
         .table = 500,
         .target = 0x66000 + 0x70000,
         .max_after = 0xE00},
        {.name = "computer in state 2", .computer = 1, .speed_state = 2, .target = 0x66000 / 3, .max_after = 0xE00},
        {.name = "computer in state 3",
         .computer = 1,
         .speed_state = 3,
         .rank = 1,
         .target = 0x66000 - 0x6600,
         .max_after = 0xE00},
        {.name = "computer in state 3, last",
         .computer = 1,
         .speed_state = 3,
         .rank = 3,
         .target = 0x66000,
         .max_after = 0xE00},
        {.name = "computer in state 5", .computer = 1, .speed_state = 5, .target = 0x66000, .max_after = 0xE00},
        {.name = "finish stretch drops every bonus",
         .computer = 1,
         .speed_state = 1,
         .fan = 3,
         .lap = 2,
         .hint = 90,
         .target = 0x60000,
         .max_after = 0xE00},
        {.name = "before the stretch",
         .computer = 1,
         .speed_state = 1,
         .lap = 2,
         .hint = 80,
         .target = 0x66000 + 0x70000,
         .max_after = 0xE00},
        {.name = "on the finish surface",
         .computer = 1,
         .speed_state = 1,
         .lap = 2,
         .hint = 100,
         .target = 0x66000 + 0x70000,
         .max_after = 0xE00},
        {.name = "not the final lap",
         .computer = 1,
         .speed_state = 1,
         .lap = 1,
         .hint = 90,
         .target = 0x66000 + 0x70000,
         .max_after = 0xE00},
        {.name = "a human on the stretch", .lap = 2, .hint = 90, .target = 0x60000, .max_after = 0xE00},
        {.name = "max speed falls by 0xE00",
         .base = 0x50000,
         .max_speed = 0x60000,
         .target = 0x50000,
         .max_after = 0x60000 - 0xE00},
        {.name = "max speed reaches a near target", .max_speed = 0x5FF00, .target = 0x60000, .max_after = 0x60000},
    };
    rdram.w16(race::course_id, 3);
    rdram.w16(race::lap_count, 3);
    // Lap value 2 is the last of the three laps. With surface 100 as the finish, 90 lies in the
    // final stretch, while 80 is before it and 100 itself no longer counts.
    rdram.w16(courses::course_race_info_address(3), courses::race_course_info::fixed_point_surface, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        const GameAddr r = racer_at(0);
        rdram.w32(r, rp::base_max_speed, (uint32_t)c.base);
        rdram.w8(r, rp::is_computer_controlled, c.computer);
        rdram.w8(r, rp::computer_speed_state, c.speed_state);
        rdram.w8(r, rp::rank, c.rank);
        rdram.w16(r, rp::attached_sparkle_count, (uint16_t)c.sparkles);
        rdram.w16(r, rp::speed_fan_frames, (uint16_t)c.fan);
        rdram.w16(r, rp::pending_hit_flags, c.hits);
        rdram.w8(race::game_mode, c.game_mode);
        rdram.w8(race::race_type, c.race_type);
        // The table entry is written for the rank the racer has in this case, so the bonus looks
        // up a value the test knows.
        rdram.w32(rank_speed_bonus_table[c.rank].address(), (uint32_t)c.table);
        rdram.w32(r, rp::rank_speed_bonus, (uint32_t)c.bonus);
        rdram.w8(r, rp::lap_count, (uint8_t)c.lap);
        rdram.w16(r, rp::surface_index, (uint16_t)c.hint);
        rdram.w32(r, rp::max_speed, (uint32_t)c.max_speed);
        // The bit is set before the frame and checked twice: still there during the hit step, gone
        // when the handler runs. Clearing it earlier would hide it from the hit code.
        rdram.w32(r, rp::state_flags, state_flag::trick_pose);
        surface_type = c.surface;
        resolver = [&](GameAddr racer) {
            EXPECT_EQ(rdram.r32(racer, rp::state_flags) & state_flag::trick_pose, state_flag::trick_pose)
                << "bit 0x800 is cleared after the hits";
            // This write comes after the base limit was set and before the rank bonus is added:
            // 0xC000 ends up as 0xC000 + 952 at the handler.
            if (c.resolver_limit) rdram.w32(racer, rp::target_max_speed, (uint32_t)*c.resolver_limit);
        };
        frame();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, c.target);
        EXPECT_EQ(seen[0].max_speed, c.max_after);
        EXPECT_EQ(seen[0].flags & state_flag::trick_pose, 0u);
        EXPECT_EQ(rdram.s32(r, rp::rank_speed_bonus), c.bonus_after);
    }
}

// ---- Frame-start velocity and the surface push ----

TEST_F(FrameTest, FrameStartVelocityIsLimitedUpwardsThenClamped) {
    struct Case {
        int32_t dy, up_speed, expected;
    };
    // The vertical speed is first held to the board's upward limit, then clamped to 0x400000
    // either way. A fall of -0x10000 passes a limit of 0x8000 untouched because the limit works
    // upwards. With a limit of -0x500000 even a rise of 0x100 becomes -0x500000, which the clamp
    // turns into -0x400000.
    const Case cases[] = {
        {0x10000, 0x8000, 0x8000},         {-0x10000, 0x8000, -0x10000},  {0x500000, INT32_MAX, 0x400000},
        {-0x500000, INT32_MAX, -0x400000}, {0x100, -0x500000, -0x400000}, {0x3FFFFF, INT32_MAX, 0x3FFFFF},
    };
    const GameAddr r = racer_at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dy);
        seen.clear();
        // Velocity is not stored by the test but follows from the two positions: the frame takes
        // position minus previous position, here 0x5000, dy and -0x7000.
        testkit::race::write_array(rdram, r, rp::previous_position, {0x100000, 0x200000, 0x300000});
        testkit::race::write_array(rdram, r, rp::position, {0x100000 + 0x5000, 0x200000 + c.dy, 0x300000 - 0x7000});
        rdram.w32(r, rp::board_up_speed, (uint32_t)c.up_speed);
        // Each of the twelve corner values is different, so a copy that is shifted or cut short
        // would show.
        for (uint32_t k = 0; k < 12; k++) rdram.w32(r, rp::corner_points[k], 0x1000u * (k + 1));
        frame();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].velocity, (std::array<int32_t, 3>{0x5000, c.expected, -0x7000}));
        // The upward limit holds for one frame. It goes back to INT32_MAX, which is no limit, so
        // whoever needs it has to set it again each frame.
        EXPECT_EQ(rdram.s32(r, rp::board_up_speed), INT32_MAX);
        // The old position is replaced by the current one for the next frame's velocity. The
        // handler does not move here, so this is the position the frame started with.
        EXPECT_EQ(testkit::race::read_array(rdram, r, rp::previous_position),
                  (std::array<int32_t, 3>{0x105000, 0x200000 + c.dy, 0x2F9000}));
        for (uint32_t k = 0; k < 12; k++) EXPECT_EQ(rdram.r32(r, rp::previous_corner_points[k]), 0x1000u * (k + 1));
        EXPECT_EQ(rdram.s32(r, rp::collision_velocity_x), 0x5000);
        EXPECT_EQ(rdram.s32(r, rp::collision_velocity_z), -0x7000);
    }
}

TEST_F(FrameTest, SurfacePushTurnsByEighthsAndIsNotFrameSpeed) {
    const GameAddr r = racer_at(0);
    // A full turn is 4096 units, so 0x100 is 22.5 degrees. An angle off the axes gives both x and
    // z a share of the push.
    surface_heading = 0x100;
    progress = 0x123456;
    // Types 17 to 24 push. The loop includes 16 and 25 to check both ends of that range.
    for (uint8_t type = 16; type <= 25; type++) {
        for (uint32_t flags : {0u, state_flag::no_surface_push}) {
            SCOPED_TRACE(testing::Message() << "type " << (int)type << " flags " << flags);
            // Equal positions give a starting velocity of zero, so any change in position comes
            // from the push.
            testkit::race::write_array(rdram, r, rp::position, {0, 0x10000, 0});
            testkit::race::write_array(rdram, r, rp::previous_position, {0, 0x10000, 0});
            rdram.w32(r, rp::state_flags, flags);
            surface_type = type;
            frame();
            const auto p = testkit::race::read_array(rdram, r, rp::position);
            int32_t ex = 0, ez = 0;
            if (type >= 17 && type <= 24 && flags == 0) {
                // Each type turns the push by 512 units, an eighth of a turn, from the surface
                // heading. Type 17 keeps 0x100, and type 19 gives 0x100 - 1024 = -768.
                const int16_t a = (int16_t)(0x100 - (type - 17) * 512);
                const double angle = 2.0 * M_PI * a / 4096.0;
                // The push has a length of 0x2000 and points against the sine and cosine of the
                // angle. For type 17 at 22.5 degrees that is about -3135 in x and -7568 in z.
                ex = (int32_t)std::lround(-0x2000 * std::sin(angle));
                ez = (int32_t)std::lround(-0x2000 * std::cos(angle));
            }
            // The game works with fixed-point tables and this expectation with doubles, so a
            // difference of 2 units is allowed.
            EXPECT_NEAR(p[0], ex, 2);
            EXPECT_EQ(p[1], 0x10000);
            EXPECT_NEAR(p[2], ez, 2);
            // The push moved the racer before the frame started: not the handler's displacement.
            EXPECT_EQ(rdram.s32(r, rp::frame_speed_xz), 0);
            // The projected progress is stored with its sign reversed.
            EXPECT_EQ(rdram.s32(r, rp::surface_progress), -0x123456);
            EXPECT_EQ(rdram.r8(r, rp::surface_type), type);
        }
    }
}

TEST_F(FrameTest, TriggerVolumeReadsAsSurfaceElevenForOneFrame) {
    const GameAddr r = racer_at(0);
    // Type 19 would push the racer, so the unmoved position checked below shows that the trigger
    // volume takes its place before the push is decided.
    surface_type = 19;
    rdram.w8(r, rp::surface_type, 4);
    rdram.w32(r, rp::state_flags, state_flag::trigger_volume);
    frame();
    EXPECT_EQ(rdram.r8(r, rp::surface_type), 11);
    EXPECT_EQ(rdram.r8(r, rp::previous_surface_type), 4);
    EXPECT_EQ(testkit::race::read_array(rdram, r, rp::position), (std::array<int32_t, 3>{0, 0, 0})) << "no push";
    // The flag is consumed by the frame that read it, so the next frame goes back to the real
    // surface unless something sets it again.
    EXPECT_EQ(rdram.r32(r, rp::state_flags) & state_flag::trigger_volume, 0u);
}

// ---- The mode handler ----

TEST_F(FrameTest, ModeOutsideTheTableCallsNoHandlerAndIsReportedOnce) {
    const GameAddr r = racer_at(0);
    drimzel::log::Capture capture;
    // One past the end, a negative value and the largest int16_t. An index check that looked at
    // the upper end alone would let -1 through.
    for (int16_t mode : {(int16_t)58, (int16_t)-1, (int16_t)0x7FFF}) {
        rdram.w16(r, rp::mode, (uint16_t)mode);
        rdram.w16(r, rp::protection_frames, 5);
        frame();
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(rdram.s16(r, rp::protection_frames), 4) << "the frame goes on after the handler's place";
    }
    const auto lines = capture.lines();
    // Three bad frames give a single line, and since 58 came first, it is the mode named in it.
    // Later bad modes add nothing to the log.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("mode 58 outside 0..57"), std::string::npos) << lines[0].text;
    // The last valid index runs the planted handler, which shows that the limit is not one too
    // low.
    rdram.w16(r, rp::mode, 57);
    frame();
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(FrameTest, HandlerOfTheRacersModeIsCalled) {
    constexpr GameAddr other = handler_address + 0x10;
    // The registered function may not capture anything, so the counter is static. It is reset by
    // hand because a static keeps its value when the test is repeated in the same process.
    static int calls = 0;
    calls = 0;
    testkit::register_function(other, [](uint8_t*, recomp_context*) { calls++; });
    rdram.w32(mode_handlers[22].address(), other);
    rdram.w16(racer_at(0), rp::mode, 22);
    frame();
    EXPECT_EQ(calls, 1);
    // The other entries still lead to the planted handler, so an empty list means that entry 22
    // was used and no other.
    EXPECT_TRUE(seen.empty());
}

// ---- After the handler ----

TEST_F(FrameTest, BookkeepingAfterTheHandler) {
    struct Case {
        const char* name;
        // The first value is in place before the frame starts, the second is set by the handler. A
        // case picks the one that matches where the flag arises in play.
        uint32_t flags = 0, handler_flags = 0;
        int16_t fade = 0, protection = 0, fan = 0, steal = 0, countdown = 0;
        uint8_t window = 0;
        uint32_t flow = 0;
        // Expected:
        int16_t fade_after = 0, protection_after = 0, steal_after = 0, countdown_after = 0;
        uint8_t window_after = 0;
        bool rotation_kept = false;
        int16_t rumble = 0, kind = 0, volume = 0;
    };
    // The fade moves by 16 a frame and stops at 255 and 0: 250 becomes 255, not 266, and 10
    // becomes 0, not -6. Protection normally counts down by one but drops from 5 straight to 0
    // with any of the four flags tried. The rumble is refreshed at 221 fan frames and not at 220,
    // while the board sound is the same for both.
    const Case cases[] = {
        {.name = "rotation cleared"},
        {.name = "rotation kept by bit 2", .handler_flags = state_flag::keep_body_rotation, .rotation_kept = true},
        {.name = "fade rises", .flags = state_flag::viewport_fade, .fade = 100, .fade_after = 116},
        {.name = "fade capped", .flags = state_flag::viewport_fade, .fade = 250, .fade_after = 255},
        {.name = "fade falls", .fade = 100, .fade_after = 84},
        {.name = "fade floored", .fade = 10, .fade_after = 0},
        {.name = "protection counts", .protection = 5, .protection_after = 4},
        {.name = "finished drops protection", .flags = state_flag::finished, .protection = 5},
        {.name = "a course object drops protection", .flags = state_flag::no_finish, .protection = 5},
        {.name = "a hit drops protection", .handler_flags = state_flag::hit_reaction, .protection = 5},
        {.name = "hidden drops protection", .flags = state_flag::weakened, .protection = 5},
        {.name = "start window counts", .window = 3, .window_after = 2},
        {.name = "start window waits for the hold", .window = 3, .flow = 1, .window_after = 3},
        {.name = "cooldowns count", .steal = 2, .countdown = 7, .steal_after = 1, .countdown_after = 6},
        {.name = "fan of 221 refreshes the rumble", .fan = 221, .rumble = 2, .kind = 7, .volume = 127},
        {.name = "fan of 220 does not", .fan = 220, .kind = 7, .volume = 127},
    };
    const GameAddr r = racer_at(0);
    const GameAddr vp = race::viewport_address(0);
    // In the ground plane 0x30000 and 0x40000 form a 3-4-5 triangle, so the expected speed is
    // exactly 0x50000. The rise of 0x10000 must not count towards it.
    move = {0x30000, 0x10000, -0x40000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::race::write_array(rdram, r, rp::position, {0, 0x100000, 0});
        testkit::race::write_array(rdram, r, rp::previous_position, {0, 0x100000, 0});
        testkit::race::write_array(rdram, r, rp::body_rotation, {11, 22, 33});
        // The trigger flag is added in each case, so its clearing is checked alongside every other
        // combination of flags.
        rdram.w32(r, rp::state_flags, c.flags | state_flag::trigger_volume);
        handler_flags = c.handler_flags;
        rdram.w16(vp, race::game_viewport::dim_alpha, (uint16_t)c.fade);
        rdram.w16(r, rp::protection_frames, (uint16_t)c.protection);
        rdram.w16(r, rp::speed_fan_frames, (uint16_t)c.fan);
        rdram.w16(r, rp::item_steal_cooldown_frames, (uint16_t)c.steal);
        rdram.w16(r, rp::effect_countdown_578, (uint16_t)c.countdown);
        rdram.w8(r, rp::start_window_frames, c.window);
        rdram.w32(race::flow_result_word, c.flow);
        // This and the marks below last a single frame. They are set here and must be back at zero
        // once the frame is done.
        rdram.w8(r, rp::voice_cue_request, 1);
        rdram.w8(r, rp::big_trick_landed, 1);
        rdram.w8(r, rp::homing_mark, 1);
        rdram.w32(r, rp::projectile_hit_list, 9);
        rdram.w16(r, rp::rumble_frames, 0);
        // Kind 3 differs from the 0 a refresh writes, so the check can tell a refreshed rumble
        // from one left alone.
        rdram.w8(r, rp::rumble_kind, 3);
        rdram.w16(r, rp::board_sound_kind, 0);
        rdram.w16(r, rp::board_sound_volume, 0);
        // A pitch of -1 stays in place when no fan is active, which shows that the frame code
        // writes the pitch, kind and volume just for fan cases.
        rdram.wf(r, rp::board_sound_pitch, -1.0f);
        frame();
        EXPECT_EQ(rdram.s16(vp, race::game_viewport::dim_alpha), c.fade_after);
        EXPECT_EQ(rdram.s16(r, rp::protection_frames), c.protection_after);
        EXPECT_EQ(rdram.s16(r, rp::item_steal_cooldown_frames), c.steal_after);
        EXPECT_EQ(rdram.s16(r, rp::effect_countdown_578), c.countdown_after);
        EXPECT_EQ(rdram.r8(r, rp::start_window_frames), c.window_after);
        EXPECT_EQ(testkit::race::read_array(rdram, r, rp::body_rotation),
                  c.rotation_kept ? (std::array<int16_t, 3>{11, 22, 33}) : (std::array<int16_t, 3>{0, 0, 0}));
        EXPECT_EQ(rdram.r32(r, rp::state_flags) & (state_flag::keep_body_rotation | state_flag::trigger_volume), 0u);
        EXPECT_EQ(rdram.r8(r, rp::voice_cue_request) | rdram.r8(r, rp::big_trick_landed) | rdram.r8(r, rp::homing_mark),
                  0);
        EXPECT_EQ(rdram.s32(r, rp::projectile_hit_list), 0);
        EXPECT_EQ(rdram.s16(r, rp::rumble_frames), c.rumble);
        EXPECT_EQ(rdram.r8(r, rp::rumble_kind), c.rumble ? 0 : 3);
        EXPECT_EQ(rdram.s16(r, rp::board_sound_kind), c.kind);
        EXPECT_EQ(rdram.s16(r, rp::board_sound_volume), c.volume);
        EXPECT_EQ(rdram.rf(r, rp::board_sound_pitch), c.fan ? 0.0f : -1.0f);
        // The handler's displacement: 0x50000 in XZ.
        EXPECT_EQ(rdram.s32(r, rp::frame_speed_xz), 0x50000);
        // The base height is taken after the handler's move: the start of 0x100000 plus the rise
        // of 0x10000, less a fixed 0x60000.
        EXPECT_EQ(rdram.s32(r, rp::base_height), 0x110000 - 0x60000);
    }
}

// ---- Motion feedback ----

class FeedbackTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // The effect lookup returns what the test chose and notes which surface it was asked
        // about, so the sound rules can be tested without real surface data.
        testkit::fake(getRaceItemEffectType, [this](uint8_t* rd, recomp_context* c) {
            auto [type] = recomp::args<int32_t>(rd, c);
            asked_type = type;
            recomp::ret(c, effect_type);
        });
    }
    // Moving towards -z (angle 0) with a heading of -raw.
    void feedback(int32_t raw, int32_t frame_speed) {
        const GameAddr r = racer_at(0);
        testkit::race::write_array(rdram, r, rp::previous_position, {0, 0, 0x100000});
        testkit::race::write_array(rdram, r, rp::position, {0, 0, 0x80000});
        // The yaw is the negated value, so that raw is the heading's offset from the motion along
        // -z. The cast wraps negative angles into 16 bits.
        rdram.w16(r, rp::yaw, (uint16_t)(-raw));
        rdram.w32(r, rp::frame_speed_xz, (uint32_t)frame_speed);
        // Calls the feedback step on its own. In a full frame the speed written above would be
        // replaced by the measured displacement.
        call(updateRacePlayerMotionFeedback, r);
        expect_stack_balanced();
    }
    int32_t effect_type = 0, asked_type = -1;
};

TEST_F(FeedbackTest, PitchIsTheAngleOffTheLineOfMotionOverTheDivisor) {
    // Dividing by 3 leaves a remainder for most angles, so the result depends on the precision
    // used at each step.
    constexpr double divisor = 3.0;
    rdram.w64(board_sound_pitch_divisor.address(), std::bit_cast<uint64_t>(divisor));
    struct Case {
        int32_t raw, d;
    };
    // The offset is measured to the line of motion, not to its direction, so riding backwards
    // counts like riding forwards: 2048 gives 0, 1500 gives 2048 - 1500 = 548 and 3000 gives 3000
    // - 2048 = 952. It peaks at 1024, straight across, and -512 gives the same 512 as its
    // opposite.
    for (Case c : {Case{0, 0}, Case{512, 512}, Case{1024, 1024}, Case{2048, 0}, Case{3000, 952}, Case{1500, 548},
                   Case{-512, 512}}) {
        SCOPED_TRACE(c.raw);
        feedback(c.raw, 0);
        // The volatile float makes the compiler really narrow the value before it is widened
        // again. The division is then done in double and narrowed once more, in the same order as
        // expected from the game.
        const volatile float minus_d = (float)-c.d;
        const float expected = (float)((double)minus_d / divisor);
        // Comparing the bit patterns demands the exact float and also tells 0.0 from -0.0, which
        // an ordinary comparison would take as equal.
        EXPECT_EQ(std::bit_cast<uint32_t>(rdram.rf(racer_at(0), rp::board_sound_pitch)),
                  std::bit_cast<uint32_t>(expected));
    }
}

TEST_F(FeedbackTest, SoundKindByTheSurfacesEffect) {
    // With a divisor of 1024 and the angle of 512 used below, the pitch is exactly -0.5 wherever
    // it is not forced to zero.
    rdram.w64(board_sound_pitch_divisor.address(), std::bit_cast<uint64_t>(1024.0));
    struct Case {
        const char* name;
        int32_t effect;
        uint8_t surface = 2;
        int32_t frame_speed = 0x50000;
        uint32_t flags = 0;
        int16_t kind, volume;
        bool zero_pitch = false;
        bool rumble = false;
    };
    // The volume is the speed shifted down by 12 bits and capped at 127: 0x50000 gives 80, 0x51000
    // gives 81, 0x7FFFF gives 127 and 0x80000 would give 128. Effect 1 ignores speed and plays at
    // 127. On surface 13 the rumble needs a volume above 80, so 80 itself stays still. The trigger
    // volume turns the kind 5 of effect 3 into 4.
    const Case cases[] = {
        {.name = "none", .effect = 0, .kind = 3, .volume = 80},
        {.name = "1", .effect = 1, .kind = 30, .volume = 127, .zero_pitch = true},
        {.name = "2", .effect = 2, .kind = 4, .volume = 80},
        {.name = "3", .effect = 3, .kind = 5, .volume = 80},
        {.name = "4", .effect = 4, .kind = 4, .volume = 80, .zero_pitch = true},
        {.name = "4 on 13 at 80", .effect = 4, .surface = 13, .kind = 6, .volume = 80, .zero_pitch = true},
        {.name = "4 on 13 above 80",
         .effect = 4,
         .surface = 13,
         .frame_speed = 0x51000,
         .kind = 6,
         .volume = 81,
         .zero_pitch = true,
         .rumble = true},
        {.name = "5", .effect = 5, .kind = 3, .volume = 80},
        {.name = "fast", .effect = 0, .frame_speed = 0x80000, .kind = 3, .volume = 127},
        {.name = "just below 128", .effect = 0, .frame_speed = 0x7FFFF, .kind = 3, .volume = 127},
        {.name = "trigger volume", .effect = 3, .flags = state_flag::trigger_volume, .kind = 4, .volume = 80},
    };
    const GameAddr r = racer_at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        effect_type = c.effect;
        rdram.w8(r, rp::surface_type, c.surface);
        rdram.w32(r, rp::state_flags, c.flags);
        // Both rumble fields are cleared for each case; otherwise the one case that rumbles would
        // leave its values behind for those after it.
        rdram.w16(r, rp::rumble_frames, 0);
        rdram.w8(r, rp::rumble_kind, 0);
        feedback(512, c.frame_speed);
        // The lookup receives the racer's stored surface type unchanged, in the trigger volume
        // case too.
        EXPECT_EQ(asked_type, c.surface);
        EXPECT_EQ(rdram.s16(r, rp::board_sound_kind), c.kind);
        EXPECT_EQ(rdram.s16(r, rp::board_sound_volume), c.volume);
        EXPECT_EQ(rdram.rf(r, rp::board_sound_pitch), c.zero_pitch ? 0.0f : -0.5f);
        EXPECT_EQ(rdram.s16(r, rp::rumble_frames), c.rumble ? 2 : 0);
        EXPECT_EQ(rdram.r8(r, rp::rumble_kind), c.rumble ? 1 : 0);
    }
}

} // namespace
