// The VI picture on the screen: the picture's part of the larger texture,
// raised to gamma, black past the picture. PIXEL_SCALING keeps each picture
// pixel flat and blends its edges over one screen pixel.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
Texture2D<float4> gInput : register(t1, space0);
SamplerState gSampler : register(s2, space0);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
#ifdef PIXEL_SCALING
    const float2 p = uv * gConstants.videoResolution;
    const float2 c = floor(p + 0.5);
    const float2 scaled = clamp(c + (p - c) / fwidth(p), c - 0.5, c + 0.5);
    const float2 q = scaled / gConstants.textureResolution;
#else
    const float2 q = uv * gConstants.videoResolution / gConstants.textureResolution;
#endif
    const float2 limit = gConstants.videoResolution / gConstants.textureResolution;
    const float2 halfTexel = 0.5 / gConstants.textureResolution;
    float4 color = pow(gInput.SampleLevel(gSampler, clamp(q, halfTexel, limit - halfTexel), 0), gConstants.gamma);
    color.rgb *= max(1.0 - float(q.x >= limit.x) - float(q.y >= limit.y), 0.0);
    color.a = 1.0;
    return color;
}
