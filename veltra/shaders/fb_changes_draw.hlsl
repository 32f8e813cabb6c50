// fbChangesDrawColor, fbChangesDrawDepth: the pixels of a framebuffer change
// that carry a value, drawn into a colour or a depth target.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
Texture2D<float4> gColor : register(t1, space0);
Texture2D<float> gDepth : register(t2, space0);
Texture2D<uint> gBoolean : register(t3, space0);

#ifdef DRAW_DEPTH
float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0, out float depth : SV_Depth) : SV_Target {
    const int3 p = int3(uv * gConstants.resolution, 0);
    if (gBoolean.Load(p) == 0) {
        discard;
    }
    depth = gDepth.Load(p);
    return 0;
}
#else
float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    const int3 p = int3(uv * gConstants.resolution, 0);
    if (gBoolean.Load(p) == 0) {
        discard;
    }
    return gColor.Load(p);
}
#endif
