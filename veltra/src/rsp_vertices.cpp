// Vertex loads of the emulated RSP: the three vertex formats, the vertex
// segments that override positions and velocities, the per-vertex lists
// every load appends to the workload (with the transforms, lights, fog and
// look-at they need), vertex modification and the vertex depth test.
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

// The per-vertex lists: positions and colours from the vertex buffer, the
// current indices for every vertex, and the slots' map to the new vertices.
template <bool zeroVelocities>
[[gnu::always_inline]] inline void RSP::appendVertexLists(VertexLoad& load) {
    DrawData& data = load.data;
    const uint32_t count = load.count;
    const size_t base = load.base;
    const size_t total = base + count;
    // Every element of the positions, colours, transformed and screen
    // positions and texture coordinates is written here or by
    // transformVertices.
    data.pos.resizeForOverwrite(total * 3);
    data.col.resizeForOverwrite(total * 4);
    data.viewProjIndices.resize(total, curViewProjIndex);
    data.worldIndices.resize(total, curWorldIndex);
    data.fogIndices.resize(total, curFogIndex);
    data.lightIndices.resize(total, curLightIndex);
    data.lightCounts.resize(total, curLightCount);
    data.lookAtIndices.resize(total, curLookAtIndex);
    if constexpr (zeroVelocities) {
        data.vel.resize(total * 3, 0.0f);
        data.tcVel.resize(total * 2, 0.0f);
    }
    float* pos = data.pos.data() + base * 3;
    uint8_t* col = data.col.data() + base * 4;
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t slot = load.first + k;
        const uint8_t* vertex = vertices + slot * VertexSize;
        pos[3 * k + 0] = float(s16(vertex, 0));
        pos[3 * k + 1] = float(s16(vertex, 2));
        pos[3 * k + 2] = float(s16(vertex, 4));
        // The colour's four bytes, in the console's order, are its host
        // word byte-swapped.
        const uint32_t rgba = __builtin_bswap32(u32(vertex, 12));
        std::memcpy(col + 4 * k, &rgba, sizeof(rgba));
        indices[slot] = uint32_t(base + k);
        usedVertices.reset(slot);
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

// Where the vertices land on screen, and their texture coordinates.
[[gnu::always_inline]] inline void RSP::transformVertices(VertexLoad& load) {
    DrawData& data = load.data;
    const uint32_t count = load.count;
    const size_t base = load.base;
    const size_t total = base + count;
    data.posTransformed.resizeForOverwrite(total);
    data.posScreen.resizeForOverwrite(total);
    data.tc.resizeForOverwrite(total * 2);
    const float* pos = data.pos.data() + base * 3;
    interop::float4* transformed = data.posTransformed.data() + base;
    interop::float4* screen = data.posScreen.data() + base;
    float* texcoords = data.tc.data() + base * 2;
    const RSPViewport& viewport = viewportStack[viewportStackSize - 1];
    const float scaleS = float(textureScaleS), scaleT = float(textureScaleT);
    constexpr float TexcoordScale = 1.0f / 2097152.0f; // s10.5 × 0.16
    const bool textureGen = load.textureGen;
    // The row-vector product of mul() with w = 1, spelled out per lane in
    // its order of operations: the values are the same, without a call and
    // a round trip of the result through memory for every vertex.
    const float4x4& m = modelViewProj;
    for (uint32_t k = 0; k < count; k++) {
        const float x = pos[3 * k], y = pos[3 * k + 1], z = pos[3 * k + 2];
        const float px = m[0].x * x + m[1].x * y + m[2].x * z + m[3].x;
        const float py = m[0].y * x + m[1].y * y + m[2].y * z + m[3].y;
        const float pz = m[0].z * x + m[1].z * y + m[2].z * z + m[3].z;
        const float pw = m[0].w * x + m[1].w * y + m[2].w * z + m[3].w;
        transformed[k] = interop::float4(px, py, pz, pw);
        screen[k] = interop::float4(viewport.translate.x + viewport.scale.x * px / pw,
                                    viewport.translate.y - viewport.scale.y * py / pw,
                                    viewport.translate.z + viewport.scale.z * pz / pw, pw);
        float* tc = texcoords + size_t(k) * 2;
        if (textureGen) {
            tc[0] = scaleS;
            tc[1] = scaleT;
        } else {
            const uint8_t* vertex = vertices + (load.first + k) * VertexSize;
            tc[0] = float(s16(vertex, 8)) * scaleS * TexcoordScale;
            tc[1] = float(s16(vertex, 10)) * scaleT * TexcoordScale;
        }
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
    appendVertexLists<zeroVelocities>(load);
    applyVertexSegments(load);
    transformVertices(load);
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
