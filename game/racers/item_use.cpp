// Item and action use: players fire the held item and the shields with Z and
// the action with B; computer racers test by chance every eleventh frame,
// and for an item also look for a human racer ahead. A use is consumed only
// when its task was created.
#include <cstdint>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/random.hpp"
#include "game/items/effects.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_update.hpp"
#include "mode_steps.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::GameAddr;
using steps::is_computer;
using rp = race_player;

namespace {

// A computer's chance test: counts the cooldown down, or restarts it and
// draws. True when the draw is within the chance.
bool computer_chance(uint8_t* rdram, recomp_context* ctx, GameAddr racer, recomp::Field<uint8_t> cooldown,
                     recomp::Field<uint8_t> chance) {
    const uint8_t left = recomp::get(rdram, racer, cooldown);
    if (left != 0) {
        recomp::set(rdram, racer, cooldown, (uint8_t)(left - 1));
        return false;
    }
    recomp::set(rdram, racer, cooldown, use::computer_cooldown);
    const int32_t b = recomp::call(rdram, ctx, randomNextMain);
    return (int32_t)recomp::get(rdram, racer, chance) >= b;
}

// Any of the four records, active or not, that is not a computer racer and
// lies within reach and less than 512 either way off the heading.
bool human_ahead(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    const int32_t x = recomp::get(rdram, racer, rp::position[0]);
    const int32_t z = recomp::get(rdram, racer, rp::position[2]);
    const int32_t yaw = recomp::get(rdram, racer, rp::yaw);
    for (uint32_t i = 0; i < racer_count; i++) {
        const GameAddr other = racer_address(i);
        if (is_computer(rdram, other)) continue;
        const int32_t dx = recomp::sub32(recomp::get(rdram, other, rp::position[0]), x);
        const int32_t dz = recomp::sub32(recomp::get(rdram, other, rp::position[2]), z);
        if (dx < -use::target_reach || dx > use::target_reach || dz < -use::target_reach || dz > use::target_reach)
            continue;
        const int32_t off = (recomp::call(rdram, ctx, calculateFixedAngleFromDeltaXZ, dx, dz) - yaw) & 0xFFF;
        if (off < use::target_half_angle || off > 4096 - use::target_half_angle) return true;
    }
    return false;
}

// The projectile task and, when it was created, the launch effect. True
// when the use is taken.
bool launch(uint8_t* rdram, recomp_context* ctx, GameAddr racer, uint32_t entry) {
    const uint16_t index = recomp::get(rdram, racer, rp::racer_index);
    const GameAddr task = (GameAddr)recomp::call(rdram, ctx, createCallbackTaskWithUserIdPreservingArgs, entry,
                                                 (int32_t)index + 1, use::projectile_priority, (int32_t)index);
    if (task == 0) return false;
    recomp::call(rdram, ctx, createCallbackTaskWithUserIdPreservingArgs, entry::initRacePlayerShockEffect,
                 use::shock_category, use::shock_priority, (int32_t)index);
    return true;
}

} // namespace

GAME_FUNC(0x800849E0, updateRacePlayerItemEffectUse) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    bool fire;
    if (!is_computer(rdram, racer)) {
        fire = (recomp::get(rdram, racer, rp::pressed_input) & input::button_z) != 0;
    } else {
        fire = computer_chance(rdram, ctx, racer, rp::computer_item_cooldown, rp::computer_item_chance);
        if (fire && recomp::get(rdram, racer, rp::item_count) != 0) {
            fire = human_ahead(rdram, ctx, racer);
            if (fire) recomp::set(rdram, racer, rp::computer_item_cooldown, use::computer_fired_cooldown);
        }
    }
    if (!fire) return;

    const uint8_t count = recomp::get(rdram, racer, rp::item_count);
    const uint8_t kind = recomp::get(rdram, racer, rp::item_kind);
    if (count != 0 && kind >= 1 && kind <= use::item_kind_count &&
        launch(rdram, ctx, racer, entry::item_projectiles[kind - 1u])) {
        recomp::set(rdram, racer, rp::item_count, (uint8_t)(count - 1));
        if (count == 1) recomp::set(rdram, racer, rp::item_kind, 0);
    }
    const int16_t shields = recomp::get(rdram, racer, rp::shield_count);
    if (shields != 0 && launch(rdram, ctx, racer, entry::initShieldProjectile))
        recomp::set(rdram, racer, rp::shield_count, (int16_t)(shields - 1));
}

GAME_FUNC(0x80084D74, updateRacePlayerActionEffectUse) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const uint8_t kind = recomp::get(rdram, racer, rp::action_kind);
    const bool computer = is_computer(rdram, racer);
    bool fire;
    if (!computer) {
        fire = (recomp::get(rdram, racer, rp::pressed_input) & input::button_b) != 0;
    } else {
        fire = computer_chance(rdram, ctx, racer, rp::computer_action_cooldown, rp::computer_action_chance);
        if (kind == action::protection) fire = recomp::get(rdram, racer, rp::homing_mark) != 0;
    }
    if (!fire || kind == 0) return;

    const uint16_t index = recomp::get(rdram, racer, rp::racer_index);
    switch (kind) {
    case action::speed_fan:
        if (recomp::get(rdram, racer, rp::speed_fan_frames) != 0) return; // kept for later
        recomp::call(rdram, ctx, startSpeedFanEffect, racer);
        break;
    case action::sparkle:
        recomp::call(rdram, ctx, spawnRacePlayerSparkleEffect, (int16_t)index);
        break;
    case action::ghost_slowdown:
        recomp::call(rdram, ctx, spawnGhostSlowdownTargets, (int16_t)index);
        break;
    case action::falling_projectile:
        recomp::call(rdram, ctx, createCallbackTaskWithUserIdPreservingArgs, entry::initFallingActionProjectile,
                     use::falling_category, use::falling_priority, (int32_t)index);
        break;
    case action::forward_projectile:
        if (!computer)
            recomp::call(rdram, ctx, createCallbackTaskWithUserIdPreservingArgs,
                         entry::initForwardActionProjectileEffect, use::forward_category, use::forward_priority,
                         (int32_t)index);
        break;
    case action::protection:
        if (recomp::get(rdram, racer, rp::protection_frames) != 0) return; // kept for later
        recomp::set(rdram, racer, rp::protection_frames, use::protection_frames);
        recomp::call(rdram, ctx, enqueuePositionalSoundEffect, use::protection_sound, rp::position.address(racer),
                     use::protection_sound_volume, use::protection_sound_priority);
        break;
    default:
        return; // kinds 7 and up are kept and never used
    }
    recomp::set(rdram, racer, rp::action_kind, 0);
}
