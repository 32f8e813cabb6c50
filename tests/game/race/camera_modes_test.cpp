// The race camera modes through a synthetic mode table: each entry installs
// its per-frame function and runs it at once; the per-frame step limits of
// the follow, chase, orbit and scripted cameras over fake racers and a fake
// ground; what the freeze byte keeps in each mode; the transitions' rows.
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "game/courses/race_course_info.hpp"
#include "game/race/camera_modes.hpp"
#include "testkit/race.hpp"

namespace {

using testkit::GameAddr;
using testkit::race::camera_at;
using testkit::race::FakeGround;
using testkit::race::racer_at;
using testkit::race::read_array;
using testkit::race::Vec3;
using testkit::race::write_array;
using rc = drimzel::race::race_camera;
using rp = drimzel::racers::race_player;
namespace race = drimzel::race;
namespace courses = drimzel::courses;
namespace vram = drimzel::race::vram;
namespace flag = drimzel::racers::state_flag;

// Positions and distances are 16.16 fixed point: 0x10000 is one unit and 0x458000 is 69.5.
// Expected values below mix n * unit with raw hex where a fraction matters.
constexpr int32_t unit = 0x10000;
// Stand-alone code address that SetUp binds to the no-op update and stores as entry 0 of the mode
// table, so a camera in mode 0 has something callable.
constexpr GameAddr standing = 0x80E65000u;

// The synthetic mode table of these tests (docs/game/race.md).
enum Mode : uint16_t {
    // Values index the mode table filled in SetUp. The two rotation modes share one entry
    // function, as do the two position modes; the mode number then picks the transition row, so
    // the numbers matter beyond the table lookup.
    follow = 1,
    chase = 2,
    course_start = 3,
    fixed_position = 4,
    intro_pan = 6,
    replay = 7,
    rotation = 8,
    rotation_second = 9,
    position = 16,
    position_second = 17,
    static_follow = 29,
    menu_preview = 31,
};

// Ties a function's game address to its recompiled body. SetUp registers the pair so that calls
// through the mode table and the record's update_function resolve, and the name is the key into
// the manifest in the address test.
struct ModeFunction {
    uint32_t address;
    recomp_func_t function;
    const char* name;
};
// One identifier gives the address constant, the function and the manifest key, so the three
// cannot drift apart. It is expanded unqualified, which is why the vram namespace alias has to be
// in place above.
#define MODE_FUNCTION(name)                                                                                            \
    { vram::name, name, #name }
// A function reached through the mode table or update_function needs a row here. The finish orbit
// has a per-frame row but no entry function: the chase installs it itself when the results are
// shown.
const ModeFunction mode_functions[] = {
    MODE_FUNCTION(initRaceCameraFollowPlayer),
    MODE_FUNCTION(updateRaceCameraFollowPlayer),
    MODE_FUNCTION(initRaceCameraChase),
    MODE_FUNCTION(updateRaceCameraChase),
    MODE_FUNCTION(updateRaceCameraFinishOrbit),
    MODE_FUNCTION(initRaceCameraCourseStart),
    MODE_FUNCTION(updateRaceCameraCourseStart),
    MODE_FUNCTION(initRaceCameraFixedPositionFollow),
    MODE_FUNCTION(updateRaceCameraFixedPositionFollow),
    MODE_FUNCTION(initRaceCameraReplayPosition),
    MODE_FUNCTION(updateRaceCameraReplayPosition),
    MODE_FUNCTION(initRaceCameraStaticFollow),
    MODE_FUNCTION(updateRaceCameraStaticFollow),
    MODE_FUNCTION(initRaceCameraMenuPreview),
    MODE_FUNCTION(updateRaceCameraMenuPreview),
    MODE_FUNCTION(initRaceCameraIntroPan),
    MODE_FUNCTION(updateRaceCameraIntroPan),
    MODE_FUNCTION(initRaceCameraRotationTransition),
    MODE_FUNCTION(updateRaceCameraRotationTransition),
    MODE_FUNCTION(initRaceCameraPositionTransition),
    MODE_FUNCTION(updateRaceCameraPositionTransition),
};
#undef MODE_FUNCTION

// Sector preferences and the angle offsets of the chase, made up.
constexpr uint8_t preferences[8] = {3, 4, 2, 5, 1, 6, 0, 7};
// One offset for each of the eight preference slots and a ninth for when all eight sectors are
// taken. The values differ, so the angle the camera turns towards tells which slot was chosen.
constexpr int16_t offsets[9] = {0x010, 0x120, 0x230, 0x340, 0x450, 0x560, 0x670, 0x780, 0x7F0};

class CameraModeTest : public testkit::GameTest {
protected:
    // Builds the state the tests start from: math tables, callable functions, the mode table, the
    // chase data, one racer and a low ground. Modes that are not assigned below keep address 0 in
    // the table, so a test may select just the modes listed here.
    void SetUp() override {
        testkit::load_fixed_math_tables(rdram);
        for (const ModeFunction& f : mode_functions) testkit::register_function(f.address, f.function);
        std::array<GameAddr, race::camera_mode_count> table{};
        table[follow] = vram::initRaceCameraFollowPlayer;
        table[chase] = vram::initRaceCameraChase;
        table[course_start] = vram::initRaceCameraCourseStart;
        table[fixed_position] = vram::initRaceCameraFixedPositionFollow;
        table[intro_pan] = vram::initRaceCameraIntroPan;
        table[replay] = vram::initRaceCameraReplayPosition;
        table[rotation] = table[rotation_second] = vram::initRaceCameraRotationTransition;
        table[position] = table[position_second] = vram::initRaceCameraPositionTransition;
        table[static_follow] = vram::initRaceCameraStaticFollow;
        table[menu_preview] = vram::initRaceCameraMenuPreview;
        table[0] = standing; // the cameras of other racers stand
        testkit::register_function(standing, noopRaceCameraUpdate);
        testkit::race::write_camera_modes(rdram, table);
        for (uint32_t k = 0; k < 8; k++) rdram.w8(race::chase_sector_preferences + k, preferences[k]);
        // Entries are 16 bits wide, hence the stride of 2; the sector preferences above are single
        // bytes.
        for (uint32_t k = 0; k < 9; k++) rdram.w16(race::chase_angle_offsets + 2 * k, (uint16_t)offsets[k]);
        rdram.w8(race::racer_count, 1);
        call(resetRaceCameras);
        ground.install();
    }

    // Racer n standing at p, its projected point 12 units ahead of it.
    void place(uint32_t n, Vec3 p, int16_t heading = 0, uint32_t flags = 0) {
        // The projected point is overwritten with p after the racer is placed, so it coincides
        // with the racer. That lets the tests expect look_at to equal the position they passed in,
        // whatever the heading.
        racers.place(n, p, heading, 0);
        write_array(rdram, racer_at(n), rp::projected_position, p);
        rdram.w32(racer_at(n), rp::state_flags, flags);
    }
    void set_flags(uint32_t n, uint32_t flags) { rdram.w32(racer_at(n), rp::state_flags, flags); }
    void pose(Vec3 eye, Vec3 look_at, uint32_t n = 0) {
        write_array(rdram, camera_at(n), rc::eye, eye);
        write_array(rdram, camera_at(n), rc::look_at, look_at);
    }
    // Only requests the mode. The entry function runs in the next frame(), so state seeded between
    // select() and frame() is still seen by the entry.
    void select(uint16_t mode, uint32_t n = 0) { call(setRaceCameraModeForced, (uint16_t)n, mode); }
    // One pass of the game's own camera update over the records, followed by a check that the
    // recompiled code restored the stack pointer. Going through here instead of calling a mode
    // function directly also covers the dispatch and the view build.
    void frame() {
        call(updateRaceCameras);
        expect_stack_balanced();
    }
    void frames(int count) {
        for (int i = 0; i < count; i++) frame();
    }
    Vec3 eye(uint32_t n = 0) const { return read_array(rdram, camera_at(n), rc::eye); }
    Vec3 look_at(uint32_t n = 0) const { return read_array(rdram, camera_at(n), rc::look_at); }
    int32_t s32(recomp::Field<int32_t> f, uint32_t n = 0) const { return rdram.s32(camera_at(n), f); }
    int16_t s16(recomp::Field<int16_t> f, uint32_t n = 0) const { return rdram.s16(camera_at(n), f); }
    uint32_t update(uint32_t n = 0) const { return rdram.r32(camera_at(n), rc::update_function); }
    // The result is in raw fixed-point steps, not units, so callers compare it with values such as
    // 48.0 * unit. The horizontal form drops the height difference, which the chase controls
    // separately from its radius.
    double distance(const Vec3& a, const Vec3& b, bool horizontal) const {
        double dx = (double)a[0] - b[0], dy = horizontal ? 0.0 : (double)a[1] - b[1], dz = (double)a[2] - b[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    void freeze(bool on) { rdram.w8(race::pause_flag, on ? 1 : 0); }

    testkit::race::FakeRacers racers{rdram};
    // Far below the positions used by most tests, so the ground clamp stays out of their results.
    // A test that assigns another ground must call install() again, as SetUp installed the first
    // one.
    FakeGround ground = FakeGround::flat(-100 * unit);
};

// The addresses the mode table and updateFunction hold are the functions'
// own, as the build's manifest places them.
TEST_F(CameraModeTest, ModeFunctionsSitAtTheirAddresses) {
    const std::map<std::string, GameAddr> address = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    for (const ModeFunction& f : mode_functions) {
        // Stops before at(), which would throw on a missing name and hide which function is
        // absent.
        ASSERT_TRUE(address.count(f.name)) << f.name;
        EXPECT_EQ(address.at(f.name), f.address) << f.name;
    }
}

// Each entry installs its per-frame function and runs it in the same frame.
TEST_F(CameraModeTest, EntriesInstallTheirPerFrameFunctionAndRunIt) {
    struct Case {
        uint16_t mode;
        uint32_t per_frame;
    };
    const Case cases[] = {
        {follow, vram::updateRaceCameraFollowPlayer},
        {chase, vram::updateRaceCameraChase},
        {course_start, vram::updateRaceCameraCourseStart},
        {fixed_position, vram::updateRaceCameraFixedPositionFollow},
        {intro_pan, vram::updateRaceCameraIntroPan},
        {replay, vram::updateRaceCameraReplayPosition},
        {rotation, vram::updateRaceCameraRotationTransition},
        {position, vram::updateRaceCameraPositionTransition},
        {static_follow, vram::updateRaceCameraStaticFollow},
        {menu_preview, vram::updateRaceCameraMenuPreview},
    };
    // The transitions read their length from their row, so both rows need a duration before the
    // loop reaches those modes.
    rdram.w16(race::position_transition::row(position), race::position_transition::duration, 1);
    rdram.w16(race::rotation_transition::row(rotation), race::rotation_transition::duration, 1);
    place(0, {0, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        pose({5 * unit, 7 * unit, 90 * unit}, {unit, 0, 0});
        // A marker no built view would yield from this pose. If it is still there after the frame,
        // the view was not rebuilt.
        write_array(rdram, camera_at(0), rc::view_translation, {1, 2, 3});
        select(c.mode);
        frame();
        // A single frame has passed since select(), so finding the per-frame address here shows
        // that the entry replaced itself at once.
        EXPECT_EQ(update(), c.per_frame);
        EXPECT_NE(read_array(rdram, camera_at(0), rc::view_translation), (Vec3{1, 2, 3})); // the view was built
    }
}

// ---- Follow-player ----

TEST_F(CameraModeTest, FollowEntryPlacesTheEyeBehindOrInFront) {
    // Heading 0 with the flag clear puts the eye on the +z side of the racer, and with
    // switch_stance on the -z side. The rest of the result is the same for both.
    for (uint32_t flags : {0u, flag::switch_stance}) {
        SCOPED_TRACE(flags);
        place(0, {10 * unit, 20 * unit, 30 * unit}, 0, flags);
        // Arbitrary non-zero value, so the zero expected below shows that the entry clears the
        // field.
        rdram.w32(camera_at(0), rc::orbit_distance, 0x123456);
        select(follow);
        frame();
        const int32_t side = flags ? -1 : 1;
        EXPECT_EQ(look_at(), (Vec3{10 * unit, 20 * unit, 30 * unit}));
        // 64 units out, then the band carries it to 69.5.
        Vec3 e = eye();
        EXPECT_EQ(e[0], 10 * unit);
        // 0x458000 is 69.5 units, the near end of the 69.5 to 70 unit band. With z = 30 the eye
        // lands at 99.5, or at -39.5 with the flag set.
        EXPECT_EQ(e[2], 30 * unit + side * 0x458000);
        EXPECT_EQ(s32(rc::eye_raise), 0x12C0000);
        EXPECT_EQ(s32(rc::orbit_distance), 0);
        EXPECT_EQ(read_array(rdram, camera_at(0), rc::listener_position), racers.position(0));
    }
}

// One frame from a chosen record: the lift and the pull-back steps, the
// minimum distance and the band, the ground clamp.
TEST_F(CameraModeTest, FollowStepLimits) {
    struct Case {
        const char* what;
        uint32_t flags;
        int32_t raise, orbit;
        int32_t raise_after, orbit_after;
    };
    // The goals are a lift of 0x12C0000 and a pull-back of 0 normally, and 0 and 0x280000 under
    // trick_pose. Moves towards the normal goals are capped at fixed steps, while moves towards
    // the trick goals take a sixth of the gap: 0x12C0000 / 6 is 0x320000, and 7 / 6 truncates to
    // 1, leaving 6.
    const Case cases[] = {
        {"lift rises by 0x96000 at most", 0, 0, 0, 0x96000, 0},
        {"lift reaches its goal", 0, 0x12C0000 - 0x50000, 0, 0x12C0000, 0},
        {"lift sinks a sixth", flag::trick_pose, 0x12C0000, 0x280000, 0x12C0000 - 0x320000, 0x280000},
        {"a sixth truncates", flag::trick_pose, 7, 0x280000, 6, 0x280000},
        // The gap wraps to 0x80000000: an unsigned sixth of it, subtracted.
        {"unsigned sixth", 0, (int32_t)0x812C0000u, 0, (int32_t)(0x812C0000u - 0x15555555u), 0},
        {"band grows back by 0x14000", 0, 0x12C0000, 0x280000, 0x12C0000, 0x280000 - 0x14000},
        {"band regrows the rest", 0, 0x12C0000, 0x10000, 0x12C0000, 0},
        {"band shrinks a sixth", flag::trick_pose, 0, 0, 0, 0x280000 / 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(0, {0, 0, 0}, 0, c.flags);
        // 0x460000 is 70 units, the far end of the unshortened band.
        pose({0, 0, 0x460000}, {0, 0, 0});
        rdram.w32(camera_at(0), rc::eye_raise, (uint32_t)c.raise);
        rdram.w32(camera_at(0), rc::orbit_distance, (uint32_t)c.orbit);
        // Installs the per-frame function directly. Selecting the mode would run the entry first,
        // which resets the lift and pull-back seeded above.
        rdram.w32(camera_at(0), rc::update_function, vram::updateRaceCameraFollowPlayer);
        frame();
        EXPECT_EQ(s32(rc::eye_raise), c.raise_after);
        EXPECT_EQ(s32(rc::orbit_distance), c.orbit_after);
    }
}

TEST_F(CameraModeTest, FollowDistanceAndGround) {
    // Runs a single per-frame step from a given eye with the look-at point at the origin, so the
    // returned eye is also the offset from the target. The entry is bypassed to keep the chosen
    // eye and orbit distance.
    auto run = [&](Vec3 e, uint32_t flags, int32_t orbit = 0) {
        place(0, {0, 0, 0}, 0, flags);
        pose(e, {0, 0, 0});
        // The band is shortened by the value stored before the frame. With 0x10000 the far end is
        // 70 - 1 = 69 units, 0x450000, although the same frame already grows the stored distance
        // back to 0.
        rdram.w32(camera_at(0), rc::orbit_distance, (uint32_t)orbit);
        rdram.w32(camera_at(0), rc::update_function, vram::updateRaceCameraFollowPlayer);
        frame();
        return eye();
    };
    // Beyond the band: pulled in to 70 units on the same line.
    EXPECT_EQ(run({0, 0, 100 * unit}, 0), (Vec3{0, 0, 0x460000}));
    // Inside the band: left alone.
    EXPECT_EQ(run({0, 0, 0x45C000}, 0), (Vec3{0, 0, 0x45C000}));
    // The band shortened by orbitDistance.
    EXPECT_EQ(run({0, 0, 0x45C000}, 0, 0x10000), (Vec3{0, 0, 0x450000}));
    // Too close horizontally: out to 64 units, then to the band's near end.
    EXPECT_EQ(run({-3 * unit, 0, 0}, 0), (Vec3{-0x458000, 0, 0}));
    // Straight above (h = 0): pushed along -z, dz taken as 1.
    Vec3 e = run({0, 10 * unit, 0}, 0);
    // Two corrections act in turn. The minimum distance puts the eye 64 units out horizontally
    // with its height of 10 kept, about 64.78 units away in a straight line. That is short of
    // 69.5, so the whole offset is scaled by 69.5 / 64.78, giving about -68.67 in z and 10.73 in
    // y.
    const double dist = std::sqrt(64.0 * 64.0 + 10.0 * 10.0) * unit;
    EXPECT_EQ(e[0], 0);
    EXPECT_NEAR(e[2], -0x400000 * (double)0x458000 / dist, 2.0);
    EXPECT_NEAR(e[1], 10 * unit * (double)0x458000 / dist, 2.0);

    // The ground: at most 4 units below it, unless flag 0x1000.
    ground = FakeGround::flat(50 * unit);
    // Reinstalled because the object was replaced; its lookup count starts afresh, which the
    // checks below rely on.
    ground.install();
    // The eye at height 0 is 50 units under this ground and is raised to 50 - 4 = 46.
    EXPECT_EQ(run({0, 0, 0x45C000}, 0)[1], 46 * unit);
    EXPECT_EQ(ground.lookups, 1u);
    EXPECT_EQ(run({0, 0, 0x45C000}, flag::no_finish)[1], 0);
    // The count is unchanged, so with the flag set the ground is not even queried, rather than
    // queried and ignored.
    EXPECT_EQ(ground.lookups, 1u);
}

// Under flag 0x800 over a racer standing still the eye settles 29.5..30
// units from the look-at point with the lift gone; cleared, it recovers.
TEST_F(CameraModeTest, FollowTrickPoseShrinksTheBand) {
    place(0, {4 * unit, 2 * unit, -9 * unit}, 0x234);
    select(follow);
    frame();
    set_flags(0, flag::trick_pose);
    // Sixth steps close the gap geometrically, so 120 frames are ample for them to reach the point
    // where the truncated step is 0.
    frames(120);
    const double d = distance(eye(), look_at(), false);
    // The trick pull-back of 0x280000 is 40 units, which moves the 69.5 to 70 band to 29.5 to 30.
    // The margin of 8 raw steps covers a pull-back that stops up to 5 short, plus rounding.
    EXPECT_GE(d, 0x1D8000 - 8);
    EXPECT_LE(d, 0x1E0000 + 8);
    // A sixth of a gap below 6 is 0: both stop within 5 of their goals.
    EXPECT_LE(s32(rc::eye_raise), 5);
    EXPECT_GE(s32(rc::orbit_distance), 0x280000 - 5);
    set_flags(0, 0);
    // Exactly the frames a full recovery takes: 32 * 0x96000 is 0x12C0000 and 32 * 0x14000 is
    // 0x280000. A smaller step in either field would leave it short of its goal here.
    frames(32);
    EXPECT_EQ(s32(rc::orbit_distance), 0);
    EXPECT_EQ(s32(rc::eye_raise), 0x12C0000);
}

// ---- Chase and the finish orbit ----

TEST_F(CameraModeTest, ChaseSectorsAndTurn) {
    const int16_t heading = 0x500;
    // The chase measures its sectors and its offsets from 0x300 behind the heading value, here
    // 0x200. A full turn is 0x1000 angle units.
    const int16_t ref = heading - 0x300;
    struct Case {
        const char* what;
        std::vector<Vec3> others;
        bool same_sector_list; // every preference entry is sector of the first other
        uint32_t slot;
    };
    // With no racer within range the first preference is free, so slot 0 applies; 61 units is
    // already out of range. A single racer can fill one sector only, so the last case makes all
    // eight preferences name that sector, which forces the ninth offset.
    const Case cases[] = {
        {"nobody near", {}, false, 0},
        {"far racers do not count", {{0, 0, 61 * unit}, {61 * unit, 0, 0}}, false, 0},
        {"all occupied", {{0, 0, 20 * unit}}, true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(0, {0, 0, 0}, heading);
        for (uint32_t j = 0; j < c.others.size(); j++) place(j + 1, c.others[j]);
        // The count must include the placed racers, or the chase would not take them into account.
        rdram.w8(race::racer_count, (uint8_t)(1 + c.others.size()));
        if (c.same_sector_list) {
            // Repeats the sector rule: a turn is cut into eight sectors of 0x200. Adding 0x900,
            // half a turn plus half a sector, centres sector 4 on the reference, so a from -0x100
            // to 0xFF gives 4 and a = 0x300 gives 0xC00 >> 9 = 6.
            int32_t a = (int32_t)call(calculateFixedAngleFromDeltaXZ, c.others[0][0], c.others[0][2]) - ref;
            for (uint32_t k = 0; k < 8; k++)
                rdram.w8(race::chase_sector_preferences + k, (uint8_t)(((uint32_t)(a + 0x900) & 0xFFF) >> 9));
        }
        pose({0, 0, 40 * unit}, {0, 0, 0});
        // Taken from the game's own angle function, so the expectation does not hard-code the
        // angle convention or the table's rounding.
        int32_t current = (int32_t)call(calculateFixedAngleBetweenXZPoints, 0, 0, 0, 40 * unit);
        // Masking brings the difference into 0 to 0xFFF. Up to 0x800 counts as a positive turn;
        // above it the short way is negative, so 0xFF0 becomes -0x10 and fits under the limit of
        // 32.
        int32_t diff = (ref + offsets[c.slot] - current) & 0xFFF;
        int32_t step = diff <= 0x800 ? std::min(diff, 32) : std::max(diff - 0x1000, -32);
        rdram.w32(camera_at(0), rc::update_function, vram::updateRaceCameraChase);
        frame();
        EXPECT_EQ(s16(rc::orbit_angle), (int16_t)(current + step));
        // The last case overwrites the preferences, so they are put back after each case to keep
        // the cases independent of their order.
        for (uint32_t k = 0; k < 8; k++) rdram.w8(race::chase_sector_preferences + k, preferences[k]);
    }
}

// The turn is at most 32 angle units the short way; exactly half a turn
// away goes the positive way.
TEST_F(CameraModeTest, ChaseTurnsTheShortWay) {
    place(0, {0, 0, 0}, 0);
    pose({0, 0, 40 * unit}, {0, 0, 0});
    const int32_t current = (int32_t)call(calculateFixedAngleBetweenXZPoints, 0, 0, 0, 40 * unit);
    // Where the chase would aim with the unmodified first offset: -0x300 + 0x10 = -0x2F0. With
    // heading 0 and no other racer, slot 0 is the one in use.
    const int32_t desired0 = (int16_t)(0 - 0x300) + offsets[0];
    for (int32_t gap : {5, 32, 33, 0x800, 0x801, -5, -32, -40}) {
        SCOPED_TRACE(gap);
        // Shifts the first offset so that the desired angle becomes exactly current + gap; the
        // -0x300 of the reference cancels out. This tests gaps directly, without hunting for
        // headings that produce them.
        rdram.w16(race::chase_angle_offsets, (uint16_t)(offsets[0] + (current + gap - desired0)));
        // Each frame moves the eye, so it is put back to keep current valid for the next gap.
        pose({0, 0, 40 * unit}, {0, 0, 0});
        rdram.w32(camera_at(0), rc::update_function, vram::updateRaceCameraChase);
        frame();
        // 0x800 is the tie and goes up. 0x801 is the same as -0x7FF, so it goes down by the full
        // 32, while gaps within the limit are closed in one frame.
        int32_t expected = gap == 0x800 ? 32 : gap > 0x800 ? -32 : std::clamp(gap, -32, 32);
        EXPECT_EQ(s16(rc::orbit_angle), (int16_t)(current + expected));
        // The radius halfway to 48 units, the lift halfway to 0x960000.
        EXPECT_NEAR(distance(eye(), look_at(), true), 44.0 * unit, 0x600);
    }
}

// Over a racer standing still the chase eye closes on 48 units and the
// finish orbit, from the frame after the results bit, on 64 units and 16
// above the look-at point.
TEST_F(CameraModeTest, ChaseAndOrbitConverge) {
    place(0, {7 * unit, 3 * unit, -5 * unit}, 0x321);
    pose({100 * unit, 30 * unit, 100 * unit}, {0, 0, 0});
    select(chase);
    frames(80);
    EXPECT_NEAR(distance(eye(), look_at(), true), 48.0 * unit, 0x800);
    EXPECT_NEAR(eye()[1], look_at()[1], 2.0);
    // The lift moves by half the remaining gap, truncated. At a gap of 1 the step is 0, so it
    // rests one below its goal.
    EXPECT_EQ(s32(rc::eye_raise), 0x960000 - 1);

    rdram.w32(race::flow_result_word, race::flow_results_shown);
    const int16_t before = s16(rc::orbit_angle);
    frame(); // still the chase: it switches for the next frame
    EXPECT_EQ(update(), vram::updateRaceCameraFinishOrbit);
    const int16_t chased = s16(rc::orbit_angle);
    EXPECT_LE(std::abs(chased - before), 32);
    frame();
    // The orbit turns by a constant 8 angle units a frame and continues from the angle the chase
    // left, without a jump.
    EXPECT_EQ(s16(rc::orbit_angle), (int16_t)(chased + 8));
    rdram.w32(race::flow_result_word, 0);
    frames(400);
    EXPECT_EQ(update(), vram::updateRaceCameraFinishOrbit); // never back to the chase
    // The table sines lose up to a 4096th of the radius a frame, which the
    // sixteenth step takes sixteen frames to make up.
    EXPECT_NEAR(distance(eye(), look_at(), true), 64.0 * unit, 0x2000);
    EXPECT_NEAR(eye()[1] - look_at()[1], 16.0 * unit, 32.0);
}

// ---- Scripted cameras ----

TEST_F(CameraModeTest, CourseStartDriftsToTheVantagePoint) {
    // A non-zero course, so that the vantage point must come from the row course_id selects and
    // not from the start of the table.
    const int16_t course = 3;
    const Vec3 vantage = {10 * unit, 2 * unit, -unit};
    rdram.w16(race::course_id, (uint16_t)course);
    const GameAddr row = courses::course_race_info_address(course);
    write_array(rdram, row, courses::race_course_info::start_vantage, vantage);
    place(0, {0, 0, 0});
    pose({0, 0, 0}, {0, 0, 0});
    rdram.w32(camera_at(0), rc::eye_raise, 0x600000);
    select(course_start);
    frame();
    // Each axis moves on its own by at most 0xC000, three quarters of a unit, towards its goal.
    EXPECT_EQ(eye(), (Vec3{0xC000, 0xC000, -0xC000}));
    EXPECT_EQ(s32(rc::eye_raise), 0x610000);
    frames(2);
    // After three frames y would be at 2.25 and z at -2.25 units, so both are clamped to their
    // goals of 2 and -1. The x axis is at 2.25 of 10 and needs 14 frames in all.
    EXPECT_EQ(eye(), (Vec3{3 * 0xC000, 2 * unit, -unit})); // y and z arrived, x still travelling
    frames(20);
    EXPECT_EQ(eye(), vantage);
    // The lift rises by one unit a frame from 0x600000 and stops at 0x640000, which it reached in
    // the fourth frame. The further frame below shows that both values stay put.
    EXPECT_EQ(s32(rc::eye_raise), 0x640000);
    frame();
    EXPECT_EQ(eye(), vantage);
    EXPECT_EQ(s32(rc::eye_raise), 0x640000);
}

TEST_F(CameraModeTest, ReplayStaticAndMenuEntries) {
    place(0, {unit, 2 * unit, 3 * unit});
    for (uint32_t k = 0; k < 3; k++) rdram.w32(race::replay_camera_eye[k], (uint32_t)((int32_t)(k + 4) * unit));
    // Non-zero, so the check for 0 below shows the entry clearing it.
    rdram.w32(camera_at(0), rc::eye_raise, 5);
    select(replay);
    frame();
    EXPECT_EQ(eye(), (Vec3{4 * unit, 5 * unit, 6 * unit}));
    // The listener sits at the replay eye here, whereas the follow camera puts it at the racer.
    EXPECT_EQ(read_array(rdram, camera_at(0), rc::listener_position), (Vec3{4 * unit, 5 * unit, 6 * unit}));
    EXPECT_EQ(look_at(), (Vec3{unit, 2 * unit, 3 * unit}));
    EXPECT_EQ(s32(rc::eye_raise), 0);

    struct Case {
        uint16_t mode;
        Vec3 centre;
        int32_t distance;
        int16_t pitch;
    };
    // In both modes the eye field holds a fixed centre that ignores the racer placed above, and
    // the orbit distance is 103 units for the first and 80 for the second.
    for (Case c : {Case{static_follow, {0, 0x310000, 0x900000}, 0x670000, 0},
                   Case{menu_preview, {0, 0x490000, 0x900000}, 0x500000, 0x70}}) {
        SCOPED_TRACE(c.mode);
        // Left over from an imagined earlier mode; the expected 0 shows it is not carried into the
        // new one.
        rdram.w16(camera_at(0), rc::yaw, 0x123);
        select(c.mode);
        frame();
        EXPECT_EQ(eye(), c.centre);
        EXPECT_EQ(s32(rc::orbit_distance), c.distance);
        EXPECT_EQ(s16(rc::pitch), c.pitch);
        EXPECT_EQ(s16(rc::yaw), 0);
    }
}

// The intro pan follows racer 0 whatever the camera, and settles 14 units
// above the ground at 8 units a frame.
TEST_F(CameraModeTest, IntroPanSettlesAboveTheGround) {
    ground = FakeGround::slope(3 * unit, 0x2000);
    ground.install();
    place(0, {5 * unit, 9 * unit, 500 * unit});
    place(1, {-50 * unit, 0, 0});
    rdram.w8(race::racer_count, 2);
    // Camera 1 is used while racer 1 stands elsewhere, so aiming at its own racer would give a
    // different look-at point.
    select(intro_pan, 1);
    frame();
    // The aim is 15 units above racer 0: 9 + 15 = 24.
    EXPECT_EQ(look_at(1), (Vec3{5 * unit, 24 * unit, 500 * unit}));
    // The pan starts 0x1A00000, 416 units, before the racer in z, and the entry frame already
    // advances it by 0x18000, 1.5 units.
    EXPECT_EQ(eye(1)[2], 500 * unit - 0x1A00000 + 0x18000);
    EXPECT_EQ(s16(rc::frame_counter, 1), 0x10);
    frames(63);
    // The counter grows by 0x10 a frame, so the entry frame and these 63 give 64 * 0x10 = 0x400.
    // At that point the extra height is used up and the speed is at 8 units a frame.
    EXPECT_EQ(s16(rc::frame_counter, 1), 0x400);
    EXPECT_EQ(s32(rc::pan_height, 1), 0);
    EXPECT_EQ(s32(rc::pan_speed, 1), 0x80000);
    const Vec3 e = eye(1);
    EXPECT_EQ(e[0], 0);
    // The height is compared with the ground under the eye, not under the racer; on a slope the
    // two differ.
    EXPECT_EQ(e[1], ground.height_at(0, e[2]) + 14 * unit);
    frame();
    EXPECT_EQ(eye(1)[2], e[2] + 8 * unit);
    EXPECT_EQ(look_at(1), (Vec3{5 * unit, 24 * unit, 500 * unit}));
}

// ---- The freeze byte ----

// One frame in each mode from a record away from rest, frozen and not: the
// fields that change. The view is rebuilt in every mode.
TEST_F(CameraModeTest, FreezeKeepsTheGeometryPerMode) {
    struct Field {
        const char* name;
        uint32_t offset, bytes;
    };
    // Offsets come from the first element of each vector, and 12 bytes cover its three words.
    // Record fields not listed here may change without failing the test.
    const Field fields[] = {
        {"eye", rc::eye[0].offset(), 12},
        {"look_at", rc::look_at[0].offset(), 12},
        {"eye_raise", rc::eye_raise.offset(), 4},
        {"orbit_distance", rc::orbit_distance.offset(), 4},
        {"orbit_angle", rc::orbit_angle.offset(), 2},
        {"listener", rc::listener_position[0].offset(), 12},
        {"frame_counter", rc::frame_counter.offset(), 2},
        {"view", rc::view_translation[0].offset(), 12},
    };
    using S = std::set<std::string>;
    struct Case {
        uint32_t per_frame;
        uint16_t mode;
        S moving, frozen;
    };
    // The modes fall into two groups. Follow, chase, finish orbit, course start and fixed position
    // hold their geometry when frozen, though the first three still update the listener. Replay,
    // intro pan and both transitions give the same set either way, as they ignore the byte.
    const Case cases[] = {
        {vram::updateRaceCameraFollowPlayer, 0, S{"eye", "look_at", "eye_raise", "orbit_distance", "listener", "view"},
         S{"listener", "view"}},
        {vram::updateRaceCameraChase, 0, S{"eye", "look_at", "eye_raise", "orbit_angle", "listener", "view"},
         S{"listener", "view"}},
        {vram::updateRaceCameraFinishOrbit, 0, S{"eye", "look_at", "eye_raise", "orbit_angle", "listener", "view"},
         S{"listener", "view"}},
        {vram::updateRaceCameraCourseStart, 0, S{"eye", "look_at", "eye_raise", "view"}, S{"view"}},
        {vram::updateRaceCameraFixedPositionFollow, 0, S{"look_at", "view"}, S{"view"}},
        {vram::updateRaceCameraReplayPosition, 0, S{"look_at", "view"}, S{"look_at", "view"}},
        {vram::updateRaceCameraIntroPan, 0, S{"eye", "frame_counter", "view"}, S{"eye", "frame_counter", "view"}},
        {vram::updateRaceCameraRotationTransition, rotation, S{"eye", "listener", "frame_counter", "view"},
         S{"eye", "listener", "frame_counter", "view"}},
        {vram::updateRaceCameraPositionTransition, position, S{"eye", "look_at", "listener", "frame_counter", "view"},
         S{"eye", "look_at", "listener", "frame_counter", "view"}},
    };
    using rt = race::rotation_transition;
    using pt = race::position_transition;
    const GameAddr rrow = rt::row(rotation), prow = pt::row(position);
    // With a duration of 4 and the counter seeded at 1, the transitions are caught partway along
    // their path.
    rdram.w16(rrow, rt::duration, 4);
    write_array(rdram, rrow, rt::end_eye, {8 * unit, 0, 0});
    rdram.w16(prow, pt::duration, 4);
    write_array(rdram, prow, pt::end_eye, {8 * unit, 0, 0});
    // Writes the first row of the table, as this test sets no course_id. The point is away from
    // the seeded eye on every axis, so the drift is visible.
    write_array(rdram, courses::course_race_info_table, courses::race_course_info::start_vantage,
                {9 * unit, 9 * unit, 9 * unit});
    for (const Case& c : cases) {
        for (bool frozen : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.per_frame << (frozen ? " frozen" : ""));
            place(0, {3 * unit, 4 * unit, 5 * unit}, 0x100, 0);
            pose({unit, 0, 50 * unit}, {0, 0, 0});
            // The entry is bypassed, yet the transitions find their row through the mode field, so
            // it has to match the function installed below.
            rdram.w16(camera_at(0), rc::mode, c.mode);
            rdram.w16(camera_at(0), rc::frame_counter, 1);
            rdram.w32(camera_at(0), rc::eye_raise, 0x100000);
            rdram.w32(camera_at(0), rc::orbit_distance, 0x10000);
            rdram.w32(camera_at(0), rc::pan_speed, 0x10000);
            // Marker values that differ from both the racer and the eye, so any update of the
            // listener shows up as a change.
            write_array(rdram, camera_at(0), rc::listener_position, {-1, -1, -1});
            write_array(rdram, camera_at(0), rc::view_translation, {1, 2, 3});
            rdram.w32(camera_at(0), rc::update_function, c.per_frame);
            // Taken after all seeding, so that the comparison sees nothing but the work of the one
            // frame.
            const auto before = rdram.read_bytes(camera_at(0), rc::size);
            freeze(frozen);
            frame();
            const auto after = rdram.read_bytes(camera_at(0), rc::size);
            // A field counts as changed only if its bytes differ, hence the seed values away from
            // rest. Comparing whole sets catches a field that moves unexpectedly as well as one
            // that fails to move.
            S changed;
            for (const Field& f : fields)
                if (!std::equal(before.begin() + f.offset, before.begin() + f.offset + f.bytes,
                                after.begin() + f.offset))
                    changed.insert(f.name);
            EXPECT_EQ(changed, frozen ? c.frozen : c.moving);
        }
    }
}

// ---- Transitions ----

TEST_F(CameraModeTest, RotationTransitionRows) {
    using rt = race::rotation_transition;
    struct Case {
        const char* what;
        int16_t duration;
        Vec3 start, end;
        int16_t start_pitch, end_pitch;
        int frames;
        Vec3 eye;
        int16_t pitch;
    };
    // The entry frame shows the start, so after n frames n - 1 steps have elapsed, capped at the
    // duration: three frames of a 4-frame row are 2/4. Angles take the short way and are stored
    // unwrapped, so 0xF00 to 0x100 ends at 0x1100. Division truncates towards zero, which takes -3
    // / 2 to -1.
    const Case cases[] = {
        {"entry frame at the start",
         4,
         {unit, 2 * unit, 3 * unit},
         {5 * unit, 0, -unit},
         0x100,
         0x200,
         1,
         {unit, 2 * unit, 3 * unit},
         0x100},
        {"halfway", 4, {0, 0, 0}, {4 * unit, -8 * unit, 0}, 0xF00, 0x100, 3, {2 * unit, -4 * unit, 0}, 0x1000},
        {"through 0, +0x200", 4, {0, 0, 0}, {0, 0, 0}, 0xF00, 0x100, 5, {0, 0, 0}, 0x1100},
        {"exactly 0x800 turns +0x800", 2, {0, 0, 0}, {0, 0, 0}, 0, 0x800, 3, {0, 0, 0}, 0x800},
        {"0x801 turns -0x7FF", 2, {0, 0, 0}, {0, 0, 0}, 0, 0x801, 3, {0, 0, 0}, -0x7FF},
        {"stays at the end", 3, {0, 0, 0}, {3 * unit, 6, -9}, 0, 0x30, 10, {3 * unit, 6, -9}, 0x30},
        {"-3 over 2 frames truncates to -1", 2, {0, 0, 0}, {-3, 3, 0}, 0, -3, 2, {-1, 1, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint16_t mode : {rotation, rotation_second}) {
            const GameAddr row = rt::row(mode);
            rdram.w16(row, rt::duration, (uint16_t)c.duration);
            write_array(rdram, row, rt::start_eye, c.start);
            write_array(rdram, row, rt::end_eye, c.end);
            rdram.w16(row, rt::start_pitch, (uint16_t)c.start_pitch);
            rdram.w16(row, rt::end_pitch, (uint16_t)c.end_pitch);
            // Yaw gets the pitch values, so one expected angle in each case covers both fields.
            rdram.w16(row, rt::start_yaw, (uint16_t)c.start_pitch);
            rdram.w16(row, rt::end_yaw, (uint16_t)c.end_pitch);
        }
        // The second row differs in its duration only: the mode picks its row.
        rdram.w16(rt::row(rotation_second), rt::duration, 1000);
        rdram.w32(camera_at(0), rc::orbit_distance, 0x50000);
        freeze(true); // ignored
        select(rotation);
        frames(c.frames);
        EXPECT_EQ(eye(), c.eye);
        EXPECT_EQ(s16(rc::pitch), c.pitch);
        EXPECT_EQ(s16(rc::yaw), c.pitch);
        // The counter goes on after the end of the move: the case with 10 frames reads 10 although
        // its duration is 3.
        EXPECT_EQ(s16(rc::frame_counter), c.frames);
        EXPECT_EQ(s32(rc::orbit_distance), 0);
        EXPECT_EQ(read_array(rdram, camera_at(0), rc::listener_position), c.eye);
        // With orbitDistance 0 the angle view sits at the eye.
        Vec3 t = read_array(rdram, camera_at(0), rc::view_translation);
        EXPECT_EQ(t, (Vec3{-c.eye[0], -c.eye[1], -c.eye[2]}));
    }
}

TEST_F(CameraModeTest, PositionTransitionAimsAtItsRacer) {
    using pt = race::position_transition;
    const GameAddr row = pt::row(position_second);
    // The racer to aim at comes from the row, not from the camera's own index. Racer 2 is used
    // while the racer count is still 1, so the aim does not depend on that count.
    rdram.w16(row, pt::racer, 2);
    rdram.w16(row, pt::duration, 2);
    write_array(rdram, row, pt::start_eye, {0, 10 * unit, 0});
    write_array(rdram, row, pt::end_eye, {3, 10 * unit - 3, 6 * unit});
    place(0, {0, 0, 0});
    place(2, {40 * unit, unit, -7 * unit});
    rdram.w32(camera_at(0), rc::eye_raise, 0x50000);
    select(position_second);
    frame();
    EXPECT_EQ(eye(), (Vec3{0, 10 * unit, 0}));
    EXPECT_EQ(look_at(), (Vec3{40 * unit, unit, -7 * unit}));
    EXPECT_EQ(s32(rc::eye_raise), 0);
    frame();
    // Halfway through 2 frames, the offsets 3 and -3 become 1 and -1, so truncation is towards
    // zero on both sides.
    EXPECT_EQ(eye(), (Vec3{1, 10 * unit - 1, 3 * unit}));
    frames(3);
    EXPECT_EQ(eye(), (Vec3{3, 10 * unit - 3, 6 * unit}));
    EXPECT_EQ(s16(rc::frame_counter), 5);
    EXPECT_EQ(read_array(rdram, camera_at(0), rc::listener_position), eye());
    // Moves the racer's projected point after the eye has arrived: the end of the move stops the
    // eye but not the aim.
    write_array(rdram, racer_at(2), rp::projected_position, {1, 2, 3});
    frame();
    EXPECT_EQ(look_at(), (Vec3{1, 2, 3})); // exactly, not smoothed
}

} // namespace
