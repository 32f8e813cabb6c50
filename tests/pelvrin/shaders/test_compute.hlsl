// Writes multiplier * (index + 1) into each element of the output buffer.
[[vk::constant_id(0)]] const uint multiplier = 1;

[[vk::binding(0, 0)]] RWStructuredBuffer<uint> output;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    output[id.x] = multiplier * (id.x + 1);
}
