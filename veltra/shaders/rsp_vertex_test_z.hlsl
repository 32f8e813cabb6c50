// rspVertexTestZ, rspVertexTestZMS: the vertex depth test, one thread. The
// background depth under the vertex's screen position (sample 0 when
// multisampled, the position held inside the target) is compared with the
// vertex's depth: when it is nearer or equal, the range's triangles
// collapse onto the vertex index; otherwise the range's indices are copied.
#include "rsp_common.hlsli"
#include "../include/veltra/shader_interop.hpp"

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
    const uint vertex = gConstants.vertexIndex;
    const float4 position = loadRecord(screenPos, vertex);
    uint width, height;
#ifdef MULTISAMPLED
    uint samples;
    gBackgroundDepth.GetDimensions(width, height, samples);
#else
    gBackgroundDepth.GetDimensions(width, height);
#endif
    const int2 last = int2(max(width, 1u) - 1, max(height, 1u) - 1);
    const float2 scaled = clamp(position.xy * gConstants.resolutionScale, float2(0.0, 0.0), float2(last));
    const int2 p = clamp(int2(scaled), int2(0, 0), last);
#ifdef MULTISAMPLED
    const float depth = gBackgroundDepth.Load(p, 0);
#else
    const float depth = gBackgroundDepth.Load(int3(p, 0));
#endif
    const bool hidden = depth <= position.z;

    uint count, stride;
    dstFaceIndices.GetDimensions(count, stride);
    const uint room = gConstants.dstIndexStart < count ? count - gConstants.dstIndexStart : 0;
    const uint writes = min(gConstants.indexCount, room);
    for (uint i = 0; i < writes; i++) {
        const uint source = gConstants.srcIndexStart + i;
        uint index = vertex;
        if (!hidden) {
            // A start near the top of the range wraps: past the end too.
            index = source >= gConstants.srcIndexStart ? loadWord(srcFaceIndices, source) : 0u;
        }
        dstFaceIndices[gConstants.dstIndexStart + i] = index;
    }
}
