// The course surface asset: its set-up from the slot-27 block, the walk from
// a hint, the search, the spawn transform and next surface, the height and
// terrain type under a point; generated grid courses against independent
// answers; damaged assets.
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "course_surface_fixture.hpp"
#include "drimzel/log.hpp"
#include "testkit/game_test.hpp"
#include "testkit/threads.hpp"

namespace {

using namespace coursefix;
using namespace drimzel::courses;

// Turns asset units into position units, which carry 17 fraction bits: pos(5) is 5 × 131072 =
// 0xA0000. The argument must stay below 16384, because 16384 × 131072 is 2^31 and no longer fits
// an int32_t; -16384 just does.
constexpr int32_t pos(double asset_units) { return (int32_t)(asset_units * 131072.0); }

class CourseSurfaceTest : public testkit::GameTest {
protected:
    // Table-driven tests call this again for each case, so that nothing planted by the case before
    // is left. The empty-slot case depends on that: it runs right after a whole asset was planted
    // in slot 27.
    void SetUp() override {
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
    }

    int32_t walk(int16_t hint, int32_t x, int32_t z) { return call(findRaceCourseSurfaceFromHint, hint, x, z); }
    int32_t height(int16_t surface, int32_t x, int32_t z) { return call(getRaceCourseSurfaceHeight, surface, x, z); }
    int32_t type(int16_t surface, int32_t x, int32_t z) { return call(getRaceCourseSurfaceType, surface, x, z); }
};

// 2 x 2 cells of 10 asset units: surfaces 0 and 1 from z 20 to 10 (x 0..10,
// 10..20), 2 and 3 from z 10 to 0.
GridLayout small_grid() { return {.x0 = 0, .z0 = 20, .cell_width = 10, .cell_length = 10, .columns = 2, .rows = 2}; }

TEST_F(CourseSurfaceTest, SetUpTakesTheCountsFromTheBlock) {
    const GridCourse grid(small_grid());
    const std::vector<uint8_t> bytes = grid.asset().bytes();
    // A grid of 2 x 2 cells has 3 x 3 corners and two triangles in each cell.
    const uint32_t nv = 9, nt = 8;

    // Each plant fills the slot its own way and also runs the set-up, so the counts and the log
    // can be checked as soon as it returns.
    struct Case {
        const char* name;
        std::function<void()> plant;
        SurfaceCounts counts;
        const char* line; // the diagnostic, "" for none
    };
    std::vector<Case> cases = {
        {"a whole asset", [&] { plant_bytes(rdram, &ctx, bytes); }, {nv, nt, 4}, ""},
        {"an empty slot", [&] { call(initRaceCourseSurfaceData); }, {}, "asset slot 27 is empty"},
        {"a block too short for its triangles",
         [&] {
             // The surfaces start at 6 + 6 × 9 + 8 × 8 = 124 and the triangles end at 122. Blocks
             // are rounded up to 16 bytes, so the 106 bytes left here become 112, still short of
             // 122. A cut of only 2 bytes would be rounded up to 128 and hold every triangle.
             std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (long)surfaces_offset(nv, nt) - 18);
             plant_bytes(rdram, &ctx, cut);
         },
         {},
         "too short for 9 vertices and 8 triangles"},
        {"a block too short for its vertex count",
         [&] {
             // The count is big-endian, so 0x40 0x00 reads as 16384 vertices, or 98304 bytes. The
             // triangle count would lie behind them, out of reach, which is why the message gives
             // 0 triangles.
             std::vector<uint8_t> cut = {0x40, 0x00, 1, 2, 3};
             plant_bytes(rdram, &ctx, cut);
         },
         {},
         "too short for 16384 vertices and 0 triangles"},
        {"indices past the counts",
         [&] {
             // Link 4 and corner 9 equal their counts, so they are the first values out of range.
             // One bad entry of each kind gives the three ones in the message. The counts stay as
             // they are: bad entries are reported but do not reject the asset.
             GridCourse bad(small_grid());
             bad.asset().surfaces[0].links[1] = 4;
             bad.asset().surfaces[1].corners[2] = 9;
             bad.asset().triangles[7].c = 200;
             plant_bytes(rdram, &ctx, bad.asset().bytes());
         },
         {nv, nt, 4},
         "1 links, 1 surfaces and 1 triangle entries name an index past"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The capture has to exist before plant runs, since the set-up writes its diagnostic
        // there.
        drimzel::log::Capture logged;
        c.plant();
        EXPECT_EQ(surface_counts().vertices, c.counts.vertices);
        EXPECT_EQ(surface_counts().triangles, c.counts.triangles);
        EXPECT_EQ(surface_counts().surfaces, c.counts.surfaces);
        // Exactly one line is allowed for a damaged asset and none for a whole one. This is an
        // ASSERT because the code below indexes the first line.
        ASSERT_EQ(logged.lines().size(), std::string(c.line).empty() ? 0u : 1u);
        if (!std::string(c.line).empty()) {
            EXPECT_NE(logged.lines()[0].text.find(c.line), std::string::npos) << logged.lines()[0].text;
        }
    }

    // The section pointers follow the block.
    SetUp();
    // With 9 vertices of 6 bytes and 8 triangles of 8 bytes the sections start at b + 2, b + 58
    // and b + 124.
    const GameAddr b = plant_bytes(rdram, &ctx, bytes);
    EXPECT_EQ(rdram.r32(course_surface_vertices), b + 2);
    EXPECT_EQ(rdram.r32(course_surface_triangles), b + 2 + 6 * nv + 2);
    EXPECT_EQ(rdram.r32(course_surfaces), b + 6 + 6 * nv + 8 * nt);
}

// Without surfaces every query has its answer for no ground.
TEST_F(CourseSurfaceTest, ACourseWithoutSurfacesAnswersNoGround) {
    call(initRaceCourseSurfaceData);
    plant_course_info(rdram, 0, {});
    EXPECT_EQ(walk(3, 0, 0), 0);
    EXPECT_EQ(call(findRaceCourseSurfaceAtPoint, 0, 0), 0);
    EXPECT_EQ(height(0, 0, 0), no_ground_height);
    EXPECT_EQ(type(0, 0, 0), 0);
    // Here -1 means no next surface. The walk and the search answer 0 instead, which a caller
    // cannot tell from a real surface 0.
    EXPECT_EQ(call(getRaceCourseNextSurface, (int16_t)0), -1);
}

TEST_F(CourseSurfaceTest, WalkFollowsTheLinksOfFailingEdges) {
    auto one_column = [](GridLayout& g) { g.columns = 1, g.rows = 3; };
    // layout_edit runs before the grid is built, so links and corners follow from it; asset_edit
    // runs on the finished asset, so its damage is not overwritten. A null edit leaves that stage
    // alone.
    struct Case {
        const char* name;
        std::function<void(GridLayout&)> layout_edit;
        std::function<void(CourseAsset&)> asset_edit;
        int16_t hint;
        double x, z; // asset units
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"a point inside the hint", nullptr, nullptr, 2, 5, 5, 2},
        {"two moves to a diagonal neighbour", nullptr, nullptr, 0, 15, 5, 3},
        {"on a shared edge, from the left", nullptr, nullptr, 0, 10, 15, 0},
        {"on a shared edge, from the right", nullptr, nullptr, 1, 10, 15, 1},
        // With an odd count a walk that swung across the edge would not end
        // where it started.
        {"on the edge of rows 0 and 1, from row 0", one_column, nullptr, 0, 5, 10, 0},
        {"on the edge of rows 0 and 1, from row 1", one_column, nullptr, 1, 5, 10, 1},
        {"beyond a -1 end with the other edges holding", nullptr, nullptr, 0, 5, 25, 0},
        {"beyond a -2 wall", [](GridLayout& g) { g.wall = -2; }, nullptr, 1, 25, 15, 1},
        {"beyond a -3 end", [](GridLayout& g) { g.ends = -3; }, nullptr, 3, 15, -5, 3},
        // Test 1 fails without a neighbour, test 3 fails with surface 0.
        {"a failing edge without a link falls through", nullptr, nullptr, 1, 5, 25, 0},
        {"a hint past the count starts at 0", nullptr, nullptr, 99, 15, 5, 3},
        {"a negative hint starts at 0", nullptr, nullptr, -1, 15, 5, 3},
        {"a link past the count is none", nullptr, [](CourseAsset& a) { a.surfaces[0].links[1] = 40; }, 0, 5, 5, 0},
        {"a link to a surface with a corner past the count is none", nullptr,
         [](CourseAsset& a) { a.surfaces[2].corners[0] = 99; }, 0, 5, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        GridLayout layout = small_grid();
        if (c.layout_edit) c.layout_edit(layout);
        GridCourse grid(layout);
        if (c.asset_edit) c.asset_edit(grid.asset());
        plant(rdram, &ctx, grid.asset());
        EXPECT_EQ(walk(c.hint, pos(c.x), pos(c.z)), c.expected);
        expect_stack_balanced();
    }
}

// Both hints are past the count of 4, yet only the first is logged. Running the set-up again on
// the same block rearms the note, so the third walk adds the second line.
TEST_F(CourseSurfaceTest, AHintPastTheCountIsNotedOncePerSetUp) {
    plant(rdram, &ctx, GridCourse(small_grid()).asset());
    drimzel::log::Capture logged;
    walk(7, 0, 0);
    walk(8, 0, 0);
    EXPECT_EQ(logged.lines().size(), 1u);
    call(initRaceCourseSurfaceData);
    walk(7, 0, 0);
    EXPECT_EQ(logged.lines().size(), 2u);
}

TEST_F(CourseSurfaceTest, SearchTestsSurfacesUpToTheLastIndex) {
    // One column of 8 surfaces, surface i from z 80 - 10 i down.
    const GridCourse grid({.x0 = 0, .z0 = 80, .cell_width = 10, .cell_length = 10, .columns = 1, .rows = 8});
    // Surface i spans z 80 - 10 i to 70 - 10 i, so its middle is 75 - 10 i: surface 5 runs from 30
    // to 20 with its centre at 25.
    auto centre_z = [](int i) { return pos(75 - 10 * i); };
    struct Case {
        const char* name;
        int16_t last;
        int32_t x, z, expected;
    };
    // The last index is inclusive and signed: read as unsigned, -1 would be clamped to the count
    // and surface 3 would be found. Edges count as inside and the search goes upward, so z 40, the
    // end of 3 and the start of 4, gives 3. A miss gives 0.
    const Case cases[] = {
        {"the last index is tested", 5, pos(5), centre_z(5), 5},
        {"one past it is not", 5, pos(5), centre_z(6), 0},
        {"a negative last index tests nothing", -1, pos(5), centre_z(3), 0},
        {"a last index past the count stops at the count", 100, pos(5), centre_z(7), 7},
        {"a point off the course", 7, pos(15), centre_z(2), 0},
        {"a point on the edge of 3 and 4 is in 3", 7, pos(5), pos(40), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        plant(rdram, &ctx, grid.asset(), {.last_surface_index = c.last});
        EXPECT_EQ(call(findRaceCourseSurfaceAtPoint, c.x, c.z), c.expected);
    }
}

TEST_F(CourseSurfaceTest, SpawnTransformAndNextSurface) {
    CourseAsset a;
    a.vertices = {{3, 4, 5}, {-16384, 16383, -1}, {0, 0, 0}, {1, 0, 1}};
    Surface s{.links = {-1, 1, -1, -1}, .corners = {0, 1, 2, 3}, .reference = 0, .angle = 0x400};
    a.surfaces.push_back(s);
    // s is reused, so what is not set again carries over: the third surface keeps the angle
    // -0x7FF, which is why its expected heading is 0x7FF although its reference vertex is
    // unusable.
    s.links = {0, -3, -1, -1};
    s.reference = 1;
    s.angle = -0x7FF;
    a.surfaces.push_back(s);
    s.links = {0, 9, -1, -1}; // a link past the count
    s.reference = 7;          // a reference vertex past the count
    a.surfaces.push_back(s);
    plant(rdram, &ctx, a);

    struct Case {
        int16_t surface;
        int32_t x, y, z;
        int16_t heading;
        int32_t next;
    };
    // The position is the reference vertex shifted left by 17, and -16384 lands exactly on the
    // lowest int32_t. The heading is the negated angle. The next surface is links[1]: a negative
    // code such as -3 is passed on unchanged, while 9, past the count, becomes -1.
    const Case cases[] = {
        {0, 3 << 17, 4 << 17, 5 << 17, -0x400, 1},
        {1, (int32_t)0x80000000u, 16383 << 17, -1 << 17, 0x7FF, -3},
        {2, 0, 0, 0, 0x7FF, -1},
        {3, 0, 0, 0, 0, -1}, // past the count
    };
    constexpr GameAddr out = 0x80300000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surface);
        // The filler shows that the zeros expected for surfaces 2 and 3 are really written and not
        // just left over.
        rdram.words(out, {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD});
        call(getRaceCourseSurfaceSpawnTransform, c.surface, out, out + 4, out + 8, out + 12);
        EXPECT_EQ(rdram.s32(out), c.x);
        EXPECT_EQ(rdram.s32(out + 4), c.y);
        EXPECT_EQ(rdram.s32(out + 8), c.z);
        EXPECT_EQ(rdram.s16(out + 12), c.heading);
        EXPECT_EQ(call(getRaceCourseNextSurface, c.surface), c.next);
    }
}

TEST_F(CourseSurfaceTest, HeightAndTypeOfTheChosenTriangle) {
    // Vertices 0..2 the worked triangle: A (0,0,0), B (10,5,0), C (0,0,10).
    // The surface's corners only need to exist.
    const std::vector<Vertex> vertices = {{0, 0, 0},  {10, 5, 0}, {0, 0, 10}, {0, 7, 0},  {10, 7, 0},
                                          {0, 7, 10}, {3, -1, 0}, {0, 0, 3},  {10, 0, 0}, {20, 5, 0},
                                          {0, 3, 0},  {20, 7, 0}, {0, 7, 20}};
    struct Case {
        const char* name;
        std::vector<Triangle> run;
        int32_t x, z;
        int32_t height, type;
    };
    // The plane is y = x / 2. At x 0x60000 (3 units) and z 0x40000 (2 units) the height is 1.5
    // units, 0x30000. The type byte 0xF0 is sign-extended to -16.
    const Triangle worked{0, 1, 2, (int8_t)0xF0, 0};
    // B-C is the line x + z = 10, so 9 + 2 lies outside and 5 + 5 on it still counts as inside. A
    // last field of 1 skips the A-B test. Heights truncate toward zero: -1/3 gives 0, where
    // rounding down would give -1. The edge-on triangle has no area in x and z, so A's height of 3
    // stands in for a plane.
    const std::vector<Case> cases = {
        {"worked example", {worked}, 0x60000, 0x40000, 0x30000, -16},
        {"truncated, not rounded down", {worked}, 0x60001, 0x40000, 0x30000, -16},
        {"beyond B-C", {worked}, 0x120000, 0x40000, no_ground_height, 0},
        {"on the A-B edge", {worked}, 0x60000, 0, 0x30000, -16},
        {"on the B-C edge", {worked}, 0xA0000, 0xA0000, 0x50000, -16},
        {"beyond A-B", {worked}, 0x60000, -0x40000, no_ground_height, 0},
        {"beyond A-B with the edge skipped", {{0, 1, 2, 4, 1}}, 0x60000, -0x40000, 0x30000, 4},
        {"beyond C-A is never tested", {worked}, -0x40000, 0x40000, -0x20000, -16},
        {"a level triangle", {{3, 4, 5, 1, 0}}, 0x12345, 0x23456, 7 << 17, 1},
        {"a third of a unit below A gives A", {{0, 6, 7, 0, 0}}, 1, 1, 0, 0},
        {"the first triangle that holds the point", {{3, 4, 5, 2, 0}, worked}, 0x60000, 0x40000, 7 << 17, 2},
        {"a later triangle when the first refuses",
         {{0, 1, 2, 3, 0}, {3, 11, 12, 5, 0}},
         0x120000,
         0x40000,
         7 << 17,
         5},
        {"an empty run", {}, 0x60000, 0x40000, no_ground_height, 0},
        {"an edge-on triangle gives A's height", {{10, 8, 9, 6, 0}}, 0x60000, 0, 3 << 17, 6},
        {"a triangle with a vertex past the count", {{0, 1, 40, 6, 0}}, 0x60000, 0x40000, no_ground_height, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CourseAsset a;
        a.vertices = vertices;
        a.triangles = c.run;
        // end is exclusive, so an empty run has first and end both 0.
        a.surfaces.push_back({.corners = {0, 1, 2, 2}, .first = 0, .end = (uint16_t)c.run.size()});
        plant(rdram, &ctx, a);
        EXPECT_EQ(height(0, c.x, c.z), c.height);
        EXPECT_EQ(type(0, c.x, c.z), c.type);
        expect_stack_balanced();
    }

    // A run that reaches past the triangle count and one that starts after
    // its end hold nothing beyond the asset.
    for (const auto& [first, end] : {std::pair{0, 9}, std::pair{1, 0}}) {
        SCOPED_TRACE(first);
        SetUp();
        CourseAsset a;
        a.vertices = vertices;
        a.triangles = {{3, 4, 5, 1, 0}};
        a.surfaces.push_back({.corners = {0, 1, 2, 2}, .first = (uint16_t)first, .end = (uint16_t)end});
        plant(rdram, &ctx, a);
        // The run 0..9 still finds the one real triangle and stops at the count; the run 1..0
        // holds none.
        EXPECT_EQ(height(0, 0x60000, 0x40000), first == 0 ? 7 << 17 : no_ground_height);
    }
}

// Random points off the edges of a sheared grid over a height field: the
// walk from any hint ends where a crossing count puts the point, and the
// height lies within one position unit of the triangle's plane.
TEST_F(CourseSurfaceTest, GridCoursesAgreeWithIndependentAnswers) {
    // The heights run from -450 to 449. The subtraction is unsigned and wraps, and the cast to
    // int16_t brings the sign back: corner (0, 0) gives -450.
    const GridLayout layout{
        .x0 = -3000,
        .z0 = 2000,
        .cell_width = 170,
        .cell_length = 230,
        .columns = 7,
        .rows = 12,
        .shear = 37,
        .height = [](uint32_t c, uint32_t r) { return (int16_t)((c * 397 + r * 211) % 900 - 450); }};
    const GridCourse grid(layout);
    plant(rdram, &ctx, grid.asset());
    // The fixed seed makes a failure repeat with the same points and hints.
    std::mt19937 random(78);
    std::uniform_real_distribution<double> fraction(0.02, 0.98);
    std::uniform_int_distribution<int> surface(0, (int)grid.surface_count() - 1);
    for (int i = 0; i < 2000; i++) {
        const int s = surface(random);
        double u = fraction(random), w = fraction(random);
        // u + w below 1 is the half of the cell at k[0], above 1 the other half. Near the
        // diagonal, rounding to whole position units could move the point to the other triangle,
        // so those draws are skipped.
        if (std::abs(u + w - 1.0) < 0.02) continue; // off the diagonal
        const auto k = grid.corners((uint32_t)s);
        const double x = k[0].x + u * (k[1].x - k[0].x) + w * (k[2].x - k[0].x);
        const double z = k[0].z + u * (k[1].z - k[0].z) + w * (k[2].z - k[0].z);
        const int32_t ix = (int32_t)std::lround(x), iz = (int32_t)std::lround(z);
        // Checks the generated point itself first, so that a failure further down is the walk's
        // and not the test's.
        ASSERT_EQ(grid.surface_at(ix, iz), s);
        const int16_t hint = (int16_t)surface(random);
        const int32_t found = walk(hint, ix, iz);
        ASSERT_EQ(found, s) << "from " << hint << " at " << ix << ", " << iz;
        const double plane = *grid.plane_height(ix, iz);
        // The height is truncated to a whole position unit, hence the tolerance of 1.
        ASSERT_NEAR(height((int16_t)found, ix, iz), plane, 1.0) << ix << ", " << iz;
    }
}

// Links that lead round in a circle: each of two identical surfaces sends a
// point beyond its start edge to the other.
TEST_F(CourseSurfaceTest, ALinkCycleEnds) {
    CourseAsset a;
    a.vertices = {{10, 0, 0}, {0, 0, 0}, {10, 0, 10}, {0, 0, 10}};
    // The start edge runs along z 0 with the surface on its positive side, so z -5 fails that test
    // in both surfaces and each link leads to the other.
    a.surfaces.push_back({.links = {1, -1, -1, -1}, .corners = {0, 1, 2, 3}});
    a.surfaces.push_back({.links = {0, -1, -1, -1}, .corners = {0, 1, 2, 3}});
    plant(rdram, &ctx, a);
    int32_t found = -1;
    // A walk that never ends cannot be stopped from inside, so it runs on its own thread. found is
    // read only after the join.
    std::thread walker([&] { found = walk(0, pos(5), pos(-5)); });
    testkit::join_or_abort([&] { walker.join(); }, "the walk round a link cycle did not end");
    EXPECT_EQ(found, 0); // two moves: 0, 1, 0
}

// A block cut short of its counts while the rest of the asset lies right
// after it: nothing after the block is read.
TEST_F(CourseSurfaceTest, NothingPastTheBlockIsRead) {
    const GridCourse grid(small_grid());
    const std::vector<uint8_t> bytes = grid.asset().bytes();
    // Blocks are 16-byte multiples: the cut lands inside the third surface.
    const uint32_t cut = 192;
    // The block is allocated by hand at 192 bytes, and the whole asset is then written over its
    // end, so the missing surfaces lie in memory as plausible data that a read past the block
    // would pick up.
    const int32_t handle = call(allocRelocatableHeapBlock, cut);
    rdram.w16(drimzel::assets::slot_address(surface_asset_slot), (uint16_t)handle);
    const GameAddr b = (GameAddr)call(getRelocatableHeapBlockBase, handle);
    rdram.bytes(b, bytes);
    call(initRaceCourseSurfaceData);
    // 192 - 124 leaves 68 bytes, room for two whole surfaces and part of a third; the partial one
    // does not count.
    const uint32_t whole = (cut - surfaces_offset(9, 8)) / course_surface::size;
    ASSERT_EQ(surface_counts().surfaces, whole);
    ASSERT_EQ(whole, 2u);
    // Surface 3 lies past the block: a point in it is beyond its link.
    plant_course_info(rdram, 0, {});
    // The point lies in surface 3. From 0 the end edge fails, but link 2 is now past the count, so
    // the walk falls through to the side edge and moves to 1. There link 3 is past the count too,
    // and the walk stays.
    EXPECT_EQ(walk(0, pos(15), pos(5)), 1);
    EXPECT_EQ(walk(3, pos(15), pos(5)), 1); // hint 3 counts as 0
    // Unlike the walk, the height does not replace an index past the count with 0; it answers no
    // ground.
    EXPECT_EQ(height(3, pos(15), pos(5)), no_ground_height);
    EXPECT_EQ(call(findRaceCourseSurfaceAtPoint, pos(15), pos(5)), 0);
}

} // namespace
