// fbReinterpret: a framebuffer's pixels read as another pixel format.
#include "n64_pixels.hlsli"
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;
Texture2D<float4> gInputColor : register(t1, space0);
Texture1D<uint> gInputTLUT : register(t2, space0);
RWTexture2D<float4> gOutput : register(u3, space0);

float expand4(uint n) { return float((n << 4) | n) / 255.0; }

// The palette entry that a colour-indexed byte selects.
float4 paletteColor(uint byte) {
    const uint address = 0x800 + byte * 8;
    const uint entry = (gInputTLUT.Load(int2(address, 0)) << 8) | gInputTLUT.Load(int2(address + 1, 0));
    if (gConstants.tlutFormat == 0x8001) {
        return decodeRGBA16(entry);
    } else if (gConstants.tlutFormat == 0xC001) {
        const float i = (entry >> 8) / 255.0;
        return float4(i, i, i, (entry & 0xFF) / 255.0);
    }
    return float4(0, 0, 0, 1);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) {
        return;
    }
    const uint2 s = uint2(floor(id.x * gConstants.sampleScale), id.y);
    const float4 c = gInputColor.Load(int3(s, 0));
    const bool odd = (id.x & 1) != 0;
    const uint srcSiz = gConstants.srcSiz;
    const uint dstSiz = gConstants.dstSiz;
    const uint dstFmt = gConstants.dstFmt;
    float4 result = c;
    if (srcSiz == 2 && gConstants.srcFmt == 0 && dstSiz == 1 && gConstants.tlutFormat != 0) {
        const uint2 d = s + gConstants.ditherOffset;
        const uint dither =
            ditherValue(gConstants.ditherPattern, d, gConstants.ditherRandomSeed, d.y * gConstants.resolution.x + d.x);
        const uint v = encodeRGBA16(c, dither, gConstants.usesHDR != 0);
        result = paletteColor(odd ? (v & 0xFF) : (v >> 8));
    } else if (srcSiz == 1 && dstSiz == 1 && (dstFmt == 2 || dstFmt == 4)) {
        result = quantize8(odd ? c.g : c.r) / 255.0;
    } else if (srcSiz == 1 && dstSiz == 1 && dstFmt == 3) {
        const uint byte = quantize8(odd ? c.g : c.r);
        const float i = expand4(byte >> 4);
        result = float4(i, i, i, expand4(byte & 15));
    } else if (srcSiz == 2 && gConstants.srcFmt == 0 && dstSiz == 2 && dstFmt == 3) {
        const uint3 q = uint3(round(clamp(c.rgb * 1023.0, 0.0, 1023.0)));
        const uint v = (q.r << 22) | (q.g << 12) | (q.b << 2) | (c.a > 0.0 ? 3 : 0);
        const float i = (v >> 16) / 65535.0;
        result = float4(i, i, i, (v & 0xFFFF) / 65535.0);
    }
    gOutput[id.xy] = result;
}
