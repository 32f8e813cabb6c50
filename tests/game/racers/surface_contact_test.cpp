// Surface contact and ground alignment on generated grid courses: the probe
// cases on flat ground, a planar ramp's pitch and roll against the plane's
// angles, wall passes per wall kind and the end-point yaw, the corner points
// against a double-precision transform, and the reduced form of
// course-object rides.
#include <cmath>
#include <memory>
#include <vector>

#include "course_surface_fixture.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/surface_contact.hpp"
#include "surface_contact_fixture.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::racers;
using contactfix::unit;
using recomp::GameAddr;
using rp = race_player;

class SurfaceContactTest : public testkit::GameTest {
protected:
    GameAddr racer = racer_address(0);
    void SetUp() override {
        testkit::load_fixed_math_tables(rdram);
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
        contactfix::plant_probe_table(rdram);
    }
    void plant(const coursefix::GridLayout& layout) {
        course = std::make_unique<coursefix::GridCourse>(layout);
        coursefix::plant(rdram, &ctx, course->asset());
    }
    // A racer standing at (x, y, z) with the clearance target and gravity of
    // the grounded modes.
    void place(int32_t x, int32_t y, int32_t z, int16_t yaw = 0) {
        contactfix::place_racer(rdram, racer, x, y, z, yaw);
        recomp::set(rdram, racer, rp::surface_index, (int16_t)course->surface_at(x, z));
    }
    int32_t contact() {
        const int32_t r = call(updateRacePlayerSurfaceContact, racer);
        expect_stack_balanced();
        return r;
    }
    int32_t align() {
        const int32_t r = call(updateRacePlayerGroundAlignment, racer);
        expect_stack_balanced();
        return r;
    }
    int32_t y() const { return recomp::get(rdram, racer, rp::position[1]); }
    std::unique_ptr<coursefix::GridCourse> course;
};

// Flat ground at asset height 10 (course height 10 << 17).
constexpr int32_t ground = 10 << 17;
// The middle of a cell of the default 4 x 4 grid, away from every boundary.
constexpr int32_t mid_x = -850 << 17, mid_z = 850 << 17;
coursefix::GridLayout flat() {
    return {.height = [](uint32_t, uint32_t) { return (int16_t)10; }};
}

TEST_F(SurfaceContactTest, ProbeCasesOnFlatGround) {
    struct Case {
        const char* name;
        int32_t y, target, gravity;
        uint32_t flags;
        int16_t pitch;
        int32_t want_y, want_clearance, want_result;
        int16_t want_pitch;
    };
    const Case cases[] = {
        // All probes touch: pitch from (0, -2 zOff), support the course height.
        {"resting", ground + 3 * unit, 3 * unit, 0x1000, 0, 40, ground + 3 * unit, 3 * unit, 0, 0},
        // Course far below: support = baseHeight, clearance 0x60000, pitch kept.
        {"far above", ground + 40 * unit, 3 * unit, 0x1000, 0, 40, ground + 40 * unit, 0x60000, 1, 40},
        // Sunk below: snapped to the support, then raised by gravity + 0xC00.
        {"sunk", ground - 2 * unit, 3 * unit, 0x1000, 0, 0, ground + 0x1C00, 0x1C00, 0, 0},
        {"raise limited", ground + unit, 3 * unit, 0x400, 0, 0, ground + unit + 0x1000, unit + 0x1000, 0, 0},
        {"no target", ground + unit, 0, 0x400, 0, 0, ground + unit, unit, 0, 0},
        {"keep pitch", ground + 3 * unit, 3 * unit, 0x1000, state_flag::keep_pitch, 40, ground + 3 * unit, 3 * unit, 0,
         40},
    };
    plant(flat());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place(mid_x, c.y, mid_z);
        recomp::set(rdram, racer, rp::target_clearance, c.target);
        recomp::set(rdram, racer, rp::gravity, c.gravity);
        recomp::set(rdram, racer, rp::state_flags, c.flags | state_flag::no_ground_contact * (uint32_t)!c.want_result);
        recomp::set(rdram, racer, rp::pitch, c.pitch);
        recomp::set(rdram, racer, rp::pending_hit_flags, (uint16_t)0x8000);
        EXPECT_EQ(contact(), c.want_result);
        EXPECT_EQ(y(), c.want_y);
        EXPECT_EQ(recomp::get(rdram, racer, rp::ground_clearance), c.want_clearance);
        EXPECT_EQ(recomp::get(rdram, racer, rp::pitch), c.want_pitch);
        EXPECT_EQ(recomp::get(rdram, racer, rp::state_flags) & state_flag::no_ground_contact, (uint32_t)c.want_result);
        EXPECT_EQ(recomp::get(rdram, racer, rp::pending_hit_flags), 0x8000) << "other bits survive, none added";
        if (c.want_pitch == 0 || c.want_result == 1) EXPECT_EQ(recomp::get(rdram, racer, rp::corner_lift), 0);
        else EXPECT_GT(recomp::get(rdram, racer, rp::corner_lift), 0) << "front probes of the pitched board lifted";
    }
}

// A plane rising along x and z: after the three iterations the ground pitch
// and roll are the plane's angles, and the board's pitch follows.
TEST_F(SurfaceContactTest, PlanarRampAnglesAgreeWithThePlane) {
    struct Case {
        int16_t rise_x, rise_z; // asset units per cell edge of 100
    };
    for (const Case c : {Case{0, 20}, Case{0, -35}, Case{15, 0}, Case{-25, 30}, Case{40, 10}}) {
        SCOPED_TRACE(testing::Message() << "rise " << c.rise_x << ", " << c.rise_z);
        plant({.height = [c](uint32_t col, uint32_t row) {
            return (int16_t)(200 + c.rise_x * (int32_t)col - c.rise_z * (int32_t)row);
        }});
        // Rows run towards -z, so the height grows along +z by rise_z per cell.
        const double slope_x = c.rise_x / 100.0, slope_z = c.rise_z / 100.0;
        const int32_t x = -800 << 17, z = 800 << 17;
        const double h = *course->plane_height(x, z);
        place(x, (int32_t)h + 3 * unit, z);
        recomp::set(rdram, racer, rp::lean, (int16_t)0);
        EXPECT_EQ(contact(), 0);
        const double turn = 4096 / (2 * std::acos(-1.0));
        const auto wrapped = [](int32_t a) { return (int16_t)(a << 4) >> 4; };
        const double pitch = std::atan(slope_z) * turn, roll = std::atan(slope_x) * turn;
        EXPECT_NEAR(wrapped(recomp::get(rdram, racer, rp::ground_pitch)), pitch, 3);
        EXPECT_NEAR(wrapped(recomp::get(rdram, racer, rp::ground_roll)), roll, 3);
        EXPECT_NEAR(wrapped(recomp::get(rdram, racer, rp::pitch)), pitch, 3);
        const int16_t p = recomp::get(rdram, racer, rp::pitch);
        EXPECT_TRUE(p >= 0 && p < 4096) << "pitch reduced to 0..4095";
    }
}

// Every wall pass the call makes: where, how wide, which kind, its push.
struct Pass {
    int32_t x, z, radius, kind, dx, dz;
};

class WallPassTest : public SurfaceContactTest {
protected:
    std::vector<Pass> passes;
    void record_passes() {
        testkit::fake(resolveRaceCourseSurfaceCollisionWithNormal, [this](uint8_t* r, recomp_context* c) {
            auto [s, x, z, radius, kind, out_dx, out_dz, vx, vz] =
                recomp::args<int16_t, int32_t, int32_t, int32_t, int32_t, GameAddr, GameAddr, GameAddr, GameAddr>(r, c);
            (void)s, (void)vx, (void)vz;
            resolveRaceCourseSurfaceCollisionWithNormal(r, c);
            passes.push_back({x, z, radius, kind, recomp::mem_w(r, out_dx), recomp::mem_w(r, out_dz)});
        });
    }
};

// The left wall of a grid course at x0 = -1000 asset units; the racer stands
// 5 units inside it, facing along the wall, so only the centre passes reach.
TEST_F(WallPassTest, PassCountsAndFlagBitsPerWallKind) {
    struct Case {
        int16_t kind;
        uint32_t flags;
        size_t passes;
        uint16_t bits;
        bool moved;
    };
    const Case cases[] = {
        {1, 0, 7, 0x0001, true},
        {2, 0, 7, 0, true},
        {3, 0, 7, 0x0200, true},
        {1, state_flag::terrain_fall, 3, 0x0001, true},
        {3, state_flag::terrain_fall, 3, 0x0200, true},
    };
    record_passes();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " flags " << c.flags);
        plant({.x0 = -1000, .wall = (int16_t)-c.kind, .height = [](uint32_t, uint32_t) { return (int16_t)10; }});
        passes.clear();
        const int32_t x = (-1000 << 17) + 5 * unit;
        place(x, ground + 3 * unit, 800 << 17);
        recomp::set(rdram, racer, rp::state_flags, c.flags);
        contact();
        ASSERT_EQ(passes.size(), c.passes);
        EXPECT_EQ(passes[0].kind, 2);
        EXPECT_EQ(passes[0].radius, 0x60000);
        const int32_t wide = c.flags != 0 ? 0xC0000 : 0x78000;
        EXPECT_EQ(passes[1].kind, 1);
        EXPECT_EQ(passes[1].radius, wide);
        EXPECT_EQ(passes[2].kind, 3);
        EXPECT_EQ(passes[2].radius, wide);
        for (size_t i = 3; i < passes.size(); i++) EXPECT_EQ(passes[i].radius, 0x4C000);
        EXPECT_EQ(recomp::get(rdram, racer, rp::pending_hit_flags), c.bits);
        EXPECT_EQ(recomp::get(rdram, racer, rp::position[0]) > x, c.moved) << "pushed off the wall";
        EXPECT_EQ(recomp::get(rdram, racer, rp::yaw), 0) << "no end point pushed";
    }
}

// A board turned towards the wall: its front end point is pushed, the yaw
// becomes the direction from end point 1 to end point 0, the racer moves to
// their midpoint, and four more passes follow.
TEST_F(WallPassTest, PushedEndPointSetsYawAndMidpoint) {
    record_passes();
    plant({.x0 = -1000, .wall = -1, .height = [](uint32_t, uint32_t) { return (int16_t)10; }});
    const int32_t x = (-1000 << 17) + 8 * unit;
    place(x, ground + 3 * unit, 800 << 17, 596); // front end towards the wall at -x
    contact();
    ASSERT_EQ(passes.size(), 11u);
    // The end-point passes: 3, 4 for end point 0; 5, 6 for end point 1.
    int32_t p0x = passes[3].x + passes[3].dx, p0z = passes[3].z + passes[3].dz;
    p0x += passes[4].dx, p0z += passes[4].dz;
    int32_t p1x = passes[5].x + passes[5].dx + passes[6].dx, p1z = passes[5].z + passes[5].dz + passes[6].dz;
    EXPECT_TRUE(passes[3].dx != 0 || passes[5].dx != 0);
    const double turn = 4096 / (2 * std::acos(-1.0));
    // The game's angle of (dx, dz): measured from -z towards +x, negated.
    const double want = -std::atan2((double)(p0x - p1x), -(double)(p0z - p1z)) * turn;
    const int16_t yaw = recomp::get(rdram, racer, rp::yaw);
    EXPECT_NEAR(std::remainder(yaw - want, 4096.0), 0.0, 2.0);
    EXPECT_EQ(recomp::get(rdram, racer, rp::pending_hit_flags), 0x0001);
    for (size_t i = 7; i < 11; i++) EXPECT_EQ(passes[i].kind, i % 2 ? 1 : 3);
    // The last four passes start at the midpoint (the position before their pushes).
    const int32_t mid_x = (int32_t)(((int64_t)p0x + p1x) / 2);
    const int64_t dx = (int64_t)passes[7].x - mid_x;
    EXPECT_LT(std::abs(dx), 0x60000) << "passes 7..10 at the recomputed end points around the midpoint";
}

// The corner points against the same rotations in double precision, and the
// contact bits at exactly g + 0x2C000.
TEST_F(SurfaceContactTest, CornerPointsAgainstDoublePrecision) {
    plant(flat());
    struct Case {
        int16_t yaw, lean, body_x, body_y, body_z, att_x, att_y, att_z;
        uint32_t flags;
    };
    const Case cases[] = {{0, 0, 0, 0, 0, 0, 0, 0, 0},
                          {700, 120, 80, -300, 200, 30, -60, 90, 0},
                          {-1500, -200, 40, 500, -100, -20, 70, 10, state_flag::switch_stance}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw);
        place(mid_x, ground + 3 * unit, mid_z, c.yaw);
        recomp::set(rdram, racer, rp::lean, c.lean);
        recomp::set(rdram, racer, rp::state_flags, c.flags);
        recomp::set(rdram, racer, rp::body_height, 2 * unit);
        const GameAddr part0 = rp::motion_parts[0].address(racer);
        recomp::set(rdram, racer, rp::body_rotation[0], c.body_x);
        recomp::set(rdram, racer, rp::body_rotation[1], c.body_y);
        recomp::set(rdram, racer, rp::body_rotation[2], c.body_z);
        recomp::set(rdram, part0, motion_part::rotation[0], c.att_x);
        recomp::set(rdram, part0, motion_part::rotation[1], c.att_y);
        recomp::set(rdram, part0, motion_part::rotation[2], c.att_z);
        recomp::set(rdram, part0, motion_part::position[0], unit / 2);
        recomp::set(rdram, part0, motion_part::position[1], 3 * unit);
        recomp::set(rdram, part0, motion_part::position[2], -unit / 4);
        contact();
        const auto want = contactfix::corner_points_double(rdram, racer);
        for (uint32_t i = 0; i < 4; i++) {
            for (uint32_t j = 0; j < 3; j++) {
                // Q12 elements through three products: a few 1/4096 of each
                // offset of at most 8 units.
                EXPECT_NEAR(recomp::get(rdram, racer, rp::corner_points[3 * i + j]), want[i][j], 0x300)
                    << "corner " << i << " axis " << j;
            }
            EXPECT_EQ(recomp::get(rdram, racer, rp::corner_ground_points[3 * i + 1]), ground);
        }
    }
}

TEST_F(SurfaceContactTest, ContactBitsAtExactReach) {
    plant(flat());
    // Corner heights so that the points lie at g + 0x2C000 (touching), one
    // above it, one below and exactly at it again.
    const int32_t at = contact::contact_reach - 0xA000;
    contactfix::set_corner_heights(rdram, {at, at + 1, at - unit, at});
    place(mid_x, ground + 3 * unit, mid_z);
    contact();
    EXPECT_EQ(recomp::get(rdram, racer, rp::corner_contact_bits), 0b1101);
    EXPECT_EQ(recomp::get(rdram, racer, rp::corner_points[1]), ground + contact::contact_reach);
}

TEST_F(SurfaceContactTest, LeanFollowsGroundRoll) {
    plant({.height = [](uint32_t col, uint32_t) { return (int16_t)(200 - 30 * (int32_t)col); }});
    place(mid_x, 0, mid_z);
    recomp::set(rdram, racer, rp::position[1], (int32_t)*course->plane_height(mid_x, mid_z) + 3 * unit);
    recomp::set(rdram, racer, rp::state_flags, state_flag::lean_follows_ground);
    EXPECT_EQ(contact(), 0);
    const int16_t roll = recomp::get(rdram, racer, rp::ground_roll);
    const int16_t lean = recomp::get(rdram, racer, rp::lean);
    EXPECT_LT(lean, 0);
    EXPECT_EQ((lean & 0xFFF), (roll & 0xFFF));
}

// The ride on a course object: no surface search, the rest height 0x30000
// against 0x2FFFF, cornerPoints left alone.
TEST_F(SurfaceContactTest, GroundAlignment) {
    struct Case {
        const char* name;
        int32_t y, want_y, want_clearance, want_result;
    };
    const Case cases[] = {
        {"resting", ground + 0x30000, ground + 0x30000, 0x30000, 1},
        {"low", ground + 0x20000, ground + 0x2FFFF, 0x2FFFF, 0},
        {"far above", ground + 40 * unit, ground + 40 * unit, 0x30000, 1},
    };
    plant(flat());
    int searches = 0;
    testkit::fake(findRaceCourseSurfaceFromHint, [&](uint8_t*, recomp_context*) { searches++; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place(mid_x, c.y, mid_z);
        const int16_t hint = recomp::get(rdram, racer, rp::surface_index);
        for (uint32_t k = 0; k < 12; k++) recomp::set(rdram, racer, rp::corner_points[k], 0x1234567);
        recomp::set(rdram, racer, rp::corner_contact_bits, (uint8_t)0xF);
        EXPECT_EQ(align(), c.want_result);
        EXPECT_EQ(searches, 0);
        EXPECT_EQ(recomp::get(rdram, racer, rp::surface_index), hint);
        EXPECT_EQ(y(), c.want_y);
        EXPECT_EQ(recomp::get(rdram, racer, rp::ground_clearance), c.want_clearance);
        EXPECT_EQ(recomp::get(rdram, racer, rp::state_flags) & state_flag::no_ground_contact, (uint32_t)c.want_result);
        EXPECT_EQ(recomp::get(rdram, racer, rp::corner_contact_bits), 0);
        for (uint32_t k = 0; k < 12; k++) EXPECT_EQ(recomp::get(rdram, racer, rp::corner_points[k]), 0x1234567);
        for (uint32_t i = 0; i < 4; i++)
            EXPECT_EQ(recomp::get(rdram, racer, rp::corner_ground_points[3 * i + 1]), ground);
    }
}

TEST_F(SurfaceContactTest, ProjectedPositionAboveTheBoard) {
    plant(flat());
    place(mid_x, ground, mid_z, 900);
    recomp::set(rdram, racer, rp::pitch, (int16_t)0);
    call(updateRacePlayerProjectedPosition, racer);
    EXPECT_EQ(recomp::get(rdram, racer, rp::projected_position[0]), mid_x);
    EXPECT_EQ(recomp::get(rdram, racer, rp::projected_position[1]), ground + 0xC0000);
    EXPECT_EQ(recomp::get(rdram, racer, rp::projected_position[2]), mid_z);
    recomp::set(rdram, racer, rp::pitch, (int16_t)1024); // board on end: up axis along the heading
    recomp::set(rdram, racer, rp::yaw, (int16_t)0);
    call(updateRacePlayerProjectedPosition, racer);
    EXPECT_EQ(recomp::get(rdram, racer, rp::projected_position[1]), ground);
    EXPECT_EQ(std::abs(recomp::get(rdram, racer, rp::projected_position[2]) - mid_z), 0xC0000);
}

} // namespace
