#include "veltra/rdp.hpp"

namespace Veltra {

RDP::RDP(State* owner) : state(owner) {}

void RDP::reset() {
    combineStackSize = 1;
    envColorStackSize = 1;
    primColorStackSize = 1;
    primDepthStackSize = 1;
    blendColorStackSize = 1;
    fogColorStackSize = 1;
    fillColorStackSize = 1;
    scissorStackSize = 1;
    combineStack[0] = interop::ColorCombiner();
    envColorStack[0] = interop::float4();
    primColorStack[0] = interop::float4();
    primLODStack[0] = interop::float4();
    primDepthStack[0] = interop::float4();
    blendColorStack[0] = interop::float4();
    fogColorStack[0] = interop::float4();
    fillColorStack[0] = 0;
    otherMode = interop::OtherMode();
    for (int32_t& k : convertK) {
        k = 0;
    }
    keyCenter = interop::float3();
    keyScale = interop::float3();
    scissorStack[0] = FixedRect(0, 0, 0x2000, 0x2000);
    scissorModeStack[0] = 0;
    carryOverHeld = 0;
    carryOverMissing = 0;
    clearExtended();
}

void RDP::clearExtended() {
    scissorLeftOrigins[0] = 0x800;
    scissorRightOrigins[0] = 0x800;
    extendedFlags = 0;
    rectAlign = ExtendedAlignment();
    scissorAlign = ExtendedAlignment();
    rectAspect = 0;
}

} // namespace Veltra
