// The racers' frame: every racer's input, the rank display, one frame of
// each racer below the racer count (surface, frame-start velocity, the speed
// limit, the hits, the mode handler and the end-of-frame bookkeeping), then
// the body collisions and the rankings. The motion modes set the looping
// board sound and the surface rumble through updateRacePlayerMotionFeedback.
#include "game/racers/racer_update.hpp"

#include <algorithm>
#include <atomic>

#include "drimzel/log.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"
#include "mode_steps.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::add32;
using recomp::GameAddr;
using recomp::sub32;
using steps::is_computer;
using rp = race_player;
namespace race = drimzel::race;

namespace {

// Stops at 0, so 0 can stand for an expired counter. T has to be given to match the field's width.
template <typename T, typename F>
void count_down(uint8_t* rdram, GameAddr racer, F field) {
    const T v = recomp::get(rdram, racer, field);
    if (v != 0) recomp::set(rdram, racer, field, (T)(v - 1));
}

// The surface push's frame: the spawn transform's outputs, the rotation and
// the two vectors.
struct push_frame : recomp::Record<0x40> {
    // The fields are passed to game functions by address, so they live on the game's stack rather
    // than in C++ locals.
    static constexpr auto x = field<int32_t>(0x00);
    static constexpr auto y = field<int32_t>(0x04);
    static constexpr auto z = field<int32_t>(0x08);
    static constexpr auto heading = field<int16_t>(0x0C);
    static constexpr auto matrix = field<drimzel::fixed::matrix3>(0x10);
    static constexpr auto in = array<int32_t, 3>(0x24);
    static constexpr auto out = array<int32_t, 3>(0x30);
};

// Surface types 17..24 push the racer 0x2000 a frame along the surface's
// heading turned by (type - 17) eighths of a turn.
void push_along_surface(uint8_t* rdram, recomp_context* ctx, GameAddr racer, uint8_t type) {
    using fl = push_frame;
    recomp::StackFrame frame(rdram, ctx, fl::size);
    const GameAddr f = frame.addr();
    recomp::call(rdram, ctx, getRaceCourseSurfaceSpawnTransform, recomp::get(rdram, racer, rp::surface_index),
                 fl::x.address(f), fl::y.address(f), fl::z.address(f), fl::heading.address(f));
    // A full turn is 4096, so 512 is an eighth. Type 17 pushes along the heading itself, and type
    // 19 along the heading minus 1024, a quarter turn.
    const int16_t angle = (int16_t)(recomp::get(rdram, f, fl::heading) - (type - 17) * 512);
    recomp::call(rdram, ctx, makeFixedRotationY, fl::matrix.address(f), angle);
    recomp::set(rdram, f, fl::in[0], 0);
    recomp::set(rdram, f, fl::in[1], 0);
    // The push starts as a vector along negative z, and the rotation then turns it to the wanted
    // angle. Of the transform's outputs only the heading is used.
    recomp::set(rdram, f, fl::in[2], -speed::surface_push);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, fl::matrix.address(f), fl::in.address(f), fl::out.address(f));
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, racer, rp::position[k],
                    add32(recomp::get(rdram, racer, rp::position[k]), recomp::get(rdram, f, fl::out[k])));
}

// Velocity is not integrated but measured: it is the distance from the last frame's start to this
// one's, so whatever moved the racer in between is included. updateRacePlayer calls this after the
// surface push, which therefore counts in the velocity too.
void start_frame_velocity(uint8_t* rdram, GameAddr racer) {
    for (uint32_t k = 0; k < 3; k++) {
        int32_t v =
            sub32(recomp::get(rdram, racer, rp::position[k]), recomp::get(rdram, racer, rp::previous_position[k]));
        // Only the vertical axis is limited. The rise is first held to board_up_speed, then
        // clamped both ways: a climb of 0x3000 with a board_up_speed of 0x1000 enters the clamp as
        // 0x1000.
        if (k == 1)
            v = std::clamp(std::min(v, recomp::get(rdram, racer, rp::board_up_speed)), -speed::vertical_limit,
                           speed::vertical_limit);
        recomp::set(rdram, racer, rp::velocity[k], v);
    }
    // This has to follow the loop above, which still needs the old positions. From here on,
    // position minus previous_position is the movement made within the current frame, as
    // end_of_frame and the motion feedback use it.
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, racer, rp::previous_position[k], recomp::get(rdram, racer, rp::position[k]));
    // The maximum value means no cap, so a cap lasts for one velocity calculation and has to be
    // set again for the next frame.
    recomp::set(rdram, racer, rp::board_up_speed, INT32_MAX);
    for (uint32_t k = 0; k < rp::corner_points.count; k++)
        recomp::set(rdram, racer, rp::previous_corner_points[k], recomp::get(rdram, racer, rp::corner_points[k]));
}

// The frame's limit before the hits.
int32_t base_limit(uint8_t* rdram, GameAddr racer) {
    int32_t t = recomp::get(rdram, racer, rp::base_max_speed);
    if (is_computer(rdram, racer)) t = add32(t, speed::computer_bonus);
    // The sparkles compound, each taking a quarter of what is left: two of them turn 0x1000 into
    // 0xC00 and then 0x900.
    for (int16_t n = recomp::get(rdram, racer, rp::attached_sparkle_count); n > 0; n--) t -= t >> 2;
    // The cap is skipped while hits are pending. It also comes before the fan bonus, so a fan
    // still lifts the racer above the snow limit.
    if (recomp::get(rdram, racer, rp::surface_type) == 1 && recomp::get(rdram, racer, rp::pending_hit_flags) == 0)
        t = std::min(t, speed::deep_snow_limit);
    if (recomp::get(rdram, racer, rp::speed_fan_frames) != 0) {
        const bool target_time =
            recomp::get(rdram, race::game_mode) == race::mode_challenge && recomp::get(rdram, race::race_type) == 0;
        t = add32(t, target_time ? speed::fan_bonus_target_time : speed::fan_bonus);
    }
    return t;
}

// Catch-up and the computer's speed control, on the limit the hits left.
int32_t catch_up(uint8_t* rdram, GameAddr racer, int32_t t) {
    const bool computer = is_computer(rdram, racer);
    const uint8_t state = recomp::get(rdram, racer, rp::computer_speed_state);
    const uint8_t rank = recomp::get(rdram, racer, rp::rank);
    // Human racers take this branch whatever their speed state holds; a computer racer takes it
    // only in state 0.
    if (!computer || state == 0) {
        // The bonus glides towards the table entry for the current rank by a bounded step per
        // frame, so an overtake does not make the limit jump. In the other computer states the
        // stored bonus is left alone, and the glide resumes from it later.
        const int32_t bonus = recomp::get(rdram, racer, rp::rank_speed_bonus);
        const int32_t d = std::clamp(sub32(recomp::get(rdram, rank_speed_bonus_table[rank]), bonus),
                                     speed::catch_up_step_min, speed::catch_up_step_max);
        recomp::set(rdram, racer, rp::rank_speed_bonus, add32(bonus, d));
        t = add32(t, add32(bonus, d));
    } else if (state == 1) {
        t = add32(t, speed::computer_boost);
    } else if (state == 2) {
        t = recomp::div_s32(t, 3);
    } else if (state == 3 && rank != 3) {
        t -= t >> 4;
    }
    // On the last lap, within the stretch just before the finish surface, a computer racer drops
    // to its base speed. This replaces the whole result, including bonuses and what the hits did
    // to the limit. Laps count from 0, so in a three-lap race it applies from lap_count 2, and
    // both ends of the stretch are exclusive.
    if (computer) {
        const int32_t laps = recomp::get(rdram, race::lap_count);
        const int32_t s = recomp::get(rdram, racer, rp::surface_index);
        const int32_t f = recomp::get(rdram, drimzel::courses::current_course_info(rdram),
                                      drimzel::courses::race_course_info::fixed_point_surface);
        if (recomp::get(rdram, racer, rp::lap_count) >= laps - 1 && s > f - speed::finish_stretch && s < f)
            t = recomp::get(rdram, racer, rp::base_max_speed);
    }
    return t;
}

// Shared by the four racers, so only the first bad mode met is logged; a later one in another
// racer passes silently.
std::atomic<bool> reported_bad_mode{false};

void call_mode_handler(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    const int16_t mode = recomp::get(rdram, racer, rp::mode);
    // Mended: the game indexes the handler table with any mode, so a mode
    // past 57 called the word after the table (the rank bonus targets) as a
    // function; here no handler runs and the racer is reported once.
    if (mode < 0 || mode >= mode_count) {
        if (!reported_bad_mode.exchange(true))
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] updateRacePlayer: racer %u has mode %d outside 0..57; no handler is called "
                                  "(reported once)",
                                  recomp::get(rdram, racer, rp::racer_index), mode);
        return;
    }
    // The table holds game addresses, not C++ pointers, so the call goes through the address
    // lookup. The mode was read once above, so a mode change made by the handler selects a new
    // handler on the next frame.
    recomp::call_address(rdram, ctx, recomp::get(rdram, mode_handlers[(uint32_t)mode]), racer);
}

// Runs after the mode handler and clears what is meant to last a single frame, so a request has to
// be read before this point. It then derives the speed and sound values from the finished
// movement.
void end_of_frame(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::set(rdram, racer, rp::voice_cue_request, 0);
    recomp::set(rdram, racer, rp::big_trick_landed, 0);
    recomp::set(rdram, racer, rp::homing_mark, 0);
    // The trigger volume bit must be set anew for each frame it should count. updateRacePlayer and
    // the motion feedback have read it by now.
    uint32_t flags = recomp::get(rdram, racer, rp::state_flags) & ~state_flag::trigger_volume;
    // The keep flag works once: it spares the body rotation for this frame and is used up, so
    // without a new request the rotation is zeroed on the next.
    if (flags & state_flag::keep_body_rotation) {
        flags &= ~state_flag::keep_body_rotation;
    } else {
        for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, racer, rp::body_rotation[k], 0);
    }
    recomp::set(rdram, racer, rp::state_flags, flags);

    const GameAddr viewport = race::viewport_address(recomp::get(rdram, racer, rp::racer_index));
    const int16_t fade = recomp::get(rdram, viewport, race::game_viewport::dim_alpha);
    // The fade moves by 16 a frame and stops at the ends. From 0 it reaches 240 after 15 frames
    // and 255 on the sixteenth, and fading back takes 16 frames as well.
    recomp::set(rdram, viewport, race::game_viewport::dim_alpha,
                (int16_t)((flags & state_flag::viewport_fade) ? std::min(fade + 16, 255) : std::max(fade - 16, 0)));

    const int32_t dx =
        sub32(recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, racer, rp::previous_position[0]));
    const int32_t dz =
        sub32(recomp::get(rdram, racer, rp::position[2]), recomp::get(rdram, racer, rp::previous_position[2]));
    // The squares need 64 bits, since a difference of 0x10000 already overflows 32 when squared.
    // Even two extreme differences sum to 2^63, which still fits unsigned.
    const uint64_t squares = (uint64_t)((int64_t)dx * dx) + (uint64_t)((int64_t)dz * dz);
    recomp::set(rdram, racer, rp::frame_speed_xz, recomp::call(rdram, ctx, integerSquareRoot64, squares));
    recomp::set(rdram, racer, rp::base_height,
                sub32(recomp::get(rdram, racer, rp::position[1]), speed::base_height_offset));
    // Copied after the handler has run, so changes it made to the velocity are included.
    recomp::set(rdram, racer, rp::collision_velocity_x, recomp::get(rdram, racer, rp::velocity[0]));
    recomp::set(rdram, racer, rp::collision_velocity_z, recomp::get(rdram, racer, rp::velocity[2]));
    count_down<int16_t>(rdram, racer, rp::item_steal_cooldown_frames);

    // This comes after the mode handler, so the fan's sound replaces the one chosen by
    // updateRacePlayerMotionFeedback in the same frame.
    const int16_t fan = recomp::get(rdram, racer, rp::speed_fan_frames);
    if (fan != 0) {
        recomp::set(rdram, racer, rp::board_sound_kind, 7);
        recomp::set(rdram, racer, rp::board_sound_volume, 127);
        recomp::set(rdram, racer, rp::board_sound_pitch, 0.0f);
        // The rumble is renewed on each frame while the counter is at least 221, so it covers only
        // the high part of the count.
        if (fan >= 221) {
            recomp::set(rdram, racer, rp::rumble_frames, 2);
            recomp::set(rdram, racer, rp::rumble_kind, 0);
        }
    }

    count_down<int16_t>(rdram, racer, rp::protection_frames);
    constexpr uint32_t unprotected =
        state_flag::weakened | state_flag::hit_reaction | state_flag::no_finish | state_flag::finished;
    // Any one of these states ends the protection at once instead of letting it run out.
    if (recomp::get(rdram, racer, rp::state_flags) & unprotected) recomp::set(rdram, racer, rp::protection_frames, 0);

    // The window does not shrink during the start hold; its count begins when the hold is lifted.
    if ((recomp::get(rdram, race::flow_result_word) & input::start_hold) == 0)
        count_down<uint8_t>(rdram, racer, rp::start_window_frames);
}

} // namespace

// The passes are kept apart on purpose: all input is read before any racer moves, and collisions
// and rankings run only when the racers being updated have finished their frame.
GAME_FUNC_ALTERED(0x8008C704, updateRacePlayers) {
    // The volume is cleared before the pause test, so the boards fall silent during a pause. In a
    // running race, a mode that does not ask for feedback leaves its racer silent as well.
    for (uint32_t i = 0; i < racer_count; i++) recomp::set(rdram, racer_address(i), rp::board_sound_volume, 0);
    if (recomp::get(rdram, race::pause_flag) != 0) return;
    for (uint32_t i = 0; i < racer_count; i++) recomp::call(rdram, ctx, updateRacePlayerInput, racer_address(i));
    recomp::call(rdram, ctx, updateRacePlayerRankDisplay);
    // Mended: the game updates as many records as the count says, so a count
    // above 4 ran records past the four; here it counts as 4.
    for (uint32_t i = 0; i < std::min<uint32_t>(recomp::get(rdram, race::racer_count), racer_count); i++)
        recomp::call(rdram, ctx, updateRacePlayer, racer_address(i));
    recomp::call(rdram, ctx, resolveRacePlayerBodyCollisions);
    recomp::call(rdram, ctx, updateRacePlayerRankings);
}

// Builds up the frame in a fixed order: the surface and its push, the measured velocity, the speed
// limit, and then the mode handler, which can rely on all of them. The bookkeeping comes last
// because it measures what the handler did.
GAME_FUNC_ALTERED(0x8008C7D0, updateRacePlayer) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    // Saved before the lookup below overwrites it, so later steps can tell that the surface has
    // changed.
    recomp::set(rdram, racer, rp::previous_surface_type, recomp::get(rdram, racer, rp::surface_type));
    recomp::set(rdram, racer, rp::projectile_hit_list, 0);

    const int16_t hint = recomp::get(rdram, racer, rp::surface_index);
    uint8_t type =
        (uint8_t)recomp::call(rdram, ctx, getRaceCourseSurfaceType, hint, recomp::get(rdram, racer, rp::position[0]),
                              recomp::get(rdram, racer, rp::position[2]));
    // A trigger volume overrides the looked-up surface with type 11. That lies outside 17..24, so
    // such a racer is not pushed either.
    if (recomp::get(rdram, racer, rp::state_flags) & state_flag::trigger_volume) type = 11;
    recomp::set(rdram, racer, rp::surface_type, type);

    if (type >= 17 && type <= 24 && (recomp::get(rdram, racer, rp::state_flags) & state_flag::no_surface_push) == 0)
        push_along_surface(rdram, ctx, racer, type);

    // Computed after the push, so it matches the moved position, though the surface index is still
    // the one read above. The sign is turned round here, and the rankings use the result as their
    // minor key, where larger is further ahead.
    recomp::set(
        rdram, racer, rp::surface_progress,
        sub32(0, recomp::call(rdram, ctx, projectRaceCourseSurfaceProgress, hint,
                              recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, racer, rp::position[2]))));

    start_frame_velocity(rdram, racer);

    // The limit passes through the racer record because resolveRacePlayerHitReactions receives
    // only the racer; catch_up then works on the value read back.
    recomp::set(rdram, racer, rp::target_max_speed, base_limit(rdram, racer));
    recomp::call(rdram, ctx, resolveRacePlayerHitReactions, racer);
    const int32_t t = catch_up(rdram, racer, recomp::get(rdram, racer, rp::target_max_speed));
    recomp::set(rdram, racer, rp::target_max_speed, t);
    const int32_t m = recomp::get(rdram, racer, rp::max_speed);
    // The effective limit follows the target by at most one step per frame, up or down, so even a
    // sudden cut in the target slows the racer gradually.
    recomp::set(rdram, racer, rp::max_speed,
                add32(m, std::clamp(sub32(t, m), -speed::max_speed_step, speed::max_speed_step)));

    // Cleared just before the handler, so a pose lasts only while it is set again each frame.
    recomp::set(rdram, racer, rp::state_flags, recomp::get(rdram, racer, rp::state_flags) & ~state_flag::trick_pose);
    if (is_computer(rdram, racer)) recomp::call(rdram, ctx, updateRacePlayerCheckpointEvents, racer);
    count_down<int16_t>(rdram, racer, rp::effect_countdown_578);

    call_mode_handler(rdram, ctx, racer);
    end_of_frame(rdram, ctx, racer);
}

// Derives the board sound from how far the movement points away from the racer's yaw, and from the
// speed. The results can still be replaced by the fan sound in end_of_frame.
GAME_FUNC(0x8008CF10, updateRacePlayerMotionFeedback) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t a = recomp::call(
        rdram, ctx, calculateFixedAngleFromDeltaXZ,
        sub32(recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, racer, rp::previous_position[0])),
        sub32(recomp::get(rdram, racer, rp::position[2]), recomp::get(rdram, racer, rp::previous_position[2])));
    // The mask wraps the difference into 0..4095. The two folds then reduce it to 0..1024, so left
    // and right slides, and riding forwards or backwards, sound alike: 2300 becomes 1796 and then
    // 252.
    int32_t d = (a - recomp::get(rdram, racer, rp::yaw)) & 0xFFF;
    if (d > 2048) d = 4096 - d;
    if (d > 1024) d = 2048 - d;
    float pitch = (float)((double)(float)-d / recomp::get(rdram, board_sound_pitch_divisor));
    // Speed is written in end_of_frame, so a call from a mode handler sees the previous frame's
    // value. The volume reaches its cap of 127 from 0x7F000 upwards.
    int16_t volume = (int16_t)(recomp::get(rdram, racer, rp::frame_speed_xz) >> 12);
    if (volume >= 128) volume = 127;
    int16_t kind = 3;
    const uint8_t surface = recomp::get(rdram, racer, rp::surface_type);
    switch (recomp::call(rdram, ctx, getRaceItemEffectType, (int32_t)surface)) {
    case 1:
        kind = 30;
        volume = 127;
        pitch = 0.0f;
        break;
    case 2:
        kind = 4;
        break;
    case 3:
        kind = 5;
        break;
    case 4:
        kind = 4;
        pitch = 0.0f;
        if (surface == 13) {
            kind = 6;
            // Volume above 80 means a speed of at least 0x51000, so slow riding on this surface
            // gives the sound without the rumble.
            if (volume > 80) {
                recomp::set(rdram, racer, rp::rumble_frames, 2);
                recomp::set(rdram, racer, rp::rumble_kind, 1);
            }
        }
        break;
    default:
        break;
    }
    // Only the kind is overridden; the volume and pitch chosen above stay.
    if (recomp::get(rdram, racer, rp::state_flags) & state_flag::trigger_volume) kind = 4;
    recomp::set(rdram, racer, rp::board_sound_pitch, pitch);
    recomp::set(rdram, racer, rp::board_sound_volume, volume);
    recomp::set(rdram, racer, rp::board_sound_kind, kind);
}
