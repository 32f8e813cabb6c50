// The effects a racer's own motion throws: the sparks of a board edge
// scraping the course (short bursts gathered each frame into four lists and
// drawn in one batch per effect type), the particles of a fall into the
// terrain, the sparkles of a tumble, the snow of the trick modes and the
// icons circling a stunned racer; and the HUD's pop-in sparkle, a 2D
// cousin of the tumble's. Their records, game data and state addresses.
// Every member follows the common effect form of `items/effects.hpp`.
#pragma once

#include <cstdint>

#include "game/engine/render_callbacks.hpp"
#include "game/items/action_projectiles.hpp"
#include "game/items/effects.hpp"
#include "game/race/race_hud.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::items {

// ---- The course's effect types ----

// `courseEffectTypeTables`: a table address per course id (0..9), each
// table a byte per surface type: the effect type (0..3 a sprite, 4 none).
constexpr uint32_t course_effect_type_tables = 0x800D46D0u;
constexpr uint8_t no_effect = 4;
constexpr uint32_t effect_type_count = 4;
// `effectTypeSprites`: u16 sprite of the effect sprites (slot 28) by type,
// for the sparks and the break particles.
constexpr uint32_t effect_type_sprites = 0x800D46F8u;

// The list the recovery sparkle, the snow sprays and the stun icons call
// before their sprite (the stealer's too).
constexpr uint32_t effect_sprite_render_list = stealer::render_list; // 0x800D6270

// ---- The spark bursts and the spark renderer ----

// One spark in a spark list: linked by its burst every frame.
struct spark_element : recomp::Record<20> {
    static constexpr auto next = field<uint32_t>(0x00);     // the next element of the list, 0 at the end
    static constexpr auto position = field<uint32_t>(0x04); // address of 3 x s32
    static constexpr auto quad = field<uint32_t>(0x08);     // four vertices of the vertex strip
    static constexpr auto matrix = field<uint32_t>(0x0C);   // written by the renderer
    static constexpr auto rebuild = field<uint8_t>(0x10);   // raised by the renderer in the first viewport pass
};

// `sparkLists`: the heads of the four spark lists, one per effect type,
// emptied by the renderer's update and filled by the bursts after it.
constexpr recomp::GlobalArray<uint32_t, effect_type_count> spark_lists{0x801121D0u};

// A burst: two sparks on the edge for four drawn frames. User id: the
// effect type.
struct spark_burst : effect_node {
    static constexpr auto sparks = data_array<int32_t, 6>(0x00); // spark 0's x, y, z, then spark 1's
    static constexpr auto elements = data_array<spark_element, 2>(0x24);
    static constexpr auto counter = data_field<int16_t>(0x4C); // 0 at init, drawn 1..4
    static constexpr auto sequence = data_field<uint32_t>(0x50);
    static constexpr int32_t lifetime = 5;
    static constexpr int32_t category = 5;
    static constexpr int32_t priority = 50;
    static constexpr uint32_t spark_positions = 15; // a spark sits at one of 16 points of the edge
};

// `sparkVertexStrip`: 16-byte vertices; a frame's quad starts at vertex
// sequence[frame - 1].
constexpr uint32_t spark_vertex_strip = 0x800D4708u;
constexpr uint32_t vertex_bytes = 16;
// `sparkFrameSequences`: four vertex indices each, by how far the edge's
// midpoint moved since the racer's last update.
constexpr uint32_t spark_slow_sequence = 0x800D4808u;   // under 6.0 units
constexpr uint32_t spark_medium_sequence = 0x800D4814u; // 6.0 to under 10.0
constexpr uint32_t spark_fast_sequence = 0x800D4820u;   // 10.0 and more
// Squared distances (16.16 units squared) of the three thresholds.
constexpr int64_t spark_min_move = int64_t{1} << 32;
constexpr int64_t spark_medium_move = int64_t{36} << 32;
constexpr int64_t spark_fast_move = int64_t{100} << 32;

// The renderer, alive for the whole race: the sprite of each effect type.
struct spark_renderer : effect_node {
    static constexpr auto images = data_array<uint32_t, effect_type_count>(0x00);
    static constexpr auto palettes = data_array<uint32_t, effect_type_count>(0x10);
    static constexpr int32_t category = 5;
    static constexpr int32_t priority = 110; // before every burst of the frame
};
constexpr int32_t spark_sprite_edge = 16;
constexpr uint32_t spark_queue = queue::hit; // 0x801248E0

// ---- The break particles ----

// One of the sixteen particles of a fall. User id: the effect type.
struct break_particle : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto velocity = data_array<int32_t, 3>(0x0C);
    static constexpr auto delay = data_field<int16_t>(0x1A);
    static constexpr auto matrix = data_field<uint32_t>(0x1C);
    static constexpr auto alpha = data_field<int16_t>(0x20);
    static constexpr auto image = data_field<uint32_t>(0x24);
    static constexpr auto palette = data_field<uint32_t>(0x28);
    static constexpr auto number = data_field<uint8_t>(0x35); // 0..15, its direction
    static constexpr auto rebuild = data_field<uint8_t>(0x36);
    static constexpr auto racer_index = data_field<uint8_t>(0x37);
    static constexpr uint32_t burst_size = 16;
    static constexpr int16_t start_alpha = 255;
    static constexpr int16_t alpha_step = 16;
    static constexpr uint32_t delay_mask = 3;
    static constexpr int32_t gravity = 0x4000;
    static constexpr int32_t type0_lift = 0x60000; // effect type 0 starts 6.0 higher
    static constexpr int32_t category = 5;
    static constexpr int32_t priority = 2;
    static constexpr int16_t sound = 17;
    static constexpr int16_t type1_sound = 18;
};
constexpr uint32_t break_particle_angles = 0x800D4928u;         // s16 x angle, y angle by particle number
constexpr uint32_t break_particle_start_offset = 0x800D4968u;   // 3 x s32, turned by the particle's angles
constexpr uint32_t break_particle_start_velocity = 0x800D4974u; // 3 x s32, turned likewise
constexpr uint32_t break_particle_quad = 0x800D48E8u;
constexpr uint32_t break_particle_render_list = trail_puff_render_list; // 0x800D4878
constexpr uint32_t break_particle_queue = queue::trail_puff;            // 0x801248EC
constexpr int32_t break_particle_sprite_edge = 16;

// ---- The recovery sparkle ----

// A tumbling racer's sparkle, placed once at random near the racer. User
// id: the racer.
struct recovery_sparkle : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto matrix = data_field<uint32_t>(0x0C);
    static constexpr auto rebuild = data_field<uint8_t>(0x10);
    static constexpr auto counter = data_field<int8_t>(0x11); // 0xFF at init, drawn 0..11
    static constexpr int32_t lifetime = 12;
    static constexpr int32_t spread = 1024; // (random - 128) x this: -2.0 .. +1.98
    static constexpr int32_t random_centre = 128;
    static constexpr uint32_t first_sprite = 47; // then + counter / 2
};
constexpr uint32_t recovery_sparkle_quad = 0x800D4980u;
constexpr uint32_t recovery_sparkle_queue = queue::shock; // 0x801248C8
constexpr int32_t recovery_sparkle_sprite_edge = 32;
// The racer's point the sparkles gather round (`RacePlayer` +0x168): the
// translation of its seventh part transform.
constexpr uint32_t recovery_sparkle_part = 6;

// ---- The HUD sparkle ----

// A pop-in sparkle over a HUD slot of one racer's viewport; it ignores the
// race pause.
struct hud_sparkle : effect_node {
    static constexpr auto x = data_field<int16_t>(0x00);        // the corner: 8 left of the spawn point
    static constexpr auto y = data_field<int16_t>(0x02);        // 8 above it
    static constexpr auto counter = data_field<uint16_t>(0x04); // 0xFFFF at init, drawn 0..15
    static constexpr auto racer_index = data_field<uint8_t>(0x08);
    static constexpr auto half_size = data_field<uint8_t>(0x09);
    static constexpr auto action_slot = data_field<uint8_t>(0x0A); // 0 the item slot, else the action slot
    static constexpr int16_t corner_offset = 8;
    static constexpr uint16_t last_counter = 15;
    static constexpr uint32_t first_sprite = 92; // then + counter / 2
    static constexpr uint16_t item_palette = 29;
    static constexpr uint16_t action_palette = 30;
    static constexpr uint16_t half_size_shift = 1;
    static constexpr int32_t category = 5;
    static constexpr int32_t priority = 3;
};
constexpr uint32_t hud_sparkle_queue = race::hud::viewport_queue; // 0x80124878
constexpr int32_t hud_sparkle_slot = race::hud::sprite_slot;      // 31

// ---- The snow sprays ----

// Two puffs kept at their contact points' offsets from the racer for 24
// frames. User id: the racer.
struct snow_spray : effect_node {
    static constexpr auto puff_a = data_array<int32_t, 3>(0x00);
    static constexpr auto puff_b = data_array<int32_t, 3>(0x0C);
    static constexpr auto offset_a = data_array<int32_t, 3>(0x18); // from the racer's draw position, world axes
    static constexpr auto offset_b = data_array<int32_t, 3>(0x24);
    static constexpr auto matrix_a = data_field<uint32_t>(0x30);
    static constexpr auto matrix_b = data_field<uint32_t>(0x34);
    static constexpr auto rebuild = data_field<uint8_t>(0x38);
    static constexpr auto counter = data_field<int8_t>(0x39); // 0xFF at init, drawn 0..23
    static constexpr int32_t lifetime = 24;
    static constexpr uint32_t first_sprite = 57; // then + counter / 4
    static constexpr uint16_t landing_palette = 18;
};
constexpr uint32_t snow_spray_quad = 0x800D49C0u;
constexpr uint32_t landing_snow_spray_quad = 0x800D4A00u;
constexpr uint32_t snow_spray_queue = queue::shock; // 0x801248C8
constexpr int32_t snow_spray_sprite_edge = 16;

// ---- The stun icons ----

// One of three icons circling a stunned racer's head.
struct stun_icon : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto matrix = data_field<uint32_t>(0x0C);
    static constexpr auto angle = data_field<int16_t>(0x10);
    static constexpr auto palette = data_field<uint32_t>(0x14);
    static constexpr auto image = data_field<uint32_t>(0x18);
    static constexpr auto rebuild = data_field<uint8_t>(0x1C);
    static constexpr auto owner = data_field<uint8_t>(0x1D);
    static constexpr uint32_t count = 3;
    static constexpr int16_t spacing = 1365; // a third of a turn
    static constexpr int16_t turn_step = 192;
    static constexpr int32_t radius_shift = 7; // Q12 << 7: radius 8.0
    static constexpr int32_t lift = 0x80000;   // 8.0 above the head offset
    static constexpr uint32_t sprite = 53;
    static constexpr int32_t category = 0;
    static constexpr int32_t priority = 4;
};
constexpr uint32_t stun_icon_head_offset = 0x800D62A0u; // 3 x s32, in the frame of the racer's eighth part
constexpr uint32_t stun_icon_part = 7;
constexpr uint32_t stun_icon_quad = 0x800D6230u;
constexpr uint32_t stun_icon_queue = queue::trail_puff; // 0x801248EC
constexpr int32_t stun_icon_sprite_edge = 16;

// The addresses of the states and draws with no known game address (host
// functions), as tasks and render requests store them.
namespace vram {
constexpr uint32_t initRaceItemSparkBurst = 0x80F2C000u;
constexpr uint32_t updateRaceItemSparkBurst = 0x80F2C010u;
constexpr uint32_t initRaceItemTextureEffects = race::entry::initRaceItemTextureEffects; // 0x80F2C020
constexpr uint32_t updateRaceItemTextureEffects = 0x80F2C030u;
constexpr uint32_t renderRaceItemTextureEffects = 0x80F2C040u;
constexpr uint32_t initRaceItemBreakParticle = 0x8004F3FCu;
constexpr uint32_t updateRaceItemBreakParticle = 0x80F2C060u;
constexpr uint32_t renderRaceItemBreakParticle = 0x80F2C070u;
constexpr uint32_t updateRacePlayerRecoverySparkle = 0x80F2C080u;
constexpr uint32_t renderRacePlayerRecoverySparkle = 0x80F2C090u;
constexpr uint32_t spawnRaceUiSparkle = 0x80F2C0A0u;
constexpr uint32_t initRaceUiSparkle = 0x80F2C0B0u;
constexpr uint32_t updateRaceUiSparkle = 0x80F2C0C0u;
constexpr uint32_t renderRaceUiSparkle = 0x80F2C0D0u;
constexpr uint32_t updateRacePlayerSnowSpray = 0x80F2C0E0u;
constexpr uint32_t renderRacePlayerSnowSpray = 0x80F2C0F0u;
constexpr uint32_t updateRacePlayerLandingSnowSpray = 0x80F2C100u;
constexpr uint32_t renderRacePlayerLandingSnowSpray = 0x80F2C110u;
constexpr uint32_t initRaceUiStunOrbitingIcon = 0x80F2C120u;
constexpr uint32_t updateRaceUiStunOrbitingIcon = 0x80F2C130u;
constexpr uint32_t renderRaceUiStunOrbitingIcon = 0x80F2C140u;
} // namespace vram

} // namespace drimzel::items

extern "C" {
void getRaceItemEffectType(uint8_t* rdram, recomp_context* ctx);
void spawnRaceItemTrackSparkBurst(uint8_t* rdram, recomp_context* ctx);
void initRaceItemSparkBurst(uint8_t* rdram, recomp_context* ctx);
void updateRaceItemSparkBurst(uint8_t* rdram, recomp_context* ctx);
void initRaceItemTextureEffects(uint8_t* rdram, recomp_context* ctx);
void updateRaceItemTextureEffects(uint8_t* rdram, recomp_context* ctx);
void renderRaceItemTextureEffects(uint8_t* rdram, recomp_context* ctx);
void spawnRaceItemBreakParticles(uint8_t* rdram, recomp_context* ctx);
void initRaceItemBreakParticle(uint8_t* rdram, recomp_context* ctx);
void updateRaceItemBreakParticle(uint8_t* rdram, recomp_context* ctx);
void renderRaceItemBreakParticle(uint8_t* rdram, recomp_context* ctx);
void initRacePlayerRecoverySparkle(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerRecoverySparkle(uint8_t* rdram, recomp_context* ctx);
void renderRacePlayerRecoverySparkle(uint8_t* rdram, recomp_context* ctx);
void spawnRaceUiSparkle(uint8_t* rdram, recomp_context* ctx);
void initRaceUiSparkle(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiSparkle(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiSparkle(uint8_t* rdram, recomp_context* ctx);
void initRacePlayerSnowSpray(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerSnowSpray(uint8_t* rdram, recomp_context* ctx);
void renderRacePlayerSnowSpray(uint8_t* rdram, recomp_context* ctx);
void initRacePlayerLandingSnowSpray(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerLandingSnowSpray(uint8_t* rdram, recomp_context* ctx);
void renderRacePlayerLandingSnowSpray(uint8_t* rdram, recomp_context* ctx);
void spawnRaceUiStunOrbitingIcons(uint8_t* rdram, recomp_context* ctx);
void initRaceUiStunOrbitingIcon(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiStunOrbitingIcon(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiStunOrbitingIcon(uint8_t* rdram, recomp_context* ctx);
}
