// textureDecode: TMEM texels decoded into an RGBA32 texture.
// PLACEHOLDER: the texture cache's work writes the program; until then it
// only holds the interface and writes each texel's TMEM byte as grey.
struct TextureDecodeCB {
    uint2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
};

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
Texture1D<uint> TMEM : register(t1, space0);
RWTexture2D<float4> RGBA32 : register(u2, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.Resolution)) {
        return;
    }
    const uint byte = TMEM.Load(int2((gConstants.address + id.y * gConstants.stride + id.x) & 4095, 0));
    RGBA32[id.xy] = float4((byte / 255.0).xxx, 1.0);
}
