// The item projectile template on its first member, the wide-homing
// projectile: the launch, the ride over the kit's fake ground, its lifetime,
// the racer contact, walls, the pause and the draw.
#include <cmath>

#include "projectile_fixture.hpp"

namespace itemtest {
namespace {

constexpr Vec3 launch_point = plus(owner_spot, {0x100000, launch_height, 0}); // 16.0 beside, 40.0 up
constexpr int32_t step_z = -0x130000;                                         // 19.0 a frame toward -z
constexpr Vec3 first_point = plus(launch_point, {0, 0, step_z});

using ProjectileTemplateTest = ProjectileTest;

// Riding 10.0 above flat ground and up a slope, and off a crest falling 2.0
// a frame more each frame until it meets the ground again.
TEST_F(ProjectileTemplateTest, RidesTheGround) {
    struct Case {
        const char* name;
        race_kit::FakeGround ground;
        int crest_frame; // the frame that reaches the crest, 0 for none
    };
    const int32_t crest_z = launch_point[2] + 4 * step_z;
    const Case cases[] = {
        {"flat", race_kit::FakeGround::flat(ground_height), 0},
        {"climbing a slope", race_kit::FakeGround::slope(ground_height, -0x8000), 0},
        {"over a crest", race_kit::FakeGround::crest(ground_height, crest_z, 0x8000), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(initCallbackTaskScheduler, race_task_quotas);
        ground = c.ground;
        // The launch point 10.0 above the ground under it.
        const int32_t g0 = ground.height_at(0, launch_point[2]);
        owner(0, {owner_spot[0], g0 + 0xA0000 - launch_height, owner_spot[2]}, 0);
        const GameAddr node = fire(Member::wide_homing);
        int32_t previous_y = g0 + 0xA0000, previous_rise = 0;
        for (int f = 1; f <= 12; f++) {
            SCOPED_TRACE(f);
            frame_following(node);
            const Vec3 p = where(node);
            EXPECT_EQ(p[0], launch_point[0]);
            EXPECT_EQ(p[2], launch_point[2] + f * step_z);
            const int32_t floor = ground.height_at(0, p[2]) + 0xA0000;
            const int32_t rise = p[1] - previous_y;
            if (c.crest_frame == 0 || f <= c.crest_frame) {
                EXPECT_EQ(p[1], floor);
            } else if (p[1] > floor) {
                EXPECT_EQ(rise, previous_rise - 0x20000) << "off the crest";
            } else {
                EXPECT_EQ(p[1], floor) << "back on the ground";
            }
            if (c.crest_frame != 0 && f == c.crest_frame + 3) {
                EXPECT_GT(p[1], floor) << "still in the air";
            }
            previous_y = p[1];
            previous_rise = rise;
        }
    }
}

// The motion convention: x moves by the heading's sine, z by its cosine,
// each times the speed stored negated and divided by 4096 (heading 0 flies
// toward -z, -0x400 toward +x).
TEST_F(ProjectileTemplateTest, MovesAlongItsHeading) {
    for (int16_t heading : {0x123, -0x300, 0x955, 0x400, -0x7FF}) {
        SCOPED_TRACE(heading);
        call(initCallbackTaskScheduler, race_task_quotas);
        owner(0, owner_spot, heading);
        const GameAddr node = fire(Member::wide_homing);
        frame();
        const int64_t s = call(fixedSine, (int32_t)heading), c = call(fixedCosine, (int32_t)heading);
        const Vec3 p = where(node);
        EXPECT_EQ(p[0] - launch_point[0], (int32_t)(s * -0x130000 / 4096));
        EXPECT_EQ(p[2] - launch_point[2], (int32_t)(c * -0x130000 / 4096));
        EXPECT_EQ(rdram.s16(node, pj::heading), heading);
    }
}

// Drawn in 300 frames (the init's own update included), a trail puff at
// every new position, and the explosion in the 301st update: sound 10 and
// the impact flash where it ended, not drawn.
TEST_F(ProjectileTemplateTest, RunsOutAfterItsLifetime) {
    const GameAddr node = fire(Member::wide_homing);
    Vec3 last{};
    for (int f = 1; f <= 300; f++) {
        SCOPED_TRACE(f);
        ASSERT_EQ(projectiles_drawn(frame_following(node)), 1u);
        ASSERT_EQ(puffs.size(), (size_t)f);
        EXPECT_EQ(puffs.back().at, where(node));
        EXPECT_EQ(puffs.back().sprite, 0);
        last = where(node);
    }
    EXPECT_TRUE(take_sounds().empty());
    EXPECT_EQ(projectiles_drawn(frame_following(node)), 0u);
    EXPECT_FALSE(alive(node));
    EXPECT_EQ(puffs.size(), 300u);
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(10, pj::position.address(node))}));
    const std::vector<GameAddr> flashes = tasks_in(items::vram::updateRacePlayerHitEffect);
    ASSERT_EQ(flashes.size(), 1u);
    EXPECT_NE(where(node), last);
    EXPECT_EQ(race_kit::read_array(rdram, flashes[0], items::hit_effect::position), where(node));
    EXPECT_EQ(rdram.r16(flashes[0], ctask::user_id), 2);
    EXPECT_EQ(rdram.r16(flashes[0], items::hit_effect::placement), items::hit_effect::at_position);
}

// A racer within reach of the launch point is hit in the frame the
// projectile is fired, which is never drawn; its node goes back to the pool
// without the init writing it again.
TEST_F(ProjectileTemplateTest, RacerAtTheLaunchPointIsHitInTheFireFrame) {
    racer(2, first_point);
    frame();
    const uint16_t free_before = free_nodes();
    const GameAddr node = fire(Member::wide_homing);
    const Lines dl = frame();
    EXPECT_EQ(projectiles_drawn(dl), 0u);
    EXPECT_FALSE(alive(node));
    EXPECT_NE(rdram.r32(node, ctask::function), items::vram::updateWideHomingItemProjectile);
    ASSERT_EQ(hits().size(), 1u);
    EXPECT_EQ(hits()[0].racer, 2);
    EXPECT_EQ(hits()[0].radius, 0x30000);
    EXPECT_EQ(hits()[0].bits, 0x0008);
    EXPECT_EQ(rdram.r16(race_kit::racer_at(2), rp::pending_hit_flags), 0x0008);
    EXPECT_EQ(rdram.s16(race_kit::racer_at(2), rp::last_attacker_index), 0);
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(10, pj::position.address(node))}));
    EXPECT_TRUE(puffs.empty());
    for (int f = 0; f < 10; f++) frame();
    EXPECT_TRUE(task_list().empty());
    EXPECT_EQ(free_nodes(), free_before);
}

// The contact loop goes by index, skips the owner and stops at the first
// hit: of two racers touched at once only the lower index is hit, and the
// owner is never even asked, though it stands in the way.
TEST_F(ProjectileTemplateTest, HitsOnlyTheFirstRivalTouched) {
    racer(3, first_point);
    racer(1, first_point);
    owner(0, owner_spot, 0);
    race_kit::write_array(rdram, race_kit::racer_at(0), rp::position, first_point);
    rdram.w32(race_kit::racer_at(0), rp::base_height, (uint32_t)(first_point[1] - racer_radius));
    fire(Member::wide_homing);
    frame();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].racer, 1);
    EXPECT_TRUE(contacts[0].hit);
    EXPECT_EQ(rdram.r16(race_kit::racer_at(1), rp::pending_hit_flags), 0x0008);
    EXPECT_EQ(rdram.r16(race_kit::racer_at(3), rp::pending_hit_flags), 0);
    EXPECT_EQ(rdram.r16(race_kit::racer_at(0), rp::pending_hit_flags), 0);

    // Alone with its owner on its path it flies on, testing the others only.
    call(initCallbackTaskScheduler, race_task_quotas);
    away(1);
    away(3);
    contacts.clear();
    const GameAddr node = fire(Member::wide_homing);
    for (int f = 0; f < 5; f++) {
        race_kit::write_array(rdram, race_kit::racer_at(0), rp::position, plus(where(node), {0, 0, step_z}));
        frame();
    }
    EXPECT_TRUE(alive(node));
    EXPECT_EQ(contacts.size(), 15u);
    for (const Contact& c : contacts) EXPECT_NE(c.racer, 0);
}

// A wall and a racer in one update: pushed out of the wall first, the
// projectile still hits the racer there, and ends once.
TEST_F(ProjectileTemplateTest, WallAndRacerInOneUpdate) {
    wall.wall_z = first_point[2] - 0x10000; // the circle of 2.0 reaches 1.0 into it
    const Vec3 pushed = plus(first_point, {0, 0, 0x10000});
    racer(1, pushed);
    const GameAddr node = fire(Member::wide_homing);
    frame();
    EXPECT_FALSE(alive(node));
    EXPECT_EQ(wall.pushes.size(), 1u);
    EXPECT_EQ(where(node), pushed);
    ASSERT_EQ(hits().size(), 1u);
    EXPECT_EQ(hits()[0].racer, 1);
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(10, pj::position.address(node))}));
    EXPECT_EQ(tasks_in(items::vram::updateRacePlayerHitEffect).size(), 1u);

    // The wall alone ends it too.
    call(initCallbackTaskScheduler, race_task_quotas);
    away(1);
    const GameAddr alone = fire(Member::wide_homing);
    frame();
    EXPECT_FALSE(alive(alone));
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(10, pj::position.address(alone))}));
}

// Paused, the projectile stays, keeps its lifetime, hits nobody and leaves
// no puffs, and is drawn every frame; afterwards it goes on from there.
TEST_F(ProjectileTemplateTest, PauseFreezesAllButTheDraw) {
    const GameAddr node = fire(Member::wide_homing);
    for (int f = 0; f < 3; f++) frame();
    const Vec3 held = where(node);
    const int16_t lifetime = rdram.s16(node, pj::lifetime);
    const size_t puffs_before = puffs.size();
    const Vec3 next = plus(held, {0, 0, step_z});
    racer(1, next);
    contacts.clear();
    pause(true);
    for (int f = 0; f < 5; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(projectiles_drawn(frame()), 1u);
        EXPECT_EQ(where(node), held);
        EXPECT_EQ(rdram.s16(node, pj::lifetime), lifetime);
    }
    EXPECT_EQ(puffs.size(), puffs_before);
    EXPECT_TRUE(contacts.empty());
    EXPECT_EQ(rdram.r16(race_kit::racer_at(1), rp::pending_hit_flags), 0);
    pause(false);
    frame();
    EXPECT_FALSE(alive(node));
    EXPECT_EQ(rdram.r16(race_kit::racer_at(1), rp::pending_hit_flags), 0x0008);
}

// The launch, seen with the race paused (the init's update then moves
// nothing): the offset and board axis turned by the body rotation the
// game's way (out.x from entries 0, 3 and 6), the other side and half a
// turn round on a reversed board, the slope of the board axis times the
// speed (truncated toward zero) plus the owner's vertical velocity.
TEST_F(ProjectileTemplateTest, LaunchFromTheOwnersBody) {
    struct Case {
        const char* name;
        bool reversed;
        std::array<int16_t, 9> rotation;
        int16_t heading;
    };
    const std::array<int16_t, 9> identity = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    const std::array<int16_t, 9> pitched = {4000, 600, 0, -600, 4000, 0, 0, 0, 4096};
    const std::array<int16_t, 9> turned = {2896, 0, -2896, 0, 4096, 0, 2896, 0, 2896};
    const std::array<int16_t, 9> upright = {0, 4096, 0, -4096, 0, 0, 0, 0, 4096}; // the board axis points up
    const Case cases[] = {
        {"level", false, identity, 0x123},       {"level, reversed", true, identity, 0x123},
        {"pitched", false, pitched, -0x300},     {"pitched, reversed", true, pitched, -0x300},
        {"turned", false, turned, 0x7F0},        {"turned, reversed", true, turned, 0x7F0},
        {"axis straight up", false, upright, 0}, {"axis straight up, reversed", true, upright, 0},
    };
    const int32_t owner_rise = 0x18000;
    pause(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(initCallbackTaskScheduler, race_task_quotas);
        owner(0, owner_spot, c.heading, c.rotation);
        const GameAddr r = race_kit::racer_at(0);
        rdram.w32(r, rp::state_flags, c.reversed ? drimzel::racers::state_flag::switch_stance : 0x41u);
        rdram.w32(r, rp::velocity[1], (uint32_t)owner_rise);
        rdram.w16(r, rp::surface_index, 7);
        const GameAddr node = fire(Member::wide_homing);
        frame();
        auto turn = [&](double x, double y, double z, int i) {
            return (c.rotation[i] * x + c.rotation[3 + i] * y + c.rotation[6 + i] * z) / 4096.0;
        };
        const double side = c.reversed ? -16.0 : 16.0;
        const Vec3 p = where(node);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR((p[i] - owner_spot[i]) / 65536.0, turn(side, 40.0, 0, i), 1.0 / 4096) << i;
        const double ax = turn(c.reversed ? -4096 : 4096, 0, 0, 0), ay = turn(c.reversed ? -4096 : 4096, 0, 0, 1),
                     az = turn(c.reversed ? -4096 : 4096, 0, 0, 2);
        const double length = std::floor(std::sqrt(std::floor(ax) * std::floor(ax) + std::floor(az) * std::floor(az)));
        const double slope = length == 0 ? -0x130000 : std::trunc(0x130000 * std::floor(ay) / length);
        EXPECT_EQ(rdram.s32(node, pj::vertical_speed), (int32_t)slope + owner_rise);
        EXPECT_EQ(rdram.s32(node, pj::speed), -0x130000);
        EXPECT_EQ(rdram.s16(node, pj::heading), (int16_t)(c.heading + (c.reversed ? 0x800 : 0)));
        EXPECT_EQ(rdram.s16(node, pj::surface_hint), 7);
        EXPECT_EQ(rdram.s16(node, pj::lifetime), 300);
        EXPECT_EQ(rdram.s16(node, pj::target), -1);
        EXPECT_EQ(rdram.r32(node, pj::image), item_image(0));
        EXPECT_EQ(rdram.r32(node, pj::palette), item_palette(0));
    }
}

// Steering: the target marked, the heading turned the short way by at most
// 28 a frame (exactly half a turn counts as a turn to the left, +0x800),
// and only by what is left once nearly there.
TEST_F(ProjectileTemplateTest, TurnsTowardItsTarget) {
    struct Case {
        const char* name;
        int16_t heading;
        Vec3 offset; // the target from the first point
        std::vector<int16_t> headings;
    };
    const int32_t far = 0xC00000; // 192.0: even diagonally inside the range of 352.0
    const Case cases[] = {
        // Straight ahead toward -z is angle 0; +x is -0x400.
        {"ahead", 0, {0, 0, -far}, {0, 0, 0}},
        {"to the right, the short way", 0, {far, 0, -far}, {-28, -56, -84}},
        {"to the left, the short way", 0, {-far, 0, -far}, {28, 56, 84}},
        {"at the cone's edge", 0x380, {0, 0, -far}, {0x380 - 28, 0x380 - 56, 0x380 - 84}},
        {"a few units off", 10, {0, 0, -far}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(initCallbackTaskScheduler, race_task_quotas);
        owner(0, owner_spot, c.heading);
        const GameAddr node = fire(Member::wide_homing);
        pause(true);
        frame();
        pause(false);
        const Vec3 target = plus(where(node), c.offset);
        racer(2, target);
        rdram.w8(race_kit::racer_at(2), rp::homing_mark, 0);
        std::vector<int16_t> headings;
        for (size_t f = 0; f < c.headings.size(); f++) {
            race_kit::write_array(rdram, race_kit::racer_at(2), rp::position, plus(where(node), c.offset));
            frame();
            headings.push_back(rdram.s16(node, pj::heading));
            EXPECT_EQ(rdram.s16(node, pj::target), 2);
        }
        EXPECT_EQ(headings, c.headings);
        EXPECT_EQ(rdram.r8(race_kit::racer_at(2), rp::homing_mark), 1);
        away(2);
    }

    // Exactly half a turn away: +0x800, limited to +28.
    call(initCallbackTaskScheduler, race_task_quotas);
    away(2);
    pause(true);
    const GameAddr node = fire(Member::wide_homing);
    frame();
    pause(false);
    rdram.w16(node, pj::heading, 0);
    testkit::fake(findRaceItemProjectileHomingTarget, [](uint8_t* rd, recomp_context* c) {
        auto [position, range, heading, skip, out] = recomp::args<GameAddr, int32_t, int16_t, int16_t, GameAddr>(rd, c);
        (void)position;
        (void)range;
        (void)skip;
        recomp::store_h(rd, out, (uint16_t)(heading + 0x800));
        recomp::ret(c, 3);
    });
    frame();
    EXPECT_EQ(rdram.s16(node, pj::heading), 28);
    EXPECT_EQ(rdram.r8(race_kit::racer_at(3), rp::homing_mark), 1);
}

// The draw: the projectiles' render state, the sprite loaded at 16 × 16, its
// matrix (the sprite template with the position) and the camera-facing
// rotation, the item quad and the closing list; nothing in a viewport whose
// camera is far, the matrix built once in the first pass that draws it.
TEST_F(ProjectileTemplateTest, DrawsItsSprite) {
    viewports(4);
    const GameAddr node = fire(Member::wide_homing);
    pause(true);
    eye_far(0, launch_point);
    eye_near(1, launch_point);
    eye_near(2, launch_point);
    eye_far(3, launch_point);
    const Lines dl = frame();
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].viewport, 1);
    const GameAddr m = built[0].matrix;
    EXPECT_EQ(rdram.r32(node, pj::matrix), m);
    for (int k = 0; k < 3; k++) EXPECT_EQ(matrix_element(rdram, m, 3, k), launch_point[(size_t)k]);
    EXPECT_EQ(matrix_element(rdram, m, 0, 1), template_rotation[1] << 4);
    std::vector<Lines> draws;
    for (uint32_t v : {1u, 2u}) {
        draws.push_back(lines(joined(
            {call_list(items::projectile_render_list), sprite_load(item_image(0), item_palette(0), 16),
             quad_geometry(m, camera_facing(v), items::trail_puff_quad), call_list(items::projectile_closing_list)})));
    }
    const std::vector<Lines> found = runs_from(dl, lines(call_list(items::projectile_render_list)), draws[0].size());
    EXPECT_EQ(found, draws);
}

} // namespace
} // namespace itemtest
