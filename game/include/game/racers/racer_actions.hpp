// What a racer does with its controls beyond moving: item and action use
// (the tasks they start), the speed fan beside the board, rumble patterns
// and the trick input of the airborne modes (stick directions and the
// characters' stick gestures).
#pragma once

#include <array>
#include <cstdint>

#include "game/items/action_projectiles.hpp"
#include "game/items/effects.hpp"
#include "game/items/projectiles.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers {

// ---- Items and actions ----

namespace use {
constexpr int32_t projectile_priority = 60; // category racer index + 1
constexpr int32_t shock_category = 5;       // the launch effect on the user
constexpr int32_t shock_priority = 4;
constexpr int32_t falling_category = 0;
constexpr int32_t falling_priority = 60;
constexpr int32_t forward_category = 0;
constexpr int32_t forward_priority = 3;
constexpr uint8_t computer_cooldown = 10;        // frames between a computer's tests
constexpr uint8_t computer_fired_cooldown = 194; // after a computer found a target
constexpr int32_t target_reach = 0x5FFFFFF;      // a target lies within this in x and z
constexpr int32_t target_half_angle = 512;       // and less than this off the heading
constexpr uint8_t item_kind_count = 5;           // kinds 1..5
constexpr int16_t protection_frames = 180;       // action 6
constexpr int16_t protection_sound = 16;
constexpr int16_t protection_sound_volume = 127;
constexpr int16_t protection_sound_priority = 50;
constexpr int16_t fan_frames = 240;
} // namespace use

namespace action {
constexpr uint8_t speed_fan = 1;
constexpr uint8_t sparkle = 2;
constexpr uint8_t ghost_slowdown = 3;
constexpr uint8_t falling_projectile = 4;
constexpr uint8_t forward_projectile = 5;
constexpr uint8_t protection = 6;
} // namespace action

// Entries of the tasks item and action use start. Their game addresses are
// not known: these are the host addresses of the items' functions.
namespace entry {
constexpr uint32_t initWideHomingItemProjectile = items::vram::initWideHomingItemProjectile;
constexpr uint32_t initLongRangeHomingItemProjectile = items::vram::initLongRangeHomingItemProjectile;
constexpr uint32_t initCloseRangeHomingItemProjectile = items::vram::initCloseRangeHomingItemProjectile;
constexpr uint32_t initBouncingItemProjectile = items::vram::initBouncingItemProjectile;
constexpr uint32_t initAreaBlastItemProjectile = items::vram::initAreaBlastItemProjectile;
constexpr uint32_t initShieldProjectile = items::vram::initShieldProjectile;
constexpr uint32_t initRacePlayerShockEffect = items::vram::initRacePlayerShockEffect;
constexpr uint32_t initFallingActionProjectile = items::vram::initFallingActionProjectile;
constexpr uint32_t initForwardActionProjectileEffect = items::vram::initForwardActionProjectileEffect;
// By itemKind - 1.
constexpr std::array<uint32_t, use::item_kind_count> item_projectiles = {
    initWideHomingItemProjectile, initLongRangeHomingItemProjectile, initCloseRangeHomingItemProjectile,
    initBouncingItemProjectile, initAreaBlastItemProjectile};
} // namespace entry

// ---- The speed fan (race_player::speed_fan) ----

namespace fan {
constexpr int16_t off = 0;
constexpr int16_t growing = 1;
constexpr int16_t up = 2;
constexpr int32_t side_offset = 0x300000;
constexpr int16_t turned_yaw = 0x800;
constexpr std::array<int32_t, 3> blade_offset = {0xF0000, 0x230000, 0};
constexpr int16_t spin_step = 0x240;
constexpr int16_t full_scale = 16;
constexpr uint32_t ending_flags = 0x3040; // stateFlags bits that end a fan that is up
constexpr uint32_t queue = 0x801248BCu;   // render callbacks
constexpr int32_t model_slot = 10;        // segment 2
constexpr int32_t texture_slot = 11;      // segment 3
constexpr uint32_t base_list = 0x02002208u;
constexpr uint32_t blade_list = 0x020023A8u;
// The host address of renderSpeedFanEffect, stored in its render callbacks.
constexpr uint32_t render_function = 0x80F58010u;
} // namespace fan

// ---- Rumble ----

namespace rumble {
// `rumblePatternTable`: a byte per step, nonzero = motor on.
constexpr uint32_t pattern(uint8_t kind) {
    return kind == 1 ? 0x800DE560u : kind == 2 ? 0x800DE570u : kind == 3 ? 0x800DE578u : 0x800DE550u;
}
constexpr int16_t short_pattern_steps = 6; // kind 2
} // namespace rumble

// ---- Trick input ----

namespace trick {
constexpr int32_t diagonal_threshold = 26;
constexpr int32_t straight_threshold = 30;
constexpr uint8_t character_count = 6;

// `stickGestureTable`: steps of {s16 direction bits, s16 result}.
struct gesture_step : recomp::Record<4> {
    static constexpr auto direction = field<int16_t>(0);
    static constexpr auto result = field<int16_t>(2);
};
struct Gesture {
    uint32_t table;
    int16_t slot;
};
struct GestureList {
    uint32_t count;
    std::array<Gesture, 6> gestures;
};
// By character, in call order.
constexpr std::array<GestureList, character_count> gestures = {{
    {4, {{{0x800DE590u, 0}, {0x800DE5A0u, 1}, {0x800DE5ACu, 2}, {0x800DE5B4u, 3}}}},
    {6, {{{0x800DE5ECu, 3}, {0x800DE5C0u, 0}, {0x800DE5D0u, 1}, {0x800DE5DCu, 2}, {0x800DE5F4u, 4}, {0x800DE5FCu, 5}}}},
    {5, {{{0x800DE628u, 2}, {0x800DE60Cu, 0}, {0x800DE61Cu, 1}, {0x800DE630u, 3}, {0x800DE640u, 4}}}},
    {4, {{{0x800DE684u, 0}, {0x800DE698u, 1}, {0x800DE6A0u, 2}, {0x800DE6B0u, 3}}}},
    {3, {{{0x800DE6C8u, 0}, {0x800DE6ECu, 1}, {0x800DE6F8u, 2}}}},
    {4, {{{0x800DE708u, 0}, {0x800DE718u, 1}, {0x800DE724u, 2}, {0x800DE768u, 3}}}},
}};
} // namespace trick

} // namespace drimzel::racers

extern "C" {
void updateRacePlayerItemEffectUse(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerActionEffectUse(uint8_t* rdram, recomp_context* ctx);
void startSpeedFanEffect(uint8_t* rdram, recomp_context* ctx);
void updateSpeedFanEffect(uint8_t* rdram, recomp_context* ctx);
void renderSpeedFanEffect(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerRumble(uint8_t* rdram, recomp_context* ctx);
void resetRacePlayerSurfaceCueState(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerSurfaceCue(uint8_t* rdram, recomp_context* ctx);
void advanceRaceSurfaceCueSequence(uint8_t* rdram, recomp_context* ctx);
}
