// rspProcess: the RSP's vertex transform, lighting and texture coordinates.
// PLACEHOLDER: the processors' work writes the program; until then it only
// holds the interface and copies each vertex's position, coordinate and
// colour through.
struct RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;
Buffer<float4> srcPos : register(t1, space0);
Buffer<float4> srcVel : register(t2, space0);
Buffer<float2> srcTc : register(t3, space0);
Buffer<float2> srcTcVel : register(t4, space0);
Buffer<float4> srcCol : register(t5, space0);
Buffer<float4> srcNorm : register(t6, space0);
Buffer<uint> srcViewProjIndices : register(t7, space0);
Buffer<uint> srcWorldIndices : register(t8, space0);
Buffer<uint> srcFogIndices : register(t9, space0);
Buffer<uint> srcLightIndices : register(t10, space0);
Buffer<uint> srcLightCounts : register(t11, space0);
Buffer<uint> srcLookAtIndices : register(t12, space0);
StructuredBuffer<float4> rspViewportVector : register(t13, space0);
StructuredBuffer<float2> rspFogVector : register(t14, space0);
StructuredBuffer<float4> rspLightVector : register(t15, space0);
StructuredBuffer<float4> rspLookAtVector : register(t16, space0);
StructuredBuffer<float4x4> viewProjTransforms : register(t17, space0);
StructuredBuffer<float4x4> worldTransforms : register(t18, space0);
RWStructuredBuffer<float4> dstPos : register(u19, space0);
RWStructuredBuffer<float2> dstTc : register(u20, space0);
RWStructuredBuffer<float4> dstCol : register(u21, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) {
        return;
    }
    const uint v = gConstants.vertexStart + id.x;
    const float w = gConstants.curFrameWeight;
    const float4x4 world = worldTransforms[srcWorldIndices[v]];
    const float4x4 viewProj = viewProjTransforms[srcViewProjIndices[v]];
    const float4 position = srcPos[v] - (1.0 - w) * srcVel[v];
    dstPos[v] = mul(mul(position, world), viewProj) * rspViewportVector[0].x;
    dstTc[v] = srcTc[v] - (1.0 - w) * srcTcVel[v] + rspFogVector[srcFogIndices[v]];
    const uint lights = srcLightCounts[v];
    dstCol[v] = srcCol[v] + srcNorm[v] * rspLightVector[srcLightIndices[v]] * float(lights) +
                rspLookAtVector[srcLookAtIndices[v]] * gConstants.prevFrameWeight;
}
