// Mode 30, after the finish line on the last lap: the racer turns across its
// path and coasts to a stop, waits for the race result, then shows the
// first-place pose or the pose of the other places, each character its own
// clip sequence. Its collision radius grows meanwhile. The steps and the
// poses are reached through the game's tables.
#include <algorithm>
#include <atomic>

#include "drimzel/log.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/hit_modes.hpp"
#include "game/racers/racer_update.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
namespace flag = state_flag;

namespace {

constexpr int32_t clip_ride = 1, clip_lean_left = 2, clip_lean_right = 3;

std::atomic<bool> reported_bad_step{false};
std::atomic<bool> reported_bad_character[2] = {false, false};

void loop_joints(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::call(rdram, ctx, stepRaceMotionLoopingJointAnimation, racer);
}

void ride_clip(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    if (recomp::get(rdram, racer, rp::motion_clip_index) != clip_ride) set_clip(rdram, ctx, racer, clip_ride);
}

// The turn planned on the approach's first frame: a quarter turn off the
// direction of travel, on the side where the heading lies.
void plan_turn(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    const bool f = fakie(rdram, racer);
    int32_t h = recomp::call(rdram, ctx, calculateFixedAngleFromDeltaXZ, recomp::get(rdram, racer, rp::velocity[0]),
                             recomp::get(rdram, racer, rp::velocity[2]));
    if (f) h += 0x800;
    const int32_t d = (int16_t)h - recomp::get(rdram, racer, rp::yaw);
    const bool left = (d & 0x800) == 0;
    recomp::set(rdram, racer, rp::finish_turn_side, (int16_t)(left == f ? 1 : 0));
    recomp::set(rdram, racer, rp::finish_turn_heading, (int16_t)(left ? h - 0x400 : h + 0x400));
    recomp::set(rdram, racer, rp::lean_target, 0);
}

void turn(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    const int16_t heading = recomp::get(rdram, racer, rp::yaw);
    const int32_t d = (recomp::get(rdram, racer, rp::finish_turn_heading) - heading) & 0xFFF;
    const int32_t step =
        d <= 0x800 ? std::min<int32_t>(d, finish::turn_step) : std::max(d - 0x1000, -(int32_t)finish::turn_step);
    recomp::set(rdram, racer, rp::yaw, (int16_t)(heading + step));
    const int32_t target =
        recomp::get(rdram, racer, rp::finish_turn_side) == 1 ? finish::lean_target : -finish::lean_target;
    recomp::set(rdram, racer, rp::lean_target, target);
    recomp::set(rdram, racer, rp::lean_gain, finish::turn_carve_level);
    const int32_t r =
        (int16_t)lean_to(rdram, ctx, racer, recomp::get(rdram, racer, rp::frame_speed_xz), (int16_t)target);
    const int16_t pose = recomp::get(rdram, racer, rp::lean_pose);
    const int16_t next =
        (int16_t)(pose + std::clamp(r - pose, -(int32_t)finish::lean_pose_step, (int32_t)finish::lean_pose_step));
    recomp::set(rdram, racer, rp::lean_pose, next);
    if (next == 0) {
        ride_clip(rdram, ctx, racer);
        loop_joints(rdram, ctx, racer);
    } else {
        const int32_t clip = next < 0 ? clip_lean_left : clip_lean_right;
        set_clip(rdram, ctx, racer, clip);
        recomp::call(rdram, ctx, blendRaceMotionJointAnimation, racer, clip, next < 0 ? -next : (int32_t)next,
                     finish::blend_scale);
    }
}

// Calls the word of a table of game functions at `index`, or reports an
// index outside it once and calls nothing.
template <uint32_t N>
void dispatch(uint8_t* rdram, recomp_context* ctx, GameAddr racer, const recomp::GlobalArray<uint32_t, N>& table,
              int32_t index, std::atomic<bool>& reported, const char* what, const char* table_name) {
    if (index < 0 || index >= (int32_t)N) {
        if (!reported.exchange(true))
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] %s: racer %u has %s %d outside 0..%u; nothing is called (reported once)",
                                  table_name, recomp::get(rdram, racer, rp::racer_index), what, index, N - 1);
        return;
    }
    recomp::call_address(rdram, ctx, recomp::get(rdram, table[(uint32_t)index]), racer);
}

void pose_dispatch(uint8_t* rdram, recomp_context* ctx, const recomp::GlobalArray<uint32_t, 6>& table, uint32_t which,
                   const char* name) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    lean_to(rdram, ctx, racer, 0, 0);
    // Mended: the game calls the word at the character's place for any
    // character byte, so a character past 5 called the word after the table;
    // here nothing is called and the racer is reported once.
    dispatch(rdram, ctx, racer, table, recomp::get(rdram, racer, rp::character_index), reported_bad_character[which],
             "character", name);
}

// The pose sequences by character.
enum class Pose {
    first_place,       // characters 0-4: the first clip, the voice, then the repeated clip
    first_place_voice, // character 5: the voice on its first frame, one clip over and over
    other_place,       // characters 0-4: the first clip, then the repeated clip
    other_place_turns, // character 5: the first clip, then two clips in turn
};
struct PoseRow {
    Pose kind;
    int16_t first, repeated;
    int32_t pause; // frames the last frame of the repeated clip is held
};
constexpr int16_t other5_second = 38;

void pose(uint8_t* rdram, recomp_context* ctx, const PoseRow& row) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const auto timer = [&] { return recomp::get(rdram, racer, rp::pose_timer); };
    const auto set_timer = [&](int32_t t) { recomp::set(rdram, racer, rp::pose_timer, t); };
    const auto posed = [&] { set_flags(rdram, racer, flags(rdram, racer) | finish::posed); };
    if (recomp::get(rdram, racer, rp::mode_sub_step) == 0) {
        recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)1);
        set_timer(0);
        if (row.kind == Pose::first_place_voice) {
            set_timer(row.pause);
            voice(rdram, ctx, racer, finish::voice_cue);
        }
        set_clip(rdram, ctx, racer, row.first);
    }
    if (recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer) == 0) return;
    const int16_t clip = recomp::get(rdram, racer, rp::motion_clip_index);
    switch (row.kind) {
    case Pose::first_place:
    case Pose::first_place_voice:
        if (clip == row.repeated) posed();
        if (timer() != 0) {
            set_timer(timer() - 1);
            return;
        }
        if (row.kind == Pose::first_place && recomp::get(rdram, racer, rp::mode_sub_step) == 1) {
            voice(rdram, ctx, racer, finish::voice_cue);
            recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)2);
        }
        set_timer(row.pause);
        set_clip(rdram, ctx, racer, row.repeated);
        return;
    case Pose::other_place:
        if (timer() != 0) {
            set_timer(timer() - 1);
            return;
        }
        posed();
        set_timer(row.pause);
        set_clip(rdram, ctx, racer, row.repeated);
        return;
    case Pose::other_place_turns:
        if (timer() != 0) {
            set_timer(timer() - 1);
            return;
        }
        if (clip == row.repeated) {
            set_timer(0);
            set_clip(rdram, ctx, racer, other5_second);
        } else {
            posed();
            set_timer(row.pause);
            set_clip(rdram, ctx, racer, row.repeated);
        }
        return;
    }
}

constexpr PoseRow first_place_rows[6] = {
    {Pose::first_place, 35, 36, 20}, {Pose::first_place, 36, 37, 0},  {Pose::first_place, 35, 36, 20},
    {Pose::first_place, 36, 37, 0},  {Pose::first_place, 36, 37, 50}, {Pose::first_place_voice, 35, 35, 30},
};
constexpr PoseRow other_place_rows[6] = {
    {Pose::other_place, 37, 38, 30}, {Pose::other_place, 38, 39, 30}, {Pose::other_place, 37, 38, 0},
    {Pose::other_place, 38, 39, 0},  {Pose::other_place, 38, 39, 0},  {Pose::other_place_turns, 36, 37, 30},
};

} // namespace

// Mended: the game calls the step table's word for any `modeStep`, so a
// step past 3 called the word after the table; here nothing is called and
// the racer is reported once (the radius still grows).
GAME_FUNC_ALTERED(0x8009617C, dispatchRacePlayerMode30Attack) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    dispatch(rdram, ctx, racer, finish_steps, recomp::get(rdram, racer, rp::mode_step), reported_bad_step,
             "finish step", "dispatchRacePlayerMode30Attack");
    const int32_t radius = recomp::get(rdram, racer, rp::collision_radius);
    if (radius <= finish::radius_limit) recomp::set(rdram, racer, rp::collision_radius, radius + finish::radius_step);
}

GAME_FUNC(0x800961DC, updateRacePlayerMode30AttackApproach) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::mode_sub_step) == 0) {
        recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)1);
        recomp::set(rdram, racer, rp::trick_substate, (int16_t)0);
        recomp::call(rdram, ctx, setRaceCameraMode, (int32_t)recomp::get(rdram, racer, rp::racer_index),
                     reaction_camera::finish);
        if (recomp::get(rdram, racer, rp::frame_speed_xz) <= finish::slow_arrival) {
            recomp::set(rdram, racer, rp::mode_auxiliary, (int16_t)0);
            set_clip(rdram, ctx, racer, clip_ride);
        } else {
            recomp::set(rdram, racer, rp::mode_auxiliary, (int16_t)1);
            plan_turn(rdram, ctx, racer);
        }
    }
    if (recomp::get(rdram, racer, rp::mode_auxiliary) == 0) {
        lean_to(rdram, ctx, racer, 0, 0);
        loop_joints(rdram, ctx, racer);
    } else {
        turn(rdram, ctx, racer);
    }
    fall(rdram, racer, recomp::get(rdram, racer, rp::gravity));
    recomp::call(rdram, ctx, updateRacePlayerLocalVelocityNoVerticalOffset, racer, 0, finish::coast_friction,
                 finish::coast_friction, finish::coast_friction);
    move(rdram, racer);
    recomp::call(rdram, ctx, updateRacePlayerMotionFeedback, racer);
    const bool at_rest =
        recomp::get(rdram, racer, rp::velocity[0]) == 0 && recomp::get(rdram, racer, rp::velocity[2]) == 0;
    if (at_rest && (flags(rdram, racer) & flag::no_ground_contact) == 0 && !is_ghost(rdram, racer)) {
        recomp::set(rdram, racer, rp::mode_step, (int16_t)1);
        recomp::set(rdram, racer, rp::mode_timer, finish::result_wait);
        ride_clip(rdram, ctx, racer);
    }
}

GAME_FUNC(0x8009652C, updateRacePlayerMode30AttackResolve) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const uint8_t result = recomp::get(rdram, drimzel::race::result_class);
    if (result != 0) recomp::set(rdram, racer, rp::mode_timer, 0);
    if (recomp::get(rdram, racer, rp::mode_timer) == 0) {
        const bool first = recomp::get(rdram, drimzel::race::game_mode) != drimzel::race::mode_race
                               ? result == 1
                               : recomp::get(rdram, racer, rp::rank) == 0;
        recomp::set(rdram, racer, rp::mode_step, (int16_t)(first ? 2 : 3));
        recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)0);
    }
    lean_to(rdram, ctx, racer, 0, 0);
    loop_joints(rdram, ctx, racer);
}

GAME_FUNC_ALTERED(0x800965E0, dispatchRacePlayerMode32Character) {
    pose_dispatch(rdram, ctx, first_place_poses, 0, "dispatchRacePlayerMode32Character");
}
GAME_FUNC(0x80096630, updateRacePlayerMode32Character0) { pose(rdram, ctx, first_place_rows[0]); }
GAME_FUNC(0x800966F4, updateRacePlayerMode32Character1) { pose(rdram, ctx, first_place_rows[1]); }
GAME_FUNC(0x800967B0, updateRacePlayerMode32Character2) { pose(rdram, ctx, first_place_rows[2]); }
GAME_FUNC(0x80096874, updateRacePlayerMode32Character3) { pose(rdram, ctx, first_place_rows[3]); }
GAME_FUNC(0x80096934, updateRacePlayerMode32Character4) { pose(rdram, ctx, first_place_rows[4]); }
GAME_FUNC(0x800969F8, updateRacePlayerMode32Character5) { pose(rdram, ctx, first_place_rows[5]); }

GAME_FUNC_ALTERED(0x80096A8C, dispatchRacePlayerMode35Character) {
    pose_dispatch(rdram, ctx, other_place_poses, 1, "dispatchRacePlayerMode35Character");
}
GAME_FUNC(0x80096ADC, updateRacePlayerMode35Character0) { pose(rdram, ctx, other_place_rows[0]); }
GAME_FUNC(0x80096B68, updateRacePlayerMode35Character1) { pose(rdram, ctx, other_place_rows[1]); }
GAME_FUNC(0x80096BF4, updateRacePlayerMode35Character2) { pose(rdram, ctx, other_place_rows[2]); }
GAME_FUNC(0x80096C7C, updateRacePlayerMode35Character3) { pose(rdram, ctx, other_place_rows[3]); }
GAME_FUNC(0x80096D04, updateRacePlayerMode35Character4) { pose(rdram, ctx, other_place_rows[4]); }
GAME_FUNC(0x80096D8C, updateRacePlayerMode35Character5) { pose(rdram, ctx, other_place_rows[5]); }
