// Item projectiles: the actors racers fire from their held items and shield
// charges, and the thrown-trail obstacle throws. Every member is one
// template (a record, an init that runs its update once, an update and a
// camera-facing sprite draw) driven by a row of constants; the few steps a
// member does its own way (the bounce, the shield's sphere, the close-range
// silence, the area blast's fading impact, the thrown trail's silent end)
// are named by its row. Also here: the homing target search and the fading
// impact the area blast leaves behind.
#pragma once

#include <cstdint>

#include "game/items/effects.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::items {

// ---- The record ----

// `ItemProjectile`: the data area of a projectile's task. User id: the
// owner's racer index (the thrown-trail impact has no owner).
struct item_projectile : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto matrix = data_field<uint32_t>(0x0C);
    static constexpr auto speed = data_field<int32_t>(0x10); // horizontal, stored negated
    static constexpr auto vertical_speed = data_field<int32_t>(0x14);
    static constexpr auto image = data_field<uint32_t>(0x18);
    static constexpr auto palette = data_field<uint32_t>(0x1C);
    static constexpr auto lifetime = data_field<int16_t>(0x20); // updates left; the one that finds 0 ends it
    static constexpr auto target = data_field<int16_t>(0x22);   // -1: none
    static constexpr auto heading = data_field<int16_t>(0x24);
    static constexpr auto surface_hint = data_field<int16_t>(0x26);
    static constexpr auto rebuild = data_field<uint8_t>(0x28); // not the shield's (see below)
};

// `ItemSphereNode`: a sphere on a racer's item sphere list (the racer's
// `projectileHitList` word, emptied at the start of each racer's frame).
// Course objects that react to shields walk racer 0's list, skip struck
// nodes and strike the ones they touch.
struct item_sphere_node : recomp::Record<0x15> {
    static constexpr auto next = field<uint32_t>(0x00); // 0 ends the list
    static constexpr auto centre = array<int32_t, 3>(0x04);
    static constexpr auto radius = field<int32_t>(0x10);
    static constexpr auto struck = field<uint8_t>(0x14);
};

// The shield: the template record with its sphere node behind the position
// where the others keep their rebuild flag, and its rebuild flag after it.
struct shield_projectile : item_projectile {
    static constexpr auto sphere = data_field<item_sphere_node>(0x28);
    static constexpr auto shield_rebuild = data_field<uint8_t>(0x40);
    static constexpr int32_t sphere_radius = 0x30000; // 3.0
};

// ---- The members ----

enum class Member : uint8_t {
    wide_homing,
    long_range_homing,
    close_range_homing,
    bouncing,
    area_blast,
    shield,
    thrown_trail
};
constexpr uint32_t member_count = 7;

// Which racers the contact loop tests besides the owner's rivals.
enum class OwnerHit : uint8_t {
    never,    // the owner is skipped
    late,     // the owner is tested once the lifetime is below `owner_hit_below`
    no_owner, // all four racers, and no attacker index is written
};

// What ends a projectile's life when its update finds the lifetime at 0.
enum class End : uint8_t {
    explode,                 // sound 10 and the impact flash
    explode_quiet_after_hit, // the flash; sound 10 only when no racer was hit in that update
    fading_impact,           // `spawnRaceUiFadingImpact` with the owner as attacker, no sound
    shield,                  // the flash (the sound was the wall's or the strike's), the charge back
    silent_unless_hit,       // a hit plays sound 10 and the flash; otherwise it just goes
};

// A member's constants. Speeds and ranges are 16.16, the lifetime in
// updates, the sprite an index in the item sprites (its trail puffs use the
// same one).
struct Kind {
    int16_t lifetime;
    int32_t speed; // the init stores it negated
    uint8_t sprite;
    int32_t homing_range; // 0: flies straight
    int16_t turn_limit;   // angle units a frame
    uint16_t hit_bits;    // 0: no racer contact
    OwnerHit owner;
    End end;
    bool bounces = false; // walls reflect it instead of ending it
    int16_t owner_hit_below = 0;
};

constexpr Kind kinds[member_count] = {
    /* wide homing */ {300, 0x130000, 0, 0x1600000, 28, 0x0008, OwnerHit::never, End::explode},
    /* long-range homing */ {300, 0x130000, 1, 0x1200000, 18, 0x0100, OwnerHit::never, End::explode},
    /* close-range homing */ {300, 0x150000, 2, 0xE00000, 24, 0x0010, OwnerHit::never, End::explode_quiet_after_hit},
    /* bouncing */ {180, 0x170000, 3, 0x600000, 28, 0x0040, OwnerHit::late, End::explode, true, 75},
    /* area blast */ {300, 0x110000, 4, 0xA00000, 16, 0x0080, OwnerHit::never, End::fading_impact},
    /* shield */ {300, 0x120000, 5, 0, 0, 0, OwnerHit::never, End::shield},
    /* thrown trail */ {60, 0x100000, 3, 0, 0, 0x2000, OwnerHit::no_owner, End::silent_unless_hit},
};
constexpr const Kind& kind_of(Member m) { return kinds[(uint32_t)m]; }

// What every member shares.
namespace projectile {
constexpr int32_t launch_offset_x = 0x100000; // 16.0 along the body's x, the other way on a reversed board
constexpr int32_t launch_offset_y = 0x280000; // 40.0 up
constexpr int16_t reversed_turn = 0x800;      // half a turn
constexpr int32_t hit_radius = 0x30000;       // 3.0
constexpr int32_t ground_clearance = 0xA0000; // 10.0
constexpr int32_t gravity = 0x20000;          // 2.0 a frame
constexpr int32_t wall_radius = 0x20000;      // 2.0
constexpr int16_t explosion_sound = 10;
constexpr int16_t bounce_sound = 17; // also the struck shield's
constexpr int16_t impact_kind = 2;   // the hit flash's kind at a projectile's end
constexpr int32_t sprite_edge = 16;
constexpr uint32_t queue = render::queue_3d(1); // 0x801248A4
// How the racers create a fired projectile: category owner + 1, priority
// 60, user id the owner.
constexpr int32_t priority = 60;
// createThrownTrailImpactProjectile: category 0, priority 30, no user id.
constexpr int32_t thrown_category = 0;
constexpr int32_t thrown_priority = 30;
} // namespace projectile

// The homing search: the best distance starts this far beyond the range; a
// racer must lie within `cone` units either side of the heading (-896 is
// in, +896 out).
namespace homing {
constexpr int32_t best_margin = 4096;
constexpr int32_t cone = 0x380;
constexpr uint32_t untargeted_flags = 0x2000 | 0x400000; // a hit reaction, the spin-hit mode
} // namespace homing

// ---- The fading impact ----

// Left where an area blast ends: a spinning model that grows for 12 frames,
// fades for 16 and tumbles every racer in its radius while its alpha is
// above 112. User id: the racer who threw the item.
struct fading_impact : effect_node {
    static constexpr auto transform = data_field<fixed::transform>(0x00);
    static constexpr auto position = data_array<int32_t, 3>(0x20);
    static constexpr auto matrix = data_field<uint32_t>(0x2C);
    static constexpr auto angle = data_field<int16_t>(0x30);
    static constexpr auto alpha = data_field<int16_t>(0x32);
    static constexpr auto step = data_field<int16_t>(0x34); // the model's scale in 64ths
    static constexpr auto rebuild = data_field<uint8_t>(0x36);
    static constexpr int32_t category = 0;
    static constexpr int32_t priority = 3;
    static constexpr int16_t sound = 19;
    static constexpr int16_t start_step = 4;
    static constexpr int16_t step_increase = 4;
    static constexpr int16_t last_step = 52;
    static constexpr int16_t fade_from_step = 32; // alpha falls once the step is above it
    static constexpr int16_t alpha_step = 16;
    static constexpr int16_t hitting_alpha = 112; // hits while the alpha is above it
    static constexpr int16_t spin = 256;          // a sixteenth of a turn a frame
    static constexpr int32_t scale_divisor = 64;
    static constexpr int32_t radius_per_step = 0x480000; // divided by 64: 1.125 a step
    static constexpr uint16_t hit_bits = 0x0080;         // the tumble
    static constexpr uint32_t model = 0x020035F8u;       // segment 2
};
constexpr uint32_t fading_impact_queue = queue::trail_puff; // 0x801248EC

// The addresses of the functions tasks and render requests store (host
// functions but for the two the game's index places).
namespace vram {
constexpr uint32_t spawnRaceItemImpactEffect = 0x80F13000u;
constexpr uint32_t spawnRaceItemProjectileTrailEffect = 0x80F13010u;
constexpr uint32_t findRaceItemProjectileHomingTarget = 0x80F13020u;
constexpr uint32_t initWideHomingItemProjectile = 0x80F13030u;
constexpr uint32_t updateWideHomingItemProjectile = 0x80F13040u;
constexpr uint32_t renderWideHomingItemProjectile = 0x80F13050u;
constexpr uint32_t initLongRangeHomingItemProjectile = 0x80F13060u;
constexpr uint32_t updateLongRangeHomingItemProjectile = 0x80F13070u;
constexpr uint32_t renderLongRangeHomingItemProjectile = 0x80F13080u;
constexpr uint32_t initCloseRangeHomingItemProjectile = 0x80F13090u;
constexpr uint32_t updateCloseRangeHomingItemProjectile = 0x80F130A0u;
constexpr uint32_t renderCloseRangeHomingItemProjectile = 0x80F130B0u;
constexpr uint32_t initBouncingItemProjectile = 0x80F130C0u;
constexpr uint32_t updateBouncingItemProjectile = 0x8004AC5Cu;
constexpr uint32_t renderBouncingItemProjectile = 0x80F130D0u;
constexpr uint32_t initAreaBlastItemProjectile = 0x80F130E0u;
constexpr uint32_t updateAreaBlastItemProjectile = 0x80F130F0u;
constexpr uint32_t renderAreaBlastItemProjectile = 0x80F13100u;
constexpr uint32_t initShieldProjectile = 0x80F13110u;
constexpr uint32_t updateShieldProjectile = 0x80F13120u;
constexpr uint32_t renderShieldProjectile = 0x80F13130u;
constexpr uint32_t initThrownTrailImpactProjectile = 0x8004B83Cu;
constexpr uint32_t updateThrownTrailImpactProjectile = 0x80F13150u;
constexpr uint32_t renderThrownTrailImpactProjectile = 0x80F13160u;
constexpr uint32_t createThrownTrailImpactProjectile = 0x8004B8B4u;
constexpr uint32_t spawnRaceUiFadingImpact = 0x80F13170u;
constexpr uint32_t initRaceUiFadingImpact = 0x80F13180u;
constexpr uint32_t updateRaceUiFadingImpact = 0x80F13190u;
constexpr uint32_t renderRaceUiFadingImpact = 0x80F131A0u;
} // namespace vram

// Each member's three states, by member.
struct MemberStates {
    uint32_t init, update, render;
};
constexpr MemberStates member_states[member_count] = {
    {vram::initWideHomingItemProjectile, vram::updateWideHomingItemProjectile, vram::renderWideHomingItemProjectile},
    {vram::initLongRangeHomingItemProjectile, vram::updateLongRangeHomingItemProjectile,
     vram::renderLongRangeHomingItemProjectile},
    {vram::initCloseRangeHomingItemProjectile, vram::updateCloseRangeHomingItemProjectile,
     vram::renderCloseRangeHomingItemProjectile},
    {vram::initBouncingItemProjectile, vram::updateBouncingItemProjectile, vram::renderBouncingItemProjectile},
    {vram::initAreaBlastItemProjectile, vram::updateAreaBlastItemProjectile, vram::renderAreaBlastItemProjectile},
    {vram::initShieldProjectile, vram::updateShieldProjectile, vram::renderShieldProjectile},
    {vram::initThrownTrailImpactProjectile, vram::updateThrownTrailImpactProjectile,
     vram::renderThrownTrailImpactProjectile},
};

} // namespace drimzel::items

extern "C" {
void spawnRaceItemImpactEffect(uint8_t* rdram, recomp_context* ctx);
void spawnRaceItemProjectileTrailEffect(uint8_t* rdram, recomp_context* ctx);
void findRaceItemProjectileHomingTarget(uint8_t* rdram, recomp_context* ctx);
void initWideHomingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void updateWideHomingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void renderWideHomingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void initLongRangeHomingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void updateLongRangeHomingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void renderLongRangeHomingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void initCloseRangeHomingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void updateCloseRangeHomingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void renderCloseRangeHomingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void initBouncingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void updateBouncingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void renderBouncingItemProjectile(uint8_t* rdram, recomp_context* ctx);
void initAreaBlastItemProjectile(uint8_t* rdram, recomp_context* ctx);
void updateAreaBlastItemProjectile(uint8_t* rdram, recomp_context* ctx);
void renderAreaBlastItemProjectile(uint8_t* rdram, recomp_context* ctx);
void initShieldProjectile(uint8_t* rdram, recomp_context* ctx);
void updateShieldProjectile(uint8_t* rdram, recomp_context* ctx);
void renderShieldProjectile(uint8_t* rdram, recomp_context* ctx);
void initThrownTrailImpactProjectile(uint8_t* rdram, recomp_context* ctx);
void updateThrownTrailImpactProjectile(uint8_t* rdram, recomp_context* ctx);
void renderThrownTrailImpactProjectile(uint8_t* rdram, recomp_context* ctx);
void createThrownTrailImpactProjectile(uint8_t* rdram, recomp_context* ctx);
void spawnRaceUiFadingImpact(uint8_t* rdram, recomp_context* ctx);
void initRaceUiFadingImpact(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiFadingImpact(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiFadingImpact(uint8_t* rdram, recomp_context* ctx);
}
