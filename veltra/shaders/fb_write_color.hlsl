// fbWriteColor: a target converted into the RDRAM pixels of its format.
#include "fb_common.hlsli"
#include "n64_pixels.hlsli"

RWBuffer<uint> gOutput : register(u1, space0);
Texture2D<float4> gInput : register(t0, space1);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) {
        return;
    }
    const uint2 p = id.xy + gConstants.offset;
    const uint index = p.y * gConstants.resolution.x + p.x;
    const float4 c = gInput.Load(int3(p, 0));
    const uint siz = gConstants.siz;
    const uint fmt = gConstants.fmt;
    uint v = 0;
    if (siz == 1 && (fmt == 2 || fmt == 4)) {
        v = uint(round(saturate((p.x & 1) != 0 ? c.g : c.r) * 255.0));
    } else if (siz == 2 && fmt == 0) {
        const uint dither = ditherValue(gConstants.ditherPattern, p, gConstants.ditherRandomSeed, index);
        v = encodeRGBA16(c, dither, gConstants.usesHDR != 0);
    } else if (siz == 3 && fmt == 0) {
        const uint4 q = uint4(round(saturate(c) * 255.0));
        v = (q.r << 24) | (q.g << 16) | (q.b << 8) | q.a;
    }
    gOutput[index] = swapBySiz(v, siz);
}
