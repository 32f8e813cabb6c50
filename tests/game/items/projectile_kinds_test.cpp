// The seven members of the item projectile template: one table of what
// each must show driving them all through the same scenarios (running out,
// a wall, a racer hit, the owner in the way, a pause, steering), then each
// member's departures: the bounce, the owner's late hit, the area blast's
// impact, the shield's sphere list and strike, the thrown trail.

#include "projectile_fixture.hpp"

namespace itemtest {
namespace {

// The test tasks' entries; each test gives them their work through the call
// seam. Their bodies differ so that no two share an address.
volatile int entry_marks = 0;
void racers_frame_entry(uint8_t*, recomp_context*) { entry_marks = 1; }
void ring_entry(uint8_t*, recomp_context*) { entry_marks = 2; }
void obstacle_entry(uint8_t*, recomp_context*) { entry_marks = 3; }

constexpr Vec3 launch_point = plus(owner_spot, {0x100000, launch_height, 0});
constexpr GameAddr racers_update_task = 0x80E08000u; // stands in for the racers' frame: empties the lists
constexpr GameAddr ring_task = 0x80E08010u;          // a course object reading racer 0's list
constexpr GameAddr obstacle_task = 0x80E08020u;      // throws a thrown-trail impact

// What a member's end leaves: the sounds (in order), a hit flash, a fading
// impact, a shield charge given back.
struct Ending {
    std::vector<int> sounds;
    bool flash = false, fading = false, charge = false;
};

struct Expected {
    Member member;
    const char* name;
    int lifetime;
    int32_t speed;
    uint8_t sprite;
    int32_t range; // 0: no homing search
    int16_t turn;
    uint16_t bits;      // 0: touches no racer
    bool credits_owner; // writes the owner's index as the attacker
    Ending run_out, at_wall, on_hit;
    bool wall_ends = true; // false: it bounces on
};

// From the members' table: sound 10 is the explosion, 17 the bounce, 19 the
// fading impact's start.
const Expected members[] = {
    {Member::wide_homing,
     "wide homing",
     300,
     0x130000,
     0,
     0x1600000,
     28,
     0x0008,
     true,
     {{10}, true},
     {{10}, true},
     {{10}, true}},
    {Member::long_range_homing,
     "long-range homing",
     300,
     0x130000,
     1,
     0x1200000,
     18,
     0x0100,
     true,
     {{10}, true},
     {{10}, true},
     {{10}, true}},
    {Member::close_range_homing,
     "close-range homing",
     300,
     0x150000,
     2,
     0xE00000,
     24,
     0x0010,
     true,
     {{10}, true},
     {{10}, true},
     {{}, true}},
    {Member::bouncing,
     "bouncing",
     180,
     0x170000,
     3,
     0x600000,
     28,
     0x0040,
     true,
     {{10}, true},
     {{17}},
     {{10}, true},
     false},
    {Member::area_blast,
     "area blast",
     300,
     0x110000,
     4,
     0xA00000,
     16,
     0x0080,
     true,
     {{19}, false, true},
     {{19}, false, true},
     {{19}, false, true}},
    {Member::shield,
     "shield",
     300,
     0x120000,
     5,
     0,
     0,
     0,
     false,
     {{}, true, false, true},
     {{10}, true, false, true},
     {}},
    {Member::thrown_trail, "thrown trail", 60, 0x100000, 3, 0, 0, 0x2000, false, {}, {}, {{10}, true}},
};

class ProjectileKindsTest : public ProjectileTest {
protected:
    void SetUp() override {
        ProjectileTest::SetUp();
        rdram.w16(race_kit::racer_at(0), rp::shield_count, 4);
    }

    // The member on its way from the launch point, heading 0: fired by
    // racer 0, or thrown from the launch point by the obstacle.
    GameAddr start(const Expected& e) {
        if (e.member != Member::thrown_trail) return fire(e.member);
        call(createThrownTrailImpactProjectile, launch_point[0], launch_point[1], launch_point[2], (int32_t)3,
             (int32_t)0);
        const std::vector<GameAddr> t = tasks_in(items::vram::initThrownTrailImpactProjectile);
        EXPECT_EQ(t.size(), 1u);
        return t.empty() ? 0 : t[0];
    }
    // What the frame that ended `node` left.
    void expect_ending(const Ending& e, GameAddr node) {
        EXPECT_FALSE(alive(node));
        std::vector<std::string> expected;
        const std::vector<GameAddr> fading = tasks_in(items::vram::updateRaceUiFadingImpact);
        for (int s : e.sounds) {
            // The fading impact plays its own at its own position.
            const GameAddr at = s == 19 && !fading.empty() ? items::fading_impact::position.address(fading[0])
                                                           : pj::position.address(node);
            expected.push_back(sound(s, at));
        }
        EXPECT_EQ(take_sounds(), expected);
        const std::vector<GameAddr> flashes = tasks_in(items::vram::updateRacePlayerHitEffect);
        EXPECT_EQ(flashes.size(), e.flash ? 1u : 0u);
        for (GameAddr f : flashes) {
            EXPECT_EQ(race_kit::read_array(rdram, f, items::hit_effect::position), where(node));
            EXPECT_EQ(rdram.r16(f, ctask::user_id), 2);
        }
        EXPECT_EQ(fading.size(), e.fading ? 1u : 0u);
        for (GameAddr f : fading) {
            EXPECT_EQ(race_kit::read_array(rdram, f, items::fading_impact::position), where(node));
            EXPECT_EQ(rdram.r16(f, ctask::user_id), 0);
        }
        EXPECT_EQ(rdram.s16(race_kit::racer_at(0), rp::shield_count), e.charge ? 5 : 4);
    }
    void reset() {
        call(initCallbackTaskScheduler, race_task_quotas);
        eye_near(0, owner_spot);
        owner(0, owner_spot, 0);
        rdram.w16(race_kit::racer_at(0), rp::shield_count, 4);
        for (uint32_t i = 1; i < 4; i++) away(i);
        for (uint32_t i = 0; i < 4; i++) {
            rdram.w8(race_kit::racer_at(i), rp::homing_mark, 0);
            rdram.w16(race_kit::racer_at(i), rp::pending_hit_flags, 0);
            rdram.w16(race_kit::racer_at(i), rp::last_attacker_index, 7);
        }
        wall.wall_z = no_wall;
        wall.pushes.clear();
        contacts.clear();
        puffs.clear();
        searches.clear();
        sounds.clear();
    }
};

// Left alone it is drawn `lifetime` times with its sprite, moving its speed
// a frame, leaving puffs of its sprite, searching with its range (the owner
// skipped), and then ends its way.
TEST_F(ProjectileKindsTest, RunsOut) {
    for (const Expected& e : members) {
        SCOPED_TRACE(e.name);
        reset();
        const GameAddr node = start(e);
        for (int f = 1; f <= e.lifetime; f++) {
            const Lines dl = frame_following(node);
            ASSERT_EQ(projectiles_drawn(dl), 1u) << f;
            if (f == 1) {
                EXPECT_EQ(where(node)[2], launch_point[2] - e.speed);
                EXPECT_NE(std::find(dl.begin(), dl.end(),
                                    lines(sprite_load(item_image(e.sprite), item_palette(e.sprite), 16))[0]),
                          dl.end());
            }
        }
        EXPECT_EQ(puffs.size(), (size_t)e.lifetime);
        for (const Puff& p : puffs) EXPECT_EQ(p.sprite, e.sprite);
        EXPECT_EQ(searches.size(), e.range == 0 ? 0u : (size_t)e.lifetime);
        for (const Search& s : searches) {
            EXPECT_EQ(s.range, e.range);
            EXPECT_EQ(s.skip, 0);
        }
        EXPECT_TRUE(take_sounds().empty());
        EXPECT_EQ(projectiles_drawn(frame_following(node)), 0u);
        expect_ending(e.run_out, node);
    }
}

// A wall ahead: the member ends in that update, or bounces off it and keeps
// its lifetime.
TEST_F(ProjectileKindsTest, MeetsAWall) {
    for (const Expected& e : members) {
        SCOPED_TRACE(e.name);
        reset();
        wall.wall_z = launch_point[2] - e.speed - 0x10000;
        const GameAddr node = start(e);
        frame();
        EXPECT_EQ(wall.pushes.size(), 1u);
        if (e.wall_ends) {
            expect_ending(e.at_wall, node);
            continue;
        }
        EXPECT_TRUE(alive(node));
        EXPECT_EQ(rdram.s16(node, pj::lifetime), e.lifetime - 1);
        EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(17, pj::position.address(node))}));
    }
}

// A racer in the way: hit with the member's bits and credited to the owner
// (the thrown trail credits nobody); the shield flies through.
TEST_F(ProjectileKindsTest, HitsARacer) {
    for (const Expected& e : members) {
        SCOPED_TRACE(e.name);
        reset();
        racer(1, plus(launch_point, {0, 0, -e.speed}));
        const GameAddr node = start(e);
        frame();
        const GameAddr r1 = race_kit::racer_at(1);
        if (e.bits == 0) {
            EXPECT_TRUE(contacts.empty());
            EXPECT_TRUE(alive(node));
            EXPECT_EQ(rdram.r16(r1, rp::pending_hit_flags), 0);
            continue;
        }
        EXPECT_EQ(rdram.r16(r1, rp::pending_hit_flags), e.bits);
        EXPECT_EQ(rdram.s16(r1, rp::last_attacker_index), e.credits_owner ? 0 : 7);
        ASSERT_EQ(hits().size(), 1u);
        EXPECT_EQ(hits()[0].radius, 0x30000);
        expect_ending(e.on_hit, node);
    }
}

// The owner in the path is never tested by its own projectile (in the
// bouncing one's first 105 updates); the thrown trail has no owner and hits
// racer 0 like any other.
TEST_F(ProjectileKindsTest, OwnerInThePath) {
    for (const Expected& e : members) {
        SCOPED_TRACE(e.name);
        reset();
        const GameAddr node = start(e);
        const GameAddr r0 = race_kit::racer_at(0);
        for (int f = 0; f < 4 && alive(node); f++) {
            const Vec3 next = f == 0 ? plus(launch_point, {0, 0, -e.speed}) : plus(where(node), {0, 0, -e.speed});
            race_kit::write_array(rdram, r0, rp::position, next);
            rdram.w32(r0, rp::base_height, (uint32_t)(next[1] - racer_radius));
            frame();
        }
        if (e.member == Member::thrown_trail) {
            EXPECT_EQ(rdram.r16(r0, rp::pending_hit_flags), 0x2000);
            EXPECT_EQ(rdram.s16(r0, rp::last_attacker_index), 7);
            continue;
        }
        EXPECT_TRUE(alive(node));
        EXPECT_EQ(rdram.r16(r0, rp::pending_hit_flags), 0);
        for (const Contact& c : contacts) EXPECT_NE(c.racer, 0);
    }
}

// Paused, no member moves, ages, hits or leaves puffs; all are drawn.
TEST_F(ProjectileKindsTest, PauseFreezesEveryMember) {
    for (const Expected& e : members) {
        SCOPED_TRACE(e.name);
        reset();
        const GameAddr node = start(e);
        frame();
        frame();
        const Vec3 held = where(node);
        const int16_t lifetime = rdram.s16(node, pj::lifetime);
        racer(1, plus(held, {0, 0, -e.speed}));
        const size_t puffs_before = puffs.size();
        contacts.clear();
        pause(true);
        for (int f = 0; f < 4; f++) EXPECT_EQ(projectiles_drawn(frame()), 1u);
        pause(false);
        EXPECT_EQ(where(node), held);
        EXPECT_EQ(rdram.s16(node, pj::lifetime), lifetime);
        EXPECT_EQ(puffs.size(), puffs_before);
        EXPECT_TRUE(contacts.empty());
        EXPECT_TRUE(take_sounds().empty());
    }
}

// The homing members turn toward a racer ahead on the right by their own
// limit a frame; the others fly straight past it.
TEST_F(ProjectileKindsTest, SteersByItsTurnLimit) {
    for (const Expected& e : members) {
        SCOPED_TRACE(e.name);
        reset();
        const GameAddr node = start(e);
        pause(true);
        frame();
        pause(false);
        const int32_t off = std::max(e.range, 0x400000) / 2; // inside the range, diagonally too
        racer(2, plus(where(node), {off, 0, -off}));
        frame();
        EXPECT_EQ(rdram.s16(node, pj::heading), e.range == 0 ? 0 : -e.turn);
        EXPECT_EQ(rdram.r8(race_kit::racer_at(2), rp::homing_mark), e.range == 0 ? 0 : 1);
        EXPECT_EQ(rdram.s16(node, pj::target), e.range == 0 ? -1 : 2);
    }
}

// ---- The departures ----

// A bouncing projectile sent into a wall goes back along the reflected
// motion (heading half a turn round, vertical speed dropped) with sound 17,
// and keeps counting its lifetime down.
TEST_F(ProjectileKindsTest, BouncesOffAWall) {
    const int32_t speed = 0x170000;
    wall.wall_z = launch_point[2] - 3 * speed - 0x10000;
    const GameAddr node = fire(Member::bouncing);
    for (int f = 0; f < 2; f++) frame();
    EXPECT_TRUE(take_sounds().empty());
    frame();
    ASSERT_TRUE(alive(node));
    EXPECT_EQ(rdram.s16(node, pj::heading), -0x800);
    EXPECT_EQ(rdram.s32(node, pj::vertical_speed), 0);
    EXPECT_EQ(rdram.s16(node, pj::lifetime), 177);
    EXPECT_EQ(where(node)[2], wall.wall_z + 0x20000);
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(17, pj::position.address(node))}));
    const int32_t z = where(node)[2];
    frame();
    EXPECT_EQ(where(node)[2], z + speed);
    EXPECT_EQ(where(node)[1], riding_height);
    EXPECT_EQ(rdram.s16(node, pj::lifetime), 176);
}

// The bouncing projectile's owner is tested once the lifetime is below 75:
// at 75 it passes through, at 74 it hits, the owner its own attacker.
TEST_F(ProjectileKindsTest, BouncingHitsItsOwnerLate) {
    for (int16_t lifetime : {75, 74}) {
        SCOPED_TRACE(lifetime);
        reset();
        const GameAddr node = fire(Member::bouncing);
        frame();
        rdram.w16(node, pj::lifetime, (uint16_t)lifetime);
        const GameAddr r0 = race_kit::racer_at(0);
        const Vec3 next = plus(where(node), {0, 0, -0x170000});
        race_kit::write_array(rdram, r0, rp::position, next);
        rdram.w32(r0, rp::base_height, (uint32_t)(next[1] - racer_radius));
        frame();
        const bool hit = lifetime < 75;
        EXPECT_EQ(alive(node), !hit);
        EXPECT_EQ(rdram.r16(r0, rp::pending_hit_flags), hit ? 0x0040 : 0);
        EXPECT_EQ(rdram.s16(r0, rp::last_attacker_index), hit ? 0 : 7);
        EXPECT_EQ(searches.back().skip, 0); // never steered toward
    }
}

// The owner's shields in flight are each on its list every frame, newest
// first, after the racers' update emptied it; a ring that strikes one ends
// it in its next update, in place, with sound 17 and the charge back.
TEST_F(ProjectileKindsTest, ShieldSpheresAndStrikes) {
    using shield = items::shield_projectile;
    using sphere = items::item_sphere_node;
    testkit::register_function(racers_update_task, racers_frame_entry);
    testkit::register_function(ring_task, ring_entry);
    testkit::fake(racers_frame_entry, [](uint8_t* rd, recomp_context*) {
        for (uint32_t i = 0; i < 4; i++) recomp::set(rd, race_kit::racer_at(i), rp::projectile_hit_list, 0);
    });
    std::vector<std::vector<GameAddr>> seen;
    GameAddr strike_at = 0;
    testkit::fake(ring_entry, [&](uint8_t* rd, recomp_context*) {
        std::vector<GameAddr> frame_list;
        for (GameAddr s = (GameAddr)recomp::get(rd, race_kit::racer_at(0), rp::projectile_hit_list); s != 0;
             s = recomp::get(rd, s, sphere::next)) {
            frame_list.push_back(s);
            if (s == strike_at && recomp::get(rd, s, sphere::struck) == 0) recomp::set(rd, s, sphere::struck, 1);
        }
        seen.push_back(frame_list);
    });
    call(createCallbackTask, racers_update_task, 0, 100);
    call(createCallbackTask, ring_task, 0, 10);
    std::vector<GameAddr> shields;
    for (int k = 0; k < 3; k++) {
        shields.push_back(fire(Member::shield));
        frame();
    }
    auto sphere_of = [](GameAddr node) { return shield::sphere.address(node); };
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::vector<GameAddr>{sphere_of(shields[0])}));
    EXPECT_EQ(seen[1], (std::vector<GameAddr>{sphere_of(shields[1]), sphere_of(shields[0])}));
    EXPECT_EQ(seen[2], (std::vector<GameAddr>{sphere_of(shields[2]), sphere_of(shields[1]), sphere_of(shields[0])}));
    for (GameAddr s : shields) {
        EXPECT_EQ(race_kit::read_array(rdram, sphere_of(s), sphere::centre), where(s));
        EXPECT_EQ(rdram.s32(sphere_of(s), sphere::radius), 0x30000);
    }
    EXPECT_EQ(rdram.s16(race_kit::racer_at(0), rp::shield_count), 4);

    strike_at = sphere_of(shields[1]);
    frame();
    EXPECT_TRUE(alive(shields[1]));
    EXPECT_EQ(rdram.r8(strike_at, sphere::struck), 1);
    const Vec3 held = where(shields[1]);
    sounds.clear();
    frame();
    EXPECT_FALSE(alive(shields[1]));
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(17, pj::position.address(shields[1]))}));
    EXPECT_EQ(rdram.s16(race_kit::racer_at(0), rp::shield_count), 5);
    const std::vector<GameAddr> flashes = tasks_in(items::vram::updateRacePlayerHitEffect);
    ASSERT_EQ(flashes.size(), 1u);
    EXPECT_EQ(race_kit::read_array(rdram, flashes[0], items::hit_effect::position), held);
    EXPECT_EQ(seen.back(), (std::vector<GameAddr>{sphere_of(shields[2]), sphere_of(shields[0])}));
}

// The obstacle's throw: five arguments, the heading on the stack; the
// projectile starts where it was thrown with its heading and hint, the
// speed -16.0 as stored, no owner, and hits whichever racer it meets first,
// crediting nobody.
TEST_F(ProjectileKindsTest, ThrownByTheObstacle) {
    const Vec3 obstacle = {0x2000000, riding_height - 0x700000, 0x1000000};
    testkit::register_function(obstacle_task, obstacle_entry);
    testkit::fake(obstacle_entry, [obstacle](uint8_t* rd, recomp_context* c) {
        auto [task] = recomp::args<GameAddr>(rd, c);
        recomp::call(rd, c, createThrownTrailImpactProjectile, obstacle[0], obstacle[1] + 0x700000, obstacle[2],
                     (int32_t)9, (int32_t)-0x400);
        recomp::call(rd, c, removeCallbackTask, task);
    });
    call(createCallbackTask, obstacle_task, 0, 100);
    eye_near(0, obstacle);
    pause(true);
    frame();
    pause(false);
    const std::vector<GameAddr> thrown = tasks_in(items::vram::updateThrownTrailImpactProjectile);
    ASSERT_EQ(thrown.size(), 1u);
    const GameAddr node = thrown[0];
    EXPECT_EQ(rdram.r16(node, ctask::category), 0);
    EXPECT_EQ(rdram.r16(node, ctask::priority), 30);
    EXPECT_EQ(where(node), plus(obstacle, {0, 0x700000, 0}));
    EXPECT_EQ(rdram.s16(node, pj::heading), -0x400);
    EXPECT_EQ(rdram.s16(node, pj::surface_hint), 9);
    EXPECT_EQ(rdram.r32(node, pj::speed), 0xFFF00000u);
    EXPECT_EQ(rdram.s32(node, pj::vertical_speed), 0);
    EXPECT_EQ(rdram.s16(node, pj::lifetime), 60);
    EXPECT_EQ(rdram.r32(node, pj::image), item_image(3));

    // Heading -0x400 flies toward +x; racers 3 and 2 wait side by side.
    const Vec3 ahead = {obstacle[0] + 2 * 0x100000, riding_height, obstacle[2]};
    racer(3, ahead);
    racer(2, ahead);
    rdram.w16(race_kit::racer_at(2), rp::last_attacker_index, 7);
    frame();
    frame();
    EXPECT_FALSE(alive(node));
    EXPECT_EQ(where(node)[0], ahead[0]);
    EXPECT_EQ(rdram.r16(race_kit::racer_at(2), rp::pending_hit_flags), 0x2000);
    EXPECT_EQ(rdram.r16(race_kit::racer_at(3), rp::pending_hit_flags), 0);
    EXPECT_EQ(rdram.s16(race_kit::racer_at(2), rp::last_attacker_index), 7);
    EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(10, pj::position.address(node))}));
}

// The stored states and draws sit where the build placed the functions.
TEST_F(ProjectileKindsTest, StoredAddressesAreTheFunctions) {
    namespace v = items::vram;
    expect_at_their_addresses({
        {"spawnRaceItemImpactEffect", v::spawnRaceItemImpactEffect},
        {"spawnRaceItemProjectileTrailEffect", v::spawnRaceItemProjectileTrailEffect},
        {"findRaceItemProjectileHomingTarget", v::findRaceItemProjectileHomingTarget},
        {"initWideHomingItemProjectile", v::initWideHomingItemProjectile},
        {"updateWideHomingItemProjectile", v::updateWideHomingItemProjectile},
        {"renderWideHomingItemProjectile", v::renderWideHomingItemProjectile},
        {"initLongRangeHomingItemProjectile", v::initLongRangeHomingItemProjectile},
        {"updateLongRangeHomingItemProjectile", v::updateLongRangeHomingItemProjectile},
        {"renderLongRangeHomingItemProjectile", v::renderLongRangeHomingItemProjectile},
        {"initCloseRangeHomingItemProjectile", v::initCloseRangeHomingItemProjectile},
        {"updateCloseRangeHomingItemProjectile", v::updateCloseRangeHomingItemProjectile},
        {"renderCloseRangeHomingItemProjectile", v::renderCloseRangeHomingItemProjectile},
        {"initBouncingItemProjectile", v::initBouncingItemProjectile},
        {"updateBouncingItemProjectile", v::updateBouncingItemProjectile},
        {"renderBouncingItemProjectile", v::renderBouncingItemProjectile},
        {"initAreaBlastItemProjectile", v::initAreaBlastItemProjectile},
        {"updateAreaBlastItemProjectile", v::updateAreaBlastItemProjectile},
        {"renderAreaBlastItemProjectile", v::renderAreaBlastItemProjectile},
        {"initShieldProjectile", v::initShieldProjectile},
        {"updateShieldProjectile", v::updateShieldProjectile},
        {"renderShieldProjectile", v::renderShieldProjectile},
        {"initThrownTrailImpactProjectile", v::initThrownTrailImpactProjectile},
        {"updateThrownTrailImpactProjectile", v::updateThrownTrailImpactProjectile},
        {"renderThrownTrailImpactProjectile", v::renderThrownTrailImpactProjectile},
        {"createThrownTrailImpactProjectile", v::createThrownTrailImpactProjectile},
        {"spawnRaceUiFadingImpact", v::spawnRaceUiFadingImpact},
        {"initRaceUiFadingImpact", v::initRaceUiFadingImpact},
        {"updateRaceUiFadingImpact", v::updateRaceUiFadingImpact},
        {"renderRaceUiFadingImpact", v::renderRaceUiFadingImpact},
    });
}

} // namespace
} // namespace itemtest
