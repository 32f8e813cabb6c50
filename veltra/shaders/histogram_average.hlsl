// histogramAverage: nothing in this program dispatches it. The histogram's
// mean luminance, adapted over time towards the stored one.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<HistogramAverageCB> gConstants;
ByteAddressBuffer LuminanceHistogram : register(t1, space0);
RWTexture2D<float> LuminanceOutput : register(u2, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy != 0)) {
        return;
    }
    float weighted = 0;
    for (uint bin = 1; bin < 256; bin++) {
        weighted += float(LuminanceHistogram.Load(bin * 4)) * float(bin);
    }
    const uint counted = max(gConstants.pixelCount - LuminanceHistogram.Load(0), 1u);
    const float mean = (weighted / float(counted) - 1.0) / 254.0;
    const float luminance = exp2(mean * gConstants.luminanceRange + gConstants.minLuminance);
    const float previous = LuminanceOutput[uint2(0, 0)];
    const float adapt = 1.0 - exp(-gConstants.timeDelta * gConstants.tau);
    LuminanceOutput[uint2(0, 0)] = previous + (luminance - previous) * adapt;
}
