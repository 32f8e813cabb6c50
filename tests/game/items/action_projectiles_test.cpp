// The racers' dropped actions on the projectile fixture: the falling
// obstacle (its fall over the kit's fake ground, the landing, the owner's
// protection, the trap's countdown and blinking) and the score stealer
// (driven by a hand-built animation table through every phase, the steal
// through the racers' real score function, its own texture load).
#include <set>

#include "game/items/action_projectiles.hpp"
#include "projectile_fixture.hpp"

namespace itemtest {
namespace {

using fp = items::falling_projectile;
using st = items::score_stealer;
namespace v = items::vram;

constexpr int32_t rest = ground_height + 0x30000; // 3.0 above the ground
constexpr int32_t drop_x = 0x1000000, drop_z = 0x3000000;

class ActionProjectileTest : public ProjectileTest {
protected:
    void SetUp() override {
        ProjectileTest::SetUp();
        const std::pair<GameAddr, recomp_func_t> functions[] = {
            {v::initFallingActionProjectile, initFallingActionProjectile},
            {v::updateFallingActionProjectile, updateFallingActionProjectile},
            {v::updateFallingActionProjectileLanded, updateFallingActionProjectileLanded},
            {v::renderFallingActionProjectile, renderFallingActionProjectile},
            {v::initForwardActionProjectileEffect, initForwardActionProjectileEffect},
            {v::updateRaceUiProjectileInitialFall, updateRaceUiProjectileInitialFall},
            {v::updateRaceUiProjectileGrounded, updateRaceUiProjectileGrounded},
            {v::updateRaceUiProjectileBounceDown, updateRaceUiProjectileBounceDown},
            {v::updateRaceUiProjectileStealScores, updateRaceUiProjectileStealScores},
            {v::updateRaceUiProjectileFlyAway, updateRaceUiProjectileFlyAway},
            {v::renderRaceUiProjectile, renderRaceUiProjectile},
        };
        for (const auto& [address, f] : functions) testkit::register_function(address, f);
        // Which racers touch the obstacle is the test's to say; every ask is
        // logged as the fixture's contacts are.
        testkit::fake(tryApplyRacePlayerItemHit, [this](uint8_t* rd, recomp_context* c) {
            auto [centre, radius, bits, index] = recomp::args<GameAddr, int32_t, uint16_t, int16_t>(rd, c);
            const Vec3 p{recomp::mem_w(rd, centre), recomp::mem_w(rd, centre + 4), recomp::mem_w(rd, centre + 8)};
            const bool hit = touching.count(index) != 0;
            contacts.push_back({index, radius, bits, hit, p});
            recomp::ret(c, hit ? 1 : 0);
        });
        for (uint32_t n = 0; n < 4; n++) away(n);
        eye_near(0, {drop_x, rest, drop_z});
    }

    // ---- The falling obstacle ----

    // Dropped by racer `owner` from the point at height y (its body part 9).
    GameAddr drop(int32_t y, uint32_t owner = 0) {
        const GameAddr point = rp::part_transforms[9].address(race_kit::racer_at(owner));
        race_kit::write_array(rdram, point, drimzel::fixed::transform::t, Vec3{drop_x, y, drop_z});
        const GameAddr node = (GameAddr)call(createCallbackTaskWithUserIdPreservingArgs, v::initFallingActionProjectile,
                                             0, fp::priority, (int32_t)owner);
        EXPECT_NE(node, 0u);
        return node;
    }
    GameAddr state(GameAddr node) const { return rdram.r32(node, ctask::function); }
    int32_t y(GameAddr node) const { return rdram.s32(node, fp::position[1]); }
    static size_t obstacles_drawn(const Lines& dl) {
        const std::string quad = lines(Commands{{0x0400103F, items::falling_projectile_quad}})[0];
        return (size_t)std::count(dl.begin(), dl.end(), quad);
    }
    // The racers asked about in the last frame.
    std::vector<int16_t> asked() {
        std::vector<int16_t> out;
        for (const Contact& c : contacts) out.push_back(c.racer);
        contacts.clear();
        return out;
    }

    // The impact flashes in the task list, started or not.
    std::vector<GameAddr> hit_flashes() const {
        std::vector<GameAddr> out = tasks_in(items::vram::initRacePlayerHitEffect);
        for (GameAddr t : tasks_in(items::vram::updateRacePlayerHitEffect)) out.push_back(t);
        return out;
    }

    std::set<int16_t> touching;
};

using FallingProjectileTest = ActionProjectileTest;

// From a drop at the resting height: sound 106, eight rising updates (the
// init's own one first), level in the 9th, then ever faster down. It comes
// back to exactly 3.0 above the ground in the 17th update and stays falling;
// the 18th, below it, lands it at the resting height.
TEST_F(FallingProjectileTest, RisesFallsAndLands) {
    const GameAddr node = drop(rest);
    int32_t previous = rest;
    for (int f = 1; f <= 17; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(obstacles_drawn(frame()), 1u);
        const int32_t rise = y(node) - previous;
        EXPECT_EQ(rise, fp::launch_speed - (f - 1) * fp::gravity);
        if (f <= 8) {
            EXPECT_GT(rise, 0);
        } else if (f == 9) {
            EXPECT_EQ(rise, 0);
        }
        EXPECT_EQ(state(node), v::updateFallingActionProjectile);
        EXPECT_EQ(rdram.s32(node, fp::position[0]), drop_x);
        EXPECT_EQ(rdram.s32(node, fp::position[2]), drop_z);
        previous = y(node);
        if (f == 1) {
            EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(106, fp::position.address(node))}));
        }
    }
    EXPECT_EQ(y(node), rest) << "exactly at the resting height: not landed";
    EXPECT_EQ(obstacles_drawn(frame()), 1u);
    EXPECT_EQ(y(node), rest);
    EXPECT_EQ(state(node), v::updateFallingActionProjectileLanded);
    EXPECT_EQ(rdram.s16(node, fp::ground_lifetime), 1800);
    EXPECT_TRUE(take_sounds().empty());
}

// A first update that already lands it (dropped below the ground): it sits
// at the resting height, but the init puts it back in the falling state,
// so it rises again at 2.625 a frame and lands a second time.
TEST_F(FallingProjectileTest, LandedByItsFirstUpdateFallsAgain) {
    const GameAddr node = drop(ground_height - 0xA0000);
    frame();
    EXPECT_EQ(y(node), rest);
    EXPECT_EQ(state(node), v::updateFallingActionProjectile);
    frame();
    EXPECT_EQ(y(node), rest + fp::launch_speed - fp::gravity);
    int frames = 2;
    while (state(node) == v::updateFallingActionProjectile && frames < 100) {
        frame();
        frames++;
    }
    EXPECT_EQ(state(node), v::updateFallingActionProjectileLanded);
    EXPECT_EQ(y(node), rest);
    EXPECT_EQ(frames, 17); // from 2.625: back level with the rest in its 15th update, below it in the 16th
}

// The owner is not asked about in the first 60 falling updates; from the
// 61st on it is, and once landed it trips like anyone else: sound 20, the
// flash of kind 1 where it lay, no attacker index, the node gone undrawn.
TEST_F(FallingProjectileTest, OwnerSparedWhileProtectedHitOnceLanded) {
    // Dropped high enough to fall for more than 60 updates.
    const GameAddr node = drop(rest + 0x2000000);
    for (int f = 1; f <= 61; f++) {
        SCOPED_TRACE(f);
        frame();
        ASSERT_EQ(state(node), v::updateFallingActionProjectile);
        const std::vector<int16_t> expected =
            f <= 60 ? std::vector<int16_t>{1, 2, 3} : std::vector<int16_t>{0, 1, 2, 3};
        EXPECT_EQ(asked(), expected);
    }

    // A second one lands well within its protection; the owner stands on it.
    call(initCallbackTaskScheduler, race_task_quotas);
    const GameAddr trap = drop(rest);
    for (int f = 1; f <= 18; f++) frame();
    ASSERT_EQ(state(trap), v::updateFallingActionProjectileLanded);
    EXPECT_GT(rdram.s16(trap, fp::protection), 0);
    asked();
    take_sounds();
    const int16_t attacker = rdram.s16(race_kit::racer_at(0), rp::last_attacker_index);
    touching = {0};
    EXPECT_EQ(obstacles_drawn(frame()), 0u);
    EXPECT_EQ(asked(), (std::vector<int16_t>{0}));
    EXPECT_FALSE(alive(trap) && state(trap) == v::updateFallingActionProjectileLanded);
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(20, fp::position.address(trap))}));
    const std::vector<GameAddr> flashes = hit_flashes();
    ASSERT_EQ(flashes.size(), 1u);
    EXPECT_EQ(rdram.r16(flashes[0], ctask::user_id), 1);
    EXPECT_EQ(rdram.s16(race_kit::racer_at(0), rp::last_attacker_index), attacker);
}

// Every call asks with radius 3.0 and the trip bits; two racers touching it
// in one frame: only the lower index is asked about and tripped.
TEST_F(FallingProjectileTest, TwoRacersInOneFrameTripTheLowerIndex) {
    const GameAddr node = drop(rest + 0x100000);
    frame();
    asked();
    touching = {3, 2};
    frame();
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].racer, 1);
    EXPECT_EQ(contacts[1].racer, 2);
    for (const Contact& c : contacts) {
        EXPECT_EQ(c.radius, 0x30000);
        EXPECT_EQ(c.bits, 0x0400);
        EXPECT_EQ(c.centre, (Vec3{drop_x, y(node), drop_z}));
    }
    EXPECT_EQ(hit_flashes().size(), 1u);
}

// A racer at the launch point trips it in the init's own update: never
// drawn, the init leaves the freed node alone, the pool whole again once
// the flash has gone.
TEST_F(FallingProjectileTest, RacerAtTheLaunchPointEndsItInTheInit) {
    frame();
    const uint16_t free_before = free_nodes();
    touching = {2};
    const GameAddr node = drop(rest);
    EXPECT_EQ(obstacles_drawn(frame()), 0u);
    EXPECT_NE(state(node), v::updateFallingActionProjectile);
    EXPECT_FALSE(alive(node));
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(106, fp::position.address(node)),
                                                       sound(20, fp::position.address(node))}));
    touching.clear();
    for (int f = 0; f < 10; f++) frame();
    EXPECT_EQ(free_nodes(), free_before);
}

// The falling state freezes in a pause (still drawn); the landed one counts
// down through it. Untouched, it lies for 1800 landed updates, drawn in
// each but the even draws of the last 31, and the 1801st removes it with
// no sound and no flash.
TEST_F(FallingProjectileTest, LandedCountdownRunsThroughAPauseAndBlinks) {
    const GameAddr node = drop(rest);
    frame();
    asked();
    pause(true);
    const int32_t held = y(node);
    EXPECT_EQ(obstacles_drawn(frame()), 1u);
    EXPECT_EQ(y(node), held);
    EXPECT_TRUE(contacts.empty());
    pause(false);
    for (int f = 0; f < 100 && state(node) == v::updateFallingActionProjectile; f++) frame();
    ASSERT_EQ(rdram.s16(node, fp::ground_lifetime), 1800);
    take_sounds();
    pause(true);
    for (int landed = 1; landed <= 1800; landed++) {
        SCOPED_TRACE(landed);
        const Lines dl = frame();
        const int16_t left = rdram.s16(node, fp::ground_lifetime);
        ASSERT_EQ(left, 1800 - landed);
        const bool even_draw = rdram.r16(drimzel::render::viewport_draw_state::build_counter) % 2 == 0;
        ASSERT_EQ(obstacles_drawn(dl), left < 31 && even_draw ? 0u : 1u);
    }
    EXPECT_EQ(obstacles_drawn(frame()), 0u);
    EXPECT_FALSE(alive(node) && state(node) == v::updateFallingActionProjectileLanded);
    EXPECT_TRUE(take_sounds().empty());
    EXPECT_TRUE(hit_flashes().empty());
}

// The draw: the projectiles' render state, effect sprite 2 at 16 × 16, the
// matrix of the position, its own quad, the closing list.
TEST_F(FallingProjectileTest, DrawsTheEffectSpriteOnItsQuad) {
    const GameAddr node = drop(rest);
    const Lines dl = frame();
    ASSERT_EQ(built.size(), 1u);
    const GameAddr m = built[0].matrix;
    for (int k = 0; k < 3; k++) EXPECT_EQ(matrix_element(rdram, m, 3, k), where(node)[(size_t)k]);
    const Lines draw =
        lines(joined({call_list(items::projectile_render_list), sprite_load(effect_image(2), effect_palette(2), 16),
                      quad_geometry(m, camera_facing(0), items::falling_projectile_quad),
                      call_list(items::projectile_closing_list)}));
    EXPECT_EQ(runs_from(dl, lines(call_list(items::projectile_render_list)), draw.size()), (std::vector<Lines>{draw}));
}

// ---- The score stealer ----

struct Frame {
    uint16_t count, events, sprite;
};

class ScoreStealerTest : public ActionProjectileTest {
protected:
    void SetUp() override {
        ActionProjectileTest::SetUp();
        testkit::fake(addRacePlayerScore, [this](uint8_t* rd, recomp_context* c) {
            auto [racer, points] = recomp::args<GameAddr, int32_t>(rd, c);
            credits.push_back({racer, points});
            addRacePlayerScore(rd, c);
        });
        const GameAddr a = race_kit::racer_at(0);
        race_kit::write_array(rdram, a, rp::draw_position, anchor);
    }
    void table(std::initializer_list<Frame> frames) {
        GameAddr at = items::stealer::animation;
        for (const Frame& f : frames) {
            rdram.w16(at, f.count);
            rdram.w16(at + 2, f.events);
            rdram.w16(at + 4, f.sprite);
            at += 6;
        }
    }
    GameAddr launch(uint32_t owner = 0) {
        const GameAddr node = (GameAddr)call(createCallbackTaskWithUserIdPreservingArgs,
                                             v::initForwardActionProjectileEffect, 0, st::priority, (int32_t)owner);
        EXPECT_NE(node, 0u);
        return node;
    }
    GameAddr state(GameAddr node) const { return rdram.r32(node, ctask::function); }
    // The height the frame placed it at, over its place 40.0 above the anchor.
    int32_t drawn_height(GameAddr node) const {
        return (rdram.s32(node, st::position[1]) - anchor[1] - 0x280000) / 0x10000;
    }
    static size_t stealers_drawn(const Lines& dl) {
        const std::string open = lines(call_list(items::stealer::render_list))[0];
        return (size_t)std::count(dl.begin(), dl.end(), open);
    }
    void scores(std::array<int32_t, 4> s) {
        for (uint32_t n = 0; n < 4; n++) rdram.w32(race_kit::racer_at(n), rp::score, (uint32_t)s[n]);
    }
    std::array<int32_t, 4> scores() const {
        std::array<int32_t, 4> out{};
        for (uint32_t n = 0; n < 4; n++) out[n] = rdram.s32(race_kit::racer_at(n), rp::score);
        return out;
    }

    static constexpr Vec3 anchor = {0x500000, 0x200000, -0x300000};
    struct Credit {
        GameAddr racer;
        int32_t points;
    };
    std::vector<Credit> credits;
};

// Through every phase on a table of five frames: the fall (48, 48, 47, ...,
// 3), two grounded steps, a hop of 10 updates peaking at 15 (landing with
// sound 104), four steal updates (sound 105 on the frame with bit 0x0008),
// the fly-away (sound 106; 0, 0, 1, ..., 36) and the removal in its 11th
// update, undrawn.
TEST_F(ScoreStealerTest, GoesThroughEveryPhase) {
    table({{1, 0, 1}, {0, 0x0002, 2}, {2, 0, 3}, {0, 0x000C, 4}, {0x8000, 0x0001, 5}});
    scores({0, 0, 0, 0});
    const GameAddr node = launch();
    EXPECT_EQ(stealers_drawn(frame()), 0u);
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(102, rp::draw_position.address(race_kit::racer_at(0)))}));
    EXPECT_EQ(state(node), v::updateRaceUiProjectileInitialFall);
    const std::string at_owner = " at " + rdp::hex(rp::draw_position.address(race_kit::racer_at(0))) + " 127 50";

    struct Step {
        GameAddr state; // the state the update ran in
        int height;
        int sound; // 0: none
    };
    std::vector<Step> steps;
    for (int h : {48, 48, 47, 45, 42, 38, 33, 27, 20, 12, 3})
        steps.push_back({v::updateRaceUiProjectileInitialFall, h, 0});
    steps.push_back({v::updateRaceUiProjectileGrounded, 0, 0});
    steps.push_back({v::updateRaceUiProjectileGrounded, 0, 0});
    for (int h : {5, 9, 12, 14, 15, 15, 14, 12, 9}) steps.push_back({v::updateRaceUiProjectileBounceDown, h, 0});
    steps.push_back({v::updateRaceUiProjectileBounceDown, 5, 104});
    steps.push_back({v::updateRaceUiProjectileStealScores, 0, 0});
    steps.push_back({v::updateRaceUiProjectileStealScores, 0, 0});
    steps.push_back({v::updateRaceUiProjectileStealScores, 0, 105});
    steps.push_back({v::updateRaceUiProjectileStealScores, 0, 106});
    for (int h : {0, 0, 1, 3, 6, 10, 15, 21, 28, 36}) steps.push_back({v::updateRaceUiProjectileFlyAway, h, 0});
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(state(node), steps[i].state);
        EXPECT_EQ(stealers_drawn(frame()), 1u);
        EXPECT_EQ(drawn_height(node), steps[i].height);
        EXPECT_EQ(rdram.s32(node, st::position[0]), anchor[0]);
        EXPECT_EQ(rdram.s32(node, st::position[2]), anchor[2]);
        const std::vector<std::string> expected =
            steps[i].sound == 0 ? std::vector<std::string>{}
                                : std::vector<std::string>{"sound " + std::to_string(steps[i].sound) + at_owner};
        EXPECT_EQ(take_sounds(), expected);
    }
    EXPECT_EQ(state(node), v::updateRaceUiProjectileFlyAway);
    EXPECT_EQ(stealers_drawn(frame()), 0u);
    const std::vector<GameAddr> list = task_list();
    EXPECT_EQ(std::count(list.begin(), list.end(), node), 0);
    EXPECT_EQ(credits.size(), 4u * 3u) << "three other racers in each of four steal updates";
}

// The steal: up to 166 a frame from each other active racer, through the
// racers' score function (called with 0 for a victim with nothing left);
// an inactive racer and the owner are never drained; the owner's score
// stops at the function's 99999.
TEST_F(ScoreStealerTest, StealsFromEachOtherActiveRacer) {
    table({{0, 0, 1}, {0, 0x0002, 2}, {4, 0, 3}, {0x8000, 0, 4}});
    rdram.w8(race_kit::racer_at(3), rp::is_active, 0);
    scores({99000, 100, 1000, 5000});
    const GameAddr node = launch(0);
    for (int f = 0; f < 100 && state(node) != v::updateRaceUiProjectileStealScores; f++) frame();
    ASSERT_EQ(state(node), v::updateRaceUiProjectileStealScores);
    credits.clear();
    frame();
    EXPECT_EQ(scores(), (std::array<int32_t, 4>{99266, 0, 834, 5000}));
    ASSERT_EQ(credits.size(), 2u);
    EXPECT_EQ(credits[0].racer, race_kit::racer_at(0));
    EXPECT_EQ(credits[0].points, 100);
    EXPECT_EQ(credits[1].points, 166);
    credits.clear();
    frame();
    EXPECT_EQ(scores(), (std::array<int32_t, 4>{99432, 0, 668, 5000}));
    ASSERT_EQ(credits.size(), 2u);
    EXPECT_EQ(credits[0].points, 0);
    EXPECT_EQ(credits[1].points, 166);
    for (int f = 0; f < 6; f++) frame();
    EXPECT_EQ(scores(), (std::array<int32_t, 4>{99999, 0, 0, 5000}));
    // A last frame without bit 0x0001 keeps it stealing (nothing left to take).
    EXPECT_EQ(state(node), v::updateRaceUiProjectileStealScores);
}

// A last frame without event bits holds it on the owner for good; a pause
// freezes its place, animation and height even when the owner moves, and
// it stays drawn.
TEST_F(ScoreStealerTest, HeldByAnEventlessLastFrameAndFrozenByAPause) {
    table({{0, 0, 1}, {0x8001, 0, 2}});
    const GameAddr node = launch();
    for (int f = 0; f < 40; f++) frame();
    EXPECT_EQ(state(node), v::updateRaceUiProjectileGrounded);
    EXPECT_EQ(rdram.r32(node, st::frame), items::stealer::animation + 6);
    EXPECT_EQ(rdram.r16(node, st::counter), 0x8000);

    call(initCallbackTaskScheduler, race_task_quotas);
    table({{3, 0x0002, 1}, {0x8000, 0, 2}});
    const GameAddr hopper = launch();
    for (int f = 0; f < 5; f++) frame();
    const Vec3 held = race_kit::read_array(rdram, hopper, st::position);
    const uint32_t height = rdram.r32(hopper, st::height), speed = rdram.r32(hopper, st::vertical_speed);
    pause(true);
    race_kit::write_array(rdram, race_kit::racer_at(0), rp::draw_position, Vec3{0, 0, 0});
    for (int f = 0; f < 20; f++) EXPECT_EQ(stealers_drawn(frame()), 1u);
    EXPECT_EQ(race_kit::read_array(rdram, hopper, st::position), held);
    EXPECT_EQ(rdram.r32(hopper, st::height), height);
    EXPECT_EQ(rdram.r32(hopper, st::vertical_speed), speed);
    EXPECT_EQ(state(hopper), v::updateRaceUiProjectileInitialFall);
    EXPECT_TRUE(credits.empty());
}

// The anchor is turned by the owner's angles: with a quarter turn about x
// the 40.0 offset points along the turned up axis.
TEST_F(ScoreStealerTest, RidesTheOwnersTurnedUpAxis) {
    table({{0x8000, 0, 1}});
    const GameAddr r = race_kit::racer_at(0);
    rdram.w16(r, rp::pitch, 0x400);
    rdram.w16(r, rp::yaw, 0);
    const GameAddr node = launch();
    for (int f = 0; f < 100 && state(node) != v::updateRaceUiProjectileGrounded; f++) frame();
    frame();
    std::array<int16_t, 9> m{};
    GameAddr scratch = 0x80700000u;
    call(makeFixedRotationXY, scratch, 0x400, 0);
    for (uint32_t k = 0; k < 9; k++) m[k] = rdram.s16(scratch + 2 * k);
    const Vec3 p = race_kit::read_array(rdram, node, st::position);
    for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(p[k] - anchor[k], (int32_t)(((int64_t)m[3 + k] * 0x280000) >> 12)) << k;
    EXPECT_NE(p[1] - anchor[1], 0x280000);
}

// The draw, word for word: its render-state list, the load of the sprite
// 32 × 32 (load block 0x070FF400) on the narrow quad, and 64 × 32
// (0x071FF400) on the wide one in a frame with bit 0x0004; the matrix with
// the viewport's camera-facing rotation; no closing list, drawn in a
// viewport whose camera is far too.
TEST_F(ScoreStealerTest, DrawsItsOwnTextureLoad) {
    struct Case {
        uint16_t events;
        uint32_t load_block, tile_size;
        GameAddr quad;
    };
    const Case cases[] = {{0x0000, 0x070FF400, 0x0007C07C, items::stealer::quad},
                          {0x0004, 0x071FF400, 0x0007C0FC, items::stealer::wide_quad}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        call(initCallbackTaskScheduler, race_task_quotas);
        table({{0x8000, c.events, 3}});
        eye_far(0, anchor);
        const GameAddr node = launch();
        frame();
        const Lines dl = frame();
        ASSERT_EQ(built.size(), 1u);
        const GameAddr m = built[0].matrix;
        EXPECT_EQ(rdram.r32(node, st::matrix), m);
        const Commands words = joined({call_list(items::stealer::render_list),
                                       {{0xFD500000, item_image(3)},
                                        {0xF5500000, 0x07080200},
                                        {0xE6000000, 0},
                                        {0xF3000000, c.load_block},
                                        {0xE7000000, 0},
                                        {0xF5400400, 0x00080200},
                                        {0xF2000000, c.tile_size}},
                                       palette16_load(item_palette(3)),
                                       quad_geometry(m, camera_facing(0), c.quad)});
        const Lines draw = lines(words);
        const std::vector<Lines> found = runs_from(dl, lines(call_list(items::stealer::render_list)), draw.size() + 1);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(Lines(found[0].begin(), found[0].end() - 1), draw);
        EXPECT_NE(found[0].back(), lines(call_list(items::projectile_closing_list))[0]);
    }
}

TEST(ActionProjectileAddressesTest, StatesSitAtTheirAddresses) {
    expect_at_their_addresses({
        {"initFallingActionProjectile", v::initFallingActionProjectile},
        {"updateFallingActionProjectile", v::updateFallingActionProjectile},
        {"updateFallingActionProjectileLanded", v::updateFallingActionProjectileLanded},
        {"renderFallingActionProjectile", v::renderFallingActionProjectile},
        {"initForwardActionProjectileEffect", v::initForwardActionProjectileEffect},
        {"updateRaceUiProjectileInitialFall", v::updateRaceUiProjectileInitialFall},
        {"updateRaceUiProjectileGrounded", v::updateRaceUiProjectileGrounded},
        {"updateRaceUiProjectileBounceDown", v::updateRaceUiProjectileBounceDown},
        {"updateRaceUiProjectileStealScores", v::updateRaceUiProjectileStealScores},
        {"updateRaceUiProjectileFlyAway", v::updateRaceUiProjectileFlyAway},
        {"setRaceUiProjectileAnimation", v::setRaceUiProjectileAnimation},
        {"advanceRaceUiProjectileAnimation", v::advanceRaceUiProjectileAnimation},
        {"renderRaceUiProjectile", v::renderRaceUiProjectile},
    });
}

} // namespace
} // namespace itemtest
