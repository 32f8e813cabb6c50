// Surface collision: the three resolvers on a hand-built square, the edge
// pushes on the working words, and bodies against the slanted walls of a
// generated grid course.
#include <cmath>
#include <random>

#include "course_surface_fixture.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace coursefix;
using namespace drimzel::courses;
namespace scratch = drimzel::courses::surface_scratch;

constexpr GameAddr out = 0x80300000u; // outDx, outDz, velX, velZ

enum class Form { position, velocity, kind };

struct Body {
    int32_t x, z, r;
    int32_t vx = 0, vz = 0;
};
struct Result {
    int32_t dx, dz, vx, vz;
};

class SurfaceCollisionTest : public testkit::GameTest {
protected:
    void SetUp() override {
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
    }

    Result resolve(Form form, const Body& b, int32_t kind = 0, int16_t surface = 0) {
        rdram.words(out, {0xDEAD, 0xDEAD, (uint32_t)b.vx, (uint32_t)b.vz});
        switch (form) {
        case Form::position:
            call(resolveRaceCourseSurfaceCollision, surface, b.x, b.z, b.r, out, out + 4);
            break;
        case Form::velocity:
            call(resolveRaceCourseSurfaceCollisionWithVelocity, surface, b.x, b.z, b.r, out, out + 4, out + 8,
                 out + 12);
            break;
        case Form::kind:
            call(resolveRaceCourseSurfaceCollisionWithNormal, surface, b.x, b.z, b.r, kind, out, out + 4, out + 8,
                 out + 12);
            break;
        }
        expect_stack_balanced();
        return {rdram.s32(out), rdram.s32(out + 4), rdram.s32(out + 8), rdram.s32(out + 12)};
    }
};

// The worked square: vertex0 (10, 0), vertex1 (0, 0), vertex2 (10, 10),
// vertex3 (0, 10) in asset units; links in the record's order.
CourseAsset square(std::array<int16_t, 4> links, uint16_t corner_flags = 0) {
    CourseAsset a;
    a.vertices = {{10, 0, 0}, {0, 0, 0}, {10, 0, 10}, {0, 0, 10}};
    a.surfaces.push_back({.links = links, .corners = {0, 1, 2, 3}, .corner_flags = corner_flags});
    return a;
}
constexpr std::array<int16_t, 4> all_walls = {-1, -1, -1, -1};
constexpr std::array<int16_t, 4> only_x0_wall = {0, 0, -1, 0}; // neighbour13: the line x = 0

TEST_F(SurfaceCollisionTest, ResolversOnTheSquare) {
    struct Case {
        const char* name;
        CourseAsset asset;
        Form form;
        int32_t kind;
        Body body;
        Result expected;
    };
    const Body worked{0x20000, 0xA0000, 0x60000, -0x10000, 0x8000};
    const std::vector<Case> cases = {
        {"position form", square(all_walls), Form::position, 0, worked, {0x40000, 0, -0x10000, 0x8000}},
        {"velocity form reverses the inward component",
         square(all_walls),
         Form::velocity,
         0,
         worked,
         {0x40000, 0, 0x10000, 0x8000}},
        {"kind 2 finds no wall", square(all_walls), Form::kind, 2, worked, {0, 0, -0x10000, 0x8000}},
        {"kind 1 acts as the velocity form", square(all_walls), Form::kind, 1, worked, {0x40000, 0, 0x10000, 0x8000}},
        {"only the low byte of the kind counts",
         square(all_walls),
         Form::kind,
         0x301,
         worked,
         {0x40000, 0, 0x10000, 0x8000}},
        {"d equal to -r does not move",
         square(all_walls),
         Form::velocity,
         0,
         {0x60000, 0xA0000, 0x60000, -0x10000, 0x8000},
         {0, 0, -0x10000, 0x8000}},
        {"a velocity leaving the wall keeps its across component",
         square(all_walls),
         Form::velocity,
         0,
         {0x20000, 0xA0000, 0x60000, 0x10000, 0x8000},
         {0x40000, 0, 0x10000, 0x8000}},
        {"kind 2 pushes only at -2 edges",
         square({-1, -3, -2, -1}),
         Form::kind,
         2,
         {0x20000, 0x20000, 0x60000},
         {0x40000, 0, 0, 0}},
        {"kind 1 pushes only at -1 edges",
         square({-1, -3, -2, -1}),
         Form::kind,
         1,
         {0x20000, 0x20000, 0x60000},
         {0, 0x40000, 0, 0}},
        {"an edge with a neighbour never pushes",
         square(only_x0_wall),
         Form::position,
         0,
         {0x60000, 0x10000, 0x60000},
         {0, 0, 0, 0}},
        {"past the end of a side wall without rounded corners the line goes on",
         square(only_x0_wall),
         Form::velocity,
         0,
         {-0x30000, 0x170000, 0x60000, -0x10000, 0},
         {0x90000, 0, 0x10000, 0}},
        {"past vertex3 with its bit clear the straight line pushes",
         square(only_x0_wall,
                course_surface::round_vertex1 | course_surface::round_vertex2 | course_surface::round_vertex0),
         Form::velocity,
         0,
         {-0x30000, 0x170000, 0x60000, -0x10000, 0},
         {0x90000, 0, 0x10000, 0}},
        {"the start and end walls have no rounded corners",
         square({-1, 0, 0, 0}, 0xF),
         Form::position,
         0,
         {-0x30000, 0x20000, 0x60000},
         {0, 0x40000, 0, 0}},
        // Walls 1 and 2 (z), then 3 and 4 (x): each later wall undoes part of
        // the earlier one's push, and none comes again.
        {"later walls work on the position earlier ones left",
         square(all_walls),
         Form::position,
         0,
         {0xA0000, 0xA0000, 0xC0000},
         {-0x20000, -0x20000, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        plant(rdram, &ctx, c.asset);
        const Result r = resolve(c.form, c.body, c.kind);
        EXPECT_EQ(r.dx, c.expected.dx);
        EXPECT_EQ(r.dz, c.expected.dz);
        EXPECT_EQ(r.vx, c.expected.vx);
        EXPECT_EQ(r.vz, c.expected.vz);
    }
}

// A body past vertex3 within r of it, on a side wall with bit 0x8: moved
// straight away from vertex3 to distance r, the velocity untouched.
TEST_F(SurfaceCollisionTest, RoundedCornerMovesRadially) {
    plant(rdram, &ctx, square(only_x0_wall, course_surface::round_vertex3));
    const int32_t corner_z = 10 << 17;
    for (Form form : {Form::position, Form::velocity}) {
        const Body b{-0x30000, corner_z + 0x20000, 0x60000, -0x10000, 0x4000};
        const Result r = resolve(form, b);
        const double x = b.x + r.dx, z = b.z + r.dz - corner_z;
        EXPECT_NEAR(std::hypot(x, z), b.r, 2.0);
        EXPECT_NEAR(std::atan2(z, x), std::atan2(0x20000, -0x30000), 1e-4);
        EXPECT_EQ(r.vx, b.vx);
        EXPECT_EQ(r.vz, b.vz);
    }
    // Far enough from the corner nothing moves.
    const Result far = resolve(Form::velocity, {-0x50000, corner_z + 0x40000, 0x60000, 1, 2});
    EXPECT_EQ(far.dx, 0);
    EXPECT_EQ(far.dz, 0);
}

// The edge pushes on the working words the resolvers hand them.
TEST_F(SurfaceCollisionTest, EdgePushesWorkOnTheWorkingWords) {
    auto place = [&](int32_t ex, int32_t ez, int32_t rx, int32_t rz, int32_t wx, int32_t wz) {
        rdram.w32(scratch::edge_x, (uint32_t)ex);
        rdram.w32(scratch::edge_z, (uint32_t)ez);
        rdram.w32(scratch::relative_x, (uint32_t)rx);
        rdram.w32(scratch::relative_z, (uint32_t)rz);
        rdram.w32(scratch::working_x, (uint32_t)wx);
        rdram.w32(scratch::working_z, (uint32_t)wz);
    };
    // The wall x = 0 run towards +z (the square's vertex1 -> vertex3).
    place(0, 0x140000, 0x20000, 0xA0000, 0x20000, 0xA0000);
    call(pushRaceCourseSurfaceBoundary, 0x60000);
    EXPECT_EQ(rdram.s32(scratch::relative_z), -0x20000); // d
    EXPECT_EQ(rdram.s32(scratch::edge_z), -0x40000);     // p
    EXPECT_EQ(rdram.s32(scratch::working_x), 0x60000);
    EXPECT_EQ(rdram.s32(scratch::working_z), 0xA0000);

    place(0, 0x140000, 0x20000, 0xA0000, 0x20000, 0xA0000);
    rdram.words(out, {(uint32_t)-0x10000, 0x8000});
    call(pushRaceCourseSurfaceBoundaryWithVelocity, out, out + 4, 0x60000);
    EXPECT_EQ(rdram.s32(scratch::working_x), 0x60000);
    EXPECT_EQ(rdram.s32(out), 0x10000);
    EXPECT_EQ(rdram.s32(out + 4), 0x8000);

    // Out of reach: d is stored, nothing moves, p is not written.
    place(0, 0x140000, 0x80000, 0xA0000, 0x80000, 0xA0000);
    call(pushRaceCourseSurfaceBoundary, 0x60000);
    EXPECT_EQ(rdram.s32(scratch::relative_z), -0x80000);
    EXPECT_EQ(rdram.s32(scratch::edge_z), 0x140000);
    EXPECT_EQ(rdram.s32(scratch::working_x), 0x80000);

    // An edge of length 0 pushes nothing.
    place(0, 0, 0x20000, 0xA0000, 0x20000, 0xA0000);
    call(pushRaceCourseSurfaceBoundaryWithVelocity, out, out + 4, 0x60000);
    EXPECT_EQ(rdram.s32(scratch::working_x), 0x20000);
    EXPECT_EQ(rdram.s32(scratch::working_z), 0xA0000);
    EXPECT_EQ(rdram.s32(out), 0x10000);
    expect_stack_balanced();
}

// A wall of length 0 in a resolver is passed over; the other walls act.
TEST_F(SurfaceCollisionTest, AWallOfLengthZeroIsSkipped) {
    CourseAsset a = square(all_walls);
    a.surfaces[0].corners[1] = 0; // vertex1 = vertex0: the first wall has no length
    plant(rdram, &ctx, a);
    const Result r = resolve(Form::velocity, {0x120000, 0xC0000, 0x60000, 0x10000, 0});
    EXPECT_EQ(r.dz, 0);
    EXPECT_EQ(r.dx, -0x40000); // the x = 10 wall
}

// Bodies against the slanted side walls of a sheared grid: a body reached
// by one wall ends r inside its line, and its speed is kept, both within
// the rounding of the Q12 unit vector.
TEST_F(SurfaceCollisionTest, GridWallsKeepBodiesRInside) {
    const GridCourse grid({.x0 = -2000,
                           .z0 = 3000,
                           .cell_width = 400,
                           .cell_length = 300,
                           .columns = 3,
                           .rows = 9,
                           .shear = 53,
                           .wall = -2});
    plant(rdram, &ctx, grid.asset());
    std::mt19937 random(1078);
    std::uniform_real_distribution<double> along(0.35, 0.65), reach(-0.9, 0.95), unit_range(-1.0, 1.0);
    for (int i = 0; i < 400; i++) {
        const uint32_t row = 1 + (uint32_t)(i % 7);
        const bool left = (i & 1) == 0;
        const GridCourse::Line wall = left ? grid.left_wall(row) : grid.right_wall(row);
        const auto k = grid.corners(row * 3 + (left ? 0 : 2));
        const double r = 0x60000;
        // A point on the wall line at a fraction of its length, then moved
        // across it so that its distance inside is below r.
        const double f = along(random);
        const auto a = left ? k[0] : k[1], b = left ? k[2] : k[3];
        const double inside = reach(random) * r;
        const double x = a.x + f * (b.x - a.x) + inside * wall.inward_x;
        const double z = a.z + f * (b.z - a.z) + inside * wall.inward_z;
        const Body body{(int32_t)std::lround(x), (int32_t)std::lround(z), (int32_t)r,
                        (int32_t)(unit_range(random) * 0x30000), (int32_t)(unit_range(random) * 0x30000)};
        const int16_t surface = (int16_t)(row * 3 + (left ? 0 : 2));
        const Result res = resolve(Form::kind, body, 2, surface);
        // The Q12 unit vector's direction is off by up to about 2/4096, which
        // tells along the whole edge from its origin.
        const double moved = std::hypot((double)res.dx, (double)res.dz);
        const double tolerance = 2.0 * (std::hypot(b.x - a.x, b.z - a.z) + moved + r) / 4096.0 + 2.0;
        ASSERT_NEAR(wall.distance_inside(body.x + res.dx, body.z + res.dz), r, tolerance) << i;
        const double speed = std::hypot((double)body.vx, (double)body.vz);
        ASSERT_NEAR(std::hypot((double)res.vx, (double)res.vz), speed, 2.0 * speed / 4096.0 + 2.0) << i;
    }
}

} // namespace
