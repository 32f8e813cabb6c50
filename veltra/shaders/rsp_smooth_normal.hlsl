// rspSmoothNormal: smooth normals over one range of triangles, one thread
// per triangle. Each corner's normal is the normalised sum of the unit face
// normals of the range's triangles, one for each of their corners that lies
// within distance 1 of it and carries the same normal bytes (srcCol, the
// colour-byte buffer read as one word per vertex). A triangle without area
// has no face normal and adds nothing.
#include "rsp_common.hlsli"
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;
StructuredBuffer<float4> srcWorldPos : register(t1, space0);
StructuredBuffer<uint> srcCol : register(t2, space0);
StructuredBuffer<uint> srcFaceIndices : register(t3, space0);
RWStructuredBuffer<float4> dstWorldNorm : register(u4, space0);

uint faceIndex(uint i) { return loadWord(srcFaceIndices, i); }
float3 worldPosition(uint v) { return loadRecord(srcWorldPos, v).xyz; }

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint triangles = gConstants.indexCount / 3;
    const bool active = id.x < triangles;
    uint corners[3] = {0, 0, 0};
    float3 normals[3] = {float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0)};
    if (active) {
        for (uint k = 0; k < 3; k++) {
            corners[k] = faceIndex(gConstants.indexStart + 3 * id.x + k);
        }
        for (uint k = 0; k < 3; k++) {
            const float3 at = worldPosition(corners[k]);
            const uint key = loadWord(srcCol, corners[k]);
            float3 sum = float3(0.0, 0.0, 0.0);
            for (uint f = 0; f < triangles; f++) {
                const uint first = gConstants.indexStart + 3 * f;
                const uint i0 = faceIndex(first);
                const uint i1 = faceIndex(first + 1);
                const uint i2 = faceIndex(first + 2);
                const float3 p0 = worldPosition(i0);
                const float3 p1 = worldPosition(i1);
                const float3 p2 = worldPosition(i2);
                const float3 face = normaliseNonZero(cross(p1 - p0, p2 - p0));
                const uint near = uint(dot(p0 - at, p0 - at) <= 1.0 && loadWord(srcCol, i0) == key) +
                                    uint(dot(p1 - at, p1 - at) <= 1.0 && loadWord(srcCol, i1) == key) +
                                    uint(dot(p2 - at, p2 - at) <= 1.0 && loadWord(srcCol, i2) == key);
                sum += face * float(near);
            }
            normals[k] = normaliseNonZero(sum);
        }
    }
    GroupMemoryBarrierWithGroupSync();
    if (active) {
        uint count, stride;
        dstWorldNorm.GetDimensions(count, stride);
        for (uint k = 0; k < 3; k++) {
            if (corners[k] < count) {
                dstWorldNorm[corners[k]] = float4(normals[k], 1.0);
            }
        }
    }
}
