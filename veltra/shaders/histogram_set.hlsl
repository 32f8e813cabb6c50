// histogramSet: nothing in this program dispatches it. Sets the average
// luminance to a given value.
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<HistogramSetCB> gConstants;
RWTexture2D<float> LuminanceOutput : register(u1, space0);

[numthreads(1, 1, 1)]
void CSMain() { LuminanceOutput[uint2(0, 0)] = gConstants.luminanceValue; }
