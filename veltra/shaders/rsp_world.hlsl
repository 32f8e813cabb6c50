// rspWorld: world positions, normals and velocities of the vertices.
// PLACEHOLDER: the processors' work writes the program; until then it only
// holds the interface.
struct RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;
Buffer<float4> srcPos : register(t1, space0);
Buffer<float4> srcVel : register(t2, space0);
Buffer<float4> srcNorm : register(t3, space0);
Buffer<uint> srcIndices : register(t4, space0);
StructuredBuffer<float4x4> worldMats : register(t5, space0);
StructuredBuffer<float4x4> invTWorldMats : register(t6, space0);
StructuredBuffer<float4x4> prevWorldMats : register(t7, space0);
RWStructuredBuffer<float4> dstPos : register(u8, space0);
RWStructuredBuffer<float4> dstNorm : register(u9, space0);
RWStructuredBuffer<float4> dstVel : register(u10, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) {
        return;
    }
    const uint v = gConstants.vertexStart + id.x;
    const uint m = srcIndices[v];
    const float4 position = mul(srcPos[v], worldMats[m]);
    dstPos[v] = position;
    dstNorm[v] = mul(srcNorm[v], invTWorldMats[m]);
    dstVel[v] = position - mul(srcPos[v] - srcVel[v], prevWorldMats[m]) * gConstants.curFrameWeight;
}
