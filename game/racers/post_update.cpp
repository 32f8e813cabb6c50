// The pass after every racer has moved: each racer's post-update through the
// game's table by mode (ground contact, leaving the ground, the landing, a
// course object taking the racer, the crouch blend), the edge sprays, the
// final lap, the collision volumes and rumble; then the speed fan, the
// looping board sound, the drawn position and the draw requests. Also the
// landing thump.
#include <algorithm>
#include <atomic>

#include "drimzel/log.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/random.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/session.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_draw.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/rankings.hpp"
#include "game/racers/surface_contact.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
namespace flag = state_flag;
namespace race = drimzel::race;

namespace {

// Non-zero when the racer has no ground under it.
bool in_the_air(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    return recomp::call(rdram, ctx, updateRacePlayerSurfaceContact, racer) != 0;
}

bool course_object_takes(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    return recomp::call(rdram, ctx, tryStartRacePlayerCourseObjectMode,
                        (int16_t)recomp::get(rdram, racer, rp::racer_index)) != 0;
}

// The crouch pose from the height above the ground: frame 0 at 0x60000,
// 256 on the ground, negative above.
void crouch_blend(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    const int32_t frame = recomp::div_s32(
        sub32(landing::crouch_clearance, recomp::get(rdram, racer, rp::ground_clearance)), landing::crouch_divisor);
    recomp::call(rdram, ctx, interpolateRaceMotionJointAnimationFrame, racer, 0, frame, landing::crouch_frames);
}

// Modes 0 and 2: off the ground into mode 22, or onto a course object.
void leave_ground(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    if (in_the_air(rdram, ctx, racer)) {
        enter_mode(rdram, racer, mode::airborne);
        set_flags(rdram, racer, flags(rdram, racer) | flag::no_surface_push);
    } else if (course_object_takes(rdram, ctx, racer)) {
        enter_mode(rdram, racer, mode::course_object);
    }
    crouch_blend(rdram, ctx, racer);
}

void score_and_thump(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::call(rdram, ctx, updateRacePlayerVoiceSounds, racer);
    recomp::call(rdram, ctx, updateRacePlayerLoopingSound, racer);
}

// The landing's first steps, shared by the plain airborne modes and the
// aerial tricks; true when the frame is decided (still flying, the grace
// contact, a failed landing, a course object).
bool land(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    if (in_the_air(rdram, ctx, racer)) return true;
    const uint32_t f = flags(rdram, racer);
    if (f & flag::takeoff_grace) {
        set_flags(rdram, racer, f & ~flag::takeoff_grace);
        return true;
    }
    if (f & flag::trick_pose) {
        set_flags(rdram, racer, f & ~(flag::no_surface_push | flag::takeoff_grace));
        recomp::set(rdram, racer, rp::trick_attack_count, (int8_t)0);
        enter_mode(rdram, racer, mode::failed_landing);
        voice(rdram, ctx, racer, landing::failed_voice);
        return true;
    }
    set_flags(rdram, racer, f & ~(flag::trick_pose | flag::no_surface_push | flag::takeoff_grace));
    if (course_object_takes(rdram, ctx, racer)) {
        enter_mode(rdram, racer, mode::course_object);
        score_and_thump(rdram, ctx, racer);
        return true;
    }
    return false;
}

void land_scored(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    enter_mode(rdram, racer, mode::grounded);
    recomp::set(rdram, racer, rp::landing_recovery, landing::recovery_frames);
    score_and_thump(rdram, ctx, racer);
}

// The racer's two edge sprays, a random number drawn before each.
void edge_sprays(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    if ((recomp::get(rdram, race::flow_result_word) & landing::freeze_racers) != 0) return;
    if ((flags(rdram, racer) & (flag::finished | flag::no_finish)) != 0 || is_ghost(rdram, racer)) return;
    const uint32_t contact = recomp::get(rdram, racer, rp::corner_contact_bits);
    const int16_t surface = (int16_t)recomp::get(rdram, racer, rp::surface_type);
    for (uint32_t pair = 0; pair < 2; pair++) {
        if ((contact & (pair == 0 ? landing::first_edge_pair : landing::second_edge_pair)) == 0) continue;
        const uint32_t a = 6 * pair, b = 6 * pair + 3; // first coordinates of the pair's two corners
        recomp::call(rdram, ctx, randomNextMain);
        recomp::call(rdram, ctx, spawnRaceItemTrackSparkBurst, rp::corner_points[a].address(racer),
                     rp::corner_points[b].address(racer), rp::previous_corner_points[a].address(racer),
                     rp::previous_corner_points[b].address(racer), surface);
    }
}

// At most the four records.
uint32_t racers_in_race(uint8_t* rdram) {
    const int8_t n = (int8_t)recomp::get(rdram, race::racer_count);
    return n <= 0 ? 0u : std::min<uint32_t>((uint32_t)n, racer_count);
}

std::atomic<bool> reported_bad_mode{false};

} // namespace

// Mended: the game runs as many records as the signed count says, so a
// count above 4 ran records past the four; here it counts as 4.
GAME_FUNC_ALTERED(0x80096E3C, updateRacePlayersPostUpdate) {
    const uint32_t n = racers_in_race(rdram);
    if (!race::paused(rdram))
        for (uint32_t i = 0; i < n; i++) recomp::call(rdram, ctx, updateRacePlayerPostUpdate, racer_address(i));
    for (uint32_t i = 0; i < n; i++) recomp::call(rdram, ctx, updateSpeedFanEffect, racer_address(i));
    for (uint32_t i = 0; i < n; i++) {
        const GameAddr racer = racer_address(i);
        const bool ghost = is_ghost(rdram, racer);
        recomp::call(rdram, ctx, enqueuePlayerLoopingPositionalSoundRequest,
                     recomp::get(rdram, racer, rp::board_sound_kind), rp::position.address(racer),
                     ghost ? (int16_t)0 : recomp::get(rdram, racer, rp::board_sound_volume), landing::loop_priority,
                     recomp::get(rdram, racer, rp::board_sound_pitch), (int16_t)i);
        for (uint32_t k = 0; k < 3; k++)
            recomp::set(rdram, racer, rp::draw_position[k], recomp::get(rdram, racer, rp::position[k]));
        recomp::set(rdram, racer, rp::draw_position[1],
                    add32(add32(recomp::get(rdram, racer, rp::draw_position[1]),
                                sub32(recomp::get(rdram, racer, rp::corner_lift),
                                      recomp::get(rdram, racer, rp::ground_clearance))),
                          landing::draw_lift));
        if (!ghost) {
            recomp::call(rdram, ctx, addRenderCallback, draw::model_queue, draw::vram::drawRacePlayerModel, racer);
            recomp::call(rdram, ctx, addRenderCallback, draw::shadow_queue, draw::vram::drawRacePlayerGroundShadow,
                         racer);
        } else {
            recomp::call(rdram, ctx, addRenderCallback, draw::shadow_queue, draw::vram::drawRaceGhostPlayerModel,
                         racer);
        }
    }
}

// Mended: the game calls the table's word for any `mode`, so a mode past 57
// called a word beyond the table as a function; here no post-update runs
// for it (the shared work still does) and the racer is reported once.
GAME_FUNC_ALTERED(0x80097038, updateRacePlayerPostUpdate) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t m = recomp::get(rdram, racer, rp::mode);
    if (m < 0 || m >= (int16_t)post_updates.count) {
        if (!reported_bad_mode.exchange(true))
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] updateRacePlayerPostUpdate: racer %u has mode %d outside 0..57; no "
                                  "post-update is called (reported once)",
                                  recomp::get(rdram, racer, rp::racer_index), m);
    } else {
        recomp::call_address(rdram, ctx, recomp::get(rdram, post_updates[(uint32_t)m]), racer);
    }
    edge_sprays(rdram, ctx, racer);
    recomp::call(rdram, ctx, updateRacePlayerFinalLapStatus, racer);
    recomp::call(rdram, ctx, resolveRacePlayerCollisionVolumes, racer);
    recomp::call(rdram, ctx, updateRacePlayerRumble, racer);
}

GAME_FUNC(0x80097144, updateRacePlayerPostUpdateNoop) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    in_the_air(rdram, ctx, racer);
}

GAME_FUNC(0x80097164, updateRacePlayerPostUpdateCourseObject) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::mode_step) < landing::ride_alignment_steps) {
        recomp::call(rdram, ctx, updateRacePlayerGroundAlignment, racer);
        return;
    }
    recomp::set(rdram, racer, rp::corner_lift, 0);
    recomp::call(rdram, ctx, updateRacePlayerProjectedPosition, racer);
    recomp::set(rdram, racer, rp::ground_clearance, landing::ride_clearance);
}

GAME_FUNC(0x800971B8, updateRacePlayerPostUpdateMode00) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    leave_ground(rdram, ctx, racer);
}

GAME_FUNC(0x8009759C, updateRacePlayerLoopingSound) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t fall = sub32(0, recomp::get(rdram, racer, rp::velocity[1])) >> landing::thump_shift;
    const int16_t volume =
        (int16_t)std::clamp(fall, (int32_t)landing::thump_min_volume, (int32_t)landing::thump_max_volume);
    recomp::set(rdram, racer, rp::rumble_frames, landing::thump_rumble_frames);
    recomp::set(rdram, racer, rp::rumble_kind, landing::thump_rumble_pattern);
    if (!is_ghost(rdram, racer))
        recomp::call(rdram, ctx, enqueuePositionalSoundEffect, landing::thump_sound, rp::position.address(racer),
                     volume, landing::thump_priority);
}

GAME_FUNC(0x8009762C, updateRacePlayerPostUpdateMode22) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (land(rdram, ctx, racer)) return;
    if (recomp::get(rdram, racer, rp::trick_substate) == 0) {
        // No grab was begun: mode 0 without its entry frame, no score.
        enter_mode(rdram, racer, mode::grounded, 1);
        recomp::set(rdram, racer, rp::landing_recovery, landing::recovery_frames);
        recomp::call(rdram, ctx, updateRacePlayerLoopingSound, racer);
        return;
    }
    land_scored(rdram, ctx, racer);
}

GAME_FUNC(0x80097744, updateRacePlayerPostUpdateAirborneTrick) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (land(rdram, ctx, racer)) return;
    land_scored(rdram, ctx, racer);
}

GAME_FUNC(0x8009782C, updateRacePlayerPostUpdateAirborneLaunch) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    leave_ground(rdram, ctx, racer);
}

GAME_FUNC(0x800978C0, updateRacePlayerPostUpdateNudge) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const bool air = in_the_air(rdram, ctx, racer); // the contact renews bit 0x1
    const uint32_t f = flags(rdram, racer);
    set_flags(rdram, racer, air ? f | flag::no_surface_push : f & ~flag::no_surface_push);
}

GAME_FUNC(0x80097A14, updateRacePlayerPostUpdateAttack) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    in_the_air(rdram, ctx, racer);
    if (recomp::get(rdram, racer, rp::mode_step) < landing::attack_blend_steps) crouch_blend(rdram, ctx, racer);
}
