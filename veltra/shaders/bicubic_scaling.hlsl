// bicubicScaling: nothing in this program dispatches it. It keeps its
// interface and samples the nearest input texel.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<BicubicCB> gConstants;
Texture2D<float4> gInput : register(t1, space0);
RWTexture2D<float4> gOutput : register(u2, space0);
SamplerState gSampler : register(s3, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.OutputResolution)) {
        return;
    }
    const float2 uv = (float2(id.xy) + 0.5) / float2(gConstants.OutputResolution);
    gOutput[id.xy] = gInput.SampleLevel(gSampler, uv, 0);
}
