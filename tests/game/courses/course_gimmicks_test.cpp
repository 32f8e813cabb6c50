// The ice bumpers and the thrown-trail obstacle: the bumper's two random
// draws, contact at 32.0 and the push to 44.0 on the real cylinder
// services, the swell over consecutive and later frames, two racers at
// once, a bumper frozen mid-swell without a focus; the obstacle's throws
// 16 frames apart while near a focus, its sway between its limits, its push
// with hit bit 2; a pause freezing both; their draws with the matrices
// against rotations and scales built in double precision.
#include <gtest/gtest.h>

#include <cmath>

#include "course_object_fixture.hpp"
#include "game/courses/course_gimmicks.hpp"
#include "game/items/projectiles.hpp"
#include "game/racers/rankings.hpp"

namespace coursetest {
namespace {

using bt = courses::ice_bumper_task;
using ot = courses::thrown_trail_obstacle_task;
namespace v = courses::vram;

class GimmickTest : public CourseObjectTest {
protected:
    void SetUp() override {
        CourseObjectTest::SetUp();
        register_functions({{v::initIceCourseBumper, initIceCourseBumper},
                            {v::updateIceCourseBumper, updateIceCourseBumper},
                            {v::renderIceCourseBumper, renderIceCourseBumper},
                            {v::initRaceUiThrownTrailObstacle, initRaceUiThrownTrailObstacle},
                            {v::updateRaceUiThrownTrailObstacle, updateRaceUiThrownTrailObstacle},
                            {v::renderRaceUiThrownTrailObstacle, renderRaceUiThrownTrailObstacle}});
        viewports(2);
        for (uint32_t k = 0; k < 2; k++) {
            focus(k, 0, 0);
            eye(k, {0, 0, 0});
        }
    }
};

// ---- Ice bumpers ----

class BumperTest : public GimmickTest {
protected:
    static constexpr int32_t bx = 40 * unit, by = 14 * unit, bz = -25 * unit;

    void SetUp() override {
        GimmickTest::SetUp();
        rdram.w16(race::course_id, 4);
        for (uint32_t id = 0; id < courses::ice_bumper_count; id++) {
            const GameAddr e = courses::ice_bumper_entry_address(id);
            const int32_t p[3] = {bx + (int32_t)id * 100 * unit, by, bz - (int32_t)id * unit};
            for (uint32_t k = 0; k < 3; k++) rdram.w32(e, courses::ice_bumper_entry::position[k], (uint32_t)p[k]);
        }
        plant_random(1, {0x2A, 0x07});
        bumper = task(v::initIceCourseBumper, 0);
        update({bumper});
    }
    int16_t scale() const { return rdram.s16(bumper, bt::scale); }
    int16_t angle() const { return rdram.s16(bumper, bt::angle); }
    GameAddr position() const { return bt::position.address(bumper); }
    // Racer n at `distance` from the bumper's axis, on the bumper's ground.
    void racer_at(uint32_t n, double distance) { place_racer(n, bx + (int32_t)std::lround(distance * unit), by, bz); }
    std::vector<Sound> hits(int count) const { return std::vector<Sound>((size_t)count, {103, position(), 127, 50}); }

    GameAddr bumper = 0;
};

// The angle from the first draw × 16, the spin's sign from the second's
// parity, the position from the entry of the user id.
TEST_F(BumperTest, InitTakesTwoDrawsInOrder) {
    EXPECT_EQ(rdram.r32(bumper, ctask::function), v::updateIceCourseBumper);
    EXPECT_EQ(angle(), 0x2A * 16);
    EXPECT_EQ(rdram.s16(bumper, bt::spin), 64);
    EXPECT_EQ(scale(), 0x1000);
    EXPECT_EQ(rdram.s32(bumper, bt::position[0]), bx);
    EXPECT_EQ(rdram.s32(bumper, bt::position[1]), by);
    EXPECT_EQ(rdram.s32(bumper, bt::position[2]), bz);

    plant_random(3, {0xFF, 0x10});
    const GameAddr other = task(v::initIceCourseBumper, 7);
    update({other});
    EXPECT_EQ(rdram.s16(other, bt::angle), 0xFF0);
    EXPECT_EQ(rdram.s16(other, bt::spin), -64);
    EXPECT_EQ(rdram.s32(other, bt::position[0]), bx + 700 * unit);
    EXPECT_EQ(rdram.s32(other, bt::position[2]), bz - 7 * unit);
    EXPECT_EQ(secondary_draws(), 4);
}

// A racer inside the contact cylinder on three frames running: a sound and
// the swell each frame, 0x1700 after each, pushed out to 44.0 + its 1.0;
// the scale shrinks only from the first frame without contact. A racer
// between 32.0 and 44.0 is neither touched nor pushed.
TEST_F(BumperTest, ContactOnConsecutiveFramesThenTheSwellShrinks) {
    racer_at(0, 33.5);
    update({bumper});
    EXPECT_TRUE(sounds.empty());
    EXPECT_NEAR(racer_distance(0, bx, bz), 33.5, 1e-4);
    EXPECT_EQ(scale(), 0x1000);

    for (int f = 1; f <= 3; f++) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        racer_at(0, 32.5);
        update({bumper});
        EXPECT_EQ(sounds, hits(f));
        EXPECT_EQ(scale(), 0x1700);
        EXPECT_NEAR(racer_distance(0, bx, bz), 45.0, 0.01);
    }
    for (int16_t expected = 0x1600; expected >= 0x1000 - 0x200; expected = (int16_t)(expected - 0x100)) {
        update({bumper});
        EXPECT_EQ(scale(), std::max<int16_t>(expected, 0x1000));
    }
    EXPECT_EQ(sounds.size(), 3u);
}

TEST_F(BumperTest, TwoRacersGiveTwoSoundsAndOneSwell) {
    racer_at(0, 10.0);
    place_racer(1, bx, by, bz - 20 * unit);
    update({bumper});
    EXPECT_EQ(sounds, hits(2));
    EXPECT_EQ(scale(), 0x1700);
    EXPECT_NEAR(racer_distance(0, bx, bz), 45.0, 0.01);
    EXPECT_NEAR(racer_distance(1, bx, bz), 45.0, 0.01);
}

// Away from every focus a bumper neither turns, tests racers nor shrinks;
// its swell resumes when a focus comes near.
TEST_F(BumperTest, WithoutAFocusFrozenMidSwell) {
    racer_at(0, 20.0);
    update({bumper});
    update({bumper});
    update({bumper});
    ASSERT_EQ(scale(), 0x1500);
    const int16_t turned = angle();
    EXPECT_EQ(turned, (int16_t)(0x2A * 16 + 3 * 64));
    for (uint32_t k = 0; k < 2; k++) focus(k, bx + 1536 * unit, bz);
    racer_at(0, 20.0);
    for (int f = 0; f < 5; f++) {
        update({bumper});
        EXPECT_EQ(scale(), 0x1500);
        EXPECT_EQ(angle(), turned);
        EXPECT_EQ(model_draws(lines(build()), slot8, slot9).size(), 2u);
    }
    EXPECT_EQ(sounds.size(), 1u);
    EXPECT_NEAR(racer_distance(0, bx, bz), 20.0, 1e-4);
    focus(1, bx, bz + 1535 * unit);
    place_racer(0, bx + 300 * unit, by, bz);
    update({bumper});
    EXPECT_EQ(scale(), 0x1400);
    EXPECT_EQ(angle(), (int16_t)(turned + 64));
}

// The matrix: a turn by the angle with only the x and z columns widened by
// the scale, at the bumper's position, built once for both viewports; the
// course's own model blocks.
TEST_F(BumperTest, DrawWordsAndMatrix) {
    count_matrices();
    racer_at(0, 5.0);
    update({bumper});
    ASSERT_EQ(scale(), 0x1700);
    EXPECT_EQ(queued(0x801248BCu), (Queued{{v::renderIceCourseBumper, bumper}}));
    const GameAddr m = build_model_in_two_viewports(bumper, bt::matrix, slot8, slot9, 0x0200C910);
    ASSERT_NE(m, 0u);
    expect_rotation_y(m, angle(), 0x1700 / 4096.0, 1.0, 3.0 / 4096);
    expect_translation(m, bx, by, bz, 0);
}

// ---- The thrown-trail obstacle ----

struct Throw {
    int32_t x, y, z;
    int16_t surface, heading;
    bool operator==(const Throw&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Throw& t) {
    return os << std::hex << t.x << " " << t.y << " " << t.z << std::dec << " surface " << t.surface << " heading "
              << t.heading;
}

class ObstacleTest : public GimmickTest {
protected:
    static constexpr int32_t ox = 60 * unit + 0x1234, oz = -70 * unit;
    static constexpr int16_t spawn_heading = 2800;
    static constexpr int16_t base = (spawn_heading + 0x800) & 0xFFF; // 752

    void SetUp() override {
        GimmickTest::SetUp();
        plant_flat_course(1);
        testkit::fake(createThrownTrailImpactProjectile, [this](uint8_t* r, recomp_context* c) {
            auto [x, y, z, surface, heading] = recomp::args<int32_t, int32_t, int32_t, int16_t, int16_t>(r, c);
            throws.push_back({x, y, z, surface, heading});
            throw_frames.push_back(frame);
        });
        call(spawnRaceUiThrownTrailObstacle, surface(), ox, oz, spawn_heading);
        obstacle = rdram.r32(drimzel::callback_tasks::list_head, ctask::next);
        ASSERT_EQ(rdram.r32(obstacle, ctask::function), v::initRaceUiThrownTrailObstacle);
        step();
    }
    int16_t surface() const { return (int16_t)grid.surface_at(ox, oz); }
    void step() {
        frame++;
        update({obstacle});
    }
    int16_t heading() const { return rdram.s16(obstacle, ot::heading); }
    void all_focus_far() {
        for (uint32_t k = 0; k < 2; k++) focus(k, ox - 1536 * unit, oz);
    }
    Throw expected_throw(int16_t h) const { return {ox, ground + 0x700000, oz, surface(), h}; }

    GameAddr obstacle = 0;
    int frame = 0;
    std::vector<Throw> throws;
    std::vector<int> throw_frames;
};

TEST_F(ObstacleTest, SpawnAndInit) {
    EXPECT_EQ(rdram.r32(obstacle, ctask::function), v::updateRaceUiThrownTrailObstacle);
    EXPECT_EQ(rdram.s32(obstacle, ot::position[0]), ox);
    EXPECT_EQ(rdram.s32(obstacle, ot::position[1]), ground);
    EXPECT_EQ(rdram.s32(obstacle, ot::position[2]), oz);
    EXPECT_EQ(rdram.s16(obstacle, ot::surface), surface());
    EXPECT_EQ(rdram.s16(obstacle, ot::base_heading), 752);
    EXPECT_EQ(heading(), 8);
    EXPECT_EQ(rdram.s16(obstacle, ot::sway_step), 8);
    EXPECT_EQ(rdram.s16(obstacle, ot::throw_timer), 15);
    EXPECT_EQ(rdram.s16(obstacle, ot::bob_phase), 0);
}

// The first throw comes on the 16th frame near a focus (the timer counts
// only then), then every 16 frames: sound 13 with 49, the projectile 112.0
// above the ground point in the heading of the frame's start. The sway and
// bob go on away from the focus.
TEST_F(ObstacleTest, ThrowsSixteenFramesApartOnlyNearAFocus) {
    all_focus_far();
    for (int f = 0; f < 20; f++) step();
    EXPECT_EQ(rdram.s16(obstacle, ot::throw_timer), 15);
    EXPECT_EQ(heading(), 8 + 8 * 20);
    EXPECT_EQ(rdram.s16(obstacle, ot::bob_phase), 64 * 20);
    EXPECT_TRUE(throws.empty());

    focus(1, ox + 1535 * unit, oz - 1535 * unit);
    const int near_from = frame + 1;
    std::vector<Throw> expected;
    std::vector<int> expected_frames;
    for (int f = 0; f < 40; f++) {
        const int16_t h = heading();
        step();
        if ((frame - near_from + 1) % 16 == 0) {
            expected.push_back(expected_throw(h));
            expected_frames.push_back(frame);
        }
        if (f == 19) {
            // Away again for a while: the timer holds.
            all_focus_far();
            const int16_t held = rdram.s16(obstacle, ot::throw_timer);
            for (int k = 0; k < 7; k++) step();
            EXPECT_EQ(rdram.s16(obstacle, ot::throw_timer), held);
            focus(1, ox, oz);
            // Near again: counted on from where it stood.
            const int resume = frame + 1;
            for (int k = held; k > 0; k--) step();
            const int16_t at = heading();
            step();
            expected.push_back(expected_throw(at));
            expected_frames.push_back(frame);
            EXPECT_EQ(frame, resume + held);
            break;
        }
    }
    EXPECT_EQ(throws, expected);
    EXPECT_EQ(throw_frames, expected_frames);
    ASSERT_EQ(sounds.size(), expected.size());
    for (const Sound& s : sounds) EXPECT_EQ(s, (Sound{13, ot::position.address(obstacle), 127, 49}));
}

// From heading 8 the sway climbs 8 a frame until it passes the base + 320
// (752 + 328 = 1080), then swings between 424 and 1080, never wrapped.
TEST_F(ObstacleTest, SwayBetweenItsLimits) {
    all_focus_far();
    std::vector<int> turns;
    int16_t low = 0x7FFF, high = -0x8000;
    int16_t last_step = 8;
    for (int f = 1; f <= 400; f++) {
        step();
        const int16_t s = rdram.s16(obstacle, ot::sway_step);
        if (s != last_step) turns.push_back(f);
        last_step = s;
        if (f > 134) {
            low = std::min(low, heading());
            high = std::max(high, heading());
        }
        if (f <= 134) {
            EXPECT_EQ(heading(), 8 + 8 * f);
        }
    }
    EXPECT_EQ(turns, (std::vector<int>{134, 216, 298, 380}));
    EXPECT_EQ(high, base + 328);
    EXPECT_EQ(low, base - 328);
}

// Every overlapping racer is pushed out to 26.0 + its radius and gets hit
// bit 2, only near a focus.
TEST_F(ObstacleTest, PushesAndHitsRacersNearAFocus) {
    const GameAddr r = drimzel::racers::racer_address(2);
    place_racer(2, ox + 10 * unit, ground + 20 * unit, oz);
    rdram.w16(r, rp::pending_hit_flags, 0x40);
    all_focus_far();
    step();
    EXPECT_EQ(rdram.r16(r, rp::pending_hit_flags), 0x40);
    EXPECT_NEAR(racer_distance(2, ox, oz), 10.0, 1e-4);
    focus(0, ox, oz);
    step();
    EXPECT_EQ(rdram.r16(r, rp::pending_hit_flags), 0x42);
    EXPECT_NEAR(racer_distance(2, ox, oz), 27.0, 0.01);
}

// A quarter-size turn by the heading + 0x800, floating 1.0 to 5.0 above the
// ground with the bob; the shared model blocks; built once for both
// viewports.
TEST_F(ObstacleTest, DrawWordsAndMatrix) {
    count_matrices();
    for (int f = 0; f < 27; f++) step();
    EXPECT_EQ(queued(0x801248A4u), (Queued{{v::renderRaceUiThrownTrailObstacle, obstacle}}));
    const int16_t h = heading(), bob_phase = rdram.s16(obstacle, ot::bob_phase);
    ASSERT_EQ(bob_phase, 64 * 27);
    const GameAddr m = build_model_in_two_viewports(obstacle, ot::matrix, slot10, slot11, 0x020019C0);
    ASSERT_NE(m, 0u);
    expect_rotation_y(m, h + 2048, 0.25, 0.25, 2.0 / 4096);
    const double bob = 4096.0 * std::sin(2.0 * M_PI * bob_phase / 4096.0);
    expect_translation(m, ox, ground + (bob + 4096) * 32 + 0x10000, oz, 64);
}

// Not seen by any viewport camera: no matrix, nothing drawn.
TEST_F(ObstacleTest, UnseenIsNotDrawn) {
    count_matrices();
    for (uint32_t k = 0; k < 2; k++) eye(k, {ox + 2976 * unit, 0, oz});
    step();
    EXPECT_TRUE(model_draws(lines(build()), slot10, slot11).empty());
    EXPECT_EQ(matrices_built, 0);
}

// ---- Both ----

// While paused both hold their angle, scale, heading, bob and timer, test
// no racer, and are still drawn.
TEST_F(GimmickTest, PauseFreezesBothAndKeepsTheirDraws) {
    plant_flat_course(4);
    const int32_t bx = -50 * unit, bz = -50 * unit, ox = 50 * unit, oz = 50 * unit;
    const GameAddr entry = courses::ice_bumper_entry_address(0);
    rdram.w32(entry, courses::ice_bumper_entry::position[0], (uint32_t)bx);
    rdram.w32(entry, courses::ice_bumper_entry::position[1], (uint32_t)ground);
    rdram.w32(entry, courses::ice_bumper_entry::position[2], (uint32_t)bz);
    const GameAddr bumper = task(v::initIceCourseBumper, 0);
    call(spawnRaceUiThrownTrailObstacle, grid.surface_at(ox, oz), ox, oz, 0);
    const GameAddr obstacle = rdram.r32(bumper, ctask::next);
    ASSERT_EQ(rdram.r32(obstacle, ctask::function), v::initRaceUiThrownTrailObstacle);
    int throws = 0;
    testkit::fake(createThrownTrailImpactProjectile, [&](uint8_t*, recomp_context*) { throws++; });
    place_racer(0, bx + 20 * unit, ground, bz);
    for (int f = 0; f < 20; f++) update({bumper, obstacle});
    ASSERT_EQ(throws, 1);
    ASSERT_EQ(sounds.size(), 2u); // the bumper's hit and the throw
    place_racer(0, bx + 20 * unit, ground, bz);
    pause(true);
    auto snapshot = [&] {
        return std::vector<int32_t>{rdram.s16(bumper, bt::angle),       rdram.s16(bumper, bt::scale),
                                    rdram.s16(obstacle, ot::heading),   rdram.s16(obstacle, ot::sway_step),
                                    rdram.s16(obstacle, ot::bob_phase), rdram.s16(obstacle, ot::throw_timer)};
    };
    const std::vector<int32_t> before = snapshot();
    for (int f = 0; f < 30; f++) {
        update({bumper, obstacle});
        EXPECT_EQ(snapshot(), before);
        const Lines dl = lines(build());
        EXPECT_EQ(model_draws(dl, slot8, slot9).size(), 2u);
        EXPECT_EQ(model_draws(dl, slot10, slot11).size(), 2u);
    }
    EXPECT_EQ(throws, 1);
    EXPECT_EQ(sounds.size(), 2u);
    EXPECT_NEAR(racer_distance(0, bx, bz), 20.0, 1e-4);
}

// The obstacle's spawn stores nothing when the task pool gives no node.
TEST_F(GimmickTest, SpawnWithoutANodeStoresNothing) {
    testkit::fake(createCallbackTask, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
    call(spawnRaceUiThrownTrailObstacle, 89, 0x2290CDA1, (int32_t)0xC5F82815u, 2800);
    expect_stack_balanced();
}

} // namespace
} // namespace coursetest
