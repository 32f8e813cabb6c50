// Riding on the ground (mode 0) and the jump (mode 2): steering from the pad
// or the course look-ahead, the turn model, gravity and the push along the
// slope, the riding-direction switch, the lean clips; the crouch, the charge
// while A is held and the take-off into a plain jump or an aerial trick.
#include <atomic>
#include <cstdint>

#include "drimzel/log.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/race/session.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/surface_contact.hpp"
#include "mode_steps.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;
namespace flag = state_flag;
using namespace drimzel::racers::steps;

namespace {

// Mode numbers these modes enter.
constexpr int16_t mode_jump = 1;
constexpr int16_t mode_jump_crouch = 2;
constexpr int16_t mode_trigger_volume = 29;
constexpr int16_t mode_finish = 30;

// Motion clips.
constexpr int32_t clip_idle = 1;
constexpr int32_t clip_lean_negative = 2;
constexpr int32_t clip_lean_positive = 3;
constexpr int32_t clip_takeoff = 4;
constexpr int32_t clip_crouch = 5;
// Turnaround_frames is lowered before the clip is picked, so a full switch starting at 6 plays 8 +
// 5 = 13 first and 8 last, one clip per frame.
constexpr int32_t clip_turnaround = 8; // + frames left, 13 down to 8
constexpr int32_t clip_cheer = 0x22;
constexpr int32_t lean_blend_divisor = 280;
constexpr int32_t lean_pose_step = 48;

// Voice cues of enqueueRacePlayerVoiceSound.
constexpr int16_t voice_big_trick = 7;
constexpr int16_t voice_hit = 5;
constexpr int16_t voice_long_crouch = 0;

constexpr int32_t default_clearance = 0x40000;
constexpr int32_t min_speed = 0x4000;     // the speed value's least magnitude
constexpr int32_t fakie_speed = 0x8000;   // the speed that switches the riding direction
// The test is counter > 5, so a counter starting at 0 is raised on six qualifying frames and the
// switch happens on the seventh. Code that wants the next qualifying frame to switch at once
// stores this value plus 1.
constexpr int8_t fakie_switch_frames = 5; // frames above which the switch happens
constexpr int32_t fan_push = 0x8000;      // while the speed fan runs
constexpr int32_t start_push = -0x60000;  // camera lock on, start countdown 6
constexpr int32_t computer_jump_speed = 0x30000;
constexpr int32_t turn_offset = 0xC0000;
constexpr int64_t turn_radius_limit = 0x10000000;
constexpr int16_t max_turn = 128;

// The jump.
constexpr int32_t impulse_start = 0x40000;
constexpr int32_t impulse_step = 0x2000;
// Besides being the ceiling of the charge, this is the threshold for tricks: a take-off with less
// impulse drops its gesture code and becomes a plain jump. From impulse_start it takes three held
// frames: 0x42000, 0x44000, 0x46000.
constexpr int32_t impulse_full = 0x46000;
constexpr int32_t impulse_big = 0x50000;
constexpr int32_t crouch_step = 0x20000;
constexpr int16_t crouch_frames_cap = 90;
constexpr int16_t long_crouch_frames = 60;
constexpr int32_t long_crouch_bonus = 0x50000;
constexpr int32_t takeoff_push = 0x30000;
constexpr int32_t takeoff_start_push = 0x100000;
constexpr int32_t takeoff_lift = 0x60000;
constexpr int16_t takeoff_sound = 0x17;
constexpr int16_t takeoff_sound_volume = 0x7F;
constexpr int16_t takeoff_sound_priority = 0x32;

// The take-off by gesture code 1..34: the trick mode, its class and voice cue.
struct Takeoff {
    int16_t mode, trick_class, voice;
};
// Indexed by gesture code minus 1, so the order of the rows is the meaning of the codes. Code 1
// gives mode 13, class 1, voice 0; code 9 gives mode 31, class 11, voice 1. Adding or removing a
// row also means changing the 1..34 range test in updateRacePlayerAirborneCruise.
constexpr Takeoff takeoffs[34] = {
    {13, 1, 0},  {15, 2, 0},  {16, 3, 0},  {17, 4, 0},  {18, 5, 1},  {19, 6, 1},  {20, 7, 1},  {21, 8, 1},  {31, 11, 1},
    {32, 11, 1}, {33, 12, 1}, {34, 13, 1}, {35, 10, 1}, {36, 12, 1}, {37, 11, 1}, {38, 13, 1}, {39, 14, 1}, {41, 9, 1},
    {42, 10, 1}, {43, 12, 1}, {44, 9, 1},  {45, 10, 1}, {46, 14, 1}, {47, 9, 1},  {48, 11, 1}, {49, 13, 1}, {50, 9, 1},
    {51, 10, 1}, {52, 12, 1}, {53, 10, 1}, {54, 12, 1}, {55, 9, 1},  {56, 10, 1}, {57, 13, 1},
};

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Only the vertical component changes, with a subtraction that wraps at 32 bits as the game's
// does. The ground and jump steps call this before local_velocity, so the velocity handed on there
// already holds this frame's fall.
void apply_gravity(uint8_t* rdram, GameAddr racer) {
    recomp::set(rdram, racer, rp::velocity[1],
                recomp::sub32(recomp::get(rdram, racer, rp::velocity[1]), recomp::get(rdram, racer, rp::gravity)));
}

// The movement that ends every frame of these modes.
void finish_frame(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::call(rdram, ctx, updateRacePlayerMotionFeedback, racer);
    // The request is read after the feedback call, so one raised during that call is voiced in the
    // same frame.
    if (recomp::get(rdram, racer, rp::voice_cue_request) != 0) voice(rdram, ctx, racer, voice_hit);
}

// The speed fan's push: forwards or backwards while it runs, else none.
int32_t fan_push_of(uint8_t* rdram, GameAddr racer) {
    if (recomp::get(rdram, racer, rp::speed_fan_frames) == 0) return 0;
    // The sign comes from the stance stored when the fan was started, not from the current one, so
    // a riding-direction switch while the fan runs does not reverse its push.
    return recomp::get(rdram, racer, rp::speed_fan_switch_stance) != 0 ? fan_push : -fan_push;
}

// Accel and push are separate inputs: mode 0 passes 0 for accel and uses push alone, while the
// take-off frame supplies both. Friction and the two drags are read from the racer at the call, so
// changes made earlier in the frame count.
void local_velocity(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int32_t accel, int32_t push) {
    recomp::call(rdram, ctx, updateRacePlayerLocalVelocity, racer, accel, push,
                 recomp::get(rdram, racer, rp::lateral_friction), recomp::get(rdram, racer, rp::forward_drag),
                 recomp::get(rdram, racer, rp::backward_drag));
}

void flip_direction(uint8_t* rdram, GameAddr racer, bool counted) {
    set_flags(rdram, racer, flags(rdram, racer) ^ flag::switch_stance);
    if (counted) recomp::set(rdram, racer, rp::fakie_switch_counter, (int8_t)0);
    // Subtracting from 6 lets a switch interrupt a running one. From rest, 6 - 0 starts the whole
    // sequence; with 2 frames left, a switch back leaves 6 - 2 = 4 frames, so only the part
    // already played has to be covered again.
    recomp::set(rdram, racer, rp::turnaround_frames, (int8_t)(6 - recomp::get(rdram, racer, rp::turnaround_frames)));
}

// A human racer's riding-direction switch: on the finish line's surface by
// the side of the course's fixed point it faces, elsewhere by the speed.
// Mode 0 counts qualifying frames before a speed switch; mode 2 does not.
void riding_direction(uint8_t* rdram, recomp_context* ctx, GameAddr racer, bool counted) {
    // Non-fakie riding has a negative local forward speed and fakie riding a positive one. That is
    // why the speed test below switches on a speed above 0x8000 when not fakie, or below -0x8000
    // when fakie. Slower travel the wrong way changes nothing.
    const GameAddr info =
        drimzel::courses::course_race_info_address((uint32_t)(uint16_t)recomp::get(rdram, drimzel::race::course_id));
    using ci = drimzel::courses::race_course_info;
    const bool on_fixed =
        recomp::get(rdram, racer, rp::surface_index) == recomp::get(rdram, info, ci::fixed_point_surface);
    if (on_fixed && (flags(rdram, racer) & flag::finished) == 0) {
        const int32_t f =
            recomp::call(rdram, ctx, calculateFixedAngleBetweenXZPoints, recomp::get(rdram, racer, rp::position[0]),
                         recomp::get(rdram, racer, rp::position[2]), recomp::get(rdram, info, ci::fixed_progress_x),
                         recomp::get(rdram, info, ci::fixed_progress_z));
        // Angles have 4096 steps to the turn. Adding a quarter turn (0x400) maps the half circle
        // around the facing direction to 0..0x7FF. If the point's angle equals the yaw, g is 0x400
        // and the racer should not be fakie; half a turn away, g is 0xC00 and it should be. The
        // switch happens only when the present stance disagrees, so a steady angle does not flip
        // it each frame.
        const int32_t g = (f - recomp::get(rdram, racer, rp::yaw) + 0x400) & 0xFFF;
        if ((g >= 0x800) != fakie(rdram, racer)) flip_direction(rdram, racer, counted);
        return;
    }
    const int32_t speed = recomp::get(rdram, racer, rp::local_forward_speed);
    const bool due = (speed < -fakie_speed && fakie(rdram, racer)) || (speed > fakie_speed && !fakie(rdram, racer));
    // A frame that does not qualify leaves the counter as it is. The count is therefore of
    // qualifying frames since the last reset, not of consecutive ones.
    if (!due) return;
    if (!counted) {
        flip_direction(rdram, racer, false);
        return;
    }
    const int8_t counter = recomp::get(rdram, racer, rp::fakie_switch_counter);
    if (counter > fakie_switch_frames) flip_direction(rdram, racer, true);
    else recomp::set(rdram, racer, rp::fakie_switch_counter, (int8_t)(counter + 1));
}

// True when the turn-around sequence took this frame's clip.
bool turnaround_clip(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    const int8_t left = recomp::get(rdram, racer, rp::turnaround_frames);
    if (left == 0) return false;
    recomp::set(rdram, racer, rp::turnaround_frames, (int8_t)(left - 1));
    set_clip(rdram, ctx, racer, clip_turnaround + left - 1);
    return true;
}

// The crouch's clip: the turn-around sequence, else clip 5.
void crouch_clip(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    if (turnaround_clip(rdram, ctx, racer)) return;
    // The clip is set only when it differs from the current one, so this call, made on every
    // crouching frame, does not set clip 5 again while it is already playing.
    if (recomp::get(rdram, racer, rp::motion_clip_index) != clip_crouch) set_clip(rdram, ctx, racer, clip_crouch);
}

int16_t toward(int16_t from, int32_t to) {
    // The difference is cut to 16 bits before clamping, and the pose moves by at most 48 a frame
    // without overshooting. From 100 towards 0 it goes 52, 4, 0.
    const int32_t d = clamp((int16_t)(to - from), -lean_pose_step, lean_pose_step);
    return (int16_t)(from + d);
}

// The lean clips of mode 0 from the lean target t.
void lean_clips(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int32_t t) {
    const int16_t pose = recomp::get(rdram, racer, rp::lean_pose);
    if (turnaround_clip(rdram, ctx, racer)) {
        // The pose is brought back to zero while the turn-around clips play, whatever the lean
        // target is, so leaning resumes from a neutral or nearly neutral pose instead of jumping
        // back to the old one.
        recomp::set(rdram, racer, rp::lean_pose, toward(pose, 0));
        recomp::call(rdram, ctx, stepRaceMotionJointAnimationUntilEnd, racer);
        return;
    }
    const int16_t now = toward(pose, t);
    recomp::set(rdram, racer, rp::lean_pose, now);
    if (now < 0) {
        set_clip(rdram, ctx, racer, clip_lean_negative);
        // The blend takes a positive amount out of 280, and the side is carried by the choice of
        // clip, hence the negation here. A pose of -140 blends clip 2 by 140/280, a half.
        recomp::call(rdram, ctx, blendRaceMotionJointAnimation, racer, clip_lean_negative, -(int32_t)now,
                     lean_blend_divisor);
    } else if (now > 0) {
        set_clip(rdram, ctx, racer, clip_lean_positive);
        recomp::call(rdram, ctx, blendRaceMotionJointAnimation, racer, clip_lean_positive, (int32_t)now,
                     lean_blend_divisor);
    } else {
        const int16_t clip = recomp::get(rdram, racer, rp::motion_clip_index);
        // The cheer set on entering mode 0 runs to its end before the idle clip takes over, but
        // only while the pose stays at zero. The first non-zero pose goes through a branch above
        // and replaces it.
        if (clip == clip_cheer) {
            if (recomp::call(rdram, ctx, stepRaceMotionJointAnimationUntilEnd, racer) != 0)
                set_clip(rdram, ctx, racer, clip_idle);
            return;
        }
        if (clip != clip_idle) set_clip(rdram, ctx, racer, clip_idle);
        recomp::call(rdram, ctx, stepRaceMotionLoopingJointAnimation, racer);
    }
}

// A computer racer's steering: the heading step and the lean's steering value.
struct ComputerSteer {
    int32_t heading_step, steer;
};
ComputerSteer computer_steering(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    // The look-ahead writes the racer's smoothed path offset: read afresh.
    const int32_t a = look_ahead_angle(rdram, ctx, racer);
    // The yaw error is limited to 256 either way and then feeds two results. A quarter of it turns
    // the racer directly, at most 64 a frame, while half of it, limited to 31, is the target for
    // the visible lean. With an error of 100 and a smoothed value of 0, the heading step is 25,
    // the lean target is 31 and the smoothed value moves to 2.
    const int32_t d = clamp(wrap_angle(a - recomp::get(rdram, racer, rp::yaw)), -256, 256);
    const int32_t h = clamp((d + 1) >> 1, -31, 31);
    const int8_t smoothed = recomp::get(rdram, racer, rp::steer_smoothed);
    const int32_t e = clamp(wrap_angle(h - smoothed), -2, 2);
    const int8_t now = (int8_t)(smoothed + e);
    recomp::set(rdram, racer, rp::steer_smoothed, now);
    recomp::set(rdram, racer, rp::lean_gain, (int16_t)63);
    // A smoothed value of 1 or -1 is reported as no steering, so the lean does not twitch around
    // straight ahead, but the stored value is kept and the smoothing goes on from it. The right
    // shift rounds down, so d = -3 gives a heading step of -1.
    return {d >> 2, (now == 1 || now == -1) ? 0 : (int32_t)now};
}

// A human racer's heading step from the turn model, 0 for none.
int32_t human_turn(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int32_t steer, int32_t s, int32_t v) {
    // This is the divisor of the turn radius: the harder the stick is pushed, the larger f and the
    // tighter the turn. It can be 0 with a centred stick or after the division by 256 truncates,
    // and the return below keeps it from being divided by.
    const int32_t f = recomp::div_s32(recomp::mul32(-steer * 16, recomp::get(rdram, racer, rp::steer_gain)), 256);
    if (f == 0) return 0;
    const int32_t back = recomp::get(rdram, racer, rp::turn_factor_back);
    const int32_t forward = recomp::get(rdram, racer, rp::turn_factor_forward);
    const int32_t carve = recomp::get(rdram, racer, rp::lean_gain);
    // Lean_gain slides the factor between its two ends. At 31, the least a human racer gets, (63 -
    // 31) / 32 is 1 and b is turn_factor_forward; at 63 the added term is 0 and b is
    // turn_factor_back. Values above 63 extrapolate past the back factor.
    const int32_t b = recomp::add32(back, recomp::div_s32(recomp::mul32(forward - back, 63 - carve), 32));
    const int64_t e = v >> 8;
    // Mended: the game's 64-bit multiply keeps the product's low 64 bits and
    // its divide traps on INT64_MIN / -1; here the product wraps as the
    // game's and the division goes through the non-trapping DDIV.
    const uint64_t product = (uint64_t)(int64_t)b * (uint64_t)e * (uint64_t)e;
    uint64_t quotient, remainder;
    DDIV((int64_t)product, (int64_t)f, &quotient, &remainder);
    int64_t r = (int64_t)quotient;
    if (r == 0) return 0;
    const bool positive = r > 0;
    // The offset is added away from zero on either side, so a turn never gets a radius below
    // 0xC0000 in magnitude. The limit on the next line also makes the later cast to 32 bits
    // lossless.
    r = (int64_t)((uint64_t)r + (uint64_t)(positive ? turn_offset : -turn_offset));
    r = r < -turn_radius_limit ? -turn_radius_limit : r > turn_radius_limit ? turn_radius_limit : r;
    // The heading change is read off as the angle between the point r on the x axis and the point
    // s on the z axis, less a quarter turn. A large radius against a small speed gives nearly no
    // turn. The caller never passes s as 0, because it enforces a least magnitude first.
    const int32_t a = recomp::call(rdram, ctx, calculateFixedAngleBetweenXZPoints, (int32_t)r, 0, 0, s);
    int32_t step = (positive ? a - 1024 : a + 1024) & 0xFFF;
    // The step is kept in 0..0xFFF, where the upper half stands for negative turns. Limiting to
    // 128 therefore needs two cases: 0x300 becomes 128, and 0xE00 becomes 0xF80, which is -128
    // modulo a full turn.
    if (step > 0x800 && step < 0x1000 - max_turn) step = 0x1000 - max_turn;
    else if (step > max_turn && step <= 0x800) step = max_turn;
    return step;
}

std::atomic<bool> reported_bad_step{false};

} // namespace

// Mended: the turn model's product and division (see human_turn).
GAME_FUNC_ALTERED(0x8008D09C, updateRacePlayerMode00Grounded) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const bool computer = is_computer(rdram, racer);

    // First-frame setup, entered whenever mode_step is 0. It clears what the jump left behind,
    // among it no_surface_push, which the take-off sets, and the counters that the steering and
    // turn-around code carry from frame to frame.
    if (recomp::get(rdram, racer, rp::mode_step) == 0) {
        recomp::set(rdram, racer, rp::mode_step, (int16_t)1);
        set_flags(rdram, racer, flags(rdram, racer) & ~flag::no_surface_push);
        recomp::set(rdram, racer, rp::fakie_switch_counter, (int8_t)0);
        recomp::set(rdram, racer, rp::turnaround_frames, (int8_t)0);
        recomp::set(rdram, racer, rp::trick_substate, (int16_t)0);
        recomp::set(rdram, racer, rp::grab_buttons, (int16_t)0);
        recomp::set(rdram, racer, rp::lean_pose, (int16_t)0);
        recomp::set(rdram, racer, rp::steer_smoothed, (int8_t)0);
        if (recomp::get(rdram, racer, rp::big_trick_landed) != 0) {
            voice(rdram, ctx, racer, voice_big_trick);
            set_clip(rdram, ctx, racer, clip_cheer);
        }
    }
    // During landing recovery the counter is held above its threshold, so riding_direction, called
    // further down, switches on the first frame with enough speed the wrong way instead of
    // waiting.
    if (recomp::get(rdram, racer, rp::landing_recovery) != 0)
        recomp::set(rdram, racer, rp::fakie_switch_counter, (int8_t)(fakie_switch_frames + 1));
    // The crouch lowers the clearance to 0 and the take-off does not restore it, so it is put back
    // here once the racer rides again.
    if (recomp::get(rdram, racer, rp::target_clearance) == 0)
        recomp::set(rdram, racer, rp::target_clearance, default_clearance);
    apply_gravity(rdram, racer);

    int32_t s = recomp::get(rdram, racer, rp::local_forward_speed);
    // Only the local copy is raised to the least magnitude; the racer's stored speed stays as it
    // is. A standing racer counts as moving at -0x4000, so the turn model still has a speed to
    // work with.
    if (s > 0 && s < min_speed) s = min_speed;
    else if (s <= 0 && s > -min_speed) s = -min_speed;

    int32_t steer, heading_step = 0;
    if (computer) {
        const ComputerSteer c = computer_steering(rdram, ctx, racer);
        heading_step = c.heading_step;
        steer = c.steer;
    } else {
        steer = -(int32_t)recomp::get(rdram, racer, rp::stick_x);
        // Pulling the stick below centre raises the gain and pushing it up lowers it, with 31 as
        // the floor. Stick_y 0 gives 32, -31 gives 63, and anything above 1 gives 31.
        const int32_t carve = 32 - (int32_t)recomp::get(rdram, racer, rp::stick_y);
        recomp::set(rdram, racer, rp::lean_gain, (int16_t)(carve < 31 ? 31 : carve));
    }
    const int32_t v = s < 0 ? s : -s;
    // The sign test uses the real speed, not the raised one. Flipping steer while the local
    // forward speed is positive also flips the human heading step, since human_turn reads steer;
    // the computer's heading step was already fixed from the yaw error and stays unaffected.
    if (recomp::get(rdram, racer, rp::local_forward_speed) > 0) steer = -steer;
    if (!computer) riding_direction(rdram, ctx, racer, true);

    // While the countdown flag is set, steering, lean, push, items and the jump are all skipped.
    // Gravity, the movement and the feedback still run, and so does the riding-direction check
    // above.
    if ((recomp::get(rdram, drimzel::race::flow_result_word) & drimzel::race::flow_countdown) != 0) {
        recomp::call(rdram, ctx, stepRaceMotionLoopingJointAnimation, racer);
    } else {
        const int32_t t = recomp::call(rdram, ctx, updateRacePlayerLeanAngle, racer, v, steer);
        lean_clips(rdram, ctx, racer, t);

        if (!computer) heading_step = human_turn(rdram, ctx, racer, steer, s, v);
        recomp::set(rdram, racer, rp::yaw, (int16_t)(recomp::get(rdram, racer, rp::yaw) + heading_step));

        int32_t push = fan_push_of(rdram, racer);
        // This replaces the fan's push instead of adding to it, and it applies only while the
        // start window reads exactly 6.
        if (recomp::get(rdram, drimzel::race::camera_lock) != 0 &&
            recomp::get(rdram, racer, rp::start_window_frames) == 6)
            push = start_push;
        local_velocity(rdram, ctx, racer, 0, push);

        const int8_t recovery = recomp::get(rdram, racer, rp::landing_recovery);
        if (recovery != 0) {
            recomp::set(rdram, racer, rp::landing_recovery, (int8_t)(recovery - 1));
            // Set again after this frame's riding_direction call, because a switch there resets
            // the counter to 0 and the quick switching should hold until recovery ends. Jumps,
            // items and actions stay unavailable on these frames.
            recomp::set(rdram, racer, rp::fakie_switch_counter, (int8_t)(fakie_switch_frames + 1));
        } else {
            if (computer) {
                // A jump hint asks for a full jump. Without one, a computer racer still jumps when
                // it is slow, either in ground speed or along its riding direction, where fast
                // means a forward speed of -0x30000 or less. The request byte is read in the
                // second jump step, which gives only the first case the full impulse.
                if (recomp::get(rdram, racer, rp::jump_hint) != 0) {
                    enter_mode(rdram, racer, mode_jump_crouch);
                    recomp::set(rdram, racer, rp::big_jump_request, (uint8_t)1);
                } else if (recomp::get(rdram, racer, rp::frame_speed_xz) < computer_jump_speed ||
                           recomp::get(rdram, racer, rp::local_forward_speed) > -computer_jump_speed) {
                    enter_mode(rdram, racer, mode_jump_crouch);
                    recomp::set(rdram, racer, rp::big_jump_request, (uint8_t)0);
                }
            } else if ((recomp::get(rdram, racer, rp::held_input) & input::button_a) != 0) {
                enter_mode(rdram, racer, mode_jump_crouch);
            }
            recomp::call(rdram, ctx, updateRacePlayerItemEffectUse, racer);
            recomp::call(rdram, ctx, updateRacePlayerActionEffectUse, racer);
        }
        // These tests come after the jump choice, so when several conditions hold in one frame the
        // last call decides: the finish goes before the trigger volume, and both before the
        // crouch.
        if ((flags(rdram, racer) & flag::trigger_volume) != 0) enter_mode(rdram, racer, mode_trigger_volume);
        if ((flags(rdram, racer) & flag::finished) != 0) enter_mode(rdram, racer, mode_finish);
    }
    move(rdram, racer);
    finish_frame(rdram, ctx, racer);
}

// Mended: the game calls the table's word for any `modeStep`, so a step
// past 1 called the word after the table as a function; here nothing is
// called and the racer is reported once.
GAME_FUNC_ALTERED(0x8008DFD0, dispatchRacePlayerAirborneMode) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t step = recomp::get(rdram, racer, rp::mode_step);
    if (step < 0 || step >= (int16_t)jump_steps.count) {
        // Exchange returns the previous value, so only the first caller to get here logs. The flag
        // is shared by all racers and is never cleared.
        if (!reported_bad_step.exchange(true))
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] dispatchRacePlayerAirborneMode: racer %u has mode 2 step %d outside 0..1; "
                                  "nothing is called (reported once)",
                                  recomp::get(rdram, racer, rp::racer_index), step);
        return;
    }
    recomp::call_address(rdram, ctx, recomp::get(rdram, jump_steps[(uint32_t)step]), racer);
}

GAME_FUNC(0x8008E008, updateRacePlayerAirborneLaunch) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const bool computer = is_computer(rdram, racer);
    // Mode_sub_step marks the setup as done, since mode_step itself must stay 0 until the crouch
    // is complete. Jump_held is set without looking at the button; the release test below clears
    // it in the same frame if A is already up.
    if (recomp::get(rdram, racer, rp::mode_sub_step) == 0) {
        recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)1);
        recomp::set(rdram, racer, rp::jump_impulse, impulse_start);
        set_flags(rdram, racer, flags(rdram, racer) | flag::jump_held);
        set_clip(rdram, ctx, racer, clip_crouch);
        recomp::call(rdram, ctx, resetRacePlayerSurfaceCueState, racer);
        recomp::set(rdram, racer, rp::target_clearance, default_clearance);
        recomp::set(rdram, racer, rp::trick_class, (int16_t)0);
        recomp::set(rdram, racer, rp::turnaround_frames, (int8_t)0);
        recomp::set(rdram, racer, rp::crouch_frames, (int16_t)0);
    }
    if (!computer) riding_direction(rdram, ctx, racer, false);
    crouch_clip(rdram, ctx, racer);
    recomp::call(rdram, ctx, updateRacePlayerItemEffectUse, racer);
    recomp::call(rdram, ctx, stepRaceMotionJointAnimationUntilEnd, racer);

    // The crouch lasts three frames: 0x40000 drops to 0x20000, then to 0, and the third frame
    // finds 0 and moves on to the next step. Small remainders are set to exactly 0, because a
    // negative clearance would miss the equality test.
    const int32_t clearance = recomp::get(rdram, racer, rp::target_clearance);
    if (clearance == 0)
        recomp::set(rdram, racer, rp::mode_step, (int16_t)(recomp::get(rdram, racer, rp::mode_step) + 1));
    else recomp::set(rdram, racer, rp::target_clearance, clearance < crouch_step ? 0 : clearance - crouch_step);
    // A release during the crouch is remembered, not acted on. The next step then finds the flag
    // clear and takes off on its first frame with only the starting impulse. Pressing A again does
    // not set the flag back.
    if (!computer && (recomp::get(rdram, racer, rp::held_input) & input::button_a) == 0)
        set_flags(rdram, racer, flags(rdram, racer) & ~flag::jump_held);

    recomp::call(rdram, ctx, updateRacePlayerLeanAngle, racer, recomp::get(rdram, racer, rp::local_forward_speed), 0);
    apply_gravity(rdram, racer);
    local_velocity(rdram, ctx, racer, 0, fan_push_of(rdram, racer));
    move(rdram, racer);
    recomp::call(rdram, ctx, updateRacePlayerSurfaceCue, racer);
    finish_frame(rdram, ctx, racer);
}

GAME_FUNC(0x8008E350, updateRacePlayerAirborneCruise) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const bool computer = is_computer(rdram, racer);
    if (!computer) {
        riding_direction(rdram, ctx, racer, false);
        const int16_t frames = recomp::get(rdram, racer, rp::crouch_frames);
        // Counting stops at 90 and does not run in the title demo race. Computer racers never
        // count here, and the crouch setup zeroes the field, so the long-crouch bonus below is for
        // human racers.
        if (recomp::get(rdram, drimzel::race::title_demo_race_flag) == 0 && frames < crouch_frames_cap)
            recomp::set(rdram, racer, rp::crouch_frames, (int16_t)(frames + 1));
    }
    crouch_clip(rdram, ctx, racer);

    if ((flags(rdram, racer) & flag::jump_held) != 0) {
        // A computer racer does not charge over several frames. It lets go on its first frame
        // here, with the full impulse if mode 0 asked for a big jump and 0x40000 otherwise, so its
        // small hops never become tricks.
        if (computer) {
            set_flags(rdram, racer, flags(rdram, racer) & ~flag::jump_held);
            if (recomp::get(rdram, racer, rp::big_jump_request) != 0)
                recomp::set(rdram, racer, rp::jump_impulse, impulse_full);
        } else if ((recomp::get(rdram, racer, rp::held_input) & input::button_a) == 0) {
            set_flags(rdram, racer, flags(rdram, racer) & ~flag::jump_held);
        }
        const int32_t impulse = recomp::get(rdram, racer, rp::jump_impulse);
        if ((flags(rdram, racer) & flag::jump_held) != 0 && impulse < impulse_full)
            recomp::set(rdram, racer, rp::jump_impulse, impulse + impulse_step);
    }

    recomp::call(rdram, ctx, updateRacePlayerItemEffectUse, racer);
    recomp::call(rdram, ctx, updateRacePlayerLeanAngle, racer, recomp::get(rdram, racer, rp::local_forward_speed), 0);
    apply_gravity(rdram, racer);
    int32_t push = fan_push_of(rdram, racer);

    // Read after the release handling above, so the frame on which A comes up already counts as
    // the take-off frame and gets both the forward push and the jump.
    const bool charging = (flags(rdram, racer) & flag::jump_held) != 0;
    int32_t accel = 0;
    if (!charging) {
        const int32_t sign = fakie(rdram, racer) ? 1 : -1;
        accel = sign * takeoff_push;
        // Inside the start window the larger push replaces the fan's, while the long-crouch bonus
        // below is added to whichever remains. For a non-fakie racer with both, push is -0x100000
        // - 0x50000 = -0x150000. The speed limits rise by the same 0x50000.
        if (recomp::get(rdram, racer, rp::start_window_frames) != 0) push = sign * takeoff_start_push;
        if (recomp::get(rdram, racer, rp::crouch_frames) >= long_crouch_frames) {
            recomp::set(rdram, racer, rp::target_max_speed,
                        recomp::get(rdram, racer, rp::target_max_speed) + long_crouch_bonus);
            recomp::set(rdram, racer, rp::max_speed, recomp::get(rdram, racer, rp::max_speed) + long_crouch_bonus);
            push += sign * long_crouch_bonus;
            voice(rdram, ctx, racer, voice_long_crouch);
        }
    }
    local_velocity(rdram, ctx, racer, accel, push);
    // The result serves as the gesture code, but only on the take-off frame; while the charge goes
    // on it is discarded.
    int32_t g = recomp::call(rdram, ctx, updateRacePlayerSurfaceCue, racer);

    if (charging) {
        recomp::call(rdram, ctx, updateRacePlayerSurfaceCue, racer);
    } else {
        // The impulse is checked before the code is used, so an early release always gives a plain
        // jump. With a full charge, codes 1 to 8 keep 0x46000, and higher ones rise to 0x50000.
        if (recomp::get(rdram, racer, rp::jump_impulse) < impulse_full) g = 0;
        else if (g > 8) recomp::set(rdram, racer, rp::jump_impulse, impulse_big);
        recomp::set(rdram, racer, rp::grab_score, (int16_t)0);
        if (g >= 1 && g <= 34) {
            const Takeoff& t = takeoffs[g - 1];
            recomp::set(rdram, racer, rp::mode, t.mode);
            recomp::set(rdram, racer, rp::trick_class, t.trick_class);
            set_flags(rdram, racer, flags(rdram, racer) | flag::trick_pose);
            // A ghost takes the same mode and class but makes no sound.
            if (recomp::get(rdram, racer, rp::is_ghost) == 0) {
                recomp::call(rdram, ctx, enqueuePositionalSoundEffect, takeoff_sound, rp::position.address(racer),
                             takeoff_sound_volume, takeoff_sound_priority);
                voice(rdram, ctx, racer, t.voice);
            }
        } else {
            recomp::set(rdram, racer, rp::mode, mode_jump);
            recomp::set(rdram, racer, rp::trick_class, (int16_t)0);
        }
        // The impulse is added to the vertical speed left by gravity and local_velocity, so it has
        // to come after both. The sum is also kept in board_up_speed. The immediate lift of
        // 0x60000 raises the racer before move runs.
        const int32_t vy =
            recomp::add32(recomp::get(rdram, racer, rp::velocity[1]), recomp::get(rdram, racer, rp::jump_impulse));
        recomp::set(rdram, racer, rp::velocity[1], vy);
        recomp::set(rdram, racer, rp::position[1],
                    recomp::add32(recomp::get(rdram, racer, rp::position[1]), takeoff_lift));
        set_flags(rdram, racer, flags(rdram, racer) | flag::no_surface_push | flag::takeoff_grace);
        // Mode was written directly above, so both step counters are cleared here by hand;
        // otherwise the new mode would start with the counters of the crouch.
        recomp::set(rdram, racer, rp::mode_step, (int16_t)0);
        recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)0);
        recomp::set(rdram, racer, rp::board_up_speed, vy);
        set_clip(rdram, ctx, racer, clip_takeoff);
    }
    move(rdram, racer);
    recomp::call(rdram, ctx, stepRaceMotionJointAnimationUntilEnd, racer);
    finish_frame(rdram, ctx, racer);
}
