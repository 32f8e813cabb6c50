// rspWorld: world positions, normals and velocities, one thread per vertex
// of the dispatch (vertexStart + thread): the position blended to the drawn
// picture's weight through its world matrix, the normal through the inverse
// transpose, and the motion since the picture before (its weight through
// the previous world matrices).
#include "rsp_common.hlsli"
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;
Buffer<float> srcPos : register(t1, space0);  // 3 per vertex
Buffer<float> srcVel : register(t2, space0);  // 3 per vertex
Buffer<int> srcNorm : register(t3, space0);   // 4 per vertex, signed bytes
Buffer<uint> srcIndices : register(t4, space0);
StructuredBuffer<float4> worldMats : register(t5, space0);
StructuredBuffer<float4> invTWorldMats : register(t6, space0);
StructuredBuffer<float4> prevWorldMats : register(t7, space0);
RWStructuredBuffer<float4> dstPos : register(u8, space0);
RWStructuredBuffer<float4> dstNorm : register(u9, space0);
RWStructuredBuffer<float4> dstVel : register(u10, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) {
        return;
    }
    const uint v = gConstants.vertexStart + id.x;
    const uint m = loadUint(srcIndices, v);
    const float3 position = loadFloat3(srcPos, v);
    const float3 velocity = loadFloat3(srcVel, v);
    const float4 world =
        rowTimes(float4(position - velocity * (1.0 - gConstants.curFrameWeight), 1.0), loadMatrix(worldMats, m));
    const float4 previous =
        rowTimes(float4(position - velocity * (1.0 - gConstants.prevFrameWeight), 1.0), loadMatrix(prevWorldMats, m));
    const int3 n = loadInt3(srcNorm, v);
    float4 normal = float4(0.0, 0.0, 0.0, 1.0);
    if (any(n != int3(0, 0, 0))) {
        // A matrix that takes the normal to zero (a zero record past the
        // list) leaves it zero rather than NaN.
        normal = float4(normaliseNonZero(rowTimes(float4(float3(n), 0.0), loadMatrix(invTWorldMats, m)).xyz), 1.0);
    }

    uint count, stride;
    dstPos.GetDimensions(count, stride);
    if (v < count) {
        dstPos[v] = world;
    }
    dstNorm.GetDimensions(count, stride);
    if (v < count) {
        dstNorm[v] = normal;
    }
    dstVel.GetDimensions(count, stride);
    if (v < count) {
        dstVel[v] = world - previous;
    }
}
