// rspSmoothNormal: smooth normals of a range of triangles.
// PLACEHOLDER: the processors' work writes the program; until then it only
// holds the interface.
struct RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
};

[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;
StructuredBuffer<float4> srcWorldPos : register(t1, space0);
StructuredBuffer<uint> srcCol : register(t2, space0);
StructuredBuffer<uint> srcFaceIndices : register(t3, space0);
RWStructuredBuffer<float4> dstWorldNorm : register(u4, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.indexCount) {
        return;
    }
    const uint v = srcFaceIndices[gConstants.indexStart + id.x];
    dstWorldNorm[v] = srcWorldPos[v] * float(srcCol[v] & 0xFF);
}
