// Triangles and branches of the emulated RSP: the indexed triangle every
// triangle command reduces to, with the draw areas it adds to the
// framebuffer pair, and the branches on a vertex's depth.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "veltra/options.hpp"
#include "veltra/rsp.hpp"
#include "veltra/state.hpp"

namespace Veltra {

namespace {

constexpr uint32_t ZUpdateBit = 0x20; // other mode, low word

// The whole number at or above a float in int32_t's range: the conversion
// truncates, and one more when that lost a positive fraction. A float of
// 2^24 or more is whole already, so the comparison is exact wherever the
// conversion is.
int32_t ceiled(float value) {
    const int32_t whole = int32_t(value);
    return whole + (float(whole) < value ? 1 : 0);
}

// A screen coordinate (finite) in quarter pixels, kept to the range a
// rectangle can hold, so that a huge position does not overflow the
// conversion: truncated towards zero for the upper-left corner, and the
// whole pixel above it for the lower-right one. Clamping first to the
// whole-number bounds gives what clamping the rounded value would, the
// conversion itself truncates, and a float times four is exact (an overflow
// to infinity clamps like the huge value it stands for).
constexpr float QuarterPixelLimit = 1073741824.0f, PixelLimit = QuarterPixelLimit / 4.0f;
int32_t truncatedQuarterPixels(float value) {
    return int32_t(std::min(std::max(value * 4.0f, -QuarterPixelLimit), QuarterPixelLimit));
}
int32_t ceiledQuarterPixels(float value) { return ceiled(std::min(std::max(value, -PixelLimit), PixelLimit)) * 4; }

} // namespace

namespace {

// Why a slot or index names no vertex, as a developer's warning; out of the
// triangles' way.
[[gnu::cold, gnu::noinline]] void warnDroppedIndex(State* state, uint32_t slotOrIndex, bool rawIndex, const char* what,
                                                   uint32_t index, size_t vertexCount) {
    if (!state->developerMode()) {
        return;
    }
    if (!rawIndex && slotOrIndex >= RSP::VertexCount) {
        state->addCommandWarning(
            CommandWarning::format("%s dropped: vertex slot %u is past the 256 slots.", what, slotOrIndex));
        return;
    }
    state->addCommandWarning(CommandWarning::format(
        "%s dropped: vertex %u (slot %u) was not loaded since the last full sync (%zu vertices).", what, index,
        rawIndex ? 0u : slotOrIndex, vertexCount));
}

} // namespace

bool RSP::globalIndex(uint32_t slotOrIndex, bool rawIndex, const char* what, uint32_t& index) {
    const size_t vertexCount = state->workload().drawData.worldIndices.size();
    index = 0;
    if (!resolveIndex(slotOrIndex, rawIndex, vertexCount, index)) [[unlikely]] {
        warnDroppedIndex(state, slotOrIndex, rawIndex, what, index, vertexCount);
        return false;
    }
    return true;
}

void RSP::drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool rawIndices) {
    const uint32_t g = geometryMode();
    if (cullBothMask != 0 && (g & cullBothMask) == cullBothMask) {
        return;
    }
    uint32_t slots[3] = {a, b, c};
    uint32_t order[3] = {};
    const size_t vertexCount = state->workload().drawData.worldIndices.size();
    for (uint32_t k = 0; k < 3; k++) {
        if (!resolveIndex(slots[k], rawIndices, vertexCount, order[k])) [[unlikely]] {
            warnDroppedIndex(state, slots[k], rawIndices, "Triangle", order[k], vertexCount);
            return;
        }
    }

    state->rdp->checkFramebufferPair();
    const Projection::Type type = getCurrentProjectionType();
    if (!state->currentFramebufferPair().inProjection(curViewProjIndex, type)) {
        state->flush();
        addCurrentProjection(type);
    }

    DrawCall& call = state->drawCall;
    if (call.textureOn != textureOn || call.textureTile != textureTile || call.textureLevels != textureLevels) {
        call.textureOn = textureOn;
        call.textureTile = textureTile;
        call.textureLevels = textureLevels;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }
    if (state->checkDrawState()) {
        state->loadDrawState();
    }

    const uint32_t cullBits = g & cullBothMask;
    if (cullFrontMask != 0 && cullBits == cullFrontMask) {
        // Front culling only: the GPU culls back faces of the reversed order.
        std::swap(slots[0], slots[2]);
        std::swap(order[0], order[2]);
    }

    DrawData& data = state->workload().drawData;
    for (uint32_t k = 0; k < 3; k++) {
        const uint32_t index = order[k];
        if (!rawIndices) {
            usedVertices.set(slots[k]);
        }
        data.faceIndices.push_back(index);
        const uint16_t world = data.worldIndices[index];
        call.minWorldMatrix = std::min(call.minWorldMatrix, world);
        call.maxWorldMatrix = std::max(call.maxWorldMatrix, world);
    }
    call.triangleCount++;
    if (call.tileCount != 0) {
        // The tiles' bounds widen by the three vertices at once. Truncation
        // and the ceiling both keep order, so the extremes of the (finite)
        // coordinates convert to the extremes of the converted ones.
        const float* tc = data.tc.data();
        const float s0 = tc[size_t(order[0]) * 2], s1 = tc[size_t(order[1]) * 2], s2 = tc[size_t(order[2]) * 2];
        const float t0 = tc[size_t(order[0]) * 2 + 1], t1 = tc[size_t(order[1]) * 2 + 1],
                    t2 = tc[size_t(order[2]) * 2 + 1];
        state->rdp->updateCallTexcoordBounds(
            int32_t(std::min(std::min(s0, s1), s2)), int32_t(std::min(std::min(t0, t1), t2)),
            ceiled(std::max(std::max(s0, s1), s2)), ceiled(std::max(std::max(t0, t1), t2)));
    }

    // What the triangle can cover of the framebuffer pair. A triangle the
    // GPU culls, or one with a position that is not finite (w = 0), adds
    // nothing.
    const interop::float4 p[3] = {data.posScreen[order[0]], data.posScreen[order[1]], data.posScreen[order[2]]};
    for (const interop::float4& v : p) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y)) {
            return;
        }
    }
    const float area = (p[1].y - p[0].y) * (p[2].x - p[0].x) - (p[2].y - p[0].y) * (p[1].x - p[0].x);
    if (cullBits != 0 && area < 0.0f) {
        return;
    }

    FramebufferPair& pair = state->currentFramebufferPair();
    const FixedRect scissor = state->rdp->scissor();
    if (!scissor.isNull()) {
        pair.scissorRect.merge(scissor);
    }
    // The conversions keep order too: the corners come from the extremes.
    const FixedRect triangle(truncatedQuarterPixels(std::min(std::min(p[0].x, p[1].x), p[2].x)),
                             truncatedQuarterPixels(std::min(std::min(p[0].y, p[1].y), p[2].y)),
                             ceiledQuarterPixels(std::max(std::max(p[0].x, p[1].x), p[2].x)),
                             ceiledQuarterPixels(std::max(std::max(p[0].y, p[1].y), p[2].y)));
    const FixedRect drawn = viewportClipRect().intersection(scissor.intersection(triangle));
    if (!drawn.isNull()) {
        pair.drawColorRect.merge(drawn);
        if ((otherMode().L & ZUpdateBit) != 0) {
            pair.drawDepthRect.merge(drawn);
        }
    }
}

const FixedRect& RSP::viewportClipRect() {
    const RSPViewport& viewport = viewportStack[viewportStackSize - 1];
    ClipRectCache& cache = clipRectCache;
    if (cache.valid && std::memcmp(&cache.viewport, &viewport, sizeof(viewport)) == 0 &&
        std::memcmp(cache.ratios, clipRatios, sizeof(clipRatios)) == 0) {
        return cache.rect;
    }
    const interop::float3& s = viewport.scale;
    const interop::float3& t = viewport.translate;
    const int32_t x0 = int32_t(std::lround((t.x - float(clipRatios[0]) * s.x) * 4.0f));
    const int32_t y0 = int32_t(std::lround((t.y - float(clipRatios[1]) * s.y) * 4.0f));
    const int32_t x1 = int32_t(std::lround((t.x - float(clipRatios[2]) * s.x) * 4.0f));
    const int32_t y1 = int32_t(std::lround((t.y - float(clipRatios[3]) * s.y) * 4.0f));
    cache.viewport = viewport;
    std::memcpy(cache.ratios, clipRatios, sizeof(clipRatios));
    cache.rect = FixedRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    cache.valid = true;
    return cache.rect;
}

void RSP::branchTo(uint32_t address, DisplayList** list) {
    // The walk's step lands on the target.
    *list = reinterpret_cast<DisplayList*>(state->fromRDRAM(fromSegmentedMasked(address))) - 1;
}

template <typename Test>
void RSP::branchOnVertex(uint32_t address, uint16_t slot, const char* what, DisplayList** list, Test passes) {
    if (slot >= VertexCount) {
        return;
    }
    if (!state->enhancementConfig().forceBranch && !forceBranchOn) {
        uint32_t index;
        if (!globalIndex(slot, false, what, index) || !passes(index)) {
            return;
        }
    }
    branchTo(address, list);
}

void RSP::branchZ(uint32_t address, uint16_t slot, uint32_t z, DisplayList** list) {
    const DrawData& data = state->workload().drawData;
    branchOnVertex(address, slot, "Depth branch", list,
                   [&](uint32_t index) { return float(z) / 65536.0f > data.posScreen[index].z * 1024.0f; });
}

void RSP::branchW(uint32_t address, uint16_t slot, uint32_t w, DisplayList** list) {
    const DrawData& data = state->workload().drawData;
    branchOnVertex(address, slot, "W branch", list,
                   [&](uint32_t index) { return float(w) > data.posTransformed[index].w; });
}

} // namespace Veltra
