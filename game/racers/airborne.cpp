// In the air without an aerial trick: mode 1 (a plain jump) and mode 22
// (off an edge), with a little steering while no grab has begun and the
// grab trick's four sub-states (choose, hold, release, done) dispatched
// through the game's table. The landing is the post-update's.
#include "game/racers/airborne.hpp"

#include <algorithm>
#include <atomic>

#include "drimzel/log.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/surface_contact.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
namespace flag = state_flag;

namespace {

// Heading towards the look-ahead target (computer) or by the stick (human),
// 24 a frame at most.
void steer(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    const int16_t heading = recomp::get(rdram, racer, rp::yaw);
    int32_t d;
    if (is_computer(rdram, racer)) {
        d = std::clamp(wrap_angle(look_ahead_angle(rdram, ctx, racer) - heading), -(int32_t)air::steer_step,
                       (int32_t)air::steer_step);
    } else {
        const int8_t x = recomp::get(rdram, racer, rp::stick_x);
        d = x > 0 ? -air::steer_step : x < 0 ? air::steer_step : 0;
    }
    recomp::set(rdram, racer, rp::yaw, (int16_t)(heading + d));
}

// One air frame after the entry: steering and the grab, gravity, the speed
// clamp and the move.
void fly(uint8_t* rdram, recomp_context* ctx, GameAddr racer, bool plain_jump) {
    if (recomp::get(rdram, racer, rp::trick_substate) == 0) {
        recomp::call(rdram, ctx, updateRacePlayerItemEffectUse, racer);
        steer(rdram, ctx, racer);
        if (plain_jump) recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer);
    }
    recomp::call(rdram, ctx, updateRacePlayerTrickSubstate, racer);
    if (plain_jump)
        recomp::call(rdram, ctx, updateRacePlayerLeanAngle, racer, recomp::get(rdram, racer, rp::local_forward_speed),
                     0);
    recomp::set(rdram, racer, rp::velocity[1],
                sub32(recomp::get(rdram, racer, rp::velocity[1]), recomp::get(rdram, racer, rp::trick_gravity)));
    recomp::call(rdram, ctx, clampRacePlayerVectorXZSpeed, rp::velocity.address(racer), racer);
    move(rdram, racer);
    recomp::set(rdram, racer, rp::board_up_speed, recomp::get(rdram, racer, rp::velocity[1]));
    if (recomp::get(rdram, racer, rp::voice_cue_request) != 0) voice(rdram, ctx, racer, air::hit_voice);
}

// The grab of the C buttons pressed this frame, the last of the test order
// that matches; null for none.
const air::Grab* pressed_grab(uint32_t pressed) {
    const air::Grab* g = nullptr;
    for (const air::Grab& k : air::grabs)
        if (pressed & (uint32_t)k.button) g = &k;
    return g;
}

const air::Grab* grab_of(int16_t button) {
    for (const air::Grab& k : air::grabs)
        if (k.button == button) return &k;
    return nullptr;
}

// In fakie the C-right and C-left clips swap.
int32_t grab_clip(uint8_t* rdram, GameAddr racer, int16_t button, bool release) {
    if (fakie(rdram, racer)) {
        if (button == air::grabs[0].button) button = air::grabs[1].button;
        else if (button == air::grabs[1].button) button = air::grabs[0].button;
    }
    const air::Grab* g = grab_of(button);
    // Hold and Finish run only after Start chose one of the four grabs.
    if (g == nullptr) return 0;
    return release ? g->release : g->pose;
}

void next_substate(uint8_t* rdram, GameAddr racer) {
    recomp::set(rdram, racer, rp::trick_substate, (int16_t)(recomp::get(rdram, racer, rp::trick_substate) + 1));
}

void hold_pose(uint8_t* rdram, GameAddr racer) { set_flags(rdram, racer, flags(rdram, racer) | flag::trick_pose); }

std::atomic<bool> reported_bad_substate{false};

} // namespace

GAME_FUNC(0x8008DC2C, updateRacePlayerMode01JumpStart) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::mode_step) == 0) {
        if (recomp::get(rdram, racer, rp::motion_clip_index) != air::takeoff_clip)
            set_clip(rdram, ctx, racer, air::takeoff_clip);
        recomp::set(rdram, racer, rp::mode_step, (int16_t)1);
        set_flags(rdram, racer, flags(rdram, racer) | flag::no_surface_push);
        recomp::set(rdram, racer, rp::target_clearance, 0);
        recomp::call(rdram, ctx, resetRacePlayerTrickSubstate, racer);
        recomp::set(rdram, racer, rp::trick_class, (int16_t)0);
    }
    fly(rdram, ctx, racer, true);
}

GAME_FUNC(0x8008DE1C, updateRacePlayerMode22Airborne) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::mode_step) == 0) {
        recomp::set(rdram, racer, rp::mode_step, (int16_t)1);
        set_flags(rdram, racer, flags(rdram, racer) | flag::no_surface_push | flag::takeoff_grace);
        recomp::set(rdram, racer, rp::target_clearance, 0);
        recomp::set(rdram, racer, rp::mode_param1, 0);
        recomp::call(rdram, ctx, resetRacePlayerTrickSubstate, racer);
        recomp::set(rdram, racer, rp::trick_class, (int16_t)0);
    }
    fly(rdram, ctx, racer, false);
}

GAME_FUNC(0x8008F1B4, resetRacePlayerTrickSubstate) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, racer, rp::trick_substate, (int16_t)0);
    recomp::set(rdram, racer, rp::grab_buttons, (int16_t)0);
    recomp::set(rdram, racer, rp::grab_released, (int16_t)0);
    recomp::set(rdram, racer, rp::trick_start_frames, (int16_t)0);
}

// Mended: the game calls the table's word for any `trickSubstate`, so a
// value outside 0..3 called the word beside the table as a function; here
// nothing is called and the racer is reported once.
GAME_FUNC_ALTERED(0x8008F1CC, updateRacePlayerTrickSubstate) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t s = recomp::get(rdram, racer, rp::trick_substate);
    if (s < 0 || s >= (int16_t)trick_substates.count) {
        if (!reported_bad_substate.exchange(true))
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] updateRacePlayerTrickSubstate: racer %u has trick sub-state %d outside "
                                  "0..3; nothing is called (reported once)",
                                  recomp::get(rdram, racer, rp::racer_index), s);
        return;
    }
    recomp::call_address(rdram, ctx, recomp::get(rdram, trick_substates[(uint32_t)s]), racer);
}

GAME_FUNC(0x8008F204, updateRacePlayerTrickSubstateStart) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, racer, rp::grab_buttons, (int16_t)0);
    recomp::set(rdram, racer, rp::grab_released, (int16_t)0);
    recomp::set(rdram, racer, rp::grab_score, (int16_t)0);
    recomp::set(rdram, racer, rp::grab_hold_frames, (int16_t)0);
    if (is_computer(rdram, racer)) return;
    const int16_t frames = recomp::get(rdram, racer, rp::trick_start_frames);
    if (const air::Grab* g = pressed_grab(recomp::get(rdram, racer, rp::pressed_input))) {
        recomp::set(rdram, racer, rp::grab_buttons, g->button);
        recomp::set(rdram, racer, rp::grab_score, (int16_t)(frames < air::early_grab_frames ? g->score + 1 : g->score));
        next_substate(rdram, racer);
        set_clip(rdram, ctx, racer, grab_clip(rdram, racer, g->button, false));
        hold_pose(rdram, racer);
    }
    recomp::set(rdram, racer, rp::trick_start_frames, (int16_t)(frames + 1));
}

GAME_FUNC(0x8008F3C8, updateRacePlayerTrickSubstateHold) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t button = recomp::get(rdram, racer, rp::grab_buttons);
    if ((recomp::get(rdram, racer, rp::held_input) & (uint32_t)(uint16_t)button) == 0)
        recomp::set(rdram, racer, rp::grab_released, (int16_t)1);
    if (recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer) != 0) {
        if (recomp::get(rdram, racer, rp::grab_released) != 0) {
            next_substate(rdram, racer);
            set_clip(rdram, ctx, racer, grab_clip(rdram, racer, button, true));
        } else {
            recomp::set(rdram, racer, rp::grab_hold_frames,
                        (int16_t)(recomp::get(rdram, racer, rp::grab_hold_frames) + 1));
        }
    }
    hold_pose(rdram, racer);
}

GAME_FUNC(0x8008F514, updateRacePlayerTrickSubstateFinish) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer) != 0) next_substate(rdram, racer);
    hold_pose(rdram, racer);
}

GAME_FUNC(0x8008F560, updateRacePlayerTrickSubstateNoop) {
    (void)rdram;
    (void)ctx;
}
