// gaussianFilterRGB3x3: nothing in this program dispatches it. A 3 x 3
// Gaussian filter of the colour channels.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<GaussianFilterCB> gConstants;
Texture2D<float4> gInput : register(t1, space0);
RWTexture2D<float4> gOutput : register(u2, space0);
SamplerState gSampler : register(s3, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.TextureSize)) {
        return;
    }
    const float2 uv = (float2(id.xy) + 0.5) * gConstants.TexelSize;
    float3 sum = 0;
    [unroll] for (int j = -1; j <= 1; j++) {
        [unroll] for (int i = -1; i <= 1; i++) {
            const float weight = (i == 0 ? 2.0 : 1.0) * (j == 0 ? 2.0 : 1.0) / 16.0;
            sum += weight * gInput.SampleLevel(gSampler, uv + float2(i, j) * gConstants.TexelSize, 0).rgb;
        }
    }
    gOutput[id.xy] = float4(sum, gInput.SampleLevel(gSampler, uv, 0).a);
}
