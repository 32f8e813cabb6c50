// Reads a texture in the shader-read layout and writes each texel as
// 8-bit channels (red lowest) into a buffer, row after row.
[[vk::binding(0, 0)]] Texture2D<float4> source;
[[vk::binding(1, 0)]] RWStructuredBuffer<uint> texels;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint width, height;
    source.GetDimensions(width, height);
    if (id.x >= width || id.y >= height) {
        return;
    }
    const uint4 c = uint4(round(saturate(source.Load(int3(id.xy, 0))) * 255.0));
    texels[id.y * width + id.x] = c.r | (c.g << 8) | (c.b << 16) | (c.a << 24);
}
