// The effect actors that follow one racer: the slowing sparkle and the
// ghost slowdown (two action effects), the item-steal trail and the burst
// text particles it bursts into, the fan of an expired speed boost, and the
// three model trails of the hit reactions (heavy knockdown, single trail,
// spin-hit transition). Their records, constants, game data and the
// addresses of their states and draws.
#pragma once

#include <cstdint>

#include "game/items/effects.hpp"
#include "game/racers/race_player.hpp"

namespace drimzel::items {

// The item model display lists these actors draw (segment 2 addresses).
namespace model {
constexpr uint32_t ghost = 0x02002660u;
constexpr uint32_t item_steal_trail = 0x02003870u;
constexpr uint32_t fan_body = 0x02002208u;
constexpr uint32_t fan_blades = 0x020023A8u;
constexpr uint32_t heavy_knockdown_trail = 0x020019C0u;
constexpr uint32_t single_trail = 0x02003538u;
constexpr uint32_t spin_hit_transition = 0x02002490u;
} // namespace model

// The 3D layers they queue on, besides `queue::trail_puff` (0x801248EC).
namespace queue {
constexpr uint32_t model_low = render::queue_3d(2);  // 0x801248B0
constexpr uint32_t model_high = render::queue_3d(3); // 0x801248BC
} // namespace queue

// The racer flag bits (`RacePlayer` +0x2FC) that keep these actors alive.
namespace keep_flag {
constexpr uint32_t finished = 0x40;                // shuts a racer out as the sparkle's new owner
constexpr uint32_t single_trail = 0x2000;          // several hit reactions
constexpr uint32_t item_steal = 0x100000;          // the item-steal mode
constexpr uint32_t heavy_knockdown = 0x400000;     // the spin-hit mode
constexpr uint32_t spin_hit_transition = 0x800000; // the slide mode
} // namespace keep_flag

// ---- What the members share ----

namespace bound {

// Copies the FixedTransform at `from` to `to`.
inline void copy_transform(uint8_t* rdram, uint32_t to, uint32_t from) {
    for (uint32_t off = 0; off < fixed::transform::size; off += 4)
        recomp::store_w(rdram, to + off, recomp::mem_wu(rdram, from + off));
}

// Copies `spriteTransformTemplate` into the FixedTransform at `transform`.
inline void copy_sprite_template(uint8_t* rdram, uint32_t transform) {
    copy_transform(rdram, transform, sprite_transform_template);
}

// Each of the nine rotation entries of the FixedTransform at `transform`
// times `numerator` / `denominator`, truncated toward zero.
inline void scale_rotation(uint8_t* rdram, uint32_t transform, int32_t numerator, int32_t denominator) {
    const uint32_t m = fixed::transform::m.address(transform);
    for (uint32_t k = 0; k < 9; k++) {
        const auto e = fixed::matrix3::elements[k];
        recomp::set(rdram, m, e, (int16_t)recomp::div_s32(recomp::get(rdram, m, e) * numerator, denominator));
    }
}

// The three s32 at `out` = the racer's anchor point (`RacePlayer` +0x28)
// plus (0, lift, 0).
inline void anchor_plus(uint8_t* rdram, uint32_t out, uint32_t racer, int32_t lift) {
    using rp = racers::race_player;
    recomp::store_w(rdram, out, (uint32_t)recomp::get(rdram, racer, rp::draw_position[0]));
    recomp::store_w(rdram, out + 4, (uint32_t)recomp::get(rdram, racer, rp::draw_position[1]) + (uint32_t)lift);
    recomp::store_w(rdram, out + 8, (uint32_t)recomp::get(rdram, racer, rp::draw_position[2]));
}

} // namespace bound

// ---- The slowing sparkle ----

// Rises above the racer who used it, hangs, fades, jumps to a new owner
// (as a rule the best placed) and orbits it for 300 frames, counted in the
// owner's record all that time.
struct sparkle_effect : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto matrix = data_field<uint32_t>(0x0C);
    static constexpr auto orbit_angle = data_field<int16_t>(0x10);
    static constexpr auto palettes = data_array<uint32_t, 4>(0x14);
    static constexpr auto images = data_array<uint32_t, 4>(0x24);
    static constexpr auto distance = data_field<int32_t>(0x34); // above the owner while rising and hanging
    static constexpr auto alpha = data_field<int16_t>(0x38);
    static constexpr auto alpha_step = data_field<int16_t>(0x3A);
    static constexpr auto timer = data_field<int16_t>(0x3C); // hanging, then orbiting
    static constexpr auto scale = data_field<int16_t>(0x3E); // Q12
    static constexpr auto rebuild = data_field<uint8_t>(0x40);
    static constexpr auto owner = data_field<uint8_t>(0x41);
    static constexpr auto frame = data_field<uint8_t>(0x42); // animation frame 0..3

    static constexpr int32_t category = 0;
    static constexpr int32_t priority = 98;
    static constexpr int32_t start_distance = 0x20000; // 2.0, and the rise per frame
    static constexpr int16_t rise_alpha_step = 16;
    static constexpr int16_t fade_alpha_step = -32;
    static constexpr int16_t hang_frames = 20;
    static constexpr int16_t fade_scale_step = 512;
    static constexpr int16_t orbit_frames = 300;
    static constexpr int16_t orbit_scale_step = 256;
    static constexpr int16_t orbit_alpha_step = 16;
    static constexpr int16_t orbit_alpha_high = 224;
    static constexpr int16_t orbit_alpha_low = 64;
    static constexpr int16_t orbit_turn = 96;
    static constexpr int16_t full_scale = 4096;
    static constexpr uint32_t first_sprite = 35; // of the effect sprites, four frames
    static constexpr int16_t sound = 16;         // at the owner, on the start and on the new owner
    static constexpr int16_t new_owner_sound = 83;
    static constexpr int16_t new_owner_sound_priority = 90;
    static constexpr int32_t sprite_edge = 32;
};
constexpr uint32_t sparkle_orbit_offset = 0x800D6110u; // `sparkleOrbitOffset`: three s32
constexpr uint32_t sparkle_render_list = 0x800D60E0u;  // `sparkleRenderStateList`
constexpr uint32_t sparkle_quad = 0x800D60A0u;         // `sparkleQuad`: four vertices

// ---- The ghost slowdown ----

// One per other racer: rises above the user, drops onto its target and
// strikes it once, then drifts away.
struct ghost_slowdown : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto transform = data_field<fixed::transform>(0x0C);
    static constexpr auto matrix = data_field<uint32_t>(0x2C);
    static constexpr auto height = data_field<int32_t>(0x30); // above the racer it follows
    static constexpr auto vertical_speed = data_field<int32_t>(0x34);
    static constexpr auto user = data_field<int16_t>(0x38);
    static constexpr auto target = data_field<int16_t>(0x3A);
    static constexpr auto growth = data_field<int16_t>(0x3C);    // 1..16, scale growth / 64
    static constexpr auto countdown = data_field<int16_t>(0x3E); // the delay, then the drift
    static constexpr auto rebuild = data_field<uint8_t>(0x40);
    static constexpr auto hit_pending = data_field<uint8_t>(0x41);

    static constexpr int32_t category = 0;
    static constexpr int32_t priority = 30;
    static constexpr int16_t delay_step = 3; // frames between the ghosts of one use
    static constexpr int16_t full_growth = 16;
    static constexpr int32_t growth_divisor = 64;
    static constexpr int32_t gravity = 0x10000;        // 1.0 a frame
    static constexpr int32_t top = 0xA00000;           // 160.0: the rise ends above it
    static constexpr int32_t strike_height = 0x200000; // 32.0
    static constexpr int32_t drift_height = 0x100000;  // 16.0
    static constexpr int16_t drift_frames = 20;
    static constexpr int32_t drift_speed = 0x80000; // 8.0 up at the start of the drift
    static constexpr int32_t drift_x = 0x20000;     // 2.0 a frame
    static constexpr int32_t drift_z = 0x10000;     // 1.0 a frame
    static constexpr int32_t draw_lift = 0x38000;   // 3.5
    static constexpr uint16_t hit_bits = 0x1000;
    static constexpr int16_t sound = 13;        // at the user, every ghost
    static constexpr int16_t strike_sound = 12; // at the target
};

// ---- The item-steal trail and the burst text particles ----

// Rides above its owner (the user id) while the owner's item-steal mode
// lasts, shoving every other racer near it; bursts when the mode ends.
struct item_steal_trail : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto transform = data_field<fixed::transform>(0x0C);
    static constexpr auto matrix = data_field<uint32_t>(0x2C);
    static constexpr auto growth = data_field<int16_t>(0x30); // 2..16, scale growth / 64
    static constexpr auto rebuild = data_field<uint8_t>(0x32);

    static constexpr int16_t start_growth = 2;
    static constexpr int16_t growth_step = 2;
    static constexpr int16_t full_growth = 16;
    static constexpr int32_t growth_divisor = 64;
    static constexpr int32_t push_radius = 0xE0000; // 14.0
    static constexpr int32_t push_height = 0xB0000; // 11.0
    static constexpr uint16_t push_bits = 0x0002;
    static constexpr int32_t draw_lift = 0x100000; // 16.0 above the owner, taken when drawn
    static constexpr int32_t burst_size = 8;
    static constexpr int16_t sound = 15;       // at the start
    static constexpr int16_t burst_sound = 21; // at the end
};

// The fields the particle's init and update add to its record in effects.hpp.
struct burst_text_particle_motion : burst_text_particle {
    static constexpr auto matrix = data_field<uint32_t>(0x0C);
    static constexpr auto palettes = data_array<uint32_t, 4>(0x10);
    static constexpr auto images = data_array<uint32_t, 4>(0x20);
    static constexpr auto velocity = data_array<int32_t, 3>(0x30);
    static constexpr auto age = data_field<int16_t>(0x3C);
    static constexpr auto rebuild = data_field<uint8_t>(0x3E);

    static constexpr int32_t gravity = 0x8000; // 0.5 a frame
    static constexpr int16_t end_age = 16;     // drawn at ages 1..15
    static constexpr uint32_t first_sprite = 39;
    static constexpr uint32_t alternate_first_sprite = 43;
    static constexpr int32_t sprite_edge = 32;
};
constexpr uint32_t burst_directions = 0x800D61C0u;      // `burstTextParticleDirections`: 8 × three s32
constexpr uint32_t burst_quad = 0x800D6120u;            // `burstTextParticleQuad`: four vertices
constexpr uint32_t burst_render_list = 0x800D6160u;     // `burstTextParticleRenderStateList`
constexpr uint32_t burst_alt_render_list = 0x800D6190u; // `altBurstTextParticleRenderStateList`
constexpr uint32_t burst_alt_queue = queue::model_low;  // the second style's layer (0x801248B0)

// ---- The expired speed fan ----

// The fan of a boost that ran out: it keeps the fan's orientation, pops up
// and falls with its blades spinning, and is gone after 15 frames.
struct expired_speed_fan : effect_node {
    static constexpr auto blade_offset = data_array<int32_t, 3>(0x0C); // from the body, in its frame
    static constexpr auto position = data_array<int32_t, 3>(0x18);
    static constexpr auto vertical_speed = data_field<int32_t>(0x24);
    static constexpr auto body = data_field<fixed::transform>(0x28);
    static constexpr auto blades = data_field<fixed::transform>(0x48);
    static constexpr auto racer = data_field<int16_t>(0x68);
    static constexpr auto blade_angle = data_field<int16_t>(0x6C);
    static constexpr auto body_matrix = data_field<uint32_t>(0x70);
    static constexpr auto blade_matrix = data_field<uint32_t>(0x74);
    static constexpr auto lifetime = data_field<int16_t>(0x7A);
    static constexpr auto rebuild = data_field<uint8_t>(0x7C);

    static constexpr int32_t category = 0;
    static constexpr int32_t priority = 98;
    static constexpr int32_t start_blade_offset[3] = {0xF0000, 0x230000, 0}; // (15.0, 35.0, 0)
    static constexpr int16_t start_lifetime = 15;
    static constexpr int32_t start_speed = 0x20000; // 2.0 up
    static constexpr int32_t gravity = 0x8000;      // 0.5 a frame
    static constexpr int16_t blade_turn = 576;      // a frame, paused too
};

// ---- The model trails of the hit reactions (user id: the racer) ----

// The racer's own body at a quarter of its size, while the spin-hit mode
// lasts; it bursts into particles of the second style when it ends.
struct heavy_knockdown_trail : effect_node {
    static constexpr auto transform = data_field<fixed::transform>(0x0C);
    static constexpr auto matrix = data_field<uint32_t>(0x2C);
    static constexpr auto rebuild = data_field<uint8_t>(0x32);
    static constexpr int32_t rotation_divisor = 4;
    static constexpr int16_t end_sound = 17;
};

// A model held at a fixed place in the racer's frame for up to 60 frames.
struct single_trail : effect_node {
    static constexpr auto world = data_field<fixed::transform>(0x0C);
    static constexpr auto local = data_field<fixed::transform>(0x2C);
    static constexpr auto matrix = data_field<uint32_t>(0x4C);
    static constexpr auto lifetime = data_field<int16_t>(0x50);
    static constexpr auto rebuild = data_field<uint8_t>(0x52);
    static constexpr int16_t start_lifetime = 60;
    static constexpr int16_t local_turn = 2048;                          // half a turn about Y
    static constexpr int32_t local_offset[3] = {0, 0x100000, -0x200000}; // (0, 16.0, -32.0)
    static constexpr uint32_t followed_part = 7;                         // the racer's transform at +0x174
};

// Rides on the racer while its slide mode lasts, then drops away for 15
// frames, flattening along its own Y axis.
struct spin_hit_transition : effect_node {
    static constexpr auto transform = data_field<fixed::transform>(0x0C);
    static constexpr auto matrix = data_field<uint32_t>(0x4C);
    static constexpr auto vertical_speed = data_field<int32_t>(0x50);
    static constexpr auto attached = data_field<int16_t>(0x54);
    static constexpr auto fall_timer = data_field<int16_t>(0x56);
    static constexpr auto rebuild = data_field<uint8_t>(0x5A);
    static constexpr int16_t turn = 1024; // a quarter turn about X
    static constexpr int16_t fall_frames = 15;
    static constexpr int32_t gravity = 0x1000; // 1/16 a frame
    static constexpr int32_t flatten_divisor = 16;
    static constexpr uint32_t followed_part = 1; // the racer's transform at +0xB4
    static constexpr int16_t sound = 11;
};

// Host functions: their game addresses are not known.
namespace vram {
constexpr uint32_t spawnRacePlayerSparkleEffect = 0x80F58190u;
constexpr uint32_t spawnGhostSlowdownTargets = 0x80F581A0u;
constexpr uint32_t spawnRaceUiExpiredSpeedFanEffect = 0x80F581B0u;
constexpr uint32_t initRacePlayerSparkleEffect = 0x80F2F000u;
constexpr uint32_t updateRacePlayerSparkleRise = 0x80F2F010u;
constexpr uint32_t updateRacePlayerSparkleRetarget = 0x80F2F020u;
constexpr uint32_t updateRacePlayerSparkleOrbit = 0x80F2F030u;
constexpr uint32_t renderRacePlayerSparkleEffect = 0x80F2F040u;
constexpr uint32_t initGhostSlowdownActor = 0x80F2F050u;
constexpr uint32_t updateGhostSlowdownRise = 0x80F2F060u;
constexpr uint32_t updateGhostSlowdownImpact = 0x80F2F070u;
constexpr uint32_t updateGhostSlowdownDriftAway = 0x80F2F080u;
constexpr uint32_t renderGhostSlowdownActor = 0x80F2F090u;
constexpr uint32_t updateRaceUiItemStealTrailEffect = 0x80F2F0A0u;
constexpr uint32_t renderRaceUiItemStealTrailEffect = 0x80F2F0B0u;
constexpr uint32_t spawnRaceUiBurstTextParticle = 0x80F2F0C0u;
constexpr uint32_t updateRaceUiBurstTextParticle = 0x80F2F0D0u;
constexpr uint32_t renderRaceUiBurstTextParticle = 0x80F2F0E0u;
constexpr uint32_t renderRaceUiAltBurstTextParticle = 0x80F2F0F0u;
constexpr uint32_t initRaceUiExpiredSpeedFanEffect = 0x80F2F100u;
constexpr uint32_t updateRaceUiExpiredSpeedFanEffect = 0x80F2F110u;
constexpr uint32_t renderRaceUiExpiredSpeedFanEffect = 0x80F2F120u;
constexpr uint32_t updateRaceUiHeavyKnockdownTrailEffect = 0x80F2F130u;
constexpr uint32_t renderRaceUiHeavyKnockdownTrailEffect = 0x80F2F140u;
constexpr uint32_t initRaceUiSingleTrailEffect = 0x80F2F150u;
constexpr uint32_t updateRaceUiSingleTrailEffect = 0x80F2F160u;
constexpr uint32_t renderRaceUiSingleTrailEffect = 0x80F2F170u;
constexpr uint32_t updateRaceUiSpinHitTransitionEffect = 0x80F2F180u;
constexpr uint32_t renderRaceUiSpinHitTransitionEffect = 0x80F2F190u;
} // namespace vram

} // namespace drimzel::items

extern "C" {
void spawnRacePlayerSparkleEffect(uint8_t* rdram, recomp_context* ctx);
void initRacePlayerSparkleEffect(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerSparkleRise(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerSparkleRetarget(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerSparkleOrbit(uint8_t* rdram, recomp_context* ctx);
void renderRacePlayerSparkleEffect(uint8_t* rdram, recomp_context* ctx);
void spawnGhostSlowdownTargets(uint8_t* rdram, recomp_context* ctx);
void initGhostSlowdownActor(uint8_t* rdram, recomp_context* ctx);
void updateGhostSlowdownRise(uint8_t* rdram, recomp_context* ctx);
void updateGhostSlowdownImpact(uint8_t* rdram, recomp_context* ctx);
void updateGhostSlowdownDriftAway(uint8_t* rdram, recomp_context* ctx);
void renderGhostSlowdownActor(uint8_t* rdram, recomp_context* ctx);
void initRaceUiItemStealTrailEffect(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiItemStealTrailEffect(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiItemStealTrailEffect(uint8_t* rdram, recomp_context* ctx);
void spawnRaceUiBurstTextParticle(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiBurstTextParticle(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiBurstTextParticle(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiAltBurstTextParticle(uint8_t* rdram, recomp_context* ctx);
void spawnRaceUiExpiredSpeedFanEffect(uint8_t* rdram, recomp_context* ctx);
void initRaceUiExpiredSpeedFanEffect(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiExpiredSpeedFanEffect(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiExpiredSpeedFanEffect(uint8_t* rdram, recomp_context* ctx);
void initRaceUiHeavyKnockdownTrailEffect(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHeavyKnockdownTrailEffect(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiHeavyKnockdownTrailEffect(uint8_t* rdram, recomp_context* ctx);
void initRaceUiSingleTrailEffect(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiSingleTrailEffect(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiSingleTrailEffect(uint8_t* rdram, recomp_context* ctx);
void initRaceUiSpinHitTransitionEffect(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiSpinHitTransitionEffect(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiSpinHitTransitionEffect(uint8_t* rdram, recomp_context* ctx);
}
