// Effect actors: the short-lived callback tasks that show a race's hits,
// shocks, sparks and trails. What every member shares lives here once: the
// data area ("data +N" is node +0x18 + N), spawning, the init that runs its
// update once before switching to it, the update's lifetime and pause rule,
// the per-viewport draw steps (the rebuild flag raised in the first
// viewport pass, culling, one matrix a frame) and the two display lists a
// member appends: the camera-facing textured quad and the item model draw.
// The members' records, game data and state addresses follow.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "drimzel/display_list.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/session.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::items {

// ---- The data area ----

// A callback task seen as an effect actor: every offset an effect names is
// one into its data area, data +N, which is node +0x18 + N.
struct effect_node : callback_tasks::task {
    static constexpr uint32_t data_offset = 0x18;
    template <recomp::FieldElement T>
    static consteval recomp::Member<T> data_field(uint32_t n) {
        return field<T>(data_offset + n);
    }
    template <recomp::FieldElement T, uint32_t count>
    static consteval recomp::Array<T, count> data_array(uint32_t n) {
        return array<T, count>(data_offset + n);
    }
};

// ---- Where effects draw and what they draw from ----

// The render queues effects use. Any 3D layer takes an effect; these are
// the ones the members below use.
namespace queue {
constexpr uint32_t shock = render::queue_3d(4);      // 0x801248C8
constexpr uint32_t hit = render::queue_3d(6);        // 0x801248E0
constexpr uint32_t trail_puff = render::queue_3d(7); // 0x801248EC
} // namespace queue

// Asset slots by what the effects use them for.
namespace slot {
constexpr int32_t models_segment2 = race::slot::common_raw; // 10: the item models, segment 2
constexpr int32_t models_segment3 = race::slot::common_a;   // 11: the item models, segment 3
constexpr int32_t effect_sprites = race::slot::common_b;    // 28
constexpr int32_t item_sprites = race::slot::character_b;   // 30
} // namespace slot

// The volume and priority every world sound of the items is queued with
// (`enqueuePositionalSoundEffect`).
constexpr int32_t sound_volume = 127;
constexpr int32_t sound_priority = 50;

// `spriteTransformTemplate`: the FixedTransform every 3D effect copies
// before it places its own translation (and diagonal) in the copy.
constexpr uint32_t sprite_transform_template = fixed::identity_transform;

// ---- Spawning and the states ----

namespace effect {

// Creates an effect's task with its init state; 0 when no node is free
// (the effect is then simply not shown).
uint32_t spawn(uint8_t* rdram, recomp_context* ctx, uint32_t init, int32_t category, int32_t priority);
uint32_t spawn_with_user_id(uint8_t* rdram, recomp_context* ctx, uint32_t init, int32_t category, int32_t priority,
                            int32_t user_id);

// Every update state reports in v0 whether it removed its node (1) or not
// (0), so that the init that runs it directly never writes a removed node.
inline void report(recomp_context* ctx, bool removed) { recomp::ret(ctx, removed ? 1 : 0); }

// The end of an init: runs the update once, so the effect is queued for
// drawing in the frame it starts, then makes the update the task's state,
// unless the update removed the node. True when the node still exists.
bool start_with_update(uint8_t* rdram, recomp_context* ctx, uint32_t node, recomp_func_t update, uint32_t update_state);

// A frame counter: where it is (s8, u16 or s16; compared as a signed value
// of its width), the value at which the effect ends and the first value
// that is drawn (0 for counters that start at -1, 1 for those that start
// at 0).
template <typename T>
requires std::is_integral_v<T> &&(sizeof(T) <= 2) struct Lifetime {
    recomp::Field<T> counter;
    int32_t end;
    int32_t first_visible = 0;
};

// One frame of a lifetime. While the race is not paused the counter goes up
// by one and the node is removed when it reaches the end; then a counter
// still below the first visible value is raised to it, so an effect spawned
// during a pause shows its first frame until the pause ends. True when the
// node was removed (and must not be touched again).
template <typename T>
bool age(uint8_t* rdram, recomp_context* ctx, uint32_t node, const Lifetime<T>& life) {
    using S = std::make_signed_t<T>;
    if (!race::paused(rdram)) {
        const S next = (S)(T)((S)recomp::get(rdram, node, life.counter) + 1);
        recomp::set(rdram, node, life.counter, (T)next);
        if (next == life.end) {
            recomp::call(rdram, ctx, removeCallbackTask, node);
            return true;
        }
    }
    if ((S)recomp::get(rdram, node, life.counter) < life.first_visible)
        recomp::set(rdram, node, life.counter, (T)life.first_visible);
    return false;
}

// Queues this frame's draw of the node.
inline void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t node, uint32_t queue, uint32_t render) {
    recomp::call(rdram, ctx, addRenderCallback, queue, render, node);
}

// The common update: one frame of the lifetime, then the draw queued unless
// the node was removed; the removal is reported in v0.
template <typename T>
void update(uint8_t* rdram, recomp_context* ctx, uint32_t node, const Lifetime<T>& life, uint32_t queue,
            uint32_t render) {
    const bool removed = age(rdram, ctx, node, life);
    if (!removed) queue_draw(rdram, ctx, node, queue, render);
    report(ctx, removed);
}

} // namespace effect

// ---- Drawing ----

namespace draw {

// Raises the rebuild flag in the first viewport pass of a frame.
void mark_rebuild(uint8_t* rdram, uint32_t node, recomp::Field<uint8_t> rebuild);
// True (and the flag cleared) when the flag is up.
bool take_rebuild(uint8_t* rdram, uint32_t node, recomp::Field<uint8_t> rebuild);
// Whether the point lies near the camera of the viewport being drawn.
bool near_camera(uint8_t* rdram, recomp_context* ctx, uint32_t position);

// This frame's matrix of a camera-facing sprite: the sprite transform with
// the position as translation and, for effects that scale, `diagonal` on
// the rotation's diagonal (Q12) or all nine rotation entries times
// `scale` / 4096 (truncated toward zero, keeping the template's turn),
// packed into the frame matrix scratch. The address (0 when the scratch is
// full) is stored in `matrix` and returned.
uint32_t build_sprite_matrix(uint8_t* rdram, recomp_context* ctx, uint32_t node, uint32_t position,
                             recomp::Field<uint32_t> matrix, std::optional<int16_t> diagonal = {},
                             std::optional<int16_t> scale = {});
// This frame's matrix of a model from the FixedTransform at `transform`.
uint32_t build_model_matrix(uint8_t* rdram, recomp_context* ctx, uint32_t node, uint32_t transform,
                            recomp::Field<uint32_t> matrix);

// The fields of a sprite effect that the per-viewport steps use.
struct SpritePlacement {
    recomp::Array<int32_t, 3> position;
    recomp::Field<uint8_t> rebuild;
    recomp::Field<uint32_t> matrix;
    bool culled = true;                // false: drawn in every viewport, near or far
    std::optional<int16_t> scale = {}; // the whole rotation scaled (Q12), for effects that shrink and grow
};
// The per-viewport steps of a sprite effect: the rebuild flag raised in the
// first viewport pass; nothing in a viewport whose camera is far; the matrix
// built in the first pass that draws the effect and reused by the later
// ones. The matrix to draw with, or 0 when nothing is drawn here.
uint32_t place_sprite(uint8_t* rdram, recomp_context* ctx, uint32_t node, const SpritePlacement& p,
                      std::optional<int16_t> diagonal = {});

// The same steps for a model actor: never culled; `complete` (called with
// no arguments) finishes the model transform just before its matrix is
// built, for the actors that fill it in the draw.
template <typename Complete>
uint32_t place_model(uint8_t* rdram, recomp_context* ctx, uint32_t node, recomp::Field<uint8_t> rebuild,
                     uint32_t transform, recomp::Field<uint32_t> matrix, Complete complete) {
    mark_rebuild(rdram, node, rebuild);
    if (take_rebuild(rdram, node, rebuild)) {
        complete();
        build_model_matrix(rdram, ctx, node, transform, matrix);
    }
    return recomp::get(rdram, node, matrix);
}

// The image and palette of a sprite of the asset table in an asset slot;
// image 0 when the slot is empty, and no quad is drawn with it.
struct Sprite {
    uint32_t image = 0, palette = 0;
};
Sprite slot_sprite(uint8_t* rdram, recomp_context* ctx, int32_t slot, uint32_t index);

// The render state the hit flash sets itself instead of calling a list:
// texturing on at full scale, texel colour times the primitive's, and a
// translucent anti-aliased depth-tested surface in both cycles.
constexpr gbi::Command texture_on = gbi::texture(0xFFFF, 0xFFFF, 0, gbi::G_TX_RENDERTILE, 1);
constexpr gbi::Command flash_combine = gbi::set_combine(0x121824, 0xFF33FFFF);
constexpr uint32_t flash_render_mode = 0x005049D8; // the low other-mode word, render mode and depth bits
constexpr gbi::Command flash_other_mode =
    gbi::set_other_mode_l(gbi::other_mode_l::render_mode, flash_render_mode >> gbi::other_mode_l::render_mode.shift);

// A camera-facing quad: the render state (a list in game data, or the three
// commands above when `render_list` is 0), the primitive alpha of effects
// that fade, the 4-bit sprite of edge 16 or 32 with its palette, the matrix
// (loaded, then the viewport's camera-facing rotation multiplied in), the
// four vertices and their two triangles; a second quad with its own matrix
// where there is one, and a closing list where there is one.
struct Quad {
    uint32_t render_list = 0;
    std::optional<uint8_t> alpha = {};
    Sprite sprite = {};
    int32_t edge = 16;
    uint32_t matrix = 0;
    uint32_t vertices = 0; // four N64 vertices in game data
    uint32_t second_matrix = 0;
    uint32_t closing_list = 0;
};
void append_quad(uint8_t* rdram, const Quad& q);
// The quad's matrix (the viewport's camera-facing rotation multiplied in),
// its four vertices and two triangles, for draws that load their own
// texture.
void append_quad_geometry(uint8_t* rdram, uint32_t matrix, uint32_t vertices);

// A model of the item model assets: pipe sync, segments 2 and 3 at the
// blocks of slots 10 and 11, the matrix loaded, the primitive alpha of the
// actors that fade, the model's list; a second matrix and list where there
// is one.
struct Model {
    uint32_t matrix = 0;
    uint32_t list = 0; // a segment 2 or 3 address
    std::optional<uint8_t> alpha = {};
    uint32_t second_matrix = 0;
    uint32_t second_list = 0;
};
void append_model(uint8_t* rdram, recomp_context* ctx, const Model& m);

} // namespace draw

// ---- The racer hit effect ----

// An eight-frame flash placed once: at a racer plus an offset turned by a
// heading, or at a position already given (an item's impact). User id: the
// kind, which selects the sprite row.
struct hit_effect : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto counter = data_field<int16_t>(0x0C); // -1 at init, drawn 0..7
    static constexpr auto offset_y = data_field<int32_t>(0x10);
    static constexpr auto offset_z = data_field<int32_t>(0x14); // before it is turned
    static constexpr auto matrix = data_field<uint32_t>(0x18);
    static constexpr auto placement = data_field<uint16_t>(0x1C);
    static constexpr auto angle = data_field<int16_t>(0x1E);
    static constexpr auto racer_index = data_field<int16_t>(0x20);
    static constexpr uint16_t at_racer = 0;    // the init places it
    static constexpr uint16_t at_position = 1; // the position is given
    static constexpr int32_t lifetime = 8;
    static constexpr int32_t category = 5;
    static constexpr int32_t priority = 50;
    static constexpr int32_t impact_priority = 2; // when an item's impact creates it
};
constexpr uint32_t hit_sprite_rows = 0x800D4870u; // `hitEffectSpriteRows`: u16 first sprite by kind
constexpr uint32_t hit_quad = 0x800D4830u;        // `hitEffectQuad`: four vertices
constexpr int32_t hit_sprite_edge = 32;

// ---- The racer shock effect ----

// A six-frame spark riding beside the racer's body; user id: the racer.
struct shock_effect : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00); // every update
    static constexpr auto offset = data_array<int32_t, 3>(0x0C);   // in the body frame
    static constexpr auto matrix = data_field<uint32_t>(0x18);
    static constexpr auto rebuild = data_field<uint8_t>(0x1D);
    static constexpr auto counter = data_field<int8_t>(0x1E); // 0xFF at init, drawn 0..5
    static constexpr int32_t side_offset = 0x400000;          // 64.0, the other way on a reversed board
    static constexpr int32_t height_offset = 0x280000;        // 40.0
    static constexpr int32_t lifetime = 6;
    static constexpr int32_t category = 5;
    static constexpr int32_t priority = 4;
    static constexpr int16_t sound = 9;
    static constexpr uint8_t first_sprite = 54; // then + counter / 2
};
constexpr uint32_t shock_quad = 0x800D48A8u;              // `shockEffectQuad`: four vertices
constexpr uint32_t projectile_render_list = 0x800D9D00u;  // `projectileRenderStateList`
constexpr uint32_t projectile_closing_list = 0x800D9D40u; // `projectileClosingList`: after the triangles
constexpr int32_t shock_sprite_edge = 16;

// ---- The projectile trail puff ----

// A puff a projectile leaves behind: it grows and fades over four drawn
// frames, its alpha serving as its clock; never culled.
struct trail_puff : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00); // set by the spawner
    static constexpr auto matrix = data_field<uint32_t>(0x0C);
    static constexpr auto palette = data_field<uint32_t>(0x10);
    static constexpr auto image = data_field<uint32_t>(0x14);
    static constexpr auto alpha = data_field<int16_t>(0x18);
    static constexpr auto scale = data_field<int16_t>(0x1A);  // in sixteenths
    static constexpr auto sprite = data_field<uint8_t>(0x1C); // in the item sprites, set by the spawner
    static constexpr auto rebuild = data_field<uint8_t>(0x1D);
    static constexpr int16_t start_alpha = 240;
    static constexpr int16_t alpha_step = 48;
    static constexpr int16_t last_alpha = 32; // an alpha at or below it ends the puff
    static constexpr int16_t start_scale = 16;
    static constexpr int16_t scale_step = 3;
    static constexpr int16_t diagonal_per_scale = 256; // sixteenths to Q12
    static constexpr int32_t category = 0;
    static constexpr int32_t priority = 2;
};
constexpr uint32_t trail_puff_render_list = 0x800D4878u; // `trailPuffRenderStateList`
constexpr uint32_t trail_puff_quad = 0x800D45E0u;        // `itemSpriteQuad`: four vertices, also the projectiles'
constexpr int32_t trail_puff_sprite_edge = 16;

// ---- The burst text particles ----

// A small animated sprite thrown outward in one of eight directions (its
// user id); the second style is the score attack rings'.
struct burst_text_particle : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto style = data_field<uint8_t>(0x3F);
    static constexpr uint8_t alternate_style = 1;
    static constexpr int32_t category = 5;
    static constexpr int32_t priority = 30;
};

// The addresses of the states and draws (host functions: their game
// addresses are not known), as tasks and render requests store them.
namespace vram {
constexpr uint32_t initRaceUiBurstTextParticle = 0x80F24000u;
constexpr uint32_t spawnRacePlayerHitEffect = 0x80FA0000u;
constexpr uint32_t initRacePlayerHitEffect = 0x80FA0010u;
constexpr uint32_t updateRacePlayerHitEffect = 0x80FA0020u;
constexpr uint32_t renderRacePlayerHitEffect = 0x80FA0030u;
constexpr uint32_t initRacePlayerShockEffect = 0x80FA0040u;
constexpr uint32_t updateRacePlayerShockEffect = 0x80FA0050u;
constexpr uint32_t renderRacePlayerShockEffect = 0x80FA0060u;
constexpr uint32_t initRaceItemProjectileTrailEffect = 0x80FA0070u;
constexpr uint32_t updateRaceItemProjectileTrailEffect = 0x80FA0080u;
constexpr uint32_t renderRaceItemProjectileTrailEffect = 0x80FA0090u;
} // namespace vram

} // namespace drimzel::items

extern "C" {
void spawnRacePlayerHitEffect(uint8_t* rdram, recomp_context* ctx);
void initRacePlayerHitEffect(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerHitEffect(uint8_t* rdram, recomp_context* ctx);
void renderRacePlayerHitEffect(uint8_t* rdram, recomp_context* ctx);
void initRacePlayerShockEffect(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerShockEffect(uint8_t* rdram, recomp_context* ctx);
void renderRacePlayerShockEffect(uint8_t* rdram, recomp_context* ctx);
void initRaceItemProjectileTrailEffect(uint8_t* rdram, recomp_context* ctx);
void updateRaceItemProjectileTrailEffect(uint8_t* rdram, recomp_context* ctx);
void renderRaceItemProjectileTrailEffect(uint8_t* rdram, recomp_context* ctx);
void spawnRaceUiAltBurstTextParticle(uint8_t* rdram, recomp_context* ctx);
void initRaceUiBurstTextParticle(uint8_t* rdram, recomp_context* ctx);
}
