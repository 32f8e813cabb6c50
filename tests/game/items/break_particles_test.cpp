// The particles of a fall: the sound and sprite by effect type, the random
// delays, the fade from 239 to 15, the directions by particle number, the
// fall under gravity, and a burst with only some nodes free.
#include <algorithm>
#include <cmath>

#include "motion_effects_fixture.hpp"

namespace itemtest {
namespace {

using particle = items::break_particle;

constexpr Vec3 anchor = {0x2000000, 0x100000, 0x800000};
constexpr Vec3 start_offset = {0, 0x10000, 0x30000};
constexpr Vec3 start_velocity = {0x8000, 0x20000, 0x40000};

// The angle pairs: the even particles turn about y only, the odd ones
// about x only.
constexpr int16_t angle_x(uint32_t n) { return n % 2 == 0 ? 0 : (int16_t)(256 * n); }
constexpr int16_t angle_y(uint32_t n) { return n % 2 == 0 ? (int16_t)(256 * n) : 0; }

class BreakParticlesTest : public MotionEffectsTest {
protected:
    void SetUp() override {
        MotionEffectsTest::SetUp();
        for (uint32_t n = 0; n < 16; n++) {
            rdram.w16(items::break_particle_angles + 4 * n, (uint16_t)angle_x(n));
            rdram.w16(items::break_particle_angles + 4 * n + 2, (uint16_t)angle_y(n));
        }
        for (uint32_t k = 0; k < 3; k++) {
            rdram.w32(items::break_particle_start_offset + 4 * k, (uint32_t)start_offset[k]);
            rdram.w32(items::break_particle_start_velocity + 4 * k, (uint32_t)start_velocity[k]);
        }
        race_kit::write_array(rdram, race_kit::racer_at(1), race_kit::racer::draw_position, anchor);
        race_kit::write_array(rdram, race_kit::racer_at(1), race_kit::racer::position, {1, 2, 3});
        viewports(1);
        eye_near(0, anchor);
        for (uint32_t t = 0; t < 5; t++) effect_type(10 + t, (uint8_t)t);
    }
    std::vector<GameAddr> particles() const {
        std::vector<GameAddr> out;
        for (GameAddr t : task_list()) {
            const uint32_t f = rdram.r32(t, ctask::function);
            if (f == items::vram::initRaceItemBreakParticle || f == items::vram::updateRaceItemBreakParticle)
                out.push_back(t);
        }
        return out;
    }
    // The primitive alphas of the particles drawn in a frame, in order: the
    // command after each call of their render-state list.
    static std::vector<int> drawn_alphas(const Commands& dl) {
        std::vector<int> out;
        for (size_t i = 0; i + 1 < dl.size(); i++)
            if (dl[i] == call_list(items::break_particle_render_list)[0] && (dl[i + 1].first >> 24) == 0xFA)
                out.push_back((int)(dl[i + 1].second & 0xFF));
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Sound 18 for effect type 1, 17 for the others, at the racer's position;
// type 4 gives neither sound nor particles. Each particle takes its type's
// sprite.
TEST_F(BreakParticlesTest, SoundAndSpriteByEffectType) {
    for (uint32_t t = 0; t < 5; t++) {
        SCOPED_TRACE(t);
        call(initCallbackTaskScheduler, race_task_quotas);
        sounds.clear();
        call(spawnRaceItemBreakParticles, (int16_t)1, (int16_t)(10 + t));
        expect_stack_balanced();
        if (t == 4) {
            EXPECT_TRUE(sounds.empty());
            EXPECT_TRUE(task_list().empty());
            continue;
        }
        EXPECT_EQ(sounds, std::vector<std::string>{"sound " + std::to_string(t == 1 ? 18 : 17) + " at " +
                                                   rdp::hex(race_kit::racer::position.address(race_kit::racer_at(1))) +
                                                   " 127 50"});
        const std::vector<GameAddr> p = particles();
        ASSERT_EQ(p.size(), 16u);
        frame();
        for (uint32_t n = 0; n < 16; n++) {
            EXPECT_EQ(rdram.r16(p[n], ctask::user_id), t);
            EXPECT_EQ(rdram.r16(p[n], ctask::category), particle::category);
            EXPECT_EQ(rdram.r16(p[n], ctask::priority), particle::priority);
            EXPECT_EQ(rdram.r8(p[n], particle::racer_index), 1);
            EXPECT_EQ(rdram.r32(p[n], particle::image), effect_image(type_sprite(t)));
            EXPECT_EQ(rdram.r32(p[n], particle::palette), effect_palette(type_sprite(t)));
        }
    }
}

// Delays 0 to 3 from the random numbers' low bits: a particle with delay d
// is hidden for d frames, then drawn 15 times at alpha 239 down to 15 and
// gone at its 16th moving frame.
TEST_F(BreakParticlesTest, RandomDelaysThenFifteenDrawnFrames) {
    const uint8_t draws[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0xFC, 0xFD, 0xFE, 0xFF, 0x10, 0x21, 0x32, 0x43};
    randoms.assign(std::begin(draws), std::end(draws));
    call(spawnRaceItemBreakParticles, (int16_t)1, (int16_t)12);
    for (int f = 0; f < 20; f++) {
        SCOPED_TRACE(f);
        const Commands dl = frame_words();
        std::vector<int> expected;
        for (uint8_t r : draws) {
            const int moving = f - (r & 3) + 1; // moving frames so far
            if (moving >= 1 && moving <= 15) expected.push_back(255 - 16 * moving);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(drawn_alphas(dl), expected);
    }
    EXPECT_TRUE(particles().empty());
}

// While paused every particle is drawn as it stands, those still waiting
// out their delay too; nothing ages.
TEST_F(BreakParticlesTest, PausedParticlesAreAllDrawn) {
    randoms = {3, 3, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};
    call(spawnRaceItemBreakParticles, (int16_t)1, (int16_t)12);
    pause(true);
    for (int f = 0; f < 3; f++) EXPECT_EQ(drawn_alphas(frame_words()), std::vector<int>(16, 255));
    pause(false);
    EXPECT_EQ(drawn_alphas(frame_words()), std::vector<int>(4, 239));
}

// Each particle leaves from the racer's draw position plus the start
// offset, and moves by the start velocity, both turned by its pair of
// angles; effect type 0 starts 6.0 higher. Each moving frame steps by the
// velocity before that frame's gravity takes 0.25 off its y.
TEST_F(BreakParticlesTest, DirectionsByParticleNumberAndGravity) {
    // A turn about y by a (x gains z sin a) or about x by b (y loses z sin b).
    auto turned = [](const Vec3& v, uint32_t n) {
        const double a = 2 * M_PI * angle_y(n) / 4096.0, b = 2 * M_PI * angle_x(n) / 4096.0;
        if (n % 2 == 0)
            return std::array<double, 3>{v[0] * std::cos(a) + v[2] * std::sin(a), (double)v[1],
                                         -v[0] * std::sin(a) + v[2] * std::cos(a)};
        return std::array<double, 3>{(double)v[0], v[1] * std::cos(b) - v[2] * std::sin(b),
                                     v[1] * std::sin(b) + v[2] * std::cos(b)};
    };
    for (uint32_t t : {0u, 2u}) {
        SCOPED_TRACE(t);
        call(initCallbackTaskScheduler, race_task_quotas);
        randoms.assign(16, 0);
        call(spawnRaceItemBreakParticles, (int16_t)1, (int16_t)(10 + t));
        const std::vector<GameAddr> p = particles();
        ASSERT_EQ(p.size(), 16u);
        frame();
        std::vector<Vec3> before(16), before_v(16);
        for (uint32_t n = 0; n < 16; n++) {
            SCOPED_TRACE(n);
            ASSERT_EQ(rdram.r8(p[n], particle::number), n);
            const std::array<double, 3> o = turned(start_offset, n), v = turned(start_velocity, n);
            before_v[n] = race_kit::read_array(rdram, p[n], particle::velocity);
            before[n] = race_kit::read_array(rdram, p[n], particle::position);
            // The init's direct update made the first move.
            for (uint32_t k = 0; k < 3; k++) {
                const double lift = (t == 0 && k == 1) ? 0x60000 : 0;
                const double gravity = k == 1 ? 0x4000 : 0;
                EXPECT_NEAR(before_v[n][k], v[k] - gravity, 160) << k;
                EXPECT_NEAR(before[n][k], anchor[k] + lift + o[k] + v[k], 256) << k;
            }
        }
        frame();
        for (uint32_t n = 0; n < 16; n++) {
            SCOPED_TRACE(n);
            const Vec3 after = race_kit::read_array(rdram, p[n], particle::position);
            for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(after[k], before[n][k] + before_v[n][k]) << k;
            EXPECT_EQ(race_kit::read_array(rdram, p[n], particle::velocity)[1], before_v[n][1] - 0x4000);
        }
    }
}

// Type 0's particles sit exactly 6.0 above type 2's.
TEST_F(BreakParticlesTest, TypeZeroStartsSixUnitsHigher) {
    std::vector<Vec3> at[2];
    for (uint32_t i = 0; i < 2; i++) {
        call(initCallbackTaskScheduler, race_task_quotas);
        call(spawnRaceItemBreakParticles, (int16_t)1, (int16_t)(i == 0 ? 10 : 12));
        frame();
        for (GameAddr node : particles()) at[i].push_back(race_kit::read_array(rdram, node, particle::position));
    }
    ASSERT_EQ(at[0].size(), 16u);
    ASSERT_EQ(at[1].size(), 16u);
    for (uint32_t n = 0; n < 16; n++) EXPECT_EQ(at[0][n], (Vec3{at[1][n][0], at[1][n][1] + 0x60000, at[1][n][2]})) << n;
}

// With creations failing for some particles, those that come keep their
// numbers and so their directions.
TEST_F(BreakParticlesTest, MissingNodesKeepTheOthersNumbers) {
    call(spawnRaceItemBreakParticles, (int16_t)1, (int16_t)12);
    frame();
    std::map<uint32_t, Vec3> full;
    for (GameAddr node : particles())
        full[rdram.r8(node, particle::number)] = race_kit::read_array(rdram, node, particle::velocity);
    ASSERT_EQ(full.size(), 16u);

    call(initCallbackTaskScheduler, race_task_quotas);
    int calls = 0;
    testkit::fake(createCallbackTaskWithUserIdPreservingArgs, [&calls](uint8_t* rd, recomp_context* c) {
        if (++calls % 3 == 0) {
            recomp::ret(c, 0);
            return;
        }
        createCallbackTaskWithUserIdPreservingArgs(rd, c);
    });
    call(spawnRaceItemBreakParticles, (int16_t)1, (int16_t)12);
    frame();
    std::vector<uint32_t> numbers;
    for (GameAddr node : particles()) {
        const uint32_t n = rdram.r8(node, particle::number);
        numbers.push_back(n);
        EXPECT_EQ(race_kit::read_array(rdram, node, particle::velocity), full[n]) << n;
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15}));
}

// The particle's quad list: the trail puffs' render state, its alpha, the
// 16 × 16 sprite and its quad.
TEST_F(BreakParticlesTest, QuadListWordForWord) {
    randoms.assign(16, 1);
    call(spawnRaceItemBreakParticles, (int16_t)1, (int16_t)13);
    frame();
    const Lines dl = frame();
    const std::vector<GameAddr> p = particles();
    const std::vector<Lines> runs = runs_from(dl, lines(call_list(items::break_particle_render_list)), 19);
    ASSERT_EQ(runs.size(), 16u);
    std::vector<Lines> expected;
    for (GameAddr node : p)
        expected.push_back(lines(
            joined({call_list(items::break_particle_render_list), prim_alpha(239),
                    sprite_load(effect_image(type_sprite(3)), effect_palette(type_sprite(3)), 16),
                    quad_geometry(rdram.r32(node, particle::matrix), camera_facing(0), items::break_particle_quad)})));
    std::sort(expected.begin(), expected.end());
    std::vector<Lines> got = runs;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

} // namespace
} // namespace itemtest
