// Decoding of an RDRAM image into a framebuffer change's images. With
// READ_CHANGES only the pixels that differ from the current image are
// written and counted.
#include "fb_common.hlsli"
#include "n64_pixels.hlsli"

Buffer<uint> gNewInput : register(t1, space0);
Buffer<uint> gCurInput : register(t2, space0);
RWStructuredBuffer<uint> gOutputCount : register(u3, space0);
RWTexture2D<float4> gOutputChangeColor : register(u0, space1);
// Four components: the change texture bound here may be a colour one, and a
// write must carry at least as many components as the bound view has.
RWTexture2D<float4> gOutputChangeDepth : register(u1, space1);
RWTexture2D<uint> gOutputChangeBoolean : register(u2, space1);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) {
        return;
    }
    const uint2 p = id.xy + gConstants.offset;
    const uint index = id.y * gConstants.resolution.x + id.x;
    const uint siz = gConstants.siz;
    // A 4-bit image's byte view holds half as many elements as pixels: its
    // pixels decode to 0 without a read. The reads sit behind an if: HLSL
    // evaluates both sides of ?: and ||, and the compiler would load past
    // the view's end and select.
    const bool readable = siz >= 1 && siz <= 3;
    uint raw = 0;
    bool changed = false;
    if (readable) {
        raw = gNewInput[index];
#ifdef READ_CHANGES
        changed = raw != gCurInput[index];
#endif
    }
#ifdef READ_CHANGES
    if (!changed) {
        gOutputChangeBoolean[p] = 0;
        return;
    }
    InterlockedAdd(gOutputCount[0], 1);
#endif
    const uint v = swapBySiz(raw, siz);
    if (gConstants.fmt == 5) {
        gOutputChangeDepth[p] = float4(decodeDepth(v), 0.0, 0.0, 0.0);
    } else {
        float4 color = 0;
        if (siz == 2 && gConstants.fmt == 0) {
            color = decodeRGBA16(v);
        } else if (siz == 3 && gConstants.fmt == 0) {
            color = float4((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF) / 255.0;
        } else if (siz == 1) {
            color = (v & 0xFF) / 255.0;
        }
        gOutputChangeColor[p] = color;
    }
    gOutputChangeBoolean[p] = 1;
}
