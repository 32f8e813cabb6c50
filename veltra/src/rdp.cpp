// The RDP's own state: construction, reset, the address and origin rules
// its commands share, the framebuffer pair a changed image starts and the
// texture coordinate bounds of the open draw call.

#include "veltra/rdp.hpp"

#include <algorithm>
#include <cmath>

#include "veltra/interpreter.hpp"
#include "veltra/state.hpp"

namespace Veltra {

RDP::RDP(State* owner) : state(owner) {
    // Filled for all 256 byte values, so a lookup needs no masking of the top two bits.
    for (uint32_t opcode = 0; opcode < 256; opcode++) {
        commandLengths[opcode] = commandLength(uint8_t(opcode));
    }
}

// Length in 64-bit words. The top two bits are ignored, so 0xCF and 0x0F both give 4 + 8 + 8 + 2 =
// 22, while a plain triangle, 0x08, gives 4.
uint8_t RDP::commandLength(uint8_t opcode) {
    const uint8_t op = opcode & 0x3F;
    if (op >= 0x08 && op <= 0x0F) {
        // Triangles: edges, then shade, texture and depth coefficients.
        return uint8_t(4 + ((op & 4) != 0 ? 8 : 0) + ((op & 2) != 0 ? 8 : 0) + ((op & 1) != 0 ? 2 : 0));
    }
    if (op == 0x24 || op == 0x25) {
        return 2; // texture rectangles
    }
    return 1;
}

void RDP::reset() {
    // Each stack keeps one entry, and entry 0 gets its default below.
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
    // The value from which movedFromOrigin leaves a coordinate as it is, so no origin is in force.
    scissorLeftOrigins[0] = 0x800;
    scissorRightOrigins[0] = 0x800;
    extendedFlags = 0;
    rectAlign = ExtendedAlignment();
    scissorAlign = ExtendedAlignment();
    rectAspect = 0;
}

void RDP::setGBI() { gbi = state->external.interpreter->gbiManager.getGBIForRDP(); }

// With extended memory, an address with the top bit set keeps 31 bits: 0x81000000 becomes
// 0x01000000. Otherwise 24 bits remain and the same address becomes 0.
uint32_t RDP::maskAddress(uint32_t address) const {
    if (state->extendedRDRAM && (address & 0x80000000u) != 0) {
        return address & 0x7FFFFFFFu;
    }
    return address & 0xFFFFFFu;
}

// Adds a share of the color image's width: at width 320, origin 0x200 adds (320 * 512) >> 8 = 640,
// half the width if x counts quarter pixels.
int32_t RDP::movedFromOrigin(int32_t x, uint16_t origin) const {
    if (origin >= 0x800) {
        return x;
    }
    return x + ((int32_t(colorImage.width) * int32_t(origin)) >> 8);
}

void RDP::changeFramebufferPair() {
    // The open draw call must be flushed while the old pair is still current, before that pair is
    // submitted and the new one added.
    state->flush();
    // If both images changed, the color image is given as the reason. The flags are read here, so
    // they are cleared only afterwards.
    state->submitFramebufferPair(colorImageChanged ? FramebufferPair::FlushReason::ColorImageChanged
                                                   : FramebufferPair::FlushReason::DepthImageChanged);
    state->workload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                         depthImageAddress);
    colorImageChanged = false;
    depthImageChanged = false;
    state->updateDrawStatusAttribute(DrawAttribute::FramebufferPair);
}

void RDP::updateCallTexcoords(float s, float t) {
    if (state->drawCall.tileCount == 0) {
        return;
    }
    // The minimum drops the fraction and the maximum rounds up, so s = 3.25 widens the bounds to
    // cover 3 to 4.
    updateCallTexcoordBounds(int32_t(s), int32_t(t), int32_t(std::ceil(s)), int32_t(std::ceil(t)));
}

// Widens the bounds of every tile of the open draw call and never narrows them. Without tiles the
// loop does nothing.
void RDP::updateCallTexcoordBounds(int32_t minS, int32_t minT, int32_t maxS, int32_t maxT) {
    DrawCall& call = state->drawCall;
    DrawArray<DrawCallTile>& tiles = state->workload().drawData.callTiles;
    for (uint32_t i = call.tileIndex; i < call.tileIndex + call.tileCount; i++) {
        DrawCallTile& tile = tiles[i];
        tile.minTexcoordS = std::min(tile.minTexcoordS, minS);
        tile.minTexcoordT = std::min(tile.minTexcoordT, minT);
        tile.maxTexcoordS = std::max(tile.maxTexcoordS, maxS);
        tile.maxTexcoordT = std::max(tile.maxTexcoordT, maxT);
    }
}

} // namespace Veltra
