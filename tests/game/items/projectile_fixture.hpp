// Item projectiles on the effects fixture: every member's states and the
// fading impact's registered, the kit's fake ground and wall, the racers'
// item contact wrapped so each test reads what was asked and what hit, the
// trail puffs and homing searches logged, racer 0 as the usual owner and a
// camera that can follow a projectile past the cull distance.
#pragma once

#include <string>
#include <vector>

#include "effects_fixture.hpp"
#include "game/courses/course_surface.hpp"
#include "game/items/projectiles.hpp"
#include "game/racers/rankings.hpp"

namespace itemtest {

using pj = items::item_projectile;
using Member = items::Member;
namespace race_kit = testkit::race;
using rp = race_kit::racer;

constexpr int32_t ground_height = 0x200000;                // 32.0
constexpr int32_t riding_height = ground_height + 0xA0000; // 10.0 above it
constexpr int32_t racer_radius = 0x40000;                  // 4.0
constexpr int32_t no_wall = INT32_MIN / 2;                 // far behind everything
constexpr int32_t launch_height = 0x280000;                // 40.0 up from the body
constexpr Vec3 owner_spot = {0x1000000, riding_height - launch_height, 0x3000000};

constexpr Vec3 plus(Vec3 a, Vec3 b) {
    return {(int32_t)((uint32_t)a[0] + (uint32_t)b[0]), (int32_t)((uint32_t)a[1] + (uint32_t)b[1]),
            (int32_t)((uint32_t)a[2] + (uint32_t)b[2])};
}

class ProjectileTest : public EffectsTest {
protected:
    // One call of the racers' item contact: who, with what, and whether it hit.
    struct Contact {
        int16_t racer;
        int32_t radius;
        uint16_t bits;
        bool hit;
        Vec3 centre;
    };
    struct Search {
        int32_t range;
        int16_t heading, skip;
        int32_t result;
    };

    void SetUp() override {
        EffectsTest::SetUp();
        const std::pair<GameAddr, recomp_func_t> functions[] = {
            {items::vram::initWideHomingItemProjectile, initWideHomingItemProjectile},
            {items::vram::initLongRangeHomingItemProjectile, initLongRangeHomingItemProjectile},
            {items::vram::initCloseRangeHomingItemProjectile, initCloseRangeHomingItemProjectile},
            {items::vram::initBouncingItemProjectile, initBouncingItemProjectile},
            {items::vram::initAreaBlastItemProjectile, initAreaBlastItemProjectile},
            {items::vram::initShieldProjectile, initShieldProjectile},
            {items::vram::initThrownTrailImpactProjectile, initThrownTrailImpactProjectile},
            {items::vram::updateWideHomingItemProjectile, updateWideHomingItemProjectile},
            {items::vram::renderWideHomingItemProjectile, renderWideHomingItemProjectile},
            {items::vram::updateLongRangeHomingItemProjectile, updateLongRangeHomingItemProjectile},
            {items::vram::renderLongRangeHomingItemProjectile, renderLongRangeHomingItemProjectile},
            {items::vram::updateCloseRangeHomingItemProjectile, updateCloseRangeHomingItemProjectile},
            {items::vram::renderCloseRangeHomingItemProjectile, renderCloseRangeHomingItemProjectile},
            {items::vram::updateBouncingItemProjectile, updateBouncingItemProjectile},
            {items::vram::renderBouncingItemProjectile, renderBouncingItemProjectile},
            {items::vram::updateAreaBlastItemProjectile, updateAreaBlastItemProjectile},
            {items::vram::renderAreaBlastItemProjectile, renderAreaBlastItemProjectile},
            {items::vram::updateShieldProjectile, updateShieldProjectile},
            {items::vram::renderShieldProjectile, renderShieldProjectile},
            {items::vram::updateThrownTrailImpactProjectile, updateThrownTrailImpactProjectile},
            {items::vram::renderThrownTrailImpactProjectile, renderThrownTrailImpactProjectile},
            {items::vram::initRaceUiFadingImpact, initRaceUiFadingImpact},
            {items::vram::updateRaceUiFadingImpact, updateRaceUiFadingImpact},
            {items::vram::renderRaceUiFadingImpact, renderRaceUiFadingImpact},
        };
        for (const auto& [address, f] : functions) testkit::register_function(address, f);

        ground.install();
        wall.install();
        testkit::fake(tryApplyRacePlayerItemHit, [this](uint8_t* rd, recomp_context* c) {
            auto [centre, radius, bits, index] = recomp::args<GameAddr, int32_t, uint16_t, int16_t>(rd, c);
            const Vec3 p{recomp::mem_w(rd, centre), recomp::mem_w(rd, centre + 4), recomp::mem_w(rd, centre + 8)};
            tryApplyRacePlayerItemHit(rd, c);
            contacts.push_back({index, radius, bits, c->r2 != 0, p});
        });
        testkit::fake(spawnRaceItemProjectileTrailEffect, [this](uint8_t* rd, recomp_context* c) {
            auto [x, y, z, sprite] = recomp::args<int32_t, int32_t, int32_t, uint8_t>(rd, c);
            puffs.push_back({{x, y, z}, sprite});
            spawnRaceItemProjectileTrailEffect(rd, c);
        });
        testkit::fake(findRaceItemProjectileHomingTarget, [this](uint8_t* rd, recomp_context* c) {
            auto [position, range, heading, skip, out] =
                recomp::args<GameAddr, int32_t, int16_t, int16_t, GameAddr>(rd, c);
            (void)position;
            (void)out;
            findRaceItemProjectileHomingTarget(rd, c);
            searches.push_back({range, heading, skip, (int32_t)c->r2});
        });

        viewports(1);
        eye_near(0, owner_spot);
        owner(0, owner_spot, 0);
    }

    // A racer standing at p (its contact height at p's y less its radius,
    // so a projectile at p's height touches it).
    void racer(uint32_t n, const Vec3& p) {
        const GameAddr r = race_kit::racer_at(n);
        rdram.w16(r, rp::racer_index, (uint16_t)n);
        rdram.w8(r, rp::is_active, 1);
        race_kit::write_array(rdram, r, rp::position, p);
        rdram.w32(r, rp::base_height, (uint32_t)(p[1] - racer_radius));
        rdram.w32(r, rp::collision_radius, (uint32_t)racer_radius);
    }
    // The owner: a racer whose body stands at `body` with the rotation given
    // (the identity by default) and the heading.
    void owner(uint32_t n, const Vec3& body, int16_t heading,
               const std::array<int16_t, 9>& rotation = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}) {
        racer(n, body);
        const GameAddr r = race_kit::racer_at(n);
        rdram.w16(r, rp::yaw, (uint16_t)heading);
        const GameAddr b = rp::part_transforms[0].address(r);
        for (uint32_t k = 0; k < 9; k++) rdram.w16(b + 2 * k, (uint16_t)rotation[k]);
        race_kit::write_array(rdram, b, drimzel::fixed::transform::t, body);
    }
    // Moves a racer out of everything's way.
    void away(uint32_t n) { racer(n, {0x40000000, 0, 0x40000000}); }

    // A projectile fired as the racers fire one: category owner + 1,
    // priority 60, user id the owner. Its init runs in the next frame.
    GameAddr fire(Member m, uint32_t owner_index = 0) {
        const GameAddr node =
            (GameAddr)call(createCallbackTaskWithUserIdPreservingArgs, items::member_states[(uint32_t)m].init,
                           (int32_t)owner_index + 1, items::projectile::priority, (int32_t)owner_index);
        EXPECT_NE(node, 0u);
        return node;
    }

    // Whether a node is still a projectile or fading impact in the list (a
    // node freed in a frame may already be another effect's).
    bool alive(GameAddr node) const {
        const GameAddr state = rdram.r32(node, ctask::function);
        bool ours = state == items::vram::initRaceUiFadingImpact || state == items::vram::updateRaceUiFadingImpact;
        for (const items::MemberStates& m : items::member_states) ours |= state == m.init || state == m.update;
        if (!ours) return false;
        for (GameAddr t : task_list())
            if (t == node) return true;
        return false;
    }
    // Whether its init has run (a node created by a PreservingArgs form
    // holds whatever its last task left until then).
    bool started(GameAddr node) const {
        const GameAddr state = rdram.r32(node, ctask::function);
        for (const items::MemberStates& m : items::member_states)
            if (state == m.init) return false;
        return alive(node);
    }
    Vec3 where(GameAddr node) const { return race_kit::read_array(rdram, node, pj::position); }

    // One frame with viewport 0's eye on the node first (the cull window
    // would lose a projectile that flew on).
    Lines frame_following(GameAddr node) {
        if (started(node)) eye_near(0, where(node));
        return frame();
    }

    // How many projectiles a frame's list draws (each opens with the
    // projectiles' render-state list; no other effect here does).
    static size_t projectiles_drawn(const Lines& dl) {
        const std::string open = lines(call_list(items::projectile_render_list))[0];
        return (size_t)std::count(dl.begin(), dl.end(), open);
    }
    // The sounds of a frame, emptied.
    std::vector<std::string> take_sounds() {
        std::vector<std::string> out;
        out.swap(sounds);
        return out;
    }
    std::string sound(int id, const GameAddr at) const {
        return "sound " + std::to_string(id) + " at " + rdp::hex(at) + " 127 50";
    }
    // The hit flashes and fading impacts in the task list.
    std::vector<GameAddr> tasks_in(GameAddr state_or_init) const {
        std::vector<GameAddr> out;
        for (GameAddr t : task_list())
            if (rdram.r32(t, ctask::function) == state_or_init) out.push_back(t);
        return out;
    }
    std::vector<Contact> hits() const {
        std::vector<Contact> out;
        for (const Contact& c : contacts)
            if (c.hit) out.push_back(c);
        return out;
    }

    race_kit::FakeGround ground = race_kit::FakeGround::flat(ground_height);
    race_kit::FakeWall wall{no_wall};
    std::vector<Contact> contacts;
    struct Puff {
        Vec3 at;
        uint8_t sprite;
    };
    std::vector<Puff> puffs;
    std::vector<Search> searches;
};

} // namespace itemtest
