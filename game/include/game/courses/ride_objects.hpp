// The launch ramp and lift exit objects: two short-lived objects that travel
// beside a racer's ramp ride on fixed timings (they never read the racer),
// both drawing the same model of the common asset.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initLaunchRampCourseObject = 0x8006BB50u;
constexpr uint32_t updateLaunchRampCourseObjectArc = 0x8006BA50u;
constexpr uint32_t updateLaunchRampCourseObjectExit = 0x8006B988u;
constexpr uint32_t renderLaunchRampCourseObject = 0x8006B7E0u;
constexpr uint32_t initLiftExitCourseObject = 0x8006C088u;
constexpr uint32_t updateLiftExitCourseObjectLaunch = 0x8006BFC0u;
constexpr uint32_t updateLiftExitCourseObjectTurn = 0x8006BE90u;
constexpr uint32_t updateLiftExitCourseObjectExit = 0x8006BDE4u;
constexpr uint32_t renderLiftExitCourseObject = 0x8006BC68u;
} // namespace vram

// The task data both objects share. Positions and speeds 16.16, angles 4096
// a turn; the data area starts zeroed.
struct ride_object_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto velocity = array<int32_t, 3>(0x018);     // `rideObjectVelocity`, in the object's frame
    static constexpr auto position = array<int32_t, 3>(0x024);     // `rideObjectPosition`, world
    static constexpr auto rotation = field<fixed::matrix3>(0x030); // `rideObjectRotation`: velocity to world
    static constexpr auto timer = field<int16_t>(0x050);           // `rideObjectTimer`: frames left in the state
    static constexpr auto lift_heading = field<int16_t>(0x052);    // `liftObjectHeading` (lift exit only)
    static constexpr auto matrix = field<uint32_t>(0x054);         // `rideObjectMatrix`: this frame's, 0 none
};

// The ride's timings.
constexpr int16_t launch_ramp_arc_frames = 70;
constexpr int16_t launch_ramp_arc_fast_from = 18; // timer at or below: 4.0 a frame
constexpr int16_t launch_ramp_exit_frames = 100;
constexpr int16_t lift_exit_launch_frames = 40;
constexpr int16_t lift_exit_turn_frames = 24;
constexpr int16_t lift_exit_exit_frames = 56;
constexpr int16_t lift_exit_turn_step = 42; // heading lowered twice a turning frame

// The model: the same display list for both, another one on course 8.
constexpr uint32_t ride_object_model = 0x02000910u;
constexpr uint32_t ride_object_model_course_8 = 0x02003218u;
constexpr int16_t ride_object_model_8_course = 8;

} // namespace drimzel::courses

extern "C" {
void initLaunchRampCourseObject(uint8_t* rdram, recomp_context* ctx);
void updateLaunchRampCourseObjectArc(uint8_t* rdram, recomp_context* ctx);
void updateLaunchRampCourseObjectExit(uint8_t* rdram, recomp_context* ctx);
void renderLaunchRampCourseObject(uint8_t* rdram, recomp_context* ctx);
void initLiftExitCourseObject(uint8_t* rdram, recomp_context* ctx);
void updateLiftExitCourseObjectLaunch(uint8_t* rdram, recomp_context* ctx);
void updateLiftExitCourseObjectTurn(uint8_t* rdram, recomp_context* ctx);
void updateLiftExitCourseObjectExit(uint8_t* rdram, recomp_context* ctx);
void renderLiftExitCourseObject(uint8_t* rdram, recomp_context* ctx);
}
