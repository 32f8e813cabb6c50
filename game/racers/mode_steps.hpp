// Small steps the racer mode handlers and post-updates share: the state
// bits, entering a mode, a voice cue, a clip, the move by the velocity and
// the direction of a computer racer's course look-ahead target.
#pragma once

#include <cstdint>

#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/surface_contact.hpp"
#include "recomp/gamecode.hpp"

namespace drimzel::racers::steps {

using recomp::GameAddr;
using rp = race_player;

using recomp::add32;
using recomp::sub32;

// An angle difference as -2047..2048.
inline int32_t wrap_angle(int32_t a) {
    a &= 0xFFF;
    return a > 2048 ? a - 4096 : a;
}

inline bool is_computer(uint8_t* rdram, GameAddr racer) {
    return recomp::get(rdram, racer, rp::is_computer_controlled) != 0;
}
inline bool is_ghost(uint8_t* rdram, GameAddr racer) { return recomp::get(rdram, racer, rp::is_ghost) != 0; }
inline uint32_t flags(uint8_t* rdram, GameAddr racer) { return recomp::get(rdram, racer, rp::state_flags); }
inline void set_flags(uint8_t* rdram, GameAddr racer, uint32_t f) { recomp::set(rdram, racer, rp::state_flags, f); }
inline bool fakie(uint8_t* rdram, GameAddr racer) { return (flags(rdram, racer) & state_flag::switch_stance) != 0; }

// A mode is entered with both of its steps at 0.
inline void enter_mode(uint8_t* rdram, GameAddr racer, int16_t mode, int16_t step = 0) {
    recomp::set(rdram, racer, rp::mode, mode);
    recomp::set(rdram, racer, rp::mode_step, step);
    recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)0);
}

inline void voice(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int16_t cue) {
    recomp::call(rdram, ctx, enqueueRacePlayerVoiceSound, racer, cue);
}

inline void set_clip(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int32_t clip) {
    recomp::call(rdram, ctx, setRaceMotionAnimation, racer, clip);
}

// position += velocity, each axis wrapping in 32 bits.
inline void move(uint8_t* rdram, GameAddr racer) {
    for (uint32_t j = 0; j < 3; j++)
        recomp::set(rdram, racer, rp::position[j],
                    add32(recomp::get(rdram, racer, rp::position[j]), recomp::get(rdram, racer, rp::velocity[j])));
}

// position y += velocity y: the racer keeps its place on the ground plane.
inline void rise(uint8_t* rdram, GameAddr racer) {
    recomp::set(rdram, racer, rp::position[1],
                add32(recomp::get(rdram, racer, rp::position[1]), recomp::get(rdram, racer, rp::velocity[1])));
}

// velocity y -= g.
inline void fall(uint8_t* rdram, GameAddr racer, int32_t g) {
    recomp::set(rdram, racer, rp::velocity[1], sub32(recomp::get(rdram, racer, rp::velocity[1]), g));
}

inline bool in_flight(uint8_t* rdram, GameAddr racer) {
    return (flags(rdram, racer) & state_flag::no_ground_contact) != 0;
}

// A reaction's timer T shortened by the racer's place: T - T * rank / 8,
// truncated; the leader keeps T.
inline int32_t rank_cut(uint8_t* rdram, GameAddr racer, int32_t t) {
    const int32_t rank = (int8_t)recomp::get(rdram, racer, rp::rank);
    return t - recomp::div_s32(t * rank, 8);
}

inline void rumble(uint8_t* rdram, GameAddr racer, int16_t frames, uint8_t pattern) {
    recomp::set(rdram, racer, rp::rumble_frames, frames);
    recomp::set(rdram, racer, rp::rumble_kind, pattern);
}

inline int32_t lean_to(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int32_t speed, int16_t steer) {
    return recomp::call(rdram, ctx, updateRacePlayerLeanAngle, racer, speed, steer);
}

// The slope-frame friction step with one friction s for all three.
inline void friction(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int32_t s) {
    recomp::call(rdram, ctx, updateRacePlayerLocalVelocityNoVerticalOffset, racer, 0, s, s, s);
}

// The direction from the racer to its course look-ahead target. The
// look-ahead writes the racer's smoothed path offset.
inline int32_t look_ahead_angle(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::StackFrame frame(rdram, ctx, 8);
    const GameAddr target_x = frame.addr(0), target_z = frame.addr(4);
    recomp::call(rdram, ctx, getRaceCourseTargetPositionAhead, recomp::get(rdram, racer, rp::surface_index),
                 recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, racer, rp::position[2]), target_x,
                 target_z, (int32_t)recomp::get(rdram, racer, rp::path_lane),
                 (int32_t)recomp::get(rdram, racer, rp::racer_index));
    return recomp::call(rdram, ctx, calculateFixedAngleBetweenXZPoints, recomp::get(rdram, racer, rp::position[0]),
                        recomp::get(rdram, racer, rp::position[2]), (int32_t)recomp::mem_w(rdram, target_x),
                        (int32_t)recomp::mem_w(rdram, target_z));
}

} // namespace drimzel::racers::steps
