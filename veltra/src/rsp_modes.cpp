// Modes of the emulated RSP: geometry and other modes with their stacks,
// viewports and clip ratios, lights, look-at, fog, texture state and the
// image commands it passes on to the RDP. Setters that change draw state
// mark their attribute; the flags they raise are consumed by the next vertex
// load or projection.
#include <algorithm>
#include <cstring>

#include "rsp_bytes.hpp"
#include "veltra/rsp.hpp"
#include "veltra/state.hpp"

namespace Veltra {

using namespace rsp_bytes;

namespace {

// The length bits from shift on (none past bit 31).
uint32_t fieldMask(uint32_t length, uint32_t shift) {
    // The 64-bit type keeps a length or shift of 32 well defined. Length 2 at shift 20 gives
    // 0x00300000, length 4 at shift 30 is cut to 0xC0000000, and a shift of 32 or more gives 0.
    const uint64_t bits = (uint64_t(1) << std::min(length, 32u)) - 1;
    return uint32_t(bits << std::min(shift, 32u));
}

} // namespace

void RSP::setGeometryMode(uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] |= bits;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

void RSP::clearGeometryMode(uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] &= ~bits;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

// The AND comes first, so a bit that keep clears and set contains ends up set: 0x00220000 with
// keep 0xFFFDFFFF and set 0x00010000 becomes 0x00210000.
void RSP::modifyGeometryMode(uint32_t keep, uint32_t set) {
    uint32_t& top = geometryModeStack[geometryModeStackSize - 1];
    top = (top & keep) | set;
    state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
}

// The copy leaves the effective mode as it was, so no attribute is marked; popGeometryMode marks
// it because the uncovered mode may differ. A push on a full stack is ignored.
void RSP::pushGeometryMode() {
    if (geometryModeStackSize < StackDepth) {
        geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
        geometryModeStackSize++;
    }
}

void RSP::popGeometryMode() {
    if (geometryModeStackSize > 1) {
        geometryModeStackSize--;
        state->updateDrawStatusAttribute(DrawAttribute::GeometryMode);
    }
}

// The stack lives here and the RDP holds a copy of its top, so each change of the top must end
// with this call. A push needs none, as the top keeps its value.
void RSP::mirrorOtherMode() {
    // The RDP marks the attribute only when its words change.
    const interop::OtherMode& top = otherMode();
    state->rdp->setOtherMode(top.H, top.L);
}

void RSP::setOtherMode(uint32_t high, uint32_t low) {
    // The record takes the low word first, the reverse of the parameter order.
    otherModeStack[otherModeStackSize - 1] = {low, high};
    mirrorOtherMode();
}

// Clears the field, then ORs data in whole, so data must arrive already shifted and confined to
// the field. With length 2, shift 0 and data 1, a low word of 0xF becomes 0xD.
void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
    uint32_t& low = otherModeStack[otherModeStackSize - 1].L;
    low = (low & ~fieldMask(length, shift)) | data;
    mirrorOtherMode();
}

void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) {
    uint32_t& high = otherModeStack[otherModeStackSize - 1].H;
    high = (high & ~fieldMask(length, shift)) | data;
    mirrorOtherMode();
}

void RSP::pushOtherMode() {
    if (otherModeStackSize < StackDepth) {
        otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
        otherModeStackSize++;
    }
}

void RSP::popOtherMode() {
    if (otherModeStackSize > 1) {
        otherModeStackSize--;
        mirrorOtherMode();
    }
}

void RSP::setObjRenderMode(uint32_t mode) {
    objRenderMode = mode;
    state->updateDrawStatusAttribute(DrawAttribute::ObjRenderMode);
}

void RSP::setViewport(uint32_t address) {
    setViewport(address, viewportAlign.origin, viewportAlign.offsetX, viewportAlign.offsetY);
}

// An unreadable address keeps the old viewport and raises no flag.
void RSP::setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    const uint8_t* vp = state->fromRDRAM(fromSegmentedMasked(address), 16);
    if (vp == nullptr) {
        return;
    }
    // Vp: s16 vscale[4], then s16 vtrans[4].
    RSPViewport& viewport = viewportStack[viewportStackSize - 1];
    // X and y are in quarter units and z in 1/1024, so a raw x scale of 640 becomes 160.
    viewport.scale = {float(s16(vp, 0)) / 4.0f, float(s16(vp, 2)) / 4.0f, float(s16(vp, 4)) / 1024.0f};
    // The offsets are added before the division and so are in quarter units too: an offsetX of 4
    // moves the viewport by 1. The origin adjustment applies to x alone.
    viewport.translate = {float(offsetX + state->rdp->movedFromOrigin(s16(vp, 8), origin)) / 4.0f,
                          float(offsetY + s16(vp, 10)) / 4.0f, float(s16(vp, 12)) / 1024.0f};
    // The origin has its own stack, which must move in step with the viewports because
    // addCurrentProjection appends both from the same level.
    viewportOriginStack[viewportStackSize - 1] = origin;
    viewportChanged = true;
}

// Takes effect at the next setViewport that names no alignment of its own; the current viewport
// stays as it is.
void RSP::setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY) {
    viewportAlign = ViewportAlignment{origin, offsetX, offsetY};
}

void RSP::pushViewport() {
    if (viewportStackSize < StackDepth) {
        viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
        viewportOriginStack[viewportStackSize] = viewportOriginStack[viewportStackSize - 1];
        viewportStackSize++;
    }
}

void RSP::popViewport() {
    if (viewportStackSize > 1) {
        viewportStackSize--;
        viewportChanged = true;
    }
}

void RSP::setClipRatioEdge(uint8_t edge, int16_t ratio) {
    if (edge < 4) {
        clipRatios[edge] = ratio;
        // Clip ratios are appended along with the projection, so the viewport flag is what gets a
        // new entry written.
        viewportChanged = true;
    }
}

// The last two edges take the negated ratio: 2 gives 2, 2, -2, -2, the same pattern that reset
// sets up with 1.
void RSP::setClipRatioAll(int16_t ratio) {
    clipRatios[0] = ratio;
    clipRatios[1] = ratio;
    clipRatios[2] = int16_t(-ratio);
    clipRatios[3] = int16_t(-ratio);
    viewportChanged = true;
}

void RSP::setLight(uint8_t index, uint32_t address) {
    if (index >= LightCount) {
        return;
    }
    const uint8_t* record = state->fromRDRAM(fromSegmentedMasked(address), LightSize);
    if (record == nullptr) {
        return;
    }
    // The record is copied with its words in host order, so the rsp_bytes accessors read it here
    // just as they would in RDRAM.
    std::memcpy(lights + index * LightSize, record, LightSize);
    lightsChanged = true;
}

// Replaces the first eight bytes of the record; the rest, from byte 8 on, stays.
void RSP::setLightColor(uint8_t index, uint32_t color) {
    if (index >= LightCount) {
        return;
    }
    // The colour word and its copy, as the microcode's move word writes them.
    putWord(lights + index * LightSize, 0, color);
    putWord(lights + index * LightSize, 4, color);
    lightsChanged = true;
}

void RSP::setLightCount(uint8_t count) {
    // The cap leaves lights[lightCount * LightSize] a valid record even at the highest count.
    lightCount = std::min<int32_t>(count, int32_t(LightCount) - 1);
    lightsChanged = true;
}

// Reads three signed bytes at 8 to 10 and scales them to unit length, so (0, 127, 0) becomes (0,
// 1, 0). A zero vector is stored as it is, since it has no length to divide by. Any index other
// than 1 sets x.
void RSP::setLookAt(uint8_t index, uint32_t address) {
    const uint8_t* record = state->fromRDRAM(fromSegmentedMasked(address), LightSize);
    if (record == nullptr) {
        return;
    }
    float3 direction(float(s8(record, 8)), float(s8(record, 9)), float(s8(record, 10)));
    if (direction.x != 0.0f || direction.y != 0.0f || direction.z != 0.0f) {
        direction = normalize(direction);
    }
    (index == 1 ? lookAt.y : lookAt.x) = direction;
    lookAtChanged = true;
}

void RSP::setLookAtVectors(const interop::float3& x, const interop::float3& y) {
    lookAt.x = x;
    lookAt.y = y;
    lookAtChanged = true;
}

void RSP::setFog(int16_t mul, int16_t offset) {
    fog = RSPFog{float(mul), float(offset)};
    fogChanged = true;
}

void RSP::setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT) {
    // The next triangle compares these with its draw call's.
    textureTile = tile;
    // The level counts from zero, so 0 means one level.
    textureLevels = uint8_t(level + 1);
    textureOn = on;
    textureScaleS = scaleS;
    textureScaleT = scaleT;
}

// The segment is resolved when the command runs, so a later setSegment does not move the image.
// The address goes on unmasked, with its low bits intact.
void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setColorImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setDepthImage(uint32_t address) { state->rdp->setDepthImage(fromSegmented(address)); }

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, fromSegmented(address));
}

} // namespace Veltra
