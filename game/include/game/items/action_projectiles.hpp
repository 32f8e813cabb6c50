// The two actions racers drop instead of firing: the falling obstacle (the
// action of kind 4), which pops up from the racer's body, falls straight
// down and lies on the ground as a trap, and the score stealer (kind 5),
// an animated sprite that lands on its owner, hops, drains the other
// racers' scores into the owner's and flies away.
#pragma once

#include <cstdint>

#include "game/items/effects.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::items {

// ---- The falling obstacle ----

// `FallingActionProjectile`: user id the owner's racer index.
struct falling_projectile : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto matrix = data_field<uint32_t>(0x0C);
    static constexpr auto vertical_speed = data_field<int32_t>(0x14); // up is positive
    static constexpr auto image = data_field<uint32_t>(0x18);
    static constexpr auto palette = data_field<uint32_t>(0x1C);
    static constexpr auto protection = data_field<int16_t>(0x20);      // falling frames the owner is spared
    static constexpr auto ground_lifetime = data_field<int16_t>(0x22); // landed updates left
    static constexpr auto surface_hint = data_field<int16_t>(0x28);
    static constexpr auto rebuild = data_field<uint8_t>(0x2A);

    static constexpr int16_t start_protection = 60;
    static constexpr int16_t start_ground_lifetime = 1800;
    static constexpr int32_t launch_speed = 0x30000;   // 3.0 up
    static constexpr int32_t gravity = 0x6000;         // 0.375 a frame
    static constexpr int32_t resting_height = 0x30000; // 3.0 above the surface
    static constexpr int32_t hit_radius = 0x30000;
    static constexpr uint16_t hit_bits = 0x0400; // the racers' trip
    static constexpr int16_t launch_sound = 106;
    static constexpr int16_t hit_sound = 20;
    static constexpr int16_t impact_kind = 1;
    static constexpr int16_t blinking_below = 31; // ground lifetime below which odd draws only show it
    static constexpr uint32_t sprite = 2;         // in the effect sprites
    static constexpr int32_t sprite_edge = 16;
    static constexpr int32_t priority = 60; // the racers create it: category 0, user id the owner
};
constexpr uint32_t falling_projectile_queue = render::queue_3d(1); // 0x801248A4
constexpr uint32_t falling_projectile_quad = 0x800D4620u;          // four vertices

// ---- The score stealer ----

// `RaceUiProjectile`: user id the owner's racer index. It rides on its
// owner: every update places it at the offset turned by the owner's
// angles, plus the anchor point, plus (falling, hopping, flying away) its
// height.
struct score_stealer : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto offset = data_array<int32_t, 3>(0x0C); // in the owner's frame
    static constexpr auto frame = data_field<uint32_t>(0x18);    // the current animation frame
    static constexpr auto counter = data_field<uint16_t>(0x1C);  // steps left; bit 15: the last frame
    static constexpr auto events = data_field<uint16_t>(0x1E);   // the current frame's, a working copy
    static constexpr auto matrix = data_field<uint32_t>(0x20);
    static constexpr auto palette = data_field<uint32_t>(0x28);
    static constexpr auto image = data_field<uint32_t>(0x2C);
    static constexpr auto height = data_field<int32_t>(0x38);
    static constexpr auto vertical_speed = data_field<int32_t>(0x3C);
    static constexpr auto rebuild = data_field<uint8_t>(0x40);

    static constexpr int32_t offset_y = 0x280000;     // 40.0 up the owner's axis
    static constexpr int32_t start_height = 0x300000; // 48.0; above it the fly-away ends
    static constexpr int32_t gravity = 0x10000;       // 1.0 a frame
    static constexpr int32_t hop_speed = 0x50000;     // 5.0
    static constexpr int32_t steal_amount = 166;      // from each victim a frame
    static constexpr int16_t start_sound = 102;
    static constexpr int16_t hop_landing_sound = 104;
    static constexpr int16_t event_sound = 105;
    static constexpr int16_t fly_away_sound = 106;
    static constexpr int32_t priority = 3; // the racers create it: category 0, user id the owner
};

// `RaceUiProjectileFrame`: 6 bytes, consecutive in the animation table.
struct stealer_frame : recomp::Record<6> {
    static constexpr auto count = field<uint16_t>(0); // bits 0..14 steps; bit 15 the last frame
    static constexpr auto events = field<uint16_t>(2);
    static constexpr auto sprite = field<uint16_t>(4); // in the item sprites
};
namespace stealer {
constexpr uint32_t animation = 0x800D6520u; // the first frame
constexpr uint16_t last_frame = 0x8000;
constexpr uint16_t steps = 0x7FFF;
constexpr uint16_t fly_away_event = 0x0001; // in the steal
constexpr uint16_t wide_event = 0x0004;     // drawn 64 × 32
constexpr uint16_t sound_event = 0x0008;    // sound 105 once, in the steal
constexpr uint32_t render_list = 0x800D6270u;
constexpr uint32_t quad = 0x800D64A0u;      // 32 × 32
constexpr uint32_t wide_quad = 0x800D64E0u; // 64 × 32
constexpr int32_t sprite_height = 32;
constexpr uint32_t queue = queue::shock; // 0x801248C8
} // namespace stealer

// Host addresses of the states and draws, as tasks and render requests
// store them.
namespace vram {
constexpr uint32_t initFallingActionProjectile = 0x80F1A000u;
constexpr uint32_t updateFallingActionProjectile = 0x80F1A010u;
constexpr uint32_t updateFallingActionProjectileLanded = 0x80F1A020u;
constexpr uint32_t renderFallingActionProjectile = 0x80F1A030u;
constexpr uint32_t initForwardActionProjectileEffect = 0x80F1A040u;
constexpr uint32_t updateRaceUiProjectileInitialFall = 0x80F1A050u;
constexpr uint32_t updateRaceUiProjectileGrounded = 0x80F1A060u;
constexpr uint32_t updateRaceUiProjectileBounceDown = 0x80F1A070u;
constexpr uint32_t updateRaceUiProjectileStealScores = 0x80F1A080u;
constexpr uint32_t updateRaceUiProjectileFlyAway = 0x80F1A090u;
constexpr uint32_t setRaceUiProjectileAnimation = 0x80F1A0A0u;
constexpr uint32_t advanceRaceUiProjectileAnimation = 0x80F1A0B0u;
constexpr uint32_t renderRaceUiProjectile = 0x80F1A0C0u;
} // namespace vram

} // namespace drimzel::items

extern "C" {
void initFallingActionProjectile(uint8_t* rdram, recomp_context* ctx);
void updateFallingActionProjectile(uint8_t* rdram, recomp_context* ctx);
void updateFallingActionProjectileLanded(uint8_t* rdram, recomp_context* ctx);
void renderFallingActionProjectile(uint8_t* rdram, recomp_context* ctx);
void initForwardActionProjectileEffect(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiProjectileInitialFall(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiProjectileGrounded(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiProjectileBounceDown(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiProjectileStealScores(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiProjectileFlyAway(uint8_t* rdram, recomp_context* ctx);
void setRaceUiProjectileAnimation(uint8_t* rdram, recomp_context* ctx);
void advanceRaceUiProjectileAnimation(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiProjectile(uint8_t* rdram, recomp_context* ctx);
}
