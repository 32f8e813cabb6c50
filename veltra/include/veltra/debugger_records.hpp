// The debugger's two plain records that every workload carries a copy of:
// what to draw (the render limits) and the free camera.
#pragma once

#include <cstdint>

#include "veltra/math_types.hpp"

namespace Veltra {

struct DebuggerRenderer {
    // The depth image of the chosen pair instead of its colour image.
    bool framebufferDepth = false;
    // -1: every pair; else only pairs 0 to the index are drawn.
    int32_t framebufferIndex = -1;
    // The image the inspector's framebuffer view shows.
    uint32_t framebufferAddress = 0;
    // -1: every call; else only that many game calls plus one are drawn.
    int32_t drawCallIndex = -1;
    // Weight of the newest game frame while the debugger pauses (0 to 1).
    float interpolationWeight = 1.0f;
};

struct DebuggerCamera {
    bool enabled = false;
    // Among the frame's perspective scenes, the one whose view and
    // projection the camera replaces.
    uint32_t sceneIndex = 0;
    float4x4 viewMatrix = float4x4::identity();
    // Rows 0 to 2 the camera's axes, row 3 its position; zero until the
    // camera is first enabled.
    float4x4 invViewMatrix;
    float4x4 projMatrix;
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
};

} // namespace Veltra
