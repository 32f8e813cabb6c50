// textureCopy: the input's texel under the scrolled and scaled coordinate.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
Texture2D<float4> gInput : register(t1, space0);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    return gInput.Load(int3(uv * gConstants.uvScale + gConstants.uvScroll, 0));
}
