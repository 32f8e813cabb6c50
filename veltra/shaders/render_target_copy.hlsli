// Copies between colour and depth targets through the game's depth bits:
// depth to colour stores the 16-bit depth code as an RGBA16 colour, colour to
// depth the inverse. SAMPLE_COUNT 0 reads a single-sampled input; otherwise
// the smallest result over the samples is kept, starting from 1.
#include "n64_pixels.hlsli"
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#if SAMPLE_COUNT
Texture2DMS<float4> gInput : register(t1, space0);
#else
Texture2D<float4> gInput : register(t1, space0);
#endif

// Sample s of the input under the fragment.
float4 inputSample(int2 p, int s) {
#if SAMPLE_COUNT
    return gInput.Load(p, s);
#else
    return gInput.Load(int3(p, 0));
#endif
}

#ifdef COLOR_TO_DEPTH
float colorDepth(float4 c) {
    const uint r = quantize8(c.r) >> 3;
    const uint g = quantize8(c.g) >> 3;
    const uint b = quantize8(c.b) >> 3;
    return decodeDepth((r << 11) | (g << 6) | (b << 1) | coverageBit(c.a, gConstants.usesHDR != 0));
}

float4 PSMain(float4 position : SV_Position, out float depth : SV_Depth) : SV_Target {
    const int2 p = int2(position.xy);
    float d = 1.0;
#if SAMPLE_COUNT
    [unroll] for (int s = 0; s < SAMPLE_COUNT; s++) {
        d = min(d, colorDepth(inputSample(p, s)));
    }
#else
    d = colorDepth(inputSample(p, 0));
#endif
    depth = d;
    return 0;
}
#else
float4 PSMain(float4 position : SV_Position) : SV_Target {
    const int2 p = int2(position.xy);
    float d = 1.0;
#if SAMPLE_COUNT
    [unroll] for (int s = 0; s < SAMPLE_COUNT; s++) {
        d = min(d, inputSample(p, s).r);
    }
#else
    d = inputSample(p, 0).r;
#endif
    return decodeRGBA16(encodeDepth(d));
}
#endif
