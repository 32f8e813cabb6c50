// The ramp ride that carries a racer from the end of a lap back onto the
// course (mode 7): the test that starts it from the post-update passes and
// the ride's eight sub-states: onto the launch ramp's alignment point, the
// start, the jump, the spin, the pose, the drift, the climb and the lift
// exit, which counts the lap and hands the racer to mode 1.
#include <array>
#include <atomic>
#include <optional>

#include "drimzel/log.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/courses/ride_objects.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/rides.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
namespace flag = state_flag;
namespace race = drimzel::race;
using ci = drimzel::courses::race_course_info;

namespace {

// |a - b| of the 32-bit difference, as an unsigned distance.
uint32_t distance(int32_t a, int32_t b) {
    // The subtraction is kept in 32 bits, so the sign of the wrapped difference decides which way
    // it is taken.
    const int32_t d = sub32(a, b);
    // Negating in unsigned arithmetic keeps the most negative difference defined: it gives
    // 0x80000000, where a signed negation would overflow.
    return d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
}

} // namespace

// 1 when the racer may start the ride (it is then marked and takes a ride
// order number), 0 with nothing changed.
GAME_FUNC(0x80095F90, tryStartRacePlayerCourseObjectMode) {
    auto [index] = recomp::args<int16_t>(rdram, ctx);
    // The index is widened through uint16_t, so it is zero-extended and a negative one can't
    // become a negative table offset.
    const GameAddr racer = racer_address((uint32_t)(uint16_t)index);
    if (flags(rdram, racer) & flag::finished) {
        recomp::ret(ctx, 0);
        return;
    }
    // One racer at a time: the start is refused while another active racer has ramp_takeoff set.
    // The last frame of the takeoff sub-state clears that flag, which opens the ramp to the next
    // racer. The racer's own entry is skipped by its racer_index.
    for (uint32_t k = 0; k < racer_count; k++) {
        const GameAddr other = racer_address(k);
        if (recomp::get(rdram, other, rp::is_active) != 0 &&
            recomp::get(rdram, other, rp::racer_index) != (uint16_t)index &&
            (flags(rdram, other) & flag::ramp_takeoff) != 0) {
            recomp::ret(ctx, 0);
            return;
        }
    }
    const GameAddr info = drimzel::courses::current_course_info(rdram);
    // The area is a square, not a circle: x and z are each tested against the reach, a distance
    // equal to it still passes, and height isn't looked at.
    if (distance(recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, info, ci::fixed_target_x)) >
            (uint32_t)ride_start::reach ||
        distance(recomp::get(rdram, racer, rp::position[2]), recomp::get(rdram, info, ci::fixed_target_z)) >
            (uint32_t)ride_start::reach) {
        recomp::ret(ctx, 0);
        return;
    }
    set_flags(rdram, racer, flags(rdram, racer) | ride_start::start_flags);
    // The counter hands out falling numbers. From 3, the racers that start get 3, 2 and 1, and
    // later ones get 0 because the counter then stays at 0.
    const int16_t c = recomp::get(rdram, race::ramp_ride_counter);
    if (c != 0) {
        recomp::set(rdram, racer, rp::progress_bonus, c);
        recomp::set(rdram, race::ramp_ride_counter, (int16_t)(c - 1));
    } else {
        recomp::set(rdram, racer, rp::progress_bonus, (int16_t)0);
    }
    recomp::ret(ctx, 1);
}

// ---- The ride's eight sub-states ----

namespace {

namespace ride = drimzel::racers::ride;

// A rotation and the vector it turns, on the game stack.
struct turn_frame : recomp::Record<0x30> {
    // The offsets are a layout in game memory: the matrix has 0x14 bytes, and the two three-word
    // vectors end at 0x2C, inside the 0x30-byte record.
    static constexpr auto matrix = field<drimzel::fixed::matrix3>(0x00);
    static constexpr auto in = array<int32_t, 3>(0x14);
    static constexpr auto out = array<int32_t, 3>(0x20);
};

// The vector (x, y, z) turned by a rotation about Y (or about X, then Y).
std::array<int32_t, 3> turned(uint8_t* rdram, recomp_context* ctx, int16_t heading, int32_t x, int32_t y, int32_t z,
                              std::optional<int16_t> pitch = std::nullopt) {
    using tf = turn_frame;
    // The called game functions take game addresses, so their operands must lie on the game stack
    // and not in C++ locals. The result is copied into the returned array before the frame goes
    // out of scope.
    recomp::StackFrame frame(rdram, ctx, tf::size);
    const GameAddr f = frame.addr();
    if (pitch) recomp::call(rdram, ctx, makeFixedRotationXY, tf::matrix.address(f), (int32_t)*pitch, (int32_t)heading);
    else recomp::call(rdram, ctx, makeFixedRotationY, tf::matrix.address(f), (int32_t)heading);
    recomp::set(rdram, f, tf::in[0], x);
    recomp::set(rdram, f, tf::in[1], y);
    recomp::set(rdram, f, tf::in[2], z);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, tf::matrix.address(f), tf::in.address(f), tf::out.address(f));
    return {recomp::get(rdram, f, tf::out[0]), recomp::get(rdram, f, tf::out[1]), recomp::get(rdram, f, tf::out[2])};
}

int32_t pos(uint8_t* rdram, GameAddr racer, uint32_t k) { return recomp::get(rdram, racer, rp::position[k]); }
void set_pos(uint8_t* rdram, GameAddr racer, uint32_t k, int32_t v) { recomp::set(rdram, racer, rp::position[k], v); }
void add_xz(uint8_t* rdram, GameAddr racer, int32_t dx, int32_t dz) {
    set_pos(rdram, racer, 0, add32(pos(rdram, racer, 0), dx));
    set_pos(rdram, racer, 2, add32(pos(rdram, racer, 2), dz));
}

// One counter serves all the timed sub-states, so each must have it set before its first
// count_down, either on its own first frame or by the sub-state before it.
int32_t counter(uint8_t* rdram, GameAddr racer) { return recomp::get(rdram, racer, rp::ride_counter); }
void set_counter(uint8_t* rdram, GameAddr racer, int32_t v) { recomp::set(rdram, racer, rp::ride_counter, v); }
// This field has two uses: the align sub-state keeps a divisor in it, and from the takeoff on it
// is a signed speed.
int32_t ride_speed(uint8_t* rdram, GameAddr racer) { return recomp::get(rdram, racer, rp::ride_speed); }
void set_ride_speed(uint8_t* rdram, GameAddr racer, int32_t v) { recomp::set(rdram, racer, rp::ride_speed, v); }

// One step of `ride_speed` along the heading, in x and z.
void heading_step(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    // The step is the vector (0, 0, speed) turned by yaw. Only x and z are added, so height is
    // left to the caller.
    const auto d = turned(rdram, ctx, recomp::get(rdram, racer, rp::yaw), 0, 0, ride_speed(rdram, racer));
    add_xz(rdram, racer, d[0], d[2]);
}

// A sub-state's first frame: `modeSubStep` 0 becomes 1.
bool first_frame(uint8_t* rdram, GameAddr racer) {
    // This works once per sub-state because advance() puts modeSubStep back to 0.
    if (recomp::get(rdram, racer, rp::mode_sub_step) != 0) return false;
    recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)1);
    return true;
}
// Only the stored step changes here. The rest of the calling sub-state still runs, and the next
// one starts at the next dispatch.
void advance(uint8_t* rdram, GameAddr racer) {
    recomp::set(rdram, racer, rp::mode_step, (int16_t)(recomp::get(rdram, racer, rp::mode_step) + 1));
    recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)0);
}
// True when the sub-state's frames are over; a count of n lasts n frames.
bool count_down(uint8_t* rdram, GameAddr racer) {
    // From 3, the stored count goes to 2, then 1, and the third call returns true without storing
    // the 0. That is why callers write the counter themselves at the end. A count must start at 1
    // or more, since from 0 it would go to -1 and miss the test.
    const int32_t left = counter(rdram, racer) - 1;
    if (left == 0) return true;
    set_counter(rdram, racer, left);
    return false;
}
// The ride's speeds are signed by the riding direction.
int32_t signed_speed(uint8_t* rdram, GameAddr racer, int32_t s) { return fakie(rdram, racer) ? s : -s; }

bool step_clip(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    return recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer) != 0;
}
void feedback(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::call(rdram, ctx, updateRacePlayerMotionFeedback, racer);
}
void camera_mode(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int32_t m) {
    recomp::call(rdram, ctx, setRaceCameraMode, (int32_t)recomp::get(rdram, racer, rp::racer_index), m);
}
GameAddr camera_of(uint8_t* rdram, GameAddr racer) {
    return race::camera_address(recomp::get(rdram, racer, rp::racer_index));
}
void snap_to_alignment(uint8_t* rdram, GameAddr racer) {
    const GameAddr info = drimzel::courses::current_course_info(rdram);
    set_pos(rdram, racer, 0, recomp::get(rdram, info, ci::fixed_target_x));
    set_pos(rdram, racer, 2, recomp::get(rdram, info, ci::fixed_target_z));
}

// One flag is shared by every racer, so after the first report a bad sub-state of another racer
// isn't logged.
std::atomic<bool> reported_bad_ride_step{false};

} // namespace

// Mended: the game calls the table's word for any `modeStep`, so a
// sub-state outside 0..7 called the word beside the table as a function;
// here nothing is called and the racer is reported once.
GAME_FUNC_ALTERED(0x80095300, dispatchRacePlayerMode07CourseObject) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    // The step is read as a signed value, so the range test has to reject negative numbers as well
    // as large ones before it is used as an index.
    const int16_t s = recomp::get(rdram, racer, rp::mode_step);
    if (s < 0 || s >= (int16_t)ride_steps.count) {
        if (!reported_bad_ride_step.exchange(true))
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] dispatchRacePlayerMode07CourseObject: racer %u has ride sub-state %d "
                                  "outside 0..7; nothing is called (reported once)",
                                  recomp::get(rdram, racer, rp::racer_index), s);
        return;
    }
    // The function's address is read from the game's table at each dispatch, with modeStep as the
    // index, so the order of the table is the order of the ride.
    recomp::call_address(rdram, ctx, recomp::get(rdram, ride_steps[(uint32_t)s]), racer);
}

// Eases the racer onto the alignment point: each frame covers the remaining turn and distance
// divided by the divisor. With a divisor of 4, a distance of 1000 shrinks by 250, then by 187.
// Integer division leaves a remainder, so the last frame snaps x and z to the point.
GAME_FUNC(0x80095338, updateRacePlayerMode07AlignToLaunchRamp) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr info = drimzel::courses::current_course_info(rdram);
    if (first_frame(rdram, racer)) {
        set_counter(rdram, racer, ride::align_frames);
        set_ride_speed(rdram, racer, ride::align_divisor);
        int32_t heading = recomp::get(rdram, info, ci::launch_ramp_heading);
        // A full turn is 4096 units, so a fakie racer is lined up half a turn round and goes on
        // riding backwards.
        if (fakie(rdram, racer)) heading += 2048;
        // lean_pose holds the target heading during this part of the ride. It must keep that value
        // until the start sub-state copies it into yaw.
        recomp::set(rdram, racer, rp::lean_pose, (int16_t)heading);
        recomp::set(rdram, race::flow_result_word,
                    recomp::get(rdram, race::flow_result_word) | race::flow_gate_trigger);
        set_clip(rdram, ctx, racer, ride::clip_ride);
    }
    recomp::call(rdram, ctx, stepRaceMotionLoopingAnimation, racer);
    // The difference is folded into -2047..2048 so the racer turns the short way. From yaw 100 to
    // heading 4000 the masked difference is 3900, which becomes -196.
    int32_t d = (recomp::get(rdram, racer, rp::lean_pose) - recomp::get(rdram, racer, rp::yaw)) & 0xFFF;
    if (d >= 2049) d -= 4096;
    lean_to(rdram, ctx, racer, 0x10000, 0);
    const int32_t n = ride_speed(rdram, racer);
    // The divisor is read back from the racer's record, and a zero there skips the easing instead
    // of dividing by it.
    if (n != 0) {
        recomp::set(rdram, racer, rp::yaw, (int16_t)(recomp::get(rdram, racer, rp::yaw) + recomp::div_s32(d, n)));
        const int32_t tx = recomp::get(rdram, info, ci::fixed_target_x),
                      tz = recomp::get(rdram, info, ci::fixed_target_z);
        add_xz(rdram, racer, recomp::div_s32(sub32(tx, pos(rdram, racer, 0)), n),
               recomp::div_s32(sub32(tz, pos(rdram, racer, 2)), n));
    }
    if (count_down(rdram, racer)) {
        set_counter(rdram, racer, 0);
        snap_to_alignment(rdram, racer);
        advance(rdram, racer);
        // The start sub-state has no first-frame setup and only steps the clip, so its clip must
        // be set here.
        set_clip(rdram, ctx, racer, ride::clip_start);
        camera_mode(rdram, ctx, racer, ride::camera_ride);
    }
}

// This sub-state has no frame count: it lasts until its clip ends. It then writes the exact
// heading and alignment point, removing what the easing left over in yaw, so the jump sets off
// from a fixed place and direction.
GAME_FUNC(0x800955C0, updateRacePlayerMode07StartLaunchRamp) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (!step_clip(rdram, ctx, racer)) return;
    advance(rdram, racer);
    recomp::set(rdram, racer, rp::yaw, recomp::get(rdram, racer, rp::lean_pose));
    snap_to_alignment(rdram, racer);
}

GAME_FUNC(0x80095650, updateRacePlayerMode07LaunchRampTakeoff) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (first_frame(rdram, racer)) {
        // The racers' frame recomputes the velocity from the displacement,
        // which is how this rise carries over to the next frame.
        recomp::set(rdram, racer, rp::velocity[1], ride::takeoff_rise);
        set_counter(rdram, racer, ride::takeoff_frames);
        set_clip(rdram, ctx, racer, ride::clip_takeoff);
        // This replaces the divisor left by the align sub-state and must come before the first
        // heading_step.
        set_ride_speed(rdram, racer, signed_speed(rdram, racer, ride::takeoff_speed));
    }
    // Two steps are taken per frame, so the racer covers twice ride_speed; the spin keeps the same
    // pace of two steps.
    heading_step(rdram, ctx, racer);
    heading_step(rdram, ctx, racer);
    fall(rdram, racer, ride::takeoff_gravity);
    rise(rdram, racer);
    // The takeoff clip plays while the racer is rising or off the ground. Once it is descending
    // with ground contact, the looping ride clip and the motion feedback take over.
    if (recomp::get(rdram, racer, rp::velocity[1]) >= 0 || (flags(rdram, racer) & flag::no_ground_contact) != 0) {
        step_clip(rdram, ctx, racer);
    } else {
        // The clip is set only on the change, so a ride clip already running isn't set again each
        // frame.
        if (recomp::get(rdram, racer, rp::motion_clip_index) != ride::clip_ride)
            set_clip(rdram, ctx, racer, ride::clip_ride);
        recomp::call(rdram, ctx, stepRaceMotionLoopingAnimation, racer);
        feedback(rdram, ctx, racer);
    }
    // The frame count ends the takeoff, whether or not the racer has landed.
    if (count_down(rdram, racer)) {
        advance(rdram, racer);
        // The spin has no first-frame block, so its frame count is set here, and it also inherits
        // ride_speed from the takeoff.
        set_counter(rdram, racer, ride::spin_frames);
        recomp::call(rdram, ctx, createCallbackTask, drimzel::courses::vram::initLaunchRampCourseObject, 0, 100);
        set_flags(rdram, racer, flags(rdram, racer) & ~flag::ramp_takeoff);
    }
}

// Each frame does two rounds of turn, slow down and step. As every step follows the yaw just
// changed, the path curves with the spin.
GAME_FUNC(0x80095804, updateRacePlayerMode07LaunchRampSpin) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    for (int k = 0; k < 2; k++) {
        recomp::set(rdram, racer, rp::yaw, (int16_t)(recomp::get(rdram, racer, rp::yaw) + ride::spin_turn));
        const int32_t s = ride_speed(rdram, racer);
        // The slowdown works against the sign of the speed: with a slowdown of 4, 10 becomes 6 and
        // -10 becomes -6.
        set_ride_speed(rdram, racer, s > 0 ? s - ride::spin_slowdown : s + ride::spin_slowdown);
        heading_step(rdram, ctx, racer);
    }
    step_clip(rdram, ctx, racer);
    feedback(rdram, ctx, racer);
    if (count_down(rdram, racer)) {
        set_counter(rdram, racer, 0);
        advance(rdram, racer);
    }
}

// The racer's position isn't changed here. The frame count ends the pose, and the result of
// stepping the clip is ignored.
GAME_FUNC(0x80095940, updateRacePlayerMode07LaunchRampPose) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (first_frame(rdram, racer)) {
        set_clip(rdram, ctx, racer, ride::clip_pose);
        set_counter(rdram, racer, ride::pose_frames);
    }
    step_clip(rdram, ctx, racer);
    if (count_down(rdram, racer)) {
        set_counter(rdram, racer, 0);
        advance(rdram, racer);
    }
}

GAME_FUNC(0x800959B4, updateRacePlayerMode07LaunchRampDrift) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (first_frame(rdram, racer)) {
        set_counter(rdram, racer, ride::drift_frames);
        // The drift sets its own speed, signed again by riding direction, so what the spin left in
        // ride_speed doesn't matter. The climb then starts from this value.
        set_ride_speed(rdram, racer, signed_speed(rdram, racer, ride::drift_speed));
    }
    heading_step(rdram, ctx, racer);
    if (count_down(rdram, racer)) {
        set_counter(rdram, racer, 0);
        advance(rdram, racer);
    }
    // No clip is set in this sub-state, so the one from the pose runs on, including on the last
    // frame, after advance().
    step_clip(rdram, ctx, racer);
}

GAME_FUNC(0x80095A88, updateRacePlayerMode07LaunchRampClimb) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (first_frame(rdram, racer)) set_counter(rdram, racer, ride::climb_frames);
    int16_t pitch;
    int32_t s = ride_speed(rdram, racer);
    // The pitch is flipped together with the sign of the speed. The two changes cancel in the
    // vertical part, so both riding directions move the same way in height.
    if (s > 0) {
        pitch = -ride::climb_pitch;
        if (s < ride::climb_speed) s += ride::climb_step;
    } else {
        pitch = ride::climb_pitch;
        // This mirrors the positive branch for integers: with a climb_speed of 100, 99 and -99
        // still gain a step, while 100 and -100 don't.
        if (s >= -(ride::climb_speed - 1)) s -= ride::climb_step;
    }
    set_ride_speed(rdram, racer, s);
    const auto d = turned(rdram, ctx, recomp::get(rdram, racer, rp::yaw), 0, 0, s, pitch);
    // Unlike heading_step, all three axes are moved, because the pitch gives the step a height.
    for (uint32_t k = 0; k < 3; k++) set_pos(rdram, racer, k, add32(pos(rdram, racer, k), d[k]));
    // The count is done by hand, not with count_down, because the value left is also needed for
    // the fade test below, on the last frame too.
    const int32_t left = counter(rdram, racer) - 1;
    set_counter(rdram, racer, left);
    if (left == 0) advance(rdram, racer);
    // The fade covers the end of the climb: with a threshold of 10, it is on while 9 down to 0
    // frames are left. The exit sub-state takes the flag off again.
    if (left < ride::climb_dark_from) {
        set_flags(rdram, racer, flags(rdram, racer) | flag::viewport_fade);
        const GameAddr camera = camera_of(rdram, racer);
        // Only a camera whose active value is already nonzero is switched, so an inactive one
        // isn't turned on.
        if (recomp::get(rdram, camera, race::race_camera::active) != 0)
            recomp::set(rdram, camera, race::race_camera::active, ride::camera_ride_active);
    }
}

GAME_FUNC(0x80095BE4, updateRacePlayerMode07SpiralExit) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr info = drimzel::courses::current_course_info(rdram);
    const int16_t exit_heading = recomp::get(rdram, info, ci::lift_exit_heading);
    if (first_frame(rdram, racer)) {
        // The starting offset is given relative to the lift, so it is turned by the exit heading
        // before the lift's position is added.
        const auto p = turned(rdram, ctx, exit_heading, ride::exit_x, 0, ride::exit_z);
        set_pos(rdram, racer, 0, add32(p[0], recomp::get(rdram, info, ci::lift_exit_position[0])));
        set_pos(rdram, racer, 1,
                add32(add32(recomp::get(rdram, info, ci::lift_exit_position[1]), p[1]), ride::exit_lift));
        set_pos(rdram, racer, 2, add32(p[2], recomp::get(rdram, info, ci::lift_exit_position[2])));
        // The lap is counted inside the first-frame block, so it goes up once per ride however
        // many frames the exit lasts.
        recomp::set(rdram, racer, rp::lap_count, (int8_t)(recomp::get(rdram, racer, rp::lap_count) + 1));
        recomp::set(rdram, racer, rp::surface_index, recomp::get(rdram, info, ci::lift_exit_surface));
        // The previous position is moved along with the racer. Otherwise the velocity recomputed
        // from displacement would take the jump to the lift as one huge step.
        for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, racer, rp::previous_position[k], pos(rdram, racer, k));
        set_counter(rdram, racer, ride::exit_frames);
        set_flags(rdram, racer, flags(rdram, racer) & ~ride::exit_clears);
        recomp::set(rdram, racer, rp::yaw, exit_heading);
        // The projection reads the new surface and position, so it must come after both are
        // written. Its result is stored negated.
        recomp::set(rdram, racer, rp::surface_progress,
                    sub32(0, recomp::call(rdram, ctx, projectRaceCourseSurfaceProgress,
                                          recomp::get(rdram, racer, rp::surface_index), pos(rdram, racer, 0),
                                          pos(rdram, racer, 2))));
        camera_mode(rdram, ctx, racer, ride::camera_follow);
        const GameAddr camera = camera_of(rdram, racer);
        for (uint32_t k = 0; k < 3; k++)
            recomp::set(rdram, camera, race::race_camera::listener_position[k], pos(rdram, racer, k));
        recomp::call(rdram, ctx, createCallbackTask, drimzel::courses::vram::initLiftExitCourseObject, 0, 100);
        // The test sees the lap count already raised above. In a race of 3 laps it holds from a
        // count of 2, so the task is created as the last lap begins, and not at a count of 1.
        if ((int32_t)recomp::get(rdram, race::lap_count) - 1 <= recomp::get(rdram, racer, rp::lap_count))
            recomp::call(rdram, ctx, createCallbackTaskWithUserIdPreservingArgs, ride::name_plate, 0, 100,
                         (int32_t)recomp::get(rdram, racer, rp::racer_index));
    }
    set_flags(rdram, racer, flags(rdram, racer) & ~flag::viewport_fade);
    // The slide follows the exit heading with a fixed sign, so riding direction plays no part
    // here.
    const auto d = turned(rdram, ctx, exit_heading, 0, 0, -ride::exit_speed);
    add_xz(rdram, racer, d[0], d[2]);
    const int32_t left = counter(rdram, racer) - 1;
    if (left != 0) {
        set_counter(rdram, racer, left);
        return;
    }
    set_counter(rdram, racer, 0);
    enter_mode(rdram, racer, mode::jump);
    // Clearing comes after enter_mode, so the racer begins the jump with no flag set, whether from
    // the ride or from the mode change.
    set_flags(rdram, racer, 0);
    // The racers behind the leader leave the lift further on: 1, 2 or 4
    // frames of their velocity.
    const uint8_t rank = recomp::get(rdram, racer, rp::rank);
    // Ranks count from 0. The leader gets no extra distance, and with an x velocity of 100 the
    // racer of rank 3 is moved 400 further.
    const int32_t frames = rank == 1 ? 1 : rank == 2 ? 2 : rank == 3 ? 4 : 0;
    for (int32_t k = 0; k < frames; k++)
        add_xz(rdram, racer, recomp::get(rdram, racer, rp::velocity[0]), recomp::get(rdram, racer, rp::velocity[2]));
    const GameAddr camera = camera_of(rdram, racer);
    if (recomp::get(rdram, camera, race::race_camera::active) != 0)
        recomp::set(rdram, camera, race::race_camera::active, ride::camera_listening);
}
