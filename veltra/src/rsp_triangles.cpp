// Triangles and branches of the emulated RSP: the indexed triangle every
// triangle command reduces to, with the draw areas it adds to the
// framebuffer pair, and the branches on a vertex's depth.
#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "veltra/options.hpp"
#include "veltra/rsp.hpp"
#include "veltra/state.hpp"

namespace Veltra {

namespace {

constexpr uint32_t ZUpdateBit = 0x20; // other mode, low word

// The converted corners of a triangle from the extremes of its vertices'
// (x, y, s, t) lanes (each lane as std::min and std::max give it, but for
// the sign of a zero, which no conversion keeps). Truncation and the ceiling
// both keep order, so the extremes of the coordinates convert to the
// extremes of the converted ones.
//
// Screen coordinates (finite) go to quarter pixels, kept to the range a
// rectangle can hold, so that a huge position does not overflow the
// conversion: truncated towards zero for the upper-left corner, and the
// whole pixel above it for the lower-right one (here in whole pixels).
// Clamping first to the whole-number bounds gives what clamping the rounded
// value would, the conversion itself truncates, and a float times four is
// exact (an overflow to infinity clamps like the huge value it stands for).
// Texture coordinates (finite, and far inside int32_t's range) truncate for
// the low bounds and take the ceiling for the high ones.
//
// The ceiling is the truncation, and one more when that lost a positive
// fraction. A float of 2^24 or more is whole already, so the comparison is
// exact wherever the conversion is.
constexpr float QuarterPixelLimit = 1073741824.0f, PixelLimit = QuarterPixelLimit / 4.0f;
struct Corners {
    __m128i low;  // x, y in quarter pixels; s, t
    __m128i high; // x, y in whole pixels; s, t
};
[[gnu::always_inline]] inline Corners cornersOf(__m128 low, __m128 high) {
    constexpr float Infinity = std::numeric_limits<float>::infinity();
    const __m128 lowScaled = _mm_mul_ps(low, _mm_setr_ps(4.0f, 4.0f, 1.0f, 1.0f));
    const __m128 lowClamped =
        _mm_min_ps(_mm_max_ps(lowScaled, _mm_setr_ps(-QuarterPixelLimit, -QuarterPixelLimit, -Infinity, -Infinity)),
                   _mm_setr_ps(QuarterPixelLimit, QuarterPixelLimit, Infinity, Infinity));
    const __m128 highClamped = _mm_min_ps(_mm_max_ps(high, _mm_setr_ps(-PixelLimit, -PixelLimit, -Infinity, -Infinity)),
                                          _mm_setr_ps(PixelLimit, PixelLimit, Infinity, Infinity));
    const __m128i whole = _mm_cvttps_epi32(highClamped);
    const __m128i lost = _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(whole), highClamped));
    return {_mm_cvttps_epi32(lowClamped), _mm_sub_epi32(whole, lost)};
}

// Rectangles (ulx, uly, lrx, lry) and tile bounds (minimum s and t, maximum
// s and t) as four lanes, the low corner first.
static_assert(sizeof(FixedRect) == 16 && offsetof(FixedRect, lry) == 12);
static_assert(offsetof(DrawCallTile, maxTexcoordT) - offsetof(DrawCallTile, minTexcoordS) == 12);
[[gnu::always_inline]] inline __m128i lanesOf(const void* record) {
    return _mm_loadu_si128(static_cast<const __m128i*>(record));
}
[[gnu::always_inline]] inline void storeLanes(void* record, __m128i lanes) {
    _mm_storeu_si128(static_cast<__m128i*>(record), lanes);
}
// b where take is set, else a.
[[gnu::always_inline]] inline __m128i select(__m128i take, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(take, b), _mm_andnot_si128(take, a));
}
// FixedRect::merge: the lower of the low corners, the higher of the high
// ones (for equal lanes either is the same).
[[gnu::always_inline]] inline __m128i merged(__m128i a, __m128i b) {
    return select(_mm_xor_si128(_mm_cmpgt_epi32(a, b), _mm_setr_epi32(0, 0, -1, -1)), a, b);
}
// The corners FixedRect::intersection takes from two rectangles that are
// not null: the higher of the low corners, the lower of the high ones. A
// null rectangle makes them null too, as a null intersection is.
[[gnu::always_inline]] inline __m128i met(__m128i a, __m128i b) {
    return select(_mm_xor_si128(_mm_cmpgt_epi32(b, a), _mm_setr_epi32(0, 0, -1, -1)), a, b);
}
// FixedRect::isNull.
[[gnu::always_inline]] inline bool isNullLanes(__m128i rect) {
    const __m128i high = _mm_shuffle_epi32(rect, _MM_SHUFFLE(3, 2, 3, 2));
    return (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(rect, high))) & 3) != 0;
}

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

// What the triangles of one command share: the state they draw under,
// checked once before the first of them that resolves, and what each adds
// to. Nothing a triangle adds changes any of it.
struct RSP::TriangleSetup {
    DrawData* data = nullptr;
    DrawCall* call = nullptr;
    FramebufferPair* pair = nullptr;
    DrawCallTile* tiles = nullptr; // the open call's
    uint32_t tileCount = 0;
    uint32_t cullBits = 0;
    bool frontOnly = false; // front culling only: the order is reversed
    bool rawIndices = false;
    bool depthUpdate = false;
    FixedRect scissor;
    // The viewport's clip rectangle within the scissor: a triangle's
    // rectangle within both, as either meeting taken first gives the same
    // rectangle (or a null one).
    FixedRect bounds;
};

// The checks every triangle's state passes before it adds to the open draw
// call: a changed framebuffer pair or projection, the texture of the call,
// the attributes changed since the call opened.
void RSP::setUpTriangles(TriangleSetup& setup, uint32_t geometry, bool rawIndices) {
    state->rdp->checkFramebufferPair();
    FramebufferPair* pair = &state->currentFramebufferPair();
    const Projection::Type type = getCurrentProjectionType();
    if (!pair->inProjection(curViewProjIndex, type)) {
        state->flush();
        addCurrentProjection(type);
        pair = &state->currentFramebufferPair();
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
        pair = &state->currentFramebufferPair();
    }

    Workload& w = state->workload();
    setup.data = &w.drawData;
    setup.call = &call;
    setup.pair = pair;
    setup.tiles = w.drawData.callTiles.data() + call.tileIndex;
    setup.tileCount = call.tileCount;
    setup.cullBits = geometry & cullBothMask;
    setup.frontOnly = cullFrontMask != 0 && setup.cullBits == cullFrontMask;
    setup.rawIndices = rawIndices;
    setup.depthUpdate = (otherMode().L & ZUpdateBit) != 0;
    setup.scissor = state->rdp->scissor();
    setup.bounds = viewportClipRect().intersection(setup.scissor);
}

// One triangle of resolved vertices into the open draw call, and what it
// can cover into the framebuffer pair.
[[gnu::always_inline]] inline void RSP::addTriangle(const TriangleSetup& setup, const uint32_t* slots,
                                                    uint32_t (&order)[3]) {
    if (setup.frontOnly) {
        // The GPU culls back faces of the reversed order.
        std::swap(order[0], order[2]);
    }
    DrawData& data = *setup.data;
    DrawCall& call = *setup.call;
    if (!setup.rawIndices) {
        usedVertices[slots[0]] = true;
        usedVertices[slots[1]] = true;
        usedVertices[slots[2]] = true;
    }
    const size_t faces = data.faceIndices.size();
    data.faceIndices.resizeForOverwrite(faces + 3);
    uint32_t* face = data.faceIndices.data() + faces;
    face[0] = order[0];
    face[1] = order[1];
    face[2] = order[2];
    const uint16_t* world = data.worldIndices.data();
    const uint32_t w0 = world[order[0]], w1 = world[order[1]], w2 = world[order[2]];
    call.minWorldMatrix = uint16_t(std::min(uint32_t(call.minWorldMatrix), std::min(std::min(w0, w1), w2)));
    call.maxWorldMatrix = uint16_t(std::max(uint32_t(call.maxWorldMatrix), std::max(std::max(w0, w1), w2)));
    call.triangleCount++;
    // Each vertex as (x, y, s, t): its screen position and texture
    // coordinates, whose extremes give both the tiles' bounds and the
    // triangle's rectangle.
    const interop::float4* screen = data.posScreen.data();
    const float* tc = data.tc.data();
    auto lanes = [&](uint32_t index) {
        const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&screen[index])));
        const __m128 st = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(tc + size_t(index) * 2)));
        return _mm_movelh_ps(xy, st);
    };
    const __m128 v0 = lanes(order[0]), v1 = lanes(order[1]), v2 = lanes(order[2]);
    const Corners corners = cornersOf(_mm_min_ps(_mm_min_ps(v0, v1), v2), _mm_max_ps(_mm_max_ps(v0, v1), v2));
    // The tiles' bounds widen by the three vertices at once.
    const __m128i bounds = _mm_unpackhi_epi64(corners.low, corners.high);
    for (uint32_t i = 0; i < setup.tileCount; i++) {
        int32_t* tileBounds = &setup.tiles[i].minTexcoordS;
        storeLanes(tileBounds, merged(lanesOf(tileBounds), bounds));
    }

    // What the triangle can cover of the framebuffer pair. A triangle the
    // GPU culls, or one with a position that is not finite (w = 0), adds
    // nothing; a value is finite when its magnitude is below infinity.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 finite = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(v0, magnitude), infinity),
                                                _mm_cmplt_ps(_mm_and_ps(v1, magnitude), infinity)),
                                     _mm_cmplt_ps(_mm_and_ps(v2, magnitude), infinity));
    if ((_mm_movemask_ps(finite) & 3) != 3) {
        return;
    }
    const float x0 = screen[order[0]].x, y0 = screen[order[0]].y;
    const float x1 = screen[order[1]].x, y1 = screen[order[1]].y;
    const float x2 = screen[order[2]].x, y2 = screen[order[2]].y;
    const float area = (y1 - y0) * (x2 - x0) - (y2 - y0) * (x1 - x0);
    if (setup.cullBits != 0 && area < 0.0f) {
        return;
    }

    FramebufferPair& pair = *setup.pair;
    if (!setup.scissor.isNull()) {
        storeLanes(&pair.scissorRect, merged(lanesOf(&pair.scissorRect), lanesOf(&setup.scissor)));
    }
    // The triangle's rectangle within the bounds: the high corner in quarter
    // pixels.
    const __m128i triangle = _mm_unpacklo_epi64(corners.low, _mm_slli_epi32(corners.high, 2));
    const __m128i drawn = met(lanesOf(&setup.bounds), triangle);
    if (!isNullLanes(drawn)) {
        storeLanes(&pair.drawColorRect, merged(lanesOf(&pair.drawColorRect), drawn));
        if (setup.depthUpdate) {
            storeLanes(&pair.drawDepthRect, merged(lanesOf(&pair.drawDepthRect), drawn));
        }
    }
}

void RSP::drawIndexedTris(const uint32_t* slots, uint32_t count, bool rawIndices) {
    const uint32_t g = geometryMode();
    if (cullBothMask != 0 && (g & cullBothMask) == cullBothMask) {
        return;
    }
    const size_t vertexCount = state->workload().drawData.worldIndices.size();
    TriangleSetup setup;
    bool ready = false;
    for (uint32_t t = 0; t < count; t++) {
        const uint32_t* triangle = slots + 3 * t;
        uint32_t order[3] = {triangle[0], triangle[1], triangle[2]};
        bool resolved = true;
        if (!rawIndices) {
            resolved = (order[0] | order[1] | order[2]) < VertexCount;
            if (resolved) [[likely]] {
                order[0] = indices[order[0]];
                order[1] = indices[order[1]];
                order[2] = indices[order[2]];
            }
        }
        resolved = resolved && std::max(std::max(order[0], order[1]), order[2]) < vertexCount;
        if (!resolved) [[unlikely]] {
            // The first slot or index that names no vertex is the one warned
            // of.
            for (uint32_t k = 0; k < 3; k++) {
                if (!resolveIndex(triangle[k], rawIndices, vertexCount, order[k])) {
                    warnDroppedIndex(state, triangle[k], rawIndices, "Triangle", order[k], vertexCount);
                    break;
                }
            }
            continue;
        }
        if (!ready) {
            setUpTriangles(setup, g, rawIndices);
            ready = true;
        }
        addTriangle(setup, triangle, order);
    }
}

void RSP::drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool rawIndices) {
    const uint32_t slots[3] = {a, b, c};
    drawIndexedTris(slots, 1, rawIndices);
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
