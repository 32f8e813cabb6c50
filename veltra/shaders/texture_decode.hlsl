// textureDecode: the TMEM of one texture upload decoded into its RGBA32
// texture, one invocation per texel.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
Texture1D<uint> TMEM : register(t1, space0);
RWTexture2D<float4> RGBA32 : register(u2, space0);

uint loadTMEMByte(uint slot, uint position) {
    return TMEM.Load(int2(position, 0));
}

#include "tmem_decode.hlsli"

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.Resolution)) {
        return;
    }
    RGBA32[id.xy] = decodeTMEMTexel(0, id.xy, gConstants.fmt, gConstants.siz, gConstants.address, gConstants.stride,
                                    gConstants.tlut, gConstants.palette);
}
