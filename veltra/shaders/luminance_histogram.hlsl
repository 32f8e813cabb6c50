// luminanceHistogram: nothing in this program dispatches it. Counts the
// input's pixels into 256 bins of log luminance; bin 0 holds the black ones.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<LuminanceHistogramCB> gConstants;
Texture2D<float4> HDRTexture : register(t1, space0);
RWByteAddressBuffer LuminanceHistogram : register(u2, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.inputWidth || id.y >= gConstants.inputHeight) {
        return;
    }
    const float luminance = dot(HDRTexture.Load(int3(id.xy, 0)).rgb, float3(0.2126, 0.7152, 0.0722));
    uint bin = 0;
    if (luminance > 0.0001) {
        const float t = saturate((log2(luminance) - gConstants.minLuminance) * gConstants.oneOverLuminanceRange);
        bin = uint(t * 254.0 + 1.0);
    }
    uint previous;
    LuminanceHistogram.InterlockedAdd(bin * 4, 1u, previous);
}
