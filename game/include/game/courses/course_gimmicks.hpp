// The course gimmicks that act on racers directly: the ice bumpers, spinning
// bumpers that throw back every racer running into them and swell for a
// moment when hit, and the thrown-trail obstacle, a floating, swaying object
// that knocks racers away and throws a thrown-trail impact projectile every
// 16 frames while a camera's focus is near.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initIceCourseBumper = race::entry::initIceCourseBumper; // 0x80062ED4
constexpr uint32_t updateIceCourseBumper = 0x80062D34u;
constexpr uint32_t renderIceCourseBumper = 0x80062AF0u;
constexpr uint32_t spawnRaceUiThrownTrailObstacle = 0x80061AF4u;
constexpr uint32_t initRaceUiThrownTrailObstacle = race::entry::initRaceUiThrownTrailObstacle; // 0x80061A98
constexpr uint32_t updateRaceUiThrownTrailObstacle = 0x80061984u;
constexpr uint32_t renderRaceUiThrownTrailObstacle = 0x800617ECu;
} // namespace vram

// ---- Ice bumpers ----

// The bumpers' positions (game data), by the task's user id.
struct ice_bumper_entry : recomp::Record<12> {
    static constexpr auto position = array<int32_t, 3>(0x00);
};
constexpr uint32_t ice_bumper_entries = 0x800D62ACu;
constexpr uint32_t ice_bumper_entry_address(uint32_t user_id) {
    return ice_bumper_entries + ice_bumper_entry::size * user_id;
}
constexpr uint32_t ice_bumper_count = 10; // user ids 0..9, on course 4

// The task's data.
struct ice_bumper_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);  // `bumperPosition`
    static constexpr auto scale = field<int16_t>(0x024);        // `bumperScale`: horizontal, Q12
    static constexpr auto matrix = field<uint32_t>(0x028);      // `bumperMatrix`: this frame's, 0 until built
    static constexpr auto angle = field<int16_t>(0x02C);        // `bumperAngle`
    static constexpr auto spin = field<int16_t>(0x02E);         // `bumperSpin`: +64 or -64 a frame
    static constexpr auto matrix_dirty = field<uint8_t>(0x030); // `bumperMatrixDirty`
};

constexpr int16_t bumper_spin = 64;
constexpr int16_t bumper_rest_scale = 0x1000;
constexpr int16_t bumper_hit_scale = 0x1800; // shrinking by 0x100 a frame from the hit frame on
constexpr int16_t bumper_scale_step = 0x100;
constexpr int32_t bumper_contact_radius = 0x200000; // 32.0: a racer this close touches,
constexpr int32_t bumper_push_radius = 0x2C0000;    // and is pushed out to 44.0
constexpr int32_t bumper_height = 0xF0000;          // 15.0
constexpr int16_t bumper_sound = 103;
constexpr uint32_t bumper_model = 0x0200C910u;         // of the course's own model blocks
constexpr uint32_t bumper_queue = render::queue_3d(3); // 0x801248BC

// ---- The thrown-trail obstacle ----

// The task's data; every other byte stays 0.
struct thrown_trail_obstacle_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);  // `obstaclePosition`: y the ground under x, z
    static constexpr auto surface = field<int16_t>(0x024);      // `obstacleSurface`
    static constexpr auto base_heading = field<int16_t>(0x026); // `obstacleBaseHeading`: the sway's centre
    static constexpr auto heading = field<int16_t>(0x028);      // `obstacleHeading`: also each throw's
    static constexpr auto sway_step = field<int16_t>(0x02A);    // `obstacleSwayStep`: +8 or -8
    static constexpr auto bob_phase = field<int16_t>(0x02C);    // `obstacleBobPhase`
    static constexpr auto matrix = field<uint32_t>(0x030);      // `obstacleMatrix`
    static constexpr auto throw_timer = field<int16_t>(0x034);  // `obstacleThrowTimer`
    static constexpr auto matrix_dirty = field<uint8_t>(0x036); // `obstacleMatrixDirty`
};

constexpr int16_t obstacle_throw_frames = 15; // the timer's start: one throw every 16 frames
constexpr int16_t obstacle_sway_step = 8;     // also the heading the sway starts from
constexpr int32_t obstacle_sway_reach = 320;  // to each side of the base heading
constexpr int16_t obstacle_bob_step = 64;
constexpr int32_t obstacle_radius = 0x1A0000; // 26.0
constexpr int32_t obstacle_height = 0x600000; // 96.0
constexpr uint16_t obstacle_hit_bits = 0x2;
constexpr int32_t obstacle_throw_height = 0x700000; // 112.0 above its ground point
constexpr int16_t obstacle_throw_sound = 13;
constexpr int16_t obstacle_throw_sound_argument = 49;
constexpr int32_t obstacle_float_height = 0x10000; // 1.0 above the ground at the bob's lowest
constexpr uint32_t obstacle_model = 0x020019C0u;   // of the shared model blocks, at a quarter of its size

} // namespace drimzel::courses

extern "C" {
void initIceCourseBumper(uint8_t* rdram, recomp_context* ctx);
void updateIceCourseBumper(uint8_t* rdram, recomp_context* ctx);
void renderIceCourseBumper(uint8_t* rdram, recomp_context* ctx);
void spawnRaceUiThrownTrailObstacle(uint8_t* rdram, recomp_context* ctx);
void initRaceUiThrownTrailObstacle(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiThrownTrailObstacle(uint8_t* rdram, recomp_context* ctx);
void renderRaceUiThrownTrailObstacle(uint8_t* rdram, recomp_context* ctx);
}
