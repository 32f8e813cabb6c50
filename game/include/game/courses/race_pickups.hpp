// The race pickups: boxes waiting on the course that a racer buys for 100
// points (a computer racer for what it has) and turns into an item; the box
// bursts into eight shards, its sprite hops twice, the box rises back out of
// the ground and waits again. Racers that cannot buy it, or that touch it
// while it is not waiting, are pushed out.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initRacePickup = 0x800691C8u;
constexpr uint32_t updateRacePickupIdle = 0x80068EA0u;
constexpr uint32_t updateRacePickupCollected = 0x80068DB4u;
constexpr uint32_t updateRacePickupBounce = 0x80068CD4u;
constexpr uint32_t updateRacePickupRespawn = 0x80068BF0u;
constexpr uint32_t renderRacePickupIdle = 0x80067830u;
constexpr uint32_t renderRacePickupBase = 0x800681A4u;
constexpr uint32_t renderRacePickupRespawn = 0x800684E4u;
constexpr uint32_t spawnPickupShardParticle = 0x80069808u;
constexpr uint32_t initPickupShardParticle = 0x80069754u;
constexpr uint32_t updatePickupShardParticle = 0x80069678u;
constexpr uint32_t renderPickupShardParticle = 0x8006935Cu;
} // namespace vram

// `RacePickupEntry` (game data), by the pickup task's user id.
struct race_pickup_entry : recomp::Record<16> {
    static constexpr auto position = array<int32_t, 3>(0x00);
    static constexpr auto yaw = field<int16_t>(0x0C);
    static constexpr auto kind = field<int16_t>(0x0E); // 0 item box, else action item box
};
constexpr uint32_t race_pickup_entries = 0x800D9518u;

// Item kinds by the collector's rank (rows of 16), one table per box kind.
constexpr uint32_t race_pickup_item_table = 0x800D9498u;        // `racePickupItemTable`
constexpr uint32_t race_pickup_action_item_table = 0x800D94D8u; // `racePickupActionItemTable`
// Eight s32 x, y, z launch velocities of the shards in the box's frame.
constexpr uint32_t pickup_shard_velocity_table = 0x800D9BD8u; // `pickupShardVelocityTable`

// The pickup's task data.
struct race_pickup_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto respawn_timer = field<int16_t>(0x018);          // `pickupRespawnTimer`
    static constexpr auto matrices_stale = field<int16_t>(0x01A);         // `pickupMatricesStale`
    static constexpr auto base_position = array<int32_t, 3>(0x01C);       // `pickupBasePosition`
    static constexpr auto sprite_position = array<int32_t, 3>(0x028);     // `pickupSpritePosition`
    static constexpr auto box_transform = field<fixed::transform>(0x034); // `pickupBoxTransform`
    static constexpr auto box_y = field<int32_t>(0x04C);                  // its translation y
    static constexpr auto sprite_matrix = field<uint32_t>(0x054);         // `pickupSpriteMatrix`
    static constexpr auto box_matrix = field<uint32_t>(0x058);            // `pickupBoxMatrix`
    static constexpr auto model_matrix = field<uint32_t>(0x05C);          // `pickupModelMatrix`
    static constexpr auto hop_speed = field<int32_t>(0x060);              // `pickupHopSpeed`
    static constexpr auto sprite_image = field<uint32_t>(0x064);          // `pickupSpriteImage`
    static constexpr auto sprite_palette = field<uint32_t>(0x068);        // `pickupSpritePalette`
    static constexpr auto face_image = field<uint32_t>(0x074);            // `pickupFaceImage`
    static constexpr auto face_palette = field<uint32_t>(0x078);          // `pickupFacePalette`
    static constexpr auto cap_image = field<uint32_t>(0x07C);             // `pickupCapImage`
    static constexpr auto cap_palette = field<uint32_t>(0x080);           // `pickupCapPalette`
    static constexpr auto yaw = field<int16_t>(0x084);                    // `pickupYaw`
    static constexpr auto kind = field<int16_t>(0x086);                   // `pickupKind`
};

// A shard's task data.
struct pickup_shard_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);  // `shardPosition`
    static constexpr auto velocity = array<int32_t, 3>(0x024);  // `shardVelocity`
    static constexpr auto angles = array<int16_t, 3>(0x030);    // `shardAngles`: about X, Y, Z
    static constexpr auto spin = array<int16_t, 3>(0x036);      // `shardSpin`
    static constexpr auto life = field<int16_t>(0x03C);         // `shardLife`
    static constexpr auto matrix = field<uint32_t>(0x040);      // `shardMatrix`
    static constexpr auto matrix_stale = field<uint8_t>(0x044); // `shardMatrixStale`
    static constexpr auto palette = field<uint32_t>(0x048);     // `shardPalette`
    static constexpr auto image = field<uint32_t>(0x04C);       // `shardImage`
};

constexpr int32_t pickup_radius = 0xBF000;          // 11.9375: the collection test and its push
constexpr int32_t pickup_height = 0x170000;         // 23.0
constexpr int32_t pickup_push_radius = 0xC0000;     // 12.0: the pushes while not waiting
constexpr int32_t pickup_push_height = 0x180000;    // 24.0
constexpr uint16_t pickup_blocked_hit_bits = 0x800; // a racer inside that cannot buy
constexpr int32_t pickup_price = 100;
constexpr int32_t pickup_sprite_lift = 0x140000; // the sprite 20.0 above the base
constexpr int32_t pickup_first_hop = 0x60000;    // 6.0 up
constexpr int32_t pickup_second_hop = 0x30000;   // 3.0 up
constexpr int32_t pickup_hop_gravity = 0x10000;
constexpr int16_t pickup_respawn_frames = 16;
constexpr int32_t pickup_respawn_step = 0x14000; // 1.25 a frame
constexpr int32_t pickup_model_lift = 0x300000;  // the floating item 48.0 above the base
constexpr int16_t pickup_collect_sound = 31;
constexpr int8_t pickup_sparkle_frames = 4;
constexpr uint8_t pickup_item_uses = 3;
constexpr uint8_t pickup_lesson_item = 1;          // what every lesson hands out
constexpr uint8_t pickup_course8_swapped_item = 4; // course 8's computers may get item 6 for it
constexpr uint8_t pickup_course8_item = 6;
constexpr uint32_t pickup_shard_count = 8;
constexpr int16_t pickup_shard_life = 10;
constexpr int32_t pickup_shard_gravity = 0x10000;
// Sprites of the course object table (asset slot 28).
constexpr int32_t pickup_sprite = 30, pickup_face_sprite = 32, pickup_action_face_sprite = 33, pickup_cap_sprite = 34;
constexpr int32_t pickup_sprite_size = 32; // 32 × 32 texels
// Game data the draws use.
constexpr uint32_t pickup_sprite_vertices = 0x800D92D8u; // the sprite quad in the first 4 of 8
constexpr uint32_t pickup_box_vertices = 0x800D9358u;    // five faces of four vertices
constexpr uint32_t pickup_draw_setup = 0x800D9D00u;
constexpr uint32_t pickup_draw_end = 0x800D9D40u;
constexpr uint32_t pickup_item_models[2] = {0x02003A38u, 0x02003AB8u}; // by kind, segment 2
constexpr uint32_t pickup_queue = render::queue_3d(5);                 // 0x801248D4

} // namespace drimzel::courses

extern "C" {
void initRacePickup(uint8_t* rdram, recomp_context* ctx);
void updateRacePickupIdle(uint8_t* rdram, recomp_context* ctx);
void updateRacePickupCollected(uint8_t* rdram, recomp_context* ctx);
void updateRacePickupBounce(uint8_t* rdram, recomp_context* ctx);
void updateRacePickupRespawn(uint8_t* rdram, recomp_context* ctx);
void renderRacePickupIdle(uint8_t* rdram, recomp_context* ctx);
void renderRacePickupBase(uint8_t* rdram, recomp_context* ctx);
void renderRacePickupRespawn(uint8_t* rdram, recomp_context* ctx);
void spawnPickupShardParticle(uint8_t* rdram, recomp_context* ctx);
void initPickupShardParticle(uint8_t* rdram, recomp_context* ctx);
void updatePickupShardParticle(uint8_t* rdram, recomp_context* ctx);
void renderPickupShardParticle(uint8_t* rdram, recomp_context* ctx);
}
