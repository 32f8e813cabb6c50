// The aerial trick modes. All but the clip-only tricks (32, 38, 54) run one
// frame skeleton: the entry, the clip step, the lean, the flight, the
// trick's shape (its clips, ramps and rotation angles from the progress as
// it stood before this frame's step), the progress step, bit 0x2, and the
// unfinished mark with the spray. A row per mode gives what differs.
#include "game/racers/aerial_tricks.hpp"

#include <array>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/surface_contact.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
using namespace drimzel::racers::tricks;
namespace flag = state_flag;

namespace {

constexpr int32_t one = 4096; // a factor of 1 (and one turn)

// A rotation factor in 4096ths, by the fakie flag; `used` false when the
// mode leaves the angle alone.
struct Turn {
    bool used = false;
    int32_t clear = 0, fakie = 0;
};
constexpr Turn turn(int32_t clear, int32_t fakie) { return {true, clear, fakie}; }
constexpr Turn same(int32_t k) { return turn(k, k); }
constexpr Turn mirrored(int32_t k) { return turn(k, -k); }

// A clip selected when `modeSubStep` becomes `frame`.
struct Switch {
    int16_t frame = 0; // 0: none
    int32_t clip = 0;
};

enum class Kind : uint8_t {
    grab,      // 13, 15-21: the grab sub-states run the animation
    turn,      // plain, scheduled-clip and two-clip turns
    linear_y,  // 33: Y ramps by 128 a frame to one turn
    linear_x,  // 34: X is 4 x progress
    twist,     // 37, 51: Y follows the twist in `modeAuxiliary`
    pitch,     // 43: the pitch ramp
    out_back,  // 45: Y one turn out and back
    two_phase, // 39
    linear_48, // 48: Y = modeSubStep x 4096 / 45
};

constexpr int32_t keep_clip = -1; // the take-off's clip 4 stays selected

struct Trick {
    int16_t mode;
    Kind kind;
    int32_t entry_clip;
    bool counts; // `modeSubStep` is cleared on entry and counts the frames
    int32_t step;
    std::array<Turn, 3> turns; // X, Y, Z
    std::array<Switch, 3> clips{};
};

constexpr Turn no{};

// clang-format off
constexpr Trick trick_table[] = {
    {13, Kind::grab, air::takeoff_clip, false, 32, {same(one), no, no}},
    {15, Kind::grab, air::takeoff_clip, false, 32, {same(-one), no, no}},
    {16, Kind::grab, air::takeoff_clip, false, 30, {no, mirrored(-one), no}},
    {17, Kind::grab, air::takeoff_clip, false, 29, {no, mirrored(one), no}},
    {18, Kind::grab, air::takeoff_clip, false, 26, {same(one), mirrored(-one), no}},
    {19, Kind::grab, air::takeoff_clip, false, 26, {same(one), mirrored(one), no}},
    {20, Kind::grab, air::takeoff_clip, false, 26, {same(-one), mirrored(-one), no}},
    {21, Kind::grab, air::takeoff_clip, false, 26, {same(-one), mirrored(one), no}},
    {31, Kind::turn, 21, true, 22, {no, mirrored(2 * one), no}, {{{8, 22}, {15, 27}, {30, 28}}}},
    {33, Kind::linear_y, 35, true, 17, {same(-3 * one), no, no}},
    {34, Kind::linear_x, 35, true, 21, {no, mirrored(4 * one), no}},
    {35, Kind::turn, 21, true, 22, {no, no, mirrored(2 * one)}, {{{30, 22}}}},
    {36, Kind::turn, 21, true, 21, {no, mirrored(3 * one), no}, {{{30, 22}}}},
    {37, Kind::twist, 35, true, 22, {no, no, mirrored(2 * one)}, {{{12, 21}, {30, 22}}}},
    {39, Kind::two_phase, keep_clip, true, 0, {same(one), mirrored(2 * one), no}},
    {41, Kind::turn, keep_clip, true, 20, {same(2 * one), no, no}},
    {42, Kind::turn, keep_clip, true, 20, {no, no, same(2 * one)}},
    {43, Kind::pitch, keep_clip, true, 20, {no, same(4 * one), no}},
    {44, Kind::turn, 23, true, 22, {no, mirrored(2 * one), no}, {{{8, 24}, {15, 25}, {30, 26}}}},
    {45, Kind::out_back, keep_clip, false, 20, {same(2 * one), no, no}},
    {46, Kind::turn, 27, true, 18, {no, mirrored(5 * one), no}, {{{40, 28}}}},
    {47, Kind::turn, 25, true, 22, {no, mirrored(2 * one), no}, {{{8, 26}, {15, 21}, {30, 22}}}},
    {48, Kind::linear_48, 21, true, 22, {no, no, mirrored(-3 * one)}, {{{30, 22}}}},
    {49, Kind::turn, keep_clip, false, 18, {same(-3 * one), no, no}},
    {50, Kind::turn, 25, true, 22, {no, mirrored(2 * one), no}, {{{8, 26}, {15, 23}, {30, 24}}}},
    {51, Kind::twist, 35, true, 20, {no, no, mirrored(-3 * one)}, {{{12, 21}, {30, 22}}}},
    {52, Kind::turn, 27, true, 22, {no, mirrored(3 * one), no}, {{{30, 28}}}},
    {53, Kind::turn, 25, true, 22, {no, mirrored(one * 3 / 2), no}, {{{8, 26}, {15, 27}, {30, 28}}}},
    {55, Kind::turn, keep_clip, false, 22, {no, mirrored(2 * one), no}},
    {56, Kind::turn, keep_clip, false, 20, {no, mirrored(5 * one), no}},
    {57, Kind::turn, keep_clip, false, 20, {same(-5 * one), no, no}},
};
// clang-format on

const Trick& trick_of(int16_t mode) {
    for (const Trick& t : trick_table)
        if (t.mode == mode) return t;
    // Only the handlers below ask, each for a mode of the table.
    return trick_table[0];
}

// The twists of modes 37 and 51: a quarter turn over frames 9-16, held, and
// undone over frames 31-38.
constexpr int16_t twist_step = 128;
constexpr int16_t twist_limit = 1024;
constexpr int16_t twist_out_first = 9, twist_out_last = 19, twist_back_first = 31;
constexpr int16_t ramp_step = 128; // modes 33 and 39
constexpr int16_t linear_48_frames = 45;
// Mode 43's pitch: down 128 a frame to -896, held, then up 64 a frame from
// -960 to 0.
constexpr int16_t pitch_down_frames = 7, pitch_up_from = 35, pitch_frames = 50;
constexpr int32_t pitch_down = -128, pitch_up = 64, pitch_up_base = -3200;
// Mode 39: a quick X turn, then two Y turns while X turns back.
constexpr int32_t quick_step = 51, quick_end = 1025, slow_step = 32;

// Clip ids of the clip-only tricks.
constexpr int32_t clip_only_40 = 40, clip_only_38 = 35;

int32_t sine(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    return recomp::call(rdram, ctx, fixedSine, (int32_t)recomp::get(rdram, racer, rp::trick_sine_argument));
}

// k x sin, formed as k x 4096 x sin / 4096 truncated toward zero.
int32_t rotation(int32_t factor, int32_t s) { return (int32_t)((int64_t)factor * s / 4096); }

int32_t factor(uint8_t* rdram, GameAddr racer, const Turn& t) { return fakie(rdram, racer) ? t.fakie : t.clear; }

int16_t signed_by_fakie(uint8_t* rdram, GameAddr racer, int32_t v) { return (int16_t)(fakie(rdram, racer) ? -v : v); }

void set_angle(uint8_t* rdram, GameAddr racer, uint32_t axis, int32_t v) {
    recomp::set(rdram, racer, rp::body_rotation[axis], (int16_t)v);
}

int16_t sub_step(uint8_t* rdram, GameAddr racer) { return recomp::get(rdram, racer, rp::mode_sub_step); }
void set_sub_step(uint8_t* rdram, GameAddr racer, int32_t v) {
    recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)v);
}

void add_flags(uint8_t* rdram, GameAddr racer, uint32_t bits) { set_flags(rdram, racer, flags(rdram, racer) | bits); }

// The board's spray, on odd frames only and never for a ghost; no task when
// none is free.
void spray(uint8_t* rdram, recomp_context* ctx, GameAddr racer, uint32_t entry) {
    if (is_ghost(rdram, racer)) return;
    if ((recomp::get(rdram, drimzel::game_tasks::game_frame_counter) & 1u) == 0) return;
    recomp::call(rdram, ctx, createCallbackTaskWithUserIdPreservingArgs, entry, spray_category, spray_priority,
                 (int32_t)recomp::get(rdram, racer, rp::racer_index));
}

void mark_unfinished(uint8_t* rdram, recomp_context* ctx, GameAddr racer, uint32_t entry) {
    add_flags(rdram, racer, flag::trick_pose);
    spray(rdram, ctx, racer, entry);
}

void lean(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::call(rdram, ctx, updateRacePlayerLeanAngle, racer, recomp::get(rdram, racer, rp::local_forward_speed), 0);
}

void fly(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::set(rdram, racer, rp::velocity[1],
                sub32(recomp::get(rdram, racer, rp::velocity[1]), recomp::get(rdram, racer, rp::trick_gravity)));
    recomp::call(rdram, ctx, clampRacePlayerVectorXZSpeed, rp::velocity.address(racer), racer);
    move(rdram, racer);
    recomp::set(rdram, racer, rp::board_up_speed, recomp::get(rdram, racer, rp::velocity[1]));
}

void enter(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int32_t clip, bool clear_sub_step) {
    if (clip != keep_clip) set_clip(rdram, ctx, racer, clip);
    recomp::set(rdram, racer, rp::mode_step, (int16_t)1);
    add_flags(rdram, racer, flag::no_surface_push);
    recomp::set(rdram, racer, rp::trick_progress, 0);
    recomp::call(rdram, ctx, resetRacePlayerTrickSubstate, racer);
    if (clear_sub_step) set_sub_step(rdram, racer, 0);
}

// `modeSubStep` += 1, then the clip of the frame it reached.
void count_frame(uint8_t* rdram, recomp_context* ctx, GameAddr racer, const Trick& t, bool raise) {
    const int16_t f = (int16_t)(sub_step(rdram, racer) + (raise ? 1 : 0));
    set_sub_step(rdram, racer, f);
    for (const Switch& s : t.clips)
        if (s.frame != 0 && s.frame == f) set_clip(rdram, ctx, racer, s.clip);
}

void twist(uint8_t* rdram, GameAddr racer, int16_t direction) {
    const int16_t f = sub_step(rdram, racer);
    int16_t a = recomp::get(rdram, racer, rp::mode_auxiliary);
    if (f >= twist_out_first && f <= twist_out_last) {
        if (a != direction * twist_limit) a = (int16_t)(a + direction * twist_step);
    } else if (f >= twist_back_first) {
        if (a != 0) a = (int16_t)(a - direction * twist_step);
    }
    recomp::set(rdram, racer, rp::mode_auxiliary, a);
}

// The angles of the table row turn with the sine of the progress.
void turn_angles(uint8_t* rdram, GameAddr racer, const Trick& t, int32_t s) {
    for (uint32_t axis = 0; axis < 3; axis++)
        if (t.turns[axis].used) set_angle(rdram, racer, axis, rotation(factor(rdram, racer, t.turns[axis]), s));
}

// Skeleton step 5: the shape of the trick from the progress before its step.
void shape(uint8_t* rdram, recomp_context* ctx, GameAddr racer, const Trick& t) {
    const int32_t s = sine(rdram, ctx, racer);
    turn_angles(rdram, racer, t, s);
    switch (t.kind) {
    case Kind::grab:
    case Kind::pitch:
        break;
    case Kind::turn:
        if (t.counts && t.clips[0].frame != 0) count_frame(rdram, ctx, racer, t, true);
        break;
    case Kind::linear_y: {
        const int16_t f = sub_step(rdram, racer);
        set_angle(rdram, racer, 1, signed_by_fakie(rdram, racer, f));
        if (f != one) set_sub_step(rdram, racer, f + ramp_step);
        break;
    }
    case Kind::linear_x:
        set_angle(rdram, racer, 0, 4 * recomp::get(rdram, racer, rp::trick_progress));
        break;
    case Kind::twist:
        count_frame(rdram, ctx, racer, t, true);
        twist(rdram, racer, t.mode == 37 ? -1 : 1);
        set_angle(rdram, racer, 1, signed_by_fakie(rdram, racer, recomp::get(rdram, racer, rp::mode_auxiliary)));
        break;
    case Kind::out_back: {
        const int32_t v = rotation(2 * one, s);
        set_sub_step(rdram, racer, v);
        set_angle(rdram, racer, 1, signed_by_fakie(rdram, racer, v <= one ? v : 2 * one - v));
        break;
    }
    case Kind::linear_48:
        count_frame(rdram, ctx, racer, t, sub_step(rdram, racer) < linear_48_frames);
        set_angle(rdram, racer, 1, sub_step(rdram, racer) * one / linear_48_frames);
        break;
    case Kind::two_phase:
        break;
    }
}

// Mode 43's pitch ramp, before the flight.
void pitch_ramp(uint8_t* rdram, GameAddr racer) {
    const int16_t f = sub_step(rdram, racer);
    if (f <= pitch_down_frames) recomp::set(rdram, racer, rp::pitch, (int16_t)(pitch_down * f));
    if (f >= pitch_up_from) recomp::set(rdram, racer, rp::pitch, (int16_t)(pitch_up * f + pitch_up_base));
    if (f < pitch_frames) set_sub_step(rdram, racer, f + 1);
}

int32_t advance(uint8_t* rdram, GameAddr racer, int32_t step) {
    int32_t p = recomp::get(rdram, racer, rp::trick_progress) + step;
    if (p > full_progress) p = full_progress;
    recomp::set(rdram, racer, rp::trick_progress, p);
    return p;
}

// Mode 39's two phases in place of the shape, the step and the mark.
void two_phases(uint8_t* rdram, recomp_context* ctx, GameAddr racer, const Trick& t) {
    add_flags(rdram, racer, flag::keep_body_rotation);
    const int16_t phase = sub_step(rdram, racer);
    if (phase == 0) {
        set_angle(rdram, racer, 0, rotation(factor(rdram, racer, t.turns[0]), sine(rdram, ctx, racer)));
        // No cap here: the phase ends past a quarter turn.
        const int32_t p = recomp::get(rdram, racer, rp::trick_progress) + quick_step;
        recomp::set(rdram, racer, rp::trick_progress, p);
        if (p >= quick_end) {
            recomp::set(rdram, racer, rp::trick_progress, 0);
            set_sub_step(rdram, racer, 1);
            recomp::set(rdram, racer, rp::mode_auxiliary, (int16_t)0);
        }
        mark_unfinished(rdram, ctx, racer, landing_spray);
    } else if (phase == 1) {
        set_angle(rdram, racer, 1, rotation(factor(rdram, racer, t.turns[1]), sine(rdram, ctx, racer)));
        const int16_t a = recomp::get(rdram, racer, rp::mode_auxiliary);
        set_angle(rdram, racer, 0, -a);
        const int32_t p = advance(rdram, racer, slow_step);
        if (a != one) recomp::set(rdram, racer, rp::mode_auxiliary, (int16_t)(a + ramp_step));
        if (p < finished_progress) mark_unfinished(rdram, ctx, racer, landing_spray);
    }
}

void trick_frame(uint8_t* rdram, recomp_context* ctx, int16_t mode) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const Trick& t = trick_of(mode);
    if (recomp::get(rdram, racer, rp::mode_step) == 0) {
        enter(rdram, ctx, racer, t.entry_clip, t.counts);
        if (t.kind == Kind::twist) recomp::set(rdram, racer, rp::mode_auxiliary, (int16_t)0);
    }
    if (t.kind == Kind::grab) {
        if (recomp::get(rdram, racer, rp::trick_substate) == 0)
            recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer);
        recomp::call(rdram, ctx, updateRacePlayerTrickSubstate, racer);
    } else {
        recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer);
    }
    lean(rdram, ctx, racer);
    if (t.kind == Kind::pitch) pitch_ramp(rdram, racer);
    fly(rdram, ctx, racer);
    if (t.kind == Kind::two_phase) {
        two_phases(rdram, ctx, racer, t);
        return;
    }
    shape(rdram, ctx, racer, t);
    const int32_t p = advance(rdram, racer, t.step);
    add_flags(rdram, racer, flag::keep_body_rotation);
    if (p < finished_progress) mark_unfinished(rdram, ctx, racer, t.kind == Kind::grab ? snow_spray : landing_spray);
}

// The clip-only tricks: no rotation, unfinished while the clip runs.
void clip_trick_frame(uint8_t* rdram, recomp_context* ctx, int32_t clip) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::mode_step) == 0) enter(rdram, ctx, racer, clip, true);
    lean(rdram, ctx, racer);
    fly(rdram, ctx, racer);
    if (recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer) == 0)
        mark_unfinished(rdram, ctx, racer, landing_spray);
}

} // namespace

// clang-format off
GAME_FUNC(0x8008F568, updateRacePlayerMode13AerialTrick) { trick_frame(rdram, ctx, 13); }
GAME_FUNC(0x8008F6C8, updateRacePlayerMode15AerialTrick) { trick_frame(rdram, ctx, 15); }
GAME_FUNC(0x8008F82C, updateRacePlayerMode16AerialTrick) { trick_frame(rdram, ctx, 16); }
GAME_FUNC(0x8008F9CC, updateRacePlayerMode17AerialTrick) { trick_frame(rdram, ctx, 17); }
GAME_FUNC(0x8008FB6C, updateRacePlayerMode18AerialTrick) { trick_frame(rdram, ctx, 18); }
GAME_FUNC(0x8008FD2C, updateRacePlayerMode19AerialTrick) { trick_frame(rdram, ctx, 19); }
GAME_FUNC(0x8008FEEC, updateRacePlayerMode20AerialTrick) { trick_frame(rdram, ctx, 20); }
GAME_FUNC(0x800900B0, updateRacePlayerMode21AerialTrick) { trick_frame(rdram, ctx, 21); }
GAME_FUNC(0x80090274, updateRacePlayerMode31AerialTrick) { trick_frame(rdram, ctx, 31); }
GAME_FUNC(0x80090898, updateRacePlayerMode32AerialTrick) { clip_trick_frame(rdram, ctx, clip_only_40); }
GAME_FUNC(0x80090998, updateRacePlayerMode33AerialTrick) { trick_frame(rdram, ctx, 33); }
GAME_FUNC(0x80090B30, updateRacePlayerMode34AerialTrick) { trick_frame(rdram, ctx, 34); }
GAME_FUNC(0x80091250, updateRacePlayerMode35AerialTrick) { trick_frame(rdram, ctx, 35); }
GAME_FUNC(0x80091400, updateRacePlayerMode36AerialTrick) { trick_frame(rdram, ctx, 36); }
GAME_FUNC(0x80091AF8, updateRacePlayerMode37AerialTrick) { trick_frame(rdram, ctx, 37); }
GAME_FUNC(0x80092368, updateRacePlayerMode38AerialTrick) { clip_trick_frame(rdram, ctx, clip_only_38); }
GAME_FUNC(0x80092774, updateRacePlayerMode39AerialTrick) { trick_frame(rdram, ctx, 39); }
GAME_FUNC(0x80090470, updateRacePlayerMode41AerialTrick) { trick_frame(rdram, ctx, 41); }
GAME_FUNC(0x800905BC, updateRacePlayerMode42AerialTrick) { trick_frame(rdram, ctx, 42); }
GAME_FUNC(0x80090708, updateRacePlayerMode43AerialTrick) { trick_frame(rdram, ctx, 43); }
GAME_FUNC(0x80090CD0, updateRacePlayerMode44AerialTrick) { trick_frame(rdram, ctx, 44); }
GAME_FUNC(0x80090ECC, updateRacePlayerMode45AerialTrick) { trick_frame(rdram, ctx, 45); }
GAME_FUNC(0x8009107C, updateRacePlayerMode46AerialTrick) { trick_frame(rdram, ctx, 46); }
GAME_FUNC(0x800915C0, updateRacePlayerMode47AerialTrick) { trick_frame(rdram, ctx, 47); }
GAME_FUNC(0x800917BC, updateRacePlayerMode48AerialTrick) { trick_frame(rdram, ctx, 48); }
GAME_FUNC(0x800919A4, updateRacePlayerMode49AerialTrick) { trick_frame(rdram, ctx, 49); }
GAME_FUNC(0x80091D40, updateRacePlayerMode50AerialTrick) { trick_frame(rdram, ctx, 50); }
GAME_FUNC(0x80091F3C, updateRacePlayerMode51AerialTrick) { trick_frame(rdram, ctx, 51); }
GAME_FUNC(0x80092194, updateRacePlayerMode52AerialTrick) { trick_frame(rdram, ctx, 52); }
GAME_FUNC(0x80092468, updateRacePlayerMode53AerialTrick) { trick_frame(rdram, ctx, 53); }
GAME_FUNC(0x80092674, updateRacePlayerMode54AerialTrick) { clip_trick_frame(rdram, ctx, clip_only_40); }
GAME_FUNC(0x800929E4, updateRacePlayerMode55AerialTrick) { trick_frame(rdram, ctx, 55); }
GAME_FUNC(0x80092B6C, updateRacePlayerMode56AerialTrick) { trick_frame(rdram, ctx, 56); }
GAME_FUNC(0x80092D04, updateRacePlayerMode57AerialTrick) { trick_frame(rdram, ctx, 57); }
// clang-format on
