// The trigger-volume ride (mode 29): while a course trigger volume holds the
// racer (bit 0x2000000, set by the volume every frame) it keeps its speed on
// the heading and pitch the volume imposes; once the volume lets go the
// post-update throws it into a plain jump and pays the ride's bonus.
#include <algorithm>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/rankings.hpp"
#include "game/racers/rides.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
namespace flag = state_flag;
namespace race = drimzel::race;
namespace tr = trigger_ride;

// Runs the ride for one frame. mode_step 0 marks the first, which clears what the previous mode
// left in the shared parameters, trick, grab and lean fields and starts the entry clip; the same
// call then goes on to move the racer.
GAME_FUNC(0x8008DAF0, updateRacePlayerMode29Crash) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::mode_step) == 0) {
        recomp::set(rdram, racer, rp::mode_step, (int16_t)1);
        set_flags(rdram, racer, flags(rdram, racer) & ~flag::no_surface_push);
        recomp::set(rdram, racer, rp::mode_param0, 0);
        recomp::set(rdram, racer, rp::mode_param1, 0);
        recomp::set(rdram, racer, rp::trick_substate, (int16_t)0);
        recomp::set(rdram, racer, rp::grab_buttons, (int16_t)0);
        recomp::set(rdram, racer, rp::lean_pose, (int16_t)0);
        recomp::set(rdram, racer, rp::steer_smoothed, (int8_t)0);
        set_clip(rdram, ctx, racer, tr::clip_enter);
    }
    fall(rdram, racer, recomp::get(rdram, racer, rp::gravity));
    int16_t heading = recomp::get(rdram, racer, rp::trigger_heading);
    int16_t pitch = recomp::get(rdram, racer, rp::trigger_pitch);
    // Riding backwards turns the heading by 0x800, half of the 0x1000 range the pitch mask keeps,
    // and mirrors the pitch. A pitch of 0x100 becomes -0x100; one of -0x100 is masked to 0xF00 and
    // becomes -0xF00, the same angle as 0x100.
    if (fakie(rdram, racer)) {
        heading = (int16_t)(heading + 0x800);
        pitch = (int16_t) - (pitch & 0xFFF);
    }
    recomp::set(rdram, racer, rp::yaw, heading);
    recomp::set(rdram, racer, rp::pitch, pitch);
    lean_to(rdram, ctx, racer, 0, 0);
    // The speed limit is applied before move, so the position never advances on an unclamped
    // velocity.
    recomp::call(rdram, ctx, clampRacePlayerVectorXZSpeed, rp::velocity.address(racer), racer);
    move(rdram, racer);
    // When a clip ends, the ride clip is set and stepped at once, so the new clip already advances
    // in this frame. The same branch restarts the ride clip each time it runs out.
    if (recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer) != 0) {
        set_clip(rdram, ctx, racer, tr::clip_ride);
        recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer);
    }
    // Written again every frame, so the countdown cannot run out during the ride.
    recomp::set(rdram, racer, rp::effect_countdown_578, tr::cooldown);
    recomp::call(rdram, ctx, updateRacePlayerMotionFeedback, racer);
    if (recomp::get(rdram, racer, rp::voice_cue_request) != 0) voice(rdram, ctx, racer, tr::hit_voice);
}

// Surface contact is updated first, then the volume's flag decides: while it is set the ride goes
// on. Once it is clear, the racer enters the jump mode in the same call that pays the bonus,
// whatever the game mode, so a ride pays once.
GAME_FUNC(0x80097910, updateRacePlayerPostUpdateMode29) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, updateRacePlayerSurfaceContact, racer);
    if (flags(rdram, racer) & flag::trigger_volume) return;
    enter_mode(rdram, racer, mode::jump);
    const uint8_t game_mode = recomp::get(rdram, race::game_mode);
    if (game_mode == race::mode_challenge &&
        recomp::get(rdram, race::race_type) == trick_score::trick_attack_race_type) {
        // The doubling is done in 32 bits and capped before narrowing: 20000 points would double
        // to 40000, past the int16_t limit of 32767. With no points yet the total stays 0, but the
        // popup and sound still come.
        const int32_t doubled = 2 * (int32_t)recomp::get(rdram, racer, rp::trick_attack_points);
        recomp::set(rdram, racer, rp::trick_attack_points, (int16_t)std::min(doubled, tr::max_trick_points));
        recomp::call(rdram, ctx, createCallbackTaskPreservingArgs, race::vram::initRaceUiCrashScorePopup, 0, 100);
        recomp::call(rdram, ctx, enqueueSoundEffect, tr::bonus_sound, tr::bonus_sound_priority);
    }
    if (game_mode == race::mode_race) {
        recomp::call(rdram, ctx, addRacePlayerScore, racer, tr::bonus);
        const GameAddr camera = race::camera_address(recomp::get(rdram, racer, rp::racer_index));
        // The score is added for any racer, but the popup and sound need that racer's own camera
        // to be active.
        if (recomp::get(rdram, camera, race::race_camera::active) != 0) {
            recomp::call(rdram, ctx, spawnRaceUiScorePopup, tr::bonus,
                         (int32_t)recomp::get(rdram, racer, rp::racer_index));
            recomp::call(rdram, ctx, enqueueSoundEffect, tr::bonus_sound, tr::bonus_sound_priority);
        }
    }
}
