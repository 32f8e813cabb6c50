#include "veltra/rsp.hpp"

#include <algorithm>

namespace Veltra {

RSP::RSP(State* owner) : state(owner) {
    std::fill(std::begin(modelViewGroups.groups), std::end(modelViewGroups.groups), TransformGroup());
    std::fill(std::begin(projectionGroups.groups), std::end(projectionGroups.groups), TransformGroup());
    reset();
}

void RSP::reset() {
    modelViewStackSize = 1;
    projectionStackSize = 1;
    viewportStackSize = 1;
    otherModeStackSize = 1;
    geometryModeStackSize = 1;
    std::fill(std::begin(modelViewStack), std::end(modelViewStack), float4x4());
    std::fill(std::begin(modelViewSegmentedAddressStack), std::end(modelViewSegmentedAddressStack), 0u);
    std::fill(std::begin(modelViewPhysicalAddressStack), std::end(modelViewPhysicalAddressStack), 0u);
    viewStack[0] = float4x4();
    projStack[0] = float4x4();
    viewProjStack[0] = float4x4();
    invViewProjStack[0] = float4x4();
    projectionSegmentedAddressStack[0] = 0;
    projectionPhysicalAddressStack[0] = 0;
    std::fill(std::begin(vertices), std::end(vertices), uint8_t(0));
    std::fill(std::begin(indices), std::end(indices), 0u);
    usedVertices.reset();
    std::fill(std::begin(lights), std::end(lights), uint8_t(0));
    std::fill(std::begin(segments), std::end(segments), 0u);
    viewportStack[0] = RSPViewport();
    textureTile = 0;
    textureLevels = 0;
    textureOn = 0;
    textureScaleS = 0;
    textureScaleT = 0;
    curViewProjIndex = 0;
    curWorldIndex = 0;
    curFogIndex = 0;
    curLightIndex = 0;
    curLookAtIndex = 0;
    curLightCount = 0;
    projectionChanged = false;
    invViewProjValid = false;
    viewportChanged = false;
    modelViewProj = float4x4();
    modelViewProjChanged = false;
    modelViewProjInserted = false;
    lightCount = 0;
    lightSetIndex = 0;
    lightsInSet = 0;
    fogIndex = 0;
    lookAtIndex = 0;
    colorTableAddress = 0;
    lookAt = interop::RSPLookAt();
    clipRatios[0] = 1;
    clipRatios[1] = 1;
    clipRatios[2] = -1;
    clipRatios[3] = -1;
    curProjectionIndex = -1;
    fog = RSPFog();
    otherModeStack[0] = {0, 0x00080CFF};
    geometryModeStack[0] = 0x00800000;
    fogChanged = true;
    lookAtChanged = true;
    lightsChanged = false;
    clearExtended();
}

void RSP::clearExtended() {
    vertexTestZ = 0;
    vertexTestZIndex = 0;
    viewportAlign = ViewportAlignment();
    viewportOriginStack[0] = 0x800;
    for (TransformGroupStack* stack : {&modelViewGroups, &projectionGroups}) {
        stack->size = 1;
        stack->groups[0] = TransformGroup();
        stack->changed = false;
    }
    projectionGroups.index = 0;
    extendedView = float4x4::identity();
    extendedProj = float4x4::identity();
    extendedViewProj = float4x4::identity();
    extendedViewProj3x3 = float3x3::identity();
    invExtendedView = float4x4::identity();
    invExtendedProj = float4x4::identity();
    invExtendedViewProj = float4x4::identity();
    vertexSegments[0] = VertexSegment();
    vertexSegments[1] = VertexSegment();
    forceBranch = false;
}

} // namespace Veltra
