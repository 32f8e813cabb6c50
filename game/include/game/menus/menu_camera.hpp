// The menu camera object: the screens that show a scene through a race
// camera outside a race (the course selects, the ending credits) orbit a
// camera record around a point. They install one of the two wrappers below
// as the camera's update function, store the record's address in
// `menuCameraObject` and call the update function themselves.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::menu_camera {

// u32 `menuCameraObject`: the RaceCamera record the update recomputes. A
// word of its own, apart from the race's `currentRaceCamera`.
constexpr recomp::Global<uint32_t> object{0x800EC9C4u};

namespace vram {
constexpr uint32_t updateMenuCameraObjectLookAtOrigin = 0x8003DDD0u;
constexpr uint32_t updateMenuCameraObjectLookAtOriginCallback = 0x8003DEA8u;
constexpr uint32_t updateMenuCameraObjectWithTargetOffset = 0x8003DEC8u;
constexpr uint32_t updateMenuCameraObjectWithTargetOffsetCallback = 0x8003DFB0u;
} // namespace vram

} // namespace drimzel::menus::menu_camera

extern "C" {
void updateMenuCameraObjectLookAtOrigin(uint8_t* rdram, recomp_context* ctx);
void updateMenuCameraObjectLookAtOriginCallback(uint8_t* rdram, recomp_context* ctx);
void updateMenuCameraObjectWithTargetOffset(uint8_t* rdram, recomp_context* ctx);
void updateMenuCameraObjectWithTargetOffsetCallback(uint8_t* rdram, recomp_context* ctx);
}
