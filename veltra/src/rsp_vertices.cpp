// Vertex loads of the emulated RSP: the three vertex formats, the vertex
// segments that override positions and velocities, the per-vertex lists
// every load appends to the workload (with the transforms, lights, fog and
// look-at they need), vertex modification and the vertex depth test.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rsp_bytes.hpp"
#include "veltra/rsp.hpp"
#include "veltra/state.hpp"

namespace Veltra {

using namespace rsp_bytes;

namespace {

// The vertices of a load command: null when they do not fit the 256 slots
// (slot 255 included) or do not lie in RDRAM.
const uint8_t* loadSource(State& state, uint32_t physical, uint32_t count, uint32_t first, uint32_t size) {
    if (first > 255 || uint64_t(first) + count >= 257) {
        return nullptr;
    }
    return state.fromRDRAM(physical, count * size);
}

interop::float3 colorOf(const uint8_t* record, uint32_t k) {
    return {float(u8(record, k)) / 255.0f, float(u8(record, k + 1)) / 255.0f, float(u8(record, k + 2)) / 255.0f};
}

} // namespace

void RSP::setVertex(uint32_t address, uint32_t count, uint32_t first) {
    const uint32_t physical = fromSegmentedMasked(address);
    const uint8_t* source = loadSource(*state, physical, count, first, VertexSize);
    if (source == nullptr) {
        return;
    }
    std::memcpy(vertices + first * VertexSize, source, count * VertexSize);
    setVertexCommon<true, 16u>(physical, first, first + count);
}

void RSP::setVertexPD(uint32_t address, uint32_t count, uint32_t first) {
    constexpr uint32_t PDSize = 12;
    const uint32_t physical = fromSegmentedMaskedPD(address);
    const uint8_t* source = loadSource(*state, physical, count, first, PDSize);
    if (source == nullptr) {
        return;
    }
    for (uint32_t k = 0; k < count; k++) {
        const uint8_t* vertex = source + k * PDSize;
        uint8_t* slot = vertices + (first + k) * VertexSize;
        // x, y, z and s, t lie where the 16-byte layout has them.
        std::memcpy(slot, vertex, PDSize);
        const uint32_t colorAddress = colorTableAddress + u8(vertex, 7);
        const uint32_t wordStart = colorAddress & ~3u;
        const uint32_t wordBytes = ((colorAddress & 3u) + 4 + 3) & ~3u;
        const bool inside = state->fromRDRAM(wordStart, wordBytes) != nullptr;
        for (uint32_t i = 0; i < 4; i++) {
            putU8(slot, 12 + i, inside ? state->rdram[(colorAddress + i) ^ 3] : 0);
        }
    }
    setVertexCommon<true, 12u>(physical, first, first + count);
}

void RSP::setVertexEXV1(uint32_t address, uint32_t count, uint32_t first) {
    constexpr uint32_t EXSize = 24;
    const uint32_t physical = fromSegmentedMasked(address);
    const uint8_t* source = loadSource(*state, physical, count, first, EXSize);
    if (source == nullptr) {
        return;
    }
    DrawData& data = state->workload().drawData;
    const size_t base = data.worldIndices.size();
    data.vel.resize((base + count) * 3);
    data.tcVel.resize((base + count) * 2, 0.0f);
    float* vel = data.vel.data() + base * 3;
    for (uint32_t k = 0; k < count; k++) {
        const uint8_t* vertex = source + k * EXSize;
        // The previous frame's position follows the 16-byte vertex.
        for (uint32_t c = 0; c < 3; c++) {
            vel[3 * k + c] = float(s16(vertex, 2 * c)) - float(s16(vertex, 16 + 2 * c));
        }
        std::memcpy(vertices + (first + k) * VertexSize, vertex, VertexSize);
    }
    setVertexCommon<false, 24u>(physical, first, first + count);
}

void RSP::setVertexColorPD(uint32_t address) { colorTableAddress = fromSegmentedMasked(address); }

void RSP::setVertexSegmentV1(bool enabled, uint32_t index, uint32_t address, uint32_t base) {
    // Only positions (0) and velocities (1) have a segment.
    if (index < 2) {
        vertexSegments[index] = VertexSegment{address, base, enabled};
    }
}

// What the steps of a vertex load share: the lists it appends to, the
// geometry mode it runs under and the vertices it covers.
struct RSP::VertexLoad {
    Workload& workload;
    DrawData& data;
    uint32_t geometry;
    uint32_t address; // translated, of the first vertex
    uint32_t stride;  // the RDRAM size of a vertex
    uint32_t first;
    uint32_t count;
    size_t base = 0; // the first vertex's index in the vertex lists
    bool textureGen = false;
};

// The steps below are forced inline: a load is the display-list thread's
// heaviest command, and each step runs once a load.

// The world transform of these vertices, when the matrices changed.
[[gnu::always_inline]] inline void RSP::appendWorldTransform(VertexLoad& load) {
    DrawData& data = load.data;
    const int32_t mv = modelViewStackSize - 1;
    const int32_t vp = projectionStackSize - 1;
    if (modelViewProjChanged) {
        modelViewProj = mul(modelViewStack[mv], viewProjStack[vp]);
        modelViewProjChanged = false;
        modelViewProjInserted = false;
        curWorldIndex = uint16_t(data.worldTransforms.size());
        data.worldTransforms.push_back(mul(modelViewStack[mv], extendedViewProj));
    } else if (modelViewProjInserted) {
        // The game set the matrix itself: its world part is what the
        // view-projection leaves of it.
        modelViewProjInserted = false;
        if (!invViewProjValid) {
            invViewProjStack[vp] = inverse(viewProjStack[vp]);
            invViewProjValid = true;
        }
        curWorldIndex = uint16_t(data.worldTransforms.size());
        data.worldTransforms.push_back(mul(mul(modelViewProj, invViewProjStack[vp]), extendedViewProj));
    } else {
        return;
    }
    load.workload.transformAddressMap.emplace(modelViewPhysicalAddressStack[mv],
                                              uint32_t(data.worldTransformGroups.size()));
    data.worldTransformGroups.push_back(modelViewGroups.index);
    data.worldTransformSegmentedAddresses.push_back(modelViewSegmentedAddressStack[mv]);
    data.worldTransformPhysicalAddresses.push_back(modelViewPhysicalAddressStack[mv]);
    data.worldTransformVertexIndices.push_back(uint32_t(data.worldIndices.size()));
}

// The light set of these vertices under lighting, appended when the lights
// changed: the lights, then the ambient record after them.
[[gnu::always_inline]] inline void RSP::selectLights(VertexLoad& load) {
    if ((load.geometry & LightingBit) == 0) {
        curLightIndex = 0;
        curLightCount = 0;
        return;
    }
    if (lightsChanged) {
        DrawData& data = load.data;
        lightSetIndex = int32_t(data.rspLightVector.size());
        const int32_t count = std::clamp(lightCount, 0, int32_t(LightCount) - 1);
        lightsInSet = count + 1;
        const bool points = pointLighting && (load.geometry & PointLightingBit) != 0;
        for (int32_t i = 0; i <= count; i++) {
            const uint8_t* record = lights + i * LightSize;
            RSPLight light;
            light.col = colorOf(record, 0);
            light.colc = colorOf(record, 4);
            const uint8_t kc = u8(record, 3);
            if (points && kc != 0) {
                light.posDir = {float(s16(record, 8)), float(s16(record, 10)), float(s16(record, 12))};
                light.kc = kc;
                light.kl = u8(record, 7);
                light.kq = u8(record, 14);
            } else {
                const float3 direction(float(s8(record, 8)), float(s8(record, 9)), float(s8(record, 10)));
                light.posDir = mul(direction, extendedViewProj3x3);
            }
            data.rspLightVector.push_back(light);
        }
        state->updateDrawStatusAttribute(DrawAttribute::Lights);
        lightsChanged = false;
    }
    curLightIndex = uint16_t(lightSetIndex);
    curLightCount = uint8_t(lightsInSet);
}

// The fog of these vertices under fog, appended when it changed.
[[gnu::always_inline]] inline void RSP::selectFog(VertexLoad& load) {
    if ((load.geometry & FogBit) == 0) {
        curFogIndex = 0;
        return;
    }
    if (fogChanged) {
        fogIndex = int32_t(load.data.rspFogVector.size());
        load.data.rspFogVector.push_back(fog);
        fogChanged = false;
    }
    curFogIndex = uint16_t(fogIndex + 1);
}

// The look-at of these vertices under lit texture generation, appended when
// it changed.
[[gnu::always_inline]] inline void RSP::selectLookAt(VertexLoad& load) {
    const uint32_t g = load.geometry;
    load.textureGen = (g & (LightingBit | TextureGenBit)) == (LightingBit | TextureGenBit);
    if (!load.textureGen) {
        curLookAtIndex = 0;
        return;
    }
    if (lookAtChanged) {
        lookAtIndex = int32_t(load.data.rspLookAtVector.size());
        load.data.rspLookAtVector.push_back(
            {mul(float3(lookAt.x), extendedViewProj3x3), mul(float3(lookAt.y), extendedViewProj3x3)});
        lookAtChanged = false;
    }
    curLookAtIndex = uint16_t(1 | ((g & TextureGenLinearBit) != 0 ? 2 : 0) | (lookAtIndex * 4));
}

namespace {

// Where the vertices of a load land on screen: the model-view-projection
// and the top viewport, in lanes.
struct VertexTransform {
    __m128 rows[4];
    __m128 scale;     // the viewport's, and 1 for w
    __m128 translate; // the viewport's, and 0 for w
};

[[gnu::always_inline]] inline VertexTransform vertexTransform(const RSP& rsp) {
    const RSPViewport& viewport = rsp.viewportStack[rsp.viewportStackSize - 1];
    VertexTransform transform;
    for (uint32_t r = 0; r < 4; r++) {
        transform.rows[r] = _mm_loadu_ps(&rsp.modelViewProj[r].x);
    }
    transform.scale = _mm_setr_ps(viewport.scale.x, viewport.scale.y, viewport.scale.z, 1.0f);
    transform.translate = _mm_setr_ps(viewport.translate.x, viewport.translate.y, viewport.translate.z, 0.0f);
    return transform;
}

// One vertex's transformed and screen positions: the row-vector product of
// mul() with w = 1, each lane in its order of operations, then the
// viewport's translation plus (minus, for y) its scale times the position,
// divided by w; w itself as the screen position's fourth value. Lane by lane
// these are the scalar operations, so the values are the same.
[[gnu::always_inline]] inline void transformPosition(const VertexTransform& t, __m128 xyz, interop::float4* transformed,
                                                     interop::float4* screen) {
    const __m128 x = _mm_shuffle_ps(xyz, xyz, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 y = _mm_shuffle_ps(xyz, xyz, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_shuffle_ps(xyz, xyz, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 p =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(t.rows[0], x), _mm_mul_ps(t.rows[1], y)), _mm_mul_ps(t.rows[2], z)),
                   t.rows[3]);
    _mm_storeu_ps(&transformed->x, p);
    const __m128 w = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 q = _mm_div_ps(_mm_mul_ps(t.scale, p), w);
    const __m128 plus = _mm_add_ps(t.translate, q), minus = _mm_sub_ps(t.translate, q);
    // (x+, x+, y-, y-) and (z+, z+, w, w), then (x+, y-, z+, w).
    const __m128 xy = _mm_shuffle_ps(plus, minus, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128 zw = _mm_shuffle_ps(plus, p, _MM_SHUFFLE(3, 3, 2, 2));
    _mm_storeu_ps(&screen->x, _mm_shuffle_ps(xy, zw, _MM_SHUFFLE(2, 0, 2, 0)));
}

// count copies of value from first on, sixteen bytes a store; the last
// store ends at the last element (it may overlap the one before), so
// nothing past the elements is written.
template <typename T>
[[gnu::always_inline]] inline void fillLanes(T* first, size_t count, T value) {
    static_assert(16 % sizeof(T) == 0);
    const size_t bytes = count * sizeof(T);
    if (bytes < 16) {
        std::fill_n(first, count, value);
        return;
    }
    alignas(16) T pattern[16 / sizeof(T)];
    std::fill_n(pattern, 16 / sizeof(T), value);
    const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
    auto* bytesOut = reinterpret_cast<uint8_t*>(first);
    for (size_t offset = 0; offset + 16 < bytes; offset += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytesOut + offset), lanes);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytesOut + bytes - 16), lanes);
}

// A vertex's position from the vertex buffer: x, y, z (and the flag) as
// floats. Its first two words hold y, x and the flag, z, each halfword in
// host order: widened and converted lane by lane, exactly as one at a time.
[[gnu::always_inline]] inline __m128 positionOf(const uint8_t* vertex) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vertex));
    const __m128 yxfz = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16));
    return _mm_shuffle_ps(yxfz, yxfz, _MM_SHUFFLE(2, 3, 0, 1));
}

// The texture coordinates of a load's vertices: the texture's scales under
// texture generation, else each vertex's s10.5 coordinates scaled by them.
constexpr float TexcoordScale = 1.0f / 2097152.0f; // s10.5 × 0.16
struct TexcoordScales {
    __m128 scales; // s, t, and again
    bool textureGen;
};
[[gnu::always_inline]] inline TexcoordScales texcoordScales(const RSP& rsp, bool textureGen) {
    const float s = float(rsp.textureScaleS), t = float(rsp.textureScaleT);
    return {_mm_setr_ps(s, t, s, t), textureGen};
}
[[gnu::always_inline]] inline void texcoordsOf(const uint8_t* vertex, const TexcoordScales& scales, float* tc) {
    if (scales.textureGen) {
        _mm_storel_pi(reinterpret_cast<__m64*>(tc), scales.scales);
        return;
    }
    // The third word holds t, then s: widened as (t, s), taken as (s, t),
    // then times the scale and the fixed-point unit in that order.
    __m128i words = _mm_cvtsi32_si128(int32_t(u32(vertex, 8)));
    words = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    const __m128 ts = _mm_cvtepi32_ps(words);
    const __m128 st = _mm_shuffle_ps(ts, ts, _MM_SHUFFLE(0, 1, 0, 1));
    _mm_storel_pi(reinterpret_cast<__m64*>(tc), _mm_mul_ps(_mm_mul_ps(st, scales.scales), _mm_set1_ps(TexcoordScale)));
}

} // namespace

// The per-vertex lists: positions and colours from the vertex buffer, the
// current indices for every vertex, and the slots' map to the new vertices;
// with transformed, also where the vertices land on screen and their texture
// coordinates (what transformVertices adds), in the same pass.
template <bool zeroVelocities>
[[gnu::always_inline]] inline void RSP::appendVertexLists(VertexLoad& load, bool transformed) {
    DrawData& data = load.data;
    const uint32_t count = load.count;
    const size_t base = load.base;
    const size_t total = base + count;
    // Every element of these lists is written below (or by
    // transformVertices).
    data.pos.resizeForOverwrite(total * 3);
    data.col.resizeForOverwrite(total * 4);
    data.viewProjIndices.resizeForOverwrite(total);
    data.worldIndices.resizeForOverwrite(total);
    data.fogIndices.resizeForOverwrite(total);
    data.lightIndices.resizeForOverwrite(total);
    data.lightCounts.resizeForOverwrite(total);
    data.lookAtIndices.resizeForOverwrite(total);
    if constexpr (zeroVelocities) {
        data.vel.resizeForOverwrite(total * 3);
        data.tcVel.resizeForOverwrite(total * 2);
    }
    data.posTransformed.resizeForOverwrite(total);
    data.posScreen.resizeForOverwrite(total);
    data.tc.resizeForOverwrite(total * 2);
    // The indices every vertex of the load shares, and zero velocities.
    fillLanes(data.viewProjIndices.data() + base, count, curViewProjIndex);
    fillLanes(data.worldIndices.data() + base, count, curWorldIndex);
    fillLanes(data.fogIndices.data() + base, count, curFogIndex);
    fillLanes(data.lightIndices.data() + base, count, curLightIndex);
    fillLanes(data.lightCounts.data() + base, count, curLightCount);
    fillLanes(data.lookAtIndices.data() + base, count, curLookAtIndex);
    if constexpr (zeroVelocities) {
        fillLanes(data.vel.data() + base * 3, size_t(count) * 3, 0.0f);
        fillLanes(data.tcVel.data() + base * 2, size_t(count) * 2, 0.0f);
    }
    // The slots' map to the new vertices, which no triangle has used yet.
    uint32_t k = 0;
    for (__m128i next = _mm_add_epi32(_mm_set1_epi32(int32_t(base)), _mm_setr_epi32(0, 1, 2, 3)); k + 4 <= count;
         k += 4, next = _mm_add_epi32(next, _mm_set1_epi32(4))) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + load.first + k), next);
    }
    for (; k < count; k++) {
        indices[load.first + k] = uint32_t(base + k);
    }
    usedVertices &= ~(~std::bitset<VertexCount>() >> (VertexCount - count) << load.first);

    float* pos = data.pos.data() + base * 3;
    uint8_t* col = data.col.data() + base * 4;
    interop::float4* transformedPositions = data.posTransformed.data() + base;
    interop::float4* screen = data.posScreen.data() + base;
    float* texcoords = data.tc.data() + base * 2;
    const VertexTransform transform = vertexTransform(*this);
    const TexcoordScales scales = texcoordScales(*this, load.textureGen);
    for (uint32_t k = 0; k < count; k++) {
        const uint8_t* vertex = vertices + (load.first + k) * VertexSize;
        // x, y and z as floats, stored, and in every lane each.
        const __m128 xyz = positionOf(vertex);
        _mm_storel_pi(reinterpret_cast<__m64*>(pos + 3 * k), xyz);
        _mm_store_ss(pos + 3 * k + 2, _mm_movehl_ps(xyz, xyz));
        // The colour's four bytes, in the console's order, are its host
        // word byte-swapped.
        const uint32_t rgba = __builtin_bswap32(u32(vertex, 12));
        std::memcpy(col + 4 * k, &rgba, sizeof(rgba));
        if (transformed) {
            transformPosition(transform, xyz, transformedPositions + k, screen + k);
            texcoordsOf(vertex, scales, texcoords + size_t(k) * 2);
        }
    }
}

// Vertex segments replace positions (0) and velocities (1) with floats of
// their own, at the place of the first vertex inside the segment's
// vertices.
[[gnu::always_inline]] inline void RSP::applyVertexSegments(VertexLoad& load) {
    for (uint32_t s = 0; s < 2; s++) {
        const VertexSegment& segment = vertexSegments[s];
        if (!segment.enabled) {
            continue;
        }
        const int64_t n = (int64_t(load.address) - int64_t(fromSegmentedMasked(segment.base))) / int64_t(load.stride);
        const int64_t start = int64_t(fromSegmentedMasked(segment.address)) + n * 12;
        if (start < 0 || start > int64_t(UINT32_MAX)) {
            if (state->developerMode()) {
                state->addCommandWarning(CommandWarning::format(
                    "Vertex segment %u skipped: its vertices would start at %lld, outside RDRAM.", s,
                    (long long)start));
            }
            continue;
        }
        const uint8_t* source = state->fromRDRAM(uint32_t(start), load.count * 12);
        if (source != nullptr) {
            std::memcpy((s == 0 ? load.data.pos.data() : load.data.vel.data()) + load.base * 3, source,
                        load.count * 12);
        }
    }
}

// Where the vertices land on screen, and their texture coordinates, from
// the positions in the lists (which a vertex segment may have replaced).
[[gnu::always_inline]] inline void RSP::transformVertices(VertexLoad& load) {
    DrawData& data = load.data;
    const float* pos = data.pos.data() + load.base * 3;
    interop::float4* transformed = data.posTransformed.data() + load.base;
    interop::float4* screen = data.posScreen.data() + load.base;
    float* texcoords = data.tc.data() + load.base * 2;
    const VertexTransform transform = vertexTransform(*this);
    const TexcoordScales scales = texcoordScales(*this, load.textureGen);
    for (uint32_t k = 0; k < load.count; k++) {
        const __m128 xyz = _mm_setr_ps(pos[3 * k], pos[3 * k + 1], pos[3 * k + 2], 0.0f);
        transformPosition(transform, xyz, transformed + k, screen + k);
        texcoordsOf(vertices + (load.first + k) * VertexSize, scales, texcoords + size_t(k) * 2);
    }
}

template <bool zeroVelocities, uint32_t stride>
void RSP::setVertexCommon(uint32_t address, uint32_t first, uint32_t end) {
    Workload& w = state->workload();
    VertexLoad load{w, w.drawData, 0, address, stride, first, end - first};

    appendChangedGroup(modelViewGroups);
    appendWorldTransform(load);
    if (curProjectionIndex < 0 || projectionChanged || viewportChanged) {
        state->flush();
        addCurrentProjection(getCurrentProjectionType());
    }
    load.geometry = geometryMode();
    selectLights(load);
    selectFog(load);
    selectLookAt(load);

    load.base = load.data.worldIndices.size();
    // Without a vertex segment, the positions the lists take are the ones
    // transformed, in the same pass.
    if (!vertexSegments[0].enabled && !vertexSegments[1].enabled) [[likely]] {
        appendVertexLists<zeroVelocities>(load, true);
    } else {
        appendVertexLists<zeroVelocities>(load, false);
        applyVertexSegments(load);
        transformVertices(load);
    }
}

template void RSP::setVertexCommon<true, 16u>(uint32_t, uint32_t, uint32_t);
template void RSP::setVertexCommon<true, 12u>(uint32_t, uint32_t, uint32_t);
template void RSP::setVertexCommon<false, 24u>(uint32_t, uint32_t, uint32_t);

uint32_t RSP::copyVertex(uint32_t index) {
    DrawData& data = state->workload().drawData;
    const uint32_t copy = uint32_t(data.worldIndices.size());
    // Each entry is read before its list grows: a block append may move the
    // storage it would read from.
    auto copyBlock = [index](auto& list, uint32_t width) {
        using T = typename std::remove_reference_t<decltype(list)>::value_type;
        T entry[4];
        std::copy_n(list.data() + size_t(index) * width, width, entry);
        list.append(entry, width);
    };
    copyBlock(data.pos, 3);
    copyBlock(data.vel, 3);
    copyBlock(data.tc, 2);
    copyBlock(data.tcVel, 2);
    copyBlock(data.col, 4);
    copyBlock(data.viewProjIndices, 1);
    copyBlock(data.worldIndices, 1);
    copyBlock(data.fogIndices, 1);
    copyBlock(data.lightIndices, 1);
    copyBlock(data.lightCounts, 1);
    copyBlock(data.lookAtIndices, 1);
    copyBlock(data.posTransformed, 1);
    copyBlock(data.posScreen, 1);
    return copy;
}

void RSP::modifyVertex(uint16_t slot, uint16_t where, uint32_t value) {
    if (where != 0x10 && where != 0x14 && where != 0x18 && where != 0x1C) {
        return;
    }
    uint32_t index;
    if (!globalIndex(slot, false, "Vertex modification", index)) {
        return;
    }
    if (usedVertices[slot]) {
        // Triangles already drawn keep the old values.
        index = copyVertex(index);
        indices[slot] = index;
        usedVertices.reset(slot);
    }
    Workload& w = state->workload();
    DrawData& data = w.drawData;
    switch (where) {
    case 0x10: // RGBA
        for (uint32_t c = 0; c < 4; c++) {
            data.col[size_t(index) * 4 + c] = uint8_t(value >> (24 - 8 * c));
        }
        data.fogIndices[index] = 0;
        data.lightIndices[index] = 0;
        data.lightCounts[index] = 0;
        break;
    case 0x14: // ST
        data.tc[size_t(index) * 2] = float(int16_t(value >> 16)) / 32.0f;
        data.tc[size_t(index) * 2 + 1] = float(int16_t(value)) / 32.0f;
        data.lookAtIndices[index] = 0;
        break;
    case 0x18: { // XY screen
        const uint32_t pair[2] = {2 * index, value};
        data.modifyPos.append(pair, 2);
        data.posScreen[index].x = float(int16_t(value >> 16)) / 4.0f;
        data.posScreen[index].y = float(int16_t(value)) / 4.0f;
        break;
    }
    case 0x1C: { // Z screen
        const uint32_t pair[2] = {2 * index + 1, value};
        data.modifyPos.append(pair, 2);
        data.posScreen[index].z = float(value) / 65536.0f;
        break;
    }
    default:
        break;
    }
}

void RSP::vertexTestZ(uint8_t slot) {
    // Markers before and after make the degenerate triangle a draw call of
    // its own, which the calls up to the end marker depend on.
    vertexTestZState = 1;
    vertexTestZIndex = indices[slot];
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    drawIndexedTri(slot, slot, slot);
    vertexTestZState = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

void RSP::endVertexTestZ() {
    vertexTestZState = 2;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    drawIndexedTri(vertexTestZIndex, vertexTestZIndex, vertexTestZIndex, true);
    vertexTestZState = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

} // namespace Veltra
