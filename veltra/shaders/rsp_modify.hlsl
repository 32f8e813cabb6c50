// rspModify: the game's edits of screen positions after the process pass,
// one thread per edit: two words, the vertex (w0 >> 1) and its new depth
// (bit 0 of w0 set: w1 / 65536) or screen x and y (10.2 values in the
// upper and lower halves of w1).
#include "rsp_common.hlsli"
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
Buffer<uint> srcModifyPos : register(t1, space0); // 2 per edit
RWStructuredBuffer<float4> screenPos : register(u2, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint i = id.x;
    // An edit past the end of its list edits nothing.
    if (i >= gConstants.modifyCount || i >= typedCount(srcModifyPos) / 2) {
        return;
    }
    const uint w0 = srcModifyPos[2 * i];
    const uint w1 = srcModifyPos[2 * i + 1];
    const uint vertex = w0 >> 1;
    uint count, stride;
    screenPos.GetDimensions(count, stride);
    if (vertex >= count) {
        return;
    }
    if ((w0 & 1) != 0) {
        screenPos[vertex].z = float(w1) / 65536.0;
    } else {
        screenPos[vertex].x = float(int(w1) >> 16) * 0.25;
        screenPos[vertex].y = float(int(w1 << 16) >> 16) * 0.25;
    }
}
