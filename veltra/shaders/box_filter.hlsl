// boxFilter: each output pixel the mean of its resolutionScale block of
// input texels, shifted by misalignment and clamped to the input.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;
Texture2D<float4> gInput : register(t1, space0);
RWTexture2D<float4> gOutput : register(u2, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const int2 scale = gConstants.resolutionScale;
    const int2 origin = int2(id.xy) * scale + gConstants.misalignment;
    float4 sum = 0;
    for (int j = 0; j < scale.y; j++) {
        for (int i = 0; i < scale.x; i++) {
            sum += gInput.Load(int3(clamp(origin + int2(i, j), 0, gConstants.resolution - 1), 0));
        }
    }
    gOutput[id.xy] = sum / float(scale.x * scale.y);
}
