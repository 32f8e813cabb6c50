// Test kit of the hit reaction, fall and finish modes: a racer with every
// neighbour the handlers call replaced by a logging fake (clips of chosen
// lengths, the lean, the friction and velocity steps, the clamp, the motion
// feedback, the camera, the voices and the items' spawners), the real
// handlers registered at their game addresses in the mode table, and the
// real racers' frame around them for the tests that need its fade, its
// velocity and its hit resolver.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../courses/course_surface_fixture.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/hit_modes.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/rankings.hpp"
#include "game/racers/surface_contact.hpp"
#include "racer_fixture.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/race.hpp"

namespace reactfix {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
namespace flag = state_flag;

struct Handler {
    int16_t mode;
    const char* name;
    recomp_func_t fn;
};
// The handlers of the family by mode.
inline const std::vector<Handler>& handlers() {
    static const std::vector<Handler> h = {
        {3, "updateRacePlayerMode03Nudge", updateRacePlayerMode03Nudge},
        {4, "updateRacePlayerMode04Spinout", updateRacePlayerMode04Spinout},
        {5, "updateRacePlayerMode05SpinoutStun", updateRacePlayerMode05SpinoutStun},
        {6, "updateRacePlayerMode06TerrainFall", updateRacePlayerMode06TerrainFall},
        {8, "updateRacePlayerMode08SpinoutRecover", updateRacePlayerMode08SpinoutRecover},
        {9, "updateRacePlayerMode09TerrainCrash", updateRacePlayerMode09TerrainCrash},
        {10, "updateRacePlayerMode10TerrainCrashSlide", updateRacePlayerMode10TerrainCrashSlide},
        {11, "updateRacePlayerMode11LaunchHit", updateRacePlayerMode11LaunchHit},
        {12, "updateRacePlayerMode12LaunchRecover", updateRacePlayerMode12LaunchRecover},
        {14, "updateRacePlayerMode14PushHit", updateRacePlayerMode14PushHit},
        {23, "updateRacePlayerMode23ItemSteal", updateRacePlayerMode23ItemSteal},
        {24, "updateRacePlayerMode24HeavyKnockdown", updateRacePlayerMode24HeavyKnockdown},
        {25, "updateRacePlayerMode25SpinHit", updateRacePlayerMode25SpinHit},
        {26, "updateRacePlayerMode26Tumble", updateRacePlayerMode26Tumble},
        {27, "updateRacePlayerMode27Slide", updateRacePlayerMode27Slide},
        {28, "updateRacePlayerMode28TerrainFallWithItemEffect", updateRacePlayerMode28TerrainFallWithItemEffect},
        {30, "dispatchRacePlayerMode30Attack", dispatchRacePlayerMode30Attack},
        {40, "updateRacePlayerMode40Stun", updateRacePlayerMode40Stun},
    };
    return h;
}
inline recomp_func_t handler_of(int16_t mode) {
    for (const Handler& h : handlers())
        if (h.mode == mode) return h.fn;
    return nullptr;
}

class ReactionTest : public racerfix::RacerTest {
protected:
    GameAddr racer = racer_address(0);
    std::vector<std::string> calls; // every call out, in order
    racerfix::FakeClips clip_fake{3};
    std::vector<int32_t>& clips = clip_fake.started;            // every clip started
    std::map<int32_t, int32_t>& clip_length = clip_fake.length; // steps to a clip's last frame (else 3)
    int16_t feedback_kind = 3;                                  // the board sound the motion feedback leaves
    int32_t lean_result = 0;                                    // what the lean returns
    std::map<std::string, GameAddr> manifest;                   // the build's function addresses

    void SetUp() override {
        RacerTest::SetUp();
        call(initCallbackTaskScheduler, 1); // race quotas: the sparkle is category 5
        testkit::load_fixed_math_tables(rdram);
        coursefix::plant_course_info(rdram, 0, {});
        manifest = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
        for (const Handler& h : handlers()) {
            testkit::register_function(manifest.at(h.name), h.fn);
            rdram.w32(mode_handlers[(uint32_t)h.mode].address(), manifest.at(h.name));
        }
        rdram.w16(racer, rp::racer_index, 0);
        rdram.w8(racer, rp::is_active, 1);

        clip_fake.on_start = [this](int32_t clip) { calls.push_back("clip " + std::to_string(clip)); };
        clip_fake.on_step = [this](int32_t) { calls.push_back("step"); };
        clip_fake.install();
        log_call(stepRaceMotionLoopingAnimation, "loop");
        log_call(stepRaceMotionLoopingJointAnimation, "joints");
        log_call(clampRacePlayerVectorXZSpeed, "clamp");
        testkit::fake(blendRaceMotionJointAnimation, [this](uint8_t* rd, recomp_context* c) {
            auto [r, clip, amount, scale] = recomp::args<GameAddr, int32_t, int32_t, int32_t>(rd, c);
            calls.push_back("blend " + std::to_string(clip) + " " + std::to_string(amount) + " " +
                            std::to_string(scale));
        });
        testkit::fake(updateRacePlayerLeanAngle, [this](uint8_t* rd, recomp_context* c) {
            auto [r, speed, steer] = recomp::args<GameAddr, int32_t, int16_t>(rd, c);
            calls.push_back("lean " + std::to_string(speed) + " " + std::to_string(steer));
            recomp::ret(c, lean_result);
        });
        testkit::fake(updateRacePlayerLocalVelocityNoVerticalOffset, [this](uint8_t* rd, recomp_context* c) {
            auto [r, push, side, forward, backward] = recomp::args<GameAddr, int32_t, int32_t, int32_t, int32_t>(rd, c);
            calls.push_back("friction " + std::to_string(push) + " " + std::to_string(side) + " " +
                            std::to_string(forward) + " " + std::to_string(backward));
        });
        testkit::fake(updateRacePlayerLocalVelocity, [this](uint8_t* rd, recomp_context* c) {
            auto [r, push, accel, side, forward, backward] =
                recomp::args<GameAddr, int32_t, int32_t, int32_t, int32_t, int32_t>(rd, c);
            calls.push_back("local " + std::to_string(push) + " " + std::to_string(accel) + " " + std::to_string(side) +
                            " " + std::to_string(forward) + " " + std::to_string(backward));
        });
        testkit::fake(updateRacePlayerMotionFeedback, [this](uint8_t* rd, recomp_context* c) {
            auto [r] = recomp::args<GameAddr>(rd, c);
            recomp::set(rd, r, rp::board_sound_kind, feedback_kind);
            recomp::set(rd, r, rp::board_sound_pitch, 1.5f);
            calls.push_back("feedback");
        });
        testkit::fake(setRaceCameraMode, [this](uint8_t* rd, recomp_context* c) {
            auto [index, mode] = recomp::args<int32_t, int32_t>(rd, c);
            calls.push_back("camera " + std::to_string(index) + " " + std::to_string(mode));
        });
        testkit::fake(enqueueRacePlayerVoiceSound, [this](uint8_t* rd, recomp_context* c) {
            auto [r, cue] = recomp::args<GameAddr, int16_t>(rd, c);
            calls.push_back("voice " + std::to_string(cue));
        });
        testkit::fake(spawnRaceUiStunOrbitingIcons, [this](uint8_t* rd, recomp_context* c) {
            auto [index] = recomp::args<int32_t>(rd, c);
            calls.push_back("icons " + std::to_string(index));
        });
        testkit::fake(spawnRaceItemBreakParticles, [this](uint8_t* rd, recomp_context* c) {
            auto [index, terrain] = recomp::args<int32_t, int32_t>(rd, c);
            calls.push_back("particles " + std::to_string(index) + " " + std::to_string(terrain));
        });
    }

    void log_call(recomp_func_t fn, const char* name) {
        const std::string n = name;
        testkit::fake(fn, [this, n](uint8_t*, recomp_context*) { calls.push_back(n); });
    }

    uint32_t flags() const { return rdram.r32(racer, rp::state_flags); }
    bool has(uint32_t bit) const { return (flags() & bit) != 0; }
    int16_t mode() const { return rdram.s16(racer, rp::mode); }
    int32_t timer() const { return rdram.s32(racer, rp::mode_timer); }
    int32_t v(uint32_t k) const { return rdram.s32(racer, rp::velocity[k]); }
    size_t count(const std::string& call) const { return (size_t)std::count(calls.begin(), calls.end(), call); }

    void enter(int16_t m) {
        rdram.w16(racer, rp::mode, (uint16_t)m);
        rdram.w16(racer, rp::mode_step, 0);
        rdram.w16(racer, rp::mode_sub_step, 0);
    }
    // Bit 0x1 as a surface contact test would have left it.
    void contact(bool ground) {
        rdram.w32(racer, rp::state_flags,
                  ground ? flags() & ~flag::no_ground_contact : flags() | flag::no_ground_contact);
    }
    // One frame of the current mode's handler, called directly.
    void step(bool ground = true) {
        contact(ground);
        calls.clear();
        recomp_func_t fn = handler_of(mode());
        ASSERT_NE(fn, nullptr) << "mode " << mode();
        call(fn, racer);
        expect_stack_balanced();
    }
};

// The real racers' frame around the handlers: updateRacePlayer with its hit
// resolver, velocity and fade; a course of one surface whose type and height
// the test chooses, the sounds and hit effects logged.
class FrameReactionTest : public ReactionTest {
protected:
    // Modes 0 and 1: riding and flying that stand still.
    static constexpr GameAddr standing_mode = 0x80E0B000u;
    uint8_t terrain = 0;
    int32_t item_effect_type = 0;

    void SetUp() override {
        ReactionTest::SetUp();
        testkit::register_function(standing_mode, [](uint8_t*, recomp_context*) {});
        rdram.w32(mode_handlers[(uint32_t)mode::grounded].address(), standing_mode);
        rdram.w32(mode_handlers[(uint32_t)mode::jump].address(), standing_mode);
        rdram.w32(racer, rp::board_up_speed, INT32_MAX);
        rdram.w8(drimzel::race::racer_count, 1);
        // A course of one surface: the respawns read its spawn point (the
        // surface queries keep their counts from the last course set up).
        coursefix::plant(rdram, &ctx, coursefix::GridCourse({.columns = 1, .rows = 1}).asset());
        testkit::fake(getRaceCourseSurfaceType,
                      [this](uint8_t*, recomp_context* c) { recomp::ret(c, (int32_t)terrain); });
        testkit::fake(projectRaceCourseSurfaceProgress, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
        testkit::fake(getRaceCourseSurfaceHeight, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
        testkit::fake(getRaceItemEffectType, [this](uint8_t*, recomp_context* c) { recomp::ret(c, item_effect_type); });
        log_call(spawnRacePlayerHitEffect, "hit effect");
        log_call(enqueuePositionalSoundEffect, "sound");
        log_call(enqueueSoundEffect, "camera sound");
    }

    int16_t overlay() const {
        return rdram.s16(drimzel::race::viewport_address(0), drimzel::race::game_viewport::dim_alpha);
    }
    // One racers' frame of racer 0 with a contact bit and hit requests.
    void frame(bool ground = true, uint16_t requests = 0) {
        contact(ground);
        rdram.w16(racer, rp::pending_hit_flags, requests);
        calls.clear();
        call(updateRacePlayer, racer);
        expect_stack_balanced();
    }
};

} // namespace reactfix
