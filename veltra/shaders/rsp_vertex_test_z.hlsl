// rspVertexTestZ, rspVertexTestZMS: the vertex depth test against the
// background depth.
// PLACEHOLDER: the processors' work writes the program; until then it only
// holds the interface.
struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
};

[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;
StructuredBuffer<float4> screenPos : register(t1, space0);
StructuredBuffer<uint> srcFaceIndices : register(t2, space0);
RWStructuredBuffer<uint> dstFaceIndices : register(u3, space0);
#ifdef MULTISAMPLED
Texture2DMS<float> gBackgroundDepth : register(t2, space1);
#else
Texture2D<float> gBackgroundDepth : register(t2, space1);
#endif

[numthreads(1, 1, 1)]
void CSMain() {
    const float4 position = screenPos[gConstants.vertexIndex];
    const int2 p = int2(position.xy * gConstants.resolutionScale);
#ifdef MULTISAMPLED
    const float depth = gBackgroundDepth.Load(p, 0);
#else
    const float depth = gBackgroundDepth.Load(int3(p, 0));
#endif
    const bool visible = position.z <= depth;
    for (uint i = 0; i < gConstants.indexCount; i++) {
        dstFaceIndices[gConstants.dstIndexStart + i] = visible ? srcFaceIndices[gConstants.srcIndexStart + i] : 0;
    }
}
