// fbChangesClear: zeroes the count of changed pixels.
RWStructuredBuffer<uint> gOutputCount : register(u0, space0);

[numthreads(1, 1, 1)]
void CSMain() { gOutputCount[0] = 0; }
