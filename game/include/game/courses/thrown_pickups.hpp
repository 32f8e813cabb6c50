// The thrown pickups of course 1: two spawners that, while a racer is near,
// throw an object every 33 frames from one of four launch points; the object
// flies out along its launch yaw, tumbling, bounces once on the course and
// goes at its second contact, knocking down racers it touches while falling.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t updateThrownPickupSpawner = race::entry::updateThrownPickupSpawner; // 0x800675AC
constexpr uint32_t spawnThrownPickupModel = 0x8006752Cu;
constexpr uint32_t initThrownPickupModel = 0x800674B4u;
constexpr uint32_t updateThrownPickupModel = 0x80067364u;
constexpr uint32_t renderThrownPickupModel = 0x800671F4u;
} // namespace vram

// `ThrownPickupLaunchPoint` (game data): four in a row per spawner, the
// first at the address in the word of the spawner's user id.
struct thrown_launch_point : recomp::Record<16> {
    static constexpr auto position = array<int32_t, 3>(0x00);
    static constexpr auto yaw = field<int16_t>(0x0C);
    static constexpr auto surface_hint = field<int16_t>(0x0E);
};
constexpr uint32_t thrown_launch_point_lists = 0x800D92D0u; // u32 by user id
constexpr uint32_t thrown_launch_point_count = 4;

// The spawner's task data.
struct thrown_spawner_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto timer = field<int16_t>(0x018);     // `spawnerTimer`
    static constexpr auto last_point = field<int8_t>(0x01A); // `spawnerLastPoint`
};

// The thrown object's task data.
struct thrown_pickup_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto matrix = field<uint32_t>(0x018);            // `thrownMatrix`
    static constexpr auto position = array<int32_t, 3>(0x01C);        // `thrownPosition`
    static constexpr auto pitch = field<int16_t>(0x028);              // `thrownPitch`: the tumble
    static constexpr auto yaw = field<int16_t>(0x02A);                // `thrownYaw`
    static constexpr auto surface_hint = field<int16_t>(0x02C);       // `thrownSurfaceHint`
    static constexpr auto matrix_stale = field<uint8_t>(0x02E);       // `thrownMatrixStale`
    static constexpr auto velocity = array<int32_t, 3>(0x030);        // `thrownVelocity`
    static constexpr auto launch_velocity = array<int32_t, 3>(0x03C); // `thrownLaunchVelocity`
    static constexpr auto bounces = field<int16_t>(0x048);            // `thrownBounces`
    static constexpr auto flight_delay = field<int16_t>(0x04A);       // `thrownFlightDelay`
};

constexpr int16_t thrown_spawn_wait = 32;           // frames between attempts, less one
constexpr int32_t thrown_spawn_reach = 0x14000000;  // 5120.0 from launch point 0 on x and z
constexpr int16_t thrown_flight_delay = 50;         // frames before the ground and hit tests
constexpr int32_t thrown_launch_up = 0xB0000;       // 11.0 up
constexpr int32_t thrown_launch_forward = -0x70000; // 7.0 towards -z of the throw
constexpr int32_t thrown_gravity = 0x5000;          // 0.3125 a frame
constexpr int16_t thrown_tumble = 32;               // pitch lost a frame
constexpr int16_t thrown_bounce_sound = 32;
constexpr int32_t thrown_hit_radius = 0x170000; // 23.0
constexpr uint16_t thrown_hit_bits = 0x20;
constexpr int16_t thrown_last_contact = 2;             // removed at the second contact
constexpr int32_t thrown_draw_lift = 0x190000;         // drawn 25.0 above its position
constexpr uint32_t thrown_model_word = 0x800DA1F0u;    // `courseObjectModelTable` entry 12
constexpr uint32_t thrown_queue = render::queue_3d(2); // 0x801248B0

} // namespace drimzel::courses

extern "C" {
void updateThrownPickupSpawner(uint8_t* rdram, recomp_context* ctx);
void spawnThrownPickupModel(uint8_t* rdram, recomp_context* ctx);
void initThrownPickupModel(uint8_t* rdram, recomp_context* ctx);
void updateThrownPickupModel(uint8_t* rdram, recomp_context* ctx);
void renderThrownPickupModel(uint8_t* rdram, recomp_context* ctx);
}
