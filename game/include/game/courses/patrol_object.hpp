// The patrol object: walks back and forth between two points of the course
// on the ground, turning at a limited rate, wobbling and bobbing with its
// phase. Slow racers it touches are pushed aside, fast ones get a hit
// request. Each time the phase wraps to 0 it may take a new pace at random.
// It moves only while a race camera's focus is near.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t spawnPatrolCourseObject = 0x8006B760u;
constexpr uint32_t initPatrolCourseObject = race::entry::initPatrolCourseObject; // 0x8006B6C8
constexpr uint32_t updatePatrolCourseObject = 0x8006B3E0u;
constexpr uint32_t renderPatrolCourseObject = 0x8006B228u;
} // namespace vram

// The task's data. The points' y words are never set.
struct patrol_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);  // `patrolPosition`
    static constexpr auto point_a = array<int32_t, 3>(0x024);   // `patrolPointA`
    static constexpr auto point_b = array<int32_t, 3>(0x030);   // `patrolPointB`
    static constexpr auto surface = field<int16_t>(0x03C);      // `patrolSurface`: the spawn's hint, then the search's
    static constexpr auto heading = field<int16_t>(0x03E);      // `patrolHeading`: moves along (-sin, -cos)
    static constexpr auto phase = field<int16_t>(0x040);        // `patrolPhase`: wobble and bob
    static constexpr auto target_is_a = field<int16_t>(0x042);  // `patrolTargetIsA`: 0 while heading for B
    static constexpr auto matrix_ready = field<int16_t>(0x044); // `patrolMatrixReady`: 1 once this frame's is built
    static constexpr auto matrix = field<uint32_t>(0x048);      // `patrolMatrix`: 0 when none
    static constexpr auto turn_limit = field<int16_t>(0x04C);   // `patrolTurnLimit`
    static constexpr auto phase_step = field<int16_t>(0x04E);   // `patrolPhaseStep`
    static constexpr auto speed = field<int32_t>(0x050);        // `patrolSpeed`
};

// A pace: distance per frame, phase per frame, largest turn per frame.
struct PatrolPace {
    int32_t speed;
    int16_t phase_step, turn_limit;
};
// Paces 1, 2 and 3; a new pace is the secondary random draw & 3, and 0
// keeps the current one.
constexpr PatrolPace patrol_paces[3] = {{0x10000, 128, 16}, {0x20000, 256, 32}, {0x40000, 512, 64}};

constexpr int32_t patrol_arrival = 0x30000;      // within 3.0 of the point on both axes
constexpr int32_t patrol_radius = 0x40000;       // the racers' cylinder: 4.0 wide,
constexpr int32_t patrol_height = 0x50000;       // 5.0 high,
constexpr int32_t patrol_hit_speed = 0x30000;    // a racer this fast is hit instead of pushed,
constexpr uint16_t patrol_hit_bits = 0x4;        // with these bits
constexpr int32_t patrol_float_height = 0xA4000; // 10.25 above the ground at the bob's lowest
constexpr uint32_t patrol_model = 0x02001D00u;   // drawn at a quarter of its size

} // namespace drimzel::courses

extern "C" {
void spawnPatrolCourseObject(uint8_t* rdram, recomp_context* ctx);
void initPatrolCourseObject(uint8_t* rdram, recomp_context* ctx);
void updatePatrolCourseObject(uint8_t* rdram, recomp_context* ctx);
void renderPatrolCourseObject(uint8_t* rdram, recomp_context* ctx);
}
