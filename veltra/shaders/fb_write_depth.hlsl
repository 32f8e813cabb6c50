// fbWriteDepth, fbWriteDepthMS: a depth target (its first sample) as the
// RDRAM depth code.
#include "fb_common.hlsli"
#include "n64_pixels.hlsli"

RWBuffer<uint> gOutput : register(u1, space0);
#ifdef MULTISAMPLED
Texture2DMS<float> gInput : register(t0, space1);
#else
Texture2D<float> gInput : register(t0, space1);
#endif

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) {
        return;
    }
    const uint2 p = id.xy + gConstants.offset;
    const uint index = p.y * gConstants.resolution.x + p.x;
#ifdef MULTISAMPLED
    const float d = gInput.Load(int2(p), 0);
#else
    const float d = gInput.Load(int3(p, 0));
#endif
    gOutput[index] = swap16(encodeDepth(d));
}
