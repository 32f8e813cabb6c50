// textureResolve: the mean of the SAMPLE_COUNT samples at the texel under
// the scrolled and scaled coordinate.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
Texture2DMS<float4> gInput : register(t1, space0);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    const int2 texel = int2(uv * gConstants.uvScale + gConstants.uvScroll);
    float4 sum = 0;
    [unroll] for (int s = 0; s < SAMPLE_COUNT; s++) {
        sum += gInput.Load(texel, s);
    }
    return sum / SAMPLE_COUNT;
}
