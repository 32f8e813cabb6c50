// The item-steal trail and its burst text particles, the expired speed fan
// and the three model trails of the hit reactions: lifetimes driven by the
// racer's flags, what a pause stops in each, the pushes, the bursts, the
// fan's blades and the spin-hit's flattening, and their draws decoded.
#include "racer_bound_effects_fixture.hpp"

namespace itemtest {
namespace {

using trail = items::item_steal_trail;
using bp = items::burst_text_particle_motion;
using fan = items::expired_speed_fan;
using hk = items::heavy_knockdown_trail;
using st = items::single_trail;
using sh = items::spin_hit_transition;
using tr = drimzel::fixed::transform;
namespace v = items::vram;
namespace entry = drimzel::racers::reaction_entry;

// Burst direction k: (k − 3.5, 4.0, k / 2) a frame.
constexpr Vec3 direction(int k) { return {0x10000 * k - 0x38000, 0x40000, 0x8000 * k}; }

class TrailsTest : public RacerBoundTest {
protected:
    void SetUp() override {
        RacerBoundTest::SetUp();
        for (int k = 0; k < 8; k++)
            for (uint32_t i = 0; i < 3; i++)
                rdram.w32(items::burst_directions + 12u * (uint32_t)k + 4 * i, (uint32_t)direction(k)[i]);
    }
    GameAddr create(GameAddr init, int32_t category, int32_t priority, uint32_t racer) {
        const GameAddr node =
            (GameAddr)call(createCallbackTaskWithUserIdPreservingArgs, init, category, priority, (int32_t)racer);
        EXPECT_NE(node, 0u);
        return node;
    }
    bool gone(GameAddr node, std::initializer_list<GameAddr> states) const {
        for (GameAddr t : in_state(states))
            if (t == node) return false;
        return true;
    }
    std::vector<GameAddr> particles() const { return in_state({v::updateRaceUiBurstTextParticle}); }
    GameAddr pos_of(uint32_t n) const { return rp::position.address(race_kit::racer_at(n)); }
    // The rotation of a transform at t, row by row.
    std::array<int16_t, 9> rotation(GameAddr t) const {
        std::array<int16_t, 9> out{};
        for (uint32_t k = 0; k < 9; k++) out[k] = (int16_t)rdram.r16(t + 2 * k);
        return out;
    }
    void set_transform(GameAddr t, const std::array<int16_t, 9>& m, const Vec3& at) {
        for (uint32_t k = 0; k < 9; k++) rdram.w16(t + 2 * k, (uint16_t)m[k]);
        race_kit::write_array(rdram, t, tr::t, at);
    }
};

// A quarter turn about Y, and a rotation with odd negative entries (to
// show division toward zero).
constexpr std::array<int16_t, 9> quarter_turn = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
constexpr std::array<int16_t, 9> odd_rotation = {4093, -9, 11, -17, 4091, -23, 29, -31, 4089};

// ---- The item-steal trail ----

// Created by the item-steal mode for racer 1: sound 15 at its init; then
// every frame the three other racers pushed out of its cylinder (14.0 wide,
// 11.0 high, bit 0x0002) around racer 1's anchor, its growth 2 to 16 over
// eight frames, drawn on its layer while the mode's flag holds; the frame
// the flag is found clear it bursts into eight particles with sound 21,
// undrawn, and is gone.
TEST_F(TrailsTest, ItemStealTrailPushesGrowsAndBursts) {
    flags(1, items::keep_flag::item_steal);
    const GameAddr node = create(entry::initRaceUiItemStealTrailEffect, 0, 100, 1);
    tick();
    EXPECT_EQ(take_sounds(), std::vector<std::string>{sound(15, pos_of(1))});
    EXPECT_TRUE(pushes.empty());
    EXPECT_TRUE(layers_of(node).empty());
    for (int f = 1; f <= 10; f++) {
        SCOPED_TRACE(f);
        if (f == 4) pause(true); // the trail does not look at the pause
        if (f == 6) pause(false);
        pushes.clear();
        tick();
        ASSERT_EQ(pushes.size(), 3u);
        const int16_t others[3] = {0, 2, 3};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(pushes[(size_t)i].racer, others[i]);
            EXPECT_EQ(pushes[(size_t)i].centre, anchor_of(1));
            EXPECT_EQ(pushes[(size_t)i].radius, 0xE0000);
            EXPECT_EQ(pushes[(size_t)i].height, 0xB0000);
            EXPECT_EQ(pushes[(size_t)i].bits, 0x0002);
        }
        const int growth = std::min(2 * f, 16);
        const std::array<int16_t, 9> m = rotation(trail::transform.address(node));
        for (uint32_t k = 0; k < 9; k++) EXPECT_EQ(m[k], template_rotation[k] * growth / 64) << k;
        EXPECT_EQ(layers_of(node), std::vector<GameAddr>{items::queue::trail_puff});
    }
    flags(1, 0);
    pushes.clear();
    tick();
    EXPECT_EQ(pushes.size(), 3u);
    EXPECT_TRUE(layers_of(node).empty());
    EXPECT_TRUE(gone(node, {v::updateRaceUiItemStealTrailEffect}));
    EXPECT_EQ(take_sounds(), std::vector<std::string>{sound(21, pos_of(1))});
    const std::vector<GameAddr> spawned = in_state({v::initRaceUiBurstTextParticle, v::updateRaceUiBurstTextParticle});
    ASSERT_EQ(spawned.size(), 8u);
    // New tasks run in the pass that made them: each particle has made its
    // first move.
    for (GameAddr p : spawned) {
        EXPECT_EQ(rdram.r8(p, bp::style), 0);
        EXPECT_EQ(race_kit::read_array(rdram, p, bp::position),
                  plus(anchor_of(1), direction(rdram.r16(p, ctask::user_id))));
    }
}

// Its draw: the trail model, 16.0 above the owner as it stands when drawn
// (not where the update left it).
TEST_F(TrailsTest, ItemStealTrailIsDrawnAboveTheOwnerAtDrawTime) {
    flags(1, items::keep_flag::item_steal);
    create(entry::initRaceUiItemStealTrailEffect, 0, 100, 1);
    next_frame();
    call(resetRenderScratchAllocator);
    call(resetRenderCallbackQueues);
    call(selectMenuRenderScratchBuffer, 0);
    built.clear();
    call(updateCallbackTasks);
    const Vec3 moved = plus(anchor_of(1), {0x50000, 0x60000, 0x70000});
    race_kit::write_array(rdram, race_kit::racer_at(1), rp::draw_position, moved);
    const Lines dl = lines(build());
    ASSERT_EQ(built.size(), 1u);
    const GameAddr m = built[0].matrix;
    const Lines expected = lines(model_draw(models2, models3, m, items::model::item_steal_trail));
    EXPECT_EQ(runs_from(dl, {expected[0], expected[1]}, expected.size()), std::vector<Lines>{expected});
    const Vec3 lifted = plus(moved, {0, 0x100000, 0});
    for (int k = 0; k < 3; k++) EXPECT_EQ(matrix_element(rdram, m, 3, k), lifted[(size_t)k]);
}

// ---- The burst text particles ----

// A burst of eight moves apart along the table's directions and falls 0.5
// faster each frame, drawn with ages 1 to 15 (the first in the frame of its
// init), all removed together in the 16th. A pause freezes them, still
// drawn. The first style is drawn on 0x801248EC with its render state and
// sprites 39 to 42 (the age / 4th), the second on 0x801248B0 with its own
// and sprites 43 to 46.
TEST_F(TrailsTest, BurstParticlesFlyAndFallTogether) {
    struct Style {
        recomp_func_t spawn;
        GameAddr layer, render, list;
        uint32_t first_sprite;
    };
    const Style styles[2] = {
        {spawnRaceUiBurstTextParticle, items::queue::trail_puff, v::renderRaceUiBurstTextParticle,
         items::burst_render_list, 39},
        {spawnRaceUiAltBurstTextParticle, items::queue::model_low, v::renderRaceUiAltBurstTextParticle,
         items::burst_alt_render_list, 43},
    };
    const Vec3 start = {0x100000, 0x200000, 0x300000};
    for (const Style& s : styles) {
        SCOPED_TRACE(s.first_sprite);
        eye_far(0, start); // never culled
        for (int k = 0; k < 8; k++) call(s.spawn, start[0], start[1], start[2], (int32_t)k);
        Vec3 at[8];
        int32_t fall[8];
        for (int k = 0; k < 8; k++) at[k] = start, fall[k] = direction(k)[1];
        int drawn = 0;
        for (int f = 1; f <= 20; f++) {
            SCOPED_TRACE(f);
            const bool paused = f >= 5 && f < 8;
            pause(paused);
            const Lines dl = next_frame();
            const std::vector<GameAddr> live = particles();
            if (live.empty()) break;
            ASSERT_EQ(live.size(), 8u);
            drawn++;
            if (!paused)
                for (int k = 0; k < 8; k++) {
                    at[k] = plus(at[k], {direction(k)[0], fall[k], direction(k)[2]});
                    fall[k] -= 0x8000;
                }
            for (GameAddr p : live) {
                const int k = rdram.r16(p, ctask::user_id);
                EXPECT_EQ(race_kit::read_array(rdram, p, bp::position), at[k]) << k;
                EXPECT_EQ(layers_of(p), std::vector<GameAddr>{s.layer});
            }
            const int age = rdram.s16(live[0], bp::age);
            EXPECT_EQ(age, std::min(f, 4) + std::max(f - 7, 0));
            const uint32_t sprite = s.first_sprite + (uint32_t)age / 4;
            const Lines quad =
                lines(joined({call_list(s.list), sprite_load(effect_image(sprite), effect_palette(sprite), 32),
                              quad_geometry(rdram.r32(live[0], bp::matrix), camera_facing(0), items::burst_quad)}));
            const std::vector<Lines> found = runs_from(dl, {quad[0]}, quad.size());
            EXPECT_EQ(found.size(), 8u);
            EXPECT_EQ(std::count(found.begin(), found.end(), quad), 1);
        }
        EXPECT_EQ(drawn, 15 + 3);
        pause(false);
    }
}

// ---- The expired speed fan ----

// The fan of racer 1 as its boost ran out (a quarter turn, at a point,
// blades at 100): it pops up 2.0, 1.5, 1.0, 0.5, 0 and falls on; its blades
// turn 576 a frame about the body's own X axis (the blade frame's first row
// stays the body's) at (15.0, 35.0, 0) in the body's frame; drawn in the
// frame of its init and 13 more, on 0x801248B0 with two matrices; gone in
// the 15th.
TEST_F(TrailsTest, ExpiredFanPopsUpFallsAndSpins) {
    const GameAddr racer = race_kit::racer_at(1);
    const GameAddr racer_fan = rp::speed_fan.address(racer);
    using sf = drimzel::racers::speed_fan_effect;
    const Vec3 fan_at = {0x1000000, 0x500000, -0x200000};
    race_kit::write_array(rdram, racer_fan, sf::world_position, fan_at);
    set_transform(sf::base.address(racer_fan), quarter_turn, {1, 2, 3});
    rdram.w16(racer_fan, sf::spin, 100);
    call(spawnRaceUiExpiredSpeedFanEffect, racer);
    const std::vector<GameAddr> made = in_state({v::initRaceUiExpiredSpeedFanEffect});
    ASSERT_EQ(made.size(), 1u);
    const GameAddr node = made[0];
    EXPECT_EQ(rdram.r16(node, ctask::priority), 98);
    int32_t y = fan_at[1], speed = 0x20000;
    int16_t angle = 100;
    for (int f = 1; f <= 15; f++) {
        SCOPED_TRACE(f);
        const Lines dl = next_frame();
        if (f == 15) {
            EXPECT_TRUE(gone(node, {v::updateRaceUiExpiredSpeedFanEffect}));
            EXPECT_TRUE(built.empty());
            break;
        }
        y += speed;
        speed -= 0x8000;
        angle = (int16_t)(angle + 576);
        EXPECT_EQ(rdram.s16(node, fan::blade_angle), angle);
        const GameAddr body = fan::body.address(node), blades = fan::blades.address(node);
        EXPECT_EQ(race_kit::read_array(rdram, body, tr::t), (Vec3{fan_at[0], y, fan_at[2]}));
        EXPECT_EQ(rotation(body), quarter_turn);
        const std::array<int16_t, 9> b = rotation(blades);
        EXPECT_EQ(b[0], quarter_turn[0]);
        EXPECT_EQ(b[1], quarter_turn[1]);
        EXPECT_EQ(b[2], quarter_turn[2]);
        // (15, 35, 0) in the quarter-turned frame: (0, 35, -15).
        EXPECT_EQ(race_kit::read_array(rdram, blades, tr::t), (Vec3{fan_at[0], y + 0x230000, fan_at[2] - 0xF0000}));
        EXPECT_EQ(layers_of(node), std::vector<GameAddr>{items::queue::model_low});
        ASSERT_EQ(built.size(), 2u);
        const Lines expected = lines(joined({model_draw(models2, models3, built[0].matrix, items::model::fan_body),
                                             {{0x01020040, built[1].matrix}, {0x06000000, items::model::fan_blades}}}));
        EXPECT_EQ(runs_from(dl, {expected[0], expected[1]}, expected.size()), std::vector<Lines>{expected});
    }
}

// Paused, the fan stays where it is with its blades turning and is still
// removed after its 15 frames; a ghost's fan ages and moves but is never
// drawn.
TEST_F(TrailsTest, ExpiredFanThroughAPauseAndOnAGhost) {
    for (int ghost = 0; ghost < 2; ghost++) {
        SCOPED_TRACE(ghost);
        const GameAddr racer = race_kit::racer_at(2);
        rdram.w8(racer, rp::is_ghost, (uint8_t)ghost);
        pause(ghost == 0);
        call(spawnRaceUiExpiredSpeedFanEffect, racer);
        const GameAddr node = in_state({v::initRaceUiExpiredSpeedFanEffect})[0];
        int frames = 0;
        int32_t first_y = 0;
        while (!gone(node, {v::initRaceUiExpiredSpeedFanEffect, v::updateRaceUiExpiredSpeedFanEffect}) && frames < 30) {
            tick();
            frames++;
            if (frames == 1) first_y = rdram.s32(node, fan::position[1]);
            if (gone(node, {v::updateRaceUiExpiredSpeedFanEffect})) break;
            EXPECT_EQ(layers_of(node).size(), ghost ? 0u : 1u) << frames;
            if (ghost == 0) {
                EXPECT_EQ(rdram.s32(node, fan::position[1]), first_y) << frames;
            }
        }
        EXPECT_EQ(frames, 15);
        if (ghost == 1) {
            EXPECT_NE(rdram.s32(node, fan::position[1]), first_y);
        }
    }
    pause(false);
}

// ---- The heavy-knockdown trail ----

// The racer's body at a quarter size (each entry divided toward zero),
// drawn while the spin-hit flag holds, paused or not; when the flag clears
// it bursts where the body stands in that frame: sound 17 and eight
// particles of the second style.
TEST_F(TrailsTest, HeavyKnockdownTrailTracksTheBodyAndBursts) {
    const GameAddr racer = race_kit::racer_at(3);
    const GameAddr body = rp::part_transforms[0].address(racer);
    flags(3, items::keep_flag::heavy_knockdown);
    const GameAddr node = create(entry::initRaceUiHeavyKnockdownTrailEffect, 0, 60, 3);
    tick();
    EXPECT_TRUE(take_sounds().empty());
    EXPECT_TRUE(layers_of(node).empty());
    for (int f = 1; f <= 6; f++) {
        SCOPED_TRACE(f);
        pause(f >= 3 && f <= 4);
        const Vec3 at = {0x10000 * f, 0x20000 * f, -0x30000 * f};
        set_transform(body, odd_rotation, at);
        tick();
        const GameAddr t = hk::transform.address(node);
        const std::array<int16_t, 9> m = rotation(t);
        for (uint32_t k = 0; k < 9; k++) EXPECT_EQ(m[k], odd_rotation[k] / 4) << k;
        EXPECT_EQ(race_kit::read_array(rdram, t, tr::t), at);
        EXPECT_EQ(layers_of(node), std::vector<GameAddr>{items::queue::model_high});
    }
    pause(false);
    const Vec3 last = {0x700000, 0x800000, 0x900000};
    set_transform(body, odd_rotation, last);
    flags(3, 0);
    tick();
    EXPECT_TRUE(gone(node, {v::updateRaceUiHeavyKnockdownTrailEffect}));
    EXPECT_EQ(take_sounds(), std::vector<std::string>{sound(17, pos_of(3))});
    const std::vector<GameAddr> burst = in_state({v::initRaceUiBurstTextParticle, v::updateRaceUiBurstTextParticle});
    ASSERT_EQ(burst.size(), 8u);
    for (GameAddr p : burst) {
        EXPECT_EQ(rdram.r8(p, bp::style), 1);
        EXPECT_EQ(race_kit::read_array(rdram, p, bp::position), plus(last, direction(rdram.r16(p, ctask::user_id))));
    }
}

// ---- The single trail ----

// Half a turn about the racer's Y axis at (0, 16.0, -32.0) in the frame of
// the racer's transform at +0x174; with the flag held and no pause it is
// drawn 59 frames and removed at the 60th update; paused frames follow but
// do not count; a cleared flag removes it at the next unpaused update.
TEST_F(TrailsTest, SingleTrailFollowsForSixtyUnpausedFrames) {
    const GameAddr racer = race_kit::racer_at(0);
    const GameAddr frame_t = rp::part_transforms[st::followed_part].address(racer);
    ASSERT_EQ(frame_t, racer + 0x174);
    const Vec3 base = {0x400000, 0x500000, 0x600000};
    set_transform(frame_t, quarter_turn, base);
    flags(0, items::keep_flag::single_trail);
    const GameAddr node = create(v::initRaceUiSingleTrailEffect, 0, 60, 0);
    tick();
    EXPECT_TRUE(layers_of(node).empty());
    int drawn = 0;
    for (int f = 1; f <= 80; f++) {
        pause(f > 10 && f <= 20);
        tick();
        if (gone(node, {v::updateRaceUiSingleTrailEffect})) break;
        drawn++;
        // Half a turn then the quarter turn; (0, 16, -32) turned by the
        // quarter turn is (-32, 16, 0).
        const GameAddr w = st::world.address(node);
        EXPECT_EQ(rotation(w), (std::array<int16_t, 9>{0, 0, 4096, 0, 4096, 0, -4096, 0, 0})) << f;
        EXPECT_EQ(race_kit::read_array(rdram, w, tr::t), plus(base, {-0x200000, 0x100000, 0})) << f;
        EXPECT_EQ(layers_of(node), std::vector<GameAddr>{items::queue::model_high}) << f;
    }
    EXPECT_EQ(drawn, 59 + 10);

    const GameAddr second = create(v::initRaceUiSingleTrailEffect, 0, 60, 0);
    tick();
    tick();
    flags(0, 0);
    pause(true);
    tick();
    EXPECT_FALSE(gone(second, {v::updateRaceUiSingleTrailEffect}));
    pause(false);
    tick();
    EXPECT_TRUE(gone(second, {v::updateRaceUiSingleTrailEffect}));
}

// ---- The spin-hit transition ----

// Created by the slide mode with sound 11: a quarter turn about X at a
// quarter size, riding on the translation of the racer's transform at
// +0xB4 while the slide flag holds; once it clears it falls (1/16 faster a
// frame) flattening its middle column by a sixteenth a frame for 15 drawn
// frames and is removed at the 16th. Paused it neither follows nor falls,
// still drawn; a flag cleared in a pause is seen only after it.
TEST_F(TrailsTest, SpinHitTransitionRidesThenDropsAway) {
    const GameAddr racer = race_kit::racer_at(2);
    const GameAddr followed = rp::part_transforms[sh::followed_part].address(racer);
    ASSERT_EQ(followed, racer + 0xB4);
    flags(2, items::keep_flag::spin_hit_transition);
    const Vec3 at = {0x110000, 0x220000, 0x330000};
    set_transform(followed, quarter_turn, at);
    const GameAddr node = create(entry::initRaceUiSpinHitTransitionEffect, 0, 3, 2);
    tick();
    EXPECT_EQ(take_sounds(), std::vector<std::string>{sound(11, pos_of(2))});
    EXPECT_EQ(layers_of(node), std::vector<GameAddr>{items::queue::model_high}); // the init's own update
    const GameAddr t = sh::transform.address(node);
    const std::array<int16_t, 9> start = rotation(t);
    EXPECT_EQ(start[0], 1024);
    EXPECT_EQ(start[1], 0);
    EXPECT_EQ(start[2], 0);
    EXPECT_EQ(std::abs(start[5]), 1024);
    EXPECT_EQ(std::abs(start[7]), 1024);
    EXPECT_EQ(race_kit::read_array(rdram, t, tr::t), at);

    // Paused: the racer moves, the transition does not; the flag clears.
    pause(true);
    set_transform(followed, quarter_turn, plus(at, {0x10000, 0, 0}));
    flags(2, 0);
    for (int f = 0; f < 3; f++) {
        tick();
        EXPECT_EQ(race_kit::read_array(rdram, t, tr::t), at);
        EXPECT_EQ(layers_of(node).size(), 1u);
    }
    pause(false);
    int32_t y = at[1], speed = 0;
    std::array<int16_t, 9> m = start;
    for (int f = 1; f <= 16; f++) {
        SCOPED_TRACE(f);
        tick();
        if (f == 16) {
            EXPECT_TRUE(gone(node, {v::updateRaceUiSpinHitTransitionEffect}));
            break;
        }
        speed -= 0x1000;
        y += speed;
        for (int r = 0; r < 3; r++)
            m[(size_t)(3 * r + 1)] = (int16_t)(m[(size_t)(3 * r + 1)] - m[(size_t)(3 * r + 1)] / 16);
        EXPECT_EQ(race_kit::read_array(rdram, t, tr::t), (Vec3{at[0], y, at[2]}));
        EXPECT_EQ(rotation(t), m);
        EXPECT_EQ(layers_of(node).size(), 1u);
    }
}

// Every model trail draws its model with its own matrix, on one build per
// frame shared by four viewports.
TEST_F(TrailsTest, ModelTrailsDrawTheirModelsInEveryViewport) {
    viewports(4);
    flags(1,
          items::keep_flag::heavy_knockdown | items::keep_flag::single_trail | items::keep_flag::spin_hit_transition);
    create(entry::initRaceUiHeavyKnockdownTrailEffect, 0, 60, 1);
    create(v::initRaceUiSingleTrailEffect, 0, 60, 1);
    create(entry::initRaceUiSpinHitTransitionEffect, 0, 3, 1);
    next_frame();
    const Lines dl = next_frame();
    ASSERT_EQ(built.size(), 3u);
    for (const Built& b : built) EXPECT_EQ(b.viewport, 0);
    for (GameAddr list :
         {items::model::heavy_knockdown_trail, items::model::single_trail, items::model::spin_hit_transition}) {
        SCOPED_TRACE(rdp::hex(list));
        const std::string call = lines(call_list(list))[0];
        EXPECT_EQ(std::count(dl.begin(), dl.end(), call), 4);
    }
}

} // namespace
} // namespace itemtest
