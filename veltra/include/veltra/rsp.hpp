// The geometry half of the emulated graphics pipeline: the state the RSP
// microcode keeps in DMEM (matrix stacks, vertices, lights, viewports,
// modes, segments) and the draw-data indices it has appended to the workload
// being filled. The State owns one for the whole run; the host resets it at
// the start of every graphics task.
//
// Matrices are row-major and used with row vectors (v × M). Vertices and
// light records are kept as RDRAM holds them: every 32-bit word in host
// order.
#pragma once

#include <bitset>
#include <cstdint>

#include "veltra/interop_draw_types.hpp"
#include "veltra/math_types.hpp"
#include "veltra/rsp_records.hpp"

namespace Veltra {

class State;

class RSP {
public:
    static constexpr int32_t ModelViewDepth = 32;
    static constexpr int32_t ProjectionDepth = 16;
    static constexpr int32_t StackDepth = 16; // viewports, other modes, geometry modes
    static constexpr int32_t GroupDepth = 256;
    static constexpr uint32_t VertexCount = 256;
    static constexpr uint32_t VertexSize = 16;
    static constexpr uint32_t LightCount = 8;
    static constexpr uint32_t LightSize = 16;

    // The transform groups of one kind of matrix (extended command set).
    struct TransformGroupStack {
        TransformGroup groups[GroupDepth];
        int32_t size = 1;
        bool changed = false;
        uint32_t index = 0; // of the group last appended to the workload's transformGroups
    };

    struct ViewportAlignment {
        uint16_t origin = 0x800;
        int16_t offsetX = 0;
        int16_t offsetY = 0;
    };

    // Overrides of vertex positions (0) or velocities (1).
    struct VertexSegment {
        uint32_t address = 0; // segmented
        uint32_t base = 0;    // segmented
        bool enabled = false;
    };

    // Everything zero, both group stacks default records, then reset.
    explicit RSP(State* state);
    RSP(const RSP&) = delete;
    RSP& operator=(const RSP&) = delete;

    // The start of a graphics task. Keeps NoN, the masks and the object
    // render mode.
    void reset();
    // The extended state only.
    void clearExtended();

    State* state = nullptr;

    // Model-view stack; the top is entry size - 1.
    float4x4 modelViewStack[ModelViewDepth];
    uint32_t modelViewSegmentedAddressStack[ModelViewDepth] = {};
    uint32_t modelViewPhysicalAddressStack[ModelViewDepth] = {};
    int32_t modelViewStackSize = 1;

    // Projection stack: view, projection, view-projection (as the game
    // loaded and multiplied it) and the cached inverse of the latter.
    float4x4 viewStack[ProjectionDepth];
    float4x4 projStack[ProjectionDepth];
    float4x4 viewProjStack[ProjectionDepth];
    float4x4 invViewProjStack[ProjectionDepth];
    uint32_t projectionSegmentedAddressStack[ProjectionDepth] = {};
    uint32_t projectionPhysicalAddressStack[ProjectionDepth] = {};
    int32_t projectionStackSize = 1;

    // Current draw-data indices.
    uint16_t curViewProjIndex = 0; // into viewProjTransforms
    uint16_t curWorldIndex = 0;    // into worldTransforms
    uint16_t curFogIndex = 0;      // 0: no fog, else entry + 1 of rspFogVector
    uint16_t curLightIndex = 0;    // first entry of the light set in rspLightVector
    uint16_t curLookAtIndex = 0;
    uint8_t curLightCount = 0; // lights of the set, the ambient one included
    bool projectionChanged = false;
    bool invViewProjValid = false;
    bool viewportChanged = false;

    float4x4 modelViewProj;
    bool modelViewProjChanged = false;
    bool modelViewProjInserted = false; // set or patched by the game
    int32_t curProjectionIndex = -1;    // in the current framebuffer pair

    RSPViewport viewportStack[StackDepth];
    int32_t viewportStackSize = 1;
    int16_t clipRatios[4] = {1, 1, -1, -1};

    uint8_t vertices[VertexCount * VertexSize] = {};
    uint32_t indices[VertexCount] = {}; // each loaded vertex's index in the workload
    std::bitset<VertexCount> usedVertices;

    // Light records; the ambient light is the record after the lightCount
    // directional or point lights.
    uint8_t lights[LightCount * LightSize] = {};
    int32_t lightCount = 0;
    int32_t fogIndex = 0;
    int32_t lightSetIndex = 0;
    int32_t lightsInSet = 0;
    int32_t lookAtIndex = 0;
    uint32_t colorTableAddress = 0; // the PD vertex format's colours
    bool fogChanged = false;
    bool lightsChanged = false;
    bool lookAtChanged = false;
    interop::RSPLookAt lookAt;

    interop::OtherMode otherModeStack[StackDepth];
    int32_t otherModeStackSize = 1;
    uint32_t geometryModeStack[StackDepth] = {};
    int32_t geometryModeStackSize = 1;

    uint8_t textureTile = 0;
    uint8_t textureLevels = 0; // the command's level field + 1
    uint8_t textureOn = 0;
    uint16_t textureScaleS = 0; // 0.16
    uint16_t textureScaleT = 0;

    uint32_t objRenderMode = 0; // S2DEX

    RSPFog fog;

    // From the microcode's GBI record.
    bool NoN = false;
    bool pointLighting = false;
    uint32_t cullBothMask = 0;
    uint32_t cullFrontMask = 0;
    uint32_t projMask = 0;
    uint32_t loadMask = 0;
    uint32_t pushMask = 0;
    uint32_t shadingSmoothMask = 0;

    uint32_t segments[16] = {};

    // Extended state.
    ViewportAlignment viewportAlign;
    uint16_t viewportOriginStack[StackDepth] = {};
    uint8_t vertexTestZ = 0; // 0 none, 1 testing, 2 ending
    uint32_t vertexTestZIndex = 0;
    TransformGroupStack modelViewGroups;
    TransformGroupStack projectionGroups;
    float4x4 extendedView;
    float4x4 extendedProj;
    float4x4 extendedViewProj; // extendedView × extendedProj
    float3x3 extendedViewProj3x3;
    float4x4 invExtendedView;
    float4x4 invExtendedProj;
    float4x4 invExtendedViewProj;
    VertexSegment vertexSegments[2];
    bool forceBranch = false;

    uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
};

} // namespace Veltra
