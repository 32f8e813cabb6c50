// The course trigger volume on a box with non-zero pitch and yaw: racers
// placed by box coordinates through an independent double-precision
// rotation (and trimmed to the exact box coordinate a boundary case needs),
// the capture zone's edges, the wall band, the posts and the racer's
// cooldown, the hit-reaction bit, a pause, and the draw in two viewports.
#include <gtest/gtest.h>

#include <cmath>

#include "course_draw_fixture.hpp"
#include "game/courses/trigger_volume.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"
#include "object_states.hpp"
#include "testkit/fixed_tables.hpp"

namespace coursetest {
namespace {

using vt = courses::trigger_volume_task;
using ve = courses::trigger_volume_entry;
using rp = drimzel::racers::race_player;
namespace v = courses::vram;
namespace flag = drimzel::racers::state_flag;

constexpr int32_t unit = 0x10000;
struct Vec {
    int32_t x, y, z;
};

class TriggerVolumeTest : public CourseDrawTest {
protected:
    static constexpr int16_t pitch = 200, yaw = 700;
    static constexpr int32_t hw = 10 * unit, ht = 4 * unit, hl = 40 * unit, radius = 2 * unit;
    static constexpr Vec centre{100 * unit, 50 * unit, -30 * unit};

    void SetUp() override {
        CourseDrawTest::SetUp();
        testkit::load_fixed_math_tables(rdram);
        coursefix::register_trigger_volume_states();
        const GameAddr e = courses::trigger_volume_entry_address(1);
        rdram.w16(e, ve::half_width, 10);
        rdram.w16(e, ve::height, 4);
        rdram.w16(e, ve::half_length, 40);
        for (uint32_t k = 0; k < 3; k++) rdram.w32(e, ve::centre[k], (uint32_t)(&centre.x)[k]);
        rdram.w16(e, ve::pitch, (uint16_t)pitch);
        rdram.w16(e, ve::yaw, (uint16_t)yaw);
        rdram.w32(e, ve::display_list, 0x02000ABCu);
        volume = task(race::entry::initCourseTriggerVolume, 1);
        update({volume});
        racer = drimzel::racers::racer_address(0);
        rdram.w16(racer, rp::racer_index, 0);
        rdram.w8(racer, rp::is_active, 1);
        rdram.w32(racer, rp::collision_radius, (uint32_t)radius);
        testkit::fake(pushRacePlayerOutOfCylinder, [this](uint8_t* r, recomp_context* c) {
            auto [at, rad, height, index] = recomp::args<GameAddr, int32_t, int32_t, int16_t>(r, c);
            posts.push_back({at, rad, height, index});
        });
    }

    // Box to world: the row vector L times XY(pitch, yaw), in doubles.
    static std::array<double, 3> to_world(double lx, double ly, double lz) {
        const double a = pitch * M_PI / 2048, b = yaw * M_PI / 2048;
        const double sx = std::sin(a), cx = std::cos(a), sy = std::sin(b), cy = std::cos(b);
        const double m[3][3] = {{cy, 0, -sy}, {sx * sy, cx, sx * cy}, {cx * sy, -sx, cx * cy}};
        const double l[3] = {lx, ly, lz};
        std::array<double, 3> w{};
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) w[(size_t)j] += l[k] * m[k][j];
        return w;
    }
    // The box coordinates the game finds for the racer.
    Vec local() {
        recomp::StackFrame frame(rdram, &ctx, 48);
        const GameAddr m = frame.addr(), in = frame.addr(24), out = frame.addr(36);
        call(makeFixedRotationYX, m, -pitch, -yaw);
        rdram.w32(in, (uint32_t)(rdram.s32(racer, rp::position[0]) - centre.x));
        rdram.w32(in + 4, (uint32_t)(rdram.s32(racer, rp::base_height) - centre.y));
        rdram.w32(in + 8, (uint32_t)(rdram.s32(racer, rp::position[2]) - centre.z));
        call(transformVec3iByFixedMatrix, m, in, out);
        return {rdram.s32(out), rdram.s32(out + 4), rdram.s32(out + 8)};
    }
    // The racer at box coordinates L; `exact_axis` (0 x, 1 y) is then
    // trimmed until the game's box coordinate is exactly L's.
    void place(Vec l, int exact_axis = -1) {
        const auto w = to_world(l.x, l.y, l.z);
        rdram.w32(racer, rp::position[0], (uint32_t)(centre.x + (int32_t)std::lround(w[0])));
        rdram.w32(racer, rp::base_height, (uint32_t)(centre.y + (int32_t)std::lround(w[1])));
        rdram.w32(racer, rp::position[1], 0x7E570000u); // never read or written
        rdram.w32(racer, rp::position[2], (uint32_t)(centre.z + (int32_t)std::lround(w[2])));
        if (exact_axis < 0) return;
        // x is trimmed through the world x word, y through the base height.
        const auto field = exact_axis == 0 ? rp::position[0] : rp::base_height;
        const int32_t target = exact_axis == 0 ? l.x : l.y;
        for (int i = 0; i < 2000; i++) {
            const Vec now = local();
            const int32_t got = exact_axis == 0 ? now.x : now.y;
            if (got == target) return;
            rdram.w32(racer, field, (uint32_t)(rdram.s32(racer, field) + (got < target ? 1 : -1)));
        }
        FAIL() << "box coordinate not reached";
    }
    void collide() { call(collidePlayerWithCourseTriggerVolume, racer, volume); }
    bool captured() const { return (rdram.r32(racer, rp::state_flags) & flag::trigger_volume) != 0; }

    struct Post {
        GameAddr at;
        int32_t radius, height;
        int16_t index;
        bool operator==(const Post&) const = default;
    };
    GameAddr volume = 0, racer = 0;
    std::vector<Post> posts;
};

constexpr int32_t tolerance = 0x800; // the Q12 rotations' error over these distances (1/32 unit)

TEST_F(TriggerVolumeTest, InitPlacesThePostsBelowTheEnds) {
    EXPECT_EQ(rdram.r32(volume, ctask::function), v::updateCourseTriggerVolume);
    EXPECT_EQ(rdram.s32(volume, vt::half_width), hw);
    EXPECT_EQ(rdram.s32(volume, vt::height), ht);
    EXPECT_EQ(rdram.s32(volume, vt::half_length), hl);
    EXPECT_EQ(rdram.r32(volume, vt::display_list), 0x02000ABCu);
    for (int end : {1, -1}) {
        const auto w = to_world(0, 0, end * hl);
        const auto post = end == 1 ? vt::post_a : vt::post_b;
        EXPECT_NEAR(rdram.s32(volume, post[0]), centre.x + w[0], tolerance) << end;
        EXPECT_NEAR(rdram.s32(volume, post[1]), centre.y + w[1] - 16 * unit, tolerance) << end;
        EXPECT_NEAR(rdram.s32(volume, post[2]), centre.z + w[2], tolerance) << end;
    }
}

// The capture zone's edges. A captured racer goes onto the centre line at
// the top's height, keeps its place along the box and is flagged with the
// box's angles; one outside the zone in the wall band is pushed out to
// |L.x| = hw + radius + 3.0 on its own side (L.x = 0 to +X).
TEST_F(TriggerVolumeTest, BoundaryTable) {
    const int32_t side = hw + 3 * unit, wall = side + radius;
    struct Case {
        const char* what;
        Vec l;
        int exact;
        uint32_t flags;
        bool capture;
        int32_t pushed_to; // L.x after, when not captured
    } cases[] = {
        {"just above -16.0", {0, -0xFFFFF, 5 * unit}, 1, 0, true, 0},
        {"at -16.0", {0, -0x100000, 5 * unit}, 1, 0, false, wall},
        {"on the zone's +X side", {side, -8 * unit, 10 * unit}, 0, 0, true, 0},
        {"on the zone's -X side", {-side, -8 * unit, -10 * unit}, 0, 0, true, 0},
        {"just outside +X", {side + 1, -8 * unit, 10 * unit}, 0, 0, false, wall},
        {"just outside -X", {-side - 1, -8 * unit, 10 * unit}, 0, 0, false, -wall},
        {"at the top", {3 * unit, ht, 0}, 1, 0, true, 0},
        {"above the top", {3 * unit, ht + 1, 0}, 1, 0, false, 3 * unit},
        {"hit reaction on the centre plane", {0, -8 * unit, 0}, 0, flag::hit_reaction, false, wall},
        {"hit reaction on the -X side", {-unit, -8 * unit, 0}, -1, flag::hit_reaction, false, -wall},
        {"beyond the +Z end", {0, -8 * unit, hl + unit}, -1, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rdram.w32(racer, rp::state_flags, c.flags);
        rdram.w16(racer, rp::trigger_heading, 0);
        rdram.w16(racer, rp::trigger_pitch, 0);
        place(c.l, c.exact);
        const Vec before = local();
        collide();
        const Vec after = local();
        EXPECT_EQ(captured(), c.capture);
        EXPECT_EQ(rdram.r32(racer, rp::position[1]), 0x7E570000u);
        if (c.capture) {
            EXPECT_EQ(rdram.s16(racer, rp::trigger_heading), yaw);
            EXPECT_EQ(rdram.s16(racer, rp::trigger_pitch), pitch);
            EXPECT_NEAR(after.x, 0, tolerance);
            EXPECT_NEAR(after.y, ht, tolerance);
            EXPECT_NEAR(after.z, before.z, tolerance);
        } else {
            EXPECT_EQ(rdram.s16(racer, rp::trigger_heading), 0);
            EXPECT_NEAR(after.x, c.pushed_to == 0 ? before.x : c.pushed_to, tolerance);
            EXPECT_NEAR(after.y, before.y, tolerance); // pushed by the yaw alone
            EXPECT_NEAR(after.z, before.z, tolerance);
        }
    }
}

// The posts push while the racer's cooldown is 0 only; the capture and the
// walls act during the cooldown too.
TEST_F(TriggerVolumeTest, PostsOnlyOutsideTheCooldown) {
    const Post a{vt::post_a.address(volume), hw + 3 * unit, 0x120000, 0};
    const Post b{vt::post_b.address(volume), hw + 3 * unit, 0x100000, 0};
    for (int16_t cooldown : {0, 6, 1}) {
        SCOPED_TRACE(cooldown);
        rdram.w16(racer, rp::effect_countdown_578, (uint16_t)cooldown);
        rdram.w32(racer, rp::state_flags, 0);
        posts.clear();
        place({hw + 4 * unit, -8 * unit, 0});
        collide();
        const std::vector<Post> pushed = cooldown == 0 ? std::vector<Post>{a, b} : std::vector<Post>{};
        EXPECT_EQ(posts, pushed);
        EXPECT_NEAR(local().x, hw + 3 * unit + radius, tolerance);
        posts.clear();
        place({0, -8 * unit, 0});
        collide();
        EXPECT_TRUE(captured());
        EXPECT_TRUE(posts.empty());
    }
}

// The update tests the active racers in order; paused, nothing moves and
// the box is still drawn, word for word the same in both viewports.
TEST_F(TriggerVolumeTest, UpdatePauseAndDraw) {
    viewports(2);
    place({0, -8 * unit, 0});
    const GameAddr idle = drimzel::racers::racer_address(2);
    rdram.w32(idle, rp::base_height, (uint32_t)centre.y);
    rdram.w32(idle, rp::position[0], (uint32_t)centre.x);
    rdram.w32(idle, rp::position[2], (uint32_t)centre.z);
    rdram.w8(race::pause_flag, 1);
    update({volume});
    EXPECT_FALSE(captured());
    const Lines paused_dl = lines(build());
    rdram.w8(race::pause_flag, 0);
    update({volume});
    EXPECT_TRUE(captured());
    EXPECT_EQ(rdram.r32(idle, rp::state_flags) & flag::trigger_volume, 0u); // not active
    const Lines dl = lines(build());
    const Lines expected = lines({{0xE7000000, 0},
                                  {0xBC000806, slot8},
                                  {0xBC000C06, slot9},
                                  {0x01020040, rdram.r32(volume, vt::matrix)},
                                  {0x06000000, 0x02000ABCu}});
    for (const Lines* list : {&paused_dl, &dl}) {
        const std::vector<Lines> runs = runs_from(*list, prologue(), expected.size());
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0][4], expected[4]);
        EXPECT_EQ(runs[1], runs[0]);
    }
    for (const Lines& run : runs_from(dl, prologue(), expected.size())) EXPECT_EQ(run, expected);
}

} // namespace
} // namespace coursetest
