// The terrain falls and the crash: the timeline of the fade through the real
// racers' frame at every rank, the respawn search over a strip of surfaces
// with planted terrain types (a fixture course, the real surface queries),
// the crash respawn point against the formula in double precision, a ghost
// without break particles, the velocity left in the respawn frame.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "game/courses/race_course_info.hpp"
#include "reaction_fixture.hpp"

namespace {

using namespace reactfix;

constexpr int32_t gravity = 0x3000;

// ---- The timeline through the racers' frame ----

class FallFrameTest : public FrameReactionTest {
protected:
    void SetUp() override {
        FrameReactionTest::SetUp();
        rdram.w32(racer, rp::gravity, gravity);
        clip_length = {{14, 3}, {15, 4}};
    }

    struct Timeline {
        int covered = 0, respawned = 0, uncovered = 0, riding = 0; // frames, from 1
        int full = 0, clear = 0;                                   // the overlay reached 255, then 0
        int16_t first_mode = 0;                                    // after frame 1
    };
    // From a hazard under the racer in frame 1 until it rides again.
    Timeline fall(uint8_t hazard) {
        Timeline t;
        bool was_covered = false;
        for (int f = 1; f <= 300 && t.riding == 0; f++) {
            terrain = f == 1 ? hazard : 0;
            frame(true);
            if (f == 1) t.first_mode = mode();
            const bool covered = has(flag::viewport_fade);
            if (covered && !was_covered) t.covered = f;
            if (!covered && was_covered) t.uncovered = f;
            was_covered = covered;
            if (std::count(calls.begin(), calls.end(), "camera 0 1")) t.respawned = f;
            if (overlay() == 255 && t.full == 0) t.full = f;
            if (t.full != 0 && overlay() == 0 && t.clear == 0) t.clear = f;
            if (mode() == mode::grounded) t.riding = f;
        }
        return t;
    }
};

TEST_F(FallFrameTest, FallTimelineAtRankZero) {
    const Timeline t = fall(6);
    EXPECT_EQ(t.first_mode, 6);
    EXPECT_EQ(t.covered, 61);
    EXPECT_EQ(t.full, 76);
    EXPECT_EQ(t.respawned, 77);
    EXPECT_EQ(t.uncovered, 78);
    EXPECT_EQ(t.clear, 93);
    EXPECT_EQ(t.riding, 94);
    EXPECT_EQ(flags(), 0u); // every bit cleared, bit 0x1 as the frame left it
    EXPECT_EQ(rdram.s32(racer, rp::target_clearance), 0x40000);
}

TEST_F(FallFrameTest, WaitBeforeTheFadeByRank) {
    const int waits[] = {60, 53, 45, 38};
    for (uint8_t rank = 0; rank < 4; rank++) {
        SCOPED_TRACE(rank);
        rdram.w8(racer, rp::rank, rank);
        rdram.w32(racer, rp::state_flags, 0);
        enter(mode::grounded);
        const Timeline t = fall(12);
        EXPECT_EQ(t.covered, waits[rank] + 1);
        EXPECT_EQ(t.respawned, waits[rank] + 17);
        EXPECT_EQ(t.riding, waits[rank] + 34);
    }
}

// Modes 28 and 9 slide first: clip 14 to its end (its entry frame steps it
// twice), clip 15 to its end, then the same wait and fade.
TEST_F(FallFrameTest, SlidingFallsAddTheSlide) {
    struct Case {
        uint8_t hazard;
        int32_t effect_type;
        int16_t mode;
    };
    for (const Case c : {Case{16, 1, 28}, Case{14, 0, 9}}) {
        SCOPED_TRACE(c.mode);
        item_effect_type = c.effect_type;
        rdram.w32(racer, rp::state_flags, 0);
        enter(mode::grounded);
        const Timeline t = fall(c.hazard);
        EXPECT_EQ(t.first_mode, c.mode);
        EXPECT_EQ(t.covered, 2 + 4 + 60 + 1);
        EXPECT_EQ(t.respawned, t.covered + 16);
        EXPECT_EQ(t.riding, t.covered + 33);
    }
}

// ---- Respawns on a fixture course ----

// A strip of 8 surfaces one behind the other (surface s is row s), each of
// its own terrain type, angle 100 × s and height 5 × s asset units at its
// start edge.
constexpr uint8_t strip_types[8] = {0, 3, 0, 6, 7, 8, 12, 14};

class RespawnTest : public ReactionTest {
protected:
    coursefix::GridCourse grid{{.x0 = 0,
                                .z0 = 0,
                                .cell_width = 100,
                                .cell_length = 100,
                                .columns = 1,
                                .rows = 8,
                                .height = [](uint32_t, uint32_t r) { return (int16_t)(5 * r); }}};
    coursefix::CourseInfo info;
    std::vector<int16_t> spawns; // surfaces asked for a spawn transform

    void SetUp() override {
        ReactionTest::SetUp();
        rdram.w32(racer, rp::gravity, gravity);
        testkit::fake(getRaceCourseSurfaceSpawnTransform, [this](uint8_t* rd, recomp_context* c) {
            auto [surface, x, y, z, heading] = recomp::args<int16_t, GameAddr, GameAddr, GameAddr, GameAddr>(rd, c);
            spawns.push_back(surface);
            ::getRaceCourseSurfaceSpawnTransform(rd, c);
        });
    }
    void plant(const uint8_t (&types)[8]) {
        auto& a = grid.asset();
        for (uint32_t s = 0; s < 8; s++) {
            a.triangles[2 * s].terrain = a.triangles[2 * s + 1].terrain = (int8_t)types[s];
            a.surfaces[s].angle = (int16_t)(100 * s);
        }
        coursefix::plant(rdram, &ctx, a, info);
    }
    // The racer at the frame of its respawn: the view covered, `step` the
    // respawn step of `m`.
    void at_respawn(int16_t m, int16_t from) {
        enter(m);
        rdram.w16(racer, rp::mode_step, (uint16_t)(m == 6 ? 1 : 4));
        rdram.w16(racer, rp::mode_sub_step, (uint16_t)(m == 6 ? 1 : 0));
        rdram.w16(racer, rp::respawn_surface, (uint16_t)from);
        rdram.w16(racer, rp::surface_index, 99);
        rdram.w32(racer, rp::state_flags, flag::switch_stance | flag::terrain_fall | flag::hit_reaction);
        testkit::race::write_array(rdram, racer, rp::velocity, {0x1000, -0x50000, 0x2000});
        rdram.w32(racer, rp::board_up_speed, INT32_MAX);
        rdram.w16(drimzel::race::viewport_address(0), drimzel::race::game_viewport::dim_alpha, 255);
        spawns.clear();
    }
};

TEST_F(RespawnTest, SearchBackToTheFirstValidSurface) {
    plant(strip_types);
    struct Case {
        int16_t mode, from, expected;
        std::vector<int16_t> asked;
    };
    const Case cases[] = {
        {6, 7, 2, {7, 6, 5, 4, 3, 2}}, {6, 2, 2, {2}}, {6, 1, 0, {1, 0}}, {28, 5, 2, {5, 4, 3, 2}}, {6, 0, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " from " + std::to_string(c.from));
        at_respawn(c.mode, c.from);
        step(true);
        EXPECT_EQ(spawns, c.asked);
        EXPECT_EQ(rdram.s16(racer, rp::surface_index), c.expected);
        const auto start = grid.corners((uint32_t)c.expected)[0];
        EXPECT_EQ(rdram.s32(racer, rp::position[0]), (int32_t)start.x);
        EXPECT_EQ(rdram.s32(racer, rp::position[2]), (int32_t)start.z);
        // The height of the surface's plane there, before this frame's fall
        // (mode 6 falls after its step, modes 28 and 9 before it).
        const int32_t fallen = c.mode == 6 ? -gravity : 0;
        EXPECT_EQ(rdram.s32(racer, rp::position[1]), (int32_t)start.y + fallen);
        EXPECT_EQ(rdram.s16(racer, rp::yaw), (int16_t)(-100 * c.expected));
        EXPECT_EQ(rdram.s32(racer, rp::previous_position[0]), (int32_t)start.x);
        EXPECT_EQ(v(0), 0);
        EXPECT_EQ(v(1), fallen);
        EXPECT_EQ(v(2), 0);
        EXPECT_FALSE(has(flag::switch_stance));
        EXPECT_EQ(rdram.s16(racer, rp::lean), 0);
        EXPECT_EQ(rdram.s32(racer, rp::target_clearance), 0x40000);
        EXPECT_EQ(count("camera 0 1"), 1u);
        EXPECT_EQ(clips.back(), 1);
        EXPECT_EQ(rdram.s32(racer, rp::board_up_speed), c.mode == 6 ? 0 : INT32_MAX) << "mode 6 and 9 only";
    }
}

// Mended: with no valid surface at or before the one fallen from, the search
// stops at surface 0 and uses it; no spawn point before the table is read.
TEST_F(RespawnTest, SearchStopsAtSurfaceZero) {
    const uint8_t all_hazards[8] = {16, 3, 6, 7, 8, 12, 14, 15};
    plant(all_hazards);
    at_respawn(6, 5);
    step(true);
    EXPECT_EQ(spawns, (std::vector<int16_t>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(rdram.s16(racer, rp::surface_index), 0);
    EXPECT_EQ(rdram.s32(racer, rp::position[2]), 0);
    EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), 2);
}

// 36.0 along the heading from the spawn point of the surface two past the
// crash, at the height the crash surface's plane gives under the spawn point.
TEST_F(RespawnTest, CrashRespawnPoint) {
    plant(strip_types);
    std::vector<std::array<int32_t, 3>> heights; // surface, x, z asked
    testkit::fake(getRaceCourseSurfaceHeight, [&](uint8_t* rd, recomp_context* c) {
        auto [surface, x, z] = recomp::args<int16_t, int32_t, int32_t>(rd, c);
        heights.push_back({surface, x, z});
        recomp::ret(c, 0x123456);
    });
    for (int16_t angle : {0, 100, 300, 700}) {
        const int16_t target = (int16_t)(angle / 100);
        // Surfaces take their angle from the row: plant the angle asked for.
        grid.asset().surfaces[(uint32_t)target].angle = (int16_t)(angle * 13 + 7);
        coursefix::plant(rdram, &ctx, grid.asset(), info);
        SCOPED_TRACE(angle);
        at_respawn(9, 1);
        rdram.w32(racer, rp::fall_spawn_surface, (uint32_t)target);
        heights.clear();
        step(true);
        EXPECT_EQ(spawns, (std::vector<int16_t>{target}));
        const auto start = grid.corners((uint32_t)target)[0];
        ASSERT_EQ(heights.size(), 1u);
        EXPECT_EQ(heights[0], (std::array<int32_t, 3>{1, (int32_t)start.x, (int32_t)start.z}));
        const int16_t heading = rdram.s16(racer, rp::yaw);
        EXPECT_EQ(heading, (int16_t) - (angle * 13 + 7));
        const int32_t s = call(fixedSine, (int32_t)heading), c = call(fixedCosine, (int32_t)heading);
        EXPECT_EQ(rdram.s32(racer, rp::position[0]), (int32_t)(start.x + std::trunc(s * -2359296.0 / 4096.0)));
        EXPECT_EQ(rdram.s32(racer, rp::position[2]), (int32_t)(start.z + std::trunc(c * -2359296.0 / 4096.0)));
        // And that is 36.0 units along the heading's (sin, cos), to the sine
        // table's precision.
        const double a = heading * 2 * M_PI / 4096;
        EXPECT_NEAR(rdram.s32(racer, rp::position[0]) - start.x, -36 * 65536 * std::sin(a), 600);
        EXPECT_NEAR(rdram.s32(racer, rp::position[2]) - start.z, -36 * 65536 * std::cos(a), 600);
        EXPECT_EQ(rdram.s32(racer, rp::position[1]), 0x123456);
        EXPECT_EQ(rdram.s16(racer, rp::surface_index), 1);
        EXPECT_EQ(v(1), 0);
        EXPECT_EQ(rdram.s32(racer, rp::board_up_speed), 0);
    }
}

// Mended: the crash's respawn surface (surface + 2) is held at the course's
// last surface.
TEST_F(RespawnTest, CrashTargetHeldAtTheLastSurface) {
    info.last_surface_index = 7;
    plant(strip_types);
    for (auto [from, target] : {std::pair<int16_t, int32_t>{3, 5}, {5, 7}, {6, 7}, {7, 7}}) {
        SCOPED_TRACE(from);
        enter(9);
        rdram.w16(racer, rp::surface_index, (uint16_t)from);
        step(true);
        EXPECT_EQ(rdram.s32(racer, rp::fall_spawn_surface), target);
        EXPECT_EQ(rdram.s16(racer, rp::respawn_surface), from);
    }
    // A fall keeps surface + 2 as the game has it: it never reads it.
    enter(28);
    rdram.w16(racer, rp::surface_index, 7);
    step(true);
    EXPECT_EQ(rdram.s32(racer, rp::fall_spawn_surface), 9);
}

// The entry of all three: bits, camera, ride height, respawn surface, break
// particles (none for a ghost), rumble.
TEST_F(RespawnTest, EntryAndAGhostWithoutParticles) {
    plant(strip_types);
    for (int16_t m : {6, 28, 9}) {
        for (int8_t ghost : {0, 1}) {
            SCOPED_TRACE(std::to_string(m) + (ghost ? " ghost" : ""));
            rdram.w8(racer, rp::is_ghost, (uint8_t)ghost);
            rdram.w32(racer, rp::state_flags, 0xFFFFFFFFu);
            rdram.w16(racer, rp::surface_index, 4);
            rdram.w8(racer, rp::surface_type, 12);
            rdram.w32(racer, rp::target_clearance, 0x40000);
            enter(m);
            step(false);
            EXPECT_EQ(flags() & ~flag::no_ground_contact, (0xFE0C1FFBu | 0x42000u) & ~flag::no_ground_contact);
            EXPECT_EQ(count("camera 0 4"), 1u);
            EXPECT_EQ(count("particles 0 12"), ghost ? 0u : 1u);
            EXPECT_EQ(rdram.s32(racer, rp::target_clearance), 0);
            EXPECT_EQ(rdram.s16(racer, rp::respawn_surface), 4);
            EXPECT_EQ(rdram.s16(racer, rp::rumble_frames), 2);
            EXPECT_EQ(rdram.r8(racer, rp::rumble_kind), 0);
            EXPECT_EQ(rdram.s16(racer, rp::mode_step), 1);
        }
    }
}

} // namespace
