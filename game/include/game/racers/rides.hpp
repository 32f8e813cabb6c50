// The scripted rides of the racers: the course-object ride of mode 7 (onto
// the launch ramp, the jump, the spin, the pose, the drift and the climb,
// then the lift exit) through the game's sub-state table, and the
// trigger-volume ride of mode 29 with its post-update.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers {

// `racePlayerRideStepTable`: mode 7's eight sub-states by `modeStep`.
constexpr recomp::GlobalArray<uint32_t, 8> ride_steps{0x800DECE8u};

namespace ride {
constexpr int16_t mode = 7;
constexpr int32_t align_frames = 20;
constexpr int32_t align_divisor = 10; // `modeParam1` while aligning
constexpr int32_t takeoff_frames = 30;
constexpr int32_t takeoff_rise = 0x30000;
constexpr int32_t takeoff_speed = 0x20000; // twice a frame
constexpr int32_t takeoff_gravity = 0x7000;
constexpr int32_t spin_frames = 32;
constexpr int16_t spin_turn = 16;        // twice a frame
constexpr int32_t spin_slowdown = 0x820; // twice a frame
constexpr int32_t pose_frames = 19;
constexpr int32_t drift_frames = 19;
constexpr int32_t drift_speed = 0x40000;
constexpr int32_t climb_frames = 100;
constexpr int16_t climb_pitch = 256;
constexpr int32_t climb_step = 0x2000;
constexpr int32_t climb_speed = 0xA0000;
constexpr int32_t climb_dark_from = 60; // the last frames of the climb darken the view
constexpr int32_t exit_frames = 40;
constexpr int32_t exit_x = -0x200000, exit_z = 0x400000; // in the exit's frame
constexpr int32_t exit_lift = 0x80000;
constexpr int32_t exit_speed = 0x40000;
constexpr uint32_t exit_clears = 0x4000401; // bits 0x1, 0x400, 0x4000000
constexpr int32_t clip_ride = 1, clip_takeoff = 4, clip_start = 5, clip_pose = 29;
constexpr int32_t camera_ride = 3, camera_follow = 1;
constexpr uint8_t camera_ride_active = 2; // the racer's camera during the climb: in use, no listener
constexpr uint8_t camera_listening = 1;
constexpr uint32_t name_plate = 0x80054B2Cu; // `waitForRaceSetupNamePlate`
} // namespace ride

namespace trigger_ride {
constexpr int16_t mode = 29;
constexpr int32_t clip_enter = 0x1E, clip_ride = 0x1F;
constexpr int16_t cooldown = 6;
constexpr int16_t hit_voice = 5;
constexpr int32_t bonus = 300;
constexpr int32_t max_trick_points = 9999;
constexpr int32_t bonus_sound = 0x51;
constexpr int32_t bonus_sound_priority = 0x32;
} // namespace trigger_ride

} // namespace drimzel::racers

extern "C" {
void dispatchRacePlayerMode07CourseObject(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode07AlignToLaunchRamp(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode07StartLaunchRamp(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode07LaunchRampTakeoff(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode07LaunchRampSpin(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode07LaunchRampPose(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode07LaunchRampDrift(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode07LaunchRampClimb(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode07SpiralExit(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerMode29Crash(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerPostUpdateMode29(uint8_t* rdram, recomp_context* ctx);
}
