// The knock-down family of racer modes: each reacts to one kind of hit with
// an entry frame (the reaction bits cleared and its own set, a clip, a timer,
// a rumble), a motion that differs on the ground and in flight, and a fixed
// successor that continues the reaction or returns the racer to riding or to
// flight. The ground or flight branch is bit 0x1 as the last surface contact
// test left it.
#include "game/racers/hit_modes.hpp"

#include <algorithm>

#include "game/courses/race_course_info.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/random.hpp"
#include "game/items/motion_effects.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/racer_update.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
namespace flag = state_flag;
namespace rf = reaction_flag;
namespace m = hit_mode;

namespace {

// Speeds are 16.16, so the three fall values are 0.625, 0.4375 and about 0.03 units a frame. They
// are the fixed falls; modes 11 and 25 take theirs from the racer's record instead.
constexpr int32_t ground_gravity = 0xA000; // the fall of the lying modes, a frame
constexpr int32_t float_gravity = 0x7000;  // the nudge in flight, the tumble and the slide rising
constexpr int32_t spin_gravity = 0x800;    // the slide's spin once it sinks
constexpr int32_t lying_clearance = 0;
constexpr int32_t riding_clearance = 0x40000;
constexpr int32_t hit_speed = 0x60000; // `topSpeed` of the nudge, the spin-out and the launch
constexpr int32_t slide_speed = 0x80000;
constexpr int32_t lean_hit_speed = 0x10000;
// Limits for finish_facing_turn in 4096ths of a turn a frame: 150 is about 13 degrees, 102 about
// 9.
constexpr int16_t finish_turn_nudge = 150;
constexpr int16_t finish_turn_recover = 102;
constexpr int32_t effect_priority = 100;
constexpr int32_t single_trail_priority = 60;
// Written to item_steal_cooldown_frames when mode 24 ends. The item-steal gate refuses its cue
// while that field is not zero, so the racer has a spell before that cue can flatten it again.
constexpr int16_t knockdown_grace = 60;
// A pitch for the board sound, not for the racer's body.
constexpr float recover_pitch = -6.0f;

// Clips of the racer's clip set.
constexpr int32_t clip_ride = 1;
constexpr int32_t clip_nudge_left = 6, clip_nudge_right = 7;
constexpr int32_t clip_spinout = 14, clip_stun = 15, clip_get_up = 16, clip_get_up_spun = 17;
constexpr int32_t clip_lying = 18, clip_launched = 19, clip_launch_recover = 20;

// One racer's frame in a reaction mode.
class Reaction {
public:
    // The object keeps just these three handles. Fields are read from and written to the game's
    // memory on the spot, which is why methods that change the racer can still be const, and why
    // two reads of one field in a frame may differ.
    Reaction(uint8_t* rdram, recomp_context* ctx, GameAddr racer) : rd_(rdram), ctx_(ctx), r_(racer) {}

    uint32_t flags() const { return steps::flags(rd_, r_); }
    bool has(uint32_t bit) const { return (flags() & bit) != 0; }
    void set(uint32_t bits) const { set_flags(rd_, r_, flags() | bits); }
    void clear(uint32_t bits) const { set_flags(rd_, r_, flags() & ~bits); }
    bool flying() const { return in_flight(rd_, r_); }

    // The entry frame: modeStep 0 becomes 1.
    bool entering() const {
        // The test has a side effect: it uses up the entry frame, so a mode must ask once a call
        // and keep the answer. A mode switch has to leave modeStep at 0, or the new mode runs
        // without its timer, clip and bits.
        if (recomp::get(rd_, r_, rp::mode_step) != 0) return false;
        recomp::set(rd_, r_, rp::mode_step, (int16_t)1);
        return true;
    }
    // The entry mask, then the mode's own bits.
    void entry_bits(uint32_t bits, bool clear_airborne = false) const {
        // The mask is applied first, so a bit passed in stays set even where the mask drops it.
        // With 0 the call is also the way out of a reaction. Whatever a mode still needs to know
        // from the old reaction bits has to be read before this.
        set_flags(rd_, r_, (flags() & (clear_airborne ? reaction_entry_mask_grounded : reaction_entry_mask)) | bits);
    }
    // Copies the contact bit into the flag that the exits of modes 3 and 25 later test to choose
    // between flight and riding.
    void airborne_follows_flight() const {
        if (flying()) set(flag::no_surface_push);
        else clear(flag::no_surface_push);
    }

    void clip(int32_t c) const { set_clip(rd_, ctx_, r_, c); }
    // A nonzero return is taken as the clip's end. Modes that also wait for a timer or for the
    // ground go on calling this and need both answers in the same frame.
    bool step_clip() const { return recomp::call(rd_, ctx_, stepRaceMotionAnimationUntilEnd, r_) != 0; }
    void step_looping_clip() const { recomp::call(rd_, ctx_, stepRaceMotionLoopingAnimation, r_); }
    int16_t current_clip() const { return recomp::get(rd_, r_, rp::motion_clip_index); }

    int32_t timer() const { return recomp::get(rd_, r_, rp::mode_timer); }
    void set_timer(int32_t t) const { recomp::set(rd_, r_, rp::mode_timer, t); }
    // Works on the timer as it stands, so it has to follow set_timer; the other way round the cut
    // would be overwritten.
    void cut_timer() const { set_timer(rank_cut(rd_, r_, timer())); }
    // Does not stop at 0. The callers test for exactly 0, so a timer that starts at 0 would go to
    // -1 and miss its end; give it a positive start or guard the call.
    void count_down() const { set_timer(timer() - 1); }
    // The mashed countdown: 1 and the frame's button bonus, stopping at 0.
    void mash() const {
        const int32_t b = recomp::call(rd_, ctx_, getRaceInputTimerDecrementBonus, r_);
        // With 2 frames left and a bonus of 3 the sum is 2 - 4 = -2, stored as 0. Without the
        // floor a large bonus would jump over the 0 that the modes wait for.
        set_timer(std::max(timer() - (1 + b), 0));
    }

    void clearance(int32_t c) const { recomp::set(rd_, r_, rp::target_clearance, c); }
    void rumble(int16_t frames, uint8_t pattern) const { steps::rumble(rd_, r_, frames, pattern); }
    void lean(int32_t speed = 0, int16_t steer = 0) const { lean_to(rd_, ctx_, r_, speed, steer); }
    void lean_forward_speed() const { lean(recomp::get(rd_, r_, rp::local_forward_speed)); }
    void pitch_level() const { recomp::set(rd_, r_, rp::pitch, (int16_t)0); }
    void max_speed(int32_t s) const { recomp::set(rd_, r_, rp::max_speed, s); }

    int32_t v(uint32_t k) const { return recomp::get(rd_, r_, rp::velocity[k]); }
    void set_v(uint32_t k, int32_t value) const { recomp::set(rd_, r_, rp::velocity[k], value); }
    void fall(int32_t g) const { steps::fall(rd_, r_, g); }
    void rise() const { steps::rise(rd_, r_); }
    void move() const { steps::move(rd_, r_); }
    void clamp() const { recomp::call(rd_, ctx_, clampRacePlayerVectorXZSpeed, rp::velocity.address(r_), r_); }
    void friction(int32_t s) const { steps::friction(rd_, ctx_, r_, s); }
    void knockback() const {
        // Takes over the velocity that store_hit saved when the cue was resolved. The vertical
        // part is left alone, so an upward speed set in the same entry frame survives.
        set_v(0, recomp::get(rd_, r_, rp::hit_velocity_x));
        set_v(2, recomp::get(rd_, r_, rp::hit_velocity_z));
    }
    // velocity x and z each lose their n-th part, the division truncating.
    void damp_xz(int32_t n) const {
        // With n = 16 a speed of 0x10000 drops to 0xF000. Once the speed is smaller than n the
        // quotient is 0 and the rest stays: -14 with n = 15 remains -14, so this alone does not
        // bring a racer to a full stop.
        for (uint32_t k : {0u, 2u}) set_v(k, sub32(v(k), recomp::div_s32(v(k), n)));
    }
    void motion_feedback() const { recomp::call(rd_, ctx_, updateRacePlayerMotionFeedback, r_); }

    // The direction of travel, turned half a turn in fakie.
    void travel_heading() const {
        int32_t h = recomp::call(rd_, ctx_, calculateFixedAngleFromDeltaXZ, v(0), v(2));
        // The sum may pass 4095 and is stored unwrapped. Code that compares headings has to mask
        // the difference with 0xFFF, as finish_facing_turn does.
        if (fakie(rd_, r_)) h += 0x800;
        recomp::set(rd_, r_, rp::yaw, (int16_t)h);
    }
    // On the finish line's surface and not finished: the heading turns
    // towards the course's fixed point by at most `limit` a frame.
    void finish_facing_turn(int16_t limit) const {
        using ci = drimzel::courses::race_course_info;
        const GameAddr info = drimzel::courses::current_course_info(rd_);
        if (recomp::get(rd_, r_, rp::surface_index) != recomp::get(rd_, info, ci::fixed_point_surface)) return;
        if (has(flag::finished)) return;
        int32_t target =
            recomp::call(rd_, ctx_, calculateFixedAngleBetweenXZPoints, recomp::get(rd_, r_, rp::position[0]),
                         recomp::get(rd_, r_, rp::position[2]), recomp::get(rd_, info, ci::fixed_progress_x),
                         recomp::get(rd_, info, ci::fixed_progress_z));
        if (fakie(rd_, r_)) target += 0x800;
        const int16_t heading = recomp::get(rd_, r_, rp::yaw);
        // The masked difference is the turn in the positive direction; above half a turn the short
        // way is negative. For heading 100 and target 4000, d is 3900, the short way is -196, and
        // a limit of 150 gives a turn of -150. A difference within the limit lands exactly on the
        // target, so the heading does not swing about it.
        const int32_t d = (target - heading) & 0xFFF;
        const int32_t turn = d <= 2048 ? std::min<int32_t>(d, limit) : std::max<int32_t>(d - 4096, -limit);
        recomp::set(rd_, r_, rp::yaw, (int16_t)(heading + turn));
    }
    // The looping board sound while sliding on the ground.
    void sliding_sound() const {
        recomp::set(rd_, r_, rp::board_sound_volume, (int16_t)0x100);
        recomp::set(rd_, r_, rp::board_sound_kind, (int16_t)8);
        recomp::set(rd_, r_, rp::board_sound_pitch, 0.0f);
    }
    // The task is handed the racer's index, not the address of its record.
    void effect_task(uint32_t entry, uint32_t category, uint32_t priority) const {
        recomp::call(rd_, ctx_, createCallbackTaskWithUserIdPreservingArgs, entry, category, priority,
                     (int32_t)recomp::get(rd_, r_, rp::racer_index));
    }
    // The single trail, which holds while the reaction's bit 0x2000 does:
    // the item steal, the slide and the spin-out stun start it.
    void single_trail() const {
        effect_task(drimzel::items::vram::initRaceUiSingleTrailEffect, 0, single_trail_priority);
    }
    void next(int16_t mode) const { enter_mode(rd_, r_, mode); }

    // The racer's record, for the fields a single mode reads or writes.
    GameAddr racer() const { return r_; }

private:
    uint8_t* rd_;
    recomp_context* ctx_;
    GameAddr r_;
};

// Called once at the top of each mode function, since the racer is the function's one argument.
Reaction reaction(uint8_t* rdram, recomp_context* ctx) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    return Reaction(rdram, ctx, racer);
}

// The lying modes 14 and 40: the body slides on where the hit sent it, the
// heading following the travel, until the timer runs out.
void push_hit_frame(const Reaction& x) {
    // Also runs on the entry frame, so that frame counts: a timer of 15 reaches 0 on the fifteenth
    // call. Friction comes before the move and the heading after it, so the body faces along the
    // velocity it has just moved by. The end does not wait for the ground, because the recovery
    // mode deals with flight itself.
    x.step_looping_clip();
    x.lean(lean_hit_speed);
    x.fall(ground_gravity);
    x.clamp();
    if (!x.flying()) {
        x.clear(flag::no_surface_push);
        x.friction(0);
        x.sliding_sound();
    } else {
        x.set(flag::no_surface_push);
    }
    x.move();
    x.travel_heading();
    x.count_down();
    x.rumble(4, 2);
    if (x.timer() == 0) x.next(m::launch_recover);
}

// The timer must be above 0, as push_hit_frame counts down before it tests for 0. The velocity is
// not touched here: unlike the nudge and the spin-out, these modes do not call knockback and slide
// on with the speed the racer brings in.
void push_hit_entry(const Reaction& x, int32_t timer) {
    x.entry_bits(flag::hit_reaction | rf::lying_hit | flag::lean_follows_ground);
    x.clip(clip_lying);
    x.set_timer(timer);
    x.clearance(lying_clearance);
}

} // namespace

GAME_FUNC(0x80092E58, updateRacePlayerMode03Nudge) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        x.entry_bits(flag::hit_reaction);
        // The hit's angle relative to the heading, wrapped to 0..4095. With yaw 3840 and a hit
        // angle of 256 the difference -3584 wraps to 512, below half a turn, so the right-hand
        // clip plays. The angle is the one store_hit saved for this hit.
        const int32_t side =
            (recomp::get(rdram, x.racer(), rp::hit_angle) - recomp::get(rdram, x.racer(), rp::yaw)) & 0xFFF;
        x.clip(side < 2048 ? clip_nudge_right : clip_nudge_left);
        x.rumble(3, 0);
        x.knockback();
    }
    x.lean(lean_hit_speed);
    x.max_speed(hit_speed);
    // Sampled once, so friction before the move and the motion feedback after it go by the same
    // answer.
    const bool ground = !x.flying();
    if (ground) {
        x.clear(flag::no_surface_push);
        x.fall(ground_gravity);
        x.friction(0x2000);
    } else {
        x.set(flag::no_surface_push);
        x.fall(float_gravity);
        x.clamp();
        // In flight the speed falls by a fixed 0.125 a frame on each axis, whatever its size. The
        // max and min stop it at 0: 0x3000 becomes 0x1000 and then 0, where a plain subtraction
        // would start pushing the racer backwards.
        for (uint32_t k : {0u, 2u})
            x.set_v(k, x.v(k) > 0 ? std::max(x.v(k) - 0x2000, 0) : std::min(x.v(k) + 0x2000, 0));
    }
    x.move();
    x.finish_facing_turn(finish_turn_nudge);
    if (ground) x.motion_feedback();
    if (x.step_clip()) {
        // Read before the mask below rewrites the flags, so the choice rests on what this frame
        // found.
        const bool airborne = x.has(flag::no_surface_push);
        x.entry_bits(0);
        x.next(airborne ? mode::jump : mode::grounded);
    }
}

GAME_FUNC(0x80093144, updateRacePlayerMode04Spinout) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        x.entry_bits(flag::keep_pitch | flag::no_surface_push | flag::hit_reaction | rf::spun_out);
        x.clip(clip_spinout);
        x.pitch_level();
        x.lean();
        // A hop of 2 units a frame. The ground branch below applies no fall, so gravity does not
        // eat into the hop before the move lifts the racer; gravity and the damping of a fifteenth
        // start once the contact bit reports flight.
        x.set_v(1, 0x20000);
        x.clearance(lying_clearance);
        x.rumble(3, 0);
        x.knockback();
    }
    x.max_speed(hit_speed);
    if (!x.flying()) {
        x.friction(0x3000);
    } else {
        x.clamp();
        x.fall(ground_gravity);
        x.damp_xz(15);
    }
    x.move();
    // The end of the clip in mid-air does not leave the mode. The stun begins on a frame where the
    // clip reports its end and the racer is on the ground.
    if (x.step_clip() && !x.flying()) x.next(m::spinout_stun);
}

// Altered: the entry frame also starts the single trail, the model that
// rides on the racer while its hit-reaction bit holds.
GAME_FUNC_ALTERED(0x80093304, updateRacePlayerMode05SpinoutStun) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        // Mode 4, the only way in, clears bit 0x800000 on its entry, so the
        // long stun is not reached; it is kept as the game has it.
        const bool slid = x.has(rf::slide);
        x.set_timer(30);
        if (slid) {
            x.set_timer(90);
            recomp::call(rdram, ctx, spawnRaceUiStunOrbitingIcons,
                         (int32_t)recomp::get(rdram, x.racer(), rp::racer_index));
        }
        x.clip(clip_stun);
        x.entry_bits(flag::hit_reaction | rf::spun_out | flag::lean_follows_ground, true);
        x.clearance(lying_clearance);
        x.cut_timer();
        x.rumble(1, 0);
        x.single_trail();
    }
    x.lean();
    const bool ground = !x.flying();
    if (ground) x.friction(0x4000);
    x.fall(ground_gravity);
    x.rise();
    bool ended = false;
    if (!ground) {
        x.set(flag::no_surface_push);
        x.clip(clip_stun);
        x.step_clip();
        // In flight the timer is lifted back to at least 30: a racer knocked off the ground with 5
        // frames left has 30 again on landing. Presses do not count in the air either, as mash is
        // called just in the ground branch.
        x.set_timer(std::max(x.timer(), 30));
    } else {
        x.mash();
        ended = x.step_clip();
        if (ended) x.clear(flag::no_surface_push);
    }
    // The clip goes on being stepped while the timer runs, so the exit falls on a ground frame
    // that has both the clip's end and a spent timer.
    if (ground && ended && x.timer() == 0) x.next(m::spinout_recover);
}

GAME_FUNC(0x800934EC, updateRacePlayerMode08SpinoutRecover) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        // Chosen before entry_bits, which wipes the bit that tells the cases apart. A racer from
        // the spin-out stun still carries spun_out and gets the second clip; one from the launch
        // recovery or the slide gets the first.
        x.clip(x.has(rf::spun_out) ? clip_get_up_spun : clip_get_up);
        x.entry_bits(flag::hit_reaction | rf::getting_up, true);
        // Back to 4 units above the surface, after the 0 that the knocked-down modes set. The
        // racer is raised here, before riding resumes.
        x.clearance(riding_clearance);
    }
    x.airborne_follows_flight();
    x.finish_facing_turn(finish_turn_recover);
    x.lean();
    x.fall(ground_gravity);
    x.rise();
    if (x.step_clip()) {
        x.entry_bits(0);
        x.next(mode::grounded);
    }
}

GAME_FUNC(0x80094288, updateRacePlayerMode10TerrainCrashSlide) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        x.entry_bits(flag::hit_reaction | rf::lying_hit | flag::lean_follows_ground, true);
        // A racer already in the lying clip goes on with it, so a crash that follows another lying
        // mode does not set the clip again.
        if (x.current_clip() != clip_lying) x.clip(clip_lying);
        x.set_timer(30);
        x.clearance(lying_clearance);
    }
    x.step_looping_clip();
    x.lean_forward_speed();
    x.fall(ground_gravity);
    x.max_speed(slide_speed);
    x.clamp();
    if (!x.flying()) {
        x.friction(0);
        x.sliding_sound();
    }
    x.airborne_follows_flight();
    // Vertically twice the velocity.
    recomp::set(rdram, x.racer(), rp::position[1],
                add32(recomp::get(rdram, x.racer(), rp::position[1]), add32(x.v(1), x.v(1))));
    // The steps are written out here instead of calling move, because the vertical one is doubled
    // and these two are not.
    for (uint32_t k : {0u, 2u})
        recomp::set(rdram, x.racer(), rp::position[k], add32(recomp::get(rdram, x.racer(), rp::position[k]), x.v(k)));
    recomp::set(rdram, x.racer(), rp::board_up_speed, 0);
    x.travel_heading();
    // Surface type 3 holds the timer at 30, so the slide cannot end there. It goes on for 30
    // frames after the racer has left that surface.
    if (recomp::get(rdram, x.racer(), rp::surface_type) == 3) x.set_timer(30);
    else x.count_down();
    x.rumble(4, 2);
    if (x.timer() == 0) {
        const bool flying = x.flying();
        x.entry_bits(0);
        x.next(flying ? mode::jump : mode::grounded);
    }
}

GAME_FUNC(0x8009469C, updateRacePlayerMode11LaunchHit) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        x.clip(clip_launched);
        x.entry_bits(flag::no_surface_push | flag::hit_reaction | rf::launched);
        x.pitch_level();
        x.lean();
        // The entry sets no velocity. Whatever throws the racer up has to be in its velocity
        // before the mode starts.
        x.clearance(lying_clearance);
        x.rumble(3, 0);
    }
    x.max_speed(hit_speed);
    x.clamp();
    x.fall(recomp::get(rdram, x.racer(), rp::trick_gravity));
    // In flight a sixteenth of the horizontal speed goes each frame, so a fast launch loses more
    // than a slow one; on the ground friction takes over.
    if (!x.flying()) x.friction(0x4000);
    else x.damp_xz(16);
    x.move();
    if (x.step_clip() && !x.flying()) x.next(m::launch_recover);
}

GAME_FUNC(0x80094480, updateRacePlayerMode12LaunchRecover) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        x.clip(clip_launch_recover);
        x.entry_bits(flag::hit_reaction | rf::launched | flag::lean_follows_ground, true);
        x.clearance(lying_clearance);
        recomp::set(rdram, x.racer(), rp::recover_lift, 0);
        x.set_timer(30);
        x.cut_timer();
        x.rumble(1, 0);
    }
    x.lean();
    x.fall(ground_gravity);
    const bool ground = !x.flying();
    if (ground) x.friction(0x6000);
    x.move();
    bool ended = false;
    if (ground) {
        x.motion_feedback();
        const int16_t kind = recomp::get(rdram, x.racer(), rp::board_sound_kind);
        // The pitch is changed unless the board sound is of kind 30 or 6; those keep the pitch
        // they have.
        if (kind != 30 && kind != 6) recomp::set(rdram, x.racer(), rp::board_sound_pitch, recover_pitch);
        x.mash();
        ended = x.step_clip();
        if (ended) x.clear(flag::no_surface_push);
    } else {
        x.set(flag::no_surface_push);
        x.clip(clip_launch_recover);
        x.step_clip();
        // Set to 30 outright, where the spin-out stun keeps a longer timer. One frame in flight
        // therefore also undoes the cut made on entry and any presses so far.
        x.set_timer(30);
        recomp::set(rdram, x.racer(), rp::recover_lift, recover_lifted);
    }
    if (ground && ended && x.timer() == 0) x.next(m::spinout_recover);
}

GAME_FUNC(0x8009491C, updateRacePlayerMode14PushHit) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) push_hit_entry(x, 15);
    push_hit_frame(x);
}

GAME_FUNC(0x80095164, updateRacePlayerMode40Stun) {
    const Reaction x = reaction(rdram, ctx);
    // Differs from mode 14 just in its length: 30 frames plus a sixteenth of the random number, so
    // a draw of 160 gives 40 frames.
    if (x.entering()) push_hit_entry(x, 30 + (recomp::call(rdram, ctx, randomNextMain) >> 4));
    push_hit_frame(x);
}

// Altered: the entry frame also starts the single trail, the model that
// rides on the racer while its hit-reaction bit holds.
GAME_FUNC_ALTERED(0x80094A94, updateRacePlayerMode23ItemSteal) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        x.entry_bits(flag::hit_reaction | rf::item_steal_pose);
        x.clip(clip_spinout);
        x.set_timer(90);
        x.clearance(lying_clearance);
        x.step_looping_clip();
        // The fall starts from rest, even if the racer was rising when it was hit.
        x.set_v(1, 0);
        x.effect_task(reaction_entry::initRaceUiItemStealTrailEffect, 0, effect_priority);
        x.rumble(4, 0);
        x.cut_timer();
        x.single_trail();
    }
    x.airborne_follows_flight();
    x.lean();
    x.fall(ground_gravity);
    x.rise();
    x.mash();
    if (x.timer() == 0) {
        x.next(m::spinout);
        // The spin-out's entry frame copies these two into the velocity. Zeros make the racer spin
        // where it is; otherwise it would be thrown off with the speed of some earlier hit.
        recomp::set(rdram, x.racer(), rp::hit_velocity_x, 0);
        recomp::set(rdram, x.racer(), rp::hit_velocity_z, 0);
    }
}

// The flattened racer: its collision volumes shrink to 1/8, swell to 3/8 on
// a button press, and grow back to full size once the mashed timer is over.
GAME_FUNC(0x80094BEC, updateRacePlayerMode24HeavyKnockdown) {
    const Reaction x = reaction(rdram, ctx);
    recomp::set(rdram, x.racer(), rp::lean, (int16_t)0);
    x.lean();
    x.fall(ground_gravity);
    x.rise();
    x.airborne_follows_flight();
    const auto scale = [&] { return recomp::get(rdram, x.racer(), rp::part_scale_y); };
    const auto set_scale = [&](int32_t s) { recomp::set(rdram, x.racer(), rp::part_scale_y, (int16_t)s); };
    const auto set_step = [&](int16_t s) { recomp::set(rdram, x.racer(), rp::mode_step, s); };
    switch (recomp::get(rdram, x.racer(), rp::mode_step)) {
    case 0:
        x.entry_bits(flag::hit_reaction | flag::flattened | flag::lean_follows_ground);
        set_step(1);
        set_scale(1);
        x.clip(clip_ride);
        x.set_timer(90);
        x.clearance(lying_clearance);
        x.step_looping_clip();
        x.set_v(1, 0);
        x.rumble(6, 0);
        x.cut_timer();
        // The entry frame is also the first frame of the countdown. The scale has just been set to
        // 1, so the shrinking step does nothing in it.
        [[fallthrough]];
    case 1: {
        // Sinks back by an eighth a frame after a press: 3, then 2, then 1. It stops at 1, so the
        // racer does not vanish.
        if (scale() != 1) set_scale(scale() - 1);
        const int32_t b = recomp::call(rdram, ctx, getRaceInputTimerDecrementBonus, x.racer());
        if (b != 0) set_scale(3);
        x.set_timer(x.timer() - (b + 1));
        // The bonus can carry the timer past 0: 3 left and a bonus of 4 give -2. Hence the test
        // for 0 or less and the reset, together with the size from which the growth starts.
        if (x.timer() <= 0) {
            x.set_timer(0);
            set_scale(1);
            set_step(2);
        }
        break;
    }
    case 2:
        set_scale(scale() + 1);
        // The first of two swells. From 1 it takes six frames to 7, which is replaced by 2 in the
        // same frame, so 6 is the largest size left standing before the racer shrinks again.
        if (scale() == 7) {
            set_scale(2);
            set_step(3);
        }
        break;
    case 3:
        set_scale(scale() + 1);
        // The second swell runs from 2 to 8 in six frames. 8 is full size and must be what the
        // mode leaves behind, since riding follows at once.
        if (scale() == 8) {
            x.entry_bits(0);
            x.next(mode::grounded);
            recomp::set(rdram, x.racer(), rp::item_steal_cooldown_frames, knockdown_grace);
        }
        break;
    default:
        break;
    }
}

GAME_FUNC(0x80094DF8, updateRacePlayerMode25SpinHit) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        // No hit_reaction bit here: the racer goes on riding. While weakened is set, the spin-out
        // gate takes its cue at whatever speed and angle the hit comes.
        x.entry_bits(flag::weakened);
        x.set_timer(240);
        x.clip(clip_ride);
        x.step_looping_clip();
        x.effect_task(reaction_entry::initRaceUiHeavyKnockdownTrailEffect, 0, 60);
        x.rumble(4, 0);
        x.cut_timer();
    }
    const bool ground = !x.flying();
    if (ground) {
        x.clear(flag::no_surface_push);
        x.lean_forward_speed();
        x.fall(recomp::get(rdram, x.racer(), rp::gravity));
        // The racer's own friction and drag values are used, so the ground motion is governed by
        // its record and not by this mode's constants.
        recomp::call(rdram, ctx, updateRacePlayerLocalVelocity, x.racer(), 0, 0,
                     recomp::get(rdram, x.racer(), rp::lateral_friction),
                     recomp::get(rdram, x.racer(), rp::forward_drag), recomp::get(rdram, x.racer(), rp::backward_drag));
    } else {
        x.set(flag::no_surface_push);
        x.fall(recomp::get(rdram, x.racer(), rp::trick_gravity));
        x.clamp();
    }
    x.mash();
    if (x.timer() == 0) {
        if (x.has(flag::no_surface_push)) {
            x.entry_bits(0);
            x.next(mode::jump);
        } else {
            x.entry_bits(0, true);
            x.next(mode::grounded);
        }
    }
    // Runs after the exit test, so the racer still moves on the frame that hands over to the next
    // mode.
    x.move();
    if (ground) x.motion_feedback();
}

GAME_FUNC(0x80094808, updateRacePlayerMode26Tumble) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        x.clip(clip_lying);
        x.entry_bits(flag::keep_pitch | flag::no_surface_push | flag::hit_reaction | rf::lying_hit);
        x.pitch_level();
        x.lean();
        x.clearance(lying_clearance);
        // A throw of 8 units a frame. Falling by 0x7000 a frame it is used up after about 18
        // frames, just under the timer of 20, so the ground test at the end does not catch the
        // racer before it has left the ground.
        x.set_v(1, 0x80000);
        x.set_timer(20);
    }
    // Odd frames of the game's counter, so one sparkle task is made every second frame.
    if (recomp::get(rdram, drimzel::game_tasks::game_frame_counter) & 1u)
        x.effect_task(reaction_entry::initRacePlayerRecoverySparkle, 5, 2);
    x.fall(float_gravity);
    x.rise();
    x.step_looping_clip();
    // The guard holds the timer at 0 during a long fall. count_down would otherwise run on below 0
    // and the exit test would not match on landing.
    if (x.timer() != 0) x.count_down();
    if (x.v(1) > 0) x.rumble(2, 3);
    if (x.timer() == 0 && !x.flying()) x.next(m::launch_recover);
}

// Altered: the entry frame also starts the single trail, the model that
// rides on the racer while its hit-reaction bit holds.
GAME_FUNC_ALTERED(0x80094FF4, updateRacePlayerMode27Slide) {
    const Reaction x = reaction(rdram, ctx);
    if (x.entering()) {
        x.clip(clip_launched);
        x.entry_bits(flag::keep_pitch | flag::no_surface_push | flag::hit_reaction | rf::launched | rf::slide);
        x.pitch_level();
        x.clearance(lying_clearance);
        x.set_v(1, 0x80000);
        recomp::set(rdram, x.racer(), rp::mode_sub_step, (int16_t)0);
        x.rumble(4, 0);
        x.single_trail();
    }
    x.lean();
    if (x.v(1) > 0) {
        x.fall(float_gravity);
    } else {
        // modeSubStep makes the effect start once, on the first frame without upward speed,
        // although this branch runs on each sinking frame.
        if (recomp::get(rdram, x.racer(), rp::mode_sub_step) == 0) {
            recomp::set(rdram, x.racer(), rp::mode_sub_step, (int16_t)1);
            x.effect_task(reaction_entry::initRaceUiSpinHitTransitionEffect, 0, 3);
        }
        // 64 of 4096 a frame is about 5.6 degrees, a full turn in 64 frames. The fall here is a
        // fourteenth of the one used while rising, so the racer sinks slowly as it turns.
        recomp::set(rdram, x.racer(), rp::yaw, (int16_t)(recomp::get(rdram, x.racer(), rp::yaw) + 0x40));
        x.fall(spin_gravity);
    }
    // An arithmetic shift: the damping rounds towards minus infinity.
    for (uint32_t k : {0u, 2u}) x.set_v(k, sub32(x.v(k), x.v(k) >> 6));
    x.move();
    x.step_clip();
    // The downward test keeps the mode from ending on its first frames, when the contact bit may
    // still say ground from before the throw. The landing ends the slide, not the clip, whose
    // result is ignored.
    if (x.v(1) < 0 && !x.flying()) {
        x.clear(flag::no_surface_push);
        x.next(m::spinout_recover);
    }
}
