// The slowing sparkle and the ghost slowdown: who the sparkle goes to, its
// count on the owner, its timeline, sounds, pause and draw; the ghosts'
// delays, timeline, strike, homing mark, pause and model draw.
#include <cmath>
#include <optional>

#include "racer_bound_effects_fixture.hpp"

namespace itemtest {
namespace {

using sp = items::sparkle_effect;
using gs = items::ghost_slowdown;
namespace v = items::vram;

class SparkleTest : public RacerBoundTest {
protected:
    GameAddr use_sparkle(uint32_t user) {
        const std::vector<GameAddr> before = in_state({v::initRacePlayerSparkleEffect});
        call(spawnRacePlayerSparkleEffect, (int32_t)user);
        std::vector<GameAddr> t;
        for (GameAddr n : in_state({v::initRacePlayerSparkleEffect}))
            if (std::find(before.begin(), before.end(), n) == before.end()) t.push_back(n);
        EXPECT_EQ(t.size(), 1u);
        if (t.empty()) return 0;
        EXPECT_EQ(rdram.r16(t[0], ctask::category), 0);
        EXPECT_EQ(rdram.r16(t[0], ctask::priority), 98);
        return t[0];
    }
    int16_t count(uint32_t n) const { return rdram.s16(race_kit::racer_at(n), rp::attached_sparkle_count); }
    GameAddr state(GameAddr node) const { return rdram.r32(node, ctask::function); }
    bool alive(GameAddr node) const {
        for (GameAddr t : task_list())
            if (t == node && state(node) != v::initRacePlayerSparkleEffect) return true;
        return false;
    }
    Vec3 at(GameAddr node) const { return race_kit::read_array(rdram, node, sp::position); }
};

// The new owner for every random byte, rank order, finished racer, racer
// count and user: the best placed racer that is not the user, has not
// finished and whose rank the byte leaves open (1 shuts out rank 2, below 3
// rank 1, below 4 rank 0); the last of four is taken without the finish
// test; when none is open, racer 0. A zero byte keeps the user. It arrives
// after 44 updates, counted once on the new owner.
TEST_F(SparkleTest, ChoosesTheNewOwner) {
    const std::array<std::array<uint8_t, 4>, 3> orders = {{{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 1, 0, 2}}};
    for (uint8_t r : {0, 1, 2, 3, 4, 255})
        for (const auto& full_order : orders)
            for (int finished_rank : {-1, 0, 1, 3})
                for (uint8_t c = 1; c <= 4; c++)
                    for (uint8_t user = 0; user < c; user++) {
                        // The ranks of the racers below the count; the ranks
                        // past it hold bytes no racer has.
                        std::array<uint8_t, 4> order = {0xAA, 0xAA, 0xAA, 0xAA};
                        uint32_t ranks = 0;
                        for (uint8_t k : full_order)
                            if (k < c) order[ranks++] = k;
                        const int finisher =
                            finished_rank >= 0 && finished_rank < c ? order[(size_t)finished_rank] : -1;
                        SCOPED_TRACE("r " + std::to_string(r) + " count " + std::to_string(c) + " user " +
                                     std::to_string(user) + " order " + std::to_string(order[0]) +
                                     std::to_string(order[1]) + std::to_string(order[2]) + std::to_string(order[3]) +
                                     " finished " + std::to_string(finisher));
                        uint32_t expected = user;
                        if (r != 0) {
                            std::optional<uint32_t> best;
                            for (uint32_t rank = 0; rank < c && !best; rank++) {
                                const uint8_t k = order[rank];
                                const bool open = rank == 0 ? r >= 4 : rank == 1 ? r >= 3 : rank == 2 ? r != 1 : true;
                                const bool tested = rank != 3;
                                if (k != user && open && !(tested && k == finisher)) best = k;
                            }
                            expected = best.value_or(0);
                        }

                        racer_count(c);
                        rank_order(order);
                        for (uint32_t n = 0; n < 4; n++) {
                            flags(n, (int)n == finisher ? items::keep_flag::finished : 0);
                            rdram.w16(race_kit::racer_at(n), rp::attached_sparkle_count, 0);
                        }
                        random_byte = r;
                        const GameAddr node = use_sparkle(user);
                        for (int f = 0; f <= 44; f++) tick();
                        ASSERT_EQ(state(node), v::updateRacePlayerSparkleOrbit);
                        EXPECT_EQ(rdram.r8(node, sp::owner), expected);
                        for (uint32_t n = 0; n < 4; n++) EXPECT_EQ(count(n), n == expected ? 1 : 0);
                        call(removeCallbackTask, node);
                    }
}

// Racer 2 uses it in a race racer 0 leads: 16 rising updates (alpha up by
// 16 to 255, placed 2.0 to 32.0 above the user), 20 hanging, 8 fading (the
// scale down by 512); then it orbits racer 0, counted there for the 300
// frames and the fade, and is gone at the 308th orbit update.
TEST_F(SparkleTest, RisesHangsJumpsAndOrbits) {
    const GameAddr node = use_sparkle(2);
    frame(); // the init: the sound at the user, nothing drawn
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(16, rp::position.address(race_kit::racer_at(2)))}));
    EXPECT_TRUE(layers_of(node).empty());
    for (int f = 1; f <= 16; f++) {
        SCOPED_TRACE(f);
        tick();
        EXPECT_EQ(layers_of(node), std::vector<GameAddr>{items::queue::trail_puff});
        EXPECT_EQ(at(node), plus(anchor_of(2), {0, 0x20000 * f, 0}));
        EXPECT_EQ(rdram.s16(node, sp::alpha), f < 16 ? 16 * f : 255);
        EXPECT_EQ(state(node), f < 16 ? v::updateRacePlayerSparkleRise : v::updateRacePlayerSparkleRetarget);
    }
    for (int f = 1; f <= 28; f++) {
        SCOPED_TRACE(f);
        tick();
        EXPECT_EQ(at(node), plus(anchor_of(2), {0, 34 * 0x10000, 0}));
        if (f <= 20) {
            EXPECT_EQ(rdram.s16(node, sp::alpha), 255);
            EXPECT_EQ(rdram.s16(node, sp::scale), 4096);
        } else if (f < 28) {
            EXPECT_EQ(rdram.s16(node, sp::alpha), 255 - 32 * (f - 20));
            EXPECT_EQ(rdram.s16(node, sp::scale), 4096 - 512 * (f - 20));
        }
        for (uint32_t n = 0; n < 4; n++) EXPECT_EQ(count(n), f < 28 || n != 0 ? 0 : 1);
    }
    EXPECT_EQ(rdram.r8(node, sp::owner), 0);
    EXPECT_EQ(rdram.s16(node, sp::scale), 0);
    EXPECT_EQ(state(node), v::updateRacePlayerSparkleOrbit);
    int orbit = 0;
    while (alive(node) && orbit < 400) {
        tick();
        orbit++;
        if (alive(node)) {
            EXPECT_EQ(count(0), 1) << orbit;
            const int16_t alpha = rdram.s16(node, sp::alpha);
            EXPECT_TRUE(alpha >= 0 && alpha <= 224) << orbit;
            EXPECT_EQ(rdram.s16(node, sp::scale), std::min(256 * orbit, 4096)) << orbit;
        }
    }
    EXPECT_EQ(orbit, 308);
    EXPECT_EQ(count(0), 0);
    EXPECT_TRUE(layers_of(node).empty()); // not drawn in its last update
}

// The jump's sounds: the positional one at the new owner always; the
// one-shot sound 83 only when the new owner's race camera is in use.
TEST_F(SparkleTest, TheNewOwnersCameraDecidesTheSecondSound) {
    for (uint8_t active : {0, 1, 2}) {
        SCOPED_TRACE(active);
        rdram.w8(drimzel::race::camera_address(0), drimzel::race::race_camera::active, active);
        const GameAddr node = use_sparkle(2);
        for (int f = 0; f < 44; f++) tick();
        take_sounds();
        tick();
        std::vector<std::string> expected;
        if (active != 0) expected.push_back("sound 83 90");
        expected.push_back(sound(16, rp::position.address(race_kit::racer_at(0))));
        EXPECT_EQ(take_sounds(), expected);
        call(removeCallbackTask, node);
        rdram.w16(race_kit::racer_at(0), rp::attached_sparkle_count, 0);
    }
}

// Two sparkles that reach one racer count 2 on it, and both leave it.
TEST_F(SparkleTest, TwoSparklesOnOneRacerCountTwo) {
    const GameAddr a = use_sparkle(1);
    const GameAddr b = use_sparkle(3);
    for (int f = 0; f <= 44; f++) tick();
    EXPECT_EQ(count(0), 2);
    for (int f = 0; f < 400 && (alive(a) || alive(b)); f++) tick();
    EXPECT_EQ(count(0), 0);
    EXPECT_EQ(count(1), 0);
    EXPECT_EQ(count(3), 0);
}

// One racer: the sparkle comes back to racer 0, the user, counted there.
TEST_F(SparkleTest, AOneRacerRaceKeepsItOnTheUser) {
    racer_count(1);
    const GameAddr node = use_sparkle(0);
    for (int f = 0; f <= 44; f++) tick();
    EXPECT_EQ(rdram.r8(node, sp::owner), 0);
    EXPECT_EQ(count(0), 1);
}

// In the orbit the offset is turned by the orbit angle less the owner's
// heading, then by the owner's heading: the owner turning does not move
// it around the circle.
TEST_F(SparkleTest, TheOrbitIgnoresTheOwnersHeading) {
    const Vec3 offset = {30 * 0x10000, 10 * 0x10000, 0};
    for (uint32_t k = 0; k < 3; k++) rdram.w32(items::sparkle_orbit_offset + 4 * k, (uint32_t)offset[k]);
    std::vector<Vec3> seen[2];
    for (int turned = 0; turned < 2; turned++) {
        rdram.w16(race_kit::racer_at(0), rp::yaw, (uint16_t)(turned ? 1024 : 0));
        const GameAddr node = use_sparkle(2);
        for (int f = 0; f <= 44; f++) tick();
        for (int f = 0; f < 10; f++) {
            tick();
            const Vec3 p = at(node);
            seen[turned].push_back({p[0] - anchor_of(0)[0], p[1] - anchor_of(0)[1], p[2] - anchor_of(0)[2]});
        }
        call(removeCallbackTask, node);
    }
    for (size_t f = 0; f < seen[0].size(); f++) {
        SCOPED_TRACE(f);
        const double angle = 2 * M_PI * 96.0 * (double)(f + 1) / 4096;
        const Vec3& p = seen[0][f];
        EXPECT_NEAR(std::hypot(p[0], p[2]) / 65536.0, 30.0, 0.05);
        EXPECT_EQ(p[1], offset[1]);
        EXPECT_NEAR(std::abs(p[0]) / 65536.0, 30.0 * std::abs(std::cos(angle)), 0.05);
        EXPECT_NEAR(std::abs(p[2]) / 65536.0, 30.0 * std::abs(std::sin(angle)), 0.05);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(seen[1][f][(size_t)k], p[(size_t)k], 0x400) << k; // Q12 steps of a 30.0 offset
    }
}

// A pause stops the rise, the animation and the fade; the sparkle stays
// drawn, and goes on where it stood.
TEST_F(SparkleTest, APauseFreezesIt) {
    const GameAddr node = use_sparkle(2);
    for (int f = 0; f < 6; f++) next_frame();
    const Vec3 where_it_was = at(node);
    const int16_t alpha = rdram.s16(node, sp::alpha);
    const uint8_t animation = rdram.r8(node, sp::frame);
    pause(true);
    for (int f = 0; f < 9; f++) {
        next_frame();
        EXPECT_EQ(layers_of(node).size(), 1u);
    }
    EXPECT_EQ(at(node), where_it_was);
    EXPECT_EQ(rdram.s16(node, sp::alpha), alpha);
    EXPECT_EQ(rdram.r8(node, sp::frame), animation);
    pause(false);
    next_frame();
    EXPECT_EQ(rdram.s16(node, sp::alpha), alpha + 16);
}

// The draw: the sparkle's render state, its alpha, the 32-texel sprite of
// the animation frame (35 to 38, stepping on odd frame counts) and the quad
// with the scale folded into the whole template rotation; never culled.
TEST_F(SparkleTest, DrawsTheScaledAnimatedQuad) {
    eye_far(0, anchor_of(2));
    const GameAddr node = use_sparkle(2);
    uint8_t expected_frame = 0;
    for (int f = 1; f <= 40; f++) {
        SCOPED_TRACE(f);
        const Lines dl = next_frame();
        if (f == 1) continue; // the init
        if (rdram.r16(drimzel::game_tasks::game_frame_counter.address()) & 1) expected_frame = (expected_frame + 1) & 3;
        ASSERT_EQ(rdram.r8(node, sp::frame), expected_frame);
        ASSERT_EQ(built.size(), 1u);
        const GameAddr m = built[0].matrix;
        const Lines expected =
            lines(joined({call_list(items::sparkle_render_list), prim_alpha((uint8_t)rdram.s16(node, sp::alpha)),
                          sprite_load(effect_image(35 + expected_frame), effect_palette(35 + expected_frame), 32),
                          quad_geometry(m, camera_facing(0), items::sparkle_quad)}));
        const std::vector<Lines> found = runs_from(dl, {expected[0]}, expected.size());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], expected);
        const int32_t scale = rdram.s16(node, sp::scale);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                const int32_t q12 = drimzel::fixed::q12(template_rotation[(size_t)(3 * r + c)] * scale);
                EXPECT_NEAR(matrix_element(rdram, m, r, c), q12 * 16, 16) << r << c;
            }
        for (int k = 0; k < 3; k++) EXPECT_EQ(matrix_element(rdram, m, 3, k), at(node)[(size_t)k]);
    }
}

// ---- The ghost slowdown ----

class GhostTest : public RacerBoundTest {
protected:
    std::vector<GameAddr> use_ghosts(int32_t user) {
        call(spawnGhostSlowdownTargets, user);
        return in_state({v::initGhostSlowdownActor});
    }
    GameAddr ghost_for(const std::vector<GameAddr>& ghosts, int16_t target) const {
        for (GameAddr g : ghosts)
            if (rdram.s16(g, gs::target) == target) return g;
        return 0;
    }
    uint8_t mark(uint32_t n) const { return rdram.r8(race_kit::racer_at(n), rp::homing_mark); }
    void clear_marks() {
        for (uint32_t n = 0; n < 4; n++) rdram.w8(race_kit::racer_at(n), rp::homing_mark, 0);
    }
    int32_t height(GameAddr g) const { return rdram.s32(g, gs::height); }
};

// Four racers, racer 2 uses it: ghosts for 0, 1 and 3, waiting 0, 3 and 6
// frames in racer order, each with the sound 13 at the user in its first
// frame.
TEST_F(GhostTest, OneGhostPerOtherRacerThreeFramesApart) {
    const std::vector<GameAddr> ghosts = use_ghosts(2);
    ASSERT_EQ(ghosts.size(), 3u);
    const int16_t targets[3] = {0, 1, 3};
    for (int i = 0; i < 3; i++) {
        const GameAddr g = ghost_for(ghosts, targets[i]);
        ASSERT_NE(g, 0u);
        EXPECT_EQ(rdram.s16(g, gs::countdown), 3 * i);
        EXPECT_EQ(rdram.s16(g, gs::user), 2);
        EXPECT_EQ(rdram.r16(g, ctask::category), 0);
        EXPECT_EQ(rdram.r16(g, ctask::priority), 30);
    }
    tick();
    const std::string at_user = sound(13, rp::position.address(race_kit::racer_at(2)));
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{at_user, at_user, at_user}));
    // The first update each draws in: 1, 4 and 7 frames after the init.
    for (int f = 1; f <= 8; f++) {
        tick();
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(layers_of(ghost_for(ghosts, targets[i])).size(), f > 3 * i ? 1u : 0u) << f << " " << i;
    }
}

// A node that could not be had gives no ghost and uses no delay step; a
// two-racer race has one ghost with no delay.
TEST_F(GhostTest, DelaysCountOnlyCreatedGhosts) {
    int creations = 0;
    testkit::fake(createCallbackTaskPreservingArgs, [&](uint8_t* rd, recomp_context* c) {
        if (creations++ == 0) {
            recomp::ret(c, 0);
            return;
        }
        createCallbackTaskPreservingArgs(rd, c);
    });
    std::vector<GameAddr> ghosts = use_ghosts(2);
    ASSERT_EQ(ghosts.size(), 2u);
    EXPECT_EQ(ghost_for(ghosts, 0), 0u);
    EXPECT_EQ(rdram.s16(ghost_for(ghosts, 1), gs::countdown), 0);
    EXPECT_EQ(rdram.s16(ghost_for(ghosts, 3), gs::countdown), 3);
    for (GameAddr g : ghosts) call(removeCallbackTask, g);

    racer_count(2);
    ghosts = use_ghosts(0);
    ASSERT_EQ(ghosts.size(), 1u);
    EXPECT_EQ(rdram.s16(ghosts[0], gs::target), 1);
    EXPECT_EQ(rdram.s16(ghosts[0], gs::countdown), 0);
}

// The timeline with no pause: 18 rising frames over the user (heights 1, 3,
// 6, ... 171.0), the drop onto the target struck once in its 16th frame
// (height 19.0, sound 12, bit 0x1000, the user credited), the drift from the
// 17th, drawn 19 frames and gone in the 20th. A finished target is struck
// like any; the target is marked in every rise and drop frame only.
TEST_F(GhostTest, RisesDropsStrikesAndDrifts) {
    racer_count(2);
    flags(1, items::keep_flag::finished);
    rdram.w16(race_kit::racer_at(1), rp::last_attacker_index, 0xFFFF);
    const std::vector<GameAddr> ghosts = use_ghosts(0);
    ASSERT_EQ(ghosts.size(), 1u);
    const GameAddr g = ghosts[0];
    tick();
    take_sounds();
    for (int f = 1; f <= 18; f++) {
        SCOPED_TRACE(f);
        clear_marks();
        tick();
        EXPECT_EQ(height(g), 0x10000 * f * (f + 1) / 2);
        EXPECT_EQ(race_kit::read_array(rdram, g, gs::position), plus(anchor_of(0), {0, height(g), 0}));
        EXPECT_EQ(layers_of(g), std::vector<GameAddr>{items::queue::model_high});
        EXPECT_EQ(mark(1), 1);
        EXPECT_EQ(mark(0), 0);
        EXPECT_EQ(rdram.s16(g, gs::growth), std::min(f + 1, 16));
    }
    EXPECT_EQ(rdram.r32(g, ctask::function), v::updateGhostSlowdownImpact);
    int32_t h = 171 * 0x10000;
    for (int f = 1; f <= 17; f++) {
        SCOPED_TRACE(f);
        clear_marks();
        tick();
        h -= 0x10000 * (f + 1);
        EXPECT_EQ(height(g), h);
        EXPECT_EQ(race_kit::read_array(rdram, g, gs::position), plus(anchor_of(1), {0, h, 0}));
        EXPECT_EQ(mark(1), 1);
        const bool struck = f >= 16;
        EXPECT_EQ(rdram.r16(race_kit::racer_at(1), rp::pending_hit_flags), struck ? 0x1000 : 0);
        EXPECT_EQ(rdram.s16(race_kit::racer_at(1), rp::last_attacker_index), struck ? 0 : -1);
        EXPECT_EQ(take_sounds(), f == 16
                                     ? std::vector<std::string>{sound(12, rp::position.address(race_kit::racer_at(1)))}
                                     : std::vector<std::string>{});
    }
    EXPECT_EQ(h, 0x10000);
    EXPECT_EQ(rdram.r32(g, ctask::function), v::updateGhostSlowdownDriftAway);
    Vec3 p = race_kit::read_array(rdram, g, gs::position);
    int32_t speed = 0x80000;
    for (int f = 1; f <= 20; f++) {
        SCOPED_TRACE(f);
        clear_marks();
        tick();
        EXPECT_EQ(mark(1), 0);
        if (f == 20) {
            EXPECT_TRUE(layers_of(g).empty());
            EXPECT_TRUE(in_state({v::updateGhostSlowdownDriftAway}).empty());
            break;
        }
        speed -= 0x10000;
        p = plus(p, {0x20000, speed, 0x10000});
        EXPECT_EQ(race_kit::read_array(rdram, g, gs::position), p);
        EXPECT_EQ(layers_of(g), std::vector<GameAddr>{items::queue::model_low});
    }
}

// The attacker credited is the user, not racer 0 by chance.
TEST_F(GhostTest, TheUserIsCredited) {
    const std::vector<GameAddr> ghosts = use_ghosts(3);
    for (int f = 0; f < 1 + 18 + 16 + 6; f++) tick();
    for (uint32_t n : {0u, 1u, 2u}) {
        EXPECT_EQ(rdram.r16(race_kit::racer_at(n), rp::pending_hit_flags), 0x1000) << n;
        EXPECT_EQ(rdram.s16(race_kit::racer_at(n), rp::last_attacker_index), 3) << n;
    }
    EXPECT_EQ(rdram.r16(race_kit::racer_at(3), rp::pending_hit_flags), 0);
}

// A pause holds the delay (nothing drawn, no mark); in the rise it freezes
// the ghost but keeps it drawn and its target marked.
TEST_F(GhostTest, APauseHoldsTheDelayAndFreezesTheRise) {
    const std::vector<GameAddr> ghosts = use_ghosts(2);
    const GameAddr late = ghost_for(ghosts, 3), first = ghost_for(ghosts, 0);
    tick();
    tick();
    tick(); // the first ghost has risen two frames, the last still waits 4
    const int32_t risen = height(first);
    EXPECT_EQ(rdram.s16(late, gs::countdown), 4);
    pause(true);
    for (int f = 0; f < 10; f++) {
        clear_marks();
        tick();
        EXPECT_TRUE(layers_of(late).empty());
        EXPECT_EQ(layers_of(first).size(), 1u);
        EXPECT_EQ(mark(0), 1);
        EXPECT_EQ(mark(3), 0);
    }
    EXPECT_EQ(rdram.s16(late, gs::countdown), 4);
    EXPECT_EQ(height(first), risen);
    pause(false);
    for (int f = 1; f <= 5; f++) {
        tick();
        EXPECT_EQ(layers_of(late).size(), f == 5 ? 1u : 0u) << f;
    }
}

// The model draw: the ghost model with the matrix of the template scaled by
// the growth of the frame, 3.5 above the position.
TEST_F(GhostTest, DrawsTheGrowingModel) {
    racer_count(2);
    const GameAddr g = use_ghosts(0)[0];
    frame();
    for (int f = 1; f <= 5; f++) {
        SCOPED_TRACE(f);
        const Lines dl = frame();
        ASSERT_EQ(built.size(), 1u);
        const GameAddr m = built[0].matrix;
        const Lines expected = lines(model_draw(models2, models3, m, items::model::ghost));
        EXPECT_EQ(runs_from(dl, {expected[0], expected[1]}, expected.size()), std::vector<Lines>{expected});
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                const int32_t entry = template_rotation[(size_t)(3 * r + c)] * f / 64;
                EXPECT_NEAR(matrix_element(rdram, m, r, c), entry * 16, 16) << r << c;
            }
        const Vec3 p = race_kit::read_array(rdram, g, gs::position);
        EXPECT_EQ(matrix_element(rdram, m, 3, 0), p[0]);
        EXPECT_EQ(matrix_element(rdram, m, 3, 1), p[1] + 0x38000);
        EXPECT_EQ(matrix_element(rdram, m, 3, 2), p[2]);
    }
}

// The spawners and states sit at the addresses the tasks and draws store.
TEST(RacerBoundAddresses, FunctionsSitAtTheirAddresses) {
    expect_at_their_addresses({
        {"spawnRacePlayerSparkleEffect", v::spawnRacePlayerSparkleEffect},
        {"updateRacePlayerSparkleOrbit", v::updateRacePlayerSparkleOrbit},
        {"renderRacePlayerSparkleEffect", v::renderRacePlayerSparkleEffect},
        {"spawnGhostSlowdownTargets", v::spawnGhostSlowdownTargets},
        {"renderGhostSlowdownActor", v::renderGhostSlowdownActor},
        {"initRaceUiBurstTextParticle", v::initRaceUiBurstTextParticle},
        {"renderRaceUiAltBurstTextParticle", v::renderRaceUiAltBurstTextParticle},
        {"spawnRaceUiExpiredSpeedFanEffect", v::spawnRaceUiExpiredSpeedFanEffect},
        {"renderRaceUiSpinHitTransitionEffect", v::renderRaceUiSpinHitTransitionEffect},
        {"initRaceUiItemStealTrailEffect", drimzel::racers::reaction_entry::initRaceUiItemStealTrailEffect},
        {"initRaceUiHeavyKnockdownTrailEffect", drimzel::racers::reaction_entry::initRaceUiHeavyKnockdownTrailEffect},
        {"initRaceUiSpinHitTransitionEffect", drimzel::racers::reaction_entry::initRaceUiSpinHitTransitionEffect},
    });
}

} // namespace
} // namespace itemtest
