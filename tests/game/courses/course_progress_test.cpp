// Course progress: the projection on a surface's course line against the
// dot product with its axis, the lane point, and the look-ahead target of
// the computer racers over one call and over frames.
#include <cmath>
#include <random>

#include "course_surface_fixture.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace coursefix;
using namespace drimzel::courses;
namespace scratch = drimzel::courses::surface_scratch;
using rp = drimzel::racers::race_player;

constexpr GameAddr out = 0x80300000u;
constexpr GameAddr lane_tables = 0x80310000u; // the s8 offset arrays, 0x400 bytes each
constexpr int32_t ahead = 0xC00000;
constexpr double turn = 2.0 * M_PI / 4096.0;

class CourseProgressTest : public testkit::GameTest {
protected:
    void SetUp() override {
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
        testkit::load_fixed_math_tables(rdram);
    }

    // Every surface of lane `lane` on `course` has the offset value << 18.
    void plant_lane(int16_t course, uint32_t lane, int8_t value) {
        const GameAddr table = lane_tables + 0x400 * (4 * (uint32_t)course + lane);
        recomp::store_w(rdram, drimzel::racers::path_offset_table + 16 * (uint32_t)course + 4 * lane, table);
        for (uint32_t s = 0; s < 0x400; s++) rdram.w8(table + s, (uint8_t)value);
    }

    int32_t project(int16_t surface, int32_t x, int32_t z) {
        return call(projectRaceCourseSurfaceProgress, surface, x, z);
    }
    std::pair<int32_t, int32_t> target(int16_t surface, int32_t x, int32_t z, int32_t lane, int32_t racer) {
        call(getRaceCourseTargetPositionAhead, surface, x, z, out, out + 4, lane, racer);
        expect_stack_balanced();
        return {rdram.s32(out), rdram.s32(out + 4)};
    }
    void mark_scratch() {
        rdram.w32(scratch::sine, 0x5151);
        rdram.w32(scratch::cosine, 0xC0C0);
    }
};

// One square surface of 400 asset units with its reference vertex at
// (-1000, 2000) in asset units.
CourseAsset one_surface(int16_t angle) {
    CourseAsset a;
    a.vertices = {{-800, 0, 2000}, {-1200, 0, 2000}, {-800, 0, 1600}, {-1200, 0, 1600}, {-1000, 0, 2000}};
    a.surfaces.push_back({.corners = {0, 1, 2, 3}, .reference = 4, .angle = angle});
    return a;
}
constexpr int32_t origin_x = -1000 << 17, origin_z = 2000 << 17;

TEST_F(CourseProgressTest, ProjectionIsTheDotProductWithTheCourseAxis) {
    std::mt19937 random(78);
    std::uniform_int_distribution<int> angle(0, 4095);
    std::uniform_int_distribution<int32_t> offset(-0x4000000, 0x4000000);
    for (int i = 0; i < 40; i++) {
        const int16_t a = (int16_t)angle(random);
        SCOPED_TRACE(a);
        SetUp();
        plant(rdram, &ctx, one_surface(a));
        EXPECT_EQ(project(0, origin_x, origin_z), 0);
        // 1.0 along (-sin, cos).
        EXPECT_NEAR(project(0, origin_x + (int32_t)std::lround(-std::sin(a * turn) * 0x10000),
                            origin_z + (int32_t)std::lround(std::cos(a * turn) * 0x10000)),
                    0x10000, 40);
        for (int k = 0; k < 20; k++) {
            const int32_t dx = offset(random), dz = offset(random);
            const double dot = -std::sin(a * turn) * dx + std::cos(a * turn) * dz;
            const double tolerance = (std::abs(dx) + std::abs(dz)) * 1.5 / 4096.0 + 2.0;
            ASSERT_NEAR(project(0, origin_x + dx, origin_z + dz), dot, tolerance);
        }
        // The sine and cosine words hold the surface's values.
        EXPECT_EQ(rdram.s32(scratch::sine), call(fixedSine, (int32_t)a));
        EXPECT_EQ(rdram.s32(scratch::cosine), call(fixedCosine, (int32_t)a));
    }
}

// A raw sum of -4095 gives 0: the division truncates toward zero.
TEST_F(CourseProgressTest, ProjectionTruncatesTowardZero) {
    const int16_t a = 100;
    plant(rdram, &ctx, one_surface(a));
    const int64_t s = call(fixedSine, (int32_t)a), c = call(fixedCosine, (int32_t)a);
    ASSERT_NE(s, 0);
    for (int64_t dz = 0; dz < 100000; dz++) {
        if ((c * dz + 4095) % s != 0) continue;
        const int64_t dx = (c * dz + 4095) / s; // -s dx + c dz = -4095
        EXPECT_EQ(project(0, origin_x + (int32_t)dx, origin_z + (int32_t)dz), 0);
        EXPECT_EQ(project(0, origin_x - (int32_t)dx, origin_z - (int32_t)dz), 0);
        return;
    }
    FAIL() << "no point with a raw sum of -4095";
}

TEST_F(CourseProgressTest, LanePoint) {
    const int16_t a = 300;
    plant(rdram, &ctx, one_surface(a), {.fixed_point_surface = 5, .fixed_progress_x = 0x1234, .fixed_progress_z = -7});
    plant_lane(0, 2, -9);
    call(getRaceCourseProgressPosition, (int16_t)0, out, out + 4, 2);
    const double off = -9.0 * (1 << 18);
    const double tolerance = std::abs(off) * 2.0 / 4096 + 2;
    EXPECT_NEAR(rdram.s32(out), origin_x + std::cos(a * turn) * off, tolerance);
    EXPECT_NEAR(rdram.s32(out + 4), origin_z + std::sin(a * turn) * off, tolerance);

    // On the fixed-point surface: the fixed point, the scratch untouched.
    mark_scratch();
    call(getRaceCourseProgressPosition, (int16_t)5, out, out + 4, 2);
    EXPECT_EQ(rdram.s32(out), 0x1234);
    EXPECT_EQ(rdram.s32(out + 4), -7);
    EXPECT_EQ(rdram.r32(scratch::sine), 0x5151u);
    EXPECT_EQ(rdram.r32(scratch::cosine), 0xC0C0u);
}

// On one long surface with lane offset 0 the target lies 192.0 against the
// course axis from the body's projection, on the course line.
TEST_F(CourseProgressTest, TargetOnALongStraightSurface) {
    for (int16_t a : {0, 60, -80}) {
        SCOPED_TRACE(a);
        SetUp();
        plant(rdram, &ctx, one_surface(a));
        plant_lane(0, 1, 0);
        const int32_t x = origin_x + 0x345678, z = origin_z - 0x1234567;
        const auto [tx, tz] = target(0, x, z, 1, 2);
        const double sa = std::sin(a * turn), ca = std::cos(a * turn);
        const double along = -sa * (tx - origin_x) + ca * (tz - origin_z);
        const double lateral = ca * (tx - origin_x) + sa * (tz - origin_z);
        const double body = -sa * (x - origin_x) + ca * (z - origin_z);
        // Within the rounding of the Q12 sine and cosine, which tells on the
        // way out along the axis and on the way back.
        const double tolerance = (std::abs(body) + ahead) * 3.0 / 4096 + 4;
        EXPECT_NEAR(along, body - ahead, tolerance);
        EXPECT_NEAR(lateral, 0.0, tolerance);
        EXPECT_EQ(rdram.s32(drimzel::racers::racer_address(2), rp::smoothed_path_offset), 0);
    }
}

// A column of 300 surfaces 200.0 long at angle 0, origins on x = 0: the
// target lies on x = lane offset and 192.0 from the body in z, away from or
// along the axis by the surface.
TEST_F(CourseProgressTest, LookAheadDirectionAndTheTargetSurface) {
    const GridCourse grid({.x0 = 0, .z0 = 15000, .cell_width = 40, .cell_length = 100, .columns = 1, .rows = 300});
    auto centre_z = [](int s) { return (15000 - 100 * s - 50) << 17; };
    const int32_t x = 20 << 17;
    struct Case {
        const char* name;
        int16_t course, surface;
        int32_t direction; // of the look-ahead along +z
    };
    const Case cases[] = {
        {"below the reversed range", 0, 9, -1},  {"the range's first surface", 0, 10, +1},
        {"the range's last surface", 0, 20, +1}, {"above the reversed range", 0, 21, -1},
        {"course 3, surface 284", 3, 284, -1},   {"course 3, surface 285", 3, 285, +1},
        {"course 3, surface 286", 3, 286, +1},   {"course 4, surface 285", 4, 285, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        plant(rdram, &ctx, grid.asset(), {.reversed_first = 10, .reversed_last = 20}, c.course);
        plant_lane(c.course, 0, 0);
        const auto [tx, tz] = target(c.surface, x, centre_z(c.surface), 0, 0);
        EXPECT_EQ(tx, 0);
        EXPECT_EQ(tz, centre_z(c.surface) + c.direction * ahead);
    }

    // Course 7's lanes keep their fixed offsets, and the racer's smoothed
    // offset stays; the point is rebuilt in its own surface's frame.
    SetUp();
    plant(rdram, &ctx, grid.asset(), {}, 7);
    rdram.w32(drimzel::racers::racer_address(1), rp::smoothed_path_offset, 0x11111);
    const auto [tx, tz] = target(40, x, centre_z(40), 2, 1);
    EXPECT_EQ(tx, -0x240000);
    EXPECT_EQ(tz, centre_z(40) - ahead);
    EXPECT_EQ(rdram.s32(drimzel::racers::racer_address(1), rp::smoothed_path_offset), 0x11111);
}

TEST_F(CourseProgressTest, TargetOnTheFixedPointSurface) {
    const GridCourse grid({.x0 = 0, .z0 = 15000, .cell_width = 40, .cell_length = 100, .columns = 1, .rows = 30});
    plant(rdram, &ctx, grid.asset(), {.fixed_point_surface = 12, .fixed_target_x = -0x7654321, .fixed_target_z = 99});
    plant_lane(0, 3, 100);
    rdram.w32(drimzel::racers::racer_address(3), rp::smoothed_path_offset, 0x40000);
    mark_scratch();
    const auto [tx, tz] = target(12, 0x100000, (15000 - 1250) << 17, 3, 3);
    EXPECT_EQ(tx, -0x7654321);
    EXPECT_EQ(tz, 99);
    EXPECT_EQ(rdram.r32(scratch::sine), 0x5151u);
    EXPECT_EQ(rdram.r32(scratch::cosine), 0xC0C0u);
    EXPECT_EQ(rdram.s32(drimzel::racers::racer_address(3), rp::smoothed_path_offset), 0x40000);
}

// A racer riding down the column, asking each frame: its smoothed offset
// moves by at most 0x60000 a call towards its lane's offset and reaches it;
// not at all while on the fixed-point surface or on course 7.
TEST_F(CourseProgressTest, SmoothedPathOffsetOverFrames) {
    const GridCourse grid({.x0 = 0, .z0 = 15000, .cell_width = 40, .cell_length = 100, .columns = 1, .rows = 100});
    for (int16_t course : {0, 7}) {
        SCOPED_TRACE(course);
        SetUp();
        plant(rdram, &ctx, grid.asset(), {.fixed_point_surface = 6}, course);
        plant_lane(course, 1, 40); // 40 << 18 = 0xA00000
        const GameAddr racer = drimzel::racers::racer_address(0);
        rdram.w32(racer, rp::smoothed_path_offset, 0);
        int32_t previous = 0;
        int16_t surface = 0;
        int32_t z = (15000 - 10) << 17;
        for (int frame = 0; frame < 80; frame++) {
            surface = (int16_t)call(findRaceCourseSurfaceFromHint, surface, 20 << 17, z);
            target(surface, 20 << 17, z, 1, 0);
            const int32_t now = rdram.s32(racer, rp::smoothed_path_offset);
            if (course == 7 || surface == 6) {
                EXPECT_EQ(now, previous) << frame;
            } else {
                EXPECT_LE(std::abs(now - previous), 0x60000) << frame;
            }
            previous = now;
            z -= 0x200000;
        }
        EXPECT_EQ(previous, course == 7 ? 0 : 40 << 18);
    }
}

} // namespace
